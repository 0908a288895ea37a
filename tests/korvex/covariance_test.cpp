// The covariance of a fit against its analytic value, and the report of a curvature
// matrix that cannot be inverted.
#include "korvex/covariance"

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "fit_testing.h"
#include "korvex/Exceptions"
#include "korvex/LU"
#include "korvex/SingularMatrix"
#include "korvex/ostream_controller"
#include "stream_testing.h"

namespace korvex {
namespace covariance_test {

using testing::indices;
using testing::RecordedModel;
using testing::values;
using testing::values_of;

// Compares covariance with noise squared times the inverse of J^T J, worked by hand. The parameter
// values do not matter to the result, because the model is linear and its derivatives are 1 and x.
TEST(Covariance, LineAgainstSigmaSquaredTimesTheInverseOfJtJ) {
  // a + b x at x = 0 .. 4: J^T J = [[5, 10], [10, 30]], determinant 50.
  const RecordedModel line({0, 1, 2, 3, 4},
                           [](double x, const std::vector<double>& p) { return p[0] + p[1] * x; });
  const double sigma = 0.3;
  const List<double> noise(5, sigma);
  Matrix<double> cov;
  covariance(cov, line, values({1.0, 2.0}), indices({0, 1}), values({0.1, 0.1}), noise);
  // The determinant is 5 * 30 - 10 * 10 = 50, and the 2 x 2 inverse swaps the diagonal and negates
  // the rest. With sigma squared 0.09, the first element becomes 0.09 * 0.6 = 0.054.
  const double expected[2][2] = {{30.0 / 50, -10.0 / 50}, {-10.0 / 50, 5.0 / 50}};
  ASSERT_EQ(cov.rows(), 2u);
  ASSERT_EQ(cov.cols(), 2u);
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 2; j++)
      EXPECT_NEAR(cov(i, j), sigma * sigma * expected[i][j], 1e-12) << i << "," << j;
  // The order of varpars orders the matrix.
  covariance(cov, line, values({1.0, 2.0}), indices({1, 0}), values({0.1, 0.1}), noise);
  // Row 0 now belongs to the slope, so its variance 0.09 * 5 / 50 = 0.009 moves to the top left
  // corner.
  EXPECT_NEAR(cov(0, 0), sigma * sigma * 5.0 / 50, 1e-12);
}

// One model whose curvature matrix has no inverse, with the whole text expected on the error
// stream. The function is a plain pointer, so the lambdas in the table must not capture anything.
struct Degenerate {
  const char* name;
  double (*f)(double, const std::vector<double>&);
  // Shifts only the parameter numbers in the report: parameter 1 is printed as 1 with base 0 and
  // as 2 with base 1.
  int index_base;
  std::string report;
};

// Suspects are named only where a parameter has no influence at all, which leaves a zero on the
// diagonal. Parameters that merely duplicate each other give the failure line alone. In every case
// the exception must reach the caller and the destination must stay as it was.
TEST(Covariance, DegenerateCurvatureIsReportedNeverInverted) {
  const std::string failed =
      "covariance: failed to invert Hessian matrix - function independent of one or more "
      "parameters?\n";
  const Degenerate cases[] = {
      {"second of three without influence",
       [](double x, const std::vector<double>& p) { return p[0] * x + p[2]; }, 0,
       failed + "Suspect *variable* parameter(s): 1\n"},
      {"with index base 1", [](double x, const std::vector<double>& p) { return p[0] * x + p[2]; },
       1, failed + "Suspect *variable* parameter(s): 2\n"},
      {"two without influence", [](double x, const std::vector<double>& p) { return p[1] * x; }, 0,
       failed + "Suspect *variable* parameter(s): 0 2\n"},
      // Equal rows and no zero diagonal: a zero pivot, no suspects.
      {"two parameters with one effect",
       [](double x, const std::vector<double>& p) { return p[0] * x + p[1] * x + p[2]; }, 0,
       failed},
      // Rows in the ratio 2.3, which rounding leaves not exactly proportional.
      {"one effect through different sums",
       [](double x, const std::vector<double>& p) { return (p[0] + 2.3 * p[1]) * x + p[2]; }, 0,
       failed},
  };
  for (const Degenerate& c : cases) {
    const RecordedModel model({1.0, 2.0, 3.0, 4.0}, c.f);
    // The odd shape and the value 42 are markers: a resize or a write by covariance would show in
    // the checks at the end of the loop.
    Matrix<double> cov(1, 1, 42.0);
    ostream_controller settings;
    settings.indexbase = c.index_base;
    ::testing::internal::CaptureStderr();
    {
      // The guard lives in an inner block, so it is gone before the captured text is read.
      const testing::ControllerGuard restore(std::cerr);
      set_ostream_controller(std::cerr, settings);
      try {
        covariance(cov, model, values({1.0, 1.0, 1.0}), indices({0, 1, 2}),
                   values({1.0, 1.0, 1.0}), List<double>(4, 1.0));
        // This failure does not leave the function, so the capture of the error stream is still
        // ended below.
        ADD_FAILURE() << c.name << ": no exception";
      } catch (const SingularMatrix<double>& exc) {
        EXPECT_STREQ(exc.message(), "inv: singular matrix") << c.name;
      }
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.report) << c.name;
    ASSERT_EQ(cov.rows(), 1u) << c.name << ": the covariance is not written";
    EXPECT_EQ(cov(0, 0), 42.0) << c.name;
  }
}

TEST(InvertCurvature, RefusesMatricesDegenerateToRounding) {
  const double s = 14.000000000000046;  // the curvature of two parameters with one effect
  struct Case {
    const char* name;
    std::vector<double> h;
    bool refused;
  };
  // The matrix 1, 2, 2, 1 has determinant 1 - 4 = -3, so an ordinary inverse exists; it is refused
  // all the same, since a curvature matrix has to be positive definite.
  const Case cases[] = {
      {"1 x 1", {4.0}, false},
      // Correlation 1 - 1e-6: inflation about 5e5, a covariance to keep.
      {"strongly correlated", {1.0, 1.0 - 1e-6, 1.0 - 1e-6, 1.0}, false},
      // Singular, yet the pivot left by rounding is not exactly 0, so that inv alone would
      // give elements of order 1e14.
      {"equal rows", {s, s, s, s}, true},
      {"not positive definite", {1.0, 2.0, 2.0, 1.0}, true},
      {"zero row", {1.0, 0.0, 0.0, 0.0}, true},
  };
  for (const Case& c : cases) {
    // The order is read from the element count, one element for 1 x 1 and otherwise 2 x 2, so a
    // larger case would need this line changed.
    const long n = c.h.size() == 1 ? 1 : 2;
    const Matrix<double> h(n, n, c.h.data());
    Matrix<double> cov(1, 1, 42.0);
    try {
      invert_curvature(cov, h);
      EXPECT_FALSE(c.refused) << c.name << ": nothing thrown";
      // An accepted matrix must give exactly what inv gives, without tolerance: the check for
      // degeneracy may refuse but must not alter the result.
      const Matrix<double> expected = inv(h);
      EXPECT_EQ(values_of(cov.row()), values_of(expected.row())) << c.name;
    } catch (const SingularMatrix<double>& exc) {
      EXPECT_TRUE(c.refused) << c.name << ": " << exc.message();
      EXPECT_STREQ(exc.message(), "inv: singular matrix") << c.name;
      EXPECT_EQ(values_of(exc.matrix().row()), c.h) << c.name << ": carries the matrix";
      EXPECT_EQ(cov(0, 0), 42.0) << c.name << ": destination unchanged";
    }
  }
}

// An exception thrown by the model itself is not a singular matrix, so it has to pass through
// covariance unchanged and without the report about suspect parameters.
TEST(Covariance, ModelFailuresPassWithoutReport) {
  const RecordedModel model(
      {1.0}, [](double, const std::vector<double>&) -> double { throw Failed("model"); });
  Matrix<double> cov;
  ::testing::internal::CaptureStderr();
  try {
    covariance(cov, model, values({1.0}), indices({0}), values({1.0}), values({1.0}));
    ADD_FAILURE() << "no exception";
  } catch (const Failed& exc) {
    EXPECT_STREQ(exc.message(), "model");
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace covariance_test
}  // namespace korvex
