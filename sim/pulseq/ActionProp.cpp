// The propagation directives prop and propfor.
#include "sim/pulseq/ActionProp.h"

#include <cmath>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "korvex/Exceptions"
#include "korvex/NMR/BlockedOperator"
#include "korvex/NMR/Euler"
#include "korvex/Warnings"
#include "korvex/printtime"
#include "sim/input/CheckFlags.h"
#include "sim/input/Dimensions.h"
#include "sim/input/LogFiles.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/Tokens.h"
#include "sim/input/Variable.h"
#include "sim/pulseq/CompSequence.h"
#include "sim/pulseq/CycledSequence.h"
#include "sim/state/AcquisitionTiming.h"
#include "sim/state/CalculationOptions.h"
#include "sim/state/HamiltonianChoice.h"
#include "sim/state/MainOptions.h"
#include "sim/state/MasterObj.h"
#include "sim/state/PulseqSettings.h"
#include "sim/state/ReportOption.h"
#include "sim/state/SpinsysState.h"
#include "sim/state/Workers.h"

namespace action_prop_detail {

// Parses prop and propfor and carries them out by gathering one overall propagator, which is
// applied to the density matrix once at the end. exec first hands the step to apply_periods, which
// covers the whole repeats by a cached or freshly computed power when it can. What is left goes to
// apply_remainder for a propfor, or to a loop over single fragments for a prop. The time t and the
// count of remaining fragments pass between these stages and tell each what is still to be done.
// The position and offset kept in the sequence list outlive the step, so one directive starts
// where the last one on that list stopped.
struct prop_warnings_t {
  ContextWarning<korvex::Failed>& cycling_step;
  ContextWarning<korvex::Failed>& no_sequence;
  ContextWarning<korvex::Failed>& reset_without_sequence;
  ContextWarning<korvex::Failed>& inversion;
  ThreadWarning<korvex::Failed>& synctime_not_multiple;
  ThreadWarning<korvex::Failed>& smartprop_needs_combining;
  ThreadWarning<korvex::Failed>& not_rotor_multiple;
  ThreadWarning<korvex::Failed>& empty_propagator;
};

prop_warnings_t& warnings() {
  // Allocated once and not destroyed, so the references stay valid until the program ends.
  static auto& w = *new prop_warnings_t{
      *new ContextWarning<korvex::Failed>("propagator cycling doesn't match ni step", &program_warning, 3),
      *new ContextWarning<korvex::Failed>(
          "prop used without sequence does not cache propagators - consider introducing named delay periods to "
          "indicate linked fragments that would benefit from caching",
          &program_warning_once, 3),
      *new ContextWarning<korvex::Failed>("-reset is not applicable without sequence (ignored)", &program_warning, 3),
      *new ContextWarning<korvex::Failed>("-inv is not valid in many cases - consider using pulse180 or alternatives",
                                          &program_warning_once, 3),
      *new ThreadWarning<korvex::Failed>("synchronisation time is not a multiple of sequence duration - ignoring",
                                         &program_warning, 3),
      *new ThreadWarning<korvex::Failed>(
          "smart prop caching can't be used if combinepropagators optimisation is disabled", &program_warning_once, 3),
      *new ThreadWarning<korvex::Failed>(
          "disabling propagator combination as duration is not multiple of rotation period. Sequence: ",
          &program_warning_once, 3),
      *new ThreadWarning<korvex::Failed>("empty propagator in prop", &program_warning_once, 3)};
  return w;
}

// The step's Hamiltonian with the single-spin interactions of the store negated and the
// option cache off, until restored; the destructor restores both when an exception ends the
// step first, so that the store and the option never stay inverted.
class inverted_interactions {
 public:
  inverted_interactions(MasterObj& master, bool wanted) : master_(master) {
    interaction_store* store = spinsys().store;
    if (!wanted || !store) return;
    // The option is saved before it is cleared. With it at 0, exec neither reads nor stores
    // propagators of the inverted Hamiltonian, which would otherwise be reused by steps without
    // -inv.
    saved_cache_ = option_cache;
    option_cache = 0;
    active_ = true;
    store->negate_singles();
    refill();
  }
  ~inverted_interactions() {
    try {
      restore();
    } catch (...) {
      // Already ending by an exception: the store and the option are back whatever failed.
    }
  }
  inverted_interactions(const inverted_interactions&) = delete;
  inverted_interactions& operator=(const inverted_interactions&) = delete;

