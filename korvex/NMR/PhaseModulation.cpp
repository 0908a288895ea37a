/*
 * Turns one pulse sequence per channel into a table of equal time ticks, each row holding an RF
 * state index and, per channel, a phase and an optional z-rotation. The analysis walks the event
 * boundaries, collects the distinct sets of amplitude and offset, and finds the shortest step, of
 * which the others must be whole multiples. build then divides that step by a chosen multiple,
 * walks the events again and fills the table. It throws if the second walk no longer fits the
 * analysis. The tick length is available only after build has set the multiple.
 */
#include "korvex/NMR/PhaseModulation"

#include <cmath>
#include <iostream>
#include <list>

#include "korvex/Exceptions"
#include "korvex/NMR/RFEvent"
#include "korvex/detail/angles.h"
#include "korvex/printtime"

namespace korvex {

// The warnings below name this one as their parent. Objects in one file are constructed in order
// of definition, so it must stay above them.
Warning<Failed> phasemodulation_warnings(&warning_root, 3);
Warning<Failed> phasemodulation_transients_warning(
    "PhaseModulation is incompatible with phase transients - results are likely to be erroneous",
    &phasemodulation_warnings, 3, std::cerr);
Warning<Failed> phasemodulation_partitioning_warning(
    "PhaseModulation: partitioning has changed between caching and point of use",
    &phasemodulation_warnings, 3, std::cerr);
Warning<Failed> phasemodulation_unsynchronised_warning(
    "PhaseModulation: start / end times not synchronised to cached times",
    &phasemodulation_warnings, 3, std::cerr);
Warning<Failed> phasemodulation_cache_warning(
    "PhaseModulation: cache too small to accommodate request", &phasemodulation_warnings, 3,
    std::cerr);
Warning<Failed> phasemodulation_time_offset_warning("PhaseModulation: change of time offset",
                                                    &phasemodulation_warnings, 3, std::cerr);

namespace {

struct channel_step {
  double phase = 0.0;
  int type = -1;
  PulseGeneratorBase* generator = nullptr;
};

}  // namespace

// Walks the period step by step, a step ending at the next event boundary of any channel.
class PhaseModulation::walker {
 public:
  // Keeps a reference to pm and iterators into its event lists, so pm must outlive the walker and
  // the lists must not change during a walk.
  explicit walker(const PhaseModulation& pm) : pm_(pm), channels_(pm.nchannels_) {
    for (std::size_t c = 0; c < pm.nchannels_; c++) {
      const std::list<TimedEvent>& events = pm.channels_[c].events();
      channels_[c].current = events.begin();
      channels_[c].end = events.end();
    }
  }

  // The (amplitude, offset) of every channel, the phase, type and generator of the pulsing
  // channels, and the step's duration; false once the period is finished.
  bool next(List<complex>& amplitudes, List<channel_step>& infos, double& duration) {
    const double tol = pm_.tolerance_;
    bool found = false;
    double d = 0.0;
    // The step ends at the nearest boundary of any channel. If one channel pulses from 0 to 10 and
    // another from 4 to 10, the steps are 0 to 4 and 4 to 10.
    for (channel& ch : channels_) {
      double candidate;
      // A channel that has run out of events still asks for the end of the period, so trailing
      // silence becomes a step of its own.
      if (ch.current == ch.end) {
        if (!(pm_.period_ - now_ > tol)) continue;
        candidate = pm_.period_;
      } else if (ch.inside || std::fabs(now_ - ch.current->start) < tol) {
        // Once set, this keeps a long event active through steps that begin after its start, where
        // the comparison with the start time would fail.
        ch.inside = true;
        candidate = ch.current->end;
      } else
        candidate = ch.current->start;
      if (!found || candidate < d) d = candidate;
      found = true;
    }
    if (!found) return false;
    duration = d - now_;
    // The flag lets the caller tell this stop from a normal end, as both return false.
    if (duration < tol) {
      zero_step_ = true;
      return false;
    }

    amplitudes.create(static_cast<long>(channels_.size()));
    infos.resize(static_cast<long>(channels_.size()));
    for (std::size_t c = 0; c < channels_.size(); c++) {
      channel& ch = channels_[c];
      // A silent channel gets zero amplitude, but its infos entry is not written and may hold
      // values from an earlier step. Callers must test the amplitude before reading it.
      if (ch.current == ch.end || !ch.inside) {
        amplitudes(c) = complex(0.0);
        continue;
      }
      // The event is fetched before the iterator moves on, because its data are still needed for
      // the step that ends with it.
      const RFEvent* event = ch.current->event;
      if (std::fabs(d - ch.current->end) < tol) {
        ++ch.current;
        ch.inside = false;
      }
      const RFPulseEvent* pulse = dynamic_cast<const RFPulseEvent*>(event);
      if (!pulse) throw Failed("PhaseModulation: sequence elements can only be simple pulses");
      if (!pulse->generator()) throw Failed("RFEvent: no pulse generator");
      infos(c).generator = pulse->generator();
      if (pulse->needs_correction())
        throw InvalidParameter("PhaseModulation: pulses must be on-resonance (or phase coherent)");
      infos(c).type = pulse->flags();
      if (pulse->vrf() < 0.0)
        throw InvalidParameter("PhaseModulation: amplitude cannot be negative (change phase instead)");
      // The phase is kept out of this pair, so pulses that differ in phase alone share one RF
      // state and differ only by a z-rotation.
      amplitudes(c) = complex(pulse->vrf(), pulse->offset());
      infos(c).phase = pulse->phase();
    }
    now_ = d;
    return true;
  }

