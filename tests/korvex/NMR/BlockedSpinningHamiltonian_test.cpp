// Blocked spinning Hamiltonians against static Hamiltonians at the rotor positions, over the
// rotor period and averaged at the magic angle; second order under spinning; life cycle and
// refusals.
#include "korvex/NMR/BlockedSpinningHamiltonian"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/NMR/BlockedDiagonalSpinningHamiltonian"
#include "korvex/NMR/HamiltonianStructure"
#include "korvex/NMR/IntervalSampler"
#include "korvex/NMR/add_Hamiltonian"
#include "korvex/NMR/nuclei"
#include "../contents_testing.h"
#include "../list_testing.h"
#include "../stream_testing.h"
#include "hamiltonian_testing.h"

namespace korvex {
namespace BlockedSpinningHamiltonian_test {

using namespace hamiltonian_testing;
using testing::expect_refusals;
using testing::list_of;

using TensorStore = HamiltonianStore<Tensor<complex>>;
// Keys under which the stores file each kind of interaction. The J entries pass no_tensor and
// carry just a scalar coupling, while each dipole entry has a tensor and a scalar part of zero.
constexpr std::size_t shift = 1, dipole = 2, J = 3;
const List<std::size_t> no_kinds;
const Tensor<complex> no_tensor;
// At this speed one rotor period is 1/5000 = 2e-4 s, so the sample times written out in the tests
// fall inside the first period. The non-zero starting phase makes t = 0 a general rotor position,
// so a Hamiltonian that dropped the phase would miss the static reference.
constexpr double speed = 5000.0, phase0 = 0.3;

// Rotor-frame interactions of 1H, 1H, 13C, 15N (the two protons strongly coupled).
TensorStore rotor_store(bool like_pair) {
  // Spin 1, the second proton, gets no shift, and isotropic_store relies on that when it lists the
  // spins to copy.
  TensorStore store(4);
  store.set(shift, 0, rotate(shift_tensor(100.0, 2000.0, 0.3), Euler(0.1, 0.5, 0.9)));
  store.set(shift, 2, rotate(shift_tensor(-300.0, 4000.0, 0.8), Euler(1.0, 1.4, 0.2)));
  store.set(shift, 3, shift_tensor(50.0, 900.0, 0.0));
  store.set_coupling(dipole, 0, 2, rotate(axial(-12000.0), Euler(0.2, 0.9, 0.0)), 0.0);
  store.set_coupling(dipole, 2, 3, rotate(axial(2000.0), Euler(1.1, 0.4, 0.0)), 0.0);
  store.set_coupling(J, 0, 3, no_tensor, 7.0);
  // A coupling between like spins has flip-flop terms off the diagonal. Tests of the diagonal form
  // therefore pass false, which leaves couplings between unlike spins alone.
  if (like_pair) {
    store.set_coupling(dipole, 0, 1, rotate(axial(-20000.0), Euler(2.0, 1.2, 0.0)), 0.0);
    store.set_coupling(J, 0, 1, no_tensor, 12.0);
  }
  return store;
}

// The isotropic parts of rotor_store.
TensorStore isotropic_store(const TensorStore& store, bool like_pair) {
  TensorStore iso(4);
  // Spin 1 is skipped because rotor_store gives it no shift to read. The dipole couplings have no
  // counterpart here since their isotropic part is zero.
  for (std::size_t s : {0, 2, 3}) {
    Tensor<complex> A(0, 0);
    A(0, 0) = store(shift, s)(0, 0);
    iso.set(shift, s, A);
  }
  // The scalar couplings are written out again rather than read from the store, so a change to the
  // values in rotor_store has to be repeated here.
  iso.set_coupling(J, 0, 3, no_tensor, 7.0);
  if (like_pair) iso.set_coupling(J, 0, 1, no_tensor, 12.0);
  return iso;
}

// The static Hamiltonian of the crystallite at rotor angle phi.
Matrix<complex> static_at(const SpinOpGenerator& gen, const TensorStore& store, double phi,
                          double beta) {
  // The rotor phase enters as the first Euler angle and the tilt of the rotor axis as the second.
  // This is the reference for the spinning classes: their H(t) must equal the static Hamiltonian
  // of the store rotated by the phase at t.
  const TensorStore rotated(store, Euler(phi, beta, 0.0), false);
  BlockedMatrix<complex> H;
  add_Hamiltonian(H, gen, rotated);
  return full_space(H, gen);
}

// Expanding to the full space puts results from generators with different block structures into
// one basis, so the matrices can be subtracted directly. The generator passed must be the one H
// was built with.
template <class T>
Matrix<complex> at(const BlockedSpinningHamiltonian<T>& H, const SpinOpGenerator& gen, double t) {
  return full_space(H(t), gen);
}

TEST(BlockedSpinningHamiltonian, EqualsStaticAtRotorPositions) {
  const spin_system sys = labelled_system({"1H", "1H", "13C", "15N"});
  const SpinOpGenerator gen(sys, list_of<std::size_t>({labeltonuc("1H")}), 0);
  // Rank 2 covers first-order interactions. An angle of 0.7 rad is about 40 degrees, away from the
  // magic angle, so the part of the rank-2 terms that does not depend on time stays in the
  // comparison too.
  const RotorInfo rotor(2, 0.7);
  const TensorStore store = rotor_store(true);
  // The complex and real forms get identical input and an empty constant part, so both can be held
  // against one static reference.
  const BlockedSpinningHamiltonian<complex> Hc(gen, store, rotor, BlockedMatrix<complex>(), speed,
                                               phase0);
  const BlockedSpinningHamiltonian<double> Hr(gen, store, rotor, BlockedMatrix<double>(), speed,
                                              phase0);
  const double period = Hc.period();
  EXPECT_DOUBLE_EQ(period, 1.0 / speed);
  for (double t : {0.0, 0.13e-4, 0.71e-4, 1.52e-4}) {
    // For t = 0.71e-4 the turn is 0.355 of a period, which gives phi = 2.23 + 0.3 = 2.53 rad.
    const double phi = 2 * pi * speed * t + phase0;
    EXPECT_DOUBLE_EQ(Hc.phase(t), phi);
    const Matrix<complex> expected = static_at(gen, store, phi, 0.7);
    const Matrix<complex> complexH = at(Hc, gen, t), realH = at(Hr, gen, t);
    EXPECT_LT(max_distance(complexH, expected), 1e-8) << t;
    EXPECT_LT(max_distance(realH, expected), 1e-8) << t;
    EXPECT_LT(hermiticity_distance(complexH), 1e-9) << t;
    // periodic over the rotor period
    EXPECT_LT(max_distance(at(Hc, gen, t + period), complexH), 1e-7) << t;
    EXPECT_LT(max_distance(at(Hr, gen, t + 3 * period), realH), 1e-7) << t;
  }

  // the diagonal form, for weak couplings only
  const TensorStore weak = rotor_store(false);
  // This class yields energies without off-diagonal elements. With the proton pair coupled, the
  // static reference would contain flip-flop elements that it cannot represent.
  const BlockedDiagonalSpinningHamiltonian Hd(gen, weak, rotor, speed, phase0);
  for (double t : {0.0, 0.71e-4}) {
    const Matrix<complex> expected = static_at(gen, weak, 2 * pi * speed * t + phase0, 0.7);
    EXPECT_LT(max_distance(full_space(Hd(t), gen), expected), 1e-8) << t;
  }
}

TEST(BlockedSpinningHamiltonian, PeriodicPairFlagGivesTheSameHamiltonian) {
  // Terms built anew for every use (mla_isotropic, add_anisotropic) equal the cached ones.
  const spin_system sys = labelled_system({"1H", "1H", "13C", "15N"});
  const List<std::size_t> protons = list_of<std::size_t>({labeltonuc("1H")});
  // The three generators describe the same spin system: the first two block by proton and differ
  // in caching, and the third is given no nuclei to block by. Each result is expanded with its own
  // generator before it is compared.
  const SpinOpGenerator cached(sys, protons, 0);
  const SpinOpGenerator fresh(sys, protons, SpinOpGeneratorBase::nocache_flag);
  const SpinOpGenerator single(sys, SpinOpGeneratorBase::nocache_flag);
  const RotorInfo rotor(2, 0.7);
  const TensorStore store = rotor_store(true), weak = rotor_store(false);
  const BlockedMatrix<complex> noc;
  const BlockedMatrix<double> nor;
  for (double t : {0.0, 0.9e-4}) {
    // The cached complex result is the reference for the other variants at this time. Agreement
    // here shows consistency between the code paths, while the check against the static
    // Hamiltonian is made in the test above.
    const Matrix<complex> expected = at(
        BlockedSpinningHamiltonian<complex>(cached, store, rotor, noc, speed, phase0), cached, t);
    EXPECT_LT(max_distance(
                  at(BlockedSpinningHamiltonian<complex>(fresh, store, rotor, noc, speed, phase0),
                     fresh, t),
                  expected),
              1e-8);
    EXPECT_LT(
        max_distance(at(BlockedSpinningHamiltonian<double>(fresh, store, rotor, nor, speed, phase0),
                        fresh, t),
                     expected),
        1e-8);
    EXPECT_LT(max_distance(
                  at(BlockedSpinningHamiltonian<complex>(single, store, rotor, noc, speed, phase0),
                     single, t),
                  expected),
              1e-8);
    const BlockedDiagonalSpinningHamiltonian a(cached, weak, rotor, speed, phase0);
    const BlockedDiagonalSpinningHamiltonian b(fresh, weak, rotor, speed, phase0);
    EXPECT_LT(max_distance(full_space(a(t), cached), full_space(b(t), fresh)), 1e-8);
  }
}

TEST(BlockedSpinningHamiltonian, MagicAngleAverageIsIsotropic) {
  // Over a period at the magic angle every rank-2 term averages out: the mean of equally
  // spaced samples (exact for harmonics up to 2) is the static isotropic Hamiltonian.
  const spin_system sys = labelled_system({"1H", "1H", "13C", "15N"});
  const SpinOpGenerator gen(sys, list_of<std::size_t>({labeltonuc("1H")}), 0);
  const RotorInfo rotor(2, magic_angle);
  const TensorStore store = rotor_store(true);
  BlockedMatrix<complex> reference;
  // The proton pair keeps its scalar coupling of 12 in the reference, because an isotropic term
  // does not depend on the rotor angle and survives the average whole.
  add_Hamiltonian(reference, gen, isotropic_store(store, true));
  const BlockedSpinningHamiltonian<complex> Hc(gen, store, rotor, BlockedMatrix<complex>(), speed,
                                               phase0);
  const BlockedDiagonalSpinningHamiltonian Hd(gen, rotor_store(false), rotor, speed, phase0);
  // Eight equally spaced samples cancel a harmonic m unless m is a multiple of 8. For m = 2 the
  // phases advance by a quarter turn per sample and go round twice, so the sum is zero; fewer than
  // three samples would let harmonic 2 through.
  const int K = 8;
  Matrix<complex> mean = zero_matrix(gen.nstates()), static_mean = zero_matrix(gen.nstates());
  for (int k = 0; k < K; k++) {
    const double t = k * Hc.period() / K;
    mla(mean, 1.0 / K, at(Hc, gen, t));
    // Taking the angle from Hc.phase keeps phase0 in the static average, so both means sample the
    // same rotor positions.
    mla(static_mean, 1.0 / K, static_at(gen, store, Hc.phase(t), magic_angle));
  }
  EXPECT_LT(max_distance(mean, full_space(reference, gen)), 1e-8);
  EXPECT_LT(max_distance(static_mean, full_space(reference, gen)), 1e-8);
  ListList<double> energies;
  List<double> diagonal_mean(static_cast<long>(gen.nstates()), 0.0);
  for (int k = 0; k < K; k++) {
    // This call form writes into a list supplied by the caller, which is reused on each pass. The
    // sum goes into diagonal_mean, so overwriting energies loses nothing.
    Hd(energies, k * Hd.period() / K);
    const Matrix<complex> m = full_space(energies, gen);
    for (std::size_t s = 0; s < gen.nstates(); s++) diagonal_mean[s] += m(s, s).re / K;
  }
  ListList<double> weak_reference;
  // Passing false drops the proton pair's coupling, to match the weak store behind Hd. The shifts
  // are the same in both variants, so they can be read from the store made with true.
  add_Hamiltonian(weak_reference, gen, isotropic_store(store, false));
  const Matrix<complex> weak_ref = full_space(weak_reference, gen);
  for (std::size_t s = 0; s < gen.nstates(); s++)
    EXPECT_NEAR(diagonal_mean[s], weak_ref(s, s).re, 1e-8) << s;
}

TEST(BlockedSpinningHamiltonian, NonsecularTermsFollowTheRotor) {
  // An exact deuteron quadrupole coupled to a proton: every term non-secular in the 2H spin.
  const spin_system sys = labelled_system({"1H", "2H"});
  TensorStore store(2);
  store.set_quadrupole(1, rotate(axial(40000.0), Euler(0.4, 0.8, 0.0)), 0);
  store.set_coupling(dipole, 0, 1, rotate(axial(-3000.0), Euler(1.3, 0.2, 0.0)), 0.0);
  store.set(shift, 0, shift_tensor(10.0, 300.0, 0.2));
  // The generator is built from a structure derived from the store, unlike the tests above that
  // name the nuclei to block by. It must be made from the same system and store as the Hamiltonian
  // that uses it.
  const HamiltonianStructure exact(sys, store, no_kinds, 0);
  const SpinOpGenerator gen(exact, CrystalStructure());
  const RotorInfo rotor(2, 0.7);
  const BlockedSpinningHamiltonian<complex> H(gen, store, rotor, BlockedMatrix<complex>(), speed,
                                              phase0);
  for (double t : {0.0, 0.4e-4, 1.1e-4}) {
    const Matrix<complex> m = at(H, gen, t);
    EXPECT_LT(hermiticity_distance(m), 1e-9) << t;
    EXPECT_LT(max_distance(m, static_at(gen, store, H.phase(t), 0.7)), 1e-8) << t;
  }
  // The refusal comes from the constructor, which already adds the interactions of the store, so
  // building the real form is enough to trigger it. The complex form accepts the same generator
  // and store.
  expect_refusals({{"real",
                    [&] {
                      BlockedSpinningHamiltonian<double> R(gen, store, rotor,
                                                           BlockedMatrix<double>(), speed, 0.0);
                    },
                    "Failed", "Can't add non-secular interaction to this Hamiltonian"}});
}

// One 23Na spin with a quadrupole coupling and the generators of both second-order methods.
struct sodium_case {
  spin_system sys = labelled_system({"23Na"});
  TensorStore store = make_store();
  // The two structures differ just in this last argument, 0x80 here and 0 below; it selects which
  // second-order method the generators lead to.
  HamiltonianStructure classic{sys, store, no_kinds, 0x80};
  HamiltonianStructure generalised{sys, store, no_kinds, 0};
  SpinOpGenerator cgen{classic, CrystalStructure()};
  SpinOpGenerator ggen{generalised, CrystalStructure()};
  sodium_case() {
    // Second-order shifts scale inversely with the Larmor frequency, so the field has to be set
    // before a Hamiltonian is built from either generator.
    cgen.proton_frequency(300e6);
    ggen.proton_frequency(300e6);
  }
  static TensorStore make_store() {
    TensorStore s(1);
    s.set_quadrupole(0, rotate(axial(2e5), Euler(0.5, 1.1, 0.0)), 2);
    s.set(shift, 0, shift_tensor(200.0, 1500.0, 0.4));
    return s;
  }
};

TEST(BlockedSpinningHamiltonian, SecondOrderUnderSpinning) {
  // Classic diagonal, real and complex spinning = classic static at the rotor positions,
  // the corrections following the rotor in each; the generalised reduction of the full
  // spinning Hamiltonian agrees with them to second order.
  sodium_case na;
  // At the magic angle the rank-2 average vanishes but the rank-4 one does not: P4 is -7/18 there.
  // Second-order terms thus remain visible at all three angles.
  for (const double beta : {0.7, magic_angle, pi / 2}) {
    // The classic corrections are added as rank-4 terms and need the rank-4 rotor. The generalised
    // route starts from rank-2 interactions, so the smaller rotor is enough for it.
    const RotorInfo rank4(4, beta), rank2(2, beta);
    const BlockedDiagonalSpinningHamiltonian classic(na.cgen, na.store, rank4, speed, phase0);
    const BlockedSpinningHamiltonian<double> real(na.cgen, na.store, rank4,
                                                  BlockedMatrix<double>(), speed, phase0);
    const BlockedSpinningHamiltonian<complex> full(na.cgen, na.store, rank4,
                                                   BlockedMatrix<complex>(), speed, phase0);
    const BlockedDiagonalSpinningHamiltonian generalised(na.ggen, na.store, rank2, speed, phase0);
    // Folding multiplies pairs of rank-2 terms, and two harmonics of order up to 2 combine to
    // order up to 4. The result therefore has more harmonics than the rotor it was built from.
    EXPECT_EQ(generalised.block(0, 0).harmonics(), 4u);
    for (double t : {0.0, 0.3e-4, 1.7e-4, 0.61e-4}) {
      SCOPED_TRACE(::testing::Message() << "rotor angle " << beta << ", t " << t);
      const double phi = 2 * pi * speed * t + phase0;
      const TensorStore rotated(na.store, Euler(phi, beta, 0.0), false);
      ListList<double> expected;
      add_Hamiltonian(expected, na.cgen, rotated);
      const ListList<double> c = classic(t), g = generalised(t);
      const BlockedMatrix<double> r = real(t);
      const BlockedMatrix<complex> f = full(t);
      // A single spin 3/2 has 2 * 3/2 + 1 = 4 states, all in one block here, hence one row and the
      // loop over four energies.
      ASSERT_EQ(c.rows(), 1u);
      ASSERT_EQ(r.size(), 1u);
      ASSERT_EQ(f.size(), 1u);
      for (std::size_t k = 0; k < 4; k++) {
        EXPECT_NEAR(c(0, k), expected(0, k), 1e-7) << k;
        EXPECT_NEAR(r(0)(k, k), expected(0, k), 1e-7) << k;
        EXPECT_NEAR(f(0)(k, k).re, expected(0, k), 1e-7) << k;
        EXPECT_NEAR(f(0)(k, k).im, 0.0, 1e-7) << k;
        // The tolerance is ten times wider than for the classic forms, since this result comes
        // from a separate reduction and not from the same correction formulas.
        EXPECT_NEAR(g(0, k), expected(0, k), 1e-6) << k;
      }
    }
  }
  const double beta = 0.7;
  const RotorInfo rank2(2, beta);
  // harmonics up to 4 need a rotor of rank 4
  expect_refusals(
      {{"rank 2 rotor",
        [&] { BlockedDiagonalSpinningHamiltonian D(na.cgen, na.store, rank2, speed, 0.0); },
        "Failed", "add_Hquadrupolar2: second order corrections need a rotor of rank 4"},
       {"rank 2 rotor, real",
        [&] {
          BlockedSpinningHamiltonian<double> R(na.cgen, na.store, rank2, BlockedMatrix<double>(),
                                               speed, 0.0);
        },
        "Failed", "add_Hquadrupolar2: second order corrections need a rotor of rank 4"}});
}

TEST(BlockedSpinningHamiltonian, LifeCycle) {
  const spin_system pair = labelled_system({"1H", "13C"});
  const SpinOpGenerator gen(pair, list_of<std::size_t>({labeltonuc("1H")}), 0);
  const RotorInfo rotor(2, magic_angle);
  // Blocking by the proton splits the four states into two blocks of two, and the constant part
  // must have that shape.
  const std::size_t sizes[2] = {2, 2};
  const BaseList<std::size_t> blocks(2, const_cast<std::size_t*>(sizes));
  BlockedMatrix<complex> constant(blocks, complex(0.0));
  // Both off-diagonal elements are set to the same real value, which keeps the block Hermitian.
  constant(0)(0, 1) = constant(0)(1, 0) = complex(5.0);
  BlockedSpinningHamiltonian<complex> H(gen, rotor, constant, speed, 0.0);
  BlockedMatrix<complex> dest;
  ListList<double> rows;
  // With no interactions added, the diagonal form already evaluates to two rows of zeros, whereas
  // H refuses to be evaluated until its first filling.
  BlockedDiagonalSpinningHamiltonian D(gen, rotor, speed, 0.0);
  D(rows, 0.0);
  EXPECT_EQ(rows.rows(), 2u);
  EXPECT_EQ(testing::values_of(rows.row()), (std::vector<double>(4, 0.0)));
  BlockedMatrix<complex> three(
      BaseList<std::size_t>(3, const_cast<std::size_t*>(std::vector<std::size_t>{1, 2, 1}.data())),
      complex(1.0));
  expect_refusals({
      {"before", [&] { H(dest, 0.0); }, "Undefined", "BlockedSpinningHamiltonian()"},
      {"phase", [&] { H.phase(0.0); }, "Undefined", "RotorHolder: not initialised"},
  });
  EXPECT_TRUE(H.empty());
  // Filling from an empty store still creates the blocks. From then on H evaluates to its constant
  // part at any time, which the 1e-300 bound below checks as exact equality.
  H.implementation().interactions(TensorStore(2));
  EXPECT_FALSE(H.empty());
  for (double t : {0.0, 1e-5})
    EXPECT_LT(max_distance(full_space(H(t), gen), full_space(constant, gen)), 1e-300);
  // a destination of another block count is refused and left as it was
  expect_refusals(
      {{"blocks", [&] { H(three, 0.0); }, "Mismatch", "BlockedSpinningHamiltonian (3 vs. 2)"}});
  EXPECT_EQ(three(1)(0, 0), complex(1.0));

  // a second filling leaves only the second store's interactions
  TensorStore first(2), second(2);
  // The first store has a pure anisotropy on spin 1 and the second a pure isotropic shift on spin
  // 0, so anything left over from the first filling would show up in the comparison.
  first.set(shift, 1, shift_tensor(0.0, 3000.0, 0.0));
  second.set(shift, 0, shift_tensor(40.0, 0.0, 0.0));
  H.implementation().interactions(first);
  H.implementation().interactions(second);
  // add_Hamiltonian accumulates into its destination, so the reference starts as a copy of the
  // constant part.
  BlockedMatrix<complex> expected(constant);
  add_Hamiltonian(expected, gen, second);
  EXPECT_LT(max_distance(full_space(H(2e-5), gen), full_space(expected, gen)), 1e-12);

  // a new rotor phase shifts the time origin
  H.implementation().interactions(first);
  // A quarter period, 0.25/5000 = 5e-5 s, turns the rotor by pi/2. Setting that phase and
  // evaluating at t = 0 must give the same matrix, without a new filling.
  const Matrix<complex> later = full_space(H(0.25 / speed), gen);
  H.rotor_phase(pi / 2);
  EXPECT_LT(max_distance(full_space(H(0.0), gen), later), 1e-9);
  EXPECT_DOUBLE_EQ(H.phase(0.0), pi / 2);

  // a copy shares the rotor and the generator but no storage
  BlockedSpinningHamiltonian<complex> copy(H);
  // The address is that of the caller's rotor, so the rotor must outlive the Hamiltonian and its
  // copies.
  EXPECT_EQ(&copy.block(0, 0).rotor_info(), &rotor);
  copy.implementation().interactions(second);
  EXPECT_LT(max_distance(full_space(H(0.0), gen), later), 1e-9);

  // a zero speed is refused when the blocks are made
  BlockedSpinningHamiltonian<double> still(gen, rotor, BlockedMatrix<double>(), 0.0, 0.0);
  expect_refusals({{"speed", [&] { still.implementation().interactions(first); },
                    "Invalid parameter", "Rotor speed cannot be zero"}});
  const std::string listing = testing::printed(D.implementation());
  EXPECT_EQ(listing, "\n");
  D.implementation().interactions(first);
  EXPECT_EQ(testing::printed(D.implementation()).substr(0, 9), "Block 0:\n");
}

TEST(BlockedSpinningHamiltonian, SharedSamplerRestartsAtItsSeed) {
  const spin_system pair = labelled_system({"1H", "13C"});
  const SpinOpGenerator gen(pair, list_of<std::size_t>({labeltonuc("1H")}), 0);
  const RotorInfo rotor(2, magic_angle);
  IntervalSampler sampler(false, 1e-6);
  // These draws move the sampler on from its initial state. The Hamiltonian built below must bring
  // it back to the state of a sampler seeded with 1, or the next draw would not match that of the
  // fresh one.
  for (int k = 0; k < 5; k++) sampler(0.0, 1e-5);
  BlockedSpinningHamiltonian<double> H(gen, rotor, sampler, BlockedMatrix<double>(), speed, 0.0);
  H.implementation().interactions(TensorStore(2));
  IntervalSampler fresh(false, 1e-6);
  fresh.seed(1);
  EXPECT_DOUBLE_EQ(sampler(0.0, 1e-5), fresh(0.0, 1e-5));
  // The blocks point at the caller's sampler and hold no copy, so it has to outlive H and its
  // state is shared with other users.
  EXPECT_EQ(H.block(1, 0).sampler(), &sampler);
}

}  // namespace BlockedSpinningHamiltonian_test
}  // namespace korvex
