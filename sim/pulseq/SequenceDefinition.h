// sim/pulseq/SequenceDefinition.h: the par directives that define sequence fragments line by
// line and store them under a name.
//
//   par {
//     channel 2          the pulses that follow drive channel 2 alone
//     pulse 5 50000 0
//     delay 20
//     store cp 25 4      the fragment cp, synchronised over 25 us, hint 4
//   }
#ifndef QARVEL_PULSEQ_SEQUENCEDEFINITION_H
#define QARVEL_PULSEQ_SEQUENCEDEFINITION_H

#include "sim/input/Directives.h"

// Enters channel, delay, pulse, pulseid, pulseauto and store into a par table.
void add_sequence_definition_directives(handler_table& table);

#endif
