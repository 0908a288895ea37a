// Corrupt MAT files: every truncation and many fixed-seed bit flips and word overwrites of a
// few valid files (3-D and 4-D arrays and a cell of lists among them) are read with every
// reader; only library exceptions may come out, never a crash, a huge allocation or another
// exception.
#include "korvex/matlab_composite"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "korvex/ExplicitList"
#include "korvex/List"
#include "korvex/ListList"
#include "korvex/Matrix"
#include "korvex/MultiHolder"
#include "korvex/MultiMatrix"
#include "korvex/Warnings"
#include "korvex/complex"
#include "korvex/matlab_cell_writers"
#include "korvex/matlab_controller"
#include "korvex/matlab_multi_readers"
#include "korvex/matlab_multi_writers"
#include "matlab_testing.h"

namespace korvex {
namespace matlab_corrupt_test {

using composite = matlab_controller::composite;
using testing::Bytes;

// Damages copies of valid MAT files and checks that reading them ends in a result or a library
// exception. survives writes the bytes to a file, opens it and runs workout, which peeks at each
// top-level array and hands composites to walk for their nested objects. A MatrixException means
// skipping an object or giving up on the file; other exceptions come back as text for the test to
// report. The fixture changes a global warning group while a test runs. Loops over arrays stop
// after max_steps, so damaged data that keep the position from advancing can't hold them forever.
constexpr int max_steps = 64;

// Reads what a composite holds, nested objects to depth 3.
void walk(composite& c, int depth) {
  matlab_controller::header h;
  for (int step = 0; step < max_steps && c.peek(h); step++) {
    // workout starts at depth 1, so nested cells and structures are opened at depths 1 and 2; at
    // depth 3 they go to the plain readers below, which bounds the recursion.
    if ((h.kind == matlab_controller::CELL || h.kind == matlab_controller::STRUCT) && depth < 3) {
      // Opening the inner composite is outside the try below, as is peeking, so a refusal there
      // leaves walk altogether and workout skips the whole top-level array.
      composite inner(c);
      walk(inner, depth + 1);
      continue;
    }
    try {
      if (step % 2) {
        MultiHolder<complex> holder;
        c.read(holder);
      } else {
        Matrix<complex> m;
        c.read(m);
      }
    } catch (const MatrixException&) {
      // A refused object still has to be passed; when next() finds no way on, this level ends.
      if (!c.next()) break;
    }
  }
}

// Reads every array of the file with the reader its kind calls for.
void workout(matlab_controller& in) {
  if (in.version() == 4) {
    for (int step = 0; step < max_steps; step++) {
      Matrix<complex> m;
      in.read(m);
    }
    return;
  }
  matlab_controller::header h;
  for (int step = 0; step < max_steps && in.isopen() && in.peek(h); step++) {
    const long at = in.tell();
    try {
      switch (h.kind) {
        case matlab_controller::NUMERIC: {
          // Each reader from the array's start; a refusal of one does not stop the others.
          const std::function<void()> readers[] = {
              [&] {
                Matrix<complex> m;
                in.read(m);
              },
              [&] {
                List<double> l;
                in.read(l);
              },
              [&] {
                MultiMatrix<complex, 3> a;
                in.read(a);
              },
              [&] {
                MultiMatrix<double, 4> a;
                in.read(a);
              },
              [&] {
                MultiHolder<complex> holder;
                in.read(holder);
              },
          };
          for (const auto& read : readers) {
            // The reader before may have failed, so the stream is checked before each seek. The
            // holder comes last, and the outer loop goes on from where it leaves the position.
            if (!in.isopen()) return;
            in.seek(at);
            try {
              read();
            } catch (const MatrixException&) {
            }
          }
          break;
        }
        case matlab_controller::CELL: {
          // The cell is read as a list and then again from its start as a composite. If the list
          // reader refuses, the catch below skips the array without the second pass.
          List<Matrix<complex>> cells;
          in.read(cells);
          in.seek(at);
          composite c(in);
          walk(c, 1);
          break;
        }
        case matlab_controller::CHAR: {
          List<char> text;
          in.read(text);
          break;
        }
        default: {
          composite c(in);
          walk(c, 1);
        }
      }
    } catch (const MatrixException&) {
      // The failure may come from deep inside a composite, so the position goes back to the
      // array's start before next() steps over the array as a whole.
      if (!in.isopen()) return;
      in.seek(at);
      if (!in.next()) return;
    }
  }
}

class MatlabCorrupt : public testing::MatlabFiles {
 protected:
  void SetUp() override {
    MatlabFiles::SetUp();
    format_warning_group.type(1);  // counted, not printed
  }
  void TearDown() override {
    // The group is global, so the type from SetUp must not outlast the test; 3 is set outright,
    // not restored from a saved value.
    format_warning_group.type(3);
    MatlabFiles::TearDown();
  }

  // Reads the bytes as a file; returns false when something other than a library exception
  // came out.
  bool survives(const std::string& data, std::string& what) {
    put("m", data);
    // Opening is inside the try as well, so a file refused for its header counts as survived. The
    // library's handler has to stay first, since the ones after it report failure.
    try {
      matlab_controller in(stem("m").c_str());
      workout(in);
    } catch (const MatrixException&) {
    } catch (const std::exception& exc) {
      what = exc.what();
      return false;
    } catch (...) {
      what = "unknown exception";
      return false;
    }
    return true;
  }

