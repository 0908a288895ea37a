/*
 * Checks the propagator of a time-dependent Hamiltonian against closed formulas, a dense product
 * of short steps and its own alternative routes. The Hamiltonians are filled from lists of
 * interactions, and a propagator built on one is then called with a start and an end time. Routes
 * that should agree are compared by their largest element difference: series against eigensystem,
 * batched steps against single ones, powers of a rotor period against explicit stepping. Some
 * tests change program-wide settings or reset a shared warning, and these have to be put back for
 * the tests that follow.
 */
#include "korvex/NMR/HomogeneousPropagator"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "korvex/NMR/HomogeneousPropagator_second"
#include "korvex/NMR/propagator"
#include "korvex/NMR/tensor_conventions"
#include "korvex/eigensystem_control"
#include "korvex/kronecker"
#include "korvex/matrix_power"
#include "korvex/pade_propagator"
#include "korvex/taylor_propagator"
#include "../stream_testing.h"
#include "homogeneous_testing.h"
#include "spinning_testing.h"

namespace homogeneouspropagator_test {

using namespace korvex;
using namespace korvex::spinning_testing;
using namespace korvex::homogeneous_testing;
namespace kt = korvex::testing;

// In radians, about 54.74 degrees: the angle at which 3 cos^2 - 1 vanishes, so that the rank-2
// interactions average to zero over a rotor period.
constexpr double magic = 0.9553166181245084;

// A spinning Hamiltonian that records its sample times.
class Recording : public SpinningHamiltonian {
 public:
  using SpinningHamiltonian::SpinningHamiltonian;
  using SpinningHamiltonian::operator();
  // The using declaration above keeps the inherited overloads visible beside this one. The log is
  // mutable because evaluation is const.
  void operator()(Matrix<complex>& dest, double t) const override {
    times.push_back(t);
    SpinningHamiltonian::operator()(dest, t);
  }
  mutable std::vector<double> times;
};

// The same values without a rotor: the propagator then steps through every period.
template <class M>
class NoRotor : public UnaryFunction<M, double> {
 public:
  explicit NoRotor(const UnaryFunction<M, double>& H) : H_(H) {}
  using UnaryFunction<M, double>::operator();
  void operator()(M& dest, double t) const override { H_(dest, t); }
  M operator()(double t) const override { return H_(t); }

