// The one- and two-sided bound maps of fit parameters.
#include "korvex/BoundFunction"

#include <algorithm>
#include <cmath>

#include "korvex/Exceptions"

namespace korvex {

namespace {
// sqrt(d^2 - 1) for the distance d = 1 + |x - bound| from the bound.
double one_sided_internal(double distance) { return std::sqrt(distance * distance - 1.0); }
// sqrt(i^2 + 1) - 1 >= 0: added to the bound, never rounded across it, and exactly 0 for
// i = 0, so the bound itself is reached exactly.
double one_sided_offset(double internal) { return std::sqrt(internal * internal + 1.0) - 1.0; }
}  // namespace

double LowerBoundFunction::to_internal_value(double external) const {
  return one_sided_internal(external - lower_ + 1.0);
}

double LowerBoundFunction::to_external_value(double internal) const {
  return lower_ + one_sided_offset(internal);
}

double UpperBoundFunction::to_internal_value(double external) const {
  return one_sided_internal(upper_ - external + 1.0);
}

double UpperBoundFunction::to_external_value(double internal) const {
  return upper_ - one_sided_offset(internal);
}

LowerUpperBoundFunction::LowerUpperBoundFunction(double lower, double upper)
    : lower_(lower),
      upper_(upper),
      centre_((lower + upper) * 0.5),
      half_range_((upper - lower) * 0.5) {
  if (!(lower < upper)) throw InvalidParameter("LowerUpperBoundFunction");
}

// The ratio and the result are clamped against rounding: a value on a bound must not give
// an asin of a number beyond 1, nor a sine of 1 a value beyond the bound.
double LowerUpperBoundFunction::to_internal_value(double external) const {
  const double ratio = (external - centre_) / half_range_;
  return std::asin(std::clamp(ratio, -1.0, 1.0));
}

double LowerUpperBoundFunction::to_external_value(double internal) const {
  return std::clamp(centre_ + half_range_ * std::sin(internal), lower_, upper_);
}

}  // namespace korvex
