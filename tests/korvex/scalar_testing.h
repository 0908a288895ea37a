// Overloads that let a test template treat real and complex elements alike.
#ifndef KORVEX_TESTS_SCALAR_TESTING_H
#define KORVEX_TESTS_SCALAR_TESTING_H

#include <cmath>

#include "korvex/complex"

namespace korvex::testing {

inline double magnitude(double x) { return std::fabs(x); }
inline double magnitude(const complex& z) { return abs(z); }
inline double conjugate(double x) { return x; }
inline complex conjugate(const complex& z) { return conj(z); }
inline complex as_complex(double x) { return complex(x, 0.0); }
inline complex as_complex(const complex& z) { return z; }
inline bool is_nan(double x) { return std::isnan(x); }
inline bool is_nan(const complex& z) { return std::isnan(z.re) || std::isnan(z.im); }

}  // namespace korvex::testing

#endif
