// The autoopt directive: its refusals with the simulation program, and its searches run by
// autoopt_driver, whose model acquisition depends on the parameters in known ways (see
// autoopt_driver.cpp): the runs made, the fractions printed against the model, the value
// kept or restored, the limit of chebyshev_iterations, the warnings, $autoopt_results, and
// serial and parallel searches alike.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/sim/qarvel_testing.h"

namespace korvex {
namespace AutoOptimise_test {

using testing::qarvel_result;
using value_t = std::complex<double>;
using env_t = std::vector<std::pair<std::string, std::string>>;

// Runs the simulation program, or the driver of that name beside this test program, on
// run.in.
qarvel_result run_input(const char* driver, const std::string& input,
                        std::vector<std::string> args = {}, const env_t& env = {},
                        std::map<std::string, std::string> files = {}) {
  // The value is copied into a string because setenv and unsetenv below may invalidate the pointer
  // getenv returned. Afterwards the pointer serves just as a flag that tells an unset variable
  // from one set to "".
  const char* saved = std::getenv("QARVEL_PROGRAM");
  const std::string previous = saved ? saved : "";
  if (driver) {
    // The driver is looked up in the directory of the running test binary, not in the working
    // directory, so the tests can be started from anywhere.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    ::setenv("QARVEL_PROGRAM", (self.parent_path() / driver).c_str(), 1);
  } else {
    ::unsetenv("QARVEL_PROGRAM");
  }
  // The containers are taken by value, so they can be extended here. The input file name goes
  // last, after flags such as -silent, and an entry named run.in passed by a caller would be
  // overwritten.
  files["run.in"] = input;
  args.push_back("run.in");
  qarvel_result result;
  try {
    result = testing::run_qarvel({files, args, "", env});
  } catch (...) {
    // The variable belongs to the whole test process, so it has to be put back on the failing path
    // as well; otherwise later tests would run the wrong program. An originally unset variable is
    // unset again rather than set to "".
    saved ? (void)::setenv("QARVEL_PROGRAM", previous.c_str(), 1)
          : (void)::unsetenv("QARVEL_PROGRAM");
    throw;
  }
  saved ? (void)::setenv("QARVEL_PROGRAM", previous.c_str(), 1)
        : (void)::unsetenv("QARVEL_PROGRAM");
  return result;
}

// env comes before args here, the reverse of run_input, because most searches need model
// coefficients in the environment but few need flags.
qarvel_result run_model(const std::string& input, const env_t& env = {},
                        std::vector<std::string> args = {}) {
  return run_input("autoopt_driver", input, std::move(args), env);
}

// One proton with a shift (so that spinning runs have something to spin), np 5; par lines
// start at line 9.
std::string input(const std::string& par) {
  return "spinsys {\n  nuclei 1H\n  shift 1 100 200 0.5 0 0 0\n}\npar {\n  np 5\n  sw 1000\n"
         "  start_operator Fx\n" +
         par + "}\n";
}

// The parameters as the driver prints them at the start of a run.
struct parameters {
  // The defaults are what a run prints when the input sets none of these, so a test assigns just
  // the fields its search changes. Times are in seconds here but in microseconds in the input:
  // "maxdt 5" is printed as 5e-06.
  double maxdt = 1e-6;
  double maxjumpdt = 0.0;
  int steps_per_rotation = 0;
  size_t chebyshev_iterations = 9;
  int gamma_angles = 0;
  int powderquality = 0;
  size_t orientations = 1;
};

// The format has to match the driver's line character for character, since whole outputs are
// compared. %g drops trailing zeros, so 2.5e-6 appears as 2.5e-06 and a disabled maxjumpdt as 0.
std::string run_line(int evaluation, const parameters& p) {
  char line[256];
  std::snprintf(line, sizeof line,
                "run %d: maxdt=%g maxjumpdt=%g steps_per_rotation=%d chebyshev_iterations=%zu "
                "gamma_angles=%d powderquality=%d orientations=%zu\n",
                evaluation, p.maxdt, p.maxjumpdt, p.steps_per_rotation, p.chebyshev_iterations,
                p.gamma_angles, p.powderquality, p.orientations);
  return line;
}

// As the program prints to standard output (5 significant digits).
template <class T>
std::string text(const T& x) {
  std::ostringstream out;
  out.precision(5);
  out << x;
  return out.str();
}

// The value arrives already formatted because integer parameters and times are written differently
// ("11" against "2.5e-06"); the fraction is rounded to five digits by text.
std::string fraction_line(const std::string& name, const std::string& value, double fraction) {
  return "Fractional difference (compared to previous iteration) with " + name + "=" + value +
         ": " + text(fraction) + "\n";
}

// sqrt(sum |run - previous|^2 / sum |first|^2).
double fraction(const std::vector<value_t>& run, const std::vector<value_t>& previous,
                const std::vector<value_t>& first) {
  // The norm comes from the first run of the search, not the previous one, so successive fractions
  // share one scale. previous and first must be at least as long as run, and first must not be all
  // zero.
  double difference = 0.0, norm = 0.0;
  for (size_t i = 0; i < run.size(); i++) {
    difference += std::norm(run[i] - previous[i]);
    norm += std::norm(first[i]);
  }
  return std::sqrt(difference / norm);
}

// The model's points for the single orientation (beta 0, gamma 0, weight 1) without explicit
// gamma steps: time step and maxjumpdt in microseconds.
struct model {
  // Coefficients in the order time step, Chebyshev, jump; one left at 0 makes its point a constant
  // 1. They must equal the AUTOOPT_ values given to the driver in the same test.
  double timestep = 0.0, chebyshev = 0.0, jump = 0.0;
  std::vector<value_t> points(double dt, size_t iterations, double maxjumpdt) const {
    // The time step error is quadratic: with a coefficient of 0.003, 5 us gives 1.075, 2.5 us
    // gives 1.01875 and 1.25 us gives 1.0046875, so each halving cuts the change to a quarter. The
    // Chebyshev error halves with each extra iteration.
    return {1.0 + timestep * dt * dt, 1.0 + chebyshev * std::pow(2.0, -double(iterations)),
            1.0 + jump * maxjumpdt * maxjumpdt, 1.0, 1.0};
  }
};

// Standard output up to the result values, and the result values.
struct model_output {
  std::string head;
  std::vector<value_t> result;
  std::string tail;
};

// Works as a two-state reader: everything before the line "result" is head, and after it a line
// goes to result if it parses as two numbers and to tail otherwise. The line "result" itself is
// dropped, so it appears in no expected text.
model_output split(const std::string& out) {
  model_output split;
  std::istringstream lines(out);
  std::string line;
  bool values = false;
  while (std::getline(lines, line)) {
    if (line == "result") {
      values = true;
      continue;
    }
    double re, im;
    // Both numbers must convert, so a line such as "children left: 0" fails the scan and reaches
    // the tail. The check on values keeps numeric lines of the search output in head.
    if (values && std::sscanf(line.c_str(), "%lg %lg", &re, &im) == 2) {
      split.result.emplace_back(re, im);
      continue;
    }
    (values ? split.tail : split.head) += line + "\n";
  }
  return split;
}

// ---- Refusals of the simulation program (no run needed)

TEST(AutoOptimise, RefusesBadDirectivesAndParametersItCannotOptimise) {
  const std::string syntax =
      "autoopt <stop fraction> "
      "powderquality|gamma_angles|maxdt|maxjumpdt|chebyshev_iterations|steps_per_rotation "
      "[-reset]\n";
  const std::string at = "At line 9 of run.in: ";
  struct Case {
    const char* name;
    std::string par;
    std::string err;
    int status;
  };
  // Refusals of the input end with status 3, while the starting value above the Chebyshev limit
  // surfaces as an invalid parameter with status 4. An unknown name gives two messages, the name
  // and then the syntax, both with the line prefix.
  const Case cases[] = {
      {"no arguments", "  autoopt\n", at + syntax, 3},
      {"stop 1", "  autoopt 1 maxdt\n", at + "autoopt stop parameter must be >0 and <1\n", 3},
      {"stop 0", "  autoopt 0 maxdt\n", at + "autoopt stop parameter must be >0 and <1\n", 3},
      {"stop -0.1", "  autoopt -0.1 maxdt\n", at + "autoopt stop parameter must be >0 and <1\n", 3},
      {"unknown name", "  autoopt 0.1 maxdt foo\n",
       at + "not an autopt variable: foo\n" + at + syntax, 3},
      {"unknown flag", "  autoopt 0.01 maxdt -keep\n", at + "Allowed flags are -reset\n", 3},
      {"non-constant stop", "  variable f {0.1,0.2}\n  autoopt $f maxdt\n",
       "At line 10 of run.in: Can't use non-constant value here\n", 3},
      {"maxjumpdt disabled", "  autoopt 0.01 maxjumpdt\n",
       "can't optimise maxjumpdt if is zero (disabled!)\n", 3},
      {"no powder method", "  autoopt 0.01 powderquality\n", "Can't optimise this powder type\n",
       3},
      {"orientation file", "  crystal_file two\n  autoopt 0.01 powderquality\n",
       "Can't optimise this powder type\n", 3},
      {"single orientation", "  crystal_file single 10 20 30\n  autoopt 0.01 powderquality\n",
       "Can't optimise this powder type\n", 3},
      {"chebyshev_iterations above 11",
       "  chebyshev_iterations 12\n  autoopt 0.01 chebyshev_iterations\n",
       "Invalid parameter: auto_opt: initial value exceeds maximum!\n\n", 4},
      {"maxdt after steps_per_rotation",
       "  spin_rate 10000\n  gamma_zero 0\n  steps_per_rotation 10\n  autoopt 0.01 maxdt\n",
       "cannot mix steps_per_rotation and maxdt when specifying integration time step\n", 3},
      {"steps_per_rotation after maxdt", "  maxdt 2\n  autoopt 0.01 steps_per_rotation\n",
       "cannot mix steps_per_rotation and maxdt when specifying integration time step\n", 3},
  };
  for (const Case& c : cases) {
    // two.cry is supplied in all cases although one case reads it, which keeps the expected number
    // of remaining files at two throughout.
    const qarvel_result run =
        run_input(nullptr, input(c.par), {}, {}, {{"two.cry", "2\n0 0 0.5\n90 90 0.5\n"}});
    EXPECT_EQ(run.err, c.err) << c.name;
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_EQ(run.files.size(), 2u) << c.name << ": only the input files are left";
  }
}

TEST(AutoOptimise, AllZeroFirstRunCannotBeOptimised) {
  // Without a spin system the data set stays zero; with the model, an acquisition adding
  // nothing.
  const qarvel_result bare = run_input(
      nullptr, "par {\n  np 4\n  sw 1000\n  autoopt 0.01 maxdt\n}\nfinalise {\n  echo done\n}\n");
  // The fraction divides by the norm of the first run, which is zero here. The refusal also ends
  // the program before the finalise block, so "done" is not printed.
  EXPECT_EQ(bare.err, "Can't optimise empty spectrum!\n");
  EXPECT_EQ(bare.out, "");
  EXPECT_EQ(bare.status, 3);

  const qarvel_result zero = run_model(input("  autoopt 0.01 maxdt\n"), {{"AUTOOPT_ZERO", "1"}});
  EXPECT_EQ(zero.err, "Can't optimise empty spectrum!\n");
  EXPECT_EQ(zero.out, run_line(1, {}));  // an input error ends the program at once
  EXPECT_EQ(zero.status, 3);
}

// ---- Searches over the model

TEST(AutoOptimise, HalvesMaxdtAndKeepsTheLastValueWhoseSuccessorChangedLittle) {
  // The first change is 0.05625 and the second 0.0140625; divided by the first run's norm of about
  // 2.271 they give 0.0248 and 0.0062. The stop fraction 0.01 lies between them, which the two
  // assertions confirm before the output is judged.
  const model m{0.003};
  const auto at = [&](double dt) { return m.points(dt, 9, 0.0); };
  const double f1 = fraction(at(2.5), at(5), at(5));
  const double f2 = fraction(at(1.25), at(2.5), at(5));
  ASSERT_GT(f1, 0.01);
  ASSERT_LT(f2, 0.01);
  const qarvel_result run =
      run_model(input("  maxdt 5\n  autoopt 0.01 maxdt\n"), {{"AUTOOPT_TIMESTEP", "0.003"}});
  parameters p;
  p.maxdt = 5e-6;
  std::string expected = run_line(1, p);
  // The fraction line follows the run it judges. The first run has nothing to be compared with and
  // so prints none.
  p.maxdt = 2.5e-6;
  expected += run_line(2, p) + fraction_line("maxdt", "2.5e-06", f1);
  p.maxdt = 1.25e-6;
  expected += run_line(3, p) + fraction_line("maxdt", "1.25e-06", f2);
  expected += "maxdt optimised at 2.5e-06\n";
  // Finding that 1.25 us changes little shows that 2.5 us was already good enough, so the search
  // goes back one step, and run 4 is the main run at that value.
  p.maxdt = 2.5e-6;
  expected += run_line(4, p) + "autoopt_results: 2.5e-06\n";
  const model_output out = split(run.out);
  EXPECT_EQ(out.head, expected);
  EXPECT_EQ(out.tail, "children left: 0\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  // The main run is made at the value kept.
  ASSERT_EQ(out.result.size(), 5u);
  EXPECT_NEAR(out.result[0].real(), at(2.5)[0].real(), 1e-14);
}

TEST(AutoOptimise, ResetRestoresTheParameterAndALaterRequestOnItWarns) {
  const model m{0.003};
  const auto at = [&](double dt) { return m.points(dt, 9, 0.0); };
  const qarvel_result run =
      run_model(input("  maxdt 5\n  autoopt 0.01 maxdt -reset\n  autoopt 0.05 maxdt\n"),
                {{"AUTOOPT_TIMESTEP", "0.003"}});
  parameters p;
  p.maxdt = 5e-6;
  std::string expected = run_line(1, p);
  p.maxdt = 2.5e-6;
  expected += run_line(2, p) + fraction_line("maxdt", "2.5e-06", fraction(at(2.5), at(5), at(5)));
  p.maxdt = 1.25e-6;
  expected += run_line(3, p) +
              fraction_line("maxdt", "1.25e-06", fraction(at(1.25), at(2.5), at(5))) +
              "maxdt optimised at 2.5e-06\n";
  // The second search starts again from 5 us, and its first step already changes the
  // result by less than 5%; that change is not small enough to doubt the dependence.
  p.maxdt = 5e-6;
  expected += run_line(4, p);
  p.maxdt = 2.5e-6;
  expected += run_line(5, p) + fraction_line("maxdt", "2.5e-06", fraction(at(2.5), at(5), at(5))) +
              "maxdt optimised at 5e-06\n";
  // The last run is the main one and uses the second search's result. The results line still lists
  // 2.5e-06 for the first search: -reset restores the parameter, not the recorded optimum.
  p.maxdt = 5e-6;
  expected += run_line(6, p) + "autoopt_results: 2.5e-06 5e-06\n";
  EXPECT_EQ(split(run.out).head, expected);
  EXPECT_EQ(run.err,
            "At line 11 of run.in: Warning: request for autoopt on previously reset variable\n");
  EXPECT_EQ(run.status, 0);
}

TEST(AutoOptimise, ChebyshevIterationsStopAtTheirLimit) {
  const model m{0.0, 100.0};
  struct Case {
    const char* name;
    const char* flags;
    size_t start;
    // With -reset this differs from the value reported: the results line says 11 while the main
    // run goes back to 10.
    size_t main_run;  // the value of the main run
  };
  const Case cases[] = {
      {"from 10", "", 10, 11},
      {"from 10, reset", " -reset", 10, 10},
      {"from the limit", "", 11, 11},
  };
  for (const Case& c : cases) {
    const qarvel_result run =
        run_model(input("  chebyshev_iterations " + std::to_string(c.start) +
                        "\n  autoopt 0.01 chebyshev_iterations" + c.flags + "\n"),
                  {{"AUTOOPT_CHEBYSHEV", "100"}});
    parameters p;
    p.chebyshev_iterations = c.start;
    std::string expected = run_line(1, p);
    // Starting at the limit leaves no step to try, so run 2 is already the main run; starting at
    // 10 it is run 3.
    int evaluation = 2;
    if (c.start == 10) {
      // The change is 100/1024 - 100/2048, about 0.0488, which over a norm of about 2.281 gives
      // 0.021. It has to exceed the stop fraction, otherwise the search would end by convergence
      // and the limit would go untested.
      const double f = fraction(m.points(1, 11, 0), m.points(1, 10, 0), m.points(1, 10, 0));
      ASSERT_GT(f, 0.01) << c.name;
      p.chebyshev_iterations = 11;
      expected += run_line(evaluation++, p) + fraction_line("chebyshev_iterations", "11", f);
    }
    expected +=
        "Optimisation of chebyshev_iterations stopped at 11 (next increment would "
        "exceed limit)\n";
    p.chebyshev_iterations = c.main_run;
    expected += run_line(evaluation, p) + "autoopt_results: 11\n";
    EXPECT_EQ(split(run.out).head, expected) << c.name;
    EXPECT_EQ(run.err, "") << c.name;
    EXPECT_EQ(run.status, 0) << c.name;
  }
}

TEST(AutoOptimise, ParameterWithoutEffectConvergesAtOnceWithAWarning) {
  const qarvel_result run = run_model(input("  autoopt 0.01 maxdt\n"));
  parameters p;
  std::string expected = run_line(1, p);
  // The first step halves the default of 1 us. No coefficient is set, so the two runs agree
  // exactly, the difference prints as a plain 0, and the starting value is kept.
  p.maxdt = 5e-7;
  expected += run_line(2, p) +
              "Fractional difference (compared to previous iteration) with maxdt=5e-07: 0\n"
              "maxdt optimised at 1e-06\n";
  p.maxdt = 1e-6;
  expected += run_line(3, p) + "autoopt_results: 1e-06\n";
  EXPECT_EQ(split(run.out).head, expected);
  EXPECT_EQ(run.err,
            "Warning: are you sure spectrum depends on maxdt or is starting point already at or "
            "beyond optimum?\n");
  EXPECT_EQ(run.status, 0);
}

TEST(AutoOptimise, OtherTimeStepsFollowTheirOwnSteps) {
  // Both coefficients are set in both cases; the parameter not being searched has a constant
  // effect or none, so it cancels in the differences but still counts in the norm.
  const model m{0.003, 0.0, 0.003};
  struct Case {
    const char* name;
    const char* par;
    const char* parameter;
    // Time steps (us) of the successive runs and the printed parameter values.
    std::vector<double> timesteps, jumps;
    // At 10000 Hz a rotation lasts 100 us, so 10, 20, 40 and 80 steps give the 10, 5, 2.5 and 1.25
    // us listed above. A 0 means that steps_per_rotation is not in use.
    std::vector<int> steps;
    std::vector<std::string> values;
    const char* kept;
    double stop;
  };
  const Case cases[] = {
      {"steps_per_rotation doubles",
       "  spin_rate 10000\n  gamma_zero 0\n  steps_per_rotation 10\n"
       "  autoopt 0.01 steps_per_rotation\n",
       "steps_per_rotation",
       {10, 5, 2.5, 1.25},
       {0, 0, 0, 0},
       {10, 20, 40, 80},
       {"10", "20", "40", "80"},
       "40",
       0.01},
      {"maxjumpdt halves",
       "  maxjumpdt 4\n  autoopt 0.005 maxjumpdt\n",
       "maxjumpdt",
       {1, 1, 1},
       {4, 2, 1},
       {0, 0, 0},
       {"4e-06", "2e-06", "1e-06"},
       "2e-06",
       0.005},
  };
  for (const Case& c : cases) {
    const qarvel_result run =
        run_model(input(c.par), {{"AUTOOPT_TIMESTEP", "0.003"}, {"AUTOOPT_JUMP", "0.003"}});
    std::vector<std::vector<value_t>> runs;
    std::string expected;
    for (size_t k = 0; k < c.values.size(); k++) {
      runs.push_back(m.points(c.timesteps[k], 9, c.jumps[k]));
      // maxdt stays at its default in the expected line even when steps_per_rotation sets the time
      // step.
      parameters p;
      p.maxjumpdt = c.jumps[k] * 1e-6;
      p.steps_per_rotation = c.steps[k];
      expected += run_line(static_cast<int>(k + 1), p);
      if (k == 0) continue;
      const double f = fraction(runs[k], runs[k - 1], runs[0]);
      // Checks the table itself: the fraction must fall below the stop value at the last listed
      // run and not earlier. For steps_per_rotation the fractions are about 0.094, 0.024 and
      // 0.0059 against 0.01.
      EXPECT_EQ(f < c.stop, k + 1 == c.values.size()) << c.name << ": run " << k;
      expected += fraction_line(c.parameter, c.values[k], f);
    }
    expected += std::string(c.parameter) + " optimised at " + c.kept + "\n";
    EXPECT_EQ(split(run.out).head.substr(0, expected.size()), expected) << c.name;
    EXPECT_NE(split(run.out).head.find(std::string("autoopt_results: ") + c.kept + "\n"),
              std::string::npos)
        << c.name;
    EXPECT_EQ(run.err, "") << c.name;
    EXPECT_EQ(run.status, 0) << c.name;
  }
}

// The mean of exp(i G sin(gamma0 + 2 pi j / n)) over j < n: the terms J_k(G) exp(i k gamma0)
// of the Jacobi-Anger expansion whose k is a multiple of n.
value_t gamma_average(double G, double gamma0, int n) {
  // The k = 0 term survives for any n. Negative orders follow from J_-k = (-1)^k J_k, which is the
  // sign in the loop, because std::cyl_bessel_j is not meant for negative orders. For G = 3 the
  // terms have vanished long before k = 60.
  value_t sum = std::cyl_bessel_j(0.0, G);
  for (int k = n; k <= 60; k += n) {
    const double J = std::cyl_bessel_j(double(k), G);
    sum += J * (std::polar(1.0, k * gamma0) + (k % 2 ? -1.0 : 1.0) * std::polar(1.0, -k * gamma0));
  }
  return sum;
}

TEST(AutoOptimise, GammaAnglesGrowByTheObservationsPerPeriodAndMatchTheBesselAverage) {
  const double G = 3.0;
  const double gamma0 = 10.0 * std::numbers::pi / 180.0;
  struct Case {
    const char* name;
    std::string par;
    env_t env;
    std::vector<int> counts;  // gamma angles of the runs
    int kept;
    // Nonzero offsets come from an earlier search: in the last case maxdt has no effect and
    // converges after runs 1 and 2, so the gamma search opens with run 3.
    int first_evaluation;
  };
  const Case cases[] = {
      {"from none, by 2", "  autoopt 0.01 gamma_angles\n", {}, {2, 4, 6, 8}, 6, 1},
      {"from 4, by 2", "  gamma_angles 4\n  autoopt 0.01 gamma_angles\n", {}, {4, 6, 8}, 6, 1},
      // The maxdt search runs first and leaves 3 observations per period behind.
      {"by the observations",
       "  autoopt 0.01 maxdt gamma_angles\n",
       {{"AUTOOPT_OBSERVATIONS", "3"}},
       {3, 6, 9},
       6,
       3},
  };
  for (const Case& c : cases) {
    env_t env = c.env;
    env.emplace_back("AUTOOPT_GAMMA", "3");
    // the model integrates gamma explicitly, which gamma-COMPUTE would replace
    const qarvel_result run = run_model(input("  spin_rate 1000\n  gamma_zero 10\n" + c.par), env,
                                        {"-disable:gammacompute"});
    std::vector<std::vector<value_t>> runs;
    std::string expected;
    for (size_t k = 0; k < c.counts.size(); k++) {
      // Just the fifth point depends on gamma; the coefficients of the first three are unset.
      // Going from 6 to 8 angles removes the k = 6 term, about 0.011, which over a norm of at
      // least 2 is below 0.01, so 6 is kept.
      runs.push_back({1.0, 1.0, 1.0, 1.0, gamma_average(G, gamma0, c.counts[k])});
      parameters p;
      p.gamma_angles = c.counts[k];
      expected += run_line(c.first_evaluation + static_cast<int>(k), p);
      if (k > 0)
        expected += fraction_line("gamma_angles", std::to_string(c.counts[k]),
                                  fraction(runs[k], runs[k - 1], runs[0]));
    }
    expected += "gamma_angles optimised at " + std::to_string(c.kept) + "\n";
    const model_output out = split(run.out);
    // The comparison starts at the search's own first run, which skips the output of a maxdt
    // search before it.
    const size_t start = out.head.find("run " + std::to_string(c.first_evaluation) + ":");
    ASSERT_NE(start, std::string::npos) << c.name;
    EXPECT_EQ(out.head.substr(start, expected.size()), expected) << c.name;
    EXPECT_EQ(run.status, 0) << c.name;
    ASSERT_EQ(out.result.size(), 5u) << c.name;
    const value_t average = gamma_average(G, gamma0, c.kept);
    EXPECT_NEAR(out.result[4].real(), average.real(), 1e-12) << c.name;
    EXPECT_NEAR(out.result[4].imag(), average.imag(), 1e-12) << c.name;
  }
}

TEST(AutoOptimise, PowderQualitySearchRunsTheSetsOfSuccessiveIndices) {
  // The runs of the search are whole runs: each equals a plain run of that set.
  std::map<int, std::vector<value_t>> plain;
  // Index 6 is needed although 5 is the expected optimum, because 5 is accepted only after the
  // step to 6 changes little.
  for (int index = 3; index <= 6; index++) {
    const model_output out =
        split(run_model(input("  crystal_file zcw:" + std::to_string(index) + "\n")).out);
    ASSERT_EQ(out.result.size(), 5u) << index;
    plain[index] = out.result;
  }
  // Orientations per set, looked up by index; the three leading zeros are placeholders for indices
  // that are not run. The size 8 at index 4 is why zcw8 and zcw:4 mean the same set.
  const size_t sizes[] = {0, 0, 0, 5, 8, 13, 21};
  struct Case {
    const char* name;
    const char* crystal_file;
    int first;  // set index of the first run
  };
  // zcw8 names the set by its size: the search steps its index, not the size.
  const Case cases[] = {{"index form", "zcw:3", 3}, {"count form", "zcw8", 4}};
  for (const Case& c : cases) {
    const qarvel_result run = run_model(input(std::string("  crystal_file ") + c.crystal_file +
                                              "\n  autoopt 0.001 powderquality\n"));
    std::string expected;
    int kept = 0;
    for (int index = c.first, evaluation = 1; index <= 6; index++, evaluation++) {
      parameters p;
      p.powderquality = index;
      p.orientations = sizes[index];
      expected += run_line(evaluation, p);
      if (index == c.first) continue;
      // The norm is that of the set the search started from, so the two cases print different
      // fractions for the same step.
      const double f = fraction(plain[index], plain[index - 1], plain[c.first]);
      expected += fraction_line("powderquality", std::to_string(index), f);
      if (f < 0.001) {
        kept = index - 1;
        break;
      }
    }
    // kept is still 0 if no step fell below the stop fraction, so this also catches a search that
    // would not have converged by index 6.
    ASSERT_EQ(kept, 5) << c.name;
    expected += "powderquality optimised at 5\n";
    const model_output out = split(run.out);
    EXPECT_EQ(out.head.substr(0, expected.size()), expected) << c.name;
    EXPECT_EQ(run.status, 0) << c.name;
    // The main run uses set 5, and its powder average of cos^2 beta is near 1/3.
    EXPECT_EQ(out.result, plain[5]) << c.name;
    // at() is used because the number of points is not asserted in this test: a short result
    // throws and fails the test instead of reading past the end.
    EXPECT_NEAR(out.result.at(3).real(), 1.0 / 3.0, 2e-3) << c.name;
  }
}

TEST(AutoOptimise, FailsWhenADifferenceIsNotANumber) {
  // The runs at 5 and 2.5 us are finite and differ by more than 1%, so the search goes on to 1.25
  // us, the first time step below the threshold of 2.
  const qarvel_result run = run_model(input("  maxdt 5\n  autoopt 0.01 maxdt\n"),
                                      {{"AUTOOPT_TIMESTEP", "0.003"}, {"AUTOOPT_NAN_BELOW", "2"}});
  EXPECT_EQ(run.err, "Calculation of chi2 failed - optimised parameter is probably out of range\n");
  EXPECT_EQ(run.status, 3);
  // The fraction line is printed before the failure is reported. The match stops short of the
  // number because the spelling of a NaN may vary.
  EXPECT_NE(run.out.find("Fractional difference (compared to previous iteration) with "
                         "maxdt=1.25e-06: "),
            std::string::npos);
  EXPECT_EQ(run.out.find("optimised at"), std::string::npos);
}

TEST(AutoOptimise, TimeStepFormsCannotBeMixedAcrossRequests) {
  const qarvel_result run = run_model(
      input("  spin_rate 10000\n  gamma_zero 0\n  autoopt 0.01 maxdt steps_per_rotation\n"));
  // The maxdt search completes before the second request is refused.
  EXPECT_NE(run.out.find("maxdt optimised at 1e-06\n"), std::string::npos);
  // The warning comes from the finished maxdt search, which has no effect in this model, and the
  // refusal from the second request, so their order shows the requests run one after the other.
  EXPECT_EQ(run.err,
            "Warning: are you sure spectrum depends on maxdt or is starting point already at or "
            "beyond optimum?\n"
            "cannot mix steps_per_rotation and maxdt when specifying integration time step\n");
  EXPECT_EQ(run.status, 3);
}

TEST(AutoOptimise, DirectivesShareOneHookAndRunInOrder) {
  // The Chebyshev step from 9 to 10 changes the result by about 0.041, under its stop fraction of
  // 0.1, so 9 is kept. The maxdt search then behaves as it does alone.
  const qarvel_result run =
      run_model(input("  maxdt 5\n  autoopt 0.1 chebyshev_iterations\n  autoopt 0.01 maxdt\n"),
                {{"AUTOOPT_TIMESTEP", "0.003"}, {"AUTOOPT_CHEBYSHEV", "100"}},
                {"-prehook", "-debug", "-verbose:optimise"});
  const std::string& out = run.out;
  const auto count = [&](const std::string& line) {
    size_t n = 0;
    for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) n++;
    return n;
  };
  EXPECT_EQ(count("Inserting autoopt callback\n"), 1u);
  EXPECT_EQ(count("previous pre-run hook\n"), 1u);
  // The hook that was there first runs before every search.
  EXPECT_LT(out.find("previous pre-run hook\n"), out.find("run 1:"));
  const size_t chebyshev = out.find("chebyshev_iterations optimised at 9\n");
  const size_t maxdt = out.find("maxdt optimised at 2.5e-06\n");
  // find returns the largest size_t when nothing matches, so without these assertions the order
  // check below would pass with the maxdt line absent.
  ASSERT_NE(chebyshev, std::string::npos);
  ASSERT_NE(maxdt, std::string::npos);
  EXPECT_LT(chebyshev, maxdt);
  EXPECT_NE(out.find("autoopt_results: 9 2.5e-06\n"), std::string::npos);
  // At a verbose level above 1 each comparison first shows the first value of the previous
  // run, of this one and their difference (the maxdt runs at 5 and 2.5 us).
  EXPECT_NE(out.find("(1.075,0)  (1.0188,0)  (-0.05625,0)\n"
                     "Fractional difference (compared to previous iteration) with maxdt=2.5e-06"),
            std::string::npos);
  EXPECT_EQ(run.status, 0);
}

TEST(AutoOptimise, SilentSearchesPrintNothingButStillSetTheParameter) {
  const qarvel_result run =
      run_model(input("  maxdt 5\n  autoopt 0.01 maxdt chebyshev_iterations\n"),
                {{"AUTOOPT_TIMESTEP", "0.003"}}, {"-silent"});
  const model_output out = split(run.out);
  parameters p;
  p.maxdt = 5e-6;
  // -silent removes the fraction, optimum and warning texts; the run lines stay because the driver
  // writes them itself.
  std::string expected = run_line(1, p);
  p.maxdt = 2.5e-6;
  expected += run_line(2, p);
  p.maxdt = 1.25e-6;
  expected += run_line(3, p);
  // chebyshev_iterations has no effect: no doubt is voiced either.
  p.maxdt = 2.5e-6;
  expected += run_line(4, p);
  // Run 4 opens the second search at the maxdt just kept, and run 5 tries one more iteration. The
  // difference is zero, so the main run returns to 9.
  p.chebyshev_iterations = 10;
  expected += run_line(5, p);
  p.chebyshev_iterations = 9;
  expected += run_line(6, p) + "autoopt_results: 2.5e-06 9\n";
  EXPECT_EQ(out.head, expected);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

TEST(AutoOptimise, ParallelSearchesMatchTheSerialOne) {
  // Set 4 has 8 orientations, enough to be shared between two workers; a single orientation would
  // leave nothing to divide.
  const std::string par = "  crystal_file zcw:4\n  maxdt 5\n  autoopt 0.01 maxdt\n";
  const env_t model_env{{"AUTOOPT_TIMESTEP", "0.003"}};
  const qarvel_result serial = run_model(input(par), model_env);
  env_t parallel_env = model_env;
  parallel_env.emplace_back("QARVEL_NUM_CORES", "2");
  const qarvel_result parallel = run_model(input(par), parallel_env);
  const std::string start =
      "Starting parallel system with 2 workers. Disable parallel execution with "
      "-disable:parallel\n";
  ASSERT_EQ(parallel.out.substr(0, start.size()), start);
  // Beyond the start message the outputs must agree character for character, including run
  // numbers, fractions and result values, so the way orientations are shared out must not show in
  // the printed sums.
  EXPECT_EQ(parallel.out.substr(start.size()), serial.out);
  // Equal outputs alone could both be wrong, so the serial one is also checked for the expected
  // optimum and for leaving no child process.
  EXPECT_NE(serial.out.find("maxdt optimised at 2.5e-06\n"), std::string::npos);
  EXPECT_NE(serial.out.find("children left: 0\n"), std::string::npos);
  EXPECT_EQ(parallel.err, "");
  EXPECT_EQ(parallel.status, 0);
}

}  // namespace AutoOptimise_test
}  // namespace korvex
