// sim/state/MasterObj.h: the master simulation object, made once by the main program after
// the par block and held in masterobjp until exit: the Hamiltonian structure, the spin-
// operator generator (or the crystal generator of a periodic system), the rotor, the current
// Hamiltonian in the form chosen for the calculation; the work function of the parallel runs.
#ifndef QARVEL_STATE_MASTEROBJ_H
#define QARVEL_STATE_MASTEROBJ_H

#include <cstddef>
#include <iosfwd>
#include <type_traits>
#include <vector>

#include "korvex/BaseList"
#include "korvex/BlockedMatrix"
#include "korvex/Fork_controller"
#include "korvex/Histogram"
#include "korvex/NMR/BlockedDiagonalSpinningHamiltonian"
#include "korvex/NMR/BlockedOperator"
#include "korvex/NMR/BlockedSpinningHamiltonian"
#include "korvex/NMR/BlockedStaticHamiltonian"
#include "korvex/NMR/CrystalOpGenerator"
#include "korvex/NMR/Euler"
#include "korvex/NMR/HamiltonianStore"
#include "korvex/NMR/HamiltonianStructure"
#include "korvex/NMR/RotorInfo"
#include "korvex/NMR/SpinOpGenerator"
#include "korvex/NMR/Tensor"
#include "korvex/NMR/basespin_system"
#include "korvex/NMR/calculator_interfaces"
#include "korvex/NMR/operator_spec"
#include "korvex/Timers"
#include "korvex/UnionHolder"
#include "korvex/complex"
#include "korvex/memory_usage"
#include "korvex/smartptr"
#include "sim/state/CalculatorCaches.h"

// Flags of the constructor with spin system, handed to the Hamiltonian structure.
enum : int {
  MASTER_MZSYMMETRY = 8,
  MASTER_EIGSYMMETRY = 16,
  MASTER_PARTITIONING = 0x40,
  MASTER_CLASSICQ = 0x80,
};

// Form of the Hamiltonian.
enum : int { VARIANT_DIAGONAL = 0, VARIANT_REAL = 1, VARIANT_COMPLEX = 2, VARIANT_UNSET = 3 };
// Hamiltonian types.
enum : int {
  HAM_UNSET = 0,
  HAM_STATIC = 1,
  HAM_DIAGONAL_STATIC = 2,
  HAM_SPINNING = 3,
  HAM_DIAGONAL_SPINNING = 4,
};

namespace korvex {
class Sequence;
class SequencePropagator;
}  // namespace korvex

class ActionDirectAcq;
class CompSequenceBase;
class CompSequenceBase;
class logfile_controller;

using master_store = korvex::HamiltonianStore<korvex::Tensor<korvex::complex>>;

class MasterObj : public korvex::BaseThreadFunction {
 public:
  using static_holder = korvex::RealComplexHolder<korvex::BlockedStaticHamiltonian<double>,
                                                  korvex::BlockedStaticHamiltonian<korvex::complex>>;
  using spinning_holder =
      korvex::RealComplexHolder<korvex::BlockedSpinningHamiltonian<double>,
                                korvex::BlockedSpinningHamiltonian<korvex::complex>>;

  // Without spin system.
  MasterObj();
  // With a spin system: Failed "Can't build spin operators" when a registered operator
  // specification cannot be blocked (the main program retries without mz blocking).
  // A periodic system gets the crystal generator over its cells and is always held in
  // complex form. The maker then sets up the pulse programs over it
  // (prepare_pulse_programs, sim/pulseq/PulseGenerators.h).
  MasterObj(const korvex::basespin_system& system, const master_store& store,
            const korvex::BaseList<size_t>& blocked, int flags, bool periodic);
  ~MasterObj() override;
  MasterObj(const MasterObj&) = delete;
  MasterObj& operator=(const MasterObj&) = delete;

  // The work function: computes the integration steps start <= step < end.
  void operator()(size_t start, size_t end, size_t index, size_t nsteps, size_t nworkers) override;

