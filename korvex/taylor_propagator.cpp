#include "korvex/taylor_propagator"

#include <cmath>
#include <utility>

#include "korvex/detail/angles.h"
#include "korvex/detail/taylor_propagator_width.h"
#include "korvex/detail/vector_width.h"

namespace korvex {

namespace {

using detail::two_pi;
// Room for the terms of the largest radius (22).
constexpr std::size_t most_terms = 24;

// A Hermitian N x N matrix as separate real (symmetric) and imaginary (antisymmetric)
// planes, row-major, both halves held.
template <std::size_t N>
struct Hermitian {
  double re[N * N], im[N * N];
};

// c = a b for Hermitian a and b that commute (polynomials in one matrix), so that c is
// Hermitian too: the upper triangle is summed, the lower one mirrored.
template <std::size_t N>
[[gnu::always_inline]] inline void product(Hermitian<N>& c, const Hermitian<N>& a,
                                           const Hermitian<N>& b) {
#pragma GCC unroll 4
  for (std::size_t i = 0; i < N; i++) {
    double re = 0.0;
#pragma GCC unroll 4
    for (std::size_t k = 0; k < N; k++)
      re += a.re[i * N + k] * b.re[k * N + i] - a.im[i * N + k] * b.im[k * N + i];
    c.re[i * N + i] = re;
    c.im[i * N + i] = 0.0;
#pragma GCC unroll 4
    for (std::size_t j = i + 1; j < N; j++) {
      double r = 0.0, m = 0.0;
#pragma GCC unroll 4
      for (std::size_t k = 0; k < N; k++) {
        const double ar = a.re[i * N + k], ai = a.im[i * N + k];
        const double br = b.re[k * N + j], bi = b.im[k * N + j];
        r += ar * br - ai * bi;
        m += ar * bi + ai * br;
      }
      c.re[i * N + j] = c.re[j * N + i] = r;
      c.im[i * N + j] = m;
      c.im[j * N + i] = -m;
    }
  }
}

// p = q0 I + q1 Y + q2 Y^2 (+ p when add), real coefficients.
template <std::size_t N>
[[gnu::always_inline]] inline void combine(Hermitian<N>& p, const double* q, const Hermitian<N>& y,
                                           const Hermitian<N>& y2, bool add) {
#pragma GCC unroll 16
  for (std::size_t e = 0; e < N * N; e++) {
    const double re = q[1] * y.re[e] + q[2] * y2.re[e];
    const double im = q[1] * y.im[e] + q[2] * y2.im[e];
    p.re[e] = add ? p.re[e] + re : re;
    p.im[e] = add ? p.im[e] + im : im;
  }
  for (std::size_t i = 0; i < N; i++) p.re[i * N + i] += q[0];
}

// p = sum over j < count of q_j Y^j by blocks of three terms in Y, Y^2 and Y^3
// (Paterson-Stockmeyer); q padded with zeros to whole blocks.
template <std::size_t N>
[[gnu::always_inline]] inline void polynomial(Hermitian<N>& p, const double* q, std::size_t count,
                                              const Hermitian<N>& y, const Hermitian<N>& y2,
                                              const Hermitian<N>& y3) {
  const std::size_t blocks = (count + 2) / 3;
  combine(p, q + 3 * (blocks - 1), y, y2, false);
  Hermitian<N> work;
  for (std::size_t b = blocks - 1; b-- > 0;) {
    product(work, p, y3);
    combine(work, q + 3 * b, y, y2, true);
    p = work;
  }
}

// The coefficients of exp(-i X) = C - i S, C = sum (-1)^j Y^j / (2j)!, S = X sum (-1)^j Y^j /
// (2j + 1)!, Y = X^2, and for each number of terms t (of the series in X) the largest radius
// whose remainder bound radius^t / t! / (1 - radius / (t + 1)) stays below the bound (found
// by bisection once, the first time they are needed).
struct Series {
  double cosine[most_terms], sine[most_terms];
  double radius[most_terms + 1];
};

double remainder(double radius, std::size_t terms) {
  double term = 1.0;
  for (std::size_t k = 1; k <= terms; k++) term *= radius / static_cast<double>(k);
  const double tail = 1.0 - radius / static_cast<double>(terms + 1);
  return tail > 0.0 ? term / tail : HUGE_VAL;
}

Series make_series() {
  Series s{};
  double factorial = 1.0;  // (2j)!
  for (std::size_t j = 0; j < most_terms; j++) {
    if (j > 0) factorial *= static_cast<double>(2 * j - 1) * static_cast<double>(2 * j);
    const double sign = j % 2 == 0 ? 1.0 : -1.0;
    s.cosine[j] = sign / factorial;
    s.sine[j] = sign / (factorial * static_cast<double>(2 * j + 1));
  }
  s.radius[0] = 0.0;
  for (std::size_t t = 1; t <= most_terms; t++) {
    double low = 0.0, high = 2.0 * series_propagator_norm_limit;
    for (int i = 0; i < 100; i++) {
      const double mid = 0.5 * (low + high);
      if (remainder(mid, t) <= series_remainder_bound)
        low = mid;
      else
        high = mid;
    }
    s.radius[t] = low;
  }
  return s;
}

const Series& series_tables() {
  static const Series series = make_series();
  return series;
}

template <std::size_t N>
[[gnu::always_inline]] inline bool taylor(Matrix<complex>& U, const Matrix<complex>& H,
                                          double dt) {
  const complex* const h = H.vector();
  const double theta = two_pi * dt;
  double mean = 0.0;
  for (std::size_t i = 0; i < N; i++) mean += h[i * N + i].re;
  mean /= static_cast<double>(N);
  // X = theta (H - mean), from the upper triangle of H.
  Hermitian<N> x;
  for (std::size_t i = 0; i < N; i++) {
    x.re[i * N + i] = theta * (h[i * N + i].re - mean);
    x.im[i * N + i] = 0.0;
    for (std::size_t j = i + 1; j < N; j++) {
      x.re[i * N + j] = x.re[j * N + i] = theta * h[i * N + j].re;
      x.im[i * N + j] = theta * h[i * N + j].im;
      x.im[j * N + i] = -x.im[i * N + j];
    }
  }
  double radius = 0.0;
  for (std::size_t i = 0; i < N; i++) {
    double row = 0.0;
    for (std::size_t j = 0; j < N; j++) row += std::fabs(x.re[i * N + j]) + std::fabs(x.im[i * N + j]);
    if (row > radius) radius = row;
  }
  if (!(radius <= series_propagator_norm_limit)) return false;
  const Series& series = series_tables();
  std::size_t terms = 1;
  while (series.radius[terms] < radius) terms++;
  // Terms 0 .. terms-1 of the series: the even ones in C, the odd ones in S.
  const std::size_t even = (terms + 1) / 2, odd = terms / 2;
  // Padded with zeros to whole blocks of three (element by element: a cleared array costs
  // more here than the few terms).
  double qc[most_terms], qs[most_terms];
  for (std::size_t j = 0; j < 3 * ((even + 2) / 3); j++)
    qc[j] = j < even ? series.cosine[j] : 0.0;
  for (std::size_t j = 0; j < 3 * ((odd + 2) / 3); j++)
    qs[j] = j < odd ? series.sine[j] : 0.0;
  Hermitian<N> y, y2, y3, c, s, sine;
  product(y, x, x);
  product(y2, y, y);
  if (even > 3)
    product(y3, y2, y);
  else  // not used by polynomials of three terms or fewer
    for (std::size_t e = 0; e < N * N; e++) y3.re[e] = y3.im[e] = 0.0;
  polynomial(c, qc, even, y, y2, y3);
  if (odd > 0) {
    polynomial(s, qs, odd, y, y2, y3);
    product(sine, x, s);
  } else {
    for (std::size_t e = 0; e < N * N; e++) sine.re[e] = sine.im[e] = 0.0;
  }
  // U = exp(-i theta mean) (C - i S).
  const complex phase = expi(-theta * mean);
  U.create(static_cast<long>(N), static_cast<long>(N));
  complex* const u = U.vector();
  for (std::size_t e = 0; e < N * N; e++)
    u[e] = phase * complex(c.re[e] + sine.im[e], c.im[e] - sine.re[e]);
  return true;
}

// The series compiled for SSE2 and for AVX2, picked at run time; fused multiply-adds stay
// off so that both give the same bits.
using Form = bool (*)(Matrix<complex>&, const Matrix<complex>&, double);

template <std::size_t N>
[[gnu::optimize("fp-contract=off")]] bool taylor_sse2(Matrix<complex>& U,
                                                      const Matrix<complex>& H, double dt) {
  return taylor<N>(U, H, dt);
}

#if defined(__x86_64__)
template <std::size_t N>
[[gnu::target("avx2"), gnu::optimize("fp-contract=off")]] bool taylor_avx2(
    Matrix<complex>& U, const Matrix<complex>& H, double dt) {
  return taylor<N>(U, H, dt);
}
#endif

// The kernels of each size for a vector width (2 or 4 doubles).
struct Forms {
  Form of_size[taylor_propagator_limit + 1] = {};

