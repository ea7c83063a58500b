#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into corpus/<target>/, in the byte format that
fuzz.h decodes: a selector byte below 224 and two bytes for a value in the target's range, or a
selector of 224 + k for the k-th special value (a hostile size, a NaN, an infinity, ...)."""
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
rng = random.Random(2026)

NO_FAILURE = b"\xff"  # the storage request to fail: none


def fail_at(k):
    return bytes([k])


def size(lo, value):
    """A size of value, drawn from a range that starts at lo."""
    u = value - lo
    return bytes([0, u >> 8, u & 255])


def hostile(k):
    """The k-th hostile size: -1, 0, 1, 2, INT32_MIN, INT32_MAX, INT32_MIN + 1, INT32_MAX - 1,
    2^30, 2^30 + 1, -2^30, 46341, -46341, 65536, 858993460, 2^29."""
    return bytes([224 + k])


SPECIAL = {"nan": 0, "-nan": 1, "inf": 2, "-inf": 3, "0": 4, "-0": 5, "tiny": 6, "max": 10, "1": 12, "0.5": 14}


def special(name):
    return bytes([224 + SPECIAL[name]])


def real(fraction):
    """The value at this fraction of the target's range (log scale for weights)."""
    u = round(fraction * 65535)
    return bytes([0, u >> 8, u & 255])


def any_real():
    return real(rng.random())


def flag(on):
    return b"\x01" if on else b"\x00"


def elements(count, per_element):
    return b"".join(per_element(i) for i in range(count))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def l1g():
    t = "fuzz_l1g"
    pair = lambda i: any_real() + any_real()  # raw, weight
    quad = lambda i: any_real() + any_real()
    head = lambda n, order, factor: size(0, n) + size(1, order) + real(0.3) + real(0.5) + factor
    write(t, "plain", NO_FAILURE + head(12, 2, special("0")) + flag(False) + elements(12, pair))
    write(t, "blended", NO_FAILURE + head(9, 4, real(0.4)) + elements(9, pair) + elements(9, quad))
    write(t, "order1", NO_FAILURE + head(3, 1, special("0")) + flag(True) + elements(3, pair) + elements(3, quad))
    missing = lambda i: (special("nan") + special("0")) if i == 3 else pair(i)
    write(t, "missing", NO_FAILURE + head(8, 3, special("0")) + flag(False) + elements(8, missing))
    nan_weight = lambda i: (any_real() + special("nan")) if i == 5 else pair(i)
    write(t, "nan_weight", NO_FAILURE + head(10, 2, special("0")) + flag(False) + elements(10, nan_weight))
    write(t, "negative_n", NO_FAILURE + hostile(4) + size(1, 2) + real(0.5) + real(0.5) + special("0"))
    write(t, "huge_n_bad_order", NO_FAILURE + hostile(5) + hostile(8) + real(0.5) + real(0.5) + special("0"))
    write(t, "no_storage", fail_at(2) + head(12, 2, special("0")) + flag(False) + elements(12, pair))
    # Fixed values from here on, so that the seeds written before keep their bytes.
    inf_at_1 = lambda i: real(0.5) + (special("inf") if i == 1 else real(0.5))  # raw, weight or table, tweight
    write(t, "inf_weight", NO_FAILURE + head(3, 1, special("0")) + flag(False) + elements(3, inf_at_1))
    write(t, "inf_table_weight", NO_FAILURE + head(3, 1, real(0.4)) + elements(3, lambda i: real(0.5) * 2)
          + elements(3, inf_at_1))


