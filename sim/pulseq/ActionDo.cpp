// The loop directive do.
#include "sim/pulseq/ActionDo.h"

#include <iostream>

#include "korvex/Warnings"
#include "sim/input/CheckFlags.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/Tokens.h"
#include "sim/input/Variable.h"

namespace {

// Reads a loop count and runs the entries of the loop body that many times through exec_action, so
// that timing and traces work as for top-level directives. Counts from the parser and from later
// settings both pass through do_iterations, which refuses negative ones; zero is allowed but may
// draw a warning.
ContextWarning<korvex::Failed>& zero_iterations_warning() {
  static auto& w = *new ContextWarning<korvex::Failed>("zero iterations of loop!",
                                                       &program_warning_once, 3);
  return w;
}

}  // namespace

size_t do_iterations(double value) {
  const int n = round_to_int(value);
  if (n < 0) {
    // During interactive optimisation a bad count is thrown so that a caller can handle it;
    // otherwise the program exits with status 3.
    if (interactive_optimisation) throw korvex::Failed("do loop iterations cannot be negative");
    parser_printcontext(std::cerr) << "do loop iterations cannot be negative (" << n << ")\n";
    error_exit(3);
  }
  return static_cast<size_t>(n);
}

void ActionDo::printvariablename(std::ostream& ostr, int) const { ostr << "do"; }

void ActionDo::set(double value, int) {
  const size_t n = do_iterations(value);
  if (!nochecks && n == 0) zero_iterations_warning().raise();
  iterations_ = n;
}

std::ostream& ActionDo::print(std::ostream& ostr) const { return ostr << "do " << iterations_; }

void ActionDo::exec_body(const action_list& commands, size_t first, size_t& step, MasterObj& master,
                         korvex::BlockedOperator& sigma, double& t) {
  const size_t end = commands.size();
  const size_t length = body_length();
  if (length == 0) return;  // an empty loop (warned when read) does nothing however often it runs
  // A body of 2 entries starting at entry 1 needs a stack of at least 3.
  if (first + length > end) throw korvex::InternalError("ActionDo");
  // A body that a second pass would not change (propfor 0) runs once; the trace still
  // shows every pass.
  bool once = !tracing_general();
  // One directive that does not repeat as once is enough to require all passes.
  for (size_t k = 0; k < length && once; ++k) once = commands(first + k)->repeats_as_once();
  // A count of 5 drops to 1 for such a body, while 0 stays 0.
  const size_t passes = once && iterations_ > 1 ? 1 : iterations_;
  for (size_t pass = 0; pass < passes; ++pass)
    for (size_t k = 0; k < length; ++k) exec_action(*commands(first + k), master, sigma, t, step);
}

ActionCommand* make_do() {
  Variable link(15);
  const double value = parse_double(&link, 0);
  const size_t n = do_iterations(value);
  if (!nochecks && !link.value_ptr && n == 0) zero_iterations_warning().raise();
  return new ActionDo(n);
}
