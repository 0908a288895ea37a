// General spin systems: the product basis, one- and two-spin operators against plain
// Kronecker products, the angular momentum algebra of the expanded operators, central-
// transition spins, permutations, the nucleus-wide front ends and the refusals.
#include "korvex/NMR/spin_system"

#include <gtest/gtest.h>

#include <memory>

#include "korvex/Exceptions"
#include "korvex/NMR/spinop"
#include "../contents_testing.h"
#include "../list_testing.h"
#include "../stream_testing.h"
#include "spin_testing.h"

namespace korvex {
namespace spin_system_test {

using testing::commutator;
using testing::expect_matrix;
using testing::expect_refusals;
using testing::letters;
using testing::list_of;
using testing::plain_kronecker;
using testing::plain_product;
using testing::printed;
using testing::scaled;
using testing::sparse;
using testing::sum_of;
using testing::unit_matrix;
using testing::values_of;

// Builds small spin systems from labels and compares their operators with matrices made by
// explicit loops, with listed elements, or with algebraic identities. The tests share the product
// basis in which spin 0 varies slowest and state 0 of a spin has the highest m. Calls of the mla_
// kind add into their destination, so a matrix that is passed twice collects both contributions,
// while an empty one takes its size from the first call. Systems are local to each test; only the
// helpers and this constant are shared.
const complex i_unit(0.0, 1.0);

// Starts from a system of protons of the right size and replaces them in label order, so the
// position of a label is the index of its spin. A label ending in (c) asks for a spin restricted
// to its central transition.
spin_system system_of(std::initializer_list<const char*> labels) {
  spin_system sys(labels.size(), spin("1H"));
  std::size_t k = 0;
  for (const char* label : labels) {
    const std::size_t length = std::strlen(label);
    // The length test comes first because length - 3 is unsigned and would wrap for a label such
    // as 1H. For 27Al(c) the length is 7, the suffix matches, and the first four characters name
    // the isotope.
    const bool central = length > 3 && std::strcmp(label + length - 3, "(c)") == 0;
    sys.nucleus(k++, spin(std::string(label, central ? length - 3 : length).c_str(), central));
  }
  return sys;
}

// The operator of letter on spin k as 1 x ... x A x ... x 1 by plain loops.
Matrix<complex> reference(const basespin_system& sys, std::size_t k, char letter) {
  // Starting from a 1 x 1 unit matrix and multiplying each spin on from the right makes spin 0 the
  // slowest index of the result.
  Matrix<complex> m = unit_matrix(1);
  for (std::size_t q = 0; q < sys.nspins(); q++) {
    const spin& s = sys(q);
    // The identity of the other spins takes states(), not deg(), because a central-transition spin
    // contributes two states whatever its full multiplicity.
    m = plain_kronecker(
        m, q == k ? spinop(int(s.deg()), letter, s.iscentral()) : unit_matrix(s.states()));
  }
  return m;
}

TEST(SpinSystem, SingleSpin) {
  const spin_system sys(1, spin("1H"));
  expect_matrix(sys.I(0, 'x'), sparse(2, 2, {{0, 1, 0.5}, {1, 0, 0.5}}), "x");
  expect_matrix(sys.I(0, 'X'), sys.I(0, 'x'), "X");
  EXPECT_EQ(values_of(sys.Iz(0)), (std::vector<double>{0.5, -0.5}));
  expect_matrix(sys.I(0, 'z'), sparse(2, 2, {{0, 0, 0.5}, {1, 1, -0.5}}), "z");
  EXPECT_TRUE(sys.isspinhalf());
  EXPECT_EQ(sys.hilbert_size(), 2u);
}

TEST(SpinSystem, ProductBasis) {
  const spin_system sys = system_of({"1H", "13C"});
  EXPECT_EQ(values_of(sys.Iz(0)), (std::vector<double>{0.5, 0.5, -0.5, -0.5}));
  EXPECT_EQ(values_of(sys.Iz(1)), (std::vector<double>{0.5, -0.5, 0.5, -0.5}));
  List<std::size_t> states(2);
  // State 2 of four is 1 * 2 + 0, so spin 0 is in state 1 and spin 1 in state 0; from_states must
  // undo this exactly.
  sys.get_states(states, 2);
  EXPECT_EQ(values_of(states), (std::vector<std::size_t>{1, 0}));
  EXPECT_EQ(sys.from_states(states), 2u);
  // The range excludes its end: 0 to 0 is an empty product, hence 1, and 0 to 2 covers both spins.
  EXPECT_EQ(sys.dim_range(0, 0), 1u);
  EXPECT_EQ(sys.dim_range(0, 2), 4u);
  // The letter list and its identities.
  expect_matrix(sys.I(letters("iz")), sys.I(1, 'z'), "iz");
  Matrix<complex> twice;
  sys.mla_I(twice, letters("ii"), 2.0);
  expect_matrix(twice, unit_matrix(4, 2.0), "2 ii");
  Matrix<complex> added = sys.I(0, 'x');
  // The destination already holds Ix of spin 0, so this call must add to it rather than replace
  // it.
  sys.mla_I(added, letters("Iz"), -1.0);
  expect_matrix(added, sum_of(sys.I(0, 'x'), scaled(sys.I(1, 'z'), -1.0)), "added");
}

// Spins of several multiplicities: every operator matches the plain Kronecker product and
// satisfies [Ix, Iy] = i Iz; operators of different spins commute.
TEST(SpinSystem, ExpandedOperators) {
  const spin_system sys = system_of({"2H", "1H", "7Li"});
  // Three states of 2H, two of 1H and four of 7Li give 3 * 2 * 4 = 24.
  ASSERT_EQ(sys.hilbert_size(), 24u);
  EXPECT_FALSE(sys.isspinhalf());
  for (std::size_t k = 0; k < 3; k++) {
    SCOPED_TRACE(k);
    for (const char letter : {'x', 'y', 'z', '+', '-'})
      expect_matrix(sys.I(k, letter), reference(sys, k, letter), "one spin", 1e-15);
    expect_matrix(commutator(sys.I(k, 'x'), sys.I(k, 'y')), scaled(sys.I(k, 'z'), i_unit),
                  "[Ix,Iy]", 1e-14);
    const double S = sys(k).qn();
    Matrix<complex> square;
    for (const char letter : {'x', 'y', 'z'}) {
      const Matrix<complex> op = sys.I(k, letter);
      // The first pass finds square empty and starts the sum; the later ones add to it. The total
      // S(S + 1) is 2 for 2H, 0.75 for 1H and 3.75 for 7Li.
      square = square.empty() ? plain_product(op, op) : sum_of(square, plain_product(op, op));
    }
    expect_matrix(square, unit_matrix(24, S * (S + 1)), "I^2", 1e-13);
    for (std::size_t j = 0; j < 3; j++) {
      // Operators x and y of the same spin do not commute, so only pairs of different spins are
      // checked here.
      if (j == k) continue;
      expect_matrix(commutator(sys.I(k, 'x'), sys.I(j, 'y')), unit_matrix(24, 0.0), "commute");
      expect_matrix(sys.I(k, 'x', j, '+'), plain_product(sys.I(k, 'x'), sys.I(j, '+')), "two spins",
                    1e-15);
    }
  }
  List<char> mixed = letters("+iy");
  expect_matrix(sys.I(mixed), plain_product(sys.I(0, '+'), sys.I(2, 'y')), "letter list", 1e-15);
  Matrix<complex> scaled_list;
  sys.mla_I(scaled_list, letters("xzi"), 3.0);
  expect_matrix(scaled_list, scaled(plain_product(sys.I(0, 'x'), sys.I(1, 'z')), 3.0), "scaled",
                1e-14);
}

// Several letters of one spin multiply in written order.
TEST(SpinSystem, OneSpinProducts) {
  const spin_system sys = system_of({"1H", "2H"});
  expect_matrix(sys.I(1, letters("+-")), plain_product(sys.I(1, '+'), sys.I(1, '-')), "+-", 1e-15);
  // The i between the two letters is an identity factor and changes nothing, and capitals mean the
  // same as small letters.
  expect_matrix(sys.I(1, letters("XiY")), plain_product(sys.I(1, 'x'), sys.I(1, 'y')), "XiY",
                1e-15);
  // For spin 1/2, I- takes alpha to beta and I+ takes it back with factor 1, while beta is
  // destroyed, so the product is the projector onto alpha.
  expect_matrix(sys.I(0, '+', 0, '-'), sys.I(0, 'a'), "+ then - is alpha", 1e-15);
  expect_matrix(sys.I(1, letters("ii")), unit_matrix(6), "identity");
}

TEST(SpinSystem, CentralTransition) {
  const spin_system single = system_of({"27Al(c)"});
  EXPECT_EQ(single.hilbert_size(), 2u);
  expect_matrix(single.I(0, 'x'), sparse(2, 2, {{0, 1, 0.5}, {1, 0, 0.5}}), "x");
  // Two states and spin-1/2 matrices do not make this a spin-1/2 system: the nucleus is still
  // 27Al.
  EXPECT_FALSE(single.isspinhalf());
  const spin_system sys = system_of({"27Al(c)", "1H"});
  EXPECT_EQ(sys.hilbert_size(), 4u);
  expect_matrix(sys.I(0, 'y'), reference(sys, 0, 'y'), "y");
  EXPECT_EQ(printed(sys), "27Al(c) 1H ");
  // The matrix single-transition operator uses all six states and cannot be expanded; the
  // front end gives the letter of a two-state spin.
  Matrix<complex> m;
  expect_refusals({{"matrix ST", [&] { sys.mla_ST(m, 0, 0, 1, 1.0); }, "Mismatch",
                    "basespin_system::expandop"}});
  // The same m goes in again after the refused call, so the match with I+ also shows that the
  // refusal added nothing to it.
  mla_ST(sys, m, 0, 0, 1, 1.0);
  expect_matrix(m, sys.I(0, '+'), "front end");
  const spin_system unrestricted = system_of({"27Al"});
  expect_matrix(unrestricted.ST(0, 2, 3), sparse(6, 6, {{2, 3, 1.0}}), "ST");
  // The matrix element between m = -1/2 and m = 1/2 of spin 5/2 is sqrt(35/4 + 1/4) = 3. These are
  // states 2 and 3 of six, because m starts at 5/2 and falls by one per state.
  expect_matrix(unrestricted.I(0, 'c'), sparse(6, 6, {{2, 3, 3.0}}), "c");
}

TEST(SpinSystem, SingleTransitions) {
  const spin_system sys = system_of({"2H", "1H"});
  expect_matrix(sys.ST(0, 0, 2), plain_kronecker(sparse(3, 3, {{0, 2, 1.0}}), unit_matrix(2)),
                "ST");
  List<double> d(6, 0.0);
  // Spin 0 is in state 1 for product states 1 * 2 + 0 and 1 * 2 + 1, so only elements 2 and 3
  // receive the factor.
  sys.mla_ST(static_cast<BaseList<double>&>(d), 0, 1, 2.0);
  EXPECT_EQ(values_of(d), (std::vector<double>{0, 0, 2, 2, 0, 0}));
  // Nucleus-wide: 2H |0><1| as a matrix, |1><1| as a diagonal, 1H through its letter.
  expect_matrix(sys.F(3, 0, 1), sys.ST(0, 0, 1), "F 2H");
  Matrix<complex> diag;
  sys.mla_F(diag, 3, 1, 1, 1.0);
  expect_matrix(diag, sys.ST(0, 1, 1), "diagonal");
  // A second call on the same matrix must accumulate, which doubles the projector.
  sys.mla_F(diag, 3, 1, 1, 1.0);
  expect_matrix(diag, scaled(sys.ST(0, 1, 1), 2.0), "added diagonal");
  Matrix<complex> proton;
  // The first state index is the row, so |1><0| takes alpha to beta and equals I-.
  sys.mla_F(proton, 1, 1, 0, 1.0);
  expect_matrix(proton, sys.I(1, '-'), "1H");
}

TEST(SpinSystem, NucleusWide) {
  spin_system sys(3, spin("1H"));
  sys.nucleus(1, spin("13C"));
  // Nucleus 1 selects spins 0 and 2 and passes over the 13C between them. Nucleus 0, used next,
  // stands for all spins.
  expect_matrix(sys.F(1, 'x'), sum_of(sys.I(0, 'x'), sys.I(2, 'x')), "F 1H", 1e-15);
  expect_matrix(sys.F(0, 'y'), sum_of(sum_of(sys.I(0, 'y'), sys.I(1, 'y')), sys.I(2, 'y')), "F all",
                1e-15);
  const List<double> fz = sys.Fz(1);
  const List<double> iz0 = sys.Iz(0), iz2 = sys.Iz(2);
  // The exact comparison holds because values of +-0.5, their sums and their products have no
  // rounding error in binary.
  for (std::size_t t = 0; t < 8; t++) EXPECT_EQ(fz[t], iz0[t] + iz2[t]);
  const List<double> zz = sys.Iz(0, 1);
  const List<double> iz1 = sys.Iz(1);
  for (std::size_t t = 0; t < 8; t++) EXPECT_EQ(zz[t], iz0[t] * iz1[t]);
  const List<double> z00 = sys.Iz(0, 0);
  // Naming the same spin twice squares its Iz, and (+-0.5)^2 is 0.25 in every state.
  for (std::size_t t = 0; t < 8; t++) EXPECT_EQ(z00[t], 0.25);
  EXPECT_EQ(sys.nspins_of(1), 2u);
  EXPECT_EQ(sys.nspins_of(0), 3u);
  EXPECT_EQ(sys.nspins_of(3), 0u);
  const spin_system protons(2, spin("1H"));
  // Counting the spins of an absent nucleus gives 0, but asking for its operator is refused
  // instead of giving a zero matrix.
  expect_refusals({
      {"F absent", [&] { protons.F(2, 'x'); }, "Failed",
       "mla_F: nucleus 13C not present in spin system"},
      {"Fz absent", [&] { protons.Fz(2); }, "Failed",
       "mla_F: nucleus 13C not present in spin system"},
  });
}

TEST(SpinSystem, Permutations) {
  const spin_system sys(2, spin("1H"));
  const Permutation exchange("10");
  List<std::size_t> v(4);
  sys.permutation_vectorH(v, exchange);
  // Exchanging the spins swaps alpha-beta (state 1) with beta-alpha (state 2) and leaves the two
  // states with equal spins in place.
  EXPECT_EQ(values_of(v), (std::vector<std::size_t>{0, 2, 1, 3}));
  List<std::size_t> L(16);
  permutation_vectorL(L, sys, exchange);
  // The Liouville index is 4 * c + i, and both parts are permuted alike. For c = 1 and i = 0,
  // element 4 is 0 + 4 * 2 = 8.
  for (std::size_t c = 0; c < 4; c++)
    for (std::size_t i = 0; i < 4; i++) EXPECT_EQ(L[4 * c + i], v[i] + 4 * v[c]);
  // P Iz_0 P^T = Iz_1 for the real permutation matrix, which is orthogonal.
  const Matrix<double> P = permutation_matrixH(sys, exchange);
  // The plain product helpers take complex matrices, so the real permutation matrix is converted
  // first.
  Matrix<complex> Pc;
  Pc = P;
  const Matrix<complex> moved =
      plain_product(plain_product(Pc, sys.I(0, 'z')), testing::adjoint(Pc));
  expect_matrix(moved, sys.I(1, 'z'), "P Iz0 P^T");
  expect_matrix(plain_product(Pc, testing::adjoint(Pc)), unit_matrix(4), "orthogonal");
  const Matrix<double> PL = permutation_matrixL(sys, exchange);
  ASSERT_EQ(PL.rows(), 16u);
  // The old state selects the column and the new state the row, so the 1 for element 4 above
  // stands at PL(8, 4).
  for (std::size_t c = 0; c < 4; c++)
    for (std::size_t i = 0; i < 4; i++) EXPECT_EQ(PL(v[i] + 4 * v[c], 4 * c + i), 1.0);
  // A cyclic permutation of three different spins: new state of spin k = old state of P[k].
  const spin_system three = system_of({"2H", "1H", "13C"});
  // State 5 is (1, 0, 1) and becomes (0, 1, 1), which is state 3. The state of spin 0 ends on spin
  // 2, which has only states 0 and 1.
  const Permutation cycle("120");
  List<std::size_t> before(3), after(3);
  for (std::size_t t = 0; t < three.hilbert_size(); t++) {
    three.get_states(before, t);
    if (before[0] > 1) continue;  // states of the deuteron the proton cannot take
    three.get_states(after, three.rawpermute(t, cycle));
    EXPECT_EQ(after[0], before[1]);
    EXPECT_EQ(after[1], before[2]);
    EXPECT_EQ(after[2], before[0]);
  }
  List<std::size_t> shorter(3);
  expect_refusals({{"vector length", [&] { sys.permutation_vectorH(shorter, exchange); },
                    "Mismatch", "permutation_vectorH"},
                   {"L length", [&] { permutation_vectorL(shorter, sys, exchange); }, "Mismatch",
                    "permutation_vectorL"}});
}

TEST(SpinSystem, ClonesAndReplicas) {
  const spin_system pair = system_of({"1H", "13C"});
  // The three copies follow one another, so even indices are 1H and odd ones 13C. The caller owns
  // the clone, hence the unique_ptr.
  const std::unique_ptr<basespin_system> six(pair.clone(3));
  ASSERT_EQ(six->nspins(), 6u);
  for (std::size_t k = 0; k < 6; k++) EXPECT_EQ((*six)(k).nucleus(), k % 2 ? 2u : 1u);
  const std::unique_ptr<basespin_system> copy(pair.clone());
  EXPECT_EQ(printed(*copy), "1H 13C ");
  expect_refusals(
      {{"zero replicas", [&] { pair.clone(0); }, "Invalid parameter", "replicator: zero count"}});
}

TEST(SpinSystem, Homonucleus) {
  EXPECT_EQ(homonucleus(spin_system(3, spin("19F"))), 12u);
  EXPECT_TRUE(spin_system(2, spin("19F")).ishomonuclear());
  // The central-transition flag is not part of the nucleus.
  EXPECT_EQ(system_of({"27Al(c)", "27Al"}).homonucleus(), 16u);
  const spin_system mixed = system_of({"1H", "13C"});
  EXPECT_FALSE(mixed.ishomonuclear());
  // A system without spins can be built, but both questions about its common nucleus are refused
  // rather than answered with a default.
  const spin_system empty(0, spin("1H"));
  expect_refusals({
      {"mixed", [&] { homonucleus(mixed); }, "Failed",
       "homonucleus: spin system is not homonuclear"},
      {"empty", [&] { homonucleus(empty); }, "Undefined", "BaseList<T>::front"},
      {"empty homonuclear", [&] { empty.ishomonuclear(); }, "Undefined", "isconstant"},
  });
}

TEST(SpinSystem, Refusals) {
  spin_system sys = system_of({"1H", "2H"});
  Matrix<complex> m;
  Matrix<complex> wrong(3, 3, complex(0.0));
  // Its two rows fit the two states of spin 0, so the refusal must come from the shape not being
  // square.
  Matrix<complex> oblong(2, 3, complex(0.0));
  List<double> d(6, 0.0), shorter(2);
  List<std::size_t> states(3);
  // Letter a is refused on spin 1 because that spin is 2H; on a proton it gives the alpha
  // projector. A letter list needs one letter per spin, so a single x does not fit two spins.
  expect_refusals({
      {"spin index", [&] { sys(2); }, "Bad index", "Bad spin index"},
      {"one spin", [&] { sys.mla_I(m, 2, 'x', 1.0); }, "Bad index", "Bad spin index"},
      {"letters", [&] { sys.mla_I(m, letters("x"), 1.0); }, "Mismatch", "mla_I"},
      {"two spins", [&] { sys.mla_I(m, 0, 'x', 2, 'x', 1.0); }, "Bad index", "mla_I: bad spin"},
      {"same spin", [&] { sys.mla_I(m, 2, 'x', 2, 'x', 1.0); }, "Bad index", "mla_I"},
      {"letter", [&] { sys.mla_I(m, 1, 'a', 1.0); }, "Invalid parameter", "spinop"},
      {"expand size", [&] { sys.expandop(m, 0, wrong); }, "Mismatch", "basespin_system::expandop"},
      {"expand square", [&] { sys.expandop(m, 0, oblong); }, "Matrix is not square/undefined",
       "basespin_system::expandop"},
      {"diagonal size", [&] { sys.mla_expandop(shorter, 1, shorter); }, "Mismatch",
       "basespin_system::mla_expandop"},
      {"get_states", [&] { sys.get_states(states, 0); }, "Mismatch", "get_states"},
      {"from_states", [&] { sys.from_states(states); }, "Mismatch", "from_states"},
      {"dim_range", [&] { sys.dim_range(2, 1); }, "Bad index", "basespin_system::dim_range"},
      {"isotope", [&] { sys.isotope(0, 2, spin("13C")); }, "Bad index", "basespin_system::isotope"},
      {"isotope order", [&] { sys.isotope(1, 0, spin("13C")); }, "Bad index",
       "basespin_system::isotope"},
      {"Iz size", [&] { sys.mla_Iz(static_cast<BaseList<double>&>(shorter), 0, 1, 1.0); },
       "Mismatch", "mla_Iz"},
  });
  // The refused isotope calls must leave both labels as they were, even though their ranges touch
  // existing spins.
  EXPECT_EQ(printed(sys), "1H 2H ");
  // The range of isotope includes its last index, unlike that of dim_range: 0 to 1 changes both
  // spins, and an end of 2 is already out of range.
  sys.isotope(0, 1, spin("13C"));
  EXPECT_EQ(printed(sys), "13C 13C ");
}

}  // namespace spin_system_test
}  // namespace korvex
