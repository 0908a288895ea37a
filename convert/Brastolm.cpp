// Brastolm: turns CASTEP magres results (optionally with a PDB file of labels or of the spin
// system) into a Qarvel input file, text tables and a tensor PDB file. Every question may be
// answered in order from the command line, "-" choosing its default.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <strings.h>

#include "convert/MoleculeStructure.h"
#include "convert/converter_exit.h"
#include "convert/converter_settings.h"
#include "convert/input_files.h"
#include "convert/list_items.h"
#include "convert/magres_reader.h"
#include "convert/nucleus_names.h"
#include "convert/output_files.h"
#include "convert/pending_outputs.h"
#include "convert/reorientation.h"
#include "convert/site_records.h"
#include "convert/site_selection.h"
#include "convert/tensor_averaging.h"
#include "korvex/Exceptions"
#include "korvex/NMR/Euler"
#include "korvex/NMR/nuclei"
#include "korvex/list_print"
#include "korvex/prompt"

namespace {

struct Dialogue {
  int argc;
  const char* const* argv;
  int cursor = 1;

  // The answer that ask gives to the question; an answer the question refuses, or none (the
  // end of the input), ends the run after the prompt's own message with "No valid answer to
  // the question "<prompt>"" (status 1).
  template <class Ask>
  auto answer(const char* prompt, Ask ask) {
    try {
      return ask();
    } catch (const korvex::MatrixException&) {
      std::string question(prompt);
      while (!question.empty() && question.back() == ' ') question.pop_back();
      std::cerr << "No valid answer to the question \"" << question << "\"\n";
      throw ConverterExit(1);
    }
  }

