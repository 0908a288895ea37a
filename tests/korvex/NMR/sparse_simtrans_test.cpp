// The similarity transform over the elements that can be non-zero: the bits of
// unitary_simtrans_gen_ip period after period for propagators with blocks of zeros, the
// propagators it leaves to the full products, transforms made again for other matrices, and
// its refusals.
#include "korvex/NMR/sparse_simtrans"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "korvex/Exceptions"
#include "korvex/NMR/block_simtrans"
#include "../list_testing.h"
#include "../random_testing.h"

namespace korvex::sparse_simtrans_test {

using testing::expect_refusals;

constexpr unsigned seed = 7207;

// A random n x n matrix whose element (i, k) is kept where mask(i, k) is '1', else +0.
Matrix<complex> patterned(std::mt19937_64& rng, const char* mask, std::size_t rows,
                          std::size_t cols) {
  Matrix<complex> m = testing::random_matrix<complex>(rng, rows, cols);
  for (std::size_t e = 0; e < rows * cols; e++)
    if (mask[e] != '1') m.begin()[e] = complex(0.0, 0.0);
  return m;
}

// The same bytes: values and the signs of zeros.
bool same_bits(const Matrix<complex>& a, const Matrix<complex>& b) {
  return a.rows() == b.rows() && a.cols() == b.cols() &&
         std::memcmp(a.vector(), b.vector(), a.size() * sizeof(complex)) == 0;
}

// Propagators with blocks of exact zeros (masks row by row) and a first sigma: period after
// period the transform gives the bits of unitary_simtrans_gen_ip. The sigma masks leave
// elements that the transforms fill in later (the cyclic pattern reaches a new element with
// every period), and -0 in the elements sigma starts without, which the full products turn
// into +0.
TEST(SparseSimtrans, SameBitsAsFullProducts) {
  struct Case {
    const char* name;
    std::size_t nr, nc;
    const char* row_mask;
    const char* column_mask;  // nullptr: the row propagator on both sides
    const char* sigma_mask;
  };
  const Case cases[] = {
      // 13C-15N without blocks under 15N pulses: 2 x 2 blocks, sigma 13C coherence.
      {"two blocks of two, I1x", 4, 4, "1100110000110011", nullptr, "0010000110000100"},
      {"diagonal propagator", 4, 4, "1000010000100001", nullptr, "0110101111010110"},
      {"diagonal 2 x 2", 2, 2, "1001", nullptr, "0100"},
      {"cyclic shift 6 x 6", 6, 6,
       "010000"
       "001000"
       "000100"
       "000010"
       "000001"
       "100000",
       nullptr, "100000000000000000000000000000000000"},
      {"blocks of three and one diagonal", 6, 6,
       "111000"
       "111000"
       "111000"
       "000100"
       "000010"
       "000001",
       nullptr, "000100000000000000000000000000000000"},
      {"3 x 5 pair", 3, 5, "100011011",
       "1100011000001000001100011", "000100000010001"},
  };
  std::mt19937_64 rng(seed);
  SCOPED_TRACE(seed);
  Matrix<complex> work;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Matrix<complex> Ur = patterned(rng, c.row_mask, c.nr, c.nr);
    const Matrix<complex> Uc =
        c.column_mask ? patterned(rng, c.column_mask, c.nc, c.nc) : Ur;
    Matrix<complex> sigma = patterned(rng, c.sigma_mask, c.nr, c.nc);
    for (std::size_t e = 0; e < sigma.size(); e++)
      if (c.sigma_mask[e] != '1') sigma.begin()[e] = complex(-0.0, -0.0);
    const SparseSimtrans sparse(Ur, sigma, c.column_mask ? Uc : Ur);
    ASSERT_TRUE(sparse.usable());
    Matrix<complex> expected(sigma);
    for (int period = 1; period <= 12; period++) {
      unitary_simtrans_gen_ip(expected, Ur, Uc, work);
      sparse(sigma);
      ASSERT_TRUE(same_bits(sigma, expected)) << "period " << period;
    }
    std::size_t nonzero = 0;
    for (const complex& z : sigma) nonzero += (z.re != 0.0 || z.im != 0.0);
    EXPECT_GT(nonzero, 0U);
  }
}

