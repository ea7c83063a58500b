#!/usr/bin/env python3
"""Times tavrel.graduate_many on the bundled US rates as 150 series (each sex and year 1940-2014,
ages 0-109, h chosen by REML), against the loop that a user would write in its place, one
graduate (graduate_counts) call a group, and on a Dask LocalCluster, in the same run.

    PYTHONPATH=python bench/graduate_many.py [--repetitions N] [--workers N]

Both models: Poisson on the pseudo counts E = round(1e5*e^(-age/40)), D = round(E*q), and
Gaussian on y = ln(D/E) weighted by D. The repetitions of every case run interleaved in random
order, and the medians are printed with their ratio to the loop's; each case includes the
splitting of the frame into its groups. The cluster (--workers processes of one thread) is
started once, before the timings; its start is reported apart.
"""
import argparse
import os
import random
import statistics
import sys
import time

import numpy as np
import pandas as pd

import tavrel

HERE = os.path.dirname(os.path.abspath(__file__))
KEYS = ["sex", "year"]
MODELS = {"Poisson": dict(deaths="d", exposure="e"), "Gaussian": dict(value="y", weight="w")}


def frame():
    rates = pd.read_csv(os.path.join(HERE, os.pardir, "examples", "data", "us-population-mortality.csv"))
    rates["e"] = np.round(1e5 * np.exp(-rates.age / 40))
    rates["d"] = np.round(rates.e * rates.q)
    with np.errstate(divide="ignore"):
        rates["y"] = np.log(rates.d / rates.e)
    rates["w"] = rates.d
    return rates


def loop(rates, model):
    """One call a group, in key order."""
    out = []
    for _, g in rates.groupby(KEYS):
        g = g.sort_values("age")
        if model == "Poisson":
            out.append(tavrel.graduate_counts(g.d.to_numpy(), g.e.to_numpy()))
        else:
            out.append(tavrel.graduate(g.y.to_numpy(), g.w.to_numpy()))
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repetitions", type=int, default=15)
    parser.add_argument("--workers", type=int, default=2)
    args = parser.parse_args()
    rates = frame()
    cases = {}
    for model, columns in MODELS.items():
        cases[model, "a loop of single calls"] = lambda m=model: loop(rates, m)
        for threads in (1, 2, 0):
            cases[model, f"graduate_many, threads={threads}"] = (
                lambda c=columns, t=threads: tavrel.graduate_many(rates, KEYS, **c, threads=t))
    client = cluster = None
    try:
        import distributed
    except ImportError:
        print("dask.distributed is not installed: the cluster cases are left out", file=sys.stderr)
    else:
        t = time.perf_counter()
        cluster = distributed.LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                                           dashboard_address=None)
        client = distributed.Client(cluster)
        print(f"LocalCluster of {args.workers} worker processes started in {time.perf_counter() - t:.2f} s")
        for model, columns in MODELS.items():
            cases[model, f"graduate_many on the LocalCluster ({args.workers} workers)"] = (
                lambda c=columns: tavrel.graduate_many(rates, KEYS, **c, client=client))
    for call in cases.values():  # warm: the libraries loaded, the workers' imports done
        call()
    times = {name: [] for name in cases}
    order = [name for name in cases for _ in range(args.repetitions)]
    random.Random(16).shuffle(order)
    for name in order:
        t = time.perf_counter()
        cases[name]()
        times[name].append(time.perf_counter() - t)
    if client is not None:
        client.close()
        cluster.close()

    print(f"\n150 series of 110 ages, h chosen by REML; medians of {args.repetitions} runs on "
          f"{os.cpu_count()} processors\n")
    print("| model | case | median | against the loop |")
    print("|---|---|---:|---:|")
    for model in MODELS:
        base = statistics.median(times[model, "a loop of single calls"])
        for (m, name), ts in times.items():
            if m == model:
                med = statistics.median(ts)
                print(f"| {model} | {name} | {med * 1e3:.1f} ms | {med / base:.3f} |")
    return 0


if __name__ == "__main__":  # the worker processes of a LocalCluster import this file again
    sys.exit(main())
