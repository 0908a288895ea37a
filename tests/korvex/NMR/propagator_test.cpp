// Propagators of full and diagonal Hamiltonians: the closed 1 x 1 form, unitarity, the group
// property, agreement with an independent exponential and between the real and complex forms.
#include "korvex/NMR/propagator"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "korvex/Exceptions"
#include "korvex/multiply"
#include "../list_testing.h"
#include "../matrix_testing.h"
#include "../partition_testing.h"
#include "../propagator_testing.h"

namespace korvex {
namespace propagator_test {

using testing::expect_refusals;
using testing::max_difference;
using testing::random_hermitian;
using testing::reference_propagator;
using testing::unitarity_error;

constexpr unsigned seed = 6108;

TEST(Propagator, OneByOne) {
  const Matrix<double> one(1, 1, 1.0);
  const Matrix<complex> U = propagator(one, 0.25);
  ASSERT_EQ(U.rows(), 1u);
  EXPECT_NEAR(U(0, 0).re, 0.0, 1e-16);
  EXPECT_NEAR(U(0, 0).im, -1.0, 1e-16);
  // Only the real part of a complex element counts.
  const Matrix<complex> z(1, 1, complex(1.0, 3.0));
  EXPECT_EQ(propagator(z, 0.25)(0, 0), U(0, 0));
  Matrix<complex> same(z);
  propagator(same, same, 0.25);
  EXPECT_EQ(same(0, 0), U(0, 0));
}

// Hamiltonians of a few kilohertz over microseconds, as in the simulations.
TEST(Propagator, UnitaryGroupPropertyAndReference) {
  std::mt19937_64 rng(seed);
  SCOPED_TRACE(seed);
  for (const std::size_t n : {2, 3, 8, 17}) {
    SCOPED_TRACE(n);
    const Matrix<complex> H = random_hermitian<complex>(rng, n, 5e3);
    const Matrix<double> R = random_hermitian<double>(rng, n, 5e3);
    const double dt1 = 3e-6, dt2 = 7.5e-6;
    for (int real = 0; real < 2; real++) {
      const Matrix<complex> U1 = real ? propagator(R, dt1) : propagator(H, dt1);
      const Matrix<complex> U2 = real ? propagator(R, dt2) : propagator(H, dt2);
      const Matrix<complex> U12 = real ? propagator(R, dt1 + dt2) : propagator(H, dt1 + dt2);
      EXPECT_LT(unitarity_error(U1), 1e-12);
      EXPECT_LT(unitarity_error(U12), 1e-12);
      EXPECT_LT(max_difference(multiply(U1, U2), U12), 1e-12);
      EXPECT_LT(
          max_difference(U1, real ? reference_propagator(R, dt1) : reference_propagator(H, dt1)),
          1e-12);
    }
    Matrix<complex> Rc;
    Rc = R;
    EXPECT_LT(max_difference(propagator(Rc, dt1), propagator(R, dt1)), 1e-13);
  }
}

TEST(Propagator, DiagonalHamiltonian) {
  List<double> H(3);
  H[0] = 0.25;
  H[1] = -1000.0;
  H[2] = 0.0;
  const List<complex> U = propagator(H, 1.0);
  ASSERT_EQ(U.size(), 3u);
  for (std::size_t k = 0; k < 3; k++) {
    EXPECT_NEAR(U[k].re, std::cos(2 * std::numbers::pi * H[k]), 1e-12) << k;
    EXPECT_NEAR(U[k].im, -std::sin(2 * std::numbers::pi * H[k]), 1e-12) << k;
  }
  List<complex> into(1, complex(0.0));
  propagator(into, H, 1.0);
  EXPECT_EQ(into.size(), 3u);
  List<complex> view_storage(3, complex(9.0));
  propagator(BaseList<complex>(view_storage), H, 1.0);
  EXPECT_EQ(view_storage[2], complex(1.0));
  expect_refusals({{"view of another length",
                    [&] {
                      List<complex> two(2);
                      propagator(BaseList<complex>(two), H, 1.0);
                    },
                    "Mismatch", "propagator"}});
}

// One row of diagonal values per block, an empty block among them.
TEST(Propagator, DiagonalOfABlockedHamiltonian) {
  ListList<double> H(testing::sizes({2, 0, 1}));
  H(0, 0) = 0.25;
  H(0, 1) = -0.5;
  H(2, 0) = 1.0 / 3.0;
  ListList<complex> U(testing::sizes({5}), complex(9.0));
  propagator(U, H, 1.0);
  ASSERT_EQ(U.rows(), 3u);
  EXPECT_EQ(U.size(0), 2u);
  EXPECT_EQ(U.size(1), 0u);
  EXPECT_EQ(U.size(2), 1u);
  for (const auto& [i, j] : {std::pair(0, 0), std::pair(0, 1), std::pair(2, 0)})
    EXPECT_EQ(U(i, j), expi(-2 * std::numbers::pi * H(i, j))) << i << "," << j;
  EXPECT_TRUE(propagator(H, 1.0) == U);
  EXPECT_EQ(propagator(ListList<double>(), 1.0).rows(), 0u);
}

}  // namespace propagator_test
}  // namespace korvex
