#!/usr/bin/env python3
"""Runs the benchmarks and prints the ratio of Tavrel's median time to its peer's, per case.

    bench/run.py [build/bench] [--repetitions N] [--tables solve,reuse,fit,threads,many,memory,python]
    [--python PATH]

Every case runs in the same process, the repetitions of all cases interleaved in random order so
that a change in the machine's load does not favour either side; a ratio below 1 means Tavrel is
faster. A second table compares whole calls on the scratch blocks that the thread kept from its
last call with the same calls on blocks fresh from the heap, with the page faults of each call,
each case again in a process of its own with its peer. Then the fit library's work in solves of
the same system at a fixed smoothing; one large solve, a 2-D REML choice and a life table, on 1 to 8 threads;
the fit library's batch on 1 to 8 threads; and the peak memory of single calls against the size of
their band, each in a fresh process. The tables of threads need as many cores (a run pinned to
one core with taskset times the threads taking turns on it), so run them apart from the others
when those are pinned. The python table times the package's calls on numpy input against the same
calls in C, on the library of this build: rounds of the C cases (one process, one repetition each)
and of the Python ones, alternating, and the medians. The processor, and the kernel that OpenBLAS
chose for it, head the output.
"""
import argparse
import ctypes
import ctypes.util
import json
import os
import re
import statistics
import subprocess
import sys
import textwrap

# Tavrel's case, the peer's case, and what the pair measures.
PAIRS = [
    ("BM_BandSolv/201/10000", "BM_dpbsv/201/10000", "BandSolv, m = 10,000, width 201"),
    ("BM_BandSolv/401/40000", "BM_dpbsv/401/40000", "BandSolv, m = 40,000, width 401"),
    ("BM_BandSolv/226/8250", "BM_dpbsv/226/8250", "BandSolv, the 110 x 75 grid's band"),
    ("BM_TavrelL2G_UsMale", "BM_dpbsv/226/8250", "TavrelL2G, 110 x 75 grid, against dpbsv alone"),
    ("BM_TavrelL2G_UsMale_Fresh", "BM_dpbsv/226/8250", "the same on fresh blocks"),
    ("BM_BandSolv/136/4545", "BM_dpbsv/136/4545", "BandSolv, the 101 x 45 grid's band"),
    ("BM_TavrelL2G_UsMale101x45", "BM_dpbsv/136/4545", "TavrelL2G, 101 x 45 grid, against dpbsv alone"),
    ("BM_TavrelL2G_UsMale101x45_Fresh", "BM_dpbsv/136/4545", "the same on fresh blocks"),
    ("BM_TavrelL2G_Square/side:100/threads:1/real_time", "BM_dpbsv/201/10000",
     "TavrelL2G, 100 x 100 grid (orders 2, 2), against dpbsv alone"),
    ("BM_TavrelL2G_Square/side:200/threads:1/real_time", "BM_dpbsv/401/40000",
     "TavrelL2G, 200 x 200 grid (orders 2, 2), against dpbsv alone"),
    ("BM_TavrelL1G_121", "BM_dpbsv/4/121", "TavrelL1G, n = 121, order 3, against dpbsv alone"),
    ("BM_TavrelL1G_121_Fresh", "BM_dpbsv/4/121", "the same on fresh blocks"),
] + [
    (f"BM_BandSolv/{w}/{m}", f"BM_dpbsv/{w}/{m}", f"BandSolv, m = {m:,}, width {w}")
    for m in (121, 1000000) for w in (2, 3, 4, 5)
] + [
    ("BM_BandSolv_Fresh/5/1000000", "BM_dpbsv/5/1000000", "the same on fresh blocks"),
] + [
    (f"BM_SolvEq/{n}", f"BM_dgesv/{n}", f"SolvEq against dgesv, n = {n:,}") for n in (100, 500, 1000, 2000)
]

