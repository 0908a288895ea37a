// The eigensolver controls: defaults, the iteration limit read from the environment,
// the machine constants and the zeroing of small elements.
#include "korvex/eigensystem_control"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "korvex/Exceptions"

namespace korvex {
namespace eigensystem_control_test {

TEST(eigensystem_control, Defaults) {
  EXPECT_EQ(eigensystem_control.tolerance, 0.0);
  EXPECT_EQ(eigensystem_control.chop_tolerance, 0.0);
  EXPECT_FALSE(eigensystem_control.throw_exceptions);
  EXPECT_EQ(eigensystem_control.verbose, 0);
  EXPECT_EQ(eigensystem_control.chebyshev_iterations, 9u);
  EXPECT_EQ(eigensystem_control.nonorthogonal_warning.effective_type(), 2);
}

// Runs in a fresh process: the environment is read on the first call only. Exits 0 when
// the limit for n is expected, and also after a second call that finds the environment
// changed but still gives the first value.
[[noreturn]] void check_limit(const char* value, std::size_t n, std::size_t expected) {
  if (value)
    setenv("KVX_MAXITERATIONS_PER_EIGENVALUE", value, 1);
  else
    unsetenv("KVX_MAXITERATIONS_PER_EIGENVALUE");
  const std::size_t first = eigensystem_maxiterations(n);
  setenv("KVX_MAXITERATIONS_PER_EIGENVALUE", "1", 1);
  const std::size_t second = eigensystem_maxiterations(n);
  if (first != expected || second != expected) {
    std::fprintf(stderr, "limit %zu then %zu, expected %zu\n", first, second, expected);
    std::exit(1);
  }
  std::exit(0);
}

class eigensystem_maxiterations_env : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(eigensystem_maxiterations_env, AcceptedValues) {
  struct Case {
    const char* name;
    const char* value;
    std::size_t n, expected;
  };
  const Case cases[] = {
      {"unset", nullptr, 7, 70},
      {"empty", "", 7, 70},
      {"2.5 for 3x3: ceil(7.5)", "2.5", 3, 8},
      {"exact product", "2", 3, 6},
      {"trailing text ignored", "3x", 4, 12},
      {"largest accepted", "1e9", 2, 2000000000},
      {"saturates at the size_t range", "1e9", SIZE_MAX, SIZE_MAX},
      {"size 0", "4", 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EXIT(check_limit(c.value, c.n, c.expected), ::testing::ExitedWithCode(0), "^$")
        << c.name;
}

TEST_F(eigensystem_maxiterations_env, RefusedValuesWarnOnceAndUseTen) {
  const char* const refused[] = {"many", "0", "-3", "nan", "inf", "1e10", "-inf"};
  for (const char* value : refused)
    EXPECT_EXIT(check_limit(value, 5, 50), ::testing::ExitedWithCode(0),
                "^Warning: Failed to parse KVX_MAXITERATIONS_PER_EIGENVALUE as floating point "
                "number >0\n$")
        << value;
}

TEST(dlamch, Constants) {
  struct Case {
    char letter;
    double value;
  };
  const Case cases[] = {
      {'b', 2.0},
      {'e', 2.220446049250313e-16},
      {'E', 2.220446049250313e-16},
      {'l', 1024.0},
      {'m', -1021.0},
      {'n', 53.0},
      {'o', 1.7976931348623157e308},
      {'p', 4.440892098500626e-16},
      {'r', 1.0},
      {'u', 2.2250738585072014e-308},
      {'U', 2.2250738585072014e-308},
  };
  for (const Case& c : cases) EXPECT_EQ(dlamch(c.letter), c.value) << c.letter;
  // One step above the underflow threshold, and the same on every request.
  EXPECT_EQ(dlamch('s'), std::nextafter(2.2250738585072014e-308, 1.0));
  EXPECT_GT(dlamch('S'), dlamch('u'));
  EXPECT_EQ(dlamch('s'), dlamch('S'));
  try {
    dlamch('x');
    ADD_FAILURE() << "nothing thrown";
  } catch (const InvalidParameter& exc) {
    EXPECT_STREQ(exc.message(), "dlamch: unknown argument");
  }
}

TEST(chop_ip, ZeroesBelowTheTolerance) {
  complex z[] = {{1, 0}, {0.5, 0.5}, {0, -0.999}, {-1, 0}};
  chop_ip(4, z, 1.0);
  EXPECT_EQ(z[0], complex(1, 0));  // 1 is not below 1
  EXPECT_EQ(z[1], complex(0, 0));
  EXPECT_EQ(z[2], complex(0, 0));
  EXPECT_EQ(z[3], complex(-1, 0));

  double x[] = {-0.5, 1.0, 1e-13, -2.0};
  chop_ip(4, x, 1.0);
  EXPECT_EQ(x[0], 0.0);
  EXPECT_EQ(x[1], 1.0);
  EXPECT_EQ(x[2], 0.0);
  EXPECT_EQ(x[3], -2.0);

  double tiny[] = {1e-300, 0.0};
  chop_ip(2, tiny, 0.0);  // tolerance 0 changes nothing
  EXPECT_EQ(tiny[0], 1e-300);
}

}  // namespace eigensystem_control_test
}  // namespace korvex
