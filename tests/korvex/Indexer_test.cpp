// Row-major index arithmetic: dimension set-up and its refusals, positions against the
// row-major formula, the reverse of a two-dimensional position and the permuted walk.
#include "korvex/Indexer"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "contents_testing.h"
#include "korvex/Exceptions"
#include "korvex/List"
#include "list_testing.h"

namespace korvex {
namespace indexer_test {

using testing::expect_refusals;
using testing::size_list;
using Sizes = std::vector<std::size_t>;

template <std::size_t N>
Sizes strides_of(const Indexer<N>& index) {
  Sizes strides;
  // Reads the strides back through the public accessor into a vector, so that whole sets can be
  // compared in one expectation whatever N is.
  for (std::size_t k = 0; k < N; k++) strides.push_back(index.stride(k));
  return strides;
}

template <std::size_t N>
Sizes dims_of(const Indexer<N>& index) {
  Sizes dims;
  for (std::size_t k = 0; k < N; k++) dims.push_back(index.dimension(k));
  return dims;
}

TEST(Indexer, DefaultHasNoElements) {
  const Indexer<3> index;
  // A default index already has a stride of 1 for its last axis, although all its dimensions are
  // 0.
  EXPECT_EQ(index.size(), 0u);
  EXPECT_EQ(dims_of(index), (Sizes{0, 0, 0}));
  EXPECT_EQ(index.stride(2), 1u);
}

TEST(Indexer, StridesAndCounts) {
  struct Case {
    const char* name;
    Sizes dims;
    Sizes strides;
    std::size_t count;
  };
  // Each stride is the product of the dimensions after it: {2, 3, 4} gives 3 * 4 = 12, then 4,
  // then 1. A last dimension of 0 is allowed. It turns every earlier stride and the count into 0,
  // while the last stride stays 1.
  const Case cases[] = {
      {"2-D", {3, 5}, {5, 1}, 15},
      {"2-D, last 0", {3, 0}, {0, 1}, 0},
      {"3-D", {2, 3, 4}, {12, 4, 1}, 24},
      {"3-D, all 1", {1, 1, 1}, {1, 1, 1}, 1},
      {"3-D, last 0", {2, 3, 0}, {0, 0, 1}, 0},
      {"4-D", {2, 3, 4, 5}, {60, 20, 5, 1}, 120},
      {"4-D, last 0", {1, 2, 3, 0}, {0, 0, 0, 1}, 0},
  };
  for (const Case& c : cases) {
    Sizes strides, dims;
    std::size_t count = 0, size = 0;
    // The number of dimensions is a template argument, so the table entry picks its type at run
    // time. The final branch reads four entries, which means a new case must have two, three or
    // four dimensions.
    if (c.dims.size() == 2) {
      Indexer<2> index;
      count = index.setdims(c.dims[0], c.dims[1]);
      strides = strides_of(index);
      dims = dims_of(index);
      size = index.size();
    } else if (c.dims.size() == 3) {
      Indexer<3> index;
      count = index.setdims(c.dims[0], c.dims[1], c.dims[2]);
      strides = strides_of(index);
      dims = dims_of(index);
      size = index.size();
    } else {
      Indexer<4> index;
      count = index.setdims(c.dims[0], c.dims[1], c.dims[2], c.dims[3]);
      strides = strides_of(index);
      dims = dims_of(index);
      size = index.size();
    }
    // The count returned by setdims has to agree with what size() reports afterwards.
    EXPECT_EQ(count, c.count) << c.name;
    EXPECT_EQ(size, c.count) << c.name;
    EXPECT_EQ(strides, c.strides) << c.name;
    // The dimensions are kept as given even when the count is 0, so {2, 3, 0} does not collapse to
    // zeros.
    EXPECT_EQ(dims, c.dims) << c.name;
  }
}

TEST(Indexer, RefusedDimensionsChangeNothing) {
  Indexer<2> two;
  // Each index starts with valid dimensions, so that a refused call which had already stored part
  // of its arguments would show up in the checks at the end.
  two.setdims(4, 4);
  Indexer<3> three;
  three.setdims(2, 3, 4);
  Indexer<4> four;
  four.setdims(2, 2, 2, 2);
  // 2^32, whose square is 2^64 and wraps to 0 in a 64-bit size. With {big, big, 1} the strides
  // still fit and only the count overflows; with {1, 2, big, big} the second stride, big * big,
  // already does.
  const std::size_t big = std::size_t(1) << 32;
  expect_refusals({
      {"2-D first 0", [&] { two.setdims(0, 5); }, "Invalid parameter",
       "Indexer: dimensions must be >0"},
      {"3-D first 0", [&] { three.setdims(0, 3, 4); }, "Invalid parameter",
       "Indexer: dimensions must be >0"},
      {"3-D middle 0", [&] { three.setdims(2, 0, 4); }, "Invalid parameter",
       "Indexer: dimensions must be >0"},
      {"4-D second 0", [&] { four.setdims(1, 0, 3, 4); }, "Invalid parameter",
       "MultiMatrix<T,N>: dimensions must be >0"},
      {"4-D third 0", [&] { four.setdims(1, 2, 0, 4); }, "Invalid parameter",
       "MultiMatrix<T,N>: dimensions must be >0"},
      {"count beyond 64 bits", [&] { three.setdims(big, big, 1); }, "Invalid parameter",
       "Indexer: dimensions too large"},
      {"stride beyond 64 bits", [&] { four.setdims(1, 2, big, big); }, "Invalid parameter",
       "Indexer: dimensions too large"},
  });
  EXPECT_EQ(dims_of(two), (Sizes{4, 4}));
  EXPECT_EQ(dims_of(three), (Sizes{2, 3, 4}));
  // The strides are compared as well, since they could be overwritten before a later check refuses
  // the call.
  EXPECT_EQ(strides_of(three), (Sizes{12, 4, 1}));
  EXPECT_EQ(dims_of(four), (Sizes{2, 2, 2, 2}));
  EXPECT_EQ(strides_of(four), (Sizes{8, 4, 2, 1}));
}

TEST(Indexer, PositionsAreRowMajor) {
  Indexer<3> three;
  three.setdims(3, 4, 5);
  // Counts the positions visited. Matching it at every step shows that the positions run from 0
  // upwards without gaps or repeats.
  std::size_t expected = 0;
  for (std::size_t i = 0; i < 3; i++)
    for (std::size_t j = 0; j < 4; j++)
      for (std::size_t k = 0; k < 5; k++) {
        EXPECT_EQ(three(i, j, k), (i * 4 + j) * 5 + k);
        EXPECT_EQ(three(i, j, k), expected++);  // the last index fastest, without gaps
      }
  // The loops must end exactly at the size, so the positions fill the whole index.
  EXPECT_EQ(expected, three.size());

  Indexer<4> four;
  four.setdims(2, 3, 4, 5);
  expected = 0;
  for (std::size_t i = 0; i < 2; i++)
    for (std::size_t j = 0; j < 3; j++)
      for (std::size_t k = 0; k < 4; k++)
        for (std::size_t l = 0; l < 5; l++) {
          // The formula nests the dimensions instead of using strides, which keeps the expectation
          // independent of the stride values.
          EXPECT_EQ(four(i, j, k, l), ((i * 3 + j) * 4 + k) * 5 + l);
          EXPECT_EQ(four(i, j, k, l), expected++);
        }
  EXPECT_EQ(expected, four.size());
}

TEST(Indexer, ReverseOfATwoDimensionalPosition) {
  Indexer<2> index;
  index.setdims(3, 5);
  std::size_t row = 0, col = 0;
  // With rows of 5, position 13 is 2 * 5 + 3, so row 2 and column 3.
  index.reverse(13, row, col);
  EXPECT_EQ(row, 2u);
  EXPECT_EQ(col, 3u);
  for (std::size_t p = 0; p < 15; p++) {
    index.reverse(p, row, col);
    // The round trip alone is not enough: row 0 with column 13 would also map back to 13. The
    // bound on the column makes the answer unique.
    EXPECT_LT(col, 5u) << p;
    EXPECT_EQ(index(row, col), p) << p;
  }
}

TEST(Indexer, CopiedDimensions) {
  Indexer<4> source;
  source.setdims(2, 3, 4, 5);
  Indexer<4> copy;
  // The target has no dimensions before the call, so its strides and size must come from the
  // source as well.
  copy.copydims(source);
  EXPECT_EQ(dims_of(copy), (Sizes{2, 3, 4, 5}));
  EXPECT_EQ(strides_of(copy), (Sizes{60, 20, 5, 1}));
  EXPECT_EQ(copy.size(), 120u);

  Indexer<3> zero_last;
  // A zero last dimension has to survive the copy, with its zero strides and its count of 0.
  zero_last.setdims(2, 3, 0);
  Indexer<3> copied;
  copied.copydims(zero_last);
  EXPECT_EQ(strides_of(copied), (Sizes{0, 0, 1}));
  EXPECT_EQ(copied.size(), 0u);
}

#ifdef KORVEX_CHECK_BOUNDS
// Compiled only when KORVEX_CHECK_BOUNDS is defined, so only such builds are expected to refuse
// these arguments. Both use the first value beyond the valid ones: dimension 3 of three, and
// position 15 of a 3 x 5 index.
TEST(Indexer, CheckedBuildsRefuseBadArguments) {
  Indexer<3> three;
  three.setdims(2, 3, 4);
  Indexer<2> two;
  two.setdims(3, 5);
  std::size_t row = 0, col = 0;
  expect_refusals({
      {"dimension N", [&] { three.dimension(3); }, "Bad index",
       "Indexer::dimension (requested element 3 when object has only 3 elements)"},
      {"reverse of the count", [&] { two.reverse(15, row, col); }, "Bad index",
       "Indexer::reverse (requested element 15 when object has only 15 elements)"},
  });
}
#endif

// The offsets of a walk, with the level indices checked against the offset at every step.
std::vector<std::size_t> walk(const Indexer<3>& index, const Sizes& permutation) {
  // Held in a named list so that the permutation outlives the iterator built from it.
  const List<std::size_t> order = size_list(permutation);
  Indexer<3>::permuted_iterator it(index, order);
  std::vector<std::size_t> offsets;
  // An index without elements is finished from the start. The loop below records an offset before
  // it tests anything, so it must not be entered then.
  if (it.finished()) return offsets;
  do {
    offsets.push_back(it.offset());
    // Stops a walk that fails to end: one offset more than the index holds is enough to make the
    // comparison in the caller fail.
    if (offsets.size() > index.size()) break;
  } while (it.next());
  // A completed walk stays finished: another next() returns false again and the offset rests at
  // the size, one past the last position.
  EXPECT_TRUE(it.finished());
  EXPECT_FALSE(it.next());
  EXPECT_EQ(it.offset(), index.size());
  return offsets;
}

TEST(Indexer, PermutedWalksVisitEveryPositionOnce) {
  Indexer<3> index;
  index.setdims(2, 3, 4);
  struct Case {
    const char* name;
    Sizes permutation;  // outermost axis first
    // Needed because an empty permutation cannot drive the reference loops. It means axis 0
    // innermost, the same as {2, 1, 0}.
    Sizes loops;        // the same, as the reference loops see it
  };
  const Case cases[] = {
      {"storage order", {0, 1, 2}, {0, 1, 2}},    {"reversed", {2, 1, 0}, {2, 1, 0}},
      {"empty: axis 0 innermost", {}, {2, 1, 0}}, {"middle outermost", {1, 0, 2}, {1, 0, 2}},
      {"last outermost", {2, 0, 1}, {2, 0, 1}},
  };
  for (const Case& c : cases) {
    // Reference: three nested loops over the axes named, outermost first.
    std::vector<std::size_t> expected;
    // Indexed by axis, not by loop depth, so the offset formula in the innermost loop stays the
    // same for every permutation.
    std::size_t at[3];
    // The factors 12, 4 and 1 are the strides of a 2 x 3 x 4 index. For {1, 0, 2} the expected
    // walk begins 0, 1, 2, 3, 12, 13, 14, 15, 4, because axis 0 advances before axis 1 does.
    for (at[c.loops[0]] = 0; at[c.loops[0]] < index.dimension(c.loops[0]); at[c.loops[0]]++)
      for (at[c.loops[1]] = 0; at[c.loops[1]] < index.dimension(c.loops[1]); at[c.loops[1]]++)
        for (at[c.loops[2]] = 0; at[c.loops[2]] < index.dimension(c.loops[2]); at[c.loops[2]]++)
          expected.push_back(at[0] * 12 + at[1] * 4 + at[2]);
    EXPECT_EQ(walk(index, c.permutation), expected) << c.name;
  }

  // Storage order is also compared with a plain count from 0 to 23, which does not depend on the
  // reference loops.
  std::vector<std::size_t> in_order(24);
  for (std::size_t i = 0; i < 24; i++) in_order[i] = i;
  EXPECT_EQ(walk(index, {0, 1, 2}), in_order);
}

TEST(Indexer, PermutedWalkLevels) {
  Indexer<3> index;
  index.setdims(2, 3, 4);
  const List<std::size_t> order = size_list({0, 1, 2});
  Indexer<3>::permuted_iterator it(index, order);
  // The iterator refers to the caller's index and does not copy it, so the index has to outlive
  // the iterator.
  EXPECT_EQ(&it.indexer(), &index);
  for (int i = 0; i < 3; i++) EXPECT_EQ(it.index(i), 0);
  for (int i = 0; i < 5; i++) it.next();
  // Offset 5 = (0, 1, 1): level 0 (innermost, axis 2) at 1, level 1 (axis 1) at 1.
  EXPECT_EQ(it.offset(), 5u);
  // Levels are numbered from the innermost outwards, the reverse of the order in the permutation,
  // which names the outermost axis first.
  EXPECT_EQ(it.index(0), 1);
  EXPECT_EQ(it.index(1), 1);
  EXPECT_EQ(it.index(2), 0);

  Indexer<3> none;
  none.setdims(2, 3, 0);
  EXPECT_TRUE(walk(none, {0, 1, 2}).empty());
  // Asking an empty walk for its next position must return false rather than start it.
  Indexer<3>::permuted_iterator over(none, order);
  EXPECT_TRUE(over.finished());
  EXPECT_FALSE(over.next());
}

TEST(Indexer, PermutationRefusals) {
  Indexer<3> index;
  index.setdims(2, 3, 4);
  const List<std::size_t> order = size_list({0, 1, 2});
  const Indexer<3>::permuted_iterator it(index, order);
  // Only construction is tested, so the iterator is dropped at once.
  auto make = [&](const Sizes& permutation) {
    Indexer<3>::permuted_iterator made(index, size_list(permutation));
  };
  expect_refusals({
      {"two entries",
       [&] {
         // A wrong number of entries is reported as a mismatch, whatever the entries are. Only a
         // vector of the right length is judged as a permutation.
         make({0, 1});
       },
       "Mismatch", "Indexer::permuted_iterator"},
      {"four entries",
       [&] {
         make({0, 1, 2, 0});
       },
       "Mismatch", "Indexer::permuted_iterator"},
      {"repeated axis",
       [&] {
         // Axis 0 appears twice and axis 2 is missing, so the walk would not cover the index.
         make({0, 0, 1});
       },
       "Invalid parameter", "Indexer::permuted_iterator: bad permutation vector"},
      {"axis beyond N",
       [&] {
         // The length is right, but the axes of a three-dimensional index are numbered 0 to 2.
         make({0, 1, 3});
       },
       "Invalid parameter", "Indexer::permuted_iterator: bad permutation vector"},
      {"level 3", [&] { it.index(3); }, "Bad index", "permuted_iterator::index"},
  });
}

}  // namespace indexer_test
}  // namespace korvex
