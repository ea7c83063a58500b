// The Gaussian model: observations with inverse-variance weights, blended with a standard table
// as the graduation functions blend them, so that at one smoothing the graduation is theirs to
// the bit. With w = (1 - factor)*weight + factor*tweight and z = ((1 - factor)*weight*raw +
// factor*tweight*table)/w the blended observations, dev = sum w*(z - g)^2 (sum weight*(raw - g)^2
// when factor is 0, the statistic stat[1] of the graduation functions).
#include <cstdint>

#include "fit/checks.h"
#include "fit/choose.h"
#include "fit/message.h"
#include "fit/model.h"
#include "fit/result.h"
#include "fit/system.h"
#include "graduation/fit_terms.h"
#include "mortality/elementary.h"
#include "tavrel/fit.h"

namespace tavrel {
namespace {

using i64 = std::int64_t;

// Prepare has to succeed before Fit, because it obtains the storage that Solve works in, and Fit
// has to run before Values, Deviance or Statistics, which read what the latest Solve left in the
// system. The four data pointers are kept without copying, so the arrays must outlive the model.
class Gaussian final : public Model {
 public:
  Gaussian(System &s, double factor, const double *raw, const double *weight, const double *tweight,
           const double *table) noexcept
      : Model(s), factor_(factor), raw_(raw), weight_(weight), tweight_(tweight), table_(table) {}

  // The system's storage, and the effective weights in storage of their own so that an output
  // may be an input array.
  int32_t Prepare() noexcept override {
    if (system_.Obtain() != TAVREL_FIT_OK) return TAVREL_FIT_NO_STORAGE;
    const i64 m = system_.shape().m;
    w_ = tavrel::Obtain<double>(static_cast<std::size_t>(m));
    if (!w_) return TAVREL_FIT_NO_STORAGE;
    const double c = 1.0 - factor_;
    double sum = 0.0;
    for (i64 e = 0; e < m; ++e) {
      w_[e] = Blended() ? c * weight_[e] + factor_ * tweight_[e] : weight_[e];
      if (w_[e] > 0.0) {
        // npos_ gets its 0 from the initializer alone, so Prepare is to run once per model.
        ++npos_;
        sum += w_[e];
      }
    }
    // The logarithm of the mean positive weight: effective weights 2, 0 and 6 give 8/2 = 4, hence
    // ln 4. Zero weights enter neither the sum nor the count. The division needs npos_ above 0,
    // which the entry points' test for enough positive weights has to settle beforehand.
    start_ = Log(sum / static_cast<double>(npos_));
    return TAVREL_FIT_OK;
  }

  int32_t Fit(double h, double v) noexcept override {
    return system_.Solve(h, v, factor_, raw_, weight_, tweight_, table_);
  }
  const double *Values() noexcept override { return system_.Solution(); }
  const double *Weights() const noexcept override { return w_.get(); }
  double Positive() const noexcept override { return static_cast<double>(npos_); }
  bool Poisson() const noexcept override { return false; }
  double StartRho() const noexcept override { return start_; }

  double Deviance() noexcept override {
    const i64 m = system_.shape().m;
    const double *g = system_.Solution();
    // With no table this is the very call that fills s[1] in Statistics, so the two agree to the
    // bit.
    if (!Blended()) return WeightedSquares(m, weight_, g, raw_);
    const double *rhs = system_.Rhs();
    double dev = 0.0;
    for (i64 e = 0; e < m; ++e)
      if (w_[e] > 0.0) {
        // The right-hand side holds w*z, so dividing by w gives back the blended observation. With
        // factor 0.25, weight 4, raw 2, tweight 8 and table 3, w = 3 + 2 = 5 and rhs = 6 + 6 = 12,
        // so z = 2.4; at g = 2 the term is 0.16*5 = 0.8. The test above keeps a weight of 0 from
        // giving 0/0.
        const double d = rhs[e] / w_[e] - g[e];
        dev += d * d * w_[e];
      }
    return dev;
  }

  Stats Statistics(const Point &p) noexcept override {
    const i64 m = system_.shape().m;
    const double *g = system_.Solution();
    Stats s{};
    // Measured with the caller's own weights, not w_, so under blending it differs from Deviance.
    s.s[1] = WeightedSquares(m, weight_, g, raw_);
    s.s[2] = p.smoothH;
    s.s[3] = p.smoothV;
    s.s[4] = Blended() ? WeightedSquares(m, tweight_, g, table_) : 0.0;
    // The total being minimized, put together from its parts. For a sequence with factor 0.25,
    // s[1] = 4, h = 10, s[2] = 0.2 and s[4] = 8 it is 3 + 2 + 2 = 7; only a grid has the term in
    // v.
    if (system_.shape().grid)
      s.s[0] = (1.0 - factor_) * s.s[1] + p.h * s.s[2] + p.v * s.s[3] + factor_ * s.s[4];
    else
      s.s[0] = (1.0 - factor_) * s.s[1] + p.h * s.s[2] + factor_ * s.s[4];
    return s;
  }

