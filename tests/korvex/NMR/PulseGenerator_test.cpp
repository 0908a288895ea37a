// Pulse propagators, RF Hamiltonians, transients, frame-shift factors and z-shift factors of
// a channel against dense rotations and the rotating-frame results of single spins.
#include "korvex/NMR/PulseGenerator"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "korvex/Exceptions"
#include "korvex/NMR/RoundFunc"
#include "korvex/NMR/SpinOpGenerator"
#include "korvex/NMR/nuclei"
#include "korvex/NMR/operator_spec"
#include "korvex/NMR/propagator"
#include "korvex/NMR/rotatez"
#include "korvex/NMR/spin_system"
#include "../loops_testing.h"

namespace korvex {
namespace PulseGenerator_test {

using testing::max_difference;
constexpr double pi = 3.14159265358979323846;

// Every place is first filled with the first label and then overwritten in order, so the list must
// hold at least one label.
spin_system make_system(std::initializer_list<const char*> labels) {
  spin_system sys(labels.size(), spin(*labels.begin()));
  std::size_t k = 0;
  for (const char* label : labels) sys.nucleus(k++, spin(label));
  return sys;
}

// The sums accumulate into d, so it must start at zero. The caller has to ensure that a.cols()
// equals b.rows(), as nothing here checks it.
Matrix<complex> product(const Matrix<complex>& a, const Matrix<complex>& b) {
  Matrix<complex> d(static_cast<long>(a.rows()), static_cast<long>(b.cols()), complex(0.0));
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t j = 0; j < b.cols(); j++)
      for (std::size_t k = 0; k < a.cols(); k++) d(i, j) += a(i, k) * b(k, j);
  return d;
}

// Conjugate transpose, which is also the inverse when the matrix is unitary. Every element is
// assigned, so d needs no starting value.
Matrix<complex> dagger(const Matrix<complex>& a) {
  Matrix<complex> d(static_cast<long>(a.cols()), static_cast<long>(a.rows()));
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t j = 0; j < a.cols(); j++) d(j, i) = conj(a(i, j));
  return d;
}

// Forms U A U^dagger, the forward evolution of an operator A under the propagator U.
Matrix<complex> transform(const Matrix<complex>& U, const Matrix<complex>& A) {
  return product(product(U, A), dagger(U));
}

// Returns x a + y b for matrices of equal shape. Calls that pass the same matrix twice with y = 0
// use it as a plain scaling.
Matrix<complex> combine(const Matrix<complex>& a, double x, const Matrix<complex>& b, double y) {
  Matrix<complex> d(a);
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t j = 0; j < a.cols(); j++) d(i, j) = x * a(i, j) + y * b(i, j);
  return d;
}

Matrix<complex> unit_matrix_of(std::size_t n, double value = 1.0) {
  Matrix<complex> m(static_cast<long>(n), static_cast<long>(n), complex(0.0));
  for (std::size_t i = 0; i < n; i++) m(i, i) = complex(value);
  return m;
}

// Largest element of U U^dagger - 1, which is zero for an exactly unitary U.
double unitarity_error(const Matrix<complex>& U) {
  return max_difference(product(U, dagger(U)), unit_matrix_of(U.rows()));
}

// Dense Fx, Fy, Fz of a nucleus on an unblocked generator.
struct Operators {
  Matrix<complex> x, y, z;
};
Operators dense(const SpinOpGenerator& gen, std::size_t code) {
  Operators ops;
  for (auto [m, letter] : {std::pair{&ops.x, 'x'}, {&ops.y, 'y'}, {&ops.z, 'z'}}) {
    *m = Matrix<complex>(static_cast<long>(gen.nstates()), static_cast<long>(gen.nstates()),
                         complex(0.0));
    // mla adds to its target, so the matrix has to be sized and zeroed first.
    gen.mla(*m, operator_spec::nucleus_wide(code, letter));
  }
  return ops;
}

// Reads block 0 alone, so the result is the whole matrix only when the generator has a single
// block.
Matrix<complex> to_matrix(const BlockedMatrix<complex>& B) { return Matrix<complex>(B[0]); }

