// Block copies: the exact shared-storage test of strided views, copies between matrices and
// blocks, transposed copies and the refusals.
#include "korvex/block_copy"

#include <gtest/gtest.h>

#include "korvex/Exceptions"
#include "list_testing.h"

namespace korvex {
namespace block_copy_test {

using testing::expect_refusals;

// Element n in storage order becomes n - ni, so no two elements are equal and a value copied to
// the wrong place shows. Except for element 0, which is zero, a missing conjugation shows as well.
Matrix<complex> numbered(long rows, long cols) {
  Matrix<complex> m(rows, cols);
  for (std::size_t n = 0; n < m.size(); n++) m.begin()[n] = complex(double(n), -double(n));
  return m;
}

// range takes inclusive ends, hence the -1: block(m, 1, 2, 2, 3) covers rows 1 to 2 and columns 2
// to 4. A count of 0 gives an end below the start, which is how the empty view is made. The result
// refers to m's own elements, so writing to it changes m.
RawMatrix<complex> block(Matrix<complex>& m, int r0, int rows, int c0, int cols) {
  return RawMatrix<complex>(m, range(r0, r0 + rows - 1), range(c0, c0 + cols - 1));
}

// Overlapping address spans are not enough to count as sharing. The side by side blocks interleave
// in memory row by row, yet have no element in common. In the last two cases the views differ in
// step: elements 1 and 3 miss element 0, while a run of all 36 elements includes the corner (5,
// 5).
TEST(BlockCopy, SharedStorageIsExact) {
  Matrix<complex> m = numbered(6, 6), other = numbered(6, 6);
  struct Case {
    const char* name;
    RawMatrix<complex> a, b;
    bool shared;
  };
  const Case cases[] = {
      {"same block", block(m, 0, 3, 0, 3), block(m, 0, 3, 0, 3), true},
      {"side by side", block(m, 0, 3, 0, 3), block(m, 0, 3, 3, 3), false},
      {"one element in common", block(m, 0, 3, 0, 3), block(m, 2, 3, 2, 3), true},
      {"corner to corner", block(m, 0, 3, 0, 3), block(m, 3, 3, 3, 3), false},
      {"upper and lower", block(m, 0, 2, 2, 2), block(m, 2, 2, 0, 2), false},
      {"lower and upper", block(m, 2, 2, 0, 2), block(m, 0, 2, 2, 2), false},
      {"column and row", block(m, 0, 6, 4, 1), block(m, 3, 1, 0, 6), true},
      {"column beside a row", block(m, 0, 3, 4, 1), block(m, 3, 1, 0, 4), false},
      {"another matrix", block(m, 0, 6, 0, 6), block(other, 0, 6, 0, 6), false},
      {"empty view", block(m, 0, 0, 0, 6), block(m, 0, 6, 0, 6), false},
      {"other step over the same span", RawMatrix<complex>(2, 1, m.vector() + 1, 2),
       block(m, 0, 1, 0, 1), false},
      {"other step, span overlapping", RawMatrix<complex>(36, 1, m.vector(), 1),
       block(m, 5, 1, 5, 1), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shares_storage(c.a, c.b), c.shared) << c.name;
    // Both argument orders are tried, because the answer must not depend on which view begins
    // first or has the larger step.
    EXPECT_EQ(shares_storage(c.b, c.a), c.shared) << c.name << " (reversed)";
  }
}

TEST(BlockCopy, MatrixIntoBlockAndBack) {
  Matrix<complex> m = numbered(4, 5);
  // This copy needs its own elements, since the next copy_block writes into m through a view.
  const Matrix<complex> before(m);
  const Matrix<complex> source = numbered(2, 3);
  copy_block(block(m, 1, 2, 2, 3), source);
  for (std::size_t i = 0; i < 4; i++)
    for (std::size_t j = 0; j < 5; j++) {
      // No upper bound on j is needed: the block starts at column 2 and is 3 wide, so it ends at
      // the last of the 5 columns. For example, m(2, 4) must equal source(1, 2).
      const bool inside = i >= 1 && i < 3 && j >= 2;
      EXPECT_EQ(m(i, j), inside ? source(i - 1, j - 2) : before(i, j)) << i << "," << j;
    }

  // The destination starts as 7x7 to show that a whole matrix takes the shape of the block copied
  // into it, whereas a block as destination keeps its shape and refuses another.
  Matrix<complex> out = numbered(7, 7);
  copy_block(out, block(m, 1, 2, 2, 3));
  ASSERT_EQ(out.rows(), 2u);
  ASSERT_EQ(out.cols(), 3u);
  for (std::size_t i = 0; i < 2; i++)
    for (std::size_t j = 0; j < 3; j++) EXPECT_EQ(out(i, j), source(i, j));

  Matrix<double> real(2, 2, 0.0);
  Matrix<double> small(1, 2, 3.0);
  // Only row 1 is the destination, so row 0 must keep its zeros.
  copy_block(RawMatrix<double>(real, range(1, 1), range(0, 1)), small);
  EXPECT_EQ(real(0, 0), 0.0);
  EXPECT_EQ(real(1, 1), 3.0);
  // A matrix without a shape is accepted as destination. It receives column 1 of real, which is 0
  // then 3, as a 2x1 matrix.
  Matrix<double> undefined;
  copy_block(undefined, RawMatrix<double>(real, range(0, 1), range(1, 1)));
  EXPECT_EQ(undefined.rows(), 2u);
  EXPECT_EQ(undefined(1, 0), 3.0);
}

TEST(BlockCopy, TransposedCopies) {
  Matrix<complex> m = numbered(5, 5);
  // Source and destination lie in the same matrix but share no element, so the copy is allowed.
  // The 3x2 block at the upper right fills the 2x3 block at the lower left.
  conj_transpose_block(block(m, 3, 2, 0, 3), block(m, 0, 3, 3, 2));
  for (std::size_t i = 0; i < 3; i++)
    for (std::size_t j = 3; j < 5; j++) EXPECT_EQ(m(j, i), conj(m(i, j))) << i << "," << j;

  Matrix<double> real(2, 3);
  for (std::size_t n = 0; n < 6; n++) real.begin()[n] = double(n);
  Matrix<double> t(3, 2, 0.0);
  transpose_block(RawMatrix<double>(t), RawMatrix<double>(real));
  for (std::size_t i = 0; i < 2; i++)
    for (std::size_t j = 0; j < 3; j++) EXPECT_EQ(t(j, i), real(i, j));
}

TEST(BlockCopy, Refusals) {
  Matrix<complex> m = numbered(4, 4);
  const Matrix<complex> before(m);
  // The blocks in the conj_transpose shape case do not overlap, so only the shape can be refused:
  // the 2x3 source becomes 3x2 and does not fit the 2x3 destination.
  expect_refusals({
      {"undefined source", [&] { copy_block(block(m, 0, 2, 0, 2), Matrix<complex>()); },
       "Undefined", "Matrix<T>::vector"},
      {"source is the matrix of the block", [&] { copy_block(block(m, 0, 4, 0, 4), m); },
       "Input used as output", "assign"},
      {"shape", [&] { copy_block(block(m, 0, 3, 0, 3), numbered(2, 2)); }, "Mismatch",
       "RawMatrix::create (2x2 matrix vs. 3x3)"},
      {"matrix from its own block", [&] { copy_block(m, block(m, 1, 2, 1, 2)); },
       "Input used as output", "assign"},
      {"conj_transpose onto itself",
       [&] { conj_transpose_block(block(m, 0, 2, 0, 2), block(m, 1, 2, 1, 2)); },
       "Input used as output", "conj_transpose"},
      {"conj_transpose shape",
       [&] { conj_transpose_block(block(m, 0, 2, 0, 3), block(m, 2, 2, 0, 3)); }, "Mismatch",
       "RawMatrix::create (3x2 matrix vs. 2x3)"},
      {"transpose onto itself",
       [] {
         // A square matrix fits its own transpose, which leaves the shared storage as the only
         // ground for refusal.
         Matrix<double> r(2, 2, 1.0);
         transpose_block(RawMatrix<double>(r), RawMatrix<double>(r));
       },
       "Input used as output", "transpose"},
  });
  // Each refusal has to come before the first write, so m must still hold its starting values
  // after all of them.
  for (std::size_t n = 0; n < m.size(); n++) EXPECT_EQ(m.begin()[n], before.begin()[n]);
}

}  // namespace block_copy_test
}  // namespace korvex