  void restore() {
    if (!active_) return;
    // Cleared before the work, so that a failure in refill does not let the destructor negate the
    // store a second time and leave it inverted.
    active_ = false;
    spinsys().store->negate_singles();
    option_cache = saved_cache_;
    refill();
  }

 private:
  void refill() { master_.fill_H(korvex::Euler(orientation_alpha, orientation_beta, 0.0)); }

  MasterObj& master_;
  int saved_cache_ = 1;
  bool active_ = false;
};

// Reads a count or duration through link.
double read_value(Variable& link, const char*& text) {
  text = parse_token(0);
  return parse_double_raw(&link, text, 0);
}

void check_list(CycledSequence* list, bool prop) {
  if (list->row_size(list->current_row()) > 1 && dimensions().indirect_dimensions) {
    // The current acquisition dimension selects the expected row step. A list whose row has
    // another length still runs, with a warning; a row of one element needs no check.
    const size_t d = static_cast<size_t>(acquisition_count);
    if (d < 4 && dimensions().row_step_table[d] != list->row_size(list->current_row()))
      warnings().cycling_step.raise();
  }
  if (!prop && list->has_cycles()) input_error("sequence list containing [] cycle cannot be used with propfor");
  if (prop && list->continuous()) input_error("CW fragments cannot be sensibly used with prop, use propfor instead");
}

// Reads the flags and settles those that do not fit. -reset without a list is dropped with a
// warning, so the directive is built and printed without it, whereas -inv in a heteronuclear
// system is an input error.
unsigned read_flags(CycledSequence* list) {
  unsigned flags = static_cast<unsigned>(parse_flags(prop_flags()));
  if ((flags & ActionProp::PROP_RESET) && !list) {
    warnings().reset_without_sequence.raise();
    flags &= ~static_cast<unsigned>(ActionProp::PROP_RESET);
  }
  if (flags & ActionProp::PROP_INV) {
    if (spinsys().system && !spinsys().system->ishomonuclear())
      input_error("-inv cannot be used with heteronuclear spin system");
    warnings().inversion.raise();
  }
  return flags;
}

// Tells whether a fragment contributes a propagator. One of zero duration still counts if a
// channel holds an event, since an instantaneous pulse turns the spins without taking time; one
// with neither duration nor events is skipped.
bool usable(const PhasedSequence& element) {
  const CompSequenceBase& fragment = *element.fragment();
  if (fragment.duration() != 0.0) return true;
  for (const korvex::Sequence& channel : fragment.sequences())
    if (!channel.events().empty()) return true;
  return false;
}

// The most periods of one propfor: propagators are raised to int powers.
constexpr double max_periods = 2147483647.0;

}  // namespace action_prop_detail

using namespace action_prop_detail;

const flag_table& prop_flags() {
  static const flag_table table{{"inv", ActionProp::PROP_INV},
                                {"putmatrix", ActionProp::PROP_PUTMATRIX},
                                {"reset", ActionProp::PROP_RESET}};
  return table;
}

void log_propagator(const korvex::BlockedMatrix<korvex::complex>& U) {
  if (logfile_controller* log = current_logfile()) {
    char name[128];
    make_log_entry_name(name, sizeof(name), "propagator");
    log->write(U, name);
    return;
  }
  std::cout << "propagator\n" << U;
}

ActionProp::ActionProp(CycledSequence* sequence, int count, unsigned flags) : sequence_(sequence), flags_(flags) {
  if (!sequence) throw korvex::InternalError("ActionProp");
  // RF acts: the Hamiltonian cannot be taken as diagonal.
  pulseq().rf_used = true;
  pulseq().event_has_rf = true;
  pulse_program_nontrivial = true;
  // A count of 0 or more is what marks the directive as a prop, because isprop looks at nothing
  // else. The other constructor leaves count_ at -1.
  set_ntimes(count);
}

ActionProp::ActionProp(CycledSequence* sequence, unsigned flags, double microseconds)
    : sequence_(sequence), flags_(flags) {
  // Free evolution involves no RF, so without a list the RF settings are left as they are.
  if (sequence) {
    pulseq().rf_used = true;
    pulseq().event_has_rf = true;
  }
  pulse_program_nontrivial = true;
  set_propfor(microseconds);
}

