// The gamma-averaged periodic spectra: the correlation over time shifts and the folded
// squared Fourier components.
#include "korvex/NMR/GammaPeriodicSpectrum"

#include <cmath>
#include <iostream>
#include <numbers>

#include "korvex/NMR/detail/periodic_spectrum_checks.h"
#include "korvex/NMR/periodic_kernels"
#include "korvex/list_print"

namespace korvex {

namespace {

// Norm of the raw factors not above 1e-7.
bool insignificant(const BaseList<complex>& a) {
  // The loop adds squared moduli, so the limit of 1e-14 is the square of 1e-7 and no root is
  // taken. An empty list counts as insignificant.
  double sum = 0.0;
  for (std::size_t k = 0; k < a.size(); k++) sum += norm(a(k));
  return sum <= 1e-14;
}

void print_phase(std::size_t r, std::size_t c, const complex& w) {
  std::cout << "Evolution phase factor for " << r << ", " << c << " transition: " << w << '\n';
}

}  // namespace

// Shapes and stashes are checked before either table is touched. sigma0 is stored as rows by
// columns and detect as columns by rows, which is the index order that transition_factors relies
// on. reset() comes last, when both tables belong together.
void GammaPeriodicSpectrum::observe(const Matrix<complex>& sigma0, const Matrix<complex>& detect) {
  detail::check_transposed(sigma0, detect);
  check_stashes("GammaPeriodicSpectrum::observe");
  detail::periodic_table(sigma_table, row_stash(), col_stash(), sigma0);
  detail::periodic_table(detect_table, col_stash(), row_stash(), detect);
  reset();
}

void GammaPeriodicSpectrum::observe(const Matrix<double>& sigma0, const Matrix<double>& detect) {
  detail::check_transposed(sigma0, detect);
  observe(detail::as_complex(sigma0), detail::as_complex(detect));
}

void GammaPeriodicSpectrum::observe(const BaseList<double>& sigma0,
                                    const BaseList<double>& detect) {
  detail::check_diagonal_store(isdiagonal());
  if (sigma0.size() != detect.size()) throw Failed(detail::incompatible_operators);
  check_stashes("GammaPeriodicSpectrum::observe");
  transform_mh(sigma_table, row_stash().transform, sigma0);
}

// Correlates the two tables at N time shifts, removes the centre frequency and transforms the
// result into sideband intensities. With M = 8 and N = 4 the shift step s is 2: for m = 1, S(0) to
// S(5) meet D(2) to D(7), and S(6), S(7) wrap round to meet D(0), D(1).
bool GammaPeriodicSpectrum::transition_factors(std::size_t r, std::size_t c) {
  const std::size_t N = nobs;
  const std::size_t M = gamma_steps;
  centre_frequency = -(col_stash().frequencies(c) - row_stash().frequencies(r)) * unit_frequency;
  intensities.create(static_cast<long>(N));
  if (sigma_table.type() != 3 && sigma_table.type() != 4)
    throw Failed("UnionHolder: wrong type requested");
  auto S = [&](std::size_t j) { return element(sigma_table, j, r, c, r, c); };
  auto D = [&](std::size_t j) { return element(detect_table, j, c, r, r, c); };
  // With one observation only the zero shift is left, so the mean product is the whole intensity.
  // The limit applies to the squared modulus and corresponds to a modulus of 1e-6.
  if (N == 1) {
    complex A(0.0);
    for (std::size_t j = 0; j < M; j++) A += S(j) * D(j);
    intensities(0) = A / double(M);
    return norm(intensities(0)) > 1e-12;
  }
  const std::size_t s = M / N;
  use_fft = ispowerof2(static_cast<int>(N));
  // For a power of two the factors are written into intensities and transformed in place; other
  // lengths collect them in dft_work first.
  BaseList<complex>& output = use_fft ? static_cast<BaseList<complex>&>(intensities) : dft_work;
  const double pi2 = 2.0 * std::numbers::pi;
  // w is the centre-frequency phase over one shift of period/N, and wp undoes that phase over a
  // whole period for the wrapped terms, so w to the power N times wp is 1. For period times
  // frequency 0.25 and N = 4, w has the angle pi/8 and wp the angle -pi/2.
  const complex w = expi(pi2 * period * centre_frequency / double(N));
  const complex wp = expi(-pi2 * centre_frequency * period);
  if (verbose) print_phase(r, c, w);
  // g starts with 1/M for the mean over the starting steps and 1/N for the transform, then gains
  // one factor w per shift.
  complex g(1.0 / double(N * M));
  for (std::size_t m = 0; m < N; m++) {
    const std::size_t k = m * s;
    complex A(0.0);
    for (std::size_t j = k; j < M; j++) A += S(j - k) * D(j);
    if (k > 0) {
      complex B(0.0);
      for (std::size_t t = 0; t < k; t++) B += S(M - k + t) * D(t);
      A += wp * B;
    }
    output(m) = g * A;
    g *= w;
  }
  if (verbose) std::cout << "Raw factors: " << output << '\n';
  // The check precedes the transform to save its cost. The zeros must be written because
  // intensities may itself hold the raw factors.
  if (insignificant(output)) {
    for (std::size_t k = 0; k < N; k++) intensities(k) = complex(0.0);
    return false;
  }
  transform_into(intensities, output);
  return true;
}

// The single operator goes into detect_table; transition_factors refuses to run if sigma_table
// holds anything.
void GammaPeriodicSpectrumED::observe(const Matrix<complex>& op) {
  check_stashes("GammaPeriodicSpectrumED::observe");
  detail::periodic_table(detect_table, row_stash(), col_stash(), op);
  reset();
}

void GammaPeriodicSpectrumED::observe(const Matrix<double>& op) {
  observe(detail::as_complex(op));
}

void GammaPeriodicSpectrumED::observe(const BaseList<double>& op) {
  detail::check_diagonal_store(isdiagonal());
  check_stashes("GammaPeriodicSpectrumED::observe");
  transform_mh(detect_table, row_stash().transform, op);
}

// Transforms the M step values of one pair and folds the squared moduli into N sidebands, so
// intensities are real and not negative. With M = 8 and N = 4, intensity 1 is (|work(1)|^2 +
// |work(5)|^2) / 64.
bool GammaPeriodicSpectrumED::transition_factors(std::size_t r, std::size_t c) {
  if (sigma_table.type()) throw Failed("sigma_table shouldn't be defined!");
  const std::size_t N = nobs;
  const std::size_t M = gamma_steps;
  centre_frequency = -(col_stash().frequencies(c) - row_stash().frequencies(r)) * unit_frequency;
  intensities.create(static_cast<long>(N));
  auto D = [&](std::size_t j) { return element(detect_table, j, r, c, r, c); };
  // The sum of squared moduli over all orders, divided by M squared, equals this mean over the
  // steps (Parseval), so one observation needs no transform.
  if (N == 1) {
    double sum = 0.0;
    for (std::size_t j = 0; j < M; j++) sum += norm(D(j));
    intensities(0) = sum / double(M);
    return true;
  }
  work.create(static_cast<long>(M));
  BaseList<complex>& output = use_fft ? static_cast<BaseList<complex>&>(work) : dft_work;
  const double q = 1.0 / (double(M) * double(M));
  const double phi = 2.0 * std::numbers::pi * period / double(M);
  // The running factor p shifts the spectrum by the centre frequency. At frequency 0 it would stay
  // 1, so the other branch leaves out the products.
  if (isvector() || centre_frequency != 0.0) {
    const complex w = expi(phi * centre_frequency);
    if (verbose > 1) print_phase(r, c, w);
    complex p(1.0);
    for (std::size_t j = 0; j < M; j++) {
      output(j) = conj(D(j)) * p;
      p *= w;
    }
  } else {
    for (std::size_t j = 0; j < M; j++) output(j) = conj(D(j));
  }
  if (verbose > 1) std::cout << "Raw factors: " << output << '\n';
  if (insignificant(output)) {
    for (std::size_t k = 0; k < N; k++) intensities(k) = 0.0;
    return false;
  }
  transform_into(work, output);
  for (std::size_t i = 0; i < N; i++) {
    double sum = 0.0;
    for (std::size_t k = i; k < M; k += N) sum += norm(work(k));
    intensities(i) = q * sum;
  }
  return true;
}

}  // namespace korvex
