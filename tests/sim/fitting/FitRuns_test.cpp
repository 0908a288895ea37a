// Fits of simulated spectra with added noise of known size: the parameters found, the
// normalised chi-squared and the reported errors against the curvature of the model taken
// from noise-free spectra; the fit without a noise level; the simplex method's question;
// the singular curvature; the statistics and the saved results.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/Matrix"
#include "korvex/matlab_composite"
#include "korvex/matlab_controller"
#include "tests/korvex/file_testing.h"
#include "tests/sim/fitting/fitting_testing.h"

namespace korvex {
namespace FitRuns_test {

using testing::qarvel_result;

// The values of the data section of a SIMPSON file, as re, im, re, im, ...
std::vector<double> simpson_values(const std::string& text) {
  std::istringstream in(text.substr(text.find("DATA\n") + 5));
  std::vector<double> values;
  double x;
  while (in >> x) values.push_back(x);
  return values;
}

std::string simpson_text(const std::string& header_source, const std::vector<double>& values) {
  std::string text = header_source.substr(0, header_source.find("DATA\n") + 5);
  char line[64];
  for (size_t i = 0; i + 1 < values.size(); i += 2) {
    std::snprintf(line, sizeof line, "%.12g %.12g\n", values[i], values[i + 1]);
    text += line;
  }
  return text + "END\n";
}

// Gaussian noise of deviation sigma from a fixed seed (Box-Muller on mt19937).
std::vector<double> with_noise(std::vector<double> values, double sigma, unsigned seed) {
  std::mt19937 generator(seed);
  const double scale = 1.0 / 4294967296.0;
  for (size_t i = 0; i < values.size(); i += 2) {
    const double u1 = (generator() + 1.0) * scale, u2 = generator() * scale;
    const double r = sigma * std::sqrt(-2.0 * std::log(u1));
    values[i] += r * std::cos(2.0 * M_PI * u2);
    if (i + 1 < values.size()) values[i + 1] += r * std::sin(2.0 * M_PI * u2);
  }
  return values;
}

// A spin system, its parameters and the processing, as one problem with its free values
// written %s in the spin system and the processing.
struct problem {
  std::string spinsys;     // with %1 %2 ... for the values
  std::string proc;        // likewise
  std::vector<double> truth, start, errors, steps;
  std::vector<std::string> names;  // as the fit names them, in order
  const char* powder = "zcw:8";    // the crystal file
};

std::string fill(std::string text, const std::vector<std::string>& values) {
  for (size_t k = values.size(); k-- > 0;) {
    const std::string mark = "%" + std::to_string(k + 1);
    for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), values[k]);
  }
  return text;
}

std::string number(double x) {
  char text[40];
  std::snprintf(text, sizeof text, "%.12g", x);
  return text;
}

const char* const par_lines = "  np 128\n  sw 80000\n  crystal_file zcw:8\n  start_operator I1x\n  detect_operator I1+\n";

// The par lines with the problem's powder.
std::string par_lines_of(const problem& p) {
  std::string lines = par_lines;
  const std::string mark = "zcw:8";
  return lines.replace(lines.find(mark), mark.size(), p.powder);
}

// The noise-free spectrum at the values; text and mat receive its SIMPSON and MAT files.
std::vector<double> spectrum(const problem& p, const std::vector<double>& values, std::string* text = nullptr,
                             std::string* mat = nullptr) {
  std::vector<std::string> words;
  for (double v : values) words.push_back(number(v));
  const std::string input = "spinsys {\n" + fill(p.spinsys, words) + "}\npar {\n" + par_lines_of(p) + "}\nproc {\n" +
                            fill(p.proc, words) + "}\nfinalise {\n  save s.spe\n" +
                            (mat ? "  save s -matlab\n" : "") + "}\n";
  const qarvel_result run = testing::run_qarvel({{{"run.in", input}}, {"run.in"}, "", {}});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string& file = run.files.at("s.spe");
  if (text) *text = file;
  if (mat) *mat = run.files.at("s.mat");
  return simpson_values(file);
}

// sqrt of the diagonal of sigma^2 (J^T J)^-1, J by central differences at the values.
std::vector<double> curvature_errors(const problem& p, const std::vector<double>& at, double sigma) {
  const size_t n = at.size();
  std::vector<std::vector<double>> jacobian(n);
  for (size_t k = 0; k < n; ++k) {
    std::vector<double> up = at, down = at;
    up[k] += p.steps[k];
    down[k] -= p.steps[k];
    const std::vector<double> a = spectrum(p, up), b = spectrum(p, down);
    for (size_t i = 0; i < a.size(); ++i) jacobian[k].push_back((a[i] - b[i]) / (2.0 * p.steps[k]));
  }
  // Normal matrix and its inverse by Gauss-Jordan.
  std::vector<std::vector<double>> m(n, std::vector<double>(2 * n, 0.0));
  for (size_t r = 0; r < n; ++r) {
    for (size_t c = 0; c < n; ++c)
      for (size_t i = 0; i < jacobian[r].size(); ++i) m[r][c] += jacobian[r][i] * jacobian[c][i];
    m[r][n + r] = 1.0;
  }
  for (size_t c = 0; c < n; ++c) {
    const double pivot = m[c][c];
    for (double& x : m[c]) x /= pivot;
    for (size_t r = 0; r < n; ++r) {
      if (r == c) continue;
      const double f = m[r][c];
      for (size_t j = 0; j < 2 * n; ++j) m[r][j] -= f * m[c][j];
    }
  }
  std::vector<double> errors;
  for (size_t k = 0; k < n; ++k) errors.push_back(sigma * std::sqrt(m[k][n + k]));
  return errors;
}

