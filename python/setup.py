"""The wheel of the Python package tavrel: its modules, and every shared library that the project
builds from src/ (libTavrel64.so, Tavrel64.dll), compiled by the project's own CMake build so that
the package carries the same bits as `cmake --build`. The libraries go beside the modules, where
the package loads them first, under the names that python_libraries.txt of the build gives.

    pip install --no-build-isolation ./python
    pip wheel --no-build-isolation --no-deps -w dist ./python

The build runs in setuptools' temporary directory (python/build/temp.*/cmake-*), configured as
Release without tests, examples, benchmarks or the Windows sub-build. Environment:
    TAVREL_CMAKE_ARGS    further arguments of the configure step (shell words), after those, e.g.
                         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake (a relative
                         toolchain path is taken from the project's root)
    TAVREL_PREBUILT_DIR  no build: the libraries are taken from this directory (relative: to the
                         project's root), a CMake build tree of the project (its
                         python_libraries.txt lists them) or a directory that holds them
                         ((lib)tavrel*.so, .dll, .dylib)
    CMAKE                the cmake program (default: cmake on the PATH)
    CMAKE_GENERATOR      as for cmake (default: Ninja where it is found, else CMake's own default)
    CMAKE_BUILD_PARALLEL_LEVEL  compile jobs (default: the number of processors)
The wheel is tagged py3-none-<platform>: the libraries are called through ctypes, so any Python 3
can load them, and the platform is the one the libraries were built for (linux_aarch64 for a cross
build), read from their headers.
"""
import hashlib
import os
import re
import runpy
import shlex
import shutil
import struct
import sys
import types

from setuptools import Distribution, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.build_py import build_py

try:
    from setuptools.command.bdist_wheel import bdist_wheel
except ImportError:  # setuptools before 70.1 has it from wheel
    try:
        from wheel.bdist_wheel import bdist_wheel
    except ImportError:
        sys.exit(f"building the tavrel package needs the wheel package beside setuptools in {sys.executable} "
                 "(Debian: apt-get install python3-wheel), or pip without --no-build-isolation to fetch it")

HERE = os.path.dirname(os.path.abspath(__file__))
# The package's own reading of a checkout, run as a file: the package cannot be imported before it is built.
checkout = types.SimpleNamespace(**runpy.run_path(os.path.join(HERE, "tavrel", "_checkout.py")))

ROOT = checkout.root(os.path.join(HERE, "tavrel"))
if ROOT is None:
    sys.exit(f"the tavrel package is built from a source checkout of Tavrel: {os.path.dirname(HERE)} "
             "has no CMakeLists.txt and include/tavrel.h")
VERSION = checkout.project_version(ROOT)
if VERSION is None:
    sys.exit(f"no project(Tavrel VERSION ...) in {os.path.join(ROOT, 'CMakeLists.txt')}")

MAIN = ("libTavrel64.so", "Tavrel64.dll", "libTavrel64.dylib")  # one of them must be carried
_OWN = re.compile(r"(lib)?tavrel[^.]*\.(so|dll|dylib)", re.IGNORECASE)

# Wheel platforms of the machines a cross build may target: ELF (class, byte order, machine) and
# PE machine numbers.
_ELF = {(2, 1, 62): "linux_x86_64", (2, 1, 183): "linux_aarch64", (1, 1, 3): "linux_i686",
        (1, 1, 40): "linux_armv7l", (2, 1, 21): "linux_ppc64le", (2, 2, 22): "linux_s390x",
        (2, 1, 243): "linux_riscv64"}
_PE = {0x8664: "win_amd64", 0xAA64: "win_arm64", 0x14C: "win32"}


def listed(directory):
    """(file, name) of each library to carry: the python_libraries.txt of a CMake build tree of the
    project, or else every library of the project's names in directory itself."""
    manifest = os.path.join(directory, "python_libraries.txt")
    if os.path.isfile(manifest):
        with open(manifest, encoding="utf-8") as f:
            pairs = [tuple(line.split("\t")) for line in f.read().splitlines() if line]
        missing = [path for path, _ in pairs if not os.path.isfile(path)]
        if missing:
            sys.exit(f"{directory} lists libraries that are not built: {', '.join(missing)} "
                     f"(cmake --build {directory})")
    else:
        names = sorted(n for n in os.listdir(directory) if _OWN.fullmatch(n))
        pairs = [(os.path.join(directory, n), n) for n in names if os.path.isfile(os.path.join(directory, n))]
    if not any(name in MAIN for _, name in pairs):
        sys.exit(f"no {' or '.join(MAIN)} in {directory}")
    return pairs


def _pe_machine(head):
    """The machine number of a PE file's header, or None."""
    if head[:2] != b"MZ" or len(head) < 64:
        return None
    at = struct.unpack_from("<I", head, 60)[0]
    if head[at:at + 4] != b"PE\0\0":
        return None
    return struct.unpack_from("<H", head, at + 4)[0]


