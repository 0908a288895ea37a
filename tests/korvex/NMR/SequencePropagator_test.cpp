// The sequence propagator handle: its constructors and refusals, the synchronisation hint,
// partitionings, the single-block adaptor and the printed state.
#include "korvex/NMR/SequencePropagator"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/NMR/nuclei"
#include "korvex/printtime"
#include "../list_testing.h"
#include "../propagator_testing.h"
#include "hamiltonian_testing.h"
#include "sequence_testing.h"

namespace korvex {
namespace SequencePropagator_test {

using hamiltonian_testing::labelled_system;
using sequence_testing::only_block;
using sequence_testing::rotation;
using testing::expect_refusals;
using testing::max_difference;
using testing::plain_product;
using testing::unitarity_error;

using TensorStore = HamiltonianStore<Tensor<complex>>;
using RealStore = HamiltonianStore<double>;
constexpr double pi = sequence_testing::pi, tol = 1e-9;

// A proton pair, every Hamiltonian type over it, and a hard 90x at 20 us.
struct Fixture {
  // Members are initialised in declaration order, and later ones are built from earlier ones: gen
  // from sys, the Hamiltonians from gen and the stores, pulse from pgen. Reordering them would use
  // objects before they exist.
  spin_system sys = labelled_system({"1H", "1H"});
  SpinOpGenerator gen{sys};
  RotorInfo rotor{2, magic_angle};
  TensorStore store = sequence_testing::pair_store();
  RealStore lab{store, Euler(0.2, 0.3, 0.4), false};
  // A speed of 10e3 Hz gives the Hamiltonian period of 1e-4 s that the tests expect; 0.3 is the
  // rotor phase.
  BlockedSpinningHamiltonian<complex> spinning{gen, store, rotor, BlockedMatrix<complex>(), 10e3, 0.3};
  BlockedSpinningHamiltonian<double> real_spinning{gen, store, rotor, BlockedMatrix<double>(), 10e3,
                                                   0.3};
  BlockedStaticHamiltonian<complex> still{gen, lab};
  BlockedStaticHamiltonian<double> real_still{gen, lab};
  BlockedDiagonalStaticHamiltonian diagonal{gen};
  PulseGenerator pgen{gen, labeltonuc("1H")};
  // 250 kHz for 1 us is a quarter of a cycle, which makes the 90 degree pulse.
  HardPulse pulse{&pgen, 1e-6, 250e3, 0.0};
  std::vector<Sequence> seqs;
  Fixture() {
    // The diagonal Hamiltonian is constructed from gen alone, so its blocks must be created here
    // before a propagator uses it.
    diagonal.implementation().create(gen.blocksizes(), 300.0);
    seqs.emplace_back(0.0);
    seqs[0].push_back(&pulse, '+', 20e-6);
  }
  // The list is a view of the storage of seqs, not a copy. Adding a sequence to seqs afterwards
  // may reallocate it and leave earlier lists dangling.
  BaseList<Sequence> channels() { return BaseList<Sequence>(1, seqs.data()); }
};

TEST(SequencePropagator, EveryConstructorForm) {
  Fixture f;
  const double dt = 1e-6, period = 1e-4;
  std::vector<std::unique_ptr<SequencePropagator>> handles;
  // For the spinning forms dt comes right after the two integer arguments, followed by time
  // origin, period and tolerance.
  handles.emplace_back(new SequencePropagator(f.spinning, f.channels(), 0, 0, dt, 0.0, period, tol));
  handles.emplace_back(
      new SequencePropagator(f.real_spinning, f.channels(), 0, 0, dt, 0.0, period, tol));
  // This static form has no dt, so its three last numbers are origin, period and tolerance; the
  // next handle passes dt as well.
  handles.emplace_back(new SequencePropagator(f.still, f.channels(), 0, 0, 0.0, period, tol));
  handles.emplace_back(new SequencePropagator(f.still, f.channels(), 0, 0, dt, 0.0, period, tol));
  handles.emplace_back(new SequencePropagator(f.real_still, f.channels(), 0, 0, 0.0, period, tol));
  handles.emplace_back(
      new SequencePropagator(f.real_still, f.channels(), 0, 0, dt, 0.0, period, tol));
  handles.emplace_back(new SequencePropagator(f.diagonal, f.channels(), 0, 0, 0.0, 0.0, period, tol));
  handles.emplace_back(new SequencePropagator(f.spinning, f.seqs[0], 0, 0, dt, 0.0, period, tol));
  handles.emplace_back(
      new SequencePropagator(f.real_spinning, f.seqs[0], 0, 0, dt, 0.0, period, tol));
  handles.emplace_back(new SequencePropagator(f.still, f.seqs[0], 0, 0, 0.0, 0.0, period, tol));
  handles.emplace_back(new SequencePropagator(f.real_still, f.seqs[0], 0, 0, 0.0, 0.0, period, tol));
  handles.emplace_back(new SequencePropagator(f.diagonal, f.seqs[0], 0, 0, 0.0, 0.0, period, tol));
  // One flag per handle in the order of the emplace_back calls above, so a new constructor form
  // needs its flag at the matching position. Handles 0, 1, 7 and 8 are the spinning ones.
  const bool spinning[] = {true, true, false, false, false, false, false,
                           true, true, false, false, false};
  for (std::size_t i = 0; i < handles.size(); i++) {
    SequencePropagator& h = *handles[i];
    EXPECT_EQ(h.period(), period) << i;
    EXPECT_EQ(&h.generator(), &f.gen) << i;
    const BaseSequencePropagator_& g = h.sequence_propagator();
    EXPECT_EQ(g.isstatic(), !spinning[i]) << i;
    // The spinning period is 1/10e3 = 1e-4 s, and a static Hamiltonian reports 0.0.
    EXPECT_EQ(g.hamiltonian_period(), spinning[i] ? 1e-4 : 0.0) << i;
    EXPECT_EQ(g.sequence_period(), period) << i;
    EXPECT_EQ(g.nchannels(), 1u) << i;
    // Comparing addresses shows that the propagator refers to the caller's sequences, in the list
    // form and in the single-sequence form alike, so they must outlive the handle.
    EXPECT_EQ(&g.sequences()(0), &f.seqs[0]) << i;
    EXPECT_EQ(g.whole_events(), !spinning[i]) << i;
    // each gives the propagator of the pulse sequence
    BlockedMatrix<complex> U;
    // The interval runs past the pulse at 20 us, so the result covers free evolution on both sides
    // of it.
    h(U, 0.0, 30e-6);
    EXPECT_LT(unitarity_error(only_block(U, 4)), 1e-12) << i;
  }
  // the static forms propagate the echo-free sequence as delay, pulse, delay
  BlockedMatrix<complex> U;
  (*handles[2])(U, 0.0, 30e-6);
  const Matrix<complex> H(f.still.implementation()[0]);
  // The latest step stands leftmost: 20 us of evolution, the rotation, then 10 us. The delays
  // alone add up to the full 30 us, so the hard pulse takes up no evolution time although it was
  // built with 1 us.
  const Matrix<complex> expected = plain_product(
      testing::reference_propagator(H, 10e-6),
      plain_product(rotation(f.gen, "1H", pi / 2, 0.0), testing::reference_propagator(H, 20e-6)));
  EXPECT_LT(max_difference(only_block(U, 4), expected), 1e-12);
}

// A propagator made after another of its kind was freed takes that one's storage; made and
// freed in turn with a propagator of another size, each gives the bits of one that lives
// throughout.
TEST(SequencePropagator, FreedStorageTakenByTheNext) {
  Fixture f;
  const double dt = 1e-6, period = 1e-4;
  // The two kept handles stay alive throughout, so their own storage is never the freed block that
  // the loop looks for.
  SequencePropagator spinning_kept(f.spinning, f.channels(), 0, 0, dt, 0.0, period, tol);
  SequencePropagator still_kept(f.real_still, f.channels(), 0, 0, dt, 0.0, period, tol);
  BlockedMatrix<complex> spinning_U, still_U;
  spinning_kept(spinning_U, 5e-6, 47e-6);
  still_kept(still_U, 5e-6, 47e-6);
  const void* last = nullptr;
  for (int round = 0; round < 3; round++) {
    // Ending and starting with true puts two spinning handles in succession both within a round
    // and across rounds. The false between them makes a propagator of the other kind, after which
    // no address is compared.
    for (const bool spinning : {true, false, true, true}) {
      std::unique_ptr<SequencePropagator> h(
          spinning ? new SequencePropagator(f.spinning, f.channels(), 0, 0, dt, 0.0, period, tol)
                   : new SequencePropagator(f.real_still, f.channels(), 0, 0, dt, 0.0, period, tol));
      // This address is only compared after the handle is gone, never dereferenced; h is destroyed
      // at the end of each pass, before the next handle is made.
      const void* const storage = &h->sequence_propagator();
      // the spinning one after a spinning one freed
      if (spinning && last) {
        EXPECT_EQ(storage, last) << round;
      }
      // Forgetting the address after a static handle limits the check to a spinning one made
      // directly after another.
      last = spinning ? storage : nullptr;
      BlockedMatrix<complex> U;
      (*h)(U, 5e-6, 47e-6);
      const Matrix<complex> &a = only_block(U, 4), &b = only_block(spinning ? spinning_U : still_U, 4);
      for (std::size_t i = 0; i < a.rows(); i++)
        for (std::size_t j = 0; j < a.cols(); j++) {
          // Exact equality is intended: any state left in reused storage that entered the result
          // would show up here, even below a rounding tolerance.
          EXPECT_EQ(a(i, j).re, b(i, j).re) << round << ' ' << spinning;
          EXPECT_EQ(a(i, j).im, b(i, j).im) << round << ' ' << spinning;
        }
    }
  }
}

TEST(SequencePropagator, Refusals) {
  Fixture f;
  // The spinning cases share this text because a zero step and a negative one are refused alike.
  // Static Hamiltonians accept a step of 0.0, as the other cases and the two handles at the end
  // show.
  const char* step_text =
      "SequencePropagator: integration timestep unspecified for time-dependent Hamiltonian";
  // Each case spoils one argument and keeps the others acceptable, so the expected message does
  // not depend on the order of the checks. A period of 0.0 is acceptable; only a negative one is
  // refused.
  expect_refusals(
      {{"negative tolerance",
        [&] { SequencePropagator h(f.still, f.channels(), 0, 0, 0.0, 0.0, -1e-9); },
        "Invalid parameter", "SequencePropagator: ridiculous tolerance value"},
       {"large tolerance", [&] { SequencePropagator h(f.spinning, f.seqs[0], 0, 0, 1e-6, 0.0, 0.0, 0.6); },
        "Invalid parameter", "SequencePropagator: ridiculous tolerance value"},
       {"negative period",
        [&] { SequencePropagator h(f.real_still, f.channels(), 0, 0, 0.0, -1e-4, tol); },
        "Invalid parameter", "SequencePropagator: period cannot be negative"},
       {"no channels",
        [&] { SequencePropagator h(f.diagonal, BaseList<Sequence>(), 0, 0, 0.0, 0.0, 0.0, tol); },
        "Failed", "SequencePropagator: no active channels!"},
       {"no step", [&] { SequencePropagator h(f.spinning, f.channels(), 0, 0, 0.0, 0.0, 0.0, tol); },
        "Invalid parameter", step_text},
       {"negative step",
        [&] { SequencePropagator h(f.real_spinning, f.seqs[0], 0, 0, -1e-6, 0.0, 0.0, tol); },
        "Invalid parameter", step_text}});
  // the tolerance limits themselves are accepted
  SequencePropagator zero(f.still, f.channels(), 0, 0, 0.0, 0.0, 0.0);
  // With 0.6 refused above and 0.5 taken here, the upper limit is inclusive.
  SequencePropagator half(f.still, f.channels(), 0, 0, 0.0, 0.0, 0.5);
  EXPECT_EQ(half.sequence_propagator().tolerance(), 0.5);
}

// Rows that differ in everything a handle is made from: the Hamiltonian (another rotor phase,
// as another orientation), the pulse program (an ideal pulse, a finite one that steps the
// spinning system with its sampler, both), the origin, period, hint and flags. One handle
// reassigned from row to row gives the bits of a handle made afresh for each row.
TEST(SequencePropagator, ReassignedHandleGivesTheBitsOfAFreshOne) {
  Fixture f;
  // Same system, store and speed as real_spinning; only the rotor phase differs, 1.7 instead of
  // 0.3.
  BlockedSpinningHamiltonian<double> other{f.gen, f.store, f.rotor, BlockedMatrix<double>(),
                                           10e3,  1.7};
  CWPulse cw(&f.pgen, 0, 20e-6, 50e3, pi / 2, 0.0);
  HardPulse flip(&f.pgen, 0.0, 0.0, pi);
  std::vector<Sequence> finite(1, Sequence(0.0)), both(1, Sequence(0.0));
  finite[0].push_back(&cw, '+', 30e-6);
  both[0].push_back(&flip, '+', 10e-6);
  both[0].push_back(&cw, '+', 60e-6);
  struct Row {
    const BlockedSpinningHamiltonian<double>* H;
    std::vector<Sequence>* sequences;
    int flags;
    double origin, period, hint;
  };
  // The order matters, because each row must wipe out what the one before left in the kept handle.
  // The hint of the second row and the flag of the third are both followed by a row without them.
  const Row rows[] = {
      {&f.real_spinning, &f.seqs, 0, 0.0, 1e-4, 0.0},
      {&other, &finite, 0, 5e-6, 1e-4, 2e-4},
      {&f.real_spinning, &both, BaseSequencePropagator_::nosync_flag, 0.0, 2e-4, 0.0},
      {&other, &f.seqs, 0, 2e-6, 1e-4, 0.0},
      {&f.real_spinning, &finite, 0, 0.0, 1e-4, 0.0}};
  const double dt = 1e-6;
  std::unique_ptr<SequencePropagator> kept;
  for (std::size_t r = 0; r < std::size(rows); r++) {
    SCOPED_TRACE(r);
    const Row& row = rows[r];
    const BaseList<Sequence> channels(1, row.sequences->data());
    // The fresh handle is made with exactly the arguments given to the kept one, so a difference
    // in results can come only from earlier rows.
    SequencePropagator fresh(*row.H, channels, 0, row.flags, dt, row.origin, row.period, tol);
    // The first row has nothing to reassign and constructs the kept handle; later rows must get
    // true from reassign, since false means that the handle was not changed.
    if (!kept)
      kept.reset(
          new SequencePropagator(*row.H, channels, 0, row.flags, dt, row.origin, row.period, tol));
    else
      ASSERT_TRUE(kept->reassign(*row.H, channels, 0, row.flags, dt, row.origin, row.period, tol));
    // A row without a hint makes no call, so reassign itself has to clear the previous one.
    // Setting 0.0 explicitly would hide a hint that survived.
    if (row.hint != 0.0) {
      fresh.synchronisation_hint(row.hint);
      kept->synchronisation_hint(row.hint);
    }
    EXPECT_EQ(kept->period(), fresh.period());
    // Both times are relative to the origin, and the interval ends half way through a period. For
    // the second row, with origin 5 us and period 100 us, it runs from 8 us to 355 us.
    const double t1 = row.origin + 3e-6, t2 = row.origin + 3.5 * row.period;
    for (std::size_t mz = 0; mz < f.gen.mzblocks(); mz++) {
      Matrix<complex> Us_fresh[3], Us_kept[3];
      // The list is a view of the local array, so the three propagators land directly in Us_fresh.
      fresh.propagators(BaseList<Matrix<complex>>(3, Us_fresh), mz, 0, t1, t2);
      kept->propagators(BaseList<Matrix<complex>>(3, Us_kept), mz, 0, t1, t2);
      for (std::size_t n = 0; n < 3; n++) {
        // A fatal check, because the loops below index both matrices by the fresh one's size.
        ASSERT_EQ(Us_kept[n].rows(), Us_fresh[n].rows());
        for (std::size_t i = 0; i < Us_fresh[n].rows(); i++)
          for (std::size_t j = 0; j < Us_fresh[n].cols(); j++) {
            EXPECT_EQ(real(Us_kept[n](i, j)), real(Us_fresh[n](i, j))) << mz << n << i << j;
            EXPECT_EQ(imag(Us_kept[n](i, j)), imag(Us_fresh[n](i, j))) << mz << n << i << j;
          }
      }
    }
    // over many periods, by the power of the characteristic period
    BlockedMatrix<complex> U, U_kept;
    // 7.5 periods leave half a period beyond the whole ones, so the remainder is compared along
    // with the power.
    fresh(U, t1, t1 + 7.5 * row.period);
    (*kept)(U_kept, t1, t1 + 7.5 * row.period);
    for (std::size_t b = 0; b < f.gen.mzblocks(); b++) {
      const Matrix<complex> a = only_block(U, b), k = only_block(U_kept, b);
      ASSERT_EQ(k.rows(), a.rows());
      for (std::size_t i = 0; i < a.rows(); i++)
        for (std::size_t j = 0; j < a.cols(); j++) {
          EXPECT_EQ(real(k(i, j)), real(a(i, j))) << b << i << j;
          EXPECT_EQ(imag(k(i, j)), imag(a(i, j))) << b << i << j;
        }
    }
    // the propagator moved on: not the identity
    EXPECT_GT(max_difference(only_block(U, 1), sequence_testing::identity(2)), 1e-3);
  }
  // A handle of the real type refuses the complex Hamiltonian and stays as it was; a refused
  // reassignment gives the constructor's error.
  EXPECT_FALSE(kept->reassign(f.spinning, f.channels(), 0, 0, dt, 0.0, 1e-4, tol));
  EXPECT_EQ(&kept->generator(), &f.gen);
  // Failure is reported in two ways: a Hamiltonian of the wrong type returns false, while a bad
  // argument throws. Callers have to handle both.
  expect_refusals(
      {{"large tolerance",
        [&] { kept->reassign(f.real_spinning, f.channels(), 0, 0, dt, 0.0, 1e-4, 0.6); },
        "Invalid parameter", "SequencePropagator: ridiculous tolerance value"}});
}

TEST(SequencePropagator, HintAndPartitioning) {
  Fixture f;
  SequencePropagator h(f.spinning, f.channels(), 0, 0, 1e-6, 0.0, 1e-4, tol);
  const BaseSequencePropagator_& g = h.sequence_propagator();
  EXPECT_EQ(g.hint(), 0.0);
  h.synchronisation_hint(2e-4);
  EXPECT_EQ(g.hint(), 2e-4);
  expect_refusals({{"negative hint", [&] { h.synchronisation_hint(-1e-4); }, "Invalid parameter",
                    "Sequence: synchronisation hint must be >=0"}});
  // The refused negative value must leave the earlier hint in place.
  EXPECT_EQ(g.hint(), 2e-4);
  // Zero is a valid hint and means none, so this is how a hint is removed.
  h.synchronisation_hint(0.0);
  EXPECT_EQ(g.hint(), 0.0);

  EXPECT_TRUE(g.partitions().empty());
  h.partitioning(List<matrix_partition>());
  EXPECT_TRUE(g.partitions().empty());
  // A single block of 4 rows by 4 columns, the size of the whole two-spin matrix.
  List<matrix_partition> parts(1, matrix_partition(List<std::size_t>(1, 4), List<std::size_t>(1, 4)));
  h.partitioning(parts);
  ASSERT_EQ(g.partitions().size(), 1u);
  // The handle refers to the caller's partitions without copying them, so parts must live as long
  // as they are in use.
  EXPECT_EQ(&g.partitions()(0), &parts(0));
  h.partitioning(List<matrix_partition>());
  // An empty list is ignored and does not clear the partitions set before.
  EXPECT_EQ(&g.partitions()(0), &parts(0));
}

TEST(SequencePropagator, AdaptorAndPrintedState) {
  Fixture f;
  // The period is 0.0 here, so the pulse sequence is not given a repeat time.
  SequencePropagator h(f.spinning, f.channels(), 0, 0, 1e-6, 0.0, 0.0, tol);
  std::ostringstream before;
  h.sequence_propagator().print(before);
  std::ostringstream origin;
  // The expected times are formatted by printtime itself, so the test fixes the layout of the
  // report without depending on how a time is written.
  printtime(origin, 2, 0.0);
  // Until the handle has propagated something there is no last time or channel state to print,
  // just the line Not active.
  EXPECT_EQ(before.str(),
            "Time origin: " + origin.str() + "\nSynchronisation hint: none\nNot active\n");

  // The adaptor fixes the two block indices, leaving the start and end times as the only
  // arguments; its results must match h called with 0, 0.
  const PropagatorAdaptor adaptor(h, 0, 0);
  EXPECT_EQ(adaptor.size(), 4u);
  // clone returns a new object that the caller must delete, hence the unique_ptr.
  const std::unique_ptr<PropGen_t> copy(adaptor.clone());
  Matrix<complex> expected;
  h(expected, 0, 0, 5e-6, 37e-6);
  const Matrix<complex> U = const_cast<PropagatorAdaptor&>(adaptor)(5e-6, 37e-6);
  Matrix<complex> V;
  (*copy)(V, 5e-6, 37e-6);
  EXPECT_LT(max_difference(U, expected), 1e-15);
  EXPECT_LT(max_difference(V, expected), 1e-15);
  EXPECT_LT(unitarity_error(U), 1e-12);
  BlockedMatrix<complex> whole;
  h(whole, 5e-6, 37e-6);
  // The system has one block, so the form that fills a whole blocked matrix must agree with the
  // single-block call.
  EXPECT_LT(max_difference(only_block(whole, 4), expected), 1e-15);

  // The hint is given in seconds and printed in microseconds: 3e-4 appears as 300 us.
  h.synchronisation_hint(3e-4);
  std::ostringstream after;
  h.sequence_propagator().print(after);
  std::ostringstream last, base;
  // The last time is the end of the latest interval propagated, 37 us, not its start.
  printtime(last, 2, 37e-6);
  printtime(base, 2, 0.0);
  // The only pulse, at 20 us, lies before 37 us, so channel 0 has run out of events and reads
  // Terminated.
  EXPECT_EQ(after.str(), "Time origin: " + origin.str() + "\nSynchronisation hint: 300 us\n" +
                             "Last time: " + last.str() + "\nOff resonance pulses: 0\n" +
                             "0: Terminated  time base: " + base.str() + "\n");
}

}  // namespace SequencePropagator_test
}  // namespace korvex
