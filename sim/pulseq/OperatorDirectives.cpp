// transfer, exchange and get.
#include "sim/pulseq/OperatorDirectives.h"

#include <cstring>
#include <memory>
#include <iostream>
#include <sstream>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/NMR/blocked_simtrans"
#include "korvex/Warnings"
#include "korvex/list_print"
#include "korvex/printtime"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/Tokens.h"
#include "sim/input/UserVariables.h"
#include "sim/state/AcquisitionTiming.h"
#include "sim/state/MasterObj.h"
#include "sim/state/OperatorSpecs.h"
#include "sim/state/PulseqSettings.h"

namespace {

// Carries out transfer, exchange and get, which all start from the trace of an operator with the
// density matrix. The factories turn names into operators through find_named_operator while
// parsing; exec fetches the matrices through named_operator_t::get when the sequence runs. Actions
// hold pointers to operators owned elsewhere, so those must outlive them. transfer and exchange
// rewrite sigma, whereas get leaves it alone and sets a user variable.
ThreadWarning<korvex::Failed>& imaginary_warning() {
  static auto& w = *new ThreadWarning<korvex::Failed>("get: ignoring imaginary component",
                                                      &program_warning_once, 3);
  return w;
}

ContextWarning<korvex::Failed>& non_operator_warning() {
  static auto& w = *new ContextWarning<korvex::Failed>(
      "get from non-operator matrix not implemented (ignored)", &program_warning, 3);
  return w;
}

// sigma += s op, real s where it can be (a hermitian operator refuses complex factors).
void add_multiple(korvex::BlockedOperator& sigma, const korvex::BlockedOperator& op, const korvex::complex& s) {
  if (imag(s) == 0.0)
    sigma.mla(op, real(s));
  else
    sigma.mla(op, s);
}

}  // namespace

const korvex::BlockedOperator& named_operator_t::get() const {
  // The check is made at use rather than at parsing, so a directive may name an operator whose
  // matrix is filled in later through the same pointer.
  if (!op || op->empty()) throw korvex::InternalError("Operator matrix undefined");
  return *op;
}

named_operator_t find_named_operator(const char* name) {
  named_operator_t result{name, nullptr};
  const named_matrix_table& table = named_matrices();
  const auto place = table.find(name);
  // Named matrices take precedence over product operator specifications. A named matrix of another
  // kind is an error, not a reason to try the name as a specification.
  if (place != table.end()) {
    if (place->second.type != matrixspec::OPERATOR)
      input_error(std::string(name) + " is not a valid operator matrix");
    result.op = place->second.asoperator().op;
    return result;
  }
  const registered_operator_spec spec = parse_product_operator(name, 0);
  if (!masterobjp) throw korvex::InternalError("find_named_operator");
  // Kept until exit, also for a directive that is dropped after parsing.
  static auto& made = *new std::vector<std::unique_ptr<korvex::BlockedOperator>>;
  // The vector owns each operator through a pointer, so when it grows the operators stay in place
  // and addresses handed out earlier remain valid.
  made.push_back(std::make_unique<korvex::BlockedOperator>());
  result.op = made.back().get();
  masterobjp->make_operator(*result.op, *spec);
  return result;
}

// ---- transfer

std::ostream& ActionTransfer::print(std::ostream& ostr) const {
  return ostr << "transfer " << from_.name << ' ' << to_.name;
}

void ActionTransfer::exec(MasterObj&, korvex::BlockedOperator& sigma, double&) {
  // The trace must be taken before sigma is replaced. It is not divided by the norm: for a single
  // spin 1/2 with sigma equal to I1x, transfer I1x I1x gives f = 0.5 and leaves 0.5 I1x.
  const korvex::complex f = korvex::trace_multiply(from_.get(), sigma);
  if (tracing_general()) std::cout << "Transfering with scale factor: " << f << '\n';
  const korvex::BlockedOperator& to = to_.get();
  korvex::BlockedOperator result;
  add_multiple(result, to, f);
  // Assignment, not addition: whatever sigma held besides the projection is lost, unlike in
  // exchange.
  sigma = result;
}

// ---- exchange

std::ostream& ActionExchange::print(std::ostream& ostr) const {
  ostr << "exchange ";
  for (const named_operator_t& op : operators_) ostr << op.name << ' ';
  if (matrix_.matrix().empty())
    return ostr << "[undefined in this context]\n";
  return ostr << matrix_.matrix();
}

