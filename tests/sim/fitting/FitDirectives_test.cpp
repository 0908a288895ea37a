// The directives fit, minimise and maximise as the simulation program reads them: the input
// errors of the block, the refusals after interactive, the default run and the warning about
// commands after the last run.
#include <gtest/gtest.h>

#include <string>

#include "tests/sim/fitting/fitting_testing.h"

namespace korvex {
namespace FitDirectives_test {

using fitting_testing::csa_input;
using fitting_testing::np_sw;
using fitting_testing::run_fit;

// Each case is a fresh run whose only fault is in the lines appended to the par block. Errors and
// output are compared whole, so an extra warning, a changed word or a shifted line number fails
// the case.
TEST(FitDirectives, InputErrors) {
  struct Case {
    const char* lines;  // par lines after np and sw (line 11 on)
    const char* err;
  };
  const Case cases[] = {
      {"minimise set\nmaximise set\n", "At line 12 of run.in: can't switch between maximise and minimise\n"},
      {"maximise set\nminimise set\n", "At line 12 of run.in: can't switch between maximise and minimise\n"},
      {"fit exp d.spe\nminimise set\n", "At line 12 of run.in: can't combine fitting and optimisation\n"},
      {"minimise set\nfit exp d.spe\n", "At line 12 of run.in: Can't change fitting / optimisation type\n"},
      {"fit tolerance 1\n", "At line 11 of run.in: tolerance criterion must be <1 and >0\n"},
      {"fit tolerance 0\n", "At line 11 of run.in: tolerance criterion must be <1 and >0\n"},
      {"fit method -real -imag\n", "At line 11 of run.in: can only set one of -real / -imag / -complex\n"},
      {"fit method -simplex -gradient\n", "At line 11 of run.in: can only set one of -simplex / -gradient\n"},
      {"fit run\nfit exp d.spe\n", "At line 12 of run.in: can't modify data set parameters after run directive\n"},
      {"fit mask 1\n", "At line 11 of run.in: fit mask can only be used after data sets are defined\n"},
      {"fit noiselevel -1\n", "At line 11 of run.in: fit noise must be >0 (or zero if not specified)\n"},
      {"fit add d.spe -frequency -time\n", "At line 11 of run.in: must specify only one of -frequency or -time!\n"},
      {"fit nonsense\n", "At line 11 of run.in: directive not recognised nonsense\n"},
      {"minimise mask 1\n", "At line 11 of run.in: directive not recognised mask\n"},
      {"fit precision 1\n", "At line 11 of run.in: directive not recognised precision\n"},
      {"fit tolerance 0.1 0.2\n", "At line 11 of run.in: too many arguments\n"},
  };
  for (const Case& c : cases) {
    const testing::qarvel_result run = run_fit(csa_input(std::string(np_sw) + c.lines));
    EXPECT_EQ(run.status, 3) << c.lines;
    EXPECT_EQ(run.err, c.err) << c.lines;
    // Empty output shows that the input is refused before the parameter listing or any result is
    // printed.
    EXPECT_EQ(run.out, "") << c.lines;
  }
}

TEST(FitDirectives, OptimiseBlockTakesOnlyFitDirectives) {
  const testing::qarvel_result run = run_fit(csa_input(np_sw, "  fit exp d.spe\n  np 32\n"));
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err, "At line 14 of run.in: directive not recognised np\n");
}

TEST(FitDirectives, Interactive) {
  struct Case {
    const char* lines;
    std::vector<std::string> flags;
    // Null leaves QARVEL_NUM_CORES out of the environment passed to the run.
    const char* cores;
    int status;
    const char* err;
  };
  // Only the two-core case expects the T1: prefix before its message.
  const Case cases[] = {
      {"fit interactive\n", {"-silent"}, nullptr, 3,
       "At line 11 of run.in: can't optimise interactively with -silent\n"},
      {"minimise interactive\n", {}, "2", 3,
       "T1: At line 11 of run.in: can't optimise interactively in multi-processor mode\n"},
      // Input errors after interactive, before the session starts, are input errors.
      {"fit interactive\nfit set\n", {}, nullptr, 3,
       "At line 12 of run.in: Can't add new fit directives after interactive\n"},
      {"minimise interactive\nminimise set\n", {}, nullptr, 3,
       "At line 12 of run.in: Can't add new optimisation directives after interactive\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> env;
    // The null check is needed because constructing a std::string from a null pointer is
    // undefined.
    if (c.cores) env.emplace_back("QARVEL_NUM_CORES", c.cores);
    const testing::qarvel_result run = run_fit(csa_input(std::string(np_sw) + c.lines), c.flags, "", env);
    EXPECT_EQ(run.status, c.status) << c.lines;
    EXPECT_EQ(run.err, c.err) << c.lines;
  }
}

// Compared character for character, tabs included, by the tests below. The bounds 0 and 1 on eta
// appear without any constrain directive in the input.
const char* const listing =
    "1 - shift_1_iso:\t 0\t +/- 10  (Unconstrained)\n"
    "2 - shift_1_aniso:\t 10000\t +/- 1000  (Unconstrained)\n"
    "3 - shift_1_eta:\t 0.5\t +/- 0.1  (Minimum: 0  Maximum: 1)\n";

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  // The search resumes one character after each match, so overlapping matches count: "aa" is found
  // twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(FitDirectives, CommandsAfterTheLastRun) {
  // The set lines after the run still execute (two listings after the run's), with one
  // warning. One iteration does not converge: status 5.
  const testing::qarvel_result run =
      run_fit(csa_input(std::string(np_sw) + "fit exp d.spe\nfit iterations 1\nfit run\nfit set\nfit set\n"));
  EXPECT_EQ(run.status, 5) << run.err;
  // Two set lines follow the run, yet the count must be 1: the first warning suppresses the later
  // one.
  EXPECT_EQ(count(run.err, "Warning: fitting/optimisation instructions after last 'run' will have no effect (future "
                           "warnings of this type suppressed)\n"),
            1u);
  const size_t fitted = run.out.find("Fitting did not converge\n");
  ASSERT_NE(fitted, std::string::npos) << run.out;
  // Cutting the output at the convergence message leaves out the listing printed before the fit,
  // which would otherwise make the count 4.
  EXPECT_EQ(count(run.out.substr(fitted), "1 - shift_1_iso:"), 3u) << "two sets and the results";
  // Position 0 means that nothing is printed ahead of the parameter listing.
  EXPECT_EQ(run.out.find(std::string("\nFitting/optimisation parameters: 3\n") + listing + "\n"), 0u);
}

TEST(FitDirectives, DefaultRunAndNoActiveVariables) {
  // Without run the list ends with the default run, which prepares the parameters and fits.
  const testing::qarvel_result run = run_fit(csa_input(std::string(np_sw) + "fit exp d.spe\nfit iterations 1\n"));
  EXPECT_EQ(run.status, 5);
  // The message must follow the listing directly, so this also fails if anything is printed
  // between the two.
  EXPECT_EQ(run.out.find(std::string("\nFitting/optimisation parameters: 3\n") + listing + "\nFitting did not converge\n"),
            0u)
      << run.out;

  // The three fix lines name variables in two ways, by number and by pattern. shift_1_a* matches
  // shift_1_aniso but neither shift_1_iso nor shift_1_eta, so 1 and 3 are still needed to leave
  // nothing active.
  const testing::qarvel_result fixed =
      run_fit(csa_input(std::string(np_sw) + "fit exp d.spe\nfit fix 1\nfit fix shift_1_a*\nfit fix 3\n"));
  // An input error: at the fit exp whose data the default run fits, at its own line for a run given.
  EXPECT_EQ(fixed.status, 3);
  EXPECT_NE(fixed.err.find("Warning: all parameters are fixed.  One or more parameters must be released before "
                           "running optimisation\nAt line 11 of run.in: Can't fit/optimise with no active variables!\n"),
            std::string::npos)
      << fixed.err;
  const testing::qarvel_result minuit =
      run_fit(csa_input(std::string(np_sw) + "minimise fix 1\nminimise fix 2\nminimise fix 3\nminimise run\n"));
  EXPECT_EQ(minuit.status, 3);
  EXPECT_NE(minuit.err.find("At line 14 of run.in: Can't fit/optimise with no active variables!\n"),
            std::string::npos)
      << minuit.err;
}

TEST(FitDirectives, WithoutDataTheCalculationRuns) {
  // fit without exp or add installs no fitting run: the powder calculation runs and saves.
  const testing::qarvel_result run = run_fit(csa_input(std::string(np_sw) + "fit run\nfit set\n"));
  EXPECT_EQ(run.status, 0);
  // Although a set follows the run here too, there must be no warning about instructions after the
  // last run.
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.files.count("run.fid"), 1u);
}

TEST(FitDirectives, ResultVariablesExistWithAnOptimisation) {
  const std::string echo = "echo chi=$final_chisquared opt=$final_optimisation noise=$noiselevel\n";
  // Only the anisotropy and eta are variables in this shift. The abort on standard input ends the
  // interactive session.
  const testing::qarvel_result with =
      run_fit(csa_input(std::string(np_sw) + "fit exp d.spe\nfit noiselevel 0.25\nfit interactive\n",
                        "", "shift 1 0 10000V1000 0.5V0.1") +
              "finalise {\n" + echo + "}\n", {}, "abort\n");
  // Status 4, not the 3 of an input error, shows that the echo of the three result variables did
  // not get the input refused.
  EXPECT_EQ(with.status, 4);
  // With no fit directive the same echo is an input error, reported for final_chisquared, the
  // first name in it.
  const testing::qarvel_result without = run_fit(csa_input(np_sw) + "finalise {\n" + echo + "}\n");
  EXPECT_EQ(without.status, 3);
  EXPECT_NE(without.err.find("variable final_chisquared not defined"), std::string::npos) << without.err;
}

}  // namespace FitDirectives_test
}  // namespace korvex
