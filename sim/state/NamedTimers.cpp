// Named CPU timers.
#include "sim/state/NamedTimers.h"

#include <ostream>

// Creates timers on the heap, keeps them in one list in creation order and finds them by name.
std::ostream& named_timer::print(std::ostream& ostr) const { return ostr << name_; }

std::vector<named_timer*>& named_timers() {
  static auto& list = *new std::vector<named_timer*>;
  return list;
}

named_timer* create_named_timer(const char* name) {
  named_timer* timer = new named_timer(name);
  named_timers().push_back(timer);
  return timer;
}

named_timer* find_named_timer(const char* name) {
  // If a name was used twice, the timer made first is returned.
  for (named_timer* timer : named_timers())
    if (timer->name() == name) return timer;
  return nullptr;
}
