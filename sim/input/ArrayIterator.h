// sim/input/ArrayIterator.h: the walk over the rows of a calculation, and the value that each
// arrayed or summed value holder takes on the current row.
//
//   array_iter rows(true);
//   while (rows.next()) calculate_row(row_index);   // arrayed variables already updated
#ifndef QARVEL_INPUT_ARRAYITERATOR_H
#define QARVEL_INPUT_ARRAYITERATOR_H

#include <cstddef>

#include "korvex/MultiIterator"

class VariableBase;

class array_iter {
 public:
  // update: re-evaluate the arrayed variables on each row. InternalError "array_iter:
  // array_loop not set" before set_array_loop.
  explicit array_iter(bool update = true);
  // Sets the row index and the parameter row index back to -1.
  ~array_iter();
  array_iter(const array_iter&) = delete;
  array_iter& operator=(const array_iter&) = delete;

  // The number of rows; InternalError "array_iter::size" when 0.
  size_t size() const;
  // Advances to the next row (row_index); false after the last.
  bool next();

 private:
  bool update_;
  bool done_ = false;
  korvex::MultiIterator iterator_;
};

// Called when a row changed, after the expressions were updated: the driver's
// frequency-dependent values. Null (the start value) does nothing.
extern void (*refresh_row_quantities)();

// The row of holder.rows used at the current sum position: 0 with fewer than two rows; input
// error "attempt to use sum array || outside valid region" outside the summation.
size_t sum_row(const VariableBase& holder);
// The flattened element of holder.rows for this row; true when it changes on this row.
bool row_element(const VariableBase& holder, size_t& element);
// Takes this row's element into holder.value (evaluating an element expression); true when
// it changed.
bool update_for_row(VariableBase& holder);

#endif
