// Numbers as "%.*g" text without printf: the characters of the C library's snprintf for
// awkward values at every precision the writers use and for random bit patterns.
#include "korvex/text_numbers"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace korvex {
namespace text_numbers_test {

std::string formatted(double value, int precision) {
  char text[general_text_room];
  return std::string(text, format_general(text, value, precision));
}

std::string printed(double value, int precision) {
  char text[64];
  const int n = std::snprintf(text, sizeof text, "%.*g", precision, value);
  return std::string(text, std::size_t(n));
}

double from_bits(std::uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Subnormals, signed zeros, the change from fixed to exponent form at 1e-5 and at the
// precision, exponents of two and three digits, integers, numbers that round up into
// another decade, halves that round to even, and the non-finite values.
TEST(TextNumbers, AwkwardValuesAsSnprintfWritesThem) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  const double values[] = {0.0,
                           -0.0,
                           1.0,
                           -1.0,
                           0.5,
                           7.0,
                           10.0,
                           100000.0,
                           123456789.0,
                           1234567890.0,
                           1e9,
                           1e15,
                           9007199254740993.0,
                           4096.0,
                           -42.0,
                           1e-4,
                           1e-5,
                           0.0001,
                           0.00001,
                           9.9999999949e-5,
                           9.99999999e-5,
                           1.00000000e-5,
                           0.1,
                           0.2,
                           1.0 / 3.0,
                           -2.0 / 3.0,
                           0.9999999995,
                           0.99999999949999,
                           9.9999999950000001,
                           999999999.5,
                           999999998.5,
                           123456789.5,
                           123456788.5,
                           12345678.25,
                           0.123456789,
                           -7.25e-7,
                           9.99999999e+99,
                           1e100,
                           -1e100,
                           9.999999995e99,
                           1e-100,
                           1.5e300,
                           1.7976931348623157e308,
                           -1.7976931348623157e308,
                           2.2250738585072014e-308,
                           2.225073858507201e-308,
                           4.9406564584124654e-324,
                           -4.9406564584124654e-324,
                           1e-310,
                           3.14159e-320,
                           inf,
                           -inf,
                           nan,
                           -nan,
                           6.02214076e23,
                           -1.602176634e-19,
                           299792458.0,
                           2.5,
                           3.5,
                           0.125,
                           1e22,
                           1e23};
  for (int precision : {1, 2, 6, 9, 12, 14, 15, 16, 17}) {
    for (double value : values)
      EXPECT_EQ(formatted(value, precision), printed(value, precision))
          << "precision " << precision << ", value " << std::hexfloat << value;
  }
}

// Doubles of random bit patterns (every exponent, subnormals and NaN payloads among them),
// random values of signal size, and values at and beside the hard places of the short
// path: decimals of P + 1 digits ending in 5 (a rounding tie, or the nearest double on
// either side of one) and powers of ten and the values just below them, which round into
// the next decade.
TEST(TextNumbers, RandomValuesAsSnprintfWritesThem) {
  std::mt19937_64 engine(84);
  std::normal_distribution<double> signal(0.0, 1.0);
  std::uniform_int_distribution<int> exponent(-300, 300);
  int mismatches = 0;
  const auto check = [&](double value, int precision) {
    const std::string got = formatted(value, precision), want = printed(value, precision);
    if (got != want && mismatches++ < 10)
      ADD_FAILURE() << std::hexfloat << value << " precision " << precision << ": " << got
                    << " against " << want;
  };
  const auto with_neighbours = [&](double value, int precision) {
    check(value, precision);
    check(std::nextafter(value, 0.0), precision);
    check(std::nextafter(value, std::numeric_limits<double>::infinity()), precision);
    check(-value, precision);
  };
  for (int i = 0; i < 30000; i++) {
    const double random_bits = from_bits(engine());
    for (int precision : {9, 12}) {
      check(random_bits, precision);
      check(signal(engine) * 1e3, precision);
      check(signal(engine) * 1e-7, precision);
      // P + 1 digits, the last a 5, at a random decimal exponent.
      const std::uint64_t tens = precision == 9 ? 1000000000ULL : 1000000000000ULL;
      const std::uint64_t digits = (tens + engine() % (9 * tens)) / 10 * 10 + 5;
      char text[64];
      std::snprintf(text, sizeof text, "%llue%d", static_cast<unsigned long long>(digits),
                    exponent(engine));
      with_neighbours(std::strtod(text, nullptr), precision);
      const int e = exponent(engine);
      with_neighbours(std::pow(10.0, e), precision);
      with_neighbours((std::pow(10.0, precision) - 0.5) * std::pow(10.0, e % 280), precision);
    }
  }
}

// The longest texts fit the room stated.
TEST(TextNumbers, LongestTextsFitTheRoom) {
  const double values[] = {-1.2345678901234567e-300, -0.00012345678901234567,
                           -std::numeric_limits<double>::denorm_min(),
                           -std::numeric_limits<double>::max()};
  for (double value : values) {
    const std::string text = printed(value, 17);
    EXPECT_LT(text.size(), general_text_room) << text;
    EXPECT_EQ(formatted(value, 17), text);
  }
}

}  // namespace text_numbers_test
}  // namespace korvex
