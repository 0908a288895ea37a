// The registry of interaction kinds and the generator and Hamiltonian warnings.
#include "korvex/NMR/interaction_kinds"

#include "korvex/Exceptions"
#include "korvex/List"

namespace korvex {

namespace {

// A kind number is an index into names. The list starts with five entries and registered with 4,
// so registered is the index of the last name, and interaction_register grows both together.
struct kind_registry {
  List<std::string> names;
  std::size_t registered = 4;
  kind_registry() {
    for (const char* name :
         {"", "chemical shift", "dipole coupling", "J coupling", "quadrupole coupling"})
      names.push_back(std::string(name));
  }
};

// Built on first use, so a call made while another unit's statics are being set up still finds the
// seeded names.
kind_registry& registry() {
  static kind_registry kinds;
  return kinds;
}

// Position of a name, or the number of names when it is not registered.
std::size_t position_of(const List<std::string>& names, const std::string& name) {
  for (std::size_t k = 0; k < names.size(); k++)
    if (names[k] == name) return k;
  return names.size();
}

}  // namespace

// The first kind added gets number 5: names grows to six entries and registered goes from 4 to 5.
// Appending comes before counting, so a failed append leaves the count unchanged.
std::size_t interaction_register(const std::string& name) {
  kind_registry& kinds = registry();
  if (position_of(kinds.names, name) != kinds.names.size())
    throw Failed("interaction_register: interaction already exists");
  kinds.names.push_back(name);
  return ++kinds.registered;
}

const std::string& interaction_name(std::size_t kind) {
  const List<std::string>& names = registry().names;
  if (kind >= names.size()) throw InvalidParameter("interaction_name: unknown interaction");
  return names[kind];
}

// A position equal to the list size means not found and is turned into an exception here, so
// callers never receive an index past the end.
std::size_t interaction_find(const std::string& name) {
  const List<std::string>& names = registry().names;
  const std::size_t kind = position_of(names, name);
  if (kind == names.size()) throw Failed("interaction_find: interaction unknown");
  return kind;
}

// Slot 0 is not counted, so this is also the highest number interaction_name accepts.
std::size_t interaction_count() { return registry().registered; }

const Tensor<complex>& empty_interaction() {
  static const Tensor<complex> empty;
  return empty;
}

namespace {
// Built with the unit's other statics rather than at the first lookup.
[[maybe_unused]] const Tensor<complex>& empty_at_startup = empty_interaction();
}  // namespace

// Like the other warnings below, one static object is built at the first call and shared by all
// callers.
Warning<Failed>& mzsymmetry_shift_warning() {
  static StaticWarning<Warning<Failed>> warning(
      "UseMzSymmetry incompatible with prescence of shift interactions", &warning_root, 3);
  return *warning;
}

Warning<Failed>& identity_special_case_warning() {
  static StaticWarning<Warning<Failed>> warning(
      "special case of identity sigma0/detect detected but not exploited for frequency domain "
      "calculations",
      &warning_root, 3);
  return *warning;
}

Warning<Failed>& mzsymmetry_homonuclear_warning() {
  static StaticWarning<Warning<Failed>> warning(
      "UseMzSymmetry only applicable to homonuclear system", &warning_root, 3);
  return *warning;
}

Warning<Failed>& mzsymmetry_odd_blocks_warning() {
  static StaticWarning<Warning<Failed>> warning(
      "UseMzSymmetry  may not work correctly with odd number of blocks in the detect operator",
      &warning_root, 3);
  return *warning;
}

// Raised by chop_ns when the blocks hold a different number of non-negligible elements than the
// source.
Warning<Failed>& lost_elements_warning() {
  static StaticWarning<Warning<Failed>> warning("Lost elements on blocking", &warning_root, 3);
  return *warning;
}

}  // namespace korvex
