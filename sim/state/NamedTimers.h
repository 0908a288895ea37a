// sim/state/NamedTimers.h: CPU timers of the program's phases ("Initialise/global",
// "Simulation set up"), listed by the resource report.
#ifndef QARVEL_STATE_NAMEDTIMERS_H
#define QARVEL_STATE_NAMEDTIMERS_H

#include <iosfwd>
#include <string>
#include <vector>

#include "korvex/Timers"
#include "korvex/memory_usage"

class named_timer {
 public:
  explicit named_timer(const char* name) : name_(name) {}
  std::ostream& print(std::ostream& ostr) const;
  const std::string& name() const { return name_; }
  korvex::accumulating_timer<korvex::cpu_clock>& timer() { return timer_; }
  const korvex::accumulating_timer<korvex::cpu_clock>& timer() const { return timer_; }
  korvex::memory_usage usage() const { return usage_; }
  void usage(const korvex::memory_usage& usage) { usage_ = usage; }

 private:
  std::string name_;
  korvex::accumulating_timer<korvex::cpu_clock> timer_;
  korvex::memory_usage usage_;
};

// The timers in the order made; they live until exit.
std::vector<named_timer*>& named_timers();
// Makes a timer and appends it to the list.
named_timer* create_named_timer(const char* name);
// The timer of that name, or null.
named_timer* find_named_timer(const char* name);

#endif
