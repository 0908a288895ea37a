// The off-diagonal and Hermitian tests on small matrices, tolerance edges included.
#include "korvex/matrix_structure"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "korvex/Exceptions"
#include "list_testing.h"

namespace korvex {
namespace matrix_structure_test {

using testing::expect_refusals;

// Drives hasoffdiagonal and ishermitian through tables of small matrices, each row holding the
// elements, a tolerance and the answer wanted, then through calls that must be refused. square
// turns a row's flat element list into a matrix, and the row's name is streamed into the failure
// message so that a failing entry can be found. The tables share this quiet NaN, which pins what
// the comparisons answer for unordered values.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The side n is the smallest integer with n * n >= the element count, so 9 elements give a 3x3
// matrix. The count must be a perfect square, because the constructor receives a bare pointer
// without a length.
template <class T>
Matrix<T> square(const std::vector<T>& elements) {
  long n = 0;
  while (static_cast<std::size_t>(n * n) < elements.size()) n++;
  return Matrix<T>(n, n, elements.data());
}

struct RealCase {
  const char* name;
  std::vector<double> elements;  // row-major, square
  double tolerance;
  bool offdiagonal;
};

TEST(HasOffDiagonal, Real) {
  // An element counts only when its magnitude strictly exceeds the tolerance, and real elements
  // are compared unsquared: 1e-300 is found at tolerance 0 although its square would be 0.
  // Comparisons with NaN are false, so a NaN on either side finds nothing. The two corner rows put
  // a single 2 at (2,0) and at (0,2), so a scan of only one triangle fails one of them.
  const RealCase cases[] = {
      {"1x1", {5}, 0, false},
      {"diagonal", {1, 0, 0, 2}, 0, false},
      {"large diagonal ignored", {1e300, 0, 0, -1e300}, 0, false},
      {"tiny element, tolerance 0", {1, 1e-300, 0, 1}, 0, true},
      {"negative zero, tolerance 0", {1, -0.0, -0.0, 1}, 0, false},
      {"element at the tolerance", {1, 0.5, 0, 1}, 0.5, false},
      {"element just above it", {1, 0.5000001, 0, 1}, 0.5, true},
      {"negative element above it", {1, 0, -0.6, 1}, 0.5, true},
      {"lower corner of 3x3", {0, 0, 0, 0, 0, 0, 2, 0, 0}, 1, true},
      {"upper corner of 3x3", {0, 0, 2, 0, 0, 0, 0, 0, 0}, 1, true},
      {"NaN element exceeds nothing", {1, nan, 0, 1}, 0, false},
      {"NaN tolerance finds nothing", {1, 7, 7, 1}, nan, false},
  };
  for (const RealCase& c : cases)
    EXPECT_EQ(hasoffdiagonal(square(c.elements), c.tolerance), c.offdiagonal) << c.name;
}

// Serves both the complex off-diagonal table and the Hermitian one, so expected means whichever
// answer the test asks for.
struct ComplexCase {
  const char* name;
  std::vector<complex> elements;
  double tolerance;
  bool expected;
};

TEST(HasOffDiagonal, Complex) {
  const ComplexCase cases[] = {
      {"diagonal", {{1, 1}, {0, 0}, {0, 0}, {2, -3}}, 0, false},
      {"imaginary element, tolerance 0", {{1, 0}, {0, 1e-100}, {0, 0}, {1, 0}}, 0, true},
      // Moduli are compared as squares, and 1e-300 squared is 0.
      {"element whose square underflows", {{1, 0}, {0, 1e-300}, {0, 0}, {1, 0}}, 0, false},
      // |3+4i|^2 = 25 = 5^2: not strictly greater.
      {"modulus at the tolerance", {{1, 0}, {3, 4}, {0, 0}, {1, 0}}, 5, false},
      {"modulus just above it", {{1, 0}, {0, 0}, {3, 4}, {1, 0}}, 4.999, true},
      {"NaN element exceeds nothing", {{1, 0}, {nan, 0}, {0, 0}, {1, 0}}, 0, false},
  };
  for (const ComplexCase& c : cases)
    EXPECT_EQ(hasoffdiagonal(square(c.elements), c.tolerance), c.expected) << c.name;
}

TEST(IsHermitian, Cases) {
  const complex i(0, 1);
  // The two kinds of check differ at equality: a diagonal imaginary part equal to the tolerance
  // passes, an off-diagonal pair differing by exactly the tolerance fails. Tolerance 0 still
  // accepts pairs that match exactly, such as i and -i, while i and i fail because conj(i) is -i.
  // In the imaginary-part row 0.3i - conj(0.3i) = 0.6i, so the difference of 0.6 exceeds 0.5
  // though each element is below it.
  const ComplexCase cases[] = {
      {"1x1 real", {{4, 0}}, 0, true},
      {"1x1 imaginary", {{4, 1e-300}}, 0, false},
      {"exact, Hermitian", {{1, 0}, i, -i, {2, 0}}, 0, true},
      {"exact, symmetric imaginary", {{1, 0}, i, i, {2, 0}}, 0, false},
      {"exact, signed zeros agree", {{1, 0}, {1, 0}, {1, -0.0}, {2, -0.0}}, 0, true},
      {"exact, NaN element", {{1, 0}, {nan, 0}, {nan, 0}, {2, 0}}, 0, false},
      {"diagonal imaginary part above the tolerance",
       {{1, 0}, {0, 0}, {0, 0}, {3, -0.2}},
       0.1,
       false},
      {"diagonal imaginary part at the tolerance", {{1, 0}, {0, 0}, {0, 0}, {3, -0.1}}, 0.1, true},
      // |0 - conj(0.1)|^2 = 0.1^2: the pair fails once the difference reaches the tolerance.
      {"pair difference at the tolerance", {{1, 0}, {0.1, 0}, {0, 0}, {1, 0}}, 0.1, false},
      {"pair difference below the tolerance", {{1, 0}, {0.05, 0}, {0, 0}, {1, 0}}, 0.1, true},
      {"pair difference in the imaginary part", {{1, 0}, {0, 0.3}, {0, 0.3}, {1, 0}}, 0.5, false},
      {"3x3 Hermitian",
       {{1, 0}, {2, 3}, {4, -5}, {2, -3}, {6, 0}, {7, 8}, {4, 5}, {7, -8}, {9, 0}},
       0,
       true},
      {"3x3, top pair broken",
       {{1, 0}, {2, 3}, {4, -5}, {2, 3}, {6, 0}, {7, 8}, {4, 5}, {7, -8}, {9, 0}},
       0,
       false},
      {"3x3, first diagonal element broken",
       {{1, 1}, {2, 3}, {4, -5}, {2, -3}, {6, 0}, {7, 8}, {4, 5}, {7, -8}, {9, 0}},
       1e-3,
       false},
  };
  for (const ComplexCase& c : cases)
    EXPECT_EQ(ishermitian(square(c.elements), c.tolerance), c.expected) << c.name;
}

TEST(StructureTests, Refusals) {
  const Matrix<double> real_wide(2, 3, 0.0);
  const Matrix<complex> wide(2, 3, complex(0, 0));
  const Matrix<double> real_square(2, 2, 0.0);
  const Matrix<complex> complex_square(2, 2, complex(0, 0));
  const char* not_square = "Matrix is not square/undefined";
  // The entries also fix the order of the checks: an undefined matrix first, then squareness, then
  // the tolerance, so a 2x3 matrix with tolerance -1 is reported as not square. The value -1e-300
  // shows that there is no slack below 0.
  expect_refusals({
      {"real, undefined", [] { hasoffdiagonal(Matrix<double>(), 0); }, "Undefined", "issquare"},
      {"real, 2x3", [&] { hasoffdiagonal(real_wide, 0); }, not_square, "isdiagonal"},
      {"real, 2x3 and negative tolerance", [&] { hasoffdiagonal(real_wide, -1); }, not_square,
       "isdiagonal"},
      {"real, negative tolerance", [&] { hasoffdiagonal(real_square, -1e-300); },
       "Invalid parameter", "hasoffdiagonal"},
      {"complex, undefined", [] { hasoffdiagonal(Matrix<complex>(), 0); }, "Undefined", "issquare"},
      {"complex, 2x3", [&] { hasoffdiagonal(wide, 0); }, not_square, "isdiagonal"},
      {"complex, negative tolerance", [&] { hasoffdiagonal(complex_square, -1); },
       "Invalid parameter", "hasoffdiagonal"},
      {"ishermitian, undefined", [] { ishermitian(Matrix<complex>(), 0); }, "Undefined",
       "issquare"},
      {"ishermitian, 2x3", [&] { ishermitian(wide, 0); }, not_square, "ishermitian"},
      {"ishermitian, 2x3 and negative tolerance", [&] { ishermitian(wide, -1); }, not_square,
       "ishermitian"},
      {"ishermitian, negative tolerance", [&] { ishermitian(complex_square, -1); },
       "Invalid parameter", "ishermitian: tolerance must be >=0"},
  });
}

}  // namespace matrix_structure_test
}  // namespace korvex
