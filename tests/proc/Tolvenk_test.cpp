// The processing program run as a whole where a case folder cannot show it: the version
// date, a -noexecute run that writes nothing, long data paths, MAT data sets made by the test,
// the axes that resample, extract and ft2d leave against the values on them, and the same
// processing run inside Qarvel and by Tolvenk on the data Qarvel saved.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <complex>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/List"
#include "korvex/Matrix"
#include "korvex/complex"
#include "korvex/matlab_composite"
#include "korvex/matlab_controller"
#include "proc/StartUp.h"
#include "sim/input/ChangeList.h"
#include "tests/proc/proc_testing.h"
#include "tests/sim/qarvel_testing.h"

namespace korvex {
namespace Tolvenk_test {

using testing::qarvel_result;
using testing::qarvel_run;
using testing::run_qarvel;

// Tolvenk beside Qarvel, run as run_qarvel runs Qarvel.
qarvel_result run_tolvenk(qarvel_run run) {
  run.program = "Tolvenk";
  return run_qarvel(run);
}

const char* const fid_data =
    "SIMP\nNP=4\nSW=2000\nTYPE=FID\nDATA\n1 0\n0.5 0.25\n0.25 0\n0.125 -0.5\nEND\n";

// A save that reaches the file-size limit fails as a full disk does: the file named, status
// 4, nothing of the save left; a Matlab file named with its extension is the file named.
TEST(TolvenkProgram, SaveBeyondTheFileSizeLimitFailsAndLeavesNothing) {
  std::string data = "SIMP\nNP=4096\nSW=2000\nTYPE=FID\nDATA\n";
  for (int k = 0; k < 4096; k++) data += "0.123456789012 -0.987654321098\n";
  data += "END\n";
  struct Case {
    const char* save;
    const char* err;
  };
  const Case cases[] = {
      {"save big -ascii -scale", "At line 2 of run.in: Write failed: could not write 'big'\n"},
      {"save big.mat -matlab", "At line 2 of run.in: Write failed: could not write 'big.mat'\n"},
      {"save big.spe -simpson", "At line 2 of run.in: Write failed: could not write 'big.spe'\n"},
  };
  for (const Case& c : cases) {
    const std::string input = "proc {\n  " + std::string(c.save) + "\n}\n";
    qarvel_run run{{{"run.in", input}, {"data.fid", data}}, {"run.in", "data.fid"}, "", {}};
    run.file_size_limit = 8192;  // the data file is larger: read, not written
    const qarvel_result result = run_tolvenk(run);
    EXPECT_EQ(result.status, 4) << c.save << ": " << result.err;
    EXPECT_EQ(result.err, c.err) << c.save;
    EXPECT_EQ(result.files.size(), 2u) << c.save << ": only the inputs";
  }
  const qarvel_result named = run_tolvenk({{{"run.in", "proc {\n  save out.mat -matlab\n}\n"},
                                            {"data.fid", fid_data}},
                                           {"run.in", "data.fid"},
                                           "",
                                           {}});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(named.err, "");
  EXPECT_EQ(named.files.count("out.mat"), 1u);
  EXPECT_EQ(named.files.size(), 3u);
}

TEST(TolvenkProgram, VersionIsTheFirstDateOfTheChangeList) {
  // day/month/year, after at most one blank, printed as year.month.day.
  const std::string text = change_list;
  unsigned day = 0, month = 0, year = 0;
  ASSERT_EQ(std::sscanf(text.c_str(), "%u/%u/%u", &day, &month, &year), 3);
  char expected[32];
  std::snprintf(expected, sizeof expected, "%02u.%02u.%02u\n", year, month, day);
  const qarvel_result result = run_tolvenk({{}, {"-version", "missing.in", "missing.fid"}, "", {}});
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(release_date_line("25/12/09 Christmas release\n"), "09.12.25\n");
}

TEST(TolvenkProgram, NoexecuteReadsTheDataButWritesNothing) {
  const std::string input = "par {\n  sw 2000\n}\nproc {\n  save out -simpson\n}\n";
  const qarvel_result listed = run_tolvenk(
      {{{"run.in", input}, {"data.fid", fid_data}}, {"-noexecute", "run.in", "data.fid"}, "", {}});
  EXPECT_EQ(listed.out, "par {\n\tsw 2000\n}\nproc {\n\tsave out -simpson\n}\n");
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.files.size(), 2u);
  const qarvel_result missing =
      run_tolvenk({{{"run.in", input}}, {"-noexecute", "run.in", "data.fid"}, "", {}});
  EXPECT_EQ(missing.err,
            "Couldn't open data set: data.fid: No such file or directory (use verbose -general for more information)\n");
  EXPECT_EQ(missing.status, 3);
}

TEST(TolvenkName, DataFileLessItsExtension) {
  const struct {
    const char* file;
    const char* name;
  } cases[] = {
      {"data.fid", "data"},     {"run/x.fid", "run/x"},  {"dir.old/data", "dir.old/data"},
      {"a.b.c", "a.b"},         {"plain", "plain"},      {"./data", "./data"},
      {"../up/x.spe", "../up/x"}, {"dir/.hidden", "dir/"},
  };
  for (const auto& c : cases) EXPECT_EQ(data_name(c.file), c.name) << c.file;
}

TEST(TolvenkName, LongDataPathStaysWhole) {
  const std::string stem =
      std::string(100, 'a') + "/" + std::string(100, 'b') + ".d/" + std::string(110, 'c');
  ASSERT_GT(stem.size(), 300u);
  const std::string input = "proc {\n  ft\n  save $(name).spe -simpson\n}\n";
  const qarvel_result result =
      run_tolvenk({{{"run.in", input}, {stem + ".fid", fid_data}}, {"run.in", stem + ".fid"}, "", {}});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  ASSERT_EQ(result.files.count(stem + ".spe"), 1u);
  EXPECT_EQ(result.files.size(), 3u);
  EXPECT_EQ(result.files.at(stem + ".spe"),
            "SIMP\nNP=4\nSW=2000\nTYPE=SPE\nFORMAT=TEXT\nDATA\n0.125 0.25\n1 -0.375\n1.375 -0.25\n"
            "-0.5 0.375\nEND\n");
}

// A MAT file of top-level variables: the data row and, when sw is not 0, the spectral width.
std::string mat_file(double sw) {
  testing::TemporaryDirectory dir;
  {
    matlab_controller file(dir.file("made").c_str(), 5);
    List<complex> row(4);
    for (size_t i = 0; i < 4; ++i) row(i) = complex(1.0 + i, 0.5 * i);
    file.write(row, "data");
    if (sw != 0.0) file.write(List<double>(1, sw), "sw");
  }
  return testing::read_bytes(dir.file("made.mat"));
}

// A FID of 8 points in a MAT file of the version given, with its dwell time and frequency.
std::string mat_fid(int version) {
  testing::TemporaryDirectory dir;
  {
    matlab_controller file(dir.file("made").c_str(), version);
    List<complex> row(8);
    for (size_t i = 0; i < 8; ++i) row(i) = complex(std::exp(-0.3 * i), 0.25 * i);
    file.write(row, "data");
    file.write(List<double>(1, 1e-4), "dt");
    file.write(List<double>(1, 100.5), "sfrq");
  }
  return testing::read_bytes(dir.file("made.mat"));
}

// A FID read from version 4 is the FID read from version 5: the same processing saves the
// same spectrum with the same fields (data, sw, type 1, sfrq), without a warning.
TEST(TolvenkData, MatVersion4ReadsAsVersion5) {
  const std::string chain =
      "proc {\n  zerofill 16\n  addlb 300 0\n  ft\n  phase 40 -75\n  save out -matlab\n}\n";
  std::string saved[2];
  for (const int version : {4, 5}) {
    const qarvel_result result =
        run_tolvenk({{{"run.in", chain}, {"data.mat", mat_fid(version)}}, {"run.in", "data.mat"}, "", {}});
    ASSERT_EQ(result.status, 0) << version << ": " << result.err;
    EXPECT_EQ(result.err, "") << version;
    saved[version - 4] = result.files.at("out.mat");
  }
  EXPECT_EQ(saved[0], saved[1]);
  testing::TemporaryDirectory dir;
  {
    std::FILE* file = std::fopen(dir.file("out.mat").c_str(), "wb");
    ASSERT_TRUE(file);
    std::fwrite(saved[0].data(), 1, saved[0].size(), file);
    std::fclose(file);
  }
  matlab_controller in(dir.file("out").c_str());
  matlab_controller::header h;
  ASSERT_TRUE(in.peek(h));
  matlab_controller::composite out(in);
  std::vector<std::string> names;
  while (out.peek(h)) {
    names.push_back(h.name);
    if (names.back() != "data") {
      List<double> value;
      out.read(value);
      ASSERT_EQ(value.size(), 1u) << names.back();
      const std::map<std::string, double> expected{{"sw", 10000.0}, {"type", 1.0}, {"sfrq", 100.5}};
      EXPECT_EQ(value(0), expected.at(names.back())) << names.back();
    } else if (!out.next()) {
      break;
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"data", "sw", "type", "sfrq"}));
}

