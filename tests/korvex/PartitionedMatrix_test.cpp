// Partitioned matrices: the block-sparse product in its general and Hermitian modes against
// the dense product, the masks it records, reuse of the destination and the refusals.
#include "korvex/PartitionedMatrix"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "korvex/Exceptions"
#include "korvex/multiply"
#include "list_testing.h"
#include "matrix_testing.h"
#include "partition_testing.h"

namespace korvex {
namespace partitionedmatrix_test {

using testing::expect_refusals;
using testing::mask;
using testing::matches;
using testing::Op;
using testing::pattern;
using testing::reference_product;
using testing::sizes;

// Operands built from fixed seeds go through the partitioned multiply, and the destination is then
// checked for its values, its recorded block mask and its storage. The values are compared with a
// dense reference product, which sees the whole matrices and knows nothing of blocks. Two helpers
// tie the sides together: one makes matrices that agree with their masks, the other works out by
// brute force which blocks a product may fill. Tests needing random data build their own generator
// from this seed plus an offset of their own, so a failure repeats whatever the order of the
// tests.
constexpr unsigned seed = 4711;

// A random matrix that is zero outside the present blocks of P.
template <class T>
Matrix<T> random_blocks(std::mt19937_64& rng, const matrix_partition& P) {
  // The absent blocks must really hold zeros: the dense reference multiplies whatever is stored
  // there, while the product under test goes by the mask. Leftover random values would make the
  // two disagree without any error in the product.
  Matrix<T> m = testing::random_matrix<T>(rng, P.rows(), P.cols());
  // Offsets bound each block as a half-open range. Sizes 2 and 3 give offsets 0, 2, 5, so block
  // (1, 0) covers rows 2 to 4 and columns 0 to 1; a block of size zero has two equal offsets and
  // its loops do nothing.
  for (std::size_t i = 0; i < P.row_blocks(); i++)
    for (std::size_t j = 0; j < P.column_blocks(); j++)
      if (!P.present(i, j))
        for (std::size_t r = P.row_offsets()[i]; r < P.row_offsets()[i + 1]; r++)
          for (std::size_t c = P.column_offsets()[j]; c < P.column_offsets()[j + 1]; c++)
            m(r, c) = T(0.0);
  return m;
}

// The block mask of the product: (r, c) when some k has (r, k) in a and (k, c) in b, for
// blocks of non-zero size.
std::string product_mask(const matrix_partition& a, const matrix_partition& b) {
  // One count serves rows, columns and the inner index, and the row offsets of a alone decide
  // which blocks are empty. The result is therefore meaningful only when both partitions are
  // square grids over the same list of sizes.
  const std::size_t R = a.row_blocks();
  Matrix<bool> m(static_cast<long>(R), static_cast<long>(R), false);
  auto empty = [&](std::size_t k) { return a.row_offsets()[k] == a.row_offsets()[k + 1]; };
  // With sizes 2, 0, 3 the middle block is empty, so row 1 and column 1 of the result stay unset
  // even when both operands mark them present, and k = 1 contributes to no other block either.
  for (std::size_t r = 0; r < R; r++)
    for (std::size_t c = 0; c < R; c++)
      for (std::size_t k = 0; k < R; k++)
        if (!empty(r) && !empty(c) && !empty(k) && a.present(r, k) && b.present(k, c))
          m(r, c) = true;
  return testing::pattern(m);
}

TEST(PartitionedMatrix, ConstructorCopiesAndChecksTheShape) {
  Matrix<double> m(4, 4, 1.0);
  const matrix_partition P(mask(2, 2, "T..T"), sizes({2, 2}));
  PartitionedMatrix<double> A(m, P);
  // Written after the construction: had A shared the storage of m, the next check would read 7
  // instead of 1.
  m(0, 0) = 7;
  EXPECT_EQ(A.matrix(0, 0), 1.0);
  EXPECT_EQ(pattern(A.partition.present()), "T..T");
  // Block (1, 0) is absent from the mask, yet it still has a view of the proper size. The first
  // block row takes 2 rows, so the view starts at element (2, 0), and the equal addresses show
  // that it points into A.matrix rather than at a copy.
  EXPECT_EQ(A.block(1, 0).rows(), 2u);
  EXPECT_EQ(&A.block(1, 0)(0, 0), &A.matrix(2, 0));
  expect_refusals(
      {{"shape",
        [] {
          // The sizes 2 and 3 add up to 5, which is where the 5x5 in the expected message comes
          // from.
          PartitionedMatrix<double>(Matrix<double>(4, 4, 0.0), matrix_partition(sizes({2, 3})));
        },
        "Mismatch", "PartitionedMatrix (4x4 matrix vs. 5x5)"}});
}

// General mode: random masks, blocks of sizes that meet both engines (complex blocks of 18
// and more go to CBLAS), an empty block among them.
TEST(PartitionedMatrix, GeneralProductEqualsTheDenseProduct) {
  // The sizes apply to rows and columns alike, so each mask needs as many characters as the square
  // of their number: nine for three sizes.
  struct Case {
    const char* name;
    List<std::size_t> block_sizes;
    const char* mask_a;
    const char* mask_b;
  };
  const Case cases[] = {
      {"block diagonal", sizes({2, 3}), "T..T", "T..T"},
      {"one off-diagonal", sizes({3, 2, 4}), "T.TTT...T", "TT..T..TT"},
      {"full", sizes({1, 4}), "TTTT", "TTTT"},
      {"empty block", sizes({2, 0, 3}), "TTTTTTTTT", "T.T.....T"},
      {"large blocks", sizes({20, 19}), "TTT.", "T.TT"},
      {"nothing present in a", sizes({2, 2}), "....", "TTTT"},
  };
  // One generator runs through all the cases, so adding or moving a case changes the random
  // operands of those after it.
  std::mt19937_64 rng(seed);
  SCOPED_TRACE(seed);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t R = c.block_sizes.size();
    const matrix_partition Pa(mask(R, R, c.mask_a), c.block_sizes);
    const matrix_partition Pb(mask(R, R, c.mask_b), c.block_sizes);
    const PartitionedMatrix<complex> A(random_blocks<complex>(rng, Pa), Pa);
    const PartitionedMatrix<complex> B(random_blocks<complex>(rng, Pb), Pb);
    PartitionedMatrix<complex> D;
    // The last argument turns Hermitian mode off. Two unrelated random operands have no Hermitian
    // product, so the upper blocks have to be computed and cannot be mirrored from the lower ones.
    multiply(D, A, B, false);
    EXPECT_TRUE(matches(D.matrix, reference_product(A.matrix, Op::none, B.matrix, Op::none)));
    EXPECT_EQ(pattern(D.partition.present()), product_mask(Pa, Pb));
    EXPECT_LT(D.partition.cached_density(), 0.0);

    const PartitionedMatrix<double> Ar(random_blocks<double>(rng, Pa), Pa);
    const PartitionedMatrix<double> Br(random_blocks<double>(rng, Pa), Pa);
    PartitionedMatrix<double> Dr;
    multiply(Dr, Ar, Br);
    // The real product is always symmetric mode: compare the blocks below the diagonal and
    // the lower triangles of the diagonal blocks, which are computed.
    const auto ref = reference_product(Ar.matrix, Op::none, Br.matrix, Op::none);
    // The condition j <= i matters only in the diagonal blocks. With sizes 2 and 3, block (1, 0)
    // has rows 2 to 4 against columns 0 and 1 and is compared whole, while in block (1, 1) row 3
    // is compared at columns 2 and 3 only.
    for (std::size_t r = 0; r < R; r++)
      for (std::size_t k = 0; k <= r; k++)
        for (std::size_t i = Pa.row_offsets()[r]; i < Pa.row_offsets()[r + 1]; i++)
          for (std::size_t j = Pa.row_offsets()[k]; j < Pa.row_offsets()[k + 1] && j <= i; j++)
            EXPECT_NEAR(Dr.matrix(i, j), ref(i, j).re, 1e-13) << i << "," << j;
  }
}

// Hermitian mode: for Hermitian A and a polynomial B in A the product is Hermitian, only the
// lower blocks are formed and the upper ones are their exact conjugate transposes.
TEST(PartitionedMatrix, HermitianProductOfCommutingOperands) {
  // Both kinds of mask used here, full and block diagonal, are closed under multiplication. That
  // keeps b zero outside the present blocks of P, and it lets the mask of the product be compared
  // with the mask of the case itself.
  const struct {
    const char* name;
    List<std::size_t> block_sizes;
    const char* mask;
  } cases[] = {
      {"full", sizes({2, 3, 1}), "TTTTTTTTT"},
      {"block diagonal", sizes({3, 3}), "T..T"},
      {"large", sizes({18, 20}), "TTTT"},
  };
  std::mt19937_64 rng(seed + 1);
  SCOPED_TRACE(seed + 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t R = c.block_sizes.size();
    const matrix_partition P(mask(R, R, c.mask), c.block_sizes);
    const Matrix<complex> a = testing::random_hermitian<complex>(rng, P);
    // Here b becomes a*a + 0.5*a. It commutes with a, so the conjugate transpose of a*b is b*a,
    // which equals a*b again; a Hermitian b that did not commute with a would not give a Hermitian
    // product.
    Matrix<complex> b = multiply(a, a);
    for (std::size_t n = 0; n < b.size(); n++) b.begin()[n] += 0.5 * a.begin()[n];
    const PartitionedMatrix<complex> A(a, P), B(b, P);
    PartitionedMatrix<complex> D;
    multiply(D, A, B);
    EXPECT_TRUE(matches(D.matrix, reference_product(a, Op::none, b, Op::none)));
    EXPECT_EQ(pattern(D.partition.present()), c.mask);
    // The comparison is exact because the upper blocks are mirrored, not computed with a rounding
    // of their own. Since k stays below r, the diagonal blocks are left out here.
    for (std::size_t r = 0; r < R; r++)
      for (std::size_t k = 0; k < r; k++)
        for (std::size_t i = P.row_offsets()[r]; i < P.row_offsets()[r + 1]; i++)
          for (std::size_t j = P.row_offsets()[k]; j < P.row_offsets()[k + 1]; j++)
            ASSERT_EQ(D.matrix(j, i), conj(D.matrix(i, j))) << i << "," << j;

    const Matrix<double> ar = testing::random_hermitian<double>(rng, P);
    const PartitionedMatrix<double> Ar(ar, P);
    PartitionedMatrix<double> Dr;
    // The square of a symmetric matrix is symmetric, so the same object can serve as both
    // operands.
    multiply(Dr, Ar, Ar);
    EXPECT_TRUE(matches(Dr.matrix, reference_product(ar, Op::none, ar, Op::none)));
    for (std::size_t i = 0; i < ar.rows(); i++)
      for (std::size_t j = 0; j < i; j++) ASSERT_EQ(Dr.matrix(i, j), Dr.matrix(j, i));
  }
}

// The Hermitian-mode product of a Hermitian A and a polynomial in it is exactly Hermitian,
// diagonal blocks included, for every block size: both the small-block kernel and the BLAS
// path, whichever kernel the BLAS library picked for this processor.
TEST(PartitionedMatrix, HermitianProductIsExactlyHermitianForEveryBlockSize) {
  std::mt19937_64 rng(seed + 5);
  SCOPED_TRACE(seed + 5);
  // The sizes run well past 18, so complex blocks are tried on both sides of the change from the
  // small-block kernel to BLAS.
  for (std::size_t n = 1; n <= 64; n++) {
    SCOPED_TRACE(n);
    // One block of n, and the same beside a block of 3 with the off-diagonal blocks present.
    const matrix_partition grids[] = {matrix_partition(mask(1, 1, "T"), sizes({n})),
                                      matrix_partition(mask(2, 2, "TTTT"), sizes({n, 3}))};
    // In the second grid a diagonal block is the sum of two products, such as a(0,0)*b(0,0) +
    // a(0,1)*b(1,0). Neither term has to be Hermitian by itself, only the sum, so exact symmetry
    // is a harder demand there than for a single block.
    for (const matrix_partition& P : grids) {
      const Matrix<double> ar = testing::random_hermitian<double>(rng, P);
      Matrix<double> br = multiply(ar, ar);
      for (std::size_t k = 0; k < br.size(); k++) br.begin()[k] -= 0.25 * ar.begin()[k];
      PartitionedMatrix<double> Dr;
      multiply(Dr, PartitionedMatrix<double>(ar, P), PartitionedMatrix<double>(br, P));
      EXPECT_TRUE(matches(Dr.matrix, reference_product(ar, Op::none, br, Op::none)));
      // Elements (i, j) and (j, i) summed separately in floating point may differ in the last
      // bits, which a tolerance would hide; hence the exact comparison.
      for (std::size_t i = 0; i < P.rows(); i++)
        for (std::size_t j = 0; j < i; j++) ASSERT_EQ(Dr.matrix(j, i), Dr.matrix(i, j));

      const Matrix<complex> a = testing::random_hermitian<complex>(rng, P);
      Matrix<complex> b = multiply(a, a);
      for (std::size_t k = 0; k < b.size(); k++) b.begin()[k] += 0.5 * a.begin()[k];
      PartitionedMatrix<complex> D;
      multiply(D, PartitionedMatrix<complex>(a, P), PartitionedMatrix<complex>(b, P));
      EXPECT_TRUE(matches(D.matrix, reference_product(a, Op::none, b, Op::none)));
      for (std::size_t i = 0; i < P.rows(); i++) {
        // A Hermitian matrix has a real diagonal. The loop over j < i never reaches it, so it
        // needs a check of its own.
        ASSERT_EQ(D.matrix(i, i).imag(), 0.0) << i;
        for (std::size_t j = 0; j < i; j++) ASSERT_EQ(D.matrix(j, i), conj(D.matrix(i, j)));
      }
    }
  }
}

TEST(PartitionedMatrix, DestinationIsZeroedAndRefilled) {
  std::mt19937_64 rng(seed + 2);
  const matrix_partition full(mask(2, 2, "TTTT"), sizes({2, 2}));
  const matrix_partition diagonal(mask(2, 2, "T..T"), sizes({2, 2}));
  const PartitionedMatrix<complex> F(testing::random_hermitian<complex>(rng, full), full);
  const PartitionedMatrix<complex> G(testing::random_hermitian<complex>(rng, diagonal), diagonal);
  PartitionedMatrix<complex> D;
  // The full product comes first so that every block of D is marked present before the sparser
  // product reuses it.
  multiply(D, F, F);
  EXPECT_EQ(pattern(D.partition.present()), "TTTT");
  // Asking for the density here gives the partition a value that would be out of date once the
  // mask changes; after the second product the cached one must be negative again.
  EXPECT_GT(D.partition.density(), 0.0);
  const complex* storage = D.matrix.vector();
  multiply(D, G, G);
  EXPECT_EQ(D.matrix.vector(), storage);
  EXPECT_EQ(pattern(D.partition.present()), "T..T");
  EXPECT_LT(D.partition.cached_density(), 0.0);
  EXPECT_TRUE(matches(D.matrix, reference_product(G.matrix, Op::none, G.matrix, Op::none)));
  // These two elements lie in the off-diagonal blocks, one above and one below the diagonal. The
  // first product marked those blocks present and the second has no term for them, so they are
  // zero only if the old contents were cleared.
  EXPECT_EQ(D.matrix(0, 3), complex(0.0));
  EXPECT_EQ(D.matrix(3, 0), complex(0.0));
}

TEST(PartitionedMatrix, Refusals) {
  const Matrix<complex> z3(3, 3, complex(0.0)), z4(4, 4, complex(0.0));
  // This has the same 4x4 shape as the next operand but is cut into three blocks, so only the
  // block grids can be the cause of the refusal.
  const PartitionedMatrix<complex> three(
      z4, matrix_partition(mask(3, 3, "TTTTTTTTT"), sizes({1, 1, 2})));
  const PartitionedMatrix<complex> two(z4, matrix_partition(mask(2, 2, "TTTT"), sizes({2, 2})));
  // Two blocks again, but 3x3 elements, so the block counts agree and only the inner dimensions, 4
  // against 3, do not.
  const PartitionedMatrix<complex> small(z3, matrix_partition(mask(2, 2, "TTTT"), sizes({1, 2})));
  // A 2x3 and a 3x2 matrix have matching inner dimensions and the same number of blocks. What
  // remains to be refused is that block rows and block columns differ in size, and the two modes
  // report this with different exceptions.
  const PartitionedMatrix<complex> wide(
      Matrix<complex>(2, 3, complex(1.0)),
      matrix_partition(mask(2, 2, "TTTT"), sizes({1, 1}), sizes({1, 2})));
  const PartitionedMatrix<complex> tall(
      Matrix<complex>(3, 2, complex(1.0)),
      matrix_partition(mask(2, 2, "TTTT"), sizes({1, 2}), sizes({1, 1})));
  PartitionedMatrix<complex> D(z4, matrix_partition(mask(2, 2, "TTTT"), sizes({2, 2})));
  // A recognisable value, read back after the refusals to show that the refused call wrote nothing
  // into its destination.
  D.matrix = complex(5.0);
  PartitionedMatrix<complex> same = two;
  expect_refusals({
      {"3 block rows against 2",
       [&] {
         PartitionedMatrix<complex> d;
         multiply(d, three, two);
       },
       "Mismatch", "multiply (PartitionedMatrix)"},
      {"inner dimensions",
       [&] {
         PartitionedMatrix<complex> d;
         multiply(d, two, small, false);
       },
       "Mismatch", "multiply (PartitionedMatrix) (4 vs. 3)"},
      {"Hermitian mode with a rectangular A",
       [&] {
         PartitionedMatrix<complex> d;
         multiply(d, wide, tall);
       },
       "Matrix is not square/undefined", "multiply (PartitionedMatrix)"},
      {"Hermitian mode with an undefined A",
       [&] {
         PartitionedMatrix<complex> d, a, b;
         multiply(d, a, b);
       },
       "Undefined", "issquare"},
      {"rectangular block grid",
       [&] {
         PartitionedMatrix<complex> d;
         multiply(d, wide, tall, false);
       },
       "Mismatch", "multiply (PartitionedMatrix)"},
      {"destination of another shape", [&] { multiply(D, small, small); }, "Mismatch",
       "multiply (PartitionedMatrix)"},
      {"destination is an operand", [&] { multiply(same, same, two); }, "Input used as output",
       "multiply (PartitionedMatrix)"},
  });
  EXPECT_EQ(D.matrix(1, 1), complex(5.0));
  EXPECT_EQ(same.matrix(0, 0), complex(0.0));
}

}  // namespace partitionedmatrix_test
}  // namespace korvex
