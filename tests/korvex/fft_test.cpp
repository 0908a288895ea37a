// The radix-2 and direct transforms against an independent DFT, their invariants and their
// refusals.
#include "korvex/fft"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "contents_testing.h"
#include "korvex/Exceptions"
#include "korvex/List"
#include "korvex/Matrix"
#include "korvex/detail/fft_width.h"
#include "list_testing.h"
#include "random_testing.h"

namespace korvex {
namespace fft_test {

using testing::expect_refusals;
using testing::random_data;
using testing::random_data_matrix;
using testing::view;
using Exact = std::complex<long double>;

// X_k = f x_0 + sum_{j>0} x_j exp(i s 2 pi j k / n), each exponential evaluated directly
// in long double.
std::vector<Exact> reference_dft(const std::vector<complex>& x, int sign, double factor) {
  const std::size_t n = x.size();
  std::vector<Exact> result(n);
  const long double two_pi = 2.0L * std::numbers::pi_v<long double>;
  for (std::size_t k = 0; k < n; k++) {
    // The first point's exponential is 1 for each k, so the factor can be applied to it once,
    // outside the inner loop.
    Exact sum = Exact(x[0].re, x[0].im) * static_cast<long double>(factor);
    for (std::size_t j = 1; j < n; j++) {
      // The exponential has period n in j * k, so the integer remainder keeps the angle below one
      // full turn without rounding. With n = 8, j = 3 and k = 5, 15 % 8 = 7 gives 7/8 of a turn.
      const long double angle = sign * two_pi * static_cast<long double>((j * k) % n) / n;
      sum += Exact(x[j].re, x[j].im) * Exact(std::cos(angle), std::sin(angle));
    }
    result[k] = sum;
  }
  return result;
}

// Largest distance from the reference, relative to the sum of input magnitudes.
template <class L>
double relative_error(const L& got, const std::vector<Exact>& want,
                      const std::vector<complex>& input) {
  // For a factor of at most 1, no output point can exceed the sum of the input magnitudes, so this
  // sum is a natural yardstick for the error at any frequency. Dividing by want[k] would instead
  // blow up where an output happens to be near zero.
  long double scale = 0;
  for (const complex& z : input) scale += std::hypot(z.re, z.im);
  long double worst = 0;
  for (std::size_t k = 0; k < want.size(); k++)
    worst = std::max(worst, std::abs(Exact(got[k].re, got[k].im) - want[k]));
  // An all-zero input has no scale, so the absolute error is returned instead of dividing by zero.
  return static_cast<double>(worst / (scale > 0 ? scale : 1));
}

// Each length from 1 to 17 brings in odd, prime and composite sizes next to the powers of two. 100
// is a longer length that is not a power of two, so only ft can take it.
constexpr std::size_t lengths[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                   11, 12, 13, 14, 15, 16, 17, 32, 64, 100};

TEST(Fft, MatchesDirectDftInBothDirections) {
  const double factors[] = {1.0, 0.5};
  for (std::size_t n : lengths) {
    for (int sign : {1, -1}) {
      for (double factor : factors) {
        // Each combination gets its own reproducible seed: n = 8, sign = 1 and factor = 0.5 give
        // 8000 + 20 + 1 = 8021, and sign = -1 gives 8001. The last two terms stay at or below 22,
        // so lengths cannot collide.
        const unsigned seed = static_cast<unsigned>(1000 * n + 10 * (sign + 1) + factor * 2);
        const std::string name = "n=" + std::to_string(n) + " sign=" + std::to_string(sign) +
                                 " factor=" + std::to_string(factor) +
                                 " seed=" + std::to_string(seed);
        std::vector<complex> x = random_data(n, seed);
        const std::vector<Exact> want = reference_dft(x, sign, factor);

        List<complex> direct(static_cast<long>(n));
        ft(direct, view(x), sign, factor);
        EXPECT_LT(relative_error(direct, want, x), 1e-14) << name << " ft";

        // A real destination receives the real parts of the complex result. This comparison allows
        // a few units in the last place, while the table and value forms below must agree exactly.
        List<double> real_part(static_cast<long>(n));
        ft(real_part, view(x), sign, factor);
        for (std::size_t k = 0; k < n; k++)
          EXPECT_DOUBLE_EQ(real_part[k], direct[k].re) << name << " real ft, k=" << k;

        List<complex> table(static_cast<long>(n));
        ft_create_table(table, sign);
        // This list starts empty and must take its size from the source. The size is asserted
        // before the loop because indexing a shorter list would be out of range.
        List<complex> with_table;
        ft(with_table, view(x), table, factor);
        ASSERT_EQ(with_table.size(), n) << name;
        for (std::size_t k = 0; k < n; k++)
          EXPECT_EQ(with_table[k], direct[k]) << name << " table form, k=" << k;

        const List<complex> value = ft(view(x), sign, factor);
        for (std::size_t k = 0; k < n; k++)
          EXPECT_EQ(value[k], direct[k]) << name << " value form, k=" << k;

        // fft_ip refuses lengths that are not powers of two, so the others stop after the ft
        // checks. It also overwrites its argument, hence the copy in y, which leaves x for the
        // value form.
        if (ispowerof2(static_cast<int>(n))) {
          std::vector<complex> y = x;
          fft_ip(view(y), sign, factor);
          EXPECT_LT(relative_error(y, want, x), 1e-14) << name << " fft_ip";
          const List<complex> copy = fft(view(x), sign, factor);
          for (std::size_t k = 0; k < n; k++)
            EXPECT_EQ(copy[k], y[k]) << name << " fft value form, k=" << k;
        }
      }
    }
  }
}

// X_k = sum_j x_j exp(i s 2 pi j k / n) for a power-of-two n by the recursive even/odd
// split in long double, each twiddle evaluated directly.
std::vector<Exact> exact_fft(const std::vector<Exact>& x, int sign) {
  const std::size_t n = x.size();
  // A single point is its own transform, which ends the recursion. Any caller's factor must
  // already be applied to x[0], since this function takes none.
  if (n == 1) return x;
  std::vector<Exact> even(n / 2), odd(n / 2);
  for (std::size_t j = 0; j < n / 2; j++) {
    even[j] = x[2 * j];
    odd[j] = x[2 * j + 1];
  }
  const std::vector<Exact> e = exact_fft(even, sign), o = exact_fft(odd, sign);
  std::vector<Exact> result(n);
  const long double two_pi = 2.0L * std::numbers::pi_v<long double>;
  // One step serves two outputs, because moving k by n / 2 turns the twiddle by half a circle and
  // so only flips its sign. For n = 2 this gives x0 + x1 and x0 - x1. As k stays below n / 2, the
  // angle is under half a turn and needs no remainder.
  for (std::size_t k = 0; k < n / 2; k++) {
    const long double angle = sign * two_pi * static_cast<long double>(k) / n;
    const Exact t = Exact(std::cos(angle), std::sin(angle)) * o[k];
    result[k] = e[k] + t;
    result[k + n / 2] = e[k] - t;
  }
  return result;
}

// Every power of two to 2^16, both signs, each vector width of the processor: the whole
// output against the long-double reference (the direct sum up to 256 points, the recursive
// split above), within a root-mean-square error of 2 eps log2(n) relative to the output.
TEST(Fft, EveryPowerOfTwoTo65536MatchesTheLongDoubleReference) {
  // The vector width is state shared by all transforms in the process. Resetting it in a
  // destructor also covers an exception leaving the test, so later tests do not inherit the last
  // width tried here.
  struct Restore {
    ~Restore() { detail::use_fft_width(0); }
  } restore;
  for (int width : {2, 4, 8}) {
    // A false return means that the width cannot be used here, so it is skipped and not counted as
    // a failure.
    if (!detail::use_fft_width(width)) continue;
    for (int bits = 0; bits <= 16; bits++) {
      const std::size_t n = std::size_t(1) << bits;
      for (int sign : {1, -1}) {
        // The added 2 keeps the seed positive: bits = 0 with sign = -1 gives 1. The width is not
        // part of the seed, so each width transforms the same data.
        const unsigned seed = static_cast<unsigned>(77 * bits + sign + 2);
        const std::vector<complex> x = random_data(n, seed);
        std::vector<Exact> want;
        // The direct sum costs n * n exponentials, 65536 at 256 points but about 4.3 billion at
        // 65536 points. The recursive split keeps the longer references affordable.
        if (n <= 256) {
          want = reference_dft(x, sign, 0.5);
        } else {
          std::vector<Exact> exact(n);
          for (std::size_t j = 0; j < n; j++) exact[j] = Exact(x[j].re, x[j].im);
          // exact_fft has no factor parameter. Scaling the first point beforehand is equivalent,
          // because the transform is linear and that point enters each output with weight 1.
          exact[0] *= 0.5L;
          want = exact_fft(exact, sign);
        }
        std::vector<complex> y = x;
        fft_ip(view(y), sign, 0.5);
        // Both sums hold squared magnitudes, so the square root of their ratio is the
        // root-mean-square error relative to the output, with the number of points cancelling out.
        long double error = 0, size = 0;
        for (std::size_t k = 0; k < n; k++) {
          error += std::norm(Exact(y[k].re, y[k].im) - want[k]);
          size += std::norm(want[k]);
        }
        const double rms = static_cast<double>(std::sqrt(error / size));
        // For one point log2(n) is 0 and the bound would demand a perfect result, so bits counts
        // as at least 1. At 65536 points the bound is 32 eps, about 7.1e-15.
        EXPECT_LE(rms, 2 * std::numeric_limits<double>::epsilon() * std::max(bits, 1))
            << "n=" << n << " sign=" << sign << " width=" << width << " seed=" << seed;
      }
    }
  }
}

// The vector widths differ only in how many butterflies run side by side: the same bits.
TEST(Fft, EveryVectorWidthGivesTheSameBits) {
  // The fatal assertions below return from the test at once, and this destructor still resets the
  // width on that path.
  struct Restore {
    ~Restore() { detail::use_fft_width(0); }
  } restore;
  for (int bits = 0; bits <= 14; bits++) {
    const std::size_t n = std::size_t(1) << bits;
    for (int sign : {1, -1}) {
      const std::vector<complex> x = random_data(n, static_cast<unsigned>(31 * bits + sign + 2));
      // Width 2 is the baseline and must be available, so its absence fails the test, whereas a
      // missing width of 4 or 8 is skipped.
      ASSERT_TRUE(detail::use_fft_width(2));
      std::vector<complex> narrow = x;
      fft_ip(view(narrow), sign);
      for (int width : {4, 8}) {
        if (!detail::use_fft_width(width)) continue;
        std::vector<complex> wide = x;
        fft_ip(view(wide), sign);
        // The values are compared exactly, with no tolerance. The assertion is fatal, so one
        // differing transform does not report thousands of points.
        for (std::size_t k = 0; k < n; k++)
          ASSERT_EQ(wide[k], narrow[k]) << "n=" << n << " sign=" << sign << " width=" << width
                                        << " k=" << k;
      }
    }
  }
}

// Long transforms run their first stages block by block, and beyond 2^17 points their
// last stages by the recurrence; sampled outputs against the reference sum, both directions.
TEST(Fft, LongTransformsMatchTheDirectSumAtSampledFrequencies) {
  const long double two_pi = 2.0L * std::numbers::pi_v<long double>;
  for (std::size_t n : {std::size_t(4096), std::size_t(8192), std::size_t(32768),
                        std::size_t(1) << 18}) {
    for (int sign : {1, -1}) {
      std::vector<complex> x = random_data(n, static_cast<unsigned>(n + sign));
      std::vector<complex> y = x;
      fft_ip(view(y), sign, 0.5);
      long double scale = 0;
      for (const complex& z : x) scale += std::hypot(z.re, z.im);
      // A full direct sum at 2^18 points would need about 7e10 terms, so only eight frequencies
      // are checked, each costing n terms. They sit at both ends, around the middle and off a
      // quarter: for n = 4096 they are 0, 1, 7, 1021, 2048, 2049, 4094 and 4095.
      for (std::size_t k : {std::size_t(0), std::size_t(1), std::size_t(7), n / 4 - 3, n / 2,
                            n / 2 + 1, n - 2, n - 1}) {
        Exact want = Exact(x[0].re, x[0].im) * 0.5L;
        for (std::size_t j = 1; j < n; j++) {
          // j * k reaches almost 2^36 at the longest length. Reducing it as an integer first keeps
          // the angle within one turn, where the long double sine and cosine lose nothing to a
          // huge argument.
          const long double angle = sign * two_pi * static_cast<long double>((j * k) % n) / n;
          want += Exact(x[j].re, x[j].im) * Exact(std::cos(angle), std::sin(angle));
        }
        EXPECT_LT(static_cast<double>(std::abs(Exact(y[k].re, y[k].im) - want) / scale), 1e-14)
            << "n=" << n << " sign=" << sign << " k=" << k;
      }
    }
  }
}

TEST(Fft, RealSourceIsWidened) {
  const double samples[] = {0.5, -1.25, 2.0, 3.5, 0.0, -0.75, 1.0, 4.25};
  // The real source must behave as complex data with zero imaginary parts. The comparison is
  // exact, so both routes have to carry out the same arithmetic on the same values.
  const BaseList<double> real_data(8, const_cast<double*>(samples));
  std::vector<complex> widened;
  for (double v : samples) widened.push_back(complex(v, 0.0));
  fft_ip(view(widened), -1);
  const List<complex> result = fft(real_data, -1);
  ASSERT_EQ(result.size(), 8u);
  for (std::size_t k = 0; k < 8; k++) EXPECT_EQ(result[k], widened[k]) << k;
}

// sum |X_k|^2 = n sum |x_j|^2, and transforming back gives n x.
TEST(Fft, ParsevalAndRoundTrip) {
  // Two checks that need no reference transform. For n = 4 and the input 1, 0, 0, 0, each output
  // is 1, so the spectral sum is 4, which is n times the input energy of 1.
  for (std::size_t n : lengths) {
    const std::vector<complex> x = random_data(n, static_cast<unsigned>(7 * n + 3));
    double energy = 0;
    for (const complex& z : x) energy += norm(z);

    std::vector<complex> y = x;
    List<complex> forward(static_cast<long>(n));
    ft(forward, view(y), 1);
    List<complex> back(static_cast<long>(n));
    ft(back, forward, -1);
    double spectral = 0;
    for (std::size_t k = 0; k < n; k++) spectral += norm(forward[k]);
    EXPECT_NEAR(spectral, n * energy, 1e-12 * n * energy) << "ft n=" << n;
    for (std::size_t j = 0; j < n; j++) {
      // The round trip returns n times the input because neither direction divides by n, so the
      // tolerance grows with n as well.
      EXPECT_NEAR(back[j].re, n * x[j].re, 1e-12 * n) << "ft n=" << n << " j=" << j;
      EXPECT_NEAR(back[j].im, n * x[j].im, 1e-12 * n) << "ft n=" << n << " j=" << j;
    }

    if (!ispowerof2(static_cast<int>(n))) continue;
    // ft wrote only to its destinations, so y still holds the input here. From this line on it is
    // overwritten, and x stays as the copy to compare with.
    fft_ip(view(y), 1);
    spectral = 0;
    for (const complex& z : y) spectral += norm(z);
    EXPECT_NEAR(spectral, n * energy, 1e-12 * n * energy) << "fft_ip n=" << n;
    fft_ip(view(y), -1);
    for (std::size_t j = 0; j < n; j++) {
      EXPECT_NEAR(y[j].re, n * x[j].re, 1e-12 * n) << "fft_ip n=" << n << " j=" << j;
      EXPECT_NEAR(y[j].im, n * x[j].im, 1e-12 * n) << "fft_ip n=" << n << " j=" << j;
    }
  }
}

// A decaying signal exp((i 2 pi nu / n - lambda) j) transformed with sign -1 is the
// geometric sum (1 - q^n) / (1 - q), q = exp(-lambda + i 2 pi (nu - k) / n), whose
// largest magnitude is at k = nu.
TEST(Fft, DecayingExponentialPeaksAtItsFrequency) {
  struct Case {
    const char* name;
    std::size_t n;
    int nu;
  };
  // The lengths lead to both routes, 64 through fft_ip and the others through ft. With 17 points
  // and nu = 16 the peak falls in the last bin, where an output in reversed frequency order would
  // put it at bin 1.
  const Case cases[] = {{"64 points", 64, 5}, {"100 points", 100, 37}, {"17 points", 17, 16}};
  // The decay keeps the magnitude of q below 1, so 1 - q is never zero. Without it, the formula
  // would be 0 / 0 at k = nu. For 64 points the peak height is (1 - exp(-3.2)) / (1 - exp(-0.05)),
  // about 19.7.
  const double lambda = 0.05;
  for (const Case& c : cases) {
    std::vector<complex> x(c.n);
    for (std::size_t j = 0; j < c.n; j++)
      x[j] = exp(complex(-lambda * j, 2 * std::numbers::pi * c.nu * j / c.n));
    std::vector<complex> spectrum(c.n);
    if (ispowerof2(static_cast<int>(c.n))) {
      // fft_ip works in place, so the signal is copied into the output first. ft refuses
      // overlapping input and output, so the other branch passes two separate buffers.
      spectrum = x;
      fft_ip(view(spectrum), -1);
    } else {
      ft(view(spectrum), view(x), -1);
    }
    std::size_t peak = 0;
    for (std::size_t k = 0; k < c.n; k++) {
      const std::complex<double> q =
          std::exp(std::complex<double>(-lambda, 2 * std::numbers::pi * (c.nu - double(k)) / c.n));
      const std::complex<double> want = (1.0 - std::pow(q, static_cast<double>(c.n))) / (1.0 - q);
      EXPECT_NEAR(spectrum[k].re, want.real(), 1e-12) << c.name << " k=" << k;
      EXPECT_NEAR(spectrum[k].im, want.imag(), 1e-12) << c.name << " k=" << k;
      if (norm(spectrum[k]) > norm(spectrum[peak])) peak = k;
    }
    EXPECT_EQ(peak, std::size_t(c.nu)) << c.name;
  }
}

TEST(Fft, SmallExactCases) {
  struct Case {
    const char* name;
    std::vector<complex> input;
    int sign;
    double factor;
    std::vector<complex> output;
  };
  const complex i(0, 1);
  // A unit impulse at position 1 gives exp(i s 2 pi k / 4), which is 1, i, -1, -i for sign 1 and
  // the conjugates for sign -1. In the halved case the first point adds 2 * 0.5 = 1 to each of
  // these, giving 2, 1 + i, 0, 1 - i. A single point is only scaled: 0.25 * (3 - 2i) = 0.75 -
  // 0.5i.
  const Case cases[] = {
      {"impulse +", {1, 0, 0, 0}, 1, 1.0, {1, 1, 1, 1}},
      {"impulse -", {1, 0, 0, 0}, -1, 1.0, {1, 1, 1, 1}},
      {"shifted impulse +", {0, 1, 0, 0}, 1, 1.0, {1, i, -1, -i}},
      {"shifted impulse -", {0, 1, 0, 0}, -1, 1.0, {1, -i, -1, i}},
      {"halved first point", {2, 1, 0, 0}, 1, 0.5, {2, 1.0 + i, 0, 1.0 - i}},
      {"one point", {complex(3, -2)}, 1, 0.25, {complex(0.75, -0.5)}},
  };
  for (const Case& c : cases) {
    std::vector<complex> y = c.input;
    fft_ip(view(y), c.sign, c.factor);
    // ft gets a fresh copy of the input, since y already holds the transformed values.
    std::vector<complex> source = c.input;
    std::vector<complex> z(c.input.size());
    ft(view(z), view(source), c.sign, c.factor);
    for (std::size_t k = 0; k < c.output.size(); k++) {
      EXPECT_NEAR(y[k].re, c.output[k].re, 1e-15) << c.name << " fft_ip k=" << k;
      EXPECT_NEAR(y[k].im, c.output[k].im, 1e-15) << c.name << " fft_ip k=" << k;
      EXPECT_NEAR(z[k].re, c.output[k].re, 1e-15) << c.name << " ft k=" << k;
      EXPECT_NEAR(z[k].im, c.output[k].im, 1e-15) << c.name << " ft k=" << k;
    }
  }
}

TEST(Fft, TwiddleTable) {
  std::vector<complex> table(4);
  ft_create_table(view(table), 1);
  // Entry k is exp(i s 2 pi k / n), so four points with sign 1 step round the circle in quarter
  // turns.
  const complex quarter[] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  for (int k = 0; k < 4; k++) {
    EXPECT_NEAR(table[k].re, quarter[k].re, 1e-15) << k;
    EXPECT_NEAR(table[k].im, quarter[k].im, 1e-15) << k;
  }
  EXPECT_EQ(table[0], complex(1, 0));

  // The table function takes a sign of 2, which fft_ip refuses, and treats it as a multiplier of
  // the angle. The ten entries then go round the circle twice, so entry 5 is back at 1.
  std::vector<complex> doubled(10);
  ft_create_table(view(doubled), 2);
  for (int k = 0; k < 10; k++) {
    const double angle = 4 * std::numbers::pi * k / 10;
    EXPECT_NEAR(doubled[k].re, std::cos(angle), 1e-14) << k;
    EXPECT_NEAR(doubled[k].im, std::sin(angle), 1e-14) << k;
  }
}

TEST(Fft, PowerOfTwoTest) {
  struct Case {
    int n;
    bool power;
  };
  // Zero and INT_MIN are the traps: the common test n & (n - 1) == 0 holds for both bit patterns,
  // so they need a check that n is positive. 1 << 30 is the largest power of two that a 32-bit int
  // can hold.
  const Case cases[] = {{0, false},  {1, true},       {2, true},       {3, false},
                        {6, false},  {64, true},      {1 << 30, true}, {(1 << 30) + 1, false},
                        {-8, false}, {INT_MIN, false}};
  for (const Case& c : cases) EXPECT_EQ(ispowerof2(c.n), c.power) << c.n;
}

TEST(Fft, Refusals) {
  // The buffers get a known value, so the loops at the end can tell whether a refused call wrote
  // anything before it threw.
  std::vector<complex> six(6, complex(1, 2));
  std::vector<complex> eight(8, complex(1, 2));
  std::vector<complex> three(3, complex(1, 2));
  std::vector<complex> four(4, complex(1, 2));
  std::vector<double> real_three(3);
  // One element stands behind lists that claim billions of points. The length must therefore be
  // refused before any element is read or written, or the call would run far outside this
  // variable.
  complex dummy(0, 0);
  // The order of the checks is pinned too. Six points with sign 0 break two rules, and the message
  // must be the one about the length; only with eight points does the sign message appear. The
  // overlapping case shifts the destination by one element, so comparing start addresses alone
  // would not detect it.
  expect_refusals({
      {"fft_ip empty", [] { fft_ip(BaseList<complex>(), 1); }, "Invalid parameter",
       "n must be power of 2"},
      {"fft_ip 6 points, sign 0", [&] { fft_ip(view(six), 0); }, "Invalid parameter",
       "n must be power of 2"},
      {"fft_ip 8 points, sign 0", [&] { fft_ip(view(eight), 0); }, "Invalid parameter",
       "FT sign must be +/- 1"},
      {"fft_ip 8 points, sign 2", [&] { fft_ip(view(eight), 2); }, "Invalid parameter",
       "FT sign must be +/- 1"},
      // Counts whose low 32 bits would pass as a power of two.
      {"fft_ip 2^32 + 8 points", [&] { fft_ip(BaseList<complex>((1L << 32) + 8, &dummy), 1); },
       "Invalid parameter", "n must be power of 2"},
      {"fft_ip 2^31 points", [&] { fft_ip(BaseList<complex>(1L << 31, &dummy), 1); },
       "Invalid parameter", "n must be power of 2"},
      {"fft value form", [&] { fft(view(six), 1); }, "Invalid parameter", "n must be power of 2"},
      {"ft empty", [] { ft(BaseList<complex>(), BaseList<complex>(), 1); }, "Invalid parameter",
       "ft_create_table: number of points must be >0"},
      {"ft value form empty", [] { ft(BaseList<complex>(), 1); }, "Invalid parameter",
       "ft_create_table: number of points must be >0"},
      {"ft_create_table empty", [] { ft_create_table(BaseList<complex>(), 1); },
       "Invalid parameter", "ft_create_table: number of points must be >0"},
      {"ft sizes", [&] { ft(view(three), view(four), 1); }, "Mismatch", "ft (3 vs. 4)"},
      {"ft real sizes", [&] { ft(BaseList<double>(3, real_three.data()), view(four), -1); },
       "Mismatch", "ft (3 vs. 4)"},
      {"ft table size", [&] { ft(view(four), view(eight), view(three)); }, "Mismatch", "ft"},
      {"ft table dest size", [&] { ft(view(three), view(four), view(four)); }, "Mismatch", "ft"},
      {"ft in place", [&] { ft(view(four), view(four), 1); }, "Input used as output", "ft"},
      {"ft overlapping",
       [&] { ft(BaseList<complex>(3, eight.data() + 1), BaseList<complex>(3, eight.data()), 1); },
       "Input used as output", "ft"},
  });
  // Nothing changed by the refusals.
  for (const complex& z : six) EXPECT_EQ(z, complex(1, 2));
  // This buffer also backed both lists of the overlapping case, so a partial transform there would
  // show up here.
  for (const complex& z : eight) EXPECT_EQ(z, complex(1, 2));
  for (const complex& z : four) EXPECT_EQ(z, complex(1, 2));
}

TEST(Fft, TableFormRefusesDestinationOverTable) {
  std::vector<complex> source(4, complex(1, 0));
  std::vector<complex> table(4);
  ft_create_table(view(table), 1);
  BaseList<complex> table_view = view(table);
  try {
    // Writing the results would destroy twiddles that later outputs still need, so sharing storage
    // with the table is refused just like sharing it with the source.
    ft(table_view, view(source), table_view);
    ADD_FAILURE() << "nothing thrown";
  } catch (const ArgumentClash& exc) {
    // Only the expected exception type is caught. Any other type leaves the test body and is
    // reported by the framework as a failure.
    EXPECT_STREQ(exc.message(), "ft");
  }
}

TEST(Fft, OwningDestinationTakesSourceSize) {
  std::vector<complex> source = random_data(5, 11);
  std::vector<complex> table(5);
  ft_create_table(view(table), -1);
  // The list starts with the wrong size and with filler values. An owning list is resized to the
  // five source points, whereas a plain view of the wrong size is refused with a mismatch. The
  // call omits the factor, and the reference shows that it then counts as 1.
  List<complex> dest(2, complex(9, 9));
  ft(dest, view(source), view(table));
  ASSERT_EQ(dest.size(), 5u);
  EXPECT_LT(relative_error(dest, reference_dft(source, -1, 1.0), source), 1e-14);
}

std::vector<complex> row_of(const Matrix<complex>& m, std::size_t r) {
  // The elements of a row lie next to each other, so the start pointer and the column count
  // delimit it. The result is a copy that later changes to the matrix do not touch.
  return std::vector<complex>(m.row_start(r), m.row_start(r) + m.cols());
}

// Two-dimensional transform of m straight from the definition, after scaling the first
// element of each row by rowfactor and of each column by colfactor.
std::vector<Exact> reference_dft2d(const Matrix<complex>& m, int sign, double rowfactor,
                                   double colfactor) {
  const std::size_t rows = m.rows(), cols = m.cols();
  std::vector<Exact> result(rows * cols);
  const long double two_pi = 2.0L * std::numbers::pi_v<long double>;
  for (std::size_t k1 = 0; k1 < rows; k1++)
    for (std::size_t k2 = 0; k2 < cols; k2++) {
      Exact sum = 0;
      for (std::size_t r = 0; r < rows; r++)
        for (std::size_t c = 0; c < cols; c++) {
          // rowfactor applies to the first column and colfactor to the first row, so the corner
          // element gets both. With 0.5 and 0.5 it is weighted by 0.25.
          const long double f = (c == 0 ? rowfactor : 1.0) * (r == 0 ? colfactor : 1.0);
          // Each index product is reduced by its own dimension, and the two fractions of a turn
          // are added before the multiplication by two pi. One exponential thus covers both
          // dimensions.
          const long double angle = sign * two_pi *
                                    (static_cast<long double>((r * k1) % rows) / rows +
                                     static_cast<long double>((c * k2) % cols) / cols);
          sum += Exact(m(r, c).re, m(r, c).im) * f * Exact(std::cos(angle), std::sin(angle));
        }
      // Results are stored row by row, the order in which m.row() is compared with them. With 8
      // columns, frequency (2, 3) lands at index 19.
      result[k1 * cols + k2] = sum;
    }
  return result;
}

TEST(FftMatrix, RowsAreTransformedOneByOne) {
  // Three rows are deliberate: row transforms need a power of two only in the row length, not in
  // the number of rows.
  const Matrix<complex> source = random_data_matrix(3, 8, 21);
  Matrix<complex> m(source);
  fft_ip(m, -1, 0.5);
  // The destination starts undefined and must take the shape of the source, which is asserted
  // before its rows are read.
  Matrix<complex> direct;
  ft(direct, source, -1, 0.5);
  ASSERT_EQ(direct.rows(), 3u);
  ASSERT_EQ(direct.cols(), 8u);
  for (std::size_t r = 0; r < 3; r++) {
    const std::vector<complex> x = row_of(source, r);
    const std::vector<Exact> want = reference_dft(x, -1, 0.5);
    EXPECT_LT(relative_error(row_of(m, r), want, x), 1e-14) << "fft_ip row " << r;
    EXPECT_LT(relative_error(row_of(direct, r), want, x), 1e-14) << "ft row " << r;
  }
  const Matrix<complex> copy = fft(source, -1, 0.5);
  const Matrix<complex> direct_copy = ft(source, -1, 0.5);
  for (std::size_t i = 0; i < m.size(); i++) {
    EXPECT_EQ(copy.row()[i], m.row()[i]) << i;
    EXPECT_EQ(direct_copy.row()[i], direct.row()[i]) << i;
  }

  // Any row length for ft.
  const Matrix<complex> odd = random_data_matrix(2, 7, 22);
  const Matrix<complex> odd_result = ft(odd, 1);
  for (std::size_t r = 0; r < 2; r++) {
    const std::vector<complex> x = row_of(odd, r);
    EXPECT_LT(relative_error(row_of(odd_result, r), reference_dft(x, 1, 1.0), x), 1e-14) << r;
  }
}

TEST(FftMatrix, TwoDimensionalTransform) {
  struct Case {
    const char* name;
    std::size_t rows, cols;
    int sign;
    double rowfactor, colfactor;
  };
  // The shapes are not square, so swapping rows and columns would be noticed. In the one-row case
  // the column transforms have length 1 and do nothing but multiply by colfactor.
  const Case cases[] = {
      {"8x4 forward", 8, 4, 1, 1.0, 1.0},
      {"4x16 backward", 4, 16, -1, 1.0, 1.0},
      {"halved first points", 4, 8, -1, 0.5, 0.5},
      {"one row", 1, 8, 1, 1.0, 0.25},
  };
  for (const Case& c : cases) {
    const Matrix<complex> source = random_data_matrix(c.rows, c.cols, 31);
    Matrix<complex> m(source);
    fft2d_ip(m, c.sign, c.rowfactor, c.colfactor);
    const std::vector<Exact> want = reference_dft2d(source, c.sign, c.rowfactor, c.colfactor);
    const std::vector<complex> input(source.begin(), source.end());
    EXPECT_LT(relative_error(m.row(), want, input), 1e-14) << c.name;
    const Matrix<complex> copy = fft2d(source, c.sign, c.rowfactor, c.colfactor);
    for (std::size_t i = 0; i < m.size(); i++) EXPECT_EQ(copy.row()[i], m.row()[i]) << c.name;
  }
}

// States data of one frequency pair: a = cos(w1 r) exp(i w2 c), b = sin(w1 r) exp(i w2 c)
// give one absorptive peak of height rows x cols in a, and nothing in b.
TEST(FftMatrix, HypercomplexPairGivesOnePeak) {
  // Both frequencies are whole numbers of cycles over their dimension, so all the signal falls
  // into one bin instead of leaking into its neighbours.
  const std::size_t rows = 8, cols = 16, nu1 = 3, nu2 = 5;
  Matrix<complex> a(rows, cols), b(rows, cols);
  for (std::size_t r = 0; r < rows; r++)
    for (std::size_t c = 0; c < cols; c++) {
      const double w1 = 2 * std::numbers::pi * nu1 * r / rows;
      const complex modulation = expi(2 * std::numbers::pi * nu2 * c / cols);
      a(r, c) = modulation * std::cos(w1);
      b(r, c) = modulation * std::sin(w1);
    }
  // The pair supplies cos(w1 r) and sin(w1 r), which together form exp(i w1 r) and so fix the sign
  // of the row frequency. The peak at (3, 5) is then 8 * 16 = 128. The cosine part alone would
  // give two peaks of 64, at rows 3 and 8 - 3 = 5.
  ampfft_ip(a, b, -1);
  for (std::size_t r = 0; r < rows; r++)
    for (std::size_t c = 0; c < cols; c++) {
      const double peak = (r == nu1 && c == nu2) ? double(rows * cols) : 0.0;
      EXPECT_NEAR(a(r, c).re, peak, 1e-12) << r << "," << c;
      EXPECT_NEAR(a(r, c).im, 0.0, 1e-12) << r << "," << c;
      EXPECT_NEAR(abs(b(r, c)), 0.0, 1e-12) << r << "," << c;
    }
}

TEST(FftMatrix, AmplitudeModulatedColumnsKeepA) {
  const Matrix<complex> source = random_data_matrix(4, 8, 41);
  // The single-matrix forms must give exactly what the pair form leaves in a when its partner is
  // all zeros, with the same factors.
  Matrix<complex> a(source), zero(4, 8, complex(0, 0));
  ampfft_ip(a, zero, 1, 0.5, 0.5);
  Matrix<complex> m(source);
  ampfft2d_ip(m, 1, 0.5, 0.5);
  const Matrix<complex> copy = ampfft2d(source, 1, 0.5, 0.5);
  for (std::size_t i = 0; i < m.size(); i++) {
    EXPECT_EQ(m.row()[i], a.row()[i]) << i;
    EXPECT_EQ(copy.row()[i], a.row()[i]) << i;
  }
  // Column by column: Re of the transform of the real parts, Re of that of the imaginary.
  for (std::size_t c = 0; c < 8; c++) {
    // p and q hold the real and imaginary parts of column c after the row transforms, each as a
    // real sequence with zero imaginary part. The references are computed from the untouched
    // source, not from m.
    std::vector<complex> p(4), q(4);
    for (std::size_t r = 0; r < 4; r++) {
      const std::vector<Exact> row = reference_dft(row_of(source, r), 1, 0.5);
      p[r] = complex(static_cast<double>(row[c].real()), 0.0);
      q[r] = complex(static_cast<double>(row[c].imag()), 0.0);
    }
    const std::vector<Exact> tp = reference_dft(p, 1, 0.5), tq = reference_dft(q, 1, 0.5);
    for (std::size_t r = 0; r < 4; r++) {
      // The real part of each column transform is kept: that of p becomes the real part of the
      // result and that of q the imaginary part. The imaginary parts of tp and tq do not appear in
      // it.
      EXPECT_NEAR(m(r, c).re, static_cast<double>(tp[r].real()), 1e-13) << r << "," << c;
      EXPECT_NEAR(m(r, c).im, static_cast<double>(tq[r].real()), 1e-13) << r << "," << c;
    }
  }
}

TEST(FftMatrix, ValueFormsCopyViews) {
  std::vector<complex> storage = random_data(16, 51);
  const std::vector<complex> before = storage;
  // This matrix is laid over the vector's memory instead of owning its own. If a value form copied
  // only the view and then worked in place, it would overwrite the vector. The local name also
  // hides the view helper inside this test.
  const Matrix<complex> view(4, 4, storage.data(), mxflag::nondynamic);
  const Matrix<complex> transformed = fft2d(view, 1);
  EXPECT_EQ(transformed.rows(), 4u);
  EXPECT_NE(transformed.vector(), storage.data());
  for (std::size_t i = 0; i < 16; i++) EXPECT_EQ(storage[i], before[i]) << i;
  // The results are dropped on purpose, since only the effect on the storage matters here.
  fft(view, 1);
  ampfft2d(view, 1);
  for (std::size_t i = 0; i < 16; i++) EXPECT_EQ(storage[i], before[i]) << i;
}

TEST(FftMatrix, Refusals) {
  // Three rows of eight have a valid row length but an invalid column length. The two-dimensional
  // forms must check the row count before transforming any row, or the matrix would be left half
  // transformed when they throw.
  const Matrix<complex> source = random_data_matrix(3, 8, 61);
  Matrix<complex> three_by_eight(source), six_columns = random_data_matrix(8, 6, 62);
  Matrix<complex> four_by_eight = random_data_matrix(4, 8, 63),
                  eight_by_four = random_data_matrix(8, 4, 64);
  // The undersized view refers to four elements that it cannot enlarge, while the result needs 4 *
  // 8 = 32. These copies are taken before any call, to compare with afterwards.
  const Matrix<complex> six_before(six_columns), a_before(four_by_eight), b_before(eight_by_four);
  Matrix<complex> undefined, undefined2;
  std::vector<complex> small(4);
  Matrix<complex> small_view(2, 2, small.data(), mxflag::nondynamic);
  expect_refusals({
      {"fft_ip undefined", [&] { fft_ip(undefined, 1); }, "Undefined", "fft_ip"},
      {"fft2d_ip undefined", [&] { fft2d_ip(undefined, 1); }, "Undefined", "fft_ip"},
      {"ampfft2d_ip undefined", [&] { ampfft2d_ip(undefined, 1); }, "Undefined", "fft_ip"},
      {"ampfft_ip undefined", [&] { ampfft_ip(undefined, undefined2, 1); }, "Undefined", "fft_ip"},
      {"fft value form undefined", [&] { fft(undefined, 1); }, "Undefined", "fft_ip"},
      {"fft_ip 6 columns", [&] { fft_ip(six_columns, 1); }, "Invalid parameter",
       "n must be power of 2"},
      {"fft_ip sign", [&] { fft_ip(four_by_eight, 0); }, "Invalid parameter",
       "FT sign must be +/- 1"},
      {"fft2d_ip 3 rows", [&] { fft2d_ip(three_by_eight, 1); }, "Invalid parameter",
       "n must be power of 2"},
      {"ampfft2d_ip 3 rows", [&] { ampfft2d_ip(three_by_eight, 1); }, "Invalid parameter",
       "n must be power of 2"},
      {"ampfft_ip shapes", [&] { ampfft_ip(four_by_eight, eight_by_four, 1); }, "Mismatch",
       "ampfft_ip (4x8 matrix vs. 8x4)"},
      {"ampfft_ip one storage", [&] { ampfft_ip(four_by_eight, four_by_eight, 1); },
       "Input used as output", "ampfft_ip"},
      {"ft undefined", [&] { ft(undefined2, undefined, 1); }, "Undefined", "ft"},
      {"ft in place", [&] { ft(four_by_eight, four_by_eight, 1); }, "Input used as output", "ft"},
      {"ft into a small view", [&] { ft(small_view, four_by_eight, 1); }, "Failed",
       "DynamicList<T>: cannot resize nondynamic object"},
  });
  // Nothing changed by the refusals; three rows still pass the row transforms alone.
  for (std::size_t i = 0; i < source.size(); i++)
    EXPECT_EQ(three_by_eight.row()[i], source.row()[i]) << i;
  for (std::size_t i = 0; i < six_before.size(); i++)
    EXPECT_EQ(six_columns.row()[i], six_before.row()[i]) << i;
  // The 4x8 and 8x4 matrices both hold 32 elements, so one loop can check the pair.
  for (std::size_t i = 0; i < a_before.size(); i++) {
    EXPECT_EQ(four_by_eight.row()[i], a_before.row()[i]) << i;
    EXPECT_EQ(eight_by_four.row()[i], b_before.row()[i]) << i;
  }
  fft_ip(three_by_eight, 1);
}

}  // namespace fft_test
}  // namespace korvex
