// The simulation program run as a whole: news and version, the input name and qualifier,
// the -noexecute listing, runs that end early, the resource report, save failures and
// overwrite protection.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "sim/driver/News.h"
#include "tests/korvex/fork_testing.h"
#include "tests/sim/qarvel_testing.h"

namespace korvex {
namespace Qarvel_test {

using testing::qarvel_result;
using testing::qarvel_run;
using testing::run_qarvel;

// The first echo shows what the program made of the input's name and qualifier. The second comes
// from the finalise block, so its "done" proves that the run got to its end.
const char* const echo_names =
    "par {\n  np 2\n  echo name=$name qualifier=$qualifier\n}\nfinalise {\n  echo done\n}\n";

// No missing.in is created, so any attempt to open the input would show up as an error or a
// different status. The empty file map also shows that nothing was written.
TEST(QarvelProgram, NewsIsPrintedWithoutReadingTheInput) {
  const qarvel_result result = run_qarvel({{}, {"-news", "missing.in"}, "", {}});
  EXPECT_EQ(result.out, std::string("Recent changes:\n") + change_list);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(result.files.empty());
}

// The first entry's date, day/month/year, as year.month.day with two digits each.
std::string expected_version() {
  // At most one leading blank, then the numbers between '/'.
  const std::string text = change_list;
  // The offset keeps a leading blank out of the day's digits. In " 1/2/3" the day starts at index
  // 1, and the first '/' is then at index 2.
  const size_t start = text[0] == ' ' ? 1 : 0;
  const size_t first = text.find('/', start), second = text.find('/', first + 1);
  EXPECT_TRUE(first != std::string::npos && second != std::string::npos);
  // The conversion of the year stops at the first character that is not a digit, so the entry's
  // text may follow directly: "25/12/09 Christmas" gives 25, 12 and 9. Base 10 is the default of
  // stoi, so "09" is not read as octal.
  const int day = std::stoi(text.substr(start, first - start));
  const int month = std::stoi(text.substr(first + 1, second - first - 1));
  const int year = std::stoi(text.substr(second + 1));
  char line[64];
  // The order is turned round and each number padded to two digits, so 25/12/09 becomes 09.12.25.
  std::snprintf(line, sizeof line, "%02d.%02d.%02d\n", year, month, day);
  return std::string(line) +
         "Minimiser: korvex's own (no Minuit)\t  Periodic basis sets: Yes\n"
         "Optimised matrix ops: OpenBLAS\t  Parallel system: Worker processes\n"
         "Optimised complex type: Yes\t  Natural offset sign: Yes\n";
}

// The expected text is worked out from the change list itself, so a new first entry changes both
// sides and needs no edit here.
TEST(QarvelProgram, VersionComesFromTheFirstDateOfTheChangeList) {
  const qarvel_result result = run_qarvel({{}, {"-version"}, "", {}});
  EXPECT_EQ(result.out, expected_version());
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
}

// Fixed change lists check the parsing apart from the real one. The version line is eight
// characters and a newline, hence the split at 9: substr(0, 9) is the date and substr(9) the build
// lines. The third list ends right after the year, so text behind the date is not required.
TEST(QarvelProgram, VersionLinesOfAChangeList) {
  EXPECT_EQ(version_lines("25/12/09 Christmas release\n").substr(0, 9), "09.12.25\n");
  EXPECT_EQ(version_lines(" 1/2/3 one-digit numbers\n").substr(0, 9), "03.02.01\n");
  EXPECT_EQ(version_lines("25/12/09").substr(9),
            "Minimiser: korvex's own (no Minuit)\t  Periodic basis sets: Yes\n"
            "Optimised matrix ops: OpenBLAS\t  Parallel system: Worker processes\n"
            "Optimised complex type: Yes\t  Natural offset sign: Yes\n");
  // These fail in different ways: no text at all, words before the first number, and a date with
  // only one '/'. All must end in the same message.
  for (const char* broken : {"", "Christmas 25/12/09", "25/12 only two"}) {
    try {
      // A return from this call is itself the failure, which is why ADD_FAILURE follows it
      // directly. An exception of another type passes the handler and is reported by the test
      // framework.
      version_lines(broken);
      ADD_FAILURE() << "no exception for '" << broken << "'";
    } catch (const Failed& exc) {
      EXPECT_STREQ(exc.what(), "Failed to parse data from NEWS") << broken;
    }
  }
}

TEST(QarvelProgram, NameAndQualifierOfTheInput) {
  // The directory part is 100 + 1 + 100 + 1 = 202 characters and the stem adds 110, making 312.
  // Splitting it up keeps each single name short enough for common file systems, where one name
  // may have 255 bytes.
  const std::string directory = std::string(100, 'a') + "/" + std::string(100, 'b') + "/";
  const std::string long_stem = directory + std::string(110, 'c');
  // Guards the purpose of the long case: if the pieces above are shortened, the test stops here
  // and does not quietly check an ordinary path.
  ASSERT_GT(long_stem.size(), 300u);
  struct Case {
    const char* what;
    std::string file;
    std::vector<std::string> args;
    std::string stdin_text;
    std::string out;
  };
  // The expected name is the input name less one final ".in", with the qualifier appended: run.in
  // with "_b" gives run_b, and x.in.in gives x.in. An input called just ".in" leaves an empty
  // name, which still has to count as defined for the echo to work.
  const Case cases[] = {
      {"qualified", "run.in", {"-qualify", "_b", "run.in"}, "", "name=run_b qualifier=_b\n"},
      {"second qualifier wins",
       "run.in",
       {"-qualify", "_a", "-qualify", "_b", "run.in"},
       "",
       "name=run_b qualifier=_b\n"},
      {"only the last .in goes", "x.in.in", {"x.in.in"}, "", "name=x.in qualifier=\n"},
      {"no suffix", "plain", {"plain"}, "", "name=plain qualifier=\n"},
      {"just .in", ".in", {".in"}, "", "name= qualifier=\n"},
      {"long path kept whole",
       long_stem + ".in",
       {"-qualify", "_long", long_stem + ".in"},
       "",
       "name=" + long_stem + "_long qualifier=_long\n"},
  };
  // The same input text is stored under each case's file name, so differences in the output come
  // from the arguments and the name alone.
  for (const Case& c : cases) {
    const qarvel_result result = run_qarvel({{{c.file, echo_names}}, c.args, c.stdin_text, {}});
    EXPECT_EQ(result.out, c.out + "done\n") << c.what;
    EXPECT_EQ(result.status, 0) << c.what << ": " << result.err;
  }
}

// With "-" as the input name the text comes from standard input, so there is nothing to derive
// $name from, while $qualifier is still set by its option.
TEST(QarvelProgram, StandardInputHasAQualifierButNoName) {
  const qarvel_result qualified =
      run_qarvel({{}, {"-qualify", "_q", "-"}, "par {\n np 2\n echo [$qualifier]\n}\n", {}});
  EXPECT_EQ(qualified.out, "[_q]\n");
  EXPECT_EQ(qualified.status, 0) << qualified.err;
  const qarvel_result named = run_qarvel({{}, {"-"}, "par {\n np 2\n echo $name\n}\n", {}});
  EXPECT_EQ(named.status, 3);
  EXPECT_EQ(named.err.rfind("At line 3 of <stdin>: variable name not defined\n", 0), 0u)
      << named.err;
}

// A variable in a processing command's text is substituted when the command runs, after the
// input was read: the error names the command's line, and the run saves nothing.
TEST(QarvelProgram, UndefinedVariableOfARunningCommandNamesItsLine) {
  const std::string input =
      "par {\n  np 4\n  sw 1000\n  variable scale 2.5\n}\n"
      "proc {\n  echo scale=$scale\n  save $(name)_$(nosuch) -simpson\n}\n";
  const qarvel_result result = run_qarvel({{{"run.in", input}}, {"run.in"}, "", {}});
  EXPECT_EQ(result.status, 3);
  // The echo before the failing save has already printed, which shows that substitution waits for
  // each command's turn.
  EXPECT_EQ(result.out, "scale=2.5\n");
  EXPECT_EQ(result.err.rfind("At line 8 of run.in: variable nosuch not defined\n"
                             "Currently defined user-defined variables: scale\n",
                             0),
            0u)
      << result.err;
  // The one file left is the input. On failure the last name in the map's order is printed as a
  // hint of what was written.
  EXPECT_EQ(result.files.size(), 1u) << result.files.rbegin()->first;
}

// A back-quoted command with variables runs again at each row, after the input was read: an
// undefined variable or a failing command names the line of the value, and nothing is saved.
TEST(QarvelProgram, BackQuotedCommandAtALaterRowNamesItsLine) {
  struct Case {
    const char* name;
    const char* command;
    const char* out;
    const char* err;
  };
  // In the second case k is 1 at the first row, so "test 1 = 1" succeeds and echo gives m=5. At
  // the second row "test 2 = 1" fails, && skips the echo, and the command returns no number. The
  // row 1 line in the output proves that the failure came only on the later evaluation.
  const Case cases[] = {
      {"undefined variable", "echo $j 0", "",
       "At line 8 of run.in: variable j not defined\nCurrently defined user-defined variables: k m\n"},
      {"command fails at the second row", "test $k = 1 && echo 5", "row 1: m=5\n",
       "At line 8 of run.in: `` expression (test 2 = 1 && echo 5) failed or didn't return simple "
       "number\n"},
  };
  for (const Case& c : cases) {
    const std::string input = std::string("spinsys {\n  nuclei 1H\n}\npar {\n  np 2\n  sw 1000\n") +
                              "  variable k {1,2}\n  variable m `" + c.command +
                              "`\n  start_operator I1x\n  detect_operator I1+\n}\n"
                              "pulseq {\n  echo row $k: m=$m\n  acq\n}\n";
    const qarvel_result result = run_qarvel({{{"run.in", input}}, {"run.in"}, "", {}});
    EXPECT_EQ(result.status, 3) << c.name;
    EXPECT_EQ(result.out, c.out) << c.name;
    EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << c.name << ": " << result.err;
    EXPECT_EQ(result.files.size(), 1u) << c.name << ": " << result.files.rbegin()->first;
  }
}

// An acquisition that cannot be synchronised is integrated point by point in steps of at
// most maxdt: a maxdt that would cut it into more steps than can be counted is refused at
// its line, whether the dwell is shorter than the rotor period or longer.
TEST(QarvelProgram, PointByPointAcquisitionBeyondTheStepLimitNamesMaxdt) {
  struct Case {
    const char* name;
    const char* rates;
    const char* err;
  };
  // The quoted times are three dwells, the gaps between the 4 points. At sw 10000 the dwell is 100
  // us, giving 300 us against a rotor period of 1/128 s, or 7812.5 us. At sw 128 the dwell is
  // 7812.5 us, giving 23437.5 us against a period of 100 us. Dividing by 1e-300 us gives the step
  // counts, far above the largest 32-bit signed integer.
  const Case cases[] = {
      {"dwell below the rotor period", "  sw 10000\n  spin_rate 128\n",
       "At line 9 of run.in: acquisition over 300 us would take 3e+302 time steps of maxdt "
       "(1e-300 us), more than 2147483647\n"},
      {"dwell above the rotor period", "  sw 128\n  spin_rate 10000\n",
       "At line 9 of run.in: acquisition over 23437.5 us would take 2.34375e+304 time steps of "
       "maxdt (1e-300 us), more than 2147483647\n"},
  };
  for (const Case& c : cases) {
    const std::string input = std::string("spinsys {\n  nuclei 1H\n  channels 1H\n}\npar {\n  np 4\n") +
                              c.rates +
                              "  maxdt 1e-300\n  start_operator I1x\n  detect_operator I1+\n"
                              "  delay 7\n  store f0\n}\npulseq {\n  acq 0 f0\n}\n";
    const qarvel_result result = run_qarvel({{{"run.in", input}}, {"run.in"}, "", {}});
    EXPECT_EQ(result.status, 3) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    // The search starts at the character before the final newline and so finds the end of the line
    // before the last. Only the last line is compared, leaving room for other messages ahead of
    // it. With a single line the result is npos and the text is taken from 0.
    const size_t last_line = result.err.rfind('\n', result.err.size() - 2);
    EXPECT_EQ(result.err.substr(last_line == std::string::npos ? 0 : last_line + 1), c.err) << c.name;
    EXPECT_EQ(result.files.size(), 1u) << c.name << ": " << result.files.rbegin()->first;
  }
}

// A do loop whose body a second pass would not change (propfor 0, with a fragment or
// without, rotor_angle, timeadjust --absolute) runs it once, however many passes it is
// given: a billion passes end at once with the FID of one pass. A body that takes time runs
// every pass: two passes of propfor 0 and propfor 250 give the FID of propfor 500.
TEST(QarvelProgram, LoopOfDirectivesThatDoNothingRunsThemOnce) {
  // The head stops inside the pulseq block. Each run adds its own directives, then the acquisition
  // and the closing brace, so the two inputs of a case differ only in those directives.
  const std::string head =
      "spinsys {\n  nuclei 1H\n  channels 1H\n  shift 1 100\n}\n"
      "par {\n  np 4\n  sw 1000\n  start_operator I1x\n  detect_operator I1+\n"
      "  pulse 1 1e5 x\n  delay 9\n  store fp\n}\npulseq {\n";
  struct Case {
    const char* name;
    const char* program;
    const char* reference;
  };
  // The reference is the equivalent sequence without a loop. It is empty where the loop does
  // nothing, and for the timed body it is 2 x 250 = 500 in one propfor.
  const Case cases[] = {
      {"a billion passes of nothing", "  do 1000000000\n    propfor 0 fp\n    propfor 0\n  end do\n",
       ""},
      {"a billion passes of settings",
       "  do 1000000000\n    rotor_angle 10\n    timeadjust 5 --absolute\n  end do\n",
       "  rotor_angle 10\n  timeadjust 5 --absolute\n"},
      {"two passes that take time", "  do 2\n    propfor 0\n    propfor 250\n  end do\n",
       "  propfor 500\n"},
  };
  for (const Case& c : cases) {
    const qarvel_result looped =
        run_qarvel({{{"run.in", head + c.program + "  acq\n}\n"}}, {"run.in"}, "", {}});
    const qarvel_result reference =
        run_qarvel({{{"run.in", head + c.reference + "  acq\n}\n"}}, {"run.in"}, "", {}});
    EXPECT_EQ(looped.status, 0) << c.name << ": " << looped.err;
    // There is no save command, so run.fid is the automatic save, named after the input. The
    // assertion comes first because at() throws when the file is missing.
    ASSERT_EQ(looped.files.count("run.fid"), 1u) << c.name;
    // Comparing the files as text makes any difference in the FID count, with no tolerance for
    // rounding.
    EXPECT_EQ(looped.files.at("run.fid"), reference.files.at("run.fid")) << c.name;
  }
}

// Channels comes before nuclei here, an order a real run refuses with "channels called before spin
// system". Status 0 therefore shows that the blocks are only listed. Values keep their spelling,
// so 1e4 is not turned into 10000, and the indentation becomes a tab.
TEST(QarvelProgram, NoexecuteListsTheBlocksAndWritesNothing) {
  const std::string input =
      "spinsys {\n  channels 1H\n  nuclei 1H 1H\n}\npar {\n  np 4\n  sw 1e4\n}\n"
      "finalise {\n  save out\n}\n";
  const qarvel_result result = run_qarvel({{{"run.in", input}}, {"-noexecute", "run.in"}, "", {}});
  EXPECT_EQ(result.out,
            "spinsys {\n\tchannels 1H\n\tnuclei 1H 1H\n}\npar {\n\tnp 4\n\tsw 1e4\n}\n"
            "finalise {\n\tsave out\n}\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  // Only run.in is left, so the save of the finalise block was listed and not carried out.
  EXPECT_EQ(result.files.size(), 1u);
}

// An input that sets parameters but gives no work is no error: the message is a warning and the
// status stays 0.
TEST(QarvelProgram, ParOnlyInputHasNothingToDo) {
  const qarvel_result result =
      run_qarvel({{{"run.in", "par {\n  np 16\n  sw 1000\n}\n"}}, {"run.in"}, "", {}});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Warning: nothing to do - terminating!\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.files.size(), 1u);
}

// One proton without interactions: a constant FID of 0.5.
const char* const proton =
    "spinsys {\n  nuclei 1H\n  channels 1H\n}\npar {\n  np 4\n  sw 1000\n%s  start_operator "
    "I1x\n  detect_operator I1+\n}\nproc {\n%s}\n";

// The par text lands after the sw line and the proc text inside the proc block. Both must bring
// their own indentation and a newline on each line, and either may be empty. The result has to fit
// in 511 characters, as snprintf cuts off anything longer without a sign.
std::string proton_input(const char* par, const char* proc) {
  char text[512];
  std::snprintf(text, sizeof text, proton, par, proc);
  return text;
}

TEST(QarvelProgram, ProcessingWithoutSaveWarnsAndWritesNothing) {
  // The automatic save is for inputs without processing commands.
  const qarvel_result result =
      run_qarvel({{{"run.in", proton_input("", "  ft\n")}}, {"run.in"}, "", {}});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err,
            "Warning: no save command in processing.  This is probably a mistake! (future "
            "warnings of this type suppressed)\n");
  EXPECT_EQ(result.files.size(), 1u);
}

// 1e308 is still a finite double, the largest being about 1.8e308, so the input is accepted and
// the overflow arises during the calculation. The message names point 2 because it gives the first
// bad value, point 1 being finite. The refusal ends in status 4, as failed saves do, not the 3 of
// input errors.
TEST(QarvelProgram, ResultThatIsNotFiniteIsNotSaved) {
  // An anisotropy of 1e308 Hz overflows; the save of the proc block refuses the result.
  const std::string input =
      "spinsys {\n  nuclei 13C\n  proton_frequency 400e6\n  shift 1 10 1e308 0.5\n}\npar {\n"
      "  np 16\n  sw 50000\n  crystal_file zcw:3\n  start_operator I1x\n  detect_operator "
      "I1+\n}\nproc {\n  save out.fid\n}\n";
  const qarvel_result result = run_qarvel({{{"run.in", input}}, {"run.in"}, "", {}});
  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(result.err,
            "At line 14 of run.in: data set holds a value that is not a finite number (NaN or "
            "infinity) at row 1, point 2: not saved to out.fid\n");
  EXPECT_EQ(result.files.size(), 1u);
}

TEST(QarvelProgram, StatesFt2dSavesOneAxisEntryPerRow) {
  // 8 rows of States data, 4 increments of a cosine and a sine row: ft2d leaves 4 rows.
  const qarvel_result result = run_qarvel(
      {{{"run.in", proton_input("  ni 8 2\n  sw1 1000\n", "  ft2d\n  save st -ascii -scale\n")}},
       {"run.in"},
       "",
       {}});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // The peak is in the third row and third column, at 0 Hz on both axes. The values agree with a
  // constant 0.5 transformed with the first point halved in each dimension: 0.5 + 1 + 1 + 1 = 3.5
  // at zero frequency and -0.5 elsewhere. That gives 0.5 x 3.5 x 3.5 = 6.125 at the peak, 0.5 x
  // 3.5 x -0.5 = -0.875 along its row and column, and 0.125 in the rest.
  EXPECT_EQ(result.files.at("st"),
            "0.125 0 0.125 0 -0.875 0 0.125 0 \n0.125 0 0.125 0 -0.875 0 0.125 0 \n"
            "-0.875 0 -0.875 0 6.125 0 -0.875 0 \n0.125 0 0.125 0 -0.875 0 0.125 0 \n");
  // The row axis has 4 entries, not 8, because each pair of States rows becomes one. Its step is
  // sw1 / 4 = 250 Hz. The point axis has the same numbers since np is 4 and sw is 1000 too.
  EXPECT_EQ(result.files.at("st_scale1"), "-500\n-250\n0\n250\n");
  EXPECT_EQ(result.files.at("st_scale"), "-500\n-250\n0\n250\n");
}

// -verbose lists every system variable; cputime, the CPU time so far, is the one line whose
// value differs from run to run: it must be a number of seconds, and is compared as <t>.
TEST(QarvelProgram, VerboseListingAndWarningTotals) {
  const qarvel_result result = run_qarvel(
      {{{"run.in", "par {\n  np 2\n  variable unused 3\n}\nfinalise {\n  echo finalised\n}\n"}},
       {"-verbose", "run.in"},
       "",
       {}});
  EXPECT_EQ(result.status, 0);
  // This one warning is also what the total at the end of the listing counts.
  EXPECT_EQ(result.err, "Warning: Variable defined but not directly used: unused\n");
  std::string out = result.out;
  const size_t start = out.find("\ncputime=");
  ASSERT_NE(start, std::string::npos) << out;
  // 9 is the length of "\ncputime=", so value is where the number starts. The search for the
  // suffix begins there, so that it finds the end of this very line's value.
  const size_t value = start + 9, end = out.find(" (function)\n", value);
  ASSERT_NE(end, std::string::npos) << out;
  char* stop = nullptr;
  // strtod leaves stop at the first character it cannot use. Requiring that to be the start of "
  // (function)" proves that the whole value is a number, with no unit or stray text.
  const double seconds = std::strtod(out.c_str() + value, &stop);
  EXPECT_EQ(stop, out.c_str() + end) << out.substr(value, end - value);
  EXPECT_GE(seconds, 0.0);
  // The replacement comes after the checks on the number, as it changes the length of the text and
  // so the offsets behind it.
  out.replace(value, end - value, "<t>");
  EXPECT_EQ(out,
            "Data set dimensions: 1\n"
            "Acquisition dimensions: 1\n"
            "Total number of rows: 1\n"
            "Finalisation (finalise):\n"
            "echo finalised\n"
            "\n"
            "\n"
            "\n"
            "Standard variables:\n"
            "alpha=0 (real) [sum]\n"
            "beta=0 (real) [sum]\n"
            "cputime=<t> (function)\n"
            "eigenvalue=-10000 (integer)\n"
            "eigenvalues=-10000 (const integer)\n"
            "gamma=0 (real) [sum]\n"
            "gamma_angles=0 (const integer)\n"
            "histogram_gaussianfraction=0 (real)\n"
            "histogram_linewidth=0 (real)\n"
            "i_evaluation=0 (integer)\n"
            "i_orientation=0 (integer) [sum]\n"
            "name=run (string)\n"
            "ni=0 (const integer)\n"
            "noiselevel=0 (real)\n"
            "np=2 (const integer)\n"
            "observe_frequency=0 (real)\n"
            "pi=3.1416 (const real)\n"
            "powderquality=0 (integer)\n"
            "proton_frequency=0 (const real)\n"
            "qualifier= (string)\n"
            "rotor_angle=54.736 (const real)\n"
            "sideband=-10000 (integer)\n"
            "spin_rate=0 (const real)\n"
            "sw=0 (const real)\n"
            "sw1=0 (const real)\n"
            "time_resolution=0 (real)\n"
            "weight_orientation=1 (real) [sum]\n"
            "\n"
            "User variable definitions:\n"
            "unused = 3 (const, unused)\n"
            "\n"
            "Incrementing evaluation index to 1\n"
            "finalised\n"
            "\n"
            "Total warnings: 1 \tMajor: 0\n");
}

// The rest of the line after the first occurrence of prefix; empty when absent.
std::string line_after(const std::string& text, const std::string& prefix) {
  // Callers start the prefix with a newline to tie it to the beginning of a line. Without that,
  // the same words in the middle of a line could match first.
  const size_t place = text.find(prefix);
  if (place == std::string::npos) return "";
  const size_t start = place + prefix.size();
  // If no newline follows, find gives npos, the length becomes huge and substr stops at the end of
  // the text.
  return text.substr(start, text.find('\n', start) - start);
}

TEST(QarvelProgram, ProfileReportListsWhatTheRunHad) {
  const qarvel_result result =
      run_qarvel({{{"run.in", "par {\n  np 2\n}\nfinalise {\n  save out\n}\n"}},
                  {"-verbose:profile", "run.in"},
                  "",
                  {}});
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string& out = result.out;
  // The report must be the very start of the output. Both heading lines in direct succession also
  // show that no item is listed under internal functions.
  EXPECT_EQ(out.rfind("\nInternal functions\nInternal timers\n", 0), 0u) << out;
  EXPECT_NE(out.find("\nSimulation set up: <negligible>\n"), std::string::npos) << out;
  const std::string global = line_after(out, "\nInitialise/global: ");
  // A measured time ends in its unit, of which 's' is the last letter. The test for emptiness has
  // to come first, because back() on an empty string is undefined.
  EXPECT_TRUE(!global.empty() && global.back() == 's' && global != "<negligible>") << out;
  const size_t save = out.find("\nFinalise processing\nsave out: ");
  ASSERT_NE(save, std::string::npos) << out;
  // save points at the newline before the heading, so 1 is added to step over it. The search then
  // starts behind "save out: " and finds the end of that line, whatever time it shows.
  const size_t line_end = out.find('\n', save + 1 + std::strlen("Finalise processing\nsave out: "));
  // Three newlines mean that the item's line ends and two blank lines follow, so the save is the
  // last item of its section.
  EXPECT_EQ(out.substr(line_end, 3), "\n\n\n") << out;
  // A run without a pulse sequence or processing must leave these sections out altogether, not
  // print them empty.
  for (const char* absent : {"Pulse sequence", "Sequence fragments", "Cycled sequences",
                             "Per-row processing", "Per-calculation processing"})
    EXPECT_EQ(out.find(absent), std::string::npos) << absent;
  EXPECT_NE(out.find("\nGlobal propagator cache: 0 M\nTotal accounted-for memory: 0 M\n\n"
                     " ---- Low level allocation ---\nMemory allocated to complex matrices: "),
            std::string::npos)
      << out;
  const size_t maximum = out.find("\nMaximum memory allocated by system to process: ");
  ASSERT_NE(maximum, std::string::npos) << out;
  // The search starts past the newline that opens the heading, so the next one ends the memory
  // line. It has to be the last character of the output, which makes this the report's final line.
  EXPECT_EQ(out.find('\n', maximum + 1), out.size() - 1) << out;
  EXPECT_EQ(out.substr(out.size() - 3), " M\n") << out;
}

// Under the profile, the set-up of every orientation of a powder run is timed.
TEST(QarvelProgram, ProfileTimesThePowderSetUp) {
  // Parallel execution is switched off because the profile of a run with workers covers the
  // control thread only, and the set-up times of the orientations would then be missing from it.
  const std::string input =
      "spinsys {\n  nuclei 13C\n  shift 1 2000 5000 0.3\n}\n"
      "par {\n  np 16\n  sw 50000\n  crystal_file zcw:12\n  start_operator I1x\n"
      "  detect_operator I1+\n}\n";
  const qarvel_result result =
      run_qarvel({{{"run.in", input}}, {"-verbose:profile", "-disable:parallel", "run.in"}, "", {}});
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string setup = line_after(result.out, "\nSimulation set up: ");
  EXPECT_TRUE(!setup.empty() && setup.back() == 's' && setup != "<negligible>") << result.out;
}

// With the verbose level raised (-debug) the profile adds the summary report after every
// orientation: its section totals, then the cache, allocator and system lines, without the
// heading, the item lines or the table of the full report that ends the run.
TEST(QarvelProgram, ProfileAfterEveryOrientation) {
  // The crystal file zcw:2 gives three orientations, which is why reports 1 to 3 are expected
  // later and a fourth is not.
  const std::string input =
      "spinsys {\n  nuclei 13C\n  shift 1 2000 5000 0.3\n}\n"
      "par {\n  np 4\n  sw 50000\n  crystal_file zcw:2\n  start_operator I1x\n"
      "  detect_operator I1+\n}\n";
  const qarvel_result plain =
      run_qarvel({{{"run.in", input}}, {"-verbose:profile", "-disable:parallel", "run.in"}, "", {}});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out.find("Resource profile after orientation"), std::string::npos) << plain.out;
  const qarvel_result debug = run_qarvel(
      {{{"run.in", input}}, {"-debug", "-verbose:profile", "-disable:parallel", "run.in"}, "", {}});
  EXPECT_EQ(debug.status, 0) << debug.err;
  const std::string& out = debug.out;
  // This pair of heading lines marks the full report. The summaries have "Internal timers: " with
  // a total on the same line, so they cannot match it.
  const size_t full = out.find("\nInternal functions\nInternal timers\n");
  ASSERT_NE(full, std::string::npos) << out;
  // full is the newline before the heading and full + 1 its first letter. Starting at full + 2
  // skips this occurrence, so another hit would be a second report.
  EXPECT_EQ(out.find("Internal functions", full + 2), std::string::npos) << "one full report";
  // Each search starts behind the heading found before it, so the reports must come in the order
  // of their orientations as well as be present.
  size_t from = 0;
  for (int k = 1; k <= 3; k++) {
    const std::string heading =
        "Resource profile after orientation " + std::to_string(k) + "\nInternal timers: ";
    const size_t at = out.find(heading, from);
    ASSERT_NE(at, std::string::npos) << k << '\n' << out;
    ASSERT_LT(at, full) << k;
    // A summary ends at the next heading or, for the last one, at the full report. When there is
    // no further heading find returns npos, the largest value, and min picks full.
    const size_t next = std::min(out.find("Resource profile after orientation", at + 1), full);
    const std::string report = out.substr(at, next - at);
    EXPECT_NE(report.find("\nPulse sequence: "), std::string::npos) << report;
    EXPECT_NE(report.find("\nGlobal propagator cache: "), std::string::npos) << report;
    EXPECT_NE(report.find("\nMaximum memory allocated by system to process: "), std::string::npos)
        << report;
    // These belong to the full report. Looking for them only in the cut-out piece matters, since
    // the whole output does contain a full report.
    for (const char* absent : {"Simulation set up:", "\nacq:", "Profile by summation index"})
      EXPECT_EQ(report.find(absent), std::string::npos) << absent << '\n' << report;
    from = at + 1;
  }
  EXPECT_EQ(out.find("Resource profile after orientation 4"), std::string::npos) << out;
}