 private:
  // Held by reference, so the wrapped Hamiltonian has to outlive this object.
  const UnaryFunction<M, double>& H_;
};

// The product of short-step exponentials from the test's own formula and the Pade propagator.
Matrix<complex> dense_reference(const std::vector<Interaction>& list, double speed, double t1,
                                double t2, double dt) {
  Matrix<complex> U, step, generator;
  double t = t1;
  bool first = true;
  // An interval of 1 ns or less takes no step at all and returns an empty matrix.
  while (t2 - t > 1e-9) {
    // The last step runs to t2 exactly and absorbs a remainder of up to 1 ns, so rounding in t
    // cannot leave a sliver of a step behind.
    const double t_end = t2 - t <= dt + 1e-9 ? t2 : t + dt;
    generator = formula(list, magic, speed, 0.0, 0.5 * (t + t_end));
    // H is in Hz, so the generator is -2 pi i H and the step length is given to the exponential
    // separately.
    for (std::size_t k = 0; k < generator.rows() * generator.cols(); k++)
      generator.vector()[k] *= complex(0.0, -2 * pi);
    pade_propagator(step, generator, nullptr, t_end - t);
    // Later steps multiply from the left; the steps do not commute in general, so the order
    // matters.
    U = first ? step : plain_times(step, U);
    first = false;
    t = t_end;
  }
  return U;
}

double phase_of(const complex& z) { return std::atan2(z.im, z.re); }

TEST(HomogeneousPropagator, MagicAngleAverageAndRotorEcho) {
  const RotorInfo info(2, magic);
  const double speed = 5000.0, period = 2e-4;
  const auto list =
      csa_interactions(1000.0, 10000.0, 0.5, Euler(30 * degree, 40 * degree, 50 * degree));
  SpinningHamiltonian H(info, speed);
  RealSpinningHamiltonian R(info, speed);
  fill(H, list);
  fill(R, list);
  // The rotor modulation has harmonics up to m = 2. N equally spaced samples cancel a harmonic
  // unless N divides m, so N = 5, 8 and 20 all leave just the isotropic part: 1000 Hz times Iz =
  // +-1/2, or +-500 Hz.
  for (int N : {5, 8, 20}) {
    Matrix<complex> mean(2, 2, complex(0.0)), meanr(2, 2, complex(0.0));
    for (int k = 0; k < N; k++) {
      mean = plain_sum(mean, H(k * period / N));
      const Matrix<double> r = R(k * period / N);
      for (std::size_t e = 0; e < 4; e++) meanr.vector()[e] += complex(r.vector()[e]);
    }
    for (std::size_t e = 0; e < 4; e++) {
      mean.vector()[e] /= N;
      meanr.vector()[e] /= N;
    }
    Matrix<complex> expected(2, 2, complex(0.0));
    expected(0, 0) = complex(500.0);
    expected(1, 1) = complex(-500.0);
    EXPECT_LE(max_distance(mean, expected) / 500.0, 1e-12) << "N=" << N;
    EXPECT_LE(max_distance(meanr, expected) / 500.0, 1e-12) << "real N=" << N;
  }
  Matrix<complex> echo(2, 2, complex(0.0));
  // Over one period only the isotropic part is left: 500 Hz x 200 us = 0.1 turn, a phase of -0.2
  // pi for the first state and the opposite for the second.
  echo(0, 0) = complex(std::cos(0.2 * pi), -std::sin(0.2 * pi));
  echo(1, 1) = conj(echo(0, 0));
  HomogeneousPropagator<Matrix<complex>> G(H, 0, nullptr, 0, period / 20);
  HomogeneousPropagator<Matrix<double>> Gr(R, 0, nullptr, 0, period / 20);
  EXPECT_LE(max_distance(G(0.0, period), echo), 1e-12);
  EXPECT_LE(max_distance(Gr(0.0, period), echo), 1e-12);

  // Half a period: the phase converges to the integral of the frequency as dt^2.
  const double Omega = 2 * pi * speed, tau = period / 2;
  // The first state has Iz = 1/2, so its element is doubled to get the coefficient of Iz. The
  // running value is an average over tau until it is multiplied by tau below.
  double integral = 2.0 * real(H.component(0)(0, 0));
  // Each harmonic is integrated in closed form, and the -m term is the conjugate of the +m one,
  // hence twice the real part. At half a period Omega tau is pi, so for m = 2 e1 is 1 and the term
  // vanishes: the modulation enters through m = 1 alone.
  for (int m = 1; m <= 2; m++) {
    const complex cm = 2.0 * H.component(m)(0, 0);  // per unit Iz
    const complex e1(std::cos(m * Omega * tau), -std::sin(m * Omega * tau));
    const complex ratio = (e1 - complex(1.0)) / complex(0.0, -m * Omega);
    integral += 2 * real(cm * ratio) / tau;
  }
  integral *= tau;                      // integral of the Iz coefficient over [0, tau]
  // The phase is -2 pi times the integral times Iz = 1/2, which leaves -pi.
  const double exact = -pi * integral;  // phase of U(0, 0)
  for (int form = 0; form < 2; form++) {
    double errors[2];
    for (int k = 0; k < 2; k++) {
      // The steps are 10 us and then 5 us.
      const double dt = period / (20 << k);
      Matrix<complex> U;
      if (form == 0) {
        HomogeneousPropagator<Matrix<complex>> P(H, 0, nullptr, 0, dt);
        U = P(0.0, tau);
      } else {
        HomogeneousPropagator<Matrix<double>> P(R, 0, nullptr, 0, dt);
        U = P(0.0, tau);
      }
      // Multiplying by the conjugate of the exact phase factor leaves the error itself as a small
      // angle, so the result does not depend on where atan2 wraps.
      errors[k] = std::fabs(phase_of(U(0, 0) * complex(std::cos(exact), -std::sin(exact))));
    }
    // The finer error has to stand well above rounding, or the ratio tested next would mean
    // nothing.
    EXPECT_GT(errors[1], 1e-9) << form;
    // The midpoint rule is of second order, so halving dt divides the error by four.
    EXPECT_NEAR(errors[0] / errors[1], 4.0, 0.2) << "form " << form;
  }
}

TEST(HomogeneousPropagator, DenseReferenceOfADipolarPair) {
  const RotorInfo info(2, magic);
  const double speed = 10000.0, period = 1e-4, dt = 1e-6;
  const auto list = pair_interactions();
  SpinningHamiltonian H(info, speed);
  RealSpinningHamiltonian R(info, speed);
  fill(H, list);
  fill(R, list);
  // The reference is built from the formula and the propagators from H, so the two must agree at
  // one time before their products can be compared.
  EXPECT_LE(max_distance(H(3.3e-5), formula(list, magic, speed, 0.0, 3.3e-5)), 1e-9)
      << "the test's formula and the Hamiltonian agree";
  // The interval runs from 13 to 271 us, 2.58 rotor periods. The reference steps through all of it
  // in 258 steps, with no use of the periodicity.
  const double t1 = 0.13 * period, t2 = 2.71 * period;
  const Matrix<complex> reference = dense_reference(list, speed, t1, t2, dt);
  HomogeneousPropagator<Matrix<complex>> G(H, 0, nullptr, 0, dt);
  HomogeneousPropagator<Matrix<double>> Gr(R, 0, nullptr, 0, dt);
  EXPECT_LE(max_distance(G(t1, t2), reference), 1e-10);
  EXPECT_LE(max_distance(Gr(t1, t2), reference), 1e-10);
  EXPECT_EQ(G.size(), 4u);
  EXPECT_EQ(Gr.size(), 4u);
}

TEST(HomogeneousPropagator, RotorPeriodsUseOnePeriodPower) {
  const RotorInfo info(2, magic);
  const double speed = 10000.0, period = 1e-4, dt = 1e-6, t1 = 0.21 * period;
  SpinningHamiltonian H(info, speed);
  fill(H, pair_interactions());
  const NoRotor<Matrix<complex>> plain(H);
  // Both have the same values and the same dt, but plain has no rotor, so stepper has no period to
  // raise to a power.
  HomogeneousPropagator<Matrix<complex>> G(H, 0, nullptr, 0, dt), stepper(plain, 0, nullptr, 0, dt);
  // A period propagator depends on the rotor position at which it starts, so this one begins at
  // t1, like the intervals it is compared with.
  const Matrix<complex> Up = G(t1, t1 + period);
  for (int n = 2; n <= 5; n++) {
    Matrix<complex> power;
    pow(power, Up, n);
    const Matrix<complex> U = G(t1, t1 + n * period);
    EXPECT_LE(max_distance(U, power), 1e-11) << n;
    EXPECT_LE(max_distance(U, stepper(t1, t1 + n * period)), 1e-11) << n << " explicit";
  }
  HomogeneousPropagator<Matrix<complex>> chatty(H, 0, nullptr, 1, dt);
  {
    // With verbosity 1 the propagator announces when it uses a power; the captured text thus tells
    // which route was taken, which the matrix alone could not.
    kt::Capture out(std::cout);
    const Matrix<complex> U = chatty(t1, t1 + 1.9 * period);
    EXPECT_EQ(out.text().find("times\n"), std::string::npos) << "1.9 periods: no power";
    EXPECT_LE(max_distance(U, stepper(t1, t1 + 1.9 * period)), 1e-12);
  }
  {
    kt::Capture out(std::cout);
    const Matrix<complex> U = chatty(t1, t1 + 3.5 * period);
    EXPECT_NE(out.text().find("HomogeneousPropagator: accumulating propagator 3 times\n"),
              std::string::npos);
    Matrix<complex> Up3;
    pow(Up3, Up, 3);
    // The remainder starts three periods after t1 and comes later in time, so it multiplies the
    // power from the left.
    const Matrix<complex> remainder = G(t1 + 3 * period, t1 + 3.5 * period);
    EXPECT_LE(max_distance(U, plain_times(remainder, Up3)), 1e-12);
  }
}

// A rotor period not above twice the time tolerance (1 ns) is counted to within half a
// period: a whole number of periods is that power of one period (the identity where a
// period is shorter than the tolerance), with no period too many and no remainder before
// the start.
TEST(HomogeneousPropagator, PeriodsAtTheTimeTolerance) {
  const RotorInfo info(2, magic);
  // The periods are 1, 0.5 and 0.25 ns, at or below the 1 ns tolerance that decides whether a step
  // is taken.
  for (const double speed : {1e9, 2e9, 4e9}) {
    const double period = 1.0 / speed, t1 = 0.21 * period;
    SpinningHamiltonian H(info, speed);
    fill(H, pair_interactions());
    HomogeneousPropagator<Matrix<complex>> G(H, 0, nullptr, 0, 1e-6);
    const Matrix<complex> Up = G(t1, t1 + period);
    HomogeneousPropagator<Matrix<complex>> chatty(H, 0, nullptr, 1, 1e-6);
    kt::Capture out(std::cout);
    const Matrix<complex> U = chatty(t1, t1 + 1000 * period);
    EXPECT_NE(out.text().find("HomogeneousPropagator: accumulating propagator 1000 times\n"),
              std::string::npos)
        << speed;
    // 1.0 / 1e9 rounds to the same double as 1e-9, so the first speed is not below the tolerance
    // and gives a real matrix. At the other two one period is the identity, and so is the result
    // for 1000 of them, although 1000 periods at 4e9 last 250 ns.
    EXPECT_EQ(Up.empty(), period < 1e-9) << speed;  // empty: the identity
    if (Up.empty()) {
      EXPECT_TRUE(U.empty()) << speed;
      continue;
    }
    Matrix<complex> power;
    pow(power, Up, 1000);
    EXPECT_LE(max_distance(U, power), 1e-12) << speed;
  }
}

TEST(HomogeneousPropagator, StepLengthsAndSampler) {
  const RotorInfo info(2, magic);
  const double dt = 1e-6;
  Recording H(info, 10000.0);
  fill(H, pair_interactions());
  HomogeneousPropagator<Matrix<complex>> G(H, 0, nullptr, 0, dt);
  const struct {
    const char* name;
    double length;
    std::vector<double> midpoints;
  } cases[] = {{"2.5 dt", 2.5 * dt, {0.5 * dt, 1.5 * dt, 2.25 * dt}},
               {"dt + 5e-10", dt + 5e-10, {0.5 * (dt + 5e-10)}}};
  // In the second case a separate last step would be just 0.5 ns, under the tolerance. It is
  // joined to the step before it, giving one step of 1.0005 us with its midpoint at 0.50025 us.
  for (const auto& c : cases) {
    H.times.clear();
    // The propagator is discarded; the recorded times are what is tested.
    G(3e-6, 3e-6 + c.length);
    ASSERT_EQ(H.times.size(), c.midpoints.size()) << c.name;
    for (std::size_t k = 0; k < c.midpoints.size(); k++)
      EXPECT_NEAR(H.times[k], 3e-6 + c.midpoints[k], 1e-15) << c.name;
  }
  // A jittered sampler: propagators built in turn sample at the same instants and leave the
  // Hamiltonian's sampler unchanged.
  IntervalSampler jitter(false, 1e-7);
  Recording J(info, jitter, 10000.0);
  fill(J, pair_interactions());
  std::vector<std::vector<double>> runs;
  for (int k = 0; k < 2; k++) {
    HomogeneousPropagator<Matrix<complex>> P(J, 0, nullptr, 0, dt);
    // Cleared after the construction, so that each run holds the times of its own propagation and
    // nothing else.
    J.times.clear();
    P(0.0, 5e-6);
    runs.push_back(J.times);
  }
  EXPECT_EQ(runs[0], runs[1]);
  // Without jitter the first midpoint would be exactly 0.5 us. This keeps the comparison above
  // from passing merely because no jitter was applied.
  EXPECT_NE(runs[0][0], 0.5e-6) << "jittered";
  IntervalSampler untouched(false, 1e-7);
  // The sampler is compared with one built the same way and not yet used.
  EXPECT_EQ(jitter(0.0, 1e-6), untouched(0.0, 1e-6)) << "the Hamiltonian's sampler not used";
}

// The real steps by the cosine and sine series (taken from two states on here) and by the
// eigensystem give one propagator to rounding, and both the test's own.
TEST(HomogeneousPropagator, SeriesStepsAsTheDiagonalisedOnes) {
  const RotorInfo info(2, magic);
  const double speed = 10000.0, dt = 1e-6, t1 = 0.13e-4, t2 = 2.71e-4;
  const auto list = pair_interactions();
  RealSpinningHamiltonian R(info, speed);
  fill(R, list);
  const auto propagate = [&](std::size_t from) {
    // series_propagator_from is a program-wide setting: it is changed for one propagation and then
    // put back, since the other tests read it too.
    const std::size_t kept = series_propagator_from;
    series_propagator_from = from;
    const Matrix<complex> U = HomogeneousPropagator<Matrix<double>>(R, 0, nullptr, 0, dt)(t1, t2);
    series_propagator_from = kept;
    return U;
  };
  // A threshold of 0 sends the steps to the eigensystem; 2 lets the series take this block of four
  // states.
  const Matrix<complex> diagonalised = propagate(0), series = propagate(2);
  EXPECT_LE(max_distance(series, diagonalised), 1e-13);
  EXPECT_LE(max_distance(series, dense_reference(list, speed, t1, t2, dt)), 1e-10);
  EXPECT_LE(unitarity_distance(series), 1e-13);
}

// Seven protons in one block of 128 states: shift anisotropies and a dipole between
// neighbours.
std::vector<Interaction> seven_proton_interactions() {
  const std::size_t n = 7;
  const spin_system sys(n, spin("1H"));
  std::vector<Interaction> list;
  for (std::size_t k = 0; k < n; k++) {
    Interaction csa;
    // Orientation, shift and anisotropy all change with k, so no two protons are alike: the
    // isotropic shift, for one, falls from 1000 Hz at k = 0 to -1400 Hz at k = 6.
    const Euler E(0.2 + 0.3 * k, 0.5 + 0.1 * k, 0.1 * k);
    csa.A0 = rotor_frame_part(0, 1000.0 - 400.0 * k, 0.0, 0.0, E);
    csa.A2 = rotor_frame_part(2, 0.0, 5000.0 + 500.0 * k, 0.3, E);
    csa.op = real_matrix(sys.I(k, 'z'));
    list.push_back(csa);
  }
  // Seven spins in a row have six neighbouring pairs, whose couplings fall from 15000 to 10000 in
  // steps of 1000.
  for (std::size_t k = 0; k + 1 < n; k++) {
    Interaction dip;
    dip.A2 = rotor_frame_part(2, 0.0, 15000.0 - 1000.0 * k, 0.0, Euler(0.0, 0.6 + 0.2 * k, 0.0));
    Matrix<complex> D = sys.I(k, 'z', k + 1, 'z');
    const Matrix<complex> pm = sys.I(k, '+', k + 1, '-'), mp = sys.I(k, '-', k + 1, '+');
    // This is 2 Iz Iz - (I+ I- + I- I+) / 2, the secular form for like spins. Its elements are
    // real, so taking the real matrix loses nothing.
    for (std::size_t e = 0; e < D.size(); e++)
      D.vector()[e] = 2.0 * D.vector()[e] - 0.5 * (pm.vector()[e] + mp.vector()[e]);
    dip.op = real_matrix(D);
    list.push_back(dip);
  }
  return list;
}

// A real block of 128 states chains its series steps on the planes of the propagator: the
// same propagator to rounding as the diagonalised steps chained by complex products, with
// steps of 1 us and with longer ones of which some are beyond the series' norm (the
// propagator passing between its planes and its complex form).
TEST(HomogeneousPropagator, SeriesStepsOfLargeBlocksOnThePlanes) {
  const RotorInfo info(2, magic);
  const double speed = 10000.0, t1 = 0.13e-4;
  RealSpinningHamiltonian R(info, speed);
  fill(R, seven_proton_interactions());
  ASSERT_EQ(R.size(), 128u);
  // The 1-norms of H over a rotor period, for a step whose norms straddle the series' limit.
  double low = HUGE_VAL, high = 0.0;
  // One hundred samples 1 us apart cover the 100 us period.
  for (int k = 0; k < 100; k++) {
    const Matrix<double> H = R(t1 + k * 1e-6);
    double norm = 0.0;
    // This is the largest row sum; H is real and symmetric, so it equals the largest column sum,
    // which is the 1-norm.
    for (std::size_t i = 0; i < H.rows(); i++) {
      double row = 0.0;
      for (std::size_t j = 0; j < H.cols(); j++) row += std::fabs(H(i, j));
      norm = std::max(norm, row);
    }
    low = std::min(low, norm);
    high = std::max(high, norm);
  }
  // A step is beyond the series when 2 pi dt norm exceeds the limit. This dt puts the limit at the
  // mean of the lowest and highest norms: a step at the low end reaches 2 low / (low + high) of
  // the limit, below 1, and one at the high end lies above it.
  const double straddling = series_propagator_norm_limit / (pi * (low + high));
  const struct {
    double dt, t2;
  } cases[] = {{1e-6, 0.43e-4}, {straddling, t1 + 1e-4}};
  for (const auto& c : cases) {
    const double dt = c.dt, t2 = c.t2;
    SCOPED_TRACE(dt);
    std::size_t beyond = 0, within = 0;
    // Repeats the propagator's division into steps and its midpoints, to count how many steps fall
    // on each side of the limit.
    for (double t = t1; t2 - t > 1e-9; t += dt) {
      const double h = std::min(dt, t2 - t);
      const Matrix<double> H = R(t + 0.5 * h);
      double norm = 0.0;
      for (std::size_t i = 0; i < H.rows(); i++) {
        double row = 0.0;
        for (std::size_t j = 0; j < H.cols(); j++) row += std::fabs(H(i, j));
        norm = std::max(norm, row);
      }
      (2 * pi * h * norm > series_propagator_norm_limit ? beyond : within)++;
    }
    EXPECT_GT(within, 1u);
    // The steps of 1 us must stay within the series but for one at most, while the longer dt must
    // produce several beyond it; otherwise the switch between the two forms would go untested.
    EXPECT_EQ(beyond > 1, dt > 1e-6) << beyond;
    const auto propagate = [&](std::size_t from) {
      const std::size_t kept = series_propagator_from;
      series_propagator_from = from;
      const Matrix<complex> U = HomogeneousPropagator<Matrix<double>>(R, 0, nullptr, 0, dt)(t1, t2);
      series_propagator_from = kept;
      return U;
    };
    // The first call keeps the threshold as it stands, so it takes the route normally used for 128
    // states; the second forces the eigensystem.
    const Matrix<complex> planes = propagate(series_propagator_from), diagonalised = propagate(0);
    EXPECT_LE(max_distance(planes, diagonalised), 1e-13);
    EXPECT_LE(unitarity_distance(planes), 1e-13);
  }
}

// A block of one state, complex and real: the propagator is the phase of the steps' sum,
// exp(-2 pi i sum over steps of h H(midpoint)), the last step the remainder.
TEST(HomogeneousPropagator, OneStateBlocksSumTheirPhases) {
  const RotorInfo info(2, magic);
  const double speed = 10000.0, dt = 1e-6, t1 = 0.3e-5, t2 = 5.55e-5;
  const Tensor<complex> A = rotor_frame_part(2, 2500.0, 8000.0, 0.4, Euler(0.3, 0.9, -1.1));
  SpinningHamiltonian H(info, speed, 0.4);
  RealSpinningHamiltonian R(info, speed, 0.4);
  H.tensor(A);
  R.tensor(A);
  double phase = 0.0;
  // From 3 to 55.5 us this makes 52 steps of 1 us and a last one of 0.5 us.
  for (double t = t1; t2 - t > 1e-9;) {
    const double end = t2 - t <= dt + 1e-9 ? t2 : t + dt;
    // Elements of a one-state block commute, so the exponents simply add up and no matrix product
    // is needed.
    phase += -2 * pi * (end - t) * H(0.5 * (t + end))(0, 0).re;
    t = end;
  }
  const complex expected(std::cos(phase), std::sin(phase));
  const Matrix<complex> U = HomogeneousPropagator<Matrix<complex>>(H, 0, nullptr, 0, dt)(t1, t2);
  const Matrix<complex> V = HomogeneousPropagator<Matrix<double>>(R, 0, nullptr, 0, dt)(t1, t2);
  ASSERT_EQ(U.rows(), 1u);
  ASSERT_EQ(V.rows(), 1u);
  EXPECT_LT(abs(U(0, 0) - expected), 1e-13);
  EXPECT_LT(abs(V(0, 0) - expected), 1e-13);
}

// Complex blocks of three states or more take their steps four at a time, formed from the
// Hamiltonian's components (or, for a class derived from it, from its evaluations), a step
// the series cannot take by the eigensystem: the propagator is that of the steps taken one
// at a time (as under verbose output), over whole batches, a short last batch and a
// remainder step, and over many periods. Steps formed from the components have the phases of
// their means applied once, so they agree to rounding; a derived class's evaluated steps
// keep them, and their bits.
TEST(HomogeneousPropagator, BatchesOfStepsAsOneAtATime) {
  const RotorInfo info(2, magic);
  const double speed = 10000.0;
  SpinningHamiltonian pair(info, speed, 0.3);
  Recording recorded(info, speed, 0.3);
  fill(pair, pair_interactions());
  fill(recorded, pair_interactions());
  // State 2 is left out, which gives a block of three, the smallest size that is taken in batches.
  const std::size_t three_states[] = {0, 1, 3};
  const SpinningHamiltonian three(pair,
                                  BaseList<std::size_t>(3, const_cast<std::size_t*>(three_states)));
  const struct {
    const char* name;
    const SpinningHamiltonian& H;
    double dt, t1, t2;
  } cases[] = {
      {"whole batches", pair, 1e-6, 2e-6, 10e-6},
      {"a short last batch and a remainder", pair, 1e-6, 0.0, 10.5e-6},
      {"three states", three, 1e-6, 1e-6, 12.25e-6},
      {"evaluated by a derived class", recorded, 1e-6, 0.0, 10.5e-6},
      {"steps over the radius of the series", pair, 2.5e-5, 0.0, 1e-4},
      {"several periods", pair, 1e-6, 0.0, 3.5e-4},
  };
  // In batches of four, 8 us is two full batches; 10.5 us is ten steps, 4 + 4 + 2, and half a
  // step; 11.25 us is eleven, 4 + 4 + 3, and a quarter. The steps of 25 us make one batch over
  // exactly one period, and the last case covers 3.5 periods.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HomogeneousPropagator<Matrix<complex>> batched(c.H, 0, nullptr, 0, c.dt);
    // Verbosity 1 is what makes this propagator take its steps singly; the capture below keeps its
    // output off the console.
    HomogeneousPropagator<Matrix<complex>> alone(c.H, 0, nullptr, 1, c.dt);
    const Matrix<complex> U = batched(c.t1, c.t2);
    Matrix<complex> V;
    {
      const kt::Capture verbose(std::cout);
      V = alone(c.t1, c.t2);
    }
    ASSERT_EQ(U.rows(), c.H.size());
    ASSERT_EQ(V.rows(), U.rows());
    EXPECT_LE(max_distance(U, V), 1e-13);
    // The case is recognised by the address of its Hamiltonian, as cases holds references. Only
    // evaluated steps are required to match bit for bit.
    if (&c.H == &recorded) {
      EXPECT_EQ(std::memcmp(U.vector(), V.vector(), U.size() * sizeof(complex)), 0);
    }
    EXPECT_LE(unitarity_distance(U), 1e-13);
  }
  // The case over the radius has steps of both kinds.
  int taken = 0, refused = 0;
  // The four midpoints are 12.5, 37.5, 62.5 and 87.5 us. taylor_propagator returns false for a
  // step it does not take, so the counts show that this batch really mixes the two methods.
  for (double t = 0.0; 1e-4 - t > 1e-9; t += 2.5e-5) {
    Matrix<complex> step;
    (taylor_propagator(step, pair(t + 1.25e-5), 2.5e-5) ? taken : refused)++;
  }
  EXPECT_GT(taken, 0);
  EXPECT_GT(refused, 0);
}

