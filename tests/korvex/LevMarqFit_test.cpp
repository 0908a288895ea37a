// The Levenberg-Marquardt fitter: a noisy exponential decay against its analytic
// covariance, argument checks, the driver's stop rules, damping and failures.
#include "korvex/LevMarqFit"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fit_testing.h"
#include "korvex/Exceptions"
#include "korvex/Random"
#include "korvex/SingularMatrix"
#include "list_testing.h"

namespace korvex {
namespace levmarqfit_test {

using testing::decay_model;
using testing::expect_refusals;
using testing::indices;
using testing::RecordedModel;
using testing::spaced;
using testing::values;
using testing::values_of;

// Ordered comparisons with NaN are false, which both the check of the stop fraction and the
// acceptance of a step have to cope with.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The inverse of a symmetric 3 x 3 matrix by cofactors, independent of the library's LU.
void invert3(const double a[3][3], double out[3][3]) {
  // The cofactors of the first row serve twice: for the determinant and, transposed, as the first
  // column of the inverse.
  const double c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1];
  const double c01 = a[1][2] * a[2][0] - a[1][0] * a[2][2];
  const double c02 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
  // The determinant must not be zero; nothing here tests for it.
  const double det = a[0][0] * c00 + a[0][1] * c01 + a[0][2] * c02;
  // out must not be the same array as a, whose elements are still read after the first results are
  // written.
  out[0][0] = c00 / det;
  out[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det;
  out[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det;
  out[1][0] = c01 / det;
  out[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det;
  out[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det;
  out[2][0] = c02 / det;
  out[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det;
  out[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det;
}

// y = A exp(-k t) + c at t = 0, 0.1, ..., 19.9, with Gaussian noise of sigma 0.05.
struct Decay {
  static constexpr int n = 200;
  static constexpr double amplitude = 10.0, rate = 0.3, offset = 2.0, sigma = 0.05;
  // A fixed seed gives the same noise on each run, so the statistical limits below are met or
  // missed reproducibly.
  static constexpr int seed = 4711;

  Decay() {
    GaussianGenerator noise(seed);
    for (int k = 0; k < n; k++)
      data.push_back(amplitude * std::exp(-rate * t[k]) + offset + sigma * noise.next());
  }
  RecordedModel model() const { return decay_model(t); }
  BaseList<double> data_list() const {
    // data is const inside this const method while the constructor is given a plain double*, hence
    // the cast.
    return BaseList<double>(n, const_cast<double*>(data.data()));
  }
  // sigma^2 (J^T J)^-1 with the analytic Jacobian of the noise-free model.
  void covariance(double out[3][3]) const {
    // Starts from zero because the loop adds up the contributions of the 200 points.
    double jtj[3][3] = {};
    for (int k = 0; k < n; k++) {
      const double e = std::exp(-rate * t[k]);
      // The derivatives with respect to amplitude, rate and offset. At t = 0 they are (1, 0, 1):
      // the first point says nothing about the rate.
      const double j[3] = {e, -amplitude * t[k] * e, 1.0};
      for (int a = 0; a < 3; a++)
        for (int b = 0; b < 3; b++) jtj[a][b] += j[a] * j[b];
    }
    invert3(jtj, out);
    for (int a = 0; a < 3; a++)
      for (int b = 0; b < 3; b++) out[a][b] *= sigma * sigma;
  }

  // The member initialisers run before the constructor body, which relies on t being filled when
  // it computes data.
  std::vector<double> t = spaced(n, 0.1), data;
};

TEST(LevMarqFit, RecoversANoisyExponentialDecay) {
  SCOPED_TRACE("Gaussian noise seed " + std::to_string(Decay::seed));
  const Decay decay;
  const RecordedModel model = decay.model();
  fit_result result;
  Matrix<double> cov;
  List<double> p = values({8.0, 0.2, 1.0});
  // The list after the parameter indices gives one error step per parameter, here about 1 to 5
  // percent of the start values; the final 0 and 100 are the verbosity and the iteration limit.
  fitdata(result, cov, p, model, decay.data_list(), Decay::sigma, 1e-6, indices({0, 1, 2}),
          values({0.1, 0.01, 0.1}), 0, 100);
  ASSERT_TRUE(result.converged);
  // The model is not linear in the rate, so a single step from this start should not be enough.
  EXPECT_GT(result.iterations, 1u);
  double expected[3][3];
  decay.covariance(expected);
  const double truth[3] = {Decay::amplitude, Decay::rate, Decay::offset};
  // Noise moves the estimates away from the truth, so each is allowed four of its own standard
  // deviations, taken from the analytic covariance.
  for (int a = 0; a < 3; a++)
    EXPECT_LT(std::fabs(p[a] - truth[a]), 4 * std::sqrt(expected[a][a])) << "parameter " << a;
  ASSERT_EQ(cov.rows(), 3u);
  ASSERT_EQ(cov.cols(), 3u);
  // The 5 percent leave room for the fit taking its derivatives at the fitted parameters, while
  // the analytic values use the true ones.
  for (int a = 0; a < 3; a++)
    for (int b = 0; b < 3; b++)
      EXPECT_NEAR(cov(a, b), expected[a][b], 0.05 * std::fabs(expected[a][b]))
          << "covariance " << a << "," << b;
  // Normalised chi-squared near 1 for the right noise level.
  EXPECT_NEAR(result.value, 1.0, 0.2);
  List<double> residual_model = model.at(values_of(p));
  double chi2 = 0;
  for (int k = 0; k < Decay::n; k++) {
    const double r = (decay.data[k] - residual_model[k]) / Decay::sigma;
    chi2 += r * r;
  }
  // The reported value is the sum divided by the 200 points, not by the 197 degrees of freedom.
  EXPECT_NEAR(result.value, chi2 / Decay::n, 1e-12);
}

TEST(LevMarqFit, NoiseLevelIsANoiseListOfOneValue) {
  const Decay decay;
  const RecordedModel model = decay.model();
  fit_result by_level, by_list;
  Matrix<double> cov_level, cov_list;
  List<double> p = values({8.0, 0.2, 1.0});
  // Copied before the first fit, which overwrites p with its result.
  List<double> q = p;
  // The two forms order their arguments differently: a noise level stands before the stop
  // fraction, a noise list after the error steps. Level and fraction are both plain doubles, so
  // exchanging them would still compile.
  fitdata(by_level, cov_level, p, model, decay.data_list(), Decay::sigma, 1e-6, indices({0, 1, 2}),
          values({0.1, 0.01, 0.1}), 0, 100);
  fitdata(by_list, cov_list, q, model, decay.data_list(), 1e-6, indices({0, 1, 2}),
          values({0.1, 0.01, 0.1}), List<double>(Decay::n, Decay::sigma), 0, 100);
  // Exact equality: a level has to go through the same arithmetic as a list filled with it, down
  // to the number of iterations.
  EXPECT_EQ(values_of(p), values_of(q));
  EXPECT_EQ(by_level.value, by_list.value);
  EXPECT_EQ(by_level.iterations, by_list.iterations);
  EXPECT_EQ(values_of(cov_level.row()), values_of(cov_list.row()));
}

// p0 at every point: derivative 1, and a step of exactly 0 when the residuals cancel.
RecordedModel constant_model(std::size_t n) {
  // The model ignores its abscissae; the zeros only set the number of points.
  return RecordedModel(std::vector<double>(n, 0.0),
                       [](double, const std::vector<double>& p) { return p[0]; });
}

TEST(LevMarqFit, ArgumentChecksComeFirst) {
  const RecordedModel model = constant_model(2);
  const List<double> data = values({1.0, 3.0});
  const List<double> p = values({2.0, 5.0});
  const List<double> errors = values({1.0, 1.0});
  double chi2 = 0;
  expect_refusals({
      {"no varied parameter", [&] { LevMarqFit(chi2, p, model, data, indices({}), 1.0, errors); },
       "Invalid parameter", "fitdata"},
      {"more varied than parameters",
       [&] {
         // Three indices exceed the two parameters and also the two points. The error is the one
         // for parameters, so that count is checked first.
         LevMarqFit(chi2, p, model, data, indices({0, 1, 0}), 1.0, errors);
       },
       "Invalid parameter", "fitdata"},
      {"more varied than points",
       [&] {
         // With three parameters the first count passes, and the comparison with the two data
         // points fails with a different error.
         LevMarqFit(chi2, values({1.0, 2.0, 3.0}), model, data, indices({0, 1, 2}), 1.0,
                    values({1.0, 1.0, 1.0}));
       },
       "Failed", "fitdata"},
      {"errors of another length",
       [&] { LevMarqFit(chi2, p, model, data, indices({0}), 1.0, values({1.0})); }, "Mismatch",
       "fitdata: number of parameters doesn't match number of error steps"},
      {"noise level 0", [&] { LevMarqFit(chi2, p, model, data, indices({0}), 0.0, errors); },
       "Invalid parameter", "fitdata: noise vector contains zero or negative elements"},
      {"a noise entry 0",
       [&] {
         // In the constructor a noise list follows the error steps, whereas a single noise level
         // comes before them.
         LevMarqFit(chi2, p, model, data, indices({0}), errors, values({1.0, 0.0}));
       },
       "Invalid parameter", "fitdata: noise vector contains zero or negative elements"},
      {"noise list of another length",
       [&] { LevMarqFit(chi2, p, model, data, indices({0}), errors, values({1.0})); }, "Mismatch",
       "fitdata"},
      {"varied parameter with error 0",
       [&] {
         // Only the varied parameter 0 has the zero error here; the same zero on the fixed
         // parameter is accepted below.
         LevMarqFit(chi2, p, model, data, indices({0}), 1.0, values({0.0, 1.0}));
       },
       "Invalid parameter", "LevMarqFit: error must not be zero"},
      {"index beyond the parameters",
       [&] { LevMarqFit(chi2, p, model, data, indices({2}), 1.0, errors); }, "Bad index",
       "fitdata (requested element 2 when object has only 2 elements)"},
  });
  EXPECT_TRUE(model.calls.empty()) << "no evaluation before the checks pass";
  // A fixed parameter may have error 0, and there may be as many varied ones as points.
  const LevMarqFit fitter(chi2, p, model, data, indices({0}), 1.0, values({1.0, 0.0}));
  // The constructor already evaluates the start and writes its chi-squared: ((1 - 2)^2 + (3 -
  // 2)^2) / 2 = 1.
  EXPECT_EQ(chi2, 1.0);
  EXPECT_EQ(model.calls.size(), 3u) << "2 nvar for the derivatives, 1 for the model";
  const RecordedModel two = RecordedModel(
      {0.0, 1.0}, [](double x, const std::vector<double>& q) { return q[0] + q[1] * x; });
  const LevMarqFit square(chi2, p, two, data, indices({0, 1}), 1.0, errors);
  // At (2, 5) the model gives 2 and 7 against data of 1 and 3, hence residuals of -1 and -4.
  EXPECT_EQ(chi2, (1.0 + 16.0) / 2);
}

TEST(LevMarqFit, DriverArgumentChecks) {
  const RecordedModel model = constant_model(2);
  const List<double> data = values({1.0, 3.0});
  fit_result result;
  Matrix<double> cov;
  List<double> p = values({2.0});
  struct Case {
    const char* name;
    double stop;
    int itmax;
  };
  // The stop fraction has to lie strictly between 0 and 1. NaN is neither <= 0 nor >= 1, so a
  // check made only of those two comparisons would let it pass.
  const Case cases[] = {
      {"negative limit", 0.1, -1},
      {"stop 0", 0.0, 10},
      {"stop 1", 1.0, 10},
      {"stop NaN", nan, 10},
  };
  for (const Case& c : cases) {
    expect_refusals({{c.name,
                      [&] {
                        fitdata(result, cov, p, model, data, 1.0, c.stop, indices({0}),
                                values({1.0}), 0, c.itmax);
                      },
                      "Invalid parameter", "fitdata"}});
    EXPECT_TRUE(model.calls.empty()) << c.name << ": refused before any evaluation";
  }
}

TEST(LevMarqFit, IterationLimitZero) {
  const Decay decay;
  const RecordedModel model = decay.model();
  fit_result result;
  // The wrong shape and the 42 are markers: the 3 x 3 result of a finished fit would replace both.
  Matrix<double> cov(1, 1, 42.0);
  List<double> p = values({8.0, 0.2, 1.0});
  double initial = 0;
  LevMarqFit fitter(initial, p, model, decay.data_list(), indices({0, 1, 2}), Decay::sigma,
                    values({0.1, 0.01, 0.1}));
  // This form takes a fitter that has already evaluated its start. With a limit of 0 no step is
  // made, and the value handed in as the initial chi-squared is reported back.
  fitdata(result, cov, p, fitter, 0, initial, 0.01, 0);
  EXPECT_EQ(result.value, initial);
  EXPECT_EQ(result.iterations, 0u);
  EXPECT_FALSE(result.converged);
  EXPECT_EQ(values_of(p), (std::vector<double>{8.0, 0.2, 1.0}));
  ASSERT_EQ(cov.rows(), 1u) << "covariance untouched";
  EXPECT_EQ(cov(0, 0), 42.0);
}

TEST(LevMarqFit, IterationLimitIsHonouredAndReported) {
  const Decay decay;
  // The stop fraction of 1e-12 is far too small to be met in three steps, so the limit is what
  // ends each of these fits.
  for (int itmax : {1, 2, 3}) {
    const RecordedModel model = decay.model();
    fit_result result;
    Matrix<double> cov;
    List<double> p = values({8.0, 0.2, 1.0});
    fitdata(result, cov, p, model, decay.data_list(), Decay::sigma, 1e-12, indices({0, 1, 2}),
            values({0.1, 0.01, 0.1}), 0, itmax);
    EXPECT_EQ(result.iterations, static_cast<std::size_t>(itmax));
    EXPECT_FALSE(result.converged) << "itmax " << itmax;
    // Parameters and chi-squared are returned without convergence, but a covariance is not.
    EXPECT_TRUE(cov.empty()) << "itmax " << itmax;
    // Per evaluation 2 nvar + 1 model calls: the start, then one per step.
    EXPECT_EQ(model.calls.size(), 7u * static_cast<std::size_t>(itmax + 1)) << itmax;
    EXPECT_NE(values_of(p), (std::vector<double>{8.0, 0.2, 1.0}))
        << "the parameters of the last accepted step";
    // The value is the chi-squared of the parameters returned.
    const List<double> m = model.at(values_of(p));
    double chi2 = 0;
    for (int k = 0; k < Decay::n; k++)
      chi2 += (decay.data[k] - m[k]) * (decay.data[k] - m[k]) / (Decay::sigma * Decay::sigma);
    // The tolerance is relative because after so few steps chi-squared may still be far above 1.
    EXPECT_NEAR(result.value, chi2 / Decay::n, 1e-9 * result.value) << itmax;
  }
}

TEST(LevMarqFit, AnUnchangedChiSquaredConverges) {
  struct Case {
    const char* name;
    std::vector<double> data;
    double start;
    double value;
    bool warned;
  };
  // Each start is the mean of its data, which is the least-squares optimum of a constant, so the
  // first step has nowhere to go.
  const Case cases[] = {
      // Residuals -1 and 1 cancel: the step is 0 and the chi-squared (1 + 1) / 2 stays.
      {"at the minimum", {1.0, 3.0}, 2.0, 1.0, false},
      // A perfect fit, chi-squared 0: a fractional change of 0, not 0 / 0.
      {"perfect fit", {2.0, 2.0}, 2.0, 0.0, false},
      // (4 + 4) / 2 = 4 > 2, improved by less than 5%.
      {"no improvement above 2", {0.0, 4.0}, 2.0, 4.0, true},
  };
  for (const Case& c : cases) {
    const RecordedModel model = constant_model(2);
    fit_result result;
    Matrix<double> cov;
    List<double> p = values({c.start});
    // The counter belongs to a warning shared between fits, so counts from earlier cases or tests
    // have to be cleared first.
    small_improvement_warning().reset();
    ::testing::internal::CaptureStderr();
    fitdata(result, cov, p, model, BaseList<double>(2, const_cast<double*>(c.data.data())), 1.0,
            0.01, indices({0}), values({1.0}), 0, 10);
    // The third case does raise the warning, yet nothing may be printed; only the counter below
    // shows it.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.name << ": counted only";
    EXPECT_TRUE(result.converged) << c.name;
    EXPECT_EQ(result.iterations, 1u) << c.name;
    EXPECT_EQ(result.value, c.value) << c.name;
    EXPECT_EQ(p[0], c.start) << c.name;
    ASSERT_EQ(cov.rows(), 1u) << c.name;
    // alpha = 2 / 1^2 with the derivative 1 (to rounding).
    EXPECT_NEAR(cov(0, 0), 0.5, 1e-12) << c.name;
    // The warning needs both conditions: the first two cases do not improve either, but their
    // chi-squared is not above 2.
    EXPECT_EQ(small_improvement_warning().count(), c.warned ? 1u : 0u) << c.name;
  }
}

TEST(LevMarqFit, EscalatedSmallImprovementWarningFails) {
  const RecordedModel model = constant_model(2);
  fit_result result;
  Matrix<double> cov;
  List<double> p = values({2.0});
  // Type 5 turns the warning from a count into a Failed exception with the same text.
  small_improvement_warning().type(5);
  expect_refusals({{"type 5",
                    [&] {
                      fitdata(result, cov, p, model, values({0.0, 4.0}), 1.0, 0.01, indices({0}),
                              values({1.0}), 0, 10);
                    },
                    "Failed",
                    "Small (<5%) improvement in chi^2 observed. Fitting against relatively large "
                    "non-fitted background without increasing convergence tolerance or masking "
                    "out non-fitted regions will introduce inaccuracies."}});
  // The warning object outlives this test; left at type 5 it would make later fits throw.
  small_improvement_warning().type(3);
  // The type was changed on this one warning, and its root has to be unaffected.
  EXPECT_EQ(levmarq_warning_root().effective_type(), 1);
}

TEST(LevMarqFit, ConvergesInOneStepBelowTheStopFraction) {
  // A line started a little off its least-squares solution (1, 2): the first step gains
  // less than half of the chi-squared and ends the fit.
  const RecordedModel line({0.0, 1.0, 2.0, 3.0},
                           [](double x, const std::vector<double>& q) { return q[0] + q[1] * x; });
  const List<double> data = values({1.1, 2.9, 5.1, 6.9});
  fit_result result;
  Matrix<double> cov;
  List<double> p = values({1.0, 2.0});
  // At the start all residuals are 0.1 in size, so chi-squared is 1. The optimum, (1.06, 1.96),
  // has about 0.8: a change of 0.2, below the stop fraction of 0.5.
  fitdata(result, cov, p, line, data, 0.1, 0.5, indices({0, 1}), values({0.1, 0.1}), 0, 10);
  EXPECT_TRUE(result.converged);
  EXPECT_EQ(result.iterations, 1u);
  EXPECT_EQ(cov.rows(), 2u);
}

TEST(LevMarqFit, ALooseStopStillEndsAtTheOptimum) {
  // The stop fraction no longer ends a fit on its own: with 0.9, which the first step
  // meets, the fit ends where one with 1e-10 does, within a tenth of each error.
  const Decay decay;
  const RecordedModel model = decay.model();
  fit_result tight, loose;
  Matrix<double> cov_tight, cov_loose;
  List<double> p = values({8.0, 0.2, 1.0});
  List<double> q = p;
  fitdata(tight, cov_tight, p, model, decay.data_list(), Decay::sigma, 1e-10, indices({0, 1, 2}),
          values({0.1, 0.01, 0.1}), 0, 100);
  fitdata(loose, cov_loose, q, model, decay.data_list(), Decay::sigma, 0.9, indices({0, 1, 2}),
          values({0.1, 0.01, 0.1}), 0, 100);
  ASSERT_TRUE(tight.converged);
  ASSERT_TRUE(loose.converged);
  // The first step already satisfies the fraction of 0.9, so a second iteration shows that
  // something further is required before the fit ends.
  EXPECT_GT(loose.iterations, 1u);
  // The tight fit stands in for the optimum, and the square root of its diagonal covariance
  // element is the error of the parameter.
  for (int a = 0; a < 3; a++)
    EXPECT_LT(std::fabs(q[a] - p[a]), 0.1 * std::sqrt(cov_tight(a, a))) << "parameter " << a;
  // chi-squared within 0.01 of one unit of the optimum's.
  EXPECT_LT((loose.value - tight.value) * Decay::n, 0.01);
}

TEST(LevMarqFit, BoundsGiveTheBoundedOptimum) {
  // y = a + b x at x = 0, 1, 2, 3 (noise 1): the unbounded solution is b = Sxy / Sxx =
  // 9.4 / 5 = 1.88, a = 3.9 - 1.5 b = 1.08. Bounded to b >= 2.5 the optimum holds b on its
  // bound with a = mean(y - 2.5 x) = 0.15,
  // without variance for b and with sigma^2 / 4 for a; bounded to b <= 3, inside, it is the
  // unbounded one with the covariance of the normal matrix [[4, 6], [6, 14]]^-1.
  const RecordedModel line({0.0, 1.0, 2.0, 3.0},
                           [](double x, const std::vector<double>& q) { return q[0] + q[1] * x; });
  const List<double> data = values({1.0, 3.0, 5.0, 6.6});
  // An infinite limit leaves that side open; the intercept has no bound in either case.
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double lower, upper, start, a, b;
    double cov[2][2];
  };
  // The second case starts exactly on its upper bound of 3. That is a permitted start, and the
  // parameter has to be able to leave the bound for 1.88.
  const Case cases[] = {
      {"on the bound", 2.5, inf, 3.0, 0.15, 2.5, {{0.25, 0.0}, {0.0, 0.0}}},
      {"inside", -inf, 3.0, 3.0, 1.08, 1.88, {{0.7, -0.3}, {-0.3, 0.2}}},
  };
  for (const Case& c : cases) {
    double initial = 0;
    const List<double> start = values({0.0, c.start});
    const List<size_t> varied = indices({0, 1});
    const List<double> errors = values({0.5, 0.5});
    const List<double> lower = values({-inf, c.lower}), upper = values({inf, c.upper});
    // Bounds are handed over as pointers, one value per parameter, so both lists are named objects
    // and not temporaries.
    LevMarqFit fitter(initial, start, line, data, varied, 1.0, errors, &lower, &upper);
    fit_result result;
    Matrix<double> cov;
    List<double> p = start;
    fitdata(result, cov, p, fitter, 0, initial, 1e-4, 50);
    ASSERT_TRUE(result.converged) << c.name;
    // Within a thousandth of an error (0.5 and more); b exactly on its bound.
    EXPECT_NEAR(p[0], c.a, 1e-3) << c.name;
    // The tolerance is 0 for the case that ends on its bound, as a held parameter must equal the
    // bound and not merely approach it.
    EXPECT_NEAR(p[1], c.b, c.b == c.lower ? 0.0 : 1e-3) << c.name;
    ASSERT_EQ(cov.rows(), 2u) << c.name;
    for (int i = 0; i < 2; i++)
      for (int j = 0; j < 2; j++) EXPECT_NEAR(cov(i, j), c.cov[i][j], 1e-9) << c.name;
    // held reports the state at the end of the fit, so it is false for the case that only started
    // on its bound.
    EXPECT_EQ(fitter.held(1), c.b == c.lower) << c.name;
    // Every evaluation, the differences included, within the bounds.
    for (const std::vector<double>& call : line.calls) {
      ASSERT_GE(call[1], c.lower) << c.name;
      ASSERT_LE(call[1], c.upper) << c.name;
    }
    // The model is shared by both cases, and calls made above 3 in the first would break the upper
    // bound of the second.
    line.calls.clear();
  }
  double initial = 0;
  const List<double> start = values({0.0, 3.0});
  const List<size_t> varied = indices({0, 1});
  const List<double> errors = values({0.5, 0.5});
  // These trigger the refusals in turn: one value for two parameters, a lower bound without an
  // upper one, and a start of 3.0 below 3.5. A start outside is refused, not moved to the bound.
  const List<double> one = values({0.0}), low = values({-inf, 3.5}), high = values({inf, inf});
  expect_refusals(
      {{"lengths",
        [&] { LevMarqFit fitter(initial, start, line, data, varied, 1.0, errors, &one, &one); },
        "Mismatch", "LevMarqFit: bounds"},
       {"one missing",
        [&] { LevMarqFit fitter(initial, start, line, data, varied, 1.0, errors, &low); },
        "Mismatch", "LevMarqFit: bounds"},
       {"start outside",
        [&] { LevMarqFit fitter(initial, start, line, data, varied, 1.0, errors, &low, &high); },
        "Invalid parameter", "LevMarqFit: start outside bounds"}});
}

TEST(LevMarqFit, AStalledStepIsNotConvergence) {
  // Every trial after the start is NaN: the damping rises tenfold each time until its
  // steps can no longer move (past 1e12 after 16 of them), and the fit ends there, before
  // its limit, as not converged with the start kept.
  std::size_t calls = 0;
  const RecordedModel model({0.0, 1.0, 2.0}, [&](double x, const std::vector<double>& q) {
    // The counter runs per point: the start takes 2 * 2 + 1 = 5 evaluations of 3 points, so call
    // 16 is the first to give NaN.
    return ++calls > 5 * 3 ? nan : q[0] + q[1] * x;
  });
  fit_result result;
  Matrix<double> cov;
  List<double> p = values({0.0, 1.0});
  fitdata(result, cov, p, model, values({1.0, 2.0, 4.0}), 1.0, 0.01, indices({0, 1}),
          values({1.0, 1.0}), 0, 100);
  // From 0.001, fifteen tenfold rises reach 1e12 and the sixteenth gives 1e13, so the fit ends
  // well before its limit of 100.
  EXPECT_EQ(result.iterations, 16u);
  EXPECT_FALSE(result.converged);
  EXPECT_EQ(values_of(p), (std::vector<double>{0.0, 1.0}));
  // An empty covariance keeps the stalled start from looking like a fitted result.
  EXPECT_TRUE(cov.empty());
}

TEST(LevMarqFit, RejectedStepsRaiseTheDamping) {
  // After the 2 nvar + 1 evaluations of the start (3 points each) every value is NaN:
  // each trial is rejected and lambda grows tenfold, without ending the loop before the
  // limit.
  std::size_t calls = 0;
  const RecordedModel model({0.0, 1.0, 2.0}, [&](double x, const std::vector<double>& q) {
    return ++calls > 5 * 3 ? nan : q[0] + q[1] * x;
  });
  const List<double> data = values({1.0, 2.0, 4.0});
  double initial = 0;
  const List<double> start = values({0.0, 1.0});
  // The fitter keeps views of its lists: they must outlive it.
  const List<size_t> varied = indices({0, 1});
  const List<double> errors = values({1.0, 1.0});
  LevMarqFit fitter(initial, start, model, data, varied, 1.0, errors);
  // The damping at the start, on which the expected values after rejected and accepted steps are
  // based.
  EXPECT_EQ(fitter.lambda(), 0.001);
  fit_result result;
  Matrix<double> cov;
  List<double> p = start;
  fitdata(result, cov, p, fitter, 0, initial, 0.01, 4);
  EXPECT_EQ(result.iterations, 4u);
  EXPECT_FALSE(result.converged);
  EXPECT_EQ(result.value, initial) << "a NaN step leaves the chi-squared to compare with";
  // Four rejections: 0.001 * 10^4 = 10.
  EXPECT_DOUBLE_EQ(fitter.lambda(), 10.0);
  // p comes back as the last accepted parameters, here the start, and not as the trial that gave
  // NaN.
  EXPECT_EQ(values_of(p), values_of(start));
  EXPECT_TRUE(cov.empty());
}

TEST(LevMarqFit, AcceptedStepsLowerTheDamping) {
  const RecordedModel line({0.0, 1.0, 2.0},
                           [](double x, const std::vector<double>& q) { return q[0] + q[1] * x; });
  // These values lie exactly on 1 + 2x, so the solution is known and an undamped step would reach
  // it at once.
  const List<double> data = values({1.0, 3.0, 5.0});
  double initial = 0;
  const List<double> start = values({0.0, 0.0});
  const List<size_t> varied = indices({0, 1});
  const List<double> errors = values({1.0, 1.0});
  LevMarqFit fitter(initial, start, line, data, varied, 1.0, errors);
  fitter.verbosity(0);
  // One step driven by hand, without the stop rules of fitdata; it returns the chi-squared that
  // chi2() then reports.
  const double chi2 = fitter.iterate();
  EXPECT_LT(chi2, initial);
  EXPECT_EQ(fitter.chi2(), chi2);
  // An accepted step divides the damping by ten, from 0.001 to 1e-4.
  EXPECT_DOUBLE_EQ(fitter.lambda(), 1e-4);
  // Gauss-Newton on a line lands on the solution up to the damping.
  EXPECT_NEAR(fitter.parameters()[0], 1.0, 1e-2);
  EXPECT_NEAR(fitter.parameters()[1], 2.0, 1e-2);
  // The fitted values have to belong to the accepted parameters, not to the start or to a point
  // shifted for a derivative.
  const BaseList<double> fitted = fitter.fit_values();
  for (int k = 0; k < 3; k++)
    EXPECT_DOUBLE_EQ(fitted[k], fitter.parameters()[0] + fitter.parameters()[1] * k);
}

TEST(LevMarqFit, VerboseProgress) {
  struct Case {
    const char* name;
    int verbosity, itmax;
    std::string output;
  };
  // The start is the optimum with chi-squared 1, so the fit ends after one step and prints one
  // step line. The 0 in brackets is the fractional change (1 - 1) / 1, and 0.001 is the starting
  // damping.
  const Case cases[] = {
      {"quiet", 0, 5, ""},
      {"verbosity 1", 1, 5,
       "Initial (normalised) chi^2: 1 (calculated on 2 data points)\nStep  Parameters... chi^2\n"
       "1: (2) \t1\n"},
      {"verbosity 2", 2, 5,
       "Initial (normalised) chi^2: 1 (calculated on 2 data points)\n"
       "Stop parameter (fractional change in chi^2): 0.01\nStep  Parameters... lambda chi^2stop \n"
       "1: (2) \t0.001 \t1 (0)\n"},
      {"no header for one step", 1, 1,
       "Initial (normalised) chi^2: 1 (calculated on 2 data points)\n1: (2) \t1\n"},
  };
  for (const Case& c : cases) {
    const RecordedModel model = constant_model(2);
    fit_result result;
    Matrix<double> cov;
    List<double> p = values({2.0});
    ::testing::internal::CaptureStdout();
    // The limit matters to the output too: the column header appears with a limit of 5 but not
    // with 1, although both fits make one step.
    fitdata(result, cov, p, model, values({1.0, 3.0}), 1.0, 0.01, indices({0}), values({1.0}),
            c.verbosity, c.itmax);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.output) << c.name;
  }
}

TEST(LevMarqFit, FailuresPassOutWithNothingWritten) {
  // The second parameter has no influence: the first settles, and the curvature, with a
  // zero row, has no inverse.
  const RecordedModel idle({0.0, 1.0, 2.0},
                           [](double x, const std::vector<double>& q) { return q[0] * x; });
  fit_result result;
  Matrix<double> cov(1, 1, 42.0);
  // The optimum of the first parameter is 2, so an early write of the result would show as a
  // change from 1.
  List<double> p = values({1.0, 1.0});
  try {
    fitdata(result, cov, p, idle, values({0.0, 2.0, 4.0}), 1.0, 0.01, indices({0, 1}),
            values({1.0, 1.0}), 0, 10);
    ADD_FAILURE() << "no exception";
  } catch (const SingularMatrix<double>& exc) {
    EXPECT_STREQ(exc.message(), "inv: singular matrix");
    ASSERT_EQ(exc.matrix().rows(), 2u);
    // The exception keeps the curvature without damping: the element of the idle parameter is
    // exactly 0.
    EXPECT_EQ(exc.matrix()(1, 1), 0.0);
  }
  EXPECT_EQ(values_of(p), (std::vector<double>{1.0, 1.0}));
  EXPECT_EQ(cov(0, 0), 42.0);

  std::size_t calls = 0;
  const RecordedModel failing({0.0, 1.0}, [&](double x, const std::vector<double>& q) {
    // The start uses 5 evaluations of 2 points, 10 calls, so the twelfth falls in the first
    // evaluation after it, when the fit is already under way.
    if (++calls == 12) throw Failed("model");
    return q[0] + q[1] * x;
  });
  expect_refusals({{"model failure",
                    [&] {
                      fitdata(result, cov, p, failing, values({5.0, 7.0}), 1.0, 1e-9,
                              indices({0, 1}), values({1.0, 1.0}), 0, 10);
                    },
                    "Failed", "model"}});
  // An exception from the model reaches the caller unchanged, and p still holds the start.
  EXPECT_EQ(values_of(p), (std::vector<double>{1.0, 1.0}));
}

TEST(LevMarqFit, DegenerateCurvatureGivesNoCovariance) {
  // Two parameters with one effect: equal rows of alpha, which inv refuses rather than
  // turning its replaced zero pivot into covariances of order 1e20.
  const RecordedModel twins(
      {1.0, 2.0, 3.0}, [](double x, const std::vector<double>& q) { return q[0] * x + q[1] * x; });
  double initial = 0;
  // The derivatives are x for both parameters, so each element of alpha is 1 + 4 + 9 = 14 up to
  // rounding, and elimination leaves a zero pivot.
  LevMarqFit fitter(initial, values({1.0, 1.0}), twins, values({2.0, 4.0, 6.5}), indices({0, 1}),
                    1.0, values({1.0, 1.0}));
  Matrix<double> cov(1, 1, 42.0);
  // Different from the fitter's own start of (1, 1), so that copying the parameters out before the
  // inversion fails would be noticed.
  List<double> p = values({7.0, 7.0});
  try {
    // Called without any step, so it inverts the curvature the constructor computed at the start.
    fitter.results(cov, p);
    ADD_FAILURE() << "no exception";
  } catch (const SingularMatrix<double>& exc) {
    EXPECT_STREQ(exc.message(), "inv: singular matrix");
  }
  EXPECT_EQ(cov(0, 0), 42.0);
  EXPECT_EQ(values_of(p), (std::vector<double>{7.0, 7.0}));
}

TEST(LevMarqFit, ThreadRequestsAreIgnored) {
  const RecordedModel model = constant_model(2);
  double initial = 0;
  LevMarqFit fitter(initial, values({2.0}), model, values({1.0, 3.0}), indices({0}), 1.0,
                    values({1.0}));
  ::testing::internal::CaptureStderr();
  // The request is answered with a warning on stderr instead of an exception, so callers that ask
  // for threads keep working.
  fitter.threads(4);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "WARNING: calc to LevMarqFit::threads ignored\n");
  // The request must also leave the fit as it was, with the chi-squared of the start.
  EXPECT_EQ(fitter.chi2(), initial);
}

}  // namespace levmarqfit_test
}  // namespace korvex
