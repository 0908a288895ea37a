// The delays and pulses of a fragment and the RF events they build.
#include "sim/pulseq/EventID.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/Warnings"
#include "sim/input/DirtyLinks.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/Tokens.h"
#include "sim/input/Variable.h"
#include "sim/pulseq/CompSequence.h"
#include "sim/pulseq/PulseGenerators.h"
#include "sim/pulseq/Transients.h"
#include "sim/state/OperatorSpecs.h"
#include "sim/state/PulseqSettings.h"

namespace {

// Pi / 180. Phases are held in degrees by the variables and in radians by the RF events.
constexpr double phase_radians_per_degree = 0.017453292519943295;

// The object is never freed; event_warnings_t holds it by reference for the rest of the program.
ContextWarning<korvex::Failed>& event_context_warning(const char* text) {
  return *new ContextWarning<korvex::Failed>(text, &program_warning_once, 3);
}

ThreadWarning<korvex::Failed>& event_run_warning(const char* text, korvex::BaseWarning& parent) {
  return *new ThreadWarning<korvex::Failed>(text, &parent, 3);
}

// The members are created together by the first call of event_warnings() and outlive every event.
struct event_warnings_t {
  ContextWarning<korvex::Failed>& short_pulse =
      event_context_warning("pulse duration is <1 ns (time is specified in us)");
  ContextWarning<korvex::Failed>& hard_offset =
      event_context_warning("transmitter offsets are ignored for hard pulses");
  ContextWarning<korvex::Failed>& slow_nutation = event_context_warning(
      "nutation rate below 100 Hz: duration and rate swapped? (pulse <us> <rate Hz> <phase>): ");
  ThreadWarning<korvex::Failed>& list_sync =
      event_run_warning("synchronisation specified with list of RF events", program_warning);
  ThreadWarning<korvex::Failed>& transients_unset =
      event_run_warning("-transients specified when transients not set (ignored)", program_warning_once);
  ThreadWarning<korvex::Failed>& empty_event =
      event_run_warning("setting RF parameter for empty pulse event in sequence: ", program_warning_once);
  ThreadWarning<korvex::Failed>& changed_steps = event_run_warning(
      "Changing number of elements in a multi-step pulse. This may be inefficient compared to "
      "keeping a fixed number of steps, particularly for simple phase-modulated sequences.",
      program_warning_once);
};

event_warnings_t& event_warnings() {
  static auto& warnings = *new event_warnings_t;
  return warnings;
}

size_t event_rf_channels() { return rf_channel_nuclei().size(); }

// A missing holder counts as constant, since there is nothing that could change.
bool holder_constant(const VariableBase* holder) { return !holder || holder->isconst; }

// Combines the size of one holder into the step count (0: nothing combined yet).
void combine_steps(long& count, const VariableBase* holder) {
  // A count of -1 means undetermined and sticks: once one variable holder has no values yet, later
  // holders cannot make the count known again.
  if (!holder || count < 0) return;
  const long n = static_cast<long>(holder->value.size());
  if (n == 0) {
    // An empty constant holder says nothing about the steps and leaves the count as it is.
    if (!holder->isconst) count = -1;
    return;
  }
  // A single value serves all steps, so it raises 0 to 1 but never lowers a longer count.
  if (n == 1) {
    if (count == 0) count = 1;
    return;
  }
  // Sizes 1, 4, 1 combine to 4, while 4 and 3 are refused. A count of 1 so far may still grow to
  // n.
  if (count > 1 && count != n) input_error("Different parameters of a pulse definition have incompatible list sizes");
  count = n;
}

// A holder of an expression carries its value from the start, so that the steps of the
// event are known when it is first laid out.
VariableBase* evaluated(VariableBase* holder) {
  if (holder && holder->isexpression() && holder->value.empty()) holder->reevaluate();
  return holder;
}

}  // namespace

// A delay: it has no channel records and its first channel is -1. The recorded input position lets
// errors found later, at run time, point back to this line.
EventID::EventID(CompSequenceBase* owner, double duration)
    : owner_(owner), kind_(EVENT_FINITE), duration_(duration), mark_(0), first_(-1) {
  where_.record();
}

// A pulse with several records covers the channels from 0 upward, so a nonzero first channel is
// allowed only with a single record. No RF events exist until build() is called.
EventID::EventID(CompSequenceBase* owner, size_t records, int64_t first, int kind, char mark, double duration)
    : owner_(owner), kind_(kind), duration_(duration), mark_(mark), first_(first) {
  if (records >= 2 && first != 0) throw korvex::InternalError("EventID::init");
  records_.resize(records);
  where_.record();
}

