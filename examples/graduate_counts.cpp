// Graduates deaths and exposures by the fit library's counts model: D ~ Poisson(E*mu), with the
// Whittaker-Henderson penalty on ln mu and its smoothing chosen by REML. The counts are those of a
// population of RADIX at birth falling by e every 40 years of age, E = round(RADIX*e^(-age/40)),
// with D = round(E*q) deaths at the United States rates q of one year. With a small RADIX (2000,
// say) many ages have no death: ordinary data to this model, drawn on a row of their own below
// the log axis.
//
//   graduate_counts [csv [sex [year [order [RADIX]]]]]
//
// Prints the chosen h and the graduated rates with their 95% bounds; writes graduate_counts.csv
// and graduate_counts.svg (the observed D/E, the graduated rate and its bounds) to the output
// folder.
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

constexpr int kLastAge = 100;
constexpr double kZ = 1.96;  // the two-sided 95% point of the normal distribution

}  // namespace

int main(int argc, char **argv) {
  const std::string path = argc > 1 ? argv[1] : TAVREL_EXAMPLE_DATA;
  const std::string sex = argc > 2 ? argv[2] : "male";
  const int year = argc > 3 ? std::atoi(argv[3]) : 2014;
  const int order = argc > 4 ? std::atoi(argv[4]) : 2;
  const double radix = argc > 5 ? std::atof(argv[5]) : 1e5;
  try {
    const MortalityTable t = ReadMortality(path, sex);
    const int first = t.firstAge, n = kLastAge - first + 1;
    if (n < 1) throw std::runtime_error("the first age, " + std::to_string(first) + ", lies past 100");
    const PseudoCounts counts = MakePseudoCounts(t, year, first, n, radix);
    const std::vector<double> &ages = counts.ages, &deaths = counts.deaths, &exposure = counts.exposure;
    std::vector<double> observed(n);
    int none = 0;
    for (int i = 0; i < n; ++i) {
      observed[i] = exposure[i] > 0.0 ? deaths[i] / exposure[i] : std::nan("");
      none += deaths[i] == 0.0 && exposure[i] > 0.0;
    }

    std::vector<double> theta(n), se(n), edf(n), diag(TAVREL_FIT_DIAG_SIZE);
    char msg[TAVREL_FIT_MSG_SIZE];
    // h = 0: chosen by REML; tol and maxit 0: the library's defaults (1e-12, 100 iterations).
    const int32_t rc = TavrelFitCounts1(n, order, TAVREL_FIT_REML, 0.0, 0.0, 0.0, 0, 0, deaths.data(), exposure.data(),
                                        theta.data(), se.data(), edf.data(), diag.data(), msg);
    if (rc != 0) {
      std::fprintf(stderr, "graduate_counts: %s\n", msg);
      return 1;
    }
    const double h = diag[TAVREL_FIT_H];
    std::printf("United States %s mortality %d as counts of %g at birth, ages %d-%d (%d without a death): "
                "Poisson, order %d\n",
                sex.c_str(), year, radix, first, kLastAge, none, order);
    std::printf("REML chose h = %.6g in %.0f evaluations%s; edf = %.2f of %d; iterations of the last fit: %.0f\n\n",
                h, diag[TAVREL_FIT_EVALUATIONS], diag[TAVREL_FIT_AT_BOUND] != 0.0 ? " (at a bound of the search)" : "",
                diag[TAVREL_FIT_EDF], n, diag[TAVREL_FIT_ITERATIONS]);
    std::printf("%5s %8s %9s %12s %12s %12s %12s %12s\n", "age", "D", "E", "D/E", "rate", "q", "lower 95%",
                "upper 95%");
    std::string csv = "age,deaths,exposure,observed,rate,q,se_ln_rate,lower_95,upper_95,edf\n";
    std::vector<double> rate(n), lower(n), upper(n);
    for (int i = 0; i < n; ++i) {
      rate[i] = std::exp(theta[i]);
      const double q = -std::expm1(-rate[i]);  // 1 - e^-mu
      lower[i] = std::exp(theta[i] - kZ * se[i]);
      upper[i] = std::exp(theta[i] + kZ * se[i]);
      std::printf("%5d %8.0f %9.0f %12.8f %12.8f %12.8f %12.8f %12.8f\n", first + i, deaths[i], exposure[i],
                  observed[i], rate[i], q, lower[i], upper[i]);
      csv += std::to_string(first + i) + "," + Exact(deaths[i]) + "," + Exact(exposure[i]) + "," +
             (std::isfinite(observed[i]) ? Exact(observed[i]) : "") + "," + Exact(rate[i]) + "," + Exact(q) + "," +
             Exact(se[i]) + "," + Exact(lower[i]) + "," + Exact(upper[i]) + "," + Exact(edf[i]) + "\n";
    }

    tavrel_plot::Chart chart;
    char title[160];
    std::snprintf(title, sizeof title, "United States %s mortality %d, counts of %g at birth: h = %.4g by REML",
                  sex.c_str(), year, radix, h);
    chart.title = title;
    chart.xlabel = "age";
    chart.ylabel = "death rate (log scale)";
    chart.logy = true;
    tavrel_plot::Series seen{"observed D/E (area by exposure)", tavrel_plot::Mark::kPoints, ages, observed, exposure,
                             "", ""};
    seen.zeroRow = true;  // an age without a death: on the row 0, below the axis
    chart.series.push_back(seen);
    chart.series.push_back({"graduated rate", tavrel_plot::Mark::kLine, ages, rate, {}, "#c8372d", ""});
    chart.bands.push_back({"95% bounds, e^(ln rate ± 1.96 se)", ages, lower, upper, "#e8a29b"});
    const std::string csvPath = WriteOutput("graduate_counts.csv", csv);
    const std::string svgPath = WriteOutput("graduate_counts.svg", tavrel_plot::Svg(chart));
    std::printf("\nwrote %s\n  and the picture %s\n", csvPath.c_str(), svgPath.c_str());
  } catch (const std::exception &e) {
    std::fprintf(stderr, "graduate_counts: %s\n", e.what());
    return 1;
  }
  return 0;
}
