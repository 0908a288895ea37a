// The spectrum meta-object: for each propagator source its lines reproduce the FID of the
// matching FID meta-object, blocked and unblocked, with and without mz symmetry; the order of
// the lines, their mirrors and weights through a calculator that lists chosen lines; the
// eigenvalue restriction, the identity warning and the refusals.
#include "korvex/NMR/RawMetaSpectrum"

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/NMR/RawMetaFID"
#include "korvex/NMR/SequencePropagator"
#include "korvex/NMR/nuclei"
#include "korvex/NMR/spin_system"
#include "../contents_testing.h"
#include "../list_testing.h"
#include "../stream_testing.h"
#include "hamiltonian_testing.h"
#include "meta_fid_testing.h"
#include "periodic_spectrum_testing.h"
#include "static_fid_testing.h"

namespace korvex {
namespace RawMetaSpectrum_test {

using namespace hamiltonian_testing;
using testing::Capture;
using testing::expect_refusals;
using testing::Line;
using testing::list_of;
using testing::listing;
using testing::synthesise;

using TensorStore = HamiltonianStore<Tensor<complex>>;
using RealStore = HamiltonianStore<double>;
// Keys that tell the interactions in one store apart: each set or set_coupling call below names
// one of them.
constexpr std::size_t shift = 1, dipole = 2, J = 3;
const std::size_t ms_H = labeltonuc("1H");

// The sum of one single-spin operator over the given spins.
BlockedOperator sum_op(const SpinOpGenerator& gen, std::vector<std::size_t> spins, char letter) {
  // The first spin starts the sum and the loop adds the rest from index 1, so spins must hold at
  // least one entry; {0} gives a plain single-spin operator.
  BlockedOperator op(gen, operator_spec(spins[0], letter));
  for (std::size_t k = 1; k < spins.size(); k++)
    op += BlockedOperator(gen, operator_spec(spins[k], letter));
  return op;
}

// Re of each point: the signal of sigma0 = F_x detected with itself is the real part of its
// signal detected with F_- or F_+.
List<complex> real_part(const List<complex>& fid) {
  List<complex> re(long(fid.size()), complex(0.0));
  // The imaginary part is dropped point by point, so the result has the length of fid and can be
  // compared with it directly.
  for (std::size_t k = 0; k < fid.size(); k++) re(k) = complex(fid(k).re);
  return re;
}

// Largest modulus among the amplitudes. Converting to complex first lets one body serve both real
// and complex lines; an empty list gives 0, so a lower bound on the result also fails when there
// are no lines.
template <class T>
double largest(const std::vector<Line<T>>& lines) {
  double most = 0.0;
  for (const Line<T>& l : lines) most = std::max(most, abs(complex(l.amplitude)));
  return most;
}

// ---- static sources: a 1H-13C J doublet with shifts (diagonal in the product basis)

struct StaticDoublet {
  // gen is built from sys, so sys has to stay declared before it: members are initialised in order
  // of declaration.
  spin_system sys = labelled_system({"1H", "13C"});
  // Blocks by 1H mz alone: the four product states fall into two blocks of two, each holding both
  // 13C states.
  SpinOpGenerator gen{sys, list_of<std::size_t>({ms_H}), 0};
  TensorStore store{2};
  StaticDoublet() {
    // The two shift tensors are turned by different angles, so their principal axes do not
    // coincide and neither spin can stand in for the other unnoticed.
    store.set(shift, 0, rotate(shift_tensor(1200.0, 3000.0, 0.4), Euler(0.3, 0.7, 0.1)));
    store.set(shift, 1, rotate(shift_tensor(-500.0, 6000.0, 0.2), Euler(1.1, 0.2, 0.5)));
    Tensor<complex> j(0, 0);
    store.set_coupling(J, 0, 1, j, 140.0);
  }
  // Each call uses the same crystal orientation, so Hamiltonians built from separate calls hold
  // the same numbers and their signals may be compared.
  RealStore real() const { return RealStore(store, Euler(0.4, 1.0, 2.0), false); }
};

// 50 us between points; 64 points cover 3.2 ms.
constexpr double dwell = 1.0 / 20000.0;
constexpr std::size_t static_points = 64;

// Reference signal from the FID meta-object, with one observation per dwell starting at time 0. It
// takes the same source as the spectrum under test, so a difference points to the lines and not to
// the Hamiltonian.
template <class P>
List<complex> static_fid(P& H, const BlockedOperator& sigma0, const BlockedOperator& detect) {
  RawMetaFID<P, StaticFID_H> meta(StaticFID_H(), H, 1, sigma0, detect, 0.0, dwell, 0);
  // Filled with zeros because add accumulates into the list with the given scale. view has to
  // share the storage of fid, or the returned list would stay zero.
  List<complex> fid(long(static_points), complex(0.0));
  BaseList<complex> view(fid);
  meta.add(view, complex(1.0));
  return fid;
}

// Builds a spectrum meta-object and walks it to the end. The line type follows
// metaspectrum_form<S>: real amplitudes for StaticSpectrumED, complex ones for StaticSpectrum.
// Forms that take sigma0 alone must be given an empty BlockedOperator as detect.
template <class P, class S>
std::vector<Line<typename metaspectrum_form<S>::amplitude>> meta_lines(
    P& H, const S& proto, int nobs, const BlockedOperator& sigma0, const BlockedOperator& detect,
    double t2, int verbose = 0) {
  RawMetaSpectrum<P, S> meta(proto, H, nobs, sigma0, detect, 0.0, t2, verbose);
  return listing<typename metaspectrum_form<S>::amplitude>(meta);
}

// Checks one source twice: the lines for separate sigma0 and detect against the FID, then the
// lines of sigma0 detected with itself against the real part of that same FID.
template <class P>
void check_static_source(P& H, const SpinOpGenerator& gen, const char* name, char letter) {
  SCOPED_TRACE(std::string(name) + " detect " + letter);
  const BlockedOperator sigma0 = sum_op(gen, {0}, 'x'), detect = sum_op(gen, {0}, letter);
  const auto two = meta_lines(H, StaticSpectrum(), 1, sigma0, detect, dwell);
  // An empty list would synthesise to a zero signal; stopping here gives a clearer failure than a
  // large difference.
  ASSERT_FALSE(two.empty());
  EXPECT_LT(
      testing::fid_difference(synthesise(two, dwell, static_points), static_fid(H, sigma0, detect)),
      1e-9);
  // sigma0 = I_x alone, detected with itself: Tr(I_x I_x(t)) = Re Tr(I_-+ I_x(t)).
  const auto one = meta_lines(H, StaticSpectrumED(), 1, sigma0, BlockedOperator(), dwell);
  ASSERT_FALSE(one.empty());
  const List<complex> expected = real_part(static_fid(H, sigma0, detect));
  EXPECT_LT(testing::fid_difference(synthesise(one, dwell, static_points), expected), 1e-9);
  // I_x has eigenvalues +1/2 and -1/2, so its square is 1/4 in each of the four states and the
  // trace is 4 x 1/4 = 1. This fixes the absolute scale, which comparing two signals with each
  // other would not.
  EXPECT_NEAR(expected(0).re, 1.0, 1e-12) << "Tr(I_x I_x) over four states";
}

// The three Hamiltonian classes get identical numbers and differ in storage and in how they are
// diagonalised. Detecting with '-' and then '+' selects coherences of opposite sign, so a wrong
// sign of frequency cannot cancel out.
TEST(RawMetaSpectrum, StaticSourcesReproduceTheFID) {
  const StaticDoublet d;
  BlockedStaticHamiltonian<double> real(d.gen, d.real());
  BlockedStaticHamiltonian<complex> cplx(d.gen, d.real());
  BlockedDiagonalStaticHamiltonian diagonal(d.gen, d.real());
  for (const char letter : {'-', '+'}) {
    check_static_source(real, d.gen, "real Hamiltonian", letter);
    check_static_source(cplx, d.gen, "complex Hamiltonian", letter);
    check_static_source(diagonal, d.gen, "diagonal Hamiltonian", letter);
  }
}

// The same signal whatever the blocking: one block of four states, or blocks by 1H mz; and
// for a homonuclear pair (no shifts) with mz symmetry folding the blocks.
TEST(RawMetaSpectrum, BlockingAndMzSymmetryChangeNothing) {
  const StaticDoublet d;
  // An empty list of nuclei means no blocking, which leaves one block of four states.
  const SpinOpGenerator unblocked{d.sys, List<std::size_t>(), 0};
  BlockedStaticHamiltonian<double> blocked_H(d.gen, d.real()), unblocked_H(unblocked, d.real());
  const auto blocked = meta_lines(blocked_H, StaticSpectrum(), 1, sum_op(d.gen, {0}, 'x'),
                                  sum_op(d.gen, {0}, '-'), dwell);
  const auto whole = meta_lines(unblocked_H, StaticSpectrum(), 1, sum_op(unblocked, {0}, 'x'),
                                sum_op(unblocked, {0}, '-'), dwell);
  // The signals are compared and not the lines, since the two walks may list their lines in a
  // different order or number.
  EXPECT_LT(testing::fid_difference(synthesise(blocked, dwell, static_points),
                                    synthesise(whole, dwell, static_points)),
            1e-9);

  const spin_system four{4, spin("1H")};
  TensorStore store(4);
  // Rows are {spin, spin, coupling}, with the indices held as doubles and cast back below. The six
  // rows cover each pair of the four spins once.
  const double couplings[][3] = {{0, 1, -9000.0}, {1, 2, -5000.0}, {0, 2, -2000.0},
                                 {2, 3, -7000.0}, {0, 3, -1500.0}, {1, 3, -3000.0}};
  // The angles depend on the indices, so no two pairs share an orientation: pair (1,2) gets
  // Euler(1.4, 2.9, 0).
  for (const auto& c : couplings)
    store.set_coupling(dipole, std::size_t(c[0]), std::size_t(c[1]),
                       rotate(axial(c[2]), Euler(0.4 + c[0], 0.9 + c[1], 0.0)), 0.0);
  const RealStore at(store, Euler(0.2, 0.6, 1.0), false);
  Capture err(std::cerr);  // F- has an odd number of blocks in the folded half
  const SpinOpGenerator plain{four, list_of<std::size_t>({ms_H}), 0};
  const SpinOpGenerator folded{four, list_of<std::size_t>({ms_H}),
                               SpinOpGeneratorBase::mzsymmetry_flag};
  // Both Hamiltonians come from the same numbers; they differ only in whether blocks of opposite
  // mz are folded together.
  BlockedStaticHamiltonian<double> plain_H(plain, at), folded_H(folded, at);
  for (const bool ed : {false, true}) {
    SCOPED_TRACE(ed ? "one operator" : "two operators");
    // The one-operator form has real amplitudes and the two-operator form complex ones, hence
    // separate lists for the two passes.
    std::vector<Line<double>> plain_ed, folded_ed;
    std::vector<Line<complex>> plain_two, folded_two;
    const BlockedOperator none;
    if (ed) {
      plain_ed =
          meta_lines(plain_H, StaticSpectrumED(), 1, sum_op(plain, {0, 1, 2, 3}, 'x'), none, dwell);
      folded_ed = meta_lines(folded_H, StaticSpectrumED(), 1, sum_op(folded, {0, 1, 2, 3}, 'x'),
                             none, dwell);
      EXPECT_LT(testing::fid_difference(synthesise(plain_ed, dwell, static_points),
                                        synthesise(folded_ed, dwell, static_points)),
                1e-9);
      // Equal signals would also result if folding had no effect. A shorter list shows that lines
      // of the folded walk really stand for their mirrors as well.
      EXPECT_LT(folded_ed.size(), plain_ed.size());
    } else {
      const BlockedOperator plain_x = sum_op(plain, {0, 1, 2, 3}, 'x');
      const BlockedOperator folded_x = sum_op(folded, {0, 1, 2, 3}, 'x');
      const BlockedOperator plain_minus = sum_op(plain, {0, 1, 2, 3}, '-');
      const BlockedOperator folded_minus = sum_op(folded, {0, 1, 2, 3}, '-');
      plain_two = meta_lines(plain_H, StaticSpectrum(), 1, plain_x, plain_minus, dwell);
      folded_two = meta_lines(folded_H, StaticSpectrum(), 1, folded_x, folded_minus, dwell);
      EXPECT_LT(testing::fid_difference(synthesise(plain_two, dwell, static_points),
                                        synthesise(folded_two, dwell, static_points)),
                1e-9);
      // Also holds the folded lines against the FID meta-object run on the same folded generator,
      // so the two kinds of meta-object must treat the mirrored blocks alike.
      EXPECT_LT(testing::fid_difference(synthesise(folded_two, dwell, static_points),
                                        static_fid(folded_H, folded_x, folded_minus)),
                1e-9);
      // Guards against a vacuous pass: two walks that both listed nothing, or only negligible
      // lines, would agree perfectly.
      EXPECT_GT(largest(plain_two), 0.1);
    }
  }
}

// Mz symmetry with an odd number of spins (the middle pair of a one-quantum walk is its
// own mirror) and even (the middle block of a zero-quantum walk is), and operators odd
// under mz inversion (y, z): the lines give the FID of the unfolded walk.
TEST(RawMetaSpectrum, MzSymmetryOddAndEvenSpinCounts) {
  // Keeps what the folded walks write to std::cerr out of the test output; the text is not checked
  // here.
  Capture err(std::cerr);
  for (std::size_t spins : {3, 4, 5}) {
    const spin_system sys{spins, spin("1H")};
    const RealStore store = meta_fid_testing::network(spins, false);
    const SpinOpGenerator plain{sys, list_of<std::size_t>({ms_H}), 0};
    const SpinOpGenerator folded{sys, list_of<std::size_t>({ms_H}),
                                 SpinOpGeneratorBase::mzsymmetry_flag};
    BlockedStaticHamiltonian<double> plain_H(plain, store), folded_H(folded, store);
    // The indices 0 to spins - 1, for operators summed over the whole system.
    std::vector<std::size_t> all(spins);
    for (std::size_t k = 0; k < spins; k++) all[k] = k;
    struct Case {
      std::vector<std::size_t> sigma0_spins;
      char sigma0;
      std::vector<std::size_t> detect_spins;
      char detect;
    };
    // 'x', 'y', '+' and '-' change mz by one, while 'z' keeps it, so the third case walks the
    // diagonal blocks. The last two cases prepare spin 0 and detect spin 1: their trace at time
    // zero is 0, so a signal arises only through the coupling between spins.
    const Case cases[] = {{all, 'x', all, '-'}, {all, 'y', all, '+'}, {{0}, 'z', {1}, 'z'},
                          {{0}, 'x', {1}, '+'}};
    for (const Case& c : cases) {
      const std::string name = std::to_string(spins) + " spins " + c.sigma0 + "/" + c.detect;
      const auto folded_lines = meta_lines(
          folded_H, StaticSpectrum(), 1, sum_op(folded, c.sigma0_spins, c.sigma0),
          sum_op(folded, c.detect_spins, c.detect), dwell);
      // The reference comes from the unfolded generator, so one comparison covers both the folding
      // and the step from lines to signal.
      const List<complex> expected =
          static_fid(plain_H, sum_op(plain, c.sigma0_spins, c.sigma0),
                     sum_op(plain, c.detect_spins, c.detect));
      EXPECT_LT(testing::fid_difference(synthesise(folded_lines, dwell, static_points), expected),
                1e-9)
          << name;
    }
  }
}

// ---- spinning sources

constexpr double speed = 5000.0;
// 200 us.
constexpr double rotor_period = 1.0 / speed;
// Points per rotor period, one every 12.5 us. The periodic and inhomogeneous forms get this as
// nobs; the gamma forms get it in their constructor.
constexpr std::size_t observations = 16;
// Passed as nobs to the gamma forms; 32 is twice the 16 observations.
constexpr std::size_t gammas = 32;

// Two spins with shifts and a dipolar coupling. The flag changes just the size of the coupling;
// whether the pair is really homonuclear is decided by the spin system the caller uses.
TensorStore spinning_store(bool homonuclear) {
  TensorStore store(2);
  store.set(shift, 0, rotate(shift_tensor(300.0, 2500.0, 0.3), Euler(0.1, 0.5, 0.9)));
  store.set(shift, 1, rotate(shift_tensor(-900.0, 4000.0, 0.7), Euler(1.0, 1.4, 0.2)));
  store.set_coupling(dipole, 0, 1,
                     rotate(axial(homonuclear ? -3000.0 : -7000.0), Euler(0.4, 0.9, 0.0)), 0.0);
  return store;
}

// The signal runs over 4 x 16 = 64 points, that is four rotor periods (800 us), while the
// meta-object is given one period. The later points therefore test that the evolution is carried
// on correctly from period to period.
template <class F, class P>
List<complex> spinning_fid(P& source, const F& proto, int nobs, const BlockedOperator& sigma0,
                           const BlockedOperator& detect) {
  RawMetaFID<P, F> meta(proto, source, nobs, sigma0, detect, 0.0, rotor_period, 0);
  List<complex> fid(long(4 * observations), complex(0.0));
  BaseList<complex> view(fid);
  meta.add(view, complex(1.0));
  return fid;
}

// Synthesises the lines at the spacing used by spinning_fid, 200 us / 16 = 12.5 us, and returns
// the difference of the two signals for the caller to bound.
template <class T>
double against(const std::vector<Line<T>>& lines, const List<complex>& fid) {
  // EXPECT and not ASSERT: the fatal form returns without a value and so cannot be used in a
  // function that returns a double.
  EXPECT_FALSE(lines.empty());
  return testing::fid_difference(
      synthesise(lines, rotor_period / double(observations), 4 * observations), fid);
}

TEST(RawMetaSpectrum, SpinningSourcesReproduceTheFID) {
  const RotorInfo rotor{2, magic_angle};
  for (const char letter : {'-', '+'}) {
    SCOPED_TRACE(std::string("detect ") + letter);
    {
      SCOPED_TRACE("homonuclear pair, homogeneous propagation");
      const spin_system sys = labelled_system({"1H", "1H"});
      const SpinOpGenerator gen{sys, list_of<std::size_t>({ms_H}), 0};
      const BlockedSpinningHamiltonian<complex> H(gen, spinning_store(true), rotor,
                                                  BlockedMatrix<complex>(), speed, 0.3);
      // The last argument is 200 us / 64 = 3.125 us, a quarter of the spacing between
      // observations, so four such intervals fit exactly between two points.
      MetaPropagator source(H, 0, 0, rotor_period / 64);
      const BlockedOperator sigma0 = sum_op(gen, {0, 1}, 'x'), detect = sum_op(gen, {0, 1}, letter);
      const BlockedOperator none;
      // In the gamma forms N goes to the prototype and G takes the place of nobs; swapping them
      // would ask for 32 points per period, against the 16 that the comparison assumes.
      const int N = int(observations), G = int(gammas);
      EXPECT_LT(against(meta_lines(source, PeriodicSpectrum(), N, sigma0, detect, rotor_period),
                        spinning_fid(source, PeriodicFID(), N, sigma0, detect)),
                1e-9);
      EXPECT_LT(
          against(meta_lines(source, GammaPeriodicSpectrum(N), G, sigma0, detect, rotor_period),
                  spinning_fid(source, GammaPeriodicFID(N), G, sigma0, detect)),
          1e-9);
      // sigma0 alone, detected with itself: the real part of the signal detected with F-.
      EXPECT_LT(
          against(meta_lines(source, GammaPeriodicSpectrumED(N), G, sigma0, none, rotor_period),
                  real_part(spinning_fid(source, GammaPeriodicFID(N), G, sigma0, detect))),
          1e-9);
      // PeriodicSpectrum accepts an empty detect operator and then detects sigma0 with itself,
      // whereas StaticSpectrum refuses one and leaves that case to a separate class.
      EXPECT_LT(against(meta_lines(source, PeriodicSpectrum(), N, sigma0, none, rotor_period),
                        real_part(spinning_fid(source, PeriodicFID(), N, sigma0, detect))),
                1e-9);
    }
    {
      SCOPED_TRACE("1H-13C pair, inhomogeneous propagation");
      const spin_system sys = labelled_system({"1H", "13C"});
      const SpinOpGenerator gen{sys, list_of<std::size_t>({ms_H}), 0};
      const BlockedDiagonalSpinningHamiltonian H(gen, spinning_store(false), rotor, speed, 0.3);
      // The Hamiltonians at different rotor angles are diagonal and so commute with each other;
      // 0.0 stands here where the homogeneous pair needed an interval.
      MetaPropagator source(H, 0, 0, 0.0);
      const BlockedOperator sigma0 = sum_op(gen, {0}, 'x'), detect = sum_op(gen, {0}, letter);
      const BlockedOperator none;
      const int N = int(observations), G = int(gammas);
      EXPECT_LT(
          against(meta_lines(source, InhomogeneousSpectrum(), N, sigma0, detect, rotor_period),
                  spinning_fid(source, InhomogeneousFID(), N, sigma0, detect)),
          1e-9);
      EXPECT_LT(against(meta_lines(source, GammaInhomogeneousSpectrum(N), G, sigma0, detect,
                                   rotor_period),
                        spinning_fid(source, GammaInhomogeneousFID(N), G, sigma0, detect)),
                1e-9);
      EXPECT_LT(
          against(
              meta_lines(source, GammaInhomogeneousSpectrumED(N), G, sigma0, none, rotor_period),
              real_part(spinning_fid(source, GammaInhomogeneousFID(N), G, sigma0, detect))),
          1e-9);
    }
  }
}

// Free evolution under a static Hamiltonian through a sequence propagator: the static
// spectra over one dwell, the periodic ones over nobs dwells, against the FID meta-objects.
TEST(RawMetaSpectrum, SequenceSourceReproducesTheFID) {
  // 20 points at 110 us. With five observations per period, T is 550 us and the signal spans four
  // periods.
  const double step = 1.1e-4;
  const std::size_t n = 20;
  const int nobs = 5;
  const Sequence nothing(1e-9);
  const spin_system sys(3, spin("1H"));
  const SpinOpGenerator gen(sys, meta_fid_testing::protons(), 0);
  const BlockedStaticHamiltonian<double> H(gen, meta_fid_testing::network(3));
  SequencePropagator prop(H, nothing, 0, 0, 0.0, 0.0, 0.0, 1e-9);
  const BlockedOperator sigma0 = meta_fid_testing::total(gen, 3, 'x');
  const BlockedOperator none;
  for (const char letter : {'-', '+'}) {
    SCOPED_TRACE(std::string("detect ") + letter);
    const BlockedOperator detect = meta_fid_testing::total(gen, 3, letter);
    // Captures detect by reference, so it must be defined inside the loop, after the detect
    // operator of that pass.
    auto fid = [&](const auto& proto, int steps, double t2) {
      return meta_fid_testing::meta_fid(proto, prop, steps, sigma0, detect, 0.0, t2, n);
    };
    // Each form is synthesised at the same spacing: the static ones get one step as their period,
    // the periodic ones nobs steps divided into nobs observations.
    auto lines_fid = [&](const auto& lines) { return synthesise(lines, step, n); };
    const List<complex> stepped = fid(StaticFID_U(), 1, step);
    // A vanishing signal would make the comparisons below pass without testing anything.
    ASSERT_GT(abs(stepped(0)), 0.1);
    EXPECT_LT(testing::fid_difference(
                  lines_fid(meta_lines(prop, StaticSpectrum(), 1, sigma0, detect, step)), stepped),
              1e-9);
    EXPECT_LT(testing::fid_difference(
                  lines_fid(meta_lines(prop, StaticSpectrumED(), 1, sigma0, none, step)),
                  real_part(stepped)),
              1e-9);
    // The period handed to the periodic forms must be nobs times the step, or their points would
    // no longer fall on those of lines_fid.
    const double T = nobs * step;
    EXPECT_LT(testing::fid_difference(
                  lines_fid(meta_lines(prop, PeriodicSpectrum(), nobs, sigma0, detect, T)),
                  fid(PeriodicFID(), nobs, T)),
              1e-9);
    EXPECT_LT(testing::fid_difference(
                  lines_fid(meta_lines(prop, GammaPeriodicSpectrum(nobs), nobs, sigma0, detect, T)),
                  fid(GammaPeriodicFID(nobs), nobs, T)),
              1e-9);
    EXPECT_LT(testing::fid_difference(
                  lines_fid(meta_lines(prop, GammaPeriodicSpectrumED(nobs), nobs, sigma0, none, T)),
                  real_part(fid(GammaPeriodicFID(nobs), nobs, T))),
              1e-9);
  }
}

// The identity report of PeriodicSpectrum: sigma0 and detect I_z are multiples of the
// identity in every one-state block of a spin-1/2; reported at verbose 1, not at 0.
TEST(RawMetaSpectrum, PeriodicSpectrumReportsIdentityBlocks) {
  const spin_system sys{1, spin("1H")};
  const SpinOpGenerator gen{sys, list_of<std::size_t>({ms_H}), 0};
  TensorStore store(1);
  store.set(shift, 0, rotate(shift_tensor(300.0, 2500.0, 0.3), Euler(0.1, 0.5, 0.9)));
  const BlockedSpinningHamiltonian<complex> H(gen, store, RotorInfo{2, magic_angle},
                                              BlockedMatrix<complex>(), speed, 0.0);
  MetaPropagator source(H, 0, 0, rotor_period / 32);
  // A single spin-1/2 blocked by mz gives two 1 x 1 blocks, holding +1/2 and -1/2.
  BlockedOperator z(gen, operator_spec(0, 'z'));
  z.match_identity();
  const std::string warning =
      "Warning: special case of identity sigma0/detect detected but not exploited for "
      "frequency domain calculations\n";
  for (const int verbose : {0, 1}) {
    // A new capture for each pass, so the text of one verbosity cannot leak into the check of the
    // other.
    Capture err(std::cerr);
    const auto lines = meta_lines(source, PeriodicSpectrum(), 4, z, z, rotor_period, verbose);
    // The warning is expected twice at verbose 1, once for each of the two mz blocks.
    EXPECT_EQ(err.text(), verbose ? warning + warning : "") << verbose;
    // Each block gives its 4 lines; sigma0 and detect are handed over as usual.
    EXPECT_EQ(lines.size(), 8u) << verbose;
  }
}

TEST(RawMetaSpectrum, Refusals) {
  const StaticDoublet d;
  BlockedStaticHamiltonian<double> H(d.gen, d.real());
  const BlockedOperator sigma0 = sum_op(d.gen, {0}, 'x'), detect = sum_op(d.gen, {0}, '-');
  using TwoOperators = RawMetaSpectrum<BlockedStaticHamiltonian<double>, StaticSpectrum>;
  using OneOperator = RawMetaSpectrum<BlockedStaticHamiltonian<double>, StaticSpectrumED>;
  StaticSpectrum two;
  StaticSpectrumED one;
  // Each entry gives a label, the action that must throw, the kind of error and its message. The
  // first two cover the match between form and detect operator, which is checked when the
  // meta-object is built.
  expect_refusals({
      {"two operators without detect",
       [&] { TwoOperators m(two, H, 1, sigma0, BlockedOperator(), 0.0, dwell, 0); },
       "Internal error", "set_sigma0det<true,true> called without detect operator"},
      {"one operator with detect", [&] { OneOperator m(one, H, 1, sigma0, detect, 0.0, dwell, 0); },
       "Internal error", "set_sigma0det<true,false> called with detect operator"},
      {"eigenvalue",
       [&] {
         // Construction succeeds here; the refusal comes from the call after it. There is one
         // eigenvalue block, so 0 is the sole valid index.
         TwoOperators m(two, H, 1, sigma0, detect, 0.0, dwell, 0);
         m.eigenvalue(1);
       },
       "Invalid parameter", "BaseMetaObj::eigenvalue out of range"},
  });
  // No overlap: built, and no line.
  Capture err(std::cerr);
  // I_+ raises mz, so the product of two such operators has no diagonal elements and its trace is
  // zero.
  const BlockedOperator plus = sum_op(d.gen, {0}, '+');
  TwoOperators apart(two, H, 1, plus, plus, 0.0, dwell, 0);
  complex a;
  double f;
  // Asked twice because next must go on returning false once the walk has ended, even when it
  // never had a line.
  EXPECT_FALSE(apart.next(a, f));
  EXPECT_FALSE(apart.next(a, f));
  EXPECT_NE(err.text().find("do not overlap"), std::string::npos);
  // eigenvalue 0 of the one block lists what the whole does.
  TwoOperators whole(two, H, 1, sigma0, detect, 0.0, dwell, 0);
  TwoOperators first(two, H, 1, sigma0, detect, 0.0, dwell, 0);
  first.eigenvalue(0);
  const auto all = listing<complex>(whole), restricted = listing<complex>(first);
  ASSERT_EQ(all.size(), restricted.size());
  // Exact equality is intended: both walks do the same arithmetic in the same order, so no
  // tolerance is needed.
  for (std::size_t i = 0; i < all.size(); i++) EXPECT_EQ(all[i].amplitude, restricted[i].amplitude);
}

// ---- the walk with a calculator that lists chosen lines

struct LineStash {
  // -1 marks an index that has not been set, which is why the type is signed.
  long mz = -1;
  long k = -1;
  void clear() { mz = k = -1; }
};

// One line per block pair, (2 + 3i) (k + 1) at 40 + 100 row + 1000 k, row and k the mz and
// eigenvalue block of its row side; nothing after clear_sigma0.
struct LineCalculator : SwapStore<LineStash>, SpectrumIterator<complex> {
  // True between observe and the next call that takes the line or clears sigma0.
  bool pending = false;
  complex amplitude;
  double frequency = 0.0;

