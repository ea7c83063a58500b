// Deterministic minimisers over the logarithms of the smoothing factors, within bounds. The
// objective returns +infinity where it cannot be evaluated (a system that does not factor, or
// one past the limit of its conditioning); the searches then step back from there. Every step is made of IEEE basic operations and square
// roots, so the points visited, and the point found, are the same on every platform.
#ifndef TAVREL_FIT_SEARCH_H
#define TAVREL_FIT_SEARCH_H

#include <cstdint>

#include "common/function_ref.h"

namespace tavrel {

// One evaluation of the objective: its value (+infinity where it has none), and how far the point
// lies from the limit of what can be computed, ln(condition / limit): below 0 inside it, 0 or
// above beyond it, NaN beyond it where no measure was had. A point inside the limit may still
// have no value (a statistic that overflows, say): it is higher than every other, not an edge.
struct Sample1 {
  double f, limit;
  bool Beyond() const noexcept { return !(limit < 0.0); }
};

struct Best1 {
  double x, f;
  bool low, high;  // x within `near` of the lower end (lo or the edge of the limit), of the upper
};

// The minimum of f over [lo, hi]: f at steps + 1 evenly spaced points, then Brent's method
// (golden sections and parabolas) between the neighbours of the best of them, to within
// tol + 1.5e-8*|x|. A neighbour beyond the limit is replaced by the edge of the limit between
// it and the best point, located to within `near` by regula falsi on `limit` (Illinois'
// variant; halving where `limit` is NaN), or by the first point on the way that is higher than
// the best, which brackets the minimum as well. Where the best point is an end of the interval so
// found (lo, hi or an edge), f is taken once more `near` inside it: Brent's method from that
// point where f is lower there; at an edge where it is not, the edge located on, to the
// tolerance, up to a point higher than the end, and Brent's method between the two where there
// is one; the end is the answer otherwise. An edge within `near` of the answer is located to the
// tolerance, for the flags. Only points that f was called at are returned.
Best1 Minimise1(FunctionRef<Sample1(double)> f, double lo, double hi, int steps, double tol, double near) noexcept;

// The value, gradient and a scale of the curvature of each coordinate, from one evaluation.
struct Slope2 {
  double f, g[2], curvature[2];
};

struct Best2 {
  double x[2], f;
};

// The minimum of a smooth f over the box [lo, hi]^2 by a quasi-Newton search: each step along
// -B*g with B the inverse-Hessian estimate (diag(1/curvature) to start, then BFGS updates from
// the gradients), capped at `cap` per coordinate, with a backtracking line search on values
// alone (`value`) and the gradient at the accepted point (`slope`, called right after `value`
// at that point). Coordinates at a bound whose gradient points out of the box are held there. A
// step that meets a point beyond the limit, and falls short of it, goes on to the edge of the
// limit along its line where f is lower there (located as Minimise1 locates it); the coordinate
// that moves most in that step then has its bound there. Ends when a step moves no coordinate by
// more than tol, or no step lowers f.
Best2 QuasiNewton2(FunctionRef<Sample1(const double *)> value, FunctionRef<Slope2(const double *)> slope,
                   const double *lo, const double *hi, const double *start, double cap, double tol) noexcept;

// The minimum of f over the box by the simplex method of Nelder and Mead, from a simplex of
// side `side` at start, restarted once from the best point with a smaller simplex; ends when the
// simplex is smaller than tol, or after `budget` evaluations.
Best2 Simplex2(FunctionRef<double(const double *)> f, const double *lo, const double *hi, const double *start,
               double side, double tol, int budget) noexcept;

}  // namespace tavrel

#endif  // TAVREL_FIT_SEARCH_H
