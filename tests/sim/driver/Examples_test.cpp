// The example inputs of examples/ run through the program: their spectra and FIDs against
// independent powder calculations, the same bytes serially and in workers, the refusals of
// broken inputs and the automatic time-step optimisation on the spinning FID.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/NMR/nuclei"
#include "tests/korvex/fork_testing.h"
#include "tests/sim/qarvel_testing.h"

namespace korvex {
namespace Examples_test {

using testing::qarvel_result;
using testing::run_qarvel;
using point = std::complex<double>;

constexpr double pi = 3.14159265358979323846;

using testing::data_file;
constexpr auto parse_data = testing::parse_data_file;

// The example's text, copied beside the built program.
std::string example(const std::string& name) {
  const std::filesystem::path dir =
      std::filesystem::path(testing::qarvel_program()).parent_path() / "examples";
  return testing::read_bytes((dir / name).string());
}

qarvel_result run_example(const std::string& name, std::vector<std::string> flags = {},
                          std::vector<std::pair<std::string, std::string>> env = {}) {
  flags.push_back(name);
  return run_qarvel({{{name, example(name)}}, flags, "", env});
}

// The file the run left, parsed.
data_file saved(const qarvel_result& run, const std::string& file) {
  const auto found = run.files.find(file);
  if (found == run.files.end()) {
    ADD_FAILURE() << "no " << file << "; stderr: " << run.err;
    return {};
  }
  return parse_data(found->second);
}

// A spectrum's real parts with the frequency of each bin: bin k sits at -sw/2 + k sw/np.
struct spectrum {
  std::vector<double> values;
  double sw = 0.0;
  double bin() const { return sw / static_cast<double>(values.size()); }
  double frequency(size_t k) const { return -sw / 2.0 + static_cast<double>(k) * bin(); }
  // The bin a frequency falls in, the window starting half a bin below -sw/2.
  long index(double frequency) const {
    return std::lround((frequency + sw / 2.0) / bin());
  }
};

spectrum real_spectrum(const data_file& file) {
  spectrum s;
  s.sw = std::stod(file.header.at("SW"));
  for (const point& p : file.data) s.values.push_back(p.real());
  return s;
}

double total(const std::vector<double>& values) {
  double sum = 0.0;
  for (double v : values) sum += v;
  return sum;
}

double first_moment(const spectrum& s) {
  double sum = 0.0;
  for (size_t k = 0; k < s.values.size(); k++) sum += s.values[k] * s.frequency(k);
  return sum / total(s.values);
}

double second_central_moment(const spectrum& s) {
  const double mean = first_moment(s);
  double sum = 0.0;
  for (size_t k = 0; k < s.values.size(); k++)
    sum += s.values[k] * (s.frequency(k) - mean) * (s.frequency(k) - mean);
  return sum / total(s.values);
}

// First and last bins holding intensity.
std::pair<size_t, size_t> occupied(const std::vector<double>& values) {
  size_t first = values.size(), last = 0;
  for (size_t k = 0; k < values.size(); k++)
    if (values[k] != 0.0) {
      first = std::min(first, k);
      last = k;
    }
  return {first, last};
}

// Gaussian broadening of standard deviation sigma bins, the same for simulation and reference.
std::vector<double> broadened(const std::vector<double>& values, double sigma) {
  const long reach = static_cast<long>(std::ceil(4.0 * sigma));
  std::vector<double> weights;
  double weight_sum = 0.0;
  for (long j = -reach; j <= reach; j++) {
    weights.push_back(std::exp(-0.5 * j * j / (sigma * sigma)));
    weight_sum += weights.back();
  }
  const long n = static_cast<long>(values.size());
  std::vector<double> out(values.size(), 0.0);
  for (long k = 0; k < n; k++)
    for (long j = -reach; j <= reach; j++)
      if (k + j >= 0 && k + j < n) out[k + j] += values[k] * weights[j + reach] / weight_sum;
  return out;
}

size_t largest(const std::vector<double>& values) {
  return static_cast<size_t>(std::max_element(values.begin(), values.end()) - values.begin());
}

// 13C at 400 MHz protons by the nucleus table; the examples' shift tensor in Hz.
double carbon_frequency() {
  return 400e6 * gamma(labeltonuc("13C")) / gamma(labeltonuc("1H"));
}
double iso() { return 20e-6 * carbon_frequency(); }
double anisotropy() { return 100e-6 * carbon_frequency(); }
constexpr double eta = 0.5;
// Principal values about iso: zz = delta, xx = -delta (1 + eta) / 2, yy = -delta (1 - eta) / 2.
double shift_xx() { return -anisotropy() * (1.0 + eta) / 2.0; }
double shift_yy() { return -anisotropy() * (1.0 - eta) / 2.0; }
double shift_zz() { return anisotropy(); }

// Bloembergen-Rowland static powder density of principal values a > b > c (unit area).
double powder_density(double f, double a, double b, double c) {
  if (f <= c || f >= a) return 0.0;
  if (f < b) {
    const double m = (f - c) * (a - b) / ((a - f) * (b - c));
    return std::comp_ellint_1(std::sqrt(m)) / (pi * std::sqrt((a - f) * (b - c)));
  }
  const double m = (b - c) * (a - f) / ((f - c) * (a - b));
  return std::comp_ellint_1(std::sqrt(m)) / (pi * std::sqrt((f - c) * (a - b)));
}

// The density of principal values in any order, integrated over each bin of s, times the
// given total.
std::vector<double> binned_density(const spectrum& s, double p, double q, double r,
                                   double scale) {
  double values[3] = {p, q, r};
  std::sort(values, values + 3);
  const double a = values[2], b = values[1], c = values[0];
  const int steps = 200;
  std::vector<double> out(s.values.size(), 0.0);
  for (size_t k = 0; k < out.size(); k++) {
    double sum = 0.0;
    for (int i = 0; i < steps; i++) {
      const double f = s.frequency(k) + s.bin() * ((i + 0.5) / steps - 0.5);
      sum += powder_density(f, a, b, c);
    }
    out[k] = scale * sum * s.bin() / steps;
  }
  return out;
}

// The Herzfeld-Berger sideband intensities of the shift tensor at spin rate nu_r under the
// magic angle: |Fourier coefficients of exp(i Phi(t))|^2 over a rotor period, averaged over
// the rotor axis direction in the principal frame (alpha, cos beta); index k + kmax.
std::vector<double> sideband_intensities(double spin_rate, int kmax) {
  const int points = 128, alphas = 100, cosines = 100;
  const double cos_magic = 1.0 / std::sqrt(3.0), sin_magic = std::sqrt(2.0 / 3.0);
  const double principal[3] = {shift_xx(), shift_yy(), shift_zz()};
  std::vector<point> turn(points);  // exp(2 pi i j / points)
  for (int j = 0; j < points; j++) turn[j] = std::polar(1.0, 2.0 * pi * j / points);
  std::vector<double> out(2 * kmax + 1, 0.0);
  std::vector<double> frequency(points);
  std::vector<point> signal(points);
  for (int ia = 0; ia < alphas; ia++) {
    const double alpha = 2.0 * pi * (ia + 0.5) / alphas;
    for (int ic = 0; ic < cosines; ic++) {
      const double cb = (ic + 0.5) / cosines, sb = std::sqrt(1.0 - cb * cb);
      const double n[3] = {sb * std::cos(alpha), sb * std::sin(alpha), cb};
      const double u[3] = {cb * std::cos(alpha), cb * std::sin(alpha), -sb};
      const double v[3] = {-std::sin(alpha), std::cos(alpha), 0.0};
      for (int j = 0; j < points; j++) {
        double f = 0.0;
        for (int i = 0; i < 3; i++) {
          const double b = cos_magic * n[i] + sin_magic * (turn[j].real() * u[i] + turn[j].imag() * v[i]);
          f += principal[i] * b * b;
        }
        frequency[j] = f;
      }
      // nu(t) = 2 Re sum_{m=1,2} c_m exp(i m w_r t); Phi(t) = 2 pi times its integral.
      point harmonic[3];
      for (int m = 1; m <= 2; m++) {
        point c = 0.0;
        for (int j = 0; j < points; j++) c += frequency[j] * std::conj(turn[(m * j) % points]);
        harmonic[m] = c / static_cast<double>(points);
      }
      for (int j = 0; j < points; j++) {
        double phase = 0.0;
        for (int m = 1; m <= 2; m++)
          phase += 2.0 * (harmonic[m] * (turn[(m * j) % points] - 1.0) /
                          (point(0.0, 1.0) * (m * spin_rate)))
                             .real();
        signal[j] = std::polar(1.0, phase);
      }
      for (int k = -kmax; k <= kmax; k++) {
        point c = 0.0;
        const int shift = ((-k) % points + points) % points;
        for (int j = 0; j < points; j++) c += signal[j] * turn[(shift * j) % points];
        out[k + kmax] += std::norm(c / static_cast<double>(points));
      }
    }
  }
  for (double& value : out) value /= alphas * cosines;
  return out;
}

TEST(Examples, StaticShiftAnisotropy) {
  const qarvel_result run = run_example("csa_static.in");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "");
  const data_file file = saved(run, "csa_static.spe");
  ASSERT_EQ(file.data.size(), 1024u);
  EXPECT_EQ(file.header.at("TYPE"), "SPE");
  EXPECT_NEAR(std::stod(file.header.at("SFRQ")), carbon_frequency() * 1e-6, 1e-8);
  const spectrum s = real_spectrum(file);
  EXPECT_NEAR(total(s.values), 0.5, 1e-6);
  for (const point& p : file.data) ASSERT_EQ(p.imag(), 0.0);
  const double delta = anisotropy();
  const double expected = delta * delta * (1.0 + eta * eta / 3.0) / 5.0;
  EXPECT_NEAR(second_central_moment(s), expected, 0.005 * expected);
  // The pattern spans zz - xx = 1.75 delta.
  const auto [first, last] = occupied(s.values);
  EXPECT_NEAR((last - first) * s.bin(), 1.75 * delta, 2.0 * s.bin());
}

TEST(Examples, SpinningShiftAnisotropy) {
  const qarvel_result run = run_example("csa_mas.in");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "");
  const spectrum s = real_spectrum(saved(run, "csa_mas.spe"));
  ASSERT_EQ(s.values.size(), 1024u);
  EXPECT_NEAR(total(s.values), 0.5, 1e-6);
}

