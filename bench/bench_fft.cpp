// The radix-2 transform of the library beside FFTW, on the same data, for n = 2^4 .. 2^16,
// and the transform of any length (ft): its chirp z path beside FFTW at 20 000, 80 000 and
// 1 000 000 points, and beside the direct sum around their crossover.
//
//   build/bench/bench_fft
//   taskset -c 7 build/bench/bench_fft --benchmark_filter=ratio --benchmark_repetitions=5
//       --benchmark_report_aggregates_only=true   (one command line)
//   taskset -c 7 build/bench/bench_fft --benchmark_filter='ratio/(ft_vs_fftw|chirp_vs_direct)'
//       --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// Each case transforms a fresh copy of one random input in place (the copy is timed on both
// sides, made by the same element loop into a buffer from fftw_malloc: memcpy into a
// destination just past the source modulo 4096 bytes runs many times slower on some
// machines) and reports MFLOPS as 5 n log2(n) per transform, FFTW's usual measure. The
// ratio/ cases time both in alternating batches (interleaved.h). Before timing, the two
// results are compared and the program stops if they disagree.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <vector>

#include "korvex/BaseList"
#include "korvex/complex"
#include "korvex/detail/chirp_transform.h"
#include "korvex/fft"
#include "interleaved.h"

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

// Both sides copy their input by this loop.
void copy_input(double* dest, const std::vector<complex>& x) {
  for (std::size_t i = 0; i < x.size(); i++) {
    dest[2 * i] = x[i].re;
    dest[2 * i + 1] = x[i].im;
  }
}

// An in-place forward FFTW plan (exp(-2 pi i jk / n)) over its own buffer; FFTW_ESTIMATE
// for lengths that are not powers of two, whose measured plans take minutes to make.
struct FftwPlan {
  explicit FftwPlan(std::size_t n)
      : size(n), data(static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * n))) {
    const bool power = (n & (n - 1)) == 0;
    plan = fftw_plan_dft_1d(int(n), data, data, FFTW_FORWARD, power ? FFTW_MEASURE : FFTW_ESTIMATE);
  }
  ~FftwPlan() {
    fftw_destroy_plan(plan);
    fftw_free(data);
  }
  void run(const std::vector<complex>& x) {
    copy_input(data[0], x);
    fftw_execute(plan);
  }
  std::size_t size;
  fftw_complex* data;
  fftw_plan plan;
};

// The library's buffer, allocated as FFTW's.
struct Work {
  explicit Work(std::size_t n)
      : size(n), data(static_cast<complex*>(fftw_malloc(sizeof(complex) * n))) {}
  ~Work() { fftw_free(data); }
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;
  std::size_t size;
  complex* data;
};

void run_library(Work& work, const std::vector<complex>& x) {
  copy_input(&work.data[0].re, x);
  korvex::fft_ip(korvex::BaseList<complex>(long(work.size), work.data), -1);
}

// Both transforms of x must agree to rounding.
void check_agreement(std::size_t n) {
  const std::vector<complex> x = random_input(n);
  Work mine(n);
  run_library(mine, x);
  FftwPlan fftw(n);
  fftw.run(x);
  double worst = 0.0;
  for (std::size_t i = 0; i < n; i++)
    worst = std::fmax(
        worst, std::hypot(mine.data[i].re - fftw.data[i][0], mine.data[i].im - fftw.data[i][1]));
  if (worst > 1e-9 * std::sqrt(double(n))) {
    std::fprintf(stderr, "bench_fft: n = %zu, the transforms differ by %g\n", n, worst);
    std::exit(1);
  }
}

