// Value holders, links, numeric variables and the registries of links.
#include "sim/input/Variable.h"

#include <cmath>
#include <iostream>
#include <sstream>

#include "korvex/Exceptions"
#include "korvex/Warnings"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/Substitution.h"
#include "sim/input/ValueServices.h"

using korvex::BadIndex;
using korvex::Failed;
using korvex::InternalError;
using korvex::InvalidParameter;
using korvex::Undefined;

namespace variable_detail {

ContextWarning<Failed>& const_attributes_warning() {
  static auto& w = *new ContextWarning<Failed>(
      "Inconsistency between constant status but non-zero attributes flag: ", &program_warning, 3);
  return w;
}
ContextWarning<Failed>& nonconst_attributes_warning() {
  static auto& w = *new ContextWarning<Failed>(
      "Inconsistency between lack of const status and zero attributes flag: ", &program_warning, 3);
  return w;
}

// The library's list output: elements separated by blanks.
void print_list(std::ostream& ostr, const korvex::BaseList<double>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) ostr << ' ';
    ostr << values(i);
  }
}

// An empty list prints nothing.
void print_value(std::ostream& ostr, const korvex::BaseList<double>& values) {
  if (values.size() == 1)
    ostr << values(0);
  else
    print_list(ostr, values);
}

}  // namespace variable_detail

using namespace variable_detail;

// Joins the names with commas in table order: sum and fit bits together give "sum,fit-variable",
// and no bits give an empty string.
std::string attribute_names(unsigned attributes) {
  std::string text;
  const std::pair<unsigned, const char*> names[] = {
      {ATTR_SUM, "sum"}, {ATTR_ARRAY, "array"}, {ATTR_FIT, "fit-variable"}};
  for (const auto& [bit, name] : names) {
    if (!(attributes & bit)) continue;
    if (!text.empty()) text += ',';
    text += name;
  }
  return text;
}

// ---- VariableBase

VariableBase::VariableBase(const korvex::BaseList<double>& values) : value(values), isconst(true) {}

// A zero error makes a constant and any other error a fitted value, as set_value_error decides.
VariableBase::VariableBase(double x, double error) { set_value_error(x, error); }

// The bits are worked out from the current content on each call, so they follow a change of form
// or of errors without being stored.
unsigned VariableBase::attributes() const {
  if (isrows()) {
    // Two or more rows form a sum and a row with more than one element forms an array. Rows of
    // lengths 2 and 1 therefore give both bits.
    unsigned bits = rows.rows() >= 2 ? unsigned(ATTR_SUM) : 0u;
    for (size_t r = 0; r < rows.rows(); ++r)
      if (rows.size(r) > 1) bits |= ATTR_ARRAY;
    for (size_t i = 0; i < errors.size(); ++i)
      if (errors(i) != 0.0) bits |= ATTR_FIT;
    // An element without an expression has a null pointer here; the others pass on what their
    // expressions depend on.
    for (const auto& expr : element_expressions)
      if (expr) bits |= static_cast<unsigned>(expr->variable_attributes());
    return bits;
  }
  if (isexpression()) return static_cast<unsigned>(expression.variable_attributes());
  return (errors.size() == 1 && errors(0) != 0.0) ? unsigned(ATTR_FIT) : 0u;
}

double VariableBase::current_error() const {
  if (errors.empty()) return 0.0;
  // A value that is not in rows has its error at position 0.
  if (!isrows()) return errors(0);
  // The row service returns a position in the flattened rows, which is also how the errors are
  // numbered.
  return get_error(get_row_services().current_element(*this));
}

double VariableBase::get_error(size_t i) const {
  if (errors.empty()) return 0.0;
  if (i >= errors.size()) throw BadIndex("VariableBase::get_error", static_cast<long>(i), errors.size());
  return errors(i);
}

// Changes an existing entry only. It neither extends the list nor updates isconst, so the caller
// must keep the two consistent.
void VariableBase::set_error(size_t i, double x) {
  if (i >= errors.size()) throw BadIndex("VariableBase::set_error", static_cast<long>(i), errors.size());
  errors(i) = x;
}

