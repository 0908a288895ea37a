// Dipolar averagers against the motional averaging of axial couplings, and their refusals.
#include "convert/geometry_utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <vector>

#include "korvex/Exceptions"
#include "tests/korvex/stream_testing.h"

namespace geometry_utils_test {

using korvex::BaseList;
using korvex::List;
using korvex::Matrix;
using korvex::Vec3;

constexpr double gamma_1H = 267515255;
constexpr double gamma_13C = 67263000;

// The distance comes in angstroms and is turned into metres before the cube. Two positive gammas
// give a negative coupling, and halving the distance makes it eight times as large.
double coupling(double g1, double g2, double r_angstrom) {
  return -1.678404516885687e-42 * g1 * g2 / std::pow(r_angstrom * 1e-10, 3);
}

// Three protons on a cone about z (C3 axis) and two fixed atoms: the carbon at the apex and a
// nucleus off the axis.
struct Methyl {
  // Indices used by the tests: 0 to 2 are the protons, 3 is the carbon at the origin and 4 the
  // nucleus off the axis. The gammas run parallel to the positions, and sets names the protons as
  // the one averaging group.
  List<Vec3> positions;
  List<double> gammas;
  List<Matrix<size_t>> sets;

  Methyl() {
    // With cos(theta) = -1/3 the protons lie in the plane z = -1.09 / 3, about -0.363, below the
    // carbon.
    const double theta = std::acos(-1.0 / 3.0), r = 1.09;
    for (int k = 0; k < 3; k++) {
      // The three angles are 120 degrees apart, which gives the threefold symmetry; the offset of
      // 0.3 only turns the group about z and keeps the protons away from the x axis.
      const double phi = 2 * M_PI * k / 3 + 0.3;
      positions.push_back(Vec3(r * std::sin(theta) * std::cos(phi),
                               r * std::sin(theta) * std::sin(phi), r * std::cos(theta)));
      gammas.push_back(gamma_1H);
    }
    positions.push_back(Vec3(0, 0, 0));
    gammas.push_back(gamma_13C);
    positions.push_back(Vec3(1.5, 0.5, 2.0));
    gammas.push_back(gamma_1H);
    // One row stands for one group, its three columns for the members.
    Matrix<size_t> group(1, 3);
    for (size_t k = 0; k < 3; k++) group(0, k) = k;
    sets.push_back(group);
  }
  List<size_t> atoms(std::initializer_list<size_t> list) const {
    List<size_t> out;
    for (size_t a : list) out.push_back(a);
    return out;
  }
};

TEST(TensorDipolarAverager, AxialAtomGetsTheSecondLegendreScaledCoupling) {
  Methyl m;
  const TensorDipolarAverager averager(m.positions, m.sets, m.gammas);
  double d, eta;
  korvex::Euler orientation;
  averager.d_and_Euler(d, eta, orientation, m.atoms({0, 1, 2}), m.atoms({3}));
  // Every C-H vector makes cos(theta) = -1/3 with the axis: P2 = -1/3.
  EXPECT_NEAR(d, -coupling(gamma_1H, gamma_13C, 1.09) / 3, 1e-6 * std::fabs(d));
  // The three C-H vectors are spread evenly about z, so the averaged tensor has equal x and y
  // values and no asymmetry.
  EXPECT_NEAR(eta, 0.0, 1e-9);
  // The axis of a tensor has no sense of direction, so beta may come out as 0 or pi; the sine
  // accepts both.
  EXPECT_NEAR(std::sin(orientation.beta), 0.0, 1e-9) << "the averaged tensor lies along the axis";
  double d2, eta2;
  averager.d_and_Euler(d2, eta2, orientation, m.atoms({3}), m.atoms({0, 1, 2}));
  EXPECT_DOUBLE_EQ(d2, d) << "either order";
  EXPECT_DOUBLE_EQ(averager.coupling_squared(m.atoms({3}), m.atoms({0, 1, 2})), d * d);
}

TEST(TensorDipolarAverager, OffAxisAtomMatchesTheMeanOfTheCartesianTensors) {
  Methyl m;
  const TensorDipolarAverager averager(m.positions, m.sets, m.gammas);
  double d, eta;
  korvex::Euler orientation;
  averager.d_and_Euler(d, eta, orientation, m.atoms({0, 1, 2}), m.atoms({4}));
  // The mean of the three dipolar tensors d_k (3 u u^T - 1)/2, built here independently.
  double mean[3][3] = {};
  for (size_t k = 0; k < 3; k++) {
    // Swapping the ends of the vector would change nothing, because the tensor holds products of
    // two components of u.
    const Vec3 v = m.positions(k) - m.positions(4);
    const double r = v.length(), dk = coupling(gamma_1H, gamma_1H, r);
    const double u[3] = {v.x / r, v.y / r, v.z / r};
    // The division by 2 belongs to the tensor and the one by 3 makes the mean. Subtracting 1 on
    // the diagonal keeps the trace at zero.
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) mean[i][j] += dk * (3 * u[i] * u[j] - (i == j)) / 2 / 3;
  }
  // Its principal values: zz = d, xx and yy = -d (1 -+ eta) / 2, so the trace of the square is
  // d^2 (3 + eta^2) / 2, and the determinant d^3 (1 - eta^2) / 4.
  double trace2 = 0;
  // The trace of the square and the determinant do not change under rotation, so d and eta can be
  // checked without finding the principal axes. The trace alone would not notice a wrong sign of
  // d; the determinant does.
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) trace2 += mean[i][j] * mean[j][i];
  const double det = mean[0][0] * (mean[1][1] * mean[2][2] - mean[1][2] * mean[2][1]) -
                     mean[0][1] * (mean[1][0] * mean[2][2] - mean[1][2] * mean[2][0]) +
                     mean[0][2] * (mean[1][0] * mean[2][1] - mean[1][1] * mean[2][0]);
  EXPECT_NEAR(d * d * (3 + eta * eta) / 2, trace2, 1e-9 * trace2);
  EXPECT_NEAR(d * d * d * (1 - eta * eta) / 4, det, 1e-9 * std::fabs(det));
  // Makes sure that this geometry is truly asymmetric and does not repeat the axial case.
  EXPECT_GT(eta, 0.01);
}

