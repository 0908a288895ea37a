// The propagator of a fragment over an interval, for each kind of Hamiltonian: compared
// with the library's sequence propagator built from the same arguments, with the RF-free
// propagator without RF channels, and with the fragment's phase-modulated propagator.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "korvex/NMR/SequencePropagator"
#include "korvex/multiply"
#include "sim/pulseq/CompSequence.h"
#include "sim/pulseq/SequencePropagation.h"
#include "sim/pulseq/SequenceTables.h"
#include "sim/state/CalculationOptions.h"
#include "sim/state/HamiltonianChoice.h"
#include "sim/state/MasterObj.h"
#include "sim/state/OperatorSpecs.h"
#include "sim/state/PulseqSettings.h"
#include "tests/sim/pulseq/pulseq_testing.h"

namespace korvex {
namespace Factory_test {

using pulseq_testing::run_inspecting;

std::string after_marker(const std::string& out) {
  const size_t place = out.find("--\n");
  return place == std::string::npos ? out : out.substr(place + 3);
}

// With RF channels, fragment a: 25 us in four phases at 100 kHz.
std::string input(const char* channels, const char* spinsys, const char* par) {
  const bool rf = channels[0] != '\0';
  return std::string("spinsys {\n  nuclei 1H 1H\n") + (rf ? std::string("  channels ") + channels + "\n" : "") +
         "  proton_frequency 400e6\n" + spinsys + "}\npar {\n  np 1\n  start_operator I1x\n  detect_operator I1+\n" +
         par +
         (rf ? "  pulse 6.25 100000 0\n  pulse 6.25 100000 90\n  pulse 6.25 100000 180\n  pulse 6.25 100000 270\n"
               "  store a\n"
             : "") +
         "}\n";
}

// Fragment a, or without RF channels (where no fragment can be defined) an empty one whose
// layout is undefined.
CompSequenceBase& fragment_a() {
  fragment_table& table = get_sequence_fragments();
  if (table.count("a")) return *table.at("a");
  static auto& empty = *new SyncSequence;
  empty.name("a");
  return empty;
}

// Fragment a under the Hamiltonian of the master object at gamma 0, checked against a dwell
// of 50 us; then the marker that the output of the test follows.
CompSequenceBase& synchronised_fragment_a(MasterObj& master) {
  master.update();
  master.recreate_Hs();
  current_gamma = 0.0;
  CompSequenceBase& a = fragment_a();
  a.checksync(50e-6);
  std::cout << "--\n";
  return a;
}

const char* coupled = "  shift 1 1000 10p 0.3\n  dipole 1 2 -8000 0 0 0\n";

// Identical element by element, and of the same shape.
bool same(const BlockedMatrix<complex>& A, const BlockedMatrix<complex>& B) {
  if (!(A.empty() == B.empty())) return false;
  if (A.empty()) return true;
  if (!A.ismatching(B)) return false;
  const BaseList<complex> a = A.row(), b = B.row();
  for (size_t i = 0; i < a.size(); ++i)
    if (!(a(i) == b(i))) return false;
  return true;
}

// The propagator the test builds for fragment a from t1 to t2 with origin t0: the library's
// sequence propagator over the Hamiltonian held, from the same arguments.
template <class H>
void library_propagator(BlockedMatrix<complex>& U, const H& hamiltonian, const CompSequenceBase& a, int verbose,
                        double t1, double t2, double t0) {
  const std::vector<Sequence>& channels = a.sequences();
  SequencePropagator propagator(
      hamiltonian, BaseList<Sequence>(channels.size(), const_cast<Sequence*>(channels.data())),
      verbose, a.propagator_flags(), integration_timestep(), t0, a.duration(),
      pulseq().timing_tolerance);
  propagator.synchronisation_hint(a.synctime());
  propagator(U, t1, t2);
}

void expected_propagator(BlockedMatrix<complex>& U, const MasterObj& master, const CompSequenceBase& a, double t1,
                         double t2, double t0) {
  const int v = master.library_verbose();
  switch (master.hamobjtype()) {
    case HAM_STATIC:
      if (master.iscomplex())
        library_propagator(U, *master.static_hamiltonian().complex_ptr(), a, v, t1, t2, t0);
      else
        library_propagator(U, *master.static_hamiltonian().real_ptr(), a, v, t1, t2, t0);
      return;
    case HAM_DIAGONAL_STATIC:
      library_propagator(U, *master.diagonal_static_hamiltonian(), a, v, t1, t2, t0);
      return;
    case HAM_SPINNING:
      if (master.iscomplex())
        library_propagator(U, *master.spinning_hamiltonian().complex_ptr(), a, v, t1, t2, t0);
      else
        library_propagator(U, *master.spinning_hamiltonian().real_ptr(), a, v, t1, t2, t0);
      return;
    default:
      throw Failed("no expected propagator");
  }
}

// Kind x elements x RF channels: what the factory gives for fragment a (begun at 0) from 3
// to 28 us, against what the test builds.
TEST(Factory, CaseTable) {
  struct Case {
    const char* what;
    const char* channels;
    const char* spinsys;
    const char* par;
    std::vector<std::string> flags;
    const char* out;  // kind, complex, then "same" (as the test's), or the failure
  };
  const char* spinning = "  spin_rate 10000\n";
  const Case cases[] = {
      {"no RF channels: the RF-free propagator", "", coupled, "", {}, "1 0 same rf-free\n"},
      {"static, real", "1H", coupled, "", {}, "1 0 same sequence\n"},
      {"static, complex", "1H", coupled, "", {"-disable:realhamiltonian"}, "1 1 same sequence\n"},
      {"diagonal static", "1H", "  shift 1 1000\n", "", {}, "2 0 same sequence\n"},
      {"spinning, real: phase modulated", "1H", coupled, spinning, {}, "3 0 same phase modulated\n"},
      {"spinning, complex: phase modulated", "1H", coupled, spinning, {"-disable:realhamiltonian"},
       "3 1 same phase modulated\n"},
      {"spinning, cache disabled", "1H", coupled, spinning, {"-disable:cache"}, "3 0 same sequence\n"},
      {"spinning, phase modulation disabled", "1H", coupled, spinning, {"-disable:phasemodulation"},
       "3 0 same sequence\n"},
      {"spinning without RF channels", "", coupled, spinning, {}, "3 0 same rf-free\n"},
      {"diagonal spinning with RF", "1H", "  shift 1 1000\n", spinning, {},
       "4 0 Caught Failed: Unsupported combination of Hamiltonian and RF\n"},
  };
  for (const Case& c : cases) {
    const auto run = run_inspecting(
        input(c.channels, c.spinsys, c.par),
        [](MasterObj& master) {
          master.update();
          master.recreate_Hs();
          current_gamma = 0.0;
          std::cout << "--\n" << master.hamobjtype() << ' ' << master.iscomplex() << ' ';
          CompSequenceBase& a = fragment_a();
          if (a.phase_modulation()) a.checksync(50e-6);
          BlockedMatrix<complex> U, expected;
          master.propagator(U, a, 3e-6, 28e-6, 0.0);
          const char* kind = "sequence";
          if (rf_channel_nuclei().empty()) {
            master.propagator(expected, 3e-6, 28e-6);
            kind = "rf-free";
          } else if (a.pm_propagator()) {
            (*a.pm_propagator())(expected, 3e-6, 28e-6);
            kind = "phase modulated";
          } else {
            expected_propagator(expected, master, a, 3e-6, 28e-6, 0.0);
          }
          std::cout << (same(U, expected) ? "same " : "different ") << kind << '\n';
        },
        c.flags);
    EXPECT_EQ(run.status, 0) << c.what << '\n' << run.err;
    EXPECT_EQ(after_marker(run.out), c.out) << c.what << '\n' << run.out;
  }
}

// Without RF channels the fragment is not asked for anything (its layout is undefined); with
// them a fragment in that state cannot be propagated.
TEST(Factory, UndefinedFragment) {
  for (const char* channels : {"", "1H"}) {
    const auto run = run_inspecting(input(channels, coupled, ""), [](MasterObj& master) {
      master.update();
      master.recreate_Hs();
      std::cout << "--\n";
      CompSequenceBase& a = fragment_a();
      a.flagdirty(3);
      BlockedMatrix<complex> U, expected;
      master.propagator(U, a, 0.0, 25e-6, 0.0);
      master.propagator(expected, 0.0, 25e-6);
      std::cout << same(U, expected) << '\n';
    });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(after_marker(run.out),
              channels[0] ? "Caught Failed: CompSequence: info requested while sequence is in undefined state\n" : "1\n")
        << channels;
  }
}

// The propagator of the fragment is that of its four pulses in turn.
TEST(Factory, TheFragmentsPulses) {
  const auto run = run_inspecting(input("1H", coupled, ""), [](MasterObj& master) {
    master.update();
    master.recreate_Hs();
    std::cout << "--\n";
    CompSequenceBase& a = fragment_a();
    BlockedMatrix<complex> whole, part, product;
    master.propagator(whole, a, 0.0, 25e-6, 0.0);
    master.propagator(product, a, 0.0, 6.25e-6, 0.0);
    for (int k = 1; k < 4; ++k) {
      master.propagator(part, a, k * 6.25e-6, (k + 1) * 6.25e-6, 0.0);
      BlockedMatrix<complex> next;
      Multiply(next, part, product);
      product = next;
    }
    const BaseList<complex> w = whole.row(), p = product.row();
    double worst = 0.0;
    for (size_t i = 0; i < w.size(); ++i) worst = std::max(worst, korvex::abs(w(i) - p(i)));
    std::cout << (worst < 1e-10) << '\n';
  });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(after_marker(run.out), "1\n");
}

// Under MAS the phase-modulated propagator and the sequence propagator agree, for start
// times on and off the time base of the modulation and over more than one rotor period.
TEST(Factory, PhaseModulatedAgreesWithTheSequencePropagator) {
  const auto run = run_inspecting(input("1H", "  dipole 1 2 -8000 0 0 0\n", "  spin_rate 10000\n"), [](MasterObj& master) {
    master.update();
    master.recreate_Hs();
    current_gamma = 0.0;
    std::cout << "--\n";
    CompSequenceBase& a = fragment_a();
    a.checksync(50e-6);
    for (const auto& [t1, t2] : std::vector<std::pair<double, double>>{
             {0.0, 25e-6}, {25e-6, 50e-6}, {3e-6, 28e-6}, {10e-6, 140e-6}}) {
      BlockedMatrix<complex> U, expected;
      master.propagator(U, a, t1, t2, 0.0);
      expected_propagator(expected, master, a, t1, t2, 0.0);
      const BaseList<complex> u = U.row(), e = expected.row();
      double worst = 0.0;
      for (size_t i = 0; i < u.size(); ++i) worst = std::max(worst, korvex::abs(u(i) - e(i)));
      std::cout << (a.pm_propagator() != nullptr) << ' ' << (worst < 1e-10) << '\n';
    }
  });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(after_marker(run.out), "1 1\n1 1\n1 1\n1 1\n") << run.out;
}

// The phase-modulated propagator is made once and then only moved to the current gamma
// angle; the jump steps of maxjumpdt over the rotor period of 100 us.
TEST(Factory, PhaseModulatedPropagatorUpdate) {
  struct Case {
    const char* what;
    const char* par;
    std::vector<std::string> flags;
    std::vector<std::string> lines;  // the lines of the updates (not the library's) on phase modulation
  };
  const Case cases[] = {
      {"no maximum jump time", "", {"-verbose:general"}, {"PhaseModulation maximum jump time: disabled"}},
      {"traced", "", {"-debug", "-verbose:general"},
       {"PhaseModulation maximum jump time: disabled", "PhaseModulation: creating new PhaseModulatedPropagator",
        "PhaseModulation: updating PhaseModulatedPropagator gamma / time offset to 0 us"}},
      {"maxjumpdt 10 us", "  maxjumpdt 10\n", {"-verbose:general"},
       {"PhaseModulation maximum jump time: 10 us (5 step(s) over rotor period)  Cached time: 1 us"}},
      {"maxjumpdt 12 us", "  maxjumpdt 12\n", {"-verbose:general"},
       {"PhaseModulation maximum jump time: 10 us (5 step(s) over rotor period)  Cached time: 1 us"}},
      {"maxjumpdt 60 us: one step", "  maxjumpdt 60\n", {"-verbose:general"},
       {"PhaseModulation maximum jump time: 50 us (1 step(s) over rotor period)  Cached time: 1 us"}},
      {"maxjumpdt 3000 us: no step", "  maxjumpdt 3000\n", {"-verbose:general"},
       {"PhaseModulation maximum jump time: 50 us (0 step(s) over rotor period)  Cached time: 1 us"}},
  };
  for (const Case& c : cases) {
    const auto run = run_inspecting(
        input("1H", coupled, (std::string("  spin_rate 10000\n") + c.par).c_str()),
        [](MasterObj& master) {
          master.update();
          master.recreate_Hs();
          current_gamma = 0.0;
          CompSequenceBase& a = fragment_a();
          a.checksync(50e-6);
          std::cout << "--\n";
          PhaseModulatedPropagator& first = a.updatepm(master);
          PhaseModulatedPropagator& second = a.updatepm(master);
          std::cout << "same object " << (&first == &second) << '\n';
        },
        c.flags);
    EXPECT_EQ(run.status, 0) << c.what << '\n' << run.err;
    const std::string out = after_marker(run.out);
    std::vector<std::string> lines;
    for (const std::string& line : pulseq_testing::lines_starting(out, "PhaseModulation"))
      if (line.find(" caches using ") == std::string::npos) lines.push_back(line);
    EXPECT_EQ(lines, c.lines) << c.what << '\n' << out;
    EXPECT_NE(out.find("same object 1\n"), std::string::npos) << c.what << '\n' << out;
  }
}

// Only a spinning Hamiltonian has a phase-modulated propagator.
TEST(Factory, PhaseModulatedPropagatorOfAStaticHamiltonian) {
  const auto run = run_inspecting(input("1H", coupled, ""), [](MasterObj& master) {
    master.update();
    master.recreate_Hs();
    std::cout << "--\n";
    fragment_a().updatepm(master);
  });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(after_marker(run.out), "Caught Internal error: updatepm: not spinning Hamiltonian!\n");
}

double largest_difference(const BlockedMatrix<complex>& A, const BlockedMatrix<complex>& B) {
  const BaseList<complex> a = A.row(), b = B.row();
  double worst = 0.0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, korvex::abs(a(i) - b(i)));
  return worst;
}

// The MAS cache at 10 kHz: four slots 90 degrees apart for the 25 us fragment; a request at
// 359.9999 degrees finds slot 0; an offset into the fragment is never cached.
TEST(Evaluate, MASCache) {
  const auto run = run_inspecting(
      input("1H", coupled, "  spin_rate 10000\n"),
      [](MasterObj& master) {
        master.update();
        master.recreate_Hs();
        current_gamma = 0.0;
        CompSequenceBase& a = fragment_a();
        std::cout << "--\n";
        const korvex::memory_usage before = a.usage();
        a.evaluate(master, false, 0.0, 25e-6);
        std::cout << a.cache().slots.size() << ' ' << a.cache().phase0 << '\n';
        // Four slots of the 16 elements of a proton pair's propagator.
        std::cout << "usage " << before.items << ' ' << a.usage().items << ' ' << a.usage().bytes << '\n';
        a.evaluate(master, false, 25e-6, 25e-6);
        a.evaluate(master, false, 100e-6 * 359.9999 / 360.0, 25e-6);
        a.evaluate(master, false, 0.0, 25e-6, 0.0, 5e-6);
      },
      {"-verbose:general", "-debug", "-disable:phasemodulation"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string out = after_marker(run.out);
  std::vector<std::string> lines;
  for (const char* prefix : {"Evaluating propagator", "Caching", "Using cached", "Found", "Built MAS", "4 ", "usage"})
    for (const std::string& line : pulseq_testing::lines_starting(out, prefix)) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Evaluating propagator for a from t=0 s to 25 us",
                       "Evaluating propagator for a from t=25 us to 50 us",
                       "Evaluating propagator for a from t=0 s to 25 us (offset into sequence 5 us)",
                       "Caching resulting propagator: Yes",
                       "Caching resulting propagator: Yes",
                       "Caching resulting propagator: No",
                       "Using cached propagator for a at t=100 us",
                       // Slot 2 was found empty and filled; slot 1 is the one of 0 degrees.
                       "Found cache match at index 2",
                       "Found cache match at index 1",
                       "Built MAS propagator cache with 4 step(s) and initial rotor phase 0 degrees",
                       "4 0",
                       "usage 0 64 1024",
                   }))
      << out;
}

