/*
 * Builds SVG pictures as strings: a line and point chart with bands, and a row of heat map panels
 * with colour bars. Both Svg functions work in two passes: they gather the range of the finite
 * values into Axis objects, then append markup that places each value with Axis::At. Fit lies
 * between the passes; it widens the range and chooses the ticks, so nothing may be placed on an
 * axis before Fit has run on it. SVG paints in document order, so the order of the appends decides
 * what covers what. No state outlives a call, and text from the caller goes through Escaped.
 */
#include "plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace tavrel_plot {
namespace {

const char kFont[] = "DejaVu Sans, Helvetica, Arial, sans-serif";
const char *const kPalette[] = {"#1f5f99", "#c8372d", "#2e8b57", "#e08a1e", "#7b4ea3", "#555555"};
const char kNonPositive[] = "#d4006a";  // the marks of values not above 0
const char kMissingCell[] = "#c8c8c8";  // heat map cells without a value

// Works character by character in one pass, so the ampersand of an entity just written is not
// escaped again. The double quote is replaced too, which makes the result fit for a quoted
// attribute as well as for element text.
std::string Escaped(const std::string &s) {
  std::string out;
  for (char c : s) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '"')
      out += "&quot;";
    else
      out += c;
  }
  return out;
}

std::string F(double x) {  // a coordinate
  char t[32];
  std::snprintf(t, sizeof t, "%.2f", x);
  return t;
}

// A tick label: as few digits as tell the ticks apart, no exponent for usual sizes.
std::string Label(double x, double step) {
  // Precondition: step is above 0, since its logarithm sets the number of digits. 0 returns early
  // because log10(0) is infinite.
  char t[32];
  if (x == 0.0) return "0";
  const double a = std::fabs(x);
  if (a >= 1e-4 && a < 1e7) {
    // A step of 0.05 gives -log10 = 1.30, rounded up to 2 decimals. The 1e-9 keeps a step such as
    // 0.1, whose logarithm may come out a hair past -1, from gaining a digit.
    const int decimals = step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    std::snprintf(t, sizeof t, "%.*f", decimals, x);
  } else {
    // As many digits as the step needs, and the exponent without padding: 1.5e7, 2e-5.
    const int digits = static_cast<int>(std::floor(std::log10(a)) - std::floor(std::log10(step)));
    // For x = 1.5e7 and step 5e6 the exponents are 7 and 6, so one digit is kept: printf gives
    // 1.5e+07. For 2e-5 with step 2e-5 no digit is needed.
    std::snprintf(t, sizeof t, "%.*e", std::min(15, std::max(0, digits)), x);
    const std::string e = t;
    const std::size_t at = e.find('e');
    // atoi reads the exponent after the e, and to_string writes it back without its plus sign and
    // leading zeros: +07 becomes 7, -05 becomes -5.
    return e.substr(0, at) + "e" + std::to_string(std::atoi(e.c_str() + at + 1));
  }
  return t;
}

// Only s is escaped. extra is pasted into the tag as it stands, so it must be well-formed
// attributes that begin with a space.
std::string Text(double x, double y, const std::string &s, const char *anchor, int size,
                 const std::string &extra = "") {
  return "<text x=\"" + F(x) + "\" y=\"" + F(y) + "\" text-anchor=\"" + anchor + "\" font-size=\"" +
         std::to_string(size) + "\"" + extra + ">" + Escaped(s) + "</text>\n";
}

// Leaves the svg element open: the caller must append the closing tag. The title's length is
// counted in bytes. At width 820 the room is 796 pixels, and a byte takes 0.62 * 17 = 10.54 of
// them, so 75 bytes keep size 17 and 76 drop to 16.
std::string Header(int width, int height, const std::string &title) {
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                  std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
                  std::to_string(width) + " " + std::to_string(height) + "\" font-family=\"" + kFont + "\">\n";
  s += "<title>" + Escaped(title) + "</title>\n";
  // The background comes before all else, or it would cover what was drawn earlier.
  s += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  // A title too long for the width at 17 pixels gets a smaller font (bold letters average about
  // 0.62 of the size), down to 10.
  int size = 17;
  while (size > 10 && 0.62 * size * static_cast<double>(title.size()) > width - 24) --size;
  s += Text(width / 2.0, 26, title, "middle", size, " font-weight=\"bold\" fill=\"#222222\"");
  return s;
}

// One axis: data range lo..hi mapped onto pixels a..b.
struct Axis {
  // a may exceed b: SVG's y grows downwards, so a y axis has its bottom pixel in a and its top in
  // b, and larger values land higher. hi must differ from lo, and on a log axis both must be above
  // 0.
  double lo = 0.0, hi = 1.0, a = 0.0, b = 1.0;
  bool log = false;
  // On a linear axis 0..1 over pixels 450..46, the value 0.25 gives 450 - 0.25 * 404 = 349. A
  // value outside lo..hi lands outside a..b, as nothing is clamped. On a log axis v must be above
  // 0.
  double At(double v) const {
    const double t = log ? (std::log10(v) - std::log10(lo)) / (std::log10(hi) - std::log10(lo)) : (v - lo) / (hi - lo);
    return a + t * (b - a);
  }
};

struct Ticks {
  // Ticks may lie outside the axis range, and the major ones need not be sorted, so whoever draws
  // them tests each against lo..hi. Minor ticks are filled on log axes only.
  std::vector<double> major, minor;
  double step = 1.0;     // of the major ticks, where they are evenly spaced
  bool decades = false;  // log ticks at powers of ten (and 2 and 5 times them), labelled by their size
};

