// The interaction kinds registry and the warnings of the generator unit.
#include "korvex/NMR/interaction_kinds"

#include <gtest/gtest.h>

#include "korvex/Exceptions"
#include "../list_testing.h"
#include "../stream_testing.h"

namespace korvex {
namespace interaction_kinds_test {

using testing::Capture;
using testing::expect_refusals;

// Checks lookup in both directions, index to name and name to index, so the numbering 0 to 4 is
// pinned as well as the texts. Index 0 belongs to the empty name.
TEST(InteractionKinds, BuiltIn) {
  const char* names[] = {"", "chemical shift", "dipole coupling", "J coupling",
                         "quadrupole coupling"};
  for (std::size_t k = 0; k < 5; k++) {
    EXPECT_EQ(interaction_name(k), names[k]);
    EXPECT_EQ(interaction_find(names[k]), k);
  }
}

// The registry only grows, so registration is checked in one test.
TEST(InteractionKinds, Registration) {
  // The count leaves out the empty name at index 0, so 4 kinds occupy 1 to 4 and the next
  // registration gets 5. This must hold on entry: a second run in the same process would stop
  // here.
  ASSERT_EQ(interaction_count(), 4u);
  // The empty string is refused as a duplicate because it already names index 0.
  expect_refusals({
      {"built in", [] { interaction_register("chemical shift"); }, "Failed",
       "interaction_register: interaction already exists"},
      {"empty", [] { interaction_register(""); }, "Failed",
       "interaction_register: interaction already exists"},
  });
  EXPECT_EQ(interaction_register("spin-rotation"), 5u);
  EXPECT_EQ(interaction_register("paramagnetic shift"), 6u);
  EXPECT_EQ(interaction_count(), 6u);
  EXPECT_EQ(interaction_find("paramagnetic shift"), 6u);
  EXPECT_EQ(interaction_name(5), "spin-rotation");
  // With 6 kinds registered, 7 is the first index past the end. The lookup is case-sensitive, so a
  // capital C is enough to miss.
  expect_refusals({
      {"twice", [] { interaction_register("spin-rotation"); }, "Failed",
       "interaction_register: interaction already exists"},
      {"name", [] { interaction_name(7); }, "Invalid parameter",
       "interaction_name: unknown interaction"},
      {"find", [] { interaction_find("Chemical shift"); }, "Failed",
       "interaction_find: interaction unknown"},
  });
  EXPECT_EQ(interaction_count(), 6u);
}

// Every call hands out the same undefined tensor, hence the address comparison; rank -1 marks it
// as having no elements of any rank.
TEST(InteractionKinds, EmptyInteraction) {
  const Tensor<complex>& empty = empty_interaction();
  EXPECT_EQ(&empty, &empty_interaction());
  EXPECT_FALSE(empty.defined());
  EXPECT_EQ(empty.rank(), -1);
  EXPECT_EQ(empty.max_rank(), -1);
}

TEST(InteractionKinds, Warnings) {
  struct Case {
    // A reference, so raising it below changes the count of the shared warning itself.
    Warning<Failed>& warning;
    const char* text;
  };
  const Case cases[] = {
      {mzsymmetry_shift_warning(),
       "UseMzSymmetry incompatible with prescence of shift interactions"},
      {identity_special_case_warning(),
       "special case of identity sigma0/detect detected but not exploited for frequency domain "
       "calculations"},
      {mzsymmetry_homonuclear_warning(), "UseMzSymmetry only applicable to homonuclear system"},
      {mzsymmetry_odd_blocks_warning(),
       "UseMzSymmetry  may not work correctly with odd number of blocks in the detect operator"},
      {lost_elements_warning(), "Lost elements on blocking"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.warning.effective_type(), warning_root.effective_type()) << c.text;
    const size_t raised = c.warning.count();  // earlier tests may have raised it
    // A new capture for each case keeps earlier output out of the whole-text comparison.
    Capture err(std::cerr);
    // Type 2 prints and returns, with the suffix appended, while type 5 below throws Failed
    // carrying the bare text.
    c.warning.raise_as(2, " (x)");
    EXPECT_EQ(err.text(), std::string("Warning: ") + c.text + " (x)\n");
    EXPECT_EQ(c.warning.count(), raised + 1) << c.text;
    try {
      c.warning.raise_as(5);
      ADD_FAILURE() << c.text << ": nothing thrown";
    } catch (const Failed& exc) {
      EXPECT_STREQ(exc.message(), c.text);
    }
  }
}

}  // namespace interaction_kinds_test
}  // namespace korvex
