// The orientation variables.
#include "sim/state/OrientationVariables.h"

// Publishes the current orientation to the input language as named system variables. Each variable
// holds the address of a global, so code that moves to a new orientation has to write the globals,
// not the variables. The accessors build their variable on first call and never delete it, and
// registration goes through them.
double weight_orientation = 1.0;
int i_orientation = 0;

SystemVariable<double*>& alpha_variable() {
  // The global stays in radians; the scale factor turns pi/2 into 90 for display.
  static auto& v = *new SystemVariable<double*>("alpha", &orientation_alpha,
                                                SYSVAR_UPDATE | SYSVAR_SUM, degrees_per_radian);
  return v;
}

SystemVariable<double*>& beta_variable() {
  static auto& v = *new SystemVariable<double*>("beta", &orientation_beta,
                                                SYSVAR_UPDATE | SYSVAR_SUM, degrees_per_radian);
  return v;
}

SystemVariable<double*>& gamma_variable() {
  static auto& v = *new SystemVariable<double*>("gamma", &orientation_gamma,
                                                SYSVAR_UPDATE | SYSVAR_SUM, degrees_per_radian);
  return v;
}

SystemVariable<double*>& weight_orientation_variable() {
  // No scale is passed, unlike for the angles.
  static auto& v = *new SystemVariable<double*>("weight_orientation", &weight_orientation,
                                                SYSVAR_FIXED | SYSVAR_SUM);
  return v;
}

SystemVariable<int*>& i_orientation_variable() {
  static auto& v =
      *new SystemVariable<int*>("i_orientation", &i_orientation, SYSVAR_FIXED | SYSVAR_SUM);
  return v;
}

void register_orientation_variables() {
  register_system_variable(alpha_variable());
  register_system_variable(beta_variable());
  register_system_variable(gamma_variable());
  register_system_variable(weight_orientation_variable());
  register_system_variable(i_orientation_variable());
}
