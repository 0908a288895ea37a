// The Liouville-space propagator by the general eigensystem.
#include "korvex/liouville_propagator"

#include "korvex/matrix_functions"

namespace korvex {

// Forms the propagator U by passing L and the time step to general_exp. A partition P has no
// effect on the result: a non-null one just raises the warning. Since dt enters as a real factor,
// L must already hold any imaginary one.
Warning<Failed> partitioning_ignored_warning(
    "Partitioning ignored as diagonalisation is being used", &warning_root, 0);

void liouville_propagator(Matrix<complex>& U, const Matrix<complex>& L, double dt,
                          const matrix_partition* P) {
  if (P) partitioning_ignored_warning.raise();
  U = general_exp(L, complex(dt, 0.0));
}

Matrix<complex> liouville_propagator(const Matrix<complex>& L, double dt,
                                     const matrix_partition* P) {
  Matrix<complex> U;
  liouville_propagator(U, L, dt, P);
  return U;
}

}  // namespace korvex
