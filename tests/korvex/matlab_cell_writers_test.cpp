// Writing lists of lists and blocked matrices into version 5 MAT files as cells: the exact
// bytes of the cells and of their unnamed items, single precision, and the refusals.
#include "korvex/matlab_cell_writers"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "korvex/BlockedMatrix"
#include "korvex/List"
#include "korvex/ListList"
#include "korvex/Matrix"
#include "korvex/complex"
#include "korvex/matlab_controller"
#include "matlab_testing.h"

namespace korvex {
namespace matlab_cell_writers_test {

using testing::Bytes;
using testing::hex;
using testing::message_of;

// Writes containers through matlab_controller, takes the resulting bytes back and compares them in
// hex with an expected image. One test spells its bytes out in full, which fixes the framing; the
// others assemble their images from le, with payloads packed by doubles and floats. In all of them
// the container becomes a 1 x n cell whose items carry an empty name, one for each row or block.
// Containers without rows or blocks are refused before the file grows beyond its header.
const Bytes le(false);

// Gives the bare payload, low byte first; the tag and any padding are added by le.element or
// le.small_element.
std::string doubles(const std::vector<double>& v) { return Bytes::pack<double>(false, v); }
std::string floats(const std::vector<float>& v) { return Bytes::pack<float>(false, v); }

List<std::size_t> sizes(std::initializer_list<std::size_t> values) {
  List<std::size_t> list;
  for (const std::size_t v : values) list.push_back(v);
  return list;
}

// An empty inner vector becomes a row of length 0, not a missing row, so {{1.5, -2}, {}} has two
// rows.
template <class T>
ListList<T> rows_of(std::initializer_list<std::vector<T>> rows) {
  ListList<T> ll;
  for (const std::vector<T>& row : rows) {
    List<T> items;
    for (const T& v : row) items.push_back(v);
    // The cast presents the items as a BaseList, so that push_back takes them as one whole row.
    ll.push_back(static_cast<const BaseList<T>&>(items));
  }
  return ll;
}

using MatlabCellWriters = testing::MatlabFiles;

TEST_F(MatlabCellWriters, ListListRowsAreUnnamedLists) {
  const ListList<double> ll = rows_of<double>({{1.5, -2}, {}});
  ASSERT_EQ(ll.rows(), 2u);
  const std::string out = v5([&](matlab_controller& m) { m.write(ll, "ll"); });
  // The sizes nest: the first item takes 8 + 64 = 72 bytes and the second 8 + 48 = 56. With 40
  // bytes of flags, dimensions and name this makes 168, the a8 in the outer tag.
  EXPECT_EQ(hex(out),
            "0e 00 00 00 a8 00 00 00 06 00 00 00 08 00 00 00 "
            "01 00 00 00 00 00 00 00 05 00 00 00 08 00 00 00 "
            "01 00 00 00 02 00 00 00 01 00 02 00 6c 6c 00 00 "
            "0e 00 00 00 40 00 00 00 06 00 00 00 08 00 00 00 "
            "06 00 00 00 00 00 00 00 05 00 00 00 08 00 00 00 "
            "01 00 00 00 02 00 00 00 01 00 00 00 00 00 00 00 "
            "09 00 00 00 10 00 00 00 00 00 00 00 00 00 f8 3f "
            "00 00 00 00 00 00 00 c0 0e 00 00 00 30 00 00 00 "
            "06 00 00 00 08 00 00 00 06 00 00 00 00 00 00 00 "
            "05 00 00 00 08 00 00 00 01 00 00 00 00 00 00 00 "
            "01 00 00 00 00 00 00 00 09 00 00 00 00 00 00 00")
      << "a 1 x 2 cell of a 1 x 2 and a 1 x 0 list, both with the empty name";
}

TEST_F(MatlabCellWriters, ListListRowsOfEachElementType) {
  // Complex rows are stored as all real parts followed by all imaginary parts: 3-4i and i give 3,
  // 0 and then -4, 1.
  const ListList<complex> z = rows_of<complex>({{complex(1, 2)}, {complex(3, -4), complex(0, 1)}});
  // 2^40 does not fit in 32 bits, so the expected bytes prove that indices are written with their
  // full 64 bits, in single precision as well.
  const ListList<std::size_t> n = rows_of<std::size_t>({{7, std::size_t(1) << 40}});
  const ListList<bool> b = rows_of<bool>({{true, false, true}, {false}});
  struct Case {
    const char* name;
    std::function<void(matlab_controller&)> write;
    int flags;
    std::string expected;
  };
  // A payload of up to four bytes sits inside the element's tag, a longer one follows it. One
  // float or three bools therefore use small_element, while two floats or a single double need
  // element. Single precision changes the floating-point rows only.
  const Case cases[] = {
      {"complex", [&](matlab_controller& m) { m.write(z, "c"); }, 0,
       le.array(1, false, {1, 2}, "c",
                le.array(6, true, {1, 1}, "",
                         le.element(9, doubles({1})) + le.element(9, doubles({2}))) +
                    le.array(6, true, {1, 2}, "",
                             le.element(9, doubles({3, 0})) + le.element(9, doubles({-4, 1}))))},
      {"complex, single", [&](matlab_controller& m) { m.write(z, "c"); },
       matlab_controller::singleprecision,
       le.array(1, false, {1, 2}, "c",
                le.array(7, true, {1, 1}, "",
                         le.small_element(7, floats({1})) + le.small_element(7, floats({2}))) +
                    le.array(7, true, {1, 2}, "",
                             le.element(7, floats({3, 0})) + le.element(7, floats({-4, 1}))))},
      {"size_t", [&](matlab_controller& m) { m.write(n, "n"); }, 0,
       le.array(1, false, {1, 1}, "n",
                le.array(15, false, {1, 2}, "",
                         le.element(13, Bytes::pack<std::uint64_t>(false, {7, 1ull << 40}))))},
      {"size_t, single", [&](matlab_controller& m) { m.write(n, "n"); },
       matlab_controller::singleprecision,
       le.array(1, false, {1, 1}, "n",
                le.array(15, false, {1, 2}, "",
                         le.element(13, Bytes::pack<std::uint64_t>(false, {7, 1ull << 40}))))},
      {"bool", [&](matlab_controller& m) { m.write(b, "b"); }, matlab_controller::singleprecision,
       le.array(1, false, {1, 2}, "b",
                le.array(9, false, {1, 3}, "", le.small_element(2, std::string("\1\0\1", 3))) +
                    le.array(9, false, {1, 1}, "", le.small_element(2, std::string("\0", 1))))},
  };
  for (const Case& c : cases) EXPECT_EQ(hex(v5(c.write, c.flags)), hex(c.expected)) << c.name;
}

TEST_F(MatlabCellWriters, SinglePrecisionAppliesToTheRows) {
  // 0.1 has different nearest values in float and double, so comparing with 0.1f shows a true
  // conversion. The one-float row fits in its tag; the three floats take 12 bytes and do not.
  const ListList<double> ll = rows_of<double>({{0.1}, {1, 2, 3}});
  EXPECT_EQ(
      hex(v5([&](matlab_controller& m) { m.write(ll, "s"); }, matlab_controller::singleprecision)),
      hex(le.array(1, false, {1, 2}, "s",
                   le.array(7, false, {1, 1}, "", le.small_element(7, floats({0.1f}))) +
                       le.array(7, false, {1, 3}, "", le.element(7, floats({1, 2, 3}))))));
}

TEST_F(MatlabCellWriters, EmptyListListIsRefused) {
  const ListList<double> none;
  const ListList<bool> no_flags;
  matlab_controller out(stem("e").c_str(), 5);
  EXPECT_EQ(message_of([&] { out.write(none, "c"); }), "WriteMATLAB5: List<>");
  EXPECT_THROW(out.write(none, "c"), Undefined);
  EXPECT_EQ(message_of([&] { out.write(no_flags, "c"); }), "WriteMATLAB5: List<>");
  // The free function has to refuse by itself as well, since it can be called without going
  // through the controller's write.
  EXPECT_EQ(message_of([&] { WriteMATLAB5(out.file(), none, "c"); }), "WriteMATLAB5: List<>");
  // The flag takes effect on an open controller, and the message then names the single-precision
  // writer.
  out.single_precision = true;
  EXPECT_EQ(message_of([&] { out.write(none, "c"); }), "WriteMATLAB5_single: List<>");
  out.close();
  // The 128 bytes are the file header alone: the check for emptiness comes before any part of the
  // cell is written. The controller is closed first so that the size on disk is final.
  EXPECT_EQ(bytes("e").size(), 128u) << "nothing written";
}

TEST_F(MatlabCellWriters, BlockedMatrixIsACellOfUnnamedMatrices) {
  // One list of sizes gives square blocks, here 2 x 2 and 1 x 1.
  BlockedMatrix<double> a(sizes({2, 1}));
  a[0](0, 0) = 1;
  a[0](0, 1) = 2;
  a[0](1, 0) = 3;
  a[0](1, 1) = 4;
  a[1](0, 0) = 5;
  // The block was filled row by row with 1, 2, 3, 4, but the file stores columns, which gives 1,
  // 3, 2, 4.
  const std::string items = le.array(6, false, {2, 2}, "", le.element(9, doubles({1, 3, 2, 4}))) +
                            le.array(6, false, {1, 1}, "", le.element(9, doubles({5})));
  EXPECT_EQ(hex(v5([&](matlab_controller& m) { m.write(a, "blocks"); })),
            hex(le.array(1, false, {1, 2}, "blocks", items)));
  EXPECT_EQ(hex(v5([&](matlab_controller& m) { m.write(a, "blocks"); },
                   matlab_controller::singleprecision)),
            hex(le.array(1, false, {1, 2}, "blocks",
                         le.array(7, false, {2, 2}, "", le.element(7, floats({1, 3, 2, 4}))) +
                             le.array(7, false, {1, 1}, "", le.small_element(7, floats({5}))))));

  // A block without elements keeps its shape; complex blocks write both parts.
  BlockedMatrix<complex> z(sizes({1, 0}), sizes({2, 3}), complex(1, -1));
  // The 1 x 2 block of 1-i gives real parts 1, 1 and imaginary parts -1, -1. The 0 x 3 block still
  // writes both data elements, each with no payload, so that it remains complex.
  EXPECT_EQ(
      hex(v5([&](matlab_controller& m) { m.write(z, "z"); })),
      hex(le.array(1, false, {1, 2}, "z",
                   le.array(6, true, {1, 2}, "",
                            le.element(9, doubles({1, 1})) + le.element(9, doubles({-1, -1}))) +
                       le.array(6, true, {0, 3}, "", le.element(9, "") + le.element(9, "")))));

  const BlockedMatrix<bool> mask(sizes({1}), true);
  EXPECT_EQ(
      hex(v5([&](matlab_controller& m) { m.write(mask, "mask"); })),
      hex(le.array(1, false, {1, 1}, "mask",
                   le.array(9, false, {1, 1}, "", le.small_element(2, std::string("\1", 1))))));

  // An undefined blocked matrix has no blocks to put in a cell and is refused with the same
  // message as an empty list of lists.
  const BlockedMatrix<double> none;
  matlab_controller out(stem("e").c_str(), 5);
  EXPECT_EQ(message_of([&] { out.write(none, "c"); }), "WriteMATLAB5: List<>");
}

}  // namespace matlab_cell_writers_test
}  // namespace korvex
