// Propagators of stored fragments reused across rows and gamma angles under spinning: the
// signals equal those computed afresh, each cycle is computed once per orientation and gamma
// angle, and a new Hamiltonian, rotor angle or a gamma angle off the cache's rotor phases
// makes them again.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/NMR/SequencePropagator"
#include "korvex/simple_counter"
#include "sim/pulseq/CompSequence.h"
#include "sim/pulseq/SequenceTables.h"
#include "sim/state/CalculationOptions.h"
#include "sim/state/HamiltonianChoice.h"
#include "sim/state/MasterObj.h"
#include "sim/state/PulseqSettings.h"
#include "tests/sim/pulseq/pulseq_testing.h"

namespace korvex {
namespace FragmentReuse_test {

using testing::qarvel_result;

// A proton pair at 10 kHz over 13 orientations and 4 gamma angles: x is two rotor periods of
// pulses in four phases, y one rotor period, r a continuous read pulse. Row k (its own
// pulseq block) is prop x 1, prop y k, propfor 2.5 r: x always starts at t = 0 and y at
// t = 200 us, r at a time of its own in each row.
std::string rows_input() {
  std::ostringstream text;
  text << "spinsys {\n  nuclei 1H 1H\n  channels 1H\n  proton_frequency 400e6\n  dipole 1 2 -8000 0 0 0\n"
          "  shift 1 1000 10p 0.3\n}\n"
          "par {\n  np 1\n  spin_rate 10000\n  gamma_angles 4\n  crystal_file zcw13\n"
          "  start_operator I1z\n  detect_operator I1p+I2p\n  variable row {1,2,3,4}\n"
          "  pulse 50 25000 0\n  pulse 50 25000 90\n  pulse 50 25000 180\n  pulse 50 25000 270\n  store x\n"
          "  pulse 50 25000 0\n  pulse 50 25000 180\n  store y\n"
          "  pulse 2.5 100000 90\n  store r\n}\n";
  for (int k = 1; k <= 4; ++k) text << "pulseq {\n  prop x 1\n  prop y " << k << "\n  propfor 2.5 r\n  acq\n}\n";
  text << "proc {\n  save rows -matlab\n  save rows.txt -ascii\n}\n";
  return text.str();
}

qarvel_result run_rows(const std::string& input, std::vector<std::string> flags) {
  flags.insert(flags.begin(), "-disable:parallel");
  flags.push_back("run.in");
  return testing::run_qarvel({{{"run.in", input}}, flags, "", {}, ""});
}

std::vector<double> numbers_of(const qarvel_result& run) {
  std::vector<double> values;
  const auto found = run.files.find("rows.txt");
  if (found == run.files.end()) return values;
  std::istringstream in(found->second);
  double x = 0.0;
  while (in >> x) values.push_back(x);
  return values;
}

// With the sequence propagator alone the kept propagators are the ones a fresh calculation
// makes at the same times: the MAT files (doubles) are the same bytes with and without the
// caches. The phase-modulated propagator, kept across rows and gamma angles, gives the same
// signals within rounding.
TEST(FragmentReuse, ReusedPropagatorsGiveTheSignalsOfFreshOnes) {
  const std::string input = rows_input();
  const qarvel_result kept = run_rows(input, {"-disable:phasemodulation"});
  const qarvel_result fresh = run_rows(input, {"-disable:phasemodulation", "-disable:cache"});
  ASSERT_EQ(kept.status, 0) << kept.err;
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  ASSERT_TRUE(kept.files.count("rows.mat")) << kept.err;
  EXPECT_EQ(kept.files.at("rows.mat"), fresh.files.at("rows.mat"));

  const qarvel_result modulated = run_rows(input, {});
  ASSERT_EQ(modulated.status, 0) << modulated.err;
  const std::vector<double> a = numbers_of(modulated), b = numbers_of(fresh);
  ASSERT_EQ(a.size(), 8u);
  ASSERT_EQ(b.size(), 8u);
  for (size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], 1e-10) << "value " << k;
  // The rows differ: a cache handing one row's propagator to another would show.
  EXPECT_GT(std::fabs(a[0] - a[2]) + std::fabs(a[4] - a[6]), 1e-3);
}

// Each cycle of x and of y is computed once per orientation and gamma angle (13 x 4), not once
// per row, and no request misses the cache; r, begun at another rotor phase in each row, is
// not cached.
TEST(FragmentReuse, EachCycleIsComputedOncePerOrientationAndGammaAngle) {
  for (const char* mode : {"-enable:phasemodulation", "-disable:phasemodulation"}) {
    const qarvel_result run = run_rows(rows_input(), {mode, "-verbose:general"});
    ASSERT_EQ(run.status, 0) << mode << '\n' << run.err;
    EXPECT_EQ(pulseq_testing::lines_starting(run.out, "Evaluating propagator for x ").size(), 52u) << mode;
    EXPECT_EQ(pulseq_testing::lines_starting(run.out, "Evaluating propagator for y ").size(), 52u) << mode;
    EXPECT_EQ(pulseq_testing::lines_starting(run.out, "Built MAS propagator cache with 4 step(s)").size(), 26u)
        << mode;
    EXPECT_EQ(run.err.find("Unable to use previously calculated propagators"), std::string::npos) << run.err;
  }
}

std::string after_marker(const std::string& out) {
  const size_t place = out.find("--\n");
  return place == std::string::npos ? out : out.substr(place + 3);
}

// A proton pair at 10 kHz with 8 gamma angles; fragment a: 25 us in four phases at 100 kHz.
std::string pair_input(const char* par) {
  return std::string("spinsys {\n  nuclei 1H 1H\n  channels 1H\n  proton_frequency 400e6\n"
                     "  shift 1 1000 10p 0.3\n  dipole 1 2 -8000 0 0 0\n}\npar {\n  np 1\n  spin_rate 10000\n"
                     "  gamma_angles 8\n  start_operator I1x\n  detect_operator I1+\n") +
         par +
         "  pulse 6.25 100000 0\n  pulse 6.25 100000 90\n  pulse 6.25 100000 180\n  pulse 6.25 100000 270\n"
         "  store a\n}\n";
}

CompSequenceBase& fragment_a() { return *get_sequence_fragments().at("a"); }

// The library's sequence propagator of a from t over its 25 us, for the Hamiltonian held.
BlockedMatrix<complex> fresh_propagator(const MasterObj& master, const CompSequenceBase& a, double t) {
  const std::vector<Sequence>& channels = a.sequences();
  const BaseList<Sequence> list(channels.size(), const_cast<Sequence*>(channels.data()));
  BlockedMatrix<complex> U;
  const auto build = [&](const auto& hamiltonian) {
    SequencePropagator propagator(hamiltonian, list, 0, a.propagator_flags(),
                                  integration_timestep(), t, a.duration(),
                                  pulseq().timing_tolerance);
    propagator(U, t, t + a.duration());
  };
  if (master.iscomplex())
    build(*master.spinning_hamiltonian().complex_ptr());
  else
    build(*master.spinning_hamiltonian().real_ptr());
  return U;
}

double largest_difference(const BlockedMatrix<complex>& A, const BlockedMatrix<complex>& B) {
  if (A.empty() || !A.ismatching(B)) return 1e300;
  const BaseList<complex> a = A.row(), b = B.row();
  double worst = 0.0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, korvex::abs(a(i) - b(i)));
  return worst;
}

