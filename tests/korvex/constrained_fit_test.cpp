// The fitters over parameter lists: bounds that hold during every evaluation, fixed
// parameters, equality with the plain fitters, covariance and curvature, and parameters
// left as they were when nothing is written back.
#include "korvex/constrained_fit"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fit_testing.h"
#include "korvex/BoundFunction"
#include "korvex/Exceptions"
#include "korvex/LevMarqFit"
#include "korvex/List"
#include "korvex/SingularMatrix"
#include "korvex/covariance"
#include "korvex/curvature"
#include "korvex/simplex_fit"
#include "list_testing.h"
#include "rosenbrock_testing.h"

namespace korvex {
namespace constrained_fit_test {

using testing::expect_refusals;
using testing::indices;
using testing::RecordedModel;
using testing::RecordedObjective;
using testing::rosenbrock;
using testing::values;
using testing::values_of;

TEST(MinimiseSimplex, RosenbrockWithAnActiveLowerLimitAndAFixedParameter) {
  // From (-1.2, 1) to the minimum (1, 1); w >= 0 is held at its limit against the pull of
  // (w + 1)^2, and the fixed z adds (z - 3)^2 = 4 while it stays at 5: 5 at the solution.
  RecordedObjective objective([](const std::vector<double>& p) {
    // At the solution the terms are 0 for x = y = 1, 4 for z = 5 and 1 for w = 0. Without its
    // limit w would go on to -1 and the sum would drop to 4.
    return rosenbrock(p) + (p[2] - 3.0) * (p[2] - 3.0) + (p[3] + 1.0) * (p[3] + 1.0);
  });
  List<Parameter> p;
  p.push_back(Parameter("x", -1.2, 0.1));
  p.push_back(Parameter("y", 1.0, 0.1));
  p.push_back(Parameter("z", 5.0, 0.1));
  p.back().fixed(true);
  p.push_back(Parameter("w", 1.0, 0.1));
  p.back().constrain(LowerBoundFunction(0.0));
  fit_result result;
  minimise_simplex(result, p, objective, 0, 5000, 1e-12);
  EXPECT_TRUE(result.converged);
  EXPECT_LT(result.iterations, 5000u);
  EXPECT_NEAR(p[0].value(), 1.0, 1e-4);
  EXPECT_NEAR(p[1].value(), 1.0, 1e-4);
  EXPECT_EQ(p[2].value(), 5.0);
  // No tolerance here: the search moves an internal value, and its mapping to w cannot give less
  // than the limit.
  EXPECT_GE(p[3].value(), 0.0);
  EXPECT_LT(p[3].value(), 1e-4) << "at the lower limit";
  EXPECT_NEAR(result.value, 5.0, 1e-6);
  EXPECT_EQ(p[3].value(), LowerBoundFunction(0.0).to_external_value(p[3].internal()))
      << "value and internal value agree";
  // Makes sure the loop below has real work to do; with an empty record it would pass without
  // checking anything.
  ASSERT_GT(objective.calls.size(), 100u);
  for (const std::vector<double>& call : objective.calls) {
    ASSERT_GE(call[3], 0.0) << "every evaluation inside the bound";
    ASSERT_EQ(call[2], 5.0) << "the fixed parameter never moves";
  }
}

TEST(MinimiseSimplex, IterationLimitIsReported) {
  RecordedObjective objective(rosenbrock);
  List<Parameter> p;
  p.push_back(Parameter(-1.2, 0.1));
  p.push_back(Parameter(1.0, 0.1));
  fit_result result;
  // Twenty-five iterations are too few to converge, so the fit must stop at the limit and say so
  // without throwing.
  minimise_simplex(result, p, objective, 0, 25, 1e-10);
  EXPECT_EQ(result.iterations, 25u);
  EXPECT_FALSE(result.converged);
  // The reported value must belong to the parameters written back, not to some other point that
  // was tried.
  EXPECT_EQ(result.value, rosenbrock({p[0].value(), p[1].value()}));
}

// y = A exp(-k t) + c at t = 0 .. 9.5 with a small fixed pattern as noise.
struct Decay {
  // Must stay declared before data: members are initialised in declaration order, and the
  // initialiser of data evaluates the model.
  RecordedModel model = testing::decay_model(testing::spaced(20, 0.5));
  List<double> data = [this] {
    // The parameters behind the data are A = 5, k = 0.4 and c = 1. The pattern +0.02, -0.01, -0.01
    // sums to zero over three points, so it hardly shifts the best fit.
    List<double> d = model.at({5.0, 0.4, 1.0});
    for (std::size_t k = 0; k < d.size(); k++) d[k] += (k % 3 == 0 ? 0.02 : -0.01);
    // Forgets the evaluation that produced the data, so a test sees just the calls made by its
    // fit.
    model.calls.clear();
    return d;
  }();
  List<double> noise = List<double>(20, 0.02);
};

// Starts away from the values behind the data, so a fit has to move all three. The last number of
// each parameter is the one the plain fitters receive in a separate list, {0.1, 0.01, 0.1}.
List<Parameter> decay_parameters() {
  List<Parameter> p;
  p.push_back(Parameter("A", 4.0, 0.1));
  p.push_back(Parameter("k", 0.3, 0.01));
  p.push_back(Parameter("c", 0.8, 0.1));
  return p;
}

TEST(FitGradient, UnboundedParametersGiveThePlainFit) {
  const Decay decay;
  List<Parameter> p = decay_parameters();
  fit_result wrapped;
  Matrix<double> cov_wrapped;
  fit_gradient(wrapped, cov_wrapped, p, decay.model, decay.data, 1e-8, decay.noise, 0, 100);
  fit_result plain;
  Matrix<double> cov_plain;
  List<double> q = values({4.0, 0.3, 0.8});
  // Same starting values, steps, noise and tolerance, with all three indices variable. Without
  // bounds the wrapper should add no arithmetic of its own, hence the exact comparisons below.
  fitdata(plain, cov_plain, q, decay.model, decay.data, 1e-8, indices({0, 1, 2}),
          values({0.1, 0.01, 0.1}), decay.noise, 0, 100);
  // Two fits that both failed could also agree, which would prove nothing.
  ASSERT_TRUE(plain.converged);
  EXPECT_EQ(wrapped.converged, plain.converged);
  EXPECT_EQ(wrapped.iterations, plain.iterations);
  EXPECT_EQ(wrapped.value, plain.value);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(p[i].value(), q[i]) << i;
    // Without a bound the internal value is the value itself.
    EXPECT_EQ(p[i].internal(), q[i]) << i;
  }
  EXPECT_EQ(values_of(cov_wrapped.row()), values_of(cov_plain.row()));