TEST(TolvenkData, MatFileWithAndWithoutSpectralWidth) {
  const std::string save = "proc {\n  save out -simpson\n}\n";
  // Without a type a MAT data set is a spectrum.
  const std::string spectrum =
      "SIMP\nNP=4\nSW=%s\nTYPE=SPE\nFORMAT=TEXT\nDATA\n1 0\n2 0.5\n3 1\n4 1.5\nEND\n";
  auto expected = [&](const char* sw) {
    char text[256];
    std::snprintf(text, sizeof text, spectrum.c_str(), sw);
    return std::string(text);
  };
  const qarvel_result with_sw =
      run_tolvenk({{{"run.in", save}, {"data.mat", mat_file(5000)}}, {"run.in", "data.mat"}, "", {}});
  EXPECT_EQ(with_sw.status, 0) << with_sw.err;
  EXPECT_EQ(with_sw.err, "");
  EXPECT_EQ(with_sw.files.at("out"), expected("5000"));

  const qarvel_result without_sw =
      run_tolvenk({{{"run.in", save}, {"data.mat", mat_file(0)}}, {"run.in", "data.mat"}, "", {}});
  EXPECT_EQ(without_sw.status, 3);
  EXPECT_EQ(without_sw.err,
            "At line 1 of run.in: Spectral width not determined from data set 'data.mat'.  Must be "
            "set explicitly in par block with sw\n");
  EXPECT_EQ(without_sw.files.count("out"), 0u);

  const qarvel_result explicit_sw = run_tolvenk(
      {{{"run.in", "par {\n  sw 3000\n}\n" + save}, {"data.mat", mat_file(0)}},
       {"run.in", "data.mat"},
       "",
       {}});
  EXPECT_EQ(explicit_sw.status, 0) << explicit_sw.err;
  EXPECT_EQ(explicit_sw.err, "");
  EXPECT_EQ(explicit_sw.files.at("out"), expected("3000"));
}

