// Spin-order and coherence filters.
#include "sim/state/Filters.h"

#include <iostream>
#include <sstream>
#include <string>

#include "korvex/Exceptions"
#include "korvex/Warnings"
#include "korvex/list_print"
#include "sim/input/CheckFlags.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/Tokens.h"
#include "sim/input/Variable.h"
#include "sim/state/AcquisitionOperators.h"
#include "sim/state/CalculationOptions.h"
#include "sim/state/MasterObj.h"
#include "sim/state/NamedMatrices.h"
#include "sim/state/SpinsysState.h"

namespace {

// Built on the first call and never deleted, so the reference stays usable even while other
// statics are being destroyed at exit. The three functions below follow the same pattern.
ContextWarning<korvex::Failed>& overlap_warning() {
  static auto& w = *new ContextWarning<korvex::Failed>(
      "overlapping sets of spin indices in spin order specification - this may be an error (disable "
      "warning with -nochecks)",
      &program_warning_once, 3);
  return w;
}

ContextWarning<korvex::Failed>& coverage_warning() {
  static auto& w = *new ContextWarning<korvex::Failed>(
      "filter matrix defined without specifying coherences of all spins - may give unexpected results",
      &program_warning_once, 3);
  return w;
}

ThreadWarning<korvex::Failed>& blocked_zero_warning() {
  static auto& w = *new ThreadWarning<korvex::Failed>(
      "All zero filter matrix created. Filter matrices may not work as expected for blocked problems - try "
      "using -disable:mzblocking",
      &program_warning, 3);
  return w;
}

ThreadWarning<korvex::Failed>& zero_warning() {
  static auto& w = *new ThreadWarning<korvex::Failed>(
      "Filter matrix created that is all zero - probably not intended!", &program_warning_once, 3);
  return w;
}

// A spin list of 1-based numbers, made 0-based.
void read_spin_list(korvex::List<size_t>& spins, size_t n) {
  parse_unsigned_list(spins, 0, 0);
  for (size_t i = 0; i < spins.size(); ++i) {
    // The zero test must precede the subtraction, because an unsigned 0 would wrap to a huge
    // index. With n = 3, the list 1,3 becomes 0,2, while 0 or 4 is an input error.
    if (spins(i) == 0 || spins(i) > n)
      input_error("spin index (" + std::to_string(spins(i)) + ") out of range");
    spins(i) -= 1;
  }
}

// Both forms of parse_filter end here. The filter_def returned is a bare new object holding only
// the specification; its matrix is made later by update().
filter_def* finish(const char* name, const korvex::spinorder_spec& spec) {
  if (verbose & VER_PARSE) {
    parser_printcontext(std::cerr) << "parsed spin- / coherence- order specification to give matrix " << name
                                   << ": " << spec << '\n';
  }
  return new filter_def(spec);
}

// Reads the order list of one entry; Orders is int (coherences) or size_t (spin orders).
void read_orders(korvex::List<int>& orders) { parse_int_list(orders, 0); }
void read_orders(korvex::List<size_t>& orders) { parse_unsigned_list(orders, 0, 0); }

// Runs make, reporting a refusal of the library as an input error.
template <class F>
auto checked(F make) {
  try {
    return make();
  } catch (const korvex::MatrixException& error) {
    // input_error must not return here, since this path has no value to hand back.
    input_error(std::string("Couldn't create spin- / coherence- order specification: ") + error.message());
  }
}

// Order selects the read_orders overload, so coherences may be negative and spin orders may not.
// With total set, the arguments are not counted and one order list is read for the whole system.
template <class Order>
filter_def* parse_filter(const char* name, bool coherence, bool total) {
  const size_t n = spin_count();
  const size_t count = total ? 1 : parser_countarguments(true);
  korvex::List<Order> orders;
  if (count == 1) {
    read_orders(orders);
    return finish(name, checked([&] { return korvex::spinorder_spec(n, orders); }));
  }
  if (count % 2)
    input_error(
        "spin- / coherence- order filter must be specified as either <order list> (all spins) or as "
        "repeating pairs of <spin list> <order list>");
  korvex::spinorder_spec spec = checked([&] { return korvex::spinorder_spec(n, coherence); });
  korvex::List<size_t> spins;
  for (size_t pair = 0; pair < count / 2; ++pair) {
    // Spins come before orders because the arguments are consumed in sequence: four arguments make
    // two pairs, each a spin list followed by its order list.
    read_spin_list(spins, n);
    read_orders(orders);
    checked([&] {
      spec.add(spins, orders);
      return 0;
    });
  }
  // Only the paired form gets this far. Gaps in spin coverage are reported for coherence filters
  // alone, overlaps for both kinds.
  if (!nochecks) {
    if (spec.isoverlapping()) overlap_warning().raise();
    if (coherence && !spec.isfull()) coverage_warning().raise();
  }
  return finish(name, spec);
}

}  // namespace

