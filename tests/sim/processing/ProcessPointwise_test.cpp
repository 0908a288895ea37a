// The point-wise commands scale, scalefirst, rev, offset, fill and addnoise and the sign
// reversal: a golden table of row, state and command line, the matrix forms, printed forms,
// settable names and the refusals.
#include "sim/processing/ProcessPointwise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/Random"
#include "sim/input/HistogramMaker.h"
#include "sim/processing/ProcessEnvironment.h"
#include "tests/korvex/stream_testing.h"
#include "tests/sim/input_error_testing.h"
#include "tests/sim/processing/process_testing.h"
#include "tests/sim/input/input_testing.h"

namespace processpointwise_test {

using korvex::complex;
using process_testing::check_golden;
using process_testing::golden_row;
using process_testing::parse_command;

// Runs the point-wise commands on small rows and matrices and compares the values and processing
// states with ones worked out by hand. Command lines go through parse_command and are run on a
// DataStore from the process_testing helpers, or check_golden does both from one table entry; the
// sign reversal is constructed directly. The row count, the array dimensions and observe_frequency
// are global, so tests that set them hold a DimensionsGuard or put the old value back. The
// constants here are the common input of four points and its states.
const std::vector<complex> row{{1, 2}, {3, -1}, {-2, 0.5}, {0, 4}};
const processing_state time_state(true, 1000.0);
const processing_state spectrum(false, 1000.0, 400e6, 100.0);
// The same spectrum with its reference at 0, which is the state that rev leaves behind.
const processing_state spectrum_unreferenced(false, 1000.0, 400e6, 0.0);

TEST(ProcessPointwise, GoldenRows) {
  // Each entry is command, input, state before, expected values, state after. A single number is
  // used for all points and a longer list is dealt out one item a point. With -complex the numbers
  // are read in pairs: [1,2] adds 1+2i everywhere, so (1,2) becomes (2,4), while the eight numbers
  // give (1,0), (0,1), (0,0) and (1,1) in turn. Without a flag, offset changes the real part only
  // but fill sets both parts. The columns of fill count from 1, so [2,4] reaches the second and
  // fourth points.
  const golden_row cases[] = {
      {"scale 2", row, time_state, {{2, 4}, {6, -2}, {-4, 1}, {0, 8}}, time_state},
      {"scale -0.5", row, spectrum, {{-0.5, -1}, {-1.5, 0.5}, {1, -0.25}, {0, -2}}, spectrum},
      {"scalefirst 0.5", row, time_state, {{0.5, 1}, {3, -1}, {-2, 0.5}, {0, 4}}, time_state},
      {"rev", row, spectrum, {{0, 4}, {-2, 0.5}, {3, -1}, {1, 2}}, spectrum_unreferenced},
      {"rev", row, time_state, {{0, 4}, {-2, 0.5}, {3, -1}, {1, 2}}, time_state},
      {"offset 1", row, time_state, {{2, 2}, {4, -1}, {-1, 0.5}, {1, 4}}, time_state},
      {"offset 1 -imag", row, time_state, {{1, 3}, {3, 0}, {-2, 1.5}, {0, 5}}, time_state},
      {"offset [1,2] -complex", row, time_state, {{2, 4}, {4, 1}, {-1, 2.5}, {1, 6}}, time_state},
      {"offset [1,2] -complexpair", row, time_state, {{2, 4}, {4, 1}, {-1, 2.5}, {1, 6}},
       time_state},
      {"offset [1,2,3,4] -real", row, time_state, {{2, 2}, {5, -1}, {1, 0.5}, {4, 4}}, time_state},
      {"offset [1,0,0,1,0,0,1,1] -complex", row, time_state, {{2, 2}, {3, 0}, {-2, 0.5}, {1, 5}},
       time_state},
      {"fill 0", row, time_state, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}, time_state},
      {"fill 1", row, time_state, {{1, 1}, {1, 1}, {1, 1}, {1, 1}}, time_state},
      {"fill 7 -real", row, time_state, {{7, 2}, {7, -1}, {7, 0.5}, {7, 4}}, time_state},
      {"fill 5 [2,4] -imag", row, time_state, {{1, 2}, {3, 5}, {-2, 0.5}, {0, 5}}, time_state},
      {"addnoise 0", row, time_state, row, time_state},
  };
  for (const golden_row& c : cases) check_golden(c);
}

