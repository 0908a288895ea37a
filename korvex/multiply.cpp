// The product engines: the library's own tiled loops, the CBLAS calls and the choice between them.
#include "korvex/multiply"

#include <algorithm>
#include <climits>
#include <initializer_list>

#include "korvex/Exceptions"
#include "korvex/detail/cblas_binding.h"

namespace korvex {

namespace {

// Tile edge of the own loops, in elements, for rows, inner dimension and columns alike.
constexpr size_t tile = 16;
// The own loops serve inner dimensions below these; CBLAS the rest.
constexpr size_t complex_threshold = 18;
constexpr size_t real_threshold = 4;

[[noreturn, gnu::noinline, gnu::cold]] void throw_inner_mismatch(const char* context, size_t rows1,
                                                                 size_t cols1, size_t rows2,
                                                                 size_t cols2) {
  throw Mismatch(context, rows1, cols1, rows2, cols2);
}

[[noreturn, gnu::noinline, gnu::cold]] void throw_mismatch(const char* context) {
  throw Mismatch(context);
}

[[noreturn, gnu::noinline, gnu::cold]] void throw_too_large() {
  throw Failed("lapack_multiply: matrix too large for CBLAS");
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

// M <= 3: each element summed directly, k ascending.
template <typename T>
void small_multiply(RawMatrix<T>& d, const RawMatrix<T>& a, const RawMatrix<T>& b,
                    bool accumulate) {
  const size_t rows = a.rows(), inner = a.cols(), cols = b.cols();
  for (size_t i = 0; i < rows; ++i)
    for (size_t j = 0; j < cols; ++j) {
      T sum = accumulate ? d(i, j) : T(0.0);
      for (size_t k = 0; k < inner; ++k) sum += a(i, k) * b(k, j);
      d(i, j) = sum;
    }
}

// d += sum over k < count of arow[k] * bcol[k * bstep]: unrolled by four, each product
// added in ascending k, the one to three left over after the unrolled part.
inline void add_inner_tile(complex& d, const complex* arow, const complex* bcol, size_t bstep,
                           size_t count) {
  const size_t unrolled = count & ~size_t(3);
  complex sum = d;
  size_t k = 0;
  for (; k < unrolled; k += 4) {
    sum += arow[k] * bcol[k * bstep];
    sum += arow[k + 1] * bcol[(k + 1) * bstep];
    sum += arow[k + 2] * bcol[(k + 2) * bstep];
    sum += arow[k + 3] * bcol[(k + 3) * bstep];
  }
  for (; k < count; ++k) sum += arow[k] * bcol[k * bstep];
  d = sum;
}

// The real form keeps two partial sums: the first starts from d and takes unrolled
// positions 0 and 2, the second starts from 0 and takes 1 and 3; the terms left over go,
// counted back from the end of the tile, to the first, second and first sum.
inline void add_inner_tile(double& d, const double* arow, const double* bcol, size_t bstep,
                           size_t count) {
  const size_t unrolled = count & ~size_t(3);
  double first = d;
  double second = 0.0;
  for (size_t k = 0; k < unrolled; k += 4) {
    first += arow[k] * bcol[k * bstep];
    second += arow[k + 1] * bcol[(k + 1) * bstep];
    first += arow[k + 2] * bcol[(k + 2) * bstep];
    second += arow[k + 3] * bcol[(k + 3) * bstep];
  }
  switch (count - unrolled) {
    case 3:
      first += arow[count - 3] * bcol[(count - 3) * bstep];
      [[fallthrough]];
    case 2:
      second += arow[count - 2] * bcol[(count - 2) * bstep];
      [[fallthrough]];
    case 1:
      first += arow[count - 1] * bcol[(count - 1) * bstep];
      break;
    default:
      break;
  }
  d = first + second;
}

// M > 3: tiles of rows of a, inside them tiles of the inner dimension, inside them tiles of
// columns of b; the last tile of each kind is shorter.
template <typename T>
void tiled_multiply(RawMatrix<T>& d, const RawMatrix<T>& a, const RawMatrix<T>& b,
                    bool accumulate) {
  const size_t rows = a.rows(), inner = a.cols(), cols = b.cols();
  if (!accumulate) set_zero(d);
  if (cols == 0) return;
  const size_t astep = a.step(), bstep = b.step(), dstep = d.step();
  const T* const adata = a.vector();
  const T* const bdata = b.vector();
  T* const ddata = d.vector();
  for (size_t i0 = 0; i0 < rows; i0 += tile) {
    const size_t iend = std::min(i0 + tile, rows);
    for (size_t k0 = 0; k0 < inner; k0 += tile) {
      const size_t count = std::min(tile, inner - k0);
      for (size_t j0 = 0; j0 < cols; j0 += tile) {
        const size_t jend = std::min(j0 + tile, cols);
        for (size_t i = i0; i < iend; ++i) {
          const T* const arow = adata + i * astep + k0;
          T* const drow = ddata + i * dstep;
          for (size_t j = j0; j < jend; ++j)
            add_inner_tile(drow[j], arow, bdata + k0 * bstep + j, bstep, count);
        }
      }
    }
  }
}

template <typename T>
void blocked_multiply_impl(RawMatrix<T>& d, const RawMatrix<T>& a, const RawMatrix<T>& b,
                           bool accumulate) {
  if (a.cols() != b.rows())
    throw_inner_mismatch("multiply", a.rows(), a.cols(), b.rows(), b.cols());
  if (d.rows() != a.rows() || d.cols() != b.cols())
    throw_mismatch("multiply: destination has wrong size");
  if (a.rows() <= 3)
    small_multiply(d, a, b, accumulate);
  else
    tiled_multiply(d, a, b, accumulate);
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

}  // namespace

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

}  // namespace detail

}  // namespace korvex
