// Hermitian diagonalisation and the propagator by diagonalisation, against LAPACK's zheev;
// real symmetric diagonalisation by the library's own reduction and QL iteration against
// LAPACK's dsyev, dsyevd and dsyevr, the crossover of hermitian_eigensystem; the step
// propagator of spinning by diagonalisation against the cosine and sine series, the
// crossover of series_propagator_from.
//
//   build/bench/bench_eigensystem --benchmark_filter=eigensystem
//   build/bench/bench_eigensystem --benchmark_filter=symmetric
//   build/bench/bench_eigensystem --benchmark_filter=step
// Each case diagonalises (or exponentiates) a random n x n Hermitian matrix; the zheev cases
// do the same work through LAPACK (eigenvectors included) and zgemm, so that the ratio of
// the times compares the implementations. The symmetric cases take the sizes of the mz
// blocks of up to ten spins-1/2.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <algorithm>
#include <numbers>
#include <random>
#include <vector>

#include "korvex/List"
#include "korvex/Matrix"
#include "korvex/complex"
#include "korvex/eigensystem"
#include "korvex/eigensystem_control"
#include "korvex/hermitian_eigensystem"
#include "korvex/NMR/propagator"
#include "korvex/matrix_functions"
#include "korvex/real_simtrans"
#include "korvex/series_propagator"

extern "C" void zheev_(const char* jobz, const char* uplo, const int* n, korvex::complex* a,
                       const int* lda, double* w, korvex::complex* work, const int* lwork,
                       double* rwork, int* info, size_t jobz_length, size_t uplo_length);

extern "C" void dsyevd_(const char* jobz, const char* uplo, const int* n, double* a,
                        const int* lda, double* w, double* work, const int* lwork, int* iwork,
                        const int* liwork, int* info, size_t jobz_length, size_t uplo_length);
extern "C" void dsyev_(const char* jobz, const char* uplo, const int* n, double* a,
                       const int* lda, double* w, double* work, const int* lwork, int* info,
                       size_t jobz_length, size_t uplo_length);
extern "C" void dsyevr_(const char* jobz, const char* range, const char* uplo, const int* n,
                        double* a, const int* lda, const double* vl, const double* vu,
                        const int* il, const int* iu, const double* abstol, int* m, double* w,
                        double* z, const int* ldz, int* isuppz, double* work, const int* lwork,
                        int* iwork, const int* liwork, int* info, size_t jobz_length,
                        size_t range_length, size_t uplo_length);

namespace {

using korvex::complex;
using korvex::Matrix;

constexpr double dt = 1e-5;  // s; the matrices are in hertz
constexpr double two_pi = 2 * std::numbers::pi;

Matrix<complex> random_hermitian(std::size_t n) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> value(-1e4, 1e4);
  Matrix<complex> a{long(n), long(n)};
  for (std::size_t i = 0; i < n; i++) {
    a(i, i) = complex(value(rng), 0.0);
    for (std::size_t j = i + 1; j < n; j++) {
      const double re = value(rng);
      a(i, j) = complex(re, value(rng));
      a(j, i) = korvex::conj(a(i, j));
    }
  }
  return a;
}

// zheev with its optimal workspace, eigenvectors in a (column-major).
struct Zheev {
  int n;
  std::vector<complex> a, work;
  std::vector<double> w, rwork;

  explicit Zheev(int size) : n(size), a(std::size_t(size) * size), w(size), rwork(3 * size) {
    complex query;
    int lwork = -1, info = 0;
    zheev_("V", "U", &n, a.data(), &n, w.data(), &query, &lwork, rwork.data(), &info, 1, 1);
    work.resize(std::size_t(query.re));
  }
  void run(const Matrix<complex>& source) {
    std::copy(source.begin(), source.end(), a.begin());
    const int lwork = int(work.size());
    int info = 0;
    zheev_("V", "U", &n, a.data(), &n, w.data(), work.data(), &lwork, rwork.data(), &info, 1, 1);
    if (info != 0) std::abort();
  }
};

