// Integer powers of dense matrices against repeated products, into owned, view and aliased
// destinations, and their refusals.
#include "korvex/pow"

#include <gtest/gtest.h>

#include <random>

#include "korvex/Exceptions"
#include "korvex/Matrix"
#include "korvex/complex"
#include "korvex/multiply"
#include "list_testing.h"
#include "matrix_testing.h"

namespace korvex {
namespace {

using testing::expect_refusals;
using testing::identical;
using testing::max_difference;
using testing::product_seed;
using testing::random_matrix;

// The reference is built by induction: expected starts as the identity and gains one factor of a
// at the end of each pass, so during pass n it holds the n-th power that the three kinds of
// destination are compared with.
template <class T>
void check_powers(const char* type) {
  std::mt19937_64 rng(product_seed);
  for (const std::size_t size : {1, 3, 6, 20}) {
    // Scaled so that high powers stay of order one.
    Matrix<T> a = random_matrix<T>(rng, size, size);
    a *= 1.0 / double(size);
    Matrix<T> expected = identity<T>(long(size));
    for (int n = 0; n <= 17; n++) {
      SCOPED_TRACE(::testing::Message() << type << " " << size << " x " << size << ", n = " << n
                                        << ", seed " << product_seed);
      // A shape that matches none of the sizes forces pow to resize an owned destination.
      Matrix<T> dest(2, 5);
      pow(dest, a, n);
      EXPECT_LE(max_difference(dest, expected), 1e-13);

      Matrix<T> aliased(a);
      // Source and destination are one object, so the base must still be available after the first
      // write to the result.
      pow(aliased, aliased, n);
      EXPECT_LE(max_difference(aliased, expected), 1e-13);

      // A view of the right size receives the result in its own storage.
      const long n_rows = long(size);
      Matrix<T> owner(n_rows, n_rows, T(0.0));
      Matrix<T> view(n_rows, n_rows, owner.vector(), mxflag::nondynamic);
      pow(view, a, n);
      // The pointer check shows that the view was not given new storage; the values are then read
      // through owner, which sees them because both share the same elements.
      EXPECT_EQ(view.vector(), owner.vector());
      EXPECT_LE(max_difference(owner, expected), 1e-13);

      // This belongs after the comparisons; moved before them, it would compare power n with power
      // n + 1.
      expected = multiply(expected, a);
    }
  }
}

TEST(Pow, AgainstRepeatedProducts) {
  check_powers<double>("double");
  check_powers<complex>("complex");
}

TEST(Pow, SmallExponentsExactly) {
  const complex values[4] = {{1, 1}, {2, 0}, {0, -1}, {3, 0.5}};
  const Matrix<complex> a(2, 2, values);
  // The destination starts undefined and is then reused, so the later calls also have to replace
  // an earlier result.
  Matrix<complex> dest;
  pow(dest, a, 0);
  // Comparison without tolerance demands that exponents 0, 1 and 2 cost no extra rounding: the
  // identity, a copy, and one product.
  EXPECT_TRUE(identical(dest, identity<complex>(2)));
  pow(dest, a, 1);
  EXPECT_TRUE(identical(dest, a));
  pow(dest, a, 2);
  EXPECT_TRUE(identical(dest, multiply(a, a)));
}

TEST(Pow, Refusals) {
  const Matrix<double> square(2, 2, 1.0);
  const Matrix<double> wide(2, 3, 1.0);
  Matrix<double> dest(2, 2, 5.0);
  Matrix<double> owner(3, 3, 0.0);
  Matrix<double> view(3, 3, owner.vector(), mxflag::nondynamic);
  // Two orders of checks are fixed here: an undefined base is reported before a negative exponent,
  // and a nondynamic 3 x 3 view refuses the 2 x 2 identity instead of being reshaped.
  expect_refusals({
      {"undefined", [&] { pow(dest, Matrix<double>(), 2); }, "Undefined", "issquare"},
      {"undefined before the exponent", [&] { pow(dest, Matrix<double>(), -1); }, "Undefined",
       "issquare"},
      {"not square", [&] { pow(dest, wide, 2); }, "Matrix is not square/undefined", "pow"},
      {"complex not square",
       [&] {
         Matrix<complex> d;
         pow(d, Matrix<complex>(3, 1, complex(1)), 3);
       },
       "Matrix is not square/undefined", "pow"},
      {"negative exponent", [&] { pow(dest, square, -1); }, "Invalid parameter",
       "pow: exponent cannot be <0"},
      {"identity into a view of another size", [&] { pow(view, square, 0); }, "Failed",
       "DynamicList<T>: cannot resize nondynamic object"},
  });
  // The refused calls must leave the destinations as they were, with dest still at its fill value
  // and the view still 3 x 3.
  EXPECT_EQ(dest(1, 1), 5.0);
  EXPECT_EQ(view.rows(), 3u);
}

}  // namespace
}  // namespace korvex
