// The radix-2 and direct Fourier transforms of complex lists.
#include "korvex/fft"

#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>

#include "korvex/Exceptions"
#include "korvex/Matrix"
#include "korvex/ScratchList"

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

template <class D>
void ft_with_table(BaseList<D>& dest, const BaseList<complex>& source,
                   const BaseList<complex>& table, double factor) {
  const std::size_t n = source.size();
  if (dest.size() != n || table.size() != n) throw_ft_mismatch();
  if (overlap(dest, source) || overlap(dest, table)) throw_ft_clash();
  if (n == 0) return;
  direct_transform(dest.vector(), source.vector(), table.vector(), length_of(n), factor);
}

template <class D>
void ft_with_sign(BaseList<D>& dest, const BaseList<complex>& source, int sign, double factor) {
  if (dest.size() != source.size()) throw Mismatch("ft", dest.size(), source.size());
  if (overlap(dest, source)) throw_ft_clash();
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

// In transforms longer than cached_length, stages whose butterflies are at least
// contiguous_stage apart are walked group by group.
constexpr int cached_length = 4096;
constexpr int contiguous_stage = 16;

// x[0], x[h] <- x[0] + w x[h], x[0] - w x[h].
inline void butterfly(complex* x, int h, const complex& w) {
  const complex t = w * x[h];
  x[h] = x[0] - t;
  x[0] += t;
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

void fft_ip(BaseList<complex>& data, int sign, double factor) {
  const std::size_t count = data.size();
  check_fft_length(count);
  if (sign != 1 && sign != -1) throw_bad_sign();
  const int n = length_of(count);
  complex* const x = data.vector();

  x[0] *= factor;

  // Bit-reversal permutation.
  for (int i = 0, j = 0; i < n; i++) {
    if (j > i) {
      const complex t = x[i];
      x[i] = x[j];
      x[j] = t;
    }
    int m = n / 2;
    while (m >= 1 && j >= m) {
      j -= m;
      m /= 2;
    }
    j += m;
  }

  // Decimation-in-time butterflies; the twiddle factor of each stage follows the
  // trigonometric recurrence w <- w + w (alpha + i beta). Each twiddle runs over all
  // groups, except in the long stages of long transforms: those walk one group at a time,
  // restarting the same recurrence, so that memory is read in order. Both give the same
  // values.
  for (int h = 1; h < n; h *= 2) {
    const double theta = std::numbers::pi / static_cast<double>(sign * h);
    const double s = std::sin(0.5 * theta);
    const complex step(-2.0 * s * s, std::sin(theta));
    if (n <= cached_length || h < contiguous_stage) {
      complex w(1.0, 0.0);
      for (int m = 0; m < h; m++) {
        for (int i = m; i < n; i += 2 * h) butterfly(x + i, h, w);
        w += w * step;
      }
    } else {
      for (int group = 0; group < n; group += 2 * h) {
        complex w(1.0, 0.0);
        for (int m = 0; m < h; m++) {
          butterfly(x + group + m, h, w);
          w += w * step;
        }
      }
    }
  }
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
