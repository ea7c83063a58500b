// Lets the fit library choose the smoothing of one year of United States mortality, and says how
// sure the graduation is. The rates are turned into the counts of a population with 100,000 at
// birth, E = round(1e5*e^(-age/40)) and D = round(E*q), and graduated as y = ln(D/E) with the
// weight D, the inverse of the variance of y: the weights are inverse variances, so REML can
// read the noise from them, and the standard errors sqrt((A^-1)_ii) mean what they say.
//
//   choose_smoothing [csv [sex [year [order [last age]]]]]
//
// Prints the smoothing that each criterion chooses, and the REML graduation with its standard
// errors and effective degrees of freedom; writes choose_smoothing.csv and choose_smoothing.svg
// (the graduation with a band of -+2 standard errors) to the output folder.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "example_output.h"
#include "mortality_table.h"
#include "plot.h"
#include "pseudo_counts.h"
#include "tavrel/fit.h"

namespace {

constexpr double kRadix = 1e5;  // the population at birth of the counts (pseudo_counts.h)

// The criteria, each with the slot of its value in the diagnosis.
struct Criterion {
  int32_t code;
  const char *name;
  int slot;
};
constexpr Criterion kCriteria[] = {{TAVREL_FIT_REML, "REML", TAVREL_FIT_REML_VALUE},
                                   {TAVREL_FIT_GCV, "GCV", TAVREL_FIT_GCV_VALUE},
                                   {TAVREL_FIT_AIC, "AIC", TAVREL_FIT_AIC_VALUE},
                                   {TAVREL_FIT_BIC, "BIC", TAVREL_FIT_BIC_VALUE}};

}  // namespace

int main(int argc, char **argv) {
  const std::string path = argc > 1 ? argv[1] : TAVREL_EXAMPLE_DATA;
  const std::string sex = argc > 2 ? argv[2] : "male";
  const int year = argc > 3 ? std::atoi(argv[3]) : 2014;
  const int order = argc > 4 ? std::atoi(argv[4]) : 2;
  const int last = argc > 5 ? std::atoi(argv[5]) : 100;
  try {
    const MortalityTable t = ReadMortality(path, sex);
    const int first = t.firstAge, n = last - first + 1;
    if (n < 1) throw std::runtime_error("the last age is below the first, " + std::to_string(first));
    const PseudoCounts counts = MakePseudoCounts(t, year, first, n, kRadix);
    const std::vector<double> &ages = counts.ages, &deaths = counts.deaths, &exposure = counts.exposure;
    std::vector<double> y(n), weight(n);
    for (int i = 0; i < n; ++i) {
      if (deaths[i] == 0.0)
        throw std::runtime_error("no death at age " + std::to_string(first + i) +
                                 ": ln(D/E) has no value there (the counts model takes it: graduate_counts)");
      y[i] = std::log(deaths[i] / exposure[i]);
      weight[i] = deaths[i];  // Var(ln(D/E)) is about 1/D
    }

    std::printf("United States %s mortality %d, ages %d-%d: y = ln(D/E) with weight D, differences of order %d\n\n",
                sex.c_str(), year, first, last, order);
    std::printf("%-9s %12s %8s %12s %12s\n", "criterion", "h chosen", "edf", "criterion", "evaluations");
    // Each criterion chooses its h (h = 0: chosen); the graduation kept is REML's, the first.
    std::vector<double> grad(n), se(n), edf(n), diag(TAVREL_FIT_DIAG_SIZE);
    std::vector<double> otherGrad(n), otherDiag(TAVREL_FIT_DIAG_SIZE);
    char msg[TAVREL_FIT_MSG_SIZE];
    for (const Criterion &c : kCriteria) {
      const bool reml = c.code == TAVREL_FIT_REML;
      double *g = reml ? grad.data() : otherGrad.data(), *d = reml ? diag.data() : otherDiag.data();
      const int32_t rc = TavrelFit1(n, order, c.code, 0.0, 0.0, 0.0, y.data(), weight.data(), g,
                                    reml ? se.data() : nullptr, reml ? edf.data() : nullptr, d, nullptr, nullptr, msg);
      if (rc != 0) {
        std::fprintf(stderr, "choose_smoothing: %s\n", msg);
        return 1;
      }
      std::printf("%-9s %12.6g %8.2f %12.6g %12.0f%s\n", c.name, d[TAVREL_FIT_H], d[TAVREL_FIT_EDF], d[c.slot],
                  d[TAVREL_FIT_EVALUATIONS], d[TAVREL_FIT_AT_BOUND] != 0.0 ? "  (at a bound of the search)" : "");
    }
    const double h = diag[TAVREL_FIT_H];

    std::printf("\nREML: h = %.6g, edf = %.2f of %d, dev = %.6g, pen = %.6g\n\n", h, diag[TAVREL_FIT_EDF], n,
                diag[TAVREL_FIT_DEV], diag[TAVREL_FIT_PEN]);
    std::printf("%5s %7s %7s %11s %11s %9s %7s %12s\n", "age", "D", "E", "y", "graduated", "se", "edf",
                "graduated q");
    std::string csv = "age,deaths,exposure,y,graduated,se,edf\n";
    std::vector<double> lo(n), hi(n);
    for (int i = 0; i < n; ++i) {
      std::printf("%5d %7.0f %7.0f %11.6f %11.6f %9.6f %7.4f %12.8f\n", first + i, deaths[i], exposure[i], y[i],
                  grad[i], se[i], edf[i], -std::expm1(-std::exp(grad[i])));
      csv += std::to_string(first + i) + "," + Exact(deaths[i]) + "," + Exact(exposure[i]) + "," + Exact(y[i]) +
             "," + Exact(grad[i]) + "," + Exact(se[i]) + "," + Exact(edf[i]) + "\n";
      lo[i] = grad[i] - 2 * se[i];
      hi[i] = grad[i] + 2 * se[i];
    }

    tavrel_plot::Chart chart;
    char title[160];
    std::snprintf(title, sizeof title, "United States %s mortality %d: h = %.4g chosen by REML, edf %.1f", sex.c_str(),
                  year, h, diag[TAVREL_FIT_EDF]);
    chart.title = title;
    chart.xlabel = "age";
    chart.ylabel = "y = ln(D/E), the log of the death rate";
    chart.series.push_back({"observed (area by weight D)", tavrel_plot::Mark::kPoints, ages, y, weight, "", ""});
    chart.series.push_back({"graduated", tavrel_plot::Mark::kLine, ages, grad, {}, "#c8372d", ""});
    chart.bands.push_back({"graduated ± 2 standard errors", ages, lo, hi, "#e8a29b"});
    const std::string csvPath = WriteOutput("choose_smoothing.csv", csv);
    const std::string svgPath = WriteOutput("choose_smoothing.svg", tavrel_plot::Svg(chart));
    std::printf("\nwrote %s\n  and the picture %s\n", csvPath.c_str(), svgPath.c_str());
  } catch (const std::exception &e) {
    std::fprintf(stderr, "choose_smoothing: %s\n", e.what());
    return 1;
  }
  return 0;
}
