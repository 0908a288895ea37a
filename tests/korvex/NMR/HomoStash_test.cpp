// The periodic spectra's stash: its initial state, the clear that keeps one-state lists,
// the four store queries built on it, and the eigenbasis of a period propagator with doubled
// eigenvalues.
#include "korvex/NMR/HomoStash"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "korvex/List"
#include "korvex/NMR/SwapStore"
#include "korvex/hermitian_eigensystem"
#include "../eigen_testing.h"

namespace korvex::homostash_test {
namespace HomoStash_test {

TEST(HomoStash, Construction) {
  const HomoStash stash;
  EXPECT_FALSE(stash.isset());
  EXPECT_EQ(stash.transform.type(), 0u);
  EXPECT_EQ(stash.frequencies.size(), 96u);
  EXPECT_EQ(stash.dimension(), 1u);
}

// clear empties a matrix (3) or a table (4); a list (2) and an unset stash stay.
TEST(HomoStash, ConditionalClear) {
  struct Case {
    const char* name;
    std::size_t tag;
    bool kept;
  };
  constexpr Case cases[] = {
      {"unset", 0, true},   {"single", 1, true}, {"list", 2, true},
      {"matrix", 3, false}, {"table", 4, false}, {"4-D table", 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HomoStash stash;
    switch (c.tag) {
      case 1:
        stash.transform.set<1>() = complex(2.0);
        break;
      case 2:
        stash.transform.create(3);
        break;
      case 3:
        stash.transform.create(2, 2);
        break;
      case 4:
        stash.transform.create(4, 3, 3);
        break;
      case 5:
        stash.transform.create(1, 2, 2, 2);
        break;
    }
    stash.clear();
    EXPECT_EQ(stash.transform.type(), c.kept ? c.tag : 0u);
    if (c.tag == 2) {
      EXPECT_EQ(stash.transform.get<2>().size(), 3u);
    }
    EXPECT_EQ(stash.frequencies.size(), 96u);
  }
}

TEST(HomoStash, StoreQueries) {
  SwapStore<HomoStash> store;
  EXPECT_TRUE(store.empty());
  store.select('r').transform.create(8, 3, 3);  // 8 steps of a 3-state block
  EXPECT_TRUE(store.empty());
  store.select('c').transform.create(8);  // one state: one phase factor per step
  EXPECT_FALSE(store.empty());
  EXPECT_TRUE(store.isvector());
  EXPECT_EQ(store.row_dimension(), 3u);
  EXPECT_EQ(store.col_dimension(), 1u);
  store.select('c').transform.create(8, 5, 5);
  EXPECT_FALSE(store.isvector());
  EXPECT_EQ(store.col_dimension(), 5u);
  // Releasing the column side: the row goes on with the column's table, the column gets
  // the row's stash, emptied.
  store.swap('C');
  EXPECT_EQ(store.row_dimension(), 5u);
  EXPECT_EQ(store.col().transform.type(), 0u);
  EXPECT_TRUE(store.empty());
  store.select() = HomoStash();
  EXPECT_TRUE(store.empty());
  EXPECT_FALSE(store.isvector());
}

// Us[k] = Q diag(lambda)^((k+1)/n) Q^+ with every eigenvalue twice: slice 0 is a unitary
// eigenbasis V of the period propagator, slice j is Us[j-1] V, and the frequencies are
// -arg(lambda)/(2 pi), each twice.
TEST(HomoStash, DoubledEigenvaluesKeepAUnitaryEigenbasis) {
  const std::vector<double> angles = {0.4, 0.4, -1.3, -1.3, 2.1, 2.1};
  const std::size_t d = angles.size(), n = 5;
  Matrix<complex> Q;
  List<double> ignored;
  hermitian_eigensystem(Q, ignored, testing::random_hermitian(d, 4242));
  std::vector<Matrix<complex>> Us;
  for (std::size_t k = 0; k < n; k++) {
    Matrix<complex> U{long(d), long(d), complex(0.0)};
    for (std::size_t i = 0; i < d; i++)
      for (std::size_t j = 0; j < d; j++)
        for (std::size_t m = 0; m < d; m++)
          U(i, j) += Q(i, m) * expi(angles[m] * double(k + 1) / double(n)) * conj(Q(j, m));
    Us.push_back(U);
  }
  HomoStash stash;
  stash.set_Us(BaseList<Matrix<complex>>(long(n), Us.data()));
  const MultiMatrix<complex, 3>& W = stash.transform.get<4>();
  Matrix<complex> V{long(d), long(d)};
  for (std::size_t i = 0; i < d; i++)
    for (std::size_t j = 0; j < d; j++) V(i, j) = W(0, i, j);
  EXPECT_LT(testing::unitarity_error(V), 1e-12);
  List<complex> lambda{long(d)};
  for (std::size_t k = 0; k < d; k++)
    lambda(k) = expi(-2.0 * std::numbers::pi * stash.frequencies(k));
  EXPECT_LT(testing::reconstruction_error(Us[n - 1], V, lambda), 1e-12);
  std::vector<complex> expected, got(lambda.vector(), lambda.vector() + d);
  for (double a : angles) expected.push_back(expi(a));
  EXPECT_LT(testing::matched_distance(got, expected), 1e-12);
  for (std::size_t j = 1; j < n; j++)
    for (std::size_t r = 0; r < d; r++)
      for (std::size_t c = 0; c < d; c++) {
        complex sum(0.0);
        for (std::size_t m = 0; m < d; m++) sum += Us[j - 1](r, m) * V(m, c);
        EXPECT_LT(abs(W(j, r, c) - sum), 1e-13) << j << " " << r << " " << c;
      }
}

}  // namespace HomoStash_test
}  // namespace korvex::homostash_test
