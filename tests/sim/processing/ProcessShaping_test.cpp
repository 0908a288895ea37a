// zerofill and transpose: new sizes, the data they keep, state and row-loop changes and the
// refusals.
#include "sim/processing/ProcessShaping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "sim/processing/ProcessEnvironment.h"
#include "tests/korvex/stream_testing.h"
#include "tests/sim/input_error_testing.h"
#include "tests/sim/processing/process_testing.h"
#include "tests/sim/input/input_testing.h"

namespace processshaping_test {

using korvex::complex;
using process_testing::parse_command;

// For a 1000-point row a small argument is a factor on the next power of two, 1024, while a large
// one is the new length itself: 8 gives 8 * 1024 = 8192, but 1500 gives 1500. Leaving the argument
// out gives 2048, the same as a factor of 2, and 0 keeps the 1000 points.
TEST(ProcessShaping, ZerofillSizes) {
  // exec can change the global dimensions(), as the array_loop checks in the matrix tests show, so
  // the guard is held for the whole test.
  const qarvel_testing::DimensionsGuard saved_dimensions;
  struct Case {
    const char* line;
    size_t points;
  };
  const Case cases[] = {{"zerofill", 2048},      {"zerofill 1", 1024}, {"zerofill 1500", 1500},
                        {"zerofill 0", 1000},    {"zerofill 8", 8192}, {"zerofill 1000", 1000},
                        {"zerofill 1024", 1024}};
  const std::vector<complex> row(1000, complex(1.0, -1.0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The loop settings are global and shared by all the cases, so they are set anew before each
    // exec.
    process_testing::set_rows(1);
    DataStore data = process_testing::row_data(row, processing_state(true, 10.0));
    parse_command(c.line).exec(data);
    // An ASSERT, because the next checks read points 999 and 1000 and must not run on a shorter
    // row.
    ASSERT_EQ(data.row(0).size(), c.points);
    EXPECT_EQ(data.row(0)(999), complex(1.0, -1.0));
    // A row left at 1000 points ends at index 999, so the first added zero can be read only from
    // longer results.
    if (c.points > 1000) {
      EXPECT_EQ(data.row(0)(1000), complex(0.0));
    }
    EXPECT_TRUE(process_testing::same_state(data.state(0), processing_state(true, 10.0)));
  }
  // An exact power of two stays as it is and 1025 goes up to 2048, while 0 throws instead of
  // returning a size.
  EXPECT_EQ(roundup2(1), 1u);
  EXPECT_EQ(roundup2(1025), 2048u);
  EXPECT_THROW(roundup2(0), korvex::InvalidParameter);
}

TEST(ProcessShaping, ZerofillRefusals) {
  const qarvel_testing::DimensionsGuard saved_dimensions;
  process_testing::set_rows(1);
  DataStore data = process_testing::row_data(std::vector<complex>(1000, complex(1.0)),
                                             processing_state(true, 10.0));
  // Parsed outside the child process, so the refusal comes from exec: 9 could be a factor or a
  // length, and the conflict shows once the command meets the 1000-point row. The negative
  // arguments below are refused by parse_command itself, in either position.
  ProcessCommand& ambiguous = parse_command("zerofill 9");
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { ambiguous.exec(data); }),
              ::testing::ExitedWithCode(3),
              "zerofill argument \\(<new points \\| fill factor>\\) is ambiguous");
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { parse_command("zerofill (-1)"); }),
              ::testing::ExitedWithCode(3), "zerofill: factor/points cannot be negative");
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { parse_command("zerofill 2 (-2)"); }),
              ::testing::ExitedWithCode(3), "zerofill: factor/points cannot be negative");
}

TEST(ProcessShaping, ZerofillOfAMatrix) {
  const qarvel_testing::DimensionsGuard saved_dimensions;
  process_testing::set_rows(3);
  korvex::Matrix<complex> m(3, 5);
  // The value spells out its row and column, so 24 marks row 2, column 4 after the resize.
  for (size_t r = 0; r < 3; ++r)
    for (size_t c = 0; c < 5; ++c) m(r, c) = complex(10.0 * r + c);
  DataStore data = process_testing::matrix_data(
      m, {processing_state(true, 100.0), processing_state(true, 1000.0)});
  ProcessCommand& zerofill = parse_command("zerofill 2 2");
  EXPECT_EQ(process_testing::printed(zerofill), "zerofill 2 2");
  EXPECT_EQ(zerofill.flags(), 6);
  zerofill.exec(data);
  // Both sizes go up to a power of two and are then doubled: 3 rows to 4 to 8, and 5 columns to 8
  // to 16.
  ASSERT_EQ(data.matrix().rows(), 8u);
  ASSERT_EQ(data.matrix().cols(), 16u);
  EXPECT_EQ(data.matrix()(2, 4), complex(24.0));
  // Column 5 and row 3 are the first ones added, so they must hold zeros.
  EXPECT_EQ(data.matrix()(2, 5), complex(0.0));
  EXPECT_EQ(data.matrix()(3, 0), complex(0.0));
  // The row loop must grow with the matrix, from 3 to 8, since the driver refuses row lists whose
  // count differs from the loop.
  EXPECT_EQ(dimensions().array_loop, 8u);
  EXPECT_EQ(data.states()(1).sw, 1000.0);
  // The indirect argument is read only for 2D processing; on rows it warns.
  processing2D = false;
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { parse_command("zerofill 2 2"); }),
              ::testing::ExitedWithCode(3), "too many arguments");
  processing2D = true;
  process_testing::set_rows(1);
  DataStore rows = process_testing::row_data({{1, 0}, {2, 0}, {3, 0}}, processing_state(true, 1.0));
  korvex::testing::Capture errors(std::cerr);
  // This command was parsed with two arguments under 2D processing and now meets a row list. The 3
  // points become 4 * 2 = 8, and the second factor brings a warning, not an exit.
  zerofill.exec(rows);
  EXPECT_EQ(rows.row(0).size(), 8u);
  EXPECT_NE(errors.text().find("Warning: zerofill in indirect dimension ignored for irregular data"),
            std::string::npos);
}

