// The eigensolver diagnostics: matrix dumps, the orthogonality check and its reports, and
// the Gershgorin bounds.
#include "korvex/eigensystem_checks"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "control_testing.h"
#include "file_testing.h"
#include "korvex/Exceptions"
#include "korvex/List"
#include "korvex/ScratchList"
#include "korvex/eigensystem_control"
#include "list_testing.h"

namespace korvex {
namespace eigensystem_checks_test {

using testing::read_bytes;
using testing::TemporaryDirectory;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

// Leaves the controls as it found them.
class ControlTest : public ::testing::Test {
 protected:
  // The framework builds a new fixture for each test, so the guard spans exactly one test body and
  // the tests may set eigensystem_control freely.
  testing::ControlGuard guard;
};

// An n x n unitary: a phase on each diagonal element of a cyclic permutation, so that every
// column is a unit vector along another axis.
Matrix<complex> unitary(std::size_t n) {
  Matrix<complex> u(static_cast<long>(n), static_cast<long>(n), complex(0, 0));
  // Column j has its only nonzero in row (j + 1) % n: for n = 3 the rows are 1, 2, 0. The phases
  // have modulus 1, so V'V is the identity, and n = 1 still works because the row wraps to 0.
  for (std::size_t j = 0; j < n; j++) u((j + 1) % n, j) = expi(0.3 * double(j));
  return u;
}

using checks_orthogonality = ControlTest;

TEST_F(checks_orthogonality, OffWithToleranceZero) {
  eigensystem_control.tolerance = 0.0;
  eigensystem_control.verbose = 2;
  // Two equal columns are far from orthogonal, so the silence below can only come from the zero
  // tolerance, which outranks even verbose 2.
  const Matrix<complex> bad(2, 2, complex(1, 0));
  const ScratchList<complex, 4> values(2, complex(0, 0));
  CaptureStdout();
  CaptureStderr();
  check_orthogonality(bad, values, bad);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(GetCapturedStderr(), "");
}

TEST_F(checks_orthogonality, UnitaryPasses) {
  eigensystem_control.tolerance = 1e-6;
  eigensystem_control.verbose = 2;
  for (const std::size_t n : {1u, 5u, 33u, 34u, 40u}) {
    const Matrix<complex> u = unitary(n);
    const List<complex> values(long(n), complex(1, 0));
    CaptureStdout();
    check_orthogonality(u, values, u);
    EXPECT_EQ(GetCapturedStdout(), "Passed eigenvector orthogonality check\n") << n;
  }
  // Success is reported at level 2 only; level 1 is kept for details of a failure.
  eigensystem_control.verbose = 1;
  CaptureStdout();
  check_orthogonality(unitary(3), List<complex>(3, complex(1, 0)), unitary(3));
  EXPECT_EQ(GetCapturedStdout(), "");
}

TEST_F(checks_orthogonality, WarnsOrThrows) {
  eigensystem_control.tolerance = 1e-6;
  eigensystem_control.verbose = 0;
  // The count belongs to the global control object and carries over between sizes and tests, so it
  // is compared with a value taken just before the call.
  BaseWarning& warning = eigensystem_control.nonorthogonal_warning;
  for (const std::size_t n : {2u, 34u}) {
    Matrix<complex> v = unitary(n);
    // Column 1 has its nonzero in row 2 % n, which is row 0 for n = 2 and row 2 for n = 34. The
    // product of columns 0 and 1 then has modulus 1e-3, well above the tolerance of 1e-6.
    v(2 % n, 0) = complex(0, 1e-3);  // on the axis of column 1
    const List<complex> values(long(n), complex(0, 0));
    eigensystem_control.throw_exceptions = false;
    const std::size_t before = warning.count();
    CaptureStderr();
    check_orthogonality(v, values, v);
    EXPECT_EQ(GetCapturedStderr(),
              "Warning: eigensystem: eigenvectors are not properly orthogonal\n")
        << n;
    EXPECT_EQ(warning.count(), before + 1) << n;

    eigensystem_control.throw_exceptions = true;
    try {
      check_orthogonality(v, values, v);
      ADD_FAILURE() << "nothing thrown for " << n;
    } catch (const Failed& exc) {
      EXPECT_STREQ(exc.message(), "eigensystem: eigenvectors are not properly orthogonal");
    }
    // Throwing replaces the warning, so the count stays where the first call left it.
    EXPECT_EQ(warning.count(), before + 1) << n;
  }
}

TEST_F(checks_orthogonality, VerboseReportShowsInputProductAndEigenvalues) {
  eigensystem_control.tolerance = 1e-6;
  eigensystem_control.verbose = 1;
  eigensystem_control.throw_exceptions = false;
  // Row by row, V = [[1, 1], [0, 1]]: column 1 is neither a unit vector nor orthogonal to column
  // 0, and V'V = [[1, 1], [1, 2]].
  const complex values_v[] = {{1, 0}, {1, 0}, {0, 0}, {1, 0}};
  const Matrix<complex> v(2, 2, values_v);
  // The third argument only supplies the input matrix of the report; it differs from V here so
  // that a mix-up of the two would show.
  const complex values_a[] = {{2, 0}, {0, 0}, {0, 0}, {3, 0}};
  const Matrix<complex> a(2, 2, values_a);
  List<complex> values;
  values.push_back(complex(2, 0));
  values.push_back(complex(3, -1));
  CaptureStderr();
  check_orthogonality(v, values, a);
  EXPECT_EQ(GetCapturedStderr(),
            "Warning: eigensystem: eigenvectors are not properly orthogonal\n"
            "Input matrix\n(       2,       0) (       0,       0) \n"
            "(       0,       0) (       3,       0) \n"
            "V'*V:\n(       1,       0) (       1,       0) \n"
            "(       1,       0) (       2,       0) \n"
            "Eigenvalues: ((2,0),(3,-1))\n");
}

TEST_F(checks_orthogonality, DumpsBeforeThrowingWhenVerbose) {
  // A directory of its own: the dump names are fixed.
  const TemporaryDirectory directory;
  const std::string here = std::filesystem::current_path();
  // The dumps go to relative paths, so the working directory has to change before the check runs.
  std::filesystem::current_path(directory.path());
  eigensystem_control.tolerance = 1e-6;
  eigensystem_control.verbose = 1;
  eigensystem_control.throw_exceptions = true;
  const complex values_v[] = {{1, 0}, {1, 0}, {0, 0}, {1, 0}};
  const Matrix<complex> v(2, 2, values_v);
  CaptureStderr();
  // The files must be complete before the exception leaves the check. EXPECT_THROW records a
  // failure and carries on, so the working directory is put back below either way.
  EXPECT_THROW(check_orthogonality(v, List<complex>(2, complex(0, 0)), v), Failed);
  // The two patterns: V, then V'V.
  EXPECT_EQ(GetCapturedStderr(), "XX\n.X\nXX\nXX\n");
  std::filesystem::current_path(here);
  // Each element is written as its real and imaginary part, so a row of two elements gives four
  // numbers.
  EXPECT_EQ(read_bytes(directory.file("eigensystemInput")), "1 0 1 0 \n0 0 1 0 \n");
  EXPECT_EQ(read_bytes(directory.file("eigensystemOrthTest")), "1 0 1 0 \n1 0 2 0 \n");
}

TEST(dump_matrix, PrintsThePatternAndWritesTheFile) {
  const TemporaryDirectory directory;
  const std::string path = directory.file("dump_matrix_real");
  // 1e-11 shows as a dot in the pattern, like an exact zero, yet its value still reaches the file.
  // NaN shows as an exclamation mark.
  const double values[] = {1.0 / 3, 0, 1e-11, -2, NAN, 5};
  CaptureStderr();
  dump_matrix(Matrix<double>(2, 3, values), path.c_str());
  EXPECT_EQ(GetCapturedStderr(), "X..\nX!X\n");
  EXPECT_EQ(read_bytes(path), "0.33333333333333 0 1e-11 \n-2 nan 5 \n");
}

TEST(dump_matrix, ReportsAFailureAndGoesOn) {
  const TemporaryDirectory directory;
  // The parent directories do not exist, so opening the file fails. The pattern is printed all the
  // same, and the failure is a message, not an exception.
  const std::string path = directory.file("no/such/directory/dump");
  const complex values[] = {{0, 1}};
  CaptureStderr();
  dump_matrix(Matrix<complex>(1, 1, values), path.c_str());
  EXPECT_EQ(GetCapturedStderr(), "X\ndump_matrix failed: " + path + "\n");
}

TEST(max_eigenvalue, GershgorinBounds) {
  // Centre 1 and radius 2 in both rows give [-1, 3], which here are the exact eigenvalues.
  const double real[] = {1, 2, 2, 1};
  EXPECT_EQ(max_eigenvalue(Matrix<double>(2, 2, real)), std::make_pair(-1.0, 3.0));
  // The radius sums moduli, so the off-diagonal i counts as 1 and both rows give [1, 3].
  const complex hermitian[] = {{2, 0}, {0, 1}, {0, -1}, {2, 0}};
  EXPECT_EQ(max_eigenvalue(Matrix<complex>(2, 2, hermitian)), std::make_pair(1.0, 3.0));
  // The matrix is not symmetric, which shows that the radii come from rows: column 0 would reach 5
  // + 1.5 = 6.5. The result joins the lowest end, from row 1, with the highest, from row 0.
  const double rows[] = {5, -1, 0, 1, -4, 2, 0.5, 0.5, 0};
  // Row 0: [4, 6]; row 1: [-7, -1]; row 2: [-1, 1].
  EXPECT_EQ(max_eigenvalue(Matrix<double>(3, 3, rows)), std::make_pair(-7.0, 6.0));
  // With no off-diagonal element the radius is 0 and both bounds equal the element.
  const double one[] = {-2.5};
  EXPECT_EQ(max_eigenvalue(Matrix<double>(1, 1, one)), std::make_pair(-2.5, -2.5));

  testing::expect_refusals({
      {"undefined", [] { max_eigenvalue(Matrix<double>()); }, "Undefined", "issquare"},
      {"not square", [] { max_eigenvalue(Matrix<complex>(2, 3, complex(0, 0))); },
       "Matrix is not square/undefined", "max_eigenvalue"},
  });
}

}  // namespace eigensystem_checks_test
}  // namespace korvex
