// sim/input/SystemVariables.h: system variables, named program values that the input reads
// in expressions and `$` substitutions and, unless fixed, sets like any parameter; and the
// table they are registered in.
//
//   static int np_points = 0;
//   static SystemVariable<int*> np_variable("np", &np_points, SYSVAR_CONST);
//   register_system_variable(np_variable);   // "np 128" then sets np_points
#ifndef QARVEL_INPUT_SYSTEMVARIABLES_H
#define QARVEL_INPUT_SYSTEMVARIABLES_H

#include <cstddef>
#include <iosfwd>
#include <string>
#include <unordered_map>

#include "sim/input/Setable.h"
#include "sim/input/Variable.h"

// Flag bits of the settable constructors.
enum : int {
  SYSVAR_FIXED = 1,   // not settable from the input
  SYSVAR_UPDATE = 2,  // double only: a change raises the Hamiltonian-update flag
  SYSVAR_CONST = 4,   // starts constant
  SYSVAR_SUM = 8,     // carries the sum attribute
};

// Raised when an update variable changes; the driver rebuilds the Hamiltonian and clears it.
extern bool hamiltonian_update_flag;

class SystemVariableBase {
 public:
  explicit SystemVariableBase(const char* name) : name_(name) {}
  virtual ~SystemVariableBase() = default;
  SystemVariableBase(const SystemVariableBase&) = delete;
  SystemVariableBase& operator=(const SystemVariableBase&) = delete;

  // The current value in internal units; Failed "SystemVariableBase: can't get this type of
  // variable" for a string variable.
  virtual double get_value() const;
  // The value as text, valid until the next call.
  virtual const char* text() const = 0;
  // name=value (kind) [attributes]
  virtual void print(std::ostream& ostr) const = 0;
  // The numeric variable that expressions read; null for a string variable.
  virtual RealVariable* numeric() { return nullptr; }

  const std::string& variable_name() const { return name_; }

 protected:
  std::string name_;
  mutable char buffer_[32] = {};
};

std::ostream& operator<<(std::ostream& ostr, const SystemVariableBase& variable);

// "[sum,array,fit-variable]" of the set bits, "[<none>]" without any.
void print_attribute_list(std::ostream& ostr, unsigned attributes);

// The settable kinds: a program value of type T read and written in place.
template <class T>
class SettableSystemVariable : public SystemVariableBase, public Setable, public RealVariable {
 public:
  const korvex::BaseList<double> get() const override;
  void printvariablename(std::ostream& ostr, int) const override;
  // Stores the value (double: value / scale; integers: round_to_int, refusing a negative
  // unsigned value with "Attempt to set <name> to negative value", status 3); an equal
  // value stores nothing and calls nothing. InternalError "Attempt to change fixed
  // variable" when fixed.
  void set(double value, int subsid) override;
  using Setable::set;
  // Called after set stored a new value.
  virtual void changed() {}
  // One attribute word: the one the flush of a varying value's links sets.
  unsigned attributes() const override { return Setable::attributes; }
  void attributes(unsigned bits) override { Setable::attributes = bits; }
  // Reads the next argument of the line: a plain value sets the variable and makes it
  // constant; a varying one binds the variable to it.
  void parse(int flags = 0);
  T target() const { return target_; }

 protected:
  SettableSystemVariable(const char* name, T target, int flags, double scale, const char* kind);
  void print_settable(std::ostream& ostr, double shown, const char* kind) const;

  T target_;
  double scale_ = 1.0;
  bool update_ = false;
  mutable double cached_ = 0.0;
};

template <class T>
class SystemVariable;

template <>
class SystemVariable<int*> : public SettableSystemVariable<int*> {
 public:
  SystemVariable(const char* name, int* target, int flags = 0);
  const char* text() const override;
  void print(std::ostream& ostr) const override;
  RealVariable* numeric() override { return this; }
};

template <>
class SystemVariable<unsigned long*> : public SettableSystemVariable<unsigned long*> {
 public:
  SystemVariable(const char* name, unsigned long* target, int flags = 0);
  const char* text() const override;
  void print(std::ostream& ostr) const override;
  RealVariable* numeric() override { return this; }
};

template <>
class SystemVariable<double*> : public SettableSystemVariable<double*> {
 public:
  // Scale: user units per internal unit (57.29577951308232 for degrees stored as radians).
  SystemVariable(const char* name, double* target, int flags = 0, double scale = 1.0);
  const char* text() const override;
  void print(std::ostream& ostr) const override;
  RealVariable* numeric() override { return this; }
};

// A computed value, read-only; "<undefined>" (text) when the function raises.
template <>
class SystemVariable<double (*)()> : public SystemVariableBase, public RealVariable {
 public:
  SystemVariable(const char* name, double (*function)(), double scale = 1.0);
  double get_value() const override { return function_(); }
  const korvex::BaseList<double> get() const override;
  const char* text() const override;
  void print(std::ostream& ostr) const override;
  RealVariable* numeric() override { return this; }

 private:
  double (*function_)();
  double scale_;
  mutable double cached_ = 0.0;
};

template <>
class SystemVariable<std::string> : public SystemVariableBase {
 public:
  SystemVariable(const char* name, std::string value)
      : SystemVariableBase(name), value_(std::move(value)) {}
  const char* text() const override { return value_.c_str(); }
  void print(std::ostream& ostr) const override;

 private:
  std::string value_;
};

using system_variable_table = std::unordered_map<std::string, SystemVariableBase*>;
// Pointers only: the variables belong to their subsystems.
system_variable_table& get_system_variables();
// Null when none.
SystemVariableBase* find_system_variable(const char* name);
// A name of a user variable ends the run: "System variable clashes with previously defined
// user variable: <name>", status 3. Registering again replaces the pointer.
void register_system_variable(SystemVariableBase& variable);
// A string variable of the input (variable directive), replacing any of that name.
void store_string_variable(const char* name, const char* value);

// The number of points and spectral width of the data set, and their system variables
// `np` (integer) and `sw` (real, Hz), both const at start.
extern int np_points;
extern double sw_hertz;
SystemVariable<int*>& np_variable();
SystemVariable<double*>& sw_variable();

// Whether the rows differ in np or sw (either not constant); InternalError "isirregular"
// when asked for an irregular multi-dimensional data set.
bool isirregular();
// Set by the processing code for a data set of more than one dimension.
extern bool multidimensional_data;

#endif
