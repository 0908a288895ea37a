// The steps of an interval kept for the blocks that cut it: the same lengths, midpoints and
// factors as cutting it afresh, whichever Hamiltonian asks first and however many intervals
// come between; not kept for a jittered sampler or too many steps.
#include "korvex/NMR/spinning_steps"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "korvex/NMR/IntervalSampler"
#include "korvex/NMR/SpinningHamiltonian"
#include "korvex/NMR/rotor_harmonics"

namespace korvex {
namespace spinning_steps_test {

constexpr double tol = 1e-9;

// A 2 x 2 Hamiltonian with H_0 and the harmonics of the given orders.
SpinningHamiltonian hamiltonian(const RotorInfo& info, double speed, double phase,
                                std::vector<int> orders) {
  SpinningHamiltonian H(info, speed, phase);
  H.component(0) = Matrix<complex>(2, 2, complex(100.0));
  for (int m : orders) {
    H.component(m) = Matrix<complex>(2, 2, complex(10.0 * m, 1.0));
    H.component(-m) = Matrix<complex>(2, 2, complex(10.0 * m, -1.0));
  }
  return H;
}

// The steps cut here: dt long, the remainder last, sampled at their midpoints.
void expect_steps(const SpinningSteps& steps, const SpinningHamiltonian& H, double t1, double t2,
                  double dt) {
  const complex* terms[1 + 2 * rotor_harmonics_kept];
  const std::size_t per_step = H.sum_terms(terms) - 1;
  ASSERT_EQ(steps.per_step, per_step);
  std::size_t k = 0;
  for (double t = t1, r = t2 - t1; std::fabs(r) >= tol; k++) {
    const double h = r > dt + tol ? dt : r;
    ASSERT_LT(k, steps.size());
    EXPECT_EQ(steps.lengths(k), h);
    EXPECT_EQ(steps.times(k), IntervalSampler()(t, t + h));
    complex factors[2 * rotor_harmonics_kept];
    H.sum_factors(factors, steps.times(k));
    for (std::size_t f = 0; f < per_step; f++)
      EXPECT_EQ(steps.factors(k * per_step + f), factors[f]) << k << ' ' << f;
    t += h;
    r = t2 - t;
  }
  EXPECT_EQ(steps.size(), k);
}

TEST(SpinningSteps, KeptStepsAsCutAfresh) {
  const RotorInfo info(2, 0.9553166181245084);
  const SpinningHamiltonian A = hamiltonian(info, 10000.0, 0.3, {1, 2});
  const SpinningHamiltonian other_phase = hamiltonian(info, 10000.0, 0.4, {1, 2});
  const SpinningHamiltonian other_speed = hamiltonian(info, 12000.0, 0.3, {1, 2});
  const SpinningHamiltonian second_only = hamiltonian(info, 10000.0, 0.3, {2});
  IntervalSampler midpoints;
  const double dt = 1e-6;
  const struct {
    const char* name;
    const SpinningHamiltonian& H;
    double t1, t2;
  } cases[] = {
      {"whole steps", A, 0.0, 1e-5},
      {"a remainder", A, 1e-5, 2.05e-5},
      {"the same again", A, 0.0, 1e-5},
      {"another rotor phase", other_phase, 0.0, 1e-5},
      {"another speed", other_speed, 0.0, 1e-5},
      {"other harmonics", second_only, 0.0, 1e-5},
      {"a gap below the tolerance", A, 3e-5, 3e-5 + 1e-10},
  };
  // Twice through, with more intervals than are kept between the two passes.
  for (int pass = 0; pass < 2; pass++) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const complex* terms[1 + 2 * rotor_harmonics_kept];
      const std::size_t per_step = c.H.sum_terms(terms) - 1;
      const SpinningSteps* steps = spinning_steps(c.H, per_step, midpoints, c.t1, c.t2, dt, tol);
      ASSERT_NE(steps, nullptr);
      expect_steps(*steps, c.H, c.t1, c.t2, dt);
    }
    for (int k = 0; k < 40; k++)
      ASSERT_NE(spinning_steps(A, 4, midpoints, 1e-3 * k, 1e-3 * k + 5e-6, dt, tol), nullptr);
  }
}

TEST(SpinningSteps, NotKept) {
  const RotorInfo info(2, 0.9553166181245084);
  const SpinningHamiltonian A = hamiltonian(info, 10000.0, 0.3, {1, 2});
  IntervalSampler midpoints, jittered(false, 1e-7);
  EXPECT_EQ(spinning_steps(A, 4, jittered, 0.0, 1e-5, 1e-6, tol), nullptr);
  EXPECT_EQ(spinning_steps(A, 4, midpoints, 0.0, 1e-6 * spinning_steps_kept_limit, 1e-6, tol),
            nullptr);
  EXPECT_NE(spinning_steps(A, 4, midpoints, 0.0, 1e-6 * (spinning_steps_kept_limit - 2), 1e-6, tol),
            nullptr);
}

}  // namespace spinning_steps_test
}  // namespace korvex
