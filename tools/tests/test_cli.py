"""End-to-end runs of the tavrel tool: its CSV reads back to the very doubles that the Python
module computes from the same input (and, where the tool goes through the fit library, that the
fit library computes, called here through ctypes), and every bad command line or input ends in a
message and the right exit status, with nothing on standard output and no file written.

ctest sets TAVREL_CLI (the program), TAVREL_DATA (the bundled rates), TAVREL_LIBRARY and
TAVREL_FIT_LIBRARY (the fit library)."""
import ctypes
import csv
import io
import math
import os
import subprocess
import sys

import numpy as np
import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "python"))
import tavrel  # noqa: E402

CLI = os.environ["TAVREL_CLI"]
DATA = os.environ["TAVREL_DATA"]


def run(*args, stdin=None):
    return subprocess.run([CLI, *map(str, args)], input=stdin, capture_output=True, text=True, timeout=120)


def rates(text):
    """(sex, year, age) -> q from "sex,year,age,q" text."""
    rows = csv.reader(io.StringIO(text))
    assert next(rows) == ["sex", "year", "age", "q"]
    return {(s, int(y), int(a)): float(q) for s, y, a, q in rows}


with open(DATA) as f:
    BUNDLED_TEXT = f.read()
BUNDLED = rates(BUNDLED_TEXT)


def notes(result):
    """The notes of a run on standard error ("tavrel COMMAND: note: ..."), without their prefix."""
    return [line.split(": note: ", 1)[1] for line in result.stderr.splitlines() if ": note: " in line]


def output(result, header, expected_notes=(), chosen=()):
    """The rows of a successful run's CSV, and its statistics (--stats) by name; standard error
    holds nothing else but the notes expected and what was chosen ("chose h = ...")."""
    assert result.returncode == 0, result.stderr
    rows = list(csv.reader(io.StringIO(result.stdout)))
    assert rows[0] == header
    stats, said = {}, []
    for line in result.stderr.splitlines():
        if ": note: " in line:
            continue
        if ": chose " in line:
            said.append(line.split(": ", 1)[1])
            continue
        assert line.startswith("# "), line
        name, value = line[2:].split(" ")
        stats[name] = math.nan if value == "undefined" else float(value)  # GCV where n+ - edf is 0
    assert notes(result) == list(expected_notes)
    assert said == list(chosen)
    return rows[1:], stats


# The fit library, as include/tavrel/fit.h declares it: what the tool must give, bit for bit.
FIT_LIBRARY = ctypes.CDLL(os.environ["TAVREL_FIT_LIBRARY"])
_I, _D, _P = ctypes.c_int32, ctypes.c_double, ctypes.POINTER(ctypes.c_double)
_S = ctypes.c_char_p
FIT_LIBRARY.TavrelFit1.argtypes = [_I, _I, _I, _D, _D, _D, *[_P] * 8, _S]
FIT_LIBRARY.TavrelFit2.argtypes = [_I, _I, _I, _I, _I, _D, _D, _D, _D, _D, _I, *[_P] * 8, _S]
FIT_LIBRARY.TavrelFitCounts1.argtypes = [_I, _I, _I, _D, _D, _D, _I, _I, *[_P] * 6, _S]
FIT_LIBRARY.TavrelFitCounts2.argtypes = [_I, _I, _I, _I, _I, _D, _D, _D, _D, _D, _I, _I, _I, *[_P] * 6, _S]
CRITERIA = {"reml": 1, "gcv": 2, "aic": 3, "bic": 4}
# Slots of the diagnosis (TAVREL_FIT_H ...).
H, V, DEV, PEN, EDF, NPOS, AIC, BIC, GCV, REML, EVALUATIONS, AT_BOUND, ITERATIONS, ALL_ITERATIONS, OBJECTIVE = range(15)


def fit_library(function, *scalars, inputs, n):
    """Calls a fit function on the inputs (arrays of n, or None) and returns its values, standard
    errors, effective degrees of freedom and diagnosis."""
    held = [None if a is None else np.ascontiguousarray(a, dtype=np.float64).ravel() for a in inputs]
    out = [np.zeros(n), np.zeros(n), np.zeros(n), np.zeros(24)]
    pointer = lambda a: None if a is None else a.ctypes.data_as(_P)  # noqa: E731
    msg = ctypes.create_string_buffer(256)
    data, tables = held[:2], held[2:]
    rc = getattr(FIT_LIBRARY, function)(*scalars, *map(pointer, data), *map(pointer, out), *map(pointer, tables), msg)
    assert rc == 0, msg.value
    return out


def fit1(raw, weight, order, criterion="reml", h=0.0, r=0.0, factor=0.0, table=None, tweight=None):
    return fit_library("TavrelFit1", len(raw), order, CRITERIA[criterion], h, r, factor,
                       inputs=[raw, weight, tweight, table], n=len(raw))


def fit2(raw, weight, horder, vorder, criterion="reml", h=0.0, v=0.0):
    row, col = raw.shape
    return fit_library("TavrelFit2", row, col, horder, vorder, CRITERIA[criterion], h, v, 0.0, 0.0, 0.0, 1,
                       inputs=[raw, weight, None, None], n=raw.size)


def counts1(deaths, exposure, order, criterion="reml", h=0.0, r=0.0):
    return fit_library("TavrelFitCounts1", len(deaths), order, CRITERIA[criterion], h, r, 0.0, 0, 0,
                       inputs=[deaths, exposure], n=len(deaths))


def counts2(deaths, exposure, horder, vorder, criterion="reml", h=0.0, v=0.0):
    row, col = deaths.shape
    return fit_library("TavrelFitCounts2", row, col, horder, vorder, CRITERIA[criterion], h, v, 0.0, 0.0, 0.0, 0, 0, 1,
                       inputs=[deaths, exposure], n=deaths.size)


def chose(names, diag, criterion, bound=""):
    """The tool's line for what it chose: names maps each chosen name to its slot; bound, what it
    says of a choice at a bound of the search."""
    values = " and ".join(f"{name} = {diag[slot]:.4g}" for name, slot in names)
    return f"chose {values} by {criterion.upper()} in {int(diag[EVALUATIONS])} evaluations" + bound


def diagnosis(diag, names, counts=False):
    """The statistics that --stats adds from the fit library's diagnosis."""
    stats = {name: diag[slot] for name, slot in names}
    stats.update({"dev": diag[DEV], "pen": diag[PEN], "edf": diag[EDF], "n-pos": diag[NPOS], "aic": diag[AIC],
                  "bic": diag[BIC], "gcv": diag[GCV], "reml": diag[REML], "evaluations": diag[EVALUATIONS],
                  "at-bound": diag[AT_BOUND]})
    if counts:
        stats.update({"iterations": diag[ITERATIONS], "all-iterations": diag[ALL_ITERATIONS]})
    return stats


def pseudo(year, age):
    """The peer's pseudo-counts of the bundled male rates: E = round(1e5*e^(-age/40)), D = round(E*q)."""
    e = round(1e5 * math.exp(-age / 40))
    return round(e * BUNDLED["male", year, age]), e


def observed(table, sex, year, ages):
    """The rates and unit weights of one year, NaN and weight 0 where the table has none."""
    raw = np.array([table.get((sex, year, a), np.nan) for a in ages])
    return raw, np.where(np.isnan(raw), 0.0, 1.0)


def column(rows, k):
    return np.array([float(r[k]) if r[k] else np.nan for r in rows])


# why, options, inverse weights, order, h, r, ages
GRADUATIONS = [
    ("the bundled example", ["--order", "3", "--h", "10"], True, 3, 10.0, 0.0, range(0, 110)),
    ("unit weights, a trend, some ages", ["--order", "2", "--h", "1e-4", "--r", "0.09", "--weights", "unit",
                                          "--ages", "20-100"], False, 2, 1e-4, 0.09, range(20, 101)),
]


@pytest.mark.parametrize("why,options,inverse,order,h,r,ages", GRADUATIONS, ids=[c[0] for c in GRADUATIONS])
def test_graduate_writes_what_the_library_computes(why, options, inverse, order, h, r, ages):
    rows, stats = output(run("graduate", "--sex", "female", "--year", "1980", "--stats", *options, DATA),
                         ["age", "observed", "graduated"])
    raw, unit = observed(BUNDLED, "female", 1980, ages)
    grad, stat = tavrel.graduate(raw, 1 / raw if inverse else unit, order=order, h=h, r=r)
    assert [int(row[0]) for row in rows] == list(ages)
    np.testing.assert_array_equal(column(rows, 1), raw)
    np.testing.assert_array_equal(column(rows, 2), grad)
    assert stats == {"objective": stat[0], "fit": stat[1], "smoothness": stat[2]}


