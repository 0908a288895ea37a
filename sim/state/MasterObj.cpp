// The master simulation object: construction, settings refresh and the queries on its
// Hamiltonian.
#include "sim/state/MasterObj.h"

#include <iostream>

#include "korvex/NMR/MetaPropagator"
#include "korvex/NMR/SequencePropagator"
#include "korvex/NMR/block_pattern"
#include "korvex/Warnings"
#include "korvex/printtime"
#include "sim/input/ProgramServices.h"
#include "sim/input/SystemVariables.h"
#include "sim/state/CalculationOptions.h"
#include "sim/state/MasterWarnings.h"
#include "sim/state/NamedTimers.h"
#include "sim/state/OperatorSpecs.h"
#include "sim/state/PulseqSettings.h"
#include "sim/state/SpinsysState.h"

// Builds the Hamiltonian structure with one of two operator generators over it, then answers
// questions about the current Hamiltonian. Nearly every query switches on hamobjtype_, which tells
// which of the four Hamiltonian members counts; within the static and spinning holders, type 1 is
// real and 2 complex. The structure must exist before the generator, and the generator before
// operators are checked or settings refreshed. Quadrupole order and eigenvalue block count are
// passed on through globals.
MasterObj* masterobjp = nullptr;
size_t overall_quadrupole_order = 1;
size_t established_rotor_rank = 0;
int last_reported_variant = VARIANT_UNSET;
int last_hamobjtype = HAM_UNSET;

namespace master_obj_detail {

// Accumulates the set-up part of every calculation row.
named_timer* const simulation_setup_timer = create_named_timer("Simulation set up");


// Tests for emptiness first, so implementation() is not touched on an empty Hamiltonian. The
// result counts elements, not bytes; usage() multiplies by the element size.
template <class T>
size_t static_elements(const korvex::BlockedStaticHamiltonian<T>& H) {
  return H.empty() ? 0 : H.implementation().elements();
}

// Stored matrix elements of the per-block components.
size_t spinning_elements(const korvex::BlockedSpinningHamiltonian<korvex::complex>& H) {
  if (H.empty()) return 0;
  size_t n = 0;
  const auto& blocks = H.implementation();
  for (size_t b = 0; b < blocks.size(); ++b)
    for (size_t m = 0; m < blocks(b).components().size(); ++m) n += blocks(b).components()(m).size();
  return n;
}

// An entry of Hm counts as two and one of H0 as one, because usage() charges 8 bytes per element
// here: a block with 10 entries in H0 and 4 in Hm gives 18 elements, 144 bytes.
size_t spinning_elements(const korvex::BlockedSpinningHamiltonian<double>& H) {
  if (H.empty()) return 0;
  size_t n = 0;
  const auto& blocks = H.implementation();
  for (size_t b = 0; b < blocks.size(); ++b) n += blocks(b).H0().size() + 2 * blocks(b).Hm().size();
  return n;
}

size_t spinning_elements(const korvex::BlockedDiagonalSpinningHamiltonian& H) {
  if (H.empty()) return 0;
  size_t n = 0;
  const auto& blocks = H.implementation();
  for (size_t b = 0; b < blocks.size(); ++b) n += blocks(b).H0().size() + 2 * blocks(b).Hn().size();
  return n;
}

}  // namespace master_obj_detail

using namespace master_obj_detail;

named_timer& simulation_setup() { return *simulation_setup_timer; }

korvex::accumulating_timer<korvex::cpu_clock>* profiled_setup_timer() {
  return (verbose & VER_PROFILE) ? &simulation_setup().timer() : nullptr;
}

// Leaves the structure, both generators and the store null and the type HAM_UNSET, so opgen_base()
// must not be called on such an object, while usage() reports zero.
MasterObj::MasterObj() : rotor_(2, korvex::magic_angle, 0.0) {}

