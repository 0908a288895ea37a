// sim/state/OperatorSpecs.h: operator specifications of the input, sums of product
// operators with complex coefficients, one per calculation row when given as a braced list;
// the registry of specifications parsed before the spin operators exist, and the coefficient
// slots that variables set.
//
//   detect_operator I1x + I2x            one entry, two terms
//   start_operator {I1x, I2x}            two entries, one per calculation row
//   detect_operator -i*I1y + $a*13C:+    imaginary prefix, coefficient expression
//   I1:1,2   F1,3   C2:2,3               single transitions of spin 1, all spins, channel 2
#ifndef QARVEL_STATE_OPERATORSPECS_H
#define QARVEL_STATE_OPERATORSPECS_H

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <vector>

#include "korvex/List"
#include "korvex/NMR/operator_spec"
#include "korvex/complex"
#include "sim/input/Setable.h"

// A coefficient given by an expression: entry and term (0-based) of the specification it
// belongs to and the written phase of its term (1, i after "i*", -i after "-i*"). The
// sub-identifier of its variable is its 1-based position in the table.
struct operator_coefficient_slot {
  size_t entry;
  size_t term;
  korvex::complex phase;
};
std::vector<operator_coefficient_slot>& operator_coefficient_slots();

// Every specification the parser completed that still exists, in order of registration.
std::vector<const korvex::productoperator_spec*>& pending_operator_specs();
void register_operator_spec(const korvex::productoperator_spec* spec);
// Removes the specification from the registry (nothing when it is absent).
void forget_operator_spec(const korvex::productoperator_spec* spec);

// The specifications of a directive, one per calculation row. Its entries are registered
// while it lives.
class setableoperator_spec : public korvex::List<korvex::productoperator_spec>, public Setable {
 public:
  explicit setableoperator_spec(bool constant_coefficients);
  ~setableoperator_spec() override;
  setableoperator_spec(const setableoperator_spec&) = delete;
  setableoperator_spec& operator=(const setableoperator_spec&) = delete;

  // "t<term>", after "i<entry>_" when there is more than one entry.
  void printvariablename(std::ostream& ostr, int subsid) const override;
  // The coefficient of the slot's term becomes value times the term's written phase.
  void set(double value, int subsid) override;
  using Setable::set;

  // One entry and no coefficient expression.
  bool isconstant() const;
  // The entry of the current calculation row (row modulo entries); entry 0 before the first
  // row. InternalError "setableoperator_spec::current" when empty.
  const korvex::productoperator_spec& current() const;

  bool constant_coefficients;
};

// Parses text (a sum, or "{" sums separated by "," "}") into a new object owned by the
// caller; coefficient expressions that vary become its variables; n > 1 entries declare n
// rows of array dimension 0. A parse that stops early is the input error "parsing of
// product operator list specification ("<text>") failed at: "<rest>"".
setableoperator_spec* parse_operator_list(const char* text, int flags);
// The same of the rest of the current directive line, which is then used up.
setableoperator_spec* parse_operator_list_line(int flags);

// A specification that leaves the registry when it is destroyed.
struct registered_spec_deleter {
  void operator()(korvex::productoperator_spec* spec) const;
};
using registered_operator_spec = std::unique_ptr<korvex::productoperator_spec, registered_spec_deleter>;

// One sum whose coefficients depend neither on fitted nor on arrayed variables; registered.
// A parse that stops early is the input error "parsing of product operator specification
// failed at: "<rest>"".
registered_operator_spec parse_product_operator(const char* text, int flags);

// The nucleus code of a label: input errors "Missing nucleus name" and "Nucleus name not
// recognised: <label> (should be 13C, 2H etc.)", or "... (the mass number comes first: 13C)"
// for a name such as C13.
size_t parse_nucleus(const char* label);

// The nuclei of the RF channels, in the order given by channels; their count is the number
// of channels.
std::vector<size_t>& rf_channel_nuclei();
// The channels directive: nucleus labels to the end of the line. Each must be a nucleus of
// the spin system not yet taken by another channel, and leaves the blocked-nuclei list:
// "RF channel <label> not present in spin system (or used twice)", status 3; "channels
// called before spin system" without spin system.
void parse_channels();

#endif