# The same call on the blocks that the thread kept from its last call and on fresh ones, with the
# peer of the call. Run again with its peer in a process of its own, as in a host that makes only
# these calls, each of the two: what the heap keeps of the blocks freed to it depends on what the
# process freed before (glibc raises its thresholds for taking a block straight from the kernel,
# and for giving the top of its heap back, with the largest such block freed, up to 32 MiB).
REUSE = [
    ("BM_TavrelL2G_UsMale", "BM_TavrelL2G_UsMale_Fresh", "BM_dpbsv/226/8250", "TavrelL2G, 110 x 75 grid"),
    ("BM_TavrelL2G_UsMale101x45", "BM_TavrelL2G_UsMale101x45_Fresh", "BM_dpbsv/136/4545",
     "TavrelL2G, 101 x 45 grid"),
    ("BM_TavrelL1G_121", "BM_TavrelL1G_121_Fresh", "BM_dpbsv/4/121", "TavrelL1G, n = 121, order 3"),
    ("BM_BandSolv/5/1000000", "BM_BandSolv_Fresh/5/1000000", "BM_dpbsv/5/1000000", "BandSolv, m = 1,000,000, width 5"),
    ("BM_TavrelL2G_Square/side:200/threads:1/real_time", "BM_TavrelL2G_Square_Fresh/side:200/threads:1/real_time",
     "BM_dpbsv/401/40000", "TavrelL2G, 200 x 200 grid"),
]

# One large solve, one 2-D REML choice (and the two steps of each of its evaluations), and one
# life table on a grid, on 1 to 8 threads, against the same on one.
THREADS = [
    ("TavrelL2G, 200 x 200 grid (band 40,000 x 401)",
     [(t, f"BM_TavrelL2G_Square/side:200/threads:{t}/real_time") for t in (1, 2, 4, 8)]),
    ("h and v chosen by REML, 101 x 90 (band 9,090 x 181)",
     [(t, f"BM_FitReml_Made101x90/threads:{t}/real_time") for t in (1, 2, 4, 8)]),
    ("its assembly and solve at the chosen h and v",
     [(t, f"BM_Solve_Made101x90/threads:{t}/real_time") for t in (1, 2, 4, 8)]),
    ("its band of A^-1 from that factor",
     [(t, f"BM_Invert_Made101x90/threads:{t}/real_time") for t in (1, 2, 4, 8)]),
    ("the life table of a counts fit, 110 x 75 (band 8,250 x 226)",
     [(t, f"BM_LifeTable2_Us110x75/threads:{t}/real_time") for t in (1, 2, 4, 8)]),
]

# Single calls in fresh processes: what they hold at their peak against their band.
MEMORY = [
    (["l2g", "110", "75"], "TavrelL2G, 110 x 75, orders 2, 3"),
    (["l2g", "101", "45"], "TavrelL2G, 101 x 45, orders 2, 3"),
    (["l2g", "200", "200"], "TavrelL2G, 200 x 200, orders 2, 3"),
    (["fit", "101", "45"], "TavrelFit2 by REML, 101 x 45, orders 2, 2"),
    (["fit", "101", "90"], "TavrelFit2 by REML, 101 x 90, orders 2, 2"),
]


# The fit library's work in solves of the same system at a fixed smoothing, measured in the same
# run: the case, the fixed-smoothing solve it is counted in, what it is, and the most it may cost.
FIT = [
    ("BM_FitFixed_Us101", "BM_TavrelL1G_Us101", "statistics at a fixed h, 101 ages", None),
    ("BM_FitReml_Us101", "BM_TavrelL1G_Us101", "h chosen by REML, 101 ages", 30),
    ("BM_FitCountsReml_Us101", "BM_TavrelL1G_Us101", "the same for deaths and exposures", None),
    ("BM_SelectedInverse_Us101x45", "BM_TavrelL2G_Us101x45", "selected inverse and ln|A|, 101 x 45", 2),
    ("BM_FitReml_Us101x45", "BM_TavrelL2G_Us101x45", "h and v chosen by REML, 101 x 45", 40),
    ("BM_FitCountsReml_Us101x45", "BM_TavrelL2G_Us101x45", "the same for deaths and exposures", None),
    ("BM_FitReml_Made101x90/threads:1/real_time", "BM_TavrelL2G_Made101x90", "h and v chosen by REML, 101 x 90",
     None),
]

