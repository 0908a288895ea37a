// The general complex eigensolver: exact small cases, the diagonal shortcut, defective and
// unitary inputs, the iteration limit, and agreement with LAPACK; the unitary eigensolver on
// unitary matrices with clusters of equal eigenvalues, by each of its routes.
#include "korvex/eigensystem"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "control_testing.h"
#include "environment_testing.h"
#include "eigen_testing.h"
#include "korvex/Exceptions"
#include "korvex/LU"
#include "korvex/ScratchList"
#include "korvex/eigensystem_control"
#include "korvex/hermitian_eigensystem"
#include "list_testing.h"
#include "random_testing.h"

namespace korvex {
namespace eigensystem_test {

using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

// Leaves the controls as it found them.
class Controls : public ::testing::Test {
 protected:
  testing::ControlGuard guard;
};

Matrix<complex> make(long n, std::initializer_list<complex> values) {
  return Matrix<complex>(n, n, std::data(values));
}

void expect_identity(const Matrix<complex>& v, const char* name) {
  for (std::size_t i = 0; i < v.rows(); i++)
    for (std::size_t j = 0; j < v.cols(); j++)
      EXPECT_EQ(v(i, j), complex(i == j ? 1.0 : 0.0, 0.0)) << name << " " << i << "," << j;
}

TEST(eigensystem, OneByOne) {
  const Matrix<complex> a = make(1, {{2, -3}});
  Matrix<complex> v;
  List<complex> w;
  eigensystem(v, w, a);
  EXPECT_EQ(w[0], complex(2, -3));
  expect_identity(v, "full");

  ScratchList<complex, 1> w1(1);
  Matrix<complex> v1;
  EXPECT_FALSE(eigensystem(v1, w1, a, nullptr, 0.5));
  EXPECT_EQ(w1[0], complex(2, -3));
  expect_identity(v1, "shortcut");
}

TEST(eigensystem, DiagonalInput) {
  const Matrix<complex> a = make(2, {1, 0, 0, {0, 2}});
  Matrix<complex> v;
  ScratchList<complex, 2> w(2);
  EXPECT_TRUE(eigensystem(v, w, a, nullptr, 0.0));
  EXPECT_EQ(w[0], complex(1, 0));
  EXPECT_EQ(w[1], complex(0, 2));
  expect_identity(v, "shortcut");

  eigensystem(v, w, a);
  EXPECT_EQ(w[0], complex(1, 0));
  EXPECT_EQ(w[1], complex(0, 2));
  expect_identity(v, "full");

  // Small off-diagonal elements within the tolerance are ignored; above it they are not.
  const Matrix<complex> near = make(2, {1, {0, 1e-9}, 0, 3});
  EXPECT_TRUE(eigensystem(v, w, near, nullptr, 1e-9));
  EXPECT_FALSE(eigensystem(v, w, near, nullptr, 0.9e-9));
  testing::expect_refusals({{"negative tolerance", [&] { eigensystem(v, w, near, nullptr, -1.0); },
                             "Invalid parameter", "hasoffdiagonal"}});
}

TEST_F(Controls, DefectiveMatrixWarns) {
  eigensystem_control.tolerance = 1e-6;
  const Matrix<complex> a = make(2, {0, 1, 0, 0});
  Matrix<complex> v;
  List<complex> w;
  CaptureStderr();
  eigensystem(v, w, a);
  EXPECT_EQ(GetCapturedStderr(),
            "Warning: eigensystem: eigenvectors are not properly orthogonal\n");
  EXPECT_EQ(w[0], complex(0, 0));
  EXPECT_EQ(w[1], complex(0, 0));
  // Unit columns, nearly parallel.
  for (std::size_t j = 0; j < 2; j++) EXPECT_NEAR(norm(v(0, j)) + norm(v(1, j)), 1.0, 1e-15);
  EXPECT_GT(abs(conj(v(0, 0)) * v(0, 1) + conj(v(1, 0)) * v(1, 1)), 0.999);
}

TEST_F(Controls, UnitaryMatrixHasOrthonormalEigenvectors) {
  eigensystem_control.tolerance = 1e-6;
  eigensystem_control.verbose = 2;
  // A rotation times phases: unitary, with distinct eigenvalues.
  const double c = std::cos(0.7), s = std::sin(0.7);
  const Matrix<complex> u = make(3, {{c, 0}, {-s, 0}, 0, {s, 0}, {c, 0}, 0, 0, 0, {0, 1}});
  Matrix<complex> v;
  List<complex> w;
  CaptureStdout();
  eigensystem(v, w, u);
  const std::string out = GetCapturedStdout();
  EXPECT_EQ(out.rfind("eigensystem: Upper Hessenberg form:\n", 0), 0u) << out;
  const std::string passed = "Passed eigenvector orthogonality check\n";
  ASSERT_GE(out.size(), passed.size());
  EXPECT_EQ(out.substr(out.size() - passed.size()), passed);
  EXPECT_LT(testing::unitarity_error(v), 1e-14);
  for (std::size_t k = 0; k < 3; k++) EXPECT_NEAR(abs(w[k]), 1.0, 1e-15) << k;
  EXPECT_LT(testing::eigen_residual(u, v, w), 1e-14);
}

TEST(eigensystem, CyclicPermutationNeedsTheExceptionalShift) {
  // Unshifted QR leaves a permutation as it is; the exceptional shift breaks the cycle.
  for (const std::size_t n : {3u, 4u, 6u}) {
    Matrix<complex> p{long(n), long(n), complex(0, 0)};
    for (std::size_t j = 0; j < n; j++) p((j + 1) % n, j) = complex(1, 0);
    Matrix<complex> v;
    List<complex> w;
    eigensystem(v, w, p);
    std::vector<complex> ours(w.vector(), w.vector() + n), roots;
    for (std::size_t k = 0; k < n; k++)
      roots.push_back(expi(2 * std::numbers::pi * double(k) / double(n)));
    EXPECT_LT(testing::matched_distance(ours, roots), 1e-13) << n;
    EXPECT_LT(testing::eigen_residual(p, v, w), 1e-13) << n;
  }
}

TEST(eigensystem, NonConvergenceFails) {
  // NaN defeats every deflation test. The iteration reaches both exceptional shifts while
  // only one subdiagonal element is active, and the storage of the work matrix is exactly
  // its elements, so a read outside it would be caught by the address checker.
  const testing::EnvironmentGuard restore("KVX_MAXITERATIONS_PER_EIGENVALUE");
  setenv("KVX_MAXITERATIONS_PER_EIGENVALUE", "1000", 1);  // not read by this solver
  const Matrix<complex> a = make(2, {1, 1, {NAN, 0}, 1});
  std::vector<complex> storage(4);
  Matrix<complex> work(2, 2, storage.data(), mxflag::nondynamic);
  Matrix<complex> v;
  List<complex> w;
  testing::expect_refusals(
      {{"NaN subdiagonal", [&] { eigensystem(v, w, a, &work); }, "Failed", "eigensystem"}});
  const Matrix<complex> b = make(3, {1, 2, 3, {NAN, 0}, 1, 1, 0, 1, 1});
  testing::expect_refusals(
      {{"NaN in a 3x3", [&] { eigensystem(v, w, b); }, "Failed", "eigensystem"}});
}

TEST_F(Controls, ChopZeroesSmallElements) {
  eigensystem_control.chop_tolerance = 1e-12;
  const Matrix<complex> small = make(3, {1, {0, 1e-13}, 2, 0, 3, 1, {5e-13, 5e-13}, 1, -1});
  const Matrix<complex> zeroed = make(3, {1, 0, 2, 0, 3, 1, 0, 1, -1});
  Matrix<complex> v1, v2;
  List<complex> w1, w2;
  eigensystem(v1, w1, small);
  eigensystem(v2, w2, zeroed);
  for (std::size_t i = 0; i < 3; i++) EXPECT_EQ(w1[i], w2[i]) << i;
  for (std::size_t i = 0; i < 9; i++) EXPECT_EQ(v1.begin()[i], v2.begin()[i]) << i;
}

TEST(eigensystem, Refusals) {
  Matrix<complex> v;
  testing::expect_refusals({
      {"undefined",
       [&] {
         List<complex> w;
         eigensystem(v, w, Matrix<complex>());
       },
       "Undefined", "issquare"},
      {"not square",
       [&] {
         List<complex> w;
         eigensystem(v, w, Matrix<complex>(2, 3, complex(0, 0)));
       },
       "Matrix is not square/undefined", "eigensystem"},
      {"list of the wrong size",
       [&] {
         ScratchList<complex, 3> w(3);
         eigensystem(v, w, Matrix<complex>(2, 2, complex(0, 0)));
       },
       "Mismatch", "eigensystem"},
      {"shortcut, list of the wrong size",
       [&] {
         ScratchList<complex, 3> w(1);
         eigensystem(v, w, Matrix<complex>(2, 2, complex(0, 0)), nullptr, 1.0);
       },
       "Mismatch", "eigensystem"},
      {"shortcut, 1x1 into a view of another size",
       [&] {
         complex storage[2] = {0, 0};
         Matrix<complex> view(1, 2, storage, mxflag::nondynamic);
         ScratchList<complex, 1> w(1);
         eigensystem(view, w, Matrix<complex>(1, 1, complex(1, 0)), nullptr, 1.0);
       },
       "Mismatch", "DynamicList::create"},
  });
}

TEST(eigensystem, HermitianInputMatchesTheHermitianSolver) {
  const Matrix<complex> a = testing::random_hermitian(9, 31);
  Matrix<complex> v, hv;
  List<complex> w;
  List<double> hw;
  eigensystem(v, w, a);
  hermitian_eigensystem(hv, hw, a);
  std::vector<complex> ours(w.vector(), w.vector() + 9), theirs;
  for (std::size_t i = 0; i < 9; i++) theirs.push_back(complex(hw[i], 0));
  EXPECT_LT(testing::matched_distance(ours, theirs), 1e-13);
  EXPECT_LT(testing::unitarity_error(v), 1e-12);
}

TEST(eigensystem, AgreesWithLapackAndReconstructs) {
  for (const std::size_t n : {2u, 3u, 4u, 5u, 8u, 17u, 33u, 34u, 64u}) {
    const unsigned seed = 2000 + unsigned(n);
    SCOPED_TRACE("n = " + std::to_string(n) + ", seed " + std::to_string(seed));
    const Matrix<complex> a = testing::random_general(n, seed);
    Matrix<complex> v, work;
    List<complex> w;
    eigensystem(v, w, a, &work);
    const double scale = testing::max_abs(a) * double(n);
    const std::vector<complex> ours(w.vector(), w.vector() + n);
    EXPECT_LT(testing::matched_distance(ours, testing::lapack_general_eigenvalues(a)),
              1e-12 * scale);
    EXPECT_LT(testing::eigen_residual(a, v, w), 1e-12 * scale);
    for (std::size_t k = 0; k < n; k++) {
      double length = 0;
      for (std::size_t i = 0; i < n; i++) length += norm(v(i, k));
      EXPECT_NEAR(length, 1.0, 1e-14) << k;
    }
    // A = V diag(w) V^-1
    const Matrix<complex> vi = inv(v);
    double worst = 0.0;
    for (std::size_t i = 0; i < n; i++)
      for (std::size_t j = 0; j < n; j++) {
        complex sum(0, 0);
        for (std::size_t k = 0; k < n; k++) sum += v(i, k) * w[k] * vi(k, j);
        worst = std::max(worst, abs(sum - a(i, j)));
      }
    EXPECT_LT(worst, 1e-10 * testing::max_abs(a));
  }
}

// Q diag(lambda) Q^+ with Q the eigenvectors of a random Hermitian matrix (unitary).
Matrix<complex> unitary_with(const std::vector<complex>& lambda, unsigned seed) {
  const std::size_t n = lambda.size();
  Matrix<complex> q;
  List<double> ignored;
  hermitian_eigensystem(q, ignored, testing::random_hermitian(n, seed));
  Matrix<complex> u{long(n), long(n), complex(0, 0)};
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t j = 0; j < n; j++)
      for (std::size_t k = 0; k < n; k++) u(i, j) += q(i, k) * lambda[k] * conj(q(j, k));
  return u;
}

struct Clusters {
  const char* name;
  std::vector<double> angles;  // eigenvalue k is exp(i angles[k])
};

// The routes of unitary_eigensystem, each chosen from two states on.
struct Route {
  const char* name;
  std::size_t lapack_size, hermitian_size;
};
const Route routes[] = {{"own QR", 0, 0}, {"zgees", 2, 0}, {"zheevd", 0, 2}};

// The eigenbasis is unitary and rebuilds U, with the eigenvalues of the construction.
void expect_eigenbasis_of(const Matrix<complex>& u, const std::vector<complex>& lambda) {
  const std::size_t n = lambda.size();
  Matrix<complex> v;
  ScratchList<complex, 96> w{long(n)};
  EXPECT_FALSE(unitary_eigensystem(v, w, u));
  EXPECT_LT(testing::unitarity_error(v), 1e-12);
  EXPECT_LT(testing::reconstruction_error(u, v, w), 1e-12);
  EXPECT_LT(testing::eigen_residual(u, v, w), 1e-12);
  EXPECT_LT(testing::matched_distance(std::vector<complex>(w.vector(), w.vector() + n), lambda),
            1e-12);
}

// Each case's U built from its angles (seeds from seed on), as above.
void expect_eigenbases_of(const std::vector<Clusters>& cases, unsigned seed) {
  for (const Clusters& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<complex> lambda;
    for (double a : c.angles) lambda.push_back(expi(a));
    expect_eigenbasis_of(unitary_with(lambda, seed++), lambda);
  }
}

// Equal eigenvalues (the period propagator of a symmetric spin system) and eigenvalues 1e-9
// apart, by each route.
TEST(unitary_eigensystem, ClustersOfEqualEigenvaluesGiveAUnitaryEigenbasis) {
  testing::ControlGuard guard;
  for (const Route& route : routes) {
    SCOPED_TRACE(route.name);
    eigensystem_control.unitary_lapack_size = route.lapack_size;
    eigensystem_control.unitary_hermitian_size = route.hermitian_size;
    const std::vector<Clusters> cases = {
        {"three, two and one", {0.3, 0.3, 0.3, -1.1, -1.1, 2.0}},
        {"two fourfold", {0.7, 0.7, 0.7, 0.7, -2.5, -2.5, -2.5, -2.5}},
        {"all equal but one", {1.0, 1.0, 1.0, 1.0, 1.0, -1.0}},
        {"pairs 1e-9 apart", {0.4, 0.4 + 1e-9, -0.9, -0.9 - 1e-9, 2.2, 3.0, 3.0}},
        {"the identity in disguise", {0.0, 0.0, 0.0}},
    };
    expect_eigenbases_of(cases, 700);
  }
}

// The Hermitian route sees an eigenvalue e^(i phi) as sin(phi - theta), theta the angle of
// the trace: eigenvalues mirrored across a quarter turn from theta (here theta = 0, the trace
// real and positive) are one to it, and eigenvalues near the quarter turn nearly so; its
// eigenvectors there are mixed until the run is diagonalised by the QR iteration. Eigenvalues
// round the whole circle (the trace near zero) fold in many places; eigenvalues all within
// 1e-5 of one another need no mixing undone.
TEST(unitary_eigensystem, HermitianRouteUndoesWhatTheSineFolds) {
  testing::ControlGuard guard;
  eigensystem_control.unitary_hermitian_size = 2;
  constexpr double pi = std::numbers::pi;
  std::vector<double> circle, near_one;
  for (int k = 0; k < 40; k++) circle.push_back(-pi + 2.0 * pi * (k + 0.25) / 40.0);
  for (int k = 0; k < 30; k++) near_one.push_back(0.7 + 1e-5 * std::sin(double(k)));
  const std::vector<Clusters> cases = {
      {"mirrored pairs and a threefold zero",
       {0.3, pi - 0.3, -0.3, 0.3 - pi, 0.0, 0.0, 0.0, 1.2, 1.2 - pi, -1.2, pi - 1.2}},
      {"pairs a hair either side of the quarter turns",
       {pi / 2 - 1e-4, pi / 2 + 1e-4, pi / 2 + 3e-4, -pi / 2 + 2e-5, -pi / 2 - 2e-5, 0.1, 0.1,
        -0.2, 0.05}},
      {"the whole circle", circle},
      {"all within 1e-5", near_one},
  };
  expect_eigenbases_of(cases, 900);
}

// A matrix that is not normal is no case for the Hermitian route: it gives up, and the QR
// iteration's Schur vectors come out, the bits of the route switched off.
TEST(unitary_eigensystem, NotNormalTakesTheQrIteration) {
  testing::ControlGuard guard;
  const std::size_t n = 20;
  Matrix<complex> a{long(n), long(n)};
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t j = 0; j < n; j++) a(i, j) = expi(0.1 * double(i * j)) * (i <= j ? 1.0 : 0.1);
  Matrix<complex> routed, plain;
  ScratchList<complex, 96> routed_w{long(n)}, plain_w{long(n)};
  eigensystem_control.unitary_hermitian_size = 2;
  unitary_eigensystem(routed, routed_w, a);
  eigensystem_control.unitary_hermitian_size = 0;
  unitary_eigensystem(plain, plain_w, a);
  for (std::size_t k = 0; k < n; k++) EXPECT_EQ(routed_w[k], plain_w[k]) << k;
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t k = 0; k < n; k++) EXPECT_EQ(routed(i, k), plain(i, k)) << i << ", " << k;
}

