// The double and complex matrices compiled once, with the matrix refusals and statistics.
#include "korvex/Matrix"

#include "korvex/Exceptions"

namespace korvex {

namespace detail {

void throw_matrix_bad_rows(long row, std::size_t rows) { throw BadIndex("rows", row, rows); }

void throw_matrix_not_square(const char* context) { throw NotSquare(context); }

void throw_matrix_argument_clash(const char* context) { throw ArgumentClash(context); }

void throw_matrix_bad_column(std::size_t col, std::size_t cols) {
  throw BadIndex("column", static_cast<long>(col), cols);
}

slice matrix_diagonal_slice(std::size_t n, int k) {
  // n x n fits an int, so every index and stride below does too.
  const long size = static_cast<long>(n);
  if (k >= size || -static_cast<long>(k) >= size) throw BadIndex("diag");
  const int rows = static_cast<int>(n);
  if (k >= 0) return slice(k, rows - k, rows + 1);
  return slice(-k * rows, rows + k, rows + 1);
}

}  // namespace detail

template <>
std::size_t allocated_matrix_memory<double>() {
  return double_allocator().memory_words();
}

template <>
std::size_t allocated_matrix_memory<complex>() {
  return complex_allocator().memory_words();
}

template class DynamicList<double, CachedAllocatorPolicy>;
template class DynamicList<complex, CachedAllocatorPolicy>;
template class Matrix<double>;
template class Matrix<complex>;
template void transpose(Matrix<double>&, const Matrix<double>&);
template void transpose(Matrix<complex>&, const Matrix<complex>&);

}  // namespace korvex
