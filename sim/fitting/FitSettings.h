// sim/fitting/FitSettings.h: the commands that change or show the settings of a fit or an
// optimisation: method, tolerance, iterations, precision, and system.
//
//   fit method -simplex -real      simplex, comparing real parts
//   fit tolerance 1e-5
//   fit iterations 0               the default limit again
#ifndef QARVEL_FITTING_FITSETTINGS_H
#define QARVEL_FITTING_FITSETTINGS_H

#include <cstdint>
#include <string>

#include "sim/fitting/FitState.h"
#include "sim/input/Tokens.h"

// simplex 2, gradient 1, randomise 4, complex 8, real 16, imag 32, noconstraints and
// no_eta_constraints 64.
const flag_table& method_flags();

class FitMethod : public FitCommand {
 public:
  // 0 displays the method and flags.
  explicit FitMethod(std::int64_t word) : word_(word) {}
  void exec() override;

 private:
  std::int64_t word_;
};

class FitTolerance : public FitCommand {
 public:
  // -1 displays the tolerance.
  explicit FitTolerance(double tolerance) : tolerance_(tolerance) {}
  void exec() override;

 private:
  double tolerance_;
};

class FitIterations : public FitCommand {
 public:
  // -1 displays the limit; 0 restores the default.
  explicit FitIterations(int limit) : limit_(limit) {}
  void exec() override;

 private:
  int limit_;
};

class FitSystem : public FitCommand {
 public:
  explicit FitSystem(std::string command) : command_(std::move(command)) {}
  // Runs the command through the shell; its status is not examined.
  void exec() override;

 private:
  std::string command_;
};

// The factories. method: "can only set one of -simplex / -gradient", "can only set one of
// -real / -imag / -complex"; tolerance: "tolerance criterion must be <1 and >0"; system:
// Failed "missing command line"; precision warns and makes nothing.
FitCommand* parse_fitmethod();
FitCommand* parse_fittolerance();
FitCommand* parse_fititerations();
FitCommand* parse_fitsystem();
FitCommand* parse_fitprecision();

#endif
