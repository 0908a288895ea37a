// Interactions of the spinsys block: the parameters of one line, their tensor in the
// interaction store, and the reader of the interaction lines.
#include "sim/state/Interaction.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <numbers>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/NMR/interaction_kinds"
#include "korvex/NMR/tensor_conventions"
#include "sim/input/DirtyLinks.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/SystemVariables.h"
#include "sim/input/Tokens.h"
#include "sim/input/Values.h"
#include "sim/input/Variable.h"
#include "sim/state/SpinsysState.h"

using korvex::complex;
using korvex::Tensor;

// Each Interaction keeps a pointer to its kind. A deque leaves its elements in place when more are
// added at the end, so those pointers hold; a vector would move them.
std::deque<interaction_kind>& interaction_kinds() {
  static auto& kinds = *new std::deque<interaction_kind>;
  return kinds;
}

namespace interaction_detail {

constexpr double degree = std::numbers::pi / 180.0;

ContextWarning<korvex::Failed>& zero_anisotropy_warning() {
  static auto& w = *new ContextWarning<korvex::Failed>("non-zero asymmetry with zero anisotropy",
                                                       &program_warning, 3);
  return w;
}

ContextWarning<korvex::Failed>& dipole_sign_warning() {
  static auto& w = *new ContextWarning<korvex::Failed>(
      "dipolar coupling has incorrect sign (for unaveraged coupling)", &program_warning_once, 3);
  return w;
}

ThreadWarning<korvex::Failed>& exact_quadrupole_warning() {
  static auto& w = *new ThreadWarning<korvex::Failed>(
      "'Exact' treatment of quadrupoles is not fully evaluated and will silently fail if used "
      "inappropriately (e.g. NQR limit)",
      &program_warning_once, 3);
  return w;
}

const char* const tensor_list_message =
    "tensor expression should evaluate to list of six items [<iso> <aniso> <asym> <alpha> <beta> "
    "<gamma>]";

const flag_table& xy_flags() {
  static const flag_table flags{{"xy", 1}};
  return flags;
}

// The values of one line, as read.
struct line_values {
  double iso = 0.0;
  double aniso = 0.0;
  double asym = 0.0;
  korvex::Euler euler;
  bool xy = false;
  // The subsid that may later be set to a whole six-value tensor; Interaction::set compares
  // against it. parse_first puts 0 here when the line goes on with separate values.
  int first_item = 0;
};

// One value of the line for parameter subsid; list, when given, receives the whole value.
// A value that varies is taken as it stands now; its link waits for the new interaction.
double read_value(int subsid, int flags, korvex::List<double>* list = nullptr) {
  Variable link(subsid);
  double value = parse_double(&link, flags);
  if (link.value_ptr) {
    VariableBase& holder = *link.value_ptr;
    if (!holder.isconst) holder.reevaluate();
    // An empty value keeps the number that parse_double returned.
    if (!holder.value.empty()) value = holder.value(0);
    if (list) *list = holder.value;
  } else if (list) {
    // A plain number becomes a list of one, so parse_first can decide by the list size alone.
    list->create(1, value);
  }
  return value;
}

bool read_xy_flag() { return parse_flags(xy_flags(), 0) != 0; }

// The caller has checked that there are six values. Angles arrive in degrees and are kept in
// radians: 90 becomes about 1.5708.
void take_tensor_list(line_values& v, const korvex::BaseList<double>& list) {
  v.iso = list(0);
  v.aniso = list(1);
  v.asym = list(2);
  v.euler = korvex::Euler(list(3) * degree, list(4) * degree, list(5) * degree);
}

// The first value (iso or aniso), or the whole tensor; true when more values follow.
bool parse_first(line_values& v, int subsid, int flags) {
  v.first_item = subsid;
  korvex::List<double> list;
  const double value = read_value(subsid, flags | PARSE_LIST, &list);
  if (list.size() == 6) {
    take_tensor_list(v, list);
    if (read_xy_flag()) v.xy = true;
    return false;
  }
  // Anything but one value or six is refused, an empty list included.
  if (list.size() != 1) input_error(tensor_list_message);
  if (subsid == Interaction::ISO)
    v.iso = value;
  else if (subsid == Interaction::ANISO)
    v.aniso = value;
  else
    throw korvex::InternalError("parse_first");
  if (!parser_haveargument()) return false;
  // A single flag left on the line belongs to this value, so the line ends here and first_item
  // stays set.
  if (parser_nextisflag() && parser_countarguments(true) == 1) {
    if (read_xy_flag()) v.xy = true;
    return false;
  }
  v.first_item = 0;
  return true;
}

// [-xy] asymmetry; ratio is the nucleus of ppm values in the xy form (0: the default).
void parse_asymmetry(line_values& v, double ratio) {
  // The flag is read before the value because it decides what the number means: with -xy a size in
  // the units of the anisotropy, otherwise a ratio from 0 to 1. An -xy already seen with the first
  // value counts too.
  if (read_xy_flag()) v.xy = true;
  if (v.xy) {
    // The scope lasts only for this read, so the nucleus used for ppm values is back to the former
    // one afterwards.
    const current_nucleus_scope scope(ratio ? ratio : spinsys().default_ratio);
    v.asym = read_value(Interaction::ASYM, 0);
  } else {
    v.asym = read_value(Interaction::ASYM, 0);
    if (v.asym < 0.0 || v.asym > 1.0) {
      std::ostringstream message;
      message.precision(std::cerr.precision());
      message << "Invalid asymmetry: " << v.asym;
      input_error(message.str());
    }
  }
  // rebuild() ignores the asymmetry when the anisotropy is zero, so after the warning the value is
  // dropped here too.
  if (v.asym != 0.0 && v.aniso == 0.0) {
    zero_anisotropy_warning().raise();
    v.asym = 0.0;
  }
}

// Alpha, beta and gamma in degrees, or none.
void parse_pas(line_values& v) {
  if (!parser_haveargument()) {
    v.euler = korvex::Euler();
    return;
  }
  // Three separate statements keep the reading order alpha, beta, gamma. As arguments of one call
  // they could be evaluated, and so taken from the input, in any order.
  const double alpha = read_value(Interaction::ALPHA, 0);
  const double beta = read_value(Interaction::BETA, 0);
  const double gamma = read_value(Interaction::GAMMA, 0);
  v.euler = korvex::Euler(alpha * degree, beta * degree, gamma * degree);
  // The statics last across lines: the first set of angles becomes the reference, and a later set
  // that differs in any angle clears common_pas, which is not set again here. Lines without angles
  // return earlier and take no part.
  static bool have_first = false;
  static korvex::Euler first;
  if (!have_first) {
    first = v.euler;
    have_first = true;
  } else if (first.alpha != v.euler.alpha || first.beta != v.euler.beta || first.gamma != v.euler.gamma) {
    common_pas = false;
  }
}

double ratio_of_spin(size_t i) { return (*spinsys().system)(i).gamma() / proton_gamma(); }

// Checks the order and the treatment options of a quadrupole line.
void check_quadrupole_order(int order, const korvex::spin& s) {
  if (order == 0 || order == 2) {
    const bool classic = isclassicQ();
    if (order == 0 && classicQ_option == 2) input_error("Can't use -enable:classicQ with order '0'");
    // The second-order terms depend on the field, so a zero proton frequency can't be accepted
    // here, whichever treatment is used.
    if (proton_frequency == 0.0)
      input_error("must define field (via proton_frequency) before using 2nd order / exact quadrupoles");
    if (order == 0 || !classic) {
      if (s.iscentral())
        input_error("cannot combine generalised quadrupole treatment with restriction to central transition");
      // Order 0, and order 2 when the classic treatment is off, switch the option for the whole
      // program, not just for this line.
      generalisedQ_option = 2;
      exact_quadrupole_warning().raise();
    } else if (spinsys().nspins * spinsys().ncells != 1 && classicQ_option != 2) {
      // The classic treatment passes for one spin in one cell. Two spins in one cell give 2, which
      // is an error unless classicQ_option is 2.
      input_error(
          "classic second-order quadrupole treatment only valid for single (uncoupled) nuclear spin; "
          "either enable experimental multiple spin treatment with -enable:generalisedQ or use "
          "-enable:classicQ to force classic (SIMPSON) behaviour.");
    }
  } else if (order != 1) {
    input_error("quadrupole order must be 0, 1 or 2");
  }
}

bool whole_number(const std::string& item, size_t& value) {
  // At most nine digits, so the largest value is 999999999: strtoul can't overflow, and the later
  // cast to int fits.
  if (item.empty() || item.size() > 9) return false;
  for (const char c : item)
    if (c < '0' || c > '9') return false;
  value = std::strtoul(item.c_str(), nullptr, 10);
  // Zero is refused because indices count from 1; callers can therefore subtract 1 from the
  // unsigned value without wrapping.
  return value > 0;
}

// Returns -1 so that parse_index can report and leave in one statement; parse_interaction turns a
// negative index into an exit.
int index_fault(const char* message) {
  parser_printcontext(std::cerr) << message;
  return -1;
}

}  // namespace interaction_detail