// A static run keeps one slot.
TEST(Evaluate, StaticCache) {
  const auto run = run_inspecting(input("1H", coupled, ""), [](MasterObj& master) {
    master.update();
    master.recreate_Hs();
    CompSequenceBase& a = fragment_a();
    std::cout << "--\n";
    const BlockedMatrix<complex> first = a.evaluate(master, false, 0.0, 25e-6);
    const BlockedMatrix<complex>& again = a.evaluate(master, false, 50e-6, 25e-6);
    std::cout << a.cache().slots.size() << ' ' << &again << ' ' << (largest_difference(first, again) == 0.0) << '\n';
    const BlockedMatrix<complex>& same = a.evaluate(master, false, 10e-6, 25e-6);
    std::cout << (&same == &again) << '\n';
  });
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string out = after_marker(run.out);
  EXPECT_EQ(out.substr(0, 2), "1 ") << out;
  EXPECT_NE(out.find(" 1\n1\n"), std::string::npos) << out;
}

// A phased reference: the fragment turned by 90 degrees is exp(-i phi Fz) U exp(i phi Fz) of
// the fragment, and the fragment of the pulses each 90 degrees further on, for a
// Hamiltonian that commutes with the channel's Fz.
TEST(Evaluate, PhasedReference) {
  const auto run = run_inspecting(
      input("1H", "  dipole 1 2 -8000 0 0 0\n",
            "  pulse 6.25 100000 90\n  pulse 6.25 100000 180\n  pulse 6.25 100000 270\n  pulse 6.25 100000 0\n"
            "  store turned\n"),
      [](MasterObj& master) {
        master.update();
        master.recreate_Hs();
        CompSequenceBase& a = fragment_a();
        CompSequenceBase& turned = *get_sequence_fragments().at("turned");
        std::cout << "--\n";
        const BlockedMatrix<complex> phased = a.evaluate(master, false, 0.0, 25e-6, 90.0);
        const BlockedMatrix<complex> plain = a.evaluate(master, false, 0.0, 25e-6);
        const BlockedMatrix<complex>& reference = turned.evaluate(master, true, 0.0, 25e-6);
        std::cout << (largest_difference(phased, reference) < 1e-10) << ' '
                  << (largest_difference(plain, reference) > 1e-3) << ' ';
        // exp(-i phi Fz) U exp(i phi Fz) over the states aa, ab, ba, bb of the pair (one
        // block, m = 1, 0, 0, -1).
        const double m[4] = {1.0, 0.0, 0.0, -1.0};
        const double phi = 1.5707963267948966;
        const BaseList<complex> u = plain.row(), p = phased.row();
        double worst = u.size() == 16 ? 0.0 : 1.0;
        for (size_t i = 0; i < 4 && u.size() == 16; ++i)
          for (size_t j = 0; j < 4; ++j) {
            const double angle = -phi * (m[i] - m[j]);
            const complex turned = u(4 * i + j) * complex(std::cos(angle), std::sin(angle));
            worst = std::max(worst, korvex::abs(turned - p(4 * i + j)));
          }
        std::cout << (worst < 1e-12) << '\n';
      });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(after_marker(run.out), "1 1 1\n");
}

