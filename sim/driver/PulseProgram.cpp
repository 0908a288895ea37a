// The pulse-program services of the powder loop.
#include "sim/driver/PulseProgram.h"

#include "korvex/NMR/BlockedOperator"
#include "sim/driver/DirectAcquisition.h"
#include "sim/pulseq/ActionCommand.h"
#include "sim/pulseq/ActionDirectAcq.h"
#include "sim/pulseq/CycledSequence.h"
#include "sim/pulseq/SequenceTables.h"
#include "sim/state/AcquisitionState.h"
#include "sim/state/CalculationOptions.h"
#include "sim/state/StartDetect.h"

// A plain global pointer, so a replacement stays in force for all later runs until it is set
// again.
pulse_program_t pulse_program_runner = execute_pulse_program;

void execute_pulse_program(MasterObj& master, const actionstack_t* block, DataStore&) {
  if (!block) return;
  // The point counter, the clock and the density matrix are all reset before exec, which works on
  // current_sigma itself; otherwise a run would continue from where the previous orientation
  // stopped.
  acquired_points = 0;
  calculation_time = 0.0;
  start_sigma(acquisition().current_sigma, start_op);
  block->exec(master, acquisition().current_sigma, calculation_time);
}

void run_pulse_program(MasterObj& master, const actionstack_t* block, DataStore& target) {
  // Goes through the pointer rather than calling execute_pulse_program directly, so a replaced
  // runner takes effect here.
  if (pulse_program_runner) pulse_program_runner(master, block, target);
}

void flush_sequence_caches(int level) { rebuild_sequence_fragments(level); }

void reset_channel_sequences() { CycledSequence::reset_all(); }
