// The periodic spectrum without gamma averaging: operator tables and sideband amplitudes.
#include "korvex/NMR/PeriodicSpectrum"

#include <cmath>
#include <numbers>

#include "korvex/NMR/detail/periodic_spectrum_checks.h"

namespace korvex {

// Clearing sigma_table is what tells transition_factors to take the starting operator from the
// detection table.
void PeriodicSpectrum::observe(const Matrix<complex>& op) {
  check_stashes("PeriodicSpectrum::observe");
  detail::periodic_table(detect_table, col_stash(), row_stash(), op);
  sigma_table.clear();
  reset();
}

void PeriodicSpectrum::observe(const Matrix<double>& op) { observe(detail::as_complex(op)); }

// The starting operator is transformed with the row side first and the detection operator with the
// column side first, which is why check_transposed must accept their shapes beforehand.
void PeriodicSpectrum::observe(const Matrix<complex>& sigma0, const Matrix<complex>& detect) {
  detail::check_transposed(sigma0, detect);
  check_stashes("PeriodicSpectrum::observe");
  detail::periodic_table0(sigma_table, row_stash(), col_stash(), sigma0);
  detail::periodic_table(detect_table, col_stash(), row_stash(), detect);
  reset();
}

void PeriodicSpectrum::observe(const Matrix<double>& sigma0, const Matrix<double>& detect) {
  detail::check_transposed(sigma0, detect);
  observe(detail::as_complex(sigma0), detail::as_complex(detect));
}

void PeriodicSpectrum::observe(const BaseList<double>&) {
  detail::check_diagonal_store(isdiagonal());
  check_stashes("PeriodicSpectrum::observe");
  throw InternalError("transform_mh");
}

void PeriodicSpectrum::observe(const BaseList<double>& sigma0, const BaseList<double>& detect) {
  detail::check_diagonal_store(isdiagonal());
  if (sigma0.size() != detect.size()) throw Failed(detail::incompatible_operators);
  check_stashes("PeriodicSpectrum::observe");
  throw InternalError("do_transform");
}

// Builds the N time samples of one transition and transforms them into sideband amplitudes. False
// means that the starting factor is negligible and the intensities are all zero.
bool PeriodicSpectrum::transition_factors(std::size_t r, std::size_t c) {
  const std::size_t N = nobs;
  intensities.create(static_cast<long>(N));
  // With the FFT the samples are written straight into intensities and transformed in place; the
  // other route reads them from dft_work, so its input is kept apart from the result.
  BaseList<complex>& output = use_fft ? static_cast<BaseList<complex>&>(intensities) : dft_work;
  centre_frequency = -(col_stash().frequencies(c) - row_stash().frequencies(r)) * unit_frequency;
  // The phase gained per step by the centre frequency. A period of 0.001 s, 250 Hz and N = 4 give
  // an angle of pi/8.
  const complex w = expi(2.0 * std::numbers::pi * period * centre_frequency / double(N));
  // Without a separate sigma table the conjugate of the detection element at step 0 stands in for
  // the starting operator.
  const complex x = sigma_table.type() ? sigma_table.get<3>()(r, c)
                                       : conj(element(detect_table, 0, c, r, r, c));
  complex g = x / double(N);
  if (norm(g) < 1e-12) {
    for (std::size_t k = 0; k < N; k++) intensities(k) = complex(0.0);
    return false;
  }
  // At step j the factor g equals x/N times w to the power j, built up by repeated multiplication.
  for (std::size_t j = 0; j < N; j++) {
    output(j) = g * element(detect_table, j, c, r, r, c);
    g *= w;
  }
  transform_into(intensities, output);
  return true;
}

}  // namespace korvex
