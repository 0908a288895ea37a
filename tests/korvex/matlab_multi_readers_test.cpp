// Reading MAT arrays into three- and four-dimensional arrays and into holders: round trips,
// files built byte by byte in either byte order, dimension fitting, the holder's choice by
// the number of dimensions, and the refusals.
#include "korvex/matlab_multi_readers"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "korvex/List"
#include "korvex/Matrix"
#include "korvex/MultiHolder"
#include "korvex/MultiMatrix"
#include "korvex/complex"
#include "korvex/matlab_controller"
#include "korvex/matlab_multi_writers"
#include "matlab_testing.h"

namespace korvex {
namespace matlab_multi_readers_test {

using testing::Bytes;
using testing::message_of;
using testing::stderr_of;

// Checks array reading against data made in two ways: sample computes elements from their indices
// for the library's writer to store, while Bytes packs elements by hand for the fixture's file().
// One controller then reads the arrays in file order, each successful read moving on to the next,
// so reads must follow the order in which the arrays were stored. A refused read leaves the
// position at the array's start; tests check this with tell() and depend on it to read the same
// array again. Error and warning texts are compared in full.
std::string doubles(bool big, const std::vector<double>& v) { return Bytes::pack<double>(big, v); }

// Distinct values, with imaginary parts unless real: element (i, j, k, l) from its tuple.
template <class T>
T value_at(std::size_t i, std::size_t j, std::size_t k, std::size_t l) {
  // Index digits can be read off the value: (1, 2, 3, 4) gives 1234.5, with imaginary part
  // -308.625. Values stay distinct while j, k and l are below 10, and the 0.5 keeps even the first
  // element from being zero.
  const double re = 1000.0 * i + 100.0 * j + 10.0 * k + l + 0.5;
  if constexpr (std::is_same_v<T, complex>)
    return complex(re, -re / 4);
  else
    return re;
}

// The fourth index is passed as 0, so element (1, 0, 0) is 1000.5, a value that a test below
// spells out.
template <class T>
MultiMatrix<T, 3> sample(std::size_t d0, std::size_t d1, std::size_t d2) {
  MultiMatrix<T, 3> a;
  a.create(d0, d1, d2);
  for (std::size_t i = 0; i < d0; i++)
    for (std::size_t j = 0; j < d1; j++)
      for (std::size_t k = 0; k < d2; k++) a(i, j, k) = value_at<T>(i, j, k, 0);
  return a;
}

template <class T>
MultiMatrix<T, 4> sample(std::size_t d0, std::size_t d1, std::size_t d2, std::size_t d3) {
  MultiMatrix<T, 4> a;
  a.create(d0, d1, d2, d3);
  for (std::size_t i = 0; i < d0; i++)
    for (std::size_t j = 0; j < d1; j++)
      for (std::size_t k = 0; k < d2; k++)
        for (std::size_t l = 0; l < d3; l++) a(i, j, k, l) = value_at<T>(i, j, k, l);
  return a;
}

// Dimensions and size are asserted before the flat comparison, so the element loop can't run past
// the end of got. A failed ASSERT returns from this function only; the calling test goes on.
// Elements are compared exactly, without a tolerance.
template <class T, std::size_t N>
void expect_same(const MultiMatrix<T, N>& got, const MultiMatrix<T, N>& want, const char* what) {
  for (std::size_t k = 0; k < N; k++)
    ASSERT_EQ(got.dimension(k), want.dimension(k)) << what << " dimension " << k;
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t p = 0; p < want.size(); p++)
    EXPECT_EQ(got.vector()[p], want.vector()[p]) << what << " element " << p;
}

class MatlabMultiReaders : public testing::MatlabFiles {
 protected:
  // The elements follow the 128-byte file header, which is why tests expect tell() to be 128 after
  // the first array is refused. The result is the stem that the controller opens.
  std::string file(const char* name, bool big, const std::string& elements) {
    put(name, Bytes(big).header() + elements);
    return stem(name);
  }
};

TEST_F(MatlabMultiReaders, RoundTrips) {
  const MultiMatrix<double, 3> real3 = sample<double>(2, 3, 4);
  const MultiMatrix<complex, 3> complex3 = sample<complex>(3, 1, 2);
  const MultiMatrix<double, 4> real4 = sample<double>(2, 1, 3, 2);
  const MultiMatrix<complex, 4> complex4 = sample<complex>(1, 2, 2, 3);
  {
    matlab_controller out(stem("rt").c_str(), 5);
    out.write(real3, "real3");
    out.write(complex3, "complex3");
    out.write(real4, "real4");
    out.write(complex4, "complex4");
  }
  matlab_controller in(stem("rt").c_str());
  MultiMatrix<double, 3> r3;
  in.read(r3);
  expect_same(r3, real3, "real 3-D");
  MultiMatrix<complex, 3> c3;
  in.read(c3);
  expect_same(c3, complex3, "complex 3-D");
  MultiMatrix<double, 4> r4;
  in.read(r4);
  expect_same(r4, real4, "real 4-D");
  MultiMatrix<complex, 4> c4;
  in.read(c4);
  expect_same(c4, complex4, "complex 4-D");
  // Nothing is left after the fourth array, so each read has consumed exactly its own array.
  matlab_controller::header h;
  EXPECT_FALSE(in.peek(h));
}

TEST_F(MatlabMultiReaders, SinglePrecisionRoundTrip) {
  // Exact comparison works here because both parts are small multiples of 1/8: the largest element
  // is 1100.5 with imaginary part -275.125, and a float holds both.
  MultiMatrix<complex, 3> z = sample<complex>(2, 2, 1);
  {
    matlab_controller out(stem("s").c_str(), 5, matlab_controller::singleprecision);
    out.write(z, "z");
  }
  matlab_controller in(stem("s").c_str());
  MultiMatrix<complex, 3> back;
  in.read(back);
  expect_same(back, z, "values that floats hold exactly");
}

TEST_F(MatlabMultiReaders, FileOrderIsFirstIndexFastestInEitherByteOrder) {
  for (const bool big : {false, true}) {
    const Bytes b(big);
    // Element (i, j, k) of the array a is stored at position i + 2j + 4k and has the value 100i +
    // 10j + k, so position 3, which is (1, 1, 0), holds 110. In z the two parts have different
    // integer types, and 70000 doesn't fit in 16 bits, so each part must be decoded by its own
    // type.
    const std::string elements =
        b.array(6, false, {2, 2, 2}, "a",
                b.element(9, doubles(big, {0, 100, 10, 110, 1, 101, 11, 111}))) +
        b.array(10, true, {1, 2, 1, 2}, "z",
                b.element(3, Bytes::pack<std::int16_t>(big, {1, 2, 3, -4})) +
                    b.element(5, Bytes::pack<std::int32_t>(big, {-1, -2, -3, 70000})));
    const std::string name = file(big ? "be" : "le", big, elements);
    const char* what = big ? "big-endian" : "little-endian";
    matlab_controller in(name.c_str());
    MultiMatrix<double, 3> a;
    in.read(a);
    ASSERT_EQ(a.size(), 8u) << what;
    for (std::size_t i = 0; i < 2; i++)
      for (std::size_t j = 0; j < 2; j++)
        for (std::size_t k = 0; k < 2; k++)
          EXPECT_EQ(a(i, j, k), 100.0 * i + 10.0 * j + k) << what << " " << i << j << k;
    MultiMatrix<complex, 4> z;
    in.read(z);
    ASSERT_EQ(z.dimension(1), 2u) << what;
    ASSERT_EQ(z.dimension(3), 2u) << what;
    EXPECT_EQ(z(0, 0, 0, 0), complex(1, -1)) << what;
    EXPECT_EQ(z(0, 1, 0, 0), complex(2, -2)) << what;
    EXPECT_EQ(z(0, 0, 0, 1), complex(3, -3)) << what;
    EXPECT_EQ(z(0, 1, 0, 1), complex(-4, 70000)) << what;
  }
}

TEST_F(MatlabMultiReaders, ComplexDataIntoARealArrayIsRefused) {
  {
    matlab_controller out(stem("z").c_str(), 5);
    out.write(sample<complex>(1, 2, 2), "z");
    out.write(sample<double>(2, 1, 1), "r");
  }
  matlab_controller in(stem("z").c_str());
  MultiMatrix<double, 3> real;
  EXPECT_THROW(in.read(real), NoComplexRead);
  // This second refusal comes from the same array, as the first one put the position back.
  EXPECT_EQ(message_of([&] { in.read(real); }), "Can't read complex matrix into non-complex");
  EXPECT_EQ(in.tell(), 128) << "a failed read returns to the array's start";
  MultiMatrix<complex, 3> z;
  in.read(z);
  expect_same(z, sample<complex>(1, 2, 2), "read again as complex");
  in.read(z);
  EXPECT_EQ(z(1, 0, 0), complex(1000.5, 0)) << "real data give zero imaginary parts";
}

TEST_F(MatlabMultiReaders, DimensionFitting) {
  const Bytes le(false);
  const std::string six = le.element(9, doubles(false, {1, 2, 3, 4, 5, 6}));
  // All five arrays hold the values 1 to 6, so the place where 6 turns up shows how the dimensions
  // were fitted.
  const std::string name = file("dims", false,
                                le.array(6, false, {1, 1, 2, 3, 1}, "five", six) +
                                    le.array(6, false, {2, 3}, "two", six) +
                                    le.array(6, false, {2, 1, 3, 1}, "four", six) +
                                    le.array(6, false, {1, 1, 1, 1, 2, 3}, "six", six) +
                                    le.array(6, false, {2, 1, 1, 1, 3}, "wide", six));
  matlab_controller in(name.c_str());
  MultiMatrix<double, 4> four;
  // One leading 1 goes, turning 1 x 1 x 2 x 3 x 1 into 1 x 2 x 3 x 1; the trailing 1 stays.
  in.read(four);
  EXPECT_EQ(four.dimension(0), 1u) << "only leading dimensions of 1 are dropped";
  EXPECT_EQ(four.dimension(3), 1u);
  EXPECT_EQ(four(0, 1, 2, 0), 6);
  const long two = in.tell();
  MultiMatrix<double, 3> three;
  EXPECT_EQ(message_of([&] { in.read(three); }),
            "ReadMATLAB5: Number of dimensions in read object less than expected");
  // Mode 1 adds the absent dimension in front, so 2 x 3 becomes 1 x 2 x 3 with a warning; the
  // default mode above refuses the same array.
  in.dimension_mode = 1;
  EXPECT_EQ(stderr_of([&] { in.read(three); }),
            "Warning: ReadMATLAB5: Number of dimensions in read object less than expected\n");
  EXPECT_EQ(three.dimension(0), 1u);
  EXPECT_EQ(three.dimension(1), 2u);
  EXPECT_EQ(three(0, 1, 2), 6);
  in.seek(two);
  // Mode 2 adds it at the end instead, giving 2 x 3 x 1, and the last value moves from (0, 1, 2)
  // to (1, 2, 0). The seek is needed because the read in mode 1 consumed the array.
  in.dimension_mode = 2;
  stderr_of([&] { in.read(three); });
  EXPECT_EQ(three.dimension(2), 1u);
  EXPECT_EQ(three(1, 2, 0), 6);
  // The 2 in front blocks any dropping, although 2 x 1 x 3 x 1 has ones further on. The refusal
  // leaves the array in place for the 4-D read that follows.
  EXPECT_EQ(message_of([&] { in.read(three); }), "ReadMATLABHeader: expecting 3 dimensions, got 4");
  in.read(four);
  EXPECT_EQ(four.dimension(0), 2u);
  // Two of the four leading ones are dropped, so 1 x 1 x 1 x 1 x 2 x 3 becomes 1 x 1 x 2 x 3.
  in.read(four);
  EXPECT_EQ(four.dimension(0), 1u) << "leading dimensions of 1 are dropped down to 4";
  EXPECT_EQ(four.dimension(1), 1u);
  EXPECT_EQ(four(0, 0, 1, 2), 6);
  EXPECT_EQ(message_of([&] { in.read(four); }), "ReadMATLABHeader: expecting 4 dimensions, got 5");
}

TEST_F(MatlabMultiReaders, EmptyArrays) {
  // A zero in the last dimension makes the array empty, yet its other dimensions must survive the
  // round trip.
  MultiMatrix<complex, 4> flat;
  flat.create(2, 3, 1, 0);
  {
    matlab_controller out(stem("e").c_str(), 5);
    out.write(MultiMatrix<double, 3>(), "none");
    out.write(flat, "flat");
  }
  matlab_controller in(stem("e").c_str());
  // It starts with one element, so the read has to clear the earlier content.
  MultiMatrix<double, 3> none = sample<double>(1, 1, 1);
  in.read(none);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.dimension(0), 0u);
  MultiMatrix<complex, 4> back;
  in.read(back);
  EXPECT_TRUE(back.empty());
  EXPECT_EQ(back.dimension(1), 3u);
  EXPECT_EQ(back.dimension(3), 0u);
}