TEST(Examples, SpinningFidEchoesAtRotorPeriods) {
  const qarvel_result run = run_example("csa_mas_fid.in");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "");
  const data_file fid = saved(run, "csa_mas_fid.fid");
  ASSERT_EQ(fid.data.size(), 1024u);
  EXPECT_EQ(fid.header.at("TYPE"), "FID");
  // 10 points of 20 us per rotor period of 200 us.
  for (size_t k = 0; k < fid.data.size(); k += 10)
    EXPECT_NEAR(std::abs(fid.data[k]), 0.5, 1e-6) << k;
  EXPECT_LT(std::abs(fid.data[5]), 0.45);
}

TEST(Examples, PakeDoublet) {
  const qarvel_result run = run_example("pake_static.in");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "");
  const spectrum s = real_spectrum(saved(run, "pake_static.spe"));
  const size_t n = s.values.size();
  ASSERT_EQ(n, 1024u);
  // Tr(F+ Fx) over the four states of the pair.
  EXPECT_NEAR(total(s.values), 2.0, 1e-6);
  for (size_t k = 1; k < n; k++) ASSERT_NEAR(s.values[k], s.values[n - k], 1e-12) << k;
  // Lines at +-15 kHz P2(cos beta): edges at +-15 kHz, horns at -+7.5 kHz.
  const auto [first, last] = occupied(s.values);
  EXPECT_NEAR(s.frequency(first), -15000.0, 1.0 * s.bin());
  EXPECT_NEAR(s.frequency(last), 15000.0, 1.0 * s.bin());
  const std::vector<double> smooth = broadened(s.values, 2.0);
  const std::vector<double> lower(smooth.begin(), smooth.begin() + n / 2);
  EXPECT_NEAR(s.frequency(largest(lower)), -7500.0, 2.0 * s.bin());
  // Against x = cos beta uniform, binned alike and broadened alike.
  std::vector<double> reference(n, 0.0);
  const int samples = 400000;
  for (int i = 0; i < samples; i++) {
    const double x = (i + 0.5) / samples;
    const double f = 15000.0 * (3.0 * x * x - 1.0) / 2.0;
    for (double line : {f, -f}) reference[s.index(line)] += 1.0 / samples;
  }
  const std::vector<double> expected = broadened(reference, 2.0);
  const double peak = *std::max_element(expected.begin(), expected.end());
  for (size_t k = 0; k < n; k++) EXPECT_NEAR(smooth[k], expected[k], 0.02 * peak) << k;
}

