/*
 * Checks a spinning Hamiltonian that is diagonal in its basis and is held as a static list H0 plus
 * rows Hn of Fourier harmonics in the rotor angle. The first tests compare its value at a time
 * with a hand-written Fourier sum and with the diagonal of the full spinning forms, after tensors
 * or whole Hamiltonians have been added. Others carry it into and out of the complex and real
 * spinning forms, and check that several refused calls leave the printed state unchanged. The last
 * group builds it by second-order perturbation from a rank-2 Hamiltonian and Zeeman energies, and
 * compares it with hand formulas, exact diagonalisation and a powder average. Operands of a sum
 * must share one RotorInfo object, speed and phase, which is why the fixtures hand on their rotor.
 */
#include "korvex/NMR/DiagonalSpinningHamiltonian"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "korvex/NMR/IntervalSampler"
#include "korvex/NMR/PowderMethod"
#include "korvex/NMR/RealSpinningHamiltonian"
#include "korvex/NMR/nonsecular_propagation"
#include "korvex/hermitian_eigensystem"
#include "../stream_testing.h"
#include "quadrupole_testing.h"
#include "spinning_testing.h"

namespace korvex {
namespace DiagonalSpinningHamiltonian_test {

using spinning_testing::expect_refusal;
using spinning_testing::max_distance;
using spinning_testing::pi;
using spinning_testing::rotor_frame_part;
using testing::printed;

constexpr double speed = 5000.0;
// Not zero, so that a form which drops the initial phase is already wrong at t = 0.
constexpr double rotor_phase0 = 0.4;
// In radians, and away from the magic angle (about 0.955), so a rank-2 tensor also leaves a static
// part in H0.
constexpr double angle = 0.7;

// A tensor with ranks 0 and 2 whose rotor components at the rotor angle are h0, h1 and h2.
Tensor<complex> tensor_for(const RotorInfo& info, double h0, complex h1, complex h2) {
  // Works backwards from the wanted rotor components: add multiplies the rank-2 component m by
  // dfactor(2, m), so dividing by it here makes H0 and the harmonics come out as h0, h1 and h2.
  // The m = 0 component stays zero, as it would otherwise shift H0 away from h0.
  Tensor<complex> A(2, 2);
  A.ensure_rank(0)[0] = complex(h0);
  complex* a2 = A.ensure_rank(2);
  for (int m = -2; m <= 2; m++) a2[m] = complex(0.0);
  a2[1] = h1 / info.dfactor(2, 1);
  a2[2] = h2 / info.dfactor(2, 2);
  a2[-1] = complex(3.0, 1.0);  // never read by the diagonal form
  a2[0] = complex(0.0);
  return A;
}

// The j-th unit vector, which makes add act on state j alone. The array is static because the list
// is built on a pointer to it and is used after the function has returned; j must be below 3.
BaseList<double> unit(std::size_t j) {
  static double e[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  return BaseList<double>(3, e[j]);
}

// Three states with an isotropic part and two harmonics each.
struct Sample {
  // The order of the members matters: rotor is built from info and H from rotor, and members are
  // initialised in the order of declaration. The arrays below H are filled before the constructor
  // body reads them.
  RotorInfo info{2, angle};
  RotorSpec rotor{info, speed, rotor_phase0};
  DiagonalSpinningHamiltonian H{rotor};
  double h0[3] = {100.0, -250.0, 40.0};
  complex h1[3] = {complex(30.0, -20.0), complex(0.0, 55.0), complex(-12.0, 4.0)};
  complex h2[3] = {complex(7.0, 9.0), complex(-80.0, 1.0), complex(0.0, 0.0)};
  Sample() {
    // Each state gets a tensor of its own, added through a unit diagonal, so the three calls
    // accumulate into one Hamiltonian without touching one another's entries.
    for (std::size_t j = 0; j < 3; j++) H.add(tensor_for(info, h0[j], h1[j], h2[j]), unit(j));
  }
  // H_j(t) by the Fourier sum.
  double value(std::size_t j, double t) const {
    // Speed is in turns per unit of time, hence the 2 pi. Only the positive harmonics are stored;
    // the negative ones are their conjugates, and each pair sums to twice the real part.
    const double theta = 2 * pi * speed * t + rotor_phase0;
    const complex e1(std::cos(theta), -std::sin(theta));
    const complex e2(std::cos(2 * theta), -std::sin(2 * theta));
    return h0[j] + 2.0 * real(h1[j] * e1) + 2.0 * real(h2[j] * e2);
  }
};

// Overload for lists next to the imported one. Lists of different lengths give 1e300, which fails
// any tolerance used here and avoids reading past the shorter one.
double max_distance(const BaseList<double>& a, const BaseList<double>& b) {
  if (a.size() != b.size()) return 1e300;
  double d = 0.0;
  for (std::size_t k = 0; k < a.size(); k++) d = std::max(d, std::abs(a(k) - b(k)));
  return d;
}

TEST(DiagonalSpinningHamiltonian, EvaluatesTheFourierSum) {
  const Sample s;
  EXPECT_EQ(s.H.size(), 3u);
  EXPECT_EQ(s.H.harmonics(), 2u);
  const double period = 1.0 / speed;
  for (const double t : {0.0, 1.3e-5, 7.7e-5, 0.0123}) {
    List<double> value;
    s.H(value, t);
    ASSERT_EQ(value.size(), 3u) << t;
    for (std::size_t j = 0; j < 3; j++) EXPECT_NEAR(value(j), s.value(j, t), 1e-9) << t;
    // The values must repeat after one period and after seven, so time may enter only through the
    // rotor angle.
    const List<double> later = s.H(t + period), much_later = s.H(t + 7 * period);
    EXPECT_LE(max_distance(value, later), 1e-12 * 300.0) << t;
    EXPECT_LE(max_distance(value, much_later), 1e-12 * 300.0) << t;
  }
  // Hn alone: zero plus the harmonics, size from its columns
  DiagonalSpinningHamiltonian harmonics(s.H);
  // Without H0 the size has to come from the columns of Hn, and evaluation has to start from zero.
  harmonics.H0().kill();
  EXPECT_EQ(harmonics.size(), 3u);
  const List<double> h = harmonics(2e-5);
  for (std::size_t j = 0; j < 3; j++) EXPECT_NEAR(h(j), s.value(j, 2e-5) - s.h0[j], 1e-9);
  // a destination of another size is resized
  List<double> other(7, 1.0);
  s.H(other, 0.0);
  EXPECT_EQ(other.size(), 3u);
}

TEST(DiagonalSpinningHamiltonian, EvaluationRefusals) {
  const RotorInfo info(2, angle);
  const DiagonalSpinningHamiltonian empty{RotorSpec(info, speed)};
  // With neither H0 nor Hn there is no count of states to report, so both size and evaluation
  // refuse where they could have returned an empty list.
  expect_refusal([&] { (void)empty.size(); }, "DiagonalSpinningHamiltonian", "size");
  expect_refusal([&] { (void)empty(0.0); }, "DiagonalSpinningHamiltonian()", "evaluation");
}

TEST(DiagonalSpinningHamiltonian, AddAgreesWithTheSpinningHamiltonian) {
  // Off the magic angle a rank-2 tensor adds to H0 as well as to the harmonics; at the magic angle
  // only the harmonics may change. Running both covers the two paths through add.
  for (const double beta : {angle, quadrupole_testing::magic}) {
    const RotorInfo info(2, beta);
    DiagonalSpinningHamiltonian D(RotorSpec(info, speed, rotor_phase0));
    SpinningHamiltonian S(info, speed, rotor_phase0);
    const double d1[3] = {0.5, -0.5, 1.5}, d2[3] = {1.0, 0.0, -2.0};
    const BaseList<double> a(3, const_cast<double*>(d1)), b(3, const_cast<double*>(d2));
    const Tensor<complex> iso = rotor_frame_part(0, 1200.0, 0.0, 0.0, Euler());
    const Tensor<complex> csa = rotor_frame_part(2, 0.0, 7000.0, 0.3, Euler(0.2, 0.9, -1.3));
    const Tensor<complex> both = rotor_frame_part(0, -300.0, 0.0, 0.0, Euler()),
                          dip = rotor_frame_part(2, 0.0, -4000.0, 0.0, Euler(1.0, 0.4, 0.0));
    D.add(iso, a);
    // a rank-0 tensor makes the zero harmonics of the rotor's rank
    ASSERT_EQ(D.harmonics(), 2u);
    EXPECT_EQ(D.Hn()(0, 0), complex(0.0));
    const List<double> h0_before = D.H0();
    D.add(csa, a);
    if (beta == quadrupole_testing::magic) {
      // Exact equality on purpose: at the magic angle the static rank-2 part must leave H0
      // untouched, not merely change it by a rounding error.
      for (std::size_t j = 0; j < 3; j++) EXPECT_EQ(D.H0()(j), h0_before(j)) << "magic angle";
    }
    D.add(both, b);
    D.add(dip, b);
    // The same tensors and diagonals go into the full spinning form, whose diagonal then serves as
    // the reference at each time.
    S.add(iso, a);
    S.add(csa, a);
    S.add(both, b);
    S.add(dip, b);
    for (const double t : {0.0, 3e-5, 1.1e-4}) {
      const List<double> v = D(t);
      const Matrix<complex> M = S(t);
      for (std::size_t j = 0; j < 3; j++) EXPECT_NEAR(v(j), M(j, j).re, 1e-9) << beta << " " << t;
    }
  }
}

TEST(DiagonalSpinningHamiltonian, AddRefusesAndWritesNothing) {
  const RotorInfo info(2, angle), info6(6, angle);
  Sample s;
  // Hn of four rows under a rotor of rank 6, from the second-order form
  DiagonalSpinningHamiltonian second(RotorSpec(info6, speed));
  {
    // Even an all-zero rank-2 Hamiltonian yields four rows of harmonics here. Under a rotor of
    // rank 6, a rank-6 tensor therefore passes the limit of the rotor and has to be stopped by the
    // rows of Hn.
    SpinningHamiltonian H(info, speed);
    for (int m = -2; m <= 2; m++) H.component(m).create(2, 2, complex(0.0));
    const double z[2] = {1e6, -1e6};
    const std::size_t order[2] = {0, 1};
    second.create_second_order(H, BaseList<double>(2, const_cast<double*>(z)),
                               BaseList<std::size_t>(2, const_cast<std::size_t*>(order)), 1e-8);
  }
  Tensor<complex> rank6(6, 2);
  complex* a6 = rank6.ensure_rank(6);
  for (int m = -6; m <= 6; m++) a6[m] = complex(1.0);
  // Rank 1 fits under the rotor's rank 2, so this tensor can be refused for its odd rank only.
  Tensor<complex> rank1(2, 2);
  complex* a1 = rank1.ensure_rank(1);
  for (int m = -1; m <= 1; m++) a1[m] = complex(1.0);
  Tensor<complex> rank4(4, 2);
  complex* a4 = rank4.ensure_rank(4);
  for (int m = -4; m <= 4; m++) a4[m] = complex(1.0);
  // A tensor that can hold ranks up to 2 but has none filled in.
  const Tensor<complex> none(2, 2);
  // A valid tensor for the two diagonal cases at the end of the table, so that the list is the
  // only thing wrong there.
  const Tensor<complex> csa = rotor_frame_part(2, 10.0, 7000.0, 0.3, Euler(0.2, 0.9, -1.3));
  const double two[2] = {1.0, 2.0};
  const struct {
    const char* name;
    DiagonalSpinningHamiltonian* H;
    const Tensor<complex>* A;
    BaseList<double> diag;
    const char* message;
  } cases[] = {
      {"odd rank", &s.H, &rank1, unit(0), "RealSpinningHamiltonian: odd-rank components not allowed"},
      {"no rank", &s.H, &none, unit(0), "hasodd"},
      {"rank above the rotor's", &s.H, &rank4, unit(0), "DiagonalSpinningHamiltonian::add"},
      {"rank above the rows of Hn", &second, &rank6, BaseList<double>(2, const_cast<double*>(two)),
       "DiagonalSpinningHamiltonian::add"},
      {"empty diagonal", &s.H, &csa, BaseList<double>(), "Mla<N,0,N>"},
      {"diagonal of another count", &s.H, &csa, BaseList<double>(2, const_cast<double*>(two)),
       "Mla<N,0,N>"},
  };
  for (const auto& c : cases) {
    // The printed text covers H0 and the harmonics. Comparing it before and after shows that add
    // checks its input before it writes, with no half-added tensor left behind by a refusal.
    const std::string before = printed(*c.H);
    expect_refusal([&] { c.H->add(*c.A, c.diag); }, c.message, c.name);
    EXPECT_EQ(printed(*c.H), before) << c.name;
  }
}

TEST(DiagonalSpinningHamiltonian, SumAndDifference) {
  const Sample s;
  Sample t;
  for (std::size_t j = 0; j < 3; j++) t.h0[j] *= -2.0;
  // Built on the rotor of the second sample: same angle, speed and phase, but another RotorInfo
  // object. That alone must be enough for a refusal further down.
  DiagonalSpinningHamiltonian other(t.rotor);
  const Tensor<complex> csa = rotor_frame_part(2, 50.0, 3000.0, 0.6, Euler(0.5, 1.2, 0.1));
  other.add(csa, unit(1));
  DiagonalSpinningHamiltonian other_same(s.rotor);
  other_same.add(csa, unit(1));
  DiagonalSpinningHamiltonian sum(s.H), difference(s.H);
  sum += other_same;
  difference -= other_same;
  // Adding to or subtracting from a Hamiltonian without data must act as if it held zeros, which
  // gives a copy and a negated copy.
  DiagonalSpinningHamiltonian copy(s.rotor);
  copy += s.H;
  DiagonalSpinningHamiltonian negated(s.rotor);
  negated -= s.H;
  for (const double time : {0.0, 4e-5}) {
    const List<double> a = s.H(time), b = other_same(time), p = sum(time), m = difference(time),
                       c = copy(time), n = negated(time);
    for (std::size_t j = 0; j < 3; j++) {
      EXPECT_NEAR(p(j), a(j) + b(j), 1e-9);
      EXPECT_NEAR(m(j), a(j) - b(j), 1e-9);
      EXPECT_NEAR(c(j), a(j), 1e-12);
      EXPECT_NEAR(n(j), -a(j), 1e-12);
    }
  }
  // equal angles in separate RotorInfo objects, or another speed, are other rotors
  DiagonalSpinningHamiltonian target(s.H);
  expect_refusal([&] { target += other; }, "DiagonalSpinningHamiltonian::add", "+= other rotor");
  expect_refusal([&] { target -= other; }, "DiagonalSpinningHamiltonian::add", "-= other rotor");
  // Shares the RotorInfo with s and differs in speed only, so the identity of the RotorInfo can't
  // be the sole condition.
  DiagonalSpinningHamiltonian faster(RotorSpec(s.info, 2 * speed, rotor_phase0));
  faster.add(csa, unit(1));
  expect_refusal([&] { target += faster; }, "DiagonalSpinningHamiltonian::add", "+= speed");
}

// A spinning Hamiltonian of three states with off-diagonal couplings.
SpinningHamiltonian coupled(const RotorInfo& info) {
  // One symmetric operator multiplies both a rank-2 and a rank-0 tensor, so H0 and the harmonics
  // all have elements off the diagonal. States 0 and 2 are not coupled directly, and only state 0
  // has a diagonal element.
  SpinningHamiltonian S(info, speed, rotor_phase0);
  Matrix<double> op(3, 3, 0.0);
  op(0, 1) = op(1, 0) = 0.5;
  op(1, 2) = op(2, 1) = -0.25;
  op(0, 0) = 1.0;
  S.add(rotor_frame_part(2, 0.0, 9000.0, 0.2, Euler(0.1, 0.3, 0.5)), op);
  S.add(rotor_frame_part(0, 700.0, 0.0, 0.0, Euler()), op);
  return S;
}

TEST(DiagonalSpinningHamiltonian, SumsIntoTheSpinningForms) {
  const Sample s;
  const SpinningHamiltonian S = coupled(s.info);
  RealSpinningHamiltonian R(s.info, speed, rotor_phase0);
  Matrix<double> op(3, 3, 0.0);
  op(0, 2) = op(2, 0) = 1.0;
  R.add(rotor_frame_part(2, 0.0, 5000.0, 0.0, Euler(0.0, 0.8, 0.0)), op, 3);
  // from_empty has no components yet, so subtracting has to create the blocks as well as fill
  // their diagonals.
  SpinningHamiltonian sum(S), difference(S), from_empty(s.info, speed, rotor_phase0);
  sum += s.H;
  difference -= s.H;
  from_empty -= s.H;
  RealSpinningHamiltonian real_sum(R), real_difference(R);
  real_sum += s.H;
  real_difference -= s.H;
  for (const double t : {0.0, 2.2e-5, 1.5e-4}) {
    const List<double> d = s.H(t);
    // The references are the full matrices with only the diagonal changed. Comparing whole
    // matrices also shows that the couplings off the diagonal are left as they were.
    Matrix<complex> expected_sum = S(t), expected_difference = S(t);
    Matrix<double> real_expected_sum = R(t), real_expected_difference = R(t);
    for (std::size_t j = 0; j < 3; j++) {
      expected_sum(j, j) += complex(d(j));
      expected_difference(j, j) -= complex(d(j));
      real_expected_sum(j, j) += d(j);
      real_expected_difference(j, j) -= d(j);
    }
    EXPECT_LE(max_distance(sum(t), expected_sum), 1e-9) << t;
    EXPECT_LE(max_distance(difference(t), expected_difference), 1e-9) << t;
    EXPECT_LE(max_distance(real_sum(t), real_expected_sum), 1e-9) << t;
    EXPECT_LE(max_distance(real_difference(t), real_expected_difference), 1e-9) << t;
    const Matrix<complex> negated = from_empty(t);
    for (std::size_t j = 0; j < 3; j++) EXPECT_NEAR(negated(j, j).re, -d(j), 1e-9);
  }
  // four harmonic rows do not fit rank 2: refused in all four forms, nothing written
  DiagonalSpinningHamiltonian wide(s.rotor);
  // H0 has the right size and Hn the right number of columns, so the count of harmonic rows is the
  // only reason to refuse.
  wide.H0() = s.H.H0();
  wide.Hn().create(4, 3, complex(1.0));
  const std::string before = printed(sum), real_before = printed(real_sum);
  expect_refusal([&] { sum += wide; }, "SpinningHamiltonian::add", "complex +=");
  expect_refusal([&] { sum -= wide; }, "SpinningHamiltonian::add", "complex -=");
  expect_refusal([&] { real_sum += wide; }, "RealSpinningHamiltonian::add", "real +=");
  expect_refusal([&] { real_sum -= wide; }, "RealSpinningHamiltonian::add", "real -=");
  EXPECT_EQ(printed(sum), before);
  EXPECT_EQ(printed(real_sum), real_before);
  // a block of another size
  const RotorInfo& info = s.info;
  // The rotor matches here and the block is 2 by 2, so the three states of s.H clash with its size
  // alone.
  SpinningHamiltonian two(info, speed, rotor_phase0);
  const double pair[2] = {1.0, -1.0};
  two.add(rotor_frame_part(0, 1.0, 0.0, 0.0, Euler()), BaseList<double>(2, const_cast<double*>(pair)));
  expect_refusal([&] { two += s.H; }, "diagop", "size");
}

TEST(DiagonalSpinningHamiltonian, SimilarityTransformIntoASpinningHamiltonian) {
  const Sample s;
  Matrix<complex> U;
  List<double> E;
  hermitian_eigensystem(U, E, spinning_testing::hermitian_sample());
  SpinningHamiltonian dest(s.info, speed, rotor_phase0);
  // U does not depend on time, so H0 and each harmonic can be transformed separately. The sum
  // evaluated at t must then equal U diag(d(t)) U^dagger, the product written out below.
  unitary_simtrans(dest, s.H, U);
  for (const double t : {0.0, 6e-5}) {
    const List<double> d = s.H(t);
    Matrix<complex> expected(3, 3, complex(0.0));
    for (std::size_t i = 0; i < 3; i++)
      for (std::size_t k = 0; k < 3; k++)
        for (std::size_t j = 0; j < 3; j++) expected(i, k) += U(i, j) * d(j) * conj(U(k, j));
    EXPECT_LE(max_distance(dest(t), expected), 1e-9) << t;
  }
  const RotorInfo info4(4, angle);
  // An empty target is accepted only if its rank agrees: s.H lives on a rotor of rank 2, this one
  // on a rotor of rank 4.
  SpinningHamiltonian rank4(info4, speed);
  expect_refusal([&] { unitary_simtrans(rank4, s.H, U); }, "unitary_simtrans", "rank");
}

TEST(DiagonalSpinningHamiltonian, StatesOfOtherHamiltonians) {
  const Sample s;
  const SpinningHamiltonian S = coupled(s.info);
  RealSpinningHamiltonian R(s.info, speed, rotor_phase0);
  Matrix<double> op(3, 3, 0.0);
  op(0, 0) = 0.5;
  op(1, 1) = -1.0;
  op(2, 2) = 2.0;
  op(0, 1) = op(1, 0) = 0.3;
  R.add(rotor_frame_part(2, 0.0, 5000.0, 0.4, Euler(0.3, 0.8, 0.2)), op, 3);
  R.add(rotor_frame_part(0, -100.0, 0.0, 0.0, Euler()), op, 3);
  // Descending on purpose: the new Hamiltonian must list the states in the order asked for, so its
  // entry 0 is old state 2 and its entry 1 is old state 0.
  const std::size_t picked[2] = {2, 0};
  const BaseList<std::size_t> states(2, const_cast<std::size_t*>(picked));
  const DiagonalSpinningHamiltonian sub(s.H, states);
  for (const double t : {0.0, 3.3e-5}) {
    const Matrix<complex> St = S(t);
    const Matrix<double> Rt = R(t);
    const List<double> all = s.H(t), part = sub(t);
    ASSERT_EQ(part.size(), 2u);
    EXPECT_NEAR(part(0), all(2), 1e-12);
    EXPECT_NEAR(part(1), all(0), 1e-12);
    for (std::size_t j = 0; j < 3; j++) {
      // The constructor with a single index takes that state's diagonal element and ignores its
      // couplings, so it equals H(j, j) at each time and not an eigenvalue.
      EXPECT_NEAR(DiagonalSpinningHamiltonian(S, j)(t)(0), St(j, j).re, 1e-9) << j;
      EXPECT_NEAR(DiagonalSpinningHamiltonian(R, j)(t)(0), Rt(j, j), 1e-9) << j;
      EXPECT_NEAR(DiagonalSpinningHamiltonian(s.H, j)(t)(0), all(j), 1e-12) << j;
    }
  }
  // The first index is valid and the second is one past the end, so the check has to cover the
  // whole list.
  const std::size_t bad[2] = {0, 3};
  expect_refusal([&] { DiagonalSpinningHamiltonian(s.H, 3); }, "DiagonalSpinningHamiltonian",
                 "state");
  expect_refusal(
      [&] { DiagonalSpinningHamiltonian(s.H, BaseList<std::size_t>(2, const_cast<std::size_t*>(bad))); },
      "DiagonalSpinningHamiltonian", "states");
  expect_refusal([&] { DiagonalSpinningHamiltonian(s.H, BaseList<std::size_t>()); },
                 "IndirectList cannot be null", "no states");
  expect_refusal([&] { DiagonalSpinningHamiltonian(R, 3); }, "DiagonalSpinningHamiltonian",
                 "real state");
  expect_refusal([&] { DiagonalSpinningHamiltonian(S, 3); }, "SpinningHamiltonian", "complex state");
}

TEST(DiagonalSpinningHamiltonian, RefusesAnUnsteadyRotor) {
  const RotorInfo info(2, angle);
  // The two samplers differ only in the second argument. The one with 0.0 is accepted at the end
  // of the test, so having a sampler is no reason for refusal by itself.
  IntervalSampler jitter(false, 1e-7), steady(false, 0.0);
  const char* message = "DiagonalSpinningHamiltonian: can't be initialised if rotor spin rate is unstable";
  const RotorSpec unsteady(info, jitter, speed);
  // The Fourier form takes the rotor angle as 2 pi * speed * t plus a phase, which holds only at a
  // constant rate. The rule applies to a bare rotor as well as to the complex and real forms
  // below.
  expect_refusal([&] { DiagonalSpinningHamiltonian D(unsteady); }, message, "rotor");
  SpinningHamiltonian S(info, jitter, speed);
  S.add(rotor_frame_part(0, 1.0, 0.0, 0.0, Euler()), unit(0));
  expect_refusal([&] { DiagonalSpinningHamiltonian D(S, 0); }, message, "complex");
  RealSpinningHamiltonian R(info, jitter, speed);
  R.add(rotor_frame_part(2, 1.0, 10.0, 0.0, Euler()), unit(0), 3);
  expect_refusal([&] { DiagonalSpinningHamiltonian D(R, 0); }, message, "real");
  const RotorSpec fine(info, steady, speed);
  EXPECT_NO_THROW(DiagonalSpinningHamiltonian{fine});
}

TEST(DiagonalSpinningHamiltonian, Prints) {
  const RotorInfo info(2, angle);
  DiagonalSpinningHamiltonian D{RotorSpec(info, speed)};
  EXPECT_EQ(printed(D), "<empty>\n");
  const double v[2] = {1.0, 2.0};
  D.H0() = BaseList<double>(2, const_cast<double*>(v));
  EXPECT_EQ(printed(D), "H_0: (1,2)\n");
  D.Hn().create(2, 2, complex(0.0));
  D.Hn()(0, 1) = complex(3.0, -1.0);
  EXPECT_EQ(printed(D), "H_0: (1,2)\nH_1: (" + printed(complex(0.0)) + "," +
                            printed(complex(3.0, -1.0)) + ")\nH_2: (" + printed(complex(0.0)) +
                            "," + printed(complex(0.0)) + ")\n");
  D.H0().kill();
  // The first 15 characters are the whole H_0 line with its newline and the start of the next
  // label. A killed H0 is thus shown as empty while the harmonics are still printed.
  EXPECT_EQ(printed(D).substr(0, 15), "H_0: <empty>\nH_");
  D.clear();
  EXPECT_TRUE(D.empty());
}

// A static coupling c between two states: rank-2 components all zero but H_0.
SpinningHamiltonian static_pair(const RotorInfo& info, complex c, double diagonal) {
  SpinningHamiltonian H(info, speed);
  // All five components are given zero blocks, so the harmonics are present and zero. A later test
  // covers the case where they hold no data at all.
  for (int m = -2; m <= 2; m++) H.component(m).create(2, 2, complex(0.0));
  H.component(0)(0, 1) = c;
  // The conjugate keeps H_0 Hermitian for a complex c. The diagonal argument goes to state 0 only;
  // state 1 stays at zero.
  H.component(0)(1, 0) = conj(c);
  H.component(0)(0, 0) = complex(diagonal);
  return H;
}

TEST(DiagonalSpinningHamiltonian, SecondOrderDegeneracy) {
  const RotorInfo info(2, angle);
  // Equal Zeeman energies make the denominator Z_g - Z_s zero, so a coupled pair can't be treated
  // by perturbation and has to be either ignored or refused.
  const double equal[2] = {5e6, 5e6};
  const std::size_t order[2] = {1, 0};
  const BaseList<double> Z(2, const_cast<double*>(equal));
  const BaseList<std::size_t> O(2, const_cast<std::size_t*>(order));
  // The cases lie close to both sides of |c| = 0.01, and it is the modulus that counts: 0.0072 in
  // both parts gives 0.01018 and is refused, 0.007 in both gives 0.0099 and passes, although each
  // part alone is below the limit.
  const struct {
    const char* name;
    complex c;
    bool fails;
  } cases[] = {{"no coupling", complex(0.0), false},
               {"just below", complex(0.0099), false},
               {"just above", complex(0.0101), true},
               {"complex above", complex(0.0072, 0.0072), true},
               {"complex below", complex(0.007, 0.007), false},
               {"large", complex(250.0), true}};
  for (const auto& c : cases) {
    DiagonalSpinningHamiltonian D{RotorSpec(info, speed)};
    const SpinningHamiltonian H = static_pair(info, c.c, 3.0);
    if (c.fails) {
      expect_refusal([&] { D.create_second_order(H, Z, O, 1e-8); }, "Degenerate Zeeman eigenvalues",
                     c.name);
      continue;
    }
    D.create_second_order(H, Z, O, 1e-8);
    EXPECT_EQ(D.harmonics(), 4u) << c.name;
    // The coupling that was let through must add nothing at all, hence the exact comparison. The
    // diagonal 3.0 stays with state 0 although order names the states the other way round.
    EXPECT_EQ(D.H0()(0), 3.0) << c.name;
    EXPECT_EQ(D.H0()(1), 0.0) << c.name;
  }
}

TEST(DiagonalSpinningHamiltonian, SecondOrderOfAStaticPair) {
  // Two states 1 MHz apart coupled by c: shifts +-|c|^2 / (Z_g - Z_s).
  const RotorInfo info(2, angle);
  const double z[2] = {1e6, 0.0};
  const std::size_t order[2] = {0, 1};
  DiagonalSpinningHamiltonian D{RotorSpec(info, speed)};
  // |c|^2 is 9e6 + 16e6 = 25e6, and divided by the 1e6 between the states it gives a shift of 25:
  // up for the higher state, down for the lower one.
  const complex c(3000.0, -4000.0);
  D.create_second_order(static_pair(info, c, 0.0), BaseList<double>(2, const_cast<double*>(z)),
                        BaseList<std::size_t>(2, const_cast<std::size_t*>(order)), 1e-8);
  ASSERT_EQ(D.harmonics(), 4u);
  EXPECT_NEAR(D.H0()(0), 25.0, 1e-12);
  EXPECT_NEAR(D.H0()(1), -25.0, 1e-12);
  // A static coupling has a static square, so the four rows must exist but hold exact zeros.
  for (std::size_t h = 0; h < 4; h++) EXPECT_EQ(D.Hn()(h, 0), complex(0.0));
  // The same pair held in H_0 alone (rank-0 terms only; the harmonics hold no data): the
  // missing components count as zero.
  SpinningHamiltonian only_H0(info, speed);
  // ensure makes the set of components available; after that only component 0 is given a block.
  only_H0.ensure();
  only_H0.component(0) = static_pair(info, c, 0.0).component(0);
  DiagonalSpinningHamiltonian E{RotorSpec(info, speed)};
  E.create_second_order(only_H0, BaseList<double>(2, const_cast<double*>(z)),
                        BaseList<std::size_t>(2, const_cast<std::size_t*>(order)), 1e-8);
  ASSERT_EQ(E.harmonics(), 4u);
  EXPECT_NEAR(E.H0()(0), 25.0, 1e-12);
  EXPECT_NEAR(E.H0()(1), -25.0, 1e-12);
  for (std::size_t h = 0; h < 4; h++) EXPECT_EQ(E.Hn()(h, 1), complex(0.0));
}

TEST(DiagonalSpinningHamiltonian, SecondOrderRealAndComplexFormsAgree) {
  const RotorInfo info(2, angle);
  Matrix<double> op(3, 3, 0.0);
  op(0, 0) = 1.5;
  op(1, 1) = -0.5;
  op(2, 2) = -1.0;
  op(0, 1) = op(1, 0) = 0.7;
  op(1, 2) = op(2, 1) = 0.4;
  SpinningHamiltonian S(info, speed, rotor_phase0);
  RealSpinningHamiltonian R(info, speed, rotor_phase0);
  const Tensor<complex> A = rotor_frame_part(2, 0.0, 40000.0, 0.5, Euler(0.4, 1.1, 0.2)),
                        iso = rotor_frame_part(0, 2000.0, 0.0, 0.0, Euler());
  S.add(A, op);
  S.add(iso, op);
  R.add(A, op, 3);
  R.add(iso, op, 3);
  // Energies are listed by position, and order names the state at each position: state 2 has -3e5,
  // state 0 has 1e6 and state 1 has 4e5. Unequal gaps and a shuffled order make a mix-up of the
  // two indexings visible.
  const double z[3] = {-3e5, 1e6, 4e5};
  const std::size_t order[3] = {2, 0, 1};
  const BaseList<double> Z(3, const_cast<double*>(z));
  const BaseList<std::size_t> O(3, const_cast<std::size_t*>(order));
  DiagonalSpinningHamiltonian from_complex{RotorSpec(info, speed, rotor_phase0)},
      from_real{RotorSpec(info, speed, rotor_phase0)};
  from_complex.create_second_order(S, Z, O, 1e-8);
  from_real.create_second_order(R, Z, O, 1e-8);
  // The square of a series with harmonics up to 2 reaches up to 4, so four rows are needed
  // although the source has rank 2.
  ASSERT_EQ(from_real.harmonics(), 4u);
  for (const double t : {0.0, 1e-5, 7e-5}) {
    const List<double> a = from_complex(t), b = from_real(t);
    // second order by hand: H_gg(t) + sum over s of |H_gs(t)|^2 / (Z_g - Z_s)
    const Matrix<complex> H = S(t);
    // Turns the list by position into one by state, since the rows and columns of H(t) are
    // numbered by state.
    double zeeman_of[3];
    for (std::size_t p = 0; p < 3; p++) zeeman_of[order[p]] = z[p];
    for (std::size_t g = 0; g < 3; g++) {
      double expected = H(g, g).re;
      // Multiplying out the Fourier series and evaluating at t is the same as squaring the
      // coupling at t, so the formula can be applied to each instant separately.
      for (std::size_t k = 0; k < 3; k++)
        if (k != g) expected += norm(H(g, k)) / (zeeman_of[g] - zeeman_of[k]);
      EXPECT_NEAR(a(g), expected, 1e-9) << t;
      EXPECT_NEAR(b(g), expected, 1e-9) << t;
    }
  }
}

TEST(DiagonalSpinningHamiltonian, SecondOrderRefusals) {
  const RotorInfo info(2, angle), info4(4, angle);
  const double z[2] = {1e6, 0.0};
  const std::size_t order[2] = {0, 1};
  // Z1 views just the first energy, one too few for the two states in order.
  const BaseList<double> Z(2, const_cast<double*>(z)), Z1(1, const_cast<double*>(z));
  const BaseList<std::size_t> O(2, const_cast<std::size_t*>(order));
  const SpinningHamiltonian pair = static_pair(info, complex(1.0), 0.0);
  SpinningHamiltonian rank4(info4, speed);
  // Filled with blocks of the right size, so the rank is the only thing that differs from a valid
  // source.
  for (int m = -4; m <= 4; m++) rank4.component(m).create(2, 2, complex(0.0));
  DiagonalSpinningHamiltonian D{RotorSpec(info, speed)};
  expect_refusal([&] { D.create_second_order(pair, Z1, O, 1e-8); }, "DiagonalSpinningHamiltonian()",
                 "zeeman count");
  expect_refusal([&] { D.create_second_order(rank4, Z, O, 1e-8); },
                 "DiagonalSpinningHamiltonian: can only construct 2nd order Hamiltonian from rank 2 "
                 "SpinningHamiltonian",
                 "rank 4");
  for (const double delta : {0.0, -1e-8})
    expect_refusal([&] { D.create_second_order(pair, Z, O, delta); },
                   "DiagonalSpinningHamiltonian: degeneracy criterion cannot be <=0", "delta");
}

// The frequency of each state, exact (non-secular, hermitian_eigensystem_ns) and from the
// second-order diagonal Hamiltonian, at the largest deviation over a set of times.
double second_order_error(double cq) {
  const double nu0 = 1e8;
  const RotorInfo info(2, quadrupole_testing::magic);
  const quadrupole_testing::SpinningQuadrupole Q(cq, 0.4, Euler(0.3, 1.1, -0.7));
  SpinningHamiltonian H(info, speed);
  Q.fill(H);
  const List<double> Z = quadrupole_testing::zeeman(nu0);
  const std::size_t order[4] = {0, 1, 2, 3};
  // The inner spec has rank 2 from info; the outer one raises it to 4, the highest harmonic that
  // second order produces.
  DiagonalSpinningHamiltonian D{RotorSpec(RotorSpec(info, speed), 4)};
  D.create_second_order(H, Z, BaseList<std::size_t>(4, const_cast<std::size_t*>(order)), 1e-8);
  double worst = 0.0;
  for (const double t : {0.0, 1.7e-5, 5.1e-5, 1.3e-4}) {
    const List<double> diagonal = D(t);
    Matrix<complex> V;
    List<double> E;
    hermitian_eigensystem_ns(V, E, H(t), Z);
    for (std::size_t k = 0; k < 4; k++) {
      // Eigenvectors may come in any order, so each is assigned to the basis state with the
      // largest weight in it. This works while the coupling is small against the Zeeman gaps; with
      // strong mixing two eigenvectors could claim the same state.
      std::size_t state = 0;
      for (std::size_t s = 1; s < 4; s++)
        if (norm(V(s, k)) > norm(V(state, k))) state = s;
      worst = std::max(worst, std::abs(E(k) - diagonal(state)));
    }
  }
  return worst;
}

TEST(DiagonalSpinningHamiltonian, SecondOrderAgainstExactDiagonalisation) {
  for (const double cq : {1e6, 2e6, 5e6}) {
    const double full = second_order_error(cq), half = second_order_error(0.5 * cq);
    // Keeps the ratio below meaningful: a zero error would mean that nothing was compared.
    EXPECT_GT(full, 0.0) << cq;
    // What second order leaves out starts with the cube of cq, so halving cq should divide the
    // error by about 8. A wrong second-order term would give about 4; 7.5 leaves room for the
    // higher orders.
    EXPECT_GE(full / half, 7.5) << cq << ": " << full << " vs " << half;
    // the remainder is third order: far below the second-order shifts (C_Q^2 / nu0)
    EXPECT_LT(full, 1e-2 * cq * cq / 1e8) << cq;
  }
}

TEST(DiagonalSpinningHamiltonian, CentralTransitionIsotropicShift) {
  const double nu0 = 1e8, cq = 2e6;
  const RotorInfo info(2, quadrupole_testing::magic);
  const List<double> Z = quadrupole_testing::zeeman(nu0);
  const std::size_t order[4] = {0, 1, 2, 3};
  const SphericalZCW powder(17);
  // The average below is compared to within one percent, so a set with far fewer orientations
  // should fail here and not look like a wrong shift.
  ASSERT_GE(powder.size(), 4181u);
  for (const double eta : {0.0, 0.5, 1.0}) {
    // The weighted sum is not divided by the total weight, so the result relies on the weights of
    // the set adding up to 1.
    double average = 0.0;
    for (std::size_t i = 0; i < powder.size(); i++) {
      Euler E;
      double weight;
      powder.orientation(E, weight, i);
      // spinning averages the angle about the rotor axis: the set's two angles give the
      // tilt and the angle about the principal z axis
      const quadrupole_testing::SpinningQuadrupole Q(cq, eta, Euler(0.0, E.beta, E.alpha));
      SpinningHamiltonian H(info, speed);
      Q.fill(H);
      DiagonalSpinningHamiltonian D{RotorSpec(RotorSpec(info, speed), 4)};
      D.create_second_order(H, Z, BaseList<std::size_t>(4, const_cast<std::size_t*>(order)), 1e-8);
      // over a rotor period only H0 remains; the central transition -1/2 -> +1/2
      average += weight * (D.H0()(2) - D.H0()(1));
    }
    // -(3/40)(C_Q^2 / nu0)(1/3)(1 + eta^2 / 3), Zeeman energies -nu0 m
    const double expected = -1000.0 * (1.0 + eta * eta / 3.0);
    // cq^2 / nu0 is 4e4; times 3/40 and 1/3 that is 1000. The expected shifts are thus -1000 for
    // eta 0, about -1083 for 0.5 and about -1333 for 1, each tested to one percent.
    EXPECT_NEAR(average / expected, 1.0, 1e-2) << eta << ": " << average;
  }
}

}  // namespace DiagonalSpinningHamiltonian_test
}  // namespace korvex