  // The generator in use: the crystal generator of a periodic system, else the spin-operator
  // generator. Each of the two accessors below fails on an empty generator.
  korvex::SpinOpGeneratorBase& opgen_base() const;
  korvex::SpinOpGenerator& opgen() const { return *opgen_; }
  bool have_opgen() const { return opgen_.get() != nullptr; }
  korvex::CrystalOpGenerator& crystal_opgen() const { return *crystal_opgen_; }
  bool have_crystal_opgen() const { return crystal_opgen_.get() != nullptr; }
  const korvex::HamiltonianStructure& structure() const { return *structure_; }
  bool isperiodic() const { return periodic_; }
  int flags() const { return flags_; }

  // The static or spinning holder is complex.
  bool iscomplex() const;
  // The Hamiltonian of the current type has no terms; InternalError "Hempty" at type 0.
  bool Hempty() const;
  // The operator of the specification with the generator in use; Failed for a periodic
  // system, whose operators have no blocked form.
  void make_operator(korvex::BlockedOperator& dest, const korvex::productoperator_spec& spec) const;
  // The propagator of the current Hamiltonian (no RF) from t1 to t2 in seconds; an empty
  // Hamiltonian clears U. Failed "Unknown hamobjtype" outside types 1-4.
  void propagator(korvex::BlockedMatrix<korvex::complex>& U, double t1, double t2) const;
  // The propagator of a sequence fragment from t1 to t2 (seconds), the fragment's first event
  // beginning at t0 (sim/pulseq/SequencePropagation.cpp, for CompSequenceBase). Without RF
  // channels the propagator above; a spinning Hamiltonian uses the fragment's phase-modulated
  // propagator when it has a phase modulation, the option cache is not disabled and t0 lies
  // on the modulation's period from the propagator's origin; other
  // kinds than 1 to 3 with RF: Failed "Unsupported combination of Hamiltonian and RF".
  template <class Seq>
  void propagator(korvex::BlockedMatrix<korvex::complex>& U, Seq& fragment, double t1, double t2, double t0) const;
  // The memory of the current Hamiltonian.
  korvex::memory_usage usage() const;

  // The timer "Simulation set up", refresh_settings, then the rotor angle of rotor_angle.
  void update();
  // The warnings of non-first-order quadrupoles, the proton frequency of the generator and
  // eigenvalue_block_count.
  void refresh_settings();
  // Every specification, from the last: false (naming it under verbose general) when its
  // block pattern cannot be made.
  bool check_spin_operators(const std::vector<const korvex::productoperator_spec*>& specs) const;

  // Chooses the form and type of the Hamiltonian, creates and fills it.
  void recreate_Hs();
  // Creates the Hamiltonian object of the current type.
  void create_H(korvex::SpinOpGenerator& generator, double gamma);
  // The same for a periodic system: complex static or spinning only, else Failed
  // "Unknown/unsupported hamobjtype".
  void create_crystal_H(korvex::CrystalOpGenerator& generator, double gamma);
  // Fills the Hamiltonian of the current type from the store rotated by the orientation.
  void fill_H(const korvex::Euler& orientation);
  // Rebuilds the rotor when its rank or angle (radians) changed; true when it did.
  bool set_rotor_angle(double angle);
  // set_rotor_angle, then, when the rotor changed, the spinning Hamiltonian filled again at
  // the current orientation, whose rotor-frame components hold the angle: the evolution that
  // follows sees the new angle. True when the rotor changed.
  bool change_rotor_angle(double angle);
  // The rotor phase (radians) of the spinning Hamiltonian.
  void rotor_phase(double phase);
  // The rotor phase in radians at time t (seconds).
  double phase(double t) const;

  // The Hamiltonian (what 0), the block sizes (2) or the state order of the mz blocks (8).
  void printH(std::ostream& ostr, int what) const;
  // The stored components of a spinning Hamiltonian; printH(ostr, 0) when static.
  void printfullH(std::ostream& ostr) const;
  void logH(logfile_controller& log, const char* name, int what) const;

