// The FID meta-objects over sequence propagators: free evolution under a static Hamiltonian
// through every calculator that takes a sequence, against the FID of the Hamiltonian itself
// and a plain loop.
#include "korvex/NMR/RawMetaFID"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvex/List"
#include "korvex/NMR/SequencePropagator"
#include "../list_testing.h"
#include "meta_fid_testing.h"

namespace korvex {
namespace RawMetaFID_SequencePropagator_test {

using namespace meta_fid_testing;
using testing::fid_difference;

struct Pair {
  char sigma0, detect;
};

TEST(RawMetaFIDSequence, FreeEvolutionGivesTheStaticFID) {
  const double dwell = 1.1e-4;
  const std::size_t n = 20;
  const int nobs = 5;
  const Sequence nothing(1e-9);
  for (std::size_t spins : {1, 3}) {
    const spin_system sys(spins, spin("1H"));
    const SpinOpGenerator gen(sys, protons(), 0);
    const RealStore store = network(spins);
    const BlockedStaticHamiltonian<double> H(gen, store);
    SequencePropagator prop(H, nothing, 0, 0, 0.0, 0.0, 0.0, 1e-9);
    for (const Pair p : {Pair{'x', '+'}, Pair{'x', 'x'}, Pair{'+', '-'}}) {
      const BlockedOperator sigma0 = total(gen, spins, p.sigma0);
      const BlockedOperator detect = total(gen, spins, p.detect);
      const std::string name = std::to_string(spins) + " spins " + p.sigma0 + "/" + p.detect;
      const std::vector<complex> expected = plain_fid(gen, store, sigma0, detect, dwell, n);
      ASSERT_GT(abs(expected[0]), 0.1) << name;
      EXPECT_LT(fid_difference(meta_fid(StaticFID_U(), prop, 1, sigma0, detect, 0.0, dwell, n),
                               expected),
                1e-10)
          << name << " StaticFID_U";
      EXPECT_LT(fid_difference(meta_fid(StaticFID_H(), prop, 1, sigma0, detect, 0.0, dwell, n),
                               expected),
                1e-10)
          << name << " StaticFID_H";
      EXPECT_LT(fid_difference(meta_fid(PeriodicFID(), prop, nobs, sigma0, detect, 0.0,
                                        nobs * dwell, n),
                               expected),
                1e-10)
          << name << " PeriodicFID";
      EXPECT_LT(fid_difference(meta_fid(GammaPeriodicFID(nobs), prop, nobs, sigma0, detect, 0.0,
                                        nobs * dwell, n),
                               expected),
                1e-10)
          << name << " GammaPeriodicFID";
      EXPECT_LT(fid_difference(meta_fid(AsynchronousFID(0, 0.0, dwell), prop, 1, sigma0, detect,
                                        0.0, dwell, n),
                               expected),
                1e-10)
          << name << " AsynchronousFID";
    }
  }
}

}  // namespace RawMetaFID_SequencePropagator_test
}  // namespace korvex