MasterObj::MasterObj(const korvex::basespin_system& system, const master_store& store,
                     const korvex::BaseList<size_t>& blocked, int flags, bool periodic)
    : structure_(new korvex::HamiltonianStructure(system, store, blocked, spinsys().truncated, flags)),
      rotor_(2, korvex::magic_angle, 0.0),
      store_(&store),
      flags_(flags),
      periodic_(periodic),
      verbose_(verbose_general() ? verbose_level : 0) {
  const korvex::CrystalStructure single_cell;
  const korvex::CrystalStructure& crystal = spinsys().crystal ? *spinsys().crystal : single_cell;
  // Exactly one generator is made, and opgen_base() later picks it by periodic_ alone, so the flag
  // and the pointer that is set must agree.
  if (periodic)
    crystal_opgen_.reset(new korvex::CrystalOpGenerator(*structure_, crystal, verbose_));
  else
    opgen_.reset(new korvex::SpinOpGenerator(*structure_, crystal, verbose_));
  // Needs the generator made just above, since the check blocks each specification with it. On a
  // throw the destructor doesn't run, but the smart pointers already filled release their objects.
  if (!check_spin_operators(pending_operator_specs())) throw korvex::Failed("Can't build spin operators");
  refresh_settings();
  if (!have_spin_system()) return;
  if (verbose_general()) {
    std::cout << "Hamiltonian structure:\n" << *structure_;
    if (periodic_)
      std::cout << *crystal_opgen_;
    else
      std::cout << *opgen_;
  }
  // The division needs a nonzero spectral width: 1000 points at 10000 Hz print as 0.1 s.
  if (sw_hertz != 0.0 && verbose_general()) {
    std::cout << "Acquisition time: ";
    korvex::printtime(std::cout, 2, np_points / sw_hertz);
    std::cout << '\n';
  }
  // Set after refresh_settings() has run, so the quadrupole tests there see this order from the
  // next update() on.
  overall_quadrupole_order = structure_->quadrupole_order();
  if (verbose_general()) std::cout << "Overall quadrupole order: " << overall_quadrupole_order << '\n';
}

// Members go in the reverse order of their declaration: Hamiltonians before the generator
// and the structure they refer to.
MasterObj::~MasterObj() = default;

// Dereferences without a test; code that may run without a spin system has to check the pointers
// first, as refresh_settings() does.
korvex::SpinOpGeneratorBase& MasterObj::opgen_base() const {
  if (periodic_) return *crystal_opgen_;
  return *opgen_;
}

bool MasterObj::iscomplex() const { return static_H_.iscomplex() || spinning_H_.iscomplex(); }

bool MasterObj::Hempty() const {
  switch (hamobjtype_) {
    case HAM_STATIC:
    case HAM_SPINNING: {
      auto empty = [](const auto& holder) {
        switch (holder.type()) {
          case 1:
            return holder.real_ptr()->empty();
          case 2:
            return holder.complex_ptr()->empty();
        }
        // A holder with neither form in it counts as empty.
        return true;
      };
      return hamobjtype_ == HAM_STATIC ? empty(static_H_) : empty(spinning_H_);
    }
    case HAM_DIAGONAL_STATIC:
      return !diagonal_static_H_.get() || diagonal_static_H_->empty();
    case HAM_DIAGONAL_SPINNING:
      return !diagonal_spinning_H_.get() || diagonal_spinning_H_->empty();
  }
  // Reached with HAM_UNSET: asking before a Hamiltonian type is chosen is an error, not "empty".
  throw korvex::InternalError("Hempty");
}

void MasterObj::make_operator(korvex::BlockedOperator& dest,
                              const korvex::productoperator_spec& spec) const {
  dest = korvex::BlockedOperator(opgen_base(), spec);
}

// Dispatches on type and then on the form held; where nothing is held U is cleared, so no earlier
// propagator survives in it.
void MasterObj::propagator(korvex::BlockedMatrix<korvex::complex>& U, double t1, double t2) const {
  const int flags = default_propagator_flags();
  switch (hamobjtype_) {
    case HAM_STATIC:
      if (static_H_.type() == 2)
        korvex::hamiltonian_propagator(U, *static_H_.complex_ptr(), t1, t2, 0.0, verbose_, flags);
      else if (static_H_.type() == 1)
        korvex::hamiltonian_propagator(U, *static_H_.real_ptr(), t1, t2, 0.0, verbose_, flags);
      else
        U.kill();
      return;
    case HAM_DIAGONAL_STATIC:
      if (diagonal_static_H_.get())
        korvex::hamiltonian_propagator(U, *diagonal_static_H_, t1, t2, 0.0, verbose_, flags);
      else
        U.kill();
      return;
    case HAM_SPINNING: {
      // Only this type passes a finite integration step, as its matrices at different times need
      // not commute; the others pass 0.0.
      const double dt = integration_timestep();
      check_interval_steps(t2 - t1);
      if (spinning_H_.type() == 2)
        korvex::hamiltonian_propagator(U, *spinning_H_.complex_ptr(), t1, t2, dt, verbose_, flags);
      else if (spinning_H_.type() == 1)
        korvex::hamiltonian_propagator(U, *spinning_H_.real_ptr(), t1, t2, dt, verbose_, flags);
      else
        U.kill();
      return;
    }
    case HAM_DIAGONAL_SPINNING:
      if (diagonal_spinning_H_.get())
        korvex::hamiltonian_propagator(U, *diagonal_spinning_H_, t1, t2, 0.0, verbose_, flags);
      else
        U.kill();
      return;
  }
  throw korvex::Failed("Unknown hamobjtype");
}

