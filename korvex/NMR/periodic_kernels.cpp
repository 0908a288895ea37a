// The periodic time-domain kernels, transforms and table builders.
#include "korvex/NMR/periodic_kernels"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <numbers>
#include <type_traits>

#include "korvex/Exceptions"
#include "korvex/NMR/GammaPeriodicFID"
#include "korvex/NMR/block_simtrans"
#include "korvex/NMR/sparse_simtrans"
#include "korvex/RawMatrix"
#include "korvex/ScratchList"
#include "korvex/detail/gamma_trains.h"
#include "korvex/detail/vector_width.h"
#include "korvex/matrix_print"
#include "korvex/multimatrix_print"
#include "korvex/multiply"
#include "korvex/multiply_conj_transpose"
#include "korvex/small_products"
#include "korvex/trace"
#include "korvex/vector_multiply"

namespace korvex {

namespace {

// A table element whose squared modulus is at or below this adds nothing. The element is
// tested before the weight multiplies it, so that an orientation of small weight keeps its
// share of the powder sum. Below 1e-10 in modulus: a many-spin system has thousands of
// transitions of 1e-7 or 1e-6 (eight protons with shifts drop 3e-8 of Tr(start detect)
// at 1e-6), while rounding noise lies near 1e-16.
constexpr double amplitude_threshold = 1e-20;

// The scaling rule: a complex product when Im scale is not 0, a real one when it is and
// Re scale is not 1, none for exactly 1.
template <class Storage>
void scale_ip(Storage& a, const complex& scale) {
  if (scale.im != 0.0) {
    for (complex& z : a) z *= scale;
  } else if (scale.re != 1.0) {
    const double f = scale.re;
    for (complex& z : a) z *= f;
  }
}
void scale_ip(BaseList<complex>& a, const complex& scale) {
  complex* const p = a.vector();
  const std::size_t n = a.size();
  if (scale.im != 0.0) {
    for (std::size_t i = 0; i < n; i++) p[i] *= scale;
  } else if (scale.re != 1.0) {
    for (std::size_t i = 0; i < n; i++) p[i] *= scale.re;
  }
}

void check_fid(std::size_t n, const char* message) {
  if (!n) throw Undefined(message);
}

std::size_t slices(const MultiMatrix<complex, 3>& a) { return a.empty() ? 0 : a.dimension(0); }
std::size_t slice_rows(const MultiMatrix<complex, 3>& a) { return a.empty() ? 0 : a.dimension(1); }
std::size_t slice_cols(const MultiMatrix<complex, 3>& a) { return a.empty() ? 0 : a.dimension(2); }

// Sum over a of t[a] v[a], lengths checked by the caller.
inline complex dot(const complex* t, const complex* v, std::size_t n) {
  complex sum(0.0);
  for (std::size_t a = 0; a < n; a++) sum += t[a] * v[a];
  return sum;
}

void copy_elements(complex* dest, const Matrix<complex>& source, std::size_t n,
                   const char* message) {
  if (source.size() != n) throw Mismatch(message, source.size(), n);
  const complex* s = source.vector();
  for (std::size_t i = 0; i < n; i++) dest[i] = s[i];
}

}  // namespace

void conj_transpose_product(Matrix<complex>& C, const Matrix<complex>& A,
                            const Matrix<complex>& B) {
  const bool fits = A.rows() == B.rows() && (C.empty() || C.size() == A.cols() * B.cols());
  if (A.cols() < 34 || !fits) {
    conj_transpose_multiply(C, A, B);
    return;
  }
  C.create(static_cast<long>(A.cols()), static_cast<long>(B.cols()));
  lapack_multiply(RawMatrix<complex>(C), RawMatrix<complex>(A), RawMatrix<complex>(B), false, true,
                  false);
}

namespace {

// tr(T_k sigma) as the flat dot product of slice k with the transpose of sigma: the slices
// must be cols(sigma) x rows(sigma), else Mismatch "trace_multiply".
void check_trace_shapes(const MultiMatrix<complex, 3>& T, const Matrix<complex>& sigma) {
  if (slice_rows(T) != sigma.cols() || slice_cols(T) != sigma.rows())
    throw Mismatch("trace_multiply", slice_rows(T), slice_cols(T), sigma.rows(), sigma.cols());
}
// data[P n + k] += tr(T_k sigma_P) for the points below length, sigma_0 = sigma and
// sigma_(P+1) = advance(sigma_P) (sigma is left at the last period used). With identity_first
// slice 0 is not read: those points take tr(sigma_P). The traces of a batch of periods come
// from one product: row k of T (slice k flattened) times the columns sigma_P^T (flattened),
// so that T is read once per batch. The first period is added on its own, so that a period
// propagator that does not fit is found after its points were added.
template <class Advance>
void add_period_traces(complex* data, std::size_t length, const MultiMatrix<complex, 3>& T,
                       Matrix<complex>& sigma, Advance&& advance, bool identity_first) {
  constexpr std::size_t batch = 16;
  const std::size_t n = slices(T), L = sigma.size();
  const std::size_t rows = sigma.rows(), cols = sigma.cols();
  const std::size_t periods = (length + n - 1) / n;
  const std::size_t width = batch;  // one size whatever the length, kept in the allocator
  const std::size_t first_row = identity_first ? 1 : 0;
  // Up to 16 elements of sigma and 8 slices (the small blocks of a powder's every
  // orientation) on the stack.
  ScratchList<complex, 16 * batch> column_store(static_cast<long>(L * width));
  ScratchList<complex, 8 * batch> value_store(static_cast<long>(n * width));
  complex* const columns = column_store.vector();
  complex* const values = value_store.vector();
  ScratchList<complex, batch> firsts(static_cast<long>(width));
  complex* const table = const_cast<complex*>(T.vector());
  for (std::size_t P0 = 0; P0 < periods;) {
    const std::size_t left = periods - P0;
    const std::size_t m = P0 == 0 ? 1 : (left < width ? left : width);
    for (std::size_t p = 0; p < m; p++) {
      if (P0 + p) {
        advance(sigma);
        check_trace_shapes(T, sigma);
      }
      complex* const column = columns + p;
      for (std::size_t a = 0; a < cols; a++)
        for (std::size_t b = 0; b < rows; b++) column[(a * rows + b) * width] = sigma(b, a);
      if (identity_first) firsts(p) = complex_trace(sigma);
    }
    if (n > first_row)
      multiply(RawMatrix<complex>(n - first_row, m, values, width),
               RawMatrix<complex>(n - first_row, L, table + first_row * L),
               RawMatrix<complex>(L, m, columns, width), false);
    for (std::size_t p = 0; p < m; p++) {
      const std::size_t base = (P0 + p) * n;
      for (std::size_t k = 0; k < n && base + k < length; k++)
        data[base + k] += k < first_row ? firsts(p) : values[(k - first_row) * width + p];
    }
    P0 += m;
  }
}

// The terms of tr(T_k sigma) whose factor of T is not +-0: T_k(a, b) and the element
// sigma(b, a) it multiplies, slice by slice in the order of the flat products above (a, then
// b). Every other term of those products is an exact zero (sigma stays finite under the
// sparse transform), which leaves a running sum from +0 as it was, so that the sums of these
// terms alone are the traces of add_period_traces to the last bit.
struct TraceTerm {
  complex t;
  std::uint32_t slice, element;  // element: b cols(sigma) + a
};
constexpr std::size_t most_trace_terms = 64;

// The terms into terms and, row b of read, bit a set where sigma(b, a) is read: false where
// sigma is not of the sizes the sparse transform takes or the terms are too many (more than
// most_trace_terms or than a quarter of all).
bool find_trace_terms(TraceTerm* terms, std::size_t& count, std::uint8_t* read,
                      const MultiMatrix<complex, 3>& T, std::size_t rows, std::size_t cols) {
  if (rows > small_product_limit || cols > small_product_limit) return false;
  const std::size_t n = slices(T), L = rows * cols;
  const complex* const t = T.vector();
  count = 0;
  for (std::size_t b = 0; b < rows; b++) read[b] = 0;
  for (std::size_t k = 0; k < n; k++)
    for (std::size_t a = 0; a < cols; a++)
      for (std::size_t b = 0; b < rows; b++) {
        const complex z = t[k * L + a * rows + b];
        if (z.re == 0.0 && z.im == 0.0) continue;
        if (count == most_trace_terms || 4 * (count + 1) > n * L) return false;
        terms[count++] = {z, static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(b * cols + a)};
        read[b] |= static_cast<std::uint8_t>(1U << a);
      }
  return true;
}

// add_period_traces over the terms of find_trace_terms, sigma advanced by a usable sparse
// transform. Each sum takes T(a) sigma as the products of the library's loop do, without
// fused multiply-adds.
[[gnu::optimize("fp-contract=off")]] void add_sparse_period_traces(
    complex* data, std::size_t length, std::size_t n, const TraceTerm* terms, std::size_t count,
    Matrix<complex>& sigma, const SparseSimtrans& sparse) {
  const std::size_t periods = (length + n - 1) / n;
  const complex* const s = sigma.vector();
  for (std::size_t P = 0; P < periods; P++) {
    if (P) sparse(sigma);
    const std::size_t base = P * n;
    std::size_t t = 0;
    for (std::size_t k = 0; k < n && base + k < length; k++) {
      double re = 0.0, im = 0.0;
      for (; t < count && terms[t].slice == k; t++) {
        const double ar = terms[t].t.re, ai = terms[t].t.im;
        const complex b = s[terms[t].element];
        re += b.re * ar - b.im * ai;
        im += b.re * ai + b.im * ar;
      }
      data[base + k] += complex(re, im);
    }
  }
}

// FID(j) += c (row k of T . v), k running over the rows of T; at the end of each period with
// points left, advance(c) steps v and c on to the next. T must have size(v) columns, else
// Mismatch "trace_multiply".
template <class Vector, class Advance>
void add_vector_periods(BaseList<complex> FID, const Matrix<complex>& T, const Vector& v, complex c,
                        Advance&& advance) {
  const std::size_t length = FID.size();
  check_fid(length, "add_PeriodicFID: zero-length FID!");
  const std::size_t n = T.rows(), m = v.size();
  if (T.cols() != m) throw Mismatch("trace_multiply");
  complex* const data = FID.vector();
  std::size_t k = 0;
  for (std::size_t j = 0; j < length; j++) {
    data[j] += c * dot(T.row_start(k), v.vector(), m);
    if (++k == n) {
      if (j + 1 < length) advance(c);
      k = 0;
    }
  }
}

// sigma = U_r sigma U_c^+ for the next period: over the non-zero elements of the propagators
// where that is worth it, the same bits either way.
void advance_period(Matrix<complex>& sigma, const SparseSimtrans& sparse, const Matrix<complex>& Ur,
                    const Matrix<complex>& Uc, Matrix<complex>& work) {
  if (sparse.usable())
    sparse(sigma);
  else
    unitary_simtrans_gen_ip(sigma, Ur, Uc, work);
}

// Real part added to a complex or a real point.
inline void add_real(complex& z, double x) { z.re += x; }
inline void add_real(double& z, double x) { z += x; }

}  // namespace

Warning<InvalidParameter>& close_to_diagonal_warning() {
  static StaticWarning<Warning<InvalidParameter>> warning(
      "close-to-diagonal propagator detected.  System is inhomogeneous?", &warning_root, 3);
  return *warning;
}

Matrix<complex> slice_view(const MultiMatrix<complex, 3>& a, std::size_t k) {
  const std::size_t rows = a.dimension(1), cols = a.dimension(2);
  return Matrix<complex>(static_cast<long>(rows), static_cast<long>(cols),
                         const_cast<complex*>(a.vector()) + k * rows * cols, mxflag::nondynamic);
}

// ---- single line

namespace {
template <class Point>
void add_line(Point* data, std::size_t n, complex z, double frequency) {
  if (!n) throw Undefined("add_FID: zero-length FID!");
  const complex w = expi(2.0 * std::numbers::pi * frequency);
  for (std::size_t j = 0; j < n; j++) {
    if constexpr (std::is_same_v<Point, complex>)
      data[j] += z;
    else
      data[j] += z.re;
    z *= w;
  }
}
}  // namespace

void add_FID(BaseList<complex> FID, complex amplitude, double frequency) {
  add_line(FID.vector(), FID.size(), amplitude, frequency);
}
void add_FID(BaseList<double> FID, complex amplitude, double frequency) {
  add_line(FID.vector(), FID.size(), amplitude, frequency);
}

// ---- periodic kernels

void add_PeriodicFID(BaseList<complex> FID, const MultiMatrix<complex, 3>& T,
                     const Matrix<complex>& Ur, const Matrix<complex>& sigma0,
                     const Matrix<complex>& Uc, Matrix<complex>& work, complex scale) {
  // sigma of its own (a block may be a view): on the stack for the sizes of the sparse
  // transform, which keeps its shape.
  complex local[small_product_limit * small_product_limit] = {};
  const bool small = sigma0.rows() <= small_product_limit && sigma0.cols() <= small_product_limit;
  Matrix<complex> sigma = small ? Matrix<complex>(static_cast<long>(sigma0.rows()),
                                                  static_cast<long>(sigma0.cols()), local,
                                                  mxflag::nondynamic)
                                : Matrix<complex>(sigma0, mxflag::normal);
  if (small) std::copy(sigma0.begin(), sigma0.end(), sigma.begin());
  scale_ip(sigma, scale);
  const std::size_t length = FID.size();
  check_fid(length, "add_PeriodicFID: zero-length FID!");
  const std::size_t n = slices(T);
  if (!n) throw Undefined("add_PeriodicFID: empty table");
  check_trace_shapes(T, sigma);
  TraceTerm terms[most_trace_terms];
  std::size_t count = 0;
  std::uint8_t read[small_product_limit];
  const bool few = find_trace_terms(terms, count, read, T, sigma.rows(), sigma.cols());
  const SparseSimtrans& sparse = few ? SparseSimtrans::kept(Ur, sigma, Uc, read)
                                     : SparseSimtrans::kept(Ur, sigma, Uc);
  if (few && sparse.usable()) {
    add_sparse_period_traces(FID.vector(), length, n, terms, count, sigma, sparse);
    return;
  }
  if (small) sigma = Matrix<complex>(sigma, mxflag::normal);
  add_period_traces(
      FID.vector(), length, T, sigma, [&](Matrix<complex>& s) { advance_period(s, sparse, Ur, Uc, work); },
      false);
}

void add_PeriodicFID(BaseList<complex> FID, const Matrix<complex>& T, const complex& ur,
                     const BaseList<complex>& sigma0, const Matrix<complex>& Uc, complex scale) {
  ScratchList<complex, 96> v(sigma0);
  ScratchList<complex, 96> w(static_cast<long>(sigma0.size()));
  add_vector_periods(FID, T, v, scale, [&](complex& c) {
    multiply_conj_transpose(w, v, Uc);
    v = w;
    c *= ur;
  });
}

void add_PeriodicFID(BaseList<complex> FID, const Matrix<complex>& T, const Matrix<complex>& Ur,
                     const BaseList<complex>& sigma0, const complex& uc, complex scale) {
  ScratchList<complex, 96> v(sigma0);
  ScratchList<complex, 96> w;
  const complex ucc = conj(uc);
  const std::size_t m = v.size();
  add_vector_periods(FID, T, v, scale, [&](complex& c) {
    multiply(w, Ur, static_cast<const BaseList<complex>&>(v));
    if (w.size() != m) throw Mismatch("multiply<1,2,1>", w.size(), m);
    v = w;
    c *= ucc;
  });
}

void add_PeriodicFID(BaseList<complex> FID, const BaseList<complex>& T, const complex& ur,
                     const complex& uc, complex scale, complex sigma0) {
  complex c = sigma0 * scale;
  const complex e = ur * conj(uc);
  const std::size_t length = FID.size();
  check_fid(length, "add_PeriodicFID: zero-length FID!");
  const std::size_t n = T.size();
  if (!n) throw Undefined("add_PeriodicFID: empty table");
  const complex* const t = T.vector();
  complex* const data = FID.vector();
  std::size_t k = 0;
  for (std::size_t j = 0; j < length; j++) {
    data[j] += t[k] * c;
    if (++k == n) {
      c *= e;
      k = 0;
    }
  }
}

void add_PeriodicFID(BaseList<complex> FID, const MultiMatrix<complex, 3>& T,
                     const Matrix<complex>& Ur, const Matrix<complex>& Uc, Matrix<complex>& work,
                     complex scale) {
  const std::size_t length = FID.size();
  check_fid(length, "add_PeriodicFID: zero-length FID!");
  const std::size_t n = slices(T);
  if (!n) throw Undefined("add_PeriodicFID: empty table");
  complex* const data = FID.vector();
  data[0] += scale * static_cast<double>(Ur.rows());
  const std::size_t first = length < n ? length : n;
  for (std::size_t j = 1; j < first; j++) data[j] += scale * complex_trace(slice_view(T, j));
  if (length <= n) return;
  Matrix<complex> C;
  multiply_conj_transpose(C, Ur, Uc);
  scale_ip(C, scale);
  check_trace_shapes(T, C);
  const SparseSimtrans& sparse = SparseSimtrans::kept(Ur, C, Uc);
  add_period_traces(
      data + n, length - n, T, C,
      [&](Matrix<complex>& s) { advance_period(s, sparse, Ur, Uc, work); }, true);
}

namespace {
template <class Point, class Scale>
void periodic_hermitian(Point* data, std::size_t length, const MultiMatrix<complex, 3>& T,
                        const Matrix<complex>& Ur, const Matrix<complex>& sigma0,
                        const Matrix<complex>& Uc, Matrix<complex>* work, Scale scale,
                        bool offdiagonal) {
  check_fid(length, "add_PeriodicFID_hermitian: zero-length FID!");
  const std::size_t n = slices(T);
  if (!n) throw Undefined("add_PeriodicFID_hermitian: empty table");
  const Scale s = offdiagonal ? Scale(2.0 * scale) : scale;
  Matrix<complex> sigma(sigma0, mxflag::normal);  // its own: a block may be a view
  scale_ip(sigma, complex(s));
  Matrix<complex> local;
  Matrix<complex>& w = work ? *work : local;
  const SparseSimtrans& sparse = SparseSimtrans::kept(Ur, sigma, Uc);
  std::size_t k = 0;
  for (std::size_t j = 0; j < length; j++) {
    const Matrix<complex> Tk = slice_view(T, k);
    const double x =
        offdiagonal ? trace_multiply(Tk, sigma).re : hermitian_trace_multiply(Tk, sigma);
    add_real(data[j], x);
    if (++k == n) {
      if (j + 1 < length) advance_period(sigma, sparse, Ur, Uc, w);
      k = 0;
    }
  }
}
}  // namespace

void add_PeriodicFID_hermitian(BaseList<complex> FID, const MultiMatrix<complex, 3>& T,
                               const Matrix<complex>& Ur, const Matrix<complex>& sigma0,
                               const Matrix<complex>& Uc, Matrix<complex>* work, complex scale,
                               bool offdiagonal) {
  periodic_hermitian(FID.vector(), FID.size(), T, Ur, sigma0, Uc, work, scale, offdiagonal);
}

void add_PeriodicFID_hermitian(BaseList<double> FID, const MultiMatrix<complex, 3>& T,
                               const Matrix<complex>& Ur, const Matrix<complex>& sigma0,
                               const Matrix<complex>& Uc, Matrix<complex>* work, double scale,
                               bool offdiagonal) {
  periodic_hermitian(FID.vector(), FID.size(), T, Ur, sigma0, Uc, work, scale, offdiagonal);
}

// ---- gamma kernels

namespace {

void print_gamma_tables(const GammaPeriodicFID& obj, const MultiMatrix<complex, 3>& S) {
  std::cout << "R matrix\n" << obj.rmatrix << '\n' << "S matrices\n" << S << '\n';
}

}  // namespace

void add_GammaPeriodicFID(const GammaPeriodicFID& obj, BaseList<complex> FID, complex scale) {
  const std::size_t nobs = obj.nobs;
  const std::size_t rho = static_cast<std::size_t>(obj.reduction);
  const complex* const R = obj.rmatrix.begin();
  complex* const data = FID.vector();
  const std::size_t length = FID.size();
  if (obj.smatrices.type() == 3) {
    const Matrix<complex>& S = obj.smatrices.get<3>();
    check_fid(length, "add_GammaPeriodicFID: zero-length FID!");
    if (S.cols() != obj.rmatrix.size())
      throw Mismatch("add_GammaPeriodicFID", S.cols(), obj.rmatrix.size());
    const std::size_t used = std::min({S.rows(), nobs, length});
    detail::GammaTrains& trains = detail::gamma_trains();
    trains.start(used, S.cols());
    const complex* const u = trains.powers(R, S.cols(), rho);
    for (std::size_t i = 0; i < used; i++) {
      const complex* row = S.row_start(i);
      trains.slice(i);
      for (std::size_t h = 0; h < S.cols(); h++) {
        if (norm(row[h]) <= amplitude_threshold) continue;
        trains.keep(row[h] * scale, u[h]);
      }
    }
    trains.add(data, length, 0, nobs, false);
    return;
  }
  const MultiMatrix<complex, 3>& S = obj.smatrices.get<4>();
  if (obj.verbose > 1) print_gamma_tables(obj, S);
  check_fid(length, "add_GammaPeriodicFID: zero-length FID!");
  const std::size_t rows = slice_rows(S), cols = slice_cols(S);
  if (rows * cols != obj.rmatrix.size())
    throw Mismatch("add_GammaPeriodicFID", rows * cols, obj.rmatrix.size());
  // Slices i and i + nobs add to the same points: the later one runs after.
  const std::size_t used = std::min(slices(S), length);
  detail::GammaTrains& trains = detail::gamma_trains();
  const complex* const u = trains.powers(R, rows * cols, rho);
  for (std::size_t first = 0; first < used; first += nobs) {
    const std::size_t last = std::min(first + nobs, used);
    trains.start(last - first, rows * cols);
    for (std::size_t i = first; i < last; i++) {
      const complex* s = S.vector() + i * rows * cols;
      trains.slice(i - first);
      for (std::size_t h = 0; h < rows * cols; h++) {
        if (norm(s[h]) <= amplitude_threshold) continue;
        trains.keep(scale * s[h], u[h]);
      }
    }
    trains.add(data, length, first, nobs, false);
  }
}

namespace {
template <class Point, class Scale>
void gamma_hermitian(const GammaPeriodicFID& obj, Point* data, std::size_t length, Scale scale,
                     bool offdiagonal) {
  const MultiMatrix<complex, 3>& S = obj.smatrices.get<4>();
  const complex a(scale), a2(2.0 * scale);
  check_fid(length, "add_GammaPeriodicFID_hermitian: zero-length FID!");
  const std::size_t nobs = obj.nobs;
  const std::size_t rho = static_cast<std::size_t>(obj.reduction);
  const std::size_t rows = slice_rows(S), cols = slice_cols(S);
  if (rows * cols != obj.rmatrix.size())
    throw Mismatch("add_GammaPeriodicFID_hermitian", rows * cols, obj.rmatrix.size());
  const Matrix<complex>& R = obj.rmatrix;
  if (!offdiagonal && rows != cols && slices(S) > 0) throw NotSquare("trace");
  // Slices i and i + nobs add to the same points: the later one runs after.
  const std::size_t used = std::min(slices(S), length);
  detail::GammaTrains& trains = detail::gamma_trains();
  const complex* const u = trains.powers(R.begin(), rows * cols, rho);
  for (std::size_t first = 0; first < used; first += nobs) {
    const std::size_t last = std::min(first + nobs, used);
    trains.start(last - first, rows * cols);
    for (std::size_t i = first; i < last; i++) {
      const complex* s = S.vector() + i * rows * cols;
      if (offdiagonal) {
        trains.slice(i - first);
        for (std::size_t h = 0; h < rows * cols; h++) {
          if (norm(s[h]) <= amplitude_threshold) continue;
          trains.keep(a2 * s[h], u[h]);
        }
        continue;
      }
      double t = 0.0;
      for (std::size_t r = rows; r-- > 0;) t += s[r * cols + r].re;
      const double trace_part = (a * t).re;
      trains.slice(i - first, t != 0.0 ? &trace_part : nullptr);
      for (std::size_t r = 1; r < rows; r++)
        for (std::size_t c = 0; c < r; c++) {
          const complex& amplitude = s[r * cols + c];
          if (norm(amplitude) <= amplitude_threshold) continue;
          trains.keep(a2 * amplitude, u[&R(r, c) - R.begin()]);  // R(r, c) in R's own shape
        }
    }
    if constexpr (std::is_same_v<Point, complex>)
      trains.add(data, length, first, nobs, true);
    else
      trains.add(data, length, first, nobs);
  }
}
}  // namespace

void add_GammaPeriodicFID_hermitian(const GammaPeriodicFID& obj, BaseList<complex> FID,
                                    complex scale, bool offdiagonal) {
  gamma_hermitian(obj, FID.vector(), FID.size(), scale, offdiagonal);
}

void add_GammaPeriodicFID_hermitian(const GammaPeriodicFID& obj, BaseList<double> FID, double scale,
                                    bool offdiagonal) {
  gamma_hermitian(obj, FID.vector(), FID.size(), scale, offdiagonal);
}

// ---- gamma trains

namespace detail {

namespace {

int chosen_width = 0;

int widest_train_width() { return has_vector_width(4) ? 4 : 2; }

}  // namespace

void GammaTrains::start(std::size_t slices, std::size_t most) {
  if (!chosen_width) chosen_width = widest_train_width();
  width_ = chosen_width;
  const std::size_t lanes = static_cast<std::size_t>(width_ / 2);
  slices_ = slices;
  stride_ = (slices + lanes - 1) / lanes * lanes;
  const std::size_t room = most * stride_;
  if (amplitudes_.size() < room) {
    amplitudes_.resize(room);
    ratios_re_.resize(room);
    ratios_im_.resize(room);
  }
  if (count_.size() < stride_) {
    count_.resize(stride_);
    firsts_.resize(stride_);
  }
  std::fill_n(count_.begin(), stride_, std::size_t(0));
  std::fill_n(firsts_.begin(), stride_, complex(-0.0, -0.0));
  current_ = kept_ = 0;
  any_first_ = any_train_ = false;
}

const complex* GammaTrains::powers(const complex* R, std::size_t n, std::size_t rho) {
  if (powers_.size() < n) powers_.resize(n);
  for (std::size_t h = 0; h < n; h++) powers_[h] = pow(R[h], rho);
  return powers_.data();
}

void GammaTrains::slice(std::size_t s, const double* first) {
  count_[current_] = kept_;
  any_train_ = any_train_ || kept_;
  current_ = s;
  kept_ = 0;
  if (first) {
    firsts_[s].re = *first;
    any_first_ = true;
  }
}

void GammaTrains::finish() {
  slice(current_);
  depth_ = 0;
  for (std::size_t s = 0; s < slices_; s++) depth_ = std::max(depth_, count_[s]);
  for (std::size_t s = 0; s < stride_; s++)
    for (std::size_t k = count_[s]; k < depth_; k++) {
      const std::size_t at = k * stride_ + s;
      amplitudes_[at] = complex(-0.0, -0.0);
      ratios_re_[at] = complex(1.0, 1.0);
      ratios_im_[at] = complex(1.0, 1.0);
    }
}

namespace {

// The vector helpers below are always inlined into the entry of their width, so no vector
// ever crosses a call and the ABI note does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

// L doubles: L / 2 complex values, (re, im) in each pair of lanes.
template <int L>
using V = typename vector_of<L>::type;

template <int L>
[[gnu::always_inline]] inline V<L> load(const complex* z) {
  V<L> v;
  std::memcpy(&v, z, sizeof v);
  return v;
}
template <int L>
[[gnu::always_inline]] inline void store(complex* z, V<L> v) {
  std::memcpy(z, &v, sizeof v);
}

// (b, a) from (a, b) in every pair of lanes.
typedef long long pair_swap_2 __attribute__((vector_size(16)));
typedef long long pair_swap_4 __attribute__((vector_size(32)));
template <int L>
[[gnu::always_inline]] inline V<L> swap_pairs(V<L> a) {
  if constexpr (L == 2)
    return __builtin_shuffle(a, pair_swap_2{1, 0});
  else
    return __builtin_shuffle(a, pair_swap_4{1, 0, 3, 2});
}

// The first points into the lanes, zeros after them; a real point as (x, 0).
template <int L>
[[gnu::always_inline]] inline V<L> load_points(const complex* z, std::size_t points) {
  if (points == L / 2) return load<L>(z);
  V<L> v = {};
  for (std::size_t c = 0; c < points; c++) {
    v[2 * c] = z[c].re;
    v[2 * c + 1] = z[c].im;
  }
  return v;
}
template <int L>
[[gnu::always_inline]] inline V<L> load_points(const double* z, std::size_t points) {
  V<L> v = {};
  for (std::size_t c = 0; c < points; c++) v[2 * c] = z[c];
  return v;
}
// The first points from the lanes: the whole values, or the real parts only.
template <int L>
[[gnu::always_inline]] inline void store_points(complex* z, std::size_t points, V<L> v,
                                                bool real_only) {
  if (points == L / 2 && !real_only) return store<L>(z, v);
  for (std::size_t c = 0; c < points; c++) {
    z[c].re = v[2 * c];
    if (!real_only) z[c].im = v[2 * c + 1];
  }
}
template <int L>
[[gnu::always_inline]] inline void store_points(double* z, std::size_t points, V<L> v, bool) {
  for (std::size_t c = 0; c < points; c++) z[c] = v[2 * c];
}

// B trains of the slices of J vectors (the slices from point p on, L / 2 a vector), in
// registers through every period: each point takes the first values (if any) and the B
// trains in order, then the trains step, A (Re u, Re u) + swapped A (-Im u, Im u) being
// (Re A Re u - Im A Im u, Im A Re u + Re A Im u) to the bit.
template <int L, int J, int B, class Point>
[[gnu::always_inline]] inline void run_block(Point* data, std::size_t length, std::size_t p,
                                             std::size_t slices, std::size_t nobs, bool real_only,
                                             const complex* amplitudes, const complex* ratios_re,
                                             const complex* ratios_im, std::size_t stride,
                                             const complex* firsts) {
  constexpr std::size_t lanes = L / 2;
  constexpr int N = B > 0 ? B : 1;
  V<L> a[J][N], ur[J][N], ui[J][N], first[J];
#pragma GCC unroll 8
  for (int j = 0; j < J; j++) {
#pragma GCC unroll 8
    for (int b = 0; b < B; b++) {
      a[j][b] = load<L>(amplitudes + b * stride + j * lanes);
      ur[j][b] = load<L>(ratios_re + b * stride + j * lanes);
      ui[j][b] = load<L>(ratios_im + b * stride + j * lanes);
    }
    first[j] = firsts ? load<L>(firsts + j * lanes) : V<L>{};
  }
  for (; p < length; p += nobs) {
#pragma GCC unroll 8
    for (int j = 0; j < J; j++) {
      const std::size_t at = p + j * lanes;
      if (at >= length) break;
      const std::size_t here = std::min({lanes, slices - j * lanes, length - at});
      V<L> sum = load_points<L>(data + at, here);
      if (firsts) sum += first[j];
#pragma GCC unroll 8
      for (int b = 0; b < B; b++) sum += a[j][b];
      store_points<L>(data + at, here, sum, real_only);
    }
#pragma GCC unroll 8
    for (int j = 0; j < J; j++)
#pragma GCC unroll 8
      for (int b = 0; b < B; b++) a[j][b] = a[j][b] * ur[j][b] + swap_pairs<L>(a[j][b]) * ui[j][b];
  }
}

}  // namespace

// The trains in blocks held in registers, of at most eight vectors: up to two trains of up to
// four vectors of slices when the longest slice has up to two, up to four trains of up to two
// vectors when it has up to four, else up to eight trains of one vector; the blocks of the
// same slices as equal as can be, one after another.
template <int L, class Point>
[[gnu::always_inline]] inline void run_trains(const GammaTrains& t, Point* data, std::size_t length,
                                              std::size_t first, std::size_t nobs, bool real_only) {
  constexpr std::size_t lanes = L / 2;
  const std::size_t stride = t.stride_, slices = t.slices_, depth = t.depth_;
  const std::size_t vectors = depth <= 2 ? 4 : depth <= 4 ? 2 : 1, most = 8 / vectors;
  const std::size_t parts = std::max<std::size_t>((depth + most - 1) / most, 1);
  for (std::size_t s0 = 0; s0 < slices; s0 += vectors * lanes) {
    const complex* firsts = t.any_first_ ? t.firsts_.data() + s0 : nullptr;
    const std::size_t p = first + s0, here = slices - s0;
    // Fewer vectors for the last slices when they fill fewer.
    const std::size_t J = std::min(vectors, (here + lanes - 1) / lanes);
    for (std::size_t part = 0, k = 0; part < parts; part++) {
      const std::size_t next = depth * (part + 1) / parts;
      const std::size_t at = k * stride + s0;
      const complex* const a = t.amplitudes_.data() + at;
      const complex* const ur = t.ratios_re_.data() + at;
      const complex* const ui = t.ratios_im_.data() + at;
      switch (16 * J + (next - k)) {
#define KORVEX_TRAIN_BLOCK(J, B)                                                           \
  case 16 * J + B:                                                                         \
    run_block<L, J, B>(data, length, p, here, nobs, real_only, a, ur, ui, stride, firsts); \
    break;
        KORVEX_TRAIN_BLOCK(1, 0)
        KORVEX_TRAIN_BLOCK(1, 1)
        KORVEX_TRAIN_BLOCK(1, 2)
        KORVEX_TRAIN_BLOCK(1, 3)
        KORVEX_TRAIN_BLOCK(1, 4)
        KORVEX_TRAIN_BLOCK(1, 5)
        KORVEX_TRAIN_BLOCK(1, 6)
        KORVEX_TRAIN_BLOCK(1, 7)
        KORVEX_TRAIN_BLOCK(1, 8)
        KORVEX_TRAIN_BLOCK(2, 0)
        KORVEX_TRAIN_BLOCK(2, 1)
        KORVEX_TRAIN_BLOCK(2, 2)
        KORVEX_TRAIN_BLOCK(2, 3)
        KORVEX_TRAIN_BLOCK(2, 4)
        KORVEX_TRAIN_BLOCK(3, 0)
        KORVEX_TRAIN_BLOCK(3, 1)
        KORVEX_TRAIN_BLOCK(3, 2)
        KORVEX_TRAIN_BLOCK(4, 0)
        KORVEX_TRAIN_BLOCK(4, 1)
        KORVEX_TRAIN_BLOCK(4, 2)
#undef KORVEX_TRAIN_BLOCK
      }
      k = next;
      firsts = nullptr;
    }
  }
}

namespace {

// One entry per vector width; fused multiply-adds stay off, so that every width gives the
// bits of the plain loop.
template <class Point>
using TrainRun = void (*)(const GammaTrains&, Point*, std::size_t, std::size_t, std::size_t, bool);

template <class Point>
[[gnu::optimize("fp-contract=off")]] void trains_sse2(const GammaTrains& t, Point* data,
                                                      std::size_t length, std::size_t first,
                                                      std::size_t nobs, bool real_only) {
  run_trains<2>(t, data, length, first, nobs, real_only);
}
#if defined(__x86_64__)
template <class Point>
[[gnu::target("avx2"), gnu::optimize("fp-contract=off")]] void trains_avx2(
    const GammaTrains& t, Point* data, std::size_t length, std::size_t first, std::size_t nobs,
    bool real_only) {
  run_trains<4>(t, data, length, first, nobs, real_only);
}
#endif

template <class Point>
TrainRun<Point> train_run(int width) {
#if defined(__x86_64__)
  if (width == 4) return trains_avx2<Point>;
#endif
  (void)width;
  return trains_sse2<Point>;
}

}  // namespace

void GammaTrains::add(complex* data, std::size_t length, std::size_t first, std::size_t nobs,
                      bool real_only) {
  if (!slices_ || first >= length) return;
  finish();
  if (!any_train_ && !any_first_) return;
  train_run<complex>(width_)(*this, data, length, first, nobs, real_only);
}

void GammaTrains::add(double* data, std::size_t length, std::size_t first, std::size_t nobs) {
  if (!slices_ || first >= length) return;
  finish();
  if (!any_train_ && !any_first_) return;
  train_run<double>(width_)(*this, data, length, first, nobs, true);
}

GammaTrains& gamma_trains() {
  thread_local GammaTrains trains;
  return trains;
}

bool use_gamma_trains_width(int doubles) {
  if (doubles == 0) doubles = widest_train_width();
  if ((doubles != 2 && doubles != 4) || !has_vector_width(doubles)) return false;
  chosen_width = doubles;
  return true;
}

}  // namespace detail

// ---- tables

void table_create(Matrix<complex>& dest, const BaseList<complex>& a,
                  const MultiMatrix<complex, 3>& b) {
  if (a.size() != slices(b)) throw Mismatch("table_create");
  dest.create(static_cast<long>(slices(b)), static_cast<long>(slice_cols(b)));
}
void table_create(Matrix<complex>& dest, const BaseList<complex>& a, const BaseList<complex>& b) {
  if (a.size() != b.size()) throw Mismatch("table_create");
  dest.create(static_cast<long>(a.size()), 1);
}
void table_create(Matrix<complex>& dest, const BaseList<complex>& a,
                  const BaseList<Matrix<complex>>& b) {
  if (a.size() != b.size()) throw Mismatch("table_create");
  dest.create(static_cast<long>(b.size()), static_cast<long>(b.size() ? b[0].cols() : 0));
}
void table_create(Matrix<complex>& dest, const MultiMatrix<complex, 3>& a,
                  const BaseList<complex>& b) {
  if (slices(a) != b.size()) throw Mismatch("table_create");
  dest.create(static_cast<long>(slices(a)), static_cast<long>(slice_rows(a)));
}
void table_create(Matrix<complex>& dest, const BaseList<Matrix<complex>>& a,
                  const BaseList<complex>& b) {
  if (a.size() != b.size()) throw Mismatch("table_create");
  dest.create(static_cast<long>(a.size()), static_cast<long>(a.size() ? a[0].rows() : 0));
}
void table_create(MultiMatrix<complex, 3>& dest, const MultiMatrix<complex, 3>& a,
                  const MultiMatrix<complex, 3>& b) {
  if (slices(a) != slices(b)) throw Mismatch("table_create");
  dest.create(slices(a), slice_rows(a), slice_cols(b));
}

// ---- transforms

namespace {

// Row 0 of T is D; row k after it is fill(row, k - 1) scaled by u(k - 1) or its conjugate.
template <class Fill>
void step_rows(Matrix<complex>& T, const Matrix<complex>& D, const List<complex>& u, bool conjugate,
               Fill&& fill) {
  const std::size_t n = T.rows(), m = T.cols();
  copy_elements(T.row_start(0), D, m, "transform_TD");
  for (std::size_t k = 1; k < n; k++) {
    BaseList<complex> Tk = T.row(k);
    fill(Tk, k - 1);
    scale_ip(Tk, conjugate ? conj(u(k - 1)) : u(k - 1));
  }
}

}  // namespace

void transform_TD(PeriodicHolder& dest, const PeriodicHolder& column, const PeriodicHolder& row,
                  const Matrix<complex>& D) {
  if (column.type() == 4) {
    const MultiMatrix<complex, 3>& Uc = column.get<4>();
    if (row.type() == 4) {
      const MultiMatrix<complex, 3>& Ur = row.get<4>();
      MultiMatrix<complex, 3>& T = dest.set<4>();
      table_create(T, Uc, Ur);
      const std::size_t n = slices(T);
      if (D.rows() != slice_cols(Uc) || D.cols() != slice_rows(Ur))
        throw Mismatch("transform_TD", D.rows(), D.cols(), slice_cols(Uc), slice_rows(Ur));
      Matrix<complex> slice0 = slice_view(T, 0);
      slice0 = D;
      Matrix<complex> temp;
      for (std::size_t k = 1; k < n; k++) {
        multiply(temp, D, slice_view(Ur, k - 1));
        Matrix<complex> Tk = slice_view(T, k);
        conj_transpose_product(Tk, slice_view(Uc, k - 1), temp);
      }
      return;
    }
    const List<complex>& ur = row.get<2>();
    Matrix<complex>& T = dest.set<3>();
    table_create(T, ur, Uc);
    step_rows(T, D, ur, false, [&](BaseList<complex>& Tk, std::size_t k) {
      conj_transpose_multiply(Tk, slice_view(Uc, k), D.row());
    });
    return;
  }
  if (row.type() == 4) {
    const MultiMatrix<complex, 3>& Ur = row.get<4>();
    const List<complex>& uc = column.get<2>();
    Matrix<complex>& T = dest.set<3>();
    table_create(T, Ur, uc);
    // rows of a's slices: the row dimension (square propagators)
    step_rows(T, D, uc, true, [&](BaseList<complex>& Tk, std::size_t k) {
      multiply(Tk, D.row(), slice_view(Ur, k));
    });
    return;
  }
  if (D.rows() != 1 || D.cols() != 1) throw Mismatch("PeriodicFID::add_FID");
  const List<complex>& ur = row.get<2>();
  const List<complex>& uc = column.get<2>();
  if (ur.size() != uc.size()) throw Mismatch("transform_TD");
  List<complex>& T = dest.set<2>();
  const std::size_t n = ur.size();
  T.create(static_cast<long>(n));
  const complex d = D(0, 0);
  if (n) T(0) = d;
  for (std::size_t k = 1; k < n; k++) T(k) = d * (ur(k - 1) * conj(uc(k - 1)));
}

void transform_TD(MultiMatrix<complex, 3>& dest, const MultiMatrix<complex, 3>& Us,
                  const BaseList<double>& d) {
  table_create(dest, Us, Us);
  const std::size_t n = slices(dest), rows = slice_rows(Us);
  if (d.size() != rows) throw Mismatch("Multiply<2,1,2>");
  Matrix<complex> slice0 = slice_view(dest, 0);
  for (complex& z : slice0) z = complex(0.0);
  for (std::size_t a = 0; a < rows; a++) slice0(a, a) = complex(d[a]);
  Matrix<complex> temp;
  for (std::size_t k = 1; k < n; k++) {
    temp = slice_view(Us, k - 1);
    for (std::size_t a = 0; a < rows; a++) {
      complex* r = temp.row_start(a);
      for (std::size_t b = 0; b < temp.cols(); b++) r[b] *= d[a];
    }
    Matrix<complex> Tk = slice_view(dest, k);
    conj_transpose_product(Tk, slice_view(Us, k - 1), temp);
  }
}

namespace {

// The non-zero elements of an operator block, row by row, when they are few: a spin
// operator between two mz blocks of N spins has at most N in a row, so that O W costs a
// sum of rows of W for each row of O instead of a dense product.
class SparseRows {
 public:
  // Keeps O's non-zero elements and true when they are at most one in sparse_share of its
  // elements and O has at least sparse_rows_from columns; false (and nothing kept) else.
  bool take(const Matrix<complex>& O) {
    rows_ = O.rows();
    cols_ = O.cols();
    const std::size_t cols = cols_, size = rows_ * cols;
    if (cols < sparse_rows_from) return false;
    std::size_t count = 0;
    for (const complex& z : O)
      if (z.re != 0.0 || z.im != 0.0) count++;
    if (count * sparse_share > size) return false;
    starts_.create(static_cast<long>(rows_ + 1));
    columns_.create(static_cast<long>(count));
    values_.create(static_cast<long>(count));
    std::size_t k = 0;
    for (std::size_t i = 0; i < rows_; i++) {
      starts_(i) = k;
      const complex* const row = O.row_start(i);
      for (std::size_t j = 0; j < cols; j++)
        if (row[j].re != 0.0 || row[j].im != 0.0) {
          columns_(k) = j;
          values_(k++) = row[j];
        }
    }
    starts_(rows_) = k;
    return true;
  }

