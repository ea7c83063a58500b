"""The package as pip builds it, offline, from a copy of the source tree: `pip install
--no-build-isolation` into a fresh virtual environment (--system-site-packages, for Debian's numpy)
and used from a directory outside the tree, `pip wheel` the same way, a library added under src/
carried with no other change, the libraries of TAVREL_PREBUILT_DIR, and the platform of a cross
build.

ctest runs it with TAVREL_SOURCE (the project's root), TAVREL_BUILD (its build tree), TAVREL_VERSION
(the project version) and TAVREL_LIBRARY (the built library)."""
import os
import shutil
import subprocess
import sys
import sysconfig
import zipfile

import pytest

SOURCE, BUILD, VERSION = (os.environ[v] for v in ("TAVREL_SOURCE", "TAVREL_BUILD", "TAVREL_VERSION"))
NAME = "libTavrel64.so"
FIT = "libtavrelfit.so"  # the fit library, carried beside it
PROBE = "libtavrelprobe.so"
HOST = sysconfig.get_platform().replace("-", "_").replace(".", "_")  # linux_x86_64
MODULES = {"__init__.py", "_arrays.py", "_checkout.py", "_codes.py", "_counts.py", "_errors.py", "_fit.py",
           "_fit_codes.py", "_graduation.py", "_library.py", "_life_table.py", "_many.py", "_release.py",
           "_system.py", "_version.py"}

pytestmark = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="the wheel's names are Linux's")


def run(*args, env=None, cwd=None, ok=True):
    """args run with the environment of a user who set none of the package's variables."""
    environ = {k: v for k, v in os.environ.items()
               if not k.startswith("TAVREL_") and k not in ("PYTHONPATH", "LD_LIBRARY_PATH")}
    environ.update(CMAKE_BUILD_PARALLEL_LEVEL="2", PIP_DISABLE_PIP_VERSION_CHECK="1", **(env or {}))
    done = subprocess.run([str(a) for a in args], env=environ, cwd=cwd, capture_output=True, text=True)
    assert (done.returncode == 0) == ok, done.stdout + done.stderr
    return done


def ignored(folder, names):
    top = os.path.samefile(folder, SOURCE)
    inside = os.path.samefile(folder, os.path.join(SOURCE, "python"))
    return {n for n in names if n in ("__pycache__", ".git") or (top and n == "build")
            or (inside and (n == "build" or n.endswith(".egg-info")))
            or n.endswith((".so", ".dll", ".dylib"))}


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    """A copy of the source tree, with one more shared library in a folder of its own under src/."""
    root = tmp_path_factory.mktemp("checkout") / "tavrel"
    shutil.copytree(SOURCE, root, ignore=ignored)
    (root / "src/probe").mkdir()
    (root / "src/probe/probe.c").write_text("int TavrelProbe(void) { return 7; }\n")
    (root / "src/probe/CMakeLists.txt").write_text("add_library(tavrelprobe SHARED probe.c)\n")
    with open(root / "src/CMakeLists.txt", "a") as f:
        f.write("add_subdirectory(probe)\n")
    return root


def pip(python, *args, env=None, ok=True):
    return run(python, "-m", "pip", *args, "--no-build-isolation", "--no-index", "--no-cache-dir", env=env, ok=ok)


def wheel(python, tree, out, env=None):
    """The one wheel that pip wheel writes to out, built from tree/python."""
    pip(python, "wheel", "--no-deps", "-w", out, tree / "python", env=env)
    (built,) = out.iterdir()
    return built


def contents(path):
    """The files of the package in the wheel at path, as {name: bytes}."""
    with zipfile.ZipFile(path) as z:
        return {n: z.read(n) for n in z.namelist() if not n.startswith("tavrel-")}


def libraries(files):
    return {n for n in files if not n.endswith(".py")}