  // A text answer; one that does not fit the buffer is refused.
  std::string text(const char* prompt, size_t size, const char* what) {
    if (cursor < argc && std::strlen(argv[cursor]) >= size) {
      std::cerr << what << " too long (at most " << size - 1 << " characters)\n";
      throw ConverterExit(1);
    }
    std::string buffer(size, '\0');
    answer(prompt, [&] {
      korvex::getstring(argc, argv, cursor, prompt, buffer.data(), size);
      return 0;
    });
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
  }
  int integer(const char* prompt, int fallback) {
    return answer(prompt, [&] { return korvex::getint(argc, argv, cursor, prompt, fallback); });
  }
  float real(const char* prompt, float fallback) {
    return answer(prompt, [&] { return korvex::getfloat(argc, argv, cursor, prompt, fallback); });
  }
  bool logical(const char* prompt) {
    return answer(prompt, [&] { return korvex::getlogical(argc, argv, cursor, prompt); });
  }
  bool logical(const char* prompt, bool fallback) {
    return answer(prompt, [&] { return korvex::getlogical(argc, argv, cursor, prompt, fallback); });
  }
  size_t option(const char* prompt, const char* options, size_t fallback) {
    return answer(prompt,
                  [&] { return korvex::getoption(argc, argv, cursor, prompt, options, fallback); });
  }
};

const char* const output_menu =
    "A - Spin system of all spins\nS - Single spin spectrum (SIMPSON oriented)\nI - Single spin "
    "(Qarvel individual spectra)\nT - Single spin (Qarvel total spectrum only)\nX - text tables "
    "(e.g. for Excel import)\n";
const char* const combine_menu =
    "A - All matching spins\nU - Unique parameters\nP - Unique principal components\n";
const char* const tensor_menu = "N - No tensor output\nO - ORTEP-oriented output\nG - gdis / other\n";

void list_sites(const SiteList& sites) {
  for (size_t i = 0; i < sites.size(); i++)
    std::cout << sites(i).id << " [" << i + 1 << "] at " << sites(i).position << '\n';
}

// Labels mode: the PDB atom names under their element letters.
void collect_pdb_labels(const korvex::MoleculeStructure& structure, ConverterSettings& settings) {
  settings.asymmetric_units = true;
  for (size_t j = 0; j < structure.size(); j++) {
    const std::string& name = structure(j).name;
    char letter = name.empty() ? '\0' : name[0];
    if (std::isdigit(static_cast<unsigned char>(letter))) letter = name[1];
    if (letter >= 'A' && letter <= 'Z') {
      settings.pdb_labels[letter].push_back(name);
      if (settings.verbosity > 1) std::cout << j + 1 << ' ' << letter << ' ' << name << '\n';
    } else {
      std::cerr << "Warning: Bad label in PDB for atom " << j << ": " << name << '\n';
    }
  }
}

// Use-PDB mode: the residue numbers either all 0 or none.
void check_asymmetric_units(const korvex::MoleculeStructure& structure,
                            ConverterSettings& settings) {
  const bool present = structure(0).residue != 0;
  for (size_t j = 1; j < structure.size(); j++) {
    if ((structure(j).residue != 0) != present) {
      std::cerr << "PDB file contains inconsistent information on asymmetric unit (in residue "
                   "number).\n";
      throw ConverterExit(2);
    }
  }
  std::cout << "PDB file contains information on asymmetric unit: " << (present ? "Yes\n" : "No\n");
  settings.asymmetric_units = present;
}

std::string upper_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The nucleus a PDB atom name stands for, for messages: the nucleus of a site whose element
// symbol begins the name (the longest: NA1 is sodium when sodium is present), else the
// element of its first letter; 0 when there is none.
size_t pdb_atom_nucleus(const std::string& name, ConverterSettings& settings) {
  size_t found = 0, length = 0;
  for (const size_t nucleus : settings.nuclei_present) {
    const std::string symbol = element_symbol(nucleus);
    if (symbol.size() > length && name.size() >= symbol.size() &&
        !strncasecmp(name.c_str(), symbol.c_str(), symbol.size())) {
      found = nucleus;
      length = symbol.size();
    }
  }
  if (found) return found;
  const std::string letter = name.substr(0, 1);
  return letter.empty() ? 0 : settings.finder.nucleus_from_element(letter.c_str());
}

// Use-PDB mode: the sites in the order, number and positions of the PDB atoms. An atom names
// the first site whose label equals its name without regard to case (PDB names are read in
// upper case: NA1 names the site Na1) and whose index equals its residue number. An atom
// that names no site is an error (status 2) once every atom has been tried; one whose name
// begins with no element is skipped with a warning.
void sites_from_pdb(SiteList& sites, const korvex::MoleculeStructure& structure,
                    ConverterSettings& settings) {
  if (settings.castep_labels && !settings.asymmetric_units) {
    std::cerr << "Labels found in CASTEP file but no asymmetric units specified in PDB\n";
    throw ConverterExit(2);
  }
  if (settings.asymmetric_units && !settings.castep_labels) {
    std::cerr << "No labels in CASTEP file, but asymmetric units specified in PDB - "
                 "unsupported combination\n";
    throw ConverterExit(2);
  }
  // The first site of each label (in upper case) and index.
  std::map<std::pair<std::string, size_t>, size_t> site_of_name;
  for (size_t i = 0; i < sites.size(); i++)
    site_of_name.emplace(std::make_pair(upper_case(sites(i).id.label), sites(i).id.index), i);
  SiteList chosen;
  bool unmatched = false;
  for (size_t j = 0; j < structure.size(); j++) {
    const korvex::structure_atom& atom = structure(j);
    const size_t index = static_cast<size_t>(atom.residue);
    const auto found = site_of_name.find(std::make_pair(upper_case(atom.name), index));
    const nucdesc* match = found == site_of_name.end() ? nullptr : &sites(found->second);
    if (!match) {
      const size_t nucleus = pdb_atom_nucleus(atom.name, settings);
      if (!nucleus) {
        std::cerr << "Unidentified nucleus type: " << atom.name.substr(0, 1) << " (ignoring)\n";
        continue;
      }
      std::cerr << "Failed to find atom matching " << nucident(nucleus, atom.name.c_str(), index)
                << '\n';
      unmatched = true;
      continue;
    }
    nucdesc site(*match);
    site.position = atom.position();
    site.asymmetric_unit = index;
    chosen.push_back(site);
  }
  if (chosen.empty()) {
    std::cerr << "Failed to find any matching atoms!\n";
    throw ConverterExit(2);
  }
  if (unmatched) throw ConverterExit(2);
  sites.swap(chosen);
}

// Reads the PDB file; a record it cannot read ends the run with "At line <n> of <file>:
// <what is wrong>" (status 1).
void read_pdb_file(korvex::MoleculeStructure& structure, FILE* file, const std::string& name,
                   bool find_cells) {
  try {
    structure.read_pdb(file, 0, find_cells);
  } catch (const korvex::Failed& error) {
    std::string text = error.message();
    const std::string lead = "read_pdb: line ";
    if (text.compare(0, lead.size(), lead) == 0) {
      const size_t colon = text.find(": ", lead.size());
      if (colon != std::string::npos)
        text = "At line " + text.substr(lead.size(), colon - lead.size()) + " of " + name +
               ": " + text.substr(colon + 2);
    } else {
      text = "PDB file " + name + ": " + text;
    }
    std::cerr << text << '\n';
    throw ConverterExit(1);
  }
}

// The multiplicities of the sites in their final order, or none when all are equal.
korvex::List<size_t> multiplicities_of(const SiteList& sites) {
  korvex::List<size_t> list;
  bool differ = false;
  for (const nucdesc& site : items(sites)) {
    list.push_back(site.multiplicity);
    differ = differ || site.multiplicity != sites(0).multiplicity;
  }
  if (!differ) list.kill();
  return list;
}

const char* const help_text =
    "Syntax: Brastolm [-help]|[<answer> ...]\n"
    "Asks up to 13 questions, beginning with the .magres file and the output file; each may be\n"
    "answered in order on the command line ('-' takes a question's default), the rest are\n"
    "asked on the terminal. The questions and an example: README.md and\n"
    "docs/input-reference.md (in the korvex sources).\n";

int run(int argc, const char* const argv[]) {
  if (argc > 1 && (std::strcmp(argv[1], "-help") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::cout << help_text;
    return 0;
  }
  korvex::default_euler_controller.verify_tolerance = 1e-6;
  Dialogue ask{argc, argv};
  ConverterSettings settings;

  const std::string input =
      ask.text("Input filename (including .magres)? ", 1024, "Input filename");
  const std::string output = ask.text(
      "Output filename (including .in/.inc extension if relevant)? ", 1024, "Output filename");
  const std::string stem = output_stem(output);
  PendingOutputs outputs;
  outputs.protect(input);
  if (input == output || outputs.is_protected(output)) {
    std::cerr << "Output and input files must be different\n";
    return 1;
  }
  const std::string pdb_name =
      ask.text("PDB file with labels or spin system specification (if any)? ", 256,
               "PDB filename");
  settings.verbosity =
      ask.integer("Verbosity (0 - quiet, 2 - debugging)? ", 1);
  outputs.protect(pdb_name);
  if (outputs.is_protected(output)) {
    std::cerr << "Output and input files must be different\n";
    return 1;
  }
  korvex::MoleculeStructure structure(2);

  if (!pdb_name.empty()) {
    settings.use_pdb =
        ask.logical("Use PDB file to specify spin system? ");
    const InputFile pdb = open_input(pdb_name);
    read_pdb_file(structure, pdb.get(), pdb_name, !settings.use_pdb);
    if (structure.size() == 0) {
      std::cerr << "Failed to read PDB file: " << pdb_name << '\n';
      return 1;
    }
    if (settings.use_pdb)
      check_asymmetric_units(structure, settings);
    else
      collect_pdb_labels(structure, settings);
  }

  OutputType type = OutputType::all_spins;
  size_t combine = 0;
  double tolerance = 0.0;
  if (!settings.use_pdb) {
    const std::string nuclei = ask.text(
        "Comma separated list of nuclei to select (ENTER for all, use 95Mo etc. to specify "
        "isotope, O:c for central transition only)? ",
        1024, "Nucleus list");
    parse_selected_nuclei(settings.selected, settings.finder, nuclei.c_str());
    if (settings.verbosity > 1)
      std::cout << "Number of nucleus types selected: " << settings.selected.size() << '\n';
    std::cout << output_menu;
    type = static_cast<OutputType>(
        ask.option("Output type? ", "ASITX", 0));
    std::cout << combine_menu;
    combine = ask.option("Combine entries? ", "AUP", 2);
    if (combine != 0) {
      tolerance =
          ask.real("Matching tolerance (e.g. 0, 1e-6)? ", 0.0f);
      // Single precision: 1e39 is as infinite as inf, which would merge every site.
      if (!std::isfinite(tolerance)) {
        std::cerr << "Matching tolerance must be a finite number, not " << tolerance << '\n';
        return 1;
      }
    }
  }

  SiteList sites;
  {
    const InputFile magres = open_input(input);
    scan_magres(magres.get(), sites, settings);
  }
  if (sites.empty()) {
    std::cerr << "Did not find any nuclei to save!\n";
    if (settings.block_format)
      std::cerr << "This is a magres file in the block format (#$magres-abinitio), which is "
                   "not read: Brastolm reads the line-oriented format, the [magres_old] section "
                   "that CASTEP 6 and 7 write\n";
    return 1;
  }
  const int verbosity = settings.verbosity;
  if (verbosity >= 1) std::cout << "Found " << sites.size() << " matching nuclei\n";

  if (combine != 0) {
    const SiteMatcher matcher(tolerance, verbosity);
    if (combine == 1)
      merge_parameters(sites, matcher, verbosity);
    else
      merge_principal(sites, matcher, verbosity);
    if (verbosity >= 1) std::cout << "Nuclei left after merging: " << sites.size() << '\n';
  }

  if (settings.use_pdb) {
    if (verbosity >= 1) list_sites(sites);
    sites_from_pdb(sites, structure, settings);
  } else {
    std::stable_sort(sites.vector(), sites.end(), [](const nucdesc& a, const nucdesc& b) {
      return a.display_label < b.display_label;
    });
  }
  const korvex::List<size_t> multiplicities = multiplicities_of(sites);
  if (verbosity >= 1) list_sites(sites);

  bool dipolar = settings.use_pdb;
  const std::string orientation = ask.text(
      "Bond vector and atom specifying orientation (e.g. H:6,H:5,C:1) [ENTER for none]? ", 1024,
      "Orientation specification");
  if (!orientation.empty()) {
    korvex::List<size_t> indices;
    parse_index_list(indices, sites, settings.finder, orientation.c_str());
    if (verbosity >= 1) std::cout << "Orientation indices: " << indices << '\n';
    if (indices.size() != 3) {
      std::cerr << "Couldn't parse orientation string as 3 comma-separated identifiers "
                   "(<element><index>)\n";
      return 1;
    }
    reorient_sites(sites, indices(0), indices(1), indices(2), verbosity);
    dipolar = true;
  }

  korvex::List<korvex::Matrix<size_t>> sets;
  const std::string averaging = ask.text(
      "List of spins to average principal values (e.g. H:6,H:5;H1:H2) [ENTER for none, ',' to "
      "separate, ';' to group]? ",
      1024, "Averaging specification");
  if (!averaging.empty()) {
    parse_averaging_sets(sets, sites, settings.finder, averaging.c_str());
    average_groups(sites, sets, verbosity);
  }

  std::cout << tensor_menu;
  const size_t tensors = ask.option("Tensor output? ", "NOG", 0);
  if (tensors != 0)
    write_tensor_file(outputs, stem_file_name(stem, "_tensors.pdb"), sites, input.c_str(),
                      tensors == 1);

  if (type == OutputType::tables) {
    if (settings.shielding_read)
      write_shift_table(outputs, stem_file_name(stem, "_shifts.txt"), sites);
    if (settings.efg_read)
      write_quadrupole_table(outputs, stem_file_name(stem, "_quadrupoles.txt"), sites);
    outputs.commit();
    return 0;
  }

  FILE* const file = outputs.open(output);
  InputFileWriter writer(file, type);
  writer.header(sites, input.c_str(), pdb_name.c_str(),
                settings.asymmetric_units || settings.castep_labels);
  writer.nuclei(sites, settings);
  writer.interactions(sites);
  // A single-spin system has no couplings: neither asked for nor written.
  if (type == OutputType::all_spins) {
    if (!dipolar)
      dipolar =
          ask.logical("Calculate dipolar couplings? ", true);
    if (dipolar) writer.dipoles(sites, sets, verbosity);
  }
  writer.multiplicities(multiplicities);
  writer.save_flags(sites);
  outputs.commit();
  return 0;
}

}  // namespace

int main(int argc, const char* argv[]) {
  try {
    return run(argc, argv);
  } catch (const ConverterExit& exit) {
    return exit.status();
  } catch (const korvex::MatrixException& error) {
    std::cerr << error;
    return 1;
  } catch (const std::exception& error) {
    std::cerr << "Brastolm: " << error.what() << '\n';
    return 1;
  }
}
