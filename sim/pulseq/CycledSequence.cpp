// Cycled sequence lists: rows, cycling, durations, phases and printing.
#include "sim/pulseq/CycledSequence.h"

#include <cmath>
#include <iostream>
#include <set>
#include <string>

#include "korvex/Exceptions"
#include "korvex/Warnings"
#include "sim/input/CheckFlags.h"
#include "sim/input/Dimensions.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/pulseq/CompSequence.h"
#include "sim/pulseq/SequenceTables.h"
#include "sim/state/PulseqSettings.h"

namespace cycled_sequence_detail {

// Made on the first raise and never destroyed, so it can still be used while the program shuts
// down. cycle_duration() is the place that raises it.
korvex::Warning<korvex::Failed>& unequal_durations_warning() {
  static auto& w = *new korvex::Warning<korvex::Failed>(
      "components of cycled list have unequal durations.  Sure about this?", &program_warning_once, 3);
  return w;
}

}  // namespace cycled_sequence_detail

// The constructors below do not enter a list here. Whoever makes a list must add it, or
// reset_all() will not rewind it.
std::vector<CycledSequence*>& all_cycled_sequences() {
  static auto& lists = *new std::vector<CycledSequence*>;
  return lists;
}

// Parameter 100 gives index 0 and 102 gives 2. The test comes before the cast because a negative
// difference would wrap to a huge index.
size_t subsid_to_index(int subsid) {
  if (subsid < 100) {
    std::cerr << "Bad subsid_to_index parameter: " << subsid << '\n';
    error_exit(3);
  }
  return static_cast<size_t>(subsid - 100);
}

CycledSequence::CycledSequence(CompSequenceBase* fragment) : name_(fragment->name()) {
  korvex::List<PhasedSequence*> row;
  row.push_back(new PhasedSequence(fragment));
  rows_.push_back(row);
  // Comes after the row is stored, because reset() takes the number of row states from rows_.
  reset(true);
}

CycledSequence::CycledSequence(PhasedSequence* element) {
  korvex::List<PhasedSequence*> row;
  row.push_back(element);
  rows_.push_back(row);
  reset(true);
}

CycledSequence::CycledSequence(const korvex::ListList<PhasedSequence*>& rows, size_t dimension)
    : rows_(rows), dimension_(dimension) {
  reset(true);
}

void CycledSequence::printvariablename(std::ostream& ostr, int subsid) const {
  ostr << message_name() << "_element_" << (subsid_to_index(subsid) + 1) << "_phase";
}

void CycledSequence::set(double value, int subsid) {
  set_phase(subsid_to_index(subsid), value);
  // Propagators kept for the old phase would be used for the new one.
  reset_caches();
}

// When the number of states does not match the rows, new default states are made. They already
// stand at position 0 with unknown durations, so nothing is left to do. Otherwise the states are
// rewound in place and their propagator caches stay; only reset_caches() empties those.
void CycledSequence::reset(bool clear_durations) {
  if (states_.size() != rows_.rows()) {
    states_.assign(rows_.rows(), row_state());
    return;
  }
  for (row_state& state : states_) {
    state.position = 0;
    state.offset = 0.0;
    if (clear_durations) state.cycle_duration = -1.0;
  }
}

// With fewer than two rows the dimension is not consulted. An empty list also gives 0, so code
// that indexes with the result needs at least one row.
size_t CycledSequence::current_row() const {
  const size_t n = rows_.rows();
  if (n < 2) return 0;
  size_t row = 0;
  // Rewrites row in place, from the 0 set above to the index along the list's dimension.
  translate_row_index(row, dimension_, n);
  return row;
}

PhasedSequence& CycledSequence::current_element() const {
  const size_t row = current_row();
  return *rows_(row, states_[row].position);
}

// Moves the current row alone; the other rows keep their places. A row of three elements runs
// through positions 0, 1, 2, 0, so position stays a valid index for current_element().
void CycledSequence::advance() {
  const size_t row = current_row();
  row_state& state = states_[row];
  if (++state.position >= rows_.size(row)) state.position = 0;
  state.offset = 0.0;
}

// Any value from 0 up counts as known, so a row that takes no time is also summed just once. The
// row must hold at least one element. For fragments of 10, 10 and 12 us the result is 32 us, and
// the third one warns if 2 us exceeds the tolerance.
double CycledSequence::cycle_duration() {
  const size_t row = current_row();
  row_state& state = states_[row];
  if (state.cycle_duration >= 0.0) return state.cycle_duration;
  const korvex::BaseList<PhasedSequence*> elements = rows_(row);
  const double first = elements(0)->fragment()->duration();
  double total = first;
  for (size_t k = 1; k < elements.size(); ++k) {
    const double length = elements(k)->fragment()->duration();
    // Each length is compared with the first one, not with its neighbour, so small steps that add
    // up along the row are noticed too.
    if (!nochecks && std::fabs(length - first) > pulseq().timing_tolerance)
      cycled_sequence_detail::unequal_durations_warning().raise((std::string(" ") + message_name()).c_str());
    total += length;
  }
  // Stored after the whole loop, so an exception from a fragment's duration leaves the row marked
  // as unknown.
  state.cycle_duration = total;
  return total;
}

bool CycledSequence::has_cycles() const {
  for (size_t i = 0; i < rows_.rows(); ++i)
    if (rows_.size(i) > 1) return true;
  return false;
}

