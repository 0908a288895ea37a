// The evolution of an indirect dimension and its increment propagators.
#include "sim/pulseq/ActionAcq.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

#include "korvex/Exceptions"
#include "korvex/NMR/BlockedOperator"
#include "korvex/Warnings"
#include "korvex/printtime"
#include "sim/input/Dimensions.h"
#include "sim/input/LogFiles.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/SystemVariables.h"
#include "sim/input/Tokens.h"
#include "sim/processing/ProcessEnvironment.h"
#include "sim/pulseq/CompSequence.h"
#include "sim/pulseq/SequenceTables.h"
#include "sim/pulseq/Transients.h"
#include "sim/state/AcquisitionTiming.h"
#include "sim/state/CalculationOptions.h"
#include "sim/state/HamiltonianChoice.h"
#include "sim/state/MainOptions.h"
#include "sim/state/MasterObj.h"
#include "sim/state/PulseqSettings.h"

namespace {

// Evolves the density matrix through an indirect dimension, one row at a time. exec compares the
// row wanted with the row reached, lets increment multiply one more dwell time onto an accumulated
// propagator, and has apply transform sigma with the product. An accumulation is kept per rotor
// phase, so rows must go up by one or return to 0 within each phase. set_synchronisation finds
// after how many dwell times the increments repeat, and increment uses that count to pick a cache
// slot. reset fixes the count, and a later increment that finds another count is an error.
ThreadWarning<korvex::Failed>& zero_duration_sw_warning() {
  static auto& w = *new ThreadWarning<korvex::Failed>("sw set with zero-duration acquisition sequence",
                                                      &program_warning, 3);
  return w;
}

ThreadWarning<korvex::Failed>& long_synchronisation_warning() {
  static auto& w = *new ThreadWarning<korvex::Failed>(
      "synchronisation period exceeds acquisition duration (indirect dimension)", &program_warning_once, 3);
  return w;
}

ThreadWarning<korvex::Failed>& idle_propagator_warning() {
  static auto& w = *new ThreadWarning<korvex::Failed>("indirect dimension propagator doesn't seem to do anything!",
                                                      &program_warning_once, 3);
  return w;
}

ThreadWarning<korvex::InternalError>& reuse_warning() {
  static auto& w =
      *new ThreadWarning<korvex::InternalError>("caught improper propagator re-use", &program_warning, 3);
  return w;
}

// The last dimension is the direct one: with a count of 2, dimension 0 is indirect and 1 is
// direct. A count of 0 or 1 makes every dimension direct.
bool direct_dimension(size_t dimension) {
  return dimension + 1 >= dimensions().acquisition_dimension_count;
}

void print_interval(const char* text, double t1, double t2) {
  std::cout << text;
  korvex::printtime(std::cout, 2, t1);
  std::cout << " to ";
  korvex::printtime(std::cout, 2, t2);
  std::cout << '\n';
}

}  // namespace

const flag_table& acq_flags() {
  static const flag_table table{{"putmatrix", ACQ_PUTMATRIX}};
  return table;
}

// A fragment of zero duration lifts the need for a spectral width. The width is checked before
// reset, which derives the dwell time and synchronisation from it.
ActionAcq::ActionAcq(CompSequenceBase* sequence, int flags, size_t dimension)
    : sequence_(sequence), dimension_(dimension), flags_(flags) {
  bool need_sw = true;
  if (sequence_) {
    pulseq().rf_used = true;
    pulseq().event_has_rf = true;
    if (sequence_->duration_rebuilding() == 0.0) {
      if (sw() != 0.0) zero_duration_sw_warning().raise();
      processing2D = false;
      need_sw = false;
    }
  }
  if (need_sw && sw() == 0.0) {
    // An interactive optimisation gets an exception in place of the program exit below.
    if (interactive_optimisation) throw korvex::Failed("Spectral width has not been set");
    parser_printcontext(std::cerr) << "Spectral width for dimension " << (dimension_ + 1) << " has not been set\n";
    error_exit(3);
  }
  reset();
}

