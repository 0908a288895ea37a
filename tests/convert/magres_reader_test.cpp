// Scanning magres files into sites: atom blocks, labels, selection and quadrupole moments.
#include "convert/magres_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "convert/converter_exit.h"
#include "korvex/Exceptions"
#include "korvex/NMR/nuclei"
#include "tests/korvex/file_testing.h"
#include "tests/korvex/stream_testing.h"

namespace magres_reader_test {

using korvex::labeltonuc;
using korvex::testing::Capture;

// Diagonal 1, 2, 4 gives an isotropic part of 7/3 and a largest deviation of 4 - 7/3, the numbers
// the tensor tests expect. The empty line between rows has to be skipped by the reader but still
// counts as a line, so these three rows take up four lines.
const char* const rows = " 1.0 0.0 0.0\n\n 0.0 2.0 0.0\n 0.0 0.0 4.0\n";

// Builds one atom block. With first set it is eight lines long: the Atom line, a ruler, the
// coordinates, the TOTAL line and the four lines of rows. A second block for the same atom passes
// false, which leaves out the ruler and coordinates and makes it six lines. The line numbers in
// the expected messages depend on these lengths.
std::string block(const char* species, int index, const char* tensor, bool first = true) {
  std::string text = std::string("Atom: ") + species + " " + std::to_string(index) + "\n";
  if (first) text += "====\n" + std::string(species) + " " + std::to_string(index) + " Coordinates 1 2 3 A\n";
  return text + "TOTAL " + tensor + "\n" + rows;
}

// Runs a whole scan in its constructor, so a test only has to inspect the fields afterwards: sites
// and settings as the reader left them, both output streams, and the status, which stays 0 unless
// the reader ended the run.
struct Scan {
  korvex::testing::TemporaryDirectory directory;
  ConverterSettings settings;
  SiteList sites;
  std::string out, err;
  int status = 0;

