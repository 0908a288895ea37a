// Writing lists of lists and blocked matrices into version 5 MAT files as cells.
#include "korvex/matlab_cell_writers"

#include <cstddef>
#include <type_traits>

#include "korvex/BlockedMatrix"
#include "korvex/Exceptions"
#include "korvex/ExplicitList"
#include "korvex/detail/matlab_write_values.h"
#include "korvex/matlab_controller"
#include "korvex/matlab_primitives"

namespace korvex {

namespace {

// Writes a list of lists to a version 5 MAT file as a 1 x rows cell array, one cell for each row.
// The cell array is opened first, the rows are written inside it in order, and closing it with the
// saved start ends the array, so nothing else may be written to the file in between. The free
// functions choose the element type and precision for this template, while the controller's write
// methods go through write_v5_only with a refusal text for version 4.
template <class T>
void write_rows(std::FILE* file, const ListList<T>& a, const char* name, bool single) {
  if (a.empty()) throw Undefined(single ? "WriteMATLAB5_single: List<>" : "WriteMATLAB5: List<>");
  const long start = begin_matlab5_array(file, matlab5::mxCELL, false,
                                         ExplicitList<2, std::size_t>(1, a.rows()), name);
  for (std::size_t i = 0; i < a.rows(); i++) {
    const BaseList<T> row = a(i);
    // Only double and complex rows have a single precision branch. For unsigned long and bool the
    // test is false at compile time, so their rows go to WriteMATLAB5 whatever single says.
    if constexpr (std::is_same_v<T, double> || std::is_same_v<T, complex>) {
      if (single) {
        WriteMATLAB5_single(file, row, "");
        continue;
      }
    }
    WriteMATLAB5(file, row, "");
  }
  end_matlab5_array(file, start);
}

constexpr const char* rows_refusal = "Can't write ListList<> to V4 format";
constexpr const char* blocks_refusal = "Can't write List<Matrix> to V4 format";

// The blocks as the list of matrices that a blocked matrix is.
template <class T>
const BaseList<Matrix<T>>& blocks(const BlockedMatrix<T>& a) {
  // The return type does the work: it presents the blocked matrix as a list of matrices, which
  // write_v5_only then receives in place of the BlockedMatrix type.
  return a;
}

}  // namespace

void WriteMATLAB5(std::FILE* file, const ListList<double>& a, const char* name) {
  write_rows(file, a, name, false);
}
void WriteMATLAB5(std::FILE* file, const ListList<complex>& a, const char* name) {
  write_rows(file, a, name, false);
}
void WriteMATLAB5(std::FILE* file, const ListList<unsigned long>& a, const char* name) {
  write_rows(file, a, name, false);
}
void WriteMATLAB5(std::FILE* file, const ListList<bool>& a, const char* name) {
  write_rows(file, a, name, false);
}
// Here single reaches the row writer, so the elements are handed to WriteMATLAB5_single; the
// enclosing cell array is opened as for double precision.
void WriteMATLAB5_single(std::FILE* file, const ListList<double>& a, const char* name) {
  write_rows(file, a, name, true);
}
void WriteMATLAB5_single(std::FILE* file, const ListList<complex>& a, const char* name) {
  write_rows(file, a, name, true);
}
// Integer rows are written just as WriteMATLAB5 writes them; the flag changes only the message
// thrown for an empty list.
void WriteMATLAB5_single(std::FILE* file, const ListList<unsigned long>& a, const char* name) {
  write_rows(file, a, name, true);
}
void WriteMATLAB5_single(std::FILE* file, const ListList<bool>& a, const char* name) {
  write_rows(file, a, name, true);
}

void matlab_controller::write(const ListList<double>& a, const char* name) {
  detail::write_v5_only(*this, a, name, rows_refusal, true);
}
void matlab_controller::write(const ListList<complex>& a, const char* name) {
  detail::write_v5_only(*this, a, name, rows_refusal, true);
}
void matlab_controller::write(const ListList<unsigned long>& a, const char* name) {
  detail::write_v5_only(*this, a, name, rows_refusal, true);
}
void matlab_controller::write(const ListList<bool>& a, const char* name) {
  detail::write_v5_only(*this, a, name, rows_refusal, true);
}
// Blocked matrices do not pass through write_rows: they go on as a list of matrices, with their
// own refusal text.
void matlab_controller::write(const BlockedMatrix<double>& a, const char* name) {
  detail::write_v5_only(*this, blocks(a), name, blocks_refusal, true);
}
void matlab_controller::write(const BlockedMatrix<complex>& a, const char* name) {
  detail::write_v5_only(*this, blocks(a), name, blocks_refusal, true);
}
void matlab_controller::write(const BlockedMatrix<bool>& a, const char* name) {
  detail::write_v5_only(*this, blocks(a), name, blocks_refusal, true);
}

}  // namespace korvex
