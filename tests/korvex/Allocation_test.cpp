// The claim check, the plain allocation policy and construction with rollback.
#include "korvex/Allocation"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "korvex/Exceptions"
#include "list_testing.h"

namespace korvex {
namespace allocation_test {

using testing::aligned16;
using testing::Counted;
using testing::Pair;

// A claim is accepted when it is at least n, not negative and no larger than INT_MAX. The last two
// rows guard against narrowing to int before the range test: 2^32 + 5 would become 5 and then
// match n = 5.
TEST(CheckClaim, AcceptsAndRefuses) {
  struct Case {
    const char* name;
    long claim, n;
    bool accepted;
  };
  const Case cases[] = {
      {"zero", 0, 0, true},
      {"claim equals n", 5, 5, true},
      {"claim above n", 8, 5, true},
      {"negative n under claim", 3, -1, true},
      {"largest int", INT_MAX, INT_MAX, true},
      {"claim below n", 4, 5, false},
      {"negative claim", -1, -1, false},
      {"negative claim, n zero", -1, 0, false},
      {"one above int", long(INT_MAX) + 1, 0, false},
      {"2^32 would wrap to 0", 1L << 32, 1L << 32, false},
      {"2^32 + 5 would wrap to 5", (1L << 32) + 5, 5, false},
  };
  for (const Case& c : cases) {
    if (c.accepted) {
      // An accepted claim is returned unchanged, so callers can use the call itself as the
      // allocation size.
      EXPECT_EQ(check_claim(c.claim, c.n), c.claim) << c.name;
      continue;
    }
    // The catch is spelled out because EXPECT_THROW checks only the type, and the message text
    // matters here too. Without ADD_FAILURE, a claim that was wrongly accepted would pass
    // silently.
    try {
      check_claim(c.claim, c.n);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const InvalidParameter& exc) {
      EXPECT_STREQ(exc.message(), "Bad vector initialise: claim too small or <0") << c.name;
    }
  }
}

TEST(DefaultAllocator, ZeroElementsIsNull) {
  EXPECT_EQ(DefaultAllocator<0>::allocate<double>(0), nullptr);
  EXPECT_EQ(DefaultAllocator<0>::allocate<Pair>(0), nullptr);
  // Null with a count of zero must be accepted, since that is what allocating zero elements
  // returns.
  DefaultAllocator<0>::deallocate(static_cast<double*>(nullptr), 0);
}

TEST(DefaultAllocator, SixteenByteTypesAreAligned) {
  // Several sizes, so that a block that is 16-byte aligned only by chance is unlikely.
  for (std::size_t n = 1; n <= 9; n++) {
    Pair* block = DefaultAllocator<0>::allocate<Pair>(n);
    EXPECT_TRUE(aligned16(block)) << n;
    for (std::size_t i = 0; i < n; i++) block[i] = Pair{double(i), -double(i)};
    EXPECT_EQ(block[n - 1].im, -double(n - 1));
    DefaultAllocator<0>::deallocate(block, n);
  }
}

TEST(DefaultAllocator, ByteCountThatDoesNotFitThrowsBadAlloc) {
  // With a 64-bit size_t, SIZE_MAX / 8 + 1 is 2^61, and 2^61 elements of 8 bytes make 2^64, which
  // wraps to 0. An unchecked product would therefore ask for a tiny block and succeed.
  EXPECT_THROW(DefaultAllocator<0>::allocate<double>(SIZE_MAX / 8 + 1), std::bad_alloc);
  EXPECT_THROW(DefaultAllocator<0>::allocate<Pair>(SIZE_MAX / 16 + 1), std::bad_alloc);
}

TEST(DefaultAllocator, DeallocateDestroysTheFirstNElements) {
  Counted::reset();
  Counted* block = DefaultAllocator<0>::allocate<Counted>(4);
  // Storage for class types comes back unconstructed, so placement new builds the first three
  // slots and leaves the fourth raw.
  for (int i = 0; i < 3; i++) new (block + i) Counted(10 + i);
  // For class types the count is the number of live elements, not the number allocated. Passing 4
  // would run a destructor on the raw fourth slot.
  DefaultAllocator<0>::deallocate(block, 3);
  EXPECT_EQ(Counted::live(), 0);
  EXPECT_EQ(Counted::destroyed_values, (std::vector<int>{10, 11, 12}));
}

TEST(DefaultAllocator, BytesRoundTrip) {
  void* block = DefaultAllocator<0>::allocate_bytes(100);
  ASSERT_NE(block, nullptr);
  std::memset(block, 0x5a, 100);
  DefaultAllocator<0>::deallocate_bytes(block, 7);  // the count is ignored
}

TEST(AllocateVector, FillsTheFirstNAndChecksTheClaim) {
  const double source[] = {1.5, 2.5, 3.5};
  double* copied = allocate_vector<double>(5, 3, source);
  EXPECT_EQ(copied[0], 1.5);
  EXPECT_EQ(copied[2], 3.5);
  // Only three of the five slots were written, but double has no destructor to run, so the full
  // claim can be passed.
  DefaultAllocator<0>::deallocate(copied, 5);

  int* filled = allocate_vector<int>(4, 4, 7);
  for (int i = 0; i < 4; i++) EXPECT_EQ(filled[i], 7);
  DefaultAllocator<0>::deallocate(filled, 4);

  EXPECT_EQ(allocate_vector<double>(0, 0), nullptr);
  EXPECT_THROW(allocate_vector<double>(2, 3), InvalidParameter);
  // Claim equals n here, so only the sign of the claim can cause the refusal.
  EXPECT_THROW(allocate_vector<double>(-1, -1, 0.0), InvalidParameter);
}

TEST(AllocateVector, ClassTypesAreConstructedOnlyUpToN) {
  Counted::reset();
  Counted* block = allocate_vector<Counted>(6, 2, Counted(4));
  // The Counted(4) argument died at the end of the previous statement, leaving just the two
  // elements alive out of six slots.
  EXPECT_EQ(Counted::live(), 2);
  EXPECT_EQ(block[1].value, 4);
  DefaultAllocator<0>::deallocate(block, 2);
  EXPECT_EQ(Counted::live(), 0);

  const std::string words[] = {"alpha", "beta"};
  std::string* strings = allocate_vector<std::string>(2, 2, words);
  EXPECT_EQ(strings[1], "beta");
  DefaultAllocator<0>::deallocate(strings, 2);
}

TEST(AllocateVector, ThrowingConstructorRollsBack) {
  // Built before the loop's reset, so these four count neither as live objects nor towards the
  // failing construction.
  const Counted source[] = {Counted(1), Counted(2), Counted(3), Counted(4)};
  struct Case {
    const char* name;
    // Deferred in a callable so that the constructions, including the Counted(9) argument, happen
    // after fail_after is set.
    std::function<Counted*()> run;
    std::vector<int> destroyed;  // the third construction throws
  };
  const Case cases[] = {
      {"default", [] { return allocate_vector<Counted>(4, 4); }, {0, 0}},
      // The argument is the first construction and goes last.
      {"value", [] { return allocate_vector<Counted>(4, 4, Counted(9)); }, {9, 9}},
      {"source", [&source] { return allocate_vector<Counted>(4, 4, source); }, {1, 2}},
  };
  for (const Case& c : cases) {
    Counted::reset();
    Counted::fail_after = 3;
    // In the "value" case the argument is construction one, block[0] is two and block[1] throws as
    // three. Rollback destroys block[0], then unwinding destroys the argument, giving {9, 9}.
    EXPECT_THROW(c.run(), std::runtime_error) << c.name;
    EXPECT_EQ(Counted::live(), 0) << c.name;
    EXPECT_EQ(Counted::destroyed_values, c.destroyed) << c.name;
  }
}

TEST(RawHelpers, ConstructAndFill) {
  Counted::reset();
  Counted* block = DefaultAllocator<0>::allocate<Counted>(3);
  raw_construct(block, 3);
  EXPECT_EQ(Counted::constructed, 3);
  raw_fill(block, 3, block[0]);  // the value may be one of the elements
  block[1].value = 5;
  // The fill value sits in the middle of the range, so it must still read as 5 when the slot after
  // it is filled.
  raw_fill(block, 3, block[1]);
  EXPECT_EQ(block[0].value, 5);
  EXPECT_EQ(block[2].value, 5);
  DefaultAllocator<0>::deallocate(block, 3);
  // Three destructions bring the count to zero, so the fills left exactly one live object per
  // slot.
  EXPECT_EQ(Counted::live(), 0);
}

}  // namespace allocation_test
}  // namespace korvex
