// The optimisation run: the acceptance of a minimum, the minimiser of each method, and
// whole runs that maximise or minimise a signal of free evolution or of a pulse length.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <typeinfo>

#include "korvex/Exceptions"
#include "korvex/MinuitAdaptor"
#include "korvex/minimiser/Minimiser"
#include "sim/fitting/FitRuns.h"
#include "tests/sim/fitting/fitting_testing.h"

namespace korvex {
namespace MinuitRun_test {

namespace mn = minimiser;

// (x - 1)^2 + (y + 2)^2, or NaN away from the start when poisoned.
class Bowl : public BaseMinFunction {
 public:
  double operator()(const BaseList<double>& p) const override {
    const double value = (p(0) - 1.0) * (p(0) - 1.0) + (p(1) + 2.0) * (p(1) + 2.0);
    if (poisoned && calls++ > 2) return NAN;
    return value;
  }
  bool poisoned = false;
  mutable int calls = 0;
};

mn::FunctionMinimum minimise(const Bowl& bowl, int maxcalls) {
  mn::MnUserParameters parameters;
  parameters.add("x", 4.0, 0.5);
  parameters.add("y", 3.0, 0.5);
  const MinuitAdaptor<Bowl> adaptor(bowl);
  return minuit_minimiser(1).minimize(adaptor, parameters, mn::MnStrategy(1), maxcalls, 0.1);
}

TEST(MinuitRun, Acceptance) {
  struct Case {
    const char* name;
    bool poisoned;
    int maxcalls;
    bool accepted;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {"valid", false, 500, true, "Optimisation converged after ", ""},
      {"out of calls", false, 4, true, "Optimisation unfinished after maximum evaluations\n", ""},
      {"invalid within the limit", true, 500, false, "",
       "Optimisation did not converge or failed (optimisation ignored)\n"},
  };
  for (const Case& c : cases) {
    Bowl bowl;
    bowl.poisoned = c.poisoned;
    const mn::FunctionMinimum minimum = minimise(bowl, c.maxcalls);
    EXPECT_LE(minimum.nfcn(), c.maxcalls) << c.name;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(accept_minimum(minimum, false), c.accepted) << c.name;
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err) << c.name;
    EXPECT_EQ(out.substr(0, std::string(c.out).size()), c.out) << c.name;
    if (std::string(c.name) == "valid") {
      EXPECT_EQ(out, "Optimisation converged after " + std::to_string(minimum.nfcn()) + " evaluations\n");
    }
    // Quiet: only the rejection is reported.
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    accept_minimum(minimum, true);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << c.name;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err) << c.name;
  }
}

TEST(MinuitRun, MinimiserOfTheMethod) {
  const mn::ModularFunctionMinimizer* gradient = &minuit_minimiser(1);
  EXPECT_EQ(&minuit_minimiser(1), gradient) << "kept while the method stays";
  EXPECT_EQ(typeid(*gradient), typeid(mn::VariableMetricMinimizer));
  const mn::ModularFunctionMinimizer& simplex = minuit_minimiser(2);
  EXPECT_EQ(typeid(simplex), typeid(mn::SimplexMinimizer));
  const mn::ModularFunctionMinimizer* again = &minuit_minimiser(2);
  EXPECT_EQ(again, &simplex);
  try {
    minuit_minimiser(3);
    ADD_FAILURE() << "method 3 accepted";
  } catch (const InternalError& exc) {
    EXPECT_STREQ(exc.message(), "FitMinuitRun");
  }
  EXPECT_EQ(typeid(minuit_minimiser(1)), typeid(mn::VariableMetricMinimizer));
}

// One spin of shift nu: the second point of the FID is 0.5 cos(2 pi nu 100 us), largest at
// nu = 0 and smallest at 5 kHz.
std::string signal_input(const std::string& shift, const std::string& lines, const char* np = "2") {
  return "spinsys {\n  nuclei 13C\n  shift 1 " + shift + " 0 0\n}\npar {\n  np " + np +
         "\n  sw 10000\n  start_operator I1x\n  detect_operator I1+\n" + lines +
         "}\nfinalise {\n  echo final=$final_optimisation\n}\n";
}

testing::qarvel_result run(const std::string& input, const std::string& stdin_text = "") {
  return testing::run_qarvel({{{"run.in", input}}, {"run.in"}, stdin_text, {}});
}

double after(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  return at == std::string::npos ? NAN : std::atof(text.c_str() + at + label.size());
}

