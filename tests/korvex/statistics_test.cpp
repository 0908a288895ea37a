// The imaginary fraction of complex data and the population standard deviation.
#include "korvex/statistics"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "korvex/Exceptions"
#include "list_testing.h"

namespace korvex {
namespace statistics_test {

using testing::expect_refusals;

// The fraction is the square root of the summed Im^2 over the summed |z|^2, so 3+4i gives
// sqrt(16/25) = 0.8.
TEST(ImaginaryFraction, Values) {
  struct Case {
    const char* name;
    std::vector<complex> data;
    double fraction;
  };
  const Case cases[] = {
      {"3+4i", {{3, 4}}, 0.8},
      {"real data", {{1, 0}, {-2, 0}, {3, -0.0}}, 0},
      {"imaginary data", {{0, 1}, {0, -2}}, 1},
      // Im^2 = 1 + 9, |z|^2 = 2 + 10.
      {"mixed", {{1, 1}, {-1, 3}}, std::sqrt(10.0 / 12.0)},
  };
  for (const Case& c : cases) {
    // The list constructor takes a non-const pointer, hence the cast on the const table.
    const BaseList<complex> list(static_cast<long>(c.data.size()),
                                 const_cast<complex*>(c.data.data()));
    EXPECT_DOUBLE_EQ(imaginary_fraction(list), c.fraction) << c.name;
    const Matrix<complex> m(1, static_cast<long>(c.data.size()), list);
    EXPECT_DOUBLE_EQ(imaginary_fraction(m), c.fraction) << c.name << " (matrix)";
  }
  // With no data or only zeros the ratio is 0/0, and the result is NaN rather than an exception. A
  // matrix without storage is refused instead.
  EXPECT_TRUE(std::isnan(imaginary_fraction(BaseList<complex>())));
  complex zeros[2] = {{0, 0}, {0, 0}};
  EXPECT_TRUE(std::isnan(imaginary_fraction(BaseList<complex>(2, zeros))));
  expect_refusals({{"matrix without storage", [] { imaginary_fraction(Matrix<complex>()); },
                    "Undefined", "Matrix<T>::row"}});
}

TEST(Stddev, Values) {
  double three[3] = {1, 2, 3};
  // Mean 2, squared deviations 1, 0, 1: the divisor is n = 3, where n - 1 would give 1.
  EXPECT_DOUBLE_EQ(stddev(BaseList<double>(3, three)), std::sqrt(2.0 / 3.0));
  // Mean 5, squared deviations 9, 1, 1, 1, 0, 0, 4, 16: divisor n = 8.
  double eight[8] = {2, 4, 4, 4, 5, 5, 7, 9};
  EXPECT_DOUBLE_EQ(stddev(BaseList<double>(8, eight)), 2.0);
  double constant[4] = {-1.5, -1.5, -1.5, -1.5};
  // The value and its sums are exact in binary, so the result can be compared with zero exactly.
  EXPECT_EQ(stddev(BaseList<double>(4, constant)), 0.0);
  // Three values are the fewest accepted; an empty list gets the same refusal as two values, not a
  // NaN.
  expect_refusals({
      {"two values", [&] { stddev(BaseList<double>(2, three)); }, "Failed",
       "stddev: called with data set of <3 values!"},
      {"no values", [] { stddev(BaseList<double>()); }, "Failed",
       "stddev: called with data set of <3 values!"},
  });
}

}  // namespace statistics_test
}  // namespace korvex
