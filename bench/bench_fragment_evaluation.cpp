// The propagator caches of a sequence fragment: one 25 us fragment (four phases at
// 100 kHz) evaluated 400 times back to back, 100 rotor periods at 10 kHz, for four coupled
// protons, with the MAS cache (emptied before each run, so each run fills its four slots)
// against the option cache disabled.
//
//   build/bench/bench_fragment_evaluation
// evaluate/cache     400 evaluations through the MAS cache
// evaluate/nocache   400 evaluations, each computed
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/driver/ProgramRun.h"
#include "sim/pulseq/CompSequence.h"
#include "sim/pulseq/SequenceTables.h"
#include "sim/state/HamiltonianChoice.h"
#include "sim/state/MainOptions.h"
#include "sim/state/MasterObj.h"
#include "sim/state/RunHooks.h"

namespace {

std::string directory;

void leave_directory() {
  std::remove("fragment.in");
  if (chdir("/tmp") == 0) rmdir(directory.c_str());
}

void evaluations(benchmark::State& state, MasterObj& master, bool cache) {
  CompSequenceBase& a = *get_sequence_fragments().at("a");
  option_cache = cache ? 1 : 0;
  for (auto _ : state) {
    // As for a new Hamiltonian: a new gamma angle on the cache's slots would keep them.
    a.update(2);
    for (int k = 0; k < 400; ++k) benchmark::DoNotOptimize(a.evaluate(master, false, k * 25e-6, 25e-6).row().vector());
  }
  option_cache = 1;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 400));
}

bool benchmark_run(MasterObj& master, DataStore&) {
  master.update();
  master.recreate_Hs();
  current_gamma = 0.0;
  benchmark::RegisterBenchmark("evaluate/cache", [&master](benchmark::State& s) { evaluations(s, master, true); })
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("evaluate/nocache", [&master](benchmark::State& s) { evaluations(s, master, false); })
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  // Nothing was acquired: the run ends here, before its processing.
  leave_directory();
  std::exit(0);
}

}  // namespace

int main(int argc, char* argv[]) {
  benchmark::Initialize(&argc, argv);
  directory = "/tmp/bench_fragment_evaluation_" + std::to_string(getpid());
  if (mkdir(directory.c_str(), 0700) != 0 || chdir(directory.c_str()) != 0) return 2;
  std::FILE* file = std::fopen("fragment.in", "w");
  std::fputs(
      "spinsys {\n  nuclei 1H 1H 1H 1H\n  channels 1H\n  proton_frequency 400e6\n"
      "  dipole 1 2 -8000 0 0 0\n  dipole 2 3 -6000 0 30 0\n  dipole 3 4 -8000 0 60 0\n"
      "  dipole 1 4 -2000 0 90 0\n  shift 1 1000 10p 0.3\n  shift 3 -500 5p 0\n}\n"
      "par {\n  np 1\n  spin_rate 10000\n  start_operator Inx\n  detect_operator Inp\n"
      "  pulse 6.25 100000 0\n  pulse 6.25 100000 90\n  pulse 6.25 100000 180\n  pulse 6.25 100000 270\n"
      "  store a\n}\n",
      file);
  std::fclose(file);
  std::vector<std::string> words{"bench_fragment_evaluation", "-silent", "-disable:phasemodulation", "fragment.in"};
  std::vector<char*> args;
  for (std::string& word : words) args.push_back(word.data());
  const int status =
      run_program(static_cast<int>(args.size()), args.data(), [] { run_hook = benchmark_run; });
  leave_directory();
  return status;
}
