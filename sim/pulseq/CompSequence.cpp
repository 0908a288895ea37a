// Sequence fragments: their parameters, dirty states, printing and full layout.
#include "sim/pulseq/CompSequence.h"

#include <cmath>
#include <iostream>
#include <numeric>
#include <sstream>

#include "korvex/BaseList"
#include "korvex/Exceptions"
#include "korvex/Warnings"
#include "korvex/printtime"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/StorageLimit.h"
#include "sim/input/Tokens.h"
#include "sim/pulseq/ActionCommand.h"
#include "sim/pulseq/EventID.h"
#include "sim/pulseq/PulseGenerators.h"
#include "sim/pulseq/SequencePropagation.h"
#include "sim/state/CalculationOptions.h"
#include "sim/state/MasterWarnings.h"
#include "sim/state/OperatorSpecs.h"
#include "sim/state/PulseqSettings.h"
#include "sim/state/ReportOption.h"

namespace {

// Keeps a sequence fragment consistent with its parameters and decides whether its RF can be
// treated by phase modulation. Changes raise a dirty status; bring_up_to_date then either lays the
// channels out anew or refreshes only what the level calls for, and marks the fragment clean. A
// refresh may create a modulation object, and checksync later chooses how finely its ticks are cut
// for the observation time, or drops it. Layout must come first, because duration and the CW
// property decide the period used for the modulation. PhasedSequence refers to a fragment and adds
// a phase when it is evaluated.
ThreadWarning<korvex::Failed>& off_resonance_warning() {
  static auto& w = *new ThreadWarning<korvex::Failed>(
      "Sequence with continuous off-resonance irradiation detected.  This may behave strangely.  "
      "Consider whether -coherent flag is appropriate for: ",
      &program_warning_once, 3);
  return w;
}

ThreadWarning<korvex::Failed>& no_phase_modulation_warning() {
  static auto& w = *new ThreadWarning<korvex::Failed>(
      "NB. Fast MAS+RF propagation could not be applied to sequence (verbose -general gives more "
      "information): ",
      &program_warning_once, 3);
  return w;
}

struct sync_warnings_t {
  ThreadWarning<korvex::Failed>& disabled;
  ThreadWarning<korvex::Failed>& subdivision;
  ThreadWarning<korvex::Failed>& short_tick;
  ThreadWarning<korvex::Failed>& conflicting;
  ThreadWarning<korvex::Failed>& oversized;
};

sync_warnings_t& sync_warnings() {
  // Made on first use and not destroyed, so the references remain valid for the whole run.
  static auto& w = *new sync_warnings_t{
      *new ThreadWarning<korvex::Failed>("phase modulation disabled due to lack of synchronisation",
                                         &program_warning_once, 3),
      *new ThreadWarning<korvex::Failed>(
          "phase modulation: cannot further sub-divide time base within synchronisation period", &program_warning,
          3),
      *new ThreadWarning<korvex::Failed>("phase modulation base time is much less than integration step",
                                         &program_warning_once, 3),
      *new ThreadWarning<korvex::Failed>(
          "sequence seems to be shared with conflicting synchronisation conditions - phase modulation disabled: ",
          &program_warning_once, 3),
      *new ThreadWarning<korvex::Failed>("phase modulation disabled: ", &program_warning_once, 3)};
  return w;
}

}  // namespace

const char* dirty_state_name(int status) { return flush_level_name(status); }

// Copies parameters and layout but neither the propagator cache nor the phase modulation. Marking
// the copy DIRTY_LAYOUT means that duration() throws until the copy has been rebuilt.
CompSequenceBase::CompSequenceBase(const CompSequenceBase& source)
    : Setable(source),
      sequences_(source.sequences_),
      channel_ends_(source.channel_ends_),
      cw_(source.cw_),
      synctime_(source.synctime_),
      partitioning_type_(source.partitioning_type_),
      name_(source.name_),
      synchint_(source.synchint_),
      duration_(source.duration_),
      status_(DIRTY_LAYOUT) {}

