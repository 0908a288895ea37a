// The plain matrix writer: header, comment lines, separators, digits and binary layout.
#include "korvex/matrix_files"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "korvex/Exceptions"

namespace korvex {
namespace {

// Collects what a stream writer produces.
class Capture {
 public:
  Capture() : fp_(open_memstream(&buffer_, &size_)) {}
  ~Capture() {
    if (fp_) std::fclose(fp_);
    std::free(buffer_);
  }
  FILE* stream() { return fp_; }
  std::string text() {
    std::fflush(fp_);
    return std::string(buffer_, size_);
  }

 private:
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  FILE* fp_;
};

Matrix<double> real_2x3() {
  const double values[] = {1, 2.5, -3, 4, 1e-7, 1.0 / 3};
  return Matrix<double>(2, 3, values);
}

Matrix<complex> complex_2x2() {
  const complex values[] = {{1, 2}, {3, -4}, {0.5, 0}, {-1, 1.0 / 3}};
  return Matrix<complex>(2, 2, values);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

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
  write_matrix(out.stream(), real_2x3(), nullptr, RMAT_HEADER | RMAT_BINARY | RMAT_PRECISE);
  const std::string text = out.text();
  const std::string head = "RMATB RR\n2 3\n";
  ASSERT_EQ(text.size(), head.size() + 24);
  EXPECT_EQ(text.substr(0, head.size()), head);
  float values[6];
  std::memcpy(values, text.data() + head.size(), sizeof values);
  const Matrix<double> m = real_2x3();
  for (int i = 0; i < 6; i++) EXPECT_EQ(values[i], static_cast<float>(m.begin()[i])) << i;
}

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

TEST(write_matrix, EmptyMatrixWritesNoValues) {
  Capture out;
  write_matrix(out.stream(), Matrix<double>(), nullptr, RMAT_HEADER | RMAT_ROWS);
  EXPECT_EQ(out.text(), "RMAT RR\n0 0\n");
}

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
  const std::string path = ::testing::TempDir() + "write_matrix_named";
  write_matrix(path.c_str(), complex_2x2(), nullptr, RMAT_ROWS | RMAT_PRECISE);
  EXPECT_EQ(read_file(path), "1 2 3 -4 \n0.5 0 -1 0.33333333333333 \n");
  // Rewritten, not appended to.
  write_matrix(path.c_str(), real_2x3(), nullptr, RMAT_ROWS);
  EXPECT_EQ(read_file(path), "1 2.5 -3 \n4 1e-07 0.333333 \n");
  std::remove(path.c_str());

  const std::string missing = ::testing::TempDir() + "no/such/directory/file";
  try {
    write_matrix(missing.c_str(), real_2x3());
    ADD_FAILURE() << "nothing thrown";
  } catch (const OpenFailed& exc) {
    EXPECT_EQ(std::string(exc.message()), missing);
  }
}

}  // namespace
}  // namespace korvex
