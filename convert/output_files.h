// convert/output_files.h: the Qarvel input file, the shift and quadrupole tables and the
// tensor PDB file written from the final sites.
#ifndef CONVERT_OUTPUT_FILES_H
#define CONVERT_OUTPUT_FILES_H

#include <cstddef>
#include <cstdio>
#include <string>

#include "convert/converter_settings.h"
#include "convert/pending_outputs.h"
#include "convert/site_records.h"
#include "korvex/List"
#include "korvex/Matrix"

// The output types of the dialogue, in the order of its menu "ASITX".
enum class OutputType { all_spins, single_simpson, single_individual, single_total, tables };

// The output name cut at its last "." when no "/" or "\" follows it: a.b\c and dir.old/out
// stay whole, out.in gives out.
std::string output_stem(const std::string& name);

// "%s_shifts.txt" etc. of the stem, cut to 255 characters.
std::string stem_file_name(const std::string& stem, const char* suffix);

// A value as "%.*g" with precision 4.
std::string format_value(double value);

// The tables of output type X, opened among the run's outputs; a table is written only when a
// tensor of its kind was read. A table that cannot be created ends the run with status 1.
void write_shift_table(PendingOutputs& outputs, const std::string& name, const SiteList& sites);
void write_quadrupole_table(PendingOutputs& outputs, const std::string& name,
                            const SiteList& sites);

// The tensor file: shift tensors of 1H sites and EFG tensors of the others as displacement
// ellipsoids; ortep names the 1H sites F<n>. Atom names fill the 4 columns of a PDB name: a
// longer one is cut, with a warning on standard error.
void write_tensor_file(PendingOutputs& outputs, const std::string& name, const SiteList& sites,
                       const char* magres_name, bool ortep);

// The input file, written part by part in this order, e.g. for output type A:
//   #Created by Brastolm from methyl.magres
//   	nuclei 13C 1H
//   #13C:C1 index 0 at (0,0,0) A
//   	shift 1 -40p 25p 0.7211 -16.85 0 0
//   #1H:H1 index 0 at (1.09,0,0) A
//   	shift 2 -27.33p -3.667p 0.8182 0 90 0
//   	dipole 1 2 -23320.7 0 90 0
//   	variable scalefactors 1 -ignore_unused
class InputFileWriter {
 public:
  InputFileWriter(FILE* file, OutputType type) : file_(file), type_(type) {}

  // Creator line, PDB line when pdb_name is not empty, site labels when labelled.
  void header(const SiteList& sites, const char* magres_name, const char* pdb_name,
              bool labelled);
  // The nuclei line; a single-spin type with several nuclei writes "Must be only one type of
  // nucleus active" and throws ConverterExit(1).
  void nuclei(const SiteList& sites, const ConverterSettings& settings);
  // The shift and quadrupole lines of the type; an arrayed type whose sites lack a tensor
  // writes "Interactions must be defined uniformly for all nuclei in this output mode" and
  // throws ConverterExit(1).
  void interactions(const SiteList& sites);
  // The dipole lines of every pair, averaged over the groups of the sets.
  void dipoles(const SiteList& sites, const korvex::BaseList<korvex::Matrix<std::size_t>>& sets,
               int verbosity);
  // The multiplicities when not all are equal (empty list), else a neutral scalefactors line.
  void multiplicities(const korvex::BaseList<std::size_t>& multiplicities);
  // Output types I and T: the save flags.
  void save_flags(const SiteList& sites);

 private:
  void site_lines(const nucdesc& site, int spin, const char* prefix);
  std::string array(const SiteList& sites, bool shift, double (*value)(const tensordesc&),
                    bool ppm) const;

  FILE* file_;
  OutputType type_;
};

#endif
