// The RF transient model: the transients directive and its models, the variables of the
// channels and their names, the amplitudes the pulse generators receive when they are made
// and after, the option phasemodulation, and the pulses built with transients.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "korvex/NMR/RFEvent"
#include "sim/input/SystemVariables.h"
#include "sim/pulseq/CompSequence.h"
#include "sim/pulseq/PulseGenerators.h"
#include "sim/pulseq/SequenceTables.h"
#include "sim/pulseq/Transients.h"
#include "sim/state/CalculationState.h"
#include "sim/state/PulseqSettings.h"
#include "tests/sim/pulseq/pulseq_testing.h"

namespace korvex {
namespace Transients_test {

using pulseq_testing::run_inspecting;

// spinsys (lines 1 to 5) with the channels and the transients line; par from line 7.
std::string input(const char* channels, const char* transients, const char* par = "") {
  return std::string("spinsys {\n  nuclei 1H 13C\n  channels ") + channels + "\n  " + transients +
         "\n}\npar {\n  np 1\n  start_operator I1x\n  detect_operator I1+\n" + par + "}\n";
}

std::string after_marker(const std::string& out) {
  const size_t place = out.find("--\n");
  return place == std::string::npos ? out : out.substr(place + 3);
}

TEST(Transients, Models) {
  struct Case {
    const char* transients;
    const char* out;  // model, variable count
    const char* err;
    int status;
  };
  const Case cases[] = {
      {"transients manual 0 0", "2 2\n", "", 0},
      {"transients automatic 0 0", "1 2\n", "", 0},
      {"transients auto 0 0", "", "At line 4 of run.in: Unknown transient model\n", 3},
  };
  for (const Case& c : cases) {
    const auto run = run_inspecting(input("1H 13C", c.transients), [](MasterObj&) {
      std::cout << "--\n" << pulseq().transient_model << ' ' << transient_variable_count() << '\n';
    });
    EXPECT_EQ(run.status, c.status) << c.transients << '\n' << run.err;
    EXPECT_EQ(after_marker(run.out), c.out) << c.transients;
    EXPECT_EQ(run.err, c.err) << c.transients;
  }
}

TEST(Transients, NoModelBeforeTheDirective) {
  const auto run = run_inspecting(input("1H", ""), [](MasterObj&) {
    std::cout << "--\n"
              << pulseq().transient_model << ' ' << transient_variable_count() << ' '
              << pulse_generator(0).transient() << '\n';
  });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(after_marker(run.out), "0 0 0\n");
}

// One variable per channel, named after the channel's number.
TEST(Transients, VariablesOfTheChannels) {
  const auto run = run_inspecting(input("1H 13C", "transients manual 0.1 0.25"), [](MasterObj&) {
    std::cout << "--\n";
    for (const char* name : {"transient_amplitude1", "transient_amplitude2", "transient_amplitude3"}) {
      const SystemVariableBase* variable = find_system_variable(name);
      std::cout << name << ' ';
      if (variable)
        std::cout << variable->text() << '\n';
      else
        std::cout << "none\n";
    }
    std::cout << transient_variable(1).channel() << '\n';
  });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(after_marker(run.out),
            "transient_amplitude1 0.1\ntransient_amplitude2 0.25\ntransient_amplitude3 none\n1\n");
}

// The generators read the amplitudes when they are made; a later change reaches the
// channel's generator and asks for a full rebuild of every fragment.
TEST(Transients, AmplitudesReachTheGenerators) {
  const auto run = run_inspecting(input("1H 13C", "transients automatic 0.1 0"), [](MasterObj&) {
    std::cout << "--\n" << pulse_generator(0).transient() << ' ' << pulse_generator(1).transient() << '\n';
    flush_level = 0;
    transient_variable(1).set(0.2, 0);
    std::cout << pulse_generator(0).transient() << ' ' << pulse_generator(1).transient() << ' ' << flush_level
              << '\n';
  });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(after_marker(run.out), "0.1 0\n0.1 0.2 3\n");
}

TEST(Transients, PhaseModulationOption) {
  struct Case {
    const char* what;
    const char* transients;
    std::vector<std::string> flags;
    int option;
  };
  const Case cases[] = {
      {"an amplitude disables it", "transients automatic 0.1", {}, 0},
      {"... unless it was enabled", "transients automatic 0.1", {"-enable:phasemodulation"}, 2},
      {"amplitude 0 leaves it", "transients automatic 0", {}, 1},
      {"the manual model too", "transients manual 0.1", {}, 0},
  };
  for (const Case& c : cases) {
    const auto run = run_inspecting(
        input("1H", c.transients),
        [](MasterObj&) { std::cout << "--\n"
                                   << pulseq().phasemodulation << '\n'; }, c.flags);
    EXPECT_EQ(run.status, 0) << c.what << '\n' << run.err;
    EXPECT_EQ(after_marker(run.out), std::to_string(c.option) + "\n") << c.what;
  }
}

// Which pulses are built with transients: every finite pulse on a channel of non-zero
// amplitude under the automatic model, the flagged ones under the manual model.
TEST(Transients, PulsesBuiltWithTransients) {
  struct Case {
    const char* what;
    const char* transients;
    const char* pulse;
    const char* marks;  // "+transients" on channel 1, channel 2
    const char* err;
  };
  // Given when the pulse is built, after the input is read.
  const char* warning =
      "Warning: -transients specified when transients not set (ignored) (future warnings of this type "
      "suppressed)\n";
  const Case cases[] = {
      {"automatic", "transients automatic 0.1 0", "  pulse 2 100000 0 100000 0\n", "10", ""},
      {"automatic, ideal pulse", "transients automatic 0.1 0", "  pulseid 2 100000 0 100000 0\n", "00", ""},
      {"manual, not flagged", "transients manual 0.1 0.1", "  pulse 2 100000 0 100000 0\n", "00", ""},
      {"manual, flagged", "transients manual 0.1 0.1", "  pulse 2 100000 0 -transients 100000 0\n", "10", ""},
      {"manual, both flagged", "transients manual 0.1 0.1",
       "  pulse 2 100000 0 -transients 100000 0 -transients\n", "11", ""},
      {"no model, flagged", "", "  pulse 2 100000 0 100000 0 -transients\n", "00", warning},
  };
  for (const Case& c : cases) {
    const auto run = run_inspecting(
        input("1H 13C", c.transients, (std::string(c.pulse) + "  store a\n").c_str()),
        [](MasterObj&) {
          std::cout << "--\n";
          const CompSequenceBase& a = *get_sequence_fragments().at("a");
          for (const korvex::Sequence& channel : a.sequences()) {
            bool marked = false;
            for (const korvex::TimedEvent& placed : channel.events()) {
              const auto* pulse = dynamic_cast<const korvex::RFPulseEvent*>(placed.event);
              if (pulse && (pulse->flags() & korvex::PulseGeneratorBase::transients_flag)) marked = true;
            }
            std::cout << marked;
          }
          std::cout << '\n';
        });
    EXPECT_EQ(run.status, 0) << c.what << '\n' << run.err;
    EXPECT_EQ(after_marker(run.out), std::string(c.marks) + "\n") << c.what;
    EXPECT_EQ(run.err, c.err) << c.what;
  }
}

// The transient state after an increment: nothing without a model, else one entry per
// channel.
TEST(Transients, StoredState) {
  for (const char* transients : {"", "transients manual 0.1 0"}) {
    const auto run = run_inspecting(
        input("1H 13C", transients),
        [](MasterObj&) {
          std::cout << "--\n";
          std::vector<double> states;
          store_transient_state(states, 25e-6);
          std::cout << states.size() << ' ' << trailing_transients_pending() << '\n';
        },
        {"-verbose:general"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(after_marker(run.out), transients[0] ? "Storing transient state at t=25 us\n2 0\n" : "0 0\n")
        << transients;
  }
}

}  // namespace Transients_test
}  // namespace korvex
