// Superoperators applied to operators through their storage viewed as vectors.
#include "korvex/superop_multiply"

#include "korvex/Exceptions"
#include "korvex/vector_multiply"
#include "korvex/detail/storage_checks.h"

namespace korvex {

namespace {

template <class T>
BaseList<T> as_vector(const Matrix<T>& m) {
  return BaseList<T>(static_cast<long>(m.rows() * m.cols()), const_cast<T*>(m.vector()));
}

// y[r] = sum over j of A(r, j) v[j], from the last j to the first; the sizes fit.
template <class T>
void matrix_times_vector(BaseList<T> y, const Matrix<T>& A, const BaseList<T>& v) {
  const std::size_t cols = A.cols();
  for (std::size_t r = A.rows(); r--;) {
    const T* row = A.row_start(r);
    T sum(0.0);
    for (std::size_t j = cols; j--;) sum += row[j] * v[j];
    y[r] = sum;
  }
}

template <class T>
void apply_superoperator(Matrix<T>& dest, const Matrix<T>& a, const Matrix<T>& b) {
  if (!a.issquare() || !b.issquare()) throw NotSquare("superop_multiply");
  const std::size_t na = a.rows(), nb = b.rows();
  // Refused before dest is re-created, which could free an operand's storage.
  detail::refuse_overlap("multiply", dest, a);
  detail::refuse_overlap("multiply", dest, b);
  if (na == nb * nb) {
    dest.create(static_cast<long>(nb), static_cast<long>(nb));
    matrix_times_vector(as_vector(dest), a, as_vector(b));
  } else if (nb == na * na) {
    dest.create(static_cast<long>(na), static_cast<long>(na));
    multiply(as_vector(dest), as_vector(a), b);
  } else {
    throw Mismatch("superop_multiply", na * na, nb);
  }
}

}  // namespace

void superop_multiply(Matrix<double>& dest, const Matrix<double>& a, const Matrix<double>& b) {
  apply_superoperator(dest, a, b);
}

void superop_multiply(Matrix<complex>& dest, const Matrix<complex>& a, const Matrix<complex>& b) {
  apply_superoperator(dest, a, b);
}

Matrix<double> superop_multiply(const Matrix<double>& a, const Matrix<double>& b) {
  Matrix<double> dest;
  apply_superoperator(dest, a, b);
  return dest;
}

Matrix<complex> superop_multiply(const Matrix<complex>& a, const Matrix<complex>& b) {
  Matrix<complex> dest;
  apply_superoperator(dest, a, b);
  return dest;
}

}  // namespace korvex
