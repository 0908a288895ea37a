// The pair terms a crystal generator keeps between orientations, against the walk over the
// pairs of linked sets that builds them afresh on every call (the same generator under the
// nocache flag): the same Hamiltonians bit for bit, static and spinning, for orientations in
// a row and after the couplings change, and the refusals of couplings of another shape.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/NMR/CrystalOpGenerator"
#include "korvex/NMR/CrystalPairTerms"
#include "korvex/NMR/MatrixTensor"
#include "korvex/NMR/add_Hamiltonian"
#include "korvex/NMR/nuclei"
#include "../list_testing.h"
#include "crystal_testing.h"

namespace korvex {
namespace CrystalPairTerms_test {

using crystal_testing::bond;
using crystal_testing::ring;
using testing::expect_refusals;

// The ring's tensors in the frame of one crystallite: the shift tensors and the dipolar
// tensors of the bonds (axial, from D) rotated by E.
ring oriented(ring r, const Euler& E) {
  r.shift_tensors.clear();
  for (std::size_t i = 0; i < r.n(); i++) {
    const double iso = r.shifts[i], aniso = 2000.0 + 700.0 * double(i);
    r.shift_tensors.push_back(rotate(
        Tensor<complex>(iso - 0.4 * aniso, iso - 0.6 * aniso, iso + aniso), Euler(0.2 * i, 0.9, 0.1)));
    r.shift_tensors.back() = rotate(r.shift_tensors.back(), E);
  }
  for (bond& b : r.bonds)
    b.dipolar = b.D == 0.0 ? Tensor<complex>()
                           : rotate(Tensor<complex>(2, -0.5 * b.D, -0.5 * b.D, b.D), E);
  return r;
}

void expect_same(const BlockedMatrix<complex>& kept, const BlockedMatrix<complex>& walked,
                 const std::string& where) {
  ASSERT_EQ(kept.size(), walked.size()) << where;
  for (std::size_t b = 0; b < kept.size(); b++) {
    ASSERT_EQ(kept(b).rows(), walked(b).rows()) << where << " block " << b;
    for (std::size_t i = 0; i < kept(b).rows(); i++)
      for (std::size_t j = 0; j < kept(b).cols(); j++)
        ASSERT_EQ(kept(b)(i, j), walked(b)(i, j)) << where << " block " << b << " (" << i << ","
                                                  << j << ")";
  }
}

void expect_same(const List<MatrixTensor>& kept, const List<MatrixTensor>& walked,
                 const std::string& where) {
  ASSERT_EQ(kept.size(), walked.size()) << where;
  for (std::size_t b = 0; b < kept.size(); b++) {
    const MatrixTensor& x = kept(b);
    const MatrixTensor& y = walked(b);
    ASSERT_EQ(x.size(), y.size()) << where << " block " << b;
    for (int l = 0; l <= 2; l++) {
      if (x.size() == 1) {
        ASSERT_EQ(x.elements().have_rank(l), y.elements().have_rank(l)) << where;
        if (!x.elements().have_rank(l)) continue;
        for (int m = -l; m <= l; m++)
          ASSERT_EQ(x.elements()(l, m), y.elements()(l, m)) << where << " block " << b;
      } else if (x.size() > 1) {
        ASSERT_EQ(x.matrices().have_rank(l), y.matrices().have_rank(l)) << where;
        if (!x.matrices().have_rank(l)) continue;
        for (int m = -l; m <= l; m++) {
          const Matrix<complex>& p = x.matrices()(l, m);
          const Matrix<complex>& q = y.matrices()(l, m);
          ASSERT_EQ(p.rows(), q.rows()) << where;
          for (std::size_t i = 0; i < p.rows(); i++)
            for (std::size_t j = 0; j < p.cols(); j++)
              ASSERT_EQ(p(i, j), q(i, j)) << where << " block " << b << " component " << l << ","
                                          << m << " (" << i << "," << j << ")";
        }
      }
    }
  }
}

// Every Hamiltonian a periodic run builds from one set of couplings: static from values and
// from tensors, and the spinning tensor list.
void expect_same_hamiltonians(const CrystalOpGenerator& kept, const CrystalOpGenerator& walked,
                              const ring& r, const std::string& where) {
  const HamiltonianStore<double> values = crystal_testing::value_store(r);
  const HamiltonianStore<Tensor<complex>> tensors = crystal_testing::tensor_store(r);
  BlockedMatrix<complex> a, b;
  add_Hamiltonian(a, kept, values);
  add_Hamiltonian(b, walked, values);
  expect_same(a, b, where + " static values");
  BlockedMatrix<complex> c, d;
  add_Hamiltonian(c, kept, tensors);
  add_Hamiltonian(d, walked, tensors);
  expect_same(c, d, where + " static tensors");
  List<MatrixTensor> e, f;
  add_Hamiltonian(e, kept, tensors);
  add_Hamiltonian(f, walked, tensors);
  expect_same(e, f, where + " spinning");
}

// The anisotropic terms the generator keeps for the ring's tensors (built for them if they
// are not covered).
const CrystalPairTerms& anisotropic_terms(const CrystalOpGenerator& gen, const ring& r) {
  Matrix<double> A0;
  TensorMatrix A2;
  crystal_testing::tensor_store(r).sum_couplings(A0, A2);
  return gen.kept_pair_terms(A2);
}

struct ring_case {
  const char* name;
  ring r;
  bond extra;  // a further coupling switched on, then off again
};

std::vector<ring_case> rings() {
  return {
      {"4 x 1H",
       {{"1H"}, 4, {900.0}, {bond{0, 1, 0, 25.0, -9000.0}}},
       bond{0, 2, 0, 0.0, -1500.0}},
      {"6 x 1H",
       {{"1H"}, 6, {300.0}, {bond{0, 1, 0, 0.0, -8000.0}}},
       bond{0, 2, 0, 5.0, -1200.0}},
      {"3 x 1H 19F",
       {{"1H", "19F"},
        3,
        {1000.0, -2000.0},
        {bond{1, 0, 0, 50.0, 15000.0}, bond{0, 1, 0, 0.0, 7000.0}, bond{1, 1, 1, 0.0, 9000.0}}},
       bond{0, 1, 1, 10.0, 5000.0}},
  };
}

TEST(CrystalPairTerms, KeptTermsGiveTheHamiltoniansOfTheWalkBitForBit) {
  const Euler first(0.3, 1.1, -0.4), second(2.0, 0.7, 0.9);
  for (const ring_case& c : rings()) {
    const spin_system cell = c.r.unit_cell();
    const List<std::size_t> blocking = ring_nuclei(c.r);
    for (bool mzblocked : {false, true})
      for (int flags : {0, int(SpinOpGeneratorBase::eigsymmetry_flag)}) {
        const std::string name = std::string(c.name) + (mzblocked ? " mz-blocked" : "") +
                                 (flags ? " eigsymmetry" : "");
        const BaseList<std::size_t> nuclei =
            mzblocked ? BaseList<std::size_t>(blocking) : BaseList<std::size_t>();
        const CrystalOpGenerator kept(cell, CrystalStructure(c.r.N), nuclei, 0, flags);
        const CrystalOpGenerator walked(cell, CrystalStructure(c.r.N), nuclei, 0,
                                        flags | SpinOpGeneratorBase::nocache_flag);
        ASSERT_TRUE(kept.keeps_pair_terms());
        ASSERT_FALSE(walked.keeps_pair_terms());

        // two orientations in a row: the terms of the first are kept for the second
        expect_same_hamiltonians(kept, walked, oriented(c.r, first), name + " first");
        const std::size_t terms = anisotropic_terms(kept, oriented(c.r, first)).terms();
        EXPECT_GT(terms, 0u) << name;
        expect_same_hamiltonians(kept, walked, oriented(c.r, second), name + " second");
        EXPECT_EQ(anisotropic_terms(kept, oriented(c.r, second)).terms(), terms) << name;

        // other values of the same couplings
        ring changed = c.r;
        for (std::size_t i = 0; i < changed.n(); i++) changed.shifts[i] *= -1.7;
        for (bond& b : changed.bonds) {
          b.D *= 1.3;
          b.J += 40.0;
        }
        expect_same_hamiltonians(kept, walked, oriented(changed, second), name + " changed");

        // a coupling the kept terms leave out, then gone again (kept, adding zeros)
        ring more = changed;
        more.bonds.push_back(c.extra);
        expect_same_hamiltonians(kept, walked, oriented(more, first), name + " more");
        const std::size_t more_terms = anisotropic_terms(kept, oriented(more, first)).terms();
        EXPECT_GT(more_terms, terms) << name;
        expect_same_hamiltonians(kept, walked, oriented(changed, first), name + " fewer");
        EXPECT_EQ(anisotropic_terms(kept, oriented(changed, first)).terms(), more_terms) << name;

        // a copy of the generator keeps them too
        const CrystalOpGenerator copy(kept);
        expect_same_hamiltonians(copy, walked, oriented(changed, second), name + " copy");
      }
  }
}

TEST(CrystalPairTerms, CouplingsOfAnotherShape) {
  const spin_system H(1, spin("1H"));
  const CrystalOpGenerator gen(H, CrystalStructure(3), 0, 0);
  Matrix<double> values(1, 3, 0.0);
  values(0, 1) = 1000.0;
  const CrystalPairTerms terms(gen, values, 2, -1);
  EXPECT_TRUE(terms.covers(values, 2, -1));
  EXPECT_FALSE(terms.covers(values, 1, 1));
  EXPECT_FALSE(terms.covers(Matrix<double>(3, 3, 0.0), 2, -1));
  values(0, 2) = 500.0;
  EXPECT_FALSE(terms.covers(values, 2, -1));
  EXPECT_FALSE(CrystalPairTerms().covers(values, 2, -1));
  BlockedMatrix<complex> dest;
  expect_refusals({
      {"columns", [&] { CrystalPairTerms(gen, Matrix<double>(1, 2, 1.0), 1, 1); }, "Mismatch",
       "Hcoupling_matrix: coupling matrix doesn't match CrystalOpGenerator"},
      {"tensor rows",
       [&] { CrystalPairTerms(gen, TensorMatrix(2, 3, Tensor<complex>())); }, "Mismatch",
       "Hcoupling_matrix"},
      {"tensor columns",
       [&] { CrystalPairTerms(gen, TensorMatrix(1, 2, Tensor<complex>())); }, "Mismatch",
       "Hcoupling_matrix"},
      {"add columns", [&] { terms.add(dest, Matrix<double>(1, 2, 1.0)); }, "Mismatch",
       "Hcoupling_matrix: coupling matrix doesn't match CrystalOpGenerator"},
  });
}

}  // namespace CrystalPairTerms_test
}  // namespace korvex
