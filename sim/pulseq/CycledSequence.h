// sim/pulseq/CycledSequence.h: a cycled sequence list: rows of phase-shifted fragments, the
// row chosen by the position along one data dimension, and within a row the elements used
// one after the other, cyclically.
//
//   {a,[b,c]}:1     row 0 holds a, row 1 cycles b, c, b, ...; rows follow dimension 1
//   [xy,90+xy]      one row: xy, then xy phase-shifted by 90 degrees, then xy again ...
#ifndef QARVEL_PULSEQ_CYCLEDSEQUENCE_H
#define QARVEL_PULSEQ_CYCLEDSEQUENCE_H

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

#include "korvex/BaseList"
#include "korvex/ListList"
#include "korvex/memory_usage"
#include "sim/input/Setable.h"
#include "sim/pulseq/PropagatorCaches.h"

class CompSequenceBase;
class PhasedSequence;

// The list is the target of the variables in the phases of a stored list: parameter 100 + k
// is the phase of element k, counted over the rows in order.
class CycledSequence : public Setable {
 public:
  // The propagators that prop and propfor keep for a row: the power cache of whole periods
  // and the propagator of a shorter stretch.
  struct cache_slot {
    Usequentialcache sequential;
    Udurationcache same_duration;
    void clear() {
      sequential.clear();
      same_duration.clear();
    }
  };
  // Where a row stands in its cycle: the next element, the cycle duration (seconds, -1 until
  // known), the seconds of the current element used by an earlier propfor; the caches of
  // the offset 0 and of one other offset (seconds, -1: none).
  struct row_state {
    size_t position = 0;
    double cycle_duration = -1.0;
    double offset = 0.0;
    cache_slot zero_offset;
    cache_slot other_offset;
    double other_offset_value = -1.0;
  };

  // No rows.
  CycledSequence() { reset(true); }
  // One row holding the fragment with phase 0; the list takes the fragment's name.
  explicit CycledSequence(CompSequenceBase* fragment);
  // One row holding element; no name.
  explicit CycledSequence(PhasedSequence* element);
  // rows and the dimension they follow; no name.
  CycledSequence(const korvex::ListList<PhasedSequence*>& rows, size_t dimension);

  // "<name>_element_<k + 1>_phase" for parameter 100 + k.
  void printvariablename(std::ostream& ostr, int subsid) const override;
  // The phase of element subsid - 100; the caches are emptied.
  void set(double value, int subsid) override;
  using Setable::set;

  // Every row back at its first element with no offset; cycle durations forgotten when
  // asked. The first reset makes one state per row.
  void reset(bool clear_durations = false);
  // The row that the current data row selects along the list's dimension (0 for one row).
  size_t current_row() const;
  row_state& current_state() { return states_[current_row()]; }
  // The element of the current row at its position.
  PhasedSequence& current_element() const;
  // The current row's next element (back to the first after the last); offset 0.
  void advance();

  size_t rows() const { return rows_.rows(); }
  size_t row_size(size_t i) const { return rows_.size(i); }
  const korvex::BaseList<PhasedSequence*> row(size_t i) const { return rows_(i); }
  // Elements over all rows.
  size_t elements() const { return rows_.size(); }
  size_t dimension() const { return dimension_; }
  const std::string& name() const { return name_; }
  void name(const std::string& text) { name_ = text; }
  // The name, or "<anonymous>".
  const char* message_name() const { return name_.empty() ? "<anonymous>" : name_.c_str(); }

  // Seconds of one pass through the current row: the first element's fragment (Failed
  // "CompSequence: info requested while sequence is in undefined state" while it is being
  // rebuilt) plus the others; kept until the durations are cleared. Unless -nochecks, an
  // element whose duration differs from the first's beyond the timing tolerance warns
  // "components of cycled list have unequal durations.  Sure about this?", a blank and the
  // name.
  double cycle_duration();
  // Some row cycles through more than one element.
  bool has_cycles() const;
  // Some one-element row holds continuous irradiation (a fragment of no duration, or of
  // delays alone, is none).
  bool continuous() const;

  // Sets the phase (degrees) of element k over all rows; k beyond the elements writes
  // "Error: trying to set phase for sequence fragment <k + 1> when there are only <n>
  // fragment(s)!" and ends with status 3.
  void set_phase(size_t k, double phase);

  // Each distinct fragment, from the last element to the first, goes once through checksync
  // over the observation period (seconds); "Checking synchronisation for <name> over
  // duration <us> us: Yes|No" under detailed general traces.
  void check_synchronisation(double observation);
  // The list becomes dirty when one of its fragments was rebuilt in the last pass ("Flagging
  // composite sequence <name> as dirty: Yes|No" under detailed traces); a dirty list resets
  // its caches.
  void flag_dirty();
  bool dirty() const { return dirty_; }
  // The caches of every row emptied and the cycle durations forgotten; positions stay.
  void reset_caches();
  // The current row's cache slot to store the propagators from offset (seconds) in: the slot
  // of the offset 0, or the other slot, which takes the offset.
  cache_slot& cache_for_storing(double offset);
  // The slot that holds propagators from offset: the slot of 0, or the other slot when its
  // offset is within the timing tolerance; else null.
  cache_slot* cache_for_lookup(double offset);

  // The propagators kept by the row caches.
  korvex::memory_usage usage() const;
  // The name; else a one-row list its row, a longer list "{" rows "}" and ":<dimension>"
  // when not 0. A row of several elements is "[" elements "]".
  std::ostream& print(std::ostream& ostr) const;

  // Every list of the program back at its first elements (before each run).
  static void reset_all();

 private:
  void print_row(std::ostream& ostr, size_t i) const;

  korvex::ListList<PhasedSequence*> rows_;
  std::string name_;
  bool dirty_ = false;
  size_t dimension_ = 0;
  std::vector<row_state> states_;
};

std::ostream& operator<<(std::ostream& ostr, const CycledSequence& list);

// Every list made for the input (lists live until exit).
std::vector<CycledSequence*>& all_cycled_sequences();

// The element index of a phase parameter: subsid - 100; below 100 "Bad subsid_to_index
// parameter: <subsid>" and status 3.
size_t subsid_to_index(int subsid);

// The list of text: a stored list of that name; with smartprop not disabled, the shared
// one-fragment list of a fragment of that name; else the list the text describes:
//   list    -> row | "{" row ("," row)* "}" [":" digits]
//   row     -> element | "[" element ("," element)* "]"
//   element -> value "+" name | name "+" value | name value-from-"-" | name
// where a value is one factor of the expression language (90, $p, -$p, ($p*2), f(x)). The
// phases are read under flags | 2 (PARSE_NOFIT, PARSE_NOARRAY, PARSE_NOSUM
// refuse their dependencies); the phase of element k is parameter 100 + k. A list of
// several rows declares its rows as the size of its dimension. With flags 8 (quiet) a text
// that is no list of defined fragments gives null; otherwise a name that is no fragment is
// reported as "sequence <name> not found" with the defined names, and any other text as
// "parsing of cycled sequence failed at: \"<rest>\"", status 3.
CycledSequence* make_sequence_list(const char* text, int flags);
// make_sequence_list of the next token of the line ("Missing argument" without one).
CycledSequence* parse_sequence_list(int flags);

#endif
