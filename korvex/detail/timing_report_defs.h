// korvex/detail/timing_report_defs.h: definitions of the report templates.
#ifndef KORVEX_TIMING_REPORT_H
#error "include korvex/timing_report, not korvex/detail/timing_report_defs.h"
#endif

#include <iterator>
#include <ostream>
#include <type_traits>

#include "korvex/printtime"

namespace korvex {

// Reports timed items singly or as a list with a total. report_list hands each command's timer
// total to report_item, which prints a line unless summary is set and returns the usage for the
// list to add up. Items without a usable usage() count with a value-initialised memory_usage.
template <reportable Item>
memory_usage usage_of(const Item& item) {
  if constexpr (requires {
                  { item.usage() } -> std::convertible_to<memory_usage>;
                })
    return item.usage();
  else
    return memory_usage{};
}

template <reportable Item>
memory_usage report_item(const Item& item, bool summary, std::ostream& ostr, double seconds) {
  const memory_usage usage = usage_of(item);
  if (!summary) {
    item.print(ostr);
    ostr << ": ";
    if (seconds == 0)
      ostr << "<negligible>";
    else
      printtime(ostr, 2, seconds);
    if (usage.bytes) ostr << "  Memory: " << usage;
    ostr << '\n';
  }
  return usage;
}

template <class CommandList>
report_total report_list(const CommandList& commands, std::string_view title, bool summary,
                         std::ostream& ostr) {
  report_total total;
  // An empty list returns before the title is printed.
  if (std::begin(commands) == std::end(commands)) return total;
  if (!summary) ostr << title << '\n';
  for (const auto& pointer : commands) {
    const auto& command = *pointer;
    static_assert(timed_reportable<std::remove_cvref_t<decltype(command)>>,
                  "report_list needs commands with print, and timer().total()");
    const double seconds = command.timer().total();
    total.seconds += seconds;
    total.memory += report_item(command, summary, ostr, seconds);
  }
  // In summary mode the items have printed nothing, so this is the only line, left out when time
  // and bytes are both zero.
  if (summary && (total.seconds != 0 || total.memory.bytes != 0)) {
    ostr << title << ": ";
    printtime(ostr, 2, total.seconds);
    ostr << "  memory: " << total.memory << '\n';
  }
  return total;
}

}  // namespace korvex
