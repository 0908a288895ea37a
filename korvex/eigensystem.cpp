// The general complex eigensolver: Hessenberg reduction, shifted QR iteration and
// back-substitution for the eigenvectors.
#include "korvex/eigensystem"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "korvex/Exceptions"
#include "korvex/ScratchList"
#include "korvex/detail/element_ops.h"
#include "korvex/detail/hermitian_route.h"
#include "korvex/detail/lapack_binding.h"
#include "korvex/eigensystem_checks"
#include "korvex/eigensystem_control"
#include "korvex/matrix_print"
#include "korvex/matrix_structure"

namespace korvex {

namespace {

// Deflation and back-substitution tolerance.
constexpr double small = 1e-13;
constexpr int max_iterations_per_eigenvalue = 30;

using detail::is_zero;
using detail::l1;

using Scratch = ScratchList<complex, 96>;

// Householder reduction to upper Hessenberg form; ort keeps the reflections.
void hessenberg(Matrix<complex>& a, BaseList<complex> ort, BaseList<complex> sums) {
  const std::size_t n = a.rows();
  for (std::size_t m = 1; m + 1 < n; m++) {
    ort[m] = complex(0.0, 0.0);
    double scale = 0.0;
    for (std::size_t i = m; i < n; i++) scale += l1(a(i, m - 1));
    if (!(scale > 0.0)) continue;
    double h = 0.0;
    for (std::size_t i = n; i-- > m;) {
      ort[i] = a(i, m - 1) * (1.0 / scale);
      h += norm(ort[i]);
    }
    double g = std::sqrt(h);
    const double f = abs(ort[m]);
    if (f != 0.0) {
      h += g * f;
      g /= f;
      ort[m] = (1.0 + g) * ort[m];
    } else {
      ort[m] = complex(g, 0.0);
      a(m, m - 1).re = scale;
    }
    // From the left, columns m..n-1, each sum running up from the last row.
    for (std::size_t j = m; j < n; j++) sums[j] = complex(0.0, 0.0);
    for (std::size_t i = n; i-- > m;) {
      const complex oi = conj(ort[i]);
      const complex* const ai = a.row_start(i);
      for (std::size_t j = m; j < n; j++) mla(sums[j], oi, ai[j]);
    }
    for (std::size_t j = m; j < n; j++) sums[j] = sums[j] * (1.0 / h);
    for (std::size_t i = m; i < n; i++) {
      const complex oi = ort[i];
      complex* const ai = a.row_start(i);
      for (std::size_t j = m; j < n; j++) ai[j] -= sums[j] * oi;
    }
    // From the right, all rows.
    for (std::size_t i = 0; i < n; i++) {
      complex* const ai = a.row_start(i);
      complex s(0.0, 0.0);
      for (std::size_t j = n; j-- > m;) mla(s, ort[j], ai[j]);
      s = s * (1.0 / h);
      for (std::size_t j = m; j < n; j++) ai[j] -= s * conj(ort[j]);
    }
    ort[m] = scale * ort[m];
    a(m, m - 1) = -g * a(m, m - 1);
  }
}

// V := the product of the reflections, built backwards from the identity.
void accumulate(Matrix<complex>& V, const Matrix<complex>& a, BaseList<complex> ort,
                BaseList<complex> sums) {
  const std::size_t n = a.rows();
  V.identity(static_cast<long>(n));
  if (n < 3) return;
  for (std::size_t i = n - 2; i >= 1; i--) {
    if (is_zero(ort[i]) || is_zero(a(i, i - 1))) continue;
    const double scale = (conj(a(i, i - 1)) * ort[i]).re;
    for (std::size_t k = i + 1; k < n; k++) ort[k] = a(k, i - 1);
    for (std::size_t j = i; j < n; j++) sums[j] = complex(0.0, 0.0);
    for (std::size_t k = i; k < n; k++) {
      const complex ok = conj(ort[k]);
      const complex* const vk = V.row_start(k);
      for (std::size_t j = i; j < n; j++) mla(sums[j], ok, vk[j]);
    }
    for (std::size_t j = i; j < n; j++) sums[j] = sums[j] * (1.0 / scale);
    for (std::size_t k = i; k < n; k++) {
      const complex ok = ort[k];
      complex* const vk = V.row_start(k);
      for (std::size_t j = i; j < n; j++) vk[j] += sums[j] * ok;
    }
  }
}

// Scales rows and columns by phases so that the subdiagonal is real.
void make_subdiagonal_real(Matrix<complex>& a, Matrix<complex>& V) {
  const std::size_t n = a.rows();
  for (std::size_t i = 1; i < n; i++) {
    if (a(i, i - 1).im == 0.0) continue;
    const double r = abs(a(i, i - 1));
    const complex y = a(i, i - 1) * (1.0 / r);
    a(i, i - 1) = complex(r, 0.0);
    for (std::size_t j = i; j < n; j++) a(i, j) = conj(y) * a(i, j);
    for (std::size_t j = 0; j <= std::min(i + 1, n - 1); j++) a(j, i) = y * a(j, i);
    for (std::size_t j = 0; j < n; j++) V(j, i) = y * V(j, i);
  }
}

// The rotations j = from..to of a QR step applied from the right to one row, in order:
// columns j-1 and j become x_j y + c_j z and conj(x_j) z - c_j y (x_j = factors[j-1],
// c_j = sines[j]), the new column j carried to the next rotation. Nothing for from > to.
inline void rotate_row(complex* row, std::size_t from, std::size_t to, const complex* factors,
                       const double* sines) {
  if (from > to) return;
  complex carry = row[from - 1];
  for (std::size_t j = from; j <= to; j++) {
    const complex x = factors[j - 1];
    const double c = sines[j];
    const complex z = row[j];
    row[j - 1] = x * carry + c * z;
    carry = conj(x) * z - c * carry;
  }
  row[to] = carry;
}

// The same on four rows side by side: four independent chains of products instead of one,
// every element receiving the arithmetic of rotate_row.
void rotate_four_rows(complex* r0, complex* r1, complex* r2, complex* r3, std::size_t from,
                      std::size_t to, const complex* factors, const double* sines) {
  if (from > to) return;
  complex* const rows[4] = {r0, r1, r2, r3};
  complex carry[4];
  for (std::size_t r = 0; r < 4; r++) carry[r] = rows[r][from - 1];
  for (std::size_t j = from; j <= to; j++) {
    const complex x = factors[j - 1];
    const double c = sines[j];
    for (std::size_t r = 0; r < 4; r++) {
      const complex z = rows[r][j];
      rows[r][j - 1] = x * carry[r] + c * z;
      carry[r] = conj(x) * z - c * carry[r];
    }
  }
  for (std::size_t r = 0; r < 4; r++) rows[r][to] = carry[r];
}

// One QR step on the active block l..en with the shift already subtracted: rotations down
// the subdiagonal (their factors kept in factors[l..en-1]), then applied from the right to a
// and to V. Each row is walked once through the rotations j = l+1..en, in order, with the
// arithmetic of applying them column pair by column pair; rows go four at a time.
void qr_step(Matrix<complex>& a, Matrix<complex>& V, std::size_t l, std::size_t en,
             BaseList<complex> factors, BaseList<double> sines) {
  const std::size_t n = a.rows();
  for (std::size_t i = l + 1; i <= en; i++) {
    const double sr = a(i, i - 1).re;
    const double nrm = std::sqrt(norm(a(i - 1, i - 1)) + sr * sr);
    const complex x = a(i - 1, i - 1) * (1.0 / nrm);
    factors[i - 1] = x;
    a(i - 1, i - 1) = complex(nrm, 0.0);
    a(i, i - 1) = complex(0.0, sr / nrm);
    const double c = sr / nrm;
    complex* const upper = a.row_start(i - 1);
    complex* const lower = a.row_start(i);
    for (std::size_t j = i; j < n; j++) {
      const complex y = upper[j];
      const complex z = lower[j];
      upper[j] = conj(x) * y + c * z;
      lower[j] = x * z - c * y;
    }
  }
  complex p(1.0, 0.0);
  const bool phase = a(en, en).im != 0.0;
  if (phase) {
    const double nrm = abs(a(en, en));
    p = a(en, en) / nrm;
    a(en, en) = complex(nrm, 0.0);
    for (std::size_t j = en + 1; j < n; j++) a(en, j) = conj(p) * a(en, j);
  }
  for (std::size_t j = l + 1; j <= en; j++) sines[j] = a(j, j - 1).im;

  const complex* const x = factors.vector();
  const double* const c = sines.vector();
  // Rows 0..l of a start at l+1; a row i beyond l starts on its diagonal, where only the
  // real part of the element left of it is kept.
  std::size_t i = 0;
  for (; i + 4 <= l + 1; i += 4)
    rotate_four_rows(a.row_start(i), a.row_start(i + 1), a.row_start(i + 2), a.row_start(i + 3),
                     l + 1, en, x, c);
  for (; i <= l; i++) rotate_row(a.row_start(i), l + 1, en, x, c);
  for (; i <= en; i++) {
    // Each row up to where the next four meet, then the four together.
    const std::size_t rows = std::min<std::size_t>(4, en + 1 - i);
    for (std::size_t r = 0; r < rows; r++) {
      complex* const row = a.row_start(i + r);
      const std::size_t j = i + r;
      const complex z = row[j];
      const complex y(row[j - 1].re, 0.0);
      row[j - 1].re = (x[j - 1] * y + c[j] * z).re;
      row[j] = conj(x[j - 1]) * z - c[j] * y;
      rotate_row(row, j + 1, std::min(i + rows - 1, en), x, c);
    }
    if (rows == 4 && i + 4 <= en) {
      rotate_four_rows(a.row_start(i), a.row_start(i + 1), a.row_start(i + 2), a.row_start(i + 3),
                       i + 4, en, x, c);
    } else {
      for (std::size_t r = 0; r < rows; r++) rotate_row(a.row_start(i + r), i + rows, en, x, c);
    }
    i += rows - 1;
  }
  i = 0;
  for (; i + 4 <= n; i += 4)
    rotate_four_rows(V.row_start(i), V.row_start(i + 1), V.row_start(i + 2), V.row_start(i + 3),
                     l + 1, en, x, c);
  for (; i < n; i++) rotate_row(V.row_start(i), l + 1, en, x, c);
  if (phase) {
    for (std::size_t i = 0; i <= en; i++) a(i, en) = p * a(i, en);
    for (std::size_t i = 0; i < n; i++) V(i, en) = p * V(i, en);
  }
}

[[noreturn, gnu::noinline, gnu::cold]] void throw_no_convergence() { throw Failed("eigensystem"); }

// Triangular (Schur) form in a, its diagonal in eigenvalues, V the accumulated unitary.
void qr_iteration(Matrix<complex>& a, Matrix<complex>& V, BaseList<complex> eigenvalues) {
  const std::size_t n = a.rows();
  ScratchList<double, 96> sines(static_cast<long>(n));
  complex t(0.0, 0.0);
  for (std::size_t en = n; en-- > 0;) {
    for (int its = 0;; its++) {
      std::size_t l = en;
      for (; l > 0; l--) {
        const double tst = l1(a(l - 1, l - 1)) + l1(a(l, l));
        if (std::max(1.0, tst) * small >= std::fabs(a(l, l - 1).re)) break;
      }
      if (l == en) {
        a(en, en) += t;
        eigenvalues[en] = a(en, en);
        break;
      }
      if (its == max_iterations_per_eigenvalue) throw_no_convergence();
      complex s;
      if (its == 10 || its == 20) {
        // The second term only while it lies in the active block.
        const double below = en >= l + 2 ? std::fabs(a(en - 1, en - 2).re) : 0.0;
        s = complex(std::fabs(a(en, en - 1).re) + below, 0.0);
      } else {
        s = a(en, en);
        const complex x = a(en - 1, en) * a(en, en - 1).re;
        if (!is_zero(x)) {
          const complex y = (a(en - 1, en - 1) - s) * 0.5;
          complex z = sqrt(y * y + x);
          if (y.re * z.re + y.im * z.im < 0.0) z = -z;
          const complex d = y + z;
          s -= x * conj(d) * (1.0 / norm(d));
        }
      }
      for (std::size_t i = 0; i <= en; i++) a(i, i) -= s;
      t += s;
      qr_step(a, V, l, en, eigenvalues, sines);
    }
  }
}

// The eigenvectors of the triangular form overwrite it; V is carried to those of A and its
// columns normalised.
void eigenvectors(Matrix<complex>& a, Matrix<complex>& V, const BaseList<complex> eigenvalues) {
  const std::size_t n = a.rows();
  double total = 0.0;
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t j = i; j < n; j++) total += l1(a(i, j));
  if (n == 1 || total == 0.0) return;

