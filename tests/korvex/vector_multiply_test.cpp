// The row vector times matrix product: values against explicit sums, and the refusals.
#include "korvex/vector_multiply"

#include <gtest/gtest.h>

#include "korvex/Exceptions"
#include "korvex/List"
#include "list_testing.h"

namespace korvex {
namespace vector_multiply_test {

using testing::expect_refusals;

TEST(VectorMultiply, RowVectorTimesMatrix) {
  Matrix<double> A(2, 3);
  // Storage runs row by row, giving the rows 1 2 3 and 4 5 6.
  for (std::size_t n = 0; n < 6; n++) A.begin()[n] = double(n + 1);
  // The product replaces what y held: the results are -2, -1, 0, while adding onto -1 would give
  // -3, -2, -1.
  List<double> v(2), y(3, -1.0);
  v[0] = 2;
  v[1] = -1;
  multiply(y, v, A);
  EXPECT_EQ(y[0], 2 * 1 - 4);
  EXPECT_EQ(y[1], 2 * 2 - 5);
  EXPECT_EQ(y[2], 2 * 3 - 6);

  Matrix<complex> Z(1, 2);
  Z(0, 0) = complex(0, 1);
  Z(0, 1) = complex(2, 0);
  List<complex> w(1, complex(1, 1)), out(2);
  multiply(out, w, Z);
  // (1+i) * i = -1+i, so neither factor is conjugated.
  EXPECT_EQ(out[0], complex(-1, 1));
  EXPECT_EQ(out[1], complex(2, 2));
}

TEST(VectorMultiply, Refusals) {
  Matrix<double> A(2, 3, 1.0);
  List<double> v(2, 1.0), y(3, 5.0), short_y(2, 5.0);
  // The first size in a mismatch text is vector length by destination length. Passing y twice
  // gives 3x3 and is reported as a mismatch, so lengths are checked before overlap.
  expect_refusals({
      {"undefined", [&] { multiply(y, v, Matrix<double>()); }, "Undefined", "multiply"},
      {"destination length", [&] { multiply(short_y, v, A); }, "Mismatch",
       "multiply (2x2 matrix vs. 2x3)"},
      {"vector length", [&] { multiply(y, y, A); }, "Mismatch", "multiply (3x3 matrix vs. 2x3)"},
      {"destination inside A", [&] { multiply(BaseList<double>(3, A.vector()), v, A); },
       "Input used as output", "multiply"},
      {"destination is v",
       [&] {
         // Square, so both lengths fit and only the overlap is left to refuse.
         Matrix<double> square(2, 2, 1.0);
         multiply(v, v, square);
       },
       "Input used as output", "multiply"},
  });
  // Refusals come before any element is written.
  for (std::size_t j = 0; j < 3; j++) EXPECT_EQ(y[j], 5.0);
  EXPECT_EQ(A(0, 0), 1.0);
}

}  // namespace vector_multiply_test
}  // namespace korvex
