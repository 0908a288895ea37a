// The integration step of the homogeneous propagator: one rotor period (10 kHz MAS, dt = 1 us:
// 100 steps) of a single unblocked block of 2 to 8 dipolar-coupled spins-1/2 with shifts.
//
//   build/bench/bench_homogeneous_propagator
// period/<form>/n      the whole period: step_time (seconds), allocations_per_step (global operator
// new
//                      calls after a warm-up period, the cached allocator's misses and its
//                      oversize blocks included; its hits excluded)
// part/<what>/n        one part alone, per call: evaluation H(t), the step exponential
//                      (diagonalisation or Chebyshev) or the product Ustep U
// periods20/<form>/n   twenty periods (one period plus one power), per call
// lapack/n             zheev plus one zgemm at the same n, per call
// Forms: complex (SpinningHamiltonian) or real (RealSpinningHamiltonian), diag (method 0) or
// cheb (method 1).
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "korvex/Matrix"
#include "korvex/NMR/HomogeneousPropagator"
#include "korvex/NMR/RealSpinningHamiltonian"
#include "korvex/NMR/SpinningHamiltonian"
#include "korvex/NMR/nuclei"
#include "korvex/NMR/propagator"
#include "korvex/NMR/spin_system"
#include "korvex/chebyshev_propagator"
#include "korvex/multiply"

// The replaced global allocation functions below count the calls; GCC takes the free in
// the replaced operator delete for a mismatch wherever it inlines a delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
// Atomic because operator new can be entered from any thread. Its constant initialisation means it
// already holds zero if another static initialiser allocates before main starts.
std::atomic<long> allocations{0};
}