def test_graduate_named_columns_missing_values_and_a_table(tmp_path):
    # Ages 3 and 7 have no row, 5 a blank value and 9 an NA one (their weights say 50 and 0.4):
    # all four enter with weight 0; the table has a hole at age 11, where its weight must be 0.
    ages = range(0, 20)
    q = {a: 0.001 * 1.1 ** a for a in ages}
    lines = ["x,age,q,exposure,std_q,w"]
    for a in ages:
        if a in (3, 7):
            continue
        value = "" if a == 5 else "NA" if a == 9 else repr(q[a])
        std = "" if a == 11 else repr(1.05 * q[a])
        lines.append(f"{a % 3},{a},{value},{50 if a == 5 else 100 + a},{std},{0.4 if a == 9 else 2 + a / 10}")
    path = tmp_path / "rates.csv"
    path.write_text("\n".join(lines) + "\n")
    rows, stats = output(run("graduate", "--value", "q", "--weight", "exposure", "--table", "std_q",
                             "--table-weight", "w", "--factor", "0.25", "--order", "2", "--h", "3", "--stats", path),
                         ["age", "observed", "table", "graduated"], ["ages 3, 7 have no rows: they enter with weight 0"])
    raw = np.array([np.nan if a in (3, 5, 7, 9) else q[a] for a in ages])
    weight = np.array([0.0 if a in (3, 5, 7, 9) else 100.0 + a for a in ages])
    table = np.array([np.nan if a in (3, 7, 11) else 1.05 * q[a] for a in ages])
    tweight = np.array([0.0 if a in (3, 7, 11) else (0.4 if a == 9 else 2 + a / 10) for a in ages])
    grad, stat = tavrel.graduate(raw, weight, order=2, h=3.0, table=table, tweight=tweight, factor=0.25)
    assert all(np.isfinite(grad))
    np.testing.assert_array_equal(column(rows, 1), raw)
    np.testing.assert_array_equal(column(rows, 2), table)
    np.testing.assert_array_equal(column(rows, 3), grad)
    assert stats == {"objective": stat[0], "fit": stat[1], "smoothness": stat[2], "table": stat[4]}


def test_graduate_blends_with_the_rates_of_another_year():
    rows, stats = output(run("graduate", "--sex", "male", "--year", "2014", "--table-year", "2004", "--factor", "0.3",
                             "--order", "3", "--h", "10", "--stats", DATA), ["age", "observed", "table", "graduated"])
    raw, _ = observed(BUNDLED, "male", 2014, range(110))
    table, _ = observed(BUNDLED, "male", 2004, range(110))
    grad, stat = tavrel.graduate(raw, 1 / raw, order=3, h=10.0, table=table, tweight=1 / table, factor=0.3)
    np.testing.assert_array_equal(column(rows, 2), table)
    np.testing.assert_array_equal(column(rows, 3), grad)
    assert stats == {"objective": stat[0], "fit": stat[1], "smoothness": stat[2], "table": stat[4]}


def test_where_chooses_the_rows_as_sex_and_year_do():
    # The file right after a --where is the input, not a second condition; 1980.0 is the year 1980.
    chosen = run("graduate", "--order", "3", "--h", "10", "--where", "sex=female", "--where", "year=1980", DATA)
    assert chosen.returncode == 0, chosen.stderr
    assert chosen.stdout == run("graduate", "--sex", "female", "--year", "1980.0", "--order", "3", "--h", "10",
                                DATA).stdout


def test_graduate_reads_standard_input_and_leaves_missing_ages_out():
    text = "".join(line + "\n" for line in BUNDLED_TEXT.splitlines() if not line.startswith("male,2014,5"))
    rows, _ = output(run("graduate", "--sex", "male", "--year", "2014", "--order", "2", "--h", "50",
                         "--weights", "unit", stdin=text), ["age", "observed", "graduated"],
                     ["ages 5, 50-59 have no rows: they enter with weight 0",
                      "3 graduated values are not above 0, at ages 8-10"])  # unit weights: a bad fit for q
    raw, weight = observed(rates(text), "male", 2014, range(0, 110))
    assert np.count_nonzero(weight == 0) == 11 and [row[1] for row in rows[50:60]] == [""] * 10
    np.testing.assert_array_equal(column(rows, 2), tavrel.graduate(raw, weight, order=2, h=50.0).grad)


# why, options, ages, years, age order, age h, age r, year order, year h, year r, inverse weights
GRIDS = [
    ("the bundled example", [], range(0, 110), range(1940, 2015), 3, 0.1, 0.0, 2, 100.0, 0.0, True),
    ("some years and ages, trends, unit weights",
     ["--ages", "40-100", "--years", "1990-2014", "--age-r", "0.08", "--year-r", "-0.01", "--weights", "unit"],
     range(40, 101), range(1990, 2015), 3, 0.1, 0.08, 2, 100.0, -0.01, False),
]


@pytest.mark.parametrize("why,options,ages,years,vorder,v,vr,horder,h,hr,inverse", GRIDS, ids=[c[0] for c in GRIDS])
def test_graduate_grid_writes_what_the_library_computes(why, options, ages, years, vorder, v, vr, horder, h, hr,
                                                         inverse):
    rows, stats = output(run("graduate-grid", "--sex", "male", "--age-order", vorder, "--age-h", v,
                             "--year-order", horder, "--year-h", h, "--stats", *options, DATA),
                         ["sex", "year", "age", "observed", "graduated"])
    raw = np.array([[BUNDLED["male", y, a] for y in years] for a in ages])  # one grid row per age
    weight = 1 / raw if inverse else np.ones_like(raw)
    grad, stat = tavrel.graduate_grid(raw, weight, horder=horder, vorder=vorder, h=h, v=v, hr=hr, vr=vr)
    assert [(r[0], int(r[1]), int(r[2])) for r in rows] == [("male", y, a) for y in years for a in ages]
    np.testing.assert_array_equal(column(rows, 3), raw.T.ravel())  # year by year
    np.testing.assert_array_equal(column(rows, 4), grad.T.ravel())
    assert stats == {"objective": stat[0], "fit": stat[1], "smoothness-years": stat[2], "smoothness-ages": stat[3]}


def test_graduate_grid_wide_with_weights_and_a_table(tmp_path):
    ages, years = range(50, 62), range(2000, 2008)
    raw = np.array([[0.01 * 1.09 ** (a - 50) * 0.99 ** (y - 2000) * (1 + 0.03 * ((a * y) % 5 - 2))
                     for y in years] for a in ages])
    weight = np.array([[1000.0 + 10 * a - y % 7 for y in years] for a in ages])
    raw[3, 4] = np.nan  # written NA: weight 0 whatever the weight file says

    def wide(name, m):
        cells = [[("NA" if np.isnan(x) else repr(float(x))) for x in r] for r in m]
        text = "age," + ",".join(map(str, years)) + "\n"
        text += "".join(f"{a}," + ",".join(c) + "\n" for a, c in zip(ages, cells))
        (tmp_path / name).write_text(text)
        return tmp_path / name

    table = raw * 1.1
    table[3, 4] = 0.02
    rows, stats = output(run("graduate-grid", "--wide", "--weight-file", wide("w.csv", weight),
                             "--table-file", wide("t.csv", table), "--factor", "0.5", "--age-order", "2",
                             "--age-h", "1", "--year-order", "1", "--year-h", "5", "--stats", wide("q.csv", raw)),
                         ["age", *map(str, years)])
    weight[3, 4] = 0.0
    grad, stat = tavrel.graduate_grid(raw, weight, horder=1, vorder=2, h=5.0, v=1.0, factor=0.5, tweight=1 / table,
                                      table=table)
    assert [int(r[0]) for r in rows] == list(ages)
    np.testing.assert_array_equal(np.array([[float(x) for x in r[1:]] for r in rows]), grad)
    assert stats["objective"] == stat[0] and stats["table"] == stat[4]


def log_rates(year, ages, with_table=False):
    """y = ln(D/E) with weight D (its inverse variance) by age from the pseudo-counts, as CSV text,
    and its columns; with_table adds the same of ten years earlier as a table t with weights tw."""
    y, w, t, tw = [], [], [], []
    for a in ages:
        for values, weights, at in ((y, w, year), (t, tw, year - 10)):
            d, e = pseudo(at, a)
            values.append(math.log(d / e))
            weights.append(float(d))
    text = "age,y,w" + (",t,tw" if with_table else "") + "\n" + "".join(
        f"{a},{y[i]!r},{w[i]!r}" + (f",{t[i]!r},{tw[i]!r}" if with_table else "") + "\n" for i, a in enumerate(ages))
    tables = (np.array(t), np.array(tw)) if with_table else (None, None)
    return text, np.array(y), np.array(w), *tables


TABLE = ["--table", "t", "--table-weight", "tw", "--factor", "0.3"]
# why, options, order (None: left out, 2), h given (None: chosen), criterion, r, with a table, the
# first age. From age 0 GCV's curve falls all the way to the search's lower bound (it does for the
# peer as well): the GCV case starts at 30, where its minimum is inside.
FITTED = [
    ("h chosen by REML, the defaults", [], None, None, "reml", 0.0, False, 0),
    ("by GCV, named in capitals", ["--criterion", "GCV"], 2, None, "gcv", 0.0, False, 30),
    ("by AIC, order 3", ["--criterion", "aic"], 3, None, "aic", 0.0, False, 0),
    ("by BIC, with a trend", ["--criterion", "bic", "--r", "0.05"], 2, None, "bic", 0.05, False, 0),
    ("by REML, blended with a table", TABLE, 2, None, "reml", 0.0, True, 0),
    ("h given, with --se", ["--h", "78.17", "--se"], 2, 78.17, "reml", 0.0, False, 0),
    ("h given, a trend and a table, with --se", ["--h", "30", "--r", "0.02", "--se", *TABLE], 2, 30.0, "reml", 0.02,
     True, 0),
]