korvex::memory_usage CompSequenceBase::usage() const {
  if (cache_.slots.empty() || cache_.slots[0].empty()) return {};
  const size_t n = cache_.slots.size();
  const size_t s = cache_.slots[0].row().size();
  // The first slot stands for all of them: 10 slots with rows of 64 give 640 and 10240.
  return {n * s, 16 * n * s};
}

void CompSequenceBase::printvariablename(std::ostream& ostr, int) const { ostr << name_ << "_synctime"; }

void CompSequenceBase::set(double value, int subsid) {
  switch (subsid) {
    case 15:
      if (value < 0.0) input_error("synchronisation time can't be <0");
      // Typed in microseconds, kept in seconds: 60 becomes 6e-5. A value of 0 means unspecified.
      synctime_ = 1e-6 * value;
      return;
    case 16:
      if (value < 0.0) input_error("synchronisation hint can't be <0");
      synchint_ = static_cast<size_t>(round_to_int(value));
      return;
    default:
      throw korvex::InternalError("CompSequenceBase::set");
  }
}

void CompSequenceBase::clear() {
  sequences_.clear();
  duration_ = 0.0;
  // An empty fragment has a defined layout, so duration() returns 0 instead of throwing.
  status_ = DIRTY_CLEAN;
  cw_ = true;
}

double CompSequenceBase::duration() const {
  // Only an outdated layout makes the duration unknown; at lower dirty levels it still holds.
  // duration_rebuilding is the variant that repairs the layout first.
  if (status_ >= DIRTY_LAYOUT) throw korvex::Failed("CompSequence: info requested while sequence is in undefined state");
  return duration_;
}

double CompSequenceBase::duration_rebuilding() {
  if (status_ >= DIRTY_LAYOUT) bring_up_to_date();
  return duration_;
}

void CompSequenceBase::flagdirty(int level) {
  // The status can only rise here. A small change after a layout change must not hide the need for
  // a full rebuild.
  if (level <= status_) return;
  status_ = level;
  if (tracing_general())
    std::cout << "Increased 'dirty' status of " << name_ << " to: " << dirty_state_name(level) << '\n';
}

void CompSequenceBase::bring_up_to_date() {
  if (status_ == DIRTY_LAYOUT)
    full_rebuild();
  else if (status_ != DIRTY_CLEAN)
    update(status_);
  // Set last, so that an exception during the work leaves the fragment dirty and the next call
  // tries again.
  status_ = DIRTY_CLEAN;
}

void CompSequenceBase::update(int level) {
  refresh_phase_modulation(level);
  // If only the gamma angle changed and it falls on the grid of the cached propagators, these
  // remain usable and are kept.
  if (level <= DIRTY_GAMMA && gamma_on_cache_grid()) return;
  clear_mas_cache();
  if (tracing_general()) std::cout << "Clearing propagator cache for " << name_ << '\n';
}

