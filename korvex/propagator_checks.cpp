// The unitarity and partition checks of the propagator routines.
#include "korvex/propagator_checks"

#include <iostream>
#include <type_traits>

#include "korvex/Exceptions"
#include "korvex/RawMatrix"
#include "korvex/detail/product_tuning.h"
#include "korvex/eigensystem_control"
#include "korvex/matrix_print"
#include "korvex/matrix_structure"
#include "korvex/multiply"
#include "korvex/multiply_conj_transpose"
#include "korvex/multiply_transpose"

namespace korvex {

// Checks that the columns of a matrix are orthogonal and that a partition covers the nonzero
// elements of a Hamiltonian. The public overloads at the end forward to one template for each
// check, and both templates take their tolerance and verbosity from the shared
// eigensystem_control. A failed orthogonality check warns and returns false, or raises the warning
// as an exception, as that control asks; a failed partition check prints its evidence and throws
// Failed.
Warning<Failed> nonunitary_warning("non-unitary propagator / eigenvectors detected", &warning_root,
                                   3);

namespace {

void product_of_adjoint(Matrix<complex>& W, const Matrix<complex>& U) {
  // Narrow matrices take the library's own product; from cblas_from_columns columns on, the work
  // goes to lapack_multiply.
  if (U.cols() < detail::cblas_from_columns) {
    conj_transpose_multiply(W, U, U);
    return;
  }
  // The raw views carry no means of resizing W, so it gets its shape first: a 6 x 4 U gives a 4 x
  // 4 W.
  W.create(static_cast<long>(U.cols()), static_cast<long>(U.cols()));
  lapack_multiply(RawMatrix<complex>(W), RawMatrix<complex>(U), RawMatrix<complex>(U), false, true);
}

void product_of_adjoint(Matrix<double>& W, const Matrix<double>& O) { transpose_multiply(W, O, O); }

template <class T>
bool unitarity(const Matrix<T>& U, const char* name) {
  const eigensystem_controller& control = eigensystem_control;
  // A tolerance of exactly 0 switches the check off, and the product is not even formed.
  if (control.tolerance == 0.0) return true;
  Matrix<T> W;
  product_of_adjoint(W, U);
  if (!hasoffdiagonal(W, control.tolerance)) {
    if (control.verbose == 1) std::cout << "Passed orthogonality check\n";
    if (control.verbose > 1) std::cout << name << "'*" << name << ":\n" << W;
    return true;
  }
  // The order differs by mode: a plain warning comes before the printed product, while raise_as
  // comes after it, so that the matrix is already out if an exception leaves the function.
  if (!control.throw_exceptions) nonunitary_warning.raise();
  if (control.verbose > 1) std::cerr << name << "'*" << name << ":\n" << W;
  if (control.throw_exceptions) nonunitary_warning.raise_as(5);
  return false;
}

[[noreturn]] void partitioning_failure() {
  std::cerr.flush();
  throw Failed("propagator: partitioning failure\n");
}

template <class T, class Partition>
void partition_check(const Matrix<T>& H, const Partition& P) {
  const eigensystem_controller& control = eigensystem_control;
  // With verbose at 0 the partition is not validated, so a silent run says nothing about whether
  // it fits H.
  if (control.verbose == 0) return;
  const double t = control.tolerance;
  bool valid;
  if constexpr (std::is_same_v<T, complex>) {
    // Complex elements are validated with the squared tolerance, so 1e-3 is passed as 1e-6; a zero
    // tolerance selects the overload without one.
    valid = t != 0.0 ? P.validate(H, t * t) : P.validate(H);
  } else {
    // Squaring drops the sign in the complex branch; here the tolerance is passed as it is, so a
    // negative one is refused.
    if (t < 0.0) throw InvalidParameter("checksnonzero_tolerance");
    valid = t != 0.0 ? P.validate(H, t) : P.validate(H);
  }
  if (!valid) {
    std::cerr << P;
    print_nonzero_pattern(std::cerr, H, t);
    partitioning_failure();
  }
  std::cout << "propagator: matrix partitioning validated\n";
}

}  // namespace

bool check_unitarity(const Matrix<complex>& U, const char* name) { return unitarity(U, name); }
bool check_unitarity(const Matrix<double>& O, const char* name) { return unitarity(O, name); }

void check_partitioning(const Matrix<complex>& H, const matrix_partition& P) {
  partition_check(H, P);
}
void check_partitioning(const Matrix<double>& H, const matrix_partition& P) {
  partition_check(H, P);
}
void check_partitioning(const Matrix<complex>& H, const diagonal_partition& P) {
  partition_check(H, P);
}
void check_partitioning(const Matrix<double>& H, const diagonal_partition& P) {
  partition_check(H, P);
}

}  // namespace korvex
