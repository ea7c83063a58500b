"""tavrel._codes against its two sources: every TAVREL_ macro of include/tavrel.h with a value is
in the module under its name without the prefix, with the same value, and nothing else is; the
texts of SolvEq's and MortFn's codes are those of src/common/code_texts.h, one for each code.

The files are found from this one in a source checkout; TAVREL_HEADER and TAVREL_CODE_TEXTS name
them otherwise (ctest sets both)."""
import doctest
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir))
from tavrel import _codes  # noqa: E402

ROOT = os.path.join(HERE, os.pardir, os.pardir)
HEADER = os.environ.get("TAVREL_HEADER", os.path.join(ROOT, "include", "tavrel.h"))
CODE_TEXTS = os.environ.get("TAVREL_CODE_TEXTS",
                            os.path.join(ROOT, "src", "common", "code_texts.h"))

# A value is a decimal integer, negative ones in parentheses, unsigned ones with a u.
DEFINE = re.compile(r"^#define TAVREL_(\w+) +(\(-\d+\)|\d+u?)(?:\s|$)", re.MULTILINE)
ANY_DEFINE = re.compile(r"^#\s*define\s+TAVREL_(\w+)(.*)$", re.MULTILINE)
# Macros of the header that are not a code or a limit.
NOT_VALUES = {"H", "API", "NOEXCEPT"}


def header_values():
    with open(HEADER, encoding="utf-8") as f:
        text = f.read()
    values = {name: int(value.strip("()u")) for name, value in DEFINE.findall(text)}
    others = {name for name, _ in ANY_DEFINE.findall(text)} - set(values) - NOT_VALUES
    assert not others, f"macros of tavrel.h whose value this test cannot read: {sorted(others)}"
    return values


def module_values():
    return {name: value for name, value in vars(_codes).items()
            if name.isupper() and isinstance(value, int)}


def test_the_module_holds_every_value_of_the_header_and_no_other():
    assert module_values() == header_values()


def table(text, name, values):
    """{code: text} of the table `name` of code_texts.h, whose entries read
    {TAVREL_CODE, "literal" TAVREL_DIGITS(TAVREL_LIMIT) ...}."""
    body = re.search(r"\b" + name + r"\[\] = \{(.*?)\n\};", text, re.DOTALL).group(1)
    entries = {}
    entry = r"\{TAVREL_(\w+),\s*((?:\s*(?:\"[^\"]*\"|TAVREL_DIGITS\(TAVREL_\w+\)))+)\s*\}"
    for code, parts in re.findall(entry, body):
        pieces = re.findall(r"\"([^\"]*)\"|TAVREL_DIGITS\(TAVREL_(\w+)\)", parts)
        entries[values[code]] = "".join(str(values[limit]) if limit else literal
                                        for literal, limit in pieces)
    assert body.count("{TAVREL_") == len(entries), f"an entry of {name} that this test cannot read"
    return entries


def test_the_texts_are_those_of_code_texts_h_one_for_each_code():
    values = header_values()
    with open(CODE_TEXTS, encoding="utf-8") as f:
        text = f.read()
    for name, prefix, texts in (("kSolvEqTexts", "SOLVEQ_", _codes.SOLVEQ_TEXTS),
                                ("kMortFnTexts", "MORTFN_", _codes.MORTFN_TEXTS)):
        assert table(text, name, values) == texts
        codes = {v for k, v in values.items() if k.startswith(prefix) and "_MAX_" not in k}
        assert set(texts) == codes


def test_doctests():
    assert doctest.testmod(_codes).failed == 0