void ActionProp::printvariablename(std::ostream& ostr, int subsid) const {
  ostr << (isprop() ? "prop_" : "propfor_");
  if (sequence_) ostr << *sequence_ << '_';
  if (subsid == 15)
    ostr << (isprop() ? "repeat_count" : "duration");
  else
    ostr << "element_" << (subsid_to_index(subsid) + 1) << "_phase";
}

// Parameter 15 is the number that the factory gives to its link, so a variable used as count or
// duration arrives here. Other numbers address the phase of a list element and need a list.
void ActionProp::set(double value, int subsid) {
  if (subsid == 15) {
    if (isprop())
      set_ntimes(round_to_int(value));
    else
      set_propfor(value);
    return;
  }
  if (!sequence_) throw korvex::InternalError("ActionProp::set");
  sequence_->set_phase(subsid_to_index(subsid), value);
  // Propagators kept for the old phase would be used for the new one.
  sequence_->reset_caches();
}

void ActionProp::set_ntimes(int count) {
  // A negative count must not get through: stored as -1, it would turn this prop into a propfor.
  if (count < 0) throw korvex::InvalidParameter("ActionProp::set_ntimes");
  count_ = count;
  reset();
}

void ActionProp::set_propfor(double microseconds) {
  if (microseconds < 0.0) throw korvex::InvalidParameter("ActionProp::set_propfor");
  duration_ = microseconds;
  reset();
}

std::ostream& ActionProp::print(std::ostream& ostr) const {
  if (isprop()) {
    ostr << "prop " << *sequence_;
    if (count_ > 1) ostr << ' ' << count_;
  } else {
    ostr << "propfor " << duration_;
    if (sequence_) ostr << ' ' << *sequence_;
  }
  if (flags_) {
    ostr << ' ';
    print_flags(ostr, prop_flags(), static_cast<int>(flags_));
  }
  return ostr;
}

double ActionProp::duration() const {
  // duration_ is in microseconds while t and the tolerance are in seconds: 150 becomes 1.5e-4.
  if (!isprop()) return duration_ * 1e-6;
  return sequence_->cycle_duration();
}

bool ActionProp::isempty() const {
  return isprop() ? count_ == 0 : duration_ * 1e-6 < pulseq().timing_tolerance;
}

void ActionProp::reset() {
  if (!sequence_) return;
  sequence_->reset(false);
  // The synchronisation check of a propfor depends on its duration, which may just have changed.
  // For a prop it uses the cycle duration, which the count does not alter.
  if (!isprop()) synchronised_ = false;
  sequence_->reset_caches();
}

void ActionProp::flush(int level) {
  if (!sequence_) return;
  // An empty directive is not checked. Otherwise a check is due the first time, after a change
  // reported through level, or when a fragment of the list is dirty.
  const bool needed = !isempty() && (!synchronised_ || level != 0 || sequence_->dirty());
  if (tracing_general()) {
    std::cout << "Need resync for ";
    print(std::cout);
    std::cout << ": " << (needed ? "Yes\n" : "No\n");
  }
  if (!needed) return;
  sequence_->check_synchronisation(duration());
  synchronised_ = true;
}

void ActionProp::zero_duration_error() const {
  input_error(std::string("trying to use propfor with sequence (") + sequence_->message_name() +
              ") with zero duration!");
}

// Puts E to the left of what has been gathered, because later evolution acts last: a then b gives
// U = E_b E_a. The product goes to scratch_ and is swapped in, so U_ is not overwritten while it
// is being read.
void ActionProp::multiply_onto(const korvex::BlockedMatrix<korvex::complex>& E) {
  if (E.empty()) return;
  if (!have_U_) {
    U_ = E;
    have_U_ = true;
    return;
  }
  korvex::Multiply(scratch_, E, U_);
  U_.swap(scratch_);
}

