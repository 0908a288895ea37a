// Diagonal lists combined with matrices and lists: known values, random cases against the
// dense diagonal, in-place use, the order of summation and every refusal.
#include "korvex/diagonal_ops"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "contents_testing.h"
#include "korvex/Exceptions"
#include "korvex/List"
#include "korvex/Matrix"
#include "korvex/ScratchList"
#include "korvex/range"
#include "list_testing.h"
#include "matrix_testing.h"

namespace korvex {
namespace diagonal_ops_test {

using testing::diagonal_matrix;
using testing::expect_refusals;
using testing::identical;
using testing::matches;
using testing::matrix_of;
using testing::Op;
using testing::product_seed;
using testing::random_list;
using testing::random_matrix;
using testing::reference_product;

const complex i_unit(0.0, 1.0);

// The list is built from a count and a pointer, so the braced values first go into a vector, which
// holds them contiguously.
List<complex> complex_list(std::initializer_list<complex> values) {
  const std::vector<complex> v(values);
  return List<complex>(long(v.size()), v.data());
}

// Conjugates a list of its own and leaves the argument alone, so that the tests can build the
// expected diagonal from the same d they pass to the product.
List<complex> conjugated(const BaseList<complex>& d) {
  List<complex> c(d);
  for (size_t i = 0; i < c.size(); ++i) c[i] = conj(c[i]);
  return c;
}

// With the identity as the other operand the result is the conjugated diagonal itself: i becomes
// -i and the real 2 stays. Both the right and the left product must give it.
TEST(DiagonalOps, ConjugatedDiagonalProductsKnownValues) {
  const Matrix<complex> identity2 = identity<complex>(2);
  const List<complex> d = complex_list({i_unit, complex(2.0)});
  const Matrix<complex> expected = matrix_of<complex>(2, 2, {-i_unit, 0.0, 0.0, 2.0});
  Matrix<complex> right, left;
  multiply_conj(right, identity2, d);
  conj_multiply(left, d, identity2);
  EXPECT_TRUE(identical(right, expected));
  EXPECT_TRUE(identical(left, expected));

  // A list of one takes the first row of B.
  const Matrix<complex> b = matrix_of<complex>(3, 3, {1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0});
  // The length of d sets the number of rows, so one element against a 3 x 3 matrix gives a 1 x 3
  // result, the first row times -i.
  Matrix<complex> first;
  conj_multiply(first, complex_list({i_unit}), b);
  EXPECT_TRUE(identical(first, matrix_of<complex>(1, 3, {-i_unit, -2.0 * i_unit, -3.0 * i_unit})));
}

// A diagonal on the right scales columns and one on the left scales rows, so d must have four
// elements to go with the 5 x 4 matrix. The reference multiplies by a full diagonal matrix
// instead.
TEST(DiagonalOps, ConjugatedDiagonalProductsAgainstTheDenseDiagonal) {
  std::mt19937_64 rng(product_seed);
  SCOPED_TRACE(::testing::Message() << "seed " << product_seed);
  // All operands are drawn in turn from one generator, so adding or moving a draw changes those
  // that follow it.
  const Matrix<complex> a = random_matrix<complex>(rng, 5, 4),
                        b = random_matrix<complex>(rng, 4, 4);
  const Matrix<double> ra = random_matrix<double>(rng, 5, 4), rb = random_matrix<double>(rng, 4, 4);
  const List<complex> d4 = random_list<complex>(rng, 4), d3 = random_list<complex>(rng, 3);
  const Matrix<complex> right_diag = diagonal_matrix(conjugated(d4));
  Matrix<complex> c;
  multiply_conj(c, a, d4);
  EXPECT_TRUE(matches(c, reference_product(a, Op::none, right_diag, Op::none)));
  multiply_conj(c, ra, d4);
  EXPECT_TRUE(matches(c, reference_product(ra, Op::none, right_diag, Op::none)));
  conj_multiply(c, d4, b);
  EXPECT_TRUE(
      matches(c, reference_product(diagonal_matrix(conjugated(d4)), Op::none, b, Op::none)));
  // Three elements against four rows leave out the last row of the real matrix. Each element is a
  // single product, so it is compared exactly.
  conj_multiply(c, d3, rb);  // the first three rows
  ASSERT_EQ(c.rows(), 3u);
  for (size_t i = 0; i < 3; ++i)
    for (size_t j = 0; j < 4; ++j) EXPECT_EQ(c(i, j), conj(d3[i]) * rb(i, j));

  // In place: dest is the matrix operand.
  Matrix<complex> in_place = a;
  // Working in place must give the identical result to a separate destination, not just a close
  // one, so this is not compared with the dense reference.
  multiply_conj(in_place, in_place, d4);
  multiply_conj(c, a, d4);
  EXPECT_TRUE(identical(in_place, c));
  Matrix<complex> square = b;
  // In place on the left works here because d is as long as the matrix has rows; a shorter d is
  // among the refusals below.
  conj_multiply(square, d4, square);
  conj_multiply(c, d4, b);
  EXPECT_TRUE(identical(square, c));
}

TEST(DiagonalOps, TraceOfDiagonalTimesMatrix) {
  const Matrix<complex> b = matrix_of<complex>(2, 2, {1.0, 5.0, 7.0, i_unit});
  // Only the diagonal counts: 1 * 1 + 2 * i = 1 + 2i, and the 5 and 7 off it do not enter.
  EXPECT_EQ(trace(complex_list({1.0, 2.0}), b), complex(1.0, 2.0));
  std::mt19937_64 rng(product_seed);
  SCOPED_TRACE(::testing::Message() << "seed " << product_seed);
  const Matrix<complex> m = random_matrix<complex>(rng, 6, 6);
  const List<complex> d = random_list<complex>(rng, 6);
  complex sum(0.0);
  // The sum runs from the last element down, because the comparison is exact and another order
  // could round differently. Testing before the decrement lets the unsigned index reach 0 and
  // stop.
  for (size_t i = 6; i-- > 0;) sum += d[i] * m(i, i);
  EXPECT_EQ(trace(d, m), sum);
}

TEST(DiagonalOps, MlaOntoTheDiagonal) {
  const double values[] = {1, 2};
  const List<double> d(2, values);
  // An undefined destination is taken as a zero matrix of the size of d, so the diagonal becomes 3
  // * 1 and 3 * 2.
  Matrix<complex> empty;
  mla(empty, 3.0, d);
  EXPECT_TRUE(identical(empty, matrix_of<complex>(2, 2, {3.0, 0.0, 0.0, 6.0})));
  Matrix<complex> ones(2, 2, complex(1.0));
  // An existing matrix is added to: 1 + 3 and 1 + 6 on the diagonal, while the other elements keep
  // their 1.
  mla(ones, 3.0, d);
  EXPECT_TRUE(identical(ones, matrix_of<complex>(2, 2, {4.0, 1.0, 1.0, 7.0})));
  Matrix<complex> by_i(2, 2, complex(1.0));
  // An imaginary scale on a real list needs complex sums: 1 + i * 1 and 1 + i * 2.
  mla(by_i, i_unit, d);
  EXPECT_TRUE(
      identical(by_i, matrix_of<complex>(2, 2, {complex(1.0, 1.0), 1.0, 1.0, complex(1.0, 2.0)})));
  Matrix<complex> empty_i;
  mla(empty_i, i_unit, d);
  EXPECT_TRUE(identical(empty_i, matrix_of<complex>(2, 2, {i_unit, 0.0, 0.0, 2.0 * i_unit})));
  // A real scale leaves imaginary parts alone.
  Matrix<complex> imaginary(1, 1, complex(0.0, 4.0));
  mla(imaginary, 2.0, List<double>(1, 1.0));
  EXPECT_EQ(imaginary(0, 0), complex(2.0, 4.0));
}

TEST(DiagonalOps, FullMakesTheDiagonalMatrix) {
  const double values[] = {1.5, -2, 0.25};
  // The destination starts larger than the list and full of nines, so the test shows that it is
  // resized to 3 x 3 and that the elements off the diagonal are set to zero.
  Matrix<complex> m(5, 5, complex(9.0));
  full(m, List<double>(3, values));
  EXPECT_TRUE(
      identical(m, matrix_of<complex>(3, 3, {1.5, 0.0, 0.0, 0.0, -2.0, 0.0, 0.0, 0.0, 0.25})));
  full(m, List<double>());
  EXPECT_TRUE(m.empty());
}

TEST(DiagonalOps, RealMlaOfLists) {
  List<double> real_dest(1, 0.0);
  // The product (1 + i)(2 - i) is 3 + i, without conjugation, and only its real part 3 is added. A
  // conjugated first factor would give 1 instead.
  real_mla(real_dest, complex_list({complex(1.0, 1.0)}), complex(2.0, -1.0));
  EXPECT_EQ(real_dest[0], 3.0);
  List<complex> complex_dest = complex_list({complex(0.0, 5.0)});
  real_mla(complex_dest, complex_list({complex(1.0, 1.0)}), complex(2.0, -1.0));
  // The real part goes from 0 to 3, and the imaginary 5 already there is not touched.
  EXPECT_EQ(complex_dest[0], complex(3.0, 5.0));
}

TEST(DiagonalOps, NormSumsFromTheLastElement) {
  EXPECT_EQ(norm(List<double>()), 0.0);
  EXPECT_EQ(norm(List<complex>()), 0.0);
  const double three_four[] = {3, 4};
  // The result is the sum of squares without a root: 9 + 16 = 25, not 5.
  EXPECT_EQ(norm(List<double>(2, three_four)), 25.0);
  EXPECT_EQ(norm(complex_list({complex(1.0, 1.0)})), 2.0);
  // Four squares of 2^-54 after 1: summed from the last they reach 2^-52 before meeting 1;
  // summed from the first each would be lost.
  const double tiny = std::ldexp(1.0, -27);
  const double values[] = {1.0, tiny, tiny, tiny, tiny};
  // Doubles just above 1 are 2^-52 apart, so adding a single 2^-54 to 1 rounds back to 1. This
  // makes the direction of the sum part of what callers get, and the comparison has to be exact to
  // see it.
  EXPECT_EQ(norm(List<double>(5, values)), 1.0 + std::ldexp(1.0, -52));
}

TEST(DiagonalOps, DiagopAddsToTheDiagonal) {
  const double values[] = {1, 2};
  const List<double> v(2, values);
  Matrix<double> real(2, 2, 1.0);
  // The list is added, not assigned: 1 + 1 = 2 and 1 + 2 = 3.
  diagop(real, v);
  const double expected[] = {2, 1, 1, 3};
  EXPECT_TRUE(identical(real, Matrix<double>(2, 2, expected)));
  Matrix<complex> z(2, 2, complex(1.0, 1.0));
  diagop(z, v);
  EXPECT_TRUE(identical(
      z, matrix_of<complex>(
             2, 2, {complex(2.0, 1.0), complex(1.0, 1.0), complex(1.0, 1.0), complex(3.0, 1.0)})));
  // This goes on from the matrix left by the real list: 2 + i plus i is 2 + 2i, and 3 + i minus i
  // is 3.
  diagop(z, complex_list({i_unit, -i_unit}));
  EXPECT_EQ(z(0, 0), complex(2.0, 2.0));
  EXPECT_EQ(z(1, 1), complex(3.0, 0.0));
  EXPECT_EQ(z(0, 1), complex(1.0, 1.0));
}

// Each element is the conjugate of u1 times u2: -i * i = 1, then (1 - i) * i = 1 + i, then 2 * (3
// - i) = 6 - 2i. The same values are wanted in a list that starts too short, in a scratch list and
// in place of u1.
TEST(DiagonalOps, IsimtransIdentityOfDiagonals) {
  const List<complex> u1 = complex_list({i_unit, complex(1.0, 1.0), 2.0});
  const List<complex> u2 = complex_list({i_unit, complex(0.0, 1.0), complex(3.0, -1.0)});
  const std::vector<complex> expected = {1.0, complex(1.0, 1.0), complex(6.0, -2.0)};
  List<complex> dest(1);
  unitary_isimtrans_identity(dest, u1, u2);
  // Copying the whole range into a vector makes the comparison cover the length as well as the
  // values.
  EXPECT_EQ(std::vector<complex>(dest.vector(), dest.end()), expected);
  ScratchList<complex, 96> scratch;
  unitary_isimtrans_identity(scratch, u1, u2);
  EXPECT_EQ(std::vector<complex>(scratch.vector(), scratch.end()), expected);
  List<complex> in_place = u1;
  unitary_isimtrans_identity(in_place, in_place, u2);
  EXPECT_EQ(std::vector<complex>(in_place.vector(), in_place.end()), expected);
}

// Each entry holds a label, the call, the kind of exception and its text. Destinations are made
// inside the calls, so no case sees what an earlier one left.
TEST(DiagonalOps, Refusals) {
  const char* clash = "Input used as output";
  // The elements are all 1 because only the shape matters to these refusals.
  auto c = [](long r, long k) { return Matrix<complex>(r, k, complex(1.0)); };
  const List<complex> z2(2, complex(1.0)), z3(3, complex(1.0));
  const List<double> d2(2, 1.0), d3(3, 1.0);
  expect_refusals({
      {"multiply_conj: A undefined",
       [&] {
         Matrix<complex> d;
         multiply_conj(d, Matrix<complex>(), z2);
       },
       "Undefined", "multiply_conj"},
      {"multiply_conj: real A undefined",
       [&] {
         Matrix<complex> d;
         multiply_conj(d, Matrix<double>(), z2);
       },
       "Undefined", "multiply_conj"},
      {"multiply_conj: length",
       [&] {
         Matrix<complex> d;
         multiply_conj(d, c(2, 3), z2);
       },
       "Mismatch", "multiply_conj"},
      {"multiply_conj: dest part of A",
       [&] {
         auto a = c(4, 2);
         // The destination covers some rows of A only. Unlike a destination that is A itself, such
         // a partial overlap is refused.
         Matrix<complex> rows(a, range(1, 2));
         multiply_conj(rows, a, z2);
       },
       clash, "multiply_conj"},
      {"multiply_conj: dest holds d",
       [&] {
         auto d = c(2, 2);
         // The multipliers lie in the first row of the destination, so writing the product would
         // change them while they are still needed.
         multiply_conj(d, c(2, 2), d.row(0));
       },
       clash, "multiply_conj"},
      {"conj_multiply: B undefined",
       [&] {
         Matrix<complex> d;
         conj_multiply(d, z2, Matrix<complex>());
       },
       "Undefined", "conj_multiply"},
      {"conj_multiply: B not square",
       [&] {
         Matrix<complex> d;
         conj_multiply(d, z2, c(2, 3));
       },
       "Mismatch", "conj_multiply"},
      {"conj_multiply: B not square, one element",
       [&] {
         Matrix<complex> d;
         // A list of one may be shorter than B, but that does not lift the rule that B is square.
         conj_multiply(d, List<complex>(1, complex(1.0)), c(2, 3));
       },
       "Mismatch", "conj_multiply"},
      {"conj_multiply: d longer than B",
       [&] {
         Matrix<complex> d;
         // A shorter d selects the first rows; a longer one has no rows to scale and is refused.
         conj_multiply(d, z3, c(2, 2));
       },
       "Mismatch", "conj_multiply"},
      {"conj_multiply: d empty",
       [&] {
         Matrix<complex> d;
         conj_multiply(d, List<complex>(), c(2, 2));
       },
       "Undefined", "Matrix<T>::vector"},
      {"conj_multiply: in place with a shorter d",
       [&] {
         auto b = c(3, 3);
         // Two elements would give a 2 x 3 result in a matrix that is also the 3 x 3 source, so
         // working in place needs a d of full length.
         conj_multiply(b, z2, b);
       },
       clash, "conj_multiply"},
      {"trace: B undefined", [&] { trace(z2, Matrix<complex>()); }, "Undefined", "issquare"},
      {"trace: B not square", [&] { trace(z2, c(2, 3)); }, "Matrix is not square/undefined",
       "trace"},
      {"trace: length", [&] { trace(z3, c(2, 2)); }, "Mismatch", "trace"},
      {"mla: not square",
       [&] {
         auto d = c(2, 3);
         mla(d, 1.0, d2);
       },
       "Matrix is not square/undefined", "mla"},
      {"mla: length",
       [&] {
         auto d = c(2, 2);
         mla(d, i_unit, d3);
       },
       "Mismatch", "mla"},
      {"real_mla: lengths",
       [&] {
         List<double> d(2, 0.0);
         // The text gives the destination length first and the source length second. The
         // destination is not resized to fit, since its old values are part of the sum.
         real_mla(d, z3, i_unit);
       },
       "Mismatch", "real_mla (2 vs. 3)"},
      {"real_mla complex: lengths",
       [&] {
         List<complex> d(3, complex(0.0));
         real_mla(d, z2, i_unit);
       },
       "Mismatch", "real_mla (3 vs. 2)"},
      {"diagop: undefined",
       [&] {
         Matrix<double> m;
         // An undefined matrix is refused here, whereas mla creates one from the list.
         diagop(m, d2);
       },
       "Undefined", "issquare"},
      {"diagop: not square",
       [&] {
         Matrix<double> m(2, 3, 0.0);
         diagop(m, d2);
       },
       "Matrix is not square/undefined", "diagop"},
      {"diagop: length",
       [&] {
         auto m = c(3, 3);
         diagop(m, d2);
       },
       "Mismatch", "diagop"},
      {"diagop complex list: length",
       [&] {
         auto m = c(3, 3);
         diagop(m, z2);
       },
       "Mismatch", "diagop"},
      {"isimtrans identity: lengths",
       [&] {
         List<complex> d;
         unitary_isimtrans_identity(d, z2, z3);
       },
       "Mismatch", "unitary_isimtrans_identity"},
      {"isimtrans identity: dest inside u1",
       [&] {
         List<complex> u = z3;
         // Element 0 of the destination is element 1 of u1, so a write could replace a factor
         // still to be read. Only an exact match with u1 may work in place.
         BaseList<complex> tail(2, u.vector() + 1);
         unitary_isimtrans_identity(tail, BaseList<complex>(2, u.vector()), z2);
       },
       clash, "unitary_isimtrans_identity"},
  });
}

// Refusals made before anything is written leave the destination; the empty list of
// conj_multiply empties it first.
TEST(DiagonalOps, WhatRefusalsLeave) {
  Matrix<complex> d(2, 2, complex(3.0));
  EXPECT_THROW(multiply_conj(d, Matrix<complex>(2, 3, complex(1.0)), List<complex>(2)), Mismatch);
  EXPECT_THROW(mla(d, 1.0, List<double>(3, 1.0)), Mismatch);
  EXPECT_THROW(diagop(d, List<double>(3, 1.0)), Mismatch);
  // Three different refusals have gone by, and the shape and each 3 are intact because the lengths
  // are checked before any write.
  EXPECT_TRUE(identical(d, Matrix<complex>(2, 2, complex(3.0))));
  List<double> r(2, 4.0);
  EXPECT_THROW(real_mla(r, List<complex>(3, complex(1.0)), i_unit), Mismatch);
  EXPECT_EQ(r[0], 4.0);
  // Here the matrix is lost although the call fails, so a caller that catches this exception
  // cannot go on using the old contents.
  EXPECT_THROW(conj_multiply(d, List<complex>(), Matrix<complex>(2, 2, complex(1.0))), Undefined);
  EXPECT_TRUE(d.empty());
}

}  // namespace diagonal_ops_test
}  // namespace korvex
