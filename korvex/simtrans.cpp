// Unitary and general similarity transforms, each as two products through one intermediate.
#include "korvex/simtrans"

#include <algorithm>

#include "korvex/Exceptions"
#include "korvex/LU"
#include "korvex/RawMatrix"
#include "korvex/detail/product_tuning.h"
#include "korvex/diagonal_ops"
#include "korvex/multiply"
#include "korvex/multiply_conj_transpose"
#include "korvex/multiply_mixed"

namespace korvex {

namespace {

using detail::tile;

using detail::throw_mismatch;

// The intermediate: the caller's work matrix or a temporary of the call.
class ComplexIntermediate {
 public:
  // With a work matrix its contents are overwritten, and its storage can serve repeated calls.
  // With null the product goes to own_ and ends with the call.
  explicit ComplexIntermediate(Matrix<complex>* work) : matrix_(work ? *work : own_) {}
  Matrix<complex>& operator*() { return matrix_; }

 private:
  Matrix<complex> own_;
  Matrix<complex>& matrix_;
};

// T = A U^dagger for a real A, accumulated in tiles of 16 over the rows of A, the rows of U
// and the shared column index.
void real_times_conj_transpose(Matrix<complex>& t, const Matrix<double>& a,
                               const Matrix<complex>& u) {
  // T is filled with zeros before U is read, so sharing storage would destroy the input.
  if (!t.empty() && t.begin() == u.begin()) throw ArgumentClash("multiply_conj_transpose");
  if (u.empty()) throw Undefined("multiply_conj_transpose");
  if (a.cols() != u.cols())
    throw Mismatch("multiply_conj_transpose", a.rows(), a.cols(), u.rows(), u.cols());
  const std::size_t rows = a.rows(), cols = u.rows(), inner = a.cols();
  // The zeros are needed because each element is summed over several visits, one for every tile of
  // k.
  t.create(static_cast<long>(rows), static_cast<long>(cols), complex(0.0, 0.0));
  const double* const ap = a.vector();
  complex* const tp = t.vector();
  for (std::size_t i0 = 0; i0 < rows; i0 += tile)
    for (std::size_t j0 = 0; j0 < cols; j0 += tile)
      for (std::size_t k0 = 0; k0 < inner; k0 += tile) {
        const std::size_t i1 = std::min(rows, i0 + tile), j1 = std::min(cols, j0 + tile),
                          k1 = std::min(inner, k0 + tile);
        for (std::size_t i = i0; i < i1; i++)
          for (std::size_t j = j0; j < j1; j++) {
            // Resumes the partial sum of the previous k tile. With 40 shared columns the visits
            // cover k of 0 to 15, 16 to 31 and 32 to 39, so the terms are still added in ascending
            // k.
            complex sum = tp[i * cols + j];
            const double* const arow = ap + i * inner;
            const complex* const urow = u.row_start(j);
            for (std::size_t k = k0; k < k1; k++) sum += arow[k] * conj(urow[k]);
            tp[i * cols + j] = sum;
          }
      }
}

// T = U^dagger A, through CBLAS for wide U.
void adjoint_times(Matrix<complex>& t, const Matrix<complex>& u, const Matrix<complex>& a) {
  // Narrow U stays with the library's own loop, and only U of at least cblas_from_columns columns
  // takes the other path.
  if (u.cols() < detail::cblas_from_columns) {
    conj_transpose_multiply(t, u, a);
    return;
  }
  // T gets its shape, columns of U by columns of A, before RawMatrix wraps it for the call.
  t.create(static_cast<long>(u.cols()), static_cast<long>(a.cols()));
  lapack_multiply(RawMatrix<complex>(t), RawMatrix<complex>(u), RawMatrix<complex>(a), false, true,
                  false);
}

}  // namespace

// D = U A U^dagger, formed as T = A U^dagger and then D = U T. A has been read in full before D is
// first written, so only the second product constrains what D may share.
void unitary_simtrans(Matrix<complex>& D, const Matrix<complex>& A, const Matrix<complex>& U,
                      Matrix<complex>* work) {
  ComplexIntermediate t(work);
  multiply_conj_transpose(*t, A, U);
  multiply(D, U, *t);
}

// D = U diag(d) U^dagger. The list stands for a diagonal matrix, so the first product only scales
// the elements of U^dagger instead of summing over an index.
void unitary_simtrans(Matrix<complex>& D, const BaseList<complex>& d, const Matrix<complex>& U,
                      Matrix<complex>* work) {
  ComplexIntermediate t(work);
  multiply_conj_transpose(*t, d, U);
  multiply(D, U, *t);
}

void unitary_simtrans(Matrix<complex>& D, const BaseList<double>& d, const Matrix<complex>& U,
                      Matrix<complex>* work) {
  ComplexIntermediate t(work);
  multiply_conj_transpose(*t, d, U);
  multiply(D, U, *t);
}

// The real A is multiplied by the tiled loop above, which takes two real products per term in
// place of a full complex one.
void unitary_simtrans(Matrix<complex>& D, const Matrix<double>& A, const Matrix<complex>& U,
                      Matrix<complex>* work) {
  ComplexIntermediate t(work);
  real_times_conj_transpose(*t, A, U);
  multiply(D, U, *t);
}

// For a real O the adjoint is the plain transpose, so D = O A O^T. Here the left product O A comes
// first and the transpose is applied last.
void unitary_simtrans(Matrix<complex>& D, const Matrix<complex>& A, const Matrix<double>& O,
                      Matrix<complex>* work) {
  ComplexIntermediate t(work);
  multiply(*t, O, A);
  multiply_conj_transpose(D, *t, O);
}

// D(i, j) = u(i) A(i, j) conj(u(j)) for a diagonal U given by its list. With u = (1, i), element
// (0, 1) is multiplied by -i and the diagonal elements keep their values.
void unitary_simtrans(Matrix<complex>& D, const Matrix<complex>& A, const BaseList<complex>& u) {
  if (u.size() != A.rows()) throw_mismatch("Multiply<2,1,2>");
  const std::size_t cols = A.cols();
  const complex* const a = A.vector();
  D.create(static_cast<long>(u.size()), static_cast<long>(cols));
  complex* const d = D.vector();
  for (std::size_t i = 0; i < u.size(); i++)
    for (std::size_t j = 0; j < cols; j++) d[i * cols + j] = u[i] * a[i * cols + j];
  // The second factor is applied in place on the rows already scaled, so no intermediate matrix is
  // needed.
  multiply_conj(D, D, u);
}

// D = U^dagger A U, the reverse of unitary_simtrans when U is unitary. The adjoint is on the left
// here, so it goes into the first product.
void unitary_isimtrans(Matrix<complex>& D, const Matrix<complex>& A, const Matrix<complex>& U,
                       Matrix<complex>* work) {
  ComplexIntermediate t(work);
  adjoint_times(*t, U, A);
  multiply(D, *t, U);
}

// D = U^dagger diag(d) U, where the first product scales column k of U^dagger by d(k).
void unitary_isimtrans(Matrix<complex>& D, const BaseList<complex>& d, const Matrix<complex>& U,
                       Matrix<complex>* work) {
  ComplexIntermediate t(work);
  conj_transpose_multiply(*t, U, d);
  multiply(D, *t, U);
}

void unitary_isimtrans(Matrix<complex>& D, const BaseList<double>& d, const Matrix<complex>& U,
                       Matrix<complex>* work) {
  ComplexIntermediate t(work);
  conj_transpose_multiply(*t, U, d);
  multiply(D, *t, U);
}

void unitary_isimtrans(Matrix<complex>& D, const Matrix<double>& A, const Matrix<complex>& U,
                       Matrix<complex>* work) {
  ComplexIntermediate t(work);
  conj_transpose_multiply(*t, U, A);
  multiply(D, *t, U);
}

// D = O^T A O, with the transpose in the first product and O applied from the right.
void unitary_isimtrans(Matrix<complex>& D, const Matrix<complex>& A, const Matrix<double>& O,
                       Matrix<complex>* work) {
  ComplexIntermediate t(work);
  transpose_multiply(*t, O, A);
  multiply(D, *t, O);
}

// D(i, j) = conj(u(i)) A(i, j) u(j). The columns are scaled first, then conj_multiply applies the
// conjugated row factors in place.
void unitary_isimtrans(Matrix<complex>& D, const Matrix<complex>& A, const BaseList<complex>& u) {
  const std::size_t rows = A.rows();
  if (u.size() != A.cols()) throw_mismatch("multiply<2,2,1>");
  const complex* const a = A.vector();
  const std::size_t cols = u.size();
  D.create(static_cast<long>(rows), static_cast<long>(cols));
  complex* const d = D.vector();
  for (std::size_t i = 0; i < rows; i++)
    for (std::size_t j = 0; j < cols; j++) d[i * cols + j] = a[i * cols + j] * u[j];
  conj_multiply(D, u, D);
}

// D = U A U^-1 with a true inverse, so U need not be unitary but must be invertible. For a unitary
// U, unitary_simtrans gives the same transform without the cost of the inversion.
void simtrans(Matrix<complex>& D, const Matrix<complex>& A, const Matrix<complex>& U) {
  const Matrix<complex> ui = inv(U);
  Matrix<complex> t;
  multiply(t, A, ui);
  multiply(D, U, t);
}

// D = U^-1 A U. The inverse is taken before D is written.
void isimtrans(Matrix<complex>& D, const Matrix<complex>& A, const Matrix<complex>& U) {
  const Matrix<complex> ui = inv(U);
  Matrix<complex> t;
  multiply(t, A, U);
  multiply(D, ui, t);
}

namespace {

// T = diag(d) M.
void diagonal_times(Matrix<complex>& t, const BaseList<complex>& d, const Matrix<complex>& m) {
  // Row i of M is scaled by d(i), so d needs one element for each row of M.
  if (d.size() != m.rows()) throw_mismatch("Multiply<2,1,2>");
  const std::size_t cols = m.cols();
  t.create(static_cast<long>(d.size()), static_cast<long>(cols));
  complex* const tp = t.vector();
  const complex* const mp = m.vector();
  for (std::size_t i = 0; i < d.size(); i++)
    for (std::size_t j = 0; j < cols; j++) tp[i * cols + j] = d[i] * mp[i * cols + j];
}

}  // namespace

// D = U diag(d) U^-1, which rebuilds a matrix from eigenvalues d and eigenvectors in the columns
// of U.
void simtrans(Matrix<complex>& D, const BaseList<complex>& d, const Matrix<complex>& U) {
  const Matrix<complex> ui = inv(U);
  Matrix<complex> t;
  diagonal_times(t, d, ui);
  multiply(D, U, t);
}

// D = U^-1 diag(d) U; here the diagonal scales the rows of U itself and the inverse is applied
// last.
void isimtrans(Matrix<complex>& D, const BaseList<complex>& d, const Matrix<complex>& U) {
  const Matrix<complex> ui = inv(U);
  Matrix<complex> t;
  diagonal_times(t, d, U);
  multiply(D, ui, t);
}

}  // namespace korvex
