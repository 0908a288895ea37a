// Refusals of strided views and their compiled instantiations.
#include "korvex/RawMatrix"

#include "korvex/Exceptions"

namespace korvex {

namespace detail {

void throw_rawmatrix_step_below_cols() {
  throw InvalidParameter("RawMatrix: data step is less than number of columns!");
}

void throw_rawmatrix_create(size_t rows, size_t cols, size_t own_rows, size_t own_cols) {
  throw Mismatch("RawMatrix::create", rows, cols, own_rows, own_cols);
}

}  // namespace detail

template class RawMatrix<double>;
template class RawMatrix<complex>;

}  // namespace korvex