void ActionProp::exec(MasterObj& master, korvex::BlockedOperator& sigma, double& t) {
  // The reset has to come before offset is read below, or the step would still start inside the
  // fragment where the last propfor stopped.
  if ((flags_ & PROP_RESET) && sequence_) {
    CycledSequence::row_state& state = sequence_->current_state();
    state.position = 0;
    state.offset = 0.0;
  }
  // A fragment of no duration cannot fill one: refused whatever the duration asked for,
  // 0 included, rather than applied never.
  if (!isprop() && sequence_ && sequence_->cycle_duration() <= 0.0) zero_duration_error();
  if (isempty()) return;
  const double t0 = t;
  const double offset = sequence_ ? sequence_->current_state().offset : 0.0;
  inverted_interactions inversion(master, (flags_ & PROP_INV) != 0);
  // Read after inversion is constructed, since that sets option_cache to 0 for an active -inv.
  const bool caching = option_cache != 0;
  have_U_ = false;
  size_t remaining = isprop() ? static_cast<size_t>(count_) : 0;
  bool complete = false;
  if (sequence_) {
    apply_periods(master, t, remaining, offset, caching);
    if (!isprop()) complete = apply_remainder(master, t, t0, offset, caching);
  }
  // With a list this branch serves prop alone, as apply_remainder completes a propfor. For prop
  // [a,b] 5, two cycles may already be combined, and the loop then applies the one fragment left;
  // when nothing was combined it applies all five.
  if (!complete) {
    if (sequence_) {
      for (; remaining > 0; --remaining) {
        const PhasedSequence& element = sequence_->current_element();
        if (usable(element)) {
          const double length = element.fragment()->duration();
          multiply_onto(element.evaluate(master, !caching, t, length));
          t += length;
        }
        // Advancing also past an unusable fragment keeps the position in step with the count.
        sequence_->advance();
      }
    } else {
      const double r = duration_ * 1e-6 - (t - t0);
      if (std::fabs(r) > pulseq().timing_tolerance) {
        master.propagator(scratch_, t, t + r);
        // Here the argument is scratch_ itself. That works because no propagator has been gathered
        // without a list, so it is simply copied; with one present, Multiply would write into its
        // own operand.
        multiply_onto(scratch_);
        t += r;
      }
    }
  }
  if (flags_ & PROP_PUTMATRIX) {
    static const korvex::BlockedMatrix<korvex::complex> none;
    // Written even when sigma is empty; a step that gathered no propagator logs an empty matrix.
    log_propagator(have_U_ ? U_ : none);
  }
  // After acq the density matrix is spent: time passes, nothing is left to turn.
  if (have_U_ && !sigma.empty()) {
    if (tracing_general()) {
      std::cout << "Applying overall propagator for duration ";
      korvex::printtime(std::cout, 2, t - t0);
      std::cout << '\n' << U_ << '\n';
    }
    sigma.unitary_simtrans(U_);
  }
  // Restored explicitly so that a failure to refill the Hamiltonian is reported. The destructor
  // would swallow it.
  inversion.restore();
}

