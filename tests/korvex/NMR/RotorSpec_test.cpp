/*
 * Checks that RotorSpec derives its period and angular speed from a signed rotor speed, and that a
 * refused change leaves them alone. The rank-taking copy keeps speed and phase but drops the
 * sampler, and address comparisons show when the RotorInfo is shared with the source and when the
 * copy owns its own.
 */
#include "korvex/NMR/RotorSpec"

#include <gtest/gtest.h>

#include "spinning_testing.h"

namespace rotorspec_test {

using namespace korvex;
using spinning_testing::expect_refusal;

TEST(RotorSpec, SpeedSetsPeriodAndOmegaAndZeroKeepsTheOldValues) {
  const RotorInfo info(2, magic_angle);
  RotorSpec rotor(info, 10000.0, 0.25);
  struct Case {
    double speed, period, omega;
  };
  // The period is 1/|speed|, 1/5000 = 2e-4 s for both rows, while omega is 2π times the speed and
  // keeps its sign.
  const Case cases[] = {{5000.0, 2e-4, 31415.92653589793}, {-5000.0, 2e-4, -31415.92653589793}};
  for (const Case& c : cases) {
    rotor.rotor_speed(c.speed);
    EXPECT_EQ(rotor.speed(), c.speed);
    EXPECT_DOUBLE_EQ(rotor.period(), c.period);
    EXPECT_DOUBLE_EQ(rotor.omega(), c.omega);
  }
  expect_refusal([&] { rotor.rotor_speed(0.0); }, "Rotor speed cannot be zero", "speed 0");
  EXPECT_EQ(rotor.speed(), -5000.0) << "old speed kept";
  EXPECT_DOUBLE_EQ(rotor.period(), 2e-4);
  EXPECT_LT(rotor.omega(), 0.0);
  expect_refusal([&] { RotorSpec(info, 0.0); }, "Rotor speed cannot be zero", "constructor");
  EXPECT_DOUBLE_EQ(rotor.rotor_phase(1e-4), -31415.92653589793 * 1e-4 + 0.25);
  // One second at 5000 Hz is 5000 turns, and the full angle comes back instead of a value folded
  // into one turn.
  EXPECT_DOUBLE_EQ(rotor.rotor_phase(1.0), -31415.92653589793 + 0.25) << "not reduced";
}

TEST(RotorSpec, RankRaisingCopySharesOrOwnsAndDropsTheSampler) {
  const RotorInfo four(4, 1.1);
  IntervalSampler sampler(false, 1e-7);
  const RotorSpec rotor(four, sampler, 3000.0, 0.5);
  EXPECT_EQ(rotor.sampler(), &sampler);
  const RotorSpec copy(rotor);
  EXPECT_EQ(copy.sampler(), &sampler) << "a referenced sampler stays shared";
  EXPECT_TRUE(copy.same_rotor(rotor));
  struct Case {
    const char* name;
    int rank;
    bool shares;
  };
  // A rank 4 RotorInfo already covers requests up to 4, so these share it and still report rank 4.
  // Rank 6 exceeds it and forces a new object.
  const Case cases[] = {{"rank 2 from 4", 2, true}, {"rank 4 from 4", 4, true},
                        {"rank 6 from 4", 6, false}};
  for (const Case& c : cases) {
    const RotorSpec raised(rotor, c.rank);
    EXPECT_EQ(&raised.rotor_info() == &four, c.shares) << c.name;
    EXPECT_EQ(raised.rotor_info().rank(), c.shares ? 4 : c.rank) << c.name;
    EXPECT_EQ(raised.rotor_info().angle(), 1.1) << c.name;
    EXPECT_EQ(raised.sampler(), nullptr) << c.name;
    EXPECT_EQ(raised.speed(), 3000.0) << c.name;
    EXPECT_EQ(raised.phase(), 0.5) << c.name;
    // With a shared RotorInfo the second copy points at the same object; with an owned one it gets
    // a separate clone, so neither copy depends on the other's lifetime.
    const RotorSpec again(raised);
    EXPECT_EQ(&again.rotor_info() == &raised.rotor_info(), c.shares)
        << c.name << ": an owned RotorInfo is cloned by a copy";
  }
}

TEST(RotorSpec, PhaseNeedsASpeed) {
  const RotorInfo info(2, magic_angle);
  RotorSpec rotor(info, 100.0);
  rotor.initial_phase(1.5);
  EXPECT_EQ(rotor.phase(), 1.5);
  // At time zero the omega term vanishes, leaving just the initial phase.
  EXPECT_DOUBLE_EQ(rotor.rotor_phase(0.0), 1.5);
}

}  // namespace rotorspec_test
