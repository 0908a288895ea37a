// The chi-squared objective of a model against data with noise.
#include "korvex/chi2func"

#include <gtest/gtest.h>

#include <vector>

#include "fit_testing.h"
#include "korvex/Exceptions"
#include "list_testing.h"

namespace korvex {
namespace chi2func_test {

using testing::expect_refusals;
using testing::indices;
using testing::RecordedModel;
using testing::values;
using testing::values_of;

TEST(Chi2func, SumsScaledSquares) {
  RecordedModel model({0.0, 1.0, 2.0},
                      [](double x, const std::vector<double>& p) { return p[0] + p[1] * x; });
  const List<double> data = values({1.0, 2.0, 5.0});
  const List<double> noise = values({1.0, 0.5, 2.0});
  const chi2func chi2(model, data, noise);
  // Model (1, 3, 5): residuals 0, 1 and 0, the second scaled by 1 / 0.5.
  EXPECT_EQ(chi2(values({1.0, 2.0})), 4.0);
  // The model is zero everywhere, leaving residuals of size 1, 2 and 5. Divided by the noise they
  // are 1, 4 and 2.5, whose squares are summed.
  EXPECT_EQ(chi2(values({0.0, 0.0})), 1.0 + 16.0 + 6.25);
  // Each evaluation calls the model once for all points, and the calls reach this very object.
  EXPECT_EQ(model.calls.size(), 2u);
  const List<double> none;
  RecordedModel empty({}, [](double, const std::vector<double>&) { return 0.0; });
  // No data points give an empty sum, not a refusal.
  EXPECT_EQ(chi2func(empty, none, none)(values({1.0})), 0.0);
  // The lambda only constructs the objective, so lengths are checked before any evaluation.
  expect_refusals({{"noise of another length", [&] { chi2func(model, data, values({1.0})); },
                    "Mismatch", "chi2func"}});
}

}  // namespace chi2func_test
}  // namespace korvex