// A fragment whose status has reached DIRTY_LAYOUT is judged by iscw() alone, because its duration
// and events cannot be relied on until it is laid out again. Rows that cycle through several
// elements do not count.
bool CycledSequence::continuous() const {
  for (size_t i = 0; i < rows_.rows(); ++i) {
    if (rows_.size(i) != 1) continue;
    const CompSequenceBase& fragment = *rows_(i, 0)->fragment();
    // A fragment that takes no time (an ideal pulse alone) is a pulse, and one of delays
    // alone free evolution for its duration: neither is irradiation.
    if (fragment.iscw() &&
        !(fragment.status() < DIRTY_LAYOUT && (fragment.duration() == 0.0 || !fragment.has_events())))
      return true;
  }
  return false;
}

// Leaves the caches alone; set() empties them after calling this. The index runs over the rows
// joined end to end, so in {a,[b,c]} element 2 is c.
void CycledSequence::set_phase(size_t k, double phase) {
  if (k >= rows_.size()) {
    std::cerr << "Error: trying to set phase for sequence fragment " << (k + 1) << " when there are only "
              << rows_.size() << " fragment(s)!\n";
    error_exit(3);
  }
  // Adding 100 undoes subsid_to_index(), so the element receives the same parameter number that
  // the list was addressed with.
  rows_.row()(k)->set(phase, static_cast<int>(k) + 100);
}

void CycledSequence::check_synchronisation(double observation) {
  // Keyed by fragment and not by element: in [xy,90+xy] both elements share xy, which is then
  // checked once.
  std::set<const CompSequenceBase*> seen;
  const korvex::BaseList<PhasedSequence*> elements = rows_.row();
  for (size_t k = elements.size(); k-- > 0;) {
    CompSequenceBase* fragment = elements(k)->fragment();
    const bool first = seen.insert(fragment).second;
    if (tracing_general())
      std::cout << "Checking synchronisation for " << fragment->name() << " over duration " << observation * 1e6
                << " us: " << (first ? "Yes" : "No") << '\n';
    if (first) fragment->checksync(observation);
  }
}

// The flag describes the last pass alone, since it is cleared first. The search stops at the first
// rebuilt fragment, because one is enough to make the stored propagators stale.
void CycledSequence::flag_dirty() {
  dirty_ = false;
  const korvex::BaseList<PhasedSequence*> elements = rows_.row();
  for (size_t k = 0; k < elements.size() && !dirty_; ++k)
    dirty_ = rebuilt_in_last_pass(*elements(k)->fragment());
  if (tracing_general())
    std::cout << "Flagging composite sequence " << message_name() << " as dirty: " << (dirty_ ? "Yes" : "No")
              << '\n';
  if (dirty_) reset_caches();
}

void CycledSequence::reset_caches() {
  for (row_state& state : states_) {
    state.cycle_duration = -1.0;
    state.zero_offset.clear();
    state.other_offset.clear();
    state.other_offset_value = -1.0;
  }
}

// A row keeps one nonzero offset at a time. Storing for 3 us after 5 us relabels the second slot,
// and a later lookup at 5 us then misses unless the tolerance covers the difference.
CycledSequence::cache_slot& CycledSequence::cache_for_storing(double offset) {
  row_state& state = current_state();
  if (offset == 0.0) return state.zero_offset;
  state.other_offset_value = offset;
  return state.other_offset;
}

CycledSequence::cache_slot* CycledSequence::cache_for_lookup(double offset) {
  row_state& state = current_state();
  if (offset == 0.0) return &state.zero_offset;
  // A value of -1 marks a slot never filled or emptied since, and must not match even under a wide
  // tolerance.
  if (state.other_offset_value > 0.0 &&
      std::fabs(state.other_offset_value - offset) <= pulseq().timing_tolerance)
    return &state.other_offset;
  return nullptr;
}

namespace cycled_sequence_detail {

// Each element is counted as 16 bytes, the size of a complex double. The power cache is taken as
// three times its first entry, however many powers it holds: an entry of 16 elements counts as 48
// elements and 768 bytes.
void add_usage(korvex::memory_usage& total, const CycledSequence::cache_slot& slot) {
  if (!slot.sequential.empty()) {
    const size_t elements = 3 * slot.sequential.find(1)->elements();
    total += korvex::memory_usage{elements, 16 * elements};
  }
  if (!slot.same_duration.empty()) {
    const size_t elements = slot.same_duration.propagator().elements();
    total += korvex::memory_usage{elements, 16 * elements};
  }
}

}  // namespace cycled_sequence_detail

korvex::memory_usage CycledSequence::usage() const {
  korvex::memory_usage total;
  for (const row_state& state : states_) {
    cycled_sequence_detail::add_usage(total, state.zero_offset);
    cycled_sequence_detail::add_usage(total, state.other_offset);
  }
  return total;
}

void CycledSequence::print_row(std::ostream& ostr, size_t i) const {
  const korvex::BaseList<PhasedSequence*> elements = rows_(i);
  if (elements.size() == 1) {
    ostr << *elements(0);
    return;
  }
  ostr << '[';
  for (size_t k = 0; k < elements.size(); ++k) ostr << (k ? "," : "") << *elements(k);
  ostr << ']';
}

std::ostream& CycledSequence::print(std::ostream& ostr) const {
  if (!name_.empty()) return ostr << name_;
  // A single row is printed without braces and without its dimension, even when one is set.
  if (rows_.rows() == 1) {
    print_row(ostr, 0);
    return ostr;
  }
  ostr << '{';
  for (size_t i = 0; i < rows_.rows(); ++i) {
    if (i) ostr << ',';
    print_row(ostr, i);
  }
  ostr << '}';
  if (dimension_ != 0) ostr << ':' << dimension_;
  return ostr;
}

std::ostream& operator<<(std::ostream& ostr, const CycledSequence& list) { return list.print(ostr); }

// Passing false keeps the cycle durations, which stay valid from run to run until reset_caches()
// drops them.
void CycledSequence::reset_all() {
  for (CycledSequence* list : all_cycled_sequences()) list->reset(false);
}
