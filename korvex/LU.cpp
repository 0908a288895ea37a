// LU decomposition (Crout, scaled partial pivoting), substitution, solves and inverses.
#include "korvex/LU"

#include <cmath>
#include <type_traits>
#include <utility>

#include "korvex/Exceptions"
#include "korvex/ScratchList"
#include "korvex/SingularMatrix"
#include "korvex/detail/element_ops.h"
#include "korvex/detail/storage_checks.h"

namespace korvex {

namespace {

using Record = ScratchList<std::size_t, 96>;

// What the decomposition met.
enum class Outcome { factorised, zero_row, zero_pivot };

// Replaces a pivot that is exactly zero, so that the reciprocal taken from it stays finite (1e20)
// and the remaining columns can still be worked through.
constexpr double tiny_pivot = 1e-20;
// A complex row whose largest modulus is below this cannot be scaled.
constexpr double smallest_complex_row = 1e-12;

using detail::is_zero;
using detail::modulus;
double reciprocal(double x) { return 1.0 / x; }
// norm is the squared modulus, so 3+4i gives (3-4i)/25 = 0.12-0.16i with one real division.
complex reciprocal(const complex& z) { return conj(z) * (1.0 / norm(z)); }

using detail::throw_mismatch;
using detail::throw_not_square;
template <class T>
[[noreturn, gnu::noinline, gnu::cold]] void throw_singular(const char* message,
                                                           const Matrix<T>& m) {
  throw SingularMatrix<T>(message, m);
}

// Largest modulus of each row, or false for a real row of zeros.
bool row_scales(const Matrix<double>& a, BaseList<double> scale) {
  const std::size_t n = a.rows();
  for (std::size_t i = 0; i < n; i++) {
    double big = 0.0;
    const double* const row = a.row_start(i);
    for (std::size_t k = 0; k < n; k++)
      if (std::fabs(row[k]) > big) big = std::fabs(row[k]);
    // Returns before elimination has touched the matrix, so the caller still has its input. The
    // comparison above is false for NaN, so a row holding nothing else also ends here.
    if (big == 0.0) return false;
    scale[i] = 1.0 / big;
  }
  return true;
}

// Compares squared moduli and takes one root per row. Unlike the real overload it throws for a row
// that is too small, so it does not return false and a complex matrix cannot give zero_row.
bool row_scales(const Matrix<complex>& a, BaseList<double> scale) {
  const std::size_t n = a.rows();
  for (std::size_t i = 0; i < n; i++) {
    double big = 0.0;
    const complex* const row = a.row_start(i);
    for (std::size_t k = 0; k < n; k++)
      if (norm(row[k]) > big) big = norm(row[k]);
    big = std::sqrt(big);
    if (smallest_complex_row > big) throw_singular("LU_decomp", a);
    scale[i] = 1.0 / big;
  }
  return true;
}

template <class T>
Outcome decompose(Matrix<T>& a, BaseList<std::size_t> record) {
  // The factors replace a: U on and above the diagonal, L below it with an implied diagonal of
  // ones. record[j] is the row exchanged with row j. For rows (0,2) and (4,6) the first column
  // picks row 1, leaving (4,6) and (0,2) with record {1,1}.
  if (!a.issquare()) throw_not_square("LU_decomp");
  const std::size_t n = a.rows();
  if (record.size() != n) throw_mismatch("LU_decomp");
  ScratchList<double, 96> scale(static_cast<long>(n));
  if (!row_scales(a, scale)) return Outcome::zero_row;

  Outcome outcome = Outcome::factorised;
  for (std::size_t j = 0; j < n; j++) {
    // The part of column j above the diagonal. Row 0 needs no correction, and i must rise because
    // each sum uses the entries a(k, j) already finished for k < i.
    for (std::size_t i = 1; i < j; i++) {
      const T* const ai = a.row_start(i);
      T sum = ai[j];
      for (std::size_t k = 0; k < i; k++) sum -= ai[k] * a(k, j);
      a(i, j) = sum;
    }
    double best = 0.0;
    std::size_t pivot = n;
    // The candidates on and below the diagonal. They are not yet divided by the pivot, so their
    // scaled sizes can be compared first.
    for (std::size_t i = j; i < n; i++) {
      const T* const ai = a.row_start(i);
      T sum = ai[j];
      for (std::size_t k = 0; k < j; k++) sum -= ai[k] * a(k, j);
      a(i, j) = sum;
      const double weight = scale[i] * modulus(sum);
      // With >= a column of zeros still yields a pivot row, and among equal weights the last row
      // wins. A NaN weight fails the test, so pivot stays n if they are all NaN.
      if (weight >= best) {
        best = weight;
        pivot = i;
      }
    }
    if (pivot == n) {
      if constexpr (std::is_same_v<T, double>) throw_singular("LU_decomp", a);
      pivot = j;  // NaN everywhere: the complex result is not specified
    }
    if (pivot != j) {
      T* const rp = a.row_start(pivot);
      T* const rj = a.row_start(j);
      // Whole rows are exchanged, including the multipliers of L already stored to the left, which
      // keeps them with their row.
      for (std::size_t k = 0; k < n; k++) std::swap(rp[k], rj[k]);
      // scale[j] is not needed again because row j is now final, so copying one way is enough.
      scale[pivot] = scale[j];
    }
    record[j] = pivot;
    if (is_zero(a(j, j))) {
      a(j, j) = T(tiny_pivot);
      // The work goes on with the replaced pivot; the outcome lets solve_in_place and invert
      // refuse the result, while LU_decomp still returns true.
      outcome = Outcome::zero_pivot;
    }
    if (j + 1 < n) {
      const T factor = reciprocal(a(j, j));
      for (std::size_t i = j + 1; i < n; i++) a(i, j) *= factor;
    }
  }
  return outcome;
}

// One right-hand side of n elements with stride step.
template <class T, class B>
void substitute(B* b, std::size_t step, const Matrix<T>& lu, const BaseList<std::size_t>& record) {
  const std::size_t n = lu.rows();
  // Leading zeros of the right-hand side stay zero in forward substitution, so products start at
  // the first non-zero element. This saves work for the columns of an identity matrix in invert.
  std::size_t first = n;  // none
  for (std::size_t i = 0; i < n; i++) {
    // Replays the row exchanges in the order decompose made them, interleaved with the
    // elimination. With record {1,1} and b = (2,4), step 0 takes 4 and moves 2 down to position 1.
    const std::size_t p = record[i];
    B s = b[p * step];
    b[p * step] = b[i * step];
    if (first != n) {
      const T* const row = lu.row_start(i);
      for (std::size_t k = first; k < i; k++) s -= row[k] * b[k * step];
    } else if (!is_zero(s)) {
      first = i;
    }
    // No division here, since the diagonal of L is one.
    b[i * step] = s;
  }
  // Back substitution through U from the last row; the condition tests i before lowering it, so
  // the unsigned index ends cleanly at 0 and n = 0 does nothing. Continuing with U rows (4,6) and
  // (0,2), b = (4,2) becomes x = (-0.5, 1).
  for (std::size_t i = n; i-- > 0;) {
    const T* const row = lu.row_start(i);
    B s = b[i * step];
    for (std::size_t k = i + 1; k < n; k++) s -= row[k] * b[k * step];
    b[i * step] = s / row[i];
  }
}

template <class T>
void check_factors(const Matrix<T>& lu, std::size_t size) {
  // Checks the factors against the right-hand side. The record is not looked at, so it must be the
  // one filled together with these factors.
  if (!lu.issquare()) throw_not_square("lubksb_ip");
  if (size != lu.rows()) throw_mismatch("lubksb_ip");
}

template <class T, class B>
void solve_list(BaseList<B> b, const Matrix<T>& lu, const BaseList<std::size_t>& record) {
  check_factors(lu, b.size());
  substitute(b.vector(), 1, lu, record);
}

template <class T, class B>
void solve_matrix(Matrix<B>& b, const Matrix<T>& lu, const BaseList<std::size_t>& record) {
  check_factors(lu, b.rows());
  if (b.empty()) return;
  // Each column is solved in place as a strided list: in a 3 by 2 matrix column 1 is elements 1, 3
  // and 5.
  for (std::size_t c = 0; c < b.cols(); c++) substitute(b.vector() + c, b.cols(), lu, record);
}

// The solve behind multiply_inv_ip and multiply_inv: a failure reports `reported`.
template <class T, class B>
void solve_in_place(Matrix<T>& a, B& b, const char* singular, const Matrix<T>& reported) {
  // Tested before the record is sized from the row count.
  if (!a.issquare()) throw_not_square("LU_decomp");
  Record record(static_cast<long>(a.rows()));
  const Outcome outcome = decompose(a, record);
  // For the in-place callers reported is a itself, which by now holds whatever decompose left; the
  // copying callers pass their untouched argument. Failures thrown inside decompose carry its own
  // message and working matrix instead.
  if (outcome != Outcome::factorised) throw_singular(singular, reported);
  lubksb_ip(b, a, record);
}

template <class T, class B>
void check_distinct(const BaseList<T>& a, const BaseList<B>& b) {
  // a is overwritten by its factors while b still has to be read, so the two must not share
  // storage. The addresses are compared as void pointers because the element types may differ;
  // null pointers are not a clash.
  if (a.vector() && static_cast<const void*>(a.vector()) == static_cast<const void*>(b.vector()))
    throw ArgumentClash("multiply_inv_ip");
}

template <class T, class B>
void multiply_inv_matrix(Matrix<T>& a, Matrix<B>& b) {
  check_distinct(a, b);
  solve_in_place(a, b, "multiply_inv_ip: matrix singular?", a);
}

template <class T, class B>
void multiply_inv_list(Matrix<T>& a, BaseList<B> b) {
  check_distinct(a, b);
  solve_in_place(a, b, "multiply_inv: matrix singular?", a);
}

template <class T, class B>
Matrix<B> multiply_inv_copy(const Matrix<T>& a, const Matrix<B>& b) {
  // decompose overwrites its argument, so it works on factors and leaves a to be reported in an
  // exception.
  Matrix<T> factors(a, mxflag::normal);
  Matrix<B> result(b, mxflag::normal);
  solve_in_place(factors, result, "multiply_inv_ip: matrix singular?", a);
  return result;
}

template <class T, class B>
List<B> multiply_inv_copy(const Matrix<T>& a, const BaseList<B>& b) {
  Matrix<T> factors(a, mxflag::normal);
  List<B> result(b);
  // Makes solve_in_place deduce BaseList<B>, the type that the list overloads of lubksb_ip take.
  BaseList<B>& view = result;
  solve_in_place(factors, view, "multiply_inv: matrix singular?", a);
  return result;
}

template <class T>
void invert(Matrix<T>& dest, const Matrix<T>& a) {
  Matrix<T> factors(a, mxflag::normal);
  if (!factors.issquare()) throw_not_square("inv");
  const std::size_t n = factors.rows();
  Record record(static_cast<long>(n));
  // dest is first written after this test, so a singular matrix leaves it as it was.
  if (decompose(factors, record) != Outcome::factorised) throw_singular("inv: singular matrix", a);
  dest.identity(static_cast<long>(n));
  // The inverse is the solution of a x = identity, one column at a time.
  solve_matrix(dest, factors, record);
}

}  // namespace

// False means a row of zeros. A zero pivot that was replaced by tiny_pivot still returns true, so
// true does not prove that the matrix has an inverse.
bool LU_decomp(Matrix<double>& A, BaseList<std::size_t> record) {
  return decompose(A, record) != Outcome::zero_row;
}

bool LU_decomp(Matrix<complex>& A, BaseList<std::size_t> record) {
  return decompose(A, record) != Outcome::zero_row;
}

void lubksb_ip(BaseList<double> b, const Matrix<double>& LU, const BaseList<std::size_t>& record) {
  solve_list(b, LU, record);
}
void lubksb_ip(BaseList<complex> b, const Matrix<double>& LU, const BaseList<std::size_t>& record) {
  solve_list(b, LU, record);
}
void lubksb_ip(Matrix<double>& b, const Matrix<double>& LU, const BaseList<std::size_t>& record) {
  solve_matrix(b, LU, record);
}
void lubksb_ip(Matrix<complex>& b, const Matrix<double>& LU, const BaseList<std::size_t>& record) {
  solve_matrix(b, LU, record);
}
void lubksb_ip(BaseList<complex> b, const Matrix<complex>& LU,
               const BaseList<std::size_t>& record) {
  solve_list(b, LU, record);
}
void lubksb_ip(Matrix<complex>& b, const Matrix<complex>& LU, const BaseList<std::size_t>& record) {
  solve_matrix(b, LU, record);
}

// Real factors serve real and complex right-hand sides; complex factors need a complex one, since
// the result is stored in B.
void multiply_inv_ip(Matrix<double>& A, Matrix<double>& B) { multiply_inv_matrix(A, B); }
void multiply_inv_ip(Matrix<double>& A, Matrix<complex>& B) { multiply_inv_matrix(A, B); }
void multiply_inv_ip(Matrix<complex>& A, Matrix<complex>& B) { multiply_inv_matrix(A, B); }
void multiply_inv_ip(Matrix<double>& A, BaseList<double> b) { multiply_inv_list(A, b); }
void multiply_inv_ip(Matrix<double>& A, BaseList<complex> b) { multiply_inv_list(A, b); }
void multiply_inv_ip(Matrix<complex>& A, BaseList<complex> b) { multiply_inv_list(A, b); }

Matrix<double> multiply_inv(const Matrix<double>& A, const Matrix<double>& B) {
  return multiply_inv_copy(A, B);
}
Matrix<complex> multiply_inv(const Matrix<double>& A, const Matrix<complex>& B) {
  return multiply_inv_copy(A, B);
}
Matrix<complex> multiply_inv(const Matrix<complex>& A, const Matrix<complex>& B) {
  return multiply_inv_copy(A, B);
}
List<double> multiply_inv(const Matrix<double>& A, const BaseList<double>& b) {
  return multiply_inv_copy(A, b);
}
List<complex> multiply_inv(const Matrix<double>& A, const BaseList<complex>& b) {
  return multiply_inv_copy(A, b);
}
List<complex> multiply_inv(const Matrix<complex>& A, const BaseList<complex>& b) {
  return multiply_inv_copy(A, b);
}

void inv(Matrix<double>& dest, const Matrix<double>& A) { invert(dest, A); }
void inv(Matrix<complex>& dest, const Matrix<complex>& A) { invert(dest, A); }

Matrix<double> inv(const Matrix<double>& A) {
  Matrix<double> result;
  invert(result, A);
  return result;
}

Matrix<complex> inv(const Matrix<complex>& A) {
  Matrix<complex> result;
  invert(result, A);
  return result;
}

}  // namespace korvex
