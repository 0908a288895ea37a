// sim/processing/ProcessApply.h: the command apply, which replaces the data by the result of
// a function of the expression language called with the data as one of its arguments.
//
//   apply sqrt -real        real parts through sqrt
//   apply f 2 $x -complex   f($x, data), once for the real and once for the imaginary parts
#ifndef QARVEL_PROCESSING_PROCESSAPPLY_H
#define QARVEL_PROCESSING_PROCESSAPPLY_H

#include <iosfwd>
#include <string>
#include <vector>

#include "korvex/List"
#include "sim/input/Expression.h"
#include "sim/processing/ProcessCommand.h"

class ExpressionFunctionBase;

// apply function [argument-number [argument ...]] [-real|-imag|-complex|-complexpair].
// Settable: supplied argument k under "apply_<function>" (argument number 1) or
// "apply_<function>_<k>".
class ProcessApply : public ProcessCommand {
 public:
  // supplied: the values of the supplied arguments in order; argument_number from 1.
  ProcessApply(const ExpressionFunctionBase& function, int type, size_t argument_number,
               const std::vector<korvex::List<double>>& supplied, bool constant);
  void printvariablename(std::ostream& ostr, int subsid) const override;
  void set(double value, int subsid) override;
  void set(const korvex::BaseList<double>& values, int subsid) override;
  std::ostream& print(std::ostream& ostr) const override;
  using ProcessCommand::exec;
  // Real or imaginary parts in place.
  void exec(korvex::BaseList<korvex::complex> row, processing_state& state) override;
  // Complex (two calls) or complex pair (one call on the interleaved parts); the length may
  // change.
  void exec(korvex::List<korvex::complex>& dest, const korvex::BaseList<korvex::complex>& source,
            processing_state& state) override;

 private:
  size_t slot_of(size_t k) const { return k < argument_number_ ? k - 1 : k; }
  void call(korvex::List<double>& result, const korvex::BaseList<double>& data);

  std::string name_;
  int type_;
  size_t argument_number_;
  std::vector<korvex::List<double>> slots_;
  Expression call_;
  korvex::List<double> argument_, real_, imag_;
};

ProcessCommand* ProcessApply_create();
// Enters apply into the proc map.
void register_apply_command();

#endif
