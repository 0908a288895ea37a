// The simplex fit: the fitted values, the chi-squared per point, the covariance against
// its analytic value, and degenerate problems.
#include "korvex/simplex_fit"

#include <gtest/gtest.h>

#include <vector>

#include "fit_testing.h"
#include "korvex/Exceptions"
#include "list_testing.h"

namespace korvex {
namespace simplex_fit_test {

using testing::expect_refusals;
using testing::indices;
using testing::RecordedModel;
using testing::values;
using testing::values_of;

// A straight line a + b x over 11 points, with its covariance sigma^2 (J^T J)^-1 worked out.
struct LineFit {
  RecordedModel model{{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
                      [](double x, const std::vector<double>& p) { return p[0] + p[1] * x; }};
  List<double> data = values({1.1, 2.9, 5.2, 7.1, 8.8, 11.2, 12.9, 15.1, 17.0, 18.8, 21.1});
  static constexpr double sigma = 0.2;
  // J^T J = [[n, sum x], [sum x, sum x^2]] = [[11, 55], [55, 385]], determinant 1210.
  double covariance(int i, int j) const {
    const double inverse[2][2] = {{385.0 / 1210, -55.0 / 1210}, {-55.0 / 1210, 11.0 / 1210}};
    return sigma * sigma * inverse[i][j];
  }
};

TEST(SimplexFitdata, FitsAndEstimatesTheCovariance) {
  const LineFit line;
  const List<double> noise(11, LineFit::sigma);
  fit_result by_list;
  Matrix<double> covariance;
  List<double> p = values({0.0, 1.0});
  simplex_fitdata(by_list, covariance, p, line.model, line.data, 1e-12, indices({0, 1}),
                  values({0.5, 0.5}), noise, 0, 5000);
  EXPECT_TRUE(by_list.converged);
  // Least squares: b = (n sum xy - sum x sum y) / (n sum x^2 - (sum x)^2), a = mean y - b x.
  double sy = 0, sxy = 0;
  for (int k = 0; k <= 10; k++) {
    sy += line.data[k];
    sxy += k * line.data[k];
  }
  const double b = (11 * sxy - 55 * sy) / 1210;
  const double a = (sy - 55 * b) / 11;
  EXPECT_NEAR(p[0], a, 1e-5);
  EXPECT_NEAR(p[1], b, 1e-6);
  const List<double> model = line.model.at({p[0], p[1]});
  double chi2 = 0;
  for (int k = 0; k <= 10; k++)
    chi2 +=
        (model[k] - line.data[k]) * (model[k] - line.data[k]) / (LineFit::sigma * LineFit::sigma);
  EXPECT_DOUBLE_EQ(by_list.value, chi2 / 11) << "chi-squared per point";
  ASSERT_EQ(covariance.rows(), 2u);
  ASSERT_EQ(covariance.cols(), 2u);
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 2; j++)
      EXPECT_NEAR(covariance(i, j), line.covariance(i, j), 1e-9 * line.covariance(0, 0))
          << i << "," << j;

  fit_result by_level;
  Matrix<double> covariance2;
  List<double> q = values({0.0, 1.0});
  simplex_fitdata(by_level, covariance2, q, line.model, line.data, LineFit::sigma, 1e-12,
                  indices({0, 1}), values({0.5, 0.5}), 0, 5000);
  EXPECT_EQ(values_of(q), values_of(p)) << "one noise level is a list of it";
  EXPECT_EQ(by_level.value, by_list.value);
  EXPECT_EQ(by_level.iterations, by_list.iterations);
}

TEST(SimplexFitdata, DegenerateProblemsGiveAWarningAndNoCovariance) {
  struct Case {
    const char* name;
    double (*f)(double, const std::vector<double>&);
    std::vector<double> start;
  };
  const Case cases[] = {
      // The model does not depend on the second parameter: a zero row and column.
      {"parameter without influence",
       [](double x, const std::vector<double>& p) { return p[0] * x; },
       {1.0, 1.0}},
      // Two parameters with the same effect: equal rows, a zero pivot.
      {"parameters with one effect",
       [](double x, const std::vector<double>& p) { return p[0] * x + p[1] * x; },
       {1.0, 1.0}},
  };
  for (const Case& c : cases) {
    RecordedModel model({1.0, 2.0, 3.0, 4.0}, c.f);
    const List<double> data = values({2.0, 4.1, 5.9, 8.0});
    fit_result result;
    Matrix<double> covariance(2, 2, 1.0);
    List<double> p(static_cast<long>(c.start.size()));
    p = BaseList<double>(2, const_cast<double*>(c.start.data()));
    simplex_covariance_warning().reset();
    ::testing::internal::CaptureStderr();
    simplex_fitdata(result, covariance, p, model, data, 0.1, 1e-10, indices({0, 1}),
                    values({0.25, 0.25}), 0, 20);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Warning: calculation of covariance matrix failed (badly defined problem?)\n")
        << c.name;
    EXPECT_TRUE(covariance.empty()) << c.name;
    EXPECT_EQ(covariance.rows(), 0u) << c.name;
    EXPECT_EQ(simplex_covariance_warning().count(), 1u) << c.name;
    EXPECT_EQ(result.iterations, 20u) << c.name << ": the fit result stands";
  }
}

TEST(SimplexFitdata, AnEscalatedWarningFails) {
  RecordedModel model({1.0, 2.0}, [](double x, const std::vector<double>& p) { return p[0] * x; });
  fit_result result;
  Matrix<double> covariance;
  List<double> p = values({1.0, 1.0});
  simplex_covariance_warning().type(5);
  expect_refusals({{"type 5",
                    [&] {
                      simplex_fitdata(result, covariance, p, model, values({1.0, 2.0}), 0.1, 0.1,
                                      indices({0, 1}), values({0.5, 0.5}), 0, 5);
                    },
                    "Failed", "calculation of covariance matrix failed (badly defined problem?)"}});
  simplex_covariance_warning().type(3);
}

}  // namespace simplex_fit_test
}  // namespace korvex
