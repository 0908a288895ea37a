// Shared helpers of the spin-system tests: letter lists, commutators, plain Kronecker
// products and comparisons of complex matrices with expected elements.
#ifndef KORVEX_TESTS_NMR_SPIN_TESTING_H
#define KORVEX_TESTS_NMR_SPIN_TESTING_H

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "korvex/BaseList"
#include "korvex/List"
#include "korvex/Matrix"
#include "korvex/complex"
#include "../loops_testing.h"

namespace korvex::testing {

// A letter list over a string's characters.
inline List<char> letters(const char* text) {
  return List<char>(static_cast<long>(std::strlen(text)), text);
}

// a b - b a by plain loops.
inline Matrix<complex> commutator(const Matrix<complex>& a, const Matrix<complex>& b) {
  Matrix<complex> ab = plain_product(a, b);
  const Matrix<complex> ba = plain_product(b, a);
  for (std::size_t i = 0; i < ab.rows(); i++)
    for (std::size_t j = 0; j < ab.cols(); j++) ab(i, j) -= ba(i, j);
  return ab;
}

inline Matrix<complex> scaled(const Matrix<complex>& a, complex factor) {
  Matrix<complex> m(a);
  for (std::size_t i = 0; i < m.rows(); i++)
    for (std::size_t j = 0; j < m.cols(); j++) m(i, j) = factor * a(i, j);
  return m;
}

inline Matrix<complex> sum_of(const Matrix<complex>& a, const Matrix<complex>& b) {
  Matrix<complex> m(a);
  for (std::size_t i = 0; i < m.rows(); i++)
    for (std::size_t j = 0; j < m.cols(); j++) m(i, j) = a(i, j) + b(i, j);
  return m;
}

inline Matrix<complex> unit_matrix(std::size_t n, double value = 1.0) {
  Matrix<complex> m(static_cast<long>(n), static_cast<long>(n), complex(0.0));
  for (std::size_t i = 0; i < n; i++) m(i, i) = value;
  return m;
}

// a (x) b by plain loops.
inline Matrix<complex> plain_kronecker(const Matrix<complex>& a, const Matrix<complex>& b) {
  Matrix<complex> m(static_cast<long>(a.rows() * b.rows()), static_cast<long>(a.cols() * b.cols()));
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t j = 0; j < a.cols(); j++)
      for (std::size_t k = 0; k < b.rows(); k++)
        for (std::size_t l = 0; l < b.cols(); l++)
          m(i * b.rows() + k, j * b.cols() + l) = a(i, j) * b(k, l);
  return m;
}

// A matrix of the given size, zero but for the listed elements.
struct Element {
  std::size_t row, col;
  complex value;
};
inline Matrix<complex> sparse(std::size_t rows, std::size_t cols,
                              std::initializer_list<Element> elements) {
  Matrix<complex> m(static_cast<long>(rows), static_cast<long>(cols), complex(0.0));
  for (const Element& e : elements) m(e.row, e.col) = e.value;
  return m;
}

inline void expect_matrix(const Matrix<complex>& actual, const Matrix<complex>& expected,
                          const char* name, double tolerance = 1e-14) {
  ASSERT_EQ(actual.rows(), expected.rows()) << name;
  ASSERT_EQ(actual.cols(), expected.cols()) << name;
  EXPECT_LE(max_difference(actual, expected), tolerance) << name;
}

}  // namespace korvex::testing

#endif
