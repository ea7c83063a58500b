"""The tool's life table (--life-table FILE) and its graduation beyond the data (--ages, --years
past the input's): each file reads back to the very doubles of the fit library called here through
ctypes, the smoothing chosen on the data's cells alone and the cells beyond them graduated at it,
with a note; the pictures mark the extension; and the refusals.

ctest sets TAVREL_CLI (the program), TAVREL_DATA (the bundled rates) and TAVREL_FIT_LIBRARY."""
import ctypes
import csv
import io
import math
import os
import subprocess

import numpy as np
import pytest

CLI = os.environ["TAVREL_CLI"]
DATA = os.environ["TAVREL_DATA"]

LIB = ctypes.CDLL(os.environ["TAVREL_FIT_LIBRARY"])
_I, _D, _P, _S = ctypes.c_int32, ctypes.c_double, ctypes.POINTER(ctypes.c_double), ctypes.c_char_p
LIB.TavrelFitCounts1.argtypes = [_I, _I, _I, _D, _D, _D, _I, _I, *[_P] * 6, _S]
LIB.TavrelFitCounts2.argtypes = [_I, _I, _I, _I, _I, _D, _D, _D, _D, _D, _I, _I, _I, *[_P] * 6, _S]
LIB.TavrelFitLifeTable1.argtypes = [_I, _I, _D, _D, _D, _I, ctypes.c_void_p, _P, _P, _D, _D, _I, _P, _S]
LIB.TavrelFitLifeTable2.argtypes = [_I, _I, _I, _I, _D, _D, _D, _D, _D, _I, ctypes.c_void_p, _P, _P, _D, _D, _I, _I,
                                    _P, _S]
H, V, EVALUATIONS, AT_BOUND = 0, 1, 10, 11
TABLE = ["q", "q_se", "q_lower", "q_upper", "l", "d", "L", "T", "e", "e_se", "e_lower", "e_upper"]


def call(function, *args):
    """A fit library call on float64 arrays (given as arrays), which must succeed."""
    msg = ctypes.create_string_buffer(256)
    to = [a.ctypes.data_as(_P) if isinstance(a, np.ndarray) else a for a in args]
    assert getattr(LIB, function)(*to, msg) == 0, msg.value


def counts1(deaths, exposure, h=0.0):
    n = len(deaths)
    theta, se, diag = np.zeros(n), np.zeros(n), np.zeros(24)
    call("TavrelFitCounts1", n, 2, 1, h, 0.0, 0.0, 0, 0, deaths, exposure, theta, se, None, diag)
    return theta, se, diag


def counts2(deaths, exposure, h=0.0, v=0.0):
    row, col = deaths.shape
    theta, se, diag = np.zeros((row, col)), np.zeros((row, col)), np.zeros(24)
    call("TavrelFitCounts2", row, col, 2, 2, 1, h, v, 0.0, 0.0, 0.0, 0, 0, 1, deaths, exposure, theta, se, None, diag)
    return theta, se, diag


def table1(exposure, theta, h, radix=1e5, level=0.95, open_=1):
    t = np.zeros((len(theta), 12))
    call("TavrelFitLifeTable1", len(theta), 2, h, 0.0, 1.0, 0, None, exposure, theta, radix, level, open_, t)
    return t


def table2(exposure, theta, h, v):
    row, col = theta.shape
    t = np.zeros((row, col, 12))
    call("TavrelFitLifeTable2", row, col, 2, 2, h, v, 0.0, 0.0, 1.0, 0, None, exposure, theta, 1e5, 0.95, 1, 0, t)
    return t


def run(*args, stdin=None):
    return subprocess.run([CLI, *map(str, args)], input=stdin, capture_output=True, text=True, timeout=120)


def numbers(rows, first):
    """The columns from first on of CSV rows, as floats (empty: NaN)."""
    return np.array([[float(x) if x else math.nan for x in r[first:]] for r in rows])


