// Propagator handles and their single-block adaptor against the meta-propagators they own,
// and the propagator of a whole Hamiltonian in one call.
#include "korvex/NMR/MetaPropagator"

#include <gtest/gtest.h>

#include <memory>

#include "korvex/Exceptions"
#include "korvex/NMR/RawMetaPropagator"
#include "korvex/NMR/nuclei"
#include "../contents_testing.h"
#include "../list_testing.h"
#include "../propagator_testing.h"
#include "hamiltonian_testing.h"

namespace korvex {
namespace MetaPropagator_test {

using namespace hamiltonian_testing;
using testing::expect_refusals;
using testing::list_of;

using TensorStore = HamiltonianStore<Tensor<complex>>;
using RealStore = HamiltonianStore<double>;
// These labels key the interactions in the store: shift entries go in per spin, the dipole entry
// per pair of spins.
constexpr std::size_t shift = 1, dipole = 2;

// Each tensor has its own size and orientation, so a mix-up between spins or interactions would
// change the propagators.
TensorStore pair_store() {
  TensorStore store(2);
  store.set(shift, 0, rotate(shift_tensor(300.0, 2500.0, 0.3), Euler(0.1, 0.5, 0.9)));
  store.set(shift, 1, rotate(shift_tensor(-900.0, 4000.0, 0.7), Euler(1.0, 1.4, 0.2)));
  store.set_coupling(dipole, 0, 1, rotate(axial(-7000.0), Euler(0.4, 0.9, 0.0)), 0.0);
  return store;
}

// Members are initialised in the order of their declaration and gen is built from sys, so sys must
// stay ahead of it.
struct pair_case {
  spin_system sys = labelled_system({"1H", "13C"});
  SpinOpGenerator gen{sys, list_of<std::size_t>({labeltonuc("1H")}), 0};
  RotorInfo rotor{2, magic_angle};
  TensorStore store = pair_store();
};

// The period is one over the magnitude of the rotor speed, so 4000 Hz and -4000 Hz both give 1 /
// 4000 = 0.00025 s, while a static Hamiltonian reports exactly 0. A zero timestep is accepted for
// the diagonal and static forms but refused for the homogeneous spinning one.
TEST(MetaPropagator, Periods) {
  const pair_case p;
  const BlockedSpinningHamiltonian<complex> fast(p.gen, p.store, p.rotor, BlockedMatrix<complex>(),
                                                 4000.0, 0.0);
  const BlockedSpinningHamiltonian<double> backwards(p.gen, p.store, p.rotor,
                                                     BlockedMatrix<double>(), -4000.0, 0.0);
  const BlockedDiagonalSpinningHamiltonian diagonal(p.gen, p.store, p.rotor, 4000.0, 0.0);
  const BlockedStaticHamiltonian<double> still(p.gen, RealStore(p.store, Euler(), false));
  EXPECT_DOUBLE_EQ(MetaPropagator(fast, 0, 0, 1e-6).period(), 0.00025);
  EXPECT_DOUBLE_EQ(MetaPropagator(backwards, 0, 0, 1e-6).period(), 0.00025);
  EXPECT_DOUBLE_EQ(MetaPropagator(diagonal, 0, 0, 0.0).period(), 0.00025);
  EXPECT_EQ(MetaPropagator(still, 0, 0, 0.0).period(), 0.0);
  // the generator's refusals pass on
  expect_refusals(
      {{"no step", [&] { MetaPropagator m(fast, 0, 0, 0.0); }, "Invalid parameter",
        "MetaPropagator: integration timestep unspecified for homogeneous Hamiltonian"}});
}

TEST(MetaPropagator, HandleGivesTheMetaPropagatorsBlocks) {
  const pair_case p;
  // One rotor period is 1 / 5000 = 200 us, so dt is 10 us. The end time of 173 us is 17.3 steps,
  // so it does not fall on a multiple of dt.
  const double speed = 5000.0, dt = 1.0 / speed / 20, t1 = 1e-5, t2 = 1.73e-4;
  const BlockedSpinningHamiltonian<complex> H(p.gen, p.store, p.rotor, BlockedMatrix<complex>(),
                                              speed, 0.2);
  MetaPropagator handle(H, 0, 0, dt);
  const RawMetaPropagator<BlockedSpinningHamiltonian<complex>> raw(H, 0, 0, dt);
  // Addresses are compared because the handle must refer to the caller's generator and not to a
  // copy of it.
  EXPECT_EQ(&handle.generator(), &p.gen);
  BlockedMatrix<complex> whole, expected_whole;
  handle(whole, t1, t2);
  raw(expected_whole, t1, t2);
  ASSERT_EQ(whole.size(), 2u);
  for (std::size_t mz = 0; mz < 2; mz++) {
    Matrix<complex> U, expected;
    handle(U, mz, 0, t1, t2);
    raw(expected, mz, 0, t1, t2);
    EXPECT_LT(max_distance(U, expected), 1e-15) << mz;
    EXPECT_LT(max_distance(whole(mz), expected), 1e-15) << mz;
    // Agreement with the raw object cannot reveal an error that both share, so unitarity is
    // checked separately.
    EXPECT_LT(testing::unitarity_error(U), 1e-12) << mz;

    // This form takes no count: the lists are sized to 3 beforehand and their length says how many
    // propagators to make.
    List<Matrix<complex>> Us(3), expected_list(3);
    handle.propagators(Us, mz, 0, t1, t2);
    raw.propagators(expected_list, mz, 0, t1, t2);
    for (std::size_t i = 0; i < 3; i++)
      EXPECT_LT(max_distance(Us(i), expected_list(i)), 1e-15) << mz << " " << i;
  }
  Matrix<complex> rows;
  expect_refusals({{"diagonal", [&] { handle.propagators(rows, 2, 0, 0, t1, t2); }, "Failed",
                    "MetaPropagators:: can't create diagonal propagators from non-diagonal "
                    "Hamiltonian"}});

  // the diagonal form through the handle
  const BlockedDiagonalSpinningHamiltonian D(p.gen, p.store, p.rotor, speed, 0.2);
  // A zero timestep is valid here because the Hamiltonian is diagonal at all times.
  MetaPropagator diagonal(D, 0, 0, 0.0);
  const RawMetaPropagator<BlockedDiagonalSpinningHamiltonian> raw_diagonal(D, 0, 0, 0.0);
  Matrix<complex> expected_rows;
  // The count of 3 comes first, then block (1, 0). Each propagator is stored as one row holding
  // its diagonal, hence the three rows expected below.
  diagonal.propagators(rows, 3, 1, 0, t1, t2);
  raw_diagonal.diagonal_propagators(expected_rows, 3, 1, 0, t1, t2);
  EXPECT_LT(max_distance(rows, expected_rows), 1e-15);
  EXPECT_EQ(rows.rows(), 3u);
}

TEST(MetaPropagator, AdaptorAndItsClone) {
  const pair_case p;
  const BlockedStaticHamiltonian<complex> H(p.gen, RealStore(p.store, Euler(0.2, 0.3, 0.4), false));
  MetaPropagator handle(H, 0, 0, 0.0);
  // The adaptor fixes the block at (1, 0), so its calls take only the two times. The clone comes
  // back through the base type and is owned by the caller, hence the unique_ptr.
  const PropagatorAdaptor adaptor(handle, 1, 0);
  EXPECT_EQ(adaptor.size(), p.gen.size(1, 0));
  const std::unique_ptr<PropGen_t> copy(adaptor.clone());
  EXPECT_EQ(copy->size(), adaptor.size());
  PropagatorAdaptor& first = const_cast<PropagatorAdaptor&>(adaptor);
  const Matrix<complex> U = first(2e-5, 9e-5);
  Matrix<complex> V;
  (*copy)(V, 2e-5, 9e-5);
  Matrix<complex> expected;
  handle(expected, 1, 0, 2e-5, 9e-5);
  EXPECT_LT(max_distance(U, expected), 1e-15);
  EXPECT_LT(max_distance(V, expected), 1e-15);
  // For a static Hamiltonian only the length of the interval matters: 9e-5 - 2e-5 = 7e-5 s. The
  // reference is computed independently from block 1 of the Hamiltonian, so the tolerance is wider
  // than for the two comparisons above.
  EXPECT_LT(max_distance(U, testing::reference_propagator(H.implementation()[1], 7e-5)), 1e-11);
}

TEST(MetaPropagator, WholeHamiltonianInOneCall) {
  const pair_case p;
  const int chebyshev = BaseMetaPropagator::chebyshev_flag;
  // an empty Hamiltonian clears U and builds nothing (a handle would refuse these settings)
  const BlockedStaticHamiltonian<complex> empty_static(p.gen);
  const BlockedSpinningHamiltonian<double> empty_spinning(p.gen, p.rotor, BlockedMatrix<double>(),
                                                          5000.0, 0.0);
  ASSERT_TRUE(empty_static.empty());
  ASSERT_TRUE(empty_spinning.empty());
  // U starts with two 2x2 blocks, so a size of 0 afterwards shows that the call cleared it.
  BlockedMatrix<complex> U(List<std::size_t>(2, 2));
  hamiltonian_propagator(U, empty_static, 0.0, 1e-4, 0.0, 0, chebyshev);
  EXPECT_EQ(U.size(), 0u);
  // The call above left U empty, so it is filled again to make the second clearing visible.
  U.create(List<std::size_t>(2, 2), List<std::size_t>(2, 2));
  hamiltonian_propagator(U, empty_spinning, 0.0, 1e-4, 0.0, 0, 0);
  EXPECT_EQ(U.size(), 0u);

  // otherwise the handle's whole-matrix propagator
  const BlockedSpinningHamiltonian<double> H(p.gen, p.store, p.rotor, BlockedMatrix<double>(),
                                             5000.0, 0.1);
  // The interval of 220 us is longer than the 200 us rotor period, so the propagator has to reach
  // beyond a single period.
  hamiltonian_propagator(U, H, 0.0, 2.2e-4, 1e-5, 0, 0);
  BlockedMatrix<complex> expected;
  MetaPropagator(H, 0, 0, 1e-5)(expected, 0.0, 2.2e-4);
  ASSERT_EQ(U.size(), 2u);
  for (std::size_t b = 0; b < 2; b++) EXPECT_LT(max_distance(U(b), expected(b)), 1e-15) << b;
  // The zero timestep that passed for the empty Hamiltonians is refused once there is something to
  // integrate.
  expect_refusals({{"no step", [&] { hamiltonian_propagator(U, H, 0.0, 1e-4, 0.0, 0, 0); },
                    "Invalid parameter",
                    "MetaPropagator: integration timestep unspecified for homogeneous "
                    "Hamiltonian"}});
}

}  // namespace MetaPropagator_test
}  // namespace korvex
