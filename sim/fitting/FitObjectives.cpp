// The model of fitting, the objective of optimisation and the sum selection.
#include "sim/fitting/FitObjectives.h"

#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "korvex/Exceptions"
#include "korvex/list_print"
#include "sim/fitting/FitData.h"
#include "sim/fitting/FitVariables.h"
#include "sim/input/Directives.h"
#include "sim/input/InputError.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/Tokens.h"
#include "sim/input/Variable.h"
#include "sim/state/MainOptions.h"
#include "sim/state/RunHooks.h"

optimisation_function_t optimisation_function = nullptr;

namespace fit_objectives_detail {

FitObj* model = nullptr;

std::map<std::string, optimisation_function_t>& optimisation_functions() {
  static auto& table = *new std::map<std::string, optimisation_function_t>;
  return table;
}

// The input position of the sum selection in force ("At line 7 of run.in: "), for the
// errors found when it meets the data.
std::string& sum_selection_position() {
  static auto& position = *new std::string;
  return position;
}

// A selection beyond the simulated data is an input error at the position of its sum.
[[noreturn]] void beyond_data(const char* what, size_t index, size_t range) {
  const std::string message = std::string(what) + " (" + std::to_string(index + 1) +
                              ") exceeds data range: " + std::to_string(range);
  if (interactive_optimisation) throw korvex::Failed(message.c_str());
  std::cerr << sum_selection_position() << message << '\n';
  error_exit(3);
}

double row_sum(const korvex::BaseList<korvex::complex>& row) {
  const korvex::List<size_t>& columns = sum_columns();
  double sum = 0.0;
  if (columns.empty()) {
    for (size_t i = 0; i < row.size(); ++i) sum += row(i).re;
  } else {
    for (size_t i = 0; i < columns.size(); ++i) {
      if (columns(i) >= row.size()) beyond_data("index", columns(i), row.size());
      sum += row(columns(i)).re;
    }
  }
  return sum;
}

}  // namespace fit_objectives_detail

const std::string& objective_position() { return fit_objectives_detail::sum_selection_position(); }

using namespace fit_objectives_detail;

korvex::List<size_t>& sum_columns() {
  static auto& columns = *new korvex::List<size_t>;
  return columns;
}

korvex::List<size_t>& sum_rows() {
  static auto& rows = *new korvex::List<size_t>;
  return rows;
}

void FitObj::operator()(korvex::BaseList<double> values, const korvex::BaseList<double>& parameters) const {
  if ((verbose & VER_OPTIMISE) && verbose_level > 1) std::cout << "Fitting variables: " << parameters << '\n';
  // At the interactive prompt an input error in the model is a failure of the fit, which the
  // fitting routines and the fit run handle as such ("Fitting failed (...)").
  failed_at_prompt([&] {
    set_variables(parameters);
    calculation_hook(*master_, data_, 0, true);
    apply_fitnormalisation(data_);
    if (!fit_datastore().empty()) check_fit_sizes(data_);
  });
  extractdata(values, data_.row());
}

double selected_sum(const DataStore& data) {
  if (data.rows() == 1) {
    if (!sum_rows().empty()) input_error("minimise: 1D data set but 2D sum");
    return row_sum(data.row(0));
  }
  if (!data.is2D()) input_error("can't apply 2D sum to irregular data set");
  // An empty row list is every row; an empty column list every column.
  const korvex::List<size_t>& rows = sum_rows();
  double sum = 0.0;
  const size_t nrows = rows.empty() ? data.rows() : rows.size();
  for (size_t r = 0; r < nrows; ++r) {
    const size_t row = rows.empty() ? r : rows(r);
    if (row >= data.rows()) beyond_data("row index", row, data.rows());
    sum += row_sum(data.row(row));
  }
  return sum;
}

double MinObj::operator()(const korvex::BaseList<double>& parameters) const {
  const int trace = silent ? 0 : ((verbose & VER_OPTIMISE) ? verbose_level : 1);
  ++evaluations;
  if (trace) std::cout << evaluations << ": " << parameters << std::flush;
  set_variables(parameters);
  calculation_hook(*master_, data_, 0, true);
  if (data_.empty()) input_error("Data set is empty - no actual acquisition?");
  const double value = optimisation_function ? optimisation_function(data_) : selected_sum(data_);
  if (trace) std::cout << "\t " << value << '\n';
  return fitting().optimise_maximise ? -value : value;
}

void FitSum::exec() {
  sum_selection_position() = position_;
  sum_columns() = columns_;
  sum_rows() = rows_;
  optimisation_function = nullptr;
}

FitExternal::FitExternal(optimisation_function_t function) : function_(function) {
  if (!function) throw korvex::Failed("QARVEL_NULL optimisation function!");
}

FitCommand* parse_fitsum() {
  korvex::List<size_t> columns, rows;
  if (parser_haveargument()) {
    parse_unsigned_list(columns, 1, 0);
    if (parser_haveargument()) parse_unsigned_list(rows, 1, 0);
  }
  std::ostringstream position;
  parser_printcontext(position);
  return new FitSum(columns, rows, position.str());
}

FitCommand* parse_fitexternal() {
  const char* name = parse_string(0);
  return new FitExternal(find_named_entry(optimisation_functions(), name, "optimisation function"));
}

FitObj* fit_object() { return model; }

void ensure_fitobj(MasterObj& master) {
  if (model) return;
  ensure_noiselist();
  model = new FitObj(master);
}
