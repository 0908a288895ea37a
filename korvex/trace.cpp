// Traces and Hermitian sums of complex matrices.
#include "korvex/trace"

#include "korvex/Exceptions"

namespace korvex {

namespace {

// The size of a square a; Undefined "issquare" or NotSquare with the context otherwise.
std::size_t square_size(const Matrix<complex>& a, const char* context) {
  if (!a.issquare()) throw NotSquare(context);
  return a.rows();
}

}  // namespace

// Only real parts of the diagonal are read. Summing runs from the last element to the first, the
// reverse of real_trace, so the two may round differently.
double trace(const Matrix<complex>& a) {
  const std::size_t n = square_size(a, "trace");
  double sum = 0.0;
  for (std::size_t i = n; i--;) sum += a(i, i).re;
  return sum;
}

complex complex_trace(const Matrix<complex>& a) {
  const std::size_t n = square_size(a, "trace");
  complex sum(0.0);
  for (std::size_t i = n; i--;) sum += a(i, i);
  return sum;
}

// Sums a(i,j) b(j,i) over all pairs, which gives the trace without forming the product. Neither
// matrix need be square: a 2x3 with a 3x2 passes.
complex trace_multiply(const Matrix<complex>& a, const Matrix<complex>& b) {
  if (a.empty() || b.empty()) throw Undefined("trace_multiply");
  if (a.cols() != b.rows() || a.rows() != b.cols())
    throw Mismatch("trace_multiply", a.rows(), a.cols(), b.rows(), b.cols());
  const std::size_t rows = a.rows();
  const std::size_t cols = a.cols();
  double re = 0.0;
  double im = 0.0;
  for (std::size_t i = 0; i < rows; i++) {
    const complex* const arow = a.row_start(i);
    // Starts at b(0,i). The shape check made b.cols() equal to rows, so a step of rows moves down
    // column i of the row-ordered storage.
    const complex* bcol = b.begin() + i;
    for (std::size_t j = 0; j < cols; j++, bcol += rows) {
      re += arow[j].re * bcol->re - arow[j].im * bcol->im;
      im += arow[j].re * bcol->im + arow[j].im * bcol->re;
    }
  }
  return complex(re, im);
}

double real_trace(const Matrix<complex>& a) {
  const std::size_t n = square_size(a, "real_diag");
  double sum = 0.0;
  for (std::size_t i = 0; i < n; i++) sum += a(i, i).re;
  return sum;
}

// Relies on a being Hermitian: a(i,j) + a(j,i) is then 2 Re a(i,j), and the lower triangle is
// never read. Rows (1, 2+i) and (2-i, 3) give 2 * 2 + 4 = 8.
double hermitian_sum(const Matrix<complex>& a) {
  const std::size_t n = square_size(a, "hermitian_sum");
  double diagonal = 0.0;
  double upper = 0.0;
  for (std::size_t i = 0; i < n; i++) {
    const complex* const row = a.row_start(i);
    diagonal += row[i].re;
    for (std::size_t j = i + 1; j < n; j++) upper += row[j].re;
  }
  return 2.0 * upper + diagonal;
}

// Reads the upper triangle of a and the lower one of b. With both Hermitian, each mirrored term is
// the conjugate of the one summed, hence the doubling at the end.
double hermitian_trace_multiply(const Matrix<complex>& a, const Matrix<complex>& b) {
  const std::size_t n = square_size(a, "hermitian_trace_multiply");
  if (square_size(b, "hermitian_trace_multiply") != n) throw Mismatch("hermitian_trace_multiply");
  double diagonal = 0.0;
  double offdiagonal = 0.0;
  for (std::size_t i = 0; i < n; i++) {
    const complex* const arow = a.row_start(i);
    diagonal += arow[i].re * b(i, i).re;
    // Re(a(i,j) b(j,i))
    for (std::size_t j = i + 1; j < n; j++) {
      const complex& bji = b(j, i);
      offdiagonal += arow[j].re * bji.re - arow[j].im * bji.im;
    }
  }
  return diagonal + 2.0 * offdiagonal;
}

// Here d is the diagonal of a diagonal matrix, so off-diagonal elements of b cannot contribute.
double hermitian_trace_multiply(const BaseList<double>& d, const Matrix<complex>& b) {
  const std::size_t n = square_size(b, "hermitian_trace_multiply");
  if (d.size() != n) throw Mismatch("hermitian_trace_multiply");
  double sum = 0.0;
  for (std::size_t i = 0; i < n; i++) sum += d[i] * b(i, i).re;
  return sum;
}

}  // namespace korvex