TEST(ProcessPointwise, MatrixForms) {
  const qarvel_testing::DimensionsGuard saved_dimensions;
  process_testing::set_rows(3);
  korvex::Matrix<complex> m(3, 2, complex(1.0, 1.0));
  // One state per dimension, the direct one last: width 100 belongs to the rows and 1000 to the
  // columns.
  DataStore data = process_testing::matrix_data(
      m, {processing_state(true, 100.0), processing_state(true, 1000.0)});
  // Every point becomes (3,3). The commands below work on the result of the one before, so their
  // order matters to the expected values.
  parse_command("scale 3").exec(data);
  EXPECT_EQ(data.matrix()(2, 1), complex(3.0, 3.0));
  // fill on chosen rows and columns (1-based in the input).
  parse_command("fill 0 2 1,3").exec(data);
  // Column 2 and rows 1 and 3 are column index 1 and row indices 0 and 2 here. The points (1,1)
  // and (0,0) show that the other row and the other column keep their values.
  EXPECT_EQ(data.matrix()(0, 1), complex(0.0));
  EXPECT_EQ(data.matrix()(2, 1), complex(0.0));
  EXPECT_EQ(data.matrix()(1, 1), complex(3.0, 3.0));
  EXPECT_EQ(data.matrix()(0, 0), complex(3.0, 3.0));
  // scalefirst scales the first point of every row, and every point of the first rows
  // (t1 step 1) by the row factor.
  parse_command("scalefirst 0.5 2").exec(data);
  EXPECT_EQ(data.matrix()(0, 0), complex(3.0, 3.0));  // x 0.5 x 2
  EXPECT_EQ(data.matrix()(0, 1), complex(0.0));
  // Row 1 gets the point factor only, 3 x 0.5 = 1.5. Its second point is neither the first of its
  // row nor in a first row, so it stays at 3.
  EXPECT_EQ(data.matrix()(1, 0), complex(1.5, 1.5));
  EXPECT_EQ(data.matrix()(1, 1), complex(3.0, 3.0));
}

TEST(ProcessPointwise, WarningsOfRevAndScalefirst) {
  // The warnings go to std::cerr, so the capture has to exist before the commands run.
  korvex::testing::Capture errors(std::cerr);
  // On a spectrum scalefirst warns but still does its work: (1,2) becomes (2,4) and the state is
  // unchanged.
  check_golden({"scalefirst 2", row, spectrum, {{2, 4}, {3, -1}, {-2, 0.5}, {0, 4}}, spectrum});
  // The reference of 100 does not survive the reversal, and the second warning reports this reset.
  check_golden({"rev", row, spectrum, {{0, 4}, {-2, 0.5}, {3, -1}, {1, 2}}, spectrum_unreferenced});
  const std::string text = errors.text();
  EXPECT_NE(text.find("Warning: scalefirst applied to frequency domain data"), std::string::npos)
      << text;
  EXPECT_NE(text.find("Warning: rev: referencing has been reset to give zero at mid spectrum. Use "
                      "set -ref to explicitly set reference"),
            std::string::npos)
      << text;
}

