// The propagators of blocks of one and two states over an interval's steps, from the terms of
// the spinning Hamiltonian's sum: a one-state block's phase has the bits of the steps' phases
// summed from evaluated Hamiltonians; a two-state block equals the product of the steps'
// closed-form propagators, unitary, from the tiniest steps to those beyond the series' reach.
#include "korvex/NMR/small_spinning_steps"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "korvex/NMR/SpinningHamiltonian"
#include "korvex/NMR/propagator"
#include "korvex/NMR/spinning_steps"
#include "korvex/multiply"
#include "spinning_testing.h"

namespace korvex {
namespace small_spinning_steps_test {

using spinning_testing::max_distance;
using spinning_testing::unitarity_distance;

// The terms T_0, T_1, T_-1, T_2, T_-2 ... (count of them) of an n x n Hermitian sum: T_0
// Hermitian, T_-m the adjoint of T_m, each scaled by size.
struct Terms {
  std::vector<Matrix<complex>> matrices;
  std::vector<const complex*> pointers;
};

Terms make_terms(std::size_t n, std::size_t count, double size) {
  Terms t;
  for (std::size_t k = 0; k < count; k++) {
    Matrix<complex> T(n, n);
    for (std::size_t i = 0; i < n; i++)
      for (std::size_t j = 0; j < n; j++)
        T(i, j) = complex(size * std::sin(1.3 * k + 2.1 * i + 0.7 * j + 0.4),
                          size * std::cos(0.9 * k + 1.1 * i + 1.9 * j));
    if (k == 0)
      for (std::size_t i = 0; i < n; i++) {
        T(i, i).im = 0.0;
        for (std::size_t j = 0; j < i; j++) T(i, j) = conj(T(j, i));
      }
    t.matrices.push_back(T);
    if (k % 2 == 0 && k > 0) {  // T_-m follows T_m
      Matrix<complex>& A = t.matrices.back();
      const Matrix<complex>& B = t.matrices[k - 1];
      for (std::size_t i = 0; i < n; i++)
        for (std::size_t j = 0; j < n; j++) A(i, j) = conj(B(j, i));
    }
  }
  for (const Matrix<complex>& T : t.matrices) t.pointers.push_back(T.vector());
  return t;
}

// Steps of the given lengths with rotor factors z^m and their conjugates at phase 0.37 k.
SpinningSteps make_steps(const std::vector<double>& lengths, std::size_t count) {
  SpinningSteps steps;
  steps.per_step = count - 1;
  for (std::size_t k = 0; k < lengths.size(); k++) {
    steps.lengths.push_back(lengths[k]);
    steps.times.push_back(0.5e-6 + 1e-6 * static_cast<double>(k));
    for (std::size_t f = 0; f + 1 < count; f += 2) {
      const double m = static_cast<double>(f / 2 + 1);
      const complex z = expi(-m * 0.37 * static_cast<double>(k + 1));
      steps.factors.push_back(z);
      steps.factors.push_back(conj(z));
    }
  }
  return steps;
}

// H(t_k) as the library evaluates a spinning sum, and the product of the steps' propagators.
Matrix<complex> step_hamiltonian(const Terms& t, const SpinningSteps& steps, std::size_t k) {
  Matrix<complex> H;
  const std::size_t n =
      static_cast<std::size_t>(std::lround(std::sqrt(static_cast<double>(t.matrices[0].size()))));
  evaluate_sum(H, n, t.pointers.data(), t.pointers.size(),
               steps.factors.vector() + k * steps.per_step);
  return H;
}

Matrix<complex> product_of_steps(const Terms& t, const SpinningSteps& steps) {
  Matrix<complex> U, step, next;
  for (std::size_t k = 0; k < steps.size(); k++) {
    propagator(step, step_hamiltonian(t, steps, k), steps.lengths(k));
    if (k == 0) {
      U = step;
    } else {
      multiply(next, step, U);
      U.swap(next);
    }
  }
  return U;
}

TEST(SmallSpinningSteps, OneStatePhaseHasTheBitsOfTheStepsSummed) {
  for (std::size_t count : {1u, 3u, 5u, 7u}) {
    SCOPED_TRACE(count);
    const Terms t = make_terms(1, count, 3000.0);
    const SpinningSteps steps = make_steps({1e-6, 1e-6, 1e-6, 0.4e-6, 2e-6}, count);
    double expected = 0.0;
    for (std::size_t k = 0; k < steps.size(); k++)
      expected += -2 * M_PI * steps.lengths(k) * step_hamiltonian(t, steps, k)(0, 0).re;
    const double phase = one_state_phase(t.pointers.data(), count, steps);
#ifndef __FMA__  // contracted multiply-adds may round the two sums apart
    EXPECT_EQ(std::memcmp(&phase, &expected, sizeof phase), 0) << phase << ' ' << expected;
#else
    EXPECT_NEAR(phase, expected, 1e-12 * std::fabs(expected));
#endif
  }
}

TEST(SmallSpinningSteps, TwoStatesAsTheProductOfClosedForms) {
  const struct {
    const char* name;
    std::size_t count;
    double size;  // of the terms, Hz
    std::vector<double> lengths;
  } cases[] = {
      {"tiny steps", 5, 10.0, {1e-6, 1e-6, 1e-6}},
      {"typical steps", 5, 5000.0, {1e-6, 1e-6, 1e-6, 1e-6, 1e-6, 1e-6, 1e-6, 1e-6, 1e-6, 0.5e-6}},
      {"H_0 alone", 1, 8000.0, {1e-6, 2e-6}},
      {"one harmonic", 3, 8000.0, {1e-6, 2e-6}},
      {"three harmonics", 7, 3000.0, {1e-6, 2e-6, 1e-6}},
      {"near the series' reach", 5, 5000.0, {4e-5, 3e-5}},
      {"beyond the series' reach", 5, 5000.0, {2e-4, 1e-6, 3e-4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Terms t = make_terms(2, c.count, c.size);
    const SpinningSteps steps = make_steps(c.lengths, c.count);
    Matrix<complex> U;
    two_state_propagator(U, t.pointers.data(), c.count, steps);
    const Matrix<complex> expected = product_of_steps(t, steps);
    ASSERT_EQ(U.rows(), 2u);
    ASSERT_EQ(U.cols(), 2u);
    EXPECT_LE(max_distance(U, expected), 2e-14);
    EXPECT_LE(unitarity_distance(U), 2e-14);
  }
}

// Without coupling the states keep their own phases; a rotor-free diagonal sum is exact.
TEST(SmallSpinningSteps, TwoUncoupledStatesKeepTheirPhases) {
  Terms t;
  Matrix<complex> T0(2, 2, complex(0.0));
  T0(0, 0) = complex(1000.0);
  T0(1, 1) = complex(-250.0);
  t.matrices.push_back(T0);
  t.pointers.push_back(t.matrices[0].vector());
  const SpinningSteps steps = make_steps({1e-6, 1e-6, 0.5e-6}, 1);
  Matrix<complex> U;
  two_state_propagator(U, t.pointers.data(), 1, steps);
  const double time = 2.5e-6;
  EXPECT_LT(abs(U(0, 0) - expi(-2 * M_PI * 1000.0 * time)), 1e-15);
  EXPECT_LT(abs(U(1, 1) - expi(2 * M_PI * 250.0 * time)), 1e-15);
  EXPECT_EQ(U(0, 1), complex(0.0));
  EXPECT_EQ(U(1, 0), complex(0.0));
}

// A step whose Hamiltonian is not a number spoils the propagator instead of vanishing.
TEST(SmallSpinningSteps, NotANumberIsKept) {
  Terms t = make_terms(2, 3, 5000.0);
  SpinningSteps steps = make_steps({1e-6, 1e-6}, 3);
  steps.factors(2) = complex(std::numeric_limits<double>::quiet_NaN(), 0.0);
  Matrix<complex> U;
  two_state_propagator(U, t.pointers.data(), 3, steps);
  for (std::size_t e = 0; e < 4; e++) EXPECT_TRUE(std::isnan(U.vector()[e].re)) << e;
  EXPECT_TRUE(std::isnan(one_state_phase(make_terms(1, 3, 1.0).pointers.data(), 3, steps)));
}

}  // namespace small_spinning_steps_test
}  // namespace korvex