// The spectra's sign: with detection by F+ under H = +f Iz, a line comes out at -f, in the
// histogram as in the transformed FID; a shift pattern is the mirror image of its shifts.
constexpr double line_sign = -1.0;

TEST(Examples, LoneShiftLineSitsAtItsMirrorFrequency) {
  const std::string input =
      "spinsys {\n  nuclei 13C\n  proton_frequency 400e6\n  shift 1 2000\n}\n"
      "par {\n  np 1024\n  sw 50000\n  histogram\n  start_operator I1x\n  detect_operator I1+\n}\n";
  const qarvel_result run = run_qarvel({{{"lone.in", input}}, {"lone.in"}, "", {}});
  ASSERT_EQ(run.status, 0) << run.err;
  const spectrum s = real_spectrum(saved(run, "lone.spe"));
  ASSERT_EQ(s.values.size(), 1024u);
  EXPECT_EQ(largest(s.values), static_cast<size_t>(s.index(line_sign * 2000.0)));
  EXPECT_NEAR(total(s.values), 0.5, 1e-12);
}

// The histogram and the transformed time-domain FID of the same line agree.
TEST(Examples, HistogramAgreesWithTransformedFid) {
  const std::string spinsys =
      "spinsys {\n  nuclei 13C\n  proton_frequency 400e6\n  shift 1 2000\n}\n";
  const std::string operators = "  start_operator I1x\n  detect_operator I1+\n";
  const qarvel_result histogram = run_qarvel(
      {{{"h.in", spinsys + "par {\n  np 64\n  sw 8000\n  histogram\n" + operators + "}\n"}},
       {"h.in"}, "", {}});
  const qarvel_result fid = run_qarvel(
      {{{"t.in", spinsys + "par {\n  np 64\n  sw 8000\n" + operators + "}\n" +
                     "proc {\n  ft\n  save t.spe\n}\n"}},
       {"t.in"}, "", {}});
  ASSERT_EQ(histogram.status, 0) << histogram.err;
  ASSERT_EQ(fid.status, 0) << fid.err;
  const spectrum binned = real_spectrum(saved(histogram, "h.spe"));
  const spectrum transformed = real_spectrum(saved(fid, "t.spe"));
  ASSERT_EQ(binned.values.size(), 64u);
  ASSERT_EQ(transformed.values.size(), 64u);
  // 2000 Hz is bin 16 from the centre: both put the line in the same bin.
  EXPECT_EQ(largest(binned.values), static_cast<size_t>(binned.index(line_sign * 2000.0)));
  EXPECT_EQ(largest(transformed.values), largest(binned.values));
}