// Workers are counted in the profile; one process is a serial run, without a controller.
TEST(QarvelProgram, ProfileWithWorkersWarnsThatOnlyTheControllerIsCounted) {
  // Workers need shared memory. Where the system refuses it, the reason is shown and the test
  // skipped, as its result would say nothing about the program.
  if (const std::string refusal = testing::shared_memory_refusal(); !refusal.empty())
    GTEST_SKIP() << refusal;
  const std::string warning =
      "T1: Warning: verbose profile of limited use with parallel execution; stats returned "
      "from control thread only\n";
  // The fourth field of the run sets environment variables. QARVEL_NUM_CORES fixes the number of
  // processes, so the outcome does not depend on the machine: 2 brings the warning, 1 must leave
  // standard error empty.
  for (const auto& [cores, err] : {std::pair<const char*, std::string>{"2", warning}, {"1", ""}}) {
    const qarvel_result result =
        run_qarvel({{{"run.in", "par {\n  np 2\n}\nfinalise {\n  echo done\n}\n"}},
                    {"-verbose:profile", "run.in"},
                    "",
                    {{"QARVEL_NUM_CORES", cores}}});
    EXPECT_EQ(result.status, 0) << cores << ": " << result.err;
    EXPECT_EQ(result.err, err) << cores;
  }
}