// Extends lo..hi to a range worth drawing and returns its ticks.
Ticks Fit(Axis &axis, bool pad) {
  Ticks t;
  if (axis.log) {
    // The log branch works on exponents, so the caller must hand over a range above 0.
    double lo = std::log10(axis.lo), hi = std::log10(axis.hi);
    // A single value gets half a decade on each side: 0.01 becomes about 0.0032 to 0.032.
    if (!(hi > lo)) lo -= 0.5, hi += 0.5;
    if (pad) {
      const double d = (hi - lo) * 0.06;
      lo -= d;
      hi += d;
    }
    axis.lo = std::pow(10.0, lo);
    axis.hi = std::pow(10.0, hi);
    // Rounded outwards to whole decades, so that the multiples 2 to 9 of a decade that begins
    // below the range are found too. For exponents -3.18 to 0.18 the loop runs from -4 to 1.
    const double first = std::floor(lo), last = std::ceil(hi);
    // With more than eight decades only every second power of ten is a major tick, which keeps the
    // labels apart; minor ticks are dropped already above six.
    const int every = last - first > 8 ? 2 : 1;
    for (double e = first; e <= last; ++e) {
      const double p = std::pow(10.0, e);
      if (static_cast<long>(e - first) % every == 0) t.major.push_back(p);
      if (last - first <= 6)
        for (int k = 2; k <= 9; ++k) t.minor.push_back(k * p);
    }
    // Fewer than three decades in view: 2 and 5 times each power of ten are labelled too; and
    // where even those are fewer than three (a ratio of 0.8 to 1.25), evenly spaced ticks.
    const auto inside = [&](double v) { return v >= axis.lo && v <= axis.hi; };
    t.decades = true;
    // Data from 0.01 to 0.1 has two powers of ten in view. Adding 0.02 and 0.05 makes four major
    // ticks. They are appended after the powers, out of order.
    if (std::count_if(t.major.begin(), t.major.end(), inside) < 3)
      for (double e = first; e <= last; ++e) {
        t.major.push_back(2 * std::pow(10.0, e));
        t.major.push_back(5 * std::pow(10.0, e));
      }
    if (std::count_if(t.major.begin(), t.major.end(), inside) < 3) {
      // For 0.8 to 1.25 only 1 is in view even now, and even steps of 0.1 give 0.8, 0.9, 1, 1.1
      // and 1.2 instead.
      std::vector<double> even = NiceTicks(axis.lo, axis.hi, 5);
      // 0 has no place on a log axis, so a tick there must not stay.
      even.erase(std::remove_if(even.begin(), even.end(), [](double v) { return !(v > 0.0); }), even.end());
      // Two ticks are needed to take a step from; with fewer, the decade ticks stand. Clearing
      // decades makes the labels share the digits of that step instead of each tick's own size.
      if (even.size() >= 2) {
        t.major = even;
        t.minor.clear();
        t.step = even[1] - even[0];
        t.decades = false;
      }
    }
    return t;
  }
  // A range too narrow for ticks of its own, such as a constant series that rounding makes
  // differ in its last bits, is drawn as a constant.
  if (!(axis.hi - axis.lo > 1e-9 * std::max(std::fabs(axis.lo), std::fabs(axis.hi)))) {
    // Centred on the middle, then widened by a tenth of its size: a constant 0.05 is drawn on
    // 0.045 to 0.055, and a constant 0 on -1 to 1. This keeps hi above lo, by which Axis::At
    // divides.
    axis.lo = axis.hi = (axis.lo + axis.hi) / 2;
    const double d = axis.lo == 0.0 ? 1.0 : std::fabs(axis.lo) * 0.1;
    axis.lo -= d;
    axis.hi += d;
  }
  if (pad) {
    const double d = (axis.hi - axis.lo) * 0.03;
    axis.lo -= d;
    axis.hi += d;
  }
  t.major = NiceTicks(axis.lo, axis.hi, 6);
  // The step sets the digits of the labels; a lone tick has no neighbour to measure from and is
  // labelled as a whole number.
  t.step = t.major.size() > 1 ? t.major[1] - t.major[0] : 1.0;
  return t;
}

// The range of the finite values of v (positive ones on a log scale); false when there are none.
bool Range(const std::vector<double> &v, bool log, double &lo, double &hi) {
  // lo and hi are written only once a value qualifies; when the result is false they hold what the
  // caller put there.
  bool any = false;
  for (double x : v) {
    if (!std::isfinite(x) || (log && !(x > 0.0))) continue;
    if (!any || x < lo) lo = x;
    if (!any || x > hi) hi = x;
    any = true;
  }
  return any;
}

// k must be the index in chart.series, both for the plot and for the legend, or the two would
// disagree. The palette has six colours, so series 6 repeats the colour of series 0.
std::string Colour(const Series &s, std::size_t k) {
  return s.colour.empty() ? kPalette[k % (sizeof kPalette / sizeof kPalette[0])] : s.colour;
}

// A viridis-like colour for t in 0..1, from dark blue through green to yellow.
std::string Heat(double t) {
  static const double stops[][3] = {{68, 1, 84},    {72, 40, 120},  {62, 74, 137},  {49, 104, 142}, {38, 130, 142},
                                    {31, 158, 137}, {53, 183, 121}, {109, 205, 89}, {180, 222, 44}, {253, 231, 37}};
  const int n = sizeof stops / sizeof stops[0];
  // Stretches t over the nine gaps between the ten stops. For t = 0.5 this is 4.5: k = 4 and u =
  // 0.5, halfway between stops 4 and 5, which rounds to #23908c.
  t = std::min(1.0, std::max(0.0, t)) * (n - 1);
  // At t = 1 the scaled value is 9. Capping k at 8 keeps stop k + 1 inside the table, and u = 1
  // then yields the last stop itself.
  const int k = std::min(n - 2, static_cast<int>(t));
  const double u = t - k;
  char out[8];
  const auto c = [&](int i) {
    return static_cast<int>(std::lround(stops[k][i] + u * (stops[k + 1][i] - stops[k][i])));
  };
  std::snprintf(out, sizeof out, "#%02x%02x%02x", c(0), c(1), c(2));
  return out;
}

