// Reading MAT files: round trips, either byte order, the element conversions, dimension
// fitting, navigation with peek, next and find, and the refusals of corrupt or unsupported
// files.
#include "korvex/matlab_readers"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "korvex/ExplicitList"
#include "korvex/List"
#include "korvex/Matrix"
#include "korvex/complex"
#include "korvex/file_utils"
#include "korvex/matlab_controller"
#include "matlab_testing.h"

namespace korvex {
namespace matlab_readers_test {

using testing::Bytes;
using testing::message_of;
using testing::stderr_of;

std::string doubles(bool big, std::initializer_list<double> v) {
  return Bytes::pack<double>(big, v);
}

// Rows are 1, 2, 3 and 4, 5, 6. In a file the columns run first, as 1, 4, 2, 5, 3, 6, so a read
// that forgets to transpose is noticed.
Matrix<double> two_by_three() {
  const double values[] = {1, 2, 3, 4, 5, 6};
  return Matrix<double>(2, 3, values);
}

// The sizes are checked first, so the loop never indexes past the matrix. A failed ASSERT leaves
// only this helper; the calling test goes on.
template <class T>
void expect_matrix(const Matrix<T>& m, std::size_t rows, std::size_t cols,
                   std::initializer_list<T> row_major, const char* what) {
  ASSERT_EQ(m.rows(), rows) << what;
  ASSERT_EQ(m.cols(), cols) << what;
  std::size_t k = 0;
  for (const T& v : row_major) {
    EXPECT_EQ(m.vector()[k], v) << what << " element " << k;
    k++;
  }
}

class MatlabReaders : public testing::MatlabFiles {
 protected:
  // A version 5 file of the given byte order holding the elements.
  std::string file(const char* name, bool big, const std::string& elements) {
    // The name comes back as a stem without extension, the form that matlab_controller takes.
    put(name, Bytes(big).header() + elements);
    return stem(name);
  }
};

TEST_F(MatlabReaders, RoundTripOfWrittenObjects) {
  List<complex> z(2);
  z[0] = complex(1, 2);
  z[1] = complex(-3, 0.5);
  {
    // The inner block ends the writer's life before the reader opens the same file.
    matlab_controller out(stem("rt").c_str(), 5);
    out.write(two_by_three(), "m");
    out.write(z, "z");
    out.write("hello", "t");
    out.write(ExplicitList<3, double>(1.0, 2.0, 3.0), "l");
  }
  matlab_controller in(stem("rt").c_str());
  EXPECT_EQ(in.version(), 5);
  Matrix<double> m;
  in.read(m);
  expect_matrix<double>(m, 2, 3, {1, 2, 3, 4, 5, 6}, "matrix");
  Matrix<double> real;
  const long at = in.tell();
  // Both refusals concern the same array: the second attempt meets it again because the first one
  // returned to its start. The read into a complex matrix further down then succeeds from there.
  EXPECT_THROW(in.read(real), NoComplexRead);
  EXPECT_EQ(message_of([&] { in.read(real); }), "Can't read complex matrix into non-complex");
  EXPECT_EQ(in.tell(), at) << "a failed read returns to the array's start";
  Matrix<complex> zm;
  in.read(zm);
  expect_matrix<complex>(zm, 1, 2, {complex(1, 2), complex(-3, 0.5)}, "complex");
  List<char> text;
  in.read(text);
  // The terminating zero of "hello" was written as a sixth character, so the list can be used as a
  // C string.
  ASSERT_EQ(text.size(), 6u);
  EXPECT_STREQ(text.vector(), "hello");
  List<complex> l;
  in.read(l);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[2], complex(3, 0)) << "real data give zero imaginary parts";
  matlab_controller::header h;
  // All four arrays have been read, and at the end of the file peek returns false instead of
  // throwing.
  EXPECT_FALSE(in.peek(h));
}

TEST_F(MatlabReaders, Version4RoundTripAndSinglePrecisionWithoutPadding) {
  {
    matlab_controller out(stem("v4").c_str(), 4);
    out.write(two_by_three(), "m");
  }
  // An odd number of floats, then a double matrix right after it.
  const Bytes le(false);
  // The first array is 20 bytes of header, 2 of name and 12 of data, so the second starts at
  // offset 34. A reader that rounded up to 8 bytes, as version 5 does, would miss it.
  put("v4s", le.v4(10, 1, 3, false, "s", Bytes::pack<float>(false, {1.5f, 2.5f, 3.5f})) +
                 le.v4(0, 1, 1, true, "c", doubles(false, {4, 5})));
  matlab_controller in(stem("v4").c_str());
  EXPECT_EQ(in.version(), 4);
  Matrix<double> m;
  in.read(m);
  expect_matrix<double>(m, 2, 3, {1, 2, 3, 4, 5, 6}, "v4 matrix");
  matlab_controller in2(stem("v4s").c_str());
  List<double> s;
  in2.read(s);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[2], 3.5);
  List<complex> c;
  in2.read(c);
  ASSERT_EQ(c.size(), 1u);
  // Version 4 stores the real parts first and then the imaginary ones, here one value of each.
  EXPECT_EQ(c[0], complex(4, 5));
}

