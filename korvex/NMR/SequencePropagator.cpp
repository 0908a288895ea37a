// The sequence propagator handle of each Hamiltonian type.
#include "korvex/NMR/SequencePropagator"

namespace korvex {

namespace {

// Lets the single-channel constructors reuse the list form by presenting one sequence as a list of
// length one. The const_cast is needed because the list constructor takes a non-const pointer.
BaseList<Sequence> one_channel(const Sequence& sequence) {
  return BaseList<Sequence>(1, const_cast<Sequence*>(&sequence));
}

}  // namespace

// Generates two constructors for a Hamiltonian type H: one for a list of sequences, which
// allocates the typed propagator and hands it to MetaPropagator, and one for a single sequence,
// which delegates to the first. The period goes both to the typed propagator and to the handle.
#define KORVEX_SEQUENCE_HANDLE(H)                                                              \
  SequencePropagator::SequencePropagator(const H& hamiltonian,                                 \
                                         const BaseList<Sequence>& sequences, int verbose,     \
                                         int flags, double dt, double origin, double period,   \
                                         double tolerance)                                     \
      : MetaPropagator(new BaseSequencePropagator<H>(hamiltonian, sequences, verbose, flags,   \
                                                     dt, origin, period, tolerance),           \
                       period) {}                                                              \
  SequencePropagator::SequencePropagator(const H& hamiltonian, const Sequence& sequence,       \
                                         int verbose, int flags, double dt, double origin,     \
                                         double period, double tolerance)                      \
      : SequencePropagator(hamiltonian, one_channel(sequence), verbose, flags, dt, origin,     \
                           period, tolerance) {}

// A Hamiltonian type needs its own line here to get these constructors. The expansions are
// function definitions, so no semicolons follow.
KORVEX_SEQUENCE_HANDLE(BlockedSpinningHamiltonian<complex>)
KORVEX_SEQUENCE_HANDLE(BlockedSpinningHamiltonian<double>)
KORVEX_SEQUENCE_HANDLE(BlockedStaticHamiltonian<complex>)
KORVEX_SEQUENCE_HANDLE(BlockedStaticHamiltonian<double>)
KORVEX_SEQUENCE_HANDLE(BlockedDiagonalStaticHamiltonian)

#undef KORVEX_SEQUENCE_HANDLE

template <class H>
bool SequencePropagator::reassign_(const H& hamiltonian, const BaseList<Sequence>& sequences,
                                   int verbose, int flags, double dt, double origin, double period,
                                   double tolerance) {
  // The cast succeeds when the handle already holds a propagator for this Hamiltonian type.
  // Otherwise false is returned before anything is changed, and the caller can construct a new
  // handle instead.
  auto* held = dynamic_cast<BaseSequencePropagator<H>*>(&base_propagator());
  if (!held) return false;
  held->reassign(hamiltonian, sequences, verbose, flags, dt, origin, period, tolerance);
  // The handle keeps a period of its own beside the one given to the propagator, so both have to
  // be updated together.
  set_period(period);
  return true;
}

bool SequencePropagator::reassign(const BlockedSpinningHamiltonian<complex>& H,
                                  const BaseList<Sequence>& sequences, int verbose, int flags,
                                  double dt, double origin, double period, double tolerance) {
  return reassign_(H, sequences, verbose, flags, dt, origin, period, tolerance);
}

// Real and complex Hamiltonians lead to different propagator classes, so a handle built from the
// complex form returns false here.
bool SequencePropagator::reassign(const BlockedSpinningHamiltonian<double>& H,
                                  const BaseList<Sequence>& sequences, int verbose, int flags,
                                  double dt, double origin, double period, double tolerance) {
  return reassign_(H, sequences, verbose, flags, dt, origin, period, tolerance);
}

// Static Hamiltonians may leave out dt, which is passed on as 0.0. Mind the argument order: the
// fifth argument is origin here but dt in the full form.
SequencePropagator::SequencePropagator(const BlockedStaticHamiltonian<complex>& H,
                                       const BaseList<Sequence>& sequences, int verbose,
                                       int flags, double origin, double period,
                                       double tolerance)
    : SequencePropagator(H, sequences, verbose, flags, 0.0, origin, period, tolerance) {}

SequencePropagator::SequencePropagator(const BlockedStaticHamiltonian<double>& H,
                                       const BaseList<Sequence>& sequences, int verbose,
                                       int flags, double origin, double period,
                                       double tolerance)
    : SequencePropagator(H, sequences, verbose, flags, 0.0, origin, period, tolerance) {}

// The cast is to a reference, so a held propagator of another kind raises std::bad_cast rather
// than giving a null result.
BaseSequencePropagator_& SequencePropagator::sequence_propagator() const {
  return dynamic_cast<BaseSequencePropagator_&>(base_propagator());
}

void SequencePropagator::synchronisation_hint(double hint) {
  sequence_propagator().synchronisation_hint(hint);
}

// Unlike the synchronisation hint, partitioning is offered by the general propagator interface, so
// no cast is needed.
void SequencePropagator::partitioning(BaseList<matrix_partition> partitions) {
  base_propagator().partitioning(partitions);
}

}  // namespace korvex
