// The line-broadening command addlb: exponential and Gaussian windows against their formulas
// on rows and matrices, the convolution of spectra with the sampled line, printed forms and
// refusals.
#include "sim/processing/ProcessBroadening.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "sim/input/SystemVariables.h"
#include "tests/korvex/stream_testing.h"
#include "tests/sim/input_error_testing.h"
#include "tests/sim/processing/process_testing.h"
#include "tests/sim/input/input_testing.h"

namespace processbroadening_test {

using korvex::complex;
using process_testing::near_values;
using process_testing::parse_command;
constexpr double pi = std::numbers::pi;

// exp(-pi lorentzian t) exp(-(gaussian t pi / (2 sqrt(ln 2)))^2) at t = j / sw.
double window(size_t j, double sw, double lorentzian, double gaussian) {
  const double t = static_cast<double>(j) / sw;
  // This scaling makes gaussian the full width at half height, in Hz, of the Gaussian line that
  // the window gives after Fourier transformation.
  const double g = gaussian * t * pi / (2.0 * std::sqrt(std::log(2.0)));
  // For a Lorentzian width of 10 Hz and sw = 1000, point 3 lies at t = 0.003 s, and the factor is
  // exp(-0.0942), about 0.910. Point 0 always has the factor 1.
  return std::exp(-pi * lorentzian * t) * std::exp(-g * g);
}

// Replaces the global sw_hertz for one scope. The destructor puts the old value back, also when a
// test returns early, so the tests do not depend on their order.
struct SwGuard {
  explicit SwGuard(double sw) : saved(sw_hertz) { sw_hertz = sw; }
  ~SwGuard() { sw_hertz = saved; }
  double saved;
};

TEST(ProcessBroadening, TimeDomainWindows) {
  SwGuard guard(1000.0);
  struct Case {
    const char* line;
    double lorentzian, gaussian;
  };
  // The second number is the Gaussian fraction of the width. "addlb 40 0.25" splits into 40 x 0.75
  // = 30 Hz Lorentzian and 40 x 0.25 = 10 Hz Gaussian; without a fraction the line is wholly
  // Lorentzian.
  const Case cases[] = {
      {"addlb 10", 10.0, 0.0},
      {"addlb -10", 10.0, 0.0},  // the width is taken as positive
      {"addlb 10 1", 0.0, 10.0},
      {"addlb 40 0.25", 30.0, 10.0},
  };
  // A constant row makes the result the window itself times (1, -2), and the imaginary part shows
  // that both parts get the same real factor.
  const std::vector<complex> row(16, complex(1.0, -2.0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<complex> expected;
    for (size_t j = 0; j < row.size(); ++j)
      expected.push_back(row[j] * window(j, 1000.0, c.lorentzian, c.gaussian));
    process_testing::check_golden({c.line, row, processing_state(true, 1000.0), expected,
                                   processing_state(true, 1000.0)});
  }
}

TEST(ProcessBroadening, MatrixWindowsPerIncrement) {
  const qarvel_testing::DimensionsGuard saved_dimensions;
  process_testing::set_rows(4);
  SwGuard guard(1000.0);
  const korvex::Matrix<complex> ones(4, 8, complex(1.0));
  // The indirect state comes first and the direct one last, so rows are 1/100 s apart and columns
  // 1/1000 s.
  const std::vector<processing_state> states{processing_state(true, 100.0),
                                             processing_state(true, 1000.0)};
  DataStore data = process_testing::matrix_data(ones, states);
  // The first width and fraction belong to the direct dimension, the second pair to the indirect
  // one.
  ProcessCommand& addlb = parse_command("addlb 10 0 20 0");
  addlb.exec(data);
  // On ones each element is the product of two windows. For row 2, column 3 these are exp(-pi x 20
  // x 0.02), about 0.285, and exp(-pi x 10 x 0.003), about 0.910.
  for (size_t r = 0; r < 4; ++r)
    for (size_t c = 0; c < 8; ++c)
      EXPECT_NEAR(data.matrix()(r, c).re, window(c, 1000.0, 10.0, 0.0) * window(r, 100.0, 20.0, 0.0),
                  1e-12)
          << r << ',' << c;
  // Hypercomplex rows: the two rows of an increment share its indirect time.
  set_increments(1, 4, 2);
  DataStore states_data = process_testing::matrix_data(ones, states);
  // The command was parsed before the rows were grouped in twos, so the grouping must be looked up
  // when it runs.
  addlb.exec(states_data);
  // The division r / 2 is an integer one: rows 0 and 1 are at time 0, rows 2 and 3 at 1/100 s.
  for (size_t r = 0; r < 4; ++r)
    EXPECT_NEAR(states_data.matrix()(r, 3).re,
                window(3, 1000.0, 10.0, 0.0) * window(r / 2, 100.0, 20.0, 0.0), 1e-12)
        << r;
  // Gaussian in both dimensions.
  set_increments(1, 4, 1);
  DataStore gaussian = process_testing::matrix_data(ones, states);
  parse_command("addlb 10 1 20 1").exec(gaussian);
  EXPECT_NEAR(gaussian.matrix()(3, 5).re, window(5, 1000.0, 0.0, 10.0) * window(3, 100.0, 0.0, 20.0),
              1e-12);
  // Rows that do not make whole increments are refused by the window.
  process_testing::set_rows(3);
  // Three rows at two per increment leave half an increment over.
  set_increments(1, 3, 2);
  DataStore three = process_testing::matrix_data(korvex::Matrix<complex>(3, 8, complex(1.0)), states);
  EXPECT_THROW(addlb.exec(three), korvex::Failed);
}

// Normalised Lorentzian of full width w at offset x (Hz).
double lorentzian(double x, double w) { return (w / (2 * pi)) / (x * x + w * w / 4); }

// In the frequency domain addlb convolves instead of multiplying. The 64 points span 6400 Hz, so a
// point is 100 Hz wide and the 300 Hz line covers several points.
TEST(ProcessBroadening, SpectraAreConvolvedWithOneLine) {
  const qarvel_testing::DimensionsGuard saved_dimensions;
  SwGuard guard(6400.0);
  process_testing::set_rows(2);
  // Two rows: a point in the middle and one near the end, whose line wraps round.
  DataStore data;
  data.clear();
  data.push_back(64, complex(0.0), processing_state(false, 6400.0));
  data.push_back(64, complex(0.0), processing_state(false, 6400.0));
  // A peak with both parts set shows that the same real line shape scales each of them, 2 and 1.
  data.row(0)(32) = complex(2.0, 1.0);
  // This peak is two points from the end, so the right side of its line continues at the start of
  // the row: offset 3 falls on (62 + 3) % 64 = 1.
  data.row(1)(62) = complex(1.0);
  ProcessCommand& addlb = parse_command("addlb 300");
  addlb.exec(data);
  for (int j = -5; j <= 5; ++j) {
    // The line is normalised to unit area in Hz, so its top is 2 / (pi x 300), about 0.00212. The
    // tolerances are scaled by 1/300 to stay relative to that height.
    const double l = lorentzian(100.0 * j, 300.0);
    EXPECT_NEAR(data.row(0)(32 + j).re, 2.0 * l, 1e-12 * 2.0 / 300.0) << j;
    EXPECT_NEAR(data.row(0)(32 + j).im, l, 1e-12 / 300.0) << j;
    EXPECT_NEAR(data.row(1)((62 + j + 64) % 64).re, l, 1e-12 / 300.0) << j;
  }
  // Running again convolves again with the same single line, not with an accumulated one.
  DataStore again;
  again.clear();
  again.push_back(64, complex(0.0), processing_state(false, 6400.0));
  again.push_back(64, complex(0.0), processing_state(false, 6400.0));
  again.row(0)(32) = complex(2.0, 1.0);
  again.row(1)(62) = complex(1.0);
  addlb.exec(again);
  EXPECT_TRUE(near_values(again.row(1), process_testing::values_of(data.row(1)), 1e-15));
  // A line narrower than a bin warns.
  korvex::testing::Capture errors(std::cerr);
  process_testing::set_rows(1);
  // The 64 points are again 100 Hz wide, and a 50 Hz line is narrower than one of them. That only
  // warns; the command still runs.
  DataStore narrow = process_testing::row_data(std::vector<complex>(64, complex(1.0)),
                                               processing_state(false, 6400.0));
  parse_command("addlb 50").exec(narrow);
  EXPECT_NE(errors.text().find("Warning: linewidth in addlb is narrower than histogram bin width "
                               "- results may be unreliable"),
            std::string::npos);
}

TEST(ProcessBroadening, PrintedFormsAndNames) {
  EXPECT_EQ(process_testing::printed(parse_command("addlb 10")), "addlb 10 Hz (100% Lorentzian)");
  EXPECT_EQ(process_testing::printed(parse_command("addlb 10 0.5")), "addlb 10 Hz (50% Lorentzian)");
  // The percentage is the Lorentzian share, one minus the Gaussian fraction: 0.3 prints as 70%.
  ProcessCommand& two = parse_command("addlb 10 0 20 0.3");
  EXPECT_EQ(process_testing::printed(two),
            "addlb 10 Hz (100% Lorentzian) 20 Hz (70% Lorentzian)");
  EXPECT_EQ(two.flags(), 3);
  std::ostringstream names;
  // The four settings can be varied separately. The names that end in 1 belong to the second pair,
  // the indirect dimension.
  for (int subsid : {13, 14, 15, 16}) {
    two.printvariablename(names, subsid);
    names << ' ';
  }
  EXPECT_EQ(names.str(), "addlb_gauss_frac addlb_gauss_frac1 addlb_lb addlb_lb1 ");
  // An unknown setting number is refused by both methods, but with different exceptions:
  // InternalError from set, InvalidParameter from printvariablename.
  EXPECT_THROW(two.set(1.0, 3), korvex::InternalError);
  std::ostringstream bad;
  EXPECT_THROW(two.printvariablename(bad, 3), korvex::InvalidParameter);
  // Changing the first width leaves its fraction and the second pair alone.
  two.set(5.0, 15);
  EXPECT_EQ(process_testing::printed(two), "addlb 5 Hz (100% Lorentzian) 20 Hz (70% Lorentzian)");
  // The exception is caught by hand because EXPECT_THROW would not check its message. A value set
  // later goes through the same range check as one on the command line.
  try {
    two.set(-0.5, 14);
    ADD_FAILURE();
  } catch (const korvex::InvalidParameter& e) {
    EXPECT_NE(std::string(e.what()).find(
                  "addlb: the Gaussian fraction must be between 0 and 1 (given -0.5)"),
              std::string::npos)
        << e.what();
  }
}

TEST(ProcessBroadening, Refusals) {
  const qarvel_testing::DimensionsGuard saved_dimensions;
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { parse_command("addlb 10 1.5"); }),
              ::testing::ExitedWithCode(3),
              "addlb: the Gaussian fraction must be between 0 and 1 \\(given 1.5\\)");
  process_testing::set_rows(1);
  DataStore row = process_testing::row_data({{1, 0}, {1, 0}}, processing_state(true, 1000.0));
  {
    // The row's own state has a width of 1000, yet the command fails while sw_hertz is 0. The
    // inner scope ends the guard, so that the next one starts from the restored value.
    SwGuard unset(0.0);
    EXPECT_THROW(parse_command("addlb 10").exec(row), korvex::Failed);
  }
  SwGuard guard(1000.0);
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { parse_command("addlb 10 0 5 0").exec(row); }),
              ::testing::ExitedWithCode(3), "2D version of addlb inapplicable to 1D data");
  process_testing::set_rows(2);
  // Two widths are accepted for time-domain matrices only; here both dimensions are frequency
  // domain.
  DataStore spectra = process_testing::matrix_data(
      korvex::Matrix<complex>(2, 4, complex(1.0)),
      {processing_state(false, 100.0), processing_state(false, 1000.0)});
  EXPECT_EXIT(
      qarvel_testing::run_as_program([&] { parse_command("addlb 10 0 5 0").exec(spectra); }),
      ::testing::ExitedWithCode(3),
      "2D frequency domain version of addlb not \\(yet\\?\\) implemented");
  // sw_hertz is 1000 at this point, so the refusal comes from the width of 0 in the direct state
  // of the matrix.
  DataStore no_width = process_testing::matrix_data(
      korvex::Matrix<complex>(2, 4, complex(1.0)),
      {processing_state(true, 100.0), processing_state(true, 0.0)});
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { parse_command("addlb 10").exec(no_width); }),
              ::testing::ExitedWithCode(3), "Can't add linebroadening if spectral width unset");
}

TEST(ProcessBroadening, MlarollAddsACyclicallyShiftedLine) {
  korvex::List<complex> dest(4, complex(0.0));
  korvex::List<double> shape(4);
  for (size_t i = 0; i < 4; ++i) shape(i) = static_cast<double>(i + 1);
  korvex::BaseList<complex> view = dest;
  // Shape element i goes to position (i + 1) % 4, multiplied by 2i: the values 2, 4, 6, 8 land as
  // 8, 2, 4, 6 in the imaginary parts. The result is checked on dest, which view refers to.
  mlaroll(view, shape, 1, complex(0.0, 2.0));
  EXPECT_TRUE(near_values(dest, {{0, 8}, {0, 2}, {0, 4}, {0, 6}}));
  // Shifts run from 0 to one less than the length; a full turn of 4 is refused, not reduced to 0.
  EXPECT_THROW(mlaroll(view, shape, 4, complex(1.0)), korvex::InvalidParameter);
  korvex::List<double> short_shape(3, 1.0);
  EXPECT_THROW(mlaroll(view, short_shape, 0, complex(1.0)), korvex::Mismatch);
}

}  // namespace processbroadening_test
