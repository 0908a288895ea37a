// Orientation-set sizes: the index of each ZCW family's set sizes, and the messages for
// counts that are no set size, up to the end of each family's table.
#include "sim/state/OrientationSetSizes.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "korvex/Exceptions"

namespace korvex {
namespace OrientationSetSizes_test {

// The closing example stays zcw:8 for every family; only the name before "<set no.>" changes, so
// the sphericalzcw and 3zcw rows spell out their own text.
const char* const hint =
    "If an orientation set index is intended, please use the syntax zcw:<set no.> e.g. zcw:8\n";

// An exact set size must return its index and write nothing; any other count must return -1 and
// write the neighbouring sizes.
TEST(OrientationSetSizes, FindsTheSetOrNamesTheNearestSizes) {
  struct Case {
    const char* type;
    long count;
    // Limits the hint, not the lookup: 3zcw 50000 is still found at index 41 with a highest of 40.
    int highest;
    int index;
    std::string message;
  };
  const std::string unknown = "Unrecognised number of orientations.  ";
  // The hint goes once the upper neighbour's index reaches highest. For zcw with 20, count 10000
  // lies below 10946 (index 19) and keeps it, while 17000 lies below 17711 (index 20) and loses
  // it. Zero has no lower neighbour, so one size is named; a count past the table's end gets the
  // last two.
  const Case cases[] = {
      {"zcw", 1, 20, 0, ""},
      {"zcw", 2, 20, 1, ""},
      {"zcw", 21, 20, 6, ""},
      {"zcw", 34, 20, 7, ""},
      {"zcw", 55, 20, 8, ""},
      {"zcw", 144, 20, 10, ""},
      {"sphericalzcw", 55, 20, 8, ""},
      {"3zcw", 1, 40, 0, ""},
      {"3zcw", 10, 40, 1, ""},
      {"3zcw", 50000, 40, 41, ""},
      {"zcw", 50, 20, -1, unknown + "Nearest allowed numbers are 34 or 55\n" + hint},
      {"zcw", 4, 20, -1, unknown + "Nearest allowed numbers are 3 or 5\n" + hint},
      {"zcw", 0, 20, -1, unknown + "Next allowed number is 1\n" + hint},
      {"sphericalzcw", 100, 20, -1, unknown + "Nearest allowed numbers are 89 or 144\n" +
                                        "If an orientation set index is intended, please use the "
                                        "syntax sphericalzcw:<set no.> e.g. zcw:8\n"},
      {"3zcw", 60, 40, -1, unknown + "Nearest allowed numbers are 50 or 100\n" +
                               "If an orientation set index is intended, please use the syntax "
                               "3zcw:<set no.> e.g. zcw:8\n"},
      {"3zcw", 5, 40, -1, unknown + "Nearest allowed numbers are 1 or 10\n" +
                              "If an orientation set index is intended, please use the syntax "
                              "3zcw:<set no.> e.g. zcw:8\n"},
      // Past the hint's limit: index 40 (10000) and beyond the table's end.
      {"3zcw", 8000, 40, -1, unknown + "Nearest allowed numbers are 7000 or 10000\n"},
      {"3zcw", 20000, 40, -1, unknown + "Nearest allowed numbers are 10000 or 50000\n"},
      {"3zcw", 100000, 40, -1, unknown + "Nearest allowed numbers are 10000 or 50000\n"},
      // zcw index 20 has 17711 orientations.
      {"zcw", 17000, 20, -1, unknown + "Nearest allowed numbers are 10946 or 17711\n"},
      {"zcw", 10000, 20, -1, unknown + "Nearest allowed numbers are 6765 or 10946\n" + hint},
      {"zcw", 2000000000, 20, -1,
       unknown + "Nearest allowed numbers are 1134903170 or 1836311903\n"},
  };
  for (const Case& c : cases) {
    // A fresh stream for each case, so that one refusal's text cannot run into the next
    // comparison.
    std::ostringstream out;
    EXPECT_EQ(find_orientation_set(c.count, c.type, c.highest, out), c.index)
        << c.type << ' ' << c.count;
    EXPECT_EQ(out.str(), c.message) << c.type << ' ' << c.count;
  }
}

TEST(OrientationSetSizes, FamiliesShareNothingButTheirNames) {
  EXPECT_EQ(orientation_set_count("zcw", 8), 55);
  EXPECT_EQ(orientation_set_count("sphericalzcw", 8), 55);
  EXPECT_EQ(orientation_set_count("3zcw", 8), 200);
  // The last 3zcw size, 50000, has index 41, so 42 is the first index past the end and gives 0.
  EXPECT_EQ(orientation_set_count("3zcw", 42), 0);
  // The -1 of a failed search also gives 0 here.
  EXPECT_EQ(orientation_set_count("zcw", -1), 0);
  // An unknown family throws, unlike an index out of range.
  EXPECT_THROW(orientation_set_count("beta", 1), InternalError);
}

}  // namespace OrientationSetSizes_test
}  // namespace korvex
