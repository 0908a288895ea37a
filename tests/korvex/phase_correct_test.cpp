// Zero- and first-order phase correction against the analytic rotation.
#include "korvex/phase_correct"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

namespace korvex {
namespace {

std::vector<complex> random_data(std::size_t n, unsigned seed) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<complex> x(n);
  for (complex& z : x) z = complex(value(engine), value(engine));
  return x;
}

BaseList<complex> view(std::vector<complex>& x) {
  return BaseList<complex>(static_cast<long>(x.size()), x.data());
}

// x rotated by angle, computed without the library.
complex rotated(const complex& x, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  return complex(x.re * c - x.im * s, x.im * c + x.re * s);
}

TEST(PhaseCorrect, MatchesAnalyticRotation) {
  const double pi = std::numbers::pi;
  struct Case {
    const char* name;
    std::size_t n;
    double phi0, phi1, pivot;
  };
  const Case cases[] = {
      {"zero order only", 16, 0.7, 0.0, 0.3}, {"first order, pivot 0", 16, 0.0, 2 * pi, 0.0},
      {"both, pivot 0.5", 8, -1.1, 3.0, 0.5}, {"both, pivot outside the row", 33, 0.25, -5.5, 1.5},
      {"one point", 1, 0.4, 1.0, 0.25},
  };
  for (const Case& c : cases) {
    const std::vector<complex> x = random_data(c.n, static_cast<unsigned>(c.n));
    std::vector<complex> y = x;
    phase_correct_ip(view(y), c.phi0, c.phi1, c.pivot);
    for (std::size_t j = 0; j < c.n; j++) {
      const double angle = c.phi0 + c.phi1 * (static_cast<double>(j) / c.n - c.pivot);
      const complex want = rotated(x[j], angle);
      EXPECT_NEAR(y[j].re, want.re, 1e-15) << c.name << " j=" << j;
      EXPECT_NEAR(y[j].im, want.im, 1e-15) << c.name << " j=" << j;
      EXPECT_NEAR(abs(y[j]), abs(x[j]), 1e-15) << c.name << " j=" << j;
    }
  }
}

TEST(PhaseCorrect, PivotPointKeepsTheZeroOrderExactly) {
  const std::vector<complex> x = random_data(8, 5);
  std::vector<complex> y = x;
  const double phi0 = 0.3, phi1 = 1.7;
  phase_correct_ip(view(y), phi0, phi1, 0.5);
  EXPECT_EQ(y[4], x[4] * expi(phi0));
  EXPECT_EQ(y[0], x[0] * expi(phi0 - phi1 / 2));
}

TEST(PhaseCorrect, ZeroAnglesLeaveDataUntouched) {
  std::vector<complex> x = random_data(10, 9);
  x[3] = complex(std::nan(""), -0.0);
  std::vector<complex> y = x;
  phase_correct_ip(view(y), 0.0, 0.0, 0.7);
  EXPECT_EQ(std::memcmp(x.data(), y.data(), x.size() * sizeof(complex)), 0);
  phase_correct_ip(BaseList<complex>(), 1.0, 2.0, 0.5);  // nothing to do
}

TEST(PhaseCorrect, HalfTurnNegates) {
  const std::vector<complex> x = random_data(7, 3);
  std::vector<complex> y = x;
  phase_correct_ip(view(y), std::numbers::pi, 0.0, 0.0);
  for (std::size_t j = 0; j < x.size(); j++) {
    EXPECT_NEAR(y[j].re, -x[j].re, 1e-15) << j;
    EXPECT_NEAR(y[j].im, -x[j].im, 1e-15) << j;
  }
}

TEST(PhaseCorrect, NanFirstOrderIsApplied) {
  std::vector<complex> y(4, complex(1, 0));
  phase_correct_ip(view(y), 0.0, std::nan(""), 0.0);
  for (const complex& z : y) EXPECT_TRUE(std::isnan(z.re) && std::isnan(z.im));
}

}  // namespace
}  // namespace korvex
