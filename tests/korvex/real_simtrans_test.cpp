// Similarity transforms by real orthogonal matrices and the triple products: results against
// two reference products, invariants of the spectrum, round trips, the work matrix, aliasing.
#include "korvex/real_simtrans"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/List"
#include "korvex/Matrix"
#include "list_testing.h"
#include "matrix_testing.h"

namespace korvex {
namespace real_simtrans_test {

using testing::as_matrix;
using testing::diagonal_matrix;
using testing::identical;
using testing::max_difference;
using testing::Op;
using testing::product_seed;
using testing::random_list;
using testing::random_matrix;
using testing::reference_product;

// A random orthogonal matrix: Gram-Schmidt on random columns.
Matrix<double> random_orthogonal(std::mt19937_64& rng, size_t n) {
  // Column j loses its components along the finished columns 0..j-1 and is then scaled to length
  // 1. The finished columns already have unit length, so dot needs no division. The random columns
  // must be linearly independent, or nothing would be left to scale.
  Matrix<double> q = random_matrix<double>(rng, n, n);
  for (size_t j = 0; j < n; ++j) {
    for (size_t p = 0; p < j; ++p) {
      // dot is taken from column j as already reduced by the earlier p, not from the original
      // column, which keeps rounding errors smaller. It has to be complete before the next loop
      // changes the column.
      double dot = 0;
      for (size_t i = 0; i < n; ++i) dot += q(i, p) * q(i, j);
      for (size_t i = 0; i < n; ++i) q(i, j) -= dot * q(i, p);
    }
    double norm = 0;
    for (size_t i = 0; i < n; ++i) norm += q(i, j) * q(i, j);
    for (size_t i = 0; i < n; ++i) q(i, j) /= std::sqrt(norm);
  }
  return q;
}

// The upper triangle is copied onto the lower one, but all n * n values are drawn, so rng advances
// as for a general matrix.
Matrix<double> symmetric(std::mt19937_64& rng, size_t n) {
  Matrix<double> a = random_matrix<double>(rng, n, n);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < i; ++j) a(i, j) = a(j, i);
  return a;
}

// x op_x(a) op_y(y) by two reference products.
template <class T>
Matrix<complex> reference_triple(const Matrix<double>& x, Op op_x, const Matrix<T>& a,
                                 const Matrix<double>& y, Op op_y) {
  // The product is formed from the left, (op_x(x) a) first. as_matrix turns each reference result
  // into a matrix, so that the first can be an operand of the second.
  return as_matrix(
      reference_product(as_matrix(reference_product(x, op_x, a, Op::none)), Op::none, y, op_y));
}

// The power sums tr(M), tr(M^2), tr(M^3): invariants of the spectrum under any similarity.
std::vector<double> power_sums(const Matrix<double>& m) {
  std::vector<double> sums;
  // Multiplying by the identity only brings the real m into the complex type that the later
  // products give. At the top of round k, power holds m^(k + 1).
  Matrix<complex> power =
      as_matrix(reference_product(m, Op::none, identity<double>(long(m.rows())), Op::none));
  for (int k = 0; k < 3; ++k) {
    double trace = 0;
    for (size_t i = 0; i < m.rows(); ++i) trace += power(i, i).re;
    sums.push_back(trace);
    power = as_matrix(reference_product(power, Op::none, m, Op::none));
  }
  return sums;
}

const size_t sizes[] = {1, 2, 3, 4, 6, 17};  // own loops up to 3 inner columns, CBLAS from 4

TEST(RealSimtrans, TransformsAgreeWithTwoProductsAndKeepTheSpectrum) {
  std::mt19937_64 rng(product_seed);
  // One generator runs through all sizes, so the matrices for a given n depend on the sizes before
  // it; running one size alone would draw different values.
  for (size_t n : sizes) {
    SCOPED_TRACE(::testing::Message() << "n = " << n << ", seed " << product_seed);
    const Matrix<double> u = random_orthogonal(rng, n);
    const Matrix<double> a = symmetric(rng, n);
    Matrix<double> sim, isim;
    // unitary_simtrans forms U A U^T and unitary_isimtrans forms U^T A U, as the two references
    // below spell out.
    unitary_simtrans(sim, a, u);
    unitary_isimtrans(isim, a, u);
    EXPECT_LT(max_difference(sim, reference_triple(u, Op::none, a, u, Op::transpose)), 1e-13);
    EXPECT_LT(max_difference(isim, reference_triple(u, Op::transpose, a, u, Op::none)), 1e-13);

    // The sums grow with the size of the matrix, hence a bound scaled by n * n. They would catch a
    // wrong spectrum without relying on the reference product.
    const std::vector<double> invariants = power_sums(a);
    for (const Matrix<double>* m : {&sim, &isim}) {
      const std::vector<double> transformed = power_sums(*m);
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(transformed[k], invariants[k], 1e-12 * double(n * n))
            << "tr(M^" << k + 1 << ")";
      Matrix<double> mt;
      transpose(mt, *m);
      EXPECT_LT(max_difference(mt, *m), 1e-14) << "symmetry kept";
    }

    // There and back.
    Matrix<double> back;
    // U^T (U A U^T) U = A, because U^T U is the identity.
    unitary_isimtrans(back, sim, u);
    EXPECT_LT(max_difference(back, a), 1e-13);
  }
}

TEST(RealSimtrans, DiagonalMiddleOperands) {
  std::mt19937_64 rng(product_seed);
  for (size_t n : sizes) {
    SCOPED_TRACE(::testing::Message() << "n = " << n << ", seed " << product_seed);
    const Matrix<double> u = random_orthogonal(rng, n);
    // A list as middle operand stands for the diagonal matrix of its elements; the reference gets
    // that matrix written out in full.
    const List<double> d = random_list<double>(rng, n);
    const List<complex> z = random_list<complex>(rng, n);
    Matrix<double> sim, isim;
    unitary_simtrans(sim, d, u);
    unitary_isimtrans(isim, d, u);
    const Matrix<double> dd = diagonal_matrix(d);
    EXPECT_LT(max_difference(sim, reference_triple(u, Op::none, dd, u, Op::transpose)), 1e-13);
    EXPECT_LT(max_difference(isim, reference_triple(u, Op::transpose, dd, u, Op::none)), 1e-13);
    // A complex diagonal between real orthogonal matrices gives a complex result, so the
    // destination type changes while U stays real.
    Matrix<complex> csim, cisim;
    unitary_simtrans(csim, z, u);
    unitary_isimtrans(cisim, z, u);
    const Matrix<complex> dz = diagonal_matrix(z);
    EXPECT_LT(max_difference(csim, reference_triple(u, Op::none, dz, u, Op::transpose)), 1e-13);
    EXPECT_LT(max_difference(cisim, reference_triple(u, Op::transpose, dz, u, Op::none)), 1e-13);

    // U diag(d) U^T taken back by U^T . U is diag(d).
    Matrix<double> back;
    unitary_isimtrans(back, sim, u);
    EXPECT_LT(max_difference(back, dd), 1e-13);
  }
}

TEST(RealSimtrans, RotationOfADiagonal) {
  const double angle = 0.3, c = std::cos(angle), s = std::sin(angle);
  const double u_values[] = {c, -s, s, c};
  const Matrix<double> u(2, 2, u_values);
  const double d_values[] = {1, -1};
  Matrix<double> m;
  unitary_isimtrans(m, List<double>(2, d_values), u);
  // Element (0, 1) of U^T diag(1, -1) U is c * (-s) * 1 + s * c * (-1) = -2cs. With the transforms
  // swapped it would be +2cs, so the sign tells the two directions apart.
  const double expected[] = {c * c - s * s, -2 * c * s, -2 * c * s, s * s - c * c};
  EXPECT_LT(max_difference(m, Matrix<double>(2, 2, expected)), 1e-15);
}

TEST(RealSimtrans, TripleProducts) {
  std::mt19937_64 rng(product_seed);
  SCOPED_TRACE(::testing::Message() << "seed " << product_seed);
  // X^T A Y with X 5 x 3, A 5 x 4, Y 4 x 2; X A Y^T with X 3 x 5, A 5 x 4, Y 2 x 4.
  const Matrix<double> x = random_matrix<double>(rng, 5, 3), a = random_matrix<double>(rng, 5, 4);
  const Matrix<double> y = random_matrix<double>(rng, 4, 2);
  Matrix<double> d;
  // The result is 3 x 2 here and in the second call below, which must therefore overwrite the old
  // elements of d and not add to them.
  triple_transpose_multiply(d, x, a, y);
  EXPECT_LT(max_difference(d, reference_triple(x, Op::transpose, a, y, Op::none)), 1e-14);
  const Matrix<double> x2 = random_matrix<double>(rng, 3, 5), y2 = random_matrix<double>(rng, 2, 4);
  triple_multiply_transpose(d, x2, a, y2);
  EXPECT_LT(max_difference(d, reference_triple(x2, Op::none, a, y2, Op::transpose)), 1e-14);
}

TEST(RealSimtrans, WorkMatrixHoldsTheIntermediate) {
  std::mt19937_64 rng(product_seed);
  SCOPED_TRACE(::testing::Message() << "seed " << product_seed);
  const Matrix<double> u = random_orthogonal(rng, 5), a = symmetric(rng, 5);
  Matrix<double> work, dest;
  unitary_simtrans(dest, a, u, &work);
  // The order of the two products shows in the work matrix: unitary_simtrans forms A U^T first,
  // while unitary_isimtrans forms U^T A first.
  EXPECT_LT(max_difference(work, as_matrix(reference_product(a, Op::none, u, Op::transpose))),
            1e-14);
  // Both intermediates are 5 x 5, so the second transform should reuse the block that the first
  // one left in work.
  const double* storage = work.begin();
  unitary_isimtrans(dest, a, u, &work);
  EXPECT_LT(max_difference(work, as_matrix(reference_product(u, Op::transpose, a, Op::none))),
            1e-14);
  EXPECT_EQ(work.begin(), storage) << "same size, same storage";

  const List<complex> z = random_list<complex>(rng, 5);
  Matrix<complex> cwork, cdest;
  unitary_simtrans(cdest, z, u, &cwork);
  // Each element is one product z_i * U(j, i) with no sum of several nonzero terms, which allows
  // the tighter bound of 1e-15.
  EXPECT_LT(max_difference(cwork, as_matrix(reference_product(diagonal_matrix(z), Op::none, u,
                                                              Op::transpose))),
            1e-15);
}

TEST(RealSimtrans, AliasingAndFailures) {
  std::mt19937_64 rng(product_seed);
  SCOPED_TRACE(::testing::Message() << "seed " << product_seed);
  const Matrix<double> u = random_orthogonal(rng, 4), a = symmetric(rng, 4);

  // dest may be the middle operand.
  Matrix<double> in_place = a, expected;
  unitary_simtrans(expected, a, u);
  // This works because the first product goes to an intermediate, so the middle operand is no
  // longer needed when dest is written.
  unitary_simtrans(in_place, in_place, u);
  EXPECT_TRUE(identical(in_place, expected));

  // dest being U is refused by the second product, after the first filled the work matrix.
  Matrix<double> uu = u, work;
  try {
    // The second product, U times the intermediate, would write into its own factor. The first
    // product only reads U, so it still succeeds.
    unitary_simtrans(uu, a, uu, &work);
    ADD_FAILURE() << "accepted";
  } catch (const ArgumentClash& exc) {
    EXPECT_STREQ(exc.message(), "multiply");
  }
  EXPECT_TRUE(identical(uu, u));
  EXPECT_LT(max_difference(work, as_matrix(reference_product(a, Op::none, u, Op::transpose))),
            1e-14);

  // A failing first product leaves dest as it was.
  Matrix<double> dest(2, 2, 5.0);
  try {
    // A has 3 columns, but U^T has 2 rows. The message names the first product and gives the
    // shapes as passed, before the transpose.
    unitary_simtrans(dest, Matrix<double>(2, 3, 1.0), Matrix<double>(2, 2, 1.0));
    ADD_FAILURE() << "accepted";
  } catch (const Mismatch& exc) {
    EXPECT_STREQ(exc.message(), "multiply_transpose (2x3 matrix vs. 2x2)");
  }
  EXPECT_TRUE(identical(dest, Matrix<double>(2, 2, 5.0)));
  try {
    // A list of 3 elements counts as a 3 x 3 matrix, and the message reports it that way.
    unitary_isimtrans(dest, List<double>(3, 1.0), Matrix<double>(2, 2, 1.0));
    ADD_FAILURE() << "accepted";
  } catch (const Mismatch& exc) {
    EXPECT_STREQ(exc.message(), "transpose_multiply (2x2 matrix vs. 3x3)");
  }
  // The work matrix being the middle operand is refused by the first product.
  Matrix<double> shared = a;
  // U^T A would be written over the A it is reading; shared is a copy, so a itself is not
  // involved.
  EXPECT_THROW(unitary_isimtrans(dest, shared, u, &shared), ArgumentClash);
}

}  // namespace real_simtrans_test
}  // namespace korvex
