// The layout of a fragment's events on the RF timelines of the channels.
#include <iostream>

#include "korvex/Exceptions"
#include "korvex/Warnings"
#include "korvex/printtime"
#include "sim/driver/OperatorSpecs.h"
#include "sim/input/CheckFlags.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/pulseq/CompSequence.h"
#include "sim/pulseq/EventID.h"
#include "sim/pulseq/PulseqSettings.h"
#include "sim/pulseq/TimeResolution.h"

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

}  // namespace

double SyncSequence::raw_rebuild() {
  const size_t channels = rf_channel_nuclei().size();
  sequences_.assign(channels, make_channel_sequence());
  channel_ends_.assign(channels, 0.0);
  layout out{sequences_, channel_ends_};
  double pending = 0.0, overhang = 0.0, total = 0.0;
  bool long_event = false, placed_rf = false;
  for (EventID* event : events_) {
    double d = event->duration();
    if (d > timing_tolerance) long_event = true;
    if (d < 0.0) {
      d = 0.0;
      long_event = true;
    }
    if (event->isdelay()) {
      out.delay_all(pending);
      pending = d - overhang;
      total += pending;
      if (pending < 0.0) throw korvex::Failed("Insufficient delay period after +/| synchronised auto pulse");
      overhang = 0.0;
      continue;
    }
    event->build();
    if (event->kind() == EVENT_AUTO) {
      const double s = event->inset();
      if (s > pending) throw korvex::Failed("auto event overlaps with previous event / start of sequence");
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
  if (overhang != 0.0) throw korvex::Failed("+/| synchronised auto pulse at end of sequence fragment");
  out.delay_all(pending);
  if (!nochecks && !placed_rf && pending == 0.0 && !long_event) no_effect_warning().raise(name(), true);
  return total;
}