using namespace interaction_detail;

// ---- Interaction

Interaction::Interaction(const interaction_kind& kind, size_t i, size_t j, int first_item, double iso)
    : kind_(&kind),
      i_(i),
      j_(j),
      iso_(iso),
      aniso_(0.0),
      asym_(0.0),
      scale_(1.0),
      xy_(false),
      first_item_(first_item) {}

// The anisotropy is kept multiplied by scale, and so is an asymmetry in xy form. An asymmetry
// given as a ratio has no units and stays as it is. The setters and print() follow the same rule.
Interaction::Interaction(const interaction_kind& kind, size_t i, size_t j, bool xy, const korvex::Euler& euler,
                         double iso, double aniso, double asym, double scale, int first_item)
    : kind_(&kind),
      i_(i),
      j_(j),
      iso_(iso),
      aniso_(aniso * scale),
      asym_(xy ? asym * scale : asym),
      euler_(euler),
      scale_(scale),
      xy_(xy),
      first_item_(first_item) {}

// Spin numbers are printed from 1, so the anisotropy of a coupling with i_ = 0 and j_ = 1 ends in
// _1_2_aniso. For kinds that are not couplings j_ is left out, since it is no second spin there.
void Interaction::printvariablename(std::ostream& ostr, int subsid) const {
  const char* suffix = nullptr;
  switch (subsid) {
    case ALPHA:
      suffix = "alpha";
      break;
    case BETA:
      suffix = "beta";
      break;
    case GAMMA:
      suffix = "gamma";
      break;
    case ISO:
      suffix = "iso";
      break;
    case ANISO:
      suffix = "aniso";
      break;
    case ASYM:
      suffix = xy_ ? "xy" : "eta";
      break;
    default:
      throw korvex::InternalError("Unhandled interaction subsid type");
  }
  ostr << kind_->name << '_' << (i_ + 1);
  if (kind_->coupling) ostr << '_' << (j_ + 1);
  ostr << '_' << suffix;
}

