// Reading plain matrix files: RMAT and RMATB headers, headerless text, greymaps, lists,
// the binary test, the refusals of short, corrupt and oversized files, and round trips
// through the writers.
#include "korvex/matrix_reader"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "file_testing.h"
#include "korvex/Exceptions"
#include "korvex/matrix_files"
#include "list_testing.h"

namespace korvex {
namespace matrix_reader_test {

using testing::expect_refusals;
using testing::TemporaryDirectory;
using testing::write_bytes;

// Singles in the host's byte order.
std::string singles(std::initializer_list<float> values) {
  // Copies the raw bytes of each value, four per single, so the string can hold zero bytes and
  // must be handled by its size.
  std::string bytes;
  for (float v : values) bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
  return bytes;
}

// A single whose bytes are newline, blank, carriage return and '?' in memory order.
float whitespace_single() {
  // The value depends on the host's byte order, so tests compare against this same float and not
  // against a literal. A reader that skipped white space before binary data would lose its first
  // three bytes.
  const unsigned char bytes[4] = {'\n', ' ', '\r', '?'};
  float v;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}

// A file in a fresh directory holding the given bytes.
class FileWith {
 public:
  explicit FileWith(const std::string& bytes) : path_(dir_.file("data")) {
    write_bytes(path_, bytes);
  }
  // The pointer stays valid as long as this object lives, so tests keep the file in a named
  // variable.
  const char* path() const { return path_.c_str(); }

 private:
  // Must stay ahead of path_: members are initialised in the order of declaration, and path_ is
  // made from this directory.
  TemporaryDirectory dir_;
  std::string path_;
};

// The shape is asserted before the loop, so a smaller matrix is not read past its end. A failed
// assertion leaves this helper only; the calling test goes on with its next case.
template <class T>
void expect_matrix(const Matrix<T>& m, std::size_t rows, std::size_t cols,
                   const std::vector<T>& values, const char* name) {
  ASSERT_EQ(m.rows(), rows) << name;
  ASSERT_EQ(m.cols(), cols) << name;
  for (std::size_t i = 0; i < values.size(); i++) EXPECT_EQ(m.begin()[i], values[i]) << name << i;
}

// Each file is read twice, into a real and into a complex matrix. Real data must arrive in the
// complex one with zero imaginary parts.
TEST(read_matrix, RealFiles) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t rows, cols;
    std::vector<double> values;
  };
  const float odd = whitespace_single();
  // RMAT marks text and RMATB binary data, and the type letters may be in either case. Without a
  // header the first data line fixes the columns and the total count gives the rows: 12 values
  // under a first line of 3 make 4 x 3. Later lines may be split differently, as in the case with
  // comments, where 3 + 2 + 1 values make 2 x 3.
  const Case cases[] = {
      {"text with header",
       "RMAT RR\n#made by hand\n# twice\n2 3\n1\n2\n3\n\n4\n5\n6\n",
       2,
       3,
       {1, 2, 3, 4, 5, 6}},
      {"text rows", "RMAT rr\n%other comment\n2 2\n1.5 -2 \n3e2 4 \n", 2, 2, {1.5, -2, 300, 4}},
      {"dimensions on the magic line", "RMAT RR 1 2\n7 8\n", 1, 2, {7, 8}},
      {"binary", "RMATB RR\n1 3\n" + singles({0.5f, -1.0f, 3.0f}), 1, 3, {0.5, -1, 3}},
      // Data bytes that look like white space belong to the first value.
      {"binary, white-space bytes", "RMATB RR\n2 1\n" + singles({odd, 2.0f}), 2, 1, {odd, 2}},
      {"headerless",
       "1 2 3\n4 5 6\n7 8 9\n10 11 12\n",
       4,
       3,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"headerless with comments",
       "% first\n#second\n  \n1 2 3\n4 5\n6\n",
       2,
       3,
       {1, 2, 3, 4, 5, 6}},
      {"headerless, CRLF", "1 2\r\n3 4\r\n", 2, 2, {1, 2, 3, 4}},
      // Counted as the values are split: form feed and vertical tab separate, as blanks do.
      {"headerless, form feed and vertical tab", "1\f2\v3\n4 5 6\n", 2, 3, {1, 2, 3, 4, 5, 6}},
      {"text greymap", "P2\n# by hand\n3 2\n255\n1 2 3\n4 5 255\n", 2, 3, {1, 2, 3, 4, 5, 255}},
      {"binary greymap", "P5\n3 2\n255\n\n \t\x01\xfe\xff", 2, 3, {10, 32, 9, 1, 254, 255}},
      {"greymap, comments between", "P2 3\n#w\n1 # h\n9\n7 8 9", 1, 3, {7, 8, 9}},
  };
  for (const Case& c : cases) {
    const FileWith file(c.bytes);
    Matrix<double> m;
    read_matrix(file.path(), m);
    expect_matrix(m, c.rows, c.cols, c.values, c.name);
    Matrix<complex> z;
    read_matrix(file.path(), z);
    std::vector<complex> values;
    for (double x : c.values) values.push_back(complex(x, 0));
    expect_matrix(z, c.rows, c.cols, values, c.name);
  }
}

