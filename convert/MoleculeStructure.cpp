// Reading of PDB and plain structure files, cell detection and connectivity.
#include "convert/MoleculeStructure.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

#include "convert/list_items.h"
#include "korvex/Exceptions"
#include "korvex/Warnings"
#include "korvex/list_print"

namespace korvex {

namespace {

// Built on the first call, so the object exists however early another static initialiser asks for
// it. One object then serves every raise.
Warning<Failed>& unimported_atoms_warning() {
  static StaticWarning<Warning<Failed>> warning(
      "MoleculeStructure: connectivity information refers to (pseudo)atoms that were not "
      "imported",
      &warning_root, 3);
  return *warning;
}

// Raised by read_molecule when the file held no axis line at all; has_axes_ then stays false and
// axis() refuses every request.
Warning<Failed>& missing_axes_warning() {
  static StaticWarning<Warning<Failed>> warning("read_molecule: axis definition missing.",
                                                &warning_root, 3);
  return *warning;
}

// Raised by analyse when the cell size found while reading does not divide the final atom count.
Warning<Failed>& incommensurate_warning() {
  static StaticWarning<Warning<Failed>> warning("atoms incommensurate with cell size",
                                                &warning_root, 3);
  return *warning;
}

// Made at start-up, as the other static warnings are.
[[maybe_unused]] const bool warnings_made =
    (unimported_atoms_warning(), missing_axes_warning(), incommensurate_warning(), true);

// A cap on what is kept, not on what is accepted: a longer line is still read to its end and the
// surplus dropped.
constexpr size_t pdb_line_length = 81;

// unique_ptr calls its deleter only for a non-null pointer, so fclose never receives null here.
struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<FILE, FileCloser>;

// A null name is reported in the same way as a file that cannot be opened, and a returned handle
// is never empty.
FileHandle open_for_reading(const char* file_name) {
  FILE* const file = file_name ? std::fopen(file_name, "r") : nullptr;
  if (!file) throw Failed("file_reader: open");
  return FileHandle(file);
}

constexpr size_t pdb_line_limit = 4096;

// Reads a PDB file within its limits: bytes in all, characters per line, no NUL byte.
class PdbLineReader {
 public:
  // The stream is borrowed: the reader never closes it, and reading starts wherever the stream
  // stands.
  PdbLineReader(FILE* file, size_t byte_limit) : file_(file), byte_limit_(byte_limit) {}

