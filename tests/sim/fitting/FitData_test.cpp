// The experimental side of fitting: the variables and np / sw defaults of the data sets,
// point selections of fit add, the fit mask, the fit vector, the noise vector and the check
// of the spectral parameters.
#include "sim/fitting/FitData.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "sim/fitting/FitMask.h"
#include "sim/fitting/FitState.h"
#include "sim/input/Tokens.h"
#include "tests/sim/fitting/fitting_testing.h"
#include "tests/sim/input/input_testing.h"
#include "tests/sim/input_error_testing.h"

namespace korvex {
namespace FitData_test {

using fitting_testing::csa_input;
using fitting_testing::np_sw;
using fitting_testing::run_fit;
using fitting_testing::simpson_file;

const char* const fixed_shift = "shift 1 0 10000V1000 0.5V0.1";

// Standard output is searched for complete lines with their newlines, so a value is only matched
// under its full name and not as the tail of a longer one.
TEST(FitData, DataSetVariablesAndDefaults) {
  const std::string echo = "  echo sw_exp1=$sw_exp1 np_exp2=$np_exp2 ni_exp2=$ni_exp2 ni_exp1=$ni_exp1\n";
  // Two data sets: np and sw stay unset, with one warning for both.
  const testing::qarvel_result two =
      run_fit(csa_input("  fit exp d.spe d2.spe\n" + echo, "", fixed_shift), {"-verbose"});
  // The run fails because d2.spe has two rows, but the echo and the variable listing have been
  // printed by then, so they can still be checked. Status 3 is that of an input error.
  EXPECT_EQ(two.status, 3);
  EXPECT_NE(two.out.find("sw_exp1=50000 np_exp2=32 ni_exp2=2 ni_exp1=1\n"), std::string::npos) << two.out;
  EXPECT_NE(two.out.find("\nnp=0 (const integer)\n"), std::string::npos);
  EXPECT_NE(two.out.find("\nsw=0 (const real)\n"), std::string::npos);
  EXPECT_EQ(two.out.find("Setting np"), std::string::npos);
  EXPECT_EQ(two.err,
            "Warning: Setting np/sw from experimental data sets not implemented for muitple data sets (future "
            "warnings of this type suppressed)\n"
            "can't fit rectangular spectrum to multiple data sets\n");
  // One data set gives both.
  const testing::qarvel_result one = run_fit(csa_input("  fit exp d2.spe\n", "", fixed_shift), {"-verbose"});
  EXPECT_NE(one.out.find("Setting np from experimental data\nSetting sw from experimental data\n"),
            std::string::npos);
  // np is the length of one row, 32, and not the 64 points that the two rows of d2.spe hold
  // together.
  EXPECT_NE(one.out.find("\nnp=32 (const integer)\n"), std::string::npos);
  EXPECT_NE(one.out.find("\nsw=20000 (const real)\n"), std::string::npos);
  // Values set in the block stay.
  const testing::qarvel_result given =
      run_fit(csa_input("  np 16\n  fit exp d2.spe\n", "", fixed_shift), {"-verbose"});
  // The two defaults are independent: np comes from the block, so its message is missing, while sw
  // is still read from the data.
  EXPECT_EQ(given.out.find("Setting np"), std::string::npos);
  EXPECT_NE(given.out.find("Setting sw from experimental data\n"), std::string::npos);
  EXPECT_NE(given.out.find("\nnp=16 (const integer)\n"), std::string::npos);
}

// Keeping 512 of 1024 points scales the spectral width only in the frequency domain: 40000 * 512 /
// 1024 = 20000. In the time domain it stays at 40000. The domain comes from the file unless a flag
// overrides it, which warns when the two disagree.
TEST(FitData, AddSelectsPoints) {
  struct Case {
    const char* arguments;
    const char* sw;  // sw_exp1 after the selection
    const char* err;
  };
  // The line number counts the lines that csa_input puts before the par text, so a change to that
  // helper shifts it here and in the tests below.
  const char* const overwrite =
      "At line 9 of run.in: Warning: time/frequency domain specification overwriting that of file read\n";
  const char* const unsure =
      "At line 9 of run.in: Warning: unsure how data point reduction should affect spectral width so no scaling "
      "applied. Use explicit -frequency flag if spectral width needs scaling\n";
  const Case cases[] = {
      {"f.spe 1:512 -frequency", "20000", ""},
      {"f.spe 1:512", "20000", ""},
      {"f.spe 1:512 -time", "40000", overwrite},
      {"f.fid 1:512 -time", "40000", ""},
      {"f.fid 1:512 -frequency", "20000", overwrite},
      {"f.spe 1:1024", "40000", ""},
      {"m.txt 1:512", "0", unsure},
      {"m.txt 1:512 -frequency", "0", ""},
  };
  // One text row of 1024 numbers. Such a file carries neither a domain nor a spectral width, hence
  // the sw of 0 and the "unsure" warning when no flag is given.
  std::string row;
  for (int i = 0; i < 1024; ++i) row += std::to_string(i) + (i < 1023 ? " " : "\n");
  const std::map<std::string, std::string> files{{"f.spe", simpson_file(1024, 1, 40000, "SPE")},
                                                 {"f.fid", simpson_file(1024, 1, 40000, "FID")},
                                                 {"m.txt", row}};
  for (const Case& c : cases) {
    // The prompt's abort ends the run before any fit.
    const std::string par =
        std::string("  fit add ") + c.arguments + "\n  echo sw=$sw_exp1 np=$np_exp1\n  fit interactive\n";
    const testing::qarvel_result run = run_fit(csa_input(par, "", fixed_shift), {}, "abort\n", {}, files);
    // The expected number of points is read off the arguments: only a selection containing "1024"
    // keeps them all, so a new case with another range needs this line changed.
    const std::string np = std::string(c.arguments).find("1024") != std::string::npos ? "1024" : "512";
    // Only the first line, the echo, is compared, because the interactive prompt may print after
    // it. Output without a newline gives npos + 1 = 0, hence an empty string and a failure.
    EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1), std::string("sw=") + c.sw + " np=" + np + "\n")
        << c.arguments;
    EXPECT_EQ(run.err.substr(0, std::string(c.err).size()), c.err) << c.arguments;
  }
}