void eigensystem_korvex(benchmark::State& state) {
  const std::size_t n = std::size_t(state.range(0));
  const Matrix<complex> h = random_hermitian(n);
  Matrix<complex> v, work;
  korvex::List<double> w;
  for (auto _ : state) {
    korvex::hermitian_eigensystem(v, w, h, &work);
    benchmark::DoNotOptimize(v.vector());
  }
}

void eigensystem_zheev(benchmark::State& state) {
  const int n = int(state.range(0));
  const Matrix<complex> h = random_hermitian(std::size_t(n));
  Zheev lapack(n);
  for (auto _ : state) {
    lapack.run(h);
    benchmark::DoNotOptimize(lapack.a.data());
  }
}

void propagator_korvex(benchmark::State& state) {
  const std::size_t n = std::size_t(state.range(0));
  const Matrix<complex> h = random_hermitian(n);
  Matrix<complex> u;
  for (auto _ : state) {
    korvex::hermitian_exp(u, h, complex(0.0, -two_pi * dt));
    benchmark::DoNotOptimize(u.vector());
  }
}

// V diag(exp(-2 pi i dt w)) V^dagger from zheev's V: scale the columns, then one zgemm.
void propagator_zheev(benchmark::State& state) {
  const int n = int(state.range(0));
  const Matrix<complex> h = random_hermitian(std::size_t(n));
  Zheev lapack(n);
  std::vector<complex> scaled(std::size_t(n) * n), u(std::size_t(n) * n);
  const complex one(1.0, 0.0), zero(0.0, 0.0);
  for (auto _ : state) {
    lapack.run(h);
    for (int k = 0; k < n; k++) {
      const complex mu = korvex::expi(-two_pi * dt * lapack.w[k]);
      for (int i = 0; i < n; i++)
        scaled[std::size_t(k) * n + i] = lapack.a[std::size_t(k) * n + i] * mu;
    }
    cblas_zgemm(CblasColMajor, CblasNoTrans, CblasConjTrans, n, n, n, &one, scaled.data(), n,
                lapack.a.data(), n, &zero, u.data(), n);
    benchmark::DoNotOptimize(u.data());
  }
}

Matrix<double> random_symmetric(std::size_t n) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> value(-1e4, 1e4);
  Matrix<double> a{long(n), long(n)};
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t j = i; j < n; j++) a(i, j) = a(j, i) = value(rng);
  return a;
}

void symmetric_korvex(benchmark::State& state) {
  const std::size_t n = std::size_t(state.range(0));
  const Matrix<double> h = random_symmetric(n);
  Matrix<double> v;
  korvex::List<double> w;
  for (auto _ : state) {
    korvex::hermitian_eigensystem(v, w, h);
    benchmark::DoNotOptimize(v.vector());
  }
}

// A step propagator of spinning: a random symmetric H in Hz whose 2 pi dt H has the 1-norm
// 0.5 (dt 1 us), about that of a step of eight coupled protons.
Matrix<double> random_step_hamiltonian(std::size_t n) {
  Matrix<double> h = random_symmetric(n);
  double norm = 0.0;
  for (std::size_t j = 0; j < n; j++) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; i++) sum += std::fabs(h(i, j));
    norm = std::max(norm, sum);
  }
  const double f = 0.5 / (two_pi * dt * norm);
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t j = 0; j < n; j++) h(i, j) *= f;
  return h;
}

// exp(-2 pi i dt H) by the eigensystem (QL or dsyevd at the crossover) and V e^(-i L dt) V^T,
// as the spinning propagators form a step without the series.
void step_diagonalised(benchmark::State& state) {
  const std::size_t n = std::size_t(state.range(0));
  const Matrix<double> h = random_step_hamiltonian(n);
  Matrix<double> v;
  korvex::List<double> w;
  korvex::List<complex> phases;
  Matrix<complex> u, work;
  for (auto _ : state) {
    korvex::hermitian_eigensystem(v, w, h);
    korvex::propagator(phases, w, dt);
    korvex::unitary_simtrans(u, static_cast<const korvex::BaseList<complex>&>(phases), v, &work);
    benchmark::DoNotOptimize(u.vector());
  }
}

