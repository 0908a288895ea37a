// Doubles as "%.*g" text: a short exact path in double arithmetic for most values, and
// std::to_chars in its general form for the values it leaves.
#include "korvex/text_numbers"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace korvex {

namespace {

// 10^k for k = 0 .. 308, each correctly rounded (exact up to 10^22).
constexpr double tens[] = {
    1e0,   1e1,   1e2,   1e3,   1e4,   1e5,   1e6,   1e7,   1e8,   1e9,   1e10,  1e11,  1e12,
    1e13,  1e14,  1e15,  1e16,  1e17,  1e18,  1e19,  1e20,  1e21,  1e22,  1e23,  1e24,  1e25,
    1e26,  1e27,  1e28,  1e29,  1e30,  1e31,  1e32,  1e33,  1e34,  1e35,  1e36,  1e37,  1e38,
    1e39,  1e40,  1e41,  1e42,  1e43,  1e44,  1e45,  1e46,  1e47,  1e48,  1e49,  1e50,  1e51,
    1e52,  1e53,  1e54,  1e55,  1e56,  1e57,  1e58,  1e59,  1e60,  1e61,  1e62,  1e63,  1e64,
    1e65,  1e66,  1e67,  1e68,  1e69,  1e70,  1e71,  1e72,  1e73,  1e74,  1e75,  1e76,  1e77,
    1e78,  1e79,  1e80,  1e81,  1e82,  1e83,  1e84,  1e85,  1e86,  1e87,  1e88,  1e89,  1e90,
    1e91,  1e92,  1e93,  1e94,  1e95,  1e96,  1e97,  1e98,  1e99,  1e100, 1e101, 1e102, 1e103,
    1e104, 1e105, 1e106, 1e107, 1e108, 1e109, 1e110, 1e111, 1e112, 1e113, 1e114, 1e115, 1e116,
    1e117, 1e118, 1e119, 1e120, 1e121, 1e122, 1e123, 1e124, 1e125, 1e126, 1e127, 1e128, 1e129,
    1e130, 1e131, 1e132, 1e133, 1e134, 1e135, 1e136, 1e137, 1e138, 1e139, 1e140, 1e141, 1e142,
    1e143, 1e144, 1e145, 1e146, 1e147, 1e148, 1e149, 1e150, 1e151, 1e152, 1e153, 1e154, 1e155,
    1e156, 1e157, 1e158, 1e159, 1e160, 1e161, 1e162, 1e163, 1e164, 1e165, 1e166, 1e167, 1e168,
    1e169, 1e170, 1e171, 1e172, 1e173, 1e174, 1e175, 1e176, 1e177, 1e178, 1e179, 1e180, 1e181,
    1e182, 1e183, 1e184, 1e185, 1e186, 1e187, 1e188, 1e189, 1e190, 1e191, 1e192, 1e193, 1e194,
    1e195, 1e196, 1e197, 1e198, 1e199, 1e200, 1e201, 1e202, 1e203, 1e204, 1e205, 1e206, 1e207,
    1e208, 1e209, 1e210, 1e211, 1e212, 1e213, 1e214, 1e215, 1e216, 1e217, 1e218, 1e219, 1e220,
    1e221, 1e222, 1e223, 1e224, 1e225, 1e226, 1e227, 1e228, 1e229, 1e230, 1e231, 1e232, 1e233,
    1e234, 1e235, 1e236, 1e237, 1e238, 1e239, 1e240, 1e241, 1e242, 1e243, 1e244, 1e245, 1e246,
    1e247, 1e248, 1e249, 1e250, 1e251, 1e252, 1e253, 1e254, 1e255, 1e256, 1e257, 1e258, 1e259,
    1e260, 1e261, 1e262, 1e263, 1e264, 1e265, 1e266, 1e267, 1e268, 1e269, 1e270, 1e271, 1e272,
    1e273, 1e274, 1e275, 1e276, 1e277, 1e278, 1e279, 1e280, 1e281, 1e282, 1e283, 1e284, 1e285,
    1e286, 1e287, 1e288, 1e289, 1e290, 1e291, 1e292, 1e293, 1e294, 1e295, 1e296, 1e297, 1e298,
    1e299, 1e300, 1e301, 1e302, 1e303, 1e304, 1e305, 1e306, 1e307, 1e308,
};

constexpr std::uint64_t integer_tens[] = {1ULL,
                                          10ULL,
                                          100ULL,
                                          1000ULL,
                                          10000ULL,
                                          100000ULL,
                                          1000000ULL,
                                          10000000ULL,
                                          100000000ULL,
                                          1000000000ULL,
                                          10000000000ULL,
                                          100000000000ULL,
                                          1000000000000ULL,
                                          10000000000000ULL,
                                          100000000000000ULL,
                                          1000000000000000ULL};

// The fast path takes magnitudes in [1e-280, 1e280], where every power of ten it scales by
// is in the table, and precisions up to 15, where the scaled value stays below 10^15 < 2^50.
constexpr double fast_smallest = 1e-280;
constexpr double fast_largest = 1e280;
constexpr int fast_precision = 15;

// a 10^k with at most two roundings: that of 10^|k| (none up to 22) and that of the product
// or quotient, so the relative error is below 2.3e-16.
double times_ten_to(double a, int k) { return k >= 0 ? a * tens[k] : a / tens[-k]; }

// "00" .. "99".
constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the decimal digits of n, exactly count of them (leading zeros included), ending at
// end, two at a time; returns the first.
template <class Unsigned>
char* digits_before(char* end, Unsigned n, int count) {
  for (; count >= 2; count -= 2) {
    const unsigned pair = static_cast<unsigned>(n % 100);
    n /= 100;
    end -= 2;
    std::memcpy(end, digit_pairs + 2 * pair, 2);
  }
  if (count) *--end = char('0' + n);
  return end;
}

// printf's "%.Pg" of a finite value of magnitude a in the fast range, or null when the
// digits cannot be settled here. The P significant digits are N = round(a 10^(P-1-X)) for
// the decimal exponent X of a; the scaled value t is within 2.3e-16 t < 10^(P-15) / 4 of
// the exact one, so N is exact unless the fraction of t lies within 10^(P-15) of one half,
// the one case left to std::to_chars. When N reaches 10^P the digits are 1 0 ... 0 at X+1,
// exactly as for a value just below a power of ten; an estimate of X one too low (t of
// P+1 digits) is corrected before rounding.
char* fast_general(char* out, double a, int precision, bool negative) {
  // a = 1.f 2^(b - 1023) with a normal, so a in [2^(e-1), 2^e) for e = b - 1022.
  const int e = static_cast<int>(std::bit_cast<std::uint64_t>(a) >> 52) - 1022;
  // floor((e - 1) log10 2) as (e - 1) 78913 / 2^18, rounded down (the two agree for every
  // integer from -1100 to 1100): X itself or one less.
  int exponent = ((e - 1) * 78913) >> 18;
  double t = times_ten_to(a, precision - 1 - exponent);
  const double top = static_cast<double>(integer_tens[precision]);
  if (t >= top) {
    exponent++;
    t = times_ten_to(a, precision - 1 - exponent);
  }
  const double whole = static_cast<double>(static_cast<std::uint64_t>(t));  // floor, t > 0
  const double fraction = t - whole;                                        // exact: t below 2^50
  const double margin = static_cast<double>(integer_tens[precision]) * 1e-15;
  if (std::fabs(fraction - 0.5) <= margin) return nullptr;
  std::uint64_t n = static_cast<std::uint64_t>(whole) + (fraction > 0.5 ? 1 : 0);
  if (n >= integer_tens[precision]) {
    n /= 10;
    exponent++;
  }
  // The significant digits less their trailing zeros.
  int count = precision;
  while (count > 1 && n % 10 == 0) {
    n /= 10;
    count--;
  }
  char digits[fast_precision];
  char* const last = digits + count;
  const char* first = n <= 0xffffffffu ? digits_before(last, std::uint32_t(n), count)
                                       : digits_before(last, n, count);
  if (negative) *out++ = '-';
  if (exponent < -4 || exponent >= precision) {
    *out++ = *first++;
    if (first != last) {
      *out++ = '.';
      while (first != last) *out++ = *first++;
    }
    *out++ = 'e';
    *out++ = exponent < 0 ? '-' : '+';
    const int size = exponent < 0 ? -exponent : exponent;
    const int width = size >= 100 ? 3 : 2;
    digits_before(out + width, unsigned(size), width);
    return out + width;
  }
  if (exponent < 0) {
    *out++ = '0';
    *out++ = '.';
    for (int i = -1; i > exponent; i--) *out++ = '0';
    while (first != last) *out++ = *first++;
    return out;
  }
  for (int i = 0; i <= exponent; i++) *out++ = first != last ? *first++ : '0';
  if (first != last) {
    *out++ = '.';
    while (first != last) *out++ = *first++;
  }
  return out;
}

}  // namespace

char* format_general(char* out, double value, int precision) {
  const double a = std::fabs(value);
  if (precision >= 1 && precision <= fast_precision && a >= fast_smallest && a <= fast_largest) {
    if (char* end = fast_general(out, a, precision, std::signbit(value))) return end;
  }
  return std::to_chars(out, out + general_text_room, value, std::chars_format::general, precision)
      .ptr;
}

}  // namespace korvex
