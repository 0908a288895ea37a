// sim/input/Dimensions.cpp: merging list lengths and declared sizes into data-set dimensions,
// and the skip and modulation factors that map calculation rows to list elements.
#include "sim/input/Dimensions.h"

#include <cstdio>
#include <iostream>
#include <sstream>

#include "korvex/Exceptions"
#include "sim/input/Options.h"
#include "sim/input/ParBlock.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/StorageLimit.h"
#include "sim/input/SystemVariables.h"
#include "sim/input/ValueServices.h"
#include "sim/input/Variable.h"

using korvex::InternalError;
using korvex::InvalidParameter;

dimension_state dimensions_detail::state;

namespace {

[[noreturn]] void dimension_error(const std::string& message) { input_error(message); }

std::string text_of(auto... parts) {
  std::ostringstream ostr;
  (ostr << ... << parts);
  return ostr.str();
}

// The object is made on first use and not deleted, so references to it stay valid until the
// program ends.
ThreadWarning<korvex::Failed>& ambiguous_length_warning() {
  static auto& w = *new ThreadWarning<korvex::Failed>(
      "list length is ambiguous; values will be cycled with increments", &program_warning_once, 3);
  return w;
}

ContextWarning<korvex::Failed>& skip_factor_warning() {
  static auto& w = *new ContextWarning<korvex::Failed>(
      "total number of rows is not multiple of 'skip factor'", &program_warning, 3);
  return w;
}

// Symmetric in its arguments: 4 and 12 pass in either order. A zero on either side gives false, so
// callers must treat an unset size separately.
bool divides(size_t a, size_t b) {
  const size_t big = a > b ? a : b;
  const size_t small = a > b ? b : a;
  return small != 0 && big % small == 0;
}

}  // namespace

dimension_set::incommensurate_warning_t::incommensurate_warning_t(const char* text)
    : ContextWarning<korvex::Failed>(text, &program_warning, 3) {}

void dimension_set::incommensurate_warning_t::raise_at(const dimension_position& where) {
  std::ostringstream extra;
  extra << " at ";
  where.print(extra);
  raise(extra.str().c_str());
}

dimension_set::incommensurate_warning_t& list_incommensurate_warning() {
  static auto& w = *new dimension_set::incommensurate_warning_t(
      "list length is incommensurate with previous established length");
  return w;
}

dimension_set::incommensurate_warning_t& rows_incommensurate_warning() {
  static auto& w = *new dimension_set::incommensurate_warning_t(
      "data set size incommensurate with number of previously set rows");
  return w;
}

// Checks the index before update, which uses it to address entries_ without a check of its own.
// Index 0 is valid and means the plain row count.
void dimension_set::set(size_t index, size_t size) {
  if (index > max_dimension)
    dimension_error(text_of("dimension (", index, ") out of range.  Maximum is ", max_dimension));
  update(index, size);
}

// update -> a = 0: error | a = n or 1: nothing | incommensurate: warn | a > n: raise n
void dimension_set::update(size_t index, size_t a) {
  if (a == 0) throw InvalidParameter("Dimension cannot be zero");
  dimension_entry& entry = entries_[index];
  // A length of 1 fits any size and leaves an unset entry at 0, so a lone 1 does not make the
  // dimension count as set.
  if (a == entry.n || a == 1) return;
  // Clashing lengths warn without stopping. With n = 8, a length of 6 warns and leaves 8; with n =
  // 4 it warns and then raises n to 6. An unset entry is skipped because divides is false for
  // zero.
  if (entry.n && !divides(a, entry.n)) list_incommensurate_warning().raise_at(entry.where);
  if (a < entry.n) return;
  // The lock is tested after the early returns, so shorter or equal lengths are still accepted
  // once the dimensions are fixed; only growth is refused.
  if (locked_)
    dimension_error(text_of("cannot change dimension (from ", entry.n, " to ", a,
                            ") at this point. Sum, {} variables are best declared in par block\n"));
  entry.n = a;
  // Keeps the position of the line that set the present size, which later warnings and errors
  // quote.
  entry.where.record();
}