TEST(TensorDipolarAverager, GroupsAndPerpendiculars) {
  Methyl m;
  // The constructor prints at verbosity 1, so the capture has to start before the averager is
  // made.
  korvex::testing::Capture out(std::cout);
  const TensorDipolarAverager averager(m.positions, m.sets, m.gammas, 1);
  // The normal lies along z, where phi has no geometric meaning, so the expected text takes phi
  // from the averager itself. The message counts groups from 1, the accessor from 0.
  EXPECT_EQ(out.text(), "For averaging group 1: Perp unit vector (spherical polar coords): (1, 0, " +
                            korvex::testing::printed(averager.perpendicular(0).phi * 180 / M_PI) +
                            ")\n");
  EXPECT_NEAR(averager.perpendicular(0).theta, 0.0, 1e-12) << "normal to the plane of the protons";
  EXPECT_EQ(averager.group_of(1), 0);
  EXPECT_EQ(averager.group_of(3), -1);
  // An atom outside the groups gives -1 and a whole group its index, in whatever order its members
  // come. Part of a group, or a group with a foreign atom, is refused.
  EXPECT_EQ(averager.group_index(m.atoms({4})), -1);
  EXPECT_EQ(averager.group_index(m.atoms({2, 0, 1})), 0);
  EXPECT_THROW(averager.group_index(m.atoms({0, 1})), korvex::InvalidParameter);
  EXPECT_THROW(averager.group_index(m.atoms({0, 1, 3})), korvex::InvalidParameter);
  // The five atoms end at index 4 and the one group has index 0, so these are the first indices
  // beyond.
  EXPECT_THROW(averager.group_of(5), korvex::BadIndex);
  EXPECT_THROW(averager.group(1), korvex::BadIndex);
  EXPECT_THROW(averager.perpendicular(1), korvex::BadIndex);

  double d, eta;
  korvex::Euler orientation;
  struct Refusal {
    std::vector<size_t> a, b;
    const char* message;
  };
  // The second case lists the same protons in another order, so sets are compared by group and not
  // by sequence.
  const Refusal refusals[] = {
      {{3}, {4}, "DipolarAverager: not appropriate for couplings between non-averaged nuclei"},
      {{0, 1, 2}, {1, 2, 0}, "DipolarAverager: not appropriate for couplings within the same averaging set"},
  };
  for (const Refusal& r : refusals) {
    List<size_t> a, b;
    for (size_t x : r.a) a.push_back(x);
    for (size_t x : r.b) b.push_back(x);
    try {
      averager.d_and_Euler(d, eta, orientation, a, b);
      ADD_FAILURE() << r.message;
    } catch (const korvex::Failed& e) {
      EXPECT_STREQ(e.message(), r.message);
    }
  }
}