// A nucleus of negative magnetogyric ratio (15N) has its spectrum turned about zero
// frequency, which puts its line at +nu: in the same bin through the histogram and through
// the transformed FID, wherever the line lies.
TEST(Examples, NegativeGammaHistogramAgreesWithTransformedFid) {
  const std::string operators = "  start_operator I1x\n  detect_operator I1+\n";
  for (const double nu : {1000.0, -1500.0, 3000.0, -3875.0}) {
    SCOPED_TRACE(nu);
    const std::string spinsys = "spinsys {\n  nuclei 15N\n  proton_frequency 400e6\n  shift 1 " +
                                std::to_string(nu) + "\n}\n";
    const qarvel_result histogram = run_qarvel(
        {{{"h.in", spinsys + "par {\n  np 64\n  sw 8000\n  histogram\n" + operators + "}\n"}},
         {"h.in"}, "", {}});
    const qarvel_result fid = run_qarvel(
        {{{"t.in", spinsys + "par {\n  np 64\n  sw 8000\n" + operators + "}\n" +
                       "proc {\n  ft\n  save t.spe\n}\n"}},
         {"t.in"}, "", {}});
    ASSERT_EQ(histogram.status, 0) << histogram.err;
    ASSERT_EQ(fid.status, 0) << fid.err;
    const spectrum binned = real_spectrum(saved(histogram, "h.spe"));
    const spectrum transformed = real_spectrum(saved(fid, "t.spe"));
    ASSERT_EQ(binned.values.size(), 64u);
    ASSERT_EQ(transformed.values.size(), 64u);
    EXPECT_EQ(largest(binned.values), static_cast<size_t>(binned.index(nu)));
    EXPECT_EQ(largest(transformed.values), largest(binned.values));
  }
}

