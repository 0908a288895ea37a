// sim/fitting/FitObjectives.h: the functions that connect a simulation to the minimisers:
// the model of fitting (the simulated data as the fit vector), the objective of
// optimisation (a sum of the simulated data, or an external function, negated to
// maximise) and the directives sum and external that choose it.
//
//   maximise sum 1,3        the real part of points 1 and 3 of the (one-row) data set
//   minimise sum 1:10 2     points 1 to 10 of row 2
#ifndef QARVEL_FITTING_FITOBJECTIVES_H
#define QARVEL_FITTING_FITOBJECTIVES_H

#include <cstddef>
#include <string>
#include <utility>

#include "korvex/FitFunction"
#include "korvex/List"
#include "sim/fitting/FitState.h"
#include "sim/processing/DataStore.h"

class MasterObj;

// Each evaluation sets the varied values, runs the whole calculation (shared with the
// workers) and normalises it as the experimental data are; then the fit vector.
class FitObj : public korvex::BaseFitFunction {
 public:
  explicit FitObj(MasterObj& master) : master_(&master) {}
  void operator()(korvex::BaseList<double> model, const korvex::BaseList<double>& parameters) const override;
  const DataStore& data() const { return data_; }

 private:
  MasterObj* master_;
  mutable DataStore data_;
};

// Counts and traces its evaluations ("n: (values)" and "\t value"); input errors "Data set
// is empty - no actual acquisition?", "minimise: 1D data set but 2D sum", "can't apply 2D
// sum to irregular data set".
class MinObj : public korvex::BaseMinFunction {
 public:
  explicit MinObj(MasterObj& master) : master_(&master) {}
  double operator()(const korvex::BaseList<double>& parameters) const override;
  mutable size_t evaluations = 0;

 private:
  MasterObj* master_;
  mutable DataStore data_;
};

// The value of the sum selection over a data set (empty lists: every row, every point).
double selected_sum(const DataStore& data);

// The sum selection (0-based) and the external objective (null: the sum).
korvex::List<size_t>& sum_columns();
korvex::List<size_t>& sum_rows();
using optimisation_function_t = double (*)(const DataStore& data);
extern optimisation_function_t optimisation_function;

// The position of the sum objective in force ("At line 7 of run.in: "); empty without one.
const std::string& objective_position();

class FitSum : public FitCommand {
 public:
  // position: where the selection was read, the prefix of the input error raised when it
  // reaches beyond the simulated data.
  FitSum(const korvex::List<size_t>& columns, const korvex::List<size_t>& rows,
         std::string position = "")
      : columns_(columns), rows_(rows), position_(std::move(position)) {}
  void exec() override;

 private:
  korvex::List<size_t> columns_;
  korvex::List<size_t> rows_;
  std::string position_;
};

class FitExternal : public FitCommand {
 public:
  // Failed "QARVEL_NULL optimisation function!" for null.
  explicit FitExternal(optimisation_function_t function);
  void exec() override { optimisation_function = function_; }

 private:
  optimisation_function_t function_;
};

FitCommand* parse_fitsum();
// A name not in the (empty) table: "optimisation function <name> not found", status 3.
FitCommand* parse_fitexternal();

// The model of the fit, made once by ensure_fitobj; null before.
FitObj* fit_object();
// Once per program run: the per-row noise levels, then the model for the master object.
void ensure_fitobj(MasterObj& master);

#endif