// Marks only: the store keeps the old tensor until update() runs.
void Interaction::changed() {
  dirty_ = true;
  hamiltonian_update_flag = true;
}

// Takes the value in input units and applies the same conversions as the constructor, so a varying
// parameter ends up just as if it had been written on the line.
void Interaction::set(double value, int subsid) {
  switch (subsid) {
    case ALPHA:
      euler_.alpha = value * degree;
      break;
    case BETA:
      euler_.beta = value * degree;
      break;
    case GAMMA:
      euler_.gamma = value * degree;
      break;
    case ISO:
      iso_ = value;
      break;
    case ANISO:
      aniso_ = scale_ * value;
      break;
    case ASYM:
      asym_ = xy_ ? scale_ * value : value;
      break;
    default:
      throw korvex::InternalError("unhandled subsid type");
  }
  changed();
}

void Interaction::set(const korvex::BaseList<double>& values, int subsid) {
  if (values.size() == 1) {
    set(values(0), subsid);
    return;
  }
  if (values.size() != 6) input_error(tensor_list_message);
  // A list replaces the whole tensor, so it may only come through the parameter that stood first
  // on the line, and not if the line gave the parts separately.
  if (subsid != first_item_)
    input_error(
        "can only define full tensor on first item (isotropic value or anisotropy as appropriate for "
        "interaction)");
  iso_ = values(0);
  aniso_ = scale_ * values(1);
  asym_ = xy_ ? scale_ * values(2) : values(2);
  euler_ = korvex::Euler(values(3) * degree, values(4) * degree, values(5) * degree);
  changed();
}

