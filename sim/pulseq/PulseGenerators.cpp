// The pulse generators of the RF channels and the z-shift cache.
#include "sim/pulseq/PulseGenerators.h"

#include "korvex/Exceptions"
#include "korvex/NMR/CrystalOpGenerator"
#include "korvex/NMR/SpinOpGenerator"
#include "sim/input/ProgramServices.h"
#include "sim/pulseq/SequencePropagation.h"
#include "sim/pulseq/Transients.h"
#include "sim/state/MasterObj.h"
#include "sim/state/OperatorSpecs.h"
#include "sim/state/PulseqSettings.h"
#include "sim/state/RunHooks.h"
#include "sim/state/SpinsysState.h"

namespace {

// Holds one pulse generator per RF channel and a cache of z rotations, both in function statics
// shared by the whole run. prepare_pulse_programs chooses the master's operator generator, and
// ensure_pgens uses it to fill the list, set the Hamiltonian hooks and build the cache from the
// summed Fz. From then on pulse_generators_Hsystem passes each static Hamiltonian to all
// generators, while pulse_generator and phase_shift serve the sequences. The set-up has to come
// before either of these is used, except for a phase shift of an empty propagator.
korvex::List<korvex::smartptr<korvex::PulseGenerator>>& generators() {
  static auto& list = *new korvex::List<korvex::smartptr<korvex::PulseGenerator>>;
  return list;
}

korvex::smartptr<korvex::ZshiftCache>& zshift_holder() {
  // Allocated at first use and never deleted, so the holder stays usable while other static
  // objects are destroyed at exit.
  static auto& holder = *new korvex::smartptr<korvex::ZshiftCache>;
  return holder;
}

int general_level() { return verbose_general() ? verbose_level : 0; }

}  // namespace

template <class OpGen>
void build_pulse_generators(korvex::List<korvex::smartptr<korvex::PulseGenerator>>& list,
                            korvex::ListList<double>& S, OpGen& opgen, const std::vector<size_t>& nuclei,
                            int verbose, korvex::simple_counter* budget,
                            const korvex::BaseList<double>& amplitudes) {
  const size_t n = nuclei.size();
  list.resize(static_cast<long>(n));
  // The test comes before the decrement, so the unsigned index runs n-1 down to 0 and an empty
  // list of nuclei skips the loop.
  for (size_t i = n; i-- > 0;) {
    auto* generator = new korvex::PulseGenerator(opgen, nuclei[i], verbose, budget);
    // The list owns the generator before the calls below, which may throw, so a failure leaks
    // nothing.
    list(i).reset(generator);
    if (!amplitudes.empty()) generator->transients(amplitudes(i));
    // Adds this channel's Fz to S, which therefore holds the sum over the channels once the loop
    // ends.
    opgen.Fz(S, nuclei[i]);
  }
}

// The template's body is in this source file, so both kinds of operator generator are instantiated
// here for callers elsewhere to link.
template void build_pulse_generators(korvex::List<korvex::smartptr<korvex::PulseGenerator>>&,
                                     korvex::ListList<double>&, korvex::SpinOpGenerator&,
                                     const std::vector<size_t>&, int, korvex::simple_counter*,
                                     const korvex::BaseList<double>&);
template void build_pulse_generators(korvex::List<korvex::smartptr<korvex::PulseGenerator>>&,
                                     korvex::ListList<double>&, korvex::CrystalOpGenerator&,
                                     const std::vector<size_t>&, int, korvex::simple_counter*,
                                     const korvex::BaseList<double>&);

template <class OpGen>
void ensure_pgens(OpGen& opgen) {
  static bool run = false;
  if (run) throw korvex::InternalError("re-entering ensure_pgens");
  run = true;
  // The type of each hook picks the matching overload, real here and complex on the next line. A
  // Hamiltonian arriving before the list is filled would find no generators and do nothing.
  real_hamiltonian_hook = pulse_generators_Hsystem;
  complex_hamiltonian_hook = pulse_generators_Hsystem;
  static const int verbose = general_level();
  korvex::ListList<double> S;
  const korvex::List<double> amplitudes = transient_amplitudes();
  build_pulse_generators(generators(), S, opgen, rf_channel_nuclei(), verbose, &global_cache(), amplitudes);
  // Must follow build_pulse_generators, which fills S.
  zshift_holder().reset(new korvex::ZshiftCache(S, verbose_general() && verbose_level > 1));
}

template void ensure_pgens(korvex::SpinOpGenerator&);
template void ensure_pgens(korvex::CrystalOpGenerator&);

void prepare_pulse_programs(const MasterObj& master) {
  if (!have_spin_system()) return;
  setup_default_propagators();
  // Without RF channels the default propagators are still set up; only the generators and the
  // z-shift cache are left out.
  if (rf_channel_nuclei().empty()) return;
  if (master.have_opgen())
    ensure_pgens(master.opgen());
  else
    ensure_pgens(master.crystal_opgen());
}

korvex::PulseGenerator& pulse_generator(size_t i) {
  const korvex::List<korvex::smartptr<korvex::PulseGenerator>>& list = generators();
  // Tested against the channel count rather than the list, so a bad index is reported as such even
  // before the generators exist. With three channels, 0 to 2 pass.
  if (i >= rf_channel_nuclei().size())
    throw korvex::BadIndex("pulse_generator: bad channel index", i, rf_channel_nuclei().size());
  if (list.empty()) throw korvex::Failed("pulse_generator: called before pulse generators created");
  return *list(i);
}

size_t pulse_generator_count() { return generators().size(); }

korvex::ZshiftCache& zshift_cache() { return *zshift_holder(); }

void phase_shift(korvex::BlockedMatrix<korvex::complex>& U, double degrees) {
  // An empty propagator is the identity (nothing evolved), which a phase shift leaves as it is.
  if (U.empty()) return;
  // The factor is pi/180, as the cache takes radians: 90 degrees becomes about 1.5708.
  zshift_cache()(U, degrees * 0.017453292519943295);
}

void pulse_generators_Hsystem(const korvex::BlockedMatrix<korvex::complex>& H) {
  korvex::List<korvex::smartptr<korvex::PulseGenerator>>& list = generators();
  // Two separate passes: every generator is reset before the first one receives the new H.
  for (size_t i = list.size(); i-- > 0;) list(i)->reset();
  for (size_t i = list.size(); i-- > 0;) list(i)->Hsystem(H);
}

// The generators take complex matrices only, so the real Hamiltonian is widened first, with a
// fresh copy for each generator.
void pulse_generators_Hsystem(const korvex::BlockedMatrix<double>& H) {
  korvex::List<korvex::smartptr<korvex::PulseGenerator>>& list = generators();
  for (size_t i = list.size(); i-- > 0;) list(i)->reset();
  for (size_t i = list.size(); i-- > 0;) {
    korvex::BlockedMatrix<korvex::complex> copy;
    // A spin system without interactions has no Hamiltonian: the pulses act alone.
    if (H.empty()) {
      list(i)->Hsystem(copy);
      continue;
    }
    // Gives copy the block structure of H, so that row() runs over the same elements in both and a
    // single index k serves for all blocks.
    copy.create_like(H);
    const korvex::BaseList<double> source = H.row();
    korvex::BaseList<korvex::complex> target = copy.row();
    for (size_t k = 0; k < source.size(); ++k) target(k) = korvex::complex(source(k));
    list(i)->Hsystem(copy);
  }
}
