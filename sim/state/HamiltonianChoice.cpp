// The choice, creation and filling of the master object's Hamiltonian, and the rotor state.
#include "sim/state/HamiltonianChoice.h"

#include <cmath>
#include <iostream>

#include "korvex/Exceptions"
#include "korvex/list_print"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/state/CalculationOptions.h"
#include "sim/state/MainOptions.h"
#include "sim/state/MasterObj.h"
#include "sim/state/MasterWarnings.h"
#include "sim/state/OrientationVariables.h"
#include "sim/state/PulseqSettings.h"
#include "sim/state/ReportOption.h"
#include "sim/state/RunHooks.h"
#include "sim/state/SpinsysState.h"

// Chooses the form of the Hamiltonian (real, complex or diagonal, static or spinning), creates the
// matching korvex object and fills it with the interactions rotated to the current orientation.
// recreate_Hs sets variant_ first, then hamobjtype_, and the create, fill and phase methods switch
// on the latter. Under spinning, set_rotor_angle must have established the rotor before
// recreate_Hs runs. Outside periodic systems, a spinning Hamiltonian without jitter is kept and
// filled again while its generator, rotor change count and spin rate stay the same. The free
// functions at the end turn the rotor phase and gamma angle into degrees and seconds.
double orientation_alpha = 0.0;
double orientation_beta = 0.0;
double orientation_gamma = 0.0;
double current_gamma = unset_gamma;
double last_jitter = -1e10;
void (*check_gamma_settings_hook)() = nullptr;

namespace hamiltonian_choice_detail {

constexpr double two_pi = 6.283185307179586;

const char* variant_name(int variant) {
  switch (variant) {
    case VARIANT_REAL:
      return "real\n";
    case VARIANT_COMPLEX:
      return "complex\n";
  }
  return "diagonal\n";
}

// A new object into the slot, replacing (and freeing) the one held.
template <class T>
void store(korvex::smartptr<T>& slot, T* object) {
  slot.reset(object);
}

}  // namespace hamiltonian_choice_detail

using namespace hamiltonian_choice_detail;

korvex::IntervalSampler& jitter_sampler() {
  // Allocated once and not deleted, so the reference stays valid even while other static objects
  // are destroyed at exit.
  static auto& sampler = *new korvex::IntervalSampler(false, 0.0);
  return sampler;
}

bool update_jitter() {
  // The comparison is exact, and the start value of last_jitter differs from 0, so the first call
  // builds the sampler even when there is no jitter. Later calls with the same jitter leave the
  // sampler and its state alone.
  if (spin_rate_jitter != last_jitter) {
    last_jitter = spin_rate_jitter;
    check_jitter();
    jitter_sampler() = korvex::IntervalSampler(randomise, spin_rate_jitter);
    // The jitter is held in microseconds, so the factor of 1000 prints 0.05 as 50 ns.
    if (verbose_general() && spin_rate_jitter != 0.0)
      std::cout << "Building spin rate jitter info using gaussian jitter with standard deviation of "
                << spin_rate_jitter * 1000 << " ns\n";
  }
  return spin_rate_jitter != 0.0;
}

