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
// The runner in use (execute_pulse_program at start; tests may put their own); null runs
// nothing.
extern pulse_program_t pulse_program_runner;

// The block's directives in order on a copy of the initial density matrix from time 0
// (calculation_time), the row's point counter back at 0; nothing without block.
void execute_pulse_program(MasterObj& master, const actionstack_t* block, DataStore& target);

void run_pulse_program(MasterObj& master, const actionstack_t* block, DataStore& target);
// The rebuild pass of the sequence fragments at the flush level: 0 none, 1 gamma changed,
// 2 Hamiltonian or RF changed, 3 everything.
void flush_sequence_caches(int level);
// Every cycled sequence list back at the first element of each row, before each run.
void reset_channel_sequences();

#endif
