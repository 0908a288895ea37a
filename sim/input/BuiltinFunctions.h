// sim/input/BuiltinFunctions.h: the built-in functions of expressions, one node class per
// function, registered in the function table under (name, number of arguments).
//
//   sin(30)            0.5: angles in degrees
//   head([1,2,3],2)    1,2: the list taken whole, the count element-wise
//   if($x>0,$x,Error('x must be positive'))   only the chosen branch is evaluated
#ifndef QARVEL_INPUT_BUILTINFUNCTIONS_H
#define QARVEL_INPUT_BUILTINFUNCTIONS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korvex/Warnings"
#include "sim/input/Expression.h"

// Builds the prototypes and declares them (once; get_function_table calls it when the
// table is first built).
void register_builtin_functions();

// 0 when |x| < 1e-8, else x: -0 and tiny values become +0.
double chop_small(double x);
// 0-based position of the 1-based index x (round_to_int); BadIndex "Index out of range"
// with the index and size outside 1..size.
size_t position_of_index(size_t size, double x);
// The two values as non-zero integers; InvalidParameter "arguments to <name> must be
// non-zero integers" when either is 0.
void integer_pair_arguments(int& a, int& b, const korvex::BaseList<double>& args, const char* name);

// Element-wise functions: evaluate appends the value of one position.
#define QARVEL_SIMPLE_FUNCTION(Class, text)                                 \
  class Class : public ExpressionSimpleFunction {                           \
   public:                                                                  \
    explicit Class(size_t nargs) : ExpressionSimpleFunction(text, nargs) {} \
    ExpressionBase* clone() const override { return new Class(*this); }     \
    void evaluate(korvex::List<double>& result,                             \
                  const korvex::BaseList<double>& args) const override;     \
  };
QARVEL_SIMPLE_FUNCTION(FunctionSin, "sin")
QARVEL_SIMPLE_FUNCTION(FunctionCos, "cos")
QARVEL_SIMPLE_FUNCTION(FunctionTan, "tan")
QARVEL_SIMPLE_FUNCTION(FunctionAsin, "asin")
QARVEL_SIMPLE_FUNCTION(FunctionAcos, "acos")
QARVEL_SIMPLE_FUNCTION(FunctionAtan, "atan")
QARVEL_SIMPLE_FUNCTION(FunctionExp, "exp")
QARVEL_SIMPLE_FUNCTION(FunctionLn, "ln")
QARVEL_SIMPLE_FUNCTION(FunctionSqrt, "sqrt")
QARVEL_SIMPLE_FUNCTION(FunctionAbs, "abs")
QARVEL_SIMPLE_FUNCTION(FunctionSign, "sign")
QARVEL_SIMPLE_FUNCTION(FunctionFloor, "floor")
QARVEL_SIMPLE_FUNCTION(FunctionCeil, "ceil")
QARVEL_SIMPLE_FUNCTION(FunctionRound, "round")
QARVEL_SIMPLE_FUNCTION(FunctionGcd, "gcd")
QARVEL_SIMPLE_FUNCTION(FunctionLcm, "lcm")
QARVEL_SIMPLE_FUNCTION(FunctionRandom, "random")
QARVEL_SIMPLE_FUNCTION(FunctionNoise, "noise")
#undef QARVEL_SIMPLE_FUNCTION

// Functions with whole (list) arguments, read through getarg.
#define QARVEL_GENERAL_FUNCTION(Class, text, mask)                              \
  class Class : public ExpressionGeneralFunction {                              \
   public:                                                                      \
    explicit Class(int nargs) : ExpressionGeneralFunction(text, mask, nargs) {} \
    ExpressionBase* clone() const override { return new Class(*this); }         \
    void evaluate(korvex::List<double>& result) const override;                 \
  };
QARVEL_GENERAL_FUNCTION(FunctionBadParameter, "badparameter", 1)
QARVEL_GENERAL_FUNCTION(FunctionIf, "if", 6)
QARVEL_GENERAL_FUNCTION(FunctionEcho, "echo", 1)
QARVEL_GENERAL_FUNCTION(FunctionExtract, "extract", 3)
QARVEL_GENERAL_FUNCTION(FunctionRepeat, "repeat", 1)
QARVEL_GENERAL_FUNCTION(FunctionSize, "size", 1)
QARVEL_GENERAL_FUNCTION(FunctionHead, "head", 1)
QARVEL_GENERAL_FUNCTION(FunctionTail, "tail", 1)
QARVEL_GENERAL_FUNCTION(FunctionLast, "last", 1)
QARVEL_GENERAL_FUNCTION(FunctionHead2, "head", 1)
QARVEL_GENERAL_FUNCTION(FunctionTail2, "tail", 1)
QARVEL_GENERAL_FUNCTION(FunctionLast2, "last", 1)
QARVEL_GENERAL_FUNCTION(FunctionRev, "rev", 1)
QARVEL_GENERAL_FUNCTION(FunctionReplace, "replace", 7)
// Positions in ascending order of value; not-a-number values sort last.
QARVEL_GENERAL_FUNCTION(FunctionSortIndex, "sortindex", 1)
#undef QARVEL_GENERAL_FUNCTION