// Starts from the complex form, which suits every case, and narrows it only where the structure
// and options allow. The order is fixed: variant_, then hamobjtype_, then creation, then filling,
// since each step reads what the one before has set.
void MasterObj::recreate_Hs() {
  if (verbose_general() && verbose_level > 1) std::cout << "Recreating Hamiltonian\n";
  variant_ = VARIANT_COMPLEX;
  hamobjtype_ = HAM_UNSET;
  const korvex::HamiltonianStructure& structure = *structure_;
  const bool classic_flag = (structure.flags() & korvex::HamiltonianStructure::classicQ_flag) != 0;
  const bool real = (structure.quadrupole_order() == 1 || classic_flag) && option_realhamiltonian != 0;
  report_option(option_realhamiltonian, "real Hamiltonian", real, "realhamiltonian");
  if (real) {
    // The classic second-order corrections are functions of Iz: under spinning they are
    // rotor harmonics up to the fourth of the diagonal spinning Hamiltonian and integrated in
    // closed form like the first-order terms. Static, the real Hamiltonian is kept.
    const bool diagonal =
        structure.isdiagonal() && !pulseq().event_has_rf &&
        (overall_quadrupole_order == 1 ||
         (overall_quadrupole_order != 0 && (!isclassicQ() || (spin_rate != 0.0 && !periodic_))));
    if (diagonal) {
      // create_H throws for a diagonal Hamiltonian with jitter, so the choice drops back to the
      // real form here and warns.
      if (spin_rate_jitter != 0.0) {
        master_warnings().jitter_diagonal.raise();
        variant_ = VARIANT_REAL;
      } else if (periodic_) {
        // The periodic propagation has no diagonal form; the general one serves.
        variant_ = VARIANT_REAL;
      } else {
        // Reached only without jitter and outside periodic systems; create_crystal_H has no
        // diagonal case.
        variant_ = VARIANT_DIAGONAL;
      }
    } else if (overall_quadrupole_order == 1 || isclassicQ()) {
      // A static classic second-order system lands here: with overall order 2, isclassicQ() true
      // and spin_rate 0, the test for the diagonal form fails and the real form is taken. What
      // matches neither condition stays complex.
      variant_ = VARIANT_REAL;
    }
  }
  // Reported on change only, so a run over many orientations does not repeat the same line.
  if (variant_ != last_reported_variant) {
    if (verbose_general()) std::cout << "Hamiltonian type: " << variant_name(variant_);
    last_reported_variant = variant_;
  }
  if (spin_rate != 0.0) {
    // Rank 0 means that set_rotor_angle has not built rotor_ yet; a spinning Hamiltonian made now
    // would get an unusable rotor.
    if (established_rotor_rank == 0)
      throw korvex::InternalError("recreate_Hs called before RotorInfo established");
    if (variant_ == VARIANT_DIAGONAL) {
      hamobjtype_ = HAM_DIAGONAL_SPINNING;
    } else {
      if (common_pas && !pulseq().event_has_rf) master_warnings().common_pas.raise();
      hamobjtype_ = HAM_SPINNING;
    }
  } else {
    switch (variant_) {
      case VARIANT_REAL:
      case VARIANT_COMPLEX:
        hamobjtype_ = HAM_STATIC;
        break;
      case VARIANT_DIAGONAL:
        hamobjtype_ = HAM_DIAGONAL_STATIC;
        break;
      default:
        throw korvex::InternalError("Hamiltonian type");
    }
  }
  if (periodic_)
    create_crystal_H(*crystal_opgen_, orientation_gamma);
  else
    create_H(*opgen_, orientation_gamma);
  // The object must exist by now, as fill_H dereferences it. Gamma is 0 in this rotation because a
  // spinning Hamiltonian has already received it as its rotor phase at creation.
  fill_H(korvex::Euler(orientation_alpha, orientation_beta, 0.0));
  // last_hamobjtype is written after the hook, so if the hook throws, the check is made again on
  // the next call.
  if (hamobjtype_ != last_hamobjtype) {
    if (check_gamma_settings_hook) check_gamma_settings_hook();
    last_hamobjtype = hamobjtype_;
  }
}

void MasterObj::create_H(korvex::SpinOpGenerator& generator, double gamma) {
  using korvex::complex;
  switch (hamobjtype_) {
    case HAM_STATIC:
      // Slot type 2 holds complex matrices and type 1 real ones. fill_H, rotor_phase and phase ask
      // the slot for its type instead of looking at variant_.
      if (variant_ == VARIANT_COMPLEX)
        store(static_H_.set<2>(), new korvex::BlockedStaticHamiltonian<complex>(generator));
      else
        store(static_H_.set<1>(), new korvex::BlockedStaticHamiltonian<double>(generator));
      return;
    case HAM_DIAGONAL_STATIC:
      store(diagonal_static_H_, new korvex::BlockedDiagonalStaticHamiltonian(generator));
      return;
    case HAM_SPINNING: {
      // Called before the reuse test because it both brings the sampler up to date and tells
      // whether reuse is allowed: a jittered Hamiltonian is built anew each time.
      const bool jitter = update_jitter();
      const std::size_t type = variant_ == VARIANT_COMPLEX ? 2 : 1;
      // Without jitter the held one is filled again, as the diagonal one below: the
      // interactions clear its blocks before they fill them, and the rotor phase is set here.
      if (!jitter && spinning_H_.type() == type && spinning_generator_ == &generator &&
          spinning_rotor_changes_ == rotor_changes_ && spinning_spin_rate_ == spin_rate) {
        if (type == 2)
          spinning_H_.complex_ptr()->rotor_phase(gamma);
        else
          spinning_H_.real_ptr()->rotor_phase(gamma);
        return;
      }
      if (type == 2) {
        const korvex::BlockedMatrix<complex> none;
        store(spinning_H_.set<2>(),
              jitter ? new korvex::BlockedSpinningHamiltonian<complex>(generator, rotor_, jitter_sampler(),
                                                                       none, spin_rate, gamma)
                     : new korvex::BlockedSpinningHamiltonian<complex>(generator, rotor_, none,
                                                                       spin_rate, gamma));
      } else {
        const korvex::BlockedMatrix<double> none;
        store(spinning_H_.set<1>(),
              jitter ? new korvex::BlockedSpinningHamiltonian<double>(generator, rotor_, jitter_sampler(),
                                                                      none, spin_rate, gamma)
                     : new korvex::BlockedSpinningHamiltonian<double>(generator, rotor_, none, spin_rate,
                                                                      gamma));
      }
      // The null key can't match a generator's address, so the object made with jitter is not
      // reused even after the jitter returns to 0.
      spinning_generator_ = jitter ? nullptr : &generator;
      spinning_rotor_changes_ = rotor_changes_;
      spinning_spin_rate_ = spin_rate;
      return;
    }
    case HAM_DIAGONAL_SPINNING:
      // recreate_Hs already avoids this combination; the test guards the constructor below, which
      // takes no sampler.
      if (spin_rate_jitter != 0.0)
        throw korvex::Failed("Spinning rate jitter not implemented for diagonal Hamiltonians");
      // The held one is filled again: its blocks are emptied by the interactions that fill
      // them, as those of a new one start empty.
      if (diagonal_spinning_H_.get() && diagonal_generator_ == &generator &&
          generator.quadrupole_order() != 2 && diagonal_rotor_changes_ == rotor_changes_ &&
          diagonal_spin_rate_ == spin_rate) {
        // Only the phase changes here, and the caller's fill_H renews the blocks. A generator of
        // quadrupole order 2 does not get this far and is given a new object each time.
        diagonal_spinning_H_->rotor_phase(gamma);
        return;
      }
      store(diagonal_spinning_H_,
            new korvex::BlockedDiagonalSpinningHamiltonian(generator, rotor_, spin_rate, gamma));
      diagonal_generator_ = &generator;
      diagonal_rotor_changes_ = rotor_changes_;
      diagonal_spin_rate_ = spin_rate;
      return;
  }
  throw korvex::Failed("Unknown/unset hamobjtype");
}