# The batch of 10,000 series of 101 ages on 1 to 8 threads, against 10,000 single calls.
MANY = [(f"BM_FitMany_10000x101/{t}/real_time", t) for t in (1, 2, 4, 8)]
SINGLES = "BM_FitSingles_10000x101/real_time"


# The Python package's calls on numpy arrays, against the C case that makes the same call on the same
# data (bench/fit_bench.cpp): the male rates of 2014 as pseudo counts, ln(D/E) with weights D.
PYTHON = [
    ("BM_FitFixed_Us101", "tavrel.graduate(y, d, 2, 78.17)", "graduate, h fixed, 101 ages"),
    ("BM_FitReml_Us101", "tavrel.graduate(y, d, 2)", "graduate, h chosen by REML"),
    ("BM_FitCountsReml_Us101", "tavrel.graduate_counts(d, e, 2)", "graduate_counts, h chosen by REML"),
]
# Times each call over many runs in a process of the package: the median microseconds of a call,
# one number per case, on a line each.
_TIMER = textwrap.dedent("""
    import json, sys, time
    import numpy as np
    import pandas as pd
    sys.path.insert(0, sys.argv[1])
    import tavrel
    rates = pd.read_csv(sys.argv[2])
    q = rates[(rates.sex == "male") & (rates.year == 2014) & (rates.age <= 100)].sort_values("age").q.to_numpy()
    e = np.round(1e5 * np.exp(-np.arange(101) / 40.0))
    d = np.round(e * q)
    y = np.log(d / e)
    calls = json.loads(sys.argv[3])
    for call in calls:
        f = eval("lambda: " + call)
        f()
        n, t = 1, 0.0
        while t < 0.05:
            n *= 2
            t0 = time.perf_counter()
            for _ in range(n):
                f()
            t = time.perf_counter() - t0
        runs = []
        for _ in range(7):
            t0 = time.perf_counter()
            for _ in range(n):
                f()
            runs.append((time.perf_counter() - t0) / n)
        runs.sort()
        print(runs[3])
""")


def python_table(exe, repetitions, python=sys.executable):
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build = os.path.dirname(os.path.dirname(exe))
    fit = [os.path.join(build, "src", "fit", "libtavrelfit.so"), os.path.join(build, "src", "libtavrelfit.so")]
    fit = next((p for p in fit if os.path.exists(p)), None)
    if fit is None:
        print(f"No fit library in {build}: the python table is left out")
        return
    env = dict(os.environ, TAVREL_FIT_LIBRARY=fit, PYTHONDONTWRITEBYTECODE="1")
    data = os.path.join(root, "examples", "data", "us-population-mortality.csv")
    c, py = {name: [] for name, _, _ in PYTHON}, {name: [] for name, _, _ in PYTHON}
    for _ in range(max(repetitions, 3)):
        medians, _ = run(exe, {name for name, _, _ in PYTHON}, 3)
        for name in c:
            c[name].append(medians.get(name, float("nan")))
        out = subprocess.run([python, "-c", _TIMER, os.path.join(root, "python"), data,
                              json.dumps([call for _, call, _ in PYTHON])], env=env, check=True, capture_output=True,
                             text=True).stdout.split()
        for (name, _, _), seconds in zip(PYTHON, out):
            py[name].append(float(seconds))
    print("The Python package on numpy input against the same call in C (rounds alternating, medians):")
    print()
    print("| call | C | Python | Python - C | Python / C |")
    print("|---|---:|---:|---:|---:|")
    for name, _, what in PYTHON:
        cm, pm = statistics.median(c[name]), statistics.median(py[name])
        print(f"| {what} | {fmt(cm)} | {fmt(pm)} | {fmt(pm - cm)} | {pm / cm:.2f} |")