// A file the run left, or "" when it left none of that name.
std::string file_of(const qarvel_result& run, const std::string& name) {
  const auto place = run.files.find(name);
  return place == run.files.end() ? std::string() : place->second;
}

// "name \tvalue \terror" lines of the parameters file.
void read_parameters(const std::string& text, std::vector<double>& values, std::vector<double>& errors) {
  std::istringstream in(text);
  std::string name;
  double value, error;
  while (in >> name >> value >> error) {
    values.push_back(value);
    errors.push_back(error);
  }
}

std::vector<double> read_numbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<double> values;
  double x;
  while (in >> x) values.push_back(x);
  return values;
}

// The value after the label on the line of the listing that holds name.
double listed(const std::string& out, const std::string& label, const std::string& name, size_t from = 0) {
  const size_t line = out.find(name, from);
  if (line == std::string::npos) return NAN;
  const size_t at = out.find(label, line);
  return at == std::string::npos ? NAN : std::atof(out.c_str() + at + label.size());
}

struct fit_outcome {
  qarvel_result run;
  std::vector<double> values, errors, covariance;
  double chisquared = NAN;
};

const double sigma = 0.02;
// A noise seed that puts the unbounded optimum of eta below 0 when its truth is 0.
const unsigned BOUND_SEED = 4;

// optimise: the lines of an optimise block (none when empty); data_name: the name of the
// data file, whose form the fit tells by it. A value whose error is NaN is fixed at its start.
fit_outcome fit(const problem& p, const std::string& data, const std::string& extra_par,
                const std::string& finalise, const std::string& optimise = "",
                const std::string& data_name = "data.spe") {
  std::vector<std::string> words;
  for (size_t k = 0; k < p.start.size(); ++k)
    words.push_back(number(p.start[k]) +
                    (std::isnan(p.errors[k]) ? "" : "V" + number(p.errors[k])));
  const std::string input =
      "spinsys {\n" + fill(p.spinsys, words) + "}\npar {\n" + par_lines_of(p) + "  fit exp " + data_name + "\n" +
      extra_par + "}\nproc {\n" + fill(p.proc, words) + "}\n" +
      (optimise.empty() ? "" : "optimise {\n" + optimise + "}\n") + "finalise {\n" + finalise +
      "  save fit -ascii -parameters -statistics\n}\n";
  fit_outcome outcome;
  outcome.run = testing::run_qarvel({{{"run.in", input}, {data_name, data}}, {"run.in"}, "", {}});
  read_parameters(outcome.run.files["fit_parameters"], outcome.values, outcome.errors);
  outcome.covariance = read_numbers(outcome.run.files["fit_covariance"]);
  const std::string label = "Normalised chi^2 (should be ~1): ";
  const size_t at = outcome.run.out.find(label);
  if (at != std::string::npos) outcome.chisquared = std::atof(outcome.run.out.c_str() + at + label.size());
  return outcome;
}

const problem csa{"  nuclei 13C\n  proton_frequency 400e6\n  shift 1 0 %1 %2\n",
                  "  addlb 500 0\n  ft\n  scale %3\n",
                  {12000.0, 0.5, 2.0},
                  {10000.0, 0.3, 1.5},
                  {1000.0, 0.1, 0.1},
                  {20.0, 0.002, 0.002},
                  {"shift_1_aniso", "shift_1_eta", "scale"}};

const problem pake{"  nuclei 1H 1H\n  dipole 1 2 %1 0 0 0\n", "  addlb 2000 0\n  ft\n", {-9000.0}, {-7000.0},
                   {500.0}, {20.0}, {"dipole_1_2_aniso"}};

// statistics: the finalise line that recomputes the errors without the bounds (a single
// variable's covariance is not kept by it, so the Pake fit saves the fit's own).
void check_recovery(const problem& p, const char* label, const char* statistics) {
  std::string header;
  const std::vector<double> clean = spectrum(p, p.truth, &header);
  const std::string data = simpson_text(header, with_noise(clean, sigma, 12345));
  const fit_outcome outcome =
      fit(p, data, "  fit noiselevel 0.02\n", statistics);
  const qarvel_result& run = outcome.run;
  ASSERT_EQ(run.status, 0) << label << run.err;
  ASSERT_EQ(outcome.values.size(), p.truth.size()) << label << run.out;
  const size_t n = p.truth.size();
  // Within three reported errors of the truth.
  for (size_t k = 0; k < n; ++k)
    EXPECT_LE(std::fabs(outcome.values[k] - p.truth[k]), 3.0 * outcome.errors[k]) << label << ' ' << p.names[k];
  // chi^2 / N within 4 sqrt(2 / N) of 1 (N values: re and im of every point).
  const double N = static_cast<double>(clean.size());
  EXPECT_NEAR(outcome.chisquared, 1.0, 4.0 * std::sqrt(2.0 / N)) << label;
  EXPECT_NE(run.out.find("Fitting converged in "), std::string::npos) << label;
  // The errors against sigma^2 (J^T J)^-1 at the fitted values.
  const std::vector<double> expected = curvature_errors(p, outcome.values, sigma);
  ASSERT_EQ(outcome.covariance.size(), n * n) << label;
  const size_t fit_listing = run.out.find("Fitting parameters and errors");
  for (size_t k = 0; k < n; ++k) {
    EXPECT_NEAR(outcome.errors[k] / expected[k], 1.0, 0.05) << label << " final_errors " << p.names[k];
    EXPECT_NEAR(std::sqrt(outcome.covariance[k * n + k]) / expected[k], 1.0, 0.05)
        << label << " covariance " << p.names[k];
    EXPECT_NEAR(listed(run.out, "\t +/- ", "- " + p.names[k] + ":", fit_listing) / expected[k], 1.0, 0.05)
        << label << " reported " << p.names[k];
  }
}

