// The spinsys directive table and its directives.
#include "sim/driver/SpinsysBlock.h"

#include <cmath>
#include <cstring>
#include <iostream>
#include <sstream>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/NMR/interaction_kinds"
#include "korvex/NMR/nuclei"
#include "sim/input/Options.h"
#include "sim/input/ParBlock.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/StorageLimit.h"
#include "sim/input/Tokens.h"
#include "sim/input/Values.h"
#include "sim/input/Variable.h"
#include "sim/state/Interaction.h"
#include "sim/state/OperatorSpecs.h"
#include "sim/state/SpinsysState.h"

namespace spinsys_block_detail {

// Maps the words of a spinsys block to their handlers and turns the parsed arguments into the
// shared spinsys state. The table is a function-local static, allocated on first use and not
// deleted, so registration during static initialisation finds it built whatever the order.
// Interaction kinds live in a separate list, and a table entry carries the index of its kind as
// the handler's argument. Order matters within a block: cells must precede nuclei, which builds
// the spin system and the interaction store from the cell count, and a user nucleus must be
// defined before nuclei names it.
handler_table& table() {
  static auto& directives = *new handler_table;
  return directives;
}

ContextWarning<korvex::Failed>& low_field_warning() {
  static auto& w = *new ContextWarning<korvex::Failed>(
      "proton Larmor frequency is less than 1 MHz.  High field approximation may become questionable, or "
      "wrong units (Hz) in proton_frequency?",
      &program_warning_once, 3);
  return w;
}

ContextWarning<korvex::Failed>& spin_half_central_warning() {
  static auto& w = *new ContextWarning<korvex::Failed>(
      "Central transition restriction (:c) applied to spin-1/2 nucleus is being ignored", &program_warning_once,
      3);
  return w;
}

ContextWarning<korvex::Failed>& not_a_coupling_warning() {
  static auto& w = *new ContextWarning<korvex::Failed>("truncate: interaction is not a coupling (ignored): ",
                                                       &program_warning, 3);
  return w;
}

// The kinds of the program and truncate, at start-up.
const bool registered = [] {
  // These calls run during static initialisation, so the built-in kinds are in place before
  // initialise_spinsys_Factory adds its entries. A name entered twice would throw here, before
  // main could catch it.
  create_interaction(DIPOLE_TYPE, "dipole", true);
  create_interaction(JCOUPLING_TYPE, "jcoupling", true);
  create_interaction(SHIFT_TYPE, "shift", false);
  create_interaction(QUADRUPOLE_TYPE, "quadrupole", false);
  table()["truncate"] = par_t(parse_truncate, false);
  return true;
}();

}  // namespace spinsys_block_detail

using spinsys_block_detail::table;

handler_table& initialise_spinsys_Factory() {
  static bool filled = false;
  if (filled) std::cerr << "Warning: initialise_spinsys_Factory called twice!\n";
  filled = true;
  handler_table& directives = table();
  directives["nuclei"] = par_t(parse_nuclei, false);
  directives["cells"] = par_t(parse_cells, false);
  // The integer reaches parse_userinteraction as its argument: 0 makes the new kind a coupling, 1
  // a single-spin kind.
  directives["usercoupling"] = par_t(parse_userinteraction, 0, true);
  directives["usershift"] = par_t(parse_userinteraction, 1, true);
  directives["usernucleus"] = par_t(parse_usernucleus, true);
  directives["proton_frequency"] = par_t(parse_proton_frequency, false);
  directives["precision"] = par_t(precision_directive, false);
  return directives;
}

void create_interaction(size_t type, const std::string& name, bool coupling) {
  handler_table& directives = table();
  // Tested before the list grows, so a refused name leaves both the kinds and the table unchanged.
  if (directives.count(name)) throw korvex::InternalError("can't create interaction twice!");
  std::deque<interaction_kind>& kinds = interaction_kinds();
  kinds.push_back(interaction_kind{name, type, coupling});
  // Stores the index of the record just appended. parse_truncate looks the kind up by it later, so
  // records must not be removed or reordered.
  directives[name] = par_t(parse_interaction, static_cast<int>(kinds.size() - 1), true);
}