// Builds complex matrices whatever variant_ says, so a periodic system reported as real still
// holds a slot of type 2.
void MasterObj::create_crystal_H(korvex::CrystalOpGenerator& generator, double gamma) {
  using korvex::complex;
  switch (hamobjtype_) {
    case HAM_STATIC:
      store(static_H_.set<2>(), new korvex::BlockedStaticHamiltonian<complex>(generator));
      return;
    case HAM_SPINNING: {
      const korvex::BlockedMatrix<complex> none;
      spinning_generator_ = nullptr;  // never filled again
      store(spinning_H_.set<2>(),
            update_jitter()
                ? new korvex::BlockedSpinningHamiltonian<complex>(generator, rotor_, jitter_sampler(),
                                                                  none, spin_rate, gamma)
                : new korvex::BlockedSpinningHamiltonian<complex>(generator, rotor_, none, spin_rate,
                                                                  gamma));
      return;
    }
  }
  // Both diagonal types end here, as does an unset type.
  throw korvex::Failed("Unknown/unsupported hamobjtype");
}

template <class T>
void MasterObj::fill_static(korvex::BlockedStaticHamiltonian<T>& H, const korvex::Euler& orientation) {
  // First order needs only a store of real values, and only this branch passes the result to
  // hand_over_static_hamiltonian.
  if (overall_quadrupole_order == 1) {
    const korvex::HamiltonianStore<double> rotated(*store_, orientation, false);
    if (verbose_general()) std::cout << rotated;
    H.implementation().interactions(rotated);
    hand_over_static_hamiltonian(H.implementation());
  } else {
    const master_store rotated(*store_, orientation, false);
    if (verbose_general()) std::cout << rotated;
    H.implementation().interactions(rotated);
  }
}

// Keeps one rotated store and overwrites it on each call, which saves an allocation per
// orientation. The returned reference therefore shows the latest orientation only; don't hold it
// across calls.
const master_store& MasterObj::rotated_store(const korvex::Euler& orientation) {
  if (!rotated_store_.get()) {
    rotated_store_.reset(new master_store(*store_, orientation, false));
  } else {
    rotated_store_->assign_rotated(*store_, orientation, false);
  }
  return *rotated_store_;
}

