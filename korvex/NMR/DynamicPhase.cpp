/*
 * Computes the phase that one state gathers over a rotor cycle, from a static frequency B0_ and
 * complex harmonics B_, and turns it into propagators exp(i phi). Once the coefficients are set,
 * update() combines them with a table of pre-integrated harmonics to give phases_, the
 * rotor-driven phase at the start of each observation. The static part is kept apart as step_
 * times B0_ and added in propagators(). The table depends on speed, phase and the two sizes, not
 * on B_, so new coefficients can reuse it.
 */
#include "korvex/NMR/DynamicPhase"

#include <cmath>
#include <iostream>

#include "korvex/Exceptions"
#include "korvex/NMR/DiagonalSpinningHamiltonian"
#include "korvex/NMR/RealSpinningHamiltonian"
#include "korvex/NMR/SpinningHamiltonian"
#include "korvex/detail/angles.h"

namespace korvex {

namespace {

using detail::two_pi;

std::size_t nonnegative_observations(int N) {
  // Checked before the cast, which would turn -1 into a huge unsigned count.
  if (N < 0) throw InvalidParameter("DynamicPhase: number of observations cannot be <0");
  return static_cast<std::size_t>(N);
}

}  // namespace

// Leaves phases_ unfilled, as the harmonics are still zero; tensor() runs update() later. B_ can
// take its size from rotor_info() because the base is built before the members.
DynamicPhase::DynamicPhase(int N, const RotorInfo& info, double speed, double phase)
    : RotorSpec(info, speed, phase),
      observations_(nonnegative_observations(N)),
      B_(rotor_info().rank(), complex(0.0)) {}

DynamicPhase::DynamicPhase(int N, const Tensor<complex>& A, const RotorInfo& info, double speed,
                           double phase)
    : RotorSpec(info, speed, phase), observations_(nonnegative_observations(N)) {
  tensor(A);
}

// The integrals in build_table() assume a constant speed.
void DynamicPhase::check_steady() const {
  const IntervalSamplerBase* s = sampler();
  if (s && !s->isdeterministic())
    throw Failed("DynamicPhase: can't be initialised if rotor spin rate is unstable");
}

DynamicPhase::DynamicPhase(const SpinningHamiltonian& H, std::size_t j, int N)
    : RotorSpec(static_cast<const RotorSpec&>(H)), observations_(nonnegative_observations(N)) {
  B_.create(std::max(H.rank(), 0), complex(0.0));
  check_steady();
  diagonal_components(H, B0_, B_, j, 1e-6);
  update();
}

DynamicPhase::DynamicPhase(const RealSpinningHamiltonian& H, std::size_t j, int N)
    : RotorSpec(static_cast<const RotorSpec&>(H)), observations_(nonnegative_observations(N)) {
  if (j >= H.size()) throw BadIndex("RealSpinningHamiltonian->DynamicPhase", long(j), H.size());
  check_steady();
  B0_ = H.H0().empty() ? 0.0 : H.H0()(j, j);
  const int L = H.harmonics();
  B_.create(L);
  for (int m = 1; m <= L; m++) B_(std::size_t(m - 1)) = H.harmonic(m)(j, j);
  update();
}

DynamicPhase::DynamicPhase(const DiagonalSpinningHamiltonian& H, std::size_t j, int N)
    : RotorSpec(static_cast<const RotorSpec&>(H)), observations_(nonnegative_observations(N)) {
  if (j >= H.size())
    throw BadIndex("DiagonalSpinningHamiltonian->DynamicPhase", long(j), H.size());
  check_steady();
  B0_ = H.H0().empty() ? 0.0 : H.H0()(j);
  const Matrix<complex>& Hn = H.Hn();
  // Harmonics are required here, whereas the RealSpinningHamiltonian constructor above accepts L =
  // 0.
  if (Hn.empty()) throw Undefined("Matrix<T>::vector");
  B_.create(long(Hn.rows()));
  for (std::size_t n = 0; n < Hn.rows(); n++) B_(n) = Hn(n, j);
  update();
}

// Replaces the coefficients instead of adding to them, and the rank checks throw before anything
// changes. For l = 2 the m = 0 element goes to B0_, and m = 1, 2 go to B_(0) and B_(1).
void DynamicPhase::tensor(const Tensor<complex>& A) {
  const int lmax = A.max_rank();
  const RotorInfo& info = rotor_info();
  if (info.rank() < lmax) throw Mismatch("DynamicPhase::tensor");
  for (int l = 1; l <= lmax; l += 2)
    if (A.have_rank(l)) throw Failed("DynamicPhase::tensor");
  B0_ = 0.0;
  if (lmax != 0)
    B_.create(info.rank(), complex(0.0));
  else
    B_.kill();
  for (int l = 0; l <= lmax; l += 2) {
    if (!A.have_rank(l)) continue;
    B0_ += info.dfactor(l, 0) * real(A(l, 0));
    for (int m = 1; m <= l; m++) B_(std::size_t(m - 1)) += info.dfactor(l, m) * A(l, m);
  }
  update();
}

// Entry (k, n-1) is -2 pi times the time integral of 2 exp(-i n theta) over the first k of N
// steps. The rotor turns by 2x in that time, so the integral reduces to sin(n x)/n at the mid
// angle phase + x. For N = 4, k = 1, n = 2, x is pi/4 and the amplitude is -4/speed * 1/2 =
// -2/speed.
void DynamicPhase::build_table() {
  const std::size_t N = observations_, L = B_.size();
  if (!N || !L) {
    table_.kill();
    return;
  }
  table_.create(long(N), long(L));
  const double c = -4.0 / speed();
  for (std::size_t k = 0; k < N; k++) {
    const double x = 3.141592653589793 * double(k) / double(N);
    const double mid = phase() + x;
    for (std::size_t n = 1; n <= L; n++) {
      const double a = c * std::sin(double(n) * x) / double(n);
      table_(k, n - 1) = complex(a * std::cos(double(n) * mid), -a * std::sin(double(n) * mid));
    }
  }
}

void DynamicPhase::update() {
  const std::size_t N = observations_, L = B_.size();
  if (!N) return;
  // Phase per observation for 1 Hz of static frequency: speed 1000 and N = 4 give -2 pi/4000
  // radians.
  step_ = -two_pi / (speed() * double(N));
  if (!L) {
    table_.kill();
    phases_.create(long(N), 0.0);
    return;
  }
  phases_.create(long(N));
  // Reuse is decided by dimensions alone. The entries also depend on speed and phase, so a change
  // to either needs its own build_table() call.
  if (table_.empty() || table_.rows() != N || table_.cols() != L) build_table();
  for (std::size_t k = N; k-- > 0;) {
    double sum = 0.0;
    for (std::size_t n = 0; n < L; n++) sum += real(B_(n) * table_(k, n));
    phases_(k) = sum;
  }
}

// An unchanged count returns early and keeps the table. Zero means unset and drops both caches.
void DynamicPhase::set_observations(int N) {
  const std::size_t n = nonnegative_observations(N);
  if (n == observations_) return;
  observations_ = n;
  if (!n) {
    table_.kill();
    phases_.kill();
    return;
  }
  build_table();
  update();
}

// U(c-1) covers the time from the cycle start to the end of observation c. For c = N the index c %
// M wraps to entry 0, whose phase is zero, because the harmonics average out over a full turn and
// the static part alone remains.
void DynamicPhase::propagators(BaseList<complex> U) const {
  const std::size_t N = observations_, M = phases_.size();
  if (U.size() != N) throw Mismatch("DynamicPhase::propagators", U.size(), N);
  for (std::size_t c = N; c >= 1; c--) {
    const double phi = double(c) * step_ * B0_ + (M ? phases_(c % M) : 0.0);
    U(c - 1) = complex(std::cos(phi), std::sin(phi));
  }
}

// Row c-1 is observation c and each column is one scale factor, applied to the phase before the
// exponential, so a factor of 0 yields 1.
void DynamicPhase::propagators(Matrix<complex>& U, const BaseList<double>& scale) const {
  const std::size_t N = observations_, M = phases_.size();
  if (!N) throw Failed("DynamicPhase: no set number of observations");
  U.create(long(N), long(scale.size()));
  if (scale.empty()) return;
  for (std::size_t c = N; c >= 1; c--)
    propagator(U.row(c - 1), scale, double(c) * step_ * B0_ + (M ? phases_(c % M) : 0.0));
}

void DynamicPhase::propagator(BaseList<complex> dest, const BaseList<double>& scale, double phi) {
  if (dest.size() != scale.size())
    throw Mismatch("DynamicPhase::propagator", dest.size(), scale.size());
  for (std::size_t j = dest.size(); j-- > 0;) {
    const double a = phi * scale(j);
    dest(j) = complex(std::cos(a), std::sin(a));
  }
}

// Same closed form as build_table(), but for an arbitrary interval and with B0_ left out. Over a
// whole period n * half is a multiple of pi, so the sum vanishes to rounding.
double DynamicPhase::harmonic_phase(double t1, double t2) const {
  if (omega() == 0.0) throw Failed("RotorSpec: rotor speed unset");
  const double half = (t2 - t1) * omega() * 0.5;
  const double mid = omega() * 0.5 * (t1 + t2) + phase();
  double sum = 0.0;
  for (std::size_t n = B_.size(); n >= 1; n--) {
    const double x = double(n) * mid;
    const complex e(std::cos(x), -std::sin(x));
    sum += std::sin(double(n) * half) / double(n) * real(e * B_(n - 1));
  }
  return (-4.0 / speed()) * sum;
}

// Negative m gives the conjugate of +m, since the frequency is real. An order beyond the stored
// harmonics throws instead of returning zero.
complex DynamicPhase::component(int m) const {
  const long L = long(B_.size());
  if (m > L || m < -L) throw BadIndex("DynamicPhase::component", m, B_.size());
  if (m == 0) return complex(B0_, 0.0);
  if (m > 0) return B_(std::size_t(m - 1));
  return conj(B_(std::size_t(-m - 1)));
}

// Gives the instantaneous frequency, not a phase; the factor 2 covers harmonics +n and -n.
double DynamicPhase::operator()(double t) const {
  if (B_.empty()) return B0_;
  const double theta = rotor_phase(t);
  double nu = B0_;
  for (std::size_t n = 1; n <= B_.size(); n++) {
    const double x = double(n) * theta;
    nu += 2.0 * real(B_(n - 1) * complex(std::cos(x), -std::sin(x)));
  }
  return nu;
}

std::ostream& operator<<(std::ostream& ostr, const DynamicPhase& p) {
  const RotorInfo& info = p.rotor_info();
  ostr << "Angle: " << info.angle() / detail::radians_per_degree << " degrees\n";
  ostr << "Speed: " << p.speed() << " Hz\n";
  ostr << "Initial phase: " << p.phase() / detail::radians_per_degree << " degrees\n";
  ostr << "B0: " << p.B0();
  for (std::size_t n = 1; n <= p.B().size(); n++) ostr << "   B" << n << ": " << p.B()(n - 1);
  ostr << std::endl;
  ostr << "Observations per rotor cycle: ";
  if (!p.observations())
    ostr << "unset\n";
  else
    ostr << p.observations() << std::endl;
  return ostr;
}

void print(const DynamicPhase& phase) { std::cout << phase; }

}  // namespace korvex