TEST(BaseDipolarAverager, RefusesBadGroupsAndGammaCounts) {
  Methyl m;
  struct Case {
    const char* name;
    std::vector<std::vector<size_t>> groups;
    const char* message;
  };
  // The first three cases also lack groups of three, yet they get their own messages: the general
  // checks come before the one for three sites. Index 9 lies beyond the five atoms, and the
  // overlapping groups share atom 1.
  const Case cases[] = {
      {"one member", {{0}}, "DipolarAverager: group of atoms with <2 members"},
      {"beyond the atoms", {{0, 9}}, "DipolarAverager: atom index out of range"},
      {"overlap", {{0, 1}, {1, 2}}, "DipolarAverager: groups of atoms overlap"},
      {"two sites", {{0, 1}}, "TensorDipolarAverager: only implemented for 3 site exchange"},
  };
  for (const Case& c : cases) {
    korvex::ListList<size_t> groups;
    for (const std::vector<size_t>& g : c.groups) {
      List<size_t> row;
      for (size_t a : g) row.push_back(a);
      groups.push_back(row);
    }
    try {
      // This constructor takes a single gamma for the whole set of atoms instead of a list.
      TensorDipolarAverager averager(m.positions, groups, gamma_1H);
      ADD_FAILURE() << c.name;
    } catch (const korvex::MatrixException& e) {
      EXPECT_STREQ(e.message(), c.message) << c.name;
    }
  }
  const List<double> short_gammas(2, gamma_1H);
  EXPECT_THROW(TensorDipolarAverager(m.positions, m.sets, short_gammas), korvex::Mismatch);
  List<double> zero = m.gammas;
  // A gamma of zero is accepted at construction and refused when that atom's gamma is asked for.
  zero(3) = 0;
  const TensorDipolarAverager averager(m.positions, m.sets, zero);
  EXPECT_THROW(averager.gamma(3), korvex::Failed);
}

TEST(BaseDipolarAverager, ChecksThatSelectionsHoldWholeGroups) {
  Methyl m;
  const TensorDipolarAverager averager(m.positions, m.sets, m.gammas);
  korvex::testing::Capture err(std::cerr);
  EXPECT_TRUE(averager.check_selection(m.atoms({0, 1, 2, 4})));
  EXPECT_TRUE(averager.check_selection(m.atoms({3})));
  // Atom 0 brings in one of three protons, so the group is split. The result is false with a
  // warning, not an exception; the exact text below also shows that the two accepted selections
  // printed nothing.
  EXPECT_FALSE(averager.check_selection(m.atoms({0, 3})));
  EXPECT_EQ(err.text(), "Methyl group (0,1,2) not entirely within selection (0,3):  results will be bogus\n");
}

TEST(DipolarParameters, CouplingAndDirectionOfTwoFixedAtoms) {
  double d;
  korvex::Euler orientation;
  // The direction runs from the second atom to the first, (0, 2, 0), so phi = pi/2 and gamma = pi
  // - pi/2. The opposite direction would give phi = -pi/2 and gamma = 3 pi/2.
  dipolar_parameters(d, orientation, Vec3(0, 0, 0), Vec3(0, -2, 0), gamma_1H, gamma_13C);
  EXPECT_DOUBLE_EQ(d, coupling(gamma_1H, gamma_13C, 2.0));
  EXPECT_NEAR(orientation.beta, M_PI / 2, 1e-12);
  EXPECT_NEAR(orientation.gamma, M_PI / 2, 1e-12) << "pi - phi with phi = pi/2";
  try {
    // At zero distance the inverse cube has no finite value and the vector no direction, so equal
    // positions are refused.
    dipolar_parameters(d, orientation, Vec3(1, 1, 1), Vec3(1, 1, 1), gamma_1H, gamma_1H);
    ADD_FAILURE();
  } catch (const korvex::Failed& e) {
    EXPECT_STREQ(e.message(), "dipolar_parameters: spins are co-incident");
  }
}

}  // namespace geometry_utils_test