// For complex data the header counts single numbers, not pairs: "2 4" describes 2 rows of 2
// complex elements.
TEST(read_matrix, ComplexFiles) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t rows, cols;
    std::vector<complex> values;
  };
  const Case cases[] = {
      {"text", "RMAT RC\n2 4\n1 2 3 4 \n5 6 7 8 \n", 2, 2, {{1, 2}, {3, 4}, {5, 6}, {7, 8}}},
      {"text, one per line", "RMAT Rc\n1 2\n1\n-2\n", 1, 1, {{1, -2}}},
      {"binary", "RMATB RC\n1 4\n" + singles({1, -1, 0.25f, 8}), 1, 2, {{1, -1}, {0.25, 8}}},
  };
  for (const Case& c : cases) {
    const FileWith file(c.bytes);
    Matrix<complex> z;
    read_matrix(file.path(), z);
    expect_matrix(z, c.rows, c.cols, c.values, c.name);
    // The same file into a real matrix has to be refused, even though the matrix already has a
    // shape, since the imaginary parts would have nowhere to go.
    Matrix<double> m(2, 2, 1.0);
    expect_refusals({
        {c.name, [&] { read_matrix(file.path(), m); }, "Failed",
         "Can't read complex matrix into real matrix"},
    });
  }
}

// Header faults, data too short for the declared size, data too long and unreadable numbers each
// have their own message. The flag separates a file recognised as corrupt from a failure met while
// converting values.
TEST(read_matrix, Refusals) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
    bool corrupt;  // FileCorrupt rather than plain Failed
  };
  const char* const parse = "Cannot parse file: corrupt?";
  // The sizes must be checked without wrapping. 4294967296 squared is 2^64, beyond 64 bits.
  // 2147483648 squared is 2^62 and still fits, but at 4 bytes per single it becomes 2^64 as well.
  // Among the short files, "1 2 3" is too few bytes for four values and counts as corrupt; padded
  // with blanks it passes the size check and fails later, when the fourth value is missing.
  const Case cases[] = {
      {"no type", "RMAT\n", parse, true},
      {"short type", "RMAT R\n1 1\n1\n", parse, true},
      {"unknown type", "RMAT RX\n1 1\n1\n", parse, true},
      {"no columns", "RMAT RR\n2\n", parse, true},
      {"no dimensions", "RMAT RR\n#just a comment\n", parse, true},
      {"zero rows", "RMAT RR\n0 3\n", parse, true},
      {"negative rows", "RMAT RR\n-1 3\n1 2 3\n", parse, true},
      {"zero columns", "RMATB RC\n3 0\n", parse, true},
      {"rows beyond 64 bits", "RMAT RR\n99999999999999999999 1\n1\n", parse, true},
      {"product beyond 64 bits", "RMAT RR\n4294967296 4294967296\n1\n", parse, true},
      {"bytes beyond 64 bits", "RMATB RR\n2147483648 2147483648\n1\n", parse, true},
      {"binary without separator", "RMATB RR\n1 1X" + singles({1}), parse, true},
      {"odd complex columns", "RMAT RC\n2 3\n1 2 3 4 5 6\n",
       "Odd number of data entries impossible for complex data", true},
      {"greymap without maximum", "P2\n3 2\n", parse, true},
      {"greymap zero width", "P2\n0 2 255\n", parse, true},
      {"more text values than bytes", "RMAT RR\n1000 1000\n1 2 3\n", "File truncated?", true},
      {"one text byte short", "RMAT RR\n2 2\n1 2 3", "File truncated?", true},
      {"binary bytes short", "RMATB RR\n2 2\n" + singles({1, 2, 3}) + "abc", "File truncated?",
       true},
      {"binary complex short", "RMATB RC\n1 2\n" + singles({1}), "File truncated?", true},
      {"greymap bytes short", "P5\n3 2 255\n12345", "File truncated?", true},
      {"hostile greymap", "P5\n2000000000 2000000000 255\n1", "File truncated?", true},
      {"text values short", "RMAT RR\n2 2\n1 2 3          \n", "File truncated?", false},
      {"text greymap short", "P2\n2 2 9\n1 2 3          \n", "File truncated?", false},
      {"text values beyond the header", "RMAT RR\n2 1\n1\n2\n3\n",
       "read_matrix: data after the 2 x 1 values declared", true},
      {"imaginary part missing", "RMAT RC\n1 2\n1        \n",
       "Read as complex failed: odd number of entries", false},
      {"headerless, empty", "", "No data found", false},
      {"headerless, comments only", "%only\n  # comments\n\n", "No data found", false},
      {"headerless, ragged", "1 2 3\n4 5 6\n7 8 9\n10 11\n", "Truncated file?", true},
      {"headerless binary", std::string("1 2\0 3", 6), "Can't read raw binary file", false},
      {"not a number", "1 2 x3\n", "Failed to parse x3 as floating point number", false},
      {"number and junk", "RMAT RR\n1 2\n1 2.5.1\n",
       "Failed to parse 2.5.1 as floating point number", false},
      // Longer than 30 characters: refused whole rather than split in two numbers.
      {"long token", "1 1.2345678901234567890123456789012345\n",
       "Failed to parse 1.2345678901234567890123456789 as floating ", false},
  };
  for (const Case& c : cases) {
    const FileWith file(c.bytes);
    // Starts with a shape of its own, so that the check for an empty matrix further down cannot
    // pass by accident.
    Matrix<complex> m(3, 3, complex(1, 1));
    try {
      read_matrix(file.path(), m);
      // Without this line a file that is accepted by mistake would pass the case unnoticed.
      ADD_FAILURE() << c.name << ": nothing thrown";
    } catch (const Failed& exc) {
      // kind() says "Failed" for the derived type too, so the cast below is what tells a corrupt
      // file from a plain failure.
      EXPECT_STREQ(exc.kind(), "Failed") << c.name;
      EXPECT_STREQ(exc.message(), c.message) << c.name;
      EXPECT_EQ(dynamic_cast<const FileCorrupt*>(&exc) != nullptr, c.corrupt) << c.name;
    }
    // A file found short or too long leaves the matrix empty.
    if (std::strcmp(c.message, "File truncated?") == 0 ||
        std::strncmp(c.message, "read_matrix: data after", 23) == 0) {
      // For the other messages nothing is required of the matrix; callers should not count on its
      // contents after them.
      EXPECT_TRUE(m.empty()) << c.name;
    }
  }
  const TemporaryDirectory dir;
  const std::string missing = dir.file("missing");
  Matrix<double> m;
  expect_refusals({
      {"missing file", [&] { read_matrix(missing.c_str(), m); }, "Failed", missing.c_str()},
  });
  // The table compares texts, and this line adds the type: a file that cannot be opened has an
  // exception class of its own.
  EXPECT_THROW(read_matrix(missing.c_str(), m), OpenFailed);
}

