// The off-diagonal and Hermitian tests of square matrices.
#include "korvex/matrix_structure"

#include <cmath>

#include "korvex/Exceptions"

namespace korvex {

namespace {

// Tests whether a square matrix has off-diagonal elements above a tolerance, and whether a complex
// one equals its conjugate transpose. Each public test first calls checked_size, which throws for
// a matrix that is not square or a negative tolerance, and then stops at the first element that
// decides the answer. Complex magnitudes are compared as squares.
template <class T>
std::size_t checked_size(const Matrix<T>& a, const char* context, double tolerance,
                         const char* tolerance_context) {
  if (!a.issquare()) throw NotSquare(context);
  if (tolerance < 0.0) throw InvalidParameter(tolerance_context);
  return a.rows();
}

// Whether some off-diagonal element satisfies exceeds(element).
template <class T, class Exceeds>
bool any_offdiagonal(const Matrix<T>& a, Exceeds exceeds) {
  const std::size_t n = a.rows();
  for (std::size_t i = 0; i < n; i++) {
    const T* const row = a.row_start(i);
    for (std::size_t j = 0; j < n; j++)
      if (j != i && exceeds(row[j])) return true;
  }
  return false;
}

}  // namespace

bool hasoffdiagonal(const Matrix<double>& a, double tolerance) {
  // Called for its checks alone; the size it returns is not needed.
  checked_size(a, "isdiagonal", tolerance, "hasoffdiagonal");
  return any_offdiagonal(a, [tolerance](double x) { return std::fabs(x) > tolerance; });
}

bool hasoffdiagonal(const Matrix<complex>& a, double tolerance) {
  checked_size(a, "isdiagonal", tolerance, "hasoffdiagonal");
  const double squared = tolerance * tolerance;
  return any_offdiagonal(a, [squared](const complex& z) { return norm(z) > squared; });
}

bool ishermitian(const Matrix<complex>& a, double tolerance) {
  const std::size_t n =
      checked_size(a, "ishermitian", tolerance, "ishermitian: tolerance must be >=0");
  const double squared = tolerance * tolerance;
  // From the last row upwards, each row's diagonal element and then its pairs to the left.
  for (std::size_t r = n; r--;) {
    const complex& diagonal = a(r, r);
    // An element on the diagonal is its own mirror, so its imaginary part must vanish.
    if (tolerance == 0.0 ? diagonal.im != 0.0 : std::fabs(diagonal.im) > tolerance) return false;
    for (std::size_t i = r; i--;) {
      const complex mirrored = conj(a(i, r));
      const complex& element = a(r, i);
      // Zero tolerance needs its own comparison: equal elements have a difference of norm 0, and 0
      // >= 0 would refuse them.
      if (tolerance == 0.0 ? element != mirrored : norm(element - mirrored) >= squared)
        return false;
    }
  }
  return true;
}

}  // namespace korvex