void Interaction::print(std::ostream& ostr) const {
  const size_t type = kind_->type;
  ostr << korvex::interaction_name(type) << ' ' << (i_ + 1);
  if (kind_->coupling) ostr << ' ' << (j_ + 1);
  // For a quadrupole j_ holds the order of the treatment.
  if (type == QUADRUPOLE_TYPE) ostr << ' ' << j_;
  if (type != DIPOLE_TYPE && type != QUADRUPOLE_TYPE) ostr << ' ' << iso_;
  if (aniso_ != 0.0) {
    // The scale is divided out again, so the output shows the number as it was entered.
    ostr << ' ' << aniso_ / scale_ << ' ';
    if (asym_ != 0.0 || type != DIPOLE_TYPE) {
      if (xy_)
        ostr << asym_ / scale_ << " [xy] ";
      else
        ostr << asym_ << ' ';
    }
    ostr << euler_;
  }
  if (verbose_level > 1) ostr << (dirty_ ? " [dirty]" : " [clean]");
}

std::ostream& operator<<(std::ostream& ostr, const Interaction& interaction) {
  interaction.print(ostr);
  return ostr;
}

void Interaction::update() {
  if (!dirty_) return;
  if ((verbose & VER_GEN) && verbose_level > 1) std::cout << "Updating tensor information for " << *this << '\n';
  rebuild();
}

// Turns the current parameters into a spherical tensor and writes it to the interaction store. It
// works whatever dirty_ says; update() is the call that skips unchanged interactions.
void Interaction::rebuild() {
  Tensor<complex> tensor;
  if (aniso_ != 0.0) {
    // Both numbers carry the scale, so it cancels: an anisotropy of 1000 with an xy value of 200
    // gives 0.2. The test above keeps the divisor from being zero.
    const double eta = xy_ ? asym_ / aniso_ : asym_;
    tensor = korvex::spatial_tensor(0, iso_, aniso_, eta);
    // With no isotropic value the rank 0 part is removed, not kept as a zero.
    if (iso_ == 0.0) tensor.clear(0);
    tensor = korvex::rotate(tensor, euler_);
  } else {
    // Without anisotropy only the rank 0 part is left, which no rotation changes, so the angles
    // are not used.
    tensor = Tensor<complex>(0, 0);
    tensor(0, 0) = complex(iso_);
  }
  interaction_store& store = *spinsys().store;
  if (kind_->coupling) {
    // The store keeps an earlier value where the new one is zero: the old coupling goes
    // first, so that a coupling changed to zero is zero.
    store.clear_coupling(kind_->type, i_, j_);
    store.set_coupling(kind_->type, i_, j_, tensor);
  } else if (kind_->type == QUADRUPOLE_TYPE) {
    store.set_quadrupole(i_, tensor, static_cast<int>(j_));
  } else {
    store.set(kind_->type, i_, tensor);
  }
  // Cleared last: if the store throws, the interaction stays marked and the next update() tries
  // again.
  dirty_ = false;
}