bool same(const BlockedMatrix<complex>& A, const BlockedMatrix<complex>& B) {
  if (A.empty() || !A.ismatching(B)) return false;
  const BaseList<complex> a = A.row(), b = B.row();
  for (size_t i = 0; i < a.size(); ++i)
    if (!(a(i) == b(i))) return false;
  return true;
}

// Moves the run to a new gamma angle (degrees) as the powder loop does.
void set_gamma(MasterObj& master, double degrees) {
  current_gamma = degrees * std::numbers::pi / 180.0;
  master.rotor_phase(current_gamma);
}

// The MAS cache of a has 8 slots (the 4 of the fragment in the rotor period, refined for the
// 8 gamma angles). A new gamma angle on those slots keeps it: the propagator that starts at
// rotor phase 90 degrees is found again, the very one computed at gamma 0, and it is within
// rounding of a fresh one; a new gamma angle off the slots, or a new Hamiltonian or RF,
// empties it.
TEST(FragmentReuse, TheMASCacheKeepsWhatANewGammaAngleFindsAgain) {
  struct Case {
    const char* what;
    double gamma;  // degrees
    int level;
    const char* expected;  // slots kept, then (when kept) same bits, close to fresh
  };
  const Case cases[] = {
      {"gamma 90 on the slots", 90.0, DIRTY_GAMMA, "8 1 1 1\n"},
      {"gamma 45 on the slots", 45.0, DIRTY_GAMMA, "8 1 1 1\n"},
      {"gamma 10 off the slots", 10.0, DIRTY_GAMMA, "0 0\n"},
      {"Hamiltonian changed", 90.0, DIRTY_RF, "0 0\n"},
  };
  for (const Case& c : cases) {
    const auto run = pulseq_testing::run_inspecting(
        pair_input(""),
        [&c](MasterObj& master) {
          master.update();
          master.recreate_Hs();
          set_gamma(master, 0.0);
          CompSequenceBase& a = fragment_a();
          std::cout << "--\n";
          // At gamma 0, t = 25 us is rotor phase 90 degrees.
          const BlockedMatrix<complex> at_90 = a.evaluate(master, false, 25e-6, 25e-6);
          set_gamma(master, c.gamma);
          a.flagdirty(c.level);
          a.bring_up_to_date();
          size_t filled = 0;
          for (const auto& slot : a.cache().slots) filled += slot.empty() ? 0 : 1;
          std::cout << a.cache().slots.size() << ' ' << filled;
          if (filled != 0) {
            // The same rotor phase 90 degrees, now at t = 0 (gamma 90) or 12.5 us (gamma 45).
            const double t = (90.0 - c.gamma) / 360.0 * 100e-6;
            const BlockedMatrix<complex> found = a.evaluate(master, false, t, 25e-6);
            std::cout << ' ' << same(found, at_90) << ' '
                      << (largest_difference(found, fresh_propagator(master, a, t)) < 1e-10);
          }
          std::cout << '\n';
        },
        {"-disable:phasemodulation"});
    EXPECT_EQ(run.status, 0) << c.what << '\n' << run.err;
    EXPECT_EQ(after_marker(run.out), c.expected) << c.what;
  }
}

