// The acquisition directives of the direct dimension and their factories.
#include "sim/pulseq/ActionDirectAcq.h"

#include <cmath>
#include <iostream>
#include <memory>
#include <string>

#include "korvex/Exceptions"
#include "korvex/NMR/BlockedOperator"
#include "korvex/Warnings"
#include "korvex/printtime"
#include "sim/input/Dimensions.h"
#include "sim/input/ParBlock.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/SystemVariables.h"
#include "sim/input/Tokens.h"
#include "sim/input/Variable.h"
#include "sim/pulseq/CompSequence.h"
#include "sim/pulseq/SequenceTables.h"
#include "sim/state/AcquisitionOptions.h"
#include "sim/state/AcquisitionTiming.h"
#include "sim/state/CalculationState.h"
#include "sim/state/OperatorSpecs.h"
#include "sim/state/PulseqSettings.h"
#include "sim/state/RunHooks.h"

// Creates and runs the acquisition directives of the direct dimension. The factories use the
// dimension count and direct_state to tell indirect from direct acquisitions, read the arguments
// in their fixed order and register what they make, so the state must be reset before each block
// is parsed. At run time, a full acq checks its settings and prepares its timing in flush, then
// leaves the work to a hook, while acqn combines an evolution object with a single-point detector.
size_t acquired_points = 0;

namespace {

// 0 no direct acquisition yet in the block, 1 only acqn / acqpoint, 2 a full acq.
int direct_state = 0;
// Unlike direct_state, this is not cleared for a new block, so it remembers an acquisition from an
// earlier one.
bool direct_acquisition_seen = false;

ThreadWarning<korvex::Failed>& direct_zero_duration_sw_warning() {
  static auto& w = *new ThreadWarning<korvex::Failed>("sw specified with zero duration acquisition sequence",
                                                      &program_warning, 3);
  return w;
}

ThreadWarning<korvex::Failed>& whole_fid_warning() {
  static auto& w = *new ThreadWarning<korvex::Failed>(
      "acquiring complete FID using acqn is inefficient - use normal acq if possible", &program_warning_once, 3);
  return w;
}

ThreadWarning<korvex::Failed>& direct_zero_points_warning() {
  static auto& w = *new ThreadWarning<korvex::Failed>("acquisition with zero data points to acquire",
                                                      &program_warning_once, 3);
  return w;
}

// The angle comes in degrees: 0 gives 1, and 90 gives i to within rounding.
korvex::complex phase_factor(double degrees) {
  const double radians = degrees * (3.14159265358979323846 / 180.0);
  return korvex::complex(std::cos(radians), std::sin(radians));
}

bool in_direct_dimension() {
  const size_t dimension_count = dimensions().acquisition_dimension_count;
  const size_t counter = static_cast<size_t>(acquisition_count);
  // With two dimensions, a count of 0 is indirect and a count of 1 is direct. After an acqpoint
  // the count is 2 and direct_state 1, which still allows more; after a full acq direct_state is 2
  // and the test fails. Adding 1 to the counter, not subtracting it from the dimension count,
  // avoids unsigned wrap-around at zero dimensions.
  return counter + 1 == dimension_count || (counter == dimension_count && direct_state == 1);
}

// An optional fragment name ("-" for none).
CompSequenceBase* parse_fragment() {
  if (!parser_nextisargument()) return nullptr;
  const char* name = parse_string(0);
  // A dash gives null just like a missing name, but holds the place so that a synchronisation time
  // can follow.
  if (std::string(name) == "-") return nullptr;
  // The list test applies only if no fragment has the name, so a fragment wins over a list of the
  // same name.
  if (!get_sequence_fragments().count(name) && get_cycled_sequences().count(name))
    input_error(std::string("acq takes a fragment, not a list: ") + name +
                " is a list of fragments (store " + name + " [...] or {...})");
  return find_named_entry(get_sequence_fragments(), name, "sequence");
}

}  // namespace

// ---- acq in the direct dimension

ActionDirectAcq::ActionDirectAcq(CompSequenceBase* sequence, double phase, double synctime)
    : sequence_(sequence), phase_(phase), synctime_(synctime) {}

void ActionDirectAcq::printvariablename(std::ostream& ostr, int subsid) const {
  ostr << (subsid == 4 ? "acq_phase" : "acq_synctime");
}

