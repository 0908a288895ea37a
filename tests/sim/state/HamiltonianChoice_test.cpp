// The Hamiltonian of a periodic system through the master object: a ring of cells gets the
// crystal generator, whose blocks follow mz and the translation eigenvalue, and the filled
// Hamiltonian has the eigenvalues of the whole ring built directly in the full space.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "sim/input/ProgramServices.h"
#include "sim/input/SystemVariables.h"
#include "sim/state/CalculationOptions.h"
#include "sim/state/HamiltonianChoice.h"
#include "sim/state/MasterObj.h"
#include "sim/state/SpinsysState.h"
#include "tests/korvex/NMR/crystal_testing.h"
#include "tests/sim/driver/spinsys_testing.h"

namespace korvex {
namespace HamiltonianChoice_test {

using spinsys_testing::run_result;

constexpr double deg = 0.017453292519943295;
constexpr std::size_t cells = 3;

// Two protons per cell, a dipolar coupling inside the cell, a dipolar coupling of the first
// spins of neighbouring cells and a J coupling from the second spin to the next cell's first;
// every inter-cell coupling also given from the other cell, as the ring requires.
const char* const ring_lines =
    "cells 3\n"
    "nuclei 1H 1H\n"
    "shift 1 1000\n"
    "shift 2 -500\n"
    "dipole 1 2 -3000\n"
    "dipole 1 2,1 1500\n"
    "dipole 1 3,1 1500\n"
    "jcoupling 2 2,1 40\n"
    "jcoupling 1 3,2 40\n";

// The same ring for the direct full-space Hamiltonian; the dipolar couplings scaled by
// (3 cos^2 beta - 1) / 2 for the orientation (principal axes along the crystal frame).
crystal_testing::ring ring_at(double beta) {
  const double c = std::cos(beta);
  const double f = (3 * c * c - 1) / 2;
  return {{"1H", "1H"}, cells, {1000.0, -500.0}, {{0, 0, 1, 0.0, -3000.0 * f}, {0, 1, 0, 0.0, 1500.0 * f}, {1, 1, 0, 40.0, 0.0}}};
}

// Number of product states of the ring with d spins down in translation block k: the
// characters of the cell shifts averaged over the cyclic group (a shift by t cells fixes the
// states constant on each of its gcd(t, N) cycles).
std::size_t expected_block_size(std::size_t d, std::size_t k) {
  double sum = 0.0;
  for (std::size_t t = 0; t < cells; ++t) {
    const std::size_t g = std::gcd(t, cells);
    const std::size_t length = cells / g;
    // States fixed by the shift: coefficient of x^d in (1 + x^length)^(2 g).
    double fixed = 0.0;
    if (d % length == 0) {
      const std::size_t m = d / length, n = 2 * g;
      if (m <= n) {
        fixed = 1.0;
        for (std::size_t i = 0; i < m; ++i) fixed = fixed * double(n - i) / double(i + 1);
      }
    }
    sum += std::cos(2 * M_PI * double(k * t) / double(cells)) * fixed;
  }
  return static_cast<std::size_t>(std::lround(sum / double(cells)));
}

TEST(HamiltonianChoice, PeriodicRingThroughMasterObject) {
  const double betas[] = {0.0, 35.0, 90.0};
  const run_result run = spinsys_testing::isolated([&] {
    try {
      spinsys_testing::parse_spinsys(ring_lines);
      spinsys_state& s = spinsys();
      masterobjp = new MasterObj(*s.system, *s.store, s.blocked_nuclei, MASTER_PARTITIONING, true);
      MasterObj& master = *masterobjp;
      master.update();
      std::cout << "generators " << master.have_crystal_opgen() << ' ' << master.have_opgen() << ' '
                << (&master.opgen_base() == &master.crystal_opgen()) << '\n';
      const CrystalOpGenerator& gen = master.crystal_opgen();
      std::cout << "blocks " << gen.mzblocks() << ' ' << gen.eigblocks() << '\n';
      for (std::size_t v = 0; v < gen.mzblocks(); ++v) {
        std::cout << "sizes";
        for (std::size_t k = 0; k < gen.eigblocks(); ++k) std::cout << ' ' << gen.size(v, k);
        std::cout << '\n';
      }
      std::cout << std::setprecision(12);
      for (double beta : betas) {
        orientation_alpha = 25 * deg;
        orientation_beta = beta * deg;
        master.recreate_Hs();
        std::cout << "type " << master.variant() << ' ' << master.hamobjtype() << ' ' << master.iscomplex()
                  << '\n';
        const BlockedMatrix<complex>& H = master.static_hamiltonian().complex_ptr()->implementation();
        const std::vector<double> blocked = crystal_testing::weighted_eigenvalues(H, gen);
        const std::vector<double> full = testing::lapack_eigenvalues(crystal_testing::full_hamiltonian(ring_at(beta * deg)));
        std::cout << "count " << blocked.size() << ' ' << full.size() << '\n';
        std::cout << "distance " << crystal_testing::largest_distance(blocked, full) << ' '
                  << crystal_testing::largest_magnitude(full) << '\n';
      }
    } catch (const MatrixException& exc) {
      std::cout << "uncaught: " << exc;
    }
  });
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  std::string word;
  int crystal = 0, spin = 1, base = 0;
  ASSERT_TRUE(lines >> word >> crystal >> spin >> base) << run.out;
  EXPECT_EQ(word, "generators");
  EXPECT_EQ(crystal, 1);
  EXPECT_EQ(spin, 0);
  EXPECT_EQ(base, 1);
  std::size_t mzblocks = 0, eigblocks = 0;
  ASSERT_TRUE(lines >> word >> mzblocks >> eigblocks) << run.out;
  // All six spins are protons: seven mz values, one translation block per cell.
  EXPECT_EQ(mzblocks, 2 * cells + 1);
  EXPECT_EQ(eigblocks, cells);
  std::vector<std::vector<std::size_t>> found(mzblocks), expected;
  for (std::size_t v = 0; v < mzblocks; ++v) {
    ASSERT_TRUE(lines >> word) << run.out;
    EXPECT_EQ(word, "sizes");
    found[v].resize(eigblocks);
    for (std::size_t k = 0; k < eigblocks; ++k) ASSERT_TRUE(lines >> found[v][k]) << run.out;
  }
  std::size_t total = 0;
  for (std::size_t d = 0; d <= 2 * cells; ++d) {
    std::vector<std::size_t> row;
    for (std::size_t k = 0; k < cells; ++k) row.push_back(expected_block_size(d, k));
    for (std::size_t x : row) total += x;
    expected.push_back(row);
  }
  EXPECT_EQ(total, std::size_t(1) << (2 * cells));
  // The order of the mz blocks is the generator's; as a set they must agree.
  std::sort(found.begin(), found.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
  for (double beta : betas) {
    int variant = -1, type = -1, complex_form = -1;
    ASSERT_TRUE(lines >> word >> variant >> type >> complex_form) << run.out;
    // A static periodic system is held complex whatever its variant.
    EXPECT_EQ(type, HAM_STATIC) << beta;
    EXPECT_EQ(complex_form, 1) << beta;
    std::size_t blocked = 0, full = 0;
    ASSERT_TRUE(lines >> word >> blocked >> full) << run.out;
    EXPECT_EQ(blocked, full) << beta;
    double distance = 1.0, scale = 0.0;
    ASSERT_TRUE(lines >> word >> distance >> scale) << run.out;
    EXPECT_GT(scale, 1000.0) << beta;
    EXPECT_LT(distance, 1e-9 * scale) << beta;
  }
}

// With spinning the ring is held as the complex spinning Hamiltonian of the crystal
// generator, which repeats after one rotor period and spans the whole ring's states.
TEST(HamiltonianChoice, PeriodicRingSpinning) {
  const run_result run = spinsys_testing::isolated([&] {
    try {
      spin_rate = 5000.0;
      spinsys_testing::parse_spinsys(ring_lines);
      spinsys_state& s = spinsys();
      masterobjp = new MasterObj(*s.system, *s.store, s.blocked_nuclei, MASTER_PARTITIONING, true);
      MasterObj& master = *masterobjp;
      master.update();
      orientation_alpha = 10 * deg;
      orientation_beta = 70 * deg;
      master.recreate_Hs();
      std::cout << "type " << master.hamobjtype() << ' ' << master.spinning_hamiltonian().type() << '\n';
      const BlockedSpinningHamiltonian<complex>& H = *master.spinning_hamiltonian().complex_ptr();
      std::cout << "same generator " << (&H.generator() == &master.opgen_base()) << '\n';
      const double t = 3.1e-5;
      const BlockedMatrix<complex> a = H(t), b = H(t + 1.0 / 5000.0);
      double difference = 0.0, size = 0.0;
      for (std::size_t k = 0; k < a.size(); ++k)
        for (std::size_t r = 0; r < a(k).rows(); ++r)
          for (std::size_t c = 0; c < a(k).cols(); ++c) {
            difference = std::max(difference, korvex::abs(a(k)(r, c) - b(k)(r, c)));
            size = std::max(size, korvex::abs(a(k)(r, c)));
          }
      std::cout << "period " << (difference < 1e-9 * size) << ' ' << (size > 100.0) << '\n';
      const std::vector<double> blocked =
          crystal_testing::weighted_eigenvalues(a, master.crystal_opgen());
      std::cout << "count " << blocked.size() << '\n';
    } catch (const MatrixException& exc) {
      std::cout << "uncaught: " << exc;
    }
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "type 3 2\nsame generator 1\nperiod 1 1\ncount 64\n");
}

// The spinning Hamiltonian held by the master object is filled again for each orientation
// and gamma angle without jitter: over orientations that differ, and after a new spin rate,
// it gives the bits of one made afresh by a new master object, real and complex ("held": the
// object of the orientation before; a new spin rate makes another).
TEST(HamiltonianChoice, HeldSpinningHamiltonianGivesTheBitsOfAFreshOne) {
  const run_result run = spinsys_testing::isolated([&] {
    try {
      spinsys_testing::parse_spinsys(
          "nuclei 1H 1H 13C\n"
          "shift 1 1000 4000 0.3 10 20 30\n"
          "shift 2 -500 2500 0.7 40 50 60\n"
          "shift 3 200 9000 0.1 0 90 0\n"
          "dipole 1 2 -8000 0 30 0\n"
          "dipole 1 3 -2000 20 70 10\n");
      const spinsys_state& s = spinsys();
      for (const int real : {1, 0}) {
        option_realhamiltonian = real;
        spin_rate = 10000.0;
        MasterObj held(*s.system, *s.store, s.blocked_nuclei, 0, false);
        held.update();
        const double angles[][3] = {{10, 70, 0}, {200, 20, 45}, {10, 70, 0}, {0, 0, 300}, {95, 125, 5}};
        const void* before = nullptr;
        int k = 0;
        for (const auto& a : angles) {
          if (k == 3) spin_rate = 12500.0;
          orientation_alpha = a[0] * deg;
          orientation_beta = a[1] * deg;
          orientation_gamma = a[2] * deg;
          held.recreate_Hs();
          MasterObj fresh(*s.system, *s.store, s.blocked_nuclei, 0, false);
          fresh.update();
          fresh.recreate_Hs();
          const MasterObj::spinning_holder& h = held.spinning_hamiltonian();
          const MasterObj::spinning_holder& f = fresh.spinning_hamiltonian();
          bool same = h.type() == f.type() && h.type() == (real ? 1u : 2u);
          for (const double t : {0.0, 1.3e-5, 7.7e-5}) {
            BlockedMatrix<complex> x, y;
            if (real) {
              const BlockedMatrix<double> hx = (*h.real_ptr())(t), fy = (*f.real_ptr())(t);
              same = same && hx.elements() == fy.elements() &&
                     std::memcmp(hx.row().vector(), fy.row().vector(), hx.elements() * sizeof(double)) == 0;
            } else {
              x = (*h.complex_ptr())(t);
              y = (*f.complex_ptr())(t);
              same = same && x.elements() == y.elements() &&
                     std::memcmp(x.row().vector(), y.row().vector(), x.elements() * sizeof(complex)) == 0;
            }
          }
          const void* address = real ? static_cast<const void*>(&*h.real_ptr()) : &*h.complex_ptr();
          if (!before) before = address;
          std::cout << "orientation " << k << " same " << same << " held " << (address == before)
                    << '\n';
          before = address;
          k++;
        }
      }
    } catch (const MatrixException& exc) {
      std::cout << "uncaught: " << exc;
    }
  });
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string one =
      "orientation 0 same 1 held 1\norientation 1 same 1 held 1\norientation 2 same 1 held 1\n"
      "orientation 3 same 1 held 0\norientation 4 same 1 held 1\n";
  EXPECT_EQ(run.out, one + one);
}

}  // namespace HamiltonianChoice_test
}  // namespace korvex
