// Damaged files given to the SIMPSON and plain matrix readers: truncated, bit-flipped and
// overwritten copies of valid files must give library exceptions or data, never a crash,
// a huge allocation or another kind of exception.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "file_testing.h"
#include "korvex/Exceptions"
#include "korvex/List"
#include "korvex/Matrix"
#include "korvex/matrix_files"
#include "korvex/matrix_reader"
#include "korvex/simpson"

namespace korvex {
namespace file_fuzz_test {

using testing::TemporaryDirectory;
using testing::write_bytes;

// Small valid files are built in memory, and damaged copies of them go one at a time through a
// single path in a temporary directory. feed_damaged_files drives this: mutate makes a copy,
// write_bytes stores it, and the test's read_all callback runs each reader inside
// expect_library_outcome, which tallies the result in the shared outcomes. One generator serves
// all originals of a test, so a mutation depends on the draws before it; repeating a reported one
// means running the test from its start with the same seed.
constexpr unsigned seed = 20240611;
constexpr int mutations_per_file = 1500;

// Packs the values in this machine's byte order and float size, with no separators; four values
// make 16 bytes, enough for the 2 x 2 data of "RMATB real".
std::string singles(std::initializer_list<float> values) {
  std::string bytes;
  for (float v : values) bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
  return bytes;
}

// A hypercomplex pair of 2 x 3 matrices as the writer writes it.
std::string written(int flags) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* fp = open_memstream(&buffer, &size);
  Matrix<complex> a(2, 3), b(2, 3);
  for (std::size_t i = 0; i < 6; i++) {
    // Multiplying by -1.0 moves the unsigned i to double before the sign applies; i = 5 gives 5.5
    // - 5i, and i = 0 gives an imaginary part of negative zero.
    a.begin()[i] = complex(i + 0.5, -1.0 * i);
    b.begin()[i] = complex(1.0 / (i + 1), 1e-3 * i);
  }
  write_hypercomplex(fp, a, b, "a comment\nand another", flags);
  // The stream sets buffer and size only on a flush or close, so the close must come before the
  // copy into bytes. The buffer then belongs to this function, which frees it.
  std::fclose(fp);
  std::string bytes(buffer, size);
  std::free(buffer);
  return bytes;
}

// One damaged copy of original: cut short, bits flipped, bytes replaced, or a run of
// nines that turns counts into huge numbers.
std::string mutate(const std::string& original, std::mt19937& random) {
  std::string bytes = original;
  // Draws an index from 0 to size - 1. For size 0 it returns 0, since size - 1 would wrap to a
  // huge bound; that 0 is no valid index, so callers check for an empty string first.
  const auto position = [&](std::size_t size) {
    return std::uniform_int_distribution<std::size_t>(0, size ? size - 1 : 0)(random);
  };
  switch (std::uniform_int_distribution<int>(0, 4)(random)) {
    case 0:
      // The extra 1 makes the full length possible: a 10-byte file is cut to 0 to 10 bytes, so
      // some copies come out undamaged.
      bytes.resize(position(bytes.size() + 1));
      break;
    case 1:
      // Up to four flips, each at a fresh position; two may hit the same bit and cancel out.
      for (int k = std::uniform_int_distribution<int>(1, 4)(random); k > 0 && !bytes.empty(); k--)
        bytes[position(bytes.size())] ^= static_cast<char>(1 << (random() % 8));
      break;
    case 2:
      for (int k = std::uniform_int_distribution<int>(1, 3)(random); k > 0 && !bytes.empty(); k--)
        bytes[position(bytes.size())] = static_cast<char>(random() % 256);
      break;
    case 3:
      // The run goes in before an existing byte: two nines ahead of the 4 turn "NP=4" into
      // "NP=994", and twenty nines exceed any 64-bit integer.
      if (!bytes.empty()) bytes.insert(position(bytes.size()), std::string(1 + random() % 20, '9'));
      break;
    default:
      bytes.resize(position(bytes.size() + 1));
      // The cut above may have left nothing, so emptiness is tested after it, not before.
      if (!bytes.empty()) bytes[position(bytes.size())] ^= static_cast<char>(1 << (random() % 8));
      break;
  }
  return bytes;
}

// Reads that succeeded and reads refused with a library exception, so that a run can show
// it reached both.
struct Outcomes {
  int read = 0;
  int refused = 0;
};
// Global because the readers reach feed_damaged_files as a plain function pointer, whose lambdas
// cannot capture a counter.
Outcomes outcomes;

// Runs read on the file; anything thrown must be a library exception.
template <class Read>
void expect_library_outcome(Read read, const char* reader, const std::string& what) {
  // The handlers go from narrow to broad: a library exception counts as a refusal, while others,
  // such as std::bad_alloc from an oversized allocation, fall through to a test failure.
  try {
    read();
    outcomes.read++;
  } catch (const MatrixException&) {
    outcomes.refused++;
  } catch (const std::exception& exc) {
    ADD_FAILURE() << reader << " on " << what << " threw " << exc.what();
  } catch (...) {
    ADD_FAILURE() << reader << " on " << what << " threw something else";
  }
}

// The bytes are a std::string because binary files hold zero bytes, as in the single 1.0f; the
// name only labels failures.
struct Original {
  const char* name;
  std::string bytes;
};

void feed_damaged_files(const std::vector<Original>& originals,
                        void (*read_all)(const char*, const std::string&)) {
  const TemporaryDirectory dir;
  const std::string path = dir.file("damaged");
  std::mt19937 random(seed);
  // Starts the tally afresh, so that the totals checked at the end belong to this test alone.
  outcomes = Outcomes();
  for (const Original& original : originals) {
    for (int i = 0; i < mutations_per_file; i++) {
      write_bytes(path, mutate(original.bytes, random));
      const std::string what = std::string(original.name) + ", mutation " + std::to_string(i) +
                               " (seed " + std::to_string(seed) + ")";
      read_all(path.c_str(), what);
      // Stops at the first bad copy, which also skips the totals below; otherwise one fault could
      // be reported thousands of times.
      if (::testing::Test::HasFailure()) return;
    }
  }
  // Damage that goes unnoticed and damage that is refused both occur.
  EXPECT_GT(outcomes.read, 1000);
  // The totals count reads, not files: the SIMPSON test makes 2 files x 1500 copies x 2 readers =
  // 6000 reads, the matrix test 10 x 1500 x 4 = 60000.
  EXPECT_GT(outcomes.refused, 1000);
}

TEST(DamagedFiles, SimpsonReader) {
  const std::vector<Original> originals = {
      {"one-dimensional FID",
       "SIMP\nNP=4\nSW=10000\nTYPE=FID\nFORMAT=TEXT\nDATA\n1 0\n0.5 -0.25\n-0.001 2.5\n"
       "0.123456789 -7\nEND\n"},
      {"two-dimensional spectrum",
       "SIMP\nNP=2\nSW=2000\nSFRQ=400.13\nREF=12.5\nNI=3\nSW1=100\nTYPE=SPE\nFORMAT=TEXT\nDATA\n"
       "1 2\n3 4\n5 6\n7 8\n9 10\n11 12\nEND\n"},
  };
  feed_damaged_files(originals, [](const char* path, const std::string& what) {
    expect_library_outcome(
        [&] {
          List<complex> data;
          simpson_descriptor d;
          read_simpson(path, data, d);
          // A damaged file may still be read, but then the list must hold as many points as the
          // descriptor declares; the intact files give 4 and 2 x 3 = 6.
          EXPECT_EQ(static_cast<long long>(data.size()), d.points()) << what;
        },
        "read_simpson (list)", what);
    expect_library_outcome(
        [&] {
          Matrix<complex> data;
          read_simpson(path, data);
        },
        "read_simpson (matrix)", what);
  });
}

TEST(DamagedFiles, MatrixReaders) {
  // Each file goes to all four readers whatever its format, so a reader also meets formats and
  // value types that do not match its result. In the RC files the column count is in real numbers:
  // "1 4" is one row of two complex values.
  const std::vector<Original> originals = {
      {"RMAT real", "RMAT RR\n#comment\n2 3\n1\n2\n3\n\n4\n5\n6\n"},
      {"RMAT complex rows", "RMAT RC\n2 4\n1 2 3 4 \n5 6 7 8 \n"},
      {"RMATB real", "RMATB RR\n#c\n2 2\n" + singles({1.0f, -2.5f, 1e-3f, 7.0f})},
      {"RMATB complex", "RMATB RC\n1 4\n" + singles({1.0f, 0.0f, 0.25f, -8.0f})},
      {"headerless text", "% comment\n1 2 3\n4 5 6\n"},
      {"P2 greymap", "P2\n# by hand\n3 2\n255\n1 2 3\n4 5 6\n"},
      {"P5 greymap", "P5\n3 2\n255\n\n \x01\x02\xfe\xff"},
      {"binary list", singles({1.0f, 0.0f, -2.0f, 3.5f})},
      {"written hypercomplex text", written(RMAT_ROWS)},
      {"written hypercomplex binary", written(RMAT_BINARY)},
  };
  feed_damaged_files(originals, [](const char* path, const std::string& what) {
    expect_library_outcome(
        [&] {
          Matrix<double> m;
          read_matrix(path, m);
        },
        "read_matrix (real)", what);
    expect_library_outcome(
        [&] {
          Matrix<complex> m;
          read_matrix(path, m);
        },
        "read_matrix (complex)", what);
    expect_library_outcome(
        [&] {
          List<double> list;
          read_list(path, list);
        },
        "read_list (real)", what);
    expect_library_outcome(
        [&] {
          List<complex> list;
          read_list(path, list);
        },
        "read_list (complex)", what);
  });
}

}  // namespace file_fuzz_test
}  // namespace korvex
