// The settings made when a calculation starts: what the eigensolvers are given from the
// command-line flags and the zero tolerance, and the variables of the run.
#include "sim/driver/RunStart.h"

#include <gtest/gtest.h>

#include <iostream>

#include "korvex/eigensystem_control"
#include "sim/input/CheckFlags.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/SystemVariables.h"
#include "sim/input/ValueServices.h"
#include "sim/processing/ProcessSave.h"
#include "sim/state/CalculationOptions.h"
#include "tests/sim/driver/spinsys_testing.h"

namespace korvex {
namespace RunStart_test {

using spinsys_testing::isolated;
using spinsys_testing::run_result;

// Each case sets the flags, calls set_library_settings and prints what the controller then holds,
// so the whole outcome is compared as one line of text.
TEST(RunStart, LibrarySettings) {
  struct Case {
    bool nochecks;
    bool abort;
    int verbose;
    int level;
    const char* out;  // tolerance zero-tolerance throw verbose stage
  };
  // With nochecks the tolerance falls from 1e-06 to 0, while abort only switches throw_exceptions
  // on. The verbose level gets through only with VER_GEN: level 3 gives 3 there, but 0 under
  // VER_POWDER.
  const Case cases[] = {
      {false, false, 0, 1, "1e-06 0.001 0 0 1\n"},
      {true, false, 0, 1, "0 0.001 0 0 1\n"},
      {false, true, 0, 1, "1e-06 0.001 1 1 1\n"},
      {true, true, 0, 1, "0 0.001 1 1 1\n"},
      {false, false, VER_GEN, 3, "1e-06 0.001 0 3 1\n"},
      {false, true, VER_GEN, 1, "1e-06 0.001 1 1 1\n"},
      {false, false, VER_POWDER, 3, "1e-06 0.001 0 0 1\n"},
  };
  for (const Case& c : cases) {
    const run_result run = isolated([&] {
      nochecks = c.nochecks;
      abort_on_refusal = c.abort;
      verbose = c.verbose;
      verbose_level = c.level;
      // Must be set before the call below, which hands it on as chop_tolerance; it is the 0.001 in
      // every expected string.
      calculation().zerotolerance = 1e-3;
      set_library_settings();
      const eigensystem_controller& control = eigensystem_control;
      std::cout << control.tolerance << ' ' << control.chop_tolerance << ' ' << control.throw_exceptions << ' '
                << control.verbose << ' ' << calculation_phase << '\n';
    });
    EXPECT_EQ(run.out, c.out) << c.nochecks << c.abort << c.verbose;
  }
}

TEST(RunStart, RunVariables) {
  for (const double rate : {0.0, 5000.0}) {
    const run_result run = isolated([&] {
      spin_rate = rate;
      // Registered before the time is set, so the variable has to show a value assigned later. The
      // text is in microseconds: 2.5e-6 s reads as 2.5.
      register_run_variables();
      calculation_time = 2.5e-6;
      const SystemVariableBase* time = find_system_variable("time");
      std::cout << (time ? time->text() : "none") << ' ' << (find_system_variable("rotor_phase") ? "rotor_phase" : "none")
                << '\n';
    });
    // The rotor phase exists as a variable only when the sample spins; the time is there at both
    // rates.
    EXPECT_EQ(run.out, rate == 0.0 ? "2.5 none\n" : "2.5 rotor_phase\n");
  }
}

}  // namespace RunStart_test
}  // namespace korvex
