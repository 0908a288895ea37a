// The relative-tolerance comparison of two doubles.
#include "korvex/areequal"

#include <cmath>

namespace korvex {

bool areequal(double a, double b, double tol) {
  const double size = std::fabs(a) + std::fabs(b);
  return std::fabs(a - b) < tol * size || size < tol;
}

}  // namespace korvex
