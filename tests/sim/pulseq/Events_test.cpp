// The pulses and delays of a fragment from input text: the RF events they build, their
// placement (automatic pulses among them), the refusals of the layout, and the updates when
// a variable that a parameter depends on changes from row to row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sim/pulseq/pulseq_testing.h"

namespace korvex {
namespace Events_test {

using pulseq_testing::check;

TEST(Events, BuiltEventsAndTheirPlaces) {
  check({
      {"no offset", "1H", "  pulse 2 100000 0\n  store a\n", "  events a\n", {},
       "channel 1 start 0 end 2 vrf 100000 phase 0 offset 0\n", "", 0},
      {"an offset reaches the event negated", "1H", "  pulse 2 100000 0 500\n  store a\n", "  events a\n", {},
       "channel 1 start 0 end 2 vrf 100000 phase 0 offset -500\n",
       "Warning: Sequence with continuous off-resonance irradiation detected.  This may behave strangely.  "
       "Consider whether -coherent flag is appropriate for: a (future identical warnings suppressed)\n",
       0},
      {"... not for a coherent pulse", "1H", "  pulse 2 100000 0 500 -coherent\n  store a\n", "  events a\n", {},
       "channel 1 start 0 end 2 vrf 100000 phase 0 offset -500\n", "", 0},
      {"an ideal pulse ignores its offset", "1H", "  pulseid 2.5 100000 90 500\n  store a\n", "  events a\n", {},
       "channel 1 start 0 end 0 vrf 100000 phase 1.5707963267948966 offset 0\n",
       "At line 9 of run.in: Warning: transmitter offsets are ignored for hard pulses (future warnings "
       "of this type suppressed)\n",
       0},
      {"lists of 4 and 2", "1H", "  pulse 1 [1e5,1e5,1e5,1e5] [0,90]\n", "", {}, "",
       "At line 9 of run.in: Different parameters of a pulse definition have incompatible list sizes\n", 3},
      {"lists of 4 and 1", "1H", "  pulse 1 [1e5,2e5,3e5,4e5] 90\n  store a\n", "  events a\n", {},
       "channel 1 start 0 end 1 vrf 100000 phase 1.5707963267948966 offset 0\n"
       "channel 1 start 1 end 2 vrf 200000 phase 1.5707963267948966 offset 0\n"
       "channel 1 start 2 end 3 vrf 300000 phase 1.5707963267948966 offset 0\n"
       "channel 1 start 3 end 4 vrf 400000 phase 1.5707963267948966 offset 0\n",
       "", 0},
      {"durations 1, 2, 3", "1H", "  pulse [1,2,3] 100000 0\n  store a\n", "  events a\n  show a\n", {},
       "channel 1 start 0 end 1 vrf 100000 phase 0 offset 0\n"
       "channel 1 start 1 end 3 vrf 100000 phase 0 offset 0\n"
       "channel 1 start 3 end 6 vrf 100000 phase 0 offset 0\n"
       "a (update not required)\n"
       "Start: 0 s  End: 1 us +  vRF: 100 kHz  duration: 1 us  phase: 0\n"
       "Start: 1 us  End: 3 us |  vRF: 100 kHz  duration: 2 us  phase: 0\n"
       "Start: 3 us  End: 6 us -  vRF: 100 kHz  duration: 3 us  phase: 0\n"
       "Total duration: 6 us\nCW: No\nSynchronise over: <unspecified>\nSynchronisation hint: 0\n",
       "", 0},
      // Centred 20 us into the fragment: the delays around it become 15 and 15 us.
      {"pulseauto |", "1H", "  delay 20\n  pulseauto | 10 50000 0\n  delay 20\n  store a\n", "  events a\n  show a\n",
       {},
       "channel 1 start 15 end 25 vrf 50000 phase 0 offset 0\n"
       "a (update not required)\n"
       "Start: 15 us  End: 25 us |  vRF: 50 kHz  duration: 10 us  phase: 0\n"
       "Total duration: 40 us\nCW: No\nSynchronise over: <unspecified>\nSynchronisation hint: 0\n",
       "", 0},
      {"pulseauto | before 4 us", "1H", "  delay 20\n  pulseauto | 10 50000 0\n  delay 4\n  store a\n", "", {}, "",
       "At line 11 of run.in: Insufficient delay period after +/| synchronised auto pulse\n", 3},
      {"pulseauto - first", "1H", "  pulseauto - 5 50000 0\n  delay 10\n  store a\n", "", {}, "",
       "At line 9 of run.in: auto event overlaps with previous event / start of sequence\n", 3},
      {"pulseauto + last", "1H", "  delay 10\n  pulseauto + 5 50000 0\n  store a\n", "", {}, "",
       "At line 10 of run.in: +/| synchronised auto pulse at end of sequence fragment\n", 3},
      {"pulseauto + then a delay", "1H", "  delay 10\n  pulseauto + 5 50000 0\n  delay 5\n  store a\n",
       "  events a\n", {}, "channel 1 start 10 end 15 vrf 50000 phase 0 offset 0\n", "", 0},
      {"fragments that do nothing, once per name", "1H",
       "  delay 0\n  store a\n  store b\n  pulse 0 100000 0\n  store c\n", "", {}, "",
       "At line 11 of run.in: Warning: store applied to empty sequence\n"
       "Warning: RF sequence will do nothing: a (future identical warnings suppressed)\n"
       "Warning: RF sequence will do nothing: b (future identical warnings suppressed)\n",
       0},
      {"... unless -nochecks", "1H", "  delay 0\n  store a\n", "", {"-nochecks"}, "", "", 0},
  });
}

// Each variable holds two values, so the commands print twice, once per row, and the expected text
// is the two printouts joined. Both say that no update is required, which pins that the fragment
// is already current when the commands of a row run, not only on the first one. The show command
// gives the phase in degrees and the events command in radians, so 90 and 1.5707963267948966 are
// the same phase. A change of duration moves both the end of the event and the total from 2 to 3
// us, while a change of synchronisation time from 10 to 20 us leaves the event at 0 to 2 us.
TEST(Events, VariablesUpdateTheEvents) {
  check({
      // Row 1 turns the phase by 90 degrees in place, and the rebuild pass of the row brings
      // the fragment up to date.
      {"a phase variable", "1H", "  variable ph {0,90}\n  pulse 2 100000 $ph\n  store a\n",
       "  show a\n  events a\n", {},
       "a (update not required)\nStart: 0 s  End: 2 us -  vRF: 100 kHz  duration: 2 us  phase: 0\n"
       "Total duration: 2 us\nCW: Yes\nSynchronise over: <unspecified>\nSynchronisation hint: 0\n"
       "channel 1 start 0 end 2 vrf 100000 phase 0 offset 0\n"
       "a (update not required)\nStart: 0 s  End: 2 us -  vRF: 100 kHz  duration: 2 us  phase: 90\n"
       "Total duration: 2 us\nCW: Yes\nSynchronise over: <unspecified>\nSynchronisation hint: 0\n"
       "channel 1 start 0 end 2 vrf 100000 phase 1.5707963267948966 offset 0\n",
       "", 0},
      // A new duration: the fragment is laid out again.
      {"a duration variable", "1H", "  variable d {2,3}\n  pulse $d 100000 0\n  store a\n", "  show a\n", {},
       "a (update not required)\nStart: 0 s  End: 2 us -  vRF: 100 kHz  duration: 2 us  phase: 0\n"
       "Total duration: 2 us\nCW: Yes\nSynchronise over: <unspecified>\nSynchronisation hint: 0\n"
       "a (update not required)\nStart: 0 s  End: 3 us -  vRF: 100 kHz  duration: 3 us  phase: 0\n"
       "Total duration: 3 us\nCW: Yes\nSynchronise over: <unspecified>\nSynchronisation hint: 0\n",
       "", 0},
      {"a synchronisation time variable", "1H", "  variable t {10,20}\n  pulse 2 100000 0\n  store a $t\n",
       "  show a\n", {},
       "a (update not required)\nStart: 0 s  End: 2 us -  vRF: 100 kHz  duration: 2 us  phase: 0\n"
       "Total duration: 2 us\nCW: Yes\nSynchronise over: 10 us\nSynchronisation hint: 0\n"
       "a (update not required)\nStart: 0 s  End: 2 us -  vRF: 100 kHz  duration: 2 us  phase: 0\n"
       "Total duration: 2 us\nCW: Yes\nSynchronise over: 20 us\nSynchronisation hint: 0\n",
       "", 0},
  });
}

// Pins the names under which variable parameters are reported, and the order of the reports. A
// duration belongs to the whole pulse and carries no channel, a phase is qualified by its channel,
// and a synchronisation time by the name of its fragment. The variables step together: two rows of
// four settings give the eight lines expected, not one set for each of the 2 x 2 x 2 combinations.
// The variable ph feeds two pulses, so its value is reported twice in a row.
TEST(Events, VariableNames) {
  // The first pulse gives a rate and a phase for each of the two channels, and ph stands in the
  // second pair, hence Channel 2 in its name. The run has to print the Setting lines examined
  // below, so the empty output strings in this case are not the expectation of the test; the
  // checks that follow are. Without the verbose flag the test would depend on lines it had not
  // asked for.
  const korvex::testing::qarvel_result run = pulseq_testing::run_case(
      {"names", "1H 13C",
       "  variable t {10,20}\n  variable ph {0,90}\n  variable d {2,3}\n"
       "  pulse $d 100000 0 100000 $ph\n  store a $t\n  channel 2\n  pulse 1 100000 $ph\n  store b\n",
       "", {"-verbose:general"}, "", "", 0});
  // Stops here if the run failed, with its error text, since a comparison of the lines of a broken
  // run would only hide the cause.
  ASSERT_EQ(run.status, 0) << run.err;
  // Holds whole lines, values included, in the order they were collected, so the comparison below
  // also fails on a swapped, repeated or extra setting.
  std::vector<std::string> names;
  // Other settings may be reported too, so only three kinds of line are kept. The spaces around
  // each name make it match as a whole word: a line for b_synctime would be passed over, while a
  // phase line is kept whatever its channel. That is what lets the comparison catch a phase
  // wrongly reported for channel 1.
  for (const std::string& line : pulseq_testing::lines_starting(run.out, "Setting "))
    if (line.find(" a_synctime ") != std::string::npos || line.find(" phase ") != std::string::npos ||
        line.find(" duration ") != std::string::npos)
      names.push_back(line);
  // The pulse of b drives channel 2 alone.
  EXPECT_EQ(names, (std::vector<std::string>{"Setting duration to 2", "Setting Channel 2 phase to 0",
                                             "Setting a_synctime to 10", "Setting Channel 2 phase to 0",
                                             "Setting duration to 3", "Setting Channel 2 phase to 90",
                                             "Setting a_synctime to 20", "Setting Channel 2 phase to 90"}));
}

}  // namespace Events_test
}  // namespace korvex