TEST(PulseGenerator, HardPulsesRotateASpinHalf) {
  const spin_system sys(1, spin("1H"));
  const SpinOpGenerator gen(sys);
  PulseGenerator pgen(gen);
  const Operators I = dense(gen, labeltonuc("1H"));
  struct Case {
    double tip, phase;
    Matrix<complex> expected;
  };
  // These fix the sense of rotation. A quarter turn about x takes Iz to -Iy, one about y (phase
  // pi/2) takes it to Ix, and a half turn about x inverts it.
  const Case cases[] = {{pi / 2, 0.0, combine(I.y, -1.0, I.y, 0.0)},
                        {pi / 2, pi / 2, I.x},
                        {pi, 0.0, combine(I.z, -1.0, I.z, 0.0)}};
  for (const Case& c : cases) {
    Matrix<complex> U;
    pgen.pulse(U, c.tip, c.phase);
    EXPECT_LE(max_difference(transform(U, I.z), c.expected), 1e-12) << c.tip << " " << c.phase;
    EXPECT_LE(unitarity_error(U), 1e-12);
  }
  Matrix<complex> U;
  pgen.pulse(U, 2 * pi, 0.0);
  // A spin 1/2 changes sign under a full turn, so the propagator is -1 and not the identity.
  EXPECT_LE(max_difference(U, unit_matrix_of(2, -1.0)), 1e-12);
}

TEST(PulseGenerator, WholeTurnIsIdentityForSpinOne) {
  const spin_system sys(1, spin("2H"));
  const SpinOpGenerator gen(sys);
  PulseGenerator pgen(gen);
  Matrix<complex> U;
  pgen.pulse(U, 2 * pi, 0.3);
  // For integer spin a full turn about any axis is the identity, so the phase of 0.3 must leave no
  // trace.
  EXPECT_LE(max_difference(U, unit_matrix_of(3)), 1e-12);
}

TEST(PulseGenerator, HomonuclearPulsesMatchDenseRotations) {
  const spin_system sys(3, spin("1H"));
  const SpinOpGenerator gen(sys);
  PulseGenerator pgen(gen);
  const Operators F = dense(gen, labeltonuc("1H"));
  const double tips[] = {pi / 2, pi, 0.7};
  const double phases[] = {0.0, pi / 2, 2.1};
  for (double tip : tips)
    for (double phase : phases) {
      Matrix<complex> U;
      pgen.pulse(U, tip, phase);
      const Matrix<complex> H = combine(F.x, tip * std::cos(phase), F.y, tip * std::sin(phase));
      // propagator(H, t) is exp(-2 pi i H t) for H in Hz. Here H already holds the angle in
      // radians, so t = 1 / (2 pi) reduces it to exp(-i H).
      const Matrix<complex> expected = propagator(H, 1.0 / (2 * pi));
      EXPECT_LE(max_difference(U, expected), 1e-12) << tip << " " << phase;
      EXPECT_LE(max_difference(transform(U, F.x), transform(expected, F.x)), 1e-12);
      EXPECT_LE(max_difference(transform(U, F.z), transform(expected, F.z)), 1e-12);
      EXPECT_LE(unitarity_error(U), 1e-12);
    }
}

TEST(PulseGenerator, ChannelPulseLeavesOtherNucleus) {
  const spin_system sys = make_system({"1H", "13C"});
  const SpinOpGenerator gen(sys);
  PulseGenerator pgen(gen, labeltonuc("1H"));
  const Operators C = dense(gen, labeltonuc("13C"));
  Matrix<complex> U;
  pgen.pulse(U, pi / 2, 0.4);
  // Operators of 13C commute with a pulse on 1H alone, so each must come back unchanged.
  for (const Matrix<complex>* op : {&C.x, &C.y, &C.z})
    EXPECT_LE(max_difference(transform(U, *op), *op), 1e-12);
}

