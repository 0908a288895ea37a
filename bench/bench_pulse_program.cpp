// The pulse-program framework's own cost per directive: a stack of 1000 directives that do
// nothing, each run inside its CPU timer, against the two readings of the process CPU clock
// that the timer takes.
//
//   build/bench/bench_pulse_program
// stack/1000        one run of the stack; counter per_directive (seconds)
// cpu_clock_pair    two readings of the process CPU-time clock
#include <benchmark/benchmark.h>

#include <vector>

#include "korvex/NMR/BlockedOperator"
#include "korvex/NMR/SpinOpGenerator"
#include "korvex/NMR/operator_spec"
#include "korvex/NMR/spin_system"
#include "korvex/Timers"
#include "sim/pulseq/ActionCommand.h"
#include "sim/state/MasterObj.h"

namespace {

class Trivial : public ActionCommand {
 public:
  std::ostream& print(std::ostream& ostr) const override { return ostr; }
  void exec(MasterObj&, korvex::BlockedOperator&, double& t) override { benchmark::DoNotOptimize(t); }
};

void stack_run(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const korvex::spin_system system(1, korvex::spin("1H"));
  const korvex::SpinOpGenerator opgen(system);
  korvex::BlockedOperator sigma(opgen, korvex::operator_spec(0, 'x'));
  MasterObj master;
  actionstack_t stack;
  std::vector<Trivial> directives(n);
  for (Trivial& directive : directives) stack.commands.push_back(&directive);
  for (auto _ : state) {
    double t = 0.0;
    stack.exec(master, sigma, t);
    benchmark::DoNotOptimize(t);
  }
  state.counters["per_directive"] = benchmark::Counter(
      static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void cpu_clock_pair(benchmark::State& state) {
  timespec first, second;
  for (auto _ : state) {
    korvex::read_cpu_clock(first);
    korvex::read_cpu_clock(second);
    benchmark::DoNotOptimize(first);
    benchmark::DoNotOptimize(second);
  }
}

}  // namespace

BENCHMARK(stack_run)->Name("stack")->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(cpu_clock_pair);
BENCHMARK_MAIN();
