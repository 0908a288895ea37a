// The singular-matrix exception: its kind and message, and the matrix copy it carries.
#include "korvex/SingularMatrix"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvex {
namespace singularmatrix_test {

TEST(SingularMatrix, IsAFailedWithItsMessage) {
  const Matrix<double> m(2, 2, 0.0);
  try {
    // Thrown as the derived type and caught as Failed, so handlers that know only the base class
    // still receive the kind and message.
    throw SingularMatrix<double>("inv: singular matrix", m);
  } catch (const Failed& exc) {
    EXPECT_STREQ(exc.kind(), "Failed");
    EXPECT_STREQ(exc.message(), "inv: singular matrix");
    EXPECT_STREQ(exc.what(), "inv: singular matrix");
    std::ostringstream printed;
    printed << exc;
    EXPECT_EQ(printed.str(), "Failed: inv: singular matrix\n");
  }
  // The exception can also be caught as std::runtime_error, and an empty matrix is accepted as its
  // payload.
  EXPECT_THROW(throw SingularMatrix<complex>("LU_decomp", Matrix<complex>()), std::runtime_error);
}

TEST(SingularMatrix, KeepsACopyOfOwnedStorage) {
  std::vector<double> values;
  const double* original;
  try {
    Matrix<double> m(2, 3);
    for (std::size_t i = 0; i < 6; i++) m.begin()[i] = double(i) - 2;
    // The address is kept only for comparison: m is destroyed during unwinding, before the handler
    // runs, and must not be read through it.
    original = m.begin();
    throw SingularMatrix<double>("LU_decomp", m);
  } catch (const SingularMatrix<double>& exc) {
    // The thrown-from matrix is gone; the copy is the exception's own.
    const Matrix<double>& kept = exc.matrix();
    EXPECT_NE(kept.begin(), original);
    EXPECT_TRUE(kept.isdynamic());
    EXPECT_EQ(kept.rows(), 2u);
    EXPECT_EQ(kept.cols(), 3u);
    // The values are copied out because the exception and its matrix end with the handler. They
    // are -2 to 3, from i - 2 for i from 0 to 5.
    values.assign(kept.begin(), kept.end());
  }
  EXPECT_EQ(values, (std::vector<double>{-2, -1, 0, 1, 2, 3}));
}

TEST(SingularMatrix, ComplexCopy) {
  // Here m is declared outside the try block and is still alive in the handler, so the two
  // addresses belong to matrices existing at the same time.
  Matrix<complex> m(1, 1, complex(5e-13, 0));
  try {
    throw SingularMatrix<complex>("LU_decomp", m);
  } catch (const SingularMatrix<complex>& exc) {
    EXPECT_NE(exc.matrix().begin(), m.begin());
    EXPECT_EQ(exc.matrix()(0, 0).re, 5e-13);
  }
}

// The storage is on the stack: freeing it would be caught by the address sanitizer.
TEST(SingularMatrix, AViewKeepsPointingAtTheViewedStorage) {
  double storage[4] = {1, 2, 2, 4};
  {
    // With the nondynamic flag the matrix refers to the caller's array without owning it. An
    // exception made from such a view copies the reference, not the elements, so the array must
    // outlive the exception.
    const Matrix<double> v(2, 2, storage, mxflag::nondynamic);
    const SingularMatrix<double> exc("multiply_inv_ip: matrix singular?", v);
    EXPECT_EQ(exc.matrix().begin(), storage);
    EXPECT_FALSE(exc.matrix().isdynamic());
    EXPECT_EQ(exc.matrix().rows(), 2u);
    // Copying the exception keeps the same reference, so two exceptions and the view end at the
    // closing brace without any of them releasing the array.
    const SingularMatrix<double> copied(exc);
    EXPECT_EQ(copied.matrix().begin(), storage);
  }
  EXPECT_EQ(storage[3], 4);
}

}  // namespace singularmatrix_test
}  // namespace korvex