void dimension_set::set_nD(size_t index, size_t rows, size_t step) {
  if (index > max_dimension)
    dimension_error(text_of("dimension (", index, ") out of range.  Maximum is ", max_dimension));
  if (index == 0) throw InvalidParameter("Can't set indirect dimension 0");
  if (locked_) dimension_error("cannot set indirect dimension at this point (already fixed)");
  if (rows == 0) dimension_error("dimension cannot be <1");
  if (step == 0) dimension_error("row step cannot be <1");
  // An uneven count is accepted with a warning. Ten rows with step 4 count as three increments in
  // get, the last one incomplete.
  if (rows % step) skip_factor_warning().raise();
  dimension_entry& entry = entries_[index];
  if (entry.declared) dimension_error("cannot change size of indirect dimension");
  // The declared size is kept apart from n, the size found from lists, so declaration and lists
  // may come in either order and are reconciled in get.
  entry.declared = rows;
  entry.step = step;
}

size_t dimension_set::get(korvex::List<size_t>& sizes, korvex::List<size_t>& skips, size_t& total,
                          bool indirect_flag) const {
  size_t k = 0;
  // The highest dimension in use fixes the length of both result lists. A gap below it is an error
  // in the next loop: setting dimension 2 without dimension 1 reports dimension 1 as not set.
  for (size_t i = 1; i <= max_dimension; ++i)
    if (entries_[i].n || entries_[i].declared) k = i;
  sizes.create(k);
  skips.create(k);
  total = 1;
  size_t declared = 0;
  for (size_t i = k; i >= 1; --i) {
    const dimension_entry& entry = entries_[i];
    if (!entry.declared) {
      if (!entry.n) dimension_error(text_of("dimension ", i, ": ", "not set"));
      sizes(i - 1) = entry.n;
      skips(i - 1) = 1;
    } else {
      declared++;
      const size_t D = entry.declared;
      const size_t s = entry.step;
      sizes(i - 1) = D;
      // A declared dimension accepts a list with one value per increment or one per row. With 16
      // rows and step 2, length 8 or no list gives skip 2, length 16 gives skip 1, and length 4 is
      // an error.
      if (!entry.n || entry.n == (D + s - 1) / s)
        skips(i - 1) = s;
      else if (entry.n == D)
        skips(i - 1) = 1;
      else
        dimension_error(text_of("dimension ", i, ": ", "array and nD size are incommensurate"));
    }
    total *= sizes(i - 1);
  }
  // Entry 0 holds lists tied to no dimension. Without other dimensions it supplies the row count
  // itself; otherwise it is compared with the product of the sizes.
  const dimension_entry& rows = entries_[0];
  if (rows.n) {
    if (k == 0) {
      total = rows.n;
    } else {
      // More rows than the product are fatal when indirect_flag is set. Otherwise the total grows
      // to the row count, so sizes with product 4 and 12 rows give 12, and the sizes themselves
      // stay as they are.
      if (total < rows.n) {
        if (indirect_flag) {
          std::ostringstream message;
          print_thread_prefix(message) << "Data set size smaller than number of rows set at ";
          rows.where.print(message);
          std::cerr << message.str() << '\n';
          error_exit(3);
        }
        total = rows.n;
      }
      // After total was raised above, both numbers are equal and this passes. It therefore warns
      // for a larger total, such as 16 rows against lists of 6.
      if (!divides(total, rows.n)) rows_incommensurate_warning().raise_at(rows.where);
    }
  }
  return declared;
}

