// Pictures of graduations as self-contained SVG: a chart of series over one axis (points, lines,
// dashed lines, bands between two curves, a shaded span), linear or logarithmic in y, with a row
// for the points at 0 below a log axis; and heat maps of grids side by side,
// each on one of a few colour scales with its own bar. Axes get "nice" ticks (1, 2 or 5 times a
// power of ten; decades on a log scale, or plain ticks where a log range is narrow), labels and a
// legend. No scripts, no fonts or images fetched from anywhere.
#ifndef TAVREL_TOOLS_PLOT_H
#define TAVREL_TOOLS_PLOT_H

#include <string>
#include <vector>

namespace tavrel_plot {

enum class Mark { kPoints, kLine, kDashed };

struct Series {
  std::string label;
  Mark mark = Mark::kLine;
  std::vector<double> x, y;  // points with a non-finite y (or y <= 0 on a log scale) are left out
  // kPoints: a weight for each point, drawn as its area (the largest weight gets the largest
  // point; a weight of 0 draws a ring). Empty: every point alike.
  std::vector<double> weight;
  std::string colour;  // "#rrggbb"; empty: the next colour of the palette
  // Not empty: the points with y <= 0 are marked with a triangle (on a log scale at the foot of
  // the axis, where they cannot be placed), under this label in the legend.
  std::string nonPositive;
  // kPoints on a log scale: the points with y == 0 (no deaths, say) are drawn as points too, in a
  // row below the axis that a break sets off and that is labelled 0. On a linear scale 0 has its
  // place anyway.
  bool zeroRow = false;
};

// A shaded band from lo to hi at each x, such as a curve's standard errors, drawn behind the
// series. A point whose lo or hi is not finite (or whose hi is not above 0 on a log scale) breaks
// the band; a lo not above 0 on a log scale runs to the foot of the axis.
struct Band {
  std::string label;
  std::vector<double> x, lo, hi;
  std::string colour;  // "#rrggbb"; empty: a light grey blue
  // false: the y axis is set by the series alone, and the band runs off it where it reaches
  // beyond (an extrapolation's, say, which would otherwise flatten the data).
  bool widensAxis = true;
};

struct Chart {
  std::string title, xlabel, ylabel;
  bool logy = false;
  std::vector<Series> series;
  std::vector<Band> bands;
  // An x span drawn shaded behind the series, e.g. where a curve is extrapolated; none when
  // shadeFrom >= shadeTo.
  double shadeFrom = 0.0, shadeTo = 0.0;
  std::string shadeLabel;
};

// A colour scale of heat maps, drawn as a bar beside the last of its panels. Linear or
// logarithmic from dark blue through green to yellow; or diverging: blue below the middle, white
// at it, red above, symmetric about it; the middle is 1 on a log scale (for ratios), 0 on a
// linear one (for differences).
struct ColourScale {
  std::string label;
  bool log = false;
  bool diverging = false;
};

// A row x col grid of values, row-major: row i at y = y0 + i, column j at x = x0 + j. Non-finite
// values are missing, drawn grey; values <= 0 on a log scale are "not positive", hatched.
struct Surface {
  std::string title;
  std::vector<double> z;
  int scale = 0;  // its colour scale in HeatMap::scales
};

struct HeatMap {
  std::string title, xlabel, ylabel;
  int rows = 0, cols = 0;
  double x0 = 0.0, y0 = 0.0;
  std::vector<ColourScale> scales;
  std::vector<Surface> panels;  // drawn left to right; the panels of one scale next to each other
};

std::string Svg(const Chart &chart);
std::string Svg(const HeatMap &map);

// Ticks between lo and hi: about count multiples of 1, 2 or 5 times a power of ten.
std::vector<double> NiceTicks(double lo, double hi, int count);

}  // namespace tavrel_plot

#endif  // TAVREL_TOOLS_PLOT_H