  template <std::size_t... n>
  void fill_sse2(std::index_sequence<n...>) {
    ((of_size[n + 3] = &taylor_sse2<n + 3>), ...);
  }
#if defined(__x86_64__)
  template <std::size_t... n>
  void fill_avx2(std::index_sequence<n...>) {
    ((of_size[n + 3] = &taylor_avx2<n + 3>), ...);
  }
#endif
  void choose(int doubles) {
    using sizes = std::make_index_sequence<taylor_propagator_limit - 2>;
#if defined(__x86_64__)
    if (doubles == 4) {
      fill_avx2(sizes());
      return;
    }
#endif
    fill_sse2(sizes());
  }
};

int widest() { return detail::has_vector_width(4) ? 4 : 2; }

Forms& forms() {
  static Forms chosen = [] {
    Forms f;
    f.choose(widest());
    return f;
  }();
  return chosen;
}

}  // namespace

namespace detail {

bool use_taylor_propagator_width(int doubles) {
  if (doubles == 0) doubles = widest();
  if (doubles != 2 && doubles != 4) return false;
  if (!has_vector_width(doubles)) return false;
  forms().choose(doubles);
  return true;
}

}  // namespace detail

bool taylor_propagator(Matrix<complex>& U, const Matrix<complex>& H, double dt) {
  if (H.empty() || H.rows() != H.cols()) return false;
  const std::size_t n = H.rows();
  if (n < 3 || n > taylor_propagator_limit) return false;
  return forms().of_size[n](U, H, dt);
}

}  // namespace korvex