void compute_array_dimensions() {
  dimension_state& dims = dimensions();
  // get fills array_ns, array_skips and array_n0 and returns the number of declared dimensions, so
  // it has to run before anything below reads them.
  dims.acquisition_dimension_count = dims.array_dims.get(dims.array_ns, dims.array_skips,
                                                         dims.array_n0, dims.indirect_dimensions) +
                                     1;
  // Taken before set_array_loop may add a dimension for plain rows, so a data set made only of
  // such rows keeps a count of 1.
  dims.data_dimension_count = dims.array_ns.size() + 1;
  if (verbose & VER_GEN)
    std::cout << "Data set dimensions: " << dims.data_dimension_count
              << "\nAcquisition dimensions: " << dims.acquisition_dimension_count
              << "\nTotal number of rows: " << dims.array_n0 << '\n';
  korvex::List<size_t> sum_skips;
  // Sum dimensions take list lengths alone; a declared size among them means an internal mistake,
  // not bad input.
  if (dims.sum_dims.get(dims.sum_ns, sum_skips, dims.sum_n0, false) != 0)
    throw InternalError("compute_array_dimensions: declared sum dimension");
  if (dims.sum_ns.empty() && dims.sum_n0 > 1) dims.sum_ns.create(1, dims.sum_n0);
  // Locked after both sets were evaluated. A longer list appearing from here on would contradict
  // the computed sizes and is an input error in update.
  dims.sum_dims.lock();
  dims.array_dims.lock();
  set_array_loop();
}

size_t set_array_loop() {
  dimension_state& dims = dimensions();
  // Plain rows become one ordinary dimension, so that code stepping through index tuples has
  // something to step along.
  if (dims.array_ns.empty() && dims.array_n0 > 1) dims.array_ns.create(1, dims.array_n0);
  dims.array_loop = dims.array_n0 ? dims.array_n0 : 1;
  return dims.array_loop;
}

// factors -> d > 0: the dimension's | d = 0: the rows'; then the cases of skip > 1
void dimension_factors(size_t& skip, size_t& modulation, size_t d, size_t length) {
  // Reads array_ns and array_skips, so for d > 0 the dimensions must have been computed. d counts
  // from 1 here, hence the d - 1 below.
  dimension_state& dims = dimensions();
  if (d > 0) {
    skip = dims.array_skips(d - 1);
    modulation = dims.array_ns(d - 1);
  } else {
    // Lists tied to plain rows follow the skip of dimension 1 once an indirect dimension is
    // declared, and otherwise change on each row.
    skip = (dims.indirect_dimensions && !dims.array_skips.empty()) ? dims.array_skips(0) : 1;
    modulation = dims.array_n0;
  }
  if (skip > 1) {
    // Rounded up, so an incomplete last increment still counts: 10 rows with skip 4 give 3.
    const size_t increments = (modulation + skip - 1) / skip;
    // With 4 rows and skip 2 there are also 2 increments, so a list of 2 could alternate row by
    // row or change per increment. The input has to settle this by giving 4 values.
    if (length == skip && length == increments) {
      std::cerr << "Ambiguity in dimension " << d << ": "
                << "array of length " << length
                << " could cycle with quadrature factor or number of increments - resolve by "
                   "specifying values for each row\n";
      error_exit(3);
    }
    // With 16 rows and skip 2: length 2 cycles row by row (skip 1, modulation 2), length 16 gives
    // one value per row, and length 8 holds each value for two rows (skip 2, modulation 8).
    if (length == skip) {
      modulation = skip;
      skip = 1;
    } else if (length == modulation) {
      skip = 1;
    } else if (length == increments) {
      modulation = increments;
    } else {
      const std::string extra = text_of(" (array length=", length, ")");
      // Another length, such as 5 in that example, is cycled row by row with a warning. It returns
      // early because the divisibility test below would end the program for it.
      ambiguous_length_warning().raise(extra.c_str());
      skip = 1;
      modulation = length;
      return;
    }
  }
  if (!divides(length, modulation)) {
    std::cerr << "Variable array length (" << length << ") doesn't match data array size ("
              << modulation << ").  Lists of incompatible length (check for earlier warnings)?\n";
    error_exit(3);
  }
  // A shorter list that divides the size is repeated: 4 values over 8 rows are used twice.
  if (length < modulation) modulation = length;
}

