// sim/processing/SaveParameters.h: the parameter tables that save -parameters writes: the
// simulation parameters (one row per calculation row, one column per varied parameter) and
// the fit results (value and error per fitted parameter), each with its names.
#ifndef QARVEL_PROCESSING_SAVEPARAMETERS_H
#define QARVEL_PROCESSING_SAVEPARAMETERS_H

#include <string>
#include <vector>

#include "korvex/Matrix"

struct parameter_table {
  korvex::Matrix<double> values;
  std::vector<std::string> names;

  bool empty() const { return values.rows() == 0; }
  void clear() {
    values = korvex::Matrix<double>();
    names.clear();
  }
};

// Filled by the calculation driver.
parameter_table& simulation_parameters();
// Filled by a fit; empty before one.
parameter_table& fit_results();

#endif
