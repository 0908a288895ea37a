// Bounds states: what each setter changes and reports, the bound functions built, and
// the printed form.
#include "korvex/SimpleBoundsState"

#include <gtest/gtest.h>

#include <string>

#include "korvex/Exceptions"
#include "korvex/Parameter"
#include "list_testing.h"
#include "stream_testing.h"

namespace korvex {
namespace simpleboundsstate_test {

using testing::expect_refusals;
using testing::printed;

TEST(SimpleBoundsState, StartsUnconstrained) {
  // State 0 goes with a null bound function, and reading either limit throws instead of returning
  // some default number.
  const SimpleBoundsState s;
  EXPECT_EQ(s.state(), 0u);
  EXPECT_EQ(s.bound().get(), nullptr);
  EXPECT_EQ(printed(s), "Unconstrained");
  expect_refusals({
      {"minimum", [&] { s.minimum(); }, "Failed", "SimpleBoundsState: lower bound unset"},
      {"maximum", [&] { s.maximum(); }, "Failed", "SimpleBoundsState: upper bound unset"},
  });
}

TEST(SimpleBoundsState, SettersReportChangesAndBuildBounds) {
  SimpleBoundsState s;
  EXPECT_TRUE(s.set_minimum(1.0));
  EXPECT_FALSE(s.set_minimum(1.0)) << "same minimum";
  // The states seen in this test are 1 for a minimum alone, 2 for a maximum alone and 3 for both.
  EXPECT_EQ(s.state(), 1u);
  EXPECT_EQ(s.minimum(), 1.0);
  // The check is an ASSERT because the next line dereferences the result of the same cast.
  ASSERT_NE(dynamic_cast<const LowerBoundFunction*>(s.bound().get()), nullptr);
  EXPECT_EQ(dynamic_cast<const LowerBoundFunction*>(s.bound().get())->lower(), 1.0);
  EXPECT_EQ(printed(s), "Minimum: 1");

  // The number is the same 1.0 as before, but the state goes from 1 to 2, so the setter reports a
  // change. The minimum is dropped, not combined with the maximum into a range.
  EXPECT_TRUE(s.set_maximum(1.0)) << "a maximum replaces the minimum";
  EXPECT_EQ(s.state(), 2u);
  EXPECT_FALSE(s.set_maximum(1.0));
  ASSERT_NE(dynamic_cast<const UpperBoundFunction*>(s.bound().get()), nullptr);
  expect_refusals({{"minimum dropped", [&] { s.minimum(); }, "Failed",
                    "SimpleBoundsState: lower bound unset"}});
  EXPECT_EQ(printed(s), "Maximum: 1");

  EXPECT_TRUE(s.set_range(0.0, 2.5));
  EXPECT_FALSE(s.set_range(0.0, 2.5)) << "neither value changed";
  EXPECT_TRUE(s.set_range(0.0, 3.0)) << "the maximum changed";
  EXPECT_EQ(s.state(), 3u);
  const auto* range = dynamic_cast<const LowerUpperBoundFunction*>(s.bound().get());
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(range->lower(), 0.0);
  EXPECT_EQ(range->upper(), 3.0);
  EXPECT_EQ(printed(s), "Minimum: 0  Maximum: 3");

  // The value equals the minimum of the range, yet the call returns true because the upper limit
  // is dropped and the state goes from 3 to 1. Comparing the number alone would miss this.
  EXPECT_TRUE(s.set_minimum(0.0)) << "the minimum of a range alone is a change";
  EXPECT_EQ(s.state(), 1u);
  EXPECT_NE(dynamic_cast<const LowerBoundFunction*>(s.bound().get()), nullptr);
}

TEST(SimpleBoundsState, RangeRefusals) {
  SimpleBoundsState s;
  // A valid range is set first so that the refused calls have something they could damage. Equal
  // bounds are refused like reversed ones, so a range always has a width above zero.
  s.set_range(1.0, 2.0);
  expect_refusals({
      {"equal bounds", [&] { s.set_range(5.0, 5.0); }, "Invalid parameter",
       "SimpleBoundsState: maximum <= minimum!"},
      {"reversed bounds", [&] { s.set_range(2.0, 1.0); }, "Invalid parameter",
       "SimpleBoundsState: maximum <= minimum!"},
  });
  EXPECT_EQ(printed(s), "Minimum: 1  Maximum: 2") << "a refused range changes nothing";
}

TEST(SimpleBoundsState, ClearKeepsTheBoundObject) {
  SimpleBoundsState s;
  // Clearing a state that has no constraint reports no change.
  EXPECT_FALSE(s.clear());
  s.set_maximum(-1.0);
  const BaseBoundFunction* const bound = s.bound().get();
  EXPECT_TRUE(s.clear());
  EXPECT_FALSE(s.clear());
  EXPECT_EQ(s.state(), 0u);
  // After clear() the old function is still there although the state is 0, so a non-null bound()
  // does not show that a constraint is in force; state() does. The function goes only when
  // update_bound() runs.
  EXPECT_EQ(s.bound().get(), bound);
  EXPECT_EQ(printed(s), "Unconstrained");
  s.update_bound();
  EXPECT_EQ(s.bound().get(), nullptr) << "a rebuild in state 0 releases it";
}

TEST(SimpleBoundsState, ConstrainsAParameter) {
  SimpleBoundsState s;
  s.set_range(0.0, 1.0);
  Parameter p("eta", 0.5, 0.1);
  p.constrain(*s.bound());
  // The value 0.5 lies midway between the limits 0 and 1, which corresponds to the internal value
  // 0.
  EXPECT_EQ(p.internal(), 0.0);
  // The state now has only the lower limit -1, which would admit 1.5. The parameter still refuses
  // that value below because it keeps the range from 0 to 1 it was given.
  s.set_minimum(-1.0);
  EXPECT_NE(p.bound(), s.bound().get()) << "the parameter holds its own copy";
  expect_refusals({{"outside", [&] { p.set(1.5); }, "Invalid parameter",
                    "Parameter::set: attempt to set parameter outside constraint"}});
}

}  // namespace simpleboundsstate_test
}  // namespace korvex
