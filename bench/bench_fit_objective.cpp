// The fitting objective's cost per evaluation against the simulation it runs: the static 13C
// shift-anisotropy fit (aniso, eta and a processing scale; 128 points, ZCW set 8, line
// broadening and Fourier transform).
//
//   build/bench/bench_fit_objective
// simulation    the calculation with its processing, as one evaluation runs it
// objective     one whole evaluation of the fit model at the start values
// own_work      what the objective adds: setting the three variables (and the values that
//               depend on them) and building the fit vector from the simulated data
// The counter overhead of "objective" is (objective - simulation) / simulation.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "korvex/List"
#include "sim/driver/ProgramRun.h"
#include "sim/driver/RunCalculation.h"
#include "sim/fitting/FitData.h"
#include "sim/fitting/FitObjectives.h"
#include "sim/fitting/FitVariables.h"
#include "sim/input/ValueServices.h"
#include "sim/processing/DataStore.h"
#include "sim/state/RunHooks.h"

namespace {

MasterObj* bench_master = nullptr;

korvex::List<double> start_values() {
  korvex::List<double> values;
  for (const korvex::Parameter& parameter : fit_parameters()) values.push_back(parameter.value());
  return values;
}

void simulation(benchmark::State& state) {
  DataStore data;
  for (auto _ : state) {
    run_calculation(*bench_master, data, 0, true);
    apply_fitnormalisation(data);
    benchmark::DoNotOptimize(data.row().vector());
  }
}

void objective(benchmark::State& state) {
  const korvex::List<double> values = start_values();
  korvex::List<double> model(static_cast<long>(fitsize(fit_datastore().row().size())));
  for (auto _ : state) {
    (*fit_object())(model, values);
    benchmark::DoNotOptimize(model.vector());
  }
}

void own_work(benchmark::State& state) {
  const korvex::List<double> values = start_values();
  const DataStore& data = fit_object()->data();
  korvex::List<double> model(static_cast<long>(fitsize(data.row().size())));
  for (auto _ : state) {
    set_variables(values);
    extractdata(model, data.row());
    benchmark::DoNotOptimize(model.vector());
  }
}

bool benchmark_run(MasterObj& master, DataStore&) {
  bench_master = &master;
  ensure_fitdatastore();
  ensure_fitobj(master);
  const korvex::List<double> values = start_values();
  korvex::List<double> model(static_cast<long>(fitsize(fit_datastore().row().size())));
  (*fit_object())(model, values);
  benchmark::RegisterBenchmark("simulation", simulation)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("objective", objective)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("own_work", own_work)->Unit(benchmark::kMicrosecond);
  benchmark::RunSpecifiedBenchmarks();
  return false;
}

// After the optimise block: the benchmarks replace the fitting run.
void install_benchmarks() { run_hook = benchmark_run; }

}  // namespace

int main(int argc, char* argv[]) {
  benchmark::Initialize(&argc, argv);
  const std::string directory = "/tmp/bench_fit_objective_" + std::to_string(getpid());
  if (mkdir(directory.c_str(), 0700) != 0 || chdir(directory.c_str()) != 0) return 2;
  std::FILE* file = std::fopen("fit.in", "w");
  std::fputs(
      "spinsys {\n  nuclei 13C\n  proton_frequency 400e6\n  shift 1 0 10000V1000 0.3V0.1\n}\n"
      "par {\n  np 128\n  sw 80000\n  crystal_file zcw:8\n  start_operator I1x\n  detect_operator I1+\n"
      "  fit exp data.spe\n  fit noiselevel 0.02\n}\n"
      "proc {\n  addlb 500 0\n  ft\n  scale 1.5V0.1\n}\n",
      file);
  std::fclose(file);
  file = std::fopen("data.spe", "w");
  std::fputs("SIMP\nNP=128\nSW=80000\nTYPE=SPE\nDATA\n", file);
  for (int i = 0; i < 128; ++i) std::fprintf(file, "%d 0\n", i);
  std::fputs("END\n", file);
  std::fclose(file);
  std::vector<std::string> words{"bench_fit_objective", "-silent", "fit.in"};
  std::vector<char*> args;
  for (std::string& word : words) args.push_back(word.data());
  const int status = run_program(static_cast<int>(args.size()), args.data(),
                                 [] { post_optimise_hook = install_benchmarks; });
  std::remove("fit.in");
  std::remove("data.spe");
  if (chdir("/tmp") == 0) rmdir(directory.c_str());
  return status == 4 ? 0 : status;
}
