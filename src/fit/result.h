// What the entry points share around the search: a grid turned so that the system sees at least
// as many rows as columns, as TavrelL2G turns it, and the writing of the results.
#ifndef TAVREL_FIT_RESULT_H
#define TAVREL_FIT_RESULT_H

#include <cstdint>

#include "common/storage.h"
#include "fit/choose.h"
#include "fit/model.h"

namespace tavrel {

// A row x col grid as the system holds it: unchanged when row >= col, transposed (element
// (i, j) at j*row + i) when row < col, with the two directions exchanged.
class Orientation {
 public:
  Orientation(int32_t row, int32_t col) noexcept : row_(row), col_(col), flipped_(row < col) {}
  // Turned or not whatever its shape (grouped ages contiguous in the system, whichever side is longer).
  Orientation(int32_t row, int32_t col, bool flipped) noexcept : row_(row), col_(col), flipped_(flipped) {}
  bool flipped() const noexcept { return flipped_; }
  // a in the system's orientation: a itself, or its transpose in storage of its own (null when
  // that cannot be obtained; a null a stays null and needs nothing).
  const double *In(const double *a, Block<double> &copy) const noexcept;
  // The system's grid a back into the caller's orientation.
  void Out(const double *a, double *to) const noexcept;

 private:
  int32_t row_, col_;
  bool flipped_;
};

// What both models do once their arguments are accepted: obtain the storage, prepare ln|P|+,
// choose the smoothing, and write the values, standard errors, effective degrees of freedom and
// the diagnosis (those not null). When o is flipped, the grids go back through it and the
// directions are exchanged again (h <-> v, their statistics and bound flags). With dispersion
// (counts only) phi is estimated and the choice made with it (fit.h). Returns TAVREL_FIT_OK, or a
// failure code with its message in msg.
int32_t Run(const char *function, Model &model, const Orientation &o, const Choice &choice, bool dispersion,
            double *values, double *se, double *edf, double *diag, char *msg) noexcept;

}  // namespace tavrel

#endif  // TAVREL_FIT_RESULT_H
