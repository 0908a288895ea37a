// Evolution factors of density-matrix elements: agreement with U rho U^dagger for a diagonal
// propagator, the zero interval and the row and column forms.
#include "korvex/NMR/evolution_matrix"

#include <gtest/gtest.h>

#include <numbers>

#include "korvex/Exceptions"
#include "korvex/NMR/propagator"
#include "../contents_testing.h"
#include "../list_testing.h"
#include "spin_testing.h"

namespace korvex {
namespace evolution_matrix_test {

using testing::expect_refusals;
using testing::list_of;

TEST(EvolutionMatrix, FromHamiltonian) {
  const List<double> H = list_of({125.0, -40.0, 0.0, 310.0});
  const double dt = 2.5e-4;
  Matrix<complex> E;
  // The four frequencies differ from one another, so an exchange of rows and columns or a wrong
  // sign would show.
  evolution_matrix(E, H, dt);
  ASSERT_EQ(E.rows(), 4u);
  const List<complex> U = propagator(H, dt);
  for (std::size_t r = 0; r < 4; r++)
    for (std::size_t c = 0; c < 4; c++) {
      // Element (0, 1) has the difference 125 - (-40) = 165, so its angle is -2 pi * 165 * 2.5e-4,
      // about -0.259 rad.
      const complex expected = expi(-2 * std::numbers::pi * (H[r] - H[c]) * dt);
      EXPECT_NEAR(E(r, c).re, expected.re, 1e-15) << r << c;
      EXPECT_NEAR(E(r, c).im, expected.im, 1e-15) << r << c;
      // Exact equality fixes how the elements are formed: products below the diagonal, their
      // conjugates above it, and a literal one on it, where U[r] * conj(U[r]) could be off by
      // rounding.
      EXPECT_EQ(E(r, c), r == c ? complex(1.0) : r > c ? U[r] * conj(U[c]) : conj(E(c, r)));
    }
  Matrix<complex> fromU;
  evolution_matrix(fromU, U);
  EXPECT_TRUE(testing::max_difference(fromU, E) == 0.0);
  Matrix<complex> ones;
  evolution_matrix(ones, H, 0.0);
  for (std::size_t r = 0; r < 4; r++)
    for (std::size_t c = 0; c < 4; c++) EXPECT_EQ(ones(r, c), complex(1.0));
}

TEST(EvolutionMatrix, RowsAndColumns) {
  const List<complex> a = propagator(list_of({1.0, 2.0}), 0.1);
  const List<complex> b = propagator(list_of({-3.0, 0.5, 4.0}), 0.1);
  Matrix<complex> E;
  evolution_matrix(E, a, b);
  ASSERT_EQ(E.rows(), 2u);
  ASSERT_EQ(E.cols(), 3u);
  List<complex> column(2), row(3);
  // A single factor in place of a list picks one column or row: b[1] gives column 1 of E, and a[0]
  // gives row 0.
  evolution_matrix(column, b[1], a);
  evolution_matrix(row, b, a[0]);
  for (std::size_t r = 0; r < 2; r++)
    for (std::size_t c = 0; c < 3; c++) EXPECT_EQ(E(r, c), a[r] * conj(b[c]));
  for (std::size_t r = 0; r < 2; r++) EXPECT_EQ(column[r], E(r, 1));
  for (std::size_t c = 0; c < 3; c++) EXPECT_EQ(row[c], a[0] * conj(b[c]));
  // The destinations must already have the right length: row holds 3 elements where a needs 2, and
  // column holds 2 where b needs 3.
  expect_refusals({
      {"column", [&] { evolution_matrix(row, b[1], a); }, "Mismatch", "evolution_matrix"},
      {"row", [&] { evolution_matrix(column, b, a[0]); }, "Mismatch", "evolution_matrix"},
  });
}

}  // namespace evolution_matrix_test
}  // namespace korvex