const char* EventID::directive_name() const {
  if (isdelay()) return "delay";
  switch (kind_) {
    case EVENT_IDEAL:
      return "pulseid";
    case EVENT_AUTO:
      return "pulseauto";
  }
  return "pulse";
}

// An RF parameter number packs the record into its low three bits and the parameter type above
// them. The duration has a number of its own and must be tested before unpacking.
void EventID::printvariablename(std::ostream& ostr, int subsid) const {
  if (subsid == EVENT_DURATION) {
    ostr << "duration";
    return;
  }
  const int type = subsid >> 3;
  // Anything else cannot be a number made by parse_pulse_event(), so it is an internal error and
  // not an input error.
  if (type != RF_OFFSET && type != RF_NUTATION && type != RF_PHASE)
    throw korvex::InternalError("Unknown RF subsid type");
  // The channel itself: a pulse after channel n holds the one record of channel n.
  if (event_rf_channels() > 1) ostr << "Channel " << (std::max<int64_t>(first_, 0) + (subsid & 7) + 1) << ' ';
  ostr << (type == RF_OFFSET ? "offset" : type == RF_NUTATION ? "nutation rate" : "phase");
}

// Looks at the RF parameters alone, not at the duration list. Both set_parameter() functions
// refuse to change an event for which this is true.
bool EventID::isconstant() const {
  for (const channel_record& r : records_)
    if (!holder_constant(r.nutation) || !holder_constant(r.phase) || !holder_constant(r.offset))
      return false;
  return true;
}

// Gives -1 while some variable list is still empty, and 1 when no holder has a say. Lists of
// different lengths end in an input error from combine_steps().
long EventID::steps() const {
  long count = 0;
  combine_steps(count, duration_list_);
  for (const channel_record& r : records_) {
    combine_steps(count, r.nutation);
    combine_steps(count, r.phase);
    combine_steps(count, r.offset);
  }
  return count == 0 ? 1 : count;
}

// Seconds. An ideal pulse takes no time whatever length was given. A duration list of 2, 3 and 5
// us gives 10 us; without one, four steps of 2 us give 8 us. The result is -1 while the number of
// steps is undetermined, so callers must test the sign.
double EventID::duration() const {
  if (kind_ == EVENT_IDEAL) return 0.0;
  if (duration_list_) {
    double sum = 0.0;
    for (size_t i = 0; i < duration_list_->value.size(); ++i) sum += duration_list_->value(i);
    return 1e-6 * sum;
  }
  const long n = steps();
  return n < 0 ? -1.0 : static_cast<double>(n) * duration_;
}

// Steps of no length are passed over, so 0 means that there is no positive step. A list of 0, 4
// and 2 us gives 2 us.
double EventID::shortest_step() const {
  if (kind_ == EVENT_IDEAL) return 0.0;
  if (!duration_list_) return duration_ > 0.0 ? duration_ : 0.0;
  double shortest = 0.0;
  for (size_t i = 0; i < duration_list_->value.size(); ++i) {
    const double step = 1e-6 * duration_list_->value(i);
    if (step > 0.0 && (shortest == 0.0 || step < shortest)) shortest = step;
  }
  return shortest;
}

const std::vector<std::unique_ptr<korvex::RFPulseEvent>>& EventID::built(size_t i) const {
  // A shared empty list lets the function return a reference even before build() has sized built_.
  static const std::vector<std::unique_ptr<korvex::RFPulseEvent>> none;
  return i < built_.size() ? built_[i] : none;
}

// One value is used for every step, a longer list is indexed by the step. The index is not checked
// here: step must lie below the count from steps(), which has matched the list sizes.
double EventID::value_at(const VariableBase* holder, long step, double absent) {
  if (!holder || holder->value.empty()) return absent;
  const korvex::List<double>& values = holder->value;
  return values.size() > 1 ? values(static_cast<size_t>(step)) : values(0);
}

