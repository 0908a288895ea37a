// The user-variable table: definitions, redefinitions, lookups and the unused report.
#include "sim/input/UserVariables.h"

#include <iostream>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/Warnings"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/Substitution.h"
#include "sim/input/SystemVariables.h"
#include "sim/input/Tokens.h"

using korvex::Failed;

namespace user_variables_detail {

// Keeps the table of user variables and decides when a name may be defined, redefined or read.
// create_user_variable either adds an entry or gives the existing one a new holder, so pointers to
// the variable survive a redefinition. Lookups and substitution mark variables as used, and that
// mark later decides whether a redefinition is refused and whether report_unused_variables warns.
// System variables take precedence in `$` lookups, and their names are refused by
// create_user_variable. A static initialiser installs the hooks through which the parser and the
// substitution reach these tables.
ContextWarning<Failed>& replacing_unused_warning() {
  static auto& w = *new ContextWarning<Failed>(
      "Replacing unused (redundant?) definition: ", &program_warning_once, 3);
  return w;
}
ContextWarning<Failed>& replacing_const_warning() {
  static auto& w = *new ContextWarning<Failed>(
      "Replacing already used constant variable with non-const version - this is valid, but not "
      "recommended: ",
      &program_warning, 3);
  return w;
}
ContextWarning<Failed>& leading_dollar_warning() {
  static auto& w = *new ContextWarning<Failed>(
      "variable names should supplied without leading $ (ignored)", &program_warning_once, 3);
  return w;
}
ContextWarning<Failed>& unquoted_name_warning() {
  static auto& w = *new ContextWarning<Failed>(
      "variable names and other string literals ought to be quoted using '", &program_warning_once,
      3);
  return w;
}
ThreadWarning<Failed>& unused_const_warning() {
  static auto& w =
      *new ThreadWarning<Failed>("Variable defined but not directly used: ", &program_warning, 3);
  return w;
}
ThreadWarning<Failed>& unused_nonconst_warning() {
  static auto& w = *new ThreadWarning<Failed>(
      "Non-const variable defined but never used - almost certainly an error: ", &program_warning,
      3);
  return w;
}

// Holders stay reachable until exit, also those a redefinition replaces: links made
// earlier may still refer to them.
VariableBase* keep_holder(VariableBase* holder) {
  static auto& holders = *new std::vector<VariableBase*>;
  if (holder) holders.push_back(holder);
  return holder;
}

// Callers end the message with a newline, which the printed form needs; the exception text goes
// through without_newline.
[[noreturn]] void positioned_error(const std::string& message) {
  if (interactive_optimisation) throw Failed(without_newline(message).c_str());
  input_error_prefix(std::cerr) << message;
  error_exit(3);
}

// ---- Hooks of the substitution and the expression builder

bool system_text(const char* name, std::string& text, bool& constant) {
  SystemVariableBase* variable = find_system_variable(name);
  if (!variable) return false;
  text = variable->text();
  const RealVariable* numeric = variable->numeric();
  // A system variable without a numeric side counts as constant.
  constant = !numeric || numeric->isconstant();
  return true;
}

bool user_values(const char* name, korvex::List<double>& values, bool& constant) {
  const user_variable_table& table = get_user_variables();
  const auto place = table.find(name);
  if (place == table.end()) return false;
  UserVariable& variable = *place->second;
  // Substituting a variable into text is a use like any other: it silences the unused report and
  // blocks later redefinition of a non-constant variable.
  variable.used();
  values = variable.get();
  constant = variable.isconstant();
  return true;
}

void list_both(std::ostream& ostr) {
  list_defined_variables(ostr, get_user_variables(), "user-defined");
  list_defined_system_variables(ostr);
}

RealVariable* resolver(const char* name, bool mark) { return resolve_variable_name(name, mark); }

// pi: fixed and constant.
void register_pi() {
  // Static, because the system variable is given the address of this value and stays registered
  // after the function returns.
  static double pi_value = 3.141592653589793;
  static auto& pi = *new SystemVariable<double*>("pi", &pi_value, SYSVAR_FIXED | SYSVAR_CONST);
  register_system_variable(pi);
}

// The hook that was in place before install_variable_tables put its own there. It may be null, so
// it is tested before the call.
void (*previous_reader_variables)() = nullptr;

void register_reader_and_table_variables() {
  if (previous_reader_variables) previous_reader_variables();
  register_pi();
}

// The comma expression exists for its side effect: it runs the installation during static
// initialisation, and the stored value is just true.
const bool installed = (install_variable_tables(), true);

}  // namespace user_variables_detail

using namespace user_variables_detail;

user_variable_table& get_user_variables() {
  // Created on the first call, so static initialisers may use it in whatever order they run, and
  // never destroyed, so it is still usable during exit.
  static auto& table = *new user_variable_table;
  return table;
}

UserVariable* lookup_user_variable(const char* name) {
  if (find_system_variable(name)) input_error("Can't redefine system variable");
  const user_variable_table& table = get_user_variables();
  const auto place = table.find(name);
  return place == table.end() ? nullptr : place->second;
}

UserVariable* new_user_variable(const char* name, VariableBase* holder, int flags) {
  auto* variable = new UserVariable(name, holder, flags);
  // Replaces an entry of the same name without asking, so callers must have checked for one. The
  // holder is not recorded here either; callers pass it through keep_holder.
  get_user_variables()[name] = variable;
  return variable;
}

