// korvex/detail/angles.h: angle constants shared by library sources.
//
// Included only by library sources.
#ifndef KORVEX_DETAIL_ANGLES_H
#define KORVEX_DETAIL_ANGLES_H

#include <numbers>

namespace korvex::detail {

inline constexpr double two_pi = 2.0 * std::numbers::pi;
inline constexpr double radians_per_degree = std::numbers::pi / 180.0;
inline constexpr double degrees_per_radian = 180.0 / std::numbers::pi;
inline constexpr double inv_sqrt2 = 0.7071067811865476;

}  // namespace korvex::detail

#endif
