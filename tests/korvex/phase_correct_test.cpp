// Zero- and first-order phase correction against the analytic rotation.
#include "korvex/phase_correct"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "contents_testing.h"
#include "korvex/Exceptions"
#include "korvex/Matrix"
#include "list_testing.h"
#include "random_testing.h"

namespace korvex {
namespace phase_correct_test {

using testing::random_data;
using testing::random_data_matrix;
using testing::view;

// x rotated by angle, computed without the library.
complex rotated(const complex& x, double angle) {
  // This is the product of x and cos(angle) + i sin(angle) written out in parts, so (1, 0) turned
  // by a quarter turn becomes (0, 1) up to rounding.
  const double c = std::cos(angle), s = std::sin(angle);
  return complex(x.re * c - x.im * s, x.im * c + x.re * s);
}

TEST(PhaseCorrect, MatchesAnalyticRotation) {
  const double pi = std::numbers::pi;
  // The pivot is a fraction of the row length and not a point index; 1.5 therefore lies beyond the
  // last point of a row, and the correction has to accept it.
  struct Case {
    const char* name;
    std::size_t n;
    double phi0, phi1, pivot;
  };
  const Case cases[] = {
      {"zero order only", 16, 0.7, 0.0, 0.3}, {"first order, pivot 0", 16, 0.0, 2 * pi, 0.0},
      {"both, pivot 0.5", 8, -1.1, 3.0, 0.5}, {"both, pivot outside the row", 33, 0.25, -5.5, 1.5},
      {"one point", 1, 0.4, 1.0, 0.25},
  };
  for (const Case& c : cases) {
    // The length doubles as the seed, so a failing case sees the same data on each run.
    const std::vector<complex> x = random_data(c.n, static_cast<unsigned>(c.n));
    std::vector<complex> y = x;
    phase_correct_ip(view(y), c.phi0, c.phi1, c.pivot);
    for (std::size_t j = 0; j < c.n; j++) {
      // The cast keeps the division in floating point; j / c.n on integers would be 0 for each j
      // below n. With n = 8, phi0 = -1.1, phi1 = 3 and pivot 0.5, point 6 turns by -1.1 + 3 *
      // (0.75 - 0.5) = -0.35.
      const double angle = c.phi0 + c.phi1 * (static_cast<double>(j) / c.n - c.pivot);
      const complex want = rotated(x[j], angle);
      EXPECT_NEAR(y[j].re, want.re, 1e-15) << c.name << " j=" << j;
      EXPECT_NEAR(y[j].im, want.im, 1e-15) << c.name << " j=" << j;
      // A rotation keeps the modulus, which catches a factor that is not of unit length
      // independently of the expected angle.
      EXPECT_NEAR(abs(y[j]), abs(x[j]), 1e-15) << c.name << " j=" << j;
    }
  }
}

// Exact comparison works here because the positions are exact in binary. Point 4 of 8 sits on the
// pivot, 4/8 - 0.5 = 0, so the first order adds nothing; point 0 is at -0.5, which contributes
// exactly -phi1 / 2.
TEST(PhaseCorrect, PivotPointKeepsTheZeroOrderExactly) {
  const std::vector<complex> x = random_data(8, 5);
  std::vector<complex> y = x;
  const double phi0 = 0.3, phi1 = 1.7;
  phase_correct_ip(view(y), phi0, phi1, 0.5);
  EXPECT_EQ(y[4], x[4] * expi(phi0));
  EXPECT_EQ(y[0], x[0] * expi(phi0 - phi1 / 2));
}

TEST(PhaseCorrect, ZeroAnglesLeaveDataUntouched) {
  std::vector<complex> x = random_data(10, 9);
  // These values reveal a multiplication by one: NaN times the zero sine would turn the imaginary
  // part into NaN and lose the negative zero.
  x[3] = complex(std::nan(""), -0.0);
  std::vector<complex> y = x;
  phase_correct_ip(view(y), 0.0, 0.0, 0.7);
  // Bytes are compared because NaN differs from itself under == and -0.0 equals 0.0, so element
  // comparison would be wrong for point 3 in both directions.
  EXPECT_EQ(std::memcmp(x.data(), y.data(), x.size() * sizeof(complex)), 0);
  // The angles are nonzero, so it is the empty list and not the zero-angle case that is exercised.
  phase_correct_ip(BaseList<complex>(), 1.0, 2.0, 0.5);  // nothing to do
}

TEST(PhaseCorrect, HalfTurnNegates) {
  const std::vector<complex> x = random_data(7, 3);
  std::vector<complex> y = x;
  // The double nearest to pi has a sine of about 1.2e-16 and not 0, hence the tolerance in the
  // comparisons below.
  phase_correct_ip(view(y), std::numbers::pi, 0.0, 0.0);
  for (std::size_t j = 0; j < x.size(); j++) {
    EXPECT_NEAR(y[j].re, -x[j].re, 1e-15) << j;
    EXPECT_NEAR(y[j].im, -x[j].im, 1e-15) << j;
  }
}

TEST(PhaseCorrect, NanFirstOrderIsApplied) {
  std::vector<complex> y(4, complex(1, 0));
  // NaN compares false with both < and >, so a zero-angle shortcut written with such a test would
  // skip the work. Even point 0, which sits on the pivot, must become NaN, since NaN times 0 is
  // NaN.
  phase_correct_ip(view(y), 0.0, std::nan(""), 0.0);
  for (const complex& z : y) EXPECT_TRUE(std::isnan(z.re) && std::isnan(z.im));
}

TEST(PhaseCorrectMatrix, EveryRowAsAList) {
  // The source stays constant and each correction works on a copy, so both variants start from the
  // same values.
  const Matrix<complex> source = random_data_matrix(3, 10, 11);
  Matrix<complex> m(source);
  phase_correct_ip(m, 0.4, -2.5, 0.3);
  for (std::size_t r = 0; r < 3; r++) {
    std::vector<complex> row(source.row_start(r), source.row_start(r) + 10);
    phase_correct_ip(view(row), 0.4, -2.5, 0.3);
    // Exact equality requires the matrix form to use the same factors as the list form, with
    // positions counted from the start of each row and not through the whole storage.
    for (std::size_t j = 0; j < 10; j++) EXPECT_EQ(m(r, j), row[j]) << r << "," << j;
  }
  Matrix<complex> zero_order(source);
  // With phi1 = 0 the pivot drops out, so 0.9 must have no effect and one factor serves the whole
  // matrix.
  phase_correct_ip(zero_order, 1.2, 0.0, 0.9);
  for (std::size_t i = 0; i < source.size(); i++)
    EXPECT_EQ(zero_order.row()[i], source.row()[i] * expi(1.2)) << i;
}

TEST(PhaseCorrectMatrix, TwoDimensions) {
  const Matrix<complex> source = random_data_matrix(6, 8, 12);
  const double phi0_d = 0.3, phi1_d = 1.9, pivot_d = 0.25, phi0_i = -0.8, phi1_i = 2.2,
               pivot_i = 0.5;
  Matrix<complex> m(source);
  phase_correct_ip(m, phi0_d, phi1_d, pivot_d, phi0_i, phi1_i, pivot_i);
  for (std::size_t r = 0; r < 6; r++)
    for (std::size_t j = 0; j < 8; j++) {
      // The direct position runs along the columns and the indirect one along the rows. At r = 3,
      // j = 2 both points are on their pivots, 2/8 - 0.25 = 0 and 3/6 - 0.5 = 0, which leaves 0.3
      // - 0.8 = -0.5.
      const double angle =
          phi0_d + phi0_i + phi1_d * (j / 8.0 - pivot_d) + phi1_i * (r / 6.0 - pivot_i);
      const complex want = rotated(source(r, j), angle);
      EXPECT_NEAR(m(r, j).re, want.re, 1e-15) << r << "," << j;
      EXPECT_NEAR(m(r, j).im, want.im, 1e-15) << r << "," << j;
    }

  // An indirect zero order alone is the one-dimensional correction with the sum.
  Matrix<complex> both(source), summed(source);
  // The comparison is exact, so the two zero orders have to be added before rotating; two
  // rotations in turn could round differently.
  phase_correct_ip(both, phi0_d, phi1_d, pivot_d, phi0_i, 0.0, pivot_i);
  phase_correct_ip(summed, phi0_d + phi0_i, phi1_d, pivot_d);
  for (std::size_t i = 0; i < source.size(); i++) EXPECT_EQ(both.row()[i], summed.row()[i]) << i;
}

TEST(AmpPhaseCorrect, IndirectRotationMixesTheHalves) {
  const Matrix<complex> a0 = random_data_matrix(4, 6, 13), b0 = random_data_matrix(4, 6, 14);
  const double phi0_d = 0.5, phi1_d = -1.0, pivot_d = 0.1, phi0_i = 0.7, phi1_i = 1.3,
               pivot_i = 0.2;
  Matrix<complex> a(a0), b(b0);
  ampphase_correct_ip(a, b, phi0_d, phi1_d, pivot_d, phi0_i, phi1_i, pivot_i);
  for (std::size_t r = 0; r < 4; r++)
    for (std::size_t j = 0; j < 6; j++) {
      // The expected values follow two stages: each half is first rotated along its columns by
      // itself, then the indirect angle of the row combines the two halves.
      const double direct = phi0_d + phi1_d * (j / 6.0 - pivot_d);
      const complex x = rotated(a0(r, j), direct), y = rotated(b0(r, j), direct);
      // This angle depends on the row alone; row 0 gives 0.7 + 1.3 * (0 - 0.2) = 0.44.
      const double theta = phi0_i + phi1_i * (r / 4.0 - pivot_i);
      const double co = std::cos(theta), sn = std::sin(theta);
      // The indirect rotation acts on the pair (a, b), real parts with real parts and imaginary
      // parts with imaginary ones. Both results need the old x and y, so an in-place version must
      // not overwrite a before b has been computed.
      EXPECT_NEAR(a(r, j).re, x.re * co - y.re * sn, 1e-15) << r << "," << j;
      EXPECT_NEAR(a(r, j).im, x.im * co - y.im * sn, 1e-15) << r << "," << j;
      EXPECT_NEAR(b(r, j).re, y.re * co + x.re * sn, 1e-15) << r << "," << j;
      EXPECT_NEAR(b(r, j).im, y.im * co + x.im * sn, 1e-15) << r << "," << j;
    }

  // A quarter turn: a becomes minus the old b, b the old a.
  Matrix<complex> qa(a0), qb(b0);
  ampphase_correct_ip(qa, qb, 0, 0, 0, std::numbers::pi / 2, 0, 0);
  for (std::size_t i = 0; i < a0.size(); i++) {
    EXPECT_NEAR(qa.row()[i].re, -b0.row()[i].re, 1e-15) << i;
    EXPECT_NEAR(qa.row()[i].im, -b0.row()[i].im, 1e-15) << i;
    EXPECT_NEAR(qb.row()[i].re, a0.row()[i].re, 1e-15) << i;
    EXPECT_NEAR(qb.row()[i].im, a0.row()[i].im, 1e-15) << i;
  }

  // No indirect angles: each half on its own.
  Matrix<complex> sa(a0), sb(b0), ea(a0), eb(b0);
  // The indirect pivot stays nonzero to show that it is irrelevant without a first-order angle.
  ampphase_correct_ip(sa, sb, phi0_d, phi1_d, pivot_d, 0, 0, pivot_i);
  phase_correct_ip(ea, phi0_d, phi1_d, pivot_d);
  phase_correct_ip(eb, phi0_d, phi1_d, pivot_d);
  for (std::size_t i = 0; i < a0.size(); i++) {
    EXPECT_EQ(sa.row()[i], ea.row()[i]) << i;
    EXPECT_EQ(sb.row()[i], eb.row()[i]) << i;
  }
}

TEST(PhaseCorrectMatrix, Refusals) {
  Matrix<complex> undefined, other;
  // Both matrices hold 24 elements, so comparing element counts would miss the mismatch; rows and
  // columns must be compared.
  Matrix<complex> a = random_data_matrix(4, 6, 15), b = random_data_matrix(6, 4, 16);
  const Matrix<complex> a0(a), b0(b);
  // The two-dimensional case passes zero direct angles, so the check for an undefined matrix may
  // not depend on there being direct work to do. Undefined halves are reported under the name
  // phase_correct_ip, although ampphase_correct_ip was called.
  testing::expect_refusals({
      {"undefined", [&] { phase_correct_ip(undefined, 1, 1, 0); }, "Undefined", "phase_correct_ip"},
      {"undefined, two dimensions", [&] { phase_correct_ip(undefined, 0, 0, 0, 1, 1, 0); },
       "Undefined", "phase_correct_ip"},
      {"undefined halves", [&] { ampphase_correct_ip(undefined, other, 0, 0, 0, 1, 1, 0); },
       "Undefined", "phase_correct_ip"},
      {"shapes", [&] { ampphase_correct_ip(a, b, 1, 1, 0, 1, 1, 0); }, "Mismatch",
       "ampphase_correct_ip"},
      {"one storage", [&] { ampphase_correct_ip(a, a, 1, 1, 0, 1, 1, 0); }, "Input used as output",
       "ampphase_correct_ip"},
  });
  // The refusals must come before any element is written. One loop covers both matrices because
  // their sizes are equal.
  for (std::size_t i = 0; i < a0.size(); i++) {
    EXPECT_EQ(a.row()[i], a0.row()[i]) << i;
    EXPECT_EQ(b.row()[i], b0.row()[i]) << i;
  }
}

}  // namespace phase_correct_test
}  // namespace korvex
