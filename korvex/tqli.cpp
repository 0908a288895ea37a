// Implicitly shifted QL iteration on a symmetric tridiagonal matrix, shared by the real and
// complex Hermitian solvers.
#include "korvex/tqli"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <utility>

#include "korvex/Exceptions"
#include "korvex/ScratchList"
#include "korvex/eigensystem_checks"
#include "korvex/eigensystem_control"

namespace korvex {

namespace {

struct ConvergenceConstants {
  double sigma;  // safe minimum
  double eps2;   // machine precision squared
};

const ConvergenceConstants& convergence_constants() {
  static const ConvergenceConstants constants{dlamch('s'), dlamch('e') * dlamch('e')};
  return constants;
}

using detail::throw_mismatch;

template <class Z>
[[noreturn, gnu::noinline, gnu::cold]] void fail(const Matrix<Z>& start, const char* form,
                                                 std::size_t limit) {
  if (eigensystem_control.verbose) dump_matrix(start, "tqliDump");
  char message[256];
  std::snprintf(message, sizeof message, "tqli (%s) failed after %zu iterations", form, limit);
  throw Failed(message);
}

// The plane rotations of the iteration act on pairs of columns of z. They are applied to
// the transpose, held in z itself while the iteration runs, so that a rotation walks two
// contiguous rows and the rows of the transformation go through it side by side (vector
// lanes and independent chains) instead of one long chain per row.
template <class Z>
void transpose_in_place(Matrix<Z>& z) {
  const std::size_t n = z.rows();
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t j = i + 1; j < n; j++) std::swap(z(i, j), z(j, i));
}

// Applies the rotations of one sweep, i = high-1 down to low, to rows i and i+1 of the
// transposed transformation zt (rows of length doubles; a complex row is its real and
// imaginary parts side by side, which the real rotations treat alike). A strip of columns
// goes through every rotation before the next strip, the rotated lower row carried in
// registers; every element receives exactly the arithmetic of rotating whole rows one
// rotation after the other.
void rotate_rows(double* zt, std::size_t length, std::size_t low, std::size_t high,
                 const double* sines, const double* cosines) {
  // Four vectors of two doubles: the lanes, unaligned loads and stores.
  typedef double pair __attribute__((vector_size(16), aligned(8)));
  constexpr std::size_t vectors = 4, strip = 2 * vectors;
  std::size_t k = 0;
  for (; k + strip <= length; k += strip) {
    pair upper[vectors];
    const pair* const top = reinterpret_cast<const pair*>(zt + high * length + k);
    for (std::size_t j = 0; j < vectors; j++) upper[j] = top[j];
    for (std::size_t i = high; i-- > low;) {
      const double s = sines[i];
      const double c = cosines[i];
      pair* const row = reinterpret_cast<pair*>(zt + i * length + k);
      pair* const below = reinterpret_cast<pair*>(zt + (i + 1) * length + k);
      for (std::size_t j = 0; j < vectors; j++) {
        const pair x = row[j];
        below[j] = s * x + c * upper[j];
        upper[j] = c * x - s * upper[j];
      }
    }
    pair* const bottom = reinterpret_cast<pair*>(zt + low * length + k);
    for (std::size_t j = 0; j < vectors; j++) bottom[j] = upper[j];
  }
  for (; k < length; k++) {
    double upper = zt[high * length + k];
    for (std::size_t i = high; i-- > low;) {
      const double s = sines[i];
      const double c = cosines[i];
      const double x = zt[i * length + k];
      zt[(i + 1) * length + k] = s * x + c * upper;
      upper = c * x - s * upper;
    }
    zt[low * length + k] = upper;
  }
}

template <class Z>
void rotate_rows(Matrix<Z>& zt, std::size_t low, std::size_t high, const double* sines,
                 const double* cosines) {
  const std::size_t length = zt.cols() * (sizeof(Z) / sizeof(double));
  rotate_rows(reinterpret_cast<double*>(zt.vector()), length, low, high, sines, cosines);
}

// d and e (e[i] coupling rows i and i+1, e[n-1] = 0) of size n.
template <class Z>
void iterate(double* d, double* e, std::size_t n, Matrix<Z>& z, const char* form) {
  const ConvergenceConstants& constants = convergence_constants();
  const std::size_t limit = eigensystem_maxiterations(n);
  Matrix<Z> start;
  if (eigensystem_control.verbose) start = z;
  ScratchList<double, 96> sines(static_cast<long>(n));
  ScratchList<double, 96> cosines(static_cast<long>(n));

  transpose_in_place(z);
  std::size_t total = 0;
  for (std::size_t l = 0; l < n; l++) {
    for (;;) {
      std::size_t m = l;
      for (; m + 1 < n; m++)
        if (e[m] * e[m] <= std::fabs(d[m] * d[m + 1]) * constants.eps2 + constants.sigma) break;
      if (m == l) break;
      if (limit < total) {
        transpose_in_place(z);
        fail(start, form, limit);
      }

      double g = (d[l + 1] - d[l]) / (2.0 * e[l]);
      double r = std::sqrt(g * g + 1.0);
      g = d[m] - d[l] + e[l] / (g + (g >= 0.0 ? r : -r));
      double s = 1.0, c = 1.0, p = 0.0;
      std::size_t i = m;
      bool deflated = false;
      while (i-- > l) {
        const double f = s * e[i];
        const double b = c * e[i];
        if (f == 0.0 && g == 0.0) {
          // No rotation of zero length: the element below is now zero.
          e[i + 1] = 0.0;
          d[i + 1] -= p;
          e[m] = 0.0;
          deflated = true;
          break;
        }
        if (std::fabs(f) >= std::fabs(g)) {
          const double t = g / f;
          r = std::sqrt(t * t + 1.0);
          e[i + 1] = f * r;
          s = 1.0 / r;
          c = t * s;
        } else {
          const double t = f / g;
          r = std::sqrt(t * t + 1.0);
          e[i + 1] = g * r;
          c = 1.0 / r;
          s = t * c;
        }
        g = d[i + 1] - p;
        r = (d[i] - g) * s + 2.0 * c * b;
        p = s * r;
        d[i + 1] = g + p;
        g = c * r - b;
        sines[i] = s;
        cosines[i] = c;
      }
      const std::size_t low = deflated ? i + 1 : l;
      if (low < m) rotate_rows(z, low, m, sines.vector(), cosines.vector());
      if (!deflated) {
        d[l] -= p;
        e[l] = g;
        e[m] = 0.0;
      }
      total++;
    }
  }
  transpose_in_place(z);
  if (eigensystem_control.verbose) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "tqli (%s) complete in %zu iterations (convergence check: %s)\n", form, total,
                  "LAPACK");
    std::cout << line;
  }
}

}  // namespace

void tqli(BaseList<double> d, BaseList<double> e, Matrix<double>& z) {
  if (!z.issquare()) throw NotSquare("tqli");
  const std::size_t n = z.rows();
  if (d.size() != n || e.size() != n) throw_mismatch("tqli");
  if (n <= 1) return;
  for (std::size_t i = 1; i < n; i++) e[i - 1] = e[i];
  e[n - 1] = 0.0;
  iterate(d.vector(), e.vector(), n, z, "real");
}

void tqli(const Matrix<complex>& t, BaseList<double> eigenvalues, Matrix<complex>& z) {
  if (!t.issquare()) throw NotSquare("tqli");
  const std::size_t n = t.rows();
  if (eigenvalues.size() != n || z.rows() != n || z.cols() != n) throw_mismatch("tqli");
  for (std::size_t j = n; j-- > 0;) eigenvalues[j] = t(j, j).re;
  ScratchList<double, 96> e(static_cast<long>(n));
  for (std::size_t j = 0; j + 1 < n; j++) e[j] = t(j, j + 1).re;
  if (n) e[n - 1] = 0.0;
  iterate(eigenvalues.vector(), e.vector(), n, z, "complex");
}

}  // namespace korvex
