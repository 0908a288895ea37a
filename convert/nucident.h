// convert/nucident.h: the identity of a converter site (nucleus, label, index) and the labels
// made for sites.
#ifndef CONVERT_NUCIDENT_H
#define CONVERT_NUCIDENT_H

#include <cstddef>
#include <iosfwd>
#include <string>

class NucleusFinder;

// Labels hold at most this many characters.
constexpr std::size_t label_length = 8;

struct nucident {
  std::size_t nucleus;  // code of the library's nucleus table
  std::string label;    // never empty: Ha, H6 or a PDB atom name
  std::size_t index;    // 0 when the label was made from the index

  // No identity (nucleus 0, no label): the state of an unused slot of a list.
  nucident() : nucleus(0), index(0) {}
  // A null or empty label throws InvalidParameter "nucident: label can't be empty".
  nucident(std::size_t nucleus, const char* label, std::size_t index);
};

// Nucleus, label and index all equal.
bool operator==(const nucident& a, const nucident& b);

// The nucleus name, ":" and the label, then "(" index ")": 1H:H6(0).
std::ostream& operator<<(std::ostream& ostr, const nucident& id);

// The nucleus name less its mass number: H for 1H, Na for 23Na.
std::string element_symbol(std::size_t nucleus);
// The element symbol, then the index, cut to 8 characters: H6 for 1H and 6, Na1 for 23Na and 1.
std::string default_label(std::size_t nucleus, std::size_t index);
// The element symbol followed by the qualifier, cut to 8 characters: Ha for 1H and a.
std::string qualified_label(std::size_t nucleus, const char* qualifier);

struct species_name {
  std::size_t nucleus = 0;  // 0 when not found
  std::string label;        // empty without a qualifier
};

// A magres species X or X:q: the nucleus of element X and, when q is given, the label
// qualified_label(nucleus, q).
species_name parse_species(NucleusFinder& finder, const std::string& text);

#endif