  // The matrix is ignored: amplitude and frequency depend solely on the indices stored on the row
  // side, so a listed line tells which block pair produced it. For mz 2 and k 1 that is 4 + 6i at
  // 40 + 200 + 1000 = 1240.
  void observe(const Matrix<complex>&) {
    clear_altered();
    pending = true;
    amplitude = complex(2.0, 3.0) * double(row().k + 1);
    frequency = 40.0 + 100.0 * double(row().mz) + 1000.0 * double(row().k);
  }
  void clear_sigma0() { pending = false; }
  // Hands out the line once. When nothing is pending it returns false and leaves a and f
  // untouched.
  bool next(complex& a, double& f) override {
    if (!pending) return false;
    pending = false;
    a = amplitude;
    f = frequency;
    return true;
  }
};

// Used by the verbose walk; VerboseWalk expects this text, line break included.
std::ostream& operator<<(std::ostream& ostr, const LineCalculator& c) {
  return ostr << "row " << c.row().mz << "/" << c.row().k << '\n';
}

// The least a source has to offer for this walk: a generator and no Hamiltonian. The pointer does
// not own, so the generator must outlive the source.
struct LineSource {
  const SpinOpGeneratorBase* gen;
  const SpinOpGeneratorBase& generator() const { return *gen; }
};

// A real generator of three protons with chosen block sizes: sizes[mz][k].
class SizedGenerator : public SpinOpGenerator {
 public:
  // The base sets up the ordinary 1H blocking, then set replaces the number of eigenvalue blocks
  // by the length of the first row. sizes must therefore not be empty, and its rows should be
  // equally long. The body reads sizes_, because the parameter has been moved from by then.
  SizedGenerator(const basespin_system& sys, int flags, std::vector<std::vector<std::size_t>> sizes)
      : SpinOpGenerator(sys, list_of<std::size_t>({ms_H}), flags), sizes_(std::move(sizes)) {
    set(nmz(), sizes_.front().size(), mzsymmetry());
  }
  // at makes an index outside the table throw instead of reading past its end.
  std::size_t size(std::size_t mz, std::size_t k) const override { return sizes_.at(mz).at(k); }