TEST_F(MatlabReaders, BigEndianFilesReadAsTheirNativeTwins) {
  for (const bool big : {false, true}) {
    const Bytes b(big);
    // The same values are built in both byte orders, covering 2-, 4- and 8-byte data and small
    // tags. Without swapping, the 300 in the int16 array would read as 11265.
    const std::string elements =
        b.array(6, false, {2, 2}, "d", b.element(9, doubles(big, {1, 3, 2, 4}))) +
        b.array(7, false, {1, 3}, "s", b.element(7, Bytes::pack<float>(big, {0.5f, -1, 8}))) +
        b.array(10, false, {1, 3}, "i",
                b.element(3, Bytes::pack<std::int16_t>(big, {-2, 300, 7}))) +
        b.array(12, true, {1, 1}, "c",
                b.small_element(5, Bytes::pack<std::int32_t>(big, {-70000})) +
                    b.small_element(2, std::string("\x09", 1))) +
        b.array(4, false, {1, 2}, "t",
                b.small_element(4, Bytes::pack<std::uint16_t>(big, {'o', 'k'})));
    const std::string name = file(big ? "be" : "le", big, elements);
    matlab_controller in(name.c_str());
    EXPECT_EQ(in.bigendian_file(), big);
    Matrix<double> d;
    in.read(d);
    // The file holds the columns 1, 3 and 2, 4, which become the rows 1, 2 and 3, 4.
    expect_matrix<double>(d, 2, 2, {1, 2, 3, 4}, big ? "big double" : "little double");
    List<double> s, i;
    in.read(s);
    in.read(i);
    ASSERT_EQ(s.size(), 3u);
    ASSERT_EQ(i.size(), 3u);
    EXPECT_EQ(s[0], 0.5);
    EXPECT_EQ(s[2], 8);
    EXPECT_EQ(i[0], -2);
    EXPECT_EQ(i[1], 300);
    List<complex> c;
    in.read(c);
    ASSERT_EQ(c.size(), 1u);
    // The two parts of one complex array may have different element types, here int32 for the real
    // part and uint8 for the imaginary one, so each must be converted by its own tag.
    EXPECT_EQ(c[0], complex(-70000, 9));
    List<char> t;
    in.read(t);
    EXPECT_STREQ(t.vector(), "ok");
  }
}