// Checks both results of reading a header: the description returned, and the stream position, from
// which the data reader carries on.
TEST(read_matrix_header, DescribesTheFile) {
  struct Case {
    const char* name;
    std::string bytes;
    MatrixFileHeader header;
    int next;  // the first data character
  };
  // The rows are -1 without a header, as they are not known until the values are counted. In the
  // binary complex case 2 x 4 singles need 32 bytes: one newline ends the header, and the second
  // newline with the 31 letters is the data. A text header leaves its newline unread. The greymap
  // takes one blank after 255, so the next blank is the pixel.
  const Case cases[] = {
      {"binary complex",
       "RMATB RC\n2 4\n\n" + std::string(31, 'x'),
       {2, 2, true, true, false},
       '\n'},
      {"text", "RMAT RR\n3 1\n  7\n", {3, 1, false, false, false}, '\n'},
      {"binary greymap", "P5 1 1 255 \x20", {1, 1, true, false, true}, ' '},
      {"headerless", "%c\n 5 6 7\n", {-1, 3, false, false, false}, '5'},
  };
  for (const Case& c : cases) {
    const FileWith file(c.bytes);
    std::FILE* fp = std::fopen(file.path(), "r");
    ASSERT_NE(fp, nullptr);
    const MatrixFileHeader h = read_matrix_header(fp);
    EXPECT_EQ(h.rows, c.header.rows) << c.name;
    EXPECT_EQ(h.cols, c.header.cols) << c.name;
    EXPECT_EQ(h.binary, c.header.binary) << c.name;
    EXPECT_EQ(h.iscomplex, c.header.iscomplex) << c.name;
    EXPECT_EQ(h.greymap, c.header.greymap) << c.name;
    // One byte too far would shift all binary values, so the first unread character is compared
    // exactly.
    EXPECT_EQ(std::fgetc(fp), c.next) << c.name;
    std::fclose(fp);
  }
  // The header declares 81 values and a few bytes follow, so the header reader itself refuses the
  // file, before any value is read.
  const FileWith file("RMAT RR\n9 9\n1\n");
  std::FILE* fp = std::fopen(file.path(), "r");
  ASSERT_NE(fp, nullptr);
  try {
    read_matrix_header(fp);
    ADD_FAILURE() << "a short file passed";
  } catch (const FileCorrupt& exc) {
    EXPECT_STREQ(exc.message(), "File truncated?");
  }
  // The stream still belongs to the caller after the exception, so it is closed on this path too.
  std::fclose(fp);
}

