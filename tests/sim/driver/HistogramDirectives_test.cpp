// The histogram and pseudohistogram directives: the mode switch, the range, the minimum
// intensity and folding, the broadening line shape and the transitions log in its text and
// binary forms.
#include "sim/driver/HistogramDirectives.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "korvex/List"
#include "korvex/chebyshev_propagator"
#include "korvex/eigensystem_control"
#include "korvex/propagator_checks"
#include "sim/driver/SpectrumLines.h"
#include "sim/input/CheckFlags.h"
#include "sim/input/HistogramMaker.h"
#include "sim/input/LogFiles.h"
#include "sim/input/ParBlock.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/SystemVariables.h"
#include "sim/state/AcquisitionOptions.h"
#include "sim/state/HamiltonianChoice.h"
#include "sim/state/MainOptions.h"
#include "sim/state/TransitionsLog.h"
#include "tests/korvex/file_testing.h"
#include "tests/korvex/stream_testing.h"
#include "tests/sim/input/input_testing.h"
#include "tests/sim/input_error_testing.h"
#include "tests/sim/qarvel_testing.h"

namespace korvex {
namespace HistogramDirectives_test {

// The whole of stderr, as a death-test pattern.
std::string exactly(const std::string& text) {
  // Characters with a meaning in regular expressions are escaped, so "(use addlb" becomes "\(use
  // addlb" and matches literally. The anchors and the final newline make the message the whole
  // output: an extra warning before or after it fails the test.
  std::string pattern = "^";
  for (const char c : text) {
    if (std::strchr("\\^$.|?*+()[]{}", c)) pattern += '\\';
    pattern += c;
  }
  return pattern + "\n$";
}

// Runs a handler on the arguments of a directive line.
void run(void (*handler)(), const char* arguments) {
  // The parser is given a pointer into this buffer, so the string is static and outlives the call.
  // Each call overwrites it and sets the line again, since the assignment may move the characters.
  static std::string line;
  line = arguments;
  parser_setline(line.data());
  handler();
}

// As run, but for the handler that takes a mode: 1 is what the table passes for histogram and 2
// for pseudohistogram.
void run_directive(int mode, const char* arguments) {
  static std::string line;
  line = arguments;
  parser_setline(line.data());
  histogram_directive(mode);
}

// The settings under test are process-wide. SetUp and TearDown both reset the histogram state, so
// a test starts clean whatever ran before and leaves nothing for other suites in the same program.
class HistogramDirectives : public ::testing::Test {
 protected:
  void SetUp() override {
    // Death tests run in a fresh program: children forked here could inherit exit handlers
    // that other tests of the program install.
    death_style_ = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    reset_histogram_settings();
    verbose = 0;
    verbose_level = 1;
  }
  void TearDown() override {
    GTEST_FLAG_SET(death_test_style, death_style_);
    reset_histogram_settings();
    parser_setline(nullptr);
    verbose = 0;
    verbose_level = 1;
    // Forgets the last log name; otherwise the next test that opened a file of the same name would
    // get the warning about overwriting it.
    last_logfile_name().clear();
  }
  // The directory is made when a test first asks for a file: a death test's child, which
  // ends by exit() before the fixture goes, then leaves none behind.
  std::string file(const char* name) {
    if (!directory_) directory_.emplace();
    return directory_->file(name);
  }

  // Lines through a histogram over 4 bins of 1000 Hz.
  static void add_lines(const std::vector<std::pair<complex, double>>& lines) {
    // The 1000 Hz are the whole width, so a bin is 250 Hz wide and the centres lie at -500, -250,
    // 0 and 250 Hz. The row is dropped on return: callers look at the log, not at the bins.
    List<complex> row(4, complex(0.0));
    HistogramMaker maker(row, 1000.0);
    for (const auto& [amplitude, frequency] : lines)
      histogram_add_line(maker.histogram(), amplitude, frequency);
  }