TEST(PulseGenerator, OnResonanceNutation) {
  const spin_system sys(1, spin("1H"));
  const SpinOpGenerator gen(sys);
  PulseGenerator pgen(gen);
  const Operators I = dense(gen, labeltonuc("1H"));
  // 50 kHz for 5 us: a quarter turn.
  const double tau = 5e-6;
  const double tip = 2 * pi * 50e3 * tau;
  Matrix<complex> U;
  // The empty matrix stands for no system Hamiltonian, leaving the pulse as the only interaction.
  pgen.propagator(U, Matrix<complex>(), 0, tau, 0.0, tip, 0.0);
  EXPECT_LE(max_difference(transform(U, I.z), combine(I.y, -1.0, I.y, 0.0)), 1e-12);
}

// A secular system Hamiltonian held by the generator: the whole-pulse propagator, with the
// frame-shift factors on the right when the pulse is not coherent.
TEST(PulseGenerator, WholePulseWithSystemHamiltonian) {
  const spin_system sys(2, spin("1H"));
  const SpinOpGenerator gen(sys);
  PulseGenerator pgen(gen);
  const Operators F = dense(gen, labeltonuc("1H"));
  Matrix<complex> Hsys(F.z);
  for (std::size_t i = 0; i < Hsys.rows(); i++) Hsys(i, i) *= 1234.0;
  // States 1 and 2 both have total mz 0, so this coupling keeps Hsys commuting with Fz, that is,
  // secular.
  Hsys(1, 2) += complex(300.0);
  Hsys(2, 1) += complex(300.0);
  pgen.Hsystem(BlockedMatrix<complex>(Hsys));
  const double tau = 3e-6, offset = 7000.0, tip = 1.3, phase = 0.6;
  const double nu = tip / (2 * pi * tau);
  // The rotating-frame Hamiltonian in Hz: RF of strength nu along the phase direction, plus Hsys,
  // minus the offset times Fz. Here nu is 1.3 / (2 pi * 3e-6), about 69 kHz.
  const Matrix<complex> H = combine(
      combine(combine(F.x, nu * std::cos(phase), F.y, nu * std::sin(phase)), 1.0, Hsys, 1.0), 1.0,
      F.z, -offset);
  const Matrix<complex> coherent = propagator(H, tau);
  // Undoes the precession gathered in the offset frame. With no RF and no Hsys the coherent
  // propagator would be exp(+2 pi i offset tau Fz), and this factor would cancel it exactly.
  const Matrix<complex> correction = propagator(F.z, offset * tau);
  const Matrix<complex> incoherent = product(coherent, correction);
  // Flag 1 marks the pulse as coherent and leaves the frame-shift factor out; flag 0 includes it.
  for (int flags : {0, 1}) {
    Matrix<complex> U;
    pgen.pulse_propagator(U, flags, tau, offset, tip, phase);
    EXPECT_LE(max_difference(U, flags ? coherent : incoherent), 1e-12) << flags;
    EXPECT_LE(unitarity_error(U), 1e-12);
  }
  BlockedMatrix<complex> B;
  // The generator already holds a system Hamiltonian, so passing another one is refused as
  // ambiguous. Reaching ADD_FAILURE means that nothing was thrown.
  try {
    pgen.propagator(B, BlockedMatrix<complex>(Hsys), 0, tau, 0.0, tip, 0.0);
    ADD_FAILURE();
  } catch (const Failed& e) {
    EXPECT_STREQ(e.what(), "PulseGenerator: ambiguous system Hamiltonian");
  }
}

