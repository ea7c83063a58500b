// How accurate the graduations and the curve fit are, measured against the same problems solved
// in binary128 (GCC's __float128): TavrelL1G over smoothness factors 1 to 1e14 and orders 1 to 4,
// TavrelL2G on a few grids, MortFn over powers of age up to 10. Prints markdown tables.
//
//   tavrel_accuracy [csv]
//
// Every reference solves the double inputs exactly as given (the rates, weights and h are taken
// as exact), so the error shown is all the library's. Each reference is solved twice, in long
// double and in binary128; their difference, next to the condition number, shows how far the
// long double one alone could be trusted, and that binary128 has digits to spare.
#include <quadmath.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "mortality_table.h"
#include "tavrel.h"

namespace {

// __extension__ keeps GCC's pedantic mode from complaining about the non-standard type.
__extension__ typedef __float128 Quad;

// The templates below call these names with a T, and overloading picks the binary128 or the long
// double function. A plain double argument would be ambiguous between the two, so convert to T
// first.
Quad Sqrt(Quad x) { return sqrtq(x); }
Quad Log(Quad x) { return logq(x); }
Quad Exp(Quad x) { return expq(x); }
Quad Abs(Quad x) { return fabsq(x); }
long double Sqrt(long double x) { return std::sqrt(x); }
long double Log(long double x) { return std::log(x); }
long double Exp(long double x) { return std::exp(x); }
long double Abs(long double x) { return std::fabs(x); }

// Symmetric band: a[i][k] is element (i, i + k), k < w.
template <class T>
struct Band {
  std::int64_t n, w;
  std::vector<T> a;
  Band(std::int64_t n_, std::int64_t w_) : n(n_), w(w_), a(static_cast<std::size_t>(n_ * w_), T(0)) {}
  // With w = 3, At(4, 6) is a[14]. Nothing checks the order of the indices: At(4, 3) would land on
  // a[11], which is element (3, 5).
  T &At(std::int64_t i, std::int64_t j) { return a[static_cast<std::size_t>(i * w + (j - i))]; }  // i <= j < i + w
};

// A = L*D*L' in place (L unit lower, stored as its transpose in the upper band).
template <class T>
void Factor(Band<T> &b) {
  // There is no pivoting, so the matrix must be positive definite. Each step subtracts row i's
  // contribution from the rows below it within the band. For the matrix with rows (4, 2) and (2,
  // 3): d = 4, l = 0.5, the second pivot becomes 3 - 0.5*2 = 2, and 0.5 is stored above the
  // diagonal.
  for (std::int64_t i = 0; i < b.n; ++i) {
    const T d = b.At(i, i);
    for (std::int64_t j = i + 1; j < std::min(b.n, i + b.w); ++j) {
      const T l = b.At(i, j) / d;
      for (std::int64_t k = j; k < std::min(b.n, i + b.w); ++k) b.At(j, k) -= l * b.At(i, k);
    }
    // The updates above read row i undivided, as D*L', so the division by d has to follow them.
    for (std::int64_t j = i + 1; j < std::min(b.n, i + b.w); ++j) b.At(i, j) /= d;
  }
}

// f must already have been through Factor. The right-hand side is taken by value and turned into
// the solution, so the caller's vector is left as it was.
template <class T>
std::vector<T> Solve(Band<T> &f, std::vector<T> x) {
  // Forward substitution with L: x[i] is final when its turn comes, and its share is then taken
  // out of the later elements.
  for (std::int64_t i = 0; i < f.n; ++i)
    for (std::int64_t j = i + 1; j < std::min(f.n, i + f.w); ++j) x[j] -= f.At(i, j) * x[i];
  for (std::int64_t i = 0; i < f.n; ++i) x[i] /= f.At(i, i);
  // Back substitution with L' runs from the last row up, since x[i] needs the finished elements
  // after it.
  for (std::int64_t i = f.n; i-- > 0;)
    for (std::int64_t j = i + 1; j < std::min(f.n, i + f.w); ++j) x[i] -= f.At(i, j) * x[j];
  return x;
}

// Coefficients of the plain differences of an order (trend 0), exact integers.
std::vector<double> Delta(int order) {
  // Each pass differences the coefficients once more: {1}, then {-1, 1}, then {1, -2, 1} for order
  // 2.
  std::vector<double> c(1, 1.0);
  for (int k = 0; k < order; ++k) {
    std::vector<double> d(c.size() + 1, 0.0);
    for (std::size_t i = 0; i < c.size(); ++i) d[i] -= c[i], d[i + 1] += c[i];
    c = d;
  }
  return c;
}

// s*D'D of the differences over the elements first, first + step, ..., first + (m - 1)*step.
template <class T>
void AddSmoothness(Band<T> &b, int order, double s, std::int64_t first, std::int64_t step, std::int64_t m) {
  const std::vector<double> c = Delta(order);
  // Each of the m - order differences adds the products of its coefficients; a run of m <= order
  // elements adds nothing. Only q >= p is visited because the band holds just the upper half, and
  // its width must be at least order*step + 1. For order 1 and s = 10, each neighbouring pair adds
  // 10 to both diagonal elements and -10 between them.
  for (std::int64_t i = 0; i + order < m; ++i)
    for (int p = 0; p <= order; ++p)
      for (int q = p; q <= order; ++q) b.At(first + (i + p) * step, first + (i + q) * step) += T(s) * c[p] * c[q];
}

// Largest absolute error over the largest reference element, so errors in small elements hardly
// show. Against a reference of {1, 1e-4}, the result {1, 1.1e-4} scores 1e-5 here but 0.1 in
// ElementRelative.
template <class T>
double MaxRelative(const std::vector<T> &x, const std::vector<Quad> &ref) {
  Quad diff = 0, size = 0;
  for (std::size_t i = 0; i < ref.size(); ++i) {
    diff = std::max(diff, Abs(static_cast<Quad>(x[i]) - ref[i]));
    size = std::max(size, Abs(ref[i]));
  }
  return static_cast<double>(diff / size);
}

// Largest |x - ref|/|ref| over the elements: rates and coefficients span many orders of magnitude.
template <class T>
double ElementRelative(const T *x, const std::vector<Quad> &ref) {
  // Divides by each reference element, so none may be zero. x is a pointer so that a caller can
  // start inside an array, as Curves does with the coefficients in stat.
  Quad e = 0;
  for (std::size_t i = 0; i < ref.size(); ++i) e = std::max(e, Abs((static_cast<Quad>(x[i]) - ref[i]) / ref[i]));
  return static_cast<double>(e);
}

// The graduation with every weight w and factor 0: (W + smoothness) g = W*raw.
template <class T>
Band<T> GradSystem(const std::vector<double> &w, std::int64_t width, std::vector<T> *rhs,
                   const std::vector<double> &raw) {
  Band<T> b(static_cast<std::int64_t>(w.size()), width);
  rhs->resize(w.size());
  // The product is formed in T, not in double: two 53-bit factors multiply exactly in binary128's
  // 113 bits. The smoothness is left for the caller to add with AddSmoothness before factoring.
  for (std::size_t i = 0; i < w.size(); ++i) {
    b.At(static_cast<std::int64_t>(i), static_cast<std::int64_t>(i)) += w[i];
    (*rhs)[i] = T(w[i]) * T(raw[i]);
  }
  return b;
}

// ||A||_1 * ||A^-1||_1 of a factored band from its columns, A^-1 one unit vector at a time.
template <class T>
double Condition1(const Band<T> &original, Band<T> &factor) {
  // original must be the matrix as it was before Factor overwrote it, and factor the result. The
  // inverse takes one Solve for each of the n columns.
  const std::int64_t n = original.n;
  T norm = 0, inorm = 0;
  Band<T> a = original;
  for (std::int64_t j = 0; j < n; ++j) {
    T col = 0, icol = 0;
    // Column j reaches w - 1 rows either side of the diagonal; the part below it is read from its
    // mirror image in the upper band.
    for (std::int64_t i = std::max(std::int64_t{0}, j - a.w + 1); i < std::min(n, j + a.w); ++i)
      col += Abs(i <= j ? a.At(i, j) : a.At(j, i));
    std::vector<T> e(static_cast<std::size_t>(n), T(0));
    e[static_cast<std::size_t>(j)] = 1;
    for (const T &x : Solve(factor, e)) icol += Abs(x);
    norm = std::max(norm, col);
    inorm = std::max(inorm, icol);
  }
  return static_cast<double>(norm * inorm);
}

void Sequence(const MortalityTable &t) {
  const int year = 2014;
  std::vector<double> raw, w;
  // The weight is the reciprocal of the rate just pushed, so the order within the statement
  // matters and no rate may be zero.
  for (int a = t.firstAge; a <= t.lastAge; ++a) raw.push_back(t.At(year, a)), w.push_back(1 / raw.back());
  const std::int64_t n = static_cast<std::int64_t>(raw.size());
  std::printf("## TavrelL1G: US male %d, ages %d-%d, weights 1/q, trend 0, factor 0\n\n", year, t.firstAge, t.lastAge);
  std::printf(
      "| order | h | condition | relative error | digits | relative to each element | long double reference off by "
      "|\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  // h takes the eight values 1, 100, ..., 1e14. All are exact doubles, so the <= test does reach
  // the last one, and the table has 32 rows.
  for (int order = 1; order <= 4; ++order)
    for (double h = 1; h <= 1e14; h *= 100) {
      std::vector<double> g(raw.size()), stat(5);
      char msg[TAVREL_L1G_MSG_SIZE];
      const int rc = TavrelL1G(static_cast<int32_t>(n), order, h, 0, 0, raw.data(), w.data(), g.data(), stat.data(),
                               nullptr, nullptr, msg);
      std::vector<Quad> bq;
      std::vector<long double> bl;
      Band<Quad> q = GradSystem<Quad>(w, order + 1, &bq, raw);
      Band<long double> l = GradSystem<long double>(w, order + 1, &bl, raw);
      AddSmoothness(q, order, h, 0, 1, n);
      AddSmoothness(l, order, h, 0, 1, n);
      // Factor works in place, while Condition1 needs the matrix both before and after it.
      const Band<Quad> qa = q;
      Factor(q);
      Factor(l);
      const std::vector<Quad> ref = Solve(q, bq);
      const double cond = Condition1(qa, q);
      // The reference and its condition do not depend on the library's result, so a failed call
      // still gets a row, with the condition beside the code.
      if (rc != 0) {
        std::printf("| %d | %.0e | %.1e | code %d | | | |\n", order, h, cond, rc);
        continue;
      }
      // The digits column is -log10 of this error: 2e-15 prints as 14.7.
      const double err = MaxRelative(g, ref);
      std::printf("| %d | %.0e | %.1e | %.1e | %.1f | %.1e | %.1e |\n", order, h, cond, err, -std::log10(err),
                  ElementRelative(g.data(), ref), MaxRelative(Solve(l, bl), ref));
    }
  std::printf("\n");
}

void Grid(const MortalityTable &t) {
  const int a0 = 40, a1 = 99, y0 = 1995, y1 = 2014;
  // 60 ages by 20 years give 1200 unknowns; age row i and year column j sit at index i*col + j.
  const std::int64_t row = a1 - a0 + 1, col = y1 - y0 + 1, n = row * col;
  std::vector<double> raw, w;
  for (int a = a0; a <= a1; ++a)
    for (int y = y0; y <= y1; ++y) raw.push_back(t.At(y, a)), w.push_back(1 / raw.back());
  std::printf("## TavrelL2G: US male, ages %d-%d (rows) x years %d-%d (columns), weights 1/q\n\n", a0, a1, y0, y1);
  std::printf(
      "| horder (years) | h | vorder (ages) | v | relative error | digits | relative to each element | "
      "long double reference off by |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  struct Case {
    int horder;
    double h;
    int vorder;
    double v;
  };
  const Case cases[] = {{2, 1, 2, 1},     {2, 100, 3, 0.1}, {2, 1e4, 3, 1e2},  {3, 1e4, 3, 1e4},
                        {2, 1e6, 3, 1e6}, {3, 1e8, 3, 1e8}, {2, 1e10, 4, 1e10}};
  for (const Case &c : cases) {
    std::vector<double> g(static_cast<std::size_t>(n)), stat(5);
    char msg[TAVREL_L2G_MSG_SIZE];
    const int rc = TavrelL2G(static_cast<int32_t>(row), static_cast<int32_t>(col), c.horder, c.vorder, c.h, c.v, 0, 0,
                             0, raw.data(), w.data(), g.data(), stat.data(), nullptr, nullptr, msg);
    // A difference of order vorder down the ages links elements vorder rows apart, col*vorder
    // places in the vector, plus one for the diagonal: 61 for order 3. The differences along the
    // years reach only horder places and fit inside.
    const std::int64_t width = col * c.vorder + 1;
    std::vector<Quad> bq;
    std::vector<long double> bl;
    Band<Quad> q = GradSystem<Quad>(w, width, &bq, raw);
    Band<long double> l = GradSystem<long double>(w, width, &bl, raw);
    // Each row is a run of its own, so no difference spans the last year of one age and the first
    // year of the next.
    for (std::int64_t i = 0; i < row; ++i)
      AddSmoothness(q, c.horder, c.h, i * col, 1, col), AddSmoothness(l, c.horder, c.h, i * col, 1, col);
    // Down a column, neighbours are col places apart, hence the step.
    for (std::int64_t j = 0; j < col; ++j)
      AddSmoothness(q, c.vorder, c.v, j, col, row), AddSmoothness(l, c.vorder, c.v, j, col, row);
    Factor(q);
    Factor(l);
    const std::vector<Quad> ref = Solve(q, bq);
    if (rc != 0) {
      std::printf("| %d | %.0e | %d | %.0e | code %d | | | |\n", c.horder, c.h, c.vorder, c.v, rc);
      continue;
    }
    const double err = MaxRelative(g, ref);
    std::printf("| %d | %.0e | %d | %.0e | %.1e | %.1f | %.1e | %.1e |\n", c.horder, c.h, c.vorder, c.v, err,
                -std::log10(err), ElementRelative(g.data(), ref), MaxRelative(Solve(l, bl), ref));
  }
  std::printf("\n");
}

// The weighted least-squares fit of MortFn by Householder QR of sqrt(w)*X, in T.
template <class T>
struct Fit {
  // c[k] belongs to the power plow + k.
  std::vector<T> c;                   // coefficients
  std::vector<T> rate;                // fitted rates at the data ages
  double kappa = 0, scaledKappa = 0;  // condition of X'WX, and of it scaled to a unit diagonal
};

template <class T>
T Untransform(T t, bool logit) {
  // Inverts the last transforms of LeastSquares: t = ln 0.25 gives 0.25 for the log and 0.25/1.25
  // = 0.2 for the logit.
  T f = Exp(t);
  return logit ? f / (f + 1) : f;
}

// Transforms the rates, reduces X to R by reflections applied to y as well, and solves for the
// coefficients; the fitted rates and both condition numbers follow from these. X'X is never
// solved, as its condition is about the square of X's. There must be at least as many rates as
// coefficients.
template <class T>
Fit<T> LeastSquares(const std::vector<double> &raw, int first, int plow, int phigh, bool force, bool logit) {
  const std::int64_t m = static_cast<std::int64_t>(raw.size()), nc = phigh - plow + 1;
  // With force the polynomial is fitted at mid-age, so the rate of age 40 belongs to z = 40.5.
  const T half = force ? T(0.5) : T(0);
  // The empty product makes z^0 equal 1 even at age 0; a negative k needs a nonzero z.
  auto power = [](T z, int k) {
    T p = 1;
    for (int i = 0; i < std::abs(k); ++i) p *= z;
    return k < 0 ? 1 / p : p;
  };
  std::vector<T> x(static_cast<std::size_t>(m * nc)), y(static_cast<std::size_t>(m));
  for (std::int64_t i = 0; i < m; ++i) {  // unit weights: the scaled weights are 1
    const T z = T(first + i) + half;
    for (std::int64_t k = 0; k < nc; ++k)
      x[static_cast<std::size_t>(i * nc + k)] = power(z, plow + static_cast<int>(k));
    T v = raw[static_cast<std::size_t>(i)];
    // The order is fixed: force first, then logit on its result, then the log in every case. A
    // rate of 0.2 becomes -ln 0.8 = 0.2231 with force alone, and 0.2/0.8 = 0.25 with logit alone.
    if (force) v = -Log(1 - v);
    if (logit) v = v / (1 - v);
    y[static_cast<std::size_t>(i)] = Log(v);
  }
  std::vector<T> a = x, b = y;
  auto at = [&](std::int64_t i, std::int64_t k) -> T & { return a[static_cast<std::size_t>(i * nc + k)]; };
  for (std::int64_t k = 0; k < nc; ++k) {
    T norm = 0;
    for (std::int64_t i = k; i < m; ++i) norm += at(i, k) * at(i, k);
    norm = Sqrt(norm);
    // alpha takes the sign opposite to the pivot, so that v[k] adds magnitudes instead of
    // cancelling. For the column (3, 4): norm 5, alpha -5, v = (8, 4), and the reflection gives
    // (-5, 0).
    const T alpha = at(k, k) > 0 ? -norm : norm;
    std::vector<T> v(static_cast<std::size_t>(m), T(0));
    for (std::int64_t i = k; i < m; ++i) v[i] = at(i, k);
    v[k] -= alpha;
    T vv = 0;
    for (std::int64_t i = k; i < m; ++i) vv += v[i] * v[i];
    // Column k is reflected too, which puts alpha on the diagonal. Rounding residue stays below
    // it, and no later step reads there.
    for (std::int64_t j = k; j < nc; ++j) {
      T s = 0;
      for (std::int64_t i = k; i < m; ++i) s += v[i] * at(i, j);
      for (std::int64_t i = k; i < m; ++i) at(i, j) -= 2 * s / vv * v[i];
    }
    // The same reflection on b builds Q'y without ever forming Q.
    T s = 0;
    for (std::int64_t i = k; i < m; ++i) s += v[i] * b[i];
    for (std::int64_t i = k; i < m; ++i) b[i] -= 2 * s / vv * v[i];
  }
  Fit<T> f;
  f.c.assign(static_cast<std::size_t>(nc), T(0));
  // Back substitution in R*c = Q'y, from the highest power down; a zero on R's diagonal, from
  // dependent columns, would divide by zero.
  for (std::int64_t k = nc; k-- > 0;) {
    T s = b[k];
    for (std::int64_t j = k + 1; j < nc; ++j) s -= at(k, j) * f.c[j];
    f.c[k] = s / at(k, k);
  }
  auto poly = [&](T z) {
    T t = 0;
    for (std::int64_t k = 0; k < nc; ++k) t += power(z, plow + static_cast<int>(k)) * f.c[k];
    return t;
  };
  for (std::int64_t i = 0; i < m; ++i) {
    const T z = T(first + i);
    T r = Untransform(poly(z + half), logit);
    // r already holds the mid-age value, because half is 0.5 here. Simpson's rule weights the
    // start, middle and end of the year 1, 4, 1 over 6, and 1 - e^-x turns the mean back into a
    // rate: a constant 0.2231 gives 0.2.
    if (force) r = 1 - Exp(-((4 * r + Untransform(poly(z), logit)) + Untransform(poly(z + 1), logit)) / 6);
    f.rate.push_back(r);
  }
  // M = R'R; M^-1 = R^-1 R^-T with R^-1 by back substitution, accurate however ill-conditioned M is.
  std::vector<T> mm(static_cast<std::size_t>(nc * nc), T(0)), ri(static_cast<std::size_t>(nc * nc), T(0));
  for (std::int64_t i = 0; i < nc; ++i)
    for (std::int64_t j = 0; j < nc; ++j)
      for (std::int64_t k = 0; k <= std::min(i, j); ++k) mm[i * nc + j] += at(k, i) * at(k, j);
  // Column j of R^-1 is built upwards from its diagonal, since each element needs those below it
  // in the column.
  for (std::int64_t j = 0; j < nc; ++j) {
    ri[j * nc + j] = 1 / at(j, j);
    for (std::int64_t i = j; i-- > 0;) {
      T s = 0;
      for (std::int64_t k = i + 1; k <= j; ++k) s += at(i, k) * ri[k * nc + j];
      ri[i * nc + j] = -s / at(i, i);
    }
  }
  // Scaling M by d on both sides divides element (i, j) of the inverse by d[i]*d[j], so one R^-1
  // serves both condition numbers. R^-1 is upper triangular, hence the sum from max(i, j).
  auto cond = [&](const std::vector<T> &d) {  // of diag(d)*M*diag(d)
    T norm = 0, inorm = 0;
    for (std::int64_t j = 0; j < nc; ++j) {
      T col = 0, icol = 0;
      for (std::int64_t i = 0; i < nc; ++i) {
        T inv = 0;
        for (std::int64_t k = std::max(i, j); k < nc; ++k) inv += ri[i * nc + k] * ri[j * nc + k];
        col += Abs(d[i] * mm[i * nc + j] * d[j]);
        icol += Abs(inv / (d[i] * d[j]));
      }
      norm = std::max(norm, col), inorm = std::max(inorm, icol);
    }
    return static_cast<double>(norm * inorm);
  };
  std::vector<T> unit(static_cast<std::size_t>(nc), T(1)), scale(static_cast<std::size_t>(nc));
  for (std::int64_t k = 0; k < nc; ++k) scale[k] = 1 / Sqrt(mm[k * nc + k]);
  f.kappa = cond(unit);
  f.scaledKappa = cond(scale);
  return f;
}

void Curves(const MortalityTable &t) {
  const int year = 2014;
  struct Range {
    int first, last;
  };
  for (const Range r : {Range{30, 90}, Range{0, 109}}) {
    std::vector<double> raw, weight;
    for (int a = r.first; a <= r.last; ++a) raw.push_back(t.At(year, a)), weight.push_back(1.0);
    std::printf("## MortFn: US male %d, ages %d-%d, unit weights, powers plow..phigh\n\n", year, r.first, r.last);
    std::printf(
        "| powers | switches | condition of X'WX | scaled to unit diagonal | rates: relative error | "
        "coefficients: relative error | long double reference off by |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (int phigh = 1; phigh <= 10; ++phigh) {
      // Starting the last case at power 1 keeps it at ten coefficients, as many as 0..9 has.
      const int plow = phigh == 10 ? 1 : 0;
      // The upper bit of sw is force and the lower one logit, which is the order of the labels in
      // name.
      for (int sw = 0; sw < 4; ++sw) {
        const bool force = sw >= 2, logit = sw % 2 == 1;
        const int nc = phigh - plow + 1;
        // The coefficients are read from stat[2] on, hence the two extra places.
        std::vector<double> grad(raw.size()), stat(static_cast<std::size_t>(nc + 2));
        const int rc = MortFn(r.first, r.last, r.first, r.last, plow, phigh, force, logit, raw.data(), weight.data(),
                              grad.data(), stat.data());
        const Fit<Quad> q = LeastSquares<Quad>(raw, r.first, plow, phigh, force, logit);
        const Fit<long double> l = LeastSquares<long double>(raw, r.first, plow, phigh, force, logit);
        const char *name[] = {"log", "logit", "force, log", "force, logit"};
        std::printf("| %d..%d | %s | %.1e | %.1e | ", plow, phigh, name[sw], q.kappa, q.scaledKappa);
        if (rc != 0) {
          std::printf("code %d | | |\n", rc);
          continue;
        }
        // The last column is the worse of the long double fit's errors in the rates and in the
        // coefficients.
        std::printf("%.1e | %.1e | %.1e |\n", ElementRelative(grad.data(), q.rate),
                    ElementRelative(stat.data() + 2, q.c),
                    std::max(ElementRelative(l.rate.data(), q.rate), ElementRelative(l.c.data(), q.c)));
      }
    }
    std::printf("\n");
  }
}

}  // namespace

// Only an exception, such as one from reading the table, makes the exit status 1; a nonzero code
// from a library call is printed in its row and the run goes on.
int main(int argc, char **argv) {
  try {
    const MortalityTable t = ReadMortality(argc > 1 ? argv[1] : TAVREL_EXAMPLE_DATA, "male");
    Sequence(t);
    Grid(t);
    Curves(t);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "tavrel_accuracy: %s\n", e.what());
    return 1;
  }
  return 0;
}
