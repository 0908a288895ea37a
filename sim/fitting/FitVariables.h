// sim/fitting/FitVariables.h: the fit variables (numbers of the input varied by a fit or an
// optimisation), their names, how directives refer to them, the transfer of values between
// them and the fitters' parameters, and their preparation before a run.
//
//   spinsys { shift 1 0 10000V1000 0.5V0.1 0 0 0 }   fit variables 1 and 2:
//   shift_1_aniso and shift_1_eta; "shift_1*" refers to both, "2" to the second
#ifndef QARVEL_FITTING_FITVARIABLES_H
#define QARVEL_FITTING_FITVARIABLES_H

#include <cstddef>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "korvex/BaseList"
#include "sim/input/Variable.h"

// Appends a new fit variable (the input language's hand-over), traces its creation under
// the category optimise at a level above 1 and marks its link for binding.
void add_fitvariable(VarVariable* variable);
// Names every fit variable made since the last naming: the target's name for the
// parameter, with "_<element + 1>" for an element of an array variable.
void name_fitvariables();
// Name -> fit variable (byte order of the names).
std::map<std::string, VarVariable*>& fit_names();

// Reads one reference (a number from 1, a name, or a name prefix ending in "*") and adds
// the fit variables it selects. Errors end with status 3 (they throw at the prompt).
void parse_parameter(std::vector<VarVariable*>& list);
// Zero or more references, up to the end of the line.
void parse_parameters(std::vector<VarVariable*>& list);

bool isarray(const VarVariable& variable);
double get_value(const VarVariable& variable);
// The simple form refuses a link without target (InternalError "Variable: ptr unset"), a
// holder that is not a simple value (Failed "Can only set simple variables") and a value
// list of other than one value (InternalError "Variable: can't set list variable").
void set_value(VarVariable& variable, double x);
// A non-zero x becomes the parameter's error (InvalidParameter for x < 0); then x is the
// element's error.
void set_error(VarVariable& variable, double x);
// One value per parameter (Mismatch "set_variables"); the non-fixed ones are set, last to
// first, then the expressions re-evaluated.
void set_variables(const korvex::BaseList<double>& values);
void variables_from_parameters();
size_t count_active();

// Before a run: reseeds the random generator, applies the eta bounds (unless keep or the
// flag no_eta_constraints), copies the values into the parameters and, with randomise and
// not keep, draws new start values within value +/- error. Failed "Can't fit/optimise
// with no active variables!" without an active variable. Returns the active count.
size_t prepare_parameters(bool quiet, bool keep);

// "- name", or "(target name)" for an unnamed one.
void print_label(std::ostream& ostr, const VarVariable& variable);
// One line per variable (active only: fixed ones skipped, numbered among the active). A
// variable that the last fit left at a bound shows "at its bound" in place of its error;
// without errors (a fit that did not converge) none is shown.
void print_parameters(std::ostream& ostr, bool active_only, bool brief, bool errors = true);
// "Element i of " for an array element, the label, "=", the value, then " (fixed)" or
// " +/- " and the error ("<default>" for 0), and a newline.
void print_fitvariable(std::ostream& ostr, const VarVariable& variable);

#endif
