// Central-difference derivatives and the curvature matrix, against the derivatives of
// polynomial models known exactly.
#include "korvex/curvature"

#include <gtest/gtest.h>

#include <vector>

#include "fit_testing.h"
#include "korvex/Exceptions"
#include "korvex/List"
#include "list_testing.h"

namespace korvex {
namespace curvature_test {

using testing::expect_refusals;
using testing::indices;
using testing::RecordedModel;
using testing::values;
using testing::values_of;

// p0 + p1 x + p2 x^2 at x = 0 .. 3, whose central differences are exact but for rounding.
RecordedModel quadratic() {
  // The derivatives are 1, x and x squared whatever the parameters are, so the expected gradients
  // and curvatures need only the four x values.
  return RecordedModel({0.0, 1.0, 2.0, 3.0}, [](double x, const std::vector<double>& p) {
    return p[0] + p[1] * x + p[2] * x * x;
  });
}

TEST(CalcGrad, CentralDifferencesInTheOrderOfVarpars) {
  const RecordedModel model = quadratic();
  const List<double> p = values({1.0, -2.0, 0.5});
  const List<double> errors = values({2.0, 1.0, 4.0});
  List<double> work(3);
  List<double> scratch(4);
  Matrix<double> G;
  // The index list puts parameter 2 in row 0 and parameter 0 in row 1; parameter 1 is not varied
  // and gets no row.
  calc_grad(G, model, p, indices({2, 0}), errors, 0, work, scratch);
  ASSERT_EQ(G.rows(), 2u);
  ASSERT_EQ(G.cols(), 4u);
  const double x[4] = {0, 1, 2, 3};
  for (int k = 0; k < 4; k++) {
    EXPECT_NEAR(G(0, k), x[k] * x[k], 1e-12) << "d/dp2 at " << k;
    EXPECT_NEAR(G(1, k), 1.0, 1e-12) << "d/dp0 at " << k;
  }
  // 2 nvar calls, the last varied parameter first, each lowered then raised by 1% of its
  // error.
  ASSERT_EQ(model.calls.size(), 4u);
  // The step is 1% of the error: 0.01 * 2 = 0.02 for parameter 0 and 0.01 * 4 = 0.04 for parameter
  // 2. Each call shifts one parameter and has the others back at their exact starting values.
  EXPECT_EQ(model.calls[0], (std::vector<double>{1.0 - 0.02, -2.0, 0.5}));
  EXPECT_EQ(model.calls[1], (std::vector<double>{1.0 + 0.02, -2.0, 0.5}));
  EXPECT_EQ(model.calls[2], (std::vector<double>{1.0, -2.0, 0.5 - 0.04}));
  EXPECT_EQ(model.calls[3], (std::vector<double>{1.0, -2.0, 0.5 + 0.04}));
  EXPECT_EQ(values_of(scratch), values_of(model.at(model.calls[2])))
      << "the scratch list holds the model with the first varied parameter lowered";
  // The shifts are made in the work list, so the caller's parameters stay as they were.
  EXPECT_EQ(values_of(p), (std::vector<double>{1.0, -2.0, 0.5}));
}

TEST(CalcGrad, VerboseRowsLastFirst) {
  // The derivatives at x = 1 and 2 are 2x, giving 2 and 4, for parameter 0 and 1 and 1 for
  // parameter 1.
  const RecordedModel model = RecordedModel(
      {1.0, 2.0}, [](double x, const std::vector<double>& p) { return 2 * p[0] * x + p[1]; });
  List<double> work(2);
  List<double> scratch(2);
  Matrix<double> G;
  // Printing starts at verbosity 3, so 2 is the highest level that must stay silent.
  for (int verbosity : {0, 2}) {
    ::testing::internal::CaptureStdout();
    calc_grad(G, model, values({1.0, 1.0}), indices({0, 1}), values({1.0, 1.0}), verbosity, work,
              scratch);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "verbosity " << verbosity;
  }
  ::testing::internal::CaptureStdout();
  calc_grad(G, model, values({1.0, 1.0}), indices({0, 1}), values({1.0, 1.0}), 3, work, scratch);
  // Rows are printed as they are computed, and the last varied parameter is computed first, so row
  // 1 comes before row 0.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Gradient 1: (1,1)\nGradient 0: (2,4)\n");
}

TEST(CalcGrad, Refusals) {
  const RecordedModel model = quadratic();
  List<double> three(3, 1.0);
  List<double> two(2, 1.0);
  List<double> scratch(4);
  Matrix<double> G;
  // Both lists must match the parameters in length, and with three parameters the largest valid
  // index is 2.
  expect_refusals({
      {"errors of another length",
       [&] { calc_grad(G, model, three, indices({0}), two, 0, three, scratch); }, "Mismatch",
       "calc_grad: parameters/errors"},
      {"work list of another length",
       [&] { calc_grad(G, model, three, indices({0}), three, 0, two, scratch); }, "Mismatch",
       "calc_grad: parameters/work list"},
      {"index beyond the parameters",
       [&] { calc_grad(G, model, three, indices({3}), three, 0, three, scratch); }, "Bad index",
       "calc_grad (requested element 3 when object has only 3 elements)"},
  });
  // The model was not called once, so all three refusals come before any evaluation.
  EXPECT_TRUE(model.calls.empty());
}

// Each element is a sum over the data of two derivatives divided by the noise squared. For i = 1
// and j = 2 this is 0.25 * 1 + 4 * 8 + 1 * 27 = 59.25.
TEST(Hessian, SumsGradientProductsOverTheNoise) {
  const RecordedModel model = quadratic();
  const List<double> noise = values({1.0, 2.0, 0.5, 1.0});
  Matrix<double> H;
  hessian(H, model, values({0.0, 0.0, 0.0}), indices({0, 1, 2}), values({1.0, 1.0, 1.0}), noise, 0);
  ASSERT_EQ(H.rows(), 3u);
  ASSERT_EQ(H.cols(), 3u);
  // H_ij = sum_k x_k^(i+j) / noise_k^2, with weights 1, 1/4, 4, 1 at x = 0, 1, 2, 3.
  const double weight[4] = {1.0, 0.25, 4.0, 1.0};
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) {
      double expected = 0;
      for (int k = 0; k < 4; k++) {
        // Starting from 1 makes the power 1 at x = 0 when i + j is 0, which the constant term
        // needs.
        double power = 1;
        for (int n = 0; n < i + j; n++) power *= k;
        expected += weight[k] * power;
      }
      EXPECT_NEAR(H(i, j), expected, 1e-9 * expected + 1e-12) << i << "," << j;
      // Symmetry is required exactly, not to a tolerance.
      EXPECT_EQ(H(i, j), H(j, i)) << "symmetric at " << i << "," << j;
    }
  }
}