  for (std::size_t en = n - 1; en >= 1; en--) {
    const complex x = eigenvalues[en];
    a(en, en) = complex(1.0, 0.0);
    for (std::size_t i = en; i-- > 0;) {
      complex zz = a(i, en);
      for (std::size_t j = i + 1; j < en; j++) mla(zz, a(i, j), a(j, en));
      complex y = x - eigenvalues[i];
      if (std::fabs(y.re) < small && std::fabs(y.im) < small) y.re = total * small;
      a(i, en) = zz * conj(y) * (1.0 / norm(y));
    }
  }

  for (std::size_t i = 0; i < n; i++) {
    complex* const row = V.row_start(i);
    for (std::size_t j = n - 1; j >= 1; j--) {
      complex sum = row[j];
      for (std::size_t k = 0; k < j; k++) mla(sum, a(k, j), row[k]);
      row[j] = sum;
    }
  }

  for (std::size_t j = 0; j < n; j++) {
    double s = 0.0;
    for (std::size_t k = 0; k < n; k++) s += l1(V(k, j));
    double q = 0.0;
    const double inverse = 1.0 / s;
    for (std::size_t k = 0; k < n; k++) q += norm(V(k, j) * inverse);
    const double factor = 1.0 / (std::sqrt(q) * s);
    for (std::size_t k = 0; k < n; k++) V(k, j) = V(k, j) * factor;
  }
}

void check_arguments(const Matrix<complex>& A, const BaseList<complex>& eigenvalues) {
  if (!A.issquare()) throw NotSquare("eigensystem");
  if (eigenvalues.size() != A.rows()) throw Mismatch("eigensystem");
}

// The Hessenberg reduction and QR iteration; schur_vectors: V stays the accumulated unitary
// (the eigenbasis of a normal A), else the back-substituted eigenvectors.
void qr_solve(Matrix<complex>& V, BaseList<complex> eigenvalues, const Matrix<complex>& A,
              Matrix<complex>* work, bool schur_vectors) {
  const std::size_t n = A.rows();
  Matrix<complex> temporary;
  Matrix<complex>& a = work ? *work : temporary;
  a = A;
  chop_ip(a.size(), a.vector(), eigensystem_control.chop_tolerance);
  Scratch ort(static_cast<long>(n), complex(0.0, 0.0));
  Scratch sums(static_cast<long>(n));
  hessenberg(a, ort, sums);
  if (eigensystem_control.verbose > 1) {
    std::cout << "eigensystem: Upper Hessenberg form:\n" << a << std::endl;
  }
  accumulate(V, a, ort, sums);
  make_subdiagonal_real(a, V);
  qr_iteration(a, V, eigenvalues);
  if (!schur_vectors) eigenvectors(a, V, eigenvalues);
}

// The Schur vectors of a run of eigenvectors that the Hermitian route could not tell apart.
void schur_block(Matrix<complex>& Q, BaseList<complex> diagonal, const Matrix<complex>& B) {
  if (B.rows() == 1) {
    Q.create(1, 1, complex(1.0, 0.0));
    diagonal[0] = B(0, 0);
    return;
  }
  qr_solve(Q, diagonal, B, nullptr, true);
}

void solve(Matrix<complex>& V, BaseList<complex> eigenvalues, const Matrix<complex>& A,
           Matrix<complex>* work, bool schur_vectors = false) {
  const std::size_t n = A.rows();
  const eigensystem_controller& control = eigensystem_control;
  if (schur_vectors && control.chop_tolerance == 0.0) {
    const std::size_t hermitian_size = control.unitary_hermitian_size;
    if (hermitian_size != 0 && n >= hermitian_size &&
        detail::eigenbasis_through_hermitian(V, eigenvalues, A, schur_block)) {
      check_orthogonality(V, eigenvalues, A);
      return;
    }
    const std::size_t lapack_size = control.unitary_lapack_size;
    if (lapack_size != 0 && n >= lapack_size) {
      // One solver per thread keeps its workspace from call to call.
      thread_local detail::lapack::schur_solver solver;
      V.create(static_cast<long>(n), static_cast<long>(n));
      if (solver.solve(static_cast<int>(n), A.vector(), eigenvalues.vector(), V.vector()) != 0)
        throw Failed("eigensystem");
      check_orthogonality(V, eigenvalues, A);
      return;
    }
  }
  qr_solve(V, eigenvalues, A, work, schur_vectors);
  check_orthogonality(V, eigenvalues, A);
}

}  // namespace