TEST(ProcessShaping, TransposeOfAMatrix) {
  const qarvel_testing::DimensionsGuard saved_dimensions;
  process_testing::set_rows(2);
  korvex::Matrix<complex> m(2, 3);
  // The imaginary part of 1 would come back as -1 if the transpose also conjugated the data.
  for (size_t r = 0; r < 2; ++r)
    for (size_t c = 0; c < 3; ++c) m(r, c) = complex(10.0 * r + c, 1.0);
  DataStore data = process_testing::matrix_data(
      m, {processing_state(true, 100.0), processing_state(false, 1000.0)});
  ProcessCommand& transpose = parse_command("transpose");
  EXPECT_EQ(process_testing::printed(transpose), "transpose");
  EXPECT_EQ(transpose.flags(), 6);
  transpose.exec(data);
  ASSERT_EQ(data.matrix().rows(), 3u);
  // Element (1, 2), which is 12 + i, must now be at (2, 1).
  EXPECT_EQ(data.matrix()(2, 1), complex(12.0, 1.0));
  // The states change places along with the dimensions, so the frequency-domain one of width 1000
  // now comes first.
  EXPECT_TRUE(process_testing::same_state(data.states()(0), processing_state(false, 1000.0)));
  EXPECT_TRUE(process_testing::same_state(data.states()(1), processing_state(true, 100.0)));
  EXPECT_EQ(dimensions().array_loop, 3u);
}

TEST(ProcessShaping, TransposeOfRows) {
  const qarvel_testing::DimensionsGuard saved_dimensions;
  process_testing::set_rows(1);
  std::vector<complex> row;
  for (int i = 0; i < 8; ++i) row.push_back(complex(i, -i));
  DataStore one = process_testing::row_data(row, processing_state(true, 50.0));
  ProcessCommand& transpose = parse_command("transpose");
  transpose.exec(one);
  // One row of 8 points becomes 8 rows of 1 point, and each new row gets its own copy of the
  // single source state.
  ASSERT_EQ(one.rows(), 8u);
  ASSERT_EQ(one.states().size(), 8u);
  for (size_t r = 0; r < 8; ++r) {
    ASSERT_EQ(one.row(r).size(), 1u);
    EXPECT_EQ(one.row(r)(0), row[r]);
    EXPECT_TRUE(process_testing::same_state(one.state(r), processing_state(true, 50.0)));
  }
  // Two rows of three points become three rows of two.
  process_testing::set_rows(2);
  DataStore two;
  two.clear();
  two.push_back(process_testing::row_data({{1, 0}, {2, 0}, {3, 0}}, processing_state(true, 5.0)).row(0),
                processing_state(true, 5.0));
  two.push_back(process_testing::row_data({{4, 0}, {5, 0}, {6, 0}}, processing_state(true, 5.0)).row(0),
                processing_state(true, 5.0));
  transpose.exec(two);
  ASSERT_EQ(two.rows(), 3u);
  // Row 1 collects the second point of each source row, 2 and 5.
  EXPECT_TRUE(process_testing::near_values(two.row(1), {{2, 0}, {5, 0}}));
  // Rows of other lengths or states are refused.
  process_testing::set_rows(2);
  DataStore uneven;
  uneven.clear();
  uneven.push_back(3, complex(1.0), processing_state(true, 5.0));
  uneven.push_back(2, complex(1.0), processing_state(true, 5.0));
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { transpose.exec(uneven); }),
              ::testing::ExitedWithCode(3),
              "transpose not possible e.g. data rows are of inconsistent length or parameters "
              "\\(e.g. spectral width");
  // The lengths agree here, so the widths of 5 and 6 alone must cause the refusal.
  DataStore other_width;
  other_width.clear();
  other_width.push_back(3, complex(1.0), processing_state(true, 5.0));
  other_width.push_back(3, complex(1.0), processing_state(true, 6.0));
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { transpose.exec(other_width); }),
              ::testing::ExitedWithCode(3), "transpose not possible");
  // The same store was refused for its widths above. Now the other message is expected, so the
  // step factors have to be checked before the row states are compared.
  set_increments(1, 2, 2);
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { transpose.exec(other_width); }),
              ::testing::ExitedWithCode(3),
              "transpose not implemented for hypercomplex data \\(or other step factors <>1\\)");
}

}  // namespace processshaping_test