// The same step by the cosine and sine series.
void step_series(benchmark::State& state) {
  const std::size_t n = std::size_t(state.range(0));
  const Matrix<double> h = random_step_hamiltonian(n);
  korvex::SeriesPropagator series;
  Matrix<complex> u;
  for (auto _ : state) {
    if (!series(u, h, dt)) std::abort();
    benchmark::DoNotOptimize(u.vector());
  }
}

// The library's own reduction and QL iteration at every size (the LAPACK crossover off).
void symmetric_ql(benchmark::State& state) {
  const std::size_t n = std::size_t(state.range(0));
  const Matrix<double> h = random_symmetric(n);
  Matrix<double> v;
  korvex::List<double> w;
  const std::size_t crossover = korvex::eigensystem_control.symmetric_lapack_size;
  korvex::eigensystem_control.symmetric_lapack_size = 0;
  for (auto _ : state) {
    korvex::hermitian_eigensystem(v, w, h);
    benchmark::DoNotOptimize(v.vector());
  }
  korvex::eigensystem_control.symmetric_lapack_size = crossover;
}

// dsyev (QL/QR on the tridiagonal form) with its optimal workspace, kept between calls.
void symmetric_dsyev(benchmark::State& state) {
  const int n = int(state.range(0));
  const Matrix<double> h = random_symmetric(std::size_t(n));
  std::vector<double> a(h.vector(), h.vector() + std::size_t(n) * n);
  std::vector<double> w(static_cast<std::size_t>(n));
  double query = 0.0;
  int lwork = -1, info = 0;
  dsyev_("V", "L", &n, a.data(), &n, w.data(), &query, &lwork, &info, 1, 1);
  lwork = int(query);
  std::vector<double> work(static_cast<std::size_t>(lwork));
  for (auto _ : state) {
    std::copy(h.vector(), h.vector() + std::size_t(n) * n, a.begin());
    dsyev_("V", "L", &n, a.data(), &n, w.data(), work.data(), &lwork, &info, 1, 1);
    if (info != 0) std::abort();
    benchmark::DoNotOptimize(a.data());
  }
}

// dsyevd with its optimal workspace, kept between calls.
void symmetric_dsyevd(benchmark::State& state) {
  const int n = int(state.range(0));
  const Matrix<double> h = random_symmetric(std::size_t(n));
  std::vector<double> a(std::size_t(n) * n), w(n);
  double query;
  int iquery, lwork = -1, liwork = -1, info = 0;
  dsyevd_("V", "L", &n, a.data(), &n, w.data(), &query, &lwork, &iquery, &liwork, &info, 1, 1);
  std::vector<double> work(static_cast<std::size_t>(query));
  std::vector<int> iwork(static_cast<std::size_t>(iquery));
  lwork = int(work.size());
  liwork = int(iwork.size());
  for (auto _ : state) {
    std::copy(h.begin(), h.end(), a.begin());
    dsyevd_("V", "L", &n, a.data(), &n, w.data(), work.data(), &lwork, iwork.data(), &liwork,
            &info, 1, 1);
    if (info != 0) std::abort();
    benchmark::DoNotOptimize(a.data());
  }
}