TEST(PulseGenerator, OffsetFactors) {
  const spin_system sys(2, spin("1H"));
  const SpinOpGenerator gen(sys);
  PulseGenerator pgen(gen);
  const double tau = 2e-6, offset = 12345.0;
  BlockedMatrix<complex> Hrf;
  ListList<complex> Ufinish;
  // The third argument says whether the pulse is coherent. When it is false, the frame-shift
  // factors come back in Ufinish, one row per block.
  pgen.make_Hrf(Hrf, Ufinish, false, tau, offset, pi / 2, 0.0);
  ASSERT_EQ(Ufinish.rows(), 1u);
  const BaseList<double> fz = pgen.Fz()(0);
  for (std::size_t k = 0; k < fz.size(); k++)
    EXPECT_LE(abs(Ufinish(0, k) - expi(-2 * pi * offset * tau * fz(k))), 1e-14);
  // A quarter turn in 2 us needs 0.25 / 2e-6 = 125 kHz.
  const double nu = (pi / 2) / (2 * pi * tau);
  const Operators F = dense(gen, labeltonuc("1H"));
  EXPECT_LE(max_difference(Matrix<complex>(Hrf[0]), combine(F.x, nu, F.z, -offset)), 1e-9);

  // A coherent pulse has the same Hamiltonian, with the offset still in it, but no finishing
  // factors.
  pgen.make_Hrf(Hrf, Ufinish, true, tau, offset, pi / 2, 0.0);
  EXPECT_EQ(Ufinish.rows(), 0u);
  EXPECT_LE(max_difference(Matrix<complex>(Hrf[0]), combine(F.x, nu, F.z, -offset)), 1e-9);

  // A tip of zero must clear Hrf, which still holds the block of the previous call; the caller can
  // tell from the empty result that there is no RF.
  pgen.make_Hrf(Hrf, Ufinish, false, tau, offset, 0.0, 0.0);
  EXPECT_EQ(Hrf.size(), 0u);
  EXPECT_EQ(Ufinish.rows(), 0u);

  // A whole number of turns of frame shift: unit factors.
  Matrix<complex> U = unit_matrix_of(4);
  // 3e-3 s at 1000 Hz is three turns. Two spins 1/2 have integer mz (-1, 0, 1), so every factor is
  // 1; a single spin 1/2 would pick up a sign of -1.
  pgen.correct_frame_shift(U, 3e-3, 1000.0);
  EXPECT_LE(max_difference(U, unit_matrix_of(4)), 1e-12);
  // Half a turn: the left factors exp(-i pi Fz).
  pgen.correct_frame_shift(U, 0.5e-3, 1000.0);
  EXPECT_LE(max_difference(U, propagator(F.z, 0.5)), 1e-12);
}

