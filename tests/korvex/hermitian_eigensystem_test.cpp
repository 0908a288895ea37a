// The Hermitian and real symmetric eigensolvers: closed forms, exact results of simple
// inputs, the iteration limit, the zero-length rotation, and agreement with LAPACK.
#include "korvex/hermitian_eigensystem"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "contents_testing.h"
#include "control_testing.h"
#include "eigen_testing.h"
#include "file_testing.h"
#include "korvex/Exceptions"
#include "korvex/ScratchList"
#include "korvex/eigensystem_control"
#include "korvex/householder"
#include "korvex/tqli"
#include "list_testing.h"
#include "random_testing.h"

namespace korvex {
namespace hermitian_eigensystem_test {

using testing::expect_elements;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

constexpr double cs45 = 0.7071067811865476;
constexpr double sn45 = 0.7071067811865475;

// Leaves the controls as it found them.
class HermitianControls : public ::testing::Test {
 protected:
  testing::ControlGuard guard;
};

TEST(hermitian_eigensystem, RealClosedForms) {
  struct Case {
    const char* name;
    std::vector<double> a;
    std::vector<double> eigenvalues;
    std::vector<double> v;
  };
  const double c = 1.0 / std::sqrt(2.0);
  const Case cases[] = {
      {"1x1", {7}, {7}, {1}},
      {"diagonal, a > d", {2, 0, 0, 1}, {1, 2}, {0, 1, -1, 0}},
      {"diagonal, a < d", {1, 0, 0, 3}, {3, 1}, {0, 1, -1, 0}},
      {"identity", {1, 0, 0, 1}, {1, 1}, {1, 0, 0, 1}},
      {"equal diagonal", {0, 1, 99, 0}, {-1, 1}, {c, c, -c, c}},
  };
  for (const Case& k : cases) {
    const long n = long(k.eigenvalues.size());
    const Matrix<double> a(n, n, k.a.data());
    Matrix<double> v;
    List<double> w;
    hermitian_eigensystem(v, w, a);
    ASSERT_EQ(w.size(), k.eigenvalues.size()) << k.name;
    for (long i = 0; i < n; i++) EXPECT_EQ(w[i], k.eigenvalues[i]) << k.name;
    ASSERT_EQ(v.rows(), std::size_t(n)) << k.name;
    for (std::size_t i = 0; i < v.size(); i++) EXPECT_EQ(v.begin()[i], k.v[i]) << k.name << i;
  }
}

TEST(hermitian_eigensystem, RealTwoByTwoSolvesTheProblem) {
  // The lower element is not read.
  const double values[] = {3, -1.5, 1e10, 0.25};
  const double symmetric[] = {3, -1.5, -1.5, 0.25};
  Matrix<double> v;
  ScratchList<double, 4> w(2);
  hermitian_eigensystem(v, w, Matrix<double>(2, 2, values));
  EXPECT_LT(testing::eigen_residual(Matrix<double>(2, 2, symmetric), v, w), 1e-15 * 4);
  EXPECT_LT(testing::unitarity_error(v), 1e-15);
  EXPECT_LT(w[0], w[1]);  // d - tau b comes first
}

TEST(hermitian_eigensystem, ComplexClosedForms) {
  struct Case {
    const char* name;
    complex a[4];
    double eigenvalues[2];
    complex v[4];
  };
  const Case cases[] = {
      {"real off-diagonal 1", {0, 1, 1, 0}, {1, -1}, {cs45, -sn45, sn45, cs45}},
      {"real off-diagonal -1", {0, -1, -1, 0}, {-1, 1}, {cs45, -sn45, sn45, cs45}},
      {"imaginary off-diagonal",
       {{0, 0}, {0, 2}, {0, -2}, {0, 0}},
       {2, -2},
       {{0, cs45}, {-0.0, -sn45}, sn45, cs45}},
  };
  for (const Case& k : cases) {
    Matrix<complex> v;
    List<double> w;
    hermitian_eigensystem(v, w, Matrix<complex>(2, 2, k.a));
    EXPECT_EQ(w[0], k.eigenvalues[0]) << k.name;
    EXPECT_EQ(w[1], k.eigenvalues[1]) << k.name;
    for (int i = 0; i < 4; i++) EXPECT_EQ(v.begin()[i], k.v[i]) << k.name << " element " << i;
  }
  // A general one: descending eigenvalues, and A V = V diag(w).
  const complex a[] = {{2, 0.5}, {1, -2}, {99, 99}, {-1, 7}};
  const complex hermitian[] = {{2, 0}, {1, -2}, {1, 2}, {-1, 0}};
  Matrix<complex> v;
  List<double> w;
  hermitian_eigensystem(v, w, Matrix<complex>(2, 2, a));
  EXPECT_GT(w[0], w[1]);
  EXPECT_LT(testing::eigen_residual(Matrix<complex>(2, 2, hermitian), v, w), 1e-14);
  EXPECT_LT(testing::unitarity_error(v), 1e-15);
}

TEST_F(HermitianControls, ComplexOneByOneIteratesZeroTimes) {
  eigensystem_control.verbose = 1;
  const complex a[] = {{-4, 3}};
  Matrix<complex> v;
  List<double> w;
  CaptureStdout();
  hermitian_eigensystem(v, w, Matrix<complex>(1, 1, a));
  EXPECT_EQ(GetCapturedStdout(),
            "tqli (complex) complete in 0 iterations (convergence check: LAPACK)\n");
  EXPECT_EQ(w[0], -4.0);
  expect_elements(v, {complex(1, 0)}, "V");
}

TEST_F(HermitianControls, DiagonalInputsComeBackInPlace) {
  eigensystem_control.verbose = 1;
  const double real[] = {3, 0, 0, 0, -1, 0, 0, 0, 2};
  Matrix<double> v;
  List<double> w;
  CaptureStdout();
  hermitian_eigensystem(v, w, Matrix<double>(3, 3, real));
  EXPECT_EQ(GetCapturedStdout(),
            "tqli (real) complete in 0 iterations (convergence check: LAPACK)\n");
  EXPECT_EQ(w[0], 3.0);
  EXPECT_EQ(w[1], -1.0);
  EXPECT_EQ(w[2], 2.0);
  expect_elements(v, {1., 0., 0., 0., 1., 0., 0., 0., 1.}, "real V");

  const complex values[] = {{5, 9}, 0, 0, 0, 0, {-2, 0}, 0, 0, 0, 0, 0, 0, 0, 0, 0, {1, 0}};
  Matrix<complex> cv;
  ScratchList<double, 4> cw(4);
  CaptureStdout();
  hermitian_eigensystem(cv, cw, Matrix<complex>(4, 4, values));
  GetCapturedStdout();
  EXPECT_EQ(cw[0], 5.0);
  EXPECT_EQ(cw[1], -2.0);
  EXPECT_EQ(cw[2], 0.0);
  EXPECT_EQ(cw[3], 1.0);
  Matrix<complex> identity4;
  identity4.identity(4);
  for (std::size_t i = 0; i < 16; i++) EXPECT_EQ(cv.begin()[i], identity4.begin()[i]) << i;
}

TEST(tred2, RowWithoutElementsLeftOfTheSubdiagonalTakesNoReflection) {
  const double values[] = {1, 9, 9, 0.5, 2, 9, 0, 0.25, 3};
  Matrix<double> a(3, 3, values);
  ScratchList<double, 3> d(3), e(3);
  tred2(a, d, e);
  EXPECT_EQ(e[2], 0.25);
  EXPECT_EQ(e[1], 0.5);
  EXPECT_EQ(e[0], 0.0);
  EXPECT_EQ(d[0], 1.0);
  EXPECT_EQ(d[1], 2.0);
  EXPECT_EQ(d[2], 3.0);
  expect_elements(a, {1., 0., 0., 0., 1., 0., 0., 0., 1.}, "Q");
}

TEST(tred2, ReducesToTridiagonal) {
  const std::size_t n = 6;
  const Matrix<double> a = testing::random_symmetric(n, 11);
  Matrix<double> q = a;
  ScratchList<double, 6> d(6), e(6);
  tred2(q, d, e);
  // Q^T A Q against the tridiagonal (d, e).
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t j = 0; j < n; j++) {
      double sum = 0.0;
      for (std::size_t k = 0; k < n; k++)
        for (std::size_t l = 0; l < n; l++) sum += q(k, i) * a(k, l) * q(l, j);
      const double expected = i == j ? d[i] : i == j + 1 ? e[i] : j == i + 1 ? e[j] : 0.0;
      EXPECT_NEAR(sum, expected, 1e-14) << i << "," << j;
    }
}

TEST(hermitian_tred2, ReducesToTridiagonal) {
  const std::size_t n = 7;
  const Matrix<complex> a = testing::random_hermitian(n, 12);
  Matrix<complex> t = a, q;
  hermitian_tred2(t, q);
  EXPECT_LT(testing::unitarity_error(q), 1e-14);
  // Q^dagger A Q equals the reduced matrix, which is tridiagonal.
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t j = 0; j < n; j++) {
      complex sum(0, 0);
      for (std::size_t k = 0; k < n; k++)
        for (std::size_t l = 0; l < n; l++) sum += conj(q(k, i)) * a(k, l) * q(l, j);
      const complex expected = (i > j + 1 || j > i + 1) ? complex(0, 0) : t(i, j);
      EXPECT_LT(abs(sum - expected), 1e-14) << i << "," << j;
      if (i > j + 1 || j > i + 1) {
        EXPECT_LT(abs(t(i, j)), 1e-14) << i << "," << j;
      }
    }
}

