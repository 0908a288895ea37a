// sim/input/ArrayIterator.cpp: stepping through the calculation rows and updating the arrayed
// value holders on each.
#include "sim/input/ArrayIterator.h"

#include <iostream>

#include "korvex/Exceptions"
#include "sim/input/Dimensions.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/Variable.h"

// Walks over the rows of a calculation and gives each arrayed value holder its element for the
// current row. array_iter::next moves the indices in dimensions(), then calls update_for_row for
// the array links; that asks row_element for the element, which in turn asks sum_row for the row
// of the holder's table. Changed links are applied first, expressions are updated next, and
// refresh_row_quantities runs last. The indices are shared state that the constructor and
// destructor reset, so two walks must not overlap.
void (*refresh_row_quantities)() = nullptr;

array_iter::array_iter(bool update) : update_(update), iterator_(dimensions().array_ns) {
  // Both indices start one before the first row, because next() increments before it uses them.
  dimensions().row_index = -1;
  dimensions().parameter_row_index = -1;
  if (dimensions().array_loop == 0) throw korvex::InternalError("array_iter: array_loop not set");
}

array_iter::~array_iter() {
  dimensions().row_index = -1;
  dimensions().parameter_row_index = -1;
}

size_t array_iter::size() const {
  if (dimensions().array_loop == 0) throw korvex::InternalError("array_iter::size");
  return dimensions().array_loop;
}

// next -> done: false | row + 1, arrayed variables updated when asked, true
bool array_iter::next() {
  dimension_state& dims = dimensions();
  if (done_) return false;
  dims.row_index++;
  // Row 0 always counts as changed. A later row starts as unchanged only with indirect dimensions
  // and minimal updating both on, and a link that changes below can still set the flag.
  dims.row_changed = !(dims.row_index > 0 && dims.indirect_dimensions && dims.minimalupdating != 0);
  if (update_) {
    dims.parameter_row_index++;
    // Past the end of the iterator, array_index keeps the last tuple.
    if (static_cast<size_t>(dims.parameter_row_index) < iterator_.size())
      iterator_.tuple_at(dims.array_index, static_cast<size_t>(dims.parameter_row_index));
    for (const Variable& link : array_links())
      if (link.value_ptr && update_for_row(*link.value_ptr)) {
        link.apply();
        dims.row_changed = true;
      }
    if (verbose & VER_GEN) {
      if (!dims.row_changed)
        std::cout << "Updating expressions: "
                  << "No\n";
      else if (verbose_level > 1)
        std::cout << "Updating expressions: "
                  << "Yes\n";
    }
    if (dims.row_changed) update_expression_links();
  }
  if (dims.row_changed && refresh_row_quantities) refresh_row_quantities();
  // The end is noted while the last row is handed out: with array_loop 3, row_index 2 sets done_
  // and still returns true. The next call returns false without moving the index.
  done_ = static_cast<size_t>(dims.row_index) + 1 >= dims.array_loop;
  return true;
}

size_t sum_row(const VariableBase& holder) {
  dimension_state& dims = dimensions();
  const size_t rows = holder.rows.rows();
  if (rows < 2) return 0;
  if (dims.sum_position < 0) input_error("attempt to use sum array || outside valid region");
  size_t position = static_cast<size_t>(dims.sum_position);
  // sum_dimension counts from 1, and 0 or a number beyond sum_indices falls back to the overall
  // sum position.
  if (holder.sum_dimension > 0 && holder.sum_dimension <= dims.sum_indices.size())
    position = dims.sum_indices(holder.sum_dimension - 1);
  // Short tables repeat: position 5 in a table of 3 rows gives row 2.
  return position % rows;
}

bool row_element(const VariableBase& holder, size_t& element) {
  const size_t row = sum_row(holder);
  const size_t length = holder.rows.size(row);
  // A single element is reported as changed on every call, as the row it came from may differ with
  // the sum position.
  if (length == 1) {
    element = holder.rows.index(row, 0);
    return true;
  }
  const size_t d = holder.array_dimensions.empty() ? 0 : holder.array_dimensions(row);
  size_t within = 0;
  const bool update = translate_row_index(within, d, length);
  element = holder.rows.index(row, within);
  return update;
}

size_t holder_current_element(const VariableBase& holder) {
  if (!holder.isrows()) return 0;
  // Outside the summation the answer is element 0; going on would raise the input error in
  // sum_row.
  if (holder.rows.rows() >= 2 && dimensions().sum_position < 0) return 0;
  size_t element = 0;
  row_element(holder, element);
  return element;
}

bool update_for_row(VariableBase& holder) {
  if (!holder.isrows()) return false;
  if (holder.rows.rows() >= 2 && dimensions().sum_position < 0) return false;
  size_t element = 0;
  if (!row_element(holder, element)) return false;
  korvex::BaseList<double> flat = holder.rows.row();
  if (element < holder.element_expressions.size() && holder.element_expressions[element]) {
    static korvex::List<double> scratch;
    holder.element_expressions[element]->evaluate(scratch);
    const size_t wanted =
        element < holder.element_indices.size() ? holder.element_indices(element) : 0;
    // wanted is 0-based, so the message adds 1: index 2 in a result of 2 values reports 2 returned
    // and 3 required.
    if (wanted >= scratch.size()) {
      std::cerr << "Expression in array has returned fewer elements (" << scratch.size()
                << ") than required (" << wanted + 1 << ")\n";
      error_exit(3);
    }
    flat(element) = scratch(wanted);
  }
  holder.value.create(1, flat(element));
  return true;
}
