// Largest and smallest elements of lists and matrices.
#include "korvex/extrema"

#include <gtest/gtest.h>

#include <vector>

#include "korvex/Exceptions"
#include "korvex/Matrix"
#include "list_testing.h"

namespace korvex {
namespace extrema_test {

TEST(Extrema, RealLists) {
  struct Case {
    const char* name;
    std::vector<double> values;
    double max, min;
  };
  const Case cases[] = {
      {"one element", {-3}, -3, -3},
      {"signed comparison", {-7, 2, -1, 5, -9}, 5, -9},
      {"greatest last", {1, 2, 3}, 3, 1},
      {"all negative", {-4, -2, -8}, -2, -8},
  };
  for (const Case& c : cases) {
    // The cases are const, so data() gives a const pointer, and the cast yields the mutable
    // pointer that is passed to the list constructor.
    const BaseList<double> list(long(c.values.size()), const_cast<double*>(c.values.data()));
    EXPECT_EQ(max(list), c.max) << c.name;
    EXPECT_EQ(min(list), c.min) << c.name;
  }
  // An unsigned element type, with 0 as the smallest value it can hold. The largest value occurs
  // twice, which has no effect because only the value is compared.
  std::size_t indices[4] = {4, 9, 0, 9};
  EXPECT_EQ(max(BaseList<std::size_t>(4, indices)), 9u);
  EXPECT_EQ(min(BaseList<std::size_t>(4, indices)), 0u);
}

TEST(Extrema, ComplexByModulusFirstOfEqual) {
  // The moduli are about 1.41, 5, 5, 0.5 and 0.5. The members of each tie differ in value, so re
  // and im show which one was returned; keeping the last of equals would give -5 and -0.5i.
  complex z[5] = {complex(1, 1), complex(3, 4), complex(-5, 0), complex(0, 0.5), complex(0, -0.5)};
  const BaseList<complex> list(5, z);
  const complex largest = max(list);  // |3+4i| = |-5| = 5: the first one
  EXPECT_EQ(largest.re, 3);
  EXPECT_EQ(largest.im, 4);
  const complex smallest = min(list);  // |0.5i| = |-0.5i|: the first one
  EXPECT_EQ(smallest.re, 0);
  EXPECT_EQ(smallest.im, 0.5);
}

TEST(Extrema, MatricesAndEmptyContainers) {
  Matrix<double> m(2, 2);
  const double values[4] = {2, -6, 8, 1};
  m.create(2, 2, values);
  EXPECT_EQ(max(m), 8);
  EXPECT_EQ(min(m), -6);
  // A matrix with zero rows counts as empty even though it has three columns, and it gives the
  // same message as an empty list.
  testing::expect_refusals({
      {"max of an empty list", [] { max(BaseList<double>()); }, "Failed",
       "max: container is empty!"},
      {"min of an empty list", [] { min(BaseList<complex>()); }, "Failed",
       "min: container is empty!"},
      {"max of an undefined matrix", [] { max(Matrix<double>(0, 3)); }, "Failed",
       "max: container is empty!"},
      {"min of an undefined matrix", [] { min(Matrix<complex>()); }, "Failed",
       "min: container is empty!"},
  });
}

}  // namespace extrema_test
}  // namespace korvex