// A complex block of two states takes its steps from the Hamiltonian's components with one
// phase for their means: the propagator of the steps one at a time (as under verbose output)
// to rounding, over a part of a period with a remainder step and over several periods.
TEST(HomogeneousPropagator, TwoStateBlocksAsTheirStepsOneAtATime) {
  const RotorInfo info(2, magic);
  const double speed = 10000.0;
  SpinningHamiltonian pair(info, speed, 0.3);
  fill(pair, pair_interactions());
  // States 1 and 2 have one spin up and the other down, and the flip-flop part of the coupling
  // connects them.
  const std::size_t flip_flop[] = {1, 2};
  const SpinningHamiltonian two(pair,
                                BaseList<std::size_t>(2, const_cast<std::size_t*>(flip_flop)));
  ASSERT_EQ(two.size(), 2u);
  // Measured from 0.25 us, the first interval is ten steps and a quarter of one; the second is
  // almost 3.5 periods.
  for (const double t2 : {10.5e-6, 3.5e-4}) {
    SCOPED_TRACE(t2);
    HomogeneousPropagator<Matrix<complex>> summed(two, 0, nullptr, 0, 1e-6);
    HomogeneousPropagator<Matrix<complex>> alone(two, 0, nullptr, 1, 1e-6);
    const Matrix<complex> U = summed(0.25e-6, t2);
    Matrix<complex> V;
    {
      const kt::Capture verbose(std::cout);
      V = alone(0.25e-6, t2);
    }
    EXPECT_LE(max_distance(U, V), 1e-13);
    EXPECT_LE(unitarity_distance(U), 1e-13);
  }
}

