// The Liouville-space propagator: applied to vec(rho) it equals U rho U^dagger, dt = 0 gives
// the identity, and a partitioning is ignored through a silent warning.
#include "korvex/liouville_propagator"

#include <gtest/gtest.h>

#include <numbers>
#include <random>

#include "korvex/Exceptions"
#include "korvex/NMR/propagator"
#include "korvex/commutator"
#include "korvex/multiply"
#include "korvex/multiply_conj_transpose"
#include "korvex/superop_multiply"
#include "list_testing.h"
#include "matrix_testing.h"
#include "partition_testing.h"
#include "propagator_testing.h"
#include "stream_testing.h"

namespace korvex {
namespace liouville_propagator_test {

using testing::expect_refusals;
using testing::max_difference;
using testing::sizes;

// Turns a random Hermitian matrix into a superoperator with generator, builds a step propagator
// from it and compares that with the Hilbert-space result for the same Hamiltonian. Each test
// seeds its own engine from seed, so neither depends on the other having run. The second test also
// changes the shared warning object and has to set it again before it ends.
constexpr unsigned seed = 2145;

// -2 pi i [H, .] for H in hertz.
Matrix<complex> generator(const Matrix<complex>& H) {
  // An n x n H gives an n^2 x n^2 superoperator, so n = 2 leads to the 4 x 4 identity expected at
  // zero step.
  Matrix<complex> L = commutator(H);
  L *= complex(0.0, -2 * std::numbers::pi);
  return L;
}

TEST(LiouvillePropagator, ActsAsTheHilbertSpaceTransform) {
  std::mt19937_64 rng(seed);
  SCOPED_TRACE(seed);
  for (const std::size_t n : {2, 3, 4}) {
    const Matrix<complex> H = testing::random_hermitian<complex>(rng, n, 2e3);
    // rho is a general matrix, not a Hermitian one, because the transform is linear and must hold
    // for arbitrary elements.
    const Matrix<complex> rho = testing::random_matrix<complex>(rng, n, n);
    const double dt = 5e-5;
    const Matrix<complex> L = liouville_propagator(generator(H), dt);
    const Matrix<complex> U = propagator(H, dt);
    Matrix<complex> expected;
    multiply_conj_transpose(expected, multiply(U, rho), U);
    // max_difference returns infinity for unequal shapes, so a result of the wrong size fails here
    // too.
    EXPECT_LT(max_difference(superop_multiply(L, rho), expected), 1e-12) << n;
  }
}

TEST(LiouvillePropagator, ZeroStepAndIgnoredPartitioning) {
  std::mt19937_64 rng(seed + 1);
  const Matrix<complex> L = generator(testing::random_hermitian<complex>(rng, 2, 1e3));
  const Matrix<complex> one = liouville_propagator(L, 0.0);
  EXPECT_LT(max_difference(one, identity<complex>(4)), 1e-13);

  const matrix_partition P(sizes({2, 2}));
  // The counter belongs to a shared object and may not start at zero, so only its change is
  // tested.
  const std::size_t before = partitioning_ignored_warning.count();
  Matrix<complex> with, without;
  testing::Capture err(std::cerr);
  liouville_propagator(with, L, 1e-4, &P);
  liouville_propagator(without, L, 1e-4);
  EXPECT_TRUE(testing::identical(with, without));
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(partitioning_ignored_warning.count(), before);

  partitioning_ignored_warning.type(5);
  expect_refusals({{"warning escalated", [&] { liouville_propagator(with, L, 1e-4, &P); }, "Failed",
                    "Partitioning ignored as diagonalisation is being used"}});
  // The warning object outlives this test; left escalated, it would make later calls with a
  // partitioning throw.
  partitioning_ignored_warning.type(0);
}

}  // namespace liouville_propagator_test
}  // namespace korvex
