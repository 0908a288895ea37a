// One SIMPSON file per row: the file names, the index widths and limits, and the rows'
// contents.
#include "korvex/simpson_rows"

#include <gtest/gtest.h>

#include <string>

#include "file_testing.h"
#include "korvex/Exceptions"
#include "list_testing.h"

namespace korvex {
namespace simpson_rows_test {

using testing::expect_refusals;
using testing::read_bytes;
using testing::TemporaryDirectory;

// The dot counts as an extension only when it is fourth from the end and something stands before
// it, so "ab.c" and "dir.d/file" get the text at the very end. A '\0' separator is left out
// altogether, while any other separator is written even when the text is empty, as "out_.spe"
// shows.
TEST(insert_before_extension, JoinsBeforeAFourCharacterExtension) {
  struct Case {
    const char* name;
    const char* text;
    char c;
    const char* result;
  };
  const Case cases[] = {
      {"a.fid", "x", '_', "a_x.fid"},
      {"name", "x", '_', "name_x"},
      {"run.fid", "x", '\0', "runx.fid"},
      {".fid", "x", '_', ".fid_x"},  // too short to have an extension
      {"ab.c", "1", '_', "ab.c_1"},
      {"xy.abc", "1", '-', "xy-1.abc"},
      {"dir.d/file", "2", '_', "dir.d/file_2"},
      {"out.spe", "", '_', "out_.spe"},
      {"", "x", '\0', "x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(insert_before_extension(c.name, c.text, c.c), c.result) << c.name << " " << c.text;
}

// A matrix whose row r holds (r, k) at column k.
Matrix<complex> numbered_rows(long rows, long cols) {
  Matrix<complex> m(rows, cols);
  for (long r = 0; r < rows; r++)
    for (long k = 0; k < cols; k++) m(r, k) = complex(r, k);
  return m;
}

TEST(write_simpson_rows, OneFilePerRow) {
  const TemporaryDirectory dir;
  // Eleven rows is the smallest count whose last index, 10, needs two digits, so rows 0 to 9 must
  // be padded with a zero.
  const Matrix<complex> m = numbered_rows(11, 2);
  write_simpson_rows(dir.file("out.spe"), m, true, 2000.0);
  std::string names;
  for (int r = 0; r <= 10; r++)
    names += (r ? " out" : "out") + std::string(r < 10 ? "0" : "") + std::to_string(r) + ".spe";
  EXPECT_EQ(dir.listing(), names);
  // Row 7 holds (7, 0) and (7, 1), so these bytes also prove that the number in the file name
  // matches the row written.
  EXPECT_EQ(read_bytes(dir.file("out07.spe")),
            "SIMP\nNP=2\nSW=2000\nTYPE=SPE\nFORMAT=TEXT\nDATA\n7 0\n7 1\nEND\n");

  const TemporaryDirectory plain;
  write_simpson_rows(plain.file("row"), numbered_rows(3, 1), false, 10.0, 400.5);
  EXPECT_EQ(plain.listing(), "row0 row1 row2");
  EXPECT_EQ(read_bytes(plain.file("row2")),
            "SIMP\nNP=1\nSW=10\nSFRQ=400.5\nTYPE=FID\nFORMAT=TEXT\nDATA\n2 0\nEND\n");
}

TEST(simpson_controller, IndexWidthsAndLimits) {
  struct Case {
    std::size_t rows;
    std::size_t row;
    const char* file;  // null: refused
  };
  // The index width is the number of digits in rows - 1: 10 rows give one digit, 11 give two, 101
  // give three. The refusal follows that width and not the declared count, so 11 rows still accept
  // row 99 but not row 100.
  const Case cases[] = {
      {0, 0, "r0.fid"},     {1, 0, "r0.fid"},        {10, 9, "r9.fid"},     {10, 10, nullptr},
      {11, 10, "r10.fid"},  {11, 99, "r99.fid"},     {11, 100, nullptr},    {100, 5, "r05.fid"},
      {101, 5, "r005.fid"}, {1000, 999, "r999.fid"}, {1000, 1000, nullptr},
  };
  const complex point(1, 1);
  const BaseList<complex> data(1, const_cast<complex*>(&point));
  for (const Case& c : cases) {
    // A new directory for each case means the listing shows what this one write produced, or
    // nothing at all when the row is refused.
    const TemporaryDirectory dir;
    const simpson_controller controller(dir.file("r.fid"), c.rows);
    const std::string name = std::to_string(c.rows) + " rows, row " + std::to_string(c.row);
    if (c.file) {
      controller.write(c.row, data, false, 1.0);
      EXPECT_EQ(dir.listing(), c.file) << name;
    } else {
      expect_refusals({
          {name.c_str(), [&] { controller.write(c.row, data, false, 1.0); }, "Invalid parameter",
           "simpson_controller: row exceeds previously declared maximum"},
      });
      EXPECT_EQ(dir.listing(), "") << name;
    }
  }
  expect_refusals({
      {"1001 rows", [] { simpson_controller("out.spe", 1001); }, "Invalid parameter",
       "simpson_controller: row output cannot be used for >1000 rows"},
      {"undefined matrix", [] { write_simpson_rows("out.spe", Matrix<complex>(), false, 1.0); },
       "Undefined", "write_simpson_rows"},
  });
}

}  // namespace simpson_rows_test
}  // namespace korvex
