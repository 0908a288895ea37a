// sim/processing/ProcessCommand.cpp: the generic driver that applies one processing command to
// a data set, and the defaults of the command methods.
#include "sim/processing/ProcessCommand.h"

#include <iostream>
#include <sstream>

#include "korvex/Exceptions"
#include "korvex/Warnings"
#include "sim/input/ArrayIterator.h"
#include "sim/input/CheckFlags.h"
#include "sim/input/Dimensions.h"
#include "sim/input/Parser.h"
#include "sim/input/StorageLimit.h"

// Drives one processing command over a data set and supplies the fallbacks for methods that a
// command leaves out. The exec on a DataStore gives a whole matrix to the 2D method if the command
// has one and is not variable; otherwise it steps through the rows, changing them in place or
// collecting new ones when the command is dynamic. The fallbacks end in an error, so a command's
// flags must agree with the methods it overrides. save_parameters is an optional hook, called
// after each row of a variable command.
void (*save_parameters)() = nullptr;

namespace {

ThreadWarning<korvex::Failed>& variable_nD_warning() {
  // Allocated once and never deleted, so the reference stays valid even while other static objects
  // are destroyed at exit.
  static auto& w = *new ThreadWarning<korvex::Failed>(
      "variable quantity used in nD processing (ignore if simple summation variable)?",
      &program_warning_once, 3);
  return w;
}

ThreadWarning<korvex::Failed>& single_point_rows_warning() {
  static auto& w = *new ThreadWarning<korvex::Failed>(
      "Processing is being applied to 2D data set with 1 data point per row, which may not give "
      "expected "
      "results. Consider applying transpose first (disable warning with -nochecks).",
      &program_warning_once, 3);
  return w;
}

void save_row_parameters() {
  if (save_parameters) save_parameters();
}

}  // namespace

std::ostream& operator<<(std::ostream& ostr, const ProcessCommand& command) {
  return command.print(ostr);
}

void ProcessCommand::printvariablename(std::ostream&, int) const {
  throw korvex::InternalError("This function is not setable and so has no printvariablename");
}

void ProcessCommand::set(double, int) {
  throw korvex::InternalError("This function is not setable");
}

void ProcessCommand::command_error(const std::string& message) const {
  // Uses the position stored by record_position, so an error found while processing is reported at
  // the directive and not where the parser stands now.
  input_error_at(position_, message);
}

void ProcessCommand::check_result_size(double rows, double points) const {
  const std::string problem = data_set_size_problem(rows, points);
  if (!problem.empty()) command_error(problem);
}

void ProcessCommand::record_position() {
  position_ = parser_position();
  where_.record();
}

void ProcessCommand::missing_method(const char* text) const {
  std::ostringstream message;
  print(message << text);
  command_error(message.str());
}

void ProcessCommand::exec(korvex::Matrix<korvex::complex>&, korvex::List<processing_state>&) {
  missing_method("Processing method did not supply a 2D method: ");
}

void ProcessCommand::exec(korvex::BaseList<korvex::complex>, processing_state&) {
  missing_method("Processing method did not supply a (static) 1D method: ");
}

void ProcessCommand::exec(korvex::List<korvex::complex>&, const korvex::BaseList<korvex::complex>&,
                          processing_state&) {
  missing_method("Processing method did not supply a (dynamic) 1D method: ");
}

// exec -> variable checks | whole matrix | rows, in place or into new rows
void ProcessCommand::exec(DataStore& data) {
  const bool variable = isvariable();
  if (variable) {
    if (dimensions().indirect_dimensions && data.rows() > 1) variable_nD_warning().raise();
    // A variable command is always run row by row, so it cannot do without a 1D method even if it
    // has a 2D one.
    if (!(flags_ & PROC_HAS1D)) throw korvex::InternalError("Variable procedure without 1D method");
  }
  // Variable commands are kept from the 2D method because their parameters may differ from row to
  // row.
  if (data.is2D() && !variable && (flags_ & PROC_HAS2D)) {
    if (!nochecks && data.matrix().cols() == 1) single_point_rows_warning().raise();
    exec(data.matrix(), data.states());
    if (isdynamic()) {
      // The 2D method may have changed the number of rows, so the array size is brought into line
      // with the data before the loop is set up again.
      dimensions().array_n0 = data.rows();
      set_array_loop();
    }
    return;
  }
  array_iter rows(variable);
  const size_t nrows = data.rows();
  if (rows.size() != nrows) {
    std::cout << "Number of rows in data set (" << nrows
              << " does not match number of array steps (" << rows.size() << ")\n";
    error_exit(3);
  }
  const bool matrix = data.is2D();
  // Taken before any row is processed. Each matrix row starts from this copy, so a change one row
  // makes to the state is not seen by the next.
  const processing_state direct = matrix ? data.states().back() : processing_state();
  processing_state last = direct;
  if (isdynamic()) {
    korvex::Matrix<korvex::complex> result_matrix;
    korvex::ListList<korvex::complex> result_rows;
    korvex::List<korvex::complex> work;
    while (rows.next()) {
      const size_t r = static_cast<size_t>(dimensions().row_index);
      processing_state& state = matrix ? (last = direct) : data.state(r);
      exec(work, data.row(r), state);
      check_result_size(static_cast<double>(nrows), static_cast<double>(work.size()));
      if (matrix) {
        // The first row fixes the number of columns, and later rows must match it; separate rows,
        // in the other branch, may differ in length.
        if (r == 0 || result_matrix.empty())
          result_matrix.create(static_cast<long>(nrows), static_cast<long>(work.size()));
        else if (work.size() != result_matrix.cols())
          input_error("can't combine changing data size with nD data set");
        result_matrix.row(r) = work;
      } else {
        result_rows.push_back(work);
      }
      if (variable) save_row_parameters();
    }
    // Swapped in only after the loop, because the old rows are the source until the last one is
    // done.
    if (matrix)
      data.matrix().swap(result_matrix);
    else
      data.rowlist().swap(result_rows);
  } else {
    while (rows.next()) {
      const size_t r = static_cast<size_t>(dimensions().row_index);
      processing_state& state = matrix ? (last = direct) : data.state(r);
      exec(data.row(r), state);
      if (variable) save_row_parameters();
    }
  }
  // A matrix keeps one direct state for all its rows: the one left by the last row, or the
  // unchanged original if there were none.
  if (matrix) data.states().back() = last;
}
