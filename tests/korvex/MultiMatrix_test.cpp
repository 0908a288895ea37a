// Three- and four-dimensional arrays: element layout against the row-major formula, copies,
// conversion between element types, dimension copies and the refusals.
#include "korvex/MultiMatrix"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/complex"
#include "list_testing.h"

namespace korvex {
namespace multimatrix_test {

using testing::aligned16;
using testing::expect_refusals;

// Distinct values, so an element read from the wrong place shows. Each i + 0.5 is exact in a
// double, which permits comparison with EXPECT_EQ.
std::vector<double> counting(std::size_t n) {
  std::vector<double> values(n);
  for (std::size_t i = 0; i < n; i++) values[i] = double(i) + 0.5;
  return values;
}

TEST(MultiMatrix, ElementsAreRowMajor) {
  const std::vector<double> data = counting(24);
  const MultiMatrix<double, 3> three(2, 3, 4, data.data());
  ASSERT_EQ(three.size(), 24u);
  // A different address: the constructor copies the caller's elements.
  EXPECT_NE(three.vector(), data.data());
  // For example (1, 2, 3) is element (1 * 3 + 2) * 4 + 3 = 23, the last of 24.
  for (std::size_t i = 0; i < 2; i++)
    for (std::size_t j = 0; j < 3; j++)
      for (std::size_t k = 0; k < 4; k++) EXPECT_EQ(three(i, j, k), data[(i * 3 + j) * 4 + k]);

  const std::vector<double> more = counting(120);
  MultiMatrix<double, 4> four(2, 3, 4, 5, more.data());
  EXPECT_EQ(four.dimension(0), 2u);
  EXPECT_EQ(four.dimension(3), 5u);
  for (std::size_t i = 0; i < 2; i++)
    for (std::size_t j = 0; j < 3; j++)
      for (std::size_t k = 0; k < 4; k++)
        for (std::size_t l = 0; l < 5; l++)
          EXPECT_EQ(four(i, j, k, l), more[((i * 3 + j) * 4 + k) * 5 + l]);
  // Element ((1 * 3 + 2) * 4 + 3) * 5 + 4 = 119, read back below through the flat row.
  four(1, 2, 3, 4) = -1;
  EXPECT_EQ(four.row()[119], -1.0);
}

TEST(MultiMatrix, ComplexStorageIsAligned) {
  std::vector<complex> data(12, complex(1, 2));
  const MultiMatrix<complex, 3> three(1, 3, 4, data.data());
  EXPECT_TRUE(aligned16(three.vector()));
  // Alignment is checked on both routes to storage: construction from data, and create() on an
  // array that was empty.
  MultiMatrix<complex, 4> four;
  four.create(2, 1, 1, 3);
  EXPECT_TRUE(aligned16(four.vector()));
}

TEST(MultiMatrix, EmptyArrays) {
  // A default array has no storage, a null pointer and zero dimensions, and can be queried in that
  // state.
  const MultiMatrix<double, 3> fresh;
  EXPECT_EQ(fresh.size(), 0u);
  EXPECT_EQ(fresh.vector(), nullptr);
  EXPECT_EQ(fresh.dimension(0), 0u);

  // A zero is accepted as the last dimension and gives an empty array that keeps its other
  // dimensions; the refusals below show it rejected in earlier places. With no elements to copy,
  // the data pointer may be null.
  const MultiMatrix<double, 4> zero_last(1, 2, 3, 0, nullptr);
  EXPECT_EQ(zero_last.size(), 0u);
  EXPECT_EQ(zero_last.dimension(2), 3u);
  EXPECT_EQ(zero_last.index().size(), 0u);

  const MultiMatrix<double, 3> view(mxflag::nondynamic);
  // A nondynamic array can be built here because it has no elements; with two elements the same
  // flag is refused below.
  const MultiMatrix<double, 3> empty_view(2, 2, 0, nullptr, mxflag::nondynamic);
  EXPECT_EQ(empty_view.size(), 0u);

  const MultiMatrix<double, 3> copy(fresh);
  EXPECT_EQ(copy.vector(), nullptr);
}

TEST(MultiMatrix, CopiesOwnTheirElements) {
  const std::vector<double> data = counting(6);
  const MultiMatrix<double, 3> source(1, 2, 3, data.data());
  MultiMatrix<double, 3> copy(source);
  EXPECT_NE(copy.vector(), source.vector());
  EXPECT_EQ(copy.dimension(1), 2u);
  // The copy has its own index as well: stride(0) is 2 * 3 = 6.
  EXPECT_EQ(copy.index().stride(0), 6u);
  // Element 1 * 3 + 2 = 5, which holds 5.5 in the source and must still do so after this write.
  copy(0, 1, 2) = 100;
  EXPECT_EQ(source(0, 1, 2), 5.5);

  MultiMatrix<double, 3> assigned;
  assigned = source;
  EXPECT_EQ(assigned(0, 1, 1), 4.5);
  EXPECT_EQ(assigned.dimension(2), 3u);
  // Self-assignment must not release the elements before copying them.
  assigned = assigned;
  EXPECT_EQ(assigned.size(), 6u);

  // Clearing returns the array to the default state: no elements, null pointer, zero dimensions.
  assigned.clear();
  EXPECT_EQ(assigned.size(), 0u);
  EXPECT_EQ(assigned.vector(), nullptr);
  EXPECT_EQ(assigned.dimension(0), 0u);
}

TEST(MultiMatrix, ConversionBetweenElementTypes) {
  std::vector<complex> data;
  // The imaginary parts differ from the real ones, so a conversion that used them would not give
  // back i.
  for (int i = 0; i < 12; i++) data.push_back(complex(i, -10 * i));
  const MultiMatrix<complex, 3> z(2, 2, 3, data.data());
  // Starts as 1 x 1 x 1, so the assignment has to change both size and shape. The temporary vector
  // may die with this statement because its elements are copied.
  MultiMatrix<double, 3> real(1, 1, 1, std::vector<double>{9}.data());
  real = z;
  ASSERT_EQ(real.size(), 12u);
  EXPECT_EQ(real.dimension(0), 2u);
  EXPECT_EQ(real.dimension(1), 2u);
  EXPECT_EQ(real.dimension(2), 3u);
  for (std::size_t i = 0; i < 12; i++) EXPECT_EQ(real.row()[i], double(i)) << i;

  MultiMatrix<complex, 4> widened;
  const std::vector<double> values = counting(4);
  widened = MultiMatrix<double, 4>(1, 2, 1, 2, values.data());
  // Element (1 * 1 + 0) * 2 + 1 = 3 of the source, 3.5, with a zero imaginary part added.
  EXPECT_EQ(widened(0, 1, 0, 1), complex(3.5, 0));
  EXPECT_EQ(widened.index().stride(1), 2u);
}

TEST(MultiMatrix, CopiedDimensionsLeaveTheElements) {
  const std::vector<double> data = counting(24);
  const MultiMatrix<double, 3> source(2, 3, 4, data.data());
  MultiMatrix<complex, 3> shaped;
  // Copies the shape between different element types and allocates nothing. Afterwards
  // index().size() is the product of the dimensions, 24, while size() counts the stored elements,
  // still 0.
  shaped.copydims(source);
  EXPECT_EQ(shaped.dimension(1), 3u);
  EXPECT_EQ(shaped.index().size(), 24u);
  EXPECT_EQ(shaped.size(), 0u);
}

TEST(MultiMatrix, Refusals) {
  const std::vector<double> data = counting(24);
  MultiMatrix<double, 3> three(2, 3, 4, data.data());
  MultiMatrix<double, 4> four;
  four.create(1, 2, 3, 4);
  expect_refusals({
      {"3-D zero first", [&] { MultiMatrix<double, 3>(0, 3, 4, data.data()); }, "Invalid parameter",
       "Indexer: dimensions must be >0"},
      {"4-D zero second", [&] { MultiMatrix<double, 4>(1, 0, 3, 4, data.data()); },
       "Invalid parameter", "MultiMatrix<T,N>: dimensions must be >0"},
      {"create 4-D zero third", [&] { four.create(1, 2, 0, 4); }, "Invalid parameter",
       "MultiMatrix<T,N>: dimensions must be >0"},
      {"elements of a view",
       [&] { MultiMatrix<double, 3>(1, 1, 2, data.data(), mxflag::nondynamic); }, "Mismatch",
       "DynamicList::create"},
      {"copy as a view", [&] { MultiMatrix<double, 3>(three, mxflag::nondynamic); }, "Failed",
       "DynamicList<T>(): cannot create empty nondynamic object"},
      {"dimensions from itself", [&] { three.copydims(three); }, "Input used as output",
       "MultiMatrix::copydims"},
  });
  // The refused create() left the old shape and its 1 * 2 * 3 * 4 elements in place.
  EXPECT_EQ(four.size(), 24u);
  EXPECT_EQ(four.dimension(2), 3u);
  EXPECT_EQ(three.size(), 24u);
}

}  // namespace multimatrix_test
}  // namespace korvex
