// The powder loop's own cost per integration step (sum-array position x orientation): the
// orientation, the row walk, the pulse-program calls and the double-double sum of the step
// into the data set, with an acquisition that adds one value per point, serially.
//
//   build/bench/bench_powder_loop
// same/np/n     n steps of one orientation repeated: the Hamiltonian is kept, so only the
//               loop is timed
// zcw/np/n      the ZCW set of n orientations: each step also rebuilds the (empty)
//               Hamiltonian of one 1H
// Counters: time_per_step, and allocs_per_step, the heap allocations of a run beyond those
// of a run of one step, per step.
// sum/dd/np, sum/plain/np   one step added into the sums of np points: double-double (as the
//               loop does) against plain complex addition
// cpu_clock     one reading of the process CPU-time clock; the loop's timer "Simulation set
//               up" takes two per step
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "korvex/NMR/PowderMethod"
#include "korvex/Timers"
#include "sim/driver/ProgramRun.h"
#include "sim/driver/PulseProgram.h"
#include "sim/driver/RunCalculation.h"
#include "sim/driver/WorkerSums.h"
#include "sim/input/SystemVariables.h"
#include "sim/processing/DataStore.h"
#include "sim/state/CrystalFile.h"
#include "sim/state/OrientationVariables.h"
#include "sim/state/RunHooks.h"

namespace {
size_t allocations = 0;
}

void* operator new(std::size_t n) {
  ++allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Adds weight x cos(beta) to every point of the first row.
void one_value_acquisition(MasterObj&, const actionstack_t*, DataStore& target) {
  if (target.empty()) return;
  const double value = weight_orientation * std::cos(orientation_beta);
  korvex::BaseList<korvex::complex> points = target.row(0);
  for (size_t k = 0; k < points.size(); k++) points(k) += korvex::complex(value, -value);
}

// n copies of the orientation (alpha 10, beta 20 degrees).
void use_same_orientation(size_t n) {
  orientation_set_state& state = orientation_set();
  state.method = POWDER_FILE;
  state.explicit_matrix.create(static_cast<long>(n), 3);
  for (size_t i = 0; i < n; i++) {
    state.explicit_matrix(i, 0) = 0.17453292519943295;
    state.explicit_matrix(i, 1) = 0.3490658503988659;
    state.explicit_matrix(i, 2) = 1.0;
  }
  state.powderquality = 1;
  state.last_quality = -1;
}

void use_zcw(int index) {
  orientation_set_state& state = orientation_set();
  state.method = POWDER_ZCW;
  state.index_form = true;
  state.powderquality = index;
  state.last_quality = -1;
}

size_t allocations_of_run(MasterObj& master, DataStore& result) {
  const size_t before = allocations;
  run_calculation(master, result, 0, false);
  return allocations - before;
}

void time_runs(benchmark::State& state, MasterObj& master, size_t np, bool zcw) {
  np_points = static_cast<int>(np);
  const int index = static_cast<int>(state.range(0));
  const size_t steps = zcw ? static_cast<size_t>(korvex::zcw_count(index)) : static_cast<size_t>(state.range(0));
  DataStore result;
  if (zcw) use_zcw(1); else use_same_orientation(1);
  run_calculation(master, result, 0, false);
  const size_t single = allocations_of_run(master, result);
  if (zcw) use_zcw(index); else use_same_orientation(steps);
  run_calculation(master, result, 0, false);
  const size_t many = allocations_of_run(master, result);
  for (auto _ : state) {
    run_calculation(master, result, 0, false);
    benchmark::DoNotOptimize(result.row().vector());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * steps));
  state.counters["time_per_step"] = benchmark::Counter(static_cast<double>(steps) * state.iterations(),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                     benchmark::Counter::OneK::kIs1000);
  state.counters["allocs_per_step"] =
      (static_cast<double>(many) - static_cast<double>(single)) / static_cast<double>(steps - 1);
}

void dd_step(benchmark::State& state) {
  const size_t np = static_cast<size_t>(state.range(0));
  korvex::List<korvex::complex> step(static_cast<long>(np), korvex::complex(0.25, -1e-3));
  dd_sum sums;
  sums.reset(np);
  for (auto _ : state) {
    sums.add(step);
    benchmark::DoNotOptimize(sums.flat().vector());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * np));
}

void plain_step(benchmark::State& state) {
  const size_t np = static_cast<size_t>(state.range(0));
  korvex::List<korvex::complex> step(static_cast<long>(np), korvex::complex(0.25, -1e-3));
  korvex::List<korvex::complex> sums(static_cast<long>(np), korvex::complex(0.0));
  for (auto _ : state) {
    for (size_t k = 0; k < np; k++) sums(k) += step(k);
    benchmark::DoNotOptimize(sums.vector());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * np));
}

void cpu_clock(benchmark::State& state) {
  timespec reading;
  for (auto _ : state) {
    korvex::read_cpu_clock(reading);
    benchmark::DoNotOptimize(reading);
  }
}

bool benchmark_run(MasterObj& master, DataStore& result) {
  benchmark::RegisterBenchmark("sum/dd", dd_step)->Arg(16)->Arg(256)->Arg(4096);
  benchmark::RegisterBenchmark("sum/plain", plain_step)->Arg(16)->Arg(256)->Arg(4096);
  benchmark::RegisterBenchmark("cpu_clock", cpu_clock);
  for (size_t np : {16u, 256u}) {
    benchmark::RegisterBenchmark(("same/" + std::to_string(np)).c_str(),
                                 [&master, np](benchmark::State& s) { time_runs(s, master, np, false); })
        ->Arg(100)
        ->Arg(10000)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("zcw/" + std::to_string(np)).c_str(),
                                 [&master, np](benchmark::State& s) { time_runs(s, master, np, true); })
        ->Arg(8)
        ->Arg(15)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  run_calculation(master, result, 0, false);
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  benchmark::Initialize(&argc, argv);
  const std::string directory = "/tmp/bench_powder_loop_" + std::to_string(getpid());
  if (mkdir(directory.c_str(), 0700) != 0 || chdir(directory.c_str()) != 0) return 2;
  std::FILE* file = std::fopen("loop.in", "w");
  std::fputs(
      "spinsys {\n  nuclei 1H\n}\npar {\n  np 16\n  sw 1000\n  start_operator Fx\n  crystal_file "
      "zcw:1\n}\n",
      file);
  std::fclose(file);
  std::vector<std::string> words{"bench_powder_loop", "-silent", "loop.in"};
  std::vector<char*> args;
  for (std::string& word : words) args.push_back(word.data());
  const int status = run_program(static_cast<int>(args.size()), args.data(), [] {
    pulse_program_runner = one_value_acquisition;
    run_hook = benchmark_run;
  });
  std::remove("loop.in");
  std::remove("loop.fid");
  if (chdir("/tmp") == 0) rmdir(directory.c_str());
  return status;
}