TEST_F(HermitianControls, ChopAppliesToTheRealPath) {
  eigensystem_control.chop_tolerance = 1e-12;
  const double with_small[] = {1, 2, 0.5, 2, 3, 1e-13, 0.5, 1e-13, -1};
  const double with_zero[] = {1, 2, 0.5, 2, 3, 0, 0.5, 0, -1};
  Matrix<double> v1, v2;
  List<double> w1, w2;
  hermitian_eigensystem(v1, w1, Matrix<double>(3, 3, with_small));
  hermitian_eigensystem(v2, w2, Matrix<double>(3, 3, with_zero));
  for (std::size_t i = 0; i < 3; i++) EXPECT_EQ(w1[i], w2[i]) << i;
  for (std::size_t i = 0; i < 9; i++) EXPECT_EQ(v1.begin()[i], v2.begin()[i]) << i;
}

// From eigensystem_control.symmetric_lapack_size on, real symmetric matrices go to LAPACK's
// dsyevd; below it, and with a chop tolerance, to the reduction and QL iteration. Both
// solve the problem (A V = V diag(w), V orthogonal) with the same eigenvalues, on either
// side of the crossover and at the sizes of mz blocks.
TEST_F(HermitianControls, LapackAndQlAgreeOnRealMatrices) {
  for (std::size_t n : {3, 23, 24, 25, 56, 70}) {
    const Matrix<double> A = testing::random_symmetric(n, unsigned(n));
    std::vector<double> sorted[2];
    for (int lapack = 0; lapack < 2; lapack++) {
      eigensystem_control.symmetric_lapack_size = lapack ? 3 : 0;
      Matrix<double> V;
      List<double> w;
      hermitian_eigensystem(V, w, A);
      const std::string name = std::to_string(n) + (lapack ? " dsyevd" : " QL");
      ASSERT_EQ(V.rows(), n) << name;
      double residual = 0.0, orthogonality = 0.0;
      for (std::size_t i = 0; i < n; i++)
        for (std::size_t k = 0; k < n; k++) {
          double av = 0.0, vv = 0.0;
          for (std::size_t j = 0; j < n; j++) {
            av += A(i, j) * V(j, k);
            vv += V(j, i) * V(j, k);
          }
          residual = std::fmax(residual, std::fabs(av - V(i, k) * w(k)));
          orthogonality = std::fmax(orthogonality, std::fabs(vv - (i == k ? 1.0 : 0.0)));
        }
      EXPECT_LT(residual, 1e-12 * double(n)) << name;
      EXPECT_LT(orthogonality, 1e-13 * double(n)) << name;
      for (std::size_t k = 0; k < n; k++) sorted[lapack].push_back(w(k));
      std::sort(sorted[lapack].begin(), sorted[lapack].end());
    }
    for (std::size_t k = 0; k < n; k++) EXPECT_NEAR(sorted[0][k], sorted[1][k], 1e-12) << n;
  }
  // A chop tolerance keeps the QL path, which applies it.
  eigensystem_control.symmetric_lapack_size = 3;
  eigensystem_control.chop_tolerance = 1e-3;
  Matrix<double> D(30, 30, 0.0), V;
  for (std::size_t i = 0; i < 30; i++) D(i, i) = double(i);
  D(0, 1) = D(1, 0) = 1e-4;
  List<double> w;
  hermitian_eigensystem(V, w, D);
  for (std::size_t i = 0; i < 30; i++) EXPECT_EQ(w(i), double(i)) << i;
}