// The profile warning serves as the sign that workers were started, since the output "done" would
// be the same either way. Both runs carry the same options and differ only in whether -qualify
// comes ahead of them.
TEST(QarvelProgram, FirstPassStopsAtTheQualifierArgument) {
  // Unlike the test before, no core count is set here, so the machine itself must offer two
  // processors for workers to be expected.
  if (::sysconf(_SC_NPROCESSORS_ONLN) < 2) GTEST_SKIP() << "needs two processor cores";
  if (const std::string refusal = testing::shared_memory_refusal(); !refusal.empty())
    GTEST_SKIP() << refusal;
  const std::string input = "par {\n  np 2\n}\nfinalise {\n  echo done\n}\n";
  const std::string profile_warning =
      "T1: Warning: verbose profile of limited use with parallel execution; stats returned "
      "from control thread only\n";
  // Seen by the first pass: parallel is enabled when the workers are set up.
  const qarvel_result enabled =
      run_qarvel({{{"run.in", input}}, {"-enable:parallel", "-verbose:profile", "run.in"}, "", {}});
  EXPECT_EQ(enabled.status, 0) << enabled.err;
  EXPECT_EQ(enabled.err, profile_warning);
  // After -qualify's argument only the second pass sees it: no workers.
  const qarvel_result late =
      run_qarvel({{{"run.in", input}},
                  {"-qualify", "_q", "-enable:parallel", "-verbose:profile", "run.in"},
                  "",
                  {}});
  // The late option is still accepted and the run succeeds. It only comes too late to have an
  // effect on the workers.
  EXPECT_EQ(late.status, 0) << late.err;
  EXPECT_EQ(late.err, "");
}

