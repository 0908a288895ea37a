// Operators and blocks under the inversion of every mz.
#include "korvex/NMR/mz_inversion"

#include <cmath>

namespace korvex {

namespace {

// Whether a and b agree within tolerance.
bool close(const complex& a, const complex& b, double tolerance) {
  // The comparison includes equality because an all-zero operator gives a tolerance of zero and
  // must still match.
  return std::abs(a.re - b.re) <= tolerance && std::abs(a.im - b.im) <= tolerance;
}

}  // namespace

// Reversing both indices is compared with the adjoint: 1 means equal, -1 equal with opposite sign,
// 0 neither, empty or not square. For diag(1, -1) the mirrored first element is -1 against 1, so
// the result is -1.
int mz_inversion_sign(const Matrix<complex>& A) {
  const std::size_t n = A.rows();
  if (n == 0 || A.cols() != n) return 0;
  double largest = 0.0;
  for (const complex& z : A) {
    largest = std::fmax(largest, std::abs(z.re));
    largest = std::fmax(largest, std::abs(z.im));
  }
  // Scaled by the largest component, so the answer does not depend on the operator's units.
  const double tolerance = 1e-12 * largest;
  bool even = true, odd = true;
  for (std::size_t i = 0; i < n && (even || odd); i++)
    for (std::size_t j = 0; j < n; j++) {
      const complex mirrored = A(n - 1 - i, n - 1 - j);
      const complex adjoint = conj(A(j, i));
      even = even && close(mirrored, adjoint, tolerance);
      odd = odd && close(mirrored, -adjoint, tolerance);
    }
  // A zero operator is both; call it even.
  return even ? 1 : (odd ? -1 : 0);
}

// dest must not be source, since it is resized and written while source is still being read.
void reverse_states(Matrix<complex>& dest, const Matrix<complex>& source, bool rows, bool columns) {
  const std::size_t m = source.rows(), n = source.cols();
  dest.create(static_cast<long>(m), static_cast<long>(n));
  for (std::size_t i = 0; i < m; i++) {
    const complex* from = source.row_start(rows ? m - 1 - i : i);
    complex* to = dest.row_start(i);
    if (columns)
      for (std::size_t j = 0; j < n; j++) to[j] = from[n - 1 - j];
    else
      for (std::size_t j = 0; j < n; j++) to[j] = from[j];
  }
}

}  // namespace korvex
