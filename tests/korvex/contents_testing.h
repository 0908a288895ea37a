// The contents of lists and matrices as standard vectors and back, so that a test builds
// and compares whole sequences at once.
#ifndef KORVEX_TESTS_CONTENTS_TESTING_H
#define KORVEX_TESTS_CONTENTS_TESTING_H

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "korvex/BaseList"
#include "korvex/List"
#include "korvex/Matrix"

namespace korvex::testing {

template <class T>
std::vector<T> values_of(const BaseList<T>& list) {
  return std::vector<T>(list.vector(), list.vector() + list.size());
}

// The elements in storage order.
template <class T>
std::vector<T> elements(const Matrix<T>& m) {
  return std::vector<T>(m.begin(), m.begin() + m.rows() * m.cols());
}

// The elements of m in storage order are exactly the values, as many as there are.
template <class T>
void expect_elements(const Matrix<T>& m, std::initializer_list<T> values, const char* name) {
  ASSERT_EQ(m.size(), values.size()) << name;
  std::size_t i = 0;
  for (const T& x : values) {
    EXPECT_EQ(m.begin()[i], x) << name << ", element " << i;
    i++;
  }
}

// A list of the values, appended one by one.
template <class T>
List<T> list_of(std::initializer_list<T> values) {
  List<T> list;
  for (const T& v : values) list.push_back(v);
  return list;
}

template <class T>
List<T> list_of(const std::vector<T>& values) {
  List<T> list;
  for (const T& v : values) list.push_back(v);
  return list;
}

inline List<std::size_t> size_list(const std::vector<std::size_t>& sizes) { return list_of(sizes); }

// A rows x cols matrix of the values, row by row.
template <class T>
Matrix<T> matrix_of(long rows, long cols, std::initializer_list<T> values) {
  return Matrix<T>(rows, cols, std::data(values));
}

template <class T>
Matrix<T> matrix_of(long rows, long cols, const std::vector<T>& values) {
  return Matrix<T>(rows, cols, values.data());
}

// 1, 2, ... n
template <class T = double>
List<T> counting(int n) {
  List<T> list(n);
  for (int i = 0; i < n; i++) list(i) = T(i + 1);
  return list;
}

// A list view of the vector's elements.
template <class T>
BaseList<T> view(std::vector<T>& x) {
  return BaseList<T>(static_cast<long>(x.size()), x.data());
}

}  // namespace korvex::testing

#endif
