// Writing MAT files through the controller: opening and appending, the exact bytes of each
// container in version 4 and 5, single precision, and the refusals that leave files as they
// were (for every container that version 4 cannot hold).
#include "korvex/matlab_controller"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "korvex/BlockedMatrix"
#include "korvex/ExplicitList"
#include "korvex/List"
#include "korvex/ListList"
#include "korvex/Matrix"
#include "korvex/MultiMatrix"
#include "korvex/ScratchList"
#include "korvex/Warnings"
#include "korvex/complex"
#include "korvex/matlab_writers"
#include "matlab_testing.h"

namespace korvex {
namespace matlab_writers_test {

using testing::Bytes;
using testing::hex;
using testing::message_of;
using testing::stderr_of;

// Built with false for little-endian, in contrast to the Bytes(true) that supplies a big-endian
// header further down. Expected containers below are assembled through this object, so a change in
// its layout rules shifts what most tests here compare against.
const Bytes le(false);

std::string doubles(std::initializer_list<double> v) { return Bytes::pack<double>(false, v); }

// The values go in row by row: 1 2 3 is the first row and 4 5 6 the second. Read down the columns
// they become 1, 4, 2, 5, 3, 6, the order that recurs in the expected bytes of both versions. Two
// unequal dimensions make a swapped row and column count visible as well.
Matrix<double> two_by_three() {
  const double values[] = {1, 2, 3, 4, 5, 6};
  return Matrix<double>(2, 3, values);
}

class MatlabWriters : public testing::MatlabFiles {
 protected:
  // Runs f on a fresh version 4 file and returns everything in it. The inner scope matters: the
  // controller has to be destroyed, and so closed, before the bytes are read back, otherwise
  // buffered output could be missing. Each call uses the same stem, so one test can call it
  // repeatedly and see only the latest write.
  std::string v4(const std::function<void(matlab_controller&)>& f) {
    {
      matlab_controller out(stem("w").c_str(), 4);
      f(out);
    }
    return bytes("w");
  }
};

// The 128 bytes split into 40 of text, 84 of zeros and 4 that carry the version and the byte order
// mark. As in the helper above, the braces close the file before it is read.
TEST_F(MatlabWriters, NewVersion5FileIsTheHeaderAlone) {
  { matlab_controller out(stem("out").c_str(), 5); }
  const std::string all = bytes("out");
  ASSERT_EQ(all.size(), 128u);
  EXPECT_EQ(all.substr(0, 40), std::string("MATLAB 5.0 MAT-file.  Written by korvex "));
  EXPECT_EQ(all.substr(40, 84), std::string(84, '\0'));
  // In little-endian order the version 0x0100 is stored as 00 01, and the mark "MI" appears with
  // its letters reversed, 49 4d, which is how a reader detects the byte order.
  EXPECT_EQ(hex(all.substr(124)), "00 01 49 4d");
}

TEST_F(MatlabWriters, CommentReplacesHeaderText) {
  { matlab_controller out(stem("c").c_str(), 5, 0, "my data"); }
  // The comment is followed by one space and then the zero padding. The explicit length of 9 keeps
  // the NUL in the comparison; without it the string would end after "my data " and the padding
  // would go unchecked.
  EXPECT_EQ(bytes("c").substr(0, 9), std::string("my data \0", 9));
}

TEST_F(MatlabWriters, ListOfThreeIsOneArrayWithSmallName) {
  const double values[] = {1.5, -2, 3};
  const std::string out = v5([&](matlab_controller& m) {
    // BaseList wants a mutable pointer, hence the cast; the array is only a source here.
    m.write(BaseList<double>(3, const_cast<double*>(values)), "data");
  });
  const std::string expected =
      le.array(6, false, {1, 3}, "data", le.element(9, doubles({1.5, -2, 3})));
  EXPECT_EQ(hex(out), hex(expected));
  // The sum follows the layout: 8 for the outer tag, 16 for the array flags, 16 for the
  // dimensions, 8 for the name, 8 for the data tag and 24 for three doubles, 80 in all. The v5
  // helper's result therefore excludes the 128-byte file header.
  ASSERT_EQ(out.size(), 8u + 16 + 16 + 8 + 8 + 24);
  // The length in the outer tag does not count the tag itself, so it is 80 - 8 = 72.
  EXPECT_EQ(out.substr(4, 4), Bytes::pack<std::int32_t>(false, {72}));
  // The name starts at 8 + 16 + 16 = 40. Four characters just fit the small form, where type 1,
  // length 4 and the text share eight bytes instead of a full tag followed by padded data.
  EXPECT_EQ(hex(out.substr(40, 8)), "01 00 04 00 64 61 74 61");
}

TEST_F(MatlabWriters, MatrixIsWrittenColumnMajor) {
  const Matrix<double> a = two_by_three();
  EXPECT_EQ(hex(v5([&](matlab_controller& m) { m.write(a, "m"); })),
            hex(le.array(6, false, {2, 3}, "m", le.element(9, doubles({1, 4, 2, 5, 3, 6})))));
  EXPECT_EQ(hex(v4([&](matlab_controller& m) { m.write(a, "m"); })),
            hex(le.v4(0, 2, 3, false, "m", doubles({1, 4, 2, 5, 3, 6}))));
}

// Version 5 puts the two parts in separate data elements, while version 4 has one untagged run of
// numbers with the imaginary block after the real one. Within each block the column order still
// applies, so the 2 x 2 matrix gives 1, 3, 2, 4 and then -1, -3, -2, -4.
TEST_F(MatlabWriters, ComplexWritesRealPartsThenImaginaryParts) {
  List<complex> z(2);
  z[0] = complex(1, 2);
  z[1] = complex(3, 4);
  EXPECT_EQ(hex(v5([&](matlab_controller& m) { m.write(z, "z"); })),
            hex(le.array(6, true, {1, 2}, "z",
                         le.element(9, doubles({1, 3})) + le.element(9, doubles({2, 4})))));
  Matrix<complex> c(2, 2);
  c(0, 0) = complex(1, -1);
  c(0, 1) = complex(2, -2);
  c(1, 0) = complex(3, -3);
  c(1, 1) = complex(4, -4);
  const std::string out = v4([&](matlab_controller& m) { m.write(c, "cc"); });
  // A version 4 record is a 20-byte header, the name with its NUL (3 bytes for "cc"), then four
  // real and four imaginary doubles at 32 bytes each. Nothing is padded.
  EXPECT_EQ(out.size(), 20u + 3 + 32 + 32);
  EXPECT_EQ(hex(out), hex(le.v4(0, 2, 2, true, "cc", doubles({1, 3, 2, 4, -1, -3, -2, -4}))));
}

// Both the array class and the element type change to 7. The change also moves the small-element
// boundary: one float takes 4 bytes and fits inside the tag, whereas six floats take 24 and need a
// full element. For complex data each part makes that choice separately, so a single complex value
// becomes two small elements.
TEST_F(MatlabWriters, SinglePrecisionConvertsToFloats) {
  const ExplicitList<1, double> one(0.1);
  const std::string out =
      v5([&](matlab_controller& m) { m.write(one, "s"); }, matlab_controller::singleprecision);
  EXPECT_EQ(hex(out), hex(le.array(7, false, {1, 1}, "s",
                                   le.small_element(7, Bytes::pack<float>(false, {0.1f})))));
  const Matrix<double> a = two_by_three();
  EXPECT_EQ(
      hex(v5([&](matlab_controller& m) { m.write(a, "a"); }, matlab_controller::singleprecision)),
      hex(le.array(7, false, {2, 3}, "a",
                   le.element(7, Bytes::pack<float>(false, {1, 4, 2, 5, 3, 6})))));
  // 0.5 and -0.25 are exact in single precision, so this case checks the layout without depending
  // on rounding, unlike 0.1 above.
  List<complex> z(1);
  z[0] = complex(0.5, -0.25);
  EXPECT_EQ(
      hex(v5([&](matlab_controller& m) { m.write(z, "z"); }, matlab_controller::singleprecision)),
      hex(le.array(7, true, {1, 1}, "z",
                   le.small_element(7, Bytes::pack<float>(false, {0.5f})) +
                       le.small_element(7, Bytes::pack<float>(false, {-0.25f})))));
}

// Booleans use class 9 with element type 2, one byte per value. Three values fit the small form;
// six need a full element whose data is padded to 8 bytes. The matrix is written with the single
// precision flag on, which must leave booleans alone.
TEST_F(MatlabWriters, BoolValuesAreUint8Bytes) {
  ScratchList<bool, 96> flags(3);
  flags[0] = true;
  flags[1] = false;
  flags[2] = true;
  const std::string out = v5([&](matlab_controller& m) { m.write(flags, "b"); });
  EXPECT_EQ(hex(out),
            hex(le.array(9, false, {1, 3}, "b", le.small_element(2, std::string("\1\0\1", 3)))));
  // Type 2 and length 3 fill the first four bytes, then come the values 1, 0, 1 and one zero of
  // padding. The length counts the real bytes, not the padding.
  EXPECT_EQ(hex(out.substr(out.size() - 8)), "02 00 03 00 01 00 01 00");
  // The rows are 1 0 0 and 1 1 0, so going down the columns gives 1 1, 0 1, 0 0.
  const bool values[] = {true, false, false, true, true, false};
  const Matrix<bool> bm(2, 3, values);
  EXPECT_EQ(
      hex(v5([&](matlab_controller& m) { m.write(bm, "bm"); }, matlab_controller::singleprecision)),
      hex(le.array(9, false, {2, 3}, "bm", le.element(2, std::string("\1\1\0\1\0\0", 6)))));
}

// The terminating NUL counts as a column: "abc" is 1 x 4, or 8 bytes of 16-bit codes, too long for
// the small form. The single character 0xe9 plus its NUL makes 4 bytes and fits. Widened as a
// signed char it would have come out as 0xffe9.
TEST_F(MatlabWriters, TextIsUint16CodesWithItsNul) {
  EXPECT_EQ(hex(v5([](matlab_controller& m) { m.write("abc", "t"); })),
            hex(le.array(4, false, {1, 4}, "t", le.element(4, std::string("a\0b\0c\0\0\0", 8)))));
  // Bytes are widened as unsigned, so text beyond ASCII survives.
  EXPECT_EQ(
      hex(v5([](matlab_controller& m) { m.write(std::string("\xe9"), "t"); })),
      hex(le.array(4, false, {1, 2}, "t", le.small_element(4, std::string("\xe9\0\0\0", 4)))));
}

// The values are picked to expose narrowing and sign errors: 2^40 does not fit in 32 bits, and
// 0xFFFFFFFF would turn into -1 if treated as signed. Class and element type are numbered
// separately, which is why 13 is the element type of the 64-bit list and the array class of the
// 32-bit one.
TEST_F(MatlabWriters, IntegerLists) {
  const ExplicitList<2, std::size_t> sizes(7, 1ul << 40);
  EXPECT_EQ(hex(v5([&](matlab_controller& m) { m.write(sizes, "n"); })),
            hex(le.array(15, false, {1, 2}, "n",
                         le.element(13, Bytes::pack<std::uint64_t>(false, {7, 1ull << 40})))));
  const ExplicitList<3, unsigned> counts(1u, 2u, 0xFFFFFFFFu);
  EXPECT_EQ(hex(v5([&](matlab_controller& m) { m.write(counts, "u"); })),
            hex(le.array(13, false, {1, 3}, "u",
                         le.element(6, Bytes::pack<std::uint32_t>(false, {1, 2, 0xFFFFFFFFu})))));
}

// Empty data still yields a complete named array. In version 5 an undefined matrix is 0 x 0 and an
// empty list 1 x 0, and a complex array keeps both of its parts as zero-length elements. Version 4
// writes an empty list as 0 x 0, without the complex flag even when the element type is complex.
TEST_F(MatlabWriters, EmptyObjects) {
  const Matrix<double> undefined;
  EXPECT_EQ(hex(v5([&](matlab_controller& m) { m.write(undefined, "e"); })),
            hex(le.array(6, false, {0, 0}, "e", le.element(9, ""))));
  const Matrix<complex> cundefined;
  EXPECT_EQ(hex(v5([&](matlab_controller& m) { m.write(cundefined, "e"); })),
            hex(le.array(6, true, {0, 0}, "e", le.element(9, "") + le.element(9, ""))));
  const List<double> none;
  EXPECT_EQ(hex(v5([&](matlab_controller& m) { m.write(none, "e"); })),
            hex(le.array(6, false, {1, 0}, "e", le.element(9, ""))));
  EXPECT_EQ(hex(v4([&](matlab_controller& m) { m.write(none, "e"); })),
            hex(le.v4(0, 0, 0, false, "e", "")));
  const List<complex> cnone;
  EXPECT_EQ(hex(v4([&](matlab_controller& m) { m.write(cnone, "e"); })),
            hex(le.v4(0, 0, 0, false, "e", "")));
}

TEST_F(MatlabWriters, ListOfMatricesIsACellOfUnnamedItems) {
  List<Matrix<double>> cell(2);
  cell[0] = two_by_three();
  const double one = 7;
  cell[1] = Matrix<double>(1, 1, &one);
  // Each item is a whole array with its own tag, flags and dimensions but an empty name; only the
  // enclosing cell is named. The items follow each other in list order.
  const std::string items =
      le.array(6, false, {2, 3}, "", le.element(9, doubles({1, 4, 2, 5, 3, 6}))) +
      le.array(6, false, {1, 1}, "", le.element(9, doubles({7})));
  EXPECT_EQ(hex(v5([&](matlab_controller& m) { m.write(cell, "cell"); })),
            hex(le.array(1, false, {1, 2}, "cell", items)));
  // The precision flag reaches the items inside the cell. The 1 x 1 matrix now holds 4 bytes, so
  // its data switches to the small form, while the cell around it keeps class 1.
  const std::string single_items =
      le.array(7, false, {2, 3}, "", le.element(7, Bytes::pack<float>(false, {1, 4, 2, 5, 3, 6}))) +
      le.array(7, false, {1, 1}, "", le.small_element(7, Bytes::pack<float>(false, {7})));
  EXPECT_EQ(hex(v5([&](matlab_controller& m) { m.write(cell, "cell"); },
                   matlab_controller::singleprecision)),
            hex(le.array(1, false, {1, 2}, "cell", single_items)));
}

TEST_F(MatlabWriters, EmptyListOfMatricesIsRefused) {
  const List<Matrix<double>> empty;
  matlab_controller out(stem("e").c_str(), 5);
  EXPECT_EQ(message_of([&] { out.write(empty, "c"); }), "WriteMATLAB5: List<>");
  EXPECT_THROW(out.write(empty, "c"), Undefined);
  // The option is a public member that can change while the file is open, and the next write obeys
  // it, as the different function name in the message shows.
  out.single_precision = true;
  EXPECT_EQ(message_of([&] { out.write(empty, "c"); }), "WriteMATLAB5_single: List<>");
  out.close();
  // Three refused writes leave just the header, so the check runs before any byte of the cell goes
  // out.
  EXPECT_EQ(bytes("e").size(), 128u) << "nothing written";
}

// One controller serves all the cases. A valid matrix goes in first, so that a refusal that
// rewound, truncated or partly wrote would damage something visible. The position is compared
// after each case, and the complete bytes once the file is closed.
TEST_F(MatlabWriters, Version4RefusesWhatItCannotHoldAndLeavesTheFile) {
  const ExplicitList<1, bool> flag(true);
  const ExplicitList<1, std::size_t> size(1);
  const ExplicitList<1, unsigned> count(1u);
  const Matrix<bool> bools(1, 1, true);
  List<Matrix<double>> cell(1);
  cell[0] = two_by_three();
  MultiMatrix<double, 3> cube;
  cube.create(1, 2, 2);
  MultiMatrix<complex, 4> zfour;
  zfour.create(1, 1, 1, 2);
  MultiMatrix<bool, 3> bcube;
  bcube.create(1, 1, 1);
  ListList<double> rows;
  rows.push_back(2, 1.0);
  ListList<std::size_t> size_rows;
  size_rows.push_back(1, std::size_t(3));
  const BlockedMatrix<double> blocked(two_by_three());
  const BlockedMatrix<bool> bool_blocked(bools);
  struct Case {
    const char* name;
    // The lambdas capture the objects above by reference, so those objects must stay alive until
    // the loop has run.
    std::function<void(matlab_controller&)> write;
    const char* message;
  };
  const Case cases[] = {
      {"bool list", [&](matlab_controller& m) { m.write(flag, "x"); },
       "bool write to Matlab 4 format not supported - use V5 format"},
      {"bool matrix", [&](matlab_controller& m) { m.write(bools, "x"); },
       "bool write to Matlab 4 format not supported - use V5 format"},
      {"size_t list", [&](matlab_controller& m) { m.write(size, "x"); },
       "Write of this List<T> into V4 not supported"},
      {"unsigned list", [&](matlab_controller& m) { m.write(count, "x"); },
       "Write of this List<T> into V4 not supported"},
      {"text", [&](matlab_controller& m) { m.write("abc", "x"); },
       "Write char array into V4 not supported"},
      {"list of matrices", [&](matlab_controller& m) { m.write(cell, "x"); },
       "Can't write List<Matrix> to V4 format"},
      {"3-D array", [&](matlab_controller& m) { m.write(cube, "x"); },
       "Can't write MultiMatrix to V4 format"},
      {"4-D complex array", [&](matlab_controller& m) { m.write(zfour, "x"); },
       "Can't write MultiMatrix to V4 format"},
      {"3-D bool array", [&](matlab_controller& m) { m.write(bcube, "x"); },
       "Can't write MultiMatrix to V4 format"},
      {"list of lists", [&](matlab_controller& m) { m.write(rows, "x"); },
       "Can't write ListList<> to V4 format"},
      {"list of size_t lists", [&](matlab_controller& m) { m.write(size_rows, "x"); },
       "Can't write ListList<> to V4 format"},
      {"empty list of lists", [&](matlab_controller& m) { m.write(ListList<complex>(), "x"); },
       "Can't write ListList<> to V4 format"},
      {"blocked matrix", [&](matlab_controller& m) { m.write(blocked, "x"); },
       "Can't write List<Matrix> to V4 format"},
      {"bool blocked matrix", [&](matlab_controller& m) { m.write(bool_blocked, "x"); },
       "Can't write List<Matrix> to V4 format"},
  };
  matlab_controller out(stem("v4").c_str(), 4);
  out.write(two_by_three(), "m");
  // The matrix record ends at 20 + 2 + 48 = 70 bytes: header, "m" with its NUL, and six doubles.
  const long before = out.tell();
  for (const Case& c : cases) {
    EXPECT_EQ(message_of([&] { c.write(out); }), c.message) << c.name;
    EXPECT_EQ(out.tell(), before) << c.name;
  }
  out.close();
  EXPECT_EQ(bytes("v4"), le.v4(0, 2, 3, false, "m", doubles({1, 4, 2, 5, 3, 6})));
}

// Opening for writing truncates an existing file, so the version and the comment have to be
// checked first. "keep" shows that old content survives a refusal, and "new6" that a refusal does
// not create a file either.
TEST_F(MatlabWriters, ConstructorRefusalsTouchNoFile) {
  put("keep", "precious");
  EXPECT_EQ(message_of([&] { matlab_controller m(stem("keep").c_str(), 6); }),
            "matlab_controller: version must be 4 or 5");
  // Zero is refused for a plain write, where there is no existing file to take a version from;
  // with the append flag it is accepted.
  EXPECT_THROW(matlab_controller(stem("keep").c_str(), 0), InvalidParameter);
  // 124 characters would take up the whole space ahead of the version field, which starts at
  // offset 124.
  const std::string long_comment(124, 'x');
  EXPECT_EQ(
      message_of([&] { matlab_controller m(stem("keep").c_str(), 5, 0, long_comment.c_str()); }),
      "WriteMATLAB5Header: header comment too long");
  EXPECT_EQ(bytes("keep"), "precious");
  EXPECT_EQ(message_of([&] { matlab_controller m(stem("new6").c_str(), 6); }),
            "matlab_controller: version must be 4 or 5");
  EXPECT_FALSE(exists("new6"));
  // The parent directory does not exist, so here the open itself fails. The message shows the name
  // after the controller has added ".mat", along with the mode.
  const std::string nowhere = (dir_ / "no" / "such").string();
  EXPECT_EQ(message_of([&] { matlab_controller m(nowhere.c_str(), 5); }),
            "file_open: " + nowhere + ".mat (wb)");
}

TEST_F(MatlabWriters, AppendingContinuesTheFilesVersion) {
  {
    matlab_controller m(stem("a4").c_str(), 4);
    m.write(two_by_three(), "first");
  }
  const std::string first = bytes("a4");
  std::string err = stderr_of([&] {
    // Version 0 with append means "use what the file has", here 4. The comment cannot be applied
    // to a file that already has content, so it is dropped with a warning and the write goes
    // ahead.
    matlab_controller m(stem("a4").c_str(), 0, matlab_controller::append, "ignored");
    EXPECT_EQ(m.version(), 4);
    m.write(two_by_three(), "second");
  });
  EXPECT_EQ(err,
            "Warning: matlab_controller: header comment ignored (V4 or appending existing file\n");
  EXPECT_EQ(bytes("a4"), first + le.v4(0, 2, 3, false, "second", doubles({1, 4, 2, 5, 3, 6})));

  EXPECT_EQ(
      message_of([&] { matlab_controller m(stem("a4").c_str(), 5, matlab_controller::append); }),
      "matlab_controller: version mismatch on append");
  EXPECT_EQ(bytes("a4"), first + le.v4(0, 2, 3, false, "second", doubles({1, 4, 2, 5, 3, 6})))
      << "unchanged by the refusal";

  {
    matlab_controller m(stem("a5").c_str(), 5, matlab_controller::append);
    m.write("x", "t");
  }
  // The text "x" under a one-letter name takes 8 + 16 + 16 + 8 + 8 = 56 bytes, the last two parts
  // being small elements. The second append adds another 56 but no second header, so its array
  // begins at 128 + 56.
  EXPECT_EQ(bytes("a5").size(), 128u + 56) << "a missing file is a new one, with its header";
  {
    matlab_controller m(stem("a5").c_str(), 0, matlab_controller::append);
    m.write("y", "u");
  }
  const std::string both = bytes("a5");
  EXPECT_EQ(both.size(), 128u + 112);
  EXPECT_EQ(both.substr(128 + 56),
            le.array(4, false, {1, 2}, "u", le.small_element(4, std::string("y\0\0\0", 4))));
}

TEST_F(MatlabWriters, EscalatedCommentWarningTouchesNoFile) {
  // Type 5 makes the warning throw. Type 3 is put back before the checks, since the group outlives
  // this test and other tests use it too.
  format_warning_group.type(5);
  const std::string message =
      message_of([&] { matlab_controller m(stem("v4c").c_str(), 4, 0, "comment"); });
  format_warning_group.type(3);
  EXPECT_EQ(message, "matlab_controller: header comment ignored (V4 or appending existing file");
  // The warning is raised before the file is opened; in the other order, an escalated warning
  // would leave an empty file behind.
  EXPECT_FALSE(exists("v4c"));
}

// Three existing files with different outcomes: a big-endian header would be followed by
// little-endian arrays, ten bytes are too few to hold a header, and zero bytes count as no file at
// all.
TEST_F(MatlabWriters, AppendingRefusesFilesItWouldCorrupt) {
  put("big", Bytes(true).header());
  EXPECT_EQ(
      message_of([&] { matlab_controller m(stem("big").c_str(), 5, matlab_controller::append); }),
      "matlab_controller: byte order mismatch on append");
  put("short", "MATLAB 5.0");
  EXPECT_EQ(
      message_of([&] { matlab_controller m(stem("short").c_str(), 0, matlab_controller::append); }),
      "matlab_controller: failed to read MATLAB header");
  EXPECT_EQ(bytes("short"), "MATLAB 5.0");
  put("empty", "");
  { matlab_controller m(stem("empty").c_str(), 5, matlab_controller::append); }
  EXPECT_EQ(bytes("empty").size(), 128u) << "an empty file is a new one";
}

TEST_F(MatlabWriters, StateChecks) {
  matlab_controller out(stem("s").c_str(), 5);
  EXPECT_TRUE(out.isopen());
  EXPECT_FALSE(out.isreading());
  // The header is written by the constructor, so the position is already 128 before the first
  // write.
  EXPECT_EQ(out.tell(), 128);
  List<double> sink;
  EXPECT_EQ(message_of([&] { out.read(sink); }), "matlab_controller: file is open for writing");
  // Closing twice is allowed. Afterwards isopen still answers, but the operations in the loop
  // below throw, even the plain query isreading.
  out.close();
  out.close();
  EXPECT_FALSE(out.isopen());
  for (const auto& op : std::vector<std::function<void()>>{
           [&] { out.tell(); }, [&] { out.isreading(); }, [&] { out.write("t", "t"); },
           [&] { out.file(); }, [&] { out.seek(0); }})
    EXPECT_EQ(message_of(op), "matlab_controller:: file has been closed");
  // Without a version the constructor opens for reading, and a file that is just a header is
  // enough for that.
  matlab_controller in(stem("s").c_str());
  EXPECT_TRUE(in.isreading());
  EXPECT_EQ(message_of([&] { in.write("t", "t"); }), "matlab_controller: file is open for reading");
}

// By default write_file makes a version 4 file and names the variable after the file, so "one"
// appears inside "one.mat"; a name and a version can be passed instead. The refused calls check
// both situations: an existing target keeps its old bytes, and a new one does not appear.
TEST_F(MatlabWriters, WriteFileReplacesOnlyWhenComplete) {
  matlab_controller::write_file(stem("one").c_str(), two_by_three());
  EXPECT_EQ(bytes("one"), le.v4(0, 2, 3, false, "one", doubles({1, 4, 2, 5, 3, 6})));
  matlab_controller::write_file(stem("two").c_str(), "hi", "greeting", 5);
  EXPECT_EQ(bytes("two").substr(128),
            le.array(4, false, {1, 3}, "greeting", le.element(4, std::string("h\0i\0\0\0", 6))));

  const ExplicitList<1, bool> flag(true);
  EXPECT_EQ(message_of([&] { matlab_controller::write_file(stem("one").c_str(), flag); }),
            "bool write to Matlab 4 format not supported - use V5 format");
  EXPECT_EQ(bytes("one"), le.v4(0, 2, 3, false, "one", doubles({1, 4, 2, 5, 3, 6})));
  EXPECT_EQ(message_of([&] { matlab_controller::write_file(stem("three").c_str(), flag); }),
            "bool write to Matlab 4 format not supported - use V5 format");
  EXPECT_FALSE(exists("three"));
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    (void)entry;
    files++;
  }
  // Only "one" and "two" should exist. The count would catch a leftover temporary whatever its
  // name.
  EXPECT_EQ(files, 2u) << "no temporary file is left behind";
}

}  // namespace matlab_writers_test
}  // namespace korvex
