// The sequence propagator of each Hamiltonian type: an empty Hamiltonian without RF gives
// the empty (identity) propagator, with RF the propagator of the RF alone; static types are
// static with period 0, spinning ones carry the rotor period; a clone evaluates exactly as
// its source and shares its Hamiltonian.
#include "korvex/NMR/BaseSequencePropagator"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "korvex/NMR/RFEvent"
#include "korvex/NMR/nuclei"
#include "../contents_testing.h"
#include "../list_testing.h"
#include "../partition_testing.h"
#include "../propagator_testing.h"
#include "hamiltonian_testing.h"
#include "sequence_testing.h"

namespace korvex {
namespace BaseSequencePropagator_hamiltonians_test {

using hamiltonian_testing::axial;
using hamiltonian_testing::labelled_system;
using hamiltonian_testing::shift_tensor;
using sequence_testing::owned;
using testing::max_difference;
using testing::reference_propagator;
using testing::unitarity_error;

using TensorStore = HamiltonianStore<Tensor<complex>>;
constexpr std::size_t shift = 1, dipole = 2;
constexpr double tol = 1e-9, dt = 1e-6;
constexpr double pi = sequence_testing::pi;

// The propagator with its RF Hamiltonian within reach.
template <class H>
struct Probe : BaseSequencePropagator<H> {
  using BaseSequencePropagator<H>::BaseSequencePropagator;
  // The base depends on H, so the member is found only through this->. Setting it directly gives
  // an RF Hamiltonian without placing any pulse on the channel.
  void set_rf(const BlockedMatrix<complex>& Hrf) { this->current_rf_ = Hrf; }
};

// 1H beside 13C blocked by the carbon: two blocks of two states.
struct Pair {
  // Members are initialised in the order written: gen is built from sys, so sys has to stay first.
  spin_system sys = labelled_system({"1H", "13C"});
  SpinOpGenerator gen{sys, testing::list_of<std::size_t>({labeltonuc("13C")}), 0};
  RotorInfo rotor{2, magic_angle};
  std::vector<Sequence> seqs{Sequence(0.0)};
  BaseList<Sequence> channels() { return BaseList<Sequence>(1, seqs.data()); }
};

// The fixed seed gives the same matrices on each call, so all four Hamiltonian types are tested
// against identical RF. One Hermitian matrix is drawn per block, sized from the generator.
BlockedMatrix<complex> random_rf(const SpinOpGenerator& gen) {
  std::mt19937_64 rng(4711);
  BlockedMatrix<complex> B(gen.blocksizes());
  for (std::size_t b = 0; b < B.size(); b++)
    B[b] = testing::random_hermitian<complex>(rng, gen.blocksizes()[b], 3e4);
  return B;
}

// Checks one Hamiltonian type with nothing in it, first without RF and then with RF alone. The
// name only labels failures, since the same checks run for four types.
template <class H>
void expect_empty_hamiltonian(const char* name, const H& empty, Pair& p) {
  ASSERT_TRUE(empty.empty()) << name;
  Probe<H> prop(empty, p.channels(), 0, 0, dt, 0.0, 0.0, tol);
  const double t1 = 13e-6, t2 = 41e-6;
  // no RF: the identity, as an empty propagator, for all blocks and for one
  for (const int k : {-1, 0, 1}) {
    // U starts as two 2 x 2 blocks filled with 3, so a size of 0 afterwards can only come from the
    // call clearing it. Block number -1 asks for all blocks.
    BlockedMatrix<complex> U(List<std::size_t>(2, 2), complex(3.0));
    prop.interval_propagator(U, t1, t2, k);
    EXPECT_EQ(U.size(), 0u) << name << " block " << k;
  }
  // RF alone: exp(-2 pi i Hrf (t2 - t1)) block by block
  const BlockedMatrix<complex> Hrf = random_rf(p.gen);
  prop.set_rf(Hrf);
  BlockedMatrix<complex> all;
  prop.interval_propagator(all, t1, t2, -1);
  ASSERT_EQ(all.size(), 2u) << name;
  for (std::size_t b = 0; b < 2; b++) {
    // The reference needs only the length of the interval, here 41 - 13 = 28 us, because the RF
    // Hamiltonian is constant over it.
    const Matrix<complex> expected = reference_propagator(owned(Hrf[b]), t2 - t1);
    EXPECT_LT(max_difference(owned(all[b]), expected), 1e-12) << name << " block " << b;
    EXPECT_LT(unitarity_error(owned(all[b])), 1e-12) << name << " block " << b;
    // A lower bound as well: if the RF were ignored on both sides, two identities would agree and
    // the checks above would pass.
    EXPECT_GT(max_difference(owned(all[b]), sequence_testing::identity(2)), 0.1) << name;
    BlockedMatrix<complex> one;
    // Asking for one block gives a result of size 1, so block b is found at index 0 and not at b.
    prop.interval_propagator(one, t1, t2, static_cast<int>(b));
    ASSERT_EQ(one.size(), 1u) << name << " block " << b;
    EXPECT_LT(max_difference(owned(one[0]), expected), 1e-12) << name << " block " << b;
  }
}

TEST(BaseSequencePropagatorTypes, EmptyHamiltonian) {
  Pair p;
  expect_empty_hamiltonian("static real", BlockedStaticHamiltonian<double>(p.gen), p);
  expect_empty_hamiltonian("static complex", BlockedStaticHamiltonian<complex>(p.gen), p);
  expect_empty_hamiltonian(
      "spinning real",
      BlockedSpinningHamiltonian<double>(p.gen, p.rotor, BlockedMatrix<double>(), 1e4, 0.0), p);
  expect_empty_hamiltonian(
      "spinning complex",
      BlockedSpinningHamiltonian<complex>(p.gen, p.rotor, BlockedMatrix<complex>(), 1e4, 0.0), p);
}

TEST(BaseSequencePropagatorTypes, StaticTestAndPeriod) {
  Pair p;
  p.seqs[0] = Sequence(1e-3);
  HamiltonianStore<double> real(2);
  real.set(shift, 0, 1500.0);
  TensorStore tensors(2);
  tensors.set(shift, 0, rotate(shift_tensor(800.0, 4000.0, 0.3), Euler(0.1, 0.5, 0.9)));
  tensors.set_coupling(dipole, 0, 1, rotate(axial(-3000.0), Euler(0.4, 0.9, 0.0)), 0.0);
  const BlockedStaticHamiltonian<double> sr(p.gen, real);
  const BlockedStaticHamiltonian<complex> sc(p.gen, real);
  // A negative speed checks that the period comes out positive: 1 / 8000 Hz = 125 us, the 1.25e-4
  // expected below.
  const double speed = -8000.0;
  const BlockedSpinningHamiltonian<double> wr(p.gen, tensors, p.rotor, BlockedMatrix<double>(),
                                              speed, 0.2);
  const BlockedSpinningHamiltonian<complex> wc(p.gen, tensors, p.rotor, BlockedMatrix<complex>(),
                                               speed, 0.2);
  const BaseSequencePropagator<BlockedStaticHamiltonian<double>> a(sr, p.channels(), 0, 0, 0.0,
                                                                   0.0, 1e-3, tol);
  const BaseSequencePropagator<BlockedStaticHamiltonian<complex>> b(sc, p.channels(), 0, 0, dt,
                                                                    0.0, 1e-3, tol);
  const BaseSequencePropagator<BlockedSpinningHamiltonian<double>> c(wr, p.channels(), 0, 0, dt,
                                                                     0.0, 1e-3, tol);
  const BaseSequencePropagator<BlockedSpinningHamiltonian<complex>> d(wc, p.channels(), 0, 0, dt,
                                                                      0.0, 1e-3, tol);
  EXPECT_TRUE(a.isstatic());
  EXPECT_TRUE(b.isstatic());
  EXPECT_EQ(a.hamiltonian_period(), 0.0);
  EXPECT_EQ(b.hamiltonian_period(), 0.0);
  EXPECT_FALSE(c.isstatic());
  EXPECT_FALSE(d.isstatic());
  EXPECT_DOUBLE_EQ(c.hamiltonian_period(), 1.25e-4);
  EXPECT_DOUBLE_EQ(d.hamiltonian_period(), 1.25e-4);
  // The sequence period is the one passed to the constructor and is independent of the
  // Hamiltonian's period, which is 0 here.
  EXPECT_EQ(a.sequence_period(), 1e-3);
}

template <class H>
void expect_clone_alike(const char* name, const H& hamiltonian, std::vector<Sequence>& seqs) {
  const BaseSequencePropagator<H> source(hamiltonian, BaseList<Sequence>(1, seqs.data()), 0, 0,
                                         dt, 0.0, 0.0, tol);
  // This clone is taken before the source has evaluated anything, so it begins its own walk from
  // the start.
  const std::unique_ptr<BaseSequencePropagator<H>> early(source.clone());
  // Compares addresses, not contents: source and clone refer to the caller's object, which
  // therefore has to outlive both. The temporaries passed in by the test last until this function
  // returns.
  EXPECT_EQ(&early->hamiltonian(), &hamiltonian) << name;
  EXPECT_EQ(early->isstatic(), source.isstatic()) << name;
  EXPECT_EQ(early->hamiltonian_period(), source.hamiltonian_period()) << name;
  // The second interval continues where the first stops; the third begins at 2 us, behind the 90
  // us already reached, so source and clones all have to go back.
  const std::pair<double, double> intervals[] = {{0.0, 37e-6}, {37e-6, 90e-6}, {2e-6, 61e-6}};
  std::unique_ptr<BaseSequencePropagator<H>> late;
  for (const auto& [t1, t2] : intervals) {
    BlockedMatrix<complex> u, v;
    source(u, t1, t2);
    early->operator()(v, t1, t2);
    ASSERT_EQ(u.size(), v.size()) << name;
    // The difference must be exactly 0, not merely small: a clone has to take the same steps in
    // the same order, or rounding would show.
    for (std::size_t b = 0; b < u.size(); b++)
      EXPECT_EQ(max_difference(owned(u[b]), owned(v[b])), 0.0) << name << " " << t1;
    // Null in the first pass. Later it holds the clone made at the end of the previous pass, so it
    // resumes from the source's position at that time.
    if (late) {
      BlockedMatrix<complex> w;
      late->operator()(w, t1, t2);
      for (std::size_t b = 0; b < u.size(); b++)
        EXPECT_EQ(max_difference(owned(u[b]), owned(w[b])), 0.0) << name << " late " << t1;
    }
    // a clone of a propagator part-way through its walk
    late.reset(source.clone());
  }
}

TEST(BaseSequencePropagatorTypes, CloneEvaluatesAsItsSource) {
  Pair p;
  PulseGenerator proton(p.gen, labeltonuc("1H"));
  // 20 us at 50 kHz is one full turn, from 10 to 30 us; the hard pulse is 5 us x 50 kHz = a
  // quarter turn at 50 us. The intervals tested thus hold the first, the second and both.
  CWPulse cw(&proton, 0, 20e-6, 50e3, pi / 2, 0.0);
  HardPulse hard(&proton, 5e-6, 50e3, 0.0);
  p.seqs[0].push_back(&cw, '+', 10e-6);
  p.seqs[0].push_back(&hard, '+', 50e-6);
  HamiltonianStore<double> real(2);
  real.set(shift, 0, 1500.0);
  real.set(shift, 1, -700.0);
  TensorStore tensors(2);
  tensors.set(shift, 0, rotate(shift_tensor(800.0, 4000.0, 0.3), Euler(0.1, 0.5, 0.9)));
  tensors.set_coupling(dipole, 0, 1, rotate(axial(-3000.0), Euler(0.4, 0.9, 0.0)), 0.0);
  expect_clone_alike("static real", BlockedStaticHamiltonian<double>(p.gen, real), p.seqs);
  expect_clone_alike("static complex", BlockedStaticHamiltonian<complex>(p.gen, real), p.seqs);
  expect_clone_alike("spinning real",
                     BlockedSpinningHamiltonian<double>(p.gen, tensors, p.rotor,
                                                        BlockedMatrix<double>(), 1e4, 0.2),
                     p.seqs);
  expect_clone_alike("spinning complex",
                     BlockedSpinningHamiltonian<complex>(p.gen, tensors, p.rotor,
                                                         BlockedMatrix<complex>(), 1e4, 0.2),
                     p.seqs);
}

}  // namespace BaseSequencePropagator_hamiltonians_test
}  // namespace korvex
