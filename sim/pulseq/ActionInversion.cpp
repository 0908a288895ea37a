// pulse180 and the inversion generators of the nuclei.
#include "sim/pulseq/ActionInversion.h"

#include <map>
#include <numbers>
#include <ostream>

#include "korvex/Exceptions"
#include "korvex/NMR/nuclei"
#include "sim/input/Parser.h"
#include "sim/input/Tokens.h"
#include "sim/input/Variable.h"
#include "sim/state/AcquisitionTiming.h"
#include "sim/state/MasterObj.h"
#include "sim/state/OperatorSpecs.h"
#include "sim/state/SpinsysState.h"

namespace {

// Builds pulse180 directives and applies them to the density matrix. The factory settles the
// nucleus, takes that nucleus's generator from a map filled on demand, and only then parses the
// phase. At run time exec has the generator write the inverted matrix into a scratch operator and
// puts the result back into sigma. A generator is built from the master object and the spin
// system, so both must exist before the first directive is parsed.
korvex::InversionGenerator* create_inversiongenerator(size_t nucleus) {
  const spinsys_state& state = spinsys();
  if (!masterobjp || !state.system) throw korvex::InternalError("create_inversiongenerator");
  const korvex::CrystalStructure single_cell;
  const korvex::CrystalStructure& crystal = state.crystal ? *state.crystal : single_cell;
  if (masterobjp->have_crystal_opgen())
    return new korvex::InversionGenerator(masterobjp->crystal_opgen(), *state.system, crystal, nucleus);
  if (!masterobjp->have_opgen()) throw korvex::InternalError("create_inversiongenerator");
  return new korvex::InversionGenerator(masterobjp->opgen(), *state.system, crystal, nucleus);
}

}  // namespace

korvex::InversionGenerator& inversion_generator(size_t nucleus) {
  static auto& generators = *new std::map<size_t, korvex::InversionGenerator*>;
  // Indexing inserts a null pointer for a new nucleus. If creation throws, the entry stays null
  // and the next call tries again.
  korvex::InversionGenerator*& generator = generators[nucleus];
  if (!generator) generator = create_inversiongenerator(nucleus);
  return *generator;
}

std::ostream& ActionInversion::print(std::ostream& ostr) const {
  return ostr << "pulse180 " << korvex::nucleus_label(nucleus_) << ' ' << phase_;
}

void ActionInversion::exec(MasterObj&, korvex::BlockedOperator& sigma, double&) {
  // After acq the density matrix is spent: nothing is left to invert.
  if (sigma.empty()) return;
  // phase_ is kept in degrees, as typed and as set delivers it: 90 reaches the generator as pi/2.
  generator_.apply(scratch_, sigma, phase_ * std::numbers::pi / 180.0);
  // The pulse may turn the coherence of the blocks around: only like structures swap.
  if (scratch_.pattern().sameas(sigma.pattern()))
    sigma.swap(scratch_);
  else
    sigma = scratch_;
}

ActionCommand* make_pulse180() {
  size_t nucleus;
  // Two or more arguments mean the nucleus comes first. With fewer, spin 0 can speak for the whole
  // system because the system must be homonuclear.
  if (parser_countarguments(false) >= 2) {
    nucleus = parse_nucleus(parse_string(0));
  } else {
    const korvex::spin_system* system = spinsys().system;
    if (!system) throw korvex::InternalError("create_inversiongenerator");
    if (!system->ishomonuclear()) input_error("can only omit nucleus type if system is homonuclear");
    nucleus = system->spin(0).nucleus();
  }
  korvex::InversionGenerator& generator = inversion_generator(nucleus);
  if (!parser_haveargument()) input_error(std::string("Missing argument. Syntax: ") + pulse180_syntax);
  Variable link(4);
  const double phase = parse_double(&link, 0);
  pulse_program_nontrivial = true;
  return new ActionInversion(nucleus, generator, phase);
}
