#include "korvex/small_products"

#include "korvex/Exceptions"

namespace korvex {

namespace {

// The loops at a size fixed at compile time, unrolled by the compiler.
template <std::size_t N>
void multiply_n(complex* d, const complex* a, const complex* b) {
  for (std::size_t i = 0; i < N; i++)
    for (std::size_t j = 0; j < N; j++) {
      complex v(0.0);
      for (std::size_t k = 0; k < N; k++) v += a[i * N + k] * b[k * N + j];
      d[i * N + j] = v;
    }
}

}  // namespace

void small_multiply(Matrix<complex>& D, const Matrix<complex>& A, const Matrix<complex>& B) {
  const std::size_t n = A.rows();
  if (n < 1 || n > small_product_limit)
    throw InvalidParameter("small_multiply: size outside 1 to 3");
  if (D.rows() != n || D.cols() != n) {
    if (!D.empty() && !D.isdynamic()) throw Mismatch("small_multiply");
    D.create(static_cast<long>(n), static_cast<long>(n));
  }
  complex* const d = D.vector();
  const complex* const a = A.vector();
  const complex* const b = B.vector();
  switch (n) {
    case 1:
      multiply_n<1>(d, a, b);
      return;
    case 2:
      multiply_n<2>(d, a, b);
      return;
    default:
      multiply_n<3>(d, a, b);
      return;
  }
}

}  // namespace korvex
