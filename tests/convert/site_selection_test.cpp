// Atom specifications of the orientation and averaging answers.
#include "convert/site_selection.h"

#include <gtest/gtest.h>

#include <iostream>
#include <vector>

#include "convert/converter_exit.h"
#include "convert/nucleus_names.h"
#include "korvex/Exceptions"
#include "korvex/NMR/nuclei"
#include "tests/korvex/stream_testing.h"

namespace site_selection_test {

using korvex::testing::Capture;

// Checks how typed atom specifications become site positions, against a small fixed list of sites.
// One route gives a flat list with one site per item; the other gives averaging sets, one matrix
// per set, with a row for each group and a column for each item. Positions in the results count
// from 0, while those typed by the user count from 1. Refused text ends in a ConverterExit after a
// message on standard error, so the tests capture that stream before they parse.
struct Sites {
  SelectedNuclei selected;
  int verbosity = 0;
  // Initialised from selected and verbosity, so it must stay declared after both: members are
  // initialised in declaration order.
  NucleusFinder finder{selected, verbosity};
  SiteList sites;

  // H6, H5, C1, Ha (index 3, from a CASTEP label), Ha (index 7).
  Sites() {
    add("1H", "H6", 0);
    add("1H", "H5", 0);
    add("13C", "C1", 0);
    add("1H", "Ha", 3);
    add("1H", "Ha", 7);
  }
  void add(const char* nucleus, const char* label, size_t index) {
    sites.push_back(nucdesc(nucident(korvex::labeltonuc(nucleus), label, index), korvex::Vec3(), ""));
  }
  std::vector<size_t> exact(const char* text) {
    korvex::List<size_t> out;
    parse_index_list(out, sites, finder, text);
    return std::vector<size_t>(out.vector(), out.end());
  }
};

TEST(SiteSelection, ExactSpecificationsNameOneSiteEach) {
  Sites s;
  // Results keep the order of the text and are not sorted. An element with an index finds the
  // label made of the two, so H:6 is the site labelled H6.
  EXPECT_EQ(s.exact("H:6,H:5,C:1"), (std::vector<size_t>{0, 1, 2}));
  // The empty item between the commas is skipped; 5 and 1 become positions 4 and 0.
  EXPECT_EQ(s.exact("5,,1"), (std::vector<size_t>{4, 0})) << "positions count from 1";
  EXPECT_EQ(s.exact("13C:1"), (std::vector<size_t>{2}));
  // Labels, as the sites carry them or as they are displayed; the first of equal ones.
  EXPECT_EQ(s.exact("H5,Ha,C1"), (std::vector<size_t>{1, 3, 2}));
  EXPECT_EQ(s.exact("1H:H6,13C:C1"), (std::vector<size_t>{0, 2}));
  EXPECT_EQ(s.exact("H:6x,H:5.0"), (std::vector<size_t>{0, 1}))
      << "the index is the number the text after the colon begins with";
  korvex::List<size_t> out;
  // A null text is reported as a library exception, not as the ConverterExit that bad user input
  // gives.
  EXPECT_THROW(parse_index(out, s.sites, s.finder, nullptr, true), korvex::InvalidParameter);
}

TEST(SiteSelection, RefusesSpecificationsWithTheirMessages) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The range 1-5 in the first messages is the size of the site list, so adding a site to the
  // fixture changes them. Mo is ambiguous because the element has more than one NMR isotope.
  const Case cases[] = {
      {"0", "Index 0 out range (1-5)\n"},
      {"6", "Index 6 out range (1-5)\n"},
      {"H:a", "Failed to parse H as either <element>:<index>|<label> or <index>\n"},
      {"H:", "Failed to parse H as either <element>:<index>|<label> or <index>\n"},
      {"H9", "Failed to find atom H9\n"},
      {"1H:H9", "Failed to parse 1H as either <element>:<index>|<label> or <index>\n"},
      {"H:9", "Failed to find atom 1H:H9(0)\n"},
      {"Mo:1", "Nucleus label is ambiguous: Mo.  Use isotope specification e.g. 95Mo\n"},
  };
  for (const Case& c : cases) {
    Sites s;
    // A new capture for each case, since the whole text is compared and must hold one message
    // only.
    Capture err(std::cerr);
    try {
      s.exact(c.text);
      ADD_FAILURE() << c.text;
    } catch (const ConverterExit& e) {
      EXPECT_EQ(e.status(), 1);
    }
    EXPECT_EQ(err.text(), c.message) << c.text;
  }
}

