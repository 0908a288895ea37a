// Rounding to the time grid, the integer-ratio test and the RF warning objects.
#include "korvex/NMR/RoundFunc"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace korvex {
namespace RoundFunc_test {

TEST(RoundFunc, RoundsUpToTheGrid) {
  const RoundFunc R(1e-6);
  struct Case {
    double x, expected;
  };
  // Times go up to the next grid point unless they exceed one by a tiny excess. 3.0005e-6 is
  // 0.0005 of a step past 3 and falls back to 3e-6, whereas 3.002e-6 is 0.002 past and goes on to
  // 4e-6.
  const Case cases[] = {{3.0005e-6, 3e-6}, {3.002e-6, 4e-6},      {2.5e-6, 3e-6},
                        {3e-6, 3e-6},      {3e-6 + 0.5e-9, 3e-6}, {0.0, 0.0}};
  for (const Case& c : cases) EXPECT_NEAR(R(c.x), c.expected, 1e-18) << c.x;
  // The offset shifts the grid to 0.25, 1.25, ... microseconds, so 1.0e-6 moves up to 1.25e-6.
  const RoundFunc off(1e-6, 0.25e-6, 0.0);
  EXPECT_NEAR(off(1.0e-6), 1.25e-6, 1e-18);
  double dest = 0.0;
  R(dest, 2.5e-6);
  EXPECT_NEAR(dest, 3e-6, 1e-18);
}

TEST(RoundFunc, ZeroResolutionKeepsTimes) {
  const RoundFunc R(0.0);
  // Zero resolution means no grid, so the times must come back bit for bit.
  for (double x : {0.0, 1.23456789e-7, 3.0005e-6}) EXPECT_EQ(R(x), x);
  try {
    RoundFunc bad(-1e-6);
    ADD_FAILURE();
  } catch (const InvalidParameter& e) {
    EXPECT_STREQ(e.what(), "RoundFunc::resolution");
  }
}

TEST(RoundFunc, CheckSync) {
  // The result is the nearest integer when the ratio is close enough to it, and 0 means no match:
  // 2.0000005 is off by 5e-7 and gives 2, 2.1 gives 0. A huge ratio such as 1e30 also gives 0.
  EXPECT_EQ(check_sync(2.0000005), 2);
  EXPECT_EQ(check_sync(2.1), 0);
  EXPECT_EQ(check_sync(1.9999995), 2);
  EXPECT_EQ(check_sync(0.4), 0);
  EXPECT_EQ(check_sync(1e30), 0);
  // Ratios that are not positive and finite throw, which keeps them distinct from the 0 of an
  // ordinary mismatch.
  for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
    try {
      check_sync(bad);
      ADD_FAILURE() << bad;
    } catch (const InvalidParameter& e) {
      EXPECT_STREQ(e.what(), "check_sync");
    }
  }
}

TEST(RoundFunc, WarningObjects) {
  struct Case {
    Warning<Failed>* warning;
    const char* text;
    BaseWarning* group;
  };
  // A null group means that the row checks no group count beyond the root.
  const Case cases[] = {
      {&correct_partial_warning, "correct_partial not applicable with defined system Hamiltonian",
       nullptr},
      {&transient_truncated_warning,
       "finite duration transient being truncated by overly short delay", nullptr},
      {&no_unique_period_warning, "Synchronisation hint provided, but no unique sequence period",
       &sync_hint_warnings},
      {&sync_hint_multiple_warning,
       "Synchronisation hint was not multiple of RF and Hamiltonian periods!", &sync_hint_warnings},
      {&event_on_boundary_warning, "Sequence: event exactly on boundary!", nullptr},
      {&start_sync_at_end_warning(), "start synchronised event at end of sequence",
       &boundary_warnings},
      {&end_sync_at_start_warning(), "end synchronised event at start of sequence",
       &boundary_warnings},
  };
  for (const Case& c : cases) {
    // The counters are shared by the whole program and may already be nonzero, so the test
    // compares the change over one raise: a warning also counts in its group and in the root.
    const std::size_t root_before = warning_root.count();
    const std::size_t group_before = c.group ? c.group->count() : 0;
    ::testing::internal::CaptureStderr();
    c.warning->raise();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(std::string("Warning: ") + c.text), std::string::npos) << err;
    EXPECT_EQ(warning_root.count(), root_before + 1) << c.text;
    if (c.group) {
      EXPECT_EQ(c.group->count(), group_before + 1) << c.text;
    }
    // The warning objects outlive this test, so each is reset after use.
    c.warning->reset();
  }
}

}  // namespace RoundFunc_test
}  // namespace korvex
