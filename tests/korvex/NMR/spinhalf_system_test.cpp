// Spin-1/2 systems on bit-coded states: agreement with the general spin system on the full
// space, blocks as sub-matrices of the full operators, magnetisation subspaces, the
// Liouville-space helpers and the refusals.
#include "korvex/NMR/spinhalf_system"

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "korvex/Exceptions"
#include "korvex/NMR/spin_system"
#include "../contents_testing.h"
#include "../list_testing.h"
#include "../stream_testing.h"
#include "spin_testing.h"

namespace korvex {
namespace spinhalf_system_test {

using testing::expect_matrix;
using testing::expect_refusals;
using testing::letters;
using testing::list_of;
using testing::printed;
using testing::sparse;
using testing::unit_matrix;
using testing::values_of;

using States = std::vector<std::size_t>;

// Runs the bit-coded system beside the general one and expects the same operators element by
// element, first on the full space and then on blocks picked out by lists of states. A state is an
// integer in which a set bit means beta, with spin 0 at the highest bit, so state numbers agree
// with the product basis of the general system. A block has a list of row states and a list of
// column states; positions in it follow the order of these lists. Later tests use the same coding
// for single elements, superoperators and state iteration.
spin_system heteronuclear(std::initializer_list<const char*> labels) {
  spin_system sys(labels.size(), spin("1H"));
  std::size_t k = 0;
  for (const char* label : labels) sys.nucleus(k++, spin(label));
  return sys;
}

// Element (r, c) of the block is element (rows[r], cols[c]) of the full operator.
void expect_block(const Matrix<complex>& block, const Matrix<complex>& full,
                  const BaseList<std::size_t>& rows, const BaseList<std::size_t>& cols,
                  const char* name) {
  // A failed ASSERT leaves only this helper, which is enough to keep the loops below from reading
  // outside a block of the wrong shape; the calling test goes on.
  ASSERT_EQ(block.rows(), rows.size()) << name;
  ASSERT_EQ(block.cols(), cols.size()) << name;
  for (std::size_t r = 0; r < rows.size(); r++)
    for (std::size_t c = 0; c < cols.size(); c++)
      EXPECT_EQ(block(r, c), full(rows[r], cols[c])) << name << " (" << r << "," << c << ")";
}

TEST(SpinhalfSystem, MzStates) {
  // Each set bit lowers mz by one from n/2, so mz = 1/2 of three spins needs one set bit: 001, 010
  // and 100, in rising order.
  EXPECT_EQ(values_of(mzstates(3, 0.5)), (States{1, 2, 4}));
  EXPECT_EQ(values_of(mzstates(3, 1.5)), (States{0}));
  EXPECT_EQ(values_of(mzstates(3, -1.5)), (States{7}));
  EXPECT_EQ(values_of(mzstates(4, 0)), (States{3, 5, 6, 9, 10, 12}));
  // A slight excess over a half-integer is accepted and gives twice mz as an integer, whereas
  // 1.4999999 is refused below.
  EXPECT_EQ(getmz2(1.5000001), 3);
  EXPECT_EQ(getmz2(-1.0), -2);
  // A value within range can still be unreachable: two spins give whole values of mz only, so 0.5
  // is refused with the same message as one that is too high.
  expect_refusals({
      {"too high", [] { mzstates(3, 2.0); }, "Invalid parameter", "mzstates: mz out of range"},
      {"too low", [] { mzstates(3, -2.5); }, "Invalid parameter", "mzstates: mz out of range"},
      {"wrong parity", [] { mzstates(2, 0.5); }, "Invalid parameter", "mzstates: mz out of range"},
      {"quarter", [] { mzstates(2, 0.25); }, "Invalid parameter",
       "getmz2: mz must be an integer or half-integer"},
      {"just below", [] { getmz2(1.4999999); }, "Invalid parameter",
       "getmz2: mz must be an integer or half-integer"},
      {"many spins", [] { mzstates(32, 16); }, "Invalid parameter", "mzstates: too many spins"},
  });
}

TEST(SpinhalfSystem, FullSystemStates) {
  const spinhalf_system sys(spin_system(3, spin("1H")));
  EXPECT_TRUE(sys.isfull());
  EXPECT_TRUE(sys.isdiagonal());
  EXPECT_EQ(values_of(sys.column_states()), (States{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(sys.size(), 8u);
  EXPECT_EQ(sys.cols(), 8u);
  // The mask of spin k is 1 << (n - k - 1), which is 4 for spin 0 and 1 for spin 2 of three.
  EXPECT_EQ(sys.mask(0), 4u);
  EXPECT_EQ(sys.mask(2), 1u);
  EXPECT_EQ(printed(spinhalf_system(spin_system(2, spin("1H")))),
            "1H 1H \nDiagonal states: [ 00, 01, 10, 11 ]\n");
}

TEST(SpinhalfSystem, Elements) {
  const spinhalf_system sys(spin_system(2, spin("1H")));
  // I+ on spin 0 clears the bit of value 2, so column 2 goes to row 0 and column 3 to row 1.
  expect_matrix(sys.I(0, '+'), sparse(4, 4, {{0, 2, 1.0}, {1, 3, 1.0}}), "+");
  expect_matrix(sys.I(0, 'y'),
                sparse(4, 4,
                       {{2, 0, complex(0, 0.5)},
                        {0, 2, complex(0, -0.5)},
                        {3, 1, complex(0, 0.5)},
                        {1, 3, complex(0, -0.5)}}),
                "y");
  // One spin in written order: + after - is the projector onto alpha, as for spin_system.
  expect_matrix(sys.I(1, '+', 1, '-'), sys.I(1, 'a'), "+-");
  // In the other order the product first raises and then lowers, which leaves only beta.
  expect_matrix(sys.I(1, '-', 1, '+'), sys.I(1, 'b'), "-+");
}

// Every operator of the full space agrees with the general spin system.
TEST(SpinhalfSystem, AgreesWithSpinSystem) {
  const spin_system general = heteronuclear({"1H", "13C", "1H", "19F"});
  const spinhalf_system sys(general);
  const char one[] = {'x', 'y', 'z', '+', '-', 'a', 'b', 'I'};
  const char two[] = {'x', 'y', 'z', '+', '-'};
  for (std::size_t i = 0; i < 4; i++) {
    for (const char a : one) {
      SCOPED_TRACE(::testing::Message() << i << a);
      const char letter = a == 'I' ? 'i' : a;
      // For a and b the expected matrix is the projector |0><0| or |1><1| from the
      // single-transition operators of the general system.
      const Matrix<complex> expected = letter == 'a' || letter == 'b'
                                           ? general.ST(i, a == 'a' ? 0 : 1, a == 'a' ? 0 : 1)
                                           : general.I(i, letter);
      expect_matrix(sys.I(i, a), letter == 'i' ? unit_matrix(16) : expected, "one spin");
    }
    EXPECT_EQ(values_of(sys.Iz(i)), values_of(general.Iz(i)));
    // The case j == i is included on purpose: two letters on one spin must multiply in written
    // order in both classes.
    for (std::size_t j = 0; j < 4; j++) {
      EXPECT_EQ(values_of(sys.Iz(i, j)), values_of(general.Iz(i, j)));
      for (const char a : two)
        for (const char b : two) {
          SCOPED_TRACE(::testing::Message() << i << a << j << b);
          expect_matrix(sys.I(i, a, j, b), general.I(i, a, j, b), "two spins", 1e-15);
        }
    }
  }
  for (const char* text : {"xyz+", "iz-i", "iiii", "+--y"})
    expect_matrix(sys.I(letters(text)), general.I(letters(text)), text, 1e-15);
  // Each of these permutations only exchanges pairs and so is its own inverse. That matters
  // because the two classes read a permutation in opposite directions, which a longer cycle would
  // reveal.
  for (const char* text : {"1032", "3210", "0213"}) {
    const Permutation P(text);
    List<std::size_t> ours(16), theirs(16);
    sys.permutation_vectorH(ours, P);
    general.permutation_vectorH(theirs, P);
    EXPECT_EQ(values_of(ours), values_of(theirs)) << text;  // exchanges of pairs agree
    for (std::size_t t = 0; t < 16; t++) EXPECT_EQ(ours[t], sys.rawpermute(t, P));
  }
  // A cyclic permutation: the bit of spin i moves to the position of spin P[i].
  EXPECT_EQ(sys.rawpermute(8, Permutation("1230")), 4u);
}

// Restricted systems give the sub-matrices of the full operators.
TEST(SpinhalfSystem, Blocks) {
  const spin_system general(3, spin("1H"));
  const spinhalf_system diagonal(3, "1H", 0.5);
  EXPECT_FALSE(diagonal.isfull());
  EXPECT_EQ(values_of(diagonal.column_states()), (States{1, 2, 4}));
  // The row value of mz comes first: one row, state 0, and three columns, states 1, 2 and 4.
  const spinhalf_system rect(3, "1H", 1.5, 0.5);
  EXPECT_FALSE(rect.isdiagonal());
  EXPECT_EQ(rect.size(), 1u);
  EXPECT_EQ(rect.cols(), 3u);
  const List<std::size_t> all = mzstates(3, 0.5);
  const List<std::size_t> top = mzstates(3, 1.5);
  for (std::size_t i = 0; i < 3; i++) {
    for (const char a : {'x', 'y', 'z', '+', '-'}) {
      expect_block(diagonal.I(i, a), general.I(i, a), all, all, "diagonal");
      // Only operators that raise mz by one connect these rows and columns. For z and - the block
      // must still have its 1 x 3 shape, filled with zeros.
      expect_block(rect.I(i, a), general.I(i, a), top, all, "rectangular");
    }
    for (std::size_t j = 0; j < 3; j++) {
      // With j == i the product is the alpha projector of that spin, which also stays within the
      // block.
      expect_block(diagonal.I(i, '+', j, '-'), general.I(i, '+', j, '-'), all, all, "flip-flop");
      expect_block(rect.I(i, '+', j, 'z'), general.I(i, '+', j, 'z'), top, all, "+z");
    }
  }
  // Only column 4 (100) reaches row 0: + clears the bit of spin 0, and the two alpha spins give
  // 0.5 * 0.5 = 0.25.
  expect_block(rect.I(letters("+zz")), general.I(letters("+zz")), top, all, "letters");
  // The mz = 0 block of two spins: one flip leaves the block, a flip-flop stays in it.
  const spinhalf_system zero(2, "1H", 0.0);
  expect_matrix(zero.I(0, 'x'), sparse(2, 2, {}), "x leaves");
  // The block holds states 01 and 10 at positions 0 and 1. I+ on spin 0 with I- on spin 1 takes 10
  // to 01, so the element is at row 0, column 1.
  expect_matrix(zero.I(0, '+', 1, '-'), sparse(2, 2, {{0, 1, 1.0}}), "flip-flop");
  List<std::size_t> v(2);
  zero.permutation_vectorH(v, Permutation("10"));
  // The vector holds positions within the block, not state numbers: states 1 and 2 trade places,
  // which gives 1 and 0.
  EXPECT_EQ(values_of(v), (States{1, 0}));
  EXPECT_EQ(printed(rect), "1H 1H 1H \nRow states: [ 000 ]\nColumn states: [ 001, 010, 100 ]\n");
  std::ostringstream hex;
  // With the hex flag set on the stream the line of nuclei is left out, while the states are still
  // written as bits.
  hex << std::hex << rect;
  EXPECT_EQ(hex.str(), "Row states: [ 000 ]\nColumn states: [ 001, 010, 100 ]\n");
}

TEST(SpinhalfSystem, CreateAndNucleusStates) {
  spinhalf_system sys(spin_system(3, spin("1H")));
  sys.nucleus(1, spin("13C"));
  // The protons are spins 0 and 2, with masks 4 and 1. Just one of these bits must be set, and the
  // 13C bit of value 2 is free, which gives 001, 011, 100 and 110.
  EXPECT_EQ(values_of(sys.mzstates("1H", 0.0)), (States{1, 3, 4, 6}));
  EXPECT_EQ(values_of(sys.mzstates("13C", -0.5)), (States{2, 3, 6, 7}));
  // The order given is kept, not sorted: state 5 has index 0 and state 0 has index 1, and -1 marks
  // the states left out. Iz follows this order, so it starts with -0.5 for 101.
  sys.create(3, list_of<std::size_t>({5, 0}));
  EXPECT_EQ(sys.size(), 2u);
  EXPECT_EQ(values_of(sys.state_index()), (std::vector<int>{1, -1, -1, -1, -1, 0, -1, -1}));
  EXPECT_EQ(values_of(sys.Iz(0)), (std::vector<double>{-0.5, 0.5}));
  sys.create(3, list_of<std::size_t>({7}), list_of<std::size_t>({3, 5}));
  // A Liouville state packs the row state above the column state, three bits each, so row 7 with
  // columns 3 and 5 gives 59 and 61.
  EXPECT_EQ(values_of(sys.liouville_states()), (States{(7 << 3) | 3, (7 << 3) | 5}));
  Matrix<complex> m;
  List<double> d(2, 0.0);
  const List<std::size_t> empty;
  // By now sys is a rectangular block, so calls that need the full space or equal rows and columns
  // are refused. State 8 is the first one beyond three spins, and the count passed to create must
  // match the number of spins in the system.
  expect_refusals({
      {"restricted mzstates", [&] { sys.mzstates("1H", 0.5); }, "Failed",
       "spinhalf_system::mzstates only valid for full Hilbert space"},
      {"rectangular Iz", [&] { sys.mla_Iz(static_cast<BaseList<double>&>(d), 0, 1.0); }, "Failed",
       "mla_Iz: diagonal blocks only"},
      {"rectangular permutation",
       [&] { sys.permutation_vectorH(List<std::size_t>(1), Permutation("102")); }, "Failed",
       "Only valid for diagonal blocks"},
      {"state", [&] { sys.create(3, list_of<std::size_t>({8})); }, "Bad index", "spinhalf_system"},
      {"row state", [&] { sys.create(3, list_of<std::size_t>({8}), list_of<std::size_t>({1})); },
       "Bad index", "spinhalf_system::create"},
      {"spin count", [&] { sys.create(2, list_of<std::size_t>({1})); }, "Mismatch",
       "spinhalf_system::create"},
      {"empty", [&] { sys.create(3, empty); }, "Failed", "max: container is empty!"},
  });
  const spinhalf_system full(spin_system(2, spin("1H")));
  expect_refusals({{"absent nucleus", [&] { full.mzstates("13C", 0.5); }, "Failed",
                    "No nuclei of this type!"}});
}

TEST(SpinhalfSystem, Refusals) {
  spinhalf_system sys(spin_system(2, spin("1H")));
  const spinhalf_system block(2, "1H", 0.0);
  Matrix<complex> m, wrong(3, 3, complex(0.0));
  List<double> shorter(3, 0.0);
  // Having two states is not enough: 27Al restricted to its central transition is refused as well.
  // Capital X, which the general system accepts, is not a letter here, and products of several
  // letters on one spin or single-transition operators are not provided.
  expect_refusals({
      {"not spin-1/2", [] { spinhalf_system s(spin_system(2, spin("2H"))); }, "Failed",
       "spinhalf_system: can only be constructed from pure spin-1/2 systems"},
      {"restricted quadrupole", [] { spinhalf_system s(spin_system(1, spin("27Al", true))); },
       "Failed", "spinhalf_system: can only be constructed from pure spin-1/2 systems"},
      {"nucleus", [&] { sys.nucleus(0, spin("2H")); }, "Failed",
       "spinhalf_system::nucleus: spin-1/2 only allowed"},
      {"mask", [&] { sys.mask(2); }, "Bad index", "mask"},
      {"one spin", [&] { sys.mla_I(m, 2, 'x', 1.0); }, "Bad index", "mask"},
      {"letter", [&] { sys.mla_I(m, 0, 'X', 1.0); }, "Invalid parameter", "mla_I"},
      {"two spins", [&] { sys.mla_I(m, 0, 'x', 2, 'x', 1.0); }, "Bad index", "mla_I"},
      {"advance", [&] { sys.mla_I(m, 0, 'q', 1, 'x', 1.0); }, "Invalid parameter", "advance"},
      {"letters", [&] { sys.mla_I(m, letters("x"), 1.0); }, "Mismatch", "mla_I"},
      {"product", [&] { sys.mla_I(m, 0, letters("xy"), 1.0); }, "Failed", "not for spin-1/2 only"},
      {"ST", [&] { sys.ST(0, 0, 1); }, "Failed",
       "class does not implement single transition operators"},
      {"shape", [&] { sys.mla_I(wrong, 0, 'x', 1.0); }, "Mismatch", "spinhalf_system::create"},
      {"Iz size", [&] { sys.mla_Iz(static_cast<BaseList<double>&>(shorter), 0, 1.0); }, "Mismatch",
       "mla_Iz"},
      {"Iz spin", [&] { sys.mla_Iz(static_cast<BaseList<double>&>(shorter), 3, 1.0); }, "Bad index",
       "mask"},
      {"rawpermute", [&] { sys.rawpermute(1, Permutation("210")); }, "Mismatch", "rawpermute"},
      {"32 spins", [] { spinhalf_system s(spin_system(32, spin("1H"))); }, "Invalid parameter",
       "spinhalf_system: too many spins"},
      {"32 spins by mz", [] { spinhalf_system s(32, "1H", 16.0); }, "Invalid parameter",
       "spinhalf_system: too many spins"},
      {"not spin-1/2 by label", [] { spinhalf_system s(2, "2H", 0.0); }, "Failed",
       "spinhalf_system: can only be constructed from pure spin-1/2 systems"},
  });
  // The mz = 1/2 block of three spins is not closed under a cyclic shift of two spins only.
  const spinhalf_system odd(3, "1H", 0.5);
  List<std::size_t> v(3);
  // Permuting spins keeps the number of set bits, so states 1, 2 and 4 map among themselves and
  // the call must go through; the contents of v are not compared.
  odd.permutation_vectorH(v, Permutation("120"));
  const spinhalf_system mixed(spin_system(2, spin("1H")));
  spinhalf_system partial(mixed);
  // The sub-space holds only state 01, which the exchange turns into 10. That state has no
  // position in the block, so the call must fail.
  partial.create(2, list_of<std::size_t>({1}));
  List<std::size_t> one(1);
  expect_refusals({{"outside", [&] { partial.permutation_vectorH(one, Permutation("10")); },
                    "Failed", "permutation_matrixH: permuted state outside sub-space"}});
  // Cloning a block repeats its spins but not its restriction: four spins give the full 2^4 = 16
  // states, not the 2 * 2 products of the mz = 0 states.
  const std::unique_ptr<basespin_system> twice(block.clone(2));
  EXPECT_EQ(twice->nspins(), 4u);
  EXPECT_EQ(twice->size(), 16u);
}

TEST(SpinhalfSystem, Ielement) {
  const spin_system general(3, spin("1H"));
  for (const char* text : {"x+z", "iy-", "zzz", "+ib"}) {
    const Matrix<complex> full = general.I(letters(text));
    // Ielement takes the spin count with a row and a column state and gives one element without a
    // system object; going through all 64 pairs also covers the zeros.
    for (std::size_t r = 0; r < 8; r++)
      for (std::size_t c = 0; c < 8; c++)
        EXPECT_EQ(Ielement(3, r, c, letters(text)), full(r, c)) << text << r << c;
  }
  const Matrix<complex> x1 = general.I(1, 'x');
  const Matrix<complex> pm = general.I(0, '+', 2, '-');
  // Both letters act on spin 2, so this checks the two-spin form of Ielement where it must
  // multiply on one spin.
  const Matrix<complex> same = general.I(2, '+', 2, '-');
  for (std::size_t r = 0; r < 8; r++)
    for (std::size_t c = 0; c < 8; c++) {
      EXPECT_EQ(Ielement(3, r, c, 1, 'x'), x1(r, c));
      EXPECT_EQ(Ielement(3, r, c, 0, '+', 2, '-'), pm(r, c));
      EXPECT_EQ(Ielement(3, r, c, 2, '+', 2, '-'), same(r, c));
    }
  // Only letters with a diagonal matrix have a value for a set or a clear bit, so x and + are
  // refused.
  expect_refusals({
      {"letters", [] { Ielement(3, 0, 0, letters("xy")); }, "Mismatch", "Ielement"},
      {"spin", [] { Ielement(3, 0, 0, 3, 'x'); }, "Bad index", "mask"},
      {"setval", [] { setval('x'); }, "Invalid parameter", "setval"},
      {"notsetval", [] { notsetval('+'); }, "Invalid parameter", "notsetval"},
  });
  for (const char letter : {'a', 'B', 'z', 'Z'}) EXPECT_TRUE(isdiagonalop(letter)) << letter;
  // The letter i is not counted as a diagonal letter, although the identity matrix is diagonal.
  for (const char letter : {'x', '+', 'i'}) EXPECT_FALSE(isdiagonalop(letter)) << letter;
  // A set bit is beta and a clear bit alpha, so the projector b gives 1 and 0, and z gives -0.5
  // and 0.5; capitals behave alike.
  EXPECT_EQ(setval('b'), 1.0);
  EXPECT_EQ(notsetval('b'), 0.0);
  EXPECT_EQ(setval('A'), 0.0);
  EXPECT_EQ(notsetval('a'), 1.0);
  EXPECT_EQ(setval('z'), -0.5);
  EXPECT_EQ(notsetval('Z'), 0.5);
}

// The embedded superoperator acts as op on the row and column bits of spin k and as the
// identity on every other bit.
TEST(SpinhalfSystem, ExpandSuperop) {
  const spin_system sys(3, spin("1H"));
  // The fixed seed gives the same operator on every run. Its elements are only placed, never
  // combined, so the comparison below can be exact.
  std::mt19937_64 rng(6117);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Matrix<double> op(4, 4);
  for (std::size_t i = 0; i < 4; i++)
    for (std::size_t j = 0; j < 4; j++) op(i, j) = u(rng);
  const std::size_t n = 3;
  for (std::size_t k = 0; k < n; k++) {
    Matrix<double> dest;
    expandsuperop(dest, sys, k, op);
    ASSERT_EQ(dest.rows(), 64u);
    // The upper three bits of a Liouville index are the row state and the lower three the column
    // state. For k = 1 the two bits of the spin are 16 and 2.
    const std::size_t rbit = std::size_t(1) << (2 * n - k - 1), cbit = std::size_t(1)
                                                                       << (n - k - 1);
    for (std::size_t I = 0; I < 64; I++)
      for (std::size_t J = 0; J < 64; J++) {
        const bool rest = (I & ~(rbit | cbit)) == (J & ~(rbit | cbit));
        // The index into op has the row bit as its high bit and the column bit as its low one, the
        // same order as in the full Liouville index.
        const std::size_t a = 2 * ((I & rbit) != 0) + ((I & cbit) != 0);
        const std::size_t b = 2 * ((J & rbit) != 0) + ((J & cbit) != 0);
        EXPECT_EQ(dest(I, J), rest ? op(a, b) : 0.0) << k << " " << I << " " << J;
      }
  }
  Matrix<complex> complex_dest;
  Matrix<complex> complex_op(4, 4, complex(0.0));
  complex_op(0, 3) = complex(0.0, 2.0);
  expandsuperop(complex_dest, sys, 1, complex_op);
  // The index (2 << 3) | 2 = 18 has spin 1 beta in both row and column, which is index 3 of op. As
  // only op(0, 3) is set, the value must appear at (0, 18) and not at the transposed place.
  EXPECT_EQ(complex_dest((2 << 3) | 2, 0), complex(0.0, 0.0));
  EXPECT_EQ(complex_dest(0, (2 << 3) | 2), complex(0.0, 2.0));
  // The operator must be 4 x 4, the Liouville size of a single spin 1/2. Sixteen spins would need
  // a Liouville index of 32 bits.
  Matrix<double> wrong(2, 2, 0.0), dest;
  const spin_system deuterons(2, spin("2H")), many(16, spin("1H"));
  expect_refusals({
      {"shape", [&] { expandsuperop(dest, sys, 0, wrong); }, "Mismatch", "expandsuperop"},
      {"spin 1", [&] { expandsuperop(dest, deuterons, 0, op); }, "Invalid parameter",
       "expandsuperop: spin-1/2 systems only"},
      {"16 spins", [&] { expandsuperop(dest, many, 0, op); }, "Invalid parameter",
       "expandsuperop: too many spins"},
  });
}

TEST(SpinhalfSystem, StateHelpers) {
  EXPECT_EQ(mz2_of_state(0, 3), 3);
  // State 5 is 101 with two set bits, so twice mz is 3 - 2 * 2 = -1.
  EXPECT_EQ(mz2_of_state(5, 3), -1);
  EXPECT_EQ(mz2_of_state(7, 3), -3);
  ListList<std::size_t> lists;
  // The lists are rows 0 to 3, with rows 1 and 3 empty. The walk runs backwards through rows and
  // within them, so it must skip the empty last row, give 6 from row 2, skip row 1, and then give
  // 5 and 3 from row 0.
  lists.push_back(list_of<std::size_t>({3, 5}));
  lists.push_back(List<std::size_t>());
  lists.push_back(list_of<std::size_t>({6}));
  lists.push_back(List<std::size_t>());
  reverse_state_iterator it(lists);
  States seen, rows;
  std::size_t state;
  while (it.next(state)) {
    seen.push_back(state);
    rows.push_back(it.row());
  }
  EXPECT_EQ(seen, (States{6, 5, 3}));
  EXPECT_EQ(rows, (States{2, 0, 0}));
  // Once exhausted, the iterator keeps returning false until reset puts it back before the last
  // state.
  EXPECT_FALSE(it.next(state));
  it.reset();
  ASSERT_TRUE(it.next(state));
  EXPECT_EQ(state, 6u);
  const ListList<std::size_t> none;
  reverse_state_iterator empty(none);
  EXPECT_FALSE(empty.next(state));
  Matrix<complex> m(2, 2, complex(0.0));
  // The index maps a state to its position in the block, with -1 for a state outside it: state 0
  // is absent, state 1 is at 1 and state 2 at 0.
  const List<int> index = list_of<int>({-1, 1, 0});
  add_indexed(m, index, 1, 2, complex(2.0, 1.0));
  // Row state 0 has index -1, so this value is dropped without an error. The other two calls add
  // up at (1, 0) to 3 + i.
  add_indexed(m, index, 0, 2, complex(5.0));
  add_indexed(m, index, 1, 2, complex(1.0));
  expect_matrix(m, sparse(2, 2, {{1, 0, complex(3.0, 1.0)}}), "indexed");
}

}  // namespace spinhalf_system_test
}  // namespace korvex
