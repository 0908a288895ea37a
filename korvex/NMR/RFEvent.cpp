/*
 * Implements the timed events of an RF channel: hard, soft and CW pulses and changes of offset.
 * Setters only mark an event invalid; the matrices are rebuilt by update() at the next use, when
 * the event is invalid, its store has been emptied or the generator's stamp has moved. A pulse
 * acts either in one step through apply_event, or as a sequence of apply_start, add_Hrf, the
 * caller's own evolution and apply_end. The stored matrices are charged to a shared counter and
 * dropped after use once its limit is reached.
 */
#include "korvex/NMR/RFEvent"

#include <bit>
#include <cmath>
#include <iostream>

#include "korvex/Exceptions"
#include "korvex/detail/angles.h"
#include "korvex/list_print"
#include "korvex/printtime"

namespace korvex {

namespace {

std::size_t stored(const BlockedMatrixC& m) { return m.size() ? m.elements() : 0; }

// U = diag(f) U, or the one block of U with row `block` of f.
void left_diagonal(BlockedMatrixC& U, const ListList<complex>& f, int block) {
  auto apply = [](Matrix<complex>& m, const BaseList<complex> d) {
    if (m.empty()) return;
    if (d.size() != m.rows()) throw Mismatch("multiply_ip<2,1>", d.size(), m.rows());
    for (std::size_t i = 0; i < m.rows(); i++)
      for (std::size_t j = 0; j < m.cols(); j++) m(i, j) *= d(i);
  };
  // With a block selected, U holds that block alone while f still lists the factors of all blocks.
  if (block >= 0) {
    apply(U[0], f(static_cast<std::size_t>(block)));
    return;
  }
  if (f.rows() != U.size()) throw Mismatch("BlockedMatrix&=", f.rows(), U.size());
  for (std::size_t b = U.size(); b-- > 0;) apply(U[b], f(b));
}

// One block of a stored matrix as a one-block blocked matrix.
BlockedMatrixC block_of(const BlockedMatrixC& m, int block) {
  if (block < 0) return m;
  return BlockedMatrixC(Matrix<complex>(m[static_cast<std::size_t>(block)]));
}

// U = m U for every block (block < 0), or for the one block U holds, without a copy of m.
void multiply_left(BlockedMatrixC& U, const BlockedMatrixC& m, int block) {
  if (block < 0) {
    U &= m;
    return;
  }
  const Matrix<complex>& factor = m[static_cast<std::size_t>(block)];
  // The direct product is used only when U has one filled block of matching size. Other cases,
  // such as an empty U, are left to the blocked operator at the price of a copy.
  if (U.size() == 1 && !U.front().empty() && factor.rows() == U.front().rows() &&
      factor.cols() == factor.rows())
    U.front() &= factor;
  else
    U &= block_of(m, block);
}

// U = A^dagger U, block by block.
void conj_transpose_left(BlockedMatrixC& U, const BlockedMatrixC& A) {
  for (std::size_t b = U.size(); b-- > 0;) {
    Matrix<complex>& u = U[b];
    const Matrix<complex>& a = A[b];
    if (u.empty()) continue;
    // Each new element needs a full column of the old u, so the product is collected in r and
    // copied back afterwards.
    Matrix<complex> r(static_cast<long>(u.rows()), static_cast<long>(u.cols()), complex(0.0));
    for (std::size_t i = 0; i < u.rows(); i++)
      for (std::size_t j = 0; j < u.cols(); j++)
        for (std::size_t k = 0; k < u.rows(); k++) r(i, j) += conj(a(k, i)) * u(k, j);
    u = r;
  }
}

}  // namespace

// Call this after the matrices are filled, since it charges their present size. The charge comes
// before the test, so the event that brings the total up to the limit is itself marked for
// discarding.
void PulsePropagators::account(const PulseGeneratorBase* generator) {
  if (!generator) throw Failed("RFEvent: no pulse generator");
  counter = generator->counter();
  if (counter) {
    *counter += static_cast<std::int64_t>(bytes());
    discard = counter->count() >= counter->limit();
  } else {
    discard = false;
  }
}

std::size_t PulsePropagators::bytes() const noexcept {
  // A complex element takes 16 bytes, two doubles, so a 4 x 4 Uoverall with a 4 x 4 Hrf counts 16
  // * 32 = 512. Ufinish is left out.
  return 16 * (stored(Uinitial) + stored(Uoverall) + stored(Hrf));
}

void PulsePropagators::clear() {
  // The charge is withdrawn while the matrices still exist, because bytes() is zero after the
  // kills. A second clear therefore subtracts nothing.
  if (counter) *counter += -static_cast<std::int64_t>(bytes());
  Uinitial.kill();
  Uoverall.kill();
  Hrf.kill();
}

std::ostream& PulsePropagators::print(std::ostream& ostr) const {
  if (Uoverall.size()) ostr << "U overall:\n" << Uoverall;
  if (Uinitial.size()) ostr << "U initial:\n" << Uinitial;
  if (Hrf.size()) ostr << "Hrf\n" << Hrf << '\n';
  if (Ufinish.rows()) ostr << "U finish (offset correction): " << Ufinish << '\n';
  return ostr;
}

RFEvent::RFEvent(PulseGeneratorBase* generator, double duration, double nominal_duration)
    : generator_(generator),
      duration_(duration),
      nominal_duration_(nominal_duration),
      valid_(generator == nullptr) {
  if (duration < 0.0 || nominal_duration < 0.0)
    throw InvalidParameter("RFEvent: duration cannot be negative");
}

PulseGeneratorBase& RFEvent::checked_generator() const {
  if (!generator_) throw Failed("RFEvent: no pulse generator");
  return *generator_;
}

void RFEvent::duration(double) { throw Failed("duration: can't set duration for this RFEvent"); }
void RFEvent::correct_partial(BlockedMatrixC&, int, double) {
  throw InternalError("correct_partial shouldn't be called for this RFEvent");
}
void RFEvent::apply_start(BlockedMatrixC&, int) {
  throw InternalError("apply_start shouldn't be called for this RFEvent");
}
void RFEvent::apply_end(BlockedMatrixC&, BlockedMatrixC&, int) {
  throw InternalError("apply_end shouldn't be called for this RFEvent");
}
void RFEvent::offset(double) { throw Failed("offset cannot be set for this RFEvent"); }

// Places the event on the time grid defined by R: '-' ends it at t, '|' centres it there and '+'
// starts it there. The nominal duration becomes the rounded length. With duration 3, t = 10, sync
// '|' and an R that rounds down to even numbers, 8.5 and 11.5 become 8 and 10, so it is 2.
void RFEvent::synchronise(double& start, double& end, char sync,
                          const UnaryFunction<double, double>& R, double t, double) {
  if (duration_ == 0.0) {
    start = end = R(t);
    return;
  }
  switch (sync) {
    case '-':
      end = R(t);
      start = R(t - duration_);
      break;
    case '|':
      start = R(t - 0.5 * duration_);
      end = R(t + 0.5 * duration_);
      break;
    case '+':
      start = R(t);
      end = R(t + duration_);
      break;
    default:
      throw Failed("synchronise: unknown sync type");
  }
  // Equal times are refused too: a finite event must not vanish through rounding.
  if (end <= start) throw Failed("synchronise: finite duration event rounded to a duration <0!");
  // The tip angle of a pulse depends on its nominal duration, so pulses go through the setter that
  // also invalidates the stored matrices; for other events the number alone is enough.
  if (auto* pulse = dynamic_cast<RFPulseEvent*>(this))
    pulse->nominal_duration(end - start);
  else
    nominal_duration_ = end - start;
}

RFPulseEvent::RFPulseEvent(PulseGeneratorBase* generator, int flags, double duration,
                           double nominal_duration, double vrf, double phase)
    : RFEvent(generator, duration, nominal_duration), flags_(flags), vrf_(vrf), phase_(phase) {}

RFPulseEvent::RFPulseEvent(const RFPulseEvent& other)
    : RFEvent(other),
      stamp_(other.stamp_),
      flags_(other.flags_),
      vrf_(other.vrf_),
      phase_(other.phase_),
      store_(other.store_) {
  // The copy holds matrices of its own, so they are charged to the shared counter a second time.
  if (store_.counter) *store_.counter += static_cast<std::int64_t>(store_.bytes());
}

double RFPulseEvent::tip() const noexcept {
  // The number of turns times 2 pi: 50000 Hz for 5 us is 0.25 turns, or pi/2.
  return 2.0 * PulseGeneratorBase::pi_value * vrf_ * nominal_duration_;
}

bool RFPulseEvent::isvalid() const {
  // The flag alone isn't enough, because a discarded store is empty while valid_ is still true.
  // Only a null pulse may have nothing stored.
  return valid_ && (store_.Uoverall.size() || store_.Hrf.size() || isnull());
}

void RFPulseEvent::update() {
  if (!generator_) return;
  // The stamp catches changes made in the generator, such as a new system Hamiltonian, which leave
  // valid_ untouched.
  if (isvalid() && stamp_ == generator_->stamp()) return;
  rebuild();
  valid_ = true;
  stamp_ = generator_->stamp();
}

void RFPulseEvent::phase(double value) {
  if (value != phase_) {
    phase_ = value;
    valid_ = false;
  }
}

void RFPulseEvent::vrf(double value) {
  if (value != vrf_) {
    vrf_ = value;
    valid_ = false;
  }
}

void RFPulseEvent::nominal_duration(double value) {
  if (value == nominal_duration_) return;
  if (value < 0.0) throw InvalidParameter("nominal duration cannot be <0");
  nominal_duration_ = value;
  valid_ = false;
}

void RFPulseEvent::add_Hrf(BlockedMatrixC& H) {
  update();
  if (store_.Hrf.size()) H += store_.Hrf;
}

void RFPulseEvent::apply_event(BlockedMatrixC& U, BlockedMatrixC&, int block) {
  update();
  if (store_.Uoverall.size() || store_.Hrf.size()) {
    if (store_.Uoverall.size()) multiply_left(U, store_.Uoverall, block);
    // Discarding trades time for memory: the next update finds an empty store and rebuilds.
    if (store_.discard) store_.clear();
    return;
  }
  if (!isnull()) throw InternalError("apply_event: U undefined for pulse");
}

void RFPulseEvent::apply_start(BlockedMatrixC& U, int block) {
  update();
  if (store_.Uinitial.size()) multiply_left(U, store_.Uinitial, block);
}

void RFPulseEvent::apply_end(BlockedMatrixC& U, BlockedMatrixC& H, int block) {
  // There is no update() here on purpose: what is subtracted must be the same Hrf that add_Hrf put
  // in, and a rebuild in between would leave a remainder in H.
  if (store_.Hrf.size()) H -= store_.Hrf;
  if (store_.Ufinish.rows()) left_diagonal(U, store_.Ufinish, block);
  if (store_.Uinitial.size()) {
    if (!(flags_ & 2) || U.size() == 0) throw InternalError("apply_end");
    // The leading transient is undone last, after the offset factors, so that for the evolution P
    // the whole pulse reads Uinitial^dagger Ufinish P Uinitial.
    conj_transpose_left(U, block_of(store_.Uinitial, block));
  }
  if (store_.discard) store_.clear();
}

void HardPulse::rebuild() {
  PulseGeneratorBase& generator = checked_generator();
  const double angle = tip();
  const std::uint64_t tip_bits = std::bit_cast<std::uint64_t>(angle);
  const std::uint64_t phase_bits = std::bit_cast<std::uint64_t>(phase_);
  // (Under verbose the generator prints each pulse it is asked for.)
  if (store_.Uoverall.size() && tip_bits == built_tip_ && phase_bits == built_phase_ &&
      generator.stamp() == built_stamp_ && !generator.verbose())
    return;
  store_.clear();
  generator.pulse(store_.Uoverall, angle, phase_);
  store_.account(generator_);
  built_tip_ = tip_bits;
  built_phase_ = phase_bits;
  built_stamp_ = generator.stamp();
}

void HardPulse::apply_event(BlockedMatrixC& U, BlockedMatrixC& H, int block) {
  // Returning before update() means that a null pulse never asks the generator for anything.
  if (isnull()) return;
  RFPulseEvent::apply_event(U, H, block);
}

std::ostream& HardPulse::print(std::ostream& ostr) const {
  ostr << "Tip: " << tip() * detail::degrees_per_radian
       << ", phase: " << phase_ * detail::degrees_per_radian << '\n';
  if (generator_ && generator_->verbose() > 1) store_.print(ostr);
  return ostr;
}

void SoftPulseBase::duration(double value) {
  if (value < 0.0) throw InvalidParameter("SoftPulseBase: duration cannot be negative");
  duration_ = nominal_duration_ = value;
  valid_ = false;
}

void SoftPulseBase::correct_partial(BlockedMatrixC& U, int block, double t) {
  // A coherent pulse carries no offset correction, so there is no frame shift to make up for when
  // it is cut short.
  if (flags_ & 1)
    throw InternalError("correct_partial shouldn't be called for phase coherent events");
  checked_generator().correct_frame_shift(U, block, t, offset_);
}

void SoftPulseBase::offset(double value) {
  if (value != offset_) {
    offset_ = value;
    valid_ = false;
  }
}

// Uoverall is built only when the generator knows the system Hamiltonian and can give a complete
// propagator. The separate parts are made in either case, for callers that evolve under Hrf
// themselves.
void SoftPulseBase::build_soft(double time, double tip) {
  if (time == 0.0) {
    store_.clear();
    return;
  }
  PulseGeneratorBase& gen = checked_generator();
  store_.clear();
  if (gen.has_Hsys()) gen.pulse_propagator(store_.Uoverall, flags_, time, offset_, tip, phase_);
  gen.H_and_Us(store_.Uinitial, store_.Hrf, store_.Ufinish, flags_, time, offset_, tip, phase_);
  store_.account(generator_);
}

void SoftPulseBase::print_flags(std::ostream& ostr) const {
  ostr << "  phase: " << phase_ * detail::degrees_per_radian;
  if (offset_ != 0.0) {
    ostr << "  off-resonance: " << offset_ * 0.001 << " kHz";
    if (flags_ & 1) ostr << " (coherent)";
  }
  if (flags_ & 2) ostr << "  +transients";
  ostr << '\n';
}

std::ostream& SoftPulse::print(std::ostream& ostr) const {
  ostr << "Tip: " << tip() * detail::degrees_per_radian << "  duration: ";
  printtime(ostr, 2, duration_);
  if (nominal_duration_ != duration_) {
    ostr << "[nominal: ";
    printtime(ostr, 2, nominal_duration_);
    ostr << "]";
  }
  print_flags(ostr);
  if (checked_generator().verbose() > 1) store_.print(ostr);
  return ostr;
}

void CWPulse::rebuild() {
  // A CW pulse has a fixed RF strength, so its tip follows the rounded length: 10000 Hz for 1 ms
  // is 10 turns, about 62.8 radians.
  build_soft(actual_duration_, 2.0 * PulseGeneratorBase::pi_value * vrf_ * actual_duration_);
}

std::ostream& CWPulse::print(std::ostream& ostr) const {
  ostr << "vRF: " << vrf_ / 1000.0 << " kHz  duration: ";
  printtime(ostr, 2, duration_);
  // The tolerance keeps tiny floating-point differences from being reported as a separate actual
  // duration.
  if (std::fabs(duration_ - actual_duration_) > 5e-11) {
    ostr << " [actual: ";
    printtime(ostr, 2, actual_duration_);
    ostr << "]";
  }
  print_flags(ostr);
  return ostr;
}

// The sync character is ignored: the pulse starts at t and lasts duration_ * scale before
// rounding, so 1 ms with scale 0.5 gives about 0.5 ms. Unlike the base version it accepts start
// equal to end, and build_soft then empties the store.
void CWPulse::synchronise(double& start, double& end, char, const UnaryFunction<double, double>& R,
                          double t, double scale) {
  start = R(t);
  end = R(duration_ * scale + t);
  if (start > end) throw Failed("synchronise: finite duration event rounded to a duration <0!");
  const double length = end - start;
  if (length != actual_duration_) {
    actual_duration_ = length;
    valid_ = false;
  }
}

RFChangeOffset::RFChangeOffset(PulseGeneratorBase* generator, double delta_offset)
    : RFEvent(generator, 0.0, 0.0), delta_offset_(delta_offset) {
  // The shift is prepared at once if a generator is given; otherwise delta_Hrf_ stays empty.
  if (generator_) {
    rebuild();
    valid_ = true;
  }
}

void RFChangeOffset::rebuild() {
  const PulseGeneratorBase& gen = checked_generator();
  delta_Hrf_ = gen.Fz();
  BaseList<double> d = delta_Hrf_.row();
  // The sign matches the -offset Fz term of a pulse: a change of 1000 Hz adds -500 to a state with
  // Fz = 0.5.
  for (std::size_t k = 0; k < d.size(); k++) d(k) *= -delta_offset_;
  stamp_ = gen.stamp();
}

void RFChangeOffset::apply_event(BlockedMatrixC&, BlockedMatrixC& H, int block) {
  if (!valid_) {
    rebuild();
    valid_ = true;
  }
  // The shift is diagonal and touches only H; U is left alone, and nothing here takes the shift
  // out again after the event.
  auto add = [](Matrix<complex>& m, const BaseList<double> d) {
    if (m.rows() != d.size()) throw Mismatch("BlockedMatrix+=", d.size(), m.rows());
    for (std::size_t k = 0; k < d.size(); k++) m(k, k) += d(k);
  };
  // For a selected block H holds just that block, at index 0, while delta_Hrf_ keeps the numbering
  // of all blocks.
  if (block >= 0) {
    add(H[0], delta_Hrf_(static_cast<std::size_t>(block)));
    return;
  }
  if (H.size() != delta_Hrf_.rows()) throw Mismatch("BlockedMatrix+=", delta_Hrf_.rows(), H.size());
  for (std::size_t b = H.size(); b-- > 0;) add(H[b], delta_Hrf_(b));
}

void RFChangeOffset::offset(double value) {
  if (value != delta_offset_) {
    delta_offset_ = value;
    valid_ = false;
  }
}

std::ostream& RFChangeOffset::print(std::ostream& ostr) const {
  ostr << "Delta offset: " << delta_offset_ / 1000.0 << " kHz";
  if (delta_Hrf_.rows() && generator_ && generator_->verbose() > 1)
    ostr << "  Delta Hrf:\n" << delta_Hrf_;
  else
    ostr << '\n';
  return ostr;
}

}  // namespace korvex
