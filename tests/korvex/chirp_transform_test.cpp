// The transform of any length from the chirp z threshold on: against a long-double direct
// sum, its forms against each other, tables that are not ft_create_table's.
#include "korvex/detail/chirp_transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "korvex/List"
#include "korvex/Matrix"
#include "korvex/fft"
#include "contents_testing.h"
#include "random_testing.h"

namespace korvex {
namespace chirp_transform_test {

using testing::random_data;
using testing::view;
using Exact = std::complex<long double>;

constexpr int from = detail::chirp_transform_from;

// exp(i 2 pi sign m / n) for m = 0 .. n-1, each evaluated in long double.
std::vector<Exact> exact_roots(std::size_t n, int sign) {
  std::vector<Exact> roots(n);
  const long double two_pi = 2.0L * std::numbers::pi_v<long double>;
  for (std::size_t m = 0; m < n; m++) {
    const long double angle = sign * two_pi * static_cast<long double>(m) / n;
    roots[m] = Exact(std::cos(angle), std::sin(angle));
  }
  return roots;
}

// X_k = f x_0 + sum_{j>0} x_j exp(i 2 pi sign j k / n) in long double, for the outputs ks.
std::vector<Exact> reference(const std::vector<complex>& x, int sign, double factor,
                             const std::vector<std::size_t>& ks) {
  const std::size_t n = x.size();
  const std::vector<Exact> roots = exact_roots(n, sign);
  std::vector<Exact> result;
  for (std::size_t k : ks) {
    Exact sum = Exact(x[0].re, x[0].im) * static_cast<long double>(factor);
    std::size_t index = 0;
    for (std::size_t j = 1; j < n; j++) {
      index += k;
      if (index >= n) index -= n;
      sum += Exact(x[j].re, x[j].im) * roots[index];
    }
    result.push_back(sum);
  }
  return result;
}

std::vector<std::size_t> every_output(std::size_t n) {
  std::vector<std::size_t> ks(n);
  for (std::size_t k = 0; k < n; k++) ks[k] = k;
  return ks;
}

// Largest distance of got[ks[i]] from want[i], relative to the sum of input magnitudes.
template <class L>
double relative_error(const L& got, const std::vector<Exact>& want,
                      const std::vector<std::size_t>& ks, const std::vector<complex>& input) {
  long double scale = 0;
  for (const complex& z : input) scale += std::hypot(z.re, z.im);
  long double worst = 0;
  for (std::size_t i = 0; i < ks.size(); i++)
    worst = std::max(worst, std::abs(Exact(got[ks[i]].re, got[ks[i]].im) - want[i]));
  return static_cast<double>(worst / scale);
}

// Around the threshold, primes, products of small primes and a power of two: every output of
// every form against the long-double sum, both signs, a first-point factor of 1 and 0.5.
// The table form with ft_create_table's table and the value form give the same bits as the
// destination form, the real form the real parts of those bits.
TEST(ChirpTransform, EveryOutputMatchesTheLongDoubleSum) {
  const std::size_t lengths[] = {from - 1, from, from + 1, 241, 256, 360, 1000, 1009, 3000};
  for (std::size_t n : lengths) {
    const std::vector<std::size_t> ks = every_output(n);
    for (int sign : {1, -1}) {
      for (double factor : {1.0, 0.5}) {
        const std::string name = "n=" + std::to_string(n) + " sign=" + std::to_string(sign) +
                                 " factor=" + std::to_string(factor);
        std::vector<complex> x = random_data(n, static_cast<unsigned>(n * 4 + sign + 1));
        List<complex> result(static_cast<long>(n));
        ft(result, view(x), sign, factor);
        EXPECT_LT(relative_error(result, reference(x, sign, factor, ks), ks, x), 1e-15) << name;

        List<double> real_part(static_cast<long>(n));
        ft(real_part, view(x), sign, factor);
        List<complex> table(static_cast<long>(n));
        ft_create_table(table, sign);
        List<complex> with_table;
        ft(with_table, view(x), table, factor);
        const List<complex> value = ft(view(x), sign, factor);
        ASSERT_EQ(with_table.size(), n) << name;
        for (std::size_t k = 0; k < n; k++) {
          EXPECT_EQ(real_part[k], result[k].re) << name << " real form, k=" << k;
          EXPECT_EQ(with_table[k], result[k]) << name << " table form, k=" << k;
          EXPECT_EQ(value[k], result[k]) << name << " value form, k=" << k;
        }
      }
    }
  }
}

// The lengths of the slow processing runs and a million points: sampled outputs.
TEST(ChirpTransform, LongTransformsMatchTheLongDoubleSumAtSampledOutputs) {
  for (std::size_t n : {std::size_t(20000), std::size_t(80000), std::size_t(1000000)}) {
    const std::vector<std::size_t> ks = {0, 1, 2, 7, n / 3, n / 2, n / 2 + 1, n - 1};
    for (int sign : {1, -1}) {
      std::vector<complex> x = random_data(n, static_cast<unsigned>(n + sign + 1));
      List<complex> result(static_cast<long>(n));
      ft(result, view(x), sign, 0.5);
      EXPECT_LT(relative_error(result, reference(x, sign, 0.5, ks), ks, x), 1e-15)
          << "n=" << n << " sign=" << sign;
    }
  }
}

// A pure tone exp(-i 2 pi q j / n) transformed with sign +1 gives n at q and (to rounding)
// zero elsewhere.
TEST(ChirpTransform, ToneGivesOnePeak) {
  const std::size_t n = 1155;  // 3 5 7 11
  const std::size_t q = 400;
  const std::vector<Exact> roots = exact_roots(n, -1);
  std::vector<complex> x(n);
  for (std::size_t j = 0; j < n; j++) {
    const Exact z = roots[(j * q) % n];
    x[j] = complex(static_cast<double>(z.real()), static_cast<double>(z.imag()));
  }
  const List<complex> result = ft(view(x), 1, 1.0);
  for (std::size_t k = 0; k < n; k++) {
    const double want = k == q ? double(n) : 0.0;
    EXPECT_NEAR(result[k].re, want, 1e-10) << k;
    EXPECT_NEAR(result[k].im, 0.0, 1e-10) << k;
  }
}

// Signs other than +/-1 scale the step: the sign form takes the chirp z path for them, a
// table of such a sign (or any table ft_create_table would not make for +/-1) is summed
// directly with its own entries.
TEST(ChirpTransform, OtherSignsAndForeignTables) {
  const std::size_t n = 300;
  const std::vector<std::size_t> ks = every_output(n);
  std::vector<complex> x = random_data(n, 17);
  for (int sign : {2, -3, 0}) {
    List<complex> result(static_cast<long>(n));
    ft(result, view(x), sign, 1.0);
    EXPECT_LT(relative_error(result, reference(x, sign, 1.0, ks), ks, x), 1e-15) << "sign " << sign;
  }
  List<complex> table(static_cast<long>(n));
  ft_create_table(table, 2);
  List<complex> with_table;
  ft(with_table, view(x), table, 1.0);
  EXPECT_LT(relative_error(with_table, reference(x, 2, 1.0, ks), ks, x), 1e-13);

  // A table of sign 1 with one entry altered is used as it stands: the direct sum of its
  // entries.
  ft_create_table(table, 1);
  table[5] = complex(0.25, -0.5);
  ft(with_table, view(x), table, 1.0);
  for (std::size_t k : {std::size_t(0), std::size_t(1), std::size_t(5), std::size_t(299)}) {
    Exact sum(x[0].re, x[0].im);
    for (std::size_t j = 1; j < n; j++) {
      const complex& t = table[(j * k) % n];
      sum += Exact(x[j].re, x[j].im) * Exact(t.re, t.im);
    }
    EXPECT_LT(static_cast<double>(std::abs(Exact(with_table[k].re, with_table[k].im) - sum)), 1e-12)
        << k;
  }
}

// Rows of a matrix from the threshold on: each row the bits of the list form.
TEST(ChirpTransform, MatrixRowsAreTheListTransforms) {
  const std::size_t rows = 3, cols = from + 72;
  const Matrix<complex> source = testing::random_data_matrix(rows, cols, 5);
  const Matrix<complex> result = ft(source, -1, 0.5);
  ASSERT_EQ(result.rows(), rows);
  ASSERT_EQ(result.cols(), cols);
  for (std::size_t r = 0; r < rows; r++) {
    const List<complex> row = ft(source.row(r), -1, 0.5);
    for (std::size_t c = 0; c < cols; c++) EXPECT_EQ(result(r, c), row[c]) << r << ", " << c;
  }
}

}  // namespace chirp_transform_test
}  // namespace korvex
