#include "korvex/NMR/DiagonalInhomogeneousPropagator"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "korvex/NMR/HomogeneousPropagator"
#include "korvex/NMR/RealSpinningHamiltonian"
#include "korvex/NMR/SpinningHamiltonian"
#include "inhomogeneous_testing.h"
#include "spinning_testing.h"

namespace korvex {
namespace DiagonalInhomogeneousPropagator_test {

using spinning_testing::expect_refusal;
using spinning_testing::max_distance;
using spinning_testing::pi;

using namespace inhomogeneous_testing;
using inhomogeneous_testing::max_distance;

TEST(DiagonalInhomogeneousPropagator, ClosedFormAgainstTheIntegral) {
  const Rotor r;
  const DiagonalSpinningHamiltonian H = states(r.spec, 5);
  DiagonalInhomogeneousPropagator G(H);
  EXPECT_EQ(G.size(), 5u);
  // no interval: 1 for every state
  const List<complex> none = G(3e-5, 3e-5);
  ASSERT_EQ(none.size(), 5u);
  for (std::size_t j = 0; j < 5; j++) EXPECT_LE(abs(none(j) - complex(1.0)), 1e-15);
  // part of a period, and across periods
  for (const auto& [t1, t2] : std::vector<std::pair<double, double>>{
           {0.0, 0.3 * period}, {1.1e-5, 7.3e-5}, {0.013, 0.013 + 2.6 * period}}) {
    const List<complex> U = G(t1, t2);
    for (std::size_t j = 0; j < 5; j++) {
      EXPECT_LE(abs(U(j) - phase_factor(simpson_phase(H, j, t1, t2))), 1e-10) << t1 << " " << j;
      EXPECT_NEAR(abs(U(j)), 1.0, 1e-14);
    }
  }
  // whole periods: the harmonics cancel
  for (const double t1 : {0.0, 4.1e-5, 0.0123}) {
    const List<complex> U = G(t1, t1 + 3 * period);
    for (std::size_t j = 0; j < 5; j++)
      EXPECT_LE(abs(U(j) - phase_factor(-2 * pi * H.H0()(j) * 3 * period)), 1e-12) << t1 << " " << j;
  }
  // without harmonics: a plain phase ramp
  DiagonalSpinningHamiltonian flat(r.spec);
  flat.H0() = H.H0();
  DiagonalInhomogeneousPropagator F(flat);
  const List<complex> U = F(2e-5, 9e-5);
  for (std::size_t j = 0; j < 5; j++)
    EXPECT_LE(abs(U(j) - phase_factor(-2 * pi * H.H0()(j) * 7e-5)), 1e-12) << j;
}

TEST(DiagonalInhomogeneousPropagator, BlocksBeyondTheInlineStorage) {
  const Rotor r;
  const DiagonalSpinningHamiltonian big = states(r.spec, 97);
  const std::size_t shared[3] = {0, 50, 96};
  const DiagonalSpinningHamiltonian small(big, BaseList<std::size_t>(3, const_cast<std::size_t*>(shared)));
  DiagonalInhomogeneousPropagator G(big), g(small);
  for (const auto& [t1, t2] : std::vector<std::pair<double, double>>{{0.0, 1e-5}, {3e-5, 0.0011}}) {
    const List<complex> U = G(t1, t2), u = g(t1, t2);
    ASSERT_EQ(U.size(), 97u);
    for (std::size_t k = 0; k < 3; k++) EXPECT_EQ(U(shared[k]), u(k)) << k;
  }
}

// H as a full spinning Hamiltonian: the sum of an empty one with the diagonal one.
SpinningHamiltonian as_spinning(const Rotor& r, const DiagonalSpinningHamiltonian& H) {
  SpinningHamiltonian S(r.info, r.spec.speed(), r.spec.phase());
  S += H;
  return S;
}

TEST(DiagonalInhomogeneousPropagator, EqualsTimeStepping) {
  const Rotor r;
  const DiagonalSpinningHamiltonian H = states(r.spec, 4);
  const SpinningHamiltonian S = as_spinning(r, H);
  DiagonalInhomogeneousPropagator G(H);
  // whole periods: the midpoint steps integrate the harmonics exactly
  for (const double t1 : {0.0, 7e-5}) {
    HomogeneousPropagator<Matrix<complex>> stepping(S, 0, nullptr, 0, period / 20);
    const Matrix<complex> U = stepping(t1, t1 + period);
    const List<complex> d = G(t1, t1 + period);
    Matrix<complex> D(4, 4, complex(0.0));
    for (std::size_t j = 0; j < 4; j++) D(j, j) = d(j);
    EXPECT_LE(max_distance(U, D), 1e-12) << t1;
    EXPECT_LE(spinning_testing::unitarity_distance(U), 1e-12) << t1;
  }
  // part of a period: the midpoint error falls as dt^2
  const double t1 = 0.3 * period, t2 = 0.8 * period;
  const List<complex> exact = G(t1, t2);
  double previous = 0.0;
  for (const int steps : {80, 160, 320, 640}) {
    HomogeneousPropagator<Matrix<complex>> stepping(S, 0, nullptr, 0, period / steps);
    const Matrix<complex> U = stepping(t1, t2);
    double error = 0.0;
    for (std::size_t j = 0; j < 4; j++) error = std::max(error, abs(U(j, j) - exact(j)));
    if (previous > 0.0) {
      EXPECT_NEAR(previous / error, 4.0, 0.2) << steps;
    }
    previous = error;
  }
}

TEST(DiagonalInhomogeneousPropagator, DynamicPhaseForm) {
  const Rotor r;
  const DiagonalSpinningHamiltonian H = states(r.spec, 3);
  // one phase per state, each with coefficient 1: the Hamiltonian form again
  std::vector<DynamicPhase> store;
  for (std::size_t j = 0; j < 3; j++) store.emplace_back(H, j, 8);
  const BaseList<DynamicPhase> phases(3, store.data());
  Matrix<double> identity(3, 3, 0.0);
  for (std::size_t j = 0; j < 3; j++) identity(j, j) = 1.0;
  DiagonalInhomogeneousPropagator P(phases, identity, BaseList<double>()), G(H);
  EXPECT_EQ(P.size(), 3u);
  for (const auto& [t1, t2] : std::vector<std::pair<double, double>>{{0.0, 3e-5}, {2e-5, 0.0017}})
    EXPECT_LE(max_distance(P(t1, t2), G(t1, t2)), 1e-12) << t1;
  // one phase shared by three states as multiples 1, -2, 0.5, plus static frequencies: the
  // Hamiltonian with H0_j = c_j B0 + f_j and harmonics c_j B_n
  const double c[3] = {1.0, -2.0, 0.5}, f[3] = {10.0, -250.0, 3000.0};
  Matrix<double> multiples(1, 3);
  for (std::size_t j = 0; j < 3; j++) multiples(0, j) = c[j];
  DiagonalInhomogeneousPropagator Q(BaseList<DynamicPhase>(1, store.data()), multiples,
                                    BaseList<double>(3, const_cast<double*>(f)));
  DiagonalSpinningHamiltonian combined(r.spec);
  combined.H0().create(3);
  combined.Hn().create(2, 3);
  for (std::size_t j = 0; j < 3; j++) {
    combined.H0()(j) = c[j] * H.H0()(0) + f[j];
    for (std::size_t n = 0; n < 2; n++) combined.Hn()(n, j) = c[j] * H.Hn()(n, 0);
  }
  DiagonalInhomogeneousPropagator R(combined);
  for (const auto& [t1, t2] : std::vector<std::pair<double, double>>{{0.0, 3e-5}, {2e-5, 0.0017}})
    EXPECT_LE(max_distance(Q(t1, t2), R(t1, t2)), 1e-11) << t1;
  // static frequencies alone
  DiagonalInhomogeneousPropagator S{BaseList<DynamicPhase>(), Matrix<double>(),
                                    BaseList<double>(3, const_cast<double*>(f))};
  EXPECT_EQ(S.size(), 3u);
  const List<complex> u = S(1e-5, 4e-5);
  for (std::size_t j = 0; j < 3; j++) EXPECT_LE(abs(u(j) - phase_factor(-2 * pi * f[j] * 3e-5)), 1e-12);
  // neither: no states, nothing left unset
  DiagonalInhomogeneousPropagator nothing{BaseList<DynamicPhase>(), Matrix<double>(),
                                          BaseList<double>()};
  List<complex> v(4, complex(2.0));
  nothing(v, 0.0, 1e-5);
  EXPECT_TRUE(v.empty());
}

TEST(DiagonalInhomogeneousPropagator, Refusals) {
  const Rotor r;
  const DiagonalSpinningHamiltonian H = states(r.spec, 3);
  DiagonalSpinningHamiltonian harmonics_only(H);
  harmonics_only.H0().kill();
  DiagonalInhomogeneousPropagator G(harmonics_only);
  expect_refusal([&] { (void)G(0.0, 1e-5); }, "real_mla", "no H0");
  std::vector<DynamicPhase> store;
  store.emplace_back(H, 0, 4);
  Matrix<double> two_rows(2, 3, 1.0), one_row(1, 3, 1.0);
  expect_refusal(
      [&] { DiagonalInhomogeneousPropagator(BaseList<DynamicPhase>(1, store.data()), two_rows, BaseList<double>()); },
      "DiagonalInhomogeneousPropagator", "rows");
  const double f[2] = {1.0, 2.0};
  DiagonalInhomogeneousPropagator P(BaseList<DynamicPhase>(1, store.data()), one_row,
                                    BaseList<double>(2, const_cast<double*>(f)));
  expect_refusal([&] { (void)P(0.0, 1e-5); }, "propagator", "static count");
}

TEST(DiagonalInhomogeneousPropagator, CloneRefersToTheSameHamiltonian) {
  const Rotor r;
  DiagonalSpinningHamiltonian H = states(r.spec, 3);
  DiagonalInhomogeneousPropagator G(H, 2);
  const std::unique_ptr<DiagPropGen_t> copy(static_cast<DiagPropGen_t&>(G).clone());
  EXPECT_EQ(copy->size(), 3u);
  const List<complex> before = G(1e-5, 6e-5);
  EXPECT_EQ(max_distance((*copy)(1e-5, 6e-5), before), 0.0);
  H.H0()(1) += 100.0;
  const List<complex> after = (*copy)(1e-5, 6e-5);
  EXPECT_LE(abs(after(1) - before(1) * phase_factor(-2 * pi * 100.0 * 5e-5)), 1e-12);
  EXPECT_EQ(max_distance(after, G(1e-5, 6e-5)), 0.0);
  EXPECT_EQ(static_cast<DiagonalInhomogeneousPropagator&>(*copy).verbose(), 2);
}

// A spinning block whose components are diagonal, complex or real, integrates in closed
// form to the same bits as the diagonal Hamiltonian of its diagonals, also beyond the inline
// storage; the off-diagonal elements are not read; an empty block gives an empty U.
TEST(DiagonalInhomogeneousPropagator, DiagonalSpinningBlockIsTheSameClosedForm) {
  const Rotor r;
  for (const std::size_t n : {5u, 97u}) {
    SCOPED_TRACE(n);
    const DiagonalSpinningHamiltonian H = states(r.spec, n);
    SpinningHamiltonian S = as_spinning(r, H);
    RealSpinningHamiltonian R(r.info, r.spec.speed(), r.spec.phase());
    R += H;
    DiagonalInhomogeneousPropagator G(H);
    for (const auto& [t1, t2] : std::vector<std::pair<double, double>>{{0.0, 0.3 * period}, {1.1e-5, 0.0013}}) {
      const List<complex> expected = G(t1, t2);
      List<complex> complex_block, real_block;
      diagonal_propagator(complex_block, S, t1, t2);
      diagonal_propagator(real_block, R, t1, t2);
      ASSERT_EQ(complex_block.size(), n);
      ASSERT_EQ(real_block.size(), n);
      for (std::size_t j = 0; j < n; j++) {
        EXPECT_EQ(complex_block(j), expected(j)) << j;
        EXPECT_EQ(real_block(j), expected(j)) << j;
      }
    }
    // an element off the diagonal changes nothing
    S.component(1)(0, 1) = complex(1e4, 3.0);
    List<complex> U;
    diagonal_propagator(U, S, 2e-5, 9e-5);
    EXPECT_EQ(U(0), G(2e-5, 9e-5)(0));
  }
  List<complex> U(3, complex(1.0));
  diagonal_propagator(U, RealSpinningHamiltonian(r.info, r.spec.speed(), r.spec.phase()), 0.0, 1e-5);
  EXPECT_TRUE(U.empty());
}

// States of the same frequencies (a few states share their factors) give the bits of the
// same states among more (each its own cosine and sine), and phases of +0 and -0 keep their
// signs: exp(i (+0)) = (1, +0), exp(i (-0)) = (1, -0).
TEST(DiagonalInhomogeneousPropagator, StatesOfTheSameFrequencies) {
  const Rotor r;
  const DiagonalSpinningHamiltonian base = states(r.spec, 3);
  auto copies = [&](std::size_t n) {
    DiagonalSpinningHamiltonian H = states(r.spec, n);
    for (std::size_t j = 3; j < 6; j++) {
      const std::size_t from = j == 5 ? 1 : j - 3;  // 0 1 2 0 1 1, then others
      H.H0()(j) = base.H0()(from);
      for (std::size_t m = 0; m < 2; m++) H.Hn()(m, j) = base.Hn()(m, from);
    }
    return H;
  };
  const double t1 = 1.1e-5, t2 = 7.3e-5;
  const DiagonalSpinningHamiltonian six = copies(6), ten = copies(10);
  DiagonalInhomogeneousPropagator few(six), many(ten);
  const List<complex> a = few(t1, t2), b = many(t1, t2);
  for (std::size_t j = 0; j < 6; j++)
    EXPECT_EQ(std::memcmp(&a(j), &b(j), sizeof(complex)), 0) << j;
  EXPECT_EQ(std::memcmp(&a(3), &a(0), sizeof(complex)), 0);
  EXPECT_NE(a(2), a(1));

  DiagonalSpinningHamiltonian flat(r.spec);
  flat.H0().create(5);
  const double frequencies[] = {0.0, -0.0, 2500.0, 0.0, -0.0};
  for (std::size_t j = 0; j < 5; j++) flat.H0()(j) = frequencies[j];
  DiagonalInhomogeneousPropagator F(flat);
  const List<complex> U = F(t1, t2);
  for (std::size_t j = 0; j < 5; j++) {
    const complex expected = phase_factor(frequencies[j] * ((t2 - t1) * -(2.0 * pi)));
    EXPECT_EQ(std::memcmp(&U(j), &expected, sizeof(complex)), 0) << j;
  }
  // -2 pi t times +0 is -0, times -0 is +0
  EXPECT_TRUE(std::signbit(U(0).im));
  EXPECT_FALSE(std::signbit(U(1).im));
}

// The factors of the intervals met last are kept with every value they were made from: over
// a sequence of blocks and intervals that come back, differ in one value (a -0 for a +0, a
// harmonic, a rotor phase, an end time) or are changed in place, each result has the bits of
// the same call on a thread of its own (whose table is empty), real and complex blocks alike,
// and of the closed form of the diagonal Hamiltonian.
TEST(DiagonalInhomogeneousPropagator, KeptIntervalsGiveTheBitsOfAFreshIntegration) {
  const Rotor r;
  DiagonalSpinningHamiltonian a = states(r.spec, 5);
  // Without harmonics, the factor of a state of frequency +0 or -0 keeps the sign of zero.
  DiagonalSpinningHamiltonian plus(r.spec), minus(r.spec);
  plus.H0().create(3);
  minus.H0().create(3);
  const double frequencies[] = {0.0, 2500.0, 0.0};
  for (std::size_t j = 0; j < 3; j++) plus.H0()(j) = minus.H0()(j) = frequencies[j];
  minus.H0()(0) = -0.0;
  DiagonalSpinningHamiltonian harmonic = a;
  harmonic.Hn()(1, 3) = complex(250.0 - 21.0, 600.0 * std::sin(3.0) + 1e-9);
  DiagonalSpinningHamiltonian turned = a;
  turned.initial_phase(0.35 + 1e-12);
  const DiagonalSpinningHamiltonian four = states(r.spec, 4);
  struct step {
    const DiagonalSpinningHamiltonian* H;
    double t1, t2;
  };
  const double t0 = 1.1e-5, t1 = 6.1e-5, t2 = 1.1e-4;
  const std::vector<step> steps = {
      {&a, t0, t1},       {&a, t1, t2},       {&a, t0, t1},         {&plus, t0, t1},
      {&minus, t0, t1},   {&plus, t0, t1},    {&harmonic, t0, t1},  {&turned, t0, t1},
      {&a, t0, t1 + 1e-12}, {&four, t0, t1},  {&a, t0, 7e-5},       {&a, 7e-5, 8e-5},
      {&a, 8e-5, 9e-5},   {&a, t0, t1},       {&minus, t0, t1},     {&turned, t0, t1},
      {&a, t1, t2}};
  const auto same = [](const List<complex>& x, const List<complex>& y) {
    return x.size() == y.size() && std::memcmp(x.vector(), y.vector(), x.size() * sizeof(complex)) == 0;
  };
  std::vector<List<complex>> results;
  std::size_t k = 0;
  for (const step& s : steps) {
    SCOPED_TRACE(k++);
    RealSpinningHamiltonian R(r.info, s.H->speed(), s.H->phase());
    R += *s.H;
    SpinningHamiltonian S(r.info, s.H->speed(), s.H->phase());
    S += *s.H;
    // the signs of zero as given
    for (std::size_t j = 0; j < s.H->size(); j++) {
      R.H0()(j, j) = s.H->H0()(j);
      S.component(0)(j, j) = complex(s.H->H0()(j), 0.0);
    }
    List<complex> real_block, complex_block, fresh_real, fresh_complex;
    diagonal_propagator(real_block, R, s.t1, s.t2);
    diagonal_propagator(complex_block, S, s.t1, s.t2);
    std::thread([&] {
      diagonal_propagator(fresh_real, R, s.t1, s.t2);
      diagonal_propagator(fresh_complex, S, s.t1, s.t2);
    }).join();
    EXPECT_TRUE(same(real_block, fresh_real));
    EXPECT_TRUE(same(complex_block, fresh_complex));
    const List<complex> closed = DiagonalInhomogeneousPropagator(*s.H)(s.t1, s.t2);
    EXPECT_TRUE(same(real_block, closed));
    results.push_back(real_block);
  }
  EXPECT_FALSE(same(results[3], results[4])) << "+0 and -0 give other factors";
  EXPECT_TRUE(std::signbit(results[3](0).im));  // -2 pi t times +0 is -0, times -0 is +0
  EXPECT_FALSE(std::signbit(results[4](0).im));

  // a block changed in place after its interval was kept
  RealSpinningHamiltonian R(r.info, a.speed(), a.phase());
  R += a;
  List<complex> before, after;
  diagonal_propagator(before, R, t0, t1);
  R.H0()(2, 2) += 1.0;
  diagonal_propagator(after, R, t0, t1);
  DiagonalSpinningHamiltonian changed = a;
  changed.H0()(2) += 1.0;
  EXPECT_TRUE(same(after, DiagonalInhomogeneousPropagator(changed)(t0, t1)));
  EXPECT_FALSE(same(after, before));
}

}  // namespace DiagonalInhomogeneousPropagator_test
}  // namespace korvex
