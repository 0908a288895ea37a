// Output names, number formats, tensor-file names and ANISOU records, and arrayed input files.
#include "convert/output_files.h"

#include <gtest/gtest.h>

#include "convert/converter_exit.h"
#include "korvex/NMR/nuclei"
#include "tests/korvex/file_testing.h"
#include "tests/korvex/stream_testing.h"

namespace output_files_test {

using korvex::Matrix;
using korvex::testing::TemporaryDirectory;

TEST(OutputFiles, StemIsTheNameCutAtADotAfterTheLastSeparator) {
  struct Case {
    const char* name;
    const char* stem;
  };
  // Only the last dot is cut, so a.b.in keeps a.b. Both kinds of slash count as separators, and a
  // dot before the last one belongs to a directory and stays.
  const Case cases[] = {
      {"out", "out"},          {"out.in", "out"},       {"a.b.in", "a.b"},
      {"a.b\\c", "a.b\\c"},    {"dir.old/out", "dir.old/out"}, {"dir.old/out.in", "dir.old/out"},
      {"dir/out.x\\y", "dir/out.x\\y"},
  };
  for (const Case& c : cases) EXPECT_EQ(output_stem(c.name), c.stem) << c.name;
  // 300 characters and the 11 of the suffix would make 311. The result is held to 255, the usual
  // limit for a file name.
  EXPECT_EQ(stem_file_name(std::string(300, 'a'), "_shifts.txt").size(), 255u);
}

TEST(OutputFiles, ValuesHaveFourSignificantDigits) {
  struct Case {
    double value;
    const char* text;
  };
  // Trailing zeros are dropped, negative zero loses its sign, and a number whose exponent reaches
  // the four digits of precision switches to scientific form.
  const Case cases[] = {{-123.456, "-123.5"}, {0.0001234, "0.0001234"}, {1234567.8, "1.235e+06"},
                        {-0.0, "0"},          {90.0, "90"},             {0.33333333, "0.3333"}};
  for (const Case& c : cases) EXPECT_EQ(format_value(c.value), c.text) << c.value;
}

// The fixed position 1, 2, 3 is what appears in the coordinate columns of the expected records.
nucdesc site(const char* nucleus, const char* label, const std::string& pdb_label) {
  return nucdesc(nucident(korvex::labeltonuc(nucleus), label, 0), korvex::Vec3(1, 2, 3), pdb_label);
}

TEST(OutputFiles, TensorFileNamesAndDisplacementRecords) {
  SiteList sites;
  sites.push_back(site("1H", "H6", ""));
  sites(0).shielding.emplace(Matrix<double>(3, 3, 0.0));
  Matrix<double>& A = sites(0).shielding->matrix;
  A(0, 0) = A(1, 1) = A(2, 2) = 0.5;
  A(0, 1) = A(1, 0) = -0.037;
  // Set by hand and not derived from the matrix, so that the comparison with 1.5 x 0.1 = 0.15 has
  // a known outcome.
  sites(0).shielding->aniso = 0.1;
  // Of a PDB label with a colon only the part after it is written, here 3. The next site shows a
  // leading digit being dropped, so 2HB becomes HB.
  sites.push_back(site("17O", "O1", "1O12:3"));
  sites.push_back(site("1H", "H2", "2HB"));
  TemporaryDirectory directory;
  const std::string gdis = directory.file("gdis.pdb"), ortep = directory.file("ortep.pdb");
  {
    PendingOutputs outputs;
    write_tensor_file(outputs, gdis, sites, "x.magres", false);
    write_tensor_file(outputs, ortep, sites, "x.magres", true);
    // The files get their final names only at commit, so it must come before they are read below.
    outputs.commit();
  }
  // U = (0.5, 0.5, 0.5, -0.037, 0, 0); m = 0.5 > 1.5 x 0.1, so 0.4 comes off the diagonal;
  // -3.7 + 0.5 truncates to -3.
  const char* const anisou = "     10     10     10     -3      0      0    \n";
  // Only the first site has a shielding, so it alone is followed by an ANISOU record.
  EXPECT_EQ(korvex::testing::read_bytes(gdis),
            std::string("HEADER    DUMMYHEADERINFO\nTITLE     Created by Brastolm from x.magres\n") +
                "HETATM    1 H6   UNK 0   0       1.000   2.000   3.000  1.00  0.00\n"
                "ANISOU    1 H6   UNK 0   0  " + anisou +
                "HETATM    2 3    UNK 0   0       1.000   2.000   3.000  1.00  0.00\n"
                "HETATM    3 HB   UNK 0   0       1.000   2.000   3.000  1.00  0.00\n");
  // The last argument of the writer was true for this file: hydrogen names begin with F instead of
  // H, while the oxygen site and the numbers are unchanged.
  EXPECT_EQ(korvex::testing::read_bytes(ortep),
            std::string("HEADER    DUMMYHEADERINFO\nTITLE     Created by Brastolm from x.magres\n") +
                "HETATM    1 F6   UNK 0   0       1.000   2.000   3.000  1.00  0.00\n"
                "ANISOU    1 F6   UNK 0   0  " + anisou +
                "HETATM    2 3    UNK 0   0       1.000   2.000   3.000  1.00  0.00\n"
                "HETATM    3 FB   UNK 0   0       1.000   2.000   3.000  1.00  0.00\n");
}

TEST(OutputFiles, UnopenableFilesEndTheRunWithStatusOne) {
  TemporaryDirectory directory;
  SiteList sites;
  // One object serves both attempts, so the second also shows that a failed open does not stop a
  // later one from being tried and reported.
  PendingOutputs outputs;
  ::testing::internal::CaptureStderr();
  try {
    write_shift_table(outputs, directory.file("missing/x_shifts.txt"), sites);
    ADD_FAILURE();
  } catch (const ConverterExit& e) {
    EXPECT_EQ(e.status(), 1);
  }
  try {
    write_tensor_file(outputs, directory.file("missing/x_tensors.pdb"), sites, "x", false);
    ADD_FAILURE();
  } catch (const ConverterExit& e) {
    EXPECT_EQ(e.status(), 1);
  }
  // Both messages are collected in a single capture, in the order of the attempts, and each gives
  // the full path and the reason from the system.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Cannot create the output file " + directory.file("missing/x_shifts.txt") +
                ": No such file or directory\nCannot create the output file " +
                directory.file("missing/x_tensors.pdb") + ": No such file or directory\n");
}

