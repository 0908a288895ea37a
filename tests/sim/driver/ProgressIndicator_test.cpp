// The progress tally: the Roman remainder at the end, and the letters of a started tally.
#include "sim/driver/ProgressIndicator.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace korvex {
namespace ProgressIndicator_test {

TEST(ProgressIndicator, RemainderInRomanForm) {
  struct Case {
    long count;
    const char* text;
  };
  const Case cases[] = {{0, ""},       {1, "I"},         {4, "IIII"},   {5, "IIIII"},
                        {6, "VI"},     {9, "VIIII"},     {10, "X"},     {49, "XXXXVIIII"},
                        {50, "L"},     {59, "LVIIII"},   {99, "LXXXXVIIII"},
                        {100, "C"},    {555, "DLIIIII"}, {999, "DCCCCLXXXXVIIII"}};
  for (const Case& c : cases) {
    std::ostringstream out;
    progress_indicator::write_remainder(out, c.count);
    EXPECT_EQ(out.str(), c.text) << c.count;
  }
}

TEST(ProgressIndicator, InactiveWritesNothing) {
  std::ostringstream out;
  progress_indicator progress(-1.0, out);
  EXPECT_FALSE(progress.active());
  for (int i = 0; i < 100; i++) progress.tick();
  progress.finish();
  EXPECT_EQ(out.str(), "");
  EXPECT_FALSE(progress.started());
}

TEST(ProgressIndicator, StartedTallyWritesOneLetterPerUnit) {
  std::ostringstream out;
  // No delay: the first tick starts the tally at a rate of 0, one step per letter, and is
  // counted itself: four ticks, four letters.
  progress_indicator progress(0.0, out);
  EXPECT_TRUE(progress.active());
  progress.tick();
  ASSERT_TRUE(progress.started());
  EXPECT_EQ(progress.letter(), 'I');
  EXPECT_EQ(progress.unit(), 1);
  EXPECT_EQ(out.str(), "I");
  for (int i = 0; i < 3; i++) progress.tick();
  EXPECT_EQ(out.str(), "IIII");
  progress.finish();
  EXPECT_EQ(out.str(), "IIII\n");
}

}  // namespace ProgressIndicator_test
}  // namespace korvex