TEST(FitData, NoiseLevelDirective) {
  const testing::qarvel_result run = run_fit(
      csa_input(std::string(np_sw) + "  fit noiselevel 1\n  fit noiselevel 0.25\n  fit noiselevel 0.5\n"
                                     "  echo noise=$noiselevel\n",
                "", fixed_shift));
  EXPECT_EQ(run.out, "noise=0.5\n");
  EXPECT_EQ(run.err,
            "At line 12 of run.in: Warning: ignoring previous setting of data set noiselevel (future warnings of "
            "this type suppressed)\n");
}

// Starts the fitting data and state afresh and puts them back when it goes.
class FitDataGuard {
 public:
  // fitting_ is constructed before this body runs, so it takes hold of fitting() before
  // reset_fitting() changes it.
  FitDataGuard() {
    reset_fit_data();
    reset_fitting();
  }
  // The data sets are reset again rather than put back, so a test must not rely on data from
  // before its guard. fitting_ is destroyed after this body.
  ~FitDataGuard() { reset_fit_data(); }

 private:
  qarvel_testing::StateGuard<fitting_state, fitting> fitting_;
};

// A data set as fit exp leaves it, without its variables (which would outlive the test).
void add_set(long rows, long cols) {
  // The data sets and their states are parallel lists, so each set needs exactly one entry in
  // both.
  fit_datasets().push_back(korvex::Matrix<complex>(rows, cols, complex(0.0)));
  fit_datastates().push_back(processing_state(false, 1000.0));
}

// Parses the line as the arguments of fit mask, executes the command and returns a copy of the
// resulting mask. Each call replaces the previous mask, so one test can try several lines on the
// same data.
std::vector<size_t> mask_of(const char* line) {
  // parser_setline takes a writable pointer, so the literal is copied into a buffer that lives
  // until the command has been parsed and executed.
  std::string text = line;
  parser_setline(text.data());
  FitCommand* command = parse_fitmask();
  // The largest size_t marks a rejected line, which keeps it apart from an accepted line with an
  // empty selection.
  if (!command) return {size_t(-1)};
  command->exec();
  delete command;
  const korvex::List<size_t>& mask = fit_mask();
  return std::vector<size_t>(mask.vector(), mask.vector() + mask.size());
}

// The range is half open: counting(1, 100) gives 1 to 99.
std::vector<size_t> counting(size_t from, size_t to) {
  std::vector<size_t> values;
  for (size_t i = from; i < to; ++i) values.push_back(i);
  return values;
}

// Indices count from 1 in the input and from 0 in the mask. The order written is kept, so "3,1"
// gives 2 and then 0.
TEST(FitData, MaskOfOneDimensionalData) {
  FitDataGuard guard;
  add_set(1, 100);
  EXPECT_EQ(mask_of("1"), std::vector<size_t>{0});
  EXPECT_EQ(mask_of("1 -exclude"), counting(1, 100));
  EXPECT_EQ(mask_of("3,1"), (std::vector<size_t>{2, 0}));
  EXPECT_EQ(mask_of(""), std::vector<size_t>{});
  // A repeated index drops the line (an index beyond the data is an input error, see
  // MaskBeyondTheDataIsAnInputError).
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(mask_of("2,3,2"), std::vector<size_t>{size_t(-1)});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "index selection contains repeated elements: (2,3,2)\n");
  // Two data sets: one list each, the second counted after the first's points.
  add_set(1, 10);
  // Index 2 of the second set becomes 100 + 2 - 1 = 101, after the 100 points of the first.
  EXPECT_EQ(mask_of("100 2"), (std::vector<size_t>{99, 101}));
  std::vector<size_t> excluded = counting(0, 99);
  for (size_t i : counting(100, 110))
    if (i != 101) excluded.push_back(i);
  EXPECT_EQ(mask_of("100 2 -exclude"), excluded);
}

