/*
 * Checks the full-matrix form of the inhomogeneous propagator, which combines diagonal phases with
 * a fixed change of basis. Three-state phases are placed in a complex basis, a real basis and no
 * basis at all. Over a whole period the complex case is compared with stepwise propagation of the
 * transformed Hamiltonian; over a partial interval all three are compared with matrices built
 * directly from the diagonal propagator.
 */
#include "korvex/NMR/InhomogeneousPropagator"

#include <gtest/gtest.h>

#include <utility>

#include "korvex/NMR/HomogeneousPropagator"
#include "korvex/NMR/SpinningHamiltonian"
#include "korvex/hermitian_eigensystem"
#include "inhomogeneous_testing.h"
#include "spinning_testing.h"

namespace korvex {
namespace InhomogeneousPropagator_test {

using namespace inhomogeneous_testing;
using inhomogeneous_testing::max_distance;
using spinning_testing::max_distance;

// The abstract full-matrix form made concrete for the test.
class FullPropagator : public InhomogeneousPropagator {
 public:
  using InhomogeneousPropagator::InhomogeneousPropagator;
  using InhomogeneousPropagator::operator();
  // Returns a new copy that the caller owns and must delete.
  FullPropagator* clone() const override { return new FullPropagator(*this); }
  std::size_t size() const override { return diagonal().size(); }
};

TEST(InhomogeneousPropagator, FullMatrixInAnotherBasis) {
  const Rotor r;
  const DiagonalSpinningHamiltonian H = states(r.spec, 3);
  const DiagonalInhomogeneousPropagator G(H);
  const Matrix<complex> A = spinning_testing::hermitian_sample();
  Matrix<complex> V;
  List<double> E;
  hermitian_eigensystem(V, E, A);
  Matrix<double> Ar(3, 3), O;
  // The real part of a Hermitian matrix is symmetric, so its eigenvectors form a real orthogonal
  // basis. Only the eigenvectors matter here, and E is simply overwritten.
  for (std::size_t k = 0; k < 9; k++) Ar.vector()[k] = A.vector()[k].re;
  hermitian_eigensystem(O, E, Ar);
  Matrix<complex> Oc(3, 3);
  for (std::size_t k = 0; k < 9; k++) Oc.vector()[k] = complex(O.vector()[k]);
  // the spinning Hamiltonian V H(t) V^dagger, stepped over a whole period
  SpinningHamiltonian S(r.info, speed, r.spec.phase());
  unitary_simtrans(S, H, V);
  HomogeneousPropagator<Matrix<complex>> stepping(S, 0, nullptr, 0, period / 20);
  FullPropagator complex_basis(G, V), real_basis(G, O), none(G);
  EXPECT_LE(max_distance(complex_basis(1e-5, 1e-5 + period), stepping(1e-5, 1e-5 + period)), 1e-12);
  const double t1 = 2e-5, t2 = 7e-5;
  const List<complex> d = DiagonalInhomogeneousPropagator(G)(t1, t2);
  // Pairing each result with a pointer to its basis lets one formula check both; Oc is the complex
  // copy of O that makes the pointer types agree.
  for (const auto& [U, B] : {std::pair<Matrix<complex>, const Matrix<complex>*>{complex_basis(t1, t2), &V},
                             {real_basis(t1, t2), &Oc}}) {
    Matrix<complex> expected(3, 3, complex(0.0));
    for (std::size_t i = 0; i < 3; i++)
      for (std::size_t k = 0; k < 3; k++)
        for (std::size_t j = 0; j < 3; j++) expected(i, k) += (*B)(i, j) * d(j) * conj((*B)(k, j));
    EXPECT_LE(max_distance(U, expected), 1e-12);
    EXPECT_LE(spinning_testing::unitarity_distance(U), 1e-12);
  }
  const Matrix<complex> plain = none(t1, t2);
  Matrix<complex> diagonal(3, 3, complex(0.0));
  for (std::size_t j = 0; j < 3; j++) diagonal(j, j) = d(j);
  // Without a basis no matrix product is involved, so the match has to be exact.
  EXPECT_EQ(max_distance(plain, diagonal), 0.0);
  EXPECT_EQ(none.size(), 3u);
}

}  // namespace InhomogeneousPropagator_test
}  // namespace korvex