void VariableBase::set_value_error(double x, double error) {
  // The reset must come first, because it clears both lists filled below. A value of 5 with error
  // 0.1 ends up non-constant with the fit attribute.
  reset(error == 0.0);
  value.create(1, x);
  errors.create(1, error);
}

void VariableBase::reset(bool isconst_) {
  value.clear();
  rows.clear();
  expression.clear();
  errors.clear();
  array_dimensions.clear();
  element_expressions.clear();
  element_indices.clear();
  sum_dimension = 0;
  isconst = isconst_;
}

// The argument must not be this holder's own expression, since the reset clears that before it is
// copied.
void VariableBase::set_expression(const Expression& expr) {
  reset(false);
  expression = expr;
  isconst = expression.isconstant();
  // update() skips constants, so a constant expression has to get its value here.
  if (isconst) reevaluate();
}

// Replaces the current value and leaves rows, errors and isconst as they were.
void VariableBase::set_single(double x) { value.create(1, x); }

void VariableBase::set_constant_list(const korvex::BaseList<double>& values) {
  value = values;
  rows.clear();
  expression.clear();
  isconst = true;
}

// Moves content by swapping, so the other holder is left with old content of this one and has to
// be reset before reuse, as take_parsed_value does with the builder.
void VariableBase::take(VariableBase& other) {
  value.swap(other.value);
  isconst = other.isconst;
  // A reused holder keeps one form only: what it held before goes.
  if (other.isexpression()) {
    // The expression form carries no errors of its own, and register_variable refuses a holder
    // that has both.
    rows.clear();
    errors.clear();
    element_expressions.clear();
    element_indices.clear();
    std::swap(expression, other.expression);
    return;
  }
  // From here the new content is rows or a plain value, so an old expression must go, or
  // isexpression() would still select it.
  expression.clear();
  if (!other.isrows()) rows.clear();
  if (other.isrows()) {
    rows.swap(other.rows);
    // Empty dimensions in the source mean that none were given, so those of the former rows must
    // not survive.
    if (other.array_dimensions.empty())
      array_dimensions.clear();
    else
      array_dimensions.swap(other.array_dimensions);
    element_expressions.swap(other.element_expressions);
    element_indices.swap(other.element_indices);
    sum_dimension = other.sum_dimension;
  }
  // Errors belong to plain values as well as to rows, so they are swapped for both forms.
  errors.swap(other.errors);
}

void VariableBase::reevaluate() {
  // Expressions are evaluated in phase 6, and the guard brings the former phase back even if the
  // evaluation throws.
  const calculation_phase_guard phase(6);
  if (isexpression())
    expression.evaluate(value);
  else if (isrows())
    value.create(1, rows.row()(0));
}

// The short form is the current value alone. The full form adds the definition: rows {1,2} and {3}
// with sum dimension 2 and no array dimensions are shown after the value as ": |{1,2},3|:2".
void VariableBase::print(std::ostream& ostr, bool full) const {
  print_value(ostr, value);
  if (!full) return;
  if (isrows()) {
    ostr << ": ";
    const size_t nrows = rows.rows();
    if (nrows >= 2) ostr << '|';
    // Expressions and errors are stored for the flattened rows, so this counter runs on from one
    // row to the next.
    size_t flat = 0;
    for (size_t r = 0; r < nrows; ++r) {
      if (r) ostr << ',';
      const size_t n = rows.size(r);
      if (n > 1) ostr << '{';
      for (size_t j = 0; j < n; ++j, ++flat) {
        if (j) ostr << ',';
        // The expression list may be shorter than the rows or empty; elements beyond its end are
        // plain numbers.
        const Expression* expr = flat < element_expressions.size() ? element_expressions[flat].get() : nullptr;
        if (expr) {
          ostr << *expr;
          continue;
        }
        ostr << rows(r, j);
        const double error = flat < errors.size() ? errors(flat) : 0.0;
        if (error != 0.0) ostr << " +/- " << error;
      }
      if (n > 1) {
        ostr << '}';
        // Dimension 0 is the default one and is left out, as it is for the sum below.
        if (!array_dimensions.empty() && array_dimensions(r)) ostr << ':' << array_dimensions(r);
      }
    }
    if (nrows >= 2) {
      ostr << '|';
      if (sum_dimension) ostr << ':' << sum_dimension;
    }
    return;
  }
  if (isexpression()) {
    ostr << ' ' << expression;
    return;
  }
  if (errors.size() == 1 && errors(0) != 0.0) ostr << " +/- " << errors(0);
}

