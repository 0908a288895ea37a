// convert/nucleus_names.h: finding a nucleus from an element symbol or an isotope name, and the
// nuclei that the user selects.
#ifndef CONVERT_NUCLEUS_NAMES_H
#define CONVERT_NUCLEUS_NAMES_H

#include <cstddef>
#include <map>
#include <string>

// Nucleus code to qualifier ("" or "c" for the central transition); empty: every nucleus.
using SelectedNuclei = std::map<std::size_t, std::string>;

// True when the nucleus name ends with text (case-sensitive: "C" ends "13C", not "45Sc").
bool ends_with(const char* name, const char* text);

// The isotope of an ambiguous element symbol: H 1H, C 13C, N 15N, F 19F, else 0.
std::size_t default_isotope(const char* text);

// Element lookups of one run, remembering the successful ones.
class NucleusFinder {
 public:
  NucleusFinder(const SelectedNuclei& selected, const int& verbosity)
      : selected_(selected), verbosity_(verbosity) {}

  // The nucleus whose name ends with text, walking the codes from the highest down: a
  // selected one at once; with several candidates "Ambiguous nucleus name: <text>" on standard
  // error at verbosity 1 or more, and the default isotope, announced as "Defaulting to
  // <name>" or, when there is none, with the hint "No default isotope for Cl: give one (35Cl
  // or 37Cl) in the list of nuclei to select". 0 when nothing matches.
  std::size_t find_nucleus_by_element(const char* text) const;
  // The same, cached per text.
  std::size_t nucleus_from_element(const char* text);
  // An element that is ambiguous and has no default isotope (Cl), when no isotope of it is
  // selected, is taken from now on as the isotope of the given mass number (35 gives 35Cl):
  // the isotope that a magres file names for the element's quadrupole moment. Returns that
  // nucleus, or 0 when the element is left as it was.
  std::size_t adopt_isotope(const char* element, long mass);
  // Through korvex::labeltonuc when text begins with a digit (95Mo), else by element. An
  // isotope not in the table writes "Unknown nucleus <text>: ..." and throws ConverterExit(1).
  std::size_t nucleus_from_name(const char* text);

 private:
  const SelectedNuclei& selected_;
  const int& verbosity_;
  std::map<std::string, std::size_t> cache_;
};

// The answer to the nuclei question: pieces cut at ",", each a nucleus optionally followed by
// ":" and a qualifier. An empty qualifier writes ": qualifier is empty" and a nucleus that is
// not found "Nucleus label is ambiguous: <piece>.  Use isotope specification e.g. 95Mo"
// to standard error, then throw ConverterExit(1). An empty answer selects nothing.
void parse_selected_nuclei(SelectedNuclei& selected, NucleusFinder& finder, const char* answer);

#endif
