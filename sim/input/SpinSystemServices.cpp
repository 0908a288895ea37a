// The default spin-system services: no spin system, nucleus names by their form.
#include "sim/input/SpinSystemServices.h"

#include <cctype>
#include <iostream>
#include <map>
#include <string>

#include "sim/input/Parser.h"

namespace spin_services_detail {

bool no_system() { return false; }
size_t no_spins() { return 0; }
size_t no_nucleus(size_t) { return 0; }

// Accepts digits, one capital and at most one small letter, to the end of the name: "2H" and
// "23Na" pass, "C13" and "13c" do not.
bool nucleus_form(const char* name) {
  const char* p = name;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
  // For "13" this reads the terminator, which is no capital, so the function returns before p, by
  // then past the end, is read again.
  if (!std::isupper(static_cast<unsigned char>(*p++))) return false;
  if (std::islower(static_cast<unsigned char>(*p))) ++p;
  return *p == '\0';
}

size_t default_nucleus_from_name(const char* name) {
  if (!*name) {
    parser_printcontext(std::cerr) << "Missing nucleus name\n";
    error_exit(3);
  }
  if (!nucleus_form(name)) {
    parser_printcontext(std::cerr)
        << "Nucleus name not recognised: " << name << " (should be 13C, 2H etc.)\n";
    error_exit(3);
  }
  // Allocated once and not destroyed, so the codes stay valid during static destruction.
  static auto& codes = *new std::map<std::string, size_t>;
  // Codes count from 1 in order of first use, and a known name keeps its entry: 13C, 1H, 13C give
  // 1, 2, 1. A code therefore depends on the order of calls.
  const auto place = codes.emplace(name, codes.size() + 1).first;
  return place->second;
}

spin_system_services hooks{no_system, no_spins, no_nucleus, default_nucleus_from_name};

}  // namespace spin_services_detail

const spin_system_services& get_spin_system_services() { return spin_services_detail::hooks; }

void set_spin_system_services(const spin_system_services& next) {
  using namespace spin_services_detail;
  hooks.defined = next.defined ? next.defined : no_system;
  hooks.nspins = next.nspins ? next.nspins : no_spins;
  hooks.nucleus = next.nucleus ? next.nucleus : no_nucleus;
  hooks.nucleus_from_name =
      next.nucleus_from_name ? next.nucleus_from_name : default_nucleus_from_name;
}
