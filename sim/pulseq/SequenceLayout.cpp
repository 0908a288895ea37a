// The layout of a fragment's events on the RF timelines of the channels.
#include <iostream>
#include <sstream>

#include "korvex/Exceptions"
#include "korvex/Warnings"
#include "korvex/printtime"
#include "sim/input/CheckFlags.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/pulseq/CompSequence.h"
#include "sim/pulseq/EventID.h"
#include "sim/pulseq/TimeResolution.h"
#include "sim/state/OperatorSpecs.h"
#include "sim/state/PulseqSettings.h"

namespace {

ThreadWarning<korvex::Failed>& no_effect_warning() {
  static auto& w = *new ThreadWarning<korvex::Failed>("RF sequence will do nothing: ", &program_warning_once, 3);
  return w;
}

// The timelines of a layout, their ends and the delay not yet written to them.
struct layout {
  std::vector<korvex::Sequence>& sequences;
  std::vector<double>& ends;

  // Every channel takes a delay from its end.
  void delay_all(double delay) {
    for (size_t j = 0; j < sequences.size(); ++j) ends[j] += sequences[j].push_delay(ends[j], delay);
  }
  // The built events of record i of a pulse on channel j.
  void place(const EventID& event, size_t i, size_t j) {
    const char mark = event.placing_mark(i);
    for (const auto& rf : event.built(i)) {
      korvex::TimedEvent& placed = sequences[j].push_back(rf.get(), mark, ends[j]);
      if (tracing_general()) {
        std::cout << "Added: ";
        if (placed.end < placed.start) {
          korvex::printtime(std::cout, 2, placed.time);
        } else {
          korvex::printtime(std::cout, 2, placed.start);
          std::cout << " - ";
          korvex::printtime(std::cout, 2, placed.end);
        }
        std::cout << ' ' << *rf;
      }
      if (placed.end >= placed.start) ends[j] += placed.end - placed.start;
    }
  }
};

// Times closer than the timing tolerance are one time to every part of the program (the
// layout, the synchronisation, the propagation of a stretch): a step of an event shorter
// than that, yet not 0, would be a time apart in some parts and none in others.
void check_step_length(const EventID& event) {
  const double step = event.shortest_step();
  if (step == 0.0 || step >= pulseq().timing_tolerance) return;
  std::ostringstream message;
  message << event.directive_name() << " duration " << step * 1e6
          << " us is shorter than the timing tolerance (" << pulseq().timing_tolerance * 1e6
          << " us): use " << (event.isdelay() ? "0" : "pulseid for a pulse that takes no time")
          << ", or a smaller tolerance (tolerance <us> -timing)";
  input_error_at(event.position(), message.str());
}

}  // namespace

double SyncSequence::raw_rebuild() {
  const size_t channels = rf_channel_nuclei().size();
  sequences_.assign(channels, make_channel_sequence());
  channel_ends_.assign(channels, 0.0);
  layout out{sequences_, channel_ends_};
  double pending = 0.0, overhang = 0.0, total = 0.0;
  bool long_event = false, placed_rf = false;
  const EventID* last_auto = nullptr;
  for (EventID* event : events_) {
    check_step_length(*event);
    double d = event->duration();
    if (d > pulseq().timing_tolerance) long_event = true;
    if (d < 0.0) {
      d = 0.0;
      long_event = true;
    }
    if (event->isdelay()) {
      out.delay_all(pending);
      pending = d - overhang;
      total += pending;
      if (pending < 0.0)
        input_error_at(event->position(), "Insufficient delay period after +/| synchronised auto pulse");
      overhang = 0.0;
      continue;
    }
    event->build();
    if (event->kind() == EVENT_AUTO) {
      last_auto = event;
      const double s = event->inset();
      if (s > pending)
        input_error_at(event->position(), "auto event overlaps with previous event / start of sequence");
      overhang = d - s;
      pending -= s;
    }
    out.delay_all(pending);
    pending = 0.0;
    // The channels the pulse addresses take its events; every other channel waits as long.
    const size_t first = static_cast<size_t>(event->first_channel());
    const size_t records = event->records();
    double length = 0.0;
    for (size_t i = 0; i < records; ++i) {
      const size_t j = first + i;
      if (tracing_general() && channels > 1) std::cout << "Channel " << (j + 1) << '\n';
      const double before = channel_ends_[j];
      out.place(*event, i, j);
      if (!event->built(i).empty()) placed_rf = true;
      if (i == 0) length = channel_ends_[j] - before;
    }
    if (length > 0.0)
      for (size_t j = 0; j < channels; ++j)
        if (j < first || j >= first + records) channel_ends_[j] += sequences_[j].push_delay(channel_ends_[j], length);
  }
  if (overhang != 0.0)
    input_error_at(last_auto->position(), "+/| synchronised auto pulse at end of sequence fragment");
  out.delay_all(pending);
  if (!nochecks && !placed_rf && pending == 0.0 && !long_event) no_effect_warning().raise(name(), true);
  return total;
}
