// sim/input/Variable.h: value holders, the links that bind them to the parameters of
// settable objects, the numeric variables, the registries of links and the dirty-links
// stack, and the readers of numeric arguments.
//
//   5            a plain constant: no holder, no link
//   $x*2         an expression value, re-evaluated when $x changes
//   {1,2,3}:1    a row of values stepped through array dimension 1
//   |1,{2,3}|    two components, calculated separately and summed
//   1.5V0.1      a fitted value with its step
#ifndef QARVEL_INPUT_VARIABLE_H
#define QARVEL_INPUT_VARIABLE_H

#include <cstddef>
#include <deque>
#include <map>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "korvex/List"
#include "korvex/ListList"
#include "korvex/Parameter"
#include "korvex/SimpleBoundsState"
#include "korvex/Warnings"
#include "sim/input/Expression.h"
#include "sim/input/Setable.h"
#include "sim/input/Values.h"

// Attribute bits of varying quantities.
enum : unsigned {
  ATTR_FIT = 0x20,
  ATTR_ARRAY = 0x200,
  ATTR_SUM = 0x1000,
};

// Names of the set bits in the order sum, array, fit-variable, separated by ",".
std::string attribute_names(unsigned attributes);

class VariableBase {
 public:
  // Empty, not constant.
  VariableBase() = default;
  // The list, constant.
  explicit VariableBase(const korvex::BaseList<double>& values);
  // [value] with the error; constant when the error is 0.
  VariableBase(double value, double error);

  korvex::List<double> value;
  korvex::ListList<double> rows;
  korvex::List<double> errors;
  korvex::List<size_t> array_dimensions;
  std::vector<std::shared_ptr<const Expression>> element_expressions;
  korvex::List<size_t> element_indices;
  size_t sum_dimension = 0;
  Expression expression;
  bool isconst = false;

  bool isrows() const { return !rows.empty(); }
  bool isexpression() const { return !expression.empty(); }
  bool issimple() const { return !isrows() && !isexpression(); }

  unsigned attributes() const;
  double current_error() const;
  double get_error(size_t i) const;
  void set_error(size_t i, double x);
  void set_value_error(double x, double error);
  void reset(bool isconst_);
  void set_expression(const Expression& expr);
  void set_single(double x);
  void set_constant_list(const korvex::BaseList<double>& values);
  // Takes over other's content (other keeps what lists were exchanged).
  void take(VariableBase& other);
  // Expression: evaluated into value; rows: value = first element; simple: unchanged.
  void reevaluate();
  void print(std::ostream& ostr, bool full = false) const;
};

std::ostream& operator<<(std::ostream& ostr, const VariableBase& holder);

// The link between parameter subsid of a target and the holder supplying its value.
class Variable {
 public:
  Variable() = default;
  // Binds at once when target is given.
  explicit Variable(int subsid_, Setable* target_ = nullptr, VariableBase* value_ = nullptr);
  virtual ~Variable() = default;

  Setable* target = nullptr;
  int subsid = 0;
  VariableBase* value_ptr = nullptr;

  // InvalidParameter "Variable: pointer not set" for null; enters the variable map.
  void bind(Setable* target_);
  std::pair<Setable*, int> key() const;
  const char* name() const;
  void print(std::ostream& ostr, bool full = false) const;
  VariableBase& value() const;
  void apply() const;
  void update() const;

 private:
  mutable std::string name_;
};

std::ostream& operator<<(std::ostream& ostr, const Variable& link);

// One fitted element: element index of the flattened rows (0 for a simple value), the
// position of its parameter in fit_parameters and the bounds the fit directives gave it.
class VarVariable : public Variable {
 public:
  VarVariable(const Variable& link, size_t parameter, int index);
  int index;
  size_t parameter;
  korvex::SimpleBoundsState bounds;
  // Held at one of its bounds by the last fit: the bounded optimum lies there, and the
  // parameter has no error of its own.
  bool at_bound = false;
  korvex::Parameter& fit_parameter() const;
};

class RealVariable {
 public:
  // Changeable; constant and attributes from the holder; InvalidParameter "RealVariable"
  // for a null name. Warns when the constant status and the attributes disagree.
  RealVariable(const char* name, VariableBase* holder);
  // Without holder (system variables).
  RealVariable(const char* name, bool changeable, bool constant, unsigned attributes);
  virtual ~RealVariable() = default;
  RealVariable(const RealVariable&) = default;
  RealVariable& operator=(const RealVariable&) = default;