 private:
  // Prepare and Statistics ask this before they read tweight_ or table_, which may be null when
  // there is no blending.
  bool Blended() const noexcept { return !(factor_ == 0.0); }  // -0 counts as 0
  double factor_;
  const double *raw_, *weight_, *tweight_, *table_;
  Block<double> w_;
  i64 npos_ = 0;
  double start_ = 0.0;
};

// The tests of the data arrays, common to both dimensions.
void CheckData(Checks &c, i64 n, double factor, const double *raw, const double *weight, const double *tweight,
               const double *table, int32_t q) {
  const bool blended = !(factor == 0.0);
  c.NotNegative("weight", n, weight, TAVREL_FIT_BAD_WEIGHT);
  if (blended) c.NotNegative("tweight", n, tweight, TAVREL_FIT_BAD_WEIGHT);
  // A raw value is tested together with its weight, so that a cell without weight can hold a
  // placeholder.
  c.FiniteWhere("raw", n, raw, "weight", weight);
  if (blended) c.FiniteWhere("table", n, table, "tweight", tweight);
  // The count below is only meaningful for weights that have passed the tests above.
  if (!c.ok()) return;
  i64 npos = 0;
  // The same expression as the effective weight in Prepare, so both count the same cells. At
  // factor 1 a cell with weight 5 and tweight 0 comes to 0 and is not counted.
  for (i64 e = 0; e < n; ++e) npos += (blended ? (1.0 - factor) * weight[e] + factor * tweight[e] : weight[e]) > 0.0;
  c.Enough("positive weights", npos, q, TAVREL_FIT_FEW_WEIGHTS);
}

// The graduation, once the arguments are accepted and the grids oriented.
int32_t Graduate(const char *function, const Shape &shape, const Orientation &o, int32_t criterion, double h,
                 double v, double factor, const double *raw, const double *weight, const double *tweight,
                 const double *table, double *grad, double *se, double *edf, double *diag, char *msg) noexcept {
  // Declared before the model, which holds a reference to it, and so destroyed after it.
  System system(shape);
  Gaussian model(system, factor, raw, weight, tweight, table);
  return Run(function, model, o, Choice{criterion, h, v}, grad, se, edf, diag, msg);
}

}  // namespace
}  // namespace tavrel

extern "C" TAVREL_FIT_API int32_t TavrelFit1(int32_t n, int32_t order, int32_t criterion, double h, double r,
                                             double factor, const double *raw, const double *weight, double *grad,
                                             double *se, double *edf, double *diag, const double *tweight,
                                             const double *table, char *msg) noexcept {
  using namespace tavrel;
  Checks c("TavrelFit1");
  c.Order("order", order);
  c.Length("n", n, "order", order);
  c.Criterion(criterion);
  c.Smoothing("h", h);
  c.Trend("r", r);
  c.Blend(factor);
  // The band is one wider than the order; widening to 64 bits first keeps the addition from
  // overflowing.
  c.Size(n, i64{order} + 1);
  CheckData(c, n, factor, raw, weight, tweight, table, order);
  if (!c.ok()) return c.Report(msg);
  // A sequence is treated as n rows by one column, and its unused second smoothing is passed as 0.
  return Graduate("TavrelFit1", Shape::Sequence(n, order, r), Orientation(n, 1), criterion, h, 0.0, factor, raw,
                  weight, tweight, table, grad, se, edf, diag, msg);
}

extern "C" TAVREL_FIT_API int32_t TavrelFit2(int32_t row, int32_t col, int32_t horder, int32_t vorder,
                                             int32_t criterion, double h, double v, double hr, double vr,
                                             double factor, const double *raw, const double *weight, double *grad,
                                             double *se, double *edf, double *diag, const double *tweight,
                                             const double *table, char *msg) noexcept {
  using namespace tavrel;
  Checks c("TavrelFit2");
  c.Order("horder", horder);
  c.Order("vorder", vorder);
  c.Length("col", col, "horder", horder);
  c.Length("row", row, "vorder", vorder);
  c.Criterion(criterion);
  c.Smoothing("h", h);
  c.Smoothing("v", v);
  c.Trend("hr", hr);
  c.Trend("vr", vr);
  c.Blend(factor);
  const Orientation o(row, col);
  // The system's grid: rows no shorter than columns, the directions exchanged when turned.
  const Shape shape = o.flipped() ? Shape::Grid(col, row, vorder, horder, vr, hr) : Shape::Grid(row, col, horder, vorder, hr, vr);
  c.Size(shape.m, shape.width);
  // The data are tested in the caller's layout, before any turning; the number of positive weights
  // is the same either way. The least number is the product of the orders, 6 for orders 2 and 3.
  CheckData(c, shape.m, factor, raw, weight, tweight, table, horder * vorder);
  if (!c.ok()) return c.Report(msg);
  // Storage for turned copies of the inputs. It must stay in scope until Graduate returns, since
  // the model keeps pointers to the arrays it is given.
  Block<double> traw, tw, ttw, ttable;
  const bool blended = !(factor == 0.0);
  const double *oraw = o.In(raw, traw), *ow = o.In(weight, tw);
  const double *otw = blended ? o.In(tweight, ttw) : nullptr, *otable = blended ? o.In(table, ttable) : nullptr;
  // Without blending the two table pointers are null on purpose, so they count as a failure only
  // when blended.
  if (!oraw || !ow || (blended && (!otw || !otable))) return Failure(msg, "TavrelFit2", TAVREL_FIT_NO_STORAGE);
  // The smoothings change places along with the orders and trends in shape: h = 10 and v = 100
  // reach a turned system as 100 and 10.
  return Graduate("TavrelFit2", shape, o, criterion, o.flipped() ? v : h, o.flipped() ? h : v, factor, oraw, ow,
                  otw, otable, grad, se, edf, diag, msg);
}