  std::optional<testing::TemporaryDirectory> directory_;
  std::string death_style_;
  // These initialisers run when the fixture is constructed, before SetUp or the test body can
  // change the options, and the destructor writes the values back even if an assertion ended the
  // test early.
  int cache_ = option_cache;
  bool nochecks_ = nochecks;
  ~HistogramDirectives() override {
    option_cache = cache_;
    nochecks = nochecks_;
  }
};

TEST_F(HistogramDirectives, RegistersTheDriverDirectives) {
  qarvel_testing::DimensionDirectivesGuard guard;
  // The hook is kept and put back round the registration, so that what registration installs there
  // does not stay for later tests.
  void (*const gamma_check)() = check_gamma_settings_hook;
  register_driver_directives();
  check_gamma_settings_hook = gamma_check;
  handler_table& table = get_par_Factory();
  struct Entry {
    const char* name;
    int argument;
  };
  for (const Entry& e : {Entry{"histogram", 1}, Entry{"pseudohistogram", 2}}) {
    ASSERT_EQ(table.count(e.name), 1u) << e.name;
    EXPECT_EQ(table[e.name].with_argument, &histogram_directive) << e.name;
    EXPECT_EQ(table[e.name].argument, e.argument) << e.name;
    EXPECT_TRUE(table[e.name].reusable) << e.name;
  }
  ASSERT_EQ(table.count("method"), 1u);
  EXPECT_EQ(table["method"].plain, &ignored_directive);
  for (const char* name : {"crystal_file", "powderquality", "ni", "sw1"})
    EXPECT_EQ(table.count(name), 1u) << name;
  for (const char* name :
       {"powderquality", "alpha", "beta", "gamma", "weight_orientation", "i_orientation", "ni"})
    EXPECT_NE(find_system_variable(name), nullptr) << name;
  // Registration leaves these three library warnings at type 4. Each is set to 3 once checked, so
  // the registered type does not carry over into other tests.
  for (BaseWarning* w : std::initializer_list<BaseWarning*>{
           &convergence_warning, &nonunitary_warning, &eigensystem_control.nonorthogonal_warning}) {
    EXPECT_EQ(w->effective_type(), 4);
    w->type(3);
  }
}

// Repeating the same directive is allowed; changing from one to the other is refused in both
// directions. Mode 2 is not reported as frequency-domain acquisition, although its directive
// shares the handler with mode 1.
TEST_F(HistogramDirectives, OneAcquisitionModeOnly) {
  run_directive(1, "");
  run_directive(1, "");
  EXPECT_EQ(acquisition_mode, 1);
  EXPECT_TRUE(frequency_domain_acquisition());
  // In the threadsafe style the child runs the test again from its start up to this statement, so
  // mode 1 is already set there. The exit ends the child, and the parent's settings are untouched.
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { run_directive(2, ""); }),
              ::testing::ExitedWithCode(3), exactly("can't switch between acquisition modes"));
  reset_histogram_settings();
  run_directive(2, "-fold");
  EXPECT_EQ(acquisition_mode, 2);
  EXPECT_FALSE(frequency_domain_acquisition());
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { run_directive(1, ""); }),
              ::testing::ExitedWithCode(3), exactly("can't switch between acquisition modes"));
}

// The bounds may come in either order and are sorted: "500 -1500" is stored as -1500 to 500. A
// later range replaces the earlier one, and equal bounds, as in "3 3", are refused because the
// window would have no width.
TEST_F(HistogramDirectives, RangeIsOrderedAndMustHaveWidth) {
  run_directive(1, "range 500 -1500");
  EXPECT_EQ(histogram_range_min, -1500.0);
  EXPECT_EQ(histogram_range_max, 500.0);
  run_directive(1, "range -20 40");
  EXPECT_EQ(histogram_range_min, -20.0);
  EXPECT_EQ(histogram_range_max, 40.0);
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { run_directive(1, "range 3 3"); }),
              ::testing::ExitedWithCode(3),
              exactly("Bad histogram range: histogram -range <min> <max>"));
}

TEST_F(HistogramDirectives, MinimumIntensityAndFolding) {
  struct Case {
    const char* arguments;
    double threshold;
    int fold;
  };
  const Case cases[] = {
      {"", 0.0, 0},
      {"-fold", 0.0, HISTOGRAM_FOLD},
      {"method -fold", 0.0, HISTOGRAM_FOLD},
      {"method 0.25 -fold", 0.25, HISTOGRAM_FOLD},
      {"method 0.5", 0.5, 0},
      // The first word is no option: it is passed over, whatever it is.
      {"0.125", 0.0, 0},
  };
  for (const Case& c : cases) {
    // Needed for each case, because a directive without flags leaves the fold bit as it was and
    // the previous case would show through.
    reset_histogram_settings();
    run_directive(1, c.arguments);
    EXPECT_EQ(line_threshold, c.threshold) << c.arguments;
    EXPECT_EQ(histogram_flags_word, c.fold) << c.arguments;
  }
  // Without text the fold bit stays; with flags it is what they say.
  run_directive(1, "-fold");
  run_directive(1, "method");
  EXPECT_EQ(histogram_flags_word, HISTOGRAM_FOLD);
  run_directive(1, "method 0");
  EXPECT_EQ(histogram_flags_word, HISTOGRAM_FOLD);
  // An unknown flag ends the run with the list of allowed ones.
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { run_directive(1, "-unfold"); }),
              ::testing::ExitedWithCode(3), exactly("Allowed flags are -fold"));
}