void BM_korvex_fft(benchmark::State& state) {
  const std::size_t n = std::size_t(state.range(0));
  check_agreement(n);
  const std::vector<complex> x = random_input(n);
  Work work(n);
  for (auto _ : state) {
    run_library(work, x);
    benchmark::DoNotOptimize(work.data);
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

// fft_ip against FFTW in alternating batches: ratio = library time / FFTW time.
void BM_ratio(benchmark::State& state) {
  const std::size_t n = std::size_t(state.range(0));
  check_agreement(n);
  const std::vector<complex> x = random_input(n);
  Work work(n);
  FftwPlan fftw(n);
  bench::interleaved(
      state, [&] { run_library(work, x); }, [&] { fftw.run(x); });
  set_rate(state, n);
}

// ft of any length into a destination, FFTW's copy and transform beside it.
struct AnyLength {
  explicit AnyLength(std::size_t n) : x(random_input(n)), dest(n), source(x.size(), x.data()) {}
  void run() {
    korvex::BaseList<complex> out(long(dest.size()), dest.data());
    korvex::ft(out, source, -1);
  }
  std::vector<complex> x;
  std::vector<complex> dest;
  korvex::BaseList<complex> source;
};

// ft of n points must agree with FFTW to rounding.
void check_any_length(std::size_t n) {
  AnyLength mine(n);
  mine.run();
  FftwPlan fftw(n);
  fftw.run(mine.x);
  double worst = 0.0, size = 0.0;
  for (std::size_t i = 0; i < n; i++) {
    worst = std::fmax(
        worst, std::hypot(mine.dest[i].re - fftw.data[i][0], mine.dest[i].im - fftw.data[i][1]));
    size = std::fmax(size, std::hypot(fftw.data[i][0], fftw.data[i][1]));
  }
  if (worst > 1e-13 * size) {
    std::fprintf(stderr, "bench_fft: ft of n = %zu differs from FFTW by %g (largest %g)\n", n,
                 worst, size);
    std::exit(1);
  }
}

// ft (chirp z from 64 points) against FFTW: ratio = library time / FFTW time.
void BM_ft_ratio(benchmark::State& state) {
  const std::size_t n = std::size_t(state.range(0));
  check_any_length(n);
  AnyLength mine(n);
  FftwPlan fftw(n);
  bench::interleaved(
      state, [&] { mine.run(); }, [&] { fftw.run(mine.x); });
  set_rate(state, n);
}

// The chirp z path against the direct sum on the same n, for the length where ft changes
// from one to the other: the chirp z transform called itself, and ft with a table of
// exponentials evaluated one by one, which is not ft_create_table's and so is always summed
// directly. ratio = chirp time / direct time.
void BM_chirp_vs_direct(benchmark::State& state) {
  const std::size_t n = std::size_t(state.range(0));
  AnyLength mine(n);
  std::vector<complex> table(n), direct(n);
  for (std::size_t m = 0; m < n; m++)
    table[m] = korvex::expi(-2.0 * std::numbers::pi * double(m) / double(n));
  const korvex::BaseList<complex> table_view(long(n), table.data());
  bench::interleaved(
      state,
      [&] { korvex::detail::chirp_transform(mine.dest.data(), mine.x.data(), int(n), -1, 1.0); },
      [&] {
        korvex::BaseList<complex> out(long(n), direct.data());
        korvex::ft(out, mine.source, table_view);
      });
}

BENCHMARK(BM_ratio)->Name("ratio/fft_ip_vs_fftw")->RangeMultiplier(2)->Range(1 << 4, 1 << 16);
BENCHMARK(BM_korvex_fft)->RangeMultiplier(2)->Range(1 << 4, 1 << 16);
BENCHMARK(BM_fftw)->RangeMultiplier(2)->Range(1 << 4, 1 << 16);
BENCHMARK(BM_ft_ratio)
    ->Name("ratio/ft_vs_fftw")
    ->Arg(20000)
    ->Arg(80000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_chirp_vs_direct)
    ->Name("ratio/chirp_vs_direct")
    ->Arg(16)
    ->Arg(24)
    ->Arg(32)
    ->Arg(48)
    ->Arg(64)
    ->Arg(96)
    ->Arg(128)
    ->Arg(192)
    ->Arg(256)
    ->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