TEST(HomogeneousPropagator, MethodsAgree) {
  const RotorInfo info(2, magic);
  const double speed = 10000.0, dt = 1e-6, t1 = 1e-5, t2 = 4.7e-5;
  SpinningHamiltonian H(info, speed);
  RealSpinningHamiltonian R(info, speed);
  const auto list = pair_interactions();
  fill(H, list);
  fill(R, list);
  // The second argument picks the method: 0 diagonalises, 1 uses the Chebyshev series and 2 takes
  // the matrix as a Liouvillian. The bounds for Chebyshev are wider because its series is cut off.
  HomogeneousPropagator<Matrix<complex>> diag(H, 0, nullptr, 0, dt), cheb(H, 1, nullptr, 0, dt);
  HomogeneousPropagator<Matrix<double>> cheb_real(R, 1, nullptr, 0, dt);
  const Matrix<complex> U = diag(t1, t2);
  EXPECT_LE(max_distance(cheb(t1, t2), U), 1e-9);
  EXPECT_LE(max_distance(cheb_real(t1, t2), U), 1e-9);

  // Liouville space: the components as commutator superoperators H_m x 1 - 1 x H_m^T.
  SpinningHamiltonian L(info, speed);
  const Matrix<complex> one = Matrix<complex>(4, 4, complex(0.0));
  Matrix<complex> I4(one);
  for (int i = 0; i < 4; i++) I4(i, i) = complex(1.0);
  for (int m = -2; m <= 2; m++) {
    const Matrix<complex>& Hm = H.component(m);
    Matrix<complex> HmT(4, 4);
    for (int i = 0; i < 4; i++)
      for (int j = 0; j < 4; j++) HmT(i, j) = Hm(j, i);
    // With rho written out row by row, H x 1 multiplies it from the left and 1 x H^T from the
    // right, so the difference gives H rho - rho H. Column order would need the two factors
    // exchanged.
    Matrix<complex> left = kronecker(Hm, I4), right = kronecker(I4, HmT);
    for (std::size_t k = 0; k < 256; k++) left.vector()[k] -= right.vector()[k];
    L.component(m) = left;
  }
  HomogeneousPropagator<Matrix<complex>> liouville(L, 2, nullptr, 0, dt);
  const Matrix<complex> UL = liouville(t1, t2);
  EXPECT_LE(unitarity_distance(UL), 1e-12);
  // rho is deliberately not Hermitian: rho(0, 1) has the real part 0.3 and rho(1, 0) has 0.4, so a
  // transposed superoperator would not pass unnoticed.
  Matrix<complex> rho(4, 4);
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++)
      rho(i, j) = complex(0.1 * (i + 1) * (j + 2), i == j ? 0.0 : 0.05 * (j - i));
  Matrix<complex> Ud(4, 4);
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) Ud(i, j) = conj(U(j, i));
  // The same evolution in Hilbert space, U rho U^+, is what the superoperator has to reproduce on
  // the vector of 16 elements.
  const Matrix<complex> expected = plain_times(plain_times(U, rho), Ud);
  Matrix<complex> vec(16, 1);
  for (std::size_t k = 0; k < 16; k++) vec.vector()[k] = rho.vector()[k];
  const Matrix<complex> moved = plain_times(UL, vec);
  double worst = 0.0;
  for (std::size_t k = 0; k < 16; k++)
    worst = std::max(worst, abs(moved.vector()[k] - expected.vector()[k]));
  EXPECT_LE(worst, 1e-10);
}

