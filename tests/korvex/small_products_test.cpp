// The product of small complex matrices: the same bits as the general product, into owned
// and view destinations, and its refusals.
#include "korvex/small_products"

#include <gtest/gtest.h>

#include "korvex/Exceptions"
#include "korvex/multiply"
#include "random_testing.h"

namespace korvex {
namespace small_products_test {

using testing::seeded_matrix;

TEST(SmallMultiply, SameBitsAsTheGeneralProduct) {
  for (std::size_t n = 1; n <= small_product_limit; n++) {
    SCOPED_TRACE(n);
    const Matrix<complex> a = seeded_matrix<complex>(n, n, 11 + unsigned(n));
    const Matrix<complex> b = seeded_matrix<complex>(n, n, 23 + unsigned(n));
    const Matrix<complex> expected = multiply(a, b);
    Matrix<complex> owned;
    small_multiply(owned, a, b);
    ASSERT_EQ(owned.rows(), n);
    ASSERT_EQ(owned.cols(), n);
    complex storage[small_product_limit * small_product_limit];
    Matrix<complex> view(static_cast<long>(n), static_cast<long>(n), storage, mxflag::nondynamic);
    small_multiply(view, a, b);
    for (std::size_t i = 0; i < n * n; i++) {
      EXPECT_EQ(owned.vector()[i], expected.vector()[i]) << i;
      EXPECT_EQ(storage[i], expected.vector()[i]) << i;
    }
  }
}

TEST(SmallMultiply, Refusals) {
  const Matrix<complex> four = seeded_matrix<complex>(4, 4, 5);
  Matrix<complex> d(2, 2, complex(3.0));
  EXPECT_THROW(small_multiply(d, four, four), InvalidParameter);
  for (const complex& z : d) EXPECT_EQ(z, complex(3.0)) << "nothing written";
  const Matrix<complex> three = seeded_matrix<complex>(3, 3, 6);
  complex storage[4];
  Matrix<complex> view(2, 2, storage, mxflag::nondynamic);
  EXPECT_THROW(small_multiply(view, three, three), Mismatch);
}

}  // namespace small_products_test
}  // namespace korvex
