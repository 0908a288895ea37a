// The radix-2 and direct Fourier transforms of complex lists.
#include "korvex/fft"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numbers>
#include <utility>

#include "korvex/Exceptions"
#include "korvex/Matrix"
#include "korvex/ScratchList"
#include "korvex/detail/chirp_transform.h"
#include "korvex/detail/fft_width.h"
#include "korvex/detail/vector_width.h"

namespace korvex {

namespace {

constexpr std::size_t largest_fft = std::size_t(1) << 30;

[[noreturn]] void throw_not_power_of_2() { throw InvalidParameter("n must be power of 2"); }
[[noreturn]] void throw_bad_sign() { throw InvalidParameter("FT sign must be +/- 1"); }
[[noreturn]] void throw_ft_mismatch() { throw Mismatch("ft"); }
[[noreturn]] void throw_ft_clash() { throw ArgumentClash("ft"); }

// Whether the element runs share any byte.
template <class A, class B>
bool overlap(const BaseList<A>& a, const BaseList<B>& b) {
  if (a.empty() || b.empty()) return false;
  const std::less<const void*> before;
  const void* a0 = a.vector();
  const void* a1 = a.end();
  const void* b0 = b.vector();
  const void* b1 = b.end();
  return before(a0, b1) && before(b0, a1);
}

// The length as the transforms hold it: a signed 32-bit count.
int length_of(std::size_t count) { return static_cast<int>(count); }

// Full complex output: dest_k = f x_0 + sum_j x_j table_{jk mod n}.
void direct_transform(complex* dest, const complex* x, const complex* table, int n, double factor) {
  for (int k = 0; k < n; k++) {
    complex sum = x[0] * factor;
    int index = k;
    for (int j = 1; j < n; j++) {
      mla(sum, x[j], table[index]);
      index += k;
      if (index >= n) index -= n;
    }
    dest[k] = sum;
  }
}

// Real part of the same sum.
void direct_transform(double* dest, const complex* x, const complex* table, int n, double factor) {
  for (int k = 0; k < n; k++) {
    double sum = factor * x[0].re;
    int index = k;
    for (int j = 1; j < n; j++) {
      sum += x[j].re * table[index].re - x[j].im * table[index].im;
      index += k;
      if (index >= n) index -= n;
    }
    dest[k] = sum;
  }
}

// Lengths the chirp z transform takes instead of the direct sum.
bool chirp_length(std::size_t n) {
  return n >= std::size_t(detail::chirp_transform_from) &&
         n <= std::size_t(detail::chirp_transform_longest);
}

// The sign (+1 or -1) whose ft_create_table gives exactly this table of at least 3
// entries, or 0 for any other table.
int sign_of_table(const BaseList<complex>& table) {
  const int sign = table[1].im > 0.0 ? 1 : -1;
  ScratchList<complex, 96> made(length_of(table.size()));
  ft_create_table(made, sign);
  return std::memcmp(made.vector(), table.vector(), table.size() * sizeof(complex)) == 0 ? sign : 0;
}

// A table made by ft_create_table for sign +/-1 gives way to the chirp z transform of that
// sign from chirp_transform_from points on; any other table is summed directly.
template <class D>
void ft_with_table(BaseList<D>& dest, const BaseList<complex>& source,
                   const BaseList<complex>& table, double factor) {
  const std::size_t n = source.size();
  if (dest.size() != n || table.size() != n) throw_ft_mismatch();
  if (overlap(dest, source) || overlap(dest, table)) throw_ft_clash();
  if (n == 0) return;
  if (chirp_length(n)) {
    if (const int sign = sign_of_table(table)) {
      detail::chirp_transform(dest.vector(), source.vector(), length_of(n), sign, factor);
      return;
    }
  }
  direct_transform(dest.vector(), source.vector(), table.vector(), length_of(n), factor);
}

template <class D>
void ft_with_sign(BaseList<D>& dest, const BaseList<complex>& source, int sign, double factor) {
  if (dest.size() != source.size()) throw Mismatch("ft", dest.size(), source.size());
  if (overlap(dest, source)) throw_ft_clash();
  if (chirp_length(source.size())) {
    detail::chirp_transform(dest.vector(), source.vector(), length_of(source.size()), sign, factor);
    return;
  }
  ScratchList<complex, 96> table(length_of(source.size()));
  ft_create_table(table, sign);
  ft_with_table(dest, source, table, factor);
}

void check_fft_length(std::size_t count) {
  if (count == 0 || count > largest_fft || (count & (count - 1)) != 0) throw_not_power_of_2();
}

void check_defined(const Matrix<complex>& data) {
  if (data.empty()) throw Undefined("fft_ip");
}

void rows_ip(Matrix<complex>& data, int sign, double factor) {
  for (std::size_t r = data.rows(); r-- > 0;) fft_ip(data.row(r), sign, factor);
}

// Calls transform(column list, c) for every column, last to first, with the column copied
// into a scratch list first; transform writes the results back.
template <class Transform>
void for_each_column(Matrix<complex>& data, Transform&& transform) {
  const std::size_t rows = data.rows();
  ScratchList<complex, 96> column(length_of(rows));
  for (std::size_t c = data.cols(); c-- > 0;) {
    for (std::size_t r = 0; r < rows; r++) column[r] = data(r, c);
    transform(column, c);
  }
}

// Bit-reversal permutation of a short list: j runs through the bit-reversed counterparts of i.
void bit_reverse_short(complex* x, int n) {
  for (int i = 0, j = 0; i < n; i++) {
    if (j > i) std::swap(x[i], x[j]);
    int m = n / 2;
    while (m >= 1 && j >= m) {
      j -= m;
      m /= 2;
    }
    j += m;
  }
}

int reversed(int v, int bits) {
  int r = 0;
  for (int b = 0; b < bits; b++, v >>= 1) r = (r << 1) | (v & 1);
  return r;
}

// The same permutation tile by tile, for n of at least 2^(2 tile_bits): with the index
// split into high, middle and low bits (a, b, c), element (a, b, c) belongs at
// (rev c, rev b, rev a), so the 8 x 8 tile of middle bits b and that of rev b exchange
// places through two buffers. Each tile is 8 runs of 8 neighbours, where the swap loop
// would touch a new cache line, at a power-of-two distance, for nearly every element
// (8 x 8 beats 16 x 16: fewer lines at one power-of-two stride compete for a cache set).
constexpr int tile_bits = 3;
constexpr int tile_edge = 1 << tile_bits;

void bit_reverse(complex* x, int n) {
  int bits = 0;
  while ((1 << bits) < n) bits++;
  if (bits < 2 * tile_bits) {
    bit_reverse_short(x, n);
    return;
  }
  const int middle = bits - 2 * tile_bits;
  const std::size_t row = std::size_t(1) << (middle + tile_bits);
  int rev[tile_edge];
  for (int i = 0; i < tile_edge; i++) rev[i] = reversed(i, tile_bits);
  complex first[tile_edge][tile_edge], second[tile_edge][tile_edge];
  for (int b = 0; b < (1 << middle); b++) {
    const int rb = reversed(b, middle);
    if (rb < b) continue;
    complex* p = x + (std::size_t(b) << tile_bits);
    complex* q = x + (std::size_t(rb) << tile_bits);
    for (int a = 0; a < tile_edge; a++)
      for (int c = 0; c < tile_edge; c++) first[a][c] = p[a * row + c];
    if (rb != b) {
      for (int a = 0; a < tile_edge; a++)
        for (int c = 0; c < tile_edge; c++) second[a][c] = q[a * row + c];
      for (int a = 0; a < tile_edge; a++)
        for (int c = 0; c < tile_edge; c++) p[rev[c] * row + rev[a]] = second[a][c];
    }
    for (int a = 0; a < tile_edge; a++)
      for (int c = 0; c < tile_edge; c++) q[rev[c] * row + rev[a]] = first[a][c];
  }
}

// Twiddle factors exp(i sign pi m / h), m < h, of every stage half-span h up to
// tabled_span, at entries h - 1 .. 2h - 2 of the table of their sign: fixed static storage
// (2 x 2^17 complex values, 4 MiB), each stage computed directly by sincos on first use and
// kept for the life of the process. Longer stages fall back to the recurrence.
constexpr int tabled_span = 1 << 16;
complex twiddle_table[2][2 * tabled_span];
int tabled_up_to[2] = {0, 0};

const complex* twiddles(int sign, int h) {
  const int side = sign > 0;
  int& done = tabled_up_to[side];
  for (int span = done ? 2 * done : 1; span <= h; span *= 2) {
    complex* t = twiddle_table[side] + span - 1;
    for (int m = 0; m < span; m++)
      t[m] = expi(static_cast<double>(sign) * std::numbers::pi * m / span);
    done = span;
  }
  return twiddle_table[side] + h - 1;
}

// The vector helpers below are always inlined into the entry of their width, so no vector
// ever crosses a call and the ABI note does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

// L / 2 complex values side by side: each multiplied as (xr wr - xi wi, xi wr + xr wi).
template <int L>
struct Lanes {
  using V = typename detail::vector_of<L>::type;
  [[gnu::always_inline]] static V load(const complex* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  [[gnu::always_inline]] static void store(complex* p, V v) { std::memcpy(p, &v, sizeof v); }
  [[gnu::always_inline]] static V swapped(V v) {
    if constexpr (L == 2)
      return __builtin_shufflevector(v, v, 1, 0);
    else if constexpr (L == 4)
      return __builtin_shufflevector(v, v, 1, 0, 3, 2);
    else
      return __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6);
  }
  [[gnu::always_inline]] static V reals(V v) {
    if constexpr (L == 2)
      return __builtin_shufflevector(v, v, 0, 0);
    else if constexpr (L == 4)
      return __builtin_shufflevector(v, v, 0, 0, 2, 2);
    else
      return __builtin_shufflevector(v, v, 0, 0, 2, 2, 4, 4, 6, 6);
  }
  [[gnu::always_inline]] static V imags(V v) {
    if constexpr (L == 2)
      return __builtin_shufflevector(v, v, 1, 1);
    else if constexpr (L == 4)
      return __builtin_shufflevector(v, v, 1, 1, 3, 3);
    else
      return __builtin_shufflevector(v, v, 1, 1, 3, 3, 5, 5, 7, 7);
  }
  [[gnu::always_inline]] static V times(V x, V w) {
    V flip;
    for (int i = 0; i < L; i++) flip[i] = i % 2 ? 1.0 : -1.0;
    return x * reals(w) + swapped(x) * imags(w) * flip;
  }
};

// Stages 1 and 2 in one pass: factors 1 and i sign, no multiplication.
inline void first_two_stages(complex* x, int n, int sign) {
  const double s = sign;
  for (int g = 0; g < n; g += 4) {
    complex* y = x + g;
    const complex a0 = y[0] + y[1], a1 = y[0] - y[1];
    const complex a2 = y[2] + y[3], a3 = y[2] - y[3];
    const complex t(-s * a3.im, s * a3.re);
    y[0] = a0 + a2;
    y[2] = a0 - a2;
    y[1] = a1 + t;
    y[3] = a1 - t;
  }
}

// Stages of half-span h and 2h in one pass over groups of 4h, from index first to last;
// h at least L / 2.
template <int L>
[[gnu::always_inline]] inline void two_stages(complex* x, int first, int last, int h,
                                              const complex* w1, const complex* w2) {
  using S = Lanes<L>;
  constexpr int C = L / 2;
  for (int g = first; g < last; g += 4 * h)
    for (int m = 0; m < h; m += C) {
      complex* y = x + g + m;
      const auto f1 = S::load(w1 + m), f2 = S::load(w2 + m), f3 = S::load(w2 + m + h);
      const auto x0 = S::load(y), x1 = S::load(y + h), x2 = S::load(y + 2 * h),
                 x3 = S::load(y + 3 * h);
      const auto t1 = S::times(x1, f1), t3 = S::times(x3, f1);
      const auto a0 = x0 + t1, a1 = x0 - t1, a2 = x2 + t3, a3 = x2 - t3;
      const auto u = S::times(a2, f2), v = S::times(a3, f3);
      S::store(y, a0 + u);
      S::store(y + 2 * h, a0 - u);
      S::store(y + h, a1 + v);
      S::store(y + 3 * h, a1 - v);
    }
}

// One stage of half-span h (at least L / 2) over groups of 2h.
template <int L>
[[gnu::always_inline]] inline void one_stage(complex* x, int n, int h, const complex* w) {
  using S = Lanes<L>;
  constexpr int C = L / 2;
  for (int g = 0; g < n; g += 2 * h)
    for (int m = 0; m < h; m += C) {
      complex* y = x + g + m;
      const auto t = S::times(S::load(y + h), S::load(w + m)), x0 = S::load(y);
      S::store(y, x0 + t);
      S::store(y + h, x0 - t);
    }
}

// A stage beyond the table: the twiddle follows the recurrence w <- w + w (alpha + i beta)
// (beta = sin theta, alpha = -2 sin^2(theta / 2), theta = pi / (sign h)), restarted in each
// group so that memory is read in order.
void recurrence_stage(complex* x, int n, int h, int sign) {
  const double theta = std::numbers::pi / static_cast<double>(sign * h);
  const double s = std::sin(0.5 * theta);
  const complex step(-2.0 * s * s, std::sin(theta));
  for (int group = 0; group < n; group += 2 * h) {
    complex w(1.0, 0.0);
    for (int m = 0; m < h; m++) {
      complex* y = x + group + m;
      const complex t = w * y[h];
      y[h] = y[0] - t;
      y[0] += t;
      w += w * step;
    }
  }
}

// Points per block whose stages run block by block (32 KiB of data, in the first-level cache).
constexpr int block_points = 2048;

// The decimation-in-time stages after the bit reversal, h = 1, 2, 4, ...: stages 1 and 2
// together, then pairs of stages (radix 4), one radix-2 stage when their count is odd, and
// the stages beyond the table one by one. The pairs that stay inside a block of
// block_points run block by block, while the block is in cache.
template <int L>
[[gnu::always_inline]] inline void stages(complex* x, int n, int sign) {
  if (n == 1) return;
  if (n == 2) {
    const complex a = x[0];
    x[0] = a + x[1];
    x[1] = a - x[1];
    return;
  }
  const int tabled = std::min(n, 2 * tabled_span);
  const int block = std::min(n, block_points);
  for (int b = 0; b < n; b += block) {
    first_two_stages(x + b, block, sign);
    for (int h = 4; 4 * h <= block && 4 * h <= tabled; h *= 4)
      two_stages<L>(x, b, b + block, h, twiddles(sign, h), twiddles(sign, 2 * h));
  }
  int h = 4;
  while (4 * h <= block) h *= 4;
  for (; 4 * h <= tabled; h *= 4)
    two_stages<L>(x, 0, n, h, twiddles(sign, h), twiddles(sign, 2 * h));
  if (2 * h <= tabled) {
    one_stage<L>(x, n, h, twiddles(sign, h));
    h *= 2;
  }
  for (; h < n; h *= 2) recurrence_stage(x, n, h, sign);
}

// One entry per vector width, without fused multiply-adds, picked once.
using Stages = void (*)(complex*, int, int);

[[gnu::optimize("fp-contract=off")]] void stages_sse2(complex* x, int n, int sign) {
  stages<2>(x, n, sign);
}
#if defined(__x86_64__)
[[gnu::target("avx2"), gnu::optimize("fp-contract=off")]] void stages_avx2(complex* x, int n,
                                                                           int sign) {
  stages<4>(x, n, sign);
}
[[gnu::target("avx512f"), gnu::optimize("fp-contract=off")]] void stages_avx512(complex* x, int n,
                                                                                int sign) {
  stages<8>(x, n, sign);
}
#endif

Stages stages_of_width(int doubles) {
#if defined(__x86_64__)
  if (doubles == 8) return stages_avx512;
  if (doubles == 4) return stages_avx2;
#endif
  return stages_sse2;
}

Stages chosen_stages = nullptr;

void butterflies(complex* x, int n, int sign) {
  if (!chosen_stages) chosen_stages = stages_of_width(detail::widest_vector_width());
  chosen_stages(x, n, sign);
}

// Transforms the columns of a with P = Re a + i Re b and Q = Im a + i Im b, writing back
// a = Re P + i Re Q and, when b is given, b = Im P + i Im Q; a null b stands for zeros.
void hypercomplex_columns(Matrix<complex>& a, Matrix<complex>* b, int sign, double colfactor) {
  const std::size_t rows = a.rows();
  ScratchList<complex, 96> p(length_of(rows));
  ScratchList<complex, 96> q(length_of(rows));
  for (std::size_t c = a.cols(); c-- > 0;) {
    for (std::size_t r = 0; r < rows; r++) {
      const complex x = a(r, c);
      const complex y = b ? (*b)(r, c) : complex(0.0, 0.0);
      p[r] = complex(x.re, y.re);
      q[r] = complex(x.im, y.im);
    }
    fft_ip(p, sign, colfactor);
    fft_ip(q, sign, colfactor);
    for (std::size_t r = 0; r < rows; r++) {
      a(r, c) = complex(p[r].re, q[r].re);
      if (b) (*b)(r, c) = complex(p[r].im, q[r].im);
    }
  }
}

}  // namespace

namespace detail {

bool use_fft_width(int doubles) {
  if (doubles == 0) doubles = detail::widest_vector_width();
  if ((doubles != 2 && doubles != 4 && doubles != 8) || !detail::has_vector_width(doubles))
    return false;
  chosen_stages = stages_of_width(doubles);
  return true;
}

}  // namespace detail

void fft_ip(BaseList<complex>& data, int sign, double factor) {
  const std::size_t count = data.size();
  check_fft_length(count);
  if (sign != 1 && sign != -1) throw_bad_sign();
  complex* const x = data.vector();
  x[0] *= factor;
  bit_reverse(x, length_of(count));
  butterflies(x, length_of(count), sign);
}

void ft_create_table(BaseList<complex>& table, int sign) {
  const int n = length_of(table.size());
  if (n == 0) throw InvalidParameter("ft_create_table: number of points must be >0");
  const complex step = expi(static_cast<double>(2 * sign) * std::numbers::pi / n);
  complex w(1.0, 0.0);
  for (int k = 0; k < n; k++) {
    table[k] = w;
    w *= step;
  }
}

void ft(BaseList<complex>& dest, const BaseList<complex>& source, int sign, double factor) {
  ft_with_sign(dest, source, sign, factor);
}

void ft(BaseList<double>& dest, const BaseList<complex>& source, int sign, double factor) {
  ft_with_sign(dest, source, sign, factor);
}

void ft(BaseList<complex>& dest, const BaseList<complex>& source, const BaseList<complex>& table,
        double factor) {
  ft_with_table(dest, source, table, factor);
}

void ft(BaseList<double>& dest, const BaseList<complex>& source, const BaseList<complex>& table,
        double factor) {
  ft_with_table(dest, source, table, factor);
}

void ft(List<complex>& dest, const BaseList<complex>& source, const BaseList<complex>& table,
        double factor) {
  dest.create(static_cast<long>(source.size()));
  ft_with_table(dest, source, table, factor);
}

void fft_ip(Matrix<complex>& data, int sign, double factor) {
  check_defined(data);
  rows_ip(data, sign, factor);
}

void fft2d_ip(Matrix<complex>& data, int sign, double rowfactor, double colfactor) {
  check_defined(data);
  check_fft_length(data.cols());
  check_fft_length(data.rows());
  rows_ip(data, sign, rowfactor);
  for_each_column(data, [&](BaseList<complex>& column, std::size_t c) {
    fft_ip(column, sign, colfactor);
    for (std::size_t r = 0; r < column.size(); r++) data(r, c) = column[r];
  });
}

void ampfft_ip(Matrix<complex>& a, Matrix<complex>& b, int sign, double rowfactor,
               double colfactor) {
  if (!a.ismatching(b)) throw Mismatch("ampfft_ip", a.rows(), a.cols(), b.rows(), b.cols());
  check_defined(a);
  check_defined(b);
  if (overlap(a.row(), b.row())) throw ArgumentClash("ampfft_ip");
  check_fft_length(a.cols());
  check_fft_length(a.rows());
  rows_ip(a, sign, rowfactor);
  rows_ip(b, sign, rowfactor);
  hypercomplex_columns(a, &b, sign, colfactor);
}

void ampfft2d_ip(Matrix<complex>& data, int sign, double rowfactor, double colfactor) {
  check_defined(data);
  check_fft_length(data.cols());
  check_fft_length(data.rows());
  rows_ip(data, sign, rowfactor);
  hypercomplex_columns(data, nullptr, sign, colfactor);
}

void ft(Matrix<complex>& dest, const Matrix<complex>& source, int sign, double factor) {
  if (source.empty()) throw Undefined("ft");
  dest.create(static_cast<long>(source.rows()), static_cast<long>(source.cols()));
  if (overlap(dest.row(), source.row())) throw_ft_clash();
  if (chirp_length(source.cols())) {
    for (std::size_t r = source.rows(); r-- > 0;)
      detail::chirp_transform(dest.row(r).vector(), source.row(r).vector(),
                              length_of(source.cols()), sign, factor);
    return;
  }
  ScratchList<complex, 96> table(length_of(source.cols()));
  ft_create_table(table, sign);
  for (std::size_t r = source.rows(); r-- > 0;) {
    BaseList<complex> out = dest.row(r);
    ft_with_table(out, source.row(r), table, factor);
  }
}

List<complex> fft(const BaseList<complex>& source, int sign, double factor) {
  List<complex> result(source);
  fft_ip(result, sign, factor);
  return result;
}

List<complex> fft(const BaseList<double>& source, int sign, double factor) {
  List<complex> result(static_cast<long>(source.size()));
  for (std::size_t j = 0; j < source.size(); j++) result[j] = complex(source[j], 0.0);
  fft_ip(result, sign, factor);
  return result;
}

List<complex> ft(const BaseList<complex>& source, int sign, double factor) {
  List<complex> result(static_cast<long>(source.size()));
  ft(result, source, sign, factor);
  return result;
}

Matrix<complex> fft(const Matrix<complex>& source, int sign, double factor) {
  Matrix<complex> result(source, mxflag::normal);
  fft_ip(result, sign, factor);
  return result;
}

Matrix<complex> fft2d(const Matrix<complex>& source, int sign, double rowfactor, double colfactor) {
  Matrix<complex> result(source, mxflag::normal);
  fft2d_ip(result, sign, rowfactor, colfactor);
  return result;
}

Matrix<complex> ampfft2d(const Matrix<complex>& source, int sign, double rowfactor,
                         double colfactor) {
  Matrix<complex> result(source, mxflag::normal);
  ampfft2d_ip(result, sign, rowfactor, colfactor);
  return result;
}

Matrix<complex> ft(const Matrix<complex>& source, int sign, double factor) {
  Matrix<complex> result;
  ft(result, source, sign, factor);
  return result;
}

}  // namespace korvex
