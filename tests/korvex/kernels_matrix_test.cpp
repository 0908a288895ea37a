// The element-wise kernels on dense matrices: shapes compared by rows and columns, empty
// destinations taking the source's shape, matrix with scalar, and the element loop.
#include "korvex/kernels"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "contents_testing.h"
#include "korvex/Exceptions"
#include "korvex/Matrix"
#include "korvex/complex"
#include "list_testing.h"

namespace korvex {
namespace kernels_matrix_test {

using testing::elements;
using testing::expect_refusals;

// Element (r, c) holds 10 r + c + 1.
Matrix<double> numbered(long rows, long cols) {
  // The value encodes the position, so a swapped or misplaced element is noticed: 2x3 gives 1, 2,
  // 3, 11, 12, 13, while 3x2 gives 1, 2, 11, 12, 21, 22.
  Matrix<double> m(rows, cols);
  for (long r = 0; r < rows; r++)
    for (long c = 0; c < cols; c++) m(r, c) = 10.0 * r + c + 1;
  return m;
}

Matrix<complex> complex_numbered(long rows, long cols) {
  // Each imaginary part is -1, which shows whether an operation with real operands leaves
  // imaginary parts alone.
  Matrix<complex> m(rows, cols);
  for (long r = 0; r < rows; r++)
    for (long c = 0; c < cols; c++) m(r, c) = complex(10.0 * r + c + 1, -1);
  return m;
}

TEST(MatrixKernels, Refusals) {
  // Both shapes hold six elements, so a kernel that compared only the counts would accept them.
  Matrix<complex> two_by_three = complex_numbered(2, 3);
  const Matrix<complex> three_by_two = complex_numbered(3, 2);
  const Matrix<double> real_three_by_two = numbered(3, 2);
  Matrix<double> reals = numbered(2, 3);
  Matrix<double> undefined;
  const auto product = [](double& d, double s) { d *= s; };
  double storage[6] = {};
  // The view covers exactly six elements of foreign storage. A 2x2 source needs four, and a
  // nondynamic matrix may not change its count.
  Matrix<double> view(2, 3, storage, mxflag::nondynamic);
  Matrix<double> owner = numbered(3, 3);
  // range(1, 1) selects the single middle row, and the result refers to owner's storage instead of
  // copying it. Assigning this 1x3 source would re-create the 3x3 owner and release the elements
  // still to be read.
  const Matrix<double> rows_of_owner(owner, range(1, 1));
  expect_refusals({
      // Equal element counts, other shapes.
      {"+= 3x2 onto 2x3", [&] { two_by_three += three_by_two; }, "Mismatch", "func_allownull<N,N>"},
      {"+= real 3x2 onto 2x3", [&] { two_by_three += real_three_by_two; }, "Mismatch",
       "func_allownull<N,N>"},
      {"-= 3x2 onto 2x3", [&] { two_by_three -= three_by_two; }, "Mismatch", "subtract_ip<N,N>"},
      {"Mla of 3x2 onto 2x3", [&] { mla(two_by_three, 2.0, real_three_by_two); }, "Mismatch",
       "Mla<N,0,N>"},
      {"Mla from an undefined matrix", [&] { mla(two_by_three, 2.0, undefined); }, "Undefined",
       "Mla<N,0,N>"},
      {"fill an undefined matrix", [&] { undefined = 1.0; }, "Undefined", "assign<N,0>"},
      {"product of 3x2 onto 2x3", [&] { apply_ip2(reals, product, real_three_by_two); }, "Mismatch",
       "Apply_ip2"},
      {"product onto an undefined matrix", [&] { apply_ip2(undefined, product, reals); },
       "Mismatch", "Apply_ip2"},
      {"apply_sd of 2x3 and 3x2",
       [&] {
         // Here the two sources disagree with each other. The destination is undefined and would
         // take any shape, so it cannot be the cause of the mismatch.
         apply_sd(
             undefined, [](double a, double b) { return a + b; }, reals, real_three_by_two);
       },
       "Mismatch", "apply_sd<N,N,N>"},
      {"assign from itself", [&] { assign(reals, reals); }, "Input used as output", "assign"},
      {"nondynamic view of another shape", [&] { assign(view, numbered(2, 2)); }, "Failed",
       "DynamicList<T>: cannot resize nondynamic object"},
      // The source lies inside the storage that the re-created destination would release.
      {"assign from rows of itself", [&] { assign(owner, rows_of_owner); }, "Input used as output",
       "assign"},
  });
  // elements lists the values in storage order without the shape. Equal lists show that the
  // refusals came before the first element was modified.
  EXPECT_EQ(elements(two_by_three), elements(complex_numbered(2, 3)));
  EXPECT_EQ(elements(reals), elements(numbered(2, 3)));
  EXPECT_EQ(elements(owner), elements(numbered(3, 3)));
  // The refused apply_sd must not have given the destination a shape either.
  EXPECT_TRUE(undefined.empty());
}

TEST(MatrixKernels, EmptyDestinationsTakeTheSourceShape) {
  const Matrix<double> source = numbered(2, 3);
  Matrix<complex> sum;
  // An undefined destination counts as zero for += and -=, so it becomes the source or its
  // negative. Element (1, 2) is 13 and widens to (13, 0).
  sum += source;
  ASSERT_EQ(sum.rows(), 2u);
  ASSERT_EQ(sum.cols(), 3u);
  EXPECT_EQ(sum(1, 2), complex(13, 0));
  Matrix<double> negated;
  negated -= source;
  ASSERT_EQ(negated.rows(), 2u);
  EXPECT_EQ(elements(negated), (std::vector<double>{-1, -2, -3, -11, -12, -13}));
  Matrix<complex> scaled;
  // The factor i turns the real source element 11 into 11i, so the product is formed in the
  // destination's complex type.
  Mla(scaled, complex(0, 1), source);
  ASSERT_EQ(scaled.cols(), 3u);
  EXPECT_EQ(scaled(1, 0), complex(0, 11));
  Matrix<double> first;
  // Unlike apply_ip2, which refuses an undefined destination, this form copies the source and does
  // not call the function. Squares or zeros would appear if it did.
  apply_ip2_allownull(
      first, [](double& d, double s) { d *= s; }, source);
  EXPECT_EQ(elements(first), elements(source));
  Matrix<double> built;
  apply_sd(
      built, [](double a, double b) { return a * b; }, source, source);
  ASSERT_EQ(built.rows(), 2u);
  // Element (1, 1) of the source is 12, and 12 * 12 is 144.
  EXPECT_EQ(built(1, 1), 144);
}

TEST(MatrixKernels, ElementByElement) {
  Matrix<complex> z = complex_numbered(2, 2);
  // The steps build on one another, so their order matters. Element (1, 1) goes from (12, -1) to
  // (24, -2) here, then to (36, -2) when the real matrix is added.
  z += complex_numbered(2, 2);
  EXPECT_EQ(elements(z), (std::vector<complex>{{2, -2}, {4, -2}, {22, -2}, {24, -2}}));
  z += numbered(2, 2);  // real parts only
  EXPECT_EQ(z(1, 1), complex(36, -2));
  z -= complex_numbered(2, 2);
  EXPECT_EQ(z(0, 0), complex(2, -1));
  // A real factor and a real source change only the real parts.
  mla(z, -1.0, numbered(2, 2));
  EXPECT_EQ(elements(z), (std::vector<complex>{{1, -1}, {2, -1}, {11, -1}, {12, -1}}));
  // Multiplying (2, -1) by i gives (1, 2): the parts swap and the old imaginary part changes sign.
  z *= complex(0, 1);
  EXPECT_EQ(z(0, 1), complex(1, 2));

  Matrix<double> reals = numbered(2, 2);
  apply_ip2(
      reals, [](double& d, double s) { d *= s; }, numbered(2, 2));
  EXPECT_EQ(elements(reals), (std::vector<double>{1, 4, 121, 144}));
  reals *= 0.5;
  EXPECT_EQ(reals(1, 0), 60.5);
  reals = 3.0;
  EXPECT_EQ(elements(reals), std::vector<double>(4, 3.0));
}

TEST(MatrixKernels, RealPartsAndWidening) {
  Matrix<complex> z(2, 3);
  // Real and imaginary parts come from separate ranges, 0 to 5 and 10 to 15, so taking the wrong
  // part cannot go unnoticed.
  for (int i = 0; i < 6; i++) z.begin()[i] = complex(i, 10 + i);
  Matrix<double> real;
  real = z;
  ASSERT_EQ(real.rows(), 2u);
  ASSERT_EQ(real.cols(), 3u);
  EXPECT_EQ(elements(real), (std::vector<double>{0, 1, 2, 3, 4, 5}));
  // The destination already has a shape, 1x1, which apply must replace by the source's 2x3 instead
  // of reporting a mismatch.
  Matrix<double> imaginary(1, 1, 0.0);
  apply(imaginary, imag_part_of(), z);
  ASSERT_EQ(imaginary.rows(), 2u);
  EXPECT_EQ(elements(imaginary), (std::vector<double>{10, 11, 12, 13, 14, 15}));
  Matrix<complex> widened;
  assign(widened, real);
  EXPECT_EQ(widened(1, 2), complex(5, 0));
}

TEST(MatrixKernels, DuplicateStructureGivesTheShape) {
  Matrix<double> m = numbered(2, 3);
  const double* storage = m.begin();
  // The six values stay in place while the row length changes from 3 to 2, so the value 3 moves
  // from (0, 2) to (1, 0).
  duplicate_structure(m, numbered(3, 2));  // same count: a reshape, storage and values kept
  EXPECT_EQ(m.rows(), 3u);
  EXPECT_EQ(m.cols(), 2u);
  EXPECT_EQ(m.begin(), storage);
  EXPECT_EQ(elements(m), elements(numbered(2, 3)));
  duplicate_structure(m, m);  // matrices are not tested for overlap
  EXPECT_EQ(m.rows(), 3u);
  // Sixteen elements do not match the count of six, so this is a new size and not a reshape. The
  // element type of the source plays no part.
  duplicate_structure(m, Matrix<complex>(4, 4));
  EXPECT_EQ(m.rows(), 4u);
  EXPECT_EQ(m.size(), 16u);
}

TEST(MatrixKernels, ShrunkStorageIsWalkedByShape) {
  // After a shrinking resize the storage holds more elements than rows x cols: only the
  // first rows x cols are visited.
  Matrix<double> m = numbered(3, 3);
  m.resize(2, 2);
  ASSERT_EQ(m.size(), 9u);
  // The first four stored values 1, 2, 3, 11 now form the 2x2 matrix and gain 100. The remaining
  // five must stay as they were.
  m += Matrix<double>(2, 2, 100.0);
  const std::vector<double> want = {101, 102, 103, 111, 12, 13, 21, 22, 23};
  EXPECT_EQ(std::vector<double>(m.begin(), m.begin() + 9), want);
  Matrix<double> copy;
  // The copy is sized by rows times columns, hence four elements, although m.size() is still nine.
  assign(copy, m);
  EXPECT_EQ(copy.size(), 4u);
  EXPECT_EQ(elements(copy), (std::vector<double>{101, 102, 103, 111}));
}

TEST(MatrixKernels, LoopVisitsEveryElementOnceInOrder) {
  for (long rows = 0; rows <= 3; rows++) {
    for (long cols = 0; cols <= 3; cols++) {
      Matrix<double> m(rows, cols, 0.0);
      // The addresses are recorded because every element is 0.0 and values could not tell the
      // visits apart. Shapes with zero rows or columns must produce no visit.
      std::vector<const double*> visited;
      apply_ip([&visited](double& x) { visited.push_back(&x); }, m);
      ASSERT_EQ(visited.size(), std::size_t(rows * cols)) << rows << "x" << cols;
      for (long i = 0; i < rows * cols; i++) EXPECT_EQ(visited[i], m.begin() + i) << i;
    }
  }
  // Through a sub-matrix view: row-major over the selection.
  Matrix<double> m = numbered(3, 3);
  List<std::size_t> order;
  order.push_back(2);
  order.push_back(0);
  std::vector<double> seen;
  // Rows and columns are both taken in the order 2, 0, so the visits are (2, 2), (2, 0), (0, 2),
  // (0, 0), or 23, 21, 3, 1.
  apply_ip([&seen](double& x) { seen.push_back(x); }, m(order, order));
  EXPECT_EQ(seen, (std::vector<double>{23, 21, 3, 1}));
}

}  // namespace kernels_matrix_test
}  // namespace korvex