void parse_nuclei() {
  spinsys_state& state = spinsys();
  std::vector<korvex::spin> spins;
  while (parser_haveargument()) {
    std::string label = parse_string(0);
    bool central = false;
    // The length test requires a name before the suffix: "23Na:c" becomes "23Na" with the
    // restriction set, while a bare ":c" is passed on whole as a nucleus name.
    if (label.size() > 2 && label.compare(label.size() - 2, 2, ":c") == 0) {
      label.resize(label.size() - 2);
      central = true;
    }
    parse_nucleus(label.c_str());  // an unknown name is an input error naming it
    spins.emplace_back(label.c_str(), central);
    if (central && spins.back().deg() == 2) spinsys_block_detail::spin_half_central_warning().raise();
  }
  if (spins.empty()) input_error("empty nuclei specification");
  // Checked before anything is built: every cell holds the spins given here.
  double states = 1.0;
  // The product is kept in a double so that a long list of spins cannot wrap round before the size
  // check; three 1H spins give 2 x 2 x 2 = 8 states.
  for (const korvex::spin& one : spins) states *= static_cast<double>(one.deg());
  check_spin_system_size(states, static_cast<double>(state.ncells));
  if (state.crystal && !state.crystal->permutation().empty() && state.crystal->permutation().size() != spins.size())
    input_error("spins per cell doesn't match previous permutation length");
  // Every position starts as a copy of the first spin, so the loop after it has to replace
  // positions 1 and up only.
  auto* system = new korvex::spin_system(spins.size(), spins.front());
  for (size_t k = 1; k < spins.size(); ++k) system->nucleus(k, spins[k]);
  state.system = system;
  state.nspins = spins.size();
  if (verbose & VER_GEN) std::cout << "Spin system: " << *system << '\n';
  if (!state.crystal) state.crystal = new korvex::CrystalStructure(1);
  // One ratio to the proton describes the whole system only when all spins are the same nucleus; a
  // mixed system leaves both ratios as they were.
  if (system->ishomonuclear()) {
    state.default_ratio = spins.front().gamma() / proton_gamma();
    state.current_ratio = state.default_ratio;
  }
  state.store = new interaction_store(static_cast<int>(state.nspins), static_cast<int>(state.ncells));
  std::vector<bool> seen(korvex::nucleus_count(), false);
  // Walks from the last spin to the first and keeps each nucleus once, so 1H 13C 1H yields 1H,
  // then 13C.
  for (size_t k = spins.size(); k-- > 0;) {
    const size_t code = spins[k].nucleus();
    if (seen[code]) continue;
    seen[code] = true;
    state.blocked_nuclei.push_back(code);
  }
}

// Reads up to three cell counts and an optional permutation in braces, which ends the argument
// loop. With "4 {2,1}" the count is 4 and the permutation is stored from zero as 1, 0. A
// permutation without counts leaves the number of cells at 1.
void parse_cells() {
  spinsys_state& state = spinsys();
  if (state.system) input_error("can't set cells after spin system has been created");
  korvex::List<size_t> counts;
  korvex::Permutation permutation;
  while (parser_haveargument()) {
    if (*parser_restofline() == '{') {
      char* text = parse_token(0);
      remove_enclosing(text, '{');
      korvex::List<double> values;
      parse_constant_list(values, text, 0);
      korvex::List<size_t> spins(values.size(), size_t(0));
      for (size_t k = 0; k < values.size(); ++k) {
        const int n = round_to_int(values(k));
        // Refused before the subtraction, because 0 - 1 converted to an unsigned index would
        // become a huge number.
        if (n < 1) input_error("list contains elements less than 1");
        spins(k) = static_cast<size_t>(n - 1);
      }
      permutation = korvex::make_permutation(spins);
      break;
    }
    const int count = parse_int();
    if (count < 1) input_error("cells cannot be <1");
    counts.push_back(static_cast<size_t>(count));
  }
  if (counts.size() > 3)
    input_error("cells cannot have more than 3 dimensions (found " + std::to_string(counts.size()) +
                ")");
  double cells = 1.0;
  for (size_t k = 0; k < counts.size(); ++k) cells *= static_cast<double>(counts(k));
  state.crystal = new korvex::CrystalStructure(counts, permutation);
  state.ncells = static_cast<size_t>(cells);
  state.cells_position.record();
}

void parse_userinteraction(int single) {
  const std::string name = parse_string(0);
  if (table().count(name))
    input_error("can't define interaction " + name + ": the name is already a spinsys directive");
  // The library learns the name only after the table check, so a refused name registers no type.
  const size_t type = korvex::interaction_register(name);
  create_interaction(type, name, single == 0);
}

