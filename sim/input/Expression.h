// sim/input/Expression.h: the expression tree: a pool of nodes, each evaluating into a list
// of doubles, with operators, ranges, constants, variables, ppm shifts, file and shell
// includes, argument slots and function calls.
//
// Children are referred to by their positions in the pool and stand before their parent;
// the root is the last node. 2*$x+1 is the pool [2, $x, (2*$x), 1, ((2*$x)+1)] before
// folding. A one-element list acts as a scalar and is broadcast against longer lists.
#ifndef QARVEL_INPUT_EXPRESSION_H
#define QARVEL_INPUT_EXPRESSION_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "korvex/List"
#include "korvex/smartptr"
#include "sim/input/Parser.h"

class Expression;
class RealVariable;

class ExpressionBase {
 public:
  ExpressionBase() = default;
  explicit ExpressionBase(const korvex::BaseList<size_t>& children) : children_(children) {}
  virtual ~ExpressionBase() = default;
  virtual ExpressionBase* clone() const = 0;
  // Writes the node in input syntax.
  virtual void print(std::ostream& ostr, const Expression& expr) const = 0;
  // Evaluates the node; the result's previous content is replaced.
  virtual void get(korvex::List<double>& result, const Expression& expr) const = 0;
  virtual bool isinteger() const { return false; }
  // Whether the node's value cannot change; lowest receives the lowest pool index of the
  // node's sub-expression (kept when it is already lower and not negative).
  virtual bool isconstant(int& lowest, const Expression& expr) const;
  // Attribute bits of the variable the node reads.
  virtual int variable_attributes() const { return 0; }

  const korvex::List<size_t>& children() const { return children_; }
  korvex::List<size_t>& children() { return children_; }
  size_t child(size_t i) const { return children_(i); }

 protected:
  korvex::List<size_t> children_;
};

class Expression {
 public:
  Expression() = default;
  size_t size() const { return nodes_.size(); }
  bool empty() const { return nodes_.empty(); }
  const ExpressionBase& operator()(size_t i) const { return *nodes_.at(i); }
  const ExpressionBase& root() const;
  // Takes ownership; returns the node's index.
  size_t push(ExpressionBase* node);
  // Drops the nodes from index n on.
  void truncate(size_t n) { nodes_.resize(n); }
  void clear() { nodes_.clear(); }
  // "<undefined>" when empty.
  void print(std::ostream& ostr) const;
  // Evaluation of the root, after reset_function_stacks. A library exception prints the
  // position, "Error: ", the exception, "when evaluating: " and the expression and ends
  // with status 3; another exception likewise with "error '<what>' evaluating: ".
  void evaluate(korvex::List<double>& result) const;
  // The same, passing any exception to the caller.
  void evaluate_throwing(korvex::List<double>& result) const;
  bool isconstant() const;
  int variable_attributes() const;

 private:
  std::vector<korvex::smartptr<ExpressionBase>> nodes_;
};

std::ostream& operator<<(std::ostream& ostr, const Expression& expr);

// Single-element list alone, else "[a,b,c]" (open '['), cut to 30 elements with ", <n> items
// omitted" beyond 31 unless verbose general at level above 1.
void print_value_list(std::ostream& ostr, const korvex::BaseList<double>& values, char open = '[');

// Attribute bits of the node and all its descendants (user-function bodies not entered).
int variable_attributes_of_tree(const ExpressionBase& node, const Expression& expr);
// The node's only value; Failed "Scalar result expected in this context" otherwise.
double evaluate_scalar(const ExpressionBase& node, const Expression& expr);
// Empties both function-call stacks and re-arms the recursion warning.
void reset_function_stacks();

class ExpressionBinary : public ExpressionBase {
 public:
  ExpressionBinary(char op, size_t left, size_t right);
  void print(std::ostream& ostr, const Expression& expr) const override;
  void get(korvex::List<double>& result, const Expression& expr) const override;
  virtual double apply(double left, double right) const = 0;
  virtual double apply_integer(double left, int n) const { return apply(left, n); }
  char op() const { return op_; }

 private:
  char op_;
};

#define QARVEL_BINARY_NODE(Name, Char)                                              \
  class Name : public ExpressionBinary {                                           \
   public:                                                                         \
    Name(size_t left, size_t right) : ExpressionBinary(Char, left, right) {}       \
    ExpressionBase* clone() const override { return new Name(*this); }             \
    double apply(double left, double right) const override;                        \
  };
QARVEL_BINARY_NODE(ExpressionAdd, '+')
QARVEL_BINARY_NODE(ExpressionSubtract, '-')
QARVEL_BINARY_NODE(ExpressionMultiply, '*')
QARVEL_BINARY_NODE(ExpressionDivide, '/')
QARVEL_BINARY_NODE(ExpressionModulus, '%')
QARVEL_BINARY_NODE(ExpressionGT, '>')
QARVEL_BINARY_NODE(ExpressionLT, '<')
#undef QARVEL_BINARY_NODE

