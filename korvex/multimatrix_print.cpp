// Printing of multi-dimensional arrays, slice by slice.
#include "korvex/multimatrix_print"

#include <ostream>

#include "korvex/Matrix"
#include "korvex/matrix_print"

namespace korvex {

// Writes a rank-3 array as numbered matrices along its first dimension, while a rank-4 array
// yields only its extents, such as [2x3x4x5], and none of its elements.
std::ostream& operator<<(std::ostream& ostr, const MultiMatrix<complex, 3>& a) {
  if (a.empty()) return ostr << "<empty>\n";
  const std::size_t rows = a.dimension(1), cols = a.dimension(2);
  for (std::size_t k = 0; k < a.dimension(0); k++) {
    // Slices lie one after another in storage: in a 2x3x4 array, slice 1 starts at element 12.
    const Matrix<complex> slice(static_cast<long>(rows), static_cast<long>(cols),
                                a.vector() + k * rows * cols, mxflag::nondynamic);
    ostr << "slice " << k << '\n' << slice;
  }
  return ostr;
}

std::ostream& operator<<(std::ostream& ostr, const MultiMatrix<complex, 4>& a) {
  return ostr << '[' << a.dimension(0) << 'x' << a.dimension(1) << 'x' << a.dimension(2) << 'x'
              << a.dimension(3) << ']';
}

}  // namespace korvex
