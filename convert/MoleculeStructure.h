// convert/MoleculeStructure.h: atoms of a structure file (PDB records or the plain axis-and-atoms
// format) with their division into unit cells and molecules.
#ifndef CONVERT_MOLECULESTRUCTURE_H
#define CONVERT_MOLECULESTRUCTURE_H

#include <cstddef>
#include <cstdio>
#include <string>

#include "korvex/List"
#include "korvex/ListList"
#include "korvex/NMR/Vec3"

namespace korvex {

struct structure_atom {
  double x = 0.0, y = 0.0, z = 0.0;  // Angstrom
  std::string name;                  // at most 8 characters, upper case from PDB files
  long serial = 0;                   // PDB columns 7-11; running number in the plain format
  long residue = 0;                  // PDB columns 23-26 (asymmetric unit); 0 in the plain format

  Vec3 position() const { return Vec3(x, y, z); }
};

namespace PDB {
// Name matching: a pattern without a trailing "*" matches an equal name. P* matches a name
// that begins with P and either ends there or continues with a character of which exactly
// one of (last character of P, that character) is a digit: H* matches H and H12, not HB;
// C1* matches C1A, not C12. A null or empty pattern, or "*" alone, throws InvalidParameter
// "PDB::istype".
bool istype(const structure_atom& atom, const char* pattern);
}  // namespace PDB

class MoleculeStructure {
 public:
  // verbosity 0 silent; non-zero prints the cell summary and the molecule count; above 1 every
  // atom and CONECT record as it is read.
  explicit MoleculeStructure(int verbosity = 0) : verbosity_(verbosity) {}

  // PDB records ATOM, HETATM, CONECT, ENDM, e.g.
  //   ATOM      1  C1  UNK     1       1.000   2.000   3.000  1.00  0.00
  //   CONECT    1    2    3
  // element_filter 0 takes every atom, else only names beginning with it; detect_cells makes
  // the repetition of the first atom name mark the end of the first unit cell. A file that
  // cannot be opened throws Failed "file_reader: open"; an atom record without readable
  // coordinates throws Failed "read_pdb: line <n>: atom record without coordinates"; so do a
  // file of more than byte_limit bytes ("file larger than <limit> bytes"), a line of more
  // than 4096 characters ("longer than 4096 characters"), a NUL byte and a read error, each
  // after "read_pdb: line <n>: ".
  void read_pdb(const char* file_name, char element_filter = 0, bool detect_cells = false);
  void read_pdb(FILE* file, char element_filter = 0, bool detect_cells = false,
                std::size_t byte_limit = pdb_byte_limit);

  // The largest PDB file read.
  static constexpr std::size_t pdb_byte_limit = std::size_t(256) << 20;

  // The plain format: a first line that is ignored, then lines whose first character is an
  // atom type, 'o' (origin) or 'a', 'b', 'c' (axes), with three numbers from column 11:
  //   title line
  //   o         0.0 0.0 0.0
  //   a         5.0 0.0 0.0
  //   H         1.0 2.0 3.0
  void read_molecule(const char* file_name, char element_filter = 0);
  void read_molecule(FILE* file, char element_filter = 0);

  std::size_t size() const noexcept { return atoms_.size(); }
  // Throws BadIndex when i is not below size().
  const structure_atom& operator()(std::size_t i) const { return atoms_(i); }
  std::size_t cell_size() const noexcept { return cell_size_; }
  std::size_t cells() const noexcept { return cells_; }
  long closest_cell() const noexcept { return closest_cell_; }
  const ListList<std::size_t>& molecules() const noexcept { return molecules_; }
  // Molecule index of atom i, -1 for none (every atom when no CONECT record was read).
  int molecule_of_atom(std::size_t i) const {
    return i < molecule_of_atom_.size() ? molecule_of_atom_(i) : -1;
  }
  // Atom index of a serial number, -1 for none.
  int atom_of_serial(std::size_t serial) const {
    return serial < atom_of_serial_.size() ? atom_of_serial_(serial) : -1;
  }
  const Vec3& centre() const noexcept { return centre_; }
  // 'o' the origin, 'a', 'b', 'c' the axes. Without axes Failed "MoleculeStructure::axis: axis
  // information missing"; another letter InvalidParameter "MoleculeStructure::axis: axis must
  // be one of o,a,b,c".
  const Vec3& axis(char which) const;
  // Indices of the atoms whose names match the pattern, in atom order, over all atoms or only
  // over those of the closest cell.
  List<std::size_t> select(const char* pattern, bool closest_cell_only = false) const;

 private:
  void add_atom_record(const std::string& line, size_t line_number, char element_filter,
                       bool detect_cells);
  void add_connections(const std::string& line);
  void analyse();

  List<structure_atom> atoms_;
  int verbosity_;
  bool has_axes_ = false;
  Vec3 origin_, a_, b_, c_;
  ListList<std::size_t> molecules_;
  List<int> molecule_of_atom_;
  List<int> atom_of_serial_;
  Vec3 centre_;
  std::size_t cell_size_ = 0;
  std::size_t cells_ = 0;
  long closest_cell_ = -1;
};

}  // namespace korvex

#endif
