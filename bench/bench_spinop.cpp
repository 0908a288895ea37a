// Building spin operators through the spin-operator generator: Fx of a homonuclear proton
// system and its dipolar Hamiltonian (every pair, strong coupling), with the generator
// blocked on 1H and unblocked, for 6 to 10 spins.
//
//   build/bench/bench_spinop --benchmark_filter=Dipolar
// The generator is built once per case; each iteration builds the operator afresh. The
// counter "elements" is the number of stored matrix elements of the result. Both routes
// build the full-space operator first (the blocked one then cuts it into blocks), so the
// time goes mostly into the Kronecker expansions of the spin system. glibc's heap trimming
// is switched off: otherwise every iteration hands the megabytes of the full-space
// matrices back to the kernel and page faults dominate, by an amount that depends on what
// ran before in the process.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstddef>

#include "korvex/BlockedMatrix"
#include "korvex/List"
#include "korvex/NMR/BlockedOperator"
#include "korvex/NMR/SpinOpGenerator"
#include "korvex/NMR/coupling_operators"
#include "korvex/NMR/nuclei"
#include "korvex/NMR/spin_system"

namespace {

using korvex::List;
using korvex::SpinOpGenerator;

List<std::size_t> blocking(bool blocked) {
  List<std::size_t> codes;
  if (blocked) codes.push_back(korvex::labeltonuc("1H"));
  return codes;
}

void Fx(benchmark::State& state, bool blocked) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const korvex::spin_system sys(n, korvex::spin("1H"));
  const SpinOpGenerator gen(sys, blocking(blocked), 0);
  const korvex::operator_spec fx =
      korvex::operator_spec::nucleus_wide(korvex::labeltonuc("1H"), 'x');
  std::size_t elements = 0;
  for (auto _ : state) {
    const korvex::BlockedOperator op(gen, fx);
    elements = op.matrix().elements();
    benchmark::DoNotOptimize(op.matrix().row().vector());
  }
  state.counters["elements"] = static_cast<double>(elements);
}

void Dipolar(benchmark::State& state, bool blocked) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const korvex::spin_system sys(n, korvex::spin("1H"));
  const SpinOpGenerator gen(sys, blocking(blocked), 0);
  std::size_t elements = 0;
  for (auto _ : state) {
    korvex::BlockedMatrix<double> H;
    for (std::size_t i = 0; i < n; i++)
      for (std::size_t j = i + 1; j < n; j++)
        gen.add_coupling_full(H, korvex::spin_dipolar, 1000.0 + double(i + j), i, j);
    elements = H.elements();
    benchmark::DoNotOptimize(H.row().vector());
  }
  state.counters["elements"] = static_cast<double>(elements);
}

void Fx_blocked(benchmark::State& state) { Fx(state, true); }
void Fx_unblocked(benchmark::State& state) { Fx(state, false); }
void Dipolar_blocked(benchmark::State& state) { Dipolar(state, true); }
void Dipolar_unblocked(benchmark::State& state) { Dipolar(state, false); }

}  // namespace

BENCHMARK(Fx_blocked)->DenseRange(6, 10)->Unit(benchmark::kMillisecond);
BENCHMARK(Fx_unblocked)->DenseRange(6, 10)->Unit(benchmark::kMillisecond);
BENCHMARK(Dipolar_blocked)->DenseRange(6, 10)->Unit(benchmark::kMillisecond);
BENCHMARK(Dipolar_unblocked)->DenseRange(6, 10)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