// x^n for an integer exponent node multiplies out for n = 0..3.
class ExpressionPower : public ExpressionBinary {
 public:
  ExpressionPower(size_t left, size_t right) : ExpressionBinary('^', left, right) {}
  ExpressionBase* clone() const override { return new ExpressionPower(*this); }
  double apply(double left, double right) const override;
  double apply_integer(double left, int n) const override;
};

class ExpressionUnary : public ExpressionBase {
 public:
  explicit ExpressionUnary(size_t child);
  void get(korvex::List<double>& result, const Expression& expr) const override;
  virtual double apply(double x) const = 0;
};

class ExpressionMinus : public ExpressionUnary {
 public:
  explicit ExpressionMinus(size_t child) : ExpressionUnary(child) {}
  ExpressionBase* clone() const override { return new ExpressionMinus(*this); }
  void print(std::ostream& ostr, const Expression& expr) const override;
  double apply(double x) const override { return -x; }
};

// A value in ppm of nucleus n (0: the current nucleus); evaluates to Hz.
class ExpressionShift : public ExpressionBase {
 public:
  ExpressionShift(unsigned nucleus, double value);
  ExpressionBase* clone() const override { return new ExpressionShift(*this); }
  void print(std::ostream& ostr, const Expression& expr) const override;
  void get(korvex::List<double>& result, const Expression& expr) const override;
  bool isconstant(int& lowest, const Expression& expr) const override;

 private:
  double ratio_;
  korvex::List<double> values_;
};

// start:end (step 1) or start:step:end; the count allows a small relative tolerance, so
// 0:0.1:1 has 11 values and 1:2:4 gives 1,3.
class ExpressionRange : public ExpressionBase {
 public:
  ExpressionRange(size_t start, size_t end);
  ExpressionRange(size_t start, size_t step, size_t end);
  ExpressionBase* clone() const override { return new ExpressionRange(*this); }
  void print(std::ostream& ostr, const Expression& expr) const override;
  void get(korvex::List<double>& result, const Expression& expr) const override;
};

// #n: argument n (from 1) of the innermost user-function call.
class ExpressionSlot : public ExpressionBase {
 public:
  explicit ExpressionSlot(size_t n);
  ExpressionBase* clone() const override { return new ExpressionSlot(*this); }
  void print(std::ostream& ostr, const Expression& expr) const override;
  void get(korvex::List<double>& result, const Expression& expr) const override;
  bool isconstant(int& lowest, const Expression& expr) const override;

 private:
  size_t n_;
};

class ExpressionConstant : public ExpressionBase {
 public:
  ExpressionConstant(double value, bool integer);
  explicit ExpressionConstant(const korvex::BaseList<double>& values, bool integer = false);
  // Evaluates node once (constant folding).
  ExpressionConstant(const ExpressionBase& node, const Expression& expr, bool integer = false);
  ExpressionBase* clone() const override { return new ExpressionConstant(*this); }
  void print(std::ostream& ostr, const Expression& expr) const override;
  void get(korvex::List<double>& result, const Expression& expr) const override;
  bool isinteger() const override { return integer_; }
  const korvex::List<double>& values() const { return values_; }

 private:
  korvex::List<double> values_;
  bool integer_;
};

// A list held elsewhere (not owned).
class ExpressionReference : public ExpressionBase {
 public:
  ExpressionReference(const korvex::List<double>& values, bool integer = false)
      : values_(&values), integer_(integer) {}
  ExpressionBase* clone() const override { return new ExpressionReference(*this); }
  void print(std::ostream& ostr, const Expression& expr) const override;
  void get(korvex::List<double>& result, const Expression& expr) const override;
  bool isinteger() const override { return integer_; }

 private:
  const korvex::List<double>* values_;
  bool integer_;
};

// $name: the current value of a numeric variable (not owned).
class ExpressionVariable : public ExpressionBase {
 public:
  explicit ExpressionVariable(RealVariable& variable) : variable_(&variable) {}
  ExpressionBase* clone() const override { return new ExpressionVariable(*this); }
  void print(std::ostream& ostr, const Expression& expr) const override;
  void get(korvex::List<double>& result, const Expression& expr) const override;
  bool isconstant(int& lowest, const Expression& expr) const override;
  int variable_attributes() const override;
  RealVariable& variable() const { return *variable_; }

 private:
  RealVariable* variable_;
};

// "file" (numbers read along the search path) or `command` (its standard output).
class ExpressionInclude : public ExpressionBase {
 public:
  ExpressionInclude(const char* text, bool dynamic);
  ExpressionBase* clone() const override { return new ExpressionInclude(*this); }
  void print(std::ostream& ostr, const Expression& expr) const override;
  void get(korvex::List<double>& result, const Expression& expr) const override;
  // A file, or a shell command without $ variables, gives the same numbers at every
  // evaluation: constant, so that the builder reads it once, where the value is written. A
  // command with variables runs again at every evaluation.
  bool isconstant(int&, const Expression&) const override { return !dynamic_ || !substituted_; }

