// Reorientation into a bond frame: a rotation that keeps distances and tensor invariants.
#include "convert/reorientation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

#include "convert/converter_exit.h"
#include "korvex/NMR/nuclei"
#include "tests/korvex/stream_testing.h"

namespace reorientation_test {

using korvex::Matrix;
using korvex::Vec3;

nucdesc site(const char* label, Vec3 position) {
  return nucdesc(nucident(1, label, 0), position, "");
}

// The trace of the squared matrix does not change under a rotation. Unlike the isotropic part it
// also depends on the off-diagonal elements, so it catches a matrix that was rotated on one side
// only.
double trace_of_square(const Matrix<double>& A) {
  double sum = 0;
  for (size_t i = 0; i < 3; i++)
    for (size_t j = 0; j < 3; j++) sum += A(i, j) * A(j, i);
  return sum;
}

TEST(Reorientation, BondAlongYPerpendicularAlongZAndInvariantsKept) {
  SiteList sites;
  sites.push_back(site("H1", Vec3(0.3, -1.2, 2.0)));
  sites.push_back(site("H2", Vec3(1.1, 0.4, 1.5)));
  sites.push_back(site("H3", Vec3(-0.7, 0.9, -0.2)));
  sites.push_back(site("H4", Vec3(2.0, 2.0, 2.0)));
  Matrix<double> A(3, 3);
  // A symmetric matrix with its diagonal around -25 and all off-diagonal elements non-zero, so
  // that each element takes part in the rotation.
  const double values[9] = {-30, 2, -1, 2, -25, 3, -1, 3, -20};
  for (size_t k = 0; k < 9; k++) A(k / 3, k % 3) = values[k];
  sites(3).shielding.emplace(A);
  // Derives iso, aniso and asym from the matrix. Without it there would be nothing valid to
  // compare after the rotation.
  sites(3).shielding->update(false);
  // Copies are taken here because reorient_sites changes the sites in place.
  const tensordesc before = *sites(3).shielding;
  SiteList original = sites;

  korvex::testing::Capture out(std::cout);
  reorient_sites(sites, 0, 1, 2, 0);
  EXPECT_EQ(out.text(), "");

  const Vec3 bond = sites(0).position - sites(1).position;
  EXPECT_NEAR(bond.x, 0, 1e-12);
  EXPECT_NEAR(bond.z, 0, 1e-12);
  // The sign matters: y must point from the second atom to the first, and the zero x and z alone
  // would also allow the opposite direction.
  EXPECT_GT(bond.y, 0);
  const Vec3 midpoint = (sites(0).position + sites(1).position) * 0.5;
  // The origin is moved to the middle of the bond.
  EXPECT_NEAR(midpoint.length(), 0, 1e-12);
  const Vec3 third = sites(0).position - sites(2).position;
  EXPECT_NEAR(third.x, 0, 1e-12) << "a, b and c lie in the y-z plane";
  EXPECT_GT(third.z, 0);
  // The loop includes the fourth atom, which does not define the frame but has to move rigidly
  // with the rest.
  for (size_t i = 0; i < 4; i++)
    for (size_t j = 0; j < 4; j++)
      EXPECT_NEAR((sites(i).position - sites(j).position).length(),
                  (original(i).position - original(j).position).length(), 1e-12);
  const tensordesc& after = *sites(3).shielding;
  EXPECT_NEAR(after.iso, before.iso, 1e-9);
  EXPECT_NEAR(after.aniso, before.aniso, 1e-9);
  EXPECT_NEAR(after.asym, before.asym, 1e-9);
  EXPECT_NEAR(trace_of_square(after.matrix), trace_of_square(before.matrix), 1e-9);
}

TEST(Reorientation, RefusesCoincidentAndCollinearAtoms) {
  SiteList sites;
  sites.push_back(site("H1", Vec3(0, 0, 0)));
  sites.push_back(site("H2", Vec3(1, 1, 1)));
  sites.push_back(site("H3", Vec3(2, 2, 2)));
  // With b = 0 the first two atoms are the same and the bond has no length. With b = 1 all three
  // lie on the line x = y = z, so no perpendicular is defined. Both must end the run with the same
  // message.
  for (const size_t b : {size_t(0), size_t(1)}) {
    korvex::testing::Capture err(std::cerr);
    EXPECT_THROW(reorient_sites(sites, 0, b, 2, 0), ConverterExit);
    EXPECT_EQ(err.text(), "Orientation atoms are co-incident or collinear\n");
  }
}

}  // namespace reorientation_test
