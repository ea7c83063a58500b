"""Finding and loading libTavrel64 and the fit library, and the C declarations of their functions.

Each library is loaded on first use from the first of:
  1. the path in its environment variable, TAVREL_LIBRARY or TAVREL_FIT_LIBRARY (an error if it
     does not load);
  2. its file (libTavrel64.so, Tavrel64.dll, libTavrel64.dylib; libtavrelfit.so, tavrelfit.dll,
     libtavrelfit.dylib) in this package's directory, where a wheel puts it;
  3. the library of an installation, at the path that `cmake --install` wrote into _installed.py
     (LIBRARY, FIT_LIBRARY), relative to this package;
  4. in a source checkout, the library of a build tree: the release build's first, and never one
     built with a sanitizer, for fuzzing or for another machine (see _checkout);
  5. the system loader's own search (LD_LIBRARY_PATH, the ld.so cache, PATH on Windows).
"""
import ctypes
import functools
import os
import sys

from . import _checkout

if sys.platform == "win32":
    LIBRARY_NAME, FIT_LIBRARY_NAME = "Tavrel64.dll", "tavrelfit.dll"
elif sys.platform == "darwin":
    LIBRARY_NAME, FIT_LIBRARY_NAME = "libTavrel64.dylib", "libtavrelfit.dylib"
else:
    LIBRARY_NAME, FIT_LIBRARY_NAME = "libTavrel64.so", "libtavrelfit.so"

_HERE = os.path.dirname(os.path.abspath(__file__))

_int32 = ctypes.c_int32
_real = ctypes.c_double
_reals = ctypes.POINTER(ctypes.c_double)
_int32s = ctypes.POINTER(ctypes.c_int32)
_chars = ctypes.POINTER(ctypes.c_char)
_address = ctypes.c_void_p  # an array passed as its address, an int (tavrel._fit.address), or None


def _installed(entry):
    """The installed library that _installed.py names under entry, or None outside an installation
    (or for an installation that names no such library)."""
    try:
        from . import _installed as installed
    except ImportError:
        return None
    relative = getattr(installed, entry, None)
    if relative is None:
        return None
    path = os.path.normpath(os.path.join(_HERE, relative))
    return path if os.path.exists(path) else None


def _built(name):
    """In a source checkout, the library of the build tree that _checkout chooses, or None."""
    root = _checkout.root(_HERE)
    return _checkout.build_library(root, name) if root else None


def _path(variable, name, entry):
    path = os.environ.get(variable)
    if path:
        return path
    beside = os.path.join(_HERE, name)
    if os.path.exists(beside):
        return beside
    return _installed(entry) or _built(name) or name


def _load(path, what, variable, name):
    # A library that was asked for and does not load is an error, not a reason to look elsewhere.
    try:
        return ctypes.CDLL(path)
    except OSError as e:
        raise OSError(f"cannot load the {what} {path!r} (install the package with pip, which "
                      f"builds it, set {variable} to its full path, or place {name} in "
                      f"{_HERE}): {e}") from e


def library_path():
    """The path (or bare name, for the system loader) that library() loads."""
    return _path("TAVREL_LIBRARY", LIBRARY_NAME, "LIBRARY")


def fit_library_path():
    """The path (or bare name, for the system loader) that fit_library() loads."""
    return _path("TAVREL_FIT_LIBRARY", FIT_LIBRARY_NAME, "FIT_LIBRARY")


@functools.lru_cache(maxsize=None)
def library():
    """The loaded library (a ctypes.CDLL with the four functions declared); loads it once."""
    lib = _load(library_path(), "Tavrel library", "TAVREL_LIBRARY", LIBRARY_NAME)
    lib.TavrelL1G.argtypes = [_int32, _int32, _real, _real, _real,
                              _reals, _reals, _reals, _reals, _reals, _reals, _chars]
    lib.TavrelL1G.restype = _int32
    lib.TavrelL2G.argtypes = [_int32, _int32, _int32, _int32, _real, _real, _real, _real, _real,
                              _reals, _reals, _reals, _reals, _reals, _reals, _chars]
    lib.TavrelL2G.restype = _int32
    lib.SolvEq.argtypes = [_int32, _reals, _reals, _reals]
    lib.SolvEq.restype = _real
    lib.MortFn.argtypes = [_int32, _int32, _int32, _int32, _int32, _int32, _int32, _int32,
                           _reals, _reals, _reals, _reals]
    lib.MortFn.restype = _int32
    return lib


