// The file-level MAT primitives: the V5 file header, tags, elements, padding, array frames
// with their size fix-up, the V4 header and version detection.
#include "korvex/matlab_primitives"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "korvex/ExplicitList"
#include "korvex/file_utils"
#include "matlab_testing.h"

namespace korvex {
namespace matlab_primitives_test {

using testing::Bytes;
using testing::hex;
using testing::message_of;

class MatlabPrimitives : public testing::MatlabFiles {
 protected:
  // The bytes that f writes into a fresh file.
  template <class F>
  std::string written(F&& f) {
    // Opening with "wb" empties the file, so repeated calls in one test do not add up. The close
    // below has to come before bytes reads the file, or buffered output could be absent.
    std::FILE* file = open_matlab(stem("out").c_str(), "wb");
    f(file);
    std::fclose(file);
    return bytes("out");
  }
};

TEST_F(MatlabPrimitives, DefaultHeaderIsTextBlankZerosVersionAndEndian) {
  const std::string out =
      written([](std::FILE* f) { WriteMATLAB5Header(f, matlab5_default_header); });
  // The text has 39 characters, so the blank stands at offset 39 and 84 zero bytes fill offsets 40
  // to 123. The version and endian words then take the last 4 of the 128 bytes.
  const std::string text = "MATLAB 5.0 MAT-file.  Written by korvex";
  ASSERT_EQ(out.size(), 128u);
  EXPECT_EQ(out.substr(0, text.size()), text);
  EXPECT_EQ(out[text.size()], ' ');
  EXPECT_EQ(out.substr(text.size() + 1, 123 - text.size()), std::string(123 - text.size(), '\0'));
  EXPECT_EQ(hex(out.substr(124)), "00 01 49 4d");
}

TEST_F(MatlabPrimitives, HeaderTextLengthLimits) {
  // With the obligatory blank, 123 characters fill the 124 bytes before the version word exactly;
  // one more leaves no room for the blank and is refused.
  const std::string longest(123, 'c');
  const std::string out = written([&](std::FILE* f) { WriteMATLAB5Header(f, longest.c_str()); });
  ASSERT_EQ(out.size(), 128u);
  EXPECT_EQ(out.substr(0, 123), longest);
  EXPECT_EQ(out[123], ' ') << "one blank and no zero bytes";
  const std::string too_long(124, 'c');
  EXPECT_EQ(
      message_of([&] { written([&](std::FILE* f) { WriteMATLAB5Header(f, too_long.c_str()); }); }),
      "WriteMATLAB5Header: header comment too long");
}

TEST_F(MatlabPrimitives, ElementsTakeTheSmallFormForOneToFourBytes) {
  struct Case {
    const char* name;
    int type;
    std::string data;
    bool allow_small;
    const char* expected;
  };
  // The small form packs type and count into 16 bits each and leaves four bytes for data, 8 in
  // all. Otherwise an 8-byte tag is followed by the data and zeros up to a multiple of 8: 5 bytes
  // get 3 zeros, 8 bytes none. Empty data take the full tag, because a zero in the upper half of
  // the first word is what marks that form.
  const Case cases[] = {
      {"name data", 1, "data", true, "01 00 04 00 64 61 74 61"},
      {"3 bytes", 1, "abc", true, "01 00 03 00 61 62 63 00"},
      {"5 bytes", 1, "sfrq1", true, "01 00 00 00 05 00 00 00 73 66 72 71 31 00 00 00"},
      {"small refused", 1, "ab", false, "01 00 00 00 02 00 00 00 61 62 00 00 00 00 00 00"},
      {"empty", 1, "", true, "01 00 00 00 00 00 00 00"},
      {"eight bytes", 9, std::string("\0\0\0\0\0\0\xf0\x3f", 8), true,
       "09 00 00 00 08 00 00 00 00 00 00 00 00 00 f0 3f"},
  };
  for (const Case& c : cases) {
    const std::string out = written([&](std::FILE* f) {
      write_matlab5_element(f, c.type, c.data.size(), c.data.data(), c.allow_small);
    });
    EXPECT_EQ(hex(out), c.expected) << c.name;
  }
}

TEST_F(MatlabPrimitives, TagSizesAndPadding) {
  std::size_t small = 0, full = 0;
  const std::string out = written([&](std::FILE* f) {
    // The result is the number of tag bytes written, 4 or 8. The second call also allows the small
    // form, but a count of 5 is too large for it.
    small = write_matlab5_tag(f, 2, 4, true);
    full = write_matlab5_tag(f, 2, 5, true);
    // The argument is the length already written: 13 needs 3 zeros to reach 16, while 16 needs
    // none. The output is thus 4 + 8 + 3 = 15 bytes.
    write_matlab5_padding(f, 13);
    write_matlab5_padding(f, 16);
  });
  EXPECT_EQ(small, 4u);
  EXPECT_EQ(full, 8u);
  EXPECT_EQ(hex(out), "02 00 04 00 02 00 00 00 05 00 00 00 00 00 00");
}

TEST_F(MatlabPrimitives, ArrayFrameCountCoversFlagsDimensionsAndName) {
  struct Case {
    const char* name;
    ExplicitList<3, std::size_t> dims;
    std::size_t count;
  };
  // flags 16 + dimensions (8 + 4 x dims rounded to 8) + name (8 for up to 4 characters,
  // else 8 + rounded length).
  const Case cases[] = {
      {"x", ExplicitList<3, std::size_t>(2, 3, 4), 16 + 8 + 16 + 8},
      {"", ExplicitList<3, std::size_t>(1, 1, 1), 16 + 8 + 16 + 8},
      {"sfrq1", ExplicitList<3, std::size_t>(5, 1, 1), 16 + 8 + 16 + 16},
  };
  for (const Case& c : cases) {
    long start = -1;
    const std::string out = written([&](std::FILE* f) {
      // Starts the array at offset 3, so a size fix-up that assumed the start of the file, or an
      // aligned position, would fail.
      std::fputs("pre", f);
      // The count is not known yet at this point. The returned position is that of the array's
      // tag, which end_matlab5_array needs to go back and fill the count in.
      start = begin_matlab5_array(f, 6, true, c.dims, c.name);
      end_matlab5_array(f, start);
      EXPECT_EQ(std::ftell(f), static_cast<long>(3 + 8 + c.count)) << c.name << ": back at the end";
    });
    EXPECT_EQ(start, 3) << c.name;
    // Stops here on a wrong size, because the substr calls below throw when they start past the
    // end.
    ASSERT_EQ(out.size(), 3 + 8 + c.count) << c.name;
    EXPECT_EQ(out.substr(3, 8), Bytes::pack<std::int32_t>(false, {14, static_cast<int>(c.count)}))
        << c.name;
    // The third word joins array class 6 with the complex bit 0x800, which comes from the true
    // passed above.
    EXPECT_EQ(out.substr(11, 16), Bytes::pack<std::int32_t>(false, {6, 8, 0x806, 0})) << c.name;
    // The tag counts the 12 bytes of the three dimensions without the 4 bytes of padding after
    // them.
    EXPECT_EQ(out.substr(27, 8), Bytes::pack<std::int32_t>(false, {5, 12})) << c.name;
  }
}

TEST_F(MatlabPrimitives, Version4HeaderHoldsNameLengthWithItsNul) {
  // The fourth word is the complex flag and the last the name length, 3 for "ab" with its zero
  // byte.
  const std::string out = written([](std::FILE* f) { write_matlab4_header(f, 2, 3, "ab", true); });
  EXPECT_EQ(out, Bytes::pack<std::int32_t>(false, {0, 2, 3, 1, 3}) + std::string("ab\0", 3));
}

// Counts that do not fit the file's 32-bit words are refused before anything is written.
TEST_F(MatlabPrimitives, CountsBeyondThirtyTwoBitsAreRefused) {
  // The file's words are signed, so 2^31 is the first count refused and 2^31 - 1 the largest
  // accepted.
  const std::size_t too_large = std::size_t(1) << 31;
  const struct {
    const char* what;
    void (*write)(std::FILE*, std::size_t);
  } cases[] = {
      {"V4 rows", [](std::FILE* f, std::size_t n) { write_matlab4_header(f, n, 1, "a", false); }},
      {"V4 cols", [](std::FILE* f, std::size_t n) { write_matlab4_header(f, 1, n, "a", false); }},
      {"tag", [](std::FILE* f, std::size_t n) { write_matlab5_tag(f, 9, n, false); }},
      {"dimensions",
       [](std::FILE* f, std::size_t n) {
         write_matlab5_dimensions(f, ExplicitList<3, std::size_t>(2, n, 1));
       }},
      {"array", [](std::FILE* f, std::size_t n) {
         begin_matlab5_array(f, 6, false, ExplicitList<3, std::size_t>(2, n, 1), "x");
       }}};
  for (const auto& c : cases) {
    std::string error;
    // The exception is caught inside the callback, so written still closes the file and returns
    // what had reached it.
    const std::string out =
        written([&](std::FILE* f) { error = message_of([&] { c.write(f, too_large); }); });
    EXPECT_EQ(error, "WriteMATLAB: object too large for MAT file") << c.what;
    EXPECT_EQ(out, "") << c.what;
    // These functions write only headers and tags, so the largest count needs no matching data.
    const std::string fits = written([&](std::FILE* f) { c.write(f, too_large - 1); });
    EXPECT_FALSE(fits.empty()) << c.what << ": the largest count is written";
  }
}

TEST_F(MatlabPrimitives, VersionDetectionByZeroBytesKeepsThePosition) {
  struct Case {
    const char* name;
    std::string data;
    int version;
  };
  // A zero among the leading bytes means version 4, whose first word is a small number, whereas
  // version 5 starts with text. Bytes beyond the end of a short file do not count as zeros, so
  // "MA" is version 5.
  const Case cases[] = {
      {"text", "MATLxxxx", 5},
      {"zeros", std::string(8, '\0'), 4},
      {"zero in fourth byte", std::string("MAT\0", 4), 4},
      {"short text", "MA", 5},
  };
  for (const Case& c : cases) {
    // The extra byte moves the start of detection to offset 1, which tells restoring the position
    // apart from rewinding to 0.
    put("v", "+" + c.data);
    std::FILE* file = file_open(path("v").c_str(), "rb");
    std::fgetc(file);
    EXPECT_EQ(detect_matlab_version(file), c.version) << c.name;
    EXPECT_EQ(std::ftell(file), 1) << c.name;
    std::fclose(file);
  }
}

TEST_F(MatlabPrimitives, OpenRefusals) {
  EXPECT_EQ(message_of([] { open_matlab(nullptr, "rb"); }), "open_matlab: null filename");
  const std::string missing = stem("missing");
  // The refusal comes from file_open and shows the name with the ".mat" that open_matlab appends,
  // along with the mode.
  EXPECT_EQ(message_of([&] { open_matlab(missing.c_str(), "rb"); }),
            "file_open: " + missing + ".mat (rb)");
}

TEST_F(MatlabPrimitives, FailedSeekIsReported) {
  std::FILE* file = open_matlab(stem("s").c_str(), "wb");
  ::testing::internal::CaptureStderr();
  // A negative offset from the start of the file is invalid, so the seek fails without any damaged
  // file being needed.
  const std::string message = message_of([&] { TidyMATLAB5Header(file, -8); });
  const std::string err = ::testing::internal::GetCapturedStderr();
  std::fclose(file);
  EXPECT_EQ(message, "TidyMATLABHeader: seek set failed");
  // Only the prefix is compared, because the system's error text after it differs between
  // platforms.
  EXPECT_EQ(err.rfind("TidyMATLAB5Header seek set: ", 0), 0u) << err;
}

}  // namespace matlab_primitives_test
}  // namespace korvex
