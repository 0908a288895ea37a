// resample and normalise: interpolation onto new grids against exactly interpolated signals,
// the new spectral width and reference, normalisation by each measure, and the refusals.
#include "sim/processing/ProcessResample.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "sim/input/SystemVariables.h"
#include "tests/korvex/stream_testing.h"
#include "tests/sim/input_error_testing.h"
#include "tests/sim/processing/process_testing.h"
#include "tests/sim/input/input_testing.h"

namespace processresample_test {

using korvex::complex;
using process_testing::check_golden;
using process_testing::near_values;
using process_testing::parse_command;

// Checks resample and normalise on data whose results are known exactly: rows linear in the point
// number, which cubic interpolation reproduces, and short rows normalised by hand. Commands are
// parsed from text and run on rows or matrices, and the processing state is compared along with
// the values because a new window also changes width and reference. SwGuard sets the global
// sw_hertz for one scope and restores it on exit, which lets a test keep it different from the
// width of its data. Refusals end the program, so they run in a child process.
struct SwGuard {
  explicit SwGuard(double sw) : saved(sw_hertz) { sw_hertz = sw; }
  ~SwGuard() { sw_hertz = saved; }
  double saved;
};

// Point j of n over the window sw lies where ft puts it, at -sw / 2 + j sw / n.
double frequency(size_t j, size_t n, double sw) {
  return -sw / 2.0 + static_cast<double>(j) * sw / static_cast<double>(n);
}

// Both parts are linear in j, so interpolated values are exact. Their slopes differ, 1 and -2, so
// swapped parts would be noticed.
std::vector<complex> ramp(size_t n) {
  std::vector<complex> row;
  for (size_t j = 0; j < n; ++j) row.push_back(complex(static_cast<double>(j), 1.0 - 2.0 * j));
  return row;
}

TEST(ProcessResample, NewPointsOverTheSameWindow) {
  const qarvel_testing::DimensionsGuard saved_dimensions;
  // The window is the data set's (its sw), not the calculation's.
  SwGuard guard(1.0);
  process_testing::set_rows(1);
  // A spectrum linear in frequency is interpolated exactly by the cubic.
  std::vector<complex> row;
  // Points are 12800 / 128 = 100 Hz apart, so the real part rises by 1 a point, starting from 3 -
  // 64 = -61, while the imaginary part is constant.
  for (size_t j = 0; j < 128; ++j) row.push_back(complex(3.0 + 0.01 * frequency(j, 128, 12800.0), -1.0));
  DataStore data = process_testing::row_data(row, processing_state(false, 12800.0, 0.0, 50.0));
  korvex::testing::Capture errors(std::cerr);
  parse_command("resample 256").exec(data);
  ASSERT_EQ(data.row(0).size(), 256u);
  // New point i lies at old position i / 2: the loop runs from old point 2 to 124.5, where the
  // cubic has two old points on either side.
  for (size_t i = 4; i < 250; ++i) {  // four neighbours inside the data
    EXPECT_NEAR(data.row(0)(i).re, 3.0 + 0.01 * frequency(i, 256, 12800.0), 1e-9) << i;
    EXPECT_NEAR(data.row(0)(i).im, -1.0, 1e-12) << i;
  }
  // The same window: the reference stays.
  EXPECT_TRUE(process_testing::same_state(data.state(0), processing_state(false, 12800.0, 0.0, 50.0)));
  // A change of the point count alone must not warn.
  EXPECT_EQ(errors.text(), "");
}

TEST(ProcessResample, NarrowerWindowsAndOffsets) {
  const qarvel_testing::DimensionsGuard saved_dimensions;
  SwGuard guard(10000.0);
  const std::vector<complex> row = ramp(128);
  const processing_state f(false, 10000.0);
  // The central 5 kHz: old points 32 to 95.
  std::vector<complex> central(row.begin() + 32, row.begin() + 96);
  check_golden({"resample 64 5000", row, f, central, processing_state(false, 5000.0)});
  // Shifted by 20 points (1562.5 Hz): the offset joins the reference.
  std::vector<complex> shifted(row.begin() + 52, row.begin() + 116);
  check_golden({"resample 64 5000 1562.5", row, processing_state(false, 10000.0, 0.0, -100.0),
                shifted, processing_state(false, 5000.0, 0.0, 1462.5)});
  // Periodic resampling to half the points takes every second point.
  std::vector<complex> every_second;
  // With -fold the width stays at 777 while the number of points halves, so the step doubles and
  // new point i is old point 2i.
  for (size_t i = 0; i < 64; ++i) every_second.push_back(row[2 * i]);
  check_golden({"resample 64 -fold", row, processing_state(false, 777.0), every_second,
                processing_state(false, 777.0)});
  // A matrix is resampled row by row; the direct state takes the new width.
  process_testing::set_rows(2);
  korvex::Matrix<complex> m(2, 128);
  // Row r is the ramp times r + 1, so row 1 must come out as twice the central points.
  for (size_t r = 0; r < 2; ++r)
    for (size_t c = 0; c < 128; ++c) m(r, c) = row[c] * (r + 1.0);
  // The direct state comes last and holds the 10000 Hz being narrowed. The first state describes
  // the other dimension and must keep its 100.
  DataStore matrix = process_testing::matrix_data(m, {processing_state(false, 100.0), f});
  parse_command("resample 64 5000").exec(matrix);
  ASSERT_EQ(matrix.matrix().cols(), 64u);
  EXPECT_TRUE(near_values(matrix.matrix().row(1), [&] {
    std::vector<complex> doubled;
    for (const complex& z : central) doubled.push_back(2.0 * z);
    return doubled;
  }()));
  EXPECT_EQ(matrix.states()(1).sw, 5000.0);
  EXPECT_EQ(matrix.states()(0).sw, 100.0);
}

TEST(ProcessResample, PrintedFormsAndRefusals) {
  const qarvel_testing::DimensionsGuard saved_dimensions;
  struct Case {
    const char* line;
    const char* print;
  };
  // newnp is a second name for the same command and prints as resample. Width and offset appear
  // only where they were given.
  const Case cases[] = {{"resample 256", "resample 256"},
                        {"newnp 64 -fold", "resample 64 -fold"},
                        {"resample 64 5000", "resample 64 5000"},
                        {"resample 64 5000 100", "resample 64 5000 100"}};
  for (const Case& c : cases) EXPECT_EQ(process_testing::printed(parse_command(c.line)), c.print);
  // The offset is written out, though it is 0, so that the command has one to name and set. 15
  // selects it; 3 selects nothing and is an internal error.
  ProcessCommand& offset = parse_command("resample 64 5000 0");
  EXPECT_EQ(offset.flags(), 7);
  std::ostringstream name;
  offset.printvariablename(name, 15);
  EXPECT_EQ(name.str(), "resample_offset");
  offset.set(-20.0, 15);
  EXPECT_EQ(process_testing::printed(offset), "resample 64 5000 -20");
  EXPECT_THROW(offset.set(1.0, 3), korvex::InternalError);
  // Faults in the arguments alone are found while parsing, before there is any data.
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { parse_command("resample 0"); }),
              ::testing::ExitedWithCode(3), "new number of points cannot be zero");
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { parse_command("resample 128 5000 0 -fold"); }),
              ::testing::ExitedWithCode(3), "cannot combine -fold with frequency range selection");
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { parse_command("resample 128 (-5)"); }),
              ::testing::ExitedWithCode(3), "spectral width cannot be negative");
  SwGuard guard(1000.0);
  process_testing::set_rows(1);
  // Whether the data is time domain is known only when the command runs, so this refusal comes
  // from exec.
  DataStore fid = process_testing::row_data(ramp(8), processing_state(true, 1000.0));
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { parse_command("resample 4").exec(fid); }),
              ::testing::ExitedWithCode(3),
              "Cannot \\(or rather won't!\\) resample time domain data");
  process_testing::set_rows(2);
  // Only the last state, that of the direct dimension, is time domain, and this is enough for a
  // refusal.
  DataStore matrix = process_testing::matrix_data(
      korvex::Matrix<complex>(2, 8, complex(1.0)),
      {processing_state(false, 1.0), processing_state(true, 1000.0)});
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { parse_command("resample 4").exec(matrix); }),
              ::testing::ExitedWithCode(3),
              "cannot \\(or rather won't!\\) resample time domain data");
  // A new width of 0 has no step.
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { parse_command("resample 4 0"); }),
              ::testing::ExitedWithCode(3), "spectral width must be a positive finite number");
  // The cubic needs four neighbours, of which two may lie outside the row; without a width
  // the points lie nowhere.
  process_testing::set_rows(1);
  DataStore two = process_testing::row_data(ramp(2), processing_state(false, 1000.0));
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { parse_command("resample 4").exec(two); }),
              ::testing::ExitedWithCode(3),
              ": resample: a row of 2 points cannot be interpolated \\(3 or more needed\\)\n$");
  // The minimum of 3 points holds for -fold too, and the message switches to the singular for one
  // point.
  DataStore one = process_testing::row_data(ramp(1), processing_state(false, 1000.0));
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { parse_command("resample 4 -fold").exec(one); }),
              ::testing::ExitedWithCode(3),
              ": resample: a row of 1 point cannot be interpolated \\(3 or more needed\\)\n$");
  // The frequency step is the width divided by the number of points, so a width of 0 would put all
  // points at one frequency.
  DataStore no_width = process_testing::row_data(ramp(8), processing_state(false, 0.0));
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { parse_command("resample 4").exec(no_width); }),
              ::testing::ExitedWithCode(3),
              ": resample: the data set has no spectral width to interpolate over\n$");
}

