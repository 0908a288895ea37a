// The diagonal-list operations, each one pass over its operands.
#include "korvex/diagonal_ops"

#include <algorithm>

#include "korvex/Exceptions"
#include "korvex/detail/element_ops.h"
#include "korvex/detail/storage_checks.h"

namespace korvex {

namespace {

using detail::as_count;

// Treats a list as the diagonal of a square matrix, so that products, traces and updates touch
// only the elements the diagonal reaches. Most public functions forward to the templates in the
// unnamed namespace, which hold the checks and loops shared by real and complex operands. The two
// product templates test shapes and overlap before they create the destination, because creating
// it could disturb an operand that shares its storage.
double real_of_product(const complex& s, const complex& z) { return s.re * z.re - s.im * z.im; }

// Scales column j of A by conj(d[j]): with d = (i, 2) the row (1, 3) becomes (-i, 6).
template <class T>
void times_conj_diagonal(Matrix<complex>& dest, const Matrix<T>& A, const BaseList<complex>& d) {
  constexpr const char* context = "multiply_conj";
  detail::require_defined(context, A);
  const size_t rows = A.rows(), cols = A.cols();
  if (d.size() != cols) detail::throw_mismatch(context);
  // dest may be A itself, but it must not touch d, whose elements are read again for every row
  // after earlier rows have been written.
  if (detail::clashes_unless_same(dest, A) || detail::overlaps(dest, d))
    detail::throw_argument_clash(context);
  dest.create(as_count(rows), as_count(cols));
  // In place each element is read before it is written.
  for (size_t i = 0; i < rows; ++i) {
    const T* arow = A.row_start(i);
    complex* drow = dest.row_start(i);
    for (size_t j = 0; j < cols; ++j) drow[j] = arow[j] * conj(d[j]);
  }
}

// Scales row i of B by conj(d[i]). d may be shorter than B, and then only the leading rows are
// used: two elements and a 4x4 B give a 2x4 result.
template <class T>
void conj_diagonal_times(Matrix<complex>& dest, const BaseList<complex>& d, const Matrix<T>& B) {
  constexpr const char* context = "conj_multiply";
  detail::require_defined(context, B);
  const size_t m = d.size(), n = B.cols();
  if (!B.issquare() || m > B.rows()) detail::throw_mismatch(context);
  // dest may be B only when it keeps B's shape, so that its storage stays.
  if ((m == B.rows() ? detail::clashes_unless_same(dest, B) : detail::overlaps(dest, B)) ||
      detail::overlaps(dest, d))
    detail::throw_argument_clash(context);
  dest.create(as_count(m), as_count(n));
  // An empty d passes the shape test, so it is refused here.
  if (m == 0) detail::throw_undefined("Matrix<T>::vector");
  for (size_t i = 0; i < m; ++i) {
    const complex c = conj(d[i]);
    const T* brow = B.row_start(i);
    complex* drow = dest.row_start(i);
    for (size_t j = 0; j < n; ++j) drow[j] = c * brow[j];
  }
}

// Adds scale * d to the diagonal of dest. An empty dest takes its size from d and starts as zeros;
// otherwise it must already be square and match.
template <class S>
void diagonal_mla(Matrix<complex>& dest, const S& scale, const BaseList<double>& d) {
  const size_t n = d.size();
  if (dest.empty()) {
    dest.create(as_count(n), as_count(n), complex(0.0));
    // Adding to zero gives what += on a zero matrix would: a real part of -0.0 is stored as 0.0.
    for (size_t i = 0; i < n; ++i) dest(i, i) = complex(0.0) + scale * d[i];
    return;
  }
  if (!dest.issquare()) detail::throw_not_square("mla");
  if (n != dest.rows()) detail::throw_mismatch("mla");
  for (size_t i = 0; i < n; ++i) dest(i, i) += scale * d[i];
}

// Unlike diagonal_mla, this does not build a missing matrix: M must already have the size of v.
template <class T, class V>
void add_diagonal(Matrix<T>& M, const BaseList<V>& v) {
  if (!M.issquare()) detail::throw_not_square("diagop");
  const size_t n = M.rows();
  if (v.size() != n) detail::throw_mismatch("diagop");
  for (size_t i = 0; i < n; ++i) M(i, i) += v[i];
}

using detail::squared;

// No square root is taken, so (3, 4) gives 25. The order of summation affects rounding.
template <class T>
double sum_of_squares(const BaseList<T>& a) {
  double sum = 0.0;
  for (size_t i = a.size(); i-- > 0;) sum += squared(a[i]);
  return sum;
}

}  // namespace

void multiply_conj(Matrix<complex>& dest, const Matrix<complex>& A, const BaseList<complex>& d) {
  times_conj_diagonal(dest, A, d);
}

void multiply_conj(Matrix<complex>& dest, const Matrix<double>& A, const BaseList<complex>& d) {
  times_conj_diagonal(dest, A, d);
}

void conj_multiply(Matrix<complex>& dest, const BaseList<complex>& d, const Matrix<complex>& B) {
  conj_diagonal_times(dest, d, B);
}

void conj_multiply(Matrix<complex>& dest, const BaseList<complex>& d, const Matrix<double>& B) {
  conj_diagonal_times(dest, d, B);
}

// Element (i, i) of the product is d[i] * B(i, i), so the rest of B is not needed: d = (2, 3) and
// a diagonal of (1, 4) give 2 + 12 = 14.
complex trace(const BaseList<complex>& d, const Matrix<complex>& B) {
  if (!B.issquare()) detail::throw_not_square("trace");
  const size_t n = B.rows();
  if (d.size() != n) detail::throw_mismatch("trace");
  complex sum(0.0);
  for (size_t i = n; i-- > 0;) sum += d[i] * B(i, i);
  return sum;
}

void mla(Matrix<complex>& dest, double scale, const BaseList<double>& d) {
  diagonal_mla(dest, scale, d);
}

void mla(Matrix<complex>& dest, const complex& scale, const BaseList<double>& d) {
  diagonal_mla(dest, scale, d);
}

void full(Matrix<complex>& dest, const BaseList<double>& d) {
  const size_t n = d.size();
  dest.create(as_count(n), as_count(n), complex(0.0));
  for (size_t i = 0; i < n; ++i) dest(i, i) = complex(d[i], 0.0);
}

// Adds only the real part of scale * a[i]: scale = i and a[i] = 3 + 2i add -2.
void real_mla(BaseList<double> dest, const BaseList<complex>& a, const complex& scale) {
  if (dest.size() != a.size()) detail::throw_mismatch("real_mla", dest.size(), a.size());
  for (size_t i = a.size(); i-- > 0;) dest[i] += real_of_product(scale, a[i]);
}

// The imaginary parts of dest stay as they were.
void real_mla(BaseList<complex> dest, const BaseList<complex>& a, const complex& scale) {
  if (dest.size() != a.size()) detail::throw_mismatch("real_mla", dest.size(), a.size());
  for (size_t i = a.size(); i-- > 0;) dest[i].re += real_of_product(scale, a[i]);
}

double norm(const BaseList<double>& a) { return sum_of_squares(a); }

double norm(const BaseList<complex>& a) { return sum_of_squares(a); }

void diagop(Matrix<double>& M, const BaseList<double>& v) { add_diagonal(M, v); }

void diagop(Matrix<complex>& M, const BaseList<double>& v) { add_diagonal(M, v); }

void diagop(Matrix<complex>& M, const BaseList<complex>& v) { add_diagonal(M, v); }

namespace detail {

// Holds the checks for isimtrans_identity, which makes none itself. dest may be exactly u1 or u2,
// since element i of the result depends only on their elements i.
void check_isimtrans_identity(const BaseList<complex>& dest, const BaseList<complex>& u1,
                              const BaseList<complex>& u2) {
  constexpr const char* context = "unitary_isimtrans_identity";
  if (u1.size() != u2.size()) throw_mismatch(context);
  if (clashes_unless_same(dest, u1) || clashes_unless_same(dest, u2)) throw_argument_clash(context);
}

// dest needs room for u1.size() elements.
void isimtrans_identity(complex* dest, const BaseList<complex>& u1, const BaseList<complex>& u2) {
  for (size_t i = 0; i < u1.size(); ++i) dest[i] = conj(u1[i]) * u2[i];
}

}  // namespace detail

}  // namespace korvex
