// korvex/detail/element_ops.h: element helpers shared by library sources, for double and
// complex alike.
//
// Included only by library sources.
#ifndef KORVEX_DETAIL_ELEMENT_OPS_H
#define KORVEX_DETAIL_ELEMENT_OPS_H

#include <cmath>

#include "korvex/complex"

namespace korvex::detail {

constexpr double conj_of(double x) noexcept { return x; }
constexpr complex conj_of(const complex& z) noexcept { return conj(z); }

constexpr double real_part(double x) noexcept { return x; }
constexpr double real_part(const complex& z) noexcept { return z.re; }

inline double modulus(double x) noexcept { return std::fabs(x); }
inline double modulus(const complex& z) noexcept { return abs(z); }

// |x|^2.
constexpr double squared(double x) noexcept { return x * x; }
constexpr double squared(const complex& z) noexcept { return norm(z); }

constexpr bool is_zero(double x) noexcept { return x == 0.0; }
constexpr bool is_zero(const complex& z) noexcept { return z.re == 0.0 && z.im == 0.0; }

// |re| + |im|, the cheap norm of the eigenvalue iterations.
inline double l1(const complex& z) noexcept { return std::fabs(z.re) + std::fabs(z.im); }

// |z| that keeps its accuracy where the squares of the parts underflow (below some 1e-154),
// the same bits as abs(z) above that.
inline double accurate_modulus(const complex& z) noexcept {
  return l1(z) < 1e-150 ? std::hypot(z.re, z.im) : abs(z);
}

}  // namespace korvex::detail

#endif
