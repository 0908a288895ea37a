// Spherical tensor spin operators: the closed forms, the singlet/triplet spectrum of T00,
// the commutation rules with the total angular momentum and the refusals.
#include "korvex/NMR/spin_T"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "korvex/Exceptions"
#include "korvex/NMR/spin_system"
#include "korvex/NMR/spinhalf_system"
#include "korvex/hermitian_eigensystem"
#include "../list_testing.h"
#include "spin_testing.h"

namespace korvex {
namespace spin_T_test {

using testing::commutator;
using testing::expect_matrix;
using testing::expect_refusals;
using testing::plain_product;
using testing::scaled;
using testing::sparse;
using testing::sum_of;

// Checks T1 and T2 against operators taken from the general spin system and against relations that
// do not depend on the matrix layout. Each test builds its own system, asks for tensors by rank l
// and order m, and hands them to expect_matrix, which compares the shapes before the elements. The
// rotation test uses tensors as expected values of other tensors, so it fixes ratios within a
// rank; the absolute scale comes from the closed forms in the tests before it.
TEST(SpinT, RankOne) {
  const spin_system sys(2, spin("1H"));
  expect_matrix(T1(sys, 0, 0), sys.I(0, 'z'), "T10");
  expect_matrix(T1(sys, 0, 1), scaled(sys.I(0, '+'), -1 / std::sqrt(2.0)), "T11", 1e-15);
  expect_matrix(T1(sys, 1, -1), scaled(sys.I(1, '-'), 1 / std::sqrt(2.0)), "T1-1", 1e-15);
  expect_matrix(spin_Iz(sys, 1), sys.I(1, 'z'), "Iz");
}

TEST(SpinT, PairOfSpinHalves) {
  const spin_system sys(2, spin("1H"));
  const Matrix<complex> t00 = T2(sys, 0, 1, 0, 0);
  List<double> eigenvalues;
  Matrix<complex> V;
  hermitian_eigensystem(V, eigenvalues, t00);
  std::vector<double> sorted(eigenvalues.vector(), eigenvalues.vector() + 4);
  std::sort(sorted.begin(), sorted.end());
  // T00 is -I.S/sqrt(3). I.S is 1/4 in the triplet and -3/4 in the singlet, which gives three
  // eigenvalues near -0.144 and one near 0.433, so the singlet comes last after sorting.
  const double triplet = -1 / (4 * std::sqrt(3.0));
  for (int k = 0; k < 3; k++) EXPECT_NEAR(sorted[k], triplet, 1e-15);
  EXPECT_NEAR(sorted[3], std::sqrt(3.0) / 4, 1e-15);
  // T22 is half of I+S+, which takes column 3 (both spins beta) to row 0 (both alpha).
  expect_matrix(T2(sys, 0, 1, 2, 2), sparse(4, 4, {{0, 3, 0.5}}), "T22");
  expect_matrix(T2(sys, 0, 1, 2, -2), sparse(4, 4, {{3, 0, 0.5}}), "T2-2");
  // The spin-1/2 system builds the same tensors.
  const spinhalf_system half(sys);
  for (int l = 0; l <= 2; l++)
    for (int m = -l; m <= l; m++) expect_matrix(T2(half, 0, 1, l, m), T2(sys, 0, 1, l, m), "half");
}

// For the total angular momentum F = I + S: [Fz, T(l,m)] = m T(l,m) and
// [F+-, T(l,m)] = sqrt(l(l+1) - m(m+-1)) T(l,m+-1), for spins 1 and 3/2.
TEST(SpinT, IrreducibleUnderRotations) {
  spin_system sys(2, spin("2H"));
  sys.nucleus(1, spin("7Li"));
  auto total = [&](char letter) { return sum_of(sys.I(0, letter), sys.I(1, letter)); };
  const Matrix<complex> Fz = total('z'), Fp = total('+'), Fm = total('-');
  for (int l = 0; l <= 2; l++)
    for (int m = -l; m <= l; m++) {
      SCOPED_TRACE(::testing::Message() << l << "," << m);
      const Matrix<complex> T = T2(sys, 0, 1, l, m);
      expect_matrix(commutator(Fz, T), scaled(T, double(m)), "Fz", 1e-13);
      // T2 refuses an order beyond the rank, so the top order has no raised partner to compare
      // with. For l = 2 and m = 1 the factor is sqrt(6 - 2) = 2.
      if (m < l)
        expect_matrix(commutator(Fp, T),
                      scaled(T2(sys, 0, 1, l, m + 1), std::sqrt(l * (l + 1.0) - m * (m + 1.0))),
                      "F+", 1e-13);
      if (m > -l)
        expect_matrix(commutator(Fm, T),
                      scaled(T2(sys, 0, 1, l, m - 1), std::sqrt(l * (l + 1.0) - m * (m - 1.0))),
                      "F-", 1e-13);
    }
  for (int m = -1; m <= 1; m++) {
    const Matrix<complex> T = T1(sys, 1, m);
    expect_matrix(commutator(Fz, T), scaled(T, double(m)), "T1 Fz", 1e-13);
  }
}

TEST(SpinT, Refusals) {
  const spin_system sys(2, spin("1H"));
  // T2 reports a bad rank or order itself, while a bad spin index surfaces from mla_I underneath.
  expect_refusals({
      {"T1 m", [&] { T1(sys, 0, 2); }, "Bad index", "T1"},
      {"T2 rank", [&] { T2(sys, 0, 1, 3, 0); }, "Invalid/missing tensor rank", "T2"},
      {"T2 m", [&] { T2(sys, 0, 1, 1, 2); }, "Bad index", "T2"},
      {"T00 m", [&] { T2(sys, 0, 1, 0, 1); }, "Bad index", "T2"},
      {"T2 spin", [&] { T2(sys, 0, 2, 2, 0); }, "Bad index", "mla_I: bad spin"},
  });
}

}  // namespace spin_T_test
}  // namespace korvex
