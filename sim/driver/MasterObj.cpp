// The master simulation object.
#include "sim/driver/MasterObj.h"

#include "sim/driver/NamedTimers.h"
#include "sim/driver/PowderDriver.h"
#include "sim/input/Options.h"

// Connects the master simulation object to the rest of the driver. A parallel run calls the
// object, which passes its range of steps on to powder_work, and other code reaches it through
// masterobjp, null until an object is made. The set-up options are plain ints, on by default,
// which the option table refers to by address.
MasterObj* masterobjp = nullptr;

int option_synchronise = 1;
int option_realhamiltonian = 1;

MasterObj::MasterObj() = default;

MasterObj::MasterObj(const korvex::spin_system&, const korvex::HamiltonianStore<korvex::Tensor<korvex::complex>>&,
                     const korvex::BaseList<size_t>&, int flags, bool periodic)
    : flags_(flags), periodic_(periodic) {}

void MasterObj::operator()(size_t start, size_t end, size_t index, size_t, size_t) {
  powder_work(*this, start, end, index);
}

void register_master_options() {
  std::map<std::string, int*>& options = get_option_flags();
  options["synchronise"] = &option_synchronise;
  options["realhamiltonian"] = &option_realhamiltonian;
}

namespace {
// Accumulates the set-up part of every calculation row.
named_timer* const simulation_setup_timer = create_named_timer("Simulation set up");
}  // namespace

named_timer& simulation_setup() { return *simulation_setup_timer; }