// The values of a save -ascii item of one value a line.
std::vector<double> ascii_lines(const std::string& text) {
  std::vector<double> values;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    values.push_back(std::strtod(text.c_str() + at, nullptr));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return values;
}

TEST(TolvenkAxis, SavedAxisIsWhereFtPutsTheLine) {
  // One line put by addsignals exactly on a point of the spectrum; the axis beside the
  // data must give that point the line's frequency (shown at minus the frequency, by the
  // sign of ft), for odd as for even counts. Points are 100 Hz apart.
  for (const size_t n : {size_t(1923), size_t(1025), size_t(1024)}) {
    const double sw = 100.0 * static_cast<double>(n);
    const size_t k0 = n / 4 + 7;
    const double shown = (static_cast<double>(k0) - 0.5 * static_cast<double>(n)) * 100.0;
    char text[256];
    std::snprintf(text, sizeof text, "proc {\n  addsignals %.17g 1\n  ft\n  save out -ascii -scale\n}\n",
                  -shown);
    std::string zeros = "SIMP\nNP=" + std::to_string(n) + "\nSW=" + std::to_string(sw) +
                        "\nTYPE=FID\nDATA\n";
    for (size_t k = 0; k < n; ++k) zeros += "0 0\n";
    zeros += "END\n";
    const qarvel_result result =
        run_tolvenk({{{"run.in", text}, {"zero.fid", zeros}}, {"run.in", "zero.fid"}, "", {}});
    ASSERT_EQ(result.status, 0) << n << ": " << result.err;
    const std::vector<double> parts = ascii_lines(result.files.at("out"));
    const std::vector<double> axis = ascii_lines(result.files.at("out_scale"));
    ASSERT_EQ(parts.size(), 2 * n);
    ASSERT_EQ(axis.size(), n);
    size_t peak = 0;
    for (size_t k = 1; k < n; ++k)
      if (std::fabs(parts[2 * k]) > std::fabs(parts[2 * peak])) peak = k;
    EXPECT_EQ(peak, k0) << n;
    EXPECT_NEAR(axis[peak], shown, 1e-9 * 100.0) << n;
    EXPECT_NEAR(axis[1] - axis[0], 100.0, 1e-9 * 100.0) << n;
  }
}

