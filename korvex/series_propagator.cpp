// The propagator of a real symmetric Hamiltonian by the cosine and sine series.
#include "korvex/series_propagator"

#include <algorithm>
#include <cmath>
#include <limits>

#include "korvex/Exceptions"
#include "korvex/detail/angles.h"
#include "korvex/detail/cblas_binding.h"
#include "korvex/multiply"

namespace korvex {

std::size_t series_propagator_from = 5;

namespace {

using detail::two_pi;
constexpr std::size_t most_series_terms = 16;

// 1/k! for k = 0 .. 2 most_series_terms + 1.
struct InverseFactorials {
  double value[2 * most_series_terms + 2];
  InverseFactorials() {
    value[0] = 1.0;
    for (std::size_t k = 1; k < 2 * most_series_terms + 2; k++) value[k] = value[k - 1] / double(k);
  }
};

const InverseFactorials& inverse_factorials() {
  static const InverseFactorials table;
  return table;
}

// x = f h element by element, and the largest row sum of magnitudes of x (its 1-norm, x
// being symmetric; the infinity norm, as good a bound of its powers, were it not); NaN when
// an element is NaN. One pass, row by row.
double scale_and_norm(Matrix<double>& x, const Matrix<double>& h, double f) {
  const std::size_t n = h.rows();
  double largest = 0.0;
  bool nan = false;
  for (std::size_t i = 0; i < n; i++) {
    const double* const hi = h.vector() + i * n;
    double* const xi = x.vector() + i * n;
    double sum = 0.0;
    for (std::size_t j = 0; j < n; j++) {
      xi[j] = f * hi[j];
      sum += std::fabs(xi[j]);
    }
    nan = nan || std::isnan(sum);
    largest = std::max(largest, sum);
  }
  return nan ? std::numeric_limits<double>::quiet_NaN() : largest;
}

// From this many states the products of the series, all of them products of two commuting
// symmetric matrices (polynomials in X) and so symmetric, form only their lower triangle
// and mirror it: a square by dsyrk, the others by dgemm over block rows, each up to the
// diagonal. The block rows start at multiples of 8 rows (the kernel's tile of the result's
// columns in dgemm's column-major view) and hold about 40 rows, 56 from 300 states on
// (bench/README.md has the measurements).
constexpr std::size_t symmetric_products_from = 32;

std::size_t symmetric_block_rows(std::size_t n) { return n < 300 ? 40 : 56; }

// The first row of block row q of blocks over n rows: q n / blocks rounded to a multiple of 8,
// 0 and n at the ends.
std::size_t block_row_start(std::size_t q, std::size_t blocks, std::size_t n) {
  if (q == 0) return 0;
  if (q == blocks) return n;
  return (q * n / blocks + 4) / 8 * 8;
}

// a(i, j) = a(j, i) for i < j: the lower triangle mirrored, in tiles for the cache.
void mirror_lower(Matrix<double>& a) {
  const std::size_t n = a.rows(), t = 32;
  double* const v = a.vector();
  for (std::size_t i0 = 0; i0 < n; i0 += t)
    for (std::size_t j0 = i0; j0 < n; j0 += t) {
      const std::size_t i1 = std::min(n, i0 + t), j1 = std::min(n, j0 + t);
      for (std::size_t i = i0; i < i1; i++)
        for (std::size_t j = std::max(j0, i + 1); j < j1; j++) v[i * n + j] = v[j * n + i];
    }
}

// dest = a b, or dest += a b when accumulating, for commuting symmetric a and b of n >=
// symmetric_products_from states: the block rows of the lower triangle, then its mirror.
void symmetric_product(Matrix<double>& dest, const Matrix<double>& a, const Matrix<double>& b,
                       bool accumulate) {
  const std::size_t n = a.rows(), rows = symmetric_block_rows(n);
  const std::size_t blocks = std::max<std::size_t>(2, (n + rows - 1) / rows);
  for (std::size_t q = 0; q < blocks; q++) {
    const std::size_t r0 = block_row_start(q, blocks, n), r1 = block_row_start(q + 1, blocks, n);
    if (r1 == r0) continue;
    detail::cblas::gemm(false, false, int(r1 - r0), int(r1), int(n), a.vector() + r0 * n, int(n),
                        b.vector(), int(n), accumulate, dest.vector() + r0 * n, int(n));
  }
  mirror_lower(dest);
}

// dest = a a for a symmetric a: the lower triangle by dsyrk, then its mirror.
void symmetric_square(Matrix<double>& dest, const Matrix<double>& a) {
  const int n = int(a.rows());
  dest.create(n, n);
  detail::cblas::syrk_lower(n, n, a.vector(), n, false, dest.vector(), n);
  mirror_lower(dest);
}

// The Horner steps in Y^s of a polynomial of degree m >= 1 in Y: the top chunk holds up to
// s + 1 coefficients (Y^s itself among its powers), each chunk below it s.
std::size_t horner_steps(std::size_t s, std::size_t m) { return (m - 1) / s; }

// The products that powers Y .. Y^s and the Horner steps of both series take for m terms
// (plus one for S).
std::size_t products(std::size_t s, std::size_t m) { return s + 2 * horner_steps(s, m); }

}  // namespace

std::size_t series_propagator_terms(double theta) {
  const double bound = series_remainder_bound;
  const double* const inverse = inverse_factorials().value;
  for (std::size_t m = 1; m < most_series_terms; m++) {
    const std::size_t k = 2 * m + 2;
    if (std::pow(theta, double(k)) * inverse[k] / (1.0 - theta / double(k + 1)) <= bound) return m;
  }
  return most_series_terms;
}

void SeriesPropagator::combine(Matrix<double>& even, const double* a, Matrix<double>& odd,
                               const double* b, std::size_t count) {
  const std::size_t n = X_.rows(), size = n * n;
  double* const d = even.vector();
  double* const e = odd.vector();
  const double* const y1 = count > 1 ? powers_[1].vector() : nullptr;
  const double* const y2 = count > 2 ? powers_[2].vector() : nullptr;
  const double* const y3 = count > 3 ? powers_[3].vector() : nullptr;
  const double* const y4 = count > 4 ? powers_[4].vector() : nullptr;
  // One loop per count (at most step_ + 1 <= 5 terms), so that each vectorises; both sums
  // in one pass over the powers.
  switch (count) {
    case 1:
      std::fill(d, d + size, 0.0);
      std::fill(e, e + size, 0.0);
      break;
    case 2:
      for (std::size_t k = 0; k < size; k++) {
        d[k] = a[1] * y1[k];
        e[k] = b[1] * y1[k];
      }
      break;
    case 3:
      for (std::size_t k = 0; k < size; k++) {
        d[k] = a[1] * y1[k] + a[2] * y2[k];
        e[k] = b[1] * y1[k] + b[2] * y2[k];
      }
      break;
    case 4:
      for (std::size_t k = 0; k < size; k++) {
        d[k] = a[1] * y1[k] + a[2] * y2[k] + a[3] * y3[k];
        e[k] = b[1] * y1[k] + b[2] * y2[k] + b[3] * y3[k];
      }
      break;
    default:
      for (std::size_t k = 0; k < size; k++) {
        d[k] = a[1] * y1[k] + a[2] * y2[k] + a[3] * y3[k] + a[4] * y4[k];
        e[k] = b[1] * y1[k] + b[2] * y2[k] + b[3] * y3[k] + b[4] * y4[k];
      }
      break;
  }
  for (std::size_t i = 0; i < n; i++) {
    d[i * n + i] += a[0];
    e[i * n + i] += b[0];
  }
}

void SeriesPropagator::horner_step(Matrix<double>& work, const Matrix<double>& dest) {
  const std::size_t n = X_.rows();
  if (n >= symmetric_products_from)
    symmetric_product(work, dest, powers_[step_], true);
  else
    detail::cblas::gemm(false, false, int(n), int(n), int(n), dest.vector(), int(n),
                        powers_[step_].vector(), int(n), true, work.vector(), int(n));
}

void SeriesPropagator::evaluate(const double* a, const double* b, std::size_t m) {
  const std::size_t s = step_;
  const std::size_t steps = horner_steps(s, m);
  const std::size_t last = steps * s;  // the first coefficient of the top chunk
  const long n = static_cast<long>(X_.rows());
  even_.create(n, n);
  odd_.create(n, n);
  work_.create(n, n);
  odd_work_.create(n, n);
  combine(even_, a + last, odd_, b + last, m + 1 - last);
  for (std::size_t q = steps; q-- > 0;) {
    // work = B_q + dest Y^s: the chunk first, the product added by dgemm.
    combine(work_, a + q * s, odd_work_, b + q * s, s);
    horner_step(work_, even_);
    horner_step(odd_work_, odd_);
    even_.swap(work_);
    odd_.swap(odd_work_);
  }
}

bool SeriesPropagator::operator()(Matrix<complex>& U, const Matrix<double>& H, double dt) {
  if (!step(H, dt)) return false;
  const std::size_t n = H.rows();
  U.create(static_cast<long>(n), static_cast<long>(n));
  complex* const u = U.vector();
  const double* const c = even_.vector();
  const double* const s = sine_.vector();
  for (std::size_t e = 0; e < n * n; e++) u[e] = complex(c[e], -s[e]);
  return true;
}

void SeriesPropagator::apply(Matrix<double>& Vr, Matrix<double>& Vi) {
  const std::size_t n = even_.rows();
  if (Vr.rows() != n || Vr.cols() != n || Vi.rows() != n || Vi.cols() != n)
    throw Mismatch("SeriesPropagator::apply");
  const long l = static_cast<long>(n);
  // odd_ and the two work matrices are free once S is formed.
  odd_.create(l, l);
  work_.create(l, l);
  odd_work_.create(l, l);
  const double* const c = even_.vector();
  const double* const s = sine_.vector();
  double* const r = Vr.vector();
  double* const i = Vi.vector();
  double* const difference = odd_.vector();  // C - S
  double* const sum = work_.vector();        // Vr + Vi
  double* const turned = odd_work_.vector(); // Vi - Vr
  for (std::size_t e = 0; e < n * n; e++) {
    difference[e] = c[e] - s[e];
    sum[e] = r[e] + i[e];
    turned[e] = i[e] - r[e];
  }
  // Vi is free once the sums are formed: (C - S) Vr goes there, and a copy of it to Vr.
  const int m = static_cast<int>(n);
  detail::cblas::gemm(false, false, m, m, m, difference, m, r, m, false, i, m);
  std::copy(i, i + n * n, r);
  detail::cblas::gemm(false, false, m, m, m, s, m, sum, m, true, r, m);
  detail::cblas::gemm(false, false, m, m, m, c, m, turned, m, true, i, m);
}

bool SeriesPropagator::step(const Matrix<double>& H, double dt) {
  if (H.empty()) throw Undefined("SeriesPropagator");
  if (!H.issquare()) throw NotSquare("SeriesPropagator");
  const std::size_t n = H.rows();
  X_.create(static_cast<long>(n), static_cast<long>(n));
  const double theta = scale_and_norm(X_, H, two_pi * dt);
  if (!(theta <= series_propagator_norm_limit)) return false;
  const std::size_t m = series_propagator_terms(theta);

  step_ = 1;
  for (std::size_t s = 2; s <= std::min<std::size_t>(m, 4); s++)  // combine takes s + 1 <= 5
    if (products(s, m) < products(step_, m)) step_ = s;
  const bool symmetric = n >= symmetric_products_from;
  if (symmetric) {
    symmetric_square(powers_[1], X_);
    for (std::size_t r = 2; r <= step_; r++) {
      if (r % 2 == 0) {
        symmetric_square(powers_[r], powers_[r / 2]);
      } else {
        powers_[r].create(long(n), long(n));
        symmetric_product(powers_[r], powers_[r - 1], powers_[1], false);
      }
    }
  } else {
    multiply(powers_[1], X_, X_);
    for (std::size_t r = 2; r <= step_; r++) multiply(powers_[r], powers_[r - 1], powers_[1]);
  }

  // The coefficients (-1)^j / (2j)! and (-1)^j / (2j + 1)!.
  const double* const inverse = inverse_factorials().value;
  double even[most_series_terms + 1], odd[most_series_terms + 1];
  for (std::size_t j = 0; j <= m; j++) {
    const double sign = j % 2 ? -1.0 : 1.0;
    even[j] = sign * inverse[2 * j];
    odd[j] = sign * inverse[2 * j + 1];
  }
  evaluate(even, odd, m);
  if (symmetric) {
    sine_.create(long(n), long(n));
    symmetric_product(sine_, X_, odd_, false);
  } else {
    multiply(sine_, X_, odd_);
  }
  return true;
}

}  // namespace korvex