// A pipe cannot go back to the start of its values.
TEST(read_matrix, StreamsThatCannotBePositioned) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const char text[] = "1 2\n3 4\n";
  // The few bytes fit into the pipe's buffer, so writing does not block although nobody reads yet.
  // The terminating zero is left out, as it would count as data. Closing the write end afterwards
  // lets the reader see the end of the file.
  ASSERT_EQ(::write(ends[1], text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
  ::close(ends[1]);
  std::FILE* fp = ::fdopen(ends[0], "r");
  ASSERT_NE(fp, nullptr);
  Matrix<double> m;
  // Without a header the columns are counted on the first line and the values then read from the
  // start again, which a pipe does not allow.
  expect_refusals({
      {"pipe", [&] { read_matrix(fp, m); }, "Failed",
       "read_matrix_header: stream cannot be positioned"},
  });
  std::fclose(fp);

  // A new pipe is needed, because closing the first stream also closed its descriptor.
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::write(ends[1], text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
  ::close(ends[1]);
  fp = ::fdopen(ends[0], "r");
  ASSERT_NE(fp, nullptr);
  List<double> list;
  read_list(fp, list);  // without a position the data count as text
  std::fclose(fp);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[3], 4.0);
}

// Lists take their values in order and ignore line breaks, so lines of 3, 1 and 2 numbers give six
// reals.
TEST(read_list, TextAndBinaryValues) {
  const FileWith text("%comment\n1 2 3\n4\n\n5 6\n");
  List<double> reals;
  read_list(text.path(), reals);
  ASSERT_EQ(reals.size(), 6u);
  for (std::size_t k = 0; k < 6; k++) EXPECT_EQ(reals[k], k + 1.0) << k;
  List<complex> pairs;
  // The same six numbers read as pairs: (1,2), (3,4), (5,6).
  read_list(text.path(), pairs);
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[2], complex(5, 6));

  // The zero bytes of the singles make the file binary.
  const FileWith binary(singles({1.0f, 0.0f, -2.5f, 1e-3f}));
  // The list still holds the six values from the text file, and the size of 4 shows that reading
  // replaces them rather than appending.
  read_list(binary.path(), reals);
  ASSERT_EQ(reals.size(), 4u);
  EXPECT_EQ(reals[2], -2.5);
  // The expected value is the single widened to double; the double 1e-3 differs from it in the
  // later digits.
  EXPECT_EQ(reals[3], static_cast<double>(1e-3f));
  read_list(binary.path(), pairs);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[1], complex(-2.5, static_cast<double>(1e-3f)));

  // An empty file is a valid empty list, whereas read_matrix refuses it with "No data found".
  const FileWith empty("");
  read_list(empty.path(), reals);
  EXPECT_TRUE(reals.empty());

  const FileWith odd_text("1 2 3");
  const FileWith odd_binary(singles({1, 2, 0}));
  // Ten bytes hold two singles and half of a third. The zero bytes make the file count as binary,
  // so the leftover is noticed.
  const FileWith ragged(singles({1, 2}) + std::string(2, '\0'));
  const FileWith junk("1 2 pi");
  expect_refusals({
      {"odd text", [&] { read_list(odd_text.path(), pairs); }, "Failed",
       "Odd number of data items - not complex data?"},
      {"odd binary", [&] { read_list(odd_binary.path(), pairs); }, "Failed",
       "Odd number of data items - not complex data?"},
      {"partial single", [&] { read_list(ragged.path(), reals); }, "Failed", "Truncated file?"},
      {"not a number", [&] { read_list(junk.path(), reals); }, "Failed",
       "Failed to parse pi as floating point number"},
  });
}

