// Variable-metric (quasi-Newton) minimisation in the internal parameter coordinates.
#define KORVEX_MINIMISER_SOURCE
#include "korvex/minimiser/VariableMetricMinimizer"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "korvex/minimiser/detail/Evaluator.h"

namespace korvex::minimiser {

namespace {

using detail::CallLimitReached;
using detail::Evaluator;

constexpr double not_estimated = std::numeric_limits<double>::quiet_NaN();
// Finite-difference steps as fractions of the current error estimate.
constexpr double gradient_fraction = 1e-4;
constexpr double hessian_fraction = 0.02;
// Second-derivative matrices computed at most per minimisation.
constexpr int max_hessian_rounds = 3;

// Inverts the symmetric n x n matrix a in place by Gauss-Jordan elimination; false (a then
// spoiled) when it is not positive definite or close to singular.
bool invert_positive_definite(std::vector<double>& a, size_t n, std::vector<double>& diagonal) {
  for (size_t k = 0; k < n; ++k) diagonal[k] = a[k * n + k];
  for (size_t k = 0; k < n; ++k) {
    double* row = &a[k * n];
    const double pivot = row[k];
    if (!(pivot > 1e-10 * diagonal[k]) || !std::isfinite(pivot)) return false;
    row[k] = 1.0;
    for (size_t j = 0; j < n; ++j) row[j] /= pivot;
    for (size_t i = 0; i < n; ++i) {
      if (i == k) continue;
      double* other = &a[i * n];
      const double factor = other[k];
      other[k] = 0.0;
      for (size_t j = 0; j < n; ++j) other[j] -= factor * row[j];
    }
  }
  return true;
}

// One minimisation. Every vector is sized at construction, so the iterations allocate
// nothing. V is the inverse second-derivative matrix, x the current point, f its value.
class VariableMetricRun {
 public:
  VariableMetricRun(Evaluator& evaluate, unsigned strategy)
      : evaluate_(evaluate),
        strategy_(strategy),
        n_(evaluate.size()),
        x_(evaluate.start()),
        trial_(x_),
        g_(n_),
        g2_(n_),
        d_(n_),
        s_(n_),
        y_(n_),
        vy_(n_),
        work_(n_),
        v_(n_ * n_),
        hessian_(n_ * n_) {}

  FunctionMinimum run();

 private:
  double& v(size_t i, size_t j) { return v_[i * n_ + j]; }
  double sigma(size_t i) const;
  double difference_step(size_t i, double fraction) const;
  bool gradient();
  void restart_matrix();
  double distance() const;
  double value_at(double alpha);
  bool negligible(double alpha) const;
  bool line_search(double slope);
  void update_matrix();
  size_t hessian_calls() const { return 2 * n_ + n_ * (n_ - 1) / 2; }
  enum class curvature { inverted, not_inverted, no_minimum };
  curvature hessian();
  FunctionMinimum finish(bool valid, bool reached_call_limit) const;