// Under MAS (a proton pair, -8 kHz dipole, 10 kHz): evaluations with the caches, with phase
// modulation and with neither agree, for start times on and off the rotor grid.
TEST(Evaluate, CachesAndPhaseModulationAgree) {
  for (const std::vector<std::string>& flags : std::vector<std::vector<std::string>>{
           {}, {"-disable:phasemodulation"}, {"-disable:cache", "-disable:phasemodulation"}}) {
    const auto run = run_inspecting(
        input("1H", "  dipole 1 2 -8000 0 0 0\n", "  spin_rate 10000\n"),
        [](MasterObj& master) {
          master.update();
          master.recreate_Hs();
          current_gamma = 0.0;
          CompSequenceBase& a = fragment_a();
          if (a.phase_modulation()) a.checksync(50e-6);
          std::cout << "--\n";
          for (double t : {0.0, 25e-6, 50e-6, 100e-6, 125e-6, 3e-6}) {
            BlockedMatrix<complex> expected;
            expected_propagator(expected, master, a, t, t + 25e-6, t);
            const BlockedMatrix<complex>& U = a.evaluate(master, false, t, 25e-6);
            std::cout << (largest_difference(U, expected) < 1e-10);
          }
          std::cout << ' ' << (a.pm_propagator() != nullptr) << ' ' << a.cache().slots.size() << '\n';
        },
        flags);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string out = after_marker(run.out);
    EXPECT_EQ(out.substr(0, 7), "111111 ") << (flags.empty() ? "" : flags[0]) << '\n' << out;
  }
}