void CompSequenceBase::refresh_phase_modulation(int level) {
  const bool trace = tracing_general();
  if (trace) std::cout << "PhaseModulation: needs refresh: " << (level > 1 ? "Yes" : "No") << '\n';
  // A new gamma angle (level 1) leaves the Hamiltonian and the RF as they were: the
  // phase-modulated propagator is kept and moved to the new rotor phase when next used.
  if (level > 1) {
    pm_propagator_.reset();
    modulation_.reset();
  }
  // A new layout may no longer contain the zero step, so the remembered refusal lapses.
  if (level >= DIRTY_LAYOUT) zero_step_refused_ = false;
  // For a static sample or a mere gamma change nothing is built. The return comes after the resets
  // above, so an old modulation does not survive a change of level 2 or more.
  if (level <= 1 || spin_rate == 0.0) return;
  if (pulseq().phasemodulation != 0 && duration_ != 0.0) {
    double period = duration_;
    const double rotor_period = 1.0 / std::fabs(spin_rate);
    // Constant RF needs no more than one rotor turn: a 1000 us CW fragment at 10 kHz is reduced
    // over 100 us.
    if (cw_ && period > rotor_period) period = rotor_period;
    if (trace) {
      std::cout << "PhaseModulation: checking whether phase modulation is possible for sequence " << name_
                << '\n';
      std::cout << "PhaseModulation: effective RF period: " << period * 1e6 << " us\n";
    }
    const auto refused = [this](const korvex::MatrixException& exc) {
      if (verbose_general())
        std::cout << "Sequence " << name_ << " could not be reduced to phase modulation: " << exc;
      else
        no_phase_modulation_warning().raise(name_.c_str());
    };
    // A step of zero duration refuses whatever the amplitudes: within the same layout the
    // refusal stands without walking the steps again, unless the walk would report more (its
    // messages under verbose, the warning of pulse transients).
    bool transients = false;
    // One generator with a non-zero transient is enough to require the full walk.
    for (size_t i = 0; i < pulse_generator_count(); ++i) transients = transients || pulse_generator(i).transient() != 0.0;
    if (zero_step_refused_ && period == zero_step_period_ &&
        pulseq().timing_tolerance == zero_step_tolerance_ && !verbose_general() && !transients) {
      no_phase_modulation_warning().raise(name_.c_str());
    } else {
      // The routine refusal (ideal pulses) comes back without an exception.
      const char* failure = nullptr;
      // Cleared before the attempt, so that only a refusal reported through failure is remembered.
      // One that arrives as an exception is worked out again next time.
      zero_step_refused_ = false;
      try {
        const korvex::BaseList<korvex::Sequence> channels(sequences_.size(), sequences_.data());
        modulation_ =
            korvex::PhaseModulation::reduce(channels, verbose_general() ? verbose_level : 0, 2,
                                            period, pulseq().timing_tolerance, failure);
        if (modulation_ && trace) std::cout << "PhaseModulation: created new PhaseModulation object\n";
      } catch (const korvex::MatrixException& exc) {
        refused(exc);
      }
      if (failure) {
        refused(korvex::Failed(failure));
        zero_step_refused_ = true;
        // The refusal holds for this period and tolerance; both are kept so that a change of
        // either triggers a new attempt.
        zero_step_period_ = period;
        zero_step_tolerance_ = pulseq().timing_tolerance;
      }
    }
    if (modulation_ && cw_ && !modulation_->isCW()) {
      std::cerr << "Internal error: PhaseModulation object created from CW sequence " << name_
                << " is not itself CW!\n";
      error_exit(3);
    }
  }
  // The description is printed under verbose only (the warning names the option).
  if (verbose_general()) {
    const std::string description = "phase modulated optimisation for sequence " + name_;
    report_option(pulseq().phasemodulation, description.c_str(), modulation_ != nullptr,
                  "phasemodulation");
  } else {
    report_option(pulseq().phasemodulation, "phase modulated optimisation", modulation_ != nullptr,
                  "phasemodulation");
  }
}

// Returns how many short periods fit into the long one, or 0 if the ratio is not a whole number:
// 200 us over 50 us gives 4, over 60 us gives 0. The message appears once per sequence, whichever
// pair of periods fails first.
int CompSequenceBase::divisibility(const char* long_name, const char* short_name, double long_period,
                                   double short_period) {
  const int n = check_sync(long_period / short_period, 1e-6);
  korvex::BaseWarning& warning = master_warnings().synchronisation;
  if (n == 0 && !divisibility_warned_ && warning.enabled()) {
    std::ostringstream text;
    text << short_name << " (";
    korvex::printtime(text, 2, short_period);
    text << ") does not divide into " << long_name << " (";
    korvex::printtime(text, 2, long_period);
    text << ") for sequence " << name_ << " (future warnings for this sequence suppressed)";
    master_warnings().synchronisation.raise(text.str().c_str());
    divisibility_warned_ = true;
  }
  return n;
}

