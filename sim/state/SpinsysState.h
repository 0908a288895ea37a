// sim/state/SpinsysState.h: the spin system that the spinsys block builds, kept until exit,
// and the frequencies derived from it (proton frequency, gyromagnetic ratios).
//
//   spinsys {
//     proton_frequency 400e6
//     nuclei 1H 13C
//   }
//   getgrat(2)            gamma(13C) / gamma(1H)
//   nucleus_frequency(2)  400e6 x getgrat(2), in Hz
#ifndef QARVEL_STATE_SPINSYSSTATE_H
#define QARVEL_STATE_SPINSYSSTATE_H

#include <cstddef>
#include <vector>

#include "korvex/List"
#include "korvex/NMR/CrystalStructure"
#include "korvex/NMR/HamiltonianStore"
#include "korvex/NMR/Tensor"
#include "korvex/NMR/nuclei"
#include "korvex/NMR/spin_system"
#include "korvex/complex"
#include "sim/input/Parser.h"
#include "sim/input/SystemVariables.h"

class Interaction;

using interaction_store = korvex::HamiltonianStore<korvex::Tensor<korvex::complex>>;

struct spinsys_state {
  korvex::spin_system* system = nullptr;         // null until nuclei
  interaction_store* store = nullptr;            // null until nuclei
  korvex::CrystalStructure* crystal = nullptr;   // null until cells or nuclei
  size_t nspins = 0;                             // spins of one cell
  size_t ncells = 1;
  input_position cells_position;                 // the cells line
  std::vector<Interaction*> interactions;        // in order of definition, never deleted
  korvex::List<size_t> truncated;                // interaction types named by truncate
  // Nucleus codes whose magnetisation blocks the spin operators: each distinct nucleus once,
  // from the last spin to the first; channels removes those that carry RF.
  korvex::List<size_t> blocked_nuclei;
  // gamma / gamma(1H) of the default and current nucleus used by ppm values; 0: none.
  double default_ratio = 0.0;
  double current_ratio = 0.0;
};

spinsys_state& spinsys();
// The nuclei directive has built the spin system.
bool have_spin_system();

// Sets the current-nucleus ratio while it lives, then returns it to the default.
class current_nucleus_scope {
 public:
  explicit current_nucleus_scope(double ratio) { spinsys().current_ratio = ratio; }
  ~current_nucleus_scope() { spinsys().current_ratio = spinsys().default_ratio; }
  current_nucleus_scope(const current_nucleus_scope&) = delete;
  current_nucleus_scope& operator=(const current_nucleus_scope&) = delete;
};

// gamma(1H), from the nucleus table.
double proton_gamma();

// The proton Larmor frequency in Hz and its system variable proton_frequency (update and
// const at start). Registering the variable is left to the calculation options.
extern double proton_frequency;
SystemVariable<double*>& proton_frequency_variable();
// The variable behind proton_frequency is constant (not arrayed, summed or fitted).
bool proton_frequency_isconst();

// The proton frequency: input error "proton_frequency unset" when 0, "proton_frequency
// must be fixed" when it varies.
double get_proton_frequency();
// gamma / gamma(1H) of spin n (1-based), or of the current nucleus for n = 0. Input
// errors: "can't qualify shift with nucleus type - no spin system set", "nucleus index
// out of range", "no current (or default) nucleus".
double getgrat(size_t n);
// The Larmor frequency of that nucleus in Hz: get_proton_frequency() x getgrat(n).
double nucleus_frequency(size_t n);

// Global options generalisedQ and classicQ (0 disabled, 1 automatic, 2 enabled).
extern int generalisedQ_option;
extern int classicQ_option;
// True unless the generalised second-order quadrupole treatment replaces the classic one
// (generalisedQ enabled and classicQ not); both enabled is the input error "Cannot
// simultaneously enable classicQ and generalisedQ options".
bool isclassicQ();

// Cleared when two interaction lines give different principal-axis angles.
extern bool common_pas;

#endif