// A fragment begun off the period of its phase-modulated propagator takes the sequence
// propagator.
TEST(Factory, PhaseModulationOffItsOrigin) {
  const auto run = run_inspecting(input("1H", coupled, "  spin_rate 10000\n"), [](MasterObj& master) {
    CompSequenceBase& a = synchronised_fragment_a(master);
    BlockedMatrix<complex> U, expected, modulated;
    master.propagator(U, a, 3e-6, 28e-6, 3e-6);
    expected_propagator(expected, master, a, 3e-6, 28e-6, 3e-6);
    (*a.pm_propagator())(modulated, 3e-6, 28e-6);
    std::cout << same(U, expected) << ' ' << same(U, modulated) << '\n';
  });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(after_marker(run.out), "1 0\n");
}

// cache_limit in the par block (line 9 of the input), and the budget it leaves in bytes.
TEST(Evaluate, CacheLimit) {
  struct Case {
    const char* line;
    std::vector<std::string> flags;
    const char* out;
    const char* err;
    int status;
  };
  const Case cases[] = {
      {"cache_limit", {}, "cache_limit=200 M (Used 0%)\n209715200\n", "", 0},
      {"cache_limit", {"-disable:cache"}, "cache_limit=0 M (Used 0%)\n0\n", "", 0},
      {"cache_limit 50", {}, "52428800\n", "", 0},
      {"cache_limit 0", {}, "0\n", "", 0},
      {"cache_limit -1", {}, "", "At line 9 of run.in: cache_limit must be >=0\n", 3},
      {"cache_limit 200000", {}, "", "At line 9 of run.in: Unfeasibly large cache_limit - value is specified in M\n", 3},
  };
  for (const Case& c : cases) {
    const auto run = run_inspecting(
        pulseq_testing::case_input("1H", (std::string("  ") + c.line + "\n").c_str()),
        [](MasterObj&) { std::cout << global_cache().limit() << '\n'; }, c.flags);
    EXPECT_EQ(run.status, c.status) << c.line << '\n' << run.err;
    EXPECT_EQ(run.out, c.out) << c.line;
    EXPECT_EQ(run.err, c.err) << c.line;
  }
}

