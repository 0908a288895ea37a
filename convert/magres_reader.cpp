// The magres scanner: quadrupole moments, atom headers, coordinates and TOTAL tensors.
#include "convert/magres_reader.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <strings.h>
#include <unordered_map>
#include <vector>

#include "convert/converter_exit.h"
#include "convert/line_scanner.h"
#include "convert/tensor_algebra.h"
#include "korvex/Exceptions"
#include "korvex/NMR/nuclei"

namespace {

// The quadrupole moments of a magres file are in fm^2 (1e-30 m^2), whatever the word after
// them: CASTEP writes "O Isotope 17 Q = -2.558 Barn" for the moment of 17O, -2.558 fm^2
// (-0.02558 barn). Cq = e Q Vzz / h with Vzz in atomic units (Eh / (e a0^2), 9.7173624e21
// V/m^2): Hz per fm^2 per atomic unit, e x 1e-30 m^2 x 9.7173624e21 V/m^2 / h.
constexpr double cq_per_fm2 = 2349647.799241235;

constexpr size_t line_size = 1024;  // lines are read in pieces of at most 1023 characters

[[noreturn]] void stop(int status = 1) { throw ConverterExit(status); }

// The line without its trailing newline.
std::string chomp(const char* line) {
  std::string text(line);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The element of a PDB atom name among the elements of the sites: the longest of their
// symbols that begins the name (less a leading digit) without regard to case, so that CL1
// is chlorine when chlorine is present and CA is carbon when calcium is not; "" for none.
std::string element_of_name(const std::string& name, const std::set<std::string>& symbols) {
  const size_t start = !name.empty() && std::isdigit(static_cast<unsigned char>(name[0])) ? 1 : 0;
  std::string element;
  for (const std::string& symbol : symbols)
    if (symbol.size() > element.size() && name.size() >= start + symbol.size() &&
        !strncasecmp(name.c_str() + start, symbol.c_str(), symbol.size()))
      element = symbol;
  return element;
}

// Nucleus, index and label as one text: equal for equal identities only.
std::string site_key(const nucident& id) {
  return std::to_string(id.nucleus) + ' ' + std::to_string(id.index) + ' ' + id.label;
}

class MagresScanner {
 public:
  MagresScanner(FILE* file, SiteList& sites, ConverterSettings& settings, size_t byte_limit)
      : file_(file), sites_(sites), settings_(settings), byte_limit_(byte_limit) {}

  void run() {
    scan();
    attach_pdb_labels();
  }

 private:
  struct WantedLabel {
    size_t site;
    std::string species;
    size_t index;  // as read
  };

  void scan() {
    while (next_line()) {
      if (line_number_ == 1 && !std::strncmp(line_, "#$magres-abinitio", 17))
        settings_.block_format = true;
      if (inside_) {
        inside_atom();
      } else {
        between_atoms();
      }
    }
  }

  // The next piece of a line, as fgets reads it, within the limits of bytes and line length.
  bool next_line() {
    size_t n = 0;
    for (int c; n + 1 < sizeof line_ && (c = std::getc(file_)) != EOF;) {
      if (++bytes_ > byte_limit_) {
        std::cerr << "Magres file larger than " << byte_limit_ << " bytes at line "
                  << line_number_ + 1 << '\n';
        stop();
      }
      if (c == '\0') {
        std::cerr << "NUL byte in magres file at line " << line_number_ + 1 << '\n';
        stop();
      }
      line_[n++] = static_cast<char>(c);
      if (c == '\n') break;
    }
    if (std::ferror(file_)) {
      std::cerr << "Error reading magres file at line " << line_number_ + 1 << ": "
                << std::strerror(errno) << '\n';
      stop();
    }
    if (n == 0) return false;
    line_[n] = '\0';
    line_number_++;
    const bool ended = line_[n - 1] == '\n';
    line_length_ += ended ? n - 1 : n;
    if (line_length_ > input_line_limit) {
      std::cerr << "Line longer than " << input_line_limit << " characters at line "
                << line_number_ << '\n';
      stop();
    }
    if (ended) line_length_ = 0;
    return true;
  }

  [[noreturn]] void species_too_long() {
    std::cerr << "Species name longer than " << species_length << " characters at line "
              << line_number_ << '\n';
    stop();
  }

  void between_atoms() {
    if (std::strstr(line_, " Barn")) {
      quadrupole_moment();
      return;
    }
    LineScanner scan(line_);
    if (!scan.starts_with("Atom:")) return;
    std::string species;
    size_t index;
    const bool named = scan.word(species, species_length);
    if (scan.too_long()) species_too_long();
    if (!named || !scan.unsigned_integer(index)) {
      std::cerr << "Failed to parse Atom description at line " << line_number_ << '\n';
      stop();
    }
    atom_header(species, index);
  }

  // " %s Isotope %i Q = %lg Barn", else " %s %s %s Q = %lg Barn" without a mass number.
  void quadrupole_moment() {
    std::string species, ignored;
    long mass = 0;
    double q = 0.0;
    bool parsed;
    {
      LineScanner scan(line_);
      parsed = scan.word(species, species_length) && scan.literal("Isotope") &&
               scan.integer(mass) && scan.literal("Q") && scan.literal("=") && scan.real(q);
      if (scan.too_long()) species_too_long();
    }
    if (!parsed) {
      LineScanner scan(line_);
      mass = 0;
      parsed = scan.word(species, species_length) && scan.word(ignored, line_size) &&
               scan.word(ignored, line_size) && scan.literal("Q") && scan.literal("=") &&
               scan.real(q);
      if (scan.too_long()) species_too_long();
    }
    if (!parsed) {
      std::cerr << "Failed to parse quadrupole specification: " << chomp(line_) << '\n';
      return;
    }
    if (mass) settings_.finder.adopt_isotope(species.substr(0, species.find(':')).c_str(), mass);
    const species_name name = parse_species(settings_.finder, species);
    if (!name.nucleus) return;
    const long assumed = std::strtol(korvex::nucleus_label(name.nucleus), nullptr, 10);
    if (mass && mass != assumed) {
      std::cerr << "Mismatch between CASTEP mass (" << mass << ") and assumed mass (" << assumed
                << ") g mol^-1.  Specification ignored\n";
      return;
    }
    const double factor = q * cq_per_fm2;
    settings_.cq_factors[name.nucleus] = factor;
    std::cout << "Setting Cq for " << korvex::nucleus_label(name.nucleus) << ": "
              << factor * 1e-6 << " MHz\n";
  }

  void atom_header(const std::string& species, size_t index) {
    const species_name name = parse_species(settings_.finder, species);
    if (!name.label.empty()) settings_.castep_labels = true;
    if (!name.nucleus) return;
    if (!settings_.selected.empty() && !settings_.selected.count(name.nucleus)) return;
    const int verbosity = settings_.verbosity;
    const bool labelled = !name.label.empty();
    const std::string label = labelled ? name.label : default_label(name.nucleus, index);
    const size_t stored_index = labelled ? index : 0;
    if (verbosity >= 1) {
      std::cout << "Found " << species << " (" << name.nucleus << ')';
      if (labelled) std::cout << ':' << name.label;
      std::cout << ' ' << stored_index << '\n';
    }
    const nucident id(name.nucleus, label.c_str(), stored_index);
    const std::string key = site_key(id);
    const auto known = site_of_key_.find(key);
    if (known != site_of_key_.end()) {
      if (verbosity > 1) std::cout << "(Atom already encountered)\n";
      current_ = known->second;
      inside_ = true;
      return;
    }
    if (verbosity > 1) std::cout << "(New atom)\n";
    settings_.nuclei_present.insert(name.nucleus);
    const bool labels_mode = settings_.asymmetric_units && !settings_.use_pdb;
    if (labels_mode && settings_.castep_labels && !settings_.label_overwrite_told) {
      std::cerr << "Labels supplied both in CASTEP file and PDB - overwriting CASTEP label\n";
      settings_.label_overwrite_told = true;
    }
    if (!next_line() || !next_line()) {
      std::cerr << "File ended before coordinates found\n";
      stop();
    }
    if (labels_mode) wanted_labels_.push_back({sites_.size(), species, index});
    sites_.push_back(nucdesc(id, coordinates(species, index), std::string()));
    current_ = sites_.size() - 1;
    site_of_key_.emplace(key, current_);
    inside_ = true;
  }

  // Labels mode, once every site is known: each site takes the PDB atom name of its element
  // whose place among that element's names is its index in the magres file.
  void attach_pdb_labels() {
    std::set<std::string> symbols;
    for (const size_t nucleus : settings_.nuclei_present) symbols.insert(element_symbol(nucleus));
    std::map<std::string, std::vector<std::string>> names_of;  // element symbol to names
    for (const auto& [letter, names] : settings_.pdb_labels)
      for (const std::string& name : names) names_of[element_of_name(name, symbols)].push_back(name);
    for (const WantedLabel& wanted : wanted_labels_) {
      nucdesc& site = sites_(wanted.site);
      const auto found = names_of.find(element_symbol(site.id.nucleus));
      if (found != names_of.end() && wanted.index <= found->second.size()) {
        if (wanted.index == 0) throw korvex::BadIndex("PDB label", -1, found->second.size());
        site.display_label = found->second[wanted.index - 1];
        continue;
      }
      std::cerr << "Failed to find label from PDB for atom " << wanted.index + 1 << ": "
                << wanted.species << ' ' << wanted.index << '\n';
    }
  }

  // "%s %i Coordinates %lg %lg %lg" of the atom of the block (atom, index); a line that does
  // not fit, or the coordinates of another atom, ends the scan, as the site would have no
  // position (or another's).
  korvex::Vec3 coordinates(const std::string& atom, size_t atom_index) {
    LineScanner scan(line_);
    std::string species;
    long index;
    double x, y, z;
    if (scan.word(species, line_size) && scan.integer(index) && scan.literal("Coordinates") &&
        scan.real(x) && scan.real(y) && scan.real(z)) {
      // The header may carry a CASTEP label (H:a), the coordinates line the element alone.
      const bool same_atom = species == atom || species == atom.substr(0, atom.find(':'));
      if (same_atom && index >= 0 && static_cast<size_t>(index) == atom_index)
        return korvex::Vec3(x, y, z);
      std::cerr << "Coordinates of " << species << ' ' << index << " in the block of atom " << atom
                << ' ' << atom_index << " at line " << line_number_ << '\n';
      stop();
    }
    std::cerr << "Error parsing coordinates line: " << chomp(line_) << " at line " << line_number_
              << '\n';
    stop();
  }

  void inside_atom() {
    if (std::strncmp(line_, "TOTAL ", 6)) return;
    const char* const rest = line_ + 6;
    nucdesc& site = sites_(current_);
    const bool shielding = !strncasecmp(rest, "Shielding", 9);
    double scale = -1.0;
    if (!shielding) {
      if (strncasecmp(rest, "tensor", 6)) {
        std::cerr << "Unrecognised interaction: " << chomp(rest) << " at line " << line_number_
                  << '\n';
        stop();
      }
      if (!site.quadrupolar) {
        if (settings_.verbosity > 1)
          std::cerr << "Ignoring quadrupole specification for non-quadrupolar nucleus\n";
        inside_ = false;
        return;
      }
      const auto factor = settings_.cq_factors.find(site.id.nucleus);
      if (factor == settings_.cq_factors.end()) {
        std::cerr << "Cq for " << korvex::nucleus_label(site.id.nucleus) << " not set\n";
        stop();
      }
      scale = factor->second;
    }
    (shielding ? settings_.shielding_read : settings_.efg_read) = true;
    korvex::Matrix<double> matrix(3, 3, 0.0);
    read_rows(matrix);
    matrix *= scale;
    for (size_t i = 0; i < 3; i++)
      for (size_t j = 0; j < 3; j++)
        if (!std::isfinite(matrix(i, j))) {
          std::cerr << "Tensor components out of range at line " << line_number_ << '\n';
          stop();
        }
    tensordesc tensor(matrix);
    tensor.update(!shielding);
    std::optional<tensordesc>& slot = shielding ? site.shielding : site.quadrupole;
    slot = tensor;
    if (settings_.verbosity > 1) print_tensor_diagnostics(std::cout, shielding ? 'C' : 'Q', *slot);
    inside_ = false;
  }

  void read_rows(korvex::Matrix<double>& matrix) {
    for (size_t row = 0; row < 3;) {
      if (!next_line()) {
        std::cerr << "End of input file reading tensor\n";
        stop();
      }
      LineScanner scan(line_);
      double v[3];
      int found = 0;
      while (found < 3 && scan.real(v[found])) found++;
      if (found == 0 && !scan.not_finite()) continue;
      if (found < 3) {
        std::cerr << "Failed to read 3 matrix components at line " << line_number_ << '\n';
        stop();
      }
      for (size_t col = 0; col < 3; col++) matrix(row, col) = v[col];
      row++;
    }
  }

  FILE* file_;
  SiteList& sites_;
  ConverterSettings& settings_;
  size_t byte_limit_;
  std::vector<WantedLabel> wanted_labels_;  // labels mode: the sites to label from the PDB file
  // The site of each identity, so that a file of many atoms is not searched once per atom.
  std::unordered_map<std::string, size_t> site_of_key_;
  char line_[line_size];
  size_t line_number_ = 0;
  size_t bytes_ = 0;        // read so far
  size_t line_length_ = 0;  // of the current line up to this piece
  bool inside_ = false;
  size_t current_ = 0;
};

}  // namespace

void scan_magres(FILE* file, SiteList& sites, ConverterSettings& settings, size_t byte_limit) {
  MagresScanner(file, sites, settings, byte_limit).run();
}
