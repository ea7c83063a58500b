"""tavrel.__version__: the project version that the top-level CMakeLists.txt sets, its one source.

The wheel build and `cmake --install` write it into _release.py beside this module; a package run
from a source checkout reads it from the checkout's CMakeLists.txt.

>>> import re, tavrel
>>> re.fullmatch(r"[0-9]+(\\.[0-9]+)*", tavrel.__version__) is not None
True
"""
from . import _checkout


def _version():
    try:
        from ._release import VERSION
    except ImportError:
        root = _checkout.root()
        return (root and _checkout.project_version(root)) or "0+unknown"
    return VERSION


__version__ = _version()