// The unused variable is a harmless source of one warning. -silent hides it unless -debug is given
// as well, while -nochecks removes it in either case, and the status stays 0 throughout.
TEST(QarvelProgram, WarningPolicyOfDebugNochecksAndSilent) {
  const std::string input = "par {\n  np 2\n  variable unused 3\n}\nfinalise {\n  echo done\n}\n";
  const std::string unused = "Warning: Variable defined but not directly used: unused\n";
  struct Case {
    std::vector<std::string> flags;
    bool printed;
  };
  const Case cases[] = {
      {{}, true},
      {{"-silent"}, false},
      {{"-nochecks"}, false},
      {{"-silent", "-nochecks"}, false},
      {{"-debug", "-silent"}, true},
      {{"-debug", "-nochecks", "-silent"}, false},  // -nochecks skips the check itself
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.flags;
    args.push_back("run.in");
    const qarvel_result result = run_qarvel({{{"run.in", input}}, args, "", {}});
    EXPECT_EQ(result.status, 0) << c.flags.size() << ": " << result.err;
    // The comparison of two truth values covers both directions: the warning must be there when
    // printed is true and must be missing when it is false.
    EXPECT_EQ(result.err.find(unused) != std::string::npos, c.printed)
        << c.flags.size() << ": " << result.err;
  }
}