TEST(Examples, StaticShiftPatternMirrorsItsShifts) {
  const qarvel_result run = run_example("csa_static.in");
  ASSERT_EQ(run.status, 0) << run.err;
  const spectrum s = real_spectrum(saved(run, "csa_static.spe"));
  ASSERT_EQ(s.values.size(), 1024u);
  const double delta = anisotropy();
  const auto [first, last] = occupied(s.values);
  // Edges at iso - 0.75 delta and iso + delta, mirrored.
  EXPECT_NEAR(s.frequency(first), line_sign * (iso() + delta), 2.0 * s.bin());
  EXPECT_NEAR(s.frequency(last), line_sign * (iso() - 0.75 * delta), 2.0 * s.bin());
  EXPECT_NEAR(first_moment(s), line_sign * iso(), 0.005 * delta);
  // Broadened alike, the simulation against the Bloembergen-Rowland density.
  const double sigma = 4.0;
  const std::vector<double> smooth = broadened(s.values, sigma);
  const std::vector<double> expected = broadened(
      binned_density(s, line_sign * (iso() + shift_xx()), line_sign * (iso() + shift_yy()),
                     line_sign * (iso() + shift_zz()), 0.5),
      sigma);
  EXPECT_NEAR(s.frequency(largest(smooth)), line_sign * (iso() - 0.25 * delta), 2.0 * s.bin());
  // The orientation set is fine enough for the horn to be the highest bin unbroadened.
  EXPECT_NEAR(s.frequency(largest(s.values)), line_sign * (iso() - 0.25 * delta), 1.0 * s.bin());
  const double peak = *std::max_element(expected.begin(), expected.end());
  for (size_t k = 0; k < s.values.size(); k++)
    EXPECT_NEAR(smooth[k], expected[k], 0.08 * peak) << k;
}

