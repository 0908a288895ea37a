// Householder tridiagonalisation of real symmetric and complex Hermitian matrices.
#include "korvex/householder"

#include <cmath>

#include "korvex/Exceptions"
#include "korvex/ScratchList"
#include "korvex/detail/element_ops.h"
#include "korvex/detail/storage_checks.h"

namespace korvex {

namespace {

using detail::throw_not_square;

using detail::throw_mismatch;

[[noreturn, gnu::noinline, gnu::cold]] void throw_invalid(const char* context) {
  throw InvalidParameter(context);
}

using detail::l1;
using detail::accurate_modulus;

}  // namespace

void tred2(Matrix<double>& a, BaseList<double> d, BaseList<double> e) {
  if (!a.issquare()) throw_not_square("tred2");
  const std::size_t n = a.rows();
  if (d.size() != n || e.size() != n) throw_mismatch("tred2");
  if (n < 2) throw_invalid("tred2");

  for (std::size_t i = n - 1; i >= 2; i--) {
    const std::size_t l = i - 1;
    double* const ai = a.row_start(i);
    double s = 0.0;
    for (std::size_t k = l; k-- > 0;) s += std::fabs(ai[k]);
    double h = 0.0;
    if (s == 0.0) {
      e[i] = ai[l];
    } else {
      const double scale = std::fabs(ai[l]) + s;
      for (std::size_t k = 0; k <= l; k++) {
        ai[k] /= scale;
        h += ai[k] * ai[k];
      }
      double f = ai[l];
      double g = f >= 0.0 ? -std::sqrt(h) : std::sqrt(h);
      e[i] = scale * g;
      h -= f * g;
      ai[l] = f - g;
      f = 0.0;
      for (std::size_t j = 0; j <= l; j++) {
        a(j, i) = ai[j] / h;
        g = 0.0;
        const double* const aj = a.row_start(j);
        for (std::size_t k = 0; k <= j; k++) g += aj[k] * ai[k];
        for (std::size_t k = j + 1; k <= l; k++) g += a(k, j) * ai[k];
        e[j] = g / h;
        f += e[j] * ai[j];
      }
      const double hh = f / (h + h);
      for (std::size_t j = 0; j <= l; j++) {
        f = ai[j];
        e[j] = g = e[j] - hh * f;
        double* const aj = a.row_start(j);
        for (std::size_t k = 0; k <= j; k++) aj[k] -= f * e[k] + g * ai[k];
      }
    }
    d[i] = h;
  }
  e[1] = a(1, 0);
  d[1] = 0.0;
  d[0] = 0.0;
  e[0] = 0.0;

  // The transformation, built from the stored reflections.
  for (std::size_t i = 0; i < n; i++) {
    double* const ai = a.row_start(i);
    if (i > 0 && d[i] != 0.0) {
      for (std::size_t j = 0; j < i; j++) {
        double g = 0.0;
        for (std::size_t k = 0; k < i; k++) g += ai[k] * a(k, j);
        for (std::size_t k = 0; k < i; k++) a(k, j) -= g * a(k, i);
      }
    }
    d[i] = ai[i];
    ai[i] = 1.0;
    for (std::size_t j = 0; j < i; j++) ai[j] = a(j, i) = 0.0;
  }
}

void hermitian_tred2(Matrix<complex>& a, Matrix<complex>& Q) {
  if (!a.issquare()) throw_not_square("hermitian_tred2");
  const std::size_t n = a.rows();
  Q.identity(static_cast<long>(n));
  if (n < 3) return;

  ScratchList<complex, 96> u(static_cast<long>(n));
  // The left products of one step, one per column.
  ScratchList<complex, 96> column_sums(static_cast<long>(n));
  for (std::size_t k = 0; k + 2 < n; k++) {
    double s = 0.0;
    for (std::size_t i = k + 2; i < n; i++) s += l1(a(i, k));
    if (!(s > 0.0)) continue;

    const complex w = a(k + 1, k);
    const double C = l1(w) + s;
    const double E = 1.0 / C;
    double H = 0.0;
    for (std::size_t i = k + 2; i < n; i++) H += norm(E * a(i, k));
    const double K = norm(E * w);
    const double alpha = C * std::sqrt(K + H);

    complex head(-alpha, 0.0);
    if (w.re != 0.0 || w.im != 0.0) {
      const double modulus = accurate_modulus(w);
      const double ratio = alpha / modulus;
      // A w far below alpha (a subnormal left by the step before) gives a ratio that
      // overflows: w adds nothing beside alpha then, and its phase is taken alone, divided
      // out part by part (the reciprocal of a subnormal overflows too).
      head = std::isfinite(ratio) ? (1.0 + ratio) * w
                                  : alpha * complex(w.re / modulus, w.im / modulus);
    }
    const double beta = std::sqrt(2.0 / (H + norm(E * head))) / C;
    for (std::size_t i = k + 2; i < n; i++) u[i] = beta * a(i, k);
    u[k + 1] = beta * head;

    // From the left, columns k..n-1: the sums over rows k+1.. in increasing row order.
    for (std::size_t j = k; j < n; j++) column_sums[j] = complex(0.0, 0.0);
    for (std::size_t i = k + 1; i < n; i++) {
      const complex ui = conj(u[i]);
      const complex* const ai = a.row_start(i);
      for (std::size_t j = k; j < n; j++) mla(column_sums[j], ui, ai[j]);
    }
    for (std::size_t i = k + 1; i < n; i++) {
      const complex ui = u[i];
      complex* const ai = a.row_start(i);
      for (std::size_t j = k; j < n; j++) ai[j] -= column_sums[j] * ui;
    }

    // From the right, rows k..n-1 (the rows above hold zeros in these columns).
    for (std::size_t l = k; l < n; l++) {
      complex* const al = a.row_start(l);
      complex g(0.0, 0.0);
      for (std::size_t m = k + 1; m < n; m++) mla(g, al[m], u[m]);
      for (std::size_t m = k + 1; m < n; m++) al[m] -= g * conj(u[m]);
    }

    // Accumulated into Q, every row.
    for (std::size_t l = 0; l < n; l++) {
      complex* const ql = Q.row_start(l);
      complex g(0.0, 0.0);
      for (std::size_t m = k + 1; m < n; m++) mla(g, ql[m], u[m]);
      for (std::size_t m = k + 1; m < n; m++) ql[m] -= g * conj(u[m]);
    }
  }
}

}  // namespace korvex
