// Periodic (crystal) spin systems through the simulation program: a ring written with
// `cells` gives, in every block layout, the FID and the spectrum of the same spins written
// out one by one; the boundary check of the couplings; worker runs of a ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/sim/qarvel_testing.h"

namespace korvex {
namespace QarvelPeriodic_test {

using testing::qarvel_result;
using testing::run_qarvel;
using point = std::complex<double>;

// Spin i of cell 0 coupled to spin j of the cell `offset` cells on (0: the same cell),
// translated over the ring.
struct bond {
  int i, offset, j;
  double D;
  const char* angles;
};

struct ring {
  const char* name;
  std::vector<const char*> cell;
  int N;
  std::vector<const char*> shifts;  // the shift line's values, per spin of the cell
  std::vector<bond> bonds;
  const char* start = nullptr;  // operators of the cell's spins; none: the defaults
  const char* detect = nullptr;

  int n() const { return static_cast<int>(cell.size()); }
};

// The operator text of a cell's spin numbers spelled out over every cell: "I1x" in a ring of
// three cells of two spins is "I1x+I3x+I5x".
std::string spelled_out(const ring& r, const std::string& spec) {
  std::string out;
  for (int c = 0; c < r.N; c++) {
    std::string term;
    for (size_t k = 0; k < spec.size(); k++) {
      if (spec[k] == 'I') {
        size_t end = k + 1;
        while (end < spec.size() && std::isdigit(static_cast<unsigned char>(spec[end]))) end++;
        term += "I" + std::to_string(c * r.n() + std::stoi(spec.substr(k + 1, end - k - 1)));
        k = end - 1;
      } else {
        term += spec[k];
      }
    }
    out += (c ? "+" : "") + term;
  }
  return out;
}

// A folded histogram keeps every sideband, so that spectra of different methods compare.
std::string par_block(const ring& r, bool spinning, bool histogram, bool explicit_spins,
                      bool folded = false) {
  std::ostringstream s;
  s << "par {\n  np 32\n  sw 50000\n  crystal_file zcw:8\n";
  // Ten integration steps per rotor period: both runs integrate alike.
  if (spinning) s << "  spin_rate 10000\n  gamma_angles 10\n  maxdt 10\n";
  if (histogram) s << (folded ? "  histogram -fold\n" : "  histogram\n");
  if (r.start)
    s << "  start_operator " << (explicit_spins ? spelled_out(r, r.start) : r.start) << "\n";
  if (r.detect)
    s << "  detect_operator " << (explicit_spins ? spelled_out(r, r.detect) : r.detect) << "\n";
  s << "}\nfinalise {\n  save result -ascii\n}\n";
  return s.str();
}

// A coupling to the spin of the cell half the ring on is its own mirror: written once.
bool own_mirror(const ring& r, const bond& b) { return b.i == b.j && 2 * b.offset == r.N; }

// The ring with `cells`: every coupling between cells written from both of its spins, as
// the translation needs.
std::string periodic_input(const ring& r, bool spinning, bool histogram, bool folded = false) {
  std::ostringstream s;
  s << "spinsys {\n  cells " << r.N << "\n  nuclei";
  for (const char* label : r.cell) s << ' ' << label;
  s << "\n";
  for (int i = 0; i < r.n(); i++) s << "  shift " << i + 1 << ' ' << r.shifts[i] << "\n";
  for (const bond& b : r.bonds) {
    if (b.offset == 0) {
      s << "  dipole " << b.i + 1 << ' ' << b.j + 1 << ' ' << b.D << ' ' << b.angles << "\n";
      continue;
    }
    s << "  dipole " << b.i + 1 << ' ' << b.offset + 1 << ',' << b.j + 1 << ' ' << b.D << ' '
      << b.angles << "\n";
    if (own_mirror(r, b)) continue;
    s << "  dipole " << b.j + 1 << ' ' << r.N - b.offset + 1 << ',' << b.i + 1 << ' ' << b.D << ' '
      << b.angles << "\n";
  }
  s << "}\n" << par_block(r, spinning, histogram, false, folded);
  return s.str();
}

// The same spins one by one, every coupling of the ring once.
std::string explicit_input(const ring& r, bool spinning, bool histogram, bool folded = false) {
  std::ostringstream s;
  s << "spinsys {\n  nuclei";
  for (int c = 0; c < r.N; c++)
    for (const char* label : r.cell) s << ' ' << label;
  s << "\n";
  for (int c = 0; c < r.N; c++)
    for (int i = 0; i < r.n(); i++)
      s << "  shift " << c * r.n() + i + 1 << ' ' << r.shifts[i] << "\n";
  for (int c = 0; c < r.N; c++)
    for (const bond& b : r.bonds) {
      if (own_mirror(r, b) && 2 * c >= r.N) continue;
      const int p = c * r.n() + b.i + 1, q = ((c + b.offset) % r.N) * r.n() + b.j + 1;
      s << "  dipole " << std::min(p, q) << ' ' << std::max(p, q) << ' ' << b.D << ' ' << b.angles
        << "\n";
    }
  s << "}\n" << par_block(r, spinning, histogram, true, folded);
  return s.str();
}

// The saved values (real and imaginary parts, one per line).
std::vector<double> saved_values(const qarvel_result& run) {
  std::vector<double> values;
  const auto found = run.files.find("result");
  if (found == run.files.end()) {
    ADD_FAILURE() << "no result; stderr: " << run.err;
    return values;
  }
  std::istringstream in(found->second);
  double v;
  while (in >> v) values.push_back(v);
  return values;
}

std::vector<double> run_values(const std::string& input, std::vector<std::string> flags) {
  flags.push_back("run.in");
  const qarvel_result run = run_qarvel({{{"run.in", input}}, flags, "", {}});
  EXPECT_EQ(run.status, 0) << run.err;
  return saved_values(run);
}

double largest_difference(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return 1e300;
  double d = 0.0;
  for (size_t k = 0; k < a.size(); k++) d = std::max(d, std::fabs(a[k] - b[k]));
  return d;
}

double largest_magnitude(const std::vector<double>& a) {
  double d = 0.0;
  for (double x : a) d = std::max(d, std::fabs(x));
  return d;
}

const char* const tilted = "0 30 0";

std::vector<ring> rings() {
  return {
      {"Ring4", {"1H"}, 4, {"1000 2000 0.3 0 20 0"}, {{0, 1, 0, -8000.0, tilted}}},
      {"Ring5", {"1H"}, 5, {"-500 3000 0.5 10 40 0"}, {{0, 1, 0, -6000.0, tilted}}},
      {"Ring6", {"1H"}, 6, {"1000 2000 0.3 0 20 0"}, {{0, 1, 0, -8000.0, tilted}}},
      {"Ring3HF",
       {"1H", "19F"},
       3,
       {"1000 2000 0.3 0 20 0", "-2000 4000 0.1 30 50 0"},
       {{0, 0, 1, -12000.0, "0 90 0"},
        {1, 1, 0, -7000.0, "0 60 30"},
        {0, 1, 0, -5000.0, tilted},
        {1, 1, 1, -4000.0, tilted}},
       "I1x",
       "I1p"},
  };
}

struct ring_run {
  ring r;
  bool spinning;
};

void PrintTo(const ring_run& run, std::ostream* os) {
  *os << run.r.name << (run.spinning ? " spinning" : " static");
}

class RingAgainstExplicitSpins : public ::testing::TestWithParam<ring_run> {};

// The periodic run, with and without mz blocking and eigenvalue symmetry, equals the run of
// the spins written out, in the time domain and as a histogram. A spinning sample averages
// every gamma angle explicitly on both sides.
TEST_P(RingAgainstExplicitSpins, SameSignalInEveryBlockLayout) {
  const ring& r = GetParam().r;
  const bool spinning = GetParam().spinning;
  const std::vector<std::string> method =
      spinning ? std::vector<std::string>{"-disable:gammacompute"} : std::vector<std::string>{};
  const std::vector<std::vector<std::string>> layouts = {
      {},
      {"-disable:mzblocking"},
      {"-disable:eigsymmetry"},
      {"-disable:mzblocking", "-disable:eigsymmetry"}};
  for (bool histogram : {false, true}) {
    SCOPED_TRACE(histogram ? "histogram" : "FID");
    const std::vector<double> expected = run_values(explicit_input(r, spinning, histogram), method);
    ASSERT_GT(expected.size(), 0u);
    const double scale = largest_magnitude(expected);
    ASSERT_GT(scale, 0.0);
    const std::string input = periodic_input(r, spinning, histogram);
    for (std::vector<std::string> flags : layouts) {
      std::string where;
      for (const std::string& f : flags) where += f + " ";
      flags.insert(flags.end(), method.begin(), method.end());
      const std::vector<double> got = run_values(input, flags);
      EXPECT_LT(largest_difference(got, expected), 1e-9 * scale) << where;
    }
  }
}

std::vector<ring_run> ring_runs() {
  std::vector<ring_run> runs;
  for (const ring& r : rings())
    for (bool spinning : {false, true}) runs.push_back({r, spinning});
  return runs;
}

INSTANTIATE_TEST_SUITE_P(QarvelPeriodic, RingAgainstExplicitSpins, ::testing::ValuesIn(ring_runs()),
                         [](const ::testing::TestParamInfo<ring_run>& info) {
                           return std::string(info.param.r.name) +
                                  (info.param.spinning ? "Spinning" : "Static");
                         });

// Rings whose couplings to the next but one neighbour have another orientation than those
// to the neighbours: the Hamiltonians of a rotor period no longer commute, and the
// translation symmetry leaves equal eigenvalues in the period propagator of the spins
// written out.
std::vector<ring> homogeneous_rings() {
  const char* const other = "0 70 40";
  return {
      {"Ring4",
       {"1H"},
       4,
       {"1000 2000 0.3 0 20 0"},
       {{0, 1, 0, -8000.0, tilted}, {0, 2, 0, -3000.0, other}}},
      {"Ring5",
       {"1H"},
       5,
       {"-500 3000 0.5 10 40 0"},
       {{0, 1, 0, -6000.0, tilted}, {0, 2, 0, -2500.0, other}}},
  };
}

void PrintTo(const ring& r, std::ostream* os) { *os << r.name; }

class GammaComputeOnRings : public ::testing::TestWithParam<ring> {};

// The gamma-compute signal (the default under spinning with several gamma angles), of the
// spins written out and of the ring with `cells`, equals
// the explicit gamma loop of the spins written out, in the time domain and as a folded
// histogram; the FID starts at Tr(Fx F+) = N 2^N / 4, the powder weights summing to 1.
TEST_P(GammaComputeOnRings, EqualsTheExplicitGammaLoop) {
  const ring& r = GetParam();
  for (bool histogram : {false, true}) {
    SCOPED_TRACE(histogram ? "histogram" : "FID");
    const std::vector<double> expected =
        run_values(explicit_input(r, true, histogram, true), {"-disable:gammacompute"});
    ASSERT_GT(expected.size(), 0u);
    const double scale = largest_magnitude(expected);
    ASSERT_GT(scale, 0.0);
    const std::vector<std::pair<const char*, std::string>> runs = {
        {"spins written out", explicit_input(r, true, histogram, true)},
        {"cells", periodic_input(r, true, histogram, true)}};
    for (const auto& [where, input] : runs) {
      const std::vector<double> got = run_values(input, {});
      EXPECT_LT(largest_difference(got, expected), 1e-9 * scale) << where;
      if (!histogram && !got.empty()) {
        const double trace = r.N * std::ldexp(1.0, r.N) / 4.0;
        EXPECT_NEAR(got[0], trace, 1e-11 * trace) << where;
        EXPECT_NEAR(got[1], 0.0, 1e-11 * trace) << where;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(QarvelPeriodic, GammaComputeOnRings,
                         ::testing::ValuesIn(homogeneous_rings()),
                         [](const ::testing::TestParamInfo<ring>& info) {
                           return std::string(info.param.name);
                         });

// A coupling to the neighbour on one side only breaks the translation: an input error after
// the listing of the mismatch, unless the checks are off.
TEST(QarvelPeriodic, OneSidedCouplingFailsTheBoundaryCheck) {
  const std::string input =
      "spinsys {\n  cells 4\n  nuclei 1H\n  dipole 1 2,1 -8000\n}\npar {\n  np 16\n  sw "
      "50000\n}\n";
  const qarvel_result checked = run_qarvel({{{"run.in", input}}, {"run.in"}, "", {}});
  EXPECT_EQ(checked.status, 3);
  EXPECT_EQ(checked.out,
            "Incompatible/missing coupling: dipole coupling 1 2 & dipole coupling 1 4\n");
  EXPECT_EQ(checked.err, "At line 5 of run.in: Boundary conditions of periodic system incorrect\n");
  EXPECT_EQ(checked.files.size(), 1u);
  const qarvel_result unchecked =
      run_qarvel({{{"run.in", input}}, {"-nochecks", "run.in"}, "", {}});
  EXPECT_EQ(unchecked.status, 0) << unchecked.err;
  EXPECT_EQ(unchecked.out, "");
  EXPECT_EQ(unchecked.files.count("run.fid"), 1u);
  // both sides given: no listing, the run goes on
  const std::string both =
      "spinsys {\n  cells 4\n  nuclei 1H\n  dipole 1 2,1 -8000\n  dipole 1 4,1 "
      "-8000\n}\npar {\n  np 16\n  sw 50000\n}\n";
  const qarvel_result consistent = run_qarvel({{{"run.in", both}}, {"run.in"}, "", {}});
  EXPECT_EQ(consistent.status, 0) << consistent.err;
  EXPECT_EQ(consistent.out, "");
}

// The operators of a ring are sums over its cells of one-spin operators: a product of
// operators is refused where it is read, naming it; without the symmetry it runs.
TEST(QarvelPeriodic, ProductOperatorsAreRefusedNamingTheOperator) {
  const std::string system =
      "spinsys {\n  cells 3\n  nuclei 1H 1H\n  dipole 1 2 -5000\n  dipole 1 2,1 -8000\n  "
      "dipole 1 3,1 -8000\n}\n";
  const std::string start = system +
                            "par {\n  np 16\n  sw 50000\n  start_operator I1x*I2z\n  "
                            "detect_operator I1p\n}\n";
  const qarvel_result refused = run_qarvel({{{"run.in", start}}, {"run.in"}, "", {}});
  EXPECT_EQ(refused.status, 3);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "At line 11 of run.in: product operator I1x*I2z not available for a periodic system "
            "(use -disable:periodic)\n");
  EXPECT_EQ(refused.files.size(), 1u);
  const std::string detect = system +
                             "par {\n  np 16\n  sw 50000\n  start_operator I1x\n  "
                             "detect_operator 0.5*I1p + I1p*I1z\n}\n";
  const qarvel_result named = run_qarvel({{{"run.in", detect}}, {"run.in"}, "", {}});
  EXPECT_EQ(named.status, 3);
  EXPECT_EQ(named.err,
            "At line 12 of run.in: product operator I1+*I1z not available for a periodic system "
            "(use -disable:periodic)\n");
  const qarvel_result explicit_spins =
      run_qarvel({{{"run.in", start}}, {"-disable:periodic", "run.in"}, "", {}});
  EXPECT_EQ(explicit_spins.status, 0) << explicit_spins.err;
  EXPECT_EQ(explicit_spins.files.count("run.fid"), 1u);
}

}  // namespace QarvelPeriodic_test
}  // namespace korvex
