// Nelder-Mead simplex minimisation in the internal parameter coordinates.
#define KORVEX_MINIMISER_SOURCE
#include "korvex/minimiser/SimplexMinimizer"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "korvex/minimiser/detail/Evaluator.h"

namespace korvex::minimiser {

namespace {

using detail::CallLimitReached;
using detail::Evaluator;

constexpr double worst_value = std::numeric_limits<double>::infinity();

// One minimisation over n + 1 vertices. A vertex and its value are stored together only
// after the value is known, so a stop at the call limit leaves a consistent simplex.
class SimplexRun {
 public:
  explicit SimplexRun(Evaluator& evaluate)
      : evaluate_(evaluate),
        n_(evaluate.size()),
        vertices_((n_ + 1) * n_),
        values_(n_ + 1, worst_value),
        centroid_(n_),
        reflected_(n_),
        trial_(n_) {}

  FunctionMinimum run();

 private:
  double* vertex(size_t k) { return vertices_.data() + k * n_; }
  // The function at trial_, not-finite values ranked worst.
  double value_of_trial();
  // trial_ = centroid + factor (centroid - worst vertex).
  void along(double factor);
  void replace_worst_by_trial(double value);
  void order();
  void shrink();
  double spread() const { return values_[worst_] - values_[best_]; }
  FunctionMinimum finish(bool valid, bool reached_call_limit);

  Evaluator& evaluate_;
  const size_t n_;
  std::vector<double> vertices_, values_, centroid_, reflected_, trial_;
  size_t best_ = 0, worst_ = 0, second_worst_ = 0;
};

double SimplexRun::value_of_trial() {
  const double value = evaluate_(trial_);
  return std::isfinite(value) ? value : worst_value;
}

void SimplexRun::along(double factor) {
  const double* worst = vertex(worst_);
  for (size_t i = 0; i < n_; ++i) trial_[i] = centroid_[i] + factor * (centroid_[i] - worst[i]);
}

void SimplexRun::replace_worst_by_trial(double value) {
  double* worst = vertex(worst_);
  for (size_t i = 0; i < n_; ++i) worst[i] = trial_[i];
  values_[worst_] = value;
}

// Finds the best, worst and second-worst vertices and the centroid of all but the worst.
void SimplexRun::order() {
  best_ = worst_ = 0;
  for (size_t k = 1; k <= n_; ++k) {
    if (values_[k] < values_[best_]) best_ = k;
    if (values_[k] >= values_[worst_]) worst_ = k;
  }
  second_worst_ = best_;
  for (size_t k = 0; k <= n_; ++k)
    if (k != worst_ && values_[k] >= values_[second_worst_]) second_worst_ = k;
  for (size_t i = 0; i < n_; ++i) centroid_[i] = 0.0;
  for (size_t k = 0; k <= n_; ++k) {
    if (k == worst_) continue;
    const double* point = vertex(k);
    for (size_t i = 0; i < n_; ++i) centroid_[i] += point[i] / double(n_);
  }
}

// Halves every vertex's distance from the best one.
void SimplexRun::shrink() {
  for (size_t k = 0; k <= n_; ++k) {
    if (k == best_) continue;
    double* point = vertex(k);
    const double* best = vertex(best_);
    for (size_t i = 0; i < n_; ++i) trial_[i] = best[i] + 0.5 * (point[i] - best[i]);
    const double value = value_of_trial();
    for (size_t i = 0; i < n_; ++i) point[i] = trial_[i];
    values_[k] = value;
  }
}

FunctionMinimum SimplexRun::finish(bool valid, bool reached_call_limit) {
  order();
  std::vector<double> best(vertex(best_), vertex(best_) + n_), extent(n_, 0.0);
  for (size_t k = 0; k <= n_; ++k)
    for (size_t i = 0; i < n_; ++i)
      extent[i] = std::max(extent[i], std::abs(vertex(k)[i] - best[i]));
  return evaluate_.result(best, extent, values_[best_], spread(), valid, reached_call_limit);
}

FunctionMinimum SimplexRun::run() {
  const std::vector<double>& start = evaluate_.start();
  try {
    trial_ = start;
    const double first = evaluate_(trial_);
    if (!std::isfinite(first))
      return evaluate_.result(start, evaluate_.steps(), first,
                              std::numeric_limits<double>::quiet_NaN(), false, false);
    for (size_t i = 0; i < n_; ++i) vertex(0)[i] = start[i];
    values_[0] = first;
    for (size_t k = 1; k <= n_; ++k) {
      trial_ = start;
      trial_[k - 1] += evaluate_.steps()[k - 1];
      // Unevaluated vertices sit on the start point, so the simplex stays consistent.
      for (size_t i = 0; i < n_; ++i) vertex(k)[i] = start[i];
      values_[k] = first;
      const double value = value_of_trial();
      for (size_t i = 0; i < n_; ++i) vertex(k)[i] = trial_[i];
      values_[k] = value;
    }
    if (n_ == 0) return finish(true, false);
    for (;;) {
      order();
      if (spread() < evaluate_.threshold()) {
        // Equal values need not mean a small simplex: vertices on either side of a minimum
        // tie. The centre of all vertices decides; clearly lower, the search goes on there.
        for (size_t i = 0; i < n_; ++i) {
          trial_[i] = 0.0;
          for (size_t k = 0; k <= n_; ++k) trial_[i] += vertex(k)[i] / double(n_ + 1);
        }
        const double centre = value_of_trial(), best = values_[best_];
        if (centre < best) replace_worst_by_trial(centre);
        if (!(best - centre > evaluate_.threshold())) return finish(true, false);
        continue;
      }
      along(1.0);
      const double reflected = value_of_trial();
      if (reflected < values_[best_]) {
        reflected_ = trial_;
        along(2.0);
        const double expanded = value_of_trial();
        if (expanded < reflected) {
          replace_worst_by_trial(expanded);
        } else {
          trial_ = reflected_;
          replace_worst_by_trial(reflected);
        }
        continue;
      }
      if (reflected < values_[second_worst_]) {
        replace_worst_by_trial(reflected);
        continue;
      }
      // Contract outside towards the reflection when it beat the worst vertex, else inside.
      const bool outside = reflected < values_[worst_];
      along(outside ? 0.5 : -0.5);
      const double contracted = value_of_trial();
      if (outside ? contracted <= reflected : contracted < values_[worst_]) {
        replace_worst_by_trial(contracted);
        continue;
      }
      shrink();
    }
  } catch (const CallLimitReached&) {
    return finish(false, true);
  }
}

}  // namespace

FunctionMinimum SimplexMinimizer::minimize(const FCNBase& fcn, const MnUserParameters& parameters,
                                           const MnStrategy&, int maxcalls,
                                           double tolerance) const {
  Evaluator evaluate(fcn, parameters, maxcalls, tolerance, "SimplexMinimizer::minimize");
  return SimplexRun(evaluate).run();
}

}  // namespace korvex::minimiser
