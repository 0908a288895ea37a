// The element-wise built-in functions: trigonometry in degrees, exponentials, rounding,
// divisors and random values.
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "korvex/Exceptions"
#include "korvex/Random"
#include "sim/input/BuiltinFunctions.h"
#include "sim/input/ParBlock.h"
#include "sim/input/Tokens.h"

using korvex::BaseList;
using korvex::Failed;
using korvex::InvalidParameter;
using korvex::List;

namespace numeric_functions_detail {

// Implements numeric built-ins whose evaluate methods append to the result list and leave what it
// already holds. Arguments are read by position without checking how many there are, so the caller
// must supply at least those a function needs. Rounding, random draws and integer pairs each go
// through a shared helper, while the other functions compute directly and several throw when the
// result is not a usable number.
constexpr double radians_per_degree = 0.017453292519943295;
constexpr double degrees_per_radian = 57.29577951308232;

// x rounded to a multiple of the step (second argument) through round_down, or x itself.
template <class Round>
void rounded(List<double>& result, const BaseList<double>& args, const char* message,
             Round round_down) {
  if (args.size() == 1) {
    // Chopping also turns a negative zero, such as the ceiling of -0.5, into plain 0.
    result.push_back(chop_small(round_down(args(0))));
    return;
  }
  const double step = args(1);
  // Only an exact zero is refused; a negative step is valid and reverses the direction, so floor
  // of 7 with step -2 goes from -3.5 to -4 and gives 8.
  if (step == 0.0) throw Failed(message);
  // The quotient is rounded, then scaled back: floor of 7 with step 2 goes from 3.5 to 3 and gives
  // 6.
  result.push_back(chop_small(round_down(args(0) / step)) * step);
}

// n draws (1 with one argument) of draw(x).
template <class Draw>
void random_values(List<double>& result, const BaseList<double>& args, const char* message,
                   Draw draw) {
  const double x = args(0);
  const int n = args.size() > 1 ? round_to_int(args(1)) : 1;
  // A count of 0 is allowed and appends nothing. The test must precede the cast to size_t, which
  // would make a negative count huge.
  if (n < 0) throw InvalidParameter(message);
  result.reserve(result.size() + static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) result.push_back(draw(x));
}

}  // namespace numeric_functions_detail

using namespace numeric_functions_detail;

// The limit itself is kept, and NaN passes through because the comparison is false for it.
double chop_small(double x) { return std::fabs(x) < 1e-8 ? 0.0 : x; }

void integer_pair_arguments(int& a, int& b, const BaseList<double>& args, const char* name) {
  a = round_to_int(args(0));
  b = round_to_int(args(1));
  // Tested after conversion, so the check holds for the integers that gcd and lcm really receive.
  if (a == 0 || b == 0) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, "arguments to %s must be non-zero integers", name);
    throw InvalidParameter(buffer);
  }
}

void FunctionSin::evaluate(List<double>& result, const BaseList<double>& args) const {
  result.push_back(std::sin(args(0) * radians_per_degree));
}

void FunctionCos::evaluate(List<double>& result, const BaseList<double>& args) const {
  result.push_back(std::cos(args(0) * radians_per_degree));
}

// At 90 the radian value is not exactly a quarter turn, so the result is a finite number of about
// 1.6e16 and no error is raised.
void FunctionTan::evaluate(List<double>& result, const BaseList<double>& args) const {
  result.push_back(std::tan(args(0) * radians_per_degree));
}

void FunctionAsin::evaluate(List<double>& result, const BaseList<double>& args) const {
  const double angle = std::asin(args(0));
  // An argument outside -1 to 1 shows up as NaN, so testing the result covers the range check;
  // asin of 1 gives 90.
  if (std::isnan(angle)) throw InvalidParameter("asin");
  result.push_back(angle * degrees_per_radian);
}

void FunctionAcos::evaluate(List<double>& result, const BaseList<double>& args) const {
  const double angle = std::acos(args(0));
  if (std::isnan(angle)) throw InvalidParameter("acos");
  result.push_back(angle * degrees_per_radian);
}

void FunctionAtan::evaluate(List<double>& result, const BaseList<double>& args) const {
  // With two arguments the first is y and the second x, which places the angle in the right
  // quadrant: (1, -1) gives 135, while a single -1 gives -45.
  const double angle = args.size() == 1 ? std::atan(args(0)) : std::atan2(args(0), args(1));
  result.push_back(angle * degrees_per_radian);
}

void FunctionExp::evaluate(List<double>& result, const BaseList<double>& args) const {
  const double value = std::exp(args(0));
  // Catches overflow to infinity, from an argument of about 709.8 upwards; underflow to 0 is
  // accepted.
  if (value > DBL_MAX) throw Failed("exp");
  result.push_back(value);
}

void FunctionLn::evaluate(List<double>& result, const BaseList<double>& args) const {
  const double value = std::log(args(0));
  // The logarithm of 0 is returned as -HUGE_VAL, which is reported instead of being stored.
  if (value == -HUGE_VAL) throw Failed("ln");
  result.push_back(value);
}

void FunctionSqrt::evaluate(List<double>& result, const BaseList<double>& args) const {
  const double value = std::sqrt(args(0));
  if (std::isnan(value)) throw InvalidParameter("sqrt");
  result.push_back(value);
}

void FunctionAbs::evaluate(List<double>& result, const BaseList<double>& args) const {
  result.push_back(std::fabs(args(0)));
}

void FunctionSign::evaluate(List<double>& result, const BaseList<double>& args) const {
  const double x = args(0);
  // Values within 1e-8 of zero count as zero: 5e-9 gives 0, -0.2 gives -1.
  result.push_back(chop_small(x) == 0.0 ? 0.0 : (x < 0.0 ? -1.0 : 1.0));
}

void FunctionFloor::evaluate(List<double>& result, const BaseList<double>& args) const {
  rounded(result, args, "floor: divide by zero", [](double x) { return std::floor(x); });
}

void FunctionCeil::evaluate(List<double>& result, const BaseList<double>& args) const {
  rounded(result, args, "ceil: divide by zero", [](double x) { return std::ceil(x); });
}

void FunctionRound::evaluate(List<double>& result, const BaseList<double>& args) const {
  // Halves go up, not away from zero: 2.5 becomes 3 and -2.5 becomes -2.
  rounded(result, args, "round: divide by zero", [](double x) { return std::floor(x + 0.5); });
}

void FunctionGcd::evaluate(List<double>& result, const BaseList<double>& args) const {
  int a, b;
  integer_pair_arguments(a, b, args, "gcd");
  result.push_back(gcd(a, b));
}

void FunctionLcm::evaluate(List<double>& result, const BaseList<double>& args) const {
  int a, b;
  integer_pair_arguments(a, b, args, "lcm");
  result.push_back(lcm(a, b));
}

// The first argument is handed to the generator at every draw; the optional second one is the
// number of values appended.
void FunctionRandom::evaluate(List<double>& result, const BaseList<double>& args) const {
  random_values(result, args, "random: count must be >=0", korvex::random_uniform);
}

void FunctionNoise::evaluate(List<double>& result, const BaseList<double>& args) const {
  random_values(result, args, "noise: count must be >=0", korvex::random_gaussian);
}
