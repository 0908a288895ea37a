// Commutator superoperators: full, restricted to a pair of index sets, diagonal and double.
#include "korvex/commutator"

#include "korvex/Exceptions"
#include "korvex/kronecker"
#include "korvex/multiply"
#include "korvex/detail/storage_checks.h"

namespace korvex {

namespace {

// Builds the matrices that act on a matrix X, flattened row by row, as the commutator AX - XA or
// its double. The public overloads for real and complex elements forward to the templates here,
// which check shape, indices and overlap before they write to a destination. Element (i, j) of an
// X with k columns sits at i * k + j, and the full, restricted and diagonal forms share that
// order, so their results can be used on the same flattened vector.
template <class T>
int order_of(const Matrix<T>& A, const char* context) {
  if (!A.issquare()) throw NotSquare(context);
  return static_cast<int>(A.rows());
}

// AX becomes A kron 1 and XA becomes 1 kron transpose(A) in row order; the second is built apart
// and subtracted. The overlap check comes first because dest is written while A is still needed.
template <class T>
void full_commutator(Matrix<T>& dest, const Matrix<T>& A) {
  const int n = order_of(A, "commutator");
  detail::refuse_overlap("commutator", dest, A);
  kronecker(dest, A, n);
  Matrix<T> right;
  kronecker_transpose(right, n, A);
  subtract_ip(dest, right);
}

// Only the range is checked: with n = 3 an index of 3 throws, while repeated or unsorted indices
// pass and simply select rows or columns in that order.
void check_indices(const BaseList<std::size_t>& indices, std::size_t n) {
  for (std::size_t i = 0; i < indices.size(); i++)
    if (indices[i] >= n) throw BadIndex("commutator", static_cast<long>(indices[i]), n);
}

template <class T>
void restricted_commutator(Matrix<T>& dest, const Matrix<T>& A, const BaseList<std::size_t>& R,
                           const BaseList<std::size_t>& C) {
  const std::size_t n = static_cast<std::size_t>(order_of(A, "commutator"));
  check_indices(R, n);
  check_indices(C, n);
  detail::refuse_overlap("commutator", dest, A);
  // The block X(R, C) has m rows and k columns, so with m = 2 and k = 3 the result is 6 x 6 and
  // X(R[1], C[2]) is entry 1 * 3 + 2 = 5.
  const std::size_t m = R.size(), k = C.size(), N = m * k;
  // The zero fill is needed because the loops touch only elements that share a row or a column
  // index of X.
  dest.create(static_cast<long>(N), static_cast<long>(N), T(0.0));
  for (std::size_t i = 0; i < m; i++)
    for (std::size_t j = 0; j < m; j++) {
      // AX mixes rows and leaves column t alone, so one value repeats k times along the diagonal
      // of block (i, j).
      const T a = A(R[i], R[j]);
      for (std::size_t t = 0; t < k; t++) dest(i * k + t, j * k + t) = a;
    }
  // This pass must follow the assigning one, since both reach the diagonal elements and an
  // assignment would wipe out the subtraction. XA takes A with its indices swapped.
  for (std::size_t s = 0; s < m; s++)
    for (std::size_t i = 0; i < k; i++)
      for (std::size_t j = 0; j < k; j++) dest(s * k + i, s * k + j) -= A(C[j], C[i]);
}

// For a diagonal A the superoperator is itself diagonal, and only its n * n diagonal is stored: d
// = {1, 4} gives 0, -3, 3, 0.
template <class T>
void diagonal_commutator(BaseList<T> dest, const BaseList<T>& d) {
  const std::size_t n = d.size();
  if (dest.size() != n * n)
    throw Mismatch("commutator: destination and source don't match", dest.size(), n * n);
  detail::refuse_overlap("commutator", dest, d);
  T* to = dest.vector();
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t j = 0; j < n; j++) *to++ = d[i] - d[j];
}

template <class T>
List<T> diagonal_commutator(const BaseList<T>& d) {
  List<T> dest(static_cast<long>(d.size() * d.size()));
  diagonal_commutator(BaseList<T>(dest), d);
  return dest;
}

// Expands [A, [A, X]] into A²X - 2AXA + XA², each term a Kronecker product. For A = diag(1, 4) the
// entry for X(0, 1) is 1 - 8 + 16 = 9, the square of 1 - 4.
template <class T>
Matrix<T> double_commutator_of(const Matrix<T>& A) {
  const int n = order_of(A, "double_commutator");
  Matrix<T> A2 = multiply(A, A);
  Matrix<T> D, term;
  kronecker_transpose(D, A, A);
  D *= -2.0;
  kronecker(term, A2, n);
  D += term;
  // A2 is transposed in place, so the A² kron 1 term above has to be formed first.
  A2.transpose();
  kronecker(term, n, A2);
  D += term;
  return D;
}

}  // namespace

void commutator(Matrix<double>& dest, const Matrix<double>& A) { full_commutator(dest, A); }
void commutator(Matrix<complex>& dest, const Matrix<complex>& A) { full_commutator(dest, A); }

Matrix<double> commutator(const Matrix<double>& A) {
  Matrix<double> dest;
  full_commutator(dest, A);
  return dest;
}

Matrix<complex> commutator(const Matrix<complex>& A) {
  Matrix<complex> dest;
  full_commutator(dest, A);
  return dest;
}

void commutator(Matrix<double>& dest, const Matrix<double>& A, const BaseList<std::size_t>& R,
                const BaseList<std::size_t>& C) {
  restricted_commutator(dest, A, R, C);
}

void commutator(Matrix<complex>& dest, const Matrix<complex>& A, const BaseList<std::size_t>& R,
                const BaseList<std::size_t>& C) {
  restricted_commutator(dest, A, R, C);
}

Matrix<double> commutator(const Matrix<double>& A, const BaseList<std::size_t>& R,
                          const BaseList<std::size_t>& C) {
  Matrix<double> dest;
  restricted_commutator(dest, A, R, C);
  return dest;
}

Matrix<complex> commutator(const Matrix<complex>& A, const BaseList<std::size_t>& R,
                           const BaseList<std::size_t>& C) {
  Matrix<complex> dest;
  restricted_commutator(dest, A, R, C);
  return dest;
}

void commutator(BaseList<double> dest, const BaseList<double>& d) { diagonal_commutator(dest, d); }
void commutator(BaseList<complex> dest, const BaseList<complex>& d) {
  diagonal_commutator(dest, d);
}
List<double> commutator(const BaseList<double>& d) { return diagonal_commutator(d); }
List<complex> commutator(const BaseList<complex>& d) { return diagonal_commutator(d); }

Matrix<double> double_commutator(const Matrix<double>& A) { return double_commutator_of(A); }
Matrix<complex> double_commutator(const Matrix<complex>& A) { return double_commutator_of(A); }

}  // namespace korvex
