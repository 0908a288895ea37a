// Coupling and quadrupolar spin operators: the secular and full forms, their diagonals and
// the quadrupolar orders against closed forms.
#include "korvex/NMR/coupling_operators"

#include <gtest/gtest.h>

#include "korvex/Exceptions"
#include "korvex/NMR/spin_system"
#include "korvex/NMR/spinhalf_system"
#include "../contents_testing.h"
#include "../list_testing.h"
#include "spin_testing.h"

namespace korvex {
namespace coupling_operators_test {

using testing::expect_matrix;
using testing::expect_refusals;
using testing::plain_product;
using testing::scaled;
using testing::sparse;
using testing::sum_of;
using testing::values_of;

// Two-spin systems built here feed the checks of the J, dipolar and quadrupolar operators. Small
// matrices are compared with written-out elements, larger ones with products of the single-spin
// operators or with formulas in m. The diagonal-only forms are held to the same values, and the
// requests they refuse are checked too.
spin_system pair(const char* a, const char* b) {
  spin_system sys(2, spin(a));
  sys.nucleus(1, spin(b));
  return sys;
}

TEST(CouplingOperators, JAndDipolar) {
  const spin_system hc = pair("1H", "13C");
  const spin_system hh = pair("1H", "1H");
  expect_matrix(spin_J(hc, 0, 1),
                sparse(4, 4, {{0, 0, 0.25}, {1, 1, -0.25}, {2, 2, -0.25}, {3, 3, 0.25}}), "J HC");
  // Like spins add the flip-flop part of I.S, which joins states 1 and 2 with elements of 0.5; the
  // unlike pair above keeps only IzSz.
  expect_matrix(
      spin_J(hh, 0, 1),
      sparse(4, 4,
             {{0, 0, 0.25}, {1, 1, -0.25}, {2, 2, -0.25}, {3, 3, 0.25}, {1, 2, 0.5}, {2, 1, 0.5}}),
      "J HH");
  // From 3 IzSz - I.S, the first diagonal element is 0.75 - 0.25 = 0.5 and the flip-flop elements
  // change sign to -0.5.
  expect_matrix(
      spin_dipolar(hh, 0, 1),
      sparse(4, 4,
             {{0, 0, 0.5}, {1, 1, -0.5}, {2, 2, -0.5}, {3, 3, 0.5}, {1, 2, -0.5}, {2, 1, -0.5}}),
      "D HH");
  expect_matrix(spin_dipolar(hc, 0, 1), scaled(spin_J(hc, 0, 1), 2.0), "D HC");
  // Like spins of any multiplicity: J is I.S, D is 3 IzSz - I.S.
  const spin_system dd = pair("2H", "2H");
  Matrix<complex> dot;
  for (const char letter : {'x', 'y', 'z'}) {
    const Matrix<complex> term = plain_product(dd.I(0, letter), dd.I(1, letter));
    // The first term is taken as it is, since the empty matrix has no size to add to.
    dot = dot.empty() ? term : sum_of(dot, term);
  }
  expect_matrix(spin_J(dd, 0, 1), dot, "I.S", 1e-14);
  expect_matrix(spin_dipolar(dd, 0, 1),
                sum_of(scaled(plain_product(dd.I(0, 'z'), dd.I(1, 'z')), 3.0), scaled(dot, -1.0)),
                "3IzSz - I.S", 1e-14);
  // The spin-1/2 system gives the same operators.
  const spinhalf_system half(hh);
  expect_matrix(spin_dipolar(half, 0, 1), spin_dipolar(hh, 0, 1), "spin-1/2 system");
}

TEST(CouplingOperators, Diagonals) {
  const spin_system hc = pair("1H", "13C");
  EXPECT_EQ(values_of(diag_spin_dipolar(hc, 0, 1)), (std::vector<double>{0.5, -0.5, -0.5, 0.5}));
  // The last argument scales IzSz, so 4 * 0.25 gives 1.
  EXPECT_EQ(values_of(diag_IzIz(hc, 0, 1, 4.0)), (std::vector<double>{1, -1, -1, 1}));
  const spin_system hh = pair("1H", "1H");
  // The weak form accepts like spins and gives just the 2 IzSz diagonal, without the flip-flop
  // part.
  EXPECT_EQ(values_of(diag_spin_dipolar_weak(hh, 0, 1)),
            (std::vector<double>{0.5, -0.5, -0.5, 0.5}));
  // The full dipolar operator of like spins has off-diagonal elements, so a diagonal cannot hold
  // it and the call is refused.
  expect_refusals({{"homonuclear", [&] { diag_spin_dipolar(hh, 0, 1); }, "Failed",
                    "diag_spin_dipolar: invalid for homonuclear spin pair"}});
}

TEST(CouplingOperators, Quadrupolar) {
  const spin_system d(1, spin("2H"));
  // For spin 1, I(I+1) is 2, so order 0 is 3m² - 2: 1 for m = ±1 and -2 for m = 0.
  EXPECT_EQ(values_of(diag_spin_quadupolar(d, 0, 0)), (std::vector<double>{1, -2, 1}));
  EXPECT_EQ(values_of(diag_spin_quadupolar(d, 0, 1)), (std::vector<double>{-1, 0, 1}));
  EXPECT_EQ(values_of(diag_spin_quadupolar(d, 0, 2)), (std::vector<double>{1, 0, -1}));
  // Spin 3/2 beside a proton: every value follows from m of the quadrupolar spin.
  const spin_system na = pair("1H", "23Na");
  const List<double> m = na.Iz(1);
  // I(I+1) for spin 3/2, which is 3.75.
  const double c = 1.5 * 2.5;
  for (int order = 0; order < 3; order++) {
    const List<double> q = diag_spin_quadupolar(na, 1, order);
    ASSERT_EQ(q.size(), 8u);
    for (std::size_t t = 0; t < 8; t++) {
      const double z = m[t];
      // At m = 3/2 the three orders give 6.75 - 3.75 = 3, 1.5 * (15 - 1 - 18) = -6 and 1.5 * (7.5
      // - 1 - 4.5) = 3.
      const double expected = order == 0   ? 3 * z * z - c
                              : order == 1 ? z * (4 * c - 1 - 8 * z * z)
                                           : z * (2 * c - 1 - 2 * z * z);
      EXPECT_DOUBLE_EQ(q[t], expected) << order << " " << t;
    }
  }
  const Matrix<double> Q = spin_quadrupolar(na, 1);
  const List<double> q0 = diag_spin_quadupolar(na, 1, 0);
  // The matrix form carries a third of the order 0 diagonal, so m = 3/2 gives 1 here where the
  // diagonal form gives 3.
  for (std::size_t r = 0; r < 8; r++)
    for (std::size_t s = 0; s < 8; s++) EXPECT_EQ(Q(r, s), r == s ? q0[r] / 3 : 0.0);
  // The quadrupolar operator is traceless.
  double trace = 0;
  // The values are 3 for m = ±3/2 and -3 for m = ±1/2, and they cancel for either proton state.
  for (std::size_t t = 0; t < 8; t++) trace += q0[t];
  EXPECT_NEAR(trace, 0.0, 1e-14);
  const spin_system h(1, spin("1H"));
  expect_refusals({
      {"spin-1/2", [&] { diag_spin_quadupolar(h, 0, 0); }, "Failed",
       "diag_spin_quadrupolar: spin not quadrupolar"},
      {"order", [&] { diag_spin_quadupolar(d, 0, 3); }, "Invalid parameter",
       "diag_spin_quadupolar::order"},
  });
}

}  // namespace coupling_operators_test
}  // namespace korvex
