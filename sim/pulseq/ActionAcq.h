// sim/pulseq/ActionAcq.h: acq in an indirect dimension, the evolution period of that
// dimension: increment k evolves the density matrix for k dwell times, free or under a
// fragment, from one accumulated propagator; the increment propagators are cached by
// residue when they repeat with the rotor and the RF. acqn, which acquires a number of
// direct points one dwell time apart, uses the same machinery.
//
//   par { ni 64   sw1 5000 }
//   pulseq {
//     acq          the t1 evolution (dimension 1)
//     acq          the direct acquisition
//   }
#ifndef QARVEL_PULSEQ_ACTIONACQ_H
#define QARVEL_PULSEQ_ACTIONACQ_H

#include <cstddef>
#include <iosfwd>
#include <vector>

#include "korvex/BlockedMatrix"
#include "korvex/List"
#include "sim/input/Tokens.h"
#include "korvex/complex"
#include "sim/pulseq/ActionCommand.h"

class CompSequenceBase;

// Bits of the acq and acqn flags.
enum : int { ACQ_PUTMATRIX = 1 };

class ActionAcq : public ActionCommand {
 public:
  // dimension: 0-based acquisition dimension (the direct one is the last). With a fragment of
  // duration 0 no spectral width is needed (one set warns "sw set with zero-duration
  // acquisition sequence") and the data are not true 2D; otherwise a width of 0 ends the run
  // ("Spectral width for dimension <n> has not been set", status 3).
  ActionAcq(CompSequenceBase* sequence, int flags, size_t dimension);

  // "acq (dimension <n>)", " (x<count>) " or " (aperiodic) ", the fragment's name and the
  // flags.
  std::ostream& print(std::ostream& ostr) const override;
  // Index -1, empty accumulated propagator, the synchronisation worked out again.
  void reset() override;
  // Empties the cache of increment propagators when the level is not 0 or the fragment was
  // rebuilt in the last pass.
  void flush(int level) override;
  // Row k of the dimension: sigma evolves for k dwell times and t advances by as much. The
  // index goes up by one from row to row, or back to 0 when an outer dimension moves on.
  // Input errors: "acq cannot be inside control / loop structure - did you mean to use acqn
  // or acqpoint?", "ActionAcq: out of order increment".
  void exec(MasterObj& master, korvex::BlockedOperator& sigma, double& t) override;
  korvex::memory_usage usage() const override;

  // The increment propagator of increment i from the start time s (cached by residue when
  // synchronised and the option cache allows) multiplied onto the accumulated one of the
  // current gamma angle.
  void increment(MasterObj& master, size_t i, double s);
  // sigma = U sigma U^dagger with the accumulated propagator U of the current gamma angle
  // (written to the log first with the putmatrix flag, when putmatrix is true).
  void apply(korvex::BlockedOperator& sigma, bool putmatrix);

  double sw() const;
  // The name of that width in the input: "sw", or "sw1" to "sw4".
  const char* width_name() const;
  double dwell() const;
  size_t length() const;
  size_t dimension() const { return dimension_; }
  CompSequenceBase* sequence() const { return sequence_; }
  int flags() const { return flags_; }

 private:
  // The count of dwell times after which the increments repeat (0: none) and the
  // synchronisation time, from the fragment's synchronisation time and duration, the rotor
  // period and the dwell time; under spinning the fragment's phase modulation is fitted to
  // the dwell time. Input error "Zero duration sequences incompatible with MAS".
  size_t set_synchronisation(double& synctime);
  // U from t1 to t2 under the fragment, or free.
  void propagator(MasterObj& master, korvex::BlockedMatrix<korvex::complex>& U, double t1, double t2) const;

  // The increments reached and their product, for one gamma angle: under spinning the
  // product over a rotor period depends on it, and the rows of an orientation run every
  // gamma angle in turn.
  struct accumulation {
    double rotor_phase = 0.0;
    int index = -1;
    korvex::BlockedMatrix<korvex::complex> U;
  };
  // The accumulation of the current gamma angle, made when new.
  accumulation& current();

  CompSequenceBase* sequence_;
  std::vector<double> transient_states_;
  size_t count_ = 0;
  size_t dimension_;
  int flags_;
  korvex::List<korvex::BlockedMatrix<korvex::complex>> cache_;
  korvex::List<double> cache_phases_;
  std::vector<accumulation> accumulated_;
  size_t used_ = 0;
  size_t reported_count_ = ~size_t(0);
  korvex::BlockedMatrix<korvex::complex> work_;
  korvex::BlockedMatrix<korvex::complex> product_;
};

// The flag table of acq and acqn: -putmatrix.
const flag_table& acq_flags();

#endif
