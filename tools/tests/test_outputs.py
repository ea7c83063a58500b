"""Where the outputs of the tavrel tool go. -o and --plot (and --se-file, the third output of
graduate-grid --wide) write the file that a symbolic link names (the link stays), write a FIFO or a
device in place (it stays what it is), keep the mode of a file they replace, and take "-" for
standard output; a run that fails on one output leaves every other as it was, with no temporary
file behind; an output that names another, or a file that the run reads, by whatever name, is
refused before anything is written.

ctest sets TAVREL_CLI and TAVREL_LIBRARY."""
import os
import stat
import subprocess
import threading

import pytest

CLI = os.environ["TAVREL_CLI"]
GRADUATE = ["graduate", "--order", "2", "--h", "10", "--weights", "unit"]
WIDE = ["graduate-grid", "--wide", "--weights", "unit", "--age-order", "1", "--year-order", "1", "--year-h", "1"]
MATRIX = "age,2000,2001,2002\n" + "".join(f"{a},{0.01 * a + 0.01},{0.011 * a + 0.01},{0.012 * a + 0.01}\n"
                                          for a in range(5))
INPUT = "age,q\n" + "".join(f"{a},{0.01 + 0.001 * a * a}\n" for a in range(12))


def run(*args, env=None, cwd=None):
    return subprocess.run([CLI, *map(str, args)], input=INPUT, capture_output=True, text=True, timeout=60, env=env,
                          cwd=cwd)


@pytest.fixture(scope="module")
def expected(tmp_path_factory):
    """The CSV and the SVG of the run, written to standard output."""
    folder = tmp_path_factory.mktemp("expected")
    result = run(*GRADUATE, "--plot", folder / "plot.svg")
    assert result.returncode == 0, result.stderr
    return {"-o": result.stdout, "--plot": (folder / "plot.svg").read_text()}


