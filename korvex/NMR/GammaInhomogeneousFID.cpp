// The gamma-averaged inhomogeneous FID: the correlation of each pair's per-step phase
// factors with themselves, shifted by the observation time.
#include "korvex/NMR/GammaInhomogeneousFID"

#include <ostream>
#include <type_traits>

#include "korvex/Exceptions"
#include "korvex/NMR/detail/inhomogeneous_fid.h"
#include "korvex/matrix_print"
#include "korvex/trace"

namespace korvex {

namespace {

using detail::passes_threshold;
using detail::write_adding;

const char* const unset_message = "GammaInhomogeneousFID: Hamiltonian(s)/phases not set";

std::size_t checked_observations(int observations) {
  if (observations <= 0)
    throw Failed("Attempt to initial GammaInhomogeneousFID with observations <=0!");
  return static_cast<std::size_t>(observations);
}

}  // namespace

GammaInhomogeneousFID::GammaInhomogeneousFID(int observations, int verbose_)
    : MASInhomoObj(checked_observations(observations), true, verbose_) {}

void GammaInhomogeneousFID::observe() {
  transition_amplitudes(amplitudes, basis(), work_);
  updatephases();
}

void GammaInhomogeneousFID::observe(const Matrix<double>& op) {
  transition_amplitudes(amplitudes, basis(), op, work_);
  updatephases();
}

void GammaInhomogeneousFID::observe(const Matrix<complex>& op) {
  transition_amplitudes(amplitudes, basis(), op, work_);
  updatephases();
}

void GammaInhomogeneousFID::observe(const BaseList<double>& op) {
  transition_amplitudes(amplitudes, basis(), op, work_);
  updatephases();
}

void GammaInhomogeneousFID::observe(const Matrix<double>& sigma0, const Matrix<double>& detect) {
  transition_amplitudes(amplitudes, basis(), sigma0, detect, work_);
  updatephases();
}

void GammaInhomogeneousFID::observe(const Matrix<complex>& sigma0,
                                    const Matrix<complex>& detect) {
  transition_amplitudes(amplitudes, basis(), sigma0, detect, work_);
  updatephases();
}

void GammaInhomogeneousFID::observe(const BaseList<double>& sigma0,
                                    const BaseList<double>& detect) {
  transition_amplitudes(amplitudes, basis(), sigma0, detect, work_);
  updatephases();
}

complex GammaInhomogeneousFID::fill_pair_factors(std::size_t r, std::size_t c) {
  const Matrix<complex>& Pr = row().propagators;
  const Matrix<complex>& Pc = col().propagators;
  const std::size_t G = gamma_steps;
  work.create(static_cast<long>(G));
  const complex* const pr = Pr.vector(r);
  const complex* const pc = Pc.vector(c);
  complex* const w = work.vector();
  w[0] = complex(1.0);
  for (std::size_t u = G; u-- > 1;) w[u] = pr[u] * conj(pc[u]);
  return pr[0] * conj(pc[0]);
}

complex GammaInhomogeneousFID::gamma_sum(std::size_t j, const complex& F) const {
  const std::size_t G = gamma_steps;
  const std::size_t s = j * G / nobs;
  const complex* const w = work.vector();
  complex inside(0.0);
  for (std::size_t u = G; u-- > s;) inside += w[u] * conj(w[u - s]);
  complex wrapped(0.0);
  for (std::size_t v = 0; v < s; v++) wrapped += w[v] * conj(w[v + G - s]);
  return inside + F * wrapped;
}

void GammaInhomogeneousFID::add_column(complex* data, std::size_t n, std::size_t j, complex v,
                                       const complex& F, std::size_t r, std::size_t c) const {
  if (verbose > 1) write_adding(r, c, j, v, F);
  for (std::size_t k = j; k < n; k += nobs) {
    data[k] += v;
    v *= F;
  }
}

void GammaInhomogeneousFID::add_FID(BaseList<complex> FID, complex scale) {
  const std::size_t n = FID.size();
  detail::check_addition(*this, amplitudes, n, gamma_steps,
                         detail::add_fid_addition(unset_message));
  const std::size_t S = nobs;
  const complex scaled = scale / double(gamma_steps);
  complex* const data = FID.vector();
  const std::size_t nr = amplitudes.rows();
  if (isdiagonal()) {
    const complex z = scale * complex_trace(amplitudes);
    if (z != complex(0.0))
      for (std::size_t k = 0; k < n; k++) data[k] += z;
    for (std::size_t r = 1; r < nr; r++) {
      for (std::size_t c = r; c--;) {
        const complex a = scaled * amplitudes(r, c);
        const complex b = scaled * amplitudes(c, r);
        const bool use_a = passes_threshold(a);
        const bool use_b = passes_threshold(b);
        if (!use_a && !use_b) continue;
        const complex F = fill_pair_factors(r, c);
        for (std::size_t j = 0; j < S; j++) {
          const complex g = gamma_sum(j, F);
          if (use_a) add_column(data, n, j, g * a, F, r, c);
          if (use_b) add_column(data, n, j, b * conj(g), conj(F), c, r);
        }
      }
    }
    return;
  }
  for (std::size_t r = nr; r--;) {
    for (std::size_t c = amplitudes.cols(); c--;) {
      if (!passes_threshold(amplitudes(r, c))) continue;
      const complex a = scaled * amplitudes(r, c);
      const complex F = fill_pair_factors(r, c);
      for (std::size_t j = 0; j < S; j++) add_column(data, n, j, gamma_sum(j, F) * a, F, r, c);
    }
  }
}

template <class Point, class Scale>
void GammaInhomogeneousFID::add_hermitian(BaseList<Point> FID, Scale scale) {
  constexpr bool real_form = std::is_same_v<Point, double>;
  const std::size_t n = FID.size();
  detail::check_addition(*this, amplitudes, n, gamma_steps,
                         detail::add_fid_hermitian_addition(unset_message));
  const std::size_t S = nobs;
  Point* const data = FID.vector();
  const double t = trace(amplitudes);
  if (t != 0.0) {
    const Scale z = scale * t;
    for (std::size_t k = 0; k < n; k++) data[k] += z;
  }
  const Scale twice = scale * (2.0 / double(gamma_steps));
  const std::size_t nr = amplitudes.rows();
  for (std::size_t r = 1; r < nr; r++) {
    for (std::size_t c = r; c--;) {
      complex a = amplitudes(r, c);
      if constexpr (real_form) a *= twice;
      if (!passes_threshold(a)) continue;
      const complex F = fill_pair_factors(r, c);
      for (std::size_t j = 0; j < S; j++) {
        complex v = gamma_sum(j, F) * a;
        if (verbose > 1) write_adding(r, c, j, v, F);
        for (std::size_t k = j; k < n; k += S) {
          if constexpr (real_form)
            data[k] += v.re;
          else
            data[k] += v.re * twice;
          v *= F;
        }
      }
    }
  }
}

void GammaInhomogeneousFID::add_FID_hermitian(BaseList<double> FID, double scale) {
  add_hermitian(FID, scale);
}

void GammaInhomogeneousFID::add_FID_hermitian(BaseList<complex> FID, complex scale) {
  add_hermitian(FID, scale);
}

std::ostream& operator<<(std::ostream& ostr, const GammaInhomogeneousFID& obj) {
  return ostr << static_cast<const MASInhomoObj&>(obj) << "Transition matrix\n"
              << obj.amplitudes;
}

}  // namespace korvex
