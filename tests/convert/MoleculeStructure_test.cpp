// PDB and plain-format reading, cells, connectivity and name patterns.
#include "convert/MoleculeStructure.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "tests/korvex/file_testing.h"
#include "tests/korvex/stream_testing.h"

namespace molecule_structure_test {

using korvex::MoleculeStructure;
using korvex::structure_atom;
using korvex::testing::Capture;
using korvex::testing::TemporaryDirectory;

// A PDB atom record with its fields in their columns.
std::string atom_line(long serial, const char* name, long residue, double x, double y, double z,
                      const char* record = "ATOM  ") {
  char line[128];
  // The name starts at the 14th character and x, y and z take 8 characters apiece from the 31st.
  // While no field outgrows its width, a record is 67 characters long with its newline, and the
  // byte limits in PdbFilesAreBounded rest on that length.
  std::snprintf(line, sizeof line, "%-6s%5ld  %-4s UNK %4ld    %8.3f%8.3f%8.3f  1.00  0.00\n",
                record, serial, name, residue, x, y, z);
  return line;
}

// One reading of a PDB text: the constructor writes the text to a temporary file, reads it and
// keeps what was printed. A refusal by read_pdb leaves the constructor as an exception, so tests
// of refusals call read_pdb themselves.
struct Reading {
  TemporaryDirectory directory;
  MoleculeStructure structure;
  std::string out, err;

