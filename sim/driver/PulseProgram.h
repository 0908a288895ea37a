// sim/driver/PulseProgram.h: what the powder loop asks of the pulse programs: the run of a
// block on the current orientation, the propagator caches and the channel states.
#ifndef QARVEL_DRIVER_PULSEPROGRAM_H
#define QARVEL_DRIVER_PULSEPROGRAM_H

#include <cstddef>

class MasterObj;
class DataStore;
struct actionstack_t;

// Runs a pulse program: block is null without pulseq blocks; the acquisitions add their
// points to target.
using pulse_program_t = void (*)(MasterObj& master, const actionstack_t* block, DataStore& target);
// The runner in use; null runs nothing.
extern pulse_program_t pulse_program_runner;

void run_pulse_program(MasterObj& master, const actionstack_t* block, DataStore& target);
// Drops cached sequence propagators: 0 none, 1 gamma changed, 3 everything.
void flush_sequence_caches(int level);
// Every RF channel sequence back to its start state.
void reset_channel_sequences();

#endif