@functools.lru_cache(maxsize=None)
def fit_library():
    """The loaded fit library (a ctypes.CDLL with the functions of tavrel/fit.h declared); loads
    it once."""
    lib = _load(fit_library_path(), "Tavrel fit library", "TAVREL_FIT_LIBRARY", FIT_LIBRARY_NAME)
    # Version 1 has the same names with fewer arguments: called with this version's, it would read
    # its arrays from the wrong places. Its lack of the grouped fit tells it apart.
    if not hasattr(lib, "TavrelFitGrouped1"):
        raise OSError(f"the Tavrel fit library {fit_library_path()!r} is of version 1, and this package "
                      "calls version 2: rebuild it (a build tree of the checkout, or pip install again), "
                      "or set TAVREL_FIT_LIBRARY to a library of version 2")
    # Declared once, the arrays as addresses: converting an int costs ctypes least of all.
    # n, order, criterion, h, r, factor, raw, weight, grad, se, edf, diag, tweight, table, msg
    lib.TavrelFit1.argtypes = [_int32] * 3 + [_real] * 3 + [_address] * 8 + [_chars]
    # row, col, horder, vorder, criterion, h, v, hr, vr, factor, threads, raw, weight, grad, se,
    # edf, diag, tweight, table, msg
    lib.TavrelFit2.argtypes = [_int32] * 5 + [_real] * 5 + [_int32] + [_address] * 8 + [_chars]
    # n, order, criterion, h, r, tol, maxit, dispersion, deaths, exposure, theta, se, edf, diag, msg
    lib.TavrelFitCounts1.argtypes = [_int32] * 3 + [_real] * 3 + [_int32] * 2 + [_address] * 6 + [_chars]
    # row, col, horder, vorder, criterion, h, v, hr, vr, tol, maxit, dispersion, threads, deaths,
    # exposure, theta, se, edf, diag, msg
    lib.TavrelFitCounts2.argtypes = [_int32] * 5 + [_real] * 5 + [_int32] * 3 + [_address] * 6 + [_chars]
    # n, order, criterion, h, r, tol, maxit, dispersion, k, first, deaths, exposure, theta, se,
    # edf, diag, msg
    lib.TavrelFitGrouped1.argtypes = ([_int32] * 3 + [_real] * 3 + [_int32] * 3 + [_int32s] + [_address] * 6
                                      + [_chars])
    # row, col, horder, vorder, criterion, h, v, hr, vr, tol, maxit, dispersion, threads, k, first,
    # deaths, exposure, theta, se, edf, diag, msg
    lib.TavrelFitGrouped2.argtypes = ([_int32] * 5 + [_real] * 5 + [_int32] * 4 + [_int32s] + [_address] * 6
                                      + [_chars])
    # k, start, model, order, criterion, r, factor, tol, maxit, dispersion, threads, h, raw, weight,
    # grad, se, edf, diag, codes, tweight, table, msg
    lib.TavrelFitMany.argtypes = ([_int32, _int32s] + [_int32] * 3 + [_real] * 3 + [_int32] * 3 + [_reals] * 7
                                  + [_int32s] + [_reals] * 2 + [_chars])
    # n, model, k, first, observed, weight, values, dispersion, residuals, msg
    lib.TavrelFitResiduals.argtypes = [_int32] * 3 + [_int32s] + [_reals] * 3 + [_real, _reals, _chars]
    # n, order, h, r, dispersion, k, first, exposure, theta, radix, level, open, table, msg
    lib.TavrelFitLifeTable1.argtypes = ([_int32] * 2 + [_real] * 3 + [_int32, _int32s] + [_reals] * 2
                                        + [_real] * 2 + [_int32, _reals, _chars])
    # row, col, horder, vorder, h, v, hr, vr, dispersion, k, first, exposure, theta, radix, level,
    # open, threads, table, msg
    lib.TavrelFitLifeTable2.argtypes = ([_int32] * 4 + [_real] * 5 + [_int32, _int32s] + [_reals] * 2
                                        + [_real] * 2 + [_int32] * 2 + [_reals, _chars])
    for f in (lib.TavrelFit1, lib.TavrelFit2, lib.TavrelFitCounts1, lib.TavrelFitCounts2, lib.TavrelFitGrouped1,
              lib.TavrelFitGrouped2,
              lib.TavrelFitMany,
              lib.TavrelFitResiduals, lib.TavrelFitLifeTable1, lib.TavrelFitLifeTable2):
        f.restype = _int32
    return lib
