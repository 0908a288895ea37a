// The element-wise kernels on complex lists against the plain loops they replace.
//
//   build/bench/bench_kernels --benchmark_filter=Mla
// Each case runs on 10^3 .. 10^6 elements and reports the bytes read and written per second;
// the Plain cases are the same operation as a simple indexed loop over the raw storage.
#include <benchmark/benchmark.h>

#include <cstddef>

#include "korvex/List"
#include "korvex/complex"
#include "korvex/kernels"

namespace {

using korvex::complex;
using korvex::List;

// The real parts climb slowly from 0.5 to about 1.5 at a million elements, so the entries differ
// yet stay far from overflow and denormals.
List<complex> complex_list(std::size_t n) {
  List<complex> list(static_cast<long>(n));
  for (std::size_t i = 0; i < n; i++) list(i) = complex(0.5 + 1e-6 * double(i), -0.25);
  return list;
}

// Falls from 1 to about 1e-6 at the last of a million elements, so every factor stays positive.
List<double> real_list(std::size_t n) {
  List<double> list(static_cast<long>(n));
  for (std::size_t i = 0; i < n; i++) list(i) = 1.0 - 1e-6 * double(i);
  return list;
}

// Call it after the timing loop, when iterations() holds the final count. The product is formed in
// 64 bits, as large sizes times many iterations outgrow 32.
void set_bytes(benchmark::State& state, std::size_t bytes_per_element) {
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0) *
                          int64_t(bytes_per_element));
}

// dest += factor source: complex destination, complex factor, real source.
void KernelMla(benchmark::State& state) {
  const std::size_t n = std::size_t(state.range(0));
  List<complex> dest = complex_list(n);
  const List<double> source = real_list(n);
  // dest accumulates across iterations, so the factor is tiny: a million iterations move the first
  // element by only 0.001 in each part.
  const complex factor(1e-9, -1e-9);
  for (auto _ : state) {
    korvex::Mla(dest, factor, source);
    // Exposes the storage and then forces pending writes to count as observed; without the pair
    // the compiler could drop work whose result is never read.
    benchmark::DoNotOptimize(dest.vector());
    benchmark::ClobberMemory();
  }
  // dest is counted twice, once read and once written, and the source once: 40 bytes per element
  // when complex is two doubles.
  set_bytes(state, 2 * sizeof(complex) + sizeof(double));
}

void PlainMla(benchmark::State& state) {
  const std::size_t n = std::size_t(state.range(0));
  List<complex> dest = complex_list(n);
  const List<double> source = real_list(n);
  const complex factor(1e-9, -1e-9);
  for (auto _ : state) {
    complex* d = dest.vector();
    const double* s = source.vector();
    for (std::size_t i = 0; i < n; i++) d[i] += factor * s[i];
    benchmark::DoNotOptimize(dest.vector());
    benchmark::ClobberMemory();
  }
  set_bytes(state, 2 * sizeof(complex) + sizeof(double));
}

// dest *= a real scalar.
void KernelScale(benchmark::State& state) {
  List<complex> dest = complex_list(std::size_t(state.range(0)));
  for (auto _ : state) {
    // The scaling compounds, so the factor sits just above 1: a million iterations grow the values
    // by about 10 percent, and overflow would take billions.
    korvex::scale_ip(dest, 1.0000001);
    benchmark::DoNotOptimize(dest.vector());
    benchmark::ClobberMemory();
  }
  set_bytes(state, 2 * sizeof(complex));
}

void PlainScale(benchmark::State& state) {
  const std::size_t n = std::size_t(state.range(0));
  List<complex> dest = complex_list(n);
  for (auto _ : state) {
    complex* d = dest.vector();
    for (std::size_t i = 0; i < n; i++) d[i] *= 1.0000001;
    benchmark::DoNotOptimize(dest.vector());
    benchmark::ClobberMemory();
  }
  set_bytes(state, 2 * sizeof(complex));
}

// dest = source between two complex lists of one size.
void KernelAssign(benchmark::State& state) {
  const std::size_t n = std::size_t(state.range(0));
  List<complex> dest = complex_list(n);
  const List<complex> source = complex_list(n);
  for (auto _ : state) {
    // Both lists already have n elements, so the loop measures copying between lists of equal
    // size.
    korvex::assign(dest, source);
    benchmark::DoNotOptimize(dest.vector());
    benchmark::ClobberMemory();
  }
  set_bytes(state, 2 * sizeof(complex));
}

void PlainAssign(benchmark::State& state) {
  const std::size_t n = std::size_t(state.range(0));
  List<complex> dest = complex_list(n);
  const List<complex> source = complex_list(n);
  for (auto _ : state) {
    complex* d = dest.vector();
    const complex* s = source.vector();
    for (std::size_t i = 0; i < n; i++) d[i] = s[i];
    benchmark::DoNotOptimize(dest.vector());
    benchmark::ClobberMemory();
  }
  set_bytes(state, 2 * sizeof(complex));
}

// Gives the sizes 1000, 10000, 100000 and 1000000. Keep the ranges of a Kernel and Plain pair
// equal, or their rates cannot be compared size by size.
BENCHMARK(KernelMla)->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK(PlainMla)->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK(KernelScale)->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK(PlainScale)->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK(KernelAssign)->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK(PlainAssign)->RangeMultiplier(10)->Range(1000, 1000000);

}  // namespace

BENCHMARK_MAIN();
