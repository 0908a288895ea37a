// Interleaved timing of the library against a reference inside one benchmark case.
//
// Machine load changes slowly against a batch of a few tens of microseconds, so the two
// sides are timed in alternating batches (the order swapped every iteration) and their ratio
// is reported with the times: library_ns and reference_ns per call, and ratio = library time
// over reference time. With --benchmark_repetitions the medians of these counters are
// the numbers to quote.
#ifndef KORVEX_BENCH_INTERLEAVED_H
#define KORVEX_BENCH_INTERLEAVED_H

#include <benchmark/benchmark.h>

#include <chrono>

namespace bench {

template <class Library, class Reference>
void interleaved(benchmark::State& state, Library&& library, Reference&& reference) {
  using clock = std::chrono::steady_clock;
  auto batch = [](auto& call, long calls) {
    const auto start = clock::now();
    for (long i = 0; i < calls; i++) {
      call();
      benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(clock::now() - start).count();
  };
  library();
  reference();
  // About 20 us per batch for the slower side.
  long calls = 1;
  while (calls < (1L << 20) && batch(library, calls) < 20e-6 && batch(reference, calls) < 20e-6)
    calls *= 2;
  double mine = 0.0, theirs = 0.0;
  bool library_first = true;
  for (auto _ : state) {
    if (library_first) {
      mine += batch(library, calls);
      theirs += batch(reference, calls);
    } else {
      theirs += batch(reference, calls);
      mine += batch(library, calls);
    }
    library_first = !library_first;
  }
  const double per_call = 1e9 / (double(state.iterations()) * double(calls));
  state.counters["library_ns"] = mine * per_call;
  state.counters["reference_ns"] = theirs * per_call;
  state.counters["ratio"] = mine / theirs;
}

}  // namespace bench

#endif