// Refines n to its least common multiple with divisor, so that both subdivisions fall on the same
// ticks: 4 and 6 give 12. If that exceeds limit, n keeps its old value and the result is false.
bool CompSequenceBase::subdivide(size_t& n, size_t divisor, const char* label, double limit) {
  if (divisor == 0) throw korvex::InternalError("addsync");
  if (divisor == 1) return true;
  const size_t c = std::lcm(n, divisor);
  if (static_cast<double>(c) > limit) {
    std::ostringstream text;
    text << " to " << c << " to accommodate " << label << " sampling. Limit set by maxdt is " << std::lround(limit)
         << " steps.";
    sync_warnings().subdivision.raise(text.str().c_str());
    return false;
  }
  n = c;
  return true;
}

// Finds the synchronisation period and the factor by which each modulation step is cut so that
// rotor, RF, dwell time and gamma angles share one time grid. Each condition that cannot be met
// drops the modulation, which leaves the plain propagation.
CompSequenceBase::sync_figures CompSequenceBase::checksync(double observation) {
  sync_figures figures;
  if (!modulation_ || observation == 0.0) return figures;
  if (spin_rate == 0.0) throw korvex::InternalError("checksync called for static simulation");
  const double rotor = 1.0 / std::fabs(spin_rate);
  const double length = duration();
  // An explicit synchronisation time wins. Otherwise the longest of rotor period, RF period
  // (unless CW) and observation time is taken: 100, 150 and 60 us give 150 us.
  if (synctime_ != 0.0) {
    figures.period = synctime_;
    figures.label = "synchronisation time";
  } else {
    figures.period = rotor;
    figures.label = "MAS period";
    if (!cw_ && length > figures.period) {
      figures.period = length;
      figures.label = "RF period";
    }
    if (observation > figures.period) {
      figures.period = observation;
      figures.label = "observation period";
    }
  }
  const double S = figures.period;
  figures.rotor_periods = divisibility(figures.label, "MAS period", S, rotor);
  figures.rf_periods = cw_ ? 1 : divisibility(figures.label, "RF period", S, length);
  // Both the rotor and the RF must complete whole cycles within the period, or a table over it
  // could not be repeated.
  if (figures.rotor_periods == 0 || figures.rf_periods == 0) {
    sync_warnings().disabled.raise();
    drop_phase_modulation();
    return figures;
  }
  const double dt = integration_timestep();
  size_t factor = 1;
  bool failed = false;
  // With a non-zero maxjumpdt no subdivision is sought and the factor stays 1.
  if (calculation().maxjumpdt == 0.0) {
    // The ticks the modulation has over the period before refinement. With 8 steps, a 300 us
    // period, 100 us rotor and 150 us RF, unit is 8 * 2 = 16 and n starts as lcm(3, 16) = 48.
    const size_t unit = cw_ ? 1 : modulation_->steps() * static_cast<size_t>(figures.rf_periods);
    size_t n = std::lcm(static_cast<size_t>(figures.rotor_periods), unit);
    const double limit = S / (0.6 * dt);
    if (S > observation) {
      // Observation points must fall on ticks as well. In the same example a 60 us dwell time
      // gives k = 5 and n = lcm(48, 5) = 240.
      const int k = divisibility(figures.label, "dwell time", S, observation);
      if (k != 0 && !subdivide(n, static_cast<size_t>(k), "dwell time", limit)) failed = true;
    }
    if (gamma_angles > 0 &&
        !subdivide(n, static_cast<size_t>(gamma_angles) * static_cast<size_t>(figures.rotor_periods), "gamma angles",
                   limit))
      failed = true;
    // The division is exact, since n is a multiple of unit throughout: 240 / 16 cuts each step
    // into 15 ticks.
    factor = n / unit;
  }
  // With phasemodulation at 2 a failed subdivision is tolerated, and the factor follows from the
  // last n that was accepted.
  if (failed && pulseq().phasemodulation != 2) {
    sync_warnings().disabled.raise();
    drop_phase_modulation();
    return figures;
  }
  // Constant RF counts as not built, so it may change its factor from one check to the next
  // without a conflict.
  const size_t built = modulation_->isCW() ? 0 : modulation_->multiple();
  // A table already built for another factor means that the fragment is used under two different
  // timing conditions. One modulation object cannot serve both.
  if (built != 0 && pm_factor_ != factor) {
    sync_warnings().conflicting.raise(name_.c_str(), true);
    drop_phase_modulation();
    return figures;
  }
  // The tick table spans the whole synchronisation period: a long period over a short tick
  // (a slow spin rate) would ask for more storage than a run may take, and the plain
  // propagation needs no table.
  if (const double bytes = modulation_->table_bytes(factor); bytes > storage_limit_bytes) {
    std::ostringstream text;
    text << "its table of " << static_cast<double>(modulation_->steps()) * static_cast<double>(factor)
         << " ticks over the " << figures.label << " (";
    korvex::printtime(text, 2, S);
    text << ") for sequence " << name_ << " would need " << bytes << " bytes (storage limit "
         << static_cast<long long>(storage_limit_bytes) << " bytes)";
    sync_warnings().oversized.raise(text.str().c_str());
    drop_phase_modulation();
    return figures;
  }
  pm_factor_ = factor;
  figures.factor = factor;
  // An existing table that is a whole multiple finer contains all the ticks needed and is kept.
  if (built != 0 && built % factor == 0) {
    if (verbose_general())
      std::cout << "No need to rebuild phase modulation with factor of " << factor << " (divides into existing factor)\n";
  } else {
    // The phase-modulated propagator is made from the modulation's ticks: it goes only when
    // they change (a continuous modulation is checked again on every resynchronisation,
    // mostly with the factor it has).
    if (modulation_->multiple() != factor) pm_propagator_.reset();
    modulation_->build(static_cast<long>(factor));
    if (verbose_general()) {
      std::cout << "Built phase modulation with factor of " << factor << '\n';
      if (verbose_level > 1) std::cout << *modulation_;
    }
  }
  // The propagator finds the tick of a time to within the timing tolerance: ticks of no more
  // than twice that cannot be told apart (a continuous sequence's ticks cut the rotor period).
  const double base = modulation_->isCW() ? rotor / static_cast<double>(modulation_->multiple()) : modulation_->tick();
  if (base <= 2.0 * pulseq().timing_tolerance) {
    std::ostringstream text;
    text << "its base time of ";
    korvex::printtime(text, 2, base);
    text << " over the " << figures.label << " (";
    korvex::printtime(text, 2, S);
    text << ") for sequence " << name_ << " is not above twice the timing tolerance ("
         << pulseq().timing_tolerance * 1e6 << " us)";
    sync_warnings().oversized.raise(text.str().c_str());
    drop_phase_modulation();
    return figures;
  }
  if (!modulation_->isCW()) {
    const double tick = modulation_->tick();
    // A very short tick costs time but is still correct, so it only warns and keeps the
    // modulation.
    if (tick != 0.0 && tick < 0.6 * dt && sync_warnings().short_tick.enabled()) {
      std::ostringstream text;
      text << " (";
      korvex::printtime(text, 2, tick);
      text << " compared to " << dt * 1e6 << " us)";
      if (factor > 1)
        text << ".\nCalculation efficiency may be improved by specifying -disable:phasemodulation flag or by allowing "
                "the timing to vary using maxjumpdt.";
      sync_warnings().short_tick.raise(text.str().c_str());
    }
  }
  return figures;
}

