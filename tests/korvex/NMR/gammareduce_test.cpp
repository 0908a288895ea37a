/*
 * Checks the reduction of a list of gamma-step propagators to fewer observations against products
 * written out explicitly. The length of the destination list sets the number of observations n,
 * and observation i takes the propagator that ends its share of the steps. A start step k above
 * zero also transforms that propagator by the one at k - 1, as P(k-1)^dagger P(j) P(k-1). The form
 * with a single result must agree with the last observation. gamma_steps and blocked_steps supply
 * the input, so the plain and blocked forms can be held to the same formula.
 */
#include "korvex/NMR/gammareduce"

#include <gtest/gtest.h>

#include <string>

#include "korvex/List"
#include "korvex/NMR/propagator"
#include "spinning_testing.h"

namespace gammareduce_test {

using namespace korvex;
using namespace korvex::spinning_testing;

// Unitary 2 x 2 propagators of distinct Hermitian matrices.
List<Matrix<complex>> gamma_steps(int m) {
  // The off-diagonal element keeps the imaginary part 2 while the other terms change with j, so no
  // two of these Hamiltonians commute. Were they to commute, the transformation by P(k-1) would do
  // nothing and a wrong order of factors would pass.
  List<Matrix<complex>> P;
  for (int j = 0; j < m; j++) {
    Matrix<complex> H(2, 2);
    H(0, 0) = complex(10.0 * j);
    H(1, 1) = complex(-3.0 * j);
    H(0, 1) = complex(5.0 + j, 2.0);
    H(1, 0) = conj(H(0, 1));
    P.push_back(propagator(H, 1e-3));
  }
  return P;
}

Matrix<complex> dagger(const Matrix<complex>& U) {
  Matrix<complex> D(long(U.cols()), long(U.rows()));
  for (std::size_t i = 0; i < U.rows(); i++)
    for (std::size_t j = 0; j < U.cols(); j++) D(j, i) = conj(U(i, j));
  return D;
}

TEST(Gammareduce, ObservationsTakeEveryStepOfTheirShare) {
  const List<Matrix<complex>> P = gamma_steps(12);
  // Twelve steps over four observations make shares of 3, and observation i uses index 3 (i + 1) -
  // 1.
  const std::size_t used[4] = {2, 5, 8, 11};
  for (std::size_t k : {0u, 3u}) {
    List<Matrix<complex>> dest(4);
    gammareduce(BaseList<Matrix<complex>>(dest), P, k);
    for (int i = 0; i < 4; i++) {
      const Matrix<complex>& Pj = P(used[i]);
      // With k = 3 observation 1 is P(2)^dagger P(5) P(2); with k = 0 there is no earlier
      // propagator and P(5) is taken as it is.
      const Matrix<complex> expected =
          k == 0 ? Pj : plain_times(plain_times(dagger(P(k - 1)), Pj), P(k - 1));
      EXPECT_LE(max_distance(dest(i), expected), 1e-14) << "k=" << k << " i=" << i;
    }
    const Matrix<complex> whole = gammareduce(BaseList<Matrix<complex>>(P), k);
    EXPECT_LE(max_distance(whole, dest(3)), 1e-14) << "whole period, k=" << k;
  }
}

TEST(Gammareduce, BlockedPropagatorsUseTheSameAlgorithm) {
  const List<Matrix<complex>> P = gamma_steps(6);
  List<BlockedMatrix<complex>> blocked;
  for (std::size_t j = 0; j < P.size(); j++) blocked.push_back(BlockedMatrix<complex>(P(j)));
  List<BlockedMatrix<complex>> dest(3);
  // Six steps over three observations use indices 1, 3 and 5, each transformed by P(3) because k =
  // 4.
  gammareduce(BaseList<BlockedMatrix<complex>>(dest), blocked, 4);
  List<Matrix<complex>> plain(3);
  gammareduce(BaseList<Matrix<complex>>(plain), P, 4);
  for (int i = 0; i < 3; i++) EXPECT_LE(max_distance(dest(i)(0), plain(i)), 1e-14) << i;
}

TEST(Gammareduce, Refusals) {
  const List<Matrix<complex>> P = gamma_steps(12);
  // 12 is not a multiple of 5, and an empty destination is refused with the same message instead
  // of dividing by zero.
  List<Matrix<complex>> five(5), four(4), none;
  expect_refusal([&] { gammareduce(BaseList<Matrix<complex>>(five), P, 0); },
                 "gammareduce: observations must be divisor of number of gamma steps", "n = 5");
  expect_refusal([&] { gammareduce(BaseList<Matrix<complex>>(none), P, 0); },
                 "gammareduce: observations must be divisor of number of gamma steps", "n = 0");
  expect_refusal([&] { gammareduce(BaseList<Matrix<complex>>(four), P, 12); }, "gammareduce",
                 "k = 12");
  // The start step must be below the number of steps, and it is checked before the first
  // destination is touched.
  EXPECT_TRUE(four(0).empty()) << "nothing written";
  Matrix<complex> one;
  expect_refusal([&] { gammareduce(one, BaseList<Matrix<complex>>(P), 12); }, "gammareduce",
                 "single, k = 12");
}

// Propagators of three blocks (1, 2 and 3 states) per gamma step.
List<BlockedMatrix<complex>> blocked_steps(int m) {
  List<BlockedMatrix<complex>> P;
  const List<Matrix<complex>> two = gamma_steps(m), three = gamma_steps(m + 1);
  for (int j = 0; j < m; j++) {
    Matrix<complex> H3(3, 3, complex(0.0));
    H3(0, 0) = complex(7.0 * j);
    H3(2, 2) = complex(-4.0);
    H3(0, 2) = complex(1.0, 3.0 + j);
    H3(2, 0) = conj(H3(0, 2));
    H3(1, 1) = complex(2.0);
    // A single state has only a phase, so the transformation leaves this block unchanged up to
    // rounding.
    Matrix<complex> H1(1, 1, complex(50.0 + j));
    const std::size_t shape[3] = {1, 2, 3};
    BlockedMatrix<complex> U(BaseList<std::size_t>(3, const_cast<std::size_t*>(shape)));
    U(0) = propagator(H1, 1e-3);
    U(1) = two(j);
    U(2) = propagator(H3, 1e-3);
    P.push_back(U);
  }
  return P;
}

TEST(Gammareduce, BlockedExamples) {
  const List<BlockedMatrix<complex>> U = blocked_steps(6);
  // j = 0, n = g: exact copies of U[i + 1].
  List<BlockedMatrix<complex>> all(6);
  // Without a transformation nothing is multiplied, so the copies can be compared for a distance
  // of exactly zero.
  gammareduce(BaseList<BlockedMatrix<complex>>(all), U, 0);
  for (std::size_t i = 0; i < 6; i++)
    for (std::size_t b = 0; b < 3; b++)
      EXPECT_EQ(max_distance(all(i)(b), U(i)(b)), 0.0) << i << ' ' << b;
  // n = 1: U[g], or U[j]^dagger U[g] U[j]; the value form agrees.
  for (std::size_t j : {0u, 2u, 5u}) {
    List<BlockedMatrix<complex>> one(1);
    gammareduce(BaseList<BlockedMatrix<complex>>(one), U, j);
    const BlockedMatrix<complex> value = gammareduce(BaseList<BlockedMatrix<complex>>(U), j);
    for (std::size_t b = 0; b < 3; b++) {
      // The one observation spans all six steps and so uses index 5; j = 2 transforms it by U(1)
      // and j = 5 by U(4).
      const Matrix<complex> expected =
          j == 0 ? U(5)(b) : plain_times(plain_times(dagger(U(j - 1)(b)), U(5)(b)), U(j - 1)(b));
      EXPECT_LE(max_distance(one(0)(b), expected), 1e-14) << j << ' ' << b;
      EXPECT_EQ(max_distance(value(b), one(0)(b)), 0.0) << j << ' ' << b;
    }
  }
  // Mismatched block structures.
  List<BlockedMatrix<complex>> mixed(U);
  // The start step 2 below transforms by element 1, so the element with a single 2 x 2 block is
  // the one that meets the three-block propagators.
  mixed(1) = BlockedMatrix<complex>(gamma_steps(2)(1));
  List<BlockedMatrix<complex>> two(2);
  expect_refusal([&] { gammareduce(BaseList<BlockedMatrix<complex>>(two), mixed, 2); },
                 "unitary_isimtrans", "mismatched blocks");
}

}  // namespace gammareduce_test