// One zero byte among the first 512 decides for binary; the one at index 512 is no longer looked
// at. Otherwise the share of odd bytes decides: one in ten is still text, two in ten are binary.
// High bytes and delete count as odd, while backspace, tab, newline, form feed, carriage return
// and escape do not.
TEST(looks_binary, CountsOddBytes) {
  struct Case {
    const char* name;
    std::string bytes;
    bool binary;
  };
  const Case cases[] = {
      {"empty", "", false},
      {"text", "1 2 3\n", false},
      {"zero byte", std::string("12\0", 3), true},
      {"zero byte at 511", std::string(511, 'a') + std::string(1, '\0'), true},
      {"zero byte at 512", std::string(512, 'a') + std::string(1, '\0'), false},
      {"one control in ten", "123456789\x01", false},
      {"two controls in ten", "12345678\x01\x02", true},
      {"high bytes", "12345678\x80\xff", true},
      {"delete", "12345678\x7f\x7f", true},
      {"allowed controls", "\b\t\n\f\r\x1b\b\t\n\f", false},
  };
  for (const Case& c : cases) {
    const FileWith file(c.bytes);
    std::FILE* fp = std::fopen(file.path(), "rb");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(looks_binary(fp), c.binary) << c.name;
    // The test must put the stream back where it was, as the caller goes on to read the same bytes
    // as data.
    EXPECT_EQ(std::ftell(fp), 0L) << c.name;
    std::fclose(fp);
  }
}

// Comment marks may follow blanks or a tab, empty lines are skipped, and the comment of 400
// characters must be skipped to its end even if it is read in pieces.
TEST(skip_comment_lines, StopsAtTheFirstOtherCharacter) {
  const FileWith file("  # one\n%" + std::string(400, 'c') + "\n\n\t#x\n  value\n");
  std::FILE* fp = std::fopen(file.path(), "r");
  ASSERT_NE(fp, nullptr);
  skip_comment_lines(fp);
  // The blanks before the value are consumed as well, but not its first character.
  EXPECT_EQ(std::fgetc(fp), 'v');
  std::fclose(fp);
}

// Random values of magnitudes from 1e-5 to 1e5, both signs.
std::vector<double> random_values(std::size_t n, unsigned seed) {
  // A fixed seed makes a failure repeatable; the tests put it into their messages.
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> exponent(-5, 5), sign(-1, 1);
  std::vector<double> v(n);
  // The exponent is drawn evenly, so small and large magnitudes are equally frequent. Of the
  // second draw copysign uses the sign alone.
  for (double& x : v) x = std::copysign(std::pow(10.0, exponent(random)), sign(random));
  return v;
}

// Agreement to the digits a format keeps: 6 or 14 significant digits, or singles.
void expect_close(double got, double want, int flags, const std::string& name) {
  // Tested first because binary output ignores the precise flag. Rounding to single is the one
  // loss, so the comparison can be exact.
  if (flags & RMAT_BINARY) {
    EXPECT_EQ(got, static_cast<double>(static_cast<float>(want))) << name;
    return;
  }
  // Rounding to 6 significant digits is off by at most 5e-6 of the value, and to 14 digits by at
  // most 5e-14; each bound is twice that. It scales with the value, as the magnitudes span ten
  // decades.
  const double digits = (flags & RMAT_PRECISE) ? 1e-13 : 1e-5;
  EXPECT_NEAR(got, want, digits * std::fabs(want)) << name;
}

