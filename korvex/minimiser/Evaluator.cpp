// Argument checks, coordinate mapping and call counting shared by the minimisers.
#define KORVEX_MINIMISER_SOURCE
#include "korvex/minimiser/detail/Evaluator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "korvex/Exceptions"
#include "korvex/minimiser/ParameterTransform"

namespace korvex::minimiser::detail {

namespace {

// Stands between a minimiser, which works on a vector of unlimited internal coordinates, and the
// user's function, which expects every parameter in external form. The constructor checks the
// settings and splits the parameters into free and fixed ones; each call maps the free coordinates
// outwards, counts itself and remembers the lowest value seen. result maps a final point and its
// errors back into user parameters.
[[noreturn]] void refuse(const char* context, const char* problem) {
  throw InvalidParameter((std::string(context) + ": " + problem).c_str());
}

// The transforms are stationary at the limits (internal +-pi/2, or 0 for one limit), where
// the gradient vanishes whatever the function does: a start within a tenth of a step of
// such a point moves that far inside.
double off_the_limits(const MinuitParameter& parameter, double internal, double step) {
  // With a step of 0.2 the margin is 0.02, so a parameter with one limit that starts at internal 0
  // is moved to 0.02.
  const double margin = 0.1 * step;
  if (parameter.hasLowerLimit() && parameter.hasUpperLimit())
    return std::clamp(internal, -M_PI / 2 + margin, M_PI / 2 - margin);
  if (parameter.hasLimits()) return std::max(internal, margin);
  return internal;
}

}  // namespace

Evaluator::Evaluator(const FCNBase& fcn, const MnUserParameters& parameters, int maxcalls,
                     double tolerance, const char* context)
    : fcn_(fcn),
      parameters_(parameters),
      up_(fcn.errorDef()),
      best_value_(std::numeric_limits<double>::infinity()),
      maxcalls_(maxcalls) {
  if (maxcalls < 1) refuse(context, "call limit must be at least 1");
  // The negated comparison also refuses a NaN.
  if (!(tolerance > 0.0) || !std::isfinite(tolerance))
    refuse(context, "tolerance must be positive and finite");
  if (!(up_ > 0.0) || !std::isfinite(up_))
    refuse(context, "error definition must be positive and finite");
  // With a tolerance of 0.1 and an error definition of 1 this is 0.0001.
  threshold_ = 0.001 * tolerance * up_;
  external_.reserve(parameters.size());
  for (size_t i = 0; i < parameters.size(); ++i) {
    const MinuitParameter& parameter = parameters.parameter(i);
    // external_ has an entry for every parameter, while free_, start_ and steps_ cover the free
    // ones only. free_[k] gives the parameter that internal coordinate k belongs to.
    external_.push_back(parameter.value());
    if (parameter.isFixed()) continue;
    free_.push_back(i);
    const double step = internal_step(parameter, parameter.value(), parameter.error());
    start_.push_back(off_the_limits(parameter, internal_value(parameter, parameter.value()), step));
    steps_.push_back(step);
  }
}

double Evaluator::operator()(const std::vector<double>& internal) {
  // Checked before the call is counted, so the function runs at most maxcalls_ times.
  if (calls_ >= maxcalls_) throw CallLimitReached();
  // Fixed parameters keep the values the constructor stored.
  for (size_t k = 0; k < free_.size(); ++k)
    external_[free_[k]] = external_value(parameters_.parameter(free_[k]), internal[k]);
  ++calls_;
  const double value = fcn_(external_);
  // A NaN fails this comparison and so is never kept as the best value.
  if (value < best_value_) {
    best_value_ = value;
    best_ = internal;
  }
  return value;
}

FunctionMinimum Evaluator::result(const std::vector<double>& internal,
                                  const std::vector<double>& errors, double fval, double edm,
                                  bool valid, bool reached_call_limit) const {
  // The second clause covers a final value of NaN, for which the first comparison is false.
  const bool better_seen =
      best_value_ < fval || (!std::isfinite(fval) && std::isfinite(best_value_));
  // Reports the best point seen in place of a worse final one. The address test ends the
  // recursion, since the second call passes best_ itself. The errors and edm are handed on
  // unchanged.
  if (better_seen && &internal != &best_)
    return result(best_, errors, best_value_, edm, valid, reached_call_limit);
  MnUserParameters state(parameters_);
  for (size_t k = 0; k < free_.size(); ++k) {
    const MinuitParameter& parameter = parameters_.parameter(free_[k]);
    state.setValue(free_[k], external_value(parameter, internal[k]));
    // An error that cannot be estimated leaves the initial step in place.
    const double error = external_error(parameter, internal[k], errors[k]);
    if (error > 0.0 && std::isfinite(error)) state.setError(free_[k], error);
  }
  return FunctionMinimum(state, fval, edm, calls_, valid, reached_call_limit);
}

}  // namespace korvex::minimiser::detail
