"""TavrelError, a non-zero code of a library, and the errors of the fit library built from its
message buffer: the text after the "TavrelFit1 rc=9: " that opens it, and, where the text names
an element of a grid or of a pandas object by its offset, that element's row, column and labels.
"""
import os
import re
import sys
import warnings

import numpy as np

from ._arrays import is_pandas, position


class TavrelError(Exception):
    """A non-zero code from a library.

    function: the C function that returned it, e.g. "TavrelFit1" or "MortFn".
    code: the code, an int (SolvEq's negative results included).
    message: for the fit library's functions its text for the failure, after the "TavrelFit1
        rc=2: " that repeats the function and the code (with, for an element of a grid or a pandas
        object, its position and labels appended); for SolvEq and MortFn, which write no message,
        what the code means.

    >>> import tavrel
    >>> try:
    ...     tavrel.graduate([1.0] * 11, [1.0] * 11, order=5, h=1.0)
    ... except tavrel.TavrelError as e:
    ...     print(e.function, e.code, e.message)
    TavrelFit1 2 order is 5; it must be 1 to 4
    """

    def __init__(self, function, code, message):
        self.function = function
        self.code = code
        self.message = message
        super().__init__(f"{function} returned {code}: {message}")

    def __reduce__(self):  # pickled as its three fields, as a process pool sends it back
        return type(self), (self.function, self.code, self.message)


class TavrelWarning(UserWarning):
    """What the package warns of where a user would go wrong: cells that the labels leave missing
    (a gap among the ages, a cell that one input lacks), graduated values at or below 0 from
    observations all above 0. warnings.simplefilter("error", tavrel.TavrelWarning) makes them
    errors."""


_PACKAGE = os.path.dirname(os.path.abspath(__file__))


def warn(message):
    """A TavrelWarning attributed to the caller's line outside the package."""
    level, frame = 2, sys._getframe(1)
    while frame is not None and os.path.dirname(os.path.abspath(frame.f_code.co_filename)) == _PACKAGE:
        level, frame = level + 1, frame.f_back
    warnings.warn(message, TavrelWarning, stacklevel=level)


_ELEMENT = re.compile(r"(\w+)\[(\d+)\] ")


def fit_error(function, code, msg, names, shape, given):
    """The TavrelError of a fit function's code and message buffer. names are the inputs that its
    messages may name, every one of the given shape; given is the first input as the caller gave
    it, whose pandas labels the others share."""
    text = msg.value.decode("ascii", "replace")
    opening = f"{function} rc={code}: "
    if text.startswith(opening):
        text = text[len(opening):]
    found = _ELEMENT.match(text)
    size = int(np.prod(shape))
    if found and found.group(1) in names and int(found.group(2)) < size and (len(shape) > 1 or is_pandas(given)):
        # The library counts the elements of a grid in C order, as an offset.
        index = np.unravel_index(int(found.group(2)), shape)
        text += f"; at {position(found.group(1), index, given)}"
    return TavrelError(function, code, text)
