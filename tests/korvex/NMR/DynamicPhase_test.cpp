/*
 * Checks DynamicPhase, which turns a frequency oscillating with the rotor into accumulated phases
 * and unit-modulus propagators, against independent numerical integration. The frequency splits
 * into a constant B0, which gives a linear phase ramp, and harmonics B, whose phase is tabulated
 * at equal steps through a rotor period. The helpers build a test tensor, integrate p(t) by
 * Simpson's rule and size the harmonics for tolerances. The tests then cover the table, list and
 * matrix propagators, changes of tensor and observation count, construction from one state of a
 * spinning Hamiltonian, and the printed text.
 */
#include "korvex/NMR/DynamicPhase"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "korvex/NMR/DiagonalSpinningHamiltonian"
#include "korvex/NMR/IntervalSampler"
#include "korvex/NMR/RealSpinningHamiltonian"
#include "korvex/NMR/SpinningHamiltonian"
#include "../stream_testing.h"
#include "spinning_testing.h"

namespace korvex {
namespace DynamicPhase_test {

using spinning_testing::expect_refusal;
using spinning_testing::pi;
using spinning_testing::rotor_frame_part;
using testing::printed;

// In radians, about 54.7356 degrees: the angle where 3cos²-1 vanishes, so the constant rank 2
// contribution drops out.
constexpr double magic = 0.9553166181245084;

// A CSA-like frequency: isotropic 800 Hz, anisotropy 6 kHz, at an arbitrary orientation.
Tensor<complex> frequency_tensor(double iso = 800.0) {
  Tensor<complex> A = rotor_frame_part(2, 0.0, 6000.0, 0.35, Euler(0.4, 1.0, -0.6));
  // Adds rank 0 to the rank 2 part, so one tensor feeds both the constant B0 and the harmonics.
  A += rotor_frame_part(0, iso, 0.0, 0.0, Euler());
  return A;
}

// -2 pi times the integral of the harmonic part of nu from t1 to t2 by composite Simpson.
double simpson_phase(const DynamicPhase& p, double t1, double t2, int intervals = 10000) {
  const double h = (t2 - t1) / intervals;
  // B0 is subtracted because the phase table leaves out the linear ramp; callers that need the
  // full phase add it themselves.
  auto f = [&](double t) { return p(t) - p.B0(); };
  double sum = f(t1) + f(t2);
  // Simpson weights run 1, 4, 2, 4, 1 for four intervals, so intervals must be even. A t2 below t1
  // makes h negative and the result changes sign as it should.
  for (int i = 1; i < intervals; i++) sum += (i % 2 ? 4.0 : 2.0) * f(t1 + i * h);
  return -2.0 * pi * sum * h / 3.0;
}

// Sum of |B(n)|, a frequency scale that lets a rounding tolerance grow with the size of the
// harmonics.
double modulus_of_B(const DynamicPhase& p) {
  double b = 0.0;
  for (std::size_t n = 0; n < p.B().size(); n++) b += abs(p.B()(n));
  return b;
}

TEST(DynamicPhase, HarmonicPhaseOverAPeriodAndTheTable) {
  const RotorInfo info(2, 0.8);
  // Both spin directions are run, since the sign of the speed decides the sign of the step and of
  // the table times.
  for (const double speed : {5000.0, -3500.0}) {
    const DynamicPhase p(16, frequency_tensor(), info, speed, 0.3);
    const double period = 1.0 / std::abs(speed), B = modulus_of_B(p);
    // Without sizeable harmonics the zero checks below would pass trivially.
    ASSERT_GT(B, 100.0);
    for (const double t1 : {0.0, 3.7e-5, 0.0123})
      EXPECT_LE(std::abs(p.harmonic_phase(t1, t1 + period)), 1e-12 * B * period) << t1;
    ASSERT_EQ(p.phases().size(), 16u);
    EXPECT_EQ(p.phases()(0), 0.0);
    EXPECT_DOUBLE_EQ(p.step(), -2 * pi / (speed * 16));
    for (std::size_t k = 0; k < 16; k++) {
      // The signed speed is kept: at k = 4 this is 50 us for 5000 Hz but about -71.4 us for -3500
      // Hz, so a negative speed tabulates phases at negative times.
      const double t = double(k) / (speed * 16);
      EXPECT_NEAR(p.phases()(k), simpson_phase(p, 0.0, t), 1e-10) << speed << " " << k;
      EXPECT_NEAR(p.harmonic_phase(0.0, t), p.phases()(k), 1e-12) << k;
    }
    // an arbitrary interval
    EXPECT_NEAR(p.harmonic_phase(1.1e-5, 9.4e-5), simpson_phase(p, 1.1e-5, 9.4e-5), 1e-10);
  }
}

TEST(DynamicPhase, ListPropagators) {
  const RotorInfo info(2, 0.8);
  const double speed = 5000.0, period = 1.0 / speed;
  const DynamicPhase p(8, frequency_tensor(), info, speed, 0.3);
  List<complex> U(8);
  p.propagators(U);
  const double B0 = p.B0();
  // B0 is the isotropic value plus the m = 0 rank 2 component scaled by the rotor angle factor,
  // which is not zero at 0.8 rad.
  ASSERT_NEAR(B0, real(frequency_tensor()(0, 0)) + info.dfactor(2, 0) * real(frequency_tensor()(2, 0)),
              1e-9);
  // The last entry spans a full period, over which the harmonics integrate to zero, leaving only
  // the B0 ramp.
  EXPECT_LE(abs(U(7) - complex(std::cos(2 * pi * B0 * period), -std::sin(2 * pi * B0 * period))),
            1e-12);
  for (std::size_t c = 1; c <= 8; c++) {
    // Entry c - 1 covers time 0 to c steps, so U(0) already holds 25 us of evolution and is not
    // the identity.
    const double phi = -2 * pi * B0 * c * period / 8 + simpson_phase(p, 0.0, c * period / 8);
    EXPECT_LE(abs(U(c - 1) - complex(std::cos(phi), std::sin(phi))), 1e-10) << c;
  }
  // only the isotropic part: a plain phase ramp
  const DynamicPhase iso(5, rotor_frame_part(0, 1300.0, 0.0, 0.0, Euler()), info, speed);
  // With no harmonics B stays empty, yet the phase table still has one zero per observation.
  EXPECT_TRUE(iso.B().empty());
  ASSERT_EQ(iso.phases().size(), 5u);
  List<complex> V(5);
  iso.propagators(V);
  for (std::size_t c = 1; c <= 5; c++) {
    EXPECT_EQ(iso.phases()(c - 1), 0.0);
    const double phi = -2 * pi * iso.B0() * c * period / 5;
    EXPECT_LE(abs(V(c - 1) - complex(std::cos(phi), std::sin(phi))), 1e-12) << c;
  }
  List<complex> wrong(7);
  // The destination must already hold one entry per observation; seven against eight is refused.
  expect_refusal([&] { p.propagators(wrong); }, "DynamicPhase::propagators", "count");
  // before any table: harmonic phase 0, no division by the empty table
  const DynamicPhase bare(4, info, speed);
  EXPECT_TRUE(bare.phases().empty());
  List<complex> W(4);
  bare.propagators(W);
  // B0 is zero as well, so each propagator is exactly one.
  for (std::size_t c = 0; c < 4; c++) EXPECT_EQ(W(c), complex(1.0)) << c;
}

TEST(DynamicPhase, MatrixPropagators) {
  const RotorInfo info(2, 0.8);
  DynamicPhase p(6, frequency_tensor(), info, 4000.0);
  const double multiples[3] = {1.0, -2.0, 0.5};
  const BaseList<double> scale(3, const_cast<double*>(multiples));
  Matrix<complex> U;
  p.propagators(U, scale);
  // The call sizes U itself: a row per observation and a column per multiple.
  ASSERT_EQ(U.rows(), 6u);
  ASSERT_EQ(U.cols(), 3u);
  List<complex> single(6);
  p.propagators(single);
  for (std::size_t c = 0; c < 6; c++) {
    // atan2 returns the phase within one turn. A lost 2 pi is harmless for multiple 1.0 but
    // becomes pi for 0.5 and flips the sign, so this value is compared only for j = 0.
    const double phi = std::atan2(single(c).im, single(c).re);
    for (std::size_t j = 0; j < 3; j++) {
      const complex expected(std::cos(phi * multiples[j]), std::sin(phi * multiples[j]));
      // the phase of one multiple is only known modulo 2 pi, so compare the full phases
      const double full = double(c + 1) * p.step() * p.B0() + p.phases()((c + 1) % 6);
      EXPECT_LE(abs(U(c, j) - complex(std::cos(full * multiples[j]), std::sin(full * multiples[j]))),
                1e-12);
      if (j == 0) {
        EXPECT_LE(abs(U(c, j) - expected), 1e-12);
      }
    }
  }
  List<complex> dest(2);
  expect_refusal([&] { DynamicPhase::propagator(dest, scale, 1.0); }, "DynamicPhase::propagator",
                 "count");
  // the same N changes nothing; 0 empties the table and phases
  const List<double> before = p.phases();
  p.set_observations(6);
  EXPECT_EQ(p.phases().size(), before.size());
  p.set_observations(0);
  EXPECT_TRUE(p.phases().empty());
  EXPECT_TRUE(p.table().empty());
  expect_refusal([&] { p.propagators(U, scale); }, "DynamicPhase: no set number of observations",
                 "unset");
  // The tensor is not set again: the harmonics survive the unset state, and the table is rebuilt
  // from them.
  p.set_observations(12);
  ASSERT_EQ(p.phases().size(), 12u);
  for (std::size_t k = 0; k < 12; k++)
    EXPECT_NEAR(p.phases()(k), simpson_phase(p, 0.0, k / (4000.0 * 12)), 1e-10) << k;
  expect_refusal([&] { p.set_observations(-1); },
                 "DynamicPhase: number of observations cannot be <0", "negative");
}

TEST(DynamicPhase, TensorAndComponents) {
  const RotorInfo info(2, magic), info4(4, magic);
  DynamicPhase p(4, info, 5000.0);
  // at the magic angle rank 2 adds nothing to B0
  p.tensor(rotor_frame_part(2, 0.0, 6000.0, 0.35, Euler(0.4, 1.0, -0.6)));
  EXPECT_EQ(p.B0(), 0.0);
  ASSERT_EQ(p.B().size(), 2u);
  // B(n) stores harmonic n + 1 only; negative ones follow by conjugation because the frequency is
  // real.
  EXPECT_EQ(p.component(-1), conj(p.B()(0)));
  EXPECT_EQ(p.component(-2), conj(p.B()(1)));
  EXPECT_EQ(p.component(2), p.B()(1));
  EXPECT_EQ(p.component(0), complex(0.0));
  expect_refusal([&] { (void)p.component(3); }, "DynamicPhase::component", "component");
  // nu(t) against the Fourier sum of the components
  const double t = 3.1e-5, theta = p.rotor_phase(t);
  double nu = 0.0;
  // Terms m and -m have equal real parts, so the sum is B0 plus twice the real part of the
  // positive harmonics.
  for (int m = -2; m <= 2; m++) nu += real(p.component(m) * complex(std::cos(m * theta), -std::sin(m * theta)));
  EXPECT_NEAR(p(t), nu, 1e-9);
  Tensor<complex> rank4(4, 2);
  complex* a4 = rank4.ensure_rank(4);
  // The pointer addresses m = 0, so valid indices run from -4 to 4.
  for (int m = -4; m <= 4; m++) a4[m] = complex(1.0);
  expect_refusal([&] { p.tensor(rank4); }, "DynamicPhase::tensor", "rank above");
  // Built with rank 4 rotor data, so rank 3 is within the limit and the refusal comes from its
  // oddness.
  DynamicPhase q(4, info4, 5000.0);
  Tensor<complex> odd(4, 2);
  complex* a3 = odd.ensure_rank(3);
  for (int m = -3; m <= 3; m++) a3[m] = complex(1.0);
  expect_refusal([&] { q.tensor(odd); }, "DynamicPhase::tensor", "odd rank");
}

TEST(DynamicPhase, StatesOfSpinningHamiltonians) {
  const RotorInfo info(2, 0.8);
  const double speed = 6000.0;
  const Tensor<complex> A = frequency_tensor();
  Matrix<double> op(2, 2, 0.0);
  op(0, 0) = 0.5;
  op(1, 1) = -1.5;
  // Off-diagonal elements are present to show that the phase of state j uses only element (j, j).
  op(0, 1) = op(1, 0) = 0.2;
  SpinningHamiltonian S(info, speed, 0.2);
  S.add(A, op);
  RealSpinningHamiltonian R(info, speed, 0.2);
  R.add(A, op, 2);
  // Only the rotor settings are taken from S; the interaction is added separately below.
  DiagonalSpinningHamiltonian D(static_cast<const RotorSpec&>(S));
  const double d[2] = {0.5, -1.5};
  D.add(A, BaseList<double>(2, const_cast<double*>(d)));
  for (std::size_t j = 0; j < 2; j++) {
    const DynamicPhase a(S, j, 10), b(R, j, 10), c(D, j, 10);
    for (const double t : {0.0, 2.7e-5, 1.0e-4}) {
      EXPECT_NEAR(a(t), S(t)(j, j).re, 1e-9) << j;
      EXPECT_NEAR(b(t), R(t)(j, j), 1e-9) << j;
      EXPECT_NEAR(c(t), D(t)(j), 1e-9) << j;
    }
    EXPECT_EQ(a.observations(), 10u);
    EXPECT_EQ(c.phases().size(), 10u);
    EXPECT_NEAR(c.phases()(3), simpson_phase(c, 0.0, 3.0 / (speed * 10)), 1e-10);
  }
  // States of a 2x2 operator are 0 and 1, so index 2 is the first one out of range.
  expect_refusal([&] { DynamicPhase(R, 2, 10); }, "RealSpinningHamiltonian->DynamicPhase", "real");
  expect_refusal([&] { DynamicPhase(D, 2, 10); }, "DiagonalSpinningHamiltonian->DynamicPhase",
                 "diagonal");
  expect_refusal([&] { DynamicPhase(S, 2, 10); }, "SpinningHamiltonian", "complex");
  IntervalSampler jitter(false, 1e-7);
  SpinningHamiltonian unsteady(info, jitter, speed);
  unsteady.add(A, op);
  RealSpinningHamiltonian real_unsteady(info, jitter, speed);
  real_unsteady.add(A, op, 2);
  const char* message = "DynamicPhase: can't be initialised if rotor spin rate is unstable";
  // State 0 and ten observations are valid, so the varying rotor speed alone causes the refusal.
  expect_refusal([&] { DynamicPhase(unsteady, 0, 10); }, message, "complex");
  expect_refusal([&] { DynamicPhase(real_unsteady, 0, 10); }, message, "real");
}

TEST(DynamicPhase, Prints) {
  const RotorInfo info(2, magic);
  // Zero observations means unset, and the initial phase goes in as radians but prints as degrees.
  DynamicPhase p(0, info, 5000.0, 0.5 * pi);
  const std::string text = printed(p);
  EXPECT_EQ(text.substr(0, 14), "Angle: 54.7356");
  EXPECT_NE(text.find(" degrees\nSpeed: 5000 Hz\nInitial phase: 90 degrees\nB0: 0   B1: "),
            std::string::npos)
      << text;
  // The 37 characters are the whole last line with both newlines; "32" is three shorter than
  // "unset", hence 34 below.
  EXPECT_EQ(text.substr(text.size() - 37), "\nObservations per rotor cycle: unset\n") << text;
  p.set_observations(32);
  const std::string with = printed(p);
  EXPECT_EQ(with.substr(with.size() - 34), "\nObservations per rotor cycle: 32\n") << with;
}

}  // namespace DynamicPhase_test
}  // namespace korvex