def l2g():
    t = "fuzz_l2g"
    pair = lambda e: any_real() + any_real()
    def head(row, col, horder, vorder, factor):
        return (size(0, row) + size(0, col) + size(1, horder) + size(1, vorder) + real(0.2) + real(0.6)
                + real(0.5) + real(0.5) + factor)
    write(t, "plain", NO_FAILURE + head(7, 5, 2, 3, special("0")) + flag(False) + elements(35, pair))
    write(t, "transposed", NO_FAILURE + head(3, 9, 4, 1, real(0.3)) + elements(27, pair) + elements(27, pair))
    write(t, "square", NO_FAILURE + head(6, 6, 1, 1, special("1")) + elements(36, pair) + elements(36, pair))
    write(t, "too_large", NO_FAILURE + size(0, 2) + hostile(9) + size(1, 1) + size(1, 1) + real(0.5) * 4
          + real(0.5) + special("0"))
    write(t, "no_storage", fail_at(1) + head(3, 9, 1, 1, special("0")) + flag(False) + elements(27, pair))
    write(t, "too_few_columns", NO_FAILURE + head(9, 4, 2, 1, special("0")) + flag(False) + elements(36, pair))
    inf_at_4 = lambda e: real(0.5) + (special("inf") if e == 4 else real(0.5))
    write(t, "inf_weight", NO_FAILURE + head(3, 3, 1, 1, special("0")) + flag(False) + elements(9, inf_at_4))
    write(t, "inf_table_weight_transposed", NO_FAILURE + head(3, 4, 1, 1, real(0.4))
          + elements(12, lambda e: real(0.5) * 2) + elements(12, inf_at_4))


def solv_eq():
    t = "fuzz_solv_eq"
    cells = lambda n: elements(n * n + n, lambda e: any_real())
    write(t, "general", NO_FAILURE + size(0, 5) + b"\x00" + cells(5))
    write(t, "dominant", NO_FAILURE + size(0, 8) + b"\x01" + cells(8))
    write(t, "zero_row", NO_FAILURE + size(0, 4) + b"\x02" + cells(4) + b"\x02" + b"\x00\x01" * 4)
    write(t, "nan_inf_negative_zero", NO_FAILURE + size(0, 3) + b"\x00" + special("nan") + special("inf") + cells(3)[:30]
          + special("-0") * 3)
    write(t, "empty", NO_FAILURE + size(0, 0) + b"\x00")
    write(t, "negative", NO_FAILURE + hostile(0) + b"\x00")
    write(t, "past_limit", NO_FAILURE + hostile(13) + b"\x00")
    write(t, "no_storage", fail_at(2) + size(0, 6) + b"\x01" + cells(6))


def mort_fn():
    t = "fuzz_mort_fn"
    ages = lambda n: elements(n, lambda i: any_real() + any_real())
    def head(dfirst, nd, ofirst, no, plow, nc, force, logit):
        return (size(0, dfirst) + size(0, nd) + size(0, ofirst) + size(0, no) + size(-3, plow) + size(0, nc)
                + size(0, force) + size(0, logit))
    write(t, "log", NO_FAILURE + head(30, 61, 30, 71, 0, 3, 0, 0) + ages(61))
    write(t, "logit_force", NO_FAILURE + head(20, 40, 0, 120, 0, 4, 1, 1) + ages(40))
    write(t, "negative_powers", NO_FAILURE + head(1, 20, 5, 10, -2, 4, 0, 1) + ages(20))
    zero_weights = lambda i: any_real() + special("0")
    write(t, "weights_zero", NO_FAILURE + head(40, 10, 40, 10, 0, 2, 0, 0) + elements(10, zero_weights))
    write(t, "power_of_zero", NO_FAILURE + head(0, 10, 0, 10, -1, 3, 0, 0))
    write(t, "far_output", NO_FAILURE + size(0, 50) + size(0, 30) + hostile(7) + size(0, 1) + size(-3, 0)
          + size(0, 2) + size(0, 1) + size(0, 0) + ages(30))
    write(t, "no_storage", fail_at(1) + head(30, 20, 30, 20, 0, 3, 0, 0) + ages(20))


