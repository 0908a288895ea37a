// Blocked operators and Hamiltonians expanded to the full space equal the operators built
// without blocking, for homo- and heteronuclear systems of 2 to 6 spins, with quadrupolar
// spins, under every choice of blocking nuclei.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "korvex/NMR/BlockedOperator"
#include "korvex/NMR/SpinOpGenerator"
#include "korvex/NMR/coupling_operators"
#include "korvex/NMR/nuclei"
#include "korvex/NMR/spin_system"

namespace korvex {
namespace blocked_equivalence_test {

// Spin k of the system gets labels[k]. The list must not be empty, since its first label is used
// to construct all the spins before the loop sets each one.
spin_system equiv_system(const std::vector<const char*>& labels) {
  spin_system sys(labels.size(), spin(labels.front()));
  for (std::size_t k = 0; k < labels.size(); k++) sys.nucleus(k, spin(labels[k]));
  return sys;
}

// Largest modulus of the elementwise difference. Matrices of different shapes give 1e300, which
// fails any tolerance used here, so callers need no separate shape check.
double equiv_difference(const Matrix<complex>& a, const Matrix<complex>& b) {
  if (a.rows() != b.rows() || a.cols() != b.cols()) return 1e300;
  double worst = 0.0;
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t j = 0; j < a.cols(); j++) {
      const double d = std::hypot(a(i, j).re - b(i, j).re, a(i, j).im - b(i, j).im);
      if (d > worst) worst = d;
    }
  return worst;
}

// The diagonal blocks of a blocked matrix put back at their states; zero elsewhere.
template <class T>
Matrix<complex> equiv_expand(const SpinOpGenerator& gen, const BlockedMatrix<T>& H) {
  const long n = static_cast<long>(gen.nstates());
  Matrix<complex> full(n, n, complex(0.0));
  for (std::size_t k = 0; k < H.size(); k++) {
    // The list translates positions within block k into states of the full space. If a block held
    // states 1, 2 and 4, its element (0, 2) would go to full(1, 4).
    const BaseList<std::size_t> states = gen.indices(k);
    for (std::size_t i = 0; i < states.size(); i++)
      for (std::size_t j = 0; j < states.size(); j++)
        full(states[i], states[j]) = complex(H(k)(i, j));
  }
  return full;
}

// The same mapping for a blocked diagonal: row k of d has one value for each state of block k, and
// only the diagonal of the full matrix is filled.
Matrix<complex> equiv_expand(const SpinOpGenerator& gen, const ListList<double>& d) {
  const long n = static_cast<long>(gen.nstates());
  Matrix<complex> full(n, n, complex(0.0));
  for (std::size_t k = 0; k < d.rows(); k++) {
    const BaseList<std::size_t> states = gen.indices(k);
    for (std::size_t i = 0; i < states.size(); i++) full(states[i], states[i]) = complex(d(k, i));
  }
  return full;
}

// No translation of states here: d is already in the order of the full space, as sys.Iz returns
// it.
Matrix<complex> equiv_diagonal(const List<double>& d) {
  Matrix<complex> m(static_cast<long>(d.size()), static_cast<long>(d.size()), complex(0.0));
  for (std::size_t k = 0; k < d.size(); k++) m(k, k) = complex(d[k]);
  return m;
}

// The order of the labels is the order of the spins. The tests single out the first and the last
// spin, so moving a label changes which operators are tested.
struct EquivSystem {
  const char* name;
  std::vector<const char*> labels;
};

// Each entry needs at least two spins, because the product operator in the Operators test uses
// spins 0 and 1.
const EquivSystem equiv_systems[] = {
    {"2 1H", {"1H", "1H"}},
    {"3 1H", {"1H", "1H", "1H"}},
    {"4 1H", {"1H", "1H", "1H", "1H"}},
    {"5 1H", {"1H", "1H", "1H", "1H", "1H"}},
    {"6 1H", {"1H", "1H", "1H", "1H", "1H", "1H"}},
    {"1H 13C", {"1H", "13C"}},
    {"1H 13C 1H 13C", {"1H", "13C", "1H", "13C"}},
    {"13C 1H x3 13C", {"13C", "1H", "1H", "1H", "13C"}},
    {"14N 1H 1H", {"14N", "1H", "1H"}},
    {"2H 1H 13C 1H 1H 1H", {"2H", "1H", "13C", "1H", "1H", "1H"}},
    {"27Al 1H 1H 27Al", {"27Al", "1H", "1H", "27Al"}},
};

// Blocking choices: none, each nucleus alone, all nuclei.
std::vector<List<std::size_t>> equiv_blockings(const spin_system& sys) {
  // Nucleus codes without repeats, in order of first appearance: 1H 13C 1H 13C gives two codes.
  std::vector<std::size_t> codes;
  for (std::size_t s = 0; s < sys.nspins(); s++) {
    bool seen = false;
    for (std::size_t c : codes) seen = seen || c == sys(s).nucleus();
    if (!seen) codes.push_back(sys(s).nucleus());
  }
  // Starts with one empty list, the choice without blocking. A system with three different nuclei,
  // such as 2H 1H 13C 1H 1H 1H, ends up with five choices: none, three single ones and all.
  std::vector<List<std::size_t>> choices(1);
  for (std::size_t c : codes) choices.push_back(List<std::size_t>(1, c));
  // With a single nucleus the list of all nuclei would only repeat the choice already made for it.
  if (codes.size() > 1) {
    List<std::size_t> all;
    for (std::size_t c : codes) all.push_back(c);
    choices.push_back(all);
  }
  return choices;
}

// For each system and blocking, operators are built from a spec on the generator, expanded with
// full(), and compared with the same operator taken directly from the spin system, which knows
// nothing of blocks.
TEST(BlockedEquivalence, Operators) {
  for (const EquivSystem& s : equiv_systems) {
    const spin_system sys = equiv_system(s.labels);
    const std::size_t n = sys.nspins();
    const std::size_t last = sys(n - 1).nucleus();
    for (const List<std::size_t>& blocking : equiv_blockings(sys)) {
      const SpinOpGenerator gen(sys, blocking, 0);
      // Gives the number of blocking nuclei, not which ones, so "blocked on 1" appears for each
      // nucleus alone, in the order of equiv_blockings.
      const std::string where =
          std::string(s.name) + " blocked on " + std::to_string(blocking.size());
      // Nucleus-wide and single-spin letter operators of every coherence.
      struct Op {
        // What the blocked operator is built from; expected is the same operator in the full
        // space.
        operator_spec spec;
        Matrix<complex> expected;
      };
      std::vector<Op> ops;
      for (const char letter : {'x', 'y', 'z', '+', '-'}) {
        ops.push_back({operator_spec::nucleus_wide(last, letter), sys.F(last, letter)});
        ops.push_back({operator_spec(0, letter), sys.I(0, letter)});
      }
      ops.push_back({operator_spec(n - 1, 'c'), sys.I(n - 1, 'c')});
      // Single transitions of the last spin (coherence s - r).
      const std::size_t d = sys(n - 1).states();
      // Transitions between the first and last state of the spin, one in each direction. A proton
      // has d = 2 and coherence 1 or -1; 27Al has d = 6 and coherence 5 or -5, which reaches
      // blocks far apart. The cast gives both indices the same type, as a plain 0 is an int.
      ops.push_back({operator_spec(n - 1, std::size_t(0), d - 1), sys.ST(n - 1, 0, d - 1)});
      ops.push_back({operator_spec(n - 1, d - 1, std::size_t(0)), sys.ST(n - 1, d - 1, 0)});
      // An ASSERT, since the checks below would say little about blocking if the generator had not
      // split the states, or had split them unasked.
      ASSERT_EQ(gen.nmz() > 1, !blocking.empty()) << where;
      for (const Op& op : ops) {
        const BlockedOperator blocked(gen, op.spec);
        // Off-diagonal operators of a blocking nucleus occupy the blocks their coherence
        // connects, x and y one of each transposed pair.
        if (gen.isblocking(op.spec.isnucleus() ? op.spec.nucleus : sys(op.spec.spin).nucleus())) {
          // Checked only if the operator's nucleus is a blocking one. A nucleus-wide spec carries
          // the nucleus itself; for a single-spin spec it is looked up through the spin.
          EXPECT_EQ(blocked.pattern().coherence, op.spec.coherence()) << where << " " << op.spec;
          EXPECT_EQ(blocked.pattern().hermitian, op.spec.ishermitian()) << where << " " << op.spec;
        }
        Matrix<complex> full;
        blocked.full(full);
        EXPECT_LE(equiv_difference(full, op.expected), 1e-12) << where << " " << op.spec;
        // The pattern's blocks hold every element of the operator.
        double stored = 0.0, total = 0.0;
        // Sums of squared moduli, without a root: stored over the blocks kept, total over the full
        // operator. For x and y, stored can be smaller, as one block of a transposed pair stands
        // for both. I0x of two protons has four elements of 0.5, so total is 1; blocked on 1H, the
        // blocks hold 0.5 while norm() must still report 1.
        for (std::size_t k = 0; k < blocked.matrix().size(); k++)
          for (const complex& z : blocked.matrix()(k)) stored += z.re * z.re + z.im * z.im;
        for (const complex& z : op.expected) total += z.re * z.re + z.im * z.im;
        EXPECT_NEAR(blocked.norm(), total, 1e-9) << where << " " << op.spec;
        EXPECT_LE(stored, total + 1e-9);
      }
      // A diagonal sum of products: 0.5 I0z I1z - 2 I(n-1)z + 0.25 i I0z (diagonal, so it
      // blocks on any generator).
      productoperator_spec spec;
      // BaseList takes a pointer to non-const elements, hence the cast.
      const operator_spec pair[2] = {operator_spec(0, 'z'), operator_spec(1, 'z')};
      spec.add(BaseList<operator_spec>(2, const_cast<operator_spec*>(pair)), sys, complex(0.5));
      spec.add(operator_spec(n - 1, 'z'), complex(-2.0));
      // The imaginary coefficient makes the sum non-Hermitian although it is diagonal, so the
      // blocked form must keep complex diagonal values.
      spec.add(operator_spec(0, 'z'), complex(0.0, 0.25));
      // Starts as the bare product I0z I1z and is combined with the other terms in place, each
      // element being read before it is written. For two protons with both z values +1/2 the
      // element becomes 0.5 * 0.25 - 2 * 0.5 + 0.25i * 0.5 = -0.875 + 0.125i.
      Matrix<complex> expected = sys.I(0, 'z', 1, 'z');
      const Matrix<complex> lastz = sys.I(n - 1, 'z'), firstz = sys.I(0, 'z');
      for (std::size_t i = 0; i < expected.rows(); i++)
        for (std::size_t j = 0; j < expected.cols(); j++)
          expected(i, j) =
              0.5 * expected(i, j) - 2.0 * lastz(i, j) + complex(0.0, 0.25) * firstz(i, j);
      const BlockedOperator product(gen, spec);
      Matrix<complex> full;
      product.full(full);
      EXPECT_LE(equiv_difference(full, expected), 1e-12) << where << " product";
    }
  }
}

// The Hamiltonian is added up term by term in two ways, into blocks through the generator and into
// a full matrix from spin_dipolar. The real and complex blocked forms get the same calls and must
// both agree with the full one.
TEST(BlockedEquivalence, DipolarAndQuadrupolarHamiltonians) {
  for (const EquivSystem& s : equiv_systems) {
    const spin_system sys = equiv_system(s.labels);
    const std::size_t n = sys.nspins();
    for (const List<std::size_t>& blocking : equiv_blockings(sys)) {
      const SpinOpGenerator gen(sys, blocking, 0);
      const std::string where =
          std::string(s.name) + " blocked on " + std::to_string(blocking.size());
      // Neither has blocks yet; the first coupling added has to give them the structure that is
      // checked after the loops.
      BlockedMatrix<double> real_H;
      BlockedMatrix<complex> complex_H;
      Matrix<complex> expected(static_cast<long>(gen.nstates()), static_cast<long>(gen.nstates()),
                               complex(0.0));
      for (std::size_t i = 0; i < n; i++)
        for (std::size_t j = i + 1; j < n; j++) {
          // Each pair gets its own value, for example 1037 for spins 0 and 1 and 2074 for spins 1
          // and 2, so a term put on the wrong pair cannot cancel out.
          const double coupling = 1000.0 * (i + 1) + 37.0 * j;
          // Like spins need the full form, whose off-diagonal elements exchange their states;
          // unlike spins need only the diagonal weak form. The reference term below comes from one
          // call for both cases, so a wrong choice here shows as a difference.
          const bool like = sys(i).nucleus() == sys(j).nucleus();
          if (like) {
            gen.add_coupling_full(real_H, spin_dipolar, coupling, i, j);
            gen.add_coupling_full(complex_H, spin_dipolar, coupling, i, j);
          } else {
            gen.add_coupling_diagonal(real_H, diag_spin_dipolar_weak, coupling, i, j);
            gen.add_coupling_diagonal(complex_H, diag_spin_dipolar_weak, coupling, i, j);
          }
          const Matrix<complex> term = spin_dipolar(sys, i, j);
          for (std::size_t p = 0; p < term.rows(); p++)
            for (std::size_t q = 0; q < term.cols(); q++) expected(p, q) += coupling * term(p, q);
        }
      EXPECT_EQ(real_H.size(), gen.mzblocks()) << where;
      for (std::size_t k = 0; k < real_H.size(); k++)
        EXPECT_EQ(real_H.rows(k), gen.blocksizes()[k]) << where;
      EXPECT_LE(equiv_difference(equiv_expand(gen, real_H), expected), 1e-9) << where;
      EXPECT_LE(equiv_difference(equiv_expand(gen, complex_H), expected), 1e-9) << where;

      // First-order quadrupoles and Iz shifts as blocked diagonals.
      ListList<double> diagonal;
      List<double> expected_diagonal(static_cast<long>(gen.nstates()), 0.0);
      for (std::size_t k = 0; k < n; k++) {
        // 10 for spin 0, 20 for spin 1 and so on, so exchanged spins would be noticed.
        const double shift = 10.0 * (k + 1);
        // Adds to what diagonal holds, so the shifts and the quadrupoles of all spins collect in
        // the same list.
        gen.add_Iz_diagonal(diagonal, shift, k);
        const List<double> iz = sys.Iz(k);
        for (std::size_t p = 0; p < iz.size(); p++) expected_diagonal[p] += shift * iz[p];
        // True for spins of 1 and above, such as 2H, 14N and 27Al; spin 1/2 has no quadrupole. The
        // limit sits just under 1 because qn() is compared as a floating value.
        if (sys(k).qn() > 0.99999) {
          gen.add_quadrupole_diagonal(diagonal, 5e4, k);
          const List<double> q = diag_spin_quadupolar(sys, k, 0);
          for (std::size_t p = 0; p < q.size(); p++) expected_diagonal[p] += 5e4 * q[p];
        }
      }
      EXPECT_LE(equiv_difference(equiv_expand(gen, diagonal), equiv_diagonal(expected_diagonal)),
                1e-9)
          << where;
    }
  }
}

}  // namespace blocked_equivalence_test
}  // namespace korvex
