// sim/driver/DataSet.h: the result data set of a run and its rows, with the processing state
// of each dimension; the table of parameter values per calculation row that save writes
// beside the data.
//
//   prepare_data_set(result);   // rows x np zeros, or one row per calculation row
//   ensure_data_row(result);    // before an acquisition writes to row row_index
#ifndef QARVEL_DRIVER_DATASET_H
#define QARVEL_DRIVER_DATASET_H

#include <cstddef>
#include <utility>

#include "korvex/NMR/Euler"
#include "korvex/complex"

class DataStore;
struct processing_state;

// Spectral width and reference offset (Hz) of the direct dimension: from the histogram range
// when one was given (minimum != maximum), else sw and 0.
std::pair<double, double> direct_dimension_range();

// observe_frequency: proton_frequency x gamma / gamma(1H) of the detect operator's nucleus,
// negative when the signal is conjugated; unchanged without detect operator or when it
// mixes nuclei.
void set_observe_frequency();

// The state of the direct dimension: the range above, time domain unless in histogram mode,
// spectrometer frequency observe_frequency.
processing_state direct_dimension_state();

// A rows x points matrix of fill with one state per dimension, the indirect ones from sw1...
// and the direct one last; points 0 is InternalError "DataStore::create: zero columns".
void create_data_set(DataStore& data, size_t rows, size_t points, const korvex::complex& fill);

// The data set of a run: a regular one rows x np zeros (empty for np 0), an irregular one
// (np or sw varying per row) one row per calculation row.
void prepare_data_set(DataStore& data);
// An empty data set prepared, else every point set to 0 (the shape kept).
void clear_data_set(DataStore& data);
// The row of the current calculation row exists: an irregular data set gains it (np zeros)
// or, when it exists with another sw, warns "spectral width for row appears to have
// changed" (: row n) and keeps its state; an empty regular one is created.
void ensure_data_row(DataStore& data);

// The parameter table (simulation_parameters): one row per calculation row, a column per
// arrayed variable (then alpha, beta, gamma in powder-array mode); made once, only with at
// least two rows and one column.
void create_parameter_table();
// The current values of the arrayed variables into the table row of the current
// calculation row; false without table, BadIndex "save_parameters" beyond its rows. Named
// apart from the hook save_parameters of the processing stacks, which calls it.
bool save_row_parameters();

// Powder-array mode: the orientation of the row, in degrees, into the table's last three
// columns (nothing without table).
void save_orientation_parameters(const korvex::Euler& angles, size_t row);

// Installs save_row_parameters as the processing stacks' save_parameters hook.
void register_data_set_services();

#endif
