// The relative-tolerance comparison: the relative test, the absolute floor near zero and NaN.
#include "korvex/areequal"

#include <gtest/gtest.h>

#include <limits>

namespace korvex {
namespace areequal_test {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

struct Case {
  const char* name;
  double a, b, tol;
  bool equal;
};

constexpr Case cases[] = {
    {"within the relative tolerance", 1, 1 + 1e-12, 1e-10, true},
    {"outside it", 1, 1.1, 1e-3, false},
    {"large numbers, relative", 1e20, 1e20 * (1 + 1e-12), 1e-10, true},
    {"large numbers, too far", 1e20, 1.01e20, 1e-10, false},
    {"identical", 3.5, 3.5, 1e-10, true},
    {"zeros, positive tolerance", 0, 0, 1e-10, true},
    {"zeros, tiny tolerance", 0, 0, 1e-300, true},
    {"zeros, zero tolerance", 0, 0, 0, false},
    {"equal values, zero tolerance", 1, 1, 0, false},
    {"opposite tiny values through the floor", 1e-20, -1e-20, 1e-10, true},
    {"opposite values above the floor", 1e-5, -1e-5, 1e-10, false},
    // |a| + |b| equal to tol: the floor is strict.
    {"pair size at the floor", 1e-10, 0, 1e-10, false},
    // d = 0.5, tol * s = 0.5 * 1: the relative test is strict.
    {"difference at the tolerance", 0.75, 0.25, 0.5, false},
    {"difference just below it", 0.75, 0.25, 0.5000001, true},
    {"NaN first", nan, 1, 1e-10, false},
    {"NaN second", 1, nan, 1e-10, false},
    {"NaN both", nan, nan, 1, false},
    {"NaN tolerance", 1, 1, nan, false},
    {"infinities", inf, inf, 1e-10, false},
    {"infinity and a number", inf, 1, 1e-10, false},
};

TEST(AreEqual, Cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(areequal(c.a, c.b, c.tol), c.equal) << c.name;
    EXPECT_EQ(areequal(c.b, c.a, c.tol), c.equal) << c.name << " (swapped)";
  }
}

}  // namespace areequal_test
}  // namespace korvex