TEST_F(MatlabReaders, ElementTypesConvertOrAreRefused) {
  struct Case {
    const char* name;
    int type;
    std::string data;
    const char* refusal;  // null: reads as 1, 2
  };
  // The array class stays 6 in all cases and only the type in the data tag changes: it is the tag,
  // not the class, that decides how the bytes are converted.
  const Case cases[] = {
      {"uint8", 2, std::string("\1\2", 2), nullptr},
      {"int16", 3, Bytes::pack<std::int16_t>(false, {1, 2}), nullptr},
      {"uint16", 4, Bytes::pack<std::uint16_t>(false, {1, 2}), nullptr},
      {"int32", 5, Bytes::pack<std::int32_t>(false, {1, 2}), nullptr},
      {"uint32", 6, Bytes::pack<std::uint32_t>(false, {1, 2}), nullptr},
      {"single", 7, Bytes::pack<float>(false, {1, 2}), nullptr},
      {"double", 9, doubles(false, {1, 2}), nullptr},
      {"int8", 1, std::string("\1\2", 2), "Matlab read: unsupported data type: 1"},
      {"int64", 12, Bytes::pack<std::int64_t>(false, {1, 2}),
       "Matlab read: found 64 bit integers in numeric array (non-standard!)"},
      {"uint64", 13, Bytes::pack<std::uint64_t>(false, {1, 2}),
       "Matlab read: found 64 bit integers in numeric array (non-standard!)"},
      {"compressed", 15, std::string(16, 'x'), "Matlab read: compressed data not supported"},
      {"utf8", 16, "ab", "Matlab read: found UTF data in numeric array (non-standard!)"},
      {"type 8", 8, std::string(16, '\0'), "Matlab read: unsupported data type: 8"},
  };
  const Bytes le(false);
  for (const Case& c : cases) {
    const std::string name =
        file("types", false, le.array(6, false, {1, 2}, "x", le.element(c.type, c.data)));
    matlab_controller in(name.c_str());
    Matrix<double> m;
    if (c.refusal) {
      EXPECT_EQ(message_of([&] { in.read(m); }), c.refusal) << c.name;
      // A refused read goes back to the array's start, which is right behind the 128-byte header.
      EXPECT_EQ(in.tell(), 128) << c.name;
    } else {
      in.read(m);
      expect_matrix<double>(m, 1, 2, {1, 2}, c.name);
    }
  }
}

TEST_F(MatlabReaders, LogicalArraysReadAsZeroAndOne) {
  const Bytes le(false);
  const std::string name = file(
      "logical", false,
      le.array(9 | 0x200, false, {2, 2}, "b", le.small_element(2, std::string("\1\0\0\5", 4))) +
          le.array(6, false, {1, 3}, "d", le.element(9, doubles(false, {0, -0.5, NAN}))));
  matlab_controller in(name.c_str());
  Matrix<double> d;
  in.read(d);
  // The logical bit does not normalize anything: a stored 5 stays 5 in a double matrix and becomes
  // true only in a bool one.
  expect_matrix<double>(d, 2, 2, {1, 0, 0, 5}, "logical into double");
  Matrix<bool> b;
  in.read(b);
  expect_matrix<bool>(b, 1, 3, {false, true, true}, "doubles into bool");
  // Returns to the first array, already consumed by the read into doubles, to read it as bool.
  in.seek(128);
  Matrix<bool> again;
  in.read(again);
  expect_matrix<bool>(again, 2, 2, {true, false, false, true}, "bytes into bool");
}

TEST_F(MatlabReaders, DimensionFitting) {
  const Bytes le(false);
  const std::string data = le.element(9, doubles(false, {1, 2, 3, 4, 5}));
  // The four arrays are read in this order, and each refusal leaves the controller on its array,
  // so the next read tries the same one again with another target or mode.
  const std::string name =
      file("dims", false,
           le.array(6, false, {1, 1, 5}, "a", data) + le.array(6, false, {5, 1}, "col", data) +
               le.array(6, false, {5}, "one", data) +
               le.array(6, false, {2, 3, 4}, "cube", le.element(2, std::string(24, '\1'))));
  matlab_controller in(name.c_str());
  List<double> list;
  in.read(list);
  EXPECT_EQ(list.size(), 5u) << "leading dimensions of 1 are dropped";
  // Only leading dimensions of 1 can go. In 5 x 1 the first is 5, so both remain and a list cannot
  // take them, though a matrix can.
  EXPECT_EQ(message_of([&] { in.read(list); }), "ReadMATLABHeader: expecting 1 dimensions, got 2");
  Matrix<double> col;
  in.read(col);
  EXPECT_EQ(col.rows(), 5u);
  const long one = in.tell();
  Matrix<double> m;
  EXPECT_EQ(message_of([&] { in.read(m); }),
            "ReadMATLAB5: Number of dimensions in read object less than expected");
  // By default a missing dimension is an error. Mode 1 adds the 1 in front, making 5 into 1 x 5,
  // and mode 2 adds it behind, making 5 x 1; either way there is a warning.
  in.dimension_mode = 1;
  std::string err = stderr_of([&] { in.read(m); });
  EXPECT_EQ(err, "Warning: ReadMATLAB5: Number of dimensions in read object less than expected\n");
  EXPECT_EQ(m.rows(), 1u);
  EXPECT_EQ(m.cols(), 5u);
  // The read in mode 1 succeeded and moved on, so mode 2 has to go back for the same array.
  in.seek(one);
  in.dimension_mode = 2;
  err = stderr_of([&] { in.read(m); });
  EXPECT_EQ(m.rows(), 5u);
  EXPECT_EQ(m.cols(), 1u);
  // The mode only fills up missing dimensions. A 2 x 3 x 4 array has one too many, with no leading
  // 1 to drop, and is still refused.
  EXPECT_EQ(message_of([&] { in.read(m); }), "ReadMATLABHeader: expecting 2 dimensions, got 3");
}

