// Couplings of zero through the simulation program: a coupling arrayed through zero gives each
// row the result of its own value, and a Hamiltonian left without terms (under spinning, with
// or without RF) propagates as the identity, warning once.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "korvex/matlab_composite"
#include "korvex/matlab_controller"
#include "tests/korvex/file_testing.h"
#include "tests/sim/qarvel_testing.h"

namespace korvex {
namespace ZeroCouplings_test {

using testing::qarvel_result;
using testing::run_qarvel;
using point = std::complex<double>;
using rows_t = std::vector<std::vector<point>>;

constexpr double pi = 3.14159265358979323846;
const std::string empty_warning = "Warning: propagator object: Hamiltonian was empty!";

// The rows of the data set, read at full precision from the MAT file the run saves.
rows_t mat_rows(const std::string& bytes) {
  const testing::TemporaryDirectory dir;
  testing::write_bytes(dir.file("data.mat"), bytes);
  matlab_controller file(dir.file("data").c_str());
  matlab_controller::header h;
  EXPECT_TRUE(file.peek(h));
  matlab_controller::composite structure(file);
  rows_t rows;
  if (!structure.find(h, "data")) {
    ADD_FAILURE() << "no data";
    return rows;
  }
  Matrix<complex> m;
  structure.read(m);
  for (size_t r = 0; r < m.rows(); r++) {
    rows.emplace_back();
    for (size_t c = 0; c < m.cols(); c++) rows.back().emplace_back(real(m(r, c)), imag(m(r, c)));
  }
  return rows;
}

struct result {
  rows_t rows;
  std::string err;
};

result run(const std::string& input, const std::vector<std::string>& flags = {}) {
  std::vector<std::string> args = flags;
  args.push_back("run.in");
  const qarvel_result r =
      run_qarvel({{{"run.in", input + "proc {\n  save run -matlab\n}\n"}}, args, "", {}});
  EXPECT_EQ(r.status, 0) << input << r.err;
  const auto found = r.files.find("run.mat");
  if (found == r.files.end()) return {{}, r.err};
  return {mat_rows(found->second), r.err};
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

void expect_near_rows(const std::vector<point>& got, const std::vector<point>& want,
                      const std::string& what, double tolerance = 1e-12) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t k = 0; k < got.size(); k++)
    EXPECT_LT(std::abs(got[k] - want[k]), tolerance)
        << what << " point " << k << ": " << got[k] << " against " << want[k];
}

// A 13C-1H pair (dipole, or J with kind "jcoupling") of value $b; spinning at rate with the
// orientations given.
std::string pair_input(const std::string& kind, const std::string& value, double rate,
                       const std::string& crystal) {
  return "spinsys {\n  variable b " + value + "\n  nuclei 13C 1H\n  proton_frequency 400e6\n  " +
         kind + " 1 2 $b\n}\npar {\n  np 4\n  sw 100000\n  spin_rate " + std::to_string(rate) +
         "\n  crystal_file " + crystal + "\n  start_operator I1x\n  detect_operator I1+\n}\n";
}

TEST(ZeroCouplings, ArrayedThroughZeroGivesEachRowItsOwnValue) {
  struct Case {
    const char* kind;
    std::vector<double> values;
    double rate;
    const char* crystal;
  };
  const Case cases[] = {
      {"dipole", {-10000, 0}, 0, "single 0 0 0"},
      {"dipole", {0, -10000}, 0, "single 0 0 0"},
      {"dipole", {-10000, 0, -5000}, 0, "single 0 0 0"},
      {"jcoupling", {50, 0, 20}, 0, "single 0 0 0"},
      {"dipole", {-10000, 0, -5000}, 10000, "zcw:4"},
  };
  for (const Case& c : cases) {
    std::string list = "{";
    for (size_t i = 0; i < c.values.size(); i++)
      list += (i ? "," : "") + std::to_string(static_cast<int>(c.values[i]));
    list += "}";
    const std::string what = std::string(c.kind) + " " + list + " at " + std::to_string(c.rate);
    const result arrayed = run(pair_input(c.kind, list, c.rate, c.crystal));
    ASSERT_EQ(arrayed.rows.size(), c.values.size()) << what;
    for (size_t r = 0; r < c.values.size(); r++) {
      const std::string value = std::to_string(static_cast<int>(c.values[r]));
      const result single = run(pair_input(c.kind, value, c.rate, c.crystal));
      ASSERT_EQ(single.rows.size(), 1u) << what;
      expect_near_rows(arrayed.rows[r], single.rows[0], what + " row " + std::to_string(r));
      if (c.rate != 0.0) continue;
      // The static crystal along the field: I1x precesses in the local fields +-b (dipole, the
      // secular coupling 2b Iz Sz at beta 0) or +-J/2.
      const double splitting = std::string(c.kind) == "dipole" ? 2.0 * c.values[r] : c.values[r];
      std::vector<point> closed;
      for (int k = 0; k < 4; k++) closed.emplace_back(std::cos(pi * splitting * k * 1e-5), 0.0);
      expect_near_rows(arrayed.rows[r], closed, what + " closed form, row " + std::to_string(r),
                       1e-9);
    }
  }
}

// Two 13C coupled by $b alone (so that a zero value leaves no term), with the par lines and
// pulse program given.
std::string bare_pair(const std::string& value, const std::string& par_lines,
                      const std::string& pulseq, const std::string& coupling = "  dipole 1 2 $b\n",
                      const std::string& start = "I1x") {
  return "spinsys {\n  variable b " + value +
         "\n  nuclei 13C 13C\n  channels 13C\n  proton_frequency 400e6\n" + coupling +
         "}\npar {\n  np 8\n  sw 10000\n  start_operator " + start + "\n  detect_operator I1p\n" +
         par_lines + "}\npulseq {\n" + pulseq + "}\n";
}

TEST(ZeroCouplings, EmptyHamiltonianPropagatesAsTheIdentity) {
  // Without RF the density matrix stays I1x: every point Tr(I1x I1p) = 1, whichever form the
  // Hamiltonian takes; the rows of non-zero values are those of their own runs.
  struct Case {
    const char* what;
    std::string value;
    std::string par;
    std::vector<std::string> flags;
    bool warned;  // the propagator of a non-diagonal spinning Hamiltonian steps through it
    std::string coupling = "  dipole 1 2 $b\n";
  };
  const std::string mas = "  spin_rate 10000\n  crystal_file 3zcw:6\n";
  const std::string jcoupling = "  jcoupling 1 2 $b\n";
  const Case cases[] = {
      {"MAS, diagonal", "0", mas, {}, false},
      {"MAS, arrayed", "{-2000,0,-1000}", mas, {}, true},
      // Zero in the first row: the homonuclear coupling of the later rows still has its place
      // in the Hamiltonian (it is not taken for diagonal).
      {"MAS, arrayed from zero", "{0,-2000}", mas, {}, true},
      {"MAS, J arrayed from zero", "{0,300,-100}", mas, {}, true, jcoupling},
      {"static, arrayed from zero", "{0,-2000}", "  crystal_file zcw:6\n", {}, false},
      {"static, J arrayed from zero", "{0,300}", "  crystal_file zcw:6\n", {}, false, jcoupling},
      {"MAS, arrayed, gamma angles",
       "{-2000,0}",
       "  spin_rate 10000\n  crystal_file zcw:6\n  gamma_angles 4\n",
       {},
       true},
      {"MAS, arrayed, complex form", "{-2000,0}", mas, {"-disable:realhamiltonian"}, true},
      {"static", "0", "  crystal_file zcw:6\n", {}, false},
      {"static, arrayed", "{-2000,0}", "  crystal_file zcw:6\n", {}, false},
  };
  for (const Case& c : cases) {
    const result arrayed = run(bare_pair(c.value, c.par, "  acq\n", c.coupling), c.flags);
    EXPECT_EQ(occurrences(arrayed.err, empty_warning), c.warned ? 1u : 0u) << c.what << arrayed.err;
    std::vector<std::string> values;
    std::string list = c.value;
    if (list.front() == '{') list = list.substr(1, list.size() - 2);
    for (size_t at = 0;;) {
      const size_t comma = list.find(',', at);
      values.push_back(list.substr(at, comma - at));
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
    ASSERT_EQ(arrayed.rows.size(), values.size()) << c.what;
    for (size_t r = 0; r < values.size(); r++) {
      const std::string what = std::string(c.what) + " row " + std::to_string(r);
      if (values[r] == "0") {
        expect_near_rows(arrayed.rows[r], std::vector<point>(8, 1.0), what);
        continue;
      }
      const result single = run(bare_pair(values[r], c.par, "  acq\n", c.coupling), c.flags);
      ASSERT_EQ(single.rows.size(), 1u) << what;
      expect_near_rows(arrayed.rows[r], single.rows[0], what);
    }
  }
}

TEST(ZeroCouplings, ZeroCouplingBesideOtherInteractionsIsTheRunWithoutIt) {
  // A 13C shift anisotropy with a 13C-1H coupling arrayed from zero, under MAS (three angles,
  // and explicit gamma angles) and static: the row of zero is the run without the coupling.
  const std::string input =
      "spinsys {\n  variable b {0,-3000}\n  nuclei 13C 1H\n  proton_frequency 400e6\n"
      "  shift 1 1000 4000 0.3 0 20 0\nCOUPLING}\npar {\n  np 16\n  sw 20000\n"
      "  start_operator I1x\n  detect_operator I1p\nSETTINGS}\n";
  const auto with = [&](const std::string& coupling, const std::string& settings) {
    std::string text = input;
    text.replace(text.find("COUPLING"), 8, coupling);
    return text.replace(text.find("SETTINGS"), 8, settings);
  };
  for (const std::string settings :
       {"  spin_rate 5000\n  crystal_file 3zcw:6\n",
        "  spin_rate 5000\n  crystal_file zcw:6\n  gamma_angles 4\n", "  crystal_file zcw:6\n"}) {
    const result arrayed = run(with("  dipole 1 2 $b\n", settings));
    const result alone = run(with("", settings));
    ASSERT_EQ(arrayed.rows.size(), 2u) << settings;
    expect_near_rows(arrayed.rows[0], alone.rows.at(0), settings);
    EXPECT_GT(std::abs(arrayed.rows[1][5] - arrayed.rows[0][5]), 1e-3) << settings;
  }
}

TEST(ZeroCouplings, EmptyHamiltonianUnderRfPropagatesAsTheRfAlone) {
  // Nutation of I1z at 20 kHz during the acquisition, under MAS and static: with a zero coupling
  // the run without the coupling (RF alone), sin(2 pi nu1 t) in the imaginary part.
  const std::string rf = "  pulse 1e6 20000 0\n  store nutation\n";
  for (const std::string spinning :
       {"  spin_rate 10000\n  crystal_file 3zcw:6\n", "  crystal_file zcw:6\n"}) {
    const std::string par = spinning + rf;
    const result zero = run(bare_pair("0", par, "  acq 0 nutation\n", "  dipole 1 2 $b\n", "I1z"));
    const result alone = run(bare_pair("0", par, "  acq 0 nutation\n", "", "I1z"));
    ASSERT_EQ(zero.rows.size(), 1u) << spinning;
    ASSERT_EQ(alone.rows.size(), 1u) << spinning;
    expect_near_rows(zero.rows[0], alone.rows[0], spinning);
    std::vector<point> closed;
    for (int k = 0; k < 8; k++) closed.emplace_back(0.0, std::sin(2 * pi * 20000 * k * 1e-4));
    expect_near_rows(zero.rows[0], closed, spinning + " closed form", 1e-9);
  }
}

TEST(ZeroCouplings, ArrayedCrossPolarisationThroughZero) {
  // The 13C-1H contact under MAS (the example's settings, 21 points): the row of b = 0 is the
  // run without the coupling, the others those of their own values; the identity of the
  // free evolution under ideal 15N pulses (REDOR with b = 0) keeps every point at 1.
  const std::string cp =
      "spinsys {\n  variable b {-23000,0,-11500}\n  nuclei 13C 1H\n  channels 13C 1H\n"
      "  proton_frequency 400e6\nCOUPLING}\npar {\n  np 21\n  sw 200000\n  spin_rate 20000\n"
      "  crystal_file 3zcw:6\n  start_operator I2x\n  detect_operator I1+\n"
      "  pulse 1e6 60000 0 80000 0\n  store contact\n}\npulseq {\n  acq 0 contact\n}\n";
  const auto with = [&](const std::string& coupling) {
    std::string text = cp;
    return text.replace(text.find("COUPLING"), 8, coupling);
  };
  const result arrayed = run(with("  dipole 1 2 $b\n"));
  ASSERT_EQ(arrayed.rows.size(), 3u);
  const result alone = run(with(""));
  expect_near_rows(arrayed.rows[1], alone.rows.at(0), "b = 0");
  const char* values[] = {"-23000", "", "-11500"};
  for (size_t r : {0u, 2u}) {
    const result single = run(with(std::string("  dipole 1 2 ") + values[r] + "\n"));
    expect_near_rows(arrayed.rows[r], single.rows.at(0), values[r]);
  }
  // The build-up is there where the coupling is.
  EXPECT_GT(std::abs(arrayed.rows[0][10]), 0.1);

  const std::string redor =
      "spinsys {\n  variable b {0,-900}\n  nuclei 13C 15N\n  channels 13C 15N\n"
      "  proton_frequency 400e6\n  dipole 1 2 $b\n}\npar {\n  np 9\n  sw 10000\n"
      "  spin_rate 10000\n  crystal_file 3zcw:6\n  start_operator I1x\n  detect_operator I1+\n"
      "  delay 50\n  pulseid 5 0 0 100000 0\n  delay 50\n  pulseid 5 0 0 100000 0\n"
      "  store period\n}\npulseq {\n  acq 0 period\n}\n";
  const result dephased = run(redor);
  ASSERT_EQ(dephased.rows.size(), 2u);
  expect_near_rows(dephased.rows[0], std::vector<point>(9, 1.0), "REDOR, b = 0");
  EXPECT_EQ(occurrences(dephased.err, empty_warning), 1u) << dephased.err;
  EXPECT_LT(dephased.rows[1][8].real(), 0.9);
}

TEST(ZeroCouplings, QuadrupoleOfZeroUnderSpinning) {
  // 23Na, second-order quadrupole arrayed through zero under MAS, in the classic and the
  // generalised treatment: the row of zero keeps Tr(Ix I+) = 5 at every point.
  const std::string input =
      "spinsys {\n  variable q {1e6,0}\n  nuclei 23Na\n  proton_frequency 400e6\n"
      "  quadrupole 1 2 $q 0.5 0 0 0\n}\npar {\n  np 8\n  sw 10000\n  spin_rate 10000\n"
      "  crystal_file 3zcw:6\n  start_operator I1x\n  detect_operator I1p\n}\n";
  for (const std::vector<std::string>& flags :
       {std::vector<std::string>{}, std::vector<std::string>{"-enable:generalisedQ"}}) {
    const result arrayed = run(input, flags);
    const std::string what = flags.empty() ? "classic" : "generalised";
    ASSERT_EQ(arrayed.rows.size(), 2u) << what;
    expect_near_rows(arrayed.rows[1], std::vector<point>(8, 5.0), what);
    EXPECT_GT(std::abs(arrayed.rows[0][3] - point(5.0)), 0.1) << what;
  }
}

}  // namespace ZeroCouplings_test
}  // namespace korvex
