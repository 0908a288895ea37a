// The spectrometer's time grid: the rounding of event times, the variable time_resolution
// that sets the grid and forces every fragment to be laid out again, and fragments on it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "korvex/Exceptions"
#include "korvex/NMR/RoundFunc"
#include "korvex/NMR/Sequence"
#include "korvex/NMR/Spectrometer"
#include "sim/pulseq/TimeResolution.h"
#include "sim/state/CalculationState.h"
#include "tests/sim/pulseq/pulseq_testing.h"

namespace korvex {
namespace TimeResolution_test {

TEST(TimeResolution, RoundingUpToTheGrid) {
  struct Case {
    double resolution, offset, x, expected;
  };
  // A resolution of 0 leaves times as they are, negative ones too. Otherwise a time goes up to the
  // next offset + n * resolution, unless it lies within the 1 ns tolerance past a grid point:
  // 1.0005 us falls back to 1.0 us, 1.002 us goes on to 1.1 us. With an offset of 50 ns the points
  // are 50 and 150 ns, so 0 gives 50 ns and 52 ns gives 150 ns.
  const Case cases[] = {
      {0.0, 0.0, 1.23456789e-6, 1.23456789e-6},
      {0.0, 0.0, -2e-6, -2e-6},
      {1e-7, 0.0, 1.0e-6, 1.0e-6},
      {1e-7, 0.0, 1.0e-6 + 5e-10, 1.0e-6},
      {1e-7, 0.0, 1.0e-6 + 2e-9, 1.1e-6},
      {1e-7, 0.0, 0.0, 0.0},
      {1e-7, 5e-8, 0.0, 5e-8},
      {1e-7, 5e-8, 5.05e-8, 5e-8},
      {1e-7, 5e-8, 5.2e-8, 1.5e-7},
  };
  // The margin of 1e-18 s admits floating-point error only, far below the 1 ns tolerance under
  // test.
  for (const Case& c : cases)
    EXPECT_NEAR(RoundFunc(c.resolution, c.offset, 1e-9)(c.x), c.expected, 1e-18)
        << c.resolution << ' ' << c.offset << ' ' << c.x;
  EXPECT_THROW(RoundFunc(-1e-7), InvalidParameter);
}

TEST(TimeResolution, SpectrometerGivesTheTimelinesItsGrid) {
  Spectrometer spectrometer;
  EXPECT_EQ(spectrometer.time_resolution(), 0.0);
  spectrometer.time_resolution(1e-7);
  // Caught by hand rather than with EXPECT_THROW, so that the message can be compared as well.
  try {
    spectrometer.time_resolution(-1e-7);
    ADD_FAILURE() << "a negative resolution taken";
  } catch (const InvalidParameter& exc) {
    EXPECT_STREQ(exc.message(), "Spectrometer::time_resolution");
  }
  // The refused value must leave the earlier grid in place.
  EXPECT_EQ(spectrometer.time_resolution(), 1e-7);
  const Sequence sequence(spectrometer);
  EXPECT_EQ(sequence.rounding().resolution(), 1e-7);
  EXPECT_EQ(sequence.rounding().offset(), 0.0);
  EXPECT_EQ(sequence.rounding().tolerance(), 1e-9);
}

TEST(TimeResolution, VariableSetsTheSpectrometerAndForcesARebuild) {
  const auto run = spinsys_testing::isolated([] {
    // Cleared first, so that the 3 printed below can only come from setting the variable.
    flush_level = 0;
    // The variable is in microseconds, the spectrometer in seconds: 0.1 becomes 1e-07.
    time_resolution_variable().set(0.1, 0);
    std::printf("%g s, flush level %d, %s\n", spectrometer().time_resolution(), flush_level,
                time_resolution_variable().text());
    // Setting the value it already has must not ask for another rebuild, so the level stays 0.
    flush_level = 0;
    time_resolution_variable().set(0.1, 0);
    std::printf("unchanged: flush level %d\n", flush_level);
    try {
      time_resolution_variable().set(-1.0, 0);
    } catch (const MatrixException& exc) {
      std::cout << exc;
    }
    std::printf("%g s\n", spectrometer().time_resolution());
    // A channel's new timeline takes the grid of the global spectrometer, still 0.1 us after the
    // refusal.
    std::printf("%g s\n", make_channel_sequence().rounding().resolution());
  });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "1e-07 s, flush level 3, 0.1\nunchanged: flush level 0\n"
            "Invalid parameter: Spectrometer::time_resolution\n1e-07 s\n1e-07 s\n");
}

TEST(TimeResolution, FragmentsOnTheGrid) {
  using pulseq_testing::Case;
  // The pulse of 1.05 us ends between two points of a 0.1 us grid, so its end moves to 1.1 us
  // while the nominal duration is still shown.
  const char* const fragment = "  pulse 1.05 100000 0\n  delay 1\n  store a\n";
  // The directive rides in the channels string after a line break, which puts it on the input line
  // below the channels. Without a value it prints the current resolution.
  std::vector<Case> cases{
      {"no grid", "1H", fragment, "  events a\n", {},
       "channel 1 start 0 end 1.05 vrf 100000 phase 0 offset 0\n", "", 0},
      {"0.1 us", "1H\n  time_resolution 0.1", fragment, "  events a\n  show a\n", {},
       "channel 1 start 0 end 1.1 vrf 100000 phase 0 offset 0\n"
       "a (update not required)\n"
       "Start: 0 s  End: 1.1 us +  vRF: 100 kHz  duration: 1.05 us [actual: 1.1 us]  phase: 0\n"
       "Total duration: 2.1 us\nCW: No\nSynchronise over: <unspecified>\nSynchronisation hint: 0\n",
       "", 0},
      {"negative", "1H\n  time_resolution -1", fragment, "", {}, "",
       "At line 4 of run.in: Invalid parameter: Spectrometer::time_resolution\n", 3},
      {"printed", "1H\n  time_resolution", fragment, "", {}, "time_resolution=0 us\n", "", 0},
  };
  pulseq_testing::check(cases);
}

}  // namespace TimeResolution_test
}  // namespace korvex
