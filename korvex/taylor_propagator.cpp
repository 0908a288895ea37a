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

// A vector of four doubles: the steps of a batch, one in each lane. Every operation on it is
// the same operation on each lane, so a lane gets the bits that one step's sums give.
typedef double Lanes __attribute__((vector_size(32)));
typedef long long LaneMask __attribute__((vector_size(32)));

// A Hermitian N x N matrix as separate real (symmetric) and imaginary (antisymmetric)
// planes, row-major, both halves held; T is double for one step, Lanes for a batch.
template <class T, std::size_t N>
struct Hermitian {
  T re[N * N], im[N * N];
};

// c = a b for Hermitian a and b that commute (polynomials in one matrix), so that c is
// Hermitian too: the upper triangle is summed, the lower one mirrored.
template <class T, std::size_t N>
[[gnu::always_inline]] inline void product(Hermitian<T, N>& c, const Hermitian<T, N>& a,
                                           const Hermitian<T, N>& b) {
#pragma GCC unroll 4
  for (std::size_t i = 0; i < N; i++) {
    T re{};
#pragma GCC unroll 4
    for (std::size_t k = 0; k < N; k++)
      re += a.re[i * N + k] * b.re[k * N + i] - a.im[i * N + k] * b.im[k * N + i];
    c.re[i * N + i] = re;
    c.im[i * N + i] = T{};
#pragma GCC unroll 4
    for (std::size_t j = i + 1; j < N; j++) {
      T r{}, m{};
#pragma GCC unroll 4
      for (std::size_t k = 0; k < N; k++) {
        const T ar = a.re[i * N + k], ai = a.im[i * N + k];
        const T br = b.re[k * N + j], bi = b.im[k * N + j];
        r += ar * br - ai * bi;
        m += ar * bi + ai * br;
      }
      c.re[i * N + j] = c.re[j * N + i] = r;
      c.im[i * N + j] = m;
      c.im[j * N + i] = -m;
    }
  }
}

// p = q0 I + q1 Y + q2 Y^2, added to work where started (every element when T is double
// and add is true), real coefficients.
template <class T, class Started, std::size_t N>
[[gnu::always_inline]] inline void combine(Hermitian<T, N>& p, const T* q, const Hermitian<T, N>& y,
                                           const Hermitian<T, N>& y2, const Hermitian<T, N>& work,
                                           Started started) {
#pragma GCC unroll 16
  for (std::size_t e = 0; e < N * N; e++) {
    const T re = q[1] * y.re[e] + q[2] * y2.re[e];
    const T im = q[1] * y.im[e] + q[2] * y2.im[e];
    p.re[e] = started ? work.re[e] + re : re;
    p.im[e] = started ? work.im[e] + im : im;
  }
  for (std::size_t i = 0; i < N; i++) p.re[i * N + i] += q[0];
}