// Transforms made again (assign) or kept on the thread (kept) for matrices met in turn: two
// zero patterns alternating, more patterns than are kept, the same pattern with other
// values (the factors must be the new ones), a sigma of another pattern under the same
// propagators, and a refused one between them: each gives the bits of the full products.
TEST(SparseSimtrans, KeptAndReassignedTransformsTakeTheNewMatrices) {
  std::mt19937_64 rng(seed + 2);
  struct Step {
    const char* row_mask;
    const char* sigma_mask;
    bool usable;
  };
  const char* const blocks = "1100110000110011";
  const char* const diagonal = "1000010000100001";
  const char* const coherence = "0010000110000100";
  const char* const one_element = "0010000000000000";
  const Step steps[] = {
      {blocks, coherence, true},     {diagonal, coherence, true},
      {blocks, coherence, true},     {diagonal, one_element, true},
      {"1001011001101001", coherence, true},
      {"0100100000010010", coherence, true},
      {"1111111111111111", coherence, false},
      {"0001001001001000", one_element, true},
      {blocks, one_element, true},   {diagonal, coherence, true},
      {blocks, coherence, true},
  };
  SparseSimtrans assigned;
  EXPECT_FALSE(assigned.usable());
  Matrix<complex> work;
  int index = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(index++);
    const Matrix<complex> U = patterned(rng, step.row_mask, 4, 4);
    const Matrix<complex> sigma0 = patterned(rng, step.sigma_mask, 4, 4);
    assigned.assign(U, sigma0, U);
    const SparseSimtrans& kept = SparseSimtrans::kept(U, sigma0, U);
    ASSERT_EQ(assigned.usable(), step.usable);
    ASSERT_EQ(kept.usable(), step.usable);
    if (!step.usable) continue;
    Matrix<complex> expected(sigma0), a(sigma0), k(sigma0);
    for (int period = 1; period <= 3; period++) {
      unitary_simtrans_gen_ip(expected, U, U, work);
      assigned(a);
      kept(k);
      ASSERT_TRUE(same_bits(a, expected)) << "assigned, period " << period;
      ASSERT_TRUE(same_bits(k, expected)) << "kept, period " << period;
    }
  }
}

// Propagators it leaves to the full products: dense or too full, a sigma that reaches every
// element, of one state or more than six, not square, not finite, or a sigma of another
// shape.
TEST(SparseSimtrans, LeavesOthersToFullProducts) {
  std::mt19937_64 rng(seed + 1);
  const char* const blocks4 = "1100110000110011";
  const Matrix<complex> block4 = patterned(rng, blocks4, 4, 4);
  const Matrix<complex> sigma4 = testing::random_matrix<complex>(rng, 4, 4);
  Matrix<complex> inf_block(block4), nan_sigma(sigma4);
  inf_block(1, 0) = complex(std::numeric_limits<double>::infinity(), 0.0);
  nan_sigma(2, 3) = complex(0.0, std::nan(""));
  Matrix<complex> block7(7, 7, complex(0.0));
  for (std::size_t i = 0; i < 7; i++) block7(i, i) = complex(1.0);
  const Matrix<complex> sigma7 = testing::random_matrix<complex>(rng, 7, 7);
  const Matrix<complex> one(1, 1, complex(0.0, 1.0)), sigma1(1, 1, complex(1.0));
  struct Case {
    const char* name;
    Matrix<complex> Ur, sigma, Uc;
  };
  const Case cases[] = {
      {"dense", testing::random_matrix<complex>(rng, 4, 4), sigma4, block4},
      {"sigma reaching every element", block4, sigma4, block4},
      {"more than half non-zero", patterned(rng, "1110111000110011", 4, 4), sigma4,
       patterned(rng, "1110110100110011", 4, 4)},
      {"one state", one, sigma1, one},
      {"seven states", block7, sigma7, block7},
      {"not square", patterned(rng, "10000100", 2, 4), sigma4, block4},
      {"infinite element", inf_block, sigma4, block4},
      {"NaN in sigma", block4, nan_sigma, block4},
      {"sigma of another shape", block4, testing::random_matrix<complex>(rng, 4, 3), block4},
  };
  for (const Case& c : cases) EXPECT_FALSE(SparseSimtrans(c.Ur, c.sigma, c.Uc).usable()) << c.name;

  const Matrix<complex> coherence = patterned(rng, "0010000110000100", 4, 4);
  const SparseSimtrans dense(cases[0].Ur, sigma4, block4), sparse(block4, coherence, block4);
  ASSERT_TRUE(sparse.usable());
  Matrix<complex> s(sigma4), s43 = testing::random_matrix<complex>(rng, 4, 3);
  expect_refusals({
      {"not usable", [&] { dense(s); }, "Failed", "SparseSimtrans: not usable"},
      {"another shape", [&] { sparse(s43); }, "Mismatch", "SparseSimtrans (4x3 matrix vs. 4x4)"},
  });
}

}  // namespace korvex::sparse_simtrans_test
