// The master object's time-domain acquisition of one crystallite orientation (np 1024): the
// FID alone (add_td), and the whole orientation as the powder loop does it (recreate_Hs,
// then add_td).
//
//   build/bench/bench_time_domain_acquisition --system=csa
// csa    static 13C with shift anisotropy (diagonal static Hamiltonian), sw 50 kHz
// mas    the same at 5 kHz MAS with 10 gamma angles by gamma compute (diagonal spinning
//        Hamiltonian), sw 50 kHz
// pair   two dipolar-coupled static 1H with shift anisotropies (real static Hamiltonian),
//        sw 20 kHz
// The spin system is process-wide, so one process times one system.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "korvex/List"
#include "korvex/NMR/BlockedOperator"
#include "korvex/NMR/operator_spec"
#include "sim/driver/SpinsysBlock.h"
#include "sim/input/Parser.h"
#include "sim/input/SystemVariables.h"
#include "sim/pulseq/ActionDirectAcq.h"
#include "sim/state/AcquisitionOptions.h"
#include "sim/state/AcquisitionState.h"
#include "sim/state/AcquisitionTiming.h"
#include "sim/state/CalculationOptions.h"
#include "sim/state/HamiltonianChoice.h"
#include "sim/state/MasterObj.h"
#include "sim/state/SpinsysState.h"

namespace {

constexpr int np = 1024;

struct system_choice {
  const char* spinsys;
  double sw;
  double spin_rate;
  int gamma_angles;
  std::size_t spins;
};

system_choice choice(const std::string& name) {
  if (name == "mas") return {"  nuclei 13C\n  shift 1 2000 10000 0.4\n", 50000.0, 5000.0, 10, 1};
  if (name == "pair")
    return {"  nuclei 1H 1H\n  shift 1 1000 3000 0.2\n  shift 2 -700 2000 0.5 10 20 30\n"
            "  dipole 1 2 -8000 0 30 0\n",
            20000.0, 0.0, 1, 2};
  return {"  nuclei 13C\n  shift 1 2000 10000 0.4\n", 50000.0, 0.0, 1, 1};
}

MasterObj& master_for(const system_choice& c) {
  const std::string name = "/tmp/bench_time_domain_acquisition.in";
  std::FILE* file = std::fopen(name.c_str(), "w");
  const std::string text = std::string("spinsys {\n  proton_frequency 400e6\n") + c.spinsys + "}\n";
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
  parser_declareblock("spinsys");
  parser_init(name.c_str(), 0, nullptr);
  parse_block("spinsys", initialise_spinsys_Factory());
  std::remove(name.c_str());
  spinsys_state& s = spinsys();
  masterobjp = new MasterObj(*s.system, *s.store, s.blocked_nuclei, MASTER_PARTITIONING, false);
  np_points = np;
  sw_hertz = c.sw;
  spin_rate = c.spin_rate;
  gamma_angles = c.gamma_angles;
  masterobjp->update();
  masterobjp->recreate_Hs();
  set_acquisition_timing(0.0, acquisition_sequence_timing{});
  korvex::BlockedOperator x(masterobjp->opgen(), korvex::operator_spec(0, 'x'));
  acquisition().detect_op =
      korvex::BlockedOperator(masterobjp->opgen(), korvex::operator_spec(0, '+'));
  for (std::size_t i = 1; i < c.spins; i++) {
    x.mla(korvex::BlockedOperator(masterobjp->opgen(), korvex::operator_spec(i, 'x')), 1.0);
    acquisition().detect_op.mla(
        korvex::BlockedOperator(masterobjp->opgen(), korvex::operator_spec(i, '+')), 1.0);
  }
  acquisition().current_sigma = x;
  return *masterobjp;
}

void next_orientation(double& angle) {
  angle += 0.1;
  orientation_alpha = angle;
  orientation_beta = 0.7 * angle;
  orientation_gamma = 0.3 * angle;
}

void acquire(benchmark::State& state, MasterObj& master, bool recreate) {
  static const ActionDirectAcq& acq = *new ActionDirectAcq(nullptr, 0.0, 0.0);
  korvex::List<korvex::complex> fid(static_cast<long>(np), korvex::complex(0.0));
  const korvex::BlockedOperator start = acquisition().current_sigma;
  double angle = 0.0;
  for (auto _ : state) {
    if (recreate) {
      next_orientation(angle);
      master.recreate_Hs();
    }
    master.add_td(fid, start, 0.0, acq, korvex::complex(1.0));
    benchmark::ClobberMemory();
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string chosen = "csa";
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("--system=", 0) == 0) chosen = argument.substr(9);
  }
  MasterObj& master = master_for(choice(chosen));
  benchmark::RegisterBenchmark(("add_td/" + chosen).c_str(),
                               [&](benchmark::State& state) { acquire(state, master, false); })
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(("orientation/" + chosen).c_str(),
                               [&](benchmark::State& state) { acquire(state, master, true); })
      ->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
