// Cycled sequence lists stored in the par block: the row that each data row selects, the
// cycling within a row, cycle durations, phases set by index, and which lists the rebuild
// pass marks dirty.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "sim/input/ArrayIterator.h"
#include "sim/pulseq/CompSequence.h"
#include "sim/pulseq/CycledSequence.h"
#include "sim/pulseq/SequenceTables.h"
#include "tests/sim/pulseq/pulseq_testing.h"

namespace korvex {
namespace CycledSequence_test {

using pulseq_testing::case_input;
using pulseq_testing::run_inspecting;

// a and b last 1 us, c 2 us; the list L follows dimension 1 (two rows).
const std::string input =
    case_input("1H",
               "  pulse 1 50000 0\n  store a\n  pulse 1 50000 90\n  store b\n  delay 2\n  store c\n"
               "  store L {a,[b,c]}:1\n  store AB [a,b]\n  store ABC [a,b,c]\n  store BC [b,c]\n") +
    "pulseq {\n  acq\n}\n";

// Gives the list held in the table, not a copy, so changes made by a test persist and a later
// rebuild shows through a reference taken before it.
CycledSequence& stored(const char* name) { return *get_cycled_sequences().at(name); }

// Row 0 of L is a alone, 1 us; row 1 is b then c, 1 + 2 = 3 us.
TEST(CycledSequence, RowsFollowTheirDimensionAndCycleWithin) {
  const auto run = run_inspecting(input, [](MasterObj&) {
    CycledSequence& list = stored("L");
    // A named list prints as its name, as ABC does below. Without one L prints its text, and the
    // expected warning calls it <anonymous>.
    list.name("");
    std::cout << list << '\n';
    array_iter rows;
    // Each next() moves on to another data row, and the list's current row follows without a call
    // on the list itself.
    while (rows.next()) {
      std::cout << "row " << list.current_row() << " cycle " << list.cycle_duration() * 1e6 << " us:";
      // Three steps run past the end of either row, so the wrap shows: a a a, then b c b.
      for (int k = 0; k < 3; ++k) {
        std::cout << ' ' << list.current_element();
        list.advance();
      }
      std::cout << '\n';
    }
    CycledSequence& abc = stored("ABC");
    // Four steps through three elements wrap once and end at position 1, which is b.
    for (int k = 0; k < 4; ++k) abc.advance();
    std::cout << "after four advances: " << abc.current_state().position << ' ' << abc.current_element() << '\n';
    // Position is 1 already; a nonzero offset makes it visible that reset() clears both.
    abc.current_state().offset = 0.5e-6;
    abc.reset();
    std::cout << "after reset: " << abc.current_state().position << ' ' << abc.current_state().offset << '\n';
    // The index counts from zero, so 2 is the third element, c.
    abc.set_phase(2, 45.0);
    std::cout << "phase of element 3: " << abc.row(0)(2)->phase() << " printed " << stored("ABC") << '\n';
  });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "{a,[b,c]}:1\n"
            "row 0 cycle 1 us: a a a\n"
            "row 1 cycle 3 us: b c b\n"
            "after four advances: 1 b\n"
            "after reset: 0 0\n"
            "phase of element 3: 45 printed ABC\n");
  EXPECT_EQ(run.err,
            "Warning: components of cycled list have unequal durations.  Sure about this? <anonymous> (future "
            "warnings of this type suppressed)\n");
}

// Index 3 is one past the last of ABC's three elements; the message counts from one and so names
// fragment 4.
TEST(CycledSequence, PhaseOfAnElementBeyondTheListEndsTheRun) {
  const auto run = run_inspecting(input, [](MasterObj&) { stored("ABC").set_phase(3, 90.0); });
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: trying to set phase for sequence fragment 4 when there are only 3 fragment(s)!\n");
}

// b belongs to both lists but only c is flagged, so BC alone may turn dirty.
TEST(CycledSequence, OnlyListsOfRebuiltFragmentsBecomeDirty) {
  const auto run = run_inspecting(input, [](MasterObj&) {
    CycledSequence& ab = stored("AB");
    CycledSequence& bc = stored("BC");
    // Durations before the rebuild, for comparison: a + b = 2 us and b + c = 3 us.
    std::cout << ab.cycle_duration() * 1e6 << ' ' << bc.cycle_duration() * 1e6 << '\n';
    get_sequence_fragments().at("c")->flagdirty(DIRTY_RF);
    rebuild_sequence_fragments(0);
    // Reads the stored duration instead of calling cycle_duration(). AB keeps its 2 us, while BC
    // holds -1, printed unscaled, in place of its former 3 us.
    std::cout << "AB " << (ab.dirty() ? "dirty" : "clean") << ' ' << ab.current_state().cycle_duration * 1e6
              << ", BC " << (bc.dirty() ? "dirty" : "clean") << ' ' << bc.current_state().cycle_duration << '\n';
    // No fragment has been flagged since the last pass, so this one leaves BC clean: the mark
    // lasts for a single rebuild.
    rebuild_sequence_fragments(0);
    std::cout << "BC " << (bc.dirty() ? "dirty" : "clean") << '\n';
  });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "2 3\nAB clean 2, BC dirty -1\nBC clean\n");
}

}  // namespace CycledSequence_test
}  // namespace korvex
