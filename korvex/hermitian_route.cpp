// The eigenbasis of a normal matrix from the eigenvectors of a Hermitian function of it.
#include "korvex/detail/hermitian_route.h"

#include <cmath>
#include <cstddef>

#include "korvex/List"
#include "korvex/detail/lapack_binding.h"
#include "korvex/multiply"

namespace korvex::detail {

namespace {

// Finds an eigenbasis of a normal matrix U by diagonalising a Hermitian matrix built from it, (w U
// - (w U)^H) / 2i, of which every eigenvector of U is also an eigenvector. The converse fails when
// eigenvalues of that matrix, the sines, coincide, so Rayleigh quotients and residuals test the
// vectors against U itself. Runs of close sines with poor residuals are solved again as small
// blocks, and the resulting Q rotates their columns of V. The buffers are kept per thread and
// filled afresh before use.
struct RouteWork {
  lapack::hermitian_eigensolver solver;
  Matrix<complex> UV, B, Q;
  List<double> sines, residuals;
  List<complex> rotated;
};

RouteWork& route_work() {
  thread_local RouteWork work;
  return work;
}

// The columns from..from + p - 1 of V rotated by Q (p x p), row by row.
void rotate_columns(Matrix<complex>& V, std::size_t from, const Matrix<complex>& Q,
                    List<complex>& row) {
  const std::size_t n = V.rows(), p = Q.rows();
  row.create(static_cast<long>(p));
  for (std::size_t i = 0; i < n; i++) {
    complex* const v = V.row_start(i) + from;
    for (std::size_t b = 0; b < p; b++) {
      complex sum(0.0, 0.0);
      for (std::size_t a = 0; a < p; a++) mla(sum, v[a], Q(a, b));
      // The sums go to row first, because each of the p results needs all the old values in v.
      row(b) = sum;
    }
    for (std::size_t b = 0; b < p; b++) v[b] = row(b);
  }
}

}  // namespace

// U must be square and eigenvalues must hold n entries. A false return can come after V and
// eigenvalues have been overwritten, so their contents count only when it is true.
bool eigenbasis_through_hermitian(Matrix<complex>& V, BaseList<complex> eigenvalues,
                                  const Matrix<complex>& U, SchurBlockSolver solve_block) {
  const std::size_t n = U.rows();
  RouteWork& work = route_work();
  complex trace(0.0, 0.0);
  for (std::size_t i = 0; i < n; i++) trace += U(i, i);
  const double modulus = abs(trace);
  // Turns the trace onto the positive real axis: 3+4i has modulus 5 and gives w = 0.6-0.8i. A zero
  // trace has no phase, so w is then 1.
  const complex w = modulus > 0.0 ? conj(trace) * (1.0 / modulus) : complex(1.0, 0.0);

  // The lower triangle of A, column-major: d / 2i for d = w U(i, j) - conj(w U(j, i)).
  complex* const a = work.solver.matrix(int(n));
  for (std::size_t j = 0; j < n; j++)
    for (std::size_t i = j; i < n; i++) {
      const complex d = w * U(i, j) - conj(w * U(j, i));
      a[j * n + i] = complex(0.5 * d.im, -0.5 * d.re);
    }
  work.sines.create(static_cast<long>(n));
  if (work.solver.solve(int(n), work.sines.vector()) != 0) return false;
  V.create(static_cast<long>(n), static_cast<long>(n));
  for (std::size_t i = 0; i < n; i++) {
    complex* const row = V.row_start(i);
    for (std::size_t k = 0; k < n; k++) row[k] = a[k * n + i];
  }

  // The Rayleigh quotients and residuals of the vectors, from U V.
  Matrix<complex>& UV = work.UV;
  multiply(UV, U, V);
  for (std::size_t k = 0; k < n; k++) eigenvalues[k] = complex(0.0, 0.0);
  for (std::size_t i = 0; i < n; i++) {
    const complex* const v = V.row_start(i);
    const complex* const uv = UV.row_start(i);
    for (std::size_t k = 0; k < n; k++) eigenvalues[k] += conj(v[k]) * uv[k];
  }
  List<double>& residuals = work.residuals;
  residuals.create(static_cast<long>(n), 0.0);
  for (std::size_t i = 0; i < n; i++) {
    const complex* const v = V.row_start(i);
    const complex* const uv = UV.row_start(i);
    for (std::size_t k = 0; k < n; k++) residuals(k) += norm(uv[k] - eigenvalues[k] * v[k]);
  }

  const double* const s = work.sines.vector();
  for (std::size_t first = 0; first < n;) {
    // Eigenvalues of w U that differ only in their real parts share a sine: 0.6+0.8i and -0.6+0.8i
    // both give 0.8. Neighbours are compared, which needs ascending sines, and a chain of small
    // gaps may span more than one gap.
    std::size_t end = first + 1;
    while (end < n && s[end] - s[end - 1] < hermitian_route_run_gap) end++;
    const std::size_t p = end - first;
    bool mixed = false;
    for (std::size_t k = first; k < end; k++) {
      const double residual = std::sqrt(residuals(k));
      // An isolated sine leaves no mixing to blame for a large residual, so U is not normal. NaN
      // needs its own test, since it compares false with any limit.
      if (std::isnan(residual) || (p == 1 && residual > hermitian_route_not_normal)) return false;
      if (residual > hermitian_route_mixed_residual) mixed = true;
    }
    if (mixed && p > 1) {
      // B = V_run^H (U V)_run, diagonalised within the run.
      Matrix<complex>& B = work.B;
      B.create(static_cast<long>(p), static_cast<long>(p), complex(0.0, 0.0));
      for (std::size_t i = 0; i < n; i++) {
        const complex* const v = V.row_start(i) + first;
        const complex* const uv = UV.row_start(i) + first;
        for (std::size_t r = 0; r < p; r++) {
          const complex c = conj(v[r]);
          for (std::size_t q = 0; q < p; q++) mla(B(r, q), c, uv[q]);
        }
      }
      solve_block(work.Q, BaseList<complex>(static_cast<long>(p), eigenvalues.vector() + first), B);
      rotate_columns(V, first, work.Q, work.rotated);
    }
    first = end;
  }
  return true;
}

}  // namespace korvex::detail