// Distinct eigenvalues: by the QR iteration the same eigenvalues as the general solver, bit
// for bit, and the same eigenvectors to rounding.
TEST(unitary_eigensystem, DistinctEigenvaluesAsTheGeneralSolver) {
  testing::ControlGuard guard;
  eigensystem_control.unitary_hermitian_size = 0;
  for (const std::size_t n : {2u, 5u, 12u, 40u}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    std::vector<complex> lambda;
    for (std::size_t k = 0; k < n; k++) lambda.push_back(expi(-3.0 + 6.0 * double(k) / double(n)));
    const Matrix<complex> u = unitary_with(lambda, 800 + unsigned(n));
    Matrix<complex> v, general;
    ScratchList<complex, 96> w{long(n)}, general_w{long(n)};
    unitary_eigensystem(v, w, u);
    eigensystem(general, general_w, u);
    for (std::size_t k = 0; k < n; k++) EXPECT_EQ(w[k], general_w[k]) << k;
    double worst = 0.0;
    for (std::size_t i = 0; i < n; i++)
      for (std::size_t k = 0; k < n; k++) worst = std::max(worst, abs(v(i, k) - general(i, k)));
    EXPECT_LT(worst, 1e-12);
  }
}

// The tolerance gate and the sizes, as for the general solver.
TEST(unitary_eigensystem, DiagonalShortcutOneByOneAndRefusals) {
  // i times a real symmetric matrix: normal, off-diagonal 1e-7.
  const Matrix<complex> d = make(2, {{0, 1}, {0, 1e-7}, {0, 1e-7}, {0, -1}});
  Matrix<complex> v;
  ScratchList<complex, 2> w(2);
  EXPECT_TRUE(unitary_eigensystem(v, w, d, nullptr, 1e-6));
  expect_identity(v, "shortcut");
  EXPECT_EQ(w[0], complex(0, 1));
  EXPECT_EQ(w[1], complex(0, -1));
  EXPECT_FALSE(unitary_eigensystem(v, w, d));
  EXPECT_LT(testing::eigen_residual(d, v, w), 1e-15);

  ScratchList<complex, 1> one(1);
  EXPECT_FALSE(unitary_eigensystem(v, one, make(1, {{0.6, 0.8}})));
  EXPECT_EQ(one[0], complex(0.6, 0.8));
  expect_identity(v, "1 x 1");

  testing::expect_refusals({
      {"undefined",
       [&] {
         ScratchList<complex, 1> w1(1);
         unitary_eigensystem(v, w1, Matrix<complex>());
       },
       "Undefined", "issquare"},
      {"not square", [&] { unitary_eigensystem(v, w, Matrix<complex>(2, 3, complex(0, 0))); },
       "Matrix is not square/undefined", "eigensystem"},
      {"list of the wrong size",
       [&] {
         ScratchList<complex, 3> w3(3);
         unitary_eigensystem(v, w3, Matrix<complex>(2, 2, complex(0, 0)));
       },
       "Mismatch", "eigensystem"},
  });
}

}  // namespace eigensystem_test
}  // namespace korvex
