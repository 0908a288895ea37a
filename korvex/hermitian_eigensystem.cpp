// The Hermitian and real symmetric eigensolvers: closed forms for small sizes, Householder
// reduction and QL iteration otherwise, LAPACK's dsyevd for larger real symmetric ones.
#include "korvex/hermitian_eigensystem"

#include <cmath>
#include <limits>
#include <type_traits>

#include "korvex/Exceptions"
#include "korvex/ScratchList"
#include "korvex/detail/element_ops.h"
#include "korvex/detail/lapack_binding.h"
#include "korvex/eigensystem_control"
#include "korvex/householder"
#include "korvex/tqli"

namespace korvex {

namespace {

template <class T>
void check_arguments(const Matrix<T>& A, const BaseList<double>& eigenvalues) {
  if (!A.issquare()) throw NotSquare("hermitian_eigensystem");
  if (eigenvalues.size() != A.rows()) throw Mismatch("hermitian_eigensystem");
}

// [[a, b], [b, d]] by one plane rotation.
void real_2x2(Matrix<double>& V, BaseList<double> eigenvalues, const Matrix<double>& A) {
  const double a = A(0, 0), b = A(0, 1), d = A(1, 1);
  const double t = a - d;
  V.create(2, 2);
  double tau;
  if (t != t + 100.0 * std::fabs(b)) {
    const double theta = 0.5 * t / b;
    tau = 1.0 / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
    if (theta < 0.0) tau = -tau;
  } else if (t != 0.0) {
    tau = b / t;
  } else {
    eigenvalues[0] = a;
    eigenvalues[1] = d;
    V.identity();
    return;
  }
  const double c = 1.0 / std::sqrt(tau * tau + 1.0);
  const double s = tau * c;
  V(0, 0) = s;
  V(0, 1) = c;
  V(1, 0) = -c;
  V(1, 1) = s;
  eigenvalues[0] = d - tau * b;
  eigenvalues[1] = a + tau * b;
}

void complex_2x2(Matrix<complex>& V, BaseList<double> eigenvalues, const Matrix<complex>& A) {
  const double a = A(0, 0).re, d = A(1, 1).re;
  const complex b = A(0, 1);
  const double mean = 0.5 * (a + d);
  const double x = 0.5 * (a - d);
  double l;
  complex o(1.0, 0.0);
  if (b.im != 0.0) {
    l = detail::accurate_modulus(b);
    o = b / l;
  } else {
    l = b.re;
  }
  double r, cs, sn;
  if (x != 0.0) {
    const double half = 0.5 * std::atan2(l, x);
    r = std::cos(2.0 * half) * x + std::sin(2.0 * half) * l;
    cs = std::cos(half);
    sn = std::sin(half);
  } else {
    // cos and sin of pi/4 as the mathematics library rounds them.
    r = l;
    cs = 0.7071067811865476;
    sn = 0.7071067811865475;
  }
  V.create(2, 2);
  V(0, 0) = cs * o;
  V(0, 1) = -sn * o;
  V(1, 0) = complex(sn, 0.0);
  V(1, 1) = complex(cs, 0.0);
  eigenvalues[0] = mean + r;
  eigenvalues[1] = mean - r;
}

// Makes the off-diagonal of the reduced matrix real by a diagonal unitary D, so that V
// becomes Q D.
void make_offdiagonal_real(Matrix<complex>& work, Matrix<complex>& V) {
  const std::size_t n = work.rows();
  for (std::size_t i = 1; i < n; i++) {
    const complex g = work(i, i - 1);
    const double m = detail::accurate_modulus(g);
    if (m == 0.0) continue;
    work(i - 1, i) = work(i, i - 1) = complex(m, 0.0);
    // The phase of a subnormal element is divided out part by part: its reciprocal overflows.
    const complex p = m < std::numeric_limits<double>::min() ? complex(g.re / m, g.im / m) : g / m;
    if (i + 1 < n) {
      work(i, i + 1) *= conj(p);
      work(i + 1, i) *= p;
    }
    for (std::size_t k = 0; k < n; k++) V(k, i) *= p;
  }
}

// The squares that the reductions and the rotations form overflow for elements much beyond
// 2^511 (some 6.7e153), silently or by failing the iteration. A matrix with an element
// above 2^500 is solved scaled by a power of two, exact in every element, that brings its
// largest to 2^500, and its eigenvalues are scaled back, as LAPACK's drivers scale. Every
// other matrix is solved as it stands.
constexpr int largest_safe_exponent = 500;

double largest_part(double x) { return std::fabs(x); }
double largest_part(const complex& z) {
  const double re = std::fabs(z.re), im = std::fabs(z.im);
  return re > im || std::isnan(re) ? re : im;  // a NaN part stays NaN
}

template <class T>
double largest_magnitude(const Matrix<T>& A) {
  double largest = 0.0;
  const T* const a = A.vector();
  for (std::size_t k = 0; k < A.size(); k++) {
    const double part = largest_part(a[k]);
    if (std::isnan(part)) return part;
    if (part > largest) largest = part;
  }
  return largest;
}

// The power of two that brings a largest part above 2^500 down to 2^500, else 0.
int overflow_exponent(double largest) {
  int exponent = 0;
  std::frexp(largest, &exponent);  // largest < 2^exponent
  return exponent > largest_safe_exponent ? exponent - largest_safe_exponent : 0;
}

// A matrix that holds a value that is not finite has no eigensystem: its eigenvalues and
// eigenvectors are NaN, for the caller's check of its results to find, as the arithmetic
// would have made them.
template <class T>
void not_finite_eigensystem(Matrix<T>& V, BaseList<double> eigenvalues, std::size_t n) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  V.create(static_cast<long>(n), static_cast<long>(n), T(nan));
  for (std::size_t k = 0; k < n; k++) eigenvalues(k) = nan;
}

template <class T>
Matrix<T> scaled(const Matrix<T>& A, int exponent) {
  Matrix<T> B(A);
  T* const b = B.vector();
  for (std::size_t k = 0; k < B.size(); k++) {
    if constexpr (std::is_same_v<T, complex>) {
      b[k].re = std::ldexp(b[k].re, exponent);
      b[k].im = std::ldexp(b[k].im, exponent);
    } else {
      b[k] = std::ldexp(b[k], exponent);
    }
  }
  return B;
}

void scale_back(BaseList<double> eigenvalues, int exponent) {
  for (std::size_t k = 0; k < eigenvalues.size(); k++)
    eigenvalues(k) = std::ldexp(eigenvalues(k), exponent);
}

void unscaled_eigensystem(Matrix<double>& V, BaseList<double> eigenvalues,
                          const Matrix<double>& A) {
  const std::size_t n = A.rows();
  if (n == 1) {
    eigenvalues[0] = A(0, 0);
    V.create(1, 1);
    V(0, 0) = 1.0;
    return;
  }
  if (n == 2) {
    real_2x2(V, eigenvalues, A);
    return;
  }
  const double chop = eigensystem_control.chop_tolerance;
  const std::size_t lapack_size = eigensystem_control.symmetric_lapack_size;
  if (chop == 0.0 && lapack_size != 0 && n >= lapack_size) {
    // One solver per thread keeps its workspace from call to call.
    thread_local detail::lapack::symmetric_eigensolver solver;
    V.create(static_cast<long>(n), static_cast<long>(n));
    if (solver.solve(static_cast<int>(n), A.vector(), eigenvalues.vector(), V.vector()) != 0)
      throw Failed("hermitian_eigensystem: dsyevd failed");
    return;
  }
  V = A;
  chop_ip(V.size(), V.vector(), chop);
  ScratchList<double, 96> e(static_cast<long>(n));
  tred2(V, eigenvalues, e);
  chop_ip(V.size(), V.vector(), chop);
  tqli(eigenvalues, e, V);
}

void unscaled_eigensystem(Matrix<complex>& V, BaseList<double> eigenvalues,
                          const Matrix<complex>& A, Matrix<complex>* work) {
  const std::size_t n = A.rows();
  if (n == 2) {
    complex_2x2(V, eigenvalues, A);
    return;
  }
  Matrix<complex> temporary;
  Matrix<complex>& reduced = work ? *work : temporary;
  reduced = A;
  V.create(static_cast<long>(n), static_cast<long>(n));
  hermitian_tred2(reduced, V);
  make_offdiagonal_real(reduced, V);
  tqli(reduced, eigenvalues, V);
}

// solve(A) as it stands; solve of A scaled when its elements would overflow, the eigenvalues
// scaled back; NaN eigenvalues and vectors when it holds a value that is not finite.
template <class T, class Solve>
void guarded_eigensystem(Matrix<T>& V, BaseList<double> eigenvalues, const Matrix<T>& A,
                         Solve solve) {
  const double largest = largest_magnitude(A);
  if (!std::isfinite(largest)) {
    not_finite_eigensystem(V, eigenvalues, A.rows());
    return;
  }
  const int exponent = overflow_exponent(largest);
  if (exponent == 0) {
    solve(A);
    return;
  }
  solve(scaled(A, -exponent));
  scale_back(eigenvalues, exponent);
}

}  // namespace

