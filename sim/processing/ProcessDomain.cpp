// sim/processing/ProcessDomain.cpp: domain marks, States mode and the parameters of the data
// set's dimensions.
#include "sim/processing/ProcessDomain.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "korvex/Exceptions"
#include "sim/input/Dimensions.h"
#include "sim/input/Parser.h"
#include "sim/input/Tokens.h"
#include "sim/input/Variable.h"
#include "sim/processing/ProcessStacks.h"
#include "sim/processing/ProcessWarnings.h"

// These commands rewrite the processing_state records of a data set and leave its points
// untouched. A create function parses the input line, refuses conflicting flags or bad values and
// returns a command object; its exec overloads later change the state of a single row, or the
// state list of a matrix, where the direct dimension comes last. setdomain can also change the
// increments held in the shared dimensions, while set keeps its numbers in an array indexed by bit
// position. set_types_given collects the types of the set commands parsed so far, which lets a
// later one warn that it overrides them.
int set_types_given = 0;

namespace {

// The parser and print share this table, so a flag is written back with the word that reads it. It
// is built at the first call.
const flag_table& domain_flags() {
  static const flag_table table{{"switch", DOMAIN_SWITCH},
                                {"time", DOMAIN_TIME},
                                {"frequency", DOMAIN_FREQUENCY},
                                {"States", DOMAIN_STATES},
                                {"noStates", DOMAIN_NOSTATES}};
  return table;
}

// Raised at parse time when -frequency is given with a States flag, and again from exec when the
// state itself turns out to be in the frequency domain.
ContextWarning<korvex::Failed>& states_frequency_warning() {
  return context_warning("setdomain: changing States flag for frequency domain data", true);
}

ThreadWarning<korvex::Failed>& indirect_on_1D_warning() {
  return once_warning("Cannot set indirect dimension parameters for non-nD data set");
}

// The mode is the low three bits of the flags. Zero is valid and occurs when only a States flag
// was given; two bits together, such as 2 + 4 = 6, match no case and end in the InternalError.
void change_domain(processing_state& state, int mode) {
  switch (mode) {
    case 0:
      return;
    case DOMAIN_SWITCH:
      state.istime = !state.istime;
      return;
    case DOMAIN_TIME:
      state.istime = true;
      return;
    case DOMAIN_FREQUENCY:
      state.istime = false;
      return;
  }
  throw korvex::InternalError("ProcessSetDomain::exec_");
}

const char* domain_name(const processing_state& state) {
  return state.istime ? "Time" : "Frequency";
}

// The set types in table order; type 0 is refused.
struct set_type {
  const char* name;
  int bit;
};
constexpr set_type set_types[] = {{"sw", SET_SW},     {"sw1", SET_SW1},     {"ref", SET_REF},
                                  {"ref1", SET_REF1}, {"sfrq", SET_SFRQ},   {"sfrq1", SET_SFRQ1},
                                  {"type", 0}};
constexpr int indirect_types = SET_SW1 | SET_REF1 | SET_SFRQ1;

// The position of the single set bit is the slot in values_: SET_SW (1) gives 0 and SET_SFRQ1 (32)
// gives 5, the last of the six. A zero bit would give an index outside the array, so callers
// filter out type 0 first.
int value_index(int bit) { return std::countr_zero(static_cast<unsigned>(bit)); }

// What is wrong with the value of a set type: a spectral width must be positive and finite
// with a finite dwell time, a reference and a spectrometer frequency finite; empty when
// nothing is.
std::string set_value_problem(const char* name, int bit, double value) {
  std::ostringstream text;
  text.precision(6);
  // The comparison is written as a negated "greater than" so that NaN fails it too. The reciprocal
  // catches tiny widths: 1e-310 is positive and finite, but 1/1e-310 overflows to infinity.
  if ((bit & (SET_SW | SET_SW1)) &&
      !(value > 0.0 && std::isfinite(value) && std::isfinite(1.0 / value)))
    text << "set -" << name
         << ": spectral width must be a positive finite number with a finite dwell time ("
         << value << ')';
  else if (!std::isfinite(value))
    text << "set -" << name << ": value is not a finite number (" << value << ')';
  return text.str();
}

}  // namespace

// ---- setdomain

std::ostream& ProcessSetDomain::print(std::ostream& ostr) const {
  ostr << "setdomain ";
  if (dimension_) ostr << dimension_ << ' ';
  if (domain_flags_) print_flags(ostr, domain_flags(), domain_flags_);
  return ostr;
}

void ProcessSetDomain::exec(korvex::BaseList<korvex::complex>, processing_state& state) {
  // A single row comes with one state and no indirect dimension, so there is nothing a States flag
  // could act on here.
  if (domain_flags_ & (DOMAIN_STATES | DOMAIN_NOSTATES))
    throw korvex::InternalError("ProcessSetDomain::exec (1D)");
  if (domain_flags_)
    change_domain(state, domain_flags_ & 7);
  else
    std::cout << "Domain: " << domain_name(state);
}

