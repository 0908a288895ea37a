// The periodic state: period and cycle frequency, the steps with and without gamma
// averaging, and the printed form.
#include "korvex/NMR/PeriodicObj"

#include <gtest/gtest.h>

#include <vector>

#include "korvex/Exceptions"
#include "../list_testing.h"
#include "../stream_testing.h"

namespace korvex::periodicobj_test {
namespace PeriodicObj_test {

using testing::expect_refusals;
using testing::printed;

// Follows a PeriodicObj from unset to usable. The constructor takes the observation count and a
// verbosity level, set_period fixes period and frequency, and set_steps settles nobs and
// gamma_steps. A non-zero observation count selects gamma averaging, which decides what set_steps
// changes: nobs without averaging, gamma_steps with it. Zero means unset for period, frequency and
// gamma_steps. Refused calls must leave the earlier state as it was, and printing needs a period
// but no step count.
TEST(PeriodicObj, Construction) {
  const PeriodicObj plain(0, 2), gamma(4, 0);
  EXPECT_FALSE(plain.isgamma);
  EXPECT_EQ(plain.verbose, 2);
  EXPECT_TRUE(gamma.isgamma);
  EXPECT_EQ(gamma.nobs, 4u);
  for (const PeriodicObj* p : {&plain, &gamma}) {
    EXPECT_EQ(p->period, 0.0);
    EXPECT_EQ(p->frequency, 0.0);
    EXPECT_EQ(p->gamma_steps, 0u);
  }
}

TEST(PeriodicObj, Period) {
  PeriodicObj obj(0, 0);
  obj.set_period(1e-3);
  EXPECT_EQ(obj.period, 1e-3);
  EXPECT_EQ(obj.frequency, 1000.0);
  EXPECT_EQ(obj.cycle_frequency(), 1000.0);
  PeriodicObj unset(0, 0);
  expect_refusals({
      {"period 0", [&] { obj.set_period(0.0); }, "Invalid parameter",
       "PeriodicObj: period cannot be <0"},
      {"negative period", [&] { obj.set_period(-1e-3); }, "Invalid parameter",
       "PeriodicObj: period cannot be <0"},
      {"cycle frequency unset", [&] { unset.cycle_frequency(); }, "Failed",
       "PeriodicObj: period unset"},
      {"print unset", [&] { printed(unset); }, "Failed", "PeriodicObj: period unset"},
  });
  // obj has been through two refused set_period calls by now, so these values show that the
  // argument is checked before anything is stored.
  EXPECT_EQ(obj.period, 1e-3);
  EXPECT_EQ(obj.frequency, 1000.0);
}

// A run of set_steps calls on one object, each with its result or refusal and the state
// after it.
TEST(PeriodicObj, Steps) {
  struct Step {
    int n;
    // Expected return value: true when the call alters the stored count, false when it repeats it.
    // It is not read for refused steps, where nothing is returned.
    bool changed;
    const char* refusal;  // message, or nullptr
    std::size_t nobs, gamma_steps;
  };
  const char* nonzero = "PeriodicObj: number of steps must be non-zero";
  const char* multiple = "Gamma steps must be integer multiple of observations";
  struct Run {
    const char* name;
    std::size_t nobs;
    std::vector<Step> steps;
  };
  // With no averaging, set_steps(16) gives nobs 16 and gamma_steps 1. With nobs 4, set_steps(12)
  // keeps nobs and sets gamma_steps to 12, while 10 is refused because 10 is not a multiple of 4.
  const Run runs[] = {
      {"no gamma averaging",
       0,
       {{16, true, nullptr, 16, 1},
        {16, false, nullptr, 16, 1},
        {0, false, nonzero, 16, 1},
        {-3, false, nonzero, 16, 1},
        {5, true, nullptr, 5, 1}}},
      {"gamma averaging, nobs 4",
       4,
       {{12, true, nullptr, 4, 12},
        {10, false, multiple, 4, 12},
        {12, false, nullptr, 4, 12},
        {0, false, nonzero, 4, 12},
        {4, true, nullptr, 4, 4}}},
  };
  for (const Run& run : runs) {
    // One object serves the whole run, so a step starts from the state its predecessor left; the
    // order of the table rows matters.
    PeriodicObj obj(run.nobs, 0);
    for (const Step& s : run.steps) {
      SCOPED_TRACE(::testing::Message() << run.name << ", set_steps(" << s.n << ")");
      if (s.refusal) {
        try {
          obj.set_steps(s.n);
          ADD_FAILURE() << "nothing thrown";
        } catch (const MatrixException& exc) {
          EXPECT_STREQ(exc.message(), s.refusal);
          // Compares pointers, not text. This works because the table rows hold the very pointer
          // stored in nonzero.
          EXPECT_STREQ(exc.kind(), s.refusal == nonzero ? "Invalid parameter" : "Failed");
        }
      } else {
        EXPECT_EQ(obj.set_steps(s.n), s.changed);
      }
      EXPECT_EQ(obj.nobs, s.nobs);
      EXPECT_EQ(obj.gamma_steps, s.gamma_steps);
    }
  }
}

TEST(PeriodicObj, Print) {
  PeriodicObj plain(0, 0);
  plain.set_period(1e-3);
  EXPECT_EQ(printed(plain),
            "Cycle frequency: 1000 Hz    (period: 1 ms)\nObservations: <unset>\n"
            "Gamma integration: none\n");
  plain.set_steps(16);
  EXPECT_EQ(printed(plain),
            "Cycle frequency: 1000 Hz    (period: 1 ms)\nObservations: 16\n"
            "Gamma integration: none\n");
  PeriodicObj gamma(4, 0);
  // 1 / 2.5 s gives the 0.4 Hz printed below. The constructor has already set the observations, so
  // just the gamma line is unset.
  gamma.set_period(2.5);
  EXPECT_EQ(printed(gamma),
            "Cycle frequency: 0.4 Hz    (period: 2.5 s)\nObservations: 4\n"
            "Gamma integration: <unset>\n");
  gamma.set_steps(12);
  EXPECT_EQ(printed(gamma),
            "Cycle frequency: 0.4 Hz    (period: 2.5 s)\nObservations: 4\n"
            "Gamma integration: 12 steps\n");
}

}  // namespace PeriodicObj_test
}  // namespace korvex::periodicobj_test