// Any number of arguments, all whole: the selector, the alternatives (and the default).
class FunctionSwitch : public ExpressionGeneralFunction {
 public:
  FunctionSwitch() : ExpressionGeneralFunction("switch") {}
  ExpressionBase* clone() const override { return new FunctionSwitch(*this); }
  void evaluate(korvex::List<double>& result) const override;
};

class FunctionSwitchDefault : public ExpressionGeneralFunction {
 public:
  FunctionSwitchDefault() : ExpressionGeneralFunction("switchdefault") {}
  ExpressionBase* clone() const override { return new FunctionSwitchDefault(*this); }
  void evaluate(korvex::List<double>& result) const override;
};

// The argument, never folded.
class FunctionMutable : public ExpressionGeneralFunction {
 public:
  FunctionMutable() : ExpressionGeneralFunction("mutable", 1, 1) {}
  ExpressionBase* clone() const override { return new FunctionMutable(*this); }
  void evaluate(korvex::List<double>& result) const override;
  bool isconstant(int&, const Expression&) const override { return false; }
};

// The argument, folded while the expression is built whatever it depends on.
class FunctionConst : public ExpressionGeneralFunction {
 public:
  FunctionConst() : ExpressionGeneralFunction("const", 1, 1) {}
  ExpressionBase* clone() const override { return new FunctionConst(*this); }
  void evaluate(korvex::List<double>& result) const override;
  bool isconstant(int& lowest, const Expression& expr) const override;
};

// Made by tuple assignments of the variable directive: block i of n (splitrow) or every
// n-th value from position i (splitcolumn) of the list.
class FunctionSplitRow : public ExpressionGeneralFunction {
 public:
  FunctionSplitRow(size_t list, size_t n, size_t i);
  ExpressionBase* clone() const override { return new FunctionSplitRow(*this); }
  void evaluate(korvex::List<double>& result) const override;
};

class FunctionSplitColumn : public ExpressionGeneralFunction {
 public:
  FunctionSplitColumn(size_t list, size_t n, size_t i);
  ExpressionBase* clone() const override { return new FunctionSplitColumn(*this); }
  void evaluate(korvex::List<double>& result) const override;
};

// Error('text'): the text as an input error when evaluated.
class FunctionError : public ExpressionStringFunction {
 public:
  FunctionError() : ExpressionStringFunction("Error", 1) {}
  ExpressionBase* clone() const override { return new FunctionError(*this); }
  bool isfixed() const override { return false; }
  void evaluate(korvex::List<double>& result) const override;
};

// Warn('text') / WarnOnce('text'): raises its own warning (every time / once), result empty.
// Copies share the warning, so WarnOnce prints once however often its expression is copied.
class FunctionWarn : public ExpressionStringFunction {
 public:
  explicit FunctionWarn(bool once)
      : ExpressionStringFunction(once ? "WarnOnce" : "Warn", 1), once_(once) {}
  ExpressionBase* clone() const override { return new FunctionWarn(*this); }
  // An empty text is the input error "<name>: warning message is empty!".
  void set_arguments(std::vector<std::string>& strings) override;
  bool isfixed() const override { return false; }
  void evaluate(korvex::List<double>& result) const override;

 private:
  bool once_;
  std::shared_ptr<ThreadWarning<korvex::Failed>> warning_;
};

// Indicesof() / Indicesof('13C'): the 1-based indices of all spins / of the spins of that
// nucleus; Failed "Cannot evaluate Indicesof before spin system is defined" without one.
class FunctionIndicesof : public ExpressionStringFunction {
 public:
  explicit FunctionIndicesof(int nstrings) : ExpressionStringFunction("Indicesof", nstrings) {}
  ExpressionBase* clone() const override { return new FunctionIndicesof(*this); }
  void set_arguments(std::vector<std::string>& strings) override;
  bool isfixed() const override;
  void evaluate(korvex::List<double>& result) const override;

 private:
  size_t nucleus_ = 0;
};

#endif