TEST(ProcessPointwise, PrintedFormsAndNames) {
  struct Case {
    const char* line;
    const char* print;
  };
  // The printed form is not a copy of the input. scalefirst shows its default row factor of 1, a
  // list loses its brackets, and fill shows its columns and then its rows counted from 0, so 1:2
  // and 3 come out as (0,1) and (2). The trailing blank of "fill 0 " and the double blank in the
  // longer form are part of the comparison.
  const Case cases[] = {
      {"scale 2.5", "scale 2.5"},
      {"scalefirst 0.5", "scalefirst 0.5 1"},
      {"rev", "rev"},
      {"offset 3", "offset 3"},
      {"offset [1,2] -complex", "offset 1 2 -complex"},
      {"offset 2 -imag", "offset 2 -imag"},
      {"fill 0", "fill 0 "},
      {"fill 2 1:2 3", "fill 2  (0,1) (2)"},
      {"addnoise 0.1", "addnoise 0.1"},
      {"addnoise 0.1 -reseed", "addnoise 0.1 -reseed"},
  };
  for (const Case& c : cases) EXPECT_EQ(process_testing::printed(parse_command(c.line)), c.print);
  std::ostringstream names;
  // The number picks which settable value is named. scalefirst has two, under 15 and 16, and needs
  // a suffix to tell them apart; the other commands print just their own name.
  parse_command("scale 1").printvariablename(names, 3);
  names << ' ';
  // The reference is used again after further commands have been parsed, so a command from
  // parse_command has to outlive later calls.
  ProcessCommand& first = parse_command("scalefirst 1");
  first.printvariablename(names, 15);
  names << ' ';
  first.printvariablename(names, 16);
  names << ' ';
  parse_command("offset 1").printvariablename(names, 15);
  names << ' ';
  parse_command("fill 1").printvariablename(names, 15);
  names << ' ';
  parse_command("addnoise 1").printvariablename(names, 15);
  EXPECT_EQ(names.str(), "scale scalefirst_scale scalefirst_scale1 offset fill addnoise");
  // 4 selects no value of scalefirst. set reports this as an internal error, while
  // printvariablename throws InvalidParameter, and does so after it has already written the prefix
  // to the stream.
  EXPECT_THROW(first.set(1.0, 4), korvex::InternalError);
  std::ostringstream bad;
  EXPECT_THROW(first.printvariablename(bad, 4), korvex::InvalidParameter);
  EXPECT_EQ(bad.str(), "scalefirst_");
  EXPECT_THROW(parse_command("rev").set(1.0, 0), korvex::InternalError);
}

TEST(ProcessPointwise, Flags) {
  // The masks are written as plain numbers instead of the PROC_ constants, so a renumbering of the
  // constants would fail here too.
  EXPECT_EQ(parse_command("scale 2").flags(), 3);
  EXPECT_EQ(parse_command("scalefirst 2").flags(), 3);
  EXPECT_EQ(parse_command("rev").flags(), 1);
  EXPECT_EQ(parse_command("offset 2").flags(), 1);
  EXPECT_EQ(parse_command("fill 2").flags(), 3);
  EXPECT_EQ(parse_command("addnoise 2").flags(), 1);
  EXPECT_EQ(ProcessSignReverse(true).flags(), 1);
}

TEST(ProcessPointwise, OffsetFollowsItsVariable) {
  const qarvel_testing::DimensionsGuard saved_dimensions;
  process_testing::register_commands();
  // Braces make an array with one value per row, unlike the square brackets above, whose values
  // are spread over the points of one row.
  ProcessCommand& offset = parse_command("offset {1,2,3}");
  EXPECT_TRUE(offset.isvariable());
  // The array has to be parsed before this call, which sets up the dimensions that exec uses to
  // find the value for each row.
  compute_array_dimensions();
  DataStore data;
  data.clear();
  // One row for each of the three array values. The points start at zero, so row r must end up
  // holding r + 1 alone.
  for (int r = 0; r < 3; ++r) data.push_back(2, complex(0.0), time_state);
  offset.exec(data);
  for (size_t r = 0; r < 3; ++r)
    EXPECT_EQ(data.row(r)(1), complex(static_cast<double>(r + 1))) << r;
  // set replaces the values of the expression.
  offset.set(5.0, 15);
  EXPECT_EQ(process_testing::printed(offset), "offset 5");
  // The parsed array has left its dimensions and links in global state; both are cleared so that
  // later tests do not inherit them.
  reset_dimensions();
  array_links().clear();
}