// A complex cubic of the frequency f (Hz), which the cubic interpolation of resample
// reproduces wherever its four neighbours lie inside the data.
std::complex<double> cubic(double f) {
  const double u = f / 10000.0;
  using c = std::complex<double>;
  return c(1.0, 0.5) + u * (c(0.3, -0.2) + u * (c(-0.7, 0.1) + u * c(0.2, 0.4)));
}

// A spectrum of n points over sw holding the cubic at the frequencies of its bins,
// -sw/2 + k sw/n.
std::string cubic_spectrum(size_t n, double sw) {
  std::vector<std::complex<double>> points;
  for (size_t k = 0; k < n; ++k) points.push_back(cubic(-sw / 2.0 + double(k) * sw / double(n)));
  return testing::simpson_file(points, 1, sw, 0, false);
}

TEST(TolvenkAxis, ResampleInterpolatesOnTheSavedAxis) {
  struct Case {
    const char* command;
    size_t points;
    double width, offset;
  };
  // 97 points 200 Hz apart (odd: ft's zero frequency lies half a point off the grid).
  const Case cases[] = {{"resample 64", 64, 19400.0, 0.0},
                        {"resample 40 12000 500", 40, 12000.0, 500.0},
                        {"resample 50 6000 (-1234.5)", 50, 6000.0, -1234.5}};
  for (const Case& c : cases) {
    const std::string input =
        std::string("proc {\n  ") + c.command + "\n  save out -ascii\n  save out.spe\n}\n";
    const qarvel_result result = run_tolvenk(
        {{{"run.in", input}, {"data.spe", cubic_spectrum(97, 19400.0)}}, {"run.in", "data.spe"}, "", {}});
    ASSERT_EQ(result.status, 0) << c.command << ": " << result.err;
    EXPECT_EQ(result.err, "") << c.command;
    const std::vector<double> parts = ascii_lines(result.files.at("out"));
    ASSERT_EQ(parts.size(), 2 * c.points) << c.command;
    // Bin i lies at ref + (-V/2 + i V/n); the saved reference is the window's offset.
    size_t checked = 0;
    for (size_t i = 0; i < c.points; ++i) {
      const double f = c.offset - c.width / 2.0 + double(i) * c.width / double(c.points);
      if (f < -9700.0 + 200.0 || f > 9500.0 - 2 * 200.0) continue;  // a neighbour outside
      const std::complex<double> expected = cubic(f);
      EXPECT_NEAR(parts[2 * i], expected.real(), 1e-12) << c.command << " bin " << i;
      EXPECT_NEAR(parts[2 * i + 1], expected.imag(), 1e-12) << c.command << " bin " << i;
      ++checked;
    }
    EXPECT_GT(checked, c.points / 2) << c.command;
    const std::string& spe = result.files.at("out.spe");
    const std::string sw = "\nSW=" + std::to_string(static_cast<int>(c.width)) + "\n";
    EXPECT_NE(spe.find(sw), std::string::npos) << spe.substr(0, 80);
    if (c.offset != 0.0) {
      char ref[64];
      std::snprintf(ref, sizeof ref, "\nREF=%g\n", c.offset);
      EXPECT_NE(spe.find(ref), std::string::npos) << c.command << ": " << spe.substr(0, 80);
    } else {
      EXPECT_EQ(spe.find("REF="), std::string::npos) << spe.substr(0, 80);
    }
  }
}

