// filter and scale.
#include "sim/pulseq/MaskDirectives.h"

#include <iostream>

#include "korvex/NMR/BlockedOperator"
#include "korvex/Warnings"
#include "sim/input/CheckFlags.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/Tokens.h"
#include "sim/input/Variable.h"
#include "sim/state/AcquisitionTiming.h"
#include "sim/state/Filters.h"
#include "sim/state/NamedMatrices.h"
#include "sim/state/PulseqSettings.h"

namespace {

// Carries out the filter and scale directives on the density matrix. The factories make_filter and
// make_scale read the arguments, look up the mask by name and return an action, whose exec does
// the work when the sequence runs. Actions refer to the mask rather than copy it, so it must
// outlive them. The physical plausibility warnings are raised while parsing, not in exec, and
// nochecks silences them.
ContextWarning<korvex::Failed>& unphysical_filter_warning() {
  static auto& w = *new ContextWarning<korvex::Failed>(
      "filter used with matrix that is not a coherence matrix filter which is not physical (disable "
      "warning with -nochecks)",
      &program_warning_once, 3);
  return w;
}

ContextWarning<korvex::Failed>& coherence_scale_warning() {
  static auto& w = *new ContextWarning<korvex::Failed>(
      "scale used with coherence filter matrix which is not very physical (disable warning with "
      "-nochecks)",
      &program_warning_once, 3);
  return w;
}

// The mask called name: "<name> is not a coherence mask" for a matrix of another kind.
filter_def& parse_mask(const char* name) {
  const matrixspec entry = find_named_matrix(name);
  if (entry.type != matrixspec::FILTER) input_error(std::string(name) + " is not a coherence mask");
  return entry.ascomplex();
}

}  // namespace

std::ostream& ActionFilter::print(std::ostream& ostr) const {
  ostr << "filter " << name_ << ' ';
  // Only a mask that is already built is updated before printing; printing does not start the
  // first build.
  if (verbose_general() && mask_.built()) mask_.update(false);
  mask_.print(ostr);
  return ostr;
}

void ActionFilter::exec(MasterObj&, korvex::BlockedOperator& sigma, double&) { sigma.apply(mask_.matrix()); }

void ActionScale::printvariablename(std::ostream& ostr, int) const { ostr << "scale"; }

std::ostream& ActionScale::print(std::ostream& ostr) const {
  ostr << "scale " << factor_;
  if (mask_) ostr << ' ' << name_;
  return ostr;
}

void ActionScale::exec(MasterObj&, korvex::BlockedOperator& sigma, double&) {
  if (mask_)
    sigma.scale(mask_->matrix(), factor_);
  else {
    sigma.matrix() *= factor_;
    // The product is written straight into the matrix, so a non-empty identity match is renewed
    // after the scaling, not before it.
    if (!sigma.identity_match().empty()) sigma.match_identity();
  }
}

ActionCommand* make_filter() {
  const char* name = parse_string(0);
  filter_def& mask = parse_mask(name);
  if (!nochecks && !mask.spec().coherence()) unphysical_filter_warning().raise();
  pulse_program_nontrivial = true;
  return new ActionFilter(name, mask);
}

ActionCommand* make_scale() {
  Variable link(15);
  const double factor = parse_double(&link, 0);
  // A factor linked to a variable can change after parsing through ActionScale::set, so the
  // settings record that the scale is not fixed.
  if (link.value_ptr) pulseq().scale_is_variable = true;
  const char* name = nullptr;
  filter_def* mask = nullptr;
  // Without a mask name both pointers stay null, and exec then scales the whole matrix.
  if (parser_haveargument()) {
    name = parse_string(0);
    mask = &parse_mask(name);
    // The test is the reverse of the one in make_filter: here a coherence mask is the unusual
    // choice.
    if (!nochecks && mask->spec().coherence()) coherence_scale_warning().raise();
  }
  pulse_program_nontrivial = true;
  return new ActionScale(factor, name, mask);
}
