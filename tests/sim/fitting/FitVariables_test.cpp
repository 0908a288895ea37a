// The fit variables as the optimise block sees them: names (array elements numbered from
// 1), references by number, name and prefix, the eta bounds, randomised starts, and the
// directives that fix, constrain and give errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/sim/fitting/fitting_testing.h"

namespace korvex {
namespace FitVariables_test {

using fitting_testing::csa_input;
using fitting_testing::np_sw;
using fitting_testing::run_fit;

// In V notation the number before V is the starting value and the one after it the error, so this
// line gives variable 1, shift_1_aniso, as 10000 +/- 1000 and variable 2, shift_1_eta, as 0.5 +/-
// 0.1. The plain 0 has no V and takes no number. The directives and expected messages below rely
// on this numbering.
const char* const two_variables = "shift 1 0 10000V1000 0.5V0.1";

// An array of three values of which two are varied, a coupling, two user variables.
std::string many_variables(const std::string& lines) {
  // The middle array value, 12000, has no V, so it yields no variable, yet the names keep the
  // array positions: shift_1_aniso_1 and shift_1_aniso_3. The caller's lines go last in the par
  // block, after t1 and t2 are declared, so directives can refer to them.
  return std::string(
             "spinsys {\n  nuclei 13C 1H\n  shift 1 0 {10000V1000,12000,14000V500} 0.5V0.1\n"
             "  dipole 1 2 -9000V100 0 0 0\n}\npar {\n") +
         np_sw +
         "  crystal_file zcw:4\n  start_operator I1x\n  detect_operator I1+\n  variable t1 5V1\n"
         "  variable t2 6V1\n" +
         lines + "}\n";
}

// The set directives print, in turn, the full listing, the two matches of the prefix t*, one
// variable by name and one by number. The prompt then reads its two commands from the input text,
// and its own set prints the full listing again.
TEST(FitVariables, NamesAndReferences) {
  // The prompt's abort ends the run before the optimisation.
  const testing::qarvel_result run = run_fit(
      many_variables("  minimise set\n  minimise set t*\n  minimise set shift_1_aniso_3\n  minimise set 4\n"
                     "  minimise interactive\n"),
      {}, "set\nabort\n");
  EXPECT_EQ(run.status, 4);
  // The whole output is compared, so tabs, blank lines and order count. The prompt appears twice,
  // once before each command read, and eta shows bounds although no directive here constrains it.
  EXPECT_EQ(run.out,
            "1 - shift_1_aniso_1:\t 10000\t +/- 1000  (Unconstrained)\n"
            "2 - shift_1_aniso_3:\t 14000\t +/- 500  (Unconstrained)\n"
            "3 - shift_1_eta:\t 0.5\t +/- 0.1  (Minimum: 0  Maximum: 1)\n"
            "4 - dipole_1_2_aniso:\t -9000\t +/- 100  (Unconstrained)\n"
            "5 - t1:\t 5\t +/- 1  (Unconstrained)\n"
            "6 - t2:\t 6\t +/- 1  (Unconstrained)\n"
            "- t1=5 +/- 1\n\n- t2=6 +/- 1\n\n"
            "Element 2 of - shift_1_aniso_3=14000 +/- 500\n\n"
            "- dipole_1_2_aniso=-9000 +/- 100\n\n"
            "optimise> "
            "1 - shift_1_aniso_1:\t 10000\t +/- 1000  (Unconstrained)\n"
            "2 - shift_1_aniso_3:\t 14000\t +/- 500  (Unconstrained)\n"
            "3 - shift_1_eta:\t 0.5\t +/- 0.1  (Minimum: 0  Maximum: 1)\n"
            "4 - dipole_1_2_aniso:\t -9000\t +/- 100  (Unconstrained)\n"
            "5 - t1:\t 5\t +/- 1  (Unconstrained)\n"
            "6 - t2:\t 6\t +/- 1  (Unconstrained)\n"
            "optimise> ");
}

TEST(FitVariables, ReferenceErrors) {
  struct Case {
    const char* line;
    std::vector<std::string> flags;
    const char* err;
  };
  // This goes in right after the not-found line, at the match position plus 10, the length of "not
  // found" with its newline.
  const char* const defined = "Defined entries are: shift_1_aniso shift_1_eta\n";
  // The first *t1 case spells out the names itself because a warning follows them; with -nochecks
  // that warning is absent but the names remain. Only *t1 is reported there, not *t2, so the first
  // bad reference ends the directive. Equal bounds are refused as well as reversed ones, and "20
  // -1" is read as two numbers, not as 19.
  const Case cases[] = {
      {"fit set 0\n", {}, "At line 11 of run.in: parameter number must be between 1 and 2\n"},
      {"fit set 3\n", {}, "At line 11 of run.in: parameter number must be between 1 and 2\n"},
      {"fit fix 1 *t1 *t2\n", {},
       "At line 11 of run.in: fitting parameter *t1 not found\nDefined entries are: shift_1_aniso shift_1_eta\n"
       "At line 11 of run.in: Warning: * can only be used for parameter matching at end of name e.g. t1* not "
       "*t1 (future warnings of this type suppressed)\n"},
      {"fit fix *t1\n", {"-nochecks"}, "At line 11 of run.in: fitting parameter *t1 not found\n"},
      {"fit release shift_2*\n", {}, "At line 11 of run.in: fitting parameter shift_2* not found\n"},
      {"fit constrain 1 5\n", {},
       "At line 11 of run.in: Syntax: constrain <parameter> <min> <max>|<min> -minimum|<max> -maximum\n"},
      {"fit constrain 1 5 -exclude\n", {}, "At line 11 of run.in: Allowed flags are -minimum -maximum\n"},
      {"fit constrain 1 5 5\n", {}, "At line 11 of run.in: constrain: the minimum (5) must be below the maximum (5)\n"},
      {"fit constrain 1 20 -1\n", {}, "At line 11 of run.in: constrain: the minimum (20) must be below the maximum (-1)\n"},
      {"fit error 2 10x\n", {}, "failed to parse as error estimate: 10x\nAt line 11 of run.in: Failed: parse_error\n"},
  };
  for (const Case& c : cases) {
    const testing::qarvel_result run = run_fit(csa_input(std::string(np_sw) + c.line, "", two_variables), c.flags);
    EXPECT_EQ(run.status, 3) << c.line;
    std::string expected = c.err;
    // The names follow the not-found line unless the case lists them.
    if (expected.find("not found\n") != std::string::npos && expected.find("Defined") == std::string::npos)
      expected.insert(expected.find("not found\n") + 10, defined);
    EXPECT_EQ(run.err, expected) << c.line;
  }
  // A percentage of a zero value.
  const testing::qarvel_result zero =
      run_fit(csa_input(std::string(np_sw) + "fit error 1 10%\n", "", "shift 1 0V10 10000V1000 0.5V0.1"));
  // Here the first shift value carries a V, so variable 1 is the one whose value is 0, and the
  // percentage has nothing to scale.
  EXPECT_EQ(zero.status, 3);
  EXPECT_EQ(zero.err,
            "At line 11 of run.in: can't use % scale factor if parameter is zero\n"
            "At line 11 of run.in: Failed: parse_error\n");
}

// The directives share one run, so each listing shows the state left by those before it. 10% of
// 10000 gives 1000; the prefix form then sets 0.01 on both variables, which reads back as 2% of
// 0.5. A lone maximum replaces the earlier minimum instead of joining it. After unconstrain the
// anisotropy is free, while eta is still listed with 0 to 1.
TEST(FitVariables, ConstraintsAndErrors) {
  const testing::qarvel_result run = run_fit(csa_input(
      std::string(np_sw) +
          "minimise error 1 10%\nminimise error 1\nminimise error shift_1_* 0.01\nminimise error 2\n"
          "minimise constrain 1 9000 -minimum\nminimise set\nminimise constrain shift_1_aniso 11000 -maximum\n"
          "minimise set\nminimise constrain 1 9000 11000\nminimise set\nminimise unconstrain\nminimise set\n"
          "minimise constrain 1 20000 30000\n",
      "", "shift 1 0 10000V1000 0.5V0.1"));
  EXPECT_EQ(run.status, 3);
  // Errors set on both prefix matches; the user's bounds on the anisotropy stay through the
  // preparation of set; the last constraint refuses the current value, an input error of its
  // line.
  EXPECT_EQ(run.out,
            "Estimated error on parameter shift_1_aniso: 1000 (10%)\n"
            "Estimated error on parameter shift_1_eta: 0.01 (2%)\n"
            "1 - shift_1_aniso:\t 10000\t +/- 0.01  (Minimum: 9000)\n"
            "2 - shift_1_eta:\t 0.5\t +/- 0.01  (Minimum: 0  Maximum: 1)\n"
            "1 - shift_1_aniso:\t 10000\t +/- 0.01  (Maximum: 11000)\n"
            "2 - shift_1_eta:\t 0.5\t +/- 0.01  (Minimum: 0  Maximum: 1)\n"
            "1 - shift_1_aniso:\t 10000\t +/- 0.01  (Minimum: 9000  Maximum: 11000)\n"
            "2 - shift_1_eta:\t 0.5\t +/- 0.01  (Minimum: 0  Maximum: 1)\n"
            "1 - shift_1_aniso:\t 10000\t +/- 0.01  (Unconstrained)\n"
            "2 - shift_1_eta:\t 0.5\t +/- 0.01  (Minimum: 0  Maximum: 1)\n");
  EXPECT_EQ(run.err,
            "At line 23 of run.in: constrain: the value of shift_1_aniso, 10000, lies outside the new "
            "constraint (Minimum: 20000  Maximum: 30000)\n");
  // A percentage of a negative value is of its magnitude.
  const testing::qarvel_result negative = run_fit(csa_input(
      std::string(np_sw) + "minimise error 1 10%\nminimise error 1\n", "", "shift 1 0 -20000V1000 0.5V0.1"));
  // The percentage read back keeps the sign of the value: 2000 over -20000 prints as -10%. Only
  // the first output line is compared.
  EXPECT_EQ(negative.out.substr(0, negative.out.find('\n') + 1),
            "Estimated error on parameter shift_1_aniso: 2000 (-10%)\n");
}

TEST(FitVariables, RefusalsNameTheirLine) {
  // Refused when parsed or when they run: input errors of their own line, status 3, and no
  // fit.
  struct Case {
    const char* lines;
    bool at_run;  // refused when the commands run, after the warning of the run hook
    // Expected error text without the scaling warning, which the loop puts in front when at_run is
    // set.
    const char* err;
  };
  const Case cases[] = {
      {"fit constrain 1 (-20000) (-15000)\n", true,
       "At line 12 of run.in: constrain: the value of shift_1_aniso, 10000, lies outside the new "
       "constraint (Minimum: -20000  Maximum: -15000)\n"},
      {"fit constrain 1 -20000 -15000\n", true,
       "At line 12 of run.in: constrain: the value of shift_1_aniso, 10000, lies outside the new "
       "constraint (Minimum: -20000  Maximum: -15000)\n"},
      {"fit error 1 -1\n", false, "At line 12 of run.in: error: an error estimate must be above 0 (given -1)\n"},
      {"fit error 1 -5%\n", false,
       "At line 12 of run.in: error: an error estimate must be above 0 (given -500)\n"},
      {"fit constrain 1 9000 11000\nfit set 1 12000\n", true,
       "At line 13 of run.in: set: 12000 lies outside the constraint of shift_1_aniso (Minimum: 9000  "
       "Maximum: 11000)\n"},
      {"fit fix 1\nfit fix 2\nfit run\n", true,
       "Warning: all parameters are fixed.  One or more parameters must be released before running "
       "optimisation\nAt line 14 of run.in: Can't fit/optimise with no active variables!\n"},
  };
  for (const Case& c : cases) {
    const testing::qarvel_result run =
        run_fit(csa_input(std::string(np_sw) + "fit exp d.spe\n" + c.lines, "", two_variables));
    EXPECT_EQ(run.status, 3) << c.lines;
    const std::string scaling =
        "Warning: no variable scaling parameter in fitting.  Suggest adding scaling command into "
        "proc\n\tscale 126V (future warnings of this type suppressed)\n";
    EXPECT_EQ(run.err, (c.at_run ? scaling : std::string()) + c.err) << c.lines;
    EXPECT_EQ(run.out.find("Fitting"), std::string::npos) << c.lines << run.out;
  }
  // Negative bounds, with or without brackets.
  for (const char* line : {"minimise constrain 1 -12000 -6000\n", "minimise constrain 1 (-12000) (-6000)\n"}) {
    // The value -9000 lies between -12000 and -6000, so both spellings must be accepted and list
    // identically.
    const testing::qarvel_result run = run_fit(csa_input(
        std::string(np_sw) + line + "minimise set\n", "", "shift 1 0 -9000V1000 0.5V0.1"));
    EXPECT_EQ(run.err, "") << line;
    EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1),
              "1 - shift_1_aniso:\t -9000\t +/- 1000  (Minimum: -12000  Maximum: -6000)\n")
        << line;
  }
}

