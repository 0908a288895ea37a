// sim/input/VariableDirectives.h: the variable and function directives, and the functions
// Valueof, Valuesof, Errorof and Errorsof that read a variable in expressions.
//
//   variable a,b [1,2,3,4]       a = 1,2 and b = 3,4 (";" deals out: a = 1,3, b = 2,4)
//   variable name 'text'         a string variable
//   function f #1*#2 SL          f(x, list): the second argument taken whole
#ifndef QARVEL_INPUT_VARIABLEDIRECTIVES_H
#define QARVEL_INPUT_VARIABLEDIRECTIVES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/input/Directives.h"
#include "sim/input/Expression.h"

class UserVariable;

// Enters variable and function into the table and declares the four variable functions.
void register_variable_directives(handler_table& table);

void variable_directive();
void function_directive();

// The expression of text, #<n> slots allowed (owned by the caller); "expression parsing
// failed at: "<rest>"", status 3.
Expression* parse_expression(const char* text);
// The largest n of the #<n> slots of text (0 without any); input error "Arguments (#<n>)
// are numbered from 1" for #0.
unsigned highest_argument_slot(const char* text);
// Refuses a redefinition of a function used in a non-constant expression; warns of others.
void check_function_redefinition(const char* name, int nargs);
// Enters the prototype; earlier definitions move on to name_, name__, ...
void insert_user_function(const char* name, int nargs, ExpressionNamedBase* prototype);

// A function of one quoted variable name: Valueof('a').
class ExpressionVariableFunction : public ExpressionStringFunction {
 public:
  explicit ExpressionVariableFunction(const char* name) : ExpressionStringFunction(name, 1) {}
  void print_call(std::ostream& ostr) const override;
  // Exactly one name, of a user variable (marked used).
  void set_arguments(std::vector<std::string>& strings) override;

 protected:
  UserVariable* variable_ = nullptr;
};

#define QARVEL_VARIABLE_FUNCTION(Class, text)                           \
  class Class : public ExpressionVariableFunction {                     \
   public:                                                              \
    Class() : ExpressionVariableFunction(text) {}                       \
    ExpressionBase* clone() const override { return new Class(*this); } \
    bool isfixed() const override;                                      \
    void evaluate(korvex::List<double>& result) const override;         \
  };
// The current value list.
QARVEL_VARIABLE_FUNCTION(FunctionValueof, "Valueof")
// Every value the variable takes over the rows.
QARVEL_VARIABLE_FUNCTION(FunctionValuesof, "Valuesof")
// The current fit error (0 when none).
QARVEL_VARIABLE_FUNCTION(FunctionErrorof, "Errorof")
// All fit errors.
QARVEL_VARIABLE_FUNCTION(FunctionErrorsof, "Errorsof")
#undef QARVEL_VARIABLE_FUNCTION

#endif