// p = sum over j of q_j Y^j by blocks of three terms in Y, Y^2 and Y^3 (Paterson-Stockmeyer),
// q padded with zeros to whole blocks. top is the highest block of each lane (for a single
// step, blocks - 1): a lane starts its sum there, the blocks above it (of zeros) are dropped.
template <class T, class Top, std::size_t N>
[[gnu::always_inline]] inline void polynomial(Hermitian<T, N>& p, const T* q, std::size_t blocks,
                                              Top top, const Hermitian<T, N>& y,
                                              const Hermitian<T, N>& y2,
                                              const Hermitian<T, N>& y3) {
  Hermitian<T, N> work;
  combine(p, q + 3 * (blocks - 1), y, y2, p, Top{} != Top{});
  for (std::size_t b = blocks - 1; b-- > 0;) {
    product(work, p, y3);
    combine(p, q + 3 * b, y, y2, work, top > static_cast<long long>(b));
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

// X = theta (H - mean) from the upper triangle of H, the mean of its diagonal and the number
// of terms of the series at its radius; false for a radius over the limit.
template <std::size_t N>
[[gnu::always_inline]] inline bool prepare(Hermitian<double, N>& x, double& mean,
                                           std::size_t& terms, const complex* h, double theta) {
  mean = 0.0;
  for (std::size_t i = 0; i < N; i++) mean += h[i * N + i].re;
  mean /= static_cast<double>(N);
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
    for (std::size_t j = 0; j < N; j++)
      row += std::fabs(x.re[i * N + j]) + std::fabs(x.im[i * N + j]);
    if (row > radius || row != row) radius = row;  // a NaN is kept, and refused
  }
  if (!(radius <= series_propagator_norm_limit)) return false;
  const Series& series = series_tables();
  terms = 1;
  while (series.radius[terms] < radius) terms++;
  return true;
}

// The terms 0 .. terms-1 of the series: the even ones in C, the odd ones in S.
inline std::size_t even_terms(std::size_t terms) { return (terms + 1) / 2; }
inline std::size_t odd_terms(std::size_t terms) { return terms / 2; }
// The blocks of three terms of a polynomial of count terms.
inline std::size_t blocks_of(std::size_t count) { return (count + 2) / 3; }

// U = exp(-i theta mean) (C - i S) of one step.
template <std::size_t N>
[[gnu::always_inline]] inline bool taylor(Matrix<complex>& U, const Matrix<complex>& H, double dt) {
  const double theta = two_pi * dt;
  Hermitian<double, N> x;
  double mean;
  std::size_t terms;
  if (!prepare(x, mean, terms, H.vector(), theta)) return false;
  const Series& series = series_tables();
  const std::size_t even = even_terms(terms), odd = odd_terms(terms);
  // Padded with zeros to whole blocks of three (element by element: a cleared array costs
  // more here than the few terms).
  double qc[most_terms], qs[most_terms];
  for (std::size_t j = 0; j < 3 * blocks_of(even); j++) qc[j] = j < even ? series.cosine[j] : 0.0;
  for (std::size_t j = 0; j < 3 * blocks_of(odd); j++) qs[j] = j < odd ? series.sine[j] : 0.0;
  Hermitian<double, N> y, y2, y3, c, s, sine;
  product(y, x, x);
  product(y2, y, y);
  if (even > 3)
    product(y3, y2, y);
  else  // not used by polynomials of three terms or fewer
    for (std::size_t e = 0; e < N * N; e++) y3.re[e] = y3.im[e] = 0.0;
  const long long ctop = static_cast<long long>(blocks_of(even)) - 1;
  polynomial(c, qc, blocks_of(even), ctop, y, y2, y3);
  if (odd > 0) {
    const long long stop = static_cast<long long>(blocks_of(odd)) - 1;
    polynomial(s, qs, blocks_of(odd), stop, y, y2, y3);
    product(sine, x, s);
  } else {
    for (std::size_t e = 0; e < N * N; e++) sine.re[e] = sine.im[e] = 0.0;
  }
  const complex phase = expi(-theta * mean);
  U.create(static_cast<long>(N), static_cast<long>(N));
  complex* const u = U.vector();
  for (std::size_t e = 0; e < N * N; e++)
    u[e] = phase * complex(c.re[e] + sine.im[e], c.im[e] - sine.re[e]);
  return true;
}

// The Hamiltonians of the steps of a batch, one in each lane: their diagonals and upper
// triangles (the rest is not read).
template <std::size_t N>
[[gnu::always_inline]] inline void load_lanes(Hermitian<Lanes, N>& h,
                                              const Matrix<complex>* const* H, std::size_t count) {
  for (std::size_t l = 0; l < taylor_batch; l++) {
    const complex* const v = l < count ? H[l]->vector() : nullptr;
    for (std::size_t i = 0; i < N; i++)
      for (std::size_t j = i; j < N; j++) {
        h.re[i * N + j][l] = v ? v[i * N + j].re : 0.0;
        h.im[i * N + j][l] = v ? v[i * N + j].im : 0.0;
      }
  }
}

// The same for Hamiltonians T_0 + sum over k of f_k T_k, each element summed as the
// evaluation of such a sum adds it: T_0, then f_1 T_1, f_2 T_2, ... (unused lanes zero).
template <std::size_t N, std::size_t Terms>
[[gnu::always_inline]] inline void sum_lanes_of(Hermitian<Lanes, N>& h, const complex* const* T,
                                                std::size_t terms, const complex* factors,
                                                std::size_t count) {
  const std::size_t K = Terms > 0 ? Terms : terms;
  const std::size_t per = terms - 1;
  const complex zero(0.0);
  Lanes fre[taylor_sum_terms_limit], fim[taylor_sum_terms_limit];
  for (std::size_t k = 1; k < K; k++) {
    const complex f0 = factors[k - 1];
    const complex f1 = count > 1 ? factors[per + k - 1] : zero;
    const complex f2 = count > 2 ? factors[2 * per + k - 1] : zero;
    const complex f3 = count > 3 ? factors[3 * per + k - 1] : zero;
    fre[k] = Lanes{f0.re, f1.re, f2.re, f3.re};
    fim[k] = Lanes{f0.im, f1.im, f2.im, f3.im};
  }
  const Lanes used =
      Lanes{1.0, count > 1 ? 1.0 : 0.0, count > 2 ? 1.0 : 0.0, count > 3 ? 1.0 : 0.0};
  for (std::size_t i = 0; i < N; i++)
    for (std::size_t j = i; j < N; j++) {
      const std::size_t e = i * N + j;
      Lanes re = used * T[0][e].re, im = used * T[0][e].im;
#pragma GCC unroll 8
      for (std::size_t k = 1; k < K; k++) {
        const double sr = T[k][e].re, si = T[k][e].im;
        re += fre[k] * sr - fim[k] * si;
        im += fim[k] * sr + fre[k] * si;
      }
      h.re[e] = re;
      h.im[e] = im;
    }
}

// The same for Hamiltonians T_0 + sum over k of f_k T_k, each element summed as the
// evaluation of such a sum adds it: T_0, then f_1 T_1, f_2 T_2, ... (unused lanes zero).
template <std::size_t N>
[[gnu::always_inline]] inline void sum_lanes(Hermitian<Lanes, N>& h, const complex* const* T,
                                             std::size_t terms, const complex* factors,
                                             std::size_t count) {
  if (terms == 5)  // H_0 and two harmonics
    sum_lanes_of<N, 5>(h, T, terms, factors, count);
  else
    sum_lanes_of<N, 0>(h, T, terms, factors, count);
}

// prepare for a batch: X, the means and the radii of every lane.
template <std::size_t N>
[[gnu::always_inline]] inline void prepare_lanes(Hermitian<Lanes, N>& x, Lanes& mean, Lanes& radius,
                                                 const Hermitian<Lanes, N>& h, Lanes theta) {
  mean = Lanes{};
  for (std::size_t i = 0; i < N; i++) mean += h.re[i * N + i];
  mean /= static_cast<double>(N);
  for (std::size_t i = 0; i < N; i++) {
    x.re[i * N + i] = theta * (h.re[i * N + i] - mean);
    x.im[i * N + i] = Lanes{};
    for (std::size_t j = i + 1; j < N; j++) {
      x.re[i * N + j] = x.re[j * N + i] = theta * h.re[i * N + j];
      x.im[i * N + j] = theta * h.im[i * N + j];
      x.im[j * N + i] = -x.im[i * N + j];
    }
  }
  const LaneMask magnitude = LaneMask{} + 0x7fffffffffffffffLL;
  radius = Lanes{};
  for (std::size_t i = 0; i < N; i++) {
    Lanes row{};
    for (std::size_t j = 0; j < N; j++)
      row += reinterpret_cast<Lanes>(reinterpret_cast<LaneMask>(x.re[i * N + j]) & magnitude) +
             reinterpret_cast<Lanes>(reinterpret_cast<LaneMask>(x.im[i * N + j]) & magnitude);
    radius = (row > radius || row != row) ? row : radius;
  }
}

// exp(-i X) = sum over k < terms of (-i X)^k / k!, the same Taylor polynomial, for three and
// four states by the Cayley-Hamilton theorem: X is traceless, so X^N = s_0 + s_1 X + ... +
// s_(N-2) X^(N-2) with the s from the traces of X^2, X^3 (and X^4), and every X^k is a sum
// of I, X, ..., X^(N-1) whose coefficients follow from those of X^(k-1). Only X^2 (and X^3)
// are formed as matrices; the terms are scalar recurrences in each lane, a lane's terms
// beyond its own count weighted by zero. re and im receive U = C - i S by elements.
template <std::size_t N>
[[gnu::always_inline]] inline void cayley_hamilton(Lanes* re, Lanes* im,
                                                   const Hermitian<Lanes, N>& x, LaneMask evens,
                                                   LaneMask odds, std::size_t terms) {
  static_assert(N == 3 || N == 4);
  const Series& series = series_tables();
  Hermitian<Lanes, N> y, z;  // X^2 and X^3
  product(y, x, x);
  if constexpr (N == 4) product(z, x, y);
  // tr X^2, tr X^3 = tr X X^2 and tr X^4 = tr X^2 X^2, each the sum over elements of
  // a conj(b) for Hermitian a and b.
  Lanes t2{}, t3{}, t4{};
  for (std::size_t i = 0; i < N; i++) t2 += y.re[i * N + i];
#pragma GCC unroll 16
  for (std::size_t e = 0; e < N * N; e++) {
    t3 += x.re[e] * y.re[e] + x.im[e] * y.im[e];
    if constexpr (N == 4) t4 += y.re[e] * y.re[e] + y.im[e] * y.im[e];
  }
  // X^N = sum of s_n X^n (Newton's identities for the characteristic polynomial).
  Lanes s[N] = {};
  if constexpr (N == 3) {
    s[0] = t3 * (1.0 / 3.0);
    s[1] = t2 * 0.5;
  } else {
    s[0] = t4 * 0.25 - t2 * t2 * 0.125;
    s[1] = t3 * (1.0 / 3.0);
    s[2] = t2 * 0.5;
  }
  // c: X^k in powers of X below N; R + i M: the sum so far of (-i)^k / k! X^k.
  Lanes c[N] = {}, R[N] = {}, M[N] = {};
  c[0] = Lanes{} + 1.0;
  for (std::size_t k = 0; k < terms; k++) {
    const long long j = static_cast<long long>(k / 2);
    if (k % 2 == 0) {
      const Lanes w = j < evens ? Lanes{} + series.cosine[j] : Lanes{};
#pragma GCC unroll 4
      for (std::size_t n = 0; n < N; n++) R[n] += w * c[n];
    } else {
      const Lanes w = j < odds ? Lanes{} + series.sine[j] : Lanes{};
#pragma GCC unroll 4
      for (std::size_t n = 0; n < N; n++) M[n] -= w * c[n];
    }
    const Lanes top = c[N - 1];
#pragma GCC unroll 4
    for (std::size_t n = N - 1; n > 0; n--) c[n] = c[n - 1] + top * s[n];
    c[0] = top * s[0];
  }
#pragma GCC unroll 16
  for (std::size_t e = 0; e < N * N; e++) {
    Lanes r = R[1] * x.re[e] - M[1] * x.im[e] + R[2] * y.re[e] - M[2] * y.im[e];
    Lanes m = R[1] * x.im[e] + M[1] * x.re[e] + R[2] * y.im[e] + M[2] * y.re[e];
    if constexpr (N == 4) {
      r += R[3] * z.re[e] - M[3] * z.im[e];
      m += R[3] * z.im[e] + M[3] * z.re[e];
    }
    re[e] = r;
    im[e] = m;
  }
#pragma GCC unroll 4
  for (std::size_t i = 0; i < N; i++) {
    re[i * N + i] += R[0];
    im[i * N + i] += M[0];
  }
}

// The propagators of up to four steps at once, one in each lane, from their Hamiltonians h:
// a lane whose polynomials are shorter than another's starts its sums at its own highest
// block, so that it meets exactly the operations of its single step. A lane over the radius
// limit (or unused) runs on X = 0 and is not written.
template <std::size_t N>
[[gnu::always_inline]] inline unsigned taylor_of_lanes(Matrix<complex>* U,
                                                       const Hermitian<Lanes, N>& h,
                                                       const double* dt, std::size_t count,
                                                       double* angles) {
  constexpr std::size_t L = taylor_batch;
  const Series& series = series_tables();
  const Lanes theta = Lanes{two_pi * dt[0], count > 1 ? two_pi * dt[1] : 0.0,
                            count > 2 ? two_pi * dt[2] : 0.0, count > 3 ? two_pi * dt[3] : 0.0};
  Hermitian<Lanes, N> x;
  Lanes mean, radius;
  prepare_lanes(x, mean, radius, h, theta);
  long long even[L] = {}, odd[L] = {}, ctop[L] = {}, stop[L] = {}, kept[L] = {};
  // The least number of terms whose radius reaches each lane's: one more than the number of
  // radii below it, the radii rising with the terms (counted in every lane at once).
  LaneMask below{};
  for (std::size_t t = 1; t <= most_terms; t++) {
    const LaneMask under = Lanes{} + series.radius[t] < radius;
    if (!(under[0] | under[1] | under[2] | under[3])) break;  // and so for every larger t
    below += under;
  }
  unsigned done = 0;
  std::size_t cblocks = 1, sblocks = 0, most = 1;
  for (std::size_t l = 0; l < L; l++) {
    std::size_t terms = 1;
    const double r = radius[l];
    if (l < count && r <= series_propagator_norm_limit) {
      done |= 1u << l;
      kept[l] = -1;
      terms = static_cast<std::size_t>(1 - below[l]);
    }
    if (terms > most) most = terms;
    even[l] = static_cast<long long>(even_terms(terms));
    odd[l] = static_cast<long long>(odd_terms(terms));
    ctop[l] = static_cast<long long>(blocks_of(even_terms(terms))) - 1;
    stop[l] = static_cast<long long>(blocks_of(odd_terms(terms))) - 1;
    if (blocks_of(even_terms(terms)) > cblocks) cblocks = blocks_of(even_terms(terms));
    if (blocks_of(odd_terms(terms)) > sblocks) sblocks = blocks_of(odd_terms(terms));
  }
  if (done == 0) return 0;
  const LaneMask evens = LaneMask{even[0], even[1], even[2], even[3]};
  const LaneMask odds = LaneMask{odd[0], odd[1], odd[2], odd[3]};
  const LaneMask ctops = LaneMask{ctop[0], ctop[1], ctop[2], ctop[3]};
  const LaneMask stops = LaneMask{stop[0], stop[1], stop[2], stop[3]};
  const LaneMask has_sine = odds > 0;
  if (done != (1u << L) - 1) {
    const LaneMask keep = LaneMask{kept[0], kept[1], kept[2], kept[3]};
    for (std::size_t e = 0; e < N * N; e++) {
      x.re[e] = keep ? x.re[e] : Lanes{};
      x.im[e] = keep ? x.im[e] : Lanes{};
    }
  }
  Lanes re[N * N], im[N * N];
  if constexpr (N == 3 || N == 4) {
    cayley_hamilton(re, im, x, evens, odds, most);
  } else {
    // Each lane's coefficients, those beyond its own terms zero (the vectors are built in
    // registers: lanes written one by one and read as a vector stall the loads).
    Lanes qc[most_terms], qs[most_terms];
    for (std::size_t j = 0; j < 3 * cblocks; j++)
      qc[j] = static_cast<long long>(j) < evens ? Lanes{} + series.cosine[j] : Lanes{};
    for (std::size_t j = 0; j < 3 * sblocks; j++)
      qs[j] = static_cast<long long>(j) < odds ? Lanes{} + series.sine[j] : Lanes{};
    Hermitian<Lanes, N> y, y2, y3, c, s, sine;
    product(y, x, x);
    product(y2, y, y);
    product(y3, y2, y);  // read by polynomials of several blocks only, but rarely not needed
    polynomial(c, qc, cblocks, ctops, y, y2, y3);
    if (sblocks > 0) {
      polynomial(s, qs, sblocks, stops, y, y2, y3);
      product(sine, x, s);
#pragma GCC unroll 16
      for (std::size_t e = 0; e < N * N; e++) {
        sine.re[e] = has_sine ? sine.re[e] : Lanes{};
        sine.im[e] = has_sine ? sine.im[e] : Lanes{};
      }
    } else {
#pragma GCC unroll 16
      for (std::size_t e = 0; e < N * N; e++) sine.re[e] = sine.im[e] = Lanes{};
    }
#pragma GCC unroll 16
    for (std::size_t e = 0; e < N * N; e++) {
      re[e] = c.re[e] + sine.im[e];
      im[e] = c.im[e] - sine.re[e];
    }
  }
  const Lanes angle = -theta * mean;
  for (std::size_t l = 0; l < count; l++) {
    if (!(done & (1u << l))) continue;
    U[l].create(static_cast<long>(N), static_cast<long>(N));
    complex* const u = U[l].vector();
    if (angles) {
      angles[l] = angle[l];
#pragma GCC unroll 16
      for (std::size_t e = 0; e < N * N; e++) u[e] = complex(re[e][l], im[e][l]);
    } else {
      const complex phase = expi(angle[l]);
      for (std::size_t e = 0; e < N * N; e++) u[e] = phase * complex(re[e][l], im[e][l]);
    }
  }
  return done;
}

template <std::size_t N>
[[gnu::always_inline]] inline unsigned taylor_lanes(Matrix<complex>* U,
                                                    const Matrix<complex>* const* H,
                                                    const double* dt, std::size_t count) {
  Hermitian<Lanes, N> h;
  load_lanes(h, H, count);
  return taylor_of_lanes(U, h, dt, count, nullptr);
}

template <std::size_t N>
[[gnu::always_inline]] inline unsigned taylor_sum_lanes(Matrix<complex>* U, const complex* const* T,
                                                        std::size_t terms, const complex* factors,
                                                        const double* dt, std::size_t count,
                                                        double* angles) {
  Hermitian<Lanes, N> h;
  sum_lanes(h, T, terms, factors, count);
  return taylor_of_lanes(U, h, dt, count, angles);
}

// One step: three and four states through the lanes (a single lane used), whose sums differ
// from the larger sizes', so that a step has the bits of the same step in a batch.
template <std::size_t N>
[[gnu::always_inline]] inline bool single_step(Matrix<complex>& U, const Matrix<complex>& H,
                                               double dt) {
  if constexpr (N == 3 || N == 4) {
    const Matrix<complex>* const steps[1] = {&H};
    return taylor_lanes<N>(&U, steps, &dt, 1) != 0;
  } else {
    return taylor<N>(U, H, dt);
  }
}

// real_taylor_propagator for N = 3 or 4: the recurrences of cayley_hamilton on one real step.
template <std::size_t N>
[[gnu::always_inline]] inline bool real_cayley_hamilton(Matrix<complex>& U, const double* h,
                                                        double dt) {
  static_assert(N == 3 || N == 4);
  const double theta = two_pi * dt;
  double mean = 0.0;
#pragma GCC unroll 16
  for (std::size_t i = 0; i < N; i++) mean += h[i * N + i];
  mean /= static_cast<double>(N);
  double x[N * N];
#pragma GCC unroll 16
  for (std::size_t i = 0; i < N; i++) {
    x[i * N + i] = theta * (h[i * N + i] - mean);
#pragma GCC unroll 16
    for (std::size_t j = i + 1; j < N; j++) x[i * N + j] = x[j * N + i] = theta * h[i * N + j];
  }
  double radius = 0.0;
#pragma GCC unroll 16
  for (std::size_t i = 0; i < N; i++) {
    double row = 0.0;
#pragma GCC unroll 16
    for (std::size_t j = 0; j < N; j++) row += std::fabs(x[i * N + j]);
    if (row > radius || row != row) radius = row;  // a NaN is kept, and refused
  }
  if (!(radius <= series_propagator_norm_limit)) return false;
  const Series& series = series_tables();
  std::size_t terms = 1;
  while (series.radius[terms] < radius) terms++;
  // X^2 and X^3, symmetric (polynomials in X): the upper triangles summed, then mirrored.
  double y[N * N], z[N * N];
#pragma GCC unroll 16
  for (std::size_t i = 0; i < N; i++)
#pragma GCC unroll 16
    for (std::size_t j = i; j < N; j++) {
      double e = 0.0;
#pragma GCC unroll 16
      for (std::size_t k = 0; k < N; k++) e += x[i * N + k] * x[k * N + j];
      y[i * N + j] = y[j * N + i] = e;
    }
  if constexpr (N == 4) {
#pragma GCC unroll 16
    for (std::size_t i = 0; i < N; i++)
#pragma GCC unroll 16
      for (std::size_t j = i; j < N; j++) {
        double e = 0.0;
#pragma GCC unroll 16
        for (std::size_t k = 0; k < N; k++) e += x[i * N + k] * y[k * N + j];
        z[i * N + j] = z[j * N + i] = e;
      }
  }
  double t2 = 0.0, t3 = 0.0, t4 = 0.0;
#pragma GCC unroll 16
  for (std::size_t i = 0; i < N; i++) t2 += y[i * N + i];
#pragma GCC unroll 16
  for (std::size_t e = 0; e < N * N; e++) {
    t3 += x[e] * y[e];
    if constexpr (N == 4) t4 += y[e] * y[e];
  }
  double s[N] = {};
  if constexpr (N == 3) {
    s[0] = t3 * (1.0 / 3.0);
    s[1] = t2 * 0.5;
  } else {
    s[0] = t4 * 0.25 - t2 * t2 * 0.125;
    s[1] = t3 * (1.0 / 3.0);
    s[2] = t2 * 0.5;
  }
  // c: X^k in powers of X below N; R + i M: the sum so far of (-i)^k / k! X^k.
  double c[N] = {}, R[N] = {}, M[N] = {};
  c[0] = 1.0;
  for (std::size_t k = 0; k < terms; k++) {
    if (k % 2 == 0) {
      const double w = series.cosine[k / 2];
#pragma GCC unroll 16
      for (std::size_t n = 0; n < N; n++) R[n] += w * c[n];
    } else {
      const double w = series.sine[k / 2];
#pragma GCC unroll 16
      for (std::size_t n = 0; n < N; n++) M[n] -= w * c[n];
    }
    const double top = c[N - 1];
#pragma GCC unroll 16
    for (std::size_t n = N - 1; n > 0; n--) c[n] = c[n - 1] + top * s[n];
    c[0] = top * s[0];
  }
  const complex phase = expi(-theta * mean);
  U.create(static_cast<long>(N), static_cast<long>(N));
  complex* const u = U.vector();
#pragma GCC unroll 16
  for (std::size_t e = 0; e < N * N; e++) {
    double r = R[1] * x[e] + R[2] * y[e], m = M[1] * x[e] + M[2] * y[e];
    if constexpr (N == 4) {
      r += R[3] * z[e];
      m += M[3] * z[e];
    }
    if (e % (N + 1) == 0) {
      r += R[0];
      m += M[0];
    }
    u[e] = phase * complex(r, m);
  }
  return true;
}

// The series compiled for SSE2 and for AVX2, picked at run time; fused multiply-adds stay
// off so that both give the same bits.
using Form = bool (*)(Matrix<complex>&, const Matrix<complex>&, double);
using LanesForm = unsigned (*)(Matrix<complex>*, const Matrix<complex>* const*, const double*,
                               std::size_t);
using SumForm = unsigned (*)(Matrix<complex>*, const complex* const*, std::size_t, const complex*,
                             const double*, std::size_t, double*);

template <std::size_t N>
[[gnu::optimize("fp-contract=off")]] bool taylor_sse2(Matrix<complex>& U, const Matrix<complex>& H,
                                                      double dt) {
  return single_step<N>(U, H, dt);
}

template <std::size_t N>
[[gnu::optimize("fp-contract=off")]] unsigned taylor_lanes_sse2(Matrix<complex>* U,
                                                                const Matrix<complex>* const* H,
                                                                const double* dt,
                                                                std::size_t count) {
  return taylor_lanes<N>(U, H, dt, count);
}

template <std::size_t N>
[[gnu::optimize("fp-contract=off")]] unsigned taylor_sum_sse2(
    Matrix<complex>* U, const complex* const* T, std::size_t terms, const complex* factors,
    const double* dt, std::size_t count, double* angles) {
  return taylor_sum_lanes<N>(U, T, terms, factors, dt, count, angles);
}

#if defined(__x86_64__)
template <std::size_t N>
[[gnu::target("avx2"), gnu::optimize("fp-contract=off")]] bool taylor_avx2(Matrix<complex>& U,
                                                                           const Matrix<complex>& H,
                                                                           double dt) {
  return single_step<N>(U, H, dt);
}

template <std::size_t N>
[[gnu::target("avx2"), gnu::optimize("fp-contract=off")]] unsigned taylor_lanes_avx2(
    Matrix<complex>* U, const Matrix<complex>* const* H, const double* dt, std::size_t count) {
  return taylor_lanes<N>(U, H, dt, count);
}

template <std::size_t N>
[[gnu::target("avx2"), gnu::optimize("fp-contract=off")]] unsigned taylor_sum_avx2(
    Matrix<complex>* U, const complex* const* T, std::size_t terms, const complex* factors,
    const double* dt, std::size_t count, double* angles) {
  return taylor_sum_lanes<N>(U, T, terms, factors, dt, count, angles);
}
#endif

// The kernels of each size for a vector width (2 or 4 doubles).
struct Forms {
  Form of_size[taylor_propagator_limit + 1] = {};
  LanesForm lanes_of_size[taylor_propagator_limit + 1] = {};
  SumForm sum_of_size[taylor_propagator_limit + 1] = {};

  template <std::size_t... n>
  void fill_sse2(std::index_sequence<n...>) {
    ((of_size[n + 3] = &taylor_sse2<n + 3>), ...);
    ((lanes_of_size[n + 3] = &taylor_lanes_sse2<n + 3>), ...);
    ((sum_of_size[n + 3] = &taylor_sum_sse2<n + 3>), ...);
  }
#if defined(__x86_64__)
  template <std::size_t... n>
  void fill_avx2(std::index_sequence<n...>) {
    ((of_size[n + 3] = &taylor_avx2<n + 3>), ...);
    ((lanes_of_size[n + 3] = &taylor_lanes_avx2<n + 3>), ...);
    ((sum_of_size[n + 3] = &taylor_sum_avx2<n + 3>), ...);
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

bool real_taylor_propagator(Matrix<complex>& U, const Matrix<double>& H, double dt) {
  if (H.empty() || H.rows() != H.cols()) return false;
  switch (H.rows()) {
    case 3:
      return real_cayley_hamilton<3>(U, H.vector(), dt);
    case 4:
      return real_cayley_hamilton<4>(U, H.vector(), dt);
    default:
      return false;
  }
}

unsigned taylor_propagators(Matrix<complex>* U, const Matrix<complex>* const* H, const double* dt,
                            std::size_t count) {
  if (count == 0 || count > taylor_batch) return 0;
  const std::size_t n = H[0]->rows();
  if (n < 3 || n > taylor_propagator_limit) return 0;
  for (std::size_t l = 0; l < count; l++)
    if (H[l]->rows() != n || H[l]->cols() != n) return 0;
  return forms().lanes_of_size[n](U, H, dt, count);
}

unsigned taylor_propagators(Matrix<complex>* U, std::size_t n, const complex* const* T,
                            std::size_t terms, const complex* factors, const double* dt,
                            std::size_t count, double* angles) {
  if (count == 0 || count > taylor_batch || terms == 0 || terms > taylor_sum_terms_limit) return 0;
  if (n < 3 || n > taylor_propagator_limit) return 0;
  return forms().sum_of_size[n](U, T, terms, factors, dt, count, angles);
}

}  // namespace korvex