TEST(SiteSelection, AveragingSetsAreMatricesOfGroups) {
  Sites s;
  // The fixture fills positions 0 to 4, so these two equal sites are 5 and 6.
  s.add("1H", "H1", 0);
  s.add("1H", "H1", 0);
  korvex::List<korvex::Matrix<size_t>> sets;
  // Semicolons separate sets and commas the sites of a group. The empty set in the middle and the
  // one after the last semicolon are dropped, which leaves two.
  parse_averaging_sets(sets, s.sites, s.finder, "H:6,H:5;;C:1,H:5,H:6;");
  ASSERT_EQ(sets.size(), 2u);
  ASSERT_EQ(sets(0).rows(), 1u);
  ASSERT_EQ(sets(0).cols(), 2u);
  EXPECT_EQ(sets(0)(0, 0), 0u);
  EXPECT_EQ(sets(0)(0, 1), 1u);
  ASSERT_EQ(sets(1).cols(), 3u);
  EXPECT_EQ(sets(1)(0, 0), 2u);
  EXPECT_EQ(sets(1)(0, 2), 0u);
  // H:1 matches both H1 sites; C:1 only one, so the second set is refused.
  Capture err(std::cerr);
  korvex::List<korvex::Matrix<size_t>> more;
  EXPECT_THROW(parse_averaging_sets(more, s.sites, s.finder, "C:1,H:1"), ConverterExit);
  EXPECT_EQ(err.text(), "Label specifications give lists of different lengths\n");
  // Each H:1 gives the list 5, 6, and the lists are read across: row 0 is 5, 5 and row 1 is 6, 6.
  // The new set being at 0 also shows that the refused text left none before it.
  parse_averaging_sets(more, s.sites, s.finder, "H:1,H:1");
  ASSERT_EQ(more(0).rows(), 2u) << "group mode takes every matching site";
  EXPECT_EQ(more(0)(0, 0), 5u);
  EXPECT_EQ(more(0)(1, 0), 6u);
  EXPECT_EQ(more(0)(1, 1), 6u);
}

TEST(SiteSelection, AveragingSetsOfLabelsAndRangesOfLabels) {
  Sites s;
  s.add("1H", "H1", 0);
  s.add("1H", "H2", 0);
  s.add("1H", "H3", 0);
  struct Case {
    const char* text;
    std::vector<std::vector<std::vector<size_t>>> sets;  // set, group (row), site
  };
  // A colon between two labels makes a range, while after an element it gives an index. An empty
  // expectation marks a text that must be refused: Ha matches two sites and H6 one.
  const Case cases[] = {
      // The example of the prompt: H6 with H5, then H1 with H2.
      {"H:6,H:5;H1:H2", {{{0, 1}}, {{5, 6}}}},
      {"H1:H3", {{{5, 6, 7}}}},
      {"H1,H3", {{{5, 7}}}},
      {"H3:H3", {{{7}}}},
      // A label shared by sites of several indices: one group per site, in site order.
      {"Ha,H6", {}},
      {"Ha,Ha", {{{3, 3}, {4, 4}}}},
  };
  for (const Case& c : cases) {
    korvex::List<korvex::Matrix<size_t>> sets;
    Capture err(std::cerr);
    try {
      parse_averaging_sets(sets, s.sites, s.finder, c.text);
    } catch (const ConverterExit&) {
      // Also fails a case that should have parsed but was refused.
      EXPECT_TRUE(c.sets.empty()) << c.text;
      EXPECT_EQ(err.text(), "Label specifications give lists of different lengths\n") << c.text;
      continue;
    }
    ASSERT_EQ(sets.size(), c.sets.size()) << c.text;
    for (size_t k = 0; k < sets.size(); k++) {
      // The sizes are asserted before the elements are read, because indexing the expected vectors
      // is unchecked.
      ASSERT_EQ(sets(k).rows(), c.sets[k].size()) << c.text;
      for (size_t r = 0; r < sets(k).rows(); r++) {
        ASSERT_EQ(sets(k).cols(), c.sets[k][r].size()) << c.text;
        for (size_t col = 0; col < sets(k).cols(); col++)
          EXPECT_EQ(sets(k)(r, col), c.sets[k][r][col]) << c.text << " set " << k;
      }
    }
  }
  // A range runs only while its labels name sites: the fourth label of this one ends it.
  struct Refusal {
    const char* text;
    const char* message;
  };
  // The first range stops after H1, H2 and H3 instead of counting on to its end, and is then
  // refused. A descending pair is not taken as a range, and a range whose first label names no
  // site has its own message.
  const Refusal refusals[] = {
      {"H1:H999999999", "Label specifications give lists of different lengths\n"},
      {"H3:H1", "Failed to parse H3 as either <element>:<index>|<label> or <index>\n"},
      {"H7:H8", "Label specification H7 matches no atom\n"},
  };
  for (const Refusal& r : refusals) {
    korvex::List<korvex::Matrix<size_t>> sets;
    Capture err(std::cerr);
    EXPECT_THROW(parse_averaging_sets(sets, s.sites, s.finder, r.text), ConverterExit) << r.text;
    EXPECT_EQ(err.text(), r.message) << r.text;
  }
}

}  // namespace site_selection_test
