// Graduates deaths published in the standard abridged age groups (0, 1-4, 5-9, ..., 80-84, 85+)
// into single ages by the fit library's grouped counts model, against the single-age graduation
// of the same deaths. The counts are those of graduate_counts: a population of RADIX at birth
// falling by e every 40 years of age, E = round(RADIX*e^(-age/40)), D = round(E*q) at the United
// States rates q of one year, ages 0-100; the deaths are summed over the groups (85+ over 85-100),
// the exposures kept by single age, and both fits choose their smoothing by REML.
//
//   graduate_grouped [csv [sex [year [order [RADIX]]]]]
//
// Prints both fits and the rates at a few ages; writes graduate_grouped.csv (the single ages:
// their own deaths, the group's, both graduated rates and their bounds) and graduate_grouped.svg
// (the groups' observed rates as steps, the single ages' as points, both graduations with the
// grouped one's 95% bounds) to the output folder, and the data as the tool reads them:
// grouped_deaths.csv (age as the groups' labels, deaths, exposure) and single_exposures.csv (age,
// exposure), for
//   tavrel graduate --deaths deaths --exposure exposure --exposures single_exposures.csv
//       --open-to 100 --log --plot grouped.svg -o single_ages.csv grouped_deaths.csv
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
constexpr double kZ = 1.96;

}  // namespace

