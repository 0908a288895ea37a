// The propagation directive prop over whole cycles: a spinning proton pair (10 kHz, a
// -8 kHz dipole) and the list [a,b] of two 50 us pulses, one rotor period per cycle, in a
// program of prop ab 2k for k = 1 to 32, each followed by acqpoint. With the defaults every
// directive takes its power of the cycle from the row's power cache (one product); with
// smartprop and combinepropagators off each directive multiplies out its 2k fragments.
//
//   build/bench/bench_prop_caching
// run/defaults         one calculation of the 32 points
// run/fragments        the same with smartprop and combinepropagators disabled
// program/defaults     one run of the pulse program on the orientation of the calculation
//                      (its directives reset as at a new orientation; the Hamiltonian and the
//                      fragments' own caches as the calculation left them)
// program/fragments    the same with smartprop and combinepropagators disabled
//
// A calculation also makes the Hamiltonian and the fragments' phase-modulated propagators
// again, which the two forms share. The options are switched between the runs; the
// propagator flags that the library's sequence propagators take from combinepropagators
// stay those of the defaults.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "korvex/NMR/BlockedOperator"
#include "sim/driver/ProgramRun.h"
#include "sim/driver/ProgramStacks.h"
#include "sim/driver/PulseProgram.h"
#include "sim/driver/RunCalculation.h"
#include "sim/state/AcquisitionState.h"
#include "sim/state/MasterObj.h"
#include "sim/state/PulseqSettings.h"
#include "sim/state/RunHooks.h"
#include "sim/state/StartDetect.h"

namespace {

std::string directory;
// Protons of the spin system: 2 (the pair) or 4 (a chain).
int spins = 2;

void leave_directory() {
  std::remove("prop.in");
  if (chdir("/tmp") == 0) rmdir(directory.c_str());
}

void runs(benchmark::State& state, MasterObj& master, DataStore& result, bool defaults) {
  pulseq().smartprop = defaults ? 1 : 0;
  pulseq().combinepropagators = defaults ? 1 : 0;
  for (auto _ : state) run_calculation(master, result, 0, false);
  pulseq().smartprop = 1;
  pulseq().combinepropagators = 1;
}

void programs(benchmark::State& state, MasterObj& master, DataStore& result, bool defaults) {
  run_calculation(master, result, 0, false);
  pulseq().smartprop = defaults ? 1 : 0;
  pulseq().combinepropagators = defaults ? 1 : 0;
  actionstack_t& block = pulse_sequences().front();
  korvex::BlockedOperator sigma;
  for (auto _ : state) {
    block.reset();
    reset_channel_sequences();
    sigma = start_op;
    double t = 0.0;
    block.exec(master, sigma, t);
  }
  pulseq().smartprop = 1;
  pulseq().combinepropagators = 1;
}

bool benchmark_run(MasterObj& master, DataStore& result) {
  benchmark::RegisterBenchmark("run/defaults", [&](benchmark::State& s) { runs(s, master, result, true); })
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("run/fragments", [&](benchmark::State& s) { runs(s, master, result, false); })
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("program/defaults", [&](benchmark::State& s) { programs(s, master, result, true); })
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("program/fragments", [&](benchmark::State& s) { programs(s, master, result, false); })
      ->Unit(benchmark::kMicrosecond);
  benchmark::RunSpecifiedBenchmarks();
  leave_directory();
  std::exit(0);
}

}  // namespace

int main(int argc, char* argv[]) {
  benchmark::Initialize(&argc, argv);
  directory = "/tmp/bench_prop_caching_" + std::to_string(getpid());
  if (mkdir(directory.c_str(), 0700) != 0 || chdir(directory.c_str()) != 0) return 2;
  if (argc > 1 && std::string(argv[1]) == "--chain") spins = 4;
  std::string text =
      spins == 2 ? "spinsys {\n  nuclei 1H 1H\n  channels 1H\n  dipole 1 2 -8000 0 0 0\n}\n"
                 : "spinsys {\n  nuclei 1H 1H 1H 1H\n  channels 1H\n  dipole 1 2 -8000 0 0 0\n"
                   "  dipole 2 3 -6000 0 30 0\n  dipole 3 4 -8000 0 60 0\n  dipole 1 4 -2000 0 90 0\n}\n";
  text +=
      "par {\n  np 32\n  spin_rate 10000\n  gamma_zero 0\n  start_operator I1x\n  detect_operator I1+\n"
      "  pulse 50 7000 0\n  store a\n  pulse 50 7000 90\n  store b\n  store ab [a,b]\n}\npulseq {\n";
  for (int k = 1; k <= 32; ++k) text += "  prop ab " + std::to_string(2 * k) + "\n  acqpoint 0\n";
  text += "}\n";
  std::FILE* file = std::fopen("prop.in", "w");
  std::fputs(text.c_str(), file);
  std::fclose(file);
  std::vector<std::string> words{"bench_prop_caching", "-silent", "prop.in"};
  std::vector<char*> args;
  for (std::string& word : words) args.push_back(word.data());
  const int status =
      run_program(static_cast<int>(args.size()), args.data(), [] { run_hook = benchmark_run; });
  leave_directory();
  return status;
}
