// sim/input/SpinSystemServices.h: what the input language asks of the spin system (its
// spins and their nuclei, nucleus names), as a replaceable hook whose default knows no
// spin system.
#ifndef QARVEL_INPUT_SPINSYSTEMSERVICES_H
#define QARVEL_INPUT_SPINSYSTEMSERVICES_H

#include <cstddef>

struct spin_system_services {
  // Whether the spinsys block has built a spin system.
  bool (*defined)();
  size_t (*nspins)();
  // Nucleus code of spin i (0-based).
  size_t (*nucleus)(size_t i);
  // Code of an isotope name such as "13C"; an empty or unknown name is an input error
  // ("Missing nucleus name", "Nucleus name not recognised: <name> (should be 13C, 2H
  // etc.)"), status 3.
  size_t (*nucleus_from_name)(const char* name);
};

// The default: no spin system; names of the form <mass number><element symbol> are
// accepted, each distinct name with its own code from 1.
const spin_system_services& get_spin_system_services();
// Null members restore the defaults.
void set_spin_system_services(const spin_system_services& hooks);

#endif
