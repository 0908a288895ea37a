// The FID of one crystallite orientation of a ring of six protons (the spin system of
// examples/ring_periodic.in: one proton per cell, shift anisotropy, neighbour couplings of
// -8 kHz), through the whole powder loop of the program: the periodic calculation, whose
// translation blocks hold a sixth of the states, against the same six spins without the
// translation symmetry (-disable:periodic).
//
//   build/bench/bench_periodic_ring --system=periodic/spinning
// ring/<calculation>/<form>[/<cells>]   one run of the powder loop: calculation periodic or
//               explicit, form static or spinning (10 kHz magic-angle spinning, 10 gamma
//               angles); np 256, sw 50 kHz; a ring of 6 cells unless cells (3 to 10) is given.
// --orientations=N   the orientations of a run (1 unless given): with more, what a run costs
//               once (its processing, its clocks and the store of its result) is spread over
//               them as in a powder, and time_per_orientation is the run's time over N.
// Counters: time_per_orientation; blocks, the blocks of the generator with states, and
// block_cubes, the sum of the cubes of their sizes, the cost of the dense steps
// (diagonalisation, propagator products) the block sizes promise.
// The spin system is process-wide, so one process times one calculation; compare the two by
// running both.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/driver/ProgramRun.h"
#include "sim/driver/RunCalculation.h"
#include "sim/input/SystemVariables.h"
#include "sim/processing/DataStore.h"
#include "sim/state/CrystalFile.h"
#include "sim/state/MasterObj.h"
#include "sim/state/OrientationVariables.h"
#include "sim/state/RunHooks.h"

namespace {

std::string chosen = "periodic/spinning";
int orientation_count = 1;

// The orientations of a run: the first (alpha 10, beta 20 degrees) and, when there are more,
// others spread over the sphere by the golden angle, all of equal weight.
void use_orientations(int count) {
  orientation_set_state& state = orientation_set();
  state.method = POWDER_FILE;
  state.explicit_matrix.create(count, 3);
  for (int i = 0; i < count; i++) {
    const double alpha = 0.17453292519943295 + 2.399963229728653 * i;
    const double beta = 0.3490658503988659 + std::acos(1.0 - (2.0 * i + 1.0) / count) -
                        std::acos(1.0 - 1.0 / count);
    state.explicit_matrix(i, 0) = std::fmod(alpha, 6.283185307179586);
    state.explicit_matrix(i, 1) = beta;
    state.explicit_matrix(i, 2) = 1.0 / count;
  }
  state.powderquality = 1;
  state.last_quality = -1;
}

void time_orientation(benchmark::State& state, MasterObj& master) {
  use_orientations(orientation_count);
  DataStore result;
  run_calculation(master, result, 0, false);
  for (auto _ : state) {
    run_calculation(master, result, 0, false);
    benchmark::DoNotOptimize(result.row().vector());
  }
  state.counters["time_per_orientation"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * orientation_count,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
  const korvex::SpinOpGeneratorBase& generator = master.opgen_base();
  double blocks = 0.0, cubes = 0.0;
  for (std::size_t mz = 0; mz < generator.mzblocks(); mz++)
    for (std::size_t k = 0; k < generator.eigblocks(); k++) {
      const double n = static_cast<double>(generator.size(mz, k));
      if (n == 0.0) continue;
      blocks += 1.0;
      cubes += n * n * n;
    }
  state.counters["blocks"] = blocks;
  state.counters["block_cubes"] = cubes;
}

bool benchmark_run(MasterObj& master, DataStore& result) {
  benchmark::RegisterBenchmark(("ring/" + chosen).c_str(), [&master](benchmark::State& s) {
    time_orientation(s, master);
  })->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  run_calculation(master, result, 0, false);
  return true;
}

// The ring of n cells, one proton in each.
std::string ring_system(int n) {
  const std::string cells = std::to_string(n);
  return "spinsys {\n  cells " + cells +
         "\n  nuclei 1H\n  proton_frequency 500e6\n  shift 1 2p 8p 0.3 0 20 0\n"
         "  dipole 1 2,1 -8000 0 30 0\n  dipole 1 " +
         cells + ",1 -8000 0 30 0\n}\n";
}

}  // namespace

int main(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("--system=", 0) == 0) chosen = argument.substr(9);
    if (argument.rfind("--orientations=", 0) == 0)
      orientation_count = std::atoi(argument.c_str() + 15);
  }
  // <calculation>/<form>[/<cells>]
  const auto slash = chosen.find('/');
  const std::string calculation = chosen.substr(0, slash);
  std::string form = slash == std::string::npos ? "" : chosen.substr(slash + 1);
  int cells = 6;
  const auto second = form.find('/');
  if (second != std::string::npos) {
    cells = std::atoi(form.c_str() + second + 1);
    form.resize(second);
  }
  if ((calculation != "periodic" && calculation != "explicit") ||
      (form != "static" && form != "spinning") || cells < 3 || cells > 10 ||
      orientation_count < 1 || orientation_count > 1000) {
    std::fprintf(stderr,
                 "--system=<periodic|explicit>/<static|spinning>[/<cells 3 to 10>] "
                 "[--orientations=<1 to 1000>]\n");
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  const std::string directory = "/tmp/bench_periodic_ring_" + std::to_string(getpid());
  if (mkdir(directory.c_str(), 0700) != 0 || chdir(directory.c_str()) != 0) return 2;
  std::FILE* file = std::fopen("ring.in", "w");
  std::fputs(ring_system(cells).c_str(), file);
  std::fputs(
      form == "spinning"
          ? "par {\n  np 256\n  sw 50000\n  spin_rate 10000\n  gamma_angles 10\n  crystal_file "
            "zcw:1\n}\n"
          : "par {\n  np 256\n  sw 50000\n  crystal_file zcw:1\n}\n",
      file);
  std::fclose(file);
  std::vector<std::string> words{"bench_periodic_ring", "-silent"};
  if (calculation == "explicit") words.push_back("-disable:periodic");
  words.push_back("ring.in");
  std::vector<char*> args;
  for (std::string& word : words) args.push_back(word.data());
  const int status =
      run_program(static_cast<int>(args.size()), args.data(), [] { run_hook = benchmark_run; });
  std::remove("ring.in");
  std::remove("ring.fid");
  if (chdir("/tmp") == 0) rmdir(directory.c_str());
  return status;
}
