// Hand-made hostile files given to the MAT, SIMPSON and plain matrix readers: each must be
// refused with one exact exception class and message, never read as something the file
// does not say.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <typeinfo>

#include "file_testing.h"
#include "korvex/Exceptions"
#include "korvex/List"
#include "korvex/Matrix"
#include "korvex/complex"
#include "korvex/matlab_controller"
#include "korvex/matlab_readers"
#include "korvex/matrix_reader"
#include "korvex/simpson"

namespace korvex {
namespace file_hostile_test {

using testing::TemporaryDirectory;
using testing::write_bytes;

enum class Reader {
  matrix,          // read_matrix into a real matrix
  complex_matrix,  // read_matrix into a complex matrix
  list,            // read_list into a real list
  simpson,         // read_simpson into a list
  simpson_matrix,  // read_simpson into a matrix
  simpson_pipe,    // read_simpson from a pipe holding the bytes
  mat,             // a MAT file read into a complex matrix
};

// The class the exception was made as, among those the readers throw.
const char* exact_class(const std::exception& exc) {
  const std::type_info& type = typeid(exc);
  if (type == typeid(FileCorrupt)) return "FileCorrupt";
  if (type == typeid(OpenFailed)) return "OpenFailed";
  if (type == typeid(Unsupported)) return "Unsupported";
  if (type == typeid(NoComplexRead)) return "NoComplexRead";
  if (type == typeid(Failed)) return "Failed";
  if (type == typeid(InvalidParameter)) return "InvalidParameter";
  return type.name();
}

// The 20-byte version 4 header of a matrix named "a", little-endian, then its name.
std::string v4_header(std::int32_t type, std::int32_t rows, std::int32_t cols, bool iscomplex) {
  const std::int32_t fields[5] = {type, rows, cols, iscomplex ? 1 : 0, 2};
  return std::string(reinterpret_cast<const char*>(fields), sizeof fields) + std::string("a\0", 2);
}

// Reads the file (or, for a pipe, the bytes) with the case's reader.
void read_with(Reader reader, const std::string& path, const std::string& bytes) {
  switch (reader) {
    case Reader::matrix: {
      Matrix<double> m;
      read_matrix(path.c_str(), m);
      return;
    }
    case Reader::complex_matrix: {
      Matrix<complex> m;
      read_matrix(path.c_str(), m);
      return;
    }
    case Reader::list: {
      List<double> list;
      read_list(path.c_str(), list);
      return;
    }
    case Reader::simpson: {
      List<complex> data;
      read_simpson(path.c_str(), data);
      return;
    }
    case Reader::simpson_matrix: {
      Matrix<complex> data;
      read_simpson(path.c_str(), data);
      return;
    }
    case Reader::simpson_pipe: {
      int ends[2];
      ASSERT_EQ(::pipe(ends), 0);
      ASSERT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      ::close(ends[1]);
      std::FILE* fp = ::fdopen(ends[0], "r");
      ASSERT_NE(fp, nullptr);
      List<complex> data;
      simpson_descriptor d;
      try {
        read_simpson(fp, data, d);
      } catch (...) {
        std::fclose(fp);
        throw;
      }
      std::fclose(fp);
      return;
    }
    case Reader::mat: {
      // The library appends ".mat" to the name.
      matlab_controller in(path.substr(0, path.size() - 4).c_str());
      Matrix<complex> m;
      in.read(m);
      return;
    }
  }
}

TEST(hostile_files, AreRefusedWithTheirOwnError) {
  struct Case {
    const char* name;
    Reader reader;
    std::string bytes;  // the file's bytes; "/" alone makes the file a directory
    const char* type;
    std::string message;  // '@' stands for the path
  };
  const std::string directory = "/";
  const std::string simpson_head = "SIMP\nSW=1\n";
  const Case cases[] = {
      // MAT version 4: 2^30 x 2^30 complex doubles are 2^64 bytes, which wrap to 0.
      {"v4 byte count wraps to 0", Reader::mat, v4_header(0, 1 << 30, 1 << 30, true) + "12345678",
       "FileCorrupt", "Cannot parse file: corrupt?"},
      {"v4 complex singles beyond 64 bits", Reader::mat,
       v4_header(10, INT_MAX, INT_MAX, true) + "1234", "FileCorrupt",
       "Cannot parse file: corrupt?"},
      {"v4 values one byte short", Reader::mat, v4_header(0, 1, 2, false) + "123456781234567",
       "FileCorrupt", "Cannot parse file: corrupt?"},
      {"MAT directory", Reader::mat, directory, "OpenFailed", "file_open: @ (rb): is a directory"},

      // SIMPSON header numbers are whole numbers written as such.
      {"NP in exponent notation", Reader::simpson, "SIMP\nNP=1e12\nSW=1\nDATA\n1 2\nEND\n",
       "FileCorrupt", "read_simpson: NP out of range at line 2"},
      {"NP with trailing letters", Reader::simpson, "SIMP\nNP=12abc\nSW=1\nDATA\n1 2\nEND\n",
       "Failed", "read_simpson: unable to parse '12abc' as integer at line 2"},
      {"NP small in exponent notation", Reader::simpson, simpson_head + "NP=1e1\nDATA\n1 2\nEND\n",
       "Failed", "read_simpson: unable to parse '1e1' as integer at line 3"},
      {"NI with a fraction", Reader::simpson, simpson_head + "NP=1\nNI=2.5\nDATA\n1 2\n3 4\nEND\n",
       "Failed", "read_simpson: unable to parse '2.5' as integer at line 4"},
      {"NI beyond an int in exponent notation", Reader::simpson_matrix,
       simpson_head + "NP=1\nNI=-3e9\n", "FileCorrupt", "read_simpson: NI out of range at line 4"},
      {"NP empty", Reader::simpson, simpson_head + "NP=\n", "Failed",
       "read_simpson: unable to parse '' as integer at line 3"},
      {"SIMPSON directory, list", Reader::simpson, directory, "OpenFailed",
       "read_simpson: @: is a directory"},
      {"SIMPSON directory, matrix", Reader::simpson_matrix, directory, "OpenFailed",
       "read_simpson: @: is a directory"},
      // A pipe cannot tell how much it holds: the declared size alone bounds the read.
      {"pipe declaring more than a list holds", Reader::simpson_pipe,
       simpson_head + "NP=2000000000\nNI=2\nDATA\n1 2\nEND\n", "Unsupported",
       "read_simpson: 4000000000 points are more than a list can hold"},
      {"pipe holding more points than declared", Reader::simpson_pipe,
       simpson_head + "NP=2\nDATA\n1 2\n3 4\n5 6\nEND\n", "Failed",
       "read_simpson: data section finishes with '5' not END at line 6"},

      // Headerless text: the first line is split as the values are.
      {"form feed inside the first line", Reader::matrix, "1 2\f3\n4 5\n", "FileCorrupt",
       "Truncated file?"},
      {"vertical tab inside the first line", Reader::complex_matrix, "1\v2 3\n4 5 6 7\n",
       "FileCorrupt", "Truncated file?"},
      // RMAT text files end with their values.
      {"RMAT real, a value too many", Reader::matrix, "RMAT RR\n1 2\n1 2 3\n", "FileCorrupt",
       "read_matrix: data after the 1 x 2 values declared"},
      {"RMAT real into complex, a row too many", Reader::complex_matrix, "RMAT RR\n1 2\n1 2\n3 4\n",
       "FileCorrupt", "read_matrix: data after the 1 x 2 values declared"},
      {"RMAT complex, a pair too many", Reader::complex_matrix, "RMAT RC\n1 2\n1 2\n3 4\n",
       "FileCorrupt", "read_matrix: data after the 1 x 2 values declared"},
      {"RMAT real, junk after the values", Reader::matrix, "RMAT RR\n2 1\n1\n2\n# end\n",
       "FileCorrupt", "read_matrix: data after the 2 x 1 values declared"},
      {"matrix directory", Reader::matrix, directory, "OpenFailed", "@: is a directory"},
      {"matrix directory, complex", Reader::complex_matrix, directory, "OpenFailed",
       "@: is a directory"},
      {"list directory", Reader::list, directory, "OpenFailed", "@: is a directory"},
  };
  const TemporaryDirectory dir;
  int serial = 0;
  for (const Case& c : cases) {
    const std::string path = dir.file("f" + std::to_string(serial++) + ".mat");
    if (c.bytes == directory)
      std::filesystem::create_directory(path);
    else
      write_bytes(path, c.bytes);
    std::string message = c.message;
    if (const std::size_t at = message.find('@'); at != std::string::npos)
      message.replace(at, 1, path);
    try {
      read_with(c.reader, path, c.bytes);
      ADD_FAILURE() << c.name << ": nothing thrown";
    } catch (const std::exception& exc) {
      EXPECT_STREQ(exact_class(exc), c.type) << c.name;
      const auto* library = dynamic_cast<const MatrixException*>(&exc);
      ASSERT_NE(library, nullptr) << c.name << ": not a library exception: " << exc.what();
      EXPECT_EQ(library->message(), message) << c.name;
    }
  }
}

// What the refusals above must leave alone: whole numbers as before, and the same files
// one value shorter.
TEST(hostile_files, SoundNeighboursAreRead) {
  const TemporaryDirectory dir;
  const std::string path = dir.file("ok");
  write_bytes(path, "SIMP\nNP= +2\nNI=1\nSW=1\nDATA\n1 2\n3 4\nEND\n");
  List<complex> data;
  simpson_descriptor d;
  read_simpson(path.c_str(), data, d);
  EXPECT_EQ(d.np, 2);
  EXPECT_EQ(d.ni, 1);
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[1], complex(3, 4));

  write_bytes(path, "RMAT RC\n1 2\n1 2\n  \n");
  Matrix<complex> z;
  read_matrix(path.c_str(), z);
  ASSERT_EQ(z.rows(), 1u);
  ASSERT_EQ(z.cols(), 1u);
  EXPECT_EQ(z(0, 0), complex(1, 2));

  // A pipe holding exactly what it declares.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::string text = "SIMP\nSW=1\nNP=3\nDATA\n1 2\n3 4\n5 6\nEND\n";
  ASSERT_EQ(::write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(ends[1]);
  std::FILE* fp = ::fdopen(ends[0], "r");
  ASSERT_NE(fp, nullptr);
  read_simpson(fp, data, d);
  std::fclose(fp);
  ASSERT_EQ(data.size(), 3u);
  EXPECT_EQ(data[2], complex(5, 6));
}

}  // namespace file_hostile_test
}  // namespace korvex