@pytest.mark.parametrize("why,options,order,h,criterion,r,blended,first", FITTED, ids=[c[0] for c in FITTED])
def test_graduate_through_the_fit_library(why, options, order, h, criterion, r, blended, first):
    # Ages 0-100 of ln(D/E) with weights D, the peer's test data: the standard errors mean what
    # they say. The columns, the statistics and the choice are the fit library's, bit for bit.
    text, y, w, t, tw = log_rates(2014, range(first, 101), blended)
    factor = 0.3 if blended else 0.0
    grad, se, edf, diag = fit1(y, w, order or 2, criterion, h or 0.0, r, factor, t, tw)
    header = ["age", "observed", *(["table"] if blended else []), "graduated"]
    orders = ["--order", order] if order else []
    rows, stats = output(run("graduate", "--value", "y", "--weight", "w", *orders, "--stats", *options,
                             stdin=text), header + ["se", "edf"],
                         chosen=[] if h else [chose([("h", H)], diag, criterion)])
    k = len(header) - 1
    np.testing.assert_array_equal(column(rows, 1), y)
    np.testing.assert_array_equal(column(rows, k), grad)
    np.testing.assert_array_equal(column(rows, k + 1), se)
    np.testing.assert_array_equal(column(rows, k + 2), edf)
    assert stats == {"objective": diag[OBJECTIVE], "fit": diag[OBJECTIVE + 1], "smoothness": diag[OBJECTIVE + 2],
                     **({"table": diag[OBJECTIVE + 4]} if blended else {}), **diagnosis(diag, [("h", H)])}
    if h:
        # At a given h the fit library's values and statistics are TavrelL1G's, and a run without
        # --se writes the very same values: an old command's output keeps its numbers.
        old = tavrel.graduate(y, w, order=order, h=h, r=r, table=t, tweight=tw, factor=factor)
        np.testing.assert_array_equal(grad, old.grad)
        assert [stats[s] for s in ("objective", "fit", "smoothness")] == list(old.stat[:3])
        before, _ = output(run("graduate", "--value", "y", "--weight", "w", *orders,
                               *[o for o in options if o != "--se"], stdin=text), header)
        assert [r[k] for r in before] == [r[k] for r in rows]
    else:
        assert diag[H] > 0 and diag[AT_BOUND] == 0


def test_an_undefined_gcv_says_so():
    # A smoothing far below the weights: every value is interpolated, edf = n+, and GCV is 0/0.
    text = "age,q\n" + "".join(f"{a},{0.1 + a * a / 100}\n" for a in range(7))
    _, stats = output(run("graduate", "--weights", "unit", "--order", "1", "--h", "1e-25", "--se", "--stats",
                          stdin=text), ["age", "observed", "graduated", "se", "edf"],
                      ["the weights are 1 (--weights unit), not inverse variances, which the standard errors and the "
                       "choice by REML, AIC or BIC take them to be; give --weight COLUMN with the inverse variances of "
                       "the values, or graduate deaths and exposures with --deaths and --exposure"])
    assert math.isnan(stats["gcv"]) and stats["edf"] == 7 and stats["aic"] == 14


def test_a_choice_at_a_bound_says_so_and_rule_weights_are_noted():
    # Rates under weights 1/q, which are not their inverse variances: REML takes the noise for
    # far larger than it is and smooths as much as the search allows.
    rows, stats = output(run("graduate", "--sex", "male", "--year", "2014", "--ages", "0-100", "--order", "2",
                             "--stats", DATA), ["age", "observed", "graduated", "se", "edf"],
                         ["10 graduated values are not above 0, at ages 0-9",
                          "the weights are 1/value (--weights inverse), not inverse variances, which the standard "
                          "errors and the choice by REML, AIC or BIC take them to be; give --weight COLUMN with the "
                          "inverse variances of the values, or graduate deaths and exposures with --deaths and "
                          "--exposure"],
                         ["chose h = 4.989e+08 by REML in 16 evaluations; h is at the upper bound of the search, the "
                          "edge of what double precision computes soundly, where the criterion is lowest (the "
                          "smoothest fit there is)"])
    raw, _ = observed(BUNDLED, "male", 2014, range(101))
    grad, se, edf, diag = fit1(raw, 1 / raw, 2)
    assert diag[AT_BOUND] == 2 and stats["at-bound"] == 2  # TAVREL_FIT_H_AT_MAX
    np.testing.assert_array_equal(column(rows, 2), grad)


def counts_text(year, ages, thin=1.0, holes=(), unexposed=(), blank=()):
    """Pseudo-counts as CSV "age,d,e", the exposures times thin (few deaths: some ages without
    any); an age in holes has no row, one in unexposed no exposure and no death, one in blank
    blank deaths."""
    lines = ["age,d,e"]
    for a in ages:
        e = 0 if a in unexposed else round(pseudo(year, a)[1] * thin)
        d = "" if a in blank else round(e * BUNDLED["male", year, a])
        if a not in holes:
            lines.append(f"{a},{d},{e}")
    return "\n".join(lines) + "\n"


COUNTS_HEADER = ["deaths", "exposure", "observed", "rate", "q", "se_ln_rate", "lower_95", "upper_95", "edf"]
# why, options, h given (None: chosen), criterion, r
COUNTED = [
    ("h chosen by REML", [], None, "reml", 0.0),
    ("by AIC, with a trend", ["--criterion", "aic", "--r", "0.05"], None, "aic", 0.05),
    ("h given", ["--h", "300"], 300.0, "reml", 0.0),
]


@pytest.mark.parametrize("why,options,h,criterion,r", COUNTED, ids=[c[0] for c in COUNTED])
def test_graduate_counts_writes_what_the_library_computes(why, options, h, criterion, r):
    # Exposures of 2% of the peer's: many ages without a death. Age 50 has exposure 0 (and no
    # death), age 60 no row, age 70 blank deaths: all three missing, interpolated by the model.
    text = counts_text(2014, range(101), 0.02, holes=(60,), unexposed=(50,), blank=(70,))
    records = {int(r[0]): r for r in list(csv.reader(io.StringIO(text)))[1:]}
    deaths = np.array([float(records[a][1]) if a in records and records[a][1] else 0.0 for a in range(101)])
    exposure = np.array([float(records[a][2]) if a in records and records[a][1] else 0.0 for a in range(101)])
    assert np.count_nonzero((deaths == 0) & (exposure > 0)) > 10 and exposure[50] == exposure[60] == exposure[70] == 0
    theta, se, edf, diag = counts1(deaths, exposure, 2, criterion, h or 0.0, r)
    rows, stats = output(run("graduate", "--deaths", "d", "--exposure", "e", "--order", "2", "--stats", *options,
                             stdin=text), ["age", *COUNTS_HEADER], ["age 60 has no rows: it enters with weight 0"],
                         [] if h else [chose([("h", H)], diag, criterion)])
    assert [int(r[0]) for r in rows] == list(range(101))
    seen = np.where(exposure > 0, deaths / np.where(exposure > 0, exposure, 1), np.nan)
    np.testing.assert_array_equal(column(rows, 3), seen)  # D/E, empty without exposure
    assert [r[1] for r in rows[60:61] + rows[70:71]] == ["", ""] and rows[50][1:3] == ["0", "0"]
    rate = np.array([math.exp(t) for t in theta])
    np.testing.assert_array_equal(column(rows, 4), rate)
    np.testing.assert_array_equal(column(rows, 5), [-math.expm1(-m) for m in rate])
    np.testing.assert_array_equal(column(rows, 6), se)
    np.testing.assert_array_equal(column(rows, 7), [math.exp(t - 1.96 * s) for t, s in zip(theta, se)])
    np.testing.assert_array_equal(column(rows, 8), [math.exp(t + 1.96 * s) for t, s in zip(theta, se)])
    np.testing.assert_array_equal(column(rows, 9), edf)
    assert stats == {**diagnosis(diag, [("h", H)], counts=True), "smoothness": diag[16]}


def grid_text(ages, years):
    """ln(D/E) with weight D, and the counts, of ages x years, long."""
    lines = ["year,age,y,w,d,e"]
    for y in years:
        for a in ages:
            d, e = pseudo(y, a)
            lines.append(f"{y},{a},{math.log(d / e)!r},{d},{d},{e}")
    return "\n".join(lines) + "\n"


YEARS = range(1990, 2015)
# why, options, age-h given (None: chosen), year-h given, criterion, counts, ages
GRID_FITTED = [
    ("both chosen by REML", [], None, None, "reml", False, range(40, 101)),
    ("across the ages chosen by AIC", ["--year-h", "100", "--criterion", "aic"], None, 100.0, "aic", False,
     range(40, 101)),
    ("across the years chosen by REML", ["--age-h", "1"], 1.0, None, "reml", False, range(40, 101)),
    ("both given, with --se", ["--age-h", "1", "--year-h", "100", "--se"], 1.0, 100.0, "reml", False, range(40, 101)),
    # The library graduates a grid of fewer rows than columns turned; the directions stay.
    ("fewer ages than years, across the ages chosen", ["--year-h", "100"], None, 100.0, "reml", False, range(90, 101)),
    ("fewer ages than years, both given, with --se", ["--age-h", "3", "--year-h", "50", "--se"], 3.0, 50.0, "reml",
     False, range(90, 101)),
    ("counts, both chosen by REML", [], None, None, "reml", True, range(40, 101)),
    ("counts, across the years chosen by BIC", ["--age-h", "5", "--criterion", "bic"], 5.0, None, "bic", True,
     range(40, 101)),
]


