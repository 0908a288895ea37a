// The inversion generator on a periodic system: on a ring of four protons it equals the
// dense transform by the 180-degree pulse in the product space, at phases 0 and 90 degrees,
// with and without mz blocking; the blocks kept under eigenvalue symmetry are those of the
// full set.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "korvex/NMR/BlockedOperator"
#include "korvex/NMR/BlockedStaticHamiltonian"
#include "korvex/NMR/CrystalOpGenerator"
#include "korvex/NMR/InversionGenerator"
#include "korvex/NMR/MetaPropagator"
#include "korvex/NMR/nuclei"
#include "crystal_testing.h"

namespace korvex {
namespace InversionGenerator_crystal_test {

using crystal_testing::bond;
using crystal_testing::ring;

constexpr double pi = 3.14159265358979323846;

// The symmetrised state at position p of block (v, k): sqrt(m)/N sum over j of
// exp(2 pi i j k / N) |T^j s0>, s0 the first state of its linked set of m states.
std::vector<complex> symmetrised_state(const CrystalOpGenerator& gen, std::size_t v, std::size_t k,
                                       std::size_t p) {
  const std::size_t N = gen.ncells();
  const CrystalSymmetriseBase& sym = gen.symmetriser();
  std::vector<complex> state(gen.spinsystem().size(), complex(0.0));
  const BaseList<std::size_t> sets = gen.linkedsets(v);
  for (std::size_t i = 0; i < sets.size(); i++) {
    if (gen.eigpointers()(sets(i), k) != int(p)) continue;
    const BaseList<std::size_t> members = sym.linkedstates()(sets(i));
    const double scale = std::sqrt(double(members.size())) / double(N);
    for (std::size_t j = 0; j < N; j++) {
      const double angle = 2.0 * pi * double(j * k) / double(N);
      state[members(j % members.size())] += complex(scale * std::cos(angle), scale * std::sin(angle));
    }
  }
  return state;
}

// The operator in the product basis, every block expanded through its symmetrised states
// (a hermitian pattern's mirror blocks included). Needs every k block (no eigenvalue
// symmetry).
Matrix<complex> in_product_basis(const BlockedOperator& op, const CrystalOpGenerator& gen) {
  const std::size_t n = gen.spinsystem().size(), K = gen.eigblocks();
  Matrix<complex> full = hamiltonian_testing::zero_matrix(n);
  block_pattern::iterator it(op.pattern());
  std::size_t r, c, b;
  while (it.next(r, c, b))
    for (std::size_t k = 0; k < K; k++) {
      const Matrix<complex>& m = op.matrix()(b * K + k);
      for (std::size_t i = 0; i < m.rows(); i++) {
        const std::vector<complex> u = symmetrised_state(gen, r, k, i);
        for (std::size_t j = 0; j < m.cols(); j++) {
          const std::vector<complex> w = symmetrised_state(gen, c, k, j);
          for (std::size_t x = 0; x < n; x++)
            for (std::size_t y = 0; y < n; y++) {
              const complex z = m(i, j) * u[x] * conj(w[y]);
              full(x, y) += z;
              if (op.pattern().hermitian && r != c) full(y, x) += conj(z);
            }
        }
      }
    }
  return full;
}

// The pulse exp(-i pi (cos(phase) Fx + sin(phase) Fy)) on every spin of the ring: per spin
// -i (cos(phase) sigma_x + sin(phase) sigma_y).
Matrix<complex> pulse180(std::size_t spins, double phase) {
  Matrix<complex> one = hamiltonian_testing::zero_matrix(2);
  one(0, 1) = complex(0.0, -1.0) * complex(std::cos(phase), -std::sin(phase));
  one(1, 0) = complex(0.0, -1.0) * complex(std::cos(phase), std::sin(phase));
  Matrix<complex> P = hamiltonian_testing::zero_matrix(std::size_t(1) << spins);
  for (std::size_t s = 0; s < P.rows(); s++) P(s, s) = 1.0;
  for (std::size_t p = 0; p < spins; p++) P = crystal_testing::times(P, crystal_testing::op(one, p, spins));
  return P;
}

Matrix<complex> dagger(const Matrix<complex>& a) {
  Matrix<complex> d = hamiltonian_testing::zero_matrix(a.rows());
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t j = 0; j < a.cols(); j++) d(j, i) = conj(a(i, j));
  return d;
}

double largest_difference(const Matrix<complex>& a, const Matrix<complex>& b) {
  double d = 0.0;
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t j = 0; j < a.cols(); j++) d = std::max(d, abs(a(i, j) - b(i, j)));
  return d;
}

