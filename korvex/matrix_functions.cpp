// Functions of Hermitian and general matrices, applied to the eigenvalues and reassembled
// from the eigenvectors.
#include "korvex/matrix_functions"

#include <cmath>

#include "korvex/ScratchList"
#include "korvex/eigensystem"
#include "korvex/hermitian_eigensystem"
#include "korvex/real_simtrans"
#include "korvex/simtrans"

namespace korvex {

namespace {

using RealValues = ScratchList<double, 96>;
using ComplexValues = ScratchList<complex, 96>;

}  // namespace

// Applies a scalar function to a matrix by diagonalizing it: the eigenvalues go into lambda and
// the eigenvectors into V, the function turns lambda into mu, and a similarity transform with V
// rebuilds the matrix. The Hermitian functions work with real eigenvalues and a unitary V, the
// general ones with complex eigenvalues and simtrans. In the forms with a dest, it is written only
// by the last step, after A has been read, so dest and A may be the same matrix. The forms
// returning a matrix wrap these or follow the same steps.
void hermitian_exp(Matrix<complex>& dest, const Matrix<complex>& A, const complex& z) {
  const long n = static_cast<long>(A.rows());
  RealValues lambda(n);
  Matrix<complex> V;
  hermitian_eigensystem(V, lambda, A);
  ComplexValues mu(n);
  if (z.re == 0.0) {
    // With a purely imaginary z the exponential is a pure phase, so no real exponential is needed:
    // lambda 2 and z = -0.5i give expi(-1).
    for (long i = 0; i < n; i++) mu[i] = expi(lambda[i] * z.im);
  } else {
    for (long i = 0; i < n; i++) mu[i] = exp(complex(lambda[i] * z.re, lambda[i] * z.im));
  }
  unitary_simtrans(dest, mu, V);
}

Matrix<complex> hermitian_exp(const Matrix<complex>& A, const complex& z) {
  Matrix<complex> result;
  hermitian_exp(result, A, z);
  return result;
}

void hermitian_expi(Matrix<complex>& dest, const Matrix<double>& A, double t) {
  const long n = static_cast<long>(A.rows());
  RealValues lambda(n);
  Matrix<double> V;
  hermitian_eigensystem(V, lambda, A);
  ComplexValues mu(n);
  // A real symmetric A has real eigenvectors, so V stays real and only the phases in mu make the
  // result complex.
  for (long i = 0; i < n; i++) mu[i] = expi(t * lambda[i]);
  unitary_simtrans(dest, mu, V);
}

Matrix<complex> hermitian_expi(const Matrix<double>& A, double t) {
  Matrix<complex> result;
  hermitian_expi(result, A, t);
  return result;
}

void hermitian_pow(Matrix<complex>& dest, const Matrix<complex>& A, double p) {
  const long n = static_cast<long>(A.rows());
  RealValues lambda(n);
  Matrix<complex> V;
  hermitian_eigensystem(V, lambda, A);
  RealValues mu(n);
  // With a p that is not an integer the eigenvalues must not be negative: std::pow(-4, 0.5) is
  // NaN. A zero eigenvalue with a negative p gives infinity.
  for (long i = 0; i < n; i++) mu[i] = std::pow(lambda[i], p);
  unitary_simtrans(dest, mu, V);
}

Matrix<complex> hermitian_pow(const Matrix<complex>& A, double p) {
  Matrix<complex> result;
  hermitian_pow(result, A, p);
  return result;
}

Matrix<complex> general_exp(const Matrix<complex>& A, const complex& z) {
  const long n = static_cast<long>(A.rows());
  ComplexValues lambda(n);
  Matrix<complex> V;
  eigensystem(V, lambda, A);
  ComplexValues mu(n);
  for (long i = 0; i < n; i++) mu[i] = exp(z * lambda[i]);
  Matrix<complex> result;
  // V need not be unitary here, so A must have a full set of independent eigenvectors. The 2 x 2
  // matrix with a single 1 above the diagonal and zeros elsewhere has none.
  simtrans(result, mu, V);
  return result;
}

Matrix<complex> general_pow(const Matrix<complex>& A, double p) {
  const long n = static_cast<long>(A.rows());
  ComplexValues lambda(n);
  Matrix<complex> V;
  eigensystem(V, lambda, A);
  ComplexValues mu(n);
  // The eigenvalues are complex, so negative ones are not confined to a real power as in
  // hermitian_pow.
  for (long i = 0; i < n; i++) mu[i] = pow(lambda[i], p);
  Matrix<complex> result;
  simtrans(result, mu, V);
  return result;
}

}  // namespace korvex