@pytest.mark.parametrize("why,options,v,h,criterion,counts,ages", GRID_FITTED, ids=[c[0] for c in GRID_FITTED])
def test_graduate_grid_through_the_fit_library(why, options, v, h, criterion, counts, ages):
    text = grid_text(ages, YEARS)
    columns = ["--deaths", "d", "--exposure", "e"] if counts else ["--value", "y", "--weight", "w"]
    records = list(csv.reader(io.StringIO(text)))[1:]
    shape = (len(YEARS), len(ages))
    y, w, d, e = (column(records, k).reshape(shape).T for k in (2, 3, 4, 5))  # one grid row per age
    names = [(n, slot) for n, slot, given in (("age-h", V, v), ("year-h", H, h)) if not given]
    fitted = (counts2(d, e, 2, 2, criterion, h or 0.0, v or 0.0) if counts else
              fit2(y, w, 2, 2, criterion, h or 0.0, v or 0.0))
    values, se, edf, diag = fitted
    # The orders left out: 2 in both directions, as in the Python package.
    rows, stats = output(run("graduate-grid", *columns, "--stats", *options, stdin=text),
                         ["year", "age", *(COUNTS_HEADER if counts else ["observed", "graduated", "se", "edf"])],
                         chosen=[chose(names, diag, criterion)] if names else [])
    assert [(int(r[0]), int(r[1])) for r in rows] == [(yr, a) for yr in YEARS for a in ages]
    by_year = lambda x: x.reshape(shape[::-1]).T.ravel()  # noqa: E731  the library's order, year by year
    if counts:
        np.testing.assert_array_equal(column(rows, 5), by_year(np.array([math.exp(t) for t in values])))
        np.testing.assert_array_equal(column(rows, 7), by_year(se))
        np.testing.assert_array_equal(column(rows, 10), by_year(edf))
    else:
        np.testing.assert_array_equal(column(rows, 3), by_year(values))
        np.testing.assert_array_equal(column(rows, 4), by_year(se))
        np.testing.assert_array_equal(column(rows, 5), by_year(edf))
    first = {} if counts else {"objective": diag[OBJECTIVE], "fit": diag[OBJECTIVE + 1]}
    assert stats == {**first, "smoothness-years": diag[OBJECTIVE + 2], "smoothness-ages": diag[OBJECTIVE + 3],
                     **diagnosis(diag, [("age-h", V), ("year-h", H)], counts)}
    if h and v:  # both given: TavrelL2G's values
        np.testing.assert_array_equal(values, tavrel.graduate_grid(y, w, horder=2, vorder=2, h=h, v=v).values.ravel())


def test_graduate_grid_wide_writes_the_standard_errors_to_se_file(tmp_path):
    ages, years = range(50, 62), range(2000, 2009)
    raw = np.array([[0.01 * 1.09 ** (a - 50) * 0.99 ** (y - 2000) * (1 + 0.03 * ((a * y) % 5 - 2)) for y in years]
                    for a in ages])
    text = "age," + ",".join(map(str, years)) + "\n" + "".join(
        f"{a}," + ",".join(repr(float(x)) for x in r) + "\n" for a, r in zip(ages, raw))
    se_file = tmp_path / "se.csv"
    # REML's minimum lies within 10% of the edge of the conditioning limit: flagged as at the bound.
    rows, _ = output(run("graduate-grid", "--wide", "--age-order", "2", "--year-order", "1", "--year-h", "3",
                         "--se-file", se_file, stdin=text), ["age", *map(str, years)],
                     ["the weights are 1/value (--weights inverse), not inverse variances, which the standard "
                      "errors and the choice by REML, AIC or BIC take them to be; give --weight-file FILE with the "
                      "inverse variances of the values"],
                     [chose([("age-h", V)], fit2(raw, 1 / raw, 1, 2, "reml", 3.0)[3], "reml",
                            "; age-h is at the upper bound of the search, the edge of what double precision computes "
                            "soundly, where the criterion is lowest (the smoothest fit there is)")])
    grad, se, _, _ = fit2(raw, 1 / raw, 1, 2, "reml", 3.0)
    np.testing.assert_array_equal(np.array([[float(x) for x in r[1:]] for r in rows]).ravel(), grad)
    lines = list(csv.reader(io.StringIO(se_file.read_text())))
    assert lines[0] == ["age", *map(str, years)] and [int(r[0]) for r in lines[1:]] == list(ages)
    np.testing.assert_array_equal(np.array([[float(x) for x in r[1:]] for r in lines[1:]]).ravel(), se)


def significant(text):
    """The significant digits of a number's text: "0.0024040" -> "2404"."""
    mantissa = text.lower().split("e")[0].replace("-", "").replace(".", "")
    return mantissa.strip("0")


def test_numbers_print_as_short_as_they_read_back():
    # The observed values repeat the input's text; each graduated value reads back to the double
    # the library computed, with no more digits than that takes.
    values = ["0.002404086948", "0.1", "1e-05", "0.3", "123.25", "7"]
    text = "age,q\n" + "".join(f"{a},{v}\n" for a, v in enumerate(values))
    rows, _ = output(run("graduate", "--order", "1", "--h", "2", stdin=text), ["age", "observed", "graduated"])
    assert [r[1] for r in rows] == values
    raw = np.array([float(v) for v in values])
    grad = tavrel.graduate(raw, 1 / raw, order=1, h=2.0).grad
    np.testing.assert_array_equal(column(rows, 2), grad)
    assert [significant(r[2]) for r in rows] == [significant(repr(g)) for g in grad]


def dialect(text, separator, decimal):
    """CSV text with its commas made separator and its decimal points decimal."""
    return "".join(separator.join(f.replace(".", decimal) for f in line.split(",")) + "\n"
                   for line in text.splitlines())


@pytest.mark.parametrize("delimiter,decimal,separator", [(";", ",", ";"), ("tab", ".", "\t"), ("|", ",", "|")])
def test_other_delimiters_and_decimal_marks_read_and_write_the_same_numbers(delimiter, decimal, separator):
    plain = run("graduate", *GOOD, "--where", "sex=male", DATA)
    assert plain.returncode == 0, plain.stderr
    result = run("graduate", *GOOD, "--delimiter", delimiter, "--decimal", decimal,
                 stdin=dialect(BUNDLED_TEXT, separator, decimal))
    assert result.returncode == 0, result.stderr
    assert result.stdout == dialect(plain.stdout, separator, decimal)


def test_zeros_missing_enter_with_weight_0():
    ages = range(20)
    q = [0.0 if a in (4, 7) else 0.001 * 1.1 ** a for a in ages]
    text = "age,q\n" + "".join(f"{a},{v!r}\n" for a, v in zip(ages, q))
    rows, _ = output(run("graduate", "--order", "2", "--h", "3", "--zeros", "missing", stdin=text),
                     ["age", "observed", "graduated"], ["2 values of 0 enter with weight 0 (--zeros missing): ages 4, 7"])
    raw = np.array(q)
    weight = np.array([0.0 if v == 0 else 1 / v for v in q])
    np.testing.assert_array_equal(column(rows, 1), raw)
    np.testing.assert_array_equal(column(rows, 2), tavrel.graduate(raw, weight, order=2, h=3.0).grad)


def test_gaps_in_the_years_enter_with_weight_0_in_both_formats():
    # 2002 and 2003 have no rows, nor has age 1 in 2004, and age 2 in 2001 is 0 (--zeros missing).
    ages, years, present = range(6), range(2000, 2006), [2000, 2001, 2004, 2005]
    q = {(a, y): 0.01 * 1.1 ** a * 0.98 ** (y - 2000) * (1 + 0.01 * ((a * y) % 3)) for a in ages for y in present}
    q[2, 2001] = 0.0
    raw = np.array([[q.get((a, y), np.nan) for y in years] for a in ages])
    raw[1, 4] = np.nan
    weight = np.where(np.isnan(raw) | (raw == 0), 0.0, 1 / np.where(raw > 0, raw, 1))
    grad = tavrel.graduate_grid(raw, weight, horder=1, vorder=2, h=2.0, v=1.0).values
    options = ["graduate-grid", "--age-order", "2", "--age-h", "1", "--year-order", "1", "--year-h", "2",
               "--zeros", "missing"]
    zeros = "1 value of 0 enters with weight 0 (--zeros missing): age 2 in 2001"

    long = "year,age,q\n" + "".join(f"{y},{a},{q[a, y]!r}\n" for y in present for a in ages if (a, y) != (1, 2004))
    rows, _ = output(run(*options, stdin=long), ["year", "age", "observed", "graduated"],
                     ["years 2002-2003 have no rows: they enter with weight 0",
                      "1 other cell has no row: it enters with weight 0", zeros])
    assert [(int(r[0]), int(r[1])) for r in rows] == [(y, a) for y in years for a in ages]
    np.testing.assert_array_equal(column(rows, 2), np.where(weight.T.ravel() == 0, np.where(raw.T.ravel() == 0, 0, np.nan),
                                                            raw.T.ravel()))
    np.testing.assert_array_equal(column(rows, 3), grad.T.ravel())

    wide = "age," + ",".join(map(str, present)) + "\n" + "".join(
        f"{a}," + ",".join("NA" if (a, y) == (1, 2004) else repr(q[a, y]) for y in present) + "\n" for a in ages)
    rows, _ = output(run(*options, "--wide", stdin=wide), ["age", *map(str, years)],
                     ["years 2002-2003 are not in the matrix: they enter with weight 0", zeros])
    np.testing.assert_array_equal(np.array([[float(x) for x in r[1:]] for r in rows]), grad)


# why, options, data ages, output ages, plow, phigh, force, logit
FITS = [
    ("logit, extrapolated past the data", ["--out", "20-115", "--logit"], range(30, 91), range(20, 116), 0, 2,
     False, True),
    ("the force, a negative power", ["--force"], range(40, 81), range(40, 81), -1, 1, True, False),
]


