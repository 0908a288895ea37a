// Zaremba-Conroy-Wolfsberg powder sets: planar and spherical two-angle sets of Fibonacci
// sizes, the tabulated three-angle sets, and the translation between set indices and sizes.
#include "korvex/NMR/PowderMethod"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <tuple>

#include "korvex/Exceptions"
#include "korvex/NMR/detail/powder_axes.h"

namespace korvex {

namespace {

using std::numbers::pi;
// F(46), the largest Fibonacci number of an int, is the size of set 44.
constexpr int highest_fibonacci = 46;
constexpr int highest_zcw_index = highest_fibonacci - 2;

struct ZCW3Row {
  int M, g1, g2;
};

// Rows 1 to 41: count, alpha multiplier, gamma multiplier.
constexpr ZCW3Row zcw3_table[] = {
    {10, 3, 5},          {20, 3, 7},        {30, 7, 11},       {40, 3, 15},
    {50, 5, 13},         {100, 15, 47},     {150, 35, 63},     {200, 55, 81},
    {300, 89, 137},      {400, 127, 187},   {500, 97, 229},    {600, 103, 265},
    {700, 145, 223},     {800, 189, 257},   {900, 233, 355},   {1000, 313, 477},
    {1100, 523, 391},    {1200, 573, 181},  {1300, 447, 191},  {1400, 159, 553},
    {1500, 139, 621},    {1600, 205, 551},  {1700, 321, 789},  {1800, 291, 481},
    {1900, 671, 829},    {2000, 297, 479},  {2100, 395, 993},  {2200, 697, 887},
    {2300, 527, 827},    {2400, 549, 841},  {2500, 363, 917},  {2750, 739, 1131},
    {3000, 637, 933},    {3500, 647, 1069}, {4000, 403, 945},  {4500, 437, 1555},
    {5000, 1197, 1715},  {6000, 531, 1891}, {7000, 1889, 2747}, {10000, 3189, 4713},
    {50000, 9027, 14857},
};
// Indices count these rows from one, index 0 being the single orientation, so row N sits at
// zcw3_table[N - 1].
constexpr int zcw3_rows = sizeof zcw3_table / sizeof zcw3_table[0];
static_assert(zcw3_rows == 41);

// (i g) mod M, refusing an i g that would not fit before forming it.
std::size_t index_product(std::size_t i, int g, int M, const char* context) {
  const std::size_t multiplier = static_cast<std::size_t>(g);
  // Unsigned multiplication would wrap silently and leave a wrong remainder, so the limit is
  // tested by division; the test for zero keeps that division defined.
  if (multiplier != 0 && i > SIZE_MAX / multiplier) throw InternalError(context);
  return (i * multiplier) % static_cast<std::size_t>(M);
}

// Sum of sin((j + offset) step) over the M values of a linear beta axis.
double sine_sum(int M, const detail::powder_axis& beta) {
  double sum = 0.0;
  for (int j = 0; j < M; j++) sum += std::sin((j + beta.offset) * beta.step);
  return sum;
}

// Hands N back so that the check can sit inside an expression, and throws under the caller's
// context before fibonacci could refuse the number with its own message.
int checked_zcw_index(int N, const char* context) {
  if (N < 0 || N > highest_zcw_index) throw InvalidParameter(context);
  return N;
}

}  // namespace

// Adds up from F(1) = F(2) = 1, with F(0) = 0. F(46) = 1836311903 still fits a 32-bit int but
// F(47) = 2971215073 does not, hence the upper limit.
int fibonacci(int k) {
  if (k < 0) throw InvalidParameter("fibonacci");
  if (k > highest_fibonacci) throw InvalidParameter("fibonacci: result too large");
  int previous = 0, current = 0;
  for (int i = 1; i <= k; i++) {
    // Both running values start at zero, so the first two terms are set to 1; their sum would stay
    // zero for ever.
    const int next = (i <= 2) ? 1 : previous + current;
    previous = current;
    current = next;
  }
  return current;
}

// Answers 0 for an index out of range where the constructors throw. Index 0 gives F(2) = 1 and
// index 5 gives F(7) = 13.
long zcw_count(int N) {
  if (N < 0 || N > highest_zcw_index) return 0;
  return fibonacci(N + 2);
}

// Inverse of zcw_count, with -1 for a count that is no set size. A count of 13 passes 2, 3, 5 and
// 8 and returns 5.
int zcw_index(long count) {
  if (count == 1) return 0;
  for (int N = 1; N <= highest_zcw_index; N++) {
    const long size = fibonacci(N + 2);
    if (size == count) return N;
    // Sizes grow with N, so once one exceeds the count no later one can match: a count of 10 stops
    // at 13.
    if (size > count) break;
  }
  return -1;
}

long zcw3_count(int N) {
  if (N == 0) return 1;
  if (N < 0 || N > zcw3_rows) return 0;
  return zcw3_table[N - 1].M;
}

// Inverse of zcw3_count, -1 meaning that no row has this count. The binary search relies on the
// table rows staying in ascending order of M. A count of 100 is found at offset 5 and returns
// index 6.
int zcw3_index(long count) {
  if (count == 1) return 0;
  const ZCW3Row* end = zcw3_table + zcw3_rows;
  const ZCW3Row* row = std::lower_bound(
      zcw3_table, end, count, [](const ZCW3Row& r, long c) { return r.M < c; });
  return (row != end && row->M == count) ? static_cast<int>(row - zcw3_table) + 1 : -1;
}

namespace {

// The size of Fibonacci set N, F(N + 2); context names a bad N.
std::size_t fibonacci_size(int N, const char* context) {
  return static_cast<std::size_t>(fibonacci(checked_zcw_index(N, context) + 2));
}

// g = F(N) and M = F(N + 2) of Fibonacci set N > 0, and its alpha axis.
detail::powder_axis fibonacci_alpha(int N, int range, int offset, int& g, int& M) {
  // Fills g and M by reference as well as returning the axis, so a caller must run it before using
  // either value.
  g = fibonacci(N);
  M = fibonacci(N + 2);
  return detail::make_alpha_axis(M, range, offset);
}

void store_axes(const detail::powder_axis& alpha, const detail::powder_axis& beta,
                double& alpha_step, double& alpha_offset, double& beta_step, double& beta_offset) {
  alpha_step = alpha.step;
  alpha_offset = alpha.offset;
  beta_step = beta.step;
  beta_offset = beta.offset;
}

}  // namespace

// The size is worked out in the base initialiser, so a bad N throws before the body runs. For N =
// 5, g = 5 and M = 13.
PlanarZCW::PlanarZCW(int N, int range, int offset)
    : PowderMethod(fibonacci_size(N, "PlanarZCW (n)"), N ? 2 : 0) {
  if (N == 0) return;
  // This call sets M_, which the beta axis and the normalisation below need.
  const detail::powder_axis alpha = fibonacci_alpha(N, range, offset, g_, M_);
  const detail::powder_axis beta = detail::make_powder_axis(M_, betamax(range), offset);
  store_axes(alpha, beta, alpha_step_, alpha_offset_, beta_step_, beta_offset_);
  // (i g) mod M runs over every j once, g and M being coprime.
  normalisation_ = 1.0 / sine_sum(M_, beta);
}

void PlanarZCW::index_to_orientation(Euler& E, double& weight, std::size_t index) const {
  // M_ of zero marks the one-point set: its weight is the whole and E is left as the caller passed
  // it.
  if (M_ == 0) {
    weight = 1.0;
    return;
  }
  E.alpha = (static_cast<double>(index) + alpha_offset_) * alpha_step_;
  // With g = 5 and M = 13, index 3 gives j = 15 mod 13 = 2, so alpha advances steadily while beta
  // jumps about its range.
  const std::size_t j = index_product(index, g_, M_, "PlanarZCW::getbeta");
  E.beta = (static_cast<double>(j) + beta_offset_) * beta_step_;
  // Dividing by the sum of the sines makes the weights of all M points add up to one.
  weight = std::sin(E.beta) * normalisation_;
}

SphericalZCW::SphericalZCW(int N, int range, int offset)
    : PowderMethod(fibonacci_size(N, "SphericalZCW (n)"), N ? 2 : 0) {
  if (N == 0) return;
  const detail::powder_axis alpha = fibonacci_alpha(N, range, offset, g_, M_);
  // The axis is linear in cos beta here, so the range is rescaled to a span of cosines: a betamax
  // of pi/2 becomes 1 and one of pi becomes 2.
  const detail::powder_axis beta = detail::make_powder_axis(M_, betamax(range) * 2.0 / pi, offset);
  store_axes(alpha, beta, alpha_step_, alpha_offset_, beta_step_, beta_offset_);
  // Even steps in cos beta cover equal areas of the sphere, so the points share one weight and no
  // sine is needed.
  normalisation_ = 1.0 / M_;
}

void SphericalZCW::index_to_orientation(Euler& E, double& weight, std::size_t index) const {
  if (M_ == 0) {
    weight = 1.0;
    return;
  }
  // The roles are the reverse of the planar set: the scrambled j drives alpha, while the index
  // itself steps through cos beta.
  const std::size_t j = index_product(index, g_, M_, "SphericalZCW::getbeta");
  E.alpha = (static_cast<double>(j) + alpha_offset_) * alpha_step_;
  E.beta = detail::beta_from_cos_axis((static_cast<double>(index) + beta_offset_) * beta_step_);
  weight = normalisation_;
}

namespace {

// N, range, offset and gamma-independent: the sine sum depends on the beta axis alone.
std::size_t zcw3_size(int N, double gamma_range) {
  // Written as a negation so that a NaN range is refused along with zero and negative ones.
  if (!(gamma_range > 0.0)) throw InvalidParameter("ZCW3 (gammamax)");
  if (N < 0 || N > zcw3_rows) throw InvalidParameter("ZCW3 (n)");
  return static_cast<std::size_t>(zcw3_count(N));
}

// N must be at least 1, as it picks row N - 1; the constructor returns early for N = 0.
double zcw3_normalisation(int N, int range, int offset, const detail::powder_axis& beta) {
  static std::map<std::tuple<int, int, int>, double> known;
  const auto key = std::make_tuple(N, range, offset);
  const auto found = known.find(key);
  if (found != known.end()) return found->second;
  // The sum takes M sines, 50000 for the last row, so it is kept for later sets built with the
  // same key.
  const double normalisation = 1.0 / sine_sum(zcw3_table[N - 1].M, beta);
  known.emplace(key, normalisation);
  return normalisation;
}

}  // namespace

ZCW3::ZCW3(int N, int range, int offset, double gamma_range)
    : PowderMethod(zcw3_size(N, gamma_range), 3) {
  if (N == 0) return;
  const ZCW3Row& row = zcw3_table[N - 1];
  M_ = row.M;
  g1_ = row.g1;
  g2_ = row.g2;
  const detail::powder_axis alpha = detail::make_alpha_axis(M_, range, offset);
  const detail::powder_axis beta = detail::make_powder_axis(M_, betamax(range), offset);
  store_axes(alpha, beta, alpha_step_, alpha_offset_, beta_step_, beta_offset_);
  gamma_step_ = gamma_range / M_;
  normalisation_ = zcw3_normalisation(N, range, offset, beta);
}

void ZCW3::index_to_orientation(Euler& E, double& weight, std::size_t index) const {
  if (M_ == 0) {
    weight = 1.0;
    return;
  }
  // In the row with M = 30 and multipliers 7 and 11, index 5 gives ja = 35 mod 30 = 5 and jg = 55
  // mod 30 = 25.
  const std::size_t ja = index_product(index, g1_, M_, "ZCW3::index_to_orientation");
  const std::size_t jg = index_product(index, g2_, M_, "ZCW3::index_to_orientation");
  E.alpha = (static_cast<double>(ja) + alpha_offset_) * alpha_step_;
  // Beta follows the index directly, so a full pass meets each beta value once, as the sum behind
  // the normalisation assumes.
  E.beta = (static_cast<double>(index) + beta_offset_) * beta_step_;
  // Gamma takes no offset: it starts at zero and, jg being at most M - 1, stays below the gamma
  // range.
  E.gamma = static_cast<double>(jg) * gamma_step_;
  weight = std::sin(E.beta) * normalisation_;
}

}  // namespace korvex
