// The byte budget: claims and releases, the warning when it goes negative in each of its
// behaviours, and the refused limits and counts.
#include "korvex/simple_counter"

#include <gtest/gtest.h>

#include <string>

#include "korvex/Exceptions"
#include "korvex/Warnings"
#include "list_testing.h"

namespace korvex {
namespace simple_counter_test {

using testing::expect_refusals;

// Sets the warning's type for one test and restores it, count included.
class CounterWarning : public ::testing::Test {
 protected:
  // The warning object is shared by the tests, so raises counted in an earlier test would
  // otherwise spoil the exact counts expected here.
  void SetUp() override { counter_negative_warning().reset(); }
  void TearDown() override {
    // PrintedByDefault sets no type of its own and relies on this one being in force, whatever
    // type an earlier test chose.
    counter_negative_warning().type(3);
    counter_negative_warning().reset();
  }
};

TEST_F(CounterWarning, RaisedOncePerCallThatEndsBelowZero) {
  counter_negative_warning().type(1);
  simple_counter counter(100);
  EXPECT_EQ(counter.limit(), 100);
  EXPECT_EQ(counter.count(), 0);
  counter += 40;
  EXPECT_EQ(counter.count(), 40);
  EXPECT_EQ(counter_negative_warning().count(), 0u);
  (counter += -50) += 5;
  // The inner += returns the counter itself, so both steps act on it: 40 - 50 = -10 warns, and -10
  // + 5 = -5 warns again although the count rose.
  EXPECT_EQ(counter.count(), -5);
  EXPECT_EQ(counter_negative_warning().count(), 2u);
  counter += 20;
  EXPECT_EQ(counter.count(), 15);
  EXPECT_EQ(counter_negative_warning().count(), 2u);
}

TEST_F(CounterWarning, PrintedByDefault) {
  simple_counter counter(100, 10);
  ::testing::internal::CaptureStderr();
  // The second constructor argument is the starting count: 10 - 11 = -1.
  counter += -11;
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Warning: counter has gone negative!\n");
  EXPECT_EQ(counter.count(), -1);
}

TEST_F(CounterWarning, SilentAndErrorKinds) {
  counter_negative_warning().type(0);
  simple_counter counter(100);
  ::testing::internal::CaptureStderr();
  counter += -1;
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(counter.count(), -1);

  counter_negative_warning().type(5);
  expect_refusals(
      {{"error kind", [&] { counter += -2; }, "Internal error", "counter has gone negative!"}});
  // The exception comes after the addition, so the count keeps the change: -1 - 2 = -3. A caller
  // that catches it must not apply the claim again.
  EXPECT_EQ(counter.count(), -3);
}

TEST(SimpleCounter, Refusals) {
  simple_counter counter(50, 20);
  expect_refusals({
      {"negative count", [] { simple_counter(10, -1); }, "Invalid parameter", "simple_counter"},
      {"negative limit", [] { simple_counter(-1, 0); }, "Invalid parameter",
       "simple_counter: limit"},
      {"negative new limit", [&] { counter.set_limit(-5); }, "Invalid parameter",
       "simple_counter: limit"},
  });
  // The refused set_limit(-5) must leave the old limit in place.
  EXPECT_EQ(counter.limit(), 50);
  counter.set_limit(1048576);
  EXPECT_EQ(counter.limit(), 1048576);
  // Changing the limit does not touch the count.
  EXPECT_EQ(counter.count(), 20);
}

}  // namespace simple_counter_test
}  // namespace korvex
