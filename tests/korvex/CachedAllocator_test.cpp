// Size classes, reuse, limits and statistics of the cached block allocator.
#include "korvex/CachedAllocator"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "korvex/Exceptions"

namespace korvex {
namespace cachedallocator_test {

// Exercises a block allocator that keeps freed blocks for reuse, and judges it largely by the text
// that print writes. Each size class reports the blocks it holds now, the requests met from held
// blocks and those that were not; larger requests only show up in the oversize line. Tests with a
// local allocator start from zero counts and compare the whole text. Those on the process-wide
// allocators share state with earlier tests, so they compare addresses or differences in counts.
// The last one checks use during static destruction in a child process.
std::string statistics(const CachedAllocator& allocator) {
  std::ostringstream ostr;
  allocator.print(ostr);
  return ostr.str();
}

// The blocks of the given size the allocator holds for reuse, from its statistics.
size_t held_blocks(const CachedAllocator& allocator, size_t bytes) {
  const std::string text = statistics(allocator);
  const std::string label = "size " + std::to_string(bytes) + " bytes: current no.=";
  const size_t at = text.find(label);
  // A class without a line in the statistics counts as holding nothing. Otherwise stoul stops at
  // the blank after the number, so "2  success=0" gives 2.
  return at == std::string::npos ? 0 : std::stoul(text.substr(at + label.size()));
}

TEST(CachedAllocator, Limits) {
  struct Case {
    int largest_kib, cache_kib;
    bool accepted;
  };
  // Limits go in as KiB and come back as bytes, 4 as 4096. Both refused pairs have a cache smaller
  // than the largest block, 4 < 8 and -1 < 0, while two zeros pass.
  constexpr Case cases[] = {{4, 128, true}, {0, 0, true}, {8, 4, false}, {0, -1, false}};
  for (const Case& c : cases) {
    if (c.accepted) {
      const CachedAllocator allocator(c.largest_kib, c.cache_kib);
      EXPECT_EQ(allocator.largest_block(), size_t(c.largest_kib) * 1024);
      EXPECT_EQ(allocator.cache_size(), size_t(c.cache_kib) * 1024);
    } else {
      try {
        const CachedAllocator allocator(c.largest_kib, c.cache_kib);
        ADD_FAILURE() << c.largest_kib << "/" << c.cache_kib << " accepted";
      } catch (const InvalidParameter& exc) {
        EXPECT_STREQ(exc.message(), "CachedAllocator: bad cache limits");
      }
    }
  }
}

TEST(CachedAllocator, FreedBlockIsReused) {
  CachedAllocator allocator(4, 128);
  void* first = allocator.allocate(16);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 16, 0u);
  allocator.deallocate(first, 16);
  void* second = allocator.allocate(16);
  EXPECT_EQ(second, first);
  // Read while the block is out, so none is held. The first request found nothing to reuse and
  // counts as failed, the second as success.
  EXPECT_EQ(statistics(allocator),
            "Allocator for blocks of size 16 bytes: current no.=0  success=1  failed=1\n"
            "Oversize words claimed: 0  released: 0  diff: 0\n");
  allocator.deallocate(second, 16);
  // 16 bytes are 4 words of 4 bytes, and a block held for reuse still counts.
  EXPECT_EQ(allocator.memory_words(), 4u);
}

TEST(CachedAllocator, OversizeBlocksAreCountedNotCached) {
  CachedAllocator allocator(4, 128);
  // The limit is inclusive: 4096 bytes is still a cached class, 4097 is the first oversize
  // request.
  void* largest_cached = allocator.allocate(4096);
  void* oversize = allocator.allocate(4097);
  EXPECT_EQ(allocator.memory_words(), 1024u);
  allocator.deallocate(oversize, 4097);
  allocator.deallocate(largest_cached, 4096);
  // Oversize words are rounded down: 4097 / 4 gives 1024.
  EXPECT_EQ(statistics(allocator),
            "Allocator for blocks of size 4096 bytes: current no.=1  success=0  failed=1\n"
            "Oversize words claimed: 1024  released: 1024  diff: 0\n");
  EXPECT_EQ(allocator.memory_words(), 1024u);  // the cached 4096-byte block
}

TEST(CachedAllocator, ZeroLimitsMakeEveryRequestOversize) {
  CachedAllocator allocator(0, 0);
  void* block = allocator.allocate(1);
  allocator.deallocate(block, 1);
  // One byte rounds down to 0 words, so the request leaves no trace in the counts, and no size
  // class is created.
  EXPECT_EQ(statistics(allocator), "Oversize words claimed: 0  released: 0  diff: 0\n");
}

TEST(CachedAllocator, ClassHoldsAtMostItsCacheSize) {
  CachedAllocator allocator(4, 128);
  // 128 KiB hold 32 blocks of 4 KiB, so the 33rd one returned is not kept.
  void* blocks[33];
  // All 33 are taken before the first goes back, so none can be a reused one and failed reaches
  // 33.
  for (void*& block : blocks) block = allocator.allocate(4096);
  for (void* block : blocks) allocator.deallocate(block, 4096);
  EXPECT_EQ(statistics(allocator),
            "Allocator for blocks of size 4096 bytes: current no.=32  success=0  failed=33\n"
            "Oversize words claimed: 0  released: 0  diff: 0\n");
  EXPECT_EQ(allocator.memory_words(), 32u * 1024);
}

TEST(CachedAllocator, ClassesStaySortedBySize) {
  CachedAllocator allocator(4, 128);
  // Unsorted and with repeats, so that the ascending order of the printed classes cannot come from
  // the order of the requests.
  const size_t sizes[] = {48, 16, 32, 16, 48};
  void* blocks[5];
  for (int i = 0; i < 5; ++i) blocks[i] = allocator.allocate(sizes[i]);
  for (int i = 0; i < 5; ++i) allocator.deallocate(blocks[i], sizes[i]);
  EXPECT_EQ(statistics(allocator),
            "Allocator for blocks of size 16 bytes: current no.=2  success=0  failed=2\n"
            "Allocator for blocks of size 32 bytes: current no.=1  success=0  failed=1\n"
            "Allocator for blocks of size 48 bytes: current no.=2  success=0  failed=2\n"
            "Oversize words claimed: 0  released: 0  diff: 0\n");
}

TEST(CachedAllocator, TypedEntryPoints) {
  EXPECT_EQ(raw_allocate<complex>(0), nullptr);
  EXPECT_EQ(raw_allocate<double>(0), nullptr);
  raw_deallocate<double>(nullptr, 0);

  complex* z = raw_allocate<complex>(3);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(z) % 16, 0u);
  raw_deallocate(z, 3);
  // Expecting this very address requires the block returned last to be handed out first, whatever
  // else the class holds.
  EXPECT_EQ(raw_allocate<complex>(3), z) << "48-byte complex block not reused";
  raw_deallocate(z, 3);