// A line shape takes its own flags from the folding in force when it is given (5 without -fold, 4
// with it), so the order of the directives matters. The minimum intensity is independent of it and
// may still be changed afterwards.
TEST_F(HistogramDirectives, FlagsAfterALineshapeAreRefused) {
  run_directive(1, "lineshape 50");
  run_directive(1, "method 0.5");
  EXPECT_EQ(line_threshold, 0.5);
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { run_directive(1, "-fold"); }),
              ::testing::ExitedWithCode(3),
              exactly("can't change flags after histogram lineshape"));
}

// The arguments are line width, Gaussian fraction, steps and cutoff. With the width alone the rest
// default to 0, 5 and 0, and the cache size equals the number of steps while the option cache is
// on.
TEST_F(HistogramDirectives, Lineshape) {
  run_directive(1, "lineshape 50");
  ASSERT_NE(global_lineshape, nullptr);
  EXPECT_EQ(global_lineshape->linewidth(), 50.0);
  EXPECT_EQ(global_lineshape->gaussian_fraction(), 0.0);
  EXPECT_EQ(global_lineshape->steps(), 5u);
  EXPECT_EQ(global_lineshape->cutoff(), 0.0);
  EXPECT_EQ(global_lineshape->cache_size(), 5u);
  EXPECT_EQ(global_lineshape->flags(), 5u);

  // A second lineshape replaces every setting; the cache follows the option cache.
  option_cache = 0;
  verbose = VER_GEN;
  verbose_level = 2;
  {
    testing::Capture errors(std::cerr);
    run_directive(1, "lineshape 20 0.25 8 0.005");
    EXPECT_EQ(errors.text(), "");
  }
  ASSERT_NE(global_lineshape, nullptr);
  EXPECT_EQ(global_lineshape->linewidth(), 20.0);
  EXPECT_EQ(global_lineshape->gaussian_fraction(), 0.25);
  EXPECT_EQ(global_lineshape->steps(), 8u);
  EXPECT_EQ(global_lineshape->cutoff(), 0.005);
  EXPECT_EQ(global_lineshape->cache_size(), 0u);
  // 7 is the 5 of an unfolded line shape plus 2, added because general verbosity is on at level 2.
  EXPECT_EQ(global_lineshape->flags(), 7u);

  // Folding lines into the window: not absolute.
  reset_histogram_settings();
  option_cache = 1;
  verbose = 0;
  // Folding has to come before the line shape, and the reset above has removed the previous one;
  // without that reset this line would be refused.
  run_directive(1, "-fold");
  {
    testing::Capture errors(std::cerr);
    // A cutoff of 0.01 is accepted but draws a warning, while the 0.005 used earlier passed
    // silently.
    run_directive(1, "lineshape 30 1 2 0.01");
    EXPECT_EQ(errors.text(),
              "Warning: histogram lineshape cutoff is more than CUTOFF_TRIGGER% (future warnings "
              "of this type suppressed)\n");
  }
  ASSERT_NE(global_lineshape, nullptr);
  EXPECT_EQ(global_lineshape->flags(), 4u);
  EXPECT_EQ(global_lineshape->steps(), 2u);
  List<complex> row(16, complex(0.0));
  HistogramMaker maker(row, 1600.0);
  // With a line shape set, the maker must build the broadening histogram; the cast gives null for
  // any other kind.
  EXPECT_NE(dynamic_cast<LineshapeHistogram<complex>*>(&maker.histogram()), nullptr);
}

