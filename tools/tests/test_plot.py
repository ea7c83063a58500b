"""The pictures of the tavrel tool (--plot): self-contained SVG that rsvg-convert renders to a PNG
with something drawn on it, ticks where a reader expects them and the marks each kind promises.

ctest sets TAVREL_CLI, TAVREL_DATA and TAVREL_LIBRARY; the rendering needs rsvg-convert
(Debian: librsvg2-bin) and is skipped, saying so, without it."""
import csv
import math
import os
import re
import shutil
import struct
import subprocess
import zlib

import pytest

CLI = os.environ["TAVREL_CLI"]
DATA = os.environ["TAVREL_DATA"]
RSVG = shutil.which("rsvg-convert")

# kind, arguments, texts the picture must hold
KINDS = [
    ("sequence with a table, log scale",
     ["graduate", "--sex", "female", "--year", "2014", "--order", "3", "--h", "10", "--log",
      "--table", "q", "--where", "year=2014", "--factor", "0.1"],
     ["observed (area by weight)", "graduated", "table (q)", ">0.001<", ">0.01<", ">0.1<", "<circle"]),
    ("grid heat maps", ["graduate-grid", "--sex", "male", "--age-order", "3", "--age-h", "0.1", "--year-order", "2",
                        "--year-h", "100", "--years", "1980-2014", "--log"],
     [">observed<", ">graduated<", ">graduated / observed<", "linearGradient", ">1980<", ">2000<", ">0.001<",
      ">missing<", ">not above 0<",
      # each direction named as its options name it, never by the library's letters
      "across age, order 3 and smoothing 0.1; across year, order 2 and smoothing 100"]),
    ("sequence with h chosen, its band of standard errors", ["graduate", "--sex", "male", "--year", "2014",
                                                               "--order", "2", "--criterion", "gcv"],
     ["graduated ± 2 standard errors", 'class="band"', "by GCV", "<circle"]),
    ("curve fit, extrapolated", ["fit", "--sex", "male", "--year", "2014", "--ages", "30-90", "--out", "30-100",
                                 "--powers", "0-2", "--logit"],
     ["extrapolated", "stroke-dasharray", "beyond the data ages", ">30<", ">100<"]),
]


def pixels(png):
    """The width, height and rows of pixels (3 or 4 bytes each) of an 8-bit RGB or RGBA PNG."""
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    at, data, width, height, n = 8, b"", 0, 0, 4
    while at < len(png):
        length, kind = struct.unpack(">I4s", png[at:at + 8])
        body = png[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6)
            n = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            data += body
        at += 12 + length
    raw, stride, rows = zlib.decompress(data), width * n, []
    prev = bytearray(stride)
    for y in range(height):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - n] if i >= n else 0
            b, c = prev[i], prev[i - n] if i >= n else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([bytes(line[i:i + 3]) for i in range(0, stride, n)])
        prev = line
    return width, height, rows


