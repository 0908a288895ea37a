// sim/pulseq/SequencePropagation.h: what turns a fragment into propagators: the propagator
// flags and partitionings of each partitioning type (the channel mask a fragment was stored
// with). The propagator of a fragment over an interval is MasterObj::propagator (U,
// fragment, t1, t2, t0), defined with them; the phase-modulated propagator of a fragment is
// CompSequenceBase::updatepm.
#ifndef QARVEL_PULSEQ_SEQUENCEPROPAGATION_H
#define QARVEL_PULSEQ_SEQUENCEPROPAGATION_H

#include <cstddef>

#include "korvex/List"
#include "korvex/matrix_partition"

// The flags of a partitioning type (bit 0 Chebyshev, bit 1 combine propagators, bit 2 no
// synchronisation): one entry per channel mask, 2 unless combinepropagators is disabled,
// plus 4 when synchronise is disabled, fixed when first asked for. A fragment stored without
// a mask takes that default too.
int sequence_propagator_flags(size_t type);

// The set-up of the tables once the master object is made (prepare_pulse_programs): the
// default flags fixed ("Default propagator flags: " and the word at verbose level 2 or more;
// default_propagator_flags, sim/state/PulseqSettings.h), one entry per channel mask.
void setup_default_propagators();

// The partitioning of a type; null while it is empty.
const korvex::List<korvex::matrix_partition>* sequence_partitioning(size_t type);

// At the first full rebuild of a fragment of the type, unless the option partitioning is
// disabled: the partitioning of the channels in the mask, merged from their pulse
// generators' partitions (highest channel first; "Created partitioning for type <m>:"
// under detailed general traces), then "Use Chebyshev for partition <m>: Yes|No" under
// verbose general; with Chebyshev propagation bit 0 of the type's flags is set, a static
// run warning "Chebyshev propagation unlikely to work for time-independent Hamiltonians".
void create_partitioning(size_t type);

#endif
