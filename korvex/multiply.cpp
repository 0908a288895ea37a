// Dense products: the own tiled loops, the CBLAS calls, the choice between them, and the
// matrix and list forms built on them.
#include "korvex/multiply"

#include <algorithm>
#include <climits>
#include <initializer_list>
#include <type_traits>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/small_products"
#include "korvex/detail/cblas_binding.h"
#include "korvex/detail/complex_product.h"
#include "korvex/detail/product_tuning.h"
#include "korvex/detail/storage_checks.h"

namespace korvex {

namespace {

// Tile edge of the own loops, in elements, for rows, inner dimension and columns alike.
using detail::tile;
// The own loops serve inner dimensions below these; CBLAS the rest.
constexpr size_t complex_threshold = 18;
constexpr size_t real_threshold = 4;

[[noreturn, gnu::noinline, gnu::cold]] void throw_inner_mismatch(const char* context, size_t rows1,
                                                                 size_t cols1, size_t rows2,
                                                                 size_t cols2) {
  throw Mismatch(context, rows1, cols1, rows2, cols2);
}

using detail::throw_mismatch;

[[noreturn, gnu::noinline, gnu::cold]] void throw_too_large() {
  throw Failed("lapack_multiply: matrix too large for CBLAS");
}

// The serial OpenBLAS's complex kernel (zgemm) runs three to four times slower on products
// of about 36 to 168 states in a process that has not yet made one complex product of 256
// columns with an inner dimension of 8 or more (the same instructions, the same bits; the
// time is spent in the kernel itself; bench/README.md has the figures). One such product on
// zeros, made before the first complex CBLAS product whose sizes are all at least
// complex_gemm_prepared_from, costs about 0.3 ms once a process and brings the others to
// their speed.
constexpr size_t complex_gemm_prepared_from = 32;

void prepare_complex_gemm() {
  static const bool prepared = [] {
    constexpr int wide = 256, inner = 8;
    std::vector<complex> a(size_t(wide) * inner), b(size_t(inner) * wide), c(size_t(wide) * wide);
    detail::cblas::gemm(false, false, wide, wide, inner, a.data(), inner, b.data(), wide, false,
                        c.data(), wide);
    return true;
  }();
  (void)prepared;
}

template <typename T>
void prepare_gemm(size_t rows, size_t cols, size_t inner) {
  if constexpr (std::is_same_v<T, complex>)
    if (std::min({rows, cols, inner}) >= complex_gemm_prepared_from) prepare_complex_gemm();
}

void check_int_range(std::initializer_list<size_t> sizes) {
  for (const size_t size : sizes)
    if (size > size_t(INT_MAX)) throw_too_large();
}

template <typename T>
void set_zero(RawMatrix<T>& d) {
  if (d.cols() == 0) return;
  for (size_t i = 0; i < d.rows(); ++i) std::fill_n(&d(i, 0), d.cols(), T(0.0));
}

// Running sums of one or of four neighbouring elements of a row of d, held in registers
// while k runs. Each element still receives its terms in exactly the order and grouping
// given at the loops below, so the results do not depend on how columns are grouped.
template <typename T>
struct OneSum {
  T v;
  explicit OneSum(T x) : v(x) {}
  explicit OneSum(const T* p) : v(p[0]) {}
  void add(T x, const T* brow) { v += x * brow[0]; }
  void store(T* p) const { p[0] = v; }
  void store_sum(T* p, const OneSum& other) const { p[0] = v + other.v; }
};

template <typename T>
struct FourSums {
  T v0, v1, v2, v3;
  explicit FourSums(T x) : v0(x), v1(x), v2(x), v3(x) {}
  explicit FourSums(const T* p) : v0(p[0]), v1(p[1]), v2(p[2]), v3(p[3]) {}
  void add(T x, const T* brow) {
    v0 += x * brow[0];
    v1 += x * brow[1];
    v2 += x * brow[2];
    v3 += x * brow[3];
  }
  void store(T* p) const {
    p[0] = v0;
    p[1] = v1;
    p[2] = v2;
    p[3] = v3;
  }
  void store_sum(T* p, const FourSums& other) const {
    p[0] = v0 + other.v0;
    p[1] = v1 + other.v1;
    p[2] = v2 + other.v2;
    p[3] = v3 + other.v3;
  }
};

// Adds the terms a(i, k) b(k, j), k over one run of count columns of a, to the one or four
// elements of row i of d; fresh means the elements are taken as zero. split selects the
// two partial sums of the real tiled loop (see add_inner_tile), otherwise each element is
// one sum that takes the terms in ascending k.
template <typename Sums, bool split, typename T>
inline void add_terms(T* drow, const T* arow, const T* bfirst, size_t bstep, size_t count,
                      bool fresh) {
  Sums first = fresh ? Sums(T(0.0)) : Sums(drow);
  auto add = [&](Sums& sum, size_t k) { sum.add(arow[k], bfirst + k * bstep); };
  if constexpr (split) {
    Sums second(T(0.0));
    const size_t unrolled = count & ~size_t(3);
    for (size_t k = 0; k < unrolled; k += 2) {
      add(first, k);
      add(second, k + 1);
    }
    switch (count - unrolled) {
      case 3:
        add(first, count - 3);
        [[fallthrough]];
      case 2:
        add(second, count - 2);
        [[fallthrough]];
      case 1:
        add(first, count - 1);
        break;
      default:
        break;
    }
    first.store_sum(drow, second);
  } else {
    for (size_t k = 0; k < count; ++k) add(first, k);
    first.store(drow);
  }
}

// The elements 0 .. width-1 of row i of d (drow), four columns at a time.
template <bool split, typename T>
inline void add_row_terms(T* drow, const T* arow, const T* bfirst, size_t bstep, size_t count,
                          size_t width, bool fresh) {
  size_t j = 0;
  for (; j + 4 <= width; j += 4)
    add_terms<FourSums<T>, split>(drow + j, arow, bfirst + j, bstep, count, fresh);
  for (; j < width; ++j)
    add_terms<OneSum<T>, split>(drow + j, arow, bfirst + j, bstep, count, fresh);
}

// M <= 3: each element is one sum, from d(i, j) when accumulating or from 0, over
// k = 0 .. K-1 in ascending order.
template <typename T>
void small_multiply(RawMatrix<T>& d, const RawMatrix<T>& a, const RawMatrix<T>& b,
                    bool accumulate) {
  if (b.cols() == 0) return;
  for (size_t i = 0; i < a.rows(); ++i)
    add_row_terms<false>(&d(i, 0), &a(i, 0), b.vector(), b.step(), a.cols(), b.cols(), !accumulate);
}

// One inner tile of count terms added to width elements of a row of d. Real: two partial sums per element, as the k loop unrolled by four keeps them: the first
// starts from d(i, j) and takes unrolled positions 0 and 2, the second starts from 0 and
// takes 1 and 3; the one to three terms left over go, counted back from the end of the
// tile, to the first, second and first sum; then d(i, j) = first + second.
inline void add_inner_tile(double* drow, const double* arow, const double* bfirst, size_t bstep,
                           size_t count, size_t width, bool fresh) {
  add_row_terms<true>(drow, arow, bfirst, bstep, count, width, fresh);
}

// M > 3: tiles of rows of a, inside them tiles of the inner dimension, inside them tiles of
// columns of b, each 16 long but the last of each kind shorter. When not accumulating, d
// counts as zero before the first inner tile.
template <typename T>
void tiled_multiply(RawMatrix<T>& d, const RawMatrix<T>& a, const RawMatrix<T>& b,
                    bool accumulate) {
  const size_t rows = a.rows(), inner = a.cols(), cols = b.cols();
  if (inner == 0) {
    if (!accumulate) set_zero(d);
    return;
  }
  for (size_t i0 = 0; i0 < rows; i0 += tile) {
    const size_t iend = std::min(i0 + tile, rows);
    for (size_t k0 = 0; k0 < inner; k0 += tile) {
      const size_t count = std::min(tile, inner - k0);
      const bool fresh = !accumulate && k0 == 0;
      for (size_t j0 = 0; j0 < cols; j0 += tile) {
        const size_t width = std::min(tile, cols - j0);
        for (size_t i = i0; i < iend; ++i)
          add_inner_tile(&d(i, j0), &a(i, k0), &b(k0, j0), b.step(), count, width, fresh);
      }
    }
  }
}

template <typename T>
void check_blocked_shapes(const RawMatrix<T>& d, const RawMatrix<T>& a, const RawMatrix<T>& b) {
  if (a.cols() != b.rows())
    throw_inner_mismatch("multiply", a.rows(), a.cols(), b.rows(), b.cols());
  if (d.rows() != a.rows() || d.cols() != b.cols())
    throw_mismatch("multiply: destination has wrong size");
}

void blocked_multiply_impl(RawMatrix<double>& d, const RawMatrix<double>& a,
                           const RawMatrix<double>& b, bool accumulate) {
  check_blocked_shapes(d, a, b);
  if (a.rows() <= 3)
    small_multiply(d, a, b, accumulate);
  else
    tiled_multiply(d, a, b, accumulate);
}

// Complex: whether M <= 3 or not, each element is one running sum that takes the products
// a(i, k) b(k, j) in ascending k, from d(i, j) when accumulating or from 0; the order of
// the 16 x 16 x 16 tiles gives exactly these sums, which the register-blocked engine forms
// with the operands as they lie.
void blocked_multiply_impl(RawMatrix<complex>& d, const RawMatrix<complex>& a,
                           const RawMatrix<complex>& b, bool accumulate) {
  check_blocked_shapes(d, a, b);
  if (d.rows() == 0 || d.cols() == 0) return;
  // Products of a few states: the vectorised sums of small_products.
  if (a.rows() <= small_product_limit && a.cols() <= small_product_limit &&
      b.cols() <= small_product_limit) {
    if (!accumulate && a.rows() == a.cols() && b.cols() == a.rows())
      small_product(d.vector(), d.step(), a.vector(), a.step(), b.vector(), b.step(), a.rows());
    else
      small_product(d.vector(), d.step(), a.vector(), a.step(), b.vector(), b.step(), a.rows(),
                    a.cols(), b.cols(), accumulate);
    return;
  }
  // Below a few elements the plain sums cost less than packing.
  if (a.rows() <= 3 && b.cols() <= 4) {
    small_multiply(d, a, b, accumulate);
    return;
  }
  detail::complex_product(d.vector(), d.step(), a.rows(), b.cols(), a.cols(),
                          {a.vector(), a.step(), 1}, {b.vector(), b.step(), 1}, accumulate);
}

template <typename T>
void lapack_multiply_impl(RawMatrix<T>& d, const RawMatrix<T>& a, const RawMatrix<T>& b,
                          bool accumulate, bool transpose_a, bool transpose_b) {
  const size_t rows = transpose_a ? a.cols() : a.rows();
  const size_t inner = transpose_a ? a.rows() : a.cols();
  const size_t inner_b = transpose_b ? b.cols() : b.rows();
  const size_t cols = transpose_b ? b.rows() : b.cols();
  if (inner != inner_b) throw_inner_mismatch("lapack_multiply", rows, inner, inner_b, cols);
  // CBLAS would write rows x cols elements through d whatever its shape.
  if (d.rows() != rows || d.cols() != cols)
    throw_mismatch("lapack_multiply: destination has wrong size");
  if (rows == 0 || cols == 0) return;
  // CBLAS wants every leading dimension at least 1, which an empty operand cannot give.
  if (inner == 0) {
    if (!accumulate) set_zero(d);
    return;
  }
  check_int_range({rows, cols, inner, a.step(), b.step(), d.step()});
  prepare_gemm<T>(rows, cols, inner);
  detail::cblas::gemm(transpose_a, transpose_b, int(rows), int(cols), int(inner), a.vector(),
                      int(a.step()), b.vector(), int(b.step()), accumulate, d.vector(),
                      int(d.step()));
}

template <typename T>
void lapack_multiply_vector_impl(T* y, size_t ny, const RawMatrix<T>& a, const T* x, size_t nx,
                                 bool transpose) {
  const size_t inner = transpose ? a.rows() : a.cols();
  const size_t outer = transpose ? a.cols() : a.rows();
  if (nx != inner || ny != outer) throw_mismatch("lapack_multiply");
  if (outer == 0) return;
  if (inner == 0) {
    std::fill_n(y, outer, T(0.0));
    return;
  }
  check_int_range({a.rows(), a.cols(), a.step()});
  detail::cblas::gemv(transpose, int(a.rows()), int(a.cols()), a.vector(), int(a.step()), x, y);
}

template <class T>
void matrix_multiply(Matrix<T>& d, const Matrix<T>& a, const Matrix<T>& b) {
  d.create(detail::as_count(a.rows()), detail::as_count(b.cols()));
  RawMatrix<T> dv(d);
  const RawMatrix<T> bv(b), av(a);
  multiply(dv, av, bv, false);
}

template <class T>
void multiply_into_matrix(Matrix<T>& d, const RawMatrix<T>& a, const RawMatrix<T>& b,
                          bool accumulate) {
  if (d.empty()) {
    const long rows = detail::as_count(a.rows()), cols = detail::as_count(b.cols());
    if (accumulate)
      d.create(rows, cols, T(0.0));
    else
      d.create(rows, cols);
  }
  RawMatrix<T> dv(d);
  blocked_multiply_impl(dv, a, b, accumulate);
}

template <class T>
void lapack_multiply_list(BaseList<T>& y, const Matrix<T>& a, const BaseList<T>& x,
                          bool transpose) {
  const size_t inner = transpose ? a.rows() : a.cols();
  const size_t outer = transpose ? a.cols() : a.rows();
  if (x.size() != inner || y.size() != outer) throw_mismatch("lapack_multiply");
  // gemv reads x and a while it writes y.
  if (detail::overlaps(y, x) || detail::overlaps(y, a))
    detail::throw_argument_clash("lapack_multiply");
  const RawMatrix<T> av(a);
  lapack_multiply_vector_impl(y.vector(), y.size(), av, x.vector(), x.size(), transpose);
}

template <class T>
void check_matrix_times_list_impl(const BaseList<T>& y, const Matrix<T>& a, const BaseList<T>& x) {
  if (a.empty()) detail::throw_undefined("multiply<1,2,1>");
  if (a.cols() != x.size()) throw_mismatch("multiply<1,2,1>");
  // y is written row by row while x is still read, and its creation may free its storage.
  if (detail::overlaps(y, x) || detail::overlaps(y, a))
    detail::throw_argument_clash("multiply<1,2,1>");
}

template <class T>
void matrix_times_list_impl(T* y, const Matrix<T>& a, const T* x) {
  const size_t cols = a.cols();
  for (size_t i = a.rows(); i-- > 0;) {
    const T* row = a.row_start(i);
    T sum(0.0);
    for (size_t j = 0; j < cols; ++j) sum += row[j] * x[j];
    y[i] = sum;
  }
}

}  // namespace

namespace detail {

void throw_shape_mismatch(const char* context, size_t rows1, size_t cols1, size_t rows2,
                          size_t cols2) {
  throw Mismatch(context, rows1, cols1, rows2, cols2);
}

void throw_not_square(const char* context) { throw NotSquare(context); }

}  // namespace detail

void multiply(Matrix<complex>& d, const Matrix<complex>& a, const Matrix<complex>& b) {
  if (!d.empty() && (detail::overlaps(d, a) || detail::overlaps(d, b)))
    detail::throw_argument_clash("multiply");
  matrix_multiply(d, a, b);
}

void multiply(Matrix<double>& d, const Matrix<double>& a, const Matrix<double>& b) {
  if (!d.empty()) {
    detail::require_defined("Matrix<T>::vector", a);
    detail::refuse_overlap("multiply", d, a);
    detail::require_defined("Matrix<T>::vector", b);
    detail::refuse_overlap("multiply", d, b);
  }
  matrix_multiply(d, a, b);
}

Matrix<complex> multiply(const Matrix<complex>& a, const Matrix<complex>& b) {
  Matrix<complex> d;
  multiply(d, a, b);
  return d;
}

Matrix<double> multiply(const Matrix<double>& a, const Matrix<double>& b) {
  Matrix<double> d;
  multiply(d, a, b);
  return d;
}

void multiply(Matrix<complex>& d, const RawMatrix<complex>& a, const RawMatrix<complex>& b,
              bool accumulate) {
  multiply_into_matrix(d, a, b, accumulate);
}

void multiply(Matrix<double>& d, const RawMatrix<double>& a, const RawMatrix<double>& b,
              bool accumulate) {
  multiply_into_matrix(d, a, b, accumulate);
}

void lapack_multiply(BaseList<complex> y, const Matrix<complex>& a, const BaseList<complex>& x,
                     bool transpose) {
  lapack_multiply_list(y, a, x, transpose);
}

void lapack_multiply(BaseList<double> y, const Matrix<double>& a, const BaseList<double>& x,
                     bool transpose) {
  lapack_multiply_list(y, a, x, transpose);
}

template <class T>
Matrix<T>& Matrix<T>::operator&=(const Matrix& b) {
  if (empty()) return *this = b;
  // A square b keeps the shape: a small product goes through a buffer on the stack and
  // back into these elements, with no allocation (the steps of a propagation chain this
  // way, block by block), by the same product as the general route.
  constexpr std::size_t stack_elements = 256;
  const std::size_t n = rows(), m = cols();
  if (b.rows() == n && b.cols() == n && n * m <= stack_elements) {
    alignas(64) T buffer[stack_elements];
    korvex::multiply(RawMatrix<T>(n, m, buffer), RawMatrix<T>(b), RawMatrix<T>(*this), false);
    T* const data = this->vector();
    for (std::size_t i = 0; i < n * m; i++) data[i] = buffer[i];
    return *this;
  }
  Matrix product;
  korvex::multiply(product, b, *this);
  swap(product);
  return *this;
}

template Matrix<complex>& Matrix<complex>::operator&=(const Matrix&);
template Matrix<double>& Matrix<double>::operator&=(const Matrix&);

// List's own product is declared with the list, whose instantiations do not see this
// header: an unoptimised caller calls these copies instead of inlining it.
template void List<complex>::multiply(const Matrix<complex>&, const BaseList<complex>&);
template void List<double>::multiply(const Matrix<double>&, const BaseList<double>&);

void multiply(RawMatrix<complex> d, const RawMatrix<complex>& a, const RawMatrix<complex>& b,
              bool accumulate) {
  if (a.cols() < complex_threshold)
    blocked_multiply_impl(d, a, b, accumulate);
  else
    lapack_multiply_impl(d, a, b, accumulate, false, false);
}

void multiply(RawMatrix<double> d, const RawMatrix<double>& a, const RawMatrix<double>& b,
              bool accumulate) {
  if (a.cols() < real_threshold)
    blocked_multiply_impl(d, a, b, accumulate);
  else
    lapack_multiply_impl(d, a, b, accumulate, false, false);
}

void blocked_multiply(RawMatrix<complex> d, const RawMatrix<complex>& a,
                      const RawMatrix<complex>& b, bool accumulate) {
  blocked_multiply_impl(d, a, b, accumulate);
}

void blocked_multiply(RawMatrix<double> d, const RawMatrix<double>& a, const RawMatrix<double>& b,
                      bool accumulate) {
  blocked_multiply_impl(d, a, b, accumulate);
}

void lapack_multiply(RawMatrix<complex> d, const RawMatrix<complex>& a, const RawMatrix<complex>& b,
                     bool accumulate, bool transpose_a, bool transpose_b) {
  lapack_multiply_impl(d, a, b, accumulate, transpose_a, transpose_b);
}

void lapack_multiply(RawMatrix<double> d, const RawMatrix<double>& a, const RawMatrix<double>& b,
                     bool accumulate, bool transpose_a, bool transpose_b) {
  lapack_multiply_impl(d, a, b, accumulate, transpose_a, transpose_b);
}

namespace detail {

void lapack_multiply_vector(complex* y, size_t ny, const RawMatrix<complex>& a, const complex* x,
                            size_t nx, bool transpose) {
  lapack_multiply_vector_impl(y, ny, a, x, nx, transpose);
}

void lapack_multiply_vector(double* y, size_t ny, const RawMatrix<double>& a, const double* x,
                            size_t nx, bool transpose) {
  lapack_multiply_vector_impl(y, ny, a, x, nx, transpose);
}

void check_matrix_times_list(const BaseList<complex>& y, const Matrix<complex>& a,
                             const BaseList<complex>& x) {
  check_matrix_times_list_impl(y, a, x);
}

void check_matrix_times_list(const BaseList<double>& y, const Matrix<double>& a,
                             const BaseList<double>& x) {
  check_matrix_times_list_impl(y, a, x);
}

void matrix_times_list(complex* y, const Matrix<complex>& a, const complex* x) {
  matrix_times_list_impl(y, a, x);
}

void matrix_times_list(double* y, const Matrix<double>& a, const double* x) {
  matrix_times_list_impl(y, a, x);
}

}  // namespace detail

}  // namespace korvex
