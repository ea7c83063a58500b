"""End-to-end runs of the tavrel tool: its CSV reads back to the very doubles that the Python
module computes from the same input, and every bad command line or input ends in a message and
the right exit status, with nothing on standard output and no file written.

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


def output(result, header, expected_notes=()):
    """The rows of a successful run's CSV, and its statistics (--stats) by name; standard error
    holds nothing else but the notes expected."""
    assert result.returncode == 0, result.stderr
    rows = list(csv.reader(io.StringIO(result.stdout)))
    assert rows[0] == header
    stats = {}
    for line in result.stderr.splitlines():
        if ": note: " in line:
            continue
        assert line.startswith("# "), line
        name, value = line[2:].split(" ")
        stats[name] = float(value)
    assert notes(result) == list(expected_notes)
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
    rows, stats = output(run("graduate", "--sex", "female", "--year", "1980", "--stats", *options, DATA),
                         ["age", "observed", "graduated"])
    raw, unit = observed(BUNDLED, "female", 1980, ages)
    grad, stat = tavrel.graduate(raw, 1 / raw if inverse else unit, order, h, r)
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
    grad, stat = tavrel.graduate(raw, weight, 2, 3.0, 0.0, table=table, tweight=tweight, factor=0.25)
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
    grad, stat = tavrel.graduate(raw, 1 / raw, 3, 10.0, 0.0, table=table, tweight=1 / table, factor=0.3)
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
    rows, stats = output(run("graduate-grid", "--sex", "male", "--age-order", vorder, "--age-h", v,
                             "--year-order", horder, "--year-h", h, "--stats", *options, DATA),
                         ["sex", "year", "age", "observed", "graduated"])
    raw = np.array([[BUNDLED["male", y, a] for y in years] for a in ages])  # one grid row per age
    weight = 1 / raw if inverse else np.ones_like(raw)
    grad, stat = tavrel.graduate_grid(raw, weight, horder, vorder, h, v, hr, vr)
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
    grad, stat = tavrel.graduate_grid(raw, weight, 1, 2, 5.0, 1.0, factor=0.5, tweight=1 / table, table=table)
    assert [int(r[0]) for r in rows] == list(ages)
    np.testing.assert_array_equal(np.array([[float(x) for x in r[1:]] for r in rows]), grad)
    assert stats["objective"] == stat[0] and stats["table"] == stat[4]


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
    grad = tavrel.graduate(raw, 1 / raw, 1, 2.0).grad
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
    np.testing.assert_array_equal(column(rows, 2), tavrel.graduate(raw, weight, 2, 3.0).grad)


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
    ("a required option left out", ["graduate", *GOOD[:6], DATA], None, 2, "--h is required"),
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
    ("ages outside the input", ["graduate", *GOOD, "--ages", "0-120", DATA], None, 2,
     "--ages 0-120 lies outside the ages of the input, 0-109"),
    ("years outside the input", ["graduate-grid", *GRID, "--years", "1930-1950", DATA], None, 2,
     "--years 1930-1950 lies outside the years of the input, 1940-2014"),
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
     "Give the zeros weight 0 with --zeros missing, or choose the weights with --weight COLUMN or --weights unit."),
    ("a wide matrix whose years go back", ["graduate-grid", *GRID[2:], "--wide"], "age,2001,2000\n0,1,1\n", 2,
     "standard input:1: the years must increase from left to right, and column 3 holds 2000 after 2001"),
    ("solve: too few equations", ["solve"], "x,y,b\n1,2,3\n", 2, "standard input: 1 equations for 2 unknowns"),
    ("solve: a bad coefficient", ["solve"], "x,y,b\n1,2,3\n4,,6\n", 2, "standard input:3:3: y '' is not a finite"),
    ("order 5: the library's code", ["graduate", *GOOD[:4], "--order", "5", "--h", "10", DATA], None, 1,
     "tavrel graduate: rc=12.  Order must be 1, 2, 3, or 4.\n"),
    ("h = 0: the library's code", ["graduate", *GOOD[:6], "--h", "0", DATA], None, 1,
     "tavrel graduate: rc=14.  The smoothness factor is not positive.\n"),
    ("a negative weight: the library's code", ["graduate", *GOOD[4:], "--weight", "w"], "age,q,w\n" + "".join(
        f"{a},0.01,{-1 if a == 3 else 1}\n" for a in range(9)), 1, "rc=13.  One or more of the weights is negative.\n"),
    ("a grid of too few years", ["graduate-grid", *GRID, "--years", "2011-2014", DATA], None, 1,
     "tavrel graduate-grid: rc=11.  Order must be less than number of elements.\n"),
    ("a negative output age: MortFn's code", ["fit", *FIT, "--powers", "0-2", "--out", "-5-10", DATA], None, 1,
     "tavrel fit: MortFn returned 4: an output age below 0\n"),
    ("a zero row: SolvEq's code", ["solve"], "x,y,b\n1,2,3\n0,0,1\n", 1,
     "tavrel solve: SolvEq returned -1: a row of the matrix has no non-zero element\n"),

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
     "smoothness factor across the years, above 0 (h)"),
    (["solve", "-h"], "A dense linear system", "--delimiter CHAR"),
    (["--help"], "Graduation of mortality rates", "graduate-grid               Whittaker-Henderson graduation of a grid"),
    (["graduate", "--help"], "Whittaker-Henderson graduation of a sequence", "tavrel graduate --sex male"),
    (["graduate-grid", "--bogus", "--help"], "Whittaker-Henderson graduation of a grid", "tavrel graduate-grid --sex"),
    (["fit", "--help"], "A polynomial in age", "tavrel fit --sex male --year 2014"),
    (["solve", "--help"], "A dense linear system", "tavrel solve --stats"),
])
def test_help(args, first, example):
    result = run(*args)
    assert result.returncode == 0 and result.stdout.startswith(first) and result.stderr == ""
    assert example in result.stdout