  Evaluator& evaluate_;
  const unsigned strategy_;
  const size_t n_;
  std::vector<double> x_, trial_, g_, g2_, d_, s_, y_, vy_, work_, v_, hessian_;
  double f_ = not_estimated;
  double f_start_ = not_estimated;
  double edm_ = not_estimated;
};

// The error estimate sqrt(2 up V_ii), or the initial step while V gives none.
double VariableMetricRun::sigma(size_t i) const {
  const double vii = v_[i * n_ + i];
  return vii > 0.0 ? std::sqrt(2.0 * evaluate_.up() * vii) : evaluate_.steps()[i];
}

double VariableMetricRun::difference_step(size_t i, double fraction) const {
  return std::max(fraction * sigma(i), 1e-8 * (1.0 + std::abs(x_[i])));
}

// Central differences at x: the gradient g and the diagonal second derivatives g2. False
// when a value is not finite.
bool VariableMetricRun::gradient() {
  trial_ = x_;
  for (size_t i = 0; i < n_; ++i) {
    const double h = difference_step(i, gradient_fraction);
    trial_[i] = x_[i] + h;
    const double plus = evaluate_(trial_);
    const double step_up = trial_[i] - x_[i];
    trial_[i] = x_[i] - h;
    const double minus = evaluate_(trial_);
    const double step_down = x_[i] - trial_[i];
    trial_[i] = x_[i];
    if (!std::isfinite(plus) || !std::isfinite(minus)) return false;
    g_[i] = (plus - minus) / (step_up + step_down);
    g2_[i] = 2.0 * ((plus - f_) / step_up + (minus - f_) / step_down) / (step_up + step_down);
  }
  return true;
}

// V from the diagonal second derivatives, the initial steps where those are not positive.
void VariableMetricRun::restart_matrix() {
  std::fill(v_.begin(), v_.end(), 0.0);
  for (size_t i = 0; i < n_; ++i) {
    const double step = evaluate_.steps()[i];
    v(i, i) = g2_[i] > 0.0 ? 1.0 / g2_[i] : step * step / (2.0 * evaluate_.up());
  }
}

// The estimated distance to the minimum, 0.5 g^T V g.
double VariableMetricRun::distance() const {
  double sum = 0.0;
  for (size_t i = 0; i < n_; ++i)
    for (size_t j = 0; j < n_; ++j) sum += g_[i] * v_[i * n_ + j] * g_[j];
  return 0.5 * sum;
}

double VariableMetricRun::value_at(double alpha) {
  for (size_t i = 0; i < n_; ++i) trial_[i] = x_[i] + alpha * d_[i];
  return evaluate_(trial_);
}

bool VariableMetricRun::negligible(double alpha) const {
  for (size_t i = 0; i < n_; ++i)
    if (std::abs(alpha * d_[i]) > 1e-14 * (1.0 + std::abs(x_[i]))) return false;
  return true;
}

// Moves x along d to a point that lowers f by a sufficient fraction of slope (the
// directional derivative, negative). Tries the full step, then a longer one when the
// parabola through the values asks for it, else backtracks by parabolic interpolation.
bool VariableMetricRun::line_search(double slope) {
  double alpha = 1.0;
  for (int attempt = 0; attempt < 40 && !negligible(alpha); ++attempt) {
    double value = value_at(alpha);
    if (std::isfinite(value) && value <= f_ + 1e-4 * alpha * slope) {
      if (attempt == 0) {
        const double curvature = value - f_ - slope;
        const double longer = curvature > 0.0 ? -slope / (2.0 * curvature) : 8.0;
        if (longer > 2.0) {
          const double further = std::min(longer, 8.0);
          const double value_further = value_at(further);
          if (std::isfinite(value_further) && value_further < value) {
            alpha = further;
            value = value_further;
          }
        }
      }
      for (size_t i = 0; i < n_; ++i) x_[i] = x_[i] + alpha * d_[i];
      f_ = value;
      return true;
    }
    double next = 0.2 * alpha;
    if (std::isfinite(value)) {
      const double curvature = value - f_ - slope * alpha;
      next = std::clamp(-slope * alpha * alpha / (2.0 * curvature), 0.1 * alpha, 0.5 * alpha);
    }
    alpha = next;
  }
  return false;
}

// BFGS update of V from the step s and the gradient change y; skipped when s.y is not
// positive, which keeps V positive definite.
void VariableMetricRun::update_matrix() {
  double sy = 0.0;
  for (size_t i = 0; i < n_; ++i) sy += s_[i] * y_[i];
  if (!(sy > 0.0)) return;
  double yvy = 0.0;
  for (size_t i = 0; i < n_; ++i) {
    double sum = 0.0;
    for (size_t j = 0; j < n_; ++j) sum += v(i, j) * y_[j];
    vy_[i] = sum;
    yvy += y_[i] * sum;
  }
  const double scale = (sy + yvy) / (sy * sy);
  for (size_t i = 0; i < n_; ++i)
    for (size_t j = 0; j < n_; ++j)
      v(i, j) += scale * s_[i] * s_[j] - (vy_[i] * s_[j] + s_[i] * vy_[j]) / sy;
}

// V = the inverse of the second-derivative matrix from finite differences at x (central on
// the diagonal, forward off it), when that is positive definite; else V is unchanged and
// the result tells whether a diagonal element (or a value) failed, or only the inversion,
// as the differences of an ill-conditioned minimum can make it. A diagonal element of 0
// fails unless the function is flat (its value that of the start).
VariableMetricRun::curvature VariableMetricRun::hessian() {
  std::vector<double>& steps = vy_;
  std::vector<double>& plus = work_;
  trial_ = x_;
  for (size_t i = 0; i < n_; ++i) {
    const double h = difference_step(i, hessian_fraction);
    trial_[i] = x_[i] + h;
    plus[i] = evaluate_(trial_);
    steps[i] = trial_[i] - x_[i];
    trial_[i] = x_[i] - steps[i];
    const double minus = evaluate_(trial_);
    trial_[i] = x_[i];
    if (!std::isfinite(plus[i]) || !std::isfinite(minus)) return curvature::no_minimum;
    hessian_[i * n_ + i] = (plus[i] - 2.0 * f_ + minus) / (steps[i] * steps[i]);
    // No curvature is a minimum only of a flat function, where nothing was gained.
    const double diagonal = hessian_[i * n_ + i];
    if (!(diagonal > 0.0) && !(diagonal == 0.0 && f_ == f_start_)) return curvature::no_minimum;
  }
  for (size_t i = 0; i < n_; ++i)
    for (size_t j = i + 1; j < n_; ++j) {
      trial_[i] = x_[i] + steps[i];
      trial_[j] = x_[j] + steps[j];
      const double both = evaluate_(trial_);
      trial_[i] = x_[i];
      trial_[j] = x_[j];
      if (!std::isfinite(both)) return curvature::no_minimum;
      const double h = (both - plus[i] - plus[j] + f_) / (steps[i] * steps[j]);
      hessian_[i * n_ + j] = hessian_[j * n_ + i] = h;
    }
  if (!invert_positive_definite(hessian_, n_, work_)) return curvature::not_inverted;
  v_ = hessian_;
  return curvature::inverted;
}

FunctionMinimum VariableMetricRun::finish(bool valid, bool reached_call_limit) const {
  std::vector<double> errors(n_);
  for (size_t i = 0; i < n_; ++i) errors[i] = sigma(i);
  return evaluate_.result(x_, errors, f_, edm_, valid, reached_call_limit);
}

FunctionMinimum VariableMetricRun::run() {
  for (size_t i = 0; i < n_; ++i) {
    const double step = evaluate_.steps()[i];
    v(i, i) = step * step / (2.0 * evaluate_.up());
  }
  try {
    f_ = evaluate_(x_);
    f_start_ = f_;
    if (!std::isfinite(f_)) return finish(false, false);
    if (n_ == 0) {
      edm_ = 0.0;
      return finish(true, false);
    }
    if (!gradient()) return finish(false, false);
    restart_matrix();
    edm_ = distance();
    bool restarted = true;  // V not updated since its last restart
    int hessian_rounds = 0;
    for (;;) {
      if (edm_ < evaluate_.threshold()) {
        // Second derivatives only with room left for them and the final Newton step.
        if (strategy_ == 0 || hessian_rounds == max_hessian_rounds ||
            size_t(evaluate_.remaining()) < hessian_calls() + 1)
          break;
        ++hessian_rounds;
        const curvature found = hessian();
        if (found == curvature::no_minimum) {
          // A second derivative that is not positive shows no minimum here (a descent
          // without end, its gradient lost in rounding, has none): the matrix starts again
          // from the diagonal, and after the last round the run fails.
          if (hessian_rounds == max_hessian_rounds) return finish(false, false);
          restart_matrix();
          restarted = true;
          edm_ = distance();
          continue;
        }
        if (found == curvature::not_inverted) break;
        edm_ = distance();
        restarted = false;
        if (edm_ < evaluate_.threshold()) break;
      }
      double slope = 0.0;
      for (size_t i = 0; i < n_; ++i) {
        double sum = 0.0;
        for (size_t j = 0; j < n_; ++j) sum -= v(i, j) * g_[j];
        d_[i] = sum;
        slope += g_[i] * sum;
      }
      s_ = x_;
      y_ = g_;
      if (!(slope < 0.0) || !line_search(slope)) {
        // No descent from here: restart V once, then give up.
        if (restarted) return finish(false, false);
        restart_matrix();
        restarted = true;
        edm_ = distance();
        continue;
      }
      edm_ = not_estimated;
      if (!gradient()) return finish(false, false);
      for (size_t i = 0; i < n_; ++i) {
        s_[i] = x_[i] - s_[i];
        y_[i] = g_[i] - y_[i];
      }
      update_matrix();
      restarted = false;
      edm_ = distance();
    }
    // One Newton step from the converged point, whose value the result takes when it is
    // lower: the stopping rule bounds the distance to the minimum in the function value
    // only, so the point can lie as far from the minimum as the square root of the
    // threshold, while the step, near a minimum, lands much closer.
    if (evaluate_.remaining() > 0) {
      for (size_t i = 0; i < n_; ++i) {
        double sum = 0.0;
        for (size_t j = 0; j < n_; ++j) sum -= v(i, j) * g_[j];
        trial_[i] = x_[i] + sum;
      }
      evaluate_(trial_);
    }
    return finish(true, false);
  } catch (const CallLimitReached&) {
    return finish(false, true);
  }
}

}  // namespace

FunctionMinimum VariableMetricMinimizer::minimize(const FCNBase& fcn,
                                                  const MnUserParameters& parameters,
                                                  const MnStrategy& strategy, int maxcalls,
                                                  double tolerance) const {
  Evaluator evaluate(fcn, parameters, maxcalls, tolerance, "VariableMetricMinimizer::minimize");
  return VariableMetricRun(evaluate, strategy.strategy()).run();
}

}  // namespace korvex::minimiser