TEST(Examples, SpinningSidebandsMatchHerzfeldBerger) {
  const qarvel_result run = run_example("csa_mas.in");
  ASSERT_EQ(run.status, 0) << run.err;
  const spectrum s = real_spectrum(saved(run, "csa_mas.spe"));
  ASSERT_EQ(s.values.size(), 1024u);
  // Sidebands iso + k 5 kHz, mirrored and folded into the window of 50 kHz.
  const int kmax = 12;
  const std::vector<double> intensities = sideband_intensities(5000.0, kmax);
  std::vector<double> expected(s.values.size(), 0.0);
  for (int k = -kmax; k <= kmax; k++) {
    double f = line_sign * (iso() + 5000.0 * k);
    const double low = -s.sw / 2.0 - s.bin() / 2.0;
    f = low + std::fmod(std::fmod(f - low, s.sw) + s.sw, s.sw);
    expected[static_cast<size_t>(std::floor((f - low) / s.bin()))] += 0.5 * intensities[k + kmax];
  }
  EXPECT_NEAR(total(expected), 0.5, 1e-6);
  for (size_t k = 0; k < s.values.size(); k++) {
    if (expected[k] == 0.0) {
      EXPECT_EQ(s.values[k], 0.0) << s.frequency(k);
    }
    // Within 0.1% of the total.
    EXPECT_NEAR(s.values[k], expected[k], 0.001 * 0.5) << s.frequency(k);
  }
}

// The example with a smaller orientation set, for the runs that repeat it.
std::string with_fewer_orientations(std::string input) {
  for (const std::string full : {"crystal_file zcw:17\n", "crystal_file zcw:22\n"}) {
    const size_t at = input.find(full);
    if (at != std::string::npos) return input.replace(at, full.size(), "crystal_file zcw:11\n");
  }
  ADD_FAILURE() << "no crystal_file zcw:17 or zcw:22 in " << input;
  return input;
}

// Output without the progress tally, a line of letters IVXLCDM that a serial calculation
// prints once it has taken more than a few seconds (a slow machine, the sanitizers).
std::string without_progress(const std::string& out) {
  std::istringstream lines(out);
  std::string line, kept;
  while (std::getline(lines, line)) {
    // The estimate of a run that takes more than a few seconds: a slow machine prints it.
    if (line.rfind("First ", 0) == 0 && line.find("Total estimated") != std::string::npos)
      continue;
    if (line.empty() || line.find_first_not_of("IVXLCDM") != std::string::npos)
      kept += line + "\n";
  }
  return kept;
}

// Serial, one worker and several: the same bytes.
TEST(Examples, WorkersWriteTheSameBytes) {
  const struct {
    const char* input;
    const char* output;
  } examples[] = {{"csa_static.in", "csa_static.spe"},
                  {"csa_mas.in", "csa_mas.spe"},
                  {"csa_mas_fid.in", "csa_mas_fid.fid"},
                  {"pake_static.in", "pake_static.spe"}};
  for (const auto& e : examples) {
    SCOPED_TRACE(e.input);
    const std::map<std::string, std::string> files{{e.input, example(e.input)}};
    const qarvel_result serial = run_qarvel({files, {"-disable:parallel", e.input}, "", {}});
    ASSERT_EQ(serial.status, 0) << serial.err;
    ASSERT_EQ(serial.files.count(e.output), 1u);
    for (const char* cores : {"1", "2", "4"}) {
      SCOPED_TRACE(cores);
      const qarvel_result parallel =
          run_qarvel({files, {e.input}, "", {{"QARVEL_NUM_CORES", cores}}});
      ASSERT_EQ(parallel.status, 0) << parallel.err;
      EXPECT_EQ(parallel.err, "");
      const std::string start = std::string("Starting parallel system with ") + cores +
                                " workers. Disable parallel execution with -disable:parallel\n";
      EXPECT_EQ(without_progress(parallel.out), std::string(cores) == "1" ? "" : start);
      ASSERT_EQ(parallel.files.count(e.output), 1u);
      EXPECT_EQ(parallel.files.at(e.output), serial.files.at(e.output));
      EXPECT_EQ(parallel.files.size(), 2u);
    }
  }
}