  // The alias by which the fitting runs call it, and one noise level for all points.
  List<Parameter> r = decay_parameters();
  fit_result aliased;
  Matrix<double> cov_aliased;
  constrained_fitdata(aliased, cov_aliased, r, decay.model, decay.data, 1e-8, decay.noise, 0, 100);
  EXPECT_EQ(aliased.value, plain.value);
  List<Parameter> s = decay_parameters();
  fit_result level;
  Matrix<double> cov_level;
  // With a single noise level the order is noise, then tolerance; with a noise list the tolerance
  // comes first. Both are doubles here, so exchanging 0.02 and 1e-8 would still compile.
  fit_gradient(level, cov_level, s, decay.model, decay.data, 0.02, 1e-8, 0, 100);
  EXPECT_EQ(level.value, plain.value);
  EXPECT_EQ(s[1].value(), q[1]);
}

// The amplitude fixed at 5, the rate bounded to [0.35, 0.5] and the offset to 1.2 and above:
// the best offset, near 1, lies below its bound, so the bound is active.
List<Parameter> bounded_decay_parameters() {
  List<Parameter> p = decay_parameters();
  // The value moves inside before the bound is attached: the starting 0.8 lies below 1.2, and
  // likewise the rate of 0.3 lies outside [0.35, 0.5].
  p[2].set(1.5);
  p[2].constrain(LowerBoundFunction(1.2));
  p[1].set(0.45);
  p[1].constrain(LowerUpperBoundFunction(0.35, 0.5));
  p[0].fixed(true);
  // Fixing keeps the fit from moving a parameter, but set still changes it.
  p[0].set(5.0);
  return p;
}

TEST(FitGradient, BoundsHoldAndFixedParametersStay) {
  Decay decay;
  List<Parameter> p = bounded_decay_parameters();
  fit_result result;
  Matrix<double> cov;
  fit_gradient(result, cov, p, decay.model, decay.data, 1e-6, decay.noise, 0, 200);
  EXPECT_TRUE(result.converged);
  // Only the two variable parameters get a row and column in the covariance.
  EXPECT_EQ(cov.rows(), 2u);
  EXPECT_EQ(p[0].value(), 5.0);
  EXPECT_GE(p[2].value(), 1.2);
  EXPECT_LT(p[2].value(), 1.25) << "pressed against the bound";
  EXPECT_GE(p[1].value(), 0.35);
  EXPECT_LE(p[1].value(), 0.5);
  ASSERT_FALSE(decay.model.calls.empty());
  // Looks at every recorded evaluation, as a final value within bounds would not show that a trial
  // step had stayed inside.
  for (const std::vector<double>& call : decay.model.calls) {
    ASSERT_EQ(call[0], 5.0);
    ASSERT_GE(call[1], 0.35);
    ASSERT_LE(call[1], 0.5);
    ASSERT_GE(call[2], 1.2);
  }
}

TEST(FitGradient, AParameterPressedOnItsBoundLetsTheOthersSettle) {
  // The bounded fit above: the offset ends on its bound, where its internal value is 0 and
  // the model even in it. Its curvature vanishes there, its steps overshoot and the damping
  // rose until every step was short: the fit stopped as converged with the rate at 0.4387
  // and chi^2 / N 30.91. It reaches the optimum of the rate alone with the offset held on
  // the bound (0.4629 and 20.586).
  Decay decay;
  List<Parameter> p = bounded_decay_parameters();
  fit_result result;
  Matrix<double> cov;
  fit_gradient(result, cov, p, decay.model, decay.data, 1e-6, decay.noise, 0, 200);
  fit_result held;
  Matrix<double> cov_held;
  List<double> q = values({5.0, 0.45, 1.2});
  // The reference is a plain fit in which only index 1, the rate, varies, while the amplitude
  // stays at 5 and the offset at 1.2. Its tighter tolerance makes it the more precise of the two.
  fitdata(held, cov_held, q, decay.model, decay.data, 1e-10, indices({1}),
          values({0.1, 0.01, 0.1}), decay.noise, 0, 100);
  ASSERT_TRUE(held.converged);
  ASSERT_TRUE(result.converged);
  // Compared as a ratio, so the tolerance is relative: about 2e-5 at a value near 20.6.
  EXPECT_NEAR(result.value / held.value, 1.0, 1e-6);
  EXPECT_NEAR(p[1].value(), q[1], 1e-4);
  EXPECT_NEAR(p[2].value(), 1.2, 1e-4);
}

TEST(FitSimplex, BothFormsFitWithinBounds) {
  Decay decay;
  List<Parameter> p = decay_parameters();
  // The best rate is near 0.4, well away from 0, so this bound shapes the search without being
  // active at the solution.
  p[1].constrain(LowerBoundFunction(0.0));
  fit_result by_list;
  Matrix<double> cov;
  fit_simplex(by_list, cov, p, decay.model, decay.data, 1e-12, decay.noise, 0, 5000);
  EXPECT_TRUE(by_list.converged);
  // The tolerances leave room for the noise pattern, which moves the optimum slightly away from 5,
  // 0.4 and 1.
  EXPECT_NEAR(p[0].value(), 5.0, 0.05);
  EXPECT_NEAR(p[1].value(), 0.4, 0.01);
  EXPECT_NEAR(p[2].value(), 1.0, 0.02);
  EXPECT_EQ(cov.rows(), 3u);
  for (const std::vector<double>& call : decay.model.calls) ASSERT_GE(call[1], 0.0);

  List<Parameter> q = decay_parameters();
  q[1].constrain(LowerBoundFunction(0.0));
  fit_result by_level;
  Matrix<double> cov_level;
  fit_simplex(by_level, cov_level, q, decay.model, decay.data, 0.02, 1e-12, 0, 5000);
  // A level of 0.02 is the same as a list of twenty 0.02s, so both forms must follow the same path
  // and agree exactly.
  EXPECT_EQ(by_level.value, by_list.value);
  for (int i = 0; i < 3; i++) EXPECT_EQ(q[i].value(), p[i].value()) << i;
  List<Parameter> r = decay_parameters();
  r[1].constrain(LowerBoundFunction(0.0));
  fit_result aliased;
  constrained_simplex_fitdata(aliased, cov_level, r, decay.model, decay.data, 1e-12, decay.noise, 0,
                              5000);
  EXPECT_EQ(aliased.value, by_list.value);
}

TEST(ParameterCovariance, InternalAndExternalTerms) {
  const Decay decay;
  List<Parameter> p = decay_parameters();
  // With A fixed, row 0 of the matrices below belongs to k and row 1 to c.
  p[0].fixed(true);
  p[1].constrain(LowerBoundFunction(0.0));
  const std::vector<double> values_before = {p[0].value(), p[1].value(), p[2].value()};
  const double internal_before = p[1].internal();

  Matrix<double> external;
  // The last argument chooses the terms: 1 for the external values, 0 for the internal ones.
  parameter_covariance(external, decay.model, p, decay.noise, 0, 1);
  Matrix<double> expected;
  // For external terms the bound plays no part, so the plain covariance at the same values must
  // match exactly.
  covariance(expected, decay.model, values({4.0, 0.3, 0.8}), indices({1, 2}),
             values({0.1, 0.01, 0.1}), decay.noise);
  EXPECT_EQ(values_of(external.row()), values_of(expected.row()));
  constrained_covariance(expected, decay.model, p, decay.noise, 0, 1);
  EXPECT_EQ(values_of(expected.row()), values_of(external.row())) << "the alias";

  // Internal terms: d/di = dk/di d/dk with dk/di = i / sqrt(i^2 + 1), so the variance of i
  // is that of k divided by (dk/di)^2.
  Matrix<double> internal;
  parameter_covariance(internal, decay.model, p, decay.noise, 0, 0);
  // For k = 0.3 above a limit of 0, sqrt(i^2 + 1) = 1.3 and i^2 = 0.69, so slope^2 = 0.69 / 1.69 =
  // 0.408 and the internal variance is about 2.45 times the external one.
  const double slope = internal_before / std::sqrt(internal_before * internal_before + 1);
  EXPECT_NEAR(internal(0, 0), external(0, 0) / (slope * slope), 1e-3 * internal(0, 0));
  // c has no bound, and rescaling k leaves the variance of c unchanged.
  EXPECT_NEAR(internal(1, 1), external(1, 1), 1e-6 * external(1, 1));

  Matrix<double> curvature;
  parameter_curvature(curvature, decay.model, p, decay.noise, 0, 1);
  Matrix<double> expected_curvature;
  hessian(expected_curvature, decay.model, values({4.0, 0.3, 0.8}), indices({1, 2}),
          values({0.1, 0.01, 0.1}), decay.noise, 0);
  EXPECT_EQ(values_of(curvature.row()), values_of(expected_curvature.row()));
  parameter_curvature(curvature, decay.model, p, decay.noise, 0, 0);
  // Curvature transforms the opposite way to variance: it is multiplied by slope^2 where the
  // variance is divided by it.
  EXPECT_NEAR(curvature(0, 0), expected_curvature(0, 0) * slope * slope, 1e-3 * curvature(0, 0));

  for (int i = 0; i < 3; i++) EXPECT_EQ(p[i].value(), values_before[i]) << "left as it was";
  EXPECT_EQ(p[1].internal(), internal_before);
}

TEST(ParameterCovariance, DegenerateModelIsReported) {
  // The model ignores q[1], so its derivative is zero throughout and the Hessian gets a zero row
  // and column, which cannot be inverted.
  const RecordedModel idle({1.0, 2.0, 3.0},
                           [](double x, const std::vector<double>& q) { return q[0] * x; });
  List<Parameter> p;
  p.push_back(Parameter(1.0, 0.5));
  p.push_back(Parameter(2.0, 0.5));
  p.back().constrain(LowerBoundFunction(0.0));
  const double internal = p[1].internal();
  // A recognisable content that must still be there after the failure.
  Matrix<double> cov(1, 1, 42.0);
  ::testing::internal::CaptureStderr();
  try {
    parameter_covariance(cov, idle, p, List<double>(3, 1.0), 0, 0);
    ADD_FAILURE() << "no exception";
  } catch (const SingularMatrix<double>& exc) {
    EXPECT_STREQ(exc.message(), "inv: singular matrix");
  }
  // Fetching the text also ends the capture, which has to happen before another one can start. The
  // suspect is named by its index from 0, so 1 means the unused second parameter.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "covariance: failed to invert Hessian matrix - function independent of one or more "
            "parameters?\nSuspect *variable* parameter(s): 1\n");
  EXPECT_EQ(cov(0, 0), 42.0);
  EXPECT_EQ(p[0].value(), 1.0);
  EXPECT_EQ(p[1].value(), 2.0);
  EXPECT_EQ(p[1].internal(), internal);
}