UserVariable* create_user_variable(const char* name, VariableBase* holder, int flags) {
  // Recorded before the checks, so that the holder stays reachable even when one of them throws.
  keep_holder(holder);
  // Only zero or non-zero matters: flags 4 and flags 1 both become 1 and count as equal in the
  // comparison below.
  const int normalised = flags ? 1 : 0;
  UserVariable* existing = lookup_user_variable(name);
  if (!existing) return new_user_variable(name, holder, normalised);
  if (existing->flags != normalised)
    positioned_error(std::string("can't change the flags of an existing variable: ") + name + "\n");
  const bool constant = holder && holder->isconst;
  // The outcome depends on use first. After "variable a 5" and a use of $a, a new constant is
  // accepted silently and a non-constant holder with a warning; had a been non-constant when used,
  // both would be refused. An unused variable can be replaced either way, with a warning.
  if (existing->isused()) {
    if (!existing->isconstant())
      positioned_error(std::string("can't redefine variable that is in use: ") + name + "\n");
    if (!constant) replacing_const_warning().raise(name);
  } else {
    replacing_unused_warning().raise(name);
  }
  // A null holder counts as non-constant in the checks above and leaves the existing value
  // untouched.
  if (holder) existing->set_value(*holder);
  return existing;
}

UserVariable* create_fresh_variable(const char* name) {
  if (get_user_variables().count(name))
    positioned_error(std::string("variable ") + name +
                     " already in use - must use a fresh variable name in this context\n");
  if (is_environment_name(name))
    input_error(
        "variable name must contain lowercase characters to distinguish from environment variable");
  return new_user_variable(name, keep_holder(new VariableBase), 0);
}

UserVariable* create_value_variable(const char* name, int flags, double value) {
  // The new holder is handed to create_user_variable, which keeps it, so the redefinition rules
  // apply here as well.
  return create_user_variable(name, new VariableBase(value, 0.0), flags);
}

UserVariable* find_user_variable(const char* name, bool mark) {
  const user_variable_table& table = get_user_variables();
  const auto place = table.find(name);
  if (place == table.end()) {
    if (interactive_optimisation)
      throw Failed((std::string("variable ") + name + " not defined").c_str());
    input_error_prefix(std::cerr) << "variable " << name << " not defined\n";
    // Under noexecute the table would lack the file's own definitions, so the note replaces the
    // lists.
    if (noexecute)
      std::cerr << "(NB. user-defined variables are not created with -noexecute)\n";
    else
      list_both(std::cerr);
    error_exit(3);
  }
  // With mark false a caller can look at a variable without affecting the redefinition rules or
  // the unused report.
  if (mark) place->second->used();
  return place->second;
}

RealVariable* resolve_variable_name(const char* name, bool mark) {
  if (SystemVariableBase* system = find_system_variable(name)) {
    RealVariable* numeric = system->numeric();
    if (!numeric) {
      // The exception is thrown in both modes and its text does not name the variable, so outside
      // interactive use the explanation is printed first.
      if (!interactive_optimisation)
        input_error_prefix(std::cerr)
            << '$' << name << " does not resolve to a numeric variable\n";
      throw Failed("parse_variable_name");
    }
    if (mark) numeric->used();
    return numeric;
  }
  // Reached only when no system variable has the name; a non-numeric one is an error and does not
  // fall through to the user table.
  return find_user_variable(name, mark);
}

const char* parse_variable_token() {
  const char* argument = parse_string(0);
  // The cast is needed because remove_enclosing writes a null over the closing quote. parse_string
  // was called without TOKEN_OPTIONAL, so a missing or empty argument has already been reported
  // and the text has at least one character.
  char* text = const_cast<char*>(argument);
  if (*text == '$') {
    leading_dollar_warning().raise();
    return text + 1;
  }
  // An unquoted name is still accepted: 'a' and a both give a, the second with a warning.
  if (!remove_enclosing(text, '\'')) unquoted_name_warning().raise();
  return text;
}

void report_unused_variables() {
  for (const auto& [name, variable] : get_user_variables()) {
    // Variables created with non-zero flags are exempt from the report.
    if (variable->isused() || variable->flags) continue;
    if (variable->isconstant())
      unused_const_warning().raise(name.c_str());
    else
      unused_nonconst_warning().raise(name.c_str());
  }
}

void list_defined_variables(std::ostream& ostr, const user_variable_table& table,
                            const char* kind) {
  print_thread_prefix(ostr) << "Currently defined " << kind << " variables:";
  if (table.empty()) ostr << " <none>";
  for (const auto& entry : table) ostr << ' ' << entry.first;
  ostr << '\n';
}

void list_defined_system_variables(std::ostream& ostr) {
  print_thread_prefix(ostr) << "Currently defined system variables:";
  const system_variable_table& table = get_system_variables();
  if (table.empty()) ostr << " <none>";
  for (const auto& entry : table) ostr << ' ' << entry.first;
  ostr << '\n';
}

void install_variable_tables() {
  set_variable_resolver(resolver);
  set_substitution_variables({system_text, user_values, list_both});
  // This test makes repeated calls harmless. Without it a second call would store the combined
  // function as its own predecessor, and it would then call itself without end.
  if (register_reader_variables != register_reader_and_table_variables) {
    previous_reader_variables = register_reader_variables;
    register_reader_variables = register_reader_and_table_variables;
  }
}
