// Clock resolutions, measured once, and the timer errors.
#include "korvex/Timers"

#include "korvex/Exceptions"

namespace korvex {

double clock_resolution(clockid_t clock) {
  timespec resolution;
  if (clock_getres(clock, &resolution) != 0) throw Failed("Failed to get timer resolution");
  return static_cast<double>(resolution.tv_sec) + static_cast<double>(resolution.tv_nsec) * 1e-9;
}

double cpu_clock::resolution() {
  static const double resolution = clock_resolution(CLOCK_PROCESS_CPUTIME_ID);
  return resolution;
}

double wall_clock::resolution() {
  static const double resolution = clock_resolution(CLOCK_MONOTONIC);
  return resolution;
}

namespace {
// Measures both resolutions at start-up rather than at the first report.
const double startup_resolutions = cpu_clock::resolution() + wall_clock::resolution();
}  // namespace

void detail::timer_reentered() { throw Failed("accumulating_timer::enter: timer re-entered"); }

void detail::timer_not_active() { throw Failed("accumulating_timer::leave: timer not active"); }

}  // namespace korvex