def tool_grid():
    """The tool's grid input: flags, dialect, the orders, two ranges, then the texts of the values,
    weights and table, separated by FF FE."""
    t = "fuzz_tool_grid"
    wide, unit, zeros, weights, table, ages, years, counts = 1, 2, 4, 8, 16, 32, 64, 128

    def head(flags, dialect=0, age_order=2, year_order=1, age_range=(0, 0), year_range=(0, 0)):
        def u32(x):
            return (x & 0xffffffff).to_bytes(4, "big")
        return (bytes([flags, dialect]) + size(1, age_order) + size(1, year_order)
                + u32(age_range[0]) + u32(age_range[1]) + u32(year_range[0]) + u32(year_range[1]))

    def text(*files):
        return b"\xff\xfe".join(f.encode() for f in files)

    def matrix(ages_, years_, cell, sep=","):
        return (sep.join(["age", *map(str, years_)]) + "\n"
                + "".join(sep.join([str(a), *(cell(a, y) for y in years_)]) + "\n" for a in ages_))

    rate = lambda a, y: repr(round(0.001 * 1.1 ** a * (1 + 0.01 * ((a * y) % 5)), 9))
    long = "age,year,q,w,t\n" + "".join(f"{a},{y},{'NA' if (a, y) == (2, 2001) else rate(a, y)},{100 + a},{rate(a, y)}\n"
                                        for y in (2000, 2001, 2003, 2004) for a in range(6))
    write(t, "long", head(0) + text(long))
    write(t, "long_weights_table", head(weights | table) + text(long))
    write(t, "long_subranges", head(ages | years, age_range=(1, 4), year_range=(2000, 2003)) + text(long))
    write(t, "wide_files", head(wide | weights | table) + text(
        matrix(range(5), (2000, 2001, 2002, 2005), rate), matrix(range(5), (2000, 2001, 2002, 2005), lambda a, y: "50"),
        matrix(range(5), (2000, 2001, 2002, 2005), rate)))
    write(t, "semicolon_decimal_comma", head(wide | unit, dialect=1 | 4) + text(
        matrix(range(5), range(1990, 1996), lambda a, y: rate(a, y).replace(".", ","), sep=";")))
    write(t, "zeros_missing", head(wide | zeros) + text(matrix(range(6), range(2010, 2015),
                                                              lambda a, y: "0" if (a + y) % 7 == 0 else rate(a, y))))
    write(t, "zeros_refused", head(wide) + text(matrix(range(4), range(2010, 2014), lambda a, y: "0" if a == y - 2010
                                                       else rate(a, y))))
    write(t, "all_missing", head(wide) + text(matrix(range(4), range(2010, 2014), lambda a, y: "NA")))
    # Deaths d and exposures e of the counts model: no death, no exposure, blank deaths; and the
    # cells it refuses (deaths below 0, deaths without exposure).
    def cell(a, y):
        return f"{a},{y},{'' if (a, y) == (3, 2001) else (a * y) % 4 * (a != 1)},{0 if a == 1 else 50 + a}\n"
    deaths = "age,year,d,e\n" + "".join(cell(a, y) for y in (2000, 2001, 2002) for a in range(6) if (a, y) != (1, 2000))
    write(t, "counts", head(counts) + text(deaths))
    write(t, "counts_refused", head(counts | ages, age_range=(0, 4)) + text(
        "age,year,d,e\n0,2000,-1,10\n1,2000,2,0\n2,2000,1,5\n0,2001,1,\n"))
    # The faults once found by hostile input: cells that wrap in 32 bits, years that wrap in a
    # wide header, a band past 2^32, a zero byte inside a number.
    write(t, "cells_wrap", head(0, age_order=1) + text(
        "age,year,q\n-2147483648,-2147483648,0.01\n2147483647,2147483647,0.02\n"))
    write(t, "years_wrap", head(wide) + text("age,2147483647,-2147483648\n0,0.01,0.02\n"))
    write(t, "band_too_large", head(0, age_order=1) + text("age,year,q\n0,0,0.01\n999999,999,0.02\n"))
    write(t, "zero_byte", head(wide) + text("age,2000,2001,2002\n0,0.01,0.02\0junk,0.03\n1,0.01,0.02,0.03\n"
                                            "2,0.01,0.02,0.03\n3\x009,0.01,0.02,0.03\n"))


if __name__ == "__main__":
    l1g()
    l2g()
    solv_eq()
    mort_fn()
    tool_grid()