// dsyevr (all eigenpairs) with its optimal workspace, kept between calls.
void symmetric_dsyevr(benchmark::State& state) {
  const int n = int(state.range(0));
  const Matrix<double> h = random_symmetric(std::size_t(n));
  std::vector<double> a(std::size_t(n) * n), z(std::size_t(n) * n), w(n);
  std::vector<int> support(2 * std::size_t(n));
  const double none = 0.0, abstol = 0.0;
  const int zero = 0;
  double query;
  int iquery, m = 0, lwork = -1, liwork = -1, info = 0;
  dsyevr_("V", "A", "L", &n, a.data(), &n, &none, &none, &zero, &zero, &abstol, &m, w.data(),
          z.data(), &n, support.data(), &query, &lwork, &iquery, &liwork, &info, 1, 1, 1);
  std::vector<double> work(static_cast<std::size_t>(query));
  std::vector<int> iwork(static_cast<std::size_t>(iquery));
  lwork = int(work.size());
  liwork = int(iwork.size());
  for (auto _ : state) {
    std::copy(h.begin(), h.end(), a.begin());
    dsyevr_("V", "A", "L", &n, a.data(), &n, &none, &none, &zero, &zero, &abstol, &m, w.data(),
            z.data(), &n, support.data(), work.data(), &lwork, iwork.data(), &liwork, &info, 1,
            1, 1);
    if (info != 0) std::abort();
    benchmark::DoNotOptimize(z.data());
  }
}

#define SYMMETRIC_SIZES                                                                      \
  ->Arg(2)->Arg(3)->Arg(4)->Arg(5)->Arg(6)->Arg(7)->Arg(8)->Arg(10)->Arg(12)->Arg(15)        \
      ->Arg(20)->Arg(21)->Arg(24)->Arg(28)->Arg(32)->Arg(35)->Arg(40)->Arg(45)->Arg(56)      \
      ->Arg(70)->Arg(126)->Arg(210)->Arg(252)

BENCHMARK(symmetric_korvex) SYMMETRIC_SIZES;
BENCHMARK(step_diagonalised) SYMMETRIC_SIZES;
BENCHMARK(step_series) SYMMETRIC_SIZES;
BENCHMARK(symmetric_ql) SYMMETRIC_SIZES;
BENCHMARK(symmetric_dsyev) SYMMETRIC_SIZES;
BENCHMARK(symmetric_dsyevd) SYMMETRIC_SIZES;
BENCHMARK(symmetric_dsyevr) SYMMETRIC_SIZES;

// The eigenbasis of a random unitary exp(-i H) (H random Hermitian, eigenvalues of order 1),
// as of a period propagator, by each route of unitary_eigensystem: the library's own QR
// iteration, LAPACK's zgees and the eigenvectors of a Hermitian function of U by zheevd
// (the crossovers of unitary_eigensystem, set for the route).
enum class UnitaryRoute { own_qr, zgees, hermitian };

template <UnitaryRoute route>
void unitary(benchmark::State& state) {
  const std::size_t n = std::size_t(state.range(0));
  Matrix<complex> h = random_hermitian(n);
  Matrix<complex> u;
  korvex::hermitian_exp(u, h, complex(0.0, -1e-4));
  Matrix<complex> v;
  korvex::List<complex> w(static_cast<long>(n));
  korvex::eigensystem_controller& control = korvex::eigensystem_control;
  const std::size_t lapack = control.unitary_lapack_size, hermitian = control.unitary_hermitian_size;
  control.unitary_lapack_size = route == UnitaryRoute::zgees ? 1 : 0;
  control.unitary_hermitian_size = route == UnitaryRoute::hermitian ? 1 : 0;
  for (auto _ : state) {
    korvex::unitary_eigensystem(v, w, u);
    benchmark::DoNotOptimize(v.vector());
  }
  control.unitary_lapack_size = lapack;
  control.unitary_hermitian_size = hermitian;
}

BENCHMARK(unitary<UnitaryRoute::own_qr>) SYMMETRIC_SIZES;
BENCHMARK(unitary<UnitaryRoute::zgees>) SYMMETRIC_SIZES;
BENCHMARK(unitary<UnitaryRoute::hermitian>) SYMMETRIC_SIZES;

#define SIZES ->Arg(4)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Arg(128)->Arg(256)

BENCHMARK(eigensystem_korvex) SIZES;
BENCHMARK(eigensystem_zheev) SIZES;
BENCHMARK(propagator_korvex) SIZES;
BENCHMARK(propagator_zheev) SIZES;

}  // namespace

BENCHMARK_MAIN();
