// Element symbols, isotope names and the selected nuclei.
#include "convert/nucleus_names.h"

#include <cctype>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "convert/converter_exit.h"
#include "convert/text_pieces.h"
#include "korvex/Exceptions"
#include "korvex/NMR/nuclei"

// Turns isotope names and element symbols into codes of the library's nucleus table, where 0
// stands for no answer. Names with a leading digit go straight to the library; others are matched
// as endings of the table's names, and the code found is kept in cache_. adopt_isotope writes to
// the same cache, so it has an effect only before the element has been resolved.
bool ends_with(const char* name, const char* text) {
  const size_t name_length = std::strlen(name);
  const size_t text_length = std::strlen(text);
  return name_length >= text_length && !std::strcmp(name + name_length - text_length, text);
}

size_t default_isotope(const char* text) {
  // The statics look their codes up once, on the first call.
  static const size_t carbon = korvex::labeltonuc("13C");
  static const size_t nitrogen = korvex::labeltonuc("15N");
  static const size_t fluorine = korvex::labeltonuc("19F");
  if (!std::strcmp(text, "H")) return 1;
  if (!std::strcmp(text, "C")) return carbon;
  if (!std::strcmp(text, "N")) return nitrogen;
  if (!std::strcmp(text, "F")) return fluorine;
  return 0;
}

namespace {

// The nuclei whose names end with text, in the order of the table: "35Cl or 37Cl".
std::string isotopes_of(const char* text) {
  std::vector<std::string> names;
  for (size_t code = 1; code < korvex::nucleus_count(); code++)
    if (ends_with(korvex::nucleus_label(code), text)) names.push_back(korvex::nucleus_label(code));
  std::string list;
  for (size_t i = 0; i < names.size(); i++) {
    // Three names come out as "a, b or c": a comma before the second, "or" before the last.
    if (i) list += i + 1 == names.size() ? " or " : ", ";
    list += names[i];
  }
  return list;
}

}  // namespace

size_t NucleusFinder::find_nucleus_by_element(const char* text) const {
  size_t candidate = 0;
  // Runs from the highest code down to 1. The search ends at the first selected match or at the
  // second unselected one, whichever comes first; a single unselected match is returned after the
  // loop.
  for (size_t code = korvex::nucleus_count() - 1; code >= 1; code--) {
    if (!ends_with(korvex::nucleus_label(code), text)) continue;
    if (selected_.count(code)) return code;
    if (candidate) {
      // H, C, N and F stand for their usual isotopes without a word (but in diagnostics).
      const size_t chosen = default_isotope(text);
      // An element with a default is reported from verbosity 2, one without from verbosity 1.
      if (verbosity_ >= (chosen ? 2 : 1)) std::cerr << "Ambiguous nucleus name: " << text << '\n';
      if (chosen && verbosity_ >= 2)
        std::cerr << "Defaulting to " << korvex::nucleus_label(chosen) << '\n';
      if (!chosen && verbosity_ >= 1)
        std::cerr << "No default isotope for " << text << ": give one (" << isotopes_of(text)
                  << ") in the list of nuclei to select\n";
      return chosen;
    }
    candidate = code;
  }
  return candidate;
}

size_t NucleusFinder::nucleus_from_element(const char* text) {
  const auto found = cache_.find(text);
  if (found != cache_.end()) return found->second;
  const size_t code = find_nucleus_by_element(text);
  // A result of 0 is not cached, so adopt_isotope can still settle an ambiguous element later.
  if (code) cache_.emplace(text, code);
  return code;
}

size_t NucleusFinder::adopt_isotope(const char* element, long mass) {
  // An answer already given for the element stands, so one symbol cannot change its nucleus
  // midway; H, C, N and F keep their defaults whatever the mass.
  if (cache_.count(element) || default_isotope(element)) return 0;
  size_t candidates = 0, named = 0;
  const std::string name = std::to_string(mass) + element;
  for (size_t code = 1; code < korvex::nucleus_count(); code++) {
    const char* label = korvex::nucleus_label(code);
    if (!ends_with(label, element)) continue;
    // The user's selection outranks the mass given by the caller.
    if (selected_.count(code)) return 0;
    candidates++;
    if (name == label) named = code;
  }
  // A lone isotope needs no adopting, as the ordinary search finds it. For Cl and mass 35, with
  // 35Cl and 37Cl in the table, there are two candidates and 35Cl is cached.
  if (candidates < 2 || !named) return 0;
  cache_.emplace(element, named);
  return named;
}

size_t NucleusFinder::nucleus_from_name(const char* text) {
  if (!std::isdigit(static_cast<unsigned char>(text[0]))) return nucleus_from_element(text);
  try {
    return korvex::labeltonuc(text);
  } catch (const korvex::MatrixException&) {
    std::cerr << "Unknown nucleus " << text << ": give an isotope of the table of nuclei "
                 "(95Mo) or an element symbol (Mo)\n";
    throw ConverterExit(1);
  }
}

void parse_selected_nuclei(SelectedNuclei& selected, NucleusFinder& finder, const char* answer) {
  for (const std::string& piece : cut_at(answer, ',')) {
    std::string name = piece;
    std::string qualifier;
    const size_t colon = piece.find(':');
    if (colon != std::string::npos) {
      name = piece.substr(0, colon);
      qualifier = piece.substr(colon + 1);
      // A bare name is stored with an empty qualifier, so a colon with nothing after it is refused
      // rather than taken for the same thing.
      if (qualifier.empty()) {
        std::cerr << ": qualifier is empty\n";
        throw ConverterExit(1);
      }
    }
    const size_t code = finder.nucleus_from_name(name.c_str());
    if (!code) {
      std::cerr << "Nucleus label is ambiguous: " << piece
                << ".  Use isotope specification e.g. 95Mo\n";
      throw ConverterExit(1);
    }
    // A nucleus listed twice keeps its last qualifier: "1H:a,1H:b" leaves b.
    selected[code] = qualifier;
  }
}
