// sim/driver/MasterObj.h: the master simulation object, made once by the main program after
// the par block and held in masterobjp until exit; the work function of the parallel runs.
#ifndef QARVEL_DRIVER_MASTEROBJ_H
#define QARVEL_DRIVER_MASTEROBJ_H

#include <cstddef>

#include "korvex/BaseList"
#include "korvex/Fork_controller"
#include "korvex/memory_usage"

namespace korvex {
class spin_system;
class complex;
template <class T>
class Tensor;
template <class T>
class HamiltonianStore;
}  // namespace korvex

// Flags of the constructor with spin system.
enum : int {
  MASTER_MZSYMMETRY = 8,
  MASTER_EIGSYMMETRY = 16,
  MASTER_PARTITIONING = 0x40,
  MASTER_CLASSICQ = 0x80,
};

class MasterObj : public korvex::BaseThreadFunction {
 public:
  // Without spin system.
  MasterObj();
  // Failed when the operators cannot be built with the blocking of the nuclei.
  MasterObj(const korvex::spin_system& system, const korvex::HamiltonianStore<korvex::Tensor<korvex::complex>>& store,
            const korvex::BaseList<size_t>& blocked, int flags, bool periodic);

  // Computes the integration steps start <= step < end.
  void operator()(size_t start, size_t end, size_t index, size_t nsteps, size_t nworkers) override;

  int flags() const { return flags_; }
  bool isperiodic() const { return periodic_; }
  // Memory held by the operators and Hamiltonians.
  korvex::memory_usage usage() const { return {}; }

 private:
  int flags_ = 0;
  bool periodic_ = false;
};

extern MasterObj* masterobjp;

// Options of the master object's set-up: synchronise, realhamiltonian (minimalupdating is
// entered with the dimension directives).
extern int option_synchronise;
extern int option_realhamiltonian;
void register_master_options();

class named_timer;
// The timer "Simulation set up".
named_timer& simulation_setup();

#endif
