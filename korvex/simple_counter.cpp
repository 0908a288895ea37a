// The byte budget: its checks and the warning when it goes negative.
#include "korvex/simple_counter"

#include "korvex/Exceptions"
#include "korvex/Warnings"

namespace korvex {

simple_counter::simple_counter(std::int64_t limit, std::int64_t count) : limit_(0), count_(count) {
  if (count < 0) throw InvalidParameter("simple_counter");
  set_limit(limit);
}

void simple_counter::set_limit(std::int64_t limit) {
  if (limit < 0) throw InvalidParameter("simple_counter: limit");
  limit_ = limit;
}

simple_counter& simple_counter::operator+=(std::int64_t amount) {
  count_ += amount;
  if (count_ < 0) counter_negative_warning().raise();
  return *this;
}

}  // namespace korvex