// Returns 0 for an unset width and also for an indirect dimension beyond the four table entries.
double ActionAcq::sw() const {
  if (direct_dimension(dimension_)) return sw_hertz;
  return dimension_ < 4 ? dimensions().indirect_sw_table[dimension_] : 0.0;
}

const char* ActionAcq::width_name() const {
  static const char* const names[] = {"sw1", "sw2", "sw3", "sw4"};
  if (direct_dimension(dimension_)) return "sw";
  return dimension_ < 4 ? names[dimension_] : "sw";
}

// A dwell time of 0 stands for "no width set" and avoids a division by zero; set_synchronisation
// tests for it.
double ActionAcq::dwell() const {
  const double width = sw();
  return width == 0.0 ? 0.0 : 1.0 / width;
}

// Zero or negative point counts become 0, so the cast to an unsigned type cannot give a huge
// length.
size_t ActionAcq::length() const {
  if (direct_dimension(dimension_)) return np_points > 0 ? static_cast<size_t>(np_points) : 0;
  return dimension_ < 4 && dimensions().increments_table[dimension_] > 0
             ? static_cast<size_t>(dimensions().increments_table[dimension_])
             : 0;
}

std::ostream& ActionAcq::print(std::ostream& ostr) const {
  ostr << "acq (dimension " << (dimension_ + 1) << ")";
  if (count_)
    ostr << " (x" << count_ << ") ";
  else
    ostr << " (aperiodic) ";
  if (sequence_) ostr << sequence_->name();
  if (flags_) {
    ostr << ' ';
    print_flags(ostr, acq_flags(), flags_);
  }
  return ostr;
}

// Takes the fragment's own synchronisation time if it has one, else the longest of the RF period,
// rotor period and dwell time, and checks that the others divide it. Spinning at 10 kHz with a
// width of 40 kHz and no fragment gives periods of 100 us and 25 us, so the count is 4. Without
// spinning or a fragment the period is the dwell time itself and the count is 1: one propagator
// serves every increment.
size_t ActionAcq::set_synchronisation(double& synctime) {
  const double w = dwell();
  const bool spinning = spin_rate != 0.0;
  const double r = spinning ? 1.0 / std::fabs(spin_rate) : 0.0;
  double s = 0.0, d = 0.0;
  if (sequence_) {
    s = sequence_->synctime();
    const double length = sequence_->duration_rebuilding();
    // A cw fragment has no RF period, so d stays 0 and sets no condition.
    if (!sequence_->iscw()) {
      d = length;
      if (d == 0.0 && spinning) input_error("Zero duration sequences incompatible with MAS");
    }
    check_periods_per_dwell(width_name(), sw(), length, "periods of the acquisition sequence");
  }
  check_periods_per_dwell(width_name(), sw(), r, "rotor periods");
  synchronisation_time period{s != 0.0 ? s : std::max({d, r, w})};
  size_t count = 0;
  if (period.time != 0.0) {
    if (r != 0.0) period.check_divides("MAS period", r);
    // The time is tested again after each check, because a check may leave it at 0, meaning no
    // synchronisation.
    if (period.time != 0.0 && d != 0.0) period.check_divides("RF period", d);
    if (period.time != 0.0 && w != 0.0) {
      const int n = period.check_divides("indirect dwell time", w);
      count = period.time != 0.0 ? static_cast<size_t>(n) : 0;
    }
    // Without a dwell time there is nothing to count in, so the result is aperiodic.
    if (w == 0.0) period.time = 0.0;
  }
  synctime = period.time;
  if (sequence_ && spinning && w != 0.0) sequence_->checksync(w);
  return count;
}

