// Pictures of graduations as self-contained SVG: a chart of series over one axis (points, lines,
// dashed lines, a shaded span), linear or logarithmic in y, and heat maps of grids side by side on
// one colour scale. Axes get "nice" ticks (1, 2 or 5 times a power of ten; decades on a log
// scale), labels and a legend. No scripts, no fonts or images fetched from anywhere.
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
};

struct Chart {
  std::string title, xlabel, ylabel;
  bool logy = false;
  std::vector<Series> series;
  // An x span drawn shaded behind the series, e.g. where a curve is extrapolated; none when
  // shadeFrom >= shadeTo.
  double shadeFrom = 0.0, shadeTo = 0.0;
  std::string shadeLabel;
};

// A row x col grid of values, row-major: row i at y = y0 + i, column j at x = x0 + j.
struct Surface {
  std::string title;
  std::vector<double> z;  // non-finite values (or z <= 0 on a log scale) are drawn grey
};

struct HeatMap {
  std::string title, xlabel, ylabel, zlabel;
  bool logz = false;
  int rows = 0, cols = 0;
  double x0 = 0.0, y0 = 0.0;
  std::vector<Surface> panels;  // drawn left to right, one colour scale for all
};

std::string Svg(const Chart &chart);
std::string Svg(const HeatMap &map);

// Ticks between lo and hi: about count multiples of 1, 2 or 5 times a power of ten.
std::vector<double> NiceTicks(double lo, double hi, int count);

}  // namespace tavrel_plot

#endif  // TAVREL_TOOLS_PLOT_H