class Reader(threading.Thread):
    """Reads a FIFO until its writer closes it."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.path, self.data = path, None
        self.start()

    def run(self):
        with open(self.path) as f:
            self.data = f.read()

    def finish(self):
        self.join(10)
        if self.is_alive():  # nothing opened it: let the reader go
            os.close(os.open(self.path, os.O_WRONLY | os.O_NONBLOCK))
            self.join(10)
        return self.data


# what the destination is: made before the run, checked after it
def make_symlink(path):
    (path.parent / "target").write_text("old\n")
    path.symlink_to("target")  # relative: to be resolved from the link's folder


def check_symlink(path, text):
    assert path.is_symlink() and os.readlink(path) == "target"
    assert (path.parent / "target").read_text() == text


def make_dangling(path):
    path.symlink_to("not-yet")


def check_dangling(path, text):
    assert path.is_symlink() and (path.parent / "not-yet").read_text() == text


def make_fifo(path):
    os.mkfifo(path)
    return Reader(path)


def check_fifo(path, text, reader):
    assert reader.finish() == text
    assert stat.S_ISFIFO(os.lstat(path).st_mode)


def make_private(path):
    path.write_text("old\n")
    os.chmod(path, 0o600)


def check_private(path, text):
    assert stat.S_IMODE(os.lstat(path).st_mode) == 0o600 and stat.S_ISREG(os.lstat(path).st_mode)
    assert path.read_text() == text


DESTINATIONS = [
    ("a symbolic link", make_symlink, check_symlink),
    ("a symbolic link to nothing", make_dangling, check_dangling),
    ("a FIFO", make_fifo, check_fifo),
    ("a file of mode 600", make_private, check_private),
]


@pytest.mark.parametrize("option", ["-o", "--plot"])
@pytest.mark.parametrize("why,make,check", DESTINATIONS, ids=[d[0] for d in DESTINATIONS])
def test_destination_is_written_as_it_is(why, make, check, option, expected, tmp_path):
    path = tmp_path / "destination"
    reader = make(path)
    other = ["--plot", tmp_path / "other.svg"] if option == "-o" else ["-o", tmp_path / "other.csv"]
    result = run(*GRADUATE, option, path, *other)
    assert result.returncode == 0, result.stderr
    if reader:
        check(path, expected[option], reader)
    else:
        check(path, expected[option])
    assert not [p for p in os.listdir(tmp_path) if ".tmp-" in p]


@pytest.mark.skipif(os.geteuid() != 0, reason="making a device node needs root")
def test_a_device_is_written_in_place(tmp_path):
    null = tmp_path / "null"
    os.mknod(null, stat.S_IFCHR | 0o666, os.makedev(1, 3))  # the null device, in a folder of our own
    result = run(*GRADUATE, "-o", null, "--plot", null.with_name("plot.svg"))
    assert result.returncode == 0, result.stderr
    assert stat.S_ISCHR(os.lstat(null).st_mode)


def test_dash_is_standard_output(expected, tmp_path):
    result = run(*GRADUATE, "-o", "-")
    assert result.returncode == 0 and result.stdout == expected["-o"]
    result = run(*GRADUATE, "-o", tmp_path / "out.csv", "--plot", "-")
    assert result.returncode == 0 and result.stdout == expected["--plot"]
    assert (tmp_path / "out.csv").read_text() == expected["-o"]


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="no /dev/full")
def test_an_output_that_fails_leaves_the_others_as_they_were(tmp_path):
    out, folder = tmp_path / "out.csv", tmp_path / "adir"
    out.write_text("ORIGINAL\n")
    folder.mkdir()
    cases = [
        (["-o", out, "--plot", folder], "cannot write " + str(folder) + ": it is a folder", None),
        (["-o", out, "--plot", tmp_path / "plot.png"], "rsvg-convert", {**os.environ, "PATH": str(tmp_path)}),
        (["-o", "/dev/full", "--plot", tmp_path / "plot.svg"], "cannot write /dev/full: No space left on device",
         None),
        (["-o", out, "--plot", "/dev/full"], "cannot write /dev/full", None),
    ]
    for options, message, env in cases:
        result = run(*GRADUATE, *options, env=env)
        assert result.returncode == 1 and message in result.stderr, (options, result.stderr)
        assert out.read_text() == "ORIGINAL\n"
        assert sorted(os.listdir(tmp_path)) == ["adir", "out.csv"]


@pytest.mark.parametrize("options,message", [
    (["--plot", "-"], "--plot - writes the picture to standard output, where the CSV goes: give -o FILE"),
    (["-o", "same.csv", "--plot", "same.csv"], "-o and --plot name the same file, same.csv"),
    (["-o", "same.csv", "--plot", "folder/../same.csv"], "-o and --plot name the same file, folder/../same.csv"),
    (["--plot", "plot.jpg"], "--plot plot.jpg: the picture is SVG, PNG or PDF by the ending of the name (.svg, .png "
                             "or .pdf, in any case; SVG for a name without one), and .jpg is none of them"),
])
def test_outputs_that_collide_are_refused(options, message, tmp_path):
    (tmp_path / "folder").mkdir()
    result = run(*GRADUATE, *options, cwd=tmp_path)
    assert result.returncode == 2 and message in result.stderr
    assert result.stdout == "" and os.listdir(tmp_path) == ["folder"]


def make_link(folder):
    os.symlink("input.csv", folder / "link.csv")


def make_hard_link(folder):
    os.link(folder / "input.csv", folder / "hard.svg")


# why, made beside input.csv and a folder, the command line, the files of the folder that standard
# input and output are redirected from and to (None: none), the message
OVER_INPUTS = [
    ("--plot names the input", None, [*GRADUATE, "--plot", "input.csv", "input.csv"], None, None,
     "--plot input.csv is the input file: the picture would replace the data it is made from; write it elsewhere"),
    ("-o names it through ..", None, [*GRADUATE, "-o", "folder/../input.csv", "input.csv"], None, None,
     "-o folder/../input.csv is the input file"),
    ("-o names it through a link", make_link, [*GRADUATE, "-o", "link.csv", "input.csv"], None, None,
     "-o link.csv is the input file"),
    ("--plot is a hard link of it", make_hard_link, [*GRADUATE, "--plot", "hard.svg", "input.csv"], None, None,
     "--plot hard.svg is the input file"),
    ("-o names the file of standard input", None, [*GRADUATE, "-o", "input.csv"], "input.csv", None,
     "-o input.csv is the file that standard input reads"),
    ("standard output goes to the input", None, [*GRADUATE, "input.csv"], None, "input.csv",
     "standard output is the input file, input.csv: the CSV would replace the data"),
    ("--se-file names --table-file", None, [*WIDE, "--table-file", "input.csv", "--factor", "0.5", "--se-file",
                                            "input.csv", "-o", "out.csv"], None, None,
     "--se-file input.csv is the file of --table-file: the standard errors would replace the data"),
]


@pytest.mark.parametrize("why,make,args,stdin,stdout,message", OVER_INPUTS, ids=[c[0] for c in OVER_INPUTS])
def test_an_output_that_names_an_input_is_refused(why, make, args, stdin, stdout, message, tmp_path):
    (tmp_path / "input.csv").write_text(INPUT)
    (tmp_path / "folder").mkdir()
    if make:
        make(tmp_path)
    before = sorted(os.listdir(tmp_path))
    with open(tmp_path / stdin if stdin else os.devnull) as i, open(tmp_path / stdout if stdout else os.devnull,
                                                                   "a") as o:
        result = subprocess.run([CLI, *args], stdin=i, stdout=o, stderr=subprocess.PIPE, text=True, timeout=60,
                                cwd=tmp_path)
    assert result.returncode == 2 and message in result.stderr, result.stderr
    assert (tmp_path / "input.csv").read_text() == INPUT and sorted(os.listdir(tmp_path)) == before




@pytest.mark.parametrize("options,message", [
    (["--se-file", "-"], "--se-file - writes the standard errors to standard output, where the CSV goes: give -o FILE"),
    (["-o", "out.csv", "--plot", "-", "--se-file", "-"],
     "--se-file - writes the standard errors to standard output, where the picture goes: give --plot FILE"),
    (["-o", "same.csv", "--se-file", "same.csv"], "-o and --se-file name the same file, same.csv"),
    (["-o", "out.csv", "--plot", "same.svg", "--se-file", "same.svg"], "--plot and --se-file name the same file"),
])
def test_the_standard_errors_collide_with_no_other_output(options, message, tmp_path):
    named = [str(tmp_path / o) if o.endswith((".csv", ".svg")) else o for o in options]
    result = subprocess.run([CLI, *WIDE, *named], input=MATRIX, capture_output=True, text=True, timeout=60)
    assert result.returncode == 2 and message.replace("same.csv", str(tmp_path / "same.csv")) in result.stderr
    assert result.stdout == "" and os.listdir(tmp_path) == []


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="no /dev/full")
def test_standard_errors_wait_for_the_other_outputs(tmp_path):
    se = tmp_path / "se.csv"
    se.write_text("ORIGINAL\n")
    result = subprocess.run([CLI, *WIDE, "-o", "/dev/full", "--se-file", se], input=MATRIX, capture_output=True,
                            text=True, timeout=60)
    assert result.returncode == 1 and "cannot write /dev/full" in result.stderr
    assert se.read_text() == "ORIGINAL\n" and os.listdir(tmp_path) == ["se.csv"]
    result = subprocess.run([CLI, *WIDE, "-o", tmp_path / "out.csv", "--se-file", se], input=MATRIX,
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0 and se.read_text().startswith("age,2000,2001,2002\n0,")
