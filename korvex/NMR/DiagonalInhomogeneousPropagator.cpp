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
// state over [t1, t2], -2 pi times the integral of its frequency, and U = exp(i ph), the
// rotor at phases theta1 and theta2 at the two ends. harmonic(n) gives harmonic n (n = N..1)
// of every state.
template <class Harmonic>
void integrate_phases_between(BaseList<complex> U, BaseList<double> ph, double theta1,
                              double theta2, double speed, std::size_t N, Harmonic&& harmonic,
                              double t1, double t2) {
  const double scale = (t2 - t1) * -two_pi;
  for (std::size_t j = 0; j < ph.size(); j++) ph(j) *= scale;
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

template <class Harmonic>
void integrate_phases(BaseList<complex> U, BaseList<double> ph, const RotorSpec& rotor,
                      std::size_t N, Harmonic&& harmonic, double t1, double t2) {
  const double theta1 = rotor.rotor_phase(t1), theta2 = rotor.rotor_phase(t2);
  integrate_phases_between(U, ph, theta1, theta2, rotor.speed(), N, harmonic, t1, t2);
}

// The factors of the last intervals integrated on this thread, each with every value it was
// made from (the times, the rotor phases and speed, the diagonals of the components) and
// found again only when all of them have the same bits: the rows of a pulse program that
// leave the Hamiltonian and the free intervals of an orientation as they were (the reference
// and dephased rows of REDOR) integrate the same intervals again.
constexpr std::size_t kept_interval_states = 16;
constexpr std::size_t kept_interval_orders = 4;
// Two intervals for each of four sets, a set chosen by the times and the first rotor phase.
constexpr std::size_t kept_interval_sets = 4;

struct kept_interval {
  std::size_t n = 0;  // no states: an unused slot
  std::size_t N = 0;
  std::uint64_t scalars[5] = {};  // the bits of t1, t2, theta1, theta2, speed
  double h0[kept_interval_states];
  complex harmonics[kept_interval_orders * kept_interval_states];  // m = 1..N, n each
  complex factors[kept_interval_states];
};

struct kept_interval_set {
  kept_interval ways[2];
  std::size_t next = 0;
};

thread_local kept_interval_set kept_interval_factors[kept_interval_sets];

// Where no interval comes back (a free evolution sampled at other times throughout), the
// table rests: after kept_interval_trial intervals entered without a hit it is left alone
// for the next kept_interval_rest intervals, then tried again.
constexpr std::size_t kept_interval_trial = 256;
constexpr std::size_t kept_interval_rest = 4096;

struct kept_interval_use {
  std::size_t entered = 0;
  std::size_t hits = 0;
  std::size_t resting = 0;
};

thread_local kept_interval_use kept_interval_record;

bool kept_interval_table_awake() {
  kept_interval_use& use = kept_interval_record;
  if (use.resting == 0) return true;
  use.resting--;
  return false;
}

// The set of an interval.
kept_interval_set& set_of(const std::uint64_t (&scalars)[5]) {
  const std::uint64_t mixed =
      (scalars[0] ^ (scalars[1] * 0x9e3779b97f4a7c15ull) ^ (scalars[2] * 0xbf58476d1ce4e5b9ull)) *
      0x94d049bb133111ebull;
  return kept_interval_factors[mixed >> 62];
}

bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}
bool same_bits(const complex& a, const complex& b) {
  return same_bits(a.re, b.re) && same_bits(a.im, b.im);
}

// The diagonals of a block as the closed form reads them: h0(j) (0 when H_0 is empty) and
// harmonic(m, j) for m = 1..N.
template <class H0, class Harmonic>
bool same_interval(const kept_interval& slot, const std::uint64_t (&scalars)[5], std::size_t n,
                   std::size_t N, H0&& h0, Harmonic&& harmonic) {
  for (std::size_t i = 0; i < 5; i++)
    if (slot.scalars[i] != scalars[i]) return false;
  if (slot.n != n || slot.N != N) return false;
  for (std::size_t j = 0; j < n; j++)
    if (!same_bits(slot.h0[j], h0(j))) return false;
  for (std::size_t m = 1; m <= N; m++)
    for (std::size_t j = 0; j < n; j++)
      if (!same_bits(slot.harmonics[(m - 1) * n + j], harmonic(m, j))) return false;
  return true;
}

// The factors of an interval from the table: false when it holds none.
template <class H0, class Harmonic>
bool kept_factors(List<complex>& U, const std::uint64_t (&scalars)[5], std::size_t n,
                  std::size_t N, H0&& h0, Harmonic&& harmonic) {
  for (const kept_interval& slot : set_of(scalars).ways)
    if (same_interval(slot, scalars, n, N, h0, harmonic)) {
      std::copy(slot.factors, slot.factors + n, U.vector());
      kept_interval_record.hits++;
      return true;
    }
  return false;
}

