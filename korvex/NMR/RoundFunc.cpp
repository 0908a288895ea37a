/*
 * Defines warnings about sequence timing, a functor that rounds values up to a grid, and a test
 * for nearly whole ratios. Two group warnings act as parents of the more specific ones.
 */
#include "korvex/NMR/RoundFunc"

#include <cmath>
#include <iostream>
#include <limits>

namespace korvex {

Warning<Failed> correct_partial_warning(
    "correct_partial not applicable with defined system Hamiltonian", &warning_root, 3, std::cerr);
Warning<Failed> transient_truncated_warning(
    "finite duration transient being truncated by overly short delay", &warning_root, 3, std::cerr);
// Defined ahead of its two children because objects at namespace scope are initialised in order of
// definition within a file.
Warning<Failed> sync_hint_warnings(&warning_root, 3);
Warning<Failed> no_unique_period_warning(
    "Synchronisation hint provided, but no unique sequence period", &sync_hint_warnings, 3,
    std::cerr);
Warning<Failed> sync_hint_multiple_warning(
    "Synchronisation hint was not multiple of RF and Hamiltonian periods!", &sync_hint_warnings, 3,
    std::cerr);
Warning<Failed> event_on_boundary_warning("Sequence: event exactly on boundary!", &warning_root, 3,
                                          std::cerr);
Warning<Failed> boundary_warnings(&warning_root, 3);

Warning<Failed>& start_sync_at_end_warning() {
  static Warning<Failed> warning("start synchronised event at end of sequence", &boundary_warnings,
                                 3, std::cerr);
  return warning;
}

Warning<Failed>& end_sync_at_start_warning() {
  static Warning<Failed> warning("end synchronised event at start of sequence", &boundary_warnings,
                                 3, std::cerr);
  return warning;
}

RoundFunc::RoundFunc(double resolution, double offset, double tolerance)
    : resolution_(resolution), offset_(offset), tolerance_(tolerance) {
  if (resolution < 0.0) throw InvalidParameter("RoundFunc::resolution");
}

double RoundFunc::operator()(double x) const {
  if (resolution_ == 0.0) return x;
  return std::ceil((x - tolerance_ - offset_) / resolution_) * resolution_ + offset_;
}

int check_sync(double ratio) {
  if (!(ratio > 0.0) || !std::isfinite(ratio)) throw InvalidParameter("check_sync");
  // Tested before the cast, since converting an out-of-range double to int is undefined.
  if (ratio + 0.5 >= static_cast<double>(std::numeric_limits<int>::max())) return 0;
  const int n = static_cast<int>(ratio + 0.5);
  // 3.0000005 gives 3, while 3.01 gives 0, meaning not synchronised.
  return std::fabs(ratio - n) <= 1e-6 ? n : 0;
}

}  // namespace korvex
