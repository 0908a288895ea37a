// The fit's experimental data set from the data files read, and submatrix selection from
// the current line.
#include "sim/processing/ExperimentalData.h"

#include <gtest/gtest.h>

#include <string>

#include "korvex/Exceptions"
#include "sim/input/Tokens.h"
#include "tests/sim/input_error_testing.h"

namespace experimentaldata_test {

using korvex::complex;

// Each element holds 10 * row + column, so with at most ten columns a value names its own
// position: (2, 3) holds 23. The expected values below therefore tell which source element was
// taken.
korvex::Matrix<complex> numbered(long rows, long cols) {
  korvex::Matrix<complex> m(rows, cols);
  for (long r = 0; r < rows; ++r)
    for (long c = 0; c < cols; ++c) m(r, c) = complex(10.0 * r + c, 0.0);
  return m;
}

// One three-row matrix makes a 2D set on its own. It needs two states, one per dimension, but only
// one is supplied, so the test shows where the missing one goes.
TEST(ExperimentalData, RegularFillsMissingStates) {
  korvex::List<korvex::Matrix<complex>> sets;
  sets.push_back(numbered(3, 4));
  korvex::List<processing_state> states;
  states.push_back(processing_state(false, 2000.0, 400e6, 10.0));
  DataStore target;
  // The false asks for the regular form, and the closing 3 is the number of calculated rows, which
  // matches the rows of the matrix.
  set_experimental_data(target, sets, states, 0, false, 3);
  ASSERT_TRUE(target.is2D());
  ASSERT_EQ(target.states().size(), 2u);
  // The supplied state belongs to the direct dimension and comes last. The state filled in before
  // it is frequency domain with a width of 0.
  EXPECT_EQ(target.states()(0), processing_state(false, 0.0));
  EXPECT_EQ(target.states()(1), states(0));
  EXPECT_EQ(target.matrix()(2, 3), complex(23.0));

  // A second data set beside a matrix of several rows is refused. EXPECT_EXIT runs the statement
  // in a child process, so target keeps its contents here.
  sets.push_back(numbered(1, 4));
  EXPECT_EXIT(qarvel_testing::run_as_program(
                  [&] { set_experimental_data(target, sets, states, 0, false, 3); }),
              ::testing::ExitedWithCode(3), "can't fit rectangular spectrum to multiple data sets");
}

TEST(ExperimentalData, SingleRowsOfOneLengthAreTheRowsOfOneSet) {
  // As many data sets of one row and one length as the calculated rows: their rows in
  // order; one row more or less, or another length, is refused.
  korvex::List<processing_state> states;
  states.push_back(processing_state(true, 2000.0, 400e6, 0.0));
  states.push_back(processing_state(true, 2000.0, 400e6, 0.0));
  korvex::List<korvex::Matrix<complex>> sets;
  sets.push_back(numbered(1, 4));
  // The second set differs from the first in one element, so -5 at (1, 2) instead of 2 proves that
  // row 1 came from the second set.
  korvex::Matrix<complex> second = numbered(1, 4);
  second(0, 2) = complex(-5.0);
  sets.push_back(second);
  DataStore target;
  set_experimental_data(target, sets, states, 0, false, 2);
  ASSERT_TRUE(target.is2D());
  ASSERT_EQ(target.matrix().rows(), 2u);
  EXPECT_EQ(target.matrix()(0, 3), complex(3.0));
  EXPECT_EQ(target.matrix()(1, 2), complex(-5.0));
  EXPECT_EQ(target.states()(1), states(0));
  // Three calculated rows against two single-row sets: the count is wrong although the lengths
  // agree.
  EXPECT_EXIT(qarvel_testing::run_as_program(
                  [&] { set_experimental_data(target, sets, states, 0, false, 3); }),
              ::testing::ExitedWithCode(3), "can't fit rectangular spectrum to multiple data sets");
  // Now the count agrees again, two sets for two rows, and only the lengths, 4 and 5, can cause
  // the refusal.
  sets(1) = numbered(1, 5);
  EXPECT_EXIT(qarvel_testing::run_as_program(
                  [&] { set_experimental_data(target, sets, states, 0, false, 2); }),
              ::testing::ExitedWithCode(3), "can't fit rectangular spectrum to multiple data sets");
}

// With the irregular flag true, each set supplies one row with its own length and its own state,
// so the rows of 4 and 2 points are kept as they are and the result is not 2D.
TEST(ExperimentalData, IrregularTakesOneRowPerSet) {
  korvex::List<korvex::Matrix<complex>> sets;
  sets.push_back(numbered(1, 4));
  sets.push_back(numbered(1, 2));
  korvex::List<processing_state> states;
  states.push_back(processing_state(true, 100.0));
  states.push_back(processing_state(true, 200.0));
  DataStore target;
  set_experimental_data(target, sets, states, 0, true, 2);
  ASSERT_FALSE(target.is2D());
  EXPECT_EQ(target.rows(), 2u);
  EXPECT_EQ(target.row(1).size(), 2u);
  EXPECT_EQ(target.states()(1).sw, 200.0);
  // Two sets cannot supply three rows. In the irregular form this surfaces as an exception, so no
  // child process is needed.
  EXPECT_THROW(set_experimental_data(target, sets, states, 0, true, 3), korvex::Mismatch);
  // The number of sets is right again, but a set of two rows cannot stand for one row.
  sets(1) = numbered(2, 2);
  EXPECT_THROW(set_experimental_data(target, sets, states, 0, true, 2), korvex::Failed);
}

TEST(ExperimentalData, Submatrix) {
  struct selection {
    const char* line;
    long rows, cols;
    complex corner;  // the last element
  };
  // Indices count from 1 and a lone list selects columns. "2:3" keeps all three rows and ends at
  // row 2, column 2 counted from 0, which holds 22. With two lists the rows come first: "3 1,4"
  // takes the third row and its first and fourth columns, 20 and 23.
  const selection cases[] = {
      {"2:3", 3, 2, complex(22.0)},
      {"3 1,4", 1, 2, complex(23.0)},
      {"1,2 1:4", 2, 4, complex(13.0)},
  };
  for (const selection& c : cases) {
    korvex::Matrix<complex> m = numbered(3, 4);
    // The selection is read from the current line, so the line must be set before
    // extract_submatrix. The string gives a mutable buffer, which the literals in the table are
    // not, and it lives until the selection is done.
    std::string line = c.line;
    parser_setline(line.data());
    extract_submatrix(m);
    EXPECT_EQ(m.rows(), static_cast<size_t>(c.rows)) << c.line;
    EXPECT_EQ(m.cols(), static_cast<size_t>(c.cols)) << c.line;
    EXPECT_EQ(m(m.rows() - 1, m.cols() - 1), c.corner) << c.line;
  }
  // A row list is refused for a single-row matrix even when it asks only for row 1, which exists.
  korvex::Matrix<complex> row = numbered(1, 4);
  std::string line = "1 2";
  EXPECT_EXIT(qarvel_testing::run_as_program([&] {
                {
                  parser_setline(line.data());
                  extract_submatrix(row);
                };
              }),
              ::testing::ExitedWithCode(3), "2D submatrix requested but data is only 1D");
  // Index 5 is the first one past the four columns, and the message reports it as typed, counted
  // from 1.
  std::string bad = "5";
  EXPECT_EXIT(qarvel_testing::run_as_program([&] {
                {
                  parser_setline(bad.data());
                  extract_submatrix(row);
                };
              }),
              ::testing::ExitedWithCode(3), "Bad column index \\(5\\) when data set has 4 columns");
}

}  // namespace experimentaldata_test
