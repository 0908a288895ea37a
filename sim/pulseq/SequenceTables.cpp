// The tables of sequence fragments and cycled sequences.
#include "sim/pulseq/SequenceTables.h"

#include <algorithm>
#include <iostream>
#include <vector>

#include "sim/input/Dimensions.h"
#include "sim/input/ProgramServices.h"

// Keeps the fragments and cycled sequences by name and brings the fragments up to date in passes.
// A pass raises the dirty level, rebuilds the fragments that need it and records them, then lets
// the cycled sequences update their own state. The record lasts until the next pass and answers
// whether an acquisition has to set itself up again.
fragment_table& get_sequence_fragments() {
  static auto& table = *new fragment_table;
  return table;
}

cycled_table& get_cycled_sequences() {
  static auto& table = *new cycled_table;
  return table;
}

namespace {

// The fragments of the last pass, in the order they were brought up to date (kept with its
// storage: the pass runs for every row).
std::vector<const CompSequenceBase*>& rebuilt_fragments() {
  static auto& list = *new std::vector<const CompSequenceBase*>;
  return list;
}

}  // namespace

void rebuild_sequence_fragments(int level) {
  std::vector<const CompSequenceBase*>& rebuilt = rebuilt_fragments();
  rebuilt.clear();
  for (auto& entry : get_sequence_fragments()) {
    CompSequenceBase& fragment = *entry.second;
    // Level 0 raises nothing, so such a pass rebuilds only fragments that were already dirty.
    if (level != 0) fragment.flagdirty(level);
    if (!fragment.needsrebuild()) continue;
    rebuilt.push_back(&fragment);
    fragment.bring_up_to_date();
  }
  if (verbose_general()) {
    if (rebuilt.empty()) {
      std::cout << "No sequences required rebuilding\n";
    } else {
      std::cout << "Sequence fragments that have been rebuilt:";
      for (const CompSequenceBase* fragment : rebuilt) std::cout << ' ' << fragment->name();
      std::cout << '\n';
    }
  }
  // Comes after the loop over the fragments, when the record of this pass is complete.
  for (CycledSequence* list : all_cycled_sequences()) {
    list->flag_dirty();
    if (tracing_general())
      std::cout << "Status of cycled sequence " << list->name() << ": " << (list->dirty() ? "needs flush" : "clean")
                << '\n';
  }
}

// Compares addresses, not names. Before the first pass the list is empty and the answer is false.
bool rebuilt_in_last_pass(const CompSequenceBase& fragment) {
  const std::vector<const CompSequenceBase*>& rebuilt = rebuilt_fragments();
  return std::find(rebuilt.begin(), rebuilt.end(), &fragment) != rebuilt.end();
}

bool needs_fresh_setup(const CompSequenceBase& fragment) {
  const korvex::PhaseModulation* modulation = fragment.phase_modulation();
  // The modulation pointer may be null, for a fragment without phase modulation, so it is tested
  // before isCW is called.
  return (modulation && modulation->isCW()) || rebuilt_in_last_pass(fragment) ||
         dimensions().minimalupdating == 0;
}

void prepare_sequence_fragments() { rebuild_sequence_fragments(DIRTY_LAYOUT); }

korvex::memory_usage sequence_fragments_usage() {
  korvex::memory_usage total;
  for (const auto& entry : get_sequence_fragments()) total += entry.second->usage();
  return total;
}
