// The rebuild pass of the sequence fragments: dirty states that only rise, the fragments a
// pass brings up to date and names, the set of the last pass, the fresh set-up the
// acquisitions ask for, and the phase modulation remade under spinning.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "sim/pulseq/CompSequence.h"
#include "sim/pulseq/SequenceTables.h"
#include "sim/state/CalculationOptions.h"
#include "tests/sim/pulseq/pulseq_testing.h"

namespace korvex {
namespace RebuildPass_test {

using pulseq_testing::case_input;
using pulseq_testing::run_inspecting;

CompSequenceBase& fragment(const char* name) { return *get_sequence_fragments().at(name); }

// The output of the inspection after the marker line "--".
std::string after_marker(const std::string& out) {
  const size_t place = out.find("--\n");
  return place == std::string::npos ? out : out.substr(place + 3);
}

const char* two_fragments = "  pulse 2 100000 0\n  store a\n  delay 3\n  store b\n";

TEST(RebuildPass, StatusesOnlyRise) {
  const auto run = run_inspecting(
      case_input("1H", two_fragments),
      [](MasterObj&) {
        std::cout << "--\n";
        CompSequenceBase& a = fragment("a");
        a.flagdirty(2);
        a.flagdirty(1);
        std::cout << a.status() << '\n';
        a.flagdirty(3);
        std::cout << a.status() << '\n';
      },
      {"-debug", "-verbose:general"});
  EXPECT_EQ(run.status, 0) << run.err;
  // 2 raised to 1 stays 2 and prints nothing.
  EXPECT_EQ(after_marker(run.out),
            "Increased 'dirty' status of a to: Hamiltonian/RF changed\n2\n"
            "Increased 'dirty' status of a to: needs full rebuild\n3\n");
}

TEST(RebuildPass, APassBringsTheDirtyFragmentsUpToDate) {
  const auto run = run_inspecting(
      case_input("1H", two_fragments),
      [](MasterObj&) {
        std::cout << "--\n";
        CompSequenceBase& a = fragment("a");
        CompSequenceBase& b = fragment("b");
        auto state = [&] {
          std::cout << a.status() << b.status() << ' ' << rebuilt_in_last_pass(a) << rebuilt_in_last_pass(b)
                    << '\n';
        };
        // Level 0: only the fragment already dirty.
        a.flagdirty(2);
        rebuild_sequence_fragments(0);
        state();
        rebuild_sequence_fragments(0);
        state();
        // Level 1 and 3: every fragment, in the order of the table.
        rebuild_sequence_fragments(1);
        state();
        rebuild_sequence_fragments(3);
        state();
        std::cout << a.duration() * 1e6 << ' ' << b.duration() * 1e6 << '\n';
      },
      {"-verbose:general"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string out = after_marker(run.out);
  EXPECT_EQ(pulseq_testing::lines_starting(out, "Sequence fragments that"),
            (std::vector<std::string>{"Sequence fragments that have been rebuilt: a",
                                      "Sequence fragments that have been rebuilt: a b",
                                      "Sequence fragments that have been rebuilt: a b"}));
  EXPECT_EQ(pulseq_testing::lines_starting(out, "No sequences"),
            (std::vector<std::string>{"No sequences required rebuilding"}));
  EXPECT_EQ(pulseq_testing::lines_starting(out, "00 "),
            (std::vector<std::string>{"00 10", "00 00", "00 11", "00 11"}));
  EXPECT_NE(out.find("\n2 3\n"), std::string::npos) << out;
  // The full rebuild shows the fragment again.
  EXPECT_NE(out.find("Reconstructed sequence: b\n"), std::string::npos) << out;
}

TEST(RebuildPass, QuietWithoutVerboseGeneral) {
  const auto run = run_inspecting(case_input("1H", two_fragments), [](MasterObj&) {
    std::cout << "--\n";
    rebuild_sequence_fragments(3);
    rebuild_sequence_fragments(0);
  });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(after_marker(run.out), "");
}

// Before the pulseq blocks are read, the pass at level 3 laid every fragment out.
TEST(RebuildPass, FragmentsAreLaidOutBeforeThePulseProgram) {
  const auto run = run_inspecting(case_input("1H", two_fragments), [](MasterObj&) {
    std::cout << "--\n" << fragment("a").status() << fragment("b").status() << '\n';
  });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(after_marker(run.out), "00\n");
}

TEST(RebuildPass, FreshSetUp) {
  struct Case {
    const char* what;
    const char* par;
    std::vector<std::string> flags;
    const char* answers;  // after a pass at level 0 that rebuilt nothing, then after one at level 2
  };
  const Case cases[] = {
      {"static", "", {}, "0 1\n"},
      {"minimalupdating disabled", "", {"-disable:minimalupdating"}, "1 1\n"},
      // Under spinning the CW fragment is reduced to a continuous phase modulation.
      {"spinning, CW", "  spin_rate 10000\n", {}, "1 1\n"},
      {"spinning, CW, no phase modulation", "  spin_rate 10000\n", {"-disable:phasemodulation"}, "0 1\n"},
  };
  for (const Case& c : cases) {
    const auto run = run_inspecting(
        case_input("1H", (std::string(c.par) + "  pulse 20 100000 0\n  store a\n").c_str()),
        [](MasterObj&) {
          std::cout << "--\n";
          CompSequenceBase& a = fragment("a");
          rebuild_sequence_fragments(0);
          std::cout << needs_fresh_setup(a) << ' ';
          rebuild_sequence_fragments(2);
          std::cout << needs_fresh_setup(a) << '\n';
        },
        c.flags);
    EXPECT_EQ(run.status, 0) << c.what << '\n' << run.err;
    EXPECT_EQ(after_marker(run.out), c.answers) << c.what;
  }
}

TEST(RebuildPass, PhaseModulationUnderSpinning) {
  struct Case {
    const char* what;
    const char* par;
    std::vector<std::string> flags;
    const char* answers;  // the phase modulation after the first layout, after level 1, after level 2
    const char* report;   // the last report of the option, null for none
  };
  const Case cases[] = {
      {"static: none", "", {}, "0 0 0\n", nullptr},
      {"spinning", "  spin_rate 10000\n", {}, "1 1 1\n",
       "Using phase modulated optimisation for sequence a (phasemodulation): Yes"},
      {"disabled", "  spin_rate 10000\n", {"-disable:phasemodulation"}, "0 0 0\n",
       "Using phase modulated optimisation for sequence a (phasemodulation): No"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> flags = c.flags;
    flags.push_back("-verbose:general");
    const auto run = run_inspecting(
        case_input("1H", (std::string(c.par) + "  pulse 20 100000 0\n  store a\n").c_str()),
        [](MasterObj&) {
          std::cout << "--\n";
          CompSequenceBase& a = fragment("a");
          std::string answers = a.phase_modulation() ? "1 " : "0 ";
          // Level 1 keeps it; level 2 makes it again.
          rebuild_sequence_fragments(1);
          answers += a.phase_modulation() ? "1 " : "0 ";
          rebuild_sequence_fragments(2);
          answers += a.phase_modulation() ? "1\n" : "0\n";
          std::cout << answers;
        },
        flags);
    EXPECT_EQ(run.status, 0) << c.what << '\n' << run.err;
    const std::string out = after_marker(run.out);
    EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1), c.answers) << c.what << '\n' << out;
    const auto reports = pulseq_testing::lines_starting(run.out, "Using phase modulated");
    if (!c.report) {
      EXPECT_TRUE(reports.empty()) << c.what;
      continue;
    }
    ASSERT_FALSE(reports.empty()) << c.what;
    EXPECT_EQ(reports.back(), c.report) << c.what;
  }
}

// A refusal for an ideal pulse stands through passes at level 2 (a new Hamiltonian, new
// amplitudes); under verbose each pass walks the steps again and says why; a fragment that
// was reduced is reduced again.
TEST(RebuildPass, ZeroStepRefusalKeptAtLevelTwo) {
  struct Case {
    const char* what;
    const char* events;
    std::vector<std::string> flags;
    const char* answers;  // the phase modulation after the first layout and after each of three passes
    size_t reasons;       // lines "Sequence a could not be reduced ..."
  };
  const Case cases[] = {
      {"ideal pulse", "  pulseid 5 100000 0\n  delay 100\n", {}, "0 000\n", 0},
      {"ideal pulse, verbose", "  pulseid 5 100000 0\n  delay 100\n", {"-verbose:general"}, "0 000\n", 4},
      {"finite pulse", "  pulse 20 100000 0\n", {}, "1 111\n", 0},
  };
  for (const Case& c : cases) {
    const auto run = run_inspecting(
        case_input("1H", (std::string("  spin_rate 10000\n") + c.events + "  store a\n").c_str()),
        [](MasterObj&) {
          std::cout << "--\n";
          CompSequenceBase& a = fragment("a");
          std::string answers = a.phase_modulation() ? "1 " : "0 ";
          for (int pass = 0; pass < 3; ++pass) {
            rebuild_sequence_fragments(2);
            answers += a.phase_modulation() ? "1" : "0";
          }
          std::cout << answers << '\n';
        },
        c.flags);
    EXPECT_EQ(run.status, 0) << c.what << '\n' << run.err;
    const std::string out = after_marker(run.out);
    EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1), c.answers) << c.what << '\n' << out;
    EXPECT_EQ(pulseq_testing::lines_starting(run.out, "Sequence a could not be reduced").size(), c.reasons)
        << c.what << '\n' << run.out;
  }
}

}  // namespace RebuildPass_test
}  // namespace korvex