 private:
  std::vector<std::vector<std::size_t>> sizes_;
};

}  // namespace RawMetaSpectrum_test

// Connects the test calculator to the walk. The specialisation has to be in the namespace of the
// primary template, so the test namespace is closed around it, and it has to come before the first
// use of the combination.
template <>
struct metaobj_hooks<RawMetaSpectrum_test::LineSource, RawMetaSpectrum_test::LineCalculator> {
  static constexpr bool period_required = false;
  template <class Meta>
  static bool set_block(Meta&, RawMetaSpectrum_test::LineCalculator& calc, std::size_t mz,
                        std::size_t k, char which) {
    // 'M' selects without a side, for a block that serves as both row and column; other letters
    // name the side whose stash is filled.
    RawMetaSpectrum_test::LineStash& stash = which == 'M' ? calc.select() : calc.select(which);
    stash.mz = static_cast<long>(mz);
    stash.k = static_cast<long>(k);
    return true;
  }
  // Empty because the calculator derives nothing from propagators.
  template <class Meta>
  static void set_U(Meta&, RawMetaSpectrum_test::LineCalculator&, char) {}
};

// Declares a form that takes sigma0 alone with complex amplitudes, so the tests below pass an
// empty BlockedOperator as detect.
template <>
struct metaspectrum_form<RawMetaSpectrum_test::LineCalculator>
    : detail::spectrum_form<sigma0det_form::sigma0_only, complex> {};

namespace RawMetaSpectrum_test {

using LineMeta = RawMetaSpectrum<LineSource, LineCalculator>;

struct LineFixture : ::testing::Test {
  // Declared first so that the capture starts before the generators are built and ends after they
  // are destroyed.
  Capture quiet{std::cerr};  // mz symmetry with an odd number of blocks of coherence 1
  const spin_system three{3, spin("1H")};
  const SpinOpGenerator gen{three, list_of<std::size_t>({ms_H}), 0};
  const SpinOpGenerator folded{three, list_of<std::size_t>({ms_H}),
                               SpinOpGeneratorBase::mzsymmetry_flag};
  LineCalculator proto;

