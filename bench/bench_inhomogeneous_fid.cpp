// The gamma-averaged inhomogeneous MAS FID (GammaInhomogeneousFID) against the loop of
// single-crystallite FIDs (InhomogeneousFID) whose periods start at each gamma step.
//
//   build/bench/bench_inhomogeneous_fid
// Every case takes N = 1 to 6 spins-1/2 with a diagonal Hamiltonian (one rotor-modulated
// shift per spin, a component each), sigma0 = Fx and detection F+ on the one block of 2^N
// states, 1024 points, 16 observations per rotor period and 32 gamma steps. It reports the
// mean time of each route in microseconds and their ratio (loop over gamma). Each route
// sets the phases, forms the amplitudes and adds the FID; the loop does so 32 times with
// the phases of one crystallite per start, tabulated beforehand.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <random>
#include <vector>

#include "korvex/List"
#include "korvex/Matrix"
#include "korvex/NMR/GammaInhomogeneousFID"
#include "korvex/NMR/InhomogeneousFID"
#include "korvex/complex"

namespace {

using korvex::complex;
using korvex::Matrix;

constexpr std::size_t points = 1024;
constexpr std::size_t observations = 16;
constexpr std::size_t gamma_steps = 32;
constexpr double rate = 10000.0;
constexpr double two_pi = 2.0 * std::numbers::pi;

// -2 pi times the integral from 0 to t of nu(t) = iso + sum over n = 1, 2 of
// A_n cos(n w t + p_n).
struct Shift {
  double iso, A[2], p[2];
  double phase(double t) const {
    const double w = two_pi * rate;
    double x = iso * t;
    for (int n = 1; n <= 2; n++)
      x += A[n - 1] * (std::sin(n * w * t + p[n - 1]) - std::sin(p[n - 1])) / (n * w);
    return -two_pi * x;
  }
};

// The time-domain layout for a period starting u0 of G steps later, sampled every G / S.
Matrix<double> phase_table(const std::vector<Shift>& shifts, std::size_t u0, std::size_t S) {
  const double period = 1.0 / rate, t0 = period * double(u0) / double(gamma_steps);
  Matrix<double> table(long(shifts.size()), long(S));
  for (std::size_t k = 0; k < shifts.size(); k++) {
    const double start = shifts[k].phase(t0);
    table(k, 0) = shifts[k].phase(t0 + period) - start;
    for (std::size_t j = 1; j < S; j++)
      table(k, j) = shifts[k].phase(t0 + period * double(j) / double(S)) - start;
  }
  return table;
}

struct SpinSystem {
  std::vector<Shift> shifts;
  Matrix<double> frequencies;  // m_k of each state
  Matrix<double> Fx, Fplus;
};

SpinSystem spins(std::size_t N) {
  std::mt19937_64 rng(42 + N);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  SpinSystem s;
  for (std::size_t k = 0; k < N; k++)
    s.shifts.push_back({3000.0 * value(rng), {4000.0 * value(rng), 2000.0 * value(rng)},
                        {3.0 * value(rng), 3.0 * value(rng)}});
  const std::size_t d = std::size_t(1) << N;
  s.frequencies.create(long(N), long(d));
  s.Fx.create(long(d), long(d), 0.0);
  s.Fplus.create(long(d), long(d), 0.0);
  for (std::size_t e = 0; e < d; e++)
    for (std::size_t k = 0; k < N; k++) {
      const std::size_t bit = std::size_t(1) << (N - 1 - k);
      s.frequencies(k, e) = (e & bit) ? -0.5 : 0.5;  // bit set: beta
      if (e & bit) {  // I+ takes beta to alpha
        s.Fplus(e & ~bit, e) = 1.0;
        s.Fx(e & ~bit, e) = s.Fx(e, e & ~bit) = 0.5;
      }
    }
  return s;
}

void BM_gamma_vs_loop(benchmark::State& state) {
  using clock = std::chrono::steady_clock;
  const SpinSystem s = spins(std::size_t(state.range(0)));
  const Matrix<double> gamma_table = phase_table(s.shifts, 0, gamma_steps);
  std::vector<Matrix<double>> tables;
  for (std::size_t m = 0; m < gamma_steps; m++) tables.push_back(phase_table(s.shifts, m, observations));
  korvex::GammaInhomogeneousFID gamma{int(observations)};
  korvex::InhomogeneousFID single;
  gamma.set_phases(gamma_table, 0.0);
  gamma.set_H(s.frequencies);
  single.set_phases(tables[0], 0.0);
  single.set_H(s.frequencies);
  korvex::List<complex> fid(long(points), complex(0.0)), looped(long(points), complex(0.0));
  double t1 = 0, t2 = 0;
  for (auto _ : state) {
    const auto start = clock::now();
    gamma.set_phases(gamma_table, 0.0);
    gamma.observe(s.Fx, s.Fplus);
    gamma.add_FID(fid, complex(1.0));
    const auto middle = clock::now();
    for (std::size_t m = 0; m < gamma_steps; m++) {
      single.set_phases(tables[m], 0.0);
      single.observe(s.Fx, s.Fplus);
      single.add_FID(looped, complex(1.0 / gamma_steps));
    }
    const auto end = clock::now();
    benchmark::DoNotOptimize(fid.vector());
    benchmark::DoNotOptimize(looped.vector());
    t1 += std::chrono::duration<double, std::micro>(middle - start).count();
    t2 += std::chrono::duration<double, std::micro>(end - middle).count();
  }
  const double n = double(state.iterations());
  state.counters["gamma_us"] = t1 / n;
  state.counters["loop_us"] = t2 / n;
  state.counters["ratio"] = t2 / t1;
  // The two routes agree: the largest difference per iteration.
  double most = 0.0;
  for (std::size_t k = 0; k < points; k++) most = std::max(most, korvex::abs(fid[k] - looped[k]));
  state.counters["difference"] = most / n;
}

BENCHMARK(BM_gamma_vs_loop)->DenseRange(1, 6);

}  // namespace

BENCHMARK_MAIN();
