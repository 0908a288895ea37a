// Updates of a fragment's events when the variables of their parameters change, on the
// fragments the program read: in place, rebuilt, or waiting for the rest of the event.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "korvex/List"
#include "sim/pulseq/CompSequence.h"
#include "sim/pulseq/EventID.h"
#include "sim/input/Variable.h"
#include "sim/pulseq/SequenceTables.h"
#include "tests/sim/pulseq/pulseq_testing.h"

namespace korvex {
namespace EventUpdates_test {

using pulseq_testing::case_input;
using pulseq_testing::run_inspecting;

EventID& first_event(const char* name) {
  return *dynamic_cast<SyncSequence&>(*get_sequence_fragments().at(name)).events().at(0);
}

void print_state(const char* label, const EventID& event) {
  const CompSequenceBase& fragment = *get_sequence_fragments().at("a");
  std::printf("%s: status %d, %zu events", label, fragment.status(), event.built(0).size());
  for (const auto& rf : event.built(0)) std::printf(" (%g, %.17g)", rf->vrf(), rf->phase());
  std::printf("\n");
}

TEST(EventUpdates, ScalarChangesInPlaceOrRebuild) {
  const auto run = run_inspecting(case_input("1H", "  variable ph {0,0}\n  pulse 2 100000 $ph\n  store a\n"),
                                  [](MasterObj&) {
                                    EventID& event = first_event("a");
                                    print_state("start", event);
                                    event.set(90.0, RF_PHASE * 8);
                                    print_state("phase 90", event);
                                    event.set(50000.0, RF_NUTATION * 8);
                                    print_state("nutation 50 kHz", event);
                                    event.set(3.0, EVENT_DURATION);
                                    print_state("duration 3 us", event);
                                    std::printf("duration %g\n", event.duration());
                                  });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "start: status 0, 1 events (100000, 0)\n"
            "phase 90: status 2, 1 events (100000, 1.5707963267948966)\n"
            "nutation 50 kHz: status 2, 1 events (50000, 1.5707963267948966)\n"
            "duration 3 us: status 3, 1 events (50000, 1.5707963267948966)\n"
            "duration 3e-06\n");
}

// A list of another length discards the record's events; the nutation rate then waits for
// the phase, the last parameter of the record, so the two make one build.
TEST(EventUpdates, LinkedParametersOfOneEventMakeOneBuild) {
  const auto run = run_inspecting(
      case_input("1H", "  variable ph {0,0}\n  pulse 2 [1e5,1e5] [0,$ph]\n  store a\n"), [](MasterObj&) {
        EventID& event = first_event("a");
        print_state("start", event);
        // As the variables would: the holders take the values, then the event is told.
        korvex::List<double> rates, phases;
        for (double x : {2e5, 3e5, 4e5}) rates.push_back(x);
        for (double x : {0.0, 90.0, 180.0}) phases.push_back(x);
        event.record(0).nutation->value = rates;
        event.record(0).phase->value = phases;
        event.set(rates, RF_NUTATION * 8);
        print_state("rates", event);
        event.set(phases, RF_PHASE * 8);
        print_state("phases", event);
      });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "start: status 0, 2 events (100000, 0) (100000, 0)\n"
            "rates: status 0, 0 events\n"
            "phases: status 3, 3 events (200000, 0) (300000, 1.5707963267948966) (400000, "
            "3.1415926535897931)\n");
  EXPECT_EQ(run.err,
            "Warning: Changing number of elements in a multi-step pulse. This may be inefficient "
            "compared to keeping a fixed number of steps, particularly for simple phase-modulated "
            "sequences. (future warnings of this type suppressed)\n");
}

TEST(EventUpdates, ConstantEventsRefuseChanges) {
  const auto run = run_inspecting(case_input("1H", "  pulse 2 100000 0\n  store a\n"),
                                  [](MasterObj&) { first_event("a").set(90.0, RF_PHASE * 8); });
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err, "attempt to change const EventID\n");
}

}  // namespace EventUpdates_test
}  // namespace korvex
