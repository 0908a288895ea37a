// extract: the points and rows kept, the spectral width and reference of the selection, and
// the index checks.
#include "sim/processing/ProcessExtract.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "tests/korvex/stream_testing.h"
#include "tests/sim/input_error_testing.h"
#include "tests/sim/processing/process_testing.h"
#include "tests/sim/input/input_testing.h"

namespace processextract_test {

using korvex::complex;
using process_testing::check_golden;
using process_testing::parse_command;

// The real part is the position counted from 1, as extract counts, so a selected value shows its
// index. The constant imaginary part shows that whole complex points are moved.
std::vector<complex> points(size_t n) {
  std::vector<complex> row;
  for (size_t i = 0; i < n; ++i) row.push_back(complex(static_cast<double>(i + 1), 0.5));
  return row;
}

// Builds the expected selection from indices counted from 0, in the given order and with repeats.
// "extract 5" therefore corresponds to {4}.
std::vector<complex> part(const std::vector<complex>& row, std::vector<size_t> indices) {
  std::vector<complex> selected;
  for (size_t i : indices) selected.push_back(row[i]);
  return selected;
}

TEST(ProcessExtract, SelectedPointsAndTheirReference) {
  const std::vector<complex> row = points(256);
  // The width shrinks with the number of points: 64 of 256 points over 10000 Hz leave 2500 Hz.
  std::vector<size_t> first64;
  for (size_t i = 0; i < 64; ++i) first64.push_back(i);
  // The points stay where they were: the selection's centre, (32 / 256 - 0.5) x 10000 Hz,
  // becomes the reference, also from a reference of 0.
  check_golden({"extract 1:64", row, processing_state(false, 10000.0), part(row, first64),
                processing_state(false, 2500.0, 0.0, -3750.0)});
  // ((32 + 0) / 256 - 0.5) x 10000 + 100
  check_golden({"extract 1:64", row, processing_state(false, 10000.0, 0.0, 100.0), part(row, first64),
                processing_state(false, 2500.0, 0.0, -3650.0)});
  // One point: no width, the reference moves to the point: (4 / 256 - 0.5) x 10000 + 100.
  check_golden({"extract 5", row, processing_state(false, 10000.0, 0.0, 100.0), part(row, {4}),
                processing_state(false, 0.0, 0.0, -4743.75)});
  // Time-domain states are left alone; repeats and any order are allowed.
  check_golden({"extract 3,3,1", row, processing_state(true, 10000.0, 0.0, 100.0), part(row, {2, 2, 0}),
                processing_state(true, 10000.0, 0.0, 100.0)});
  korvex::testing::Capture errors(std::cerr);
  // Points with gaps have no single offset, so the reference of 100 goes to 0. The width still
  // follows the count: 10000 x 3 / 256 = 117.1875 Hz.
  check_golden({"extract 1,3,5", row, processing_state(false, 10000.0, 0.0, 100.0), part(row, {0, 2, 4}),
                processing_state(false, 10000.0 * 3 / 256, 0.0, 0.0)});
  EXPECT_NE(errors.text().find("Warning: extract: selection is non-contiguous, so referencing has "
                               "been reset to give zero at mid spectrum. Use set -ref to "
                               "explicitly set reference"),
            std::string::npos);
}

TEST(ProcessExtract, RowsAndColumnsOfAMatrix) {
  const qarvel_testing::DimensionsGuard saved_dimensions;
  process_testing::set_rows(4);
  korvex::Matrix<complex> m(4, 8);
  for (size_t r = 0; r < 4; ++r)
    for (size_t c = 0; c < 8; ++c) m(r, c) = complex(10.0 * r + c);
  DataStore data = process_testing::matrix_data(
      m, {processing_state(false, 400.0), processing_state(false, 8000.0)});
  // The first list selects columns and the second rows, both counted from 1. The printed form
  // shows the stored indices, counted from 0.
  ProcessCommand& both = parse_command("extract 3:6 2:3");
  EXPECT_EQ(both.flags(), 6);
  EXPECT_EQ(process_testing::printed(both), "extract (2,3,4,5) (1,2)");
  both.exec(data);
  ASSERT_EQ(data.matrix().rows(), 2u);
  ASSERT_EQ(data.matrix().cols(), 4u);
  // The first element comes from row 1, column 2 counted from 0, which holds 12; the last comes
  // from row 2, column 5, which holds 25.
  EXPECT_EQ(data.matrix()(0, 0), complex(12.0));
  EXPECT_EQ(data.matrix()(1, 3), complex(25.0));
  // Two of four rows halve the 400 Hz, and four of eight columns halve the 8000 Hz. Both
  // selections lie around the middle, so the references stay 0: for the columns (2 + 2) / 8 - 0.5
  // = 0.
  EXPECT_TRUE(process_testing::same_state(data.states()(0), processing_state(false, 200.0)));
  EXPECT_TRUE(process_testing::same_state(data.states()(1), processing_state(false, 4000.0)));
  // Columns only: every row.
  process_testing::set_rows(4);
  DataStore columns = process_testing::matrix_data(
      m, {processing_state(false, 400.0), processing_state(false, 8000.0)});
  ProcessCommand& only = parse_command("extract 8");
  EXPECT_EQ(only.flags(), 7);
  only.exec(columns);
  ASSERT_EQ(columns.matrix().cols(), 1u);
  EXPECT_EQ(columns.matrix()(3, 0), complex(37.0));
  // The indirect width is unchanged as all rows are kept, while a single column leaves the direct
  // dimension with no width.
  EXPECT_EQ(columns.states()(0).sw, 400.0);
  EXPECT_EQ(columns.states()(1).sw, 0.0);
  // Row indices are checked; a one-row matrix cannot take them.
  DataStore four = process_testing::matrix_data(
      m, {processing_state(false, 400.0), processing_state(false, 8000.0)});
  // The 9 is in the second list and so is checked against the four rows; the message repeats it as
  // typed.
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { parse_command("extract 1:2 9").exec(four); }),
              ::testing::ExitedWithCode(3), "Bad row index \\(9\\) when data set has 4 rows");
  process_testing::set_rows(1);
  DataStore single = process_testing::matrix_data(korvex::Matrix<complex>(1, 8, complex(1.0)),
                                                  {processing_state(false, 8000.0)});
  // A row list is refused for one row even if it names row 1. The column list on its own works on
  // the same matrix below.
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { parse_command("extract 1:2 1").exec(single); }),
              ::testing::ExitedWithCode(3), "extract: 1D data set but 2D extract");
  parse_command("extract 2,4").exec(single);
  EXPECT_EQ(single.matrix().cols(), 2u);
}

TEST(ProcessExtract, IndexChecks) {
  const qarvel_testing::DimensionsGuard saved_dimensions;
  process_testing::set_rows(1);
  DataStore data = process_testing::row_data(points(256), processing_state(false, 1.0));
  // The upper limit depends on the data, so it is checked when the command runs.
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { parse_command("extract 300").exec(data); }),
              ::testing::ExitedWithCode(3),
              "Bad column index \\(300\\) when data set has 256 columns");
  // An index below 1 is wrong for any data and is refused at parsing, without exec.
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { parse_command("extract 0"); }),
              ::testing::ExitedWithCode(3), "list contains elements less than 1");
}

}  // namespace processextract_test