bool translate_row_index(size_t& out, size_t d, size_t length) {
  dimension_state& dims = dimensions();
  // A single value has nothing to step through, so it reports no change and needs no factors.
  if (length == 1) {
    out = 0;
    return false;
  }
  // Before the calculation rows start (while the input is read) there is no position along
  // the data dimensions yet, and a list stepped along one stands at its first element.
  if (d > 0 && dims.parameter_row_index < 0) {
    out = 0;
    return true;
  }
  size_t index =
      d > 0 ? dims.array_index(d - 1)
            : static_cast<size_t>(dims.parameter_row_index < 0 ? 0 : dims.parameter_row_index);
  size_t skip = 1, modulation = 1;
  dimension_factors(skip, modulation, d, length);
  bool update = true;
  // With skip 2 and modulation 8, row 5 keeps element 2 and reports no change, while row 6 moves
  // to element 3 and reports one.
  if (skip > 1) {
    update = (index % skip) == 0;
    index /= skip;
  }
  out = index % modulation;
  if ((verbose & VER_GEN) && verbose_level > 1) {
    if (update)
      std::cout << "Translated global row index " << dims.parameter_row_index
                << " into parameter index " << out << " (actual index: " << index
                << "  modulation factor: " << modulation << "  skip factor: " << skip << ")\n";
    else
      std::cout << "No update for global row index " << dims.parameter_row_index << '\n';
  }
  return update;
}

// d counts from 0 here, unlike in translate_row_index and dimension_factors, where 0 stands for
// the plain rows.
size_t current_increment(size_t d) {
  const size_t index = dimensions().array_index(d);
  return dimensions().indirect_dimensions ? index / dimensions().array_skips(d) : index;
}

bool accumulator::add(size_t length) {
  // A count of 1 gives way to the next length, so 1, 4, 1 ends as 4. A following 3 clashes, and
  // that mark stays set: size throws from then on.
  if (count_ == 1 || count_ < 0) {
    count_ = static_cast<int>(length);
  } else if (length != 1 && static_cast<int>(length) != count_) {
    incompatible_ = true;
    return false;
  }
  return true;
}

int accumulator::size() const {
  if (count_ < 0) throw korvex::Undefined("accumulator");
  if (incompatible_) throw korvex::Failed("accumulator: incompatible list sizes");
  return count_;
}

namespace {

// ni and n1 both point at the first entry of increments_table, so they show the same number.
SystemVariable<int*>& ni_variable() {
  static auto& v = *new SystemVariable<int*>("ni", &dimensions().increments_table[0],
                                             SYSVAR_FIXED | SYSVAR_CONST);
  return v;
}

SystemVariable<double*>& sw1_variable() {
  static auto& v = *new SystemVariable<double*>("sw1", &dimensions().indirect_sw_table[0],
                                                SYSVAR_FIXED | SYSVAR_CONST);
  return v;
}

// These flags lie outside dimension_state, so reset_dimensions leaves them set and a variable is
// not made twice. The variables point into the state object, which the reset assigns in place.
bool dimension_variables_made[4] = {false, false, false, false};
// The variables of each dimension, made once, live until exit.
SystemVariable<int*>* increment_variables[4] = {};
SystemVariable<double*>* indirect_sw_variables[4] = {};

// n<i> rows [step]
void nD_directive(int i) {
  const int rows = parse_int();
  const int step = parser_haveargument() ? parse_int() : 1;
  if (rows < 1) input_error("dimension cannot be <1");
  if (step < 1) input_error("row step cannot be <1");
  declare_indirect_dimension(static_cast<size_t>(i), static_cast<size_t>(rows),
                             static_cast<size_t>(step));
  // Reached after the declaration was accepted, so a rejected second declaration does not
  // overwrite the position of the first.
  dimensions().declared_positions[i - 1].record();
  check_declared_data_size();
}

void sw_nD_directive(int i) { set_indirect_sw(static_cast<size_t>(i)); }

void declare_sum(size_t n, size_t count) { dimensions().sum_dims.set(n, count); }
// The hook passes the dimension first, whereas set_dimension takes the size first.
void declare_array(size_t n, size_t length) { set_dimension(length, n); }

}  // namespace