def platform_of(path):
    """The wheel platform of a library built for another machine than this interpreter's, or None
    for one built for this machine (or of a format not read here)."""
    with open(path, "rb") as f:
        head = f.read(4096)
    mine = checkout.machine(sys.executable)
    if head[:4] == b"\x7fELF":
        if checkout.machine(path) == mine:
            return None
        order = "<" if head[5] == 1 else ">"
        key = (head[4], head[5], struct.unpack_from(order + "H", head, 18)[0])
        if key not in _ELF:
            sys.exit(f"{path} is built for ELF class {key[0]}, byte order {key[1]}, machine {key[2]}: "
                     "no wheel platform is known for it here")
        return _ELF[key]
    pe = _pe_machine(head)
    if pe is not None:
        if sys.platform == "win32":
            with open(sys.executable, "rb") as f:
                if _pe_machine(f.read(4096)) == pe:
                    return None
        if pe not in _PE:
            sys.exit(f"{path} is built for PE machine {pe:#x}: no wheel platform is known for it here")
        return _PE[pe]
    return None


class BuildLibraries(build_ext):
    """Builds the project's shared libraries with CMake (or takes them from TAVREL_PREBUILT_DIR)
    and puts them in the package."""

    def initialize_options(self):
        super().initialize_options()
        self.carried, self.platform = [], None

    def run(self):
        prebuilt = os.environ.get("TAVREL_PREBUILT_DIR")
        # A relative folder is taken from the project's root, as CMake takes a toolchain file.
        libraries = listed(os.path.join(ROOT, prebuilt)) if prebuilt else self.cmake()
        platforms = {platform_of(path) for path, _ in libraries}
        if len(platforms) > 1:
            sys.exit(f"the libraries are built for different platforms: {libraries}")
        self.platform = platforms.pop()
        package = os.path.join(HERE if self.inplace else self.build_lib, "tavrel")
        self.mkpath(package)
        for stale in os.listdir(package):  # of an earlier build, for another target perhaps
            if _OWN.fullmatch(stale):
                os.remove(os.path.join(package, stale))
        for path, name in libraries:
            self.carried.append(os.path.join(package, name))
            shutil.copy(path, self.carried[-1])  # the file itself where path is a link
            print(f"tavrel: {path} -> {self.carried[-1]}")

    def cmake(self):
        """Configures and builds the project in build_temp; the libraries that the build lists."""
        cmake = os.environ.get("CMAKE") or shutil.which("cmake")
        if not cmake:
            sys.exit("building the tavrel package needs CMake 3.25 or later (Debian: apt-get install cmake), "
                     "or TAVREL_PREBUILT_DIR naming a directory of built libraries")
        # Ninja, as the presets use, where it is found and no generator is asked for.
        generator = [] if os.environ.get("CMAKE_GENERATOR") or not shutil.which("ninja") else ["-G", "Ninja"]
        extra = generator + shlex.split(os.environ.get("TAVREL_CMAKE_ARGS", ""))
        # One tree for each set of arguments: CMake keeps a generator and a toolchain for the life
        # of a tree.
        tree = os.path.join(os.path.abspath(self.build_temp),
                            "cmake-" + hashlib.sha256("\0".join(extra).encode()).hexdigest()[:12])
        self.spawn([cmake, "-S", ROOT, "-B", tree, "-DCMAKE_BUILD_TYPE=Release", "-DTAVREL_BUILD_TESTS=OFF",
                    "-DTAVREL_BUILD_EXAMPLES=OFF", "-DTAVREL_BUILD_BENCH=OFF", "-DTAVREL_WINDOWS=OFF",
                    *extra])
        jobs = self.parallel or os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or os.cpu_count() or 1
        self.spawn([cmake, "--build", tree, "--parallel", str(jobs)])
        return listed(tree)

    def get_outputs(self):
        return list(self.carried)


class BuildPy(build_py):
    """The modules, and _release.py with the project version."""

    def run(self):
        super().run()
        if not getattr(self, "editable_mode", False):  # an editable package reads the checkout's
            release = os.path.join(self.build_lib, "tavrel", "_release.py")
            with open(release, "w", encoding="utf-8") as f:
                f.write(f"# Written by the wheel build: the project version.\nVERSION = {VERSION!r}\n")


class Wheel(bdist_wheel):
    """py3-none-<platform of the libraries>."""

    def get_tag(self):
        _, _, plat = super().get_tag()
        if not self.plat_name_supplied:
            plat = self.get_finalized_command("build_ext").platform or plat
        return "py3", "none", plat


class BinaryDistribution(Distribution):
    """A package that carries compiled libraries: built per platform, installed as platlib."""

    def has_ext_modules(self):
        return True


setup(version=VERSION, distclass=BinaryDistribution,
      cmdclass={"build_ext": BuildLibraries, "build_py": BuildPy, "bdist_wheel": Wheel})