def notes(result):
    return [line.split(": note: ", 1)[1] for line in result.stderr.splitlines() if ": note: " in line]


def pseudo(years, ages):
    """The bundled male rates as counts: E = round(1e5*e^(-age/40)), D = round(E*q), ages down the
    rows and years along them; and as the long CSV text "year,age,deaths,exposure"."""
    with open(DATA) as f:
        q = {(int(y), int(a)): float(v) for s, y, a, v in list(csv.reader(f))[1:] if s == "male"}
    exposure = np.array([[round(1e5 * math.exp(-a / 40)) for _ in years] for a in ages], dtype=float)
    deaths = np.round(exposure * np.array([[q[y, a] for y in years] for a in ages]))
    lines = ["year,age,deaths,exposure"] + [f"{y},{a},{int(deaths[i, j])},{int(exposure[i, j])}"
                                            for j, y in enumerate(years) for i, a in enumerate(ages)]
    return deaths, exposure, "\n".join(lines) + "\n"


def test_a_sequence_extended_to_120_with_its_life_table(tmp_path):
    """Ages 0-100 of data, graduated over 0-120: h is what the data alone choose, the graduation
    what the library gives at it over the 121 ages (ages 101-120 without exposure), the values
    inside as the data's own fit, the errors widening beyond; the life table that of the library."""
    deaths, exposure, text = pseudo([2014], range(101))
    deaths, exposure = deaths[:, 0], exposure[:, 0]
    _, _, chosen = counts1(deaths, exposure)
    wide_d, wide_e = np.concatenate([deaths, np.zeros(20)]), np.concatenate([exposure, np.zeros(20)])
    theta, se, _ = counts1(wide_d, wide_e, chosen[H])
    life = tmp_path / "life.csv"
    result = run("graduate", "--where", "year=2014", "--deaths", "deaths", "--exposure", "exposure", "--order", "2",
                 "--ages", "0-120", "--life-table", life, stdin=text)
    assert result.returncode == 0, result.stderr
    assert f"chose h = {chosen[H]:.4g} by REML in {int(chosen[EVALUATIONS]) + 1} evaluations" in result.stderr
    assert notes(result) == [f"ages 101-120 lie beyond the data's ages 0-100: they are missing cells, graduated at the "
                             f"smoothing chosen on the data's ages (h = {chosen[H]:.4g}); the standard errors widen "
                             f"with the distance from the data"]
    rows = list(csv.reader(io.StringIO(result.stdout)))[1:]
    assert [int(r[0]) for r in rows] == list(range(121))
    got = numbers(rows, 4)
    np.testing.assert_array_equal(got[:, 0], np.exp(theta))
    np.testing.assert_array_equal(got[:, 2], se)
    assert np.all(np.diff(se[100:]) > 0) and se[120] > 10 * se[100]
    np.testing.assert_allclose(theta[:101], counts1(deaths, exposure, chosen[H])[0], rtol=1e-9)  # 1-D: inside kept
    lines = list(csv.reader(life.open()))
    assert lines[0] == ["age", *TABLE] and [int(r[0]) for r in lines[1:]] == list(range(121))
    np.testing.assert_array_equal(numbers(lines[1:], 1), table1(wide_e, theta, chosen[H]))


def test_the_life_table_settings():
    deaths, exposure, text = pseudo([2014], range(30, 91))
    theta, _, _ = counts1(deaths[:, 0], exposure[:, 0], 100.0)
    result = run("graduate", "--where", "year=2014", "--deaths", "deaths", "--exposure", "exposure", "--order", "2",
                 "--h", "100", "--life-table", "-", "--radix", "1", "--level", "0.9", "--last-age", "closed",
                 "-o", os.devnull, stdin=text)
    assert result.returncode == 0, result.stderr
    rows = list(csv.reader(io.StringIO(result.stdout)))
    np.testing.assert_array_equal(numbers(rows[1:], 1), table1(exposure[:, 0], theta, 100.0, 1.0, 0.9, 0))


