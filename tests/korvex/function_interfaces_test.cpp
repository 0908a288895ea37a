/*
 * Checks that function objects defining only the call that returns a value inherit a working call
 * that writes into a destination passed first. Small functors yield a matrix, rows of unequal
 * length and a scalar; the tests then inspect the destination's shape and contents, or expect a
 * throw.
 */
#include "korvex/function_interfaces"

#include <gtest/gtest.h>

#include <type_traits>

#include "korvex/List"
#include "korvex/ListList"
#include "korvex/Matrix"

namespace function_interfaces_test {

using namespace korvex;

// Implements only the value forms: a k x k matrix of t, and of a + b.
class Square : public UnaryFunction<Matrix<double>, double> {
 public:
  explicit Square(long k) : k_(k) {}
  using UnaryFunction<Matrix<double>, double>::operator();
  // This override would hide the inherited in-place overload but for the using-declaration above.
  Matrix<double> operator()(double t) const override { return Matrix<double>(k_, k_, t); }

 private:
  long k_;
};

class Rows : public UnaryFunction<ListList<double>, double> {
 public:
  using UnaryFunction<ListList<double>, double>::operator();
  ListList<double> operator()(double t) const override {
    const std::size_t sizes[2] = {1, 2};
    return ListList<double>(BaseList<std::size_t>(2, const_cast<std::size_t*>(sizes)), t);
  }
};

class Sum : public BinaryFunction<double, double, double> {
 public:
  using BinaryFunction<double, double, double>::operator();
  // Not const, unlike the unary form, so the test needs a non-const Sum object.
  double operator()(double a, double b) override { return a + b; }
};

TEST(FunctionInterfaces, TypeNamesComeFromTheLibrarysBase) {
  // Checked at compile time: a wrong alias stops the build.
  static_assert(std::is_same_v<Square::argument_type, double>);
  static_assert(std::is_same_v<Square::result_type, Matrix<double>>);
  static_assert(std::is_same_v<Sum::first_argument_type, double>);
  static_assert(std::is_same_v<Sum::second_argument_type, double>);
  static_assert(std::is_same_v<Sum::result_type, double>);
}

TEST(FunctionInterfaces, InPlaceDefaultTakesTheValueFormsShape) {
  const Square f(3);
  // Starts with another shape and value, so leftovers cannot pass: 5 x 2 must become 3 x 3.
  Matrix<double> dest(5, 2, -1.0);
  const UnaryFunction<Matrix<double>, double>& g = f;
  g(dest, 2.5);
  ASSERT_EQ(dest.rows(), 3u);
  ASSERT_EQ(dest.cols(), 3u);
  for (std::size_t i = 0; i < 9; i++) EXPECT_EQ(dest.row()(i), 2.5);

  ListList<double> lists;
  Rows()(lists, 4.0);
  ASSERT_EQ(lists.rows(), 2u) << "row starts taken";
  EXPECT_EQ(lists.size(1), 2u);
  EXPECT_EQ(lists(1, 1), 4.0);

  Sum s;
  double x = 0.0;
  s(x, 1.5, 2.0);
  EXPECT_EQ(x, 3.5);
}

TEST(FunctionInterfaces, InPlaceIntoAViewOfAnotherSizeFails) {
  double storage[4] = {};
  // The view covers 4 elements, while the 3 x 3 result needs 9.
  Matrix<double> view(2, 2, storage, mxflag::nondynamic);
  const Square f(3);
  EXPECT_ANY_THROW(f(view, 1.0));
}

}  // namespace function_interfaces_test
