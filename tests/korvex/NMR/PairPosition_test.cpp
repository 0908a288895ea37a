// The walk over the state pairs of a block pair: the pairs visited and their order, the
// positions that hold no pair, stepping a finished position, and the print.
#include "korvex/NMR/PairPosition"

#include <gtest/gtest.h>

#include <string>

#include "../stream_testing.h"

namespace korvex::pairposition_test {
namespace PairPosition_test {

using testing::printed;

// The pairs visited from reset to finished, as "r,c r,c ...".
std::string visits(std::size_t rows, std::size_t cols, bool diagonal) {
  PairPosition p;
  p.reset(rows, cols, diagonal);
  std::string text;
  while (!p.finished) {
    text += std::to_string(p.row) + "," + std::to_string(p.col) + " ";
    if (!p.next()) break;
  }
  return text;
}

TEST(PairPosition, Visits) {
  struct Case {
    std::size_t rows, cols;
    bool diagonal;
    const char* pairs;
  };
  const Case cases[] = {
      {2, 2, false, "0,0 1,0 0,1 1,1 "},
      {3, 1, false, "0,0 1,0 2,0 "},
      {1, 3, false, "0,0 0,1 0,2 "},
      {1, 1, false, "0,0 "},
      {3, 3, true, "1,0 2,0 2,1 "},
      {4, 4, true, "1,0 2,0 3,0 2,1 3,1 3,2 "},
      {2, 2, true, "1,0 "},
      // Nothing to visit: the position starts finished.
      {1, 1, true, ""},
      {0, 0, true, ""},
      {0, 2, false, ""},
      {2, 0, false, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(visits(c.rows, c.cols, c.diagonal), c.pairs)
        << c.rows << "x" << c.cols << (c.diagonal ? " diagonal" : "");
}

TEST(PairPosition, FinishedStaysFinished) {
  PairPosition p;
  EXPECT_TRUE(p.finished);
  EXPECT_FALSE(p.next());
  p.reset(2, 1, false);
  EXPECT_TRUE(p.next());
  EXPECT_FALSE(p.next());
  EXPECT_TRUE(p.finished);
  const PairPosition before = p;
  EXPECT_FALSE(p.next());
  EXPECT_EQ(p.row, before.row);
  EXPECT_EQ(p.col, before.col);
  EXPECT_TRUE(p.finished);
  p.reset(1, 1, true);
  EXPECT_TRUE(p.finished);
  EXPECT_FALSE(p.next());
  EXPECT_EQ(p.row, 1u);
  EXPECT_EQ(p.col, 0u);
}

TEST(PairPosition, Print) {
  PairPosition p;
  EXPECT_EQ(printed(p), "Position: finished\n");
  p.reset(3, 3, true);
  EXPECT_EQ(printed(p), "Position: 1,0\n");
  p.next();
  p.next();
  EXPECT_EQ(printed(p), "Position: 2,1\n");
  p.next();
  EXPECT_EQ(printed(p), "Position: finished\n");
}

}  // namespace PairPosition_test
}  // namespace korvex::pairposition_test
