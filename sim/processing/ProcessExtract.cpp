// sim/processing/ProcessExtract.cpp: selection of columns and rows of a data set.
#include "sim/processing/ProcessExtract.h"

#include <iostream>

#include "korvex/Exceptions"
#include "korvex/Matrix"
#include "korvex/list_print"
#include "sim/input/Parser.h"
#include "sim/input/Tokens.h"
#include "sim/input/Variable.h"
#include "sim/processing/IndexCheck.h"
#include "sim/processing/ProcessStacks.h"
#include "sim/processing/ProcessWarnings.h"

using korvex::complex;

namespace {

// Selected columns, and rows if given, are copied out of a data set, and the width and reference
// of each dimension that was cut are then corrected. The factory parses the index lists, the
// constructor notes whether each has gaps, and exec checks the indices, copies the points and
// passes the state to adjust_for_selection. One row is copied straight into the destination list;
// a matrix is built in work_ and swapped with the data.
bool noncontiguous(const korvex::BaseList<size_t>& indices) {
  for (size_t i = 1; i < indices.size(); ++i)
    if (indices(i) != indices(i - 1) + 1) return true;
  return false;
}

}  // namespace

void adjust_for_selection(processing_state& state, size_t first, size_t count, size_t total,
                          bool noncontiguous_selection) {
  if (state.istime) return;
  const double n = static_cast<double>(total);
  const double i = static_cast<double>(first);
  const double m = static_cast<double>(count);
  // A single point has no width, so its own offset goes into the reference: bin 6 of 8 with sw
  // 8000 adds (6/8 - 0.5) * 8000 = 2000.
  if (count == 1) {
    state.ref += (i / n - 0.5) * state.sw;
    state.sw = 0.0;
    return;
  }
  // A contiguous selection keeps its points where they were: its centre moves into the
  // reference (bin k of the selection lies at ref - sw'/2 + k sw'/m, as bin i + k did).
  if (!noncontiguous_selection) {
    // Keeping 4 points from bin 4 of 8 with sw 8000 puts the centre at (2 + 4)/8 - 0.5 = 0.25 of
    // the width, so ref rises by 2000 and sw then becomes 4000.
    state.ref += ((m * 0.5 + i) / n - 0.5) * state.sw;
  } else if (state.ref != 0.0) {
    every_warning(
        "extract: selection is non-contiguous, so referencing has been reset to give zero at "
        "mid spectrum. Use set -ref to explicitly set reference")
        .raise();
    state.ref = 0.0;
  }
  // The width shrinks last because the reference shift above needs the width of the full spectrum.
  state.sw *= m / n;
}

// With a row list the per-row flag is left out, since choosing rows needs the whole matrix.
ProcessExtract::ProcessExtract(const korvex::BaseList<size_t>& columns,
                               const korvex::BaseList<size_t>& rows)
    : ProcessCommand(rows.size() ? PROC_HAS2D | PROC_CHANGES_SIZE
                                 : PROC_HAS1D | PROC_HAS2D | PROC_CHANGES_SIZE),
      columns_(columns),
      rows_(rows),
      columns_noncontiguous_(noncontiguous(columns)),
      rows_noncontiguous_(noncontiguous(rows)) {}

std::ostream& ProcessExtract::print(std::ostream& ostr) const {
  ostr << "extract " << columns_;
  if (rows_.size()) ostr << ' ' << rows_;
  return ostr;
}

void ProcessExtract::exec(korvex::List<complex>& dest, const korvex::BaseList<complex>& source,
                          processing_state& state) {
  check_indices(columns_, source.size(), "column");
  // This guards the read of columns_(0) below. The matrix method instead takes an empty column
  // list to mean every column.
  if (columns_.empty()) throw korvex::InvalidParameter("IndirectList cannot be null");
  dest.create(static_cast<long>(columns_.size()));
  for (size_t i = 0; i < columns_.size(); ++i) dest(i) = source(columns_(i));
  adjust_for_selection(state, columns_(0), columns_.size(), source.size(), columns_noncontiguous_);
}

// exec -> checks, the selected part into the work matrix, states of the selected dimensions
void ProcessExtract::exec(korvex::Matrix<complex>& data, korvex::List<processing_state>& states) {
  const size_t nrows = data.rows(), ncols = data.cols();
  const bool have_columns = columns_.size() > 0;
  if (have_columns) check_indices(columns_, ncols, "column");
  const size_t out_cols = have_columns ? columns_.size() : ncols;
  const auto column = [&](size_t c) { return have_columns ? columns_(c) : c; };
  if (nrows < 2) {
    if (rows_.size()) input_error("extract: 1D data set but 2D extract");
    work_.create(1, static_cast<long>(out_cols));
    for (size_t c = 0; c < out_cols; ++c) work_(0, c) = data.row()(column(c));
  } else if (rows_.empty()) {
    work_.create(static_cast<long>(nrows), static_cast<long>(out_cols));
    for (size_t r = 0; r < nrows; ++r)
      for (size_t c = 0; c < out_cols; ++c) work_(r, c) = data(r, column(c));
  } else {
    check_indices(rows_, nrows, "row");
    work_.create(static_cast<long>(rows_.size()), static_cast<long>(out_cols));
    for (size_t r = 0; r < rows_.size(); ++r)
      for (size_t c = 0; c < out_cols; ++c) work_(r, c) = data(rows_(r), column(c));
  }
  // The selection is built apart from its source because it reads points in list order, which
  // writing in place could overwrite.
  data.swap(work_);
  // data already has its new size here, so the totals must be the nrows and ncols saved at the
  // top.
  if (rows_.size())
    adjust_for_selection(states(0), rows_(0), rows_.size(), nrows, rows_noncontiguous_);
  if (have_columns)
    adjust_for_selection(states.back(), columns_(0), columns_.size(), ncols,
                         columns_noncontiguous_);
}

ProcessCommand* ProcessExtract_create() {
  korvex::List<size_t> columns, rows;
  parse_unsigned_list(columns, 1, 0);
  if (parser_nextisargument()) parse_unsigned_list(rows, 1, 0);
  // An empty column list is accepted if rows are given; the result is null only when both lists
  // are empty.
  if (columns.empty() && rows.empty()) {
    context_warning("extract: null selection will do nothing - directive ignored", true).raise();
    return nullptr;
  }
  return new ProcessExtract(columns, rows);
}

void register_extract_command() { get_proc_Factory()["extract"] = &ProcessExtract_create; }