std::ostream& operator<<(std::ostream& ostr, const VariableBase& holder) {
  holder.print(ostr, true);
  return ostr;
}

// ---- Variable

Variable::Variable(int subsid_, Setable* target_, VariableBase* value_) : subsid(subsid_), value_ptr(value_) {
  // The initialiser list has already set value_ptr, which bind() needs to enter the holder in the
  // map.
  if (target_) bind(target_);
}

void Variable::bind(Setable* target_) {
  if (!target_) throw InvalidParameter("Variable: pointer not set");
  if ((verbose & VER_PARSE) && verbose_level > 1) {
    std::cout << "Creating variable map entry: (" << static_cast<const void*>(target_) << ',' << subsid
              << ")\n";
    // print() throws without a target, so the target is set before the trace is written.
    target = target_;
    print(std::cout, true);
    std::cout << '\n';
  }
  target = target_;
  // An entry with the same target and sub-identifier is replaced. A link without a holder gets no
  // entry until it is bound again with one.
  if (value_ptr) variable_map()[key()] = value_ptr;
}

std::pair<Setable*, int> Variable::key() const {
  if (!target) throw InternalError("Variable::key: Setable pointer not set");
  return {target, subsid};
}

const char* Variable::name() const {
  if (!target || !value_ptr) throw InternalError("Variable: pointers not set");
  // The name is built at the first call and kept, so the returned pointer refers to storage inside
  // this link.
  if (name_.empty()) {
    std::ostringstream ostr;
    target->printvariablename(ostr, subsid);
    name_ = ostr.str();
    if (name_.empty()) throw InternalError("Variable name cannot be empty");
  }
  return name_.c_str();
}

void Variable::print(std::ostream& ostr, bool full) const {
  if (!target) throw InternalError("Variable: ptr unset");
  target->printvariablename(ostr, subsid);
  ostr << ": ";
  if (value_ptr) value_ptr->print(ostr, full);
}

std::ostream& operator<<(std::ostream& ostr, const Variable& link) {
  link.print(ostr, true);
  return ostr;
}

VariableBase& Variable::value() const {
  if (!value_ptr) throw Undefined("Variable");
  return *value_ptr;
}

// Hands the holder's present value to the target without evaluating it; update() does that first.
void Variable::apply() const {
  const VariableBase& holder = value();
  if (verbose & VER_GEN) {
    std::cout << "Setting " << name() << " to ";
    print_value(std::cout, holder.value);
    std::cout << '\n';
  }
  if (!target) throw InternalError("Variable: ptr unset");
  // A single number uses the scalar setter. Longer lists, and an empty one, use the list setter.
  if (holder.value.size() == 1)
    target->set(holder.value(0), subsid);
  else
    target->set(holder.value, subsid);
}

// Constants are skipped, so they must have been applied by other means when they were set.
void Variable::update() const {
  VariableBase& holder = value();
  if (holder.isconst) return;
  holder.reevaluate();
  apply();
}

VarVariable::VarVariable(const Variable& link, size_t parameter_, int index_)
    : Variable(link), index(index_ < 0 ? 0 : index_), parameter(parameter_) {
  // A negative index was turned into 0 above, so a scalar link reads its one error. A zero error
  // marks a fixed value, which has no place in a fit.
  const double error = value().get_error(static_cast<size_t>(index));
  if (error == 0.0) throw InternalError("VarVariable created from fixed parameter");
  // The parameter must already be in the list when this runs; add_fitted appends it first.
  fit_parameter().error(error);
}

