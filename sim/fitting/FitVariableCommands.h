// sim/fitting/FitVariableCommands.h: the directives that act on fit variables: release,
// fix, unconstrain, constrain, error and set.
//
//   fit fix shift_1_eta
//   fit constrain shift_1_aniso 5000 -minimum
//   fit error 2 10%          10 % of the current value of variable 2
//   fit set                  lists every variable
#ifndef QARVEL_FITTING_FITVARIABLECOMMANDS_H
#define QARVEL_FITTING_FITVARIABLECOMMANDS_H

#include <vector>

#include "korvex/SimpleBoundsState"
#include "sim/fitting/FitState.h"
#include "sim/input/Variable.h"

using fit_variable_list = std::vector<VarVariable*>;

// Clears the fixed flag of the listed variables, or of every one.
class FitRelease : public FitCommand {
 public:
  explicit FitRelease(fit_variable_list variables) : variables_(std::move(variables)) {}
  void exec() override;

 private:
  fit_variable_list variables_;
};

// Fixes the listed variables; warns when none is left active.
class FitFix : public FitCommand {
 public:
  explicit FitFix(fit_variable_list variables) : variables_(std::move(variables)) {}
  void exec() override;

 private:
  fit_variable_list variables_;
};

// Drops the bounds of the listed variables, or of every one.
class FitUnconstrain : public FitCommand {
 public:
  explicit FitUnconstrain(fit_variable_list variables) : variables_(std::move(variables)) {}
  void exec() override;

 private:
  fit_variable_list variables_;
};

class FitConstrain : public FitCommand {
 public:
  FitConstrain(fit_variable_list variables, const korvex::SimpleBoundsState& bounds)
      : variables_(std::move(variables)), bounds_(bounds) {}
  // A current value outside the bounds throws (library message).
  void exec() override;

 private:
  fit_variable_list variables_;
  korvex::SimpleBoundsState bounds_;
};

class FitError : public FitCommand {
 public:
  // An error of 0 displays the errors.
  FitError(fit_variable_list variables, double error) : variables_(std::move(variables)), error_(error) {}
  void exec() override;

 private:
  fit_variable_list variables_;
  double error_;
};

class FitSet : public FitCommand {
 public:
  // No variables: the listing of all; variables without value: each one displayed.
  FitSet(fit_variable_list variables, bool set, double value)
      : variables_(std::move(variables)), set_(set), value_(value) {}
  void exec() override;

 private:
  fit_variable_list variables_;
  bool set_;
  double value_;
};

FitCommand* parse_fitrelease();
FitCommand* parse_fitfix();
FitCommand* parse_fitunconstrain();
// Input error "Syntax: constrain <parameter> <min> <max>|<min> -minimum|<max> -maximum".
FitCommand* parse_fitconstrain();
FitCommand* parse_fiterror();
FitCommand* parse_fitset();

// An estimate as a number, or "<x>%" of the variable's value; Failed "parse_error" after
// "can't use % scale factor if parameter is zero" or "failed to parse as error estimate: ".
double parse_error_estimate(const VarVariable& variable);

#endif