  virtual const korvex::BaseList<double> get() const = 0;

  const std::string& name() const { return name_; }
  bool isconstant() const { return isconstant_; }
  bool ischangeable() const { return ischangeable_; }
  bool isused() const { return isused_; }
  void used(bool flag = true) { isused_ = flag; }
  virtual unsigned attributes() const { return attributes_; }
  virtual void attributes(unsigned bits) { attributes_ = bits; }
  bool hasvalue() const { return value_ != nullptr; }
  // InternalError "RealVariable: can't be fixed and non-const" for a fixed one.
  void set_const(bool flag);
  void set_value(VariableBase& holder);
  // Undefined "RealVariable" when unset.
  VariableBase& value() const;
  // A non-constant holder read outside the calculation loop sets phase 6.
  void note_evaluation() const;

 protected:
  std::string name_;
  VariableBase* value_ = nullptr;
  bool ischangeable_ = true;
  bool isconstant_ = false;
  bool isused_ = false;
  unsigned attributes_ = 0;
};

class UserVariable : public RealVariable, public Setable {
 public:
  enum : int { ignore_unused = 1 };
  UserVariable(const char* name, VariableBase* holder, int flags_ = 0)
      : RealVariable(name, holder), flags(flags_) {
    Setable::attributes = attributes_;
  }
  // One attribute word: the one the flush of the variable's links sets.
  unsigned attributes() const override { return Setable::attributes; }
  void attributes(unsigned bits) override { Setable::attributes = bits; }
  const korvex::BaseList<double> get() const override;
  void printvariablename(std::ostream& ostr, int subsid) const override;
  void set(double value, int subsid) override;
  void set(const korvex::BaseList<double>& values, int subsid) override;
  int flags;
};

// Name, " = ", the holder in full, then the (const, unused) notes and the attributes.
std::ostream& operator<<(std::ostream& ostr, const UserVariable& variable);

namespace variable_detail {
// The consistency checks of a variable's constant status against its attributes
// ("Inconsistency between ..."), which the simulation program silences unless -debug.
ContextWarning<korvex::Failed>& const_attributes_warning();
ContextWarning<korvex::Failed>& nonconst_attributes_warning();
}  // namespace variable_detail

// Finds the numeric variable of a $ reference, marked used when mark is set. The default
// knows no variables: "variable <name> not defined" with the lists of defined variables,
// status 3. The user-variable table installs its own.
using variable_resolver_t = RealVariable* (*)(const char* name, bool mark);
RealVariable* parse_variable_name(const char* name, bool mark);
variable_resolver_t set_variable_resolver(variable_resolver_t resolver);

// Registries.
// Link key -> holder.
std::map<std::pair<Setable*, int>, VariableBase*>& variable_map();
// Copies of the links of expression values and of rows values (addresses stay valid).
std::deque<Variable>& expression_links();
std::deque<Variable>& array_links();

void register_variable(Variable& link, VariableBase& holder);
void register_expression_link(Variable& link);
void update_expression_links();
void push_dirty_link(Variable* link);
// Drops every waiting link (after an error ended a directive in the interactive prompt).
void discard_dirty_links();

// Numeric arguments (a null link: the value must be a plain constant).
double parse_double(Variable* link, int flags);
double parse_double_raw(Variable* link, const char* text, int flags);
// For grammars that drove the builder themselves.
double parse_double_prebuilt(int flags, int subsid);
double parse_double_for_nucleus(Variable* link, int flags, double ratio);
VariableBase* parse_double_variable(Variable& link, int flags);
void parse_constant_list(korvex::List<double>& values, const char* text, int flags);
void parse_int_list(korvex::List<int>& values, int flags);
void parse_unsigned_list(korvex::List<size_t>& values, int base, int flags);
// Failed "Can't return list expression as single value" unless one element.
double get_single_value(const Variable& link);
// value x 1e-6 x proton frequency x ratio of nucleus (1-based spin index, 0 current).
void ppm_to_hz(double& value, unsigned nucleus);
// Leading decimal digits; 0 without digits or on overflow.
unsigned parse_decimal_or_zero(const char* text);

#endif