// A budget too small for the phase-modulated propagator's caches: the warning, and still
// the propagator of the fragment.
TEST(Factory, PhaseModulationWithoutBudget) {
  const auto run = run_inspecting(input("1H", coupled, "  spin_rate 10000\n  cache_limit 0\n"), [](MasterObj& master) {
    CompSequenceBase& a = synchronised_fragment_a(master);
    BlockedMatrix<complex> U, expected;
    master.propagator(U, a, 0.0, 25e-6, 0.0);
    expected_propagator(expected, master, a, 0.0, 25e-6, 0.0);
    std::cout << (a.pm_propagator() != nullptr) << ' ' << (largest_difference(U, expected) < 1e-10) << '\n';
  });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(after_marker(run.out), "1 1\n");
  EXPECT_NE(run.err.find("Warning: phase modulation: failed to cache all propagators.  Increase cache_limit or use "
                         "verbose -general for more information\n"),
            std::string::npos)
      << run.err;
}

// A fragment whose propagator is empty warns once for its name.
TEST(Evaluate, AFragmentThatDoesNothing) {
  const auto run = run_inspecting(
      "spinsys {\n  nuclei 1H\n  channels 1H\n}\npar {\n  np 1\n  start_operator I1x\n  detect_operator I1+\n"
      "  delay 10\n  store quiet\n}\n",
      [](MasterObj& master) {
        master.update();
        master.recreate_Hs();
        CompSequenceBase& quiet = *get_sequence_fragments().at("quiet");
        std::cout << "--\n";
        std::cout << quiet.evaluate(master, true, 0.0, 10e-6).empty();
        std::cout << quiet.evaluate(master, true, 10e-6, 10e-6).empty() << '\n';
      });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(after_marker(run.out), "11\n");
  EXPECT_EQ(run.err, "Warning: sequence doesn't seem to do anything: quiet (future identical warnings suppressed)\n");
}

