"""The codes and limits of the library: the values that include/tavrel.h names, each under its
name there without the TAVREL_ prefix, and what the codes of SolvEq and MortFn mean, the texts of
src/common/code_texts.h. tests/test_codes.py holds this module to both files.

>>> from tavrel import _codes
>>> _codes.MORTFN_MAX_AGES, _codes.meaning("MortFn", _codes.MORTFN_TOO_MANY_AGES)
(121, 'more than 121 data ages')
"""

# TavrelL1G and TavrelL2G.
OK = 0
TOO_FEW_ELEMENTS = 11
BAD_ORDER = 12
NEGATIVE_WEIGHT = 13
SMOOTH_NOT_POSITIVE = 14
FACTOR_RANGE = 15
NEGATIVE_TABLE_WEIGHT = 16
L1G_NO_BAND = -2
L1G_NO_RHS = -3
NO_FACTOR = -4
L2G_NO_VERTICAL_BAND = -5
L2G_NO_BAND = -11
L2G_NO_RHS = -12
L2G_NO_TRANSPOSED = -31
NOT_POS_DEF = -21

MAX_ORDER = 4
MAX_BAND_ELEMENTS = 4294967295
MAX_TRANSPOSED_ELEMENTS = 2147483647
L1G_MSG_SIZE = 199  # the longest message of TavrelL1G with its terminating zero
L2G_MSG_SIZE = 235

# SolvEq.
SOLVEQ_ZERO_ROW = -1
SOLVEQ_NO_INTERCHANGE = -11
SOLVEQ_NO_COPY = -12
SOLVEQ_NO_SCALE = -13
SOLVEQ_MAX_N = 23170

# MortFn.
MORTFN_NO_POWERS = 1
MORTFN_TOO_FEW_AGES = 2
MORTFN_OUTPUT_REVERSED = 3
MORTFN_NEGATIVE_OUTPUT_AGE = 4
MORTFN_NEGATIVE_DATA_AGE = 5
MORTFN_TOO_MANY_COEFFICIENTS = 6
MORTFN_TOO_MANY_AGES = 7
MORTFN_POWER_OF_ZERO = 8
MORTFN_NOT_SOLVED = -1
MORTFN_MAX_COEFFICIENTS = 10
MORTFN_MAX_AGES = 121

# What the codes of SolvEq and MortFn mean; these two functions write no message of their own.
SOLVEQ_TEXTS = {
    SOLVEQ_ZERO_ROW: "a row of a has no non-zero element",
    SOLVEQ_NO_INTERCHANGE: "storage could not be obtained (always for n < 0)",
    SOLVEQ_NO_COPY: f"storage could not be obtained (always for n > {SOLVEQ_MAX_N})",
    SOLVEQ_NO_SCALE: "storage could not be obtained",
}
MORTFN_TEXTS = {
    MORTFN_NO_POWERS: "phigh < plow",
    MORTFN_TOO_FEW_AGES: "fewer data ages than coefficients",
    MORTFN_OUTPUT_REVERSED: "olast < ofirst",
    MORTFN_NEGATIVE_OUTPUT_AGE: "ofirst < 0",
    MORTFN_NEGATIVE_DATA_AGE: "dfirst < 0",
    MORTFN_TOO_MANY_COEFFICIENTS: f"more than {MORTFN_MAX_COEFFICIENTS} coefficients",
    MORTFN_TOO_MANY_AGES: f"more than {MORTFN_MAX_AGES} data ages",
    MORTFN_POWER_OF_ZERO: "plow < 0 with an age 0 among the data or output ages",
    MORTFN_NOT_SOLVED: "the normal equations could not be solved (weights summing to 0, or to so "
                       "little that they cannot be scaled, or no storage)",
}
UNKNOWN_CODE = "unknown code"


def meaning(function, code):
    """What a code of SolvEq or MortFn (the function's name) means; UNKNOWN_CODE for any other.

    >>> meaning("SolvEq", -1)
    'a row of a has no non-zero element'
    >>> meaning("MortFn", 42)
    'unknown code'
    """
    texts = {"SolvEq": SOLVEQ_TEXTS, "MortFn": MORTFN_TEXTS}[function]
    return texts.get(code, UNKNOWN_CODE)