// The numbers 4 and 15 are those given to the Variable links in make_acquisition. The
// synchronisation time arrives in microseconds and is stored in seconds, so 50 becomes 5e-5; the
// phase stays in degrees.
void ActionDirectAcq::set(double value, int subsid) {
  switch (subsid) {
    case 4:
      phase_ = value;
      return;
    case 15:
      if (value < 0.0) input_error("acq: synctime cannot be negative");
      synctime_ = 1e-6 * value;
      return;
  }
  throw korvex::InternalError("ActionDirectAcq::set");
}

korvex::complex ActionDirectAcq::scale() const { return phase_factor(phase_); }

std::ostream& ActionDirectAcq::print(std::ostream& ostr) const {
  ostr << "acq (direct) " << phase_;
  if (sequence_) ostr << ' ' << sequence_->name();
  if (synctime_ != 0.0) ostr << ' ' << synctime_ * 1e6;
  return ostr;
}

void ActionDirectAcq::flush(int level) {
  // Checked once the input is read: the par block is where np and sw belong.
  if (sw_hertz < 0.0) block_input_error("par", "sw cannot be <0.0");
  // A missing np is tested before an invalid one, so that the user gets the more specific message.
  if (np_points < 1 && !par_np_set())
    block_input_error("par", "np not set in the par block (the acquisition needs it)");
  if (np_points < 1) block_input_error("par", "np cannot be <1");
  // A fragment of zero duration gives no time step, so sw is not required and only draws a
  // warning. In the other cases more than one point needs sw, while a single point needs no
  // spacing.
  if (sequence_ && sequence_->duration_rebuilding() == 0.0) {
    if (sw_hertz != 0.0) direct_zero_duration_sw_warning().raise();
  } else if (sw_hertz == 0.0 && np_points > 1) {
    block_input_error("par", "sw unset (or zero) for direct acquisition with >1 data points");
  }
  if (sw_hertz == 0.0 && acquisition_mode != 0)
    block_input_error("par", "frequency domain calculation requires sw to be set");
  // Without a fragment, a level never forces new timing, so prepare runs from here just once. With
  // a fragment, FLUSH_GAMMA alone keeps the timing unless the fragment itself needs a fresh
  // set-up.
  const bool fresh = sequence_ && (level > FLUSH_GAMMA || needs_fresh_setup(*sequence_));
  if (fresh || !prepared_) prepare();
}

void ActionDirectAcq::prepare() {
  acquisition_mode_hook(*this);
  // Set only after the hook has returned; if the first preparation throws, the next flush tries
  // again.
  prepared_ = true;
}

void ActionDirectAcq::exec(MasterObj& master, korvex::BlockedOperator& sigma, double& t) {
  direct_acquire_hook(master, *this, sigma, t);
}

// ---- acqpoint

void ActionAcqPoint::printvariablename(std::ostream& ostr, int) const { ostr << "acq_phase"; }

std::ostream& ActionAcqPoint::print(std::ostream& ostr) const { return ostr << "acqpoint " << phase_; }

korvex::complex ActionAcqPoint::scale() const { return phase_factor(phase_); }

void ActionAcqPoint::exec(MasterObj&, korvex::BlockedOperator& sigma, double& t) {
  if (tracing_general()) {
    std::cout << "Acquiring single data point at t=";
    korvex::printtime(std::cout, 2, t);
    std::cout << '\n';
  }
  // The factor is computed at each call, so a phase changed through set takes effect at the next
  // point.
  acquire_point_hook(current_data_set(), scale(), sigma);
}

// ---- acqn

ActionAcqN::ActionAcqN(size_t count, CompSequenceBase* sequence, int flags, double phase, size_t dimension)
    : count_(count), evolution_(sequence, flags, dimension), point_(phase) {}

void ActionAcqN::printvariablename(std::ostream& ostr, int) const { ostr << "acq_phase"; }

std::ostream& ActionAcqN::print(std::ostream& ostr) const {
  ostr << "acqn " << count_;
  if (evolution_.sequence()) ostr << ' ' << evolution_.sequence()->name();
  return ostr;
}

