// The powder and parallel loop, run by the simulation program with the test acquisition of
// powder_driver: weights and angles of every orientation set, gamma steps, reverse order,
// skipped orientations, powder-array rows, the split over workers, serial and parallel runs
// giving equal bytes, the worker count, and no process or shared memory left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sim/driver/PowderDriver.h"
#include "tests/korvex/fork_testing.h"
#include "tests/sim/qarvel_testing.h"

namespace korvex {
namespace PowderDriver_test {

using testing::qarvel_result;
using testing::qarvel_run;

// One "acq" line of the trace, filled by sscanf in run_powder. The orientation index counts from 0
// and stays tied to the orientation when the set is reversed or others are skipped, so tests can
// compare it between runs.
struct acquisition {
  int orientation;
  size_t row;
  double alpha, beta, gamma, weight;
};

// Standard output of one run, sorted into fields by run_powder. The fields that start at -1 keep
// that value when the program did not print their line, so expect_clean fails on a run that ended
// before reporting them.
struct powder_run {
  qarvel_result raw;
  int pid = -1;
  std::vector<acquisition> acquisitions;
  std::vector<std::string> result;  // the hexadecimal value lines
  // Rows lie one after another in result: with 4 points per row, point 2 of row 1 is result[6].
  size_t rows = 0;
  int children_left = -1;
  std::vector<std::string> other;  // every other line of standard output
  // Value i of the result.
  double real(size_t i) const { return std::strtod(result.at(i).c_str(), nullptr); }
  // The text from the first space on is parsed, as strtod skips leading white space. A value line
  // without a space makes substr throw std::out_of_range, which fails the test instead of yielding
  // 0. strtod reads hexadecimal floating-point text without a decimal rounding step.
  double imag(size_t i) const {
    return std::strtod(result.at(i).substr(result.at(i).find(' ')).c_str(), nullptr);
  }
};

// Runs powder_driver -trace (beside the simulation program) on run.in.
powder_run run_powder(const std::string& input, std::vector<std::string> args = {},
                      std::vector<std::pair<std::string, std::string>> env = {},
                      std::map<std::string, std::string> files = {}) {
  // The path comes from the running test binary and not the working directory, so powder_driver
  // has to be in the same directory as the test. /proc/self/exe ties this to Linux.
  const std::string program =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "powder_driver").string();
  // The pointer from getenv may become invalid at the next setenv, so the text is copied first.
  // After that, saved serves just as a flag that tells an unset variable from an empty one.
  const char* saved = std::getenv("QARVEL_PROGRAM");
  const std::string previous = saved ? saved : "";
  ::setenv("QARVEL_PROGRAM", program.c_str(), 1);
  // Replaces a "run.in" entry that the caller may have put in files.
  files["run.in"] = input;
  // The order on the command line becomes -trace, the options of the caller, then the input file.
  args.insert(args.begin(), "-trace");
  args.push_back("run.in");
  powder_run run;
  // The variable belongs to the whole test process, so it has to be restored on the exception path
  // too. Otherwise later tests in this binary would start powder_driver in place of their own
  // program.
  try {
    run.raw = testing::run_qarvel({files, args, "", env});
  } catch (...) {
    saved ? (void)::setenv("QARVEL_PROGRAM", previous.c_str(), 1) : (void)::unsetenv("QARVEL_PROGRAM");
    throw;
  }
  saved ? (void)::setenv("QARVEL_PROGRAM", previous.c_str(), 1) : (void)::unsetenv("QARVEL_PROGRAM");
  std::istringstream lines(run.raw.out);
  std::string line;
  // Number of value lines still due after a "result" header. While it is above 0, lines are stored
  // unparsed, so a value can't be mistaken for another kind of line.
  size_t values = 0;
  while (std::getline(lines, line)) {
    if (values > 0) {
      run.result.push_back(line);
      values--;
      continue;
    }
    // Left uninitialised on purpose of speed or not, it is stored just when sscanf reports all six
    // fields converted; a partial match falls through to the patterns below.
    acquisition acq;
    size_t points = 0;
    // A failed match leaves the target unchanged, so trying this pattern on other lines does not
    // disturb a pid already read.
    if (std::sscanf(line.c_str(), "pid %d", &run.pid) == 1) continue;
    if (std::sscanf(line.c_str(), "children left: %d", &run.children_left) == 1) continue;
    if (std::sscanf(line.c_str(), "acq %d %zu %lg %lg %lg %lg", &acq.orientation, &acq.row,
                    &acq.alpha, &acq.beta, &acq.gamma, &acq.weight) == 6) {
      run.acquisitions.push_back(acq);
      continue;
    }
    // The second number is the total over all rows, not the points of one row: three rows of 4
    // points announce 12, and the next 12 lines go to result.
    if (std::sscanf(line.c_str(), "result %zu %zu", &run.rows, &points) == 2) {
      values = points;
      continue;
    }
    run.other.push_back(line);
  }
  return run;
}

// par is pasted between complete lines, so each setting in it must end with a newline. np becomes
// the number of points in a row of the result.
std::string input(const std::string& par, size_t np = 6) {
  return "spinsys {\n  nuclei 1H\n}\npar {\n  np " + std::to_string(np) + "\n  sw 1000\n" + par +
         "  start_operator Fx\n}\n";
}

// The whole line has to match. A start message that goes on with the hint about -disable:parallel
// is therefore not found by its first sentence alone.
bool has_line(const powder_run& run, const std::string& text) {
  for (const std::string& line : run.other)
    if (line == text) return true;
  return false;
}

// The number of lines "Process <p><text>" for any process p.
int lines_of_any_process(const powder_run& run, const std::string& text) {
  int count = 0;
  for (const std::string& line : run.other) {
    // 8 is the length of "Process ", so digits is the position just after the process number. For
    // "Process 12 computing" it is 10 and the remainder is " computing", which is why the text
    // passed in starts with a space.
    const std::size_t digits = line.find_first_not_of("0123456789", 8);
    // The prefix test comes first, so substr is not evaluated for unrelated or shorter lines.
    // digits > 8 demands at least one digit.
    if (line.compare(0, 8, "Process ") == 0 && digits > 8 && line.substr(digits) == text) count++;
  }
  return count;
}

// Every process was awaited and every segment removed.
void expect_clean(const powder_run& run, const std::string& what) {
  EXPECT_EQ(run.children_left, 0) << what;
  // In a helper, ASSERT leaves just this function and the calling test goes on. The stop is needed
  // here because the segment lookup below is keyed by the pid.
  ASSERT_GT(run.pid, 0) << what;
  const int segments = testing::segments_created_by(run.pid);
  // A negative count means that there is no segment table to read, and the check is then left out.
  // FailingProcessesLeaveNothingBehind uses the same sign to skip itself.
  if (segments >= 0) {
    EXPECT_EQ(segments, 0) << what;
  }
}

// Columns are alpha, beta and weight. The weights are equal, so each orientation counts 0.1 after
// normalisation, and the angles are distinct.
const char* const ten_orientations =
    "0 0 1\n10 10 1\n20 20 1\n30 30 1\n40 40 1\n50 50 1\n60 60 1\n70 70 1\n80 80 1\n90 90 1\n";

// The sum is checked twice: through point 0 of the result, which accumulates the weights, and
// through the weights in the trace. An orientation traced but not added, or added twice, would
// make the two disagree.
TEST(PowderDriver, WeightsSumToOneForEveryMethodAndFile) {
  struct Case {
    const char* sampling;
    // 0 marks a sampling that the program must reject with status 3.
    size_t orientations;
  };
  const Case cases[] = {
      {"zcw:3", 5},           {"zcw144", 144},       {"zcw:8", 55},   {"zcw55", 55},
      {"3zcw20", 20},         {"sphericalzcw55", 55},       {"zcw21 -hemisphere", 21},
      {"zcw34 -octant -start", 33},  // beta 0 has weight 0                  {"sphericalzcw:6", 21},
      {"3zcw:2", 20},         {"3zcw60", 0},         {"beta10", 10},
      {"alphabeta4,5", 20},   {"single 10 20 30", 1}, {"three", 3},
      {"four", 2},            {"five", 3},           {"one", 1},
  };
  // The plain files have one orientation per line, with three columns or, when gamma is included,
  // four. The .cry files begin with the number of orientations, and the input names them without
  // their extension.
  const std::map<std::string, std::string> files{
      {"three", "0 0 1\n90 45 2\n180 90 1\n"},
      {"four", "0 0 0 1\n90 90 90 3\n"},
      {"five.cry", "3\n0 0 0.2\n90 90 0.3\n45 45 0.5\n"},
      {"one.cry", "1\n0 0 1\n"},
  };
  for (const Case& c : cases) {
    const powder_run run =
        run_powder(input(std::string("  crystal_file ") + c.sampling + "\n"), {}, {}, files);
    // A rejected sampling gives no acquisitions or result to examine, so the loop moves on after
    // the status.
    if (c.orientations == 0) {
      EXPECT_EQ(run.raw.status, 3) << c.sampling;
      continue;
    }
    ASSERT_EQ(run.raw.status, 0) << c.sampling << run.raw.err;
    EXPECT_EQ(run.acquisitions.size(), c.orientations) << c.sampling;
    ASSERT_EQ(run.result.size(), 6u) << c.sampling;
    // The tolerance allows for the rounding of up to 144 additions.
    EXPECT_NEAR(run.real(0), 1.0, 1e-14) << c.sampling;
    double sum = 0.0;
    for (const acquisition& acq : run.acquisitions) sum += acq.weight;
    EXPECT_NEAR(sum, 1.0, 1e-14) << c.sampling;
  }
}

TEST(PowderDriver, ExplicitOrientationsKeepTheirAnglesAndRelativeWeights) {
  const powder_run run = run_powder(input("  crystal_file three\n"), {}, {},
                                    {{"three", "0 0 1\n90 45 2\n180 90 1\n"}});
  ASSERT_EQ(run.raw.status, 0) << run.raw.err;
  ASSERT_EQ(run.acquisitions.size(), 3u);
  // The file weights 1, 2 and 1 add up to 4, hence 0.25, 0.5 and 0.25.
  const double alpha[] = {0, 90, 180}, beta[] = {0, 45, 90}, weight[] = {0.25, 0.5, 0.25};
  for (size_t i = 0; i < 3; i++) {
    EXPECT_EQ(run.acquisitions[i].orientation, static_cast<int>(i));
    EXPECT_NEAR(run.acquisitions[i].alpha, alpha[i], 1e-12);
    EXPECT_NEAR(run.acquisitions[i].beta, beta[i], 1e-12);
    EXPECT_DOUBLE_EQ(run.acquisitions[i].weight, weight[i]);
  }
  // Point 1 is the weighted mean of cos^2 beta, point 2 that of alpha + i beta.
  EXPECT_NEAR(run.real(1), 0.25 + 0.5 * 0.5, 1e-14);
  // Alpha: 0.25 x 0 + 0.5 x 90 + 0.25 x 180 = 90. Beta: 0.25 x 0 + 0.5 x 45 + 0.25 x 90 = 45.
  EXPECT_NEAR(run.real(2), 90.0, 1e-12);
  EXPECT_NEAR(run.imag(2), 45.0, 1e-12);
}

TEST(PowderDriver, SingleOrientationAndItsSimpsonFileForm) {
  const powder_run single = run_powder(input("  crystal_file single 10 20 30\n"));
  ASSERT_EQ(single.raw.status, 0) << single.raw.err;
  ASSERT_EQ(single.acquisitions.size(), 1u);
  // With one orientation of weight 1 the weighted means are the angles themselves: alpha and beta
  // in point 2, gamma in the real part of point 3.
  EXPECT_NEAR(single.real(2), 10.0, 1e-12);
  EXPECT_NEAR(single.imag(2), 20.0, 1e-12);
  EXPECT_NEAR(single.real(3), 30.0, 1e-12);
  EXPECT_EQ(single.acquisitions[0].weight, 1.0);
  // "1\n0 0 1\n" in one.cry is the orientation single 0 0 0.
  const powder_run file = run_powder(input("  crystal_file one\n"), {}, {}, {{"one.cry", "1\n0 0 1\n"}});
  const powder_run zero = run_powder(input("  crystal_file single 0 0 0\n"));
  ASSERT_EQ(file.raw.status, 0) << file.raw.err;
  // Compares the value lines as text, so the two forms must agree to the last digit and not just
  // within a tolerance.
  EXPECT_EQ(file.result, zero.result);
  ASSERT_EQ(file.acquisitions.size(), 1u);
  EXPECT_EQ(file.acquisitions[0].alpha, 0.0);
  EXPECT_EQ(file.acquisitions[0].weight, 1.0);
}

// A spinning CSA spin: spin_rate and gamma settings need an inhomogeneous Hamiltonian.
std::string spinning_input(const std::string& par) {
  return "spinsys {\n  nuclei 1H\n  shift 1 10 200 0.5\n}\npar {\n  np 4\n  sw 1000\n"
         "  start_operator Fx\n  spin_rate 1000\n" +
         par + "}\n";
}

TEST(PowderDriver, GammaAnglesStepOverTheGammaRange) {
  // gamma-COMPUTE integrates gamma inside the acquisition: one run per orientation.
  const powder_run computed =
      run_powder(spinning_input("  crystal_file zcw:2\n  gamma_angles 3\n"));
  ASSERT_EQ(computed.raw.status, 0) << computed.raw.err;
  EXPECT_EQ(computed.raw.err, "");
  // zcw:2 has three orientations. Explicit gamma steps would give nine acquisitions, so three show
  // that gamma was handled inside each one.
  ASSERT_EQ(computed.acquisitions.size(), 3u);
  const powder_run run = run_powder(spinning_input("  crystal_file zcw:2\n  gamma_angles 3\n"),
                                    {"-disable:gammacompute"});
  ASSERT_EQ(run.raw.status, 0) << run.raw.err;
  EXPECT_EQ(run.raw.err,
            "Warning: Gamma angle is being integrated explicitly.  Consider using 3-angle sets, "
            "such as the builtin 3zcw sets, in place of setting gamma_angles. (future warnings of "
            "this type suppressed)\n");
  // Three orientations times three gamma angles.
  ASSERT_EQ(run.acquisitions.size(), 9u);
  // Setting gamma_zero fixes one gamma angle, so this run supplies the undivided weight of each
  // orientation for the comparison below.
  const powder_run single = run_powder(spinning_input("  crystal_file zcw:2\n  gamma_zero 0\n"));
  ASSERT_EQ(single.acquisitions.size(), 3u);
  // Gamma is the inner loop: acquisition 5 is orientation 5 / 3 = 1 at gamma 120 x (5 % 3) = 240.
  // Each step carries a third of the weight of its orientation, which keeps the total at 1.
  for (size_t i = 0; i < 9; i++) {
    const acquisition& acq = run.acquisitions[i];
    EXPECT_EQ(acq.orientation, static_cast<int>(i / 3));
    EXPECT_NEAR(acq.gamma, 120.0 * (i % 3), 1e-9) << i;
    EXPECT_DOUBLE_EQ(acq.weight, single.acquisitions[i / 3].weight / 3) << i;
  }
  EXPECT_NEAR(run.real(0), 1.0, 1e-14);
  // Point 3 sums gamma: the mean of 0, 120 and 240.
  EXPECT_NEAR(run.real(3), 120.0, 1e-12);
  // gamma_zero offsets the steps; 3zcw sets bring their own gamma.
  const powder_run offset =
      run_powder(spinning_input("  crystal_file zcw:2\n  gamma_angles 2\n  gamma_zero 30\n"),
                 {"-disable:gammacompute"});
  ASSERT_EQ(offset.acquisitions.size(), 6u);
  // Two angles are 360 / 2 = 180 degrees apart and start at gamma_zero: 30, then 210.
  EXPECT_NEAR(offset.acquisitions[0].gamma, 30.0, 1e-9);
  EXPECT_NEAR(offset.acquisitions[1].gamma, 210.0, 1e-9);
  const powder_run three = run_powder(spinning_input("  crystal_file 3zcw:1\n"));
  ASSERT_EQ(three.raw.status, 0) << three.raw.err;
  EXPECT_EQ(three.raw.err, "");
  ASSERT_EQ(three.acquisitions.size(), 10u);
  EXPECT_NE(three.acquisitions[1].gamma, 0.0);
}

// Status 3 goes with settings that are refused, status 0 with settings that are accepted after a
// warning. The complete standard error is compared, so an extra message fails a case as much as a
// missing one.
TEST(PowderDriver, GammaSettingsAreChecked) {
  struct Case {
    const char* what;
    std::string text;
    int status;
    const char* err;
  };
  const Case cases[] = {
      {"one gamma angle", spinning_input("  crystal_file zcw:2\n  gamma_angles 1\n"), 3,
       "At line 11 of run.in: gamma_angles must be >1 (set gamma_zero for gamma_angles=1)\n"},
      {"gamma_zero with a single orientation",
       spinning_input("  crystal_file single 0 0 0\n  gamma_zero 10\n"), 3,
       "Can't set both gamma_zero and single crystal orientation / 3 angle integration\n"},
      {"gamma_zero with a three-angle set",
       spinning_input("  crystal_file 3zcw:1\n  gamma_zero 10\n"), 3,
       "Can't set both gamma_zero and single crystal orientation / 3 angle integration\n"},
      {"no gamma setting", spinning_input("  crystal_file zcw:2\n"), 0,
       "Warning: neither gamma_angles, gamma_zero, nor 3 angle integration specified in spinning "
       "simulation.  Defaulting to single gamma angle of zero. (future warnings of this type "
       "suppressed)\n"},
      {"gamma angles with a three-angle set",
       spinning_input("  crystal_file 3zcw:1\n  gamma_angles 2\n"), 0,
       "Warning: explicit gamma angle integration (gamma_angles) makes little sense combined with "
       "a 3-angle powder method (future warnings of this type suppressed)\n"},
      {"static gamma angles", input("  crystal_file zcw:2\n  gamma_angles 3\n"), 0,
       "Warning: gamma_angles set in static simulation (ignored) (future warnings of this type "
       "suppressed)\n"},
  };
  for (const Case& c : cases) {
    const powder_run run = run_powder(c.text);
    EXPECT_EQ(run.raw.status, c.status) << c.what;
    EXPECT_EQ(run.raw.err, c.err) << c.what;
  }
  const powder_run ignored = run_powder(input("  crystal_file zcw:2\n  gamma_angles 3\n"));
  // Three acquisitions and not nine: the static run leaves gamma_angles out of the loop, as its
  // warning says.
  EXPECT_EQ(ignored.acquisitions.size(), 3u);
}

TEST(PowderDriver, ReverseVisitsTheOrientationsBackwards) {
  const powder_run run = run_powder(input("  crystal_file zcw:3 -reverse\n"));
  const powder_run forward = run_powder(input("  crystal_file zcw:3\n"));
  ASSERT_EQ(run.raw.status, 0) << run.raw.err;
  ASSERT_EQ(run.acquisitions.size(), 5u);
  ASSERT_EQ(forward.acquisitions.size(), 5u);
  // The orientation keeps its forward index, so acquisition 0 is orientation 4 and has the angles
  // that the forward run reached last.
  for (size_t i = 0; i < 5; i++) {
    EXPECT_EQ(run.acquisitions[i].orientation, static_cast<int>(4 - i));
    EXPECT_EQ(run.acquisitions[i].alpha, forward.acquisitions[4 - i].alpha);
  }
  // Searches for the warning instead of comparing all of standard error, since five steps do not
  // divide evenly over two workers and other warnings may appear beside it.
  const powder_run parallel =
      run_powder(input("  crystal_file zcw:3 -reverse\n"), {}, {{"QARVEL_NUM_CORES", "2"}});
  EXPECT_NE(parallel.raw.err.find(
                "Warning: -reverse flag being ignored e.g. during parallel powder averaging"),
            std::string::npos)
      << parallel.raw.err;
  expect_clean(parallel, "reverse");
}

// The skipped orientation is not renumbered away: the remaining two keep the indices 0 and 2.
// Their weights are normalised without it, so the sum is still 1.
TEST(PowderDriver, ZeroWeightSkipsTheOrientation) {
  const powder_run run = run_powder(input("  crystal_file three\n"), {}, {},
                                    {{"three", "0 0 1\n90 45 0\n180 90 1\n"}});
  ASSERT_EQ(run.raw.status, 0) << run.raw.err;
  ASSERT_EQ(run.acquisitions.size(), 2u);
  EXPECT_EQ(run.acquisitions[0].orientation, 0);
  EXPECT_EQ(run.acquisitions[1].orientation, 2);
  EXPECT_NEAR(run.real(0), 1.0, 1e-15);
  EXPECT_EQ(run.raw.err,
            "Warning: found invalid weighting factor(s) (<=0.0) in .cry file\n");
}

TEST(PowderDriver, PowderArrayPutsEachOrientationInItsOwnRow) {
  // The braces around the set ask for a row per orientation instead of a sum over them.
  const powder_run run = run_powder(input("  crystal_file {zcw:2}\n", 4));
  ASSERT_EQ(run.raw.status, 0) << run.raw.err;
  ASSERT_EQ(run.rows, 3u);
  ASSERT_EQ(run.result.size(), 12u);
  ASSERT_EQ(run.acquisitions.size(), 3u);
  // Row r starts at value 4 x r because np is 4, so point 2 of the last row is value 10. Each row
  // still holds the weighted contribution and not the plain angles, since the weights are
  // normalised over the whole set.
  for (size_t r = 0; r < 3; r++) {
    const acquisition& acq = run.acquisitions[r];
    EXPECT_EQ(acq.row, r);
    EXPECT_EQ(acq.orientation, static_cast<int>(r));
    // Row r holds only orientation r: its weight at point 0, its angles at point 2.
    EXPECT_DOUBLE_EQ(run.real(4 * r), acq.weight);
    EXPECT_NEAR(run.real(4 * r + 2), acq.alpha * acq.weight, 1e-9);
    EXPECT_NEAR(run.imag(4 * r + 2), acq.beta * acq.weight, 1e-9);
  }
}

TEST(PowderDriver, SerialAndParallelRunsGiveEqualBytes) {
  // 144 orientations make chunks of one step, 1597 chunks of six.
  for (const auto& [set, orientations] : {std::pair<const char*, size_t>{"zcw:10", 144},
                                          std::pair<const char*, size_t>{"zcw:15", 1597}}) {
    SCOPED_TRACE(set);
    const std::string many = input(std::string("  crystal_file ") + set + "\n", 16);
    // No worker count is given, which makes this the serial reference for each parallel run below.
    const powder_run serial = run_powder(many);
    ASSERT_EQ(serial.raw.status, 0) << serial.raw.err;
    ASSERT_EQ(serial.acquisitions.size(), orientations);
    EXPECT_FALSE(has_line(serial, "Starting parallel system with 1 workers."));
    for (const char* workers : {"1", "2", "3", "4", "8"}) {
      const powder_run parallel = run_powder(many, {}, {{"QARVEL_NUM_CORES", workers}});
      ASSERT_EQ(parallel.raw.status, 0) << workers << parallel.raw.err;
      // Floating-point addition depends on its order, so partial sums combined in an order that
      // varied with the workers could change the last bits. The hexadecimal text would show such a
      // change where a tolerance would hide it.
      EXPECT_EQ(parallel.result, serial.result) << workers;
      EXPECT_EQ(parallel.acquisitions.size(), orientations) << workers;
      // One worker is a serial run and prints no start message.
      if (std::string(workers) != "1") {
        EXPECT_TRUE(has_line(parallel, std::string("Starting parallel system with ") + workers +
                                           " workers. Disable parallel execution with -disable:parallel"))
            << parallel.raw.out;
      }
      expect_clean(parallel, workers);
    }
  }
  const std::string text = input("  crystal_file zcw:10\n", 16);
  const powder_run serial = run_powder(text);
  const powder_run enabled =
      run_powder(text, {"-enable:parallel"}, {{"QARVEL_NUM_CORES", "4"}});
  // Asking for parallel execution explicitly drops the hint about -disable:parallel, so the line
  // ends after "workers.".
  EXPECT_TRUE(has_line(enabled, "Starting parallel system with 4 workers.")) << enabled.raw.out;
  EXPECT_EQ(enabled.result, serial.result);
  const powder_run disabled =
      run_powder(text, {"-disable:parallel"}, {{"QARVEL_NUM_CORES", "4"}});
  // With parallel execution disabled the worker count in the environment must have no visible
  // effect, so the remaining output lines match the serial run too.
  EXPECT_EQ(disabled.other, serial.other);
  EXPECT_EQ(disabled.result, serial.result);
}

TEST(PowderDriver, SumArrayPositionsAreStepsToo) {
  // Two sum positions of five orientations: ten steps, split across the positions.
  const std::string text = input("  crystal_file zcw:3\n  variable summed |1,2|\n");
  const powder_run serial = run_powder(text);
  ASSERT_EQ(serial.raw.status, 0) << serial.raw.err;
  ASSERT_EQ(serial.acquisitions.size(), 10u);
  // The weights add up to 1 at each of the two sum positions, which gives 2 in total.
  EXPECT_NEAR(serial.real(0), 2.0, 1e-14);
  // Point 3 sums the sum position times the weight: 0 x 1 + 1 x 1.
  EXPECT_NEAR(serial.imag(3), 1.0, 1e-14);
  // Seven is more than the five orientations but fewer than the ten steps. The step count is what
  // decides whether there is enough work to share.
  for (const char* workers : {"2", "3", "4", "7"}) {
    const powder_run parallel = run_powder(text, {}, {{"QARVEL_NUM_CORES", workers}});
    ASSERT_EQ(parallel.raw.status, 0) << workers << parallel.raw.err;
    EXPECT_EQ(parallel.result, serial.result) << workers;
    expect_clean(parallel, workers);
  }
  // Chunks of one step, each starting its sum position: five lines for each position.
  const powder_run shown = run_powder(text, {"-verbose:general"}, {{"QARVEL_NUM_CORES", "4"}});
  // Both texts keep the space that follows the process number, as lines_of_any_process needs.
  for (const char* line : {" working on sum array position: 0", " working on sum array position: 1"})
    EXPECT_EQ(lines_of_any_process(shown, line), 5) << line << '\n' << shown.raw.out;
}

TEST(PowderDriver, TenStepsOverFourWorkers) {
  const powder_run run = run_powder(input("  crystal_file ten\n"), {"-verbose:powder"},
                                    {{"QARVEL_NUM_CORES", "4"}}, {{"ten", ten_orientations}});
  ASSERT_EQ(run.raw.status, 0) << run.raw.err;
  // Ten steps make ten chunks of one, each taken by whichever process comes first.
  EXPECT_TRUE(has_line(run, "Using chunks of 1 orientation(s) over 4 workers to integrate 10 "
                            "powder orientations"))
      << run.raw.out;
  // The messages count steps from 1, while the orientations in the trace count from 0. Which
  // process reports a step is left open, and just one may do so.
  for (int k = 1; k <= 10; k++) {
    const std::string step = std::to_string(k);
    EXPECT_EQ(lines_of_any_process(run, " computing summation steps " + step + " to " + step +
                                            " (out of 10)"),
              1)
        << k << '\n' << run.raw.out;
  }
  // Ten steps over four workers leave a remainder of 2. An exact comparison also shows that the
  // warning comes once and not from each process.
  EXPECT_EQ(run.raw.err,
            "T1: Warning: Number of parallel workers does not divide evenly into number of "
            "integration steps (Integration steps: 10, workers: 4)\n");
  // Every step once, each in the process of its block.
  std::vector<int> seen(10, 0);
  // Counts by orientation because the order of trace lines from several processes is not fixed. An
  // index outside the ten makes at() throw.
  for (const acquisition& acq : run.acquisitions) seen.at(static_cast<size_t>(acq.orientation))++;
  EXPECT_EQ(seen, std::vector<int>(10, 1));
  expect_clean(run, "ten");
  // 12 steps divide evenly: no warning.
  const powder_run even = run_powder(input("  crystal_file zcw:5\n"), {}, {{"QARVEL_NUM_CORES", "4"}});
  EXPECT_EQ(even.raw.err, "");
  expect_clean(even, "even");
}

// Three steps for four workers. When parallel execution was not asked for, the fallback is silent;
// with -enable:parallel the same fallback gives a warning, because an explicit request was not
// met.
TEST(PowderDriver, FewerStepsThanWorkersRunSerially) {
  const std::string text = input("  crystal_file zcw:2\n");
  const powder_run automatic = run_powder(text, {}, {{"QARVEL_NUM_CORES", "4"}});
  ASSERT_EQ(automatic.raw.status, 0);
  EXPECT_TRUE(automatic.other.empty()) << automatic.raw.out;
  EXPECT_EQ(automatic.raw.err, "");
  const powder_run enabled = run_powder(text, {"-enable:parallel"}, {{"QARVEL_NUM_CORES", "4"}});
  EXPECT_EQ(enabled.raw.err,
            "T1: Warning: Not using parallelisation as fewer summation steps than processors (future "
            "warnings of this type suppressed)\n");
  EXPECT_EQ(enabled.result, automatic.result);
  // One process is a serial run, without controller.
  const powder_run one = run_powder(input("  crystal_file zcw:5\n"), {}, {{"QARVEL_NUM_CORES", "1"}});
  const powder_run none = run_powder(input("  crystal_file zcw:5\n"));
  // The two outputs may differ in the process id alone. Output starts with "pid ", four
  // characters, so the digits from position 4 are exchanged for those of the other run before
  // comparing.
  EXPECT_EQ(one.raw.out, std::string(none.raw.out).replace(4, std::to_string(none.pid).size(),
                                                            std::to_string(one.pid)));
  EXPECT_EQ(one.raw.err, "");
}

TEST(PowderDriver, WorkerCountFromTheEnvironment) {
  struct Case {
    const char* value;
    int status;
  };
  // Zero, text without a number, a negative number, and a number followed by other characters: the
  // last shows that the whole value must be numeric.
  for (const Case c : {Case{"0", 3}, Case{"abc", 3}, Case{"-2", 3}, Case{"4x", 3}}) {
    const powder_run run = run_powder(input("  crystal_file zcw:5\n"), {}, {{"QARVEL_NUM_CORES", c.value}});
    EXPECT_EQ(run.raw.status, c.status) << c.value;
    EXPECT_EQ(run.raw.err, "QARVEL_NUM_CORES does not evaluate to a valid number of processors\n")
        << c.value;
  }
}

TEST(PowderDriver, FailingProcessesLeaveNothingBehind) {
  if (testing::segments_created_by(::getpid()) < 0) GTEST_SKIP() << "no System V shared memory table to check";
  // The chunks go to whichever process asks first: the controlling process reports the
  // failure of a step it computed itself, or that a worker did not deliver.
  for (const char* fail : {"3", "0", "9"}) {  // the orientation whose acquisition throws
    const powder_run run = run_powder(input("  crystal_file ten\n"), {}, {{"QARVEL_NUM_CORES", "4"}, {"POWDER_FAIL", fail}},
                                      {{"ten", ten_orientations}});
    // Status 4 separates a failure during the calculation from refused input, which ends with 3.
    EXPECT_EQ(run.raw.status, 4) << fail;
    EXPECT_TRUE(run.raw.err.find("Failed: test acquisition\n") != std::string::npos ||
                run.raw.err.find("Failed: sum_join: not all process provided data\n") != std::string::npos)
        << fail << '\n' << run.raw.err;
    // A partial sum must not be printed as if it were a result.
    EXPECT_TRUE(run.result.empty()) << fail;
    expect_clean(run, fail);
  }
}

// Calls the two writers directly, without starting a process. The estimate is an argument and not
// worked out by them, so the cases supply it: 3.5 s for 1 of 100 steps gives 350 s, and 4 s for 3
// of 9 gives 12 s.
TEST(PowderDriver, EstimateLines) {
  struct Case {
    bool serial;
    // The meaning differs between the writers. For the serial one it is the zero-based index of
    // the last orientation done, so 4 prints as "First 5"; for the worker one it is the number of
    // steps done, so 3 prints as 3.
    size_t index, total;
    double seconds, estimate;
    const char* text;
  };
  const Case cases[] = {
      {true, 0, 100, 3.5, 350.0,
       "First orientation (out of 100 total summation steps) has taken 3.5 seconds.  Total "
       "estimated calculation time: 5 m 50 s 0 ms\n"},
      {true, 4, 20, 2.75, 11.0,
       "First 5 orientations (out of 20 total summation steps) have taken 2.75 seconds.  Total "
       "estimated calculation time: 11 s\n"},
      {false, 1, 40, 2.6, 104.0,
       "1 summation step(s) (out of 40) has taken 2.6 seconds.  Total estimated CPU time: 1 m 44 "
       "s 0 ms\n"},
      {false, 3, 9, 4.0, 12.0,
       "3 summation step(s) (out of 9) have taken 4 seconds.  Total estimated CPU time: 12 s\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    if (c.serial)
      write_serial_estimate(out, c.index, c.total, c.seconds, c.estimate);
    else
      write_worker_estimate(out, c.index, c.total, c.seconds, c.estimate);
    EXPECT_EQ(out.str(), c.text);
  }
}

TEST(PowderDriver, ProfileTableAfterTheResourceReport) {
  const powder_run run = run_powder(input("  crystal_file zcw:3\n"), {"-verbose:profile"});
  ASSERT_EQ(run.raw.status, 0) << run.raw.err;
  const std::string head =
      "Profile by summation index (columns) and row index (rows).  Units: ms\n\n";
  const size_t at = run.raw.out.find(head);
  ASSERT_NE(at, std::string::npos) << run.raw.out;
  // One position and one row: the time of the cell, a tab and the line end.
  const std::string cell = run.raw.out.substr(at + head.size());
  // strtod sets this to the first character after the number. It points into cell, which therefore
  // has to stay alive and unchanged until the check of the tab and line end.
  char* end = nullptr;
  const double ms = std::strtod(cell.c_str(), &end);
  EXPECT_GE(ms, 0.0);
  EXPECT_EQ(std::string(end, 2), "\t\n");
  // The first and last occurrence coincide, so the table is printed exactly once.
  EXPECT_EQ(run.raw.out.find(head), run.raw.out.rfind(head));
}

}  // namespace PowderDriver_test
}  // namespace korvex