void ActionAcq::reset() {
  if (tracing_general()) std::cout << "Resetting acq in dimension " << (dimension_ + 1) << '\n';
  // Entries of accumulated_ stay allocated; current() hands them out again and empties them first.
  used_ = 0;
  double synctime = 0.0;
  count_ = set_synchronisation(synctime);
  // A period longer than the dimension means no increment propagator is ever repeated within it.
  if (length() < count_) {
    char extra[160];
    std::snprintf(extra, sizeof extra,
                  ": synchronisation period in dimension %zu (%zu dwell times) exceeds length of the dimension",
                  dimension_ + 1, count_);
    long_synchronisation_warning().raise(extra);
  }
  // Once, and again when it changes, not at every orientation.
  if (verbose_general() && count_ != reported_count_) {
    reported_count_ = count_;
    if (verbose_level > 1 && synctime != 0.0)
      std::cout << "Acq synchronisation time: " << synctime * 1e6 << " us\n";
    std::cout << "Acquisition RF / MAS synchronised in dimension " << (dimension_ + 1) << ": ";
    if (count_)
      std::cout << "Yes (x" << count_ << ")\n";
    else
      std::cout << "No\n";
  }
}

// Level 0 keeps the cache unless the fragment was rebuilt, since old propagators would then
// describe the old fragment.
void ActionAcq::flush(int level) {
  if (level == 0 && !(sequence_ && rebuilt_in_last_pass(*sequence_))) return;
  if (tracing_general()) {
    std::cout << "Flushing propagator cache for ";
    print(std::cout);
    std::cout << '\n';
  }
  cache_.kill();
  // The phases belong to the slots by index, so both lists are emptied together.
  cache_phases_.kill();
}

void ActionAcq::propagator(MasterObj& master, korvex::BlockedMatrix<korvex::complex>& U, double t1,
                           double t2) const {
  if (sequence_)
    master.propagator(U, *sequence_, t1, t2, t1);
  else
    master.propagator(U, t1, t2);
}

// Increment i covers one dwell time from s + i * dwell: with s = 0 and a dwell of 25 us, increment
// 3 runs from 75 to 100 us. The propagator comes from a cache slot or is computed into work_.
void ActionAcq::increment(MasterObj& master, size_t i, double s) {
  const double w = dwell();
  const double t1 = s + static_cast<double>(i) * w;
  const double t2 = t1 + w;
  double synctime = 0.0;
  // Slots are chosen by count_, so a changed count would pair increments with the wrong
  // propagators.
  if (set_synchronisation(synctime) != count_)
    input_error("synchronisation of indirect dimension has changed between increments");
  const bool general = verbose_general();
  const korvex::BlockedMatrix<korvex::complex>* U = &work_;
  // One slot per residue; the increments stop short of the length of the dimension, so a
  // synchronisation of more dwell times than that needs no slot beyond it (a slow rotor
  // would otherwise ask for millions of empty ones).
  const size_t slots = std::min(count_, length());
  // With a count of 4, increments 1, 5 and 9 share slot 1. A count of 0 means no repetition and
  // bypasses the cache.
  const size_t j = count_ != 0 ? i % count_ : 0;
  if (count_ != 0 && option_cache != 0 && j < slots) {
    if (cache_.size() != slots) {
      cache_.create(static_cast<long>(slots));
      cache_phases_.create(static_cast<long>(slots), 0.0);
    }
    const double phase = get_rotor_phase(t1);
    korvex::BlockedMatrix<korvex::complex>& slot = cache_(j);
    // A slot is valid only for the rotor phase at which it was made. If the phase differs by more
    // than 1e-5 the slot is emptied and computed again below.
    if (!slot.empty() && std::fabs(cache_phases_(j) - phase) > 1e-5) {
      slot.kill();
      if (general) reuse_warning().raise();
    }
    if (general) print_interval(slot.empty() ? "Creating cached propagator from t=" : "Using cached propagator from t=", t1, t2);
    if (slot.empty()) {
      propagator(master, slot, t1, t2);
      cache_phases_(j) = phase;
    }
    U = &slot;
  } else {
    if (general) print_interval("Determining acquisition propagator from ", t1, t2);
    propagator(master, work_, t1, t2);
  }
  if (tracing_general()) std::cout << *U << '\n';
  store_transient_state(transient_states_, t2);
  // An empty propagator stands for no evolution, so the product stays as it is.
  if (U->empty()) return;
  korvex::BlockedMatrix<korvex::complex>& accumulated = current().U;
  if (accumulated.empty()) {
    // Copied, not swapped, because U may point at a cache slot that later increments need.
    accumulated = *U;
  } else {
    // The later increment goes on the left, as time order requires. The product is formed in a
    // separate matrix and swapped in, since accumulated is also an operand.
    korvex::Multiply(product_, *U, accumulated);
    accumulated.swap(product_);
  }
}

