// proc/AutoPhase.h: automatic phasing, which finds the zero-order (and first-order) phase that
// makes a spectrum as absorptive as possible with the simplex minimiser.
//
//   proc {
//     ft
//     autophase -zeroonly     or: autophase [-twod] for both orders, -twod for one pair
//   }                         over the whole data set
#ifndef TOLVENK_AUTOPHASE_H
#define TOLVENK_AUTOPHASE_H

#include <cstddef>
#include <iosfwd>

#include "korvex/BaseList"
#include "korvex/FitFunction"
#include "korvex/List"
#include "korvex/Matrix"
#include "korvex/complex"
#include "sim/processing/ProcessCommand.h"

// Minus the sum of the real parts of the points phased by (p0[, p1]) degrees: point k of n
// times exp(i (p0 + p1 (k/n - 0.5)) pi/180), the phase of phase_correct_ip with pivot 0.5.
// Counts its evaluations; under the verbose category optimise it lists each one.
class MinDataObj : public korvex::BaseMinFunction {
 public:
  explicit MinDataObj(const korvex::BaseList<korvex::complex>& points) : points_(points) {}
  double operator()(const korvex::BaseList<double>& parameters) const override;
  size_t evaluations() const { return count_; }

 private:
  mutable size_t count_ = 0;
  const korvex::BaseList<korvex::complex>& points_;
};

// The negative part of the real spectrum that the full autophase minimises: the points
// phased by (p0, p1) degrees as MinDataObj phases them, the sum of the squares of their
// negative real parts in parts per million of the spectrum's power (the sum of |point|^2),
// so that the minimiser resolves phases of a fraction of a degree. 0 for an
// absorptive spectrum of positive lines; a line turned from absorption has the negative half
// of its dispersion. Unlike the real integral it cannot be raised by a first-order ramp that
// shifts the FID onto a rotational echo or its unhalved second point.
class NegativePartObj : public korvex::BaseMinFunction {
 public:
  explicit NegativePartObj(const korvex::BaseList<korvex::complex>& points);
  double operator()(const korvex::BaseList<double>& parameters) const override;
  size_t evaluations() const { return count_; }

 private:
  mutable size_t count_ = 0;
  korvex::List<korvex::complex> points_;  // divided by their largest part
  double scale_;                          // 1e6 / their power
};

// Set by -silent: no "Autophase successful ..." report.
extern bool autophase_silent;

// Each row (or with -twod the whole data set as one list) is phased with the result, after
// "Autophase successful with zero-order phase: <p0> deg", ", first-order phase: <p1> deg"
// and " (phase <p1> <p0>)" on standard output: the phases as phase takes them (p0 at the
// first point), applied as written, so that the phase line gives the same points. The line
// is left out where phase cannot give them: a first-order ramp over several rows at once
// (-twod). -zeroonly maximises the real integral. Both orders minimise the negative part
// (NegativePartObj) from the zero order that maximises the real integral; the report ends
// with "; negative part <before>% -> <after>%", and is "successful" only where the phases
// lower the negative part; otherwise "Autophase left the spectrum as it was: no phases
// lower its negative part (<before>%)" and the points stay. A minimisation that neither
// converges nor uses up its 200 calls gives "Optimisation did not converge or failed
// (autophase ignored)" on standard error and changes nothing. Time-domain data warn once.
class ProcessAutoPhase : public ProcessCommand {
 public:
  ProcessAutoPhase(bool zeroonly, bool twod);
  std::ostream& print(std::ostream& ostr) const override;
  using ProcessCommand::exec;
  void exec(korvex::Matrix<korvex::complex>& data, korvex::List<processing_state>& states) override;
  void exec(korvex::BaseList<korvex::complex> row, processing_state& state) override;

 private:
  bool zeroonly_;
  bool phase_line_ = true;  // the report ends with the phase line
};

ProcessCommand* ProcessAutoPhase_create();
// Enters autophase into the proc map.
void register_autophase_command();

#endif