// Gives a coupling that has attributes, but at present counts as uncoupled, an isotropic value of
// 1.0 in the store. The parameters and dirty_ are left alone, so only rebuild() is sure to put the
// real tensor back; update() does nothing on an unmarked interaction.
bool Interaction::store_stand_in() {
  if (!kind_->coupling || attributes == 0 || isdefined()) return false;
  Tensor<complex> tensor(0, 0);
  tensor(0, 0) = complex(1.0);
  spinsys().store->set_coupling(kind_->type, i_, j_, tensor);
  return true;
}

// Asks the store, not this object. Before rebuild() the answer therefore tells whether something
// else has already set this kind for these spins.
bool Interaction::isdefined() const {
  const interaction_store& store = *spinsys().store;
  if (kind_->coupling) return store.iscoupled(kind_->type, i_, j_);
  return store.isnonzero(kind_->type, i_);
}

// ---- The interaction lines

int parse_index(size_t n, size_t total) {
  // Reads either one number or, when total is not 0, cell coordinates followed by the spin,
  // separated by commas. The result counts from 0 over all cells; -1 means the fault has been
  // printed.
  const korvex::CrystalStructure* crystal = spinsys().crystal;
  if (!crystal) throw korvex::Failed("parse_index: no periodic structure defined");
  const std::string text = parse_string(0);
  // Starts with one empty item, so a doubled or trailing comma leaves an empty item, which
  // whole_number refuses.
  std::vector<std::string> items(1);
  for (const char c : text) {
    if (c == ',')
      items.emplace_back();
    else
      items.back() += c;
  }
  const size_t dims = crystal->ndims();
  if (items.size() > (total ? dims + 1 : 1)) return index_fault("too many indices\n");
  std::vector<size_t> values(items.size());
  for (size_t k = 0; k < items.size(); ++k)
    if (!whole_number(items[k], values[k])) {
      parser_printcontext(std::cerr) << "Failed to parse " << items[k] << " as index\n";
      return -1;
    }
  if (items.size() == 1) {
    const size_t limit = total ? total : n;
    if (values[0] > limit) {
      parser_printcontext(std::cerr) << "index (" << values[0] << ") is not in range 1 to " << limit << '\n';
      return -1;
    }
    return static_cast<int>(values[0] - 1);
  }
  if (items.size() != dims + 1)
    return index_fault("number of indices does not match number of perodic dimensions\n");
  korvex::List<size_t> coordinates(dims, size_t(0));
  for (size_t d = 0; d < dims; ++d) {
    coordinates(d) = values[d] - 1;
    // The periodic dimensions are the last of three: with dims = 2, d = 0 and 1 look up dimensions
    // 1 and 2.
    if (coordinates(d) >= crystal->dimension(3 - dims + d)) return index_fault("spin index out of range\n");
  }
  const size_t spin = values[dims];
  // Spins are numbered cell by cell: with n = 2, spin 1 of cell 3 gives 3 * 2 + 1 - 1 = 6.
  const size_t index = crystal->index(coordinates) * n + spin - 1;
  // The test of spin matters on its own: with n = 2, spin 3 of cell 0 would give 2, a valid index
  // but in the next cell.
  if (spin > n || index >= total) return index_fault("spin index out of range\n");
  return static_cast<int>(index);
}

