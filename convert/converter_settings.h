// convert/converter_settings.h: the settings and tables of one conversion run.
#ifndef CONVERT_CONVERTER_SETTINGS_H
#define CONVERT_CONVERTER_SETTINGS_H

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "convert/nucleus_names.h"

struct ConverterSettings {
  int verbosity = 1;  // 0 quiet, 1 progress, above 1 diagnostics
  bool use_pdb = false;           // the PDB file defines the spin system
  bool asymmetric_units = false;  // the PDB file carries residue numbers or labels
  bool castep_labels = false;     // a magres species carried a ":" qualifier
  bool shielding_read = false;
  bool efg_read = false;
  bool label_overwrite_told = false;
  bool block_format = false;  // the magres file began "#$magres-abinitio" (CASTEP 8 and later)

  SelectedNuclei selected;
  NucleusFinder finder{selected, verbosity};
  std::map<std::size_t, double> cq_factors;  // Hz per atomic unit of EFG
  std::set<std::size_t> nuclei_present;      // distinct nuclei of the sites made
  // Element letter to the PDB atom names of that element, in file order (labels mode).
  std::map<char, std::vector<std::string>> pdb_labels;

  ConverterSettings() = default;
  ConverterSettings(const ConverterSettings&) = delete;
  ConverterSettings& operator=(const ConverterSettings&) = delete;
};

#endif
