// The tables of sequence fragments and cycled sequences.
#include "sim/pulseq/SequenceTables.h"

fragment_table& get_sequence_fragments() {
  static auto& table = *new fragment_table;
  return table;
}

cycled_table& get_cycled_sequences() {
  static auto& table = *new cycled_table;
  return table;
}

void rebuild_sequence_fragments(int level) {
  for (auto& entry : get_sequence_fragments()) {
    CompSequenceBase& fragment = *entry.second;
    if (level != 0) fragment.flagdirty(level);
    if (fragment.needsrebuild()) fragment.bring_up_to_date();
  }
}

void prepare_sequence_fragments() { rebuild_sequence_fragments(DIRTY_LAYOUT); }

korvex::memory_usage sequence_fragments_usage() {
  korvex::memory_usage total;
  for (const auto& entry : get_sequence_fragments()) total += entry.second->usage();
  return total;
}
