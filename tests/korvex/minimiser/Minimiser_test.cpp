// Both minimisers against known minima, limits, fixed parameters, call limits, failing
// functions and analytic errors.
#include "korvex/minimiser/Minimiser"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "korvex/Exceptions"
#include "../rosenbrock_testing.h"

namespace korvex::minimiser {
namespace minimiser_test {

// Wraps each objective in a Recorded function that logs every argument vector and result, runs a
// minimiser on it and compares the returned FunctionMinimum with the log. Many tests loop over the
// minimisers table, so both algorithms must meet the same expectations; tests that depend on one
// algorithm's path use variable_metric or simplex directly. expect_consistent ties a result to its
// log, and because the log only grows, it needs a Recorded that has served a single run.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

using testing::rosenbrock;
using testing::rosenbrock_start;
using Values = std::vector<double>;

// A function that records every vector it is called with and every value it returns.
class Recorded : public FCNBase {
 public:
  explicit Recorded(std::function<double(const Values&)> f, double up = 1.0)
      : f_(std::move(f)), up_(up) {}
  // The arguments are logged before f_ runs, so a call that throws is counted in calls but leaves
  // no entry in results. Otherwise calls[k] and results[k] belong to the same call.
  double operator()(const Values& values) const override {
    calls.push_back(values);
    results.push_back(f_(values));
    return results.back();
  }
  double up() const override { return up_; }
  int count() const { return static_cast<int>(calls.size()); }

  // Mutable because the minimisers call the function through its const operator().
  mutable std::vector<Values> calls;
  mutable std::vector<double> results;