// The header value of a SIMPSON file ("SW" -> "800"); empty when absent.
std::string header_value(const std::string& file, const std::string& key) {
  const size_t at = file.find("\n" + key + "=");
  if (at == std::string::npos) return "";
  const size_t start = at + key.size() + 2;
  return file.substr(start, file.find('\n', start) - start);
}

// A contiguous extract keeps its points where they were: point j of the m kept lies at
// ref' - sw'/2 + j sw'/m, the frequency of point i + j before (ref - sw/2 + (i + j) sw/n).
TEST(TolvenkAxis, ExtractSavesWhereItsPointsLie) {
  struct Case {
    const char* commands;
    size_t first, count;
    const char *sw, *ref;
  };
  // 20 points 100 Hz apart from -1000 Hz.
  const Case cases[] = {{"extract 5:12", 4, 8, "800", "-200"},
                        {"set -ref 50\n  extract 5:12", 4, 8, "800", "-150"},
                        {"extract 11:19", 10, 9, "900", "450"},
                        {"extract 1:20", 0, 20, "2000", ""},
                        {"extract 7", 6, 1, "0", "-400"}};
  for (const Case& c : cases) {
    const std::string input = std::string("proc {\n  ") + c.commands + "\n  save out.spe\n}\n";
    const qarvel_result result = run_tolvenk(
        {{{"run.in", input}, {"data.spe", cubic_spectrum(20, 2000.0)}}, {"run.in", "data.spe"}, "", {}});
    ASSERT_EQ(result.status, 0) << c.commands << ": " << result.err;
    EXPECT_EQ(result.err, "") << c.commands;
    const std::string& spe = result.files.at("out.spe");
    EXPECT_EQ(header_value(spe, "NP"), std::to_string(c.count)) << c.commands;
    EXPECT_EQ(header_value(spe, "SW"), c.sw) << c.commands;
    EXPECT_EQ(header_value(spe, "REF"), c.ref) << c.commands;
    const double sw = std::strtod(c.sw, nullptr), ref = std::strtod(c.ref, nullptr);
    const double reference_before =
        std::string(c.commands).find("-ref 50") == std::string::npos ? 0.0 : 50.0;
    std::istringstream points(spe.substr(spe.find("DATA\n") + 5));
    for (size_t j = 0; j < c.count; ++j) {
      double re = 0.0, im = 0.0;
      points >> re >> im;
      const double f = ref - sw / 2.0 + double(j) * sw / double(c.count);
      // The data hold the cubic of the frequency without the reference given before.
      const std::complex<double> expected = cubic(f - reference_before);
      EXPECT_NEAR(re, expected.real(), 1e-13) << c.commands << " point " << j;
      EXPECT_NEAR(im, expected.imag(), 1e-13) << c.commands << " point " << j;
      const std::complex<double> before = cubic(-1000.0 + double(c.first + j) * 100.0);
      EXPECT_NEAR(re, before.real(), 1e-13) << c.commands << " point " << j;
    }
  }
}

