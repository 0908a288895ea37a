// Propagators of random Hermitian matrices: diagonalisation against the Chebyshev expansion,
// and block-diagonal partitions against the same matrix treated as dense.
//
//   build/bench/bench_propagator --benchmark_filter=blocks
// Every case runs both routes in turn on one matrix and reports the mean time of each in
// microseconds and their ratio (first route over second); n runs from 8 to 256. The matrices
// are complex Hermitian with elements of a few kilohertz, dt = 1 us, so that the Chebyshev
// expansion of 9 terms converges; the checks of the control record stay off. The block cases
// split n into blocks of 8.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <random>

#include "korvex/List"
#include "korvex/Matrix"
#include "korvex/NMR/propagator"
#include "korvex/chebyshev_propagator"
#include "korvex/complex"
#include "korvex/diagonal_partition"
#include "korvex/matrix_partition"
#include "korvex/partitioned_propagator"

namespace {

using korvex::complex;
using korvex::Matrix;

constexpr double dt = 1e-6;
constexpr std::size_t block = 8;

// Hermitian, zero outside the diagonal blocks of size b (b = n: dense); the spectrum stays
// well inside the convergence range of the expansion.
Matrix<complex> hermitian(std::size_t n, std::size_t b) {
  std::mt19937_64 rng(20260101);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  const double scale = 0.5 / (4 * 3.141592653589793 * dt) / double(b);
  Matrix<complex> H(static_cast<long>(n), static_cast<long>(n), complex(0.0));
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t j = 0; j <= i; j++) {
      if (i / b != j / b) continue;
      const double re = scale * value(rng);
      H(i, j) = complex(re, i == j ? 0.0 : scale * value(rng));
      H(j, i) = korvex::conj(H(i, j));
    }
  return H;
}

korvex::List<std::size_t> block_sizes(std::size_t n) {
  return korvex::List<std::size_t>(static_cast<long>(n / block), block);
}

// Runs first and second alternately, one call each per iteration.
template <class First, class Second>
void compare(benchmark::State& state, First first, Second second) {
  using clock = std::chrono::steady_clock;
  double t1 = 0, t2 = 0;
  for (auto _ : state) {
    const auto start = clock::now();
    first();
    const auto middle = clock::now();
    second();
    const auto end = clock::now();
    t1 += std::chrono::duration<double, std::micro>(middle - start).count();
    t2 += std::chrono::duration<double, std::micro>(end - middle).count();
  }
  const double n = double(state.iterations());
  state.counters["first_us"] = t1 / n;
  state.counters["second_us"] = t2 / n;
  state.counters["ratio"] = t1 / t2;
}

// Dense: diagonalisation first, Chebyshev second.
void BM_diagonalisation_vs_chebyshev(benchmark::State& state) {
  const std::size_t n = std::size_t(state.range(0));
  const Matrix<complex> H = hermitian(n, n);
  Matrix<complex> U;
  compare(
      state, [&] { korvex::propagator(U, H, dt); },
      [&] { korvex::chebyshev_propagator(U, H, nullptr, dt); });
}

// Diagonalisation of the whole matrix first, of its blocks of 8 second.
void BM_blocks_diagonalisation(benchmark::State& state) {
  const std::size_t n = std::size_t(state.range(0));
  const Matrix<complex> H = hermitian(n, block);
  const korvex::diagonal_partition P(block_sizes(n));
  Matrix<complex> U;
  compare(
      state, [&] { korvex::propagator(U, H, dt); }, [&] { korvex::propagator(U, H, &P, dt); });
}

// The Chebyshev expansion over the whole matrix first, with the block-diagonal mask second.
void BM_blocks_chebyshev(benchmark::State& state) {
  const std::size_t n = std::size_t(state.range(0));
  const Matrix<complex> H = hermitian(n, block);
  korvex::matrix_partition P(block_sizes(n));
  P.mark_diagonal();
  Matrix<complex> U;
  compare(
      state, [&] { korvex::chebyshev_propagator(U, H, nullptr, dt); },
      [&] { korvex::chebyshev_propagator(U, H, &P, dt); });
}

BENCHMARK(BM_diagonalisation_vs_chebyshev)->RangeMultiplier(2)->Range(8, 256);
BENCHMARK(BM_blocks_diagonalisation)->RangeMultiplier(2)->Range(8, 256);
BENCHMARK(BM_blocks_chebyshev)->RangeMultiplier(2)->Range(8, 256);

}  // namespace

BENCHMARK_MAIN();
