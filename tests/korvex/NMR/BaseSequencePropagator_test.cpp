// The sequence propagator's walk over the channels' events: echoes, spinning samples under
// finite pulses against short-step references, composition, the characteristic period,
// events on interval boundaries and the refusals it no longer makes.
#include "korvex/NMR/BaseSequencePropagator"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/NMR/nuclei"
#include "korvex/NMR/RFEvent"
#include "korvex/printtime"
#include "../contents_testing.h"
#include "../list_testing.h"
#include "../propagator_testing.h"
#include "../stream_testing.h"
#include "hamiltonian_testing.h"
#include "sequence_testing.h"

namespace korvex {
namespace BaseSequencePropagator_test {

using hamiltonian_testing::axial;
using hamiltonian_testing::shift_tensor;
using sequence_testing::only_block;
using sequence_testing::ReferenceSequence;
using sequence_testing::rf_hamiltonian;
using sequence_testing::rotation;
using testing::max_difference;
using testing::plain_product;
using testing::unitarity_error;

using TensorStore = HamiltonianStore<Tensor<complex>>;
using RealStore = HamiltonianStore<double>;
constexpr std::size_t shift = 1, dipole = 2;
constexpr double pi = sequence_testing::pi;
constexpr double tol = 1e-9;

// The first label also sets the initial spin type of the whole system, so the list must not be
// empty.
spin_system system_of(const std::vector<const char*>& labels) {
  spin_system sys(labels.size(), spin(labels[0]));
  for (std::size_t k = 0; k < labels.size(); k++) sys.nucleus(k, spin(labels[k]));
  return sys;
}

BaseList<Sequence> channels(std::vector<Sequence>& seqs) {
  return BaseList<Sequence>(static_cast<long>(seqs.size()), seqs.data());
}

// Reads block 0 alone, so it suits Hamiltonians over an unblocked generator, where that block is
// the whole matrix. Real elements are widened, which lets one reference serve both element types.
template <class T>
Matrix<complex> complex_block(const BlockedMatrix<T>& B) {
  Matrix<complex> m(static_cast<long>(B[0].rows()), static_cast<long>(B[0].cols()));
  for (std::size_t i = 0; i < m.rows(); i++)
    for (std::size_t j = 0; j < m.cols(); j++) m(i, j) = complex(B[0](i, j));
  return m;
}

// The returned function holds H by reference and must not outlive it. Each call evaluates the
// Hamiltonian afresh at time t, which is the form the reference sequence takes.
template <class T>
auto sampled(const BlockedSpinningHamiltonian<T>& H) {
  return [&H](double t) {
    BlockedMatrix<T> B;
    H(B, t);
    return complex_block(B);
  };
}

// Expected messages are built with the library's own time formatter, so they don't depend on how
// it chooses units or digits.
std::string time_text(double t) {
  std::ostringstream o;
  printtime(o, 2, t);
  return o.str();
}

// Shifts only, static, one Hamiltonian over an unblocked generator.
struct ShiftSystem {
  // The order of the members matters: gen is built from sys, and H from gen and store.
  spin_system sys;
  SpinOpGenerator gen;
  RealStore store;
  BlockedStaticHamiltonian<double> H;
  ShiftSystem(const std::vector<const char*>& labels, const std::vector<double>& offsets)
      : sys(system_of(labels)), gen(sys), store(make(offsets)), H(gen, store) {}
  // Static because it runs inside the constructor's initialiser list, before the object is
  // complete.
  static RealStore make(const std::vector<double>& offsets) {
    RealStore s(static_cast<int>(offsets.size()));
    for (std::size_t i = 0; i < offsets.size(); i++) s.set(shift, i, offsets[i]);
    return s;
  }
};

// Shifts act for tau before the 180 degree pulse and for tau after it with opposite sign, so they
// cancel. What remains is the product of the pulses, whatever the offsets are.
TEST(BaseSequencePropagator, HahnEchoRefocusesShifts) {
  struct Case {
    std::vector<const char*> labels;
    std::vector<double> offsets;
    double tau;
    // Adds a second channel with its own 90 and 180. An unpulsed carbon would keep its shift
    // evolution, so the mixed systems set this.
    bool carbon_pulsed;
  };
  const Case cases[] = {
      {{"1H"}, {500.0}, 37.3e-6, false},
      {{"1H", "1H"}, {1200.0, -2300.0}, 250e-6, false},
      {{"1H", "1H", "1H"}, {3000.0, 800.0, -1700.0}, 61.7e-6, false},
      {{"1H", "13C"}, {900.0, -2500.0}, 113e-6, true},
      {{"1H", "1H", "13C"}, {3000.0, -500.0, 1700.0}, 250e-6, true},
  };
  for (const Case& c : cases) {
    const ShiftSystem s(c.labels, c.offsets);
    PulseGenerator proton(s.gen, labeltonuc("1H"));
    // Both last 1 us: 250 kHz gives a quarter turn about x, 500 kHz a half turn about y.
    HardPulse h90(&proton, 1e-6, 250e3, 0.0), h180(&proton, 1e-6, 500e3, pi / 2);
    std::vector<Sequence> seqs;
    // Room for both channels up front, so adding the second does not move the first after its
    // events are in place.
    seqs.reserve(2);
    seqs.emplace_back(0.0);
    seqs[0].push_back(&h90, '+', 0.0);
    seqs[0].push_back(&h180, '+', c.tau);
    // Later operations stand on the left: the 180 at tau multiplies the 90 at time 0.
    Matrix<complex> expected =
        plain_product(rotation(s.gen, "1H", pi, pi / 2), rotation(s.gen, "1H", pi / 2, 0.0));
    std::unique_ptr<PulseGenerator> carbon;
    std::unique_ptr<HardPulse> c90, c180;
    if (c.carbon_pulsed) {
      carbon.reset(new PulseGenerator(s.gen, labeltonuc("13C")));
      // Twice the proton length at half its amplitude, 2 us x 125 kHz, is again a quarter turn.
      c90.reset(new HardPulse(carbon.get(), 2e-6, 125e3, 0.0));
      c180.reset(new HardPulse(carbon.get(), 2e-6, 250e3, pi / 2));
      seqs.emplace_back(0.0);
      seqs[1].push_back(c90.get(), '+', 0.0);
      seqs[1].push_back(c180.get(), '+', c.tau);
      // Rotations of different nuclei commute, so the order of the two pulses applied at the same
      // moment does not matter; only the 180s have to stand left of the 90s.
      expected = plain_product(
          plain_product(rotation(s.gen, "13C", pi, pi / 2), rotation(s.gen, "1H", pi, pi / 2)),
          plain_product(rotation(s.gen, "13C", pi / 2, 0.0), rotation(s.gen, "1H", pi / 2, 0.0)));
    }
    const BaseSequencePropagator<BlockedStaticHamiltonian<double>> prop(s.H, channels(seqs), 0, 0,
                                                                        0.0, 0.0, 0.0, tol);
    // Taking finite events whole is possible here with one channel; a second channel rules it out
    // even though the Hamiltonian is static.
    EXPECT_EQ(prop.whole_events(), !c.carbon_pulsed);
    BlockedMatrix<complex> U;
    prop(U, 0.0, 2 * c.tau);
    const std::size_t n = s.gen.nstates();
    EXPECT_LT(max_difference(only_block(U, n), expected), 1e-12) << c.offsets[0];
    EXPECT_LT(unitarity_error(only_block(U, n)), 1e-12);
  }
}

// A spinning pair with CSAs and a 15 kHz dipolar coupling at 10 kHz MAS.
struct SpinningPair {
  spin_system sys;
  SpinOpGenerator gen;
  RotorInfo rotor{2, magic_angle};
  TensorStore store;
  explicit SpinningPair(const std::vector<const char*>& labels)
      : sys(system_of(labels)), gen(sys), store(sequence_testing::pair_store()) {}
  // Real and complex versions come from the same store, speed and angle, so both can be held
  // against one reference. 10 kHz makes the rotor period 100 us.
  template <class T>
  BlockedSpinningHamiltonian<T> hamiltonian() const {
    return BlockedSpinningHamiltonian<T>(gen, store, rotor, BlockedMatrix<T>(), 10e3, 0.3);
  }
};

// Shared by the propagator under test and the reference, so both divide time equally finely.
constexpr double step = 0.5e-6;

// A 50 kHz CW pulse at phase 90 from 10 to 30 us and a hard 90x at 50 us on the protons.
struct ProtonSequence {
  // The pulses are given the address of pgen and the sequence those of the pulses. So pgen is
  // declared first, and the struct is built in place and not copied.
  PulseGenerator pgen;
  CWPulse cw;
  HardPulse hard;
  std::vector<Sequence> seqs;
  ReferenceSequence reference;
  ProtonSequence(const SpinOpGenerator& gen, double period_resolution = 0.0)
      : pgen(gen, labeltonuc("1H")),
        cw(&pgen, 0, 20e-6, 50e3, pi / 2, 0.0),
        hard(&pgen, 5e-6, 50e3, 0.0) {
    // Leaves room for the carbon channel that one test adds after the proton events have been
    // placed.
    seqs.reserve(2);
    seqs.emplace_back(period_resolution);
    seqs[0].push_back(&cw, '+', 10e-6);
    seqs[0].push_back(&hard, '+', 50e-6);
    // The reference restates the events independently: the finite pulse as an interval with its RF
    // Hamiltonian, the hard one as an instantaneous rotation of 5 us x 50 kHz = a quarter turn. A
    // change to the pulses above has to be repeated here.
    reference.finite.push_back({10e-6, 30e-6, rf_hamiltonian(gen, "1H", 50e3, pi / 2)});
    reference.ideal.push_back({50e-6, rotation(gen, "1H", pi / 2, 0.0)});
  }
};

template <class T>
void expect_reference(const SpinningPair& p, std::vector<Sequence>& seqs,
                      const ReferenceSequence& reference, const char* name) {
  const BlockedSpinningHamiltonian<T> H = p.hamiltonian<T>();
  const BaseSequencePropagator<BlockedSpinningHamiltonian<T>> prop(H, channels(seqs), 0, 0, step,
                                                                   0.0, 0.0, tol);
  // The spinning Hamiltonian changes during a pulse, so a pulse can't be applied in one piece and
  // the walk has to step through it.
  EXPECT_FALSE(prop.whole_events());
  EXPECT_DOUBLE_EQ(prop.hamiltonian_period(), 1e-4);
  const std::size_t n = p.gen.nstates();
  // The first interval is exactly one rotor period. The second starts at 7.3 us, off the 0.5 us
  // grid, and runs on past the end of that period.
  for (const auto& [t1, t2] : {std::pair{0.0, 100e-6}, std::pair{7.3e-6, 163e-6}}) {
    BlockedMatrix<complex> U;
    prop(U, t1, t2);
    const Matrix<complex> expected = reference.propagator(sampled(H), n, t1, t2, step);
    EXPECT_LT(max_difference(only_block(U, n), expected), 1e-10) << name << " " << t1;
    EXPECT_LT(unitarity_error(only_block(U, n)), 1e-12) << name;
  }
}

TEST(BaseSequencePropagator, SpinningFinitePulsesEqualShortSteps) {
  const SpinningPair protons({"1H", "1H"});
  ProtonSequence s(protons.gen);
  expect_reference<complex>(protons, s.seqs, s.reference, "complex");
  expect_reference<double>(protons, s.seqs, s.reference, "real");

  // a pulse on each channel, overlapping in time
  const SpinningPair pair({"1H", "13C"});
  ProtonSequence h(pair.gen);
  PulseGenerator carbon(pair.gen, labeltonuc("13C"));
  CWPulse ccw(&carbon, 0, 25e-6, 40e3, 0.0, 0.0);
  // The proton pulse lasts from 10 to 30 us and the carbon one from 20 to 45 us. The RF therefore
  // changes at 20, 30 and 45 us, with both channels on in between 20 and 30 us.
  h.seqs.emplace_back(0.0);
  h.seqs[1].push_back(&ccw, '+', 20e-6);
  h.reference.finite.push_back({20e-6, 45e-6, rf_hamiltonian(pair.gen, "13C", 40e3, 0.0)});
  expect_reference<complex>(pair, h.seqs, h.reference, "heteronuclear complex");
  expect_reference<double>(pair, h.seqs, h.reference, "heteronuclear real");
}

// Propagating from t1 to t3 has to equal the product of the two parts, the later one on the left.
// The same propagator object is used for all the calls, so it also has to find its place again
// after each jump back.
TEST(BaseSequencePropagator, CompositionThroughAnyMidpoint) {
  const SpinningPair p({"1H", "1H"});
  const BlockedSpinningHamiltonian<complex> H = p.hamiltonian<complex>();
  ProtonSequence s(p.gen);
  const BaseSequencePropagator<BlockedSpinningHamiltonian<complex>> prop(H, channels(s.seqs), 0, 0,
                                                                         step, 0.0, 0.0, tol);
  const std::size_t n = p.gen.nstates();
  struct Case {
    const char* name;
    double t1, t2, t3;
  };
  // The midpoints are chosen against the events: 20 us cuts the pulse running from 10 to 30 us, 40
  // us lies between the pulses, 70 us follows the hard pulse at 50 us.
  const Case cases[] = {{"inside a pulse", 0.0, 20e-6, 100e-6},
                        {"in a gap", 2e-6, 40e-6, 100e-6},
                        {"after the last event", 0.0, 70e-6, 120e-6},
                        {"before the origin", -5e-6, 20e-6, 80e-6}};
  for (const Case& c : cases) {
    BlockedMatrix<complex> U13, U23, U12;
    std::string out;
    {
      // A start before the sequence's origin is reported on cerr, and the capture covers all three
      // calls.
      const testing::Capture capture(std::cerr);
      prop(U13, c.t1, c.t3);
      // repositioned at t2, then at t1
      prop(U23, c.t2, c.t3);
      prop(U12, c.t1, c.t2);
      out = capture.text();
    }
    const Matrix<complex> composed = plain_product(only_block(U23, n), only_block(U12, n));
    EXPECT_LT(max_difference(only_block(U13, n), composed), 1e-11) << c.name;
    EXPECT_LT(unitarity_error(only_block(U13, n)), 1e-12) << c.name;
    const std::string warning = "Warning: SequencePropagator reset to " + time_text(c.t1) +
                                " which is before sequence start (" + time_text(0.0) + ")\n";
    // A negative start is allowed with a warning, and the 5 us before the origin still evolve
    // under the Hamiltonian, as the comparison with the reference confirms.
    if (c.t1 < 0.0) {
      EXPECT_NE(out.find(warning), std::string::npos) << out;
      const Matrix<complex> expected =
          s.reference.propagator(sampled(H), n, c.t1, c.t3, step);
      EXPECT_LT(max_difference(only_block(U13, n), expected), 1e-10);
    } else {
      EXPECT_EQ(out, "") << c.name;
    }
  }
}

// The propagator over [t1, t2] with flags and hint, and what the walk printed.
template <class H>
std::pair<Matrix<complex>, std::string> run(const H& hamiltonian, std::vector<Sequence>& seqs,
                                             int flags, double period, double hint, double t1,
                                             double t2, std::size_t n) {
  // Verbose 1 makes the walk print the period it chose and how often it repeated a propagator,
  // which the callers check alongside the matrix.
  BaseSequencePropagator<H> prop(hamiltonian, channels(seqs), 1, flags, step, 0.0, period, tol);
  prop.synchronisation_hint(hint);
  BlockedMatrix<complex> U;
  const testing::Capture capture(std::cout);
  prop(U, t1, t2);
  // The text is read while the capture is still alive; its destruction comes after the returned
  // pair has been built.
  return {only_block(U, n), capture.text()};
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// When RF and Hamiltonian share a period, the propagator over one period can be raised to a power
// instead of walking the whole interval. Each case compares such a result, or the decision not to
// do so, with a walk under nosync_flag.
TEST(BaseSequencePropagator, CharacteristicPeriod) {
  const SpinningPair p({"1H", "1H"});
  const BlockedSpinningHamiltonian<complex> H = p.hamiltonian<complex>();
  ProtonSequence s(p.gen);
  const std::size_t n = p.gen.nstates();
  using BSP = BlockedSpinningHamiltonian<complex>;

  const int nosync = BaseSequencePropagator_::nosync_flag;
  const double rotor = 1e-4;

  // rotor-synchronised: 10.5 rotor periods are Up^10 and the rest
  const auto [synced, synced_out] = run<BSP>(H, s.seqs, 0, rotor, 0.0, 0.0, 10.5 * rotor, n);
  // The same 1050 us walked in full: ten periods of 100 us and a rest of 50 us.
  const auto [walked, walked_out] = run<BSP>(H, s.seqs, nosync, rotor, 0.0, 0.0, 10.5 * rotor, n);
  EXPECT_LT(max_difference(synced, walked), 1e-10);
  EXPECT_LT(unitarity_error(synced), 1e-12);
  EXPECT_TRUE(has(synced_out, "Characteristic period: 100 us\n")) << synced_out;
  EXPECT_TRUE(has(synced_out, "Accumulating propagator 10 times\n"));
  EXPECT_TRUE(has(walked_out, "Characteristic period: <ignored> (synchronisation disabled)\n"));
  EXPECT_FALSE(has(walked_out, "Accumulating"));

  // 2.5 periods: Up^2, then the propagation from t1 + 2P
  const double t1 = 7.3e-6;
  const auto [two, two_out] = run<BSP>(H, s.seqs, 0, rotor, 0.0, t1, t1 + 2.5 * rotor, n);
  // The repeated propagator covers one period counted from t1, that is 7.3 to 107.3 us, and not
  // one starting on a multiple of the period.
  const Matrix<complex> Up = run<BSP>(H, s.seqs, nosync, rotor, 0.0, t1, t1 + rotor, n).first;
  const Matrix<complex> rest =
      run<BSP>(H, s.seqs, nosync, rotor, 0.0, t1 + 2 * rotor, t1 + 2.5 * rotor, n).first;
  // The rest starts at t1 + 2P and acts last, so it stands on the left of the square.
  EXPECT_LT(max_difference(two, plain_product(rest, plain_product(Up, Up))), 1e-10);
  EXPECT_TRUE(has(two_out, "Accumulating propagator 2 times\n"));

  // an RF period of 1.5 rotor periods: none of its own, 3 rotor periods with that hint
  const double rf = 1.5 * rotor, t2 = 6.6 * rotor;
  // An RF period of 150 us is not a multiple of the 100 us rotor period. Their common period is
  // 300 us, and it is used only when hinted: the 660 us then hold it twice, with 60 us left over.
  const Matrix<complex> reference = run<BSP>(H, s.seqs, nosync, rf, 0.0, 0.0, t2, n).first;
  const auto [unhinted, unhinted_out] = run<BSP>(H, s.seqs, 0, rf, 0.0, 0.0, t2, n);
  EXPECT_TRUE(has(unhinted_out, "Characteristic period: none\n"));
  // Tighter than the 1e-10 used where a power is taken, because here both runs walk the interval.
  EXPECT_LT(max_difference(unhinted, reference), 1e-12);
  const auto [hinted, hinted_out] = run<BSP>(H, s.seqs, 0, rf, 3 * rotor, 0.0, t2, n);
  EXPECT_TRUE(has(hinted_out, "Characteristic period: 300 us\n")) << hinted_out;
  EXPECT_TRUE(has(hinted_out, "Accumulating propagator 2 times\n"));
  EXPECT_LT(max_difference(hinted, reference), 1e-10);
  std::string err;
  Matrix<complex> odd;
  std::string odd_out;
  {
    const testing::Capture capture(std::cerr);
    // 250 us is a multiple of neither 100 nor 150 us. Such a hint is reported and dropped, and the
    // interval is walked as if none had been given. The tie fills variables declared outside
    // because the capture needs its own scope.
    std::tie(odd, odd_out) = run<BSP>(H, s.seqs, 0, rf, 2.5 * rotor, 0.0, t2, n);
    err = capture.text();
  }
  EXPECT_TRUE(has(err, "Synchronisation hint was not multiple of RF and Hamiltonian periods!"))
      << err;
  EXPECT_TRUE(has(odd_out, "Characteristic period: none\n"));
  EXPECT_LT(max_difference(odd, reference), 1e-12);

  // a sequence that does not repeat: no period, the interval walked
  const auto [single, single_out] = run<BSP>(H, s.seqs, 0, 0.0, 0.0, 0.0, t2, n);
  const Matrix<complex> single_walked = run<BSP>(H, s.seqs, nosync, 0.0, 0.0, 0.0, t2, n).first;
  EXPECT_TRUE(has(single_out, "Characteristic period: none\n"));
  EXPECT_LT(max_difference(single, single_walked), 1e-12);
  // The reference can be used again here because it lists each pulse once, just like a sequence
  // without a period.
  EXPECT_LT(max_difference(single, s.reference.propagator(sampled(H), n, 0.0, t2, step)), 1e-10);
  // and a hint has nothing to be a multiple of
  Matrix<complex> single_hinted;
  {
    const testing::Capture capture(std::cerr);
    // 100 us does match the rotor period, but with an RF period of 0 the hint is still turned down
    // with the same warning.
    single_hinted = run<BSP>(H, s.seqs, 0, 0.0, rotor, 0.0, t2, n).first;
    EXPECT_TRUE(
        has(capture.text(), "Synchronisation hint was not multiple of RF and Hamiltonian periods!"));
  }
  EXPECT_LT(max_difference(single_hinted, single_walked), 1e-12);
}

// One proton at 1 kHz offset, static, with a hard 90x at 20 us of the given sync.
struct BoundaryCase {
  ShiftSystem s{{"1H"}, {1000.0}};
  PulseGenerator pgen{s.gen, labeltonuc("1H")};
  HardPulse pulse{&pgen, 1e-6, 250e3, 0.0};
  std::vector<Sequence> seqs;
  // The sync character decides on which side of 20 us the pulse counts; the pulse itself is the
  // same in all cases.
  explicit BoundaryCase(char sync) {
    seqs.emplace_back(0.0);
    seqs[0].push_back(&pulse, sync, 20e-6);
  }
  // Evolution under the shift alone for a time t, from the Hamiltonian's single block, as the
  // pulse-free part of the expected products.
  Matrix<complex> delay(double t) const {
    return testing::reference_propagator(Matrix<double>(s.H.implementation()[0]), t);
  }
};

TEST(BaseSequencePropagator, EventsOnIntervalBoundaries) {
  using BSH = BlockedStaticHamiltonian<double>;
  struct Case {
    char sync;
    bool in_first;  // the pulse belongs to [0, 20 us]
    bool warns;
  };
  // '+' puts the event into the interval starting at its time and '-' into the one ending there.
  // '|' leaves the side open: it goes into the first interval that reaches it, with a warning.
  const Case cases[] = {{'+', false, false}, {'-', true, false}, {'|', true, true}};
  for (const Case& c : cases) {
    BoundaryCase b(c.sync);
    const Matrix<complex> P = rotation(b.s.gen, "1H", pi / 2, 0.0), D = b.delay(20e-6);
    const BaseSequencePropagator<BSH> prop(b.s.H, channels(b.seqs), 0, 0, 0.0, 0.0, 0.0, tol);
    BlockedMatrix<complex> first, second;
    std::string err;
    {
      const testing::Capture capture(std::cerr);
      prop(first, 0.0, 20e-6);
      err = capture.text();
    }
    // The same propagator goes on from 20 us, so the pulse has to appear in exactly one of the two
    // results, neither lost nor applied twice.
    prop(second, 20e-6, 40e-6);
    // The pulse comes at the end of the first interval, after the delay, hence P on the left; in
    // the second it comes before the delay and stands on the right.
    EXPECT_LT(max_difference(only_block(first, 2), c.in_first ? plain_product(P, D) : D), 1e-12)
        << c.sync;
    EXPECT_LT(max_difference(only_block(second, 2), c.in_first ? D : plain_product(D, P)), 1e-12)
        << c.sync;
    EXPECT_EQ(has(err, "Sequence: event exactly on boundary!"), c.warns) << c.sync << err;

    // an empty interval at the event: only '-' and '|' events, without the warning
    const BaseSequencePropagator<BSH> fresh(b.s.H, channels(b.seqs), 0, 0, 0.0, 0.0, 0.0, tol);
    // A new propagator is used because the one above has already walked past the event.
    BlockedMatrix<complex> at;
    {
      const testing::Capture capture(std::cerr);
      fresh(at, 20e-6, 20e-6);
      EXPECT_EQ(capture.text(), "") << c.sync;
    }
    if (c.in_first)
      EXPECT_LT(max_difference(only_block(at, 2), P), 1e-12) << c.sync;
    else
      EXPECT_EQ(at.size(), 0u) << c.sync;
  }
}

TEST(BaseSequencePropagator, FinishesWithinToleranceComeBeforeStarts) {
  ShiftSystem s({"1H"}, {1000.0});
  PulseGenerator pgen(s.gen, labeltonuc("1H"));
  // Pulse a ends at 30 us and b at 12 + 18.0005 = 30.0005 us, while c starts at 30.0002 us. All
  // lie within the 1 ns tolerance and count as one moment, so b has to finish before c starts
  // although its nominal end is later.
  CWPulse a(&pgen, 0, 20e-6, 30e3, 0.0, 0.0), b(&pgen, 0, 18.0005e-6, 20e3, 0.5, 0.0),
      c(&pgen, 0, 5e-6, 25e3, 1.0, 0.0);
  std::vector<Sequence> seqs;
  seqs.reserve(3);
  for (int i = 0; i < 3; i++) seqs.emplace_back(0.0);
  seqs[0].push_back(&a, '+', 10e-6);
  seqs[1].push_back(&b, '+', 12e-6);
  seqs[2].push_back(&c, '+', 30.0002e-6);
  const BaseSequencePropagator<BlockedStaticHamiltonian<double>> prop(s.H, channels(seqs), 1, 0,
                                                                      0.0, 0.0, 0.0, tol);
  EXPECT_FALSE(prop.whole_events());
  BlockedMatrix<complex> U;
  std::string out;
  {
    const testing::Capture capture(std::cout);
    prop(U, 0.0, 50e-6);
    out = capture.text();
  }
  const std::size_t f0 = out.find("Channel 0: finish event"), f1 = out.find("Channel 1: finish event"),
                    s2 = out.find("Channel 2: starting finite event");
  // Checked first because npos is the largest size value: a missing c line would otherwise satisfy
  // the comparison of positions below.
  ASSERT_NE(f0, std::string::npos) << out;
  ASSERT_NE(f1, std::string::npos) << out;
  ASSERT_NE(s2, std::string::npos) << out;
  EXPECT_LT(f0, f1);
  EXPECT_LT(f1, s2);
  EXPECT_LT(unitarity_error(only_block(U, 2)), 1e-12);
}

TEST(BaseSequencePropagator, SilentPulsesChangeNothing) {
  // a zero-amplitude finite pulse on a single channel, spinning and static
  const SpinningPair p({"1H", "1H"});
  const BlockedSpinningHamiltonian<complex> H = p.hamiltonian<complex>();
  PulseGenerator pgen(p.gen, labeltonuc("1H"));
  CWPulse silent(&pgen, 0, 20e-6, 0.0, 0.0, 0.0);
  HardPulse hard(&pgen, 5e-6, 50e3, 0.0);
  std::vector<Sequence> with, without;
  with.emplace_back(0.0);
  with[0].push_back(&silent, '+', 10e-6);
  with[0].push_back(&hard, '+', 50e-6);
  without.emplace_back(0.0);
  without[0].push_back(&hard, '+', 50e-6);
  using BSP = BaseSequencePropagator<BlockedSpinningHamiltonian<complex>>;
  const std::size_t n = p.gen.nstates();
  // Propagates both sequences over one rotor period with the same Hamiltonian and settings, so any
  // difference comes from the extra pulse.
  auto expect_same = [&](std::vector<Sequence>& a_seqs, std::vector<Sequence>& b_seqs) {
    const BSP a(H, channels(a_seqs), 0, 0, step, 0.0, 0.0, tol),
        b(H, channels(b_seqs), 0, 0, step, 0.0, 0.0, tol);
    BlockedMatrix<complex> Ua, Ub;
    a(Ua, 0.0, 100e-6);
    b(Ub, 0.0, 100e-6);
    EXPECT_LT(max_difference(only_block(Ua, n), only_block(Ub, n)), 1e-12);
  };
  expect_same(with, without);
  {
    // The static case with one channel takes another route, since events can be handled whole
    // there. A pulse of no amplitude must leave plain shift evolution over the 40 us.
    ShiftSystem s({"1H"}, {1000.0});
    PulseGenerator spgen(s.gen, labeltonuc("1H"));
    CWPulse quiet(&spgen, 0, 20e-6, 0.0, 0.0, 0.0);
    std::vector<Sequence> one;
    one.emplace_back(0.0);
    one[0].push_back(&quiet, '+', 10e-6);
    const BaseSequencePropagator<BlockedStaticHamiltonian<double>> a(s.H, channels(one), 0, 0, 0.0,
                                                                     0.0, 0.0, tol);
    BlockedMatrix<complex> U;
    a(U, 0.0, 40e-6);
    EXPECT_LT(max_difference(only_block(U, 2),
                             testing::reference_propagator(Matrix<double>(s.H.implementation()[0]),
                                                           40e-6)),
              1e-12);
  }

  // a CW pulse rounded to length 0 under spinning
  CWPulse sliver(&pgen, 0, 0.3e-6, 50e3, 0.0, 0.0);
  std::vector<Sequence> grid, plain;
  // With a resolution of 1 us the 0.3 us pulse placed at 10.2 us starts and ends at the same time.
  // It must then add nothing, despite its 50 kHz amplitude.
  grid.emplace_back(1e-6);
  const TimedEvent& placed = grid[0].push_back(&sliver, '+', 10.2e-6);
  EXPECT_EQ(placed.start, placed.end);
  grid[0].push_back(&hard, '+', 50e-6);
  // Given the same resolution, so that the hard pulse lands at the same time in both sequences.
  plain.emplace_back(1e-6);
  plain[0].push_back(&hard, '+', 50e-6);
  expect_same(grid, plain);

  // nothing at all, over many periods: the identity
  ShiftSystem s({"1H"}, {1000.0});
  const BlockedStaticHamiltonian<complex> nothing(s.gen);
  std::vector<Sequence> empty;
  empty.emplace_back(0.0);
  // 1 ms at a period of 100 us is ten repetitions, so the power of an empty propagator is covered
  // too and has to stay empty.
  const BaseSequencePropagator<BlockedStaticHamiltonian<complex>> quiet(nothing, channels(empty), 0,
                                                                        0, 0.0, 0.0, 1e-4, tol);
  // Starts with one 2 x 2 block so that the size of 0 below shows it was cleared.
  BlockedMatrix<complex> U(List<std::size_t>(1, 2));
  quiet(U, 0.0, 1e-3);
  EXPECT_EQ(U.size(), 0u);
}

TEST(BaseSequencePropagator, BlockByBlockEqualsWholeMatrix) {
  // 1H pair and a 13C blocked by carbon mz: RF on the protons, two blocks
  const spin_system sys = system_of({"1H", "1H", "13C"});
  // Blocking by carbon gives two blocks of four proton states. The RF acts on the protons alone
  // and does not mix them, so each block can be propagated by itself.
  const SpinOpGenerator gen(sys, testing::list_of<std::size_t>({labeltonuc("13C")}), 0);
  TensorStore store(3);
  store.set(shift, 0, rotate(shift_tensor(800.0, 4000.0, 0.3), Euler(0.1, 0.5, 0.9)));
  store.set(shift, 1, rotate(shift_tensor(-1200.0, 6000.0, 0.7), Euler(1.0, 1.4, 0.2)));
  store.set_coupling(dipole, 0, 1, rotate(axial(15000.0), Euler(0.4, 0.9, 0.0)), 0.0);
  store.set_coupling(dipole, 0, 2, rotate(axial(-5000.0), Euler(0.2, 0.7, 0.0)), 0.0);
  const RotorInfo rotor(2, magic_angle);
  const BlockedSpinningHamiltonian<complex> H(gen, store, rotor, BlockedMatrix<complex>(), 10e3,
                                              0.3);
  ProtonSequence s(gen);
  const BaseSequencePropagator<BlockedSpinningHamiltonian<complex>> prop(H, channels(s.seqs), 0, 0,
                                                                         step, 0.0, 0.0, tol);
  BlockedMatrix<complex> whole;
  prop(whole, 3e-6, 83e-6);
  ASSERT_EQ(whole.size(), 2u);
  for (std::size_t mz = 0; mz < 2; mz++) {
    Matrix<complex> U;
    // This form returns one block as a plain matrix and walks the sequence again for it; the
    // result has to match that block of the full evaluation.
    prop(U, mz, 0, 3e-6, 83e-6);
    EXPECT_LT(max_difference(U, Matrix<complex>(whole[mz])), 1e-13) << mz;
    EXPECT_LT(unitarity_error(U), 1e-12) << mz;
  }
  // an off-resonance pulse still running at the end: its frame shift, block by block
  CWPulse off(&s.pgen, 0, 20e-6, 30e3, 0.2, 5e3);
  std::vector<Sequence> offset_seqs;
  offset_seqs.emplace_back(0.0);
  offset_seqs[0].push_back(&off, '+', 10e-6);
  const BaseSequencePropagator<BlockedSpinningHamiltonian<complex>> shifted(
      H, channels(offset_seqs), 0, 0, step, 0.0, 0.0, tol);
  BlockedMatrix<complex> shifted_whole;
  // 21.3 us is 11.3 us into the 20 us pulse and off the 0.5 us step grid, so the pulse is cut in
  // mid-step.
  shifted(shifted_whole, 3e-6, 21.3e-6);
  ASSERT_EQ(shifted_whole.size(), 2u);
  for (std::size_t mz = 0; mz < 2; mz++) {
    Matrix<complex> U;
    shifted(U, mz, 0, 3e-6, 21.3e-6);
    EXPECT_LT(max_difference(U, Matrix<complex>(shifted_whole[mz])), 1e-13) << mz;
  }

  Matrix<complex> rows;
  // Diagonal propagators are refused for a propagator with an RF sequence, whichever arguments are
  // given here.
  testing::expect_refusals({{"diagonal", [&] { prop.diagonal_propagators(rows, 2, 0, 0, 0, 1e-5); },
                             "Failed", "Can't evaluate diagonal propagators for RF sequence"}});
}

TEST(BaseSequencePropagator, WholeEventsOfOneStaticChannel) {
  const spin_system sys = system_of({"1H", "1H"});
  const SpinOpGenerator gen(sys);
  RealStore store(2);
  store.set(shift, 0, 1500.0);
  store.set(shift, 1, -700.0);
  store.set_coupling(dipole, 0, 1, -4000.0, 0.0);
  const BlockedStaticHamiltonian<complex> H(gen, store);
  PulseGenerator held(gen, labeltonuc("1H")), free(gen, labeltonuc("1H"));
  // Only this generator is told the system Hamiltonian, which lets its pulse be applied in one
  // piece together with the internal evolution. The other pulse is identical but has no such
  // knowledge.
  held.Hsystem(H.implementation());
  CWPulse with_system(&held, 0, 20e-6, 30e3, 0.3, 0.0), alone(&free, 0, 20e-6, 30e3, 0.3, 0.0);
  std::vector<Sequence> a, b;
  a.emplace_back(0.0);
  a[0].push_back(&with_system, '+', 10e-6);
  b.emplace_back(0.0);
  b[0].push_back(&alone, '+', 10e-6);
  using BSP = BaseSequencePropagator<BlockedStaticHamiltonian<complex>>;
  const BSP whole(H, channels(a), 1, 0, 0.0, 0.0, 0.0, tol), stepped(H, channels(b), 0, 0, 0.0,
                                                                     0.0, 0.0, tol);
  // The pulse lasts from 10 to 30 us, so the ends lie after it, exactly on its finish and in its
  // middle. The last has to fall back to a partial pulse and still agree.
  for (const double t2 : {40e-6, 30e-6, 20e-6}) {
    BlockedMatrix<complex> Uw, Us;
    std::string out;
    {
      const testing::Capture capture(std::cout);
      whole(Uw, 0.0, t2);
      out = capture.text();
    }
    stepped(Us, 0.0, t2);
    EXPECT_LT(max_difference(only_block(Uw, 4), only_block(Us, 4)), 1e-12) << t2;
    EXPECT_LT(unitarity_error(only_block(Uw, 4)), 1e-12) << t2;
    // the whole pulse at once only when the interval holds all of it
    EXPECT_EQ(has(out, "Channel 0: applying finite event at t=10 us\n"), t2 >= 30e-6) << out;
  }
}

TEST(BaseSequencePropagator, VerboseWalk) {
  const SpinningPair p({"1H", "1H"});
  const BlockedSpinningHamiltonian<complex> H = p.hamiltonian<complex>();
  ProtonSequence s(p.gen);
  using BSP = BaseSequencePropagator<BlockedSpinningHamiltonian<complex>>;
  // The two differ in verbosity alone; printing must not change the result beyond rounding.
  const BSP quiet(H, channels(s.seqs), 0, 0, step, 0.0, 0.0, tol),
      loud(H, channels(s.seqs), 3, 0, step, 0.0, 0.0, tol);
  BlockedMatrix<complex> expected, U;
  quiet(expected, 8e-6, 31e-6);
  std::string out;
  {
    const testing::Capture capture(std::cout);
    // From 8 to 31 us the walk has to split at 10 and 30 us, where the pulse starts and finishes,
    // which yields the pieces looked for below.
    loud(U, 8e-6, 31e-6);
    out = capture.text();
  }
  // Verbose steps are taken one at a time, each with its own phase: the same to rounding.
  EXPECT_LT(max_difference(only_block(U, 4), only_block(expected, 4)), 1e-14);
  // These are fragments that must occur somewhere; their order is not tested. With a 0.5 us step
  // the first one inside the pulse runs from 10 to 10.5 us and samples H at 10.25 us.
  for (const char* line :
       {"Characteristic period: none\n", "Propagating from 8 us to 10 us\n",
        "Channel 0: starting finite event at t=10 us\n", "Current RF at ",
        "Evaluating overall propagator from ", "H at 'midpoint' of 10 and 10.5, t=10.25 us:\n",
        "Propagator from ", "Channel 0: finish event at t=30 us\n", "Accumulated propagator at t=",
        "Propagating from 30 us to 31 us\n"})
    EXPECT_TRUE(has(out, line)) << line;
}

TEST(BaseSequencePropagator, Refusals) {
  ShiftSystem s({"1H"}, {1000.0});
  PulseGenerator pgen(s.gen, labeltonuc("1H"));
  HardPulse pulse(&pgen, 1e-6, 250e3, 0.0);
  std::vector<Sequence> seqs;
  seqs.emplace_back(0.0);
  seqs[0].push_back(&pulse, '+', 20e-6);
  BaseSequencePropagator<BlockedStaticHamiltonian<double>> prop(s.H, channels(seqs), 0, 0, 0.0,
                                                                0.0, 0.0, tol);
  BlockedMatrix<complex> U;
  // Each entry names the case, the call, the kind of error and its message. The propagator is used
  // again right after, so a refused call must leave it able to work.
  testing::expect_refusals(
      {{"backwards", [&] { prop.propagate(U, -1, 2e-5, 1e-5); }, "Invalid parameter",
        "SequencePropagator: start time is after end time!"},
       {"tolerance", [&] { prop.set_tolerance(0.6); }, "Invalid parameter",
        "SequencePropagator: ridiculous tolerance value"},
       {"hint", [&] { prop.synchronisation_hint(-1e-6); }, "Invalid parameter",
        "Sequence: synchronisation hint must be >=0"}});
  // a walk that has passed the event is not taken back
  prop(U, 0.0, 30e-6);
  // propagate() goes on from the current position, 30 us after the call above, and won't return to
  // 10 us. The call operator does reposition, which is how other tests can jump back.
  testing::expect_refusals({{"past", [&] { prop.propagate(U, -1, 1e-5, 2e-5); }, "Internal error",
                             "end time before start time!"}});
}

}  // namespace BaseSequencePropagator_test
}  // namespace korvex