// Writes a real matrix, a complex one and a hypercomplex pair in each format with a header, then
// reads them back. The formats without a header follow, as they keep less of the shape.
TEST(read_matrix, ReadsWhatTheWritersWrite) {
  struct Case {
    const char* name;
    int flags;
  };
  const Case with_header[] = {
      {"text", RMAT_HEADER},
      {"text rows", RMAT_HEADER | RMAT_ROWS},
      {"precise text", RMAT_HEADER | RMAT_PRECISE},
      {"binary", RMAT_HEADER | RMAT_BINARY},
      {"binary, precise ignored", RMAT_HEADER | RMAT_BINARY | RMAT_PRECISE},
  };
  const TemporaryDirectory dir;
  const std::string path = dir.file("m");
  const unsigned seed = 17;
  // Two numbers for each of the 20 elements: the complex matrix uses all 40 in pairs, the real one
  // the first 20.
  const std::vector<double> v = random_values(2 * 4 * 5, seed);
  Matrix<double> real(4, 5, v.data());
  Matrix<complex> z(4, 5);
  for (std::size_t i = 0; i < 20; i++) z.begin()[i] = complex(v[2 * i], v[2 * i + 1]);
  for (const Case& c : with_header) {
    const std::string name = std::string(c.name) + " (seed " + std::to_string(seed) + ")";
    // The comment has two lines, and the reader has to skip both to reach the dimensions.
    write_matrix(path.c_str(), real, "first\nsecond", c.flags);
    Matrix<double> m;
    read_matrix(path.c_str(), m);
    ASSERT_EQ(m.rows(), 4u) << name;
    ASSERT_EQ(m.cols(), 5u) << name;
    for (std::size_t i = 0; i < 20; i++) expect_close(m.begin()[i], real.begin()[i], c.flags, name);

    write_matrix(path.c_str(), z, nullptr, c.flags);
    Matrix<complex> w;
    read_matrix(path.c_str(), w);
    ASSERT_EQ(w.rows(), 4u) << name;
    ASSERT_EQ(w.cols(), 5u) << name;
    for (std::size_t i = 0; i < 20; i++) {
      expect_close(w.begin()[i].re, z.begin()[i].re, c.flags, name);
      expect_close(w.begin()[i].im, z.begin()[i].im, c.flags, name);
    }

    // The halves of a hypercomplex set come back as one matrix of interleaved rows.
    const Matrix<complex> b(4, 5, complex(0.5, -0.5));
    // Two matrices of 4 rows are written to one file, so 8 rows come back.
    write_hypercomplex(path.c_str(), z, b, "pair", c.flags);
    read_matrix(path.c_str(), w);
    ASSERT_EQ(w.rows(), 8u) << name;
    ASSERT_EQ(w.cols(), 5u) << name;
    for (std::size_t r = 0; r < 8; r++)
      for (std::size_t k = 0; k < 5; k++) {
        // Even rows come from z and odd ones from b: row 5 is row 2 of b.
        const complex want = r % 2 ? b(r / 2, k) : z(r / 2, k);
        expect_close(w(r, k).re, want.re, c.flags, name);
        expect_close(w(r, k).im, want.im, c.flags, name);
      }
  }

  // Headerless text needs a row per line; the columns come from the first line.
  for (int flags : {RMAT_ROWS, RMAT_ROWS | RMAT_PRECISE}) {
    // A comment can stand in a file without a header too; it must not be taken for the line that
    // fixes the columns.
    write_matrix(path.c_str(), real, "a comment", flags);
    Matrix<double> m;
    read_matrix(path.c_str(), m);
    ASSERT_EQ(m.rows(), 4u);
    ASSERT_EQ(m.cols(), 5u);
    for (std::size_t i = 0; i < 20; i++) expect_close(m.begin()[i], real.begin()[i], flags, "rows");
  }
  // Without rows every value has a line of its own: a column.
  write_matrix(path.c_str(), real, nullptr, 0);
  // The shape is lost in this format: 4 x 5 elements come back as 20 x 1.
  Matrix<double> column;
  read_matrix(path.c_str(), column);
  EXPECT_EQ(column.rows(), 20u);
  EXPECT_EQ(column.cols(), 1u);
  // Headerless binary is for lists only.
  write_matrix(path.c_str(), real, nullptr, RMAT_BINARY);
  expect_refusals({
      {"headerless binary", [&] { read_matrix(path.c_str(), column); }, "Failed",
       "Can't read raw binary file"},
  });
}

