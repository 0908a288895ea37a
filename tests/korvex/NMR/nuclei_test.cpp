// Nuclei: the isotope table, label lookup, user nuclei, multiplicities and spin records.
#include "korvex/NMR/nuclei"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "korvex/Exceptions"
#include "../list_testing.h"
#include "../stream_testing.h"

namespace korvex {
namespace nuclei_test {

using testing::expect_refusals;
using testing::printed;

// A dozen rows of the table: spins 1/2 to 6, both signs of gamma, first and last codes.
struct Isotope {
  const char* label;
  std::size_t code;
  // Equals 2 qn + 1: spin 2.5 gives 6, spin 6 gives 13.
  std::size_t deg;
  float qn;
  double gamma;
};
// The gammas are whole numbers and the spins are halves, both exact in binary, so the tests may
// compare them with EXPECT_EQ instead of a tolerance.
constexpr Isotope isotopes[] = {
    {"1H", 1, 2, 0.5f, 267515255},     {"13C", 2, 2, 0.5f, 67263000},
    {"2H", 3, 3, 1.0f, 41064000},      {"15N", 5, 2, 0.5f, -27107000},
    {"7Li", 7, 4, 1.5f, 103960000},    {"10B", 9, 7, 3.0f, 28748000},
    {"17O", 11, 6, 2.5f, -36266000},   {"27Al", 16, 6, 2.5f, 69706000},
    {"29Si", 17, 2, 0.5f, -53140000},  {"43Ca", 24, 8, 3.5f, -18001300},
    {"50V", 28, 13, 6.0f, 26671300},   {"73Ge", 40, 10, 4.5f, -9331240},
    {"138La", 75, 11, 5.0f, 35295900}, {"235U", 113, 8, 3.5f, 4788300},
};

TEST(Nuclei, TableRows) {
  for (const Isotope& c : isotopes) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(labeltonuc(c.label), c.code);
    const nucleus_properties& p = get_properties(c.code);
    EXPECT_EQ(p.deg, c.deg);
    EXPECT_STREQ(p.label, c.label);
    EXPECT_EQ(p.gamma, c.gamma);
    EXPECT_EQ(gamma(c.code), c.gamma);
    EXPECT_STREQ(nucleus_label(c.code), c.label);
    const spin s(c.code);
    EXPECT_EQ(s.deg(), c.deg);
    EXPECT_EQ(s.qn(), c.qn);
    EXPECT_EQ(s.gamma(), c.gamma);
    EXPECT_EQ(degeneracy(c.qn), c.deg);
  }
}

// Every built-in code names itself: labels are unique and the lookup returns the code.
TEST(Nuclei, EveryCodeRoundTrips) {
  // Code 0 is the generic nucleus, whose properties are refused, so the walk starts at 1. It ends
  // before first_user_nucleus and so does not depend on user nuclei that another test defines.
  for (std::size_t code = 1; code < first_user_nucleus; code++) {
    const nucleus_properties& p = get_properties(code);
    EXPECT_EQ(labeltonuc(p.label), code) << p.label;
    EXPECT_GE(p.deg, 2u) << p.label;
    EXPECT_NE(p.gamma, 0.0) << p.label;
  }
}

TEST(Nuclei, Refusals) {
  // Each row gives a name, the call, the kind of exception and its message. The rejected spins
  // fail in two ways: 2 * 2.4 = 4.8 is no whole number, while -0.5 and -3 are negative. The size_t
  // cast keeps 0 a nucleus code, since a bare 0 could also convert to a label pointer.
  expect_refusals({
      {"H1", [] { labeltonuc("H1"); }, "Failed", "labeltonuc: unknown nucleus name"},
      {"lower case", [] { labeltonuc("13c"); }, "Failed", "labeltonuc: unknown nucleus name"},
      {"leading blank", [] { labeltonuc(" 13C"); }, "Failed", "labeltonuc: unknown nucleus name"},
      {"generic", [] { get_properties(0); }, "Invalid parameter",
       "get_properties: can't request properties of generic (NULL) nucleus"},
      {"spin of generic", [] { spin s(std::size_t(0)); }, "Invalid parameter",
       "get_properties: can't request properties of generic (NULL) nucleus"},
      {"central integer", [] { spin s("2H", true); }, "Invalid parameter",
       "spin: central transition restriction is only valid for half-integer nuclei"},
      {"0.3", [] { degeneracy(0.3f); }, "Invalid parameter",
       "degeneracy: Spin must be integer or half integer"},
      {"-0.5", [] { degeneracy(-0.5f); }, "Invalid parameter",
       "degeneracy: Spin must be integer or half integer"},
      {"2.4", [] { degeneracy(2.4f); }, "Invalid parameter",
       "degeneracy: Spin must be integer or half integer"},
      {"-3", [] { degeneracy(-3.0f); }, "Invalid parameter",
       "degeneracy: Spin must be integer or half integer"},
      {"mla_F", [] { mla_F(2); }, "Failed", "mla_F: nucleus 13C not present in spin system"},
  });
}

TEST(Nuclei, Degeneracy) {
  EXPECT_EQ(degeneracy(0.0f), 1u);
  EXPECT_EQ(degeneracy(1.5f), 4u);
  EXPECT_EQ(degeneracy(2.5f), 6u);
  // 2 * 2.49999 = 4.99998 counts as 5, so a small rounding error in a float spin is accepted where
  // 2.4 is refused.
  EXPECT_EQ(degeneracy(2.49999f), 6u);
}

TEST(Nuclei, CentralTransitionRestriction) {
  // The restriction lowers states() to the two levels of the central transition, while deg() and
  // qn() still describe the full spin 5/2.
  const spin al("27Al", true);
  EXPECT_TRUE(al.iscentral());
  EXPECT_EQ(al.states(), 2u);
  EXPECT_EQ(al.deg(), 6u);
  EXPECT_EQ(al.qn(), 2.5f);
  EXPECT_EQ(printed(al), "27Al(c)");
  // Spin 1/2 has just two states, so the request changes nothing and the flag is not kept.
  const spin h("1H", true);
  EXPECT_FALSE(h.iscentral());
  EXPECT_EQ(h.states(), 2u);
  EXPECT_EQ(printed(h), "1H");
  EXPECT_EQ(spin("27Al").states(), 6u);
  EXPECT_EQ(nucleus_code(5), 5u);
  // The generic code can be stored, although get_properties(0) refuses it.
  EXPECT_EQ(nucleus_code(0), 0u);
}

// The user registry only grows, so these checks run in one test, in order.
TEST(Nuclei, UserNuclei) {
  const std::size_t before = nucleus_count();
  // The codes 114 and 115 below are written out, so the test needs a process in which no nucleus
  // has been defined yet; otherwise it stops here.
  ASSERT_EQ(before, first_user_nucleus);
  expect_refusals({
      {"no user nuclei", [] { get_properties(114); }, "Undefined",
       "get_properties: nucleus number is undefined"},
      {"code check", [] { nucleus_code n(114); }, "Undefined",
       "get_properties: nucleus number is undefined"},
      {"built-in name", [] { define_nucleus("13C", 2, 1e7); }, "Failed",
       "user_nuc: name is already used"},
  });
  EXPECT_EQ(nucleus_count(), before);

  // Codes are handed out in order from 114, and the count is one past the last code: 116 after
  // these two.
  define_nucleus("Xa", 2, 1.5e7);
  define_nucleus("Xb", 5, -2.5e7);
  EXPECT_EQ(labeltonuc("Xa"), 114u);
  EXPECT_EQ(labeltonuc("Xb"), 115u);
  EXPECT_EQ(nucleus_count(), 116u);
  expect_refusals({{"defined twice", [] { define_nucleus("Xa", 3, 1e7); }, "Failed",
                    "user_nuc: name is already used"}});
  EXPECT_EQ(nucleus_count(), 116u);
  EXPECT_EQ(get_properties(115).deg, 5u);
  EXPECT_EQ(gamma(115), -2.5e7);

  // Enough nuclei to make the registry grow several times: every label stays valid.
  for (int k = 0; k < 100; k++) define_nucleus(("U" + std::to_string(k)).c_str(), 2, 1e6 + k);
  EXPECT_STREQ(nucleus_label(114), "Xa");
  EXPECT_STREQ(nucleus_label(115), "Xb");
  for (int k = 0; k < 100; k++) {
    const std::size_t code = 116 + static_cast<std::size_t>(k);
    EXPECT_EQ(std::string(nucleus_label(code)), "U" + std::to_string(k));
    EXPECT_EQ(labeltonuc(nucleus_label(code)), code);
  }
  EXPECT_EQ(printed(spin("Xb")), "Xb");
  EXPECT_EQ(spin("Xb").deg(), 5u);
}

// A copied record points its label at its own name, never at the source's.
TEST(Nuclei, UserRecordCopies) {
  // The copy lives on the heap so that it outlasts the original in the inner block; a label that
  // still pointed into the original would dangle at the first check.
  const user_nuc* copy;
  {
    const user_nuc original("Yq", 3, 2e7);
    copy = new user_nuc(original);
  }
  EXPECT_STREQ(copy->properties().label, "Yq");
  // Pointers are compared here, not text, since equal text would not show whose name the label
  // uses.
  EXPECT_EQ(copy->properties().label, copy->name().c_str());
  user_nuc assigned("Yr", 2, 1e7);
  assigned = *copy;
  EXPECT_EQ(assigned.properties().label, assigned.name().c_str());
  EXPECT_EQ(assigned.properties().deg, 3u);
  delete copy;
}

}  // namespace nuclei_test
}  // namespace korvex
