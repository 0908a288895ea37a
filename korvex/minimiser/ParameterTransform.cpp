// Bounded-variable transforms between external and internal parameter coordinates.
#include "korvex/minimiser/ParameterTransform"

#include <algorithm>
#include <cmath>

namespace korvex::minimiser {

namespace {

// Limits are imposed by a change of variable: a doubly limited parameter goes through a sine, a
// singly limited one through a square root, and an unlimited one passes unchanged. Values are
// first pulled inside the limits, where the two value functions undo each other. Steps and errors
// are converted by mapping both ends of an interval, not by derivatives.
double clamp_to_limits(const MinuitParameter& parameter, double external) {
  if (parameter.hasLowerLimit()) external = std::max(external, parameter.lowerLimit());
  if (parameter.hasUpperLimit()) external = std::min(external, parameter.upperLimit());
  return external;
}

}  // namespace

double internal_value(const MinuitParameter& parameter, double external) {
  const double x = clamp_to_limits(parameter, external);
  const double a = parameter.lowerLimit(), b = parameter.upperLimit();
  if (parameter.hasLowerLimit() && parameter.hasUpperLimit())
    return std::asin(std::clamp(2.0 * (x - a) / (b - a) - 1.0, -1.0, 1.0));
  // Clamping has made x - a at least 0, which keeps the root's argument from going negative. With
  // a = 0, x = 4 gives sqrt(24), and external_value turns that back into 4.
  if (parameter.hasLowerLimit()) return std::sqrt((x - a + 1.0) * (x - a + 1.0) - 1.0);
  if (parameter.hasUpperLimit()) return std::sqrt((b - x + 1.0) * (b - x + 1.0) - 1.0);
  return x;
}

double external_value(const MinuitParameter& parameter, double internal) {
  const double a = parameter.lowerLimit(), b = parameter.upperLimit();
  if (parameter.hasLowerLimit() && parameter.hasUpperLimit())
    return std::clamp(a + 0.5 * (b - a) * (std::sin(internal) + 1.0), a, b);
  if (parameter.hasLowerLimit()) return a - 1.0 + std::sqrt(internal * internal + 1.0);
  if (parameter.hasUpperLimit()) return b + 1.0 - std::sqrt(internal * internal + 1.0);
  return internal;
}

double internal_step(const MinuitParameter& parameter, double external, double error) {
  if (!parameter.hasLimits()) return error;
  const double centre = internal_value(parameter, external);
  const double up = internal_value(parameter, external + error);
  const double down = internal_value(parameter, external - error);
  // The larger move is taken because clamping can cancel one side: at 10 in [0, 10] with error 1,
  // up moves 0 and down about 0.64.
  return std::max(std::abs(up - centre), std::abs(down - centre));
}

double external_error(const MinuitParameter& parameter, double internal, double error) {
  if (!parameter.hasLimits()) return error;
  const double centre = external_value(parameter, internal);
  return 0.5 * (std::abs(external_value(parameter, internal + error) - centre) +
                std::abs(external_value(parameter, internal - error) - centre));
}

}  // namespace korvex::minimiser