// Lists have no shape to lose, so the formats without a header must read back too, including plain
// binary.
TEST(read_list, ReadsWhatTheListWriterWrites) {
  const TemporaryDirectory dir;
  const std::string path = dir.file("list");
  const std::vector<double> v = random_values(3000, 23);  // past the first 1024 of room
  // The cast is there because the constructor takes a pointer to non-const. The list itself is
  // const and is only written to the file.
  const BaseList<double> reals(static_cast<long>(v.size()), const_cast<double*>(v.data()));
  for (int flags : {0, RMAT_ROWS, RMAT_PRECISE, RMAT_BINARY}) {
    const std::string name = "flags " + std::to_string(flags) + " (seed 23)";
    write_list(path.c_str(), reals, flags);
    List<double> back;
    read_list(path.c_str(), back);
    ASSERT_EQ(back.size(), v.size()) << name;
    for (std::size_t i = 0; i < v.size(); i++) expect_close(back[i], v[i], flags, name);
  }
  // 1500 pairs use up all 3000 random values.
  List<complex> z(1500);
  for (std::size_t i = 0; i < 1500; i++) z[i] = complex(v[2 * i], v[2 * i + 1]);
  // The header flag is included to show that a list written with it still reads back as the same
  // values.
  for (int flags : {0, RMAT_HEADER, RMAT_ROWS | RMAT_PRECISE, RMAT_BINARY}) {
    const std::string name = "complex, flags " + std::to_string(flags) + " (seed 23)";
    write_list(path.c_str(), z, flags);
    List<complex> back;
    read_list(path.c_str(), back);
    ASSERT_EQ(back.size(), z.size()) << name;
    for (std::size_t i = 0; i < z.size(); i++) {
      expect_close(back[i].re, z[i].re, flags, name);
      expect_close(back[i].im, z[i].im, flags, name);
    }
  }
}

// Hands out a fixed number of values and records how many were asked for each time.
std::vector<std::size_t> asked;
// Shared with the test through these two globals, since the reader is passed as a plain function;
// a test has to set both before each run.
std::size_t remaining = 0;
// Keeps the contract of a raw reader: it returns how many values it stored, and fewer than asked
// means the end. The values count down across calls, so with 5000 to give the second call starts
// at 3976 and a gap or overlap between the pieces would show.
std::size_t counting_reader(std::FILE*, double* dest, std::size_t n) {
  asked.push_back(n);
  const std::size_t given = n < remaining ? n : remaining;
  for (std::size_t i = 0; i < given; i++) dest[i] = static_cast<double>(remaining - i);
  remaining -= given;
  return given;
}

// The room grows 1024, 2048, 4096, 8192, and each request asks for the part still free. After 1024
// + 1024 + 2048 = 4096 values the request for 4096 more brings 904, and this short count ends the
// reading.
TEST(read_raw_vector, DoublesItsRoom) {
  asked.clear();
  remaining = 5000;
  // The file pointer can be null here because counting_reader does not use it.
  const List<double> values = read_raw_vector(nullptr, counting_reader);
  EXPECT_EQ(asked, (std::vector<std::size_t>{1024, 1024, 2048, 4096}));
  ASSERT_EQ(values.size(), 5000u);
  EXPECT_EQ(values[0], 5000.0);
  // The first and last values show that the earlier contents survive each growth and that the list
  // is cut to the values received.
  EXPECT_EQ(values[4999], 1.0);
  asked.clear();
  remaining = 1024;  // exactly the first room: one more call finds the end
  EXPECT_EQ(read_raw_vector(nullptr, counting_reader).size(), 1024u);
  // The second request returns 0 values, and the room added for it must not show in the size.
  EXPECT_EQ(asked, (std::vector<std::size_t>{1024, 1024}));
}

}  // namespace matrix_reader_test
}  // namespace korvex
