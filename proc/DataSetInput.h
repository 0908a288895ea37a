// proc/DataSetInput.h: the data set the processing program works on, and what it fixes of
// the input: np, the spectral widths, the domains and the dimensions.
#ifndef TOLVENK_DATASETINPUT_H
#define TOLVENK_DATASETINPUT_H

#include <string>

#include "korvex/List"
#include "korvex/Matrix"
#include "korvex/complex"
#include "sim/processing/DataStore.h"
#include "sim/processing/ReadDataSet.h"

struct input_data_set {
  korvex::Matrix<korvex::complex> matrix;  // one row per FID or spectrum
  data_set_parameters parameters;
  std::string name;  // the data file, as given
  bool two_dimensional() const { return matrix.rows() > 1; }
};

// Reads the data set (an unreadable one ends the program, status 3). More than one row makes
// indirect dimension 1 of that many rows, one row per increment. An undetermined domain
// writes "For direct dimension: " (or indirect) and warns "time/frequency domain could not be
// determined from data set - defaulting to time domain ..." and becomes the time domain. sw
// (and sw1 for two dimensions) take the data set's spectral widths.
void read_input_data_set(input_data_set& data, const char* name);

// The par block, with np fixed to the columns and sw1 for indirect dimension 1; then the
// checks: "Cannot change np - this is determined from data set", an explicit sw that differs
// from the data set's by more than 1e-4 relative warns "overriding spectral width ..." and
// stays, and "Spectral width not determined from data set '<file>'.  Must be set explicitly
// in par block with sw" without any (input errors, status 3). sw1 of two dimensions is compared
// the same way; the block may give it once in place of the data set's.
void parse_par_block_for(const input_data_set& data);

// The dimensions (input error "Sum || arrays cannot be used" for sum arrays) and the
// processing states: the indirect dimension first for two dimensions, then the direct one;
// the row loop over the data set's rows.
korvex::List<processing_state> set_up_dimensions(const input_data_set& data);

#endif
