// Plain-loop products with transposed, conjugated, real and diagonal operands used by the
// eigensystem and similarity-transform code.
#include "korvex/detail/dense_support.h"

#include <algorithm>

#include "korvex/Exceptions"
#include "korvex/RawMatrix"
#include "korvex/multiply"

namespace korvex::detail {

namespace {

// Multiplies dense matrices where one operand may be real, diagonal, transposed or
// conjugate-transposed, writing a complex result into a matrix the caller supplies. A BaseList
// operand stands for the diagonal of a square matrix. A destination that shares storage with a
// complex matrix operand is refused with ArgumentClash, because the loops would overwrite elements
// they still have to read. Most of the work is done in plain loops over row-major storage; only
// the product of two complex matrices is passed on to multiply.
[[noreturn, gnu::noinline, gnu::cold]] void clash(const char* context) {
  throw ArgumentClash(context);
}
[[noreturn, gnu::noinline, gnu::cold]] void undefined(const char* context) {
  throw Undefined(context);
}
[[noreturn, gnu::noinline, gnu::cold]] void mismatch(const char* context) {
  throw Mismatch(context);
}
template <class A, class B>
[[noreturn, gnu::noinline, gnu::cold]] void shape_mismatch(const char* context, const A& a,
                                                           const B& b) {
  throw Mismatch(context, a.rows(), a.cols(), b.rows(), b.cols());
}

// Two matrices count as shared when their first elements have the same address. Callers test that
// the destination is not empty before asking.
template <class A, class B>
bool shares(const A& a, const B& b) {
  return static_cast<const void*>(a.begin()) == static_cast<const void*>(b.begin());
}

// The zero fill gives the loops that add into their destination a defined starting value.
void create_zero(Matrix<complex>& c, std::size_t rows, std::size_t cols) {
  c.create(static_cast<long>(rows), static_cast<long>(cols), complex(0.0, 0.0));
}

}  // namespace

void multiply_into(Matrix<complex>& d, const Matrix<complex>& a, const Matrix<complex>& b) {
  // Has to come before create, which might otherwise resize the very matrix that is also an
  // operand.
  if (!d.empty() && (shares(d, a) || shares(d, b))) clash("multiply");
  d.create(static_cast<long>(a.rows()), static_cast<long>(b.cols()));
  RawMatrix<complex> dv(d.rows(), d.cols(), d.vector());
  // RawMatrix is given a non-const pointer, hence the cast; the view itself is const.
  const RawMatrix<complex> bv(b.rows(), b.cols(), const_cast<complex*>(b.vector()));
  const RawMatrix<complex> av(a.rows(), a.cols(), const_cast<complex*>(a.vector()));
  multiply(dv, av, bv, false);
}

void multiply_into(Matrix<complex>& d, const Matrix<double>& a, const Matrix<complex>& b) {
  if (!d.empty() && shares(d, b)) clash("multiply");
  d.create(static_cast<long>(a.rows()), static_cast<long>(b.cols()));
  const complex* bp = b.vector();
  const double* ap = a.vector();
  if (b.rows() != a.cols()) shape_mismatch("multiply", a, b);
  complex* dp = d.vector();
  const std::size_t n = b.cols(), s = a.cols();
  // The loops below only add, so every element must start at zero.
  std::fill_n(dp, a.rows() * n, complex(0.0, 0.0));
  // Row i of d is built as the sum of a(i, k) times row k of b, so both b and d are walked along
  // their rows. The row 1 2 times the column 3, 4 gives 3 + 8 = 11.
  for (std::size_t i = 0; i < a.rows(); i++) {
    complex* drow = dp + i * n;
    for (std::size_t k = 0; k < s; k++) {
      const double x = ap[i * s + k];
      const complex* brow = bp + k * n;
      for (std::size_t j = 0; j < n; j++) drow[j] += x * brow[j];
    }
  }
}

void multiply_into(Matrix<complex>& d, const Matrix<complex>& a, const Matrix<double>& b) {
  // Only a is compared, as b has real elements and cannot be the same matrix as d.
  if (!d.empty() && shares(d, a)) clash("multiply");
  d.create(static_cast<long>(a.rows()), static_cast<long>(b.cols()));
  const double* bp = b.vector();
  const complex* ap = a.vector();
  if (b.rows() != a.cols()) shape_mismatch("multiply", a, b);
  complex* dp = d.vector();
  const std::size_t n = b.cols(), s = a.cols();
  std::fill_n(dp, a.rows() * n, complex(0.0, 0.0));
  for (std::size_t i = 0; i < a.rows(); i++) {
    complex* drow = dp + i * n;
    for (std::size_t k = 0; k < s; k++) {
      // Held in a local because it is the same factor for the whole of row k of b.
      const complex x = ap[i * s + k];
      const double* brow = bp + k * n;
      for (std::size_t j = 0; j < n; j++) drow[j] += x * brow[j];
    }
  }
}

void multiply_conj_transpose_into(Matrix<complex>& c, const Matrix<complex>& a,
                                  const Matrix<complex>& b) {
  // The order of these tests decides which error is reported: a clash with a comes before an empty
  // b, and b is known to have storage before its address is compared. The text for an empty b
  // depends on whether c already had elements.
  if (!c.empty()) {
    if (shares(c, a)) clash("multiply_conj_transpose");
    if (b.empty()) undefined("Matrix<T>::vector");
    if (shares(c, b)) clash("multiply_conj_transpose");
  } else if (b.empty()) {
    undefined("multiply_conj_transpose");
  }
  if (a.cols() != b.cols()) shape_mismatch("multiply_conj_transpose", a, b);
  create_zero(c, a.rows(), b.rows());
  // Without elements in the result there is nothing to sum, and the operand pointers are not
  // needed.
  if (c.empty()) return;
  const std::size_t s = a.cols();
  const complex* ap = a.vector();
  // Transposing b turns its rows into columns, so each element is the product of a row of a with a
  // conjugated row of b, both contiguous in memory. Rows 1, 2 and 3i, 1 give -3i + 2.
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t k = 0; k < b.rows(); k++) {
      complex sum(0.0, 0.0);
      const complex* arow = ap + i * s;
      const complex* brow = b.row_start(k);
      for (std::size_t j = 0; j < s; j++) mla(sum, arow[j], conj(brow[j]));
      c(i, k) = sum;
    }
}