  // One PDB line in upper case, at most 81 characters kept; a newline, a carriage return
  // (with a newline after it) or the end of the file ends it. False at the end of the file
  // with nothing read.
  bool next(std::string& line) {
    line.clear();
    int c = get();
    if (c == EOF) return false;
    // Counted only once a first character has arrived, so a newline at the very end of a file adds
    // no empty last line.
    line_number_++;
    size_t length = 0;
    for (; c != EOF && c != '\n'; c = get()) {
      if (c == '\r') {
        // Peeks with fgetc rather than get(), so a character that is put back is counted once
        // only, by the later get() that returns it.
        const int next = std::fgetc(file_);
        if (next != '\n' && next != EOF) std::ungetc(next, file_);
        break;
      }
      // The kept text later goes to strtol and strtod as a C string, which a NUL would cut short.
      if (c == '\0') fail("NUL byte");
      // The line end is not counted: 4096 characters pass and the 4097th throws.
      if (++length > pdb_line_limit)
        fail(("longer than " + std::to_string(pdb_line_limit) + " characters").c_str());
      // The cast matters because toupper is undefined for negative values, which a plain char
      // above 127 may have. Upper case lets the record names and atom names be compared directly.
      if (line.size() < pdb_line_length)
        line.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    return true;
  }
  size_t line_number() const noexcept { return line_number_; }

 private:
  // Every character that belongs to a line passes through here, which keeps the byte limit in one
  // place. EOF from fgetc can mean the end or a read error, and ferror tells them apart.
  int get() {
    const int c = std::fgetc(file_);
    if (c == EOF) {
      if (std::ferror(file_)) fail(std::strerror(errno));
      return c;
    }
    if (++bytes_ > byte_limit_)
      fail(("file larger than " + std::to_string(byte_limit_) + " bytes").c_str());
    return c;
  }
  // The line number is still 0 when the very first read fails, so it is shown as 1.
  [[noreturn]] void fail(const char* what) const {
    const std::string message =
        "read_pdb: line " + std::to_string(line_number_ ? line_number_ : 1) + ": " + what;
    throw Failed(message.c_str());
  }

  FILE* file_;
  size_t byte_limit_;
  size_t bytes_ = 0;
  size_t line_number_ = 0;
};

// The text of the 1-based columns [first, first + width), blank when the line is shorter.
std::string field(const std::string& line, size_t first, size_t width = std::string::npos) {
  // substr throws when its start lies past the end, so shorter lines are caught first. A width
  // reaching beyond the end is simply clipped.
  if (line.size() < first) return std::string();
  return line.substr(first - 1, width);
}

// The decimal integer at the start of text (after blanks), 0 when there is none.
long leading_integer(const std::string& text) {
  return std::strtol(text.c_str(), nullptr, 10);
}

// The number at the start of text (after blanks); false when there is none or it is not finite.
bool leading_number(const std::string& text, double& value) {
  const char* const start = text.c_str();
  char* end;
  value = std::strtod(start, &end);
  // An unmoved end pointer tells "no number" from a genuine 0. strtod also accepts "nan" and
  // "inf", hence the finite test.
  return end != start && std::isfinite(value);
}

}  // namespace

namespace PDB {

bool istype(const structure_atom& atom, const char* pattern) {
  // Refusing "*" alone guarantees a stem of at least one character, which the digit test below
  // relies on when it reads pattern[stem - 1].
  if (!pattern || !*pattern || !std::strcmp(pattern, "*")) throw InvalidParameter("PDB::istype");
  const size_t length = std::strlen(pattern);
  const std::string& name = atom.name;
  if (pattern[length - 1] != '*') return name == pattern;
  const size_t stem = length - 1;
  if (name.compare(0, stem, pattern, stem) != 0 || name.size() < stem) return false;
  if (name.size() == stem) return true;
  const bool last_digit = std::isdigit(static_cast<unsigned char>(pattern[stem - 1])) != 0;
  const bool next_digit = std::isdigit(static_cast<unsigned char>(name[stem])) != 0;
  // The change between digit and non-digit marks where the stem really ends. N1* takes N1B (digit,
  // then letter) but refuses N10 (digit, then digit), which is another atom number.
  return last_digit != next_digit;
}

}  // namespace PDB

void MoleculeStructure::read_pdb(const char* file_name, char element_filter, bool detect_cells) {
  FileHandle file = open_for_reading(file_name);
  read_pdb(file.get(), element_filter, detect_cells);
}

// Atom records are appended to atoms_ and CONECT records gathered in molecules_ by serial number.
// Serials are turned into atom indices only in analyse, so the order of the two kinds of record
// does not matter.
void MoleculeStructure::read_pdb(FILE* file, char element_filter, bool detect_cells,
                                 size_t byte_limit) {
  std::string line;
  PdbLineReader reader(file, byte_limit);
  while (reader.next(line)) {
    const size_t line_number = reader.line_number();
    // The comparisons need all six columns, blanks included; a line too short to hold them matches
    // no record and is skipped.
    const std::string record = line.substr(0, 6);
    if (record == "ENDM  ") break;
    if (record == "HETATM" || record == "ATOM  ")
      add_atom_record(line, line_number, element_filter, detect_cells);
    else if (record == "CONECT")
      add_connections(line);
  }
  // Runs last because it needs the final atom count and the complete set of serials.
  analyse();
}

// Either stores one atom or returns without a trace. Skipped atoms take no index, so the cell size
// and all indices count stored atoms only.
void MoleculeStructure::add_atom_record(const std::string& line, size_t line_number,
                                        char element_filter, bool detect_cells) {
  if (line.size() >= 14 && line[13] == 'Q') return;  // pseudo-atom
  structure_atom atom;
  size_t column = 13;
  while (column <= line.size() && line[column - 1] == ' ') column++;
  // The name starts at the first non-blank from column 13 and ends at a blank, after column 20 or
  // at eight characters. In the header's example column 13 is blank, so reading starts at column
  // 14 and gives "C1".
  for (; column <= line.size() && column <= 20 && line[column - 1] != ' ' && atom.name.size() < 8;
       column++)
    atom.name.push_back(line[column - 1]);
  if (element_filter && (atom.name.empty() || atom.name[0] != element_filter)) return;
  atom.serial = leading_integer(field(line, 7, 5));
  atom.residue = leading_integer(field(line, 23, 4));
  if (!leading_number(field(line, 31), atom.x) || !leading_number(field(line, 39), atom.y) ||
      !leading_number(field(line, 47), atom.z)) {
    const std::string message =
        "read_pdb: line " + std::to_string(line_number) + ": atom record without coordinates";
    throw Failed(message.c_str());
  }
  // All three coordinates must exceed the bound; an atom with only one or two large values is
  // kept.
  if (atom.x > 9000.0 && atom.y > 9000.0 && atom.z > 9000.0) return;  // placeholder
  const size_t stored = atoms_.size();
  // The number of atoms stored before the repeated name is the length of the first cell: C1, H1,
  // H2, C1 gives 3. The test for 0 lets only the first repetition set it.
  if (detect_cells && cell_size_ == 0 && stored > 0 && atom.name == atoms_.front().name)
    cell_size_ = stored;
  if (verbosity_ > 1) {
    if (cell_size_ && stored % cell_size_ == 0)
      std::cout << "--- cell " << stored / cell_size_ << " ---\n";
    std::cout << atom.serial << ": " << atom.name;
    if (atom.residue) std::cout << '(' << atom.residue << ')';
    std::cout << " at " << atom.position() << '\n';
  }
  atoms_.push_back(atom);
}

void MoleculeStructure::add_connections(const std::string& line) {
  List<size_t> serials;
  // Five fields of five columns, starting at 7, 12, 17, 22 and 27. Blank or absent ones read as 0
  // and are dropped.
  for (size_t column = 7; column <= 27; column += 5) {
    const long serial = leading_integer(field(line, column, 5));
    if (serial > 0) serials.push_back(static_cast<size_t>(serial));
  }
  // The last molecule holding the last listed serial (tried back to front) takes them all.
  long found = -1;
  for (size_t k = serials.size(); k-- > 0 && found < 0;) {
    for (size_t m = molecules_.rows(); m-- > 0;) {
      const BaseList<size_t> molecule = molecules_(m);
      bool holds = false;
      for (size_t s : items(molecule)) holds = holds || s == serials(k);
      if (holds) {
        found = static_cast<long>(m);
        break;
      }
    }
  }
  if (found < 0) {
    if (!serials.empty()) molecules_.push_back(serials);
  } else {
    // Rebuild the rows with the found molecule extended.
    ListList<size_t> extended;
    for (size_t m = 0; m < molecules_.rows(); m++) {
      List<size_t> row(molecules_(m));
      if (static_cast<long>(m) == found) {
        // New serials are appended back to front: with a row of 1 2 3, the record 3 4 5 finds the
        // row through 3 and leaves 1 2 3 5 4. Testing against the growing row also drops repeats
        // within the record.
        for (size_t k = serials.size(); k-- > 0;) {
          bool held = false;
          for (size_t s : items(row)) held = held || s == serials(k);
          if (!held) row.push_back(serials(k));
        }
      }
      extended.push_back(row);
    }
    molecules_.swap(extended);
  }
  if (verbosity_ > 1) std::cout << "Connected atoms: " << serials << '\n';
}

// Settles the cells first, then the serial table, the centre, the closest cell and the molecules.
// The order counts: the cell search uses cells_ and centre_, and the molecule table uses
// atom_of_serial_.
void MoleculeStructure::analyse() {
  const size_t count = atoms_.size();
  if (cell_size_) {
    if (count % cell_size_ == 0) {
      // For example, 12 atoms with a cell size of 4 make 3 cells.
      cells_ = count / cell_size_;
    } else {
      char extra[128];
      std::snprintf(extra, sizeof extra, " (%lu atoms do not divide into cell of %lu atoms)",
                    static_cast<unsigned long>(count), static_cast<unsigned long>(cell_size_));
      incommensurate_warning().raise(extra);
      cell_size_ = count;  // taken as one cell
      cells_ = count ? 1 : 0;
    }
  } else {
    // Without a detected cell the whole structure is one cell, and an empty one has none.
    cell_size_ = count;
    cells_ = count ? 1 : 0;
  }

  // Starting at -1 gives an empty table when there are no atoms or no serial of 0 or above.
  long highest = -1;
  for (const structure_atom& atom : items(atoms_)) highest = std::max(highest, atom.serial);
  atom_of_serial_.create(highest + 1, -1);
  // Negative serials cannot index the table and are left out. When a serial occurs twice, the
  // later atom takes the entry.
  for (size_t i = 0; i < count; i++)
    if (atoms_(i).serial >= 0) atom_of_serial_(static_cast<size_t>(atoms_(i).serial)) = int(i);

  centre_ = Vec3();
  for (const structure_atom& atom : items(atoms_)) centre_ += atom.position();
  if (count) centre_ *= 1.0 / double(count);

  closest_cell_ = 0;
  if (cells_ > 1) {
    double best = 0.0;
    // Runs from the last cell down; the last cell sets the first value of best. The strict
    // comparison means that equally distant cells leave the highest index chosen.
    for (size_t cell = cells_; cell-- > 0;) {
      Vec3 centroid;
      for (size_t i = cell * cell_size_; i < (cell + 1) * cell_size_; i++)
        centroid += atoms_(i).position();
      centroid *= 1.0 / double(cell_size_);
      // Distance from the cell's centroid to the mean position of all atoms, not to the coordinate
      // origin.
      const double distance = (centroid - centre_).length();
      if (cell + 1 == cells_ || distance < best) {
        best = distance;
        closest_cell_ = static_cast<long>(cell);
      }
    }
    if (verbosity_)
      std::cout << "Cell " << closest_cell_ << " is closest to origin at " << centre_
                << " (distance of " << best << " A)\n";
  }

  if (!molecules_.empty()) {
    molecule_of_atom_.create(static_cast<long>(count), -1);
    for (size_t m = 0; m < molecules_.rows(); m++) {
      for (size_t serial : items(molecules_(m))) {
        // Serials beyond the table and gaps inside it both give -1, as happens for atoms dropped
        // by the element filter or as placeholders.
        const int atom = serial < atom_of_serial_.size() ? atom_of_serial_(serial) : -1;
        if (atom < 0)
          unimported_atoms_warning().raise();
        else
          molecule_of_atom_(static_cast<size_t>(atom)) = static_cast<int>(m);
      }
    }
    if (verbosity_) {
      std::cout << molecules_.rows() << " molecules found\n";
      if (verbosity_ > 1) std::cout << '(' << molecules_ << ")\n";
    }
  }
}

void MoleculeStructure::read_molecule(const char* file_name, char element_filter) {
  FileHandle file = open_for_reading(file_name);
  read_molecule(file.get(), element_filter);
}

void MoleculeStructure::read_molecule(FILE* file, char element_filter) {
  char line[128];
  if (!std::fgets(line, sizeof line, file))
    throw Failed("MoleculeStructure::read_molecule: failed to read 1st line - file corrupt?");
  // Atoms from an earlier read are discarded, unlike in read_pdb, which appends.
  atoms_.kill();
  has_axes_ = false;
  int axis_lines = 0;
  long atom_lines = 0;
  // Counting starts after the title, so number 1 in the error message is the first data line.
  for (int line_number = 1; std::fgets(line, sizeof line, file); line_number++) {
    double v[3];
    int found = 0;
    if (std::strlen(line) > 10) {
      const char* text = line + 10;
      for (; found < 3; found++) {
        char* end;
        v[found] = std::strtod(text, &end);
        if (end == text || !std::isfinite(v[found])) break;
        text = end;
      }
    }
    // A line without any number, such as a blank one, ends the data quietly; one or two numbers
    // count as corruption.
    if (found == 0) break;
    if (found < 3) {
      char message[128];
      std::snprintf(message, sizeof message,
                    "read_molecule: incomplete data line/corrupted file on line %i:\n",
                    line_number);
      throw Failed(message);
    }
    const Vec3 position(v[0], v[1], v[2]);
    // The case of the letter decides: 'c' is an axis, while 'C' is a carbon-type atom line.
    switch (line[0]) {
      case 'o':
        origin_ = position;
        axis_lines++;
        break;
      case 'a':
        a_ = position;
        axis_lines++;
        break;
      case 'b':
        b_ = position;
        axis_lines++;
        break;
      case 'c':
        c_ = position;
        axis_lines++;
        break;
      case ' ':
        break;
      default:
        // Counted before the filter, so a serial gives the atom's place in the file: lines H, C, H
        // with filter 'C' store one atom with serial 2.
        atom_lines++;
        if (!element_filter || element_filter == line[0]) {
          structure_atom atom;
          atom.x = v[0];
          atom.y = v[1];
          atom.z = v[2];
          atom.name = std::string(1, line[0]);
          atom.serial = atom_lines;
          atoms_.push_back(atom);
        }
    }
  }
  if (axis_lines == 0)
    missing_axes_warning().raise();
  else if (axis_lines == 4)
    has_axes_ = true;
  else
    throw Failed("read_molecule: axis definition corrupt");
}

const Vec3& MoleculeStructure::axis(char which) const {
  // Tested before the letter, so without axes even an invalid letter throws Failed.
  if (!has_axes_) throw Failed("MoleculeStructure::axis: axis information missing");
  switch (which) {
    case 'o':
      return origin_;
    case 'a':
      return a_;
    case 'b':
      return b_;
    case 'c':
      return c_;
  }
  throw InvalidParameter("MoleculeStructure::axis: axis must be one of o,a,b,c");
}

// Returned indices always refer to the full atom list. With cells of 4 atoms and closest cell 2,
// atoms 8 to 11 are searched. While closest_cell_ is -1, the restriction has no effect.
List<size_t> MoleculeStructure::select(const char* pattern, bool closest_cell_only) const {
  size_t first = 0, last = atoms_.size();
  if (closest_cell_only && closest_cell_ >= 0) {
    first = cell_size_ * static_cast<size_t>(closest_cell_);
    last = std::min(last, first + cell_size_);
  }
  List<size_t> selected;
  // istype checks the pattern, so an invalid one throws only if there is at least one atom to
  // test.
  for (size_t i = first; i < last; i++)
    if (PDB::istype(atoms_(i), pattern)) selected.push_back(i);
  return selected;
}

}  // namespace korvex