// The first-order phases of ft2d are those of phase on the spectrum ft2d leaves: along the
// rows as phase gives them, along the columns as phase gives them to the transpose.
TEST(TolvenkAxis, Ft2dPhasesAsPhaseDoes) {
  std::vector<std::complex<double>> fid;
  for (size_t r = 0; r < 8; ++r)
    for (size_t c = 0; c < 16; ++c)
      fid.push_back(std::polar(std::exp(-0.05 * double(c + r)), 0.7 * double(c) - 1.3 * double(r)));
  const std::string data = testing::simpson_file(fid, 8, 2000, 500, true);
  struct Case {
    const char *phased, *separate;
  };
  const Case cases[] = {
      {"ft2d 90 0 0 0", "ft2d\n  phase 90 0"},
      {"ft2d 90 30 0 0", "ft2d\n  phase 90 30"},
      {"ft2d 0 0 -120 0", "ft2d\n  transpose\n  phase -120 0\n  transpose"},
      {"setdomain 1 -States\n  ft2d 90 0 0 0", "setdomain 1 -States\n  ft2d\n  phase 90 0"},
  };
  for (const Case& c : cases) {
    std::string out[2];
    for (size_t i = 0; i < 2; ++i) {
      const std::string input =
          std::string("proc {\n  ") + (i ? c.separate : c.phased) + "\n  save out -matlab\n}\n";
      const qarvel_result result =
          run_tolvenk({{{"run.in", input}, {"data.fid", data}}, {"run.in", "data.fid"}, "", {}});
      ASSERT_EQ(result.status, 0) << input << ": " << result.err;
      out[i] = result.files.at("out.mat");
    }
    EXPECT_EQ(out[0], out[1]) << c.phased;
  }
}

// A processing command that refuses its data names its line (status 3) and nothing is saved.
TEST(TolvenkRefusals, EachNamesItsLine) {
  const std::string spectrum5 = "SIMP\nNP=5\nSW=1000\nTYPE=SPE\nDATA\n1 0\n-2 0\n3 0\n4 0\n5 0\nEND\n";
  const std::string fid4 = "SIMP\nNP=4\nSW=1000\nTYPE=FID\nDATA\n1 0\n2 0\n3 0\n4 0\nEND\n";
  const std::string point = "SIMP\nNP=1\nSW=1000\nTYPE=SPE\nDATA\n1 0\nEND\n";
  const std::string rows2 =
      "SIMP\nNP=4\nNI=2\nSW=1000\nSW1=500\nTYPE=SPE\nDATA\n1 0\n2 0\n3 0\n4 0\n1 1\n2 2\n3 3\n4 4\nEND\n";
  struct Case {
    const char* commands;
    const std::string& data;
    const char* message;  // after "At line <line> of run.in: "
    int line;
  };
  const Case cases[] = {
      {"shifthalf", spectrum5,
       "shifthalf can only be applied to data sets with an even number of points", 2},
      {"ft2d", fid4, "2D FT only valid for 2D data", 2},
      {"resample 8", point, "resample: a row of 1 point cannot be interpolated (3 or more needed)", 2},
      {"resample 8", fid4, "cannot (or rather won't!) resample time domain data", 2},
      {"extract 1:2 1", spectrum5, "extract: 1D data set but 2D extract", 2},
      {"extract 9", spectrum5, "Bad column index (9) when data set has 5 columns", 2},
      {"baselinecorrect 2,9", spectrum5, "Bad data point index (9) when data set has 5 data points", 2},
      {"ftindirect", fid4, "ftindirect - data set has no indirect dimension", 2},
      {"splitsincos", spectrum5, "splitsincos applied to data with odd number of columns", 2},
      {"apply sqrt -real", spectrum5,
       "apply sqrt: the function refuses these data (Invalid parameter: sqrt)", 2},
      {"sum\n  setdomain 1 -States", rows2,
       "setdomain -States and -noStates need an indirect dimension: the data set has none", 3},
      {"sum\n  setdomain 2 -time", rows2, "setdomain: dimension 2 but the data set has 1 dimension", 3},
      {"set -sw -5", fid4,
       "set -sw: spectral width must be a positive finite number with a finite dwell time (-5)", 2},
      {"set -sw 0", fid4,
       "set -sw: spectral width must be a positive finite number with a finite dwell time (0)", 2},
      {"set -sw1 1e-320", rows2,
       "set -sw1: spectral width must be a positive finite number with a finite dwell time "
       "(9.99989e-321)",
       2},
  };
  for (const Case& c : cases) {
    const std::string input = std::string("proc {\n  ") + c.commands + "\n  save out\n}\n";
    const qarvel_result result =
        run_tolvenk({{{"run.in", input}, {"data", c.data}}, {"run.in", "data"}, "", {}});
    EXPECT_EQ(result.status, 3) << c.commands;
    const std::string& err = result.err;
    const size_t last = err.rfind('\n', err.size() - 2);
    EXPECT_EQ(err.substr(last == std::string::npos ? 0 : last + 1),
              "At line " + std::to_string(c.line) + " of run.in: " + c.message + "\n")
        << c.commands << ": " << err;
    EXPECT_EQ(result.files.size(), 2u) << c.commands;
  }
}