// The slots of a refined cache count against the propagator-cache budget and are given back
// when it is emptied; with no room a propagator is not kept, and it is still right.
TEST(FragmentReuse, RefinedSlotsClaimTheBudget) {
  struct Case {
    const char* what;
    const char* par;
    const char* expected;  // slots filled, bytes claimed, right; bytes given back on emptying
  };
  const Case cases[] = {
      {"room", "", "1 256 1 256\n"},
      {"no room", "  cache_limit 0\n", "0 0 1 0\n"},
  };
  for (const Case& c : cases) {
    const auto run = pulseq_testing::run_inspecting(
        pair_input(c.par),
        [](MasterObj& master) {
          master.update();
          master.recreate_Hs();
          set_gamma(master, 0.0);
          CompSequenceBase& a = fragment_a();
          std::cout << "--\n";
          const BlockedMatrix<complex> U = a.evaluate(master, false, 25e-6, 25e-6);
          size_t filled = 0;
          for (const auto& slot : a.cache().slots) filled += slot.empty() ? 0 : 1;
          std::cout << filled << ' ' << a.cache().claimed << ' '
                    << (largest_difference(U, fresh_propagator(master, a, 25e-6)) < 1e-10);
          const std::int64_t before = global_cache().count();
          a.flagdirty(DIRTY_RF);
          a.bring_up_to_date();
          std::cout << ' ' << before - global_cache().count() << '\n';
        },
        {"-disable:phasemodulation"});
    EXPECT_EQ(run.status, 0) << c.what << '\n' << run.err;
    EXPECT_EQ(after_marker(run.out), c.expected) << c.what;
  }
}

// A rotor_angle in the pulse program changes the Hamiltonian: the phase-modulated propagator
// made before it is made again, so the signal after it agrees with the sequence propagator's.
TEST(FragmentReuse, ARotorAngleInThePulseProgramMakesThePhaseModulatedPropagatorAgain) {
  const std::string input =
      "spinsys {\n  nuclei 1H 1H\n  channels 1H\n  dipole 1 2 -8000 0 0 0\n}\npar {\n  np 1\n  spin_rate 10000\n"
      "  crystal_file zcw13\n  gamma_angles 4\n  start_operator I1x\n  detect_operator I1p\n"
      "  pulse 50 7000 0\n  pulse 50 7000 90\n  store ab\n}\n"
      "pulseq {\n  prop ab 1\n  rotor_angle 90\n  prop ab 1\n  acq\n}\nproc {\n  save rows.txt -ascii\n}\n";
  const qarvel_result modulated = run_rows(input, {});
  const qarvel_result plain = run_rows(input, {"-disable:phasemodulation"});
  ASSERT_EQ(modulated.status, 0) << modulated.err;
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::vector<double> a = numbers_of(modulated), b = numbers_of(plain);
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(b.size(), 2u);
  for (size_t k = 0; k < 2; ++k) EXPECT_NEAR(a[k], b[k], 1e-10) << "value " << k;
}

}  // namespace FragmentReuse_test
}  // namespace korvex
