// The FID of a spinning sample sampled in step with the rotor: the periodic calculators
// against plain time stepping.
//
//   build/bench/bench_periodic_fid
// One orientation of n coupled spins-1/2 (n = 1 to 6, the whole space as one block of 2^n
// states) under magic-angle spinning, sigma0 = Fx, detection F+, 1024 points at 16 per rotor
// period. BM_periodic: PeriodicFID (set_Us and add_FID) against stepping sigma by the
// propagator of each observation interval (two products and a trace per point). BM_gamma:
// GammaPeriodicFID over 32 gamma steps against that stepping for each of the 32
// gamma-shifted crystallites. The propagators are given to both routes. Counters: the mean
// time of each route in microseconds and the speed-up (stepping over calculator).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

#include "korvex/BaseList"
#include "korvex/List"
#include "korvex/Matrix"
#include "korvex/NMR/GammaPeriodicFID"
#include "korvex/NMR/PeriodicFID"
#include "korvex/NMR/block_simtrans"
#include "korvex/NMR/propagator"
#include "korvex/complex"
#include "korvex/multiply"
#include "korvex/trace"

#include "periodic_problem.h"

namespace {

using namespace periodic_bench;

void BM_periodic(benchmark::State& state) {
  using clock = std::chrono::steady_clock;
  const Problem p(std::size_t(state.range(0)));
  const std::vector<Matrix<complex>> steps = step_propagators(p.spins, observations);
  std::vector<Matrix<complex>> Us = cumulative(steps);
  const korvex::BaseList<Matrix<complex>> Ulist(long(Us.size()), Us.data());
  korvex::PeriodicFID calculator;
  List<complex> fid(long(points), complex(0.0));
  Matrix<complex> sigma, work;
  double t_calc = 0, t_step = 0;
  for (auto _ : state) {
    const auto start = clock::now();
    calculator.set_Us(Ulist);
    calculator.add_FID(fid, complex(1.0), p.sigma0, p.detect);
    const auto middle = clock::now();
    step_fid(fid, steps, p.sigma0, p.detect, sigma, work, 1.0);
    const auto end = clock::now();
    benchmark::DoNotOptimize(fid.vector());
    t_calc += std::chrono::duration<double, std::micro>(middle - start).count();
    t_step += std::chrono::duration<double, std::micro>(end - middle).count();
  }
  const double n = double(state.iterations());
  state.counters["periodic_us"] = t_calc / n;
  state.counters["stepping_us"] = t_step / n;
  state.counters["speedup"] = t_step / t_calc;
}

void BM_gamma(benchmark::State& state) {
  using clock = std::chrono::steady_clock;
  // A single spin's period propagator is diagonal: expected here, not worth a line per run.
  korvex::close_to_diagonal_warning().type(0);
  const Problem p(std::size_t(state.range(0)));
  const std::vector<Matrix<complex>> steps = step_propagators(p.spins, gamma_steps);
  std::vector<Matrix<complex>> Us = cumulative(steps);
  const korvex::BaseList<Matrix<complex>> Ulist(long(Us.size()), Us.data());
  std::vector<std::vector<Matrix<complex>>> crystallites;
  for (std::size_t m = 0; m < gamma_steps; m++)
    crystallites.push_back(observation_propagators(steps, m, gamma_steps / observations));
  korvex::GammaPeriodicFID calculator{int(observations)};
  List<complex> fid(long(points), complex(0.0));
  Matrix<complex> sigma, work;
  double t_calc = 0, t_step = 0;
  for (auto _ : state) {
    const auto start = clock::now();
    calculator.set_Us(Ulist);
    calculator.add_FID(fid, complex(1.0), p.sigma0, p.detect);
    const auto middle = clock::now();
    for (const std::vector<Matrix<complex>>& U : crystallites)
      step_fid(fid, U, p.sigma0, p.detect, sigma, work, 1.0 / gamma_steps);
    const auto end = clock::now();
    benchmark::DoNotOptimize(fid.vector());
    t_calc += std::chrono::duration<double, std::micro>(middle - start).count();
    t_step += std::chrono::duration<double, std::micro>(end - middle).count();
  }
  const double n = double(state.iterations());
  state.counters["gamma_us"] = t_calc / n;
  state.counters["stepping_us"] = t_step / n;
  state.counters["speedup"] = t_step / t_calc;
}

BENCHMARK(BM_periodic)->DenseRange(1, 6);
BENCHMARK(BM_gamma)->DenseRange(1, 6);

}  // namespace

BENCHMARK_MAIN();
