// sim/driver/OperatorSpecBuilder.h: the parse state of operator specifications and the
// semantic actions of their grammar, which turn operators, coefficients and terms into
// korvex::productoperator_spec values.
#ifndef QARVEL_DRIVER_OPERATORSPECBUILDER_H
#define QARVEL_DRIVER_OPERATORSPECBUILDER_H

#include <string>

#include "korvex/List"
#include "korvex/NMR/operator_spec"
#include "sim/input/VariableBuilder.h"

class OperatorSpecBuilder {
 public:
  explicit OperatorSpecBuilder(VariableBuilder& builder) : expression(builder) {}

  // Before a parse: the expression builder takes flags; list and sum emptied, coefficient
  // 1, no coefficient expression seen.
  void reset(int flags);

  // Grammar actions.
  // Before a coefficient: the expression builder starts afresh.
  void begin_coefficient();
  // After "factor *": the expression builder completes its general value.
  void end_coefficient();
  // Clears the factors and the imaginary prefix; the coefficient stays.
  void Reset();
  // Appends the operator just read to the factors (make_operator_spec); the first of a term
  // takes the coefficient expression, if any.
  void Add();
  // Adds the term to the sum with its coefficient (times i or -i after the prefix). A term of
  // several factors in a periodic system (cells, without -disable:periodic) is the input error
  // "product operator <factors> not available for a periodic system (use -disable:periodic)".
  void AddList();
  // Moves the sum into a new last entry of the list; InternalError "addproduct" for an
  // empty sum.
  void AddProduct();

  VariableBuilder& expression;
  korvex::List<korvex::productoperator_spec> list;
  korvex::productoperator_spec sum;
  korvex::List<korvex::operator_spec> factors;
  double coefficient = 1.0;
  bool negative = false;
  bool imaginary = false;
  char op = 0;    // x y z + - c (also written p m), ',' then 0: a single transition
  char kind = 0;  // I one spin, F all spins, C RF channel, ':' named nucleus
  unsigned index = 0;
  std::string nucleus_name;
  unsigned first_state = 0;
  unsigned second_state = 0;
  int flags = 0;
  bool constant_coefficients = true;

 private:
  korvex::operator_spec make_operator_spec();
};

#endif
