// The time-domain signal of a spectral line.
#include "sim/driver/PseudoHistogram.h"

#include <cmath>

namespace {

// Points between exact phases; the products in between stay within a few ulps.
constexpr size_t exact_every = 64;

korvex::complex phasor(double angle) { return korvex::complex(std::cos(angle), std::sin(angle)); }

}  // namespace

void add_pseudohistogram_line(korvex::BaseList<korvex::complex> fid,
                              const korvex::complex& amplitude, double fraction) {
  const double step = 2.0 * M_PI * fraction;
  const korvex::complex advance = phasor(step);
  const size_t n = fid.size();
  korvex::complex* const points = fid.vector();
  korvex::complex value;
  for (size_t k = 0; k < n; k++) {
    if (k % exact_every == 0)
      value = amplitude * phasor(step * static_cast<double>(k));
    else
      value *= advance;
    points[k] += value;
  }
}
