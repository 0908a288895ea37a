// sim/processing/SaveParameters.cpp: the process-wide parameter tables.
#include "sim/processing/SaveParameters.h"

// Hands out two function-local static tables, each built on first call and shared by its callers.
parameter_table& simulation_parameters() {
  static parameter_table table;
  return table;
}

parameter_table& fit_results() {
  static parameter_table table;
  return table;
}
