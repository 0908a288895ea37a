// Time arithmetic, accumulation and guard semantics of the timers, on a fake clock.
#include "korvex/Timers"

#include <gtest/gtest.h>

#include <stdexcept>

#include "korvex/Exceptions"

namespace korvex {
namespace timers_test {

// A clock that reads whatever the test set.
struct fake_clock {
  // One reading for the whole program, shared by the timers on this clock and kept from test to
  // test, which is why the fixture sets it back in SetUp.
  static inline timespec now = {0, 0};
  static void read(timespec& reading) { reading = now; }
  static double seconds(const timespec& time) { return cpu_clock::seconds(time); }
  static double resolution() { return 1e-9; }
};

// Time stands still unless a test calls set, so expected totals can be worked out by hand from the
// times set.
class FakeClockTest : public ::testing::Test {
 protected:
  void SetUp() override { set(0, 0); }
  static void set(time_t seconds, long nanoseconds) { fake_clock::now = {seconds, nanoseconds}; }
};

TEST(TimespecArithmetic, CarriesAndBorrows) {
  struct Case {
    const char* name;
    timespec a, b, sum, difference;
  };
  // Second row: the nanoseconds 100000000 + 900000000 make a full second, giving {2, 0}; for the
  // difference a second is borrowed, leaving {0, 200000000}. In the last row the difference is -1
  // ns, stored as {-1, 999999999}: only the seconds go negative.
  const Case cases[] = {
      {"no carry", {2, 300}, {1, 200}, {3, 500}, {1, 100}},
      {"carry and borrow", {1, 100000000}, {0, 900000000}, {2, 0}, {0, 200000000}},
      {"just below a second", {0, 999999999}, {0, 0}, {0, 999999999}, {0, 999999999}},
      {"nanoseconds sum to 1e9+1", {0, 500000000}, {0, 500000001}, {1, 1}, {-1, 999999999}},
  };
  for (const Case& c : cases) {
    // Both functions change their first argument in place, so the sum and the difference need
    // separate copies.
    timespec sum = c.a, difference = c.a;
    timespec_add(sum, c.b);
    timespec_subtract(difference, c.b);
    EXPECT_EQ(sum.tv_sec, c.sum.tv_sec) << c.name;
    EXPECT_EQ(sum.tv_nsec, c.sum.tv_nsec) << c.name;
    EXPECT_EQ(difference.tv_sec, c.difference.tv_sec) << c.name;
    EXPECT_EQ(difference.tv_nsec, c.difference.tv_nsec) << c.name;
  }
}

TEST(TimespecArithmetic, Seconds) {
  // A quarter of a second is exact in binary, so the results can be compared without a tolerance.
  const timespec t = {3, 250000000};
  EXPECT_EQ(timespec_to_seconds(t), 3.25);
  EXPECT_EQ(wall_clock::seconds(t), 3.25);
  EXPECT_EQ(cpu_clock::seconds(t), 3.25);
  EXPECT_EQ(cpu_clock::seconds({0, 1}), 1e-9);
  EXPECT_EQ(wall_clock::seconds({0, 1}), 1 / 1e9);
}

TEST_F(FakeClockTest, StopwatchMeasuresFromConstruction) {
  set(10, 800000000);
  stopwatch<fake_clock> watch;
  set(12, 100000000);
  // 12.1 - 10.8 s: 100000000 ns is less than 800000000 ns, so a second has to be borrowed.
  EXPECT_DOUBLE_EQ(watch.elapsed(), 1.3);
  set(15, 800000000);
  EXPECT_DOUBLE_EQ(watch.elapsed(), 5.0);  // still from the start, not the last reading
}

TEST_F(FakeClockTest, TimerAccumulatesIntervals) {
  accumulating_timer<fake_clock> timer;
  EXPECT_EQ(timer.total(), 0.0);
  EXPECT_EQ(timer.count(), 0u);
  EXPECT_FALSE(timer.isactive());

  set(0, 900000000);  // an interval whose nanoseconds wrap: 0.9 s to 1.1 s
  timer.enter();
  EXPECT_TRUE(timer.isactive());
  set(1, 100000000);
  timer.leave();
  EXPECT_FALSE(timer.isactive());
  EXPECT_DOUBLE_EQ(timer.total(), 0.2);

  set(5, 0);  // time outside an interval does not count
  timer.enter();
  set(7, 900000000);  // the total's nanoseconds carry: 0.2 + 2.9
  timer.leave();
  // 200000000 + 900000000 ns carries into the seconds and gives {3, 100000000}; the 3.9 s between
  // the two intervals is absent.
  EXPECT_DOUBLE_EQ(timer.total(), 3.1);
  EXPECT_EQ(timer.count(), 2u);
  EXPECT_EQ(accumulating_timer<fake_clock>::resolution(), 1e-9);
}

TEST_F(FakeClockTest, MisuseThrowsAndChangesNothing) {
  accumulating_timer<fake_clock> timer;
  try {
    timer.leave();
    // Reached only if leave returns normally; without this line a missing exception would pass
    // unnoticed.
    ADD_FAILURE() << "leave without enter: nothing thrown";
  } catch (const Failed& exc) {
    EXPECT_STREQ(exc.message(), "accumulating_timer::leave: timer not active");
  }
  EXPECT_EQ(timer.count(), 0u);
  EXPECT_EQ(timer.total(), 0.0);

  set(1, 0);
  timer.enter();
  set(2, 0);
  try {
    // The clock stands at 2 here, so a restart by this refused call would show below as a total of
    // 2 instead of 3.
    timer.enter();
    ADD_FAILURE() << "enter twice: nothing thrown";
  } catch (const Failed& exc) {
    EXPECT_STREQ(exc.message(), "accumulating_timer::enter: timer re-entered");
  }
  // The interval is still open but already counted, so the count goes up on entering; the refused
  // second enter added nothing.
  EXPECT_EQ(timer.count(), 1u);
  set(4, 0);
  timer.leave();
  EXPECT_EQ(timer.total(), 3.0);  // the interval from the first enter
}

TEST_F(FakeClockTest, GuardEntersAndLeaves) {
  accumulating_timer<fake_clock> timer;
  set(1, 0);
  {
    timer_guard<fake_clock> guard(timer);
    EXPECT_TRUE(timer.isactive());
    set(3, 0);
  }
  EXPECT_FALSE(timer.isactive());
  EXPECT_EQ(timer.total(), 2.0);

  set(10, 0);
  try {
    timer_guard<fake_clock> guard(timer, true);  // skip flag on an idle timer still enters
    set(11, 500000000);
    // Unwinding runs the guard's destructor, which adds 11.5 - 10 = 1.5 s to the 2 s measured
    // before.
    throw std::runtime_error("leaving the scope");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(timer.isactive());
  EXPECT_EQ(timer.total(), 3.5);
  EXPECT_EQ(timer.count(), 2u);
}

TEST_F(FakeClockTest, GuardOnActiveTimer) {
  accumulating_timer<fake_clock> timer;
  timer.enter();
  {
    timer_guard<fake_clock> guard(timer, true);  // enclosing measurement: left alone
    set(2, 0);
  }
  EXPECT_TRUE(timer.isactive());
  EXPECT_EQ(timer.count(), 1u);
  // The braces matter: with parentheses this statement would declare a new variable named timer
  // instead of passing the timer to a guard.
  EXPECT_THROW(timer_guard<fake_clock>{timer}, Failed);  // without the skip flag
  // A constructor that throws has no matching destructor call, so the refused guard cannot end the
  // outer measurement.
  EXPECT_TRUE(timer.isactive());
  timer.leave();
  EXPECT_EQ(timer.total(), 2.0);
}

TEST_F(FakeClockTest, GuardToleratesTimerLeftInsideItsScope) {
  accumulating_timer<fake_clock> timer;
  {
    timer_guard<fake_clock> guard(timer);
    set(1, 0);
    timer.leave();
    set(5, 0);
  }  // nothing left to leave, and no throw from the destructor
  EXPECT_FALSE(timer.isactive());
  // The clock had moved on to 5 when the guard ended, so a second leave that counted would have
  // raised this total.
  EXPECT_EQ(timer.total(), 1.0);
}

TEST(ClockResolution, RealClocks) {
  EXPECT_GT(cpu_clock::resolution(), 0.0);
  EXPECT_LT(cpu_clock::resolution(), 1.0);
  EXPECT_GT(wall_clock::resolution(), 0.0);
  EXPECT_LT(wall_clock::resolution(), 1.0);
  EXPECT_EQ(accumulating_timer<cpu_clock>::resolution(), cpu_clock::resolution());
  try {
    // The id is meant to be one the system rejects, which drives the error path.
    clock_resolution(static_cast<clockid_t>(1000));
    ADD_FAILURE() << "invalid clock: nothing thrown";
  } catch (const Failed& exc) {
    EXPECT_STREQ(exc.message(), "Failed to get timer resolution");
  }
}

TEST(RealClocks, ReadingsDoNotGoBackwards) {
  timespec first, second;
  read_wall_clock(first);
  read_wall_clock(second);
  timespec_subtract(second, first);
  // Two readings in a row may be equal on a coarse clock, so zero is accepted.
  EXPECT_GE(timespec_to_seconds(second), 0.0);
  accumulating_timer<cpu_clock> timer;
  timer.enter();
  timer.leave();
  EXPECT_GE(timer.total(), 0.0);
  EXPECT_EQ(timer.count(), 1u);
}

}  // namespace timers_test
}  // namespace korvex
