// The resource report.
#include "sim/driver/ProfileReport.h"

#include <sys/resource.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "korvex/CachedAllocator"
#include "korvex/timing_report"
#include "sim/driver/ProgramStacks.h"
#include "sim/input/ProgramServices.h"
#include "sim/state/MasterObj.h"
#include "sim/state/NamedMatrices.h"
#include "sim/state/NamedTimers.h"
#include "sim/state/PulseqSettings.h"

namespace {

// The braces fill profile_total by position, so time, items and bytes must stay in the order in
// which the struct declares them.
profile_total to_total(const korvex::report_total& total) {
  return {total.seconds, total.memory.items, total.memory.bytes};
}

// A processing command seen as a timed report item.
struct reported_command {
  // Borrowed from the processing stack, which must outlive the report; nothing here deletes it.
  const ProcessCommand* command;
  std::ostream& print(std::ostream& ostr) const { return command->print(ostr); }
  const korvex::accumulating_timer<korvex::cpu_clock>& timer() const { return command->timer; }
};

// For tables whose entries use memory but carry no timer: entry.second is dereferenced unchecked,
// so no entry may hold null, and the returned time stays 0.
template <class Table>
profile_total report_untimed(const Table& table, std::string_view title, bool summary,
                             std::ostream& ostr) {
  profile_total total;
  // Leaves before the title is written, so an empty table adds no text and a zero total.
  if (table.empty()) return total;
  if (!summary) ostr << title << '\n';
  korvex::memory_usage memory;
  for (const auto& entry : table) memory += korvex::report_item(*entry.second, summary, ostr, 0.0);
  // The summary line has to wait until after the loop, because it shows the sum over the entries;
  // the full form puts its title before them instead.
  if (summary)
    ostr << title << ": "
         << " Memory: " << memory << '\n';
  total.items = memory.items;
  total.bytes = memory.bytes;
  return total;
}

// Each non-empty stack, numbered when there are several; a newline after the last.
template <class Stacks, class Report>
profile_total report_numbered(const Stacks& stacks, std::string_view title, bool summary,
                              std::ostream& ostr, Report report) {
  // The callable does the reporting of one stack under the heading it is given; this function only
  // makes the headings and adds up what comes back.
  profile_total total;
  if (stacks.empty()) return total;
  for (size_t i = 0; i < stacks.size(); ++i) {
    std::string heading(title);
    // A lone stack keeps the bare title, while two stacks under "Pulse sequence" become "Pulse
    // sequence 1" and "Pulse sequence 2". The number is the position in the container plus one.
    if (stacks.size() > 1) {
      char buffer[256];
      // snprintf cuts a heading that does not fit at 255 characters and always ends it with a
      // null, so a long title loses its number rather than overrunning the buffer.
      std::snprintf(buffer, sizeof buffer, "%s %zu", heading.c_str(), i + 1);
      heading = buffer;
    }
    total += report(stacks[i], heading);
  }
  if (!summary) ostr << '\n';
  return total;
}

constexpr double per_megabyte = 1.0 / 1048576.0;
// Counts a word as 4 bytes, since 1048576 / 262144 = 4: 524288 words are shown as 2 M.
constexpr double words_per_megabyte = 1.0 / 262144.0;

}  // namespace

profile_total& profile_total::operator+=(const profile_total& other) {
  time += other.time;
  items += other.items;
  bytes += other.bytes;
  return *this;
}

profile_total report_section(const std::vector<named_timer*>& timers, std::string_view title,
                             bool summary, std::ostream& ostr) {
  return to_total(korvex::report_list(timers, title, summary, ostr));
}

profile_total report_section(const std::vector<actionstack_t>& stacks, std::string_view title,
                             bool summary, std::ostream& ostr) {
  return report_numbered(stacks, title, summary, ostr,
                         [&](const actionstack_t& stack, const std::string& heading) {
                           // The list of plain pointers is built afresh for each stack and lives
                           // only for the report_list call; the commands themselves stay with the
                           // stack.
                           std::vector<const ActionCommand*> commands;
                           for (size_t i = 0; i < stack.commands.size(); ++i)
                             commands.push_back(stack.commands(i));
                           return to_total(korvex::report_list(commands, heading, summary, ostr));
                         });
}

