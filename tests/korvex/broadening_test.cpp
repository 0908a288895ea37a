// Exponential and Gaussian broadening: the factors, the widths of the lines they make, and
// the refusals.
#include "korvex/broadening"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/fft"
#include "list_testing.h"

namespace korvex {
namespace {

using testing::expect_refusals;

const double gaussian_c = std::numbers::pi / (2 * std::sqrt(std::numbers::ln2));

BaseList<complex> view(std::vector<complex>& x) {
  return BaseList<complex>(static_cast<long>(x.size()), x.data());
}

// Full width at half height, in hertz, of the real spectrum of a decaying real signal of n
// points at dwell time dt (first point halved before the transform, so that the real part
// is the two-sided line); the half-height crossing is interpolated linearly.
double spectrum_fwhm(std::vector<complex> fid, double dt) {
  const std::size_t n = fid.size();
  fft_ip(view(fid), -1, 0.5);
  const double half = fid[0].re / 2;
  std::size_t k = 1;
  while (fid[k].re > half) k++;
  const double crossing = (k - 1) + (fid[k - 1].re - half) / (fid[k - 1].re - fid[k].re);
  return 2 * crossing / (n * dt);
}

TEST(ExponentialMultiply, FactorsOfListForms) {
  const std::size_t n = 50;
  const double x = 3.7;
  std::vector<double> real(n, 2.0);
  std::vector<complex> cplx(n, complex(1.0, -3.0));
  exponential_multiply_ip(BaseList<double>(n, real.data()), x);
  exponential_multiply_ip(view(cplx), x);
  EXPECT_EQ(real[0], 2.0);
  EXPECT_EQ(cplx[0], complex(1.0, -3.0));
  for (std::size_t j = 0; j < n; j++) {
    const double factor = std::exp(-x * j / n);
    EXPECT_NEAR(real[j], 2.0 * factor, 1e-14) << j;
    EXPECT_NEAR(cplx[j].re, factor, 1e-14) << j;
    EXPECT_NEAR(cplx[j].im, -3.0 * factor, 1e-14) << j;
  }
}

TEST(ExponentialMultiply, ValueFormLeavesSourceAlone) {
  std::vector<complex> source(6, complex(2.0, 1.0));
  const List<complex> result = exponential_multiply(view(source), 1.2);
  ASSERT_EQ(result.size(), 6u);
  for (std::size_t j = 0; j < 6; j++) {
    EXPECT_EQ(source[j], complex(2.0, 1.0));
    EXPECT_NEAR(result[j].re, 2.0 * std::exp(-1.2 * j / 6), 1e-15) << j;
  }
  std::vector<double> real(3, 1.0);
  const List<double> real_result = exponential_multiply(BaseList<double>(3, real.data()), 0.9);
  EXPECT_EQ(real_result[0], 1.0);
  EXPECT_NEAR(real_result[2], std::exp(-0.6), 1e-15);
  EXPECT_EQ(real[2], 1.0);
  EXPECT_TRUE(exponential_multiply(BaseList<double>(), 1.0).empty());
}

// exp(-t / T2) gives a Lorentzian of full width 1 / (pi T2) hertz.
TEST(ExponentialMultiply, MakesLorentzianOfExpectedWidth) {
  const std::size_t n = 16384;
  const double dt = 1e-4, t2 = 0.02;
  std::vector<complex> fid(n, complex(1.0, 0.0));
  exponential_multiply_ip(view(fid), n * dt / t2);
  EXPECT_NEAR(spectrum_fwhm(fid, dt), 1 / (std::numbers::pi * t2), 0.01 / (std::numbers::pi * t2));
}

TEST(GaussianMultiply, FactorsAndFirstPoint) {
  const std::size_t n = 40;
  const double w = 120.0, dt = 2.5e-4;
  std::vector<complex> data(n, complex(-1.5, 0.5));
  gaussian_multiply_ip(view(data), w, dt);
  EXPECT_EQ(data[0], complex(-1.5, 0.5));
  for (std::size_t j = 1; j < n; j++) {
    const double y = j * w * dt * gaussian_c;
    EXPECT_NEAR(data[j].re, -1.5 * std::exp(-y * y), 1e-15) << j;
    EXPECT_NEAR(data[j].im, 0.5 * std::exp(-y * y), 1e-15) << j;
  }
}

TEST(GaussianMultiply, MakesGaussianOfGivenWidth) {
  const std::size_t n = 8192;
  const double dt = 1e-4, w = 40.0;
  std::vector<complex> fid(n, complex(1.0, 0.0));
  gaussian_multiply_ip(view(fid), w, dt);
  EXPECT_NEAR(spectrum_fwhm(fid, dt), w, 0.005 * w);
}

TEST(GaussianMultiply, ZeroWidthIgnoresDwellTime) {
  std::vector<complex> data(3, complex(1.0, 2.0));
  gaussian_multiply_ip(view(data), 0.0, 0.0);
  gaussian_multiply_ip(view(data), 0.0, -1.0);
  for (const complex& z : data) EXPECT_EQ(z, complex(1.0, 2.0));
}

TEST(GaussianMultiply, Refusals) {
  std::vector<complex> data(3, complex(1.0, 2.0));
  expect_refusals({
      {"empty", [] { gaussian_multiply_ip(BaseList<complex>(), 10.0, 1e-3); }, "Undefined",
       "gaussian_multiply_ip"},
      {"empty, zero width", [] { gaussian_multiply_ip(BaseList<complex>(), 0.0, 1e-3); },
       "Undefined", "gaussian_multiply_ip"},
      {"zero dwell", [&] { gaussian_multiply_ip(view(data), 10.0, 0.0); }, "Invalid parameter",
       "gaussian_multiply: dwell time is <=0"},
      {"negative dwell", [&] { gaussian_multiply_ip(view(data), 10.0, -1e-3); },
       "Invalid parameter", "gaussian_multiply: dwell time is <=0"},
      {"null table", [] { gaussian_decay_factors(4, nullptr, 10.0, 1e-3); }, "Undefined",
       "BaseList<T>::front"},
  });
  for (const complex& z : data) EXPECT_EQ(z, complex(1.0, 2.0));
}

TEST(GaussianDecayFactors, Table) {
  double table[5] = {-1, -1, -1, -1, -1};
  gaussian_decay_factors(4, table, 75.0, 1e-3);
  EXPECT_EQ(table[0], 1.0);
  for (int k = 1; k < 4; k++) {
    const double y = k * 1e-3 * 75.0 * gaussian_c;
    EXPECT_NEAR(table[k], std::exp(-y * y), 1e-16) << k;
  }
  EXPECT_EQ(table[4], -1.0);
  gaussian_decay_factors(0, table + 4, 75.0, 1e-3);  // writes nothing
  EXPECT_EQ(table[4], -1.0);
}

}  // namespace
}  // namespace korvex
