// file_open's modes and refusals, the file-position guard and the byte-order helpers.
#include "korvex/file_open"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "korvex/byteorder"
#include "korvex/file_position"
#include "matlab_testing.h"

namespace korvex {
namespace {

using testing::MatlabFiles;
using testing::message_of;

// Opens real files by way of the MatlabFiles helpers, which supply paths, contents and existence
// checks, and judges file_open by stream positions and by the bytes left after closing. Streams
// are closed before their files are read back, since output may still sit in the stdio buffer. The
// byte-order test needs no files and stands outside the fixture.
class FileOpen : public MatlabFiles {};

TEST_F(FileOpen, AppendModeKeepsContentAndStaysSeekable) {
  put("a", "0123456789");
  std::FILE* file = file_open(path("a").c_str(), "ab");
  EXPECT_EQ(std::ftell(file), 10) << "positioned at the end";
  std::fputs("XY", file);
  // With fopen's own append mode the write after this seek would still land at the end; here '#'
  // must replace the '2' at offset 2.
  std::fseek(file, 2, SEEK_SET);
  std::fputc('#', file);  // rewritten in place, not appended
  std::fclose(file);
  EXPECT_EQ(bytes("a"), "01#3456789XY");
}

TEST_F(FileOpen, AppendModeCreatesWithTheProcessMask) {
  // A fixed mask makes the expected mode exact: 0666 without 022 is 0644. The old mask is put back
  // before the assertions, so a failing one cannot leave it changed.
  const mode_t old = ::umask(022);
  std::FILE* file = file_open(path("new").c_str(), "a");
  ::umask(old);
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  struct stat info;
  ASSERT_EQ(::stat(path("new").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_EQ(info.st_size, 0);
}

TEST_F(FileOpen, Refusals) {
  const std::string missing = path("missing");
  EXPECT_EQ(message_of([&] { file_open(missing.c_str(), "rb"); }),
            "file_open: " + missing + " (rb)");
  EXPECT_EQ(message_of([&] { file_open(missing.c_str(), "x"); }), "file_open: " + missing + " (x)");
  EXPECT_EQ(message_of([&] { file_open(nullptr, "r"); }), "file_open");
  EXPECT_EQ(message_of([&] { file_open(missing.c_str(), nullptr); }), "file_open");
  EXPECT_THROW(file_open(missing.c_str(), "rb"), Failed);
  EXPECT_THROW(file_open(nullptr, "r"), InvalidParameter);
  // Neither the failed reads nor the unknown mode may create the file.
  EXPECT_FALSE(exists("missing"));
}

TEST_F(FileOpen, PositionGuardRestoresUnlessReleased) {
  put("p", "abcdef");
  std::FILE* file = file_open(path("p").c_str(), "rb");
  std::fseek(file, 2, SEEK_SET);
  {
    file_position guard(file);
    std::fseek(file, 5, SEEK_SET);
  }
  EXPECT_EQ(std::ftell(file), 2);
  {
    file_position guard(file);
    std::fseek(file, 4, SEEK_SET);
    guard.release();
  }
  EXPECT_EQ(std::ftell(file), 4);
  std::fclose(file);
}

TEST(ByteOrder, SwapsInPlace) {
  // Holds only on a little-endian host.
  EXPECT_FALSE(is_big_endian);
  std::uint32_t word = 0x11223344;
  byteswap(word);
  EXPECT_EQ(word, 0x44332211u);
  std::uint16_t half = 0xABCD;
  byteswap(half);
  EXPECT_EQ(half, 0xCDABu);
  double x = 1.5;
  byteswap(x);
  byteswap(x);
  EXPECT_EQ(x, 1.5);
}

}  // namespace
}  // namespace korvex