TEST(hermitian_eigensystem, Refusals) {
  testing::expect_refusals({
      {"real undefined",
       [] {
         Matrix<double> v;
         List<double> w;
         hermitian_eigensystem(v, w, Matrix<double>());
       },
       "Undefined", "issquare"},
      {"real not square",
       [] {
         Matrix<double> v;
         List<double> w;
         hermitian_eigensystem(v, w, Matrix<double>(2, 3, 0.0));
       },
       "Matrix is not square/undefined", "hermitian_eigensystem"},
      {"real list of wrong size",
       [] {
         Matrix<double> v;
         ScratchList<double, 4> w(2);
         hermitian_eigensystem(v, w, Matrix<double>(3, 3, 0.0));
       },
       "Mismatch", "hermitian_eigensystem"},
      {"complex undefined, fixed list",
       [] {
         Matrix<complex> v;
         ScratchList<double, 4> w(2);
         hermitian_eigensystem(v, w, Matrix<complex>());
       },
       "Undefined", "issquare"},
      {"complex undefined, resizable list",
       [] {
         Matrix<complex> v;
         List<double> w;
         hermitian_eigensystem(v, w, Matrix<complex>());
       },
       "Undefined", "hermitian_eigensystem"},
      {"complex not square",
       [] {
         Matrix<complex> v;
         List<double> w;
         hermitian_eigensystem(v, w, Matrix<complex>(3, 2, complex(0, 0)));
       },
       "Matrix is not square/undefined", "hermitian_eigensystem"},
      {"complex list of wrong size",
       [] {
         Matrix<complex> v;
         ScratchList<double, 4> w(4);
         hermitian_eigensystem(v, w, Matrix<complex>(3, 3, complex(0, 0)));
       },
       "Mismatch", "hermitian_eigensystem"},
      {"tqli of a z of the wrong size",
       [] {
         Matrix<double> z(3, 3, 0.0);
         ScratchList<double, 4> d(2), e(2);
         tqli(d, e, z);
       },
       "Mismatch", "tqli"},
      {"tred2 of a 1x1",
       [] {
         Matrix<double> a(1, 1, 1.0);
         ScratchList<double, 4> d(1), e(1);
         tred2(a, d, e);
       },
       "Invalid parameter", "tred2"},
  });
}