TEST_F(HistogramDirectives, LineshapeRefusals) {
  struct Case {
    int mode;
    const char* arguments;
    const char* message;
  };
  // The rows sit on the edges of the accepted ranges: steps of 0 are refused like negative ones,
  // and the cutoff may be 0 but not 1.
  const Case cases[] = {
      {2, "lineshape 50",
       "can only specify lineshape in histogram mode (use addlb for time-domain data)"},
      {1, "lineshape 50 0.5 0 0", "histogram steps must be >0"},
      {1, "lineshape 50 0.5 -3 0", "histogram steps must be >0"},
      {1, "lineshape 50 0.5 4 1", "histogram lineshape cutoff must be >=0 and <1"},
      {1, "lineshape 50 0.5 4 -0.01", "histogram lineshape cutoff must be >=0 and <1"},
  };
  for (const Case& c : cases) {
    reset_histogram_settings();
    EXPECT_EXIT(qarvel_testing::run_as_program([&] { run_directive(c.mode, c.arguments); }),
                ::testing::ExitedWithCode(3), exactly(c.message))
        << c.arguments;
  }
  // Time-domain mode too.
  reset_histogram_settings();
  // The handler is called directly, because either directive would first set a mode. After the
  // reset no mode has been chosen, so this is the time-domain case.
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { run(histogram_lineshape, "50"); }),
              ::testing::ExitedWithCode(3),
              exactly("can only specify lineshape in histogram mode (use addlb for time-domain "
                      "data)"));
}

// The flags add up from independent parts: 4 is present in every case, 1 is added when lines are
// not folded, and 2 when general verbosity is on above level 1. Folding with VER_GEN at level 2
// thus gives 4 + 2 = 6, and powder verbosity at level 3 adds nothing.
TEST_F(HistogramDirectives, LineshapeFlags) {
  struct Case {
    bool fold;
    int verbose_mask, level, flags;
  };
  const Case cases[] = {
      {false, 0, 1, 5},       {true, 0, 1, 4},       {false, VER_GEN, 1, 5},
      {true, VER_GEN, 2, 6},  {false, VER_GEN, 3, 7}, {false, VER_POWDER, 3, 5},
  };
  for (const Case& c : cases) {
    verbose = c.verbose_mask;
    verbose_level = c.level;
    EXPECT_EQ(lineshape_flags(c.fold), c.flags) << c.fold << c.verbose_mask << c.level;
  }
}

TEST_F(HistogramDirectives, TextLog) {
  const std::string path = file("lines");
  run_directive(1, ("log_file " + path).c_str());
  EXPECT_TRUE(histogram_log_open());
  // A line outside the window is logged too, at its own frequency when folding is off, and a line
  // of zero intensity is logged because no log threshold is set.
  add_lines({{complex(0.5, -0.25), 125.0}, {complex(1e-7, 3.0), -2e5}, {complex(0.0), 0.0}});
  close_histogram_log();
  EXPECT_FALSE(histogram_log_open());
  EXPECT_EQ(testing::read_bytes(path), "0.5 -0.25 125\n1e-07 3 -200000\n0 0 0\n");

  // -real, and a log threshold: lines below 0.5 are binned but not logged.
  {
    testing::Capture errors(std::cerr);
    run_directive(1, ("log_file " + path + " 0.5 -real").c_str());
    EXPECT_EQ(errors.text(),
              "Warning: opening log file with same name as one used previously, which is "
              "expected to overwrite the first. Add -append flag?\n");
  }
  List<complex> row(4, complex(0.0));
  {
    HistogramMaker maker(row, 1000.0);
    histogram_add_line(maker.histogram(), complex(0.3, 0.4), 0.0);   // |a| = 0.5: logged
    // Its magnitude is the square root of 0.09 + 0.1521, about 0.492, just under the threshold of
    // 0.5: it reaches bin 3 but not the log. The line before has exactly 0.5 and is kept, so the
    // limit is inclusive.
    histogram_add_line(maker.histogram(), complex(0.3, 0.39), 250.0);
    histogram_add_line(maker.histogram(), complex(-2.0, 1.0), -250.0);
  }
  close_histogram_log();
  EXPECT_EQ(row(2), complex(0.3, 0.4));
  EXPECT_EQ(row(3), complex(0.3, 0.39));
  // With -real the imaginary part is left out, but the threshold is still applied to the full
  // complex magnitude, as the first line shows.
  EXPECT_EQ(testing::read_bytes(path), "0.3 0\n-2 -250\n");

  // -append keeps what is there; no flags drop -real.
  run_directive(1, ("log_file " + path + " 0 -append").c_str());
  add_lines({{complex(1.0, 2.0), 5.0}});
  close_histogram_log();
  // The appended line has three columns again: -real belonged to the earlier log_file directive
  // and is not remembered.
  EXPECT_EQ(testing::read_bytes(path), "0.3 0\n-2 -250\n1 2 5\n");
}