// A diverging colour for t in 0..1: blue below the middle, near white at it, red above.
std::string Diverging(double t) {
  static const double stops[][3] = {{33, 102, 172},  {103, 169, 207}, {209, 229, 240}, {247, 247, 247},
                                    {253, 219, 199}, {239, 138, 98},  {178, 24, 43}};
  const int n = sizeof stops / sizeof stops[0];
  // With seven stops t = 0.5 scales to 3, the near white stop exactly. The neutral value therefore
  // has to lie in the middle of the scale, which the heat map sees to by making diverging ranges
  // symmetric.
  t = std::min(1.0, std::max(0.0, t)) * (n - 1);
  const int k = std::min(n - 2, static_cast<int>(t));
  const double u = t - k;
  char out[8];
  const auto c = [&](int i) {
    return static_cast<int>(std::lround(stops[k][i] + u * (stops[k + 1][i] - stops[k][i])));
  };
  std::snprintf(out, sizeof out, "#%02x%02x%02x", c(0), c(1), c(2));
  return out;
}

// Axis lines, ticks and labels of a plot area whose corners are (x.a, bottom) and (x.b, y.b);
// bottom is y.a unless a row lies below the y axis.
std::string Frame(const Axis &x, const Ticks &xt, const Axis &y, const Ticks &yt, bool grid, double bottom) {
  std::string s;
  // y.b is the top edge, as the y axis runs from the bottom pixel to the top one.
  const double left = x.a, right = x.b, top = y.b;
  if (grid) {
    s += "<g stroke=\"#e4e4e4\" stroke-width=\"1\">\n";
    // Fit starts log ticks at a whole decade below the range, so without this test some lines
    // would fall outside the frame.
    for (double v : yt.major)
      if (v >= y.lo && v <= y.hi)
        s += "<line x1=\"" + F(left) + "\" y1=\"" + F(y.At(v)) + "\" x2=\"" + F(right) + "\" y2=\"" + F(y.At(v)) +
             "\"/>\n";
    for (double v : xt.major)
      if (v >= x.lo && v <= x.hi)
        s += "<line x1=\"" + F(x.At(v)) + "\" y1=\"" + F(bottom) + "\" x2=\"" + F(x.At(v)) + "\" y2=\"" + F(top) +
             "\"/>\n";
    s += "</g>\n";
  }
  s += "<g stroke=\"#333333\" stroke-width=\"1\">\n";
  s += "<rect x=\"" + F(left) + "\" y=\"" + F(top) + "\" width=\"" + F(right - left) + "\" height=\"" +
       F(bottom - top) + "\" fill=\"none\"/>\n";
  for (double v : xt.major)
    if (v >= x.lo && v <= x.hi)
      s += "<line x1=\"" + F(x.At(v)) + "\" y1=\"" + F(bottom) + "\" x2=\"" + F(x.At(v)) + "\" y2=\"" + F(bottom + 6) +
           "\"/>\n";
  for (double v : yt.major)
    if (v >= y.lo && v <= y.hi)
      s += "<line x1=\"" + F(left - 6) + "\" y1=\"" + F(y.At(v)) + "\" x2=\"" + F(left) + "\" y2=\"" + F(y.At(v)) +
           "\"/>\n";
  for (double v : yt.minor)
    if (v >= y.lo && v <= y.hi)
      s += "<line x1=\"" + F(left - 3) + "\" y1=\"" + F(y.At(v)) + "\" x2=\"" + F(left) + "\" y2=\"" + F(y.At(v)) +
           "\"/>\n";
  s += "</g>\n<g fill=\"#333333\">\n";
  for (double v : xt.major)
    if (v >= x.lo && v <= x.hi) s += Text(x.At(v), bottom + 20, Label(v, xt.step), "middle", 12);
  // Decade ticks differ in size, so each is its own step: 0.02 gets two decimals and 0.5 one.
  // Evenly spaced ticks share one step and so the same number of decimals.
  for (double v : yt.major)
    if (v >= y.lo && v <= y.hi) s += Text(left - 9, y.At(v) + 4, Label(v, yt.decades ? v : yt.step), "end", 12);
  s += "</g>\n";
  return s;
}

std::string AxisTitles(const Axis &x, const Axis &y, double bottom, const std::string &xlabel,
                       const std::string &ylabel) {
  std::string s = Text((x.a + x.b) / 2, bottom + 42, xlabel, "middle", 14, " fill=\"#222222\"");
  // The label is turned about its own anchor point, so it stays centred on the height of the frame
  // and reads upwards.
  const double cx = x.a - 62, cy = (bottom + y.b) / 2;
  s += Text(cx, cy, ylabel, "middle", 14, " fill=\"#222222\" transform=\"rotate(-90 " + F(cx) + " " + F(cy) + ")\"");
  return s;
}

}  // namespace

// Ticks at whole multiples of 1, 2 or 5 times a power of ten. count is a target, not a limit: 17
// to 93 with count 6 gives a raw step of 12.7, rounded to 10, and the eight ticks 20 to 90.
std::vector<double> NiceTicks(double lo, double hi, int count) {
  std::vector<double> ticks;
  // Written as a negation so that a NaN bound is refused too. An infinite difference has no step,
  // and the result is empty, which callers must expect.
  if (!(hi > lo) || !std::isfinite(hi - lo) || count < 1) return ticks;
  const double raw = (hi - lo) / count, p = std::pow(10.0, std::floor(std::log10(raw)));
  const double m = raw / p;
  const double step = (m < 1.5 ? 1.0 : m < 3.5 ? 2.0 : m < 7.5 ? 5.0 : 10.0) * p;
  // Past 2^52 steps from 0, k + 1 would round back to k: such a range has no ticks of its own.
  if (!(std::max(std::fabs(lo), std::fabs(hi)) / step < 0x1p52)) return ticks;
  // Each tick is computed as k * step, so rounding does not add up along the axis. The tolerance
  // saves the end ticks: with step 0.1 and hi 0.3, 3 * 0.1 is slightly above 0.3 and would be
  // lost.
  for (double k = std::ceil(lo / step - 1e-9); k * step <= hi + step * 1e-9; ++k)
    ticks.push_back(std::fabs(k) < 0.5 ? 0.0 : k * step);  // no -0
  return ticks;
}