size_t holder_current_element(const VariableBase& holder);

void set_dimension(size_t size, size_t index) {
  // A size of 1 returns before the index is checked, so an index out of range goes unreported in
  // that case.
  if (size != 1) dimensions().array_dims.set(index, size);
}

void create_dimension_variables(size_t i) {
  if (i < 1 || i > 4) throw InvalidParameter("create_dimension_variables");
  if (dimension_variables_made[i - 1]) return;
  dimension_variables_made[i - 1] = true;
  char name[16];
  std::snprintf(name, sizeof(name), "n%lu", static_cast<unsigned long>(i));
  increment_variables[i - 1] = new SystemVariable<int*>(name, &dimensions().increments_table[i - 1],
                                                        SYSVAR_FIXED | SYSVAR_CONST);
  register_system_variable(*increment_variables[i - 1]);
  // sw1 has its own accessor because register_dimension_services registers it before any dimension
  // is declared; the same object is used here.
  if (i == 1) {
    register_system_variable(sw1_variable());
    return;
  }
  std::snprintf(name, sizeof(name), "sw%lu", static_cast<unsigned long>(i));
  indirect_sw_variables[i - 1] = new SystemVariable<double*>(
      name, &dimensions().indirect_sw_table[i - 1], SYSVAR_FIXED | SYSVAR_CONST);
  register_system_variable(*indirect_sw_variables[i - 1]);
}

void set_increments(size_t i, size_t rows, size_t step) {
  dimensions().increments_table[i - 1] = static_cast<int>(rows);
  dimensions().row_step_table[i - 1] = step;
}

void declare_indirect_dimension(size_t i, size_t rows, size_t step) {
  // Comes first because it rejects i outside 1 to 4, which set_increments would otherwise use as a
  // table index. set_nD follows, so the tables stay unchanged when it refuses the declaration.
  create_dimension_variables(i);
  dimensions().array_dims.set_nD(i, rows, step);
  set_increments(i, rows, step);
  dimensions().indirect_dimensions = true;
}

void set_indirect_sw(size_t i) {
  create_dimension_variables(i);
  // Zero marks a width not yet given. Widths of zero or less are refused below, so a stored width
  // can't be mistaken for an unset one.
  if (dimensions().indirect_sw_table[i - 1] != 0.0)
    input_error("cannot change indirect dimension spectral width");
  const double value = parse_double(nullptr, 0);
  if (value <= 0.0) input_error("spectral width cannot be <=0!");
  dimensions().indirect_sw_table[i - 1] = value;
  if (i == 1) sw1_variable().set_const(true);
}

void register_dimension_directives() {
  register_dimension_services();
  handler_table& table = get_par_Factory();
  // ni is another word for n1 with its own single-use entry. Giving both passes the reuse test and
  // is caught by set_nD, which refuses a second declaration.
  table["ni"] = par_t(nD_directive, 1, false);
  for (int i = 1; i <= 4; ++i) {
    table["n" + std::to_string(i)] = par_t(nD_directive, i, false);
    table["sw" + std::to_string(i)] = par_t(sw_nD_directive, i, false);
  }
}

void register_dimension_services() {
  register_system_variable(ni_variable());
  register_system_variable(sw1_variable());
  get_option_flags()["minimalupdating"] = &dimensions().minimalupdating;
  // The present hooks are read first and three of them replaced, so that the others are kept when
  // the set is stored back.
  row_services hooks = get_row_services();
  hooks.declare_sum_dimension = declare_sum;
  hooks.declare_array_dimension = declare_array;
  hooks.current_element = holder_current_element;
  set_row_services(hooks);
}

const input_position& indirect_dimension_position(size_t i) {
  if (i < 1 || i > 4) throw InvalidParameter("indirect_dimension_position");
  return dimensions().declared_positions[i - 1];
}

// Assigns a fresh state to the same object, which also clears the locks of both dimension sets.
void reset_dimensions() { dimensions() = dimension_state(); }
