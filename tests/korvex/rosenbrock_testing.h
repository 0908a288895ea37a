// The Rosenbrock valley, the hard start shared by the minimiser and fitter tests: the
// function of (x, y) and the usual starting point.
#ifndef KORVEX_TESTS_ROSENBROCK_TESTING_H
#define KORVEX_TESTS_ROSENBROCK_TESTING_H

#include <vector>

#include "korvex/minimiser/MnUserParameters"

namespace korvex::testing {

// 100 (y - x^2)^2 + (1 - x)^2 of p = (x, y, ...), with its minimum 0 at (1, 1).
inline double rosenbrock(const std::vector<double>& p) {
  const double valley = p[1] - p[0] * p[0];
  return 100.0 * valley * valley + (1.0 - p[0]) * (1.0 - p[0]);
}

// x = -1.2 and y = 1, each with error 0.1.
inline minimiser::MnUserParameters rosenbrock_start() {
  minimiser::MnUserParameters parameters;
  parameters.add("x", -1.2, 0.1);
  parameters.add("y", 1.0, 0.1);
  return parameters;
}

}  // namespace korvex::testing

#endif