std::string Svg(const Chart &chart) {
  // The plot area spans x from 90 to 790 and y from 450 at the bottom to 46 at the top; the
  // margins hold the title, the tick labels and the axis titles.
  const int width = 820, height = 520;
  Axis x, y;
  x.a = 90;
  x.b = width - 30;
  y.a = height - 70;
  y.b = 46;
  y.log = chart.logy;
  // Points at 0 of the series that ask for a row of zeros: below a log axis, in a row of their own.
  bool zeros = false;
  for (const Series &c : chart.series)
    for (std::size_t i = 0; c.zeroRow && i < c.x.size() && i < c.y.size(); ++i)
      zeros = zeros || (c.y[i] == 0.0 && std::isfinite(c.x[i]));
  // A linear axis has a place for 0 already, so the extra row exists on a log axis only.
  zeros = zeros && y.log;
  const double bottom = y.a;  // of the frame; the axis ends above the row of zeros
  const double zeroY = bottom - 11;
  // The log axis then ends at 420 while the frame still reaches 450: the break is drawn at 424 and
  // the zeros at 439.
  if (zeros) y.a = bottom - 30;
  bool anyX = false, anyY = false;
  // Widens both axes. The first range found replaces the initial 0..1 instead of joining it, so
  // those defaults do not stretch the data's range. The two parts are independent: values without
  // a usable x range still widen y.
  const auto extend = [&](const std::vector<double> &xs, const std::vector<double> &ys) {
    double lo = 0.0, hi = 0.0;
    if (Range(xs, false, lo, hi)) {
      x.lo = anyX ? std::min(x.lo, lo) : lo;
      x.hi = anyX ? std::max(x.hi, hi) : hi;
      anyX = true;
    }
    if (Range(ys, y.log, lo, hi)) {
      y.lo = anyY ? std::min(y.lo, lo) : lo;
      y.hi = anyY ? std::max(y.hi, hi) : hi;
      anyY = true;
    }
  };
  for (const Series &c : chart.series) {
    // A point that will not show must not stretch the x axis: if the last values are NaN, the axis
    // ends at the last finite one. On a log axis a value of 0 or below counts only where a mark or
    // the row of zeros shows it.
    std::vector<double> xs;  // the x of the points that are drawn, or marked
    for (std::size_t i = 0; i < c.x.size() && i < c.y.size(); ++i)
      if (std::isfinite(c.y[i]) &&
          (!y.log || c.y[i] > 0.0 || !c.nonPositive.empty() || (zeros && c.zeroRow && c.y[i] == 0.0)))
        xs.push_back(c.x[i]);
    extend(xs, c.y);
  }
  for (const Band &b : chart.bands) {
    // A band that does not ask for room is drawn as far as the clip area lets it.
    if (!b.widensAxis) continue;
    std::vector<double> xs;
    // The upper edge alone decides: on a log axis a band whose lower edge is 0 or below is still
    // drawn, down to the foot of the frame.
    for (std::size_t i = 0; i < b.x.size() && i < b.hi.size(); ++i)
      if (std::isfinite(b.hi[i]) && (!y.log || b.hi[i] > 0.0)) xs.push_back(b.x[i]);
    extend(xs, b.lo);
    extend({}, b.hi);
  }
  if (chart.shadeFrom < chart.shadeTo) {
    x.lo = anyX ? std::min(x.lo, chart.shadeFrom) : chart.shadeFrom;
    x.hi = anyX ? std::max(x.hi, chart.shadeTo) : chart.shadeTo;
    anyX = true;
  }
  // With nothing to show the frame is still drawn, on 0..1, or 0.1..1 for a log y axis, which
  // cannot start at 0.
  if (!anyX) x.lo = 0, x.hi = 1;
  if (!anyY) y.lo = y.log ? 0.1 : 0.0, y.hi = 1.0;
  // Both axes padded, a log one too, so that the first and last points are drawn whole.
  const Ticks xt = Fit(x, true), yt = Fit(y, true);

  std::string s = Header(width, height, chart.title);
  // The clip area reaches down to the frame's bottom, not to y.a, so that the row of zeros is not
  // cut off.
  s += "<defs><clipPath id=\"area\"><rect x=\"" + F(x.a) + "\" y=\"" + F(y.b) + "\" width=\"" + F(x.b - x.a) +
       "\" height=\"" + F(bottom - y.b) + "\"/></clipPath></defs>\n";
  // Painted before the frame, so that the grid lines stay visible over the shading.
  if (chart.shadeFrom < chart.shadeTo) {
    const double a = std::max(x.a, x.At(chart.shadeFrom)), b = std::min(x.b, x.At(chart.shadeTo));
    s += "<rect x=\"" + F(a) + "\" y=\"" + F(y.b) + "\" width=\"" + F(b - a) + "\" height=\"" + F(bottom - y.b) +
         "\" fill=\"#f1ead8\"/>\n";
  }
  s += Frame(x, xt, y, yt, true, bottom);
  s += AxisTitles(x, y, bottom, chart.xlabel, chart.ylabel);
  if (zeros) {
    // The break between the log axis and the row of zeros: a dashed rule across the plot, two
    // strokes across the axis line, and the row's label.
    const double at = y.a + 4;
    s += "<line class=\"zero-break\" x1=\"" + F(x.a) + "\" y1=\"" + F(at) + "\" x2=\"" + F(x.b) + "\" y2=\"" + F(at) +
         "\" stroke=\"#bbbbbb\" stroke-dasharray=\"3 3\"/>\n";
    // White over the axis line first, then the two slanted strokes: in the other order the strokes
    // would be covered.
    s += "<rect x=\"" + F(x.a - 7) + "\" y=\"" + F(at - 3) + "\" width=\"14\" height=\"6\" fill=\"#ffffff\"/>\n";
    s += "<g stroke=\"#333333\" stroke-width=\"1\">\n";
    for (const double d : {-3.0, 3.0})
      s += "<line x1=\"" + F(x.a - 7) + "\" y1=\"" + F(at + d + 2) + "\" x2=\"" + F(x.a + 7) + "\" y2=\"" +
           F(at + d - 2) + "\"/>\n";
    // The tick and label of this row are written by hand, since 0 cannot be passed to At on a log
    // axis.
    s += "<line x1=\"" + F(x.a - 6) + "\" y1=\"" + F(zeroY) + "\" x2=\"" + F(x.a) + "\" y2=\"" + F(zeroY) + "\"/>\n";
    s += "</g>\n";
    s += Text(x.a - 9, zeroY + 4, "0", "end", 12, " fill=\"#333333\"");
  }

  s += "<g clip-path=\"url(#area)\">\n";
  // The bands first, behind everything: one closed path a run of drawable points, along hi and
  // back along lo.
  for (std::size_t k = 0; k < chart.bands.size(); ++k) {
    const Band &b = chart.bands[k];
    const std::string colour = b.colour.empty() ? "#7d9fc7" : b.colour;
    const std::size_t n = std::min({b.x.size(), b.lo.size(), b.hi.size()});
    const auto drawn = [&](std::size_t i) {
      return std::isfinite(b.x[i]) && std::isfinite(b.lo[i]) && std::isfinite(b.hi[i]) && (!y.log || b.hi[i] > 0.0);
    };
    // The logarithm of a lower edge at or below 0 does not exist, so such an edge is drawn at the
    // bottom of the frame.
    const auto py = [&](double v) { return y.log && !(v > 0.0) ? bottom : y.At(v); };
    std::string d;
    for (std::size_t i = 0; i < n;) {
      if (!drawn(i)) {
        ++i;
        continue;
      }
      // i..j-1 is one run of drawable points. With point 3 of 0..5 missing, the runs are 0..2 and
      // 4..5, and the path gets two closed outlines. A run of one point encloses no area and
      // paints nothing.
      std::size_t j = i;
      while (j < n && drawn(j)) ++j;
      std::string up, down;
      for (std::size_t t = i; t < j; ++t) up += (t == i ? "M" : " L") + F(x.At(b.x[t])) + " " + F(py(b.hi[t]));
      // Tests t before lowering it, so the body sees j - 1 down to i and the unsigned index does
      // not wrap when i is 0.
      for (std::size_t t = j; t-- > i;) down += " L" + F(x.At(b.x[t])) + " " + F(py(b.lo[t]));
      d += (d.empty() ? "" : " ") + up + down + " Z";
      i = j;
    }
    if (!d.empty())
      s += "<path class=\"band\" d=\"" + d + "\" fill=\"" + colour + "\" fill-opacity=\"0.45\" stroke=\"none\"/>\n";
  }
  // Holds indices rather than series, so that reordering leaves the palette colours as they were.
  std::vector<std::size_t> order;  // lines first, points over them
  for (std::size_t k = 0; k < chart.series.size(); ++k)
    if (chart.series[k].mark != Mark::kPoints) order.push_back(k);
  for (std::size_t k = 0; k < chart.series.size(); ++k)
    if (chart.series[k].mark == Mark::kPoints) order.push_back(k);
  for (std::size_t k : order) {
    const Series &c = chart.series[k];
    const std::string colour = Colour(c, k);
    const auto drawn = [&](std::size_t i) {
      return std::isfinite(c.y[i]) && std::isfinite(c.x[i]) && (!y.log || c.y[i] > 0.0);
    };
    const std::size_t n = std::min(c.x.size(), c.y.size());
    if (c.mark == Mark::kPoints) {
      double wmax = 0.0;
      for (std::size_t i = 0; i < c.weight.size(); ++i)
        if (std::isfinite(c.weight[i])) wmax = std::max(wmax, c.weight[i]);
      s += "<g fill=\"" + colour + "\" fill-opacity=\"0.55\" stroke=\"" + colour + "\" stroke-width=\"0.8\">\n";
      for (std::size_t i = 0; i < n; ++i) {
        // A zero fails drawn on a log axis, so it is let through separately and placed at zeroY
        // below.
        const bool zero = zeros && c.zeroRow && c.y[i] == 0.0 && std::isfinite(c.x[i]);
        if (!drawn(i) && !zero) continue;
        double r = 3.2;
        bool ring = false;
        // Without weights, or with none above 0, there is no scale for the sizes, and all points
        // are filled circles of radius 3.2.
        if (!c.weight.empty() && wmax > 0.0) {
          // A weight that is absent or not finite counts as 0 and gives an empty ring: the point
          // is shown, but as one that carries no weight.
          const double w = i < c.weight.size() && std::isfinite(c.weight[i]) ? c.weight[i] : 0.0;
          ring = !(w > 0.0);
          // The largest weight gets radius 6 and a quarter of it radius 3. Below 9% of the largest
          // the radius stays at 1.8, so that the point can still be seen.
          r = ring ? 3.0 : std::max(1.8, 6.0 * std::sqrt(w / wmax));  // area in proportion to the weight
        }
        s += "<circle cx=\"" + F(x.At(c.x[i])) + "\" cy=\"" + F(zero ? zeroY : y.At(c.y[i])) + "\" r=\"" +
             F(std::min(r, 9.0)) + "\"" + (ring ? " fill=\"none\"" : "") + "/>\n";
      }
      s += "</g>\n";
      continue;
    }
    // A line is broken where a point is left out.
    std::string d;
    bool open = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (!drawn(i)) {
        open = false;
        continue;
      }
      // A segment begins with a move after each gap. A point between two gaps gives a move alone,
      // which draws no line. The first segment leaves a leading space, which is cut off below.
      d += (open ? " L" : " M") + F(x.At(c.x[i])) + " " + F(y.At(c.y[i]));
      open = true;
    }
    if (!d.empty())
      s += "<path d=\"" + d.substr(1) + "\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"2.2\"" +
           (c.mark == Mark::kDashed ? " stroke-dasharray=\"7 4\"" : "") + " stroke-linejoin=\"round\"/>\n";
  }
  // Values not above 0 of the series that ask for it: triangles pointing down, at their place on
  // a linear scale and at the foot of a log one.
  std::vector<std::size_t> marked;
  for (std::size_t k = 0; k < chart.series.size(); ++k) {
    const Series &c = chart.series[k];
    if (c.nonPositive.empty()) continue;
    std::string marks;
    for (std::size_t i = 0; i < c.x.size() && i < c.y.size(); ++i) {
      if (!(c.y[i] <= 0.0) || !std::isfinite(c.y[i]) || !std::isfinite(c.x[i])) continue;
      // y.a is the foot of the log axis, so where there is a row of zeros these marks stay above
      // it.
      const double px = x.At(c.x[i]), py = y.log ? y.a - 7 : y.At(c.y[i]);
      marks += "<path d=\"M" + F(px - 5) + " " + F(py - 4) + " L" + F(px + 5) + " " + F(py - 4) + " L" + F(px) + " " +
               F(py + 5) + " Z\"/>\n";
    }
    if (marks.empty()) continue;
    // Only series that really got a mark are kept, so the legend does not explain a symbol that is
    // not in the plot.
    marked.push_back(k);
    s += "<g fill=\"" + std::string(kNonPositive) + "\" stroke=\"#ffffff\" stroke-width=\"0.6\">\n" + marks + "</g>\n";
  }
  // Ends the clipped group; the legend is drawn outside it and over the data.
  s += "</g>\n";

  // The legend, in the top left corner of the plot area.
  std::vector<std::size_t> shown;
  for (std::size_t k = 0; k < chart.series.size(); ++k)
    if (!chart.series[k].label.empty()) shown.push_back(k);
  const bool shade = chart.shadeFrom < chart.shadeTo && !chart.shadeLabel.empty();
  std::vector<std::size_t> bands;
  for (std::size_t k = 0; k < chart.bands.size(); ++k)
    if (!chart.bands[k].label.empty()) bands.push_back(k);
  // Must agree with the rows drawn below, as the height of the box depends on it. A series with
  // both a label and marked values takes two rows.
  const std::size_t rows = shown.size() + bands.size() + marked.size() + (shade ? 1 : 0);
  if (rows > 0) {
    std::size_t longest = 0;
    for (std::size_t k : shown) longest = std::max(longest, chart.series[k].label.size());
    for (std::size_t k : bands) longest = std::max(longest, chart.bands[k].label.size());
    if (shade) longest = std::max(longest, chart.shadeLabel.size());
    for (std::size_t k : marked) longest = std::max(longest, chart.series[k].nonPositive.size());
    // The width is estimated at 7 pixels a byte of the longest label, plus 50 for the symbol and
    // margins: 12 bytes and 3 rows give a box of 134 by 70.
    const double w = 50 + 7.0 * longest, h = 10 + 20.0 * rows;
    // The corner of the plot area that the fewest points fall in, top left when none is better.
    double lx = x.a + 12, ly = y.b + 12;
    std::size_t fewest = std::numeric_limits<std::size_t>::max();
    for (int corner = 0; corner < 4; ++corner) {
      // Corners 0 and 1 are the top ones, 2 and 3 the bottom ones; even numbers lie on the left.
      // The bottom corners are measured from y.a, which keeps the box off the row of zeros.
      const double cx = corner % 2 == 0 ? x.a + 12 : x.b - 12 - w, cy = corner < 2 ? y.b + 12 : y.a - 12 - h;
      std::size_t count = 0;
      for (const Series &c : chart.series)
        for (std::size_t i = 0; i < c.x.size() && i < c.y.size(); ++i) {
          if (!std::isfinite(c.y[i]) || (y.log && !(c.y[i] > 0.0))) continue;
          const double px = x.At(c.x[i]), py = y.At(c.y[i]);
          // Six pixels of margin allow for the size of the circles. A NaN x fails these
          // comparisons and is not counted.
          if (px >= cx - 6 && px <= cx + w + 6 && py >= cy - 6 && py <= cy + h + 6) ++count;
        }
      // Strictly fewer, so that on a tie the earlier corner stays.
      if (count < fewest) {
        fewest = count;
        lx = cx;
        ly = cy;
      }
    }
    s += "<g>\n<rect x=\"" + F(lx) + "\" y=\"" + F(ly) + "\" width=\"" + F(w) + "\" height=\"" + F(h) +
         "\" fill=\"#ffffff\" fill-opacity=\"0.9\" stroke=\"#bbbbbb\"/>\n";
    // The middle of the first row; rows are 20 pixels apart. Three rows have their middles at 15,
    // 35 and 55 in a box 70 high.
    double row = ly + 5 + 10;
    for (std::size_t k : shown) {
      const Series &c = chart.series[k];
      const std::string colour = Colour(c, k);
      if (c.mark == Mark::kPoints)
        s += "<circle cx=\"" + F(lx + 18) + "\" cy=\"" + F(row) + "\" r=\"4\" fill=\"" + colour +
             "\" fill-opacity=\"0.55\" stroke=\"" + colour + "\"/>\n";
      else
        s += "<line x1=\"" + F(lx + 6) + "\" y1=\"" + F(row) + "\" x2=\"" + F(lx + 32) + "\" y2=\"" + F(row) +
             "\" stroke=\"" + colour + "\" stroke-width=\"2.2\"" +
             (c.mark == Mark::kDashed ? " stroke-dasharray=\"7 4\"" : "") + "/>\n";
      s += Text(lx + 40, row + 4, c.label, "start", 12, " fill=\"#222222\"");
      row += 20;
    }
    for (std::size_t k : bands) {
      const Band &b = chart.bands[k];
      // The default colour has to match the one used where the band is drawn.
      s += "<rect x=\"" + F(lx + 6) + "\" y=\"" + F(row - 6) + "\" width=\"26\" height=\"12\" fill=\"" +
           (b.colour.empty() ? "#7d9fc7" : b.colour) + "\" fill-opacity=\"0.45\"/>\n";
      s += Text(lx + 40, row + 4, b.label, "start", 12, " fill=\"#222222\"");
      row += 20;
    }
    for (std::size_t k : marked) {
      s += "<path d=\"M" + F(lx + 14) + " " + F(row - 4) + " L" + F(lx + 24) + " " + F(row - 4) + " L" + F(lx + 19) +
           " " + F(row + 5) + " Z\" fill=\"" + kNonPositive + "\"/>\n";
      s += Text(lx + 40, row + 4, chart.series[k].nonPositive, "start", 12, " fill=\"#222222\"");
      row += 20;
    }
    if (shade) {
      s += "<rect x=\"" + F(lx + 6) + "\" y=\"" + F(row - 6) +
           "\" width=\"26\" height=\"12\" fill=\"#f1ead8\" stroke=\"#d8ccb0\"/>\n";
      s += Text(lx + 40, row + 4, chart.shadeLabel, "start", 12, " fill=\"#222222\"");
    }
    s += "</g>\n";
  }
  return s + "</svg>\n";
}

