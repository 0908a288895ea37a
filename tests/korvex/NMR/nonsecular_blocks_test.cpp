// Non-secular component blocks: the blocks of each component against the full matrices,
// the unblocked copy, lost elements and the refusals.
#include "korvex/NMR/nonsecular_blocks"

#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "korvex/Exceptions"
#include "korvex/NMR/CrystalStructure"
#include "korvex/NMR/nuclei"
#include "korvex/NMR/spin_A2_ns"
#include "korvex/NMR/spin_system"
#include "../contents_testing.h"
#include "../list_testing.h"
#include "../stream_testing.h"

namespace korvex {
namespace nonsecular_blocks_test {

using testing::expect_refusals;
using testing::list_of;

// Three protons fall into four mz blocks of 1, 3, 3 and 1 states. Both routes to the blocks are
// checked: cutting up the full matrices with chop_ns, and building them directly from the spin
// pair with makeraw_ns.
TEST(NonsecularBlocks, BlocksHoldTheStatesOfEachComponent) {
  const spin_system three(3, spin("1H"));
  const SpinOpGenerator gen(three, list_of<std::size_t>({labeltonuc("1H")}), 0);
  MultiMatrix<double, 3> full;
  spin_A2_ns(full, three, 0, 2, 1);
  List<MultiMatrix<double, 3>> blocks;
  chop_ns(gen, blocks, full);
  ASSERT_EQ(blocks.size(), 4u);
  for (std::size_t b = 0; b < 4; b++) {
    // idx maps a state's position within block b to its number in the full space, so element (r,
    // s) of a block must come from (idx[r], idx[s]) of the full matrix for the same component c.
    const BaseList<std::size_t> idx = gen.indices(b);
    ASSERT_EQ(blocks(b).dimension(0), 3u);
    ASSERT_EQ(blocks(b).dimension(1), idx.size());
    for (std::size_t c = 0; c < 3; c++)
      for (std::size_t r = 0; r < idx.size(); r++)
        for (std::size_t s = 0; s < idx.size(); s++)
          EXPECT_EQ(blocks(b)(c, r, s), full(c, idx[r], idx[s])) << b << c << r << s;
  }
  // The same spin pair and last argument as in spin_A2_ns above, so the two results must agree
  // exactly, without a tolerance.
  List<MultiMatrix<double, 3>> raw;
  makeraw_ns(gen, raw, 0, 2, 1);
  ASSERT_EQ(raw.size(), 4u);
  for (std::size_t b = 0; b < 4; b++) {
    // Sizes are asserted first because the flat loop below indexes both blocks up to the size of
    // raw(b).
    ASSERT_EQ(raw(b).size(), blocks(b).size());
    for (std::size_t k = 0; k < raw(b).size(); k++) EXPECT_EQ(raw(b).row()[k], blocks(b).row()[k]);
  }
}

TEST(NonsecularBlocks, UnblockedCopyLostElementsAndRefusals) {
  const spin_system two(2, spin("1H"));
  // With no nuclei to block by, the whole space is a single block and chop_ns has to return every
  // element unchanged.
  const SpinOpGenerator unblocked(two, List<std::size_t>(), 0);
  MultiMatrix<double, 3> full;
  spin_A2_ns(full, two, 0, 1, 2);
  List<MultiMatrix<double, 3>> dest;
  chop_ns(unblocked, dest, full);
  ASSERT_EQ(dest.size(), 1u);
  ASSERT_EQ(dest(0).size(), full.size());
  for (std::size_t k = 0; k < full.size(); k++) EXPECT_EQ(dest(0).row()[k], full.row()[k]);

  // The m = +-1, +-2 components connect mz blocks and are lost on blocking.
  testing::Capture out(std::cout), err(std::cerr);
  const SpinOpGenerator verbose(two, list_of<std::size_t>({labeltonuc("1H")}), 0, 2);
  chop_ns(verbose, dest, full);
  // The two streams are joined, so the notice may arrive on either one.
  EXPECT_NE((out.text() + err.text()).find("Lost elements on blocking"), std::string::npos)
      << out.text() << err.text();

  expect_refusals({{"no elements",
                    [&] { chop_ns(unblocked, dest, MultiMatrix<double, 3>()); }, "Undefined",
                    "chop_ns"}});
}

// Two spins per cell, three cells: the pair (1, 2) of the last cell wraps to spin 0.
TEST(NonsecularBlocks, PairsWrapRoundTheCrystal) {
  const spin_system cell(2, spin("1H"));
  const SpinOpGenerator gen(cell, CrystalStructure(3), list_of<std::size_t>({labeltonuc("1H")}),
                            0);
  // Three cells of two spins give spins 0 to 5; the pairs below use these numbers, so a wrong
  // count stops the test.
  ASSERT_EQ(gen.ncells(), 3u);
  const basespin_system& sys = gen.spinsystem();
  ASSERT_EQ(sys.nspins(), 6u);
  MultiMatrix<double, 3> sum, term;
  // The expected sum is made by hand from the pair and its translations by one cell, two spins at
  // a time: (1, 2), (3, 4), then (5, 6), where 6 modulo 6 is spin 0. Reusing term relies on
  // spin_A2_ns replacing its contents.
  spin_A2_ns(sum, sys, 1, 2, 1);
  spin_A2_ns(term, sys, 3, 4, 1);
  for (std::size_t k = 0; k < sum.size(); k++) sum.row()[k] += term.row()[k];
  spin_A2_ns(term, sys, 5, 0, 1);
  for (std::size_t k = 0; k < sum.size(); k++) sum.row()[k] += term.row()[k];
  List<MultiMatrix<double, 3>> expected, raw;
  chop_ns(gen, expected, sum);
  // Given only the pair of the first cell, makeraw_ns has to add the translated pairs itself to
  // match the sum.
  makeraw_ns(gen, raw, 1, 2, 1);
  ASSERT_EQ(raw.size(), expected.size());
  for (std::size_t b = 0; b < raw.size(); b++) {
    ASSERT_EQ(raw(b).size(), expected(b).size()) << b;
    for (std::size_t k = 0; k < raw(b).size(); k++)
      EXPECT_EQ(raw(b).row()[k], expected(b).row()[k]) << b << ' ' << k;
  }
}

}  // namespace nonsecular_blocks_test
}  // namespace korvex
