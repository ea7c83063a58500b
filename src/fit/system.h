// The graduation system of one call: the band that TavrelL1G and TavrelL2G assemble at a given
// smoothing, solved by the same kernel to the same bits, with its factor kept for what the
// statistics need (ln|A|, the band of A^-1). Its storage is obtained once and reused from one
// smoothing to the next.
//
// A sequence of n values is a grid of one row: row = 1, col = n, horder = order, vorder = 0. A
// grid is held as Grad2 holds it, row >= col, so that the band width col*vorder + 1 is set by the
// shorter side; the callers transpose a grid with fewer rows than columns.
#ifndef TAVREL_FIT_SYSTEM_H
#define TAVREL_FIT_SYSTEM_H

#include <cstdint>

#include "band/band_solv.h"
#include "common/storage.h"
#include "common/threads.h"
#include "fit/inverse.h"

namespace tavrel {

struct Shape {
  bool grid;
  int32_t row, col, horder, vorder;
  double hr, vr;
  std::int64_t m, width;
  int32_t q;  // dimension of the penalty's null space: horder, or horder*vorder on a grid

  static Shape Sequence(int32_t n, int32_t order, double r) noexcept;
  // A sequence whose band is at least widest wide: the blocks of grouped deaths (SolveGroups).
  static Shape Grouped(int32_t n, int32_t order, double r, int32_t widest) noexcept;
  static Shape Grid(int32_t row, int32_t col, int32_t horder, int32_t vorder, double hr, double vr) noexcept;
};

class System {
 public:
  explicit System(const Shape &s) noexcept : s_(s) {}
  const Shape &shape() const noexcept { return s_; }

  // The storage of the band (which its factor takes over), the right-hand side and the solution;
  // the upper half of the band of A^-1 is obtained on the first Invert: two bands in all.
  // TAVREL_FIT_OK or TAVREL_FIT_NO_STORAGE.
  int32_t Obtain() noexcept;

  // The threads that one solve and one inverse of a wide band may take (1, the default: the
  // calling thread alone; 0: one per processor). The bits are the same for every count.
  void SetThreads(int32_t threads) noexcept { threads_ = threads > 0 ? threads : Processors(); }

  // Assembles the system at (h, v) with the fit terms of the graduation functions (table blend
  // included) and solves it: TAVREL_FIT_OK, _NOT_POSDEF or _NO_STORAGE.
  int32_t Solve(double h, double v, double factor, const double *raw, const double *weight,
                const double *tweight, const double *table) noexcept;

  // The same for a sequence (a Grouped shape) or a grid whose fit terms are the groups' blocks:
  // the penalty (h*D'D, on a grid with v*... down the columns as Solve assembles it at weights 0)
  // plus, for each group g of cells first[g] .. first[g+1] - 1 (the last to m - 1) with c[g] > 0,
  // c[g]*x_g*x_g' over its cells, x_g the values x there; rhs the m values of the right-hand side.
  // A group's cells are contiguous and fewer than the width (on a grid: within one system row).
  // The blocks are added to the penalty's entries in the layout the factor works in, each entry
  // (x_i*c)*x_j in the order of the cells. As Solve, the factor in the band's place; Condition
  // may follow only where estimated is set (|A| is taken before the factor takes the band's place).
  // diagonal, where not null, m values added to the diagonal entries after the blocks.
  // On a sequence the factor is the envelope's (envelope.h): each row from its group's first cell
  // (or the penalty's reach), so that a wide group costs its own rows only; Invert then gives the
  // entries of A^-1 within the envelope (within each group, and within the penalty's band), 0 for
  // the rest of the band.
  int32_t SolveGroups(double h, double v, int32_t k, const int32_t *first, const double *x, const double *c,
                      const double *rhs, bool estimated, const double *diagonal = nullptr) noexcept;

  double *Solution() noexcept { return x_.get(); }
  const double *Rhs() const noexcept { return rhs_.get(); }
  Factor Factored() const noexcept { return Factor{band_.get(), s_.width, s_.m, byRows_}; }
  double *Work() noexcept { return y_.get(); }  // m doubles, free between solves
  // An estimate of the condition number of the last system, |A|_inf * |A^-1|_2, the second from
  // below by one solve with the factor from a right-hand side of signs chosen on the way, as
  // LINPACK's estimators choose them. Uses Work().
  double Condition() noexcept;
  // (max L(i, i) / min L(i, i))^2 of the last factor: a lower bound of the condition of A, cheap.
  double PivotBound() const noexcept;

  // Keeps the factor and the solution of the last solve (and the band of A^-1 where inverse),
  // and puts them back, as Model::Keep and Restore. Keep: TAVREL_FIT_OK or _NO_STORAGE.
  int32_t Keep(bool inverse) noexcept;
  void Restore() noexcept;

  // The band of A^-1 from the factor of the last solve. TAVREL_FIT_OK or _NO_STORAGE.
  int32_t Invert() noexcept;
  double InverseDiag(std::int64_t e) const noexcept { return z_[e * s_.width]; }
  // (A^-1)_ij for |i - j| below the width.
  double Inverse(std::int64_t i, std::int64_t j) const noexcept { return UpperAt(z_.get(), s_.width, i, j - i); }
  // tr(A^-1 * Dh'Dh) with Dh the differences along the grid rows, and down the columns.
  double TraceH() const noexcept;
  double TraceV() const noexcept;

  // The smoothness measures of g as the graduation functions report them (stat[2], stat[3]);
  // SmoothV uses Work().
  double SmoothH(const double *g) const noexcept;
  double SmoothV(const double *g) noexcept;
  // Dh'Dh*g into ph and Dv'Dv*g into pv (pv unused for a sequence).
  void Penalise(const double *g, double *ph, double *pv) const noexcept;

 private:
  int32_t Threads() const noexcept { return ThreadsWorth(s_.width, s_.m, threads_); }

  Shape s_;
  bool byRows_ = false;
  int32_t threads_ = 1;
  double norm_ = 0.0;  // |A|_inf of the last system, taken before it was factored in its place
  Block<double> band_, rhs_, y_, x_, z_, work_, cond_;
  Block<double> zeros_;  // SolveGroups on a grid: the weights 0 of its penalty
  Block<int32_t> start_;  // SolveGroups on a sequence: the envelope of its groups (envelope.h)
  bool envelope_ = false;
  Block<double> lKept_, xKept_, zKept_;  // Keep's
  bool zKeptValid_ = false;
};

}  // namespace tavrel

#endif  // TAVREL_FIT_SYSTEM_H
