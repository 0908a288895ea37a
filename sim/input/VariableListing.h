// sim/input/VariableListing.h: the listing of the variables that the programs print under
// verbose general output.
#ifndef QARVEL_INPUT_VARIABLELISTING_H
#define QARVEL_INPUT_VARIABLELISTING_H

// "Standard variables:" with the system variables in the order of their names, then, when
// any are defined, "User variable definitions:" with the user variables, on standard output.
void print_variable_listing();

#endif