filter_def* parse_coherence_filter(const char* name, bool total) { return parse_filter<int>(name, true, total); }

filter_def* parse_spinorder_filter(const char* name) { return parse_filter<size_t>(name, false, false); }

bool filter_reference_constant() { return start_operator_spec && start_operator_spec->isconstant(); }

// The density matrix takes precedence over sigma0 as the source of the block structure. With
// neither defined, the result is false if required is false, and an input error otherwise.
bool filter_def::update(bool required) {
  const korvex::BlockedOperator* reference = nullptr;
  const char* reference_name = nullptr;
  if (!global_density().empty()) {
    reference = &global_density();
    reference_name = "density";
  } else if (!global_sigma0().empty()) {
    reference = &global_sigma0();
    reference_name = "sigma0";
  } else {
    if (required) input_error("Can't construct filter matrix as neither density matrix nor start_operator is defined");
    return false;
  }
  const korvex::block_pattern& pattern = reference->pattern();
  // The filter depends on the block structure, not on the matrix values, so a density that changes
  // within the same pattern reuses it.
  if (filter_ && filter_pattern_.sameas(pattern)) return true;
  if (verbose & VER_GEN) {
    std::cout << (filter_ ? "Re-" : "") << "Building spin-order/coherence filter " << spec_ << " using "
              << reference_name << " structure\n";
  }
  if (!masterobjp || masterobjp->isperiodic() || !masterobjp->have_opgen())
    input_error("filter not implemented with periodic systems. Use -disable:periodic");
  // Built in a local first, so that a refusal by the library leaves the previous filter_ and its
  // pattern untouched.
  std::unique_ptr<korvex::BlockedFilter> made;
  try {
    made = std::make_unique<korvex::BlockedFilter>(masterobjp->opgen(), pattern, spec_);
  } catch (const korvex::MatrixException& error) {
    std::cerr << "Couldn't create filter matrix - " << error.message() << '\n';
    input_error("Re-try with -disable:mzblocking flag?");
  }
  filter_ = std::move(made);
  // Must change together with filter_: both the reuse test above and the one in mask() rely on
  // this pattern describing the current filter.
  filter_pattern_ = pattern;
  if (!nochecks && !filter_->any()) {
    if (pattern.hermitian)
      blocked_zero_warning().raise();
    else
      zero_warning().raise();
  }
  return true;
}

// Builds or refreshes the filter on demand. Fetch the reference again after any update(), which
// may replace the object behind it.
const korvex::BlockedFilter& filter_def::matrix() {
  if (!update(true)) throw korvex::Undefined("filter_def");
  return *filter_;
}

// Unlike matrix(), this never builds the filter: without one it returns an emptied mask.
const korvex::Matrix<bool>& filter_def::mask() {
  if (!filter_) {
    mask_.kill();
    return mask_;
  }
  // The full mask is expanded on first use and again once update() has adopted another pattern;
  // update() itself does not touch it.
  if (mask_.empty() || !mask_pattern_.sameas(filter_pattern_)) {
    filter_->full(mask_);
    mask_pattern_ = filter_pattern_;
  }
  return mask_;
}

// Counts the filter's own matrix and leaves out the expanded mask_. With one-byte bools, 16
// elements give {16, 16}.
korvex::memory_usage filter_def::usage() const {
  if (!filter_ || filter_->matrix().empty()) return {};
  const size_t n = filter_->matrix().elements();
  return {n, n * sizeof(bool)};
}

void filter_def::print(std::ostream& ostr) const {
  if (filter_)
    ostr << *filter_;
  else
    ostr << "<undefined here>\n";
}