TEST(ProcessPointwise, Refusals) {
  const qarvel_testing::DimensionsGuard saved_dimensions;
  struct Case {
    const char* line;
    std::vector<complex> data;
    const char* message;
  };
  // The messages are regular expressions, hence the escaped brackets. Three offsets fit neither
  // one value for all nor one for each of the 4 points, and with -complex three numbers cannot be
  // paired. Columns are reported counted from 1, as they were typed.
  const Case cases[] = {
      {"offset [1,2,3]", row, "offset: mismatch between length of data set \\(4\\) and expression "
                              "result \\(3\\)"},
      {"offset [1,2,3] -complex", row,
       "expression returning supposedly complex data returned list with odd number of elements "
       "\\(3\\)"},
      {"fill 1 9", row, "Bad column index \\(9\\) when data set has 4 columns"},
      {"fill 1 1,5", row, "Bad column index \\(5\\) when data set has 4 columns"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    process_testing::set_rows(1);
    // These lines parse without complaint: the row length is known only to exec. The command is
    // therefore built in the test process and only exec runs in the child that is expected to
    // exit.
    ProcessCommand& command = parse_command(c.line);
    DataStore data = process_testing::row_data(c.data, time_state);
    EXPECT_EXIT(qarvel_testing::run_as_program([&] { command.exec(data); }),
                ::testing::ExitedWithCode(3), c.message);
  }
  // Rows beyond a matrix are refused too.
  process_testing::set_rows(2);
  DataStore matrix = process_testing::matrix_data(
      korvex::Matrix<complex>(2, 2, complex(1.0)),
      {processing_state(true, 100.0), processing_state(true, 1000.0)});
  // Column 1 exists, so the refusal must come from the row index.
  ProcessCommand& rows = parse_command("fill 0 1 3");
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { rows.exec(matrix); }),
              ::testing::ExitedWithCode(3), "Bad row index \\(3\\) when data set has 2 rows");
  // Conflicting flags are refused while parsing, so here parse_command itself has to run in the
  // child.
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { parse_command("offset 1 -real -imag"); }),
              ::testing::ExitedWithCode(3),
              "Only one flag allowed out of -imag -real -complex -complexpair");
}

TEST(ProcessPointwise, NoiseHasTheLevelAsStandardDeviation) {
  const qarvel_testing::DimensionsGuard saved_dimensions;
  process_testing::set_rows(1);
  // Restarts the global generator from its default state, the same state that the reference
  // generator below starts from. The exact comparison of the last point depends on it.
  korvex::global_gaussian = korvex::GaussianGenerator();
  // With 20000 draws at level 2 the mean scatters by about 2 / sqrt(20000) = 0.014 and the
  // measured deviation by about 0.01, so the tolerance of 0.05 is more than three standard errors.
  const size_t n = 20000;
  DataStore data = process_testing::row_data(std::vector<complex>(n, complex(0.0)), time_state);
  parse_command("addnoise 2").exec(data);
  double sum_re = 0, sum_im = 0, square_re = 0, square_im = 0;
  for (size_t i = 0; i < n; ++i) {
    sum_re += data.row(0)(i).re;
    sum_im += data.row(0)(i).im;
    square_re += data.row(0)(i).re * data.row(0)(i).re;
    square_im += data.row(0)(i).im * data.row(0)(i).im;
  }
  EXPECT_NEAR(sum_re / n, 0.0, 0.05);
  EXPECT_NEAR(sum_im / n, 0.0, 0.05);
  EXPECT_NEAR(std::sqrt(square_re / n), 2.0, 0.05);
  EXPECT_NEAR(std::sqrt(square_im / n), 2.0, 0.05);
  // The last point takes the first pair of deviates: (second, first).
  korvex::GaussianGenerator reference;
  const double first = reference.next();
  const double second = reference.next();
  // Fixes the order of the draws for this point: imaginary part first, then real, each times the
  // level 2. A changed order would still pass the statistics above but fail here.
  EXPECT_EQ(data.row(0)(n - 1), complex(2.0 * second, 2.0 * first));
}

TEST(ProcessPointwise, ReseededNoiseDiffersFromRowToRow) {
  const qarvel_testing::DimensionsGuard saved_dimensions;
  // The generator is reseeded once, so rows processed within one second do not repeat.
  process_testing::set_rows(2);
  ProcessCommand& noise = parse_command("addnoise 1 -reseed");
  DataStore data;
  data.clear();
  data.push_back(8, complex(0.0), time_state);
  data.push_back(8, complex(0.0), time_state);
  noise.exec(data);
  // Both rows start as zeros and hold bare noise after exec, so a repeated seed would make them
  // equal at every point, including the first and last ones compared here.
  EXPECT_NE(data.row(0)(0), data.row(1)(0));
  EXPECT_NE(data.row(0)(7), data.row(1)(7));
}