TEST(HomogeneousPropagator, NonSecularStepsApproachSecularInHighField) {
  const RotorInfo info(2, magic);
  const double speed = 10000.0, dt = 1e-6, t1 = 0.0, t2 = 3.1e-5;
  SpinningHamiltonian H(info, speed), Hx(info, speed);
  const auto list = pair_interactions();
  fill(H, list);
  fill(Hx, list);
  const spin_system sys(2, spin("1H"));
  Tensor<complex> scalar(0, 0);
  scalar(0, 0) = complex(1.0);
  Hx.add(scalar, real_matrix(sys.I(0, 'x')), 4);  // a non-secular 1 kHz term
  Matrix<complex> ix = sys.I(0, 'x');
  for (std::size_t k = 0; k < 16; k++) ix.vector()[k] *= 1000.0;
  // Component 0 is set outright to that of H plus 1000 Ix, so this line, and not the add above,
  // fixes the size of the extra term.
  Hx.component(0) = plain_sum(H.component(0), ix);
  HomogeneousPropagator<Matrix<complex>> secular(H, 0, nullptr, 0, dt);
  const Matrix<complex> Us = secular(t1, t2);
  double previous = 0.0;
  for (double larmor : {1e8, 1e9}) {
    // Zeeman energies of the four states: both spins up, the two mixed states at zero, both down.
    const double z[4] = {larmor, 0.0, 0.0, -larmor};
    HomogeneousPropagator<Matrix<complex>> exact(Hx, BaseList<double>(4, const_cast<double*>(z)), 0,
                                                 dt);
    const double d = max_distance(exact(t1, t2), Us);
    EXPECT_LE(d, 5e-5) << larmor;
    // On the first pass previous is still 0 and only the fixed bound applies. The effect of the Ix
    // term falls as one over the field, so ten times the field should give about a tenth; a fifth
    // is asked for.
    if (previous > 0.0) {
      EXPECT_LE(d, previous / 5) << "shrinks with the field";
    }
    previous = d;
    EXPECT_EQ(exact.size(), 4u);
  }
  // Without the non-secular term the exact form is the secular one.
  const double z[4] = {1e8, 0.0, 0.0, -1e8};
  // H commutes with these energies, so the large Zeeman terms have to drop out completely.
  HomogeneousPropagator<Matrix<complex>> commuting(H, BaseList<double>(4, const_cast<double*>(z)),
                                                   0, dt);
  EXPECT_LE(max_distance(commuting(t1, t2), Us), 1e-9);
}