// Covers as many whole periods as fit and moves t and remaining past them. When neither the cache
// nor a combination applies, both stay unchanged and the caller's next stage does the entire step.
void ActionProp::apply_periods(MasterObj& master, double& t, size_t& remaining, double offset, bool caching) {
  CycledSequence& list = *sequence_;
  const size_t row = list.current_row();
  const size_t n = list.row_size(row);
  const PhasedSequence& first = *list.row(row)(0);
  const bool cw = n == 1 && first.fragment()->iscw();
  const double T = list.cycle_duration();
  // A non-zero offset is left by a propfor that ended inside the fragment. A prop counts whole
  // fragments and cannot start there.
  if (offset != 0.0) {
    if (isprop())
      input_error(std::string("Can't use prop with partially used sequence (") + list.message_name() +
                  ") i.e. don't mix prop and propfor using same sequence.");
    if (cw) throw korvex::InternalError("non-zero offset with CW sequence");
    if (offset > T - pulseq().timing_tolerance)
      throw korvex::InternalError("prop: offset exceeds fragment duration");
  }
  double P = 0.0;
  size_t N = 0;
  if (!isprop()) {
    if (T <= 0.0) zero_duration_error();
    // Under constant RF the Hamiltonian repeats with the rotor alone, so one rotor period serves
    // as the period. At 10 kHz it is 100 us, and propfor 250 gives N = 2 with 50 us left over.
    if (cw && spin_rate != 0.0) {
      P = 1.0 / std::fabs(spin_rate);
    } else {
      P = first.fragment()->synctime();
      if (P != 0.0 && check_sync(P / T, 1e-6) == 0) {
        warnings().synctime_not_multiple.raise();
        P = 0.0;
      }
    }
    // Without a usable synchronisation time the period falls back to the cycle itself.
    if (P == 0.0) P = T;
    // The tolerance is added before rounding down, so that 300 us over a 100 us period still gives
    // 3 when the quotient would come out as 2.9999999.
    const double periods = std::floor((duration_ * 1e-6 + pulseq().timing_tolerance) / P);
    // Written as a negated comparison so that a NaN is refused too, before the conversion to an
    // integer.
    if (!(periods <= max_periods)) {
      std::ostringstream message;
      message << "propfor " << duration_ << " us would repeat sequence (" << list.message_name() << ") " << periods
              << " times, more than 2147483647 (fragment too short?)";
      input_error(message.str());
    }
    N = static_cast<size_t>(periods);
  } else {
    P = T;
    // Whole cycles only: a count of 5 over a row of 2 gives N = 2.
    N = remaining / n;
  }
  if (tracing_general()) std::cout << "Synchronisation time: " << P * 1e6 << " us   Number: " << N << '\n';
  if (N == 0) return;

  const korvex::BlockedMatrix<korvex::complex>* cached = nullptr;
  if (caching) {
    CycledSequence::cache_slot* slot = list.cache_for_lookup(offset);
    if (slot && slot->sequential.isvalid(master, t, P)) cached = &slot->sequential.power(master, N, t, P);
    if (verbose_general())
      std::cout << "Can use already cached propagators (smartprop) for " << N << " repeat(s) (" << list.message_name()
                << "): " << (cached ? "Yes\n" : "No\n");
  }
  if (cached) {
    multiply_onto(*cached);
    // remaining is 0 for a propfor; the minimum keeps the unsigned subtraction from wrapping
    // around.
    remaining -= std::min(remaining, N * n);
    t += N * P;
    return;
  }
  bool smart = pulseq().smartprop != 0;
  if (smart && pulseq().combinepropagators == 0) {
    warnings().smartprop_needs_combining.raise();
    smart = false;
  }
  // A single period gains nothing from a power, but smart caching takes it anyway, so that the
  // stored period can serve later steps.
  bool combine = (pulseq().combinepropagators != 0 && N > 1) || smart;
  // Under spinning, repeats are alike only if each begins at the same rotor phase. A 150 us period
  // at 10 kHz makes 1.5 turns, so the second repeat would see another Hamiltonian and a power
  // would be wrong.
  if (combine && spin_rate != 0.0 && T != 0.0 && check_sync(P * std::fabs(spin_rate), 1e-6) == 0) {
    warnings().not_rotor_multiple.raise(list.message_name());
    combine = smart = false;
  }
  if (combine) {
    korvex::BlockedMatrix<korvex::complex>& C = cycle_;
    bool have_C = false;
    const auto onto_C = [&](const korvex::BlockedMatrix<korvex::complex>& E) {
      if (E.empty()) return;
      if (!have_C) {
        C = E;
        have_C = true;
        return;
      }
      korvex::Multiply(scratch_, E, C);
      C.swap(scratch_);
    };
    if (!isprop()) {
      onto_C(first.evaluate(master, !caching, t, P, offset));
    } else {
      // Time within the cycle runs in elapsed and t stays at the start, because the cache entry
      // below is stored for a cycle beginning at t.
      double elapsed = 0.0;
      for (size_t k = 0; k < n; ++k) {
        const PhasedSequence& element = list.current_element();
        if (usable(element)) {
          const double length = element.fragment()->duration();
          onto_C(element.evaluate(master, !caching, t + elapsed, length));
          elapsed += length;
        }
        list.advance();
      }
      // The sum over the fragments has to match T, since t advances by N times the period and the
      // cache is keyed to it.
      if (std::fabs(elapsed - T) > pulseq().timing_tolerance)
        throw korvex::InternalError("Mismatch between cache and calculated cycle durations");
    }
    if (!have_C) warnings().empty_propagator.raise();
    if (smart && caching) {
      if (verbose_general()) std::cout << "smartprop: initialising (" << list.message_name() << ")\n";
      CycledSequence::cache_slot& slot = list.cache_for_storing(offset);
      if (have_C) {
        slot.sequential.set(master, C, t, P);
        // The power is taken from the slot just filled, the same route a later cache hit takes.
        // With no propagator nothing is stored.
        multiply_onto(slot.sequential.power(master, N, t, P));
      }
    } else if (have_C) {
      if (N == 1) {
        multiply_onto(C);
      } else {
        // The cast cannot overflow: a propfor is limited by max_periods and a prop has at most its
        // int count.
        korvex::pow(power_, C, static_cast<int>(N));
        multiply_onto(power_);
      }
    }
    // Time passes even when the period gave no propagator.
    t += N * P;
    remaining -= std::min(remaining, N * n);
  }
  report_option(pulseq().combinepropagators, "combine propagators", combine, "combinepropagators");
}

