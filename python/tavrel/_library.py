"""Finding and loading libTavrel64, and the C declarations of its four functions.

The library is loaded on first use from the first of:
  1. the path in the environment variable TAVREL_LIBRARY (an error if it does not load);
  2. libTavrel64.so (Tavrel64.dll, libTavrel64.dylib) in this package's directory, where a wheel
     puts it;
  3. the library of an installation, at the path that `cmake --install` wrote into _installed.py,
     relative to this package;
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
    LIBRARY_NAME = "Tavrel64.dll"
elif sys.platform == "darwin":
    LIBRARY_NAME = "libTavrel64.dylib"
else:
    LIBRARY_NAME = "libTavrel64.so"

_HERE = os.path.dirname(os.path.abspath(__file__))

_int32 = ctypes.c_int32
_real = ctypes.c_double
_reals = ctypes.POINTER(ctypes.c_double)
_chars = ctypes.POINTER(ctypes.c_char)


def _installed():
    """The installed library that _installed.py names, or None outside an installation."""
    try:
        from . import _installed as installed
    except ImportError:
        return None
    path = os.path.normpath(os.path.join(_HERE, installed.LIBRARY))
    return path if os.path.exists(path) else None


def _built():
    """In a source checkout, the library of the build tree that _checkout chooses, or None."""
    root = _checkout.root(_HERE)
    return _checkout.build_library(root, LIBRARY_NAME) if root else None


def library_path():
    """The path (or bare name, for the system loader) that library() loads."""
    path = os.environ.get("TAVREL_LIBRARY")
    if path:
        return path
    beside = os.path.join(_HERE, LIBRARY_NAME)
    if os.path.exists(beside):
        return beside
    return _installed() or _built() or LIBRARY_NAME


@functools.lru_cache(maxsize=None)
def library():
    """The loaded library (a ctypes.CDLL with the four functions declared); loads it once."""
    path = library_path()
    # A library that was asked for and does not load is an error, not a reason to look elsewhere.
    try:
        lib = ctypes.CDLL(path)
    except OSError as e:
        raise OSError(f"cannot load the Tavrel library {path!r} (install the package with pip, which "
                      f"builds it, set TAVREL_LIBRARY to its full path, or place {LIBRARY_NAME} in "
                      f"{_HERE}): {e}") from e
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
