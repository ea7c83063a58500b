// What the band factor A = L*L' tells beyond the solution: ln|A|, the band of A^-1 (selected
// inverse), and further solves with the same factor.
//
// The band of Z = A^-1 is kept in full rows of 2*width - 1 doubles, row i holding
// Z(i, i-width+1) .. Z(i, i) .. Z(i, i+width-1), with Z(i, i) at position width - 1:
//
//   z(0,-w+1) .. z(0,-1) | z(0,0) z(0,1) .. z(0,w-1)
//   z(1,-w+1) .. z(1,0)  | z(1,1) z(1,2) .. z(1,w)
//
// so that every row is contiguous on both sides of its diagonal. Entries outside the matrix are
// left as they are.
#ifndef TAVREL_FIT_INVERSE_H
#define TAVREL_FIT_INVERSE_H

#include <cstdint>

namespace tavrel {

// The factor as BandSolvIn leaves it: m rows of width doubles, by rows or by columns.
struct Factor {
  const double *l;
  std::int64_t width, m;
  bool byRows;
  double Diag(std::int64_t i) const { return l[i * width]; }
  // L(i + k, i), for 0 <= k < width and i + k < m.
  double Below(std::int64_t i, std::int64_t k) const {
    return byRows ? l[(i + k) * width + k] : l[i * width + k];
  }
};

// sum ln d_i for positive finite d_i, as the logarithm of their product kept in a mantissa and a
// binary exponent: one logarithm for the whole sum.
class LogProduct {
 public:
  void Times(double d) noexcept;
  double Log() const noexcept;

 private:
  double mantissa_ = 1.0;
  std::int64_t exponent_ = 0;
};

// ln|A| = 2*sum ln L(i, i).
double LogDet(const Factor &f) noexcept;

// The band of A^-1 into z (m rows of 2*width - 1 doubles), by the recurrences that L'*Z = L^-1
// gives, for i = m-1 down to 0 and j = i+1 .. i+width-1:
//   Z(i, j) = -(sum_k L(k, i)*Z(k, j)) * (1/L(i, i))
//   Z(i, i) = (1/L(i, i) - sum_k L(k, i)*Z(k, i)) * (1/L(i, i))
// the first sum subtracting its terms from 0 farthest first, k = i+width-1 (or m-1) down to i+1;
// the second the sum of its terms, taken in four interleaved parts (inverse.cpp), from 1/L(i, i).
// work: SelectedInverseWork(width) doubles.
void SelectedInverse(const Factor &f, double *z, double *work) noexcept;
std::int64_t SelectedInverseWork(std::int64_t width) noexcept;

// The same, one row at a time: the definition, for the tests that hold the blocked kernels to it.
void SelectedInverseRows(const Factor &f, double *z, double *work) noexcept;

// The same entries, with the same bits, into half the storage: u holds m rows of width doubles,
// row i holding Z(i, i) .. Z(i, i+width-1) (UpperAt reads both sides), and the full rows live in
// work only while the rows above them need them. On `threads` threads (1: the calling thread
// alone; ThreadsWorth says when more pay) the blocks of rows run as a pipeline, with the same bits
// for every count. work: SelectedInverseUpperWork(width, threads) doubles.
void SelectedInverseUpper(const Factor &f, double *u, double *work, int32_t threads) noexcept;
std::int64_t SelectedInverseUpperWork(std::int64_t width, int32_t threads) noexcept;

// x = A^-1 * b with the factor (x may be b). Not the bits of BandSolv: for derivatives only.
void FactorSolve(const Factor &f, const double *b, double *x) noexcept;

// L*x = g for n right-hand sides at once, interleaved (row c of all of them in y[c*n .. c*n+n-1]),
// from row s on: rows before s are taken as 0 and not read. Each entry keeps the operations of
// FactorSolve's forward pass, its terms nearest first; x replaces g in y, and sums[t] receives
// the sum of x(c)^2 over c = s .. m-1 for each, in the order of the rows. n is at most
// kForwardLanes; the lanes are independent, so a right-hand side that is 0 down to its own first
// row gets the squares of a solve from that row (its zeros at most change sign).
constexpr std::int64_t kForwardLanes = 16;
void ForwardSquares(const Factor &f, std::int64_t s, std::int64_t n, double *y, double *sums) noexcept;

// Z(i, i + d) from the rows that SelectedInverse wrote, for |d| < width.
inline double InverseAt(const double *z, std::int64_t width, std::int64_t i, std::int64_t d) {
  return z[i * (2 * width - 1) + (width - 1) + d];
}

// Z(i, i + d) from the rows that SelectedInverseUpper wrote, for |d| < width: Z(i+d, i) when d < 0.
inline double UpperAt(const double *u, std::int64_t width, std::int64_t i, std::int64_t d) {
  return d >= 0 ? u[i * width + d] : u[(i + d) * width - d];
}

}  // namespace tavrel

#endif  // TAVREL_FIT_INVERSE_H