// Folded lines are logged at their frequency in the window; with a range only inside it.
TEST_F(HistogramDirectives, LoggedFrequencies) {
  struct Case {
    const char* settings;
    std::vector<std::pair<complex, double>> lines;
    const char* log;
  };
  // In the first case the window runs from -625 to 375 Hz, so 900 is moved down by 1000 to -100
  // and -700 up to 300. In the second nothing is folded: 1100 and -5 are left out of the log,
  // while the end points 0 and 1000 both count as inside.
  const Case cases[] = {
      // 4 bins of 250 Hz from -625 Hz.
      {"-fold", {{complex(1.0), 900.0}, {complex(2.0), -700.0}, {complex(3.0), 100.0}},
       "1 0 -100\n2 0 300\n3 0 100\n"},
      {"range 0 1000", {{complex(1.0), 1100.0}, {complex(2.0), -5.0}, {complex(3.0), 500.0},
                        {complex(4.0), 1000.0}, {complex(5.0), 0.0}},
       "3 0 500\n4 0 1000\n5 0 0\n"},
  };
  for (const Case& c : cases) {
    reset_histogram_settings();
    // Both cases write to the same path, so the remembered name is cleared to avoid the
    // overwriting warning.
    last_logfile_name().clear();
    run_directive(1, c.settings);
    const std::string path = file("folded");
    run_directive(1, ("log_file " + path).c_str());
    add_lines(c.lines);
    close_histogram_log();
    EXPECT_EQ(testing::read_bytes(path), c.log) << c.settings;
  }
  // A range and -fold: folded into the range.
  reset_histogram_settings();
  last_logfile_name().clear();
  run_directive(1, "range 0 1000");
  run_directive(1, "-fold");
  const std::string path = file("both");
  run_directive(1, ("log_file " + path).c_str());
  testing::Capture errors(std::cerr);
  add_lines({{complex(1.0), 1100.0}, {complex(2.0), -250.0}});
  close_histogram_log();
  // Folded by the width of the range: 1100 - 1000 = 100 and -250 + 1000 = 750.
  EXPECT_EQ(testing::read_bytes(path), "1 0 100\n2 0 750\n");
}

// A binary record is the bare values one after another in the machine's own representation,
// without header or separators: real part, imaginary part unless -real is given, then frequency.
// The flags may come in any of the orders tried here.
TEST_F(HistogramDirectives, BinaryLog) {
  const std::string path = file("lines.bin");
  const std::vector<std::pair<complex, double>> lines{{complex(0.1, -0.3), 1234.5},
                                                      {complex(-7.0, 1e-9), -499.0}};
  struct Case {
    const char* flags;
    bool doubles, real_only;
  };
  const Case cases[] = {{"-binary", false, false},
                        {"-binary -double", true, false},
                        {"-binary -real", false, true},
                        {"-double -real -binary", true, true}};
  for (const Case& c : cases) {
    reset_histogram_settings();
    last_logfile_name().clear();
    run_directive(1, ("log_file " + path + " " + c.flags).c_str());
    add_lines(lines);
    close_histogram_log();
    std::string expected;
    for (const auto& [amplitude, frequency] : lines) {
      std::vector<double> values{real(amplitude)};
      if (!c.real_only) values.push_back(imag(amplitude));
      values.push_back(frequency);
      for (const double v : values) {
        if (c.doubles) {
          expected.append(reinterpret_cast<const char*>(&v), sizeof v);
        } else {
          // The expected value is narrowed before its bytes are taken, since 0.1 as a float has
          // different bytes from 0.1 as a double.
          const float f = static_cast<float>(v);
          expected.append(reinterpret_cast<const char*>(&f), sizeof f);
        }
      }
    }
    const std::string bytes = testing::read_bytes(path);
    // For the two lines this gives 24 bytes as floats, 48 as doubles, 16 with -real and 32 with
    // -real and -double. The size is compared separately, so a wrong record layout is easier to
    // tell from a wrong value.
    EXPECT_EQ(bytes.size(), lines.size() * (c.real_only ? 2 : 3) * (c.doubles ? 8 : 4))
        << c.flags;
    EXPECT_EQ(bytes, expected) << c.flags;
  }
}

