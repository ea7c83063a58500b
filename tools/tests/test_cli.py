"""End-to-end runs of the tavrel tool: its CSV reads back to the very doubles that the Python
module computes from the same rates, and every bad command line or input ends in a message and
the right exit status, with nothing on standard output.

ctest sets TAVREL_CLI (the program), TAVREL_DATA (the bundled rates) and TAVREL_LIBRARY."""
import csv
import io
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
    return subprocess.run([CLI, *args], input=stdin, capture_output=True, text=True, timeout=120)


def rates(text):
    """(sex, year, age) -> q from "sex,year,age,q" text."""
    rows = csv.reader(io.StringIO(text))
    assert next(rows) == ["sex", "year", "age", "q"]
    return {(s, int(y), int(a)): float(q) for s, y, a, q in rows}


with open(DATA) as f:
    BUNDLED_TEXT = f.read()
BUNDLED = rates(BUNDLED_TEXT)


def output(result, header):
    """The rows of a successful run's CSV, and its statistics by name."""
    assert result.returncode == 0, result.stderr
    rows = list(csv.reader(io.StringIO(result.stdout)))
    assert rows[0] == header
    stats = {}
    for line in result.stderr.splitlines():
        assert line.startswith("# "), line
        name, value = line[2:].split(" ")
        stats[name] = float(value)
    return rows[1:], stats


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
    rows, stats = output(run("graduate", "--sex", "female", "--year", "1980", *options, DATA),
                         ["age", "observed", "graduated"])
    raw, unit = observed(BUNDLED, "female", 1980, ages)
    grad, stat = tavrel.graduate(raw, 1 / raw if inverse else unit, order, h, r)
    assert [int(row[0]) for row in rows] == list(ages)
    np.testing.assert_array_equal(column(rows, 1), raw)
    np.testing.assert_array_equal(column(rows, 2), grad)
    assert stats == {"objective": stat[0], "fit": stat[1], "smoothness": stat[2]}


def test_graduate_reads_standard_input_and_leaves_missing_ages_out(tmp_path):
    text = "".join(line + "\n" for line in BUNDLED_TEXT.splitlines() if not line.startswith("male,2014,5"))
    rows, _ = output(run("graduate", "--sex", "male", "--year", "2014", "--order", "2", "--h", "50",
                         "--weights", "unit", stdin=text), ["age", "observed", "graduated"])
    raw, weight = observed(rates(text), "male", 2014, range(0, 110))
    assert np.count_nonzero(weight == 0) == 11 and [row[1] for row in rows[50:60]] == [""] * 10
    np.testing.assert_array_equal(column(rows, 2), tavrel.graduate(raw, weight, 2, 50.0).grad)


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
    rows, stats = output(run("graduate-grid", "--sex", "male", "--age-order", str(vorder), "--age-h", str(v),
                             "--year-order", str(horder), "--year-h", str(h), *options, DATA),
                         ["sex", "year", "age", "observed", "graduated"])
    raw = np.array([[BUNDLED["male", y, a] for y in years] for a in ages])  # one grid row per age
    weight = 1 / raw if inverse else np.ones_like(raw)
    grad, stat = tavrel.graduate_grid(raw, weight, horder, vorder, h, v, hr, vr)
    assert [(r[0], int(r[1]), int(r[2])) for r in rows] == [("male", y, a) for y in years for a in ages]
    np.testing.assert_array_equal(column(rows, 3), raw.T.ravel())  # year by year
    np.testing.assert_array_equal(column(rows, 4), grad.T.ravel())
    assert stats == {"objective": stat[0], "fit": stat[1], "smoothness-years": stat[2], "smoothness-ages": stat[3]}


# why, options, data ages, output ages, plow, phigh, force, logit
FITS = [
    ("logit, extrapolated past the data", ["--out", "20-115", "--logit"], range(30, 91), range(20, 116), 0, 2,
     False, True),
    ("the force, a negative power", ["--force"], range(40, 81), range(40, 81), -1, 1, True, False),
]


@pytest.mark.parametrize("why,options,data,out,plow,phigh,force,logit", FITS, ids=[c[0] for c in FITS])
def test_fit_writes_what_the_library_computes(why, options, data, out, plow, phigh, force, logit):
    rows, stats = output(run("fit", "--sex", "male", "--year", "2000", "--ages", f"{data[0]}-{data[-1]}",
                             "--powers", f"{plow}-{phigh}", *options, DATA), ["age", "observed", "fitted"])
    raw, weight = observed(BUNDLED, "male", 2000, data)
    grad, stat = tavrel.fit_mortality(raw, weight, data[0], out[0], out[-1], plow, phigh, force, logit)
    assert [int(r[0]) for r in rows] == list(out)
    np.testing.assert_array_equal(column(rows, 1), observed(BUNDLED, "male", 2000, out)[0])  # empty past 109
    np.testing.assert_array_equal(column(rows, 2), grad)
    expected = {"deviation-transformed": stat[0], "deviation-rates": stat[1]}
    expected.update({f"age^{plow + k}": c for k, c in enumerate(stat[2:])})
    assert stats == expected