  int variant() const { return variant_; }
  int hamobjtype() const { return hamobjtype_; }
  const korvex::RotorInfo& rotor() const { return rotor_; }
  double rotor_angle() const { return rotor_angle_; }
  const static_holder& static_hamiltonian() const { return static_H_; }
  const spinning_holder& spinning_hamiltonian() const { return spinning_H_; }
  const korvex::BlockedDiagonalStaticHamiltonian* diagonal_static_hamiltonian() const {
    return diagonal_static_H_.get();
  }
  // The verbose level handed to library objects (0 unless verbose general).
  int library_verbose() const { return verbose_; }

  // The calculator prototypes and the drivers over them (sim/driver/MetaDrivers.h).
  spectrum_object_cache SpectrumObjectCache;
  fid_object_cache FIDObjectCache;
  // The prototype of class S or F, built again when its slot was not the one selected last,
  // when a gamma class's nobs is not observations_per_period, or when an unset sideband
  // meets a restricted spectrum. FID_object also sets active_detect.
  template <class S>
  S& spectrum_object();
  template <class F>
  F& FID_object();
  // The periodic FID (gamma_compute_steps 0) or the gamma-periodic one (period 0: the
  // propagator's own) of the acquisition from the current time into FID.
  // The lines of the acquisition from the current time: PeriodicSpectrum without gamma
  // compute, else GammaPeriodicSpectrumED (ED matched) or GammaPeriodicSpectrum, folded at
  // observations_per_period / repeat_period.
  template <class P>
  void add_periodic_spectrum(korvex::BaseHistogram<korvex::complex>& histogram, P& propagator,
                             const korvex::complex& scale);
  template <class P>
  void add_periodic_FID(korvex::BaseList<korvex::complex> FID, P& propagator,
                        const korvex::complex& scale, double period);

  // The signal of the acquisition acq at time t (seconds) from the density matrix sigma, times
  // scale, added to the points of FID: through the meta-object that suits the Hamiltonian
  // type and the acquisition timing, or as one constant for a one-point FID or an empty
  // Hamiltonian. A point-by-point acquisition replaces the asynchronous FID prototype.
  // sigma becomes current_sigma and t the variable time. Point by point, a static
  // Hamiltonian still goes through its eigenbasis and a diagonal spinning one through the
  // diagonal propagators of every dwell; InternalError "add_td: detect_period unset"
  // without repeat period.
  // An acquisition sequence is ignored by the diagonal Hamiltonians; under the others the
  // points come from its sequence propagator (or phase-modulated propagator under MAS).
  void add_td(korvex::BaseList<korvex::complex> FID, const korvex::BlockedOperator& sigma, double t,
              const ActionDirectAcq& acq, const korvex::complex& scale);
  // The same as spectral lines into histogram, folded at observations_per_period /
  // repeat_period (static Hamiltonians: not folded); an empty Hamiltonian adds the signal at
  // 0 Hz. InternalError "add_freq" for a point-by-point or unsynchronised acquisition.
  // Under an acquisition sequence (ignored by the diagonal Hamiltonians) the lines come from
  // the sequence propagator, or the phase-modulated one of the fragment under MAS.
  void add_freq(korvex::BaseHistogram<korvex::complex>& histogram, const korvex::BlockedOperator& sigma,
                double t, const ActionDirectAcq& acq, const korvex::complex& scale);

 private:
  // add_td and add_freq for the element type T of the static and spinning Hamiltonians.
  template <class T>
  void add_td_of(korvex::BaseList<korvex::complex> FID, const ActionDirectAcq& acq,
                 const korvex::complex& scale);
  // add_td under the RF of an acquisition sequence (static or spinning Hamiltonian).
  template <class T>
  void add_sequence_td_of(korvex::BaseList<korvex::complex> FID, CompSequenceBase& fragment,
                          const korvex::complex& scale);
  template <class T>
  void add_freq_of(korvex::BaseHistogram<korvex::complex>& histogram, const ActionDirectAcq& acq,
                   const korvex::complex& scale);
  // add_freq under the RF of an acquisition sequence (static or spinning Hamiltonian).
  template <class T>
  void add_sequence_freq_of(korvex::BaseHistogram<korvex::complex>& histogram, CompSequenceBase& fragment,
                            const korvex::complex& scale);
  // The sequence propagator of an acquisition under a sequence with the spinning Hamiltonian
  // of element type T (arguments of the SequencePropagator constructor), kept between rows
  // and orientations and reassigned, so that its storage is made once.
  template <class T>
  korvex::SequencePropagator& spinning_sequence_propagator(
      const korvex::BaseList<korvex::Sequence>& channels, int verbose, int flags, double dt,
      double origin, double period, double tolerance);
  // The held static or spinning Hamiltonian of element type T, writable for the
  // meta-objects; Failed "smartptr: attempt to dereference null pointer" when not held.
  template <class T>
  korvex::BlockedStaticHamiltonian<T>& static_of();
  template <class T>
  korvex::BlockedSpinningHamiltonian<T>& spinning_of();

