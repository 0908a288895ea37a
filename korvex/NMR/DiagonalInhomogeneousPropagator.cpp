#include "korvex/NMR/DiagonalInhomogeneousPropagator"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "korvex/Exceptions"
#include "korvex/NMR/propagator"
#include "korvex/NMR/rotor_harmonics"
#include "korvex/detail/angles.h"
#include "korvex/diagonal_ops"

namespace korvex {

namespace {

using detail::two_pi;

// Up to this many states, a phase met again among those already taken takes their factor:
// states of the same couplings (those of a pair's parallel spins, say) share their phases.
constexpr std::size_t shared_phase_states = 8;

// U = exp(i ph) element by element. A phase of the same bits as one of a later state takes
// its factor, the same bits as its own cosine and sine.
void phase_factors(BaseList<complex> U, const BaseList<double>& ph) {
  if (U.size() != ph.size()) throw Mismatch("expi", U.size(), ph.size());
  const std::size_t n = U.size();
  const bool share = n <= shared_phase_states;
  for (std::size_t j = n; j-- > 0;) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(ph(j));
    std::size_t k = j + 1;
    if (share)
      while (k < n && std::bit_cast<std::uint64_t>(ph(k)) != bits) k++;
    U(j) = share && k < n ? U(k) : complex(std::cos(ph(j)), std::sin(ph(j)));
  }
}

// U[j] = T[j] U[j].
void multiply_into(BaseList<complex> U, const BaseList<complex>& T) {
  if (U.size() != T.size()) throw Mismatch("Apply_ip2", U.size(), T.size());
  for (std::size_t j = U.size(); j-- > 0;) U(j) = T(j) * U(j);
}

// ph (the rotor-independent frequencies of the states on entry) becomes the phase of each
// state over [t1, t2], -2 pi times the integral of its frequency, and U = exp(i ph).
// harmonic(n) gives harmonic n (n = N..1) of every state.
template <class Harmonic>
void integrate_phases(BaseList<complex> U, BaseList<double> ph, const RotorSpec& rotor,
                      std::size_t N, Harmonic&& harmonic, double t1, double t2) {
  const double scale = (t2 - t1) * -two_pi;
  for (std::size_t j = 0; j < ph.size(); j++) ph(j) *= scale;
  const double theta1 = rotor.rotor_phase(t1), theta2 = rotor.rotor_phase(t2);
  const double speed = rotor.speed();
  // Every block, and every orientation of a powder, integrates over the same rotor phases:
  // their harmonics come from the shared table (the same bits as cos and sin of n theta).
  complex z1[rotor_harmonics_kept], z2[rotor_harmonics_kept];
  const bool kept = N <= std::size_t(rotor_harmonics_kept);
  if (kept) {
    rotor_harmonics(BaseList<complex>(long(N), z1), theta1);
    rotor_harmonics(BaseList<complex>(long(N), z2), theta2);
  }
  for (std::size_t n = N; n >= 1; n--) {
    // exp(-i n theta) = cos(n theta) - i sin(n theta)
    complex difference;
    if (kept) {
      difference = complex(z2[n - 1].re - z1[n - 1].re, (-z1[n - 1].im) - (-z2[n - 1].im));
    } else {
      const double a = double(n) * theta1, b = double(n) * theta2;
      difference = complex(std::cos(b) - std::cos(a), std::sin(a) - std::sin(b));
    }
    // (exp(-i n theta2) - exp(-i n theta1)) i (-2 / (n speed))
    const complex w = difference * complex(0.0, -2.0 / (double(n) * speed));
    real_mla(ph, harmonic(n), w);
  }
  phase_factors(U, ph);
}

void check_diagonal_size(const Matrix<double>& A, std::size_t n) {
  if (A.rows() != n || A.cols() != n) throw Mismatch("diagonal_propagator", A.rows(), n);
}
void check_diagonal_size(const Matrix<complex>& A, std::size_t n) {
  if (A.rows() != n || A.cols() != n) throw Mismatch("diagonal_propagator", A.rows(), n);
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
  integrate_phases(U, ph, H, H.harmonics(), [&H](std::size_t n) { return H.Hn().row(n - 1); },
                   t1, t2);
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

void diagonal_propagator(List<complex>& U, const RealSpinningHamiltonian& H, double t1,
                         double t2) {
  const std::size_t n = H.size();
  U.create(long(n));
  if (n == 0) return;
  ScratchList<double, 96> ph(static_cast<long>(n), 0.0);
  if (!H.H0().empty()) {
    check_diagonal_size(H.H0(), n);
    for (std::size_t j = n; j--;) ph(j) = H.H0()(j, j);
  }
  ScratchList<complex, 96> row(static_cast<long>(n));
  const auto harmonic = [&H, &row, n](std::size_t m) -> const BaseList<complex>& {
    const complex* slice = H.Hm().vector() + (m - 1) * n * n;
    for (std::size_t j = n; j--;) row(j) = slice[j * (n + 1)];
    return row;
  };
  integrate_phases(U, ph, H, std::size_t(H.harmonics()), harmonic, t1, t2);
}

void diagonal_propagator(List<complex>& U, const SpinningHamiltonian& H, double t1, double t2) {
  const std::size_t n = H.size();
  U.create(long(n));
  if (n == 0) return;
  const int L = std::max(H.rank(), 0);
  ScratchList<double, 96> ph(static_cast<long>(n), 0.0);
  const Matrix<complex>& A0 = H.component(0);
  if (!A0.empty()) {
    check_diagonal_size(A0, n);
    for (std::size_t j = n; j--;) ph(j) = real(A0(j, j));
  }
  ScratchList<complex, 96> row(static_cast<long>(n));
  const auto harmonic = [&H, &row, n](std::size_t m) -> const BaseList<complex>& {
    const Matrix<complex>& A = H.component(int(m));
    if (A.empty()) {
      for (std::size_t j = n; j--;) row(j) = complex(0.0);
    } else {
      check_diagonal_size(A, n);
      for (std::size_t j = n; j--;) row(j) = A(j, j);
    }
    return row;
  };
  integrate_phases(U, ph, H, std::size_t(L), harmonic, t1, t2);
}

}  // namespace korvex
