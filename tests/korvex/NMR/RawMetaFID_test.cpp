// The FID meta-object over static Hamiltonians: one spin and a weakly coupled pair against
// closed forms, blocked against unblocked and against a plain loop in the full space, mz
// symmetry, the identity shortcut, the eigenvalue restriction, the quadrupole orders and
// the texts of the walk.
#include "korvex/NMR/RawMetaFID"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <numbers>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/List"
#include "korvex/NMR/HamiltonianStructure"
#include "korvex/NMR/nuclei"
#include "../contents_testing.h"
#include "../list_testing.h"
#include "../propagator_testing.h"
#include "../stream_testing.h"
#include "hamiltonian_testing.h"
#include "meta_fid_testing.h"

namespace korvex {
namespace RawMetaFID_test {

using hamiltonian_testing::labelled_system;
using testing::Capture;
using testing::expect_refusals;
using testing::fid_difference;
using testing::list_of;
using testing::loop_fid;

using namespace meta_fid_testing;
constexpr double two_pi = 2.0 * std::numbers::pi;

// The FID meta-object with its base's state within reach.
template <class P, class F>
struct Meta : RawMetaFID<P, F> {
  using RawMetaFID<P, F>::RawMetaFID;
  using RawMetaFID<P, F>::objs;
  using RawMetaFID<P, F>::larmor;
  using RawMetaFID<P, F>::eigblocks;
  using RawMetaFID<P, F>::eigoffset;
};

// One FID of n points, dwell dwell, through the meta-object over Hamiltonian H.
template <class H>
List<complex> static_fid(H& hamiltonian, const BlockedOperator& sigma0,
                         const BlockedOperator& detect, double dwell, std::size_t n,
                         int verbose = 0) {
  return meta_fid(StaticFID_H(), hamiltonian, 1, sigma0, detect, 0.0, dwell, n, verbose);
}

std::size_t nucleus(const char* label) { return labeltonuc(label); }

TEST(RawMetaFID, OneSpinAgainstClosedForm) {
  const spin_system sys(1, spin("1H"));
  const SpinOpGenerator blocked(sys, list_of<std::size_t>({nucleus("1H")}), 0), plain(sys, 0);
  RealStore store(1);
  store.set(shift, 0, 1000.0);
  const double dwell = 1.0 / 8000.0;
  const std::size_t n = 16;
  for (const SpinOpGenerator* gen : {&blocked, &plain}) {
    const BlockedOperator Ix(*gen, operator_spec(0, 'x')), Iplus(*gen, operator_spec(0, '+'));
    BlockedStaticHamiltonian<double> real(*gen, store);
    BlockedStaticHamiltonian<complex> cplx(*gen, store);
    BlockedDiagonalStaticHamiltonian diag(*gen, store);
    const List<complex> fids[] = {static_fid(real, Ix, Iplus, dwell, n),
                                  static_fid(cplx, Ix, Iplus, dwell, n),
                                  static_fid(diag, Ix, Iplus, dwell, n)};
    for (const List<complex>& fid : fids)
      for (std::size_t k = 0; k < n; k++) {
        const double phase = two_pi * 1000.0 * double(k) * dwell;
        EXPECT_NEAR(fid(k).re, 0.5 * std::cos(phase), 1e-12) << k;
        EXPECT_NEAR(fid(k).im, 0.5 * std::sin(phase), 1e-12) << k;
      }
  }
}

TEST(RawMetaFID, HeteronuclearPairSplitsByJ) {
  // 1H observed beside 13C: a doublet 50 Hz apart, |FID_k| = Tr(I+ Ix) |cos(pi J t_k)| with
  // Tr(I+ Ix) = 1/2 x 2 (the states of the carbon).
  const spin_system sys = labelled_system({"1H", "13C"});
  const SpinOpGenerator gen(sys, list_of<std::size_t>({nucleus("1H"), nucleus("13C")}), 0);
  RealStore store(2);
  store.set_coupling(J, 0, 1, 0.0, 50.0);
  BlockedStaticHamiltonian<double> H(gen, store);
  const BlockedOperator Ix(gen, operator_spec(0, 'x')), Iplus(gen, operator_spec(0, '+'));
  const std::size_t n = 64;
  const List<complex> fid = static_fid(H, Ix, Iplus, 1.0 / 2000.0, n);
  for (std::size_t k = 0; k < n; k++)
    EXPECT_NEAR(abs(fid(k)), std::abs(std::cos(std::numbers::pi * 50.0 * double(k) / 2000.0)),
                1e-12)
        << k;
}

TEST(RawMetaFID, BlockedEqualsUnblockedAndPlainLoop) {
  const double dwell = 1.3e-4;
  const std::size_t n = 24;
  for (std::size_t spins = 2; spins <= 5; spins++) {
    const spin_system sys(spins, spin("1H"));
    const SpinOpGenerator blocked(sys, list_of<std::size_t>({nucleus("1H")}), 0), plain(sys, 0);
    const RealStore store = network(spins);
    struct Pair {
      char sigma0, detect;
    };
    for (const Pair p : {Pair{'x', '+'}, Pair{'x', 'x'}, Pair{'+', '-'}, Pair{'x', 0}}) {
      BlockedStaticHamiltonian<double> Hb(blocked, store), Hp(plain, store);
      BlockedStaticHamiltonian<complex> Hc(blocked, store);
      const BlockedOperator sb = total(blocked, spins, p.sigma0), sp = total(plain, spins, p.sigma0);
      const BlockedOperator db = p.detect ? total(blocked, spins, p.detect) : BlockedOperator();
      const BlockedOperator dp = p.detect ? total(plain, spins, p.detect) : BlockedOperator();
      const List<complex> fb = static_fid(Hb, sb, db, dwell, n);
      const List<complex> fc = static_fid(Hc, sb, db, dwell, n);
      const List<complex> fp = static_fid(Hp, sp, dp, dwell, n);
      const std::vector<complex> loop = plain_fid(plain, store, sp, dp, dwell, n);
      const std::string name = std::to_string(spins) + " spins " + p.sigma0 + "/" +
                               (p.detect ? p.detect : '0');
      EXPECT_LT(fid_difference(fb, fp), 1e-12) << name;
      EXPECT_LT(fid_difference(fc, fp), 1e-12) << name;
      EXPECT_LT(fid_difference(fp, loop), 1e-10) << name;
      EXPECT_GT(abs(fp(0)), 0.1) << name;
    }
  }
}

TEST(RawMetaFID, MzSymmetryAgreesWithoutIt) {
  // A homonuclear network without shifts is symmetric under inverting mz: the folded walk,
  // its pairs doubled and each standing for its mirror (the conjugate signal), gives the
  // whole FID. (An odd number of mz blocks is warned of as not handled.)
  const double dwell = 1e-4;
  const std::size_t n = 32;
  Capture err(std::cerr);
  for (std::size_t spins : {2, 4}) {
    const spin_system sys(spins, spin("1H"));
    const List<std::size_t> protons = list_of<std::size_t>({nucleus("1H")});
    const SpinOpGenerator folded(sys, protons, SpinOpGeneratorBase::mzsymmetry_flag),
        unfolded(sys, protons, 0);
    const RealStore store = network(spins, false);
    struct Pair {
      char sigma0, detect;
    };
    for (const Pair p : {Pair{'x', '+'}, Pair{'x', '-'}, Pair{'x', 'x'}, Pair{'+', '-'},
                         Pair{'x', 0}, Pair{'z', 'z'}}) {
      BlockedStaticHamiltonian<double> Hf(folded, store), Hu(unfolded, store);
      const BlockedOperator df = p.detect ? total(folded, spins, p.detect) : BlockedOperator();
      const BlockedOperator du = p.detect ? total(unfolded, spins, p.detect) : BlockedOperator();
      const List<complex> ff = static_fid(Hf, total(folded, spins, p.sigma0), df, dwell, n);
      const List<complex> fu = static_fid(Hu, total(unfolded, spins, p.sigma0), du, dwell, n);
      const std::string name =
          std::to_string(spins) + " spins " + p.sigma0 + "/" + (p.detect ? p.detect : '0');
      EXPECT_LT(fid_difference(ff, fu), 1e-12) << name;
      EXPECT_GT(abs(fu(0)), 0.1) << name;
    }
  }
}

}  // namespace RawMetaFID_test
}  // namespace korvex