TEST_F(MatlabMultiReaders, Refusals) {
  const Bytes le(false);
  const std::string data = le.element(9, doubles(false, {1, 2}));
  struct Case {
    const char* name;
    std::string elements;
    const char* message;
  };
  // The text and the cell have three valid dimensions, so it is their kind that is refused. The
  // product case needs about 2^93 elements, so a size check with a wrapped 64-bit product could
  // miss it. That array is also complex, and the real reader still has to report the dimensions,
  // not the complex data.
  const Case cases[] = {
      {"text", le.array(4, false, {1, 1, 2}, "t", le.small_element(4, std::string("a\0b\0", 4))),
       "ReadMatlab5: expecting matrix"},
      {"cell", le.array(1, false, {1, 1, 1}, "c", le.array(6, false, {1, 2}, "", data)),
       "ReadMatlab5: expecting matrix"},
      {"negative dimension", le.array(6, false, {1, -2, 1}, "n", data),
       "ReadMATLAB5: negative dimension"},
      {"dimensions beyond the data", le.array(6, false, {100, 100, 100}, "d", data),
       "ReadMATLAB5: array dimensions exceed its data"},
      {"product beyond 64 bits", le.array(6, true, {2147483647, 2147483647, 2147483647}, "o", data),
       "ReadMATLAB5: array dimensions exceed its data"},
      {"nothing", "", "ReadMATLAB5Header: end of file"},
  };
  for (const Case& c : cases) {
    const std::string name = file("bad", false, c.elements);
    matlab_controller in(name.c_str());
    MultiMatrix<complex, 3> a = sample<complex>(1, 1, 2);
    EXPECT_EQ(message_of([&] { in.read(a); }), c.message) << c.name;
    MultiMatrix<double, 3> r;
    EXPECT_EQ(message_of([&] { in.read(r); }), c.message) << c.name;
    EXPECT_EQ(in.tell(), 128) << c.name;
  }
}