// exec -> flags: domain, then States mode of an indirect dimension | no flags: report
void ProcessSetDomain::exec(korvex::Matrix<korvex::complex>&,
                            korvex::List<processing_state>& states) {
  // A dimension given in the input is checked again because the number of dimensions may have
  // changed since parsing. The direct form needs no check, as it takes whichever state is last.
  if (!direct_ && dimension_ > states.size())
    command_error("setdomain: dimension " + std::to_string(dimension_) +
                  " but the data set has " + std::to_string(states.size()) +
                  (states.size() == 1 ? " dimension" : " dimensions"));
  if (domain_flags_) {
    // The subtraction cannot wrap: with flags present the factory stores a dimension of at least
    // 1. Dimension 1 of a matrix gives index 0.
    const size_t index = direct_ ? states.size() - 1 : dimension_ - 1;
    processing_state& state = states(index);
    // The factory made this test against the dimension count at parse time. The chosen dimension
    // can still be the last one now, for example dimension 1 when a single state is left.
    if ((domain_flags_ & (DOMAIN_STATES | DOMAIN_NOSTATES)) && index + 1 == states.size())
      command_error(
          "setdomain -States and -noStates need an indirect dimension: the data set has none");
    // The domain changes before the States part looks at istime, so -time -States on a
    // frequency-domain dimension raises no warning.
    change_domain(state, domain_flags_ & 7);
    if (domain_flags_ & (DOMAIN_STATES | DOMAIN_NOSTATES)) {
      if (!state.istime) states_frequency_warning().raise();
      const size_t size = index < dimensions().array_ns.size() ? dimensions().array_ns(index) : 0;
      const bool hypercomplex = domain_flags_ & DOMAIN_STATES;
      // Hypercomplex data take the rows in pairs: 8 rows pass and are registered with a step of 2,
      // while 7 are refused. A size of 0, used when the index lies beyond array_ns, counts as
      // even.
      if (hypercomplex && size % 2) input_error("setdomain -States; number of rows is not even");
      // The dimension is passed counted from 1, whereas array_ns above is indexed from 0.
      set_increments(dimension_, size, hypercomplex ? 2 : 1);
      set_array_loop();
    }
    return;
  }
  // The report covers the half-open range from first to last: dimension 2 gives 1 to 2, one line,
  // and no dimension gives 0 to the number of states.
  const size_t first = dimension_ ? dimension_ - 1 : 0;
  const size_t last = dimension_ ? dimension_ : states.size();
  for (size_t d = first; d < last; ++d) {
    const processing_state& state = states(d);
    std::cout << "Dimension " << (d + 1) << ": " << domain_name(state);
    // The States entry is shown just for time-domain dimensions before the last, since the last
    // one is direct and has no such mode.
    if (state.istime && d + 1 < states.size())
      std::cout << "  States: " << (dimensions().row_step_table[d] == 2 ? "Yes" : "No");
    std::cout << '\n';
  }
}

ProcessCommand* ProcessSetDomain_create() {
  size_t dimension = 0;
  if (parser_nextisargument()) {
    const int d = parse_int(0);
    // The test for values below 1 comes before the cast, which would turn a negative number into a
    // huge unsigned one.
    if (d < 1 || static_cast<size_t>(d) > dimensions().data_dimension_count) {
      parser_printcontext(std::cerr)
          << " dimension must be between 1 and " << dimensions().data_dimension_count << '\n';
      error_exit(3);
    }
    dimension = static_cast<size_t>(d);
  }
  const int flags = parse_flags(domain_flags());
  const bool direct = flags && !dimension;
  // Storing the last dimension makes the States check below catch flags given without a dimension.
  // At run time exec goes by the direct flag instead of this number.
  if (direct) dimension = dimensions().data_dimension_count;
  if ((flags & DOMAIN_STATES) && (flags & DOMAIN_NOSTATES))
    input_error("Can't set both States and noStates");
  // The States mode belongs to an indirect dimension: the direct one (the last, also the
  // default) has none.
  if ((flags & (DOMAIN_STATES | DOMAIN_NOSTATES)) &&
      dimension == dimensions().data_dimension_count) {
    // With one dimension the general message would offer the impossible range "1 to 0", so this
    // case has its own text.
    if (dimensions().data_dimension_count == 1)
      input_error(
          "setdomain -States and -noStates need an indirect dimension: the data set has none");
    input_error("setdomain -States and -noStates apply to an indirect dimension (1 to " +
                std::to_string(dimensions().data_dimension_count - 1) +
                "), not to the direct dimension " +
                std::to_string(dimensions().data_dimension_count));
  }
  if (std::popcount(static_cast<unsigned>(flags & 7)) > 1)
    input_error("can't combine -switch, -time, -frequency");
  // Only an explicit -frequency can be judged here; a domain left by an earlier command or
  // produced by -switch is known when the command runs.
  if ((flags & DOMAIN_FREQUENCY) && (flags & (DOMAIN_STATES | DOMAIN_NOSTATES)))
    states_frequency_warning().raise();
  return new ProcessSetDomain(dimension, flags, direct);
}

// ---- set

void ProcessSet::printvariablename(std::ostream& ostr, int subsid) const {
  for (const set_type& type : set_types)
    if (type.bit && type.bit == subsid) {
      ostr << "set_" << type.name;
      return;
    }
  throw korvex::InternalError("ProcessSet::printvariablename");
}

