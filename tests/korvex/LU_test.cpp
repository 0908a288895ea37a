// LU decomposition, substitution, solves and inverses: the factor layout, pivot choice,
// singular refusals and accuracy against the defining identities.
#include "korvex/LU"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "contents_testing.h"
#include "eigen_testing.h"
#include "korvex/Exceptions"
#include "korvex/ScratchList"
#include "korvex/SingularMatrix"
#include "list_testing.h"
#include "random_testing.h"

namespace korvex {
namespace lu_test {

using testing::expect_elements;
using testing::matrix_of;

// Runs f, which must throw SingularMatrix<T> with the message; returns the matrix it kept.
template <class T, class F>
Matrix<T> singular_matrix_of(F f, const char* message) {
  try {
    // Only SingularMatrix<T> is caught. An exception of another kind, or one for another element
    // type, leaves the helper and fails the calling test on its own.
    f();
  } catch (const SingularMatrix<T>& exc) {
    EXPECT_STREQ(exc.message(), message);
    // Returned by value because the exception object ends with this handler.
    return exc.matrix();
  }
  ADD_FAILURE() << "no SingularMatrix thrown, expected " << message;
  // Reached only when f returned normally. The caller then holds an undefined matrix, so it has to
  // check the size before it reads elements.
  return Matrix<T>();
}

TEST(LU_decomp, FactorLayoutAndPivotRecord) {
  // Both rows have 1 in column 0, so they are exchanged to (1, 1), (1, 0). The multiplier is 1 / 1
  // = 1 and the last pivot 0 - 1 * 1 = -1. Multipliers sit below the diagonal of the same matrix;
  // the unit diagonal of the lower factor is not stored.
  Matrix<double> a = matrix_of<double>(2, 2, {1, 0, 1, 1});
  ScratchList<std::size_t, 4> record(2);
  ASSERT_TRUE(LU_decomp(a, record));
  // Ties go to the later row: row 1 is the first pivot, and stays the pivot of column 1.
  EXPECT_EQ(record[0], 1u);
  EXPECT_EQ(record[1], 1u);
  expect_elements(a, {1., 1., 1., -1.}, "factors");
  ScratchList<double, 4> b(2);
  // The record turns (1, 2) into (2, 1); forward substitution gives (2, 1 - 2) = (2, -1), back
  // substitution -1 / -1 = 1 and then 2 - 1 * 1 = 1.
  b[0] = 1;
  b[1] = 2;
  lubksb_ip(b, a, record);
  EXPECT_EQ(b[0], 1.0);
  EXPECT_EQ(b[1], 1.0);

  // With one row there is nothing to eliminate: the matrix is its own factor, and a negative pivot
  // keeps its sign.
  Matrix<double> one = matrix_of<double>(1, 1, {-4});
  ScratchList<std::size_t, 1> r1(1);
  ASSERT_TRUE(LU_decomp(one, r1));
  EXPECT_EQ(r1[0], 0u);
  EXPECT_EQ(one(0, 0), -4.0);

  Matrix<double> identity;
  identity.identity(5);
  ScratchList<std::size_t, 5> r5(5);
  // Below each diagonal 1 there are only zeros, so no tie arises and each row stays its own pivot.
  // The factors equal the input exactly.
  ASSERT_TRUE(LU_decomp(identity, r5));
  Matrix<double> expected;
  expected.identity(5);
  for (std::size_t i = 0; i < 25; i++) EXPECT_EQ(identity.begin()[i], expected.begin()[i]) << i;
  for (std::size_t i = 0; i < 5; i++) EXPECT_EQ(r5[i], i);
}

TEST(LU_decomp, RealAndComplexChooseTheSamePivots) {
  const Matrix<double> a = testing::random_symmetric(7, 3);
  Matrix<double> real = a;
  Matrix<complex> promoted;
  promoted = a;
  ScratchList<std::size_t, 7> r1(7), r2(7);
  ASSERT_TRUE(LU_decomp(real, r1));
  ASSERT_TRUE(LU_decomp(promoted, r2));
  // The records have to agree before the factors can be compared by position: another row order
  // would put different numbers in the same place.
  for (std::size_t i = 0; i < 7; i++) EXPECT_EQ(r1[i], r2[i]) << i;
  for (std::size_t i = 0; i < 49; i++) {
    // The real parts may differ by rounding, but with zero imaginary parts on input none may
    // appear in the factors, hence the exact comparison below.
    EXPECT_NEAR(promoted.begin()[i].re, real.begin()[i], 1e-14) << i;
    EXPECT_EQ(promoted.begin()[i].im, 0.0) << i;
  }
}

TEST(LU_decomp, ZeroRowReturnsFalseUntouched) {
  Matrix<double> a = matrix_of<double>(2, 2, {1, 2, 0, 0});
  // 77 is no row of a 2 x 2 matrix, so an entry written before the refusal would show.
  ScratchList<std::size_t, 2> record(2, std::size_t(77));
  EXPECT_FALSE(LU_decomp(a, record));
  expect_elements(a, {1., 2., 0., 0.}, "A");
  EXPECT_EQ(record[0], 77u);
  EXPECT_EQ(record[1], 77u);
}

TEST(LU_decomp, SingularWithoutZeroRowIsAccepted) {
  // Eliminating the second row leaves 1 - 1 * 1 = 0 as the last pivot. The decomposition stores
  // 1e-20 there and still returns true, so true alone does not tell a caller that the matrix has
  // an inverse.
  Matrix<double> a = matrix_of<double>(2, 2, {1, 1, 1, 1});
  ScratchList<std::size_t, 2> record(2);
  EXPECT_TRUE(LU_decomp(a, record));
  EXPECT_EQ(a(1, 1), 1e-20);  // the zero pivot replaced
  Matrix<complex> c = matrix_of<complex>(2, 2, {1, 1, 1, 1});
  EXPECT_TRUE(LU_decomp(c, record));
  EXPECT_EQ(c(1, 1), complex(1e-20, 0));
}

TEST(LU_decomp, Refusals) {
  testing::expect_refusals({
      {"undefined",
       [] {
         Matrix<double> a;
         // The question whether an undefined matrix is square already throws, so the error names
         // issquare and not LU_decomp.
         ScratchList<std::size_t, 2> r(0);
         LU_decomp(a, r);
       },
       "Undefined", "issquare"},
      {"not square",
       [] {
         Matrix<complex> a(2, 3, complex(1, 0));
         ScratchList<std::size_t, 2> r(2);
         LU_decomp(a, r);
       },
       "Matrix is not square/undefined", "LU_decomp"},
      {"record of the wrong length",
       [] {
         Matrix<double> a(3, 3, 1.0);
         ScratchList<std::size_t, 2> r(2);
         LU_decomp(a, r);
       },
       "Mismatch", "LU_decomp"},
      {"lubksb_ip of a non-square",
       [] {
         // The shape is checked before the factors or the record are used, so neither needs
         // meaningful contents here.
         const Matrix<double> lu(2, 3, 1.0);
         ScratchList<std::size_t, 2> r(2);
         ScratchList<double, 2> b(2);
         lubksb_ip(b, lu, r);
       },
       "Matrix is not square/undefined", "lubksb_ip"},
      {"lubksb_ip with a short right-hand side",
       [] {
         const Matrix<complex> lu(3, 3, complex(1, 0));
         ScratchList<std::size_t, 3> r(3);
         // A matrix right-hand side is matched by its rows: 2 against the 3 of the factors.
         Matrix<complex> b(2, 2, complex(1, 0));
         lubksb_ip(b, lu, r);
       },
       "Mismatch", "lubksb_ip"},
      {"inv of undefined", [] { inv(Matrix<double>()); }, "Undefined", "issquare"},
      {"inv of a non-square", [] { inv(Matrix<complex>(3, 2, complex(1, 0))); },
       "Matrix is not square/undefined", "inv"},
      {"multiply_inv_ip of a non-square",
       [] {
         Matrix<double> a(3, 2, 1.0);
         Matrix<double> b(3, 1, 1.0);
         multiply_inv_ip(a, b);
       },
       "Matrix is not square/undefined", "LU_decomp"},
      {"multiply_inv_ip of undefined",
       [] {
         Matrix<double> a;
         Matrix<double> b(3, 1, 1.0);
         multiply_inv_ip(a, b);
       },
       "Undefined", "issquare"},
      {"multiply_inv_ip with A as B",
       [] {
         // Equal rows make this matrix singular as well; the message shows that the check for
         // shared storage comes before the factorisation.
         Matrix<double> a(2, 2, 1.0);
         multiply_inv_ip(a, a);
       },
       "Input used as output", "multiply_inv_ip"},
      {"complex row below 1e-12",
       [] {
         // The magnitude is 5e-13: a row need not be exactly zero to be refused.
         inv(matrix_of<complex>(1, 1, {{3e-13, 4e-13}}));
       },
       "Failed", "LU_decomp"},
      {"real NaN",
       [] {
         // Each row holds a NaN. It has to end in an exception, not in an inverse filled with NaN.
         inv(matrix_of<double>(2, 2, {NAN, 1, 1, NAN}));
       },
       "Failed", "LU_decomp"},
  });
}

TEST(inv, SmallExamples) {
  // The determinant is 4 * 3 - 3 * 6 = -6, so the inverse is (3, -3, -6, 4) / -6.
  const Matrix<double> m = inv(matrix_of<double>(2, 2, {4, 3, 6, 3}));
  EXPECT_DOUBLE_EQ(m(0, 0), -0.5);
  EXPECT_DOUBLE_EQ(m(0, 1), 0.5);
  EXPECT_DOUBLE_EQ(m(1, 0), 1.0);
  EXPECT_DOUBLE_EQ(m(1, 1), -2.0 / 3.0);

  expect_elements(inv(matrix_of<double>(1, 1, {4})), {0.25}, "1x1");

  // The destination may be the argument.
  Matrix<complex> c = matrix_of<complex>(2, 2, {{0, 1}, 0, 0, 2});
  // 1 / i = -i and 1 / 2 = 0.5; reading the source after it had been overwritten would spoil
  // these.
  inv(c, c);
  expect_elements(c, {complex(0, -1), complex(0, 0), complex(0, 0), complex(0.5, 0)}, "in place");
}

TEST(inv, SingularMatricesAreRefused) {
  struct Case {
    const char* name;
    std::vector<double> a;
    const char* complex_message;  // a complex zero row is refused by the decomposition
  };
  // In the last case row 1 is twice row 0. Elimination with the multiplier 0.5 is exact and leaves
  // a row of zeros, which the exchange with (0, 1, 1) moves to the last pivot.
  const Case cases[] = {
      {"1x1 zero", {0}, "LU_decomp"},
      {"zero row", {1, 2, 0, 0}, "LU_decomp"},
      {"equal rows (zero pivot)", {1, 1, 1, 1}, "inv: singular matrix"},
      {"dependent rows (zero pivot)", {1, 2, 3, 2, 4, 6, 0, 1, 1}, "inv: singular matrix"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The element lists hold 1, 4 or 9 values, giving n = 1, 2 or 3; lround keeps the root from
    // being cut down to the integer below.
    const long n = long(std::lround(std::sqrt(double(c.a.size()))));
    const Matrix<double> a(n, n, c.a.data());
    // A shape that no case has, so that resizing the destination would show as well as writing to
    // it.
    Matrix<double> dest = matrix_of<double>(1, 2, {5, 6});
    const Matrix<double> kept =
        singular_matrix_of<double>([&] { inv(dest, a); }, "inv: singular matrix");
    // Fatal on a mismatch, because the loop below indexes both matrices by the size of a.
    ASSERT_EQ(kept.size(), a.size());
    for (std::size_t i = 0; i < a.size(); i++) EXPECT_EQ(kept.begin()[i], a.begin()[i]);
    expect_elements(dest, {5., 6.}, "dest unchanged");

    Matrix<complex> ca;
    ca = a;
    // For real matrices inv reports both kinds of singularity with one message; for complex ones
    // the message depends on where the failure was found.
    singular_matrix_of<complex>([&] { inv(ca); }, c.complex_message);
  }
}

TEST(multiply_inv_ip, SingularMatricesAreRefused) {
  {
    // The zero row is found before anything is overwritten, so both arguments keep their values.
    Matrix<double> a = matrix_of<double>(2, 2, {1, 2, 0, 0});
    Matrix<double> b = matrix_of<double>(2, 1, {1, 1});
    const Matrix<double> kept = singular_matrix_of<double>([&] { multiply_inv_ip(a, b); },
                                                           "multiply_inv_ip: matrix singular?");
    expect_elements(kept, {1., 2., 0., 0.}, "kept");
    expect_elements(a, {1., 2., 0., 0.}, "A untouched");
    expect_elements(b, {1., 1.}, "B untouched");
  }
  {
    // A zero pivot: B is untouched, A holds its factors.
    Matrix<double> a = matrix_of<double>(2, 2, {1, 1, 1, 1});
    // With a list as right-hand side the zero-pivot message names multiply_inv; with a matrix it
    // names multiply_inv_ip, as the blocks below show.
    ScratchList<double, 2> b(2, 3.0);
    singular_matrix_of<double>([&] { multiply_inv_ip(a, b); }, "multiply_inv: matrix singular?");
    EXPECT_EQ(b[0], 3.0);
    EXPECT_EQ(b[1], 3.0);
    EXPECT_EQ(a(1, 1), 1e-20);
  }
  {
    // The pivot is 2i and the multiplier i / 2i = 0.5, which leaves i - 0.5 * 2i = 0.
    Matrix<complex> a = matrix_of<complex>(2, 2, {{0, 1}, {0, 1}, {0, 2}, {0, 2}});
    Matrix<complex> b = matrix_of<complex>(2, 1, {1, 1});
    singular_matrix_of<complex>([&] { multiply_inv_ip(a, b); },
                                "multiply_inv_ip: matrix singular?");
    expect_elements(b, {complex(1, 0), complex(1, 0)}, "complex B untouched");
  }
  {
    // The value forms report the matrix as given.
    const Matrix<double> a = matrix_of<double>(2, 2, {2, 4, 1, 2});
    const Matrix<double> kept =
        singular_matrix_of<double>([&] { multiply_inv(a, Matrix<complex>(2, 3, complex(1, 0))); },
                                   "multiply_inv_ip: matrix singular?");
    expect_elements(kept, {2., 4., 1., 2.}, "kept");
    singular_matrix_of<double>([&] { multiply_inv(a, List<double>(2, 1.0)); },
                               "multiply_inv: matrix singular?");
    expect_elements(a, {2., 4., 1., 2.}, "A untouched");
  }
}

TEST(multiply_inv_ip, WrongRightHandSideAfterFactorising) {
  Matrix<double> a = matrix_of<double>(2, 2, {1, 0, 1, 1});
  Matrix<double> b(3, 1, 1.0);
  // The row count of B is checked only in the substitution, after A has been replaced by its
  // factors. A caller that catches this error no longer has its matrix.
  testing::expect_refusals(
      {{"B of 3 rows", [&] { multiply_inv_ip(a, b); }, "Mismatch", "lubksb_ip"}});
  expect_elements(a, {1., 1., 1., -1.}, "A factorised");
}

TEST(lubksb_ip, LeadingZerosOfThePermutedRightHandSide) {
  Matrix<double> a = matrix_of<double>(3, 3, {2, 1, 1, 4, 3, 3, 8, 7, 9});
  const Matrix<double> original = a;
  ScratchList<std::size_t, 3> record(3);
  ASSERT_TRUE(LU_decomp(a, record));
  // The row exchanges only move the single 1, so over the three passes it takes each position and
  // the permuted vector starts with no, one and two zeros.
  for (std::size_t hot = 0; hot < 3; hot++) {
    ScratchList<double, 3> b(3, 0.0);
    b[hot] = 1.0;
    lubksb_ip(b, a, record);
    for (std::size_t i = 0; i < 3; i++) {
      double sum = 0.0;
      for (std::size_t k = 0; k < 3; k++) sum += original(i, k) * b[k];
      EXPECT_NEAR(sum, i == hot ? 1.0 : 0.0, 1e-14) << hot << "," << i;
    }
  }
}

// max |A X - B|
template <class T, class B>
double solve_residual(const Matrix<T>& a, const Matrix<B>& x, const Matrix<B>& b) {
  double worst = 0.0;
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t j = 0; j < x.cols(); j++) {
      // The sum has the element type of X and B, since a real A may be applied to a complex X.
      B sum = B(0.0);
      for (std::size_t k = 0; k < a.cols(); k++) sum += a(i, k) * x(k, j);
      worst = std::max(worst, testing::magnitude(sum - b(i, j)));
    }
  return worst;
}

TEST(inv, RandomMatricesAgainstTheIdentity) {
  for (const std::size_t n : {2u, 3u, 10u, 96u, 97u, 120u}) {
    // The seed follows from n, 596 for n = 96, and the trace prints both so that a failing matrix
    // can be made again.
    const unsigned seed = 500 + unsigned(n);
    SCOPED_TRACE("n = " + std::to_string(n) + ", seed " + std::to_string(seed));
    Matrix<double> identity;
    identity.identity(long(n));
    const Matrix<double> a = testing::seeded_matrix<double>(n, n, seed);
    EXPECT_LT(solve_residual(a, inv(a), identity), 1e-10);
    Matrix<complex> cidentity;
    cidentity.identity(long(n));
    const Matrix<complex> c = testing::seeded_matrix<complex>(n, n, seed);
    EXPECT_LT(solve_residual(c, inv(c), cidentity), 1e-10);
  }
}

TEST(multiply_inv, RandomSystems) {
  for (const std::size_t n : {1u, 4u, 33u, 100u}) {
    // Offsets 1 to 3 give the four inputs of a pass different seeds, for n = 33 those from 933 to
    // 936.
    const unsigned seed = 900 + unsigned(n);
    SCOPED_TRACE("n = " + std::to_string(n) + ", seed " + std::to_string(seed));
    const Matrix<double> a = testing::seeded_matrix<double>(n, n, seed);
    const Matrix<complex> c = testing::seeded_matrix<complex>(n, n, seed + 1);
    const Matrix<double> b = testing::seeded_matrix<double>(n, 3, seed + 2);
    const Matrix<complex> cb = testing::seeded_matrix<complex>(n, 2, seed + 3);
    EXPECT_LT(solve_residual(a, multiply_inv(a, b), b), 1e-11);
    EXPECT_LT(solve_residual(a, multiply_inv(a, cb), cb), 1e-11);
    EXPECT_LT(solve_residual(c, multiply_inv(c, cb), cb), 1e-11);

    // The list forms give the columns of the matrix forms.
    const List<complex> column(long(n), cb.vector());  // first n elements: not a column
    Matrix<complex> as_matrix(long(n), 1, column.vector());
    const List<complex> x = multiply_inv(c, column);
    const Matrix<complex> xm = multiply_inv(c, as_matrix);
    // Compared exactly: the list and the matrix form have to do the same arithmetic in the same
    // order, not just agree to rounding.
    for (std::size_t i = 0; i < n; i++) EXPECT_EQ(x[i], xm(i, 0)) << i;

    // multiply_inv_ip overwrites both arguments, so A is copied and the expected solution is
    // computed while real_b still holds the right-hand side.
    Matrix<double> factors = a;
    List<double> real_b(long(n), b.vector());
    const List<double> expected = multiply_inv(a, real_b);
    multiply_inv_ip(factors, real_b);
    for (std::size_t i = 0; i < n; i++) EXPECT_EQ(real_b[i], expected[i]) << i;
  }
}

}  // namespace lu_test
}  // namespace korvex
