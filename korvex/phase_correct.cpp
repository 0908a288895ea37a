// Phase correction of complex lists.
#include "korvex/phase_correct"

namespace korvex {

void phase_correct_ip(BaseList<complex>& data, double phi0, double phi1, double pivot) {
  const std::size_t n = data.size();
  if (n == 0) return;
  complex* const x = data.vector();
  if (phi1 != 0.0) {  // also for a NaN
    const double step = 1.0 / static_cast<double>(n);
    for (std::size_t j = n; j-- > 0;)
      x[j] *= expi((static_cast<double>(j) * step - pivot) * phi1 + phi0);
  } else if (phi0 != 0.0) {
    const complex factor = expi(phi0);
    for (std::size_t j = 0; j < n; j++) x[j] *= factor;
  }
}

}  // namespace korvex