void eigensystem(Matrix<complex>& V, BaseList<complex> eigenvalues, const Matrix<complex>& A,
                 Matrix<complex>* work) {
  check_arguments(A, eigenvalues);
  solve(V, eigenvalues, A, work);
}

void eigensystem(Matrix<complex>& V, List<complex>& eigenvalues, const Matrix<complex>& A,
                 Matrix<complex>* work) {
  eigenvalues.create(static_cast<long>(A.rows()));
  eigensystem(V, static_cast<BaseList<complex>&>(eigenvalues), A, work);
}

namespace {

bool solve_unless_diagonal(Matrix<complex>& V, BaseList<complex> eigenvalues,
                           const Matrix<complex>& A, Matrix<complex>* work, double tolerance,
                           bool schur_vectors) {
  check_arguments(A, eigenvalues);
  const std::size_t n = A.rows();
  if (n == 1) {
    V.create(1, 1, complex(1.0, 0.0));
    eigenvalues[0] = A(0, 0);
    return false;
  }
  if (hasoffdiagonal(A, tolerance)) {
    solve(V, eigenvalues, A, work, schur_vectors);
    return false;
  }
  for (std::size_t i = 0; i < n; i++) eigenvalues[i] = A(i, i);
  V.identity(static_cast<long>(n));
  return true;
}

}  // namespace

bool eigensystem(Matrix<complex>& V, BaseList<complex> eigenvalues, const Matrix<complex>& A,
                 Matrix<complex>* work, double tolerance) {
  return solve_unless_diagonal(V, eigenvalues, A, work, tolerance, false);
}

bool unitary_eigensystem(Matrix<complex>& V, BaseList<complex> eigenvalues,
                         const Matrix<complex>& U, Matrix<complex>* work, double tolerance) {
  return solve_unless_diagonal(V, eigenvalues, U, work, tolerance, true);
}

}  // namespace korvex