TEST(FitData, MaskOfTwoDimensionalData) {
  FitDataGuard guard;
  add_set(4, 8);
  // The first list selects columns and the second rows, with the points stored row by row: columns
  // 1 and 2 of row 3 are 2 * 8 + 0 = 16 and 17.
  EXPECT_EQ(mask_of("1,2 3"), (std::vector<size_t>{16, 17}));
  std::vector<size_t> excluded = counting(0, 16);
  for (size_t i : counting(18, 32)) excluded.push_back(i);
  EXPECT_EQ(mask_of("1,2 3 -exclude"), excluded);
  // Columns of every row.
  EXPECT_EQ(mask_of("8"), (std::vector<size_t>{7, 15, 23, 31}));
}

TEST(FitData, MaskBeyondTheDataIsAnInputError) {
  // d.spe has 64 points, d2.spe 2 rows of 32: an index beyond them would fit other points
  // than those asked for.
  struct Case {
    const char* lines;
    const char* err;
  };
  // With a single two-row set the column list is checked against the row length, 32, and the row
  // list against the 2 rows. With several sets each list runs over all points of its set, so
  // d2.spe then allows 2 * 32 = 64.
  const Case cases[] = {
      {"  fit exp d.spe\n  fit mask 65\n",
       "At line 12 of run.in: index (65) exceeds data range: 64\n"},
      {"  fit exp d.spe\n  fit mask 1:10,129\n",
       "At line 12 of run.in: index (129) exceeds data range: 64\n"},
      {"  fit exp d2.spe\n  fit mask 33\n",
       "At line 12 of run.in: index (33) exceeds data range: 32\n"},
      {"  fit exp d2.spe\n  fit mask 1 3\n",
       "At line 12 of run.in: index (3) exceeds data range: 2\n"},
      {"  fit exp d.spe d2.spe\n  fit mask 1 65\n",
       "At line 12 of run.in: index (65) exceeds data range: 64\n"},
  };
  for (const Case& c : cases) {
    const testing::qarvel_result run =
        run_fit(csa_input(std::string(np_sw) + c.lines, "", fixed_shift));
    EXPECT_EQ(run.status, 3) << c.lines;
    EXPECT_EQ(run.err, c.err) << c.lines;
  }
}

// The points are 1+2i, 3+4i and 5+6i. A complex comparison puts the real and imaginary part of
// each point side by side. An empty mask selects every point, and a filled one sets the order: {2,
// 0} gives 5, 6, 1, 2. FIT_RANDOMISE leaves the extracted values alone.
TEST(FitData, FitVectorOfEachComparison) {
  FitDataGuard guard;
  korvex::List<complex> data;
  for (double x : {1.0, 3.0, 5.0}) data.push_back(complex(x, x + 1.0));
  struct Case {
    int flags;
    std::vector<size_t> mask;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {FIT_COMPLEX, {}, {1, 2, 3, 4, 5, 6}},
      {FIT_REAL, {}, {1, 3, 5}},
      {FIT_IMAG, {}, {2, 4, 6}},
      {FIT_COMPLEX, {2, 0}, {5, 6, 1, 2}},
      {FIT_IMAG | FIT_RANDOMISE, {1}, {4}},
  };
  for (const Case& c : cases) {
    fitting().flags = c.flags;
    fit_mask().create(0);
    for (size_t i : c.mask) fit_mask().push_back(i);
    // A wrong size must end the test here, since the output list below is sized from the expected
    // values.
    ASSERT_EQ(fitsize(data.size()), c.expected.size()) << c.flags;
    // No expected value is -1, so an element that extractdata leaves unwritten shows up.
    korvex::List<double> out(c.expected.size(), -1.0);
    extractdata(out, data);
    EXPECT_EQ(std::vector<double>(out.vector(), out.vector() + out.size()), c.expected) << c.flags;
  }
  // Real and imaginary together are not a substitute for FIT_COMPLEX: the combination is refused.
  fitting().flags = FIT_REAL | FIT_IMAG;
  fit_mask().create(0);
  korvex::List<double> out(3, 0.0);
  EXPECT_THROW(extractdata(out, data), korvex::InternalError);
}

