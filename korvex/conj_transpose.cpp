// Conjugation and conjugate transposition of complex lists and matrices.
#include "korvex/conj_transpose"

#include "korvex/Exceptions"

namespace korvex {

// Conjugates complex elements in place, and forms the conjugate transpose either within a square
// matrix or into a second matrix that must not share the source's storage. The version returning a
// matrix passes a fresh one to the two-matrix version, so its checks apply there too.
void conj_ip(BaseList<complex> a) {
  complex* const data = a.vector();
  for (std::size_t i = a.size(); i--;) data[i].im = -data[i].im;
}

void conj_ip(Matrix<complex>& a) { conj_ip(a.row()); }

void conj_transpose(Matrix<complex>& a) {
  if (!a.issquare()) throw NotSquare("conj_transpose");
  const std::size_t n = a.rows();
  for (std::size_t i = 0; i < n; i++) {
    complex& diagonal = a(i, i);
    diagonal.im = -diagonal.im;
    // Stopping at j < i visits each pair across the diagonal once; a full sweep would exchange
    // every pair twice and undo the transposition.
    for (std::size_t j = 0; j < i; j++) {
      const complex below = a(i, j);
      a(i, j) = conj(a(j, i));
      a(j, i) = conj(below);
    }
  }
}

void conj_transpose(Matrix<complex>& d, const Matrix<complex>& a) {
  if (a.empty()) throw Undefined("conj_transpose");
  // Elements are written in a different order from that in which they are read, so shared storage
  // would lose values not yet copied.
  if (!d.empty() && d.begin() == a.begin()) throw ArgumentClash("conj_transpose");
  const std::size_t rows = a.rows();
  const std::size_t cols = a.cols();
  d.create(static_cast<long>(cols), static_cast<long>(rows));
  const complex* const from = a.begin();
  complex* const to = d.begin();
  // With 2 rows and 3 columns, element (0, 2) is read at index 2 and written at 2 * 2 + 0 = 4.
  for (std::size_t i = 0; i < rows; i++)
    for (std::size_t j = 0; j < cols; j++) to[j * rows + i] = conj(from[i * cols + j]);
}

Matrix<complex> conj_transpose(const Matrix<complex>& a) {
  Matrix<complex> result;
  conj_transpose(result, a);
  return result;
}

}  // namespace korvex
