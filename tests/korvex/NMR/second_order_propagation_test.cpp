/*
 * Checks second-order propagators and eigenvalue routines against results reached another way: the
 * same problem with its states reordered, full diagonalisation with the Zeeman energies added, or
 * values worked out by hand. The small helpers build the inputs, namely groups of states sharing a
 * Zeeman energy, Hermitian test matrices and their reordered copies. In the grouped calls the
 * Zeeman list follows the order in which the groups name the states, not the state numbers. Each
 * test builds its own data, so the tests can run in any order.
 */
#include "korvex/NMR/second_order_propagation"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "korvex/MultiMatrix"
#include "korvex/NMR/nonsecular_propagation"
#include "korvex/NMR/nuclei"
#include "korvex/NMR/propagator"
#include "korvex/NMR/spin_A2_ns"
#include "korvex/NMR/spin_T"
#include "korvex/NMR/spin_system"
#include "korvex/hermitian_eigensystem"
#include "../propagator_testing.h"
#include "spinning_testing.h"

namespace second_order_propagation_test {

using namespace korvex;
using namespace korvex::spinning_testing;
namespace kt = korvex::testing;

// Flattens the rows into one item list plus the length of each row: {{0, 3}, {1}, {2}} becomes
// sizes 2, 1, 1 and items 0, 3, 1, 2. The order of the items is kept, and it defines the positions
// that Z refers to.
ListList<std::size_t> make_groups(std::initializer_list<std::vector<std::size_t>> rows) {
  List<std::size_t> sizes, items;
  for (const auto& row : rows) {
    sizes.push_back(row.size());
    for (std::size_t s : row) items.push_back(s);
  }
  return ListList<std::size_t>(sizes, items);
}

// A 4 x 4 Hermitian matrix coupling every pair.
Matrix<complex> full_coupling() {
  Matrix<complex> H(4, 4);
  // The real part depends on i + j and the imaginary part changes sign across the diagonal, which
  // makes H Hermitian: H(0, 3) = 28 + 3i and H(3, 0) = 28 - 3i.
  for (std::size_t i = 0; i < 4; i++)
    for (std::size_t j = 0; j < 4; j++)
      H(i, j) = i == j ? complex(100.0 * (i + 1)) : complex(7.0 * (i + j + 1), i < j ? 3.0 : -3.0);
  return H;
}

// Drops the imaginary parts. For a Hermitian input the result is symmetric, so it is still a valid
// Hamiltonian for the real overloads.
Matrix<double> real_of(const Matrix<complex>& H) {
  Matrix<double> R(long(H.rows()), long(H.cols()));
  for (std::size_t k = 0; k < H.rows() * H.cols(); k++) R.vector()[k] = H.vector()[k].re;
  return R;
}

// Position a of the result holds state perm[a]. With perm = {0, 3, 1, 2}, P(0, 1) is H(0, 3), so
// states 0 and 3 become neighbours.
template <class T>
Matrix<T> permuted(const Matrix<T>& H, const std::size_t* perm) {
  Matrix<T> P(long(H.rows()), long(H.cols()));
  for (std::size_t a = 0; a < H.rows(); a++)
    for (std::size_t b = 0; b < H.cols(); b++) P(a, b) = H(perm[a], perm[b]);
  return P;
}

// The inverse of permuted: it scatters the elements back to their state numbers. P is created
// without a fill value, so perm must name each state exactly once for all elements to be set.
Matrix<complex> unpermuted(const Matrix<complex>& U, const std::size_t* perm) {
  Matrix<complex> P(long(U.rows()), long(U.cols()));
  for (std::size_t a = 0; a < U.rows(); a++)
    for (std::size_t b = 0; b < U.cols(); b++) P(perm[a], perm[b]) = U(a, b);
  return P;
}

TEST(SecondOrderPropagation, GroupsThatAreNotRunsMatchThePermutedProblem) {
  // States 0 and 3 share a Zeeman energy; Z in position order (0, 3, 1, 2).
  const ListList<std::size_t> scattered = make_groups({{0, 3}, {1}, {2}});
  // The same groups after reordering: states 0 and 3 sit at positions 0 and 1, state 1 at 2 and
  // state 2 at 3. Both problems can therefore share one Z.
  const ListList<std::size_t> runs = make_groups({{0, 1}, {2}, {3}});
  const std::size_t perm[4] = {0, 3, 1, 2};
  const double z[4] = {5e4, 5e4, -2e4, 9e4};
  const BaseList<double> Z(4, const_cast<double*>(z));
  const Matrix<complex> H = full_coupling();
  Matrix<complex> Hrf(4, 4, complex(0.0));
  // One RF element lies inside the group {0, 3}, the other joins states 1 and 2 of different
  // groups, so both kinds of coupling are exercised.
  Hrf(0, 3) = complex(40.0, 10.0);
  Hrf(3, 0) = conj(Hrf(0, 3));
  Hrf(1, 2) = Hrf(2, 1) = complex(25.0);
  const double dt = 1.3e-3;
  // The forms run through the real and complex overloads: H alone complex or real, then H with RF
  // as both complex, both real, and real H with complex RF.
  for (int form = 0; form < 5; form++) {
    Matrix<complex> U, Up;
    switch (form) {
      case 0:
        propagator_second(U, H, scattered, Z, dt);
        propagator_second(Up, permuted(H, perm), runs, Z, dt);
        break;
      case 1:
        propagator_second(U, real_of(H), scattered, Z, dt);
        propagator_second(Up, permuted(real_of(H), perm), runs, Z, dt);
        break;
      case 2:
        propagator_second_rf(U, H, Hrf, scattered, Z, dt);
        propagator_second_rf(Up, permuted(H, perm), permuted(Hrf, perm), runs, Z, dt);
        break;
      case 3:
        propagator_second_rf(U, real_of(H), real_of(Hrf), scattered, Z, dt);
        propagator_second_rf(Up, permuted(real_of(H), perm), permuted(real_of(Hrf), perm), runs,
                             Z, dt);
        break;
      case 4:
        propagator_second_rf(U, real_of(H), Hrf, scattered, Z, dt);
        propagator_second_rf(Up, permuted(real_of(H), perm), permuted(Hrf, perm), runs, Z, dt);
        break;
    }
    // U is in state order but Up is in position order, so Up has to be mapped back before the two
    // are compared.
    EXPECT_LE(max_distance(U, unpermuted(Up, perm)), 1e-12) << "form " << form;
    EXPECT_LE(unitarity_distance(U), 1e-12) << "form " << form;
  }
}

TEST(SecondOrderPropagation, GroupedEigensystem) {
  Matrix<double> H(3, 3, 0.0);
  H(0, 0) = 1.0;
  H(1, 1) = 2.0;
  H(2, 2) = 5.0;
  H(1, 2) = H(2, 1) = 1.5;
  H(0, 1) = H(1, 0) = 0.25;  // between groups: ignored here
  const ListList<std::size_t> groups = make_groups({{0}, {1, 2}});
  Matrix<double> V;
  List<double> E;
  hermitian_eigensystem(V, E, H, groups);
  ASSERT_EQ(V.rows(), 3u);
  // State 0 is alone in its group, so its eigenvector is the exact unit vector and its energy is
  // the diagonal element.
  EXPECT_EQ(V(0, 0), 1.0);
  EXPECT_EQ(V(0, 1), 0.0);
  EXPECT_EQ(V(1, 0), 0.0);
  EXPECT_EQ(E(0), 1.0);
  for (std::size_t b = 1; b < 3; b++) {  // (H V)_sb = E_b V_sb inside the group
    for (std::size_t s = 1; s < 3; s++)
      EXPECT_NEAR(H(s, 1) * V(1, b) + H(s, 2) * V(2, b), E(b) * V(s, b), 1e-12);
  }
  // Only the 0.25 between groups is left off the diagonal. With groups in state order, the
  // eigenvectors would be the identity, which is reported as an empty V.
  H(1, 2) = H(2, 1) = 0.0;
  hermitian_eigensystem(V, E, H, groups);
  EXPECT_TRUE(V.empty()) << "no group needs diagonalising";
  EXPECT_EQ(E(0), 1.0);
  EXPECT_EQ(E(1), 2.0);
  EXPECT_EQ(E(2), 5.0);
  // a permutation alone still gives a V
  hermitian_eigensystem(V, E, H, make_groups({{0, 2}, {1}}));
  // Columns follow positions and rows follow states: position 1 is state 2 and position 2 is state
  // 1, hence the ones at (2, 1) and (1, 2), and E(1) = H(2, 2) = 5.
  ASSERT_FALSE(V.empty());
  EXPECT_EQ(V(2, 1), 1.0);
  EXPECT_EQ(V(1, 2), 1.0);
  EXPECT_EQ(E(1), 5.0);
  expect_refusal([&] { hermitian_eigensystem(V, E, H, make_groups({{0, 1}})); },
                 "hermitian_eigensystem", "groups short of the states");
}

TEST(SecondOrderPropagation, EigenvaluesSecondDegeneracies) {
  Matrix<complex> H(2, 2, complex(0.0));
  H(0, 1) = complex(0.3, 0.4);
  H(1, 0) = conj(H(0, 1));
  const double equal[2] = {7.0, 7.0}, near[2] = {7.0, 7.05}, apart[2] = {7.0, 17.0};
  List<double> E;
  hermitian_eigenvalues_second(E, H, BaseList<double>(2, const_cast<double*>(equal)), 0.0);
  EXPECT_EQ(E(0), 0.0) << "criterion 0 skips an exactly degenerate pair";
  expect_refusal(
      [&] {
        // The gap of 0.05 is below the criterion while the coupling |0.3 + 0.4i| = 0.5 is above
        // it, so the pair can be neither treated by perturbation nor ignored.
        hermitian_eigenvalues_second(E, H, BaseList<double>(2, const_cast<double*>(near)), 0.1);
      },
      "hermitian_eigenvalues_second: degenerate eigenvalues", "criterion 0.1");
  expect_refusal(
      [&] {
        hermitian_eigenvalues_second(E, H, BaseList<double>(2, const_cast<double*>(near)), -1.0);
      },
      "hermitian_eigenvalues_second: degeneracy criterion cannot be <=0", "criterion -1");
  hermitian_eigenvalues_second(E, H, BaseList<double>(2, const_cast<double*>(near)), 0.6);
  EXPECT_EQ(E(1), 0.0) << "a coupling at or below the criterion is ignored";
  hermitian_eigenvalues_second(E, H, BaseList<double>(2, const_cast<double*>(apart)), 0.0);
  // The shift is |H01|^2 / (Z0 - Z1) = 0.25 / (7 - 17) for state 0, and the opposite for state 1.
  EXPECT_NEAR(E(0), 0.25 / -10.0, 1e-15);
  EXPECT_NEAR(E(1), 0.25 / 10.0, 1e-15);
}

TEST(SecondOrderPropagation, ShiftAcrossALargeGapMatchesTheExactOne) {
  Matrix<double> H(2, 2, 0.0);
  H(0, 1) = H(1, 0) = 1000.0;
  const double z[2] = {1e8, 0.0};
  const BaseList<double> Z(2, const_cast<double*>(z));
  List<double> E;
  hermitian_eigenvalues_second(E, H, Z, 0.0);
  // 1000^2 / 1e8 = 0.01, tiny beside the Zeeman energy of 1e8 itself.
  EXPECT_NEAR(E(0), 0.01, 1e-15);
  Matrix<double> V;
  List<double> exact;
  hermitian_eigensystem_ns(V, exact, H, Z);
  // The two exact shifts are close to +0.01 and -0.01, so the larger one belongs to state 0
  // whichever order the eigenvalues come in.
  const double upper = std::max(exact(0), exact(1));
  EXPECT_NEAR(E(0), upper, 1e-6);
}

TEST(SecondOrderPropagation, QuadrupolarErrorIsThirdOrder) {
  const spin_system sys(1, spin("23Na"));
  MultiMatrix<double, 3> A;
  spin_A2_ns(A, sys, 0, 0, 2);
  const double larmor = 1e8;
  List<double> Z;
  // Gives -1.5e8, -0.5e8, 0.5e8, 1.5e8. The ascending order matters, because the sorted exact
  // energies are later matched to the states by index.
  for (int j = 0; j < 4; j++) Z.push_back(-larmor * (1.5 - j));
  const ListList<std::size_t> singles = make_groups({{0}, {1}, {2}, {3}});
  // sum of the components with spatial weights making H real symmetric
  auto hamiltonian = [&](double cq) {
    const double w[5] = {0.6, -0.45, 0.8, 0.45, 0.6};
    Matrix<double> H(4, 4, 0.0);
    // Each component is a 4 x 4 block of 16 consecutive elements, so component q = 2 is read from
    // elements 32 to 47.
    for (int q = 0; q < 5; q++)
      for (std::size_t k = 0; k < 16; k++) H.vector()[k] += cq / 12.0 * w[q] * A.vector()[q * 16 + k];
    return H;
  };
  auto error = [&](double cq) {
    const Matrix<double> H = hamiltonian(cq);
    Matrix<double> V;
    List<double> second, lab;
    hermitian_eigensystem_second(V, second, H, singles, Z);
    Matrix<double> Hlab(H);
    for (int j = 0; j < 4; j++) Hlab(j, j) += Z(j);
    hermitian_eigensystem(V, lab, Hlab);
    std::vector<double> exact(lab.vector(), lab.vector() + 4);
    // Sorting pairs each exact energy with its state only while the couplings stay far smaller
    // than the 1e8 spacing of Z.
    std::sort(exact.begin(), exact.end());
    double worst = 0.0;
    for (int j = 0; j < 4; j++) worst = std::max(worst, std::fabs(exact[j] - Z(j) - second(j)));
    return worst;
  };
  for (double cq : {1e6, 2e6, 3e6, 4e6, 5e6}) {
    const double full = error(cq), half = error(cq / 2);
    // Without an error well above rounding, the ratio below would compare noise.
    EXPECT_GT(full, 1e-6) << cq << ": the comparison sees the error";
    // A third-order error falls by 2^3 = 8 when the coupling is halved, a second-order one by just
    // 4. The bound of 7.5 leaves room for higher orders.
    EXPECT_GE(full / half, 7.5) << cq;
  }
}

TEST(SecondOrderPropagation, EmptyEigenvectorsGiveDiagonalPropagators) {
  Matrix<complex> H(2, 2, complex(0.0));
  H(0, 0) = complex(30.0);
  H(1, 1) = complex(-70.0);
  const double z[2] = {1e6, 0.0};
  const BaseList<double> Z(2, const_cast<double*>(z));
  const ListList<std::size_t> groups = make_groups({{0}, {1}});
  Matrix<complex> U, Urf;
  propagator_second(U, H, groups, Z, 1e-3);
  // An empty RF matrix stands for no RF, so this form must give the same propagator as the one
  // above.
  propagator_second_rf(Urf, H, Matrix<complex>(), groups, Z, 1e-3);
  for (int form = 0; form < 2; form++) {
    const Matrix<complex>& X = form ? Urf : U;
    // The phase is exp(-2 pi i E dt): 30 Hz over 1 ms is 0.03 of a turn, and the negative energy
    // of -70 Hz turns the other way, giving the positive sine below.
    EXPECT_NEAR(abs(X(0, 0) - complex(std::cos(2 * pi * 30e-3), -std::sin(2 * pi * 30e-3))), 0.0, 1e-14);
    EXPECT_NEAR(abs(X(1, 1) - complex(std::cos(2 * pi * 70e-3), std::sin(2 * pi * 70e-3))), 0.0, 1e-14);
    EXPECT_EQ(X(0, 1), complex(0.0));
  }
}

TEST(SpinA2ns, ComponentsOfBothFlags) {
  const spin_system sys(2, spin("1H"));
  MultiMatrix<double, 3> A;
  spin_A2_ns(A, sys, 0, 1, 1);
  ASSERT_EQ(A.dimension(0), 3u);
  ASSERT_EQ(A.dimension(1), 4u);
  // Products of the two z values +1/2 or -1/2 in the state order ++, +-, -+, --.
  const double izz[4] = {0.25, -0.25, -0.25, 0.25};
  for (std::size_t r = 0; r < 4; r++)
    for (std::size_t c = 0; c < 4; c++)
      EXPECT_EQ(A(std::size_t(1), r, c), r == c ? 2 * izz[r] : 0.0) << "2 Iz Iz";
  const Matrix<complex> lower = sys.I(0, '-', 1, 'z');
  for (std::size_t r = 0; r < 4; r++)
    for (std::size_t c = 0; c < 4; c++)
      EXPECT_NEAR(A(std::size_t(0), r, c), 1.224744871391589 * lower(r, c).re, 1e-15);
  spin_A2_ns(A, sys, 0, 1, 2);
  ASSERT_EQ(A.dimension(0), 5u);
  const Matrix<complex> T22 = T2(sys, 0, 1, 2, 2);
  // Flag 2 has five components, with order m at index m + 2, so index 4 is order 2. Its element
  // (0, 3) joins the states in which both spins differ.
  EXPECT_NEAR(A(std::size_t(4), 0u, 3u), 2.449489742783178 * T22(0, 3).re, 1e-15);
  expect_refusal([&] { spin_A2_ns(A, sys, 0, 1, 3); }, "spin_A2_ns: nonsecular flag", "flag 3");
}

}  // namespace second_order_propagation_test