TEST_F(MatlabMultiReaders, HolderTakesTheArraysDimensions) {
  const Bytes le(false);
  const std::string six = le.element(9, doubles(false, {1, 2, 3, 4, 5, 6}));
  const std::string name =
      file("h", false,
           le.array(6, false, {6}, "one", six) + le.array(6, false, {2, 3}, "two", six) +
               le.array(6, false, {1, 2, 3}, "three", six) +
               le.array(6, false, {1, 3, 1, 2}, "four", six) +
               le.array(6, true, {1, 1, 2}, "z",
                        le.element(9, doubles(false, {1, 2})) +
                            le.element(9, doubles(false, {-1, -2}))));
  matlab_controller in(name.c_str());
  // One holder is reused for arrays of 1 to 4 dimensions, so each read must replace what it held.
  // The index given to get is the number of dimensions plus one: 2 for a list, up to 5 for a 4-D
  // array.
  MultiHolder<double> h;
  in.read(h);
  ASSERT_EQ(h.dimension(), 1);
  const List<double>& list = h.get<2>();
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[5], 6);
  in.read(h);
  ASSERT_EQ(h.dimension(), 2);
  const Matrix<double>& m = h.get<3>();
  ASSERT_EQ(m.rows(), 2u);
  EXPECT_EQ(m(1, 0), 2);
  // Values are stored column by column: (0, 2) is at position 0 + 2 * 2 = 4, which holds 5.
  EXPECT_EQ(m(0, 2), 5);
  in.read(h);
  ASSERT_EQ(h.dimension(), 3) << "a leading dimension of 1 is kept";
  const MultiMatrix<double, 3>& three = h.get<4>();
  EXPECT_EQ(three.dimension(0), 1u);
  EXPECT_EQ(three(0, 1, 2), 6);
  in.read(h);
  ASSERT_EQ(h.dimension(), 4);
  const MultiMatrix<double, 4>& four = h.get<5>();
  EXPECT_EQ(four.dimension(1), 3u);
  // Position 2 + 3 * 1 = 5 holds the last value, 6.
  EXPECT_EQ(four(0, 2, 0, 1), 6);
  const long at = in.tell();
  // A holder of real numbers refuses the complex array without moving on, so the complex holder
  // below can read it.
  EXPECT_THROW(in.read(h), NoComplexRead);
  EXPECT_EQ(in.tell(), at);
  MultiHolder<complex> z;
  in.read(z);
  ASSERT_EQ(z.dimension(), 3);
  EXPECT_EQ(z.get<4>()(0, 0, 1), complex(2, -2));
}

