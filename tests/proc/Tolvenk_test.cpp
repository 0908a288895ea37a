// The processing program run as a whole where a case folder cannot show it: the version
// date, a -noexecute run that writes nothing, long data paths, MAT data sets made by the test,
// and the same processing run inside Qarvel and by Tolvenk on the data Qarvel saved.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "korvex/List"
#include "korvex/Matrix"
#include "korvex/complex"
#include "korvex/matlab_controller"
#include "proc/StartUp.h"
#include "sim/input/ChangeList.h"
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
      {"save big -ascii -scale", "Write failed: could not write 'big'\n"},
      {"save big.mat -matlab", "Write failed: could not write 'big.mat'\n"},
      {"save big.spe -simpson", "Write failed: could not write 'big.spe'\n"},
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
            "Couldn't open data set: data.fid (use verbose -general for more information)\n");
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
            "At line 1 of run.in: Spectral width not determined from data set.  Must be set "
            "explicitly in par block with sw\n");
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
