// Operator specifications as settable objects, their registry, nucleus names and the RF
// channels.
#include "sim/state/OperatorSpecs.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <string>

#include "korvex/Exceptions"
#include "korvex/NMR/nuclei"
#include "sim/input/Dimensions.h"
#include "sim/input/Parser.h"
#include "sim/input/Tokens.h"
#include "sim/state/SpinsysState.h"

// Keeps two program-wide lists, one of coefficient slots and one of pointers to operator
// specifications, and resolves nucleus names for the RF channels. A slot number leads from a
// settable value to the entry, term and phase it changes. Specifications leave the pointer list
// before they are destroyed, so it keeps no address of a dead object. Channel parsing takes each
// named nucleus out of the spin system's blocked nuclei, so the spin system must be set up first.
std::vector<operator_coefficient_slot>& operator_coefficient_slots() {
  static auto& slots = *new std::vector<operator_coefficient_slot>;
  return slots;
}

std::vector<const korvex::productoperator_spec*>& pending_operator_specs() {
  static auto& specs = *new std::vector<const korvex::productoperator_spec*>;
  return specs;
}

void register_operator_spec(const korvex::productoperator_spec* spec) { pending_operator_specs().push_back(spec); }

void forget_operator_spec(const korvex::productoperator_spec* spec) {
  auto& specs = pending_operator_specs();
  // Removes every occurrence of the pointer; one that was never registered leaves the list as it
  // is.
  specs.erase(std::remove(specs.begin(), specs.end(), spec), specs.end());
}

void registered_spec_deleter::operator()(korvex::productoperator_spec* spec) const {
  forget_operator_spec(spec);
  delete spec;
}

// ---- setableoperator_spec

namespace operator_specs_detail {

const operator_coefficient_slot& slot_of(int subsid) {
  const auto& slots = operator_coefficient_slots();
  // Slots count from 1: with 3 slots, 3 reads index 2, while 0 and 4 throw.
  if (subsid < 1 || static_cast<size_t>(subsid) > slots.size())
    throw korvex::BadIndex("setableoperator_spec: coefficient slot");
  return slots[static_cast<size_t>(subsid) - 1];
}

}  // namespace operator_specs_detail

setableoperator_spec::setableoperator_spec(bool constant_coefficients_)
    : constant_coefficients(constant_coefficients_) {}

setableoperator_spec::~setableoperator_spec() {
  // The entries are destroyed with this object, so their addresses must leave the list first.
  for (size_t k = 0; k < size(); ++k) forget_operator_spec(&(*this)(k));
}

void setableoperator_spec::printvariablename(std::ostream& ostr, int subsid) const {
  const operator_coefficient_slot& slot = operator_specs_detail::slot_of(subsid);
  // The entry number appears only when there are several entries: entry 1, term 0 prints i2_t1,
  // but a single entry prints just t1.
  if (size() > 1) ostr << 'i' << (slot.entry + 1) << '_';
  ostr << 't' << (slot.term + 1);
}

void setableoperator_spec::set(double value, int subsid) {
  // The new value is real; the phase stored in the slot turns it into the complex coefficient,
  // replacing the old one.
  const operator_coefficient_slot& slot = operator_specs_detail::slot_of(subsid);
  (*this)(slot.entry).coefficient(slot.term) = korvex::complex(value) * slot.phase;
}

// Several entries are not constant even with fixed coefficients, because current() chooses among
// them by row.
bool setableoperator_spec::isconstant() const { return size() == 1 && constant_coefficients; }

const korvex::productoperator_spec& setableoperator_spec::current() const {
  if (empty()) throw korvex::InternalError("setableoperator_spec::current");
  // A negative row index means no row is selected, and the first entry serves.
  if (size() == 1 || dimensions().row_index < 0) return (*this)(0);
  // Rows beyond the list start again at its beginning: with 2 entries, row 3 uses entry 1.
  return (*this)(static_cast<size_t>(dimensions().row_index) % size());
}

// ---- Nuclei and channels

namespace {

// The name with its leading letters moved behind its digits (C13 -> 13C) when that is a
// nucleus, else empty.
std::string mass_number_first(const std::string& label) {
  size_t letters = 0;
  while (letters < label.size() && std::isalpha(static_cast<unsigned char>(label[letters]))) ++letters;
  // Both parts must be present: C alone and 13C, which starts with a digit, give an empty result.
  if (letters == 0 || letters == label.size()) return "";
  for (size_t i = letters; i < label.size(); i++)
    if (!std::isdigit(static_cast<unsigned char>(label[i]))) return "";
  const std::string turned = label.substr(letters) + label.substr(0, letters);
  try {
    // Called only as a test: an unknown nucleus throws, and the value is dropped.
    korvex::labeltonuc(turned.c_str());
  } catch (const korvex::Failed&) {
    return "";
  }
  return turned;
}

}  // namespace

size_t parse_nucleus(const char* label) {
  if (!label || !*label) input_error("Missing nucleus name");
  try {
    return korvex::labeltonuc(label);
  } catch (const korvex::Failed&) {
    // The turned label only improves the message; C13 is still refused, with 13C as the hint.
    const std::string turned = mass_number_first(label);
    input_error(std::string("Nucleus name not recognised: ") + label +
                (turned.empty() ? " (should be 13C, 2H etc.)"
                                : " (the mass number comes first: " + turned + ")"));
  }
}

std::vector<size_t>& rf_channel_nuclei() {
  static auto& nuclei = *new std::vector<size_t>;
  return nuclei;
}

void parse_channels() {
  std::vector<size_t>& channels = rf_channel_nuclei();
  while (parser_haveargument()) channels.push_back(parse_nucleus(parse_string(0)));
  korvex::List<size_t>& blocked = spinsys().blocked_nuclei;
  if (blocked.empty()) input_error("channels called before spin system");
  for (size_t k = channels.size(); k-- > 0;) {
    size_t place = 0;
    while (place < blocked.size() && blocked(place) != channels[k]) ++place;
    // Each channel uses up one blocked nucleus, so a second mention of the same one finds nothing
    // and ends the program with code 3.
    if (place == blocked.size()) {
      parser_printcontext(std::cerr) << "RF channel " << korvex::nucleus_label(channels[k])
                                     << " not present in spin system (or used twice)\n";
      error_exit(3);
    }
    korvex::List<size_t> rest;
    // Copies the others in their old order; the swap then changes the spin system's own list,
    // since blocked is a reference to it.
    for (size_t i = 0; i < blocked.size(); ++i)
      if (i != place) rest.push_back(blocked(i));
    blocked.swap(rest);
  }
}