TEST_F(MatlabMultiReaders, HolderRefusalsLeaveItAsItWas) {
  const Bytes le(false);
  const std::string data = le.element(9, doubles(false, {1}));
  struct Case {
    const char* name;
    std::string elements;
    const char* message;
  };
  // Text and cell have two dimensions, which a holder could take, so their kind decides. The other
  // arrays fail by having more than four dimensions or none.
  const Case cases[] = {
      {"text", le.array(4, false, {1, 1}, "t", le.small_element(4, std::string("a\0", 2))),
       "ReadMatlab5: expecting matrix"},
      {"cell", le.array(1, false, {1, 1}, "c", le.array(6, false, {1, 1}, "", data)),
       "ReadMatlab5: expecting matrix"},
      {"five dimensions", le.array(6, false, {1, 1, 1, 1, 1}, "f", data),
       "ReadMATLAB: Invalid dimensionality for MultiHolder<T>"},
      {"no dimensions", le.array(6, false, {}, "n", data),
       "ReadMATLAB: Invalid dimensionality for MultiHolder<T>"},
      {"nothing", "", "ReadMATLAB5Header: end of file"},
  };
  for (const Case& c : cases) {
    const std::string name = file("bad", false, c.elements);
    matlab_controller in(name.c_str());
    MultiHolder<double> h;
    // The holder gets a list of two with a marker in it; both must still be there after two
    // refused reads.
    h.create(2)[1] = 7;
    EXPECT_EQ(message_of([&] { in.read(h); }), c.message) << c.name;
    EXPECT_THROW(in.read(h), Failed) << c.name;
    ASSERT_EQ(h.dimension(), 1) << c.name;
    EXPECT_EQ(h.get<2>()[1], 7) << c.name;
    EXPECT_EQ(in.tell(), 128) << c.name;
  }
}

TEST_F(MatlabMultiReaders, Version4Files) {
  {
    matlab_controller out(stem("v4").c_str(), 4);
    const double values[] = {1, 2, 3, 4, 5, 6};
    out.write(Matrix<double>(2, 3, values), "m");
  }
  matlab_controller in(stem("v4").c_str());
  MultiMatrix<double, 3> a;
  EXPECT_EQ(message_of([&] { in.read(a); }), "Can't read MultiMatrix from V4 format");
  // Version 4 files have no file header, so the first matrix starts at byte 0, not 128.
  EXPECT_EQ(in.tell(), 0);
  MultiHolder<double> h;
  in.read(h);
  ASSERT_EQ(h.dimension(), 2) << "a version 4 matrix has two dimensions";
  EXPECT_EQ(h.get<3>()(1, 2), 6);
}

}  // namespace matlab_multi_readers_test
}  // namespace korvex
