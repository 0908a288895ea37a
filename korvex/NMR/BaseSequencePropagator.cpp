// The walk of the channels' events between two times, and the characteristic period.
#include "korvex/NMR/BaseSequencePropagator"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <iterator>
#include <new>
#include <sstream>

#include "korvex/Exceptions"
#include "korvex/Warnings"
#include "korvex/NMR/RoundFunc"
#include "korvex/printtime"

namespace korvex {

namespace {

// Builds the propagator between two times while RF events on several channels switch on and off. A
// call enters through propagate_periodic, which positions the channels with reset if they are not
// already at the start time, then lets propagate step from one event boundary to the next;
// advance_to fills the gaps with the Hamiltonian plus the RF now running. The channel states,
// current_rf_, offres_count_ and t_cur_ are shared by these steps and carry over to the next call,
// so adjoining intervals continue without a reset. An empty propagator stands for the identity
// throughout.
void print_us(double t) { std::cout << t * 1e6 << " us"; }

// The storage of the last propagator freed on this thread.
struct spare_storage {
  void* block = nullptr;
  std::size_t size = 0;
  ~spare_storage() { ::operator delete(block, size); }
};

// One block per thread, so taking and returning it needs no lock.
thread_local spare_storage spare;

}  // namespace

// Reuses the kept block if its size matches exactly. A block of another size stays where it is and
// the request goes to the global allocator.
void* BaseSequencePropagator_::operator new(std::size_t size) {
  if (spare.block && spare.size == size) {
    void* const block = spare.block;
    // Must be cleared before the block is handed out, or the next request of this size would get
    // the same memory.
    spare.block = nullptr;
    return block;
  }
  return ::operator new(size);
}

// Keeps the block if the slot is free and releases it otherwise, so at most one block per thread
// is held back.
void BaseSequencePropagator_::operator delete(void* p, std::size_t size) noexcept {
  if (!p) return;
  if (spare.block) {
    ::operator delete(p, size);
    return;
  }
  spare.block = p;
  spare.size = size;
}

BaseSequencePropagator_::BaseSequencePropagator_(const SpinOpGeneratorBase& gen,
                                                 double hamiltonian_period,
                                                 const BaseList<Sequence>& sequences,
                                                 int verbose, int flags, double dt,
                                                 double origin, double period, double tolerance)
    : BaseMetaPropagator(gen, hamiltonian_period, verbose, flags),
      dt_(dt),
      origin_(origin),
      sequences_(sequences),
      sequence_period_(period) {
  set_tolerance(tolerance);
}

// Brings an existing object to the state the constructor would give it. Emptying channel_periods_
// makes the common period apply to every channel again, and set_tolerance comes last because it
// sizes the states from the new sequences_.
void BaseSequencePropagator_::reassign(const SpinOpGeneratorBase& gen, double hamiltonian_period,
                                       const BaseList<Sequence>& sequences, int verbose, int flags,
                                       double dt, double origin, double period, double tolerance) {
  BaseMetaPropagator::reassign(gen, hamiltonian_period, verbose, flags);
  dt_ = dt;
  origin_ = origin;
  sequences_.create(static_cast<long>(sequences.size()), const_cast<Sequence*>(sequences.vector()));
  channel_periods_.create(0);
  sequence_period_ = period;
  hint_ = 0.0;
  nchannels_ = 0;
  offres_count_ = 0;
  t_cur_ = 0.0;
  tolerance_ = 0.0;
  active_ = false;
  whole_events_ = false;
  current_rf_.kill();
  set_tolerance(tolerance);
}

// Also finishes the set-up: it counts the channels, creates their states and checks their periods.
// Clearing active_ makes the next propagation position all channels afresh. The negated test
// rejects NaN as well as values outside 0 to 0.5.
void BaseSequencePropagator_::set_tolerance(double tol) {
  if (!(tol >= 0.0 && tol <= 0.5))
    throw InvalidParameter("SequencePropagator: ridiculous tolerance value");
  tolerance_ = tol;
  nchannels_ = sequences_.size();
  if (!channel_periods_.empty() && channel_periods_.size() != nchannels_)
    throw Mismatch("SequencePropagator()");
  if (channel_periods_.empty() && nchannels_ == 0)
    throw Failed("SequencePropagator: no active channels!");
  states_.create(static_cast<long>(nchannels_), ChannelState());
  for (std::size_t i = 0; i < nchannels_; i++)
    if (channel_period(i) < 0.0)
      throw InvalidParameter("SequencePropagator: period cannot be negative");
  active_ = false;
}

void BaseSequencePropagator_::synchronisation_hint(double h) {
  if (!(h >= 0.0)) throw InvalidParameter("Sequence: synchronisation hint must be >=0");
  hint_ = h;
}

// A period of 0 means that the channel's list runs once and does not repeat.
double BaseSequencePropagator_::channel_period(std::size_t i) const {
  return channel_periods_.empty() ? sequence_period_ : channel_periods_(i);
}

bool BaseSequencePropagator_::transient_running(const ChannelState& C) const {
  return C.transient_generator && !C.transient_generator->transient_finished();
}

bool BaseSequencePropagator_::transients_finished() const {
  for (std::size_t i = states_.size(); i--;)
    if (transient_running(states_(i))) return false;
  return true;
}

void BaseSequencePropagator_::diagonal_propagators(Matrix<complex>&, std::size_t, std::size_t,
                                                   std::size_t, double, double) const {
  throw Failed("Can't evaluate diagonal propagators for RF sequence");
}

// Puts channel i at the first entry of its list, with entry times counted from timebase. An empty
// list is Terminated at once, so propagate skips the channel.
void BaseSequencePropagator_::restart(std::size_t i, double timebase) const {
  ChannelState& C = states_(i);
  const Sequence& S = sequences_(i);
  C.transient_generator = S.transient_generator();
  if (C.transient_generator) C.transient_generator->reset();
  C.timebase = timebase;
  C.end = S.events().end();
  C.current = S.events().begin();
  C.state = S.events().empty() ? Terminated : Resting;
}

void BaseSequencePropagator_::position(std::size_t i, double t) const {
  const double d = t - origin_;
  const double Pc = channel_period(i);
  if (Pc == 0.0) {
    restart(i, origin_);
    if (d > 0.0) locate(i, t);
  } else if (d > 0.0) {
    // Whole cycles are skipped: with origin 0, Pc = 10 us and t = 25 us, floor(2.5) gives a time
    // base of 20 us and locate searches at 5 us within the list.
    restart(i, std::floor(d / Pc) * Pc + origin_);
    locate(i, t);
  } else {
    restart(i, origin_);
  }
}

// The first entry starting at or after t becomes current; an entry in progress at t is
// started instead, and a channel with no entry left goes on as at the end of its list.
void BaseSequencePropagator_::locate(std::size_t i, double t) const {
  ChannelState& C = states_(i);
  if (C.state == Terminated) return;
  // Entry times are relative to the time base, and the search relies on them being in ascending
  // order of start.
  const double x = t - C.timebase;
  const position_type first = C.current;
  position_type found = first;
  while (found != C.end && found->start < x - tolerance_) ++found;
  if (found == first) return;
  const position_type before = std::prev(found);
  // Only the entry just before the one found is tested. With entries at 0, 10 to 15 and 20 us and
  // x = 12 us, the search stops at 20 and the entry from 10 to 15 is switched on.
  if (before->start < x && x < before->end - tolerance_) {
    C.current = before;
    start_event(i);
    return;
  }
  C.current = found;
  if (found == C.end) finish_list(i);
}

// Adds the current entry's RF to current_rf_ and marks the channel On. A zero duration event
// leaves the state alone, since propagate applies it at a single instant.
void BaseSequencePropagator_::start_event(std::size_t i) const {
  ChannelState& C = states_(i);
  RFEvent& event = *C.current->event;
  if (event.duration() == 0.0) return;
  C.state = On;
  if (event.needs_correction()) offres_count_++;
  event.add_Hrf(current_rf_);
}

// A periodic channel returns to its first entry with the time base one period later, so its entry
// times stay valid. Otherwise the channel ends, but stays in Transient while its generator still
// has one to clear.
void BaseSequencePropagator_::finish_list(std::size_t i) const {
  ChannelState& C = states_(i);
  const double Pc = channel_period(i);
  if (Pc != 0.0) {
    C.current = sequences_(i).events().begin();
    if (verbose_) std::cout << "Channel " << i << ": loop\n";
    C.timebase += Pc;
  } else {
    C.state = transient_running(C) ? Transient : Terminated;
    if (verbose_) std::cout << "Channel " << i << ": finish\n";
  }
}

void BaseSequencePropagator_::advance(std::size_t i) const {
  ChannelState& C = states_(i);
  ++C.current;
  if (C.current == C.end) finish_list(i);
}

// Ends the transient through U and lets the channel rest or terminate, depending on whether
// entries are left. The channel must have a transient generator.
void BaseSequencePropagator_::clear_transient(std::size_t i, BlockedMatrix<complex>& U,
                                              int k) const {
  ChannelState& C = states_(i);
  if (verbose_) std::cout << "Clearing transient on channel " << i << '\n';
  if (C.transient_generator->transient_duration() != 0.0)
    throw Failed("Can't handle finite duration transients yet");
  C.transient_generator->end_transient(U, k);
  C.state = C.current != C.end ? Resting : Terminated;
}

void BaseSequencePropagator_::reset(double t) const {
  // The RF sum and the correction count are emptied before the channels are positioned, because
  // position may start a pulse in progress and add to both.
  current_rf_.kill();
  offres_count_ = 0;
  if (origin_ > t + tolerance_) {
    static StaticWarning<Warning<Failed>> early("SequencePropagator reset to ", &warning_root, 3);
    std::ostringstream times;
    printtime(times, 2, t);
    times << " which is before sequence start (";
    printtime(times, 2, origin_);
    times << ')';
    early->raise(times.str().c_str());
  }
  for (std::size_t i = nchannels_; i--;) position(i, t);
  active_ = true;
  t_cur_ = t;
}

// Multiplies U by the propagator from t_cur_ to t under the RF now in current_rf_. A gap within
// the tolerance adds no factor but still moves t_cur_; a larger step backwards throws.
void BaseSequencePropagator_::advance_to(BlockedMatrix<complex>& U, int k, double t) const {
  if (std::fabs(t - t_cur_) > tolerance_) {
    if (t_cur_ > t) throw InternalError("end time before start time!");
    if (verbose_) {
      std::cout << "Propagating from ";
      print_us(t_cur_);
      std::cout << " to ";
      print_us(t);
      std::cout << '\n';
    }
    BlockedMatrix<complex>& Ustep = interval_scratch_.blocked;
    interval_propagator(Ustep, t_cur_, t, k);
    if (Ustep.size()) U &= Ustep;
    if (verbose_ > 1) {
      std::cout << "Accumulated propagator at t=";
      print_us(t);
      std::cout << '\n' << U << '\n';
    }
  }
  t_cur_ = t;
}

// Corrects pulses still running at t2 for the part of them inside the interval. For a pulse begun
// at 3 us, the interval 0 to 5 us gives d = 2 us, and 4 to 5 us gives 1 us. The count in
// offres_count_ lets the search stop early.
void BaseSequencePropagator_::correct_offsets(BlockedMatrix<complex>& U, int k, double t1,
                                              double t2) const {
  int found = 0;
  for (std::size_t i = 0; i < nchannels_ && found < offres_count_; i++) {
    const ChannelState& C = states_(i);
    if (C.state != On || C.current == C.end) continue;
    RFEvent& event = *C.current->event;
    if (!event.needs_correction()) continue;
    found++;
    const double s = std::max(t1, C.timebase + C.current->start);
    const double d = t2 - s;
    if (d < 0.0) throw InternalError("This shouldn't happen!");
    if (d > tolerance_) {
      event.correct_partial(U, k, d);
      if (verbose_) {
        std::cout << "After off-resonance correction on channel " << i << '\n';
        if (verbose_ > 1) std::cout << U << '\n';
      }
    }
  }
}

// Each pass looks for the earliest event boundary up to t2, advances to it and handles that one
// change. When no channel offers one, the rest of the interval is filled and the loop ends.
void BaseSequencePropagator_::propagate(BlockedMatrix<complex>& U, int k, double t1,
                                        double t2) const {
  if (t1 > t2) throw InvalidParameter("SequencePropagator: start time is after end time!");
  const double tol = tolerance_;
  for (;;) {
    double best = t2;
    std::size_t chosen = nchannels_;
    for (std::size_t i = nchannels_; i--;) {
      ChannelState& C = states_(i);
      if (C.state == Terminated) continue;
      // A channel past its last entry is here just for its transient, which is cleared once the
      // interval reaches beyond the end of the pulse.
      if (C.current == C.end) {
        if (t2 - tol > C.transient_end) clear_transient(i, U, k);
        continue;
      }
      const TimedEvent& e = *C.current;
      // The transient is cleared only if the next entry is not due now; an entry that follows
      // directly finds it still running.
      if (C.state == Transient && C.timebase + e.start > t_cur_ + tol &&
          t2 - tol > C.transient_end)
        clear_transient(i, U, k);
      double c;
      bool take;
      if (e.start != e.end) {
        if (C.state == On) {
          c = C.timebase + e.end;
          // Ends are taken up to tol after best, while finite starts must lie more than tol before
          // it. So at a shared time an end goes before a start on another channel, and a pulse
          // starting at t2 is left to the next interval.
          take = best > c - tol;
        } else {
          c = C.timebase + e.start;
          take = best > c + tol;
        }
      } else {
        c = C.timebase + e.start;
        // The sync mark decides which side of a boundary an instant event falls on. For one
        // exactly at t2 and a nonzero tol, '+' defers it to the next interval and '-' applies it
        // in this one; without a mark it is applied too, with a warning unless the interval is
        // empty.
        const double m = e.sync == '+' ? -tol : e.sync == '-' ? tol : 0.5 * tol;
        take = best + m > c;
        if (take && e.sync != '-' && c == t2 && t1 != t2) event_on_boundary_warning.raise();
      }
      if (take) {
        best = c;
        chosen = i;
      }
    }

    if (chosen == nchannels_) {
      if (std::fabs(t_cur_ - t2) > tol) advance_to(U, k, t2);
      if (offres_count_ > 0) correct_offsets(U, k, t1, t2);
      t_cur_ = t2;
      return;
    }

    if (std::fabs(best - t_cur_) > tol) advance_to(U, k, best);
    ChannelState& C = states_(chosen);
    const TimedEvent& e = *C.current;
    RFEvent& event = *e.event;
    if (C.state == On) {
      if (verbose_) {
        std::cout << "Channel " << chosen << ": finish event at t=";
        print_us(best);
        std::cout << '\n';
      }
      event.apply_end(U, current_rf_, k);
      // one channel: a residue of the subtraction is no RF (an RF Hamiltonian that holds
      // nothing is left alone)
      if (nchannels_ == 1 && current_rf_.size() && current_rf_.elements() &&
          std::fabs(real(current_rf_.row().front())) < 1e-6)
        current_rf_.kill();
      if (event.needs_correction()) offres_count_--;
      // The state is set before advance, because advance may reach the end of the list and replace
      // it with Terminated.
      C.state = transient_running(C) ? Transient : Resting;
      advance(chosen);
      t_cur_ = best;
    } else if (event.duration() == 0.0) {
      if (verbose_) {
        std::cout << "Channel " << chosen << ": applying zero duration event at t=";
        print_us(best);
        std::cout << '\n';
      }
      event.apply_event(U, current_rf_, k);
      advance(chosen);
    } else {
      // Taken before advance, which can move the time base on by a period.
      C.transient_end = C.timebase + e.end;
      bool whole = false;
      if (whole_events_) {
        if (!event.generator()) throw Failed("RFEvent: no pulse generator");
        // A pulse whose generator includes the system Hamiltonian can be applied in one piece if
        // it ends by t2. A pulse from 3 to 8 us is applied whole for t2 = 10 us, and t_cur_ jumps
        // to 8 us; for t2 = 6 us it is started and stays On.
        whole = event.generator()->has_Hsys() && t2 > C.transient_end - tol;
      }
      if (whole) {
        event.apply_event(U, current_rf_, k);
        advance(chosen);
        t_cur_ = C.transient_end;
        if (verbose_) {
          std::cout << "Channel " << chosen << ": applying finite event at t=";
          print_us(best);
          std::cout << '\n';
        }
        if (transient_running(C)) C.state = Transient;
      } else {
        if (verbose_) {
          std::cout << "Channel " << chosen << ": starting finite event at t=";
          print_us(best);
          std::cout << '\n';
        }
        event.apply_start(U, k);
        start_event(chosen);
      }
    }
    if (verbose_ > 1) {
      std::cout << "Accumulated propagator at t=";
      print_us(t_cur_);
      std::cout << '\n' << U << '\n';
    }
  }
}

// Finds a time after which both Hamiltonian and sequence repeat, or 0 if there is none. Channels
// with periods of their own always give 0.
double BaseSequencePropagator_::characteristic_period() const {
  if (!channel_periods_.empty()) {
    if (hint_ != 0.0) no_unique_period_warning.raise();
    return 0.0;
  }
  const double Ph = hamiltonian_period();
  const double Ps = sequence_period_;
  // a sequence that does not repeat has no period, and no hint can be a multiple of it
  if (Ps == 0.0) {
    if (hint_ != 0.0) sync_hint_multiple_warning.raise();
    return 0.0;
  }
  if (hint_ != 0.0) {
    // The hint must fit both periods; a static Hamiltonian, with Ph = 0, sets no condition.
    if ((Ph == 0.0 || check_sync(hint_ / Ph) != 0) && check_sync(hint_ / Ps) != 0) return hint_;
    sync_hint_multiple_warning.raise();
    return 0.0;
  }
  if (Ph == 0.0) return Ps;
  // The longer period serves if it is a multiple of the shorter: Ph = 100 us with Ps = 25 us gives
  // 100 us, with Ps = 40 us it gives 0.
  if (Ph > Ps) return check_sync(Ph / Ps) ? Ph : 0.0;
  return check_sync(Ps / Ph) ? Ps : 0.0;
}

// Replaces U with the propagator from t1 to t2. If more than two characteristic periods fit, one
// period is computed and raised to a power, and the remainder is propagated separately.
void BaseSequencePropagator_::propagate_periodic(BlockedMatrix<complex>& U, int k, double t1,
                                                 double t2) const {
  if (!active_ || std::fabs(t1 - t_cur_) > tolerance_) reset(t1);
  if (flags_ & nosync_flag) {
    U.kill();
    if (verbose_) std::cout << "Characteristic period: <ignored> (synchronisation disabled)\n";
    propagate(U, k, t1, t2);
    return;
  }
  const double P = characteristic_period();
  if (verbose_) {
    std::cout << "Characteristic period: ";
    if (P == 0.0)
      std::cout << "none\n";
    else {
      print_us(P);
      std::cout << '\n';
    }
  }
  if (P != 0.0 && t2 - t1 + tolerance_ > 2.0 * P) {
    const double periods = (t2 - t1 + tolerance_) / P;
    // the power is taken with an int exponent
    if (!(periods < 2147483648.0))
      throw InvalidParameter("Sequence: propagation spans more than 2147483647 periods");
    // For P = 100 us and an interval of 350 us, n is 3: the first period is cubed, the states move
    // on by 200 us and the last 50 us are propagated from t1 + 300 us.
    const int n = static_cast<int>(periods);
    BlockedMatrix<complex>& Up = work_blocked_;
    Up.kill();
    propagate(Up, k, t1, t1 + P);
    // the identity to any power is the identity
    if (Up.size())
      pow(U, Up, n);
    else
      U.kill();
    if (verbose_) {
      std::cout << "Accumulating propagator " << n << " times\n";
      if (verbose_ > 1) std::cout << U << '\n';
    }
    const double tn = t1 + n * P;
    // The channels are left as they stood at t1 + P here, so a later call from another time resets
    // them.
    if (std::fabs(t2 - tn) < tolerance_) return;
    // the state after the first period, moved on to t1 + nP
    const double shift = (n - 1) * P;
    // Time base and transient end move together with t_cur_, as all three are absolute times. The
    // RF sum needs no change, since the channels are at the same point of their cycle.
    for (std::size_t i = nchannels_; i--;) {
      states_(i).timebase += shift;
      states_(i).transient_end += shift;
    }
    t_cur_ += shift;
    propagate(U, k, tn, t2);
    return;
  }
  U.kill();
  propagate(U, k, t1, t2);
}

// Passes -1 in place of a block index.
void BaseSequencePropagator_::operator()(BlockedMatrix<complex>& U, double t1, double t2) const {
  propagate_periodic(U, -1, t1, t2);
}

void BaseSequencePropagator_::operator()(Matrix<complex>& U, std::size_t mz, std::size_t eig,
                                         double t1, double t2) const {
  BlockedMatrix<complex> one;
  propagate_periodic(one, static_cast<int>(block_index(mz, eig)), t1, t2);
  // The identity is handed on as an empty U, so callers must not expect a matrix of full size.
  if (one.size() == 0) {
    U.kill();
    return;
  }
  one.swap(U);
}

std::ostream& BaseSequencePropagator_::print(std::ostream& ostr) const {
  ostr << "Time origin: ";
  printtime(ostr, 2, origin_);
  ostr << "\nSynchronisation hint: ";
  if (hint_ == 0.0)
    ostr << "none\n";
  else
    ostr << hint_ * 1e6 << " us\n";
  if (!active_) return ostr << "Not active\n";
  ostr << "Last time: ";
  printtime(ostr, 2, t_cur_);
  ostr << "\nOff resonance pulses: " << offres_count_ << '\n';
  static const char* const names[] = {"Terminated", "Resting", "On", "Transient"};
  for (std::size_t i = 0; i < nchannels_; i++) {
    const ChannelState& C = states_(i);
    // Guards the lookup below: names is indexed by the state's value and must keep the order of
    // the enumeration.
    if (C.state > Transient) throw InternalError("Unknown channel state");
    ostr << i << ": " << names[C.state] << "  time base: ";
    printtime(ostr, 2, C.timebase);
    ostr << '\n';
  }
  return ostr;
}

namespace {

template <class H>
inline constexpr bool is_spinning = false;
template <class T>
inline constexpr bool is_spinning<BlockedSpinningHamiltonian<T>> = true;

// The constexpr branch means that only spinning Hamiltonians need a period() member; others report
// 0, meaning no period.
template <class H>
double rotor_period(const H& hamiltonian) {
  if constexpr (is_spinning<H>)
    return hamiltonian.period();
  else
    return 0.0;
}

}  // namespace

// Keeps a pointer to the Hamiltonian, which must outlive this object or be replaced through
// reassign.
template <class H>
BaseSequencePropagator<H>::BaseSequencePropagator(const H& hamiltonian,
                                                  const BaseList<Sequence>& sequences,
                                                  int verbose, int flags, double dt,
                                                  double origin, double period, double tolerance)
    : BaseSequencePropagator_(hamiltonian.generator(), rotor_period(hamiltonian), sequences,
                              verbose, flags, dt, origin, period, tolerance),
      hamiltonian_(&hamiltonian) {
  if constexpr (is_spinning<H>) {
    // a step that is not > 0 would never reach the end of an interval
    if (!(dt > 0.0))
      throw InvalidParameter(
          "SequencePropagator: integration timestep unspecified for time-dependent Hamiltonian");
    whole_events_ = false;
  } else {
    // Whole pulses are limited to one channel, since events on a second could fall inside the
    // pulse. The base constructor has already set nchannels_.
    whole_events_ = nchannels_ == 1;
  }
}

template <class H>
void BaseSequencePropagator<H>::reassign(const H& hamiltonian, const BaseList<Sequence>& sequences,
                                         int verbose, int flags, double dt, double origin,
                                         double period, double tolerance) {
  // Must run before whole_events_ is set, because it clears that flag and recounts the channels.
  BaseSequencePropagator_::reassign(hamiltonian.generator(), rotor_period(hamiltonian), sequences,
                                    verbose, flags, dt, origin, period, tolerance);
  hamiltonian_ = &hamiltonian;
  if constexpr (is_spinning<H>) {
    if (!(dt > 0.0))
      throw InvalidParameter(
          "SequencePropagator: integration timestep unspecified for time-dependent Hamiltonian");
    whole_events_ = false;
  } else {
    whole_events_ = nchannels_ == 1;
  }
}

// The step advance_to calls for each gap: it supplies the Hamiltonian, the RF now running and the
// time step dt_.
template <class H>
void BaseSequencePropagator<H>::interval_propagator(BlockedMatrix<complex>& U, double t1,
                                                    double t2, int k) const {
  interval_propagator_(U, *hamiltonian_, current_rf_, k, t1, t2, dt_);
}

template <class H>
bool BaseSequencePropagator<H>::isstatic() const {
  return !is_spinning<H>;
}

template <class H>
double BaseSequencePropagator<H>::hamiltonian_period() const {
  return rotor_period(*hamiltonian_);
}

// The member templates are defined in this source file, so a further Hamiltonian type needs its
// own line here to link.
template class BaseSequencePropagator<BlockedStaticHamiltonian<double>>;
template class BaseSequencePropagator<BlockedStaticHamiltonian<complex>>;
template class BaseSequencePropagator<BlockedDiagonalStaticHamiltonian>;
template class BaseSequencePropagator<BlockedSpinningHamiltonian<double>>;
template class BaseSequencePropagator<BlockedSpinningHamiltonian<complex>>;

}  // namespace korvex
