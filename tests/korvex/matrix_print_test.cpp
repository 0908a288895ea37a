// The matrix printers: exact texts of each element type, complex view, precision and width,
// the pattern form, and the settings they leave behind.
#include "korvex/matrix_print"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "contents_testing.h"
#include "korvex/Exceptions"
#include "korvex/Matrix"
#include "korvex/complex"
#include "korvex/ostream_controller"
#include "list_testing.h"

namespace korvex {
namespace matrix_print_test {

using testing::expect_refusals;
using testing::matrix_of;

// NaN and infinity show how the printers treat values that are not finite: as words in the number
// form and as '!' in the pattern form.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Counts the flushes that reach the buffer.
class FlushCounter : public std::stringbuf {
 public:
  int flushes = 0;

 protected:
  // Flushing a stream calls sync on its buffer, so counting here counts the flushes. The base call
  // keeps the usual behaviour.
  int sync() override {
    flushes++;
    return std::stringbuf::sync();
  }
};

// A stream with its own settings record, so that the shared default stays untouched.
struct Output {
  // With the defaults the print follows the stream's own precision and shows complex numbers as
  // pairs. Tests change the settings after construction and the stream follows, so it is this
  // member that is attached, not a snapshot.
  explicit Output(int matrixprecision = -1, int complexview = 0) {
    settings.matrixprecision = matrixprecision;
    settings.complexview = complexview;
    set_ostream_controller(stream, settings);
  }
  std::string text() const { return buffer.str(); }

