// sim/input/Dimensions.h: the sizes of the data-set and sum dimensions, merged from list
// lengths and declared acquisition dimensions, and the tables of the indirect dimensions.
//
//   par {
//     n1 16 2          16 rows in dimension 1, two per increment
//     sw1 5000
//   }
//   ... {1,2,3,4,5,6,7,8}:1   one value per increment of dimension 1
#ifndef QARVEL_INPUT_DIMENSIONS_H
#define QARVEL_INPUT_DIMENSIONS_H

#include <cstddef>
#include <iosfwd>
#include <string>

#include "korvex/List"
#include "korvex/Warnings"
#include "sim/input/Parser.h"

// Where a dimension size was last raised.
using dimension_position = input_position;

struct dimension_entry {
  size_t n = 0;         // largest list length seen (0: not set)
  size_t declared = 0;  // rows declared by n<i> (0: not set)
  size_t step = 1;      // rows per increment of a declared dimension
  dimension_position where;
};

// Entry 0 counts rows tied to no dimension, entries 1 to 4 are the data-set dimensions.
class dimension_set {
 public:
  class incommensurate_warning_t : public ContextWarning<korvex::Failed> {
   public:
    explicit incommensurate_warning_t(const char* text);
    // Raises with " at " and the position as extra text.
    void raise_at(const dimension_position& where);
  };

  static constexpr size_t max_dimension = 4;

  // index above 4: input error "dimension (i) out of range.  Maximum is 4".
  void set(size_t index, size_t size);
  // Merges a list length into entry index: 0 is InvalidParameter "Dimension cannot be zero";
  // lengths that do not divide each other warn; growth after locking is an input error.
  void update(size_t index, size_t size);
  // Declares acquisition dimension i (1 to 4) of rows rows, step rows per increment.
  void set_nD(size_t index, size_t rows, size_t step);
  // sizes and skips of dimensions 1..k (k the highest set), total the number of rows;
  // returns the number of dimensions with a declared size.
  size_t get(korvex::List<size_t>& sizes, korvex::List<size_t>& skips, size_t& total,
             bool indirect_flag) const;
  void lock() { locked_ = true; }
  const dimension_entry& entry(size_t index) const { return entries_[index]; }

 private:
  dimension_entry entries_[max_dimension + 1];
  bool locked_ = false;
};

// The two incommensurate warnings.
dimension_set::incommensurate_warning_t& list_incommensurate_warning();
dimension_set::incommensurate_warning_t& rows_incommensurate_warning();

// The dimensions of the run: the data-set and sum dimensions, the row loop and the position in
// it, and the tables of the indirect dimensions. The one object is dimensions(); the system
// variables n<i>, ni and sw<i> and the option minimalupdating point into it, so it is assigned
// (reset, restored) in place, never replaced.
struct dimension_state {
  // Data-set dimensions (arrays, declared acquisition dimensions) and sum dimensions.
  dimension_set array_dims;
  dimension_set sum_dims;

  korvex::List<size_t> array_ns;     // size of each data-set dimension
  korvex::List<size_t> array_skips;  // rows per value change of each dimension
  size_t array_n0 = 1;               // rows of the data set
  korvex::List<size_t> sum_ns;
  size_t sum_n0 = 1;
  size_t data_dimension_count = 1;          // entries of array_ns + 1
  size_t acquisition_dimension_count = 1;   // declared dimensions + 1
  size_t array_loop = 0;                    // calculation rows (0 until set_array_loop)
  int row_index = -1;                       // current calculation row, -1 outside
  int parameter_row_index = -1;             // rows visited by an updating iteration, -1 outside
  korvex::List<size_t> array_index;         // current index tuple (last index fastest)
  bool indirect_dimensions = false;         // some n<i> was given
  bool row_changed = false;                 // the current row needs its quantities recomputed
  int increments_table[4] = {0, 0, 0, 0};   // declared rows of dimensions 1..4
  size_t row_step_table[4] = {1, 1, 1, 1};  // declared row steps; entry 0 is t1_step
  double indirect_sw_table[4] = {0.0, 0.0, 0.0, 0.0};  // spectral widths of dimensions 1..4 (Hz)
  input_position declared_positions[4];                // the lines that declared dimensions 1..4

  // The sum position kept by the calculation driver: flat index (-1 outside the summation
  // loop) and its index tuple over sum_ns.
  int sum_position = -1;
  korvex::List<size_t> sum_indices;

  // The global option minimalupdating (registered by register_dimension_directives).
  int minimalupdating = 1;
};

namespace dimensions_detail {
extern dimension_state state;
}  // namespace dimensions_detail

// The run's dimensions (a plain global underneath: as cheap to read as one).
inline dimension_state& dimensions() { return dimensions_detail::state; }

// Declares size as the length of data-set dimension index (0: rows tied to no dimension) of
// array_dims; a size of 1 goes with any and declares nothing. The errors are those of
// dimension_set::set: an index above 4, a size of 0, growth after the sets were locked.
void set_dimension(size_t size, size_t index);

// Computes the dimensions after the par block (prints them under verbose general), checks the
// sum dimensions, locks both sets and sets the row loop.
void compute_array_dimensions();
// array_ns becomes [array_n0] when empty with more than one row; returns array_loop.
size_t set_array_loop();

// Skip and modulation factors of a list of length L stepped along dimension d (0: rows).
void dimension_factors(size_t& skip, size_t& modulation, size_t d, size_t length);
// The element of a list of length L that dimension d selects on this row; true when it
// changes on this row. Before the rows start, a list along a data dimension selects its
// first element.
bool translate_row_index(size_t& out, size_t d, size_t length);
// Component d (from 0) of array_index, divided by the dimension's skip with indirect
// dimensions.
size_t current_increment(size_t d);

// Counts list lengths of commands with several list parameters: lengths of 1 go with any.
class accumulator {
 public:
  bool add(size_t length);
  // Undefined "accumulator" when nothing was added; Failed "accumulator: incompatible list
  // sizes" after a clash.
  int size() const;

 private:
  int count_ = -1;
  bool incompatible_ = false;
};

// Acquisition dimensions (the par directives n<i>, ni, sw<i>).
void create_dimension_variables(size_t i);
void set_increments(size_t i, size_t rows, size_t step);
void declare_indirect_dimension(size_t i, size_t rows, size_t step);
// The line of the directive (ni or n<i>) that declared dimension i (1 to 4); unknown when
// none did.
const input_position& indirect_dimension_position(size_t i);
// Reads the spectral width of dimension i from the current line.
void set_indirect_sw(size_t i);

// Enters n1..n4, ni and sw1..sw4 into the par table and registers the dimension services.
void register_dimension_directives();
// Registers the system variables ni and sw1 and the option minimalupdating, and makes the
// value holders report their lists to array_dims and sum_dims.
void register_dimension_services();
// dimensions() back to its start state (tests). The dimension variables made by
// create_dimension_variables stay registered.
void reset_dimensions();

#endif