TEST(ProcessPointwise, SignReversal) {
  const qarvel_testing::DimensionsGuard saved_dimensions;
  process_testing::set_rows(1);
  const double saved = observe_frequency;
  // The argument limits the reversal to a negative observe_frequency; with false it is applied
  // whatever the sign.
  ProcessSignReverse always(false), negative_only(true);
  EXPECT_EQ(process_testing::printed(always), "sign_reverse");
  EXPECT_EQ(process_testing::printed(negative_only), "sign_reverse -if_negative_gamma");
  observe_frequency = 100e6;
  DataStore fid = process_testing::row_data(row, time_state);
  negative_only.exec(fid);
  EXPECT_TRUE(process_testing::near_values(fid.row(0), row));
  // For time-domain data the reversal is complex conjugation: (1,2) becomes (1,-2).
  always.exec(fid);
  EXPECT_TRUE(process_testing::near_values(fid.row(0), {{1, -2}, {3, 1}, {-2, -0.5}, {0, -4}}));
  observe_frequency = -100e6;
  DataStore spectrum_data = process_testing::row_data(row, spectrum);
  // For a spectrum point k moves to n - k and point 0 stays. With four points, 1 and 3 change
  // places and 2, at zero frequency, keeps its place; a plain end-to-end reversal would move zero
  // frequency to point 1.
  negative_only.exec(spectrum_data);
  EXPECT_TRUE(
      process_testing::near_values(spectrum_data.row(0), {{1, 2}, {0, 4}, {-2, 0.5}, {3, -1}}));
  observe_frequency = saved;
}

// A line at nu binned by the histogram, then reversed, lies in the bin of -nu, for even and
// odd numbers of points and lines anywhere in the window (inside a bin, off its centre).
TEST(ProcessPointwise, SignReversalMirrorsTheFrequencyAxis) {
  const qarvel_testing::DimensionsGuard saved_dimensions;
  process_testing::set_rows(1);
  const double saved = observe_frequency;
  observe_frequency = -100e6;
  const double sw = 8000.0;
  for (const size_t n : {1u, 2u, 3u, 4u, 5u, 8u, 63u, 64u, 65u}) {
    const double w = sw / static_cast<double>(n);
    for (size_t k = 0; k < n; k++) {
      // Offsets are fractions of a bin and stay below one half, so nu is inside bin k and -nu
      // inside the mirrored bin.
      for (const double offset : {-0.3, 0.0, 0.4}) {
        // Bin k is centred at (k - n/2) w.
        const double nu = (static_cast<double>(k) - static_cast<double>(n) / 2 + offset) * w;
        std::vector<complex> line(n, complex(0.0)), mirrored(n, complex(0.0));
        {
          // The maker works directly on the storage of the vector. The block ends it before the
          // vector is read.
          HistogramMaker maker(korvex::BaseList<complex>(n, line.data()), sw);
          maker.histogram().add(complex(1.0, 0.5), nu);
        }
        if (k == 0) {
          mirrored = line;  // the window's edge: -sw/2 and +sw/2 are one frequency
        } else {
          HistogramMaker maker(korvex::BaseList<complex>(n, mirrored.data()), sw);
          maker.histogram().add(complex(1.0, 0.5), -nu);
        }
        // Checks the expected row before it is used. For n = 5, bin 1 is centred at (1 - 2.5) w =
        // -1.5 w, and +1.5 w is bin 4 = 5 - 1. The remainder sends bin 0 to itself.
        ASSERT_EQ(mirrored[(n - k) % n], complex(1.0, 0.5)) << "n " << n << ", bin " << k;
        DataStore data = process_testing::row_data(line, spectrum);
        ProcessSignReverse(true).exec(data);
        EXPECT_TRUE(process_testing::near_values(data.row(0), mirrored))
            << "n " << n << ", bin " << k << ", offset " << offset;
      }
    }
  }
  observe_frequency = saved;
}

}  // namespace processpointwise_test