TEST(MinuitRun, MaximiseAndMinimiseTheSignal) {
  struct Case {
    const char* start;
    const char* lines;
    double nu, value;
  };
  const Case cases[] = {
      {"2000V500", "  maximise tolerance 1e-5\n  maximise sum 2\n", 0.0, 0.5},
      {"6000V500", "  minimise tolerance 1e-5\n  minimise sum 2\n", 5000.0, -0.5},
      {"2000V500", "  maximise tolerance 1e-5\n  maximise sum 2\n  maximise method -simplex\n", 0.0, 0.5},
      {"6000V500", "  minimise tolerance 1e-5\n  minimise sum 2\n  minimise method -simplex\n", 5000.0, -0.5},
  };
  for (const Case& c : cases) {
    const testing::qarvel_result r = run(signal_input(c.start, c.lines));
    EXPECT_EQ(r.status, 0) << c.lines << r.err;
    EXPECT_NE(r.out.find("Optimisation converged after "), std::string::npos) << c.lines;
    EXPECT_NEAR(after(r.out, "Optimised parameters:\n1 (shift_1_iso): "), c.nu, 20.0) << c.lines;
    EXPECT_NEAR(after(r.out, "\nOptimised value: "), c.value, 1e-4) << c.lines;
    EXPECT_NEAR(after(r.out, "final="), c.value, 1e-4) << c.lines;
  }
}

// Iz under a 100 kHz pulse of len us, then free evolution to the 10 us dwell: the second point
// received at 90 degrees is 0.5 sin(2 pi len / 10 us), largest at 2.5 us and smallest at 7.5 us.
// The default objective is the sum of the whole data set (the first point is 0).
std::string pulse_input(const char* start, const std::string& lines) {
  return std::string("spinsys {\n  nuclei 1H\n  channels 1H\n  shift 1 1e-6\n}\npar {\n  np 2\n  sw 100000\n"
                     "  start_operator I1z\n  detect_operator I1+\n  variable len ") +
         start + "\n  pulse $len 100000 0\n  delay 10-$len\n  store p\n" + lines +
         "}\npulseq {\n  acq 90 p\n}\nfinalise {\n  echo final=$final_optimisation\n}\n";
}

TEST(MinuitRun, MaximiseAndMinimiseThePulseLength) {
  struct Case {
    const char* start;
    const char* lines;
    double len, value;
  };
  const Case cases[] = {
      {"2V0.5", "  maximise tolerance 1e-5\n", 2.5, 0.5},
      {"6V0.5", "  minimise tolerance 1e-5\n", 7.5, -0.5},
      {"2V0.5", "  maximise tolerance 1e-5\n  maximise method -simplex\n", 2.5, 0.5},
      {"6V0.5", "  minimise tolerance 1e-5\n  minimise method -simplex\n", 7.5, -0.5},
  };
  for (const Case& c : cases) {
    const testing::qarvel_result r = run(pulse_input(c.start, c.lines));
    EXPECT_EQ(r.status, 0) << c.lines << r.err;
    EXPECT_NE(r.out.find("Optimisation converged after "), std::string::npos) << c.lines << r.out;
    EXPECT_NEAR(after(r.out, "Optimised parameters:\n1 (len): "), c.len, 0.02) << c.lines;
    EXPECT_NEAR(after(r.out, "\nOptimised value: "), c.value, 1e-4) << c.lines;
    EXPECT_NEAR(after(r.out, "final="), c.value, 1e-4) << c.lines;
  }
}

// A 40 kHz pulse on Iz: the y magnetisation, 0.5 sin(2 pi 40 kHz len), is largest at
// 6.25 us; a 100 kHz pulse of phase 180 gives -0.5 sin(2 pi 100 kHz len), smallest at 2.5 us.
// finalise prints the distance of the result from them in ps.
std::string default_pulse_input(const char* start, const char* pulse, const std::string& lines) {
  return std::string(
             "spinsys {\n  nuclei 1H\n  channels 1H\n  shift 1 1e-6\n}\npar {\n  np 2\n  sw "
             "100000\n"
             "  start_operator I1z\n  detect_operator I1+\n  variable len ") +
         start + "\n  pulse $len " + pulse + "\n  delay 10-$len\n  store p\n" + lines +
         "}\npulseq {\n  acq 90 p\n}\nfinalise {\n  variable off6 1e6*($len-6.25)\n"
         "  variable off2 1e6*($len-2.5)\n  echo ps6=$off6 ps2=$off2\n}\n";
}

TEST(MinuitRun, PulseLengthAtTheDefaultSettings) {
  struct Case {
    const char* start;
    const char* pulse;
    const char* lines;
    const char* offset;  // label of the distance from the optimum
    double value;
  };
  const Case cases[] = {
      {"3V1", "40000 0", "  maximise sum\n", "ps6=", 0.5},
      {"1.5V0.5", "100000 180", "  minimise sum\n", "ps2=", -0.5},
      {"3V1", "40000 0", "  maximise sum\n  maximise method -simplex\n", "ps6=", 0.5},
      {"1.5V0.5", "100000 180", "  minimise sum\n  minimise method -simplex\n", "ps2=", -0.5},
  };
  for (const Case& c : cases) {
    const testing::qarvel_result r = run(default_pulse_input(c.start, c.pulse, c.lines));
    EXPECT_EQ(r.status, 0) << c.lines << r.err;
    EXPECT_NE(r.out.find("Optimisation converged after "), std::string::npos) << c.lines << r.out;
    // Within 1e-3 us (1000 ps) of the optimum.
    EXPECT_NEAR(after(r.out, c.offset), 0.0, 1000.0) << c.lines << r.out;
    const double optimised = after(r.out, "\nOptimised value: ");
    EXPECT_NEAR(optimised, c.value, 1e-5) << c.lines;
    // No evaluation in the trace ("n: (len)\t value") was better than the result.
    const bool maximise = c.value > 0.0;
    for (size_t at = r.out.find(")\t "); at != std::string::npos; at = r.out.find(")\t ", at + 1)) {
      const double traced = std::atof(r.out.c_str() + at + 3);
      EXPECT_FALSE(maximise ? traced > optimised : traced < optimised)
          << c.lines << r.out.substr(at - 12, 24);
    }
  }
}