def run(exe, names, repetitions):
    """The median time (seconds) and page faults a call of each named case, all in one process."""
    pattern = "^(" + "|".join(re.escape(n) for n in sorted(names)) + ")$"
    out = subprocess.run([exe, f"--benchmark_filter={pattern}", f"--benchmark_repetitions={repetitions}",
                          "--benchmark_report_aggregates_only=true", "--benchmark_enable_random_interleaving=true",
                          "--benchmark_format=json"],
                         env=dict(os.environ, OPENBLAS_NUM_THREADS="1"), check=True, capture_output=True,
                         text=True).stdout
    medians, faults = {}, {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            medians[b["run_name"]] = b["real_time"] * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
            if "faults" in b:
                faults[b["run_name"]] = b["faults"]
    return medians, faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build/bench")
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--python", default="/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable,
                        help="the interpreter, with numpy and pandas, that times the package (python table)")
    parser.add_argument("--tables", default=",".join(TABLES),
                        help="the tables to print, of " + ", ".join(TABLES) + " (default: all)")
    args = parser.parse_args()
    tables = args.tables.split(",")
    unknown = [t for t in tables if t not in TABLES]
    if unknown:
        parser.error(f"unknown table {unknown[0]!r}: the tables are " + ", ".join(TABLES))
    exe = os.path.join(args.build, "bench", "tavrel_bench")
    print(f"Processor: {processor()}; OpenBLAS kernel: {openblas_core()}; load average "
          f"{os.getloadavg()[0]:.2f}")
    print()
    for table in TABLES:
        if table in tables:
            if table == "python":
                python_table(exe, args.repetitions, args.python)
            else:
                TABLES[table](exe, args.repetitions)
            print()
    return 0


def processor():
    """The processor's name and its widest vectors, from /proc/cpuinfo."""
    name, flags = "unknown", set()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                key, _, value = line.partition(":")
                if key.strip() == "model name" and name == "unknown":
                    name = value.strip()
                if key.strip() == "flags" and not flags:
                    flags = set(value.split())
    except OSError:
        return name
    widest = "AVX-512" if "avx512f" in flags else "AVX2" if "avx2" in flags else "no AVX2"
    return f"{name} ({widest}, {os.cpu_count()} processors)"


def openblas_core():
    """The kernel OpenBLAS chose for this processor (OPENBLAS_CORETYPE, if set, decides it)."""
    path = ctypes.util.find_library("openblas")
    if path is None:
        return "no OpenBLAS"
    lib = ctypes.CDLL(path)
    lib.openblas_get_corename.restype = ctypes.c_char_p
    core = lib.openblas_get_corename().decode()
    forced = os.environ.get("OPENBLAS_CORETYPE")
    return core + (f" (OPENBLAS_CORETYPE={forced})" if forced else "")


def solve_table(exe, repetitions):

    medians, faults = run(exe, {name for pair in PAIRS for name in pair[:2]}, repetitions)
    print("| case | Tavrel (median) | peer (median) | Tavrel / peer | page faults a call |")
    print("|---|---:|---:|---:|---:|")
    for ours, peer, what in PAIRS:
        if ours in medians and peer in medians:
            print(f"| {what} | {fmt(medians[ours])} | {fmt(medians[peer])} | {medians[ours] / medians[peer]:.2f} "
                  f"| {count(faults.get(ours))} |")


