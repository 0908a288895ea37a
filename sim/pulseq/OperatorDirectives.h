// sim/pulseq/OperatorDirectives.h: the pulse-program directives that work through the
// projections of the density matrix on operators: transfer, exchange and get.
//
//   transfer I1x I2x          sigma becomes tr(I1x sigma) I2x
//   exchange I1x I1y X        amplitudes of I1x and I1y redistributed by exchange matrix X
//   get v I1z                 the user variable v takes the real part of tr(I1z sigma)
#ifndef QARVEL_PULSEQ_OPERATORDIRECTIVES_H
#define QARVEL_PULSEQ_OPERATORDIRECTIVES_H

#include <iosfwd>
#include <string>
#include <vector>

#include "korvex/List"
#include "korvex/NMR/BlockedOperator"
#include "korvex/complex"
#include "sim/pulseq/ActionCommand.h"
#include "sim/state/NamedMatrices.h"

class UserVariable;
class ExchangeMatrix;

// An operator and the name it was given by: a named matrix of the operator kind, or a
// product-operator specification built once by the master object. The operator may be
// undefined until the calculation starts (a named matrix that varies by row).
struct named_operator_t {
  std::string name;
  korvex::BlockedOperator* op = nullptr;

  // InternalError "Operator matrix undefined" when it has no matrix (yet).
  const korvex::BlockedOperator& get() const;
};

// The operator called name (a named matrix: "<name> is not a valid operator matrix" for
// another kind; else a specification: "parsing of product operator specification failed
// at: ..."), input errors with status 3.
named_operator_t find_named_operator(const char* name);

class ActionTransfer : public ActionCommand {
 public:
  ActionTransfer(const named_operator_t& from, const named_operator_t& to) : from_(from), to_(to) {}
  std::ostream& print(std::ostream& ostr) const override;
  void exec(MasterObj& master, korvex::BlockedOperator& sigma, double& t) override;

 private:
  named_operator_t from_;
  named_operator_t to_;
};

class ActionExchange : public ActionCommand {
 public:
  ActionExchange(const std::vector<named_operator_t>& operators, ExchangeMatrix& matrix)
      : operators_(operators), matrix_(matrix) {}
  std::ostream& print(std::ostream& ostr) const override;
  // A mismatch of the matrix size and the number of operators ends the run (status 3). An
  // operator of squared norm 0 has initial amplitude 0.
  void exec(MasterObj& master, korvex::BlockedOperator& sigma, double& t) override;

 private:
  std::vector<named_operator_t> operators_;
  ExchangeMatrix& matrix_;
  korvex::List<korvex::complex> initial_;
  korvex::List<korvex::complex> final_;
};

class ActionGet : public ActionCommand {
 public:
  // target: the operator the projection is taken of, null for sigma.
  ActionGet(UserVariable& variable, const named_operator_t& op, const std::string& target_name,
            const korvex::BlockedOperator* target)
      : variable_(variable), op_(op), target_name_(target_name), target_(target) {}
  std::ostream& print(std::ostream& ostr) const override;
  // A positive imaginary part above the timing tolerance warns once ("get: ignoring
  // imaginary component").
  void exec(MasterObj& master, korvex::BlockedOperator& sigma, double& t) override;

 private:
  UserVariable& variable_;
  named_operator_t op_;
  std::string target_name_;
  const korvex::BlockedOperator* target_;
};

// The factories.
ActionCommand* make_transfer();
ActionCommand* make_exchange();
ActionCommand* make_get();

#endif
