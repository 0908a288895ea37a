// Seeded random scalars, lists and matrices for the numerical tests, drawn in a fixed order
// so that a seed always gives the same values; a guard for the process-wide streams.
#ifndef KORVEX_TESTS_RANDOM_TESTING_H
#define KORVEX_TESTS_RANDOM_TESTING_H

#include <cstddef>
#include <random>
#include <type_traits>
#include <vector>

#include "korvex/List"
#include "korvex/Matrix"
#include "korvex/Random"
#include "korvex/complex"

namespace korvex::testing {

// Uniform in [-1, 1]; for complex the real part first, then the imaginary part.
template <class T>
T random_value(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  if constexpr (std::is_same_v<T, complex>) {
    const double re = value(rng);
    return complex(re, value(rng));
  } else {
    return value(rng);
  }
}

// Elements from random_value in storage order.
template <class T>
Matrix<T> random_matrix(std::mt19937_64& rng, std::size_t rows, std::size_t cols) {
  Matrix<T> m(static_cast<long>(rows), static_cast<long>(cols));
  for (std::size_t i = 0; i < rows * cols; ++i) m.begin()[i] = random_value<T>(rng);
  return m;
}

template <class T>
List<T> random_list(std::mt19937_64& rng, std::size_t n) {
  List<T> list(static_cast<long>(n));
  for (std::size_t i = 0; i < n; ++i) list[i] = random_value<T>(rng);
  return list;
}

// The same from a generator of their own, seeded with seed.
template <class T>
Matrix<T> seeded_matrix(std::size_t rows, std::size_t cols, unsigned seed) {
  std::mt19937_64 rng(seed);
  return random_matrix<T>(rng, rows, cols);
}

template <class T>
List<T> seeded_list(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  return random_list<T>(rng, n);
}

inline Matrix<complex> random_general(std::size_t n, unsigned seed) {
  return seeded_matrix<complex>(n, n, seed);
}

// random_general with a real diagonal and the lower triangle the conjugate of the upper.
inline Matrix<complex> random_hermitian(std::size_t n, unsigned seed) {
  Matrix<complex> a = random_general(n, seed);
  for (std::size_t i = 0; i < n; i++) {
    a(i, i).im = 0.0;
    for (std::size_t j = 0; j < i; j++) a(i, j) = conj(a(j, i));
  }
  return a;
}

// Drawn row by row over the lower triangle, each value set on both sides.
inline Matrix<double> random_symmetric(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  Matrix<double> a{long(n), long(n)};
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t j = 0; j <= i; j++) a(i, j) = a(j, i) = value(rng);
  return a;
}

// Complex signal samples in [-1, 1] from a 32-bit generator: the imaginary part first,
// then the real part.
inline std::vector<complex> random_data(std::size_t n, unsigned seed) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<complex> x(n);
  for (complex& z : x) {
    const double im = value(engine);
    z = complex(value(engine), im);
  }
  return x;
}

// random_data(rows * cols, seed) row by row.
inline Matrix<complex> random_data_matrix(std::size_t rows, std::size_t cols, unsigned seed) {
  const std::vector<complex> x = random_data(rows * cols, seed);
  return Matrix<complex>(static_cast<long>(rows), static_cast<long>(cols), x.data());
}

// Gives global_random and global_gaussian back the state the test found them in.
class GlobalStreamsGuard {
 public:
  GlobalStreamsGuard() : uniform_(global_random), gaussian_(global_gaussian) {}
  GlobalStreamsGuard(const GlobalStreamsGuard&) = delete;
  GlobalStreamsGuard& operator=(const GlobalStreamsGuard&) = delete;
  ~GlobalStreamsGuard() {
    global_random = uniform_;
    global_gaussian = gaussian_;
  }

 private:
  RandomGenerator uniform_;
  GaussianGenerator gaussian_;
};

}  // namespace korvex::testing

#endif
