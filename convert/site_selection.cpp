// Atom specifications: site numbers, <element>:<index> and averaging groups.
#include "convert/site_selection.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <string>
#include <vector>

#include "convert/converter_exit.h"
#include "convert/line_scanner.h"
#include "convert/nucleus_names.h"
#include "convert/text_pieces.h"
#include "korvex/Exceptions"

namespace {

[[noreturn]] void stop_selection() { throw ConverterExit(1); }

// The whole text read as an unsigned number.
bool whole_number(const std::string& text, std::size_t& value) {
  LineScanner scan(text.c_str());
  return std::isdigit(static_cast<unsigned char>(text[0])) && scan.unsigned_integer(value) &&
         scan.at_end();
}

// The number that text begins with (a digit first; what follows the digits is not read).
bool leading_number(const std::string& text, std::size_t& value) {
  LineScanner scan(text.c_str());
  return std::isdigit(static_cast<unsigned char>(text[0])) && scan.unsigned_integer(value);
}

}  // namespace

void parse_index(korvex::List<std::size_t>& out, const SiteList& sites, NucleusFinder& finder,
                 const char* item, bool exact) {
  if (!item) throw korvex::InvalidParameter("parse_index: NULL input string");
  const std::string text(item);
  const size_t colon = text.find(':');
  std::size_t n;
  if (colon == std::string::npos && whole_number(text, n)) {
    if (n < 1 || n > sites.size()) {
      std::cerr << "Index " << n << " out range (1-" << sites.size() << ")\n";
      stop_selection();
    }
    out.push_back(n - 1);
    return;
  }
  const bool displayed = std::any_of(sites.vector(), sites.end(), [&](const nucdesc& site) {
    return site.display_label == text;
  });
  if (colon == std::string::npos || displayed) {
    // A label: the sites whose label or display label it is.
    bool found = false;
    for (size_t i = 0; i < sites.size() && !(exact && found); i++) {
      if (sites(i).id.label == text || sites(i).display_label == text) {
        out.push_back(i);
        found = true;
      }
    }
    if (exact && !found) {
      std::cerr << "Failed to find atom " << text << '\n';
      stop_selection();
    }
    return;
  }
  const std::string element = text.substr(0, colon);
  const std::string after = text.substr(colon + 1);
  if (!leading_number(after, n)) {
    std::cerr << "Failed to parse " << element
              << " as either <element>:<index>|<label> or <index>\n";
    stop_selection();
  }
  const std::size_t nucleus = finder.nucleus_from_name(element.c_str());
  if (!nucleus) {
    std::cerr << "Nucleus label is ambiguous: " << element
              << ".  Use isotope specification e.g. 95Mo\n";
    stop_selection();
  }
  const nucident target(nucleus, default_label(nucleus, n).c_str(), 0);
  for (size_t i = 0; i < sites.size(); i++) {
    const nucident& id = sites(i).id;
    if (exact ? id == target : (id.nucleus == target.nucleus && id.label == target.label)) {
      out.push_back(i);
      if (exact) return;
    }
  }
  if (exact) {
    std::cerr << "Failed to find atom " << target << '\n';
    stop_selection();
  }
}

void parse_index_list(korvex::List<std::size_t>& out, const SiteList& sites,
                      NucleusFinder& finder, const char* text) {
  for (const std::string& piece : cut_at(text, ','))
    parse_index(out, sites, finder, piece.c_str(), true);
}

namespace {

// A label as a text and a number: H12 gives H and 12. False when it does not end in digits
// or has nothing before them.
bool numbered_label(const std::string& label, std::string& prefix, std::size_t& number) {
  size_t digits = label.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(label[digits - 1]))) digits--;
  if (digits == 0 || digits == label.size()) return false;
  prefix = label.substr(0, digits);
  return whole_number(label.substr(digits), number);
}

// A range of labels <prefix><m>:<prefix><n> with m <= n (H1:H3 for H1, H2, H3): the first
// and last number. False for anything else, E:<index> among them.
bool label_range(const std::string& piece, std::string& prefix, std::size_t& first,
                 std::size_t& last) {
  const size_t colon = piece.find(':');
  if (colon == std::string::npos) return false;
  std::string last_prefix;
  return numbered_label(piece.substr(0, colon), prefix, first) &&
         numbered_label(piece.substr(colon + 1), last_prefix, last) && prefix == last_prefix &&
         first <= last;
}

}  // namespace

void parse_averaging_sets(korvex::List<korvex::Matrix<std::size_t>>& sets, const SiteList& sites,
                          NucleusFinder& finder, const char* text) {
  for (const std::string& set : cut_at(text, ';')) {
    korvex::List<std::size_t> flat;
    size_t per_piece = 0;
    size_t columns = 0;
    // One piece: one column of the set.
    auto add_piece = [&](const std::string& piece) {
      const size_t before = flat.size();
      parse_index(flat, sites, finder, piece.c_str(), false);
      const size_t added = flat.size() - before;
      if (columns++ == 0) {
        if (added == 0) {
          std::cerr << "Label specification " << piece << " matches no atom\n";
          stop_selection();
        }
        per_piece = added;
      } else if (added != per_piece) {
        std::cerr << "Label specifications give lists of different lengths\n";
        stop_selection();
      }
    };
    for (const std::string& piece : cut_at(set, ',')) {
      std::string prefix;
      std::size_t first, last;
      if (label_range(piece, prefix, first, last)) {
        // Each label a piece of its own; one that matches no site ends the set at once, so a
        // long range is not walked.
        for (std::size_t k = first;; k++) {
          add_piece(prefix + std::to_string(k));
          if (k == last) break;
        }
      } else {
        add_piece(piece);
      }
    }
    korvex::Matrix<std::size_t> groups(static_cast<long>(per_piece), static_cast<long>(columns));
    for (size_t c = 0; c < columns; c++)
      for (size_t r = 0; r < per_piece; r++) groups(r, c) = flat(c * per_piece + r);
    sets.push_back(groups);
  }
}
