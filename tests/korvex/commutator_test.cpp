// Commutator superoperators: applied to operators against AX - XA and [A, [A, X]] formed
// directly, the restricted and diagonal forms, the scalar case and the refusals.
#include "korvex/commutator"

#include <gtest/gtest.h>

#include <random>

#include "korvex/Exceptions"
#include "korvex/superop_multiply"
#include "list_testing.h"
#include "loops_testing.h"
#include "matrix_testing.h"
#include "partition_testing.h"

namespace korvex {
namespace commutator_test {

using testing::expect_refusals;
using testing::max_difference;
using testing::random_matrix;
using testing::sizes;

// Checks commutator superoperators by applying them to random matrices and comparing the outcome
// with brackets built from plain matrix products. The bracket and select helpers supply those
// references, check_superoperators runs the general checks for one size, and the later tests cover
// the 1 x 1, diagonal, block and refusal cases. A matrix is flattened row by row throughout, so
// element (i, j) of an n-column X sits at position i * n + j. Random operands come from generators
// with fixed seeds, so a failure can be repeated.
constexpr unsigned seed = 1234;

// a b - b a by plain loops.
template <class T>
Matrix<T> bracket(const Matrix<T>& a, const Matrix<T>& b) {
  // The products are formed separately because matrices don't commute; the second is subtracted in
  // place from the first.
  Matrix<T> result = testing::plain_product(a, b);
  result -= testing::plain_product(b, a);
  return result;
}

// The rows R and columns C of A.
template <class T>
Matrix<T> select(const Matrix<T>& A, const BaseList<std::size_t>& R,
                 const BaseList<std::size_t>& C) {
  // Indices are taken in the order given, so R = {0, 3, 1} puts row 3 of A in row 1 of the result.
  Matrix<T> m(static_cast<long>(R.size()), static_cast<long>(C.size()));
  for (std::size_t i = 0; i < R.size(); i++)
    for (std::size_t j = 0; j < C.size(); j++) m(i, j) = A(R[i], C[j]);
  return m;
}

// Builds the n*n by n*n superoperator once, then applies it from the left, from the right and in
// doubled form, each time against nested plain brackets. The last step asks the restricted form
// for every row and column, which must give the same matrix.
template <class T>
void check_superoperators(std::size_t n, std::mt19937_64& rng) {
  SCOPED_TRACE(n);
  const Matrix<T> A = random_matrix<T>(rng, n, n), X = random_matrix<T>(rng, n, n);
  const Matrix<T> L = commutator(A);
  // A wrong size ends this helper here, before L is multiplied with X.
  ASSERT_EQ(L.rows(), n * n);
  EXPECT_LT(max_difference(superop_multiply(L, X), bracket(A, X)), 1e-14);

  // vec(X)^T L is vec(A^T X - X A^T)^T: L^T = A^T (x) 1n - 1n (x) A.
  Matrix<T> At;
  transpose(At, A);
  const Matrix<T> left = bracket(At, X);
  EXPECT_LT(max_difference(superop_multiply(X, L), left), 1e-14);

  // The reference feeds one rounded bracket into another, and the bound is ten times that of the
  // single commutator.
  EXPECT_LT(max_difference(superop_multiply(double_commutator(A), X), bracket(A, bracket(A, X))),
            1e-13);

  List<std::size_t> all(static_cast<long>(n));
  for (std::size_t i = 0; i < n; i++) all[i] = i;
  EXPECT_TRUE(testing::identical(commutator(A, all, all), L));
}

TEST(Commutator, SuperoperatorsActAsTheBrackets) {
  // Both element types and all sizes draw from this one generator, so reordering the calls changes
  // the operands of the later ones.
  std::mt19937_64 rng(seed);
  SCOPED_TRACE(seed);
  for (const std::size_t n : {1, 2, 3, 5}) {
    check_superoperators<double>(n, rng);
    check_superoperators<complex>(n, rng);
  }
}

TEST(Commutator, OneByOneIsZero) {
  // Scalars commute, so a x - x a vanishes even for a complex, nonzero a.
  const Matrix<complex> A(1, 1, complex(2.5, -1.0));
  const Matrix<complex> L = commutator(A), D = double_commutator(A);
  ASSERT_EQ(L.rows(), 1u);
  EXPECT_EQ(L(0, 0), complex(0.0));
  ASSERT_EQ(D.rows(), 1u);
  EXPECT_EQ(D(0, 0), complex(0.0));
}

TEST(Commutator, DiagonalFormIsTheDiagonalOfTheSuperoperator) {
  const double a = 3.5, b = -1.25;
  Matrix<double> A(2, 2, 0.0);
  A(0, 0) = a;
  A(1, 1) = b;
  const Matrix<double> L = commutator(A);
  List<double> d(2);
  d[0] = a;
  d[1] = b;
  const List<double> diagonal = commutator(d);
  // Entry i * 2 + j is d[i] - d[j]: 0, 4.75, -4.75, 0. These values are exact in binary, which
  // allows exact comparison.
  const double expected[] = {0.0, a - b, b - a, 0.0};
  ASSERT_EQ(diagonal.size(), 4u);
  for (std::size_t i = 0; i < 4; i++) {
    EXPECT_EQ(diagonal[i], expected[i]) << i;
    for (std::size_t j = 0; j < 4; j++) EXPECT_EQ(L(i, j), i == j ? expected[i] : 0.0) << i << j;
  }

  List<complex> z(3);
  z[0] = complex(1, 2);
  z[1] = complex(0, -1);
  z[2] = complex(4, 0);
  // No difference of two z values equals 7, so an element left unwritten would show.
  List<complex> into(9, complex(7.0));
  commutator(BaseList<complex>(into), z);
  for (std::size_t i = 0; i < 3; i++)
    for (std::size_t j = 0; j < 3; j++) EXPECT_EQ(into[i * 3 + j], z[i] - z[j]);
}

// X -> A[R,R] X - X A[C,C] on the off-diagonal block of rows R and columns C.
TEST(Commutator, RestrictedFormActsOnABlock) {
  std::mt19937_64 rng(seed + 1);
  SCOPED_TRACE(seed + 1);
  const Matrix<complex> A = random_matrix<complex>(rng, 4, 4);
  // R is out of order and shares index 0 with C, so neither sorted nor disjoint lists may be
  // assumed.
  const List<std::size_t> R = sizes({0, 3, 1}), C = sizes({2, 0});
  const Matrix<complex> X = random_matrix<complex>(rng, 3, 2);
  Matrix<complex> expected = testing::plain_product(select(A, R, R), X);
  expected -= testing::plain_product(X, select(A, C, C));

  // X has 3 * 2 = 6 elements, hence 6 x 6. The fill of 9 would show up if the result were added to
  // the old content.
  Matrix<complex> L(6, 6, complex(9.0));
  commutator(L, A, R, C);
  ASSERT_EQ(L.rows(), 6u);
  // vec(L X) as a 3 x 2 matrix.
  Matrix<complex> got(3, 2, complex(0.0));
  // Position p = i * 2 + j, so p = 3 is row 1, column 1.
  for (std::size_t p = 0; p < 6; p++)
    for (std::size_t q = 0; q < 6; q++) got.begin()[p] += L(p, q) * X.begin()[q];
  EXPECT_LT(max_difference(got, expected), 1e-14);

  // A view destination of the right size is filled in place.
  Matrix<complex> storage(6, 6, complex(1.0));
  Matrix<complex> view(6, 6, storage.vector(), mxflag::nondynamic);
  commutator(view, A, R, C);
  EXPECT_TRUE(testing::identical(storage, L));
  EXPECT_TRUE(commutator(A, R, List<std::size_t>()).empty());
}

TEST(Commutator, Refusals) {
  Matrix<complex> A(3, 3, complex(1.0));
  Matrix<double> real(2, 3, 0.0);
  Matrix<complex> storage(5, 5, complex(0.0));
  Matrix<complex> view(5, 5, storage.vector(), mxflag::nondynamic);
  List<double> wrong(3, 0.0), d(2, 1.0);
  expect_refusals({
      {"undefined", [] { commutator(Matrix<complex>()); }, "Undefined", "issquare"},
      {"not square", [&] { commutator(real); }, "Matrix is not square/undefined", "commutator"},
      {"destination is A", [&] { commutator(A, A); }, "Input used as output", "commutator"},
      {"restricted, not square", [&] { commutator(real, sizes({0}), sizes({1})); },
       "Matrix is not square/undefined", "commutator"},
      {"restricted, index beyond A",
       [&] {
         // Valid indices of the 3 x 3 matrix are 0 to 2, so 3 is the first one refused.
         commutator(A, sizes({0, 3}), sizes({1}));
       },
       "Bad index", "commutator (requested element 3 when object has only 3 elements)"},
      {"restricted, view of another size",
       [&] {
         // Two rows and one column need a 2 x 2 result, which the 5 x 5 view can't be resized to.
         commutator(view, A, sizes({0, 1}), sizes({2}));
       },
       "Mismatch", "DynamicList::create"},
      {"diagonal, destination size", [&] { commutator(BaseList<double>(wrong), d); }, "Mismatch",
       "commutator: destination and source don't match (3 vs. 4)"},
      {"double commutator, not square", [&] { double_commutator(real); },
       "Matrix is not square/undefined", "double_commutator"},
      {"double commutator, undefined", [] { double_commutator(Matrix<double>()); }, "Undefined",
       "issquare"},
  });
  // The refused calls must leave their destinations as they were, including A when passed as its
  // own output.
  EXPECT_EQ(A(2, 2), complex(1.0));
  EXPECT_EQ(storage(0, 0), complex(0.0));
}

}  // namespace commutator_test
}  // namespace korvex
