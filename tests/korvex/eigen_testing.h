// Shared helpers of the eigensystem tests: LAPACK as an independent oracle, and residual
// measures.
#ifndef KORVEX_TESTS_EIGEN_TESTING_H
#define KORVEX_TESTS_EIGEN_TESTING_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "korvex/Matrix"
#include "korvex/complex"
#include "random_testing.h"
#include "scalar_testing.h"

// LAPACK from the linked OpenBLAS: Fortran conventions, hidden string lengths last.
extern "C" {
void zheev_(const char* jobz, const char* uplo, const int* n, korvex::complex* a, const int* lda,
            double* w, korvex::complex* work, const int* lwork, double* rwork, int* info,
            std::size_t jobz_length, std::size_t uplo_length);
void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
            double* work, const int* lwork, int* info, std::size_t jobz_length,
            std::size_t uplo_length);
void zgeev_(const char* jobvl, const char* jobvr, const int* n, korvex::complex* a, const int* lda,
            korvex::complex* w, korvex::complex* vl, const int* ldvl, korvex::complex* vr,
            const int* ldvr, korvex::complex* work, const int* lwork, double* rwork, int* info,
            std::size_t jobvl_length, std::size_t jobvr_length);
}

namespace korvex::testing {

// Ascending eigenvalues by zheev (the row-major storage is the conjugate, which has the same
// eigenvalues).
inline std::vector<double> lapack_eigenvalues(const Matrix<complex>& a) {
  const int n = int(a.rows());
  std::vector<complex> copy(a.begin(), a.end());
  std::vector<double> w(n), rwork(std::max(1, 3 * n - 2));
  int lwork = std::max(1, 2 * n - 1) * 64;
  std::vector<complex> work(lwork);
  int info = 0;
  zheev_("N", "U", &n, copy.data(), &n, w.data(), work.data(), &lwork, rwork.data(), &info, 1, 1);
  if (info != 0) w.assign(n, NAN);
  return w;
}

inline std::vector<double> lapack_eigenvalues(const Matrix<double>& a) {
  const int n = int(a.rows());
  std::vector<double> copy(a.begin(), a.end()), w(n);
  int lwork = std::max(1, 3 * n - 1) * 64;
  std::vector<double> work(lwork);
  int info = 0;
  dsyev_("N", "U", &n, copy.data(), &n, w.data(), work.data(), &lwork, &info, 1, 1);
  if (info != 0) w.assign(n, NAN);
  return w;
}

// Eigenvalues of a general matrix by zgeev, unordered.
inline std::vector<complex> lapack_general_eigenvalues(const Matrix<complex>& a) {
  const int n = int(a.rows());
  std::vector<complex> copy(a.begin(), a.end()), w(n), work(std::max(1, 2 * n) * 64);
  std::vector<double> rwork(2 * n);
  const int one = 1;
  int lwork = int(work.size());
  int info = 0;
  zgeev_("N", "N", &n, copy.data(), &n, w.data(), nullptr, &one, nullptr, &one, work.data(), &lwork,
         rwork.data(), &info, 1, 1);
  if (info != 0) w.assign(n, complex(NAN, NAN));
  return w;
}

// The largest distance between ours and theirs when each of ours takes the nearest of theirs
// not yet taken, in the order of ours sorted by real part.
inline double matched_distance(std::vector<complex> ours, std::vector<complex> theirs) {
  std::sort(ours.begin(), ours.end(),
            [](const complex& x, const complex& y) { return x.re < y.re; });
  double worst = 0.0;
  for (const complex& z : ours) {
    std::size_t best = 0;
    for (std::size_t k = 1; k < theirs.size(); k++)
      if (abs(theirs[k] - z) < abs(theirs[best] - z)) best = k;
    worst = std::max(worst, abs(theirs[best] - z));
    theirs.erase(theirs.begin() + long(best));
  }
  return worst;
}

// Largest element modulus.
template <class T>
double max_abs(const Matrix<T>& a) {
  double m = 0.0;
  for (const T& x : a) m = std::max(m, magnitude(x));
  return m;
}

// max |A V - V diag(w)|, a plain triple loop.
template <class T, class W>
double eigen_residual(const Matrix<T>& a, const Matrix<T>& v, const W& w) {
  const std::size_t n = a.rows();
  double worst = 0.0;
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t k = 0; k < n; k++) {
      T sum = T(0.0);
      for (std::size_t j = 0; j < n; j++) sum += a(i, j) * v(j, k);
      worst = std::max(worst, magnitude(sum - v(i, k) * w[k]));
    }
  return worst;
}

// max |A - V diag(w) V^dagger| / max |A|, for a unitary (orthogonal) V.
template <class T, class W>
double reconstruction_error(const Matrix<T>& a, const Matrix<T>& v, const W& w) {
  const std::size_t n = a.rows();
  double worst = 0.0;
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t j = 0; j < n; j++) {
      T sum = T(0.0);
      for (std::size_t k = 0; k < n; k++) sum += v(i, k) * w[k] * conjugate(v(j, k));
      worst = std::max(worst, magnitude(sum - a(i, j)));
    }
  return worst / max_abs(a);
}

// max |V^dagger V - 1|.
template <class T>
double unitarity_error(const Matrix<T>& v) {
  const std::size_t n = v.cols();
  double worst = 0.0;
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t j = 0; j < n; j++) {
      T sum = T(0.0);
      for (std::size_t k = 0; k < v.rows(); k++) sum += conjugate(v(k, i)) * v(k, j);
      worst = std::max(worst, magnitude(sum - T(i == j ? 1.0 : 0.0)));
    }
  return worst;
}

// max |V V^dagger - 1|.
template <class T>
double row_unitarity_error(const Matrix<T>& v) {
  const std::size_t n = v.rows();
  double worst = 0.0;
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t j = 0; j < n; j++) {
      T sum = T(0.0);
      for (std::size_t k = 0; k < v.cols(); k++) sum += v(i, k) * conjugate(v(j, k));
      worst = std::max(worst, magnitude(sum - T(i == j ? 1.0 : 0.0)));
    }
  return worst;
}

}  // namespace korvex::testing

#endif