  Reading(const std::string& text, int verbosity = 0, bool detect = false, char filter = 0)
      : structure(verbosity) {
    const std::string path = directory.file("structure.pdb");
    korvex::testing::write_bytes(path, text);
    Capture out_capture(std::cout), err_capture(std::cerr);
    structure.read_pdb(path.c_str(), filter, detect);
    // The captures end with the constructor, so their texts are copied into the members here for
    // the tests to compare.
    out = out_capture.text();
    err = err_capture.text();
  }
};

TEST(MoleculeStructure, ReadsAtomFieldsFromTheirColumns) {
  // The ENDM record ends the reading: the well-formed atom 8 after it must not be counted, which
  // leaves one atom.
  Reading r(atom_line(7, "C12", 3, 1.5, -2.25, 10.125) + "ENDM  \n" + atom_line(8, "H", 0, 0, 0, 0));
  ASSERT_EQ(r.structure.size(), 1u);
  const structure_atom& atom = r.structure(0);
  EXPECT_EQ(atom.name, "C12");
  EXPECT_EQ(atom.serial, 7);
  EXPECT_EQ(atom.residue, 3);
  EXPECT_DOUBLE_EQ(atom.x, 1.5);
  EXPECT_DOUBLE_EQ(atom.y, -2.25);
  EXPECT_DOUBLE_EQ(atom.z, 10.125);
}

// Only a build with index checks refuses an atom beyond the last; without them the access
// is not checked.
TEST(MoleculeStructure, AtomBeyondTheLastIsABadIndex) {
#ifdef KORVEX_CHECK_BOUNDS
  // The single atom has index 0, so index 1 is the first one beyond the end.
  Reading r(atom_line(7, "C12", 3, 1.5, -2.25, 10.125));
  ASSERT_EQ(r.structure.size(), 1u);
  EXPECT_THROW(r.structure(1), korvex::BadIndex);
#else
  GTEST_SKIP() << "built without KORVEX_CHECK_BOUNDS";
#endif
}

TEST(MoleculeStructure, CutsLongLinesAndReadsLowerCaseAsUpperCase) {
  // The newline is taken off so that the 200 extra characters lengthen the atom record itself
  // instead of forming a line of their own. The carriage return before the new line end must do no
  // harm either.
  std::string line = atom_line(1, "ha", 0, 1, 2, 3, "hetatm");
  line.pop_back();
  line += std::string(200, 'x') + "\r\n";
  Reading r(line + atom_line(2, "C", 0, 4, 5, 6));
  ASSERT_EQ(r.structure.size(), 2u);
  EXPECT_EQ(r.structure(0).name, "HA");
  EXPECT_DOUBLE_EQ(r.structure(0).z, 3.0);
  EXPECT_EQ(r.structure(1).name, "C");
}

TEST(MoleculeStructure, SkipsPlaceholdersPseudoAtomsAndFilteredNames) {
  // Of the four atoms, H1 is a placeholder because its coordinates are 9999, and QH1 is a
  // pseudo-atom. H2 and C1 remain, and the filter 'H' then drops C1 as well.
  const std::string text = atom_line(1, "H1", 0, 9999, 9999, 9999) + atom_line(2, "H2", 0, 1, 1, 1) +
                           atom_line(3, "C1", 0, 2, 2, 2) + atom_line(4, "QH1", 0, 3, 3, 3) +
                           "REMARK anything\n";
  Reading all(text);
  ASSERT_EQ(all.structure.size(), 2u);
  EXPECT_EQ(all.structure(0).name, "H2");
  Reading hydrogen(text, 0, false, 'H');
  ASSERT_EQ(hydrogen.structure.size(), 1u);
  EXPECT_EQ(hydrogen.structure(0).name, "H2");
}

TEST(MoleculeStructure, EmptyFileHasNoAtoms) {
  Reading r("");
  EXPECT_EQ(r.structure.size(), 0u);
  EXPECT_EQ(r.out, "");
}

TEST(MoleculeStructure, RefusesAtomRecordsWithoutCoordinates) {
  TemporaryDirectory directory;
  const std::string path = directory.file("bad.pdb");
  std::string truncated = atom_line(1, "H1", 0, 1, 2, 3);
  // The x field ends after 38 characters and y after 46, so a cut at 42 falls inside y and leaves
  // no z. It also removes the newline, which is added again below.
  truncated.resize(42);
  for (const std::string& text :
       {atom_line(1, "H1", 0, 1, 2, 3) + truncated + "\n",
        atom_line(1, "H1", 0, 1, 2, 3) + "ATOM      2  H2  UNK     0       abc     1.0     2.0\n"}) {
    korvex::testing::write_bytes(path, text);
    MoleculeStructure structure;
    try {
      structure.read_pdb(path.c_str());
      ADD_FAILURE() << "no error for " << text;
    } catch (const korvex::Failed& e) {
      EXPECT_STREQ(e.message(), "read_pdb: line 2: atom record without coordinates");
    }
  }
  // A file that cannot be opened fails before a line is read, so the message comes from the file
  // reader and names no line.
  MoleculeStructure structure;
  try {
    structure.read_pdb(directory.file("missing.pdb").c_str());
    ADD_FAILURE();
  } catch (const korvex::Failed& e) {
    EXPECT_STREQ(e.message(), "file_reader: open");
  }
}

// Atoms in cells of four: the names repeat after H3, x is the place within the cell and y the
// number of the cell. Atom index 5, for example, is H1 with serial 6 at (1, 1, 0).
std::string cells_of(size_t atoms) {
  std::string text;
  const char* names[] = {"C1", "H1", "H2", "H3"};
  for (size_t i = 0; i < atoms; i++)
    text += atom_line(long(i + 1), names[i % 4], 0, double(i % 4), double(i / 4), 0.0);
  return text;
}

TEST(MoleculeStructure, DetectsCellsFromTheFirstNameRepeating) {
  // C1 comes back at index 4, which sets the cell size to 4, and 12 / 4 gives 3 cells. Verbosity 1
  // is needed for the line about the closest cell.
  Reading three(cells_of(12), 1, true);
  EXPECT_EQ(three.structure.cell_size(), 4u);
  EXPECT_EQ(three.structure.cells(), 3u);
  // Cell centroids (1.5, 0), (1.5, 1), (1.5, 2) about the centre (1.5, 1).
  EXPECT_EQ(three.structure.closest_cell(), 1);
  EXPECT_EQ(three.out, "Cell 1 is closest to origin at (1.5, 1, 0) (distance of 0 A)\n");

  // The centroids (1.5, 0) and (1.5, 1) both lie 0.5 from the centre (1.5, 0.5), so this case
  // decides how a tie is broken.
  Reading two(cells_of(8), 1, true);
  EXPECT_EQ(two.structure.cells(), 2u);
  EXPECT_EQ(two.structure.closest_cell(), 1) << "a tie goes to the highest cell";
  // With true the selection keeps to the closest cell: three hydrogens instead of the six in the
  // file. The results are atom indices over the whole structure, so H1 of cell 1 is 4 + 1 = 5.
  const korvex::List<size_t> hydrogens = two.structure.select("H*", true);
  ASSERT_EQ(hydrogens.size(), 3u);
  EXPECT_EQ(hydrogens(0), 5u);

  Reading undetected(cells_of(8), 0, false);
  EXPECT_EQ(undetected.structure.cells(), 1u);
  EXPECT_EQ(undetected.structure.cell_size(), 8u);
  EXPECT_EQ(undetected.structure.closest_cell(), 0);
}

TEST(MoleculeStructure, WarnsWhenAtomsDoNotFillTheLastCell) {
  // The repeated C1 gives a cell size of 4, but 10 atoms leave 2 over. The reader then warns, even
  // at verbosity 0, and falls back to one cell of 10 atoms.
  Reading r(cells_of(10), 0, true);
  EXPECT_EQ(r.err,
            "Warning: atoms incommensurate with cell size (10 atoms do not divide into cell of 4 "
            "atoms)\n");
  EXPECT_EQ(r.structure.cells(), 1u);
  EXPECT_EQ(r.structure.cell_size(), 10u);
}

TEST(MoleculeStructure, MergesConnectivityRecordsIntoMolecules) {
  struct Case {
    const char* name;
    std::vector<const char*> records;
    std::vector<std::vector<size_t>> molecules;
  };
  // The numbers are serials, not indices: serial 6 is the last of the six atoms. In the first case
  // the second record shares atom 3 with the first and so extends its molecule; in the last case
  // the empty field between 5 and 6 is skipped.
  const Case cases[] = {
      {"chain", {"CONECT    1    2    3", "CONECT    3    4"}, {{1, 2, 3, 4}}},
      {"apart", {"CONECT    1    2", "CONECT    3    4"}, {{1, 2}, {3, 4}}},
      {"bridge", {"CONECT    1    2", "CONECT    3    4", "CONECT    2    3"}, {{1, 2}, {3, 4, 2}}},
      {"blank fields", {"CONECT    5              6"}, {{5, 6}}},
  };
  for (const Case& c : cases) {
    std::string text = cells_of(6);
    for (const char* record : c.records) text += std::string(record) + "\n";
    Reading r(text);
    const korvex::ListList<size_t>& molecules = r.structure.molecules();
    // The counts are asserted before the elements are compared, because the loops index both lists
    // by the expected sizes.
    ASSERT_EQ(molecules.rows(), c.molecules.size()) << c.name;
    for (size_t m = 0; m < molecules.rows(); m++) {
      ASSERT_EQ(molecules.size(m), c.molecules[m].size()) << c.name;
      for (size_t k = 0; k < c.molecules[m].size(); k++)
        EXPECT_EQ(molecules(m, k), c.molecules[m][k]) << c.name << " molecule " << m;
    }
  }
}

TEST(MoleculeStructure, ListsAtomsAndMoleculesAtVerbosityTwo) {
  // C1 repeats at index 2, so the heading of cell 1 is printed during the reading, before the
  // third atom turns out not to fill that cell. Residue 0 is left out of the listing while residue
  // 2 is shown. Serial 9 has no atom, yet it stays in the molecule and causes a warning.
  Reading r(atom_line(1, "C1", 2, 1, 0, 0) + atom_line(2, "H1", 0, 0, 1, 0) +
                atom_line(3, "C1", 0, 0, 0, 1) + "CONECT    1    2    9\n",
            2, true);
  EXPECT_EQ(r.out,
            "1: C1(2) at (1, 0, 0)\n"
            "2: H1 at (0, 1, 0)\n"
            "--- cell 1 ---\n"
            "3: C1 at (0, 0, 1)\n"
            "Connected atoms: (1,2,9)\n"
            "1 molecules found\n"
            "((1,2,9))\n");
  EXPECT_EQ(r.err,
            "Warning: atoms incommensurate with cell size (3 atoms do not divide into cell of 2 "
            "atoms)\n"
            "Warning: MoleculeStructure: connectivity information refers to (pseudo)atoms that "
            "were not imported\n");
  // molecule_of_atom takes an index: index 1 is serial 2, which is in the first molecule, and
  // index 2 is serial 3, which no record names, hence -1.
  EXPECT_EQ(r.structure.molecule_of_atom(1), 0);
  EXPECT_EQ(r.structure.molecule_of_atom(2), -1);
  EXPECT_EQ(r.structure.atom_of_serial(3), 2);
}

TEST(MoleculeStructure, MatchesNamePatterns) {
  struct Case {
    const char* name;
    const char* pattern;
    bool matches;
  };
  // The star accepts the end of the name or a change of kind after the stem: a digit after a
  // letter (H12) or a letter after a digit (C1A). HB and C12 carry on the stem's own kind and
  // fail. Without a star the name must be equal.
  const Case cases[] = {
      {"H", "H*", true},     {"H12", "H*", true},  {"HB", "H*", false},  {"C1A", "C1*", true},
      {"C12", "C1*", false}, {"C1", "C1*", true},  {"C1", "C1", true},   {"C1", "C", false},
      {"N", "C*", false},    {"C", "CA*", false},
  };
  for (const Case& c : cases) {
    structure_atom atom;
    atom.name = c.name;
    EXPECT_EQ(korvex::PDB::istype(atom, c.pattern), c.matches) << c.name << " " << c.pattern;
  }
  structure_atom atom;
  // A pattern needs a stem before the star. The cast gives the list a single element type, since a
  // bare nullptr would not deduce together with the literals.
  for (const char* bad : {static_cast<const char*>(nullptr), "", "*"})
    EXPECT_THROW(korvex::PDB::istype(atom, bad), korvex::InvalidParameter);
}

struct PlainCase {
  const char* name;
  const char* text;
  const char* error;  // null: read
};

TEST(MoleculeStructure, ReadsThePlainFormat) {
  TemporaryDirectory directory;
  const std::string path = directory.file("plain.txt");
  korvex::testing::write_bytes(path,
                               "title\n"
                               "o         0.0 0.0 0.0\n"
                               "a         5.0 0.0 0.0\n"
                               "b         0.0 6.0 0.0\n"
                               "c         0.0 0.0 7.0\n"
                               "H         1.0 2.0 3.0\n"
                               "C         4.0 5.0 6.0\n"
                               "H         7.0 8.0 9.0\n");
  MoleculeStructure structure;
  structure.read_molecule(path.c_str(), 'H');
  ASSERT_EQ(structure.size(), 2u);
  // Serials count the atom lines before filtering and leave out the axis lines: H is 1, the
  // dropped C is 2 and the second H is 3.
  EXPECT_EQ(structure(1).serial, 3);
  EXPECT_EQ(structure(1).name, "H");
  EXPECT_DOUBLE_EQ(structure.axis('b').y, 6.0);
  EXPECT_THROW(structure.axis('d'), korvex::InvalidParameter);

  const PlainCase cases[] = {
      {"empty", "", "MoleculeStructure::read_molecule: failed to read 1st line - file corrupt?"},
      {"two numbers", "t\nH         1.0 2.0\n",
       "read_molecule: incomplete data line/corrupted file on line 1:\n"},
      {"three axes", "t\no         0 0 0\na         1 0 0\nb         0 1 0\n",
       "read_molecule: axis definition corrupt"},
  };
  for (const PlainCase& c : cases) {
    korvex::testing::write_bytes(path, c.text);
    MoleculeStructure plain;
    try {
      plain.read_molecule(path.c_str());
      ADD_FAILURE() << c.name;
    } catch (const korvex::Failed& e) {
      EXPECT_STREQ(e.message(), c.error) << c.name;
    }
  }
  // A file without axis lines is still read, with a warning. The lack becomes an error when an
  // axis is asked for, and it differs in type from the unknown name 'd' above.
  korvex::testing::write_bytes(path, "t\nH         1 2 3\n");
  MoleculeStructure axisless;
  Capture err(std::cerr);
  axisless.read_molecule(path.c_str());
  EXPECT_EQ(err.text(), "Warning: read_molecule: axis definition missing.\n");
  EXPECT_THROW(axisless.axis('o'), korvex::Failed);
}

TEST(MoleculeStructure, PdbFilesAreBounded) {
  const std::string record = atom_line(1, "H1", 0, 1, 2, 3);
  struct Case {
    const char* name;
    std::string text;
    size_t byte_limit;
    const char* message;  // null: read, atoms of the first record
  };
  // Two records take 134 bytes, so a limit of 134 reads both and 133 refuses the second. The 4096
  // characters of a line do not include its newline. The NUL is appended as a character because a
  // literal would end at it.
  const Case cases[] = {
      {"at the limit", record + record, 2 * record.size(), nullptr},
      {"beyond the limit", record + record, 2 * record.size() - 1,
       "read_pdb: line 2: file larger than 133 bytes"},
      {"line of 4096", record + std::string(4096, 'x') + "\n", MoleculeStructure::pdb_byte_limit,
       nullptr},
      {"line of 4097", record + std::string(4097, 'x') + "\n", MoleculeStructure::pdb_byte_limit,
       "read_pdb: line 2: longer than 4096 characters"},
      {"NUL byte", std::string("REMARK") + '\0' + "\n", MoleculeStructure::pdb_byte_limit,
       "read_pdb: line 1: NUL byte"},
  };
  for (const Case& c : cases) {
    TemporaryDirectory directory;
    const std::string path = directory.file("x.pdb");
    korvex::testing::write_bytes(path, c.text);
    FILE* file = std::fopen(path.c_str(), "r");
    MoleculeStructure structure;
    try {
      // The file stays the test's to close, after a refusal too, which is why fclose stands behind
      // the catch block.
      structure.read_pdb(file, 0, false, c.byte_limit);
      EXPECT_EQ(c.message, nullptr) << c.name;
      // A lower-case x occurs just in the cases with a long filler line, which hold one atom; the
      // case at the limit holds two.
      EXPECT_EQ(structure.size(), c.text.find('x') == std::string::npos ? 2u : 1u) << c.name;
    } catch (const korvex::Failed& e) {
      // A case that should have been read is compared with an empty text, so an unexpected refusal
      // shows its message.
      EXPECT_STREQ(e.message(), c.message ? c.message : "") << c.name;
    }
    std::fclose(file);
  }
}

}  // namespace molecule_structure_test
