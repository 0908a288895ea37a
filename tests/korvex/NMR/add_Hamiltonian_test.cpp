// The Hamiltonian assembly: interactions of a store against their analytic Hamiltonians,
// blocked against unblocked, caching, weak kinds and the refusals.
#include "korvex/NMR/add_Hamiltonian"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/NMR/HamiltonianStructure"
#include "korvex/NMR/coupling_operators"
#include "korvex/NMR/nuclei"
#include "../contents_testing.h"
#include "../list_testing.h"
#include "../stream_testing.h"
#include "hamiltonian_testing.h"

namespace korvex {
namespace add_Hamiltonian_test {

using namespace hamiltonian_testing;
using testing::Capture;
using testing::expect_refusals;
using testing::list_of;

using TensorStore = HamiltonianStore<Tensor<complex>>;
using RealStore = HamiltonianStore<double>;

// These numbers are the first argument of set and set_coupling, and the list of weak kinds given
// to a HamiltonianStructure names couplings by the same numbers, so store and structure must agree
// on them.
constexpr std::size_t shift = 1, dipole = 2, J = 3;
// Passed where a structure takes its weak kinds: with an empty list no coupling is cut down to its
// diagonal part.
const List<std::size_t> no_kinds;

// Stands for an absent anisotropic part, so that a coupling set with it contributes through its
// scalar argument alone.
const Tensor<complex> no_tensor;

std::size_t code(const char* label) { return labeltonuc(label); }

// The three destinations of the static classes, each filled from the store.
template <class Store>
std::vector<Matrix<complex>> static_forms(const SpinOpGenerator& gen, const Store& store) {
  // The destinations start empty because add_Hamiltonian adds to whatever is already there.
  // full_space then brings all three to one matrix type, so that a caller can check them in a
  // single loop.
  BlockedMatrix<double> real;
  BlockedMatrix<complex> full;
  ListList<double> diagonal;
  add_Hamiltonian(real, gen, store);
  add_Hamiltonian(full, gen, store);
  add_Hamiltonian(diagonal, gen, store);
  return {full_space(real, gen), full_space(full, gen), full_space(diagonal, gen)};
}

// Checks every destination against the closed formula, filled once from rotated tensors and once
// from secular values. At alpha = beta = 0 the formula gives nu = 120 + 3000 (3 - 1) / 2 = 3120,
// so the two levels lie at 1560 and -1560.
TEST(add_Hamiltonian, ShiftAnisotropyAtOrientations) {
  // nu = iso + aniso (3 cos^2 beta - 1 - eta sin^2 beta cos 2 alpha) / 2, H = nu Iz.
  const spin_system carbon = labelled_system({"13C"});
  const SpinOpGenerator gen(carbon, 0);
  const double iso = 120.0, aniso = 3000.0, eta = 0.4;
  TensorStore pas(1);
  pas.set(shift, 0, shift_tensor(iso, aniso, eta));
  const double angles[][2] = {{0.0, 0.0}, {0.3, 0.7}, {1.2, 1.9}, {2.5, pi / 2}, {-0.8, 2.9}};
  for (const auto& [alpha, beta] : angles) {
    const double c = std::cos(beta), s = std::sin(beta);
    const double nu = iso + aniso * (3 * c * c - 1 - eta * s * s * std::cos(2 * alpha)) / 2;
    // The third angle stays at zero, since the expected frequency depends on alpha and beta only.
    const Euler orientation(alpha, beta, 0.0);
    const TensorStore tensors(pas, orientation, false);
    const RealStore secular(pas, orientation, false);
    const std::string at = std::to_string(alpha) + ", " + std::to_string(beta);
    for (const Matrix<complex>& H : static_forms(gen, tensors)) {
      EXPECT_NEAR(H(0, 0).re, nu / 2, 1e-9) << at;
      EXPECT_NEAR(H(1, 1).re, -nu / 2, 1e-9) << at;
      // Compared exactly, unlike the diagonal: Iz has no off-diagonal elements, so no rounded
      // value can arise here.
      EXPECT_EQ(H(0, 1), complex(0.0)) << at;
    }
    for (const Matrix<complex>& H : static_forms(gen, secular))
      EXPECT_NEAR(H(0, 0).re - H(1, 1).re, nu, 1e-9) << at;
  }
}

TEST(add_Hamiltonian, DipolarPairSecularSplitting) {
  // A(2,0) = d (3 cos^2 beta - 1)/2 at beta: 2 a IzSz, minus a/2 (I+S- + I-S+) when like.
  const double d = -8000.0;
  // The expected matrix is built from bare single-spin operators and plain products, not from the
  // generator's own operators, so an error in the generator cannot cancel out of the comparison.
  const spin_operators half(0.5);
  const std::vector<double> Is{0.5, 0.5};
  const Matrix<complex> IzSz = plain_product(embed(half.Iz, 0, Is), embed(half.Iz, 1, Is));
  Matrix<complex> flipflop = plain_product(embed(half.Iplus, 0, Is), embed(half.Iminus, 1, Is));
  // The second product makes the flip-flop operator Hermitian; I+S- alone fills only one of the
  // two elements that join the middle states.
  mla(flipflop, 1.0, plain_product(embed(half.Iminus, 0, Is), embed(half.Iplus, 1, Is)));
  for (const char* second : {"1H", "13C"}) {
    const spin_system pair = labelled_system({"1H", second});
    const bool like = std::string(second) == "1H";
    const SpinOpGenerator gen(pair, 0);
    TensorStore pas(2);
    pas.set_coupling(dipole, 0, 1, axial(d), 0.0);
    for (double beta : {0.0, 0.6, 1.1, pi / 2}) {
      // At beta = 0, a = -8000 and 2 a IzSz puts a/2 = -4000 on the outer states and 4000 on the
      // middle ones. The lines below then lie at -8000 and 8000, and their difference is 2a =
      // -16000 = d (3 - 1).
      const double c = std::cos(beta), a = d * (3 * c * c - 1) / 2;
      Matrix<complex> expected = zero_matrix(4);
      mla(expected, 2 * a, IzSz);
      if (like) mla(expected, -a / 2, flipflop);
      const TensorStore store(pas, Euler(0.0, beta, 0.0), false);
      BlockedMatrix<complex> H;
      add_Hamiltonian(H, gen, store);
      const Matrix<complex> full = full_space(H, gen);
      EXPECT_LT(max_distance(full, expected), 1e-9) << second << " " << beta;
      // the lines of the first spin lie at +-a about its centre
      const double line_up = full(0, 0).re - full(2, 2).re,
                   line_down = full(1, 1).re - full(3, 3).re;
      // Only for unlike spins are the diagonal differences the line positions. Between like spins
      // the flip-flop term mixes states 1 and 2, so the diagonal elements are no longer energies.
      if (!like) {
        EXPECT_NEAR(line_up - line_down, d * (3 * c * c - 1), 1e-9) << beta;
      }
    }
  }
}

TEST(add_Hamiltonian, ScalarCouplingOfLikeAndUnlikeSpins) {
  for (const char* second : {"1H", "13C"}) {
    const spin_system pair = labelled_system({"1H", second});
    const SpinOpGenerator gen(pair, 0);
    RealStore store(2);
    // A store of plain numbers takes a number where the tensor would go, here 0, followed by the
    // scalar coupling. With 10 the IzSz term gives 10/4 = 2.5 on the diagonal, and the flip-flop
    // term of like spins gives 10/2 = 5 between states 1 and 2.
    store.set_coupling(J, 0, 1, 0.0, 10.0);
    BlockedMatrix<double> H;
    add_Hamiltonian(H, gen, store);
    const Matrix<complex> full = full_space(H, gen);
    const bool like = std::string(second) == "1H";
    EXPECT_EQ(full(0, 0), complex(2.5)) << second;
    EXPECT_EQ(full(1, 1), complex(-2.5)) << second;
    EXPECT_EQ(full(2, 2), complex(-2.5)) << second;
    EXPECT_EQ(full(3, 3), complex(2.5)) << second;
    EXPECT_EQ(full(1, 2), complex(like ? 5.0 : 0.0)) << second;
    EXPECT_EQ(full(2, 1), complex(like ? 5.0 : 0.0)) << second;
  }
}

// Three protons and a carbon: shifts, J and dipolar couplings at a general orientation.
TensorStore mixed_store() {
  // Each kind of coupling joins one pair of protons and one proton with the carbon, so both the
  // like and the unlike form of each is exercised. Spin 2 has no shift, and the pairs (0, 3) and
  // (1, 2) have no coupling, so missing entries are covered too.
  TensorStore store(4);
  store.set(shift, 0, shift_tensor(100.0, 2000.0, 0.3));
  store.set(shift, 1, shift_tensor(-300.0, -1500.0, 0.8));
  store.set(shift, 3, shift_tensor(50.0, 900.0, 0.0));
  // The two dipolar tensors are turned by different angles, so no single rotation of the whole
  // store brings both to their principal axes.
  Tensor<complex> d01 = rotate(axial(-12000.0), Euler(0.2, 0.9, 0.0));
  Tensor<complex> d13 = rotate(axial(4000.0), Euler(1.1, 0.4, 0.0));
  store.set_coupling(dipole, 0, 1, d01, 0.0);
  store.set_coupling(dipole, 1, 3, d13, 0.0);
  store.set_coupling(J, 0, 2, no_tensor, 7.0);
  store.set_coupling(J, 2, 3, no_tensor, 140.0);
  return store;
}

TEST(add_Hamiltonian, BlockedEqualsUnblocked) {
  const spin_system sys = labelled_system({"1H", "1H", "1H", "13C"});
  const SpinOpGenerator unblocked(sys, 0);
  const SpinOpGenerator by_proton(sys, list_of<std::size_t>({code("1H")}), 0);
  const SpinOpGenerator by_both(sys, list_of<std::size_t>({code("1H"), code("13C")}), 0);
  // Three protons have 4 mz levels and the carbon 2, hence 4 x 2 = 8 blocks.
  ASSERT_EQ(by_both.mzblocks(), 8u);
  const TensorStore store(mixed_store(), Euler(0.4, 1.3, 2.2), false);
  BlockedMatrix<complex> reference;
  add_Hamiltonian(reference, unblocked, store);
  ASSERT_EQ(reference.size(), 1u);
  const Matrix<complex> full = full_space(reference, unblocked);
  EXPECT_LT(hermiticity_distance(full), 1e-12);
  for (const SpinOpGenerator* gen : {&by_proton, &by_both}) {
    BlockedMatrix<complex> complexH;
    // A real destination is enough for this store: the secular terms are diagonal or flip-flop
    // terms with real coefficients. Its comparison with the complex reference also bounds the
    // imaginary parts of the latter.
    BlockedMatrix<double> realH;
    add_Hamiltonian(complexH, *gen, store);
    add_Hamiltonian(realH, *gen, store);
    EXPECT_EQ(complexH.size(), gen->mzblocks());
    // The block order differs between the generators, so the results are compared in the full
    // space and not block by block.
    EXPECT_LT(max_distance(full_space(complexH, *gen), full), 1e-9);
    EXPECT_LT(max_distance(full_space(realH, *gen), full), 1e-9);
  }
  // the secular values of the rotated tensors give the same Hamiltonian
  const RealStore secular(mixed_store(), Euler(0.4, 1.3, 2.2), false);
  BlockedMatrix<complex> fromreal;
  add_Hamiltonian(fromreal, by_proton, secular);
  EXPECT_LT(max_distance(full_space(fromreal, by_proton), full), 1e-9);
}

TEST(add_Hamiltonian, TermsAccumulateAndCacheAlike) {
  const spin_system sys = labelled_system({"1H", "1H", "1H", "13C"});
  const SpinOpGenerator gen(sys, list_of<std::size_t>({code("1H")}), 0);
  // Differs from gen only in the flag that turns caching off, so any difference between the
  // results comes from the cached operators.
  const SpinOpGenerator fresh(sys, list_of<std::size_t>({code("1H")}),
                              SpinOpGeneratorBase::nocache_flag);
  const TensorStore store(mixed_store(), Euler(0.4, 1.3, 2.2), false);
  BlockedMatrix<complex> once, twice, nocache;
  add_Hamiltonian(once, gen, store);
  // The operators needed here were already used in filling once, so these calls test the cached
  // path. The two sums must also add up, not replace each other.
  add_Hamiltonian(twice, gen, store);
  add_Hamiltonian(twice, gen, store);
  add_Hamiltonian(nocache, fresh, store);
  Matrix<complex> doubled = full_space(once, gen);
  for (complex& z : doubled) z *= 2.0;
  EXPECT_LT(max_distance(full_space(twice, gen), doubled), 1e-9);
  EXPECT_LT(max_distance(full_space(nocache, fresh), full_space(once, gen)), 1e-9);
  // the caches are listed by the generator's print
  const std::string listing = testing::printed(gen);
  // An X in row i, column j marks a cached pair. The dipolar pairs (0, 1) and (1, 3) appear under
  // rank 2, the J pairs (0, 2) and (2, 3) under rank 0; a change to mixed_store must be carried
  // over to both patterns.
  EXPECT_NE(listing.find("Rank 2 spin ops:\n.X..\n...X\n....\n....\n"), std::string::npos)
      << listing;
  EXPECT_NE(listing.find("Rank 0 spin ops:\n..X.\n....\n...X\n....\n"), std::string::npos);
}

TEST(add_Hamiltonian, EmptyStoreAndReports) {
  const spin_system pair = labelled_system({"1H", "1H"});
  const SpinOpGenerator quiet(pair, 0);
  BlockedMatrix<complex> H;
  // With nothing to add the destination is left without blocks, not filled with zeros.
  add_Hamiltonian(H, quiet, TensorStore(2));
  EXPECT_TRUE(H.empty());
  TensorStore store(2);
  store.set_coupling(dipole, 0, 1, axial(300.0), 0.0);
  // This capture takes what the verbose generator prints while it is built. The second one is
  // started only afterwards, so its text holds the output of the two additions alone.
  Capture construction(std::cout);
  const SpinOpGenerator verbose(pair, 0, 2);
  Capture out(std::cout);
  add_Hamiltonian(H, verbose, store);
  add_Hamiltonian(H, verbose, store);
  // The base line comes with each call, the line about the coupling between the spins only with
  // the first, as the second call finds the operator cached.
  EXPECT_EQ(out.text(),
            "Adding base coupling between 0 and 1: 300\nAdding coupling between spin 0 and 1\n"
            "Adding base coupling between 0 and 1: 300\n");
}

TEST(add_Hamiltonian, WeakKindsAndDiagonalHamiltonians) {
  const spin_system pair = labelled_system({"1H", "1H"});
  TensorStore store(2);
  store.set_coupling(J, 0, 1, no_tensor, 10.0);
  store.set_coupling(dipole, 0, 1, axial(400.0), 0.0);
  // Naming both kinds as weak drops the flip-flop terms of this like pair, without which a
  // diagonal destination can hold the couplings.
  const HamiltonianStructure weak(pair, store, list_of<std::size_t>({J, dipole}), 0);
  const SpinOpGenerator gen(weak, CrystalStructure());
  ListList<double> diagonal;
  add_Hamiltonian(diagonal, gen, store);
  // 10 IzSz + 2 x 400 IzSz
  EXPECT_EQ(testing::values_of(diagonal.row()),
            (std::vector<double>{202.5, -202.5, -202.5, 202.5}));
  BlockedMatrix<complex> full;
  add_Hamiltonian(full, gen, store);
  // With strong couplings this element would be 10/2 - 400/2 = -195.
  EXPECT_EQ(full_space(full, gen)(1, 2), complex(0.0));

  const SpinOpGenerator strong(pair, 0);
  // One kind per store, so that each refusal is reached through its own rank: the scalar coupling
  // in add_A0, the dipolar one in add_A2.
  TensorStore dipolar(2), scalar(2);
  dipolar.set_coupling(dipole, 0, 1, axial(400.0), 0.0);
  scalar.set_coupling(J, 0, 1, no_tensor, 10.0);
  ListList<double> refused;
  // The last store also has two spins in all, one in each of two cells, but it must still be
  // refused: the number of cells has to match as well as the total.
  expect_refusals({
      {"J", [&] { add_Hamiltonian(refused, strong, scalar); }, "Failed",
       "add_A0: can't add strong coupling to diagonal Hamiltonian"},
      {"dipole", [&] { add_Hamiltonian(refused, strong, dipolar); }, "Failed",
       "add_A2: can't add homonuclear to diagonal Hamiltonian"},
      {"spins", [&] { add_Hamiltonian(refused, strong, TensorStore(3)); }, "Mismatch",
       "add_Hamiltonian: Operator generator and HamiltonianStore don't match"},
      {"cells", [&] { add_Hamiltonian(refused, strong, TensorStore(1, 2)); }, "Mismatch",
       "add_Hamiltonian: Operator generator and HamiltonianStore don't match"},
  });
}

TEST(add_Hamiltonian, NonsecularQuadrupoleSpectrumIsRotationInvariant) {
  // The full quadrupolar Hamiltonian A (3 Iz^2 - 2) of a spin 1 in its principal frame has
  // the eigenvalues A, A, -2A at every orientation; its diagonal is the first-order term.
  const spin_system deuteron = labelled_system({"2H"});
  const double A = 25000.0;
  TensorStore pas(1);
  // The final 0 asks for the exact quadrupole and not a perturbation order, which is what makes
  // this generator non-secular.
  pas.set_quadrupole(0, axial(A), 0);
  const HamiltonianStructure exact(deuteron, pas, no_kinds, 0);
  const SpinOpGenerator gen(exact, CrystalStructure());
  for (double beta : {0.0, 0.5, 1.3}) {
    const Euler orientation(0.7, beta, 0.3);
    const TensorStore store(pas, orientation, false);
    BlockedMatrix<complex> H;
    add_Hamiltonian(H, gen, store);
    const Matrix<complex> m = full_space(H, gen);
    EXPECT_LT(hermiticity_distance(m), 1e-9);
    // On the diagonal A(2,0) (3 Iz^2 - 2) gives A(2,0) for m = 1 and -2 A(2,0) for m = 0. At beta
    // = 0 these are 25000 and -50000.
    const double a20 = real(store.quadrupole(0)(2, 0));
    EXPECT_NEAR(m(0, 0).re, a20, 1e-9);
    EXPECT_NEAR(m(1, 1).re, -2 * a20, 1e-9);
    // trace and the trace of the square fix {A, A, -2A}
    double tr = 0.0, tr2 = 0.0;
    for (std::size_t i = 0; i < 3; i++) {
      tr += m(i, i).re;
      // norm is the squared modulus, so for a Hermitian matrix this sums to the trace of its
      // square: A^2 + A^2 + 4 A^2 = 6 A^2, whatever the orientation.
      for (std::size_t j = 0; j < 3; j++) tr2 += norm(m(i, j));
    }
    EXPECT_NEAR(tr, 0.0, 1e-9) << beta;
    EXPECT_NEAR(tr2, 6 * A * A, 1e-6 * A * A) << beta;
  }
  // a real-valued or diagonal destination cannot hold it, nor a store of secular values
  const TensorStore store(pas, Euler(0.7, 0.5, 0.3), false);
  // Secular values keep one number per interaction, so the other tensor components that the
  // off-diagonal elements need are gone.
  const RealStore secular(pas, Euler(0.7, 0.5, 0.3), false);
  BlockedMatrix<double> real;
  BlockedMatrix<complex> full;
  ListList<double> diagonal;
  expect_refusals({
      {"real", [&] { add_Hamiltonian(real, gen, store); }, "Failed",
       "Can't add non-secular interaction to this Hamiltonian"},
      {"diagonal", [&] { add_Hamiltonian(diagonal, gen, store); }, "Failed",
       "Diagonal Hamiltonian incompatible with non-secular interactions"},
      {"secular values", [&] { add_Hamiltonian(full, gen, secular); }, "Failed",
       "Non-secular Hamiltonian cannot be initialised from scalar interactions"},
  });
}

TEST(add_Hamiltonian, NonsecularCouplingRefusals) {
  // A dipolar coupling to a spin with an exact quadrupole is non-secular.
  const spin_system pair = labelled_system({"1H", "2H"});
  TensorStore pas(2);
  pas.set_quadrupole(1, axial(25000.0), 0);
  pas.set_coupling(dipole, 0, 1, axial(-3000.0), 0.0);
  const HamiltonianStructure exact(pair, pas, no_kinds, 0);
  const SpinOpGenerator gen(exact, CrystalStructure());
  const TensorStore store(pas, Euler(0.1, 0.8, 0.0), false);
  const RealStore secular(pas, Euler(0.1, 0.8, 0.0), false);
  BlockedMatrix<complex> H;
  // The combination that must work: a complex destination filled from full tensors. The refusals
  // below each change either the store or the destination.
  add_Hamiltonian(H, gen, store);
  EXPECT_LT(hermiticity_distance(full_space(H, gen)), 1e-9);
  BlockedMatrix<double> real;
  ListList<double> diagonal;
  expect_refusals({
      {"simple coupling", [&] { add_Hamiltonian(H, gen, secular); }, "Failed",
       "Can't specify non-secular interaction with simple coupling"},
      {"real", [&] { add_Hamiltonian(real, gen, store); }, "Failed",
       "Can't add non-secular interaction to this Hamiltonian"},
      {"diagonal", [&] { add_Hamiltonian(diagonal, gen, store); }, "Failed",
       "Diagonal Hamiltonian incompatible with non-secular interactions"},
  });
}

TEST(add_Hamiltonian, PeriodicCopiesCoupleToEachOther) {
  // One proton per cell, two cells: the coupling of spin 0 to its copy in cell 1 acts on
  // the pair (0, 1) of the replicated system; shifts go to both copies.
  const spin_system cell = labelled_system({"1H"});
  const SpinOpGenerator gen(cell, CrystalStructure(2), 0);
  TensorStore store(1, 2);
  store.set(shift, 0, shift_tensor(100.0, 0.0, 0.0));
  // The second index counts through the replicated system, so 1 is the copy of spin 0 in cell 1.
  store.set_coupling(J, 0, 1, no_tensor, 8.0);
  BlockedMatrix<complex> H;
  add_Hamiltonian(H, gen, store);
  const Matrix<complex> m = full_space(H, gen);
  // Both shifts add on the outer states, 50 + 50, and cancel on the middle ones; the coupling adds
  // 8/4 = 2 or -2. Translating the pair (0, 1) by a cell gives the same pair again, which must
  // count once: twice would show 4 here.
  EXPECT_NEAR(m(0, 0).re, 100.0 + 2.0, 1e-12);
  EXPECT_NEAR(m(1, 1).re, -2.0, 1e-12);
  EXPECT_NEAR(m(1, 2).re, 4.0, 1e-12);
  EXPECT_NEAR(m(3, 3).re, -100.0 + 2.0, 1e-12);
}

TEST(add_Hamiltonian, NonsecularPartnerInAnotherCell) {
  // Cells of (1H, 2H), the deuterons' quadrupoles exact: the coupling of the proton of cell 0
  // to the deuteron of cell 1 puts the non-secular spin outside the first cell. Its term is
  // that of the same pair translated back, and of all its images: here the explicit pairs
  // (0, 3) and (2, 1) of four spins without periodicity.
  const spin_system cell = labelled_system({"1H", "2H"});
  const spin_system four = labelled_system({"1H", "2H", "1H", "2H"});
  const Tensor<complex> Q = rotate(axial(30000.0), Euler(0.3, 0.9, 0.0));
  const Tensor<complex> D = rotate(axial(-2500.0), Euler(1.2, 0.5, 0.0));
  TensorStore periodic(2, 2), explicit_pairs(4);
  periodic.set_quadrupole(1, Q, 0);
  // Index 3 is spin 1 of cell 1, as each cell holds two spins. The quadrupole above is given for
  // the first cell only, whereas the explicit system needs it on spins 1 and 3.
  periodic.set_coupling(dipole, 0, 3, D, 0.0);
  explicit_pairs.set_quadrupole(1, Q, 0);
  explicit_pairs.set_quadrupole(3, Q, 0);
  explicit_pairs.set_coupling(dipole, 0, 3, D, 0.0);
  // The translated image, proton 2 with deuteron 1, entered with the lower index first.
  explicit_pairs.set_coupling(dipole, 1, 2, D, 0.0);
  const HamiltonianStructure ps(cell, periodic, no_kinds, 0);
  const HamiltonianStructure es(four, explicit_pairs, no_kinds, 0);
  // Two periodic cells and four explicit spins span the same space of 2 x 3 x 2 x 3 = 36 states,
  // so the matrices can be compared element by element.
  const SpinOpGenerator pgen(ps, CrystalStructure(2)), egen(es, CrystalStructure());
  BlockedMatrix<complex> P, E;
  add_Hamiltonian(P, pgen, periodic);
  add_Hamiltonian(E, egen, explicit_pairs);
  EXPECT_LT(max_distance(full_space(P, pgen), full_space(E, egen)), 1e-9);
}

TEST(add_Hamiltonian, PairSumWithoutPairAddsNothing) {
  // (1, 0) is skipped as i > j: nothing is summed and nothing added.
  const spin_system pair = labelled_system({"1H", "1H"});
  const SpinOpGenerator gen(pair, 0);
  ListList<double> diagonal;
  BlockedMatrix<double> full;
  gen.add_coupling_diagonal(diagonal, diag_spin_J_weak, 2.0, 1, 0);
  gen.add_coupling_full(full, spin_J, 2.0, 1, 0);
  // Emptiness is the point here: a destination that had been sized and filled with zeros would
  // fail.
  EXPECT_TRUE(diagonal.empty());
  EXPECT_TRUE(full.empty());
}

}  // namespace add_Hamiltonian_test
}  // namespace korvex
