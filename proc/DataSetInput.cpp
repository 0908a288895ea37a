// The data set of the processing program and what it fixes of the input.
#include "proc/DataSetInput.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>

#include "sim/input/Dimensions.h"
#include "sim/input/ParBlock.h"
#include "sim/input/Parser.h"
#include "sim/input/SystemVariables.h"
#include "sim/processing/ProcessWarnings.h"

namespace data_set_input_detail {

// Loads the data set and lets it supply defaults that the input may override. The three public
// functions run in order: read_input_data_set stores the spectral widths in sw_hertz and the
// indirect table, parse_par_block_for lets the par block replace them and compares the two, and
// set_up_dimensions checks the arrays against the rows and builds the processing states. They pass
// results on through the input_data_set and through global state, namely sw_hertz, np_points and
// dimensions().
constexpr int time_domain = 2;

const char* const dimension_names[2] = {"direct", "indirect"};

// The par directive sw1. The data set's sw1 is what $sw1 reads until the block gives its
// own, which replaces it once and is then compared with it.
bool indirect_sw_given = false;

void indirect_sw_directive() {
  // The table entry already holds the data set's width, so the first sw1 clears it before storing
  // its own. The flag keeps a second sw1 from clearing the first one's value.
  if (!indirect_sw_given) {
    indirect_sw_given = true;
    dimensions().indirect_sw_table[0] = 0.0;
  }
  set_indirect_sw(1);
}

void default_domain(int& type, const char* dimension) {
  if (type != 0) return;
  std::cerr << "For " << dimension << " dimension: ";
  every_warning(
      "time/frequency domain could not be determined from data set - defaulting to time domain "
      "(use setdomain to set explicitly).  Domain: \n")
      .raise(dimension);
  type = time_domain;
}

// explicit_sw 0 takes the data set's; a different explicit one warns and stays.
void compare_sw(double& explicit_sw, double data_sw, const char* dimension) {
  if (explicit_sw == 0.0) {
    explicit_sw = data_sw;
    return;
  }
  // A data set width of 0 means unknown and is not compared. For an explicit 10000 Hz, a
  // difference of up to 1 Hz passes. The negated test also returns quietly when the difference is
  // not a number.
  if (data_sw == 0.0 || !(std::fabs(data_sw - explicit_sw) > 1e-4 * explicit_sw)) return;
  char extra[160];
  std::snprintf(extra, sizeof extra, " Dimension: %s  Data set: %g kHz, explicit sw: %g kHz",
                dimension, data_sw / 1000.0, explicit_sw / 1000.0);
  every_warning(
      "overriding spectral width specified in data set with a different explicitly specified "
      "value.")
      .raise(extra);
}

}  // namespace data_set_input_detail

using namespace data_set_input_detail;

void read_input_data_set(input_data_set& data, const char* name) {
  read_data_set(data.matrix, data.parameters, name);
  data.name = name;
  data_set_parameters& p = data.parameters;
  const bool two = data.two_dimensional();
  if (two) declare_indirect_dimension(1, data.matrix.rows(), 1);
  default_domain(p.type[0], dimension_names[0]);
  if (two) default_domain(p.type[1], dimension_names[1]);
  sw_hertz = p.sw[0];
  if (two) dimensions().indirect_sw_table[0] = p.sw[1];
}

void parse_par_block_for(const input_data_set& data) {
  const int columns = static_cast<int>(data.matrix.cols());
  np_points = columns;
  // Locked before the block is parsed; the comparison after parsing catches a change that still
  // gets through.
  np_variable().set_const(true);
  // Must be entered before parse_par_block, which would otherwise not meet this directive when it
  // reads sw1.
  get_par_Factory()["sw1"] = par_t(indirect_sw_directive, true);
  parse_par_block(true);
  if (np_points != columns) input_error("Cannot change np - this is determined from data set");
  compare_sw(sw_hertz, data.parameters.sw[0], dimension_names[0]);
  // Still zero here only if neither the data set nor the par block gave a width, since compare_sw
  // has already filled a zero from the data set.
  if (sw_hertz == 0.0)
    input_error("Spectral width not determined from data set '" + data.name +
                "'.  Must be set explicitly in par block with sw");
  if (data.two_dimensional())
    compare_sw(dimensions().indirect_sw_table[0], data.parameters.sw[1], dimension_names[1]);
}

korvex::List<processing_state> set_up_dimensions(const input_data_set& data) {
  compute_array_dimensions();
  if (dimensions().sum_n0 > 1) input_error("Sum || arrays cannot be used");
  const size_t rows = data.matrix.rows();
  if (dimensions().array_n0 != rows) {
    input_error("Number of rows set by arrays (" + std::to_string(dimensions().array_n0) +
                ") does not match rows in data set (" + std::to_string(rows) + ")");
  }
  const data_set_parameters& p = data.parameters;
  korvex::List<processing_state> states;
  // The indirect state goes in first, so that front() is the indirect and back() the direct
  // dimension, as the processing commands expect. Several rows with another dimension count get
  // the direct state alone, and ftindirect then refuses them.
  if (data.two_dimensional() && dimensions().data_dimension_count == 2)
    states.push_back(processing_state(p.type[1] == time_domain, dimensions().indirect_sw_table[0]));
  states.push_back(processing_state(p.type[0] == time_domain, sw_hertz, p.sfrq[0], p.ref[0]));
  if (dimensions().data_dimension_count > 2)
    once_warning(
        ">2D data sets not fully supported - indirect dimension information is being ignored")
        .raise();
  set_array_loop();
  return states;
}
