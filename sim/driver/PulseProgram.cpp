// The pulse-program services of the powder loop.
#include "sim/driver/PulseProgram.h"

pulse_program_t pulse_program_runner = nullptr;

void run_pulse_program(MasterObj& master, const actionstack_t* block, DataStore& target) {
  if (pulse_program_runner) pulse_program_runner(master, block, target);
}

// Sequences keep no propagators or channel states yet.
void flush_sequence_caches(int) {}
void reset_channel_sequences() {}