TEST(hermitian_eigensystem, NotANumber) {
  // Sizes 1 and 2 are closed forms: NaN comes back without an error.
  const double two[] = {NAN, 1, 1, 2};
  Matrix<double> v;
  List<double> w;
  hermitian_eigensystem(v, w, Matrix<double>(2, 2, two));
  EXPECT_TRUE(std::isnan(w[0]) || std::isnan(w[1]));
  // From size 3 too (where no convergence test of the iteration would pass).
  const double three[] = {1, 2, 3, 2, NAN, 1, 3, 1, 0};
  hermitian_eigensystem(v, w, Matrix<double>(3, 3, three));
  for (std::size_t k = 0; k < 3; k++) EXPECT_TRUE(std::isnan(w[k])) << k;
  // The iteration itself still runs out on it.
  Matrix<double> z(3, 3, three);
  List<double> d(3), e(3);
  tred2(z, d, e);
  testing::expect_refusals({{"tqli with NaN", [&] { tqli(d, e, z); }, "Failed",
                             "tqli (real) failed after 30 iterations"}});
}

TEST(hermitian_eigensystem, WorkMatrixReceivesTheReducedCopy) {
  const Matrix<complex> a = testing::random_hermitian(5, 5);
  Matrix<complex> v, work;
  List<double> w;
  hermitian_eigensystem(v, w, a, &work);
  ASSERT_EQ(work.rows(), 5u);
  double trace_a = 0.0, trace_work = 0.0, sum = 0.0;
  for (std::size_t i = 0; i < 5; i++) {
    trace_a += a(i, i).re;
    trace_work += work(i, i).re;
    sum += w[i];
    if (i) {
      EXPECT_EQ(work(i, i - 1).im, 0.0) << i;  // the off-diagonal made real
    }
  }
  EXPECT_NEAR(trace_work, trace_a, 1e-13);
  EXPECT_NEAR(sum, trace_a, 1e-13);
}

