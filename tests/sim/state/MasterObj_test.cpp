// The master simulation object: the choice of Hamiltonian form and type over the spin
// system's structure and the calculation options, the filled Hamiltonian against analytic
// energies, its propagator, the rotor, and the checks made at construction. Each case runs
// in a child process, since the spin system and the options are process-wide.
#include "sim/state/MasterObj.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/Warnings"
#include "korvex/hermitian_eigensystem"
#include "sim/input/ProgramServices.h"
#include "sim/input/SystemVariables.h"
#include "sim/state/CalculationOptions.h"
#include "sim/state/HamiltonianChoice.h"
#include "sim/state/NamedTimers.h"
#include "sim/state/OperatorSpecs.h"
#include "sim/state/PulseqSettings.h"
#include "sim/state/SpinsysState.h"
#include "tests/sim/driver/spinsys_testing.h"

namespace korvex {
namespace MasterObj_test {

using spinsys_testing::parse_spinsys;
using spinsys_testing::run_result;

// A child run whose library exceptions end it with status 4 after the message.
run_result isolated(const std::function<void()>& body) {
  // The try block is inside the function handed on, so an exception is caught in the child and
  // reaches the parent as a status and a text. Status 4 differs from the status 3 that the test of
  // a spin system without interactions expects.
  return spinsys_testing::isolated([&] {
    try {
      body();
    } catch (const MatrixException& exc) {
      std::cerr << "uncaught: " << exc;
      // _exit skips the normal shutdown of the streams, so the message is flushed first.
      std::cerr.flush();
      _exit(4);
    }
  });
}

// Radians per degree, pi/180. The angle tables below are in degrees, while the orientation
// variables and std::cos take radians.
constexpr double deg = 0.017453292519943295;

// In the child: the spin system of the lines and the master object over it, with the flags
// the main program would give.
// A blocking that the structure refuses is dropped, as the main program does, unless retry
// is false.
MasterObj& build_master(bool periodic = false, bool retry = true) {
  spinsys_state& s = spinsys();
  // The flags are worked out after the parse because isclassicQ() reads process-wide state. Tests
  // therefore set generalisedQ_option and the other options before they call make_master.
  int flags = MASTER_PARTITIONING;
  if (isclassicQ()) flags |= MASTER_CLASSICQ;
  try {
    // The assignment takes place only if the constructor returns, so a throw leaves masterobjp as
    // it was. The object is reached through this process-wide pointer and lives until the child
    // ends.
    masterobjp = new MasterObj(*s.system, *s.store, s.blocked_nuclei, flags, periodic);
  } catch (const Failed&) {
    // With no blocked nuclei a second attempt would have the same arguments and fail again, so the
    // exception goes on to the caller.
    if (!retry || s.blocked_nuclei.empty()) throw;
    // This empties the list in the shared spin system state, not a local copy, so later readers of
    // blocked_nuclei also see no blocking.
    s.blocked_nuclei.create(0);
    masterobjp = new MasterObj(*s.system, *s.store, s.blocked_nuclei, flags, periodic);
  }
  masterobjp->update();
  return *masterobjp;
}

// The lines must be parsed first, since build_master takes the system, the store and the blocked
// nuclei from what the parse left in spinsys(). The orientation may still be changed afterwards,
// as long as recreate_Hs follows.
MasterObj& make_master(const std::string& lines, bool periodic = false) {
  parse_spinsys(lines);
  return build_master(periodic);
}

// One row of the choice table. The defaults describe a static sample without jitter, RF or
// periodicity, with real Hamiltonians enabled and the classic quadrupole treatment, so a row
// departs from them just where its case needs it.
struct ChoiceCase {
  const char* name;
  const char* lines;
  double spin_rate = 0.0;
  double jitter = 0.0;
  int realhamiltonian = 1;
  int generalisedQ = 1;
  bool rf = false;
  bool periodic = false;
  // "variant type" or the exception text; then what the report and warnings must hold.
  const char* result;
  std::vector<const char*> out = {};
  std::vector<const char*> err = {};
  // Fragments that must be absent from stderr. They catch a warning that appears where it does not
  // apply, such as the common PAS one once RF is present.
  std::vector<const char*> not_err = {};
};

// The first number of a result is variant(): 0 for diagonal, 1 for real and 2 for complex. The
// second is hamobjtype(): 1 static, 2 diagonal static, 3 spinning, 4 diagonal spinning. The suffix
// comes from iscomplex(), which can hold for variant 1 too, as the periodic rows "1 1 complex"
// show.
TEST(MasterObj, HamiltonianChoice) {
  const char* csa = "nuclei 1H\nshift 1 100 2000 0.5\n";
  const char* pair = "nuclei 1H 1H\ndipole 1 2 -8000\n";
  // The two sodium systems differ in the number after the spin index: 2 selects the second-order
  // treatment, 0 the exact one. The exact one needs a complex Hamiltonian in the rows below even
  // when a real one is requested.
  const char* sodium_second = "proton_frequency 400e6\nnuclei 23Na\nquadrupole 1 2 1e6 0.2\n";
  const char* sodium_exact = "proton_frequency 400e6\nnuclei 23Na\nquadrupole 1 0 1e6 0.2\n";
  const char* cells = "cells 2\nnuclei 1H\nshift 1 100 2000 0\n";
  const char* cells_pair = "cells 2\nnuclei 1H 1H\ndipole 1 2 -8000\n";
  // Neighbouring rows mostly change one setting. Second-order sodium, for example, gives "1 1"
  // when static and "0 4" when spinning, and falls back to "1 3" as soon as RF or jitter is added,
  // because the diagonal form is then ruled out.
  const ChoiceCase cases[] = {
      {"diagonal static", csa, 0, 0, 1, 1, false, false, "0 2",
       {"Using real Hamiltonian (realhamiltonian): Yes\n", "Hamiltonian type: diagonal\n"}},
      {"diagonal spinning", csa, 10000, 0, 1, 1, false, false, "0 4"},
      {"diagonal with jitter", csa, 10000, 0.05, 1, 1, false, false, "1 3", {"Hamiltonian type: real\n"},
       {"Warning: Spinning rate jitter not currently implemented for diagonal Hamiltonians - reverting to "
        "full Hamiltonian (future warnings of this type suppressed)\n"}},
      {"realhamiltonian disabled", csa, 0, 0, 0, 1, false, false, "2 1 complex",
       {"Using real Hamiltonian (realhamiltonian): No\n", "Hamiltonian type: complex\n"}, {},
       {"request was not fulfilled"}},
      {"RF in the pulse program", csa, 0, 0, 1, 1, true, false, "1 1"},
      {"coupled pair", pair, 0, 0, 1, 1, false, false, "1 1", {"Hamiltonian type: real\n"}},
      {"coupled pair spinning", pair, 5000, 0, 1, 1, false, false, "1 3", {},
       {"Warning: Optimisation for special case of common PAS is not implemented (future warnings of this type "
        "suppressed)\n"}},
      {"RF while spinning: no common PAS warning", pair, 5000, 0, 1, 1, true, false, "1 3", {}, {},
       {"common PAS"}},
      {"classic second order", sodium_second, 0, 0, 1, 1, false, false, "1 1"},
      {"classic second order spinning", sodium_second, 5000, 0, 1, 1, false, false, "0 4",
       {"Hamiltonian type: diagonal\n"}},
      {"classic second order spinning with RF", sodium_second, 5000, 0, 1, 1, true, false, "1 3"},
      {"classic second order spinning with jitter", sodium_second, 5000, 0.05, 1, 1, false, false, "1 3"},
      {"generalised second order", sodium_second, 0, 0, 1, 2, false, false, "2 1 complex",
       {"Using real Hamiltonian (realhamiltonian): No\n"},
       {"Warning: The generalised quadrupole treatment has not been fully evaluated.  Use at your own risk!"},
       {"request was not fulfilled"}},
      {"generalised second order, real requested", sodium_second, 0, 0, 2, 2, false, false, "2 1 complex", {},
       {"Warning: enable:realhamiltonian request was not fulfilled\n"}},
      {"exact quadrupole, real requested", sodium_exact, 0, 0, 2, 1, false, false, "2 1 complex",
       {"Using real Hamiltonian (realhamiltonian): No\n"},
       {"Warning: enable:realhamiltonian request was not fulfilled\n"}},
      {"exact quadrupole spinning", sodium_exact, 5000, 0, 1, 1, false, false, "2 3 complex"},
      {"periodic static", cells_pair, 0, 0, 1, 1, false, true, "1 1 complex"},
      {"periodic spinning", cells_pair, 5000, 0, 1, 1, false, true, "1 3 complex"},
      // The periodic propagation has no diagonal form: the general one is chosen.
      {"periodic diagonal", cells, 0, 0, 1, 1, false, true, "1 1 complex"},
      {"periodic diagonal spinning", cells, 5000, 0, 1, 1, false, true, "1 3 complex"},
  };
  for (const ChoiceCase& c : cases) {
    const run_result run = isolated([&] {
      // The report lines listed in the out column are looked for under this verbosity. This and
      // the settings after it precede make_master, so that they hold both for the construction and
      // for the choice in recreate_Hs.
      verbose = VER_GEN;
      option_realhamiltonian = c.realhamiltonian;
      generalisedQ_option = c.generalisedQ;
      spin_rate = c.spin_rate;
      spin_rate_jitter = c.jitter;
      pulseq().event_has_rf = c.rf;
      MasterObj& master = make_master(c.lines, c.periodic);
      try {
        // The choice is made here. A refusal is printed behind the same marker as a normal result
        // and the child still ends with status 0, so both outcomes can be compared with the result
        // column.
        master.recreate_Hs();
      } catch (const MatrixException& exc) {
        std::cout << "\nresult: " << exc;
        return;
      }
      std::cout << "\nresult: " << master.variant() << ' ' << master.hamobjtype()
                << (master.iscomplex() ? " complex" : "") << '\n';
    });
    ASSERT_EQ(run.status, 0) << c.name << run.err;
    // The report comes before the result on the same stream, so the last marker is searched for.
    // The marker is nine characters long including its leading newline, hence the offset of 9
    // below.
    const size_t at = run.out.rfind("\nresult: ");
    ASSERT_NE(at, std::string::npos) << c.name;
    EXPECT_EQ(run.out.substr(at + 9), std::string(c.result) + "\n") << c.name;
    for (const char* text : c.out) EXPECT_NE(run.out.find(text), std::string::npos) << c.name << ": " << text;
    for (const char* text : c.err) EXPECT_NE(run.err.find(text), std::string::npos) << c.name << ": " << run.err;
    for (const char* text : c.not_err) EXPECT_EQ(run.err.find(text), std::string::npos) << c.name << ": " << run.err;
  }
}

// Follows one object from before its first recreate_Hs, when it has no Hamiltonian type, to after
// it. The order matters: the first three queries need the unset state and the last two a static
// Hamiltonian.
TEST(MasterObj, UnsetTypeAndUsage) {
  const run_result run = isolated([] {
    MasterObj& master = make_master("nuclei 1H\nshift 1 100\n");
    try {
      master.Hempty();
    } catch (const MatrixException& exc) {
      std::cout << exc;
    }
    BlockedMatrix<complex> U;
    try {
      master.propagator(U, 0.0, 1e-6);
    } catch (const MatrixException& exc) {
      std::cout << exc;
    }
    // Unlike Hempty and propagator, usage does not throw on an unset type: it returns zero items
    // and bytes and leaves a warning on stderr.
    const memory_usage none = master.usage();
    std::cout << none.items << ' ' << none.bytes << '\n';
    master.recreate_Hs();
    // One proton with a shift gives a diagonal static Hamiltonian of two levels, so two doubles of
    // 8 bytes are held: "2 16". The 0 after them is Hempty, now answerable.
    const memory_usage held = master.usage();
    std::cout << held.items << ' ' << held.bytes << ' ' << master.Hempty() << '\n';
    try {
      master.rotor_phase(0.0);
    } catch (const MatrixException& exc) {
      std::cout << exc;
    }
    try {
      master.phase(0.0);
    } catch (const MatrixException& exc) {
      std::cout << exc;
    }
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "Internal error: Hempty\n"
            "Failed: Unknown hamobjtype\n"
            "0 0\n"
            "2 16 0\n"
            "Failed: rotor_phase called for static Hamiltonian!\n"
            "Failed: phase called for static Hamiltonian!\n");
  EXPECT_EQ(run.err,
            "Warning: Usage statistics requested for undefined Hamiltonian (future warnings of this type "
            "suppressed)\n");
}

// Energies of the product states from the blocked diagonal.
std::vector<double> state_energies(const MasterObj& master) {
  // Needs the diagonal static form, as the returned pointer is dereferenced. Block b lists its
  // levels in the order of opgen().indices(b), so value k of the block goes to state states(k).
  // The result is then in product state order however the states are blocked.
  const ListList<double>& rows = master.diagonal_static_hamiltonian()->implementation();
  std::vector<double> energies(master.opgen().nstates());
  for (size_t b = 0; b < rows.rows(); ++b) {
    const BaseList<size_t> states = master.opgen().indices(b);
    for (size_t k = 0; k < states.size(); ++k) energies[states(k)] = rows(b)(k);
  }
  return energies;
}

TEST(MasterObj, ShiftTensorEnergies) {
  const double iso = 150.0, aniso = 3000.0, eta = 0.4;
  // Pairs of alpha and beta in degrees. At (0, 0) the expected shift is 150 + 3000 * 2 / 2 = 3150,
  // at (0, 90) it is 150 + 3000 * (-1.4) / 2 = -1950, and at (90, 90) it is 150 + 3000 * (-0.6) /
  // 2 = -750, so the sign of the eta term is tested too.
  const double angles[][2] = {{0, 0}, {0, 90}, {90, 90}, {30, 54.7356}, {45, 120}, {170, 10}, {-60, 75}};
  const run_result run = isolated([&] {
    MasterObj& master = make_master("nuclei 1H\nshift 1 150 3000 0.4\n");
    // The default six digits would round values of some thousands to about 0.01, far coarser than
    // the tolerance of 1e-7 in the parent.
    std::cout.precision(12);
    for (const auto& a : angles) {
      orientation_alpha = a[0] * deg;
      orientation_beta = a[1] * deg;
      // The orientation is read when the Hamiltonian is built, so a new one takes effect through a
      // rebuild.
      master.recreate_Hs();
      const std::vector<double> energies = state_energies(master);
      std::cout << energies[0] - energies[1] << '\n';
    }
  });
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  for (const auto& a : angles) {
    double found = 0.0;
    ASSERT_TRUE(lines >> found);
    const double b = a[1] * deg, al = a[0] * deg;
    const double expected =
        iso + aniso * (3 * std::cos(b) * std::cos(b) - 1 - eta * std::sin(b) * std::sin(b) * std::cos(2 * al)) / 2;
    // H = nu Iz: the level of mz +1/2 lies nu above that of -1/2.
    EXPECT_NEAR(found, expected, 1e-7) << a[0] << ' ' << a[1];
  }
}

TEST(MasterObj, DipolarSplitting) {
  const double D = -8000.0;
  // At 54.7356103172 degrees 3 cos^2 beta equals 1 and the splitting vanishes. The angles on
  // either side of it give splittings of opposite sign.
  const double betas[] = {0, 30, 54.7356103172, 90, 140};
  const run_result run = isolated([&] {
    MasterObj& master = make_master("nuclei 1H 13C\ndipole 1 2 -8000\n");
    std::cout << std::setprecision(12);
    for (double beta : betas) {
      // The coupling is axially symmetric, so alpha does not enter the expected value. A nonzero
      // one shows that it has no effect.
      orientation_alpha = 20 * deg;
      orientation_beta = beta * deg;
      master.recreate_Hs();
      // The first spin is the slower index: states 0 and 1 have 1H up, 2 and 3 have it down. At
      // beta 0 the levels are -4000, 4000, 4000 and -4000, so up is -8000, down is 8000 and the
      // splitting -16000, which is D * 2.
      const std::vector<double> energies = state_energies(master);
      // The 13C line splits by the difference of its transition energies for 1H up and down.
      const double up = energies[0] - energies[1], down = energies[2] - energies[3];
      std::cout << up - down << ' ' << energies[0] + energies[1] + energies[2] + energies[3] << '\n';
    }
  });
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  for (double beta : betas) {
    double splitting = 0.0, trace = 1.0;
    ASSERT_TRUE(lines >> splitting >> trace);
    const double c = std::cos(beta * deg);
    // H = D (3 cos^2 beta - 1) Iz Sz.
    EXPECT_NEAR(splitting, D * (3 * c * c - 1), 1e-6) << beta;
    // The product Iz Sz is traceless, so the four levels must sum to zero. A common offset would
    // cancel in the splitting and show up only here.
    EXPECT_NEAR(trace, 0.0, 1e-9);
  }
}

// exp(-2 pi i H dt) of a small Hermitian matrix by its own eigenvectors.
Matrix<complex> exact_propagator(const Matrix<complex>& H, double dt) {
  // Computes V diag(exp(-2 pi i E dt)) V^dagger, with the eigenvectors in the columns of V. The
  // factor 2 pi is there because the energies are in Hz and dt in seconds. H must be Hermitian, or
  // the energies would not be real.
  Matrix<complex> V;
  List<double> energies;
  hermitian_eigensystem(V, energies, H);
  const size_t n = H.rows();
  Matrix<complex> U(n, n, complex(0.0));
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j)
      for (size_t k = 0; k < n; ++k) {
        const double phase = -2 * M_PI * energies(k) * dt;
        U(i, j) += V(i, k) * complex(std::cos(phase), std::sin(phase)) * conj(V(j, k));
      }
  return U;
}

TEST(MasterObj, StaticPropagatorIsTheExponential) {
  const run_result run = isolated([] {
    // Switches off the real form, so that the Hamiltonian is a complex one and complex_ptr() below
    // has something to point to.
    option_realhamiltonian = 0;
    MasterObj& master = make_master("nuclei 1H 1H\nshift 1 1200 3000 0\nshift 2 -500\ndipole 1 2 -8000\n");
    orientation_alpha = 10 * deg;
    orientation_beta = 70 * deg;
    master.recreate_Hs();
    const BlockedMatrix<complex>& H = master.static_hamiltonian().complex_ptr()->implementation();
    BlockedMatrix<complex> U;
    const double dt = 37e-6;
    // The interval starts at 5 us rather than zero. A static Hamiltonian makes the propagator
    // depend on the duration alone, so the result must still be the exponential over dt = 37 us.
    master.propagator(U, 5e-6, 5e-6 + dt);
    double unitarity = 0.0, difference = 0.0;
    // The blocks of U are taken in the same order as those of H. Unitarity is measured apart from
    // the difference, as the largest deviation of U U^dagger from the unit matrix.
    for (size_t b = 0; b < H.size(); ++b) {
      const Matrix<complex> expected = exact_propagator(H(b), dt);
      const size_t n = H(b).rows();
      for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) {
          complex product(0.0);
          for (size_t k = 0; k < n; ++k) product += U(b)(i, k) * conj(U(b)(j, k));
          unitarity = std::max(unitarity, korvex::abs(product - complex(i == j ? 1.0 : 0.0)));
          difference = std::max(difference, korvex::abs(U(b)(i, j) - expected(i, j)));
        }
    }
    std::cout << H.size() << ' ' << (unitarity < 1e-12) << ' ' << (difference < 1e-12) << '\n';
  });
  ASSERT_EQ(run.status, 0) << run.err;
  // The 3 is the number of blocks: two protons split by total mz into sets of one, two and one
  // states.
  EXPECT_EQ(run.out, "3 1 1\n");
}

TEST(MasterObj, SpinningHamiltonianRepeatsEachRotorPeriod) {
  const run_result run = isolated([] {
    // Set before the object is built, so that it has a rotor. The period is then 1/7000 s, about
    // 143 us, and the three times tested lie within the first one.
    spin_rate = 7000;
    MasterObj& master = make_master("nuclei 1H 1H\nshift 1 1200 3000 0.3\ndipole 1 2 -8000\n");
    orientation_alpha = 30 * deg;
    orientation_beta = 50 * deg;
    orientation_gamma = 15 * deg;
    master.recreate_Hs();
    const BlockedSpinningHamiltonian<double>& H = *master.spinning_hamiltonian().real_ptr();
    const double period = 1.0 / spin_rate;
    double repeat = 0.0, change = 0.0;
    for (double t : {0.0, 13e-6, 71e-6}) {
      // A third of a period alters both rank 2 harmonics of the rotation. Half a period would
      // leave the second harmonic where it was.
      const BlockedMatrix<double> a = H(t), b = H(t + period), c = H(t + period / 3);
      for (size_t k = 0; k < a.row().size(); ++k) {
        // The repeat value alone would also be tiny for a constant Hamiltonian. The change value,
        // which must exceed 100, shows that the Hamiltonian does vary within the period.
        repeat = std::max(repeat, std::fabs(a.row()(k) - b.row()(k)));
        change = std::max(change, std::fabs(a.row()(k) - c.row()(k)));
      }
    }
    std::cout << (repeat < 1e-6) << ' ' << (change > 100) << ' ' << master.rotor().rank() << '\n';
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "1 1 2\n");
}

// The classic second-order treatment needs a rotor of rank 4. The generalised treatment of the
// same system gets by with rank 2, as do the first-order and exact quadrupoles and the shift.
TEST(MasterObj, RotorRankAndAngle) {
  struct Case {
    const char* lines;
    int generalisedQ;
    int rank;
  };
  const Case cases[] = {
      {"nuclei 1H\nshift 1 100 2000 0\n", 1, 2},
      {"proton_frequency 400e6\nnuclei 23Na\nquadrupole 1 2 1e6\n", 1, 4},
      {"proton_frequency 400e6\nnuclei 23Na\nquadrupole 1 2 1e6\n", 2, 2},
      {"proton_frequency 400e6\nnuclei 23Na\nquadrupole 1 1 1e6\n", 1, 2},
      {"proton_frequency 400e6\nnuclei 23Na\nquadrupole 1 0 1e6\n", 1, 2},
  };
  for (const Case& c : cases) {
    const run_result run = isolated([&] {
      spin_rate = 5000;
      generalisedQ_option = c.generalisedQ;
      MasterObj& master = make_master(c.lines);
      // set_rotor_angle tells whether the angle changed: the current angle gives 0, a new 0.5
      // gives 1, and 0.5 again gives 0. The result depends on the calls running left to right,
      // which the language guarantees for << since C++17.
      std::cout << master.rotor().rank() << ' ' << established_rotor_rank << ' '
                << master.set_rotor_angle(rotor_angle) << ' ' << master.set_rotor_angle(0.5) << ' '
                << master.set_rotor_angle(0.5) << ' ' << master.rotor().angle() << '\n';
    });
    ASSERT_EQ(run.status, 0) << c.lines << run.err;
    const std::string expected = std::to_string(c.rank) + ' ' + std::to_string(c.rank) + " 0 1 0 0.5\n";
    // Without this the subtraction below would wrap round for a short output. Just the tail is
    // compared, so other text may come before it on stdout.
    ASSERT_GE(run.out.size(), expected.size());
    EXPECT_EQ(run.out.substr(run.out.size() - expected.size()), expected) << c.lines;
  }
  // A static sample has no rotor to turn: set_rotor_angle reports no change, the angle reads 0 and
  // no rank is established.
  const run_result still = isolated([] {
    MasterObj& master = make_master("nuclei 1H\nshift 1 100 2000 0\n");
    std::cout << master.set_rotor_angle(0.5) << ' ' << master.rotor_angle() << ' ' << established_rotor_rank
              << '\n';
  });
  EXPECT_EQ(still.out, "0 0 0\n");
}

TEST(MasterObj, RotorPhase) {
  const run_result run = isolated([] {
    // The tolerance is in degrees. A phase of 359.9999999 is within it of a full turn and becomes
    // exactly 0, while 359.99 is 0.01 away and stays.
    pulseq().phase_tolerance = 0.0005;
    try {
      // Comes before make_master on purpose, since the error for a phase asked for too early can
      // be had only while no Hamiltonian exists.
      get_rotor_phase(0.0);
    } catch (const MatrixException& exc) {
      std::cout << exc;
    }
    spin_rate = 1000;
    MasterObj& master = make_master("nuclei 1H\nshift 1 100 2000 0\n");
    // The offset of about 1.114e-4 s is compared to within 1e-15, which takes all twelve digits.
    std::cout.precision(12);
    master.recreate_Hs();
    master.rotor_phase(0.0);
    // Changes gammatimeoffset(), which is gamma / (2 pi spin_rate), but not the rotor phases. At
    // 1000 Hz a time of 0.25 ms still gives 90 degrees, and so does 1.25 ms, a full turn later.
    current_gamma = 0.7;
    std::cout << get_rotor_phase(0.25e-3) << ' ' << get_rotor_phase(359.9999999 / 360 * 1e-3) << ' '
              << get_rotor_phase(359.99 / 360 * 1e-3) << ' ' << get_rotor_phase(1.25e-3) << ' '
              << gammatimeoffset() << '\n';
  });
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  std::string first;
  // The exception text brings its own newline, so it is taken off as a line before the numbers are
  // read.
  std::getline(lines, first);
  EXPECT_EQ(first, "Internal error: get_rotor_phase: called before Hamiltonian created");
  double quarter, whole, almost, again, offset;
  ASSERT_TRUE(lines >> quarter >> whole >> almost >> again >> offset) << run.out;
  EXPECT_NEAR(quarter, 90.0, 1e-6);
  EXPECT_EQ(whole, 0.0);
  EXPECT_NEAR(almost, 359.99, 1e-6);
  EXPECT_NEAR(again, 90.0, 1e-6);
  EXPECT_NEAR(offset, 0.7 / (2 * M_PI * 1000), 1e-15);
  const run_result still = isolated([] {
    MasterObj& master = make_master("nuclei 1H\nshift 1 100 2000 0\n");
    master.recreate_Hs();
    std::cout << get_rotor_phase(1e-4) << '\n';
    try {
      gammatimeoffset();
    } catch (const MatrixException& exc) {
      std::cout << exc;
    }
  });
  EXPECT_EQ(still.out, "0\nInternal error: gammatimeoffset\n");
}

TEST(MasterObj, JitterSampler) {
  const run_result run = isolated([] {
    verbose = VER_GEN;
    spin_rate = 5000;
    // A jitter of 0.05 is reported as 50 ns, so the variable is in microseconds.
    spin_rate_jitter = 0.05;
    MasterObj& master = make_master("nuclei 1H 1H\ndipole 1 2 -8000\n");
    master.recreate_Hs();
    std::cout << "\njitter " << jitter_sampler().jitter() << ' ' << last_jitter << ' '
              << master.hamobjtype() << '\n';
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Building spin rate jitter info using gaussian jitter with standard deviation of 50 ns\n"),
            std::string::npos);
  EXPECT_NE(run.out.find("\njitter 0.05 0.05 3\n"), std::string::npos) << run.out;
  const run_result diagonal = isolated([] {
    spin_rate = 5000;
    MasterObj& master = make_master("nuclei 1H\nshift 1 100 2000 0\n");
    master.recreate_Hs();
    // Jitter is turned on after recreate_Hs has settled on the diagonal form. Set earlier, it
    // would have led to the full Hamiltonian, as the choice table shows, and create_H would have
    // had nothing to refuse.
    spin_rate_jitter = 0.05;
    try {
      master.create_H(master.opgen(), 0.0);
    } catch (const MatrixException& exc) {
      std::cout << exc;
    }
  });
  EXPECT_EQ(diagonal.out, "Failed: Spinning rate jitter not implemented for diagonal Hamiltonians\n");
}

TEST(MasterObj, NoInteractionsForAnInhomogeneousHamiltonian) {
  const run_result run = isolated([] {
    spin_rate = 5000;
    MasterObj& master = make_master("nuclei 1H\n");
    master.recreate_Hs();
  });
  // Status 3, not 4: the refusal ends the child itself and does not pass through the handler in
  // isolated, which would also have put "uncaught: " before the text.
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err,
            "At lines 1-3 of spinsys.in: the spin system has no interactions, so spinning it "
            "(spin_rate) has nothing to simulate\n");
}

TEST(MasterObj, ConstructionChecksTheRegisteredOperators) {
  for (const bool under_verbose : {true, false}) {
    const run_result run = isolated([&] {
      if (under_verbose) verbose = VER_GEN;
      parse_spinsys("nuclei 1H 1H\ndipole 1 2 -8000\n");
      const registered_operator_spec fine = parse_product_operator("I1z", 0);
      // I1z conserves mz while I1x and I1y change it by one, so the second and third operators mix
      // the two kinds. The message names one operator, the last registered.
      const registered_operator_spec mixed = parse_product_operator("I1x+I1z", 0);
      const registered_operator_spec also = parse_product_operator("I1y+I1z", 0);
      try {
        // Retry is off, so a refusal cannot be hidden by a second construction without blocking.
        build_master(false, false);
      } catch (const MatrixException& exc) {
        std::cout << "\n" << exc;
      }
    });
    ASSERT_EQ(run.status, 0) << run.err;
    // The output ends with a newline, so the search starts one character before it. It then finds
    // the newline that opens the last line and skips the verbose listing.
    EXPECT_EQ(run.out.substr(run.out.rfind('\n', run.out.size() - 2)), "\nFailed: Can't build spin operators\n");
    EXPECT_EQ(run.err, under_verbose ? "Failed to build spin operator: I1y  + I1z (1H)\n" : "");
  }
}

TEST(MasterObj, ConstructionListing) {
  // 1024 points at 10000 Hz take 0.1024 s, printed as 102.4 ms. With a zero spectral width there
  // is no such time, and the line must be left out.
  for (const double sw : {10000.0, 0.0}) {
    const run_result run = isolated([&] {
      verbose = VER_GEN;
      np_points = 1024;
      sw_hertz = sw;
      make_master("nuclei 1H\nshift 1 100\n");
    });
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find("Acquisition time: 102.4 ms\n") != std::string::npos, sw != 0.0) << run.out;
    EXPECT_EQ(run.out.find("Acquisition time") != std::string::npos, sw != 0.0);
    EXPECT_NE(run.out.find("Hamiltonian structure:\nDiagonal: Yes\n"), std::string::npos);
    EXPECT_NE(run.out.find("Overall quadrupole order: 1\n"), std::string::npos);
  }
}

TEST(MasterObj, RefreshSettingsWarnings) {
  const run_result run = isolated([] {
    // The warning needs both a defined RF sequence and a quadrupole beyond first order. The flag
    // stands in for a sequence and must be set before update runs inside make_master.
    pulseq().sequence_defined = true;
    make_master("proton_frequency 400e6\nnuclei 23Na\nquadrupole 1 2 1e6\n");
    std::cout << "eigenvalues " << eigenvalue_block_count << ' '
              << masterobjp->opgen().proton_frequency() << '\n';
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "eigenvalues 1 4e+08\n");
  EXPECT_EQ(run.err,
            "Warning: RF sequences have been defined with non-first-order quadrupoles present.  Treatment is "
            "only approximate and has not been fully evaluated.  Use at your own risk! (future warnings of this "
            "type suppressed)\n");
}

// The set-up is timed only under verbose profile, where update enters the timer or leaves a
// running one running.
TEST(MasterObj, UpdateTimesTheSetUpUnderProfile) {
  const run_result run = isolated([] {
    MasterObj& master = make_master("nuclei 1H\nshift 1 100\n");
    named_timer& timer = simulation_setup();
    // The baseline is taken after the construction, so entries made before this point do not
    // count.
    const size_t entries = timer.timer().count();
    const auto print = [&] {
      std::cout << timer.timer().count() - entries << ' ' << timer.timer().isactive() << '\n';
    };
    master.update();
    print();
    verbose |= VER_PROFILE;
    master.update();
    print();
    // With the timer already running, update must neither enter it again nor stop it. The count
    // rises from 1 to 2 through this call alone, and the timer is still active afterwards: "2 1".
    timer.timer().enter();
    master.update();
    print();
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "0 0\n1 0\n2 1\n");
}

}  // namespace MasterObj_test
}  // namespace korvex
