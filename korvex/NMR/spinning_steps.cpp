#include "korvex/NMR/spinning_steps"

#include <cmath>

#include "korvex/NMR/IntervalSampler"
#include "korvex/NMR/SpinningHamiltonian"

namespace korvex {

namespace {

// What the steps depend on besides the interval: the rotor and which harmonics the
// Hamiltonian holds (bit m for H_m).
struct StepsKey {
  double omega, phase, t1, t2, dt, tol;
  int rank;
  unsigned harmonics;
  std::size_t per_step;
  bool operator==(const StepsKey&) const = default;
};

StepsKey steps_key(const SpinningHamiltonian& H, std::size_t per_step, double t1, double t2,
                   double dt, double tol) {
  StepsKey key{H.omega(), H.phase(), t1, t2, dt, tol, H.rank(), 0u, per_step};
  for (int m = 1; m <= key.rank; m++)
    if (!H.component(m).empty()) key.harmonics |= 1u << m;
  return key;
}

void cut_steps(SpinningSteps& steps, const SpinningHamiltonian& H, std::size_t per_step,
               IntervalSamplerBase& sampler, double t1, double t2, double dt, double tol) {
  steps.per_step = per_step;
  steps.lengths.create(0);
  steps.times.create(0);
  steps.factors.create(0);
  double t = t1, r = t2 - t1;
  while (std::fabs(r) >= tol) {
    const double h = r > dt + tol ? dt : r;
    const double t_end = t + h;
    const double ts = sampler(t, t_end);
    steps.lengths.push_back(h);
    steps.times.push_back(ts);
    const std::size_t at = steps.factors.size();
    steps.factors.push_back(per_step, complex(0.0));
    if (per_step > 0) H.sum_factors(steps.factors.vector() + at, ts);
    t = t_end;
    r = t2 - t_end;
  }
}

constexpr std::size_t kept_intervals = 16;  // the intervals of a rotor period and more

struct KeptSteps {
  StepsKey key{};
  bool used = false;
  unsigned long last_use = 0;
  SpinningSteps steps;
};

struct StepsTable {
  KeptSteps entries[kept_intervals];
  unsigned long uses = 0;
  std::size_t last = 0;  // the entry found or made last
};

thread_local StepsTable steps_table;

}  // namespace

const SpinningSteps* spinning_steps(const SpinningHamiltonian& H, std::size_t per_step,
                                    IntervalSamplerBase& sampler, double t1, double t2, double dt,
                                    double tol) {
  if (!sampler.isdeterministic() || !(dt > 0.0) || !(t2 >= t1)) return nullptr;
  // The steps are dt long but the last: refuse before cutting an interval of too many.
  if (!((t2 - t1) / dt < static_cast<double>(spinning_steps_kept_limit) - 1.0)) return nullptr;
  const StepsKey key = steps_key(H, per_step, t1, t2, dt, tol);
  // The intervals come in the same order block after block: the entry after the last one
  // found is looked at first.
  for (std::size_t k = 1; k <= kept_intervals; k++) {
    const std::size_t at = (steps_table.last + k) % kept_intervals;
    KeptSteps& entry = steps_table.entries[at];
    if (entry.used && entry.key == key) {
      entry.last_use = ++steps_table.uses;
      steps_table.last = at;
      return &entry.steps;
    }
  }
  KeptSteps* oldest = &steps_table.entries[0];
  for (KeptSteps& entry : steps_table.entries)
    if (entry.last_use < oldest->last_use) oldest = &entry;
  steps_table.last = static_cast<std::size_t>(oldest - steps_table.entries);
  oldest->used = false;  // until its steps are whole (sum_factors may throw)
  cut_steps(oldest->steps, H, per_step, sampler, t1, t2, dt, tol);
  oldest->key = key;
  oldest->used = true;
  oldest->last_use = ++steps_table.uses;
  return &oldest->steps;
}

}  // namespace korvex
