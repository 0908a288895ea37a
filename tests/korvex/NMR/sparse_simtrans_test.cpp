// The similarity transform over the elements that can be non-zero: the bits of
// unitary_simtrans_gen_ip period after period for propagators with blocks of zeros, the
// propagators it leaves to the full products, transforms made again for other matrices, and
// its refusals.
#include "korvex/NMR/sparse_simtrans"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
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

// Only some elements of sigma read (the detection operator's zeros): those read keep the bits
// of the full products period after period, those that cannot reach them are +0 from the
// first transform on, and a pattern of reads is kept apart from the same matrices read
// whole. Propagators that mix the coherences leave too many terms for sigma read whole, but
// not for the elements that reach one read.
TEST(SparseSimtrans, ElementsNotReadAreNotFormed) {
  struct Case {
    const char* name;
    const char* row_mask;
    const char* sigma_mask;
    std::uint8_t read[4];  // bit k of row i: sigma(i, k) read
    const char* formed;    // the elements formed after the first transform
    bool usable_whole;     // read whole, too many terms when not
  };
  const char* const blocks = "1100110000110011";
  const char* const diagonal = "1000010000100001";
  const char* const coherence = "0011001111001100";  // I1x: both 13C coherences
  const Case cases[] = {
      // I1+ detected: sigma(2, 0) and (3, 1) read, the -1 coherence block formed alone.
      {"blocks of two, one coherence read", blocks, coherence, {0, 0, 1, 2}, "0000000011001100", true},
      {"diagonal, one coherence read", diagonal, coherence, {0, 0, 1, 2}, "0000000010000100", true},
      {"diagonal, one element read", diagonal, coherence, {0, 0, 0, 2}, "0000000000000100", true},
      // U mixes the two coherences (0 <-> 2, 1 <-> 3): everything reaching them is formed.
      {"mixing blocks", "1010010110100101", coherence, {0, 0, 1, 0}, "1010000010100000", false},
      {"nothing read", blocks, coherence, {0, 0, 0, 0}, "0000000000000000", true},
  };
  std::mt19937_64 rng(seed + 3);
  Matrix<complex> work;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Matrix<complex> U = patterned(rng, c.row_mask, 4, 4);
    const Matrix<complex> sigma0 = patterned(rng, c.sigma_mask, 4, 4);
    const SparseSimtrans& sparse = SparseSimtrans::kept(U, sigma0, U, c.read);
    ASSERT_TRUE(sparse.usable());
    Matrix<complex> expected(sigma0), sigma(sigma0);
    for (int period = 1; period <= 5; period++) {
      unitary_simtrans_gen_ip(expected, U, U, work);
      sparse(sigma);
      for (std::size_t i = 0; i < 4; i++)
        for (std::size_t k = 0; k < 4; k++) {
          const complex z = sigma(i, k);
          if ((c.read[i] >> k) & 1U) {
            ASSERT_EQ(std::memcmp(&z, &expected(i, k), sizeof z), 0)
                << "period " << period << ", (" << i << ", " << k << ")";
          } else if (c.formed[i * 4 + k] != '1') {
            const complex zero(0.0, 0.0);
            ASSERT_EQ(std::memcmp(&z, &zero, sizeof z), 0)
                << "period " << period << ", (" << i << ", " << k << ")";
          }
        }
    }
    // Read whole, the same matrices are transformed whole.
    const SparseSimtrans& whole = SparseSimtrans::kept(U, sigma0, U);
    ASSERT_EQ(whole.usable(), c.usable_whole);
    if (!c.usable_whole) continue;
    Matrix<complex> all(sigma0);
    whole(all);
    Matrix<complex> full(sigma0);
    unitary_simtrans_gen_ip(full, U, U, work);
    EXPECT_TRUE(same_bits(all, full));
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
