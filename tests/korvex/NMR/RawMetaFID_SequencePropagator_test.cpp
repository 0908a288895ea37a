// The FID meta-objects over sequence propagators: free evolution under a static Hamiltonian
// through every calculator that takes a sequence, against the FID of the Hamiltonian itself
// and a plain loop.
#include "korvex/NMR/RawMetaFID"

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "korvex/List"
#include "korvex/NMR/SequencePropagator"
#include "../list_testing.h"
#include "../stream_testing.h"
#include "meta_fid_testing.h"

namespace korvex {
namespace RawMetaFID_SequencePropagator_test {

using namespace meta_fid_testing;
using testing::fid_difference;

// Checks that an FID obtained through a sequence propagator with nothing in its sequence equals
// the FID of the static Hamiltonian underneath. Each test builds a generator, a store and a
// Hamiltonian, wraps the Hamiltonian in a SequencePropagator and passes that to meta_fid with
// several calculators in turn. The reference is plain_fid, worked out from the same generator,
// store and operators without the propagator. The calculators differ in how much time one period
// covers, so the window passed to each is chosen to leave the points one dwell apart.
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
    // Nothing is ever added to the sequence, so the propagator between two times must be that of H
    // alone; this is what lets plain_fid serve as the reference.
    SequencePropagator prop(H, nothing, 0, 0, 0.0, 0.0, 0.0, 1e-9);
    for (const Pair p : {Pair{'x', '+'}, Pair{'x', 'x'}, Pair{'+', '-'}}) {
      const BlockedOperator sigma0 = total(gen, spins, p.sigma0);
      const BlockedOperator detect = total(gen, spins, p.detect);
      const std::string name = std::to_string(spins) + " spins " + p.sigma0 + "/" + p.detect;
      const std::vector<complex> expected = plain_fid(gen, store, sigma0, detect, dwell, n);
      // Two vanishing signals would agree to any tolerance, so the reference must start well above
      // zero before the comparisons mean anything.
      ASSERT_GT(abs(expected[0]), 0.1) << name;
      EXPECT_LT(fid_difference(meta_fid(StaticFID_U(), prop, 1, sigma0, detect, 0.0, dwell, n),
                               expected),
                1e-10)
          << name << " StaticFID_U";
      EXPECT_LT(fid_difference(meta_fid(StaticFID_H(), prop, 1, sigma0, detect, 0.0, dwell, n),
                               expected),
                1e-10)
          << name << " StaticFID_H";
      // This calculator takes nobs points per period, so the window is nobs dwells, 5 x 1.1e-4 =
      // 5.5e-4 s; the 20 points then span four periods.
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

TEST(RawMetaFIDSequence, IdentityBlocksBetweenMzBlocks) {
  // 1H beside 13C, blocked by the proton alone: Ix keeps one 2 x 2 block, 1/2 times the
  // identity. Matched to it, the pair adds through the identity forms what the ordinary
  // path gives, the transposed pair counted once.
  const spin_system sys = hamiltonian_testing::labelled_system({"1H", "13C"});
  const SpinOpGenerator gen(sys, protons(), 0);
  RealStore store(2);
  store.set(shift, 0, 800.0);
  store.set(shift, 1, -150.0);
  store.set_coupling(J, 0, 1, 0.0, 60.0);
  const BlockedStaticHamiltonian<double> H(gen, store);
  const Sequence nothing(1e-9);
  SequencePropagator prop(H, nothing, 0, 0, 0.0, 0.0, 0.0, 1e-9);
  const double dwell = 2e-4;
  const std::size_t n = 16;
  // The copy is made before match_identity() is called on it, so Ix stays unmatched and goes down
  // the ordinary path in the loop below.
  BlockedOperator Ix(gen, operator_spec(0, 'x')), matched = Ix;
  matched.match_identity();
  ASSERT_EQ(matched.identity_match().size(), 1u);
  ASSERT_EQ(matched.identity_match()(0), complex(0.5));
  const std::vector<complex> expected = plain_fid(gen, store, Ix, Ix, dwell, n);
  for (const BlockedOperator* op : {&Ix, &matched}) {
    const char* name = op == &Ix ? "ordinary" : "identity";
    EXPECT_LT(fid_difference(meta_fid(StaticFID_U(), prop, 1, *op, *op, 0.0, dwell, n), expected),
              1e-10)
        << name;
    EXPECT_LT(fid_difference(meta_fid(PeriodicFID(), prop, 4, *op, *op, 0.0, 4 * dwell, n),
                             expected),
              1e-10)
        << name;
    EXPECT_LT(fid_difference(meta_fid(AsynchronousFID(0, 0.0, dwell), prop, 1, *op, *op, 0.0,
                                      dwell, n),
                             expected),
              1e-10)
        << name;
  }
  // The shortcut was taken, weight cs cd = 1/4.
  testing::Capture out(std::cout);
  // The signal is discarded here; the last argument raises the verbosity so that the walk reports
  // the weight 0.5 x 0.5 = 0.25. The comparisons above would also pass if the matched operators
  // quietly took the ordinary path, so the text is what proves the shortcut.
  meta_fid(StaticFID_U(), prop, 1, matched, matched, 0.0, dwell, n, 2);
  EXPECT_NE(out.text().find("identity sigma0/detect special: adding (0.25,0)\n"),
            std::string::npos);
}

}  // namespace RawMetaFID_SequencePropagator_test
}  // namespace korvex