void parse_interaction(int kind_index) {
  spinsys_state& state = spinsys();
  if (!state.store) input_error("nuclei must be defined before interactions");
  const interaction_kind& kind = interaction_kinds().at(static_cast<size_t>(kind_index));
  // Must exist before any value is read, since it gathers the links of varying values until the
  // interaction they belong to has been made.
  dirty_links_mark mark;
  const size_t n = state.nspins;
  const size_t total = n * state.ncells;
  // The first spin lies in the first cell (total 0); only the second may come from another cell.
  const int first = parse_index(n, 0);
  if (first < 0) error_exit(3);
  const size_t i = static_cast<size_t>(first);
  size_t j = 0;
  if (kind.coupling) {
    const int second = parse_index(n, total);
    if (second < 0) error_exit(3);
    if (second == first) {
      parser_printcontext(std::cerr) << "Can't have interaction between same spin (" << (i + 1) << ")\n";
      error_exit(3);
    }
    j = static_cast<size_t>(second);
  }
  const korvex::spin& spin_i = (*state.system)(i);
  line_values v;
  double scale = 1.0;
  if (kind.type == QUADRUPOLE_TYPE) {
    const size_t m = spin_i.deg();
    if (m <= 2) input_error("nucleus is not quadrupolar!");
    // For m = 4 levels the scale is 1 / (3 * 4) = 1/12, and for m = 6 it is 1 / (5 * 8) = 1/40.
    // The test above also keeps the divisor from being zero.
    scale = 1.0 / static_cast<double>((m - 1) * (2 * m - 4));
    const int order = parse_int();
    check_quadrupole_order(order, spin_i);
    j = static_cast<size_t>(order);
    if (parse_first(v, Interaction::ANISO, PARSE_NONZERO)) {
      parse_asymmetry(v, 0.0);
      parse_pas(v);
    }
    // A six-value list fills iso as well, but a quadrupole has no isotropic part here.
    v.iso = 0.0;
  } else if (kind.type == DIPOLE_TYPE) {
    if (parse_first(v, Interaction::ANISO, PARSE_NONZERO)) {
      size_t count = parser_countarguments(false);
      // The count tells the forms apart: 1 is an asymmetry alone, 4 an asymmetry and three angles,
      // 3 the angles alone, 0 nothing more.
      if (count == 1 || count == 4) {
        parse_asymmetry(v, 0.0);
        --count;
      } else if (dipole_sign_warning().enabled()) {
        // The second spin may lie in another cell, and the remainder gives its counterpart in the
        // first: with n = 2, j = 5 uses spin 1.
        const double gamma_j = (*state.system)(j % n).gamma();
        // With two positive gammas the coupling should be negative, so a positive product means
        // the wrong sign. Lines with an asymmetry are not checked.
        if (spin_i.gamma() * v.aniso * gamma_j > 0.0) {
          char extra[256];
          std::snprintf(extra, sizeof extra, ": dipole %i %i", static_cast<int>(i + 1), static_cast<int>(j + 1));
          dipole_sign_warning().raise(extra);
        }
      }
      if (count == 3)
        parse_pas(v);
      else if (count != 0)
        input_error("dipole must specify <anisotropy> [<asymmetry>] [<PAS>]");
    }
    v.iso = 0.0;
  } else {
    const double ratio = kind.coupling ? 0.0 : ratio_of_spin(i);
    bool more = false;
    {
      // Covers the isotropic value and the anisotropy, so ppm values refer to the spin's own
      // nucleus, or to the default one for couplings. parse_asymmetry opens its own scope.
      const current_nucleus_scope scope(ratio ? ratio : state.default_ratio);
      more = parse_first(v, Interaction::ISO, 0);
      if (more) v.aniso = read_value(Interaction::ANISO, PARSE_NONZERO);
    }
    if (more) {
      parse_asymmetry(v, ratio);
      parse_pas(v);
    }
  }
  // A quadrupole takes the full constructor even with zero anisotropy, because a later set() needs
  // its scale; the short one fixes the scale at 1.
  std::unique_ptr<Interaction> interaction(
      (v.aniso != 0.0 || kind.type == QUADRUPOLE_TYPE)
          ? new Interaction(kind, i, j, v.xy, v.euler, v.iso, v.aniso, v.asym, scale, v.first_item)
          : new Interaction(kind, i, j, v.first_item, v.iso));
  // Has to come before rebuild(), after which the interaction would find its own entry.
  if (interaction->isdefined()) {
    parser_printcontext(std::cerr) << "Attempt to redefine " << *interaction << '\n';
    error_exit(3);
  }
  try {
    interaction->rebuild();
  } catch (...) {
    // The interaction is about to be freed, so the waiting links are flushed without one and can't
    // point to it.
    mark.flush(nullptr);
    throw;
  }
  // The pointer is still owned here, so if push_back throws, the interaction is freed. Ownership
  // is released only once the list holds it.
  state.interactions.push_back(interaction.get());
  mark.flush(interaction.release());
}