TEST(QarvelProgram, FailedSaveEndsWithStatusFourAndLeavesNoFile) {
  // A missing directory, and a directory where the file should go: the run goes on, ends
  // with status 4 and leaves no file (nor a temporary) under any name.
  struct Case {
    std::string save;
    // Files that exist before the run. An entry such as "out/x" makes out a directory, and that
    // blocks the save of a file with this name.
    std::map<std::string, std::string> files;
    std::string err_start, err_end;  // the temporary's name lies between
  };
  const Case cases[] = {
      {"save missing/out", {},
       "At line 5 of run.in: Write failed: could not write 'missing/out': No such file or directory\n", ""},
      {"save out -ascii", {{"out/x", ""}}, "At line 5 of run.in: Write failed: could not write 'out'\n", ""},
      // A file that cannot be put in place when the run ends is named without a line.
      {"save out -matlab", {{"out.mat/x", ""}}, "Write failed: could not write 'out.mat'\n", ""},
      {"save out.mat -matlab", {{"out.mat/x", ""}}, "Write failed: could not write 'out.mat'\n",
       ""},
  };
  for (const Case& c : cases) {
    const std::string input = "par {\n  np 2\n}\nfinalise {\n  " + c.save + "\n  echo after\n}\n";
    // The map handed to the run is kept, so that it can be compared afterwards with what the
    // directory holds.
    std::map<std::string, std::string> given = c.files;
    given["run.in"] = input;
    const qarvel_result result = run_qarvel({given, {"run.in"}, "", {}});
    EXPECT_EQ(result.status, 4) << c.save;
    // The echo stands after the failing save, so its output proves that the failure did not stop
    // the block.
    EXPECT_EQ(result.out, "after\n") << c.save;
    // An empty err_end asks for an exact match. Otherwise the beginning and the end are checked
    // separately, and the size test keeps the start of the final comparison from going below zero.
    if (c.err_end.empty()) {
      EXPECT_EQ(result.err, c.err_start) << c.save;
    } else {
      EXPECT_EQ(result.err.rfind(c.err_start, 0), 0u) << result.err;
      EXPECT_TRUE(result.err.size() > c.err_end.size() &&
                  result.err.compare(result.err.size() - c.err_end.size(), c.err_end.size(),
                                     c.err_end) == 0)
          << result.err;
    }
    // Comparing names and contents together catches a leftover temporary as well as any change to
    // the files that were there before.
    EXPECT_EQ(result.files, given) << c.save;
  }
}

