// The version 4 and version 5 writers of lists, matrices, texts and lists of matrices, and
// the controller's choice among them.
#include "korvex/matlab_writers"

#include <cstdint>
#include <cstring>

#include "korvex/ExplicitList"
#include "korvex/Exceptions"
#include "korvex/ScratchList"
#include "korvex/detail/matlab_write_values.h"
#include "korvex/matlab_controller"
#include "korvex/matlab_primitives"

namespace korvex {

namespace detail {
// Streams the elements of lists and matrices into MATLAB files through visitors, callables that
// feed each element to a put function, so the same writers serve both containers. Version 4 output
// is a header followed by doubles. Version 5 output is an array that is opened, filled and closed,
// and a list of matrices nests whole arrays between the opening and the closing call. On top sit
// the matlab_controller::write overloads, which choose a writer by version and precision or hand
// write_v5_only a refusal text. An incomplete version 4 write ends in the Failed thrown here.
void matlab_write_failed() { throw Failed("WriteMATLAB: write failed"); }
}  // namespace detail

namespace {

using detail::write_matlab5_bools;
using detail::write_matlab5_numeric;

// A list is stored as a row: five elements get the dimensions 1 x 5.
ExplicitList<2, std::size_t> row_dimensions(std::size_t n) {
  return ExplicitList<2, std::size_t>(1, n);
}

// The dimensions written for a matrix: its shape, or 0 x 0 for an undefined matrix whose
// shape claims elements.
template <class T>
ExplicitList<2, std::size_t> matrix_dimensions(const Matrix<T>& a) {
  // The dimensions must multiply to what matrix_count returns. An undefined 3 x 4 matrix has no
  // elements to write and becomes 0 x 0, while a 0 x 5 matrix already has the product 0 and keeps
  // its shape.
  if (a.empty() && a.rows() * a.cols() != 0) return ExplicitList<2, std::size_t>(0, 0);
  return ExplicitList<2, std::size_t>(a.rows(), a.cols());
}

template <class T>
std::size_t matrix_count(const Matrix<T>& a) {
  // An undefined matrix counts as 0 whatever its shape says, which agrees with the test in
  // column_visitor that keeps it from reading elements.
  return a.empty() ? 0 : a.rows() * a.cols();
}

// Visits a matrix column by column, down each column.
template <class T>
auto column_visitor(const Matrix<T>& a) {
  // The callable holds a reference to the matrix, so it must not outlive it. It keeps no position
  // of its own and can be run again from the start, which write_matlab4 needs for its second pass.
  return [&a](auto&& put) {
    if (a.empty()) return;
    // MATLAB stores matrices by columns, whereas write_matrix in the plain matrix files goes by
    // rows. A 2 x 3 matrix is visited as (0,0), (1,0), (0,1), (1,1), (0,2), (1,2).
    for (std::size_t c = 0; c < a.cols(); c++)
      for (std::size_t r = 0; r < a.rows(); r++) put(a(r, c));
  };
}

// Version 4 values in one block per part.
template <class T, class Visit>
void write_matlab4(std::FILE* file, std::size_t rows, std::size_t cols, const char* name,
                   std::size_t n, Visit visit) {
  constexpr bool iscomplex = std::is_same_v<T, complex>;
  // Empty data of either type is written as a real 0 x 0 matrix with no values after the header,
  // so a 2 x 0 shape is not kept here, unlike in version 5.
  if (n == 0) {
    write_matlab4_header(file, 0, 0, name, false);
    return;
  }
  write_matlab4_header(file, rows, cols, name, iscomplex);
  detail::matlab_value_writer<double> out(file);
  // The parts are not interleaved: the first pass writes the real parts, the second the imaginary
  // ones. The list 1+2i, 3+4i goes out as 1 3 2 4.
  visit([&](const T& z) { out.put(detail::real_part(z)); });
  // This is a plain if, so the body is compiled for double too and imag_part must accept a double,
  // though the pass is then not run.
  if (iscomplex) visit([&](const T& z) { out.put(detail::imag_part(z)); });
  out.flush();
  // Complex data needs two doubles per element, so three complex values must give a count of 6.
  // The test follows the flush so that it covers the last buffered values as well.
  if (out.written() != (iscomplex ? 2 : 1) * n) detail::matlab_write_failed();
}

template <class T>
void write_cell(std::FILE* file, const BaseList<Matrix<T>>& a, const char* name, bool single) {
  // Thrown before anything is written, so an empty list leaves the file as it was.
  if (a.empty()) throw Undefined(single ? "WriteMATLAB5_single: List<>" : "WriteMATLAB5: List<>");
  // The returned start has to reach end_matlab5_array unchanged, and the elements must be written
  // between the two calls to lie inside the cell array.
  const long start =
      begin_matlab5_array(file, matlab5::mxCELL, false, row_dimensions(a.size()), name);
  for (std::size_t i = 0; i < a.size(); i++) {
    // Bool matrices are written one way whatever single says. The if constexpr also keeps the
    // single precision call from being compiled for them.
    if constexpr (std::is_same_v<T, bool>) {
      WriteMATLAB5(file, a[i], "");
    } else if (single) {
      WriteMATLAB5_single(file, a[i], "");
    } else {
      WriteMATLAB5(file, a[i], "");
    }
  }
  end_matlab5_array(file, start);
}

// The class code, the type code and T must describe the same integer, since values are passed on
// as T without conversion. The callers pin the width of T with a static_assert.
template <class T>
void write_integers(std::FILE* file, const BaseList<T>& a, const char* name, int class_code,
                    int type) {
  const long start = begin_matlab5_array(file, class_code, false, row_dimensions(a.size()), name);
  auto visit = detail::list_visitor(a);
  detail::write_matlab5_values<T>(file, type, a.size(), visit, [](T x) { return x; });
  end_matlab5_array(file, start);
}

}  // namespace

void WriteMATLAB(std::FILE* file, const BaseList<double>& a, const char* name) {
  write_matlab4<double>(file, 1, a.size(), name, a.size(), detail::list_visitor(a));
}
void WriteMATLAB(std::FILE* file, const BaseList<complex>& a, const char* name) {
  write_matlab4<complex>(file, 1, a.size(), name, a.size(), detail::list_visitor(a));
}
// The shape is passed as it stands even for an undefined matrix: matrix_count is then 0 and
// write_matlab4 writes 0 x 0 instead.
void WriteMATLAB(std::FILE* file, const Matrix<double>& a, const char* name) {
  write_matlab4<double>(file, a.rows(), a.cols(), name, matrix_count(a), column_visitor(a));
}
void WriteMATLAB(std::FILE* file, const Matrix<complex>& a, const char* name) {
  write_matlab4<complex>(file, a.rows(), a.cols(), name, matrix_count(a), column_visitor(a));
}

// The first flag passed to write_matlab5_numeric selects single precision, the second complex
// values. The eight numeric version 5 overloads differ in these flags and in the choice of visitor
// and dimensions.
void WriteMATLAB5(std::FILE* file, const BaseList<double>& a, const char* name) {
  write_matlab5_numeric(file, false, false, row_dimensions(a.size()), name, a.size(),
                        detail::list_visitor(a));
}
void WriteMATLAB5(std::FILE* file, const BaseList<complex>& a, const char* name) {
  write_matlab5_numeric(file, false, true, row_dimensions(a.size()), name, a.size(),
                        detail::list_visitor(a));
}
void WriteMATLAB5(std::FILE* file, const Matrix<double>& a, const char* name) {
  write_matlab5_numeric(file, false, false, matrix_dimensions(a), name, matrix_count(a),
                        column_visitor(a));
}
void WriteMATLAB5(std::FILE* file, const Matrix<complex>& a, const char* name) {
  write_matlab5_numeric(file, false, true, matrix_dimensions(a), name, matrix_count(a),
                        column_visitor(a));
}
void WriteMATLAB5(std::FILE* file, const BaseList<bool>& a, const char* name) {
  write_matlab5_bools(file, row_dimensions(a.size()), name, a.size(), detail::list_visitor(a));
}
void WriteMATLAB5(std::FILE* file, const Matrix<bool>& a, const char* name) {
  write_matlab5_bools(file, matrix_dimensions(a), name, matrix_count(a), column_visitor(a));
}
void WriteMATLAB5(std::FILE* file, const BaseList<unsigned long>& a, const char* name) {
  // The type codes are fixed at 64 bits, so a platform with a 4-byte unsigned long, such as 64-bit
  // Windows, stops at compile time here instead of writing values of the wrong width.
  static_assert(sizeof(unsigned long) == 8, "size_t lists are written as 64-bit integers");
  write_integers(file, a, name, matlab5::mxUINT64, matlab5::miUINT64);
}
void WriteMATLAB5(std::FILE* file, const BaseList<unsigned int>& a, const char* name) {
  static_assert(sizeof(unsigned int) == 4, "unsigned lists are written as 32-bit integers");
  write_integers(file, a, name, matlab5::mxUINT32, matlab5::miUINT32);
}
void WriteMATLAB5(std::FILE* file, const char* text, const char* name) {
  // The terminating zero is counted and written: "ab" becomes a 1 x 3 array holding 97, 98, 0. The
  // text must not be null, because strlen reads it.
  const std::size_t n = std::strlen(text) + 1;
  const long start = begin_matlab5_array(file, matlab5::mxCHAR, false, row_dimensions(n), name);
  auto visit = [text, n](auto&& put) {
    // The cast keeps bytes above 127 positive where char is signed, so 0xE9 is written as 233.
    for (std::size_t i = 0; i < n; i++) put(static_cast<unsigned char>(text[i]));
  };
  // Each byte becomes one 16-bit element with no decoding, so a character that takes two bytes in
  // UTF-8 fills two elements.
  detail::write_matlab5_values<std::uint16_t>(file, matlab5::miUINT16, n, visit,
                                              [](unsigned char c) { return c; });
  end_matlab5_array(file, start);
}
void WriteMATLAB5(std::FILE* file, const BaseList<Matrix<double>>& a, const char* name) {
  write_cell(file, a, name, false);
}
void WriteMATLAB5(std::FILE* file, const BaseList<Matrix<complex>>& a, const char* name) {
  write_cell(file, a, name, false);
}
void WriteMATLAB5(std::FILE* file, const BaseList<Matrix<bool>>& a, const char* name) {
  write_cell(file, a, name, false);
}

void WriteMATLAB5_single(std::FILE* file, const BaseList<double>& a, const char* name) {
  write_matlab5_numeric(file, true, false, row_dimensions(a.size()), name, a.size(),
                        detail::list_visitor(a));
}
void WriteMATLAB5_single(std::FILE* file, const BaseList<complex>& a, const char* name) {
  write_matlab5_numeric(file, true, true, row_dimensions(a.size()), name, a.size(),
                        detail::list_visitor(a));
}
void WriteMATLAB5_single(std::FILE* file, const Matrix<double>& a, const char* name) {
  write_matlab5_numeric(file, true, false, matrix_dimensions(a), name, matrix_count(a),
                        column_visitor(a));
}
void WriteMATLAB5_single(std::FILE* file, const Matrix<complex>& a, const char* name) {
  write_matlab5_numeric(file, true, true, matrix_dimensions(a), name, matrix_count(a),
                        column_visitor(a));
}
void WriteMATLAB5_single(std::FILE* file, const BaseList<Matrix<double>>& a, const char* name) {
  write_cell(file, a, name, true);
}
void WriteMATLAB5_single(std::FILE* file, const BaseList<Matrix<complex>>& a, const char* name) {
  write_cell(file, a, name, true);
}
// For bool matrices the single flag changes only the message of the Undefined thrown on an empty
// list; the elements are written as in WriteMATLAB5.
void WriteMATLAB5_single(std::FILE* file, const BaseList<Matrix<bool>>& a, const char* name) {
  write_cell(file, a, name, true);
}

namespace {

using detail::name_or_empty;
using detail::write_v5_only;

// Version 4 through the V4 writer; version 5 single or double.
template <class T>
void write_numeric(matlab_controller& controller, const T& a, const char* name) {
  // The check comes first, so a controller that refuses writing throws before its file is fetched
  // or touched.
  controller.check_writable();
  std::FILE* file = controller.file();
  name = name_or_empty(name);
  // Version 4 is tested first because its writers produce doubles only: single_precision has no
  // effect there and matters just for version 5.
  if (controller.version() == 4)
    WriteMATLAB(file, a, name);
  else if (controller.single_precision)
    WriteMATLAB5_single(file, a, name);
  else
    WriteMATLAB5(file, a, name);
}

// These texts go to write_v5_only for data that has no WriteMATLAB writer, so the message names
// the kind of data that was refused.
constexpr const char* bool_refusal = "bool write to Matlab 4 format not supported - use V5 format";
constexpr const char* integer_refusal = "Write of this List<T> into V4 not supported";
constexpr const char* cell_refusal = "Can't write List<Matrix> to V4 format";

}  // namespace

void matlab_controller::write(const BaseList<double>& a, const char* name) {
  write_numeric(*this, a, name);
}
void matlab_controller::write(const BaseList<complex>& a, const char* name) {
  write_numeric(*this, a, name);
}
void matlab_controller::write(const Matrix<double>& a, const char* name) {
  write_numeric(*this, a, name);
}
void matlab_controller::write(const Matrix<complex>& a, const char* name) {
  write_numeric(*this, a, name);
}
void matlab_controller::write(const BaseList<bool>& a, const char* name) {
  write_v5_only(*this, a, name, bool_refusal);
}
void matlab_controller::write(const Matrix<bool>& a, const char* name) {
  write_v5_only(*this, a, name, bool_refusal);
}
void matlab_controller::write(const BaseList<unsigned long>& a, const char* name) {
  write_v5_only(*this, a, name, integer_refusal);
}
void matlab_controller::write(const BaseList<unsigned int>& a, const char* name) {
  write_v5_only(*this, a, name, integer_refusal);
}
void matlab_controller::write(const char* text, const char* name) {
  // The text goes through name_or_empty just as names do, ahead of the strlen in the version 5
  // writer.
  write_v5_only(*this, name_or_empty(text), name, "Write char array into V4 not supported");
}
void matlab_controller::write(const BaseList<Matrix<double>>& a, const char* name) {
  write_v5_only(*this, a, name, cell_refusal, true);
}
void matlab_controller::write(const BaseList<Matrix<complex>>& a, const char* name) {
  write_v5_only(*this, a, name, cell_refusal, true);
}
void matlab_controller::write(const BaseList<Matrix<bool>>& a, const char* name) {
  write_v5_only(*this, a, name, cell_refusal, true);
}

}  // namespace korvex
