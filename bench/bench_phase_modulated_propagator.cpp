// The phase-modulated propagator against the plain sequence propagator: four dipolar-coupled
// 1H with shifts at 10 kHz MAS under the four-step sequence (100 kHz, phases 0, 90, 180, 270
// degrees, 2.5 us each), dt = 0.5 us, over 100 rotor periods.
//
//   build/bench/bench_phase_modulated_propagator
// plain/0             SequencePropagator (with its power of one characteristic period), per call
// plain/walk/4        the same walking every event (propagator flag 4)
// pm/propagators      phase-modulated propagator with propagator caches, built in each call
//                     (caches included)
// pm/eigenbasis       the same with eigenbasis caches (one system step per dt)
// pm/evaluation       the evaluation alone, caches built once
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "korvex/NMR/BasePMSPropagator"
#include "korvex/NMR/BlockedSpinningHamiltonian"
#include "korvex/NMR/Euler"
#include "korvex/NMR/HamiltonianStore"
#include "korvex/NMR/PhaseModulation"
#include "korvex/NMR/RFEvent"
#include "korvex/NMR/RotorInfo"
#include "korvex/NMR/Sequence"
#include "korvex/NMR/SequencePropagator"
#include "korvex/NMR/SpinOpGenerator"
#include "korvex/NMR/Tensor"
#include "korvex/NMR/nuclei"
#include "korvex/NMR/spin_system"

namespace {

using namespace korvex;

constexpr double pi = 3.14159265358979323846;
// These values are tied together: rotor_period must stay 1 / speed, and four steps make a 10 us
// cycle, so ten cycles fit one rotor period exactly. Each 2.5 us pulse spans five dt.
constexpr double speed = 10e3, rotor_period = 1e-4, step = 2.5e-6, dt = 0.5e-6, tol = 5e-9;
// 10 ms in all, which is 1000 cycles of the four-step sequence.
constexpr double span = 100 * rotor_period;

// Rank 2 is zeroed before its 0 component is set, so value is the only non-zero entry.
Tensor<complex> axial(double value) {
  Tensor<complex> t(2, 0);
  t(2) = complex(0.0);
  t(2, 0) = value;
  return t;
}

Tensor<complex> shift_tensor(double iso, double aniso, double eta) {
  Tensor<complex> t(2, 0);
  t.ensure_rank(0);
  t(0, 0) = iso;
  t(2) = complex(0.0);
  t(2, 0) = aniso;
  // Both outer components get the same value, which vanishes for eta = 0. For aniso = 4000 and eta
  // = 0.2 it is -0.2 * 4000 / 2.449, about -327.
  t(2, 2) = t(2, -2) = -eta * aniso / std::sqrt(6.0);
  return t;
}

// Members are initialised in declaration order, and gen needs sys while pgen needs gen, so keep
// that order. events comes before seq and pm and is therefore destroyed after them.
struct Problem {
  spin_system sys{4, spin("1H")};
  SpinOpGenerator gen{sys};
  HamiltonianStore<Tensor<complex>> store{4};
  RotorInfo rotor{2, 0.9553166181245093};
  std::unique_ptr<BlockedSpinningHamiltonian<complex>> H;
  PulseGenerator pgen{gen, labeltonuc("1H")};
  std::vector<std::unique_ptr<RFEvent>> events;
  Sequence seq{0.0};
  std::unique_ptr<PhaseModulation> pm;

