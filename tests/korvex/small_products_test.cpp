// The product of small complex matrices: the same bits as the general product at every
// vector width, into owned and view destinations and between strided rows, and its
// refusals.
#include "korvex/small_products"

#include <gtest/gtest.h>

#include <algorithm>

#include "korvex/Exceptions"
#include "korvex/detail/small_product_width.h"
#include "korvex/multiply"
#include "korvex/multiply_conj_transpose"
#include "random_testing.h"

namespace korvex {
namespace small_products_test {

using testing::seeded_matrix;

// a b by the general product's engine: b widened by a column, so that the product is not
// square and takes the general route, the extra column dropped.
Matrix<complex> engine_product(const Matrix<complex>& a, const Matrix<complex>& b) {
  const std::size_t n = a.rows();
  Matrix<complex> wide(n, n + 1, complex(0.5, -0.25));
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t j = 0; j < n; j++) wide(i, j) = b(i, j);
  const Matrix<complex> full = multiply(a, wide);
  Matrix<complex> d(n, n);
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t j = 0; j < n; j++) d(i, j) = full(i, j);
  return d;
}

// Each element the running sum from 0 of a(i, k) b(k, j) in ascending k.
Matrix<complex> plain_product(const Matrix<complex>& a, const Matrix<complex>& b) {
  const std::size_t n = a.rows();
  Matrix<complex> d(n, n);
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t j = 0; j < n; j++) {
      complex v(0.0);
      for (std::size_t k = 0; k < n; k++) v += a(i, k) * b(k, j);
      d(i, j) = v;
    }
  return d;
}

TEST(SmallMultiply, SameBitsAsTheGeneralProduct) {
  struct WidestAfter {
    ~WidestAfter() { detail::use_small_product_width(0); }
  } restore;
  EXPECT_FALSE(detail::use_small_product_width(8));
  for (int width : {2, 4})
    for (std::size_t n = 1; n <= small_product_limit; n++) {
      SCOPED_TRACE(n);
      SCOPED_TRACE(width);
      if (!detail::use_small_product_width(width)) continue;
      const Matrix<complex> a = seeded_matrix<complex>(n, n, 11 + unsigned(n));
      const Matrix<complex> b = seeded_matrix<complex>(n, n, 23 + unsigned(n));
      const Matrix<complex> expected = engine_product(a, b), plain = plain_product(a, b);
      const Matrix<complex> through_multiply = multiply(a, b);
      Matrix<complex> owned;
      small_multiply(owned, a, b);
      ASSERT_EQ(owned.rows(), n);
      ASSERT_EQ(owned.cols(), n);
      complex storage[small_product_limit * small_product_limit];
      Matrix<complex> view(static_cast<long>(n), static_cast<long>(n), storage, mxflag::nondynamic);
      small_multiply(view, a, b);
      for (std::size_t i = 0; i < n * n; i++) {
        EXPECT_EQ(owned.vector()[i], expected.vector()[i]) << i;
        EXPECT_EQ(owned.vector()[i], plain.vector()[i]) << i;
        EXPECT_EQ(through_multiply.vector()[i], expected.vector()[i]) << i;
        EXPECT_EQ(storage[i], expected.vector()[i]) << i;
      }
    }
}

// Rows apart by more than their length: the product of the leading n x n corners.
TEST(SmallMultiply, StridedOperands) {
  const std::size_t n = 5, stride = 7;
  const Matrix<complex> a = seeded_matrix<complex>(n, stride, 31);
  const Matrix<complex> b = seeded_matrix<complex>(n, stride, 37);
  Matrix<complex> corner_a(n, n), corner_b(n, n);
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t j = 0; j < n; j++) {
      corner_a(i, j) = a(i, j);
      corner_b(i, j) = b(i, j);
    }
  const Matrix<complex> expected = multiply(corner_a, corner_b);
  Matrix<complex> d(n, stride, complex(-9.0));
  small_product(d.vector(), stride, a.vector(), stride, b.vector(), stride, n);
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t j = 0; j < stride; j++)
      EXPECT_EQ(d(i, j), j < n ? expected(i, j) : complex(-9.0)) << i << ' ' << j;
}