TEST_F(MatlabReaders, ListsOfMatricesFromCells) {
  List<Matrix<double>> cell(2);
  cell[0] = two_by_three();
  cell[1] = Matrix<double>(1, 1, 9.0);
  List<Matrix<complex>> ccell(1);
  ccell[0] = Matrix<complex>(1, 1, complex(0, 1));
  {
    // The reads below follow this order of writing, with refused attempts in between that do not
    // advance.
    matlab_controller out(stem("cells").c_str(), 5);
    out.write(cell, "c");
    out.write(ExplicitList<2, double>(4.0, 5.0), "row");
    out.write(ccell, "cc");
    out.write("x", "t");
    out.write(two_by_three(), "m");
  }
  matlab_controller in(stem("cells").c_str());
  matlab_controller::header h;
  ASSERT_TRUE(in.peek(h));
  EXPECT_EQ(h.kind, matlab_controller::CELL);
  EXPECT_FALSE(h.iscomplex);
  List<Matrix<double>> back;
  in.read(back);
  ASSERT_EQ(back.size(), 2u);
  expect_matrix<double>(back[0], 2, 3, {1, 2, 3, 4, 5, 6}, "item 0");
  expect_matrix<double>(back[1], 1, 1, {9}, "item 1");
  in.read(back);
  // An array that is not a cell is accepted as a single matrix, so the 1 x 2 row does not become
  // two items.
  ASSERT_EQ(back.size(), 1u) << "a numeric row is a list of one";
  expect_matrix<double>(back[0], 1, 2, {4, 5}, "row");
  ASSERT_TRUE(in.peek(h));
  EXPECT_TRUE(h.iscomplex) << "a cell takes its first item's complex flag";
  // The refusal leaves the controller at the start of the cell, which is why the read into complex
  // matrices right after it works.
  EXPECT_EQ(message_of([&] { in.read(back); }), "Can't read complex matrix into non-complex");
  List<Matrix<complex>> cback;
  in.read(cback);
  EXPECT_EQ(cback[0](0, 0), complex(0, 1));
  EXPECT_EQ(message_of([&] { in.read(back); }),
            "ReadMATLAB5: can't read (char) array into List< Matrix<T> >");
  // The text was refused and is still the current array, so it has to be skipped explicitly to
  // reach "m".
  ASSERT_TRUE(in.next());
  Matrix<double> after;
  in.read(after);
  EXPECT_EQ(after.cols(), 3u) << "the controller stands after each cell";
}

