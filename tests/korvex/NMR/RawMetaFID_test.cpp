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
#include "korvex/NMR/nonsecular_propagation"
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
  using RawMetaFID<P, F>::Us;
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
  // its pairs doubled and each standing for its mirror (the conjugate signal, times the
  // operators' signs under mz inversion: -1 for y and z), gives the whole FID. With an odd
  // number of spins the middle pair of a one-quantum walk is its own mirror; with an even
  // number the middle block of a zero-quantum walk is.
  const double dwell = 1e-4;
  const std::size_t n = 32;
  Capture err(std::cerr);
  for (std::size_t spins : {2, 3, 4, 5}) {
    const spin_system sys(spins, spin("1H"));
    const List<std::size_t> protons = list_of<std::size_t>({nucleus("1H")});
    const SpinOpGenerator folded(sys, protons, SpinOpGeneratorBase::mzsymmetry_flag),
        unfolded(sys, protons, 0);
    const RealStore store = network(spins, false);
    struct Pair {
      char sigma0, detect;
    };
    for (const Pair p : {Pair{'x', '+'}, Pair{'x', '-'}, Pair{'x', 'x'}, Pair{'+', '-'},
                         Pair{'x', 0}, Pair{'z', 'z'}, Pair{'y', '+'}, Pair{'y', 'y'},
                         Pair{'y', 0}}) {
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

TEST(RawMetaFID, MzSymmetryWithSingleSpinOperators) {
  // Operators of single spins: the middle block of a zero-quantum walk is its own mirror
  // (even spin counts), as is the middle pair of a one-quantum walk (odd spin counts).
  const double dwell = 1e-4;
  const std::size_t n = 32;
  Capture err(std::cerr);
  for (std::size_t spins : {3, 4, 5}) {
    const spin_system sys(spins, spin("1H"));
    const List<std::size_t> protons = list_of<std::size_t>({nucleus("1H")});
    const SpinOpGenerator folded(sys, protons, SpinOpGeneratorBase::mzsymmetry_flag),
        unfolded(sys, protons, 0);
    const RealStore store = network(spins, false);
    struct Case {
      const char* name;
      operator_spec sigma0, detect;
    };
    const Case cases[] = {
        {"I1z/I2z", operator_spec(0, 'z'), operator_spec(1, 'z')},
        {"I1x/I2+", operator_spec(0, 'x'), operator_spec(1, '+')},
        {"I1y/I3+", operator_spec(0, 'y'), operator_spec(2, '+')},
        {"I2x/I2-", operator_spec(1, 'x'), operator_spec(1, '-')},
    };
    for (const Case& c : cases) {
      BlockedStaticHamiltonian<double> Hf(folded, store), Hu(unfolded, store);
      const List<complex> ff = static_fid(Hf, BlockedOperator(folded, c.sigma0),
                                          BlockedOperator(folded, c.detect), dwell, n);
      const List<complex> fu = static_fid(Hu, BlockedOperator(unfolded, c.sigma0),
                                          BlockedOperator(unfolded, c.detect), dwell, n);
      const std::string name = std::to_string(spins) + " spins " + c.name;
      EXPECT_LT(fid_difference(ff, fu), 1e-12) << name;
      double largest = 0.0;
      for (std::size_t k = 0; k < n; k++) largest = std::fmax(largest, abs(fu(k)));
      EXPECT_GT(largest, 0.05) << name;
    }
  }
}

TEST(RawMetaFID, MzSymmetryRefusesOperatorsOfUnknownSign) {
  // I1x + I2y is neither even nor odd under mz inversion: its mirror pairs are not known
  // from the pairs kept.
  Capture err(std::cerr);
  const spin_system sys(3, spin("1H"));
  const SpinOpGenerator folded(sys, list_of<std::size_t>({nucleus("1H")}),
                               SpinOpGeneratorBase::mzsymmetry_flag);
  const RealStore store = network(3, false);
  BlockedOperator mixed(folded, operator_spec(0, 'x'));
  mixed.mla(BlockedOperator(folded, operator_spec(1, 'y')), 1.0);
  EXPECT_EQ(mixed.mz_inversion_sign(), 0);
  BlockedStaticHamiltonian<double> H(folded, store);
  expect_refusals({{"sign unknown",
                    [&] { static_fid(H, mixed, total(folded, 3, '+'), 1e-4, 4); }, "Failed",
                    "mz symmetry: sigma0 and detect operators of unknown symmetry under mz "
                    "inversion"}});
}

const List<std::size_t> no_kinds;

Matrix<complex> with_zeeman(const Matrix<complex>& H, const BaseList<double>& Z) {
  Matrix<complex> sum(H, mxflag::normal);
  for (std::size_t i = 0; i < Z.size(); i++) sum(i, i) += Z[i];
  return sum;
}

TEST(RawMetaFID, ExactOrderRotatingFrameAndLarmorWindow) {
  // One deuteron with its quadrupole coupling treated exactly. Without a Larmor frequency
  // the rotating frame: the eigenvalues of the block plus its Zeeman energies less the
  // Zeeman energy of each state, as the exact propagator of one dwell gives them; with
  // one, the laboratory frame in a window, the accepted lines moved by it.
  const spin_system deuteron = labelled_system({"2H"});
  TensorStore pas(1);
  pas.set_quadrupole(0, hamiltonian_testing::axial(4e4), 0);
  pas.set(shift, 0, hamiltonian_testing::shift_tensor(300.0, 900.0, 0.4));
  const HamiltonianStructure exact(deuteron, pas, no_kinds, 0);
  SpinOpGenerator gen(exact, CrystalStructure());
  gen.proton_frequency(400e6);
  ASSERT_EQ(gen.quadrupole_order(), 0u);
  BlockedStaticHamiltonian<complex> H(gen);
  H.implementation().interactions(TensorStore(pas, Euler(0.3, 0.7, 0.1), false));
  const Matrix<complex> block(H.implementation()[0], mxflag::normal);
  const BlockedOperator Ix(gen, operator_spec(0, 'x')), Iminus(gen, operator_spec(0, '-'));
  const double dwell = 3.3e-6;
  const std::size_t n = 20;
  Matrix<complex> s, d;
  Ix.full(s);
  Iminus.full(d);
  const double nu = gen.larmor(0);
  ASSERT_GT(nu, 6e7);
  const std::vector<complex> lab = loop_fid(
      testing::reference_propagator(with_zeeman(block, gen.Hzeeman(0, 0)), dwell), s, d, n);
  std::vector<complex> rotating = lab;
  for (std::size_t k = 0; k < n; k++) rotating[k] *= expi(two_pi * nu * double(k) * dwell);
  {
    Meta<BlockedStaticHamiltonian<complex>, StaticFID_H> meta(StaticFID_H(), H, 1, Ix, Iminus,
                                                               0.0, dwell, 0);
    List<complex> fid = zeros(n);
    meta.add(fid, complex(1.0));
    Matrix<complex> U;
    propagator_ns(U, block, gen.Hzeeman(0, 0), dwell);
    EXPECT_LT(fid_difference(fid, loop_fid(U, s, d, n)), 1e-10);
    // the lines of the laboratory frame less the Larmor frequency; the admixtures of order
    // quadrupole / Larmor (1e-3) stay, at the rotating-frame energies of their states
    EXPECT_LT(fid_difference(fid, rotating), 2e-3);
    // no Larmor frequency: no window
    EXPECT_EQ(meta.objs(0).range_min, meta.objs(0).range_max);
    // the Hamiltonian is left as it was
    EXPECT_EQ(spinning_testing::max_distance(H.implementation()[0], block), 0.0);
  }
  Meta<BlockedStaticHamiltonian<complex>, StaticFID_H> meta(StaticFID_H(), H, 1, Ix, Iminus, 0.0,
                                                             dwell, 0);
  meta.set_larmor(nu);
  EXPECT_EQ(meta.larmor, nu);
  List<complex> fid = zeros(n);
  meta.add(fid, complex(1.0));
  // Lines outside the window, the admixtures of order quadrupole / Larmor (1e-3), are left
  // out.
  EXPECT_LT(fid_difference(fid, rotating), 2e-3);
  EXPECT_GT(fid_difference(fid, rotating), 1e-6);
  // the window of the setter's value
  meta.set_larmor(400e6);
  meta.add(fid, complex(1.0));
  EXPECT_EQ(meta.objs(0).larmor_freq, 400e6);
  EXPECT_EQ(meta.objs(0).range_min, 200e6);
  EXPECT_EQ(meta.objs(0).range_max, 600e6);
}

TEST(RawMetaFID, SecondOrderEnergiesAndEigensystems) {
  const double dwell = 2e-5;
  const std::size_t n = 16;
  {
    // One sodium, one mz value: second-order energies alone, as the diagonal Hamiltonian
    // folds them.
    const spin_system sodium = labelled_system({"23Na"});
    TensorStore pas(1);
    pas.set_quadrupole(0, hamiltonian_testing::axial(3e5), 2);
    pas.set(shift, 0, hamiltonian_testing::shift_tensor(500.0, 2000.0, 0.5));
    const HamiltonianStructure second(sodium, pas, no_kinds, 0);
    SpinOpGenerator gen(second, CrystalStructure());
    gen.proton_frequency(400e6);
    ASSERT_EQ(gen.quadrupole_order(), 2u);
    ASSERT_EQ(gen.nmz(), 1u);
    const TensorStore store(pas, Euler(0.6, 0.9, 0.1), false);
    BlockedStaticHamiltonian<complex> H(gen);
    H.implementation().interactions(store);
    BlockedDiagonalStaticHamiltonian D(gen);
    D.implementation().interactions(store);
    const BlockedOperator Ix(gen, operator_spec(0, 'x')), Iplus(gen, operator_spec(0, '+'));
    Meta<BlockedStaticHamiltonian<complex>, StaticFID_H> meta(StaticFID_H(), H, 1, Ix, Iplus, 0.0,
                                                               dwell, 0);
    List<complex> fid = zeros(n);
    meta.add(fid, complex(1.0));
    EXPECT_EQ(meta.objs(0).row().transform.type(), 0);
    const List<complex> diagonal = static_fid(D, Ix, Iplus, dwell, n);
    ASSERT_GT(abs(diagonal(0)), 1.0);
    EXPECT_LT(fid_difference(fid, diagonal), 1e-9);
  }
  // Sodium beside a proton that blocks: two mz values, the grouped eigensystems, as the
  // second-order propagator of the same blocks gives them.
  const spin_system pair = labelled_system({"23Na", "1H"});
  TensorStore pas(2);
  pas.set_quadrupole(0, hamiltonian_testing::axial(2e5), 2);
  pas.set(shift, 1, hamiltonian_testing::shift_tensor(40.0, 300.0, 0.0));
  pas.set_coupling(J, 0, 1, Tensor<complex>(), 25.0);
  const HamiltonianStructure second(pair, pas, "1H", no_kinds, 0);
  SpinOpGenerator gen(second, CrystalStructure());
  gen.proton_frequency(400e6);
  ASSERT_EQ(gen.quadrupole_order(), 2u);
  ASSERT_EQ(gen.nmz(), 2u);
  BlockedStaticHamiltonian<complex> H(gen);
  H.implementation().interactions(TensorStore(pas, Euler(0.2, 1.1, 0.5), false));
  const BlockedOperator Sx(gen, operator_spec(0, 'x')), Splus(gen, operator_spec(0, '+'));
  MetaPropagator handle(H, 0, 0, 0.0);
  const List<complex> expected =
      meta_fid(PeriodicFID(), handle, 1, Sx, Splus, 0.0, dwell, n);
  ASSERT_GT(abs(expected(0)), 1.0);
  EXPECT_LT(fid_difference(static_fid(H, Sx, Splus, dwell, n), expected), 1e-9);
}

TEST(RawMetaFID, UnhandledQuadrupoleOrder) {
  const spin_system sys(1, spin("1H"));
  const SpinOpGenerator gen(sys, 0);
  RealStore store(1);
  store.set(shift, 0, 100.0);
  BlockedStaticHamiltonian<double> H(gen, store);
  const BlockedOperator Ix(gen, operator_spec(0, 'x'));
  Meta<BlockedStaticHamiltonian<double>, StaticFID_H> meta(StaticFID_H(), H, 1, Ix, Ix, 0.0, 1e-4,
                                                            0);
  using hooks = metaobj_hooks<BlockedStaticHamiltonian<double>, StaticFID_H>;
  StaticFID_H& calculator = meta.objs(0);
  calculator.set_H(Matrix<double>(1, 1, 5.0), 1e-4);
  expect_refusals({{"order 3", [&] { hooks::feed(meta, calculator, 0, 0, 'M', 3); }, "Failed",
                    "BaseMetaObj: unhandled quadrupole order"}});
  // nothing was fed
  EXPECT_EQ(calculator.row().frequencies.size(), 1u);
  EXPECT_EQ(calculator.row().frequencies[0], 5.0);
}

TEST(RawMetaFID, OneStepSpansTheWindow) {
  // Through a meta-propagator the work list holds n propagators to the ends of n equal steps
  // of [t1, t2]: with n = 1 the whole window.
  const spin_system sys(2, spin("1H"));
  const SpinOpGenerator gen(sys, protons(), 0);
  const BlockedStaticHamiltonian<double> H(gen, network(2));
  MetaPropagator handle(H, 0, 0, 0.0);
  const BlockedOperator sigma0 = total(gen, 2, 'x'), detect = total(gen, 2, '+');
  const double t1 = 2e-5, t2 = 9e-5;
  for (int nobs : {1, 2}) {
    Meta<MetaPropagator, PeriodicFID> meta(PeriodicFID(), handle, nobs, sigma0, detect, t1, t2, 0);
    List<complex> fid = zeros(4);
    meta.add(fid, complex(1.0));
    ASSERT_EQ(meta.Us.size(), std::size_t(nobs));
    // the last block loaded: the row of the pair (2, 1)
    for (int i = 0; i < nobs; i++) {
      Matrix<complex> U;
      handle(U, 2, 0, t1, i + 1 == nobs ? t2 : t1 + (t2 - t1) / nobs);
      EXPECT_LT(spinning_testing::max_distance(meta.Us(i), U), 1e-13) << nobs << " " << i;
    }
  }
}

}  // namespace RawMetaFID_test
}  // namespace korvex
