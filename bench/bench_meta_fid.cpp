// The FID of one static orientation through the FID meta-object: a homonuclear 1H network of
// 6 or 8 spins with a fixed random geometry (shifts, dipolar couplings of 1 to 20 kHz and J
// couplings), sigma0 = Fx detected with F+, 1024 points of 10 us, StaticFID_H on the static
// Hamiltonian.
//
//   build/bench/bench_meta_fid
// fid/<blocking>/n   one FID, per call (Hamiltonian blocks diagonalised in the call)
// Blocking: mz (one block per total mz) or none (one block of 2^n).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>
#include <random>

#include "korvex/List"
#include "korvex/NMR/BlockedOperator"
#include "korvex/NMR/RawMetaFID"
#include "korvex/NMR/nuclei"
#include "korvex/NMR/spin_system"

namespace {

using korvex::complex;

constexpr std::size_t shift = 1, dipole = 2, J = 3, points = 1024;
constexpr double dwell = 1e-5;

korvex::HamiltonianStore<double> network(std::size_t spins) {
  std::mt19937_64 rng(20261217);
  std::uniform_real_distribution<double> coupling(1e3, 2e4), offset(-3e3, 3e3), j(-15.0, 15.0);
  korvex::HamiltonianStore<double> store(static_cast<int>(spins));
  for (std::size_t i = 0; i < spins; i++) {
    store.set(shift, i, offset(rng));
    for (std::size_t k = i + 1; k < spins; k++) {
      store.set_coupling(dipole, i, k, -coupling(rng), 0.0);
      store.set_coupling(J, i, k, 0.0, j(rng));
    }
  }
  return store;
}

korvex::BlockedOperator total(const korvex::SpinOpGenerator& gen, std::size_t spins, char letter) {
  korvex::BlockedOperator op(gen, korvex::operator_spec(0, letter));
  for (std::size_t i = 1; i < spins; i++)
    op.mla(korvex::BlockedOperator(gen, korvex::operator_spec(i, letter)), 1.0);
  return op;
}

void one_fid(benchmark::State& state, bool blocked) {
  const std::size_t spins = std::size_t(state.range(0));
  const korvex::spin_system sys(spins, korvex::spin("1H"));
  const korvex::List<std::size_t> protons(1, korvex::labeltonuc("1H"));
  std::unique_ptr<korvex::SpinOpGenerator> gen =
      blocked ? std::make_unique<korvex::SpinOpGenerator>(sys, protons, 0)
              : std::make_unique<korvex::SpinOpGenerator>(sys, 0);
  korvex::BlockedStaticHamiltonian<double> H(*gen, network(spins));
  const korvex::BlockedOperator sigma0 = total(*gen, spins, 'x');
  const korvex::BlockedOperator detect = total(*gen, spins, '+');
  korvex::List<complex> fid(long(points), complex(0.0));
  for (auto _ : state) {
    korvex::RawMetaFID<korvex::BlockedStaticHamiltonian<double>, korvex::StaticFID_H> meta(
        korvex::StaticFID_H(), H, 1, sigma0, detect, 0.0, dwell, 0);
    meta.add(fid, complex(1.0));
    benchmark::DoNotOptimize(fid.vector());
  }
  state.counters["blocks"] = double(gen->mzblocks());
}

void mz(benchmark::State& s) { one_fid(s, true); }
void none(benchmark::State& s) { one_fid(s, false); }

BENCHMARK(mz)->Name("fid/mz")->Arg(6)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(none)->Name("fid/none")->Arg(6)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
