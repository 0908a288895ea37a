// Translation symmetry of rings of cells: linked sets, k-block patterns and weights,
// element sums and their refusals.
#include "korvex/NMR/CrystalSymmetrise"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/NMR/spin_system"
#include "korvex/list_print"
#include "korvex/matrix_print"
#include "../contents_testing.h"
#include "../list_testing.h"
#include "../stream_testing.h"

namespace korvex {
namespace CrystalSymmetrise_test {

using testing::expect_refusals;

// Copies the rows into plain vectors, which compare and print directly. The order of sets and of
// members within a set is kept, since the tests rely on both.
std::vector<std::vector<std::size_t>> sets_of(const CrystalSymmetriseBase& sym) {
  std::vector<std::vector<std::size_t>> sets;
  const ListList<std::size_t>& L = sym.linkedstates();
  for (std::size_t r = 0; r < L.rows(); r++) {
    const BaseList<std::size_t> row = L(r);
    sets.emplace_back(row.vector(), row.vector() + row.size());
  }
  return sets;
}

// States of a k block: one per linked set whose size has a state there.
std::vector<std::size_t> block_dimensions(const CrystalSymmetriseBase& sym) {
  std::vector<std::size_t> dims(sym.nkblocks(), 0);
  // The pattern is looked up by the size of a set, not by its number, so sets of equal size share
  // one row.
  for (std::size_t r = 0; r < sym.setsizes().size(); r++)
    for (std::size_t k = 0; k < sym.nkblocks(); k++)
      if (sym.pattern()(static_cast<std::size_t>(sym.setsizes()[r]), k)) dims[k]++;
  return dims;
}

// Rotates the state right by one cell: the lowest n bits move to the top of the N * n bits in use.
// For N = 4 and n = 1, state 1 becomes 8 and state 3 becomes 9.
std::size_t translate(std::size_t s, std::size_t N, std::size_t n) {
  return (s >> n) | ((s & ((std::size_t(1) << n) - 1)) << (n * (N - 1)));
}

TEST(CrystalSymmetrise, RingOfFourFindsSetsWithTheirFlippedPartnersAndBlockSizes) {
  const SimpleSymmetrise sym(4, 1, 0);
  // Flipping every spin turns s into 15 - s. Set {1, 8, 4, 2} is therefore followed by the set of
  // 14, while {3, 9, 12, 6} and {5, 10} contain their own flipped states and have no separate
  // partner.
  const std::vector<std::vector<std::size_t>> expected = {
      {0}, {15}, {1, 8, 4, 2}, {14, 7, 11, 13}, {3, 9, 12, 6}, {5, 10}};
  EXPECT_EQ(sets_of(sym), expected);
  EXPECT_EQ(testing::values_of(BaseList<int>(sym.setsizes())),
            (std::vector<int>{1, 1, 4, 4, 4, 2}));
  EXPECT_EQ(sym.nkblocks(), 4u);
  // A set of size m has a state in k when k * m is a multiple of 4. The pair {5, 10} thus joins k
  // = 0 and 2, and the two single states join k = 0.
  EXPECT_EQ(block_dimensions(sym), (std::vector<std::size_t>{6, 3, 4, 3}));
  // every state is found at its set and offset
  for (std::size_t s = 0; s < 16; s++)
    EXPECT_EQ(sym.linkedstates()(sym.stateset()[s], sym.stateoffset()[s]), s) << s;
  EXPECT_EQ(testing::printed(sym),
            std::string("Linked states: ") + testing::printed(sym.linkedstates()) +
                "\nEigenvalue pattern:\n" + testing::printed(sym.pattern()));
}

TEST(CrystalSymmetrise, MembersFollowEachOtherByOneTranslation) {
  struct Ring {
    int N, n;
  };
  // The rings mix prime and composite cell numbers and one to three spins per cell, so that sets
  // shorter than the ring occur for several divisors.
  for (const Ring ring : {Ring{3, 2}, Ring{5, 1}, Ring{6, 1}, Ring{2, 3}}) {
    const SimpleSymmetrise sym(ring.N, ring.n, 0);
    const ListList<std::size_t>& L = sym.linkedstates();
    std::size_t total = 0;
    for (std::size_t r = 0; r < L.rows(); r++) {
      const BaseList<std::size_t> row = L(r);
      total += row.size();
      // Translating N times restores any state, so the length of a cycle must divide N.
      EXPECT_EQ(ring.N % int(row.size()), 0);
      // The index wraps, so the last member is also checked to lead back to the first. This order
      // matters because an offset within a set stands for a number of translations.
      for (std::size_t i = 0; i < row.size(); i++)
        EXPECT_EQ(translate(row[i], ring.N, ring.n), row[(i + 1) % row.size()]);
      // a set and the set of its flipped states are neighbours (or one set)
      const std::size_t partner = sym.stateset()[sym.dimension() - 1 - row[0]];
      // The partner is found by flipping all bits of the first member. Writing partner + 1 == r
      // avoids r - 1, which would wrap for the unsigned set number 0.
      EXPECT_TRUE(partner + 1 == r || partner == r || partner == r + 1)
          << ring.N << "x" << ring.n << " set " << r;
    }
    // The sizes must add up to the full number of states, so a state left out of the sets would
    // show here.
    EXPECT_EQ(total, std::size_t(1) << (ring.N * ring.n));
  }
}

TEST(CrystalSymmetrise, EigenvalueSymmetryKeepsHalfTheBlocks) {
  struct Case {
    int N;
    std::vector<bool> selfconjugate;
  };
  // Blocks k and N - k are conjugate, so k runs up to N / 2. Block 0 is its own partner, and so is
  // N / 2 for even N: six cells keep k = 0 to 3 with the first and last self-conjugate, three
  // cells keep k = 0 and 1.
  for (const Case& c : {Case{4, {true, false, true}}, Case{3, {true, false}},
                        Case{6, {true, false, false, true}}, Case{1, {true}}}) {
    const SimpleSymmetrise sym(c.N, 1, CrystalSymmetriseBase::eigsymmetry_flag);
    ASSERT_EQ(sym.nkblocks(), c.selfconjugate.size()) << c.N;
    for (std::size_t k = 0; k < sym.nkblocks(); k++)
      EXPECT_EQ(sym.selfconjugate()[k], c.selfconjugate[k]) << c.N << " k=" << k;
  }
  // These are the dimensions 6, 3, 4, 3 of the full ring with k = 3 dropped, as it repeats k = 1.
  EXPECT_EQ(block_dimensions(SimpleSymmetrise(4, 1, CrystalSymmetriseBase::eigsymmetry_flag)),
            (std::vector<std::size_t>{6, 3, 4}));
}

TEST(CrystalSymmetrise, OneCellMakesEveryStateItsOwnSet) {
  const SimpleSymmetrise sym(1, 3, 0);
  EXPECT_EQ(sym.nkblocks(), 1u);
  EXPECT_EQ(sym.linkedstates().rows(), 8u);
  EXPECT_DOUBLE_EQ(sym.scalefactors()[1], 1.0);
  // Rows are numbered by set size from 0 to N, so even one cell needs two. Row 0 belongs to no set
  // and stays false.
  ASSERT_EQ(sym.pattern().rows(), 2u);
  ASSERT_EQ(sym.pattern().cols(), 1u);
  EXPECT_FALSE(sym.pattern()(0, 0));
  EXPECT_TRUE(sym.pattern()(1, 0));
}

TEST(CrystalSymmetrise, ScalefactorsAreNOverRootOfDivisors) {
  const SimpleSymmetrise sym(4, 1, 0);
  // The index is the product of two set sizes, which can reach 4 * 4 = 16, so 17 entries are
  // needed.
  ASSERT_EQ(sym.scalefactors().size(), 17u);
  for (std::size_t i = 0; i <= 16; i++) {
    // Each set size divides N, so a product of two divides N squared, and the other entries hold
    // the filler 1e30. The test on i comes first to keep the remainder from dividing by zero.
    const double expected = (i && 16 % i == 0) ? 4.0 / std::sqrt(double(i)) : 1e30;
    EXPECT_DOUBLE_EQ(sym.scalefactors()[i], expected) << i;
  }
}

TEST(CrystalSymmetrise, AddelementWeighsByPhaseAndAllowedBlocks) {
  const SimpleSymmetrise sym(4, 1, 0);
  // sets 2 and 3 have four states, set 5 two
  List<complex> acc(4, complex(0.0));
  // The members are one translation apart, so block k gets the phase i to the power k. The scale
  // is 4 / sqrt(4 * 4) = 1, which leaves the bare phases 1, i, -1, -i.
  sym.addelement(acc, 2, 3, 0, 1);
  const complex expected4[4] = {complex(1.0), complex(0.0, 1.0), complex(-1.0), complex(0.0, -1.0)};
  for (std::size_t k = 0; k < 4; k++) {
    EXPECT_NEAR(acc[k].re, expected4[k].re, 1e-15) << k;
    EXPECT_NEAR(acc[k].im, expected4[k].im, 1e-15) << k;
  }
  // addelement adds to the list, so the earlier phases must be cleared before the next check.
  acc = complex(0.0);
  sym.addelement(acc, 5, 2, 0, 1);
  // Sizes 2 and 4 give the scale 4 / sqrt(2 * 4) = 1.4142. The phase at k = 2 is -1, hence the
  // opposite sign there.
  const double x = 4.0 / std::sqrt(8.0);
  EXPECT_NEAR(acc[0].re, 1.4142, 1e-4);
  EXPECT_NEAR(acc[0].re, x, 1e-15);
  EXPECT_NEAR(acc[2].re, -x, 1e-15);
  // A set of two has no state in k = 1 or 3. Nothing may be added to those blocks, so they are
  // compared with exact zero and not within a tolerance.
  for (std::size_t k : {1, 3}) EXPECT_EQ(abs(acc[k]), 0.0) << k;
}

TEST(CrystalSymmetrise, SymmetriseSumsPhaseWeightedElements) {
  const SimpleSymmetrise sym(4, 1, 0);
  Matrix<double> M(4, 4);
  for (std::size_t e = 0; e < 4; e++)
    for (std::size_t j = 0; j < 4; j++) M(e, j) = 1.0 + double(3 * e + j * j);
  Matrix<complex> Mc(4, 2);
  for (std::size_t e = 0; e < 4; e++)
    for (std::size_t j = 0; j < 2; j++) Mc(e, j) = complex(double(e) - 1.0, double(j) + 0.5);
  // The loop starts at 1 because symmetrise refuses k = 0.
  for (int k = 1; k < 4; k++) {
    complex d(0.0);
    for (std::size_t e = 0; e < 4; e++)
      for (std::size_t j = 0; j < 4; j++) {
        // An element is weighted by the phase of its column offset minus its row offset, so
        // exchanging the two would conjugate the weights. The 4 x 4 shape has scale 1 and needs no
        // further factor.
        const double angle = 2.0 * M_PI * k * (double(j) - double(e)) / 4.0;
        d += M(e, j) * complex(std::cos(angle), std::sin(angle));
      }
    const complex got = sym.symmetrise(M, k);
    EXPECT_NEAR(got.re, d.re, 1e-12) << k;
    EXPECT_NEAR(got.im, d.im, 1e-12) << k;
  }
  // a set of size 2 exists in k = 2 only
  complex d(0.0);
  // At k = 2 the phase is +1 or -1 by the parity of j - e. Adding 4 keeps the unsigned difference
  // from wrapping and leaves the parity alone.
  for (std::size_t e = 0; e < 4; e++)
    for (std::size_t j = 0; j < 2; j++) d += Mc(e, j) * ((j + 4 - e) % 2 ? -1.0 : 1.0);
  const complex got = sym.symmetrise(Mc, 2);
  EXPECT_NEAR(got.re, 4.0 / std::sqrt(8.0) * d.re, 1e-12);
  EXPECT_NEAR(got.im, 4.0 / std::sqrt(8.0) * d.im, 1e-12);
}

TEST(CrystalSymmetrise, Refusals) {
  const SimpleSymmetrise sym(4, 1, 0);
  const Matrix<double> four(4, 4, 1.0), one(1, 1, 1.0);
  const Matrix<complex> cfour(4, 4, complex(1.0)), two(4, 2, complex(1.0));
  // The shape of the matrix gives the sizes of the two sets. A 1 x 1 matrix stands for single
  // states, which exist at k = 0 alone, and a set of two is missing from k = 1, so both are
  // refused.
  expect_refusals({
      {"k = 0", [&] { sym.symmetrise(four, 0); }, "Failed", "symmetrise: don't use for k=0!"},
      {"k = 0 complex", [&] { sym.symmetrise(cfour, 0); }, "Failed",
       "symmetrise: don't use for k=0!"},
      {"single state", [&] { sym.symmetrise(one, 1); }, "Failed",
       "symmetrise: eigenvalue doesn't exist in given block"},
      {"pair in k = 1", [&] { sym.symmetrise(two, 1); }, "Failed",
       "symmetrise: eigenvalue doesn't exist in given block"},
      // a 64-bit state cannot hold 64 spins
      {"64 cells", [] { SimpleSymmetrise(64, 1, 0); }, "Invalid parameter",
       "CrystalSymmetriseBase"},
      {"32 cells of 2", [] { SimpleSymmetrise(32, 2, 0); }, "Invalid parameter",
       "CrystalSymmetriseBase"},
      {"no cells", [] { SimpleSymmetrise(0, 1, 0); }, "Invalid parameter",
       "CrystalSymmetriseBase"},
  });
}

TEST(CrystalSymmetrise, CloneIsIndependentCopy) {
  const SimpleSymmetrise sym(3, 2, CrystalSymmetriseBase::eigsymmetry_flag);
  std::unique_ptr<CrystalSymmetriseBase> copy(sym.clone());
  EXPECT_FALSE(copy->haspermutation());
  EXPECT_EQ(sets_of(*copy), sets_of(sym));
  EXPECT_EQ(copy->nkblocks(), 2u);
  // The contents are equal but the storage must differ, so the clone stays valid after the
  // original is gone.
  EXPECT_NE(copy->linkedstates().row().vector(), sym.linkedstates().row().vector());
}

TEST(CrystalSymmetrise, CyclicSumAddsEveryPowerOfThePermutation) {
  // the cycle 0 -> 1 -> 2 -> 0 on three states
  const List<std::size_t> P = testing::list_of<std::size_t>({1, 2, 0});
  Matrix<double> src(3, 3, 0.0);
  src(0, 0) = 1.0;
  src(0, 1) = 2.0;
  Matrix<double> dest;
  // Each element is carried along by applying the permutation to both indices. The 1 at (0, 0)
  // spreads over the diagonal, and the 2 at (0, 1) also lands on (1, 2) and (2, 0).
  cyclic_sum(dest, src, P, 3);
  for (std::size_t i = 0; i < 3; i++) {
    EXPECT_DOUBLE_EQ(dest(i, i), 1.0) << i;
    EXPECT_DOUBLE_EQ(dest(i, (i + 1) % 3), 2.0) << i;
    EXPECT_DOUBLE_EQ(dest(i, (i + 2) % 3), 0.0) << i;
  }
  const List<double> v = testing::list_of<double>({1.0, 10.0, 100.0});
  List<double> w;
  cyclic_sum(w, v, P, 2);
  // With two powers each entry is v[i] + v[P[i]]: 1 + 10, 10 + 100 and 100 + 1.
  EXPECT_EQ(testing::values_of(BaseList<double>(w)), (std::vector<double>{11.0, 110.0, 101.0}));
  // One power is the identity alone. Since w still holds the previous sums, this also shows that
  // the result replaces the old contents and is not added to them.
  cyclic_sum(w, v, P, 1);
  EXPECT_EQ(testing::values_of(BaseList<double>(w)), (std::vector<double>{1.0, 10.0, 100.0}));
  // An empty permutation counts as null and is refused as such, while one with two entries for
  // three values is a mismatch of lengths.
  const List<std::size_t> none, short_one = testing::list_of<std::size_t>({1, 0});
  expect_refusals({
      {"matrix, no permutation", [&] { cyclic_sum(dest, src, none, 2); }, "Invalid parameter",
       "IndirectMatrix cannot be null"},
      {"list, no permutation", [&] { cyclic_sum(w, v, none, 2); }, "Invalid parameter",
       "IndirectList cannot be null"},
      {"short", [&] { cyclic_sum(w, v, short_one, 2); }, "Mismatch", "func_allownull<N,N>"},
      {"no storage", [&] { cyclic_sum(dest, Matrix<double>(), P, 2); }, "Undefined",
       "Matrix<T>::vector"},
  });
}

TEST(CrystalSymmetrise, InverseIndexMarksListedStates) {
  const spin_system sys(3, spin("1H"));
  const List<std::size_t> p = testing::list_of<std::size_t>({5, 2});
  // The result has one entry for each of the 8 states, giving its position in the list: state 5
  // maps to 0 and state 2 to 1. Unlisted states hold the largest size_t, which must be tested for
  // before the entry is used as an index.
  const List<std::size_t> inv = inverse_index(sys, p);
  ASSERT_EQ(inv.size(), 8u);
  for (std::size_t s = 0; s < 8; s++)
    EXPECT_EQ(inv[s], s == 5 ? 0u : s == 2 ? 1u : std::size_t(-1)) << s;
}

}  // namespace CrystalSymmetrise_test
}  // namespace korvex