TEST(Hessian, OneVariedAndOneIdleParameter) {
  const RecordedModel model({1.0, 2.0, 3.0},
                            [](double x, const std::vector<double>& p) { return p[0] * x; });
  const List<double> noise(3, 0.5);
  Matrix<double> H;
  hessian(H, model, values({1.0, 7.0}), indices({0}), values({1.0, 1.0}), noise, 0);
  ASSERT_EQ(H.rows(), 1u);
  // Noise 0.5 gives each point the weight 1 / 0.25 = 4, so the sum of squares 14 becomes 56.
  EXPECT_NEAR(H(0, 0), (1.0 + 4.0 + 9.0) * 4.0, 1e-10);
  hessian(H, model, values({1.0, 7.0}), indices({1, 0}), values({1.0, 1.0}), noise, 0);
  // The order 1, 0 puts the idle parameter first. Lowering and raising it gives the same model
  // values, so the difference is exactly 0 and can be compared without tolerance.
  EXPECT_EQ(H(0, 0), 0.0) << "no influence: an exactly zero row and column";
  EXPECT_EQ(H(0, 1), 0.0);
  EXPECT_EQ(H(1, 0), 0.0);
  EXPECT_NEAR(H(1, 1), 56.0, 1e-10);
}

}  // namespace curvature_test
}  // namespace korvex
