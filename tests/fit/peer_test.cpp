// The fit library against the R package WH 2.0 on the bundled US rates (tests/fit/data): at the
// peer's smoothing every value, standard error, edf and statistic agrees with it; choosing the
// smoothing finds the peer's, with a criterion no worse.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "peer.h"
#include "support/testing.h"
#include "tavrel/fit.h"

namespace tavrel {
namespace {

using testing::PeerCase;

const std::map<std::string, PeerCase> &Cases() {
  static const std::map<std::string, PeerCase> cases = testing::ReadPeer(TAVREL_FIT_PEER_DIR);
  return cases;
}

struct Fitted {
  int32_t rc = 0;
  std::vector<double> value, se, edf, diag;
  double y = 0;  // sum w*|y|*|y - g|, the scale of the rounding in dev (Gaussian)
};

// The fit library on a case: y = ln(D/E) with weights D (Gaussian), or D and E (Poisson). On a
// grid the ages are the rows: the peer's (lambda_age, lambda_year) are (v, h).
Fitted Fit(const PeerCase &c, int32_t criterion, double h, double v) {
  const std::size_t n = c.deaths.size();
  Fitted f;
  f.value.assign(n, 0.0);
  f.se.assign(n, 0.0);
  f.edf.assign(n, 0.0);
  f.diag.assign(TAVREL_FIT_DIAG_SIZE, 0.0);
  std::vector<double> y(n);
  for (std::size_t e = 0; e < n; ++e) y[e] = std::log(c.deaths[e] / c.exposure[e]);
  char msg[TAVREL_FIT_MSG_SIZE] = "";
  if (!c.grid()) {
    f.rc = c.poisson() ? TavrelFitCounts1(c.rows, c.order[0], criterion, h, 0.0, 0.0, 0, 0, c.deaths.data(),
                                          c.exposure.data(), f.value.data(), f.se.data(), f.edf.data(),
                                          f.diag.data(), msg)
                       : TavrelFit1(c.rows, c.order[0], criterion, h, 0.0, 0.0, y.data(), c.deaths.data(),
                                    f.value.data(), f.se.data(), f.edf.data(), f.diag.data(), nullptr, nullptr, msg);
  } else {
    f.rc = c.poisson() ? TavrelFitCounts2(c.rows, c.cols, c.order[1], c.order[0], criterion, h, v, 0.0, 0.0, 0.0, 0, 0, 1,
                                          c.deaths.data(), c.exposure.data(), f.value.data(), f.se.data(),
                                          f.edf.data(), f.diag.data(), msg)
                       : TavrelFit2(c.rows, c.cols, c.order[1], c.order[0], criterion, h, v, 0.0, 0.0, 0.0, 1, y.data(),
                                    c.deaths.data(), f.value.data(), f.se.data(), f.edf.data(), f.diag.data(),
                                    nullptr, nullptr, msg);
  }
  EXPECT_EQ(f.rc, 0) << c.name << ": " << msg;
  for (std::size_t e = 0; e < n; ++e) f.y += c.deaths[e] * std::fabs(y[e]) * std::fabs(y[e] - f.value[e]);
  return f;
}

int32_t Criterion(const std::string &name) {
  if (name == "GCV") return TAVREL_FIT_GCV;
  if (name == "AIC") return TAVREL_FIT_AIC;
  if (name == "BIC") return TAVREL_FIT_BIC;
  return TAVREL_FIT_REML;
}

int Slot(int32_t criterion) {
  switch (criterion) {
    case TAVREL_FIT_GCV: return TAVREL_FIT_GCV_VALUE;
    case TAVREL_FIT_AIC: return TAVREL_FIT_AIC_VALUE;
    case TAVREL_FIT_BIC: return TAVREL_FIT_BIC_VALUE;
    default: return TAVREL_FIT_REML_VALUE;
  }
}

double Rel(double a, double b) { return std::fabs(a - b) / std::fabs(b); }

// How far rounding can move a criterion at a fit: 4 eps of it, plus what the rounding of dev
// (4 eps*sum w*|y|*|y - g|, Gaussian) and of edf (4 eps*n+) make of it. Near interpolation, where
// GCV divides a dev of 1e-12 by (n+ - edf)^2 of 1e-9, this is the noise of the criterion itself.
double Slack(int32_t criterion, const Fitted &f) {
  const double dev = 4 * testing::kEps * f.y, edf = 4 * testing::kEps * f.diag[TAVREL_FIT_NPOS];
  const double c = f.diag[Slot(criterion)];
  double slack = 4 * testing::kEps * std::fabs(c);
  if (criterion == TAVREL_FIT_GCV) {
    slack += c * (dev / f.diag[TAVREL_FIT_DEV] + 2 * edf / (f.diag[TAVREL_FIT_NPOS] - f.diag[TAVREL_FIT_EDF]));
  } else {
    slack += dev + (criterion == TAVREL_FIT_BIC ? std::log(f.diag[TAVREL_FIT_NPOS]) : 2.0) * edf;
  }
  return slack;
}

TEST(Peer, AgreesAtThePeersSmoothing) {
  ASSERT_EQ(Cases().size(), 15u);
  for (const auto &[name, c] : Cases()) {
    const Fitted f = Fit(c, TAVREL_FIT_REML, c.grid() ? c.lambda[1] : c.lambda[0], c.grid() ? c.lambda[0] : 0.0);
    if (f.rc != 0) continue;
    // The peer stops its iterations for counts at a relative change of about 1.5e-8.
    const double values = c.poisson() ? 1e-8 : 1e-9, spread = c.poisson() ? 1e-6 : 1e-9;
    for (std::size_t e = 0; e < f.value.size(); ++e) {
      ASSERT_LE(Rel(f.value[e], c.value[e]), values) << name << " value " << e;
      ASSERT_LE(Rel(f.se[e], c.se[e]), spread) << name << " std error " << e;
      ASSERT_LE(Rel(f.edf[e], c.edfs[e]), spread) << name << " edf " << e;
    }
    // dev is a sum of squares of residuals that each carry a rounding of eps*|y|: where the fit
    // all but interpolates, that is what bounds its agreement.
    const double devTol = spread + (c.poisson() ? 0.0 : 4 * testing::kEps * f.y / f.diag[TAVREL_FIT_DEV]);
    EXPECT_LE(Rel(f.diag[TAVREL_FIT_DEV], c.dev), devTol) << name;
    EXPECT_LE(Rel(f.diag[TAVREL_FIT_GCV_VALUE], c.gcv), devTol) << name;
    EXPECT_LE(Rel(f.diag[TAVREL_FIT_PEN], c.pen), spread) << name;
    EXPECT_LE(Rel(f.diag[TAVREL_FIT_EDF], c.edf), spread) << name;
    EXPECT_EQ(f.diag[TAVREL_FIT_NPOS], c.npos) << name;
    EXPECT_LE(Rel(f.diag[TAVREL_FIT_AIC_VALUE], c.aic), spread) << name;
    EXPECT_LE(Rel(f.diag[TAVREL_FIT_BIC_VALUE], c.bic), spread) << name;
    EXPECT_LE(Rel(f.diag[TAVREL_FIT_REML_VALUE], c.reml), spread) << name;
    EXPECT_EQ(f.diag[TAVREL_FIT_EVALUATIONS], 1.0) << name;
  }
}

// Where the smoothing cannot be matched to 1e-3, and why; below: the peer's choice lies below
// the library's search, whose choice is then its lower bound, flagged.
struct Loose {
  const char *name, *why;
  double tolerance;
  bool below;
};
const Loose kLoose[] = {
    {"1d-gauss-q2-GCV",
     "GCV falls all the way to h -> 0, where the fit interpolates: the peer searches down to an absolute 1e-6, the "
     "library down to 1e-6 of the mean weight (505), and each ends at its bound",
     0.0, true},
    {"1d-gauss-q3-GCV", "the same", 0.0, true},
    {"2d-poisson-q22-REML", "the peer's lambda_year lies 1.3e-3 off the criterion's minimum (its REML is 5e-5 higher)",
     2e-3, false},
};

TEST(Peer, ChoosesTheSmoothing) {
  for (const auto &[name, c] : Cases()) {
    if (c.criterion == "fixed") continue;
    // The counts grid's choice takes a minute under valgrind, on the paths of the Gaussian grid's
    // choice and of the counts fits before it; it is checked in every other build.
    if (testing::UnderValgrind() && name.rfind("2d-poisson", 0) == 0) continue;
    const int32_t criterion = Criterion(c.criterion);
    const Fitted chosen = Fit(c, criterion, 0.0, 0.0);
    const Fitted atPeer = Fit(c, criterion, c.grid() ? c.lambda[1] : c.lambda[0], c.grid() ? c.lambda[0] : 0.0);
    if (chosen.rc != 0 || atPeer.rc != 0) continue;
    double tolerance = 1e-3;
    bool below = false;
    for (const Loose &l : kLoose)
      if (name == l.name) {
        tolerance = l.tolerance;
        below = l.below;
      }
    const double h = chosen.diag[TAVREL_FIT_H], v = chosen.diag[TAVREL_FIT_V];
    EXPECT_GT(chosen.diag[TAVREL_FIT_EVALUATIONS], 1.0) << name;
    if (below) {
      double mean = 0.0;  // the weights are the deaths
      for (const double d : c.deaths) mean += d;
      mean /= static_cast<double>(c.deaths.size());
      EXPECT_LE(Rel(h, mean * TAVREL_FIT_H_MIN), 1e-12) << name << ": h " << h;
      EXPECT_EQ(chosen.diag[TAVREL_FIT_AT_BOUND], TAVREL_FIT_H_AT_MIN) << name;
      EXPECT_LT(c.lambda[0], h) << name;
      continue;
    }
    EXPECT_LE(Rel(h, c.grid() ? c.lambda[1] : c.lambda[0]), tolerance) << name << ": h " << h;
    if (c.grid()) {
      EXPECT_LE(Rel(v, c.lambda[0]), tolerance) << name << ": v " << v;
    }
    EXPECT_EQ(chosen.diag[TAVREL_FIT_AT_BOUND], 0) << name;
    // No worse than the peer's choice, both in this library's arithmetic and against the peer's
    // own value (up to the difference of the two arithmetics at the peer's smoothing).
    const int slot = Slot(criterion);
    const double ours = chosen.diag[slot], theirs = atPeer.diag[slot];
    const double peer = criterion == TAVREL_FIT_GCV   ? c.gcv
                        : criterion == TAVREL_FIT_AIC ? c.aic
                        : criterion == TAVREL_FIT_BIC ? c.bic
                                                      : c.reml;
    const double slack = Slack(criterion, chosen) + Slack(criterion, atPeer);
    EXPECT_LE(ours, theirs + slack) << name;
    EXPECT_LE(ours, peer + std::fabs(theirs - peer) + slack) << name;
  }
}

}  // namespace
}  // namespace tavrel
