// The assembly of the graduation systems, apart from their solution, so that the graduation
// functions and the fit library build the same band to the same bits.
#ifndef TAVREL_GRADUATION_ASSEMBLY_H
#define TAVREL_GRADUATION_ASSEMBLY_H

#include <cstdint>

namespace tavrel {

// The assembly step of Grad1, for arguments that have passed its tests: writes h*D'D plus the
// fit terms into band (n rows of width order + 1; every entry is written, so it need not be
// zeroed) and the right-hand side into rhs (n doubles).
void Grad1System(int32_t n, int32_t order, double h, double r, double factor, const double *raw,
                 const double *weight, const double *tweight, const double *table, double *band,
                 double *rhs) noexcept;

// The assembly step of Grad2, for arguments that have passed its tests: the smoothness of both
// directions and the fit terms into band (row*col rows of width col*vorder + 1) in the layout that
// the factor of that width takes (BandSolvInPlace), and the right-hand side into rhs (row*col
// doubles). By rows every entry is written, the grid rows on up to `threads` threads; by columns
// (band storage) they are added into zeros, so band must come zero-filled. Returns 0, or
// kNoVerticalBand when the vertical band cannot be obtained.
int32_t Grad2System(int32_t row, int32_t col, int32_t horder, int32_t vorder, double h, double v,
                    double hr, double vr, double factor, const double *raw, const double *weight,
                    const double *tweight, const double *table, bool byRows, double *band, double *rhs,
                    int32_t threads = 1) noexcept;

}  // namespace tavrel

#endif  // TAVREL_GRADUATION_ASSEMBLY_H