void multiply_conj_transpose_into(Matrix<complex>& c, const Matrix<complex>& a,
                                  const Matrix<double>& b) {
  if (!c.empty() && shares(c, a)) clash("multiply_conj_transpose");
  if (b.empty()) undefined("multiply_conj_transpose");
  // Column counts are compared, not columns against rows, because b is used transposed.
  if (a.cols() != b.cols()) shape_mismatch("multiply_conj_transpose", a, b);
  create_zero(c, a.rows(), b.rows());
  if (c.empty()) return;
  const std::size_t s = a.cols();
  const complex* ap = a.vector();
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t k = 0; k < b.rows(); k++) {
      complex sum(0.0, 0.0);
      const complex* arow = ap + i * s;
      const double* brow = b.row_start(k);
      // Conjugation does nothing to a real b, so only the transposition is left.
      for (std::size_t j = 0; j < s; j++) sum += arow[j] * brow[j];
      c(i, k) = sum;
    }
}

// One body serves both the real and the complex diagonal overloads below.
template <class D>
void diagonal_times_conj_transpose(Matrix<complex>& c, const BaseList<D>& d,
                                   const Matrix<complex>& u) {
  if (!c.empty() && shares(c, u)) clash("multiply_conj_transpose");
  // Each diagonal entry scales one column of u, so their counts must agree; the number of rows of
  // u is free.
  if (d.size() != u.cols()) mismatch("multiply_conj_transpose");
  c.create(static_cast<long>(d.size()), static_cast<long>(u.rows()));
  complex* cp = c.vector();
  const std::size_t n = u.rows();
  // No summation is needed, as row i of c is column i of u, conjugated and scaled by d[i]. With d
  // = 2, 3 and u(0, 1) = 1+i, c(1, 0) is 3-3i.
  for (std::size_t i = 0; i < d.size(); i++)
    for (std::size_t j = 0; j < n; j++) cp[i * n + j] = d[i] * conj(u(j, i));
}

void multiply_conj_transpose_into(Matrix<complex>& c, const BaseList<double>& d,
                                  const Matrix<complex>& u) {
  diagonal_times_conj_transpose(c, d, u);
}

void multiply_conj_transpose_into(Matrix<complex>& c, const BaseList<complex>& d,
                                  const Matrix<complex>& u) {
  diagonal_times_conj_transpose(c, d, u);
}

void conj_transpose_multiply_into(Matrix<complex>& c, const Matrix<complex>& a,
                                  const Matrix<complex>& b) {
  if (a.empty()) undefined("conj_transpose_multiply");
  // As in multiply_conj_transpose_into, b must be known to have storage before its address is
  // compared with that of c.
  if (!c.empty()) {
    if (shares(c, a)) clash("conj_transpose_multiply");
    if (b.empty()) undefined("Matrix<T>::vector");
    if (shares(c, b)) clash("conj_transpose_multiply");
  }
  if (b.rows() != a.rows()) shape_mismatch("conj_transpose_multiply", a, b);
  create_zero(c, a.cols(), b.cols());
  if (c.empty()) return;
  const std::size_t s = a.cols(), n = b.cols();
  complex* cp = c.vector();
  const complex* bp = b.vector();
  // The outer loop runs over the row index that a and b share, and each pass adds one term to
  // every element of c. This keeps a, b and c walked along their rows although a is used
  // transposed, and it relies on c starting at zero.
  for (std::size_t k = 0; k < a.rows(); k++) {
    const complex* arow = a.row_start(k);
    const complex* brow = bp + k * n;
    for (std::size_t i = 0; i < s; i++) {
      const complex x = conj(arow[i]);
      complex* crow = cp + i * n;
      for (std::size_t j = 0; j < n; j++) mla(crow[j], x, brow[j]);
    }
  }
}