void hermitian_eigensystem(Matrix<double>& V, BaseList<double> eigenvalues,
                           const Matrix<double>& A) {
  check_arguments(A, eigenvalues);
  guarded_eigensystem(V, eigenvalues, A, [&](const Matrix<double>& B) {
    unscaled_eigensystem(V, eigenvalues, B);
  });
}

void hermitian_eigensystem(Matrix<double>& V, List<double>& eigenvalues, const Matrix<double>& A) {
  eigenvalues.create(static_cast<long>(A.rows()));
  hermitian_eigensystem(V, static_cast<BaseList<double>&>(eigenvalues), A);
}

void hermitian_eigensystem(Matrix<complex>& V, BaseList<double> eigenvalues,
                           const Matrix<complex>& A, Matrix<complex>* work) {
  check_arguments(A, eigenvalues);
  guarded_eigensystem(V, eigenvalues, A, [&](const Matrix<complex>& B) {
    unscaled_eigensystem(V, eigenvalues, B, work);
  });
}

void hermitian_eigensystem(Matrix<complex>& V, List<double>& eigenvalues, const Matrix<complex>& A,
                           Matrix<complex>* work) {
  if (A.empty()) throw Undefined("hermitian_eigensystem");
  eigenvalues.create(static_cast<long>(A.rows()));
  hermitian_eigensystem(V, static_cast<BaseList<double>&>(eigenvalues), A, work);
}

}  // namespace korvex