TEST(ConstrainedFits, FailuresLeaveTheParametersAsTheyWere) {
  // Shared by both functions below, which throw at one exact count.
  std::size_t calls = 0;
  const RecordedModel failing({0.0, 1.0, 2.0}, [&](double x, const std::vector<double>& q) {
    // With three points per evaluation, 39 calls complete thirteen evaluations and the fortieth
    // fails inside the next, when the fit is well under way.
    if (++calls == 40) throw Failed("model");
    return q[0] + q[1] * x;
  });
  RecordedObjective failing_objective([&](const std::vector<double>& q) {
    if (++calls == 20) throw Failed("model");
    return q[0] * q[0] + q[1];
  });
  List<Parameter> p;
  p.push_back(Parameter(0.5, 1.0));
  p.push_back(Parameter(3.0, 1.0));
  p.back().constrain(LowerUpperBoundFunction(0.0, 4.0));
  const double internal = p[1].internal();
  const List<double> data = values({1.0, 2.0, 3.5});
  const List<double> noise(3, 0.1);
  fit_result result;
  Matrix<double> cov;
  // The cases share p and nothing restores it between them, so each one starts from what the
  // previous failure left behind.
  const testing::Refusal cases[] = {
      {"gradient", [&] { fit_gradient(result, cov, p, failing, data, 1e-9, noise, 0, 50); },
       "Failed", "model"},
      {"simplex", [&] { fit_simplex(result, cov, p, failing, data, 1e-9, noise, 0, 50); }, "Failed",
       "model"},
      {"minimisation", [&] { minimise_simplex(result, p, failing_objective, 0, 50, 1e-9); },
       "Failed", "model"},
  };
  for (const testing::Refusal& c : cases) {
    // Without the reset a later case could start beyond its count and never throw. Running the
    // cases one at a time also lets the parameters be checked after each.
    calls = 0;
    expect_refusals({c});
    EXPECT_EQ(p[0].value(), 0.5) << c.name;
    EXPECT_EQ(p[0].internal(), 0.5) << c.name;
    EXPECT_EQ(p[1].value(), 3.0) << c.name;
    // The internal value is checked too, since a fit that restored only the visible value would
    // leave the two out of step.
    EXPECT_EQ(p[1].internal(), internal) << c.name;
  }
}

}  // namespace constrained_fit_test
}  // namespace korvex
