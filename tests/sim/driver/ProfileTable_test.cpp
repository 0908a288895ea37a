// The profile table: its cells, and its print with one or more positions and rows.
#include "sim/driver/ProfileTable.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "korvex/Exceptions"

namespace korvex {
namespace ProfileTable_test {

// Checks the printed layout on fixed seconds, then the cell order, bounds and timing of a table
// filled through its own timers. Both parts rely on the same storage order, in which all rows of
// one position lie together.
TEST(ProfileTable, PrintsPositionsAsColumnsWithTotals) {
  struct Case {
    const char* what;
    size_t positions, rows;
    std::vector<double> seconds;  // position-major
    const char* body;
  };
  // Labels and totals appear only along a dimension larger than 1. In the last case position 1
  // holds 3 and 1 ms, position 2 holds 4 and 2, so row 1 adds to 7 and column 1 to 4.
  const Case cases[] = {
      {"one cell", 1, 1, {0.002}, "2\t\n"},
      {"two positions", 2, 1, {0.001, 0.0025}, "\t1\t2\tTotal\n1\t2.5\t3.5\n"},
      {"two rows", 1, 2, {0.003, 0.004}, "1\t3\t\n2\t4\t\nTotal\t7\n"},
      {"two by two", 2, 2, {0.003, 0.001, 0.004, 0.002},
       "\t1\t2\tTotal\n1\t3\t4\t7\n2\t1\t2\t3\nTotal\t4\t6\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    print_profile(out, c.seconds, c.positions, c.rows, "ms", 1000.0);
    EXPECT_EQ(out.str(), std::string("Profile by summation index (columns) and row index (rows).  "
                                     "Units: ms\n\n") +
                             c.body)
        << c.what;
  }
}

TEST(ProfileTable, CellsArePositionMajorAndChecked) {
  profile_table table(3, 2);
  EXPECT_EQ(table.positions(), 3u);
  EXPECT_EQ(table.rows(), 2u);
  EXPECT_EQ(&table(1, 0), &table(0, 0) + 2);
  // Cell (2, 1) lies at 2 * 2 rows + 1 = 5.
  EXPECT_EQ(&table(2, 1), &table(0, 0) + 5);
  EXPECT_EQ(table(2, 1).total(), 0.0);
  EXPECT_THROW(table(3, 0), BadIndex);
  EXPECT_THROW(table(0, 2), BadIndex);
  table(1, 1).enter();
  table(1, 1).leave();
  EXPECT_EQ(table(1, 1).count(), 1u);
  std::ostringstream out;
  table.print(out, "s", 1.0);
  // The first 71 characters end at the tab opening the column labels; the measured times further
  // on differ between runs.
  EXPECT_EQ(out.str().substr(0, 71),
            "Profile by summation index (columns) and row index (rows).  Units: s\n\n\t");
}

}  // namespace ProfileTable_test
}  // namespace korvex