TEST_F(MatlabReaders, Navigation) {
  {
    matlab_controller out(stem("nav").c_str(), 5);
    out.write(two_by_three(), "first");
    out.write("x", "second");
    // One default-constructed matrix makes the cell, so the last array in the file has another
    // kind than the two before it.
    out.write(List<Matrix<double>>(1), "third");
  }
  matlab_controller in(stem("nav").c_str());
  matlab_controller::header h;
  ASSERT_TRUE(in.peek(h));
  EXPECT_STREQ(h.name, "first");
  EXPECT_EQ(h.matlab_class, 6);
  ASSERT_EQ(h.dimensions.size(), 2u);
  EXPECT_EQ(h.dimensions[1], 3u);
  ASSERT_TRUE(in.peek(h));
  EXPECT_STREQ(h.name, "first") << "peek consumes nothing";
  EXPECT_EQ(in.tell(), 128);
  // The search goes forward from the current position and stops at the start of the match, so a
  // later peek or read gets that very array.
  ASSERT_TRUE(in.find(h, "third"));
  EXPECT_EQ(h.kind, matlab_controller::CELL);
  const long third = in.tell();
  EXPECT_FALSE(in.find(h, "missing"));
  EXPECT_EQ(in.tell(), third) << "a failed find keeps the position";
  // The array "second" lies before the current position, so the search has to start again from the
  // first array.
  in.seek(128);
  ASSERT_TRUE(in.find(h, "second"));
  EXPECT_EQ(h.kind, matlab_controller::CHAR);
  ASSERT_TRUE(in.next());
  ASSERT_TRUE(in.peek(h));
  EXPECT_STREQ(h.name, "third");
  // Skipping the last array still succeeds. It is the following call, with nothing left to skip,
  // that returns false and closes the file, after which next and peek throw.
  EXPECT_TRUE(in.next());
  EXPECT_FALSE(in.next()) << "past the last array";
  EXPECT_FALSE(in.isopen());
  EXPECT_EQ(message_of([&] { in.next(); }), "matlab_controller:: file has been closed");
  EXPECT_EQ(message_of([&] { in.peek(h); }), "matlab_controller:: file has been closed");
}

TEST_F(MatlabReaders, EmptyCellIsPeekedWithoutLookingInside) {
  const Bytes le(false);
  // The cell has no items at all. Normally peek takes the complex flag from the first item, so
  // this one has nothing to look at and must still be reported as a cell.
  const std::string name = file("ec", false, le.array(1, false, {0, 0}, "e", ""));
  matlab_controller in(name.c_str());
  matlab_controller::header h;
  ASSERT_TRUE(in.peek(h));
  EXPECT_EQ(h.kind, matlab_controller::CELL);
  List<Matrix<double>> none;
  // The leading dimension is 0, not 1, so it is not dropped and the cell keeps two dimensions.
  EXPECT_EQ(message_of([&] { in.read(none); }), "ReadMATLABHeader: expecting 1 dimensions, got 2");
}

TEST_F(MatlabReaders, Version4FilesHaveNoNavigation) {
  {
    matlab_controller out(stem("v4").c_str(), 4);
    out.write(two_by_three(), "m");
  }
  matlab_controller in(stem("v4").c_str());
  matlab_controller::header h;
  EXPECT_EQ(message_of([&] { in.next(); }), "matlab_controller::next: only valid for V5 file");
  EXPECT_EQ(message_of([&] { in.peek(h); }), "matlab_controller::peek: only valid for V5 file");
  List<double> list;
  // Neither dimension of a 2 x 3 matrix is 1, so it cannot become a list.
  EXPECT_EQ(message_of([&] { in.read(list); }), "Data is not one-dimensional");
  List<char> text;
  EXPECT_EQ(message_of([&] { in.read(text); }), "Read char array from V4 not supported");
  List<Matrix<double>> one;
  // Works although two reads failed before it, because each returned to the start of the matrix.
  // As in version 5, a plain matrix gives a list of one.
  in.read(one);
  ASSERT_EQ(one.size(), 1u);
  expect_matrix<double>(one[0], 2, 3, {1, 2, 3, 4, 5, 6}, "v4 matrix in a list");
}

