// Kronecker products of two matrices and of a matrix with an identity matrix.
#include "korvex/kronecker"

#include "korvex/Exceptions"
#include "korvex/detail/element_ops.h"

namespace korvex {

namespace {

using detail::is_zero;

// Refuses a defined d on the storage of a defined operand: creating d could free it.
template <class T>
void refuse_clash(const Matrix<T>& d, const Matrix<T>& operand, const char* context) {
  // Comparing the storage rather than the objects also catches a d that is another view of the
  // operand's elements.
  if (!d.empty() && d.begin() == operand.begin()) throw ArgumentClash(context);
}

// d created rows x cols (counts taken in 64 bits) and set to zero.
template <class T>
void create_zeroed(Matrix<T>& d, long rows, long cols) {
  d.create(rows, cols);
  // The zeros are part of the result: the callers skip zero elements of a, or write just the
  // diagonal blocks.
  const T zero(0.0);
  T* const data = d.begin();
  for (std::size_t i = d.rows() * d.cols(); i--;) data[i] = zero;
}

// Dimensions as 64-bit counts: the products of two of them cannot overflow.
template <class T>
long rows_of(const Matrix<T>& m) {
  return static_cast<long>(m.rows());
}
template <class T>
long cols_of(const Matrix<T>& m) {
  return static_cast<long>(m.cols());
}

// Block (i, j) of d is a(i, j) times b, or times b transposed; a itself is not transposed. An
// empty factor counts as one, so the result is then the other factor.
template <class T>
void kronecker_two(Matrix<T>& d, const Matrix<T>& a, const Matrix<T>& b, bool transposed) {
  const char* const context = transposed ? "kronecker_transpose" : "kronecker";
  if (a.empty()) {
    if (!transposed) {
      d = b;
      return;
    }
    // Through a temporary, so that d may be b.
    Matrix<T> bt;
    transpose(bt, b);
    d = bt;
    return;
  }
  // With no second factor there is nothing to transpose, so a is taken as it stands in both modes.
  if (b.empty()) {
    d = a;
    return;
  }
  // From here on d is created before the factors are read, so it may share storage with neither.
  refuse_clash(d, a, context);
  refuse_clash(d, b, context);
  const long ra = rows_of(a), ca = cols_of(a);
  // The row and column counts of the second factor as it enters the product.
  const long rb = transposed ? cols_of(b) : rows_of(b);
  const long cb = transposed ? rows_of(b) : cols_of(b);
  create_zeroed(d, ra * rb, ca * cb);
  const std::size_t brows = static_cast<std::size_t>(rb), bcols = static_cast<std::size_t>(cb);
  for (std::size_t i = 0; i < a.rows(); i++) {
    for (std::size_t j = 0; j < a.cols(); j++) {
      const T x = a(i, j);
      // The block is already zero. Skipping it also means that an infinity or NaN in b does not
      // spread through a zero of a.
      if (is_zero(x)) continue;
      for (std::size_t k = 0; k < brows; k++) {
        // For a 2 x 3 a and a 4 x 5 b, d is 8 x 15 and the block of a(1, 2) starts at row 4,
        // column 10.
        T* const to = d.row_start(i * brows + k) + j * bcols;
        if (transposed)
          for (std::size_t l = 0; l < bcols; l++) to[l] = x * b(l, k);
        else
          for (std::size_t l = 0; l < bcols; l++) to[l] = x * b(k, l);
      }
    }
  }
}

// The order of the factors: a then the identity, the identity then a, or the identity then a
// transposed.
enum class identity_form { matrix_first, identity_first, identity_first_transposed };

// Needs n of at least 1. Here d may be a itself only when n is 1; larger sizes create d before
// reading a and refuse shared storage.
template <class T>
void kronecker_identity(Matrix<T>& d, const Matrix<T>& a, int n, identity_form form) {
  const bool transposed = form == identity_form::identity_first_transposed;
  if (n <= 0) throw InvalidParameter("kronecker");
  if (a.empty()) {
    // An empty a counts as the factor one, which leaves the identity alone.
    d.identity(n);
    return;
  }
  if (n == 1) {
    if (!transposed) {
      if (&d != &a) d = a;
    } else if (&d == &a) {
      // Source and destination are one object, so the transpose is done in place.
      d.transpose();
    } else {
      transpose(d, a);
    }
    return;
  }
  refuse_clash(d, a, transposed ? "kronecker_transpose" : "kronecker");
  const std::size_t ra = a.rows(), ca = a.cols();
  const std::size_t copies = static_cast<std::size_t>(n);
  // Widened before the multiplications below, so that the dimensions are not formed in int.
  const long ln = n;
  switch (form) {
    case identity_form::matrix_first:
      create_zeroed(d, ln * rows_of(a), ln * cols_of(a));
      for (std::size_t i = 0; i < ra; i++)
        for (std::size_t j = 0; j < ca; j++) {
          // Each element spreads along the diagonal of an n x n block: with n = 3, a(1, 0) goes to
          // d(3, 0), d(4, 1) and d(5, 2).
          const T x = a(i, j);
          if (!is_zero(x))
            for (std::size_t m = 0; m < copies; m++) d(copies * i + m, copies * j + m) = x;
        }
      break;
    case identity_form::identity_first:
      create_zeroed(d, ln * rows_of(a), ln * cols_of(a));
      for (std::size_t block = 0; block < copies; block++)
        for (std::size_t i = 0; i < ra; i++) {
          // Whole copies of a lie along the diagonal: for a 2 x 3 a and n = 2, d is 4 x 6 and the
          // second copy starts at d(2, 3).
          T* const to = d.row_start(block * ra + i) + block * ca;
          const T* const from = a.row_start(i);
          for (std::size_t j = 0; j < ca; j++) to[j] = from[j];
        }
      break;
    case identity_form::identity_first_transposed:
      // Rows and columns change places: a 2 x 3 a with n = 2 gives a 6 x 4 d, whose second copy
      // starts at d(3, 2).
      create_zeroed(d, ln * cols_of(a), ln * rows_of(a));
      for (std::size_t block = 0; block < copies; block++)
        for (std::size_t j = 0; j < ca; j++) {
          T* const to = d.row_start(block * ca + j) + block * ra;
          for (std::size_t i = 0; i < ra; i++) to[i] = a(i, j);
        }
      break;
  }
}

}  // namespace

void kronecker(Matrix<double>& d, const Matrix<double>& a, const Matrix<double>& b) {
  kronecker_two(d, a, b, false);
}
void kronecker(Matrix<complex>& d, const Matrix<complex>& a, const Matrix<complex>& b) {
  kronecker_two(d, a, b, false);
}

// The result starts empty, so the clash test cannot refuse it, and a and b may be the same matrix.
Matrix<complex> kronecker(const Matrix<complex>& a, const Matrix<complex>& b) {
  Matrix<complex> result;
  kronecker(result, a, b);
  return result;
}

void kronecker_transpose(Matrix<double>& d, const Matrix<double>& a, const Matrix<double>& b) {
  kronecker_two(d, a, b, true);
}
// A plain transpose: the elements of b are not conjugated.
void kronecker_transpose(Matrix<complex>& d, const Matrix<complex>& a, const Matrix<complex>& b) {
  kronecker_two(d, a, b, true);
}

void kronecker(Matrix<double>& d, const Matrix<double>& a, int n) {
  kronecker_identity(d, a, n, identity_form::matrix_first);
}
void kronecker(Matrix<complex>& d, const Matrix<complex>& a, int n) {
  kronecker_identity(d, a, n, identity_form::matrix_first);
}
// The position of n gives the position of the identity: before the matrix it is the left factor,
// after it the right.
void kronecker(Matrix<double>& d, int n, const Matrix<double>& a) {
  kronecker_identity(d, a, n, identity_form::identity_first);
}
void kronecker(Matrix<complex>& d, int n, const Matrix<complex>& a) {
  kronecker_identity(d, a, n, identity_form::identity_first);
}
void kronecker_transpose(Matrix<double>& d, int n, const Matrix<double>& a) {
  kronecker_identity(d, a, n, identity_form::identity_first_transposed);
}
void kronecker_transpose(Matrix<complex>& d, int n, const Matrix<complex>& a) {
  kronecker_identity(d, a, n, identity_form::identity_first_transposed);
}

}  // namespace korvex