def test_a_grid_extended_in_ages_and_years_with_a_year_s_table_after_another(tmp_path):
    """Ages 40-90 of 2005-2014, asked over ages 40-100 and years 2005-2016: both smoothings chosen on
    the data's block, the whole grid graduated at them; a table for each year, long."""
    years, ages = range(2005, 2015), range(40, 91)
    deaths, exposure, text = pseudo(years, ages)
    _, _, chosen = counts2(deaths, exposure)
    big_d, big_e = np.zeros((61, 12)), np.zeros((61, 12))
    big_d[:51, :10], big_e[:51, :10] = deaths, exposure
    theta, se, _ = counts2(big_d, big_e, chosen[H], chosen[V])
    life = tmp_path / "life.csv"
    result = run("graduate-grid", "--deaths", "deaths", "--exposure", "exposure", "--age-order", "2", "--year-order",
                 "2", "--ages", "40-100", "--years", "2005-2016", "--life-table", life, stdin=text)
    assert result.returncode == 0, result.stderr
    said = notes(result)
    assert len(said) == 2 and said[0].startswith("ages 91-100 lie beyond the data's ages 40-90")
    assert said[1].startswith("years 2015-2016 lie beyond the data's years 2005-2014: they are missing cells, "
                              "graduated at the smoothing chosen on the data's cells (age-h = ")
    rows = list(csv.reader(io.StringIO(result.stdout)))[1:]
    got = numbers(rows, 0)
    assert got.shape[0] == 61 * 12 and (got[0, 0], got[0, 1], got[-1, 0], got[-1, 1]) == (2005, 40, 2016, 100)
    # Year by year: column j of the grid, down its ages.
    np.testing.assert_array_equal(got[:, 5], np.exp(theta.T.ravel()))
    np.testing.assert_array_equal(got[:, 7], se.T.ravel())
    lines = list(csv.reader(life.open()))
    assert lines[0] == ["year", "age", *TABLE]
    np.testing.assert_array_equal(numbers(lines[1:], 2), table2(big_e, theta, chosen[H], chosen[V]).transpose(1, 0, 2)
                                  .reshape(-1, 12))


def test_pictures_mark_the_extension(tmp_path):
    _, _, text = pseudo([2014], range(101))
    picture = tmp_path / "rates.svg"
    result = run("graduate", "--where", "year=2014", "--deaths", "deaths", "--exposure", "exposure", "--order", "2",
                 "--ages", "0-110", "--log", "--plot", picture, "-o", os.devnull, stdin=text)
    assert result.returncode == 0, result.stderr
    svg = picture.read_text()
    assert "extended beyond the data" in svg and ">beyond the data<" in svg and 'stroke-dasharray="7 4"' in svg


REFUSED = [
    ("a life table of rates", ["graduate", "--order", "2", "--life-table", "t.csv", DATA],
     "--life-table needs --deaths"),
    ("a radix without a table", ["graduate", "--deaths", "d", "--exposure", "e", "--order", "2", "--radix", "10", DATA],
     "--radix requires --life-table"),
    ("a level of 95", ["graduate-grid", "--deaths", "d", "--exposure", "e", "--age-order", "2", "--year-order", "2",
                       "--life-table", "t.csv", "--level", "95", DATA], "'95' is not a level between 0 and 1"),
    ("a table over the CSV", ["graduate", "--deaths", "d", "--exposure", "e", "--order", "2", "--life-table", "t.csv",
                              "-o", "t.csv", DATA], "-o and --life-table name the same file"),
]


@pytest.mark.parametrize("why,args,says", REFUSED, ids=[c[0] for c in REFUSED])
def test_refusals(why, args, says, tmp_path):
    result = subprocess.run([CLI, *args], capture_output=True, text=True, timeout=60, cwd=tmp_path)
    assert result.returncode == 2 and says in result.stderr and result.stdout == ""
    assert not (tmp_path / "t.csv").exists()
