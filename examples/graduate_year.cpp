// Graduates one year of United States population mortality rates by Whittaker-Henderson, three
// ways: plain differences; differences with a trend r, which vanish on (1 + r)^age, the geometric
// growth of adult mortality; and blended with a standard table, the rates of ten years earlier.
//
//   graduate_year [csv [sex [year [order [h]]]]]
//
// Each rate is weighted by 1/q, the inverse of its variance under a Poisson count with equal
// exposure at every age, so that the fit follows the young ages as closely as the old ones.
// Writes graduate_year.csv, graduate_year.svg (the rates, the plain graduation and the table) and
// graduate_year_ratios.svg (the three graduations and the table divided by the observed rates,
// where they part) to the output folder.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "example_output.h"
#include "mortality_table.h"
#include "plot.h"
#include "tavrel.h"

namespace {

constexpr double kTrend = 0.09;        // adult mortality grows about 9% a year of age
constexpr double kTableShare = 0.3;    // factor: the share of the fit given to the table
constexpr int kTableYearsBefore = 10;  // the table: the rates of this many years earlier

}  // namespace

int main(int argc, char **argv) {
  const std::string path = argc > 1 ? argv[1] : TAVREL_EXAMPLE_DATA;
  const std::string sex = argc > 2 ? argv[2] : "male";
  const int year = argc > 3 ? std::atoi(argv[3]) : 2014;
  const int order = argc > 4 ? std::atoi(argv[4]) : 3;
  const double h = argc > 5 ? std::atof(argv[5]) : 10.0;
  const int tableYear = year - kTableYearsBefore;
  try {
    const MortalityTable t = ReadMortality(path, sex);
    const int n = t.Ages();
    std::vector<double> raw(n), weight(n), table(n), tweight(n), ages(n);
    for (int i = 0; i < n; ++i) {
      ages[i] = t.firstAge + i;
      raw[i] = t.At(year, t.firstAge + i);
      weight[i] = 1.0 / raw[i];
      table[i] = t.At(tableYear, t.firstAge + i);
      tweight[i] = 1.0 / table[i];
    }
    std::vector<double> plain(n), trend(n), blend(n), stat(5), trendStat(5), blendStat(5);
    char msg[TAVREL_L1G_MSG_SIZE];
    int rc = TavrelL1G(n, order, h, 0.0, 0.0, raw.data(), weight.data(), plain.data(), stat.data(), nullptr,
                       nullptr, msg);
    if (rc == 0)
      rc = TavrelL1G(n, order, h, kTrend, 0.0, raw.data(), weight.data(), trend.data(), trendStat.data(), nullptr,
                     nullptr, msg);
    if (rc == 0)
      rc = TavrelL1G(n, order, h, 0.0, kTableShare, raw.data(), weight.data(), blend.data(), blendStat.data(),
                     tweight.data(), table.data(), msg);
    if (rc != 0) {
      std::fprintf(stderr, "%s", msg);
      return 1;
    }
    std::printf("United States %s mortality %d, order %d, h = %g; trend r = %g; table %d with factor %g\n\n",
                sex.c_str(), year, order, h, kTrend, tableYear, kTableShare);
    std::printf("%5s %12s %12s %9s %12s %12s %12s\n", "age", "observed q", "graduated q", "ratio", "with trend",
                "table", "blended");
    std::string csv = "age,observed,weight,graduated,graduated_trend,table,blended\n";
    for (int i = 0; i < n; ++i) {
      std::printf("%5d %12.8f %12.8f %9.4f %12.8f %12.8f %12.8f\n", t.firstAge + i, raw[i], plain[i],
                  plain[i] / raw[i], trend[i], table[i], blend[i]);
      csv += std::to_string(t.firstAge + i) + "," + Exact(raw[i]) + "," + Exact(weight[i]) + "," + Exact(plain[i]) +
             "," + Exact(trend[i]) + "," + Exact(table[i]) + "," + Exact(blend[i]) + "\n";
    }
    std::printf("\nobjective %.6g   fit %.6g   smoothness %.6g\n", stat[0], stat[1], stat[2]);
    std::printf("with trend: objective %.6g   fit %.6g   smoothness %.6g\n", trendStat[0], trendStat[1], trendStat[2]);
    std::printf("blended:    objective %.6g   fit %.6g   smoothness %.6g   fit to the table %.6g\n", blendStat[0],
                blendStat[1], blendStat[2], blendStat[4]);

    // The rates and the plain graduation with the table; the three graduations part only on the
    // scale of the second picture, where each is divided by the observed rates.
    tavrel_plot::Chart chart;
    chart.title = "United States " + sex + " mortality " + std::to_string(year) + ": order " + std::to_string(order) +
                  ", h = " + Exact(h);
    chart.xlabel = "age";
    chart.ylabel = "q, annual probability of death (log scale)";
    chart.logy = true;
    chart.series.push_back({"observed (area by weight 1/q)", tavrel_plot::Mark::kPoints, ages, raw, weight, "", ""});
    chart.series.push_back({"table: " + std::to_string(tableYear) + " rates", tavrel_plot::Mark::kDashed, ages, table,
                            {}, "#2e8b57", ""});
    chart.series.push_back({"graduated", tavrel_plot::Mark::kLine, ages, plain, {}, "#c8372d", ""});

    tavrel_plot::Chart ratios;
    ratios.title = "The graduations of " + std::to_string(year) + ", and the table, as ratios to the observed rates";
    ratios.xlabel = "age";
    ratios.ylabel = "q / observed q";
    std::vector<double> one(n, 1.0), r0(n), r1(n), r2(n), rt(n);
    for (int i = 0; i < n; ++i) {
      r0[i] = plain[i] / raw[i];
      r1[i] = trend[i] / raw[i];
      r2[i] = blend[i] / raw[i];
      rt[i] = table[i] / raw[i];
    }
    // The trend's line is dashed and drawn over the plain one, which it follows at most ages.
    ratios.series.push_back({"", tavrel_plot::Mark::kLine, ages, one, {}, "#999999", ""});
    ratios.series.push_back({"table: " + std::to_string(tableYear) + " rates", tavrel_plot::Mark::kPoints, ages, rt,
                             {}, "#2e8b57", ""});
    ratios.series.push_back({"blended with the table, factor 0.3", tavrel_plot::Mark::kLine, ages, r2, {},
                             "#7b4ea3", ""});
    ratios.series.push_back({"graduated", tavrel_plot::Mark::kLine, ages, r0, {}, "#c8372d", ""});
    ratios.series.push_back({"graduated with trend r = 0.09", tavrel_plot::Mark::kDashed, ages, r1, {}, "#e08a1e",
                             ""});
    const std::string csvPath = WriteOutput("graduate_year.csv", csv);
    const std::string svgPath = WriteOutput("graduate_year.svg", tavrel_plot::Svg(chart));
    const std::string ratioPath = WriteOutput("graduate_year_ratios.svg", tavrel_plot::Svg(ratios));
    std::printf("\nwrote %s\n  and the pictures %s\n  and %s\n", csvPath.c_str(), svgPath.c_str(),
                ratioPath.c_str());
  } catch (const std::exception &e) {
    std::fprintf(stderr, "graduate_year: %s\n", e.what());
    return 1;
  }
  return 0;
}