int main(int argc, char **argv) {
  const std::string path = argc > 1 ? argv[1] : TAVREL_EXAMPLE_DATA;
  const std::string sex = argc > 2 ? argv[2] : "male";
  const int year = argc > 3 ? std::atoi(argv[3]) : 2014;
  const int order = argc > 4 ? std::atoi(argv[4]) : 2;
  const double radix = argc > 5 ? std::atof(argv[5]) : 1e5;
  try {
    const MortalityTable t = ReadMortality(path, sex);
    if (t.firstAge != 0) throw std::runtime_error("the abridged groups start at age 0, the table at " +
                                                  std::to_string(t.firstAge));
    const int n = kLastAge + 1;
    const PseudoCounts counts = MakePseudoCounts(t, year, 0, n, radix);
    const std::vector<double> &ages = counts.ages, &deaths = counts.deaths, &exposure = counts.exposure;
    std::vector<double> observed(n);
    for (int i = 0; i < n; ++i) observed[i] = deaths[i] / exposure[i];
    // The groups: 0, 1-4, then five years each to 80-84, and 85+ (85-100).
    std::vector<int32_t> first = {0, 1};
    for (int a = 5; a <= 85; a += 5) first.push_back(a);
    const auto k = static_cast<int32_t>(first.size());
    std::vector<double> grouped(first.size(), 0.0), groupExposure(first.size(), 0.0);
    for (int32_t g = 0; g < k; ++g)
      for (int i = first[g]; i < (g + 1 < k ? first[g + 1] : n); ++i) {
        grouped[g] += deaths[i];
        groupExposure[g] += exposure[i];
      }

    std::vector<double> theta(n), se(n), edf(n), diag(TAVREL_FIT_DIAG_SIZE);
    std::vector<double> single(n), singleSe(n), singleDiag(TAVREL_FIT_DIAG_SIZE);
    char msg[TAVREL_FIT_MSG_SIZE];
    int32_t rc = TavrelFitGrouped1(n, order, TAVREL_FIT_REML, 0.0, 0.0, 0.0, 0, 0, k, first.data(), grouped.data(),
                                   exposure.data(), theta.data(), se.data(), edf.data(), diag.data(), msg);
    if (rc == 0)
      rc = TavrelFitCounts1(n, order, TAVREL_FIT_REML, 0.0, 0.0, 0.0, 0, 0, deaths.data(), exposure.data(),
                            single.data(), singleSe.data(), nullptr, singleDiag.data(), msg);
    if (rc != 0) {
      std::fprintf(stderr, "graduate_grouped: %s\n", msg);
      return 1;
    }
    std::printf("United States %s mortality %d as counts of %g at birth, ages 0-%d: order %d, h by REML\n", sex.c_str(),
                year, radix, kLastAge, order);
    std::printf("  %d abridged groups into single ages: h = %.6g, edf = %.2f of %d groups, %.0f evaluations\n", k,
                diag[TAVREL_FIT_H], diag[TAVREL_FIT_EDF], k, diag[TAVREL_FIT_EVALUATIONS]);
    std::printf("  the single ages themselves:         h = %.6g, edf = %.2f of %d ages\n\n", singleDiag[TAVREL_FIT_H],
                singleDiag[TAVREL_FIT_EDF], n);
    std::printf("%5s %12s %12s %12s %12s\n", "age", "D/E", "by groups", "by ages", "groups/ages");
    std::string csv = "age,deaths,exposure,observed,group,group_deaths,rate_grouped,lower_95,upper_95,rate_single\n";
    std::string groupCsv = "age,deaths,exposure\n", exposureCsv = "age,exposure\n";
    std::vector<double> rate(n), lower(n), upper(n), singleRate(n), stepX, stepY;
    int32_t g = 0;
    for (int i = 0; i < n; ++i) {
      if (g + 1 < k && i == first[g + 1]) ++g;
      rate[i] = std::exp(theta[i]);
      lower[i] = std::exp(theta[i] - kZ * se[i]);
      upper[i] = std::exp(theta[i] + kZ * se[i]);
      singleRate[i] = std::exp(single[i]);
      if (i % 10 == 0 || i == 1 || i == 4)
        std::printf("%5d %12.8f %12.8f %12.8f %12.4f\n", i, observed[i], rate[i], singleRate[i], rate[i] / singleRate[i]);
      const int last = g + 1 < k ? first[g + 1] - 1 : n - 1;
      const std::string label = last == first[g] ? std::to_string(first[g])
                                : g + 1 == k     ? std::to_string(first[g]) + "+"
                                                 : std::to_string(first[g]) + "-" + std::to_string(last);
      csv += std::to_string(i) + "," + Exact(deaths[i]) + "," + Exact(exposure[i]) + "," + Exact(observed[i]) + "," +
             label + "," + Exact(grouped[g]) + "," + Exact(rate[i]) + "," + Exact(lower[i]) + "," + Exact(upper[i]) +
             "," + Exact(singleRate[i]) + "\n";
      if (i == first[g]) groupCsv += label + "," + Exact(grouped[g]) + "," + Exact(groupExposure[g]) + "\n";
      exposureCsv += std::to_string(i) + "," + Exact(exposure[i]) + "\n";
    }
    for (int32_t j = 0; j < k; ++j) {  // the groups' rates as steps over their ages
      const double r = grouped[j] / groupExposure[j];
      stepX.push_back(first[j]);
      stepY.push_back(r);
      stepX.push_back(j + 1 < k ? first[j + 1] : n);
      stepY.push_back(r);
    }
    std::vector<double> mid(n);
    for (int i = 0; i < n; ++i) mid[i] = ages[i] + 0.5;

    tavrel_plot::Chart chart;
    char title[200];
    std::snprintf(title, sizeof title, "United States %s %d, %d abridged groups into single ages (h = %.4g) "
                  "against the single ages (h = %.4g)", sex.c_str(), year, k, diag[TAVREL_FIT_H],
                  singleDiag[TAVREL_FIT_H]);
    chart.title = title;
    chart.xlabel = "age";
    chart.ylabel = "death rate (log scale)";
    chart.logy = true;
    chart.series.push_back({"observed D/E of each single age", tavrel_plot::Mark::kPoints, mid, observed, exposure, "",
                            ""});
    chart.series.push_back({"observed D/E of each group", tavrel_plot::Mark::kLine, stepX, stepY, {}, "#555555", ""});
    chart.series.push_back({"graduated from the single ages", tavrel_plot::Mark::kDashed, mid, singleRate, {},
                            "#2a6fb0", ""});
    chart.series.push_back({"graduated from the groups", tavrel_plot::Mark::kLine, mid, rate, {}, "#c8372d", ""});
    chart.bands.push_back({"95% bounds from the groups", mid, lower, upper, "#e8a29b"});
    const std::string csvPath = WriteOutput("graduate_grouped.csv", csv);
    const std::string svgPath = WriteOutput("graduate_grouped.svg", tavrel_plot::Svg(chart));
    const std::string groupPath = WriteOutput("grouped_deaths.csv", groupCsv);
    const std::string exposurePath = WriteOutput("single_exposures.csv", exposureCsv);
    std::printf("\nwrote %s\n  and the picture %s\n", csvPath.c_str(), svgPath.c_str());
    std::printf("  and the data as the tool reads them, %s and %s\n", groupPath.c_str(), exposurePath.c_str());
  } catch (const std::exception &e) {
    std::fprintf(stderr, "graduate_grouped: %s\n", e.what());
    return 1;
  }
  return 0;
}
