// sim/pulseq/SequenceTables.h: the tables of named sequence fragments and cycled sequences
// that the par block defines and the pulse programs use, and the pass that brings the
// fragments up to date.
#ifndef QARVEL_PULSEQ_SEQUENCETABLES_H
#define QARVEL_PULSEQ_SEQUENCETABLES_H

#include <iosfwd>
#include <map>
#include <string>

#include "korvex/memory_usage"
#include "sim/pulseq/CompSequence.h"

// A list of fragments cycled over the rows.
class CycledSequence {
 public:
  virtual ~CycledSequence() = default;
  virtual std::ostream& print(std::ostream& ostr) const = 0;
  virtual korvex::memory_usage usage() const { return {}; }
};

// Name to object; the objects live until exit. A name is defined once across both.
using fragment_table = std::map<std::string, CompSequenceBase*>;
using cycled_table = std::map<std::string, CycledSequence*>;
fragment_table& get_sequence_fragments();
cycled_table& get_cycled_sequences();

// Every fragment raised to level (when not 0) and brought up to date; run with level 3
// once the master object exists, before the pulseq blocks are parsed.
void rebuild_sequence_fragments(int level);
void prepare_sequence_fragments();

// Memory of every fragment.
korvex::memory_usage sequence_fragments_usage();

#endif
