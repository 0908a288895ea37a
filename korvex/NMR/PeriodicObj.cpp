// The periodic state: its setters, their refusals and its print.
#include "korvex/NMR/PeriodicObj"

#include <ostream>

#include "korvex/Exceptions"
#include "korvex/printtime"

namespace korvex {

namespace {

[[noreturn]] void throw_period_unset() { throw Failed("PeriodicObj: period unset"); }

}  // namespace

// Writing the test as a negated comparison also refuses NaN. The period and its reciprocal are
// stored together and must stay in step.
void PeriodicObj::set_period(double period_) {
  if (!(period_ > 0.0)) throw InvalidParameter("PeriodicObj: period cannot be <0");
  period = period_;
  frequency = 1.0 / period_;
}

double PeriodicObj::cycle_frequency() const {
  if (period == 0.0) throw_period_unset();
  return frequency;
}

// Returns true when the count changed, which lets a derived class drop cached results only then.
// In gamma mode nobs stays fixed and the steps must be a multiple of it: with nobs = 4, 12 is
// accepted and 10 throws.
bool PeriodicObj::set_steps(int n) {
  if (n <= 0) throw InvalidParameter("PeriodicObj: number of steps must be non-zero");
  const std::size_t steps = static_cast<std::size_t>(n);
  if ((isgamma ? gamma_steps : nobs) == steps) return false;
  if (!isgamma) {
    gamma_steps = 1;
    nobs = steps;
    return true;
  }
  if (steps % nobs) throw Failed("Gamma steps must be integer multiple of observations");
  gamma_steps = steps;
  return true;
}

// Throws before writing anything if the period is unset, so callers that may print an unfinished
// object must test the period first.
std::ostream& operator<<(std::ostream& ostr, const PeriodicObj& obj) {
  if (obj.period == 0.0) throw_period_unset();
  ostr << "Cycle frequency: " << obj.frequency << " Hz    (period: ";
  printtime(ostr, 2, obj.period);
  ostr << ")\n";
  ostr << "Observations: ";
  if (obj.nobs)
    ostr << obj.nobs << '\n';
  else
    ostr << "<unset>\n";
  ostr << "Gamma integration: ";
  if (!obj.isgamma)
    ostr << "none\n";
  else if (obj.gamma_steps)
    ostr << obj.gamma_steps << " steps\n";
  else
    ostr << "<unset>\n";
  return ostr;
}

}  // namespace korvex
