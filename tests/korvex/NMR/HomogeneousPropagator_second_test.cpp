/*
 * Checks that the second-order propagator cuts an interval into the expected steps, multiplies the
 * step propagators in time order and reduces to the ordinary propagator for a secular Hamiltonian.
 * The Hamiltonian logs each time at which it is evaluated; the first test compares that log with
 * the expected midpoints and then rebuilds the product from the same times. The log has to be
 * cleared before each propagation, since it only grows.
 */
#include "korvex/NMR/HomogeneousPropagator_second"

#include <gtest/gtest.h>

#include <vector>

#include "korvex/NMR/SpinningHamiltonian"
#include "korvex/NMR/second_order_propagation"
#include "../propagator_testing.h"
#include "homogeneous_testing.h"
#include "spinning_testing.h"

namespace homogeneouspropagator_second_test {

using namespace korvex;
using namespace korvex::spinning_testing;
using namespace korvex::homogeneous_testing;

class Recorded : public SpinningHamiltonian {
 public:
  using SpinningHamiltonian::SpinningHamiltonian;
  using SpinningHamiltonian::operator();
  // The propagator sees the Hamiltonian through its base class, so this override is what catches
  // its evaluations.
  void operator()(Matrix<complex>& dest, double t) const override {
    times.push_back(t);
    SpinningHamiltonian::operator()(dest, t);
  }
  mutable std::vector<double> times;
};

struct Pair {
  // H is built from info, so info has to be declared first.
  RotorInfo info{2, 0.9553166181245084};
  Recorded H{info, 10000.0};
  List<double> Z;
  ListList<std::size_t> groups;
  Pair() {
    fill(H, pair_interactions());
    const double z[4] = {2e7, 0.0, 0.0, -2e7};
    Z = List<double>(4, z);
    // The states are grouped by equal Zeeman energy: {0}, {1, 2} and {3}.
    const std::size_t sizes[3] = {1, 2, 1}, items[4] = {0, 1, 2, 3};
    groups = ListList<std::size_t>(BaseList<std::size_t>(3, const_cast<std::size_t*>(sizes)),
                                   BaseList<std::size_t>(4, const_cast<std::size_t*>(items)));
  }
};

TEST(HomogeneousPropagatorSecond, StepsAndTheirProduct) {
  Pair p;
  const double dt = 1e-6;
  HomogeneousPropagator_second<Matrix<complex>> G(p.H, p.groups, p.Z, 0, dt);
  EXPECT_EQ(G.size(), 4u);
  const struct {
    const char* name;
    double length;
    std::vector<double> midpoints;
  } cases[] = {{"2.5 dt", 2.5 * dt, {0.5 * dt, 1.5 * dt, 2.25 * dt}},
               {"dt + 5e-10", dt + 5e-10, {0.5 * (dt + 5e-10)}},
               {"zero", 0.0, {}}};
  // With dt = 1 us, 2.5 dt gives steps of 1, 1 and 0.5 us, whose midpoints lie 0.5, 1.5 and 2.25
  // us after the start.
  for (const auto& c : cases) {
    p.H.times.clear();
    Matrix<complex> U;
    G(U, 4e-6, 4e-6 + c.length);
    ASSERT_EQ(p.H.times.size(), c.midpoints.size()) << c.name;
    for (std::size_t k = 0; k < c.midpoints.size(); k++)
      EXPECT_NEAR(p.H.times[k], 4e-6 + c.midpoints[k], 1e-15) << c.name;
    if (c.midpoints.empty()) {
      EXPECT_TRUE(U.empty()) << "identity";
      continue;
    }
    // the product of the per-step second-order propagators, later steps on the left
    Matrix<complex> expected, step;
    double t = 4e-6;
    for (std::size_t k = 0; k < c.midpoints.size(); k++) {
      const double h = k + 1 < c.midpoints.size() ? dt : 4e-6 + c.length - t;
      // The number of recorded times was checked above; evaluating H here may add more, so the
      // loop counts the expected midpoints instead.
      propagator_second(step, p.H(p.H.times[k]), p.groups, p.Z, h);
      expected = k == 0 ? step : plain_times(step, expected);
      t += h;
    }
    EXPECT_LE(max_distance(U, expected), 1e-12) << c.name;
    EXPECT_LE(unitarity_distance(U), 1e-12) << c.name;
  }
}

TEST(HomogeneousPropagatorSecond, SecularHamiltonianGivesTheSecularPropagator) {
  // The pair's Hamiltonian commutes with its Zeeman energies, so to second order it is
  // propagated exactly: the product of the ordinary step propagators.
  Pair p;
  const double dt = 1e-6;
  HomogeneousPropagator_second<Matrix<complex>> G(p.H, p.groups, p.Z, 0, dt);
  const Matrix<complex> U = G(0.0, 7e-6);
  Matrix<complex> reference;
  for (int k = 0; k < 7; k++) {
    const Matrix<complex> s = korvex::testing::reference_propagator(p.H((k + 0.5) * dt), dt);
    reference = k == 0 ? s : plain_times(s, reference);
  }
  EXPECT_LE(max_distance(U, reference), 1e-11);
}

}  // namespace homogeneouspropagator_second_test