TEST_F(MatlabReaders, Version4Headers) {
  struct Case {
    const char* name;
    bool big;
    int type_word;
    const char* refusal;
  };
  // The decimal digits of the type word are separate fields: thousands for the machine, hundreds
  // ignored, tens for the data type and units for the object type. So 1010 means big-endian single
  // precision, and 20 fails on its tens digit.
  const Case cases[] = {
      {"little double", false, 0, nullptr},
      {"little single", false, 10, nullptr},
      {"big double", true, 1000, nullptr},
      {"big single", true, 1010, nullptr},
      {"order digit ignored", false, 100, nullptr},
      {"text", false, 1, "Matlab4Tag: unsupported object type (1)"},
      {"sparse", false, 2, "Matlab4Tag: unsupported object type (2)"},
      {"int32 data", false, 20, "Matlab4Tag: unsupported data type (2)"},
      {"VAX", false, 2000, "Matlab4Tag: unsupported machine type (2)"},
      {"machine type 3", false, 3000, "Matlab4Tag: unsupported machine type (3)"},
  };
  for (const Case& c : cases) {
    const Bytes b(c.big);
    // True for 10 and 1010, whose last two digits are 10; all other cases get doubles as data.
    const bool single = c.type_word % 100 == 10;
    const std::string data = single ? Bytes::pack<float>(c.big, {1, 2}) : doubles(c.big, {1, 2});
    // The second array follows directly and holds only the first value. Reading it correctly shows
    // that the first read consumed exactly its name and data.
    put("h4", b.v4(c.type_word, 1, 2, false, "abc", data) +
                  b.v4(c.type_word, 1, 1, false, "z", data.substr(0, single ? 4 : 8)));
    matlab_controller in(stem("h4").c_str());
    Matrix<double> m;
    if (c.refusal) {
      EXPECT_EQ(message_of([&] { in.read(m); }), c.refusal) << c.name;
      // Version 4 has no file header, so the first array starts at offset 0.
      EXPECT_EQ(in.tell(), 0) << c.name;
      continue;
    }
    in.read(m);
    expect_matrix<double>(m, 1, 2, {1, 2}, c.name);
    in.read(m);
    expect_matrix<double>(m, 1, 1, {1}, c.name);
  }
}

TEST_F(MatlabReaders, TextConversions) {
  const Bytes le(false);
  const std::string name =
      file("text", false,
           le.array(4, false, {1, 3}, "t",
                    le.element(4, Bytes::pack<std::uint16_t>(false, {0xE9, 0x3A9, 'x'}))) +
               le.array(4, false, {1, 2}, "u", le.element(16, "ab")) +
               le.array(4, false, {1, 2}, "w", le.element(2, "ab")) +
               le.array(6, false, {1, 1}, "n", le.element(9, doubles(false, {1}))));
  matlab_controller in(name.c_str());
  List<char> t;
  const std::string err = stderr_of([&] { in.read(t); });
  EXPECT_EQ(err, "Warning: ReadMATLAB5: wide characters detected\n");
  ASSERT_EQ(t.size(), 3u);
  // The cast is needed where char is signed, as 0xE9 would then compare as a negative number.
  EXPECT_EQ(static_cast<unsigned char>(t[0]), 0xE9u);
  EXPECT_EQ(t[1], '\0') << "a code of 256 or more becomes a zero";
  EXPECT_EQ(t[2], 'x');
  EXPECT_EQ(message_of([&] { in.read(t); }),
            "ReadMATLAB5: UTF character strings are not supported");
  // Refused arrays are not consumed, so next is needed to get from each one to the following.
  ASSERT_TRUE(in.next());
  EXPECT_EQ(message_of([&] { in.read(t); }), "ReadMATLAB5: expected UINT16 for char array");
  // Repeats the refused read to check the exception type.
  EXPECT_THROW(in.read(t), FileCorrupt);
  ASSERT_TRUE(in.next());
  EXPECT_EQ(message_of([&] { in.read(t); }), "ReadMatlab5: expecting character string");
  // Goes back to the text array for the opposite mismatch, text read into a numeric matrix.
  in.seek(128);
  Matrix<double> m;
  EXPECT_EQ(message_of([&] { in.read(m); }), "ReadMatlab5: expecting matrix");
}

TEST_F(MatlabReaders, UnderrunWarnsAndOverrunFails) {
  const Bytes le(false);
  const std::string name =
      file("run", false,
           le.array(6, false, {1, 1}, "u", le.element(9, doubles(false, {1, 2, 3}))) +
               le.array(6, false, {1, 3}, "o", le.element(9, doubles(false, {4}))) +
               le.array(6, false, {1, 1}, "n", le.element(9, doubles(false, {7, 8}))));
  matlab_controller in(name.c_str());
  List<double> l;
  const std::string err = stderr_of([&] { in.read(l); });
  // Up to 7 spare bytes can be mere padding, so only a larger remainder gives a warning.
  EXPECT_EQ(err, "Warning: matlab_controller warning: read has underrun by more than 7 bytes\n");
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0], 1);
  matlab_controller::header h;
  ASSERT_TRUE(in.peek(h));
  EXPECT_STREQ(h.name, "o") << "the next read starts at the following array";
  EXPECT_EQ(message_of([&] { in.read(l); }), "matlab_controller: read overrun by 16 bytes");
}

