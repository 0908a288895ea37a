// Propagation over intervals of constant RF for each Hamiltonian type: eigenvalue phases,
// steps of the spinning forms, the empty cases, the Chebyshev and quadrupolar paths, the
// jittered sampler and the real RF form.
#include "korvex/NMR/BaseMetaPropagator"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/NMR/BaseSequencePropagator"
#include "korvex/NMR/HamiltonianStructure"
#include "korvex/NMR/IntervalSampler"
#include "korvex/NMR/blocked_propagator"
#include "korvex/NMR/nonsecular_propagation"
#include "korvex/NMR/nuclei"
#include "korvex/NMR/propagator"
#include "korvex/NMR/second_order_propagation"
#include "korvex/chebyshev_propagator"
#include "../contents_testing.h"
#include "../list_testing.h"
#include "../partition_testing.h"
#include "../propagator_testing.h"
#include "hamiltonian_testing.h"
#include "sequence_testing.h"

namespace korvex {
namespace BaseMetaPropagator_sequences_test {

using hamiltonian_testing::axial;
using hamiltonian_testing::labelled_system;
using sequence_testing::owned;
using sequence_testing::rf_hamiltonian;
using testing::expect_refusals;
using testing::list_of;
using testing::max_difference;
using testing::plain_product;
using testing::reference_propagator;
using testing::unitarity_error;

using TensorStore = HamiltonianStore<Tensor<complex>>;
// Passed as the last constructor argument by each propagator built here; the accuracy limits of
// the comparisons are written out separately.
constexpr double tol = 1e-9;
const List<std::size_t> no_kinds;
// Each test starts its own generator from this seed, so its matrices do not depend on which other
// tests ran.
constexpr unsigned seed = 9127;

// A sequence propagator over H with one empty channel: only its evaluation functions are
// used here.
template <class H>
struct Evaluator {
  // Declared before prop, which is built from a pointer into this vector; members are initialised
  // in order of declaration.
  std::vector<Sequence> seqs{Sequence(0.0)};
  BaseSequencePropagator<H> prop;
  Evaluator(const H& hamiltonian, double dt, int flags = 0)
      : prop(hamiltonian, BaseList<Sequence>(1, seqs.data()), 0, flags, dt, 0.0, 0.0, tol) {}
};

// Draws the blocks in order from the caller's generator, so two calls in a row give different
// matrices and changing the order of calls changes the numbers.
BlockedMatrix<complex> random_blocked(std::mt19937_64& rng, const BaseList<std::size_t>& sizes,
                                      double scale) {
  BlockedMatrix<complex> B(sizes);
  for (std::size_t b = 0; b < sizes.size(); b++)
    B[b] = testing::random_hermitian<complex>(rng, sizes[b], scale);
  return B;
}

TEST(SequenceEvaluation, DiagonalStaticPhases) {
  const spin_system sys = labelled_system({"1H"});
  const SpinOpGenerator gen(sys);
  BlockedDiagonalStaticHamiltonian H(gen);
  H.implementation().create(gen.blocksizes(), 0.0);
  // Only the second state gets an energy. The interval of 2.5e-4 s at 1000 Hz is a quarter turn,
  // and exp(-2 pi i / 4) = -i, the value expected at (1,1).
  H.implementation()(0)(1) = 1000.0;
  const Evaluator<BlockedDiagonalStaticHamiltonian> e(H, 0.0);
  EXPECT_TRUE(e.prop.isstatic());
  EXPECT_EQ(e.prop.hamiltonian_period(), 0.0);
  Matrix<complex> expected = sequence_testing::identity(2);
  expected(1, 1) = complex(0.0, -1.0);
  // There is a single block, so asking for block 0 and for all blocks (-1) must agree, both
  // through propagator_ and through the interval form without RF.
  for (const int k : {0, -1}) {
    BlockedMatrix<complex> U;
    e.prop.propagator_(U, H, k, 1e-4, 3.5e-4, 0.0);
    ASSERT_EQ(U.size(), 1u) << k;
    EXPECT_LT(max_difference(owned(U[0]), expected), 1e-14) << k;
    BlockedMatrix<complex> V;
    e.prop.interval_propagator_(V, H, BlockedMatrix<complex>(), k, 1e-4, 3.5e-4, 0.0);
    EXPECT_LT(max_difference(owned(V[0]), expected), 1e-14) << k;
  }
  // with RF, at first order: exp of RF plus energies
  std::mt19937_64 rng(seed);
  const BlockedMatrix<complex> Hrf = random_blocked(rng, gen.blocksizes(), 3e3);
  BlockedMatrix<complex> U;
  e.prop.interval_propagator_(U, H, Hrf, -1, 0.0, 2e-4, 0.0);
  // The reference adds the energies to the RF matrix by hand: 1000 Hz on the second diagonal
  // element and nothing on the first, whose energy is zero.
  Matrix<complex> sum = owned(Hrf[0]);
  sum(1, 1) += complex(1000.0);
  EXPECT_LT(max_difference(owned(U[0]), reference_propagator(sum, 2e-4)), 1e-12);
}

// 23Na with a quadrupole coupling of the given order, Zeeman energies at 300 MHz.
struct Sodium {
  // The order of the members matters: the structure is built from the system and the store, and
  // the generator from the structure.
  spin_system sys = labelled_system({"23Na"});
  TensorStore store;
  HamiltonianStructure structure;
  SpinOpGenerator gen;
  explicit Sodium(int order)
      : store(make(order)), structure(sys, store, no_kinds, 0), gen(structure, CrystalStructure()) {
    gen.proton_frequency(300e6);
  }
  // Static, because it runs while the object is still being built and must not read its members.
  static TensorStore make(int order) {
    TensorStore s(1);
    s.set_quadrupole(0, rotate(axial(2e5), Euler(0.5, 1.1, 0.0)), order);
    return s;
  }
};

TEST(SequenceEvaluation, DiagonalTypesAtSecondOrder) {
  const Sodium na(2);
  ASSERT_EQ(na.gen.quadrupole_order(), 2u);
  BlockedDiagonalStaticHamiltonian H(na.gen);
  H.implementation().create(na.gen.blocksizes(), 0.0);
  // States 1 and 3 turn by a quarter in 2.5e-4 s, so the odd diagonal elements become -i and the
  // even ones stay 1.
  H.implementation()(0)(1) = H.implementation()(0)(3) = 1000.0;
  const Evaluator<BlockedDiagonalStaticHamiltonian> e(H, 0.0);
  BlockedMatrix<complex> U;
  e.prop.interval_propagator_(U, H, BlockedMatrix<complex>(), 0, 0.0, 2.5e-4, 0.0);
  ASSERT_EQ(U.size(), 1u);
  for (std::size_t j = 0; j < 4; j++)
    EXPECT_LT(abs(U[0](j, j) - (j % 2 ? complex(0.0, -1.0) : complex(1.0))), 1e-14) << j;
  // One coupling between states 0 and 1, set on both sides of the diagonal to keep the matrix
  // hermitian. It makes the RF non-empty, which is what the refusals depend on.
  BlockedMatrix<complex> Hrf(na.gen.blocksizes(), complex(0.0));
  Hrf[0](0, 1) = Hrf[0](1, 0) = complex(2e3);
  // Both texts are compared with the messages raised, so their spelling must stay as it is.
  const char* order_text =
      "Second order/exact quadrupolar Hamiltonian requested from diagonal Hamiltonian";
  const char* rf_text = "Non-secular Hamilonian requested from diagonal Hamiltonian";
  BlockedMatrix<complex> V;
  // Without RF a single block is accepted, as shown above, and all blocks are refused. With RF
  // both forms are refused, and with another error class.
  expect_refusals(
      {{"all blocks", [&] { e.prop.interval_propagator_(V, H, BlockedMatrix<complex>(), -1, 0.0, 1e-4, 0.0); },
        "Failed", order_text},
       {"RF, all blocks", [&] { e.prop.interval_propagator_(V, H, Hrf, -1, 0.0, 1e-4, 0.0); },
        "Internal error", rf_text},
       {"RF, one block", [&] { e.prop.interval_propagator_(V, H, Hrf, 0, 0.0, 1e-4, 0.0); },
        "Internal error", rf_text}});

  // the diagonal spinning type likewise
  const RotorInfo rotor(2, 0.7);
  const BlockedDiagonalSpinningHamiltonian D(na.gen, na.store, rotor, 5000.0, 0.2);
  BlockedMatrix<complex> W;
  // The Hamiltonian is an argument of the evaluation functions, so a propagator built for the
  // static type can evaluate the spinning one. This call has no RF and asks for one block, the
  // accepted combination.
  e.prop.interval_propagator_(W, D, BlockedMatrix<complex>(), 0, 0.0, 1e-4, 1e-6);
  EXPECT_LT(unitarity_error(owned(W[0])), 1e-12);
  expect_refusals(
      {{"spinning all blocks", [&] { e.prop.interval_propagator_(V, D, BlockedMatrix<complex>(), -1, 0.0, 1e-4, 1e-6); },
        "Failed", order_text},
       {"spinning RF", [&] { e.prop.interval_propagator_(V, D, Hrf, 0, 0.0, 1e-4, 1e-6); },
        "Internal error", rf_text}});
}

// A spinning proton pair with CSAs and a dipolar coupling.
struct ProtonPair {
  // gen is built from sys and so has to follow it.
  spin_system sys = labelled_system({"1H", "1H"});
  SpinOpGenerator gen{sys};
  RotorInfo rotor{2, magic_angle};
  TensorStore store = sequence_testing::pair_store();
};

TEST(SequenceEvaluation, SpinningSteps) {
  const ProtonPair p;
  const BlockedSpinningHamiltonian<complex> H(p.gen, p.store, p.rotor, BlockedMatrix<complex>(),
                                              10e3, 0.3);
  const double dt = 1e-6, t1 = 3e-6;
  const Evaluator<BlockedSpinningHamiltonian<complex>> e(H, dt);
  const BlockedMatrix<complex> Hrf(rf_hamiltonian(p.gen, "1H", 40e3, 0.4));
  // One step of the reference: the Hamiltonian is sampled at the middle of the step, the RF is
  // added, and the sum is held constant over the length s.
  auto step = [&](double a, double s) {
    BlockedMatrix<complex> Ht;
    H(Ht, a + 0.5 * s);
    return reference_propagator(sequence_testing::sum(owned(Ht[0]), owned(Hrf[0])), s);
  };
  BlockedMatrix<complex> U;
  // 2.5 steps make two whole ones and a half one. The last runs from t1 + 2 dt and is sampled at
  // t1 + 2.25 dt, its own midpoint, not at that of a full step.
  e.prop.Hadded_propagator_(U, H, Hrf, -1, t1, t1 + 2.5 * dt, dt);
  // Later steps multiply from the left.
  const Matrix<complex> expected =
      plain_product(step(t1 + 2 * dt, 0.5 * dt), plain_product(step(t1 + dt, dt), step(t1, dt)));
  EXPECT_LT(max_difference(owned(U[0]), expected), 1e-12);
  EXPECT_LT(unitarity_error(owned(U[0])), 1e-12);
  // a remainder within 1e-9 s of the step is one step
  e.prop.Hadded_propagator_(U, H, Hrf, 0, t1, t1 + dt + 0.5e-9, dt);
  EXPECT_LT(max_difference(owned(U[0]), step(t1, dt + 0.5e-9)), 1e-12);
  // no interval: the identity, whatever U held
  e.prop.Hadded_propagator_(U, H, Hrf, -1, t1, t1 + 0.5e-9, dt);
  EXPECT_EQ(U.size(), 0u);

  // Filled with a known value, so that it shows whether the refused call had already written to
  // its output.
  BlockedMatrix<complex> kept(List<std::size_t>(1, 4), complex(7.0));
  expect_refusals({{"negative", [&] { e.prop.Hadded_propagator_(kept, H, Hrf, -1, t1, t1 - 1e-6, dt); },
                    "Internal error", "Negative delay!"}});
  EXPECT_EQ(kept[0](2, 3), complex(7.0));
}

TEST(SequenceEvaluation, EmptyHamiltonianAndRF) {
  // 1H and 13C blocked by the carbon: two blocks
  const spin_system sys = labelled_system({"1H", "13C"});
  // Blocking by the carbon splits the four states into two blocks of two.
  const SpinOpGenerator gen(sys, list_of<std::size_t>({labeltonuc("13C")}), 0);
  ASSERT_EQ(gen.blocksizes().size(), 2u);
  // Left without contents, which means no interactions at all, not a matrix of zeros.
  const BlockedStaticHamiltonian<complex> empty(gen);
  const Evaluator<BlockedStaticHamiltonian<complex>> e(empty, 0.0);
  // Starts with stale values of the right shape, so that a call which left U alone would be
  // noticed.
  BlockedMatrix<complex> U(List<std::size_t>(2, 2), complex(3.0));
  e.prop.interval_propagator_(U, empty, BlockedMatrix<complex>(), -1, 0.0, 1e-4, 0.0);
  EXPECT_EQ(U.size(), 0u);
  // Unlike interval_propagator_, which reports the identity as an empty matrix, propagator_ writes
  // identity blocks with the generator's sizes. The comparison is exact, as nothing is computed.
  e.prop.propagator_(U, empty, -1, 0.0, 1e-4, 0.0);
  ASSERT_EQ(U.size(), 2u);
  for (std::size_t b = 0; b < 2; b++)
    EXPECT_EQ(max_difference(owned(U[b]), sequence_testing::identity(2)), 0.0) << b;

  std::mt19937_64 rng(seed);
  const BlockedMatrix<complex> Hrf = random_blocked(rng, gen.blocksizes(), 4e3);
  BlockedMatrix<complex> one;
  // Asking for block 1 gives a result with a single block, stored at index 0 and computed from
  // Hrf[1].
  e.prop.interval_propagator_(one, empty, Hrf, 1, 0.0, 1e-4, 0.0);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_LT(max_difference(owned(one[0]), reference_propagator(owned(Hrf[1]), 1e-4)), 1e-12);
  BlockedMatrix<complex> all;
  e.prop.interval_propagator_(all, empty, Hrf, -1, 0.0, 1e-4, 0.0);
  ASSERT_EQ(all.size(), 2u);
  for (std::size_t b = 0; b < 2; b++)
    EXPECT_LT(max_difference(owned(all[b]), reference_propagator(owned(Hrf[b]), 1e-4)), 1e-12);
}

TEST(SequenceEvaluation, ChebyshevForAllBlocksOnly) {
  const spin_system sys = labelled_system({"1H", "1H", "13C"});
  const SpinOpGenerator gen(sys, list_of<std::size_t>({labeltonuc("13C")}), 0);
  std::mt19937_64 rng(seed);
  BlockedStaticHamiltonian<complex> H(gen);
  // The cast to the base lets a plain blocked matrix be assigned to the contents of the
  // Hamiltonian.
  static_cast<BlockedMatrix<complex>&>(H.implementation()) =
      random_blocked(rng, gen.blocksizes(), 5e3);
  const BlockedMatrix<complex> Hrf = random_blocked(rng, gen.blocksizes(), 2e4);
  // The flag sets the method for the whole propagator, yet it takes effect only when all blocks
  // are asked for; a single block is still diagonalised.
  const Evaluator<BlockedStaticHamiltonian<complex>> e(H, 0.0, BaseMetaPropagator::chebyshev_flag);
  const double d = 2e-6;
  BlockedMatrix<complex> one, all;
  e.prop.interval_propagator_(one, H, Hrf, 1, 0.0, d, 0.0);
  e.prop.interval_propagator_(all, H, Hrf, -1, 0.0, d, 0.0);
  for (std::size_t b = 0; b < 2; b++) {
    const Matrix<complex> S = sequence_testing::sum(owned(H.implementation()[b]), owned(Hrf[b]));
    // Both methods are run directly on the same sum. The result for all blocks must match the
    // Chebyshev one to 1e-14, and the diagonalised one only to 1e-8.
    Matrix<complex> by_diagonalising, by_chebyshev;
    propagator(by_diagonalising, S, d);
    chebyshev_propagator(by_chebyshev, S, nullptr, d);
    EXPECT_LT(max_difference(owned(all[b]), by_chebyshev), 1e-14) << b;
    EXPECT_LT(max_difference(owned(all[b]), by_diagonalising), 1e-8) << b;
    if (b == 1) {
      EXPECT_LT(max_difference(owned(one[0]), by_diagonalising), 1e-14);
      // Shows that the two references are not the same numbers, so the close comparisons are made
      // with two distinct results.
      EXPECT_GT(max_difference(by_chebyshev, by_diagonalising), 1e-15);
    }
  }
}

TEST(SequenceEvaluation, QuadrupolarOrdersKeepTheRFApart) {
  std::mt19937_64 rng(seed);
  // Order 2 goes through the second-order functions, which need the Zeeman groups as well as the
  // energies; order 0 goes through the _ns functions, which take the energies alone.
  for (const int order : {2, 0}) {
    const Sodium na(order);
    ASSERT_EQ(na.gen.quadrupole_order(), static_cast<std::size_t>(order));
    BlockedStaticHamiltonian<complex> H(na.gen);
    static_cast<BlockedMatrix<complex>&>(H.implementation()) =
        random_blocked(rng, na.gen.blocksizes(), 3e4);
    const BlockedMatrix<complex> Hrf = random_blocked(rng, na.gen.blocksizes(), 2e4);
    const Evaluator<BlockedStaticHamiltonian<complex>> e(H, 0.0);
    const double d = 7e-6;
    BlockedMatrix<complex> all, one, direct;
    // The interval starts at 1e-5 s, but the Hamiltonian is static, so only the length d may
    // count. The direct calls below are given nothing but d.
    e.prop.interval_propagator_(all, H, Hrf, -1, 1e-5, 1e-5 + d, 0.0);
    e.prop.interval_propagator_(one, H, Hrf, 0, 1e-5, 1e-5 + d, 0.0);
    if (order == 2)
      propagator_second_rf(direct, H.implementation(), Hrf, na.gen.zeeman_groups(),
                           na.gen.zeeman(), d);
    else
      propagator_Hrf_ns(direct, H.implementation(), Hrf, na.gen.zeeman(), d);
    EXPECT_LT(max_difference(owned(all[0]), owned(direct[0])), 1e-12) << order;
    EXPECT_LT(max_difference(owned(one[0]), owned(direct[0])), 1e-12) << order;
    EXPECT_LT(unitarity_error(owned(all[0])), 1e-12) << order;
    // the sum taken to second order would be another propagator
    if (order == 2) {
      // The counter-check: with the RF added to the Hamiltonian before the second-order treatment,
      // the result is off by more than 1e-3. Merging the two matrices early would therefore be a
      // real error.
      BlockedMatrix<complex> summed = H.implementation();
      summed += Hrf;
      BlockedMatrix<complex> added;
      propagator_second(added, summed, na.gen.zeeman_groups(), na.gen.zeeman(), d);
      EXPECT_GT(max_difference(owned(added[0]), owned(direct[0])), 1e-3);
    }

    // without RF, every block
    BlockedMatrix<complex> alone, alone_direct;
    // Without RF the functions that take no RF matrix must be reached, again one for each order.
    e.prop.interval_propagator_(alone, H, BlockedMatrix<complex>(), -1, 0.0, d, 0.0);
    if (order == 2)
      propagator_second(alone_direct, H.implementation(), na.gen.zeeman_groups(), na.gen.zeeman(),
                        d);
    else
      propagator_ns(alone_direct, H.implementation(), na.gen.zeeman(), d);
    EXPECT_LT(max_difference(owned(alone[0]), owned(alone_direct[0])), 1e-12) << order;
  }
}

TEST(SequenceEvaluation, JitteredSamplerContinuesInClones) {
  const ProtonPair p;
  IntervalSampler jitter(false, 1e-7);
  BlockedSpinningHamiltonian<complex> H(p.gen, p.rotor, jitter, BlockedMatrix<complex>(), 10e3, 0.3);
  // The interactions are added after construction, since this constructor takes the sampler
  // instead of the store.
  H.implementation().interactions(p.store);
  const double dt = 1e-6;
  const Evaluator<BlockedSpinningHamiltonian<complex>> e(H, dt);
  const BlockedMatrix<complex> Hrf(rf_hamiltonian(p.gen, "1H", 40e3, 0.4));
  BlockedMatrix<complex> first, second, cloned;
  // Uses up part of the jitter sequence, so that the clone is taken in the middle of it and not at
  // its start.
  e.prop.RF_propagator_(first, H, Hrf, -1, 0.0, 20e-6, dt);
  const std::unique_ptr<BaseSequencePropagator_> copy(e.prop.clone());
  e.prop.RF_propagator_(second, H, Hrf, -1, 0.0, 20e-6, dt);
  copy->RF_propagator_(cloned, H, Hrf, -1, 0.0, 20e-6, dt);
  // The same interval gives another propagator the second time, so the jitter went on and did not
  // restart.
  EXPECT_GT(max_difference(owned(first[0]), owned(second[0])), 1e-6);
  // The clone carries on from the point where it was copied and repeats the original's draws
  // exactly, hence no tolerance. All calls share one H, so the advancing state goes with the
  // propagator.
  EXPECT_EQ(max_difference(owned(second[0]), owned(cloned[0])), 0.0);
  EXPECT_LT(unitarity_error(owned(second[0])), 1e-12);
}

TEST(SequenceEvaluation, RealRFEqualsComplexRF) {
  const ProtonPair p;
  const BlockedSpinningHamiltonian<double> H(p.gen, p.store, p.rotor, BlockedMatrix<double>(),
                                             10e3, 0.3);
  const double dt = 0.5e-6;
  const Evaluator<BlockedSpinningHamiltonian<double>> e(H, dt);
  // At phase 0 the RF matrix is real, so dropping the imaginary parts below loses nothing and both
  // forms describe the same field.
  const Matrix<complex> rf = rf_hamiltonian(p.gen, "1H", 40e3, 0.0);
  Matrix<double> real_rf(static_cast<long>(rf.rows()), static_cast<long>(rf.cols()));
  for (std::size_t i = 0; i < rf.rows(); i++)
    for (std::size_t j = 0; j < rf.cols(); j++) real_rf(i, j) = real(rf(i, j));
  const BlockedMatrix<complex> complex_Hrf(rf);
  const BlockedMatrix<double> real_Hrf(real_rf);
  for (const int k : {-1, 0}) {
    BlockedMatrix<complex> from_real, from_complex;
    // The interval of 13.3 us is no multiple of the 0.5 us step: 26 steps leave 0.3 us, so a
    // shortened last step is compared as well.
    e.prop.RF_propagator_(from_real, H, real_Hrf, k, 1e-6, 14.3e-6, dt);
    e.prop.RF_propagator_(from_complex, H, complex_Hrf, k, 1e-6, 14.3e-6, dt);
    EXPECT_LT(max_difference(owned(from_real[0]), owned(from_complex[0])), 1e-12) << k;
    EXPECT_LT(unitarity_error(owned(from_real[0])), 1e-12) << k;
  }
}

// A real spinning Hamiltonian under real RF, stepped: blocks of two states (closed form),
// three and four (the Cayley-Hamilton sums), eight (the cosine and sine series) against the
// product of the steps' exponentials in long double.
TEST(SequenceEvaluation, RealStepsOfEverySize) {
  using hamiltonian_testing::shift_tensor;
  // The last number is (2I + 1) to the power of the spins: 2 and 3 for one spin of 1/2 and of 1,
  // then 4 and 8 for two and three protons. The assertions below confirm it, because the block
  // size selects the method under test.
  const struct {
    std::size_t spins;
    const char* nucleus;
    std::size_t states;
  } cases[] = {{1, "1H", 2}, {1, "2H", 3}, {2, "1H", 4}, {3, "1H", 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.states);
    const spin_system sys(c.spins, spin(c.nucleus));
    const SpinOpGenerator gen(sys);
    ASSERT_EQ(gen.blocksizes().size(), 1u);
    ASSERT_EQ(gen.blocksizes()[0], c.states);
    const std::size_t n = c.spins;
    TensorStore store(n);
    // The first argument gives 700, -200 and -1100 for the three spins, and the angles vary too,
    // so no two spins are alike and the blocks have no accidental degeneracy from equal shifts.
    for (std::size_t i = 0; i < n; i++)
      store.set(1, i, rotate(shift_tensor(700.0 - 900.0 * i, 5000.0, 0.4), Euler(0.3 * i, 0.5, 0.9)));
    // Neighbours only: no coupling for one spin, one for two and two for three.
    for (std::size_t i = 0; i + 1 < n; i++)
      store.set_coupling(2, i, i + 1, rotate(axial(-12000.0), Euler(0.4, 0.9 - 0.2 * i, 0.0)), 0.0);
    const RotorInfo rotor(2, magic_angle);
    const BlockedSpinningHamiltonian<double> H(gen, store, rotor, BlockedMatrix<double>(), 10e3,
                                               0.3);
    const double dt = 1e-6, t1 = 2e-6;
    const Evaluator<BlockedSpinningHamiltonian<double>> e(H, dt);
    const Matrix<complex> rf = rf_hamiltonian(gen, c.nucleus, 60e3, 0.0);
    Matrix<double> real_rf(static_cast<long>(rf.rows()), static_cast<long>(rf.cols()));
    for (std::size_t i = 0; i < rf.rows(); i++)
      for (std::size_t j = 0; j < rf.cols(); j++) real_rf(i, j) = real(rf(i, j));
    const BlockedMatrix<double> Hrf(real_rf);
    // The reference adds the real Hamiltonian to the complex RF matrix element by element, at the
    // midpoint of the step as before.
    auto step = [&](double a, double s) {
      BlockedMatrix<double> Ht;
      H(Ht, a + 0.5 * s);
      Matrix<complex> sum(rf);
      for (std::size_t i = 0; i < sum.rows(); i++)
        for (std::size_t j = 0; j < sum.cols(); j++) sum(i, j) += complex(Ht[0](i, j));
      return reference_propagator(sum, s);
    };
    const Matrix<complex> expected =
        plain_product(step(t1 + 2 * dt, 0.5 * dt), plain_product(step(t1 + dt, dt), step(t1, dt)));
    for (const int k : {-1, 0}) {
      BlockedMatrix<complex> U;
      e.prop.Hadded_propagator_(U, H, Hrf, k, t1, t1 + 2.5 * dt, dt);
      ASSERT_EQ(U.size(), 1u) << k;
      // A limit of a few units of rounding for three multiplied steps; a reference in plain double
      // precision could use it up by itself.
      EXPECT_LT(max_difference(owned(U[0]), expected), 2e-15) << k;
      EXPECT_LT(unitarity_error(owned(U[0])), 2e-15) << k;
    }
  }
}

TEST(SequenceEvaluation, SpinningRefusesMissingStep) {
  const ProtonPair p;
  const BlockedSpinningHamiltonian<complex> H(p.gen, p.store, p.rotor, BlockedMatrix<complex>(),
                                              10e3, 0.3);
  std::vector<Sequence> seqs{Sequence(0.0)};
  const char* text =
      "SequencePropagator: integration timestep unspecified for time-dependent Hamiltonian";
  // NaN belongs to the list because each comparison with it is false: a test written as dt <= 0
  // would let it pass.
  for (const double dt : {0.0, -1e-6, std::nan("")})
    expect_refusals({{"step", [&] {
                        // The refusal comes from the constructor, so no propagator with such a
                        // step exists to be evaluated.
                        BaseSequencePropagator<BlockedSpinningHamiltonian<complex>> bad(
                            H, BaseList<Sequence>(1, seqs.data()), 0, 0, dt, 0.0, 0.0, tol);
                      },
                      "Invalid parameter", text}});
}

}  // namespace BaseMetaPropagator_sequences_test
}  // namespace korvex