TEST(MinuitRun, UnfinishedKeepsTheResult) {
  const testing::qarvel_result r =
      run(signal_input("2000V500", "  maximise sum 2\n  maximise iterations 3\n"));
  // Kept and reported, under the status of a fit that did not converge.
  EXPECT_EQ(r.status, 5);
  EXPECT_NE(r.out.find("3: (2000)\t 0.15"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("4: "), std::string::npos);
  EXPECT_NE(r.out.find("Optimisation unfinished after maximum evaluations\nOptimised parameters:\n"
                       "1 (shift_1_iso): "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("optimisation did not properly converge"), std::string::npos) << r.err;
}

TEST(MinuitRun, TraceAndSign) {
  // A second run at the prompt counts from 1 again.
  const testing::qarvel_result twice =
      run(signal_input("2000V500", "  maximise sum 2\n  maximise interactive\n"), "run\nrun\nfinish\n");
  EXPECT_EQ(twice.status, 0) << twice.err;
  const size_t first = twice.out.find("1: (2000)\t 0.15451\n");
  ASSERT_NE(first, std::string::npos) << twice.out;
  const size_t second = twice.out.find("\n1: (", first + 1);
  EXPECT_NE(second, std::string::npos) << twice.out;
  // A constant 5 (10 times the first point): traced as 5, minimised as -5, reported as 5.
  const testing::qarvel_result five = run(
      "spinsys {\n  nuclei 13C\n  shift 1 2000V500 0 0\n}\npar {\n  np 1\n  sw 10000\n  start_operator I1x\n"
      "  detect_operator I1+\n  maximise sum\n}\nproc {\n  scale 10\n}\nfinalise {\n  echo final=$final_optimisation\n}\n");
  EXPECT_EQ(five.status, 0) << five.err;
  EXPECT_NE(five.out.find("1: (2000)\t 5\n"), std::string::npos) << five.out;
  EXPECT_NE(five.out.find("\nOptimised value: 5\n"), std::string::npos) << five.out;
  EXPECT_NE(five.out.find("final=5\n"), std::string::npos);
}

TEST(MinuitRun, SumSelections) {
  struct Case {
    const char* shift;
    const char* sum;
    const char* np;
    int status;
    const char* trace;  // the first evaluation
    const char* err;
  };
  // At 1250 Hz the points are 0.5, 0.35355 and 0 (times cos of 0, 45 and 90 degrees). One
  // evaluation: the run stops at its limit (status 5).
  const Case cases[] = {
      {"1250", "sum 1,3", "3", 5, "1: (5)\t 0.5\n", ""},
      {"1250", "sum", "3", 5, "1: (5)\t 0.85355\n", ""},
      {"1250", "sum 2", "3", 5, "1: (5)\t 0.35355\n", ""},
      {"1250", "sum 1 1", "3", 3, "", "minimise: 1D data set but 2D sum\n"},
      // Two rows: every row and column by default, or the rows given.
      {"{0,1250}", "sum", "2", 5, "1: (5)\t 1.8536\n", ""},
      {"{0,1250}", "sum 2 2", "2", 5, "1: (5)\t 0.35355\n", ""},
      {"1250", "external x", "3", 3, "",
       "At line 11 of run.in: optimisation function x not found\n"},
      // A selection beyond the data is an input error at the position of its sum.
      {"1250", "sum 4", "3", 3, "", "At line 11 of run.in: index (4) exceeds data range: 3\n"},
      {"1250", "sum 1,100000", "3", 3, "",
       "At line 11 of run.in: index (100000) exceeds data range: 3\n"},
      {"{0,1250}", "sum 2 3", "2", 3, "",
       "At line 11 of run.in: row index (3) exceeds data range: 2\n"},
      {"{0,1250}", "sum 3 2", "2", 3, "",
       "At line 11 of run.in: index (3) exceeds data range: 2\n"},
  };
  for (const Case& c : cases) {
    // The variable moves nothing: the objective is the selection's sum.
    const std::string lines = std::string("  variable unused 5V1\n  minimise ") + c.sum + "\n  minimise iterations 1\n" +
                              "  echo $unused\n";
    const testing::qarvel_result r = run(signal_input(c.shift, lines, c.np));
    EXPECT_EQ(r.status, c.status) << c.sum << ' ' << c.shift << r.err;
    if (*c.trace) {
      EXPECT_NE(r.out.find(c.trace), std::string::npos) << c.sum << ' ' << c.shift << '\n' << r.out;
    }
    if (*c.err) {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << c.sum << '\n' << r.err;
    }
  }
}

}  // namespace MinuitRun_test
}  // namespace korvex
