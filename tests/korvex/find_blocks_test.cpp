// Block detection: coupling patterns with their strict tolerance, block-diagonal matrices
// hidden by known permutations, grouping of values, and the refusals.
#include "korvex/find_blocks"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/List"
#include "korvex/ListList"
#include "korvex/Matrix"
#include "korvex/complex"
#include "list_testing.h"

namespace korvex {
namespace find_blocks_test {

using testing::expect_refusals;
using Groups = std::vector<std::vector<std::size_t>>;

// Gives find_blocks matrices and value lists whose grouping is known in advance and compares the
// index groups exactly, after groups_of has turned them into nested vectors. Order therefore
// counts: indices ascend within a group, and groups follow their smallest index. The two kinds of
// input differ in one rule: matrix elements link indices through intermediate ones, while values
// do not chain that way. Refusals are checked by kind and message through expect_refusals.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr unsigned seed = 20250613;

// Copies row by row and sorts nothing, so a change in the order find_blocks returns shows up as a
// failure.
Groups groups_of(const ListList<std::size_t>& found) {
  Groups groups;
  for (std::size_t i = 0; i < found.rows(); i++) {
    const BaseList<std::size_t> row = found(i);
    groups.emplace_back(row.vector(), row.vector() + row.size());
  }
  return groups;
}

// Sets one element only; its mirror image stays 0 unless listed too, which lets a case couple two
// indices from one side of the diagonal.
struct Element {
  std::size_t row, col;
  complex value;
};

struct PatternCase {
  const char* name;
  std::size_t n;
  std::vector<Element> elements;  // off the diagonal; the diagonal holds 5 everywhere
  double tol;
  Groups expected;
};

TEST(FindBlocks, Patterns) {
  // Coupling needs a magnitude strictly above the tolerance, in either triangle: 0.5 at tolerance
  // 0.5 does not couple, 0.5000001 does. NaN fails every comparison and so couples nothing. Links
  // are followed to their end: among the interleaved groups, 0-3 and 5-3 put 0, 3 and 5 together
  // though a(0,5) is 0.
  const PatternCase cases[] = {
      {"1 x 1", 1, {}, 0.1, {{0}}},
      {"diagonal", 4, {}, 0.1, {{0}, {1}, {2}, {3}}},
      {"every pair coupled",
       3,
       {{0, 1, 1}, {1, 0, 1}, {0, 2, 1}, {2, 0, 1}, {1, 2, 1}, {2, 1, 1}},
       0.1,
       {{0, 1, 2}}},
      {"only a(0,2)", 3, {{0, 2, 1}}, 0.1, {{0, 2}, {1}}},
      {"only a(2,0)", 3, {{2, 0, 1}}, 0.1, {{0, 2}, {1}}},
      {"magnitude exactly tol", 2, {{0, 1, 0.5}, {1, 0, complex(0, -0.5)}}, 0.5, {{0}, {1}}},
      {"just above tol", 2, {{1, 0, complex(0, 0.5000001)}}, 0.5, {{0, 1}}},
      {"NaN couples nothing", 2, {{0, 1, nan}, {1, 0, complex(0, nan)}}, 0.5, {{0}, {1}}},
      {"negative tol acts as its magnitude", 3, {{0, 1, 0.6}, {1, 2, 0.4}}, -0.5, {{0, 1}, {2}}},
      {"a chain couples its ends",
       5,
       {{0, 1, 1}, {2, 1, 1}, {3, 2, 1}, {3, 4, 1}},
       0.1,
       {{0, 1, 2, 3, 4}}},
      {"interleaved groups", 6, {{0, 3, 1}, {5, 3, 1}, {1, 4, 1}}, 0.1, {{0, 3, 5}, {1, 4}, {2}}},
  };
  for (const PatternCase& c : cases) {
    Matrix<complex> a(long(c.n), long(c.n), complex(0));
    // Well above every tolerance used here, so a diagonal element mistaken for a coupling would
    // have a chance to show.
    for (std::size_t i = 0; i < c.n; i++) a(i, i) = complex(5);
    for (const Element& e : c.elements) a(e.row, e.col) = e.value;
    EXPECT_EQ(groups_of(find_blocks(a, c.tol)), c.expected) << c.name;
  }
}

// A block-diagonal matrix of dense random blocks, its rows and columns then permuted so that
// new index k is old index perm[k]; the groups are the new indices of each block.
TEST(FindBlocks, PermutedBlockDiagonalMatrices) {
  const std::vector<std::vector<std::size_t>> structures = {
      {3, 1, 2, 4}, {1, 1, 1}, {7}, {50, 1, 100, 49, 3}};
  std::mt19937 random(seed);
  // Real parts of at least 0.1 in size keep each element inside a block far above the tolerance of
  // 1e-3, while those outside are exactly 0.
  std::uniform_real_distribution<double> value(0.1, 1.0);
  for (const std::vector<std::size_t>& blocks : structures) {
    const std::size_t n = std::accumulate(blocks.begin(), blocks.end(), std::size_t(0));
    SCOPED_TRACE(::testing::Message()
                 << blocks.size() << " blocks, n = " << n << ", seed " << seed);
    std::vector<std::size_t> block_of;
    // Maps each old index to its block: sizes 3, 1, 2, 4 give 0 0 0 1 2 2 3 3 3 3.
    for (std::size_t b = 0; b < blocks.size(); b++) block_of.insert(block_of.end(), blocks[b], b);
    std::vector<std::size_t> perm(n);
    std::iota(perm.begin(), perm.end(), std::size_t(0));
    std::shuffle(perm.begin(), perm.end(), random);

    Matrix<complex> a(static_cast<long>(n), static_cast<long>(n), complex(0));
    for (std::size_t i = 0; i < n; i++)
      for (std::size_t j = 0; j < n; j++)
        if (block_of[perm[i]] == block_of[perm[j]]) {
          const double im = -value(random);  // drawn first: one order on every compiler
          a(i, j) = complex(value(random), im);
        }

    Groups expected(blocks.size());
    // Since k rises, each group comes out ascending. The sort below then orders the disjoint
    // groups by their first index, the order find_blocks must return.
    for (std::size_t k = 0; k < n; k++) expected[block_of[perm[k]]].push_back(k);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(groups_of(find_blocks(a, 1e-3)), expected);
  }
}

// A chain longer than the inline lists: 0-1, 1-2, ... up to n-1, given as the lower diagonal.
TEST(FindBlocks, LongChain) {
  const std::size_t n = 400;
  Matrix<complex> a(static_cast<long>(n), static_cast<long>(n), complex(0));
  // The 399 links have magnitude 1 and lie in the lower triangle only; all of them must be
  // followed to join 0 with 399.
  for (std::size_t i = 1; i < n; i++) a(i, i - 1) = complex(0, 1);
  const ListList<std::size_t> found = find_blocks(a, 0.5);
  // Fatal checks, because the loop below reads row 0 up to index n - 1.
  ASSERT_EQ(found.rows(), 1u);
  ASSERT_EQ(found.size(0), n);
  for (std::size_t i = 0; i < n; i++) EXPECT_EQ(found(0)[i], i);
}

struct ValueCase {
  const char* name;
  std::vector<double> values;
  double tol;
  Groups expected;
};

TEST(FindBlocks, Values) {
  std::vector<double> many(200);
  Groups alternate(2);
  for (std::size_t i = 0; i < many.size(); i++) {
    // Even indices hold values from 0 down to -0.198, odd ones from 10.001 to 10.199. Both spreads
    // are below the tolerance of 0.5 and the gap is far above it, so two groups of 100 result.
    many[i] = (i % 2) ? 10.0 + 1e-3 * double(i) : -1e-3 * double(i);
    alternate[i % 2].push_back(i);
  }
  // In "not transitive" 1.2 is within 1.0 of 0.6 but not of 0.0, so it gets a group of its own.
  // The comparison is strict, so tolerance 0 separates even equal values, and a NaN never joins
  // anything.
  const ValueCase cases[] = {
      {"one value", {2.5}, 0.1, {{0}}},
      {"degenerate pairs", {1.0, 1.5, 3.0, 1.8}, 1.0, {{0, 1, 3}, {2}}},
      {"not transitive", {0.0, 0.6, 1.2}, 1.0, {{0, 1}, {2}}},
      {"difference exactly tol", {0.0, 0.5, 1.0}, 0.5, {{0}, {1}, {2}}},
      {"tolerance 0", {1.0, 1.0, 2.0}, 0.0, {{0}, {1}, {2}}},
      {"tolerance NaN", {1.0, 1.0}, nan, {{0}, {1}}},
      {"NaN values", {nan, 1.0, nan, 1.05}, 0.1, {{0}, {1, 3}, {2}}},
      {"beyond the inline lists", many, 0.5, alternate},
  };
  for (const ValueCase& c : cases) {
    List<double> v;
    for (const double x : c.values) v.push_back(x);
    EXPECT_EQ(groups_of(find_blocks(v, c.tol)), c.expected) << c.name;
    // The overload taking a predicate must group just as the one taking a plain tolerance.
    EXPECT_EQ(groups_of(find_blocks(v, SameWithinTol(c.tol))), c.expected) << c.name;
  }
}

TEST(FindBlocks, SameWithinTol) {
  const SameWithinTol same(0.5);
  EXPECT_EQ(same.tolerance(), 0.5);
  EXPECT_TRUE(same(1.0, 1.4));
  EXPECT_TRUE(same(1.4, 1.0));
  // The difference is exactly 0.5 in binary, so this tests the strict bound without rounding.
  EXPECT_FALSE(same(1.0, 1.5));
  EXPECT_FALSE(same(nan, nan));
  EXPECT_FALSE(SameWithinTol(0)(1.0, 1.0));
}

TEST(FindBlocks, Refusals) {
  List<double> none;
  // Holds a value so that the negative tolerance, not an empty list, is what gets refused.
  List<double> one(1, 1.0);
  // An undefined matrix is refused by issquare, a 2 x 3 one by find_blocks itself. A negative
  // tolerance is refused for values only; for a matrix its magnitude counts, as a case in Patterns
  // shows.
  expect_refusals({
      {"undefined matrix", [] { find_blocks(Matrix<complex>(), 0.1); }, "Undefined", "issquare"},
      {"not square", [] { find_blocks(Matrix<complex>(2, 3, complex(0)), 0.1); },
       "Matrix is not square/undefined", "find_blocks"},
      {"no values", [&] { find_blocks(none, 0.1); }, "Undefined", "find_blocks"},
      {"negative tolerance", [] { SameWithinTol(-1); }, "Invalid parameter", "SameWithinTol"},
      {"negative tolerance of the value search", [&] { find_blocks(one, -1.0); },
       "Invalid parameter", "SameWithinTol"},
  });
}

}  // namespace find_blocks_test
}  // namespace korvex