TEST_F(HistogramDirectives, StandardOutputLogIsText) {
  ::testing::internal::CaptureStdout();
  {
    testing::Capture errors(std::cerr);
    run_directive(1, "log_file - -binary -double");
    // -double is given with -binary: no warning, though "-" then writes text.
    EXPECT_EQ(errors.text(), "");
  }
  add_lines({{complex(2.0, 0.5), 75.0}});
  close_histogram_log();  // standard output stays open
  EXPECT_TRUE(histogram_log_open());
  add_lines({{complex(-1.0, 0.0), 1.5}});
  // The captured text is read next, so what stdio still buffers is written out first.
  std::fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "2 0.5 75\n-1 0 1.5\n");
}

TEST_F(HistogramDirectives, LogWarnings) {
  {
    testing::Capture errors(std::cerr);
    run_directive(1, ("log_file " + file("text") + " -double").c_str());
    EXPECT_EQ(errors.text(),
              "Warning: -double has no effect on ASCII output (future warnings of this type "
              "suppressed)\n");
  }
  EXPECT_TRUE(histogram_log_open());
  {
    testing::Capture errors(std::cerr);
    // The log opened above is still active, which gives a different warning from reopening a name
    // after its log was closed, as in TextLog.
    run_directive(1, ("log_file " + file("text")).c_str());
    EXPECT_EQ(errors.text(),
              "Warning: opening log file while another log file with the same name is active - "
              "this is almost certainly an error. Close one before re-opening.\n");
  }
  // A log that cannot be opened only warns; the earlier one is closed.
  testing::Capture errors(std::cerr);
  // The directory "missing" does not exist, so the open fails. The previous log has been closed by
  // then, which leaves no log at all instead of lines going on into the old file.
  run_directive(1, ("log_file " + file("missing/lines")).c_str());
  EXPECT_EQ(errors.text(), "Warning: failed to open transitions stream\n");
  EXPECT_FALSE(histogram_log_open());
  List<complex> row(4, complex(0.0));
  {
    HistogramMaker maker(row, 1000.0);
    // Without a log the line is still added to the histogram: the call reports success and the
    // intensity appears in bin 2, the one centred on 0 Hz.
    EXPECT_TRUE(histogram_add_line(maker.histogram(), complex(1.0), 0.0));
  }
  EXPECT_EQ(row(2), complex(1.0));
  // -nochecks: no name check.
  nochecks = true;
  testing::Capture quiet(std::cerr);
  run_directive(1, ("log_file " + file("text") + " -binary").c_str());
  // The second open repeats the name while the first log is still active, which drew a warning
  // earlier in this test; with nochecks set it must stay silent.
  run_directive(1, ("log_file " + file("text") + " -binary").c_str());
  EXPECT_EQ(quiet.text(), "");
}

// Through the program: the directives exist in the par block, their input errors carry the
// position and leave no result file.
TEST(HistogramDirectivesProgram, InputErrors) {
  struct Case {
    const char* lines;
    const char* err;
    int status;
  };
  // The last case succeeds: a repeated -fold is accepted, the reversed range is sorted, and
  // combining the two draws one warning.
  const Case cases[] = {
      {"  pseudohistogram\n  histogram\n",
       "At line 8 of run.in: can't switch between acquisition modes\n", 3},
      {"  histogram lineshape 20\n  histogram -fold\n",
       "At line 8 of run.in: can't change flags after histogram lineshape\n", 3},
      {"  histogram range 100 100\n",
       "At line 7 of run.in: Bad histogram range: histogram -range <min> <max>\n", 3},
      {"  histogram lineshape 20 0.5 0 0\n", "At line 7 of run.in: histogram steps must be >0\n",
       3},
      {"  histogram -fold\n  histogram -fold\n  histogram range 200 -200\n",
       "Warning: -fold combined with specified histogram range (future warnings of this type "
       "suppressed)\n",
       0},
  };
  for (const Case& c : cases) {
    const std::string input = std::string("spinsys {\n  nuclei 1H\n}\npar {\n  np 4\n  sw 1000\n") +
                              c.lines + "  start_operator I1x\n}\n";
    const testing::qarvel_result run = testing::run_qarvel({{{"run.in", input}}, {"run.in"}, "", {}});
    EXPECT_EQ(run.err, c.err) << c.lines;
    EXPECT_EQ(run.status, c.status) << c.lines;
    // The two counts are added so that the test holds whichever extension the result has: one file
    // after a successful run, none after an input error.
    EXPECT_EQ(run.files.count("run.spe") + run.files.count("run.fid"), c.status == 0 ? 1u : 0u)
        << c.lines;
  }
}

}  // namespace HistogramDirectives_test
}  // namespace korvex
