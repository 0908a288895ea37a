// sim/pulseq/SequenceTables.h: the tables of named sequence fragments and cycled sequences
// that the par block defines and the pulse programs use, and the pass that brings the
// fragments up to date.
#ifndef QARVEL_PULSEQ_SEQUENCETABLES_H
#define QARVEL_PULSEQ_SEQUENCETABLES_H

#include <iosfwd>
#include <map>
#include <set>
#include <string>

#include "korvex/memory_usage"
#include "sim/pulseq/CompSequence.h"
#include "sim/pulseq/CycledSequence.h"

// Name to object; the objects live until exit. A name is defined once across both.
using fragment_table = std::map<std::string, CompSequenceBase*>;
using cycled_table = std::map<std::string, CycledSequence*>;
fragment_table& get_sequence_fragments();
cycled_table& get_cycled_sequences();

// The rebuild pass: every fragment raised to level (when not 0) and those that then need it
// brought up to date; under verbose general "No sequences required rebuilding" or
// "Sequence fragments that have been rebuilt:" and their names. Then each cycled list is
// flagged dirty when it holds a rebuilt fragment ("Status of cycled sequence <name>: needs
// flush|clean" under detailed traces). Run with level 3 once the
// master object exists (prepare_sequence_fragments), then before each orientation with the
// global flush level.
void rebuild_sequence_fragments(int level);
void prepare_sequence_fragments();
// The fragment was brought up to date by the last pass.
bool rebuilt_in_last_pass(const CompSequenceBase& fragment);
// The acquisitions that use the fragment set themselves up again: its phase modulation is
// continuous, it was rebuilt in the last pass, or minimalupdating is disabled.
bool needs_fresh_setup(const CompSequenceBase& fragment);

// Memory of every fragment.
korvex::memory_usage sequence_fragments_usage();

#endif