// Looked up by position on each call because the list can move its elements; a position outside it
// throws.
korvex::Parameter& VarVariable::fit_parameter() const { return fit_parameters().at(parameter); }

// ---- RealVariable, UserVariable

RealVariable::RealVariable(const char* name, VariableBase* holder) {
  if (!name) throw InvalidParameter("RealVariable");
  name_ = name;
  value_ = holder;
  // A null holder counts as non-constant without attributes.
  isconstant_ = holder && holder->isconst;
  attributes_ = holder ? holder->attributes() : 0;
  ContextWarning<Failed>* warning = nullptr;
  // A constant should depend on nothing and a varying value on something; either mismatch gives a
  // warning and the variable is still created.
  if (isconstant_ && attributes_)
    warning = &const_attributes_warning();
  else if (!isconstant_ && !attributes_)
    warning = &nonconst_attributes_warning();
  if (warning) {
    warning->raise(name);
    if (warning->enabled() && holder) {
      holder->print(std::cerr, true);
      std::cerr << '\n';
    }
  }
}

// No holder is attached here, so value() throws until set_value() supplies one.
RealVariable::RealVariable(const char* name, bool changeable, bool constant, unsigned attributes)
    : ischangeable_(changeable), isconstant_(constant), attributes_(attributes) {
  if (!name) throw InvalidParameter("RealVariable");
  name_ = name;
}

void RealVariable::set_const(bool flag) {
  // A variable created as unchangeable can be set constant but not varying.
  if (!flag && !ischangeable_) throw InternalError("RealVariable: can't be fixed and non-const");
  isconstant_ = flag;
}

void RealVariable::set_value(VariableBase& holder) {
  // This may throw, so it comes before the pointer changes and a refused holder leaves the old one
  // attached.
  set_const(holder.isconst);
  value_ = &holder;
}

VariableBase& RealVariable::value() const {
  if (!value_) throw Undefined("RealVariable");
  return *value_;
}

void RealVariable::note_evaluation() const {
  // Using a varying value outside the orientation loop moves the phase to 6. Unlike reevaluate(),
  // this leaves the new phase in place.
  if (value_ && !value_->isconst && calculation_phase != 2) calculation_phase = 6;
}

const korvex::BaseList<double> UserVariable::get() const {
  note_evaluation();
  return value().value;
}

void UserVariable::printvariablename(std::ostream& ostr, int) const { ostr << name_; }

// Writes into the shared holder, so every link pointing to it sees the new number.
void UserVariable::set(double x, int) { value().set_single(x); }

void UserVariable::set(const korvex::BaseList<double>& values, int) {
  korvex::List<double>& own = value().value;
  // The list may be the holder's own, for instance when a link applies its holder to the variable
  // that uses it; assigning it to itself is skipped.
  if (values.vector() == own.vector() && values.size() == own.size()) return;
  own = values;
}

std::ostream& operator<<(std::ostream& ostr, const UserVariable& variable) {
  ostr << variable.name() << " = ";
  if (variable.hasvalue()) variable.value().print(ostr, true);
  if (variable.isconstant())
    ostr << (variable.isused() ? " (const)" : " (const, unused)");
  else if (!variable.isused())
    ostr << " (unused)";
  const unsigned attributes = variable.attributes();
  if (attributes) ostr << " [" << attribute_names(attributes) << ']';
  return ostr;
}

// ---- Variable lookup

namespace variable_detail {

// Does not return: an interactive session gets an exception it can catch, while a batch run lists
// what is defined and ends with status 3.
RealVariable* default_resolver(const char* name, bool) {
  if (interactive_optimisation) throw Failed((std::string("variable ") + name + " not defined").c_str());
  parser_printcontext(std::cerr) << "variable " << name << " not defined\n";
  if (noexecute)
    std::cerr << "(NB. user-defined variables are not created with -noexecute)\n";
  else
    get_substitution_variables().list_defined(std::cerr);
  error_exit(3);
}

variable_resolver_t active_resolver = default_resolver;

}  // namespace variable_detail

