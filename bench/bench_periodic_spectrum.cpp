// The sideband spectra of a spinning sample: the periodic spectrum calculators against plain
// time stepping followed by an FFT of the FID, and the Fourier paths per transition.
//
//   build/bench/bench_periodic_spectrum
// BM_transition_fft / BM_transition_dft: transition_factors of PeriodicSpectrum over every
// transition of 3 spins-1/2 at 64 steps per period (in-place FFT) and at 60 (DFT through the
// table); counter: microseconds per transition. BM_periodic / BM_gamma: one orientation of n
// spins (n = 1 to 6, one block of 2^n states), sigma0 = Fx, detection F+, 16 observations per
// rotor period (32 gamma steps for BM_gamma): set_Us, observe and the whole listing against
// stepping sigma for 1024 points (each of the 32 gamma-shifted crystallites for BM_gamma)
// and an FFT of the FID. Counters: the mean time of each route in microseconds and the
// speed-up (stepping over calculator).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

#include "korvex/BaseList"
#include "korvex/List"
#include "korvex/Matrix"
#include "korvex/NMR/GammaPeriodicSpectrum"
#include "korvex/NMR/PeriodicSpectrum"
#include "korvex/NMR/periodic_kernels"
#include "korvex/fft"
#include "korvex/NMR/block_simtrans"
#include "korvex/NMR/propagator"
#include "korvex/complex"
#include "korvex/multiply"
#include "korvex/trace"

#include "periodic_problem.h"

namespace {

using namespace periodic_bench;


template <class Calculator>
std::size_t list_all(Calculator& calculator) {
  complex a;
  double f;
  std::size_t lines = 0;
  while (calculator.next(a, f)) lines++;
  return lines;
}

void transition_bench(benchmark::State& state, std::size_t nobs) {
  const Problem p(3);
  const std::vector<Matrix<complex>> steps = step_propagators(p.spins, nobs);
  std::vector<Matrix<complex>> Us = cumulative(steps);
  const korvex::BaseList<Matrix<complex>> Ulist(long(Us.size()), Us.data());
  korvex::PeriodicSpectrum calculator;
  calculator.set_Us(Ulist, 1.0 / rotor_hz);
  calculator.observe(p.sigma0, p.detect);
  std::size_t transitions = 0;
  for (auto _ : state) {
    for (std::size_t r = 0; r < 8; r++)
      for (std::size_t c = 0; c < 8; c++) {
        benchmark::DoNotOptimize(calculator.transition_factors(r, c));
        transitions++;
      }
  }
  state.counters["us_per_transition"] =
      benchmark::Counter(double(transitions), benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                         benchmark::Counter::kIs1000) ;
}
void BM_transition_fft(benchmark::State& state) { transition_bench(state, 64); }
void BM_transition_dft(benchmark::State& state) { transition_bench(state, 60); }

template <class Calculator>
void orientation_bench(benchmark::State& state, Calculator& calculator, std::size_t gamma) {
  using clock = std::chrono::steady_clock;
  korvex::close_to_diagonal_warning().type(0);
  const Problem p(std::size_t(state.range(0)));
  const std::vector<Matrix<complex>> steps = step_propagators(p.spins, gamma);
  std::vector<Matrix<complex>> Us = cumulative(steps);
  const korvex::BaseList<Matrix<complex>> Ulist(long(Us.size()), Us.data());
  std::vector<std::vector<Matrix<complex>>> crystallites;
  for (std::size_t m = 0; m < gamma; m++)
    crystallites.push_back(observation_propagators(steps, m, gamma / observations));
  if (gamma == observations) crystallites.resize(1);
  List<complex> fid(long(points), complex(0.0));
  Matrix<complex> sigma, work;
  double t_calc = 0, t_step = 0;
  for (auto _ : state) {
    const auto start = clock::now();
    calculator.set_Us(Ulist, 1.0 / rotor_hz);
    calculator.observe(p.sigma0, p.detect);
    benchmark::DoNotOptimize(list_all(calculator));
    const auto middle = clock::now();
    for (const std::vector<Matrix<complex>>& U : crystallites)
      step_fid(fid, U, p.sigma0, p.detect, sigma, work, 1.0 / double(crystallites.size()));
    korvex::fft_ip(fid, -1);
    const auto end = clock::now();
    benchmark::DoNotOptimize(fid.vector());
    t_calc += std::chrono::duration<double, std::micro>(middle - start).count();
    t_step += std::chrono::duration<double, std::micro>(end - middle).count();
  }
  const double n = double(state.iterations());
  state.counters["spectrum_us"] = t_calc / n;
  state.counters["stepping_us"] = t_step / n;
  state.counters["speedup"] = t_step / t_calc;
}

void BM_periodic(benchmark::State& state) {
  korvex::PeriodicSpectrum calculator;
  orientation_bench(state, calculator, observations);
}
void BM_gamma(benchmark::State& state) {
  korvex::GammaPeriodicSpectrum calculator{int(observations)};
  orientation_bench(state, calculator, gamma_steps);
}

BENCHMARK(BM_transition_fft);
BENCHMARK(BM_transition_dft);
BENCHMARK(BM_periodic)->DenseRange(1, 6);
BENCHMARK(BM_gamma)->DenseRange(1, 6);

}  // namespace

BENCHMARK_MAIN();