// With a system Hamiltonian held, the frame-shift correction raises its warning and still
// applies its factors.
TEST(PulseGenerator, FrameShiftWarnsWithSystemHamiltonian) {
  const spin_system sys(1, spin("1H"));
  const SpinOpGenerator gen(sys);
  PulseGenerator pgen(gen);
  const Operators I = dense(gen, labeltonuc("1H"));
  Matrix<complex> U = unit_matrix_of(2);
  {
    ::testing::internal::CaptureStderr();
    // The warning object is shared by the whole process, so its type is set explicitly here. No
    // system Hamiltonian is held yet, so the correction must stay silent.
    correct_partial_warning.type(2);
    pgen.correct_frame_shift(U, 0.5e-3, 1000.0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
  pgen.Hsystem(BlockedMatrix<complex>(I.z));
  ::testing::internal::CaptureStderr();
  // Adds 0.25e-3 * 1000 = a quarter turn to the half turn already in U.
  pgen.correct_frame_shift(U, 0.25e-3, 1000.0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Warning: correct_partial not applicable with defined system Hamiltonian\n");
  // Three quarters of a turn in all.
  EXPECT_LE(max_difference(U, propagator(I.z, 0.75)), 1e-12);
  // With type 5 the same condition throws, carrying the bare message without the "Warning: "
  // prefix.
  correct_partial_warning.type(5);
  try {
    pgen.correct_frame_shift(U, 0.25e-3, 1000.0);
    ADD_FAILURE();
  } catch (const Failed& e) {
    EXPECT_STREQ(e.what(), "correct_partial not applicable with defined system Hamiltonian");
  }
  // The setting outlives this test, so it must not be left on the throwing type for tests that run
  // later in the same process.
  correct_partial_warning.type(3);
}

TEST(PulseGenerator, LastPropagatorCache) {
  const spin_system sys(1, spin("1H"));
  const SpinOpGenerator gen(sys);
  ::testing::internal::CaptureStdout();
  // The last argument is the verbosity. Level 2 makes the generator print the reuse message on
  // which the checks below depend; whatever the constructor prints is discarded.
  PulseGenerator pgen(gen, 0, 2);
  ::testing::internal::GetCapturedStdout();
  const Operators I = dense(gen, labeltonuc("1H"));
  const double tau = 2e-6, tip = pi / 2;
  Matrix<complex> U1, U2;
  ::testing::internal::CaptureStdout();
  pgen.Hsystem(BlockedMatrix<complex>(combine(I.z, 1000.0, I.z, 0.0)));
  pgen.pulse_propagator(U1, 0, tau, 0.0, tip, 0.0);
  // The pulse parameters are the same in both calls and only the held Hamiltonian changes. The
  // remembered propagator must not survive this call, or U2 would still describe the 1000 Hz
  // shift.
  pgen.Hsystem(BlockedMatrix<complex>(combine(I.z, 50000.0, I.z, 0.0)));
  pgen.pulse_propagator(U2, 0, tau, 0.0, tip, 0.0);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("Reusing last pulse propagator"), std::string::npos);
  const double nu = tip / (2 * pi * tau);
  EXPECT_LE(max_difference(U2, propagator(combine(I.x, nu, I.z, 50000.0), tau)), 1e-12);

  // Coherent and not coherent at an offset: two propagators.
  pgen.pulse_propagator(U1, 0, tau, 5000.0, tip, 0.0);
  pgen.pulse_propagator(U2, 1, tau, 5000.0, tip, 0.0);
  // The offset of 5000 Hz is what separates the two: at zero offset the frame-shift factors would
  // be 1 and the results equal.
  EXPECT_GT(max_difference(U1, U2), 1e-3);

  // Two phases: built once, rotated twice.
  ::testing::internal::CaptureStdout();
  // Differs from the preceding call only in phase. Since the system Hamiltonian commutes with Fz,
  // a phase is a z rotation of the phase 0 result, which can therefore be reused.
  pgen.pulse_propagator(U1, 1, tau, 5000.0, tip, 0.3);
  out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Reusing last pulse propagator\n"), std::string::npos);
  EXPECT_LE(max_difference(U1, rotatez(U2, pgen.Fz()(0), 0.3)), 1e-12);

  // With and without transients: built twice.
  pgen.transients(10.0);
  pgen.pulse_propagator(U1, 1, tau, 5000.0, tip, 0.0);
  ::testing::internal::CaptureStdout();
  // Flags 3 keep the coherent bit 1 and add bit 2, which brings in the transients. A propagator
  // remembered without them would be wrong here, so no reuse may be reported.
  pgen.pulse_propagator(U2, 3, tau, 5000.0, tip, 0.0);
  out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("Reusing last pulse propagator"), std::string::npos);
  EXPECT_GT(max_difference(U1, U2), 1e-6);
}

// The hard pulses kept for the same tip and phase: every call gives the bits of a generator
// that builds it for the first time, through repeats, replacements (more pairs than are
// kept), tips of +0 and -0 and phases of 0 and -0 (kept apart by their bits); the verbose
// listing is printed for every call alike.
TEST(PulseGenerator, KeptHardPulsesAreThoseBuiltAfresh) {
  const spin_system sys = make_system({"13C", "15N", "1H"});
  const SpinOpGenerator gen(sys);
  PulseGenerator kept(gen, labeltonuc("15N"));
  struct Pair {
    double tip, phase;
  };
  const Pair pairs[] = {{pi, 0.0},      {0.0, 0.0},  {pi, 0.0},       {-0.0, 0.0}, {pi / 2, 0.0},
                        {pi / 2, pi / 2}, {pi, pi / 2}, {0.7, 2.1},    {pi, 0.0},   {-0.0, 0.0},
                        {0.0, 0.0},     {pi, pi / 2}, {pi / 2, -0.0}, {pi / 2, 0.0}};
  for (const Pair& p : pairs) {
    // signbit is needed because -0.0 compares equal to 0.0.
    SCOPED_TRACE(::testing::Message() << p.tip << " " << p.phase << (std::signbit(p.tip) ? " -0" : ""));
    // A new generator for each pair has nothing kept from earlier pairs, so its result serves as
    // the reference.
    PulseGenerator fresh(gen, labeltonuc("15N"));
    BlockedMatrix<complex> U, expected;
    kept.pulse(U, p.tip, p.phase);
    fresh.pulse(expected, p.tip, p.phase);
    ASSERT_EQ(U.size(), expected.size());
    ASSERT_EQ(U.elements(), expected.elements());
    for (std::size_t b = 0; b < U.size(); b++) {
      ASSERT_EQ(U[b].rows(), expected[b].rows());
      // Comparing bytes also catches a zero of the wrong sign, which == would accept. The asserts
      // on the dimensions come first because memcmp reads U[b].size() elements from both blocks.
      EXPECT_EQ(std::memcmp(U[b].vector(), expected[b].vector(), U[b].size() * sizeof(complex)), 0)
          << "block " << b;
    }
  }
  ::testing::internal::CaptureStdout();
  PulseGenerator listing(gen, labeltonuc("15N"), 1);
  ::testing::internal::GetCapturedStdout();
  std::string first, again;
  // The second round repeats the same tip and phase, so a kept pulse may be used, yet the listing
  // has to match the first. Angles are listed in degrees: pi as 180 and pi/2 as 90.
  for (std::string* out : {&first, &again}) {
    BlockedMatrix<complex> U;
    ::testing::internal::CaptureStdout();
    listing.pulse(U, pi, pi / 2);
    *out = ::testing::internal::GetCapturedStdout();
  }
  EXPECT_NE(first.find("Pulse tip: 180  Phase: 90\n"), std::string::npos) << first;
  EXPECT_EQ(again, first);
}

TEST(PulseGenerator, Transients) {
  const spin_system sys(1, spin("1H"));
  const SpinOpGenerator gen(sys);
  PulseGenerator pgen(gen);
  pgen.transients(5.0);
  const double nu = 100e3, phase = 0.4;
  BlockedMatrix<complex> T;
  pgen.transient_propagator(T, nu, phase);
  Matrix<complex> expected;
  // The transient amplitude is in degrees per kHz of RF: 5 at 100 kHz gives 500 degrees. It acts
  // as a hard pulse of that tip, with its phase a quarter turn ahead of the main pulse.
  pgen.pulse(expected, 5.0 * 100.0 * pi / 180.0, phase + pi / 2);
  EXPECT_LE(max_difference(to_matrix(T), expected), 1e-12);

  const Operators I = dense(gen, labeltonuc("1H"));
  Matrix<complex> Ud = propagator(combine(I.x, 3000.0, I.z, 700.0), 1e-4);
  BlockedMatrix<complex> U(Ud);
  // Replaces U by T^dagger U T, so the transient acts before the pulse and its inverse after it. U
  // is built from Ix and Iz terms that do not commute with T, so a wrong order would show.
  pgen.apply_transient(U, T);
  const Matrix<complex> Td = to_matrix(T);
  EXPECT_LE(max_difference(to_matrix(U), product(product(dagger(Td), Ud), Td)), 1e-12);

  pgen.transients(0.0);
  pgen.transient_propagator(T, nu, phase);
  // T still held the earlier transient, so its size of 0 shows that a zero amplitude empties it.
  EXPECT_EQ(T.size(), 0u);
}

TEST(PulseGenerator, Refusals) {
  const spin_system hc = make_system({"1H", "13C"});
  const List<std::size_t> on13C(1, labeltonuc("13C"));
  const SpinOpGenerator blocked(hc, on13C, 0);
  PulseGenerator pgen(blocked, labeltonuc("1H"));
  // Blocking on 13C separates its two mz values, giving one block for each, while the 1H channel
  // remains usable.
  EXPECT_EQ(pgen.nblocks(), 2u);
  Matrix<complex> U;
  try {
    // A plain Matrix can hold only one block, so this form is refused for the two-block generator.
    pgen.pulse(U, 1.0, 0.0);
    ADD_FAILURE();
  } catch (const Failed& e) {
    EXPECT_STREQ(e.what(), "PulseGenerator(): only valid if unblocked");
  }
  try {
    PulseGenerator bad(blocked, labeltonuc("13C"));
    ADD_FAILURE();
  } catch (const Failed& e) {
    EXPECT_STREQ(e.what(), "PulseGenerator: RF channel cannot have mz blocking");
  }
  const spin_system h(1, spin("1H"));
  const SpinOpGenerator gen(h);
  try {
    PulseGenerator bad(gen, labeltonuc("13C"));
    ADD_FAILURE();
  } catch (const Failed& e) {
    EXPECT_STREQ(e.what(), "PulseGenerator: nucleus not present in spin system!");
  }
  PulseGenerator p1(gen);
  BlockedMatrix<complex> B, Hrf;
  ListList<complex> Uf;
  try {
    // A zero duration with a nonzero tip would need infinite RF strength, so it is refused.
    p1.make_propagator(B, BlockedMatrix<complex>(), 0, 0.0, 0.0, 1.0, 0.0);
    ADD_FAILURE();
  } catch (const InvalidParameter& e) {
    EXPECT_STREQ(e.what(), "PulseGenerator()");
  }
  try {
    p1.H_and_Us(B, Hrf, Uf, 0, -1e-6, 0.0, 1.0, 0.0);
    ADD_FAILURE();
  } catch (const InvalidParameter& e) {
    EXPECT_STREQ(e.what(), "H_and_Us: duration cannot be <=0");
  }
}

TEST(ZshiftCache, FactorsAndSimilarityTransform) {
  const spin_system hc = make_system({"1H", "13C", "1H"});
  const List<std::size_t> on13C(1, labeltonuc("13C"));
  const SpinOpGenerator blocked(hc, on13C, 0);
  PulseGenerator pgen(blocked, labeltonuc("1H"));
  // This cache is built from the generator with verbosity 1, and the next from the Fz diagonals
  // alone. Both must produce identical factors.
  ZshiftCache from_gen(pgen, 1);
  ZshiftCache from_Fz(pgen.Fz());
  ::testing::internal::CaptureStdout();
  // Held by value, so f keeps the first result whatever the second call does to the cache.
  const ListList<complex> f = from_gen(0.7);
  const ListList<complex> again = from_gen(0.7);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("ZshiftCache: inserting factors for phase=", 0), 0u);
  // The only match is at position 0, so searching from position 10 shows that the insertion
  // message was printed once and that the second call was served from the cache.
  EXPECT_EQ(out.find("ZshiftCache", 10), std::string::npos);
  EXPECT_EQ(from_gen.size(), 1u);
  const ListList<complex>& g = from_Fz(0.7);
  ASSERT_EQ(f.rows(), pgen.Fz().rows());
  for (std::size_t b = 0; b < f.rows(); b++)
    for (std::size_t k = 0; k < f.size(b); k++) {
      // Each factor is exp(-i phase mz); a state with 1H mz = 1 gets exp(-0.7 i).
      EXPECT_LE(abs(f(b, k) - expi(-0.7 * pgen.Fz()(b, k))), 1e-15);
      EXPECT_EQ(f(b, k), g(b, k));
      EXPECT_EQ(f(b, k), again(b, k));
    }
  const ListList<complex>& zero = from_Fz(0.0);
  for (std::size_t k = 0; k < zero.size(); k++) EXPECT_EQ(zero.row()(k), complex(1.0));

  // D U D^dagger on every block.
  BlockedMatrix<complex> U;
  pgen.pulse_propagator(U, 1, 1e-6, 3000.0, 1.1, 0.2);
  // The transform below overwrites U, so the original blocks are copied first for the comparison.
  const BlockedMatrix<complex> before(U);
  from_gen(U, 0.7);
  for (std::size_t b = 0; b < U.size(); b++) {
    const Matrix<complex> D = [&] {
      Matrix<complex> d(static_cast<long>(f.size(b)), static_cast<long>(f.size(b)), complex(0.0));
      for (std::size_t k = 0; k < f.size(b); k++) d(k, k) = f(b, k);
      return d;
    }();
    EXPECT_LE(max_difference(Matrix<complex>(U[b]), transform(D, Matrix<complex>(before[b]))),
              1e-12);
  }
  // One 3 x 3 block fits neither the count nor the size of the cached factors, which form two rows
  // of four states, so the mismatch has to be detected.
  BlockedMatrix<complex> other(unit_matrix_of(3));
  try {
    from_gen(other, 0.7);
    ADD_FAILURE();
  } catch (const Mismatch& e) {
    EXPECT_NE(std::string(e.what()).find("unitary_simtrans"), std::string::npos);
  }
}

}  // namespace PulseGenerator_test
}  // namespace korvex
