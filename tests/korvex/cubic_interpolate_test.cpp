// Four-point cubic resampling: exactness on cubics, the periodic and axis schemes, fill
// values and the refusals.
#include "korvex/cubic_interpolate"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "contents_testing.h"
#include "korvex/Exceptions"
#include "list_testing.h"

namespace korvex {
namespace cubic_interpolate_test {

using testing::expect_refusals;
using testing::view;

// The polynomial through (xs[i], ys[i]) at x, as a sum of Lagrange basis products.
double lagrange(const double (&xs)[4], const double (&ys)[4], double x) {
  double sum = 0;
  for (int i = 0; i < 4; i++) {
    double basis = 1;
    for (int j = 0; j < 4; j++)
      if (j != i) basis *= (x - xs[j]) / (xs[i] - xs[j]);
    sum += ys[i] * basis;
  }
  return sum;
}

double cubic(double x) { return 0.7 - 1.3 * x + 0.45 * x * x + 0.2 * x * x * x; }
complex complex_cubic(double x) { return complex(cubic(x), -2 + x * x * x - 0.5 * x); }

TEST(CubicInterpolate, AxisIsExactOnCubics) {
  const double src_start = -2.0, src_step = 0.25;
  std::vector<double> source(20);
  std::vector<complex> complex_source(20);
  for (std::size_t j = 0; j < source.size(); j++) {
    source[j] = cubic(src_start + j * src_step);
    complex_source[j] = complex_cubic(src_start + j * src_step);
  }
  // New points from one source step above the start to two below the end, where all
  // four points lie inside the source.
  const double start = -1.74, step = 0.13;
  const int m = 28;
  ASSERT_LT(start + (m - 1) * step, src_start + 17 * src_step);
  const List<double> real =
      cubic_interpolate(m, view(source), start, step, src_start, src_step, 99.0);
  const List<complex> cplx = cubic_interpolate(m, view(complex_source), start, step, src_start,
                                               src_step, complex(99.0, 99.0));
  ASSERT_EQ(real.size(), std::size_t(m));
  for (int i = 0; i < m; i++) {
    const double x = start + i * step;
    EXPECT_NEAR(real[i], cubic(x), 1e-13) << i;
    EXPECT_NEAR(cplx[i].re, complex_cubic(x).re, 1e-13) << i;
    EXPECT_NEAR(cplx[i].im, complex_cubic(x).im, 1e-13) << i;
  }
}

TEST(CubicInterpolate, AxisCases) {
  std::vector<double> squares = {0, 1, 4, 9, 16};
  std::vector<double> halves(3, -1.0);
  cubic_interpolate(view(halves), view(squares), 0.5, 1.0, 0.0, 1.0, 0.0);
  EXPECT_DOUBLE_EQ(halves[0], 0.25);
  EXPECT_DOUBLE_EQ(halves[1], 2.25);
  EXPECT_DOUBLE_EQ(halves[2], 4.6875);  // the fill value 0 enters past the end

  // Same axis: the source comes back.
  std::vector<double> same(5);
  cubic_interpolate(view(same), view(squares), 3.0, 0.5, 3.0, 0.5, 7.0);
  for (std::size_t j = 0; j < 5; j++) EXPECT_DOUBLE_EQ(same[j], squares[j]) << j;

  // 1.4 steps below the start: points (fill, s0, s1, s2) from one step below the start.
  std::vector<double> below(1);
  cubic_interpolate(view(below), view(squares), 10.0 - 1.4 * 2.0, 1.0, 10.0, 2.0, 5.0);
  EXPECT_NEAR(below[0], lagrange({8, 10, 12, 14}, {5, 0, 1, 4}, 7.2), 1e-13);

  // Far outside on both sides: the fill value.
  std::vector<double> far(3);
  cubic_interpolate(view(far), view(squares), -1e6, 1e6, 0.0, 1.0, 3.5);
  EXPECT_EQ(far[0], 3.5);
  EXPECT_EQ(far[2], 3.5);
  std::vector<complex> complex_squares = {0, 1, 4, 9, 16};
  std::vector<complex> complex_far(2);
  cubic_interpolate(view(complex_far), view(complex_squares), 1e300, 1e300, 0.0, 1.0,
                    complex(1.0, -2.0));
  EXPECT_EQ(complex_far[0], complex(1.0, -2.0));
  EXPECT_EQ(complex_far[1], complex(1.0, -2.0));

  // A NaN step is not refused; its positions give NaN.
  std::vector<double> unknown(2);
  cubic_interpolate(view(unknown), view(squares), 0.0, std::nan(""), 0.0, 1.0, 0.0);
  EXPECT_TRUE(std::isnan(unknown[0]) && std::isnan(unknown[1]));
}

TEST(CubicInterpolate, PeriodicCases) {
  std::vector<double> ramp = {0, 1, 2, 3};
  const List<double> eight = cubic_interpolate(8, view(ramp));
  const double want[] = {0, 0.5, 1, 1.25, 2, 3.5, 3, 0.75};
  ASSERT_EQ(eight.size(), 8u);
  for (int i = 0; i < 8; i++) EXPECT_DOUBLE_EQ(eight[i], want[i]) << i;

  // M = N lands every point on a node.
  std::vector<complex> values = {complex(1, 2), complex(-3, 0.5), complex(4, 4), complex(0, -1),
                                 complex(2.5, 3)};
  std::vector<complex> same(5);
  cubic_interpolate(view(same), view(values));
  for (std::size_t j = 0; j < 5; j++) EXPECT_EQ(same[j], values[j]) << j;

  // N = 3 onto 8 points: index -1 is the last point wherever the nearest index is 0.
  std::vector<double> three = {1, 5, 2};
  std::vector<double> resampled(8);
  cubic_interpolate(view(resampled), view(three));
  for (int i = 0; i < 8; i++) {
    const double t = i * 3.0 / 8;
    const int k = static_cast<int>(t + 0.5);
    const double xs[4] = {k - 1.0, k + 0.0, k + 1.0, k + 2.0};
    const auto at = [&](int index) { return three[(index + 3) % 3]; };
    const double ys[4] = {at(k - 1), at(k), at(k + 1), at(k + 2)};
    EXPECT_NEAR(resampled[i], lagrange(xs, ys, t), 1e-13) << i;
  }
  EXPECT_EQ(resampled[0], 1.0);
}

TEST(CubicInterpolate, Refusals) {
  std::vector<double> two = {1, 2};
  std::vector<double> three = {1, 2, 3};
  std::vector<double> dest(4, -7.0);
  expect_refusals({
      {"periodic, two points", [&] { cubic_interpolate(view(dest), view(two)); }, "Failed",
       "cubic_interpolate: insufficient data points for interpolation"},
      {"periodic, empty dest", [&] { cubic_interpolate(BaseList<double>(), view(three)); },
       "Failed", "cubic_interpolate: insufficient data points for interpolation"},
      {"value form, 0 points", [&] { cubic_interpolate(0, view(three)); }, "Failed",
       "cubic_interpolate: insufficient data points for interpolation"},
      {"value form, negative", [&] { cubic_interpolate(-1, view(three)); }, "Invalid parameter",
       "Bad vector initialise: claim too small or <0"},
      {"axis, two points",
       [&] { cubic_interpolate(view(dest), view(two), 0.0, 0.0, 0.0, 0.0, 0.0); }, "Failed",
       "cubic_interpolate: insufficient data points for interpolation"},
      {"axis, zero step",
       [&] { cubic_interpolate(view(dest), view(three), 0.0, 0.0, 0.0, 1.0, 0.0); },
       "Invalid parameter", "cubic_interpolate: frequency step must be >=0"},
      {"axis, negative source step",
       [&] { cubic_interpolate(view(dest), view(three), 0.0, 1.0, 0.0, -1.0, 0.0); },
       "Invalid parameter", "cubic_interpolate: frequency step must be >=0"},
      {"axis value form, zero source step",
       [&] { cubic_interpolate(2, view(three), 0.0, 1.0, 0.0, 0.0, 0.0); }, "Invalid parameter",
       "cubic_interpolate: frequency step must be >=0"},
  });
  for (double v : dest) EXPECT_EQ(v, -7.0);
}

}  // namespace cubic_interpolate_test
}  // namespace korvex
