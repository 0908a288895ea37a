// korvex/minimiser/detail/Evaluator.h: the minimisers' view of a function as a function
// of the internal coordinates of the free parameters, with a call budget.
#ifndef KORVEX_MINIMISER_SOURCE
#error "korvex/minimiser/detail/Evaluator.h belongs to the minimiser sources only"
#endif
#ifndef KORVEX_MINIMISER_DETAIL_EVALUATOR_H
#define KORVEX_MINIMISER_DETAIL_EVALUATOR_H

#include <cstddef>
#include <vector>

#include "korvex/minimiser/FCNBase"
#include "korvex/minimiser/FunctionMinimum"
#include "korvex/minimiser/MnUserParameters"

namespace korvex::minimiser::detail {

// Thrown instead of a call beyond the limit; caught by the minimiser that made the call.
struct CallLimitReached {};

class Evaluator {
 public:
  // Checks the arguments (see ModularFunctionMinimizer::minimize); context names the caller.
  Evaluator(const FCNBase& fcn, const MnUserParameters& parameters, int maxcalls, double tolerance,
            const char* context);

  // Number of free parameters, the length of every internal vector.
  size_t size() const { return free_.size(); }
  // Internal start values and initial steps of the free parameters.
  const std::vector<double>& start() const { return start_; }
  const std::vector<double>& steps() const { return steps_; }
  double up() const { return up_; }
  // Convergence threshold: 0.001 * tolerance * up.
  double threshold() const { return threshold_; }
  int calls() const { return calls_; }
  int remaining() const { return maxcalls_ - calls_; }

  // The function at the internal point; throws CallLimitReached when no call is left.
  double operator()(const std::vector<double>& internal);

  // The result at the internal point with internal errors; at the best point evaluated
  // instead when that has a lower value, so the result is never worse than a point seen.
  FunctionMinimum result(const std::vector<double>& internal, const std::vector<double>& errors,
                         double fval, double edm, bool valid, bool reached_call_limit) const;

 private:
  const FCNBase& fcn_;
  MnUserParameters parameters_;
  std::vector<size_t> free_;  // indices of the free parameters
  std::vector<double> start_, steps_;
  std::vector<double> external_;  // every parameter's value, handed to fcn
  double up_, threshold_;
  std::vector<double> best_;  // internal point of the lowest finite value evaluated
  double best_value_;
  int maxcalls_, calls_ = 0;
};

}  // namespace korvex::minimiser::detail

#endif
