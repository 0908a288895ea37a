// The matrix printers: elements in fields under the stream's settings, or the non-zero pattern.
#include "korvex/matrix_print"

#include <cmath>
#include <iostream>
#include <ostream>

#include "korvex/Exceptions"
#include "korvex/Matrix"
#include "korvex/complex"
#include "korvex/ostream_controller"

namespace korvex {

namespace {

// Takes the stream's field width, leaving 0 in its place.
int take_width(std::ostream& ostr) {
  const int width = static_cast<int>(ostr.width());
  // A width left set would apply to whatever is put first, such as the "<empty>" text. The callers
  // use the returned value to work out the gaps between elements.
  ostr.width(0);
  return width;
}

// Puts the stream's precision back when the print ends, also through an exception.
class precision_saver {
 public:
  explicit precision_saver(std::ostream& ostr) : ostr_(ostr), precision_(ostr.precision()) {}
  ~precision_saver() { ostr_.precision(precision_); }
  precision_saver(const precision_saver&) = delete;
  precision_saver& operator=(const precision_saver&) = delete;

 private:
  std::ostream& ostr_;
  std::streamsize precision_;
};

template <class T>
std::ostream& print_empty(std::ostream& ostr, const Matrix<T>& m) {
  return ostr << "<empty> [" << m.rows() << " x " << m.cols() << "]\n";
}

void put_spaces(std::ostream& ostr, int count) {
  // At least one space is put, so neighbouring elements stay apart when the width is too small. It
  // also keeps a negative count out of the countdown loop.
  if (count < 1) count = 1;
  while (count--) ostr.put(' ');
}

char pattern_symbol(double x, double tolerance) {
  // This test comes first because a NaN fails every comparison and would otherwise show as '.'.
  if (!std::isfinite(x)) return '!';
  return std::fabs(x) > tolerance ? 'X' : '.';
}

// Compares squares to avoid a square root, so the caller must pass the tolerance already squared.
char pattern_symbol(const complex& z, double squared_tolerance) {
  if (!std::isfinite(z.re) || !std::isfinite(z.im)) return '!';
  return norm(z) > squared_tolerance ? 'X' : '.';
}

char pattern_symbol(bool b) { return b ? 'T' : '.'; }

// symbol(element) for each element, rows separated by "\n", then endl.
template <class T, class Symbol>
std::ostream& print_pattern(std::ostream& ostr, const Matrix<T>& m, Symbol symbol) {
  for (std::size_t r = 0; r < m.rows(); r++) {
    // The newline goes before each row but the first, and the endl after the loop closes the last
    // row, so no blank line follows.
    if (r) ostr.put('\n');
    const T* const row = m.row_start(r);
    for (std::size_t c = 0; c < m.cols(); c++) ostr.put(symbol(row[c]));
  }
  return ostr << std::endl;
}

// Rows of elements put by put_element, each followed by a gap; p and w as documented.
template <class T, class PutElement, class PutGap>
void print_rows(std::ostream& ostr, const Matrix<T>& m, PutElement put_element, PutGap put_gap) {
  for (std::size_t r = 0; r < m.rows(); r++) {
    const T* const row = m.row_start(r);
    for (std::size_t c = 0; c < m.cols(); c++) {
      put_element(row[c]);
      // The gap follows the last element of a row too, so lines end in white space.
      put_gap();
    }
    ostr.put('\n');
  }
}

// The matrix precision, a negative one replaced by the stream's.
int element_precision(const ostream_controller& settings, const std::ostream& ostr) {
  const int p = settings.matrixprecision;
  return p < 0 ? static_cast<int>(ostr.precision()) : p;
}

// Each element gets a field of p characters and then a gap that fills up to width. With width 10
// and p = 4 the gap is 6 spaces; with width 0 it would be -4, which put_spaces turns into one
// space. Here p is only a field width: the stream's own precision still decides the digits.
template <class T>
std::ostream& print_real_elements(std::ostream& ostr, const Matrix<T>& m, int width) {
  const int p = element_precision(get_ostream_controller(ostr), ostr);
  print_rows(
      ostr, m,
      [&ostr, p](const T& x) {
        // The width has to be set for each element because a formatted insertion resets it to 0.
        ostr.width(p);
        ostr << x;
      },
      [&ostr, gap = width - p] { put_spaces(ostr, gap); });
  return ostr;
}

}  // namespace

// The width is taken before anything is written, then an empty matrix, the pattern and the
// elements are tried in that order. The pattern and empty cases return before the precision is
// touched.
std::ostream& operator<<(std::ostream& ostr, const Matrix<complex>& m) {
  const int width = take_width(ostr);
  if (m.empty()) return print_empty(ostr, m);
  const ostream_controller& settings = get_ostream_controller(ostr);
  // A matrix precision of 0 selects the pattern instead of numbers.
  if (settings.matrixprecision == 0) return print_nonzero_pattern(ostr, m, settings.tolerance);
  // Must be built before the precision changes below, since it records the value to put back.
  const precision_saver saved(ostr);
  // A negative setting skips this, and element_precision then takes the stream's own precision.
  if (settings.matrixprecision > 0) ostr.precision(settings.matrixprecision);
  const int p = element_precision(settings, ostr);
  const int field = p + 2;
  const bool tab_gap = settings.complexview == 2;
  print_rows(
      ostr, m, [&ostr, &settings, field](const complex& z) { settings.print(ostr, z, field); },
      [&ostr, tab_gap, gap = 2 * (width - field)] {
        // In this view the requested width has no effect on the gap.
        if (tab_gap)
          ostr << " \t";
        else
          put_spaces(ostr, gap);
      });
  return ostr;
}

std::ostream& operator<<(std::ostream& ostr, const Matrix<double>& m) {
  const int width = take_width(ostr);
  if (m.empty()) return print_empty(ostr, m);
  const ostream_controller& settings = get_ostream_controller(ostr);
  if (settings.matrixprecision == 0) return print_nonzero_pattern(ostr, m, settings.tolerance);
  return print_real_elements(ostr, m, width);
}

// Elements go through the same template as doubles, so the stream's own flags decide how a bool is
// written.
std::ostream& operator<<(std::ostream& ostr, const Matrix<bool>& m) {
  const int width = take_width(ostr);
  if (m.empty()) return print_empty(ostr, m);
  if (get_ostream_controller(ostr).matrixprecision == 0) return print_nonzero_pattern(ostr, m);
  return print_real_elements(ostr, m, width);
}

std::ostream& print_nonzero_pattern(std::ostream& ostr, const Matrix<complex>& m,
                                    double tolerance) {
  // A direct call may arrive with a width set, which would pad the first item written.
  ostr.width(0);
  if (m.empty()) return print_empty(ostr, m);
  const double squared = tolerance * tolerance;
  return print_pattern(ostr, m, [squared](const complex& z) { return pattern_symbol(z, squared); });
}

std::ostream& print_nonzero_pattern(std::ostream& ostr, const Matrix<double>& m, double tolerance) {
  ostr.width(0);
  if (m.empty()) return print_empty(ostr, m);
  // An empty matrix has already returned, so its tolerance is not checked.
  if (tolerance < 0.0) throw InvalidParameter("checksnonzero_tolerance");
  return print_pattern(ostr, m, [tolerance](double x) { return pattern_symbol(x, tolerance); });
}

std::ostream& print_nonzero_pattern(std::ostream& ostr, const Matrix<bool>& m) {
  ostr.width(0);
  if (m.empty()) return print_empty(ostr, m);
  return print_pattern(ostr, m, [](bool b) { return pattern_symbol(b); });
}

void print(const Matrix<complex>& m) { std::cout << m; }

void print(const Matrix<double>& m) { std::cout << m; }

}  // namespace korvex
