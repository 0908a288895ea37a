// The plain matrix writers: header, comment lines, separators, digits and binary layout of
// matrices, hypercomplex pairs and lists, and the named files they replace.
#include "korvex/matrix_files"

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "file_testing.h"
#include "korvex/Exceptions"
#include "list_testing.h"

namespace korvex {
namespace matrix_files_test {

using testing::expect_refusals;
using testing::FileSizeLimit;
using testing::read_bytes;
using testing::TemporaryDirectory;

// Collects what a stream writer produces.
class Capture {
 public:
  // open_memstream stores the addresses of buffer_ and size_ and updates both on a flush or close,
  // so the object must stay where it was constructed while the stream is open.
  Capture() : fp_(open_memstream(&buffer_, &size_)) {}
  ~Capture() {
    // The close comes first because it may still write to the buffer or move it; freeing first
    // would leave the stream with a dangling pointer. The buffer belongs to the caller of
    // open_memstream, hence the free.
    if (fp_) std::fclose(fp_);
    std::free(buffer_);
  }
  FILE* stream() { return fp_; }
  std::string text() {
    // Until a flush, buffer_ and size_ may lag behind what was written. The string is built with
    // an explicit length so that zero bytes in binary output do not cut it short.
    std::fflush(fp_);
    return std::string(buffer_, size_);
  }

