// The pulse generator over a periodic system: the complex Fx of its (mz, k) blocks, hard
// pulses and pulse propagators against the full space, and its refusals.
#include "korvex/NMR/PulseGenerator"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/NMR/BlockedStaticHamiltonian"
#include "korvex/NMR/CrystalOpGenerator"
#include "korvex/NMR/nuclei"
#include "../list_testing.h"
#include "crystal_testing.h"

namespace korvex {
namespace PulseGenerator_crystal_test {

using crystal_testing::bond;
using crystal_testing::ring;

// The eigenvalues of every block, each counted with its weight.
std::vector<complex> weighted_unitary_eigenvalues(const BlockedMatrix<complex>& U,
                                                  const CrystalOpGenerator& gen) {
  std::vector<complex> all;
  for (std::size_t v = 0; v < gen.mzblocks(); v++)
    for (std::size_t k = 0; k < gen.eigblocks(); k++) {
      const Matrix<complex>& block = U(gen.blockindex(v, k));
      // A combination of mz and k without states has an empty block, which adds no eigenvalues and
      // must not reach the eigenvalue solver.
      if (block.rows() == 0) continue;
      EXPECT_LT(spinning_testing::unitarity_distance(block), 1e-12) << v << "," << k;
      const std::vector<complex> e = testing::lapack_general_eigenvalues(block);
      // A block of weight w stands for w blocks with the same eigenvalues. Repeating them brings
      // the list up to the full-space dimension, which the matching against a full-space list
      // relies on.
      for (int w = 0; w < gen.blockweight(k); w++) all.insert(all.end(), e.begin(), e.end());
    }
  return all;
}

TEST(PulseGenerator_crystal, TakesTheComplexFxAndPulsesLikeTheFullSpace) {
  const spin_system H(1, spin("1H"));
  // exp(-i pi/2 Fx) of four spins: exp(-i pi/2 m) for m = -2..2, binomial multiplicities
  std::vector<complex> expected;
  // The 2^4 = 16 states of four spins 1/2 divide by m as 1 + 4 + 6 + 4 + 1.
  const int multiplicity[5] = {1, 4, 6, 4, 1};
  for (int m = -2; m <= 2; m++)
    for (int c = 0; c < multiplicity[m + 2]; c++)
      expected.push_back(complex(std::cos(-M_PI / 2 * m), std::sin(-M_PI / 2 * m)));
  // The weighted eigenvalues must come out the same with and without the eigenvalue symmetry flag.
  for (int flags : {0, int(SpinOpGeneratorBase::eigsymmetry_flag)}) {
    const CrystalOpGenerator gen(H, CrystalStructure(4), 0, flags);
    PulseGenerator pulses(gen);
    EXPECT_EQ(pulses.Fx().type(), 2);
    EXPECT_EQ(pulses.nucleus(), labeltonuc("1H"));
    EXPECT_EQ(pulses.nblocks(), gen.eigblocks());
    BlockedMatrix<complex> U;
    pulses.pulse(U, M_PI / 2, 0.0);
    const std::vector<complex> got = weighted_unitary_eigenvalues(U, gen);
    ASSERT_EQ(got.size(), 16u);
    EXPECT_LT(testing::matched_distance(got, expected), 1e-12) << flags;
    // a phase shift is a z rotation and leaves the eigenvalues
    BlockedMatrix<complex> V;
    pulses.pulse(V, M_PI / 2, 0.7);
    EXPECT_LT(testing::matched_distance(weighted_unitary_eigenvalues(V, gen), expected), 1e-12);
  }
}

TEST(PulseGenerator_crystal, PulseUnderTheSystemHamiltonianMatchesTheFullSpace) {
  const ring r{{"1H", "1H"}, 3, {-800.0, 1500.0},
               {bond{1, 0, 0, 40.0, 12000.0}, bond{0, 1, 0, 0.0, 6000.0}, bond{1, 1, 1, 0.0, 5000.0}}};
  const spin_system cell = r.unit_cell();
  const CrystalOpGenerator gen(cell, CrystalStructure(3), 0, 0);
  const BlockedStaticHamiltonian<complex> H(gen, crystal_testing::value_store(r));
  PulseGenerator pulses(gen);
  // The nutation rate that gives the tip within tau, in Hz: (pi/2) / (2 pi * 5e-6) = 50 kHz.
  const double tau = 5e-6, tip = M_PI / 2, nu = tip / (2 * M_PI * tau);
  BlockedMatrix<complex> U;
  pulses.propagator(U, H.implementation(), 0, tau, 0.0, tip, 0.0);
  std::vector<complex> expected;
  // The blocks and the full space use different bases, so only eigenvalues are compared. Each
  // energy e in Hz becomes the propagator eigenvalue exp(-2 pi i e tau).
  for (double e : testing::lapack_eigenvalues(crystal_testing::full_hamiltonian(r, nu))) {
    const double angle = -2 * M_PI * e * tau;
    expected.push_back(complex(std::cos(angle), std::sin(angle)));
  }
  EXPECT_LT(testing::matched_distance(weighted_unitary_eigenvalues(U, gen), expected), 1e-10);
}

// A pulse changes the mz of its own nucleus, so it would connect blocks that mz blocking on that
// nucleus keeps apart. The second generator is therefore blocked on 1H, the channel itself, and
// both refusals must come from the constructor.
TEST(PulseGenerator_crystal, Refusals) {
  const spin_system H(1, spin("1H"));
  const CrystalOpGenerator plain(H, CrystalStructure(4), 0, 0);
  const CrystalOpGenerator blocked(H, CrystalStructure(4), labeltonuc("1H"), 0, 0);
  testing::expect_refusals({
      {"absent", [&] { PulseGenerator p(plain, labeltonuc("13C")); }, "Failed",
       "PulseGenerator: nucleus not present in spin system!"},
      {"blocked", [&] { PulseGenerator p(blocked); }, "Failed",
       "PulseGenerator: RF channel cannot have mz blocking"},
  });
}

}  // namespace PulseGenerator_crystal_test
}  // namespace korvex
