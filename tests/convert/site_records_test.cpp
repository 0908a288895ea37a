// Tensor decomposition, averaging and the merging of sites with equal parameters.
#include "convert/site_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>

#include "convert/list_items.h"
#include "convert/tensor_algebra.h"
#include "convert/tensor_averaging.h"
#include "korvex/Exceptions"
#include "korvex/NMR/nuclei"
#include "tests/korvex/stream_testing.h"

namespace site_records_test {

using korvex::Matrix;

// Checks the numerical path from a raw 3x3 matrix to a list of distinct sites: decomposition into
// isotropic value, anisotropy, asymmetry and orientation, then averaging, then comparison and
// merging. Helpers fill a matrix row by row, find the largest element difference and turn a
// decomposed tensor back into a matrix, so that results can be compared as matrices instead of
// angles. The matching and merging tests set the tensor fields by hand and run no decomposition.
Matrix<double> matrix3(std::initializer_list<double> values) {
  Matrix<double> m(3, 3);
  size_t k = 0;
  for (double v : values) m(k / 3, k % 3) = v, k++;
  return m;
}

double max_difference(const Matrix<double>& a, const Matrix<double>& b) {
  double most = 0;
  for (size_t i = 0; i < 3; i++)
    for (size_t j = 0; j < 3; j++) most = std::max(most, std::fabs(a(i, j) - b(i, j)));
  return most;
}

// The Cartesian matrix on the input scale from the decomposition: the library's matrix holds
// -iso / sqrt 3 and sqrt(2/3) times the anisotropic part.
Matrix<double> rebuilt(const tensordesc& t) {
  Matrix<double> m = principal_matrix(t.iso, t.aniso, t.asym, t.orientation);
  // Taken before the loop, which overwrites the diagonal it is read from. Removing it leaves the
  // traceless part, sqrt(1.5) undoes the sqrt(2/3), and t.iso goes back on the diagonal alone.
  const double mean = (m(0, 0) + m(1, 1) + m(2, 2)) / 3;
  for (size_t i = 0; i < 3; i++)
    for (size_t j = 0; j < 3; j++) m(i, j) = (m(i, j) - (i == j) * mean) * std::sqrt(1.5) + (i == j) * t.iso;
  return m;
}

TEST(Tensordesc, DecompositionRebuildsTheSymmetrisedMatrix) {
  tensordesc t(matrix3({-60, -5, 2, -4, -45, 1, 2, 3, -15}));
  t.update(false);
  // Each off-diagonal pair becomes its mean: -5 and -4 give -4.5, 1 and 3 give 2. The isotropic
  // value is a third of the trace, (-60 - 45 - 15) / 3 = -40.
  const Matrix<double> symmetric = matrix3({-60, -4.5, 2, -4.5, -45, 2, 2, 2, -15});
  EXPECT_LT(max_difference(t.matrix, symmetric), 1e-12);
  EXPECT_NEAR(t.iso, -40, 1e-12);
  EXPECT_GE(t.asym, 0);
  EXPECT_LE(t.asym, 1);
  EXPECT_LT(max_difference(rebuilt(t), symmetric), 1e-9);

  // With true the isotropic value must be exactly 0. The anisotropy is the principal value of
  // largest magnitude, -3e6, and the asymmetry is (2e6 - 1e6) / 3e6 = 1/3.
  tensordesc efg(matrix3({1e6, 0, 0, 0, 2e6, 0, 0, 0, -3e6}));
  efg.update(true);
  EXPECT_EQ(efg.iso, 0.0);
  EXPECT_NEAR(efg.aniso, -3e6, 1e-6);
  EXPECT_NEAR(efg.asym, 1.0 / 3, 1e-12);

  // Construction stands outside the expectation, so a 2x3 matrix must be accepted here and refused
  // only by update.
  tensordesc wrong(Matrix<double>(2, 3, 0.0));
  EXPECT_THROW(wrong.update(false), korvex::NotSquare);
}

TEST(TensorAveraging, IdenticalTensorsStayAndDifferentOnesGiveTheMeanMatrix) {
  tensordesc a(matrix3({-60, -5, 0, -5, -45, 0, 0, 0, -15}));
  a.update(false);
  tensordesc same(a);
  // average_finish writes its result into the tensors that were added, so the reference values are
  // copied first.
  const tensordesc before(a);
  AveragingAccumulator acc;
  average_add(acc, a);
  average_add(acc, same);
  average_finish(acc);
  EXPECT_NEAR(a.iso, before.iso, 1e-9);
  EXPECT_NEAR(a.aniso, before.aniso, 1e-9);
  EXPECT_NEAR(a.asym, before.asym, 1e-9);
  EXPECT_LT(max_difference(rebuilt(a), before.matrix), 1e-9);

  tensordesc b(matrix3({-20, 3, 1, 3, -30, 0, 1, 0, -70}));
  b.update(false);
  tensordesc c(matrix3({-40, -3, 5, -3, -10, 2, 5, 2, -25}));
  c.update(false);
  // Element by element: (-20 - 40) / 2 = -30, (3 - 3) / 2 = 0, (-70 - 25) / 2 = -47.5.
  Matrix<double> mean = matrix3({-30, 0, 3, 0, -20, 1, 3, 1, -47.5});
  // Without this, a and same would still count in the mean of b and c.
  acc.clear();
  average_add(acc, b);
  average_add(acc, c);
  average_finish(acc);
  EXPECT_LT(max_difference(b.matrix, mean), 1e-9) << "the mean on the input scale";
  EXPECT_LT(max_difference(rebuilt(c), mean), 1e-9);
  EXPECT_NEAR(b.iso, (-30 - 20 - 47.5) / 3, 1e-9);
  EXPECT_EQ(b.aniso, c.aniso);
  AveragingAccumulator empty;
  average_finish(empty);
}

// An absent value leaves that tensor slot empty, which is not the same as a tensor of zeros. The
// fixed anisotropy of 10 makes shieldings differ in iso alone.
nucdesc site(size_t index, std::optional<double> shift_iso, std::optional<double> cq) {
  nucdesc s(nucident(korvex::labeltonuc("17O"), ("O" + std::to_string(index)).c_str(), 0), korvex::Vec3(), "");
  if (shift_iso) {
    s.shielding.emplace(matrix3({*shift_iso, 0, 0, 0, *shift_iso, 0, 0, 0, *shift_iso}));
    s.shielding->iso = *shift_iso;
    s.shielding->aniso = 10;
  }
  if (cq) {
    s.quadrupole.emplace(matrix3({0, 0, 0, 0, 0, 0, 0, 0, 0}));
    s.quadrupole->aniso = *cq;
  }
  return s;
}

TEST(SiteMatcher, ComparesPrincipalValuesWithinTheTolerance) {
  struct Case {
    double tolerance, a, b;
    bool equal;
  };
  // The tolerance is relative: 1e-3 at 100 allows about 0.1, so 0.05 matches and 0.2 does not.
  // Zero tolerance demands equality, and two zeros must match although they give no scale.
  const Case cases[] = {
      {0, 100.0, 100.0, true},   {0, 100.0, 100.0 + 1e-12, false}, {1e-3, 100.0, 100.05, true},
      {1e-3, 100.0, 100.2, false}, {1e-3, 0.0, 0.0, true},          {1e-3, -100.0, -100.05, true},
  };
  for (const Case& c : cases) {
    const SiteMatcher matcher(c.tolerance, 0);
    tensordesc a(matrix3({0, 0, 0, 0, 0, 0, 0, 0, 0})), b(a);
    a.iso = c.a;
    b.iso = c.b;
    EXPECT_EQ(matcher.match_principal(a, b), c.equal) << c.tolerance << " " << c.a << " " << c.b;
  }
  const SiteMatcher matcher(1e-3, 0);
  tensordesc a(matrix3({0, 0, 0, 0, 0, 0, 0, 0, 0})), b(a);
  // The asymmetry is compared by absolute difference, so 1e-3 itself is the limit.
  b.asym = 0.0009;
  EXPECT_TRUE(matcher.match_principal(a, b));
  b.asym = 0.0011;
  EXPECT_FALSE(matcher.match_principal(a, b));
  b.asym = 0;
  // For angles the tolerance is a fraction of a full turn: 2 pi * 1e-3 is about 0.0063 radians.
  b.orientation.beta = 2 * M_PI * 1e-3 * 0.9;
  EXPECT_TRUE(matcher.match_orientation(a, b));
  b.orientation.beta = 2 * M_PI * 1e-3 * 1.1;
  EXPECT_FALSE(matcher.match_orientation(a, b));
}

TEST(Merging, CountsMultiplicitiesAndKeepsSlotsApart) {
  SiteList sites;
  sites.push_back(site(1, 100.0, std::nullopt));
  sites.push_back(site(2, 100.05, std::nullopt));
  sites.push_back(site(3, std::nullopt, std::nullopt));
  sites.push_back(site(4, 100.0, 5e6));
  sites.push_back(site(5, 100.2, std::nullopt));
  sites.push_back(site(6, std::nullopt, std::nullopt));
  // Index 1 is O2. Turning it separates it from O1 in orientation only, which merge_principal
  // ignores and merge_parameters does not.
  sites(1).shielding->orientation.alpha = 1.0;
  SiteList principal = sites;
  korvex::testing::Capture out(std::cout);
  merge_principal(principal, SiteMatcher(1e-3, 0), 2);
  // O1 takes in O2 and O3 takes in O6. O4 stays apart because it also has a quadrupole tensor, O5
  // because 100.2 is too far from 100.
  ASSERT_EQ(principal.size(), 4u);
  EXPECT_EQ(principal(0).display_label, "17O:O1");
  EXPECT_EQ(principal(0).multiplicity, 2u);
  EXPECT_EQ(principal(1).multiplicity, 2u) << "two sites without tensors";
  EXPECT_EQ(principal(2).display_label, "17O:O4");
  EXPECT_EQ(principal(3).display_label, "17O:O5");
  EXPECT_NE(out.text().find("Merging atom 2  17O:O2\n"), std::string::npos);
  EXPECT_NE(out.text().find("Retaining atom 5  17O:O5\n"), std::string::npos);

  SiteList unique = sites;
  merge_parameters(unique, SiteMatcher(1e-3, 0), 0);
  ASSERT_EQ(unique.size(), 5u) << "the orientations differ";
  EXPECT_EQ(unique(0).multiplicity, 1u);
}

}  // namespace site_records_test