  // The order of the members matters: the stream is built on the address of the buffer, so the
  // buffer comes first and is destroyed last of the two.
  ostream_controller settings;
  FlushCounter buffer;
  std::ostream stream{&buffer};
};

// A rows x cols matrix that has a shape but no storage.
template <class T>
Matrix<T> without_storage(long rows, long cols) {
  return Matrix<T>(rows, cols, static_cast<const T*>(nullptr), mxflag::nondynamic);
}

// A matrix without elements prints its shape in one line, whether a dimension is 0 or the storage
// is missing.
TEST(MatrixPrint, Undefined) {
  struct Case {
    const char* name;
    std::function<void(std::ostream&)> print;
    const char* text;
  };
  const Case cases[] = {
      {"double 0x0", [](std::ostream& o) { o << Matrix<double>(); }, "<empty> [0 x 0]\n"},
      {"complex 2x3", [](std::ostream& o) { o << without_storage<complex>(2, 3); },
       "<empty> [2 x 3]\n"},
      {"double 2x0", [](std::ostream& o) { o << Matrix<double>(2, 0); }, "<empty> [2 x 0]\n"},
      {"bool 0x0", [](std::ostream& o) { o << Matrix<bool>(); }, "<empty> [0 x 0]\n"},
      {"complex pattern", [](std::ostream& o) { print_nonzero_pattern(o, Matrix<complex>(), 0); },
       "<empty> [0 x 0]\n"},
      // The empty form comes before the tolerance is checked.
      {"double pattern, negative tolerance",
       [](std::ostream& o) { print_nonzero_pattern(o, without_storage<double>(2, 3), -1); },
       "<empty> [2 x 3]\n"},
      {"bool pattern", [](std::ostream& o) { print_nonzero_pattern(o, Matrix<bool>(0, 4)); },
       "<empty> [0 x 4]\n"},
  };
  for (const Case& c : cases) {
    // Precision 0 would select the pattern form for a matrix with elements; the empty text must be
    // the same under all three settings.
    for (const int precision : {-1, 0, 3}) {
      Output out(precision);
      out.stream.width(12);  // not applied to the empty form
      c.print(out.stream);
      EXPECT_EQ(out.text(), c.text) << c.name << ", precision " << precision;
      // The width is reset even though it was not applied, so it cannot leak into the next output.
      EXPECT_EQ(out.stream.width(), 0) << c.name;
    }
  }
}

// A matrixprecision of -1 means the stream's precision. View 0 prints pairs in brackets, view 1
// prints both parts with an i, and view 2 leaves out zero parts and ends each element with a tab.
struct ComplexCase {
  const char* name;
  int matrixprecision;
  int complexview;
  int width;  // of the stream when the print starts
  long rows, cols;
  std::vector<complex> elements;
  const char* text;
};

// Each number gets a field two wider than the precision, so precision 3 gives " 1.23" in 5. A
// stream width beyond the field adds the excess once for each part: width 10 over a field of 8
// leaves 2 * 2 = 4 blanks after the element. Otherwise one blank follows.
TEST(MatrixPrint, Complex) {
  const complex i(0, 1);
  const ComplexCase cases[] = {
      // Stream precision 6: each number in a field of 8.
      {"defaults", -1, 0, 0, 1, 2, {1, i}, "(       1,       0) (       0,       1) \n"},
      {"stream width 10",
       -1,
       0,
       10,
       1,
       2,
       {1, i},
       "(       1,       0)    (       0,       1)    \n"},
      {"stream width below the field", -1, 0, 3, 1, 1, {1}, "(       1,       0) \n"},
      {"precision 3",
       3,
       0,
       0,
       2,
       1,
       {{1.23456, 2}, {-0.5, 1e-7}},
       "( 1.23,    2) \n( -0.5,1e-07) \n"},
      {"view 1", 2, 1, 0, 1, 2, {1, {2.5, -1}}, "   1  +0i  2.5  -1i \n"},
      {"view 1, stream width 9", 2, 1, 9, 1, 2, {1, 2}, "   1  +0i             2  +0i          \n"},
      {"view 2", 2, 2, 0, 2, 2, {1, i, {2, 1}, 0}, "   1 \ti \t\n   2+i \t   0 \t\n"},
      {"view 2 ignores the width", 2, 2, 20, 1, 2, {{3, -2}, {0, 2}}, "   3  -2i \t   2i \t\n"},
  };
  for (const ComplexCase& c : cases) {
    Output out(c.matrixprecision, c.complexview);
    out.stream.width(c.width);
    out.stream << matrix_of<complex>(c.rows, c.cols, c.elements);
    EXPECT_EQ(out.text(), c.text) << c.name;
    // The printer changes the stream's precision while it works, so the stream's default of 6 has
    // to be back afterwards.
    EXPECT_EQ(out.stream.precision(), 6) << c.name;
    EXPECT_EQ(out.stream.width(), 0) << c.name;
  }
}

// The same layout as the complex cases without a view, which has no meaning for real numbers.
struct RealCase {
  const char* name;
  int matrixprecision;
  int width;
  long rows, cols;
  std::vector<double> elements;
  const char* text;
};

// The field equals the precision here, without the two extra places of the complex form. Width 10
// over a field of 6 leaves 4 blanks after each number; width 5 over a field of 3 leaves 2.
TEST(MatrixPrint, Double) {
  const RealCase cases[] = {
      {"defaults", -1, 0, 2, 2, {1.5, -2, 3, 0}, "   1.5     -2 \n     3      0 \n"},
      {"stream width 10", -1, 10, 1, 2, {1.5, -2}, "   1.5        -2    \n"},
      // The matrix precision is only the field width; the digits are the stream's.
      {"precision 3", 3, 0, 1, 2, {1.23456, 7}, "1.23456   7 \n"},
      {"precision 3, stream width 5", 3, 5, 1, 2, {1, 2}, "  1    2  \n"},
      {"NaN and infinity", -1, 0, 1, 2, {nan, -inf}, "   nan   -inf \n"},
  };
  for (const RealCase& c : cases) {
    Output out(c.matrixprecision);
    out.stream.width(c.width);
    out.stream << matrix_of<double>(c.rows, c.cols, c.elements);
    EXPECT_EQ(out.text(), c.text) << c.name;
    EXPECT_EQ(out.stream.precision(), 6) << c.name;
    EXPECT_EQ(out.stream.width(), 0) << c.name;
  }
}

// Without a matrix precision the stream's 3 sets both the digits and the field. The four
// characters of 3.14 overflow the field of 3 rather than being cut.
TEST(MatrixPrint, DoubleFollowsTheStreamPrecision) {
  Output out;
  out.stream.precision(3);
  out.stream << matrix_of<double>(1, 2, {3.14159, 2});
  EXPECT_EQ(out.text(), "3.14   2 \n");
}

// Truth values follow the stream's boolalpha flag. In the second print the field is 4 and the
// stream width 6, so 2 blanks follow each word, and the five letters of false simply overflow.
TEST(MatrixPrint, Bool) {
  bool elements[4] = {true, false, false, true};
  const Matrix<bool> m(2, 2, elements);
  Output plain;
  plain.stream << m;
  EXPECT_EQ(plain.text(), "     1      0 \n     0      1 \n");
  Output words(4);
  words.stream.width(6);
  words.stream << std::boolalpha << m;
  EXPECT_EQ(words.text(), "true  false  \nfalse  true  \n");
}

// In the pattern form '.' stands for an element within the tolerance, 'X' for one beyond it and
// '!' for one that is not finite. Truth values use 'T' and '.' and take no tolerance.
TEST(MatrixPrint, Pattern) {
  struct Case {
    const char* name;
    std::function<void(std::ostream&)> print;
    const char* text;
  };
  const std::vector<double> reals = {1e-12, 1, nan, 0};
  const std::vector<complex> complexes = {1e-12, 1, nan, 0};
  const Case cases[] = {
      {"double",
       [&](std::ostream& o) { print_nonzero_pattern(o, matrix_of<double>(2, 2, reals), 1e-10); },
       ".X\n!.\n"},
      {"complex",
       [&](std::ostream& o) {
         print_nonzero_pattern(o, matrix_of<complex>(2, 2, complexes), 1e-10);
       },
       ".X\n!.\n"},
      {"double: at the tolerance, negative, infinite",
       [](std::ostream& o) {
         // Magnitudes count, and the bound belongs to the zeros: 0.5 and -0.5 print as '.', while
         // -0.6 prints as 'X'.
         print_nonzero_pattern(o, matrix_of<double>(1, 4, {0.5, -0.6, -inf, -0.5}), 0.5);
       },
       ".X!.\n"},
      {"complex: either part not finite",
       [](std::ostream& o) {
         print_nonzero_pattern(o, matrix_of<complex>(1, 3, {{0, nan}, {inf, 0}, {0, 0}}), 1);
       },
       "!!.\n"},
      // Squares are compared, so the sign of the tolerance does not matter.
      {"complex: negative tolerance",
       [](std::ostream& o) {
         // The threshold becomes 0.25: the squares are 0.09, 0.36 and 0.25, so the middle element
         // alone exceeds it.
         print_nonzero_pattern(o, matrix_of<complex>(3, 1, {{0.3, 0}, {0, -0.6}, {-0.5, 0}}), -0.5);
       },
       ".\nX\n.\n"},
      {"bool",
       [](std::ostream& o) {
         bool b[6] = {true, false, false, false, true, true};
         print_nonzero_pattern(o, Matrix<bool>(2, 3, b));
       },
       "T..\n.TT\n"},
  };
  for (const Case& c : cases) {
    Output out;
    c.print(out.stream);
    EXPECT_EQ(out.text(), c.text) << c.name;
    // A pattern is flushed once per print, not once per row.
    EXPECT_EQ(out.buffer.flushes, 1) << c.name;
  }
}

// Precision 0 turns the ordinary stream operator into the pattern printer. The record's default
// tolerance hides 1e-12 here.
TEST(MatrixPrint, PrecisionZeroPrintsThePattern) {
  Output out(0);
  out.stream << matrix_of<complex>(2, 2, {1e-12, 1, nan, 0});
  EXPECT_EQ(out.text(), ".X\n!.\n");
  EXPECT_EQ(out.buffer.flushes, 1);

  // The record's tolerance is the threshold.
  Output loose(0);
  // Set after the stream was attached and still effective. The element equal to 2 counts as zero,
  // so 3 alone is marked.
  loose.settings.tolerance = 2;
  loose.stream << matrix_of<double>(1, 3, {1, 2, 3});
  EXPECT_EQ(loose.text(), "..X\n");

  Output truth(0);
  bool b[2] = {false, true};
  truth.stream << Matrix<bool>(1, 2, b);
  EXPECT_EQ(truth.text(), ".T\n");
}

TEST(MatrixPrint, Refusals) {
  Output out;
  Output negative(0);
  negative.settings.tolerance = -1;
  // Precision 3 differs from the stream's 6, which makes a missing restore visible below; 7 is a
  // view that the printer does not know.
  Output bad_view(3, 7);
  expect_refusals({
      {"double pattern, tolerance -1",
       [&] { print_nonzero_pattern(out.stream, matrix_of<double>(1, 1, {1}), -1); },
       "Invalid parameter", "checksnonzero_tolerance"},
      {"precision 0, negative record tolerance",
       [&] { negative.stream << matrix_of<double>(1, 1, {1}); }, "Invalid parameter",
       "checksnonzero_tolerance"},
      {"unknown complex view", [&] { bad_view.stream << matrix_of<complex>(1, 1, {1}); },
       "Internal error", "ostream_controller::print"},
  });
  // The refusals come before any output, so no half-printed matrix is left in the streams.
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(negative.text(), "");
  EXPECT_EQ(bad_view.text(), "");
  // The precision set for the print is restored when it fails.
  EXPECT_EQ(bad_view.stream.precision(), 6);
}

TEST(MatrixPrint, StandardOutput) {
  const Matrix<double> m = matrix_of<double>(1, 2, {1, 2});
  const Matrix<complex> z = matrix_of<complex>(1, 1, {complex(1, -1)});
  // The expected text comes from the stream operator, so this test fixes that print writes the
  // same thing to standard output, not what the format is.
  std::ostringstream expected;
  expected << m << z;
  ::testing::internal::CaptureStdout();
  print(m);
  print(z);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), expected.str());
}

// Streams without a record of their own share the default, and so its matrix precision.
TEST(MatrixPrint, SharedDefaultPrecision) {
  std::ostringstream a, b;
  // This is a reference to the shared record, so the manipulators below, although applied to a,
  // change what b prints.
  ostream_controller& shared = get_ostream_controller(a);
  // The copy has to be taken before the first change, as it is what puts the record back for later
  // tests in the same process.
  const ostream_controller saved = shared;
  const Matrix<double> m = matrix_of<double>(1, 2, {0, 2});
  a << setmatrixprecision(0);
  b << m;
  a << setmatrixprecision(2);
  b << m;
  // Restored before the last print, which therefore returns to the field of 6. The three lines are
  // the pattern, a field of 2 and the default.
  shared = saved;
  b << m;
  EXPECT_EQ(b.str(), ".X\n 0  2 \n     0      2 \n");
}

}  // namespace matrix_print_test
}  // namespace korvex
