// The cosine and sine series of a real symmetric propagator: the number of terms against its
// remainder bound, closed forms, the series in long double, unitarity, the step applied to
// the planes of a propagator, the norm limit, the refusals and repeated calls that allocate
// nothing.
#include "korvex/series_propagator"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/hermitian_eigensystem"
#include "list_testing.h"
#include "loops_testing.h"
#include "propagator_testing.h"
#include "random_testing.h"

namespace korvex {
namespace series_propagator_test {

using testing::expect_refusals;
using testing::max_difference;
using testing::unitarity_error;

constexpr double pi = std::numbers::pi;

// The remainder bound of m terms of each series at the 1-norm theta.
double remainder_bound(std::size_t m, double theta) {
  const double k = double(2 * m + 2);
  return std::pow(theta, k) / std::tgamma(k + 1.0) / (1.0 - theta / (k + 1.0));
}

// H scaled so that 2 pi dt H has the 1-norm theta.
Matrix<double> with_step_norm(Matrix<double> h, double dt, double theta) {
  const std::size_t n = h.rows();
  double norm = 0.0;
  for (std::size_t j = 0; j < n; j++) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; i++) sum += std::fabs(h(i, j));
    norm = std::max(norm, sum);
  }
  const double f = theta / (2.0 * pi * dt * norm);
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t j = 0; j < n; j++) h(i, j) *= f;
  return h;
}

TEST(SeriesPropagator, TermsAreTheFewestThatMeetTheBound) {
  const double half_spacing = std::ldexp(1.0, -54);
  const struct {
    double theta;
    std::size_t terms;
  } cases[] = {{0.0, 1}, {1e-6, 1}, {0.1, 4}, {0.5, 7}, {1.0, 9}, {1.5, 10}};
  for (const auto& c : cases) {
    const std::size_t m = series_propagator_terms(c.theta);
    EXPECT_EQ(m, c.terms) << c.theta;
    EXPECT_LE(remainder_bound(m, c.theta), half_spacing * (1 + 1e-12)) << c.theta;
    if (m > 1) {
      EXPECT_GT(remainder_bound(m - 1, c.theta), half_spacing) << c.theta;
    }
  }
}

TEST(SeriesPropagator, ClosedForms) {
  SeriesPropagator series;
  Matrix<complex> U;
  // A pair coupled by a: cos(phi) - i sin(phi) sigma_x, phi = 2 pi a dt.
  const double a = 1.9e5, dt = 1e-6, phi = 2.0 * pi * a * dt;
  Matrix<double> pair(2, 2, 0.0);
  pair(0, 1) = pair(1, 0) = a;
  ASSERT_TRUE(series(U, pair, dt));
  Matrix<complex> expected(2, 2);
  expected(0, 0) = expected(1, 1) = complex(std::cos(phi), 0.0);
  expected(0, 1) = expected(1, 0) = complex(0.0, -std::sin(phi));
  EXPECT_LT(max_difference(U, expected), 4e-16);
  // Diagonal: the phases exp(-2 pi i h_k dt), nothing off the diagonal.
  const double shifts[] = {-2.3e5, 0.0, 4.1e4, 1.7e5};
  Matrix<double> diagonal(4, 4, 0.0);
  Matrix<complex> phases(4, 4, complex(0.0));
  for (std::size_t k = 0; k < 4; k++) {
    diagonal(k, k) = shifts[k];
    phases(k, k) = complex(std::cos(2 * pi * shifts[k] * dt), -std::sin(2 * pi * shifts[k] * dt));
  }
  ASSERT_TRUE(series(U, diagonal, dt));
  EXPECT_LT(max_difference(U, phases), 4e-16);
}

// Against the exponential series summed in long double, over sizes that take every number
// of powers, at small, typical and the largest norms; from 32 states the products form
// their lower triangles (41: two block rows, 85: three, the mirror's last tiles partial).
TEST(SeriesPropagator, AgreesWithTheLongDoubleSeriesAndIsUnitary) {
  const double dt = 1e-6;
  SeriesPropagator series;
  Matrix<complex> U;
  for (const std::size_t n : {3u, 8u, 20u, 41u, 85u})
    for (const double theta : {1e-3, 0.5, 1.49}) {
      const Matrix<double> H =
          with_step_norm(testing::random_symmetric(n, 73 + unsigned(n)), dt, theta);
      ASSERT_TRUE(series(U, H, dt)) << n << ' ' << theta;
      EXPECT_LT(max_difference(U, testing::reference_propagator(H, dt)), 2e-15)
          << n << ' ' << theta;
      EXPECT_LT(unitarity_error(U), 4e-15) << n << ' ' << theta;
    }
}

