// Graduates United States population mortality rates over age and calendar year at once by
// two-dimensional Whittaker-Henderson.
//
//   graduate_grid [csv [sex [age_order [age_h [year_order [year_h]]]]]]
//
// The grid has one row per age and one column per year, so the differences along a grid row run
// over the years (horder, h) and those down a grid column over the ages (vorder, v). Each rate is
// weighted by 1/q, the inverse of its variance under a Poisson count with equal exposure at every
// age, so that the fit follows the young ages as closely as the old ones. The defaults smooth
// lightly over the ages, where the rates are smooth already apart from their fall after age 0,
// and strongly over the years, where the rates of the oldest ages are noisy. Writes
// graduate_grid.csv and graduate_grid.svg (heat maps of the observed and graduated rates) to the
// output folder.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "example_output.h"
#include "mortality_table.h"
#include "plot.h"
#include "tavrel.h"

int main(int argc, char **argv) {
  const std::string path = argc > 1 ? argv[1] : TAVREL_EXAMPLE_DATA;
  const std::string sex = argc > 2 ? argv[2] : "male";
  const int vorder = argc > 3 ? std::atoi(argv[3]) : 3;
  const double v = argc > 4 ? std::atof(argv[4]) : 0.1;
  const int horder = argc > 5 ? std::atoi(argv[5]) : 2;
  const double h = argc > 6 ? std::atof(argv[6]) : 100.0;
  try {
    const MortalityTable t = ReadMortality(path, sex);
    const int row = t.Ages(), col = t.Years();
    const std::size_t n = static_cast<std::size_t>(row) * static_cast<std::size_t>(col);
    std::vector<double> raw(n), weight(n), grad(n), stat(5);
    for (int i = 0; i < row; ++i)
      for (int j = 0; j < col; ++j) {
        const std::size_t e = static_cast<std::size_t>(i) * col + j;
        raw[e] = t.At(t.firstYear + j, t.firstAge + i);
        weight[e] = 1.0 / raw[e];
      }
    char msg[TAVREL_L2G_MSG_SIZE];
    const int rc = TavrelL2G(row, col, horder, vorder, h, v, 0.0, 0.0, 0.0, raw.data(), weight.data(), grad.data(),
                             stat.data(), nullptr, nullptr, msg);
    if (rc != 0) {
      std::fprintf(stderr, "%s", msg);
      return 1;
    }

    std::printf("United States %s mortality, ages %d-%d x years %d-%d (%d x %d)\n", sex.c_str(), t.firstAge,
                t.lastAge, t.firstYear, t.lastYear, row, col);
    std::printf("over ages: order %d, v = %g   over years: order %d, h = %g\n\n", vorder, v, horder, h);

    const int ages[] = {0, 1, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 109};
    std::vector<int> years;
    for (int y = t.firstYear; y <= t.lastYear; y += 15) years.push_back(y);
    if (years.back() != t.lastYear) years.push_back(t.lastYear);
    std::printf("observed q / graduated q\n%5s", "age");
    for (int y : years) std::printf(" %21d", y);
    std::printf("\n");
    for (int age : ages) {
      if (age < t.firstAge || age > t.lastAge) continue;
      std::printf("%5d", age);
      for (int y : years) {
        const std::size_t e = static_cast<std::size_t>(age - t.firstAge) * col + (y - t.firstYear);
        std::printf("  %9.6f /%9.6f", raw[e], grad[e]);
      }
      std::printf("\n");
    }

    // How far the graduation moved the rates, relative to each rate.
    double worst = 0.0;
    std::size_t at = 0;
    for (std::size_t e = 0; e < n; ++e) {
      const double z = std::fabs(grad[e] / raw[e] - 1.0);
      if (z > worst) {
        worst = z;
        at = e;
      }
    }
    std::printf("\nlargest relative change %.2f%% at age %d in %d\n", 100 * worst,
                t.firstAge + static_cast<int>(at / col), t.firstYear + static_cast<int>(at % col));
    std::printf("objective %.6g   fit %.6g   smoothness over years %.6g   over ages %.6g\n", stat[0], stat[1],
                stat[2], stat[3]);

    std::string csv = "year,age,observed,graduated\n";
    for (int j = 0; j < col; ++j)
      for (int i = 0; i < row; ++i) {
        const std::size_t e = static_cast<std::size_t>(i) * col + j;
        csv += std::to_string(t.firstYear + j) + "," + std::to_string(t.firstAge + i) + "," + Exact(raw[e]) + "," +
               Exact(grad[e]) + "\n";
      }
    tavrel_plot::HeatMap map;
    map.title = "United States " + sex + " mortality by age and year, graduated in both directions";
    map.xlabel = "year";
    map.ylabel = "age";
    map.scales.push_back({"q (log scale)", true, false});
    map.rows = row;
    map.cols = col;
    map.x0 = t.firstYear;
    map.y0 = t.firstAge;
    map.panels.push_back({"observed", raw, 0});
    map.panels.push_back({"graduated", grad, 0});
    const std::string csvPath = WriteOutput("graduate_grid.csv", csv);
    const std::string svgPath = WriteOutput("graduate_grid.svg", tavrel_plot::Svg(map));
    std::printf("\nwrote %s\n  and %s (the picture)\n", csvPath.c_str(), svgPath.c_str());
  } catch (const std::exception &e) {
    std::fprintf(stderr, "graduate_grid: %s\n", e.what());
    return 1;
  }
  return 0;
}