// Once a worker run ends, no worker process is left, running or unreaped, and no segment.
TEST(Examples, WorkerRunsLeaveNothingBehind) {
  ASSERT_TRUE(std::ifstream("/proc/sysvipc/shm").good());
  const testing::child_subreaper reaper;
  for (const char* input : {"csa_static.in", "csa_mas.in", "csa_mas_fid.in", "pake_static.in"}) {
    SCOPED_TRACE(input);
    const qarvel_result run = run_qarvel(
        {{{input, with_fewer_orientations(example(input))}}, {input}, "", {{"QARVEL_NUM_CORES", "4"}}});
    ASSERT_EQ(run.status, 0) << run.err;
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(testing::segments_created_by(run.pid), 0);
  }
}

// The ring of six protons: serially and in 2 and 4 workers the same bytes, and nothing left
// behind by the workers.
TEST(Examples, RingWorkersWriteTheSameBytesAndLeaveNothing) {
  ASSERT_TRUE(std::ifstream("/proc/sysvipc/shm").good());
  const testing::child_subreaper reaper;
  const std::map<std::string, std::string> files{{"ring_periodic.in", example("ring_periodic.in")}};
  const qarvel_result serial =
      run_qarvel({files, {"-disable:parallel", "ring_periodic.in"}, "", {}});
  ASSERT_EQ(serial.status, 0) << serial.err;
  ASSERT_EQ(serial.files.count("ring_periodic.fid"), 1u);
  for (const char* cores : {"2", "4"}) {
    SCOPED_TRACE(cores);
    const qarvel_result parallel =
        run_qarvel({files, {"ring_periodic.in"}, "", {{"QARVEL_NUM_CORES", cores}}});
    ASSERT_EQ(parallel.status, 0) << parallel.err;
    EXPECT_EQ(parallel.out, std::string("Starting parallel system with ") + cores +
                                " workers. Disable parallel execution with -disable:parallel\n");
    ASSERT_EQ(parallel.files.count("ring_periodic.fid"), 1u);
    EXPECT_EQ(parallel.files.at("ring_periodic.fid"), serial.files.at("ring_periodic.fid"));
    EXPECT_EQ(parallel.files.size(), 2u);
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(testing::segments_created_by(parallel.pid), 0);
  }
}

