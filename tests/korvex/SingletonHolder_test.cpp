// Lazy construction, identity, tags and exit-time destruction of korvex::SingletonHolder.
#include "korvex/SingletonHolder"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "korvex/Exceptions"

namespace korvex {
namespace singletonholder_test {

// Both constructors written out in Counted add to this count, which the tests share. They
// therefore compare it with a value saved beforehand and do not expect an absolute number.
int constructions = 0;

// An alignment of 64 is stricter than ordinary allocation usually guarantees, so the holder must
// provide suitably aligned storage; the first test checks the address.
struct alignas(64) Counted {
  Counted() : value(7) { ++constructions; }
  explicit Counted(int v) : value(v) { ++constructions; }
  int value;
};

struct FirstTag {};
struct SecondTag {};
// A tag with a static make() supplies the held object, here with the value 42. The empty tags
// leave it to the default constructor, which gives 7.
struct ArgumentTag {
  static Counted make() { return Counted(42); }
};
struct NeverMadeTag {};
struct BuiltOnceTag {};  // used by one test alone, so that its object is not built before

TEST(SingletonHolder, GetBuildsOnceAndReturnsSameObject) {
  using Holder = SingletonHolder<Counted, BuiltOnceTag>;
  const int before = constructions;
  Counted& first = Holder::get();
  Counted& second = Holder::get();
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(constructions, before + 1);
  EXPECT_EQ(first.value, 7);
  EXPECT_EQ(&Holder::get_existing(), &first);
  EXPECT_FALSE(Holder::destroyed());
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&first) % alignof(Counted), 0u);
}

TEST(SingletonHolder, TagsGiveDistinctObjects) {
  Counted& first = SingletonHolder<Counted, FirstTag>::get();
  Counted& second = SingletonHolder<Counted, SecondTag>::get();
  Counted& made = SingletonHolder<Counted, ArgumentTag>::get();
  EXPECT_NE(&first, &second);
  EXPECT_NE(&second, &made);
  EXPECT_EQ(made.value, 42) << "built from the tag's make()";
  // Writing through one reference must leave the object of the other tag at 7.
  second.value = 3;
  EXPECT_EQ(first.value, 7);
}

TEST(SingletonHolder, GetExistingBeforeGetReportsDeadHolder) {
  using Holder = SingletonHolder<Counted, NeverMadeTag>;
  const int before = constructions;
  ::testing::internal::CaptureStderr();
  try {
    // No test calls get() for this tag, so there is no object to return. The call must report on
    // standard error and throw, and must not build one on demand.
    Holder::get_existing();
    ADD_FAILURE() << "nothing thrown";
  } catch (const InternalError& exc) {
    EXPECT_STREQ(exc.message(), "This shouldn't happen!:2");
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Dead SingletonHolder detected\n");
  EXPECT_EQ(constructions, before) << "get_existing makes nothing";
}

struct ThrowingOnce {
  ThrowingOnce() {
    // The counter is raised before the throw: the first construction sees 0 and fails, the second
    // sees 1 and succeeds, leaving 2.
    if (attempts++ == 0) throw std::runtime_error("first construction fails");
  }
  static inline int attempts = 0;
};

TEST(SingletonHolder, FailedConstructionIsRetried) {
  using Holder = SingletonHolder<ThrowingOnce>;
  EXPECT_THROW(Holder::get(), std::runtime_error);
  ::testing::internal::CaptureStderr();
  // The failed get() must not leave the holder believing that it has an object. The captured
  // report is discarded to keep it out of the test's output.
  EXPECT_THROW(Holder::get_existing(), InternalError);
  ::testing::internal::GetCapturedStderr();
  ThrowingOnce& made = Holder::get();
  EXPECT_EQ(&Holder::get_existing(), &made);
  // Exactly two attempts: the failed one and the retry. Neither call of get_existing() constructs
  // anything.
  EXPECT_EQ(ThrowingOnce::attempts, 2);
}

// Reports its destruction, so the exit order can be followed on standard error.
struct Noisy {
  ~Noisy() { std::fputs("held object destroyed\n", stderr); }
};
struct ExitTag {};
using ExitHolder = SingletonHolder<Noisy, ExitTag>;

// Built before the held object, so destroyed after it: what a late static sees.
struct LateStatic {
  ~LateStatic() {
    std::fprintf(stderr, "late static: destroyed=%d\n", ExitHolder::destroyed() ? 1 : 0);
    // The exception has to be caught here, since one leaving a destructor would end the process
    // through std::terminate.
    try {
      ExitHolder::get_existing();
      std::fputs("late static: object handed out\n", stderr);
    } catch (const InternalError&) {
      std::fputs("late static: refused\n", stderr);
    }
  }
};

TEST(SingletonHolderDeathTest, DestroyedOnceAtExitAndRefusedAfterwards) {
  // The block runs in a child process, whose std::exit runs the destructors of static objects in
  // the reverse order of their construction. The static late is complete before ExitHolder::get()
  // builds the held object, so the held object goes first and late then finds the holder dead. The
  // pattern is anchored at both ends, so a second destruction or any extra line would fail the
  // test.
  EXPECT_EXIT(
      {
        static LateStatic late;
        ExitHolder::get();
        std::fprintf(stderr, "before exit: destroyed=%d\n", ExitHolder::destroyed() ? 1 : 0);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "^before exit: destroyed=0\nheld object destroyed\nlate static: destroyed=1\n"
      "Dead SingletonHolder detected\nlate static: refused\n$");
}

}  // namespace singletonholder_test
}  // namespace korvex