void conj_transpose_multiply_into(Matrix<complex>& c, const Matrix<complex>& a,
                                  const Matrix<double>& b) {
  if (a.empty()) undefined("conj_transpose_multiply");
  if (!c.empty() && shares(c, a)) clash("conj_transpose_multiply");
  if (b.rows() != a.rows()) shape_mismatch("conj_transpose_multiply", a, b);
  create_zero(c, a.cols(), b.cols());
  if (c.empty()) return;
  const std::size_t s = a.cols(), n = b.cols();
  complex* cp = c.vector();
  const double* bp = b.vector();
  for (std::size_t k = 0; k < a.rows(); k++) {
    const complex* arow = a.row_start(k);
    const double* brow = bp + k * n;
    for (std::size_t i = 0; i < s; i++) {
      const complex x = conj(arow[i]);
      complex* crow = cp + i * n;
      // With b real, each step scales the complex factor x by a double, and x already carries the
      // conjugation.
      for (std::size_t j = 0; j < n; j++) crow[j] += x * brow[j];
    }
  }
}

template <class D>
void conj_transpose_times_diagonal(Matrix<complex>& c, const Matrix<complex>& u,
                                   const BaseList<D>& d) {
  if (!c.empty() && shares(c, u)) clash("conj_transpose_multiply");
  // On this side of the product each entry scales one row of u, so d is matched with the rows and
  // not the columns.
  if (d.size() != u.rows()) mismatch("conj_transpose_multiply");
  const complex* up = u.vector();
  c.create(static_cast<long>(u.cols()), static_cast<long>(d.size()));
  complex* cp = c.vector();
  const std::size_t n = d.size(), s = u.cols();
  // Column k of c is row k of u, conjugated and scaled by d[k]. For u of 2 rows and 3 columns,
  // u(0, 2) at index 2 goes to index 2 * 2 + 0 = 4. Every element is assigned once, so no zero
  // fill is needed and the downward order does not affect the result.
  for (std::size_t i = s; i-- > 0;)
    for (std::size_t k = n; k-- > 0;) cp[i * n + k] = conj(up[k * s + i]) * d[k];
}

void conj_transpose_multiply_into(Matrix<complex>& c, const Matrix<complex>& u,
                                  const BaseList<double>& d) {
  conj_transpose_times_diagonal(c, u, d);
}

void conj_transpose_multiply_into(Matrix<complex>& c, const Matrix<complex>& u,
                                  const BaseList<complex>& d) {
  conj_transpose_times_diagonal(c, u, d);
}

void transpose_multiply_into(Matrix<complex>& c, const Matrix<double>& o,
                             const Matrix<complex>& a) {
  if (o.empty()) undefined("transpose_multiply");
  if (!c.empty() && shares(c, a)) clash("transpose_multiply");
  if (o.rows() != a.rows()) shape_mismatch("transpose_multiply", o, a);
  const complex* ap = a.vector();
  c.create(static_cast<long>(o.cols()), static_cast<long>(a.cols()));
  complex* cp = c.vector();
  const std::size_t n = a.cols();
  // Element (i, j) sums o(k, i) * a(k, j) over the rows, with a plain transpose of the real o. The
  // sum runs from the last row to the first; reversing it could change the rounding.
  for (std::size_t i = 0; i < o.cols(); i++)
    for (std::size_t j = 0; j < n; j++) {
      complex sum(0.0, 0.0);
      for (std::size_t k = o.rows(); k-- > 0;) sum += o(k, i) * ap[k * n + j];
      cp[i * n + j] = sum;
    }
}

void multiply_transpose_into(Matrix<complex>& c, const BaseList<complex>& d,
                             const Matrix<double>& b) {
  const std::size_t n = d.size();
  // The diagonal is reported as an n x n matrix, which is what it stands for in the product.
  if (n != b.cols()) throw Mismatch("multiply_transpose", n, n, b.rows(), b.cols());
  if (b.empty()) undefined("multiply_transpose");
  c.create(static_cast<long>(n), static_cast<long>(b.rows()));
  complex* cp = c.vector();
  const std::size_t m = b.rows();
  // Row i of c is column i of b scaled by d[i]. For n = 2 and b of 3 rows and 2 columns, c is 2 x
  // 3 and its rows are m = 3 elements apart.
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t j = 0; j < m; j++) cp[i * m + j] = d[i] * b(j, i);
}

}  // namespace korvex::detail
