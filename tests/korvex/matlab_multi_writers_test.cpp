// Writing three- and four-dimensional arrays and holders into version 5 MAT files: the exact
// bytes, first index fastest, single precision, bool arrays and the holder's dispatch by
// dimension.
#include "korvex/matlab_multi_writers"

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
#include "matlab_testing.h"

namespace korvex {
namespace matlab_multi_writers_test {

using testing::Bytes;
using testing::digits;
using testing::hex;
using testing::message_of;

// Builds the expected bytes in little-endian order; false is the same byte order flag that pack
// takes below.
const Bytes le(false);

// Yields the bare values, with neither tag nor padding; le.element puts those around them.
std::string doubles(const std::vector<double>& v) { return Bytes::pack<double>(false, v); }
std::string floats(const std::vector<float>& v) { return Bytes::pack<float>(false, v); }

// Element (i, j, k, l) = (1000 i + 100 j + 10 k + l, -l - 1).
MultiMatrix<complex, 4> complex_digits(std::size_t d0, std::size_t d1, std::size_t d2,
                                       std::size_t d3) {
  MultiMatrix<complex, 4> a;
  a.create(d0, d1, d2, d3);
  // Each index keeps its own decimal digit while it stays below 10, so a misplaced element shows
  // its indices in its value: a(1, 2, 0, 1) is (1201, -2).
  for (std::size_t i = 0; i < d0; i++)
    for (std::size_t j = 0; j < d1; j++)
      for (std::size_t k = 0; k < d2; k++)
        for (std::size_t l = 0; l < d3; l++)
          a(i, j, k, l) = complex(1000.0 * i + 100.0 * j + 10.0 * k + l, -1.0 - l);
  return a;
}

using MatlabMultiWriters = testing::MatlabFiles;

// The first array is compared with bytes spelled out in full, so this check does not depend on the
// Bytes helper that builds the other expectations.
TEST_F(MatlabMultiWriters, ThreeDimensionalArrayRunsFirstIndexFastest) {
  const MultiMatrix<double, 3> a = digits(2, 2, 2);
  const std::string out = v5([&](matlab_controller& m) { m.write(a, "a"); });
  EXPECT_EQ(hex(out),
            "0e 00 00 00 78 00 00 00 06 00 00 00 08 00 00 00 "
            "06 00 00 00 00 00 00 00 05 00 00 00 0c 00 00 00 "
            "02 00 00 00 02 00 00 00 02 00 00 00 00 00 00 00 "
            "01 00 01 00 61 00 00 00 09 00 00 00 40 00 00 00 "
            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 59 40 "
            "00 00 00 00 00 00 24 40 00 00 00 00 00 80 5b 40 "
            "00 00 00 00 00 00 f0 3f 00 00 00 00 00 40 59 40 "
            "00 00 00 00 00 00 26 40 00 00 00 00 00 c0 5b 40")
      << "dimensions 2 x 2 x 2, then 0, 100, 10, 110, 1, 101, 11, 111";

  // Unequal dimensions tell the orders apart: first index fastest gives 0, 100, 200, 1, 101, 201,
  // while last index fastest would give 0, 1, 100, 101, 200, 201.
  const MultiMatrix<double, 3> b = digits(3, 1, 2);
  EXPECT_EQ(
      hex(v5([&](matlab_controller& m) { m.write(b, "b"); })),
      hex(le.array(6, false, {3, 1, 2}, "b", le.element(9, doubles({0, 100, 200, 1, 101, 201})))));
}

TEST_F(MatlabMultiWriters, FourDimensionalComplexArray) {
  const MultiMatrix<complex, 4> a = complex_digits(2, 3, 1, 2);
  std::vector<double> re, im;
  // The loops run in file order, l outermost and i innermost; k is left out because its dimension
  // is 1. The real parts come out as 0, 1000, 100, 1100, 200, 1200 and then the same plus 1, the
  // imaginary parts as six times -1 and six times -2.
  for (std::size_t l = 0; l < 2; l++)
    for (std::size_t j = 0; j < 3; j++)
      for (std::size_t i = 0; i < 2; i++) {
        re.push_back(1000.0 * i + 100.0 * j + l);
        im.push_back(-1.0 - l);
      }
  EXPECT_EQ(hex(v5([&](matlab_controller& m) { m.write(a, "data"); })),
            hex(le.array(6, true, {2, 3, 1, 2}, "data",
                         le.element(9, doubles(re)) + le.element(9, doubles(im)))));

  MultiMatrix<double, 4> r;
  r.create(1, 1, 2, 2);
  // Sets all four elements through the flat view, because only two get a value below and the other
  // two are expected as 0.
  r.row() = 0.0;
  // The third index runs faster than the fourth, so the 6 at (0, 0, 1, 0) precedes the 5 at (0, 0,
  // 0, 1) in the file.
  r(0, 0, 0, 1) = 5;
  r(0, 0, 1, 0) = 6;
  EXPECT_EQ(hex(v5([&](matlab_controller& m) { m.write(r, "r"); })),
            hex(le.array(6, false, {1, 1, 2, 2}, "r", le.element(9, doubles({0, 6, 5, 0})))));
}

// The arrays hold doubles throughout; the mode passed to v5 changes both the array class, from 6
// to 7, and the element type, from 9 to 7.
TEST_F(MatlabMultiWriters, SinglePrecisionArrays) {
  const MultiMatrix<double, 3> a = digits(2, 2, 2);
  EXPECT_EQ(
      hex(v5([&](matlab_controller& m) { m.write(a, "a"); }, matlab_controller::singleprecision)),
      hex(le.array(7, false, {2, 2, 2}, "a",
                   le.element(7, floats({0, 100, 10, 110, 1, 101, 11, 111})))));
  MultiMatrix<complex, 3> z;
  z.create(1, 1, 1);
  z(0, 0, 0) = complex(0.1, -0.25);
  EXPECT_EQ(
      hex(v5([&](matlab_controller& m) { m.write(z, "z"); }, matlab_controller::singleprecision)),
      hex(le.array(7, true, {1, 1, 1}, "z",
                   le.small_element(7, floats({0.1f})) + le.small_element(7, floats({-0.25f})))))
      << "one value per part: small elements, each double rounded to the nearest float";
  // Two floats per part make 8 bytes, more than a small element can carry, so both parts take the
  // ordinary form.
  const MultiMatrix<complex, 4> w = complex_digits(1, 2, 1, 1);
  EXPECT_EQ(
      hex(v5([&](matlab_controller& m) { m.write(w, "w"); }, matlab_controller::singleprecision)),
      hex(le.array(7, true, {1, 2, 1, 1}, "w",
                   le.element(7, floats({0, 100})) + le.element(7, floats({-1, -1})))));
}

TEST_F(MatlabMultiWriters, BoolArraysAreUint8InEitherPrecision) {
  MultiMatrix<bool, 3> b;
  b.create(2, 1, 3);
  b(1, 0, 0) = true;
  b(0, 0, 2) = true;
  b(1, 0, 2) = true;
  b(0, 0, 0) = b(0, 0, 1) = b(1, 0, 1) = false;
  // The explicit length is needed because the literal starts with a zero byte and would otherwise
  // end there. In file order the third index is slowest, so the pairs for k = 0, 1, 2 are 0 1, 0 0
  // and 1 1.
  const std::string expected =
      le.array(9, false, {2, 1, 3}, "b", le.element(2, std::string("\0\1\0\0\1\1", 6)));
  EXPECT_EQ(hex(v5([&](matlab_controller& m) { m.write(b, "b"); })), hex(expected));
  EXPECT_EQ(
      hex(v5([&](matlab_controller& m) { m.write(b, "b"); }, matlab_controller::singleprecision)),
      hex(expected));
  MultiMatrix<bool, 4> four;
  four.create(1, 2, 1, 2);
  // Four one-byte values still fit a small element. The second index runs before the fourth, which
  // gives 1, 0, 0, 1.
  four(0, 0, 0, 0) = four(0, 1, 0, 1) = true;
  four(0, 1, 0, 0) = four(0, 0, 0, 1) = false;
  EXPECT_EQ(
      hex(v5([&](matlab_controller& m) { m.write(four, "f"); })),
      hex(le.array(9, false, {1, 2, 1, 2}, "f", le.small_element(2, std::string("\1\0\0\1", 4)))));
}

TEST_F(MatlabMultiWriters, ArraysWithoutElements) {
  // A default-constructed array has three dimensions of 0, and its data element is still written,
  // as a tag with count 0.
  const MultiMatrix<double, 3> none;
  EXPECT_EQ(hex(v5([&](matlab_controller& m) { m.write(none, "e"); })),
            hex(le.array(6, false, {0, 0, 0}, "e", le.element(9, ""))));
  MultiMatrix<complex, 4> flat;
  // One zero dimension empties the array but the other three are kept in the file, and a complex
  // array still gets both its real and its imaginary element.
  flat.create(2, 3, 1, 0);
  EXPECT_EQ(hex(v5([&](matlab_controller& m) { m.write(flat, "e"); })),
            hex(le.array(6, true, {2, 3, 1, 0}, "e", le.element(9, "") + le.element(9, ""))));
}

TEST_F(MatlabMultiWriters, HolderIsWrittenAsWhatItHolds) {
  // A list has one dimension but the file needs two, so it is expected as a row of 1 x 3.
  List<double> list(3);
  list[0] = 1;
  list[1] = 2;
  list[2] = 3;
  const double values[] = {1, 2, 3, 4, 5, 6};
  const Matrix<double> matrix(2, 3, values);
  const MultiMatrix<double, 3> cube = digits(2, 1, 2);
  MultiMatrix<double, 4> four;
  four.create(1, 2, 1, 1);
  four.row() = 0.0;
  four(0, 1, 0, 0) = 9;
  struct Case {
    const char* name;
    // Gives the holder its dimension as well as its values: create returns a reference to the
    // object now held, and the assignment fills that object.
    std::function<void(MultiHolder<double>&)> fill;
    std::string expected;
  };
  const Case cases[] = {
      {"list", [&](MultiHolder<double>& h) { h.create(3) = list; },
       le.array(6, false, {1, 3}, "h", le.element(9, doubles({1, 2, 3})))},
      {"matrix", [&](MultiHolder<double>& h) { h.create(2, 3) = matrix; },
       le.array(6, false, {2, 3}, "h", le.element(9, doubles({1, 4, 2, 5, 3, 6})))},
      {"3-D array", [&](MultiHolder<double>& h) { h.create(2, 1, 2) = cube; },
       le.array(6, false, {2, 1, 2}, "h", le.element(9, doubles({0, 100, 1, 101})))},
      {"4-D array", [&](MultiHolder<double>& h) { h.create(1, 2, 1, 1) = four; },
       le.array(6, false, {1, 2, 1, 1}, "h", le.element(9, doubles({0, 9})))},
  };
  for (const Case& c : cases) {
    // A fresh holder for each case, so no dimension is left over from the case before.
    MultiHolder<double> holder;
    c.fill(holder);
    const std::string out = v5([&](matlab_controller& m) { WriteMATLAB5(m.file(), holder, "h"); });
    EXPECT_EQ(hex(out), hex(c.expected)) << c.name;
  }

  MultiHolder<complex> z;
  z.create(1, 1, 1)(0, 0, 0) = complex(1, -2);
  EXPECT_EQ(hex(v5([&](matlab_controller& m) { WriteMATLAB5(m.file(), z, "z"); })),
            hex(le.array(6, true, {1, 1, 1}, "z",
                         le.element(9, doubles({1})) + le.element(9, doubles({-2})))));
  // Two bools take two bytes, hence the small form; the list is again written as a row.
  MultiHolder<bool> flags;
  List<bool>& set = flags.create(2);
  set[0] = false;
  set[1] = true;
  EXPECT_EQ(hex(v5([&](matlab_controller& m) { WriteMATLAB5(m.file(), flags, "b"); })),
            hex(le.array(9, false, {1, 2}, "b", le.small_element(2, std::string("\0\1", 2)))));
}

TEST_F(MatlabMultiWriters, HolderOfOtherDimensionIsRefusedBeforeWriting) {
  MultiHolder<double> empty;
  MultiHolder<double> scalar;
  scalar.setdimension(0);
  MultiHolder<bool> bool_scalar;
  bool_scalar.setdimension(0);
  struct Case {
    const char* name;
    // Takes only the file, so holders of different element types fit in one table.
    std::function<void(std::FILE*)> write;
  };
  const Case cases[] = {
      {"nothing held", [&](std::FILE* f) { WriteMATLAB5(f, empty, "h"); }},
      {"single value", [&](std::FILE* f) { WriteMATLAB5(f, scalar, "h"); }},
      {"single bool", [&](std::FILE* f) { WriteMATLAB5(f, bool_scalar, "h"); }},
  };
  // All cases share one open file, so a stray byte from any of them would also shift the position
  // seen by those after it.
  matlab_controller out(stem("r").c_str(), 5);
  for (const Case& c : cases) {
    EXPECT_EQ(message_of([&] { c.write(out.file()); }),
              "WriteMATLAB: MultiHolder dimension not supported")
        << c.name;
    // Runs the same refused write a second time, now to check the exception type instead of its
    // text.
    EXPECT_THROW(c.write(out.file()), Failed) << c.name;
    // The 128 bytes are the file header, written when the controller opens the file; a refusal
    // must not leave a half-written array behind it.
    EXPECT_EQ(out.tell(), 128) << c.name;
  }
}

}  // namespace matlab_multi_writers_test
}  // namespace korvex
