#include "korvex/NMR/DiagonalInhomogeneousPropagator"

#include <cmath>

#include "korvex/Exceptions"
#include "korvex/NMR/propagator"
#include "korvex/detail/angles.h"
#include "korvex/diagonal_ops"

namespace korvex {

namespace {

using detail::two_pi;

// U = exp(i ph) element by element.
void phase_factors(BaseList<complex> U, const BaseList<double>& ph) {
  if (U.size() != ph.size()) throw Mismatch("expi", U.size(), ph.size());
  for (std::size_t j = U.size(); j-- > 0;) U(j) = complex(std::cos(ph(j)), std::sin(ph(j)));
}

// U[j] = T[j] U[j].
void multiply_into(BaseList<complex> U, const BaseList<complex>& T) {
  if (U.size() != T.size()) throw Mismatch("Apply_ip2", U.size(), T.size());
  for (std::size_t j = U.size(); j-- > 0;) U(j) = T(j) * U(j);
}

}  // namespace

DiagonalInhomogeneousPropagator::DiagonalInhomogeneousPropagator(
    const DiagonalSpinningHamiltonian& H, int verbose)
    : hamiltonian_(&H, mxflag::nondynamic), verbose_(verbose) {}

DiagonalInhomogeneousPropagator::DiagonalInhomogeneousPropagator(
    const BaseList<DynamicPhase>& dynamic_phases, const Matrix<double>& coefficients,
    const BaseList<double>& static_frequencies, int verbose)
    : dynamic_phases_(dynamic_phases),
      coefficients_(coefficients),
      static_frequencies_(static_frequencies),
      verbose_(verbose) {
  const std::size_t rows = coefficients_.empty() ? 0 : coefficients_.rows();
  if (rows != dynamic_phases_.size())
    throw Mismatch("DiagonalInhomogeneousPropagator", rows, dynamic_phases_.size());
}

std::size_t DiagonalInhomogeneousPropagator::size() const {
  if (!coefficients_.empty()) return coefficients_.cols();
  if (!hamiltonian_ && dynamic_phases_.empty()) return static_frequencies_.size();
  return hamiltonian_->size();
}

void DiagonalInhomogeneousPropagator::operator()(List<complex>& U, double t1, double t2) {
  U.create(long(size()));
  if (hamiltonian_.get())
    hamiltonian_propagator(U, t1, t2);
  else
    dynamic_phase_propagator(U, t1, t2);
}

List<complex> DiagonalInhomogeneousPropagator::operator()(double t1, double t2) {
  List<complex> U;
  (*this)(U, t1, t2);
  return U;
}

void DiagonalInhomogeneousPropagator::hamiltonian_propagator(List<complex>& U, double t1,
                                                             double t2) const {
  const DiagonalSpinningHamiltonian& H = *hamiltonian_;
  ScratchList<double, 96> ph(H.H0());
  const double scale = (t2 - t1) * -two_pi;
  for (std::size_t j = 0; j < ph.size(); j++) ph(j) *= scale;
  const double theta1 = H.rotor_phase(t1), theta2 = H.rotor_phase(t2);
  const double speed = H.speed();
  for (std::size_t n = H.harmonics(); n >= 1; n--) {
    const double a = double(n) * theta1, b = double(n) * theta2;
    // (exp(-i n theta2) - exp(-i n theta1)) i (-2 / (n speed))
    const complex difference(std::cos(b) - std::cos(a), std::sin(a) - std::sin(b));
    const complex w = difference * complex(0.0, -2.0 / (double(n) * speed));
    real_mla(ph, H.Hn().row(n - 1), w);
  }
  phase_factors(U, ph);
}

void DiagonalInhomogeneousPropagator::dynamic_phase_propagator(List<complex>& U, double t1,
                                                               double t2) const {
  const std::size_t n = size();
  ScratchList<complex, 96> T(static_cast<long>(n));
  bool first = true;
  for (std::size_t i = dynamic_phases_.size(); i-- > 0;) {
    const DynamicPhase& d = dynamic_phases_(i);
    const double phi = -two_pi * d.B0() * (t2 - t1) + d.harmonic_phase(t1, t2);
    DynamicPhase::propagator(T, coefficients_.row(i), phi);
    if (first || U.empty())
      U = T;
    else
      multiply_into(U, T);
    first = false;
  }
  if (!static_frequencies_.empty()) {
    propagator(static_cast<BaseList<complex>>(T), static_frequencies_, t2 - t1);
    if (!first && !U.empty())
      multiply_into(U, T);
    else
      U = T;
  } else if (first && !U.empty()) {
    U = complex(1.0);
  }
}

}  // namespace korvex
