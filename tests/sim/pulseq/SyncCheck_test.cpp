// The synchronisation check of a fragment under spinning: the synchronisation period and
// the rotor and RF periods in it, the sub-divisions of the time base of the phase
// modulation and the warnings when synchronisation is lost.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "sim/pulseq/CompSequence.h"
#include "sim/pulseq/SequenceTables.h"
#include "sim/state/PulseqSettings.h"
#include "tests/sim/pulseq/pulseq_testing.h"

namespace korvex {
namespace SyncCheck_test {

using pulseq_testing::case_input;
using pulseq_testing::run_inspecting;

std::string after_marker(const std::string& out) {
  const size_t place = out.find("--\n");
  return place == std::string::npos ? out : out.substr(place + 3);
}

// Checks fragment a against each observation period (microseconds) in turn and prints what
// was found and whether it keeps its phase modulation; a period of -1 runs the rebuild pass
// at level 2 instead, which makes the phase modulation again.
spinsys_testing::run_result check(const std::string& par, const std::vector<double>& periods,
                                  const std::vector<std::string>& flags = {}) {
  static std::vector<double> observations;
  observations = periods;
  return run_inspecting(
      case_input("1H", par.c_str()),
      [](MasterObj&) {
        std::cout << "--\n";
        CompSequenceBase& a = *get_sequence_fragments().at("a");
        for (double observation : observations) {
          if (observation < 0) {
            rebuild_sequence_fragments(2);
            continue;
          }
          const CompSequenceBase::sync_figures f = a.checksync(observation * 1e-6);
          std::cout << f.period * 1e6 << ' ' << f.label << ' ' << f.rotor_periods << ' ' << f.rf_periods << ' '
                    << f.factor << ' ' << (a.phase_modulation() != nullptr) << '\n';
        }
      },
      flags);
}

struct Case {
  const char* what;
  std::string par;
  std::vector<double> periods;
  std::vector<std::string> flags;
  const char* out;  // per check: period/us, label, rotor periods, RF periods, factor, modulation kept
  const char* err;
};

void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const auto run = check(c.par, c.periods, c.flags);
    EXPECT_EQ(run.status, 0) << c.what << '\n' << run.err;
    EXPECT_EQ(after_marker(run.out), c.out) << c.what;
    EXPECT_EQ(run.err, c.err) << c.what;
  }
}

// 25 us in four phases at 100 kHz.
const std::string four_phases =
    "  spin_rate 10000\n  pulse 6.25 100000 0\n  pulse 6.25 100000 90\n  pulse 6.25 100000 180\n"
    "  pulse 6.25 100000 270\n";

TEST(SyncCheck, SynchronisationPeriod) {
  run_cases({
      // The rotor period is the longest: 1 rotor period, 4 fragments.
      {"25 us, dwell 50 us", four_phases + "  store a\n", {50}, {}, "100 MAS period 1 4 1 1\n", ""},
      {"the observation period is the longest", four_phases + "  store a\n", {200}, {},
       "200 observation period 2 8 1 1\n", ""},
      {"an observation period of 0: nothing", four_phases + "  store a\n", {0}, {}, "0  0 0 0 1\n", ""},
      {"the synchronisation time", four_phases + "  store a 300\n", {50}, {},
       "300 synchronisation time 3 12 1 1\n", ""},
      // The RF period of a continuous fragment does not count.
      {"CW", "  spin_rate 10000\n  pulse 20 100000 0\n  store a\n", {50}, {}, "100 MAS period 1 1 2 1\n", ""},
      {"the fragment is the longest", "  spin_rate 10000\n  pulse 100 100000 0\n  pulse 100 100000 180\n  store a\n",
       {50}, {}, "200 RF period 2 1 2 1\n", ""},
  });
}

TEST(SyncCheck, LostSynchronisation) {
  const char* failed =
      "Warning: failed to find synchronisation: RF period (30 us) does not divide into MAS period (100 us) for "
      "sequence a (future warnings for this sequence suppressed)\n";
  const char* disabled =
      "Warning: phase modulation disabled due to lack of synchronisation (future warnings of this type "
      "suppressed)\n";
  const std::string thirty = "  spin_rate 10000\n  pulse 15 100000 0\n  pulse 15 100000 180\n  store a\n";
  run_cases({
      // Once for the fragment, also when its phase modulation is made again.
      {"30 us at 10 kHz", thirty, {50, 50, -1, 50}, {},
       "100 MAS period 1 0 0 0\n0  0 0 0 0\n100 MAS period 1 0 0 0\n", (std::string(failed) + disabled).c_str()},
      {"synchronise disabled: silently no synchronisation", four_phases + "  store a\n", {50},
       {"-disable:synchronise"}, "100 MAS period 0 0 0 0\n", disabled},
  });
}

