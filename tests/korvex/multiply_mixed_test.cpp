// The mixed real-complex products: results against a triple loop, the order of summation on
// both sides of the tiled branch, and the refusals in their order.
#include "korvex/multiply_mixed"

#include <gtest/gtest.h>

#include <cmath>

#include "korvex/Exceptions"
#include "korvex/Matrix"
#include "korvex/detail/product_tuning.h"
#include "korvex/range"
#include "list_testing.h"
#include "matrix_testing.h"

namespace korvex {
namespace multiply_mixed_test {

using testing::expect_refusals;
using testing::matches;
using testing::Op;
using testing::plain_product;
using testing::product_seed;
using testing::random_matrix;
using testing::reference_product;

// For the plain products the operands are rows x inner and inner x cols. The transposed product
// uses a first operand of inner x rows and gives the same rows x cols result.
struct Shape {
  const char* name;
  size_t rows, inner, cols;
};

const Shape shapes[] = {
    {"2x3 by 3x2: plain", 2, 3, 2}, {"inner 1", 5, 1, 4},       {"inner 4: tiled", 3, 4, 5},
    {"inner 5", 6, 5, 2},           {"17 x 33 x 5", 17, 33, 5}, {"1 x 1", 1, 1, 1},
    {"square 20", 20, 20, 20},
};

// The library's own loops at every size for the scope of a test.
struct OwnLoops {
  // The initializer reads the setting before the constructor body sets it to 0, and the destructor
  // puts it back, also when a failed ASSERT leaves the test early. Zero turns the dgemm route off;
  // it does not act as a threshold that every size reaches. The setting is shared by the whole
  // program, so objects of this type must end in the reverse order of their creation.
  std::size_t kept = detail::mixed_cblas_from;
  OwnLoops() { detail::mixed_cblas_from = 0; }
  ~OwnLoops() { detail::mixed_cblas_from = kept; }
};

TEST(MultiplyMixed, AgreesWithTripleLoopAndSumsInOrder) {
  // The object needs a name: an unnamed temporary would restore the setting at the end of this
  // statement. Without it the cube of 20 would go through dgemm, whose order of summation need not
  // match the exact comparison below.
  const OwnLoops own;
  std::mt19937_64 rng(product_seed);
  for (const Shape& c : shapes) {
    SCOPED_TRACE(::testing::Message() << c.name << ", seed " << product_seed);
    const Matrix<complex> ca = random_matrix<complex>(rng, c.rows, c.inner);
    const Matrix<double> rb = random_matrix<double>(rng, c.inner, c.cols);
    const Matrix<double> ra = random_matrix<double>(rng, c.rows, c.inner);
    const Matrix<complex> cb = random_matrix<complex>(rng, c.inner, c.cols);
    // One destination starts undefined and the other as a 3 x 3 matrix of ones, so both creating
    // and replacing a destination are covered.
    Matrix<complex> complex_real, real_complex(3, 3, complex(1.0));
    multiply(complex_real, ca, rb);
    multiply(real_complex, ra, cb);
    EXPECT_TRUE(matches(complex_real, reference_product(ca, Op::none, rb, Op::none)));
    EXPECT_TRUE(matches(real_complex, reference_product(ra, Op::none, cb, Op::none)));
#ifndef __FMA__
    // Exact equality checks the order of summation, which the tolerance of the reference
    // comparison cannot see. Fused multiply-add could round the two loops differently, hence the
    // condition around these lines.
    EXPECT_TRUE(testing::identical(complex_real, plain_product(ca, rb)));
    EXPECT_TRUE(testing::identical(real_complex, plain_product(ra, cb)));
#endif

    // O^T A with O shared x rows.
    const Matrix<double> o = random_matrix<double>(rng, c.inner, c.rows);
    Matrix<complex> t;
    transpose_multiply(t, o, cb);
    // Compared within the tolerance and not with plain_product, since transpose_multiply adds its
    // terms from the last row upwards. A test of its own below checks that order.
    EXPECT_TRUE(matches(t, reference_product(o, Op::transpose, cb, Op::none)));
  }
}

// From detail::mixed_cblas_from in every dimension the products go through dgemm: the
// same results as the own loops to rounding, on either side of the crossover.
TEST(MultiplyMixed, DgemmFormAgreesWithTheLoops) {
  std::mt19937_64 rng(product_seed);
  // The first shape has one dimension of 7, just under the crossover, so both runs use the loops.
  // The cube of 8 is the smallest that takes dgemm.
  const Shape large[] = {{"7 x 8 x 8: loops", 7, 8, 8}, {"8 cube", 8, 8, 8},
                         {"9 x 30 x 11", 9, 30, 11},   {"70 cube", 70, 70, 70},
                         {"56 x 70 x 28", 56, 70, 28}};
  for (const Shape& c : large) {
    SCOPED_TRACE(::testing::Message() << c.name << ", seed " << product_seed);
    const Matrix<complex> ca = random_matrix<complex>(rng, c.rows, c.inner);
    const Matrix<double> rb = random_matrix<double>(rng, c.inner, c.cols);
    const Matrix<double> ra = random_matrix<double>(rng, c.rows, c.inner);
    const Matrix<complex> cb = random_matrix<complex>(rng, c.inner, c.cols);
    const Matrix<double> o = random_matrix<double>(rng, c.inner, c.rows);
    // The three slots hold complex times real, real times complex, and the transposed product, in
    // the same order in both arrays.
    Matrix<complex> fast[3], loops[3];
    multiply(fast[0], ca, rb);
    multiply(fast[1], ra, cb);
    transpose_multiply(fast[2], o, cb);
    {
      // The own loops apply up to the closing brace of this block, so the next shape computes its
      // fast results with the usual crossover again.
      const OwnLoops own;
      multiply(loops[0], ca, rb);
      multiply(loops[1], ra, cb);
      transpose_multiply(loops[2], o, cb);
    }
    for (int k = 0; k < 3; k++) {
      // ASSERT and not EXPECT: the loops below index both matrices with the sizes of the first, so
      // a difference in shape has to end the test here.
      ASSERT_EQ(fast[k].rows(), loops[k].rows()) << k;
      ASSERT_EQ(fast[k].cols(), loops[k].cols()) << k;
      double largest = 0.0;
      for (std::size_t i = 0; i < fast[k].rows(); i++)
        for (std::size_t j = 0; j < fast[k].cols(); j++)
          largest = std::fmax(largest, abs(fast[k](i, j) - loops[k](i, j)));
      // Rounding error builds up with the number of terms in a sum, so the bound grows with the
      // inner size: 8e-13 for 8 terms and 7e-12 for 70.
      EXPECT_LT(largest, 1e-13 * double(c.inner)) << k;
    }
    EXPECT_TRUE(matches(fast[1], reference_product(ra, Op::none, cb, Op::none)));
  }
}

TEST(MultiplyMixed, TransposeMultiplySumsFromTheLastRow) {
#ifdef __FMA__
  GTEST_SKIP() << "fused multiply-add may contract the two loops differently";
#endif
  std::mt19937_64 rng(product_seed);
  SCOPED_TRACE(::testing::Message() << "seed " << product_seed);
  const Matrix<double> o = random_matrix<double>(rng, 7, 3);
  const Matrix<complex> a = random_matrix<complex>(rng, 7, 4);
  Matrix<complex> t;
  transpose_multiply(t, o, a);
  for (size_t i = 0; i < 3; ++i)
    for (size_t j = 0; j < 4; ++j) {
      complex sum(0.0);
      // The index is unsigned, so the test and the decrement share one expression: k runs from 6
      // down to 0 and the loop ends without using a wrapped value. Ascending order could round
      // differently and fail the exact comparison.
      for (size_t k = 7; k-- > 0;) sum += o(k, i) * a(k, j);
      EXPECT_EQ(t(i, j), sum) << i << "," << j;
    }
}

// Several calls carry two faults to show which check comes first. For multiply the overlap with
// either operand comes before undefined operands, and those before the sizes.
TEST(MultiplyMixed, RefusalsInTheirOrder) {
  const char* clash = "Input used as output";
  auto c = [](long r, long k) { return Matrix<complex>(r, k, complex(1.0)); };
  auto r = [](long rows, long k) { return Matrix<double>(rows, k, 1.0); };
  expect_refusals({
      {"C is A",
       [&] {
         auto a = c(2, 2);
         multiply(a, a, Matrix<double>());
       },
       clash, "multiply"},
      {"C a row view of A",
       [&] {
         auto a = c(4, 2);
         // The view takes rows 2 and 3 of a and so starts in the middle of its storage. It has the
         // right 2 x 2 shape for the product, which leaves the overlap as the only fault.
         Matrix<complex> rows(a, range(2, 3));
         multiply(rows, a, r(2, 2));
       },
       clash, "multiply"},
      {"C is B",
       [&] {
         auto b = c(2, 2);
         multiply(b, Matrix<double>(), b);
       },
       clash, "multiply"},
      {"B undefined",
       [&] {
         Matrix<complex> d;
         multiply(d, c(2, 2), Matrix<double>());
       },
       "Undefined", "Matrix<T>::vector"},
      {"both undefined",
       [&] {
         Matrix<complex> d;
         multiply(d, Matrix<double>(), Matrix<complex>());
       },
       "Undefined", "Matrix<T>::vector"},
      {"A undefined",
       [&] {
         Matrix<complex> d;
         multiply(d, Matrix<complex>(), r(2, 2));
       },
       "Undefined", "Matrix<T>::vector"},
      {"complex times real: sizes",
       [&] {
         Matrix<complex> d;
         multiply(d, c(2, 3), r(2, 2));
       },
       "Mismatch", "multiply (2x3 matrix vs. 2x2)"},
      {"real times complex: sizes",
       [&] {
         Matrix<complex> d;
         multiply(d, r(2, 3), c(2, 2));
       },
       "Mismatch", "multiply (2x3 matrix vs. 2x2)"},
      {"O^T A: O undefined, C is A",
       [&] {
         // The reverse of multiply: with both faults present, the undefined O is reported before
         // the overlap of destination and A.
         auto a = c(2, 2);
         transpose_multiply(a, Matrix<double>(), a);
       },
       "Undefined", "transpose_multiply"},
      {"O^T A: C is A",
       [&] {
         auto a = c(2, 2);
         transpose_multiply(a, r(2, 2), a);
       },
       clash, "transpose_multiply"},
      {"O^T A: rows differ",
       [&] {
         Matrix<complex> d;
         // With O transposed the shared dimension is the row count of both operands, here 3
         // against 2. The message gives O's size as stored, 3 x 2, not as transposed.
         transpose_multiply(d, r(3, 2), c(2, 2));
       },
       "Mismatch", "transpose_multiply (3x2 matrix vs. 2x2)"},
  });
}

// A size mismatch of multiply is found after the destination was created; the other
// refusals leave it alone.
TEST(MultiplyMixed, WhatARefusalLeavesBehind) {
  // The operands 2 x 3 and 2 x 2 do not fit, yet the destination already has the outer sizes 2 x 2
  // when the exception arrives. Its former 4 x 4 contents are gone, so a caller cannot rely on
  // them after a mismatch.
  Matrix<complex> d(4, 4, complex(1.0));
  EXPECT_THROW(multiply(d, Matrix<double>(2, 3, 1.0), Matrix<complex>(2, 2, complex(1.0))),
               Mismatch);
  EXPECT_EQ(d.rows(), 2u);
  EXPECT_EQ(d.cols(), 2u);
  // transpose_multiply compares the row counts before it touches the destination, so here both the
  // shape and the values survive.
  Matrix<complex> t(4, 4, complex(1.0));
  EXPECT_THROW(transpose_multiply(t, Matrix<double>(3, 2, 1.0), Matrix<complex>(2, 2)), Mismatch);
  EXPECT_TRUE(testing::identical(t, Matrix<complex>(4, 4, complex(1.0))));
}

}  // namespace multiply_mixed_test
}  // namespace korvex