 private:
  std::function<double(const Values&)> f_;
  double up_;
};

// Holds a reference, so the minimiser must outlive the entry; the table below refers to objects of
// static lifetime.
struct Named {
  const char* name;
  const ModularFunctionMinimizer& minimiser;
};

const VariableMetricMinimizer variable_metric;
const SimplexMinimizer simplex;
// The order matters: RefusedArguments pairs minimisers[k] with the k-th expected message prefix.
const Named minimisers[] = {{"variable metric", variable_metric}, {"simplex", simplex}};

Values values_of(const MnUserParameters& state) {
  Values values;
  for (size_t i = 0; i < state.size(); ++i) values.push_back(state.value(i));
  return values;
}

// What every result must satisfy: it counts the calls made, its state is a point the
// function was called at, with fval the value returned there, and no value returned was
// lower.
void expect_consistent(const FunctionMinimum& minimum, const Recorded& f, const std::string& name) {
  EXPECT_EQ(minimum.nfcn(), f.count()) << name;
  const Values at = values_of(minimum.userState());
  // The point must match a logged vector exactly, without a tolerance, so a state that was only
  // computed and never evaluated fails. NaN differs from itself, hence the separate test for a NaN
  // result reported as a NaN fval.
  bool seen = false;
  for (size_t k = 0; k < f.calls.size() && !seen; ++k)
    seen = f.calls[k] == at && (f.results[k] == minimum.fval() ||
                                (std::isnan(f.results[k]) && std::isnan(minimum.fval())));
  EXPECT_TRUE(seen) << name;
  // Infinite results are left out: a -inf would lie below any finite fval.
  for (size_t k = 0; k < f.results.size(); ++k)
    if (std::isfinite(f.results[k])) {
      // Written as a negated < so that a NaN fval passes, where >= would fail.
      EXPECT_FALSE(f.results[k] < minimum.fval()) << name << ", call " << k + 1;
    }
}

TEST(Minimiser, RosenbrockFromTheClassicStart) {
  for (const Named& m : minimisers) {
    Recorded f(rosenbrock);
    const double tolerance = 1e-6;
    const FunctionMinimum minimum =
        m.minimiser.minimize(f, rosenbrock_start(), MnStrategy(1), 5000, tolerance);
    EXPECT_TRUE(minimum.isValid()) << m.name;
    EXPECT_FALSE(minimum.hasReachedCallLimit()) << m.name;
    EXPECT_NEAR(minimum.userState().value(0), 1.0, 1e-4) << m.name;
    EXPECT_NEAR(minimum.userState().value(1), 1.0, 1e-4) << m.name;
    EXPECT_LT(minimum.fval(), 1e-8) << m.name;
    // The convergence rule bounds edm by 0.001 * tolerance * up; up is 1 here, so the bound is
    // 1e-9.
    EXPECT_LT(minimum.edm(), 0.001 * tolerance) << m.name;
    expect_consistent(minimum, f, m.name);
  }
}

enum Limits { both, lower, upper };

// Each case minimises (x - target)^2, whose constrained minimum is the target clamped to the
// limits: target -2 with lower limit 0.5 gives 0.5. The cases that start on a limit demand that
// the run can leave it, for example from 2.0 to 0.5 within limits 0 and 2.
TEST(Minimiser, LimitedParameters) {
  struct Case {
    const char* name;
    Limits limits;
    // a is read only when there is a lower limit and b only when there is an upper one; the unused
    // field is set to 0.
    double a, b;  // limits as far as set
    double target, start, expected;
  };
  const Case cases[] = {
      {"lower active", lower, 0.0, 0, -1.0, 1.0, 0.0},
      {"lower active, away from 0", lower, 0.5, 0, -2.0, 3.0, 0.5},
      {"lower inactive", lower, 0.0, 0, 3.0, 1.0, 3.0},
      {"upper active", upper, 0, 2.0, 3.0, 0.0, 2.0},
      {"upper inactive", upper, 0, 2.0, -1.5, 1.0, -1.5},
      {"both, upper active", both, 0.0, 2.0, 5.0, 1.0, 2.0},
      {"both, lower active", both, 0.0, 2.0, -5.0, 1.5, 0.0},
      {"both, interior", both, 0.0, 2.0, 0.5, 1.5, 0.5},
      {"start on the limit", both, 0.0, 2.0, 0.5, 2.0, 0.5},
      {"start on a lower limit", lower, 0.0, 0, 3.0, 0.0, 3.0},
      {"start on an upper limit", upper, 0, 1.0, -1.0, 1.0, -1.0},
  };
  for (const Named& m : minimisers)
    for (const Case& c : cases) {
      const std::string name = std::string(m.name) + ": " + c.name;
      // The capture by reference is valid because the row of cases outlives f.
      Recorded f([&c](const Values& v) { return (v[0] - c.target) * (v[0] - c.target); });
      MnUserParameters parameters;
      // The parameter must be added before its limits are set, since the limits are attached by
      // name.
      parameters.add("x", c.start, 0.2);
      if (c.limits == both) parameters.setLimits("x", c.a, c.b);
      if (c.limits == lower) parameters.setLowerLimit("x", c.a);
      if (c.limits == upper) parameters.setUpperLimit("x", c.b);
      const FunctionMinimum minimum =
          m.minimiser.minimize(f, parameters, MnStrategy(1), 1000, 1e-6);
      EXPECT_TRUE(minimum.isValid()) << name;
      EXPECT_NEAR(minimum.userState().value(0), c.expected, 1e-4) << name;
      // The error must stay positive even when the minimum sits on a limit.
      EXPECT_GT(minimum.userState().error(0), 0.0) << name;
      for (const Values& call : f.calls) {  // the function never sees a value beyond a limit
        // Not upper means lower or both, the cases in which a holds a limit; the test on b mirrors
        // this. The bounds are inclusive, so evaluating exactly on a limit is allowed.
        if (c.limits != upper) {
          EXPECT_GE(call[0], c.a) << name;
        }
        if (c.limits != lower) {
          EXPECT_LE(call[0], c.b) << name;
        }
      }
      EXPECT_TRUE(minimum.userState().parameter(0).hasLimits()) << name;
      expect_consistent(minimum, f, name);
    }
}

TEST(Minimiser, FixedParameterNeverMoves) {
  for (const Named& m : minimisers) {
    // The term 0.5 * v[0] * v[2] couples the two free parameters. Without it the minimum would be
    // at 3 and -3, and each parameter could be found separately.
    Recorded f([](const Values& v) {
      return (v[0] - v[1]) * (v[0] - v[1]) + (v[2] + v[1]) * (v[2] + v[1]) + 0.5 * v[0] * v[2];
    });
    MnUserParameters parameters;
    parameters.add("x", 0.0, 1.0);
    // Adding a parameter without a step makes it fixed. It still takes its place in the vector
    // passed to the function, so c is v[1] and y is v[2].
    parameters.add("c", 3.0);
    parameters.add("y", 0.0, 1.0);
    const FunctionMinimum minimum = m.minimiser.minimize(f, parameters, MnStrategy(1), 2000, 1e-6);
    EXPECT_TRUE(minimum.isValid()) << m.name;
    for (const Values& call : f.calls) {
      // An ASSERT rather than an EXPECT, because the next line indexes the vector.
      ASSERT_EQ(call.size(), 3u) << m.name;
      EXPECT_EQ(call[1], 3.0) << m.name;
    }
    const MnUserParameters& state = minimum.userState();
    EXPECT_TRUE(state.parameter(1).isFixed()) << m.name;
    EXPECT_EQ(state.value(1), 3.0) << m.name;
    EXPECT_EQ(state.error(1), 0.0) << m.name;
    EXPECT_EQ(state.parameter(2).name(), "y") << m.name;
    // Minimum of (x - 3)^2 + (y + 3)^2 + xy/2: 2x + y/2 = 6, x/2 + 2y = -6.
    EXPECT_NEAR(state.value(0), 4.0, 1e-3) << m.name;
    // Four times the first equation less the second gives 7.5x = 30, so x = 4 and y = 12 - 4x / 2
    // * 2 = -4.
    EXPECT_NEAR(state.value(2), -4.0, 1e-3) << m.name;
    expect_consistent(minimum, f, m.name);
  }
}

TEST(Minimiser, CallLimitIsHonouredAndReported) {
  // All of these are too few for convergence from this start. The limit of 1 leaves room for the
  // start point alone.
  const int limits[] = {1, 2, 3, 4, 7, 20, 50};
  for (const Named& m : minimisers)
    for (int limit : limits) {
      const std::string name = std::string(m.name) + ", limit " + std::to_string(limit);
      Recorded f(rosenbrock);
      const FunctionMinimum minimum =
          m.minimiser.minimize(f, rosenbrock_start(), MnStrategy(1), limit, 1e-6);
      // The budget must be used up exactly: one call more breaks the limit, one call fewer means
      // the run gave up early.
      EXPECT_EQ(f.count(), limit) << name;
      EXPECT_FALSE(minimum.isValid()) << name;
      EXPECT_TRUE(minimum.hasReachedCallLimit()) << name;
      // The start is itself a candidate, so however early the run is cut, the result cannot be
      // worse than the value there.
      EXPECT_LE(minimum.fval(), rosenbrock({-1.2, 1.0})) << name;
      expect_consistent(minimum, f, name);
    }
}

TEST(Minimiser, RunNeedingExactlyTheLimitConverges) {
  // Strategy 0: the variable-metric path then does not depend on the calls left.
  for (const Named& m : minimisers) {
    Recorded unlimited(rosenbrock);
    // The first run, with calls to spare, measures how many are needed; the runs after it repeat
    // the same start and settings with that number or fewer.
    const int needed =
        m.minimiser.minimize(unlimited, rosenbrock_start(), MnStrategy(0), 5000, 1e-6).nfcn();
    Recorded exact(rosenbrock);
    const FunctionMinimum enough =
        m.minimiser.minimize(exact, rosenbrock_start(), MnStrategy(0), needed, 1e-6);
    EXPECT_TRUE(enough.isValid()) << m.name;
    EXPECT_FALSE(enough.hasReachedCallLimit()) << m.name;
    EXPECT_EQ(enough.nfcn(), needed) << m.name;
    // Comparing the whole sequences, not just their lengths, shows that the limit did not alter
    // the path.
    EXPECT_EQ(exact.calls, unlimited.calls) << m.name;
    // The variable metric's last call is the Newton step from the converged point, made
    // only when a call is left: without it the run has still converged.
    const int short_by = m.name == std::string("variable metric") ? 2 : 1;
    // Removing one call costs the variable metric only its Newton step, so two must go before it
    // stops short of convergence. For the simplex the last call is already needed to converge.
    Recorded cut_short(rosenbrock);
    const FunctionMinimum cut =
        m.minimiser.minimize(cut_short, rosenbrock_start(), MnStrategy(0), needed - short_by, 1e-6);
    EXPECT_FALSE(cut.isValid()) << m.name;
    EXPECT_TRUE(cut.hasReachedCallLimit()) << m.name;
    EXPECT_EQ(cut.nfcn(), needed - short_by) << m.name;
  }
  // Despite its name this run is the unrestricted one that supplies needed. The step is lost in
  // the second run, which gets needed - 1 calls.
  Recorded without_step(rosenbrock);
  const int needed =
      variable_metric.minimize(without_step, rosenbrock_start(), MnStrategy(0), 5000, 1e-6).nfcn();
  Recorded one_short(rosenbrock);
  const FunctionMinimum converged =
      variable_metric.minimize(one_short, rosenbrock_start(), MnStrategy(0), needed - 1, 1e-6);
  // Validity depends on convergence, not on calls left over: this run spends its whole budget and
  // is still valid.
  EXPECT_TRUE(converged.isValid());
  EXPECT_EQ(converged.nfcn(), needed - 1);
  expect_consistent(converged, one_short, "variable metric without the Newton step");
}

TEST(VariableMetricMinimizer, NewtonStepAfterConvergence) {
  // (x - 2.5)^2 / 2 + x^4 / 100 from 1.5, stopped by a loose tolerance: the points before the
  // last call are as far from the minimum as the stopping rule allows, the Newton step from
  // the last of them lands far closer. The minimum: x - 2.5 + x^3 / 25 = 0.
  double minimum_x = 2.0;
  // Newton's iteration on the derivative finds the reference minimum independently of the
  // minimiser. From 2.0 the derivative is -0.18 and its slope 1.48, giving about 2.1216 next. The
  // slope is at least 1, so the division cannot fail.
  for (int i = 0; i < 50; ++i) {
    const double x = minimum_x;
    minimum_x = x - (x - 2.5 + x * x * x / 25.0) / (1.0 + 3.0 * x * x / 25.0);
  }
  Recorded f([](const Values& v) {
    return 0.5 * (v[0] - 2.5) * (v[0] - 2.5) + std::pow(v[0], 4) / 100.0;
  });
  MnUserParameters parameters;
  parameters.add("x", 1.5, 0.5);
  // Tolerance 10 accepts an edm below 0.001 * 10 = 0.01. With a second derivative near 1.5 that
  // allows x to be roughly 0.1 off, which leaves the Newton step something to improve.
  const FunctionMinimum minimum = variable_metric.minimize(f, parameters, MnStrategy(1), 500, 10.0);
  ASSERT_TRUE(minimum.isValid());
  expect_consistent(minimum, f, "Newton step");
  // The returned point is the one from the last call, so the step was both made and kept.
  EXPECT_EQ(f.calls.back(), values_of(minimum.userState()));
  double before = inf;
  // The last call is excluded, leaving the closest approach of all the earlier points. Writing k +
  // 1 < size avoids the unsigned wrap of size - 1 on an empty log.
  for (size_t k = 0; k + 1 < f.calls.size(); ++k)
    before = std::fmin(before, std::fabs(f.calls[k][0] - minimum_x));
  const double after = std::fabs(minimum.userState().value(0) - minimum_x);
  // The final step must land at least twenty times closer than any earlier point.
  EXPECT_LT(after, 0.05 * before) << before << ' ' << after;
}

TEST(VariableMetricMinimizer, SecondDerivativesOnlyWhenTheCallsLeaveRoom) {
  // Strategy 1 adds 2n + n(n - 1)/2 = 5 calls for the second derivatives at the minimum;
  // a limit one short of that ends the run without them, still valid.
  Recorded without(rosenbrock);
  const FunctionMinimum bfgs =
      variable_metric.minimize(without, rosenbrock_start(), MnStrategy(0), 5000, 1e-6);
  Recorded with(rosenbrock);
  const FunctionMinimum full =
      variable_metric.minimize(with, rosenbrock_start(), MnStrategy(1), 5000, 1e-6);
  ASSERT_TRUE(bfgs.isValid() && full.isValid());
  EXPECT_EQ(full.nfcn(), bfgs.nfcn() + 5);
  // This limit leaves 4 of the 5 calls wanted. The second derivatives are then skipped as a whole,
  // and the call count equals that of the strategy 0 run.
  Recorded tight(rosenbrock);
  const FunctionMinimum skipped =
      variable_metric.minimize(tight, rosenbrock_start(), MnStrategy(1), full.nfcn() - 1, 1e-6);
  EXPECT_TRUE(skipped.isValid());
  EXPECT_FALSE(skipped.hasReachedCallLimit());
  EXPECT_EQ(skipped.nfcn(), bfgs.nfcn());
  // Exactly equal, because both errors come from the matrix built up during the same descent.
  EXPECT_EQ(skipped.userState().error(0), bfgs.userState().error(0));
  // Rosenbrock's second derivatives at (1, 1): 2 up (H^-1)_ii = 1 and 4.01.
  EXPECT_NEAR(full.userState().error(0), 1.0, 0.02);
  // The matrix of second derivatives there is (802, -400; -400, 200) with determinant 400. Its
  // inverse has the diagonal 0.5 and 2.005, and doubling these gives the squared errors 1 and
  // 4.01.
  EXPECT_NEAR(full.userState().error(1), std::sqrt(4.01), 0.04);
}

TEST(Minimiser, NonFiniteStartIsInvalid) {
  // -inf is below every finite value, yet it must be rejected like the others and not taken for an
  // excellent minimum.
  const double starts[] = {nan, inf, -inf};
  for (const Named& m : minimisers)
    for (double value : starts) {
      const std::string name = std::string(m.name) + ", " + std::to_string(value);
      Recorded f([value](const Values&) { return value; });
      MnUserParameters parameters;
      parameters.add("x", 1.0, 0.5);
      const FunctionMinimum minimum = m.minimiser.minimize(f, parameters, MnStrategy(1), 100, 0.1);
      EXPECT_FALSE(minimum.isValid()) << name;
      EXPECT_FALSE(minimum.hasReachedCallLimit()) << name;
      // The run must end at the first value, before it tries any step, and still report the start
      // as its state.
      EXPECT_EQ(f.count(), 1) << name;
      EXPECT_EQ(minimum.userState().value(0), 1.0) << name;
      expect_consistent(minimum, f, name);
    }
}

TEST(Minimiser, NotANumberAwayFromTheStartIsSteppedAround) {
  for (const Named& m : minimisers) {
    // The minimum at 1.9 is only 0.1 from the region where the function is NaN, so a trial step
    // can easily overshoot into it. Such a point must count as no improvement without ending the
    // run.
    Recorded f([](const Values& v) { return v[0] < 2.0 ? (v[0] - 1.9) * (v[0] - 1.9) : nan; });
    MnUserParameters parameters;
    parameters.add("x", 0.0, 1.0);
    const FunctionMinimum minimum = m.minimiser.minimize(f, parameters, MnStrategy(1), 500, 1e-6);
    EXPECT_TRUE(minimum.isValid()) << m.name;
    EXPECT_NEAR(minimum.userState().value(0), 1.9, 1e-4) << m.name;
    expect_consistent(minimum, f, m.name);
  }
}

TEST(VariableMetricMinimizer, NonFiniteGradientIsInvalid) {
  // Finite at the start, not a number just beside it.
  Recorded f([](const Values& v) { return v[0] > 0.0 ? nan : (v[0] + 1.0) * (v[0] + 1.0); });
  MnUserParameters parameters;
  parameters.add("x", 0.0, 1.0);
  const FunctionMinimum minimum = variable_metric.minimize(f, parameters, MnStrategy(1), 100, 0.1);
  EXPECT_FALSE(minimum.isValid());
  EXPECT_FALSE(minimum.hasReachedCallLimit());
  // The lower side of the difference, the best point seen.
  EXPECT_LT(minimum.userState().value(0), 0.0);
  // The point is still within 0.01 of the start although the initial step is 1, so it comes from
  // the differencing and not from a search step.
  EXPECT_GT(minimum.userState().value(0), -0.01);
  expect_consistent(minimum, f, "gradient");
}

TEST(VariableMetricMinimizer, NoDescentIsInvalid) {
  // After the start and the first gradient (calls 1 to 3) the function rises everywhere
  // but at the start, so the line search finds no lower point, even after a restart.
  int calls = 0;
  // The formula x^2 - 2x has slope -2 at 0 and promises a descent towards 1. From the fourth call
  // on, every point except 0 returns 10, which breaks that promise. The counter is captured by
  // reference so that the function can change its behaviour between calls.
  Recorded f([&calls](const Values& v) {
    if (++calls <= 3 || v[0] == 0.0) return v[0] * v[0] - 2.0 * v[0];
    return 10.0;
  });
  MnUserParameters parameters;
  parameters.add("x", 0.0, 1.0);
  const FunctionMinimum minimum = variable_metric.minimize(f, parameters, MnStrategy(1), 500, 0.1);
  EXPECT_FALSE(minimum.isValid());
  EXPECT_FALSE(minimum.hasReachedCallLimit());
  // The run has to give up by itself instead of using its calls on a search that cannot succeed.
  EXPECT_LT(minimum.nfcn(), 500);
  // The best point seen is the upper side of the first gradient.
  EXPECT_GT(minimum.userState().value(0), 0.0);
  // The start has the value 0 and x^2 - 2x is negative just above it, so a negative fval shows
  // that the gradient's own evaluation was kept as the best point.
  EXPECT_LT(minimum.fval(), 0.0);
  expect_consistent(minimum, f, "no descent");
}

TEST(VariableMetricMinimizer, QuadraticErrorsAreTheAnalyticOnes) {
  // f = (v - c)^T A (v - c) + 7: second derivatives 2A, errors sqrt(2 up (2A)^-1_ii).
  const double a[3][3] = {{2.0, 0.6, -0.4}, {0.6, 1.0, 0.3}, {-0.4, 0.3, 0.5}};
  const double c[3] = {1.0, -2.0, 0.5};
  // Diagonal of A^-1 from its cofactors.
  const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                     a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                     a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  // With det = 0.336 the middle entry is (2.0 * 0.5 - 0.16) / 0.336 = 2.5.
  const double inverse_diagonal[3] = {(a[1][1] * a[2][2] - a[1][2] * a[2][1]) / det,
                                      (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det,
                                      (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det};
  // Two values of up show that the errors scale with its square root and the edm bound with up
  // itself.
  const double ups[] = {1.0, 0.5};
  for (double up : ups) {
    const std::string name = "up " + std::to_string(up);
    Recorded f(
        [&](const Values& v) {
          double sum = 7.0;
          for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) sum += (v[i] - c[i]) * a[i][j] * (v[j] - c[j]);
          return sum;
        },
        up);
    MnUserParameters parameters;
    // The steps differ by a factor of 20, so the errors must come from the function's curvature
    // and not from the steps supplied.
    parameters.add("p", 0.0, 0.3);
    parameters.add("q", 0.0, 2.0);
    parameters.add("r", 0.0, 0.1);
    const double tolerance = 0.01;
    const FunctionMinimum minimum =
        variable_metric.minimize(f, parameters, MnStrategy(1), 500, tolerance);
    ASSERT_TRUE(minimum.isValid()) << name;
    // For up 0.5 the bound is 0.001 * 0.01 * 0.5 = 5e-6.
    EXPECT_LT(minimum.edm(), 0.001 * tolerance * up) << name;
    EXPECT_NEAR(minimum.fval(), 7.0, 1e-4) << name;
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_NEAR(minimum.userState().value(i), c[i], 1e-2) << name << ", parameter " << i;
      // The factor 2 in 2 up cancels the half from inverting 2A, leaving up times the diagonal of
      // A^-1. For q that is sqrt(2.5), about 1.58, at up 1 and sqrt(1.25), about 1.12, at up 0.5.
      const double expected = std::sqrt(up * inverse_diagonal[i]);
      EXPECT_NEAR(minimum.userState().error(i), expected, 0.01 * expected)
          << name << ", parameter " << i;
    }
    expect_consistent(minimum, f, name);
  }
}

TEST(SimplexMinimizer, PhaseLikeObjectiveWithinTwoHundredCalls) {
  // The settings of automatic phasing: two phases in degrees from 0, steps 10, tolerance 0.1.
  Recorded f([](const Values& v) {
    const double degree = M_PI / 180.0;
    return -1000.0 * std::cos((v[0] - 30.0) * degree) * std::cos((v[1] + 10.0) * degree);
  });
  MnUserParameters parameters;
  parameters.add("p0", 0.0, 10.0);
  parameters.add("p1", 0.0, 10.0);
  const FunctionMinimum minimum = simplex.minimize(f, parameters, MnStrategy(1), 200, 0.1);
  EXPECT_TRUE(minimum.isValid());
  // Being 0.1 degrees off in one phase raises the value by only about 1000 * 0.00175^2 / 2 =
  // 0.0015, far less than the tolerance of 0.1. Agreement in the function value alone would
  // therefore not secure this accuracy.
  EXPECT_NEAR(minimum.userState().value(0), 30.0, 0.1);
  EXPECT_NEAR(minimum.userState().value(1), -10.0, 0.1);
  // 0.001 * tolerance with up at 1.
  EXPECT_LT(minimum.edm(), 1e-4);
  expect_consistent(minimum, f, "phases");
}

TEST(SimplexMinimizer, TiedVerticesOnEitherSideOfTheMinimumAreNotConvergence) {
  // From 0 in steps of 10 the simplex reaches -20 and then -40, whose value is lower by less
  // than the tolerance: the two tie about the minimum near -30.
  Recorded f([](const Values& v) { return -1000.0 * std::cos((v[0] + 30.000001) * M_PI / 180.0); });
  MnUserParameters parameters;
  parameters.add("p0", 0.0, 10.0);
  const FunctionMinimum minimum = simplex.minimize(f, parameters, MnStrategy(1), 200, 0.1);
  EXPECT_TRUE(minimum.isValid());
  // At -20 and -40 the cosine is taken of 10.000001 and -9.999999 degrees. The values differ by
  // about 6e-6, yet both lie about 15 above the minimum of -1000. A stop based only on the spread
  // of the vertex values would return one of them, 10 degrees away.
  EXPECT_NEAR(minimum.userState().value(0), -30.0, 0.1);
  expect_consistent(minimum, f, "tied vertices");
}

TEST(Minimiser, WithoutFreeParametersTheFunctionIsCalledOnce) {
  for (const Named& m : minimisers) {
    // The empty vector gets its own branch because v[0] would be out of range.
    Recorded f([](const Values& v) { return v.empty() ? 4.0 : v[0] * v[1]; });
    const FunctionMinimum none =
        m.minimiser.minimize(f, MnUserParameters(), MnStrategy(1), 10, 0.1);
    EXPECT_TRUE(none.isValid()) << m.name;
    EXPECT_EQ(none.fval(), 4.0) << m.name;
    // With nothing left to vary, the distance to the minimum is exactly zero.
    EXPECT_EQ(none.edm(), 0.0) << m.name;
    ASSERT_EQ(f.count(), 1) << m.name;
    EXPECT_TRUE(f.calls[0].empty()) << m.name;

    Recorded g([](const Values& v) { return v[0] * v[1]; });
    MnUserParameters fixed;
    fixed.add("a", 2.0);
    fixed.add("b", -3.0);
    const FunctionMinimum constant = m.minimiser.minimize(g, fixed, MnStrategy(1), 10, 0.1);
    EXPECT_TRUE(constant.isValid()) << m.name;
    EXPECT_EQ(constant.fval(), -6.0) << m.name;
    // Fixed values are passed in the order they were added, and the single call yields 2 * -3 =
    // -6.
    EXPECT_EQ(g.calls, std::vector<Values>{Values({2.0, -3.0})}) << m.name;
  }
}

TEST(Minimiser, ExceptionsFromTheFunctionPassThrough) {
  for (const Named& m : minimisers) {
    int calls = 0;
    Recorded f([&calls](const Values& v) {
      // By the third call the run is past its starting point, so the exception has to leave from
      // the middle of the algorithm.
      if (++calls == 3) throw std::runtime_error("simulation failed");
      return v[0] * v[0];
    });
    MnUserParameters parameters;
    parameters.add("x", 1.0, 0.5);
    EXPECT_THROW(m.minimiser.minimize(f, parameters, MnStrategy(1), 100, 0.1), std::runtime_error)
        << m.name;
    // No call may follow the throw: the exception is neither swallowed nor answered with a retry.
    EXPECT_EQ(calls, 3) << m.name;
  }
}

TEST(Minimiser, RefusedArguments) {
  struct Case {
    const char* name;
    int maxcalls;
    double tolerance, up;
    const char* problem;
  };
  // Each row spoils one argument and keeps the others valid, so the message identifies the check
  // that fired. The value of up reaches the minimiser through the function object, not as an
  // argument of minimize.
  const Case cases[] = {
      {"no calls", 0, 0.1, 1.0, "call limit must be at least 1"},
      {"negative calls", -5, 0.1, 1.0, "call limit must be at least 1"},
      {"zero tolerance", 10, 0.0, 1.0, "tolerance must be positive and finite"},
      {"negative tolerance", 10, -1.0, 1.0, "tolerance must be positive and finite"},
      {"NaN tolerance", 10, nan, 1.0, "tolerance must be positive and finite"},
      {"infinite tolerance", 10, inf, 1.0, "tolerance must be positive and finite"},
      {"zero up", 10, 0.1, 0.0, "error definition must be positive and finite"},
      {"NaN up", 10, 0.1, nan, "error definition must be positive and finite"},
  };
  const char* contexts[] = {"VariableMetricMinimizer::minimize", "SimplexMinimizer::minimize"};
  for (size_t k = 0; k < 2; ++k)
    for (const Case& c : cases) {
      Recorded f([](const Values& v) { return v[0] * v[0]; }, c.up);
      MnUserParameters parameters;
      parameters.add("x", 1.0, 0.5);
      // Stays empty when nothing is thrown, so an accepted argument fails the comparison below.
      std::string message;
      try {
        minimisers[k].minimiser.minimize(f, parameters, MnStrategy(1), c.maxcalls, c.tolerance);
      } catch (const InvalidParameter& exc) {
        message = exc.message();
      }
      EXPECT_EQ(message, std::string(contexts[k]) + ": " + c.problem) << c.name;
      // The arguments must be checked before the function is first called.
      EXPECT_EQ(f.count(), 0) << c.name;
    }
}

TEST(MnStrategy, Levels) {
  EXPECT_EQ(MnStrategy().strategy(), 1u);
  EXPECT_EQ(MnStrategy(0).strategy(), 0u);
  EXPECT_EQ(MnStrategy(2).strategy(), 2u);
  try {
    MnStrategy(3);
    // Reached only if the constructor did not throw; without it, accepting level 3 would pass
    // unnoticed.
    ADD_FAILURE() << "level 3 accepted";
  } catch (const InvalidParameter& exc) {
    EXPECT_STREQ(exc.message(), "MnStrategy: level must be 0, 1 or 2");
  }
}

TEST(FunctionMinimum, CopiesAreIndependent) {
  static_assert(std::is_copy_constructible_v<FunctionMinimum>);
  static_assert(std::is_copy_assignable_v<FunctionMinimum>);
  Recorded f([](const Values& v) { return (v[0] - 2.0) * (v[0] - 2.0); });
  MnUserParameters parameters;
  parameters.add("x", 0.0, 1.0);
  FunctionMinimum kept = variable_metric.minimize(f, parameters, MnStrategy(1), 100, 0.1);
  {
    // Three calls are too few, so this result is invalid and easy to tell from the converged one
    // in kept. nfcn counts the calls of its own run, although f has already been used by another.
    const FunctionMinimum other = simplex.minimize(f, parameters, MnStrategy(1), 3, 0.1);
    kept = other;
  }
  // other has been destroyed by now, so these reads, the parameter's name included, must rely on
  // what kept itself holds.
  EXPECT_FALSE(kept.isValid());
  EXPECT_EQ(kept.nfcn(), 3);
  EXPECT_EQ(kept.userState().parameter(0).name(), "x");
}

TEST(FCNBase, UpIsOneAndAnswersTheErrorDefinition) {
  // Overrides only the call operator, so up() comes from the base class.
  struct Plain : FCNBase {
    double operator()(const Values&) const override { return 0.0; }
  } plain;
  EXPECT_EQ(plain.up(), 1.0);
  EXPECT_EQ(plain.errorDef(), 1.0);
  const Recorded half([](const Values&) { return 0.0; }, 0.5);
  // Called through the base class to show that errorDef() answers with the overridden up(), not
  // with the default of 1.
  EXPECT_EQ(static_cast<const FCNBase&>(half).errorDef(), 0.5);
}

}  // namespace minimiser_test
}  // namespace korvex::minimiser