// A tridiagonal matrix on which the QL sweep meets a rotation with both terms zero: the
// shift makes the first g exactly 0, the next rotation underflows its sine to zero, and
// the one after has f = g = 0. Rotating by 0/0 would fill the sweep with NaN, which no
// convergence test passes, and end in the iteration-limit failure. (The complex solver
// cannot meet this case: the moduli of such off-diagonal elements overflow.)
TEST(hermitian_eigensystem, ZeroLengthRotationDeflates) {
  const double values[] = {0, 1, 0, 0, 1, 0, 1e-150, 0, 0, 1e-150, 0, 1e300, 0, 0, 1e300, -1};
  const Matrix<double> a(4, 4, values);
  Matrix<double> v;
  List<double> w;
  hermitian_eigensystem(v, w, a);
  for (std::size_t i = 0; i < 4; i++) EXPECT_TRUE(std::isfinite(w[i])) << i;
  for (const double x : v) EXPECT_TRUE(std::isfinite(x));
  EXPECT_LT(testing::unitarity_error(v), 1e-15);
  EXPECT_LT(testing::eigen_residual(a, v, w), 1e-15 * 1e300);
  std::vector<double> sorted(w.vector(), w.vector() + 4);
  std::sort(sorted.begin(), sorted.end());
  // The two decoupled blocks: [[0, 1], [1, 0]] and [[0, 1e300], [1e300, -1]].
  EXPECT_DOUBLE_EQ(sorted[0], -1e300);
  EXPECT_DOUBLE_EQ(sorted[1], -1.0);
  EXPECT_DOUBLE_EQ(sorted[2], 1.0);
  EXPECT_DOUBLE_EQ(sorted[3], 1e300);
}

// Elements whose squares underflow (a coupling of 1e-200 Hz beside a 100 kHz pulse, two
// spins 1/2) keep the reflections finite: the eigenvectors stay unitary and the energies
// are those without the coupling. The 2 x 2 closed form likewise for a tiny imaginary
// element.
TEST(hermitian_eigensystem, ElementsWhoseSquaresUnderflow) {
  for (const double d : {1e-140, 1e-160, 1e-200, 1e-300, 1e-320}) {
    SCOPED_TRACE(d);
    const double h = d / 2, a = 5e4;
    Matrix<complex> A(4, 4, complex(0.0));
    A(0, 0) = A(3, 3) = h;
    A(1, 1) = A(2, 2) = A(1, 2) = A(2, 1) = -h;
    A(0, 1) = A(1, 0) = A(0, 2) = A(2, 0) = A(1, 3) = A(3, 1) = A(2, 3) = A(3, 2) = a;
    Matrix<complex> v;
    List<double> w;
    hermitian_eigensystem(v, w, A);
    std::vector<double> sorted(w.vector(), w.vector() + 4);
    std::sort(sorted.begin(), sorted.end());
    const double expected[] = {-1e5, 0.0, 0.0, 1e5};
    for (int i = 0; i < 4; i++) EXPECT_NEAR(sorted[i], expected[i], 1e-9) << i;
    EXPECT_LT(testing::unitarity_error(v), 1e-14);
    EXPECT_LT(testing::eigen_residual(A, v, w), 1e-9);

    const complex b[] = {{0, 0}, {0, d}, {0, -d}, {0, 0}};
    hermitian_eigensystem(v, w, Matrix<complex>(2, 2, b));
    EXPECT_EQ(w[0], d);
    EXPECT_EQ(w[1], -d);
    EXPECT_LT(testing::unitarity_error(v), 1e-15);
  }
}

