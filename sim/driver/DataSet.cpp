// The result data set, its rows and the parameter table.
#include "sim/driver/DataSet.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "korvex/Exceptions"
#include "korvex/NMR/nuclei"
#include "korvex/Warnings"
#include "sim/input/ArrayIterator.h"
#include "sim/input/Dimensions.h"
#include "sim/input/HistogramMaker.h"
#include "sim/input/SystemVariables.h"
#include "sim/input/Variable.h"
#include "sim/processing/DataStore.h"
#include "sim/processing/ProcessCommand.h"
#include "sim/processing/ProcessEnvironment.h"
#include "sim/processing/SaveParameters.h"
#include "sim/pulseq/ActionCommand.h"
#include "sim/state/AcquisitionOperators.h"
#include "sim/state/AcquisitionOptions.h"
#include "sim/state/CrystalFile.h"
#include "sim/state/OrientationVariables.h"
#include "sim/state/SpinsysState.h"

namespace {

ThreadWarning<korvex::Failed>& changed_sw_warning() {
  // Allocated once and not deleted, so the reference stays valid even while static objects are
  // being destroyed at exit.
  static auto& w = *new ThreadWarning<korvex::Failed>(
      "spectral width for row appears to have changed", &program_warning, 3);
  return w;
}

// Every acquisition_mode other than 1 counts as time domain.
bool direct_time_domain() { return acquisition_mode != 1; }

size_t data_set_rows() { return dimensions().array_n0 ? dimensions().array_n0 : 1; }
// A negative np_points becomes 0 here; cast directly it would wrap to a huge size.
size_t data_row_points() { return np_points > 0 ? static_cast<size_t>(np_points) : 0; }

}  // namespace

// Returns width and centre: histogram limits of -2000 and 6000 give {8000, 2000}. Equal limits
// mean that no range was set, and the spectral width around 0 is used.
std::pair<double, double> direct_dimension_range() {
  if (histogram_range_min != histogram_range_max)
    return {histogram_range_max - histogram_range_min,
            (histogram_range_max + histogram_range_min) / 2.0};
  return {sw_hertz, 0.0};
}

// Without a detect operator, or with nucleus 0, observe_frequency keeps its previous value.
void set_observe_frequency() {
  if (!detect_operator_spec || detect_operator_spec->empty()) return;
  const size_t nucleus = detect_operator_spec->current().nucleus();
  if (nucleus == 0) return;
  observe_frequency = proton_frequency * korvex::gamma(nucleus) / proton_gamma();
  // A proton frequency near the largest number: the ratio first, which cannot overflow.
  if (!std::isfinite(observe_frequency))
    observe_frequency = proton_frequency * (korvex::gamma(nucleus) / proton_gamma());
}

// Captures the current globals, so observe_frequency must be up to date before the call.
processing_state direct_dimension_state() {
  const auto [sw, ref] = direct_dimension_range();
  return processing_state(direct_time_domain(), sw, observe_frequency, ref);
}

void create_data_set(DataStore& data, size_t rows, size_t points, const korvex::complex& fill) {
  if (points == 0) throw korvex::InternalError("DataStore::create: zero columns");
  // Has to come before create, whose state argument reads observe_frequency.
  set_observe_frequency();
  data.create(rows, points, fill, direct_dimension_state());
}

void prepare_data_set(DataStore& data) {
  if (!isirregular()) {
    if (np_points > 0)
      create_data_set(data, data_set_rows(), data_row_points(), korvex::complex(0.0));
    else
      data.clear();
    return;
  }
  // Irregular rows are appended one by one, because each takes the np_points and spectral width in
  // force when it is added.
  data.clear();
  array_iter rows;
  while (rows.next()) ensure_data_row(data);
}

void clear_data_set(DataStore& data) {
  if (data.empty())
    prepare_data_set(data);
  else
    data = korvex::complex(0.0);
}

// A regular data set is created whole on the first call and left alone afterwards. Unlike
// prepare_data_set, which clears the data when there are no points, this ends in the InternalError
// of create_data_set.
void ensure_data_row(DataStore& data) {
  if (!isirregular()) {
    if (data.empty() || data.rows() == 0)
      create_data_set(data, data_set_rows(), data_row_points(), korvex::complex(0.0));
    return;
  }
  if (data.empty()) data.clear();
  const size_t row = dimensions().row_index < 0 ? 0 : static_cast<size_t>(dimensions().row_index);
  if (row < data.rows()) {
    // A row that exists keeps its recorded width; a difference only raises the warning, which
    // numbers rows from 1.
    if (data.state(row).sw != sw_hertz) {
      char extra[256];
      std::snprintf(extra, sizeof extra, ": row %lu", static_cast<unsigned long>(row + 1));
      changed_sw_warning().raise(extra);
    }
  } else {
    set_observe_frequency();
    // Fills any gap as well: with 2 rows present and row 4 wanted, rows 2, 3 and 4 are added, all
    // with the current size and state.
    while (data.rows() <= row)
      data.push_back(data_row_points(), korvex::complex(0.0), direct_dimension_state());
  }
  data.state(row).istime = direct_time_domain();
}

// Does nothing once the table is filled. Fewer than two rows or no columns leave it empty, which
// the save functions take as nothing to record.
void create_parameter_table() {
  parameter_table& table = simulation_parameters();
  if (!table.empty()) return;
  const size_t rows = set_array_loop();
  if (rows < 2) return;
  const bool powder_array = orientation_set().powder_array;
  // Two array links with a powder array give 5 columns; the angles must stay the last three, where
  // save_orientation_parameters writes them.
  const size_t columns = array_links().size() + (powder_array ? 3 : 0);
  if (columns == 0) return;
  table.values.create(static_cast<long>(rows), static_cast<long>(columns), 0.0);
  table.names.clear();
  for (const Variable& link : array_links()) table.names.emplace_back(link.name());
  if (powder_array)
    for (const char* name : {"alpha", "beta", "gamma"}) table.names.emplace_back(name);
}

bool save_row_parameters() {
  create_parameter_table();
  parameter_table& table = simulation_parameters();
  if (table.empty()) return false;
  const long row = dimensions().row_index;
  // The sign is tested first, since a negative row would turn into a large unsigned number.
  if (row < 0 || static_cast<size_t>(row) >= table.values.rows())
    throw korvex::BadIndex("save_parameters", row, table.values.rows());
  get_variables(table.values.row(static_cast<size_t>(row)));
  return true;
}

void save_orientation_parameters(const korvex::Euler& angles, size_t row) {
  parameter_table& table = simulation_parameters();
  // The column test also keeps last - 2 from wrapping below zero. The table is not created here,
  // so angles arriving before it exists are dropped.
  if (table.empty() || table.values.cols() < 3 || row >= table.values.rows()) return;
  const size_t last = table.values.cols() - 1;
  table.values(row, last - 2) = angles.alpha * degrees_per_radian;
  table.values(row, last - 1) = angles.beta * degrees_per_radian;
  table.values(row, last) = angles.gamma * degrees_per_radian;
}

void register_data_set_services() {
  save_parameters = [] { save_row_parameters(); };
}