TEST(ProcessResample, Normalisation) {
  const qarvel_testing::DimensionsGuard saved_dimensions;
  // Declared outside the block so that the text is still there once the capture has ended.
  std::string warnings;
  {
    korvex::testing::Capture errors(std::cerr);
    const processing_state f(false, 100.0);
    // Without a flag the divisor is the largest absolute value of a real or imaginary part, here
    // 3, and not the largest modulus, which is sqrt(13) for the last point.
    check_golden({"normalise", {{1, 1}, {-3, 0}, {2, 3}}, f, {{1.0 / 3, 1.0 / 3}, {-1, 0}, {2.0 / 3, 1}}, f});
    // The real parts sum to 4, so the factor is 10 / 4 = 2.5. The imaginary sum does not enter,
    // but imaginary parts are scaled too.
    check_golden({"normalize 10 -integral", {{1, 0}, {2, 1}, {1, 0}}, f, {{2.5, 0}, {5, 2.5}, {2.5, 0}}, f});
    // The largest modulus is |3 + 4i| = 5.
    check_golden({"normalise -abs", {{3, 4}, {0, 1}}, f, {{0.6, 0.8}, {0, 0.2}}, f});
    // The sum is multiplied by the width: 2 / (4 x 100) = 0.005.
    check_golden({"normalise 2 -area", {{1, 0}, {3, 0}}, f, {{0.005, 0}, {0.015, 0}}, f});
    warnings = errors.text();
  }
  EXPECT_NE(warnings.find(">1 normalise directives created - this is probably an error"),
            std::string::npos)
      << warnings;
  // A matrix as one list; -area scales by the product of the widths.
  process_testing::set_rows(2);
  // The four real parts sum to 4 and the widths multiply to 10 x 100 = 1000, so each part of each
  // point is divided by 4000.
  DataStore matrix = process_testing::matrix_data(
      korvex::Matrix<complex>(2, 2, complex(1.0, 1.0)),
      {processing_state(false, 10.0), processing_state(false, 100.0)});
  ProcessCommand& area = parse_command("normalise -area");
  // A target that was not given is printed as 1.
  EXPECT_EQ(process_testing::printed(area), "normalise 1 -area");
  EXPECT_EQ(area.flags(), 3);
  area.exec(matrix);
  EXPECT_NEAR(matrix.matrix()(1, 1).re, 1.0 / 4000.0, 1e-18);
  EXPECT_NEAR(matrix.matrix()(1, 1).im, 1.0 / 4000.0, 1e-18);
  process_testing::set_rows(1);
  // The real parts cancel, 1 - 1 = 0. The imaginary sum of 5 does not count, so there is nothing
  // to divide by.
  DataStore zero_sum = process_testing::row_data({{1, 0}, {-1, 5}}, processing_state(false, 1.0));
  EXPECT_EXIT(
      qarvel_testing::run_as_program([&] { parse_command("normalise -integral").exec(zero_sum); }),
      ::testing::ExitedWithCode(3), "Normalisation failed - metric was zero");
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { parse_command("normalise 0"); }),
              ::testing::ExitedWithCode(3), "can't \\(meaningfully\\) normalise to zero");
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { parse_command("normalise -abs -area"); }),
              ::testing::ExitedWithCode(3),
              "Only one flag allowed out of -minmax -integral -abs -area");
}

}  // namespace processresample_test