RealVariable* parse_variable_name(const char* name, bool mark) { return active_resolver(name, mark); }

// Returns the former resolver so that the caller can put it back later; null selects the default.
variable_resolver_t set_variable_resolver(variable_resolver_t new_resolver) {
  const variable_resolver_t previous = active_resolver;
  active_resolver = new_resolver ? new_resolver : default_resolver;
  return previous;
}

// ---- Registries

std::map<std::pair<Setable*, int>, VariableBase*>& variable_map() {
  static auto& map = *new std::map<std::pair<Setable*, int>, VariableBase*>;
  return map;
}

std::deque<Variable>& expression_links() {
  // The dirty-links stack receives addresses of elements in this deque, which stay valid while
  // links are added at the end.
  static auto& links = *new std::deque<Variable>;
  return links;
}

std::deque<Variable>& array_links() {
  static auto& links = *new std::deque<Variable>;
  return links;
}

void register_expression_link(Variable& link) {
  // The link is copied because the caller's may be a temporary, as in parse_expression_value. The
  // address pushed below is that of the copy.
  expression_links().push_back(link);
  Variable& copy = expression_links().back();
  if (verbose & VER_PARSE) {
    std::cout << "Created expression: ";
    if (copy.value_ptr) copy.value_ptr->print(std::cout, true);
    std::cout << '\n';
  }
  if (!copy.target) push_dirty_link(&copy);
}

void update_expression_links() {
  // Links are updated in order of registration, so an expression sees the new values of those
  // registered before it. A varying link must have a target by now, or apply() throws.
  for (const Variable& link : expression_links()) link.update();
}

namespace variable_detail {

void add_fitted(const Variable& link, double value, double error, int index) {
  // The parameter goes in first, so its position is the new size minus 1, and the VarVariable
  // constructor can reach it to set the error.
  fit_parameters().emplace_back(value, error);
  register_fit_variable(new VarVariable(link, fit_parameters().size() - 1, index));
}

}  // namespace variable_detail

// Sorts the holder by form: expressions go to the expression links, rows to the array links, and
// each non-zero error becomes a fit parameter. The holder is kept by pointer and must outlive the
// registries.
void register_variable(Variable& link, VariableBase& holder) {
  if (holder.isexpression()) {
    if (!holder.errors.empty()) throw InternalError("register_variable");
    register_expression_link(link);
    return;
  }
  if (holder.isrows()) {
    const row_services& rows = get_row_services();
    const size_t nrows = holder.rows.rows();
    // One row is no sum and a row of one element is no array, so neither is declared. Row lengths
    // 3 and 1 declare a sum of 2 and one array of 3.
    if (nrows >= 2) rows.declare_sum_dimension(holder.sum_dimension, nrows);
    for (size_t r = 0; r < nrows; ++r)
      if (holder.rows.size(r) != 1)
        rows.declare_array_dimension(holder.array_dimensions.empty() ? 0 : holder.array_dimensions(r),
                                     holder.rows.size(r));
    array_links().push_back(link);
    Variable& copy = array_links().back();
    if (!copy.target) push_dirty_link(&copy);
    const korvex::BaseList<double> flat = holder.rows.row();
    // The position in the flattened rows goes along as the index, so the fit variable finds its
    // own error in the holder.
    for (size_t i = 0; i < holder.errors.size() && i < flat.size(); ++i)
      if (holder.errors(i) != 0.0) add_fitted(copy, flat(i), holder.errors(i), static_cast<int>(i));
    return;
  }
  if (holder.errors.size() > 1) throw InternalError("register_variable");
  const double error = holder.errors.empty() ? 0.0 : holder.errors(0);
  // A fitted number is registered with index 0. A constant needs no later update, so its link gets
  // sub-identifier 0 but keeps pointing to the holder.
  if (error != 0.0)
    add_fitted(link, holder.value.empty() ? 0.0 : holder.value(0), error, 0);
  else if (holder.isconst)
    link.subsid = 0;
}
