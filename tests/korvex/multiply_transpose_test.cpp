// The transposed real products and their diagonal forms: results against a triple loop,
// the order of summation, transposition identities and the refusals in their order.
#include "korvex/multiply_transpose"

#include <gtest/gtest.h>

#include <vector>

#include "korvex/Exceptions"
#include "korvex/List"
#include "korvex/Matrix"
#include "korvex/range"
#include "list_testing.h"
#include "matrix_testing.h"

namespace korvex {
namespace multiply_transpose_test {

using testing::diagonal_matrix;
using testing::expect_refusals;
using testing::identical;
using testing::matches;
using testing::Op;
using testing::product_seed;
using testing::random_list;
using testing::random_matrix;
using testing::reference_product;

// The same three sizes serve both functions: multiply_transpose takes the operands the other way
// round, rows x shared and cols x shared, and both results are rows x cols.
struct Shape {
  const char* name;
  size_t shared, rows, cols;  // transpose_multiply: A shared x rows, B shared x cols
};

const Shape shapes[] = {
    {"1 x 1", 1, 1, 1}, {"3x2 and 3x4", 3, 2, 4}, {"one shared row", 1, 5, 3},
    {"tall", 30, 4, 3}, {"wide", 2, 17, 19},      {"square 20", 20, 20, 20},
};

// Each shape runs both functions against reference_product, then repeats them with the operands
// swapped.
TEST(TransposeMultiply, AgreesWithTripleLoop) {
  std::mt19937_64 rng(product_seed);
  for (const Shape& c : shapes) {
    SCOPED_TRACE(::testing::Message() << c.name << ", seed " << product_seed);
    const Matrix<double> a = random_matrix<double>(rng, c.shared, c.rows);
    const Matrix<double> b = random_matrix<double>(rng, c.shared, c.cols);
    // The destination starts with the wrong shape and with nonzero contents, so the product must
    // both reshape it and discard the sevens. e below starts undefined and covers the other way
    // in.
    Matrix<double> d(2, 2, 7.0);
    transpose_multiply(d, a, b);
    EXPECT_TRUE(matches(d, reference_product(a, Op::transpose, b, Op::none))) << "A^T B";

    // A B^T with A rows x shared and B cols x shared.
    const Matrix<double> p = random_matrix<double>(rng, c.rows, c.shared);
    const Matrix<double> q = random_matrix<double>(rng, c.cols, c.shared);
    Matrix<double> e;
    multiply_transpose(e, p, q);
    EXPECT_TRUE(matches(e, reference_product(p, Op::none, q, Op::transpose))) << "A B^T";

    // Swapping the operands transposes the result exactly: the terms are the same products
    // summed in the same order.
    Matrix<double> swapped, back;
    // Multiplication of doubles gives the same result in either order, so identical can be asked
    // for here. An order of summation that depended on which operand comes first would break it.
    transpose_multiply(swapped, b, a);
    transpose(back, swapped);
    EXPECT_TRUE(identical(back, d)) << "(A^T B)^T = B^T A";
    multiply_transpose(swapped, q, p);
    transpose(back, swapped);
    EXPECT_TRUE(identical(back, e)) << "(A B^T)^T = B A^T";
  }
}

// Compares exactly with sums written out by hand. Random terms make another order likely to round
// differently, so a change to the direction or start of the loops in either function should show
// up here.
TEST(TransposeMultiply, SumsInTheStatedOrder) {
#ifdef __FMA__
  GTEST_SKIP() << "fused multiply-add may contract the two loops differently";
#endif
  std::mt19937_64 rng(product_seed);
  SCOPED_TRACE(::testing::Message() << "seed " << product_seed);
  // 9 shared rows with 4 and 5 columns: all sizes differ, so a swapped index or extent cannot
  // pass.
  const Matrix<double> a = random_matrix<double>(rng, 9, 4), b = random_matrix<double>(rng, 9, 5);
  Matrix<double> d;
  transpose_multiply(d, a, b);
  for (size_t i = 0; i < 4; ++i)
    for (size_t j = 0; j < 5; ++j) {
      double sum = 0;  // from 0, last row first
      // The index is unsigned, so the test and the decrement are joined: k runs 8, 7, down to 0
      // and the loop ends without k ever being compared with a negative number.
      for (size_t k = 9; k-- > 0;) sum += b(k, j) * a(k, i);
      EXPECT_EQ(d(i, j), sum) << i << "," << j;
    }
  const Matrix<double> p = random_matrix<double>(rng, 3, 7), q = random_matrix<double>(rng, 4, 7);
  Matrix<double> e;
  multiply_transpose(e, p, q);
  for (size_t i = 0; i < 3; ++i)
    for (size_t j = 0; j < 4; ++j) {
      // No zero to start from here: the sum begins with the product at column 6 and goes on with 5
      // down to 0.
      double sum = p(i, 6) * q(j, 6);  // the last term first, then downwards
      for (size_t k = 6; k-- > 0;) sum += p(i, k) * q(j, k);
      EXPECT_EQ(e(i, j), sum) << i << "," << j;
    }
}

// Small enough to follow by hand. b has the rows (1, 2), (3, 4) and (5, 6), and element (i, j) of
// diag(d) b^T is d[i] * b(j, i): the first row is 1, 3, 5 and the last element is 2 * 6 = 12.
TEST(TransposeMultiply, KnownValues) {
  const double b_values[] = {1, 2, 3, 4, 5, 6};
  const Matrix<double> b(3, 2, b_values);
  const double d_values[] = {1, 2};
  const List<double> d(2, d_values);
  Matrix<double> e;
  multiply_transpose(e, d, b);
  const double expected[] = {1, 3, 5, 4, 8, 12};
  EXPECT_TRUE(identical(e, Matrix<double>(2, 3, expected)));

  // Each element sums three products of ones, one for each shared row, hence 3.
  const Matrix<double> a(3, 2, 1.0), four(3, 4, 1.0);
  Matrix<double> t;
  transpose_multiply(t, a, four);
  EXPECT_TRUE(identical(t, Matrix<double>(2, 4, 3.0)));
}

// The diagonal forms against the dense diag(d), element by element exactly: each element is
// one product.
TEST(TransposeMultiply, DiagonalForms) {
  std::mt19937_64 rng(product_seed);
  SCOPED_TRACE(::testing::Message() << "seed " << product_seed);
  const Matrix<double> a = random_matrix<double>(rng, 4, 3);  // 4 x 3
  // The list must be as long as the side of a that it scales: 4 for the rows in A^T diag(d), 3 for
  // the columns in diag(d) A^T.
  const List<double> d4 = random_list<double>(rng, 4), d3 = random_list<double>(rng, 3);
  const List<complex> z4 = random_list<complex>(rng, 4), z3 = random_list<complex>(rng, 3);

  Matrix<double> rt;
  transpose_multiply(rt, a, d4);  // A^T diag(d): 3 x 4
  EXPECT_TRUE(matches(rt, reference_product(a, Op::transpose, diagonal_matrix(d4), Op::none)));
  // A real matrix with a complex list gives a complex result.
  Matrix<complex> ct;
  transpose_multiply(ct, a, z4);
  EXPECT_TRUE(matches(ct, reference_product(a, Op::transpose, diagonal_matrix(z4), Op::none)));
  Matrix<double> rm;
  multiply_transpose(rm, d3, a);  // diag(d) A^T: 3 x 4
  EXPECT_TRUE(matches(rm, reference_product(diagonal_matrix(d3), Op::none, a, Op::transpose)));
  Matrix<complex> cm;
  multiply_transpose(cm, z3, a);
  EXPECT_TRUE(matches(cm, reference_product(diagonal_matrix(z3), Op::none, a, Op::transpose)));
  // r and c index a as stored, so the results, being transposed, are read at (c, r).
  for (size_t r = 0; r < 4; ++r)
    for (size_t c = 0; c < 3; ++c) {
      EXPECT_EQ(rt(c, r), a(r, c) * d4[r]);
      EXPECT_EQ(ct(c, r), z4[r] * a(r, c));
      EXPECT_EQ(rm(c, r), d3[c] * a(r, c));
      EXPECT_EQ(cm(c, r), z3[c] * a(r, c));
    }
}

// Several entries carry two faults at once, and the one reported fixes the order of the checks.
// Each entry gives a name, the call, the kind of error and the text that goes with it. Reordering
// the checks in the functions changes what callers see and fails here.
TEST(TransposeMultiply, RefusalsInTheirOrder) {
  const char* clash = "Input used as output";
  auto m = [](long r, long c) { return Matrix<double>(r, c, 1.0); };
  const List<double> d2(2, 1.0);
  expect_refusals({
      {"A^T B: A undefined, dest is B",
       [&] {
         // Two faults: A is undefined and the destination is B. The undefined A must be reported
         // first.
         auto b = m(2, 2);
         transpose_multiply(b, Matrix<double>(), b);
       },
       "Undefined", "transpose_multiply"},
      {"A^T B: dest is A",
       [&] {
         auto a = m(2, 2);
         transpose_multiply(a, a, m(2, 2));
       },
       clash, "transpose_multiply"},
      {"A^T B: dest is B",
       [&] {
         auto b = m(2, 2);
         transpose_multiply(b, m(2, 2), b);
       },
       clash, "transpose_multiply"},
      {"A^T B: dest a row view of B",
       [&] {
         // The destination is a different Matrix object over part of b's storage, so comparing the
         // objects' identities would not be enough to find the clash.
         auto b = m(4, 2);
         Matrix<double> rows(b, range(1, 2));
         transpose_multiply(rows, m(4, 2), b);
       },
       clash, "transpose_multiply"},
      {"A^T B: dest defined, B undefined",
       [&] {
         // B is undefined while the destination is defined, and the error carries the name
         // Matrix<T>::vector. In the next entry the destination is undefined too, and the same B
         // is refused for its shape instead, as 2 rows against 0.
         auto d = m(2, 2);
         transpose_multiply(d, m(2, 2), Matrix<double>());
       },
       "Undefined", "Matrix<T>::vector"},
      {"A^T B: dest undefined, B undefined",
       [&] {
         Matrix<double> d;
         transpose_multiply(d, m(2, 2), Matrix<double>());
       },
       "Mismatch", "transpose_multiply (2x2 matrix vs. 0x0)"},
      {"A^T B: rows differ",
       [&] {
         Matrix<double> d;
         transpose_multiply(d, m(3, 2), m(2, 4));
       },
       "Mismatch", "transpose_multiply (3x2 matrix vs. 2x4)"},
      {"A B^T: dest defined, A undefined, dest is B",
       [&] {
         // Here the undefined operand is reported under Matrix<T>::vector rather than under the
         // function's own name, and still ahead of the clash with B.
         auto b = m(2, 2);
         multiply_transpose(b, Matrix<double>(), b);
       },
       "Undefined", "Matrix<T>::vector"},
      {"A B^T: dest defined, B undefined, dest is A",
       [&] {
         // The destination is A, yet the undefined B is reported first, so both operands are
         // looked at before a clash is raised.
         auto a = m(2, 2);
         multiply_transpose(a, a, Matrix<double>());
       },
       "Undefined", "Matrix<T>::vector"},
      {"A B^T: dest is A",
       [&] {
         auto a = m(2, 2);
         multiply_transpose(a, a, m(2, 2));
       },
       clash, "multiply_transpose"},
      {"A B^T: dest is B",
       [&] {
         auto b = m(2, 2);
         multiply_transpose(b, m(2, 2), b);
       },
       clash, "multiply_transpose"},
      {"A B^T: dest undefined, A undefined",
       [&] {
         // An undefined destination makes no difference here, unlike the undefined B of
         // transpose_multiply, which then became a mismatch.
         Matrix<double> d;
         multiply_transpose(d, Matrix<double>(), m(2, 2));
       },
       "Undefined", "Matrix<T>::vector"},
      {"A B^T: columns differ",
       [&] {
         // 3 columns against 2. The message gives both shapes as passed, not transposed.
         Matrix<double> d;
         multiply_transpose(d, m(2, 3), m(4, 2));
       },
       "Mismatch", "multiply_transpose (2x3 matrix vs. 4x2)"},
      {"A^T diag: A undefined",
       [&] {
         Matrix<double> d;
         transpose_multiply(d, Matrix<double>(), d2);
       },
       "Undefined", "transpose_multiply"},
      {"A^T diag: dest is A",
       [&] {
         auto a = m(2, 2);
         transpose_multiply(a, a, d2);
       },
       clash, "transpose_multiply"},
      {"A^T diag: dest holds d",
       [&] {
         // A row of the destination shares its storage, so writing the product would overwrite the
         // diagonal while it is being read.
         auto d = m(2, 2);
         transpose_multiply(d, m(2, 2), d.row(1));
       },
       clash, "transpose_multiply"},
      {"A^T diag: length",
       [&] {
         // The list of length 2 is reported as the 2 x 2 matrix it stands for, against the 3 rows
         // of A.
         Matrix<double> d;
         transpose_multiply(d, m(3, 2), d2);
       },
       "Mismatch", "transpose_multiply (3x2 matrix vs. 2x2)"},
      {"complex A^T diag: length",
       [&] {
         Matrix<complex> d;
         transpose_multiply(d, m(3, 2), List<complex>(2, complex(1.0)));
       },
       "Mismatch", "transpose_multiply (3x2 matrix vs. 2x2)"},
      {"complex A^T diag: dest holds d",
       [&] {
         // The complex form makes the same check against the list, here with row 0.
         Matrix<complex> d(2, 2, complex(1.0));
         transpose_multiply(d, m(2, 2), d.row(0));
       },
       clash, "transpose_multiply"},
      {"diag B^T: B undefined",
       [&] {
         Matrix<double> d;
         multiply_transpose(d, d2, Matrix<double>());
       },
       "Undefined", "multiply_transpose"},
      {"diag B^T: dest is B",
       [&] {
         auto b = m(2, 2);
         multiply_transpose(b, d2, b);
       },
       clash, "multiply_transpose"},
      {"diag B^T: length",
       [&] {
         // The diagonal is the left operand, so its length of 2 is held against the 3 columns of
         // B.
         Matrix<double> d;
         multiply_transpose(d, d2, m(3, 3));
       },
       "Mismatch", "multiply_transpose (2x2 matrix vs. 3x3)"},
      {"complex diag B^T: length",
       [&] {
         // B has 4 rows and 3 columns; it is the 3 that clashes with the list's length.
         Matrix<complex> d;
         multiply_transpose(d, List<complex>(2, complex(1.0)), m(4, 3));
       },
       "Mismatch", "multiply_transpose (2x2 matrix vs. 4x3)"},
  });
}

// d already has the 3 x 3 shape, so the check is about contents and storage. The first call fails
// on 2 rows against 3, the second on 2 columns against 3.
TEST(TransposeMultiply, ARefusedDestinationIsUnchanged) {
  Matrix<double> d(3, 3, 4.0);
  const double* storage = d.begin();
  EXPECT_THROW(transpose_multiply(d, Matrix<double>(2, 2, 1.0), Matrix<double>(3, 2, 1.0)),
               Mismatch);
  EXPECT_THROW(multiply_transpose(d, Matrix<double>(2, 2, 1.0), Matrix<double>(3, 3, 1.0)),
               Mismatch);
  // The same address shows that the destination was not given new storage before the refusal;
  // equal values alone would not tell.
  EXPECT_EQ(d.begin(), storage);
  EXPECT_TRUE(identical(d, Matrix<double>(3, 3, 4.0)));
}

}  // namespace multiply_transpose_test
}  // namespace korvex