korvex::memory_usage MasterObj::usage() const {
  // Without spin system there is no Hamiltonian to account for.
  if (!structure_.get()) return {};
  switch (hamobjtype_) {
    // No type chosen yet gives a warning and zero usage, unlike Hempty() and propagator(), which
    // throw.
    case HAM_UNSET:
      master_warnings().undefined_usage.raise();
      return {};
    case HAM_STATIC:
      switch (static_H_.type()) {
        case 1: {
          const size_t n = static_elements(*static_H_.real_ptr());
          // Bytes follow the element type: 100 elements are 800 bytes as doubles here and 1600 as
          // complex below.
          return {n, 8 * n};
        }
        case 2: {
          const size_t n = static_elements(*static_H_.complex_ptr());
          return {n, 16 * n};
        }
      }
      throw korvex::InternalError("Unknown hamobjtype");
    case HAM_DIAGONAL_STATIC: {
      const size_t n = diagonal_static_H_.get() ? diagonal_static_H_->implementation().size() : 0;
      return {n, 8 * n};
    }
    case HAM_SPINNING:
      switch (spinning_H_.type()) {
        case 1: {
          const size_t n = spinning_elements(*spinning_H_.real_ptr());
          return {n, 8 * n};
        }
        case 2: {
          const size_t n = spinning_elements(*spinning_H_.complex_ptr());
          return {n, 16 * n};
        }
      }
      // A spinning type with nothing held warns and reports zero, whereas the static case above
      // throws.
      master_warnings().undefined_usage.raise();
      return {};
    case HAM_DIAGONAL_SPINNING: {
      const size_t n = diagonal_spinning_H_.get() ? spinning_elements(*diagonal_spinning_H_) : 0;
      return {n, 8 * n};
    }
  }
  throw korvex::InternalError("Unknown hamobjtype");
}

bool MasterObj::check_spin_operators(
    const std::vector<const korvex::productoperator_spec*>& specs) const {
  // The test reads i before decrementing it, so three specifications are visited as 2, 1, 0 and an
  // empty list returns true.
  for (size_t i = specs.size(); i--;) {
    try {
      // The pattern itself is discarded; it is built only to see whether its constructor throws
      // Failed.
      const korvex::block_pattern pattern(opgen_base(), *specs[i]);
    } catch (const korvex::Failed&) {
      if (verbose_general()) print_thread_prefix(std::cerr) << "Failed to build spin operator: " << *specs[i] << '\n';
      return false;
    }
  }
  return true;
}

void MasterObj::refresh_settings() {
  if (!have_spin_system()) return;
  if (overall_quadrupole_order != 1) {
    if (pulseq().sequence_defined) master_warnings().rf_quadrupole.raise();
    if (!isclassicQ()) master_warnings().generalised_quadrupole.raise();
  }
  // A frequency of 0 leaves the generator's own in place, and the setter is called only on a real
  // change. Periodic systems are left out, as they have no opgen_.
  if (proton_frequency != 0.0 && !periodic_ && opgen_.get() &&
      opgen_->proton_frequency() != proton_frequency)
    opgen_->proton_frequency(proton_frequency);
  if (opgen_.get() || crystal_opgen_.get())
    eigenvalue_block_count = static_cast<int>(opgen_base().eigblocks());
}

// The guard times the whole call, or gets a null timer when profiling is off. The :: selects the
// global angle rather than the member function of the same name.
void MasterObj::update() {
  korvex::timer_guard<korvex::cpu_clock> guard(profiled_setup_timer(), true);
  refresh_settings();
  if (have_spin_system()) set_rotor_angle(::rotor_angle);
}