  // The valid files that are mutated.
  std::vector<std::string> originals() {
    std::vector<std::string> files;
    {
      // The block ends the controller's life before bytes() reads the file back; the blocks below
      // do the same.
      matlab_controller out(stem("o1").c_str(), 5);
      const double values[] = {1, 2, 3, 4, 5, 6};
      out.write(Matrix<double>(2, 3, values), "m");
      out.write(Matrix<complex>(1, 2, complex(1, -1)), "z");
      out.write("text", "t");
      List<Matrix<double>> cell(2);
      cell[0] = Matrix<double>(1, 1, 2.0);
      cell[1] = Matrix<double>(2, 1, 3.0);
      out.write(cell, "c");
      composite s(out, "s", matlab_controller::STRUCT);
      s.write(ExplicitList<2, double>(1.0, 2.0), "sw");
      s.write(Matrix<complex>(1, 1, complex(0, 2)), "data");
    }
    files.push_back(bytes("o1"));
    {
      matlab_controller out(stem("o2").c_str(), 5, matlab_controller::singleprecision);
      composite top(out, "top", matlab_controller::STRUCT, 2L);
      top.write(ExplicitList<1, double>(4.0), "a");
      composite c(top, "cells", matlab_controller::CELL, 2L);
      c.write(ExplicitList<3, double>(1.0, 2.0, 3.0));
      // With top and cells this makes three levels, as deep as walk goes: top is walked at depth
      // 1, cells at 2 and this structure at 3.
      composite inner(c, nullptr, matlab_controller::STRUCT, 1L);
      inner.write(ExplicitList<2, unsigned>(1u, 2u), "u");
    }
    files.push_back(bytes("o2"));
    // A big-endian file built byte by byte.
    const Bytes be(true);
    // The array d has real parts stored as doubles and imaginary parts as two 16-bit integers,
    // whose four bytes fit in a small element. Damage thus also meets byte swapping and type
    // conversion.
    files.push_back(be.header() +
                    be.array(6, true, {2, 1}, "d",
                             be.element(9, Bytes::pack<double>(true, {1, 2})) +
                                 be.small_element(3, Bytes::pack<std::int16_t>(true, {5, 6}))) +
                    be.array(4, false, {1, 2}, "t",
                             be.small_element(4, Bytes::pack<std::uint16_t>(true, {'o', 'k'}))));
    {
      matlab_controller out(stem("o4").c_str(), 4);
      out.write(Matrix<complex>(2, 2, complex(1, 2)), "c");
      out.write(ExplicitList<3, double>(1.0, 2.0, 3.0), "l");
    }
    files.push_back(bytes("o4"));
    {
      matlab_controller out(stem("o5").c_str(), 5);
      MultiMatrix<complex, 3> cube;
      cube.create(2, 1, 2);
      cube.row() = complex(1, -2);
      out.write(cube, "cube");
      MultiMatrix<double, 4> four;
      four.create(1, 2, 1, 2);
      four.row() = 3.0;
      out.write(four, "four");
    }
    files.push_back(bytes("o5"));
    {
      matlab_controller out(stem("o6").c_str(), 5);
      ListList<double> rows;
      rows.push_back(2, 1.5);
      rows.push_back();
      rows.push_back(1, -1.0);
      out.write(rows, "rows");
    }
    files.push_back(bytes("o6"));
    return files;
  }
};

TEST_F(MatlabCorrupt, OriginalsReadCleanly) {
  for (const std::string& file : originals()) {
    put("m", file);
    matlab_controller in(stem("m").c_str());
    // For version 4, workout has no peek to stop it and reads on until a read throws, so
    // EXPECT_NO_THROW would fail even on a good file.
    if (in.version() == 4) continue;
    EXPECT_NO_THROW(workout(in));
  }
  EXPECT_EQ(format_warning_group.effective_type(), 1);
}

TEST_F(MatlabCorrupt, EveryTruncation) {
  const std::vector<std::string> files = originals();
  // Lengths run from 0, an empty file, to one byte short of the whole.
  for (std::size_t f = 0; f < files.size(); f++)
    for (std::size_t length = 0; length < files[f].size(); length++) {
      std::string what;
      EXPECT_TRUE(survives(files[f].substr(0, length), what))
          << "file " << f << " cut to " << length << " bytes: " << what;
    }
}

TEST_F(MatlabCorrupt, BitFlipsAndWordOverwrites) {
  const unsigned seed = 20240611;
  // The generator's sequence is fixed by the standard and used without a distribution, so a
  // failure can be repeated from the seed. Another random() call or a file inserted earlier
  // changes the damage in all later rounds.
  std::mt19937 random(seed);
  const std::vector<std::string> files = originals();
  const std::uint32_t words[] = {0,      1,       0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
                                 0xFFFF, 0x10000, 14,         15,         5};
  for (std::size_t f = 0; f < files.size(); f++)
    for (int round = 0; round < 1500; round++) {
      std::string data = files[f];
      const int kind = round % 3;
      const int changes = 1 + static_cast<int>(random() % 4);
      for (int k = 0; k < changes; k++) {
        const std::size_t at = random() % data.size();
        if (kind == 0) {
          data[at] = static_cast<char>(data[at] ^ (1 << (random() % 8)));
        } else if (kind == 1 && at + 4 <= data.size()) {
          const std::uint32_t word = words[random() % std::size(words)];
          // Rounding down to a multiple of 4 keeps the word inside the data: with 130 bytes and at
          // = 126 it covers bytes 124 to 127. Positions in the last three bytes get a random byte
          // instead.
          std::memcpy(&data[at & ~std::size_t(3)], &word, 4);
        } else {
          data[at] = static_cast<char>(random());
        }
      }
      std::string what;
      EXPECT_TRUE(survives(data, what))
          << "seed " << seed << ", file " << f << ", round " << round << ": " << what;
    }
}

}  // namespace matlab_corrupt_test
}  // namespace korvex
