// Site identities and labels.
#include "convert/nucident.h"

#include <cctype>
#include <ostream>

#include "convert/nucleus_names.h"
#include "korvex/Exceptions"
#include "korvex/NMR/nuclei"

namespace {

// Makes the identities and labels of sites. parse_species cuts a species at its first colon, has
// the finder turn the element into a nucleus code, and builds the label from that nucleus's symbol
// and the qualifier. Labels built from a qualifier or an index pass through cut_label, while the
// nucident constructor stores its label at full length.
std::string cut_label(std::string label) {
  if (label.size() > label_length) label.resize(label_length);
  return label;
}

}  // namespace

std::string element_symbol(std::size_t nucleus) {
  const char* name = korvex::nucleus_label(nucleus);
  while (std::isdigit(static_cast<unsigned char>(*name))) name++;
  return name;
}

nucident::nucident(std::size_t nucleus_, const char* label_, std::size_t index_)
    : nucleus(nucleus_), index(index_) {
  // Must come before the assignment below, since a std::string cannot be assigned from a null
  // pointer.
  if (!label_ || !*label_) throw korvex::InvalidParameter("nucident: label can't be empty");
  label = label_;
}

bool operator==(const nucident& a, const nucident& b) {
  return a.nucleus == b.nucleus && a.index == b.index && a.label == b.label;
}

std::ostream& operator<<(std::ostream& ostr, const nucident& id) {
  ostr << korvex::nucleus_label(id.nucleus);
  if (!id.label.empty()) ostr << ':' << id.label;
  return ostr << '(' << id.index << ')';
}

std::string default_label(std::size_t nucleus, std::size_t index) {
  return cut_label(element_symbol(nucleus) + std::to_string(index));
}

std::string qualified_label(std::size_t nucleus, const char* qualifier) {
  return cut_label(element_symbol(nucleus) + std::string(qualifier));
}

species_name parse_species(NucleusFinder& finder, const std::string& text) {
  species_name result;
  const size_t colon = text.find(':');
  const std::string element = text.substr(0, colon);
  result.nucleus = finder.nucleus_from_element(element.c_str());
  // Code 0 means no nucleus was settled on, so there is no symbol to build a label from.
  if (!result.nucleus) return result;
  // "H:a" gives the label Ha; "H:" has nothing after the colon and counts as unlabelled, like "H".
  if (colon != std::string::npos && colon + 1 < text.size())
    result.label = qualified_label(result.nucleus, text.c_str() + colon + 1);
  return result;
}