// A maximum jump time so small that the steps over the rotor period leave the integer
// range is an input error at the maxjumpdt line.
TEST(Factory, MaximumJumpTimeTooSmall) {
  const auto run = run_inspecting(input("1H", coupled, "  spin_rate 10000\n  maxjumpdt 1e-9\n"), [](MasterObj& master) {
    CompSequenceBase& a = synchronised_fragment_a(master);
    a.updatepm(master);
  });
  EXPECT_EQ(run.status, 3) << run.err;
  const std::string message =
      "At line 13 of run.in: rotor period 100 us would take 5e+10 time steps of twice maxjumpdt (2e-09 us), more "
      "than 2147483647\n";
  ASSERT_GE(run.err.size(), message.size()) << run.err;
  EXPECT_EQ(run.err.substr(run.err.size() - message.size()), message);
}

// The partitioning of a fragment's channels, made at its first full layout; Chebyshev
// propagation marks the type's flags. The propagator does not depend on the partitioning.
TEST(Factory, Partitionings) {
  struct Case {
    const char* what;
    const char* par;
    std::vector<std::string> flags;
    const char* uses;  // the "Use Chebyshev" lines
    const char* answers;  // partitioning present, flags of fragment a
  };
  const Case cases[] = {
      {"diagonalisation", "", {"-verbose:general"}, "Use Chebyshev for partition 1: No\n", "1 2\n"},
      {"Chebyshev", "  propagation_method chebyshev\n", {"-verbose:general"}, "Use Chebyshev for partition 1: Yes\n",
       "1 3\n"},
      {"partitioning disabled", "", {"-verbose:general", "-disable:partitioning"}, "", "0 2\n"},
  };
  for (const Case& c : cases) {
    const auto run = run_inspecting(
        input("1H", coupled, c.par),
        [](MasterObj& master) {
          master.update();
          master.recreate_Hs();
          CompSequenceBase& a = fragment_a();
          std::cout << "--\n"
                    << (sequence_partitioning(a.partitioning_type()) != nullptr) << ' ' << a.propagator_flags() << '\n';
        },
        c.flags);
    EXPECT_EQ(run.status, 0) << c.what << '\n' << run.err;
    std::string uses;
    for (const std::string& line : pulseq_testing::lines_starting(run.out, "Use Chebyshev")) uses += line + '\n';
    EXPECT_EQ(uses, c.uses) << c.what;
    const std::string out = after_marker(run.out);
    EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1), c.answers) << c.what << '\n' << out;
  }
}