void ActionAcqN::exec(MasterObj& master, korvex::BlockedOperator& sigma, double& t) {
  const double dwell = evolution_.dwell();
  if (tracing_general()) {
    std::cout << "Acquiring " << count_ << " points at t=";
    korvex::printtime(std::cout, 2, t);
    std::cout << " with dwell time of " << dwell * 1e6 << " us\n";
  }
  evolution_.reset();
  // Every point is evolved from this copy, not from the previous point, so the starting matrix
  // must be kept before the loop changes sigma.
  start_ = sigma;
  // The test for a positive np_points comes first because a negative value would turn into a huge
  // unsigned number in the cast.
  if (np_points > 0 && count_ == static_cast<size_t>(np_points)) whole_fid_warning().raise();
  const bool putmatrix = (evolution_.flags() & ACQ_PUTMATRIX) != 0;
  // Detection comes before evolution: for a count of 3 the points are taken after 0, 1 and 2 dwell
  // times, and the last pass leaves sigma evolved for 3, ready for the next directive.
  for (size_t i = 0; i < count_; ++i) {
    point_.exec(master, sigma, t);
    evolution_.increment(master, i, t);
    // Restoring the start here also discards whatever detection did to sigma.
    sigma = start_;
    // The matrix flag is passed on for the first step only, so it acts once per run, not once per
    // point.
    evolution_.apply(sigma, putmatrix && i == 0);
  }
  // Brings the time into line with sigma: 4 points with a dwell of 10 us add 40 us.
  t += static_cast<double>(count_) * dwell;
}

// ---- the dimension state

bool have_direct_acquisition() { return direct_acquisition_seen; }

void reset_direct_acquisition_state() { direct_state = 0; }

void register_direct_acquisition(bool repeatable) {
  if (direct_state == 2) input_error("can't have more than one direct dimension acq");
  // The direct dimension counts once however many directives share it: acqpoint, acqpoint, acq
  // adds 1 in total while direct_state goes 1, 1, 2.
  if (direct_state == 0) acquisition_count++;
  direct_state = repeatable ? 1 : 2;
  direct_acquisition_seen = true;
}

// ---- factories

namespace {

// acq and acqn.
ActionCommand* make_acquisition(bool counted) {
  if (!in_direct_dimension()) {
    // Here the directive is not in the direct dimension, so a count that has already reached the
    // number of dimensions means one acquisition too many.
    if (static_cast<size_t>(acquisition_count) >= dimensions().acquisition_dimension_count)
      input_error("can't specify more acq's than dimensions!");
    if (counted) input_error("can't use acqn for indirect dimensions");
    CompSequenceBase* sequence = parse_fragment();
    const int flags = parse_flags(acq_flags());
    pulse_program_nontrivial = true;
    // The index is taken before the count goes up, so the first indirect acq gets dimension 0.
    ActionCommand* made = new ActionAcq(sequence, flags, static_cast<size_t>(acquisition_count));
    acquisition_count++;
    return made;
  }
  size_t count = 0;
  if (counted) {
    count = static_cast<size_t>(parse_unsigned(0));
    if (count == 0) direct_zero_points_warning().raise();
  }
  double phase = 0.0;
  // Arguments are positional, with phase before fragment; a missing phase leaves 0 degrees.
  if (parser_haveargument()) {
    Variable link(4);
    phase = parse_double(&link, 0);
  }
  CompSequenceBase* sequence = parse_fragment();
  if (!counted) {
    // acq propagates the fragment's RF channels; a fragment of delays alone on a system
    // without channels has none.
    if (sequence && rf_channel_nuclei().empty())
      input_error(std::string("can't acquire during sequence ") + sequence->name() +
                  " without active RF channels (add channels directive to spinsys block)");
    double synctime = 0.0;
    if (parser_haveargument()) {
      Variable link(15);
      synctime = 1e-6 * parse_double(&link, 0);
      if (synctime < 0.0) input_error("acq: synctime cannot be negative");
    }
    register_direct_acquisition(false);
    // Without a fragment, acq leaves the RF marks and pulse_program_nontrivial untouched.
    if (sequence) {
      pulseq().rf_used = true;
      pulseq().event_has_rf = true;
      pulse_program_nontrivial = true;
    }
    return new ActionDirectAcq(sequence, phase, synctime);
  }
  const int flags = parse_flags(acq_flags());
  pulse_program_nontrivial = true;
  // The pointer owns the directive until registration has succeeded, so an exception there does
  // not leak it.
  auto made = std::make_unique<ActionAcqN>(count, sequence, flags, phase,
                                           static_cast<size_t>(acquisition_count));
  register_direct_acquisition(true);
  return made.release();
}

}  // namespace

ActionCommand* make_acq() { return make_acquisition(false); }
ActionCommand* make_acqn() { return make_acquisition(true); }

ActionCommand* make_acqpoint() {
  if (!in_direct_dimension()) input_error("acqpoint can only be used in direct dimension");
  if (acquisition_mode != 0) input_error("acqpoint can not be used in frequency (histogram) mode");
  // The phase is read without testing for an argument first, unlike in acq and acqn.
  Variable link(4);
  const double phase = parse_double(&link, 0);
  pulse_program_nontrivial = true;
  ActionCommand* made = new ActionAcqPoint(phase);
  register_direct_acquisition(true);
  return made;
}
