// System variables, their table, and the np and sw variables of the data set.
#include "sim/input/SystemVariables.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <type_traits>

#include "korvex/Exceptions"
#include "sim/input/DirtyLinks.h"
#include "sim/input/Parser.h"
#include "sim/input/Substitution.h"
#include "sim/input/Tokens.h"
#include "sim/input/UserVariables.h"
#include "sim/input/Values.h"

using korvex::InternalError;
using korvex::InvalidParameter;

// Gives program values names that the input can read and, for the settable kinds, set. A settable
// variable holds a pointer to the program's own value: parse reads an argument and passes it to
// set, which writes through the pointer, and get hands the value to expressions. Computed
// variables call their function at each read, and string variables offer text only. The table maps
// names to pointers; np and sw are built on first use.
bool hamiltonian_update_flag = false;
bool multidimensional_data = false;
int np_points = 0;
double sw_hertz = 0.0;

namespace system_variables_detail {

// The flags the integer kinds accept: fixed, const, sum.
void check_integer_flags(int flags, const char* kind) {
  // The mask leaves out SYSVAR_UPDATE, so an integer variable cannot ask for a Hamiltonian update.
  if (flags & ~(SYSVAR_FIXED | SYSVAR_CONST | SYSVAR_SUM))
    input_error(std::string("Unprocessed flags in SystemVariable<") + kind + ">");
}

// Called while the base class arguments are evaluated, so bad flags stop construction before any
// member exists. A zero scale is refused because set divides by it, and 15 is the four flag bits
// together (1 + 2 + 4 + 8).
double checked_scale(int flags, double scale) {
  if ((flags & SYSVAR_FIXED) && (flags & SYSVAR_UPDATE))
    throw InvalidParameter("SystemVariable: fixed and update are incompatible");
  if (flags > 15) input_error("Unprocessed flags in SystemVariable<double*>");
  if (scale == 0.0) throw InvalidParameter("SystemVariable: zero scale factor!");
  return scale;
}

template <class T>
double as_double(T target) {
  return static_cast<double>(*target);
}

}  // namespace system_variables_detail

using namespace system_variables_detail;

double SystemVariableBase::get_value() const {
  throw korvex::Failed("SystemVariableBase: can't get this type of variable");
}

std::ostream& operator<<(std::ostream& ostr, const SystemVariableBase& variable) {
  variable.print(ostr);
  return ostr;
}

void print_attribute_list(std::ostream& ostr, unsigned attributes) {
  const std::string names = attribute_names(attributes);
  ostr << '[' << (names.empty() ? "<none>" : names.c_str()) << ']';
}

// ---- Settable kinds

template <class T>
SettableSystemVariable<T>::SettableSystemVariable(const char* name, T target, int flags,
                                                  double scale, const char*)
    : SystemVariableBase(name),
      RealVariable(name, !(flags & SYSVAR_FIXED), (flags & SYSVAR_CONST) != 0,
                   (flags & SYSVAR_SUM) ? unsigned(ATTR_SUM) : 0u),
      target_(target),
      scale_(scale),
      update_((flags & SYSVAR_UPDATE) != 0) {
  // Both base classes hold attributes and attributes() reads the one in Setable, so the starting
  // sum attribute has to be copied there.
  Setable::attributes = RealVariable::attributes_;
}

template <class T>
const korvex::BaseList<double> SettableSystemVariable<T>::get() const {
  note_evaluation();
  if constexpr (std::is_same_v<T, double*>) {
    // The list is built on the target itself, in internal units, without scale_.
    return korvex::BaseList<double>(1, target_);
  } else {
    // Integers need a double to point at. It is a member so that its address stays valid after the
    // return, and the next get overwrites it.
    cached_ = as_double(target_);
    return korvex::BaseList<double>(1, &cached_);
  }
}

template <class T>
void SettableSystemVariable<T>::printvariablename(std::ostream& ostr, int) const {
  ostr << variable_name();
}

template <class T>
void SettableSystemVariable<T>::set(double value, int) {
  if (!ischangeable()) throw InternalError("Attempt to change fixed variable");
  using V = std::remove_pointer_t<T>;
  V next;
  if constexpr (std::is_same_v<T, double*>) {
    // From user to internal units: with scale 57.29577951308232, 180 is stored as about 3.14159.
    // text and print multiply by the scale again.
    next = value / scale_;
  } else {
    const int rounded = round_to_int(value);
    if constexpr (std::is_same_v<T, unsigned long*>) {
      // Tested before the cast, which would turn -1 into a huge unsigned number.
      if (rounded < 0) {
        print_thread_prefix(std::cerr)
            << "Attempt to set " << variable_name() << " to negative value\n";
        error_exit(3);
      }
    }
    next = static_cast<V>(rounded);
  }
  // Leaving here skips the update flag too, so setting the same value again does not cause a
  // rebuild of the Hamiltonian.
  if (next == *target_) return;
  *target_ = next;
  // Comes after the store, so an override of changed() sees the new value in the target.
  changed();
  if (update_) hamiltonian_update_flag = true;
}

template <class T>
void SettableSystemVariable<T>::parse(int flags) {
  dirty_links_mark mark;
  Variable link(15, this);
  const char* text = parse_token(flags & ~TOKEN_OPTIONAL);
  const double value = parse_double_raw(&link, text, flags);
  if constexpr (std::is_same_v<T, unsigned long*>) {
    // set refuses negative values too, but checking here lets the input error quote the text that
    // was evaluated.
    if (round_to_int(value) < 0) input_error(std::string(text) + " evaluated to negative integer");
  }
  set(value, 15);
  // The present value is stored by now in either case. A nonzero subsid marks a varying value,
  // whose link is kept; otherwise the variable becomes constant.
  if (link.subsid) {
    set_value(link.value());
    mark.flush(this);
    // The link was bound at once, so the flush saw nothing of it.
    Setable::attributes = link.value().attributes();
  } else {
    set_const(true);
  }
}

