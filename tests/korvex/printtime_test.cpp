// Exact texts of the duration printer.
#include "korvex/printtime"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "korvex/Exceptions"
#include "korvex/ostream_controller"

namespace korvex {
namespace printtime_test {

// Each call gets its own settings record and stream, so no precision carries over between cases.
// The two precisions are separate: timeprecision is the digit budget of a breakdown, while the
// stream's precision shapes decimal numbers such as 12.345 s.
std::string printed(double seconds, int switch_level = 2, int timeprecision = 5,
                    int stream_precision = 6) {
  ostream_controller settings;
  settings.timeprecision = timeprecision;
  std::ostringstream ostr;
  ostr.precision(stream_precision);
  printtime(settings, ostr, switch_level, seconds);
  return ostr.str();
}

// The fields from seconds to stream_precision follow the parameter order of printed, so a row
// reads like a call with its expected text.
struct Case {
  const char* name;
  double seconds;
  int switch_level, timeprecision, stream_precision;
  const char* text;
};

TEST(printtime, Texts) {
  // The switch level names the first unit, counted from hours as 0, that is printed as a decimal:
  // 75.5 s is 1.25833 m at level 1 but 1 m 15 s 500 ms at level 2. The budget decides where a
  // breakdown stops: 3725 s gives 1 h 2 m with 3 digits, gains 5 s with 5, and runs down to ns
  // with 20. The last unit shown is rounded, so 5400 s with 2 digits becomes 2 h.
  const Case cases[] = {
      // The defaults: time precision 5, stream precision 6, switch level 2.
      {"hours", 3725, 2, 5, 6, "1 h 2 m 5 s"},
      {"minutes", 75.5, 2, 5, 6, "1 m 15 s 500 ms"},
      {"whole minutes", 90, 2, 5, 6, "1 m 30 s 0 ms"},
      {"negative", -90, 2, 5, 6, "-1 m 30 s 0 ms"},
      {"seconds at the switch level", 12.345, 2, 5, 6, "12.345 s"},
      {"milliseconds", 0.0123, 2, 5, 6, "12.3 ms"},
      {"below a nanosecond", 5e-10, 2, 5, 6, "0.5 ns"},
      {"zero", 0, 2, 5, 6, "0 s"},
      {"negative zero", -0.0, 2, 5, 6, "0 s"},
      {"exactly one second", 1, 2, 5, 6, "1 s"},
      {"exactly one nanosecond", 1e-9, 2, 5, 6, "1 ns"},
      {"rounded last unit", 3599.7, 2, 5, 6, "59 m 59 s 700 ms"},
      // Switch levels.
      {"decimal hours at level 0", 9000, 0, 5, 6, "2.5 h"},
      {"decimal minutes at level 1", 75.5, 1, 5, 6, "1.25833 m"},
      {"breakdown to level 5", 0.0123, 5, 5, 6, "12 ms 300 us"},
      {"level 5, microseconds then nanoseconds", 1.5e-6, 5, 5, 6, "1 us 500 ns"},
      {"negative level acts as 0", 0.25, -3, 5, 6, "250 ms"},
      // Digit budgets.
      {"budget 3", 3725, 2, 3, 6, "1 h 2 m"},
      {"budget 2 rounds the first unit", 5400, 2, 2, 6, "2 h"},
      {"budget 1", 0.0123, 5, 1, 6, "12 ms"},
      {"negative budget: stream precision", 3725, 2, -1, 3, "1 h 2 m"},
      {"larger budget", 3725.25, 2, 9, 6, "1 h 2 m 5 s 250 ms"},
      {"budget beyond the last unit", 3725, 2, 20, 6, "1 h 2 m 5 s 0 ms 0 us 0 ns"},
      {"remainder agrees with the count", 0.5, 5, 8, 6, "500 ms 0 us 0 ns"},
      // The stream's own formatting of plain numbers.
      {"stream precision 3", 12.345, 2, 5, 3, "12.3 s"},
      {"long hours", 3.6e9, 0, 5, 6, "1e+06 h"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(printed(c.seconds, c.switch_level, c.timeprecision, c.stream_precision), c.text)
        << c.name;
}

TEST(printtime, NotANumber) {
  // NaN is not refused or broken down; it is printed as a plain number with the smallest unit.
  EXPECT_EQ(printed(std::numeric_limits<double>::quiet_NaN()), "nan ns");
}

TEST(printtime, SwitchLevelAboveFiveThrows) {
  for (int level : {6, 100}) {
    std::ostringstream ostr;
    try {
      // The throw is the expected path, so reaching the next line is the failure.
      printtime(ostream_controller{}, ostr, level, 1.0);
      ADD_FAILURE() << "level " << level << ": nothing thrown";
    } catch (const InvalidParameter& exc) {
      EXPECT_STREQ(exc.message(), "printtime (switch_level)") << "level " << level;
    }
    // The level must be checked before the first character is written, so that a refusal leaves no
    // partial text.
    EXPECT_EQ(ostr.str(), "") << "level " << level;
  }
  EXPECT_EQ(printed(1e-7, 5), "100 ns");  // 5 itself is allowed
}

TEST(printtime, UsesTheStreamsSettings) {
  std::ostringstream plain;
  // This overload takes no settings argument and looks them up through the stream; nothing is
  // attached to this one.
  printtime(plain, 2, 75.5);  // the shared default record
  EXPECT_EQ(plain.str(), "1 m 15 s 500 ms");

  ostream_controller settings;
  // A budget of 3 differs from the default 5, so the missing "5 s" below proves that the attached
  // record was used.
  settings.timeprecision = 3;
  std::ostringstream ostr;
  set_ostream_controller(ostr, settings);
  printtime(ostr, 2, 3725.0);
  EXPECT_EQ(ostr.str(), "1 h 2 m");
}

}  // namespace printtime_test
}  // namespace korvex
