// Fit parameters: construction, setting in external and internal terms, errors, and
// constraints that never leave a parameter partly changed.
#include "korvex/Parameter"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "korvex/Exceptions"
#include "list_testing.h"

namespace korvex {
namespace parameter_test {

using testing::expect_refusals;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Compares exactly, with no tolerance. It cannot check a NaN state, since NaN equals nothing, so
// such states are tested with isnan.
void expect_state(const Parameter& p, double value, double internal, const char* name) {
  EXPECT_EQ(p.value(), value) << name;
  EXPECT_EQ(p.internal(), internal) << name;
}

// With no bound the internal value equals the external one. The two-number constructor takes value
// and error, and a default parameter gets error 1, because 0 would be refused.
TEST(Parameter, Construction) {
  const Parameter named("amp", 2.5, 0.1);
  EXPECT_EQ(named.name(), "amp");
  expect_state(named, 2.5, 2.5, "named");
  EXPECT_EQ(named.error(), 0.1);
  EXPECT_FALSE(named.fixed());
  EXPECT_FALSE(named.isconstrained());
  EXPECT_EQ(named.bound(), nullptr);
  const Parameter unnamed(-1.0, 3.0);
  EXPECT_EQ(unnamed.name(), "");
  expect_state(unnamed, -1.0, -1.0, "unnamed");
  const Parameter empty;
  expect_state(empty, 0.0, 0.0, "default");
  EXPECT_EQ(empty.error(), 1.0);
  EXPECT_FALSE(empty.fixed() || empty.isconstrained());
  // NaN fails every comparison, so the check must require error > 0; a test for error <= 0 would
  // let it through.
  expect_refusals({
      {"zero error", [] { Parameter(1.0, 0.0); }, "Invalid parameter",
       "Parameter::error must be >0"},
      {"negative error", [] { Parameter("x", 1.0, -1.0); }, "Invalid parameter",
       "Parameter::error must be >0"},
      {"NaN error", [] { Parameter(1.0, nan); }, "Invalid parameter",
       "Parameter::error must be >0"},
  });
}

TEST(Parameter, SettingWithoutBound) {
  Parameter p(1.0, 1.0);
  p.set(4.0);
  expect_state(p, 4.0, 4.0, "set");
  p.set_internal(-2.0);
  expect_state(p, -2.0, -2.0, "set_internal");
  p.update(nan);
  EXPECT_TRUE(std::isnan(p.value())) << "a NaN always differs, and nothing bounds it";
  EXPECT_TRUE(std::isnan(p.internal()));
  // The old value is NaN, which differs from -2, so the update is carried out and the parameter
  // recovers.
  p.update(-2.0);
  expect_state(p, -2.0, -2.0, "update from NaN");
  p.error(0.5);
  EXPECT_EQ(p.error(), 0.5);
  expect_refusals(
      {{"error 0", [&] { p.error(0.0); }, "Invalid parameter", "Parameter::error must be >0"}});
  EXPECT_EQ(p.error(), 0.5) << "a refused error keeps the old one";
}

// The value is bound - 1 + sqrt(x^2 + 1) for an internal x. A value equal to the bound is allowed
// and maps to x = 0; x = 1 gives 3 - 1 + 1.414 = 3.414.
TEST(Parameter, LowerBoundAtItsLimit) {
  Parameter p(3.0, 1.0);
  p.constrain(LowerBoundFunction(3.0));
  EXPECT_TRUE(p.isconstrained());
  expect_state(p, 3.0, 0.0, "on the bound");
  p.set_internal(1.0);
  EXPECT_DOUBLE_EQ(p.value(), 3.0 - 1.0 + std::sqrt(2.0));
  p.set_internal(0.0);
  expect_state(p, 3.0, 0.0, "back on the bound, exactly");
}

// The range maps through a sine: value = 0.5 (1 + sin x) for limits 0 and 1. The centre is x = 0,
// and the limits are reached at pi/2 and -pi/2.
TEST(Parameter, RangeParameter) {
  Parameter p(0.5, 0.1);
  p.constrain(LowerUpperBoundFunction(0.0, 1.0));
  expect_state(p, 0.5, 0.0, "centre");
  p.set_internal(std::numbers::pi / 2);
  EXPECT_EQ(p.value(), 1.0);
  p.set(0.0);
  EXPECT_EQ(p.internal(), -std::numbers::pi / 2);
}

TEST(Parameter, RefusedChangesLeaveItAsItWas) {
  Parameter p(2.0, 1.0);
  p.constrain(LowerBoundFunction(1.0));
  const double internal = p.internal();
  // Each change must be checked before anything is stored. The value 2 also lies above the
  // proposed upper bound of 1.5, so constrain has to refuse before it gives up the old bound.
  expect_refusals({
      {"set below the bound", [&] { p.set(0.5); }, "Invalid parameter",
       "Parameter::set: attempt to set parameter outside constraint"},
      {"set NaN", [&] { p.set(nan); }, "Invalid parameter",
       "Parameter::set: attempt to set parameter outside constraint"},
      {"update NaN", [&] { p.update(nan); }, "Invalid parameter",
       "Parameter::set: attempt to set parameter outside constraint"},
      {"constrain excluding the value", [&] { p.constrain(UpperBoundFunction(1.5)); }, "Failed",
       "Parameter::constrain: current parameter setting outside new constraint"},
  });
  expect_state(p, 2.0, internal, "after the refusals");
  ASSERT_NE(dynamic_cast<const LowerBoundFunction*>(p.bound()), nullptr) << "the old bound is kept";
  // Internal 0 for value 1 shows that the old bound is still applied; an unbound parameter would
  // hold 1 here.
  p.set(1.0);
  EXPECT_EQ(p.internal(), 0.0) << "still the lower bound at 1";
}

TEST(Parameter, UpdateWithTheCurrentValueDoesNothing) {
  Parameter p(5.0, 1.0);
  p.constrain(LowerBoundFunction(0.0));
  // A negative internal value, which set would turn into its positive twin: update with the
  // value itself must not recompute it.
  p.set_internal(-0.7);
  const double value = p.value();
  const double internal = p.internal();
  p.update(value);
  expect_state(p, value, internal, "same value");
  EXPECT_EQ(internal, -0.7);
  p.update(2.0);
  // A different value is converted as usual: sqrt((2 + 1)^2 - 1) = sqrt(8), about 2.828.
  expect_state(p, 2.0, LowerBoundFunction(0.0).to_internal_value(2.0), "new value");
}

TEST(Parameter, ConstrainReplacesAndUnconstrainDrops) {
  Parameter p(0.25, 1.0);
  p.constrain(LowerBoundFunction(0.0));
  // A new bound replaces the old one directly. The external value stays 0.25 and the internal one
  // is recomputed: sin x = 2 * 0.25 - 1 = -0.5.
  p.constrain(LowerUpperBoundFunction(0.0, 1.0));
  EXPECT_NE(dynamic_cast<const LowerUpperBoundFunction*>(p.bound()), nullptr);
  EXPECT_DOUBLE_EQ(p.internal(), std::asin(-0.5));
  p.unconstrain();
  EXPECT_FALSE(p.isconstrained());
  // Without a bound the internal value must return to the external 0.25, or it would keep the
  // arcsine.
  expect_state(p, 0.25, 0.25, "unconstrained");
  p.unconstrain();
  expect_state(p, 0.25, 0.25, "unconstrained twice");
}

// Copy construction and assignment each give the new parameter its own bound, along with the name
// and the fixed flag in the copy.
TEST(Parameter, CopiesOwnTheirBounds) {
  Parameter original("p", 2.0, 1.0);
  original.fixed(true);
  original.constrain(LowerUpperBoundFunction(0.0, 4.0));
  Parameter copy(original);
  EXPECT_NE(copy.bound(), original.bound()) << "the bound is cloned";
  EXPECT_EQ(copy.name(), "p");
  EXPECT_TRUE(copy.fixed());
  // Dropping the original's bound must not reach the copy, which still has to refuse 5 as outside
  // 0 to 4.
  original.unconstrain();
  EXPECT_TRUE(copy.isconstrained());
  expect_refusals({{"copy keeps the range", [&] { copy.set(5.0); }, "Invalid parameter",
                    "Parameter::set: attempt to set parameter outside constraint"}});
  Parameter assigned(0.0, 1.0);
  // The target starts without a bound, so assignment has to create one and not just overwrite one.
  assigned = copy;
  EXPECT_TRUE(assigned.isconstrained());
  EXPECT_NE(assigned.bound(), copy.bound());
}

}  // namespace parameter_test
}  // namespace korvex