TEST(SyncCheck, TimeBase) {
  run_cases({
      // The same factor again rebuilds nothing.
      {"the same period twice", four_phases + "  store a\n", {50, 50}, {"-verbose:general"},
       "Built phase modulation with factor of 1\n100 MAS period 1 4 1 1\n"
       "No need to rebuild phase modulation with factor of 1 (divides into existing factor)\n"
       "100 MAS period 1 4 1 1\n",
       ""},
      {"two periods needing different factors", four_phases + "  store a 300\n", {50, 30, 50}, {},
       "300 synchronisation time 3 12 1 1\n300 synchronisation time 3 12 0 0\n0  0 0 0 0\n",
       "Warning: sequence seems to be shared with conflicting synchronisation conditions - phase modulation "
       "disabled: a (future identical warnings suppressed)\n"},
      {"beyond the limit of maxdt", four_phases + "  maxdt 20\n  store a\n", {50}, {},
       "100 MAS period 1 4 0 0\n",
       "Warning: phase modulation: cannot further sub-divide time base within synchronisation period to 16 to "
       "accommodate dwell time sampling. Limit set by maxdt is 8 steps.\n"
       "Warning: phase modulation disabled due to lack of synchronisation (future warnings of this type "
       "suppressed)\n"},
      {"... kept when phase modulation is enabled", four_phases + "  maxdt 20\n  store a\n", {50},
       {"-enable:phasemodulation"}, "100 MAS period 1 4 1 1\n",
       "Warning: phase modulation: cannot further sub-divide time base within synchronisation period to 16 to "
       "accommodate dwell time sampling. Limit set by maxdt is 8 steps.\n"
       "Warning: phase modulation base time is much less than integration step (6.25 us compared to 20 us) "
       "(future warnings of this type suppressed)\n"},
      {"a time base short of the integration step", four_phases + "  maxdt 15\n  store a\n", {100}, {},
       "100 MAS period 1 4 1 1\n",
       "Warning: phase modulation base time is much less than integration step (6.25 us compared to 15 us) "
       "(future warnings of this type suppressed)\n"},
  });
}

// tolerance in the par block: line 9 of the input.
TEST(SyncCheck, ToleranceDirective) {
  struct Case {
    const char* line;
    const char* out;  // the printed form, if any, then the timing (s) and phase (degrees) tolerances
    const char* err;
    int status;
  };
  const Case cases[] = {
      {"tolerance", "tolerances:  0.005 us (timing)  0.0005 degrees (phase)\n5e-09 0.0005\n", "", 0},
      {"tolerance 0.01", "1e-08 0.0005\n", "", 0},
      {"tolerance 0.01 -timing", "1e-08 0.0005\n", "", 0},
      {"tolerance 0.1 -phase", "5e-09 0.1\n", "", 0},
      {"tolerance 0", "", "At line 9 of run.in: tolerance must be >0\n", 3},
  };
  for (const Case& c : cases) {
    const auto run = run_inspecting(
        case_input("1H", (std::string("  ") + c.line + "\n").c_str()), [](MasterObj&) {
          std::cout << pulseq().timing_tolerance << ' ' << pulseq().phase_tolerance << '\n';
        });
    EXPECT_EQ(run.status, c.status) << c.line << '\n' << run.err;
    EXPECT_EQ(run.out, c.out) << c.line;
    EXPECT_EQ(run.err, c.err) << c.line;
  }
  const auto two = run_inspecting(case_input("1H", "  tolerance 0.1 -phase -timing\n"), [](MasterObj&) {});
  EXPECT_EQ(two.status, 3) << two.err;
  EXPECT_NE(two.err.find("At line 9 of run.in: "), std::string::npos) << two.err;
  EXPECT_EQ(two.out, "");
}

}  // namespace SyncCheck_test
}  // namespace korvex
