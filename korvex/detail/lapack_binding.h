// korvex/detail/lapack_binding.h: the LAPACK calls of the eigensolvers, dsyevd, zheevd and
// zgees of the LAPACK that the OpenBLAS build bundles, each with a workspace kept per thread.
//
// Included only by library sources.
#ifndef KORVEX_DETAIL_LAPACK_BINDING_H
#define KORVEX_DETAIL_LAPACK_BINDING_H

#include <cstddef>
#include <vector>

#include "korvex/complex"

extern "C" void dsyevd_(const char* jobz, const char* uplo, const int* n, double* a,
                        const int* lda, double* w, double* work, const int* lwork, int* iwork,
                        const int* liwork, int* info, std::size_t jobz_length,
                        std::size_t uplo_length);

extern "C" void zheevd_(const char* jobz, const char* uplo, const int* n, korvex::complex* a,
                        const int* lda, double* w, korvex::complex* work, const int* lwork,
                        double* rwork, const int* lrwork, int* iwork, const int* liwork, int* info,
                        std::size_t jobz_length, std::size_t uplo_length);

extern "C" void zgees_(const char* jobvs, const char* sort, int (*select)(const korvex::complex*),
                       const int* n, korvex::complex* a, const int* lda, int* sdim,
                       korvex::complex* w, korvex::complex* vs, const int* ldvs,
                       korvex::complex* work, const int* lwork, double* rwork, int* bwork,
                       int* info, std::size_t jobvs_length, std::size_t sort_length);

namespace korvex::detail::lapack {

// The eigenvalues (ascending) and eigenvectors of the symmetric n x n matrix a, both
// triangles given (row- and column-major alike); vectors(i, k) = component i of vector k
// goes to vectors[i * n + k]. The workspace grows to the largest n seen and is kept. The
// LAPACK status is returned: 0 on success.
class symmetric_eigensolver {
 public:
  int solve(int n, const double* a, double* eigenvalues, double* vectors) {
    reserve(n);
    const std::size_t size = std::size_t(n) * std::size_t(n);
    for (std::size_t i = 0; i < size; i++) a_[i] = a[i];
    int info = 0;
    dsyevd_("V", "L", &n, a_.data(), &n, eigenvalues, work_.data(), &lwork_, iwork_.data(),
            &liwork_, &info, 1, 1);
    if (info != 0) return info;
    // Column-major vectors: vector k is a_[k n .. k n + n - 1].
    for (std::size_t k = 0; k < std::size_t(n); k++)
      for (std::size_t i = 0; i < std::size_t(n); i++) vectors[i * n + k] = a_[k * n + i];
    return 0;
  }

 private:
  void reserve(int n) {
    if (n <= size_) return;
    double query = 0.0;
    int iquery = 0, lwork = -1, liwork = -1, info = 0;
    a_.resize(std::size_t(n) * std::size_t(n));
    double w = 0.0;
    dsyevd_("V", "L", &n, a_.data(), &n, &w, &query, &lwork, &iquery, &liwork, &info, 1, 1);
    work_.resize(static_cast<std::size_t>(query) + 1);
    iwork_.resize(static_cast<std::size_t>(iquery) + 1);
    lwork_ = int(work_.size());
    liwork_ = int(iwork_.size());
    size_ = n;
  }

  int size_ = 0;
  int lwork_ = 0;
  int liwork_ = 0;
  std::vector<double> a_;
  std::vector<double> work_;
  std::vector<int> iwork_;
};

// The eigenvalues (ascending) and eigenvectors of the Hermitian n x n matrix whose lower
// triangle the caller writes, column-major, into matrix(n) (element (i, j), i >= j, at
// [j n + i]); solve overwrites it with the eigenvectors, column-major: component i of vector
// k at [k n + i]. The workspace grows to the largest n seen and is kept. The LAPACK status
// is returned: 0 on success.
class hermitian_eigensolver {
 public:
  complex* matrix(int n) {
    reserve(n);
    return a_.data();
  }