// Two 13C under a 70 kHz pulse of phase 1e-300 degrees: imaginary parts near 1e-297 leave
// the second reflection a subdiagonal element of 6e-317 beside a column of 5e4, whose ratio
// overflowed into not-a-number. The imaginary parts are far below rounding: the energies are
// those of the real matrix, 0, -a and a/2 +/- sqrt(9a^2/4 + 4b^2) (the states antisymmetric
// in the two middle and in the two outer states, and the 2 x 2 block of the symmetric ones).
TEST(hermitian_eigensystem, SubnormalSubdiagonalElements) {
  const double a = 11.419860733308568, b = 35000.0, t = 6.1086523819801536e-298;
  const complex values[] = {{-a, 0}, {b, -t}, {b, -t}, {0, 0},   {b, t}, {a, 0},  {a, 0},  {b, -t},
                            {b, t},  {a, 0},  {a, 0},  {b, -t},  {0, 0}, {b, t},  {b, t},  {-a, 0}};
  const Matrix<complex> A(4, 4, values);
  Matrix<complex> v;
  List<double> w;
  hermitian_eigensystem(v, w, A);
  std::vector<double> sorted(w.vector(), w.vector() + 4);
  std::sort(sorted.begin(), sorted.end());
  const double root = std::sqrt(2.25 * a * a + 4.0 * b * b);
  const double expected[] = {0.5 * a - root, -a, 0.0, 0.5 * a + root};
  for (int i = 0; i < 4; i++) EXPECT_NEAR(sorted[i], expected[i], 1e-10 * root) << i;
  for (const complex& z : v) EXPECT_TRUE(std::isfinite(z.re) && std::isfinite(z.im));
  EXPECT_LT(testing::unitarity_error(v), 1e-14);
  EXPECT_LT(testing::eigen_residual(A, v, w), 1e-10 * root);

  // A subnormal subdiagonal element of the reduced matrix, made real by its phase: the
  // energies of [[1, 0, 0], [0, 2, 1], [0, 1, 3]], 1 and 5/2 +/- sqrt(5)/2.
  const complex small[] = {{1, 0}, {0, 1e-315}, {0, 0}, {0, -1e-315}, {2, 0}, {1, 0}, {0, 0}, {1, 0}, {3, 0}};
  const Matrix<complex> B(3, 3, small);
  hermitian_eigensystem(v, w, B);
  sorted.assign(w.vector(), w.vector() + 3);
  std::sort(sorted.begin(), sorted.end());
  const double three[] = {1.0, 2.5 - 0.5 * std::sqrt(5.0), 2.5 + 0.5 * std::sqrt(5.0)};
  std::vector<double> expected3(three, three + 3);
  std::sort(expected3.begin(), expected3.end());
  for (int i = 0; i < 3; i++) EXPECT_NEAR(sorted[i], expected3[i], 1e-14) << i;
  for (const complex& z : v) EXPECT_TRUE(std::isfinite(z.re) && std::isfinite(z.im));
  EXPECT_LT(testing::unitarity_error(v), 1e-14);
  EXPECT_LT(testing::eigen_residual(B, v, w), 1e-14);
}

// Matrices whose elements would overflow the squares of the reduction (2^600, some 4e180)
// are solved scaled: the eigenvalues are 2^600 times those of the unscaled matrix, the
// eigenvectors solve it, at every size and on every route (closed forms, QL, dsyevd).
TEST(hermitian_eigensystem, HugeElementsAreSolvedScaled) {
  constexpr int exponent = 600;
  const auto times_two_to = [](double x, int e) { return std::ldexp(x, e); };
  const auto check = [&](const auto& a) {
    const std::size_t n = a.rows();
    auto big = a;
    for (std::size_t k = 0; k < big.size(); k++) {
      auto& x = big.vector()[k];
      if constexpr (std::is_same_v<std::decay_t<decltype(x)>, complex>)
        x = complex(times_two_to(x.re, exponent), times_two_to(x.im, exponent));
      else
        x = times_two_to(x, exponent);
    }
    std::decay_t<decltype(a)> v;
    List<double> w;
    hermitian_eigensystem(v, w, big);
    for (std::size_t k = 0; k < n; k++) w(k) = times_two_to(w(k), -exponent);
    std::vector<double> ours(w.vector(), w.vector() + n);
    std::sort(ours.begin(), ours.end());
    const std::vector<double> theirs = testing::lapack_eigenvalues(a);
    const double scale = testing::max_abs(a) * double(n);
    for (std::size_t i = 0; i < n; i++) EXPECT_NEAR(ours[i], theirs[i], 1e-13 * scale) << i;
    EXPECT_LT(testing::eigen_residual(a, v, w), 1e-12 * scale);
    EXPECT_LT(testing::unitarity_error(v), 1e-12);
  };
  for (const std::size_t n : {1u, 2u, 3u, 5u, 40u}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    check(testing::random_symmetric(n, 2000 + unsigned(n)));
  }
  for (const std::size_t n : {2u, 4u, 7u}) {
    SCOPED_TRACE("complex, n = " + std::to_string(n));
    check(testing::random_hermitian(n, 3000 + unsigned(n)));
  }
}