// The standard array form new[] forwards here by default, so vectors and array allocations are
// counted alike. The over-aligned forms are not replaced and do not reach the counter.
void* operator new(std::size_t n) {
  allocations++;
  // malloc(0) may return null, which would look like exhausted memory, so an empty request asks
  // for one byte.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Memory comes from malloc above, so both delete forms must hand it back to free. Replacing one
// side alone would mix two allocators.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

// Fortran interface: every argument goes by pointer, and the two trailing sizes are the hidden
// lengths of the strings jobz and uplo, passed as 1 and 1 below.
extern "C" void zheev_(const char* jobz, const char* uplo, const int* n, korvex::complex* a,
                       const int* lda, double* w, korvex::complex* work, const int* lwork,
                       double* rwork, int* info, std::size_t, std::size_t);

namespace {

using korvex::complex;
using korvex::Matrix;

// The three values belong together: period = 1 / speed, and period / dt = 100 is written out as
// 100 in period_case. Changing one of them means changing that count too.
constexpr double speed = 10000.0, period = 1e-4, dt = 1e-6;

const korvex::RotorInfo& rotor() {
  static const korvex::RotorInfo info(2, 0.9553166181245084);
  return info;
}

// Drops the imaginary parts without checking them, so it suits only operators with real elements,
// such as Iz and the flip-flop combination built in fill.
Matrix<double> real_of(const Matrix<complex>& m) {
  Matrix<double> r(long(m.rows()), long(m.cols()));
  for (std::size_t k = 0; k < m.rows() * m.cols(); k++) r.vector()[k] = m.vector()[k].re;
  return r;
}

// Rank-2 rotor-frame tensor of anisotropy a with a fixed orientation per index.
korvex::Tensor<complex> tensor(double a, int k) {
  // The angles depend on k alone, so each run sees the same Hamiltonian: k = 0 gives (0, 0.2, 0)
  // and k = 1 gives (0.3, 0.57, -0.1). The principal values -a/2, -a/2 and a sum to zero, which
  // leaves no isotropic part.
  const korvex::Euler E(0.3 * k, 0.2 + 0.37 * k, -0.1 * k);
  return korvex::rotate(korvex::Tensor<complex>(2, -0.5 * a, -0.5 * a, a), E);
}

// Adds one shift term per spin and one coupling per pair, so 8 spins give 8 + 28 = 36 terms. The
// counter k runs through both kinds, giving each term its own orientation; for 3 spins the order
// is shift 0, pairs 01 and 02, shift 1, pair 12, shift 2.
template <class H>
void fill(H& ham, std::size_t spins) {
  const korvex::spin_system sys(spins, korvex::spin("1H"));
  const int n = int(sys.size());
  int k = 0;
  for (std::size_t i = 0; i < spins; i++) {
    ham.add(tensor(4000.0 + 500.0 * i, k++), real_of(sys.I(i, 'z')), n);
    for (std::size_t j = i + 1; j < spins; j++) {
      // D starts as IzIz and becomes 2 IzIz - (I+I- + I-I+) / 2, that is 2 IzIz - IxIx - IyIy, the
      // homonuclear dipolar operator. Updating in place works because each element depends only on
      // the same element of the three matrices.
      Matrix<complex> D = sys.I(i, 'z', j, 'z');
      const Matrix<complex> pm = sys.I(i, '+', j, '-'), mp = sys.I(i, '-', j, '+');
      for (std::size_t e = 0; e < D.rows() * D.cols(); e++)
        D.vector()[e] = 2.0 * D.vector()[e] - 0.5 * (pm.vector()[e] + mp.vector()[e]);
      // The anisotropy falls with the index distance: 6000, 3000, 2000 and so on. Since j starts
      // at i + 1, the divisor is at least 1.
      ham.add(tensor(6000.0 / double(j - i), k++), real_of(D), n);
    }
  }
}

template <class Ham>
struct Setup {
  // Initialised before the constructor body runs, so fill receives a constructed Hamiltonian. Both
  // forms are given the same real operators and tensors, which keeps their timings comparable.
  Ham H{rotor(), speed};
  explicit Setup(std::size_t spins) { fill(H, spins); }
};

using Complex = korvex::SpinningHamiltonian;
using Real = korvex::RealSpinningHamiltonian;

// Ham and M must agree: the complex form works on Matrix<complex>, the real one on Matrix<double>.
// U is complex in both cases. Setup is declared before G and therefore outlives it.
template <class Ham, class M>
void period_case(benchmark::State& state, int method) {
  const std::size_t spins = std::size_t(state.range(0));
  Setup<Ham> s(spins);
  korvex::HomogeneousPropagator<M> G(s.H, method, nullptr, 0, dt);
  Matrix<complex> U;
  // This untimed period lets U and any working storage reach their size, so that the count taken
  // around the next call shows the steady state.
  G(U, 0.0, period);
  const long before = allocations;
  G(U, 0.0, period);
  // An average over the period, so allocations made once per call are spread over the steps too:
  // 250 calls would report 2.5.
  const double per_step = double(allocations - before) / 100.0;
  for (auto _ : state) {
    G(U, 0.0, period);
    benchmark::DoNotOptimize(U.vector());
  }
  // The rate is steps per second and kInvert turns it into seconds per step: 1000 iterations in
  // 0.5 s are 100000 steps, hence 5 us.
  state.counters["step_time"] =
      benchmark::Counter(double(state.iterations()) * 100.0,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocations_per_step"] = per_step;
  state.counters["n"] = double(std::size_t(1) << spins);
}

template <class Ham, class M>
void twenty_case(benchmark::State& state, int method) {
  Setup<Ham> s(std::size_t(state.range(0)));
  korvex::HomogeneousPropagator<M> G(s.H, method, nullptr, 0, dt);
  Matrix<complex> U;
  for (auto _ : state) {
    G(U, 0.0, 20 * period);
    benchmark::DoNotOptimize(U.vector());
  }
}

template <class Ham, class M>
void evaluation_part(benchmark::State& state) {
  Setup<Ham> s(std::size_t(state.range(0)));
  M H;
  double t = 0.0;
  for (auto _ : state) {
    s.H(H, t);
    // Moves on one step per call, so that successive calls evaluate different times; 100
    // iterations cover one rotor period, and t then simply keeps growing.
    t += dt;
    benchmark::DoNotOptimize(H.vector());
  }
}

template <class Ham, class M>
void exponential_part(benchmark::State& state, int method) {
  Setup<Ham> s(std::size_t(state.range(0)));
  M H;
  // Evaluated once outside the loop, about a third of the way through the period, so that the loop
  // times the exponential alone.
  s.H(H, 3.3e-5);
  Matrix<complex> U;
  for (auto _ : state) {
    if (method == 0)
      korvex::propagator(U, H, dt);
    else
      korvex::chebyshev_propagator(U, H, nullptr, dt);
    benchmark::DoNotOptimize(U.vector());
  }
}

void product_part(benchmark::State& state) {
  Setup<Complex> s(std::size_t(state.range(0)));
  // Two different times give two distinct factors, prepared before timing. The complex form is
  // enough here, since the step propagators are complex for the real Hamiltonian as well.
  const Matrix<complex> A = korvex::propagator(s.H(1e-5), dt),
                        B = korvex::propagator(s.H(2e-5), dt);
  Matrix<complex> C;
  for (auto _ : state) {
    korvex::multiply(C, A, B);
    benchmark::DoNotOptimize(C.vector());
  }
}

void lapack_case(benchmark::State& state) {
  const int spins = int(state.range(0)), n = 1 << spins;
  Setup<Complex> s(static_cast<std::size_t>(spins));
  const Matrix<complex> H = s.H(1e-5);
  std::vector<complex> a(std::size_t(n) * n), work, b(a.size()), c(a.size());
  std::vector<double> w(n), rwork(3 * n);
  complex query;
  int lwork = -1, info = 0;
  // With lwork = -1 zheev only computes the best workspace size and returns it in query; nothing
  // is diagonalised yet. rwork needs at least 3n - 2 entries, which 3n covers.
  zheev_("V", "U", &n, a.data(), &n, w.data(), &query, &lwork, rwork.data(), &info, 1, 1);
  work.resize(std::size_t(query.re));
  lwork = int(work.size());
  const complex one(1.0), zero(0.0);
  for (auto _ : state) {
    // zheev overwrites its input with the eigenvectors, so each iteration must start from a fresh
    // copy of H. The copy is part of the measured time.
    std::copy(H.begin(), H.end(), a.begin());
    zheev_("V", "U", &n, a.data(), &n, w.data(), work.data(), &lwork, rwork.data(), &info, 1, 1);
    // Multiplies the eigenvector matrix by itself, purely for the cost of one full n by n product.
    // With beta zero the old contents of c do not enter.
    cblas_zgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, n, n, &one, a.data(), n, a.data(), n,
                &zero, c.data(), n);
    benchmark::DoNotOptimize(c.data());
  }
}

// These wrappers bind the template arguments and the method number, leaving a function of the
// State alone to register, whose name becomes the reported one.
void period_complex_diag(benchmark::State& s) { period_case<Complex, Matrix<complex>>(s, 0); }
void period_complex_cheb(benchmark::State& s) { period_case<Complex, Matrix<complex>>(s, 1); }
void period_real_diag(benchmark::State& s) { period_case<Real, Matrix<double>>(s, 0); }
void period_real_cheb(benchmark::State& s) { period_case<Real, Matrix<double>>(s, 1); }
void periods20_complex_diag(benchmark::State& s) { twenty_case<Complex, Matrix<complex>>(s, 0); }
void periods20_real_diag(benchmark::State& s) { twenty_case<Real, Matrix<double>>(s, 0); }
void part_evaluation_complex(benchmark::State& s) { evaluation_part<Complex, Matrix<complex>>(s); }
void part_evaluation_real(benchmark::State& s) { evaluation_part<Real, Matrix<double>>(s); }
void part_exponential_complex_diag(benchmark::State& s) {
  exponential_part<Complex, Matrix<complex>>(s, 0);
}
void part_exponential_complex_cheb(benchmark::State& s) {
  exponential_part<Complex, Matrix<complex>>(s, 1);
}
void part_exponential_real_diag(benchmark::State& s) {
  exponential_part<Real, Matrix<double>>(s, 0);
}
void part_exponential_real_cheb(benchmark::State& s) {
  exponential_part<Real, Matrix<double>>(s, 1);
}

}  // namespace

// Argument: the number of spins (n = 2^spins = 4 .. 256).
BENCHMARK(period_complex_diag)->DenseRange(2, 8)->Unit(benchmark::kMicrosecond);
BENCHMARK(period_complex_cheb)->DenseRange(2, 8)->Unit(benchmark::kMicrosecond);
BENCHMARK(period_real_diag)->DenseRange(2, 8)->Unit(benchmark::kMicrosecond);
BENCHMARK(period_real_cheb)->DenseRange(2, 8)->Unit(benchmark::kMicrosecond);
BENCHMARK(part_evaluation_complex)->DenseRange(2, 8)->Unit(benchmark::kMicrosecond);
BENCHMARK(part_evaluation_real)->DenseRange(2, 8)->Unit(benchmark::kMicrosecond);
BENCHMARK(part_exponential_complex_diag)->DenseRange(2, 8)->Unit(benchmark::kMicrosecond);
BENCHMARK(part_exponential_complex_cheb)->DenseRange(2, 8)->Unit(benchmark::kMicrosecond);
BENCHMARK(part_exponential_real_diag)->DenseRange(2, 8)->Unit(benchmark::kMicrosecond);
BENCHMARK(part_exponential_real_cheb)->DenseRange(2, 8)->Unit(benchmark::kMicrosecond);
BENCHMARK(product_part)->DenseRange(2, 8)->Unit(benchmark::kMicrosecond);
BENCHMARK(periods20_complex_diag)->DenseRange(2, 8)->Unit(benchmark::kMicrosecond);
BENCHMARK(periods20_real_diag)->DenseRange(2, 8)->Unit(benchmark::kMicrosecond);
// Shares the range of the other cases, so its times can be set beside theirs at each n.
BENCHMARK(lapack_case)->DenseRange(2, 8)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
