// timeadjust and rotor_angle.
#include "sim/pulseq/TimeDirectives.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <numbers>
#include <sstream>

#include "korvex/Warnings"
#include "korvex/printtime"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/Tokens.h"
#include "sim/input/Variable.h"
#include "sim/state/CalculationOptions.h"
#include "sim/state/MasterObj.h"
#include "sim/state/PulseqSettings.h"

namespace {

// Implements two directives of a pulse program: one moves the current time, the other changes the
// rotor angle of the master object. The make functions parse the arguments and return an action,
// whose exec applies them later. The time is passed by reference, so what follows in the sequence
// starts from the adjusted value.
ThreadWarning<korvex::Failed>& backwards_warning() {
  static auto& w =
      *new ThreadWarning<korvex::Failed>("timeadjust: moving time backwards!", &program_warning_once, 3);
  return w;
}

ContextWarning<korvex::Failed>& static_warning() {
  static auto& w = *new ContextWarning<korvex::Failed>(
      "timeadjust has no effect when Hamiltonian is time independent (zero spin rate) - don't "
      "confuse with propagation with a delay period!",
      &program_warning_once, 3);
  return w;
}

const flag_table& timeadjust_flags() {
  static const flag_table table{{"-absolute", 1}};
  return table;
}

}  // namespace

std::ostream& ActionTimeAdjust::print(std::ostream& ostr) const {
  ostr << "timeadjust " << time_;
  if (absolute_) ostr << " -absolute";
  return ostr;
}

// The stored time is in microseconds and t in seconds. At t = 80 us a value of 50 gives 130 us, or
// 50 us with the absolute flag. Moving backwards only raises a warning, and the new time still
// takes effect.
void ActionTimeAdjust::exec(MasterObj&, korvex::BlockedOperator&, double& t) {
  const double x = 1e-6 * time_;
  if (absolute_) {
    if (x < t) backwards_warning().raise();
    t = x;
  } else {
    if (time_ < 0.0) backwards_warning().raise();
    t += x;
  }
  // Beyond this the times of the sequence differ by more than the timing tolerance from
  // one representable time to the next, and durations that follow would vanish.
  if (!(std::fabs(t) * std::numeric_limits<double>::epsilon() <= pulseq().timing_tolerance)) {
    // With a tolerance of 1e-9 s the limit is about 4.5e6 s. The negated test also brings a NaN
    // time here.
    std::ostringstream message;
    message << "timeadjust: the time reached (" << t
            << " s) is too large for durations to keep the timing "
            << "tolerance (" << 1e6 * pulseq().timing_tolerance << " us)";
    input_error(message.str());
  }
  if (verbose_general()) {
    std::cout << "Adjusted time to ";
    korvex::printtime(std::cout, 2, t);
    std::cout << '\n';
  }
}

std::ostream& ActionRotorAngle::print(std::ostream& ostr) const { return ostr << "rotor_angle " << angle_; }

void ActionRotorAngle::exec(MasterObj& master, korvex::BlockedOperator&, double&) {
  // The directive gives degrees, the master object takes radians. Fragments compare this angle
  // with the one their cached propagators were made for.
  master.change_rotor_angle(angle_ * std::numbers::pi / 180.0);
}

// At zero spin rate the warning comes while the input is parsed, but the action is still created.
ActionCommand* make_timeadjust() {
  if (spin_rate == 0.0) static_warning().raise();
  Variable link(15);
  const double time = parse_double(&link, 0);
  // Flags are "-" and the entry's name: the entry "-absolute" is written "--absolute", which
  // the ordinary flag reader does not take for a flag.
  int flags = 0;
  while (parser_haveargument() && *parser_restofline() == '-') {
    const char* word = parse_token(0);
    // Skipping one character drops the leading "-", so "--absolute" is looked up as "-absolute".
    flags |= lookup_flag(timeadjust_flags(), word + 1);
  }
  return new ActionTimeAdjust(time, flags != 0);
}

ActionCommand* make_rotor_angle() {
  Variable link(15);
  return new ActionRotorAngle(parse_double(&link, 0));
}
