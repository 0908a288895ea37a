// The three printed forms of a complex number, stream output through the print settings and the
// setters of those settings.
#include "korvex/ostream_controller"

#include <gtest/gtest.h>

#include <ios>
#include <limits>
#include <sstream>
#include <string>

#include "korvex/Exceptions"
#include "korvex/complex"

namespace korvex {
namespace ostream_controller_test {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// One row of the print table: the settings and number to print, and the exact text expected. The
// name labels a failure.
struct PrintCase {
  const char* name;
  int view;
  complex z;
  // Applies to each printed number separately, not to the complex number as a whole. With width 4,
  // (1.5, -2) in pair form gives " 1.5" and "  -2" inside the brackets. Width 0 pads nothing.
  int width;
  bool showpos;  // set on the stream beforehand
  const char* text;
};

// The compact form drops a zero imaginary part, and drops a zero real part when the imaginary one
// is not zero. A coefficient of exactly 1 is left out, so (2, 1) gives "2+i", but -1 is kept and
// gives "-1i". NaN is not equal to zero, so it is printed. In the two "i" styles the sign of the
// imaginary part counts towards its width: (3, 2) at width 4 gives "   3" then "  +2" then "i". A
// bare "+i" is not padded.
constexpr PrintCase print_cases[] = {
    // pair form
    {"pair", 0, {1.5, -2}, 0, false, "(1.5,-2)"},
    {"pair, real", 0, {3, 0}, 0, false, "(3,0)"},
    {"pair, signed zero and NaN", 0, {-0.0, nan}, 0, false, "(-0,nan)"},
    {"pair, width", 0, {1.5, -2}, 4, false, "( 1.5,  -2)"},
    {"pair, stream shows plus", 0, {1.5, 2}, 0, true, "(+1.5,+2)"},
    // "i" form
    {"i form", 1, {1.5, -2}, 0, false, "1.5-2i"},
    {"i form, real", 1, {3, 0}, 0, false, "3+0i"},
    {"i form, two", 1, {2, 0}, 0, false, "2+0i"},
    {"i form, unit imaginary", 1, {0, 1}, 0, false, "0+1i"},
    {"i form, negative zero imaginary", 1, {1.5, -0.0}, 0, false, "1.5-0i"},
    {"i form, stream shows plus", 1, {1.5, -2}, 0, true, "+1.5-2i"},
    {"i form, width", 1, {3, 2}, 4, false, "   3  +2i"},
    // compact form
    {"compact, zero", 2, {0, 0}, 0, false, "0"},
    {"compact, negative zeros", 2, {-0.0, -0.0}, 0, false, "0"},
    {"compact, i", 2, {0, 1}, 0, false, "i"},
    {"compact, 2+i", 2, {2, 1}, 0, false, "2+i"},
    {"compact, 3+i", 2, {3, 1}, 0, false, "3+i"},
    {"compact, real", 2, {2, 0}, 0, false, "2"},
    {"compact, -3i", 2, {0, -3}, 0, false, "-3i"},
    {"compact, 3+2i", 2, {3, 2}, 0, false, "3+2i"},
    {"compact, 3-2i", 2, {3, -2}, 0, false, "3-2i"},
    {"compact, 2i", 2, {0, 2}, 0, false, "2i"},
    {"compact, -i", 2, {0, -1}, 0, false, "-1i"},
    {"compact, NaN real", 2, {nan, 0}, 0, false, "nan"},
    {"compact, NaN imaginary", 2, {0, nan}, 0, false, "nani"},
    {"compact, NaN real, unit imaginary", 2, {nan, 1}, 0, false, "nan+i"},
    {"compact, NaN imaginary after real", 2, {1, nan}, 0, false, "1+nani"},
    {"compact, stream shows plus, i", 2, {0, 1}, 0, true, "+i"},
    {"compact, stream shows plus, 2+i", 2, {2, 1}, 0, true, "+2+i"},
    {"compact, stream shows plus, 3+2i", 2, {3, 2}, 0, true, "+3+2i"},
    {"compact, stream shows plus, 2i", 2, {0, 2}, 0, true, "+2i"},
    {"compact, stream shows plus, zero", 2, {0, 0}, 0, true, "+0"},
    {"compact, width, zero", 2, {0, 0}, 3, false, "  0"},
    {"compact, width, 2+i", 2, {2, 1}, 3, false, "  2+i"},
    {"compact, width, 2i", 2, {0, 2}, 3, false, "  2i"},
    {"compact, width, 3-2i", 2, {3, -2}, 3, false, "  3 -2i"},
};

TEST(OstreamController, PrintViews) {
  for (const PrintCase& c : print_cases) {
    ostream_controller controller;
    controller.complexview = c.view;
    std::ostringstream out;
    if (c.showpos) out.setf(std::ios_base::showpos);
    // Taken after showpos may have been set. The imaginary part needs a plus sign of its own, as
    // in "3+2i", so print has to put the flag back to whichever state it found.
    const std::ios_base::fmtflags flags = out.flags();
    std::ostream& returned = controller.print(out, c.z, c.width);
    EXPECT_EQ(&returned, &out) << c.name;
    EXPECT_EQ(out.str(), c.text) << c.name;
    EXPECT_EQ(out.flags(), flags) << c.name;
    // A width left on the stream would pad whatever the caller writes next.
    EXPECT_EQ(out.width(), 0) << c.name;
  }
}

TEST(OstreamController, PrintUsesStreamFormattingAndKeepsIt) {
  ostream_controller controller;
  controller.complexview = 2;
  std::ostringstream out;
  // Number formatting comes from the stream, not from the controller: fixed with two digits turns
  // 1.5 into "1.50" and the lone compact zero into "0.00".
  out.setf(std::ios_base::fixed, std::ios_base::floatfield);
  out.precision(2);
  controller.print(out, complex(1.5, -2), 0);
  out << ' ';
  controller.print(out, complex(0, 0), 0);
  EXPECT_EQ(out.str(), "1.50-2.00i 0.00");
  EXPECT_EQ(out.precision(), 2);
  EXPECT_EQ(out.flags() & std::ios_base::floatfield, std::ios_base::fixed);
  EXPECT_FALSE(out.flags() & std::ios_base::showpos);
}

TEST(OstreamController, PrintRefusesUnknownView) {
  // The accepted views are 0, 1 and 2, so 3 and -1 are the nearest values on either side.
  for (const int view : {3, -1, 100}) {
    ostream_controller controller;
    controller.complexview = view;
    std::ostringstream out;
    // A non-default flag makes the later comparison meaningful: resetting the stream to its
    // defaults would fail it as surely as leaving it altered.
    out << std::showpos;
    const std::ios_base::fmtflags flags = out.flags();
    try {
      controller.print(out, complex(1, 2), 5);
      ADD_FAILURE() << "view " << view << ": nothing thrown";
    } catch (const InternalError& exc) {
      EXPECT_STREQ(exc.message(), "ostream_controller::print") << "view " << view;
      EXPECT_STREQ(exc.kind(), "Internal error") << "view " << view;
    }
    // The view has to be refused before the first character goes out, so no half-printed number is
    // left behind.
    EXPECT_EQ(out.str(), "") << "view " << view;
    EXPECT_EQ(out.flags(), flags) << "view " << view;
    EXPECT_EQ(out.width(), 0) << "view " << view;
  }
}

TEST(OstreamController, StreamOutputUsesAttachedSettings) {
  // A stream refers to its attached record and does not copy it, so the records are declared
  // before the streams and are destroyed after them.
  ostream_controller compact;
  compact.complexview = 2;
  ostream_controller i_form;
  i_form.complexview = 1;
  std::ostringstream a, b, plain;
  set_ostream_controller(a, compact);
  set_ostream_controller(b, i_form);
  a << '[' << complex(0, 1) << ']';
  b << '[' << complex(0, 1) << ']';
  plain << '[' << complex(1.5, -2) << ']';  // the default settings: pair form
  EXPECT_EQ(a.str(), "[i]");
  EXPECT_EQ(b.str(), "[0+1i]");
  EXPECT_EQ(plain.str(), "[(1.5,-2)]");

  ostream_controller bad;
  bad.complexview = 7;
  std::ostringstream refused;
  set_ostream_controller(refused, bad);
  // The exception has to reach the caller through operator<<, instead of being swallowed and
  // turned into an error state of the stream.
  EXPECT_THROW(refused << complex(1, 2), InternalError);
  EXPECT_EQ(refused.str(), "");
}

TEST(OstreamController, ManipulatorsSetTheAttachedRecord) {
  std::ostringstream spare;
  // The spare stream has no record attached, so this is the shared default. It is copied by value
  // to have something to compare with after the changes.
  const ostream_controller shared = get_ostream_controller(spare);
  ostream_controller own;
  std::ostringstream out;
  set_ostream_controller(out, own);
  // A time precision of -1 is accepted, while 0 is refused in the next test. The "x" alone in the
  // output shows that the manipulators write no text.
  out << setmatrixprecision(0) << settimeprecision(-1) << "x";
  EXPECT_EQ(own.matrixprecision, 0);
  EXPECT_EQ(own.timeprecision, -1);
  EXPECT_EQ(out.str(), "x");
  // The plain function form returns its stream, which lets calls nest: the inner one sets the
  // matrix precision first and the outer one then sets the time precision.
  std::ostream& returned = settimeprecision(setmatrixprecision(out, 7), 3);
  EXPECT_EQ(&returned, &out);
  EXPECT_EQ(own.matrixprecision, 7);
  EXPECT_EQ(own.timeprecision, 3);
  // The shared default is untouched.
  EXPECT_EQ(get_ostream_controller(spare).matrixprecision, shared.matrixprecision);
  EXPECT_EQ(get_ostream_controller(spare).timeprecision, shared.timeprecision);
}

TEST(OstreamController, TimePrecisionZeroRefused) {
  ostream_controller own;
  std::ostringstream out;
  set_ostream_controller(out, own);
  // Form 0 is the manipulator sent with <<, form 1 the direct call. Both have to refuse zero with
  // the same message.
  for (int form = 0; form < 2; form++) {
    try {
      if (form == 0)
        out << settimeprecision(0);
      else
        settimeprecision(out, 0);
      ADD_FAILURE() << "form " << form << ": nothing thrown";
    } catch (const InvalidParameter& exc) {
      EXPECT_STREQ(exc.message(), "settimeprecision") << "form " << form;
    }
    // The value of a fresh record is 5. Finding it again after each attempt means the argument is
    // checked before it is stored.
    EXPECT_EQ(own.timeprecision, 5) << "form " << form;
  }
}

TEST(OstreamController, ManipulatorWithoutRecordChangesTheSharedDefault) {
  std::ostringstream a, b;
  // A reference, not a copy, so that the last line can write the saved settings back into the
  // shared record.
  ostream_controller& shared = get_ostream_controller(a);
  const ostream_controller saved = shared;
  a << setmatrixprecision(4) << settimeprecision(9);
  EXPECT_EQ(&get_ostream_controller(b), &shared);
  EXPECT_EQ(get_ostream_controller(b).matrixprecision, 4);
  EXPECT_EQ(get_ostream_controller(b).timeprecision, 9);
  // Every stream without its own record uses these settings, so without this line later tests
  // would print with 4 and 9. The EXPECT checks above do not leave the function when they fail, so
  // the line is reached even then.
  shared = saved;
}

}  // namespace ostream_controller_test
}  // namespace korvex
