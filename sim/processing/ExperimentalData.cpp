// sim/processing/ExperimentalData.cpp: the fit's experimental data set and submatrix selection.
#include "sim/processing/ExperimentalData.h"

#include <iostream>

#include "korvex/Exceptions"
#include "korvex/List"
#include "sim/input/Parser.h"
#include "sim/input/Tokens.h"
#include "sim/input/Variable.h"
#include "sim/processing/IndexCheck.h"

using korvex::complex;

// Builds the data set a fit is compared with, and cuts selections out of a data matrix. For a
// regular calculation the input ends up as one matrix, either the single data set or several
// one-row sets stacked; for an irregular one each set becomes a row of a row list. In both cases
// the states are fitted to the shape, falling back on the first, so at least one state must be
// supplied.
void set_experimental_data(DataStore& target,
                           const korvex::BaseList<korvex::Matrix<complex>>& data_sets,
                           const korvex::BaseList<processing_state>& states, int verbose_level,
                           bool irregular, size_t calculated_rows) {
  if (!irregular) {
    // Data sets of one row each, as many as the calculated rows and of one length, are the
    // rows of one data set.
    korvex::Matrix<complex> stacked;
    bool stack = data_sets.size() > 1 && data_sets.size() == calculated_rows;
    // With stack in the loop condition, the scan ends at the first set that doesn't fit.
    for (size_t i = 0; stack && i < data_sets.size(); ++i)
      stack = data_sets(i).rows() == 1 && data_sets(i).cols() == data_sets(0).cols();
    if (stack) {
      // Three sets of 1 x 8 with three calculated rows become one 3 x 8 matrix.
      stacked.create(static_cast<long>(data_sets.size()), static_cast<long>(data_sets(0).cols()));
      for (size_t i = 0; i < data_sets.size(); ++i)
        for (size_t j = 0; j < stacked.cols(); ++j) stacked(i, j) = data_sets(i)(0, j);
    } else if (data_sets.size() != 1) {
      input_error("can't fit rectangular spectrum to multiple data sets");
    }
    const korvex::Matrix<complex>& data = stack ? stacked : data_sets(0);
    const size_t dimensions = data.rows() > 1 ? 2 : 1;
    if (states.size() == dimensions) {
      target.assign(data, states);
    } else {
      // When the count of states doesn't match, the first one describes the direct dimension,
      // which comes last. An indirect dimension before it takes only its domain, with the width
      // left undefined.
      korvex::List<processing_state> made(dimensions, processing_state(states(0).istime, 0.0));
      made(dimensions - 1) = states(0);
      target.assign(data, made);
    }
  } else {
    // The counts are compared before target is cleared, so a mismatch leaves the old data in
    // place.
    if (data_sets.size() != calculated_rows)
      throw korvex::Mismatch(
          "number of supplied data sets and number of rows in calculated data set don't match",
          data_sets.size(), calculated_rows);
    target.clear();
    for (size_t i = 0; i < data_sets.size(); ++i) {
      if (data_sets(i).rows() != 1) throw korvex::Failed("Can't fit irregular data set to matrix");
      // Sets beyond the supplied states use the first: with one state, all rows share it.
      target.push_back(data_sets(i).row(0), states(i < states.size() ? i : 0));
    }
  }
  if (verbose_level == 1) {
    std::cout << "Data set stucture: ";
    target.print_structure(std::cout);
  } else if (verbose_level >= 2) {
    std::cout << "Data set\n" << target;
  }
}

void extract_submatrix(korvex::Matrix<complex>& matrix) {
  korvex::List<size_t> first, second;
  parse_unsigned_list(first, 1, 0);
  // A single list selects columns and keeps all rows; with two lists the first selects rows and
  // the second columns.
  const bool two = parser_nextisargument();
  if (two) parse_unsigned_list(second, 1, 0);
  const size_t rows = matrix.rows();
  const size_t cols = matrix.cols();
  if (!two) {
    check_indices(first, cols, "column");
    korvex::Matrix<complex> result(static_cast<long>(rows), static_cast<long>(first.size()));
    for (size_t r = 0; r < rows; ++r)
      for (size_t c = 0; c < first.size(); ++c) result(r, c) = matrix(r, first(c));
    // The selection is built apart and swapped in at the end, so columns may be repeated or
    // reordered without overwriting values still to be read.
    matrix.swap(result);
    return;
  }
  if (rows == 1) input_error("2D submatrix requested but data is only 1D");
  check_indices(first, rows, "row");
  check_indices(second, cols, "column");
  // An empty second list stands for all columns.
  const size_t ncols = second.size() ? second.size() : cols;
  korvex::Matrix<complex> result(static_cast<long>(first.size()), static_cast<long>(ncols));
  for (size_t r = 0; r < first.size(); ++r)
    for (size_t c = 0; c < ncols; ++c)
      result(r, c) = matrix(first(r), second.size() ? second(c) : c);
  matrix.swap(result);
}