void ProcessSet::set(double value, int subsid) {
  // The value must be a single bit. Without the popcount test a subsid of 3 would be stored in the
  // slot of sw, because its lowest set bit is bit 0.
  if (subsid <= 0 || subsid > SET_SFRQ1 || std::popcount(static_cast<unsigned>(subsid)) != 1)
    throw korvex::InternalError("ProcessSet::set");
  values_[value_index(subsid)] = value;
}

std::ostream& ProcessSet::print(std::ostream& ostr) const {
  ostr << "set";
  int printed = 0;
  for (const set_type& type : set_types)
    if (type.bit & mask_) {
      ostr << ' ' << values_[value_index(type.bit)] << '-' << type.name;
      printed |= type.bit;
    }
  // A mask bit with no entry in set_types would otherwise vanish from the output unnoticed.
  if (printed != mask_) throw korvex::InternalError("ProcessSet::print");
  return ostr;
}

void ProcessSet::apply(processing_state& state, int dimension) const {
  const int shift = dimension;  // indirect bits are the direct ones shifted by one
  // The shift works for one step: SET_SW (1) becomes SET_SW1 (2) and SET_REF (4) becomes SET_REF1
  // (8). A shift of two would turn SET_SW into SET_REF and mix up the values.
  if (dimension > 1) throw korvex::InternalError("ProcessSet does not support >2 dimensions");
  // A value set through a variable is checked when it is used.
  for (const set_type& type : set_types)
    if (type.bit & mask_) {
      const std::string problem =
          set_value_problem(type.name, type.bit, values_[value_index(type.bit)]);
      // Every value in the mask is checked, whichever dimension is being applied, and before the
      // first assignment, so a bad value leaves the state unchanged.
      if (!problem.empty()) command_error(problem);
    }
  // Fields whose bit is not in the mask keep their value; the zeros that values_ starts with must
  // not reach the state.
  if (mask_ & (SET_SW << shift)) state.sw = values_[value_index(SET_SW << shift)];
  if (mask_ & (SET_REF << shift)) state.ref = values_[value_index(SET_REF << shift)];
  if (mask_ & (SET_SFRQ << shift)) state.sfrq = values_[value_index(SET_SFRQ << shift)];
}

void ProcessSet::exec(korvex::BaseList<korvex::complex>, processing_state& state) {
  // The indirect values are ignored after the warning, and the direct ones are still applied.
  if (mask_ & indirect_types) indirect_on_1D_warning().raise();
  apply(state, 0);
}

void ProcessSet::exec(korvex::Matrix<korvex::complex>&, korvex::List<processing_state>& states) {
  // The direct dimension is the last state and the indirect values go to the one before it. With
  // three dimensions that is states(1), and states(0) is left alone.
  apply(states.back(), 0);
  if (states.size() > 1)
    apply(states(states.size() - 2), 1);
  else if (mask_ & indirect_types)
    indirect_on_1D_warning().raise();
}

// factory -> (-type value)*: flag check, type lookup, override warning, linked value
ProcessCommand* ProcessSet_create() {
  auto command = std::make_unique<ProcessSet>();
  int mask = 0;
  while (parser_haveargument()) {
    const char* word = parse_string(0);
    if (word[0] != '-') {
      parser_printcontext(std::cerr) << "Failed to parse as flag: " << word << '\n';
      // Clearing the mask makes the test after the loop fail, so a stray word rejects the whole
      // command even when valid pairs came before it.
      mask = 0;
      break;
    }
    const char* name = word + 1;
    const set_type* type = nullptr;
    for (const set_type& t : set_types)
      if (std::strcmp(t.name, name) == 0) type = &t;
    if (!type) {
      parser_printcontext(std::cerr) << "unknown set type: " << name << '\n';
      error_exit(3);
    }
    // The table lists "type" so that this advice can be given instead of the unknown-type message.
    if (type->bit == 0) input_error("use setdomain rather than set -type fid|spe");
    // set_types_given is updated after the loop, so a type repeated within one command raises no
    // warning and its last value wins.
    if (set_types_given & type->bit)
      context_warning("overriding previous set for ", true).raise(type->name);
    // The bit serves as the subsid of the link, matching what set() and printvariablename() expect
    // for this value.
    Variable link(type->bit);
    const double value = parse_double(&link, processing_parse_flags());
    const std::string problem = set_value_problem(type->name, type->bit, value);
    if (!problem.empty()) input_error(problem);
    command->set(value, type->bit);
    mask |= type->bit;
  }
  if (mask == 0)
    input_error("invalid number of arguments to set [-sw|-sw1|-ref|-ref1|-sfrq|-sfrq1 <value>] (repeat)");
  command->mask(mask);
  set_types_given |= mask;
  return command.release();
}

void register_domain_commands() {
  process_map_t& map = get_proc_Factory();
  map["setdomain"] = &ProcessSetDomain_create;
  map["set"] = &ProcessSet_create;
  get_finalise_Factory()["setdomain"] = &ProcessSetDomain_create;
}
