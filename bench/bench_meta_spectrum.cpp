// The spectrum of one static orientation straight from the spectrum meta-object, against
// the FID meta-object followed by an FFT of the FID.
//
//   build/bench/bench_meta_spectrum
// BM_lines_vs_fid/n: n coupled protons (n = 2 to 6; shifts and dipolar couplings, blocks of
// equal mz), sigma0 = F_x, detection F_-, dwell 10 us. The line route builds the
// RawMetaSpectrum over the static Hamiltonian with StaticSpectrum and adds every line into a
// 1024-bin folding histogram of the spectral width 1 / dwell; the FID route builds the
// RawMetaFID with StaticFID_H, adds 1024 points and transforms them in place. Counters: the
// mean time of each route in microseconds and the speed-up (FID route over line route).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>

#include "korvex/Histogram"
#include "korvex/List"
#include "korvex/NMR/RawMetaFID"
#include "korvex/NMR/RawMetaSpectrum"
#include "korvex/NMR/nuclei"
#include "korvex/NMR/spin_system"
#include "korvex/complex"
#include "korvex/fft"

namespace {

using korvex::BlockedOperator;
using korvex::BlockedStaticHamiltonian;
using korvex::complex;

constexpr double dwell = 1e-5;
constexpr std::size_t points = 1024;

struct StaticProtons {
  korvex::spin_system sys;
  korvex::SpinOpGenerator gen;
  BlockedStaticHamiltonian<double> H;
  BlockedOperator sigma0, detect;

  explicit StaticProtons(std::size_t n)
      : sys(int(n), korvex::spin("1H")),
        gen(sys, korvex::List<std::size_t>(1, korvex::labeltonuc("1H")), 0),
        H(gen, store(n)),
        sigma0(sum(gen, n, 'x')),
        detect(sum(gen, n, '-')) {}

  // Shifts of a few kilohertz and couplings falling off with distance, Hz.
  static korvex::HamiltonianStore<double> store(std::size_t n) {
    korvex::HamiltonianStore<double> s{int(n)};
    for (std::size_t i = 0; i < n; i++) s.set(1, i, 1500.0 * double(i) - 4000.0);
    for (std::size_t i = 0; i < n; i++)
      for (std::size_t j = i + 1; j < n; j++)
        s.set_coupling(2, i, j, -6000.0 / double((j - i) * (j - i)), 0.0);
    return s;
  }
  static BlockedOperator sum(const korvex::SpinOpGenerator& gen, std::size_t n, char letter) {
    BlockedOperator op(gen, korvex::operator_spec(0, letter));
    for (std::size_t k = 1; k < n; k++) op += BlockedOperator(gen, korvex::operator_spec(k, letter));
    return op;
  }
};

void BM_lines_vs_fid(benchmark::State& state) {
  using clock = std::chrono::steady_clock;
  using Hamiltonian = BlockedStaticHamiltonian<double>;
  const StaticProtons p(std::size_t(state.range(0)));
  const double sw = 1.0 / dwell;
  korvex::List<complex> bins(long(points), complex(0.0));
  korvex::FoldingHistogram<complex> histogram(bins, sw, -0.5 * sw);
  korvex::List<complex> fid(long(points), complex(0.0));
  korvex::BaseList<complex> fid_view(fid);
  Hamiltonian& H = const_cast<Hamiltonian&>(p.H);
  double t_lines = 0, t_fid = 0;
  std::size_t lines = 0;
  for (auto _ : state) {
    const auto start = clock::now();
    {
      korvex::RawMetaSpectrum<Hamiltonian, korvex::StaticSpectrum> meta(
          korvex::StaticSpectrum(), H, 1, p.sigma0, p.detect, 0.0, dwell, 0);
      complex a;
      double f;
      while (meta.next(a, f)) {
        histogram.add(a, f);
        lines++;
      }
    }
    const auto middle = clock::now();
    {
      korvex::RawMetaFID<Hamiltonian, korvex::StaticFID_H> meta(korvex::StaticFID_H(), H, 1,
                                                                 p.sigma0, p.detect, 0.0, dwell, 0);
      meta.add(fid_view, complex(1.0));
      korvex::fft_ip(fid, -1);
    }
    const auto end = clock::now();
    benchmark::DoNotOptimize(bins.vector());
    benchmark::DoNotOptimize(fid.vector());
    t_lines += std::chrono::duration<double, std::micro>(middle - start).count();
    t_fid += std::chrono::duration<double, std::micro>(end - middle).count();
  }
  const double n = double(state.iterations());
  state.counters["lines_us"] = t_lines / n;
  state.counters["fid_fft_us"] = t_fid / n;
  state.counters["speedup"] = t_fid / t_lines;
  state.counters["lines"] = double(lines) / n;
}

BENCHMARK(BM_lines_vs_fid)->DenseRange(2, 6);

}  // namespace

BENCHMARK_MAIN();
