// Shared helpers of the partition and propagator tests: size lists, masks and random
// Hermitian matrices with a block structure.
#ifndef KORVEX_TESTS_PARTITION_TESTING_H
#define KORVEX_TESTS_PARTITION_TESTING_H

#include <cstddef>
#include <initializer_list>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "korvex/List"
#include "korvex/Matrix"
#include "korvex/complex"
#include "korvex/matrix_partition"

namespace korvex::testing {

inline List<std::size_t> sizes(std::initializer_list<std::size_t> values) {
  return List<std::size_t>(long(values.size()), values.begin());
}

// A rows x cols mask from a string of 'T' and '.', row by row.
inline Matrix<bool> mask(std::size_t rows, std::size_t cols, const char* pattern) {
  Matrix<bool> m{static_cast<long>(rows), static_cast<long>(cols)};
  for (std::size_t n = 0; n < rows * cols; n++) m.begin()[n] = pattern[n] == 'T';
  return m;
}

// The mask as a string of 'T' and '.', row by row.
inline std::string pattern(const Matrix<bool>& m) {
  std::string text;
  for (const bool b : m) text += b ? 'T' : '.';
  return text;
}

// A random Hermitian (real symmetric for double) matrix whose elements outside the present
// blocks of P are zero; values in [-scale, scale].
template <class T>
Matrix<T> random_hermitian(std::mt19937_64& rng, const matrix_partition& P, double scale = 1.0) {
  std::uniform_real_distribution<double> value(-scale, scale);
  const std::size_t n = P.rows();
  Matrix<T> H(static_cast<long>(n), static_cast<long>(n), T(0.0));
  std::vector<std::size_t> block(n);
  for (std::size_t b = 0; b < P.row_blocks(); b++)
    for (std::size_t r = P.row_offsets()[b]; r < P.row_offsets()[b + 1]; r++) block[r] = b;
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t j = 0; j <= i; j++) {
      if (!P.present(block[i], block[j]) || !P.present(block[j], block[i])) continue;
      if constexpr (std::is_same_v<T, complex>) {
        const double re = value(rng);
        const complex z(re, i == j ? 0.0 : value(rng));
        H(i, j) = z;
        H(j, i) = conj(z);
      } else {
        H(i, j) = H(j, i) = value(rng);
      }
    }
  return H;
}

// A dense random Hermitian n x n matrix.
template <class T>
Matrix<T> random_hermitian(std::mt19937_64& rng, std::size_t n, double scale = 1.0) {
  const List<std::size_t> one = sizes({n});
  Matrix<bool> all(1, 1, true);
  return random_hermitian<T>(rng, matrix_partition(all, one), scale);
}

}  // namespace korvex::testing

#endif