  // sigma0 for a generator of two eigenvalue blocks: the pattern of op, a 1 x 1 block of
  // ones for every (pattern block, eigenvalue block).
  static BlockedOperator two_eigenvalue_blocks(BlockedOperator op) {
    // op is a copy, so the caller's operator keeps its single eigenvalue block.
    op.set(op.nmz(), 2, op.mzsymmetry());
    // I_+ on three protons has three pattern blocks, which gives six 1 x 1 matrices. They need not
    // match the sizes of the generator's blocks, as the calculator ignores the values.
    const std::size_t blocks = 2 * op.pattern().blocks;
    const List<std::size_t> ones(long(blocks), std::size_t(1));
    op.matrix() = BlockedMatrix<complex>(ones, ones, complex(1.0));
    return op;
  }
};

TEST_F(LineFixture, HermitianPairsAreFollowedByTheirMirror) {
  LineSource source{&gen};
  LineMeta meta(proto, source, 1, BlockedOperator(gen, operator_spec(0, 'x')), BlockedOperator(),
                0.0, 1.0, 0);
  const std::vector<Line<complex>> lines = listing<complex>(meta);
  // Pairs (0,1), (1,2), (2,3), each (2 + 3i, 40 + 100 row) then (2 - 3i, -40 - 100 row).
  ASSERT_EQ(lines.size(), 6u);
  // p is the mz index of the row block, and k is 0 throughout, so the amplitude factor k + 1 stays
  // 1.
  for (std::size_t p = 0; p < 3; p++) {
    EXPECT_EQ(lines[2 * p].amplitude, complex(2.0, 3.0)) << p;
    EXPECT_EQ(lines[2 * p].frequency, 40.0 + 100.0 * double(p)) << p;
    EXPECT_EQ(lines[2 * p + 1].amplitude, complex(2.0, -3.0)) << p;
    EXPECT_EQ(lines[2 * p + 1].frequency, -40.0 - 100.0 * double(p)) << p;
  }
  complex a;
  double f;
  EXPECT_FALSE(meta.next(a, f));
  // Not hermitian: no mirror.
  LineMeta plus(proto, source, 1, BlockedOperator(gen, operator_spec(0, '+')), BlockedOperator(),
                0.0, 1.0, 0);
  // The same three pairs, now with one line each.
  EXPECT_EQ(listing<complex>(plus).size(), 3u);
}

// Under mz symmetry the pair (0,1) stands for its mirror (2,3), whose signal is the
// conjugate: it is listed with its mirror line at weight 1. The pair (1,2), folded onto
// (1,1), is its own mirror: weight 1, no mirror line (the pattern is not hermitian).
TEST_F(LineFixture, MzSymmetryMirrorsAndDoubles) {
  LineSource source{&folded};
  LineMeta meta(proto, source, 1, BlockedOperator(folded, operator_spec(0, '+')),
                BlockedOperator(), 0.0, 1.0, 0);
  // Read before the first next: construction has already moved to the first pair, so weight and
  // double_intensity describe (0,1).
  EXPECT_EQ(meta.weight, 1u);
  EXPECT_TRUE(meta.double_intensity());
  const std::vector<Line<complex>> lines = listing<complex>(meta);
  // Two lines from (0,1), the second its mirror, and one from (1,2).
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].amplitude, complex(2.0, 3.0));
  EXPECT_EQ(lines[0].frequency, 40.0);
  EXPECT_EQ(lines[1].amplitude, complex(2.0, -3.0));
  EXPECT_EQ(lines[1].frequency, -40.0);
  EXPECT_EQ(lines[2].amplitude, complex(2.0, 3.0));
  // Row block 1: 40 + 100 = 140.
  EXPECT_EQ(lines[2].frequency, 140.0);
  EXPECT_EQ(meta.weight, 1u);
}

