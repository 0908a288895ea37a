// The master object's recreate_Hs for one crystallite orientation: the choice of form, a
// new Hamiltonian object and its filling from the interaction store rotated to the
// orientation, as the powder loop does it for every orientation.
//
//   build/bench/bench_recreate_hamiltonian --system=static/6
// recreate/<form>/n   one orientation, per call, for n 1H with shift tensors and all dipolar
// couplings: static (one spin: diagonal static; more: real static) or spinning (10 kHz
// MAS: diagonal or real spinning). The spin system is process-wide, so one process times
// one system.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "sim/driver/SpinsysBlock.h"
#include "sim/input/Parser.h"
#include "sim/state/CalculationOptions.h"
#include "sim/state/HamiltonianChoice.h"
#include "sim/state/MasterObj.h"
#include "sim/state/SpinsysState.h"

namespace {

// The spinsys block of n 1H: shifts of 1 to 5 kHz with anisotropies, dipolar couplings of
// 1 to 20 kHz at fixed frames.
std::string network(std::size_t n) {
  std::string lines = "spinsys {\n  nuclei";
  for (std::size_t i = 0; i < n; ++i) lines += " 1H";
  lines += "\n";
  char line[160];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(line, sizeof line, "  shift %zu %g %g 0.3 %g %g 0\n", i + 1, 1000.0 * (i + 1),
                  2000.0 + 300.0 * i, 17.0 * i, 31.0 * i);
    lines += line;
  }
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j) {
      std::snprintf(line, sizeof line, "  dipole %zu %zu %g 0 %g %g 0\n", i + 1, j + 1,
                    -1000.0 - 19000.0 / static_cast<double>(1 + i + j), 11.0 * (i + j), 23.0 * j);
      lines += line;
    }
  return lines + "}\n";
}

MasterObj& master_for(std::size_t n, double rate) {
  static bool built = false;
  if (!built) {
    built = true;
    const std::string name = "/tmp/bench_recreate_hamiltonian_" + std::to_string(n) + ".in";
    std::FILE* file = std::fopen(name.c_str(), "w");
    const std::string text = network(n);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    parser_declareblock("spinsys");
    parser_init(name.c_str(), 0, nullptr);
    parse_block("spinsys", initialise_spinsys_Factory());
    std::remove(name.c_str());
    spinsys_state& s = spinsys();
    masterobjp = new MasterObj(*s.system, *s.store, s.blocked_nuclei,
                               MASTER_PARTITIONING | MASTER_CLASSICQ, false);
  }
  spin_rate = rate;
  masterobjp->update();
  return *masterobjp;
}

// One process holds one spin system: each benchmark runs in its own process (see main).
void recreate(benchmark::State& state, std::size_t n, double rate) {
  MasterObj& master = master_for(n, rate);
  double angle = 0.0;
  for (auto _ : state) {
    angle += 0.1;
    orientation_alpha = angle;
    orientation_beta = 0.7 * angle;
    orientation_gamma = 0.3 * angle;
    master.recreate_Hs();
    benchmark::ClobberMemory();
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The spin system is process-wide: --system=<form>/<n> picks the one this process times.
  std::string chosen = "static/2";
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("--system=", 0) == 0) chosen = argument.substr(9);
  }
  const auto slash = chosen.find('/');
  const std::string form = chosen.substr(0, slash);
  const std::size_t n = std::stoul(chosen.substr(slash + 1));
  const double rate = form == "spinning" ? 10000.0 : 0.0;
  benchmark::RegisterBenchmark(("recreate/" + chosen).c_str(),
                               [=](benchmark::State& state) { recreate(state, n, rate); });
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
