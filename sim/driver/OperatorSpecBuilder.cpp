// Semantic actions of the operator-specification grammar.
#include "sim/driver/OperatorSpecBuilder.h"

#include <sstream>
#include <utility>

#include "korvex/Exceptions"
#include "sim/input/Parser.h"
#include "sim/input/Variable.h"
#include "sim/state/MainOptions.h"
#include "sim/state/OperatorSpecs.h"
#include "sim/state/SpinsysState.h"

// Turns the matches of the operator grammar into operator specifications. Within a product, the
// coefficient is read first, Reset clears the factors and the sign of i, Add runs once per
// operator and AddList puts the product into sum; AddProduct then moves a finished sum into list.
// One builder serves one parse after another, so this reset must come before each. It leaves kind,
// op, index and states alone, because the grammar sets those an operator needs before its Add.
void OperatorSpecBuilder::reset(int flags_) {
  flags = flags_;
  expression.reset(flags);
  list.clear();
  sum = korvex::productoperator_spec();
  factors.clear();
  coefficient = 1.0;
  negative = false;
  imaginary = false;
  constant_coefficients = true;
}

void OperatorSpecBuilder::begin_coefficient() { expression.reset(flags); }

void OperatorSpecBuilder::end_coefficient() { expression.cleanup(VariableBuilder::EXPRESSION); }

void OperatorSpecBuilder::Reset() {
  factors.clear();
  negative = false;
  imaginary = false;
}

void OperatorSpecBuilder::Add() {
  // The coefficient is evaluated at the first operator, when both the expression and a leading i
  // have been read; later factors only join the product.
  if (factors.empty()) {
    coefficient = 1.0;
    if (expression.complete) {
      const korvex::complex phase = imaginary ? korvex::complex(0.0, negative ? -1.0 : 1.0) : korvex::complex(1.0);
      auto& slots = operator_coefficient_slots();
      // The slot records where the term is about to go: for the 2 in {I1x,I1y+2*I1z}, list.size()
      // is 1 and sum already holds I1y.
      slots.push_back(operator_coefficient_slot{list.size(), sum.size(), phase});
      // Any coefficient clears this, even a literal number.
      constant_coefficients = false;
      // The value as it stands now; a varying one keeps its link for the new object.
      if (!expression.isconst && expression.isexpression()) expression.reevaluate();
      coefficient = parse_double_prebuilt(flags, static_cast<int>(slots.size()));
    }
  }
  factors.push_back(make_operator_spec());
}

korvex::operator_spec OperatorSpecBuilder::make_operator_spec() {
  if (op == 'm') op = '-';
  if (op == 'p') op = '+';
  // From here on, zero means a pair of states instead of a letter.
  if (op == ',') op = 0;
  const spinsys_state& state = spinsys();
  if (!state.system) input_error("No spin system defined: missing spinsys block?");
  const korvex::spin_system& system = *state.system;
  size_t nucleus = 0;
  size_t spin = 0;
  switch (kind) {
    case ':':
      nucleus = parse_nucleus(nucleus_name.c_str());
      break;
    case 'C':
      // Indices count from 1; refusing 0 first keeps index - 1 from wrapping round.
      if (index < 1 || index > rf_channel_nuclei().size()) input_error("channel index out of range");
      nucleus = rf_channel_nuclei()[index - 1];
      break;
    case 'F':
      if (!system.ishomonuclear()) input_error("Can't use F<op>/In<op> with heteronuclear spin system");
      nucleus = system(0).nucleus();
      break;
    case 'I':
      if (index < 1 || index > system.nspins()) input_error("spin index out of range");
      spin = index - 1;
      nucleus = system(spin).nucleus();
      break;
    default:
      throw korvex::InternalError("make_operator_spec");
  }
  if (op == 0) {
    if (first_state == 0 || second_state == 0) input_error("invalid single transition operator specification");
    const size_t deg = korvex::get_properties(nucleus).deg;
    // States are written from 1 up to deg and passed on from 0: I1:1,2 becomes spin 0 with states
    // 0 and 1.
    if (first_state > deg || second_state > deg)
      input_error("single transition operator specification invalid for this nucleus");
    if (kind == 'I') return korvex::operator_spec(spin, first_state - 1, second_state - 1);
    return korvex::operator_spec::nucleus_wide(nucleus, first_state - 1, second_state - 1);
  }
  if (kind == 'I') return korvex::operator_spec(spin, op);
  return korvex::operator_spec::nucleus_wide(nucleus, op);
}

void OperatorSpecBuilder::AddList() {
  // The sign applies only to i, as a real coefficient carries its own: 2*-i*I1x gives -2i.
  const korvex::complex z =
      imaginary ? korvex::complex(0.0, negative ? -coefficient : coefficient) : korvex::complex(coefficient);
  sum.add(factors, *spinsys().system, z);
  // The operators of a periodic system are sums over the cells of one-spin operators.
  if (factors.size() > 1 && spinsys().ncells > 1 && option_periodic != 0) {
    std::ostringstream named;
    for (size_t k = 0; k < factors.size(); ++k) named << (k ? "*" : "") << factors[k];
    input_error("product operator " + named.str() +
                " not available for a periodic system (use -disable:periodic)");
  }
  factors.clear();
  coefficient = 1.0;
}

void OperatorSpecBuilder::AddProduct() {
  if (sum.empty()) throw korvex::InternalError("addproduct");
  list.push_back(korvex::productoperator_spec());
  // The swap avoids a copy and leaves sum empty for the next entry of the list.
  std::swap(list.back(), sum);
}
