// Matrix dumps, the eigenvector orthogonality check and the Gershgorin eigenvalue bounds.
#include "korvex/eigensystem_checks"

#include <cmath>
#include <exception>
#include <iostream>

#include "korvex/Exceptions"
#include "korvex/RawMatrix"
#include "korvex/detail/element_ops.h"
#include "korvex/detail/product_tuning.h"
#include "korvex/eigensystem_control"
#include "korvex/matrix_files"
#include "korvex/matrix_print"
#include "korvex/matrix_structure"
#include "korvex/multiply"
#include "korvex/multiply_conj_transpose"

namespace korvex {

namespace {

// Checks eigensolver results and reports on them without changing them. The orthogonality check
// forms V'*V, tests its off-diagonal part against the tolerance in the shared eigensystem_control
// record, and on failure raises that record's warning, with dumps or a printout as its settings
// ask. A std::exception during a dump is reported on standard error and not passed on, so a failed
// dump does not hide the warning. The eigenvalue bounds are separate and need only the matrix
// rows.
template <class T>
void dump_any_matrix(const Matrix<T>& m, const char* name) noexcept {
  try {
    print_nonzero_pattern(std::cerr, m, 1e-10);
    std::cerr.flush();
    write_matrix(name, m, nullptr, RMAT_PRECISE | RMAT_ROWS);
  } catch (const std::exception& exc) {
    std::cerr << "dump_matrix failed: " << exc.what() << std::endl;
  }
}

void print_list(std::ostream& ostr, const BaseList<complex>& values) {
  if (values.empty()) {
    ostr << "<empty>";
    return;
  }
  ostr << '(';
  for (std::size_t i = 0; i < values.size(); i++) {
    if (i) ostr << ',';
    ostr << values[i];
  }
  ostr << ')';
}

using detail::modulus;
using detail::real_part;

// Every eigenvalue lies in a disc around some diagonal element, with the summed moduli of the rest
// of that row as radius, so the extremes of centre minus and plus radius bound the real parts.
// Rows (2, 1) and (1, 3) give the intervals 1 to 3 and 2 to 4, hence {1, 4}.
template <class T>
std::pair<double, double> gershgorin(const Matrix<T>& A) {
  if (!A.issquare()) throw NotSquare("max_eigenvalue");
  const std::size_t n = A.rows();
  double lowest = 0.0, highest = 0.0;
  for (std::size_t i = 0; i < n; i++) {
    double radius = 0.0;
    for (std::size_t j = n; j-- > 0;)
      if (j != i) radius += modulus(A(i, j));
    const double centre = real_part(A(i, i));
    // The first row replaces the initial zeros, which would otherwise stretch the bounds to zero
    // when all intervals lie on one side of it.
    if (i == 0 || centre - radius < lowest) lowest = centre - radius;
    if (i == 0 || centre + radius > highest) highest = centre + radius;
  }
  return {lowest, highest};
}

}  // namespace

void dump_matrix(const Matrix<double>& m, const char* name) { dump_any_matrix(m, name); }

void dump_matrix(const Matrix<complex>& m, const char* name) { dump_any_matrix(m, name); }

void check_orthogonality(const Matrix<complex>& V, const BaseList<complex>& eigenvalues,
                         const Matrix<complex>& A) {
  eigensystem_controller& control = eigensystem_control;
  if (control.tolerance == 0.0) return;
  Matrix<complex> W;
  const std::size_t n = V.cols();
  if (n >= detail::cblas_from_columns) {
    W.create(static_cast<long>(n), static_cast<long>(n));
    const RawMatrix<complex> v(V);
    lapack_multiply(RawMatrix<complex>(W), v, v, false, true);
  } else {
    conj_transpose_multiply(W, V, V);
  }
  // Column lengths sit on the diagonal of W and are not tested here.
  if (!hasoffdiagonal(W, control.tolerance)) {
    if (control.verbose > 1) std::cout << "Passed eigenvector orthogonality check\n";
    return;
  }
  if (control.throw_exceptions) {
    // The dumps come before raise_as so that they are already written if it throws.
    if (control.verbose) {
      dump_matrix(A, "eigensystemInput");
      dump_matrix(W, "eigensystemOrthTest");
    }
    control.nonorthogonal_warning.raise_as(5);
  }
  control.nonorthogonal_warning.raise();
  if (control.verbose) {
    std::cerr << "Input matrix\n";
    std::cerr << A << "V'*V:\n" << W;
    std::cerr << "Eigenvalues: ";
    print_list(std::cerr, eigenvalues);
    std::cerr << '\n';
  }
}

std::pair<double, double> max_eigenvalue(const Matrix<double>& A) { return gershgorin(A); }

std::pair<double, double> max_eigenvalue(const Matrix<complex>& A) { return gershgorin(A); }

}  // namespace korvex
