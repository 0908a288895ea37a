// The propagator checks: unitarity under every setting of the control record (both product
// engines), and the partition checks with their messages.
#include "korvex/propagator_checks"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "control_testing.h"
#include "korvex/Exceptions"
#include "list_testing.h"
#include "partition_testing.h"
#include "propagator_testing.h"
#include "stream_testing.h"

namespace korvex {
namespace propagator_checks_test {

using testing::Capture;
using testing::expect_refusals;
using testing::mask;
using testing::sizes;

// A unitary (a permutation times phases) with U^dagger U(0, 1) = 0.001 after a small change.
Matrix<complex> nearly_unitary(std::size_t n, bool spoiled) {
  // Each column i holds a single phase of modulus 1, in row (i + 1) % n, so the columns are
  // orthonormal. For n = 2 that is U(1, 0) = 1 and U(0, 1) = expi(0.3); spoiling then adds 0.001
  // to U(1, 1), which meets U(1, 0) in the product of the two columns. n must be at least 2,
  // because spoiling writes column 1.
  Matrix<complex> U(static_cast<long>(n), static_cast<long>(n), complex(0.0));
  for (std::size_t i = 0; i < n; i++) U((i + 1) % n, i) = expi(0.3 * double(i));
  if (spoiled) {
    // Column 1 gains 0.001 times column 0: (U^dagger U)(0, 1) = 0.001.
    for (std::size_t k = 0; k < n; k++) U(k, 1) += 0.001 * U(k, 0);
  }
  return U;
}

class PropagatorChecks : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so the guard exists before the body changes the
  // global eigensystem_control and is destroyed after the body ends.
  testing::ControlGuard guard;
};

// Tolerance 0 turns the check off: matrices filled with 5 or 7 are far from unitary, yet they
// pass, and even verbose 2 prints nothing.
TEST_F(PropagatorChecks, ToleranceZeroChecksNothing) {
  eigensystem_control.tolerance = 0;
  eigensystem_control.verbose = 2;
  Capture out(std::cout), err(std::cerr);
  EXPECT_TRUE(check_unitarity(Matrix<complex>(2, 2, complex(5.0)), "U"));
  EXPECT_TRUE(check_unitarity(Matrix<complex>(), "U"));
  EXPECT_TRUE(check_unitarity(Matrix<double>(3, 3, 7.0), "V"));
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(err.text(), "");
}

TEST_F(PropagatorChecks, UnitarityAtVerboseOne) {
  eigensystem_control.tolerance = 1e-6;
  eigensystem_control.verbose = 1;
  for (const std::size_t n : {2, 33, 34, 40}) {
    SCOPED_TRACE(n);
    {
      // The block ends these captures before the next pair begins, so the text of the passing call
      // stays out of the failing one's.
      Capture out(std::cout), err(std::cerr);
      EXPECT_TRUE(check_unitarity(nearly_unitary(n, false), "U"));
      EXPECT_EQ(out.text(), "Passed orthogonality check\n");
      EXPECT_EQ(err.text(), "");
    }
    // The counter keeps rising from size to size, so only its change can be compared.
    const std::size_t before = nonunitary_warning.count();
    Capture out(std::cout), err(std::cerr);
    EXPECT_FALSE(check_unitarity(nearly_unitary(n, true), "U"));
    EXPECT_EQ(nonunitary_warning.count(), before + 1);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(err.text(), "Warning: non-unitary propagator / eigenvectors detected\n");
  }
}

TEST_F(PropagatorChecks, FailureThrowsAfterTheProductAtVerboseTwo) {
  eigensystem_control.tolerance = 1e-6;
  eigensystem_control.verbose = 2;
  eigensystem_control.throw_exceptions = true;
  const Matrix<complex> U = nearly_unitary(2, true);
  Capture out(std::cout), err(std::cerr);
  const std::size_t before = nonunitary_warning.count();
  try {
    check_unitarity(U, "U");
    ADD_FAILURE() << "nothing thrown";
  } catch (const Failed& e) {
    EXPECT_STREQ(e.message(), "non-unitary propagator / eigenvectors detected");
  }
  // A failure that throws is not counted as a warning, unlike one reported by returning false.
  EXPECT_EQ(nonunitary_warning.count(), before);
  const std::string text = err.text();
  // rfind from position 0 can match only at the start, which makes this a prefix test. The label
  // has 6 characters, so a longer text means that something follows it.
  EXPECT_EQ(text.rfind("U'*U:\n", 0), 0u) << text;
  EXPECT_GT(text.size(), 6u);
  EXPECT_EQ(out.text(), "");
}

TEST_F(PropagatorChecks, PassAtVerboseTwoPrintsTheProduct) {
  eigensystem_control.tolerance = 1e-6;
  eigensystem_control.verbose = 2;
  Capture out(std::cout);
  // A rotation by a right angle: its columns (0, -1) and (1, 0) give exactly the identity.
  Matrix<double> O(2, 2, 0.0);
  O(0, 1) = 1;
  O(1, 0) = -1;
  EXPECT_TRUE(check_unitarity(O, "V"));
  EXPECT_EQ(out.text().rfind("V'*V:\n", 0), 0u);

  Matrix<double> skew(O);
  // Column 0 becomes (0.01, -1), and its product with column 1 is 0.01, far above 1e-6. The
  // warning still comes at verbose 0, but without the matrix product.
  skew(0, 0) = 0.01;
  eigensystem_control.verbose = 0;
  Capture err(std::cerr);
  EXPECT_FALSE(check_unitarity(skew, "V"));
  EXPECT_EQ(err.text(), "Warning: non-unitary propagator / eigenvectors detected\n");
}

TEST_F(PropagatorChecks, PartitionCheckRunsOnlyWhenVerbose) {
  const matrix_partition P(mask(2, 2, "T..T"), sizes({1, 1}));
  // The two elements outside the diagonal blocks are 1 as well, so a check that ran at verbose 0
  // would refuse H.
  Matrix<complex> H(2, 2, complex(1.0));
  eigensystem_control.verbose = 0;
  check_partitioning(H, P);
  check_partitioning(Matrix<double>(2, 2, 1.0), P);
  check_partitioning(H, diagonal_partition(sizes({1, 1})));

  eigensystem_control.verbose = 1;
  eigensystem_control.tolerance = 1e-3;
  // Modulus 9e-4 outside the blocks is just below the tolerance of 1e-3.
  H(0, 1) = H(1, 0) = complex(0.0, 9e-4);
  {
    Capture out(std::cout);
    check_partitioning(H, P);
    check_partitioning(H, diagonal_partition(sizes({1, 1})));
    EXPECT_EQ(out.text(),
              "propagator: matrix partitioning validated\n"
              "propagator: matrix partitioning validated\n");
  }
  // Unlike in check_unitarity, tolerance 0 does not turn this check off: the same 9e-4 is now
  // refused, although it is purely imaginary.
  eigensystem_control.tolerance = 0;
  Capture out(std::cout), err(std::cerr);
  expect_refusals({{"exact zeros", [&] { check_partitioning(H, P); }, "Failed",
                    "propagator: partitioning failure\n"}});
  // The partition comes first, with 2 of 4 elements allowed, then the pattern of H, where X marks
  // a nonzero element.
  EXPECT_EQ(err.text(), "Offsets: (0,1,2)\nT.\n.T\nDensity (whole block): 50%\nXX\nXX\n");
  EXPECT_EQ(out.text(), "");
}

TEST_F(PropagatorChecks, PartitionCheckRefusals) {
  eigensystem_control.verbose = 1;
  eigensystem_control.tolerance = 1e-6;
  Matrix<double> H(3, 3, 0.0);
  H(0, 2) = 1.0;
  Capture out(std::cout), err(std::cerr);
  expect_refusals({
      {"diagonal, element outside",
       [&] {
         check_partitioning(H, diagonal_partition(sizes({2, 1})));
       },
       "Failed", "propagator: partitioning failure\n"},
      {"shape",
       [&] {
         // The block sizes add up to 4, but H is 3 x 3.
         check_partitioning(H, matrix_partition(sizes({2, 2})));
       },
       "Mismatch", "matrix_partition::validate"},
      {"diagonal, dimension", [&] { check_partitioning(H, diagonal_partition(sizes({2}))); },
       "Mismatch", "diagonal_partition::validate"},
  });
  // Three refusals leave one dump: only the misplaced element prints the partition and the
  // pattern, while the two mismatches of shape throw without output.
  EXPECT_EQ(err.text(), "Offsets: (0,2,3)  Density (whole block): 33.3333%\n..X\n...\n...\n");
  eigensystem_control.tolerance = -1;
  expect_refusals(
      {{"negative tolerance, real", [&] { check_partitioning(H, matrix_partition(sizes({3}))); },
        "Invalid parameter", "checksnonzero_tolerance"}});
}

}  // namespace propagator_checks_test
}  // namespace korvex
