// The per-row propagator caches of the cycled sequence lists.
#include "sim/pulseq/PropagatorCaches.h"

#include <cmath>
#include <iostream>

#include "korvex/Exceptions"
#include "korvex/Warnings"
#include "sim/input/CheckFlags.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/state/HamiltonianChoice.h"
#include "sim/state/MasterObj.h"
#include "sim/state/PulseqSettings.h"

namespace {

// Lets the rows of a cycled sequence reuse propagators already computed. Both caches store the
// rotor phase, the rotor angle and a time length beside the matrix, and isvalid compares these
// with the moment of reuse. The sequential cache forms U^n from the last power with one product
// while n rises by a steady step, and turns to korvex::pow otherwise. set must come before power,
// and again whenever the base changes, since the kept powers belong to the old U.
ThreadWarning<korvex::Failed>& not_increasing_warning() {
  static auto& w = *new ThreadWarning<korvex::Failed>(
      "could not optimise re-use of propagators (smartprop) as not used in increasing order", &program_warning_once, 3);
  return w;
}

ThreadWarning<korvex::Failed>& not_regular_warning() {
  static auto& w = *new ThreadWarning<korvex::Failed>(
      "could not optimise re-use of propagators (smartprop) as not regularly incremented", &program_warning_once, 3);
  return w;
}

// The difference of two rotor phases in degrees, across the whole turn.
double phase_difference(double a, double b) {
  double d = std::fabs(a - b);
  // Phases of 359 and 1 differ by 358, which folds to 2. One fold is enough only while both phases
  // lie within the same turn.
  if (d > 180.0) d = 360.0 - d;
  return d;
}

}  // namespace

void Usequentialcache::set(const MasterObj& master, const korvex::BlockedMatrix<korvex::complex>& U, double t,
                           double period) {
  slots_[0] = U;
  slots_[1].kill();
  slots_[2].kill();
  // Zero marks both power slots as unused: find rejects n = 0 before it compares, so it can't
  // return a cleared slot. The two counters are left alone and run on across bases.
  last_ = increment_ = 0;
  rotor_angle_ = master.rotor_angle();
  phase_ = get_rotor_phase(t);
  period_ = period;
  set_ = true;
}

bool Usequentialcache::isvalid(const MasterObj& master, double t, double period) const {
  if (!set_) return false;
  const bool trace = tracing_general();
  const double p = get_rotor_phase(t);
  if (phase_difference(p, phase_) > pulseq().phase_tolerance) {
    if (trace)
      std::cout << "Usequential cache: rejecting cache match because current rotor phase (" << p
                << " doesn't match stored (" << phase_ << ") within tolerance of "
                << pulseq().phase_tolerance << '\n';
    return false;
  }
  // Compared exactly, without a tolerance: a rotor angle changed by any amount counts as another
  // Hamiltonian.
  if (master.rotor_angle() != rotor_angle_) {
    if (trace) std::cout << "Usequential cache: rejecting cache match because Hamiltonian states differ\n";
    return false;
  }
  if (std::fabs(period - period_) > pulseq().timing_tolerance) {
    if (trace) std::cout << "Usequential cache: rejecting cache match because periods don't match\n";
    return false;
  }
  return true;
}

const korvex::BlockedMatrix<korvex::complex>* Usequentialcache::find(size_t n) const {
  if (!set_) throw korvex::Failed("Usequentialcache used before initialisation");
  if (n == 0) throw korvex::InvalidParameter("Usequentialcache::find");
  // Answering n = 1 from the base keeps power from ever storing it, so last_ is either 0 or at
  // least 2.
  if (n == 1) return &slots_[0];
  if (n == last_) return &slots_[1];
  if (n == increment_) return &slots_[2];
  return nullptr;
}

// Asked for 4, 8 and 12, it takes U^4 directly, copies it as the increment for 8, and multiplies
// U^8 by the kept U^4 for 12: one direct power and two products. The reference returned points
// into slots_, so a later call that computes a new power can change what it refers to; copy the
// matrix if it has to last.
const korvex::BlockedMatrix<korvex::complex>& Usequentialcache::power(const MasterObj& master, size_t n, double t,
                                                                      double period) {
  if (!nochecks && !isvalid(master, t, period)) throw korvex::Failed("Usequentialcache used improperly");
  if (const korvex::BlockedMatrix<korvex::complex>* found = find(n)) return *found;
  korvex::BlockedMatrix<korvex::complex> result;
  if (last_ != 0 && n >= last_) {
    // At least 1, because find has already answered n == last_.
    const size_t e = n - last_;
    // A step of one multiplies by U itself and leaves the kept increment as it is.
    if (e == 1) {
      korvex::Multiply(result, slots_[0], slots_[1]);
    } else {
      // The step equals the last power, so U^e is already in slots_[1] and a copy saves a call of
      // pow.
      if (e == last_) {
        slots_[2] = slots_[1];
        increment_ = e;
      }
      if (e != increment_) {
        // The first increment is no irregularity, so it passes quietly. After 4, 6 the increment
        // is 2; a jump to 11 then gives e = 5, which warns and computes U^5.
        if (increment_ != 0) not_regular_warning().raise();
        korvex::pow(slots_[2], slots_[0], static_cast<int>(e));
        ++direct_powers_;
        increment_ = e;
      }
      korvex::Multiply(result, slots_[2], slots_[1]);
    }
    ++products_;
  } else {
    // Reached by the very first power, where last_ is 0 and nothing is wrong, or by an n below the
    // last one.
    if (last_ != 0) not_increasing_warning().raise();
    korvex::pow(result, slots_[0], static_cast<int>(n));
    ++direct_powers_;
  }
  // Stored only now because slots_[1] was a factor of the product; result keeps source and target
  // apart.
  slots_[1] = result;
  last_ = n;
  return slots_[1];
}

// Stores the matrix with the conditions it was made under. propagator() hands it out unchecked, so
// ask isvalid first.
void Udurationcache::set(const korvex::BlockedMatrix<korvex::complex>& U, const MasterObj& master, double t,
                         double T) {
  rotor_angle_ = master.rotor_angle();
  phase_ = get_rotor_phase(t);
  duration_ = T;
  U_ = U;
  set_ = true;
}

bool Udurationcache::isvalid(const MasterObj& master, double t, double T) const {
  // Without this test an unset cache would compare against its initial zeros, and a request at
  // zero phase, angle and duration would match an empty matrix.
  if (!set_) return false;
  const bool trace = tracing_general();
  if (std::fabs(T - duration_) > pulseq().timing_tolerance) {
    if (trace) std::cout << "Uduration cache: rejecting cache match because durations differ\n";
    return false;
  }
  if (phase_difference(get_rotor_phase(t), phase_) > pulseq().phase_tolerance) {
    if (trace) std::cout << "Uduration cache: rejecting cache match because rotor phase doesn't match\n";
    return false;
  }
  if (master.rotor_angle() != rotor_angle_) {
    if (trace) std::cout << "Uduration cache: rejecting cache match because Hamiltonian states differ\n";
    return false;
  }
  return true;
}
