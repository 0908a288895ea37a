// The chirp z transform: a discrete Fourier transform of any length as a convolution by
// power-of-two transforms.
#include "korvex/detail/chirp_transform.h"

#include <cstdint>
#include <numbers>

#include "korvex/BaseList"
#include "korvex/ScratchList"
#include "korvex/fft"

namespace korvex::detail {

namespace {

// The smallest power of two of at least 2n - 1 points.
int convolution_length(int n) {
  int m = 1;
  while (m < 2 * n - 1) m *= 2;
  return m;
}

// chirp_j = exp(i pi sign j^2 / n) from the residue of sign j^2 modulo 2n, taken into
// (-n, n] so that the angle lies in [-pi, pi].
void fill_chirp(complex* chirp, int n, int sign) {
  const std::int64_t period = 2 * std::int64_t(n);
  const std::int64_t s = ((sign % period) + period) % period;
  for (std::int64_t j = 0; j < n; j++) {
    std::int64_t r = (j * j) % period * s % period;
    if (r > n) r -= period;
    chirp[j] = expi(std::numbers::pi * static_cast<double>(r) / n);
  }
}

// X_k = chirp_k sum_j (y_j chirp_j) conj(chirp_{k-j}) with y_0 = f x_0, y_j = x_j: a
// cyclic convolution of length m of a (y chirp, zero-padded) and b (conj chirp at lags
// -(n-1) .. n-1, wrapped), by transforms of sign -1 and +1; 1/m is folded into b (exact,
// m being a power of two). store(k, X_k) receives the results in order.
template <class Store>
void convolve(const complex* x, int n, int sign, double factor, Store store) {
  const int m = convolution_length(n);
  ScratchList<complex, 96> chirp(n);
  ScratchList<complex, 96> a(m);
  ScratchList<complex, 96> b(m);
  fill_chirp(chirp.vector(), n, sign);
  const double scale = 1.0 / m;
  a[0] = (x[0] * factor) * chirp[0];
  b[0] = conj(chirp[0]) * scale;
  for (int j = 1; j < n; j++) {
    a[j] = x[j] * chirp[j];
    const complex lag = conj(chirp[j]) * scale;
    b[j] = lag;
    b[m - j] = lag;
  }
  for (int j = n; j < m; j++) a[j] = complex(0.0, 0.0);
  for (int j = n; j <= m - n; j++) b[j] = complex(0.0, 0.0);
  fft_ip(a, -1);
  fft_ip(b, -1);
  for (int j = 0; j < m; j++) a[j] *= b[j];
  fft_ip(a, 1);
  for (int k = 0; k < n; k++) store(k, a[k] * chirp[k]);
}

}  // namespace

void chirp_transform(complex* dest, const complex* x, int n, int sign, double factor) {
  convolve(x, n, sign, factor, [dest](int k, const complex& z) { dest[k] = z; });
}

void chirp_transform(double* dest, const complex* x, int n, int sign, double factor) {
  convolve(x, n, sign, factor, [dest](int k, const complex& z) { dest[k] = z.re; });
}

}  // namespace korvex::detail