// A matrix that holds infinity or NaN (a Hamiltonian that overflowed) gives NaN eigenvalues
// and eigenvectors, which the checks of the results find, rather than a failed iteration.
TEST(hermitian_eigensystem, NotFiniteElementsGiveNaN) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const double bad : {inf, -inf, nan}) {
    for (const std::size_t n : {2u, 3u, 40u}) {
      Matrix<double> a = testing::random_symmetric(n, 4000 + unsigned(n));
      a(n - 1, 0) = a(0, n - 1) = bad;
      Matrix<double> v;
      List<double> w;
      hermitian_eigensystem(v, w, a);
      ASSERT_EQ(v.rows(), n);
      for (std::size_t k = 0; k < n; k++) EXPECT_TRUE(std::isnan(w(k))) << n << ' ' << bad;
      for (std::size_t k = 0; k < v.size(); k++) EXPECT_TRUE(std::isnan(v.vector()[k]));
    }
    Matrix<complex> c = testing::random_hermitian(4, 4100);
    c(2, 2) = complex(bad);
    Matrix<complex> v;
    List<double> w;
    hermitian_eigensystem(v, w, c);
    for (std::size_t k = 0; k < 4; k++) EXPECT_TRUE(std::isnan(w(k))) << "complex " << bad;
  }
}

TEST(hermitian_eigensystem, AgreesWithLapack) {
  for (const std::size_t n : {3u, 4u, 5u, 8u, 16u, 17u, 33u, 64u}) {
    const unsigned seed = 1000 + unsigned(n);
    SCOPED_TRACE("n = " + std::to_string(n) + ", seed " + std::to_string(seed));
    const Matrix<complex> a = testing::random_hermitian(n, seed);
    Matrix<complex> v;
    List<double> w;
    hermitian_eigensystem(v, w, a);
    std::vector<double> ours(w.vector(), w.vector() + n);
    std::sort(ours.begin(), ours.end());
    const std::vector<double> theirs = testing::lapack_eigenvalues(a);
    const double scale = testing::max_abs(a) * double(n);
    for (std::size_t i = 0; i < n; i++) EXPECT_NEAR(ours[i], theirs[i], 1e-13 * scale) << i;
    EXPECT_LT(testing::eigen_residual(a, v, w), 1e-12 * scale);
    EXPECT_LT(testing::unitarity_error(v), 1e-12);
    EXPECT_LT(testing::reconstruction_error(a, v, w), 1e-10);

    const Matrix<double> s = testing::random_symmetric(n, seed);
    Matrix<double> sv;
    List<double> sw;
    hermitian_eigensystem(sv, sw, s);
    std::vector<double> real_ours(sw.vector(), sw.vector() + n);
    std::sort(real_ours.begin(), real_ours.end());
    const std::vector<double> real_theirs = testing::lapack_eigenvalues(s);
    for (std::size_t i = 0; i < n; i++)
      EXPECT_NEAR(real_ours[i], real_theirs[i], 1e-13 * scale) << i;
    EXPECT_LT(testing::eigen_residual(s, sv, sw), 1e-12 * scale);
    EXPECT_LT(testing::unitarity_error(sv), 1e-12);
    EXPECT_LT(testing::reconstruction_error(s, sv, sw), 1e-10);
  }
}

// The sweeps a solve takes, read from the verbose completion line.
template <class T>
std::size_t sweeps_needed(const Matrix<T>& a) {
  eigensystem_control.verbose = 1;
  Matrix<T> v;
  List<double> w;
  CaptureStdout();
  hermitian_eigensystem(v, w, a);
  const std::string line = GetCapturedStdout();
  eigensystem_control.verbose = 0;
  std::size_t sweeps = 0;
  EXPECT_EQ(std::sscanf(line.c_str(), "tqli (%*[a-z]) complete in %zu", &sweeps), 1) << line;
  return sweeps;
}