profile_total report_section(const fragment_table& fragments, std::string_view title, bool summary,
                             std::ostream& ostr) {
  return report_untimed(fragments, title, summary, ostr);
}

profile_total report_section(const cycled_table& sequences, std::string_view title, bool summary,
                             std::ostream& ostr) {
  return report_untimed(sequences, title, summary, ostr);
}

profile_total report_section(const procstage_t& stage, std::string_view title, bool summary,
                             std::ostream& ostr) {
  // The stage is walked stack by stack, and each command is wrapped in a reported_command so that
  // report_list finds print and timer on it.
  return report_numbered(stage, title, summary, ostr,
                         [&](const procstack_t& stack, const std::string& heading) {
                           std::vector<reported_command> commands;
                           for (const ProcessCommand* command : stack)
                             commands.push_back({command});
                           // The addresses are taken in a second pass, once commands has stopped
                           // growing. Taken during the first loop, they would dangle as soon as a
                           // push_back moved the elements to new storage.
                           std::vector<const reported_command*> pointers;
                           for (const reported_command& command : commands)
                             pointers.push_back(&command);
                           return to_total(korvex::report_list(pointers, heading, summary, ostr));
                         });
}

void profile_report(bool summary) { profile_report(std::cout, summary); }

void profile_report(std::ostream& ostr, bool summary) {
  if (!summary) ostr << "\nInternal functions\n";
  // Gathers the memory held by the master object, if there is one, the sequence fragments and the
  // named matrices, none of which is measured by a timer of its own.
  korvex::memory_usage setup;
  if (masterobjp) setup += masterobjp->usage();
  setup += sequence_fragments_usage();
  setup += named_matrices_usage();
  // This has to come before the timer section is reported, so that the set-up memory can appear
  // there under "Initialise/global". Without a timer of that name the figure is dropped.
  if (named_timer* global = find_named_timer("Initialise/global")) global->usage(setup);

  // Each call writes its section as it runs, so the order of these statements is the order of the
  // printed report.
  profile_total total;
  total += report_section(named_timers(), "Internal timers", summary, ostr);
  total += report_section(pulse_sequences(), "Pulse sequence", summary, ostr);
  total += report_section(get_sequence_fragments(), "Sequence fragments", summary, ostr);
  total += report_section(get_cycled_sequences(), "Cycled sequences", summary, ostr);
  total += report_section(initialproc_stacks(), "Per-row processing", summary, ostr);
  total += report_section(proc_stacks(), "Per-calculation processing", summary, ostr);
  total += report_section(finalise_stacks(), "Finalise processing", summary, ostr);
  if (!summary) ostr << '\n';

  // The cache is not part of any section above, so its size is kept apart and added once to the
  // accounted total: 3145728 bytes in the sections and 1048576 in the cache give 4 M.
  const double cache_bytes = static_cast<double>(global_cache().count());
  ostr << "Global propagator cache: " << cache_bytes * per_megabyte << " M\n";
  ostr << "Total accounted-for memory: "
       << (static_cast<double>(total.bytes) + cache_bytes) * per_megabyte << " M\n\n";
  ostr << " ---- Low level allocation ---\n";
  // The allocator details depend on the global verbose_level, not on summary, so even the summary
  // form can contain them.
  if (verbose_level > 1) korvex::complex_allocator().print(ostr);
  ostr << "Memory allocated to complex matrices: "
       << static_cast<double>(korvex::complex_allocator().memory_words()) * words_per_megabyte
       << " M\n";
  if (verbose_level > 1) {
    ostr << '\n';
    korvex::double_allocator().print(ostr);
  }
  ostr << "Memory allocated to real matrices: "
       << static_cast<double>(korvex::double_allocator().memory_words()) * words_per_megabyte
       << " M\n";
  rusage usage;
  // A failed call costs only the last figure: everything above is already written, and the message
  // goes to standard error without ending the run.
  if (getrusage(RUSAGE_SELF, &usage) != 0) {
    std::cerr << "rusage failed - can't report system statistics\n";
    return;
  }
  // Linux gives ru_maxrss in kilobytes, hence the division by 1024 alone: 204800 becomes 200 M. It
  // is the peak resident size over the life of the process, not the present one.
  ostr << "\nMaximum memory allocated by system to process: "
       << static_cast<double>(usage.ru_maxrss) / 1024.0 << " M\n";
}
