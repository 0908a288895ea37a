// Integer matrix powers: the small exponents, repeated squaring against repeated products,
// powers in place, and the refusals.
#include "korvex/matrix_power"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "eigen_testing.h"
#include "korvex/Exceptions"
#include "list_testing.h"
#include "loops_testing.h"
#include "random_testing.h"

namespace korvex {
namespace matrix_power_test {

using testing::plain_product;

// Largest elementwise difference divided by the largest element of b, the reference. Both matrices
// must have the same size, and b needs a nonzero element or the division has no meaning.
template <class T>
double relative_distance(const Matrix<T>& a, const Matrix<T>& b) {
  double worst = 0, size = 0;
  for (std::size_t i = 0; i < a.size(); i++) {
    worst = std::max(worst, testing::magnitude(a.begin()[i] - b.begin()[i]));
    size = std::max(size, testing::magnitude(b.begin()[i]));
  }
  return worst / size;
}

// Builds the reference by one plain product per round, starting from the identity, so that it does
// not depend on the squaring inside pow.
template <class T>
void check_powers(const Matrix<T>& a, const char* name) {
  Matrix<T> expected = identity<T>(long(a.rows()));
  for (int n = 0; n <= 9; n++) {
    Matrix<T> p;
    pow(p, a, n);
    EXPECT_LT(relative_distance(p, expected), 1e-14) << name << ", n = " << n;
    // Here the destination is also the source, so pow must not overwrite elements it still needs.
    // The copy keeps a intact for the later rounds.
    if (n >= 1 && n <= 4) {
      Matrix<T> in_place = a;
      pow(in_place, in_place, n);
      EXPECT_LT(relative_distance(in_place, expected), 1e-14) << name << " in place, n = " << n;
    }
    // Advanced after the comparisons, so that in round n the reference holds exactly n factors.
    expected = plain_product(expected, a);
  }
  // 37 is 32 + 4 + 1, so squaring has to combine several partial powers. One plain product on top
  // of the 36th power must agree, within a wider bound for the longer chain of roundings.
  Matrix<T> p;
  pow(p, a, 37);
  Matrix<T> q;
  pow(q, a, 36);
  EXPECT_LT(relative_distance(p, plain_product(q, a)), 1e-12) << name;
}

TEST(pow, AgainstRepeatedProducts) {
  for (const std::size_t n : {1u, 2u, 5u, 20u}) {
    Matrix<complex> c = testing::random_general(n, 60 + unsigned(n));
    // Dividing by sqrt(n) offsets the growth of a random matrix's norm with its size, which keeps
    // the high powers in a moderate range.
    for (complex& z : c) z = z * (1.0 / std::sqrt(double(n)));
    check_powers(c, ("complex " + std::to_string(n)).c_str());
    Matrix<double> r = testing::random_symmetric(n, 70 + unsigned(n));
    for (double& x : r) x /= std::sqrt(double(n));
    check_powers(r, ("real " + std::to_string(n)).c_str());
  }
}

TEST(pow, ExactSmallCases) {
  // n = 0 is the identity whatever A holds.
  Matrix<complex> p;
  // NaN would spread through any product, so an exact identity shows that the elements of A are
  // not used.
  pow(p, Matrix<complex>(3, 3, complex(NAN, 1)), 0);
  for (std::size_t i = 0; i < 3; i++)
    for (std::size_t j = 0; j < 3; j++) EXPECT_EQ(p(i, j), complex(i == j ? 1 : 0, 0));
  // n = 1 copies; the rotation by a quarter turn gives -1 at n = 2 and 1 at n = 4.
  const double values[] = {0, -1, 1, 0};
  const Matrix<double> r(2, 2, values);
  Matrix<double> q;
  pow(q, r, 1);
  for (std::size_t i = 0; i < 4; i++) EXPECT_EQ(q.begin()[i], values[i]);
  pow(q, r, 2);
  const double minus_one[] = {-1, 0, 0, -1};
  for (std::size_t i = 0; i < 4; i++) EXPECT_EQ(q.begin()[i], minus_one[i]);
  pow(q, r, 4);
  const double one[] = {1, 0, 0, 1};
  for (std::size_t i = 0; i < 4; i++) EXPECT_EQ(q.begin()[i], one[i]);
}

TEST(pow, Refusals) {
  // The value 5 is a marker: the last check reads it back to show that the refused calls did not
  // write to dest.
  Matrix<complex> dest(1, 1, complex(5, 5));
  testing::expect_refusals({
      {"negative exponent", [&] { pow(dest, identity<complex>(2), -1); }, "Invalid parameter",
       "pow: exponent cannot be <0"},
      {"not square", [&] { pow(dest, Matrix<complex>(2, 3, complex(1, 0)), 2); },
       "Matrix is not square/undefined", "pow"},
      {"undefined", [&] { pow(dest, Matrix<complex>(), 0); }, "Undefined", "issquare"},
      {"real negative exponent",
       [] {
         Matrix<double> d;
         pow(d, Matrix<double>(2, 2, 1.0), -3);
       },
       "Invalid parameter", "pow: exponent cannot be <0"},
      {"identity into a view of another size",
       [] {
         // The view has fixed storage for two elements, while the 2 x 2 identity needs four and
         // the view cannot grow.
         double storage[2] = {0, 0};
         Matrix<double> view(1, 2, storage, mxflag::nondynamic);
         pow(view, Matrix<double>(2, 2, 1.0), 0);
       },
       "Failed", "DynamicList<T>: cannot resize nondynamic object"},
  });
  EXPECT_EQ(dest(0, 0), complex(5, 5));
}

}  // namespace matrix_power_test
}  // namespace korvex