 private:
  std::string text_;
  bool dynamic_;
  bool substituted_;  // the text holds a $ reference
  // Where the value was written: a command run again at a later row names this line when
  // its variables or the command fail.
  input_position where_;
};

class ExpressionNamedBase : public ExpressionBase {
 public:
  // Name not owned; null for a list literal.
  explicit ExpressionNamedBase(const char* name) : name_(name) {}
  ExpressionNamedBase(const char* name, const korvex::BaseList<size_t>& children)
      : ExpressionBase(children), name_(name) {}
  const char* name() const { return name_; }

 protected:
  const char* name_;
};

class ExpressionFunctionBase : public ExpressionNamedBase {
 public:
  // nargs -1: any number.
  ExpressionFunctionBase(const char* name, int nargs) : ExpressionNamedBase(name), nargs_(nargs) {}
  ExpressionFunctionBase(const char* name, const korvex::BaseList<size_t>& children)
      : ExpressionNamedBase(name, children), nargs_(static_cast<int>(children.size())) {}
  void print(std::ostream& ostr, const Expression& expr) const override;
  // The declared number, or the number of children for -1.
  size_t argument_count() const { return nargs_ < 0 ? children_.size() : static_cast<size_t>(nargs_); }

 protected:
  int nargs_;
};

// Element-wise function; without name, the list literal [a,b,...].
class ExpressionSimpleFunction : public ExpressionFunctionBase {
 public:
  ExpressionSimpleFunction() : ExpressionFunctionBase(nullptr, 0), fixed_(0) {}
  ExpressionSimpleFunction(const char* name, size_t nargs)
      : ExpressionFunctionBase(name, static_cast<int>(nargs)), fixed_(nargs) {}
  ExpressionBase* clone() const override { return new ExpressionSimpleFunction(*this); }
  void get(korvex::List<double>& result, const Expression& expr) const override;
  // Appends the value for one value per argument.
  virtual void evaluate(korvex::List<double>& result, const korvex::BaseList<double>& args) const;

 private:
  size_t fixed_;
};

// Arguments taken whole (mask bit set, or any with nargs -1) are evaluated on request by
// getarg; the others are taken element-wise, evaluate being called once per element.
class ExpressionGeneralFunction : public ExpressionFunctionBase {
 public:
  ExpressionGeneralFunction(const char* name, uint64_t mask, int nargs)
      : ExpressionFunctionBase(name, nargs), mask_(mask) {}
  ExpressionGeneralFunction(const char* name, uint64_t mask, const korvex::BaseList<size_t>& children)
      : ExpressionFunctionBase(name, children), mask_(mask) {}
  explicit ExpressionGeneralFunction(const char* name) : ExpressionFunctionBase(name, -1), mask_(0) {}
  void get(korvex::List<double>& result, const Expression& expr) const override;
  virtual void evaluate(korvex::List<double>& result) const = 0;
  // Argument i of the innermost general-function call.
  static const korvex::List<double>& getarg(size_t i);
  bool islist(size_t i) const { return nargs_ < 0 || (mask_ >> i) & 1; }

 protected:
  uint64_t mask_;
};

// A call of a function of the input; its body is stored in the slot once defined.
class ExpressionUserFunction : public ExpressionFunctionBase {
 public:
  ExpressionUserFunction(const char* name, int nargs, Expression* const* body, uint64_t mask)
      : ExpressionFunctionBase(name, nargs), body_(body), mask_(mask) {}
  ExpressionBase* clone() const override { return new ExpressionUserFunction(*this); }
  void get(korvex::List<double>& result, const Expression& expr) const override;
  bool isconstant(int& lowest, const Expression& expr) const override;
  // A clone when n is the declared number; InternalError "ExpressionUserFunction::create".
  ExpressionUserFunction* create(int n) const;

 private:
  Expression* const* body_;
  uint64_t mask_;
};

// A function of quoted strings, given when the expression is built.
class ExpressionStringFunction : public ExpressionNamedBase {
 public:
  ExpressionStringFunction(const char* name, int nstrings) : ExpressionNamedBase(name), nstrings_(nstrings) {}
  void print(std::ostream& ostr, const Expression&) const override { print_call(ostr); }
  void get(korvex::List<double>& result, const Expression&) const override { evaluate(result); }
  bool isconstant(int&, const Expression&) const override { return isfixed(); }
  // name('a','b')
  virtual void print_call(std::ostream& ostr) const;
  // Takes the strings (swapped out of the list).
  virtual void set_arguments(std::vector<std::string>& strings) { arguments_.swap(strings); }
  virtual bool isfixed() const { return true; }
  virtual void evaluate(korvex::List<double>& result) const = 0;

 protected:
  std::vector<std::string> arguments_;
  int nstrings_;
};

// Builds target as the call of function on the lists (referenced, refillable between
// evaluations).
void build_call(Expression& target, const ExpressionFunctionBase& function,
                const std::vector<const korvex::List<double>*>& arguments);

#endif
