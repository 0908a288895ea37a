// The fit mask: selections of experimental points by column, row and data set.
#include "sim/fitting/FitMask.h"

#include <iostream>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/list_print"
#include "sim/fitting/FitData.h"
#include "sim/input/InputError.h"
#include "sim/input/Parser.h"
#include "sim/input/Tokens.h"
#include "sim/input/Variable.h"

namespace fit_mask_detail {

// Marks the indices of list in selected (range entries); false after reporting a repeated
// index. An index beyond the range is an input error: a fit of other points than those
// asked for would be a wrong result.
bool parse_selection(const korvex::List<size_t>& list, std::vector<bool>& selected, size_t range) {
  selected.assign(range, false);
  for (size_t i = 0; i < list.size(); ++i) {
    if (list(i) >= range)
      input_error("index (" + std::to_string(list(i) + 1) +
                  ") exceeds data range: " + std::to_string(range));
    if (selected[list(i)]) {
      korvex::List<size_t> given(list);
      for (size_t k = 0; k < given.size(); ++k) given(k) += 1;
      std::cerr << "index selection contains repeated elements: " << given << '\n';
      return false;
    }
    selected[list(i)] = true;
  }
  return true;
}

bool read_selection(korvex::List<size_t>& list, std::vector<bool>& selected, size_t range) {
  parse_unsigned_list(list, 1, 0);
  return parse_selection(list, selected, range);
}

const flag_table& mask_flags() {
  static const flag_table table{{"exclude", 1}};
  return table;
}

// The 2D form: columns, then optionally rows, of R rows of C points.
bool select_2D(korvex::List<size_t>& result, size_t rows, size_t columns) {
  korvex::List<size_t> column_list, row_list;
  std::vector<bool> column_selected, row_selected;
  if (!read_selection(column_list, column_selected, columns)) return false;
  if (parser_nextisargument()) {
    if (!read_selection(row_list, row_selected, rows)) return false;
  } else {
    row_selected.assign(rows, true);
  }
  const bool exclude = parse_flags(mask_flags()) & 1;
  for (size_t r = 0; r < rows; ++r) {
    const size_t base = r * columns;
    if (row_selected[r]) {
      if (exclude) {
        for (size_t c = 0; c < columns; ++c)
          if (!column_selected[c]) result.push_back(base + c);
      } else {
        for (size_t i = 0; i < column_list.size(); ++i) result.push_back(base + column_list(i));
      }
    } else if (exclude) {
      for (size_t c = 0; c < columns; ++c) result.push_back(base + c);
    }
  }
  return true;
}

// One list per data set, each counted from the points of the sets before it.
bool select_per_set(korvex::List<size_t>& result) {
  const std::vector<korvex::Matrix<korvex::complex>>& sets = fit_datasets();
  std::vector<korvex::List<size_t>> lists(sets.size());
  std::vector<std::vector<bool>> selected(sets.size());
  for (size_t k = 0; k < sets.size(); ++k)
    if (!read_selection(lists[k], selected[k], sets[k].rows() * sets[k].cols())) return false;
  const bool exclude = parse_flags(mask_flags()) & 1;
  size_t offset = 0;
  for (size_t k = 0; k < sets.size(); ++k) {
    const size_t points = sets[k].rows() * sets[k].cols();
    if (exclude) {
      for (size_t i = 0; i < points; ++i)
        if (!selected[k][i]) result.push_back(offset + i);
    } else {
      for (size_t i = 0; i < lists[k].size(); ++i) result.push_back(offset + lists[k](i));
    }
    offset += points;
  }
  return true;
}

}  // namespace fit_mask_detail

using namespace fit_mask_detail;

void FitMask::exec() { fit_mask() = indices_; }

FitCommand* parse_fitmask() {
  if (fit_datasets().empty()) input_error("fit mask can only be used after data sets are defined");
  korvex::List<size_t> result;
  if (!parser_haveargument()) return new FitMask(result);
  bool made = false;
  try {
    made = failed_at_prompt([&] {
      const std::vector<korvex::Matrix<korvex::complex>>& sets = fit_datasets();
      if (sets.size() == 1 && sets.front().rows() > 1)
        return select_2D(result, sets.front().rows(), sets.front().cols());
      return select_per_set(result);
    });
  } catch (const korvex::MatrixException& exc) {
    std::cerr << exc;
  }
  if (!made) {
    parser_setline(nullptr);
    return nullptr;
  }
  return new FitMask(result);
}