 private:
  // Both are declared ahead of fp_ because members are initialized in declaration order; below it,
  // their initializers would run after open_memstream and could wipe what it had stored.
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  FILE* fp_;
};

// The values bring out formatting differences: 1e-7 forces an exponent, and 1/3 shows the number
// of digits, 6 normally and 14 with RMAT_PRECISE.
Matrix<double> real_2x3() {
  const double values[] = {1, 2.5, -3, 4, 1e-7, 1.0 / 3};
  return Matrix<double>(2, 3, values);
}

Matrix<complex> complex_2x2() {
  const complex values[] = {{1, 2}, {3, -4}, {0.5, 0}, {-1, 1.0 / 3}};
  return Matrix<complex>(2, 2, values);
}

// The header flag decides more than the first line. With it, comment lines start with # and a
// complex value stays together on a line; without it, they start with % and the two parts take a
// line each. Without RMAT_ROWS a blank line separates rows but does not follow the last one. With
// it, each row ends in a space and a newline. The header of a complex matrix counts real columns,
// so 2 x 2 gives "2 4".
TEST(write_matrix, TextLayouts) {
  struct Case {
    const char* name;
    bool complex_values;
    const char* comment;
    int flags;
    const char* expected;
  };
  const Case cases[] = {
      {"real, header, one value per line", false, "first\n#second", RMAT_HEADER,
       "RMAT RR\n#first\n#second\n2 3\n1\n2.5\n-3\n\n4\n1e-07\n0.333333\n"},
      {"real, rows, no header", false, nullptr, RMAT_ROWS, "1 2.5 -3 \n4 1e-07 0.333333 \n"},
      {"real, rows, precise (the dump form)", false, nullptr, RMAT_ROWS | RMAT_PRECISE,
       "1 2.5 -3 \n4 1e-07 0.33333333333333 \n"},
      {"real, comment without header", false, "note", 0,
       "%note\n1\n2.5\n-3\n\n4\n1e-07\n0.333333\n"},
      {"complex, header and rows", true, nullptr, RMAT_HEADER | RMAT_ROWS,
       "RMAT RC\n2 4\n1 2 3 -4 \n0.5 0 -1 0.333333 \n"},
      {"complex, header: a value per line", true, nullptr, RMAT_HEADER,
       "RMAT RC\n2 4\n1 2\n3 -4\n\n0.5 0\n-1 0.333333\n"},
      {"complex, no flags: a part per line", true, nullptr, 0,
       "1\n2\n3\n-4\n\n0.5\n0\n-1\n0.333333\n"},
  };
  for (const Case& c : cases) {
    Capture out;
    if (c.complex_values)
      write_matrix(out.stream(), complex_2x2(), c.comment, c.flags);
    else
      write_matrix(out.stream(), real_2x3(), c.comment, c.flags);
    EXPECT_EQ(out.text(), c.expected) << c.name;
  }
}

TEST(write_matrix, BinaryWithHeaderHoldsSingles) {
  Capture out;
  // RMAT_PRECISE has no effect together with a header: six values take 24 bytes, four each.
  write_matrix(out.stream(), real_2x3(), nullptr, RMAT_HEADER | RMAT_BINARY | RMAT_PRECISE);
  const std::string text = out.text();
  const std::string head = "RMATB RR\n2 3\n";
  ASSERT_EQ(text.size(), head.size() + 24);
  EXPECT_EQ(text.substr(0, head.size()), head);
  float values[6];
  // The copy avoids an alignment problem: the values start after 13 bytes of header text, where a
  // float pointer would not be aligned.
  std::memcpy(values, text.data() + head.size(), sizeof values);
  const Matrix<double> m = real_2x3();
  for (int i = 0; i < 6; i++) EXPECT_EQ(values[i], static_cast<float>(m.begin()[i])) << i;
}

// Without a header RMAT_PRECISE does count: the six reals take 48 bytes as doubles. The complex
// matrix, written without that flag, takes 32 bytes as eight singles. Indices 2 and 3 are the two
// parts of the second value, 3 - 4i, and index 7 is the last imaginary part.
TEST(write_matrix, HeaderlessBinary) {
  {
    Capture out;
    write_matrix(out.stream(), complex_2x2(), "note", RMAT_BINARY);
    const std::string text = out.text();
    // The comment goes in front; the values are (re, im) singles.
    const std::string head = "%note\n";
    ASSERT_EQ(text.size(), head.size() + 8 * 4);
    float values[8];
    std::memcpy(values, text.data() + head.size(), sizeof values);
    EXPECT_EQ(values[2], 3.0f);
    EXPECT_EQ(values[3], -4.0f);
    EXPECT_EQ(values[7], static_cast<float>(1.0 / 3));
  }
  {
    Capture out;
    write_matrix(out.stream(), real_2x3(), nullptr, RMAT_BINARY | RMAT_PRECISE);
    const std::string text = out.text();
    ASSERT_EQ(text.size(), 6 * sizeof(double));
    double values[6];
    std::memcpy(values, text.data(), sizeof values);
    EXPECT_EQ(values[5], 1.0 / 3);
  }
}

// Zero rows leave just the header with its dimensions; RMAT_ROWS adds no stray newline.
TEST(write_matrix, EmptyMatrixWritesNoValues) {
  Capture out;
  write_matrix(out.stream(), Matrix<double>(), nullptr, RMAT_HEADER | RMAT_ROWS);
  EXPECT_EQ(out.text(), "RMAT RR\n0 0\n");
}

// Each non-empty line gets the prefix and a newline, even if the text lacks a final one. For "##a"
// one # is removed and the prefix puts one back, so the output is "##a" again; "b" simply becomes
// "#b". A null prefix adds nothing, and a null text writes nothing.
TEST(write_comment_lines, CutsAtNewlinesAndDropsEmptyLines) {
  struct Case {
    const char* name;
    const char* text;
    const char* prefix;
    const char* expected;
  };
  const Case cases[] = {
      {"null text", nullptr, "#", ""},
      {"empty text", "", "#", ""},
      {"only newlines", "\n\n\n", "%", ""},
      {"one leading # removed", "##a\n\nb\n", "#", "##a\n#b\n"},
      {"no prefix", "x\ny", nullptr, "x\ny\n"},
  };
  for (const Case& c : cases) {
    Capture out;
    write_comment_lines(out.stream(), c.text, c.prefix);
    EXPECT_EQ(out.text(), c.expected) << c.name;
  }
}

TEST(write_matrix, NamedFile) {
  const TemporaryDirectory dir;
  const std::string path = dir.file("write_matrix_named");
  write_matrix(path.c_str(), complex_2x2(), nullptr, RMAT_ROWS | RMAT_PRECISE);
  EXPECT_EQ(read_bytes(path), "1 2 3 -4 \n0.5 0 -1 0.33333333333333 \n");
  // Rewritten, not appended to.
  write_matrix(path.c_str(), real_2x3(), nullptr, RMAT_ROWS);
  EXPECT_EQ(read_bytes(path), "1 2.5 -3 \n4 1e-07 0.333333 \n");
  EXPECT_EQ(dir.listing(), "write_matrix_named");  // no temporary left behind

  const std::string missing = dir.file("no/such/directory/file");
  try {
    write_matrix(missing.c_str(), real_2x3());
    // Without this line the test would pass silently if the call returned normally.
    ADD_FAILURE() << "nothing thrown";
  } catch (const OpenFailed& exc) {
    // The exception's message is the requested path itself, not the name of a temporary.
    EXPECT_EQ(std::string(exc.message()), missing);
  }
}

// The whole file, byte for byte: header, comment, dimensions and singles in the host's
// (little-endian) order.
TEST(write_matrix, BinaryFileBytes) {
  // The expected bytes are spelled out in little-endian order, so on another host this stops the
  // build instead of failing at run time.
  static_assert(std::endian::native == std::endian::little);
  const TemporaryDirectory dir;
  const std::string path = dir.file("m.rmat");
  const double values[] = {1.5, -2.0};
  write_matrix(path.c_str(), Matrix<double>(1, 2, values), "#note", RMAT_HEADER | RMAT_BINARY);
  // As singles, 1.5 is 0x3fc00000 and -2 is 0xc0000000, stored lowest byte first. The literal
  // contains zero bytes, so its length comes from sizeof, less the one terminating NUL. The # in
  // the comment is not doubled.
  const char bytes[] = "RMATB RR\n#note\n1 2\n\x00\x00\xc0\x3f\x00\x00\x00\xc0";
  EXPECT_EQ(read_bytes(path), std::string(bytes, sizeof bytes - 1));
}

// A failing write leaves the old file as it was: the values went to a temporary. Writes
// fail on a full device and beyond the process's file size limit.
TEST(write_matrix, FailedWritesKeepTheOldFile) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  for (int flags : {0, RMAT_BINARY, RMAT_BINARY | RMAT_PRECISE}) {
    // Output this short can sit in the stdio buffer until a flush or close, so the writer has to
    // check those too for the error to surface. In the list case the temporary matrix lives until
    // the end of the full expression, which keeps the pointer passed to BaseList valid during the
    // call.
    expect_refusals({
        {"full device", [&] { write_matrix("/dev/full", real_2x3(), nullptr, flags); }, "Failed",
         "Truncated write"},
        {"full device, list",
         [&] { write_list("/dev/full", BaseList<double>(6, real_2x3().begin()), flags); }, "Failed",
         "Truncated write"},
    });
  }
  const TemporaryDirectory dir;
  const std::string path = dir.file("kept");
  write_matrix(path.c_str(), real_2x3(), nullptr, RMAT_ROWS);
  const Matrix<double> big(100, 100, 1.0);
  for (int flags : {RMAT_HEADER, RMAT_BINARY, RMAT_BINARY | RMAT_PRECISE}) {
    // The limit applies for one iteration and ends with the scope. Even the shortest form, "1" and
    // a newline per value, needs 20000 bytes, so all three formats run into it.
    const FileSizeLimit limit(1000);  // the 10000 values cannot all be written
    expect_refusals({
        {"too large", [&] { write_matrix(path.c_str(), big, nullptr, flags); }, "Failed",
         "Truncated write"},
    });
  }
  // A shape mismatch is another way to fail with the same target. The final checks cover it
  // together with the size failures: the first matrix is still there, and no temporary is.
  const Matrix<complex> wide(1, 3, complex(0, 0));
  expect_refusals({
      {"shapes differ",
       [&] { write_hypercomplex(path.c_str(), complex_2x2(), wide, nullptr, RMAT_ROWS); },
       "Mismatch", "write_hypercomplex"},
  });
  EXPECT_EQ(read_bytes(path), "1 2.5 -3 \n4 1e-07 0.333333 \n");
  EXPECT_EQ(dir.listing(), "kept");
}

// Row i of a is followed by row i of b, so two r x c complex matrices give 2r rows of 2c reals: 1
// x 2 becomes "2 4" and 2 x 1 becomes "4 2". The header is written whatever the flags; RMAT_HEADER
// only keeps the two parts of a value on one line. With RMAT_ROWS the last row ends without a
// newline, unlike in write_matrix.
TEST(write_hypercomplex, InterleavesTheRows) {
  const complex a_values[] = {{1, 2}, {3, 4}};
  const complex b_values[] = {{5, 6}, {7, 8}};
  const Matrix<complex> a(1, 2, a_values), b(1, 2, b_values);
  const Matrix<complex> a2(2, 1, a_values), b2(2, 1, b_values);
  struct Case {
    const char* name;
    const Matrix<complex>* a;
    const Matrix<complex>* b;
    const char* comment;
    int flags;
    std::string expected;
  };
  const Case cases[] = {
      {"rows", &a, &b, nullptr, RMAT_ROWS, "RMAT CC\n2 4\n1 2 3 4 \n5 6 7 8 "},
      {"no flags: a part per line", &a, &b, nullptr, 0, "RMAT CC\n2 4\n1\n2\n3\n4\n\n5\n6\n7\n8\n"},
      {"header flag: a value per line", &a, &b, "c", RMAT_HEADER,
       "RMAT CC\n#c\n2 4\n1 2\n3 4\n\n5 6\n7 8\n"},
      {"flag 8: no row breaks", &a, &b, nullptr, RMAT_ROWS | 8, "RMAT CC\n2 4\n1 2 3 4 5 6 7 8 "},
      {"two rows", &a2, &b2, nullptr, RMAT_ROWS, "RMAT CC\n4 2\n1 2 \n5 6 \n3 4 \n7 8 "},
      {"binary singles", &a2, &b2, nullptr, RMAT_BINARY | RMAT_PRECISE,
       "RMATB CC\n4 2\n" + std::string(32, '?')},
  };
  for (const Case& c : cases) {
    Capture out;
    write_hypercomplex(out.stream(), *c.a, *c.b, c.comment, c.flags);
    std::string text = out.text();
    if (c.flags & RMAT_BINARY) {
      ASSERT_EQ(text.size(), c.expected.size()) << c.name;
      float values[8];
      std::memcpy(values, text.data() + text.size() - 32, sizeof values);
      // The two rows of a hold 1 2 and 3 4, those of b hold 5 6 and 7 8; alternating them gives
      // this order. The values are singles although RMAT_PRECISE is set.
      const float want[8] = {1, 2, 5, 6, 3, 4, 7, 8};
      for (int i = 0; i < 8; i++) EXPECT_EQ(values[i], want[i]) << c.name << " " << i;
      // Once the values are checked, their 32 bytes are masked with question marks so that the
      // comparison below covers the header alone.
      text.replace(text.size() - 32, 32, 32, '?');
    }
    EXPECT_EQ(text, c.expected) << c.name;
  }
  Capture out;
  const Matrix<complex> wide(1, 3, complex(0, 0));
  expect_refusals({
      {"shapes differ", [&] { write_hypercomplex(out.stream(), a, wide); }, "Mismatch",
       "write_hypercomplex"},
  });
  // The shapes are compared before the header goes out, so the stream stays empty.
  EXPECT_EQ(out.text(), "");
}

// A list has no header or comment in any mode. For complex values RMAT_HEADER still has its layout
// effect and keeps both parts on one line; for real values it changes nothing. RMAT_ROWS puts the
// whole list on a single line.
TEST(write_list, ValuesOnly) {
  const double reals[] = {1, 2.5, 1.0 / 3};
  const complex pairs[] = {{1, 2}, {3, -4}};
  const BaseList<double> r(3, const_cast<double*>(reals));
  const BaseList<complex> z(2, const_cast<complex*>(pairs));
  struct Case {
    const char* name;
    bool complex_values;
    int flags;
    const char* expected;
  };
  const Case cases[] = {
      {"real", false, 0, "1\n2.5\n0.333333\n"},
      {"real, rows", false, RMAT_ROWS, "1 2.5 0.333333 \n"},
      {"real, precise", false, RMAT_PRECISE, "1\n2.5\n0.33333333333333\n"},
      {"real, header flag changes nothing", false, RMAT_HEADER, "1\n2.5\n0.333333\n"},
      {"complex: a part per line", true, 0, "1\n2\n3\n-4\n"},
      {"complex, header flag: a value per line", true, RMAT_HEADER, "1 2\n3 -4\n"},
      {"complex, rows", true, RMAT_ROWS, "1 2 3 -4 \n"},
  };
  for (const Case& c : cases) {
    Capture out;
    if (c.complex_values)
      write_list(out.stream(), z, c.flags);
    else
      write_list(out.stream(), r, c.flags);
    EXPECT_EQ(out.text(), c.expected) << c.name;
  }
  {
    Capture out;
    write_list(out.stream(), z, RMAT_BINARY);
    const std::string text = out.text();
    // Two complex values as singles take 2 x 2 x 4 = 16 bytes. With RMAT_PRECISE the reals below
    // are written as doubles, since no header forces singles.
    ASSERT_EQ(text.size(), 16u);
    float values[4];
    std::memcpy(values, text.data(), sizeof values);
    EXPECT_EQ(values[3], -4.0f);
  }
  {
    Capture out;
    write_list(out.stream(), r, RMAT_BINARY | RMAT_PRECISE);
    const std::string text = out.text();
    ASSERT_EQ(text.size(), 3 * sizeof(double));
    double values[3];
    std::memcpy(values, text.data(), sizeof values);
    EXPECT_EQ(values[2], 1.0 / 3);
  }
  Capture out;
  // Even with RMAT_ROWS an empty list produces no line end.
  write_list(out.stream(), BaseList<double>(), RMAT_ROWS);
  EXPECT_EQ(out.text(), "");

  const TemporaryDirectory dir;
  const std::string path = dir.file("list");
  write_list(path.c_str(), z, RMAT_ROWS);
  EXPECT_EQ(read_bytes(path), "1 2 3 -4 \n");
}

}  // namespace matrix_files_test
}  // namespace korvex