// Makes count events for one record, reading the values from the holders at this moment. Record i
// belongs to channel first_ + i, so a pulse on one selected channel uses that channel's generator
// although its record is 0.
void EventID::build_record(size_t i, long count) {
  const channel_record& r = records_[i];
  int flags = r.flags & PULSE_COHERENT;
  // The pulse's own transients flag takes effect under model 2 alone. Under model 0 it is dropped
  // with a warning, and under model 1 the channel's automatic setting below decides.
  if (r.flags & PULSE_TRANSIENTS) {
    if (pulseq().transient_model == 0)
      event_warnings().transients_unset.raise();
    else if (pulseq().transient_model == 2)
      flags |= PULSE_TRANSIENTS;
  }
  if (pulseq().transient_model == 1 && kind_ != EVENT_IDEAL &&
      automatic_transients(static_cast<size_t>(first_) + i))
    flags |= PULSE_TRANSIENTS;
  korvex::PulseGenerator& generator = pulse_generator(static_cast<size_t>(first_) + i);
  std::vector<std::unique_ptr<korvex::RFPulseEvent>>& events = built_[i];
  events.clear();
  // Each step becomes an event of its own, with its length, nutation rate, phase and offset taken
  // at the same index.
  for (long step = 0; step < count; ++step) {
    const double length =
        (duration_list_ && duration_list_->value.size() > 1) ? 1e-6 * duration_list_->value(static_cast<size_t>(step))
                                                             : duration_;
    // A list, or a value set at run time, is checked here, at the pulse's line.
    if (length < 0.0) input_error_at(where_, "pulse duration cannot be negative");
    const double nutation = value_at(r.nutation, step, 0.0);
    const double phase = value_at(r.phase, step, 0.0) * phase_radians_per_degree;
    const double offset = value_at(r.offset, step, 0.0);
    check_rf(RF_NUTATION, nutation);
    check_rf(RF_OFFSET, offset);
    // A hard pulse takes neither flags nor offset. A finite pulse takes the offset with its sign
    // reversed, as update_event() does too; zero is passed as it is, since negating it would give
    // -0.0.
    if (kind_ == EVENT_IDEAL)
      events.emplace_back(new korvex::HardPulse(&generator, length, nutation, phase));
    else
      events.emplace_back(new korvex::CWPulse(&generator, flags, length, nutation, phase, offset == 0.0 ? 0.0 : -offset));
  }
}

// Can be called repeatedly: it fills in what is missing and leaves complete records alone. Delays
// have no RF events to build.
void EventID::build() {
  if (isdelay()) return;
  const long count = steps();
  built_.resize(records_.size());
  // The step count is not known yet. The old events are dropped, and a later set_parameter() call
  // tries again once values have arrived.
  if (count < 1) {
    for (auto& events : built_) events.clear();
    return;
  }
  // A start or end mark is not kept for a pulse of several steps. Clearing it makes placing_mark()
  // answer '|', and also stops this warning from being raised at the next build.
  if (count > 1 && (mark_ == '+' || mark_ == '-')) {
    mark_ = 0;
    event_warnings().list_sync.raise();
  }
  bool any = false;
  for (size_t i = records_.size(); i-- > 0;) {
    // A record that already has the right number of events is kept, because its values are changed
    // in place by update_event(). To force a rebuild, clear its events first, as the list setters
    // do.
    if (built_[i].size() == static_cast<size_t>(count)) continue;
    build_record(i, count);
    any = true;
  }
  // The layout is disturbed only when events were really made, so a call that changes nothing
  // costs the owner no rebuild.
  if (any) owner_->flagdirty(DIRTY_LAYOUT);
}

// Seconds from the start of the event to its synchronisation point. A pulse of 10 us gives 10 us
// for '-', 5 us for '|' and 0 for '+'. Only '+' does without the duration, so it alone is accepted
// while that is undetermined. An event without a mark is an internal error here.
double EventID::inset() const {
  const double d = duration();
  if (d < 0.0 && mark_ != '+') input_error("Can't use - or | synchronisation when pulse fragment duration is undetermined");
  switch (mark_) {
    case '-':
      return d;
    case '|':
      return 0.5 * d;
    case '+':
      return 0.0;
    default:
      throw korvex::InternalError("EventID::inset");
  }
}

// An unmarked event is placed by its middle.
char EventID::placing_mark(size_t i) const {
  if (mark_ == 0) return '|';
  if (mark_ != '|' && built(i).size() > 1) event_warnings().list_sync.raise();
  return mark_;
}

// Holds back building until the last argument of the record is set. With nutation rate and phase
// both variable, setting the rate waits and setting the phase builds, so the events are not made
// from half-updated values. Once events exist, nothing waits.
bool EventID::waiting(size_t record, int type) const {
  if (!built(record).empty() || type == records_[record].type) return false;
  if (tracing_general()) std::cout << "Waiting for complete event: Yes\n";
  return true;
}

// Hz: a nutation rate or an offset beyond this overflows the RF Hamiltonian (2 pi nu
// times the spin operators, summed over the channels).
constexpr double largest_rf = 1e300;

