// sim/state/OrientationVariables.h: the system variables of the current orientation: alpha,
// beta, gamma (orientation_alpha, orientation_beta, orientation_gamma; radians, shown in
// degrees), weight_orientation and i_orientation.
#ifndef QARVEL_STATE_ORIENTATIONVARIABLES_H
#define QARVEL_STATE_ORIENTATIONVARIABLES_H

#include "sim/input/SystemVariables.h"
#include "sim/state/HamiltonianChoice.h"

// The orientation's weight divided by the number of explicit gamma steps.
extern double weight_orientation;
// The number of the orientation being calculated, counted from 1 (0 before the first).
extern int i_orientation;

// Degrees per radian, the scale of the angle variables.
constexpr double degrees_per_radian = 57.29577951308232;

SystemVariable<double*>& alpha_variable();
SystemVariable<double*>& beta_variable();
SystemVariable<double*>& gamma_variable();
SystemVariable<double*>& weight_orientation_variable();
SystemVariable<int*>& i_orientation_variable();

// Registers the five variables.
void register_orientation_variables();

#endif