TEST_F(LineFixture, EigenvalueBlocksFromTheLastDown) {
  // Two eigenvalue blocks for each of the four mz values. The sizes are chosen for the test and do
  // not add up to the eight states of three protons.
  const SizedGenerator sized(three, 0, {{1, 1}, {3, 3}, {3, 3}, {1, 1}});
  LineSource source{&sized};
  const BlockedOperator sigma0 = two_eigenvalue_blocks(BlockedOperator(gen, operator_spec(0, '+')));
  LineMeta meta(proto, source, 1, sigma0, BlockedOperator(), 0.0, 1.0, 0);
  const std::vector<Line<complex>> lines = listing<complex>(meta);
  ASSERT_EQ(lines.size(), 6u);
  // The eigenvalue block changes fastest: both blocks of a pair are listed before the walk moves
  // on. Pair 2 gives 1240 and then 240; block 1 has amplitude (2 + 3i) x 2 = 4 + 6i.
  for (std::size_t p = 0; p < 3; p++) {
    EXPECT_EQ(lines[2 * p].frequency, 1040.0 + 100.0 * double(p)) << "block 1 first, pair " << p;
    EXPECT_EQ(lines[2 * p].amplitude, complex(4.0, 6.0)) << p;
    EXPECT_EQ(lines[2 * p + 1].frequency, 40.0 + 100.0 * double(p)) << "then block 0, pair " << p;
  }
  // Restricted to block 1: its lines only, from the first pair again.
  LineMeta one(proto, source, 1, sigma0, BlockedOperator(), 0.0, 1.0, 0);
  // Construction has already set up the first pair, so the restriction must also restart the walk;
  // otherwise a line of the old position could come first.
  one.eigenvalue(1);
  const std::vector<Line<complex>> block1 = listing<complex>(one);
  ASSERT_EQ(block1.size(), 3u);
  for (std::size_t p = 0; p < 3; p++) EXPECT_EQ(block1[p].frequency, 1040.0 + 100.0 * double(p));
  expect_refusals({{"eigenvalue = count", [&] { one.eigenvalue(2); }, "Invalid parameter",
                    "BaseMetaObj::eigenvalue out of range"}});
}