// Products of other shapes, from zero or added to d, at every vector width: each element the
// running sum in ascending k, from d(i, j) when accumulating.
TEST(SmallMultiply, ShapesFromZeroAndAccumulated) {
  struct WidestAfter {
    ~WidestAfter() { detail::use_small_product_width(0); }
  } restore;
  struct Case {
    std::size_t rows, inner, cols;
    bool accumulate;
  };
  const Case cases[] = {{1, 3, 2, false}, {4, 2, 5, false}, {6, 6, 1, true}, {3, 5, 6, true},
                        {2, 0, 3, false}, {2, 0, 3, true},  {5, 1, 4, true}};
  for (int width : {2, 4}) {
    if (!detail::use_small_product_width(width)) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.rows << 'x' << c.inner << 'x' << c.cols << ' '
                                        << c.accumulate << " width " << width);
      const std::size_t stride = 7;
      const Matrix<complex> a = seeded_matrix<complex>(c.rows, stride, 41);
      const Matrix<complex> b =
          seeded_matrix<complex>(std::max<std::size_t>(c.inner, 1), stride, 43);
      const Matrix<complex> start = seeded_matrix<complex>(c.rows, stride, 47);
      Matrix<complex> d(start);
      small_product(d.vector(), stride, a.vector(), stride, b.vector(), stride, c.rows, c.inner,
                    c.cols, c.accumulate);
      for (std::size_t i = 0; i < c.rows; i++)
        for (std::size_t j = 0; j < stride; j++) {
          complex v = c.accumulate ? start(i, j) : complex(0.0);
          for (std::size_t k = 0; k < c.inner; k++) v += a(i, k) * b(k, j);
          EXPECT_EQ(d(i, j), j < c.cols ? v : start(i, j)) << i << ' ' << j;
        }
    }
  }
}

// a^H (o b) of every pair of sizes, at every vector width: the bits of the two products as
// multiply and conj_transpose_multiply form them.
TEST(SmallMultiply, AdjointSandwichAsItsTwoProducts) {
  struct WidestAfter {
    ~WidestAfter() { detail::use_small_product_width(0); }
  } restore;
  for (int width : {2, 4}) {
    if (!detail::use_small_product_width(width)) continue;
    for (std::size_t na = 1; na <= small_product_limit; na++)
      for (std::size_t nb = 1; nb <= small_product_limit; nb++) {
        SCOPED_TRACE(::testing::Message() << na << " by " << nb << ", width " << width);
        const Matrix<complex> a = seeded_matrix<complex>(na, na, 51 + unsigned(na));
        const Matrix<complex> o = seeded_matrix<complex>(na, nb, 53 + unsigned(nb));
        const Matrix<complex> b = seeded_matrix<complex>(nb, nb, 57);
        Matrix<complex> t, expected;
        multiply(t, o, b);
        conj_transpose_multiply(expected, a, t);
        Matrix<complex> q(na, nb, complex(7.0));
        small_adjoint_sandwich(q.vector(), a.vector(), o.vector(), b.vector(), na, nb);
        for (std::size_t i = 0; i < na; i++)
          for (std::size_t j = 0; j < nb; j++) EXPECT_EQ(q(i, j), expected(i, j)) << i << ' ' << j;
      }
  }
}

TEST(SmallMultiply, Refusals) {
  const Matrix<complex> seven = seeded_matrix<complex>(7, 7, 5);
  Matrix<complex> d(2, 2, complex(3.0));
  try {
    small_multiply(d, seven, seven);
    ADD_FAILURE() << "no exception";
  } catch (const InvalidParameter& e) {
    EXPECT_STREQ(e.what(), "small_multiply: size outside 1 to 6");
  }
  for (const complex& z : d) EXPECT_EQ(z, complex(3.0)) << "nothing written";
  const Matrix<complex> three = seeded_matrix<complex>(3, 3, 6);
  complex storage[4];
  Matrix<complex> view(2, 2, storage, mxflag::nondynamic);
  EXPECT_THROW(small_multiply(view, three, three), Mismatch);
}

}  // namespace small_products_test
}  // namespace korvex
