// The radix-2 transform of the library beside FFTW, on the same data, for n = 2^8 .. 2^16.
//
//   build/bench/bench_fft
// Each case transforms a fresh copy of one random input in place (the copy is timed on both
// sides) and reports MFLOPS as 5 n log2(n) per transform, FFTW's usual measure. Before
// timing, the two results are compared and the program stops if they disagree.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "korvex/BaseList"
#include "korvex/complex"
#include "korvex/fft"

namespace {

using korvex::complex;

std::vector<complex> random_input(std::size_t n) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<complex> x(n);
  for (complex& z : x) {
    const double re = value(rng);
    z = complex(re, value(rng));
  }
  return x;
}

void set_rate(benchmark::State& state, std::size_t n) {
  const double flops = 5.0 * double(n) * std::log2(double(n));
  state.counters["MFLOPS"] =
      benchmark::Counter(flops * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

// An in-place forward FFTW plan (exp(-2 pi i jk / n)) over its own buffer.
struct FftwPlan {
  explicit FftwPlan(std::size_t n)
      : size(n), data(static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * n))) {
    plan = fftw_plan_dft_1d(int(n), data, data, FFTW_FORWARD, FFTW_MEASURE);
  }
  ~FftwPlan() {
    fftw_destroy_plan(plan);
    fftw_free(data);
  }
  void run(const std::vector<complex>& x) {
    for (std::size_t i = 0; i < size; i++) {
      data[i][0] = x[i].re;
      data[i][1] = x[i].im;
    }
    fftw_execute(plan);
  }
  std::size_t size;
  fftw_complex* data;
  fftw_plan plan;
};

void run_library(std::vector<complex>& work, const std::vector<complex>& x) {
  std::memcpy(static_cast<void*>(work.data()), x.data(), x.size() * sizeof(complex));
  korvex::fft_ip(korvex::BaseList<complex>(long(work.size()), work.data()), -1);
}

// Both transforms of x must agree to rounding.
void check_agreement(std::size_t n) {
  const std::vector<complex> x = random_input(n);
  std::vector<complex> mine(n);
  run_library(mine, x);
  FftwPlan fftw(n);
  fftw.run(x);
  double worst = 0.0;
  for (std::size_t i = 0; i < n; i++)
    worst =
        std::fmax(worst, std::hypot(mine[i].re - fftw.data[i][0], mine[i].im - fftw.data[i][1]));
  if (worst > 1e-9 * std::sqrt(double(n))) {
    std::fprintf(stderr, "bench_fft: n = %zu, the transforms differ by %g\n", n, worst);
    std::exit(1);
  }
}

void BM_korvex_fft(benchmark::State& state) {
  const std::size_t n = std::size_t(state.range(0));
  check_agreement(n);
  const std::vector<complex> x = random_input(n);
  std::vector<complex> work(n);
  for (auto _ : state) {
    run_library(work, x);
    benchmark::DoNotOptimize(work.data());
  }
  set_rate(state, n);
}

void BM_fftw(benchmark::State& state) {
  const std::size_t n = std::size_t(state.range(0));
  const std::vector<complex> x = random_input(n);
  FftwPlan fftw(n);
  for (auto _ : state) {
    fftw.run(x);
    benchmark::DoNotOptimize(fftw.data);
  }
  set_rate(state, n);
}

BENCHMARK(BM_korvex_fft)->RangeMultiplier(2)->Range(1 << 8, 1 << 16);
BENCHMARK(BM_fftw)->RangeMultiplier(2)->Range(1 << 8, 1 << 16);

}  // namespace

BENCHMARK_MAIN();