  int solve(int n, double* eigenvalues) {
    reserve(n);
    int info = 0;
    zheevd_("V", "L", &n, a_.data(), &n, eigenvalues, work_.data(), &lwork_, rwork_.data(),
            &lrwork_, iwork_.data(), &liwork_, &info, 1, 1);
    return info;
  }

 private:
  void reserve(int n) {
    if (n <= size_) return;
    complex query(0.0, 0.0);
    double rquery = 0.0, w = 0.0;
    int iquery = 0, lwork = -1, lrwork = -1, liwork = -1, info = 0;
    a_.resize(std::size_t(n) * std::size_t(n));
    zheevd_("V", "L", &n, a_.data(), &n, &w, &query, &lwork, &rquery, &lrwork, &iquery, &liwork,
            &info, 1, 1);
    work_.resize(static_cast<std::size_t>(query.re) + 1);
    rwork_.resize(static_cast<std::size_t>(rquery) + 1);
    iwork_.resize(static_cast<std::size_t>(iquery) + 1);
    lwork_ = int(work_.size());
    lrwork_ = int(rwork_.size());
    liwork_ = int(iwork_.size());
    size_ = n;
  }

  int size_ = 0;
  int lwork_ = 0;
  int lrwork_ = 0;
  int liwork_ = 0;
  std::vector<complex> a_;
  std::vector<complex> work_;
  std::vector<double> rwork_;
  std::vector<int> iwork_;
};

// The Schur form A = Z T Z^dagger of the complex n x n matrix a (row-major), unsorted: the
// diagonal of T goes to diagonal, the unitary Schur vectors to vectors (row-major, n x n),
// both as of a itself. LAPACK factors the transpose that it reads, a^T = Z' T' Z'^dagger,
// whence a = conj(Z') T'^T Z'^T: the vectors are the conjugates of Z' and the diagonal is
// T''s. The workspace grows to the largest n seen and is kept. The LAPACK status is
// returned: 0 on success.
class schur_solver {
 public:
  int solve(int n, const complex* a, complex* diagonal, complex* vectors) {
    reserve(n);
    const std::size_t size = std::size_t(n) * std::size_t(n);
    for (std::size_t i = 0; i < size; i++) a_[i] = a[i];
    int info = 0, sdim = 0;
    zgees_("V", "N", nullptr, &n, a_.data(), &n, &sdim, diagonal, z_.data(), &n, work_.data(),
           &lwork_, rwork_.data(), nullptr, &info, 1, 1);
    if (info != 0) return info;
    // Column-major Z': column k is z_[k n .. k n + n - 1].
    for (std::size_t k = 0; k < std::size_t(n); k++)
      for (std::size_t i = 0; i < std::size_t(n); i++)
        vectors[i * n + k] = conj(z_[k * n + i]);
    return 0;
  }

 private:
  void reserve(int n) {
    if (n <= size_) return;
    const std::size_t size = std::size_t(n) * std::size_t(n);
    a_.resize(size);
    z_.resize(size);
    rwork_.resize(std::size_t(n));
    std::vector<complex> w(static_cast<std::size_t>(n));
    complex query(0.0, 0.0);
    int lwork = -1, info = 0, sdim = 0;
    zgees_("V", "N", nullptr, &n, a_.data(), &n, &sdim, w.data(), z_.data(), &n, &query, &lwork,
           rwork_.data(), nullptr, &info, 1, 1);
    work_.resize(static_cast<std::size_t>(query.re) + 1);
    lwork_ = int(work_.size());
    size_ = n;
  }

  int size_ = 0;
  int lwork_ = 0;
  std::vector<complex> a_;
  std::vector<complex> z_;
  std::vector<complex> work_;
  std::vector<double> rwork_;
};

}  // namespace korvex::detail::lapack

#endif
