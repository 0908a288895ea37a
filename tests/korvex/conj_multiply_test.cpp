// Element-wise conjugate products on lists and matrices, against the complex arithmetic.
#include "korvex/conj_multiply"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "korvex/Exceptions"
#include "list_testing.h"

namespace korvex {
namespace conj_multiply_test {

using testing::expect_refusals;

// Fill for a destination that must be overwritten: NaN compares unequal to everything, itself
// included, so an element left untouched fails an equality check.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Distinct values with both signs in both parts; shift tells lists apart.
List<complex> values(long n, double shift) {
  // With shift 0 the list starts (-2, -1.25), (-0.5, -0.5), (1, 1.75). At these sizes and shifts
  // the parts are small multiples of 0.25, so products and sums are exact in double and the tests
  // can compare with EXPECT_EQ.
  List<complex> list(n);
  for (long i = 0; i < n; i++) list(i) = complex(1.5 * i - 2 + shift, 0.75 * i * i - 1.25 - shift);
  return list;
}

// 2, 0.5, -1, -2.5 and so on: both signs, and exact in double like the complex values.
List<double> reals(long n) {
  List<double> list(n);
  for (long i = 0; i < n; i++) list(i) = 2.0 - 1.5 * i;
  return list;
}

// The first operand is the conjugated one: (1 - 2i)(3 + 4i) = 11 - 2i, while conjugating b instead
// would give 11 + 2i.
TEST(ConjMultiply, Examples) {
  complex a[1] = {{1, 2}};
  complex b[1] = {{3, 4}};
  double three[1] = {3};
  complex d[1];
  double r[1];
  conj_multiply(BaseList<complex>(1, d), BaseList<complex>(1, a), BaseList<complex>(1, b));
  EXPECT_EQ(d[0], complex(11, -2));
  // A real destination receives just the real part, 1 * 3 + 2 * 4 = 11.
  conj_multiply(BaseList<double>(1, r), BaseList<complex>(1, a), BaseList<complex>(1, b));
  EXPECT_EQ(r[0], 11);
  conj_multiply(BaseList<complex>(1, d), BaseList<complex>(1, a), BaseList<double>(1, three));
  EXPECT_EQ(d[0], complex(3, -6));
}

TEST(ConjMultiply, ListsAgainstComplexArithmetic) {
  const long n = 6;
  const List<complex> a = values(n, 0);
  const List<complex> b = values(n, 0.5);
  const List<double> x = reals(n);
  List<complex> d(n);
  List<double> r(n);
  // Starts from non-zero values, so a conj_mla that overwrote instead of adding would be noticed.
  List<complex> accumulated = values(n, 3);
  const List<complex> before = accumulated;
  // The cast makes the destination a BaseList, whose length must already match, instead of an
  // owning List that would be resized.
  conj_multiply(static_cast<BaseList<complex>&>(d), a, b);
  conj_multiply(r, a, b);
  conj_mla(accumulated, a, b);
  for (long i = 0; i < n; i++) {
    const complex product = conj(a(i)) * b(i);
    EXPECT_EQ(d(i), product) << i;
    EXPECT_EQ(r(i), product.re) << i;
    EXPECT_EQ(accumulated(i), before(i) + product) << i;
  }
  // A real b must act like a complex number with imaginary part 0.
  conj_multiply(static_cast<BaseList<complex>&>(d), a, x);
  for (long i = 0; i < n; i++) EXPECT_EQ(d(i), conj(a(i)) * complex(x(i), 0)) << i;

  // In place: the destination may be an operand.
  List<complex> in_place = a;
  // The imaginary part of the product needs the old real part of a, so an element may be stored
  // only after both of its parts are computed.
  conj_multiply(in_place, in_place, b);
  for (long i = 0; i < n; i++) EXPECT_EQ(in_place(i), conj(a(i)) * b(i)) << i;
}

TEST(ConjMultiply, OwningDestinationTakesTheLength) {
  const List<complex> a = values(3, 0);
  const List<complex> b = values(3, 1);
  const List<double> x = reals(3);
  // Empty, shorter, equal and longer destinations: the length has to grow, stay or shrink to 3,
  // and the old contents must not show in the result.
  for (const long start : {0L, 1L, 3L, 7L}) {
    List<complex> d = values(start, 9);
    conj_multiply(d, a, b);
    // Stops here on a wrong length, since the loop below would read past the end of a shorter
    // list.
    ASSERT_EQ(d.size(), 3u) << start;
    for (long i = 0; i < 3; i++) EXPECT_EQ(d(i), conj(a(i)) * b(i)) << start;
    List<complex> dr = values(start, 9);
    conj_multiply(dr, a, x);
    ASSERT_EQ(dr.size(), 3u) << start;
    for (long i = 0; i < 3; i++) EXPECT_EQ(dr(i), conj(a(i)) * complex(x(i), 0)) << start;
  }
  // An empty owning list receives the product instead of an accumulation.
  List<complex> empty;
  // Just the empty list is sized this way; LengthRefusals shows that an owning list of another
  // non-zero length is refused.
  conj_mla(empty, a, b);
  ASSERT_EQ(empty.size(), 3u);
  for (long i = 0; i < 3; i++) EXPECT_EQ(empty(i), conj(a(i)) * b(i)) << i;
}

TEST(ConjMultiply, LengthRefusals) {
  const List<complex> a3 = values(3, 0);
  const List<complex> b3 = values(3, 1);
  const List<complex> b2 = values(2, 1);
  const List<double> x2 = reals(2);
  complex d2[2] = {{7, 7}, {7, 7}};
  double r2[2] = {7, 7};
  // The odd length moves around: first d alone has 2 elements, then d and a agree but b has 3,
  // then d and b agree but a has 3. A check of d against a alone would let the second row through.
  expect_refusals({
      {"view d of another length", [&] { conj_multiply(BaseList<complex>(2, d2), a3, b3); },
       "Mismatch", "conj_multiply"},
      {"view d, b of another length", [&] { conj_multiply(BaseList<complex>(2, d2), b2, a3); },
       "Mismatch", "conj_multiply"},
      {"real b of another length", [&] { conj_multiply(BaseList<complex>(2, d2), a3, x2); },
       "Mismatch", "conj_multiply"},
      {"real d of another length", [&] { conj_multiply(BaseList<double>(2, r2), a3, b3); },
       "Mismatch", "conj_multiply"},
      {"conj_mla, view d of another length", [&] { conj_mla(BaseList<complex>(2, d2), a3, b3); },
       "Mismatch", "conj_mla"},
  });
  // The sevens must survive, so the lengths have to be compared before the first element is
  // written.
  EXPECT_EQ(d2[0], complex(7, 7));
  EXPECT_EQ(r2[1], 7);

  // Length 2 matches b2 and x2 but not a3, so a destination resized before a and b are compared
  // would show up as a changed length.
  List<complex> owned = values(2, 5);
  const List<complex> kept = owned;
  List<complex> empty;
  expect_refusals({
      {"owning d, a and b differ", [&] { conj_multiply(owned, a3, b2); }, "Mismatch",
       "conj_multiply"},
      {"owning d, a and real b differ", [&] { conj_multiply(owned, a3, x2); }, "Mismatch",
       "conj_multiply"},
      {"conj_mla, owning d of another length", [&] { conj_mla(owned, a3, b3); }, "Mismatch",
       "conj_mla"},
      {"conj_mla, empty d, a and b differ", [&] { conj_mla(empty, a3, b2); }, "Mismatch",
       "conj_mla"},
  });
  ASSERT_EQ(owned.size(), 2u);
  EXPECT_EQ(owned(0), kept(0));
  EXPECT_EQ(owned(1), kept(1));
  EXPECT_TRUE(empty.empty());
}

// The values fill the matrix row by row: in matrix(2, 3, 0) element (1, 0) is the fourth value,
// (2.5, 5.5).
Matrix<complex> matrix(long rows, long cols, double shift) {
  const List<complex> v = values(rows * cols, shift);
  return Matrix<complex>(rows, cols, v);
}

TEST(ConjEmultiply, Matrices) {
  const Matrix<complex> a = matrix(2, 3, 0);
  const Matrix<complex> b = matrix(2, 3, 0.5);
  // Both destinations start undefined and have to take the 2x3 shape of the operands.
  Matrix<complex> d;
  Matrix<double> r;
  conj_emultiply(d, a, b);
  real_conj_emultiply(r, a, b);
  ASSERT_EQ(d.rows(), 2u);
  ASSERT_EQ(d.cols(), 3u);
  ASSERT_EQ(r.rows(), 2u);
  ASSERT_EQ(r.cols(), 3u);
  for (std::size_t i = 0; i < 2; i++)
    for (std::size_t j = 0; j < 3; j++) {
      EXPECT_EQ(d(i, j), conj(a(i, j)) * b(i, j)) << i << "," << j;
      EXPECT_EQ(r(i, j), (conj(a(i, j)) * b(i, j)).re) << i << "," << j;
    }

  // A destination of the same count keeps its storage and takes the shape.
  Matrix<complex> same_count(3, 2, complex(nan, nan));
  // An unchanged start address shows that going from 3x2 to 2x3, six elements each, did not
  // reallocate.
  const complex* const storage = same_count.begin();
  conj_emultiply(same_count, a, b);
  EXPECT_EQ(same_count.begin(), storage);
  EXPECT_EQ(same_count.rows(), 2u);
  EXPECT_EQ(same_count(1, 2), d(1, 2));
  double block[6];
  // A view cannot be resized, but its six elements can be reshaped from 6x1 to 2x3, with the
  // results landing in block. Element (1, 2) is block[1 * 3 + 2].
  Matrix<double> view(6, 1, block, mxflag::nondynamic);
  real_conj_emultiply(view, a, b);
  EXPECT_EQ(view.begin(), block);
  EXPECT_EQ(block[5], r(1, 2));
}

TEST(ConjEmultiply, Refusals) {
  const Matrix<complex> a23 = matrix(2, 3, 0);
  const Matrix<complex> a32 = matrix(3, 2, 0);
  const Matrix<complex> undefined;
  // Four elements against the six of the operands, so a destination resized before the shapes are
  // compared would be noticed.
  Matrix<complex> d = matrix(2, 2, 4);
  Matrix<double> r(2, 2, 4.0);
  expect_refusals({
      {"2x3 and 3x2", [&] { conj_emultiply(d, a23, a32); }, "Mismatch",
       "conj_emultiply (2x3 matrix vs. 3x2)"},
      {"real, 3x2 and 2x3", [&] { real_conj_emultiply(r, a32, a23); }, "Mismatch",
       "real_conj_emultiply (3x2 matrix vs. 2x3)"},
      {"both undefined", [&] { conj_emultiply(d, undefined, undefined); }, "Undefined",
       "Matrix<T>::row"},
      {"real, both undefined", [&] { real_conj_emultiply(r, undefined, undefined); }, "Undefined",
       "Matrix<T>::row"},
      {"undefined 2x0 operands",
       [&] { conj_emultiply(d, Matrix<complex>(2, 0), Matrix<complex>(2, 0)); }, "Undefined",
       "Matrix<T>::row"},
  });
  // Nothing was written.
  ASSERT_EQ(d.rows(), 2u);
  ASSERT_EQ(d.cols(), 2u);
  EXPECT_EQ(d(1, 1), matrix(2, 2, 4)(1, 1));
  EXPECT_EQ(r(0, 0), 4.0);
}

}  // namespace conj_multiply_test
}  // namespace korvex
