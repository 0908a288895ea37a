/*
 * Holds a time-ordered list of RF events and turns their nominal times into rounded start and end
 * times. Appending an event places it at once, and a resynchronisation clears the running state
 * and places the whole list again, so both routes run the same checks. The running end, the time
 * scale and the generator being tracked for transients carry over from one placement to the next,
 * which is why events must be added in time order. Explicit delays move the running end without
 * being stored as events.
 */
#include "korvex/NMR/Sequence"

#include <cmath>
#include <iostream>

#include "korvex/Exceptions"
#include "korvex/printtime"

namespace korvex {

Sequence::Sequence(double resolution) : rounding_(resolution) { resynchronise(); }

TimedEvent& Sequence::push_back(RFEvent* event, char sync, double time) {
  if (time < 0.0) throw InvalidParameter("TimedEvent::time: cannot be negative");
  if (!event) throw InvalidParameter("TimedEvent: null RFEvent pointer");
  // An event with a finite duration is forced to '|', so the caller's sync character counts just
  // for zero-length events.
  if (event->duration() != 0.0) sync = '|';
  events_.push_back(TimedEvent{event, time, sync});
  place(events_.back());
  return events_.back();
}

// A null event means a delay is being checked, so the generator tests are skipped and the start
// time alone matters.
void Sequence::check_contiguous(const RFEvent* event, double start) const {
  if (event) {
    if (!event->generator()) throw Failed("RFEvent: no pulse generator");
    if (event->generator() != transient_generator_)
      throw Failed("Sequence:: can't switch PulseGenerators if transients active");
  }
  if (std::fabs(start - last_end_) > 1e-8)
    throw Failed(
        "Sequence: elements must be contiguous if transients are active (or missing sequence "
        "reset?)");
}

void Sequence::place(TimedEvent& entry) {
  entry.event->synchronise(entry.start, entry.end, entry.sync, rounding_, entry.time, scale_);
  // The first event after a reset decides whether transients are tracked. If its generator reports
  // a zero transient, later events may leave gaps and use other generators.
  if (!started_) {
    PulseGeneratorBase* gen = entry.event->generator();
    if (gen && gen->transient() != 0.0) {
      transient_generator_ = gen;
      gen->reset();
    } else {
      transient_generator_ = nullptr;
    }
    started_ = true;
  } else if (transient_generator_) {
    check_contiguous(entry.event, entry.start);
  }
  if (last_end_ > entry.start) throw Failed("Sequence: event overlaps with previous");
  last_end_ = entry.end;
}

// Returns the delay as realised after rounding both ends, which can differ from the one requested.
// The time scale is not applied here.
double Sequence::push_delay(double start, double delay) {
  if (delay < 0.0) throw InvalidParameter("Sequence::push_delay");
  const double s = rounding_(start);
  if (transient_generator_) {
    check_contiguous(nullptr, s);
    if (transient_generator_->transient_duration() > delay) transient_truncated_warning.raise();
    transient_generator_->delay_started();
  }
  last_end_ = rounding_(start + delay);
  return last_end_ - s;
}

void Sequence::synchronise(double factor) {
  if (factor <= 0.0) throw Failed("synchronise: bad time scaling factor");
  scale_request_ = factor;
  resynchronise();
}

void Sequence::resynchronise() {
  started_ = false;
  transient_generator_ = nullptr;
  last_end_ = 0.0;
  // A request of zero stands for "none made" and gives a scale of 1.
  scale_ = scale_request_ != 0.0 ? scale_request_ : 1.0;
  for (TimedEvent& entry : events_) place(entry);
}

double Sequence::end_time() {
  resynchronise();
  return last_end_;
}

// Both loops stop at the first event that lies inside the window, so they rely on time order. For
// a window of 0 to 10, an event from 8 to 12 changes from '|' to '-', and one from -1 to 1 changes
// to '+'.
void Sequence::fix_boundaries(double start, double end) {
  for (auto it = events_.rbegin(); it != events_.rend() && it->end > end; ++it) {
    if (it->sync == '+' && it->start >= start) start_sync_at_end_warning().raise();
    if (it->sync == '|') it->sync = '-';
  }
  for (auto it = events_.begin(); it != events_.end() && start > it->start; ++it) {
    if (it->sync == '-' && it->end <= end) end_sync_at_start_warning().raise();
    if (it->sync == '|') it->sync = '+';
  }
}

std::ostream& Sequence::print(std::ostream& ostr) const {
  for (const TimedEvent& entry : events_) {
    if (entry.end < entry.start) {
      ostr << "Time: ";
      printtime(ostr, 2, entry.time);
    } else if (entry.start != entry.end) {
      ostr << "Start: ";
      printtime(ostr, 2, entry.start);
      ostr << "  End: ";
      printtime(ostr, 2, entry.end);
    } else {
      ostr << "At: ";
      printtime(ostr, 2, entry.start);
    }
    ostr << ' ' << entry.sync << "  ";
    if (entry.event)
      entry.event->print(ostr);
    else
      ostr << "<Empty>\n";
  }
  return ostr;
}

void Sequence::print() const { print(std::cout); }

}  // namespace korvex