TEST(FitRuns, RecoversCsaParameters) {
  // eta is bounded to [0, 1]: its error is the error of its value, as the statistics
  // without the bounds give it.
  check_recovery(csa, "csa", "");
  check_recovery(csa, "csa, statistics", "  fit statistics -release_constraints\n");
}

TEST(FitRuns, RecoversPakeCoupling) { check_recovery(pake, "pake", ""); }

// The CSA data with noise, and the fit input with the given lines.
std::string csa_data() {
  std::string header;
  const std::vector<double> clean = spectrum(csa, csa.truth, &header);
  return simpson_text(header, with_noise(clean, sigma, 12345));
}

TEST(FitRuns, WithoutNoiseLevel) {
  const std::string data = csa_data();
  const fit_outcome with = fit(csa, data, "  fit noiselevel 0.02\n", "");
  const fit_outcome without = fit(csa, data, "", "");
  ASSERT_EQ(with.run.status, 0);
  ASSERT_EQ(without.run.status, 0);
  EXPECT_NE(without.run.out.find("N.B. cannot use chi^2 to assess quality of fit (noise level unspecified)\n"),
            std::string::npos);
  EXPECT_NE(without.run.err.find(
                "Warning: Errors are estimated assuming residual is random noise i.e. overestimated if fit is "
                "poor.  Use fit noiselevel to specify noise level explicitly to avoid this.\n"),
            std::string::npos)
      << without.run.err;
  EXPECT_EQ(with.run.err.find("Errors are estimated"), std::string::npos);
  // Noise 1 and the covariance scaled by chi^2: the same covariance as with the true
  // noise level, times that fit's chi^2 (the residual's variance over sigma^2).
  ASSERT_EQ(with.covariance.size(), 9u);
  ASSERT_EQ(without.covariance.size(), 9u);
  for (size_t k = 0; k < 9; k += 4)
    EXPECT_NEAR(without.covariance[k] / (with.covariance[k] * with.chisquared), 1.0, 0.01) << k;
}