TEST(HomogeneousPropagator, EveryFormIsUnitary) {
  // the Chebyshev series at its full length, so that its truncation stays below 1e-12
  struct Iterations {
    // The initialiser saves the setting before the constructor body changes it, and the destructor
    // restores it however the test ends.
    std::size_t saved = eigensystem_control.chebyshev_iterations;
    Iterations() { eigensystem_control.chebyshev_iterations = 11; }
    ~Iterations() { eigensystem_control.chebyshev_iterations = saved; }
  } iterations;
  const RotorInfo info(2, magic);
  const double speed = 10000.0, dt = 1e-6;
  SpinningHamiltonian H(info, speed);
  RealSpinningHamiltonian R(info, speed);
  fill(H, pair_interactions());
  fill(R, pair_interactions());
  const double z[4] = {4e6, 0.0, 0.0, -4e6};
  const BaseList<double> Z(4, const_cast<double*>(z));
  const double zsorted[4] = {4e6, 0.0, 0.0, -4e6};
  const std::size_t sizes[3] = {1, 2, 1}, items[4] = {0, 1, 2, 3};
  const ListList<std::size_t> groups(BaseList<std::size_t>(3, const_cast<std::size_t*>(sizes)),
                                     BaseList<std::size_t>(4, const_cast<std::size_t*>(items)));
  const BaseList<double> Zs(4, const_cast<double*>(zsorted));
  // The forms share only their base class, so the loop below reaches them through its virtual
  // calls; the vector owns them.
  std::vector<std::pair<std::string, std::unique_ptr<PropGen_t>>> forms;
  forms.emplace_back("complex diagonalisation",
                     new HomogeneousPropagator<Matrix<complex>>(H, 0, nullptr, 0, dt));
  forms.emplace_back("complex Chebyshev",
                     new HomogeneousPropagator<Matrix<complex>>(H, 1, nullptr, 0, dt));
  forms.emplace_back("real diagonalisation",
                     new HomogeneousPropagator<Matrix<double>>(R, 0, nullptr, 0, dt));
  forms.emplace_back("real Chebyshev",
                     new HomogeneousPropagator<Matrix<double>>(R, 1, nullptr, 0, dt));
  forms.emplace_back("complex exact", new HomogeneousPropagator<Matrix<complex>>(H, Z, 0, dt));
  forms.emplace_back("real exact", new HomogeneousPropagator<Matrix<double>>(R, Z, 0, dt));
  forms.emplace_back("complex second order",
                     new HomogeneousPropagator_second<Matrix<complex>>(H, groups, Zs, 0, dt));
  forms.emplace_back("real second order",
                     new HomogeneousPropagator_second<Matrix<double>>(R, groups, Zs, 0, dt));
  for (auto& f : forms) {
    // The first interval is 36 us, within one period; the second is 229 us, more than two periods,
    // so it also covers the power of a period.
    for (double t2 : {3.7e-5, 2.3e-4}) {
      const Matrix<complex> U = (*f.second)(1e-6, t2);
      EXPECT_LE(unitarity_distance(U), 1e-12) << f.first << " to " << t2;
      // clone is called through the base and must still give an object of the same form, with the
      // same method and step.
      const std::unique_ptr<PropGen_t> copy(f.second->clone());
      EXPECT_LE(max_distance((*copy)(1e-6, t2), U), 1e-14) << f.first << " clone";
    }
  }
}