// A save that reaches the file-size limit fails as a full disk does: the file named, status
// 4, and nothing of the save left (neither the temporary nor the files written beside it).
TEST(QarvelProgram, SaveBeyondTheFileSizeLimitFailsAndLeavesNothing) {
  struct Case {
    const char* save;
    const char* err;
  };
  const Case cases[] = {
      {"save big -ascii -scale", "At line 12 of run.in: Write failed: could not write 'big'\n"},
      {"save big -matlab", "At line 12 of run.in: Write failed: could not write 'big.mat'\n"},
      {"save big.spe", "At line 12 of run.in: Write failed: could not write 'big.spe'\n"},
  };
  for (const Case& c : cases) {
    const std::string input =
        "spinsys {\n  nuclei 1H\n  shift 1 1000\n}\npar {\n  np 4096\n  sw 100000\n"
        "  start_operator I1x\n  detect_operator I1+\n}\nfinalise {\n  " +
        std::string(c.save) + "\n  echo after\n}\n";
    qarvel_run run{{{"run.in", input}}, {"run.in"}, "", {}};
    // The limit leaves 32768 / 4096 = 8 bytes for each complex point, so that these saves run into
    // it partway through the data. Fewer points could let a save fit and the test would lose its
    // purpose.
    run.file_size_limit = 32768;
    const qarvel_result result = run_qarvel(run);
    EXPECT_EQ(result.status, 4) << c.save << ": " << result.err;
    EXPECT_EQ(result.err, c.err) << c.save;
    EXPECT_EQ(result.out, "after\n") << c.save;
    EXPECT_EQ(result.files.size(), 1u) << c.save << ": only run.in";
  }
}