void ActionExchange::exec(MasterObj&, korvex::BlockedOperator& sigma, double&) {
  const korvex::Matrix<korvex::complex>& E = matrix_.matrix();
  const size_t n = E.rows();
  // Compared before sigma is touched, and on every execution, because the loops below index
  // operators and matrix with the same n.
  if (operators_.size() != n) {
    std::ostringstream message;
    message << "exchange: mismatch between number of operators (" << operators_.size()
            << ") and size of exchange matrix (" << n << ")";
    input_error(message.str());
  }
  initial_.create(n);
  final_.create(n);
  // All amplitudes are read before any is changed. Dividing by the norm turns the trace into a
  // coefficient: for a single spin 1/2 with sigma = 0.3 I1x, the trace 0.15 over 0.5 gives 0.3.
  for (size_t i = 0; i < n; ++i) {
    const korvex::BlockedOperator& op = operators_[i].get();
    const double norm = op.norm();
    // A zero operator carries no amplitude (its projection is 0 as well).
    initial_(i) = norm == 0.0 ? korvex::complex(0.0) : korvex::trace_multiply(op, sigma) / norm;
  }
  for (size_t i = 0; i < n; ++i) {
    korvex::complex b(0.0);
    // Row i of the matrix collects what operator i receives. With rows (0, 1) and (1, 0),
    // amplitudes (0.3, 0) become (0, 0.3).
    for (size_t j = 0; j < n; ++j) b += E(i, j) * initial_(j);
    final_(i) = b;
  }
  if (verbose_general()) {
    if (verbose_level > 1) std::cout << "Applied exchange matrix\n" << E;
    std::cout << "Initial coherence amplitudes: " << initial_ << '\n';
    std::cout << "Final coherence amplitudes: " << final_ << '\n';
  }
  // Only the differences are added, so parts of sigma outside the listed operators survive. In the
  // swap above, -0.3 of the first operator and +0.3 of the second are added; an unchanged
  // amplitude costs nothing.
  for (size_t i = n; i--;) {
    const korvex::complex change = final_(i) - initial_(i);
    if (change != korvex::complex(0.0)) add_multiple(sigma, operators_[i].get(), change);
  }
}

// ---- get

std::ostream& ActionGet::print(std::ostream& ostr) const {
  ostr << "get " << variable_.name() << ' ' << op_.name;
  if (!target_name_.empty()) ostr << ' ' << target_name_;
  return ostr;
}

void ActionGet::exec(MasterObj&, korvex::BlockedOperator& sigma, double& t) {
  // Without a named target the projection is taken of sigma as it stands at this point of the
  // sequence.
  const korvex::BlockedOperator& target = target_ ? *target_ : sigma;
  const korvex::complex v = korvex::trace_multiply(op_.get(), target);
  if (imag(v) > pulseq().timing_tolerance) {
    std::ostringstream extra;
    extra << " of " << v << " at time t=";
    korvex::printtime(extra, 2, t);
    imaginary_warning().raise(extra.str().c_str());
  }
  // Only the real part is stored, whether or not the warning was raised.
  variable_.set(real(v), 15);
}

// ---- factories

ActionCommand* make_transfer() {
  // Separate statements fix the reading order; as arguments of one call, the two names could be
  // parsed in either order.
  const named_operator_t from = find_named_operator(parse_string(0));
  const named_operator_t to = find_named_operator(parse_string(0));
  pulse_program_nontrivial = true;
  return new ActionTransfer(from, to);
}

ActionCommand* make_exchange() {
  const size_t count = parser_countarguments(false);
  // At least one operator and the matrix name are needed.
  if (count < 2) input_error("syntax: exchange <op1>+ <exchange matrix name>");
  std::vector<named_operator_t> operators;
  // Stops one short of the count to leave the last argument for the matrix name: exchange I1x I1y
  // X has 3 arguments, of which 2 are read as operators.
  for (size_t i = 0; i + 1 < count; ++i) operators.push_back(find_named_operator(parse_string(0)));
  const char* name = parse_string(0);
  const matrixspec entry = find_named_matrix(name);
  if (entry.type != matrixspec::EXCHANGE)
    input_error(std::string(name) + " is not an exchange matrix (created by matrix set exchange in par)");
  pulse_program_nontrivial = true;
  return new ActionExchange(operators, entry.asexchange());
}

ActionCommand* make_get() {
  const std::string variable_name = parse_variable_token();
  UserVariable& variable = *create_fresh_variable(variable_name.c_str());
  const named_operator_t op = find_named_operator(parse_string(0));
  // The short form passes a null target, which exec takes to mean sigma.
  if (!parser_haveargument()) return new ActionGet(variable, op, std::string(), nullptr);
  const char* name = parse_string(0);
  const matrixspec entry = find_named_matrix(name);
  if (entry.type != matrixspec::OPERATOR) {
    non_operator_warning().raise();
    // The null result means that no action is made, although the variable has already been created
    // by then.
    return nullptr;
  }
  return new ActionGet(variable, op, name, entry.asoperator().op);
}
