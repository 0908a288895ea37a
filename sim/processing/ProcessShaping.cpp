// sim/processing/ProcessShaping.cpp: zero filling and transposition.
#include "sim/processing/ProcessShaping.h"

#include <iostream>

#include "korvex/Exceptions"
#include "korvex/ListList"
#include "korvex/Matrix"
#include "sim/input/Dimensions.h"
#include "sim/input/Parser.h"
#include "sim/input/Tokens.h"
#include "sim/processing/ProcessEnvironment.h"
#include "sim/processing/ProcessStacks.h"
#include "sim/processing/ProcessWarnings.h"

using korvex::complex;

// Changes the shape of a data set by padding it with zeros or by exchanging rows and columns. Both
// forms of zero filling take each new size from zerofill_size, which turns small factors into
// powers of 2 through roundup2 and returns a size not below the old one. Transposition goes
// through transpose_data, after which the command brings the array row count and the array loop
// into line with the new rows.
size_t roundup2(long m) {
  if (m <= 0) throw korvex::InvalidParameter("roundup2");
  size_t n = 1;
  while (n < static_cast<size_t>(m)) n <<= 1;
  return n;
}

// The order of the tests decides how a is read. With n = 1000, 1500 gives 1500 points, 2 gives
// 2000 rounded up to 2048, and 100 is refused. With n = 4, 8 means eight points, not a factor,
// because the comparison with n comes first.
size_t zerofill_size(int a, size_t n) {
  if (a < 0) input_error("zerofill: factor/points cannot be negative");
  const size_t points = static_cast<size_t>(a);
  if (points >= n) return points;
  if (points == 0) return n;
  if (points <= 8) return roundup2(static_cast<long>(points * n));
  input_error("zerofill argument (<new points | fill factor>) is ambiguous");
}

std::ostream& ProcessZeroFill::print(std::ostream& ostr) const {
  ostr << "zerofill " << direct_;
  if (indirect_) ostr << ' ' << indirect_;
  return ostr;
}

void ProcessZeroFill::exec(korvex::List<complex>& dest, const korvex::BaseList<complex>& source,
                           processing_state&) {
  if (indirect_) once_warning("zerofill in indirect dimension ignored for irregular data").raise();
  const size_t n = source.size();
  const size_t size = zerofill_size(direct_, n);
  check_result_size(1.0, static_cast<double>(size));
  // The whole destination starts as zeros, so copying the source over its start leaves the padding
  // in place.
  dest.create(static_cast<long>(size), complex(0.0));
  for (size_t i = 0; i < n && i < size; ++i) dest(i) = source(i);
}

void ProcessZeroFill::exec(korvex::Matrix<complex>& data, korvex::List<processing_state>&) {
  const size_t cols = zerofill_size(direct_, data.cols());
  // An indirect argument of 0, the default, keeps the number of rows.
  const size_t rows = zerofill_size(indirect_, data.rows());
  if (cols == data.cols() && rows == data.rows()) return;
  check_result_size(static_cast<double>(rows), static_cast<double>(cols));
  korvex::Matrix<complex> filled(static_cast<long>(rows), static_cast<long>(cols), complex(0.0));
  for (size_t r = 0; r < data.rows() && r < rows; ++r)
    for (size_t c = 0; c < data.cols() && c < cols; ++c) filled(r, c) = data(r, c);
  data.swap(filled);
}

ProcessCommand* ProcessZeroFill_create() {
  int direct = 2, indirect = 0;
  if (parser_nextisargument()) {
    direct = parse_int(0);
    // The second argument is read only for 2D processing.
    if (processing2D && parser_nextisargument()) indirect = parse_int(0);
  }
  if (direct < 0 || indirect < 0) input_error("zerofill: factor/points cannot be negative");
  return new ProcessZeroFill(direct, indirect);
}

// transpose_data -> matrix: in place | row list: checked, then rebuilt
void transpose_data(DataStore& data) {
  if (data.is2D()) {
    korvex::List<processing_state>& states = data.states();
    // Each state describes one dimension, so the pair must change places together with the axes.
    if (states.size() >= 2) std::swap(states(0), states(1));
    data.matrix().transpose();
    return;
  }
  const size_t nrows = data.rows();
  if (nrows == 0) return;
  const size_t npoints = data.row(0).size();
  // Taken by value, because the state list is rebuilt from it at the end.
  const processing_state first = data.state(0);
  // The loops below read point k of every row, and all new rows share one state, so lengths and
  // states must agree before anything is changed.
  for (size_t r = 1; r < nrows; ++r)
    if (data.row(r).size() != npoints || !processing_state_equal(data.state(r), first))
      input_error(
          "transpose not possible e.g. data rows are of inconsistent length or parameters (e.g. "
          "spectral width");
  korvex::ListList<complex> transposed;
  korvex::List<complex> column(static_cast<long>(nrows));
  // Point k of every row forms new row k: 3 rows of 4 points become 4 rows of 3.
  for (size_t k = 0; k < npoints; ++k) {
    for (size_t r = 0; r < nrows; ++r) column(r) = data.row(r)(k);
    transposed.push_back(column);
  }
  data.rowlist().swap(transposed);
  data.states().create(static_cast<long>(npoints), first);
}

std::ostream& ProcessTranspose::print(std::ostream& ostr) const { return ostr << "transpose"; }

void ProcessTranspose::exec(DataStore& data) {
  if (dimensions().row_step_table[0] != 1)
    input_error("transpose not implemented for hypercomplex data (or other step factors <>1)");
  transpose_data(data);
  // The row count must be stored before the array loop is set up again, since transposing has
  // changed it.
  dimensions().array_n0 = data.rows();
  set_array_loop();
}

ProcessCommand* ProcessTranspose_create() { return new ProcessTranspose(); }

void register_shaping_commands() {
  process_map_t& map = get_proc_Factory();
  map["zerofill"] = &ProcessZeroFill_create;
  map["transpose"] = &ProcessTranspose_create;
}
