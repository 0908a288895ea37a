// sim/processing/NonFinite.cpp: finding values that are not finite numbers.
#include "sim/processing/NonFinite.h"

#include <cmath>

// Finds the first complex point with a non-finite part, and words zero-based positions for
// messages from 1; an empty list gives 0, its size.
size_t first_nonfinite(const korvex::BaseList<korvex::complex>& values) {
  const size_t n = values.size();
  for (size_t k = 0; k < n; ++k)
    if (!std::isfinite(real(values(k))) || !std::isfinite(imag(values(k)))) return k;
  return n;
}

std::string point_position(size_t row, size_t point) {
  return "row " + std::to_string(row + 1) + ", point " + std::to_string(point + 1);
}