TEST(HomogeneousPropagator, StepPropagatorsOfTheGenericStepper) {
  const RotorInfo info(2, magic);
  SpinningHamiltonian H(info, 10000.0);
  fill(H, pair_interactions());
  HomogeneousPropagator<Matrix<complex>> G(H, 0, nullptr, 0, 1e-6);
  PropGen_t& generator = G;
  List<Matrix<complex>> Us(3);
  // Three propagators over 30 us end at 10, 20 and 30 us after the start. Each one runs from the
  // common start and not from the end of the one before.
  propagators(Us, generator, 2e-6, 3.2e-5);
  for (int k = 0; k < 3; k++)
    EXPECT_LE(max_distance(Us(k), G(2e-6, 2e-6 + (k + 1) * 1e-5)), 1e-12) << k;
}

TEST(HomogeneousPropagator, RefusalsAndIdentities) {
  const RotorInfo info(2, magic);
  SpinningHamiltonian H(info, 10000.0), empty(info, 10000.0);
  RealSpinningHamiltonian R(info, 10000.0);
  fill(H, pair_interactions());
  fill(R, pair_interactions());
  const double z[4] = {1e6, 0.0, 0.0, -1e6};
  const BaseList<double> Z(4, const_cast<double*>(z));
  const std::size_t one[1] = {4}, items[4] = {0, 1, 2, 3};
  const ListList<std::size_t> groups(BaseList<std::size_t>(1, const_cast<std::size_t*>(one)),
                                     BaseList<std::size_t>(4, const_cast<std::size_t*>(items)));
  // Comparisons with NaN are false, so a test for dt <= 0 would let it through; the refusal has to
  // come from dt > 0 failing.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double dt : {0.0, -1e-6, nan}) {
    const std::string name = "dt " + std::to_string(dt);
    expect_refusal([&] { HomogeneousPropagator<Matrix<complex>>(H, 0, nullptr, 0, dt); },
                   "HomogeneousPropagator: integration timestep must be >0", name);
    expect_refusal([&] { HomogeneousPropagator<Matrix<double>>(R, Z, 0, dt); },
                   "HomogeneousPropagator: integration timestep must be >0", name);
    expect_refusal([&] { HomogeneousPropagator_second<Matrix<complex>>(H, groups, Z, 0, dt); },
                   "HomogeneousPropagator_second: integration timestep must be >0", name);
  }
  HomogeneousPropagator<Matrix<complex>> G(H, 0, nullptr, 0, 1e-6);
  // Method 2 is accepted here for a real Hamiltonian; the refusal comes only when the propagator
  // is called.
  HomogeneousPropagator<Matrix<double>> Gr(R, 2, nullptr, 0, 1e-6);
  HomogeneousPropagator_second<Matrix<complex>> S(H, groups, Z, 0, 1e-6);
  Matrix<complex> U;
  expect_refusal([&] { G(U, 2e-5, 1e-5); }, "HomogeneousPropagator: start time is after end time!",
                 "disordered");
  expect_refusal([&] { S(U, 2e-5, 1e-5); }, "HomogeneousPropagator_second: disordered time values",
                 "disordered second order");
  expect_refusal([&] { Gr(U, 0.0, 1e-5); }, "propagatorL: Liouvillian must be complex",
                 "real Liouville");
  // Zero intervals give the identity: an owned U emptied, a view made the identity.
  for (int form = 0; form < 2; form++) {
    // U is filled first, so that finding it empty afterwards shows that the call emptied it.
    U = G(0.0, 1e-5);
    if (form == 0)
      G(U, 3e-5, 3e-5 + 5e-10);
    else
      S(U, 3e-5, 3e-5 + 5e-10);
    EXPECT_TRUE(U.empty()) << form;
    complex storage[16];
    // The view lies on storage and cannot be resized or emptied, so the identity has to be written
    // out element by element, and it is storage that is checked.
    Matrix<complex> view(4, 4, storage, mxflag::nondynamic);
    view = G(0.0, 1e-5);
    if (form == 0)
      G(view, 3e-5, 3e-5);
    else
      S(view, 3e-5, 3e-5);
    for (int i = 0; i < 4; i++)
      for (int j = 0; j < 4; j++)
        EXPECT_EQ(storage[4 * i + j], complex(i == j ? 1.0 : 0.0)) << form;
  }
  // An empty Hamiltonian: steps skipped, identity even through the power; the warning is
  // printed once, not once per call (every block and interval of a run would repeat it).
  HomogeneousPropagator<Matrix<complex>> E(empty, 0, nullptr, 0, 1e-6);
  // The shorter length goes through the steps alone; the longer, 2.5 periods, also goes through
  // the power.
  for (double length : {3.5e-6, 2.5e-4}) {
    // The warning prints once until it is reset, so without this the second length would find it
    // already suppressed.
    empty_hamiltonian_warning().reset();
    for (int call = 0; call < 2; call++) {
      kt::Capture err(std::cerr);
      U = G(0.0, 1e-5);
      E(U, 0.0, length);
      EXPECT_TRUE(U.empty()) << length;
      const char* once =
          "Warning: propagator object: Hamiltonian was empty! (future warnings of this type "
          "suppressed)\n";
      EXPECT_EQ(err.text(), call == 0 ? once : "") << length;
    }
  }
  // Leaves the shared warning ready to print again for whatever test runs next.
  empty_hamiltonian_warning().reset();
}

}  // namespace homogeneouspropagator_test
