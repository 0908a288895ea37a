// The eigensolver control record, the iteration limit from the environment, dlamch and chop_ip.
#include "korvex/eigensystem_control"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace korvex {

namespace {

// Holds the settings shared by the eigensolver code and supplies its numeric limits. The iteration
// allowance is read from the environment on the first call that needs it, cached at file level and
// scaled by n, so later changes to the environment have no effect. The machine constants and the
// routines that zero small elements do not depend on that setting.
constexpr double default_iterations_per_eigenvalue = 10.0;
// Beyond this an allowance is taken for a mistake rather than a limit.
constexpr double largest_iterations_per_eigenvalue = 1e9;

// 0 until the environment has been read.
double iterations_per_eigenvalue = 0.0;

// An unset or empty variable gives the default silently, unusable text or an out-of-range number
// gives it with a warning. The result is always above zero, which leaves 0 free to mean not yet
// read.
double read_iterations_per_eigenvalue() {
  static Warning<Failed> parse_warning(
      "Failed to parse KVX_MAXITERATIONS_PER_EIGENVALUE as floating point number >0", &warning_root,
      3);
  const char* text = std::getenv("KVX_MAXITERATIONS_PER_EIGENVALUE");
  if (!text || !*text) return default_iterations_per_eigenvalue;
  double value;
  // NaN fails the comparison too.
  if (std::sscanf(text, "%lf", &value) != 1 || !(value > 0.0) ||
      !(value <= largest_iterations_per_eigenvalue)) {
    parse_warning.raise();
    return default_iterations_per_eigenvalue;
  }
  return value;
}

[[noreturn, gnu::noinline, gnu::cold]] void throw_unknown_letter() {
  throw InvalidParameter("dlamch: unknown argument");
}

}  // namespace

eigensystem_controller::eigensystem_controller()
    : nonorthogonal_warning("eigensystem: eigenvectors are not properly orthogonal", &warning_root,
                            3) {}

eigensystem_controller eigensystem_control;

std::size_t eigensystem_maxiterations(std::size_t n) {
  if (iterations_per_eigenvalue == 0.0)
    iterations_per_eigenvalue = read_iterations_per_eigenvalue();
  // A fractional allowance rounds up: 2.5 with n = 3 gives 7.5, then 8, then 8.5, which the cast
  // cuts to 8.
  const double total = std::ceil(iterations_per_eigenvalue * static_cast<double>(n)) + 0.5;
  // 2^64: the first double that no size_t holds.
  constexpr double beyond = 18446744073709551616.0;
  // Converting a double too large for size_t is undefined behaviour, so such a total saturates
  // instead.
  if (!(total < beyond)) return SIZE_MAX;
  return static_cast<std::size_t>(total);
}

double dlamch(char letter) {
  // The cast matters because tolower is undefined for negative values other than EOF.
  switch (std::tolower(static_cast<unsigned char>(letter))) {
    case 'b':
      return 2.0;
    case 'e':
      return 0x1p-52;
    case 'l':
      return 1024.0;
    case 'm':
      return -1021.0;
    case 'n':
      return 53.0;
    case 'o':
      return 1.7976931348623157e308;
    case 'p':
      return 0x1p-51;
    case 'r':
      return 1.0;
    case 's': {
      static const double safe_minimum = std::nextafter(0x1p-1022, 1.0);
      return safe_minimum;
    }
    case 'u':
      return 0x1p-1022;
    default:
      throw_unknown_letter();
  }
}

void chop_ip(std::size_t n, double* data, double tolerance) {
  if (tolerance == 0.0) return;
  for (std::size_t i = n; i-- > 0;)
    if (std::fabs(data[i]) < tolerance) data[i] = 0.0;
}

void chop_ip(std::size_t n, complex* data, double tolerance) {
  if (tolerance == 0.0) return;
  // Comparing squares avoids a square root per element: with tolerance 1e-3, 3e-4 + 4e-4i has
  // squared modulus 2.5e-7, below 1e-6, and becomes zero.
  const double squared = tolerance * tolerance;
  for (std::size_t i = n; i-- > 0;)
    if (norm(data[i]) < squared) data[i] = complex(0.0, 0.0);
}

}  // namespace korvex