GOOD = ["--sex", "male", "--year", "2014", "--order", "3", "--h", "10"]
FIT = ["--sex", "male", "--year", "2014", "--ages", "30-90"]
GRID = ["--sex", "male", "--age-order", "3", "--age-h", "0.1", "--year-order", "2", "--year-h", "100"]
HEADER = "sex,year,age,q\n"
# why, arguments, standard input, exit status, part of the message on standard error
FAILURES = [
    ("no command", [], None, 2, "Usage: tavrel COMMAND"),
    ("an unknown command", ["smooth"], None, 2, "unknown command 'smooth'"),
    ("an unknown option", ["graduate", *GOOD, "--bogus", "1", DATA], None, 2, "unknown option '--bogus'"),
    ("a missing value", ["graduate", *GOOD, "--r"], None, 2, "option --r needs a value"),
    ("a value that is an option", ["graduate", "--h", "--r", "0", DATA], None, 2, "option --h needs a value"),
    ("a required option left out", ["graduate", *GOOD[:6], DATA], None, 2, "option --h is required"),
    ("an option twice", ["graduate", *GOOD, "--h", "5", DATA], None, 2, "option --h is given twice"),
    ("a number that does not parse", ["graduate", *GOOD, "--r", "0.1x", DATA], None, 2,
     "--r: '0.1x' is not a finite number"),
    ("a number that is not finite", ["graduate", *GOOD, "--r", "nan", DATA], None, 2, "is not a finite number"),
    ("an order that is not an integer", ["graduate", *GOOD[:4], "--order", "3.5", "--h", "1", DATA], None, 2,
     "--order: '3.5' is not a 32-bit integer"),
    ("unknown weights", ["graduate", *GOOD, "--weights", "square", DATA], None, 2, "'square' is not inverse or unit"),
    ("a backward range", ["graduate", *GOOD, "--ages", "90-30", DATA], None, 2, "--ages: 90-30 runs backwards"),
    ("a range that does not parse", ["fit", *FIT, "--powers", "0..2", DATA], None, 2, "is not a range"),
    ("a flag with a value", ["fit", *FIT, "--powers", "0-2", "--logit=yes", DATA], None, 2, "takes no value"),
    ("two input files", ["graduate", *GOOD, DATA, DATA], None, 2, "more than one input file"),
    ("a file that is not there", ["graduate", *GOOD, "/nonexistent/rates.csv"], None, 2,
     "cannot open /nonexistent/rates.csv"),
    ("a year not in the input", ["graduate", *GOOD[:2], "--year", "1900", *GOOD[4:], DATA], None, 2,
     "year 1900 is not in the input (its years are 1940-2014)"),
    ("a sex not in the input", ["graduate", "--sex", "both", *GOOD[2:], DATA], None, 2,
     "no rates for sex 'both' in " + DATA + " (it has female, male)"),
    ("ages outside the input", ["graduate", *GOOD, "--ages", "0-120", DATA], None, 2,
     "--ages 0-120 lies outside the ages of the input, 0-109"),
    ("years outside the input", ["graduate-grid", *GRID, "--years", "1930-1950", DATA], None, 2,
     "--years 1930-1950 lies outside the years of the input, 1940-2014"),
    ("another header", ["graduate", *GOOD], "sex,year,age,rate\n", 2,
     "standard input:1: expected the header line sex,year,age,q"),
    ("a line of three fields", ["graduate", *GOOD], HEADER + "male,2014,0,0.006\nmale,2014,1\n", 2,
     "standard input:3: expected 4 fields"),
    ("a rate that does not parse", ["graduate", *GOOD], HEADER + "male,2014,0,0.006x\n", 2,
     "standard input:2: q '0.006x' is not a finite number"),
    ("an age that does not parse", ["graduate", *GOOD], HEADER + "male,2014,one,0.006\n", 2,
     "age 'one' is not an integer"),
    ("a rate given twice", ["graduate", *GOOD], HEADER + "male,2014,0,0.006\nmale,2014,0,0.007\n", 2,
     "standard input:3: a second rate for male at age 0 in 2014"),
    ("a rate of 0 with inverse weights", ["graduate", *GOOD],
     HEADER + "".join(f"male,2014,{a},{0 if a == 4 else 0.01}\n" for a in range(20)), 2,
     "inverse weights need q above 0, and q is 0 at age 4 in 2014"),
    ("order 5: the library's code", ["graduate", *GOOD[:4], "--order", "5", "--h", "10", DATA], None, 1,
     "tavrel graduate: rc=12.  Order must be 1, 2, 3, or 4.\n"),
    ("h = 0: the library's code", ["graduate", *GOOD[:6], "--h", "0", DATA], None, 1,
     "tavrel graduate: rc=14.  The smoothness factor is not positive.\n"),
    ("a grid of too few years", ["graduate-grid", *GRID, "--years", "2011-2014", DATA], None, 1,
     "tavrel graduate-grid: rc=11.  Order must be less than number of elements.\n"),
    ("11 powers: MortFn's code", ["fit", *FIT, "--powers", "0-10", DATA], None, 1,
     "tavrel fit: MortFn returned 6: more than 10 coefficients\n"),
    ("a negative output age: MortFn's code", ["fit", *FIT, "--powers", "0-2", "--out", "-5-10", DATA], None, 1,
     "tavrel fit: MortFn returned 4: an output age below 0\n"),
]


@pytest.mark.parametrize("why,args,stdin,status,text", FAILURES, ids=[c[0] for c in FAILURES])
def test_failures_exit_with_a_message(why, args, stdin, status, text):
    result = run(*args, stdin=stdin or "")
    assert result.returncode == status
    assert text in result.stderr
    assert result.stdout == ""
    if status == 2 and "option" in text:
        assert f"Try 'tavrel {args[0]} --help'." in result.stderr


@pytest.mark.parametrize("args,first", [
    (["--help"], "Usage: tavrel COMMAND"),
    (["graduate", "--help"], "Usage: tavrel graduate --sex SEX --year YEAR --order K --h H"),
    (["graduate-grid", "--bogus", "--help"], "Usage: tavrel graduate-grid --sex SEX"),
    (["fit", "--help"], "Usage: tavrel fit --sex SEX --year YEAR --ages A-B --powers P-Q"),
])
def test_help(args, first):
    result = run(*args)
    assert result.returncode == 0 and result.stdout.startswith(first) and result.stderr == ""
