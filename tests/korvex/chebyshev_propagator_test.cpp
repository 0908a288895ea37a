// The Chebyshev propagator: its coefficient table against the standard library's Bessel
// functions, the truncation and stability rules, agreement with diagonalisation over dense and
// partitioned matrices, the trace output and the refusals.
#include "korvex/chebyshev_propagator"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>

#include "control_testing.h"
#include "korvex/Exceptions"
#include "korvex/NMR/propagator"
#include "korvex/multiply"
#include "list_testing.h"
#include "matrix_testing.h"
#include "partition_testing.h"
#include "propagator_testing.h"
#include "stream_testing.h"

namespace korvex {
namespace chebyshev_propagator_test {

using testing::Capture;
using testing::expect_refusals;
using testing::mask;
using testing::max_difference;
using testing::sizes;
using testing::unitarity_error;

// A fixed seed makes the random matrices the same in each run, and SCOPED_TRACE adds it to failure
// messages.
constexpr unsigned seed = 2123;
constexpr double pi = std::numbers::pi;

class Chebyshev : public ::testing::Test {
 protected:
  // The tests change the global eigensystem_control. GoogleTest builds a new fixture for each
  // test, so the guard is constructed before a test body starts and destroyed after it ends.
  testing::ControlGuard guard;
};

TEST_F(Chebyshev, CoefficientsAreBesselFunctions) {
  // Entry k - 1 holds the factor of the k-th Chebyshev polynomial, so the table starts at k = 1.
  // The term for k = 0 is kept apart in chebyshev_constant and carries no factor 2.
  const BaseList<complex>& c = chebyshev_coefficients();
  ASSERT_EQ(c.size(), 11u);
  EXPECT_NEAR(chebyshev_constant(), 0.9384698072408129, 2e-16);
  EXPECT_NEAR(chebyshev_constant(), std::cyl_bessel_j(0.0, 0.5), 2e-16);
  for (int k = 1; k <= 11; k++) {
    // The magnitudes fall from about 0.48 at k = 1 to 1.2e-14 at k = 11, so the tolerance is
    // relative. A fixed one would let the last entries pass with any tiny value.
    const double twice_j = 2.0 * std::cyl_bessel_j(double(k), 0.5);
    // 2 i^k J_k(1/2)
    const complex expected = k % 4 == 1   ? complex(0.0, twice_j)
                             : k % 4 == 2 ? complex(-twice_j, 0.0)
                             : k % 4 == 3 ? complex(0.0, -twice_j)
                                          : complex(twice_j, 0.0);
    // Within a few units in the last place: the standard library's values for k = 7, 9 and 11
    // are themselves some 2e-15 off (relative) the values to 30 digits.
    EXPECT_NEAR(c[k - 1].re, expected.re, 4e-15 * std::fabs(twice_j)) << k;
    EXPECT_NEAR(c[k - 1].im, expected.im, 4e-15 * std::fabs(twice_j)) << k;
    // Exactly one part is zero.
    EXPECT_EQ(k % 2 ? c[k - 1].re : c[k - 1].im, 0.0) << k;
  }
  // These literals check the table independently of the standard library, with tolerances that
  // shrink along with the coefficients.
  EXPECT_NEAR(c[0].im, 0.484536915349748, 1e-15);
  EXPECT_NEAR(c[1].re, -0.0612080469173653, 1e-16);
  EXPECT_NEAR(c[2].im, -0.00512745998917449, 1e-17);
  EXPECT_NEAR(c[3].re, 0.000321472952728575, 1e-18);
  EXPECT_NEAR(c[9].re, -5.2263547216456e-13, 1e-26);
  // 2 J_7(1/2), 2 J_9(1/2), 2 J_11(1/2) to 30 digits.
  EXPECT_NEAR(c[6].im, -2.4031734655526045752221105576e-8, 1e-23);
  EXPECT_NEAR(c[8].im, 2.08935351786579597671355905428e-11, 1e-26);
  EXPECT_NEAR(c[10].im, -1.18837079244649228133328901901e-14, 1e-29);
}

TEST_F(Chebyshev, IterationsAndStep) {
  const Matrix<double> H(2, 2, 1.0);
  const matrix_partition three(sizes({3}));
  Matrix<complex> U;
  // Valid counts run from 1 to 11, the length of the coefficient table, so the values just outside
  // either end are tried.
  for (const std::size_t n : {0, 12}) {
    eigensystem_control.chebyshev_iterations = n;
    expect_refusals({{"iterations", [&] { chebyshev_propagator(U, H, nullptr, 1e-3); },
                      "Invalid parameter", "chebyshev_propagator: iterations"}});
  }
  // The loop above leaves the invalid count 12 behind. It has to be replaced before the calls
  // below, which test other arguments.
  eigensystem_control.chebyshev_iterations = 11;
  chebyshev_propagator(U, H, nullptr, 1e-3);
  EXPECT_LT(max_difference(U, testing::reference_propagator(H, 1e-3)), 1e-14);
  for (const double dt : {0.0, -1e-6})
    expect_refusals({{"dt", [&] { chebyshev_propagator(U, H, nullptr, dt); }, "Invalid parameter",
                      "chebyshev_propagator: dt"}});
  expect_refusals({
      {"undefined", [&] { chebyshev_propagator(U, Matrix<complex>(), nullptr, 1e-3); }, "Undefined",
       "chebyshev_propagator"},
      {"not square", [&] { chebyshev_propagator(U, Matrix<double>(2, 3, 0.0), nullptr, 1e-3); },
       "Matrix is not square/undefined", "chebyshev_propagator"},
      {"partition of another shape", [&] { chebyshev_propagator(U, H, &three, 1e-3); }, "Mismatch",
       "PartitionedMatrix (2x2 matrix vs. 3x3)"},
  });
}

// With one term the series is U = J_0 I + c_1 X, which can be compared exactly because no matrix
// product adds rounding.
TEST_F(Chebyshev, OneTermFormsNoProduct) {
  eigensystem_control.chebyshev_iterations = 1;
  Matrix<complex> X(2, 2);
  X(0, 0) = complex(0.3);
  X(0, 1) = complex(0.1, 0.2);
  X(1, 0) = complex(0.1, -0.2);
  X(1, 1) = complex(-0.5);
  // chebyshev_series changes its second argument, so the expected values need a copy taken before
  // the call.
  const Matrix<complex> original(X);
  Matrix<complex> U;
  chebyshev_series(U, X);
  const complex c1 = chebyshev_coefficients()[0];
  for (std::size_t i = 0; i < 2; i++)
    for (std::size_t j = 0; j < 2; j++) {
      EXPECT_EQ(U(i, j), c1 * original(i, j) + (i == j ? chebyshev_constant() : 0.0));
      // X comes back doubled, the 2X that the recurrence T_k+1 = 2X T_k - T_k-1 multiplies by. A
      // caller that still needs X must keep its own copy.
      EXPECT_EQ(X(i, j), 2.0 * original(i, j));
    }
}

TEST_F(Chebyshev, ZeroHamiltonianGivesTheIdentity) {
  for (const std::size_t n : {1, 4}) {
    const Matrix<double> H(static_cast<long>(n), static_cast<long>(n), 0.0);
    Matrix<complex> U;
    chebyshev_propagator(U, H, nullptr, 1e-3);
    // The entries already carry the sign of i^k: c[1] is -2 J_2, and T_2(0) = -1 turns it into +2
    // J_2. The full Bessel sum is 1. Stopping after k = 8 leaves out about 5e-13, which is inside
    // the 1e-12 allowed below.
    const BaseList<complex>& c = chebyshev_coefficients();
    // T_k(0) = 1, 0, -1, 0, 1, ... for k = 0, 1, 2, ...: J_0 + 2 J_2 + 2 J_4 + 2 J_6 + 2 J_8.
    const double sum = chebyshev_constant() - c[1].re + c[3].re - c[5].re + c[7].re;
    for (std::size_t i = 0; i < n; i++)
      for (std::size_t j = 0; j < n; j++) {
        EXPECT_NEAR(U(i, j).re, i == j ? sum : 0.0, 2e-16);
        EXPECT_LT(abs(U(i, j) - complex(i == j)), 1e-12);
      }
  }
}

TEST_F(Chebyshev, ScalarAccuracy) {
  const double dt = 1e-4;
  // U is exp(i x / 2) with x = -4 pi dt h, which is 1, -0.5 and -0.9 for these values. All lie in
  // [-1, 1], where Chebyshev polynomials stay bounded by 1 and the series converges fast.
  for (const double h : {-1.0 / (4 * pi * dt), 0.5 / (4 * pi * dt), 0.9 / (4 * pi * dt)}) {
    Matrix<complex> U;
    chebyshev_propagator(U, Matrix<double>(1, 1, h), nullptr, dt);
    EXPECT_LT(abs(U(0, 0) - expi(-2 * pi * dt * h)), 1e-12) << h;
  }
  // 4 pi dt |h| = 2: stability factor 1, no warning, error near 1e-7.
  eigensystem_control.tolerance = 1e-6;
  Capture err(std::cerr);
  const double h = 2.0 / (4 * pi * dt);
  Matrix<complex> U;
  chebyshev_propagator(U, Matrix<double>(1, 1, h), nullptr, dt);
  const double error = abs(U(0, 0) - expi(-2 * pi * dt * h));
  // The lower bound matters too: it confirms that this step really is outside the accurate range,
  // and that the silence checked below is not due to a negligible error.
  EXPECT_GT(error, 1e-8);
  EXPECT_LT(error, 1e-6);
  EXPECT_EQ(err.text(), "");
}

TEST_F(Chebyshev, StabilityWarning) {
  eigensystem_control.tolerance = 1e-6;
  const double dt = 1e-4, b = 2 * pi * dt;
  // The stability factor is 2 pi dt |h|, so dividing by b sets it directly: 1.5 here, which warns,
  // and 0.5 further down, which does not exceed the limit of 1.
  const Matrix<double> H(1, 1, 1.5 / b);
  Matrix<complex> U;
  {
    // The warning object is global and may have been raised by earlier tests, so only the increase
    // is checked.
    const std::size_t before = convergence_warning.count();
    Capture err(std::cerr);
    chebyshev_propagator(U, H, nullptr, dt);
    EXPECT_EQ(convergence_warning.count(), before + 1);
    const std::string text = err.text();
    // rfind with position 0 matches only at the start of the text, so this is a prefix test and
    // further output may follow.
    EXPECT_EQ(text.rfind("Warning: chebyshev_propagator: convergence criterion not met.  Try "
                         "decreasing integration timestep by a factor of 1.5\n",
                         0),
              0u)
        << text;
  }
  {
    eigensystem_control.verbose = 1;
    Capture out(std::cout), err(std::cerr);
    chebyshev_propagator(U, Matrix<double>(1, 1, 0.5 / b), nullptr, dt);
    EXPECT_EQ(out.text().rfind("Estimated maximum eigenvalue range: ", 0), 0u);
    EXPECT_NE(out.text().find("\nStability factor: 0.5\n"), std::string::npos) << out.text();
    eigensystem_control.verbose = 0;
  }
  eigensystem_control.throw_exceptions = true;
  // U still holds the result of the first call. Emptying it lets the last check show that a call
  // which throws does not leave a result behind.
  U.kill();
  Capture err(std::cerr);
  expect_refusals({{"thrown", [&] { chebyshev_propagator(U, H, nullptr, dt); }, "Failed",
                    "chebyshev_propagator: convergence criterion not met.  Try decreasing "
                    "integration timestep by a factor of "}});
  EXPECT_TRUE(U.empty());
}

// Spectra with 4 pi dt |lambda| below 1, where N = 9 is accurate to about 1e-12.
template <class T>
void check_against_diagonalisation(std::mt19937_64& rng, const matrix_partition& P) {
  const double dt = 1e-6;
  // An eigenvalue is at most n times the largest element in magnitude, so dividing by the size
  // keeps the spectrum in the accurate range as the matrices grow.
  const double scale = 0.9 / (4 * pi * dt) / double(P.rows());
  const Matrix<T> H = testing::random_hermitian<T>(rng, P, scale);
  const Matrix<complex> exact = propagator(H, dt);
  Matrix<complex> dense, blocked;
  chebyshev_propagator(dense, H, nullptr, dt);
  chebyshev_propagator(blocked, H, &P, dt);
  EXPECT_LT(max_difference(dense, exact), 1e-12);
  EXPECT_LT(max_difference(blocked, exact), 1e-12);
  EXPECT_LT(unitarity_error(dense), 1e-12);
  EXPECT_LT(unitarity_error(blocked), 1e-12);
  // U(dt) U(dt) = U(2 dt), within the accuracy of the expansion.
  Matrix<complex> twice;
  chebyshev_propagator(twice, H, nullptr, 2 * dt);
  // Doubling dt doubles the argument of the series and makes it less accurate, hence a looser
  // limit than for the comparisons above.
  EXPECT_LT(max_difference(multiply(dense, dense), twice), 1e-11);
}

TEST_F(Chebyshev, AgreesWithDiagonalisation) {
  std::mt19937_64 rng(seed);
  SCOPED_TRACE(seed);
  // The partitions cover a single block, two coupled blocks beside a separate one, a block of size
  // zero, and a mask with every block set, for which the blocked path has the whole matrix to
  // handle.
  const matrix_partition partitions[] = {
      matrix_partition(mask(1, 1, "T"), sizes({6})),
      matrix_partition(mask(3, 3, "TT.TT...T"), sizes({2, 3, 4})),
      matrix_partition(mask(3, 3, "T...T...T"), sizes({1, 0, 5})),
      matrix_partition(mask(2, 2, "TTTT"), sizes({20, 19})),
  };
  for (const matrix_partition& P : partitions) {
    SCOPED_TRACE(P.rows());
    check_against_diagonalisation<complex>(rng, P);
    check_against_diagonalisation<double>(rng, P);
  }
}

// After a first call at a size, dense and partitioned calls at that size take no new block
// from the allocators (the unitarity check, which forms its own product, stays off), also
// when a call of another partition came between, and give the same U to the bit.
template <class T>
void check_no_new_storage(std::mt19937_64& rng, const matrix_partition& P) {
  const double dt = 1e-6;
  const Matrix<T> H = testing::random_hermitian<T>(rng, P, 0.9 / (4 * pi * dt) / double(P.rows()));
  const Matrix<T> other = testing::random_hermitian<T>(rng, 5, 1e3);
  const matrix_partition other_partition(mask(2, 2, "T..T"), sizes({2, 3}));
  Matrix<complex> dense, blocked, scratch;
  // Calls at both sizes, 5 and P.rows(), come before the tally, so storage taken on first use is
  // not counted.
  chebyshev_propagator(scratch, other, &other_partition, dt);
  chebyshev_propagator(dense, H, nullptr, dt);
  chebyshev_propagator(blocked, H, &P, dt);
  // These copies take storage themselves and therefore have to be made before the tally.
  const Matrix<complex> dense_first(dense), blocked_first(blocked);
  // Another partition is used in between and P follows again, so anything kept from the earlier
  // call with P has been put to the test before counting starts.
  chebyshev_propagator(scratch, other, &other_partition, dt);
  chebyshev_propagator(blocked, H, &P, dt);
  const testing::AllocatorTally before = testing::allocator_tally();
  for (int i = 0; i < 3; i++) {
    chebyshev_propagator(dense, H, nullptr, dt);
    chebyshev_propagator(blocked, H, &P, dt);
  }
  EXPECT_EQ(testing::allocator_tally(), before);
  EXPECT_TRUE(testing::identical(dense, dense_first));
  EXPECT_TRUE(testing::identical(blocked, blocked_first));
}

TEST_F(Chebyshev, RepeatedCallsTakeNoNewStorage) {
  // A tolerance of zero is what keeps the unitarity check off here.
  eigensystem_control.tolerance = 0.0;
  std::mt19937_64 rng(seed);
  SCOPED_TRACE(seed);
  const matrix_partition partitions[] = {
      matrix_partition(mask(2, 2, "TTTT"), sizes({40, 24})),
      matrix_partition(mask(3, 3, "T...T...T"), sizes({16, 48, 64})),
  };
  for (const matrix_partition& P : partitions) {
    SCOPED_TRACE(P.rows());
    check_no_new_storage<complex>(rng, P);
    check_no_new_storage<double>(rng, P);
  }
}

TEST_F(Chebyshev, PartitionedTraceListsOnlyDiagonalBlocks) {
  eigensystem_control.verbose = 2;
  eigensystem_control.chebyshev_iterations = 3;
  // The mask sets only the diagonal blocks, of sizes 1 and 2. H has to agree with it, so its
  // elements (0, 1), (0, 2) and their mirror images stay zero.
  const matrix_partition P(mask(2, 2, "T..T"), sizes({1, 2}));
  Matrix<double> H(3, 3, 0.0);
  H(0, 0) = 100;
  H(1, 1) = -50;
  H(1, 2) = H(2, 1) = 20;
  Matrix<complex> U;
  Capture out(std::cout);
  chebyshev_propagator(U, H, &P, 1e-4);
  const std::string text = out.text();
  EXPECT_EQ(text.rfind("propagator: matrix partitioning validated\nIteration 1: adding ", 0), 0u)
      << text;
  for (const char* line :
       {"Iteration 1:", "Iteration 2:", "Iteration 3:", "Block 0,0:\n", "Block 1,1:\n", "T.\n.T\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  EXPECT_EQ(text.find("Block 0,1"), std::string::npos) << text;
  EXPECT_EQ(text.find("Block 1,0"), std::string::npos) << text;
  EXPECT_EQ(text.find("Iteration 4"), std::string::npos) << text;
}

TEST_F(Chebyshev, DenseTraceNamesTheLargestElement) {
  eigensystem_control.verbose = 1;
  eigensystem_control.chebyshev_iterations = 1;
  Matrix<double> X(1, 2);
  // The expected maximum is 2 although -3 is larger in magnitude, so the trace compares signed
  // values. X need not be square here because a single term forms no product.
  X(0, 0) = -3;
  X(0, 1) = 2;
  Matrix<complex> U;
  Capture out(std::cout);
  chebyshev_series(U, X);
  std::ostringstream expected;
  // The coefficient is printed with the same stream operator as in the trace, so the test does not
  // fix its number format.
  expected << "Iteration 1: adding " << chebyshev_coefficients()[0] << " of: max=2\n";
  EXPECT_EQ(out.text(), expected.str());
}

TEST_F(Chebyshev, SeriesRefusesUOnX) {
  // U is always complex, so X must be complex as well for one matrix to serve as both.
  Matrix<complex> X(2, 2, complex(0.1));
  expect_refusals(
      {{"U is X", [&] { chebyshev_series(X, X); }, "Input used as output", "chebyshev_series"}});
}

}  // namespace chebyshev_propagator_test
}  // namespace korvex