void parse_usernucleus() {
  const std::string name = parse_string(0);
  bool taken = true;
  try {
    // Failure is the wanted outcome here: the lookup throws when the name is still free.
    korvex::labeltonuc(name.c_str());
  } catch (const korvex::Failed&) {
    taken = false;
  }
  if (taken) input_error("usernucleus: the nucleus " + name + " is already defined");
  size_t deg = 0;
  double gamma = 0.0;
  bool known = false;
  // A single remaining argument may name an existing nucleus, whose number of states and gamma are
  // then copied.
  if (parser_countarguments(true) == 1) {
    try {
      const size_t code = korvex::labeltonuc(parser_restofline());
      deg = korvex::get_properties(code).deg;
      gamma = korvex::gamma(code);
      known = true;
      // The argument is consumed only once the lookup has succeeded. After a failed lookup it is
      // still unread, and the numeric branch below takes it as the spin quantum number.
      parse_token(0);
    } catch (const korvex::Failed&) {
    }
  }
  if (!known) {
    const double I = parse_double(nullptr, 0);
    // Twice the spin must be whole, with at most 0.1 of excess: 1.5 gives 3 and passes, 1.3 gives
    // 2.6 and is refused.
    const double twice = 2.0 * I;
    // Not a number, or too large for a count of states, is refused the same way.
    if (!(I > 0.0 && I < 1e6) || twice - std::floor(twice) > 0.1) input_error("Invalid spin quantum number");
    // Computes 2I + 1, with a further 0.5 so that truncation rounds: I = 1.5 gives 3 + 1.5 = 4.5,
    // hence 4 states.
    deg = static_cast<size_t>(twice + 1.5);
    // Without the gamma flag this is a Larmor frequency, converted with the proton frequency in
    // force now: 1e8 at 400e6 gives a quarter of the proton's gamma. A later proton_frequency does
    // not rescale a nucleus already defined.
    const double value = parse_double(nullptr, 0);
    if (value == 0.0) input_error("NMR frequency / gamma cannot be zero!");
    static const flag_table flags{{"gamma", 1}};
    if (parse_flags(flags, 0))
      gamma = value;
    else
      gamma = proton_gamma() * value / get_proton_frequency();
  }
  korvex::define_nucleus(name.c_str(), deg, gamma);
}

void parse_proton_frequency() {
  proton_frequency_variable().parse(0);
  // A NaN passes this comparison but not the loop below, since NaN times any ratio is not finite.
  if (proton_frequency <= 0.0) input_error("Proton frequency cannot be <= 0!");
  // Every Larmor frequency (and the SFRQ written) must be a finite number.
  const double proton = korvex::gamma(1);
  for (size_t code = 1; code < korvex::nucleus_count(); code++) {
    const double larmor = proton_frequency * (korvex::gamma(code) / proton);
    if (!std::isfinite(larmor)) {
      std::ostringstream message;
      message << "proton_frequency " << proton_frequency << " Hz gives " << korvex::nucleus_label(code)
              << " a Larmor frequency that is not a finite number";
      input_error(message.str());
    }
  }
  // Catches a value typed in MHz: 400 instead of 400e6 is far below the limit.
  if (proton_frequency < 1e6) spinsys_block_detail::low_field_warning().raise();
}

void parse_truncate() {
  handler_table& directives = table();
  const char* name = parse_token(0);
  for (;;) {
    const auto entry = directives.find(name);
    // An interaction is recognised by its handler, not by its name alone, so a directive such as
    // nuclei is refused like an unknown word. This also ensures that the entry's argument is an
    // index into the kinds.
    if (entry == directives.end() || entry->second.with_argument != parse_interaction) {
      parser_printcontext(std::cerr) << "invalid interaction name: " << name << '\n';
      error_exit(3);
    }
    const interaction_kind& kind = interaction_kinds().at(static_cast<size_t>(entry->second.argument));
    if (kind.coupling)
      spinsys().truncated.push_back(kind.type);
    else
      spinsys_block_detail::not_a_coupling_warning().raise(name);
    if (!parser_haveargument()) break;
    name = parse_string(0);
  }
}

void print_spinsys(std::ostream& ostr) {
  const spinsys_state& state = spinsys();
  if (state.interactions.empty()) ostr << "(empty)\n";
  for (const Interaction* interaction : state.interactions) ostr << *interaction << '\n';
  ostr << '\n';
  if (verbose_level > 1) {
    if (state.store) ostr << *state.store;
    ostr << "Weak/truncated interactions: ";
    if (state.truncated.empty()) {
      ostr << "none\n";
    } else {
      for (size_t k = 0; k < state.truncated.size(); ++k) ostr << korvex::interaction_name(state.truncated(k)) << ' ';
      ostr << '\n';
    }
  }
}

void register_spinsys_options() {
  get_option_flags()["generalisedQ"] = &generalisedQ_option;
  get_option_flags()["classicQ"] = &classicQ_option;
}

void update_interactions() {
  const std::vector<Interaction*>& interactions = spinsys().interactions;
  // The counter is tested before it is decremented, so index 0 is still visited and an empty list
  // does nothing, although the counter is unsigned.
  for (size_t k = interactions.size(); k-- > 0;) interactions[k]->update();
}
