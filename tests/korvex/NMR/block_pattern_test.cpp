// Operator specifications and the block patterns of operators: coherences, intersections,
// product terms, printing, block and folding iterators, combination and refusals.
#include "korvex/NMR/block_pattern"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/NMR/SpinOpGenerator"
#include "korvex/NMR/nuclei"
#include "korvex/NMR/operator_spec"
#include "korvex/NMR/spin_system"
#include "korvex/matrix_print"
#include "korvex/ostream_controller"
#include "../contents_testing.h"
#include "../list_testing.h"
#include "../stream_testing.h"

namespace korvex {
namespace block_pattern_test {

using testing::expect_refusals;
using testing::list_of;
using testing::printed;

using pair_list = std::vector<std::pair<std::size_t, std::size_t>>;

// Collects the (row, column) block pairs in the order the iterator yields them, and checks on the
// way that the running index k counts up from 0 without gaps. Every test that lists pairs through
// this helper therefore tests the numbering too.
pair_list pattern_pairs(const block_pattern& p) {
  pair_list pairs;
  block_pattern::iterator it(p);
  std::size_t r, c, k;
  while (it.next(r, c, k)) {
    EXPECT_EQ(k, pairs.size());
    pairs.emplace_back(r, c);
  }
  return pairs;
}

// All spins are first made of the first label's nucleus and then set one by one. The list must not
// be empty, since front() has no element to return then.
spin_system pattern_system(const std::vector<const char*>& labels) {
  spin_system sys(labels.size(), spin(labels.front()));
  for (std::size_t k = 0; k < labels.size(); k++) sys.nucleus(k, spin(labels[k]));
  return sys;
}

TEST(operator_spec, CoherenceIntersectionAndPrint) {
  struct Case {
    operator_spec spec;
    int coherence;
    const char* text;
  };
  const std::size_t H = labeltonuc("1H");
  // For a single transition the coherence is the second level minus the first, so (0, 1) gives 1
  // and (3, 0) gives -3. Levels are printed counting from 1 while the spin index follows the
  // stream's base, hence I0:4,1 for the latter. The letters x and y count as coherence 1, although
  // they contain both signs.
  const Case cases[] = {
      {operator_spec(0, '+'), 1, "I0+"},
      {operator_spec(2, 'c'), 1, "I2c"},
      {operator_spec(1, 'x'), 1, "I1x"},
      {operator_spec(1, 'y'), 1, "I1y"},
      {operator_spec(1, '-'), -1, "I1-"},
      {operator_spec(1, 'a'), 0, "I1a"},
      {operator_spec(1, 'b'), 0, "I1b"},
      {operator_spec(1, 'z'), 0, "I1z"},
      {operator_spec(3, std::size_t(0), std::size_t(1)), 1, "I3:1,2"},
      {operator_spec(0, std::size_t(1), std::size_t(0)), -1, "I0:2,1"},
      {operator_spec(0, std::size_t(3), std::size_t(0)), -3, "I0:4,1"},
      {operator_spec::nucleus_wide(H, 'x'), 1, "1H:x"},
      {operator_spec::nucleus_wide(H, std::size_t(0), std::size_t(2)), 2, "1H:1,3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.spec.coherence(), c.coherence) << c.text;
    EXPECT_EQ(printed(c.spec), c.text);
  }
  // The index base of the stream shifts printed spin indices.
  std::ostringstream based;
  // The controller is set on this local stream only, so the texts expected elsewhere keep their
  // base of 0.
  ostream_controller controller;
  controller.indexbase = 1;
  set_ostream_controller(based, controller);
  based << operator_spec(0, 'z');
  EXPECT_EQ(based.str(), "I1z");

  // Since x contains both + and -, its intersection with either is the narrower operator,
  // whichever side it stands on.
  operator_spec x(1, 'x');
  x &= operator_spec(1, '+');
  EXPECT_EQ(x.op, '+');
  operator_spec minus(1, '-');
  minus &= operator_spec(1, 'x');
  EXPECT_EQ(minus.op, '-');
  operator_spec same(2, 'z');
  same &= operator_spec(2, 'z');
  EXPECT_EQ(same.op, 'z');
  // Stands on the left of the refused intersections; the check after them shows that a refusal
  // leaves it unchanged.
  operator_spec kept(1, 'x');
  // x and y are refused although both have coherence 1, as the letters themselves must be
  // compatible. The unknown letter q is accepted on construction and refused only when its
  // coherence is asked for.
  expect_refusals({
      {"x y", [&] { kept &= operator_spec(1, 'y'); }, "Failed",
       "operator_spec&: operators do not intersect"},
      {"other spin", [&] { kept &= operator_spec(2, 'x'); }, "Failed",
       "operator_spec&: operators do not intersect"},
      {"nucleus", [&] { kept &= operator_spec::nucleus_wide(H, 'x'); }, "Failed",
       "operator_spec&: operators do not intersect"},
      {"transition", [&] { operator_spec s(0, std::size_t(32), std::size_t(0)); },
       "Invalid parameter", "operator_spec: invalid single transition specifier"},
      {"letter", [&] { operator_spec(0, 'q').coherence(); }, "Internal error",
       "operator_spec::coherence"},
  });
  EXPECT_EQ(kept.op, 'x');
}

TEST(productoperator_spec, TermsNucleiAndPrint) {
  const spin_system sys = pattern_system({"1H", "13C", "1H"});
  const std::size_t H = labeltonuc("1H");
  productoperator_spec single(operator_spec(0, 'x'), &sys);
  EXPECT_EQ(single.nucleus(), H);
  EXPECT_EQ(printed(single), "I0x (1H)");
  const operator_spec hh[2] = {operator_spec(0, 'z'), operator_spec(2, '+')};
  // The array is const while the list wraps a plain pointer, hence the cast. Both factors act on
  // protons, so the common nucleus survives the addition.
  single.add(BaseList<operator_spec>(2, const_cast<operator_spec*>(hh)), sys, complex(0.0, 0.5));
  EXPECT_EQ(single.nucleus(), H);
  EXPECT_FALSE(single.isdiagonal());
  EXPECT_EQ(printed(single), "I0x +0.5i I0z I2+ (1H)");
  const operator_spec hc[2] = {operator_spec(0, 'z'), operator_spec(1, 'z')};
  productoperator_spec mixed;
  mixed.add(BaseList<operator_spec>(2, const_cast<operator_spec*>(hc)), sys, complex(-2.0));
  // Nucleus 0 means that the factors share no nucleus: this product joins a proton and the carbon.
  EXPECT_EQ(mixed.nucleus(), 0u);
  EXPECT_TRUE(mixed.isdiagonal());
  EXPECT_EQ(printed(mixed), "-2 I0z I1z (mixed)");
  // A length of 1 takes only the first factor, I0z. The new term is a pure proton one, but the
  // specification stays mixed because of its first term.
  mixed.add(BaseList<operator_spec>(1, const_cast<operator_spec*>(hc)), sys, complex(1.0));
  EXPECT_EQ(printed(mixed), "-2 I0z I1z  + I0z (mixed)");
  EXPECT_EQ(printed(productoperator_spec()), "<empty>");

  // A nucleus-wide factor alone is accepted, with another factor refused.
  productoperator_spec wide;
  const operator_spec fz = operator_spec::nucleus_wide(H, 'z');
  wide.add(BaseList<operator_spec>(1, const_cast<operator_spec*>(&fz)), sys);
  EXPECT_EQ(wide.nucleus(), H);
  const operator_spec with_wide[2] = {fz, operator_spec(0, 'z')};
  expect_refusals({
      {"empty", [&] { wide.add(BaseList<operator_spec>(), sys); }, "Invalid parameter",
       "productoperator_spec: empty operator definition"},
      {"sum in product",
       [&] { wide.add(BaseList<operator_spec>(2, const_cast<operator_spec*>(with_wide)), sys); },
       "Invalid parameter",
       "productoperator_spec: can't use sum (F) operators in non-trivial product operators"},
      {"&= of products", [&] { mixed &= single; }, "Failed",
       "productoperator_spec&=: only valid for simple operators"},
  });
  // The refused additions must not leave a partial term behind.
  EXPECT_EQ(wide.size(), 1u);

  // Built without a spin system, these two show that intersection depends on the spin index and
  // the letter alone: x and - on spin 1 meet in -, while spin 2 has nothing in common with them.
  productoperator_spec a(operator_spec(1, 'x')), b(operator_spec(1, '-'));
  EXPECT_TRUE(a.intersects(b));
  a &= b;
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == productoperator_spec(operator_spec(1, '+')));
  EXPECT_FALSE(a.intersects(productoperator_spec(operator_spec(2, '-'))));
}

TEST(block_pattern, FromBlockingRecords) {
  // Homonuclear pair: L = 3, M = 1, T = 3.
  const spin_system pair(2, spin("1H"));
  const SpinOpGenerator gen(pair, list_of<std::size_t>({labeltonuc("1H")}), 0);
  // Block 0 holds the highest mz, so a raising operator has its elements one block to the right of
  // the diagonal, and a lowering operator one block below it.
  const block_pattern plus(gen, operator_spec(0, '+'));
  EXPECT_EQ(plus.blocks, 2u);
  EXPECT_EQ(pattern_pairs(plus), (pair_list{{0, 1}, {1, 2}}));
  EXPECT_FALSE(plus.hermitian);
  const block_pattern minus(gen, operator_spec(1, '-'));
  EXPECT_EQ(pattern_pairs(minus), (pair_list{{1, 0}, {2, 1}}));
  const block_pattern z(gen, operator_spec(1, 'z'));
  EXPECT_EQ(pattern_pairs(z), (pair_list{{0, 0}, {1, 1}, {2, 2}}));
  // A Hermitian operator is recorded by one triangle only: Ix reaches four off-diagonal blocks of
  // this pair, but the pattern counts the two above the diagonal and leaves the others to the
  // hermitian flag.
  const block_pattern x(gen, operator_spec(1, 'x'));
  EXPECT_TRUE(x.hermitian);
  EXPECT_EQ(printed(x), "Coherence: 1  Blocks: 2  Hermitian: Yes  Using mz symmetry: No\n");
  const block_pattern two(gen, operator_spec(0, std::size_t(0), std::size_t(1)));
  EXPECT_EQ(printed(block_pattern()),
            "Coherence: 0  Blocks: 0  Hermitian: No  Using mz symmetry: No\n");
  EXPECT_EQ(two.coherence, 1);

  // Heteronuclear, both blocking: 1H first (M 1, L 3), 13C (M 3, L 2), T = 6.
  const spin_system hc = pattern_system({"1H", "13C", "1H"});
  const SpinOpGenerator both(hc, list_of<std::size_t>({labeltonuc("1H"), labeltonuc("13C")}), 0);
  // A block's index is its proton level plus 3 times its carbon level. The two proton steps repeat
  // for each carbon state, giving (0, 1), (1, 2) and, 3 further on, (3, 4), (4, 5).
  const block_pattern h_plus(both, operator_spec(0, '+'));
  EXPECT_EQ(h_plus.blocks, 4u);
  EXPECT_EQ(pattern_pairs(h_plus), (pair_list{{0, 1}, {1, 2}, {3, 4}, {4, 5}}));
  const block_pattern c_minus(both, operator_spec(1, '-'));
  EXPECT_EQ(c_minus.blocks, 3u);
  EXPECT_EQ(pattern_pairs(c_minus), (pair_list{{3, 0}, {4, 1}, {5, 2}}));
  // Loops in another order: the inner offsets outermost.
  block_pattern::iterator swapped(c_minus, list_of<std::size_t>({1, 0, 2}));
  std::size_t r, c, k;
  // The first pair is the same in any loop order, as every loop starts at its beginning. After a
  // reset both the pair sequence and the count k start again.
  ASSERT_TRUE(swapped.next(r, c, k));
  EXPECT_EQ(std::make_pair(r, c), std::make_pair(std::size_t(3), std::size_t(0)));
  swapped.reset();
  ASSERT_TRUE(swapped.next(r, c, k));
  EXPECT_EQ(k, 0u);

  // An operator on an unblocked nucleus: the trivial pattern over the active blocks.
  const SpinOpGenerator on_h(hc, list_of<std::size_t>({labeltonuc("1H")}), 0);
  // The carbon does not divide the blocks here, so its Ix acts within each of them. The pattern is
  // that of a diagonal operator, and the hermitian flag stays off because no second triangle is
  // implied.
  const block_pattern c_x(on_h, operator_spec(1, 'x'));
  EXPECT_EQ(c_x.coherence, 0);
  EXPECT_FALSE(c_x.hermitian);
  EXPECT_EQ(pattern_pairs(c_x), (pair_list{{0, 0}, {1, 1}, {2, 2}}));
  // At the level of the unblocked nuclei: 13C (L 2) in the inactive record.
  const block_pattern rows(on_h, operator_spec(1, '+'), false);
  EXPECT_EQ(rows.blocks, 1u);
  EXPECT_EQ(pattern_pairs(rows), (pair_list{{0, 1}}));

  Matrix<bool> conn;
  // The connections are marked in both directions, so the matrix is symmetric although the raising
  // pattern lists each pair once.
  h_plus.connectivity(conn);
  EXPECT_EQ(printed(conn), printed([] {
              Matrix<bool> m(6, 6, false);
              m(0, 1) = m(1, 0) = m(1, 2) = m(2, 1) = true;
              m(3, 4) = m(4, 3) = m(4, 5) = m(5, 4) = true;
              return m;
            }()));
  // The first two ask for a step longer than the levels allow: 3 among three proton levels, where
  // 2 is the largest, and 2 among the two carbon levels. A loop order must name each of the three
  // loops exactly once.
  expect_refusals({
      {"coherence L", [&] { block_pattern p(gen.active(), 0, 3, false); }, "Failed",
       "blocking_information: coherence can't be supported"},
      {"double quantum on one 13C",
       [&] {
         block_pattern p(
             both, operator_spec::nucleus_wide(labeltonuc("13C"), std::size_t(0), std::size_t(2)));
       },
       "Failed", "blocking_information: coherence can't be supported"},
      {"permutation length",
       [&] {
         block_pattern::iterator it(plus, list_of<std::size_t>({0, 1}));
       },
       "Mismatch", "Indexer::permuted_iterator"},
      {"permutation repeat",
       [&] {
         block_pattern::iterator it(plus, list_of<std::size_t>({0, 0, 2}));
       },
       "Invalid parameter", "Indexer::permuted_iterator: bad permutation vector"},
  });
}

TEST(block_pattern, ProductsAndMzSymmetry) {
  const spin_system three(3, spin("1H"));
  const SpinOpGenerator gen(three, list_of<std::size_t>({labeltonuc("1H")}), 0);
  productoperator_spec fx(operator_spec(0, 'x'), &three);
  fx += operator_spec(1, 'x');
  // += with single-spin specs clears the common nucleus (their own field is 0).
  EXPECT_EQ(fx.nucleus(), 0u);
  // The terms are added along with the system, which keeps their common nucleus known. Two x and
  // one y all have coherence 1, so they share a Hermitian pattern of the three steps between four
  // levels.
  productoperator_spec sum;
  const operator_spec xs[3] = {operator_spec(0, 'x'), operator_spec(1, 'x'), operator_spec(2, 'y')};
  for (const operator_spec& s : xs)
    sum.add(BaseList<operator_spec>(1, const_cast<operator_spec*>(&s)), three);
  const block_pattern p(gen, sum);
  EXPECT_EQ(p.coherence, 1);
  EXPECT_TRUE(p.hermitian);
  EXPECT_EQ(p.blocks, 3u);
  // Mixed coherences of the blocking nucleus cannot share one pattern.
  productoperator_spec plus_z;
  const operator_spec pz[2] = {operator_spec(0, '+'), operator_spec(1, 'z')};
  for (const operator_spec& s : pz)
    plus_z.add(BaseList<operator_spec>(1, const_cast<operator_spec*>(&s)), three);
  // A diagonal product of a blocking nucleus takes the coherence-0 pattern.
  productoperator_spec zz;
  const operator_spec two_z[2] = {operator_spec(0, 'z'), operator_spec(1, 'z')};
  // Both factors go into one product term, unlike the two separate terms of plus_z. Each factor is
  // diagonal, so all four blocks lie on the diagonal.
  zz.add(BaseList<operator_spec>(2, const_cast<operator_spec*>(two_z)), three);
  const block_pattern zz_pattern(gen, zz);
  EXPECT_EQ(zz_pattern.coherence, 0);
  EXPECT_EQ(zz_pattern.blocks, 4u);
  // Without blocking every specification gets the single block.
  const SpinOpGenerator plain(three, 0);
  // The same mixture that is refused with blocking passes here, since every coherence falls within
  // the one block.
  EXPECT_EQ(block_pattern(plain, plus_z).blocks, 1u);
  expect_refusals({
      {"+ and z", [&] { block_pattern q(gen, plus_z); }, "Failed",
       "Can't determine block_pattern for general off-diagonal productoperator: disable blocking"},
      {"empty", [&] { block_pattern q(gen, productoperator_spec()); }, "Undefined",
       "productoperator_spec"},
  });

  // mz symmetry: 4 blocks, midpoint 2.
  testing::Capture quiet(std::cerr);
  const SpinOpGenerator folded(three, list_of<std::size_t>({labeltonuc("1H")}), 0x08);
  const block_pattern fz(folded, operator_spec(0, 'z'));
  // Of the four blocks only 0 and 1 are kept; 3 and 2 are their mirrors, which is why each kept
  // block weighs 2 below.
  EXPECT_EQ(fz.midpoint, 2u);
  EXPECT_EQ(fz.blocks, 2u);
  EXPECT_EQ(pattern_pairs(fz), (pair_list{{0, 0}, {1, 1}}));
  block_pattern::folding_iterator it(fz);
  std::size_t r, c, k;
  double w;
  ASSERT_TRUE(it.next(r, c, k, w));
  EXPECT_EQ(w, 2.0);
  const block_pattern fplus(folded, operator_spec(0, '+'));
  EXPECT_EQ(fplus.blocks, 2u);
  // Without folding there would also be (2, 3), the mirror of (0, 1).
  EXPECT_EQ(pattern_pairs(fplus), (pair_list{{0, 1}, {1, 2}}));
  block_pattern::folding_iterator fit(fplus);
  bool mirrored;
  ASSERT_TRUE(fit.next(r, c, k, mirrored));
  EXPECT_FALSE(mirrored);
  ASSERT_TRUE(fit.next(r, c, k, mirrored));
  EXPECT_TRUE(mirrored);
  // The folding iterator gives the pair (1, 2) in terms of stored blocks: column 2 lies past the
  // midpoint and is replaced by its mirror 3 - 2 = 1, with the flag set.
  EXPECT_EQ(std::make_pair(r, c), std::make_pair(std::size_t(1), std::size_t(1)));
  EXPECT_FALSE(fit.next(r, c, k, mirrored));
}

TEST(block_pattern, FoldingCountsEachPairAndItsMirrorOnce) {
  // L mz levels: the mirror pair of (r, c) is (L-1-c, L-1-r); a pair that is its own
  // mirror weighs 1, and a folded block is the mirror L-1-k of a block past the midpoint.
  // "~" marks a folded block, the weight follows.
  testing::Capture quiet(std::cerr);
  // Runs through the pattern twice, first with the fold details and then, after a reset, with the
  // numeric weight, so that the two forms of next are checked against each other in one text.
  auto walk = [](const block_pattern& p) {
    block_pattern::folding_iterator it(p);
    std::string text;
    std::size_t r, c, k;
    block_pattern::fold f;
    while (it.next(r, c, k, f))
      text += "(" + std::string(f.row ? "~" : "") + std::to_string(r) + "," +
              (f.col ? "~" : "") + std::to_string(c) + (f.self ? " 1)" : " 2)");
    it.reset();
    std::string weights;
    double w;
    while (it.next(r, c, k, w)) weights += std::to_string(int(w));
    return text + " " + weights;
  };
  struct Case {
    std::size_t spins;
    char letter;
    const char* pairs;
  };
  // Five spins have 6 levels and five raising steps. (2, 3) is its own mirror, since (5 - 3, 5 -
  // 2) is (2, 3) again; it weighs 1 and its column folds to 2. The weights 2 + 2 + 1 recover the
  // five steps, and such a sum must hold for every line.
  const Case cases[] = {
      {3, '+', "(0,1 2)(1,~1 1) 21"},         {3, '-', "(1,0 2)(~1,1 1) 21"},
      {3, 'z', "(0,0 2)(1,1 2) 22"},          {4, 'z', "(0,0 2)(1,1 2)(2,2 1) 221"},
      {4, '+', "(0,1 2)(1,2 2) 22"},          {5, '+', "(0,1 2)(1,2 2)(2,~2 1) 221"},
      {5, 'z', "(0,0 2)(1,1 2)(2,2 2) 222"},
  };
  for (const Case& c : cases) {
    const spin_system sys(c.spins, spin("1H"));
    const SpinOpGenerator folded(sys, list_of<std::size_t>({labeltonuc("1H")}), 0x08);
    EXPECT_EQ(walk(block_pattern(folded, operator_spec(0, c.letter))), c.pairs)
        << c.spins << " spins " << c.letter;
  }
}

// Here &= keeps the part of the left pattern that can meet its transpose on the right, as in the
// trace of a product. It is not the intersection of operator_spec: there x with + gives +, here it
// gives the coherence -1 part.
TEST(block_pattern, Combination) {
  const spin_system pair(2, spin("1H"));
  const SpinOpGenerator gen(pair, list_of<std::size_t>({labeltonuc("1H")}), 0);
  const block_pattern x(gen, operator_spec(0, 'x')), plus(gen, operator_spec(0, '+')),
      minus(gen, operator_spec(0, '-')), z(gen, operator_spec(0, 'z'));
  block_pattern a = x;
  a &= x;
  EXPECT_TRUE(a.sameas(x));
  a = plus;
  a &= x;
  EXPECT_TRUE(a.sameas(plus));
  a = x;
  a &= plus;
  EXPECT_FALSE(a.hermitian);
  EXPECT_EQ(a.coherence, -1);
  // Opposite coherences pair up and leave the left pattern whole. Equal ones, or a diagonal with
  // an off-diagonal pattern, have no such partner and leave no blocks.
  a = plus;
  a &= minus;
  EXPECT_TRUE(a.sameas(plus));
  a = plus;
  a &= plus;
  EXPECT_EQ(a.blocks, 0u);
  a = z;
  a &= plus;
  EXPECT_EQ(a.blocks, 0u);
}

}  // namespace block_pattern_test
}  // namespace korvex