@pytest.mark.parametrize("why,options,data,out,plow,phigh,force,logit", FITS, ids=[c[0] for c in FITS])
def test_fit_writes_what_the_library_computes(why, options, data, out, plow, phigh, force, logit):
    rows, stats = output(run("fit", "--sex", "male", "--year", "2000", "--ages", f"{data[0]}-{data[-1]}",
                             "--powers", f"{plow}-{phigh}", "--stats", *options, DATA),
                         ["age", "observed", "fitted"])
    raw, weight = observed(BUNDLED, "male", 2000, data)
    grad, stat = tavrel.fit_mortality(raw, weight, data[0], out[0], out[-1], plow, phigh, force, logit)
    assert [int(r[0]) for r in rows] == list(out)
    np.testing.assert_array_equal(column(rows, 1), observed(BUNDLED, "male", 2000, out)[0])  # empty past 109
    np.testing.assert_array_equal(column(rows, 2), grad)
    expected = {"deviation-transformed": stat[0], "deviation-rates": stat[1]}
    expected.update({f"age^{plow + k}": c for k, c in enumerate(stat[2:])})
    assert stats == expected


def test_solve_writes_what_the_library_computes():
    rng = np.random.default_rng(7)
    a, b = rng.normal(size=(6, 6)), rng.normal(size=6)
    # The right-hand side named by --rhs, between the unknowns.
    text = "u,v,w,rhs,x,y,z\n" + "".join(",".join(repr(float(c)) for c in [*r[:3], bi, *r[3:]]) + "\n"
                                          for r, bi in zip(a, b))
    rows, stats = output(run("solve", "--rhs", "rhs", "--stats", stdin=text), ["unknown", "value"])
    x, residual = tavrel.solve(a, b)
    assert [r[0] for r in rows] == ["u", "v", "w", "x", "y", "z"]
    np.testing.assert_array_equal(np.array([float(r[1]) for r in rows]), x)
    assert stats == {"residual": residual}


