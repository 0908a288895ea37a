// The conjugate-transposed products: results against a triple loop, exact Hermitian and
// adjoint identities, unitary checks, the diagonal and vector forms, and every refusal.
#include "korvex/multiply_conj_transpose"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/List"
#include "korvex/Matrix"
#include "korvex/multiply"
#include "korvex/range"
#include "list_testing.h"
#include "matrix_testing.h"

namespace korvex {
namespace multiply_conj_transpose_test {

using testing::adjoint;
using testing::diagonal_matrix;
using testing::expect_refusals;
using testing::identical;
using testing::matches;
using testing::max_difference;
using testing::Op;
using testing::product_seed;
using testing::random_list;
using testing::random_matrix;
using testing::reference_product;

// Compares products with a conjugate-transposed factor against independent results: a reference
// product, sums written out in the test, multiply on an explicit adjoint, and algebraic
// identities. The random inputs come from generators seeded with product_seed, so a failure can be
// repeated. Later tests fix which refusal wins when several apply and require a refused call to
// leave its destination as it was. In each shape, the shared size is summed over and the result is
// rows x other for both kinds of product.
struct Shape {
  const char* name;
  size_t rows, shared, other;
};

// A B^H: A rows x shared, B other x shared; A^H B: A shared x rows, B shared x other.
const Shape shapes[] = {
    {"1 x 1", 1, 1, 1},
    {"2 x 3 and 4 x 3", 2, 3, 4},
    {"one shared index", 5, 1, 3},
    {"beyond one tile", 20, 35, 18},
    {"square 17", 17, 17, 17},
};

TEST(MultiplyConjTranspose, AgreesWithTripleLoop) {
  std::mt19937_64 rng(product_seed);
  for (const Shape& c : shapes) {
    SCOPED_TRACE(::testing::Message() << c.name << ", seed " << product_seed);
    const Matrix<complex> a = random_matrix<complex>(rng, c.rows, c.shared);
    const Matrix<complex> b = random_matrix<complex>(rng, c.other, c.shared);
    const Matrix<double> rb = random_matrix<double>(rng, c.other, c.shared);
    // The destination starts as a 3 x 3 matrix of sevens. None of the shapes gives a 3 x 3 result,
    // so the first product must replace both its size and its contents.
    Matrix<complex> d(3, 3, complex(7.0));
    multiply_conj_transpose(d, a, b);
    EXPECT_TRUE(matches(d, reference_product(a, Op::none, b, Op::adjoint))) << "A B^H";
    // Here d already has the right size and holds the previous result, so leftovers would show.
    // Conjugation does nothing to a real matrix, hence the plain transpose in the reference.
    multiply_conj_transpose(d, a, rb);
    EXPECT_TRUE(matches(d, reference_product(a, Op::none, rb, Op::transpose))) << "A B^T";

    // For A^H B the summed index runs over the rows, so the shared size comes first in these
    // matrices.
    const Matrix<complex> p = random_matrix<complex>(rng, c.shared, c.rows);
    const Matrix<complex> q = random_matrix<complex>(rng, c.shared, c.other);
    const Matrix<double> rq = random_matrix<double>(rng, c.shared, c.other);
    // Unlike d above, e starts undefined, so the first product has to create its storage.
    Matrix<complex> e;
    conj_transpose_multiply(e, p, q);
    EXPECT_TRUE(matches(e, reference_product(p, Op::adjoint, q, Op::none))) << "A^H B";
    conj_transpose_multiply(e, p, rq);
    EXPECT_TRUE(matches(e, reference_product(p, Op::adjoint, rq, Op::none))) << "A^H B real";
  }
}

// Each element takes its terms in ascending order from 0, whatever the tiles.
TEST(MultiplyConjTranspose, SumsInAscendingOrderAcrossTiles) {
#ifdef __FMA__
  GTEST_SKIP() << "fused multiply-add may contract the two loops differently";
#endif
  std::mt19937_64 rng(product_seed);
  SCOPED_TRACE(::testing::Message() << "seed " << product_seed);
  // Floating-point addition is not associative: adding up a separate partial sum for each tile at
  // the end could change the last bits, and the exact comparison below would notice.
  const Matrix<complex> a = random_matrix<complex>(rng, 19, 21),
                        b = random_matrix<complex>(rng, 18, 21);
  Matrix<complex> d;
  multiply_conj_transpose(d, a, b);
  for (size_t i = 0; i < 19; ++i)
    for (size_t k = 0; k < 18; ++k) {
      complex sum(0.0);
      for (size_t j = 0; j < 21; ++j) sum += a(i, j) * conj(b(k, j));
      // An assertion rather than an expectation stops at the first wrong element instead of
      // reporting up to 342 of them.
      ASSERT_EQ(d(i, k), sum) << i << "," << k;
    }
  const Matrix<complex> p = random_matrix<complex>(rng, 21, 19),
                        q = random_matrix<complex>(rng, 21, 17);
  Matrix<complex> e;
  conj_transpose_multiply(e, p, q);
  for (size_t i = 0; i < 19; ++i)
    for (size_t j = 0; j < 17; ++j) {
      complex sum(0.0);
      // The conjugate now belongs to the first factor, and the sum runs down the columns of both
      // matrices.
      for (size_t k = 0; k < 21; ++k) sum += conj(p(k, i)) * q(k, j);
      ASSERT_EQ(e(i, j), sum) << i << "," << j;
    }
}

// Up to six states A B^H and A^H B take their own sums: the bits of multiply on the
// conjugate transpose written out, for square and oblong shapes, and one size beyond.
TEST(MultiplyConjTranspose, FewStatesGiveTheBitsOfTheProductOfTheAdjoint) {
  // The offset gives this test different random matrices from those of the tests that use the
  // plain seed.
  std::mt19937_64 rng(product_seed + 3);
  // Oblong entries such as 2 x 4 x 3 reveal swapped row and column counts, which square ones would
  // hide.
  const struct {
    size_t rows, shared, other;
  } sizes[] = {{1, 1, 1}, {2, 2, 2}, {4, 4, 4}, {2, 4, 3}, {6, 5, 6}, {6, 6, 6}, {7, 6, 7}};
  // This lambda hides the helper of the same name from the testing namespace within this test, so
  // the reference here rests on a transpose written out in full.
  const auto adjoint = [](const Matrix<complex>& m) {
    Matrix<complex> h(static_cast<long>(m.cols()), static_cast<long>(m.rows()));
    for (size_t i = 0; i < m.rows(); ++i)
      for (size_t j = 0; j < m.cols(); ++j) h(j, i) = conj(m(i, j));
    return h;
  };
  for (const auto& c : sizes) {
    SCOPED_TRACE(::testing::Message() << c.rows << " x " << c.shared << " x " << c.other);
    const Matrix<complex> a = random_matrix<complex>(rng, c.rows, c.shared);
    const Matrix<complex> b = random_matrix<complex>(rng, c.other, c.shared);
    Matrix<complex> d, expected;
    multiply_conj_transpose(d, a, b);
    multiply(expected, a, adjoint(b));
    // These must be assertions: the loops below index by the expected sizes and would run outside
    // a smaller result.
    ASSERT_EQ(d.rows(), c.rows);
    ASSERT_EQ(d.cols(), c.other);
    for (size_t i = 0; i < c.rows; ++i)
      for (size_t j = 0; j < c.other; ++j) {
        // The real and imaginary parts are compared separately so that a failure tells which of
        // them differs.
        EXPECT_EQ(d(i, j).re, expected(i, j).re) << i << "," << j;
        EXPECT_EQ(d(i, j).im, expected(i, j).im) << i << "," << j;
      }
    // Conjugating twice only flips a sign back, so p^H is a again exactly. The product below is
    // therefore A B^H once more and can be held to the same expected result.
    const Matrix<complex> p = adjoint(a);
    conj_transpose_multiply(d, p, adjoint(b));
    multiply(expected, a, adjoint(b));
    for (size_t i = 0; i < c.rows; ++i)
      for (size_t j = 0; j < c.other; ++j) {
        EXPECT_EQ(d(i, j).re, expected(i, j).re) << "A^H B " << i << "," << j;
        EXPECT_EQ(d(i, j).im, expected(i, j).im) << "A^H B " << i << "," << j;
      }
  }
}

TEST(MultiplyConjTranspose, HermitianAndAdjointIdentities) {
  std::mt19937_64 rng(product_seed);
  SCOPED_TRACE(::testing::Message() << "seed " << product_seed);
  const Matrix<complex> a = random_matrix<complex>(rng, 20, 23);
  const Matrix<complex> b = random_matrix<complex>(rng, 23, 19);

  // A A^H and A^H A are Hermitian exactly: mirrored elements sum conjugate terms in one order.
  Matrix<complex> aah, aha;
  // The same matrix may be passed for both inputs; only the destination has to be separate.
  multiply_conj_transpose(aah, a, a);
  conj_transpose_multiply(aha, a, a);
  EXPECT_TRUE(identical(aah, adjoint(aah))) << "A A^H";
  EXPECT_TRUE(identical(aha, adjoint(aha))) << "A^H A";
  // Each diagonal element is the sum of the squared magnitudes in one row, so it is positive for a
  // row that is not all zero.
  for (size_t i = 0; i < 20; ++i) EXPECT_GT(aah(i, i).re, 0.0);

  // (A^H B)^H = B^H A and (A C^H)^H = C A^H, exactly.
  const Matrix<complex> c = random_matrix<complex>(rng, 15, 23);
  Matrix<complex> ahb, bha, ach, cah;
  // A^H B needs equal row counts, so a 23-row matrix is drawn to go with b; a itself has 20 rows.
  const Matrix<complex> a2 = random_matrix<complex>(rng, 23, 20);
  conj_transpose_multiply(ahb, a2, b);
  conj_transpose_multiply(bha, b, a2);
  EXPECT_TRUE(identical(adjoint(ahb), bha));
  multiply_conj_transpose(ach, a, c);
  multiply_conj_transpose(cah, c, a);
  EXPECT_TRUE(identical(adjoint(ach), cah));

  // (A B)^H = B^H A^H, the product through CBLAS (23 inner columns), the right side here.
  Matrix<complex> ab, bhah;
  multiply(ab, a, b);
  // With B^H of size 19 x 23 and A of size 20 x 23, this forms B^H A^H, a 19 x 20 result like the
  // adjoint of A B.
  multiply_conj_transpose(bhah, adjoint(b), a);
  // The two products may add their terms in different orders, so this identity holds only up to
  // rounding, unlike the exact ones above.
  EXPECT_LT(max_difference(adjoint(ab), bhah), 1e-13);
}

// exp(2 pi i j k / n) / sqrt(n), a unitary matrix.
Matrix<complex> fourier(size_t n) {
  // The columns are orthonormal: for columns k and l the terms exp(2 pi i j (l - k) / n) add up to
  // n when k = l and to 0 otherwise, and the two factors 1 / sqrt(n) turn that n into 1.
  Matrix<complex> u(static_cast<long>(n), static_cast<long>(n));
  for (size_t j = 0; j < n; ++j)
    for (size_t k = 0; k < n; ++k)
      u(j, k) = expi(2 * std::numbers::pi * double(j * k) / double(n)) / std::sqrt(double(n));
  return u;
}

TEST(MultiplyConjTranspose, UnitaryMatricesGiveTheIdentity) {
  for (size_t n : {size_t(1), size_t(5), size_t(20)}) {
    const Matrix<complex> u = fourier(n);
    Matrix<complex> uhu, uuh;
    conj_transpose_multiply(uhu, u, u);
    multiply_conj_transpose(uuh, u, u);
    // The off-diagonal zeros arise by cancellation of rounded terms, so a small difference from
    // the identity is allowed.
    EXPECT_LT(max_difference(uhu, identity<complex>(long(n))), 1e-14) << n;
    EXPECT_LT(max_difference(uuh, identity<complex>(long(n))), 1e-14) << n;
  }
  // For n = 1 the matrix above is just 1, which cannot show a missing conjugate. Here conj(i) * i
  // is 1, while i * i would be -1.
  const Matrix<complex> i_unit(1, 1, complex(0.0, 1.0));
  Matrix<complex> one;
  conj_transpose_multiply(one, i_unit, i_unit);
  EXPECT_TRUE(identical(one, Matrix<complex>(1, 1, complex(1.0))));
}

TEST(MultiplyConjTranspose, DiagonalForms) {
  std::mt19937_64 rng(product_seed);
  SCOPED_TRACE(::testing::Message() << "seed " << product_seed);
  // U is 4 x 3, so a diagonal to the left of U^H needs 3 entries and one to its right needs 4;
  // mixing up the two sides cannot pass unnoticed.
  const Matrix<complex> u = random_matrix<complex>(rng, 4, 3);
  const List<double> r3 = random_list<double>(rng, 3), r4 = random_list<double>(rng, 4);
  const List<complex> z3 = random_list<complex>(rng, 3), z4 = random_list<complex>(rng, 4);

  Matrix<complex> c;
  multiply_conj_transpose(c, r3, u);  // diag(d) U^H: 3 x 4
  EXPECT_TRUE(matches(c, reference_product(diagonal_matrix(r3), Op::none, u, Op::adjoint)));
  // Each element is a single product without a running sum, so no order of summation enters and
  // the comparison can be exact. Entry i of the diagonal scales row i of U^H.
  for (size_t i = 0; i < 3; ++i)
    for (size_t j = 0; j < 4; ++j) EXPECT_EQ(c(i, j), r3[i] * conj(u(j, i)));
  multiply_conj_transpose(c, z3, u);
  for (size_t i = 0; i < 3; ++i)
    for (size_t j = 0; j < 4; ++j) EXPECT_EQ(c(i, j), z3[i] * conj(u(j, i)));

  conj_transpose_multiply(c, u, r4);  // U^H diag(d): 3 x 4
  EXPECT_TRUE(matches(c, reference_product(u, Op::adjoint, diagonal_matrix(r4), Op::none)));
  // On the right side the diagonal scales columns instead: element (i, k) takes entry k.
  for (size_t i = 0; i < 3; ++i)
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(c(i, k), conj(u(k, i)) * r4[k]);
  conj_transpose_multiply(c, u, z4);
  for (size_t i = 0; i < 3; ++i)
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(c(i, k), conj(u(k, i)) * z4[k]);
}

TEST(MultiplyConjTranspose, VectorForms) {
#ifdef __FMA__
  GTEST_SKIP() << "fused multiply-add may contract the two loops differently";
#endif
  std::mt19937_64 rng(product_seed);
  SCOPED_TRACE(::testing::Message() << "seed " << product_seed);
  const Matrix<complex> a = random_matrix<complex>(rng, 4, 6);
  const List<complex> v6 = random_list<complex>(rng, 6), v4 = random_list<complex>(rng, 4);
  const List<double> r4 = random_list<double>(rng, 4);

  // The destination is filled with nines so that a form that adds to it, rather than overwriting
  // it, gives a wrong result.
  List<complex> y4(4, complex(9.0));
  multiply_conj_transpose(y4, v6, a);  // v A^H
  for (size_t i = 0; i < 4; ++i) {
    complex sum(0.0);
    // The index runs from 5 down to 0; the decrement inside the condition lets an unsigned counter
    // stop after 0. The comparison is exact, so the order matters: the vector forms start from the
    // last term, whereas the matrix products ascend.
    for (size_t j = 6; j-- > 0;) sum += v6[j] * conj(a(i, j));
    EXPECT_EQ(y4[i], sum) << i;
  }
  List<complex> y6(6, complex(9.0));
  conj_transpose_multiply(y6, a, v4);  // A^H v
  for (size_t i = 0; i < 6; ++i) {
    complex sum(0.0);
    // The same descending order, here from 3 to 0. The conjugate falls on the matrix element and
    // not on the vector.
    for (size_t j = 4; j-- > 0;) sum += conj(a(j, i)) * v4[j];
    EXPECT_EQ(y6[i], sum) << i;
  }
  // y6 still holds the result for the complex vector, so this call must replace every element.
  conj_transpose_multiply(y6, a, r4);
  for (size_t i = 0; i < 6; ++i) {
    complex sum(0.0);
    for (size_t j = 4; j-- > 0;) sum += conj(a(j, i)) * r4[j];
    EXPECT_EQ(y6[i], sum) << i;
  }
}

// Many entries break more than one rule at once, and the expected text then settles which check
// comes first. The last string of an entry names the function expected to report the refusal, in
// some cases with the sizes.
TEST(MultiplyConjTranspose, RefusalsInTheirOrder) {
  const char* clash = "Input used as output";
  const char* undefined = "Undefined";
  const char* mct = "multiply_conj_transpose";
  const char* ctm = "conj_transpose_multiply";
  auto c = [](long r, long k) { return Matrix<complex>(r, k, complex(1.0)); };
  auto r = [](long rows, long k) { return Matrix<double>(rows, k, 1.0); };
  const List<double> d2(2, 1.0);
  const List<complex> z2(2, complex(1.0));
  expect_refusals({
      {"A B^H: C is A, B undefined",
       [&] {
         // Two faults at once: the destination is also the first factor and B is undefined. The
         // clash must be reported first.
         auto a = c(2, 2);
         multiply_conj_transpose(a, a, Matrix<complex>());
       },
       clash, mct},
      {"A B^H: C defined, B undefined",
       [&] {
         // Whether the destination is defined decides who reports the undefined B: with a defined
         // one it is Matrix<T>::vector, with an undefined one, as in the next entry, the product
         // itself.
         auto d = c(2, 2);
         multiply_conj_transpose(d, c(2, 2), Matrix<complex>());
       },
       undefined, "Matrix<T>::vector"},
      {"A B^H: C undefined, B undefined",
       [&] {
         Matrix<complex> d;
         multiply_conj_transpose(d, c(2, 2), Matrix<complex>());
       },
       undefined, mct},
      {"A B^H: C is B",
       [&] {
         auto b = c(2, 2);
         multiply_conj_transpose(b, c(2, 2), b);
       },
       clash, mct},
      {"A B^H: C a row view of B",
       [&] {
         auto b = c(4, 2);
         // The view is a different Matrix object that shares the elements of b, so the clash has
         // to be found from the storage and not from the identity of the objects.
         Matrix<complex> rows(b, range(0, 1));
         multiply_conj_transpose(rows, c(2, 2), b);
       },
       clash, mct},
      {"A B^H: columns differ",
       [&] {
         Matrix<complex> d;
         multiply_conj_transpose(d, c(2, 3), c(2, 2));
       },
       "Mismatch", "multiply_conj_transpose (2x3 matrix vs. 2x2)"},
      {"A B^T: C is A",
       [&] {
         auto a = c(2, 2);
         multiply_conj_transpose(a, a, Matrix<double>());
       },
       clash, mct},
      {"A B^T: C defined, B undefined",
       [&] {
         // With a real B the product itself reports the undefined factor even though the
         // destination is defined, unlike the complex form above.
         auto d = c(2, 2);
         multiply_conj_transpose(d, c(2, 2), Matrix<double>());
       },
       undefined, mct},
      {"A B^T: columns differ",
       [&] {
         Matrix<complex> d;
         multiply_conj_transpose(d, c(2, 3), r(2, 2));
       },
       "Mismatch", "multiply_conj_transpose (2x3 matrix vs. 2x2)"},
      {"diag U^H: C is U",
       [&] {
         auto u = c(2, 2);
         multiply_conj_transpose(u, d2, u);
       },
       clash, mct},
      {"diag U^H: C holds d",
       [&] {
         // The diagonal is a row of the destination, so writing the product would overwrite
         // entries still to be read.
         auto d = c(2, 2);
         multiply_conj_transpose(d, d.row(1), c(2, 2));
       },
       clash, mct},
      {"diag U^H: length",
       [&] {
         Matrix<complex> d;
         multiply_conj_transpose(d, d2, c(2, 3));
       },
       "Mismatch", mct},
      {"diag U^H: empty product",
       [&] {
         // Both lengths are 0 and therefore agree, so this is no mismatch; the refusal comes from
         // the empty diagonal product.
         Matrix<complex> d;
         multiply_conj_transpose(d, List<double>(), Matrix<complex>(2, 0));
       },
       undefined, "Matrix<T>::vector"},
      {"complex diag U^H: length",
       [&] {
         Matrix<complex> d;
         multiply_conj_transpose(d, z2, c(3, 3));
       },
       "Mismatch", mct},
      {"v A^H: y is v",
       [&] {
         List<complex> v(2, complex(1.0));
         multiply_conj_transpose(v, v, c(2, 2));
       },
       clash, mct},
      {"v A^H: y a row of A",
       [&] {
         // The destination is a row of A with the right length of 2, so only the shared storage
         // stands against the call.
         auto a = c(2, 2);
         multiply_conj_transpose(a.row(0), z2, a);
       },
       clash, mct},
      {"v A^H: v length", [&] { multiply_conj_transpose(List<complex>(2), z2, c(2, 3)); },
       "Mismatch", mct},
      {"v A^H: y length", [&] { multiply_conj_transpose(List<complex>(3), z2, c(2, 2)); },
       "Mismatch", mct},
      {"A^H B: A undefined, C is B",
       [&] {
         // The order differs from A B^H: an undefined A is reported before the clash between the
         // destination and B.
         auto b = c(2, 2);
         conj_transpose_multiply(b, Matrix<complex>(), b);
       },
       undefined, ctm},
      {"A^H B: C is A, B undefined",
       [&] {
         // With A defined, its clash with the destination comes before the undefined B.
         auto a = c(2, 2);
         conj_transpose_multiply(a, a, Matrix<complex>());
       },
       clash, ctm},
      {"A^H B: C defined, B undefined",
       [&] {
         auto d = c(2, 2);
         conj_transpose_multiply(d, c(2, 2), Matrix<complex>());
       },
       undefined, "Matrix<T>::vector"},
      {"A^H B: C is B",
       [&] {
         auto b = c(2, 2);
         conj_transpose_multiply(b, c(2, 2), b);
       },
       clash, ctm},
      {"A^H B: rows differ",
       [&] {
         // A^H B compares row counts, here 2 against 3. That the 3 columns of A match the 3 rows
         // of B does not help, as it would in a plain product.
         Matrix<complex> d;
         conj_transpose_multiply(d, c(2, 3), c(3, 2));
       },
       "Mismatch", "conj_transpose_multiply (2x3 matrix vs. 3x2)"},
      {"A^H B real: A undefined",
       [&] {
         Matrix<complex> d;
         conj_transpose_multiply(d, Matrix<complex>(), r(2, 2));
       },
       undefined, ctm},
      {"A^H B real: C is A",
       [&] {
         auto a = c(2, 2);
         conj_transpose_multiply(a, a, r(2, 2));
       },
       clash, ctm},
      {"A^H B real: rows differ",
       [&] {
         Matrix<complex> d;
         conj_transpose_multiply(d, c(2, 3), r(3, 2));
       },
       "Mismatch", "conj_transpose_multiply (2x3 matrix vs. 3x2)"},
      {"U^H diag: C is U",
       [&] {
         auto u = c(2, 2);
         conj_transpose_multiply(u, u, d2);
       },
       clash, ctm},
      {"U^H diag: C holds d",
       [&] {
         auto d = c(2, 2);
         conj_transpose_multiply(d, c(2, 2), d.row(0));
       },
       clash, ctm},
      {"U^H diag: length",
       [&] {
         Matrix<complex> d;
         conj_transpose_multiply(d, c(3, 2), d2);
       },
       "Mismatch", ctm},
      {"U^H diag: U undefined",
       [&] {
         // An undefined U is reported as undefined, not as a mismatch with the empty diagonal.
         Matrix<complex> d;
         conj_transpose_multiply(d, Matrix<complex>(), List<double>());
       },
       undefined, "Matrix<T>::vector"},
      {"complex U^H diag: length",
       [&] {
         Matrix<complex> d;
         conj_transpose_multiply(d, c(3, 2), z2);
       },
       "Mismatch", ctm},
      {"A^H v: v length", [&] { conj_transpose_multiply(List<complex>(2), c(3, 2), d2); },
       "Mismatch", ctm},
      {"A^H v: y length", [&] { conj_transpose_multiply(List<complex>(3), c(2, 2), d2); },
       "Mismatch", ctm},
      {"A^H v complex: y is v",
       [&] {
         List<complex> v(2, complex(1.0));
         conj_transpose_multiply(v, c(2, 2), v);
       },
       clash, ctm},
      {"A^H v complex: y length", [&] { conj_transpose_multiply(List<complex>(3), c(2, 2), z2); },
       "Mismatch", ctm},
  });
}

TEST(MultiplyConjTranspose, RefusalsLeaveTheDestination) {
  Matrix<complex> d(3, 3, complex(2.0));
  // The address of the first element is kept so that a refused call that reallocates is noticed
  // even if it restores the values.
  const complex* storage = d.begin();
  EXPECT_THROW(multiply_conj_transpose(d, Matrix<complex>(2, 2, complex(1.0)),
                                       Matrix<complex>(2, 3, complex(1.0))),
               Mismatch);
  // The lengths agree at 0, so this reaches the refusal of the empty diagonal product, with a
  // destination that is already in use.
  EXPECT_THROW(multiply_conj_transpose(d, List<double>(), Matrix<complex>(2, 0)), Undefined);
  EXPECT_THROW(conj_transpose_multiply(d, Matrix<complex>(2, 2, complex(1.0)),
                                       Matrix<complex>(3, 2, complex(1.0))),
               Mismatch);
  EXPECT_EQ(d.begin(), storage);
  // The size and all values must be unchanged after the three refused calls, which also rules out
  // a partly written result.
  EXPECT_TRUE(identical(d, Matrix<complex>(3, 3, complex(2.0))));

  // A without rows: the empty product, no refusal.
  Matrix<complex> empty;
  // The sizes agree at 3 columns, so the result is 0 x 2. Unlike the diagonal form, this product
  // accepts an empty result and still records its column count.
  multiply_conj_transpose(empty, Matrix<complex>(0, 3), Matrix<complex>(2, 3, complex(1.0)));
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.cols(), 2u);
}

}  // namespace multiply_conj_transpose_test
}  // namespace korvex