// A spectral width whose dwell time is not a finite number is refused when the data set is
// read, from a SIMPSON file as from a MAT file's dt.
TEST(TolvenkRefusals, SpectralWidthWithoutDwellTime) {
  const std::string input = "proc {\n  ft\n  save out -ascii -scale\n}\n";
  const qarvel_result simpson = run_tolvenk(
      {{{"run.in", input}, {"data.fid", "SIMP\nNP=2\nSW=1e-320\nTYPE=FID\nDATA\n1 0\n1 0\nEND\n"}},
       {"run.in", "data.fid"},
       "",
       {}});
  EXPECT_EQ(simpson.status, 3);
  EXPECT_EQ(simpson.err, "Data file data.fid: spectral width has no finite dwell time (9.99989e-321)\n");
  EXPECT_EQ(simpson.files.size(), 2u);
  testing::TemporaryDirectory dir;
  {
    matlab_controller file(dir.file("made").c_str(), 4);
    file.write(List<complex>(2, complex(1.0)), "data");
    file.write(List<double>(1, 1e-320), "sw");
  }
  const qarvel_result mat = run_tolvenk(
      {{{"run.in", input}, {"data.mat", testing::read_bytes(dir.file("made.mat"))}}, {"run.in", "data.mat"}, "", {}});
  EXPECT_EQ(mat.status, 3);
  EXPECT_EQ(mat.err, "Data file data.mat: spectral width has no finite dwell time (9.99989e-321)\n");
  EXPECT_EQ(mat.files.size(), 2u);
}

// The extras of save hold finite numbers only: a sum or projection that overflows is
// refused as data that are not finite are (status 4), before any file is written.
TEST(TolvenkRefusals, ExtrasThatAreNotFinite) {
  const std::string rows =
      "SIMP\nNP=2\nNI=2\nSW=1000\nSW1=500\nTYPE=SPE\nDATA\n1e308 0\n1e308 0\n1e308 0\n1 0\nEND\n";
  struct Case {
    const char* flags;
    const char* where;
  };
  const Case cases[] = {{"-sum", "point 1 of -sum"},
                        {"-projection", "point 1 of -projection"},
                        {"-matlab -sum", "point 1 of -sum"},
                        {"-ascii -projection -sum", "point 1 of -sum"}};
  for (const Case& c : cases) {
    const std::string input = std::string("proc {\n  save out ") + c.flags + "\n}\n";
    const qarvel_result result =
        run_tolvenk({{{"run.in", input}, {"data.spe", rows}}, {"run.in", "data.spe"}, "", {}});
    EXPECT_EQ(result.status, 4) << c.flags;
    EXPECT_NE(result.err.find(std::string("\nAt line 2 of run.in: data set holds a value that is "
                                          "not a finite number (NaN or infinity) at ") +
                              c.where + ": not saved to out\n"),
              std::string::npos)
        << c.flags << ": " << result.err;
    EXPECT_EQ(result.files.size(), 2u) << c.flags;
  }
  // A dwell time of 1e303 s is a time axis beyond a double in microseconds.
  const qarvel_result axis = run_tolvenk(
      {{{"run.in", "proc {\n  save out -ascii -scale\n}\n"},
        {"data.fid", "SIMP\nNP=2\nSW=1e-303\nTYPE=FID\nDATA\n1 0\n1 0\nEND\n"}},
       {"run.in", "data.fid"},
       "",
       {}});
  EXPECT_EQ(axis.status, 4);
  EXPECT_EQ(axis.err,
            "At line 2 of run.in: data set holds a value that is not a finite number (NaN or "
            "infinity) at the axis of -scale: not saved to out\n");
  EXPECT_EQ(axis.files.size(), 2u);
  // In Qarvel: three rows of 0.75e308.
  qarvel_run run;
  run.files = {{"run.in",
                "spinsys {\n  nuclei 1H\n}\npar {\n  np 2\n  sw 1000\n  variable a {1,2,3}\n"
                "  start_operator I1x\n  detect_operator I1+\n}\n"
                "proc {\n  scale 1.5e308\n  save out -sum\n}\n"}};
  run.args = {"run.in"};
  const qarvel_result qarvel = run_qarvel(run);
  EXPECT_EQ(qarvel.status, 4) << qarvel.err;
  EXPECT_NE(qarvel.err.find("at point 1 of -sum: not saved to out\n"), std::string::npos) << qarvel.err;
  EXPECT_EQ(qarvel.files.size(), 1u);
}