  explicit Scan(const std::string& text, int verbosity = 1) { run(text, verbosity); }
  // The prepare function runs before the scan because selection and PDB labels must be in the
  // settings when the reader starts.
  Scan(const std::string& text, int verbosity, void (*prepare)(ConverterSettings&)) {
    prepare(settings);
    run(text, verbosity);
  }
  void run(const std::string& text, int verbosity) {
    // Overwrites whatever prepare may have set, so verbosity can only be chosen through the
    // constructor argument.
    settings.verbosity = verbosity;
    const std::string path = directory.file("x.magres");
    korvex::testing::write_bytes(path, text);
    FILE* file = std::fopen(path.c_str(), "r");
    // Both streams are captured just around the scan, and their text is copied into the fields
    // below before the captures go out of scope.
    Capture out_capture(std::cout), err_capture(std::cerr);
    try {
      // Only ConverterExit is turned into a status. Another exception leaves the constructor,
      // which the test for index 0 relies on with its EXPECT_THROW.
      scan_magres(file, sites, settings);
    } catch (const ConverterExit& e) {
      status = e.status();
    }
    std::fclose(file);
    out = out_capture.text();
    err = err_capture.text();
  }
};

TEST(MagresReader, TwoBlocksOfOneAtomGiveOneSiteWithBothTensors) {
  // The quadrupole line comes first, so the factor for 17O is already known when the second
  // block's tensor is read. That second block has no coordinates and must find the existing site
  // by its species and index.
  Scan s("   O Isotope 17 Q = -2.558 Barn\n" + block("O", 1, "Shielding Tensor") +
             block("O", 1, "tensor", false),
         2);
  ASSERT_EQ(s.status, 0) << s.err;
  ASSERT_EQ(s.sites.size(), 1u);
  const nucdesc& site = s.sites(0);
  EXPECT_EQ(site.display_label, "17O:O1");
  EXPECT_EQ(site.position, korvex::Vec3(1, 2, 3));
  ASSERT_TRUE(site.shielding && site.quadrupole);
  // The rows have the mean (1 + 2 + 4) / 3 = 7/3, and the sign is reversed when they are stored as
  // a shielding.
  EXPECT_NEAR(site.shielding->iso, -7.0 / 3, 1e-12) << "the shielding is negated";
  // Cq = -2.558 fm^2 x 2349647.799241235 Hz per fm^2 per a.u. times zz - iso = 4 - 7/3.
  EXPECT_NEAR(site.quadrupole->aniso, (4 - 7.0 / 3) * -2.558 * 2349647.799241235, 1e-5);
  // The rows have a trace of 7, yet the quadrupole tensor is stored with no isotropic part.
  EXPECT_EQ(site.quadrupole->iso, 0.0);
  EXPECT_TRUE(s.settings.shielding_read && s.settings.efg_read);
  // The factor is -2.558 x 2349647.8 = -6010399 Hz, printed as -6.0104 MHz. The 34 characters end
  // with the first two letters of the next line, which shows that nothing is printed between the
  // two messages.
  EXPECT_EQ(s.out.substr(0, 34), "Setting Cq for 17O: -6.0104 MHz\nFo");
  EXPECT_NE(s.out.find("Found O (11) 0\n(New atom)\nC tensor in PAS:\n"), std::string::npos);
  // The same code and index appear in both messages, and only the text in brackets tells the new
  // site from the one met again.
  EXPECT_NE(s.out.find("Found O (11) 0\n(Atom already encountered)\nQ tensor in PAS:\n"),
            std::string::npos);
}

TEST(MagresReader, QuadrupoleMomentLines) {
  // Five lines take five paths: a mass that disagrees with the assumed isotope, an unknown element
  // dropped without a message, a line that cannot be parsed, one accepted with mass 0, and a
  // second mismatch.
  Scan s(
      "   O Isotope 18 Q = -2.558 Barn\n"
      "   Qq Isotope 18 Q = 1.0 Barn\n"
      "   O Q = 1.0 Barn\n"
      "   O no mass Q = 0.5 Barn\n"
      "   H Isotope 2 Q = 0.00286 Barn\n",
      0);
  EXPECT_EQ(s.err,
            "Mismatch between CASTEP mass (18) and assumed mass (17) g mol^-1.  Specification "
            "ignored\n"
            "Failed to parse quadrupole specification:    O Q = 1.0 Barn\n"
            "Mismatch between CASTEP mass (2) and assumed mass (1) g mol^-1.  Specification "
            "ignored\n");
  // The accepted line gives 0.5 x 2349647.8 = 1174824 Hz, printed as 1.17482 MHz. It appears even
  // at verbosity 0.
  EXPECT_EQ(s.out, "Setting Cq for 17O: 1.17482 MHz\n") << "mass 0 is not checked";
  // Only 17O has an entry: the rejected lines must leave no factor behind.
  EXPECT_EQ(s.settings.cq_factors.size(), 1u);
}

TEST(MagresReader, SelectionSkipsOtherNucleiSilently) {
  // The carbon block sits between two hydrogen blocks, so the reader has to skip a block and still
  // pick up the next one correctly, then skip again.
  Scan s(block("H", 1, "Shielding") + block("C", 1, "Shielding") + block("H", 2, "Shielding"), 1,
         [](ConverterSettings& settings) { settings.selected[labeltonuc("13C")] = ""; });
  ASSERT_EQ(s.sites.size(), 1u);
  // A plain species has its index worked into the label, C1, and the index of the identity is then
  // 0.
  EXPECT_EQ(s.sites(0).id, nucident(labeltonuc("13C"), "C1", 0));
  EXPECT_EQ(s.out, "Found C (2) 0\n");
  EXPECT_EQ(s.err, "") << "looked up (1H, without a word), then skipped";
  // Hydrogen was looked up twice but is not recorded as present, because its blocks were skipped.
  EXPECT_EQ(s.settings.nuclei_present.size(), 1u);
}

TEST(MagresReader, CastepLabelsKeepTheIndex) {
  Scan s(block("H:a", 4, "Shielding") + block("H:longlabel", 5, "Shielding"), 0);
  ASSERT_EQ(s.sites.size(), 2u);
  // Atoms may share a label such as Ha, so the identity keeps index 4 to tell them apart. A plain
  // species carries the index in its label instead.
  EXPECT_EQ(s.sites(0).id, nucident(1, "Ha", 4));
  // Labels are cut to eight characters: H and the first seven of longlabel.
  EXPECT_EQ(s.sites(1).id.label, "Hlonglab");
  EXPECT_EQ(s.sites(0).display_label, "1H:Ha");
  EXPECT_TRUE(s.settings.castep_labels);
}

void labels_mode(ConverterSettings& settings) {
  settings.asymmetric_units = true;
  // The map is keyed by a single letter, and an atom's index counts from 1 into the list, so H 2
  // takes HB.
  settings.pdb_labels['H'] = {"HA", "HB"};
}

TEST(MagresReader, LabelsFromThePdbFile) {
  // The three atoms cover a label that is found, an index past the end of the list, and a label in
  // the magres text that the PDB one replaces.
  Scan s(block("H", 2, "Shielding") + block("H", 3, "Shielding") + block("H:q", 1, "Shielding"), 0,
         labels_mode);
  ASSERT_EQ(s.sites.size(), 3u);
  EXPECT_EQ(s.sites(0).display_label, "HB");
  // With two names in the list, index 3 has no entry, so the label falls back to the isotope and
  // default label and the scan goes on.
  EXPECT_EQ(s.sites(1).display_label, "1H:H3");
  EXPECT_EQ(s.sites(2).display_label, "HA");
  EXPECT_EQ(s.err,
            "Labels supplied both in CASTEP file and PDB - overwriting CASTEP label\n"
            "Failed to find label from PDB for atom 4: H 3\n")
      << "labels are looked up once every site is known";
  // Keeps whatever is printed before the throw out of the test's own output.
  Capture err(std::cerr);
  // Indices start at 1, so 0 is refused with BadIndex instead of falling back as index 3 does. It
  // is not a ConverterExit and so passes straight through run.
  EXPECT_THROW(Scan(block("H", 0, "Shielding"), 0, labels_mode), korvex::BadIndex);
}

void labels_of_two_letter_elements(ConverterSettings& settings) {
  settings.asymmetric_units = true;
  // Carbon and chlorine names share the key C, just as nitrogen and sodium share N. The index must
  // therefore count only the names of the atom's own element: for chlorine CL1 is the first and
  // 1CL2 the second.
  settings.pdb_labels['C'] = {"CL1", "C1", "CA", "1CL2"};
  settings.pdb_labels['N'] = {"NA1", "N1"};
}

TEST(MagresReader, PdbLabelsOfTwoLetterElements) {
  // Each element takes its own names: CL1 and 1CL2 are chlorine, C1 and CA carbon (there is
  // no calcium), NA1 sodium.
  Scan s(block("C", 2, "Shielding") + block("Cl", 2, "Shielding") + block("N", 1, "Shielding") +
             block("Na", 1, "Shielding") + block("C", 1, "Shielding") +
             block("Cl", 1, "Shielding"),
         0, [](ConverterSettings& settings) {
           labels_of_two_letter_elements(settings);
           // Chlorine has no default isotope, so without this selection its blocks could not be
           // given a nucleus. Once one nucleus is selected the others have to be listed too, or
           // their blocks would be skipped.
           settings.selected[labeltonuc("35Cl")] = "";
           settings.selected[labeltonuc("13C")] = "";
           settings.selected[labeltonuc("15N")] = "";
           settings.selected[labeltonuc("23Na")] = "";
         });
  ASSERT_EQ(s.status, 0) << s.err;
  std::vector<std::string> labels;
  for (size_t i = 0; i < s.sites.size(); i++) labels.push_back(s.sites(i).display_label);
  // The order is that of the blocks, not of the PDB list: C 2 is CA, the second carbon name, and
  // Cl 2 is 1CL2.
  EXPECT_EQ(labels, (std::vector<std::string>{"CA", "1CL2", "N1", "NA1", "C1", "CL1"}));
  EXPECT_EQ(s.err, "");
}

TEST(MagresReader, MessagesGiveTheLineNumber) {
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"unknown tensor", block("H", 1, "Shielding") + "Atom: H 1\n\nTOTAL Spin\n",
       "Unrecognised interaction: Spin at line 11\n"},
      {"one value", "Atom: H 1\n=\nH 1 Coordinates 0 0 0\nTOTAL Shielding\n 1 2 3\n 4\n",
       "Failed to read 3 matrix components at line 6\n"},
      {"infinite value", "Atom: H 1\n=\nH 1 Coordinates 0 0 0\nTOTAL Shielding\n inf 2 3\n",
       "Failed to read 3 matrix components at line 5\n"},
      {"index too large", "Atom: H 99999999999999999999999\n",
       "Failed to parse Atom description at line 1\n"},
  };
  for (const Case& c : cases) {
    Scan s(c.text, 0);
    EXPECT_EQ(s.status, 1) << c.name;
    EXPECT_EQ(s.err, c.message) << c.name;
  }
}