// Evolves over whatever part of the propfor is not yet covered, which is the full duration if no
// periods were combined, and records where in the fragment the step ended. Both ways out return
// true, so exec has nothing more to do.
bool ActionProp::apply_remainder(MasterObj& master, double& t, double t0, double offset, bool caching) {
  CycledSequence& list = *sequence_;
  const size_t row = list.current_row();
  const PhasedSequence& first = *list.row(row)(0);
  const bool cw = list.row_size(row) == 1 && first.fragment()->iscw();
  const double r = duration_ * 1e-6 - (t - t0);
  // The rounding of the period count can leave r slightly negative, hence the absolute value. The
  // offset then stays, as whole periods end at the point where they began.
  if (std::fabs(r) < pulseq().timing_tolerance) return true;
  const CycledSequence::cache_slot* found = caching ? list.cache_for_lookup(offset) : nullptr;
  const bool valid = found && found->same_duration.isvalid(master, t, r);
  if (caching && verbose_general())
    std::cout << "Found cache match for duration " << r * 1e6 << " us: " << (valid ? "Yes\n" : "No\n");
  if (valid) {
    multiply_onto(found->same_duration.propagator());
  } else {
    // The fragment is told not to use its own cache; the result is kept in the list's slot for
    // this offset instead.
    const korvex::BlockedMatrix<korvex::complex>& E = first.evaluate(master, true, t, r, offset);
    if (caching) list.cache_for_storing(offset).same_duration.set(E, master, t, r);
    multiply_onto(E);
  }
  t += r;
  double next = 0.0;
  // Under constant RF one point of the fragment is like another, so the offset stays 0, as
  // apply_periods demands.
  if (!cw) {
    const double length = first.fragment()->duration();
    // After propfor 150 on a 100 us fragment the offset is 50 us; a second one ends at fmod(50 +
    // 150, 100) = 0. Any combined periods do not change this, being multiples of the fragment.
    next = std::fmod(offset + r, length);
    // An end within the tolerance of either boundary counts as the boundary. A leftover offset
    // would make a following prop on the list an input error.
    if (next <= pulseq().timing_tolerance || length - next <= pulseq().timing_tolerance) next = 0.0;
  }
  list.current_state().offset = next;
  if (tracing_general()) std::cout << "Setting sequence offset to " << next * 1e6 << " us\n";
  return true;
}

namespace action_prop_detail {

ActionCommand* make_prop_or_propfor(bool prop) {
  Variable link(15);
  double microseconds = 0.0;
  if (!prop) {
    const char* text = nullptr;
    microseconds = read_value(link, text);
    if (microseconds < 0.0) input_error("duration cannot be negative");
  }
  CycledSequence* list = nullptr;
  // The list is required for prop and optional for propfor, whose duration has already been
  // consumed at this point.
  if (prop || parser_nextisargument()) list = parse_sequence_list(0);
  if (list) check_list(list, prop);
  int count = 1;
  if (prop && parser_nextisargument()) {
    const char* text = nullptr;
    count = round_to_int(read_value(link, text));
    if (count < 0) {
      parser_printcontext(std::cerr) << text << " evaluated to negative integer\n";
      error_exit(3);
    }
  }
  if (!list && !nochecks) warnings().no_sequence.raise();
  const unsigned flags = read_flags(list);
  // The argument types select the constructor: int then unsigned makes a prop, unsigned then
  // double a propfor.
  if (prop) return new ActionProp(list, count, flags);
  return new ActionProp(list, flags, microseconds);
}

}  // namespace action_prop_detail

ActionCommand* make_prop() { return make_prop_or_propfor(true); }
ActionCommand* make_propfor() { return make_prop_or_propfor(false); }
