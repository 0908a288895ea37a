// Shared helpers of the propagator tests: an independent reference exponential and
// unitarity measures.
#ifndef KORVEX_TESTS_PROPAGATOR_TESTING_H
#define KORVEX_TESTS_PROPAGATOR_TESTING_H

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <sstream>
#include <string>
#include <numbers>
#include <vector>

#include "korvex/CachedAllocator"
#include "korvex/Matrix"
#include "korvex/complex"

namespace korvex::testing {

using cld = std::complex<long double>;

// exp(z H) by a Taylor series in long double after scaling below 1/8, then squaring.
template <class T>
Matrix<complex> reference_exp(const Matrix<T>& H, std::complex<double> z) {
  const std::size_t n = H.rows();
  std::vector<cld> A(n * n), result(n * n), term(n * n), next(n * n);
  long double norm = 0;
  for (std::size_t i = 0; i < n; i++) {
    long double row = 0;
    for (std::size_t j = 0; j < n; j++) {
      const complex h = complex(H(i, j));
      A[i * n + j] = cld(z.real(), z.imag()) * cld(h.re, h.im);
      row += std::abs(A[i * n + j]);
    }
    norm = std::max(norm, row);
  }
  int s = 0;
  while (norm > 0.125L) {
    norm /= 2;
    s++;
  }
  for (cld& a : A) a = std::ldexp(a.real(), -s) + cld(0, std::ldexp(a.imag(), -s));
  auto product = [n](std::vector<cld>& d, const std::vector<cld>& a, const std::vector<cld>& b) {
    for (std::size_t i = 0; i < n; i++)
      for (std::size_t j = 0; j < n; j++) {
        cld sum = 0;
        for (std::size_t k = 0; k < n; k++) sum += a[i * n + k] * b[k * n + j];
        d[i * n + j] = sum;
      }
  };
  for (std::size_t i = 0; i < n * n; i++) result[i] = term[i] = i % (n + 1) == 0 ? 1 : 0;
  for (int k = 1; k <= 30; k++) {
    product(next, term, A);
    for (std::size_t i = 0; i < n * n; i++) {
      term[i] = next[i] / static_cast<long double>(k);
      result[i] += term[i];
    }
  }
  for (int i = 0; i < s; i++) {
    product(next, result, result);
    result.swap(next);
  }
  Matrix<complex> U(static_cast<long>(n), static_cast<long>(n));
  for (std::size_t i = 0; i < n * n; i++)
    U.begin()[i] = complex(double(result[i].real()), double(result[i].imag()));
  return U;
}

// exp(-2 pi i dt H).
template <class T>
Matrix<complex> reference_propagator(const Matrix<T>& H, double dt) {
  return reference_exp(H, std::complex<double>(0.0, -2.0 * std::numbers::pi * dt));
}

// max |U^dagger U - I|.
inline double unitarity_error(const Matrix<complex>& U) {
  double most = 0;
  for (std::size_t i = 0; i < U.cols(); i++)
    for (std::size_t j = 0; j < U.cols(); j++) {
      complex sum(i == j ? -1.0 : 0.0);
      for (std::size_t k = 0; k < U.rows(); k++) sum += conj(U(k, i)) * U(k, j);
      most = std::max(most, abs(sum));
    }
  return most;
}

// What the process-wide allocators have taken from the system so far, read from their
// printed statistics: the misses ("failed=") of every size class and the oversize words
// claimed. Equal tallies around a call mean that it took no new block.
struct AllocatorTally {
  std::size_t misses = 0;
  std::size_t oversize_words = 0;
  bool operator==(const AllocatorTally&) const = default;
};

inline AllocatorTally allocator_tally() {
  std::ostringstream text;
  complex_allocator().print(text);
  double_allocator().print(text);
  AllocatorTally tally;
  std::istringstream lines(text.str());
  std::string line;
  auto number_after = [&line](const char* label) -> std::size_t {
    const std::size_t at = line.find(label);
    return at == std::string::npos ? 0
                                   : std::strtoul(line.c_str() + at + std::string(label).size(),
                                                  nullptr, 10);
  };
  while (std::getline(lines, line)) {
    tally.misses += number_after("failed=");
    tally.oversize_words += number_after("Oversize words claimed: ");
  }
  return tally;
}

}  // namespace korvex::testing

#endif