TEST(InputFileWriter, MultiplicitiesOfEachOutputType) {
  struct Case {
    OutputType type;
    std::vector<size_t> list;
    const char* text;
  };
  // The type decides where the numbers go: a comment for all_spins, a list in braces for
  // single_individual and one between bars for single_total. A single value needs no bars, and an
  // empty list becomes the factor 1, marked so that leaving it unused is accepted.
  const Case cases[] = {
      {OutputType::all_spins, {3, 1},
       "#NB spectra should be adjusted by the following multiplicities to correctly reproduce "
       "the intensity pattern\n#{3,1}\n"},
      {OutputType::single_individual, {3, 1},
       "\tvariable scalefactors {3,1}\n#NB ensure that scale $scalefactors is present in pulseq "
       "to correctly reproduce the intensity pattern\n"},
      {OutputType::single_total, {3, 1},
       "\tvariable scalefactors |3,1|\n#NB ensure that scale $scalefactors is present in pulseq "
       "to correctly reproduce the intensity pattern\n"},
      {OutputType::single_total, {2},
       "\tvariable scalefactors 2\n#NB ensure that scale $scalefactors is present in pulseq to "
       "correctly reproduce the intensity pattern\n"},
      {OutputType::single_total, {}, "\tvariable scalefactors 1 -ignore_unused\n"},
  };
  TemporaryDirectory directory;
  for (const Case& c : cases) {
    const std::string name = directory.file("m.in");
    FILE* file = std::fopen(name.c_str(), "w");
    korvex::List<size_t> list;
    for (size_t m : c.list) list.push_back(m);
    korvex::testing::Capture out(std::cout);
    // The writer is a temporary that is gone at the end of the statement, and the test still
    // closes the file itself. Closing flushes the text, so it has to happen before the file is
    // read back.
    InputFileWriter(file, c.type).multiplicities(list);
    std::fclose(file);
    EXPECT_EQ(korvex::testing::read_bytes(name), c.text);
    // An empty list prints no warning, as there is no multiplicity to correct for.
    EXPECT_EQ(out.text(), c.list.empty() ? "" : "Warning: non-uniform multiplicity factors.  See output file for more information\n");
  }
}

}  // namespace output_files_test