TEST_F(MatlabReaders, CompressedAndOtherTopLevelElements) {
  const Bytes le(false);
  // Type 15 stands at the top level here, in place of an array, unlike the compressed data inside
  // an array in the element type test.
  const std::string name = file("z", false, le.element(15, std::string(20, 'z')));
  matlab_controller in(name.c_str());
  matlab_controller::header h;
  // To peek, an element it cannot use looks like the end of the arrays: it warns and returns
  // false. The position does not move, so the read below meets the same element and warns again,
  // but throws.
  std::string err = stderr_of([&] { EXPECT_FALSE(in.peek(h)); });
  EXPECT_EQ(err, "Warning: ReadMATLAB5: compressed data encountered (unsupported)\n");
  Matrix<double> m;
  err = stderr_of(
      [&] { EXPECT_EQ(message_of([&] { in.read(m); }), "ReadMATLAB5Header: end of file"); });
  EXPECT_EQ(err, "Warning: ReadMATLAB5: compressed data encountered (unsupported)\n");
  const std::string other = file("o", false, le.element(9, doubles(false, {1})));
  matlab_controller in2(other.c_str());
  // A top-level element of plain doubles is treated in the same way, with its type named in the
  // warning.
  err = stderr_of([&] { EXPECT_FALSE(in2.peek(h)); });
  EXPECT_EQ(err, "Warning: ReadMATLAB5: Object is not a matrix (type=9)\n");
}

TEST_F(MatlabReaders, Refusals) {
  const Bytes le(false);
  struct Case {
    const char* name;
    // Some cases spell out the array tag by hand, as type 14 and a byte count, because le.array
    // gives no way to state a wrong count or leave a part out.
    std::string elements;
    const char* message;
  };
  const std::string data = le.element(9, doubles(false, {1}));
  const std::string dims = le.element(5, Bytes::pack<std::int32_t>(false, {1, 1}));
  // In the huge case the two dimensions multiply to about 2^62, and with two 8-byte parts per
  // element the size in bytes exceeds 64 bits. The dimensions must therefore be refused before a
  // size computed from them is used.
  const Case cases[] = {
      {"object", le.array(3, false, {1, 1}, "o", data),
       "ReadMATLAB5: Unexpected/unhandled class (e.g. object, sparse): 3"},
      {"sparse", le.array(5, false, {1, 1}, "s", data),
       "ReadMATLAB5: Unexpected/unhandled class (e.g. object, sparse): 5"},
      {"dimensions of uint32",
       le.values<std::int32_t>({14, 48}) + le.element(6, le.values<std::uint32_t>({6, 0})) +
           le.element(6, Bytes::pack<std::int32_t>(false, {1, 1})) + le.small_element(1, "x") +
           data,
       "Matlab5Tag: data not compatible with read type"},
      {"negative dimension", le.array(6, false, {1, -1}, "n", data),
       "ReadMATLAB5: negative dimension"},
      {"dimensions beyond the data", le.array(6, false, {1000, 1000}, "d", data),
       "ReadMATLAB5: array dimensions exceed its data"},
      {"huge dimensions", le.array(6, true, {2147483647, 2147483647}, "o", data),
       "ReadMATLAB5: array dimensions exceed its data"},
      {"array beyond the file", le.values<std::int32_t>({14, 4000}) + std::string(40, '\0'),
       "matlab_controller: element runs past the end of its container"},
      {"flags missing", le.values<std::int32_t>({14, 8}) + le.element(6, ""),
       "ReadMATLAB5: array flags missing"},
      {"name missing",
       le.values<std::int32_t>({14, 32}) + le.element(6, le.values<std::uint32_t>({6, 0})) + dims,
       "ReadMATLAB5Header: failed to find next tag"},
      {"data beyond the array",
       le.values<std::int32_t>({14, 48}) + le.element(6, le.values<std::uint32_t>({6, 0})) + dims +
           le.small_element(1, "x") + le.values<std::int32_t>({9, 4000}),
       "Matlab5Tag::read_all"},
      {"truncated data",
       le.values<std::int32_t>({14, 56}) + le.element(6, le.values<std::uint32_t>({6, 0})) + dims +
           le.small_element(1, "x") + le.values<std::int32_t>({9, 8}) + "abc",
       "matlab_controller: element runs past the end of its container"},
      {"nothing", "", "ReadMATLAB5Header: end of file"},
  };
  for (const Case& c : cases) {
    const std::string name = file("bad", false, c.elements);
    matlab_controller in(name.c_str());
    // A complex matrix accepts real and complex arrays alike, so no case is stopped by the complex
    // check before it reaches its own fault.
    Matrix<complex> m;
    EXPECT_EQ(message_of([&] { in.read(m); }), c.message) << c.name;
  }
  put("short", "MATLAB 5.0 header that ends early");
  // The file is shorter than the 128-byte header, so it is the constructor that throws, before any
  // read.
  EXPECT_EQ(message_of([&] { matlab_controller in(stem("short").c_str()); }),
            "matlab_controller: failed to read MATLAB header");
  // The header promises 10^10 values and the file has one, so the read must fail with FileCorrupt
  // instead of trying to allocate the matrix.
  put("v4bad", Bytes(false).v4(0, 100000, 100000, false, "x", doubles(false, {1})));
  matlab_controller in(stem("v4bad").c_str());
  Matrix<double> m;
  EXPECT_THROW(in.read(m), FileCorrupt);
  // A negative row count must be caught while it is still signed; as an unsigned size it would
  // become enormous.
  put("v4neg", Bytes(false).v4(0, -1, 1, false, "x", doubles(false, {1})));
  matlab_controller in2(stem("v4neg").c_str());
  EXPECT_THROW(in2.read(m), FileCorrupt);
}