GOOD = ["--sex", "male", "--year", "2014", "--order", "3", "--h", "10"]
FIT = ["--sex", "male", "--year", "2014", "--ages", "30-90"]
GRID = ["--sex", "male", "--age-order", "3", "--age-h", "0.1", "--year-order", "2", "--year-h", "100"]
HEADER = "sex,year,age,q\n"
ONE = ["--order", "1", "--h", "1"]
GRID1 = ["--age-order", "1", "--age-h", "1", "--year-order", "1", "--year-h", "1"]
WIDE = ["graduate-grid", *GRID1, "--wide"]
# why, arguments, standard input, exit status, part of the message on standard error
FAILURES = [
    ("no command", [], None, 2, "Usage: tavrel [OPTIONS] SUBCOMMAND"),
    ("an unknown command", ["smooth"], None, 2, "unknown command 'smooth'"),
    ("an unknown option", ["graduate", *GOOD, "--bogus", "1", DATA], None, 2, "--bogus"),
    ("a missing value", ["graduate", *GOOD, "--r"], None, 2, "--r"),
    ("a required option left out", ["fit", *FIT[:4], "--powers", "0-2", DATA], None, 2, "--ages is required"),
    ("an option twice", ["graduate", *GOOD, "--h", "5", DATA], None, 2, "--h"),
    ("a number that does not parse", ["graduate", *GOOD, "--r", "0.1x", DATA], None, 2, "0.1x"),
    ("a number that is not finite", ["graduate", *GOOD, "--r", "nan", DATA], None, 2, "'nan' is not a finite number"),
    ("an order that is not an integer", ["graduate", *GOOD[:4], "--order", "3.5", "--h", "1", DATA], None, 2,
     "--order"),
    ("unknown weights", ["graduate", *GOOD, "--weights", "square", DATA], None, 2, "square"),
    ("--weight and --weights", ["graduate", *GOOD, "--weight", "q", "--weights", "unit", DATA], None, 2, "excludes"),
    ("a table without its factor", ["graduate", *GOOD, "--table", "q", DATA], None, 2, "--factor"),
    ("a factor without a table", ["graduate", *GOOD, "--factor", "0.5", DATA], None, 2,
     "--factor needs --table or --table-year"),
    ("a table year not in the input", ["graduate", *GOOD, "--table-year", "1900", "--factor", "0.5", DATA], None, 2,
     "no row of " + DATA + " has year 1900"),
    ("a backward range", ["graduate", *GOOD, "--ages", "90-30", DATA], None, 2, "90-30 runs backwards"),
    ("a range that does not parse", ["fit", *FIT, "--powers", "0..2", DATA], None, 2, "'0..2' is not a range"),
    ("two input files", ["graduate", *GOOD, DATA, DATA], None, 2, DATA),
    ("a file that is not there", ["graduate", *GOOD, "/nonexistent/rates.csv"], None, 2,
     "cannot open /nonexistent/rates.csv"),
    ("a year not in the input", ["graduate", *GOOD[:2], "--year", "1900", *GOOD[4:], DATA], None, 2,
     "no row of " + DATA + " has year 1900 (it has 1940, 1941,"),
    ("a sex not in the input", ["graduate", "--sex", "both", *GOOD[2:], DATA], None, 2,
     "no row of " + DATA + " has sex both (it has female, male)"),
    ("no year chosen", ["graduate", "--sex", "male", *GOOD[4:], DATA], None, 2,
     DATA + ":112: a second row for age 0 (the first is line 2); choose the rows with --sex, --year or --where"),
    ("a missing column", ["graduate", *GOOD, "--value", "rate", DATA], None, 2,
     DATA + ": no column 'rate' (--value); its columns are sex, year, age, q"),
    ("ages wholly outside the input", ["graduate", *GOOD, "--ages", "110-120", DATA], None, 2,
     "--ages 110-120 holds none of the ages of the input, 0-109"),
    ("years wholly outside the input", ["graduate-grid", *GRID, "--years", "1920-1939", DATA], None, 2,
     "--years 1920-1939 holds none of the years of the input, 1940-2014"),
    ("an empty input", ["graduate", *GOOD], "", 2, "standard input is empty"),
    ("a line of three fields", ["graduate", *GOOD], HEADER + "male,2014,0,0.006\nmale,2014,1\n", 2,
     "standard input:3: 3 fields where the header has 4"),
    ("a rate that does not parse", ["graduate", *GOOD], HEADER + "male,2014,0,0.006\nmale,2014,1,0.006x\n", 2,
     "standard input:3:13: q '0.006x' is not a finite number"),
    ("a rate that is not finite", ["graduate", *GOOD], HEADER + "male,2014,0,inf\n", 2,
     "standard input:2:13: q 'inf' is not a finite number"),
    ("an age that does not parse", ["graduate", *GOOD], HEADER + "male,2014,one,0.006\n", 2,
     "standard input:2:11: age 'one' is not an integer"),
    ("a quote left open", ["graduate", *GOOD], HEADER + "\"male,2014,1,0.006\n", 2,
     "standard input:2:1: a quote is not closed"),
    ("a rate of 0 with inverse weights", ["graduate", *GOOD],
     HEADER + "".join(f"male,2014,{a},{0 if a == 4 else 0.01}\n" for a in range(20)), 2,
     "inverse weights (1/value) need values above 0, and 1 is not:\n  standard input:6:13: q is 0 (age 4)\n"
     "Give the zeros weight 0 with --zeros missing, or choose the weights with --weight COLUMN or --weights unit.\n"
     "With the deaths and exposures behind the rates, graduate those with --deaths COLUMN --exposure COLUMN (the "
     "counts model), where no death is ordinary data.\n"),
    ("a wide matrix whose years go back", ["graduate-grid", *GRID[2:], "--wide"], "age,2001,2000\n0,1,1\n", 2,
     "standard input:1: the years must increase from left to right, and column 3 holds 2000 after 2001"),
    ("solve: too few equations", ["solve"], "x,y,b\n1,2,3\n", 2, "standard input: 1 equations for 2 unknowns"),
    ("solve: a bad coefficient", ["solve"], "x,y,b\n1,2,3\n4,,6\n", 2, "standard input:3:3: y '' is not a finite"),
    ("order 5: the library's code", ["graduate", *GOOD[:4], "--order", "5", "--h", "10", DATA], None, 1,
     "tavrel graduate: rc=12.  Order must be 1, 2, 3, or 4.\n"),
    ("h = 0, which the fit library would take for h to choose", ["graduate", *GOOD[:6], "--h", "0", DATA], None, 2,
     "tavrel graduate: --h: '0' is not above 0 (leave the option out to choose the smoothing)\n"),
    ("a negative weight: the library's code", ["graduate", *GOOD[4:], "--weight", "w"], "age,q,w\n" + "".join(
        f"{a},0.01,{-1 if a == 3 else 1}\n" for a in range(9)), 1, "rc=13.  One or more of the weights is negative.\n"),
    ("a grid of too few years", ["graduate-grid", *GRID, "--years", "2011-2014", DATA], None, 1,
     "tavrel graduate-grid: rc=11.  Order must be less than number of elements.\n"),
    ("a negative output age: MortFn's code", ["fit", *FIT, "--powers", "0-2", "--out", "-5-10", DATA], None, 1,
     "tavrel fit: MortFn returned 4: ofirst < 0\n"),
    ("a zero row: SolvEq's code", ["solve"], "x,y,b\n1,2,3\n0,0,1\n", 1,
     "tavrel solve: SolvEq returned -1: a row of a has no non-zero element\n"),

    # The command line
    ("an unknown option before the command", ["--bogus"], None, 2, "tavrel: unknown option '--bogus'"),
    ("an unknown option, a required one absent", ["graduate", "--bogus", DATA], None, 2,
     "tavrel graduate: unknown option '--bogus'"),
    ("a delimiter of two characters", ["graduate", *GOOD, "--delimiter", "ab", DATA], None, 2,
     "'ab' is not a delimiter"),
    ("a decimal mark that is the delimiter", ["graduate", *GOOD, "--decimal", ",", DATA], None, 2,
     "the delimiter and the decimal mark are both ','"),
    ("a file of semicolons read as commas", ["graduate", *ONE], "age;q\n0;0.01\n", 2,
     "no column 'age' (--age-column); its columns are age;q; is it separated by another delimiter (--delimiter)?"),
    ("a file of semicolons and decimal commas", ["graduate", *ONE], "age;q\n0;0,01\n", 2,
     "standard input:2: 2 fields where the header has 1; is it separated by another delimiter (--delimiter)?"),
    ("a decimal comma read as a point", ["graduate", *ONE, "--delimiter", ";"], "age;q\n0;0,01\n", 2,
     "standard input:2:3: q '0,01' is not a finite number (a decimal comma? try --decimal ,)"),

    # Sizes: counted in 64 bits and refused before any storage is obtained
    ("a grid of 2^64 cells", ["graduate-grid", *GRID1],
     "age,year,q\n-2147483648,-2147483648,0.01\n2147483647,2147483647,0.02\n", 2,
     "ages -2147483648-2147483647 x years -2147483648-2147483647: 4294967296 x 4294967296 = about 1.8e+19 cells, "
     "more than the 2147483647 that one graduation takes"),
    ("a grid whose band passes 2^32 elements", ["graduate-grid", *GRID1], "age,year,q\n0,0,0.01\n999999,999,0.02\n",
     2, "ages 0-999999 x years 0-999: 1000000 x 1000 = 1000000000 cells: their band has 1001000000000 elements "
        "(1001 a cell), more than the 4294967295 that the library can address"),
    ("a wide matrix whose years wrap", WIDE, "age,2147483647,-2147483648\n0,0.01,0.02\n", 2,
     "the years must increase from left to right, and column 3 holds -2147483648 after 2147483647"),
    ("a wide matrix of 2^32 years", WIDE, "age,-2147483648,2147483647\n0,0.01,0.02\n", 2,
     "age 0 x years -2147483648-2147483647: 1 x 4294967296 = 4294967296 cells, more than the 2147483647"),
    ("a sequence of 2^32 ages", ["graduate", *ONE], "age,q\n-2147483648,0.01\n2147483647,0.02\n", 2,
     "ages -2147483648-2147483647: 4294967296 ages, more than the 2147483647 that one graduation takes"),
    ("a sequence whose band passes 2^32 elements", ["graduate", "--order", "2", "--h", "1"],
     "age,q\n0,0.01\n2000000000,0.02\n", 2,
     "ages 0-2000000000: 2000000001 ages, whose band of order 2 has 6000000003 elements, more than the 4294967295"),
    ("more than 121 data ages", ["fit", "--ages", "0-20000000", "--powers", "0-1"],
     "age,q\n0,0.01\n1,0.02\n20000000,0.03\n", 2,
     "--ages 0-20000000 holds 20000001 data ages, more than the 121 that MortFn takes"),
    ("11 powers", ["fit", *FIT, "--powers", "0-10", DATA], None, 2,
     "--powers 0-10 gives 11 coefficients, more than the 10 that MortFn takes"),
    ("too many unknowns", ["solve"], ",".join(f"x{k}" for k in range(23172)) + "\n", 2,
     "standard input: 23171 unknowns, more than the 23170 that SolvEq takes"),

    # Fields: the whole field is the number
    ("a zero byte in a rate", ["graduate", *ONE], "age,q\n0,0.01\n1,0.02\0junk\n2,0.03\n", 2,
     "standard input:3:3: q '0.02\\x00junk' is not a finite number"),
    ("a zero byte in an age", ["graduate", *ONE], "age,q\n0,0.01\n1\x009,0.02\n2,0.03\n", 2,
     "standard input:3:1: age '1\\x009' is not an integer"),
    ("a zero byte in a year of a wide matrix", WIDE, "age,2000,2001\0x\n0,0.01,0.02\n", 2,
     "standard input:1: the heading of column 3 is not a year"),

    # Weights: every value that inverse weights cannot take, and too few weights for the order
    ("every value missing", ["graduate", *ONE], "age,q\n0,NA\n1,\n2,NA\n", 2,
     "none of the 3 ages has a positive weight (every value is missing): there is nothing to graduate"),
    ("fewer positive weights than the order", ["graduate", "--order", "2", "--h", "1"],
     "age,q\n0,0.01\n1,NA\n2,NA\n3,NA\n4,NA\n", 2,
     "only 1 of the 5 ages has a positive weight, and order 2 needs at least 2"),
    ("a grid with every value missing", WIDE, "age,2000,2001,2002\n0,NA,NA,NA\n1,NA,NA,NA\n2,NA,NA,NA\n", 2,
     "none of the 9 cells has a positive weight"),
    ("a fit with fewer positive weights than coefficients", ["fit", "--ages", "0-2", "--powers", "0-1"],
     "age,q\n0,0.01\n1,NA\n2,NA\n", 2,
     "only 1 of the 3 data ages has a positive weight, and 2 coefficients need at least 2"),
    ("values that inverse weights cannot take, all of them", ["graduate", *ONE],
     "age,q\n0,0.01\n1,0\n2,-0.03\n3,4e-320\n4,0\n5,0.01\n", 2,
     "need values above 0, and 4 are not:\n  standard input:3:3: q is 0 (age 1)\n"
     "  standard input:4:3: q is -0.03 (age 2)\n"
     "  standard input:5:3: q is 4e-320 (age 3), too small: 1/value is infinite\n"
     "  standard input:6:3: q is 0 (age 4)\nGive the zeros weight 0 with --zeros missing"),
    ("a negative value under --zeros missing", ["graduate", *ONE, "--zeros", "missing"],
     "age,q\n0,0.01\n1,0\n2,-0.03\n3,0.02\n", 2,
     "and 1 is not:\n  standard input:4:3: q is -0.03 (age 2)\nChoose the weights with --weight COLUMN"),
    ("a zero of a wide matrix, by its value and column", WIDE, "age,2010,2011,2012\n0,0.1,0,0.1\n1,0.1,0.1,0.1\n", 2,
     "standard input:2:7: the value 0 in column 3 (age 0, year 2011)\nGive the zeros weight 0 with --zeros missing, "
     "or choose the weights with --weight-file FILE or --weights unit."),

    # The fit library: the smoothing chosen, standard errors, counts. Its refusals of the input
    # exit 2, the fits it cannot finish 1, each with its message.
    ("--criterion with --h given", ["graduate", *GOOD, "--criterion", "gcv", DATA], None, 2,
     "--criterion chooses H, and --h gives it: leave one of them out"),
    ("an unknown criterion", ["graduate", *GOOD[:6], "--criterion", "ml", DATA], None, 2,
     "--criterion: ml not in {reml,gcv,aic,bic}"),
    ("--criterion with both smoothings of a grid given", ["graduate-grid", *GRID, "--criterion", "aic", DATA], None,
     2, "--criterion chooses --age-h or --year-h, and both are given: leave one of them out"),
    ("order 5, h chosen", ["graduate", *GOOD[:4], "--order", "5", DATA], None, 2,
     "tavrel graduate: --order is 5: the orders of the differences are 1 to 4"),
    ("too few years, a smoothing chosen", ["graduate-grid", *GRID[:6], "--year-order", "2", "--years", "2011-2014",
                                            DATA], None, 2,
     "tavrel graduate-grid: years 2011-2014: 4 years, and --year-order 2 needs at least 5\n"),
    ("a negative weight, h chosen: the fit library's refusal", ["graduate", "--order", "2", "--weight", "w"],
     "age,q,w\n" + "".join(f"{a},0.01,{-1 if a == 3 else 1}\n" for a in range(9)), 2,
     "tavrel graduate: TavrelFit1 rc=7: weight[3] is -1; it must be finite and not negative\n"),
    ("a smoothing past the conditioning limit", ["graduate", "--weights", "unit", "--order", "4", "--h", "1e12", "--se"],
     "age,q\n" + "".join(f"{a},{0.1 + a / 100}\n" for a in range(30)), 1,
     "tavrel graduate: TavrelFit1 rc=-5: at h = 1e+12 the condition estimate of the system is 2.56e+14, past the limit "
     "1e+08 of sound results: the smoothing is too large for the weights, whose mean is 1"),
    ("observations whose squares overflow, h chosen", ["graduate", "--weights", "unit", "--order", "2"],
     "age,q\n" + "".join(f"{a},{(-1) ** a * 1e308}\n" for a in range(7)), 1,
     "tavrel graduate: TavrelFit1 rc=-6: dev overflows at every smoothing searched, from h = 1e-06: the squared "
     "residuals of observations as large as 1e+308 pass the largest double"),
    ("deaths at the first age alone: no finite fit", ["graduate", "--deaths", "d", "--exposure", "e", "--order", "2"],
     "age,d,e\n" + "".join(f"{a},{5 if a == 0 else 0},100\n" for a in range(7)), 2,
     "tavrel graduate: TavrelFitCounts1 rc=20: no finite fit: a polynomial of degree below 2, unseen by the penalty, "
     "can be 0 at the deaths (element 0) and below 0 at the 6 other exposed elements"),
    ("a system the fit library cannot factor", ["graduate", "--weights", "unit", "--order", "2", "--h", "1e300",
                                                 "--se"], "age,q\n" + "".join(f"{a},{a % 3}\n" for a in range(9)), 1,
     "tavrel graduate: TavrelFit1 rc=-2: the system is not positive definite"),
    ("counts beyond the arithmetic", ["graduate", "--deaths", "d", "--exposure", "e", "--order", "1"],
     "age,d,e\n0,1e300,1\n1,0,1e-300\n2,5,1\n3,0,1e300\n4,1e200,1e-200\n5,3,4\n", 1,
     "tavrel graduate: TavrelFitCounts1 rc=-2: the system is not positive definite at the smoothing"),
    ("--deaths without --exposure", ["graduate", "--deaths", "d", "--order", "2", DATA], None, 2,
     "--deaths requires --exposure"),
    ("deaths and exposures from one column", ["graduate", "--deaths", "d", "--exposure", "d"], "age,d\n0,1\n", 2,
     "--deaths and --exposure both name the column d: each column has one role"),
    ("the ages of a grid as its deaths", ["graduate-grid", "--deaths", "age", "--exposure", "e"], "age,year,e\n", 2,
     "--deaths and --age-column both name the column age: each column has one role"),
    ("counts with a value column", ["graduate", "--deaths", "d", "--exposure", "e", "--value", "y", "--order", "2",
                                    DATA], None, 2, "--deaths and --exposure graduate counts, which take no --value"),
    ("counts with a table", ["graduate", "--deaths", "d", "--exposure", "e", "--table-year", "2004", "--factor", "0.3",
                             "--order", "2", DATA], None, 2, "graduate counts, which take no --factor"),
    ("counts in a wide matrix", [*WIDE, "--deaths", "d", "--exposure", "e"], "age,2000\n0,1\n", 2,
     "--wide reads a matrix of values, which holds no deaths and exposures"),
    ("--se-file without --wide", ["graduate-grid", *GRID, "--se-file", "se.csv", DATA], None, 2,
     "--se-file writes a matrix for --wide; the long output has the columns se and edf (--se)"),
    ("deaths and exposures the model cannot take, all of them",
     ["graduate", "--deaths", "d", "--exposure", "e", "--order", "1"],
     "age,d,e\n0,1,100\n1,-2,100\n2,3,0\n3,1,-5\n4,0,0\n5,2,100\n", 2,
     "tavrel graduate: the counts model needs deaths and exposures of 0 or more, and deaths only where there is "
     "exposure; 3 cells are not so:\n  standard input:3:3: age 1: -2 deaths over exposure 100\n"
     "  standard input:4:5: age 2: 3 deaths over exposure 0\n  standard input:5:5: age 3: 1 death over exposure -5\n"),
    ("a blank exposure beside deaths", ["graduate-grid", *GRID1, "--deaths", "d", "--exposure", "e"],
     "age,year,d,e\n0,2000,1,100\n0,2001,2,\n", 2, "standard input:3:10: the exposure of deaths is missing"),
    ("no age with exposure", ["graduate", "--deaths", "d", "--exposure", "e", "--order", "1"],
     "age,d,e\n0,0,0\n1,,5\n2,0,0\n", 2,
     "none of the 3 ages has exposure above 0 (every value is missing): there is nothing to graduate"),

    # Results that are not finite: exit 1 with the reason and the ages
    ("ln 0 in a fit", ["fit", "--ages", "0-3", "--powers", "0-1"], "age,q\n0,0.01\n1,0\n2,0.03\n3,0.04\n", 1,
     "tavrel fit: the fit is not finite at ages 0-3: ln 0 is -infinity, and the rate is 0 at age 1 "
     "(give such rates weight 0 with --zeros missing"),
    ("the logit of 1 in a fit", ["fit", "--ages", "0-3", "--powers", "0-1", "--logit"],
     "age,q\n0,0.5\n1,1\n2,0.7\n3,0.8\n", 1, "logit q is not finite for a rate of 1 or more, at age 1"),
]


