// Cell grids of periodic systems and the walks over periodic images of spin pairs.
#include "korvex/NMR/CrystalStructure"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "korvex/Exceptions"
#include "../contents_testing.h"
#include "../list_testing.h"
#include "../stream_testing.h"

namespace korvex {
namespace CrystalStructure_test {

using testing::expect_refusals;
using testing::list_of;
using testing::printed;

using Pairs = std::vector<std::pair<std::size_t, std::size_t>>;

// Every pair a walk from (i, j) delivers; next must then stay false.
Pairs walk(CrystalStructure_iterator& it, std::size_t i, std::size_t j) {
  // The starting pair is itself the first one delivered, so a walk over N cells yields N pairs.
  it.reset(i, j);
  Pairs pairs;
  std::size_t a = 99, b = 99;
  while (it.next(a, b)) pairs.emplace_back(a, b);
  // A finished walk must stay finished: a further call may not start again from the first pair.
  EXPECT_FALSE(it.next(a, b));
  return pairs;
}

TEST(CrystalStructure, Grids) {
  struct Case {
    const char* name;
    std::vector<std::size_t> cells;
    std::size_t P, Q, R, ndims;
    bool multi;
    const char* text;
  };
  // For up to three counts the grid is filled from the right and padded with ones in front: {4}
  // becomes 1 x 1 x 4 and {2, 3} becomes 1 x 2 x 3. The padding keeps the product of the three
  // equal to the number of cells.
  const Case cases[] = {
      {"none", {}, 1, 1, 1, 0, false, "1"},
      {"line", {4}, 1, 1, 4, 1, false, "4"},
      {"plane", {2, 3}, 1, 2, 3, 2, true, "2x3"},
      {"space", {2, 3, 4}, 2, 3, 4, 3, true, "2x3x4"},
      {"four given", {5, 2, 3, 4}, 5, 3, 4, 4, true, "5x3x4"},
  };
  for (const Case& c : cases) {
    const CrystalStructure cs(list_of<std::size_t>(c.cells));
    EXPECT_EQ(cs.dimension(0), c.P) << c.name;
    EXPECT_EQ(cs.dimension(1), c.Q) << c.name;
    EXPECT_EQ(cs.dimension(2), c.R) << c.name;
    EXPECT_EQ(cs.ndims(), c.ndims) << c.name;
    EXPECT_EQ(cs.ismultidimensional(), c.multi) << c.name;
    EXPECT_EQ(cs.ncells(), c.P * c.Q * c.R) << c.name;
    EXPECT_EQ(printed(cs), c.text) << c.name;
  }
  // A default structure is a line of one cell with one dimension, unlike the empty list above,
  // which also has one cell but no dimensions.
  const CrystalStructure single;
  EXPECT_EQ(single.ncells(), 1u);
  EXPECT_EQ(single.ndims(), 1u);
  EXPECT_EQ(printed(CrystalStructure(3, Permutation("10"))), "3  permutation: 10");
  expect_refusals({
      {"zero cells",
       [] {
         CrystalStructure cs(list_of<std::size_t>({2, 0}));
       },
       "Invalid parameter", "Indexer: dimensions must be >0"},
      {"zero count", [] { CrystalStructure cs(0); }, "Invalid parameter",
       "Indexer: dimensions must be >0"},
      {"four dimensions",
       [] {
         // The delete takes the iterator in case the call returns one, so a failing test would not
         // leak it.
         delete CrystalStructure(list_of<std::size_t>({1, 2, 3, 4})).create_iterator(1);
       },
       "Internal error", "CrystalStructure::create_iterator"},
  });
}

TEST(CrystalStructure, Indices) {
  const CrystalStructure space(list_of<std::size_t>({2, 3, 4}));
  // The last coordinate runs fastest, so a step in the first is worth 3 * 4 = 12 cells and a step
  // in the second 4.
  EXPECT_EQ(space.index(list_of<std::size_t>({1, 2, 3})), 1u * 12 + 2 * 4 + 3);
  EXPECT_EQ(space.index(1, 2, 3), 23u);
  // (1, 2, 3) negated is (2 - 1, 3 - 2, 4 - 3); zero coordinates stay.
  EXPECT_EQ(space.inverse_index(1, 2, 3), 1u * 12 + 1 * 4 + 1);
  // Zero has to map to itself, because 2 - 0 or 4 - 0 would lie outside the grid. Only the middle
  // coordinate changes here, to 3 - 1 = 2.
  EXPECT_EQ(space.inverse_index(0, 1, 0), 2u * 4);
  const CrystalStructure plane(list_of<std::size_t>({2, 3}));
  EXPECT_EQ(plane.index(list_of<std::size_t>({1, 2})), 5u);
  const CrystalStructure line(5);
  EXPECT_EQ(line.index(list_of<std::size_t>({3})), 3u);
  // In the three-coordinate form a line uses the last coordinate, in keeping with the padding in
  // front.
  EXPECT_EQ(line.index(0, 0, 3), 3u);
  EXPECT_EQ(line.inverse_index(0, 0, 2), 3u);
  EXPECT_EQ(line.inverse_index(0, 0, 0), 0u);
  // With no dimensions the empty coordinate list is valid and names the one cell.
  EXPECT_EQ(CrystalStructure(list_of<std::size_t>({})).index(list_of<std::size_t>({})), 0u);
  expect_refusals({
      {"too few",
       [&] {
         space.index(list_of<std::size_t>({1, 2}));
       },
       "Mismatch", "CrystalStructure()"},
  });
}

TEST(CrystalStructure, Walks) {
  // Four cells of two spins.
  std::unique_ptr<CrystalStructure_iterator> line(CrystalStructure(4).create_iterator(2));
  // Both spins move on by one cell, which is two indices, and wrap at eight: after (5, 7) the
  // second would be 9 and becomes 1. The grid was a temporary that is gone by now, so the iterator
  // must not depend on it.
  EXPECT_EQ(walk(*line, 1, 3), (Pairs{{1, 3}, {3, 5}, {5, 7}, {7, 1}}));
  // 2 x 3 cells of one spin from cell (1, 2): offsets (0,0) (0,1) (0,2) (1,0) (1,1) (1,2).
  std::unique_ptr<CrystalStructure_iterator> plane(
      CrystalStructure(list_of<std::size_t>({2, 3})).create_iterator(1));
  // Each coordinate wraps on its own, not the flat index. From cell (1, 2), which is 5, the offset
  // (0, 1) leads to (1, 0), which is 3, and not to 6 wrapped round to 0.
  EXPECT_EQ(walk(*plane, 0, 5), (Pairs{{0, 5}, {1, 3}, {2, 4}, {3, 2}, {4, 0}, {5, 1}}));
  // 2 x 1 x 2 cells of two spins: spin 1 of cell (1, 0, 1) is 7.
  std::unique_ptr<CrystalStructure_iterator> space(
      CrystalStructure(list_of<std::size_t>({2, 1, 2})).create_iterator(2));
  // The starting cell is number 3, so its spin 1 is 3 * 2 + 1 = 7. The offset (0, 0, 1) moves it
  // to cell 2 and spin 5.
  EXPECT_EQ(walk(*space, 0, 7), (Pairs{{0, 7}, {2, 5}, {4, 3}, {6, 1}}));
  // A single cell delivers the starting pair only.
  std::unique_ptr<CrystalStructure_iterator> single(
      CrystalStructure(list_of<std::size_t>({})).create_iterator(3));
  EXPECT_EQ(walk(*single, 0, 2), (Pairs{{0, 2}}));

  std::size_t i = 0, j = 0;
  std::unique_ptr<CrystalStructure_iterator> fresh(CrystalStructure(4).create_iterator(2));
  // Without a reset there is no starting pair, and next must report the end instead of delivering
  // something undefined.
  EXPECT_FALSE(fresh->next(i, j));
  // The first spin must lie in cell 0. With two spins per cell, index 2 already belongs to the
  // second cell.
  expect_refusals({
      {"second cell", [&] { line->reset(2, 0); }, "Invalid parameter",
       "CrystalStructure_iterator: not in first cell"},
      {"wrong dimension", [] { CrystalStructure_iterator_impl<2> it(CrystalStructure(3), 1); },
       "Mismatch", "CrystalStructure_iterator_impl"},
  });
}

TEST(CrystalStructure, CloneContinuesIndependently) {
  std::unique_ptr<CrystalStructure_iterator> it(
      CrystalStructure(list_of<std::size_t>({2, 3})).create_iterator(1));
  it->reset(0, 5);
  std::size_t i, j;
  ASSERT_TRUE(it->next(i, j));
  ASSERT_TRUE(it->next(i, j));
  std::unique_ptr<CrystalStructure_iterator> copy(it->clone());
  // The original runs to its end before the copy is touched. If they shared a position, the copy
  // would have nothing left, yet both must deliver the four pairs that follow (0, 5) and (1, 3).
  Pairs rest, copied;
  while (it->next(i, j)) rest.emplace_back(i, j);
  while (copy->next(i, j)) copied.emplace_back(i, j);
  EXPECT_EQ(rest, (Pairs{{2, 4}, {3, 2}, {4, 0}, {5, 1}}));
  EXPECT_EQ(copied, rest);
}

}  // namespace CrystalStructure_test
}  // namespace korvex