  // next stopped at a step of zero (or negative) duration.
  bool zero_step() const noexcept { return zero_step_; }

 private:
  struct channel {
    std::list<TimedEvent>::const_iterator current, end;
    bool inside = false;
  };
  const PhaseModulation& pm_;
  std::vector<channel> channels_;
  double now_ = 0.0;
  bool zero_step_ = false;
};

namespace {

constexpr const char* zero_duration_message = "PhaseModulation: negative / zero duration encountered";

}  // namespace

// Stores the arguments without analysing them, so that the public constructor and reduce can each
// deal with the outcome of analyse in their own way.
PhaseModulation::PhaseModulation(unanalysed, const BaseList<Sequence>& channels, int verbose,
                                 std::size_t max_states, double period, double tolerance)
    : nchannels_(channels.size()),
      channels_(channels.vector()),
      period_(period),
      tolerance_(tolerance),
      verbose_(verbose),
      max_states_(max_states) {}

PhaseModulation::PhaseModulation(const BaseList<Sequence>& channels, int verbose,
                                 std::size_t max_states, double period, double tolerance)
    : PhaseModulation(unanalysed{}, channels, verbose, max_states, period, tolerance) {
  if (const char* failure = analyse()) throw Failed(failure);
}

// Returns null and sets failure when a step of zero or negative duration turns up; on success
// failure is null. Other faults still leave as exceptions from analyse.
std::unique_ptr<PhaseModulation> PhaseModulation::reduce(const BaseList<Sequence>& channels,
                                                         int verbose, std::size_t max_states,
                                                         double period, double tolerance,
                                                         const char*& failure) {
  std::unique_ptr<PhaseModulation> made(
      new PhaseModulation(unanalysed{}, channels, verbose, max_states, period, tolerance));
  failure = made->analyse();
  if (failure) made.reset();
  return made;
}

// Rounds to the nearest whole number and then checks the fit. With unit 10 and tolerance 0.001, a
// duration of 30.0004 gives 3, while 34 rounds to 3 but misses by 4 and gives 0. Zero thus covers
// both a poor fit and a duration too short.
std::size_t PhaseModulation::count_multiples(double duration, double unit) const {
  const long n = static_cast<long>(duration / unit + 0.5);
  if (n <= 0) return 0;
  return std::fabs(static_cast<double>(n) * unit - duration) <= tolerance_
             ? static_cast<std::size_t>(n)
             : 0;
}

double PhaseModulation::tick() const {
  if (multiple_ == 0) throw Failed("PhaseModulation::tick: tick interval not set");
  return char_time_ / static_cast<double>(multiple_);
}

// The comparison is exact, with no tolerance, so amplitudes that differ in the last digit count as
// separate states. Returns -1 if none matches.
long PhaseModulation::find_state(const BaseList<complex>& amplitudes) const {
  for (std::size_t r = rf_states_.rows(); r-- > 0;) {
    bool same = true;
    for (std::size_t c = 0; c < nchannels_ && same; c++) {
      const complex& s = rf_states_(r, c);
      same = real(s) == real(amplitudes(c)) && imag(s) == imag(amplitudes(c));
    }
    if (same) return static_cast<long>(r);
  }
  return -1;
}

// Needs two walks, because the shortest step is known only at the end of the first. Steps of 10,
// 20 and 10 give char_time_ = 10, and the second walk counts 1 + 2 + 1 = 4 units. A zero step is
// reported through the returned message, other faults by throwing.
const char* PhaseModulation::analyse() {
  if (tolerance_ <= 0.0) throw InvalidParameter("PhaseModulation: tolerance must be >0");
  if (tolerance_ >= period_) throw InvalidParameter("PhaseModulation: period must be >tolerance");
  multiple_ = 0;
  identical_ = true;
  char_time_ = 0.0;
  steps_ = 0;
  channel_info_.clear();
  channel_info_.resize(nchannels_);
  rf_states_.kill();

  List<complex> amplitudes;
  List<channel_step> infos;
  double duration = 0.0;
  {
    walker walk(*this);
    while (walk.next(amplitudes, infos, duration)) {
      if (steps_++ == 0)
        char_time_ = duration;
      else if (duration != char_time_) {
        // This test is exact too; a difference by rounding alone just leads to the second walk,
        // where the tolerance applies.
        identical_ = false;
        if (duration < char_time_) char_time_ = duration;
      }
      if (find_state(amplitudes) < 0) {
        // Tested before a state is added, so the table can reach max_states_ but not pass it.
        if (rf_states_.rows() >= max_states_)
          throw Failed("PhaseModulation: maximum of RF states exceeded");
        if (rf_states_.empty())
          rf_states_.create(1, static_cast<long>(nchannels_), amplitudes.vector());
        else
          rf_states_.push_back_row(amplitudes);
      }
      for (std::size_t c = nchannels_; c-- > 0;) {
        // A zero amplitude means that the infos entry may be stale, and a silent channel needs no
        // generator.
        if (real(amplitudes(c)) == 0.0) continue;
        channel_record& record = channel_info_[c];
        // A negative type marks a channel that has not pulsed yet. Its first pulse fixes type and
        // generator for the whole sequence, because one z-rotation cache, made from that
        // generator, serves all its pulses.
        if (record.type < 0) {
          record.generator = infos(c).generator;
          record.type = infos(c).type;
          record.zshift = std::make_unique<ZshiftCache>(*record.generator, verbose_ > 1 ? 1 : 0);
          if (record.generator->transient() != 0.0) phasemodulation_transients_warning.raise();
        } else if (record.type != infos(c).type)
          throw Failed("PhaseModulation: pulses must be of the same type");
        else if (record.generator != infos(c).generator)
          throw Failed("PhaseModulation: sequence elements must share the same pulse generator");
      }
    }
    if (walk.zero_step()) return zero_duration_message;
  }
  // The second walk recounts steps_ in units of char_time_, so the number of real steps is saved
  // for the test below.
  const std::size_t walked = steps_;
  if (!identical_) {
    steps_ = 0;
    walker walk(*this);
    while (walk.next(amplitudes, infos, duration)) {
      const std::size_t n = count_multiples(duration, char_time_);
      if (n == 0)
        throw Failed(
            "PhaseModulation: sequence durations are not all multiples of smallest element");
      steps_ += n;
    }
    if (walk.zero_step()) return zero_duration_message;
  }
  // A single step over the whole period has no characteristic time, which is marked by zero.
  // Otherwise the units must fill the period: 4 units of 10 need a period of 40.
  if (walked == 1)
    char_time_ = 0.0;
  else if (std::fabs(static_cast<double>(steps_) * char_time_ - period_) > tolerance_)
    throw Failed("PhaseModulation: period does not match sequence duration");
  return nullptr;
}

void PhaseModulation::build(long multiple) {
  if (multiple <= 0) throw InvalidParameter("PhaseModulation::build: multiple must be >=1");
  // The same multiple gives the same table, so the one already built is kept.
  if (static_cast<std::size_t>(multiple) == multiple_) return;
  multiple_ = static_cast<std::size_t>(multiple);
  // With 4 units and a multiple of 3 there are 12 rows; a step two units long fills 6 of them.
  const std::size_t rows = steps_ * multiple_;
  if (ticks_.size() != rows * nchannels_ || ticks_.empty())
    ticks_.create(static_cast<long>(rows), static_cast<long>(nchannels_), tick_entry());
  else
    ticks_.create(static_cast<long>(rows), static_cast<long>(nchannels_));

  List<complex> amplitudes;
  List<channel_step> infos;
  double duration = 0.0;
  std::size_t filled = 0;
  walker walk(*this);
  while (walk.next(amplitudes, infos, duration)) {
    const long state = find_state(amplitudes);
    if (state < 0) throw InternalError("PhaseModulation: sequence amplitudes/offsets have changed!");
    // Identical steps count as one unit without a division. This matters for a single-step
    // sequence, where char_time_ is zero.
    const std::size_t length = identical_ ? 1 : count_multiples(duration, char_time_);
    const std::size_t covered = length * multiple_;
    if (length == 0 || filled + covered > rows)
      throw InternalError("PhaseModulation: sequence timing has changed!");
    for (std::size_t c = 0; c < nchannels_; c++) {
      tick_entry entry;
      entry.state = state;
      const bool pulsed = real(amplitudes(c)) != 0.0;
      entry.phase = pulsed ? infos(c).phase : 0.0;
      // For phase zero or a silent channel zshift stays null, which propagate reads as no
      // rotation.
      if (pulsed && entry.phase != 0.0) {
        channel_record& record = channel_info_[c];
        if (!record.zshift) throw Failed("smartptr: attempt to dereference null pointer");
        // The table only borrows this pointer from the channel's cache, so channel_info_ must not
        // be reset while the ticks are in use.
        entry.zshift = &(*record.zshift)(entry.phase);
      }
      for (std::size_t r = filled; r < filled + covered; r++) ticks_(r, c) = entry;
    }
    filled += covered;
  }
  if (walk.zero_step()) throw Failed(zero_duration_message);
}

std::ostream& operator<<(std::ostream& ostr, const PhaseModulation& pm) {
  const Matrix<complex>& states = pm.rf_states();
  for (std::size_t i = 0; i < states.rows(); i++) {
    ostr << i << ": ";
    for (std::size_t c = 0; c < states.cols(); c++) {
      ostr << "Amplitude=" << real(states(i, c)) / 1000.0 << " kHz";
      if (imag(states(i, c)) != 0.0) ostr << " (offset=" << imag(states(i, c)) / 1000.0 << " kHz)";
      ostr << "  ";
    }
    ostr << '\n';
  }
  ostr << "CW: " << (pm.isCW() ? "Yes\n" : "No\n");
  if (!pm.isCW()) {
    ostr << "Number of steps: " << pm.steps() << '\n';
    ostr << "Characteristic time: ";
    printtime(ostr, 2, pm.char_time());
    ostr << '\n';
    ostr << "All time steps identical: " << (pm.identical() ? "Yes\n" : "No\n");
  }
  // Before build there are no ticks to list, and tick() would throw.
  if (pm.multiple() == 0) return ostr << "Step time: unset\n";
  const Matrix<PhaseModulation::tick_entry>& ticks = pm.ticks();
  for (std::size_t r = 0; r < ticks.rows(); r++) {
    for (std::size_t c = 0; c < ticks.cols(); c++)
      ostr << ticks(r, c).phase * detail::degrees_per_radian << ' ';
    ostr << '[' << (ticks.cols() ? ticks(r, 0).state : -1) << "] ";
  }
  ostr << '\n';
  if (!pm.isCW()) {
    ostr << "Step time: ";
    printtime(ostr, 2, pm.tick());
    ostr << '\n';
  }
  return ostr;
}

}  // namespace korvex
