// The row vector times matrix product.
#include "korvex/vector_multiply"

#include "korvex/Exceptions"
#include "korvex/detail/storage_checks.h"

namespace korvex {

namespace {

template <class T>
void vector_times_matrix(BaseList<T> y, const BaseList<T>& v, const Matrix<T>& A) {
  if (A.empty()) throw Undefined("multiply");
  if (A.rows() != v.size() || A.cols() != y.size())
    throw Mismatch("multiply", y.size(), v.size(), A.rows(), A.cols());
  detail::refuse_overlap("multiply", y, v);
  detail::refuse_overlap("multiply", y, A);
  const std::size_t rows = A.rows(), cols = A.cols();
  T* const out = y.vector();
  for (std::size_t j = 0; j < cols; j++) out[j] = T(0.0);
  // Row by row from the last, so that each sum runs from the last i down.
  for (std::size_t i = rows; i--;) {
    const T vi = v[i];
    const T* row = A.row_start(i);
    for (std::size_t j = 0; j < cols; j++) out[j] += vi * row[j];
  }
}

}  // namespace

void multiply(BaseList<double> y, const BaseList<double>& v, const Matrix<double>& A) {
  vector_times_matrix(y, v, A);
}

void multiply(BaseList<complex> y, const BaseList<complex>& v, const Matrix<complex>& A) {
  vector_times_matrix(y, v, A);
}

}  // namespace korvex
