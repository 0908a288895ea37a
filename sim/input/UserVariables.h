// sim/input/UserVariables.h: the table of the variables an input file defines, with the
// rules for redefining them, the lookups behind `$name`, and the end-of-run report of
// variables never used.
//
//   variable a 5      defines a (constant, unused)
//   variable a 6      redefines it: "Replacing unused (redundant?) definition: a"
//   np $a*2           uses a; a later non-constant redefinition of a is refused
#ifndef QARVEL_INPUT_USERVARIABLES_H
#define QARVEL_INPUT_USERVARIABLES_H

#include <iosfwd>
#include <map>
#include <string>

#include "sim/input/Variable.h"

// Name (byte order) to variable; owns the variables, never shrinks.
using user_variable_table = std::map<std::string, UserVariable*>;
user_variable_table& get_user_variables();

// Defines the variable, or gives the existing one the new holder (refused for a used
// non-constant variable, warned for an unused one or a constant turned non-constant).
// Input error "Can't redefine system variable" for a system variable's name.
UserVariable* create_user_variable(const char* name, VariableBase* holder, int flags);
// The user variable of that name, or null; input error "Can't redefine system variable"
// when a system variable has the name.
UserVariable* lookup_user_variable(const char* name);
UserVariable* new_user_variable(const char* name, VariableBase* holder, int flags);
// A variable under a name not yet in use, with an empty non-constant holder.
UserVariable* create_fresh_variable(const char* name);
UserVariable* create_value_variable(const char* name, int flags, double value);
// The user variable of a `$` reference (not a system variable); an undefined name ends the
// run with "variable <name> not defined" and the lists of defined variables, status 3.
UserVariable* find_user_variable(const char* name, bool mark);
// The numeric variable of a `$` reference: system variables first.
RealVariable* resolve_variable_name(const char* name, bool mark);
// The next argument as a variable name: quotes removed, a leading '$' dropped with a warning.
const char* parse_variable_token();
// Warns of every variable never used (unless flagged ignore_unused), in name order.
void report_unused_variables();
// "Currently defined <kind> variables: a b" (" <none>" when empty), a newline.
void list_defined_variables(std::ostream& ostr, const user_variable_table& table, const char* kind);
void list_defined_system_variables(std::ostream& ostr);

// Installs the tables as the variables of `$` references and substitution (done at start-up;
// programs that install their own hooks may call it again).
void install_variable_tables();

#endif