TEST(MagresReader, InputsAreBoundedAndEveryLineParsed) {
  // A file of exactly the limit is read; one byte more is refused where it is met.
  const std::string text = block("H", 1, "Shielding");
  // Scan has no parameter for the limit, so the loop opens the file and calls the reader itself.
  for (const size_t limit : {text.size(), text.size() - 1}) {
    korvex::testing::TemporaryDirectory directory;
    const std::string path = directory.file("x.magres");
    korvex::testing::write_bytes(path, text);
    FILE* file = std::fopen(path.c_str(), "r");
    ConverterSettings settings;
    settings.verbosity = 0;
    SiteList sites;
    Capture err(std::cerr);
    int status = 0;
    try {
      scan_magres(file, sites, settings, limit);
    } catch (const ConverterExit& e) {
      status = e.status();
    }
    std::fclose(file);
    if (limit == text.size()) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(sites.size(), 1u);
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(err.text(), "Magres file larger than " + std::to_string(limit) + " bytes at line 8\n");
    }
  }
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  // In the first case the number counts pieces: 4096 characters and a newline need five pieces of
  // at most 1023, and the second line is refused in its fifth, hence 10. The zero byte is appended
  // as a character because a string literal converted to std::string would end there.
  const Case cases[] = {
      // A line of 4096 characters is read (in pieces of 1023); one more is refused.
      {"long line", std::string(4096, ' ') + "\n" + std::string(4097, ' ') + "\n",
       "Line longer than 4096 characters at line 10\n"},
      {"NUL byte", std::string("Atom: H 1\n=\nH 1 Coord") + '\0' + "inates 0 0 0\n",
       "NUL byte in magres file at line 3\n"},
      {"coordinates", "Atom: H 1\n=\nH 1 Coordinates 0 zz 0 A\nTOTAL Shielding\n" + std::string(rows),
       "Error parsing coordinates line: H 1 Coordinates 0 zz 0 A at line 3\n"},
      {"no coordinates", "Atom: H 1\n=\nH 1 Coordinates 0 0\n",
       "Error parsing coordinates line: H 1 Coordinates 0 0 at line 3\n"},
  };
  for (const Case& c : cases) {
    Scan s(c.text, 0);
    EXPECT_EQ(s.status, 1) << c.name;
    EXPECT_EQ(s.err, c.message) << c.name;
    // A refused coordinates line must not leave a site that has no valid position.
    EXPECT_TRUE(s.sites.empty()) << c.name;
  }
}

}  // namespace magres_reader_test