// The default flags of every propagator, fixed when the master object is made: 2 unless
// combinepropagators is disabled, 4 more with synchronise disabled; reported at a raised
// verbose level of the general category.
TEST(Factory, DefaultFlags) {
  struct Case {
    std::vector<std::string> flags;
    const char* report;
    int value;
  };
  const Case cases[] = {
      {{"-verbose:general", "-debug"}, "Default propagator flags: 2\n", 2},
      {{"-verbose:general", "-debug", "-disable:combinepropagators"}, "Default propagator flags: 0\n", 0},
      {{"-verbose:general", "-debug", "-disable:synchronise"}, "Default propagator flags: 6\n", 6},
      {{"-verbose:general"}, "", 2},
  };
  for (const Case& c : cases) {
    const auto run = run_inspecting(
        input("1H", coupled, ""),
        [](MasterObj&) { std::cout << "--\n" << default_propagator_flags() << ' ' << fragment_a().propagator_flags() << '\n'; },
        c.flags);
    ASSERT_EQ(run.status, 0) << c.flags.back() << '\n' << run.err;
    std::string report;
    for (const std::string& line : pulseq_testing::lines_starting(run.out, "Default propagator flags"))
      report += line + '\n';
    EXPECT_EQ(report, c.report) << c.flags.back();
    EXPECT_EQ(after_marker(run.out), std::to_string(c.value) + ' ' + std::to_string(c.value) + '\n') << c.flags.back();
  }
}

// A diagonal spinning Hamiltonian with an RF channel has no propagator for a fragment, even
// one of delays only.
TEST(Factory, DiagonalSpinningWithRF) {
  const auto run = run_inspecting(input("1H", "  shift 1 1000\n", "  spin_rate 10000\n  delay 25\n  store d\n"),
                                  [](MasterObj& master) {
                                    master.update();
                                    master.recreate_Hs();
                                    current_gamma = 0.0;
                                    std::cout << "--\n" << master.hamobjtype() << '\n';
                                    BlockedMatrix<complex> U;
                                    master.propagator(U, *get_sequence_fragments().at("d"), 0.0, 25e-6, 0.0);
                                  });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(after_marker(run.out), "4\nCaught Failed: Unsupported combination of Hamiltonian and RF\n");
}

}  // namespace Factory_test
}  // namespace korvex