// In a fresh process: solves with a total limit of `limit` sweeps, exits 0 on success and 2
// after printing the failure on standard error.
template <class T>
[[noreturn]] void solve_with_limit(const Matrix<T>& a, std::size_t limit) {
  char value[64];
  std::snprintf(value, sizeof value, "%.17g", (double(limit) - 0.5) / double(a.rows()));
  setenv("KVX_MAXITERATIONS_PER_EIGENVALUE", value, 1);
  try {
    Matrix<T> v;
    List<double> w;
    hermitian_eigensystem(v, w, a);
  } catch (const Failed& exc) {
    std::fprintf(stderr, "%s\n", exc.message());
    std::exit(2);
  }
  std::exit(0);
}

// Sweeps taken by the two matrices of the limit tests, under the default limit.
constexpr std::size_t real_sweeps = 12;
constexpr std::size_t complex_sweeps = 11;
Matrix<double> limit_test_real() { return testing::random_symmetric(6, 77); }
Matrix<complex> limit_test_complex() { return testing::random_hermitian(5, 78); }

TEST(hermitian_eigensystem, SweepsOfTheLimitTestMatrices) {
  EXPECT_EQ(sweeps_needed(limit_test_real()), real_sweeps);
  EXPECT_EQ(sweeps_needed(limit_test_complex()), complex_sweeps);
}

// The limit is read once per process, so each solve runs in a process of its own, and
// nothing in these tests solves before the death-test statements.
class IterationLimit : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(IterationLimit, OneSweepBeyondTheLimitPassesTwoFail) {
  EXPECT_EXIT(solve_with_limit(limit_test_real(), real_sweeps - 1), ::testing::ExitedWithCode(0),
              "^$");
  EXPECT_EXIT(
      solve_with_limit(limit_test_real(), real_sweeps - 2), ::testing::ExitedWithCode(2),
      "^tqli \\(real\\) failed after " + std::to_string(real_sweeps - 2) + " iterations\n$");
  EXPECT_EXIT(solve_with_limit(limit_test_complex(), complex_sweeps - 1),
              ::testing::ExitedWithCode(0), "^$");
  EXPECT_EXIT(
      solve_with_limit(limit_test_complex(), complex_sweeps - 2), ::testing::ExitedWithCode(2),
      "^tqli \\(complex\\) failed after " + std::to_string(complex_sweeps - 2) + " iterations\n$");
}

// A tridiagonal input takes no reflection, so the transformation entering the iteration,
// and so the dump, is the identity. The dump goes to a directory of the process's own,
// removed before it exits: the death test runs this in a process of its own.
[[noreturn]] void fail_verbosely() {
  std::string report;
  int status = 0;
  {
    const testing::TemporaryDirectory directory;
    const std::string here = std::filesystem::current_path();
    std::filesystem::current_path(directory.path());
    setenv("KVX_MAXITERATIONS_PER_EIGENVALUE", "0.1", 1);  // a total of 1 sweep
    eigensystem_control.verbose = 1;
    const double values[] = {1, 2, 0, 2, -1, 3, 0, 3, 0.5};
    Matrix<double> v;
    List<double> w;
    try {
      hermitian_eigensystem(v, w, Matrix<double>(3, 3, values));
    } catch (const Failed& exc) {
      report = std::string(exc.message()) + "|" + testing::read_bytes(directory.file("tqliDump"));
      status = 2;
    }
    std::filesystem::current_path(here);
  }
  std::fprintf(stderr, "%s", report.c_str());
  std::exit(status);
}

TEST_F(IterationLimit, VerboseFailureDumpsTheStartingTransformation) {
  EXPECT_EXIT(fail_verbosely(), ::testing::ExitedWithCode(2),
              "^X\\.\\.\n\\.X\\.\n\\.\\.X\ntqli \\(real\\) failed after 1 iterations\\|"
              "1 0 0 \n0 1 0 \n0 0 1 \n$");
}

}  // namespace hermitian_eigensystem_test
}  // namespace korvex
