// Exponential and Gaussian broadening: the factors, the widths of the lines they make, and
// the refusals.
#include "korvex/broadening"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "contents_testing.h"
#include "korvex/Exceptions"
#include "korvex/Matrix"
#include "korvex/fft"
#include "list_testing.h"

namespace korvex {
namespace broadening_test {

using testing::expect_refusals;
using testing::view;

// With this constant exp(-(c w t)^2) has a Gaussian spectrum of full width w at half height. Its
// transform falls to half at f = c w sqrt(ln 2) / pi, which is w / 2 for c = pi / (2 sqrt(ln 2)),
// about 1.887.
const double gaussian_c = std::numbers::pi / (2 * std::sqrt(std::numbers::ln2));

// Full width at half height, in hertz, of the real spectrum of a decaying real signal of n
// points at dwell time dt (first point halved before the transform, so that the real part
// is the two-sided line); the half-height crossing is interpolated linearly.
double spectrum_fwhm(std::vector<complex> fid, double dt) {
  const std::size_t n = fid.size();
  // The transform overwrites fid, which is a copy because the parameter is passed by value. The
  // caller's signal stays usable.
  fft_ip(view(fid), -1, 0.5);
  // A signal that decays without oscillating peaks at frequency zero, so point 0 holds the full
  // height. The search below relies on this, and on the line falling to half height within the
  // array.
  const double half = fid[0].re / 2;
  std::size_t k = 1;
  while (fid[k].re > half) k++;
  // Point k - 1 is still above half height and point k is not, so the crossing lies between them.
  // With half = 10 and values 12 at point 3 and 8 at point 4, the crossing is 3 + 2 / 4 = 3.5.
  const double crossing = (k - 1) + (fid[k - 1].re - half) / (fid[k - 1].re - fid[k].re);
  // Spectrum points are 1 / (n dt) hertz apart, and the factor 2 adds the mirrored side of the
  // line.
  return 2 * crossing / (n * dt);
}

// Point j is scaled by exp(-x j / n), so x is the decay over the full length n and the last point
// stops one step short of exp(-x). The factor of point 0 is exactly 1, which is why it is compared
// for equality.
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
  // Here x j / n = 0.9 * 2 / 3 = 0.6.
  EXPECT_NEAR(real_result[2], std::exp(-0.6), 1e-15);
  EXPECT_EQ(real[2], 1.0);
  // An empty list is accepted and gives an empty result, whereas gaussian_multiply_ip refuses one.
  EXPECT_TRUE(exponential_multiply(BaseList<double>(), 1.0).empty());
}

// exp(-t / T2) gives a Lorentzian of full width 1 / (pi T2) hertz.
TEST(ExponentialMultiply, MakesLorentzianOfExpectedWidth) {
  const std::size_t n = 16384;
  const double dt = 1e-4, t2 = 0.02;
  std::vector<complex> fid(n, complex(1.0, 0.0));
  // Choosing x = n dt / T2 turns exp(-x j / n) into exp(-j dt / T2). Here x is 81.92, so the
  // signal has died away long before its last point and the cut-off does not distort the line. The
  // expected width is about 15.9 Hz.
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
    // The time of point j is j dt, so unlike the exponential form this factor does not depend on
    // the number of points.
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
  // Spectrum points are about 1.22 Hz apart, so the half width of 20 Hz spans some 16 points and
  // linear interpolation is well within the 0.5 percent allowed.
  EXPECT_NEAR(spectrum_fwhm(fid, dt), w, 0.005 * w);
}

// A width of zero means a factor of 1 everywhere, so the dwell time is not needed and even 0 or a
// negative value must pass. The same dwell times are refused below once the width is 10.
TEST(GaussianMultiply, ZeroWidthIgnoresDwellTime) {
  std::vector<complex> data(3, complex(1.0, 2.0));
  gaussian_multiply_ip(view(data), 0.0, 0.0);
  gaussian_multiply_ip(view(data), 0.0, -1.0);
  for (const complex& z : data) EXPECT_EQ(z, complex(1.0, 2.0));
}

TEST(GaussianMultiply, Refusals) {
  std::vector<complex> data(3, complex(1.0, 2.0));
  // Empty data is refused even at zero width, so that check does not depend on whether there is
  // anything to scale. A null table is refused for a count of 4.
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
  // The fifth entry lies beyond the count passed and must keep its -1, which shows that no more
  // than n entries are written.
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

// Rows come in groups of s that share one indirect factor, exp(-x_i g / groups) for group g, while
// x_d acts along the columns. With 6 rows, s = 2 and x_i = 1.5, rows 4 and 5 form group 2 of 3 and
// get exp(-1).
TEST(ExponentialMultiplyMatrix, FactorsPerRowGroupAndPoint) {
  struct Case {
    const char* name;
    std::size_t rows, s;
    double x_i, x_d;
  };
  const Case cases[] = {
      {"States pairs, indirect only", 6, 2, 1.5, 0.0},
      {"one row per point, both", 5, 1, 0.8, 2.4},
      {"direct only", 4, 2, 0.0, 3.0},
      {"groups of three", 6, 3, 2.0, 1.0},
  };
  const std::size_t cols = 7;
  for (const Case& c : cases) {
    Matrix<complex> cplx(c.rows, cols, complex(1.0, -2.0));
    Matrix<double> real(c.rows, cols, 3.0);
    exponential_multiply_ip(cplx, c.x_i, c.x_d, c.s);
    exponential_multiply_ip(real, c.x_i, c.x_d, c.s);
    const double groups = static_cast<double>(c.rows / c.s);
    for (std::size_t r = 0; r < c.rows; r++)
      for (std::size_t j = 0; j < cols; j++) {
        // The integer division has to happen before the cast: rows 2 and 3 both give 1 for s = 2.
        const double g = static_cast<double>(r / c.s);
        const double factor = std::exp(-c.x_d * j / cols) * std::exp(-c.x_i * g / groups);
        EXPECT_NEAR(cplx(r, j).re, factor, 1e-14) << c.name << " " << r << "," << j;
        EXPECT_NEAR(cplx(r, j).im, -2.0 * factor, 1e-14) << c.name << " " << r << "," << j;
        EXPECT_NEAR(real(r, j), 3.0 * factor, 1e-14) << c.name << " " << r << "," << j;
      }
    EXPECT_EQ(cplx(0, 0), complex(1.0, -2.0)) << c.name;
    // Row s - 1 is the last row of group 0, so its first point must still be unscaled.
    EXPECT_EQ(real(c.s - 1, 0), 3.0) << c.name;
  }
}

TEST(ExponentialMultiplyMatrix, ValueFormCopies) {
  std::vector<double> storage(6, 1.0);
  // The matrix is a view onto storage, so scaling it in place would change the vector. The loop
  // over storage below shows that the value form works on elements of its own.
  const Matrix<double> view(2, 3, storage.data(), mxflag::nondynamic);
  const Matrix<double> result = exponential_multiply(view, 0.0, 3.0, 1);
  // The indirect decay is 0, leaving only column 2 of 3: exp(-3 * 2 / 3) = exp(-2).
  EXPECT_NEAR(result(1, 2), std::exp(-2.0), 1e-15);
  for (double v : storage) EXPECT_EQ(v, 1.0);
  const Matrix<complex> cplx =
      exponential_multiply(Matrix<complex>(2, 2, complex(2, 0)), 1.0, 0.0, 1);
  EXPECT_NEAR(cplx(1, 1).re, 2 * std::exp(-0.5), 1e-15);
}

TEST(GaussianMultiplyMatrix, FactorsPerRowGroupAndPoint) {
  struct Case {
    const char* name;
    std::size_t rows, s;
    double w_i, dt_i, w_d, dt_d;
  };
  const Case cases[] = {
      {"both, States pairs", 8, 2, 50.0, 1e-3, 200.0, 2e-4},
      {"direct only", 3, 1, 0.0, 0.0, 200.0, 2e-4},
      {"indirect only", 4, 1, 80.0, 1e-3, 0.0, -1.0},
  };
  const std::size_t cols = 120;  // direct table beyond the inline buffer
  for (const Case& c : cases) {
    Matrix<complex> m(c.rows, cols, complex(2.0, 1.0));
    gaussian_multiply_ip(m, c.s, c.w_i, c.dt_i, c.w_d, c.dt_d);
    for (std::size_t r = 0; r < c.rows; r++)
      for (std::size_t j = 0; j < cols; j++) {
        // A zero width makes y zero whatever the dwell time, so the cases with a dwell time of 0
        // or -1 in the unused direction expect a factor of 1 there.
        const double yd = j * c.dt_d * c.w_d * gaussian_c;
        const double yi = static_cast<double>(r / c.s) * c.dt_i * c.w_i * gaussian_c;
        const double factor = std::exp(-yd * yd) * std::exp(-yi * yi);
        EXPECT_NEAR(m(r, j).re, 2.0 * factor, 1e-15) << c.name << " " << r << "," << j;
        EXPECT_NEAR(m(r, j).im, factor, 1e-15) << c.name << " " << r << "," << j;
      }
    EXPECT_EQ(m(0, 0), complex(2.0, 1.0)) << c.name;
  }
  Matrix<complex> untouched(2, 3, complex(1, 1));
  // With both widths zero neither dwell time is checked and no element changes.
  gaussian_multiply_ip(untouched, 1, 0.0, -1.0, 0.0, 0.0);
  for (const complex& z : untouched) EXPECT_EQ(z, complex(1, 1));
}

TEST(BroadeningMatrix, Refusals) {
  Matrix<complex> undefined, five(5, 4, complex(1, 0));
  Matrix<double> real_undefined, real_five(5, 4, 1.0);
  // The row count is checked even when all decays or widths are zero. A dwell time is refused only
  // in a direction whose width is not zero, so each of the two dwell cases has one bad direction
  // and one that is valid or unused.
  expect_refusals({
      {"exponential undefined", [&] { exponential_multiply_ip(undefined, 1, 1, 1); }, "Undefined",
       "exponential_multiply_ip"},
      {"exponential real undefined", [&] { exponential_multiply_ip(real_undefined, 1, 1, 1); },
       "Undefined", "exponential_multiply_ip"},
      {"exponential skip 0", [&] { exponential_multiply_ip(five, 1, 1, 0); }, "Invalid parameter",
       "exponential_multiply: skip factor must be >0"},
      {"exponential 5 rows in pairs", [&] { exponential_multiply_ip(real_five, 1, 1, 2); },
       "Failed", "exponential_multiply: no. of rows is not multiple of skip factor"},
      {"exponential value form", [&] { exponential_multiply(five, 0, 0, 2); }, "Failed",
       "exponential_multiply: no. of rows is not multiple of skip factor"},
      {"gaussian undefined", [&] { gaussian_multiply_ip(undefined, 1, 1, 1, 1, 1); }, "Undefined",
       "gaussian_multiply_ip"},
      {"gaussian skip 0", [&] { gaussian_multiply_ip(five, 0, 1, 1, 1, 1); }, "Invalid parameter",
       "gaussian_multiply: skip factor must be >0"},
      {"gaussian 5 rows in pairs", [&] { gaussian_multiply_ip(five, 2, 0, 0, 0, 0); }, "Failed",
       "gaussian_multiply: no. of rows is not multiple of skip factor"},
      {"gaussian indirect dwell", [&] { gaussian_multiply_ip(five, 1, 10, 0, 10, 1e-3); },
       "Invalid parameter", "gaussian_multiply: required dwell time is <=0"},
      {"gaussian direct dwell", [&] { gaussian_multiply_ip(five, 1, 0, 1e-3, 10, -1e-3); },
       "Invalid parameter", "gaussian_multiply: required dwell time is <=0"},
  });
  // The bad direct dwell time must be found before any scaling starts, or five would be left
  // partly changed.
  for (const complex& z : five) EXPECT_EQ(z, complex(1, 0));
  for (double v : real_five) EXPECT_EQ(v, 1.0);
  exponential_multiply_ip(five, 1.0, 1.0, 1);  // one row per point never fails on the count
}

}  // namespace broadening_test
}  // namespace korvex
