// Hamiltonians of periodic systems: the pair rule within and between cells, static and
// spinning (mz, k) blocks against the full space of the ring, the tensor lists, the
// meta-propagators over them and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/NMR/BlockedSpinningHamiltonian"
#include "korvex/NMR/BlockedStaticHamiltonian"
#include "korvex/NMR/CrystalOpGenerator"
#include "korvex/NMR/CrystalSystem_iterator"
#include "korvex/NMR/MatrixTensor"
#include "korvex/NMR/MetaPropagator"
#include "korvex/NMR/RotorInfo"
#include "korvex/NMR/add_Hamiltonian"
#include "korvex/NMR/nuclei"
#include "../contents_testing.h"
#include "../list_testing.h"
#include "../stream_testing.h"
#include "crystal_testing.h"

namespace korvex {
namespace add_Hamiltonian_crystal_test {

using crystal_testing::bond;
using crystal_testing::ring;
using testing::expect_refusals;

// In radians, about 54.74 degrees: the angle whose squared cosine is 1/3, where the second
// Legendre polynomial vanishes.
constexpr double magic_angle = 0.9553166181245084;

// The pair result of the two sets holding states a and b.
double pair_value(const CrystalOpGenerator& gen, const Matrix<double>& couplings, std::size_t a,
                  std::size_t b, int bfactor = 1, int cfactor = 1) {
  // The iterator works on symmetrised sets rather than single states, so both state numbers are
  // first translated through stateset(). A refused pair is recorded as a test failure here, but
  // the total is still read and returned.
  CrystalSystem_iterator it(gen);
  const CrystalSymmetriseBase& sym = gen.symmetriser();
  const std::size_t r = sym.stateset()[a], c = sym.stateset()[b];
  EXPECT_TRUE(it.Hcoupling_matrix(couplings, bfactor, cfactor, r, c));
  return it.realtotal();
}

// The first two generators have a single cell, so all of the coupling lies within it and the
// textbook two-spin values can be read off directly. The third spreads one spin over three cells
// to reach the coupling between neighbours.
TEST(add_Hamiltonian_crystal, PairRuleWithinAndBetweenCells) {
  const double J = 100.0;
  const spin_system HH = ring{{"1H", "1H"}, 1, {0, 0}, {}}.unit_cell();
  const spin_system HF = ring{{"1H", "19F"}, 1, {0, 0}, {}}.unit_cell();
  Matrix<double> C(2, 2, 0.0);
  C(0, 1) = J;
  const CrystalOpGenerator like(HH, CrystalStructure(1), 0, 0);
  // states 0 = up up, 1 = up down, 2 = down up
  EXPECT_DOUBLE_EQ(pair_value(like, C, 0, 0), J / 4);
  EXPECT_DOUBLE_EQ(pair_value(like, C, 1, 1), -J / 4);
  EXPECT_DOUBLE_EQ(pair_value(like, C, 1, 2), J / 2);
  EXPECT_DOUBLE_EQ(pair_value(like, C, 2, 1), J / 2);
  // the anisotropic factors: 2 IzSz less half the flip-flop term
  EXPECT_DOUBLE_EQ(pair_value(like, C, 0, 0, 2, -1), J / 2);
  // The second factor scales the flip-flop element alone: -1 times J/2. The first scales the
  // diagonal: 2 times J/4 in the check before.
  EXPECT_DOUBLE_EQ(pair_value(like, C, 1, 2, 2, -1), -J / 2);
  const CrystalOpGenerator unlike(HF, CrystalStructure(1), 0, 0);
  EXPECT_DOUBLE_EQ(pair_value(unlike, C, 0, 0), J / 4);
  EXPECT_DOUBLE_EQ(pair_value(unlike, C, 1, 1), -J / 4);
  // Between different nuclei the flip-flop term is dropped, while the diagonal part keeps the
  // values of the like pair.
  EXPECT_DOUBLE_EQ(pair_value(unlike, C, 1, 2), 0.0);
  // to the next cell: a quarter per visit, against a half within the cell
  const spin_system H(1, spin("1H"));
  const CrystalOpGenerator three(H, CrystalStructure(3), 0, 0);
  // Rows are the spins of one cell and columns the spins of the whole ring, so column 1 is the
  // same spin one cell further on.
  Matrix<double> next(1, 3, 0.0);
  next(0, 1) = J;
  EXPECT_DOUBLE_EQ(pair_value(three, next, 0, 0), J / 8);
  EXPECT_DOUBLE_EQ(pair_value(three, next, 7, 7), J / 8);
}

// Pairs a ring with the label that is printed when a check on it fails.
struct ring_case {
  const char* name;
  ring r;
};

// Other tests pick rings from this list by position (0, 3 and 4), so new cases belong at the end.
// No ring has more than six spins, which keeps the full-space matrices at 64 x 64 or below.
std::vector<ring_case> static_rings() {
  return {
      {"4 x 1H", {{"1H"}, 4, {1000.0}, {bond{0, 1, 0, 30.0, -12000.0}}}},
      {"5 x 1H", {{"1H"}, 5, {0.0}, {bond{0, 1, 0, 0.0, 8000.0}}}},
      {"6 x 1H", {{"1H"}, 6, {300.0}, {bond{0, 1, 0, 20.0, 5000.0}}}},
      {"3 x 1H 19F",
       {{"1H", "19F"},
        3,
        {1000.0, -2000.0},
        {bond{1, 0, 0, 50.0, 15000.0}, bond{0, 1, 0, 0.0, 7000.0}, bond{1, 1, 1, 0.0, 9000.0},
         bond{0, 1, 1, 0.0, 5000.0}}}},
      {"3 x 1H 1H",
       {{"1H", "1H"},
        3,
        {500.0, -700.0},
        {bond{1, 0, 0, 10.0, 20000.0}, bond{0, 1, 0, 0.0, 6000.0}, bond{1, 1, 1, 0.0, 5500.0},
         bond{0, 1, 1, 0.0, 4000.0}}}},
  };
}

// Each ring is solved twice: as one matrix over all its spin states, and as the blocks of the
// generator. The two sets of eigenvalues must agree with and without mz blocking and with and
// without eigsymmetry_flag. With the flag one block may stand for several, so its eigenvalues have
// to be counted by its weight.
TEST(add_Hamiltonian_crystal, StaticBlocksHaveTheEigenvaluesOfTheWholeRing) {
  for (const ring_case& c : static_rings()) {
    const spin_system cell = c.r.unit_cell();
    const HamiltonianStore<double> store = crystal_testing::value_store(c.r);
    const std::vector<double> full =
        testing::lapack_eigenvalues(crystal_testing::full_hamiltonian(c.r));
    // The tolerance is scaled by the largest eigenvalue, so that rings with couplings of different
    // size are held to the same relative accuracy.
    const double tol = 1e-9 * crystal_testing::largest_magnitude(full);
    const List<std::size_t> blocking = ring_nuclei(c.r);
    for (bool mzblocked : {false, true})
      for (int flags : {0, int(SpinOpGeneratorBase::eigsymmetry_flag)}) {
        const std::string where = std::string(c.name) + (mzblocked ? " mz-blocked" : "") +
                                  (flags ? " eigsymmetry" : "");
        // An empty nucleus list means no mz blocking. Both arms of the choice are written as
        // BaseList so that they have one common type.
        const CrystalOpGenerator gen(cell, CrystalStructure(c.r.N),
                                     mzblocked ? BaseList<std::size_t>(blocking)
                                               : BaseList<std::size_t>(),
                                     0, flags);
        // The block sizes, counted with their weights, must add up to the whole space, so no state
        // is lost or counted twice. For the ring of four without the flag, k = 0 to 3 hold 6, 3, 4
        // and 3 states, which makes 16.
        std::size_t states = 0;
        for (std::size_t v = 0; v < gen.mzblocks(); v++)
          for (std::size_t k = 0; k < gen.eigblocks(); k++)
            states += gen.size(v, k) * std::size_t(gen.blockweight(k));
        EXPECT_EQ(states, std::size_t(1) << c.r.total()) << where;
        const BlockedStaticHamiltonian<complex> H(gen, store);
        for (std::size_t b = 0; b < H.implementation().size(); b++)
          EXPECT_LT(hamiltonian_testing::hermiticity_distance(H.implementation()(b)), tol) << where;
        const std::vector<double> blocks =
            crystal_testing::weighted_eigenvalues(H.implementation(), gen);
        EXPECT_LT(crystal_testing::largest_distance(blocks, full), tol) << where;
      }
  }
}

TEST(add_Hamiltonian_crystal, SecularTensorsGiveTheBlocksOfTheirValues) {
  ring r = static_rings()[3].r;
  for (std::size_t i = 0; i < r.n(); i++) {
    // The shift is split into an isotropic quarter and an anisotropic three quarters, which add up
    // to the original value: 1000 becomes 250 + 750. The last argument, 0.4, must leave no trace
    // in the static blocks.
    Tensor<complex> t = hamiltonian_testing::shift_tensor(0.25 * r.shifts[i], 0.75 * r.shifts[i], 0.4);
    r.shift_tensors.push_back(t);
  }
  for (bond& b : r.bonds) b.dipolar = hamiltonian_testing::axial(b.D);
  const spin_system cell = r.unit_cell();
  const CrystalOpGenerator gen(cell, CrystalStructure(3), 0, SpinOpGeneratorBase::eigsymmetry_flag);
  BlockedMatrix<complex> from_values, from_tensors;
  add_Hamiltonian(from_values, gen, crystal_testing::value_store(r));
  add_Hamiltonian(from_tensors, gen, crystal_testing::tensor_store(r));
  ASSERT_EQ(from_values.size(), from_tensors.size());
  // row() runs through the elements of all blocks in one sequence, so a single index compares both
  // Hamiltonians.
  for (std::size_t k = 0; k < from_values.row().size(); k++)
    EXPECT_LT(abs(from_values.row()[k] - from_tensors.row()[k]), 1e-9) << k;
}

TEST(add_Hamiltonian_crystal, ShiftsAloneGiveDiagonalBlocks) {
  const ring r{{"1H", "19F"}, 3, {250.0, -400.0}, {}};
  const spin_system cell = r.unit_cell();
  const CrystalOpGenerator gen(cell, CrystalStructure(3), 0, 0);
  BlockedMatrix<complex> H;
  add_Hamiltonian(H, gen, crystal_testing::value_store(r));
  ListList<double> expected;
  // The second call adds to what the first left in the list. For the state with all six spins up
  // the sum is 3 x (125 - 200) = -225.
  gen.Iz(expected, 0, 250.0);
  gen.Iz(expected, 1, -400.0);
  ASSERT_EQ(H.size(), expected.rows());
  for (std::size_t b = 0; b < H.size(); b++)
    for (std::size_t i = 0; i < H(b).rows(); i++)
      for (std::size_t j = 0; j < H(b).cols(); j++)
        EXPECT_EQ(H(b)(i, j), complex(i == j ? expected(b)[i] : 0.0)) << b;
}

TEST(add_Hamiltonian_crystal, Refusals) {
  const spin_system H(1, spin("1H"));
  const CrystalOpGenerator gen(H, CrystalStructure(3), 0, 0);
  HamiltonianStore<double> quadrupolar(1, 3);
  quadrupolar.set_quadrupole(0, 1e5, 1);
  HamiltonianStore<Tensor<complex>> quadrupolar_tensor(1, 3);
  quadrupolar_tensor.set_quadrupole(0, hamiltonian_testing::axial(1e5), 1);
  // Four cells against the three of the generator, to provoke the mismatch of the store.
  const HamiltonianStore<double> other(1, 4);
  const char* quadrupole = "Qaudrupolar interactions not supported";
  BlockedMatrix<complex> dest;
  List<MatrixTensor> list;
  const RotorInfo info(2, magic_angle);
  // Each entry gives a label, the call, the kind of exception and its message. The quadrupole is
  // tried through every entry point used here, since each takes its own store type or destination.
  expect_refusals({
      {"values", [&] { add_Hamiltonian(dest, gen, quadrupolar); }, "Failed", quadrupole},
      {"tensors", [&] { add_Hamiltonian(dest, gen, quadrupolar_tensor); }, "Failed", quadrupole},
      {"tensor list", [&] { add_Hamiltonian(list, gen, quadrupolar_tensor); }, "Failed",
       quadrupole},
      {"holder", [&] { BlockedStaticHamiltonian<complex> h(gen, quadrupolar); }, "Failed",
       quadrupole},
      {"spinning",
       [&] {
         BlockedSpinningHamiltonian<complex> h(gen, quadrupolar_tensor, info,
                                               BlockedMatrix<complex>(), 1e4, 0.0);
       },
       "Failed", quadrupole},
      {"store", [&] { add_Hamiltonian(dest, gen, other); }, "Mismatch",
       "add_Hamiltonian: Operator generator and HamiltonianStore don't match"},
      {"coupling columns", [&] { add_A0_couplings(dest, gen, Matrix<double>(1, 2, 1.0)); },
       "Mismatch", "Hcoupling_matrix: coupling matrix doesn't match CrystalOpGenerator"},
  });
}

TEST(add_Hamiltonian_crystal, TensorListEntriesFollowTheBlockDimensions) {
  List<MatrixTensor> list;
  // The dimension decides the form of an entry: 0 leaves it null, 1 holds plain elements read with
  // element(), and 3 holds matrices read with matrix(). Using the accessor of the other form
  // throws, as the refusals further down check.
  create(list, testing::list_of<std::size_t>({0, 1, 3}));
  EXPECT_EQ(list[0].size(), 0u);
  EXPECT_EQ(list[1].size(), 1u);
  EXPECT_EQ(list[2].size(), 3u);
  EXPECT_EQ(list[2].matrix(2, 1).rows(), 3u);
  EXPECT_EQ(testing::printed(list[0]), "<null>\n");
  const spin_system H(1, spin("1H"));
  // one mz-blocked spin in one cell: two blocks of one state
  const CrystalOpGenerator single(H, CrystalStructure(1), labeltonuc("1H"), 0, 0);
  HamiltonianStore<Tensor<complex>> store(1, 1);
  store.set(1, 0, hamiltonian_testing::shift_tensor(100.0, 50.0, 0.0));
  List<MatrixTensor> elements;
  add_Hamiltonian(elements, single, store);
  ASSERT_EQ(elements.size(), 2u);
  for (std::size_t b = 0; b < 2; b++) {
    EXPECT_EQ(elements[b].size(), 1u);
    // The first block is spin up and the second spin down, so Iz gives +1/2 and -1/2. The
    // isotropic part is then 50 and the rank 2 part 25, each with that sign.
    const double sign = b == 0 ? 0.5 : -0.5;
    EXPECT_NEAR(elements[b].element(0, 0).re, sign * 100.0, 1e-12);
    EXPECT_NEAR(elements[b].element(2, 0).re, sign * 50.0, 1e-12);
  }
  const CrystalOpGenerator three(H, CrystalStructure(3), 0, 0);
  // One entry of dimension 4 fits the k = 0 block, but the generator also has blocks for k = 1 and
  // 2, so the list is too short.
  List<MatrixTensor> short_list;
  create(short_list, testing::list_of<std::size_t>({4}));
  ListList<double> d;
  expect_refusals({
      {"element", [&] { list[2].element(0, 0); }, "Failed", "MatrixTensor::element: not an element"},
      {"matrix", [&] { elements[0].matrix(0, 0); }, "Failed", "MatrixTensor::matrix: not an matrix"},
      {"add_Hcs", [&] { three.add_Hcs(short_list, hamiltonian_testing::axial(1.0), 0); },
       "Mismatch", "add_Hcs"},
      {"diag_Hcs", [&] { three.diag_Hcs(d, testing::list_of<double>({1.0, 2.0})); }, "Mismatch",
       "diag_Hcs: size of shift vector"},
  });
  // The list has one shift for each spin of the cell, not of the ring, so a single value serves
  // all three cells. The result must be Iz scaled by it.
  three.diag_Hcs(d, testing::list_of<double>({3.0}));
  ListList<double> expected;
  three.Iz(expected, 0, 3.0);
  EXPECT_EQ(testing::values_of(d.row()), testing::values_of(expected.row()));
}

// Takes a static ring and gives every shift and bond a tilted tensor, so that the Hamiltonian
// really changes as the rotor turns. The scalar shifts stay in place and become the isotropic
// parts.
ring spinning_ring(std::size_t which) {
  ring r = static_rings()[which].r;
  const double angles[3][3] = {{0.3, 1.1, -0.4}, {2.0, 0.7, 0.9}, {-1.2, 2.4, 0.2}};
  for (std::size_t i = 0; i < r.n(); i++) {
    const double iso = r.shifts[i], aniso = 3000.0 + 1000.0 * double(i);
    // The offsets -0.3, -0.7 and +1 cancel, so the mean stays at the isotropic shift. For ring 0
    // the principal values are 100, -1100 and 4000, with mean 1000.
    r.shift_tensors.push_back(rotate(Tensor<complex>(iso - 0.3 * aniso, iso - 0.7 * aniso, iso + aniso),
                                     Euler(angles[i][0], angles[i][1], angles[i][2])));
  }
  std::size_t k = 0;
  for (bond& b : r.bonds) {
    // The index wraps because some rings have four bonds and there are only three sets of angles.
    const double* a = angles[k++ % 3];
    // Purely rank 2 and traceless: D = -12000 gives 6000, 6000 and -12000. The angles are taken in
    // another order than for the shifts, so the two kinds of tensor do not share an orientation.
    b.dipolar = rotate(Tensor<complex>(2, -0.5 * b.D, -0.5 * b.D, b.D), Euler(a[2], a[0], a[1]));
  }
  return r;
}

// The blocks are compared with the full ring at separate moments, because under spinning the
// eigenvalues at one time say nothing of the others. The propagator check that follows asks for
// unitarity only, not for particular values.
TEST(add_Hamiltonian_crystal, SpinningBlocksFollowTheWholeRingThroughARotorPeriod) {
  const RotorInfo info(2, magic_angle);
  const double speed = 10000.0;
  for (std::size_t which : {0, 3, 4}) {
    const ring r = spinning_ring(which);
    const spin_system cell = r.unit_cell();
    const HamiltonianStore<Tensor<complex>> store = crystal_testing::tensor_store(r);
    const SpinningHamiltonian full = crystal_testing::full_spinning(r, info, speed);
    for (int flags : {0, int(SpinOpGeneratorBase::eigsymmetry_flag)}) {
      const CrystalOpGenerator gen(cell, CrystalStructure(r.N), 0, flags);
      const BlockedSpinningHamiltonian<complex> H(gen, store, info, BlockedMatrix<complex>(),
                                                  speed, 0.0);
      for (int step = 0; step < 5; step++) {
        // The rotor period is 100 us, so the samples fall at 0, 20, 40, 60 and 80 us; the end is
        // left out because it repeats the start.
        const double t = step / (5.0 * speed);
        const std::vector<double> expected = testing::lapack_eigenvalues(full(t));
        const BlockedMatrix<complex> Ht = H(t);
        const std::vector<double> got = crystal_testing::weighted_eigenvalues(Ht, gen);
        EXPECT_LT(crystal_testing::largest_distance(got, expected),
                  1e-9 * crystal_testing::largest_magnitude(expected))
            << static_rings()[which].name << " flags " << flags << " t " << t;
      }
      // The last argument is 2.5 us here. The interval below starts at 10 us and lasts 37 us,
      // which is not a whole number of such steps.
      MetaPropagator meta(H, 0, 0, 1.0 / speed / 40);
      BlockedMatrix<complex> U;
      meta(U, 1e-5, 1e-5 + 0.37 / speed);
      for (std::size_t b = 0; b < U.size(); b++)
        EXPECT_LT(spinning_testing::unitarity_distance(U(b)), 1e-12) << b;
    }
  }
}

TEST(add_Hamiltonian_crystal, SpinningInteractionsAgainReuseTheBlocks) {
  const RotorInfo info(2, magic_angle);
  const ring r = spinning_ring(0);
  const spin_system cell = r.unit_cell();
  const HamiltonianStore<Tensor<complex>> store = crystal_testing::tensor_store(r);
  const CrystalOpGenerator gen(cell, CrystalStructure(4), 0, 0);
  // Built from the block sizes of the generator so that it matches the spinning blocks one by one;
  // only the diagonal is then filled.
  BlockedMatrix<complex> constant(gen.blocksizes(), complex(0.0));
  for (std::size_t b = 0; b < constant.size(); b++)
    for (std::size_t i = 0; i < constant(b).rows(); i++) constant(b)(i, i) = 1000.0;
  const BlockedSpinningHamiltonian<complex> H(gen, store, info, constant, 5000.0, 0.0);
  const BlockedSpinningHamiltonian<complex> bare(gen, store, info, BlockedMatrix<complex>(),
                                                 5000.0, 0.0);
  // The address is kept to show that a second call to interactions() fills the existing block
  // objects instead of replacing them.
  const SpinningHamiltonian* first = &H.block(0, 1);
  const BlockedMatrix<complex> before = H(3e-5);
  H.implementation().interactions(store);
  EXPECT_EQ(&H.block(0, 1), first);
  const BlockedMatrix<complex> after = H(3e-5), plain = bare(3e-5);
  for (std::size_t b = 0; b < after.size(); b++)
    for (std::size_t i = 0; i < after(b).rows(); i++)
      for (std::size_t j = 0; j < after(b).cols(); j++) {
        EXPECT_LT(abs(after(b)(i, j) - before(b)(i, j)), 1e-9);
        // The constant part must survive the second call exactly once: losing it would give a
        // difference of 0 on the diagonal, adding it again 2000.
        EXPECT_LT(abs(after(b)(i, j) - plain(b)(i, j) - complex(i == j ? 1000.0 : 0.0)), 1e-9);
      }
  std::unique_ptr<BlockedSpinningHamiltonianBase<complex>> copy(H.implementation().clone());
  EXPECT_EQ(copy->size(), H.implementation().size());
  // This has to come last, as it discards the blocks of H. Two blocks are then created where the
  // generator has four, one for each k, so interactions() must refuse the count.
  H.implementation().kill();
  H.implementation().create_blocks(2);
  expect_refusals({{"count", [&] { H.implementation().interactions(store); }, "Mismatch",
                    "BlockedSpinningHamiltonian::interactions"}});
}

TEST(add_Hamiltonian_crystal, BlockWithoutStatesGivesAnEmptyPropagator) {
  // mz blocking on a ring of four: the all-up set exists in k = 0 only
  const ring r{{"1H"}, 4, {700.0}, {bond{0, 1, 0, 0.0, 9000.0}}};
  const spin_system cell = r.unit_cell();
  const CrystalOpGenerator gen(cell, CrystalStructure(4), labeltonuc("1H"), 0, 0);
  ASSERT_EQ(gen.size(0, 1), 0u);
  const BlockedStaticHamiltonian<complex> H(gen, crystal_testing::value_store(r));
  MetaPropagator meta(H, 0, 0, 0.0);
  // Starts as a 2 x 2 matrix so that the check below can tell an emptied result from one that was
  // never touched.
  Matrix<complex> U(2, 2, complex(1.0));
  meta(U, 0, 1, 0.0, 1e-4);
  EXPECT_TRUE(U.empty());
  BlockedMatrix<complex> all;
  meta(all, 0.0, 1e-4);
  // Four spins give five mz values, each with four k blocks. Blocks without states keep their
  // place in the list, so that blockindex() stays valid.
  ASSERT_EQ(all.size(), 20u);
  for (std::size_t v = 0; v < gen.mzblocks(); v++)
    for (std::size_t k = 0; k < gen.eigblocks(); k++) {
      const Matrix<complex>& block = all(gen.blockindex(v, k));
      EXPECT_EQ(block.rows(), gen.size(v, k)) << v << "," << k;
      // Empty blocks are checked for size only, since there is nothing in them to be unitary.
      if (block.rows()) {
        EXPECT_LT(spinning_testing::unitarity_distance(block), 1e-12);
      }
    }
  const RotorInfo info(2, magic_angle);
  // Ring 0 has the same nucleus and the same four cells, so the generator made for r also fits its
  // store.
  const ring spun = spinning_ring(0);
  const BlockedSpinningHamiltonian<complex> S(gen, crystal_testing::tensor_store(spun), info,
                                              BlockedMatrix<complex>(), 10000.0, 0.0);
  MetaPropagator spinning(S, 0, 0, 2.5e-6);
  Matrix<complex> V(2, 2, complex(1.0));
  // Asks for k = 3, where the all-up set has no states either: turning the ring leaves that state
  // unchanged, which allows only k = 0.
  spinning(V, 0, 3, 0.0, 1e-4);
  EXPECT_TRUE(V.empty());
}

}  // namespace add_Hamiltonian_crystal_test
}  // namespace korvex