@pytest.mark.parametrize("why,args,stdin,status,text", FAILURES, ids=[c[0] for c in FAILURES])
def test_failures_exit_with_a_message_and_write_nothing(why, args, stdin, status, text, tmp_path):
    out, plot = tmp_path / "out.csv", tmp_path / "out.svg"
    out.write_text("kept\n")
    extra = ["-o", out] if args and args[0] in ("graduate", "graduate-grid", "fit", "solve") else []
    if args and args[0] != "solve" and extra:
        extra += ["--plot", plot]
    result = run(*args[:1], *extra, *args[1:], stdin=stdin or "")
    assert result.returncode == status
    assert text in result.stderr
    assert "C Declare" not in result.stderr
    assert result.stdout == ""
    # The file of -o is left as it was, and nothing else appears beside it.
    assert out.read_text() == "kept\n" and sorted(p.name for p in tmp_path.iterdir()) == ["out.csv"]


MEMORY = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES")


@pytest.mark.skipif(MEMORY > 200e9, reason="the machine could hold the graduation")
def test_a_span_the_machine_cannot_hold_says_how_much_it_needs():
    # Two rows 2e9 ages apart: within the library's limits for order 1, some 250 GB in all.
    result = run("graduate", *ONE, stdin="age,q\n0,0.01\n2000000000,0.02\n")
    assert result.returncode == 1 and result.stdout == ""
    assert result.stderr.startswith("tavrel graduate: out of memory: graduating 2000000001 ages needs about 2")
    assert " GB, and this process may have " in result.stderr


def test_output_file_replaces_the_old_one_whole(tmp_path):
    out = tmp_path / "graduated.csv"
    out.write_text("old\n")
    result = run("graduate", *GOOD, "-o", out, "--plot", tmp_path / "graduated.svg", DATA)
    assert result.returncode == 0 and result.stdout == "" and result.stderr == ""
    assert out.read_text() == run("graduate", *GOOD, DATA).stdout
    assert sorted(p.name for p in tmp_path.iterdir()) == ["graduated.csv", "graduated.svg"]
    # A folder that is not there: the run fails with the reason, exit status 1.
    result = run("graduate", *GOOD, "-o", tmp_path / "none" / "g.csv", DATA)
    assert result.returncode == 1 and f"cannot write {tmp_path}/none/g.csv" in result.stderr


@pytest.mark.parametrize("args,first,example", [
    (["help"], "Graduation of mortality rates", "tavrel COMMAND --help"),
    (["-h"], "Graduation of mortality rates", "--version"),
    (["--version"], "tavrel 1.", ""),
    (["graduate", "--h", "10", "-h"], "Whittaker-Henderson graduation of a sequence", "--zeros RULE"),
    (["graduate-grid", "-h"], "Whittaker-Henderson graduation of a grid",
     "smoothness factor across the years, above 0 (h; absent: chosen)"),
    (["solve", "-h"], "A dense linear system", "--delimiter CHAR"),
    (["--help"], "Graduation of mortality rates", "graduate-grid               Whittaker-Henderson graduation of a grid"),
    (["graduate", "--help"], "Whittaker-Henderson graduation of a sequence", "tavrel graduate --sex male"),
    (["graduate", "--help"], "Whittaker-Henderson graduation of a sequence", "--criterion NAME"),
    (["graduate", "--help"], "Whittaker-Henderson graduation of a sequence", "1 to 4 (default 2)"),
    (["graduate-grid", "--help"], "Whittaker-Henderson graduation of a grid", "--deaths COLUMN"),
    (["graduate-grid", "--bogus", "--help"], "Whittaker-Henderson graduation of a grid", "tavrel graduate-grid --sex"),
    (["fit", "--help"], "A polynomial in age", "tavrel fit --sex male --year 2014"),
    (["solve", "--help"], "A dense linear system", "tavrel solve --stats"),
])
def test_help(args, first, example):
    result = run(*args)
    assert result.returncode == 0 and result.stdout.startswith(first) and result.stderr == ""
    assert example in result.stdout


ABRIDGED = [0, 1] + list(range(5, 86, 5))
GROUP_LABELS = ["0", "1-4"] + [f"{a}-{a + 4}" for a in range(5, 85, 5)] + ["85+"]
FIT_LIBRARY.TavrelFitGrouped1.argtypes = [_I] * 3 + [_D] * 3 + [_I] * 3 + [ctypes.POINTER(_I)] + [_P] * 6 + [_S]