TEST(FitRuns, ExactMatchWithoutNoiseLevel) {
  // From the truth on data that the simulation gives bit for bit (a MAT file), without a
  // noise level: chi^2 is 0, so the residual gives no noise to scale the errors by, and the
  // errors are those of the noise level 1, as the warning says: not 0, nor the start steps.
  std::string mat;
  spectrum(csa, csa.truth, nullptr, &mat);
  problem at_truth = csa;
  at_truth.start = csa.truth;
  const fit_outcome outcome = fit(at_truth, mat, "", "", "", "data.mat");
  const qarvel_result& run = outcome.run;
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Fitting converged in 1 iteration\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\nStandard deviation of residuals (noiselevel if random): 0\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.err.find("Warning: Used default noise level of 1.0 i.e. errors should be scaled by true noise "
                         "level\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("Errors are estimated"), std::string::npos) << run.err;
  const std::vector<double> expected = curvature_errors(csa, csa.truth, 1.0);
  const size_t n = expected.size();
  ASSERT_EQ(outcome.errors.size(), n) << run.out;
  ASSERT_EQ(outcome.covariance.size(), n * n) << run.out;
  const size_t fit_listing = run.out.find("Fitting parameters and errors");
  ASSERT_NE(fit_listing, std::string::npos) << run.out;
  for (size_t k = 0; k < n; ++k) {
    EXPECT_NEAR(outcome.errors[k] / expected[k], 1.0, 0.05) << "final_errors " << csa.names[k];
    EXPECT_NEAR(std::sqrt(outcome.covariance[k * n + k]) / expected[k], 1.0, 0.05) << "covariance " << csa.names[k];
    EXPECT_NEAR(listed(run.out, "\t +/- ", "- " + csa.names[k] + ":", fit_listing) / expected[k], 1.0, 0.05)
        << "reported " << csa.names[k];
  }
}

TEST(FitRuns, ConvergenceMessages) {
  // From the truth on noise-free data the fit converges at once.
  std::string header;
  const std::vector<double> clean = spectrum(pake, pake.truth, &header);
  problem at_truth = pake;
  at_truth.start = pake.truth;
  const fit_outcome once =
      fit(at_truth, simpson_text(header, clean), "  fit noiselevel 0.02\n  fit tolerance 0.5\n", "");
  EXPECT_NE(once.run.out.find("Fitting converged in 1 iteration\n"), std::string::npos) << once.run.out;
  const fit_outcome more = fit(pake, simpson_text(header, clean), "  fit noiselevel 0.02\n", "");
  const size_t at = more.run.out.find("Fitting converged in ");
  ASSERT_NE(at, std::string::npos);
  const size_t end = more.run.out.find('\n', at);
  EXPECT_EQ(more.run.out.substr(end - 11, 11), " iterations") << more.run.out.substr(at, end - at);
  // A single active variable: no correlation matrix.
  EXPECT_EQ(more.run.out.find("Correlation matrix"), std::string::npos);
}

TEST(FitRuns, CorrelationsAndSavedResults) {
  const fit_outcome outcome = fit(csa, csa_data(), "  fit noiselevel 0.02\n", "");
  const std::string& out = outcome.run.out;
  const size_t at = out.find("\nCorrelation matrix\n\t1\t2\n2: ");
  ASSERT_NE(at, std::string::npos) << out;
  // Lower triangle without the diagonal: one value on the line of 2, two on that of 3.
  const size_t two = out.find("2: ", at), three = out.find("\n3: ", two);
  ASSERT_NE(three, std::string::npos);
  const std::string line2 = out.substr(two, three - two), line3 = out.substr(three + 1, out.find('\n', three + 1) - three - 1);
  EXPECT_EQ(std::count(line2.begin(), line2.end(), '\t'), 1) << line2;
  EXPECT_EQ(std::count(line3.begin(), line3.end(), '\t'), 2) << line3;
  // The correlation of 2 and 1 from the saved covariance.
  const std::vector<double>& c = outcome.covariance;
  ASSERT_EQ(c.size(), 9u);
  EXPECT_NEAR(std::atof(line2.c_str() + 3), c[3] / std::sqrt(c[0] * c[4]), 1e-4);
  // -statistics saved the residuals: experimental less the fitted spectrum.
  const std::vector<double> residuals = read_numbers(outcome.run.files.at("fit_residuals"));
  EXPECT_EQ(residuals.size(), 256u);
  double sum = 0.0;
  for (double r : residuals) sum += r * r;
  EXPECT_NEAR(std::sqrt(sum / residuals.size()), sigma, 0.2 * sigma);
  EXPECT_NE(out.find("\nStandard deviation of residuals (noiselevel if random): "), std::string::npos);
}

TEST(FitRuns, FixedVariableAndStatisticsFlags) {
  // A fixed variable has error 0; statistics -if_constrained without a constrained active
  // variable does nothing.
  const std::string data = csa_data();
  const fit_outcome outcome =
      fit(csa, data, "  fit noiselevel 0.02\n  fit fix 2\n", "  fit statistics -if_constrained\n");
  ASSERT_EQ(outcome.run.status, 0) << outcome.run.err;
  ASSERT_EQ(outcome.errors.size(), 3u);
  EXPECT_EQ(outcome.errors[1], 0.0);
  EXPECT_EQ(outcome.values[1], 0.3);
  EXPECT_GT(outcome.errors[0], 0.0);
  EXPECT_EQ(outcome.run.out.find("Fitting parameters and errors"), outcome.run.out.rfind("Fitting parameters and errors"));
  // With eta active the statistics run and list the errors again, without the bounds.
  const fit_outcome released = fit(csa, data, "  fit noiselevel 0.02\n", "  fit statistics -if_constrained\n");
  const size_t second = released.run.out.rfind("Fitting parameters and errors");
  ASSERT_NE(second, released.run.out.find("Fitting parameters and errors"));
  EXPECT_NE(released.run.out.find("2 - shift_1_eta:", second), std::string::npos);
  EXPECT_EQ(released.run.out.find("Minimum: 0", second), std::string::npos);
}

TEST(FitRuns, SaveFlagsWithoutFitting) {
  const qarvel_result run = testing::run_qarvel(
      {{{"run.in", std::string("spinsys {\n  nuclei 13C\n  shift 1 0 10000 0.5\n}\npar {\n") + par_lines +
                       "}\nfinalise {\n  save s.spe -statistics -original\n}\n"}},
       {"run.in"},
       "",
       {}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err,
            "Warning: -statistics/-original save requested but no fitting data available (fitting not active or "
            "save erroneously placed in proc rather than finalise?) (future warnings of this type suppressed)\n");
  EXPECT_EQ(run.files.count("s_covariance.spe") + run.files.count("s_original.spe"), 0u);
}

// The CSA fit input (start values) with the given par lines, without finalise.
std::string csa_fit_input(const std::string& extra_par, const char* spinsys = nullptr) {
  std::vector<std::string> words;
  for (size_t k = 0; k < csa.start.size(); ++k) words.push_back(number(csa.start[k]) + "V" + number(csa.errors[k]));
  return "spinsys {\n" + (spinsys ? std::string(spinsys) : fill(csa.spinsys, words)) + "}\npar {\n" + par_lines +
         "  fit exp data.spe\n  fit noiselevel 0.02\n" + extra_par + "}\nproc {\n" + fill(csa.proc, words) + "}\n";
}

qarvel_result run_input(const std::string& input, const std::string& data, const std::string& stdin_text = "") {
  return testing::run_qarvel({{{"run.in", input}, {"data.spe", data}}, {"run.in"}, stdin_text, {}});
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(FitRuns, SimplexAsksToContinue) {
  const std::string data = csa_data();
  const std::string input = csa_fit_input("  fit method -simplex\n");
  struct Case {
    const char* answers;
    size_t questions;
    int status;
  };
  const Case cases[] = {{"n\n", 1, 0}, {"\nN\n", 2, 0}, {"\n0\n", 2, 0}, {"maybe\nn\n", 2, 0}};
  for (const Case& c : cases) {
    const qarvel_result run = run_input(input, data, c.answers);
    EXPECT_EQ(run.status, c.status) << c.answers;
    EXPECT_EQ(count(run.out, "Continue? [y] "), c.questions) << c.answers;
    EXPECT_EQ(run.err.find("Fitting failed"), std::string::npos) << c.answers;
  }
  const qarvel_result asked_again = run_input(input, data, "maybe\nn\n");
  EXPECT_NE(asked_again.out.find("Continue? [y] Please answer the question.\nContinue? [y] "), std::string::npos);
  // End of input answers no: the fit is kept, printed and saved.
  const qarvel_result ended =
      run_input(input + "finalise {\n  save fit -ascii -parameters\n}\n", data, "");
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_EQ(count(ended.out, "Continue? [y] "), 1u);
  EXPECT_EQ(ended.err.find("Fitting failed"), std::string::npos) << ended.err;
  EXPECT_NE(ended.out.find("Fitting converged in "), std::string::npos);
  EXPECT_NE(ended.out.find("\nFitting parameters and errors\n1 - shift_1_aniso:\t "),
            std::string::npos)
      << ended.out;
  std::vector<double> values, errors;
  read_parameters(file_of(ended, "fit_parameters"), values, errors);
  ASSERT_EQ(values.size(), 3u) << ended.err;
  EXPECT_NEAR(values[0], csa.truth[0], 5.0 * errors[0]);
  // An explicit run asks nothing.
  const qarvel_result explicit_run = run_input(csa_fit_input("  fit method -simplex\n  fit run\n"), data);
  EXPECT_EQ(explicit_run.status, 0);
  EXPECT_EQ(count(explicit_run.out, "Continue?"), 0u);
  EXPECT_NE(explicit_run.out.find("Fitting converged in "), std::string::npos);
}

TEST(FitRuns, SingularCurvature) {
  const std::string data = csa_data();
  // A variable the simulation does not use.
  const qarvel_result unused = run_input(csa_fit_input("  variable unused 5V1\n  echo $unused\n"), data);
  EXPECT_EQ(unused.status, 4);
  EXPECT_NE(unused.err.find("Hessian matrix was singular.  Simulation appears to be invariant to the following "
                            "parameter(s):\n3 - unused\n"),
            std::string::npos)
      << unused.err;
  // Two variables that enter only as their sum: the pattern and the elements of the
  // curvature go to standard error, and no file is written (a file of the name it once had
  // stays as it was).
  const qarvel_result sum = testing::run_qarvel(
      {{{"run.in",
         csa_fit_input("", "  variable a 5000V100\n  variable b 5000V100\n  nuclei 13C\n"
                           "  proton_frequency 400e6\n  shift 1 0 $a+$b 0.5\n")},
        {"data.spe", data},
        {"HessianDump", "mine\n"}},
       {"run.in"},
       "",
       {}});
  EXPECT_EQ(sum.status, 4);
  const std::string text =
      "Inversion of Hessian failed without obviously invariant parameters: its pattern and elements\n";
  const size_t at = sum.err.find(text);
  ASSERT_NE(at, std::string::npos) << sum.err;
  // The pattern: one line of X and . per row of the 3 x 3 curvature, then its rows, the
  // first two equal.
  const std::string pattern = sum.err.substr(at + text.size(), 12);
  EXPECT_EQ(std::count(pattern.begin(), pattern.end(), '\n'), 3) << pattern;
  EXPECT_EQ(pattern.find_first_not_of("X.\n"), std::string::npos) << pattern;
  const std::vector<double> elements = read_numbers(sum.err.substr(at + text.size() + 12));
  ASSERT_EQ(elements.size(), 9u) << sum.err;
  for (size_t j = 0; j < 3; ++j) EXPECT_EQ(elements[j], elements[3 + j]) << j;
  EXPECT_EQ(sum.files.size(), 3u);
  EXPECT_EQ(sum.files.at("HessianDump"), "mine\n");
}

// chi^2 / N from the saved residuals (re and im of every point) and the noise level.
double residual_chisquared(const fit_outcome& outcome) {
  const std::vector<double> residuals = read_numbers(outcome.run.files.at("fit_residuals"));
  double sum = 0.0;
  for (double r : residuals) sum += (r / sigma) * (r / sigma);
  return sum / static_cast<double>(residuals.size());
}

// The CSA problem with a line width as a fourth variable.
const problem csa_width{csa.spinsys,
                        "  addlb %3 0\n  ft\n  scale %4\n",
                        {12000.0, 0.5, 500.0, 2.0},
                        {11000.0, 0.4, 400.0, 1.8},
                        {1000.0, 0.1, 50.0, 0.1},
                        {20.0, 0.002, 2.0, 0.002},
                        {"shift_1_aniso", "shift_1_eta", "addlb_lb", "scale"}};

TEST(FitRuns, ErrorsOfBoundedParametersAreThoseOfTheirValues) {
  // eta bounded to [0, 1] by default and a line width constrained to [100, 1000] against the
  // same fits without bounds: the errors in the listing, in final_errors and in the saved
  // covariance are the same, and those of sigma^2 (J^T J)^-1.
  std::string header;
  const std::vector<double> clean = spectrum(csa_width, csa_width.truth, &header);
  const std::string data = simpson_text(header, with_noise(clean, sigma, 777));
  const std::string noise = "  fit noiselevel 0.02\n";
  const fit_outcome bounded =
      fit(csa_width, data, noise, "", "  fit constrain addlb_lb 100 1000\n");
  const fit_outcome free = fit(csa_width, data, noise + "  fit method -no_eta_constraints\n", "");
  ASSERT_EQ(bounded.run.status, 0) << bounded.run.err;
  ASSERT_EQ(free.run.status, 0) << free.run.err;
  ASSERT_EQ(bounded.errors.size(), 4u);
  ASSERT_EQ(free.errors.size(), 4u);
  ASSERT_EQ(bounded.covariance.size(), 16u);
  EXPECT_NE(bounded.run.out.find("(Minimum: 100  Maximum: 1000)"), std::string::npos);
  const std::vector<double> expected = curvature_errors(csa_width, free.values, sigma);
  const size_t listing = bounded.run.out.find("Fitting parameters and errors");
  for (size_t k = 0; k < 4; ++k) {
    const std::string& name = csa_width.names[k];
    EXPECT_NEAR(bounded.errors[k] / free.errors[k], 1.0, 0.01) << "final_errors " << name;
    EXPECT_NEAR(std::sqrt(bounded.covariance[5 * k]) / free.errors[k], 1.0, 0.01)
        << "covariance " << name;
    EXPECT_NEAR(listed(bounded.run.out, "\t +/- ", "- " + name + ":", listing) / free.errors[k],
                1.0, 0.01)
        << "listing " << name;
    EXPECT_NEAR(free.errors[k] / expected[k], 1.0, 0.05) << name;
    EXPECT_NEAR(bounded.values[k], free.values[k], 0.2 * free.errors[k]) << name;
  }
  // fit statistics, with the bounds kept, gives them again.
  const fit_outcome statistics =
      fit(csa_width, data, noise, "  fit statistics\n", "  fit constrain addlb_lb 100 1000\n");
  ASSERT_EQ(statistics.errors.size(), 4u) << statistics.run.err;
  for (size_t k = 0; k < 4; ++k)
    EXPECT_NEAR(statistics.errors[k] / free.errors[k], 1.0, 0.01)
        << "statistics " << csa_width.names[k];
}

TEST(FitRuns, ErrorsOfBoundedParametersMatchTheScatter) {
  // 20 noise realisations of a bounded fit: the scatter of eta about its mean is the error
  // the fit reports for it.
  const problem p{
      csa.spinsys, csa.proc, {12000.0, 0.5, 2.0}, {12100.0, 0.45, 2.05}, {100.0, 0.02, 0.02},
      csa.steps,   csa.names};
  std::string header;
  const std::vector<double> clean = spectrum(p, p.truth, &header);
  std::vector<double> etas, errors;
  for (unsigned seed = 1; seed <= 20; ++seed) {
    const fit_outcome outcome =
        fit(p, simpson_text(header, with_noise(clean, sigma, seed)), "  fit noiselevel 0.02\n", "");
    ASSERT_EQ(outcome.run.status, 0) << seed << outcome.run.err;
    ASSERT_EQ(outcome.values.size(), 3u);
    etas.push_back(outcome.values[1]);
    errors.push_back(outcome.errors[1]);
  }
  double mean = 0.0, error = 0.0;
  for (size_t i = 0; i < etas.size(); ++i) {
    mean += etas[i] / 20.0;
    error += errors[i] / 20.0;
  }
  double scatter = 0.0;
  for (double eta : etas) scatter += (eta - mean) * (eta - mean) / 19.0;
  scatter = std::sqrt(scatter);
  EXPECT_NEAR(scatter / error, 1.0, 0.25) << "scatter " << scatter << ", reported " << error;
  EXPECT_NEAR(mean, 0.5, 3.0 * error / std::sqrt(20.0));
}

TEST(FitRuns, ParameterAtItsBound) {
  // The noise puts the unbounded optimum of one parameter beyond its bound, so the bounded
  // optimum is that with the parameter held on the bound: the same chi^2 and the same
  // other parameters with the same errors. The parameter is reported at its bound, without
  // an error, and with no covariance. eta in [0, 1] at 0, and a line width with a minimum
  // of 600 where the truth is 500.
  struct Case {
    const char* name;
    size_t k;  // the bounded parameter
    double eta, width, start, bound;
    const char* free_par;  // the fit without the bound
    const char* optimise;
    const char* listing;
    const char* correlation;
  };
  const Case cases[] = {
      {"eta", 1, 0.0, 500.0, 0.3, 0.0, "  fit method -no_eta_constraints\n", "",
       "\n2 - shift_1_eta:\t 0\t at its bound  (Minimum: 0  Maximum: 1)\n",
       "\nCorrelation matrix\n\t1\t2\t3\n2: - \t\n3: "},
      {"width", 2, 0.4, 500.0, 700.0, 600.0, "", "  fit constrain addlb_lb 600 -minimum\n",
       "\n3 - addlb_lb:\t 600\t at its bound  (Minimum: 600)\n", "\n3: - \t- \t\n4: "},
  };
  for (const Case& c : cases) {
    const problem p{csa_width.spinsys,
                    csa_width.proc,
                    {12000.0, c.eta, c.width, 2.0},
                    {10000.0, 0.3, 400.0, 1.5},
                    csa_width.errors,
                    csa_width.steps,
                    csa_width.names};
    problem start = p, held = p;
    start.start[c.k] = c.start;
    held.start[c.k] = c.bound;
    held.errors[c.k] = NAN;  // fixed on the bound
    std::string header;
    const std::vector<double> clean = spectrum(p, p.truth, &header);
    const std::string data = simpson_text(header, with_noise(clean, sigma, BOUND_SEED));
    const std::string noise = "  fit noiselevel 0.02\n";
    const fit_outcome free = fit(start, data, noise + c.free_par, "");
    ASSERT_EQ(free.values.size(), 4u) << c.name << free.run.err;
    ASSERT_LT(free.values[c.k], c.bound)
        << c.name << ": the noise must put the unbounded optimum beyond the bound";
    const fit_outcome reference = fit(held, data, noise, "");
    const fit_outcome bounded = fit(start, data, noise, "", c.optimise);
    ASSERT_EQ(bounded.run.status, 0) << c.name << bounded.run.err;
    ASSERT_EQ(reference.run.status, 0) << c.name << reference.run.err;
    EXPECT_NEAR(residual_chisquared(bounded) / residual_chisquared(reference), 1.0, 1e-4) << c.name;
    EXPECT_NE(bounded.run.out.find(c.listing), std::string::npos) << c.name << bounded.run.out;
    ASSERT_EQ(bounded.values.size(), 4u) << c.name;
    EXPECT_EQ(bounded.values[c.k], c.bound) << c.name;
    EXPECT_EQ(bounded.errors[c.k], 0.0) << c.name;
    ASSERT_EQ(bounded.covariance.size(), 16u) << c.name;
    for (size_t j = 0; j < 4; ++j) {
      EXPECT_EQ(bounded.covariance[4 * c.k + j], 0.0) << c.name << ' ' << j;
      EXPECT_EQ(bounded.covariance[4 * j + c.k], 0.0) << c.name << ' ' << j;
    }
    // The other parameters: those of the fit with the parameter held, with its errors.
    ASSERT_EQ(reference.values.size(), 3u) << c.name;
    for (size_t j = 0; j < 4; ++j) {
      if (j == c.k) continue;
      const size_t r = j < c.k ? j : j - 1;
      EXPECT_NEAR(bounded.values[j], reference.values[r], 0.1 * reference.errors[r])
          << c.name << ' ' << j;
      EXPECT_NEAR(bounded.errors[j] / reference.errors[r], 1.0, 0.01) << c.name << ' ' << j;
    }
    EXPECT_NE(bounded.run.out.find(c.correlation), std::string::npos) << c.name << bounded.run.out;
  }
}

// The shift anisotropy with a line width, eta's truth 0, over a powder fine enough that
// the spectrum is even in eta; the start far from the truth.
problem eta_zero_over_a_fine_powder() {
  return problem{csa_width.spinsys,
                 csa_width.proc,
                 {12000.0, 0.0, 500.0, 2.0},
                 {10000.0, 0.3, 400.0, 1.5},
                 csa_width.errors,
                 csa_width.steps,
                 csa_width.names,
                 "zcw:14"};
}

TEST(FitRuns, ParameterNearItsBoundInAPowder) {
  // Over a fine powder the spectrum is even in eta (eta and -eta swap the x and y axes), so
  // at eta = 0 its derivatives vanish and a fit that reaches it loses eta's direction: with
  // eta's truth 0 the fit used to stop there with the line width and scale unsettled and
  // report convergence (with this noise at chi^2 / N 87 where the fit with eta held at 0
  // reaches 1.03; four seeds of 1 to 8 did so). The bounded fit reaches at least the chi^2
  // of the fit with eta held at 0, and lies below it when its optimum is inside.
  const problem p = eta_zero_over_a_fine_powder();
  problem held = p;
  held.start[1] = 0.0;
  held.errors[1] = NAN;  // fixed on the bound
  std::string header;
  const std::vector<double> clean = spectrum(p, p.truth, &header);
  const std::string noise = "  fit noiselevel 0.02\n";
  for (unsigned seed : {5u}) {
    const std::string data = simpson_text(header, with_noise(clean, sigma, seed));
    const fit_outcome reference = fit(held, data, noise, "");
    const fit_outcome bounded = fit(p, data, noise, "");
    ASSERT_EQ(bounded.run.status, 0) << seed << bounded.run.err;
    ASSERT_EQ(reference.run.status, 0) << seed << reference.run.err;
    EXPECT_LT(residual_chisquared(bounded), residual_chisquared(reference) * (1.0 + 1e-4))
        << seed << bounded.run.out;
    ASSERT_EQ(bounded.values.size(), 4u) << seed;
    EXPECT_NEAR(bounded.values[2], 500.0, 4.0 * bounded.errors[2]) << seed << bounded.run.out;
  }
}

TEST(FitRuns, HeavyDampingIsNotConvergence) {
  // Without the bound on eta, with its truth 0 over a fine powder: near eta = 0 the
  // spectrum is even in eta, so eta's curvature vanishes, its Gauss-Newton steps overshoot
  // and the damping rises until every step is short. A short step used to be taken for
  // convergence with the line width unsettled (from the start below, with the first seed,
  // chi^2 / N 13.50 and a line width of 667 +/- 7 where the optimum has 1.109 and 499; from
  // the truth itself, 1.126 with the start's line width). The fit from afar reaches the
  // optimum of the fit from the truth, at most that of the fit with eta held at 0, with
  // the line width within 4 errors of its truth.
  const problem p = eta_zero_over_a_fine_powder();
  problem near = p, held = p;
  near.start = p.truth;
  held.start = p.truth;
  held.errors[1] = NAN;  // fixed at 0
  std::string header;
  const std::vector<double> clean = spectrum(p, p.truth, &header);
  const std::string noise = "  fit noiselevel 0.02\n  fit method -no_eta_constraints\n";
  for (unsigned seed : {1u, 4u}) {
    const std::string data = simpson_text(header, with_noise(clean, sigma, seed));
    const fit_outcome afar = fit(p, data, noise, "");
    const fit_outcome optimum = fit(near, data, noise, "");
    const fit_outcome reference = fit(held, data, noise, "");
    ASSERT_EQ(afar.run.status, 0) << seed << afar.run.err;
    ASSERT_EQ(optimum.run.status, 0) << seed << optimum.run.err;
    ASSERT_EQ(reference.run.status, 0) << seed << reference.run.err;
    EXPECT_NE(afar.run.out.find("Fitting converged in "), std::string::npos) << seed;
    const double chisquared = residual_chisquared(afar);
    EXPECT_NEAR(chisquared / residual_chisquared(optimum), 1.0, 1e-4) << seed << afar.run.out;
    EXPECT_LT(residual_chisquared(optimum), residual_chisquared(reference) * (1.0 + 1e-4)) << seed;
    EXPECT_LT(chisquared, residual_chisquared(reference) * (1.0 + 1e-4)) << seed;
    ASSERT_EQ(afar.values.size(), 4u) << seed;
    EXPECT_NEAR(afar.values[2], 500.0, 4.0 * afar.errors[2]) << seed << afar.run.out;
  }
}

// The value column of the parameters saved in a MAT file.
std::vector<double> saved_values(const std::string& bytes) {
  testing::TemporaryDirectory dir;
  const std::string path = dir.file("p");
  FILE* file = std::fopen((path + ".mat").c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  korvex::matlab_controller in(path.c_str());
  korvex::matlab_controller::header h;
  if (!in.peek(h)) return {};
  korvex::matlab_controller::composite structure(in);
  korvex::Matrix<double> table;
  if (!structure.find(h, "parameters")) return {};
  structure.read(table);
  std::vector<double> values;
  for (size_t i = 0; i < table.rows(); ++i) values.push_back(table(i, 0));
  return values;
}

TEST(FitRuns, StatisticsLeaveTheParameters) {
  // Each fit statistics differentiates the model about the parameters; the parameters stay
  // as the fit left them, bit for bit.
  const std::string save = "  save s%1 -matlab -parameters\n";
  std::string finalise = fill(save, {"0"});
  for (const char* k : {"1", "2", "3"}) finalise += "  fit statistics -silent\n" + fill(save, {k});
  const fit_outcome outcome = fit(csa, csa_data(), "  fit noiselevel 0.02\n", finalise);
  ASSERT_EQ(outcome.run.status, 0) << outcome.run.err;
  const std::vector<double> fitted = saved_values(file_of(outcome.run, "s0.mat"));
  ASSERT_EQ(fitted.size(), 3u);
  for (const char* k : {"1", "2", "3"}) {
    const std::vector<double> after =
        saved_values(file_of(outcome.run, "s" + std::string(k) + ".mat"));
    ASSERT_EQ(after.size(), 3u) << k;
    for (size_t i = 0; i < 3; ++i)
      EXPECT_EQ(std::memcmp(&after[i], &fitted[i], sizeof(double)), 0) << k << ' ' << i;
  }
}

TEST(FitRuns, FitThatDoesNotConverge) {
  // Two iterations: the values reached are kept and saved, without errors (0 in
  // final_errors), and the run ends with status 5.
  // Without a noise level, to show that the warnings about the errors are left out too.
  const fit_outcome outcome =
      fit(csa, csa_data(), "  fit iterations 2\n", "  echo errors=$final_errors\n");
  const qarvel_result& run = outcome.run;
  EXPECT_EQ(run.status, 5) << run.err;
  const size_t at = run.out.find(
      "Fitting did not converge\n\nFitting parameters and errors\n1 - shift_1_aniso:\t ");
  ASSERT_NE(at, std::string::npos) << run.out;
  const std::string listing = run.out.substr(at, run.out.find("\n\n", at + 30) - at);
  EXPECT_EQ(listing.find("+/-"), std::string::npos) << listing;
  EXPECT_NE(listing.find("2 - shift_1_eta:\t "), std::string::npos) << listing;
  EXPECT_EQ(run.out.find("Normalised chi^2"), std::string::npos);
  EXPECT_NE(run.out.find("errors=[0,0,0]\n"), std::string::npos) << run.out;
  ASSERT_EQ(outcome.values.size(), 3u);
  EXPECT_EQ(outcome.errors, (std::vector<double>{0.0, 0.0, 0.0}));
  EXPECT_NE(outcome.values[0], csa.start[0]);
  EXPECT_EQ(run.err.find("Errors are estimated"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("error bounds are more doubtful"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("\nStandard deviation of residuals (noiselevel if random): "),
            std::string::npos);
}

TEST(FitRuns, EndOfInputAtThePromptKeepsTheFit) {
  const std::string data = csa_data();
  const qarvel_result run = run_input(
      csa_fit_input("  fit interactive\n") + "finalise {\n  save fit -ascii -parameters\n}\n", data,
      "run\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.find("Failed"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("fit> "), std::string::npos);
  EXPECT_NE(run.out.find("Fitting converged in "), std::string::npos);
  EXPECT_NE(run.out.find("\nFitting parameters and errors\n"), std::string::npos);
  std::vector<double> values, errors;
  read_parameters(file_of(run, "fit_parameters"), values, errors);
  ASSERT_EQ(values.size(), 3u) << run.err;
  for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(values[k], csa.truth[k], 5.0 * errors[k]) << k;
}

TEST(FitRuns, NonFiniteDataAreRefused) {
  struct Case {
    const char* value;  // of point 5 (re im)
    int rows;
    const char* err;
  };
  // The data set's reader refuses it, before the fit sees it.
  const std::string refusal = "At line 12 of run.in: Data file data.spe: value that is not a "
                              "finite number (NaN or infinity) at row 1, point 5\n";
  const Case cases[] = {
      {"nan 0", 1, refusal.c_str()},
      {"inf 0", 1, refusal.c_str()},
      {"0.1 -inf", 1, refusal.c_str()},
      {"0 nan", 2, refusal.c_str()},
  };
  for (const Case& c : cases) {
    std::string data = fitting_testing::simpson_file(64, c.rows, 80000, "SPE");
    const size_t at = data.find("\n4 0\n");
    data.replace(at + 1, 3, c.value);
    const qarvel_result run = run_input(csa_fit_input(""), data);
    EXPECT_EQ(run.status, 3) << c.value;
    EXPECT_EQ(run.err, c.err) << c.value;
    EXPECT_EQ(run.out, "") << c.value;
  }
}

}  // namespace FitRuns_test
}  // namespace korvex
