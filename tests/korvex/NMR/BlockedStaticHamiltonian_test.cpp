// Blocked static Hamiltonians: the reset before each filling, the constant part, copies,
// the handles, and the generalised second-order diagonal against the classic one.
#include "korvex/NMR/BlockedStaticHamiltonian"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "korvex/Exceptions"
#include "korvex/NMR/HamiltonianStructure"
#include "korvex/NMR/add_Hamiltonian"
#include "korvex/NMR/nuclei"
#include "../contents_testing.h"
#include "../list_testing.h"
#include "hamiltonian_testing.h"

namespace korvex {
namespace BlockedStaticHamiltonian_test {

using namespace hamiltonian_testing;
using testing::expect_refusals;
using testing::list_of;

using TensorStore = HamiltonianStore<Tensor<complex>>;
using RealStore = HamiltonianStore<double>;
constexpr std::size_t shift = 1, dipole = 2;
const List<std::size_t> no_kinds;

// The coupling is entered even when d is zero, so a store made with d = 0 still has a dipole
// entry, with a vanishing tensor.
TensorStore pair_store(double iso0, double d) {
  TensorStore store(2);
  store.set(shift, 0, shift_tensor(iso0, 0.0, 0.0));
  store.set_coupling(dipole, 0, 1, axial(d), 0.0);
  return store;
}

TEST(BlockedStaticHamiltonian, ResetBeforeEachFilling) {
  const spin_system pair = labelled_system({"1H", "1H"});
  const SpinOpGenerator gen(pair, list_of<std::size_t>({labeltonuc("1H")}), 0);
  BlockedStaticHamiltonian<complex> H(gen);
  BlockedStaticHamiltonianBase<complex>& impl = H.implementation();
  EXPECT_TRUE(H.empty());
  impl.interactions(TensorStore(2));
  EXPECT_TRUE(H.empty());  // nothing to add: still without blocks
  const TensorStore first = pair_store(100.0, 1000.0), second = pair_store(-40.0, 0.0);
  impl.interactions(first);
  // Two protons blocked by their total z component give blocks of 1, 2 and 1 states.
  ASSERT_EQ(impl.size(), 3u);
  const Matrix<complex> one = full_space(impl, gen);
  // The second store has no dipole strength, so without the reset the coupling of 1000 from the
  // first filling would survive and the comparison with a fresh Hamiltonian would fail.
  impl.interactions(second);
  BlockedMatrix<complex> alone;
  add_Hamiltonian(alone, gen, second);
  EXPECT_LT(max_distance(full_space(impl, gen), full_space(alone, gen)), 1e-12);
  // Going back to the first store must reproduce the earlier matrix, which shows that the result
  // does not depend on the filling before it.
  impl.interactions(first);
  EXPECT_LT(max_distance(full_space(impl, gen), one), 1e-12);
  // an empty store after blocks exist leaves them zero
  impl.interactions(TensorStore(2));
  ASSERT_EQ(impl.size(), 3u);
  EXPECT_LT(max_distance(full_space(impl, gen), zero_matrix(4)), 0.0 + 1e-300);
  // a store of another system: the Hamiltonian keeps its reset values
  impl.interactions(first);
  // The reset happens before the store of three spins is refused. After the exception the blocks
  // are therefore zero and no longer hold the first store, so a caller that catches it must fill
  // again.
  EXPECT_THROW(impl.interactions(TensorStore(3)), Mismatch);
  EXPECT_LT(max_distance(full_space(impl, gen), zero_matrix(4)), 1e-300);
}

TEST(BlockedStaticHamiltonian, ConstantPartAndCopies) {
  const spin_system pair = labelled_system({"1H", "1H"});
  const SpinOpGenerator gen(pair, list_of<std::size_t>({labeltonuc("1H")}), 0);
  const std::size_t sizes[3] = {1, 2, 1};
  BlockedMatrix<double> constant(BaseList<std::size_t>(3, const_cast<std::size_t*>(sizes)), 0.0);
  // The element couples the two states of the middle block, where the pair's flip-flop term also
  // acts, so constant part and interactions overlap there and must add up.
  constant(1)(0, 1) = constant(1)(1, 0) = 7.0;
  constant(2)(0, 0) = -3.0;
  const RealStore secular(pair_store(100.0, 1000.0), Euler(), false);
  // This constructor fills the Hamiltonian at once, starting from the constant part. Filling again
  // with the same store below must give the same matrix; adding the constant a second time would
  // double the 7 and the -3.
  BlockedStaticHamiltonian<double> H(gen, secular, constant);
  BlockedMatrix<double> expected(constant);
  add_Hamiltonian(expected, gen, secular);
  EXPECT_LT(max_distance(full_space(H.implementation(), gen), full_space(expected, gen)), 1e-12);
  H.implementation().interactions(secular);
  EXPECT_LT(max_distance(full_space(H.implementation(), gen), full_space(expected, gen)), 1e-12);
  H.implementation().interactions(RealStore(2));
  EXPECT_LT(max_distance(full_space(H.implementation(), gen), full_space(constant, gen)), 1e-300);

  // a copy of the handle clones the implementation: changing it leaves the source alone
  BlockedStaticHamiltonian<double> copy(H);
  EXPECT_NE(&copy.implementation(), &H.implementation());
  // The generator is shared by address between handle and copy, so it must outlive both.
  EXPECT_EQ(&copy.generator(), &H.generator());
  copy.implementation().interactions(secular);
  EXPECT_LT(max_distance(full_space(H.implementation(), gen), full_space(constant, gen)), 1e-300);
  // The clone is owned by the caller, hence the unique_ptr. It carries the constant part as well
  // as the present values, so it can be refilled on its own.
  std::unique_ptr<BlockedStaticHamiltonianBase<double>> clone(H.implementation().clone());
  EXPECT_EQ(clone->constant_part().size(), 3u);
  EXPECT_LT(max_distance(full_space(*clone, gen), full_space(constant, gen)), 1e-300);

  // a failing filling in the constructor propagates
  EXPECT_THROW(BlockedStaticHamiltonian<double>(gen, RealStore(1), constant), Mismatch);
  EXPECT_THROW(BlockedDiagonalStaticHamiltonian(gen, RealStore(1)), Mismatch);
}

TEST(BlockedStaticHamiltonian, DiagonalHamiltonian) {
  const spin_system pair = labelled_system({"1H", "13C"});
  const SpinOpGenerator gen(pair, list_of<std::size_t>({labeltonuc("1H")}), 0);
  const RealStore secular(pair_store(100.0, 1000.0), Euler(0.0, 0.3, 0.0), false);
  BlockedDiagonalStaticHamiltonian H(gen, secular);
  // The reference is a full matrix, so the comparison also proves that the unlike pair has no
  // off-diagonal elements for the diagonal form to lose.
  BlockedMatrix<complex> full;
  add_Hamiltonian(full, gen, secular);
  EXPECT_LT(max_distance(full_space(H.implementation(), gen), full_space(full, gen)), 1e-12);
  // The rows already exist, so an empty store resets them to four zeros instead of removing them,
  // and empty() stays false.
  H.implementation().interactions(RealStore(2));
  EXPECT_FALSE(H.empty());
  EXPECT_EQ(testing::values_of(H.implementation().row()), (std::vector<double>(4, 0.0)));
  std::unique_ptr<BlockedDiagonalStaticHamiltonianBase> clone(H.implementation().clone());
  EXPECT_EQ(clone->rows(), 2u);
}

TEST(BlockedStaticHamiltonian, GeneralisedSecondOrderMatchesClassic) {
  // The generalised treatment folds the full quadrupole coupling into the energies against
  // the Zeeman diagonal; to second order it must agree with the classic corrections.
  const spin_system sodium = labelled_system({"23Na"});
  TensorStore pas(1);
  pas.set_quadrupole(0, axial(3e5), 2);
  pas.set(shift, 0, shift_tensor(500.0, 2000.0, 0.5));
  const HamiltonianStructure generalised(sodium, pas, no_kinds, 0);
  const HamiltonianStructure classic(sodium, pas, no_kinds, 0x80);
  SpinOpGenerator ggen(generalised, CrystalStructure()), cgen(classic, CrystalStructure());
  // The frequency provides the Zeeman energies that both second-order methods divide by, so it is
  // set before the first filling.
  ggen.proton_frequency(400e6);
  cgen.proton_frequency(400e6);
  BlockedDiagonalStaticHamiltonian G(ggen), C(cgen);
  for (double beta : {0.2, 0.9, 1.4}) {
    // Each beta is a different crystallite orientation made from the same principal-axis store,
    // and the two Hamiltonians are refilled in place without being rebuilt.
    const TensorStore store(pas, Euler(0.6, beta, 0.1), false);
    G.implementation().interactions(store);
    C.implementation().interactions(store);
    ASSERT_EQ(G.implementation().rows(), 1u);
    const BaseList<double> g = G.implementation()(0), c = C.implementation()(0);
    ASSERT_EQ(g.size(), 4u);
    for (std::size_t k = 0; k < 4; k++) EXPECT_NEAR(g[k], c[k], 1e-6) << beta << " " << k;
  }
  // without the Zeeman diagonal nothing can be folded
  SpinOpGenerator unset(generalised, CrystalStructure());
  BlockedDiagonalStaticHamiltonian U(unset);
  expect_refusals(
      {{"Zeeman", [&] { U.implementation().interactions(pas); }, "Undefined", "Hzeeman"}});
  EXPECT_EQ(U.implementation().rows(), 1u);
}

}  // namespace BlockedStaticHamiltonian_test
}  // namespace korvex