TEST_F(MatlabReaders, CellItemsMustStayInsideTheirCell) {
  const Bytes le(false);
  std::string item = le.array(6, false, {1, 1}, "", le.element(9, doubles(false, {1})));
  // The item claims 8 bytes more than the cell holds; the file goes on after the cell.
  std::int32_t count;
  // Offset 4 skips the item's type word. The count there goes from 56 to 64, while le.array below
  // still gives the cell the true length of the item.
  std::memcpy(&count, item.data() + 4, 4);
  count += 8;
  std::memcpy(&item[4], &count, 4);
  const std::string name =
      file("cell", false,
           le.array(1, false, {1, 1}, "c", item) +
               le.array(6, false, {1, 1}, "n", le.element(9, doubles(false, {2}))));
  matlab_controller in(name.c_str());
  List<Matrix<double>> cells;
  EXPECT_EQ(message_of([&] { in.read(cells); }),
            "matlab_controller: element runs past the end of its container");
  EXPECT_EQ(in.tell(), 128);
  matlab_controller::header h;
  // Skipping uses the cell's own count, which is correct, so the damaged item does not hide the
  // arrays after it.
  ASSERT_TRUE(in.next());
  ASSERT_TRUE(in.peek(h));
  EXPECT_STREQ(h.name, "n");
}

TEST_F(MatlabReaders, ReadAllLeavesThePositionAfterThePadding) {
  // The 8-byte tag, 12 bytes of data and 4 of padding end at offset 24, where "next" begins. The
  // bytes after the element show that the position comes from the padding and not from the end of
  // the file.
  put("tag", Bytes(false).element(9, std::string(12, 'x')) + "next");
  std::FILE* f = file_open(path("tag").c_str(), "rb");
  Matlab5Tag tag;
  tag.read_all(f, false);
  // The count leaves out the padding, although the file position includes it.
  EXPECT_EQ(tag.count, 12);
  EXPECT_EQ(tag.type, 9);
  EXPECT_FALSE(tag.small);
  EXPECT_EQ(std::ftell(f), 24);
  // The data are raw bytes without a terminating zero, so the length has to be given.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(tag.data()), 12), std::string(12, 'x'));
  std::fclose(f);
}

}  // namespace matlab_readers_test
}  // namespace korvex