// A block pair whose sigma0 block is empty lists nothing for it.
TEST_F(LineFixture, PairsWithoutSigma0ListNothing) {
  LineSource source{&gen};
  BlockedOperator sigma0(gen, operator_spec(0, '+'));
  // The pattern still names three pairs, but the matrix of the middle one is 0 x 0.
  sigma0.matrix() = BlockedMatrix<complex>(list_of<std::size_t>({1, 0, 1}),
                                           list_of<std::size_t>({1, 0, 1}), complex(1.0));
  LineMeta meta(proto, source, 1, sigma0, BlockedOperator(), 0.0, 1.0, 0);
  const std::vector<Line<complex>> lines = listing<complex>(meta);
  ASSERT_EQ(lines.size(), 2u);
  // Row blocks 0 and 2 remain; the 140 that pair (1,2) would have given is absent.
  EXPECT_EQ(lines[0].frequency, 40.0);
  EXPECT_EQ(lines[1].frequency, 240.0);
}

TEST_F(LineFixture, VerboseWalk) {
  LineSource source{&gen};
  // The capture must come before the meta-object, because the text is read straight after
  // construction, without a call to next.
  Capture out(std::cout);
  LineMeta meta(proto, source, 1, BlockedOperator(gen, operator_spec(0, '+')), BlockedOperator(),
                0.0, 1.0, 2);
  const std::string text = out.text();
  // Searched for as a substring, so other output at this verbosity does not fail the test.
  EXPECT_NE(text.find("Setting sigma0/detect for mz index: 0\nObject 0\nrow 0/0\n"
                      "  Eigenvalue: 0  Weight: 1\n"),
            std::string::npos)
      << text;
}

}  // namespace RawMetaSpectrum_test
}  // namespace korvex