// The ring's FID starts at tr(Fx F-) = 6 x 2^6 / 4 = 96 and never exceeds it; the six spins
// treated without the translation symmetry give the same FID.
TEST(Examples, RingFidMatchesTheSpinsWithoutSymmetry) {
  const qarvel_result periodic = run_example("ring_periodic.in");
  ASSERT_EQ(periodic.status, 0) << periodic.err;
  const data_file fid = saved(periodic, "ring_periodic.fid");
  ASSERT_EQ(fid.data.size(), 256u);
  EXPECT_NEAR(fid.data[0].real(), 96.0, 1e-7);
  EXPECT_NEAR(fid.data[0].imag(), 0.0, 1e-7);
  for (const point& p : fid.data) EXPECT_LE(std::abs(p), 96.0 + 1e-6);
  const qarvel_result plain = run_example("ring_periodic.in", {"-disable:periodic"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const data_file reference = saved(plain, "ring_periodic.fid");
  ASSERT_EQ(reference.data.size(), fid.data.size());
  for (size_t k = 0; k < fid.data.size(); k++)
    EXPECT_LT(std::abs(fid.data[k] - reference.data[k]), 1e-6 * 96.0) << k;
}

// The example with a directive added at the end of its par block, its last.
std::string with_par_directive(const std::string& name, const std::string& directive) {
  std::string input = example(name);
  const size_t end = input.rfind("}");
  if (end == std::string::npos) {
    ADD_FAILURE() << "no block in " << name;
    return input;
  }
  return input.insert(end, "  " + directive + "\n");
}

// Refined from the example's set, the powder quality settles where a finer set changes the
// pattern by less than a fifth of its norm; the main run then uses that set.
TEST(Examples, PowderQualityConvergesOnTheStaticPattern) {
  std::string input = with_par_directive("csa_static.in", "autoopt 0.2 powderquality");
  // The search starts from a coarser set than the example's.
  const size_t set = input.find("crystal_file zcw:22");
  ASSERT_NE(set, std::string::npos);
  input.replace(set, 19, "crystal_file zcw:17");
  const qarvel_result run = run_qarvel({{{"run.in", input}}, {"run.in"}, "", {}});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(without_progress(run.out),
            "Fractional difference (compared to previous iteration) with powderquality=18: 0.43716\n"
            "Fractional difference (compared to previous iteration) with powderquality=19: 0.33942\n"
            "Fractional difference (compared to previous iteration) with powderquality=20: 0.25657\n"
            "Fractional difference (compared to previous iteration) with powderquality=21: 0.18906\n"
            "powderquality optimised at 20\n");
  std::string direct = example("csa_static.in");
  const size_t at = direct.find("crystal_file zcw:22");
  ASSERT_NE(at, std::string::npos);
  direct.replace(at, 19, "crystal_file zcw:20");
  const qarvel_result reference = run_qarvel({{{"run.in", direct}}, {"run.in"}, "", {}});
  ASSERT_EQ(reference.status, 0) << reference.err;
  ASSERT_EQ(run.files.count("run.spe"), 1u);
  EXPECT_EQ(run.files.at("run.spe"), reference.files.at("run.spe"));
}

// Broken inputs: the message, the status, and no result file.
TEST(Examples, RefusalsLeaveNoOutput) {
  const struct {
    const char* name;
    std::map<std::string, std::string> files;
    const char* err;
    int status;
  } cases[] = {
      {"unknown par directive",
       {{"run.in", "spinsys {\n  nuclei 1H\n}\npar {\n  np 4\n  sw 1000\n  frobnicate 3\n}\n"}},
       "At line 7 of run.in: directive not recognised frobnicate\n",
       3},
      {"unknown nucleus",
       {{"run.in", "spinsys {\n  nuclei 13X\n}\npar {\n  np 4\n  sw 1000\n}\n"}},
       "At line 2 of run.in: Nucleus name not recognised: 13X (should be 13C, 2H etc.)\n",
       3},
      {"directory", {{"run.in/keep", ""}}, "cannot open input file 'run.in': Is a directory\n", 3},
  };
  for (const auto& c : cases) {
    const qarvel_result run = run_qarvel({c.files, {"run.in"}, "", {}});
    EXPECT_EQ(run.err, c.err) << c.name;
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_EQ(run.files.size(), c.files.size()) << c.name;
  }
}

// spinsys alone: the missing par block is named where it was looked for, at the end of the file,
// before anything else is built.
const char* const spinsys_alone = "spinsys {\n  nuclei 1H\n}\n";

TEST(Examples, SpinsysWithoutPar) {
  const qarvel_result run = run_qarvel({{{"run.in", spinsys_alone}}, {"run.in"}, "", {}});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.files.size(), 1u);
  EXPECT_EQ(run.err, "At line 3 of run.in: Expecting to find par block, but reached end of input file\n");
}

// A misspelled par block is read as a user-defined block, which the message names.
TEST(Examples, MisspelledParBlockIsNamed) {
  const std::string input = std::string(spinsys_alone) + "parr {\n  np 4\n  sw 100\n}\n";
  const qarvel_result run = run_qarvel({{{"run.in", input}}, {"run.in"}, "", {}});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err,
            "At line 7 of run.in: Expecting to find par block, but reached end of input file (the "
            "block parr was read as a user-defined block: misspelled?)\n");
}

TEST(Examples, TimeStepOptimisationOnTheSpinningFid) {
  const std::string input = with_par_directive("csa_mas_fid.in", "autoopt 0.01 maxdt");
  const qarvel_result run = run_qarvel({{{"run.in", input}}, {"run.in"}, "", {}});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Fractional difference (compared to previous iteration) with "
                         "maxdt=5e-07: 0\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("maxdt optimised at 1e-06\n"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("Warning: are you sure spectrum depends on maxdt or is starting point "
                         "already at or beyond optimum?\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.files.count("run.fid"), 1u);
}

}  // namespace Examples_test
}  // namespace korvex
