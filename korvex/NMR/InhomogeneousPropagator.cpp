/*
 * Turns the diagonal propagator over an interval into a full matrix, transformed by the complex
 * eigenvectors if there are some, else by the real ones, else left diagonal.
 */
#include "korvex/NMR/InhomogeneousPropagator"

#include "korvex/simtrans"

namespace korvex {

void InhomogeneousPropagator::operator()(Matrix<complex>& U, double t1, double t2) {
  const List<complex> d = diagonal_(t1, t2);
  if (!eigenvectors_.empty()) {
    unitary_simtrans(U, d, eigenvectors_);
    return;
  }
  const std::size_t n = d.size();
  U.create(long(n), long(n), complex(0.0));
  for (std::size_t j = 0; j < n; j++) U(j, j) = d(j);
  if (!real_eigenvectors_.empty()) {
    // Copied because U is also the destination.
    const Matrix<complex> middle(U);
    unitary_simtrans(U, middle, real_eigenvectors_);
  }
}

Matrix<complex> InhomogeneousPropagator::operator()(double t1, double t2) {
  Matrix<complex> U;
  (*this)(U, t1, t2);
  return U;
}

}  // namespace korvex
