// Kronecker products: exact examples, the mixed-product and trace identities, the identity
// forms against the general product, the scalar cases and the refusals.
#include "korvex/kronecker"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "contents_testing.h"
#include "korvex/Exceptions"
#include "list_testing.h"
#include "loops_testing.h"

namespace korvex {
namespace kronecker_test {

using testing::expect_refusals;
using testing::matrix_of;
using testing::plain_product;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// The size refusals below share this text, which belongs to the failed claim of storage and not to
// a check inside the product.
const char* const bad_claim = "Bad vector initialise: claim too small or <0";

// Small integers, so that every product and sum below is exact; some elements are zero.
template <class T>
T element(long k);
// For k from 1 to 5 this gives 0, 2, -1, 1, -2 and then repeats, so one element in five is zero. k
// must not be negative, because % would then give negative remainders and leave the range -2 to 2.
template <>
double element<double>(long k) {
  return double((k * 7) % 5 - 2);
}
// The imaginary part has period 4 and the real part period 5, so the pairs repeat only after 20
// elements. Both parts are zero together first at k = 11.
template <>
complex element<complex>(long k) {
  return complex(double((k * 7) % 5 - 2), double((k * 3) % 4 - 1));
}

// The seed is the k of the first element, so matrices with different seeds start at different
// points of the sequence. sample<double>(2, 2, 1) holds 0, 2, -1, 1.
template <class T>
Matrix<T> sample(long rows, long cols, long seed) {
  Matrix<T> m(rows, cols);
  for (std::size_t i = 0; i < m.size(); i++) m.begin()[i] = element<T>(static_cast<long>(i) + seed);
  return m;
}

// The row index is also used as the column index, so a needs at least as many columns as rows; the
// callers pass square matrices.
template <class T>
T diagonal_sum(const Matrix<T>& a) {
  T sum(0.0);
  for (std::size_t i = 0; i < a.rows(); i++) sum += a(i, i);
  return sum;
}

// In spite of the name this compares values, not bit patterns: 0.0 equals -0.0, and any two NaNs
// match. The zero-block test relies on both, since == alone is false for NaN.
template <class T>
bool same_bits(const T& x, const T& y);
template <>
bool same_bits(const double& x, const double& y) {
  return x == y || (std::isnan(x) && std::isnan(y));
}
// This has to follow the double version, because it calls it for each part and a specialization
// must be declared before its first use.
template <>
bool same_bits(const complex& x, const complex& y) {
  return same_bits(x.re, y.re) && same_bits(x.im, y.im);
}

// A failed ASSERT returns from this function only. It keeps the loops from indexing beyond a
// matrix of the wrong shape, while the calling test goes on with its next comparison.
template <class T>
void expect_equal(const Matrix<T>& actual, const Matrix<T>& expected, const std::string& name) {
  ASSERT_EQ(actual.empty(), expected.empty()) << name;
  ASSERT_EQ(actual.rows(), expected.rows()) << name;
  ASSERT_EQ(actual.cols(), expected.cols()) << name;
  for (std::size_t i = 0; i < actual.rows(); i++)
    for (std::size_t j = 0; j < actual.cols(); j++)
      EXPECT_TRUE(same_bits(actual(i, j), expected(i, j))) << name << " at " << i << "," << j;
}

template <class T>
Matrix<T> transposed(const Matrix<T>& a) {
  Matrix<T> t;
  transpose(t, a);
  return t;
}

// The destination starts undefined and is separate from both factors, so neither the overlap
// refusal nor old storage can affect the result.
template <class T>
Matrix<T> kron(const Matrix<T>& a, const Matrix<T>& b) {
  Matrix<T> d;
  kronecker(d, a, b);
  return d;
}

TEST(Kronecker, Examples) {
  // Each element of the first factor scales a whole copy of the second: the top row is 1 * (0, 1)
  // followed by 2 * (0, 1), which gives 0, 1, 0, 2.
  expect_equal(kron(matrix_of<double>(1, 2, {1, 2}), matrix_of<double>(2, 2, {0, 1, 1, 0})),
               matrix_of<double>(2, 4, {0, 1, 0, 2, 1, 0, 2, 0}), "[[1, 2]] x swap");
  Matrix<double> d;
  kronecker_transpose(d, matrix_of<double>(1, 1, {1}), matrix_of<double>(2, 2, {1, 2, 3, 4}));
  expect_equal(d, matrix_of<double>(2, 2, {1, 3, 2, 4}), "[[1]] x transposed");
  const complex i(0, 1);
  // Since i * i = -1, the top row is i, -1 and the bottom row is 2, 2i. This form returns the
  // product instead of filling a destination.
  expect_equal(kronecker(matrix_of<complex>(1, 2, {1, i}), matrix_of<complex>(2, 1, {i, 2})),
               matrix_of<complex>(2, 2, {i, -1, 2, 2.0 * i}), "complex value form");
  // Element (i cb + k, j rb + l) of a x b^T is a(i,j) b(l,k).
  Matrix<double> t;
  // With rb = 2, the element a(0, 1) b(1, 0) = 10 * 4 belongs in row 0, column 1 * 2 + 1 = 3,
  // which is the 40 in the expected matrix.
  kronecker_transpose(t, matrix_of<double>(1, 2, {1, 10}),
                      matrix_of<double>(2, 3, {1, 2, 3, 4, 5, 6}));
  expect_equal(t, matrix_of<double>(3, 4, {1, 4, 10, 40, 2, 5, 20, 50, 3, 6, 30, 60}),
               "transposed 2x3 factor");
}

template <class T>
void check_identities(const std::string& type) {
  // ra, ca and rb, cb shape the two factors. cc and cd are only column counts: c needs ca rows and
  // d needs cb rows for the products AC and BD to exist.
  struct Shape {
    long ra, ca, rb, cb, cc, cd;
  };
  const Shape shapes[] = {
      {1, 1, 1, 1, 1, 1}, {2, 3, 3, 2, 2, 4}, {3, 3, 2, 2, 1, 3}, {1, 4, 2, 1, 2, 2}};
  for (const Shape& s : shapes) {
    const std::string name = type + " " + std::to_string(s.ra) + "x" + std::to_string(s.ca) +
                             " (x) " + std::to_string(s.rb) + "x" + std::to_string(s.cb);
    const Matrix<T> a = sample<T>(s.ra, s.ca, 1);
    const Matrix<T> b = sample<T>(s.rb, s.cb, 2);
    const Matrix<T> c = sample<T>(s.ca, s.cc, 3);
    const Matrix<T> d = sample<T>(s.cb, s.cd, 4);
    // The shape is asserted before ab enters a further product, whose inner dimensions depend on
    // it.
    const Matrix<T> ab = kron(a, b);
    ASSERT_EQ(ab.rows(), std::size_t(s.ra * s.rb)) << name;
    ASSERT_EQ(ab.cols(), std::size_t(s.ca * s.cb)) << name;
    // (A x B)(C x D) = AC x BD
    expect_equal(plain_product(ab, kron(c, d)), kron(plain_product(a, c), plain_product(b, d)),
                 name + ": mixed");
    // a x b^T through both routes
    Matrix<T> abt;
    // The direct transposed form must agree with transposing b first and then using the general
    // product.
    kronecker_transpose(abt, a, b);
    expect_equal(abt, kron(a, transposed(b)), name + ": transposed");
    // tr(A x B) = tr A tr B on square factors
    const Matrix<T> sa = sample<T>(s.ra, s.ra, 5);
    // The traces need square factors, so these are built separately from a and b. For the 2x3 and
    // 3x2 doubles the diagonal sums are -3 and -1, and the trace of the 6x6 product must be 3.
    // Small integers keep the comparison exact.
    const Matrix<T> sb = sample<T>(s.rb, s.rb, 6);
    EXPECT_TRUE(same_bits(diagonal_sum(kron(sa, sb)), diagonal_sum(sa) * diagonal_sum(sb)))
        << name << ": trace";
  }
}

TEST(Kronecker, Identities) {
  check_identities<double>("double");
  check_identities<complex>("complex");
}

template <class T>
void check_identity_forms(const std::string& type) {
  for (const int n : {2, 3}) {
    const std::string name = type + ", n = " + std::to_string(n);
    const Matrix<T> a = sample<T>(2, 3, 7);
    // The reference results come from the general product with an explicit identity matrix, so the
    // shortcut forms are checked against a different route.
    const Matrix<T> one = identity<T>(n);
    Matrix<T> d;
    // d is reused by all three calls. It goes from 2n x 3n to 3n x 2n, the same count, so elements
    // left from the previous result would show up in the comparison.
    kronecker(d, a, n);
    expect_equal(d, kron(a, one), name + ": a (x) 1n");
    kronecker(d, n, a);
    expect_equal(d, kron(one, a), name + ": 1n (x) a");
    kronecker_transpose(d, n, a);
    expect_equal(d, kron(one, transposed(a)), name + ": 1n (x) a^T");
  }
}

TEST(Kronecker, IdentityForms) {
  check_identity_forms<double>("double");
  check_identity_forms<complex>("complex");

  // The layout spelled out for a 2x3 a and n = 2.
  const Matrix<double> a = matrix_of<double>(2, 3, {1, 2, 3, 4, 5, 6});
  Matrix<double> d;
  kronecker(d, a, 2);
  ASSERT_EQ(d.rows(), 4u);
  ASSERT_EQ(d.cols(), 6u);
  // Each a(i, j) is repeated along the diagonal of its own 2x2 block: a(1, 2) = 6 lands at (2, 4)
  // and (3, 5).
  for (std::size_t i = 0; i < 2; i++)
    for (std::size_t j = 0; j < 3; j++)
      for (std::size_t m = 0; m < 2; m++) EXPECT_EQ(d(2 * i + m, 2 * j + m), a(i, j));
  kronecker(d, 2, a);
  // With the identity first, whole copies of a lie on the block diagonal, here two 2x3 blocks with
  // zeros beside them.
  expect_equal(d, matrix_of<double>(4, 6, {1, 2, 3, 0, 0, 0, 4, 5, 6, 0, 0, 0,  //
                                           0, 0, 0, 1, 2, 3, 0, 0, 0, 4, 5, 6}),
               "1n (x) a");
  kronecker_transpose(d, 2, a);
  expect_equal(d, matrix_of<double>(6, 4, {1, 4, 0, 0, 2, 5, 0, 0, 3, 6, 0, 0,  //
                                           0, 0, 1, 4, 0, 0, 2, 5, 0, 0, 3, 6}),
               "1n (x) a^T");
}

TEST(Kronecker, ScalarCases) {
  const Matrix<double> a = matrix_of<double>(2, 3, {1, 2, 3, 4, 5, 6});
  // An undefined factor acts like the number 1, so the other factor comes through unchanged or, as
  // the second factor of the transposed form, transposed.
  const Matrix<double> undefined;
  Matrix<double> d;
  kronecker(d, undefined, a);
  expect_equal(d, a, "undefined first factor");
  kronecker_transpose(d, undefined, a);
  expect_equal(d, transposed(a), "undefined first factor, transposed");
  kronecker(d, a, undefined);
  expect_equal(d, a, "undefined second factor");
  // Only the second factor is transposed. It is undefined here, so a must come back as it was.
  kronecker_transpose(d, a, undefined);
  expect_equal(d, a, "undefined second factor, transposed");
  kronecker(d, undefined, undefined);
  EXPECT_TRUE(d.empty());
  // d is given contents first, so that being empty afterwards has to be the work of the call.
  d = a;
  kronecker_transpose(d, undefined, undefined);
  EXPECT_TRUE(d.empty());
  // The general product refuses a destination that is also a factor, but with an undefined first
  // factor the call reduces to transposing b, which must work in place from 2x3 to 3x2.
  Matrix<double> self = a;
  kronecker_transpose(self, undefined, self);
  expect_equal(self, transposed(a), "undefined first factor, d is b");

  // With the matrix undefined only the identity is left, so n alone sets the 3x3 shape.
  kronecker(d, undefined, 3);
  expect_equal(d, identity<double>(3), "undefined a, n = 3");
  kronecker_transpose(d, 3, undefined);
  expect_equal(d, identity<double>(3), "undefined a, n = 3, transposed");

  kronecker(d, a, 1);
  expect_equal(d, a, "n = 1, matrix first");
  kronecker(d, 1, a);
  expect_equal(d, a, "n = 1, identity first");
  kronecker_transpose(d, 1, a);
  expect_equal(d, transposed(a), "n = 1, transposed");
  // For n = 1 the product is a itself, so the destination may be the source. The same calls with n
  // = 2 are refused in the last test.
  Matrix<double> same = a;
  kronecker(same, same, 1);
  expect_equal(same, a, "n = 1, d is a");
  kronecker_transpose(same, 1, same);
  expect_equal(same, transposed(a), "n = 1, transposed, d is a");
}

TEST(Kronecker, ZeroBlocksSkipTheOtherFactor) {
  // 0 x NaN would be NaN: a zero element of a leaves its block zero without reading b.
  const Matrix<double> b = matrix_of<double>(1, 2, {nan, 1});
  expect_equal(kron(matrix_of<double>(1, 2, {0, 2}), b), matrix_of<double>(1, 4, {0, 0, nan, 2}),
               "double");
  Matrix<double> dt;
  // Negative zero compares equal to zero and must skip its block too. b transposed is a column, so
  // the first column stays zero and the second holds NaN and 2.
  kronecker_transpose(dt, matrix_of<double>(1, 2, {-0.0, 2}), b);
  expect_equal(dt, matrix_of<double>(2, 2, {0, nan, 0, 2}), "transposed");
  const Matrix<complex> zb = matrix_of<complex>(1, 1, {complex(nan, 0)});
  // The middle element is i times (NaN, 0). Both parts of that product involve the NaN, so both
  // are expected to be NaN, while the zeros on either side hide it.
  expect_equal(kronecker(matrix_of<complex>(1, 3, {0, complex(0, 1), complex(-0.0, -0.0)}), zb),
               matrix_of<complex>(1, 3, {0, complex(nan, nan), 0}), "complex");
  Matrix<double> m;
  kronecker(m, matrix_of<double>(2, 2, {0, 0, 0, 3}), 2);
  expect_equal(m, matrix_of<double>(4, 4, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 3}),
               "a (x) 1n");
}

TEST(Kronecker, DestinationStorage) {
  const Matrix<complex> a = sample<complex>(2, 2, 1);
  const Matrix<complex> b = sample<complex>(1, 3, 2);
  // Same count: storage kept, every old element overwritten (zero blocks too).
  Matrix<complex> d(3, 4, complex(nan, nan));
  const complex* const storage = d.begin();
  kronecker(d, a, b);
  EXPECT_EQ(d.begin(), storage);
  expect_equal(d, kronecker(a, b), "same count");
  // A view of the same count receives the product in its own storage.
  complex block[12];
  // The view starts as 12x1 and is reshaped to 2x6. Only the count has to match, because a
  // nondynamic matrix keeps its storage.
  Matrix<complex> view(12, 1, block, mxflag::nondynamic);
  kronecker(view, a, b);
  EXPECT_EQ(view.begin(), block);
  expect_equal(view, kronecker(a, b), "view");
}

TEST(Kronecker, Refusals) {
  Matrix<double> a = matrix_of<double>(2, 2, {1, 2, 3, 4});
  Matrix<double> b = matrix_of<double>(1, 2, {5, 6});
  // kept has its own storage, so it can be a factor while a is the destination, and it later
  // serves as the reference for a.
  const Matrix<double> kept = a;
  double block[3] = {7, 7, 7};
  // Three elements match neither product tried with this view: kept with b needs 8 and the
  // identity form with n = 2 needs 16.
  Matrix<double> view(3, 1, block, mxflag::nondynamic);
  Matrix<double> d;
  const Matrix<double> row(1, 65536, 1.0);
  const Matrix<double> column(65536, 1, 1.0);
  // 46341 squared is 2147488281, just above INT_MAX at 2147483647, while 46340 squared is still
  // below it. Single rows and columns keep the factors small although their products are huge.
  const Matrix<double> wide(1, 46341, 1.0);
  const Matrix<double> tall(46341, 1, 1.0);
  expect_refusals({
      {"n = 0, matrix first", [&] { kronecker(a, kept, 0); }, "Invalid parameter", "kronecker"},
      {"n = -1, identity first", [&] { kronecker(a, -1, kept); }, "Invalid parameter", "kronecker"},
      {"n = 0, transposed", [&] { kronecker_transpose(a, 0, kept); }, "Invalid parameter",
       "kronecker"},
      {"n = -1, undefined a", [&] { kronecker(a, Matrix<double>(), -1); }, "Invalid parameter",
       "kronecker"},
      {"d is a", [&] { kronecker(a, a, b); }, "Input used as output", "kronecker"},
      {"d is b", [&] { kronecker(a, b, a); }, "Input used as output", "kronecker"},
      {"d is a, transposed", [&] { kronecker_transpose(a, a, b); }, "Input used as output",
       "kronecker_transpose"},
      {"d is a view of b",
       [&] {
         // v is another matrix object on b's storage, so the overlap must be found from the
         // storage and not by comparing the addresses of the matrix objects.
         Matrix<double> v(b, mxflag::nondynamic);
         kronecker(v, a, b);
       },
       "Input used as output", "kronecker"},
      {"d is a, n = 2", [&] { kronecker(a, a, 2); }, "Input used as output", "kronecker"},
      {"d is a, n = 2 first", [&] { kronecker(a, 2, a); }, "Input used as output", "kronecker"},
      {"d is a, n = 2, transposed", [&] { kronecker_transpose(a, 2, a); }, "Input used as output",
       "kronecker_transpose"},
      {"view of another count", [&] { kronecker(view, kept, b); }, "Failed",
       "DynamicList<T>: cannot resize nondynamic object"},
      {"view of another count, n = 2", [&] { kronecker(view, 2, kept); }, "Failed",
       "DynamicList<T>: cannot resize nondynamic object"},
      // 65536^2 is 2^32, which a 32-bit count would take for 0.
      {"2^32 elements", [&] { kronecker(d, column, row); }, "Invalid parameter", bad_claim},
      {"2^32 elements, transposed", [&] { kronecker_transpose(d, column, column); },
       "Invalid parameter", bad_claim},
      {"just above INT_MAX", [&] { kronecker(d, wide, tall); }, "Invalid parameter", bad_claim},
      {"a (x) 1n above INT_MAX", [&] { kronecker(d, tall, 46341); }, "Invalid parameter",
       bad_claim},
      {"1n (x) a of 2^32", [&] { kronecker(d, 65536, row); }, "Invalid parameter", bad_claim},
      {"1n (x) a^T above INT_MAX", [&] { kronecker_transpose(d, 46341, wide); },
       "Invalid parameter", bad_claim},
      {"identity above INT_MAX", [&] { kronecker(d, Matrix<double>(), 46341); },
       "Invalid parameter", bad_claim},
  });
  // a was the destination in many of the refused calls, so the checks have to come before the
  // first write. Likewise the view's block stays at 7, and d has received no shape from the
  // oversized products.
  expect_equal(a, kept, "a after the refusals");
  EXPECT_EQ(block[0], 7);
  EXPECT_TRUE(d.empty());
}

}  // namespace kronecker_test
}  // namespace korvex
