// Outputs written under temporary names: nothing is left by a run that fails, everything is in
// place after commit, inputs are never replaced, and write errors are reported.
#include "convert/pending_outputs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "convert/converter_exit.h"
#include "tests/korvex/file_testing.h"

namespace pending_outputs_test {

using korvex::testing::read_bytes;
using korvex::testing::TemporaryDirectory;
using korvex::testing::write_bytes;

// The status of a ConverterExit that f throws, and what went to standard error.
template <class F>
std::pair<int, std::string> refusal(F f) {
  ::testing::internal::CaptureStderr();
  // Stays at -1 if f returns normally, so a missing refusal cannot be mistaken for status 0 or 1.
  int status = -1;
  try {
    f();
  } catch (const ConverterExit& e) {
    status = e.status();
  }
  return {status, ::testing::internal::GetCapturedStderr()};
}

TEST(PendingOutputs, NothingIsLeftUntilCommitThenEverythingIsInPlace) {
  TemporaryDirectory directory;
  write_bytes(directory.file("old.in"), "old contents\n");
  ::chmod(directory.file("old.in").c_str(), 0640);
  {
    // The inner scope ends without a commit, which stands for a run that fails half way: the
    // destructor has to remove the temporary files.
    PendingOutputs outputs;
    std::fputs("first\n", outputs.open(directory.file("a.in")));
    std::fputs("new contents\n", outputs.open(directory.file("old.in")));
    // While the new text is pending the old file must remain whole under its own name, and a.in
    // must not appear yet.
    EXPECT_EQ(read_bytes(directory.file("old.in")), "old contents\n");
    EXPECT_EQ(directory.listing().find("a.in"), std::string::npos);
  }
  EXPECT_EQ(directory.listing(), "old.in") << "an abandoned run leaves no temporary file";
  EXPECT_EQ(read_bytes(directory.file("old.in")), "old contents\n");

  PendingOutputs outputs;
  FILE* const a = outputs.open(directory.file("a.in"));
  std::fputs("first\n", a);
  // One file is closed before the commit and the other left open, since commit has to handle both.
  outputs.close(a);
  std::fputs("new contents\n", outputs.open(directory.file("old.in")));
  outputs.commit();
  EXPECT_EQ(directory.listing(), "a.in old.in");
  EXPECT_EQ(read_bytes(directory.file("a.in")), "first\n");
  EXPECT_EQ(read_bytes(directory.file("old.in")), "new contents\n");
  struct stat st;
  ASSERT_EQ(::stat(directory.file("old.in").c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions. The new contents come from a
  // different file, so mode 0640 has to be carried over on purpose.
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "a replaced file keeps its mode";
}

TEST(PendingOutputs, ALinkStaysAndTheFileItNamesIsReplaced) {
  TemporaryDirectory directory;
  std::filesystem::create_directory(directory.file("real"));
  write_bytes(directory.file("real/out.in"), "old\n");
  // The target is relative to the directory of the link, not to the working directory, so the
  // output has to be resolved from there.
  std::filesystem::create_symlink("real/out.in", directory.file("link.in"));
  PendingOutputs outputs;
  std::fputs("new\n", outputs.open(directory.file("link.in")));
  outputs.commit();
  // Renaming onto the link itself would replace it with a regular file and leave real/out.in with
  // its old contents. The target must be worked out first.
  EXPECT_TRUE(std::filesystem::is_symlink(directory.file("link.in")));
  EXPECT_EQ(read_bytes(directory.file("real/out.in")), "new\n");
  EXPECT_EQ(directory.listing(), "link.in real");
}

TEST(PendingOutputs, InputsAreNeverReplaced) {
  TemporaryDirectory directory;
  write_bytes(directory.file("in.magres"), "input\n");
  // A hard link is a second name for the same file. Comparing paths would not reveal it, so the
  // check has to compare the files themselves.
  std::filesystem::create_hard_link(directory.file("in.magres"), directory.file("other"));
  PendingOutputs outputs;
  outputs.protect(directory.file("in.magres"));
  outputs.protect(directory.file("missing"));  // ignored
  // The extra dot makes a different spelling of the same path, which must be recognised as well.
  EXPECT_TRUE(outputs.is_protected(directory.path() + "/./in.magres"));
  EXPECT_TRUE(outputs.is_protected(directory.file("other")));
  EXPECT_FALSE(outputs.is_protected(directory.file("missing")));
  for (const char* name : {"in.magres", "other"}) {
    // The refusal comes from open, before a byte is written, and the listing below confirms that
    // no temporary file was made.
    const auto [status, message] = refusal([&] { outputs.open(directory.file(name)); });
    EXPECT_EQ(status, 1) << name;
    EXPECT_EQ(message, "Output and input files must be different\n") << name;
  }
  EXPECT_EQ(read_bytes(directory.file("in.magres")), "input\n");
  EXPECT_EQ(directory.listing(), "in.magres other");
}

TEST(PendingOutputs, FailuresGiveTheSystemMessageAndLeaveNothing) {
  TemporaryDirectory directory;
  {
    PendingOutputs outputs;
    const auto [status, message] =
        refusal([&] { outputs.open(directory.file("missing/out.in")); });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(message, "Cannot create the output file " + directory.file("missing/out.in") +
                           ": No such file or directory\n");
  }
  {
    // A write that the disk refuses, here beyond the file size limit.
    // (Capturing flushes every stream, so the writes happen inside.)
    PendingOutputs outputs;
    // The loop writes 1000 lines of 28 bytes, 28000 in all, so the limit of 1000 bytes is passed
    // long before the end.
    korvex::testing::FileSizeLimit limit(1000);
    const auto [status, message] = refusal([&] {
      FILE* const file = outputs.open(directory.file("big.in"));
      for (int i = 0; i < 1000; i++) std::fputs("\tdipole 1 2 -23320.7 0 90 0\n", file);
      // Output is buffered, so a failed write may not show until the buffer is flushed. Closing
      // has to check for it, or a truncated file could be committed.
      outputs.close(file);
    });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(message, "Cannot write the output file " + directory.file("big.in") +
                           ": File too large\n");
  }
  // Neither failure may leave a temporary file behind, the half-written one included.
  EXPECT_EQ(directory.listing(), "");
  {
    // A device is written directly: nothing can be renamed onto it.
    PendingOutputs outputs;
    const auto [status, message] = refusal([&] {
      // The Linux device /dev/full refuses writes for lack of space. The short text waits in the
      // buffer, so the error appears only when commit flushes it.
      std::fputs("\tnuclei 1H\n", outputs.open("/dev/full"));
      outputs.commit();
    });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(message, "Cannot write the output file /dev/full: No space left on device\n");
  }
  PendingOutputs outputs;
  std::fputs("discarded\n", outputs.open("/dev/null"));
  outputs.commit();
  struct stat st;
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  // Still a character device after the commit: it was written to and not replaced by a regular
  // file.
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

}  // namespace pending_outputs_test
