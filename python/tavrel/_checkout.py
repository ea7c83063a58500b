"""A source checkout around the package (python/tavrel below the project's root): the project
version that its CMakeLists.txt sets, and the library of a build tree that this interpreter may load.

A build tree is build/<name> with its CMakeCache.txt. A library can be loaded from one unless the
tree was built with a sanitizer (-fsanitize in its flags, or TAVREL_SANITIZE on) or for fuzzing
(TAVREL_FUZZ on), or for another machine than this interpreter's (a cross build): such a library
aborts a plain interpreter, or fails to load. Of the trees that can, the release preset's comes
first, then other Release builds, then any other; within each the newest library first.

This module imports nothing of the package, so that the wheel build (python/setup.py) can read the
version through it before the package is built.
"""
import glob
import os
import re
import sys

_HERE = os.path.dirname(os.path.abspath(__file__))
_VERSION = re.compile(r"\bproject\(\s*Tavrel\s+VERSION\s+([0-9]+(?:\.[0-9]+)*)", re.IGNORECASE)
_FLAGS = re.compile(r"CMAKE_\w*_FLAGS\w*")
_TRUE = {"1", "ON", "YES", "TRUE", "Y"}


def root(package=_HERE):
    """The checkout's root above the package directory, or None when the package is not in one."""
    top = os.path.dirname(os.path.dirname(package))
    marks = (os.path.join(top, "include", "tavrel.h"), os.path.join(top, "CMakeLists.txt"))
    return top if all(os.path.isfile(m) for m in marks) else None


def project_version(top):
    """The x.y.z of project(Tavrel VERSION x.y.z) in top/CMakeLists.txt, or None."""
    try:
        with open(os.path.join(top, "CMakeLists.txt"), encoding="utf-8") as f:
            found = _VERSION.search(f.read())
    except OSError:
        return None
    return found.group(1) if found else None


def _cache(tree):
    """The entries NAME:TYPE=VALUE of tree/CMakeCache.txt as {NAME: VALUE}, or None without one."""
    try:
        with open(os.path.join(tree, "CMakeCache.txt"), encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
    except OSError:
        return None
    entries = {}
    for line in lines:
        name, colon, rest = line.partition(":")
        if colon and "=" in rest and not line.startswith(("#", "//")):
            entries[name] = rest.partition("=")[2]
    return entries


def _instrumented(cache):
    """Whether a tree's library is built for a sanitizer or for fuzzing."""
    if any(cache.get(option, "").upper() in _TRUE for option in ("TAVREL_SANITIZE", "TAVREL_FUZZ")):
        return True
    return any("-fsanitize" in value for name, value in cache.items() if _FLAGS.fullmatch(name))


def machine(path):
    """The ELF class, byte order and machine of the file at path (bytes), or None if it is not ELF."""
    try:
        with open(path, "rb") as f:
            head = f.read(20)
    except OSError:
        return None
    if len(head) < 20 or head[:4] != b"\x7fELF":
        return None
    return head[4:6] + head[18:20]


def build_library(top, name):
    """The library file name from the build tree of top/build that the rules above choose, or None."""
    here = machine(sys.executable)
    ranked = []
    for tree in glob.glob(os.path.join(top, "build", "*", "")):
        tree = os.path.dirname(tree)
        cache = _cache(tree)
        if cache is None or _instrumented(cache):
            continue
        found = glob.glob(os.path.join(tree, "src", name)) + glob.glob(os.path.join(tree, "src", "*", name))
        for path in found:
            if here is not None and machine(path) != here:
                continue  # built for another machine
            release = cache.get("CMAKE_BUILD_TYPE", "").lower() == "release"
            ranked.append((os.path.basename(tree) == "release", release, os.path.getmtime(path), path))
            break
    return max(ranked)[-1] if ranked else None
