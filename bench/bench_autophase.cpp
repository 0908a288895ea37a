// Automatic phasing of a 65536-point spectrum: the objective's cost per evaluation against one
// phase correction plus a real sum over the same points, and a whole autophase run.
//
//   build/bench/bench_autophase
// PhaseCorrectAndSum is the reference: phase_correct_ip of a copy and the sum of its real
// parts; Objective* evaluate MinDataObj at the same phases; AutoPhase* phase a copy of the
// spectrum from scratch and report the evaluations it took.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <numbers>

#include "korvex/List"
#include "korvex/complex"
#include "korvex/phase_correct"
#include "proc/AutoPhase.h"

namespace {

using korvex::complex;
using korvex::List;

constexpr std::size_t points = 65536;
constexpr double degree = std::numbers::pi / 180.0;

// A Lorentzian at the centre of the spectrum, turned by 30 degrees.
List<complex> spectrum() {
  List<complex> values(static_cast<long>(points));
  const double gamma = 50.0, sw = 100000.0;
  const complex turn(std::cos(30 * degree), std::sin(30 * degree));
  for (std::size_t k = 0; k < points; ++k) {
    const double nu = (double(k) - 0.5 * double(points - 1)) * sw / double(points);
    values(k) = complex(gamma, -nu) * (1000.0 / std::numbers::pi / (gamma * gamma + nu * nu)) * turn;
  }
  return values;
}

void PhaseCorrectAndSum(benchmark::State& state) {
  const List<complex> data = spectrum();
  List<complex> work(data);
  for (auto _ : state) {
    work = data;
    korvex::phase_correct_ip(work, -30 * degree, state.range(0) * degree, 0.5);
    double sum = 0.0;
    for (std::size_t k = 0; k < points; ++k) sum += real(work(k));
    benchmark::DoNotOptimize(sum);
  }
}

void Objective(benchmark::State& state) {
  const List<complex> data = spectrum();
  const MinDataObj objective(data);
  double phases[2] = {-30.0, double(state.range(0))};
  const korvex::BaseList<double> parameters(state.range(0) ? 2 : 1, phases);
  for (auto _ : state) benchmark::DoNotOptimize(objective(parameters));
}

void AutoPhase(benchmark::State& state) {
  const List<complex> data = spectrum();
  List<complex> work(data);
  autophase_silent = true;
  ProcessAutoPhase command(state.range(0) == 1, false);
  processing_state frequency(false, 100000.0);
  for (auto _ : state) {
    work = data;
    command.exec(korvex::BaseList<complex>(work), frequency);
    benchmark::DoNotOptimize(work(0));
  }
}

// range: 0 zero order only, else the first-order phase in degrees.
BENCHMARK(PhaseCorrectAndSum)->Arg(0)->Arg(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(Objective)->Arg(0)->Arg(5)->Unit(benchmark::kMicrosecond);
// range: 1 zero order only, 0 both orders.
BENCHMARK(AutoPhase)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
