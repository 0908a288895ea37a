// Conjugation and conjugate transposition: in place, into a destination and as a value.
#include "korvex/conj_transpose"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "korvex/Exceptions"
#include "list_testing.h"

namespace korvex {
namespace conj_transpose_test {

using testing::expect_refusals;

// Distinct elements with non-zero imaginary parts of both signs.
Matrix<complex> sample(long rows, long cols) {
  // Element (0, 1) is 2 - 0.25i and (1, 0) is 11 + 0.75i. The imaginary part is a multiple of 0.5
  // plus 0.25 and so never zero, which exposes a missed conjugation on the diagonal too. The
  // indices are converted to double before subtracting because an unsigned i - j would wrap around
  // for i < j.
  Matrix<complex> m(rows, cols);
  for (std::size_t i = 0; i < m.rows(); i++)
    for (std::size_t j = 0; j < m.cols(); j++)
      m(i, j) = complex(10.0 * i + j + 1, (double(i) - double(j)) * 0.5 + 0.25);
  return m;
}

// a is b^H element by element, compared exactly.
void expect_conj_transpose_of(const Matrix<complex>& a, const Matrix<complex>& b,
                              const std::string& name) {
  // The shapes must be swapped before elements are read, or b(j, i) could run out of range. A
  // failed ASSERT leaves this helper only; the calling test goes on.
  ASSERT_EQ(a.rows(), b.cols()) << name;
  ASSERT_EQ(a.cols(), b.rows()) << name;
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t j = 0; j < a.cols(); j++) {
      EXPECT_EQ(a(i, j).re, b(j, i).re) << name << " at " << i << "," << j;
      EXPECT_EQ(a(i, j).im, -b(j, i).im) << name << " at " << i << "," << j;
    }
}

TEST(ConjIp, ListFlipsEveryImaginaryPart) {
  complex data[3] = {{1, 2}, {3, -4}, {5, 0}};
  conj_ip(BaseList<complex>(3, data));
  EXPECT_EQ(data[0], complex(1, -2));
  EXPECT_EQ(data[1], complex(3, 4));
  EXPECT_EQ(data[2].re, 5);
  // The sign bit is examined because -0 == +0, so an equality check could not tell a negated zero
  // from an untouched one.
  EXPECT_TRUE(std::signbit(data[2].im));  // +0 becomes -0
  conj_ip(BaseList<complex>());           // nothing to do
}

TEST(ConjIp, MatrixFlipsTheWholeStorage) {
  Matrix<complex> m = sample(2, 3);
  const Matrix<complex> original = m;
  conj_ip(m);
  // Runs over the storage instead of rows and columns, so stopping after the first row would be
  // caught.
  for (std::size_t i = 0; i < m.size(); i++) {
    EXPECT_EQ(m.begin()[i].re, original.begin()[i].re) << i;
    EXPECT_EQ(m.begin()[i].im, -original.begin()[i].im) << i;
  }
  expect_refusals({{"undefined matrix",
                    [] {
                      Matrix<complex> undefined;
                      conj_ip(undefined);
                    },
                    "Undefined", "Matrix<T>::row"}});
}

TEST(ConjTranspose, InPlace) {
  // A 1x1 matrix has no pair to swap, yet its diagonal element must still be conjugated.
  Matrix<complex> one(1, 1, complex(1, 2));
  conj_transpose(one);
  EXPECT_EQ(one(0, 0), complex(1, -2));
  // Even and odd sizes. Each pair across the diagonal has to be exchanged once; a second exchange
  // would put it back.
  for (const long n : {2L, 3L, 4L, 5L}) {
    Matrix<complex> m = sample(n, n);
    const Matrix<complex> original = m;
    const complex* const storage = m.begin();
    conj_transpose(m);
    EXPECT_EQ(m.begin(), storage) << "n = " << n;
    expect_conj_transpose_of(m, original, "n = " + std::to_string(n));
  }
}

TEST(ConjTranspose, IntoDestination) {
  const Matrix<complex> a = sample(2, 3);
  Matrix<complex> d;
  conj_transpose(d, a);
  expect_conj_transpose_of(d, a, "undefined destination");

  // The same count keeps the storage of d, a view included.
  Matrix<complex> same_count = sample(1, 6);
  // 1x6 becomes 3x2: the count stays at six, so the address must stay as well.
  const complex* const storage = same_count.begin();
  conj_transpose(same_count, a);
  EXPECT_EQ(same_count.begin(), storage);
  expect_conj_transpose_of(same_count, a, "same count");

  complex block[6];
  Matrix<complex> view(6, 1, block, mxflag::nondynamic);
  conj_transpose(view, a);
  EXPECT_EQ(view.begin(), block);
  expect_conj_transpose_of(view, a, "view");

  const Matrix<complex> column = sample(4, 1);
  // The const argument selects the form that returns a new matrix; a non-const one would be
  // transposed in place, which a 4x1 matrix does not allow.
  expect_conj_transpose_of(conj_transpose(column), column, "value form");
}

TEST(ConjTranspose, Refusals) {
  expect_refusals({
      {"in place, undefined",
       [] {
         Matrix<complex> m;
         conj_transpose(m);
       },
       "Undefined", "issquare"},
      {"in place, 2x3",
       [] {
         Matrix<complex> m = sample(2, 3);
         conj_transpose(m);
       },
       "Matrix is not square/undefined", "conj_transpose"},
      {"undefined source",
       [] {
         Matrix<complex> d = sample(2, 2);
         conj_transpose(d, Matrix<complex>());
       },
       "Undefined", "conj_transpose"},
      {"undefined source, undefined destination",
       [] {
         Matrix<complex> d;
         // A 2x0 matrix has no elements and counts as undefined despite its row count.
         conj_transpose(d, Matrix<complex>(2, 0));
       },
       "Undefined", "conj_transpose"},
      {"value form, undefined",
       [] {
         const Matrix<complex> undefined;
         conj_transpose(undefined);
       },
       "Undefined", "conj_transpose"},
      {"destination is the source",
       [] {
         Matrix<complex> m = sample(2, 2);
         // Writing one element would destroy another that is still to be read, so this form
         // refuses its own source; the one-argument form handles that case.
         conj_transpose(m, m);
       },
       "Input used as output", "conj_transpose"},
      {"destination is a view of the source",
       [] {
         Matrix<complex> m = sample(2, 3);
         // v is a separate object over the elements of m, so comparing the addresses of the two
         // matrix objects would not reveal the overlap.
         Matrix<complex> v(m, mxflag::nondynamic);
         conj_transpose(v, m);
       },
       "Input used as output", "conj_transpose"},
  });

  // A view of another count is refused before anything is written.
  complex block[4] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}};
  // Four elements cannot hold the six of the result, and a view cannot grow. Shape and contents
  // are checked afterwards to show that the refusal came first.
  Matrix<complex> view(2, 2, block, mxflag::nondynamic);
  expect_refusals({{"view of another count", [&] { conj_transpose(view, sample(2, 3)); }, "Failed",
                    "DynamicList<T>: cannot resize nondynamic object"}});
  EXPECT_EQ(view.rows(), 2u);
  EXPECT_EQ(block[3], complex(4, 4));
}

}  // namespace conj_transpose_test
}  // namespace korvex
