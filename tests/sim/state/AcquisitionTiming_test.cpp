// The timing of the direct acquisition: repeat period, observations, gamma-COMPUTE steps, the
// point-by-point fall-back and its warnings and errors. Each case runs in a child process,
// since the acquisition state is process-wide.
#include "sim/state/AcquisitionTiming.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <string>
#include <utility>

#include "sim/input/ProgramServices.h"
#include "sim/input/SystemVariables.h"
#include "sim/state/AcquisitionOptions.h"
#include "sim/state/CalculationOptions.h"
#include "tests/sim/driver/spinsys_testing.h"

namespace korvex {
namespace AcquisitionTiming_test {

using spinsys_testing::isolated;
using spinsys_testing::run_result;

// One acquisition set-up with the state and messages expected from it. A row with a non-zero
// status expects the child to end before it prints a state line, so its state stays empty.
struct TimingCase {
  const char* name;
  int np;
  double sw;
  double spin_rate;
  int gamma_angles;
  int gammacompute;
  int mode;
  bool nontrivial;
  bool verbose;
  // expected
  int status;
  const char* state;  // "<repeat period in us> <observations> <gamma steps> <point by point>"
  const char* out;    // substring of standard output ("" for none)
  const char* err;    // substring of standard error ("" for none)
};

// Copies the row into the process-wide settings inside the child, so nothing set for one row
// reaches the next. The settings come before set_acquisition_timing, because the timing is worked
// out from them.
run_result run_timing(const TimingCase& c) {
  return isolated([&] {
    np_points = c.np;
    sw_hertz = c.sw;
    spin_rate = c.spin_rate;
    gamma_angles = c.gamma_angles;
    option_gammacompute = c.gammacompute;
    acquisition_mode = c.mode;
    pulse_program_nontrivial = c.nontrivial;
    if (c.verbose) verbose = VER_GEN;
    set_acquisition_timing(0.0, acquisition_sequence_timing{});
    char line[128];
    // The repeat period is held in seconds and printed in microseconds: a spin rate of 5000 Hz
    // gives 200.
    std::snprintf(line, sizeof line, "state %.6g %zu %zu %d\n", acquisition().repeat_period * 1e6,
                  acquisition().observations_per_period, acquisition().gamma_compute_steps,
                  acquisition_pointbypoint ? 1 : 0);
    std::cout << line;
  });
}

TEST(AcquisitionTiming, PeriodsObservationsAndGammaSteps) {
  // The warning given without verbose output; with -general on, the same set-up gives a shorter
  // warning and a report line instead.
  const char* unsynchronised =
      "could not synchronise acquisition, so calculation may be very slow.  Turn on verbose "
      "-general for more details (or use -nochecks to disable warning)";
  // With sw 50000 and spin rate 5000 the dwell is 20 us and the rotor period 200 us, hence 10
  // observations. At 32000 and 5000 a period holds 6.4 points, so the whole acquisition becomes
  // the period, 512 / 32000 s = 16000 us, point by point. In histogram mode the same ratio takes
  // the 10 gamma angles as its observations. Gamma steps need a multiple of the observations: 20
  // over 10 passes, while 15 over 10 leaves 0 steps but keeps the 10 observations.
  const TimingCase cases[] = {
      {"static dwell", 64, 10000, 0, 1, 1, 0, false, false, 0, "state 100 1 0 0", "", ""},
      {"MAS gamma compute", 512, 50000, 5000, 10, 1, 0, false, true, 0, "state 200 10 10 0",
       "Observations per repeat period: 10\n", ""},
      {"MAS gamma line", 512, 50000, 5000, 10, 1, 0, false, true, 0, "state 200 10 10 0",
       "Using gamma compute (gammacompute): Yes\n", ""},
      {"gamma 20 over 10 observations", 64, 100000, 10000, 20, 1, 0, false, false, 0,
       "state 100 10 20 0", "", ""},
      {"gammacompute disabled", 64, 100000, 10000, 20, 0, 0, false, true, 0, "state 100 10 0 0",
       "Using gamma compute (gammacompute): No\n", ""},
      {"non-trivial program drops gamma compute", 64, 100000, 10000, 20, 1, 0, true, false, 0,
       "state 100 10 0 0", "",
       "not enabling gammacompute algorithm due to non-trivial pulseq."},
      {"gamma angles not a multiple", 64, 100000, 10000, 15, 1, 0, false, false, 0,
       "state 100 10 0 0", "",
       "gamma steps not a multiple of observation steps: gamma angles=15, observations=10"},
      {"6.4 points per period", 512, 32000, 5000, 10, 1, 0, false, false, 0,
       "state 16000 0 0 1", "", unsynchronised},
      {"verbose unsynchronised", 512, 32000, 5000, 10, 1, 0, false, true, 0, "state 16000 0 0 1",
       "Point by point propagation: Yes\n", "Warning: no synchronisation condition found\n"},
      {"single point", 1, 32000, 5000, 1, 1, 0, false, false, 0, "state 0 0 0 1", "", ""},
      {"histogram observations rounded to gamma", 64, 32000, 5000, 10, 1, 1, false, false, 0,
       "state 200 10 10 0", "", ""},
      {"asynchronous histogram", 1, 32000, 0, 1, 1, 1, false, false, 3, "", "",
       "frequency domain calculation is incompatible with asynchronous calculation"},
  };
  for (const TimingCase& c : cases) {
    SCOPED_TRACE(c.name);
    const run_result result = run_timing(c);
    EXPECT_EQ(result.status, c.status) << result.err;
    // A refused set-up leaves the child before the state line, so there is nothing to compare.
    if (c.status == 0) {
      EXPECT_NE(result.out.find(std::string(c.state) + "\n"), std::string::npos) << result.out;
    }
    // Finding an empty string succeeds at position 0, so rows with "" pass here whatever was
    // printed.
    EXPECT_NE(result.out.find(c.out), std::string::npos) << result.out;
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    // The substring test cannot notice an unexpected warning, so a successful row without an
    // expected message must leave standard error empty.
    if (!*c.err && c.status == 0) {
      EXPECT_EQ(result.err, "");
    }
  }
}

// Follows one synchronisation time through three checks in a row; the object carries the outcome
// of each check to the next.
TEST(AcquisitionTiming, SynchronisationTimeDivides) {
  const run_result result = isolated([] {
    verbose = VER_GEN;
    verbose_level = 2;
    synchronisation_time sync{1e-4};
    // The order matters. 25 us goes 4 times into 100 us and leaves the time alone; 30 us does not
    // divide and sets it to 0; 10 us would divide 100 us, but meets a time of 0 and returns 0.
    for (const auto& [label, period] : {std::pair{"MAS period", 2.5e-5}, std::pair{"RF period", 3e-5},
                                        std::pair{"dwell time", 1e-5}}) {
      const int n = sync.check_divides(label, period);
      std::cout << "n=" << n << " t=" << sync.time << '\n';
    }
  });
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("MAS period divides (x4) into synchronisation time (100 us)\nn=4 "
                            "t=0.0001\n"),
            std::string::npos)
      << result.out;
  // The two result lines are adjacent, which shows that the dwell time check prints no message
  // once the time is 0.
  EXPECT_NE(result.out.find("RF period (30 us) does not divide into sync time (100 us)\nn=0 t=0\nn=0 t=0\n"),
            std::string::npos)
      << result.out;
}

}  // namespace AcquisitionTiming_test
}  // namespace korvex