  Problem() {
    for (std::size_t i = 0; i < 4; i++) {
      // Sites 0 to 3 get isotropic shifts of -600, -200, 200 and 600, with eta rising from 0 to
      // 0.6.
      store.set(1, i, rotate(shift_tensor(400.0 * i - 600.0, 3000.0 + 1000.0 * i, 0.2 * i),
                             Euler(0.3 * i, 0.4 + 0.2 * i, 0.1)));
      // Each pair is visited once with j > i. The coupling falls with the index distance: -15000
      // for neighbours, -7500 at distance two, -5000 between sites 0 and 3.
      for (std::size_t j = i + 1; j < 4; j++)
        store.set_coupling(2, i, j,
                           rotate(axial(-15000.0 / static_cast<double>(j - i)),
                                  Euler(0.7 * i + 0.2, 0.3 * j, 0.0)),
                           0.0);
    }
    H = std::make_unique<BlockedSpinningHamiltonian<complex>>(gen, store, rotor,
                                                              BlockedMatrix<complex>(), speed, 0.0);
    // The time passed for each pulse is the middle of its slot: 1.25, 3.75, 6.25 and 8.75 us. At
    // 100 kHz a pulse of 2.5 us turns the spins by a quarter turn.
    for (int k = 0; k < 4; k++) {
      events.emplace_back(new SoftPulse(&pgen, 0, step, 100e3, k * pi / 2, 0.0));
      // seq receives a raw pointer while events keeps ownership. Growth of the vector moves only
      // the unique_ptrs, so the pointers already handed out stay valid.
      seq.push_back(events.back().get(), '|', (k + 0.5) * step);
    }
    // Built only after the loop, when seq holds all four pulses; the list wraps seq itself as its
    // single element, and 4 * step is the cycle length.
    pm = std::make_unique<PhaseModulation>(BaseList<Sequence>(1, &seq), 0, 2, 4 * step, tol);
    pm->build(1);
  }
};

Problem& problem() {
  // Constructed on the first call and then shared by all benchmarks. Each of them calls this
  // before its timing loop, so the set-up is not timed.
  static Problem p;
  return p;
}

void plain(benchmark::State& state) {
  Problem& p = problem();
  BlockedMatrix<complex> U;
  for (auto _ : state) {
    // Constructed inside the loop so that its set-up counts in every iteration. The benchmark
    // argument, 0 or 4, is passed as the flags.
    SequencePropagator prop(*p.H, p.seq, 0, static_cast<int>(state.range(0)), dt, 0.0, 4 * step,
                            tol);
    prop(U, 0.0, span);
    benchmark::DoNotOptimize(U.row().vector());
  }
}

void pm_propagators(benchmark::State& state) {
  Problem& p = problem();
  BlockedMatrix<complex> U;
  for (auto _ : state) {
    BasePMSPropagator<BlockedSpinningHamiltonian<complex>> prop(*p.H, nullptr, *p.pm, nullptr, 0,
                                                                dt, 0.0, 0.0, tol, 0.0, 0, 0);
    prop(U, 0.0, span);
    benchmark::DoNotOptimize(U.row().vector());
  }
}

void pm_eigenbasis(benchmark::State& state) {
  Problem& p = problem();
  BlockedMatrix<complex> U;
  for (auto _ : state) {
    // Differs from pm_propagators only in the arguments after tol: dt, 0, 200 in place of 0.0, 0,
    // 0.
    BasePMSPropagator<BlockedSpinningHamiltonian<complex>> prop(*p.H, nullptr, *p.pm, nullptr, 0,
                                                                dt, 0.0, 0.0, tol, dt, 0, 200);
    prop(U, 0.0, span);
    benchmark::DoNotOptimize(U.row().vector());
  }
}

void pm_evaluation(benchmark::State& state) {
  Problem& p = problem();
  // Kept outside the loop, unlike in the two benchmarks above, so that construction is left out of
  // the time.
  BasePMSPropagator<BlockedSpinningHamiltonian<complex>> prop(*p.H, nullptr, *p.pm, nullptr, 0, dt,
                                                              0.0, 0.0, tol, 0.0, 0, 0);
  BlockedMatrix<complex> U;
  for (auto _ : state) {
    prop(U, 0.0, span);
    benchmark::DoNotOptimize(U.row().vector());
  }
}

}  // namespace

// The argument is appended to the name, giving plain/0 here and plain/walk/4 below.
BENCHMARK(plain)->Name("plain")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(plain)->Name("plain/walk")->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(pm_propagators)->Name("pm/propagators")->Unit(benchmark::kMillisecond);
BENCHMARK(pm_eigenbasis)->Name("pm/eigenbasis")->Unit(benchmark::kMillisecond);
BENCHMARK(pm_evaluation)->Name("pm/evaluation")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