  // dest = O W, each row the sum of O's elements times the rows of W they name, in the
  // order of the columns.
  void multiply(Matrix<complex>& dest, const Matrix<complex>& W) const {
    const std::size_t n = W.cols();
    if (W.rows() != cols_) throw Mismatch("transform_GammaTD_", rows_, cols_, W.rows(), n);
    dest.create(static_cast<long>(rows_), static_cast<long>(n));
    for (std::size_t i = 0; i < rows_; i++) {
      complex* const d = dest.row_start(i);
      std::fill(d, d + n, complex(0.0));
      for (std::size_t k = starts_(i); k < starts_(i + 1); k++) {
        const complex v = values_(k);
        const complex* const w = W.row_start(columns_(k));
        for (std::size_t j = 0; j < n; j++) d[j] += v * w[j];
      }
    }
  }

 private:
  static constexpr std::size_t sparse_rows_from = 16;
  static constexpr std::size_t sparse_share = 8;
  std::size_t rows_ = 0, cols_ = 0;
  List<std::size_t> starts_, columns_;
  List<complex> values_;
};

}  // namespace

void transform_GammaTD_(PeriodicHolder& dest, const PeriodicHolder& A, const PeriodicHolder& B,
                        const Matrix<complex>& O) {
  const bool Alist = A.type() == 1 || A.type() == 2;
  const bool Blist = B.type() == 1 || B.type() == 2;
  if (Alist || Blist) {
    if (A.type() == 4) {
      const MultiMatrix<complex, 3>& WA = A.get<4>();
      const List<complex>& uB = B.get<2>();
      Matrix<complex>& Q = dest.set<3>();
      table_create(Q, WA, uB);
      const std::size_t N = Q.rows();
      for (std::size_t m = 0; m < N; m++) {
        BaseList<complex> Qm = Q.row(m);
        conj_transpose_multiply(Qm, slice_view(WA, m), O.row());
        scale_ip(Qm, uB(m));
      }
      return;
    }
    if (Blist) {
      const List<complex>& uA = A.get<2>();
      const List<complex>& uB = B.get<2>();
      if (uA.size() != uB.size()) throw Mismatch("transform_GammaTD_");
      if (O.rows() != 1 || O.cols() != 1) throw Mismatch("transform_GammaTD_");
      Matrix<complex>& Q = dest.set<3>();
      table_create(Q, uA, uB);
      const complex o = O(0, 0);
      for (std::size_t m = 0; m < uA.size(); m++) Q(m, 0) = o * conj(uA(m)) * uB(m);
      return;
    }
    const List<complex>& uA = A.get<2>();
    const MultiMatrix<complex, 3>& WB = B.get<4>();
    Matrix<complex>& Q = dest.set<3>();
    table_create(Q, uA, WB);
    const std::size_t N = Q.rows();
    for (std::size_t m = 0; m < N; m++) {
      BaseList<complex> Qm = Q.row(m);
      multiply(Qm, O.row(), slice_view(WB, m));
      scale_ip(Qm, conj(uA(m)));
    }
    return;
  }
  const MultiMatrix<complex, 3>& WA = A.get<4>();
  const MultiMatrix<complex, 3>& WB = B.get<4>();
  MultiMatrix<complex, 3>& Q = dest.set<4>();
  table_create(Q, WA, WB);
  const std::size_t na = slice_rows(WA), nb = slice_rows(WB);
  if (na >= 1 && nb >= 1 && na <= small_product_limit && nb <= small_product_limit &&
      slice_cols(WA) == na && slice_cols(WB) == nb && slices(WB) == slices(Q) && O.rows() == na &&
      O.cols() == nb) {
    const std::size_t a_step = na * na, b_step = nb * nb, q_step = na * nb;
    for (std::size_t m = 0; m < slices(Q); m++)
      small_adjoint_sandwich(Q.vector() + m * q_step, WA.vector() + m * a_step, O.vector(),
                             WB.vector() + m * b_step, na, nb);
    return;
  }
  Matrix<complex> temp;
  SparseRows sparse;
  const bool few = sparse.take(O);
  for (std::size_t m = 0; m < slices(Q); m++) {
    if (few)
      sparse.multiply(temp, slice_view(WB, m));
    else
      multiply(temp, O, slice_view(WB, m));
    Matrix<complex> Qm = slice_view(Q, m);
    conj_transpose_product(Qm, slice_view(WA, m), temp);
  }
}

void do_transform_mh(PeriodicHolder& dest, const PeriodicHolder& row,
                     const PeriodicHolder& column) {
  if (row.type() != column.type())
    throw Failed("do_transform_mh: rows and columns are incompatible");
  switch (row.type()) {
    case 2: {
      const List<complex>& ur = row.get<2>();
      const List<complex>& uc = column.get<2>();
      Matrix<complex>& Q = dest.set<3>();
      table_create(Q, ur, uc);
      for (std::size_t m = 0; m < ur.size(); m++) Q(m, 0) = conj(ur(m)) * uc(m);
      return;
    }
    case 4: {
      const MultiMatrix<complex, 3>& Wr = row.get<4>();
      const MultiMatrix<complex, 3>& Wc = column.get<4>();
      MultiMatrix<complex, 3>& Q = dest.set<4>();
      table_create(Q, Wr, Wc);
      for (std::size_t m = 0; m < slices(Q); m++) {
        Matrix<complex> Qm = slice_view(Q, m);
        conj_transpose_product(Qm, slice_view(Wr, m), slice_view(Wc, m));
      }
      return;
    }
    default:
      throw Failed("do_transform_mh: unhandled combination");
  }
}

void transform_mh(PeriodicHolder&, const PeriodicHolder& side, const BaseList<double>& d) {
  if ((side.type() == 1 || side.type() == 2) && d.size() != 1) throw Mismatch("transform_mh");
  throw InternalError("transform_mh");
}

namespace {

// d = a .* b, d += a .* b over n elements; conjugating the first operand when conj_a.
inline void emultiply(complex* d, const complex* a, const complex* b, std::size_t n, bool conj_a) {
  if (conj_a)
    for (std::size_t i = 0; i < n; i++) d[i] = conj(a[i]) * b[i];
  else
    for (std::size_t i = 0; i < n; i++) d[i] = a[i] * b[i];
}
inline void emla(complex* d, const complex* a, const complex* b, std::size_t n, bool conj_a) {
  if (conj_a)
    for (std::size_t i = 0; i < n; i++) d[i] += conj(a[i]) * b[i];
  else
    for (std::size_t i = 0; i < n; i++) d[i] += a[i] * b[i];
}

// The S tables from entry tables left (detection, already in the element order of right) and
// right (sigma0), N entries of L elements each, into S (nobs entries of L).
void fold_tables(complex* S, const complex* left, const complex* right, const complex* R,
                 std::size_t N, std::size_t L, std::size_t nobs, bool conj_left) {
  const std::size_t q = N / nobs;
  ScratchList<complex, 96> wrap(static_cast<long>(L));
  for (std::size_t i = 0; i < nobs; i++) {
    const std::size_t k = q * i;
    complex* Si = S + i * L;
    emultiply(Si, left + k * L, right, L, conj_left);
    bool wrapped = false;
    for (std::size_t j = 1; j < N; j++) {
      if (k + j < N) {
        emla(Si, left + (k + j) * L, right + j * L, L, conj_left);
      } else if (!wrapped) {
        emultiply(wrap.vector(), left + (k + j - N) * L, right + j * L, L, conj_left);
        wrapped = true;
      } else {
        emla(wrap.vector(), left + (k + j - N) * L, right + j * L, L, conj_left);
      }
    }
    if (wrapped)
      for (std::size_t h = 0; h < L; h++) Si[h] += R[h] * wrap(h);
  }
  const double f = 1.0 / static_cast<double>(N);
  for (std::size_t h = 0; h < nobs * L; h++) S[h] *= f;
}

void check_steps(std::size_t N, std::size_t nobs) {
  if (!nobs) throw InvalidParameter("make_S_mh: number of observations must be >0");
  if (N % nobs)
    throw Failed("add_GammaPeriodicFID: gamma steps must be a multiple of observations");
}

// The row form: tables of N rows of R.size() elements.
void make_S_rows(PeriodicHolder& S, const Matrix<complex>& left, const Matrix<complex>& right,
                 const Matrix<complex>& R, std::size_t nobs, bool conj_left) {
  const std::size_t N = right.rows(), L = R.size();
  check_steps(N, nobs);
  if (left.rows() != N || left.cols() != L) throw Mismatch("Multiply<1,1,1>", left.cols(), L);
  if (right.cols() != L) throw Mismatch("Mla<1,1,1>", right.cols(), L);
  Matrix<complex>& dest = S.set<3>();
  dest.create(static_cast<long>(nobs), static_cast<long>(L));
  if (N) fold_tables(dest.begin(), left.begin(), right.begin(), R.begin(), N, L, nobs, conj_left);
}

void make_S_slices(PeriodicHolder& S, const MultiMatrix<complex, 3>& left,
                   const MultiMatrix<complex, 3>& right, const Matrix<complex>& R, std::size_t nobs,
                   bool conj_left) {
  const std::size_t N = slices(right);
  check_steps(N, nobs);
  const std::size_t L = slice_rows(right) * slice_cols(right);
  if (slices(left) != N || slice_rows(left) * slice_cols(left) != L)
    throw Mismatch("Multiply<1,1,1>", slice_rows(left) * slice_cols(left), L);
  if (R.rows() != slice_rows(right) || R.cols() != slice_cols(right))
    throw Mismatch("mla", R.size(), L);
  MultiMatrix<complex, 3>& dest = S.set<4>();
  dest.create(nobs, R.rows(), R.cols());
  if (N)
    fold_tables(dest.vector(), left.vector(), right.vector(), R.begin(), N, L, nobs, conj_left);
}

}  // namespace

void make_S_mh(PeriodicHolder& S, const PeriodicHolder& Qdetect, const PeriodicHolder& Qsigma,
               const Matrix<complex>& R, std::size_t nobs) {
  switch (Qdetect.type()) {
    case 3:
      make_S_rows(S, Qdetect.get<3>(), Qsigma.get<3>(), R, nobs, false);
      return;
    case 4: {
      const MultiMatrix<complex, 3>& Qd = Qdetect.get<4>();
      const MultiMatrix<complex, 3>& Qs = Qsigma.get<4>();
      // Transposed copy: element (r,s) of slice m pairs detect (s,r) with sigma0 (r,s).
      MultiMatrix<complex, 3> Qt;
      if (!Qd.empty()) {
        Qt.create(slices(Qd), slice_cols(Qd), slice_rows(Qd));
        const std::size_t rows = slice_rows(Qd), cols = slice_cols(Qd);
        for (std::size_t m = 0; m < slices(Qd); m++)
          for (std::size_t r = 0; r < rows; r++)
            for (std::size_t c = 0; c < cols; c++) Qt(m, c, r) = Qd(m, r, c);
      }
      make_S_slices(S, Qt, Qs, R, nobs, false);
      return;
    }
    default:
      throw Failed("make_S_mh: not supported");
  }
}

void make_S_mh(PeriodicHolder& S, const PeriodicHolder& Q, const Matrix<complex>& R,
               std::size_t nobs) {
  switch (Q.type()) {
    case 3: {
      const Matrix<complex>& q = Q.get<3>();
      make_S_rows(S, q, q, R, nobs, true);
      return;
    }
    case 4: {
      const MultiMatrix<complex, 3>& q = Q.get<4>();
      make_S_slices(S, q, q, R, nobs, true);
      return;
    }
    default:
      throw Failed("make_S_mh: not supported");
  }
}

// ---- tables under diagonal propagators and row tables

namespace {

// slice = diag(conj(a)) X diag(b), or diag(conj(a) b) for an empty X.
void diagonal_transform(Matrix<complex>& slice, const BaseList<complex>& a,
                        const BaseList<complex>& b, const Matrix<complex>& X) {
  if (X.empty()) {
    if (a.size() != b.size()) throw Mismatch("multiply_ip<2,1>", a.size(), b.size());
    for (complex& z : slice) z = complex(0.0);
    for (std::size_t i = 0; i < a.size(); i++) slice(i, i) = conj(a[i]) * b[i];
    return;
  }
  if (X.rows() != a.size()) throw Mismatch("multiply_ip<2,1>", X.rows(), a.size());
  if (X.cols() != b.size()) throw Mismatch("multiply_ip<2,1>", X.cols(), b.size());
  for (std::size_t i = 0; i < X.rows(); i++)
    for (std::size_t j = 0; j < X.cols(); j++) slice(i, j) = conj(a[i]) * X(i, j) * b[j];
}

void check_diagonal_fit(const Matrix<complex>& X, std::size_t na, std::size_t nb) {
  const std::size_t rows = X.empty() ? na : X.rows(), cols = X.empty() ? na : X.cols();
  if (rows != na) throw Mismatch("multiply_ip<2,1>", rows, na);
  if (cols != nb) throw Mismatch("multiply_ip<2,1>", cols, nb);
}

}  // namespace

void make_tables(MultiMatrix<complex, 3>& tabler, MultiMatrix<complex, 3>& tablec,
                 const Matrix<complex>& A, const Matrix<complex>& B, const Matrix<complex>& X,
                 const Matrix<complex>& Y) {
  if (A.size() != B.size()) throw Mismatch("make_tables");
  if (A.rows() != B.rows()) throw Mismatch("make_tables");
  const std::size_t N = A.rows(), na = A.cols(), nb = B.cols();
  if (!N) throw InvalidParameter("Indexer: dimensions must be >0");
  // tablec slices: rows of X (a), columns (b); tabler before transposition: rows (b) x (a).
  check_diagonal_fit(X, na, nb);
  check_diagonal_fit(Y, nb, na);
  tablec.create(N, na, nb);
  tabler.create(N, na, nb);
  Matrix<complex> temp(static_cast<long>(nb), static_cast<long>(na));
  for (std::size_t k = 0; k < N; k++) {
    Matrix<complex> c = slice_view(tablec, k);
    Matrix<complex> r = slice_view(tabler, k);
    if (k == 0) {
      if (X.empty())
        diagonal_transform(c, List<complex>(long(na), complex(1.0)),
                           List<complex>(long(nb), complex(1.0)), X);
      else
        c = X;
      if (Y.empty())
        diagonal_transform(temp, List<complex>(long(nb), complex(1.0)),
                           List<complex>(long(na), complex(1.0)), Y);
      else
        temp = Y;
    } else {
      const BaseList<complex> a = A.row(k - 1), b = B.row(k - 1);
      diagonal_transform(c, a, b, X);
      diagonal_transform(temp, b, a, Y);
    }
    for (std::size_t i = 0; i < nb; i++)
      for (std::size_t j = 0; j < na; j++) r(j, i) = temp(i, j);
  }
}

namespace {

void check_row_tables(const BaseList<Matrix<complex>>& Ms, const BaseList<complex>& u) {
  if (Ms.size() != u.size()) throw Mismatch("table_create");
}

// Row m of dest from the transform of step m (W0 for the first), scaled by u[m-1] or its
// conjugate after the first.
template <class Fill>
void table_rows(Matrix<complex>& dest, const Matrix<complex>& W0,
                const BaseList<Matrix<complex>>& Ms, const BaseList<complex>& u, bool conjugate,
                Fill&& fill) {
  check_row_tables(Ms, u);
  const std::size_t n = Ms.size();
  dest.create(static_cast<long>(n), static_cast<long>(W0.rows()));
  for (std::size_t m = 0; m < n; m++) {
    BaseList<complex> row = dest.row(m);
    fill(row, m ? Ms[m - 1] : W0);
    if (m) scale_ip(row, conjugate ? conj(u[m - 1]) : u[m - 1]);
  }
}

void detect_rows(Matrix<complex>& dest, const Matrix<complex>& W0,
                 const BaseList<Matrix<complex>>& Ms, const BaseList<complex>& u,
                 const Matrix<complex>& D) {
  table_rows(dest, W0, Ms, u, false, [&](BaseList<complex>& row, const Matrix<complex>& W) {
    conj_transpose_multiply(row, W, D.row());
  });
}

void sigma_rows(Matrix<complex>& dest, const Matrix<complex>& W0,
                const BaseList<Matrix<complex>>& Ms, const BaseList<complex>& u,
                const Matrix<complex>& S) {
  table_rows(dest, W0, Ms, u, true,
             [&](BaseList<complex>& row, const Matrix<complex>& W) { multiply(row, S.row(), W); });
}

}  // namespace

void transform_rows(Matrix<complex>& detect_table, const Matrix<complex>& W0,
                    const BaseList<Matrix<complex>>& Ms, const BaseList<complex>& u,
                    const Matrix<complex>& D) {
  detect_rows(detect_table, W0, Ms, u, D);
}

void transform_rows(Matrix<complex>& detect_table, Matrix<complex>& sigma_table,
                    const Matrix<complex>& W0, const BaseList<Matrix<complex>>& Ms,
                    const BaseList<complex>& u, const Matrix<complex>& D,
                    const Matrix<complex>& S) {
  sigma_rows(sigma_table, W0, Ms, u, S);
  detect_rows(detect_table, W0, Ms, u, D);
}

void transform_rows_sigma_first(Matrix<complex>& sigma_table, Matrix<complex>& detect_table,
                                const Matrix<complex>& W0, const BaseList<Matrix<complex>>& Ms,
                                const BaseList<complex>& u, const Matrix<complex>& D,
                                const Matrix<complex>& S) {
  transform_rows(detect_table, sigma_table, W0, Ms, u, D, S);
}

}  // namespace korvex
