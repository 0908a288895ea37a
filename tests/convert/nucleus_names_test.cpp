// Element and isotope lookups, selected nuclei, site identities and labels.
#include "convert/nucleus_names.h"

#include <gtest/gtest.h>

#include <iostream>

#include "convert/converter_exit.h"
#include "convert/nucident.h"
#include "korvex/Exceptions"
#include "korvex/NMR/nuclei"
#include "tests/korvex/stream_testing.h"

namespace nucleus_names_test {

using korvex::labeltonuc;
using korvex::testing::Capture;
using korvex::testing::printed;

// The finder is declared last because it is initialised from the two members above it. The tests
// change selected and verbosity after construction and expect the finder to follow, so it has to
// refer to these members and not to copies.
struct Lookup {
  SelectedNuclei selected;
  int verbosity = 1;
  NucleusFinder finder{selected, verbosity};
};

TEST(NucleusNames, EndsWithComparesTheTailCaseSensitively) {
  EXPECT_TRUE(ends_with("13C", "C"));
  EXPECT_TRUE(ends_with("13C", "13C"));
  // The small c of 45Sc must not match the symbol C, or scandium would be taken for carbon. The
  // next check covers a suffix longer than the text.
  EXPECT_FALSE(ends_with("45Sc", "C"));
  EXPECT_FALSE(ends_with("C", "13C"));
}

TEST(NucleusNames, AmbiguousElementsTakeTheDefaultIsotope) {
  struct Case {
    const char* element;
    const char* found;  // null: none
    const char* messages;
  };
  // There are three outcomes: an isotope without a message, no default among several isotopes with
  // advice on how to choose one, and an unknown symbol, which gives nothing and prints nothing.
  const Case cases[] = {
      {"H", "1H", ""},  // the usual isotope, without a word
      {"N", "15N", ""},
      {"Mo", nullptr,
       "Ambiguous nucleus name: Mo\nNo default isotope for Mo: give one (95Mo or 97Mo) in the "
       "list of nuclei to select\n"},
      {"Cl", nullptr,
       "Ambiguous nucleus name: Cl\nNo default isotope for Cl: give one (35Cl or 37Cl) in the "
       "list of nuclei to select\n"},
      {"C", "13C", ""},
      {"Sc", "45Sc", ""},
      {"O", "17O", ""},
      {"Xx", nullptr, ""},
  };
  for (const Case& c : cases) {
    Lookup lookup;
    Capture err(std::cerr);
    const size_t code = lookup.finder.find_nucleus_by_element(c.element);
    // Code 0 stands for no nucleus, so callers have to test for it.
    EXPECT_EQ(code, c.found ? labeltonuc(c.found) : 0u) << c.element;
    EXPECT_EQ(err.text(), c.messages) << c.element;
  }
}

TEST(NucleusNames, SelectedIsotopeWinsWithoutMessages) {
  Lookup lookup;
  // Set after the finder was built. Without a selection H would give 1H.
  lookup.selected[labeltonuc("2H")] = "";
  Capture err(std::cerr);
  EXPECT_EQ(lookup.finder.nucleus_from_element("H"), labeltonuc("2H"));
  EXPECT_EQ(err.text(), "");
}

TEST(NucleusNames, QuietLookupAndCacheOfSuccesses) {
  Lookup lookup;
  lookup.verbosity = 0;
  Capture err(std::cerr);
  // The plain number 1 is the code of 1H, used in several tests in place of labeltonuc.
  EXPECT_EQ(lookup.finder.nucleus_from_element("H"), 1u);
  lookup.verbosity = 1;
  EXPECT_EQ(lookup.finder.nucleus_from_element("H"), 1u) << "cached, so silent";
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(lookup.finder.nucleus_from_name("95Mo"), labeltonuc("95Mo"));
  // An unknown name ends the run here, whereas find_nucleus_by_element returns 0 for an unknown
  // element and leaves the decision to its caller.
  EXPECT_THROW(lookup.finder.nucleus_from_name("95Xx"), ConverterExit);
  EXPECT_EQ(err.text(),
            "Unknown nucleus 95Xx: give an isotope of the table of nuclei (95Mo) or an element "
            "symbol (Mo)\n");
}

TEST(NucleusNames, DiagnosticsNameTheDefaultIsotope) {
  Lookup lookup;
  // At verbosity 1 the same lookup is silent. Level 2 adds the note on the ambiguity and the
  // default chosen.
  lookup.verbosity = 2;
  Capture err(std::cerr);
  EXPECT_EQ(lookup.finder.find_nucleus_by_element("H"), 1u);
  EXPECT_EQ(err.text(), "Ambiguous nucleus name: H\nDefaulting to 1H\n");
}

TEST(NucleusNames, TheMassOfAQuadrupoleMomentNamesAnIsotopeWithoutDefault) {
  struct Case {
    const char* element;
    long mass;
    const char* adopted;  // null: none
  };
  // Only an element without a default isotope takes one from the mass, and only if that isotope
  // exists: Cl 35 is adopted and Cl 36 is not. For H and O the mass changes nothing.
  const Case cases[] = {
      {"Cl", 35, "35Cl"}, {"Cl", 37, "37Cl"}, {"Cl", 36, nullptr},  // no such isotope
      {"H", 2, nullptr},                                              // 1H stays the default
      {"O", 17, nullptr},                                             // not ambiguous
  };
  for (const Case& c : cases) {
    Lookup lookup;
    Capture err(std::cerr);
    EXPECT_EQ(lookup.finder.adopt_isotope(c.element, c.mass), c.adopted ? labeltonuc(c.adopted) : 0u)
        << c.element << c.mass;
    if (c.adopted) {
      // Adoption is remembered: a later lookup of plain Cl gives the adopted isotope and no longer
      // complains about ambiguity.
      EXPECT_EQ(lookup.finder.nucleus_from_element(c.element), labeltonuc(c.adopted));
    }
    EXPECT_EQ(err.text(), "") << c.element << c.mass;
  }
  Lookup selected;
  selected.selected[labeltonuc("37Cl")] = "";
  // The result 0 means that nothing was adopted. The next lookup still gives 37Cl although the
  // mass named 35.
  EXPECT_EQ(selected.finder.adopt_isotope("Cl", 35), 0u) << "a selected isotope wins";
  EXPECT_EQ(selected.finder.nucleus_from_element("Cl"), labeltonuc("37Cl"));
}

TEST(NucleusNames, ParsesTheSelectedNuclei) {
  Lookup lookup;
  lookup.verbosity = 0;
  // Five pieces give three entries: the empty piece is skipped and the two for oxygen share one
  // key, where x replaces c. A nucleus without a qualifier is stored with an empty string.
  parse_selected_nuclei(lookup.selected, lookup.finder, "H,,95Mo,O:c,O:x");
  ASSERT_EQ(lookup.selected.size(), 3u);
  EXPECT_EQ(lookup.selected.at(1), "");
  EXPECT_EQ(lookup.selected.at(labeltonuc("95Mo")), "");
  EXPECT_EQ(lookup.selected.at(labeltonuc("17O")), "x") << "a later piece replaces";

  SelectedNuclei none;
  parse_selected_nuclei(none, lookup.finder, "");
  EXPECT_TRUE(none.empty());

  struct Refusal {
    const char* answer;
    const char* message;
  };
  // An unknown element is reported with the same words as an ambiguous one, and the message
  // repeats the whole piece, qualifier included.
  const Refusal refusals[] = {
      {"O:", ": qualifier is empty\n"},
      {"Mo", "Nucleus label is ambiguous: Mo.  Use isotope specification e.g. 95Mo\n"},
      {"Qq:c", "Nucleus label is ambiguous: Qq:c.  Use isotope specification e.g. 95Mo\n"},
  };
  for (const Refusal& r : refusals) {
    // A new lookup for each answer, so that no selection or cached nucleus carries over from the
    // one before.
    Lookup fresh;
    fresh.verbosity = 0;
    Capture err(std::cerr);
    try {
      parse_selected_nuclei(fresh.selected, fresh.finder, r.answer);
      // Reached only if the answer was accepted, which would otherwise pass unnoticed.
      ADD_FAILURE() << r.answer;
    } catch (const ConverterExit& e) {
      EXPECT_EQ(e.status(), 1);
    }
    EXPECT_EQ(err.text(), r.message);
  }
}

TEST(Nucident, LabelsIdentityAndPrinting) {
  EXPECT_EQ(default_label(1, 6), "H6");
  // Labels hold at most eight characters, so two letters leave room for six of the nine digits.
  // The same limit cuts the long qualifier below to Habcdefg.
  EXPECT_EQ(default_label(labeltonuc("95Mo"), 123456789), "Mo123456");
  // Two-letter elements keep both letters: a label names its element.
  EXPECT_EQ(default_label(labeltonuc("23Na"), 1), "Na1");
  EXPECT_EQ(default_label(labeltonuc("35Cl"), 1), "Cl1");
  EXPECT_EQ(default_label(labeltonuc("43Ca"), 12), "Ca12");
  EXPECT_EQ(default_label(labeltonuc("27Al"), 3), "Al3");
  EXPECT_EQ(default_label(labeltonuc("29Si"), 4), "Si4");
  EXPECT_EQ(qualified_label(labeltonuc("23Na"), "a"), "Naa");
  EXPECT_EQ(qualified_label(1, "a"), "Ha");
  EXPECT_EQ(qualified_label(1, "abcdefghij"), "Habcdefg");

  const nucident h6(1, "H6", 0);
  EXPECT_EQ(printed(h6), "1H:H6(0)");
  // Identities are equal only if nucleus, label and index all agree. The three checks that follow
  // change one of them at a time.
  EXPECT_TRUE(h6 == nucident(1, "H6", 0));
  EXPECT_FALSE(h6 == nucident(1, "H6", 6));
  EXPECT_FALSE(h6 == nucident(3, "H6", 0));
  EXPECT_FALSE(h6 == nucident(1, "H7", 0));
  // The cast gives both list elements the type const char*, without which the type of the list
  // could not be deduced.
  for (const char* empty : {static_cast<const char*>(nullptr), ""}) {
    try {
      nucident bad(1, empty, 0);
      ADD_FAILURE();
    } catch (const korvex::InvalidParameter& e) {
      EXPECT_STREQ(e.message(), "nucident: label can't be empty");
    }
  }
}

TEST(Nucident, SplitsMagresSpecies) {
  Lookup lookup;
  lookup.verbosity = 0;
  const species_name plain = parse_species(lookup.finder, "H");
  EXPECT_EQ(plain.nucleus, 1u);
  // An empty label tells the caller that the species had no qualifier and that a default label is
  // needed.
  EXPECT_EQ(plain.label, "");
  const species_name qualified = parse_species(lookup.finder, "H:a");
  EXPECT_EQ(qualified.nucleus, 1u);
  EXPECT_EQ(qualified.label, "Ha");
  // When the element is unknown the qualifier is dropped too, so a label never comes with nucleus
  // 0.
  const species_name unknown = parse_species(lookup.finder, "Qq:a");
  EXPECT_EQ(unknown.nucleus, 0u);
  EXPECT_EQ(unknown.label, "");
  EXPECT_EQ(parse_species(lookup.finder, "O:").label, "") << "an empty qualifier is no label";
}

}  // namespace nucleus_names_test