// The extension must not be doubled to out.mat.mat. The text looked for inside the file contains
// NUL bytes, so its length of 8 is given explicitly: two 2-byte numbers, the three letters and one
// NUL. Without the length the string would end at the first NUL.
TEST(QarvelProgram, MatlabSaveNamedWithItsExtension) {
  const std::string input = "par {\n  np 2\n}\nfinalise {\n  save out.mat -matlab\n}\n";
  const qarvel_result result = run_qarvel({{{"run.in", input}}, {"run.in"}, "", {}});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  ASSERT_EQ(result.files.count("out.mat"), 1u);
  // The two files are run.in and out.mat, so no file under another spelling of the name was
  // written beside it.
  EXPECT_EQ(result.files.size(), 2u);
  // the structure takes the name less its extension: "out", three characters and a NUL
  EXPECT_NE(result.files.at("out.mat").find(std::string("\x01\x00\x03\x00out\x00", 8)),
            std::string::npos);
}

TEST(QarvelProgram, OverwriteProtectionWithAndWithoutAbort) {
  const std::string input = "par {\n  np 2\n}\nfinalise {\n  save out\n  echo after\n}\n";
  const std::string refusal =
      "Refusing to overwrite existing file: out\nUse -disable:preventoverwrite to force "
      "overwriting\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err, file;
  };
  // Without the option the old file is replaced. With it the file is kept and the refusal printed,
  // but the run goes on to the echo and ends with 0. Adding -abort makes the same refusal final:
  // status 3 and no "after".
  const Case cases[] = {
      {{"run.in"}, 0, "after\n", "", ""},
      {{"-enable:preventoverwrite", "run.in"}, 0, "after\n", refusal, "old"},
      {{"-enable:preventoverwrite", "-abort", "run.in"}, 3, "", refusal, "old"},
  };
  for (const Case& c : cases) {
    const qarvel_result result = run_qarvel({{{"run.in", input}, {"out", "old"}}, c.args, "", {}});
    EXPECT_EQ(result.status, c.status) << c.args.size();
    EXPECT_EQ(result.out, c.out) << c.args.size();
    EXPECT_EQ(result.err, c.err) << c.args.size();
    // An empty file field means that the saved data are not spelled out, only that they must
    // differ from the "old" placed there before the run.
    if (!c.file.empty())
      EXPECT_EQ(result.files.at("out"), c.file);
    else
      EXPECT_NE(result.files.at("out"), "old");
  }
}

// The arguments a and b after the input name are there to show that the whole command line is
// recorded, with a blank after each argument, the last included. The input must follow it
// unchanged, from its first line to its last.
TEST(QarvelProgram, SavedSourceHoldsTheCommandLine) {
  const std::string input = "par {\n  np 2\n}\nfinalise {\n  save out -simpson -source\n}\n";
  const qarvel_result result = run_qarvel({{{"run.in", input}}, {"run.in", "a", "b"}, "", {}});
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string& saved = result.files.at("out");
  EXPECT_NE(saved.find("END\nCommand line: Qarvel run.in a b \nInput file: run.in\n" + input),
            std::string::npos)
      << saved;
}

}  // namespace Qarvel_test
}  // namespace korvex
