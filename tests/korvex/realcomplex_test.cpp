// Real and complex views of one storage, real matrices with complex scalars, and the
// accumulation of real parts: values, sharing, limits and refusals.
#include "korvex/realcomplex"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "contents_testing.h"
#include "korvex/Exceptions"
#include "korvex/List"
#include "korvex/Matrix"
#include "korvex/range"
#include "list_testing.h"
#include "matrix_testing.h"

namespace korvex {
namespace realcomplex_test {

using testing::expect_refusals;
using testing::identical;
using testing::matrix_of;

// Multiplying by i turns a + bi into -b + ai, so the real part of i z is minus the imaginary part
// of z. The expected values of -2 in the accumulation tests follow from this.
const complex i_unit(0.0, 1.0);

TEST(RealComplex, ViewsShareTheStorage) {
  // A double array is only guaranteed the alignment of double, and ascomplex refuses storage that
  // is not aligned for complex, so the alignment is forced here.
  alignas(16) double storage[6] = {1, 2, 3, 4, 5, 6};
  BaseList<double> doubles(6, storage);
  BaseList<complex> z = ascomplex(doubles);
  ASSERT_EQ(z.size(), 3u);
  EXPECT_EQ(static_cast<void*>(z.vector()), static_cast<void*>(storage));
  EXPECT_EQ(z[1], complex(3.0, 4.0));
  // Complex element k covers doubles 2k and 2k + 1, so this write must land in storage[4] and
  // storage[5].
  z[2] = complex(-5.0, -6.0);
  EXPECT_EQ(storage[4], -5.0);
  EXPECT_EQ(storage[5], -6.0);

  BaseList<double> back = asdouble(z);
  EXPECT_EQ(back.size(), 6u);
  EXPECT_EQ(back.vector(), storage);
  const BaseList<complex>& constant_z = z;
  EXPECT_EQ(asdouble(constant_z).vector(), storage);
  const BaseList<double>& constant_doubles = doubles;
  EXPECT_EQ(ascomplex(constant_doubles).size(), 3u);

  // A null pointer with length 0 passes both the even-length and the alignment check and gives an
  // empty view instead of a refusal.
  BaseList<double> none(0, nullptr);
  EXPECT_EQ(ascomplex(none).size(), 0u);

  List<complex> list(2, complex(7.0, 8.0));
  BaseList<double> parts = asdouble(list);
  EXPECT_EQ(parts[3], 8.0);
  // Index 2 is the real part of list[1], so its imaginary part 8 must survive the write.
  parts[2] = 1.0;
  EXPECT_EQ(list[1], complex(1.0, 8.0));
}

TEST(RealComplex, ViewRefusals) {
  // Static storage lets the lambdas below use these arrays without capturing them.
  alignas(16) static double storage[8] = {};
  static complex zs[1] = {};
  const char* invalid = "Invalid parameter";
  expect_refusals({
      {"odd count",
       [] {
         BaseList<double> five(5, storage);
         ascomplex(five);
       },
       invalid, "ascomplex: input not of even length"},
      {"not aligned",
       [] {
         // One double past a 16-byte boundary is off by 8 bytes. The length 2 is even, so only the
         // alignment can cause the refusal.
         BaseList<double> shifted(2, storage + 1);
         ascomplex(shifted);
       },
       invalid, "ascomplex: input not aligned for complex"},
      // Views only: nothing is read.
      {"complex length above INT_MAX",
       [] {
         // This is 2^32 doubles, which would make 2^31 complex elements, one more than INT_MAX.
         // The list of doubles itself is accepted; the refusal comes when the complex view is
         // created.
         const BaseList<double> huge(2 * (long(INT_MAX) + 1), storage);
         ascomplex(huge);
       },
       invalid, "BaseList<T>::create"},
      {"double length above INT_MAX",
       [] {
         // INT_MAX / 2 + 1 is 2^30 complex elements, hence 2^31 doubles, again one above the
         // limit.
         const BaseList<complex> half(long(INT_MAX) / 2 + 1, zs);
         asdouble(half);
       },
       invalid, "BaseList<T>::create"},
  });
  // At the limit itself both are accepted.
  const BaseList<complex> largest(long(INT_MAX) / 2, zs);
  // INT_MAX is odd and INT_MAX / 2 rounds down, so doubling gives 2147483646, the largest even
  // count that fits.
  EXPECT_EQ(asdouble(largest).size(), size_t(INT_MAX) - 1);
}

TEST(RealComplex, RealMatrixWithComplexScalars) {
  const double values[] = {1, 2};
  const Matrix<double> m(1, 2, values);
  // The scalar combines with each element, not only with a diagonal: (1 + i) - 1 = i and (1 + i) -
  // 2 = -1 + i.
  EXPECT_TRUE(identical(complex(1.0, 1.0) - m,
                        matrix_of<complex>(1, 2, {complex(0.0, 1.0), complex(-1.0, 1.0)})));
  EXPECT_TRUE(identical(complex(1.0, 1.0) + m,
                        matrix_of<complex>(1, 2, {complex(2.0, 1.0), complex(3.0, 1.0)})));
  EXPECT_TRUE(identical(m * complex(2.0, -3.0),
                        matrix_of<complex>(1, 2, {complex(2.0, -3.0), complex(4.0, -6.0)})));
  const Matrix<complex> z = matrix_of<complex>(2, 1, {complex(1.0, -2.0), complex(0.5, 4.0)});
  EXPECT_TRUE(
      identical(z * 2.0, matrix_of<complex>(2, 1, {complex(2.0, -4.0), complex(1.0, 8.0)})));

  // Destination forms: created to the operand's shape, and in place for a complex operand.
  Matrix<complex> dest(3, 3, complex(9.0));
  // The destination starts as 3x3 filled with 9, so a 1x2 result shows that both its shape and its
  // old contents are replaced.
  multiply(dest, m, i_unit);
  EXPECT_TRUE(identical(dest, matrix_of<complex>(1, 2, {i_unit, 2.0 * i_unit})));
  Matrix<complex> in_place = z;
  // Source and destination are the same object here, which is accepted; the partial overlap at the
  // end of this test is refused.
  multiply(in_place, in_place, -1.0);
  EXPECT_TRUE(
      identical(in_place, matrix_of<complex>(2, 1, {complex(-1.0, 2.0), complex(-0.5, -4.0)})));

  // An operand without storage gives an undefined result.
  EXPECT_TRUE((Matrix<complex>() * 2.0).empty());
  EXPECT_TRUE((Matrix<double>() * i_unit).empty());
  EXPECT_TRUE((i_unit - Matrix<double>()).empty());
  Matrix<complex> emptied(2, 2, complex(1.0));
  // A destination that already has storage must lose it, rather than keep its old 2x2 contents,
  // when the operand is undefined.
  multiply(emptied, Matrix<double>(), i_unit);
  EXPECT_TRUE(emptied.empty());

  Matrix<complex> big(4, 2, complex(1.0));
  // This matrix is a view of some of big's rows, so writing the product through it would change
  // elements of the source.
  Matrix<complex> rows(big, range(1, 2));
  EXPECT_THROW(multiply(rows, big, 2.0), ArgumentClash);
}

TEST(RealComplex, RealMultiplyOfLists) {
  const List<complex> a(2, complex(1.0, 2.0));
  List<double> real(2);
  // Each element is Re(i (1 + 2i)) = Re(-2 + i) = -2.
  real_multiply(real, a, i_unit);
  EXPECT_EQ(real[0], -2.0);
  EXPECT_EQ(real[1], -2.0);
  List<complex> z(2, complex(5.0, 5.0));
  // With a complex destination the old 5 + 5i is overwritten: the real part becomes Re(2 + 4i) = 2
  // and the imaginary part 0.
  real_multiply(z, a, complex(2.0, 0.0));
  EXPECT_EQ(z[0], complex(2.0, 0.0));
  List<double> three(3);
  try {
    real_multiply(three, a, i_unit);
    // Without this line a call that throws nothing would let the test pass unnoticed.
    ADD_FAILURE() << "accepted";
  } catch (const Mismatch& exc) {
    EXPECT_STREQ(exc.message(), "real_multiply (3 vs. 2)");
  }
}

TEST(RealComplex, RealMlaOfMatrices) {
  const Matrix<complex> source(1, 1, complex(1.0, 2.0));
  Matrix<double> real;
  // An undefined destination takes the source's shape and counts as zero, so the first call gives
  // -2 and the second adds another -2.
  real_mla(real, source, i_unit);
  EXPECT_TRUE(identical(real, Matrix<double>(1, 1, -2.0)));
  real_mla(real, source, i_unit);
  EXPECT_TRUE(identical(real, Matrix<double>(1, 1, -4.0)));
  Matrix<complex> z;
  real_mla(z, source, i_unit);
  EXPECT_TRUE(identical(z, Matrix<complex>(1, 1, complex(-2.0, 0.0))));
  // Replacing the accumulated value by 3i shows that the next call adds to the real part only: 0 -
  // 2 = -2, with the imaginary part 3 kept.
  z(0, 0) = complex(0.0, 3.0);
  real_mla(z, source, i_unit);
  EXPECT_TRUE(identical(z, Matrix<complex>(1, 1, complex(-2.0, 3.0))));

  // In place on a complex matrix: each element's real part gains Re(s z).
  Matrix<complex> self = matrix_of<complex>(1, 2, {complex(1.0, 2.0), complex(3.0, -1.0)});
  // By hand, (2 + i)(1 + 2i) = 5i adds 0 to the first real part, and (2 + i)(3 - i) = 7 + i raises
  // the second from 3 to 10.
  real_mla(self, self, complex(2.0, 1.0));
  EXPECT_TRUE(identical(self, matrix_of<complex>(1, 2, {complex(1.0, 2.0), complex(10.0, -1.0)})));

  Matrix<double> two(2, 2, 1.0);
  Matrix<complex> big(4, 2, complex(1.0));
  Matrix<complex> rows(big, range(1, 2));
  expect_refusals({
      {"source undefined", [&] { real_mla(two, Matrix<complex>(), i_unit); }, "Undefined",
       "real_mla"},
      {"shapes", [&] { real_mla(two, Matrix<complex>(2, 3, complex(1.0)), i_unit); }, "Mismatch",
       "real_mla (2x2 matrix vs. 2x3)"},
      {"complex dest part of the source",
       [&] { real_mla(rows, Matrix<complex>(big, range(0, 1)), i_unit); }, "Input used as output",
       "real_mla"},
  });
  // The first two refusals had this matrix as destination, so it must still hold its original
  // ones.
  EXPECT_TRUE(identical(two, Matrix<double>(2, 2, 1.0)));
}

}  // namespace realcomplex_test
}  // namespace korvex