// From 300 states the block rows of the products are longer: a step of 301 states (six
// block rows) against V e^(-i 2 pi dt Lambda) V^T from the eigensystem of H, and unitary.
TEST(SeriesPropagator, AgreesWithTheEigensystemInLongerBlockRows) {
  const double dt = 1e-6;
  const std::size_t n = 301;
  const Matrix<double> H = with_step_norm(testing::random_symmetric(n, 7), dt, 0.5);
  SeriesPropagator series;
  Matrix<complex> U;
  ASSERT_TRUE(series(U, H, dt));
  Matrix<double> V;
  List<double> energies;
  hermitian_eigensystem(V, energies, H);
  std::vector<double> c(n), s(n);
  for (std::size_t k = 0; k < n; k++) {
    c[k] = std::cos(2.0 * pi * dt * energies(k));
    s[k] = std::sin(2.0 * pi * dt * energies(k));
  }
  double most = 0.0;
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t j = 0; j <= i; j++) {
      double re = 0.0, im = 0.0;
      for (std::size_t k = 0; k < n; k++) {
        const double v = V(i, k) * V(j, k);
        re += v * c[k];
        im -= v * s[k];
      }
      most = std::max({most, abs(U(i, j) - complex(re, im)), abs(U(j, i) - complex(re, im))});
    }
  EXPECT_LT(most, 1e-13);
  EXPECT_LT(unitarity_error(U), 4e-15);
}

// A step applied to a propagator held as its real and imaginary planes: (C - i S) V, C - i S
// the step that operator() forms, V complex; at the smallest size the chains take it and at
// one whose products form lower triangles in three block rows.
TEST(SeriesPropagator, ApplyTakesTheStepToThePlanesOfAPropagator) {
  const double dt = 1e-6;
  for (const std::size_t n : {32u, 85u}) {
    SCOPED_TRACE(n);
    SeriesPropagator series;
    const Matrix<double> H = with_step_norm(testing::random_symmetric(n, 11 + unsigned(n)), dt, 0.6);
    const Matrix<complex> V = testing::random_general(n, 29 + unsigned(n));
    Matrix<complex> U;
    ASSERT_TRUE(series(U, H, dt));
    const long size = static_cast<long>(n);
    Matrix<complex> expected(size, size, complex(0.0));
    for (std::size_t i = 0; i < n; i++)
      for (std::size_t j = 0; j < n; j++)
        for (std::size_t k = 0; k < n; k++) expected(i, j) += U(i, k) * V(k, j);
    ASSERT_TRUE(series.step(H, dt));
    Matrix<double> Vr(size, size), Vi(size, size);
    for (std::size_t e = 0; e < n * n; e++) {
      Vr.vector()[e] = V.vector()[e].re;
      Vi.vector()[e] = V.vector()[e].im;
    }
    series.apply(Vr, Vi);
    double most = 0.0;
    for (std::size_t e = 0; e < n * n; e++)
      most = std::max(most, abs(complex(Vr.vector()[e], Vi.vector()[e]) - expected.vector()[e]));
    EXPECT_LT(most, 1e-13);
    const Matrix<double> narrow(size, size - 1, 0.0);
    expect_refusals({{"planes of another size", [&] { Matrix<double> other(narrow);
                        series.apply(Vr, other); },
                      "Mismatch", "SeriesPropagator::apply"}});
  }
}

TEST(SeriesPropagator, BeyondTheNormLimitLeavesThePropagator) {
  const double dt = 1e-6;
  SeriesPropagator series;
  const Matrix<double> H = with_step_norm(testing::random_symmetric(10, 5), dt,
                                          series_propagator_norm_limit * (1 + 1e-9));
  Matrix<complex> U(2, 3, complex(7.0, -1.0));
  EXPECT_FALSE(series(U, H, dt));
  EXPECT_EQ(U.rows(), 2u);
  EXPECT_EQ(U.cols(), 3u);
  EXPECT_EQ(U(1, 2), complex(7.0, -1.0));
  // A NaN in the first column, the last columns finite.
  Matrix<double> undefined(3, 3, 0.0);
  undefined(0, 0) = std::nan("");
  undefined(2, 2) = 1.0;
  EXPECT_FALSE(series(U, undefined, dt));
  EXPECT_EQ(U(0, 0), complex(7.0, -1.0));
}

TEST(SeriesPropagator, Refusals) {
  SeriesPropagator series;
  Matrix<complex> U;
  const Matrix<double> wide(2, 3, 1.0);
  expect_refusals({
      {"no storage", [&] { series(U, Matrix<double>(), 1e-6); }, "Undefined", "SeriesPropagator"},
      {"not square", [&] { series(U, wide, 1e-6); }, "Matrix is not square/undefined",
       "SeriesPropagator"},
  });
}

TEST(SeriesPropagator, RepeatedCallsOfOneSizeAllocateNothing) {
  const double dt = 1e-6;
  for (const std::size_t n : {30u, 40u}) {  // full products; lower triangles
    SeriesPropagator series;
    Matrix<complex> U;
    const Matrix<double> first = with_step_norm(testing::random_symmetric(n, 1), dt, 0.9);
    const Matrix<double> second = with_step_norm(testing::random_symmetric(n, 2), dt, 0.2);
    const long size = static_cast<long>(n);
    Matrix<double> Vr(size, size, 0.5), Vi(size, size, -0.25);
    ASSERT_TRUE(series(U, first, dt));
    series.apply(Vr, Vi);
    const testing::AllocatorTally before = testing::allocator_tally();
    ASSERT_TRUE(series(U, second, dt));
    ASSERT_TRUE(series(U, first, dt));
    ASSERT_TRUE(series.step(second, dt));
    series.apply(Vr, Vi);
    EXPECT_EQ(testing::allocator_tally(), before) << n;
  }
}

}  // namespace series_propagator_test
}  // namespace korvex
