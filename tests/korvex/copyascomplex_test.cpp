// Interleaved doubles copied into a complex list.
#include "korvex/copyascomplex"

#include <gtest/gtest.h>

#include "korvex/Exceptions"
#include "list_testing.h"

namespace korvex {
namespace copyascomplex_test {

using testing::expect_refusals;

// Starting sizes 0, 2 and 5 make the destination too short, exact and too long, so each run needs
// two elements from four doubles whatever was there before.
TEST(CopyAsComplex, PairsBecomeElements) {
  double data[4] = {1, 2, 3, 4};
  for (const long start : {0L, 2L, 5L}) {
    List<complex> d(start, complex(9, 9));
    copyascomplex(d, BaseList<double>(4, data));
    ASSERT_EQ(d.size(), 2u) << start;
    EXPECT_EQ(d(0), complex(1, 2)) << start;
    EXPECT_EQ(d(1), complex(3, 4)) << start;
  }
  List<complex> emptied(3, complex(9, 9));
  // No pairs means no elements, so the three old ones have to go.
  copyascomplex(emptied, BaseList<double>());
  EXPECT_TRUE(emptied.empty());
}

TEST(CopyAsComplex, OddCountRefused) {
  double data[3] = {1, 2, 3};
  List<complex> d(1, complex(9, 9));
  expect_refusals({{"three values", [&] { copyascomplex(d, BaseList<double>(3, data)); }, "Failed",
                    "copyascomplex: odd number of data items"}});
  // The refusal comes before any write, so the destination keeps its length and its value.
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d(0), complex(9, 9));
}

}  // namespace copyascomplex_test
}  // namespace korvex