// Qarvel saves its data with `save raw -matlab` and processes them; Tolvenk processes
// raw.mat with the same commands; both write `out`.
struct same_bytes_case {
  const char* what;
  const char* par;  // beside np, sw and the operators
  const char* processing;
};

TEST(TolvenkData, SameBytesAsQarvelProcessingItsOwnData) {
  const same_bytes_case cases[] = {
      {"1D FID", "", "  addlb 200\n  zerofill 2\n  ft\n  phase 0 30\n"},
      {"2D data set", "  ni 4\n  sw1 8000\n",
       "  addlb 200 0.5\n  zerofill 2\n  ft\n  phase 10 30\n  transpose\n"},
  };
  for (const same_bytes_case& c : cases) {
    const std::string spinsys =
        "spinsys {\n  nuclei 13C\n  proton_frequency 400e6\n  shift 1 20p 100p 0.5\n}\n";
    const std::string par = std::string("par {\n  np 64\n  sw 10000\n") + c.par +
                            "  crystal_file zcw:17\n  start_operator I1x\n  detect_operator I1+\n}\n";
    const std::string simulation =
        spinsys + par + "proc {\n  save raw -matlab\n" + c.processing + "  save out -simpson\n}\n";
    const qarvel_result qarvel = run_qarvel({{{"sim.in", simulation}}, {"sim.in"}, "", {}});
    ASSERT_EQ(qarvel.status, 0) << c.what << ": " << qarvel.err;
    ASSERT_EQ(qarvel.files.count("raw.mat"), 1u) << c.what;
    ASSERT_EQ(qarvel.files.count("out"), 1u) << c.what;
    const std::string processing =
        std::string("proc {\n") + c.processing + "  save out -simpson\n}\n";
    const qarvel_result tolvenk = run_tolvenk(
        {{{"proc.in", processing}, {"raw.mat", qarvel.files.at("raw.mat")}}, {"proc.in", "raw.mat"}, "", {}});
    EXPECT_EQ(tolvenk.status, 0) << c.what << ": " << tolvenk.err;
    EXPECT_EQ(tolvenk.err, "") << c.what;
    ASSERT_EQ(tolvenk.files.count("out"), 1u) << c.what;
    EXPECT_EQ(tolvenk.files.at("out"), qarvel.files.at("out")) << c.what;
    // The spectrometer frequency of 13C at 400 MHz, in MHz, made it through raw.mat.
    EXPECT_NE(qarvel.files.at("out").find("=100.574451352\n"), std::string::npos) << c.what;
  }
}

}  // namespace Tolvenk_test
}  // namespace korvex
