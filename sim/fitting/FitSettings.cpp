// The settings commands of fitting and optimisation.
#include "sim/fitting/FitSettings.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "korvex/Exceptions"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/Substitution.h"
#include "sim/input/Variable.h"
#include "sim/processing/ProcessSystem.h"
#include "sim/processing/ProcessWarnings.h"
#include "sim/state/MainOptions.h"

// Each parse function checks its arguments as the input is read and returns a command object
// holding them; exec later applies them to the shared state from fitting(), which the fit runs
// read. The method, tolerance and iteration commands double as queries: a sentinel, 0 for the
// method word and a negative number for the others, makes exec print the setting instead of
// changing it. The system command touches no fit settings and runs a shell line.
const flag_table& method_flags() {
  static const flag_table table{{"simplex", FIT_SIMPLEX}, {"gradient", FIT_GRADIENT},
                                {"randomise", FIT_RANDOMISE}, {"complex", FIT_COMPLEX},
                                {"real", FIT_REAL}, {"imag", FIT_IMAG},
                                {"noconstraints", FIT_NO_ETA_CONSTRAINTS},
                                {"no_eta_constraints", FIT_NO_ETA_CONSTRAINTS}};
  return table;
}

void FitMethod::exec() {
  if (word_ == 0) {
    std::cout << "fit method ";
    print_flags(std::cout, method_flags(), fitting().flags | fitting().method);
    std::cout << '\n';
    return;
  }
  // The low two bits hold the method and the rest the options. Both are replaced whole, so an
  // option left out of a new method command is switched off.
  fitting().method = static_cast<int>(word_ & 3);
  fitting().flags = static_cast<int>(word_ & ~std::int64_t(3));
}

void FitTolerance::exec() {
  if (tolerance_ >= 0.0) {
    fitting().tolerance = tolerance_;
    if (verbose & VER_OPTIMISE) std::cout << "Tolerance criterion set to " << get_tolerance() << '\n';
    return;
  }
  if (silent) return;
  std::cout << "Tolerance criterion: " << fitting().tolerance;
  // A stored 0 means that no tolerance was set; the value in brackets is the one a fit will use.
  if (fitting().tolerance == 0.0) std::cout << " (" << get_tolerance() << ')';
  std::cout << '\n';
}

void FitIterations::exec() {
  if (limit_ >= 0) {
    fitting().maxevaluations = limit_;
    if (verbose & VER_OPTIMISE)
      std::cout << "Maximum iterations/evaluations set to " << get_maxevaluations() << '\n';
    return;
  }
  if (silent) return;
  std::cout << "Maximum iterations: evaluations: " << fitting().maxevaluations;
  if (fitting().maxevaluations == 0) std::cout << " (" << get_maxevaluations() << ')';
  std::cout << '\n';
}

void FitSystem::exec() {
  // The shell command writes to the same output directly, so text still buffered here would
  // otherwise appear after its output.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  land_saved_files();
  (void)std::system(command_.c_str());
}

FitCommand* parse_fitmethod() {
  std::int64_t word = parse_flags(method_flags());
  // Tested before the defaults go in, since they would make the word nonzero and turn a query into
  // a setting.
  if (word == 0) return new FitMethod(0);
  const std::int64_t method = word & 3;
  // With -real alone the method bits are 0, so the gradient method is added; both method flags
  // together give 3 and are refused.
  if (method == 0) word |= FIT_GRADIENT;
  if (method == 3) input_error("can only set one of -simplex / -gradient");
  const std::int64_t data = word & (FIT_COMPLEX | FIT_REAL | FIT_IMAG);
  if (data == 0) word |= FIT_COMPLEX;
  // Uses the bits as given, before the default: -real with -imag equals no single flag and is
  // refused.
  if (data != 0 && data != FIT_COMPLEX && data != FIT_REAL && data != FIT_IMAG)
    input_error("can only set one of -real / -imag / -complex");
  return new FitMethod(word);
}

FitCommand* parse_fittolerance() {
  if (!parser_haveargument()) return new FitTolerance(-1.0);
  const double tolerance = parse_double(nullptr, 0);
  // Written as a negated range so that a NaN, which fails both comparisons, is refused too.
  if (!(tolerance > 0.0 && tolerance < 1.0)) input_error("tolerance criterion must be <1 and >0");
  return new FitTolerance(tolerance);
}

FitCommand* parse_fititerations() { return new FitIterations(parse_unsigned(TOKEN_OPTIONAL)); }

FitCommand* parse_fitsystem() {
  const char* rest = parser_restofline();
  if (!rest || !*rest) throw korvex::Failed("missing command line");
  // Room for any substitution of a full input line; a longer result is an input error,
  // never a shortened command.
  std::vector<char> text(64 * MAXINPUTLINE);
  substitute_variables(text.data(), text.size(), rest, 0);
  parser_setline(nullptr);
  return new FitSystem(std::string(text.data()));
}

FitCommand* parse_fitprecision() {
  context_warning("SetPrecision not supported by this version of Minuit (directive ignored)", true).raise();
  parser_setline(nullptr);
  // No command object results, so the caller has nothing to execute.
  return nullptr;
}