// Lays out the channels again and derives duration and the CW property from them. The first
// channel in use sets the duration, and the others must agree with it.
void CompSequenceBase::full_rebuild() {
  create_partitioning(partitioning_type_);
  duration_ = raw_rebuild();
  cw_ = true;
  bool off_resonance = false;
  const double tolerance = pulseq().timing_tolerance;
  for (size_t i = 0; i < sequences_.size(); ++i) {
    korvex::Sequence& sequence = sequences_[i];
    const double end = channel_ends_[i];
    if (tracing_general()) std::cout << "Overall duration on channel " << (i + 1) << ": " << end * 1e6 << " us\n";
    // An unused channel is passed over, so it neither sets the duration nor affects the CW
    // property.
    if (sequence.events().empty() && end == 0.0) continue;
    sequence.fix_boundaries(tolerance, end - tolerance);
    if (i == 0)
      duration_ = end;
    else if (std::fabs(end - duration_) > 1e-8)
      input_error_at(where_, "Sync failure: sequences on different channels have different durations");
    const auto& events = sequence.events();
    // CW requires that no channel has more than one event and that a single event fills the whole
    // duration. One 50 us pulse in a 100 us fragment is therefore not CW.
    if (events.size() > 1 || (events.size() == 1 && events.front().end - events.front().start != duration_)) {
      cw_ = false;
    } else if (events.size() == 1) {
      const auto* pulse = dynamic_cast<const korvex::RFPulseEvent*>(events.front().event);
      if (pulse && pulse->offset() != 0.0 && !(pulse->flags() & 1)) off_resonance = true;
    }
  }
  // Has to follow the loop, because the modulation period depends on duration_ and cw_.
  update(DIRTY_LAYOUT);
  // Marked clean before printing, since print leaves out the events and the duration while the
  // status is DIRTY_LAYOUT.
  status_ = DIRTY_CLEAN;
  if (verbose_general()) {
    std::cout << "Reconstructed sequence: " << name_ << '\n';
    print(std::cout);
    if (verbose_level > 1) std::cout << "Overall duration: " << duration_ * 1e6 << " us\n";
  }
  if (cw_ && off_resonance) off_resonance_warning().raise(name_.c_str(), true);
}