  // 48 bytes, but from the double allocator; earlier tests may have left blocks there.
  double* x = raw_allocate<double>(6);
  // Read after the allocation, which may itself have taken a held block; the return must then add
  // exactly one.
  const size_t held = held_blocks(double_allocator(), 48);
  raw_deallocate(x, 6);
  EXPECT_EQ(held_blocks(double_allocator(), 48), held + 1);

  std::string* s = raw_allocate<std::string>(2);
  EXPECT_TRUE(s[0].empty());
  s[1] = "constructed in place, freed with its element count";
  raw_deallocate(s, 2);
}

}  // namespace cachedallocator_test
}  // namespace korvex

namespace korvex {
namespace cachedallocator_test {

// Outlives the process-wide allocators when built before their first use, as containers
// that are statics of other units may.
struct LateUser {
  double* before = nullptr;
  double* after = nullptr;
  ~LateUser() {
    raw_deallocate(before, 8);        // returned after the allocator is gone: left alone
    after = raw_allocate<double>(8);  // plain aligned storage once the allocator is gone
    // Writing the last of the eight elements touches the storage up to its end.
    after[7] = 1.0;
    raw_deallocate(after, 8);
  }
};

void use_allocator_until_exit() {
  // Statics are destroyed in reverse order of construction. Building user before the allocator's
  // first use therefore makes its destructor run after the allocator's.
  static LateUser user;
  user.before = raw_allocate<double>(8);
  std::exit(0);
}

TEST(CachedAllocatorDeathTest, UseAfterExitTimeDestructionIsHarmless) {
  // This style starts the test program afresh for the child, so no earlier test has already built
  // the allocator ahead of user.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(use_allocator_until_exit(), ::testing::ExitedWithCode(0), "^$");
}

}  // namespace cachedallocator_test
}  // namespace korvex