// The listing's eta line after the commands given.
std::string eta_line(const std::string& lines) {
  // The closing interactive directive with abort ends the run before any optimisation; the exit
  // status is not checked here.
  const testing::qarvel_result run =
      run_fit(csa_input(std::string(np_sw) + lines + "minimise interactive\n", "", two_variables), {}, "abort\n");
  // The first listing in the output is the one used, and the line is returned without its newline.
  // If there is no eta line, the full output and error text come back instead, so a failed
  // comparison shows what the run printed.
  const size_t start = run.out.find("2 - shift_1_eta:");
  if (start == std::string::npos) return run.out + run.err;
  return run.out.substr(start, run.out.find('\n', start) - start);
}

// The starting value 0.5 lies inside 0.2 to 0.8, so the user's constraint is itself accepted
// before the preparation for set replaces it.
TEST(FitVariables, EtaBounds) {
  // A run's preparation gives eta the bounds [0, 1], over any the user set, or with
  // -no_eta_constraints none at all.
  EXPECT_EQ(eta_line("minimise constrain 2 0.2 0.8\nminimise set\n"),
            "2 - shift_1_eta:\t 0.5\t +/- 0.1  (Minimum: 0  Maximum: 1)");
  // The flag does not leave the user's 0.2 to 0.8 in force: eta ends up with no bounds.
  EXPECT_EQ(eta_line("minimise method -no_eta_constraints\nminimise constrain 2 0.2 0.8\nminimise set\n"),
            "2 - shift_1_eta:\t 0.5\t +/- 0.1  (Unconstrained)");
  EXPECT_EQ(eta_line("minimise method -noconstraints\nminimise set\n"),
            "2 - shift_1_eta:\t 0.5\t +/- 0.1  (Unconstrained)");
}

