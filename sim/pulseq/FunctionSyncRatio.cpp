// The expression function sync_ratio and its tables of ratios by cycle count.
#include "sim/pulseq/FunctionSyncRatio.h"

#include <cmath>
#include <iostream>
#include <map>
#include <set>
#include <string>

#include "korvex/Exceptions"
#include "sim/input/FunctionTable.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/Tokens.h"

namespace {

// Finds the fraction of small whole numbers nearest a real number and offers the search to input
// expressions. FunctionSyncRatio::evaluate checks its arguments and calls sync, which looks the
// number up in a sorted set from ratios_over and compares the entries on either side. The sets
// hold only values up to 1, so a larger number is searched through its reciprocal. Each set is
// built on the first request for its cycle count and kept in a static map for later calls.
constexpr int max_sync_cycles = 1000;

// Ordering by value alone makes 2/4 and 1/2 equivalent, so the set holds one entry per value.
struct by_value {
  bool operator()(const sync_ratio_t& a, const sync_ratio_t& b) const { return a.value < b.value; }
};
using ratio_set = std::set<sync_ratio_t, by_value>;

// The ratios j/i, 1 <= j <= i <= n, each value in its lowest terms (the first inserted).
const ratio_set& ratios_over(int n) {
  // The map is never destroyed and std::map does not move its nodes, so references returned
  // earlier stay valid when other counts are added.
  static auto& tables = *new std::map<int, ratio_set>;
  ratio_set& ratios = tables[n];
  // A finished table holds at least 1/1, so an empty one has not been built yet.
  if (!ratios.empty()) return ratios;
  ratios.insert(sync_ratio_t::of(1, 1));
  // Denominators must rise: 1/2 enters at i = 2, and 2/4 at i = 4 is then refused as a duplicate.
  // For n = 3 the set becomes 1/3, 1/2, 2/3, 1/1.
  for (int i = 2; i <= n; ++i)
    for (int j = i - 1; j >= 1; --j) ratios.insert(sync_ratio_t::of(j, i));
  if (verbose_general()) {
    std::cout << ratios.size() << " synchronisation ratios found over " << n << " cycles: ";
    if (verbose_level > 1 || ratios.size() <= 50)
      for (const sync_ratio_t& ratio : ratios) std::cout << ratio << ' ';
    std::cout << '\n';
  }
  return ratios;
}

}  // namespace

sync_ratio_t sync_ratio_t::inverse() const {
  if (!synchronised()) return unsynchronised(1.0 / value);
  return of(denominator, numerator);
}

std::ostream& operator<<(std::ostream& ostr, const sync_ratio_t& ratio) {
  return ostr << ratio.numerator << '/' << ratio.denominator << " (" << ratio.value << ')';
}

sync_ratio_t sync(int n, double r, double tolerance) {
  if (r > 1.0) {
    // The inner search takes the nearest reciprocal whatever its distance, because the tolerance
    // applies to r itself. For r = 1.7 and n = 4 it finds 2/3, inverted to 3/2; that is 0.2 from
    // r, so a tolerance of 0.1 rejects it.
    const sync_ratio_t found = sync(n, 1.0 / r, 1e6).inverse();
    return std::fabs(found.value - r) < tolerance ? found : sync_ratio_t::unsynchronised(r);
  }
  if (n < 0) throw korvex::InvalidParameter("sync");
  if (n == 0) return sync_ratio_t::unsynchronised(r);
  const ratio_set& ratios = ratios_over(n);
  auto above = ratios.lower_bound(sync_ratio_t::unsynchronised(r));
  if (above == ratios.end()) --above;  // only for a ratio that is not a number
  sync_ratio_t taken = *above;
  if (above != ratios.begin()) {
    const sync_ratio_t& below = *std::prev(above);
    // The strict comparison keeps the larger ratio on a tie: r = 0.75 with n = 2 lies 0.25 from
    // both 1/2 and 1/1, and 1/1 is taken.
    if (r - below.value < taken.value - r) taken = below;
  }
  return std::fabs(taken.value - r) < tolerance ? taken : sync_ratio_t::unsynchronised(r);
}

void FunctionSyncRatio::evaluate(korvex::List<double>& result, const korvex::BaseList<double>& args) const {
  const double r = args(0);
  double tolerance = 1e6;
  if (args.size() > 2) {
    tolerance = args(2);
    // Written as a negated range test so that a tolerance that is not a number is rejected too.
    if (!(tolerance > 0.0 && tolerance < 1.0)) input_error("invalid tolerance (must be >0 and <1)");
  }
  const int n = round_to_int(args(1));
  // The table of n cycles holds about 0.3 n^2 ratios: a count beyond any rotor and RF cycle
  // of use would take the memory and time of the run.
  if (n > max_sync_cycles)
    input_error("sync_ratio: number of synchronisation cycles (" + std::to_string(n) + ") above the maximum of " +
                std::to_string(max_sync_cycles));
  sync_ratio_t found;
  // For 0 cycles the default record, with denominator 0, gives [0, 0] without a search. A negative
  // count goes on to sync, which throws.
  if (n != 0) {
    found = sync(n, r, tolerance);
    if (verbose_general()) {
      if (found.synchronised())
        std::cout << "Synchronises " << r << " to " << found << '\n';
      else
        std::cout << "Ratio " << r << " not synchronised\n";
    }
  }
  result.push_back(found.synchronised() ? found.numerator : 0);
  result.push_back(found.synchronised() ? found.denominator : 0);
}

void register_sync_ratio() {
  // The argument count is fixed at construction, so each form needs its own object.
  static auto* const two = new FunctionSyncRatio(2);
  static auto* const three = new FunctionSyncRatio(3);
  declare_function("sync_ratio", 2, two);
  declare_function("sync_ratio", 3, three);
}