std::string Svg(const HeatMap &map) {
  const std::size_t count = map.panels.size();
  const double pw = count > 2 ? 300 : 330, ph = 360, left = 80, top = 62;
  // A copy, so that a default scale can be added when the caller gives none. Index 0 then exists,
  // and scaleOf can fall back on it for a panel whose scale is out of range.
  std::vector<ColourScale> scales = map.scales;
  if (scales.empty()) scales.push_back({});
  const auto scaleOf = [&](std::size_t k) {
    const int i = map.panels[k].scale;
    return static_cast<std::size_t>(i >= 0 && static_cast<std::size_t>(i) < scales.size() ? i : 0);
  };

  // Each scale's range over its panels: symmetric about 1 when it diverges.
  std::vector<Axis> z(scales.size());
  std::vector<Ticks> zt(scales.size());
  for (std::size_t c = 0; c < scales.size(); ++c) {
    double zlo = 0.0, zhi = 0.0;
    bool any = false;
    for (std::size_t k = 0; k < count; ++k) {
      double lo = 0.0, hi = 0.0;
      if (scaleOf(k) != c || !Range(map.panels[k].z, scales[c].log, lo, hi)) continue;
      zlo = any ? std::min(zlo, lo) : lo;
      zhi = any ? std::max(zhi, hi) : hi;
      any = true;
    }
    if (!any) zlo = scales[c].log ? 0.1 : 0.0, zhi = 1.0;
    if (scales[c].diverging && scales[c].log) {
      // Symmetric in the exponent: ratios from 0.5 to 1.25 give m = 0.301 and the range 0.5 to 2.
      // The floor of 0.004, about 0.991 to 1.009, keeps ratios that barely differ from 1 from
      // getting the strongest colours.
      const double m = std::max({std::fabs(std::log10(zlo)), std::fabs(std::log10(zhi)), 0.004});
      zlo = std::pow(10.0, -m);
      zhi = std::pow(10.0, m);
    } else if (scales[c].diverging) {
      // On a linear scale the middle is 0, not 1: -0.2 to 0.5 becomes -0.5 to 0.5. If all values
      // are 0, Fit widens this to -1 to 1, still symmetric.
      const double m = std::max(std::fabs(zlo), std::fabs(zhi));
      zlo = -m;
      zhi = m;
    }
    z[c].lo = zlo;
    z[c].hi = zhi;
    z[c].log = scales[c].log;
    z[c].a = top + ph;
    z[c].b = top;
    // No padding, so that the ends of the colour range lie on the ends of the data's range.
    zt[c] = Fit(z[c], false);
  }
  const std::string hatch = "url(#notpositive)";
  const auto shade = [&](std::size_t c, double v) {
    // The order matters: non-finite values are taken out first, then those without a logarithm, so
    // At receives only values that it can place.
    if (!std::isfinite(v)) return std::string(kMissingCell);
    if (z[c].log && !(v > 0.0)) return hatch;
    // The fraction of the way from the bar's bottom to its top, 0 at lo and 1 at hi.
    const double t = (z[c].At(v) - z[c].a) / (z[c].b - z[c].a);
    return scales[c].diverging ? Diverging(t) : Heat(t);
  };

  // Left to right: the panels, and after the last panel of each scale its colour bar.
  std::vector<double> px(count), bx;
  std::vector<std::size_t> barScale;
  double at = left;
  for (std::size_t k = 0; k < count; ++k) {
    px[k] = at;
    at += pw;
    // A bar follows each run of neighbouring panels with one scale, so panels that share a scale
    // must be adjacent to share a bar. The test for the last panel comes first, since scaleOf(k +
    // 1) would read past the end there.
    if (k + 1 == count || scaleOf(k + 1) != scaleOf(k)) {
      bx.push_back(at + 30);
      barScale.push_back(scaleOf(k));
      at += 30 + 18 + (k + 1 == count ? 110 : 140);
    } else {
      at += 75;
    }
  }
  // Two panels on one scale start at 80 and 485 and end at 815; the bar stands at 845, and the
  // width comes to 973.
  const int width = static_cast<int>(at);
  const int height = static_cast<int>(top + ph + 70);

  std::string s = Header(width, height, map.title);
  // The id must match the one in hatch, which cells and swatches use as their fill.
  s += "<defs><pattern id=\"notpositive\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
       "patternTransform=\"rotate(45)\"><rect width=\"6\" height=\"6\" fill=\"#ffffff\"/><rect width=\"3\" "
       "height=\"6\" fill=\"" +
       std::string(kNonPositive) + "\"/></pattern></defs>\n";
  for (std::size_t k = 0; k < count; ++k) {
    const Surface &p = map.panels[k];
    const std::size_t c = scaleOf(k);
    Axis x, y;
    x.a = px[k];
    x.b = x.a + pw;
    y.a = top + ph;
    y.b = top;
    x.lo = map.x0 - 0.5;  // each cell centred on its value
    x.hi = map.x0 + map.cols - 0.5;
    y.lo = map.y0 - 0.5;
    y.hi = map.y0 + map.rows - 0.5;
    Ticks xt, yt;
    // The range must stay on the outer edges of the cells, so the ticks come straight from
    // NiceTicks instead of Fit, which may move lo and hi.
    xt.major = NiceTicks(x.lo, x.hi, 5);
    xt.step = xt.major.size() > 1 ? xt.major[1] - xt.major[0] : 1.0;
    yt.major = NiceTicks(y.lo, y.hi, 6);
    yt.step = yt.major.size() > 1 ? yt.major[1] - yt.major[0] : 1.0;
    const double cw = pw / map.cols, ch = ph / map.rows;
    s += Text((x.a + x.b) / 2, top - 10, p.title, "middle", 14, " fill=\"#222222\"");
    s += "<g shape-rendering=\"crispEdges\">\n";
    for (int i = 0; i < map.rows; ++i) {
      // Cells of one colour in a run along the row make one rectangle.
      const std::size_t e = static_cast<std::size_t>(i) * static_cast<std::size_t>(map.cols);
      const auto cell = [&](int j) {
        // Where the values end before the grid is full, the remaining cells are drawn as missing.
        return e + static_cast<std::size_t>(j) < p.z.size() ? shade(c, p.z[e + static_cast<std::size_t>(j)])
                                                            : std::string(kMissingCell);
      };
      for (int j = 0; j < map.cols;) {
        const std::string colour = cell(j);
        int run = 1;
        while (j + run < map.cols && cell(j + run) == colour) ++run;
        // Row 0 lies at the bottom, so y decreases as i grows. The extra 0.4 pixels overlap
        // neighbours drawn earlier or are covered by those drawn later, which hides seams; at the
        // outer edges the frame's line covers them.
        s += "<rect x=\"" + F(x.a + j * cw) + "\" y=\"" + F(y.a - (i + 1) * ch) + "\" width=\"" + F(run * cw + 0.4) +
             "\" height=\"" + F(ch + 0.4) + "\" fill=\"" + colour + "\"/>\n";
        j += run;
      }
    }
    s += "</g>\n";
    // Drawn after the cells, or they would hide the inner half of its lines; for the same reason
    // there is no grid.
    s += Frame(x, xt, y, yt, false, y.a);
    s += Text((x.a + x.b) / 2, y.a + 42, map.xlabel, "middle", 14, " fill=\"#222222\"");
    if (k == 0) {
      const double cx = x.a - 50, cy = (y.a + y.b) / 2;
      s += Text(cx, cy, map.ylabel, "middle", 14,
                " fill=\"#222222\" transform=\"rotate(-90 " + F(cx) + " " + F(cy) + ")\"");
    }
  }

  // The colour bars, with the ticks of their scales and the swatches of what has no colour.
  const double bw = 18;
  for (std::size_t b = 0; b < bx.size(); ++b) {
    const std::size_t c = barScale[b];
    const Axis &a = z[c];
    const Ticks &t = zt[c];
    // Numbered by bar, not by scale: one scale can have several bars, and an id must be unique in
    // the document.
    const std::string id = "bar" + std::to_string(b);
    // The gradient runs from y = 1, the bottom, up to y = 0, so offset 0 is the colour of the
    // lowest value, as on the axis of the bar.
    s += "<defs><linearGradient id=\"" + id + "\" x1=\"0\" y1=\"1\" x2=\"0\" y2=\"0\">\n";
    // 21 samples at steps of 0.05, which the two decimals of F write without loss.
    for (int k = 0; k <= 20; ++k)
      s += "<stop offset=\"" + F(k / 20.0) + "\" stop-color=\"" +
           (scales[c].diverging ? Diverging(k / 20.0) : Heat(k / 20.0)) + "\"/>\n";
    s += "</linearGradient></defs>\n";
    s += "<rect x=\"" + F(bx[b]) + "\" y=\"" + F(a.b) + "\" width=\"" + F(bw) + "\" height=\"" + F(a.a - a.b) +
         "\" fill=\"url(#" + id + ")\" stroke=\"#333333\"/>\n";
    s += "<g stroke=\"#333333\">\n";
    for (double v : t.major)
      if (v >= a.lo && v <= a.hi)
        s += "<line x1=\"" + F(bx[b] + bw) + "\" y1=\"" + F(a.At(v)) + "\" x2=\"" + F(bx[b] + bw + 5) + "\" y2=\"" +
             F(a.At(v)) + "\"/>\n";
    for (double v : t.minor)
      if (v >= a.lo && v <= a.hi)
        s += "<line x1=\"" + F(bx[b] + bw) + "\" y1=\"" + F(a.At(v)) + "\" x2=\"" + F(bx[b] + bw + 3) + "\" y2=\"" +
             F(a.At(v)) + "\"/>\n";
    s += "</g>\n<g fill=\"#333333\">\n";
    for (double v : t.major)
      if (v >= a.lo && v <= a.hi) s += Text(bx[b] + bw + 8, a.At(v) + 4, Label(v, t.decades ? v : t.step), "start", 12);
    s += "</g>\n";
    s += "<rect x=\"" + F(bx[b]) + "\" y=\"" + F(a.a + 14) + "\" width=\"" + F(bw) + "\" height=\"11\" fill=\"" +
         kMissingCell + "\" stroke=\"#333333\"/>\n";
    s += Text(bx[b] + bw + 6, a.a + 24, "missing", "start", 11, " fill=\"#333333\"");
    // Only a log scale hatches cells, so only its bar explains the hatching.
    if (a.log) {
      s += "<rect x=\"" + F(bx[b]) + "\" y=\"" + F(a.a + 30) + "\" width=\"" + F(bw) + "\" height=\"11\" fill=\"" +
           hatch + "\" stroke=\"#333333\"/>\n";
      s += Text(bx[b] + bw + 6, a.a + 40, "not above 0", "start", 11, " fill=\"#333333\"");
    }
    const double cx = bx[b] + bw + 72, cy = (a.a + a.b) / 2;
    s += Text(cx, cy, scales[c].label, "middle", 14,
              " fill=\"#222222\" transform=\"rotate(-90 " + F(cx) + " " + F(cy) + ")\"");
  }
  return s + "</svg>\n";
}

}  // namespace tavrel_plot