// One listing comes from the set directive and the other from the set typed at the prompt, so each
// variable should be seen twice.
TEST(FitVariables, RandomisedStarts) {
  const testing::qarvel_result run = run_fit(
      csa_input(std::string(np_sw) + "minimise method -randomise\nminimise set\nminimise interactive\n", "",
                two_variables),
      {}, "set\nabort\n");
  EXPECT_EQ(run.status, 4);
  // Two listings, each drawing again from the values before it.
  std::istringstream lines(run.out);
  std::string line;
  std::vector<double> aniso, eta;
  while (std::getline(lines, line)) {
    // Searching within the line, not at its start, also finds the first entry of the second
    // listing, which follows the prompt text on the same line. The value begins 3 characters on,
    // and atof stops at the tab after it.
    const size_t colon = line.find(":\t ");
    if (colon == std::string::npos) continue;
    const double value = std::atof(line.c_str() + colon + 3);
    (line.find("aniso") != std::string::npos ? aniso : eta).push_back(value);
  }
  // These assertions stop the test, since the checks below index both entries.
  ASSERT_EQ(aniso.size(), 2u) << run.out;
  ASSERT_EQ(eta.size(), 2u) << run.out;
  // A draw stays within one error of its start, so the first anisotropy lies between 9000 and
  // 11000. The second may be up to 2000 away from 10000, which is why it is compared with the
  // first draw.
  EXPECT_LE(std::fabs(aniso[0] - 10000.0), 1000.0);
  EXPECT_LE(std::fabs(eta[0] - 0.5), 0.1);
  // The second draw starts from the first.
  EXPECT_LE(std::fabs(aniso[1] - aniso[0]), 1000.0);
  EXPECT_LE(std::fabs(eta[1] - eta[0]), 0.1);
  // Without this check the test would also pass if no value were randomised, as an unchanged start
  // satisfies all the distance limits.
  EXPECT_NE(aniso[0], 10000.0);
}

}  // namespace FitVariables_test
}  // namespace korvex