void EventID::check_rf(int type, double value) const {
  if (type != RF_NUTATION && type != RF_OFFSET) return;
  // Written as a test for acceptable values so that a NaN, which fails the comparison, is reported
  // as well.
  if (std::fabs(value) <= largest_rf) return;
  std::ostringstream message;
  message << (type == RF_NUTATION ? "nutation rate " : "offset ") << value
          << " Hz is too large: the RF Hamiltonian would overflow";
  input_error_at(where_, message.str());
}

// Applies the same sign and unit conversions as build_record(), so an event changed in place
// equals one built afresh from the same value.
void EventID::update_event(korvex::RFPulseEvent& event, int type, double value) const {
  check_rf(type, value);
  switch (type) {
    case RF_OFFSET:
      event.offset(-value);
      break;
    case RF_NUTATION:
      event.vrf(value);
      break;
    case RF_PHASE:
      event.phase(value * phase_radians_per_degree);
      break;
    default:
      throw korvex::InternalError("EventID::set");
  }
}

// The value is used directly only when events already exist. Otherwise build() reads the holders,
// which must therefore be up to date before this is called.
void EventID::set_parameter(size_t record, int type, double value) {
  if (isconstant()) input_error("attempt to change const EventID");
  // Before the first build there is nothing to change; build() will pick up the holder's value
  // itself.
  if (built_.empty()) return;
  if (record >= records_.size()) throw korvex::InternalError("EventID::set");
  if (waiting(record, type)) return;
  if (tracing_general() && built(record).empty()) std::cout << "Waiting for complete event: No\n";
  if (built_[record].empty()) {
    // Builds all incomplete records, not just this one. If this one is still empty, the step count
    // is undetermined, and the warning names the sequence.
    build();
    if (built_[record].empty()) {
      event_warnings().empty_event.raise(owner_->name(), true);
      return;
    }
    owner_->flagdirty(DIRTY_LAYOUT);
    return;
  }
  // A single value goes to every step. Lengths and step count stay the same, so the owner need
  // only renew its RF part and not its layout.
  for (auto& event : built_[record]) update_event(*event, type, value);
  owner_->flagdirty(DIRTY_RF);
}

// The list form gives each step its own value. It differs from the single-value form mainly in
// that the number of steps may change.
void EventID::set_parameter(size_t record, int type, const korvex::BaseList<double>& values) {
  if (isconstant()) input_error("attempt to change const EventID");
  if (built_.empty()) return;
  if (record >= records_.size()) throw korvex::InternalError("EventID::set");
  // Must come before the waiting test: clearing the record is what makes it count as incomplete,
  // so it is rebuilt with the new number of steps. Going from 4 to 6 values warns and rebuilds; 4
  // new values for 4 steps are written in place.
  if (!built_[record].empty() && built_[record].size() != values.size()) {
    event_warnings().changed_steps.raise();
    built_[record].clear();
  }
  if (waiting(record, type)) return;
  if (built_[record].empty()) {
    build();
    owner_->flagdirty(DIRTY_LAYOUT);
    return;
  }
  // The sizes agree here, since a record of another size was cleared above and has taken the
  // rebuilding path.
  for (size_t n = 0; n < built_[record].size(); ++n) update_event(*built_[record][n], type, values(n));
  owner_->flagdirty(DIRTY_RF);
}

// An unchanged duration returns early and leaves the owner's state clean, which spares a rebuild
// when a variable is set again to the same value.
void EventID::set_duration(double microseconds) {
  const double seconds = 1e-6 * microseconds;
  if (seconds == duration_) return;
  if (seconds < 0.0) input_error_at(where_, "pulse duration cannot be negative");
  // Existing events are given the new length directly, so neither their number nor their RF values
  // need rebuilding.
  for (auto& events : built_)
    for (auto& event : events) event->duration(seconds);
  duration_ = seconds;
  // An ideal pulse occupies no time, so its length affects its action but not the positions of its
  // neighbours; for a finite pulse the layout has to be made again.
  owner_->flagdirty(kind_ == EVENT_IDEAL ? DIRTY_RF : DIRTY_LAYOUT);
}

// Unpacks the number that parse_pulse_event() gave the variable: RF_PHASE * 8 + 1 addresses the
// phase of record 1.
void EventID::set(double value, int subsid) {
  if (subsid == EVENT_DURATION) {
    set_duration(value);
    return;
  }
  set_parameter(static_cast<size_t>(subsid & 7), subsid >> 3, value);
}

void EventID::set(const korvex::BaseList<double>& values, int subsid) {
  if (subsid == EVENT_DURATION) {
    // The new values are not read here. Emptying the records makes the next build() create the
    // events again, with lengths from the duration list.
    for (auto& events : built_) events.clear();
    owner_->flagdirty(DIRTY_LAYOUT);
    return;
  }
  set_parameter(static_cast<size_t>(subsid & 7), subsid >> 3, values);
}

