// The Hamiltonian of one crystallite orientation of a ring of protons (one per cell, a shift
// tensor, dipolar couplings to both neighbours, as examples/ring_periodic.in), built through
// the pair terms the crystal generator keeps between orientations against the walk over the
// pairs of linked sets on every call (the same generator under the nocache flag).
//
//   build/bench/bench_crystal_hamiltonian
// <form>/<cells>: spinning, the tensor list of the spinning Hamiltonian; static, the blocks
// of the secular parts. Counters of bench/interleaved.h: library_ns the kept terms,
// reference_ns the walk, ratio = kept / walk.
#include <benchmark/benchmark.h>

#include "interleaved.h"
#include "korvex/NMR/CrystalOpGenerator"
#include "korvex/NMR/MatrixTensor"
#include "korvex/NMR/add_Hamiltonian"
#include "korvex/NMR/nuclei"
#include "korvex/NMR/spin_system"
#include "korvex/NMR/tensor_conventions"

namespace {

using namespace korvex;

// The ring's interactions in the frame of one crystallite (alpha 10, beta 20, gamma 30 deg).
HamiltonianStore<Tensor<complex>> oriented_ring(std::size_t cells) {
  const Euler crystallite(0.17453292519943295, 0.3490658503988659, 0.5235987755982988);
  HamiltonianStore<Tensor<complex>> store(1, static_cast<int>(cells));
  store.set(1, 0, rotate(spatial_tensor(0, 1000.0, 4000.0, 0.3), crystallite));
  const Tensor<complex> dipolar =
      rotate(rotate(spatial_tensor(0, -8000.0, 0.0), Euler(0.0, 0.5235987755982988, 0.0)),
             crystallite);
  store.set_coupling(2, 0, 1, dipolar, 0.0);
  store.set_coupling(2, 0, cells - 1, dipolar, 0.0);
  return store;
}

void ring_hamiltonian(benchmark::State& state, bool spinning) {
  const std::size_t cells = static_cast<std::size_t>(state.range(0));
  const spin_system cell(1, spin("1H"));
  const int flags = SpinOpGeneratorBase::eigsymmetry_flag;
  const CrystalOpGenerator kept(cell, CrystalStructure(static_cast<int>(cells)),
                                labeltonuc("1H"), 0, flags);
  const CrystalOpGenerator walked(cell, CrystalStructure(static_cast<int>(cells)),
                                  labeltonuc("1H"), 0, flags | SpinOpGeneratorBase::nocache_flag);
  const HamiltonianStore<Tensor<complex>> store = oriented_ring(cells);
  // a fresh Hamiltonian per call, as the powder loop makes one per orientation
  auto build = [&](const CrystalOpGenerator& gen) {
    if (spinning) {
      List<MatrixTensor> H;
      add_Hamiltonian(H, gen, store);
      benchmark::DoNotOptimize(H.vector());
    } else {
      BlockedMatrix<complex> H;
      add_Hamiltonian(H, gen, store);
      benchmark::DoNotOptimize(H.row().vector());
    }
  };
  bench::interleaved(state, [&] { build(kept); }, [&] { build(walked); });
}

void spinning(benchmark::State& state) { ring_hamiltonian(state, true); }
void static_ring(benchmark::State& state) { ring_hamiltonian(state, false); }
BENCHMARK(spinning)->Name("spinning")->Arg(6)->Arg(8);
BENCHMARK(static_ring)->Name("static")->Arg(6)->Arg(8);

}  // namespace

BENCHMARK_MAIN();