@pytest.mark.parametrize("kind,args,texts", KINDS, ids=[k[0] for k in KINDS])
def test_picture_renders_with_its_marks(kind, args, texts, tmp_path):
    svg = tmp_path / "picture.svg"
    result = subprocess.run([CLI, *args, "--plot", str(svg), "-o", str(tmp_path / "out.csv"), DATA],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    text = svg.read_text()
    for t in texts:
        assert t in text, t
    # Self-contained and finite: no scripts, nothing fetched, no NaN or infinite coordinate.
    assert "<script" not in text and "href=\"http" not in text and "<image" not in text
    assert re.findall(r"http[s]?://[^\"]+", text) == ["http://www.w3.org/2000/svg"]
    assert not re.search(r"\b(nan|inf)\b", text, re.IGNORECASE)
    assert not re.search(r"\b[hv] = ", text) or kind.startswith("sequence")
    if RSVG is None:
        pytest.skip("rsvg-convert is not installed (Debian: librsvg2-bin): the SVG was not rendered")
    png = subprocess.run([RSVG, str(svg)], capture_output=True, timeout=120, check=True).stdout
    width, height, rows = pixels(png)
    assert (width, height) == tuple(int(v) for v in re.search(r'width="(\d+)" height="(\d+)"', text).groups())
    inked = sum(1 for row in rows for p in row if p != b"\xff\xff\xff")
    colours = {p for row in rows for p in row}
    # Axes, text and marks cover a few per cent of a chart, the heat maps about half the picture.
    assert inked > (0.3 if "grid" in kind else 0.03) * width * height
    assert len(colours) > 300  # the antialiased text of an empty frame makes fewer than 100


@pytest.mark.parametrize("scale", [[], ["--log"]], ids=["linear", "log"])
def test_a_constant_series_gets_an_axis_of_its_own(scale, tmp_path):
    # Graduated, equal rates differ in their last bits: a range far too narrow for ticks of its own.
    svg = tmp_path / "constant.svg"
    rows = "age,q\n" + "".join(f"{a},0.5\n" for a in range(21))
    result = subprocess.run([CLI, "graduate", "--order", "2", "--h", "1", *scale, "--plot", str(svg)], input=rows,
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert ">0.5<" in svg.read_text() or ">0.50<" in svg.read_text()


def draw(args, stdin=None, name="picture.svg", tmp_path=None):
    path = tmp_path / name
    result = subprocess.run([CLI, *args, "--plot", str(path), "-o", str(tmp_path / "out.csv")], input=stdin,
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    return path


def frame(svg):
    """The plot area of a chart: its left, top, right and bottom."""
    x, y, w, h = map(float, re.search(r'<rect x="([\d.]+)" y="([\d.]+)" width="([\d.]+)" height="([\d.]+)" '
                                      r'fill="none"/>', svg).groups())
    return x, y, x + w, y + h


def test_a_log_axis_is_padded_so_that_every_point_is_whole(tmp_path):
    svg = draw(["graduate", "--sex", "male", "--year", "2014", "--order", "3", "--h", "10", "--log", DATA],
               tmp_path=tmp_path).read_text()
    left, top, right, bottom = frame(svg)
    circles = [tuple(map(float, c)) for c in re.findall(r'<circle cx="([\d.]+)" cy="([\d.]+)" r="([\d.]+)"', svg)]
    assert len(circles) > 100
    for cx, cy, r in circles[:-1]:  # the last is the legend's
        assert left + r <= cx <= right - r and top + r <= cy <= bottom - r


def test_graduated_values_not_above_0_are_marked(tmp_path):
    # A straight line carried past the data falls below 0 at ages 4 to 6.
    rows = "age,q\n0,0.04\n1,0.03\n2,0.02\n3,0.01\n4,NA\n5,NA\n6,NA\n"
    for scale in ([], ["--log"]):
        svg = draw(["graduate", "--order", "2", "--h", "1000", "--weights", "unit", *scale], rows,
                   tmp_path=tmp_path).read_text()
        assert ">graduated, not above 0<" in svg
        group = re.search(r'<g fill="#d4006a"[^>]*>\n((?:<path d="[^"]+"/>\n)+)</g>', svg).group(1)
        tips = [tuple(map(float, m)) for m in re.findall(r'L([\d.]+) ([\d.]+) Z', group)]
        assert len(tips) == 3  # one triangle an age, its tip pointing down
        left, top, right, bottom = frame(svg)
        assert all(left < x < right and top < y < bottom for x, y in tips)
        if scale:  # at the foot of a log axis, where such values would lie
            assert all(bottom - 10 < y for _, y in tips)


def test_heat_maps_tell_missing_from_not_positive(tmp_path):
    # An NA value is missing; a 0 with unit weights is observed but has no place on a log scale.
    rows = "age,2000,2001,2002,2003\n" + "".join(
        f"{a}," + ",".join("NA" if (a, y) == (1, 2001) else "0" if (a, y) == (3, 2002) else str(0.01 * (a + 1))
                           for y in range(2000, 2004)) + "\n" for a in range(6))
    svg = draw(["graduate-grid", "--wide", "--weights", "unit", "--age-order", "2", "--age-h", "1", "--year-order",
                "1", "--year-h", "1", "--log"], rows, tmp_path=tmp_path).read_text()
    panels = svg.split('<g shape-rendering="crispEdges">')[1:]
    assert len(panels) == 3
    observed, graduated, ratio = (p.split("</g>")[0] for p in panels)
    assert 'fill="#c8c8c8"' in observed and 'fill="url(#notpositive)"' in observed
    assert 'fill="#c8c8c8"' not in graduated and "url(#notpositive)" not in graduated
    # The ratio exists where something was observed above 0: not at the NA, not at the 0.
    assert 'fill="#c8c8c8"' in ratio and 'fill="url(#notpositive)"' in ratio


@pytest.mark.skipif(RSVG is None, reason="rsvg-convert is not installed (Debian: librsvg2-bin)")
@pytest.mark.parametrize("name,magic", [("picture.png", b"\x89PNG\r\n\x1a\n"), ("picture.PDF", b"%PDF-")])
def test_png_and_pdf_by_the_name(name, magic, tmp_path):
    path = draw(["fit", "--sex", "male", "--year", "2014", "--ages", "30-90", "--powers", "0-2", DATA], name=name,
                tmp_path=tmp_path)
    data = path.read_bytes()
    assert data.startswith(magic)
    if name.endswith(".png"):
        width, height, rows = pixels(data)
        assert (width, height) == (820, 520) and len({p for row in rows for p in row}) > 300


def counts(year=2014, thin=0.02):
    """The bundled male rates of a year as deaths and exposures, ages 0-100: exposures of
    thin*1e5*e^(-age/40), so that some ages have no death."""
    with open(DATA) as f:
        q = {int(r["age"]): float(r["q"]) for r in csv.DictReader(f) if r["sex"] == "male" and r["year"] == str(year)}
    rows = ["age,d,e"]
    for a in range(101):
        e = round(thin * 1e5 * math.exp(-a / 40))
        rows.append(f"{a},{round(e * q[a])},{e}")
    return "\n".join(rows) + "\n"


def circles(svg):
    return [tuple(map(float, c)) for c in re.findall(r'<circle cx="([\d.]+)" cy="([\d.]+)" r="([\d.]+)"', svg)]


@pytest.mark.parametrize("scale", [[], ["--log"]], ids=["linear", "log"])
def test_counts_draw_the_rates_their_bounds_and_the_ages_without_deaths(scale, tmp_path):
    text = counts()
    zeros = sum(1 for line in text.splitlines()[1:] if line.split(",")[1] == "0")
    assert zeros > 5
    path = draw(["graduate", "--deaths", "d", "--exposure", "e", "--order", "2", *scale], text, tmp_path=tmp_path)
    svg = path.read_text()
    for t in ("observed (area by exposure)", "graduated rate", "95% bounds of the rate", 'class="band"', "(Poisson)"):
        assert t in svg, t
    left, top, right, bottom = frame(svg)
    points = circles(svg)[:-1]  # the last is the legend's
    assert len(points) == 101
    if scale:
        # Below a log axis, across a break, the ages without deaths lie on a row of their own,
        # labelled 0; every other point lies above the break.
        rule = float(re.search(r'<line class="zero-break" x1="[\d.]+" y1="([\d.]+)"', svg).group(1))
        assert bottom - 30 < rule < bottom - 20
        row = [p for p in points if p[1] > rule]
        assert len(row) == zeros and {p[1] for p in row} == {bottom - 11}
        label = f'<text x="{left - 9:.2f}" y="{bottom - 7:.2f}" text-anchor="end" font-size="12" fill="#333333">0<'
        assert label in svg
    else:
        assert "zero-break" not in svg
    if RSVG is not None:
        width, height, rows = pixels(subprocess.run([RSVG, str(path)], capture_output=True, timeout=120,
                                                    check=True).stdout)
        assert sum(1 for r in rows for p in r if p != b"\xff\xff\xff") > 0.03 * width * height


def test_a_band_on_a_log_axis_runs_to_the_foot_where_it_falls_below_0(tmp_path):
    # Rates q = D/E with their inverse variances E/q as weights, thin exposures and the zeros
    # missing: about the young ages g - 2 se falls below 0, which a log axis cannot place.
    lines = ["age,q,w"]
    for line in counts().splitlines()[1:]:
        a, d, e = line.split(",")
        q = int(d) / int(e)
        lines.append(f"{a},{q!r},{int(e) / q!r}" if q > 0 else f"{a},NA,0")
    svg = draw(["graduate", "--weight", "w", "--order", "2", "--log"], "\n".join(lines) + "\n",
               tmp_path=tmp_path).read_text()
    left, top, right, bottom = frame(svg)
    band = re.search(r'<path class="band" d="([^"]+)"', svg).group(1)
    ys = [float(y) for y in re.findall(r"[ML][\d.]+ ([\d.]+)", band)]
    assert f"{bottom:.2f}" in band and all(top - 1 <= y <= bottom for y in ys)


def test_heat_maps_of_counts(tmp_path):
    text = "year,age,d,e\n" + "".join(f"{y},{line}\n" for y in range(2000, 2006)
                                      for line in counts(2014 - (2005 - y)).splitlines()[1:])
    svg = draw(["graduate-grid", "--deaths", "d", "--exposure", "e", "--age-order", "2", "--year-order", "1",
                "--year-h", "10", "--log"], text, tmp_path=tmp_path).read_text()
    for t in ("Poisson graduation of d / e over age and year", "and smoothing 10",
              ">rate (log scale)<", ">not above 0<"):
        assert t in svg, t
    observed = svg.split('<g shape-rendering="crispEdges">')[1].split("</g>")[0]
    assert 'fill="url(#notpositive)"' in observed  # no deaths: a rate of 0, hatched on a log scale


def test_heat_maps_of_values_below_0_compare_by_the_difference(tmp_path):
    # ln rates are all below 0: their ratio says nothing, their difference what the fit did.
    rows = "age,2000,2001,2002,2003\n" + "".join(
        f"{a}," + ",".join(repr(math.log(0.01 * 1.1 ** a * (1 + 0.02 * ((a + y) % 3)))) for y in range(4)) + "\n"
        for a in range(6))
    svg = draw(["graduate-grid", "--wide", "--weights", "unit", "--age-order", "2", "--age-h", "1", "--year-order",
                "1", "--year-h", "1"], rows, tmp_path=tmp_path).read_text()
    assert ">graduated - observed<" in svg and "graduated / observed" not in svg
    difference = svg.split('<g shape-rendering="crispEdges">')[3].split("</g>")[0]
    assert "url(#notpositive)" not in difference and ">0<" in svg  # the bar's middle, 0


LN_RATES = "age,y\n" + "".join(f"{a},{-9.6 + 0.09 * a + 0.05 * math.sin(a)!r}\n" for a in range(30, 91))
LN_MATRIX = "age,2000,2001,2002,2003,2004\n" + "".join(
    f"{a}," + ",".join(repr(-9.6 + 0.09 * a - 0.01 * y + 0.02 * math.sin(a + y)) for y in range(5)) + "\n"
    for a in range(30, 61))
# kind, arguments, input, what the linear picture must hold
NOTHING_ABOVE_0 = [
    ("sequence", ["graduate", "--value", "y", "--weights", "unit", "--h", "100"], LN_RATES,
     [">30<", ">90<", ">-4<", ">-7<"]),
    ("grid heat maps", ["graduate-grid", "--wide", "--weights", "unit", "--age-h", "1", "--year-h", "1"], LN_MATRIX,
     [">30<", ">60<", ">-5.5<", ">-6.5<"]),
]


@pytest.mark.parametrize("kind,args,rows,texts", NOTHING_ABOVE_0, ids=[k[0] for k in NOTHING_ABOVE_0])
def test_log_with_no_value_above_0_draws_a_linear_scale_and_says_so(kind, args, rows, texts, tmp_path):
    # ln rates with --log: a log scale would have a place for none of them.
    svg = tmp_path / "picture.svg"
    result = subprocess.run([CLI, *args, "--log", "--plot", str(svg), "-o", str(tmp_path / "out.csv")], input=rows,
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    note = re.search(r": note: --log: no value is above 0 \(they run from (\S+) to (\S+)\), and a log scale places "
                     r"only values above 0: the picture's scale is linear instead\n", result.stderr)
    assert note and -9.0 < float(note.group(1)) < float(note.group(2)) < 0.0, result.stderr
    text = svg.read_text()
    assert "log scale" not in text and "url(#notpositive)" not in text
    for t in texts:
        assert t in text, t
    if kind == "sequence":
        left, top, right, bottom = frame(text)
        points = circles(text)[:-1]
        assert len(points) == 61 and all(left < x < right and top < y < bottom for x, y, _ in points)