// Enters the factors U of an interval in the table.
template <class H0, class Harmonic>
void keep_factors(const List<complex>& U, const std::uint64_t (&scalars)[5], std::size_t n,
                  std::size_t N, H0&& h0, Harmonic&& harmonic) {
  kept_interval_set& set = set_of(scalars);
  kept_interval& slot = set.ways[set.next];
  set.next ^= 1;
  slot.n = n;
  slot.N = N;
  std::copy(scalars, scalars + 5, slot.scalars);
  for (std::size_t j = 0; j < n; j++) slot.h0[j] = h0(j);
  for (std::size_t m = 1; m <= N; m++)
    for (std::size_t j = 0; j < n; j++) slot.harmonics[(m - 1) * n + j] = harmonic(m, j);
  std::copy(U.vector(), U.vector() + n, slot.factors);
  kept_interval_use& use = kept_interval_record;
  if (++use.entered < kept_interval_trial) return;
  if (use.hits == 0) use.resting = kept_interval_rest;
  use.entered = use.hits = 0;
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
  const std::size_t N = std::size_t(H.harmonics());
  const bool with_h0 = !H.H0().empty();
  if (with_h0) check_diagonal_size(H.H0(), n);
  const bool kept =
      n <= kept_interval_states && N <= kept_interval_orders && kept_interval_table_awake();
  std::uint64_t scalars[5] = {};
  const auto h0 = [&H, with_h0](std::size_t j) { return with_h0 ? H.H0()(j, j) : 0.0; };
  const auto diagonal = [&H, n](std::size_t m, std::size_t j) {
    return H.Hm().vector()[(m - 1) * n * n + j * (n + 1)];
  };
  if (kept) {
    const double values[5] = {t1, t2, H.rotor_phase(t1), H.rotor_phase(t2), H.speed()};
    for (std::size_t i = 0; i < 5; i++) scalars[i] = std::bit_cast<std::uint64_t>(values[i]);
    if (kept_factors(U, scalars, n, N, h0, diagonal)) return;
  }
  ScratchList<double, 96> ph(static_cast<long>(n), 0.0);
  if (with_h0)
    for (std::size_t j = n; j--;) ph(j) = H.H0()(j, j);
  ScratchList<complex, 96> row(static_cast<long>(n));
  const auto harmonic = [&H, &row, n](std::size_t m) -> const BaseList<complex>& {
    const complex* slice = H.Hm().vector() + (m - 1) * n * n;
    for (std::size_t j = n; j--;) row(j) = slice[j * (n + 1)];
    return row;
  };
  integrate_phases(U, ph, H, N, harmonic, t1, t2);
  if (kept) keep_factors(U, scalars, n, N, h0, diagonal);
}

void diagonal_propagator(List<complex>& U, const SpinningHamiltonian& H, double t1, double t2) {
  const std::size_t n = H.size();
  U.create(long(n));
  if (n == 0) return;
  const int L = std::max(H.rank(), 0);
  const Matrix<complex>& A0 = H.component(0);
  if (!A0.empty()) check_diagonal_size(A0, n);
  // A component of another size is refused by the integration, never read from the table.
  bool kept = n <= kept_interval_states && std::size_t(L) <= kept_interval_orders;
  for (int m = 1; kept && m <= L; m++) {
    const Matrix<complex>& A = H.component(m);
    kept = A.empty() || (A.rows() == n && A.cols() == n);
  }
  kept = kept && kept_interval_table_awake();
  std::uint64_t scalars[5] = {};
  const auto h0 = [&A0](std::size_t j) { return A0.empty() ? 0.0 : real(A0(j, j)); };
  const auto diagonal = [&H](std::size_t m, std::size_t j) {
    const Matrix<complex>& A = H.component(int(m));
    return A.empty() ? complex(0.0) : A(j, j);
  };
  if (kept) {
    const double values[5] = {t1, t2, H.rotor_phase(t1), H.rotor_phase(t2), H.speed()};
    for (std::size_t i = 0; i < 5; i++) scalars[i] = std::bit_cast<std::uint64_t>(values[i]);
    if (kept_factors(U, scalars, n, std::size_t(L), h0, diagonal)) return;
  }
  ScratchList<double, 96> ph(static_cast<long>(n), 0.0);
  if (!A0.empty())
    for (std::size_t j = n; j--;) ph(j) = real(A0(j, j));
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
  if (kept) keep_factors(U, scalars, n, std::size_t(L), h0, diagonal);
}

}  // namespace korvex
