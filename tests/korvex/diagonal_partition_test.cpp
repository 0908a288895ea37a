// Diagonal partitions: offsets, densities, validation of the elements outside the blocks,
// printing and the refusals.
#include "korvex/diagonal_partition"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "korvex/Exceptions"
#include "list_testing.h"
#include "partition_testing.h"

namespace korvex {
namespace diagonal_partition_test {

using testing::expect_refusals;
using testing::sizes;

// The expected density is one over the size, 1/3 for size 3. It is not the share of the elements
// inside the blocks, which would be (1 + 4) / 9. The printed percentage is the same number rounded
// to six digits.
TEST(DiagonalPartition, PrintsOffsetsAndDensityOnOneLine) {
  const diagonal_partition P(sizes({1, 2}));
  EXPECT_EQ(P.blocks(), 2u);
  EXPECT_EQ(P.size(), 3u);
  std::ostringstream out;
  out << P;
  EXPECT_EQ(out.str(), "Offsets: (0,1,3)  Density (whole block): 33.3333%\n");
  EXPECT_DOUBLE_EQ(P.density(), 1.0 / 3.0);
}

TEST(DiagonalPartition, DensityOfAList) {
  List<diagonal_partition> list;
  list.push_back(diagonal_partition(sizes({1, 2})));
  // Sizes add up over the list, 3 + 5 = 8, which gives 1/8, not the mean of 1/3 and 1/5. The block
  // of size 0 adds nothing.
  list.push_back(diagonal_partition(sizes({4, 0, 1})));
  EXPECT_DOUBLE_EQ(density(list), 1.0 / 8.0);
}

// Every element outside the blocks (0,0), [1,3) x [1,3) and (3,3) of a 4 x 4 matrix, an empty
// block lying between the last two.
TEST(DiagonalPartition, ValidateTestsEveryElementOutsideTheBlocks) {
  const diagonal_partition P(sizes({1, 2, 0, 1}));
  Matrix<double> inside(4, 4, 0.0);
  inside(0, 0) = 1;
  inside(1, 1) = inside(1, 2) = inside(2, 1) = inside(2, 2) = 2;
  inside(3, 3) = 3;
  EXPECT_TRUE(P.validate(inside));
  for (std::size_t r = 0; r < 4; r++)
    for (std::size_t c = 0; c < 4; c++) {
      // All six block elements were set nonzero above, so a zero here marks one of the ten
      // elements outside the blocks.
      if (inside(r, c) != 0.0) continue;
      Matrix<double> real(inside);
      real(r, c) = 1e-12;
      Matrix<complex> cplx;
      cplx = real;
      SCOPED_TRACE(::testing::Message() << "element " << r << "," << c);
      EXPECT_FALSE(P.validate(real));
      EXPECT_FALSE(P.validate(cplx));
      // The tolerance bounds the modulus of a real element but the squared modulus of a complex
      // one. For 1e-12 the complex limits therefore lie either side of 1e-24: 1e-20 accepts and
      // 1e-26 refuses.
      EXPECT_TRUE(P.validate(real, 1e-10));
      EXPECT_TRUE(P.validate(cplx, 1e-20));
      EXPECT_FALSE(P.validate(real, 1e-13));
      EXPECT_FALSE(P.validate(cplx, 1e-26));
    }
}

TEST(DiagonalPartition, Refusals) {
  expect_refusals({
      {"undefined", [] { diagonal_partition(sizes({1})).validate(Matrix<double>()); }, "Undefined",
       "issquare"},
      {"not square",
       [] { diagonal_partition(sizes({1})).validate(Matrix<complex>(1, 2, 0.0), 1.0); },
       "Matrix is not square/undefined", "diagonal_partition::validate"},
      {"other dimension",
       [] {
         // A 3 x 3 matrix passes the square test, so only the comparison with the partition's
         // size, 1 + 1 = 2, can refuse it.
         diagonal_partition(sizes({1, 1})).validate(Matrix<double>(3, 3));
       },
       "Mismatch", "diagonal_partition::validate"},
  });
}

}  // namespace diagonal_partition_test
}  // namespace korvex