def reuse_table(exe, repetitions):
    print("Each case in a process of its own, with its peer:")
    print()
    print("| call | kept blocks (median) | peer | kept / peer | fresh blocks (median) | peer | fresh / peer "
          "| kept / fresh | page faults a call, kept | fresh |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for kept, fresh, peer, what in REUSE:
        km, kf = run(exe, {kept, peer}, repetitions)
        fm, ff = run(exe, {fresh, peer}, repetitions)
        if kept in km and peer in km and fresh in fm and peer in fm:
            k, kp, f, fp = km[kept], km[peer], fm[fresh], fm[peer]
            print(f"| {what} | {fmt(k)} | {fmt(kp)} | {k / kp:.2f} | {fmt(f)} | {fmt(fp)} | {f / fp:.2f} | {k / f:.2f} "
                  f"| {count(kf.get(kept))} | {count(ff.get(fresh))} |")


def fit_table(exe, repetitions):
    print("The fit library, in solves of the same system at a fixed smoothing (the same run):")
    print()
    print("| case | median | fixed-smoothing solve | solves | at most |")
    print("|---|---:|---:|---:|---:|")
    fit, _ = run(exe, {name for case in FIT for name in case[:2]}, repetitions)
    for ours, solve, what, bound in FIT:
        if ours in fit and solve in fit:
            print(f"| {what} | {fmt(fit[ours])} | {fmt(fit[solve])} | {fit[ours] / fit[solve]:.1f} "
                  f"| {'' if bound is None else bound} |")


def threads_table(exe, repetitions):
    print("One solve on many threads (TAVREL_THREADS for TavrelL2G, the system's own setting for the fit, the "
          "threads argument for the life table):")
    print()
    print("| case | threads | median | against one thread |")
    print("|---|---:|---:|---:|")
    medians, _ = run(exe, {name for _, cases in THREADS for _, name in cases}, min(repetitions, 5))
    for what, cases in THREADS:
        one = medians.get(cases[0][1])
        for threads, name in cases:
            if name in medians and one:
                print(f"| {what} | {threads} | {fmt(medians[name])} | {one / medians[name]:.2f}x |")


def memory_table(exe, repetitions):
    peak = os.path.join(os.path.dirname(exe), "tavrel_peak_memory")
    if not os.path.exists(peak):
        return
    print("Peak memory of single calls, each in a fresh process (the grid's own vectors not counted):")
    print()
    print("| call | band | peak growth | in bands |")
    print("|---|---:|---:|---:|")
    for args, what in MEMORY:
        out = subprocess.run([peak] + args, check=True, capture_output=True, text=True).stdout
        m = re.search(r"band (\d+) KiB  peak growth (\d+) KiB  ratio ([\d.]+)", out)
        if m:
            band, grown, ratio = int(m.group(1)), int(m.group(2)), float(m.group(3))
            print(f"| {what} | {band / 1024:,.1f} MiB | {grown / 1024:,.1f} MiB | {ratio:.2f} |")


def many_table(exe, repetitions):
    print("10,000 series of 101 ages, each h chosen by REML, in one call of TavrelFitMany:")
    print()
    print("| threads | median | series a second | against 10,000 single calls |")
    print("|---:|---:|---:|---:|")
    many, _ = run(exe, {name for name, _ in MANY} | {SINGLES}, min(repetitions, 3))
    for name, threads in MANY:
        if name in many and SINGLES in many:
            print(f"| {threads} | {fmt(many[name])} | {10000 / many[name]:,.0f} | {many[SINGLES] / many[name]:.2f} |")
    if SINGLES in many:
        print(f"| single calls | {fmt(many[SINGLES])} | {10000 / many[SINGLES]:,.0f} | 1.00 |")


TABLES = {"solve": solve_table, "reuse": reuse_table, "fit": fit_table, "threads": threads_table,
          "many": many_table, "memory": memory_table, "python": python_table}


def count(n):
    return "" if n is None else f"{n:,.0f}"


def fmt(seconds):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds / 1e-9:.3g} ns"


if __name__ == "__main__":
    sys.exit(main())
