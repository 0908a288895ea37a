// Matrix partitions: offsets from sizes, clearing of empty blocks, densities, validation,
// merging and swapping, printing, and the refusals.
#include "korvex/matrix_partition"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "korvex/Exceptions"
#include "korvex/list_print"
#include "list_testing.h"
#include "partition_testing.h"
#include "stream_testing.h"

namespace korvex {
namespace matrix_partition_test {

using testing::expect_refusals;
using testing::mask;
using testing::pattern;
using testing::printed;
using testing::sizes;

// Goes through the list's stream operator, so a whole offset list compares as one string and a
// mismatch shows every offset at once.
std::string offsets_text(const BaseList<std::size_t>& offsets) {
  std::ostringstream out;
  out << offsets;
  return out.str();
}

// Offsets are running sums that start at 0, so n sizes give n + 1 offsets. Sizes 2, 0, 3 give 0,
// 2, 2, 5: the repeated 2 is the empty block, and the last offset is the number of rows.
TEST(MatrixPartition, OffsetsFromSizes) {
  const matrix_partition P(sizes({2, 0, 3}), sizes({4, 1}));
  EXPECT_EQ(offsets_text(P.row_offsets()), "(0,2,2,5)");
  EXPECT_EQ(offsets_text(P.column_offsets()), "(0,4,5)");
  // Separate row and column sizes make the partition unsymmetric, even where both add up to 5.
  EXPECT_FALSE(P.symmetric());
  EXPECT_EQ(P.row_blocks(), 3u);
  EXPECT_EQ(P.column_blocks(), 2u);
  EXPECT_EQ(P.rows(), 5u);
  EXPECT_EQ(P.cols(), 5u);
  // The shape is asserted first because the loop below would pass without checking anything on an
  // empty mask.
  ASSERT_EQ(P.present().rows(), 3u);
  ASSERT_EQ(P.present().cols(), 2u);
  for (const bool b : P.present()) EXPECT_FALSE(b);
  // A negative cached density means that none has been computed yet. Building from sizes alone
  // leaves it in that state.
  EXPECT_LT(P.cached_density(), 0.0);

  // A single list of sizes serves for rows and columns alike, which is what marks the partition as
  // symmetric.
  const matrix_partition S(sizes({2, 0, 3}));
  EXPECT_TRUE(S.symmetric());
  EXPECT_EQ(offsets_text(S.column_offsets()), "(0,2,2,5)");
  EXPECT_EQ(S.present().cols(), 3u);

  // A default partition has no offsets at all, not even the leading 0, and must still report 0
  // rows.
  const matrix_partition none;
  EXPECT_EQ(offsets_text(none.row_offsets()), "<empty>");
  EXPECT_EQ(none.rows(), 0u);
  EXPECT_EQ(matrix_partition(sizes({})).row_blocks(), 0u);
}

// Block 1 has size 0, so row 1 and column 1 of the mask lose their marks and the four corners
// remain.
TEST(MatrixPartition, EmptyBlocksAreCleared) {
  const matrix_partition S(mask(3, 3, "TTTTTTTTT"), sizes({2, 0, 3}));
  EXPECT_EQ(pattern(S.present()), "T.T...T.T");

  // With different sizes, rows and columns are cleared independently: row block 1 and column block
  // 0 are empty, which leaves (0,1) and (2,1).
  const matrix_partition P(mask(3, 2, "TTTTTT"), sizes({1, 0, 2}), sizes({0, 3}));
  EXPECT_EQ(pattern(P.present()), ".T...T");
}

// Density counts matrix elements, not blocks. For sizes 1+3 the lower block holds 3 * 3 of 16
// elements, 0.5625, though it is one block of four. The rectangular case has 2 * 1 of 2 * 4
// elements, 0.25.
TEST(MatrixPartition, Densities) {
  struct Case {
    const char* name;
    matrix_partition partition;
    double density;
  };
  const Case cases[] = {
      {"diagonal of 2+2", matrix_partition(mask(2, 2, "T..T"), sizes({2, 2})), 0.5},
      {"lower block of 1+3", matrix_partition(mask(2, 2, "...T"), sizes({1, 3})), 0.5625},
      {"full", matrix_partition(mask(2, 2, "TTTT"), sizes({1, 3})), 1.0},
      {"nothing present", matrix_partition(sizes({1, 3})), 0.0},
      {"rectangular", matrix_partition(mask(1, 2, "T."), sizes({2}), sizes({1, 3})), 0.25},
  };
  for (const Case& c : cases) {
    // density() has to run before the cached value is read: the partition built from sizes alone
    // starts with a negative cache, and this call fills it, even on a const object.
    EXPECT_DOUBLE_EQ(c.partition.density(), c.density) << c.name;
    EXPECT_DOUBLE_EQ(c.partition.cached_density(), c.density) << c.name;
  }
  // With no elements at all the ratio is 0/0, and the result is NaN rather than an exception or 0.
  EXPECT_TRUE(std::isnan(matrix_partition(sizes({0})).density()));
}

// The mask and its cached density must stay in step. The cache is filled by density() before each
// change, so a stale value would show up in the next check.
TEST(MatrixPartition, ChangingTheMaskForgetsTheDensity) {
  matrix_partition P(sizes({1, 3}));
  EXPECT_EQ(P.density(), 0.0);
  P.set_present(1, 1);
  EXPECT_LT(P.cached_density(), 0.0);
  EXPECT_DOUBLE_EQ(P.density(), 0.5625);
  P.mark_diagonal();
  // Block (0,0) adds one element to the nine of block (1,1): (1 + 9) / 16 = 0.625.
  EXPECT_DOUBLE_EQ(P.density(), 0.625);
  // Clearing stores 0 rather than the negative mark, since the density of an empty mask is known
  // without counting.
  P.clear_present();
  EXPECT_EQ(P.cached_density(), 0.0);
  for (const bool b : P.present()) EXPECT_FALSE(b);
}

// Marking keeps the rule that empty blocks are never present: block 1 has size 0, so the middle of
// the diagonal stays clear.
TEST(MatrixPartition, MarkDiagonalSkipsEmptyBlocks) {
  matrix_partition P(sizes({2, 0, 1}));
  P.mark_diagonal();
  EXPECT_EQ(pattern(P.present()), "T.......T");

  // The list overload treats each partition by its own sizes. In the second one block 0 is empty,
  // so its mark is left out.
  List<matrix_partition> list;
  list.push_back(matrix_partition(sizes({1, 1})));
  list.push_back(matrix_partition(sizes({0, 2})));
  mark_diagonal(list);
  EXPECT_EQ(pattern(list[0].present()), "T..T");
  EXPECT_EQ(pattern(list[1].present()), "...T");
}

// The list's density is weighted by elements. A plain mean of the two densities, 1.0 and 0.5625,
// would give 0.78125 instead.
TEST(MatrixPartition, DensityOfAList) {
  List<matrix_partition> list;
  list.push_back(matrix_partition(mask(1, 1, "T"), sizes({2})));
  list.push_back(matrix_partition(mask(2, 2, "...T"), sizes({1, 3})));
  // (4 + 9) / (4 + 16)
  EXPECT_DOUBLE_EQ(density(list), 0.65);
}

// The copy keeps the offsets and the symmetry flag but not the marks. Its cached density is 0 from
// the start, unlike that of a partition built from sizes.
TEST(MatrixPartition, EmptyMaskCopy) {
  const matrix_partition P(mask(2, 3, "TTTTTT"), sizes({1, 2}), sizes({1, 1, 1}));
  const matrix_partition E = matrix_partition::with_empty_mask(P);
  EXPECT_EQ(offsets_text(E.row_offsets()), "(0,1,3)");
  EXPECT_EQ(offsets_text(E.column_offsets()), "(0,1,2,3)");
  EXPECT_FALSE(E.symmetric());
  EXPECT_EQ(pattern(E.present()), "......");
  EXPECT_EQ(E.cached_density(), 0.0);
  EXPECT_TRUE(matrix_partition::with_empty_mask(matrix_partition(sizes({2, 2}))).symmetric());
}

// validate accepts a matrix when the elements outside the present blocks are zero within the
// tolerance; what the present blocks hold does not matter.
TEST(MatrixPartition, Validate) {
  // Zero outside block (1, 1) but for H(0, 2).
  const matrix_partition P(mask(2, 2, "...T"), sizes({1, 3}));
  // Offsets 0, 1, 4 put rows and columns 1 to 3 in block (1,1), so the loops from 1 fill exactly
  // the present block with nonzero values.
  Matrix<double> real(4, 4, 0.0);
  for (std::size_t i = 1; i < 4; i++)
    for (std::size_t j = 1; j < 4; j++) real(i, j) = 1.0 + double(i + j);
  Matrix<complex> cplx;
  cplx = real;
  EXPECT_TRUE(P.validate(real));
  EXPECT_TRUE(P.validate(cplx));

  // Element (0,2) lies in block (0,1), which is absent, so with the default tolerance even 1e-12
  // makes both matrices fail.
  real(0, 2) = 1e-12;
  cplx(0, 2) = complex(0.0, 1e-12);
  EXPECT_FALSE(P.validate(real));
  EXPECT_FALSE(P.validate(cplx));
  EXPECT_TRUE(P.validate(real, 1e-10));
  // The complex overload compares squared magnitudes, so its tolerance is given squared: 1e-24 is
  // within 1e-20 but not within 1e-26.
  EXPECT_TRUE(P.validate(cplx, 1e-10 * 1e-10));
  EXPECT_FALSE(P.validate(real, 1e-13));
  EXPECT_FALSE(P.validate(cplx, 1e-13 * 1e-13));
  // At the bound itself an element passes.
  EXPECT_TRUE(P.validate(real, 1e-12));

  // Elements of empty blocks are never read: a 1 x 1 matrix has no element in block 0.
  const matrix_partition E(mask(2, 2, "TTTT"), sizes({0, 1}));
  EXPECT_TRUE(E.validate(Matrix<double>(1, 1, 5.0)));
  // A partition of zero extent accepts an undefined matrix, as both have 0 rows and 0 columns.
  EXPECT_TRUE(matrix_partition(sizes({0})).validate(Matrix<double>()));
}

TEST(MatrixPartition, MergeAndSwap) {
  matrix_partition empty;
  const matrix_partition A(mask(2, 2, "T..."), sizes({1, 3}));
  // Merging into a default partition takes over the offsets and the symmetry flag along with the
  // mask.
  empty.merge(A);
  EXPECT_EQ(offsets_text(empty.row_offsets()), "(0,1,4)");
  EXPECT_TRUE(empty.symmetric());
  EXPECT_EQ(pattern(empty.present()), "T...");

  matrix_partition B(mask(2, 2, "...T"), sizes({1, 3}));
  // Fills the cache before the merge. Without this call the 0.625 below would not show that merge
  // drops the old density.
  EXPECT_DOUBLE_EQ(B.density(), 0.5625);
  B.merge(A);
  EXPECT_EQ(pattern(B.present()), "T..T");
  EXPECT_DOUBLE_EQ(B.density(), 0.625);

  matrix_partition C(mask(2, 2, "TTTT"), sizes({2, 2}));
  // swappresent exchanges the masks and their cached densities and leaves the offsets in place.
  // The 0.625 read from C is the figure computed for B above.
  C.swappresent(B);
  EXPECT_EQ(pattern(C.present()), "T..T");
  EXPECT_EQ(offsets_text(C.row_offsets()), "(0,2,4)");
  EXPECT_DOUBLE_EQ(C.cached_density(), 0.625);
  EXPECT_EQ(pattern(B.present()), "TTTT");
  EXPECT_EQ(offsets_text(B.row_offsets()), "(0,1,4)");

  // swap exchanges the offsets too, with equal and with different counts.
  C.swap(B);
  EXPECT_EQ(offsets_text(C.row_offsets()), "(0,1,4)");
  EXPECT_EQ(pattern(C.present()), "TTTT");
  EXPECT_EQ(offsets_text(B.row_offsets()), "(0,2,4)");
  // D has 3 x 1 blocks and B has 2 x 2, so this swap has to carry over lists of different lengths,
  // masks of different shapes and opposite symmetry flags.
  matrix_partition D(mask(3, 1, "T.T"), sizes({1, 1, 1}), sizes({3}));
  D.swap(B);
  EXPECT_EQ(offsets_text(D.row_offsets()), "(0,2,4)");
  EXPECT_TRUE(D.symmetric());
  EXPECT_EQ(offsets_text(B.row_offsets()), "(0,1,2,3)");
  EXPECT_EQ(offsets_text(B.column_offsets()), "(0,3)");
  EXPECT_EQ(pattern(B.present()), "T.T");
  EXPECT_FALSE(B.symmetric());
}

// A symmetric partition prints one offsets line, an unsymmetric one prints rows and columns
// separately. The density is shown in percent.
TEST(MatrixPartition, Printing) {
  EXPECT_EQ(printed(matrix_partition(mask(2, 2, "T..T"), sizes({2, 2}))),
            "Offsets: (0,2,4)\nT.\n.T\nDensity (whole block): 50%\n");
  EXPECT_EQ(printed(matrix_partition(mask(1, 2, "T."), sizes({2}), sizes({1, 3}))),
            "Row offsets: (0,2)\nColumn offsets: (0,1,4)\nT.\nDensity (whole block): 25%\n");

  // A list of one partition prints without a block heading; the headings appear once there are
  // two.
  List<matrix_partition> list;
  list.push_back(matrix_partition(mask(1, 1, "T"), sizes({1})));
  // The cast selects the overload for the base list. A List must print the same text without the
  // cast, which the last check of this test covers.
  EXPECT_EQ(printed(static_cast<const BaseList<matrix_partition>&>(list)),
            "Offsets: (0,1)\nT\nDensity (whole block): 100%\n");
  list.push_back(matrix_partition(mask(2, 2, "...T"), sizes({1, 3})));
  const char* const both =
      "Block 0\nOffsets: (0,1)\nT\nDensity (whole block): 100%\n"
      "Block 1\nOffsets: (0,1,4)\n..\n.T\nDensity (whole block): 56.25%\n";
  EXPECT_EQ(printed(static_cast<const BaseList<matrix_partition>&>(list)), both);
  EXPECT_EQ(printed(list), both);
}

TEST(MatrixPartition, Refusals) {
  // A has 2 x 2 blocks and B has 3 x 3, so merging and swapping their masks are both refused.
  matrix_partition A(mask(2, 2, "TTTT"), sizes({1, 1}));
  matrix_partition B(mask(3, 3, "TTTTTTTTT"), sizes({1, 1, 1}));
  expect_refusals({
      {"mask of the wrong shape",
       [] {
         matrix_partition(mask(2, 2, "TTTT"), sizes({1, 1}), sizes({1}));
       },
       "Mismatch", "matrix_partition"},
      {"undefined square mask", [] { matrix_partition(Matrix<bool>(), sizes({1})); }, "Undefined",
       "issquare"},
      {"rectangular mask", [] { matrix_partition(mask(1, 2, "TT"), sizes({1})); },
       "Matrix is not square/undefined", "matrix_partition"},
      {"mask of another size", [] { matrix_partition(mask(2, 2, "TTTT"), sizes({1})); }, "Mismatch",
       "matrix_partition"},
      {"validate a 3x4 matrix",
       [] {
         matrix_partition(sizes({2, 2})).validate(Matrix<double>(3, 4, 0.0));
       },
       "Mismatch", "matrix_partition::validate"},
      {"validate a complex 3x4 matrix",
       [] {
         matrix_partition(sizes({2, 2})).validate(Matrix<complex>(3, 4, 0.0), 1.0);
       },
       "Mismatch", "matrix_partition::validate"},
      {"merge masks of different shapes", [&] { A.merge(B); }, "Mismatch", "Apply_ip2"},
      {"swappresent with other counts", [&] { A.swappresent(B); }, "Failed", "swappresent"},
      {"set_present outside the mask", [&] { A.set_present(2, 0); }, "Bad index",
       "matrix_partition::set_present (requested element 2,0 when matrix is 2x2)"},
      {"mark_diagonal with fewer columns",
       [] {
         // There are two row blocks but one column block, so row block 1 has no diagonal partner.
         matrix_partition(sizes({1, 1}), sizes({2})).mark_diagonal();
       },
       "Mismatch", "matrix_partition::mark_diagonal"},
  });
  // The refused calls must leave both operands as they were.
  EXPECT_EQ(pattern(A.present()), "TTTT");
  EXPECT_EQ(pattern(B.present()), "TTTTTTTTT");
}

}  // namespace matrix_partition_test
}  // namespace korvex
