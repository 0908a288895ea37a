// sim/pulseq/PulseGenerators.h: the pulse generator of every RF channel, made once the master
// object has its operator generator, the z-shift cache over the channels' Fz, the hand-over
// of a static Hamiltonian to the generators and the phase shift of a propagator.
#ifndef QARVEL_PULSEQ_PULSEGENERATORS_H
#define QARVEL_PULSEQ_PULSEGENERATORS_H

#include <cstddef>
#include <vector>

#include "korvex/BlockedMatrix"
#include "korvex/List"
#include "korvex/ListList"
#include "korvex/NMR/PulseGenerator"
#include "korvex/complex"
#include "korvex/smartptr"

class MasterObj;

// The generators of the channels (one per entry of nuclei, built last channel first, each
// with the verbose level and cache budget given, and with amplitudes(i) as its transient
// amplitude when amplitudes is not empty) and into S the sum of the channels' Fz (empty S
// at the start). Fz of a nucleus the system lacks: Failed "Fz: nucleus not present in spin
// system!", the generators made so far staying in the list.
template <class OpGen>
void build_pulse_generators(korvex::List<korvex::smartptr<korvex::PulseGenerator>>& generators,
                            korvex::ListList<double>& S, OpGen& opgen, const std::vector<size_t>& nuclei,
                            int verbose, korvex::simple_counter* budget,
                            const korvex::BaseList<double>& amplitudes);

// The generators of the RF channels, each with the transient amplitude of its channel, and
// the z-shift cache, once per run (for either kind of operator generator): a second call
// throws InternalError "re-entering ensure_pgens". From then on a static Hamiltonian handed
// over (hand_over_static_hamiltonian, sim/state/RunHooks.h) reaches the generators.
template <class OpGen>
void ensure_pgens(OpGen& opgen);

// The pulse programs' set-up over a master object just made, when there is a spin system:
// the default propagator flags fixed (setup_default_propagators) and, with RF channels, the
// generators over the master's operator generator (ensure_pgens). Its maker calls it.
void prepare_pulse_programs(const MasterObj& master);

// The generator of channel i (0-based): BadIndex "pulse_generator: bad channel index" for i
// not below the number of channels, Failed "pulse_generator: called before pulse generators
// created" before ensure_pgens.
korvex::PulseGenerator& pulse_generator(size_t i);
size_t pulse_generator_count();

// The cache of z rotations over the channels' Fz; Failed "smartptr: attempt to dereference
// null pointer" before ensure_pgens.
korvex::ZshiftCache& zshift_cache();

// U = D U D^dagger, D = exp(-i phase Fz) of the channels' Fz (phase in degrees).
void phase_shift(korvex::BlockedMatrix<korvex::complex>& U, double degrees);

// Gives the static system Hamiltonian to every generator, the last channel first.
void pulse_generators_Hsystem(const korvex::BlockedMatrix<korvex::complex>& H);
void pulse_generators_Hsystem(const korvex::BlockedMatrix<double>& H);

#endif