template <class T>
void SettableSystemVariable<T>::print_settable(std::ostream& ostr, double shown,
                                               const char* kind) const {
  ostr << variable_name() << '=' << shown << " (" << (isconstant() ? "const " : "") << kind << ')';
  if (attributes()) {
    ostr << ' ';
    print_attribute_list(ostr, attributes());
  }
}

// The member templates are defined in this source file, so other files can link only against the
// types instantiated here; a new target type needs its own line.
template class SettableSystemVariable<int*>;
template class SettableSystemVariable<unsigned long*>;
template class SettableSystemVariable<double*>;

SystemVariable<int*>::SystemVariable(const char* name, int* target, int flags)
    : SettableSystemVariable<int*>(name, target, flags, 1.0, "int*") {
  check_integer_flags(flags, "int*");
}

const char* SystemVariable<int*>::text() const {
  std::snprintf(buffer_, sizeof buffer_, "%i", *target_);
  return buffer_;
}

void SystemVariable<int*>::print(std::ostream& ostr) const {
  print_settable(ostr, *target_, "integer");
}

SystemVariable<unsigned long*>::SystemVariable(const char* name, unsigned long* target, int flags)
    : SettableSystemVariable<unsigned long*>(name, target, flags, 1.0, "size_t*") {
  check_integer_flags(flags, "size_t*");
}

const char* SystemVariable<unsigned long*>::text() const {
  std::snprintf(buffer_, sizeof buffer_, "%lu", *target_);
  return buffer_;
}

void SystemVariable<unsigned long*>::print(std::ostream& ostr) const {
  print_settable(ostr, static_cast<double>(*target_), "positive integer");
}

SystemVariable<double*>::SystemVariable(const char* name, double* target, int flags, double scale)
    : SettableSystemVariable<double*>(name, target, flags, checked_scale(flags, scale), "double*") {
}

const char* SystemVariable<double*>::text() const {
  // Uses "%g", so six significant digits whatever the process number format is; the computed kind
  // follows that format.
  std::snprintf(buffer_, sizeof buffer_, "%g", *target_ * scale_);
  return buffer_;
}

void SystemVariable<double*>::print(std::ostream& ostr) const {
  print_settable(ostr, *target_ * scale_, "real");
}

// ---- Computed and string kinds

SystemVariable<double (*)()>::SystemVariable(const char* name, double (*function)(), double scale)
    : SystemVariableBase(name),
      RealVariable(name, false, false, 0),
      function_(function),
      scale_(scale) {}

const korvex::BaseList<double> SystemVariable<double (*)()>::get() const {
  note_evaluation();
  // Expressions get the function's value unscaled, while text and print apply scale_.
  cached_ = get_value();
  return korvex::BaseList<double>(1, &cached_);
}

const char* SystemVariable<double (*)()>::text() const {
  try {
    // The function may throw when its value has no meaning yet; catching that here lets the caller
    // print a placeholder.
    format_number(buffer_, sizeof buffer_, false, get_value() * scale_);
  } catch (...) {
    return "<undefined>";
  }
  return buffer_;
}

void SystemVariable<double (*)()>::print(std::ostream& ostr) const {
  ostr << variable_name() << '=';
  double value;
  try {
    value = get_value() * scale_;
  } catch (...) {
    ostr << "<undefined in this context>";
    return;
  }
  ostr << value << " (function)";
}

void SystemVariable<std::string>::print(std::ostream& ostr) const {
  ostr << name_ << '=' << value_ << " (string)";
}

// ---- The table

system_variable_table& get_system_variables() {
  // Built on first call, so registering from another file's static initialisers works, and never
  // destroyed, so it stays usable while the program exits.
  static auto& table = *new system_variable_table;
  return table;
}

SystemVariableBase* find_system_variable(const char* name) {
  const system_variable_table& table = get_system_variables();
  const auto place = table.find(name);
  return place == table.end() ? nullptr : place->second;
}

void register_system_variable(SystemVariableBase& variable) {
  const std::string& name = variable.variable_name();
  if (get_user_variables().count(name)) {
    parser_printcontext(std::cerr)
        << "System variable clashes with previously defined user variable: " << name << '\n';
    error_exit(3);
  }
  // Only the address is kept, so the variable must live as long as the table is used.
  get_system_variables()[name] = &variable;
}

void store_string_variable(const char* name, const char* value) {
  // The table does not own its entries: a replaced variable is not deleted, and pointers to it
  // stay valid.
  get_system_variables()[name] = new SystemVariable<std::string>(name, value);
}

SystemVariable<int*>& np_variable() {
  // Building the variable does not enter it in the table; that takes a call of
  // register_system_variable.
  static auto& variable = *new SystemVariable<int*>("np", &np_points, SYSVAR_CONST);
  return variable;
}

SystemVariable<double*>& sw_variable() {
  static auto& variable = *new SystemVariable<double*>("sw", &sw_hertz, SYSVAR_CONST, 1.0);
  return variable;
}

bool isirregular() {
  // Both start constant, so the data set counts as regular until np or sw loses that state.
  const bool irregular = !np_variable().isconstant() || !sw_variable().isconstant();
  if (irregular && multidimensional_data) throw InternalError("isirregular");
  return irregular;
}