namespace event_id_detail {

// The phases -x and -y are arguments of a pulse, though they are written as flags are.
const char* const phase_words[] = {"-x", "-y", nullptr};

}  // namespace event_id_detail

// Reads one pulse in the order duration, then nutation rate, phase and optional offset for each
// channel, followed by that channel's flags. selected is a channel number from 1, or 0 for all
// channels. The caller owns the returned event, which has no RF events until build() runs.
EventID* parse_pulse_event(CompSequenceBase* owner, int kind, char mark, size_t selected, unsigned& mask) {
  // Taken before the first argument is parsed, because the event that flush() needs does not exist
  // until the arguments have been counted.
  dirty_links_mark links;
  Variable duration_link(EVENT_DURATION);
  double microseconds = parse_double(&duration_link, PARSE_LIST);
  VariableBase* duration_list = evaluated(duration_link.value_ptr);
  // The first value of a list stands in as the single duration passed to the constructor.
  if (duration_list && !duration_list->value.empty()) microseconds = duration_list->value(0);
  const double seconds = 1e-6 * microseconds;
  // The values of a list are not tested here; build_record() refuses negative ones when the events
  // are made.
  if (!duration_list) {
    if (seconds < 0.0) input_error("pulse duration cannot be negative");
    if (seconds > 0.0 && seconds < 1e-9) event_warnings().short_pulse.raise();
  }
  const size_t records = selected ? 1 : event_rf_channels();
  const int64_t first = selected ? static_cast<int64_t>(selected) - 1 : 0;
  // Counted after the duration has been read and before any RF argument, because the total alone
  // tells whether offsets are given. With two channels, 4 arguments mean none and 6 mean one per
  // channel; with a selected channel the numbers are 2 and 3.
  const size_t arguments = parser_countarguments(false, event_id_detail::phase_words);
  bool offsets = false;
  if (arguments == 3 * records) {
    offsets = true;
    if (kind == EVENT_IDEAL) event_warnings().hard_offset.raise();
  } else if (arguments != 2 * records) {
    input_error("expect 2 or 3 RF arguments per (active) RF channel\n");
  }
  // Held by a unique_ptr until the end, so an exception during the parsing below frees it.
  auto event = std::make_unique<EventID>(owner, records, first, kind, mark, seconds);
  event->duration_list(duration_list);
  static const flag_table pulse_flags{{"coherent", PULSE_COHERENT}, {"transients", PULSE_TRANSIENTS}};
  for (size_t i = 0; i < records; ++i) {
    channel_record& r = event->record(i);
    const int index = static_cast<int>(i);
    // The record index goes into the low three bits, where set() and printvariablename() look for
    // it.
    Variable nutation(RF_NUTATION * 8 + index), phase(RF_PHASE * 8 + index), offset(RF_OFFSET * 8 + index);
    r.nutation = evaluated(parse_double_variable(nutation, PARSE_LIST));
    // Moves on with each argument and ends as the last one given, phase or offset. waiting()
    // compares against it to decide when a record is complete.
    r.type = RF_NUTATION;
    if (r.nutation)
      for (size_t k = 0; k < r.nutation->value.size(); k++)
        if (const double rate = r.nutation->value(k); rate != 0.0 && std::fabs(rate) < 100.0) {
          // Zero is a legitimate rate and passes. One warning per channel is enough, so the loop
          // stops at the first slow value.
          std::ostringstream text;
          text << rate << " Hz";
          event_warnings().slow_nutation.raise(text.str().c_str());
          break;
        }
    r.phase = evaluated(parse_double_variable(phase, PARSE_LIST));
    r.type = RF_PHASE;
    if (offsets) {
      r.offset = evaluated(parse_double_variable(offset, PARSE_LIST));
      r.type = RF_OFFSET;
    }
    // Bits are added to what earlier pulses of the caller have set. Selecting channel 3 sets the
    // bit of value 4; a pulse on two channels sets 1 and 2.
    mask |= 1u << (first + index);
    // Read inside the loop, so flags apply to the channel whose arguments they follow.
    r.flags = parse_flags(pulse_flags, 0);
    if ((r.flags & PULSE_COHERENT) && !offsets) input_error("-coherent flag only valid when offset specified");
    if ((r.flags & PULSE_TRANSIENTS) && kind == EVENT_IDEAL)
      input_error("-transients cannot be specified for ideal pulses");
  }
  // The result is not needed. The call makes lists of different lengths an input error now, while
  // the pulse's line is being read.
  event->steps();
  links.flush(event.get());
  return event.release();
}
