// Fits a curve to one year of United States population mortality rates with MortFn: a polynomial
// in age for the logit (or the logarithm) of the rates, fitted at ages 30 to 90 by weighted least
// squares and extrapolated to age 100.
//
//   fit_curve [csv [sex [year [plow [phigh [force [logit]]]]]]]
//
// Every age has weight 1: in the transformed scale the relative errors of the rates count alike
// at every age. Rates observed beyond age 90 are shown next to the extrapolation. Writes
// fit_curve.csv and fit_curve.svg (the extrapolated part dashed) to the output folder.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "example_output.h"
#include "mortality_table.h"
#include "plot.h"
#include "tavrel.h"

int main(int argc, char **argv) {
  const std::string path = argc > 1 ? argv[1] : TAVREL_EXAMPLE_DATA;
  const std::string sex = argc > 2 ? argv[2] : "male";
  const int year = argc > 3 ? std::atoi(argv[3]) : 2014;
  const int plow = argc > 4 ? std::atoi(argv[4]) : 0;
  const int phigh = argc > 5 ? std::atoi(argv[5]) : 2;
  const int force = argc > 6 ? std::atoi(argv[6]) : 0;
  const int logit = argc > 7 ? std::atoi(argv[7]) : 1;
  const int dfirst = 30, dlast = 90, ofirst = 30, olast = 100;
  try {
    const MortalityTable t = ReadMortality(path, sex);
    std::vector<double> raw, weight(dlast - dfirst + 1, 1.0), grad(olast - ofirst + 1);
    for (int a = dfirst; a <= dlast; ++a) raw.push_back(t.At(year, a));
    std::vector<double> stat(2 + (phigh >= plow ? phigh - plow + 1 : 0));
    const int rc = MortFn(dfirst, dlast, ofirst, olast, plow, phigh, force, logit, raw.data(), weight.data(),
                          grad.data(), stat.data());
    if (rc != 0) {
      std::fprintf(stderr, "fit_curve: MortFn returned %d\n", rc);
      return 1;
    }
    std::printf("United States %s mortality %d: %s of %s by powers %d to %d of age, fitted at ages %d to %d\n\n",
                sex.c_str(), year, logit ? "logit" : "logarithm", force ? "the force of mortality" : "q", plow,
                phigh, dfirst, dlast);
    std::printf("%5s %14s %14s %9s\n", "age", "observed q", "fitted q", "ratio");
    for (int a = ofirst; a <= olast; ++a) {
      const double q = grad[a - ofirst];
      if (a >= t.firstAge && a <= t.lastAge) {
        const double o = t.At(year, a);
        std::printf("%5d %14.8f %14.8f %9.4f%s\n", a, o, q, q / o, a > dlast ? "   extrapolated" : "");
      } else {
        std::printf("%5d %14s %14.8f\n", a, "", q);
      }
    }
    std::printf("\nsquared deviations: transformed %.6g   rates %.6g\n", stat[0], stat[1]);
    for (int k = 0; k <= phigh - plow; ++k) std::printf("coefficient of age^%d: % .10e\n", plow + k, stat[2 + k]);

    // The fitted curve solid over the data ages and dashed beyond them, from age dlast on.
    const double none = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> ages, observed, fitted, extrapolated, dataAges, beyond;
    std::string csv = "age,observed,fitted\n";
    for (int a = ofirst; a <= olast; ++a) {
      const double o = a >= t.firstAge && a <= t.lastAge && t.Has(year, a) ? t.At(year, a) : none;
      const double q = grad[a - ofirst];
      ages.push_back(a);
      observed.push_back(a <= dlast ? o : none);
      beyond.push_back(a > dlast ? o : none);
      fitted.push_back(a <= dlast ? q : none);
      extrapolated.push_back(a >= dlast ? q : none);
      csv += std::to_string(a) + "," + (std::isnan(o) ? std::string() : Exact(o)) + "," + Exact(q) + "\n";
    }
    tavrel_plot::Chart chart;
    chart.title = "US " + sex + " mortality " + std::to_string(year) + ": " + (logit ? "logit" : "log") + " q by powers " +
                  std::to_string(plow) + "-" + std::to_string(phigh) + " of age, fitted at ages " +
                  std::to_string(dfirst) + "-" + std::to_string(dlast);
    chart.xlabel = "age";
    chart.ylabel = "q, annual probability of death (log scale)";
    chart.logy = true;
    chart.series.push_back({"observed, fitted (weight 1)", tavrel_plot::Mark::kPoints, ages, observed, {}, "", ""});
    chart.series.push_back(
        {"observed beyond the data ages", tavrel_plot::Mark::kPoints, ages, beyond, {}, "#9aa7b4", ""});
    chart.series.push_back({"fitted", tavrel_plot::Mark::kLine, ages, fitted, {}, "#c8372d", ""});
    chart.series.push_back({"extrapolated", tavrel_plot::Mark::kDashed, ages, extrapolated, {}, "#c8372d", ""});
    chart.shadeFrom = dlast;
    chart.shadeTo = olast;
    chart.shadeLabel = "extrapolation";
    const std::string csvPath = WriteOutput("fit_curve.csv", csv);
    const std::string svgPath = WriteOutput("fit_curve.svg", tavrel_plot::Svg(chart));
    std::printf("\nwrote %s\n  and %s (the picture)\n", csvPath.c_str(), svgPath.c_str());
  } catch (const std::exception &e) {
    std::fprintf(stderr, "fit_curve: %s\n", e.what());
    return 1;
  }
  return 0;
}
