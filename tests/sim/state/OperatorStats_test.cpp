// Coherence-order and spin-order statistics against counts made directly from the elements
// of product operators in the spin-1/2 basis.
#include "sim/state/OperatorStats.h"

#include <gtest/gtest.h>

#include <bit>
#include <sstream>
#include <vector>

#include "korvex/Exceptions"
#include "tests/sim/driver/spinsys_testing.h"
#include <cstdlib>
#include <iostream>

namespace korvex {
namespace OperatorStats_test {

// Sum over the spins of mask (bit n-1-i for spin i) of Ix on n spins.
Matrix<complex> fx(size_t nspins, size_t mask) {
  const size_t N = size_t(1) << nspins;
  Matrix<complex> m(N, N, complex(0.0));
  for (size_t i = 0; i < nspins; ++i) {
    // Spin 0 is the highest bit. For two spins and mask 2 only spin 0 is selected, with bit 2, and
    // the elements (0,2), (1,3), (2,0) and (3,1) become 0.5.
    const size_t bit = size_t(1) << (nspins - 1 - i);
    if (!(mask & bit)) continue;
    // Flipping one bit of the row gives the column that Ix connects it to. Different spins give
    // different columns, so no element is added to twice.
    for (size_t r = 0; r < N; ++r) m(r, r ^ bit) += complex(0.5);
  }
  return m;
}

// Counts made element by element: coherence = beta(c) - beta(r) and spin order = differing
// spins, both over the selected spins.
void expected_counts(size_t nspins, size_t select, const Matrix<complex>& m, const Matrix<bool>* mask,
                     std::vector<unsigned>& coh, std::vector<unsigned>& coh_nz, std::vector<unsigned>& so,
                     std::vector<unsigned>& so_nz) {
  const size_t N = size_t(1) << nspins;
  // With k selected spins the coherence order runs from -k to k, stored at index order + k, and
  // the spin order from 0 to k.
  const int k = std::popcount(select);
  coh.assign(2 * k + 1, 0);
  coh_nz.assign(2 * k + 1, 0);
  so.assign(k + 1, 0);
  so_nz.assign(k + 1, 0);
  for (size_t r = 0; r < N; ++r)
    for (size_t c = 0; c < N; ++c) {
      if (mask && !(*mask)(r, c)) continue;
      // popcount returns int, so the difference can be negative before k is added. For k = 2, row
      // 0 and column 2, it is 1 - 0 + 2 = 3, which is order +1.
      const int h = std::popcount(c & select) - std::popcount(r & select) + k;
      const int g = std::popcount((r ^ c) & select);
      // The limit is the square of the 1e-8 tolerance that the tests pass to operator_stats.
      const bool nz = norm(m(r, c)) > 1e-16;
      ++coh[h];
      ++so[g];
      coh_nz[h] += nz;
      so_nz[g] += nz;
    }
}

// Compares all four counts for each order. A null mask means that every element is counted, which
// matches passing an empty mask matrix to operator_stats.
void check(const operator_stats& s, size_t nspins, size_t select, const Matrix<complex>& m,
           const Matrix<bool>* mask) {
  std::vector<unsigned> coh, coh_nz, so, so_nz;
  expected_counts(nspins, select, m, mask, coh, coh_nz, so, so_nz);
  // The sizes are asserted first because the loops below index both sides by the expected length.
  ASSERT_EQ(s.coherence.size(), coh.size());
  ASSERT_EQ(s.spinorder.size(), so.size());
  for (size_t h = 0; h < coh.size(); ++h) {
    EXPECT_EQ(s.coherence[h].count, coh[h]) << h;
    EXPECT_EQ(s.coherence[h].nonzero, coh_nz[h]) << h;
  }
  for (size_t g = 0; g < so.size(); ++g) {
    EXPECT_EQ(s.spinorder[g].count, so[g]) << g;
    EXPECT_EQ(s.spinorder[g].nonzero, so_nz[g]) << g;
  }
}

// The expected numbers are written out here rather than taken from expected_counts. All 16
// elements are counted, split 1, 4, 6, 4, 1 by coherence and 4, 8, 4 by spin order.
TEST(OperatorStats, I1xOnTwoSpins) {
  const Matrix<complex> m = fx(2, 2);
  // A selection of 0 stands for all spins, as the heading "2 active spins" below confirms.
  const operator_stats s(m, 0, 2, Matrix<bool>(), 1e-8);
  const unsigned coh[] = {1, 4, 6, 4, 1}, coh_nz[] = {0, 2, 0, 2, 0};
  const unsigned so[] = {4, 8, 4}, so_nz[] = {0, 4, 0};
  for (size_t h = 0; h < 5; ++h) {
    EXPECT_EQ(s.coherence[h].count, coh[h]);
    EXPECT_EQ(s.coherence[h].nonzero, coh_nz[h]);
  }
  for (size_t g = 0; g < 3; ++g) {
    EXPECT_EQ(s.spinorder[g].count, so[g]);
    EXPECT_EQ(s.spinorder[g].nonzero, so_nz[g]);
  }
  // Orders without non-zero elements print no sum or norm. Two elements of 0.5 give sum 1 and norm
  // sqrt(0.5) = 0.707107; all four give sum 2 and norm 1.
  std::ostringstream out;
  out << s;
  EXPECT_EQ(out.str(),
            "Decomposition of 4 x 4 operator matrix over 2 active spins:\n"
            "By coherence order:\n"
            "-2: 0 non-zero states out of 1\n"
            "-1: 2 non-zero states out of 4 with sum of (1,0) and norm of 0.707107\n"
            "0: 0 non-zero states out of 6\n"
            "1: 2 non-zero states out of 4 with sum of (1,0) and norm of 0.707107\n"
            "2: 0 non-zero states out of 1\n"
            "By spin order:\n"
            "0: 0 non-zero states out of 4\n"
            "1: 4 non-zero states out of 8 with sum of (2,0) and norm of 1\n"
            "2: 0 non-zero states out of 4\n");
}

TEST(OperatorStats, FxOnThreeSpinsSubsetsAndMasks) {
  const Matrix<complex> m = fx(3, 7);
  {
    SCOPED_TRACE("all spins");
    check(operator_stats(m, 0, 3, Matrix<bool>(), 1e-8), 3, 7, m, nullptr);
  }
  {
    SCOPED_TRACE("spins 1 and 3");
    // The selection 5 is binary 101, spins 1 and 3. Elements that flip only spin 2 then count as
    // order 0 in both tables.
    check(operator_stats(m, 5, 3, Matrix<bool>(), 1e-8), 3, 5, m, nullptr);
  }
  // The mask keeps the elements of order +1, 15 of the 64. The 12 that differ in one spin are
  // non-zero in Fx; the 3 that differ in all three are zero.
  Matrix<bool> mask(8, 8, false);
  for (size_t r = 0; r < 8; ++r)
    for (size_t c = 0; c < 8; ++c) mask(r, c) = std::popcount(c) - std::popcount(r) == 1;
  {
    SCOPED_TRACE("coherence +1 filter");
    check(operator_stats(m, 0, 3, mask, 1e-8), 3, 7, m, &mask);
  }
}

// The first two matrices, 3 x 3 and empty, are not the 4 x 4 that two spins need. The last is 4 x
// 4 with three spins named, and is refused with a different exception type.
TEST(OperatorStats, Refusals) {
  EXPECT_THROW(operator_stats(Matrix<complex>(3, 3, complex(0.0)), 0, 2, Matrix<bool>(), 1e-8), InvalidParameter);
  EXPECT_THROW(operator_stats(Matrix<complex>(), 0, 2, Matrix<bool>(), 1e-8), InvalidParameter);
  EXPECT_THROW(operator_stats(fx(2, 3), 7, 3, Matrix<bool>(), 1e-8), Failed);
}

TEST(OperatorStats, ToleranceFromEnvironment) {
  struct Case {
    const char* value;  // null: unset
    const char* out;
    const char* err;
    int status;
  };
  const Case cases[] = {
      {nullptr, "1e-08\n", "", 0},
      {"1e-6", "1e-06\n", "", 0},
      {"1e-6x", "", "Couldn't convert '1e-6x' to valid floating point number\n", 3},
      {"0", "", "Negative or zero tolerance specified in QARVEL_COHERENCE_TOLERANCE\n", 3},
      {"-1", "", "Negative or zero tolerance specified in QARVEL_COHERENCE_TOLERANCE\n", 3},
  };
  for (const Case& c : cases) {
    // Each case needs its own run, because the tolerance is kept after the first read and the
    // environment is changed.
    const spinsys_testing::run_result run = spinsys_testing::isolated([&] {
      if (c.value)
        setenv("QARVEL_COHERENCE_TOLERANCE", c.value, 1);
      else
        unsetenv("QARVEL_COHERENCE_TOLERANCE");
      std::cout << coherence_tolerance() << '\n';
      // A second read must ignore the new value 5; otherwise "read twice" appears in the output
      // and the comparison fails. The refused values never get this far, since the first read ends
      // the run with status 3.
      setenv("QARVEL_COHERENCE_TOLERANCE", "5", 1);
      if (coherence_tolerance() != std::stod(c.value ? c.value : "1e-8")) std::cout << "read twice\n";
    });
    EXPECT_EQ(run.status, c.status) << (c.value ? c.value : "unset");
    EXPECT_EQ(run.out, c.out) << (c.value ? c.value : "unset");
    EXPECT_EQ(run.err, c.err) << (c.value ? c.value : "unset");
  }
}

}  // namespace OperatorStats_test
}  // namespace korvex