def test_graduate_age_groups_into_single_ages():
    """Deaths and exposures of the abridged groups (85+ to --open-to 100): the rows by single age
    are TavrelFitGrouped1's with each group's exposure spread evenly over its ages."""
    d = np.array([round(pseudo(2014, a)[1] * BUNDLED["male", 2014, a]) for a in range(101)], dtype=float)
    e = np.array([pseudo(2014, a)[1] for a in range(101)], dtype=float)
    deaths, exposure = np.add.reduceat(d, ABRIDGED), np.add.reduceat(e, ABRIDGED)
    rows = [f"{label},{x:g},{y:g}" for label, x, y in zip(GROUP_LABELS, deaths, exposure)]
    text = "age,d,e\n" + "\n".join(reversed(rows)) + "\n"  # in any order
    sizes = np.diff(ABRIDGED + [101])
    spread = np.repeat(exposure / sizes, sizes)
    first = np.array(ABRIDGED, dtype=np.int32)
    out = [np.zeros(101), np.zeros(101), np.zeros(101), np.zeros(24)]
    msg = ctypes.create_string_buffer(256)
    assert FIT_LIBRARY.TavrelFitGrouped1(101, 2, 1, 0.0, 0.0, 0.0, 0, 0, 19, first.ctypes.data_as(ctypes.POINTER(_I)),
                                         *(a.ctypes.data_as(_P) for a in [deaths, spread] + out), msg) == 0
    theta, se, edf, diag = out
    result = run("graduate", "--deaths", "d", "--exposure", "e", "--open-to", "100", "--stats", stdin=text)
    rows, stats = output(result, ["age", "group", "group_deaths", "group_exposure", "observed", "rate", "q",
                                  "se_ln_rate", "lower_95", "upper_95", "edf"],
                         ["19 age groups graduated into the single ages 0-100 (the open group 85+ to --open-to 100); "
                          "each group's exposure is spread evenly over its ages, an approximation that is biased "
                          "where the population is not even over them (as over an open group): give them by single age "
                          "with --exposures FILE where they are known"],
                         [chose([("h", H)], diag, "reml")])
    assert [int(r[0]) for r in rows] == list(range(101)) and rows[3][1] == "1-4" and rows[100][1] == "85+"
    np.testing.assert_array_equal(column(rows, 5), np.exp(theta))
    np.testing.assert_array_equal(column(rows, 7), se)
    np.testing.assert_array_equal(column(rows, 10), edf)
    assert stats["h"] == diag[H] and stats["n-pos"] == 19


@pytest.mark.parametrize("why,text,says", [
    ("a gap", "age,d,e\n0,5,100\n5-9,3,400\n10+,9,300\n", "ages 1-4 lie between the groups 0 and 5-9, in neither"),
    ("an overlap", "age,d,e\n0-4,5,100\n3-9,3,400\n10+,9,300\n", "the groups 0-4 and 3-9 share ages 3-4"),
    ("an open group not last", "age,d,e\n0-4,5,100\n5+,3,400\n5-9,9,300\n",
     "the open group 5+ comes before 5-9: only the last group may be open"),
    ("an empty group", "age,d,e\n0-4,5,100\n9-5,3,400\n10+,9,300\n", "the group 9-5 ends before it starts"),
    ("not a group", "age,d,e\n0-4,5,100\n5-x,3,400\n", "the age group '5-x' is not of the forms 0, 1-4 or 85+"),
], ids=lambda x: x if isinstance(x, str) and len(x) < 30 else "")
def test_bad_age_groups(why, text, says):
    result = run("graduate", "--deaths", "d", "--exposure", "e", stdin=text)
    assert result.returncode != 0 and says in result.stderr, (why, result.stderr)


def test_overdispersion_is_estimated_and_reported():
    text = counts_text(2014, range(101))
    deaths = np.array([round(pseudo(2014, a)[1] * BUNDLED["male", 2014, a]) for a in range(101)], dtype=float)
    exposure = np.array([pseudo(2014, a)[1] for a in range(101)], dtype=float)
    FIT_LIBRARY.TavrelFitCounts1.argtypes = [_I, _I, _I, _D, _D, _D, _I, _I, *[_P] * 6, _S]
    out = [np.zeros(101), np.zeros(101), np.zeros(101), np.zeros(24)]
    assert FIT_LIBRARY.TavrelFitCounts1(101, 2, 1, 0.0, 0.0, 0.0, 0, 1, *(a.ctypes.data_as(_P) for a in
                                                                        [deaths, exposure] + out), None) == 0
    result = run("graduate", "--deaths", "d", "--exposure", "e", "--overdispersion", "--stats", stdin=text)
    rows, stats = output(result, ["age", *COUNTS_HEADER], [], [chose([("h", H)], out[3], "reml")])
    assert stats["dispersion"] == out[3][19] and stats["h"] == out[3][H]
    np.testing.assert_array_equal(column(rows, 6), out[1])


def test_graduate_age_groups_with_exposures_by_single_age(tmp_path):
    """--exposures FILE: the deaths by group, the exposures by single age (the common case); the
    rows are TavrelFitGrouped1's on those exposures, and a file short of an age is refused."""
    d = np.array([round(pseudo(2014, a)[1] * BUNDLED["male", 2014, a]) for a in range(101)], dtype=float)
    e = np.array([pseudo(2014, a)[1] for a in range(101)], dtype=float)
    deaths = np.add.reduceat(d, ABRIDGED)
    text = "age,d\n" + "".join(f"{label},{x:g}\n" for label, x in zip(GROUP_LABELS, deaths))
    single = tmp_path / "exposures.csv"
    single.write_text("age,e\n" + "".join(f"{a},{x:g}\n" for a, x in enumerate(e)))
    first = np.array(ABRIDGED, dtype=np.int32)
    out = [np.zeros(101), np.zeros(101), np.zeros(101), np.zeros(24)]
    assert FIT_LIBRARY.TavrelFitGrouped1(101, 2, 1, 0.0, 0.0, 0.0, 0, 0, 19, first.ctypes.data_as(ctypes.POINTER(_I)),
                                         *(a.ctypes.data_as(_P) for a in [deaths, e] + out), None) == 0
    result = run("graduate", "--deaths", "d", "--exposure", "e", "--exposures", single, "--open-to", "100", stdin=text)
    assert result.returncode == 0, result.stderr
    rows = list(csv.reader(io.StringIO(result.stdout)))[1:]
    np.testing.assert_array_equal(column(rows, 5), np.exp(out[0]))
    np.testing.assert_array_equal(column(rows, 3)[ABRIDGED], np.add.reduceat(e, ABRIDGED))
    short = run("graduate", "--deaths", "d", "--exposure", "e", "--exposures", single, stdin=text)
    assert short.returncode != 0 and "no row for age 101, which the group of it needs" in short.stderr


FIT_LIBRARY.TavrelFitGrouped2.argtypes = [_I] * 5 + [_D] * 5 + [_I] * 4 + [ctypes.POINTER(_I)] + [_P] * 6 + [_S]


def test_graduate_grid_age_groups_into_single_ages(tmp_path):
    """graduate-grid on deaths by group and year, the exposures by single age and year from
    --exposures FILE: the rows, year by year, are TavrelFitGrouped2's; the life table is by single
    age; years whose groups differ, and ages between groups, are refused."""
    years, n = range(2010, 2015), 86
    d = np.array([[round(pseudo(y, a)[1] * BUNDLED["male", y, a]) for y in years] for a in range(n)], dtype=float)
    e = np.array([[pseudo(y, a)[1] for y in years] for a in range(n)], dtype=float)
    deaths = np.add.reduceat(d, ABRIDGED, axis=0)
    text = "year,age,d\n" + "".join(f"{y},{label},{deaths[g, j]:g}\n" for j, y in enumerate(years)
                                    for g, label in enumerate(GROUP_LABELS))
    single = tmp_path / "exposures.csv"
    single.write_text("year,age,e\n" + "".join(f"{y},{a},{e[a, j]:g}\n" for j, y in enumerate(years) for a in range(n)))
    first = np.array(ABRIDGED, dtype=np.int32)
    out = [np.zeros((n, 5)), np.zeros((n, 5)), np.zeros((n, 5)), np.zeros(24)]
    assert FIT_LIBRARY.TavrelFitGrouped2(n, 5, 2, 2, 1, 1000.0, 30.0, 0.0, 0.0, 0.0, 0, 0, 1, 19,
                                         first.ctypes.data_as(ctypes.POINTER(_I)),
                                         *(a.ctypes.data_as(_P) for a in [deaths, e] + out), None) == 0
    table = tmp_path / "life.csv"
    result = run("graduate-grid", "--deaths", "d", "--exposure", "e", "--exposures", single, "--open-to", "85",
                 "--year-h", "1000", "--age-h", "30", "--life-table", table, stdin=text)
    assert result.returncode == 0, result.stderr
    rows = list(csv.reader(io.StringIO(result.stdout)))
    assert rows[0] == ["year", "age", "group", "group_deaths", "group_exposure", "observed", "rate", "q", "se_ln_rate",
                       "lower_95", "upper_95", "edf"]
    rows = rows[1:]
    assert len(rows) == n * 5 and rows[n][:3] == ["2011", "0", "0"] and rows[3][2] == "1-4"
    np.testing.assert_array_equal(column(rows, 6), np.exp(out[0]).T.ravel())
    np.testing.assert_array_equal(column(rows, 8), out[1].T.ravel())
    life = list(csv.reader(io.StringIO(table.read_text())))
    assert len(life) == n * 5 + 1 and life[1][:2] == ["2010", "0"]
    changed = text.replace("2012,80-84", "2012,80-83").replace("2012,85+", "2012,84+")
    bad = run("graduate-grid", "--deaths", "d", "--exposure", "e", "--exposures", single, "--open-to", "85",
              stdin=changed)
    assert bad.returncode != 0 and "the age groups of year 2012 are not those of 2010" in bad.stderr
    gap = run("graduate-grid", "--deaths", "d", "--exposure", "e", "--exposures", single, "--open-to", "85",
              stdin=text.replace("2013,1-4", "2013,2-4"))
    assert gap.returncode != 0 and "ages 1-1 lie between the groups 0 and 2-4, in neither" in gap.stderr
