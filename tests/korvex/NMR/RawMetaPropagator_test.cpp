// Meta-propagators of the six blocked Hamiltonian types against exponentials and time
// stepping of the same Hamiltonians; quadrupole orders, diagonal propagators, copies and
// refusals.
#include "korvex/NMR/RawMetaPropagator"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/NMR/HamiltonianStructure"
#include "korvex/NMR/HomogeneousPropagator_second"
#include "korvex/NMR/IntervalSampler"
#include "korvex/NMR/nuclei"
#include "korvex/multiply"
#include "../contents_testing.h"
#include "../list_testing.h"
#include "../propagator_testing.h"
#include "hamiltonian_testing.h"

namespace korvex {
namespace RawMetaPropagator_test {

using namespace hamiltonian_testing;
using testing::expect_refusals;
using testing::list_of;
using testing::reference_propagator;
using testing::unitarity_error;

using TensorStore = HamiltonianStore<Tensor<complex>>;
using RealStore = HamiltonianStore<double>;
// Exercises propagators of single mz blocks and of whole blocked matrices against independently
// computed references. A fixture such as proton_case supplies a spin system, a generator and
// interaction stores; a test builds a Hamiltonian from them, hands it to a RawMetaPropagator and
// evaluates that between two times. References come from reference_propagator for constant
// Hamiltonians, from stepped() for rotating ones, or from the same system over an unblocked
// generator, where restricted_distance picks out the states of a block. Tight tolerances on
// spinning types rely on both sides taking the same steps from the same start.
constexpr std::size_t shift = 1, dipole = 2, J = 3;
const List<std::size_t> no_kinds;
// Stands in the tensor argument of the J couplings, which here have an isotropic part alone, given
// as the last argument.
const Tensor<complex> no_tensor;
// At 5000 Hz one rotor period is 200 us, so the usual step of a twentieth of a period is 10 us.
constexpr double speed = 5000.0, phase0 = 0.3;

// 1H, 1H, 13C: homonuclear and heteronuclear couplings and shift anisotropies.
TensorStore proton_store() {
  TensorStore store(3);
  store.set(shift, 0, rotate(shift_tensor(300.0, 2000.0, 0.3), Euler(0.1, 0.5, 0.9)));
  store.set(shift, 1, rotate(shift_tensor(-500.0, 3000.0, 0.6), Euler(0.7, 1.2, 0.4)));
  store.set(shift, 2, rotate(shift_tensor(-300.0, 4000.0, 0.8), Euler(1.0, 1.4, 0.2)));
  // The proton pair is homonuclear and keeps its flip-flop terms, so blocks holding both protons'
  // mixed states are not diagonal; the proton-carbon couplings are heteronuclear.
  store.set_coupling(dipole, 0, 1, rotate(axial(-8000.0), Euler(2.0, 1.2, 0.0)), 0.0);
  store.set_coupling(dipole, 0, 2, rotate(axial(-6000.0), Euler(0.2, 0.9, 0.0)), 0.0);
  store.set_coupling(J, 1, 2, no_tensor, 140.0);
  return store;
}

// 1H, 13C with secular terms only: diagonal in the product basis.
TensorStore hetero_store() {
  TensorStore store(2);
  store.set(shift, 0, rotate(shift_tensor(200.0, 3000.0, 0.4), Euler(0.3, 0.8, 0.1)));
  store.set(shift, 1, rotate(shift_tensor(-700.0, 5000.0, 0.9), Euler(1.2, 0.3, 0.6)));
  // With one spin of each nucleus no coupling has flip-flop terms, which is what allows the
  // diagonal Hamiltonian types to represent this system exactly.
  store.set_coupling(dipole, 0, 1, rotate(axial(-9000.0), Euler(0.5, 1.1, 0.0)), 0.0);
  store.set_coupling(J, 0, 1, no_tensor, 150.0);
  return store;
}

// Members initialise in the order they are declared, and later ones read earlier ones: gen needs
// sys, and lab is store turned to one fixed orientation for the static types. Blocking on the two
// protons gives three mz blocks, of 2, 4 and 2 states once the carbon is counted.
struct proton_case {
  spin_system sys = labelled_system({"1H", "1H", "13C"});
  SpinOpGenerator gen{sys, list_of<std::size_t>({labeltonuc("1H")}), 0};
  RotorInfo rotor{2, 0.7};
  TensorStore store = proton_store();
  RealStore lab{store, Euler(0.4, 0.9, 1.3), false};
};

// The same arrangement for the diagonal types, so gen must again follow sys. Blocking on the
// single proton leaves two blocks of two states, one for each state of the carbon.
struct hetero_case {
  spin_system sys = labelled_system({"1H", "13C"});
  SpinOpGenerator gen{sys, list_of<std::size_t>({labeltonuc("1H")}), 0};
  RotorInfo rotor{2, magic_angle};
  TensorStore store = hetero_store();
};

// The time-ordered product of exp(-2 pi i H(t_mid) h) over steps of dt (the interval a whole
// number of steps), each later step on the left.
template <class Block>
Matrix<complex> stepped(const Block& H, double t1, double t2, double dt) {
  // Rounding absorbs the floating error of the division, so 7 dt counts as 7 steps and not 6. An
  // interval that is not a whole number of steps would end at the wrong time, and one shorter than
  // half a step gives no steps and an empty matrix.
  const long steps = std::lround((t2 - t1) / dt);
  Matrix<complex> U;
  for (long s = 0; s < steps; s++) {
    const double a = t1 + s * dt;
    // The Hamiltonian is sampled at the middle of the step and held constant across it. A
    // propagator can match this to 1e-10 at a coarse dt only if it samples at the same times.
    const Matrix<complex> step = reference_propagator(H(a + dt / 2), dt);
    if (s == 0) {
      U = step;
    } else {
      // The product goes into a separate matrix because U is still being read as the right-hand
      // factor.
      Matrix<complex> next;
      multiply(next, step, U);
      U = next;
    }
  }
  return U;
}

Matrix<complex> diagonal_matrix(const BaseList<complex>& d) {
  Matrix<complex> m = zero_matrix(d.size());
  for (std::size_t j = 0; j < d.size(); j++) m(j, j) = d(j);
  return m;
}

// Returns the largest magnitude off the diagonal, and 0 for a 1 x 1 or empty matrix. Callers
// compare it with exactly zero, so it shows whether those elements were truly left unset rather
// than merely small.
double offdiagonal_size(const Matrix<complex>& U) {
  double worst = 0.0;
  for (std::size_t i = 0; i < U.rows(); i++)
    for (std::size_t j = 0; j < U.cols(); j++)
      if (i != j) worst = std::max(worst, abs(U(i, j)));
  return worst;
}

// Real and complex storage of the same Hamiltonian must give the same exponential, which depends
// on t2 - t1 alone because nothing varies with time.
TEST(RawMetaPropagator, StaticBlocksAreExponentials) {
  const proton_case p;
  const BlockedStaticHamiltonian<double> Hr(p.gen, p.lab);
  const BlockedStaticHamiltonian<complex> Hc(p.gen, p.lab);
  const RawMetaPropagator<BlockedStaticHamiltonian<double>> real_meta(Hr, 0, 0, 0.0);
  const RawMetaPropagator<BlockedStaticHamiltonian<complex>> complex_meta(Hc, 0, 0, 0.0);
  // The Chebyshev flag demands a non-zero integration step at construction, even though the
  // Hamiltonian is static; with 0.0 here the constructor would refuse.
  const RawMetaPropagator<BlockedStaticHamiltonian<double>> chebyshev(
      Hr, 0, BaseMetaPropagator::chebyshev_flag, 1e-6);
  // A period of zero marks a Hamiltonian that does not repeat.
  EXPECT_EQ(real_meta.period(), 0.0);
  const double t1 = 2e-5, t2 = 1.37e-4;
  ASSERT_EQ(p.gen.mzblocks(), 3u);
  for (std::size_t mz = 0; mz < 3; mz++) {
    const Matrix<complex> expected = reference_propagator(Hr.implementation()[mz], t2 - t1);
    Matrix<complex> Ur, Uc, Ucheb;
    real_meta(Ur, mz, 0, t1, t2);
    complex_meta(Uc, mz, 0, t1, t2);
    // The series is checked over a much shorter interval, 2 us, and to a looser 1e-8 than the
    // exponentials from diagonalisation-free references above would need.
    chebyshev(Ucheb, mz, 0, t1, t1 + 2e-6);
    EXPECT_LT(max_distance(Ur, expected), 1e-11) << mz;
    EXPECT_LT(max_distance(Uc, expected), 1e-11) << mz;
    EXPECT_LT(max_distance(Ucheb, reference_propagator(Hr.implementation()[mz], 2e-6)), 1e-8)
        << mz;
    EXPECT_LT(unitarity_error(Ur), 1e-12) << mz;
    EXPECT_LT(unitarity_error(Uc), 1e-12) << mz;
  }
  // the whole matrix visits every block; an empty U takes the generator's structure
  BlockedMatrix<complex> U;
  real_meta(U, t1, t2);
  ASSERT_EQ(U.size(), 3u);
  for (std::size_t b = 0; b < 3; b++) {
    EXPECT_EQ(U(b).rows(), p.gen.blocksizes()(b));
    EXPECT_LT(max_distance(U(b), reference_propagator(Hr.implementation()[b], t2 - t1)), 1e-11);
  }
  // Two blocks where the generator has three: a destination that is not empty must already have
  // the right number of blocks, and a refused call must leave it with its two.
  BlockedMatrix<complex> wrong(List<std::size_t>(2, 2));
  expect_refusals({{"block count", [&] { real_meta(wrong, t1, t2); }, "Mismatch",
                    "MetaPropagator() (2 vs. 3)"}});
  EXPECT_EQ(wrong.size(), 2u);
  // static types have no diagonal propagators
  Matrix<complex> rows;
  // Refusal depends on the Hamiltonian type and comes before the destination is touched, hence the
  // check that rows is still empty.
  expect_refusals({{"static diagonal", [&] { real_meta.diagonal_propagators(rows, 4, 0, 0, 0, 1e-3); },
                    "Failed",
                    "MetaPropagators:: can't create diagonal propagators from non-diagonal "
                    "Hamiltonian"}});
  EXPECT_TRUE(rows.empty());
}

TEST(RawMetaPropagator, DiagonalStaticPhases) {
  const spin_system one = labelled_system({"13C"});
  const SpinOpGenerator gen(one);
  BlockedDiagonalStaticHamiltonian H(gen);
  // Creates one row of levels, all zero, for the single block of two states, so that the next
  // assignment alone decides the phases.
  H.implementation().create(gen.blocksizes(), 0.0);
  ASSERT_EQ(H.implementation().rows(), 1u);
  H.implementation()(0, 1) = 1000.0;
  const RawMetaPropagator<BlockedDiagonalStaticHamiltonian> meta(H, 0, 0, 0.0);
  Matrix<complex> U;
  // The interval is 0.25 ms, so the 1000 Hz level turns through 1000 x 0.00025 = 0.25 of a cycle
  // and its element becomes exp(-i pi/2) = -i, while the zero level stays at 1.
  meta(U, 0, 0, 0.001, 0.00125);
  ASSERT_EQ(U.rows(), 2u);
  ASSERT_EQ(U.cols(), 2u);
  EXPECT_LT(abs(U(0, 0) - complex(1.0)), 1e-15);
  EXPECT_LT(abs(U(1, 1) - complex(0.0, -1.0)), 1e-14);
  // Exact zero is expected, since a diagonal Hamiltonian gives the off-diagonal elements no
  // arithmetic from which rounding could arise.
  EXPECT_EQ(abs(U(0, 1)) + abs(U(1, 0)), 0.0);
  EXPECT_LT(unitarity_error(U), 1e-14);
}

TEST(RawMetaPropagator, SpinningBlocksEqualTimeStepping) {
  const proton_case p;
  const BlockedSpinningHamiltonian<complex> Hc(p.gen, p.store, p.rotor, BlockedMatrix<complex>(),
                                               speed, phase0);
  const BlockedSpinningHamiltonian<double> Hr(p.gen, p.store, p.rotor, BlockedMatrix<double>(),
                                              speed, phase0);
  const double period = 1.0 / speed, dt = period / 20;
  const RawMetaPropagator<BlockedSpinningHamiltonian<complex>> complex_meta(Hc, 0, 0, dt);
  const RawMetaPropagator<BlockedSpinningHamiltonian<double>> real_meta(Hr, 0, 0, dt);
  EXPECT_DOUBLE_EQ(complex_meta.period(), period);
  EXPECT_DOUBLE_EQ(real_meta.period(), period);
  // Diagonal second-order Hamiltonians are prepared for a quadrupole order of two; this system has
  // no quadrupole couplings, so the list must be empty.
  EXPECT_TRUE(complex_meta.diagonal_second().empty());
  // part of a period, and 2.5 periods (through the whole-period power)
  for (const double t2 : {2e-5 + 7 * dt, 2e-5 + 2.5 * period}) {
    const double t1 = 2e-5;
    for (std::size_t mz = 0; mz < 3; mz++) {
      // The complex Hamiltonian supplies the reference for the real type as well: both are built
      // from the same store, rotor and phase.
      const Matrix<complex> expected = stepped(Hc.block(mz, 0), t1, t2, dt);
      Matrix<complex> Uc, Ur;
      complex_meta(Uc, mz, 0, t1, t2);
      real_meta(Ur, mz, 0, t1, t2);
      EXPECT_LT(max_distance(Uc, expected), 1e-10) << t2 << " " << mz;
      EXPECT_LT(max_distance(Ur, expected), 1e-10) << t2 << " " << mz;
      EXPECT_LT(unitarity_error(Uc), 1e-12) << mz;
      EXPECT_LT(unitarity_error(Ur), 1e-12) << mz;
    }
  }
  // the list form: cumulative over five half periods equals one evaluation over all
  List<Matrix<complex>> Us(5);
  // The length of Us sets how many propagators are made. Each runs from the common start, so Us(0)
  // covers half a period, 10 steps, and Us(4) the full 2.5 periods.
  complex_meta.propagators(Us, 1, 0, 0.0, 2.5 * period);
  Matrix<complex> whole;
  complex_meta(whole, 1, 0, 0.0, 2.5 * period);
  EXPECT_LT(max_distance(Us(4), whole), 1e-10);
  EXPECT_LT(max_distance(Us(0), stepped(Hc.block(1, 0), 0.0, period / 2, dt)), 1e-10);
}

TEST(RawMetaPropagator, DiagonalSpinningClosedFormEqualsStepping) {
  const hetero_case h;
  const BlockedDiagonalSpinningHamiltonian Hd(h.gen, h.store, h.rotor, speed, phase0);
  const BlockedSpinningHamiltonian<complex> Hc(h.gen, h.store, h.rotor, BlockedMatrix<complex>(),
                                               speed, phase0);
  const double period = 1.0 / speed;
  const RawMetaPropagator<BlockedDiagonalSpinningHamiltonian> diagonal(Hd, 0, 0, 0.0);
  const RawMetaPropagator<BlockedSpinningHamiltonian<complex>> spinning(Hc, 0, 0, period / 20);
  EXPECT_DOUBLE_EQ(diagonal.period(), period);
  const double t1 = 3e-5;
  for (std::size_t mz = 0; mz < 2; mz++) {
    Matrix<complex> Ud, Us;
    // Over whole periods the coarse steps are as good as the closed form: the blocks are diagonal,
    // so the steps commute, and 20 evenly spaced samples of rotor harmonics up to the second sum
    // to zero just as their integrals do.
    diagonal(Ud, mz, 0, t1, t1 + 3 * period);
    spinning(Us, mz, 0, t1, t1 + 3 * period);
    EXPECT_LT(max_distance(Ud, Us), 1e-10) << mz;
    EXPECT_EQ(offdiagonal_size(Ud), 0.0) << mz;
    EXPECT_LT(unitarity_error(Ud), 1e-12) << mz;
    // part of a period: fine stepping approaches the closed form
    diagonal(Ud, mz, 0, t1, t1 + 0.37 * period);
    // Within a period that cancellation is lost and midpoint sampling leaves an error of order dt
    // squared, hence 370 steps of a thousandth of a period and the looser tolerance.
    EXPECT_LT(max_distance(Ud, stepped(Hc.block(mz, 0), t1, t1 + 0.37 * period, period / 1000)),
              1e-5)
        << mz;
  }

  // n diagonal propagators: rows at the quarter points of [0, 1 ms]
  Matrix<complex> rows;
  // Each row holds the diagonal of one propagator from the common start, so there are as many
  // columns as the block has states. The window of 1 ms is five rotor periods, which puts the
  // first row at 1.25 periods.
  diagonal.diagonal_propagators(rows, 4, 1, 0, 0.0, 0.001);
  ASSERT_EQ(rows.rows(), 4u);
  ASSERT_EQ(rows.cols(), h.gen.size(1, 0));
  for (std::size_t i = 0; i < 4; i++) {
    Matrix<complex> U;
    // Row i ends at (i + 1) quarters of the window: 0.25 ms for row 0 and the full 1 ms for row 3.
    diagonal(U, 1, 0, 0.0, 0.00025 * static_cast<double>(i + 1));
    for (std::size_t j = 0; j < rows.cols(); j++)
      EXPECT_LT(abs(rows(i, j) - U(j, j)), 1e-12) << i << " " << j;
  }
  Matrix<complex> none;
  // The second refusal concerns the type and not the contents: the blocks of this spinning
  // Hamiltonian happen to be diagonal, yet the call is still turned down.
  expect_refusals({{"no rows", [&] { diagonal.diagonal_propagators(none, 0, 1, 0, 0.0, 0.001); },
                    "Failed", "propagators: no propagators to calculate"},
                   {"spinning", [&] { spinning.diagonal_propagators(none, 4, 1, 0, 0.0, 0.001); },
                    "Failed",
                    "MetaPropagators:: can't create diagonal propagators from non-diagonal "
                    "Hamiltonian"}});
  EXPECT_TRUE(none.empty());
}

TEST(RawMetaPropagator, BlockedEqualsUnblocked) {
  // The same Hamiltonian over a blocked and an unblocked generator.
  struct Case {
    const char* name;
    std::vector<const char*> labels;
  };
  const std::vector<Case> cases = {{"two protons", {"1H", "1H"}},
                                   {"proton pair and carbon", {"1H", "1H", "13C"}},
                                   {"four protons", {"1H", "1H", "1H", "1H"}},
                                   {"three protons and carbon", {"1H", "1H", "13C", "1H"}}};
  const RotorInfo rotor(2, magic_angle);
  const double period = 1.0 / speed, dt = period / 25;
  for (const Case& c : cases) {
    // All spins start as the first label, then the loop gives each its own nucleus.
    spin_system sys(c.labels.size(), spin(c.labels[0]));
    for (std::size_t k = 0; k < c.labels.size(); k++) sys.nucleus(k, spin(c.labels[k]));
    const std::size_t n = c.labels.size();
    TensorStore store(n);
    for (std::size_t i = 0; i < n; i++) {
      // Anisotropy, asymmetry and orientation all change with the spin's index, so no two spins
      // are equivalent and a block with its states in the wrong order would show up.
      store.set(shift, i,
                rotate(shift_tensor(100.0 * i, 1500.0 + 700.0 * i, 0.2 * i),
                       Euler(0.3 * i, 0.4 + 0.2 * i, 0.1)));
      for (std::size_t j = i + 1; j < n; j++)
        store.set_coupling(dipole, i, j,
                           rotate(axial(-3000.0 - 1500.0 * (i + j)), Euler(0.7 * j, 0.3 + 0.4 * i, 0.0)),
                           0.0);
    }
    const SpinOpGenerator blocked(sys, list_of<std::size_t>({labeltonuc("1H")}), 0);
    const SpinOpGenerator whole(sys, 0);
    const BlockedSpinningHamiltonian<double> Hb(blocked, store, rotor, BlockedMatrix<double>(),
                                                speed, 0.0);
    const BlockedSpinningHamiltonian<double> Hw(whole, store, rotor, BlockedMatrix<double>(),
                                                speed, 0.0);
    const RawMetaPropagator<BlockedSpinningHamiltonian<double>> mb(Hb, 0, 0, dt);
    const RawMetaPropagator<BlockedSpinningHamiltonian<double>> mw(Hw, 0, 0, dt);
    BlockedMatrix<complex> Ub, Uw;
    // The interval is 15 steps of a 25th of a period, the same grid for both generators.
    mb(Ub, 1e-5, 1e-5 + 0.6 * period);
    mw(Uw, 1e-5, 1e-5 + 0.6 * period);
    ASSERT_EQ(Uw.size(), 1u) << c.name;
    // Guards against a comparison of the unblocked form with itself.
    EXPECT_GT(Ub.size(), 1u) << c.name;
    // Places the blocks back at their states in the full space, with which the single unblocked
    // matrix can be compared directly.
    const Matrix<complex> full = full_space(Ub, blocked);
    EXPECT_LT(max_distance(full, Uw(0)), 1e-10) << c.name;
  }
}

// 23Na with a quadrupole coupling treated to second order.
struct sodium_case {
  // The chain sys, store, structure, gen must stay in this order, since each later member is
  // initialised from earlier ones.
  spin_system sys = labelled_system({"23Na"});
  TensorStore store = make_store();
  HamiltonianStructure structure{sys, store, no_kinds, 0};
  SpinOpGenerator gen{structure, CrystalStructure()};
  RotorInfo rotor{2, 0.7};
  // The frequency is set in the constructor because tests hold the fixture as const and could not
  // set it afterwards; second-order energies scale inversely with the Larmor frequency and need
  // it.
  sodium_case() { gen.proton_frequency(300e6); }
  static TensorStore make_store() {
    TensorStore s(1);
    // The last argument asks for second-order treatment, which the structure passes on as the
    // generator's quadrupole order.
    s.set_quadrupole(0, rotate(axial(2e5), Euler(0.5, 1.1, 0.0)), 2);
    s.set(shift, 0, shift_tensor(200.0, 1500.0, 0.4));
    return s;
  }
};

TEST(RawMetaPropagator, SecondOrderThroughDiagonalHamiltonians) {
  const sodium_case na;
  ASSERT_EQ(na.gen.quadrupole_order(), 2u);
  const BlockedSpinningHamiltonian<complex> Hc(na.gen, na.store, na.rotor,
                                               BlockedMatrix<complex>(), speed, phase0);
  const double period = 1.0 / speed, dt = period / 20;
  const RawMetaPropagator<BlockedSpinningHamiltonian<complex>> meta(Hc, 0, 0, dt);
  ASSERT_EQ(meta.diagonal_second().size(), 1u);
  // Second-order terms are products of two rank-2 interactions, each with rotor harmonics up to 2,
  // so their products reach harmonic 4.
  EXPECT_EQ(meta.diagonal_second()(0)->harmonics(), 4u);
  // The reference integrates the same block in steps with the second-order propagator, a different
  // route from the prepared diagonal Hamiltonians used by meta.
  const HomogeneousPropagator_second<Matrix<complex>> reference(
      Hc.block(0, 0), na.gen.Hzeeman_sorted(0, 0), na.gen.Hzeeman(0, 0), 0, dt);
  // Whole periods are used because 20 steps per period sum harmonics up to the fourth to zero, as
  // the exact integral does; over part of a period the two routes would differ by the stepping
  // error.
  for (const double periods : {1.0, 3.0}) {
    Matrix<complex> U;
    meta(U, 0, 0, 1e-5, 1e-5 + periods * period);
    EXPECT_EQ(offdiagonal_size(U), 0.0);
    EXPECT_LT(unitarity_error(U), 1e-12);
    // A new copy for each interval keeps the reference itself untouched, so the second interval
    // does not start from anything the first left behind.
    HomogeneousPropagator_second<Matrix<complex>> stepper(reference);
    const Matrix<complex> expected = stepper(1e-5, 1e-5 + periods * period);
    EXPECT_LT(max_distance(U, expected), 1e-9) << periods;
  }

  // a copy owns its own prepared Hamiltonians and its own sampler
  class SampledMeta : public RawMetaPropagator<BlockedSpinningHamiltonian<complex>> {
   public:
    using RawMetaPropagator::RawMetaPropagator;
    // Stores a clone, so the propagator owns its sampler and the caller's object may go out of
    // scope.
    void own_sampler(const IntervalSamplerBase& s) { sampler_.reset(s.clone()); }
  };
  SampledMeta original(Hc, 0, 0, dt);
  const IntervalSampler jitter(true, 1e-7);
  original.own_sampler(jitter);
  const std::unique_ptr<BaseMetaPropagator> copy(original.clone());
  ASSERT_NE(copy->sampler().get(), original.sampler().get());
  ASSERT_NE(copy->diagonal_second()(0).get(), original.diagonal_second()(0).get());
  // The clone is taken before the copy draws anything, which makes it a record of where the
  // original's sampler stands.
  IntervalSamplerBase& own = *original.sampler();
  std::unique_ptr<IntervalSamplerBase> fresh(own.clone());
  // Advances the copy's sampler by five draws. If the two propagators shared its state, the
  // original would be moved on too and would no longer match fresh in the loop at the end.
  for (int k = 0; k < 5; k++) (*copy->sampler())(0.0, 1e-5);
  Matrix<complex> U, V;
  (*copy)(U, 0, 0, 0.0, period);
  // The copy carries a sampler and meta was given none, yet the results must agree, so this
  // propagator may not depend on sampled times.
  meta(V, 0, 0, 0.0, period);
  EXPECT_LT(max_distance(U, V), 1e-14);
  for (int k = 0; k < 3; k++) EXPECT_EQ(own(0.0, 1e-5), (*fresh)(0.0, 1e-5)) << k;
}

TEST(RawMetaPropagator, PreparedHamiltoniansArePrintedAtGeneratorVerbose) {
  sodium_case na;
  // A separate generator is needed to raise the verbosity, and it does not inherit the fixture's
  // frequency, so that has to be set again before Hamiltonians are built.
  SpinOpGenerator loud(na.structure, CrystalStructure(), 2);
  loud.proton_frequency(300e6);
  const BlockedSpinningHamiltonian<complex> Hc(loud, na.store, na.rotor, BlockedMatrix<complex>(),
                                               speed, phase0);
  ::testing::internal::CaptureStdout();
  // Capture begins after the Hamiltonian is built, so the text can come from this constructor
  // alone. Comparing the whole string means that any further output would fail the test.
  const RawMetaPropagator<BlockedSpinningHamiltonian<complex>> meta(Hc, 0, 0, 1e-5);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  std::ostringstream expected;
  expected << "Diagonal Hamiltonian, block 0\n" << *meta.diagonal_second()(0) << '\n';
  EXPECT_EQ(printed, expected.str());
}

TEST(RawMetaPropagator, RealSecondOrderSteps) {
  // The real spinning type steps by the second-order propagator; only the complex type
  // prepares diagonal Hamiltonians. Its blocks hold the secular terms here (a real
  // Hamiltonian takes no non-secular ones), which the second-order steps propagate exactly.
  const spin_system sys = labelled_system({"1H", "1H", "2H"});
  TensorStore store(3);
  // This coupling serves to give the generator its second quadrupole order. It is not in the store
  // the Hamiltonian is built from, so it adds nothing to the blocks.
  store.set_quadrupole(2, rotate(axial(3e4), Euler(0.5, 1.1, 0.0)), 2);
  const HamiltonianStructure structure(sys, store, no_kinds, 0);
  SpinOpGenerator gen(structure, CrystalStructure());
  gen.proton_frequency(300e6);
  ASSERT_EQ(gen.quadrupole_order(), 2u);
  TensorStore secular(3);
  secular.set(shift, 0, rotate(shift_tensor(100.0, 4000.0, 0.5), Euler(0.2, 0.6, 0.0)));
  secular.set(shift, 1, rotate(shift_tensor(-600.0, 2500.0, 0.1), Euler(1.2, 0.3, 0.0)));
  secular.set_coupling(dipole, 0, 1, rotate(axial(-5000.0), Euler(0.4, 0.9, 0.0)), 0.0);
  const RotorInfo rotor(2, 0.7);
  const BlockedSpinningHamiltonian<double> Hr(gen, secular, rotor, BlockedMatrix<double>(),
                                              speed, phase0);
  const double dt = 1.0 / speed / 20;
  const RawMetaPropagator<BlockedSpinningHamiltonian<double>> meta(Hr, 0, 0, dt);
  EXPECT_TRUE(meta.diagonal_second().empty());
  for (std::size_t mz = 0; mz < gen.mzblocks(); mz++) {
    Matrix<complex> U;
    meta(U, mz, 0, 1e-5, 1e-5 + 7 * dt);
    // stepped() knows nothing of quadrupole orders, and can be the reference only because the
    // blocks contain no non-secular terms for the second-order steps to correct.
    EXPECT_LT(max_distance(U, stepped(Hr.block(mz, 0), 1e-5, 1e-5 + 7 * dt, dt)), 1e-10) << mz;
    EXPECT_LT(unitarity_error(U), 1e-12) << mz;
  }
}

TEST(RawMetaPropagator, UnhandledQuadrupoleOrder) {
  const spin_system sys = labelled_system({"23Na"});
  TensorStore store(1);
  store.set_quadrupole(0, axial(1e5), 3);
  const HamiltonianStructure structure(sys, store, no_kinds, 0);
  const SpinOpGenerator gen(structure, CrystalStructure());
  ASSERT_EQ(gen.quadrupole_order(), 3u);
  const RotorInfo rotor(2, 0.7);
  const BlockedStaticHamiltonian<complex> Hs(gen);
  const BlockedSpinningHamiltonian<complex> Hc(gen, rotor, BlockedMatrix<complex>(), speed, 0.0);
  // Construction succeeds with order 3; the refusal comes when a propagator is asked for, before
  // the interactions would matter, so these Hamiltonians need no store.
  const RawMetaPropagator<BlockedStaticHamiltonian<complex>> static_meta(Hs, 0, 0, 0.0);
  const RawMetaPropagator<BlockedSpinningHamiltonian<complex>> spinning_meta(Hc, 0, 0, 1e-6);
  // Filled with a recognisable value, so that a refused call which had written to or resized the
  // destination would be noticed.
  Matrix<complex> U(2, 2, complex(5.0));
  const char* unhandled = "BaseMetaPropagator: unhandled quadrupole order";
  expect_refusals({{"static", [&] { static_meta(U, 0, 0, 0.0, 1e-4); }, "Failed", unhandled},
                   {"spinning", [&] { spinning_meta(U, 0, 0, 0.0, 1e-4); }, "Failed", unhandled}});
  EXPECT_EQ(U(1, 1), complex(5.0));
  // the diagonal types do not look at the order
  BlockedDiagonalStaticHamiltonian Hd(gen);
  // All four levels are 250 Hz, and 250 x 1 ms is a quarter of a cycle, which gives -i. The 2 x 2
  // destination must also grow to the 4 states of a spin 3/2.
  Hd.implementation().create(gen.blocksizes(), 250.0);
  const RawMetaPropagator<BlockedDiagonalStaticHamiltonian> diagonal_meta(Hd, 0, 0, 0.0);
  diagonal_meta(U, 0, 0, 0.0, 1e-3);
  ASSERT_EQ(U.rows(), 4u);
  EXPECT_LT(abs(U(3, 3) - complex(0.0, -1.0)), 1e-14);
}

TEST(RawMetaPropagator, TimeStepChecks) {
  const proton_case p;
  const BlockedSpinningHamiltonian<complex> Hc(p.gen, p.store, p.rotor, BlockedMatrix<complex>(),
                                               speed, phase0);
  const BlockedSpinningHamiltonian<double> Hr(p.gen, p.store, p.rotor, BlockedMatrix<double>(),
                                              speed, phase0);
  const BlockedStaticHamiltonian<double> Hs(p.gen, p.lab);
  const hetero_case h;
  const BlockedDiagonalSpinningHamiltonian Hd(h.gen, h.store, h.rotor, speed, phase0);
  const char* homogeneous =
      "MetaPropagator: integration timestep unspecified for homogeneous Hamiltonian";
  const char* chebyshev =
      "MetaPropagator: can't use Chebyshev propagation without integration time step";
  const int cheb = BaseMetaPropagator::chebyshev_flag;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  using Complex = RawMetaPropagator<BlockedSpinningHamiltonian<complex>>;
  using Real = RawMetaPropagator<BlockedSpinningHamiltonian<double>>;
  using Static = RawMetaPropagator<BlockedStaticHamiltonian<double>>;
  using Diagonal = RawMetaPropagator<BlockedDiagonalSpinningHamiltonian>;
  // The homogeneous spinning types need a positive step whatever the flags, and NaN is refused as
  // well. With the Chebyshev flag also set, their message still wins over the Chebyshev one. The
  // other two types object only to the flag combined with a zero step.
  expect_refusals({
      {"complex, zero", [&] { Complex m(Hc, 0, 0, 0.0); }, "Invalid parameter", homogeneous},
      {"complex, negative", [&] { Complex m(Hc, 0, 0, -1e-6); }, "Invalid parameter", homogeneous},
      {"real, NaN", [&] { Real m(Hr, 0, cheb, nan); }, "Invalid parameter", homogeneous},
      {"real, zero", [&] { Real m(Hr, 0, 0, 0.0); }, "Invalid parameter", homogeneous},
      {"static Chebyshev", [&] { Static m(Hs, 0, cheb, 0.0); }, "Invalid parameter", chebyshev},
      {"diagonal Chebyshev", [&] { Diagonal m(Hd, 0, cheb, 0.0); }, "Invalid parameter",
       chebyshev},
  });
  // accepted: no step without the Chebyshev flag, and any non-zero step for those types
  EXPECT_NO_THROW(Static(Hs, 0, 0, 0.0));
  // A negative step passes here, unlike for the homogeneous types: these types test for zero and
  // not for sign.
  EXPECT_NO_THROW(Static(Hs, 0, cheb, -1e-6));
  EXPECT_NO_THROW(Diagonal(Hd, 0, 0, 0.0));
  EXPECT_NO_THROW(Diagonal(Hd, 0, cheb, -1e-6));
  EXPECT_NO_THROW(Real(Hr, 0, cheb, 1e-6));
}

// Block b of U against the unblocked propagator restricted to the block's states.
double restricted_distance(const Matrix<complex>& block, const Matrix<complex>& full,
                           const BaseList<std::size_t>& states) {
  // A block of the wrong shape returns a distance beyond any tolerance, so the caller's check
  // fails instead of the loops below reading outside the block.
  if (block.rows() != states.size() || block.cols() != states.size()) return 1e9;
  double worst = 0.0;
  // Row r of the block corresponds to row states[r] of the full matrix. Elements of the full
  // matrix that join different blocks are not examined.
  for (std::size_t r = 0; r < states.size(); r++)
    for (std::size_t c = 0; c < states.size(); c++)
      worst = std::max(worst, abs(block(r, c) - full(states[r], states[c])));
  return worst;
}

TEST(RawMetaPropagator, MzSymmetryEqualsUnblocked) {
  // Under mz symmetry only the blocks up to the midpoint are held; each equals the unblocked
  // propagator on its states.
  const RotorInfo rotor(2, magic_angle);
  // The start is two steps into the period and the interval 13 steps long, so t1 and t2 both lie
  // on the grid of dt.
  const double period = 1.0 / speed, dt = period / 20, t1 = 2 * dt, t2 = t1 + 13 * dt;
  for (const std::size_t n : {3u, 4u}) {
    const spin_system sys(n, spin("1H"));
    TensorStore store(n);
    for (std::size_t i = 0; i < n; i++) {
      // The shifts change sign under mz inversion, so the mirror blocks cannot be deduced from
      // those held; the comparison is therefore confined to the held blocks.
      store.set(shift, i,
                rotate(shift_tensor(150.0 * i, 1800.0 + 600.0 * i, 0.3),
                       Euler(0.2 + 0.3 * i, 0.5 + 0.2 * i, 0.1 * i)));
      for (std::size_t j = i + 1; j < n; j++)
        store.set_coupling(dipole, i, j,
                           rotate(axial(-4000.0 - 1200.0 * (i + j)), Euler(0.6 * j, 0.4 + 0.3 * i, 0.0)),
                           0.0);
    }
    const RealStore lab(store, Euler(0.4, 0.9, 1.3), false);
    const SpinOpGenerator sym(sys, list_of<std::size_t>({labeltonuc("1H")}),
                              SpinOpGenerator::mzsymmetry_flag);
    const SpinOpGenerator whole(sys, 0);
    ASSERT_TRUE(sym.mzsymmetry()) << n;
    ASSERT_EQ(sym.nmz(), n + 1) << n;
    // Integer division keeps the middle block when there is one: 3 spins have 4 mz values and hold
    // 2 blocks, 4 spins have 5 and hold 3.
    const std::size_t active = (n + 2) / 2;
    ASSERT_EQ(sym.mzblocks(), active) << n;

    // static: exp(-2 pi i H (t2 - t1)) of the whole Hamiltonian
    const BlockedStaticHamiltonian<double> Hs(sym, lab);
    const BlockedStaticHamiltonian<double> Hs_whole(whole, lab);
    const Matrix<complex> Us_whole = reference_propagator(Hs_whole.implementation()[0], t2 - t1);
    // spinning: time stepping of the whole Hamiltonian
    const BlockedSpinningHamiltonian<double> Hr(sym, store, rotor, BlockedMatrix<double>(),
                                                speed, phase0);
    const BlockedSpinningHamiltonian<complex> Hc(sym, store, rotor, BlockedMatrix<complex>(),
                                                 speed, phase0);
    const BlockedSpinningHamiltonian<complex> Hw(whole, store, rotor, BlockedMatrix<complex>(),
                                                 speed, phase0);
    const Matrix<complex> Uspin_whole = stepped(Hw.block(0, 0), t1, t2, dt);

    const RawMetaPropagator<BlockedStaticHamiltonian<double>> static_meta(Hs, 0, 0, 0.0);
    const RawMetaPropagator<BlockedSpinningHamiltonian<double>> real_meta(Hr, 0, 0, dt);
    const RawMetaPropagator<BlockedSpinningHamiltonian<complex>> complex_meta(Hc, 0, 0, dt);
    // The members are references, so the propagators and matrices named in the list must outlive
    // the loop, as the locals above do.
    struct Form {
      const char* name;
      const BaseMetaPropagator& meta;
      const Matrix<complex>& expected;
    };
    for (const Form& f : {Form{"static", static_meta, Us_whole},
                          Form{"real spinning", real_meta, Uspin_whole},
                          Form{"complex spinning", complex_meta, Uspin_whole}}) {
      BlockedMatrix<complex> U;
      f.meta(U, t1, t2);
      ASSERT_EQ(U.size(), active) << f.name << ' ' << n;
      for (std::size_t b = 0; b < active; b++) {
        EXPECT_LT(restricted_distance(U(b), f.expected, sym.indices(b)), 1e-10)
            << f.name << ' ' << n << " block " << b;
        EXPECT_LT(unitarity_error(U(b)), 1e-12) << f.name << ' ' << n << " block " << b;
      }
      // a second evaluation reuses the destination
      f.meta(U, t1, t2);
      EXPECT_EQ(U.size(), active) << f.name;
      // Built with a block for each mz value, including the mirrors that are not held, so it must
      // be refused: (4 vs. 2) for 3 spins and (5 vs. 3) for 4.
      BlockedMatrix<complex> all_blocks(sym.blocksizes(), sym.blocksizes());
      const std::string message = "MetaPropagator() (" + std::to_string(n + 1) + " vs. " +
                                  std::to_string(active) + ")";
      expect_refusals({{"every mz block", [&] { f.meta(all_blocks, t1, t2); }, "Mismatch",
                        message.c_str()}});
    }
  }
}

// Whole-matrix propagator of a blocked spinning Hamiltonian against the unblocked one.
template <class T>
void expect_blocks_equal_unblocked(const SpinOpGenerator& blocked, const SpinOpGenerator& whole,
                                   const TensorStore& store, double t1, double t2, double dt,
                                   const std::string& name) {
  const RotorInfo rotor(2, magic_angle);
  const BlockedSpinningHamiltonian<T> Hb(blocked, store, rotor, BlockedMatrix<T>(), speed, phase0);
  const BlockedSpinningHamiltonian<T> Hw(whole, store, rotor, BlockedMatrix<T>(), speed, phase0);
  const RawMetaPropagator<BlockedSpinningHamiltonian<T>> mb(Hb, 0, 0, dt);
  const RawMetaPropagator<BlockedSpinningHamiltonian<T>> mw(Hw, 0, 0, dt);
  BlockedMatrix<complex> Ub, Uw;
  mb(Ub, t1, t2);
  mw(Uw, t1, t2);
  // A failed ASSERT returns from this helper alone; the calling test carries on with its next
  // system.
  ASSERT_EQ(Uw.size(), 1u) << name;
  ASSERT_EQ(Ub.size(), blocked.mzblocks()) << name;
  // Counts the states covered by the blocks. Without mz symmetry they must add up to the whole
  // space, which catches a missing block that the block-by-block comparison could not see. With
  // symmetry the sum falls short: 4 protons hold 1 + 4 + 6 = 11 of 16 states.
  std::size_t held = 0;
  for (std::size_t b = 0; b < Ub.size(); b++) {
    held += Ub(b).rows();
    EXPECT_LT(restricted_distance(Ub(b), Uw(0), blocked.indices(b)), 1e-10)
        << name << " block " << b;
  }
  if (!blocked.mzsymmetry()) {
    EXPECT_EQ(held, Uw(0).rows()) << name;
  }
}

TEST(RawMetaPropagator, BlockedEqualsUnblockedTwoToSixSpins) {
  // 1H networks (mz symmetry off and on) and 1H/13C mixtures blocked on 1H, over a few steps.
  const double dt = 1.0 / speed / 20, t1 = 3e-6, t2 = t1 + 3 * dt;
  for (std::size_t n = 2; n <= 6; n++) {
    for (const bool hetero : {false, true}) {
      spin_system sys(n, spin("1H"));
      // Odd positions become carbon, so the nuclei alternate and the states of a proton block are
      // scattered through the product basis.
      if (hetero)
        for (std::size_t k = 1; k < n; k += 2) sys.nucleus(k, spin("13C"));
      TensorStore store(n);
      for (std::size_t i = 0; i < n; i++) {
        // Shift, anisotropy, asymmetry and angles depend on the index, so exchanging two spins
        // would change the result.
        store.set(shift, i,
                  rotate(shift_tensor(120.0 * i - 200.0, 1600.0 + 500.0 * i, 0.15 * i),
                         Euler(0.2 + 0.3 * i, 0.4 + 0.2 * i, 0.1 * i)));
        for (std::size_t j = i + 1; j < n; j++)
          store.set_coupling(dipole, i, j,
                             rotate(axial(-2500.0 - 1300.0 * (i + j)),
                                    Euler(0.6 * j, 0.3 + 0.35 * i, 0.0)),
                             0.0);
        // The bound stops the chain of neighbour couplings at the last spin, which has no
        // successor.
        if (i + 1 < n) store.set_coupling(J, i, i + 1, no_tensor, 40.0 + 10.0 * i);
      }
      const SpinOpGenerator whole(sys, 0);
      const List<std::size_t> on_protons = list_of<std::size_t>({labeltonuc("1H")});
      const std::string name = std::to_string(n) + (hetero ? " 1H/13C" : " 1H");
      const SpinOpGenerator plain(sys, on_protons, 0);
      ASSERT_FALSE(plain.mzsymmetry()) << name;
      expect_blocks_equal_unblocked<double>(plain, whole, store, t1, t2, dt, name + " real");
      expect_blocks_equal_unblocked<complex>(plain, whole, store, t1, t2, dt, name + " complex");
      // The symmetric generator is tried for pure proton networks. It holds 2, 2, 3, 3 and 4
      // blocks for 2 to 6 spins, each compared with the same unblocked propagator as before.
      if (!hetero) {
        const SpinOpGenerator sym(sys, on_protons, SpinOpGenerator::mzsymmetry_flag);
        ASSERT_TRUE(sym.mzsymmetry()) << name;
        ASSERT_EQ(sym.mzblocks(), (n + 2) / 2) << name;
        expect_blocks_equal_unblocked<double>(sym, whole, store, t1, t2, dt, name + " mz real");
        expect_blocks_equal_unblocked<complex>(sym, whole, store, t1, t2, dt,
                                               name + " mz complex");
      }
    }
  }
}

}  // namespace RawMetaPropagator_test
}  // namespace korvex
