// The calculation options of the par block: the integration time step, propagation method,
// tolerances, spinning directives and their refusals and warnings; check_sync and the option
// report. Each par block is read in a child process, since the settings are process-wide.
#include "sim/state/CalculationOptions.h"

#include <gtest/gtest.h>

#include <iostream>
#include <limits>
#include <string>

#include "korvex/eigensystem_control"
#include "sim/input/CheckFlags.h"
#include "sim/input/ParBlock.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/SystemVariables.h"
#include "sim/state/PulseqSettings.h"
#include "sim/state/ReportOption.h"
#include "tests/korvex/file_testing.h"
#include "tests/sim/driver/spinsys_testing.h"

namespace korvex {
namespace CalculationOptions_test {

using spinsys_testing::isolated;
using spinsys_testing::run_result;

// In the child: reads "par {", the lines and "}" from run.in with the calculation options.
void parse_par_lines(const std::string& lines) {
  testing::write_bytes("run.in", "par {\n" + lines + "}\n");
  parser_declareblock("par");
  parser_init("run.in", 0, nullptr);
  // The directives must be in the par table before the block is parsed, as the parser finds them
  // there.
  register_calculation_options();
  add_spinning_directives(get_par_Factory());
  parse_par_block(false);
}

// A par block and what reading it must give. The output is compared only when the status is 0, so
// rows that expect a refusal leave it empty.
struct ParCase {
  const char* lines;
  bool nochecks;
  bool timestep;  // also print the integration time step
  const char* out;
  const char* err;
  int status;
};

// Checks how maxdt, maxjumpdt and steps_per_rotation set the integration time step, which of them
// exclude each other, and which values are refused or only warned about.
TEST(CalculationOptions, ParDirectives) {
  const ParCase cases[] = {
      {"", false, true, "maxdt 1e-06 jump 0 mode 0 step 1e-06\n", "", 0},
      {"maxdt 2\nmaxdt 2\n", false, true, "maxdt 2e-06 jump 0 mode 1 step 2e-06\n",
       "At line 3 of run.in: Warning: parameter (maxdt/maxjumpdt) set here overrides earlier setting\n", 0},
      {"maxdt 2\nsteps_per_rotation 10\n", false, false, "",
       "At line 3 of run.in: cannot mix steps_per_rotation and maxdt when specifying integration time step\n", 3},
      {"steps_per_rotation 10\nmaxdt 2\n", false, false, "",
       "At line 3 of run.in: cannot mix steps_per_rotation and maxdt when specifying integration time step\n", 3},
      {"maxdt 0\n", false, false, "", "At line 2 of run.in: maxdt must be >0\n", 3},
      {"maxdt -1\n", false, false, "", "At line 2 of run.in: maxdt must be >0\n", 3},
      {"maxjumpdt 0\n", false, false, "", "At line 2 of run.in: maxjumpdt must be >0\n", 3},
      {"maxdt 20\n", false, true, "maxdt 2e-05 jump 0 mode 1 step 2e-05\n", "", 0},
      {"maxdt 1e7\n", false, false, "maxdt 10 jump 0 mode 1\n", "", 0},
      {"maxdt 2e7\n", false, false, "maxdt 20 jump 0 mode 1\n",
       "At line 2 of run.in: Warning: maxdt set to >MAXDT_TRIGGER us - are you sure about this? (future "
       "warnings of this type suppressed)\n",
       0},
      {"maxdt\n", false, false, "maxdt=1 us\nmaxdt 1e-06 jump 0 mode 0\n", "", 0},
      {"maxjumpdt 5\nmaxjumpdt\n", false, false, "maxjumpdt=5 us\nmaxdt 1e-06 jump 5e-06 mode 0\n", "", 0},
      {"spin_rate 10000\nsteps_per_rotation 20\n", false, true, "maxdt 1e-06 jump 0 mode 2 step 5e-06\n", "", 0},
      {"spin_rate -10000\nsteps_per_rotation 20\n", false, true, "maxdt 1e-06 jump 0 mode 2 step 5e-06\n", "",
       0},
      {"steps_per_rotation 20\n", false, true, "",
       "At line 3 of run.in: integration timestep cannot be specified by steps_per_rotation in static "
       "simulation\n",
       3},
      {"steps_per_rotation 0\n", false, false, "", "At line 2 of run.in: steps_per_rotation must be >0\n", 3},
      {"steps_per_rotation 20\nsteps_per_rotation 20\n", false, false, "",
       "At line 3 of run.in: Can't reuse this directive\n", 3},
  };
  for (const ParCase& c : cases) {
    const run_result run = isolated([&] {
      // Set before parsing, since the directives decide on their warnings while the block is read.
      nochecks = c.nochecks;
      parse_par_lines(c.lines);
      const calculation_settings& s = calculation();
      std::cout << "maxdt " << s.maxdt << " jump " << s.maxjumpdt << " mode " << s.timestep_mode;
      if (c.timestep) {
        // Sends the settings out before the time step is asked for, so they are not left in the
        // buffer if that call ends the child.
        std::cout.flush();
        const double step = integration_timestep();
        std::cout << " step " << step;
      }
      std::cout << '\n';
    });
    EXPECT_EQ(run.status, c.status) << c.lines;
    // The whole of standard error is compared, so an extra warning fails the row as much as a
    // missing one.
    EXPECT_EQ(run.err, c.err) << c.lines;
    if (c.status == 0) {
      EXPECT_EQ(run.out, c.out) << c.lines;
    }
  }
}

// Checks the directives for propagation method, tolerance and spinning through one line that
// prints all their settings, so a directive that disturbs a neighbouring setting also shows.
TEST(CalculationOptions, MethodsTolerancesAndSpinning) {
  // The rows sit on both sides of each limit: 5 Chebyshev iterations pass and 4 warn, a
  // zerotolerance of 0.1 passes and 0.11 warns. A warned value is still stored, as the printed 4
  // and 0.11 show, while a negative one ends the program with status 3. The iteration count is
  // kept even when the method is diagonalise. The default angle of 54.7356 degrees is the magic
  // angle.
  const ParCase cases[] = {
      {"", false, false, "cheb 0 iter 9 zero 0 rate 0 angle 54.7356 gamma0 0 gammas 0 sideband -10000\n", "", 0},
      {"propagation_method chebyshev\nchebyshev_iterations 5\n", false, false,
       "cheb 1 iter 5 zero 0 rate 0 angle 54.7356 gamma0 0 gammas 0 sideband -10000\n", "", 0},
      {"propagation_method diagonalise\nchebyshev_iterations 4\n", false, false,
       "cheb 0 iter 4 zero 0 rate 0 angle 54.7356 gamma0 0 gammas 0 sideband -10000\n",
       "At line 3 of run.in: Warning: chebyshev_iterations set to less than CHEBYSHEV_TRIGGER; this is unlikely "
       "to work properly (future warnings of this type suppressed)\n",
       0},
      {"propagation_method exact\n", false, false, "",
       "At line 2 of run.in: Unknown propagation method.  Known: diagonalise, chebyshev\n", 3},
      {"chebyshev_iterations -2\n", false, false, "", "At line 2 of run.in: -2 evaluated to negative integer\n", 3},
      {"chebyshev_iterations\n", false, false,
       "chebyshev_iterations=9\ncheb 0 iter 9 zero 0 rate 0 angle 54.7356 gamma0 0 gammas 0 sideband -10000\n",
       "", 0},
      {"zerotolerance 0.1\n", false, false,
       "cheb 0 iter 9 zero 0.1 rate 0 angle 54.7356 gamma0 0 gammas 0 sideband -10000\n", "", 0},
      {"zerotolerance 0.11\n", false, false,
       "cheb 0 iter 9 zero 0.11 rate 0 angle 54.7356 gamma0 0 gammas 0 sideband -10000\n",
       "At line 2 of run.in: Warning: zerotolerance should be a small value (future warnings of this type "
       "suppressed)\n",
       0},
      {"zerotolerance -1e-9\n", false, false, "", "At line 2 of run.in: zerotolerance must be >=0.0\n", 3},
      {"zerotolerance\n", false, false,
       "zerotolerance=0\ncheb 0 iter 9 zero 0 rate 0 angle 54.7356 gamma0 0 gammas 0 sideband -10000\n", "", 0},
      {"spin_rate 12500\nrotor_angle 90\ngamma_zero 30\ngamma_angles 3\nsideband -2\n", false, false,
       "cheb 0 iter 9 zero 0 rate 12500 angle 90 gamma0 30 gammas 3 sideband -2\n", "", 0},
      {"rotor_angle 0\n", false, false, "cheb 0 iter 9 zero 0 rate 0 angle 0 gamma0 0 gammas 0 sideband -10000\n",
       "At line 2 of run.in: Warning: rotor_angle of zero makes little sense! (future warnings of this type "
       "suppressed)\n",
       0},
      {"spin_rate 0\nspin_rate 1\n", false, false, "", "At line 3 of run.in: Can't reuse this directive\n", 3},
  };
  for (const ParCase& c : cases) {
    const run_result run = isolated([&] {
      parse_par_lines(c.lines);
      // Six significant digits give the angle as 54.7356, the form in the expected lines.
      std::cout.precision(6);
      const calculation_settings& s = calculation();
      // The settings live in three places: the calculation settings, the library's
      // eigensystem_control and plain globals. Rotor angle and gamma_zero are stored in radians,
      // so the factor 180/pi brings them back to the degrees of the directives: rotor_angle 90
      // prints 90.
      std::cout << "cheb " << s.chebyshev << " iter " << eigensystem_control.chebyshev_iterations << " zero "
                << s.zerotolerance << " rate " << spin_rate << " angle " << rotor_angle * 57.29577951308232
                << " gamma0 " << gamma_zero * 57.29577951308232 << " gammas " << gamma_angles << " sideband "
                << sideband << '\n';
    });
    EXPECT_EQ(run.status, c.status) << c.lines;
    EXPECT_EQ(run.err, c.err) << c.lines;
    if (c.status == 0) {
      EXPECT_EQ(run.out, c.out) << c.lines;
    }
  }
}

// eigenvalue restricts the calculation to one eigenvalue block through its system variable;
// proton_frequency and cputime are read like the others, cputime never going back.
TEST(CalculationOptions, EigenvalueAndTheFrequencyAndTimeVariables) {
  struct Case {
    const char* lines;
    const char* out;
    const char* err;
    int status;
  };
  // Both printed values must agree. Without the directive they hold the default, and an array such
  // as {0,1} starts at its first element, 0. Unlike maxdt, eigenvalue without an argument is
  // refused rather than printing its setting.
  const Case cases[] = {
      {"", "eigenvalue -10000 -10000\n", "", 0},
      {"eigenvalue 2\n", "eigenvalue 2 2\n", "", 0},
      {"eigenvalue {0,1}\n", "eigenvalue 0 0\n", "", 0},
      {"eigenvalue 0\neigenvalue 1\n", "", "At line 3 of run.in: Can't reuse this directive\n", 3},
      {"eigenvalue\n", "", "At line 2 of run.in: Missing argument\n", 3},
  };
  for (const Case& c : cases) {
    const run_result run = isolated([&] {
      parse_par_lines(c.lines);
      // Prints the value twice, from the global that the calculation uses and from the system
      // variable's text, to show that the two are tied together.
      std::cout << "eigenvalue " << selected_eigenvalue_block << ' '
                << find_system_variable("eigenvalue")->text() << '\n';
    });
    EXPECT_EQ(run.status, c.status) << c.lines;
    EXPECT_EQ(run.err, c.err) << c.lines;
    if (c.status == 0) {
      EXPECT_EQ(run.out, c.out) << c.lines;
    }
  }
  // Uses an empty par block, so the variables must exist without any directive naming them.
  const run_result times = isolated([] {
    parse_par_lines("");
    for (const char* name : {"eigenvalue", "proton_frequency", "cputime"})
      std::cout << name << ' ' << (find_system_variable(name) != nullptr) << '\n';
    const double first = find_system_variable("cputime")->get_value();
    // Being volatile, the sum cannot be optimised away, so the loop really spends processor time
    // between the two readings.
    volatile double spent = 0.0;
    for (int i = 0; i < 2000000; i++) spent = spent + 1e-9 * i;
    const double second = find_system_variable("cputime")->get_value();
    // The second reading may equal the first, because the clock can be too coarse to see the loop;
    // it may only not be smaller. The upper bound catches a value on a wildly wrong scale.
    std::cout << "cputime " << (first >= 0.0) << ' ' << (second >= first) << ' '
              << (second < 3600.0) << '\n';
  });
  // Stops the test here if the child failed, so its standard error is reported rather than a
  // confusing difference in output.
  ASSERT_EQ(times.status, 0) << times.err;
  EXPECT_EQ(times.out, "eigenvalue 1\nproton_frequency 1\ncputime 1\ncputime 1 1 1\n");
}

// Checks the warnings of spin_rate_jitter and its effect on phase modulation, then the two kinds
// of argument it refuses.
TEST(CalculationOptions, SpinningRateJitter) {
  // Expected when phase modulation is at 1, the state in which jitter switches it off.
  const char* phase =
      "At line 2 of run.in: Warning: phase modulation optimisation is likely to interact poorly with spin rate "
      "jitter and has been disabled (use -enable:phasemodulation to override (future warnings of this type "
      "suppressed)\n";
  // Expected for any non-zero jitter in these rows, whatever the phase modulation setting, unless
  // checks are off.
  const char* optimisations =
      "At line 2 of run.in: Warning: The following optimisations may be inappropriate in the presence of "
      "spinning rate jitter: combinepropagators, smartprop, gammacompute. Consider explicitly disabling them "
      "and/or explicitly enabling forcepointbypoint. (future warnings of this type suppressed)\n";
  // Added last, and only for the jitter above 100 ns.
  const char* large =
      "At line 2 of run.in: Warning: Spinning rate jitter parameter exceeds 100 ns. This is unlikely to be "
      "simulated well. (future warnings of this type suppressed)\n";
  struct Case {
    const char* jitter;
    bool nochecks;
    int phasemodulation;
    std::string err;
    int after;
  };
  // The directive takes microseconds: 0.2 is 200 ns and draws the size warning, 0.05 is 50 ns and
  // does not. Phase modulation at 1 drops to 0, but at 2 it stays and its warning is absent. With
  // nochecks the warnings go and the setting also stays at 1, so the switch changes behaviour as
  // well as output. Zero jitter touches nothing.
  const Case cases[] = {
      {"0.2", false, 1, std::string(phase) + optimisations + large, 0},
      {"0.2", true, 1, "", 1},
      {"0.05", false, 1, std::string(phase) + optimisations, 0},
      {"0.05", false, 2, optimisations, 2},
      {"0", false, 1, "", 1},
  };
  for (const Case& c : cases) {
    const run_result run = isolated([&] {
      nochecks = c.nochecks;
      // Must be set before the block is read, because the directive looks at it and may change it
      // at that moment.
      pulseq().phasemodulation = c.phasemodulation;
      parse_par_lines(std::string("spin_rate_jitter ") + c.jitter + "\n");
      // Prints the jitter as stored, in the units of the directive, and the phase modulation left
      // after the directive.
      std::cout << spin_rate_jitter << ' ' << pulseq().phasemodulation << '\n';
    });
    EXPECT_EQ(run.status, 0) << c.jitter << run.err;
    EXPECT_EQ(run.err, c.err) << c.jitter << ' ' << c.nochecks;
    EXPECT_EQ(run.out, std::string(c.jitter) + ' ' + std::to_string(c.after) + '\n');
  }
  const run_result negative = isolated([] { parse_par_lines("spin_rate_jitter -0.1\n"); });
  EXPECT_EQ(negative.status, 3);
  EXPECT_EQ(negative.err, "At line 2 of run.in: spinning rate jitter cannot be <0\n");
  // The bars make a summed array, which this directive does not accept even though both elements
  // are valid alone.
  const run_result summed = isolated([] { parse_par_lines("spin_rate_jitter |0.1,0.2|\n"); });
  EXPECT_EQ(summed.status, 3);
  EXPECT_NE(summed.err.find("|| arrayed quantity not permitted in this context"), std::string::npos) << summed.err;
}

// check_sync returns the nearest whole number if the value lies within the tolerance of it, and 0
// if not.
TEST(CalculationOptions, CheckSync) {
  const run_result run = isolated([] {
    // 3.9999 is 0.0001 from 4 and gives 4, while 3.9 is 0.1 away and gives 0. 0.6 is within 0.5 of
    // 1. 2147483646.9 rounds to 2147483647, the largest 32-bit int; 1e12 and infinity do not fit
    // and give 0 instead of overflowing.
    std::cout << check_sync(3.9999, 0.001) << ' ' << check_sync(3.9, 0.001) << ' ' << check_sync(4.0004, 0.001)
              << ' ' << check_sync(0.6, 0.5) << ' ' << check_sync(2147483646.9, 0.2) << ' ' << check_sync(1e12, 0.5)
              << ' ' << check_sync(std::numeric_limits<double>::infinity(), 0.5) << '\n';
    // Zero and negative values are an error, not a failed match, so they throw. Catching inside
    // the loop lets the second value run too.
    for (const double x : {0.0, -2.5}) {
      try {
        check_sync(x, 0.1);
      } catch (const MatrixException& exc) {
        std::cout << exc;
      }
    }
    // With synchronisation off the answer is 0 even for exactly 4.0. This comes last because the
    // option is process-wide and would turn the earlier results into 0.
    option_synchronise = 0;
    std::cout << check_sync(3.9999, 0.001) << ' ' << check_sync(4.0, 0.5) << '\n';
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "4 0 4 1 2147483647 0 0\n"
            "Invalid parameter: check_sync: asked to round to an integer a number (0) which is <=0\n"
            "Invalid parameter: check_sync: asked to round to an integer a number (-2.5) which is <=0\n"
            "0 0\n");
}

// report_option compares what the user asked for with what was used. A cell of 2 is a request to
// enable, 0 a request to disable, and 1 makes no request, so it never warns here.
TEST(CalculationOptions, ReportOption) {
  struct Case {
    int cell;
    bool used;
    const char* err;
  };
  const Case cases[] = {
      {2, false, "Warning: enable:realhamiltonian request was not fulfilled\n"},
      {0, true, "Warning: disable:realhamiltonian request was not fulfilled\n"},
      {2, true, ""},
      {0, false, ""},
      {1, true, ""},
      {1, false, ""},
  };
  for (const Case& c : cases) {
    // Runs each row with and without general output: the warning must appear in both, the "Using"
    // line only with it.
    for (const bool general : {true, false}) {
      const run_result run = isolated([&] {
        if (general) verbose = VER_GEN;
        report_option(c.cell, "real Hamiltonian", c.used, "realhamiltonian");
      });
      EXPECT_EQ(run.err, c.err) << c.cell << c.used;
      EXPECT_EQ(run.out, general ? std::string("Using real Hamiltonian (realhamiltonian): ") + (c.used ? "Yes\n" : "No\n")
                                 : std::string());
    }
  }
  // Without the last argument the description also serves as the option's name, in the brackets
  // and in the warning.
  const run_result unnamed = isolated([] {
    verbose = VER_GEN;
    const int cell = 2;
    report_option(cell, "merge", false);
  });
  EXPECT_EQ(unnamed.out, "Using merge (merge): No\n");
  EXPECT_EQ(unnamed.err, "Warning: enable:merge request was not fulfilled\n");
}

// Checks that spin indices need a spin system, and that they are converted in place from counting
// from 1 to counting from 0.
TEST(CalculationOptions, SpinIndices) {
  // No spin system has been read in this child, so asking for the count ends it with status 3.
  const run_result before = isolated([] { spin_count(); });
  EXPECT_EQ(before.status, 3);
  EXPECT_EQ(before.err, "cannot refer to spin indices before spin system defined\n");
  const run_result run = isolated([] {
    spinsys_testing::parse_spinsys("nuclei 1H 13C 15N\n");
    List<size_t> indices;
    indices.push_back(3);
    indices.push_back(1);
    // With three spins, 3 and 1 become 2 and 0 in the same list, in the same order.
    convert_spin_indices(indices);
    std::cout << spin_count() << ' ' << indices(0) << ' ' << indices(1) << '\n';
    // One more than the number of spins, the smallest index that is too large. It replaces an
    // already converted element, and the message quotes it as given, counted from 1.
    indices(0) = 4;
    convert_spin_indices(indices);
  });
  EXPECT_EQ(run.status, 3);
  // The line printed before the refusal must still arrive, which shows that the first conversion
  // succeeded and only the second ended the child.
  EXPECT_EQ(run.out, "3 2 0\n");
  EXPECT_EQ(run.err, "At line 3 of spinsys.in: spin index (4) out of range\n");
}

}  // namespace CalculationOptions_test
}  // namespace korvex