productoperator_spec protons(char letter) {
  return productoperator_spec(operator_spec::nucleus_wide(labeltonuc("1H"), letter));
}

const ring four{{"1H"}, 4, {1000.0}, {bond{0, 1, 0, 30.0, -12000.0}}};

CrystalOpGenerator generator(bool blocked, int flags) {
  const spin_system cell = four.unit_cell();
  if (blocked) return CrystalOpGenerator(cell, CrystalStructure(4), labeltonuc("1H"), 0, flags);
  return CrystalOpGenerator(cell, CrystalStructure(4), 0, flags);
}

// F+ evolved under the ring's couplings: a density matrix with all the blocks of its
// coherence filled.
BlockedOperator evolved_density(const CrystalOpGenerator& gen) {
  const BlockedStaticHamiltonian<complex> H(gen, crystal_testing::value_store(four));
  MetaPropagator meta(H, 0, 0, 0.0);
  BlockedMatrix<complex> U;
  meta(U, 0.0, 3.7e-5);
  BlockedOperator sigma(gen, protons('+'));
  sigma.unitary_simtrans(U);
  return sigma;
}

TEST(InversionGenerator_crystal, SymmetrisedStatesGiveTheProductBasisOperators) {
  const CrystalOpGenerator gen = generator(true, 0);
  const std::size_t T = 4;
  Matrix<complex> Fx = hamiltonian_testing::zero_matrix(16);
  for (std::size_t p = 0; p < T; p++) {
    hamiltonian_testing::mla(Fx, complex(0.5), crystal_testing::op(crystal_testing::half().Iplus, p, T));
    hamiltonian_testing::mla(Fx, complex(0.5), crystal_testing::op(crystal_testing::half().Iminus, p, T));
  }
  EXPECT_LT(largest_difference(in_product_basis(BlockedOperator(gen, protons('x')), gen), Fx), 1e-14);
}

TEST(InversionGenerator_crystal, RingOfFourEqualsTheDenseTransform) {
  for (bool blocked : {false, true}) {
    const CrystalOpGenerator gen = generator(blocked, 0);
    InversionGenerator inversion(gen, four.unit_cell(), CrystalStructure(4), labeltonuc("1H"));
    const BlockedOperator sigma = evolved_density(gen);
    const Matrix<complex> before = in_product_basis(sigma, gen);
    for (double degrees : {0.0, 90.0}) {
      SCOPED_TRACE(std::string(blocked ? "mz-blocked " : "") + std::to_string(degrees));
      const double phase = degrees * pi / 180.0;
      BlockedOperator after;
      inversion.apply(after, sigma, phase);
      // the blocked pulse sends coherence +1 to -1
      if (blocked) {
        EXPECT_EQ(after.pattern().coherence, -1);
      }
      const Matrix<complex> P = pulse180(4, phase);
      const Matrix<complex> expected = crystal_testing::times(crystal_testing::times(P, before), dagger(P));
      EXPECT_LT(largest_difference(in_product_basis(after, gen), expected), 1e-12);
    }
  }
}

TEST(InversionGenerator_crystal, EigenvalueSymmetryKeepsTheBlocksOfTheFullSet) {
  for (bool blocked : {false, true}) {
    const CrystalOpGenerator all = generator(blocked, 0);
    const CrystalOpGenerator half = generator(blocked, SpinOpGeneratorBase::eigsymmetry_flag);
    InversionGenerator inv_all(all, four.unit_cell(), CrystalStructure(4), labeltonuc("1H"));
    InversionGenerator inv_half(half, four.unit_cell(), CrystalStructure(4), labeltonuc("1H"));
    BlockedOperator a, h;
    inv_all.apply(a, evolved_density(all), pi / 2);
    inv_half.apply(h, evolved_density(half), pi / 2);
    const std::size_t K = all.eigblocks(), Kh = half.eigblocks();
    ASSERT_EQ(Kh, 3u);
    ASSERT_EQ(a.pattern().blocks, h.pattern().blocks);
    for (std::size_t b = 0; b < a.pattern().blocks; b++)
      for (std::size_t k = 0; k < Kh; k++) {
        const Matrix<complex>& x = a.matrix()(b * K + k);
        const Matrix<complex>& y = h.matrix()(b * Kh + k);
        ASSERT_EQ(x.rows(), y.rows());
        ASSERT_EQ(x.cols(), y.cols());
        for (std::size_t i = 0; i < x.rows(); i++)
          for (std::size_t j = 0; j < x.cols(); j++)
            EXPECT_LT(abs(x(i, j) - y(i, j)), 1e-12) << b << ' ' << k;
      }
  }
}

}  // namespace InversionGenerator_crystal_test
}  // namespace korvex
