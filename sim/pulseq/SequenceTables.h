// sim/pulseq/SequenceTables.h: the tables of named sequence fragments and cycled sequences
// that the par block defines and the pulse programs use.
#ifndef QARVEL_PULSEQ_SEQUENCETABLES_H
#define QARVEL_PULSEQ_SEQUENCETABLES_H

#include <iosfwd>
#include <map>
#include <string>

#include "korvex/memory_usage"

// A sequence fragment: a named list of pulses and delays.
class CompSequenceBase {
 public:
  virtual ~CompSequenceBase() = default;
  virtual std::ostream& print(std::ostream& ostr) const = 0;
  virtual korvex::memory_usage usage() const { return {}; }
};

// A list of fragments cycled over the rows.
class CycledSequence {
 public:
  virtual ~CycledSequence() = default;
  virtual std::ostream& print(std::ostream& ostr) const = 0;
  virtual korvex::memory_usage usage() const { return {}; }
};

// Name to object; the objects live until exit.
using fragment_table = std::map<std::string, CompSequenceBase*>;
using cycled_table = std::map<std::string, CycledSequence*>;
fragment_table& get_sequence_fragments();
cycled_table& get_cycled_sequences();

// Makes the fragments ready for the pulse programs (before the pulseq blocks are parsed).
void prepare_sequence_fragments();

// Memory of every fragment.
korvex::memory_usage sequence_fragments_usage();

#endif