// Finds the entry by exact comparison of rotor phases; without spinning the phase is fixed at 0,
// so one entry serves. Adding an entry can move the vector's storage, so a returned reference must
// not be held across a call for a new phase.
ActionAcq::accumulation& ActionAcq::current() {
  const double phase = spin_rate == 0.0 ? 0.0 : get_rotor_phase(0.0);
  for (size_t i = 0; i < used_; ++i)
    if (accumulated_[i].rotor_phase == phase) return accumulated_[i];
  if (used_ == accumulated_.size()) accumulated_.emplace_back();
  accumulation& made = accumulated_[used_++];
  made.rotor_phase = phase;
  // With -1 as the row reached, the first row accepted by exec is 0.
  made.index = -1;
  made.U.kill();
  return made;
}

// An empty product raises a warning and leaves sigma unchanged. The matrix is written before that
// test, so an empty one is written too.
void ActionAcq::apply(korvex::BlockedOperator& sigma, bool putmatrix) {
  const korvex::BlockedMatrix<korvex::complex>& accumulated = current().U;
  if (putmatrix) {
    if (logfile_controller* log = current_logfile())
      log->write(accumulated, "propagator");
    else
      std::cout << "propagator\n" << accumulated << '\n';
  }
  if (accumulated.empty())
    idle_propagator_warning().raise();
  else
    sigma.unitary_simtrans(accumulated);
}

void ActionAcq::exec(MasterObj& master, korvex::BlockedOperator& sigma, double& t) {
  if (inside_control)
    input_error("acq cannot be inside control / loop structure - did you mean to use acqn or acqpoint?");
  const int k = static_cast<int>(current_increment(dimension_));
  // This reference survives the call to increment below, which looks up the same phase and so
  // finds this entry without adding one.
  accumulation& state = current();
  if (tracing_general())
    std::cout << "Dimension: " << dimension_ << "  Current index: " << state.index << "  New index: " << k << '\n';
  const double start = t;
  if (k != state.index) {
    // An outer dimension moving on brings this one back to its first increment: it starts
    // again from no evolution (the increment propagators stay cached).
    if (k == 0 && state.index > 0) {
      state.U.kill();
      transient_states_.clear();
    } else if (k != state.index + 1) {
      // U holds the product up to state.index only, so a skipped row would leave a gap in the
      // evolution.
      input_error("ActionAcq: out of order increment");
    }
    state.index = k;
    if (tracing_general()) std::cout << "Incrementing dimension " << (dimension_ + 1) << '\n';
    // Row 0 has no evolution: sigma and t stay as they are.
    if (k == 0) return;
    // Row k needs increments 0 to k - 1, and the earlier ones are already in U. This relies on
    // each row starting from the same time t.
    increment(master, static_cast<size_t>(k - 1), start);
  }
  // Row 0 may be executed again with the index already at 0, which must not reach apply with an
  // empty product.
  if (state.index == 0) return;
  apply(sigma, (flags_ & ACQ_PUTMATRIX) != 0);
  // For row 3 with a dwell of 25 us, t moves on by 75 us, though just one increment was added in
  // this call.
  t = start + static_cast<double>(state.index) * dwell();
}

// Counts the cached and accumulated propagators, not the scratch matrices work_ and product_.
korvex::memory_usage ActionAcq::usage() const {
  korvex::memory_usage total{};
  const auto add = [&total](const korvex::BlockedMatrix<korvex::complex>& m) {
    if (m.empty()) return;
    total.items += m.elements();
    total.bytes += m.elements() * sizeof(korvex::complex);
  };
  for (size_t i = 0; i < cache_.size(); ++i) add(cache_(i));
  // Entries from used_ onwards are leftovers from before a reset and are not counted.
  for (size_t i = 0; i < used_; ++i) add(accumulated_[i].U);
  return total;
}