// Takes the number of points in each row and returns a copy of the shared noise vector.
std::vector<double> noise_vector(const std::vector<size_t>& rows) {
  korvex::List<size_t> lengths;
  for (size_t n : rows) lengths.push_back(n);
  ensure_noisevector(lengths);
  const korvex::List<double>& vector = fit_noisevector();
  return std::vector<double>(vector.vector(), vector.vector() + vector.size());
}

TEST(FitData, NoiseVector) {
  {
    FitDataGuard guard;
    fit_noise = 0.5;
    // After the reset the comparison is complex, so 3 points need 6 levels.
    EXPECT_EQ(noise_vector({3}), std::vector<double>(6, 0.5));
    // Built once.
    fit_noise = 2.0;
    // Five points would need 10 levels, but the vector built for three is kept until the fit data
    // are reset. This is why each block has its own guard.
    EXPECT_EQ(noise_vector({5}), std::vector<double>(6, 0.5));
  }
  {
    FitDataGuard guard;
    fitting().flags = FIT_REAL;
    EXPECT_EQ(noise_vector({2, 2}), std::vector<double>(4, 1.0));
  }
  {
    // Per-row levels through a mask: one level per selected value.
    FitDataGuard guard;
    fit_noiselist().push_back(1.0);
    fit_noiselist().push_back(3.0);
    for (size_t i : {3, 0, 2}) fit_mask().push_back(i);
    // Points 3 and 2 lie in the second row, with level 3, and point 0 in the first, with level 1.
    // Each level appears twice, for the real and the imaginary part.
    EXPECT_EQ(noise_vector({2, 2}), (std::vector<double>{3, 3, 1, 1, 3, 3}));
  }
  {
    FitDataGuard guard;
    fit_noiselist().push_back(1.0);
    fit_noiselist().push_back(3.0);
    fitting().flags = FIT_IMAG;
    EXPECT_EQ(noise_vector({1, 2}), (std::vector<double>{1, 3, 3}));
  }
  FitDataGuard guard;
  EXPECT_THROW(noise_vector({0}), korvex::InternalError);
  fit_noiselist().push_back(1.0);
  fit_noiselist().push_back(0.0);
  // The exit tests run in a child process, so nothing done there reaches this one and the next
  // check starts with the same two levels and no vector built.
  EXPECT_EXIT(qarvel_testing::run_as_program([&] {
                noise_vector({2, 2});
              }),
              ::testing::ExitedWithCode(3), "Zero noise level detected");
  // Two levels for a single row: the count does not match.
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { noise_vector({4}); }),
              ::testing::ExitedWithCode(3), "Noise specification doesn't match data set");
}

TEST(FitData, SpectralParameters) {
  struct Case {
    processing_state experimental, simulated;
    const char* err;
  };
  // The second argument is sw and the fourth ref, both in Hz, though the warnings print kHz. A ref
  // difference of 0.004 Hz passes silently, one of 200 Hz does not.
  const Case cases[] = {
      {processing_state(false, 0.0), processing_state(false, 20000.0), ""},
      {processing_state(false, 20000.0, 0.0, -500.0), processing_state(false, 20000.0, 0.0, -500.0), ""},
      {processing_state(false, 20000.0, 0.0, -500.0), processing_state(false, 20000.0, 0.0, -500.004), ""},
      {processing_state(false, 20000.0, 0.0, 100.0), processing_state(false, 20000.0, 0.0, 300.0),
       "Warning: apparently mismatched spectral parameters: ref of fitting data=0.1 kHz, ref of calculated "
       "data=0.3 kHz\n"},
      {processing_state(false, 20000.0), processing_state(false, 25000.0),
       "Warning: apparently mismatched spectral parameters: sw of fitting data=20 kHz, sw of calculated "
       "data=25 kHz\n"},
  };
  for (const Case& c : cases) {
    korvex::List<processing_state> experimental(1, c.experimental);
    const korvex::List<processing_state> simulated(1, c.simulated);
    ::testing::internal::CaptureStderr();
    check_spectral_parameters(experimental, simulated);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
    // In the first case the experimental sw starts at 0, so the check must have filled it in,
    // which is why that list is not const.
    EXPECT_NE(experimental(0).sw, 0.0);
  }
  korvex::List<processing_state> two(2, processing_state(false, 1.0));
  const korvex::List<processing_state> one(1, processing_state(false, 1.0));
  // The entries are equal, so only their number can cause the error. The brackets are escaped
  // because the expected text is a regular expression.
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { check_spectral_parameters(two, one); }),
              ::testing::ExitedWithCode(3),
              "Number of dimensions / rows in fitting and calculated data sets are different \\(2 "
              "vs. 1\\)");
}

}  // namespace FitData_test
}  // namespace korvex
