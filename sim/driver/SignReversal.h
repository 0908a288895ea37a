// sim/driver/SignReversal.h: the sign reversal put at the front of the first processing stage
// of a simulation.
#ifndef QARVEL_DRIVER_SIGNREVERSAL_H
#define QARVEL_DRIVER_SIGNREVERSAL_H

class ProcessCommand;

// The processing command that reverses the sign convention of simulated data.
ProcessCommand* make_sign_reversal();

#endif
