// The propagator of every block over one rotor period through a MetaPropagator: a
// homonuclear 1H network of 2 to 8 spins with a fixed random geometry (dipolar couplings of
// 1 to 20 kHz, a shift anisotropy on each spin), 10 kHz MAS, dt = 1 us (100 steps).
//
//   build/bench/bench_meta_propagator
// period/<form>/<blocking>/n   one period, per call
// Forms: complex (SpinningHamiltonian blocks) or real (RealSpinningHamiltonian blocks).
// Blocking: mz (one block per total mz), mzsym (mz blocks up to the mz-symmetry midpoint)
// or none (one block of 2^n).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>
#include <random>

#include "korvex/BlockedMatrix"
#include "korvex/NMR/MetaPropagator"
#include "korvex/NMR/nuclei"
#include "korvex/NMR/spin_system"
#include "korvex/NMR/tensor_conventions"

namespace {

using korvex::complex;

constexpr double speed = 10000.0, period = 1e-4, dt = 1e-6;
constexpr std::size_t shift = 1, dipole = 2;

korvex::Tensor<complex> rank2(double anisotropy, double eta, const korvex::Euler& frame,
                              double iso) {
  korvex::Tensor<complex> t(2, 0);
  t.ensure_rank(0);
  t(0, 0) = iso;
  t(2) = complex(0.0);
  t(2, 0) = anisotropy;
  t(2, 2) = t(2, -2) = -eta * anisotropy / std::sqrt(6.0);
  return korvex::rotate(t, frame);
}

korvex::HamiltonianStore<korvex::Tensor<complex>> network(std::size_t spins) {
  std::mt19937_64 rng(20261217);
  std::uniform_real_distribution<double> coupling(1e3, 2e4), angle(0.0, 3.14159265358979);
  korvex::HamiltonianStore<korvex::Tensor<complex>> store(spins);
  for (std::size_t i = 0; i < spins; i++) {
    const korvex::Euler frame(angle(rng), angle(rng), angle(rng));
    store.set(shift, i, rank2(3000.0 + 500.0 * i, 0.4, frame, 200.0 * i));
    for (std::size_t j = i + 1; j < spins; j++) {
      const korvex::Euler bond(angle(rng), angle(rng), 0.0);
      store.set_coupling(dipole, i, j, rank2(-coupling(rng), 0.0, bond, 0.0), 0.0);
    }
  }
  return store;
}

enum class Blocking { mz, mzsym, none };

template <class T>
void one_period(benchmark::State& state, Blocking blocking) {
  const std::size_t spins = std::size_t(state.range(0));
  const korvex::spin_system sys(spins, korvex::spin("1H"));
  const korvex::List<std::size_t> protons(1, korvex::labeltonuc("1H"));
  std::unique_ptr<korvex::SpinOpGenerator> gen;
  if (blocking == Blocking::none)
    gen = std::make_unique<korvex::SpinOpGenerator>(sys, 0);
  else
    gen = std::make_unique<korvex::SpinOpGenerator>(
        sys, protons, blocking == Blocking::mzsym ? korvex::SpinOpGenerator::mzsymmetry_flag : 0);
  const korvex::RotorInfo rotor(2, korvex::magic_angle);
  const korvex::BlockedSpinningHamiltonian<T> H(*gen, network(spins),
                                                rotor, korvex::BlockedMatrix<T>(), speed, 0.0);
  korvex::MetaPropagator handle(H, 0, 0, dt);
  korvex::BlockedMatrix<complex> U;
  handle(U, 0.0, period);
  for (auto _ : state) {
    handle(U, 0.0, period);
    benchmark::DoNotOptimize(U.row().vector());
  }
  state.counters["blocks"] = double(U.size());
}

void complex_mz(benchmark::State& s) { one_period<complex>(s, Blocking::mz); }
void complex_mzsym(benchmark::State& s) { one_period<complex>(s, Blocking::mzsym); }
void complex_none(benchmark::State& s) { one_period<complex>(s, Blocking::none); }
void real_mz(benchmark::State& s) { one_period<double>(s, Blocking::mz); }
void real_mzsym(benchmark::State& s) { one_period<double>(s, Blocking::mzsym); }
void real_none(benchmark::State& s) { one_period<double>(s, Blocking::none); }

BENCHMARK(complex_mz)->Name("period/complex/mz")->DenseRange(2, 8)->Unit(benchmark::kMillisecond);
BENCHMARK(complex_mzsym)
    ->Name("period/complex/mzsym")
    ->DenseRange(2, 8)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(complex_none)
    ->Name("period/complex/none")
    ->DenseRange(2, 8)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(real_mz)->Name("period/real/mz")->DenseRange(2, 8)->Unit(benchmark::kMillisecond);
BENCHMARK(real_mzsym)->Name("period/real/mzsym")->DenseRange(2, 8)->Unit(benchmark::kMillisecond);
BENCHMARK(real_none)->Name("period/real/none")->DenseRange(2, 8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
