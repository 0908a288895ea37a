// The FID of one static block: from its eigensystem (StaticFID_H) against step-by-step
// evolution by the one-dwell propagator (StaticFID_U).
//
//   build/bench/bench_static_fid
// Every case runs both routes in turn on one random Hermitian block of d states (d = 4 to
// 64) with dense random Hermitian sigma0 and detection operators, 1024 points, and reports
// the mean time of each in microseconds and their ratio (propagator route over eigenbasis
// route). The eigenbasis route includes the diagonalisation (set_H), observe and add_FID;
// the propagator route set_U and add_FID, the propagator being given.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <random>

#include "korvex/List"
#include "korvex/Matrix"
#include "korvex/NMR/StaticFID_H"
#include "korvex/NMR/StaticFID_U"
#include "korvex/NMR/propagator"
#include "korvex/complex"

namespace {

using korvex::complex;
using korvex::Matrix;

constexpr double dwell = 1e-5;
constexpr std::size_t points = 1024;

// Hermitian with elements of a few kilohertz.
Matrix<complex> hermitian(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> value(-5e3, 5e3);
  Matrix<complex> H(static_cast<long>(n), static_cast<long>(n));
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t j = 0; j <= i; j++) {
      const double re = value(rng);
      H(i, j) = complex(re, i == j ? 0.0 : value(rng));
      H(j, i) = korvex::conj(H(i, j));
    }
  return H;
}

void BM_eigenbasis_vs_propagator(benchmark::State& state) {
  using clock = std::chrono::steady_clock;
  const std::size_t d = std::size_t(state.range(0));
  const Matrix<complex> H = hermitian(d, 1);
  const Matrix<complex> sigma0 = hermitian(d, 2);
  const Matrix<complex> detect = hermitian(d, 3);
  const Matrix<complex> U = korvex::propagator(H, dwell);
  korvex::StaticFID_H eigen;
  korvex::StaticFID_U stepped;
  korvex::List<complex> fid(static_cast<long>(points), complex(0.0));
  double t1 = 0, t2 = 0;
  for (auto _ : state) {
    const auto start = clock::now();
    eigen.set_H(H, dwell);
    eigen.observe(sigma0, detect);
    eigen.add_FID(fid, complex(1.0));
    const auto middle = clock::now();
    stepped.set_U(U);
    stepped.add_FID(fid, complex(1.0), sigma0, detect);
    const auto end = clock::now();
    benchmark::DoNotOptimize(fid.vector());
    t1 += std::chrono::duration<double, std::micro>(middle - start).count();
    t2 += std::chrono::duration<double, std::micro>(end - middle).count();
  }
  const double n = double(state.iterations());
  state.counters["eigenbasis_us"] = t1 / n;
  state.counters["propagator_us"] = t2 / n;
  state.counters["ratio"] = t2 / t1;
}

BENCHMARK(BM_eigenbasis_vs_propagator)->RangeMultiplier(2)->Range(4, 64);

}  // namespace

BENCHMARK_MAIN();
