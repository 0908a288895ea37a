// sim/driver/ProgramStacks.h: the pulse programs of the pulseq blocks and the processing
// stages of the initialproc, proc and finalise blocks of the run, kept until exit.
#ifndef QARVEL_DRIVER_PROGRAMSTACKS_H
#define QARVEL_DRIVER_PROGRAMSTACKS_H

#include <vector>

#include "sim/processing/ProcessStacks.h"
#include "sim/pulseq/ActionCommand.h"

// One stack per pulseq block.
std::vector<actionstack_t>& pulse_sequences();
// One stack per block of each processing stage.
procstage_t& initialproc_stacks();
procstage_t& proc_stacks();
procstage_t& finalise_stacks();

#endif
