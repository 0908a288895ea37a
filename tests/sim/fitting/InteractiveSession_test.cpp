// The interactive prompt driven from standard input: the help list, syntax lines, unknown
// words, the settings and variable commands, abort and the end of input.
#include <gtest/gtest.h>

#include <string>

#include "tests/sim/fitting/fitting_testing.h"

namespace korvex {
namespace InteractiveSession_test {

using fitting_testing::csa_input;
using fitting_testing::np_sw;
using fitting_testing::run_fit;

// Whole expected reply to help, compared character for character, tabs and trailing blank line
// included. FitPrompt sends "help extra words" and still expects this text, so surplus words after
// help are ignored.
const char* const fit_help =
    "Available commands:\n"
    "abort\t - abort optimisation\n"
    "constrain <parameter> [<min> -minimum|<max> -maximum|<min> <max>] - constrain minimum and/or maximum "
    "value of a parameter\n"
    "error <parameter> [<value>]\t - set (or display) estimated error on parameter value\n"
    "finish\t - terminate interactive session\n"
    "fix <parameter>\t - fix parameter value\n"
    "help\t - display this help message\n"
    "iterations [<iterations/evaluations>] - set (or display) maximum number of iterations/function "
    "evaluations\n"
    "mask [<indices set 1> <indices set 2>...|<column indices> [<row indices>]] [-exclude] - set data points "
    "to include in fitting (-exclude inverts selection).  Without arguments, remove mask\n"
    "method [-simplex|-gradient] [-randomise] [-real|-imag|-complex] [-no_eta_constraints] set optimisation "
    "method and/or flags\n"
    "normalise|normalize [<to>] [-integral|-minmax|-abs]\t - normalise simulation and data before comparing\n"
    "release [<parameter>*]\t - release previously fixed parameter\n"
    "run\t - run fitting\n"
    "set [<parameter> [<value>]] - set (or display) parameter value ('set' displays all parameters)\n"
    "statistics [-release_constraints|-silent] - calculate 'fitting' statistics\n"
    "system <command> \t - execute system command\n"
    "tolerance [<tolerance>]\t - set (or display) convergence tolerance\n"
    "unconstrain [<parameter>*]\t - release constraints on all or specified parameters\n"
    "\n";

// The fitting run's check of the scale, made before the prompt: d.spe peaks at 63, the
// simulated FID at 0.5.
const char* const no_scaling =
    "Warning: no variable scaling parameter in fitting.  Suggest adding scaling command into proc\n\tscale 126V "
    "(future warnings of this type suppressed)\n";

// The iso shift is a plain 0 here, unlike csa_input's default 0V10, so two variables remain: 1 is
// shift_1_aniso and 2 is shift_1_eta. The commands address them by these numbers or by name. No
// scale command is given, which is what brings up the no_scaling warning.
const std::string fit_input = csa_input(np_sw, "  fit exp d.spe\n  fit interactive\n", "shift 1 0 10000V1000 0.5V0.1");

// One session walks through the prompt's replies and ends with abort. Standard output and standard
// error are compared whole, so adding, removing or moving a command means updating both
// expectations.
TEST(InteractiveSession, FitPrompt) {
  const char* const commands =
      "help extra words\n"
      "tolerance 2\n"
      "nonsense\n"
      "\n"
      "set\n"
      "fix 1\n"
      "set 1\n"
      "set shift_1_eta\n"
      "release\n"
      "set 1\n"
      "error 2 10%\n"
      "error 2\n"
      "method -simplex\n"
      "method -real\n"
      "method\n"
      "iterations 0\n"
      "iterations\n"
      "tolerance\n"
      "normalise\n"
      "set 1 2 3\n"
      "constrain 2 0.6 0.7\n"
      "abort\n";
  const testing::qarvel_result run = run_fit(fit_input, {}, commands);
  // Abort ends the program with status 4, distinct from the 3 that the other two sessions get for
  // ending with nothing run.
  EXPECT_EQ(run.status, 4);
  // Each input line takes one prompt, and a command that prints nothing leaves its prompt directly
  // before the next. The error of 10% on 0.5 is shown as 0.05. The method display reads -gradient
  // although -simplex was sent earlier, because the later "method -real" replaced the whole
  // choice.
  EXPECT_EQ(run.out, std::string("fit> ") + fit_help +
                         // The empty line is asked again.
                         "fit> fit> fit> fit> "
                         "1 - shift_1_aniso:\t 10000\t +/- 1000  (Unconstrained)\n"
                         "2 - shift_1_eta:\t 0.5\t +/- 0.1  (Minimum: 0  Maximum: 1)\n"
                         "fit> fit> - shift_1_aniso=10000 (fixed)\n\n"
                         "fit> - shift_1_eta=0.5 +/- 0.1\n\n"
                         "fit> fit> - shift_1_aniso=10000 +/- 1000\n\n"
                         "fit> fit> Estimated error on parameter shift_1_eta: 0.05 (10%)\n"
                         "fit> fit> fit> fit method -gradient -real\n"
                         "fit> fit> Maximum iterations: evaluations: 0 (100)\n"
                         "fit> Tolerance criterion: 0 (0.0001)\n"
                         "fit> fit> fit> fit> ");
  // Messages come in command order. The refused tolerance of 2 leaves the setting alone, as the
  // later display of 0 (0.0001) on standard output shows. The refused constraint does not end the
  // session either: abort is still read after it.
  EXPECT_EQ(run.err,
            std::string(no_scaling) +
            "Syntax: tolerance [<tolerance>]\t - set (or display) convergence tolerance\n"
            "Unknown or misplaced directive: nonsense (try 'help'?)\n"
            "normalisation mode must be fixed before starting and cannot be changed interactively\n"
            "Syntax: set [<parameter> [<value>]] - set (or display) parameter value ('set' displays all "
            "parameters)\n"
            "Optimisation directive failed: constrain: the value of shift_1_eta, 0.5, lies outside the "
            "new constraint (Minimum: 0.6  Maximum: 0.7)\n"
            "At line 22 of standard input (the fit> prompt): optimisation aborted, nothing saved\n");
}

// Covers the prompt of an optimisation without experimental data, where the accepted directives
// differ from the fit prompt, and a session whose input runs out.
TEST(InteractiveSession, OptimisePromptAndEndOfInput) {
  // With no fit line there is no data set to compare with, so no scaling warning is expected in
  // this run.
  const std::string input =
      csa_input(np_sw, "  minimise interactive\n", "shift 1 0 10000V1000 0.5V0.1");
  // Ten lines without run, finish or abort, so the eleventh read meets the end of input. The
  // iterations display is asked before and after fix 1 to show that the default limit follows the
  // number of free parameters.
  const char* const commands =
      "precision 1e-12\n"
      "precision\n"
      "mask 1\n"
      "iterations\n"
      "fix 1\n"
      "iterations\n"
      "iterations 7\n"
      "iterations\n"
      "tolerance 0.5\n"
      "tolerance\n";
  // The end of input before anything ran is an input error at the line it would have read.
  const testing::qarvel_result run = run_fit(input, {}, commands);
  EXPECT_EQ(run.status, 3);
  // 100 n + 5 n^2 + 200 for n = 2, then 1 active variable.
  EXPECT_EQ(run.out,
            "optimise> optimise> optimise> optimise> Maximum iterations: evaluations: 0 (420)\n"
            "optimise> optimise> Maximum iterations: evaluations: 0 (305)\n"
            "optimise> optimise> Maximum iterations: evaluations: 7\n"
            "optimise> optimise> Tolerance criterion: 0.5\n"
            "optimise> ");
  // The second precision line adds no message, since the first warning suppresses later ones of
  // its type. The mask directive, listed in the fit prompt's help, is unknown here.
  EXPECT_EQ(
      run.err,
      "Warning: SetPrecision not supported by this version of Minuit (directive ignored) (future "
      "warnings of this type suppressed)\n"
      "Unknown or misplaced directive: mask (try 'help'?)\n"
      "End of standard input at the optimise> prompt (line 11), with nothing run\n");
}

TEST(InteractiveSession, FinishEndsTheSession) {
  // interactive is the list's run: after finish nothing else runs; with nothing run there
  // is no result, an input error at finish's line.
  const std::string input = csa_input(np_sw, "  fit exp d.spe\n  fit interactive\n", "shift 1 0 10000V1000 0.5V0.1");
  // Fixing a parameter does not count as running anything, so finish still finds no result to
  // report.
  const testing::qarvel_result run = run_fit(input, {}, "fix 2\nfinish\n");
  EXPECT_EQ(run.status, 3);
  // Two prompts for two lines: finish is the last line read.
  EXPECT_EQ(run.out, "fit> fit> ");
  EXPECT_EQ(run.err,
            std::string(no_scaling) +
                "At line 2 of standard input (the fit> prompt): finish with nothing run\n");
}

}  // namespace InteractiveSession_test
}  // namespace korvex
