// Printing of memory records.
#include "korvex/memory_usage"

#include <ostream>

namespace korvex {

std::ostream& operator<<(std::ostream& ostr, const memory_usage& usage) {
  ostr << static_cast<double>(usage.bytes) / 1024;
  if (usage.bytes) ostr << " K (" << usage.items << " items)";
  return ostr;
}

}  // namespace korvex
