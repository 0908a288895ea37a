// Sequence fragments defined in the par block and laid out on the RF channels, from input
// text: what each definition prints once laid out, or its exact error and exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "sim/pulseq/CompSequence.h"
#include "tests/sim/pulseq/pulseq_testing.h"

namespace korvex {
namespace Fragments_test {

using pulseq_testing::Case;
using pulseq_testing::check;
using pulseq_testing::lines_starting;
using pulseq_testing::run_case;
using testing::qarvel_result;

// Ends with its own newline and has the fragment name a built in, so it suits only cases that lay
// out a fragment called a.
const char* const nothing_done =
    "Warning: RF sequence will do nothing: a (future identical warnings suppressed)\n";

TEST(Fragments, DefinitionsAndTheirErrors) {
  // Each row gives a label, the RF channels, the par lines, the pulseq lines, the flags, then the
  // expected output, error text and exit status. Times are in us, so the pulse of 0.0005 is 0.5 ns
  // and falls under the 1 ns limit.
  check({
      {"an empty store", "1H", "  store a\n", "  show a\n", {},
       "a (update not required)\nTotal duration: 0 s\nCW: Yes\nSynchronise over: <unspecified>\n"
       "Synchronisation hint: 0\n",
       (std::string("At line 9 of run.in: Warning: store applied to empty sequence\n") + nothing_done).c_str(), 0},
      {"a name defined twice", "1H", "  delay 1\n  store a\n  delay 2\n  store a\n", "", {}, "",
       "At line 12 of run.in: can't redefine sequence/sequence list a\n", 3},
      {"channel after a pulse of the open fragment", "1H 13C",
       "  pulse 2 1e5 0 1e5 0\n  channel 1\n  store a\n", "", {}, "",
       "At line 10 of run.in: can't specify channel during synchronous sequence\n", 3},
      {"time 10 and hint 3", "1H", "  pulse 2 1e5 0\n  store a 10 3\n", "  show a\n", {},
       "a (update not required)\nStart: 0 s  End: 2 us -  vRF: 100 kHz  duration: 2 us  phase: 0\n"
       "Total duration: 2 us\nCW: Yes\nSynchronise over: 10 us\nSynchronisation hint: 3\n",
       "", 0},
      {"hint 2.5", "1H", "  pulse 2 1e5 0\n  store a 10 2.5\n", "", {}, "",
       "At line 10 of run.in: quantity (2.5) does not round to integer\n", 3},
      {"time -1", "1H", "  pulse 2 1e5 0\n  store a -1\n", "", {}, "",
       "At line 10 of run.in: synchronisation time can't be <0\n", 3},
      {"channel 0", "1H 13C", "  channel 0\n", "", {}, "", "At line 9 of run.in: channel outside range\n", 3},
      {"channel 3 of 2", "1H 13C", "  channel 3\n", "", {}, "", "At line 9 of run.in: channel outside range\n", 3},
      {"pulse without channels", "", "  pulse 2 1e5 0\n", "", {}, "",
       "At line 9 of run.in: can't define pulse sequences without active RF channels (add channels "
       "directive to spinsys block)\n\n",
       3},
      {"pulse with a mark", "1H", "  pulse | 2 1e5 0\n", "", {}, "",
       "At line 9 of run.in: pulse: synchronisation cannot be specified\n", 3},
      {"pulseauto without a mark", "1H", "  pulseauto 2 1e5 0\n", "", {}, "",
       "At line 9 of run.in: pulseauto: synchronisation must be one of | + -\n\n", 3},
      {"negative duration", "1H", "  pulse -2 1e5 0\n", "", {}, "",
       "At line 9 of run.in: pulse duration cannot be negative\n", 3},
      {"four RF arguments for one channel", "1H", "  pulse 2 1e5 0 10 20\n", "", {}, "",
       "At line 9 of run.in: expect 2 or 3 RF arguments per (active) RF channel\n\n", 3},
      {"-coherent without offset", "1H", "  pulse 2 1e5 0 -coherent\n", "", {}, "",
       "At line 9 of run.in: -coherent flag only valid when offset specified\n", 3},
      {"-transients on an ideal pulse", "1H", "  pulseid 2 1e5 0 -transients\n", "", {}, "",
       "At line 9 of run.in: -transients cannot be specified for ideal pulses\n", 3},
      {"a pulse below 1 ns", "1H", "  pulse 0.0005 1e5 0\n  store a\n", "", {}, "",
       "At line 9 of run.in: Warning: pulse duration is <1 ns (time is specified in us) (future "
       "warnings of this type suppressed)\n",
       0},
  });
}

// The number of RF arguments follows the channels in force: one nutation rate and phase after
// channel 2, two such pairs when both are driven. In the first case the 5 us pulse and 10 us delay
// add up to the 15 us total. Phases are entered in degrees but events prints radians, so 90
// appears as 1.5707963267948966.
TEST(Fragments, ChannelsAndMasks) {
  check({
      // A pulse after channel 2 drives channel 2 alone; channel 1 waits as long.
      {"one channel selected of two", "1H 13C", "  channel 2\n  pulse 5 50000 0\n  delay 10\n  store a\n",
       "  show a\n  events a\n", {},
       "a (update not required)\nChannel 2\nStart: 0 s  End: 5 us +  vRF: 50 kHz  duration: 5 us  "
       "phase: 0\nTotal duration: 15 us\nCW: No\nSynchronise over: <unspecified>\n"
       "Synchronisation hint: 0\nchannel 2 start 0 end 5 vrf 50000 phase 0 offset 0\n",
       "", 0},
      {"both channels", "1H 13C", "  pulse 5 50000 0 20000 90\n  store a\n", "  events a\n", {},
       "channel 1 start 0 end 5 vrf 50000 phase 0 offset 0\n"
       "channel 2 start 0 end 5 vrf 20000 phase 1.5707963267948966 offset 0\n",
       "", 0},
  });
}

// The partitioning type has one bit per driven channel: 2 for channel 2 alone, 0 for the bare
// delay, 1 + 2 = 3 for both. A mask carried over from a would give b type 2. The pulse of c takes
// two pairs of RF arguments, so the channel selection has ended with the store as well.
TEST(Fragments, StoreStartsTheNextMaskAtZero) {
  const qarvel_result run = run_case(
      {"masks", "1H 13C",
       "  channel 2\n  pulse 5 50000 0\n  store a\n  delay 3\n  store b\n  pulse 1 1 0 1 0\n  store c\n",
       "  show a\n  show b\n  show c\n", {"-debug", "-verbose:general"}, "", "", 0});
  ASSERT_EQ(run.status, 0) << run.err;
  // Other lines of this kind may come before those of the three show directives, so only the last
  // three are compared.
  const std::vector<std::string> shown = lines_starting(run.out, "Partitioning type: ");
  // Stops the test here if there are fewer than three lines, since end() - 3 below would then
  // point before the start of the vector.
  ASSERT_GE(shown.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(shown.end() - 3, shown.end()),
            (std::vector<std::string>{"Partitioning type: 2", "Partitioning type: 0", "Partitioning type: 3"}));
}

// Works on the objects directly, without an input program. The steps share one fragment and depend
// on their order: it starts without a layout, becomes clean through clear, and is then marked
// dirty again.
TEST(Fragments, NamesStatesAndPhasedReferences) {
  SyncSequence fragment;
  fragment.name("cp");
  std::ostringstream synctime;
  fragment.printvariablename(synctime, 15);
  EXPECT_EQ(synctime.str(), "cp_synctime");
  EXPECT_EQ(fragment.status(), DIRTY_LAYOUT);
  // The exception is caught by hand because its text is checked too; ADD_FAILURE covers the case
  // where nothing is thrown.
  try {
    fragment.duration();
    ADD_FAILURE() << "a duration in the undefined state";
  } catch (const Failed& exc) {
    EXPECT_STREQ(exc.message(), "CompSequence: info requested while sequence is in undefined state");
  }
  EXPECT_THROW(fragment.set(1.0, 4), InternalError);
  // Clearing leaves an empty fragment that counts as laid out, so duration now returns 0 where it
  // threw before.
  fragment.clear();
  EXPECT_EQ(fragment.status(), DIRTY_CLEAN);
  EXPECT_EQ(fragment.duration(), 0.0);
  fragment.flagdirty(DIRTY_RF);
  // The later, weaker flag must not replace the stronger one: after DIRTY_RF then DIRTY_GAMMA the
  // status is still DIRTY_RF, and a rebuild is still due.
  fragment.flagdirty(DIRTY_GAMMA);
  EXPECT_EQ(fragment.status(), DIRTY_RF);
  EXPECT_TRUE(fragment.needsrebuild());

  // Both references point to the same fragment, and their names come from it. The one made without
  // a phase prints as the bare name, the other with its phase in front, as in 90+cp.
  PhasedSequence shifted(&fragment, 90.0), plain(&fragment);
  std::ostringstream name, printed;
  shifted.printvariablename(name, 100);
  EXPECT_EQ(name.str(), "cp_phaseshift");
  printed << shifted << ' ' << plain;
  EXPECT_EQ(printed.str(), "90+cp cp");
  // Unlike the fragment's own set, which threw for selector 4, this one accepts the arbitrary
  // selector 123 and changes the phase.
  shifted.set(45.0, 123);
  EXPECT_EQ(shifted.phase(), 45.0);
}

}  // namespace Fragments_test
}  // namespace korvex