USE = """
import ctypes, os, sys, tavrel
package = os.path.dirname(tavrel.__file__)
assert package.startswith(sys.prefix + os.sep), package
assert tavrel.library_path() == os.path.join(package, tavrel.LIBRARY_NAME), tavrel.library_path()
assert tavrel.fit_library_path() == os.path.join(package, tavrel.FIT_LIBRARY_NAME), tavrel.fit_library_path()
assert ctypes.CDLL(os.path.join(package, "%s")).TavrelProbe() == 7
g = tavrel.graduate([1, 4, 9, 16, 25, 36, 49], order=3, h=10.0)
print(tavrel.__version__, [round(x, 9) for x in g.values])
""" % PROBE


def test_pip_install_and_wheel_in_a_fresh_venv(tree, tmp_path):
    venv = tmp_path / "venv"
    run("/usr/bin/python3", "-m", "venv", "--system-site-packages", venv)
    python = venv / "bin/python"

    pip(python, "install", tree / "python")
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    used = run(python, "-c", USE, cwd=elsewhere)
    assert used.stdout.split(" ", 1) == [VERSION, "[1.0, 4.0, 9.0, 16.0, 25.0, 36.0, 49.0]\n"]

    built = wheel(python, tree, tmp_path / "dist")
    assert built.name == f"tavrel-{VERSION}-py3-none-{HOST}.whl"
    files = contents(built)
    assert set(files) == {f"tavrel/{n}" for n in MODULES | {NAME, FIT, PROBE}}
    assert files["tavrel/_release.py"].decode().endswith(f"VERSION = {VERSION!r}\n")


def test_prebuilt_libraries(tree, tmp_path):
    """TAVREL_PREBUILT_DIR: a build tree gives the libraries its list names; a plain directory its
    libraries of the project's names, for the platform they were built for."""
    python = sys.executable
    files = contents(wheel(python, tree, tmp_path / "tree", {"TAVREL_PREBUILT_DIR": BUILD}))
    assert libraries(files) == {f"tavrel/{NAME}", f"tavrel/{FIT}"}
    with open(os.environ["TAVREL_LIBRARY"], "rb") as f:
        assert files[f"tavrel/{NAME}"] == f.read()

    # An aarch64 library (its header says so) beside a library of another project, in a folder
    # given relative to the project's root.
    folder = tree / "build/linux-aarch64"
    folder.mkdir(parents=True)
    image = bytearray(open(os.environ["TAVREL_LIBRARY"], "rb").read())
    image[18:20] = (183).to_bytes(2, "little")  # EM_AARCH64
    (folder / NAME).write_bytes(bytes(image))
    (folder / "libother.so").write_bytes(b"\x7fELF")
    built = wheel(python, tree, tmp_path / "cross", {"TAVREL_PREBUILT_DIR": "build/linux-aarch64"})
    assert built.name == f"tavrel-{VERSION}-py3-none-linux_aarch64.whl"
    assert libraries(contents(built)) == {f"tavrel/{NAME}"}

    # A directory without the library is refused, and says what it looked for.
    (folder / NAME).unlink()
    failed = pip(python, "wheel", "--no-deps", "-w", tmp_path / "none", tree / "python",
                 env={"TAVREL_PREBUILT_DIR": str(folder)}, ok=False)
    assert f"no {NAME} or Tavrel64.dll or libTavrel64.dylib in {folder}" in failed.stdout + failed.stderr


@pytest.mark.skipif(not shutil.which("x86_64-w64-mingw32-g++"), reason="no MinGW-w64")
def test_cross_build_through_cmake_args(tree, tmp_path):
    """TAVREL_CMAKE_ARGS reaches the configure step: a toolchain file, relative to the project."""
    args = {"TAVREL_CMAKE_ARGS": "-DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake"}
    built = wheel(sys.executable, tree, tmp_path, args)
    assert built.name == f"tavrel-{VERSION}-py3-none-win_amd64.whl"
    files = contents(built)
    # Only this build's libraries: none left from the native build before it in the same tree.
    assert libraries(files) == {"tavrel/Tavrel64.dll", "tavrel/tavrelfit.dll", "tavrel/libtavrelprobe.dll"}
    assert files["tavrel/Tavrel64.dll"][:2] == b"MZ"
