// korvex/NMR/detail/powder_axes.h: the steps and offsets of the axes of powder sets.
#ifndef KORVEX_NMR_POWDERMETHOD_H
#error "include korvex/NMR/PowderMethod, not korvex/NMR/detail/powder_axes.h"
#endif

#ifndef KORVEX_NMR_DETAIL_POWDER_AXES_H
#define KORVEX_NMR_DETAIL_POWDER_AXES_H

#include <cmath>

namespace korvex::detail {

// Value j of the axis is (j + offset) step.
struct powder_axis {
  double step;
  double offset;
};

// count values over range with an offset kind; count < 2 throws InvalidParameter
// "PowderMethod: too few powder steps (<2)".
powder_axis make_powder_axis(long count, double range, int offset_kind);
// The alpha axis: the offset kind only over an octant, else start at 0; a single value gives
// step 0 and offset 0.
powder_axis make_alpha_axis(long count, int range_kind, int offset_kind);
// arccos of 1 - x, x clamped to [0, 2] against rounding at the poles.
inline double beta_from_cos_axis(double x) {
  const double c = 1.0 - x;
  return std::acos(c > 1.0 ? 1.0 : (c < -1.0 ? -1.0 : c));
}

}  // namespace korvex::detail

#endif