namespace korvex {
namespace realcomplex_test {

// Collects the values by iterating, so a strided view can be compared with a plain vector in its
// own order.
template <class View>
std::vector<double> elements(const View& view) {
  std::vector<double> values;
  for (double x : view) values.push_back(x);
  return values;
}

TEST(RealComplex, PartViewsOfListsAndMatrices) {
  List<complex> z(3);
  z(0) = complex(1, 2);
  z(1) = complex(3, 4);
  z(2) = complex(5, 6);
  // Both views step over the same interleaved storage, the real parts at doubles 0, 2, 4 and the
  // imaginary parts at 1, 3, 5.
  IndirectList<double, slice> re = real(z);
  IndirectList<double, slice> im = imag(z);
  ASSERT_EQ(re.size(), 3u);
  ASSERT_EQ(im.size(), 3u);
  EXPECT_EQ(elements(re), (std::vector<double>{1, 3, 5}));
  EXPECT_EQ(elements(im), (std::vector<double>{2, 4, 6}));
  auto second_real = re.begin();
  ++second_real;
  *second_real = -30;  // writes through to the source
  auto third_imag = im.begin();
  ++third_imag;
  ++third_imag;
  *third_imag = -60;
  EXPECT_EQ(z(1), complex(-30, 4));
  EXPECT_EQ(z(2), complex(5, -60));

  Matrix<complex> m(3, 3);
  // Element (r, c) is 10r + c with the imaginary part negated, so a wrong stride or swapped parts
  // shows in the value: (2, 1) holds 21 - 21i.
  for (size_t r = 0; r < 3; ++r)
    for (size_t c = 0; c < 3; ++c) m(r, c) = complex(10.0 * r + c, -(10.0 * r + c));
  // The const reference selects the overloads for a constant matrix.
  const Matrix<complex>& cm = m;
  const IndirectList<double, slice> mre = real(cm);
  const IndirectList<double, slice> mim = imag(cm);
  ASSERT_EQ(mre.size(), 9u);
  const std::vector<double> mre_values = elements(mre), mim_values = elements(mim);
  for (size_t k = 0; k < 9; ++k) {
    // Called without an index, row() presents the whole matrix as one list in row order, so entry
    // k of the view pairs with entry k here; k = 7 is element (2, 1).
    EXPECT_EQ(mre_values[k], m.row()(k).re) << k;
    EXPECT_EQ(mim_values[k], m.row()(k).im) << k;
  }
  IndirectList<double, slice> d = real_diag(m);
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(elements(d), (std::vector<double>{0, 11, 22}));
}

TEST(RealComplex, PartViewRefusals) {
  expect_refusals({
      {"real of an empty list",
       [] {
         // Unlike ascomplex, which accepts length 0, the part views refuse an empty source.
         List<complex> empty;
         real(empty);
       },
       "Invalid parameter", "IndirectList cannot be null"},
      {"imag of a matrix without storage",
       [] {
         Matrix<complex> undefined;
         imag(undefined);
       },
       "Undefined", "Matrix<T>::row"},
      {"real_diag without storage",
       [] {
         // A matrix without storage is reported as undefined by the squareness test itself, which
         // is a different error from the one for a defined 2x3 matrix.
         Matrix<complex> undefined;
         real_diag(undefined);
       },
       "Undefined", "issquare"},
      {"real_diag of a 2x3 matrix",
       [] {
         Matrix<complex> wide(2, 3, complex(0));
         real_diag(wide);
       },
       "Matrix is not square/undefined", "real_diag"},
  });
}

}  // namespace realcomplex_test
}  // namespace korvex