  template <class T>
  void fill_static(korvex::BlockedStaticHamiltonian<T>& H, const korvex::Euler& orientation);
  // The store at orientation, in rotated_store_.
  const master_store& rotated_store(const korvex::Euler& orientation);

  korvex::smartptr<korvex::HamiltonianStructure> structure_;
  korvex::smartptr<korvex::SpinOpGenerator> opgen_;
  korvex::smartptr<korvex::CrystalOpGenerator> crystal_opgen_;
  korvex::RotorInfo rotor_;
  double rotor_angle_ = 0.0;
  std::size_t rotor_changes_ = 0;  // the times rotor_ was set
  // What the held diagonal spinning Hamiltonian was made with, so that a new orientation
  // fills it again instead of making another.
  const korvex::SpinOpGenerator* diagonal_generator_ = nullptr;
  std::size_t diagonal_rotor_changes_ = 0;
  double diagonal_spin_rate_ = 0.0;
  // The same of the held spinning Hamiltonian; no generator when it has a jitter sampler or
  // is periodic.
  const korvex::SpinOpGenerator* spinning_generator_ = nullptr;
  std::size_t spinning_rotor_changes_ = 0;
  double spinning_spin_rate_ = 0.0;
  static_holder static_H_;
  spinning_holder spinning_H_;
  korvex::smartptr<korvex::BlockedDiagonalStaticHamiltonian> diagonal_static_H_;
  korvex::smartptr<korvex::BlockedDiagonalSpinningHamiltonian> diagonal_spinning_H_;
  korvex::smartptr<korvex::SequencePropagator> sequence_propagator_;
  // The meta-FID of the last periodic acquisition, reassigned by the next one of the same
  // propagator source and calculator (sim/driver/MetaDrivers.h).
  korvex::smartptr<korvex::BaseFID_> kept_meta_fid_;
  int variant_ = VARIANT_UNSET;
  int hamobjtype_ = HAM_UNSET;
  const master_store* store_ = nullptr;
  // The store at the current orientation, rotated into again for each orientation.
  korvex::smartptr<master_store> rotated_store_;
  int flags_ = 0;
  bool periodic_ = false;
  int verbose_ = 0;
};

template <class T>
korvex::BlockedStaticHamiltonian<T>& MasterObj::static_of() {
  if constexpr (std::is_same_v<T, double>)
    return *static_H_.real_ptr();
  else
    return *static_H_.complex_ptr();
}

template <class T>
korvex::BlockedSpinningHamiltonian<T>& MasterObj::spinning_of() {
  if constexpr (std::is_same_v<T, double>)
    return *spinning_H_.real_ptr();
  else
    return *spinning_H_.complex_ptr();
}

extern MasterObj* masterobjp;

// Quadrupole order of the structure (1 until a master object with spin system exists).
extern size_t overall_quadrupole_order;
// Rank of the rotor last built by set_rotor_angle (0: none).
extern size_t established_rotor_rank;
// The variant last reported by recreate_Hs (3 at start) and the type it last checked the
// gamma settings for (0).
extern int last_reported_variant;
extern int last_hamobjtype;

class named_timer;
// The timer "Simulation set up".
named_timer& simulation_setup();
// Its clock when the profile report will show it (verbose profile), else null: reading the
// CPU clock is a system call, too dear for every orientation when nobody looks.
korvex::accumulating_timer<korvex::cpu_clock>* profiled_setup_timer();

#endif