// Rotates from the unrotated store_ each time, so successive orientations do not add up. The
// object for hamobjtype_ must have been created before.
void MasterObj::fill_H(const korvex::Euler& orientation) {
  switch (hamobjtype_) {
    case HAM_STATIC:
      if (static_H_.type() == 2)
        fill_static(*static_H_.complex_ptr(), orientation);
      else
        fill_static(*static_H_.real_ptr(), orientation);
      break;
    case HAM_DIAGONAL_STATIC:
      if (overall_quadrupole_order == 1)
        diagonal_static_H_->implementation().interactions(
            korvex::HamiltonianStore<double>(*store_, orientation, false));
      else
        diagonal_static_H_->implementation().interactions(master_store(*store_, orientation, false));
      break;
    case HAM_SPINNING: {
      const master_store& rotated = rotated_store(orientation);
      if (spinning_H_.type() == 2)
        spinning_H_.complex_ptr()->implementation().interactions(rotated);
      else
        spinning_H_.real_ptr()->implementation().interactions(rotated);
      break;
    }
    case HAM_DIAGONAL_SPINNING:
      if (store_->couplings_map().empty() && store_->singles_map().empty() &&
          store_->quadrupole_list().empty())
        input_error_in_block("spinsys",
                             "the spin system has no interactions, so spinning it (spin_rate) "
                             "has nothing to simulate");
      diagonal_spinning_H_->implementation().interactions(rotated_store(orientation));
      break;
    default:
      throw korvex::Failed("Unknown hamobjtype");
  }
  if (verbose_general()) {
    std::cout << "Full Hamiltonian\n";
    printfullH(std::cout);
  }
}

bool MasterObj::set_rotor_angle(double angle) {
  if (spin_rate == 0.0) {
    rotor_angle_ = 0.0;
    return false;
  }
  const korvex::HamiltonianStructure& structure = *structure_;
  const bool classic = (structure.flags() & korvex::HamiltonianStructure::classicQ_flag) != 0;
  // Classic corrections beyond first order need rotor harmonics up to rank 4; otherwise rank 2 is
  // enough. Order 2 with the classic flag gives 4, while order 1 with the same flag gives 2.
  const size_t rank = (classic && structure.quadrupole_order() != 1) ? 4 : 2;
  if (established_rotor_rank == rank && rotor_angle_ == angle) return false;
  if (verbose_general() && verbose_level > 1)
    std::cout << "Changing/setting rotor angle to " << angle * degrees_per_radian
              << " degrees (rank " << rank
              << ")\n";
  rotor_ = korvex::RotorInfo(static_cast<int>(rank), angle, 0.0);
  // This count is part of the reuse test in create_H. Without the step, a held spinning
  // Hamiltonian made for the former rotor would pass as current.
  rotor_changes_++;
  rotor_angle_ = angle;
  established_rotor_rank = rank;
  return true;
}

// Returns true only when the rotor was rebuilt. The refill uses the same alpha and beta as
// recreate_Hs; static types need none.
bool MasterObj::change_rotor_angle(double angle) {
  if (!set_rotor_angle(angle)) return false;
  if (hamobjtype_ == HAM_SPINNING || hamobjtype_ == HAM_DIAGONAL_SPINNING)
    fill_H(korvex::Euler(orientation_alpha, orientation_beta, 0.0));
  return true;
}

void MasterObj::rotor_phase(double phase) {
  switch (hamobjtype_) {
    case HAM_SPINNING:
      if (spinning_H_.type() == 2)
        spinning_H_.complex_ptr()->rotor_phase(phase);
      else
        spinning_H_.real_ptr()->rotor_phase(phase);
      return;
    case HAM_DIAGONAL_SPINNING:
      diagonal_spinning_H_->rotor_phase(phase);
      return;
  }
  throw korvex::Failed("rotor_phase called for static Hamiltonian!");
}

double MasterObj::phase(double t) const {
  switch (hamobjtype_) {
    case HAM_SPINNING:
      return spinning_H_.type() == 2 ? spinning_H_.complex_ptr()->phase(t)
                                     : spinning_H_.real_ptr()->phase(t);
    case HAM_DIAGONAL_SPINNING:
      return diagonal_spinning_H_->phase(t);
  }
  throw korvex::Failed("phase called for static Hamiltonian!");
}

double get_rotor_phase(double t) {
  if (!masterobjp) throw korvex::InternalError("get_rotor_phase: called before Hamiltonian created");
  double x;
  try {
    x = masterobjp->phase(t) / two_pi;
  } catch (const korvex::MatrixException&) {
    // A static Hamiltonian takes this path, since phase() throws for it.
    return 0.0;
  }
  // floor rounds downwards, so negative phases also land in 0 to 1: x = -0.25 gives f = 0.75, or
  // 270 degrees.
  const double f = x - std::floor(x);
  // Only the end just below a whole turn is snapped to 0. With a phase_tolerance of 1, f above
  // 0.999, which is 359.64 degrees, reads as 0, while f = 0.0005 still gives 0.18.
  return f > 1.0 - 0.001 * pulseq().phase_tolerance ? 0.0 : 360.0 * f;
}

double gammatimeoffset() {
  // Both tests come before the division: a zero rate would divide by zero, and the unset marker
  // would give a meaningless time.
  if (spin_rate == 0.0 || current_gamma == unset_gamma) throw korvex::InternalError("gammatimeoffset");
  // Angle over angular speed: a gamma of pi at 10000 Hz gives 0.00005 s, half a rotor period.
  return current_gamma / (two_pi * spin_rate);
}
