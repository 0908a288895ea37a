// Files replaced only when complete: the temporary beside the target, the kept target on
// failure, permissions, symbolic links, and targets written directly.
#include "korvex/ReplacingFile"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "file_testing.h"

namespace korvex {
namespace replacingfile_test {

using testing::read_bytes;
using testing::TemporaryDirectory;
using testing::write_bytes;

mode_t permissions_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(ReplacingFile, AppearsOnlyWhenCommitted) {
  const TemporaryDirectory dir;
  const std::string target = dir.file("out.txt");
  ReplacingFile file(target.c_str(), "w");
  ASSERT_TRUE(file.is_open());
  std::fputs("abc\n", file.stream());
  EXPECT_FALSE(std::filesystem::exists(target));
  const std::string during = dir.listing();
  EXPECT_EQ(during.size(), std::string("out.txt.XXXXXX").size()) << during;
  EXPECT_EQ(during.rfind("out.txt.", 0), 0u) << during;
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(file.stream(), nullptr);
  EXPECT_EQ(read_bytes(target), "abc\n");
  EXPECT_EQ(dir.listing(), "out.txt");
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(permissions_of(target), 0666 & ~mask);
}

TEST(ReplacingFile, LeavesTheTargetAloneWithoutCommit) {
  const TemporaryDirectory dir;
  const std::string target = dir.file("kept");
  write_bytes(target, "old contents");
  {
    ReplacingFile file(target.c_str(), "wb");
    ASSERT_TRUE(file.is_open());
    std::fputs("half", file.stream());
  }
  EXPECT_EQ(read_bytes(target), "old contents");
  EXPECT_EQ(dir.listing(), "kept");
}

TEST(ReplacingFile, KeepsPermissionsAndLinks) {
  const TemporaryDirectory dir;
  const std::string real = dir.file("real");
  const std::string link = dir.file("link");
  write_bytes(real, "old");
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  std::filesystem::create_symlink("real", link);
  ReplacingFile file(link.c_str(), "w");
  ASSERT_TRUE(file.is_open());
  std::fputs("new", file.stream());
  ASSERT_TRUE(file.commit());
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read_bytes(real), "new");
  EXPECT_EQ(permissions_of(real), 0640u);
  EXPECT_EQ(dir.listing(), "link real");
}

TEST(ReplacingFile, WritesOtherTargetsDirectly) {
  ReplacingFile sink("/dev/null", "w");
  ASSERT_TRUE(sink.is_open());
  std::fputs("gone", sink.stream());
  EXPECT_TRUE(sink.commit());
  EXPECT_FALSE(sink.commit());  // already closed

  if (std::filesystem::exists("/dev/full")) {
    ReplacingFile full("/dev/full", "w");
    ASSERT_TRUE(full.is_open());
    std::fputs("no room", full.stream());
    EXPECT_FALSE(full.commit());
  }
}

TEST(ReplacingFile, FailsWhereNothingCanBeWritten) {
  const TemporaryDirectory dir;
  const std::string missing = dir.file("no/such/dir/file");
  ReplacingFile nowhere(missing.c_str(), "w");
  EXPECT_FALSE(nowhere.is_open());
  EXPECT_EQ(nowhere.stream(), nullptr);
  EXPECT_FALSE(nowhere.commit());

  ReplacingFile directory(dir.path().c_str(), "w");
  EXPECT_FALSE(directory.is_open());

  const std::string locked = dir.file("locked");
  write_bytes(locked, "keep");
  ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
  if (::geteuid() != 0) {  // the superuser may write anything
    ReplacingFile refused(locked.c_str(), "w");
    EXPECT_FALSE(refused.is_open());
  }
  EXPECT_EQ(read_bytes(locked), "keep");
  EXPECT_EQ(dir.listing(), "locked");
}

// Writes text to target through a ReplacingFile and commits it.
bool committed(const std::string& target, const char* text) {
  ReplacingFile file(target.c_str(), "w");
  if (!file.is_open()) return false;
  std::fputs(text, file.stream());
  return file.commit();
}

TEST(LandingGroup, FilesLandTogetherOrNotAtAll) {
  const TemporaryDirectory dir;
  write_bytes(dir.file("b"), "old b\n");
  {
    const LandingGroup group;
    ASSERT_TRUE(committed(dir.file("a"), "a\n"));
    ASSERT_TRUE(committed(dir.file("b"), "b\n"));
    EXPECT_EQ(read_bytes(dir.file("b")), "old b\n") << "not yet landed";
    EXPECT_EQ(read_bytes(LandingGroup::current_name(dir.file("b"))), "b\n");
    EXPECT_EQ(LandingGroup::current_name(dir.file("c")), dir.file("c"));
  }  // without land(): the files written go, the old one stays
  EXPECT_EQ(dir.listing(), "b");
  EXPECT_EQ(read_bytes(dir.file("b")), "old b\n");
  {
    LandingGroup group;
    ASSERT_TRUE(committed(dir.file("a"), "a\n"));
    ASSERT_TRUE(committed(dir.file("b"), "first\n"));
    ASSERT_TRUE(committed(dir.file("b"), "b\n"));  // committed again: lands once, the last
    {
      LandingGroup inner;  // inside another: does nothing
      ASSERT_TRUE(committed(dir.file("c"), "c\n"));
      EXPECT_TRUE(inner.land());
      EXPECT_FALSE(std::filesystem::exists(dir.file("c")));
    }
    EXPECT_TRUE(group.land());
  }
  EXPECT_EQ(dir.listing(), "a b c");
  EXPECT_EQ(read_bytes(dir.file("a")), "a\n");
  EXPECT_EQ(read_bytes(dir.file("b")), "b\n");
  EXPECT_EQ(read_bytes(dir.file("c")), "c\n");
}

TEST(LandingGroup, AFailedRenameNamesItsTargetAndRemovesTheRest) {
  const TemporaryDirectory dir;
  std::filesystem::create_directory(dir.file("sub"));
  std::string failed;
  {
    LandingGroup group;
    ASSERT_TRUE(committed(dir.file("a"), "a\n"));
    ASSERT_TRUE(committed(dir.file("sub/b"), "b\n"));
    ASSERT_TRUE(committed(dir.file("c"), "c\n"));
    std::filesystem::remove_all(dir.file("sub"));  // b's temporary and folder go
    std::filesystem::create_directory(dir.file("sub"));
    EXPECT_FALSE(group.land(&failed));
  }
  EXPECT_EQ(failed, dir.file("sub/b"));
  EXPECT_EQ(dir.listing(), "a sub") << "a landed before the failure, c removed";
}

// (exit() inside a group, which removes the waiting files too, is tested by the program
// cases of a run that fails after a save: a child of this test program exits differently.)
TEST(LandingGroup, ABypassCommitsAtOnce) {
  const TemporaryDirectory dir;
  {
    const LandingGroup group;
    ASSERT_TRUE(committed(dir.file("result"), "r\n"));
    const LandingGroup::Bypass diagnostic;
    ASSERT_TRUE(committed(dir.file("dump"), "d\n"));
    EXPECT_EQ(read_bytes(dir.file("dump")), "d\n");
  }  // not landed: the result goes, the dump stays
  EXPECT_EQ(dir.listing(), "dump");
}

// A file opened by its own name: a temporary "<target>.XXXXXX<suffix>" handed to the group
// when opened, starting from what was last committed to the target when appending; a group
// that does not land removes it, and without a group the target is written.
TEST(LandingFile, LandsWithItsGroup) {
  const TemporaryDirectory dir;
  const std::string target = dir.file("run.mat");
  write_bytes(target, "old ");
  {
    LandingGroup group;
    {
      ReplacingFile save(target.c_str(), "w");
      std::fputs("saved ", save.stream());
      ASSERT_TRUE(save.commit());
    }
    LandingFile file(target, ".mat", true);
    const std::string path = file.path();
    EXPECT_EQ(path.size(), target.size() + std::string(".XXXXXX.mat").size()) << path;
    EXPECT_EQ(path.rfind(target + ".", 0), 0u) << path;
    EXPECT_EQ(path.substr(path.size() - 4), ".mat");
    std::FILE* fp = std::fopen(path.c_str(), "a");
    ASSERT_NE(fp, nullptr);
    file.opened();
    std::fputs("logged", fp);
    ASSERT_EQ(std::fclose(fp), 0);
    EXPECT_EQ(read_bytes(target), "old ");
    EXPECT_EQ(LandingGroup::current_name(target), path);
    ASSERT_TRUE(group.land());
  }
  EXPECT_EQ(read_bytes(target), "saved logged");
  {
    LandingGroup group;
    LandingFile file(target, "", false);
    write_bytes(file.path(), "lost");
    file.opened();
  }
  EXPECT_EQ(read_bytes(target), "saved logged");
  {
    LandingGroup group;
    LandingFile file(dir.file("unopened"), "", false);
  }
  EXPECT_EQ(dir.listing(), "run.mat");
  LandingFile direct(target, ".mat", true);
  EXPECT_EQ(direct.path(), target);
}

}  // namespace replacingfile_test
}  // namespace korvex
