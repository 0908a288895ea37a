// sim/pulseq/ActionInversion.h: pulse180, an ideal 180-degree pulse on every spin of one
// nucleus, applied to the density matrix as a permutation of its elements.
//
//   pulse180 13C 90      a 180-degree y pulse on the carbons
//   pulse180 0           in a homonuclear system the nucleus may be left out
#ifndef QARVEL_PULSEQ_ACTIONINVERSION_H
#define QARVEL_PULSEQ_ACTIONINVERSION_H

#include <cstddef>
#include <iosfwd>

#include "korvex/NMR/BlockedOperator"
#include "korvex/NMR/InversionGenerator"
#include "sim/pulseq/ActionCommand.h"

class ActionInversion : public ActionCommand {
 public:
  // phase in degrees; the generator is shared and not owned.
  ActionInversion(size_t nucleus, korvex::InversionGenerator& generator, double phase)
      : nucleus_(nucleus), generator_(generator), phase_(phase) {}
  void set(double value, int) override { phase_ = value; }
  using ActionCommand::set;
  // "pulse180 ", the nucleus, a blank and the phase.
  std::ostream& print(std::ostream& ostr) const override;
  void exec(MasterObj& master, korvex::BlockedOperator& sigma, double& t) override;

 private:
  size_t nucleus_;
  korvex::InversionGenerator& generator_;
  double phase_;
  korvex::BlockedOperator scratch_;
};

// The generator of the nucleus for the master object's generator (the periodic form over a
// crystal generator), made on first use and shared by every pulse180 on that nucleus.
// InternalError "create_inversiongenerator" before the master object exists.
korvex::InversionGenerator& inversion_generator(size_t nucleus);

// The factory: pulse180 [<nucleus>] <phase>; without the nucleus the input error "can only
// omit nucleus type if system is homonuclear" unless it is.
ActionCommand* make_pulse180();
// "pulse180 [<nucleus>] <phase>": the phase is required ("Missing argument. Syntax: ...").
inline constexpr const char* pulse180_syntax = "pulse180 [<nucleus>] <phase>";

#endif
