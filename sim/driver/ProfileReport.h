// sim/driver/ProfileReport.h: the resource report of -verbose:profile: CPU time and memory of
// the named timers, pulse sequences, fragments and processing stacks, the propagator cache,
// the allocators and the process.
//
//   Internal timers
//   Initialise/global: 12.3 ms
//   Simulation set up: <negligible>
//
//   Global propagator cache: 0 M
#ifndef QARVEL_DRIVER_PROFILEREPORT_H
#define QARVEL_DRIVER_PROFILEREPORT_H

#include <cstddef>
#include <iosfwd>
#include <string_view>
#include <vector>

#include "korvex/memory_usage"
#include "sim/processing/ProcessStacks.h"
#include "sim/pulseq/ActionCommand.h"
#include "sim/pulseq/SequenceTables.h"

class named_timer;

// The totals of one section.
struct profile_total {
  double time = 0.0;
  size_t items = 0;
  size_t bytes = 0;
  profile_total& operator+=(const profile_total& other);
};

// One form per kind of container; nothing is written for an empty container.
profile_total report_section(const std::vector<named_timer*>& timers, std::string_view title,
                             bool summary, std::ostream& ostr);
profile_total report_section(const std::vector<actionstack_t>& stacks, std::string_view title,
                             bool summary, std::ostream& ostr);
profile_total report_section(const fragment_table& fragments, std::string_view title, bool summary,
                             std::ostream& ostr);
profile_total report_section(const cycled_table& sequences, std::string_view title, bool summary,
                             std::ostream& ostr);
profile_total report_section(const procstage_t& stage, std::string_view title, bool summary,
                             std::ostream& ostr);

// The report on standard output: the full form, or the summary form printed after each
// orientation.
void profile_report(bool summary);
// The same on any stream.
void profile_report(std::ostream& ostr, bool summary);

#endif
