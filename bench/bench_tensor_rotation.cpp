// Rotation of an interaction tensor (ranks 0 and 2) per crystallite orientation, the inner
// step of the powder loop: by Euler angles, by one precomputed Wigner matrix into an existing
// tensor, and the single secular component.
//
//   build/bench/bench_tensor_rotation
// Reports rotations per second over the 144 orientations of the ZCW set of index 10.
#include <benchmark/benchmark.h>

#include <vector>

#include "korvex/NMR/PowderMethod"
#include "korvex/NMR/Tensor"
#include "korvex/NMR/tensor_conventions"
#include "korvex/NMR/wigner"

namespace {

using korvex::complex;
using korvex::Euler;
using korvex::Tensor;

// Takes the angles from the ZCW set and then overwrites gamma, so the assignment has to follow the
// orientation call. Gamma grows by 0.3 per index, for example 3.0 at index 10, which gives each
// orientation its own third angle. The weight is required by the call but not used here.
std::vector<Euler> orientations() {
  const korvex::PlanarZCW set(10);
  std::vector<Euler> angles(set.size());
  for (std::size_t i = 0; i < set.size(); i++) {
    double weight;
    set.orientation(angles[i], weight, i);
    angles[i].gamma = 0.3 * static_cast<double>(i);
  }
  return angles;
}

void by_euler(benchmark::State& state) {
  // The same tensor arguments appear in all the rotation cases, so their rates can be compared
  // directly.
  const Tensor<complex> T = korvex::spatial_tensor(0, 10.0, 5e3, 0.4);
  const std::vector<Euler> angles = orientations();
  for (auto _ : state)
    for (const Euler& E : angles) benchmark::DoNotOptimize(korvex::rotate(T, E));
  // One iteration covers the whole angle set, so the count is iterations times set size; kIsRate
  // then divides it by the elapsed time.
  state.counters["rotations/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * angles.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(by_euler);

void by_wigner_matrix(benchmark::State& state) {
  const Tensor<complex> T = korvex::spatial_tensor(0, 10.0, 5e3, 0.4);
  const std::vector<Euler> angles = orientations();
  // The matrices are built before the timed loop, so their cost is left out here; wigner_matrix
  // measures it separately.
  std::vector<korvex::Matrix<complex>> Ds;
  for (const Euler& E : angles) Ds.push_back(korvex::wigner_D_matrix(2, E));
  // Constructed once outside the loop, so the timing covers rotation into an existing tensor.
  Tensor<complex> R(T);
  for (auto _ : state)
    for (const auto& D : Ds) {
      R.rotate(T, D);
      // Reading one component hands the optimiser a result it must keep.
      benchmark::DoNotOptimize(R(2, 0));
    }
  state.counters["rotations/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * Ds.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(by_wigner_matrix);

void secular_component(benchmark::State& state) {
  const Tensor<complex> T = korvex::spatial_tensor(0, 10.0, 5e3, 0.4);
  const std::vector<Euler> angles = orientations();
  // Asks for the rank 2, order 0 component alone instead of a whole rotated tensor.
  for (auto _ : state)
    for (const Euler& E : angles) benchmark::DoNotOptimize(T.rotated(2, 0, E));
  state.counters["rotations/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * angles.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(secular_component);

void wigner_matrix(benchmark::State& state) {
  const std::vector<Euler> angles = orientations();
  // Declared outside the loop so that each call refills the same matrix.
  korvex::Matrix<complex> D;
  for (auto _ : state)
    for (const Euler& E : angles) {
      korvex::wigner_D_matrix(D, 2, E);
      benchmark::DoNotOptimize(D(0, 0));
    }
  state.counters["matrices/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * angles.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(wigner_matrix);

}  // namespace

BENCHMARK_MAIN();
