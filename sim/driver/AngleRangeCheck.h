// sim/driver/AngleRangeCheck.h: the symmetry check of reduced orientation ranges: a
// hemisphere or octant of orientations (or beta angles alone) averages correctly only when
// the static Hamiltonian repeats at the related orientations.
#ifndef QARVEL_DRIVER_ANGLERANGECHECK_H
#define QARVEL_DRIVER_ANGLERANGECHECK_H

#include <functional>
#include <iosfwd>

#include "korvex/BlockedMatrix"
#include "korvex/NMR/Euler"
#include "sim/state/MasterObj.h"

// The static Hamiltonian (no RF) at an orientation.
using hamiltonian_at_t = std::function<void(korvex::BlockedMatrix<korvex::complex>& H, const korvex::Euler& E)>;

// The check over the orientations related to test by the range kind (0 sphere: none; 1
// hemisphere: (alpha + pi, pi - beta); 2 octant: the seven quadrant images), or for a
// beta-only method (beta_only) at (alpha + pi/3, beta): false when the relative squared
// difference exceeds 1e-6. InternalError "Unknown angle range qualifier" for another kind.
bool check_angle_range(const hamiltonian_at_t& hamiltonian_at, int range, bool beta_only,
                       const korvex::Euler& test);

// The check for the orientation set in use, with the master's generator and the store.
bool check_angle_range(MasterObj& master, const master_store& store, const korvex::Euler& test);

// The main program's check: with a spin system and crystal_file given, unless -nochecks, at
// alpha 0.3, beta 0.6 (radians).
bool check_orientation_range();

#endif