std::ostream& CompSequenceBase::print(std::ostream& ostr) const {
  ostr << name_ << " (" << dirty_state_name(status_) << ")\n";
  if (status_ != DIRTY_LAYOUT) {
    const bool several = rf_channel_nuclei().size() > 1;
    for (size_t i = 0; i < sequences_.size(); ++i) {
      if (sequences_[i].events().empty()) continue;
      if (several) ostr << "Channel " << (i + 1) << '\n';
      ostr << sequences_[i];
    }
    ostr << "Total duration: ";
    korvex::printtime(ostr, 2, duration_);
    ostr << "\nCW: " << (cw_ ? "Yes" : "No") << '\n';
  }
  ostr << "Synchronise over: ";
  if (synctime_ != 0.0)
    ostr << synctime_ * 1e6 << " us";
  else
    ostr << "<unspecified>";
  ostr << '\n';
  if (tracing_general()) ostr << "Partitioning type: " << partitioning_type_ << '\n';
  return ostr;
}

void SyncSequence::clear() {
  // Only the pointers are dropped; the events themselves are not deleted here.
  events_.clear();
  CompSequenceBase::clear();
}

void SyncSequence::check_time_steps() const {
  for (const EventID* event : events_) {
    const double duration = event->duration();
    // Durations of 0 and exactly -1 are exempt from the limit on integration steps.
    if (duration == 0.0 || duration == -1.0 || within_integration_steps(duration)) continue;
    std::ostringstream what;
    what << event->directive_name() << ' ' << duration * 1e6 << " us";
    // Reported at the event's own position, so the message points to the directive with the
    // excessive duration.
    input_error_at(event->position(), excess_integration_steps(what.str(), duration));
  }
}

void PhasedSequence::printvariablename(std::ostream& ostr, int) const {
  ostr << fragment_->name() << "_phaseshift";
}

const korvex::BlockedMatrix<korvex::complex>& PhasedSequence::evaluate(const MasterObj& master, bool nocache, double t,
                                                                       double T, double offset) const {
  if (verbose_general()) std::cout << "Phase shift: " << phase_ << '\n';
  // The phase goes along as an argument and the fragment is not altered, so several references
  // with different phases can share one fragment.
  const korvex::BlockedMatrix<korvex::complex>& U = fragment_->evaluate(master, nocache, t, T, phase_, offset);
  if (phase_ != 0.0 && tracing_general()) std::cout << U;
  return U;
}

std::ostream& operator<<(std::ostream& ostr, const PhasedSequence& reference) {
  // A phase of 90 prints as "90+" before the name; a zero phase leaves the bare name.
  if (reference.phase() != 0.0) ostr << reference.phase() << '+';
  return ostr << reference.fragment()->name();
}
