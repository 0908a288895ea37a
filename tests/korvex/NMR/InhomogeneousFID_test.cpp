// The inhomogeneous FID of one crystallite: a spinning chemical-shift tensor against its
// closed-form phase in every eigenbasis form, the Hermitian forms against the full sum, the
// populations, short FIDs with their diagnostic lines, orientations of small weight, and the
// refusals.
#include "korvex/NMR/InhomogeneousFID"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>

#include "korvex/Exceptions"
#include "korvex/List"
#include "../list_testing.h"
#include "../loops_testing.h"
#include "../stream_testing.h"
#include "inhomogeneous_fid_testing.h"
#include "static_fid_testing.h"

namespace korvex {
namespace InhomogeneousFID_test {

using testing::adjoint;
using testing::trace_product;
using testing::as_complex_matrix;
using testing::Capture;
using testing::expect_refusals;
using testing::list_of;
using testing::plain_product;
using testing::random_orthogonal;
using testing::random_unitary;
using testing::SpinningShift;
using testing::spin_plus;
using testing::spin_x;
using testing::two_pi;

// Every phase table built with this has 16 columns for one rotor period, and the FID is sampled at
// the same spacing, so point k lies k/16 of a period after the start.
constexpr std::size_t steps = 16;
// At 16 points per period, 1024 points span 64 whole periods, so a small error in the phase of one
// period grows with the period count and shows up at the end of the signal.
constexpr std::size_t points = 1024;

// add_FID adds to what its list already holds instead of overwriting it, so a signal that is to be
// compared directly has to start from explicit zeros.
List<complex> zeros(std::size_t n) { return List<complex>(long(n), complex(0.0)); }

// Rows of an H matrix are components and columns are states, so this builds the one-component
// case. Its single row must match a phase table of one row.
Matrix<double> row_matrix(std::initializer_list<double> values) {
  Matrix<double> m(1, long(values.size()));
  std::size_t i = 0;
  for (double v : values) m(0, i++) = v;
  return m;
}

// H = nu(t) Iz: one component with the frequencies of Iz's eigenstates.
enum class Basis { diagonal_pair, state_blocks, real_eigensystem, real_hamiltonian, complex_eigensystem };

// Stores the spin-1/2 with sigma0 Ix, detection I+ into calc in the basis form asked for.
void store_spin(InhomogeneousFID& calc, Basis basis, unsigned seed) {
  // All five forms must give the same signal: rotating H, sigma0 and the detection operator by one
  // V leaves the trace unchanged, which lets the callers use a single closed form. The seed
  // matters only to the three forms that draw a V.
  const Matrix<double> Ix = spin_x(), Ip = spin_plus();
  const List<double> E = list_of({0.5, -0.5});
  switch (basis) {
    case Basis::diagonal_pair:
      calc.set_H(row_matrix({0.5, -0.5}));
      calc.observe(Ix, Ip);
      break;
    case Basis::state_blocks:  // beta (row) and alpha (column)
      calc.set_H('r', row_matrix({-0.5}));
      calc.set_H('c', row_matrix({0.5}));
      // These 1x1 blocks are the one pair of elements that contributes: 0.5 from Ix and 1 from I+
      // give the amplitude 0.5. Row minus column frequency is -0.5 - 0.5 = -1, so the block
      // evolves with the full phase and not half of it.
      calc.observe(Matrix<double>(1, 1, 0.5), Matrix<double>(1, 1, 1.0));
      break;
    case Basis::real_eigensystem: {
      const Matrix<double> V = random_orthogonal(2, seed);
      calc.select().set_H(V, E);
      // Both operators are rotated by the V that was stored with H. With any other basis the
      // amplitude at time zero would no longer be 1/2.
      calc.observe(plain_product(plain_product(V, Ix), adjoint(V)),
                   plain_product(plain_product(V, Ip), adjoint(V)));
      break;
    }
    case Basis::real_hamiltonian: {
      const Matrix<double> V = random_orthogonal(2, seed);
      Matrix<double> Iz(2, 2, 0.0);
      Iz(0, 0) = 0.5;
      Iz(1, 1) = -0.5;
      // Only the product matrix is handed over, so the eigenvalues 0.5 and -0.5 have to be found
      // from it. The order in which they come out does not matter, because the signal is a sum
      // over all state pairs.
      calc.select().set_H(plain_product(plain_product(V, Iz), adjoint(V)));
      calc.observe(plain_product(plain_product(V, Ix), adjoint(V)),
                   plain_product(plain_product(V, Ip), adjoint(V)));
      break;
    }
    case Basis::complex_eigensystem: {
      const Matrix<complex> V = random_unitary(2, seed);
      calc.select().set_H(V, E);
      calc.observe(plain_product(plain_product(V, as_complex_matrix(Ix)), adjoint(V)),
                   plain_product(plain_product(V, as_complex_matrix(Ip)), adjoint(V)));
      break;
    }
  }
}

// The fields run iso, delta, eta, alpha, beta, gamma, rate. Later tests pick entries by index,
// shifts[1] for single-component cases and shifts[2] as a second component, so new entries belong
// at the end.
const SpinningShift shifts[] = {
    {0.0, 8000.0, 0.0, 0.0, 0.0, 0.0, 5000.0},
    {1200.0, 8000.0, 0.3, 0.4, 1.1, 2.0, 5000.0},
    {-700.0, -12000.0, 0.8, 2.5, 0.7, -1.3, 3000.0},
    {300.0, 5000.0, 1.0, -0.9, 2.2, 0.5, -4000.0},  // negative spinning sense
};

TEST(InhomogeneousFID, SpinningShiftClosedForm) {
  const Basis bases[] = {Basis::diagonal_pair, Basis::state_blocks, Basis::real_eigensystem,
                         Basis::real_hamiltonian, Basis::complex_eigensystem};
  unsigned seed = 9107;
  for (const SpinningShift& shift : shifts) {
    for (Basis basis : bases) {
      SCOPED_TRACE(::testing::Message() << "delta " << shift.delta << ", basis " << int(basis));
      // The last shift has a rate of -4000, and a time step must stay positive, hence the
      // magnitude: its period is 1/4000 s, or 250 microseconds.
      const double period = 1.0 / std::abs(shift.rate);
      InhomogeneousFID calc;
      calc.set_phases(shift.time_domain(steps), 0.0);
      // The phases have to be in place first, because store_spin ends with observe and an FID is
      // refused once the phases change after that. The increment gives every combination of shift
      // and basis its own V.
      store_spin(calc, basis, ++seed);
      List<complex> fid = zeros(points);
      calc.add_FID(fid, complex(1.0));
      double most = 0.0, echo = 0.0;
      for (std::size_t k = 0; k < points; k++) {
        const double t = double(k) * period / double(steps);
        most = std::max(most, abs(fid[k] - 0.5 * expi(two_pi * shift.integral(t))));
        // Only the modulus is compared here, at points 0, 16, 32 and so on. It is blind to the
        // phase error that builds up over 64 periods, which is why its bound can be tighter than
        // the one on the full difference.
        if (k % steps == 0) echo = std::max(echo, std::abs(abs(fid[k]) - 0.5));
      }
      EXPECT_LT(most, 1e-9);
      EXPECT_LT(echo, 1e-12);  // rotational echoes
    }
  }
}

// A pair of coupled states and an uncoupled third: two components, real symmetric sigma0
// and detection operators on the diagonal pair, complex ones on an off-diagonal pair.
Matrix<double> two_components() {
  Matrix<double> F(2, 3);
  const double values[6] = {0.5, -0.5, 0.2, 0.1, 0.4, -0.8};
  for (std::size_t i = 0; i < 6; i++) F.vector()[i] = values[i];
  return F;
}

Matrix<double> two_phase_rows(std::size_t n) {
  const SpinningShift a = shifts[1], b = shifts[2];
  Matrix<double> acc(2, long(n));
  // The second shift is rebuilt with the rate of the first, 5000 instead of its own 3000. Both
  // rows then share one rotor period, so that column j means the same time in each.
  const List<double> pa = a.time_domain(n), pb = SpinningShift{b.iso, b.delta, b.eta, b.alpha,
                                                               b.beta, b.gamma, a.rate}
                                                      .time_domain(n);
  for (std::size_t j = 0; j < n; j++) {
    acc(0, j) = pa[j];
    acc(1, j) = pb[j];
  }
  return acc;
}

// Point k by the definition: sum over r, c of scale T(r,c) exp(i (Phi_r - Phi_c)(t_k)), the
// phases of the states summed over the components, read from the phase table.
List<complex> direct_sum(const Matrix<complex>& T, const Matrix<double>& Fr,
                         const Matrix<double>& Fc, const Matrix<double>& phases, std::size_t n,
                         complex scale) {
  const std::size_t S = phases.cols();
  List<complex> fid = zeros(n);
  for (std::size_t k = 0; k < n; k++) {
    // Point k is split into whole periods m and a remainder j. With S = 16, point 35 gives m = 2
    // and j = 3.
    const std::size_t m = k / S, j = k % S;
    for (std::size_t r = 0; r < T.rows(); r++)
      for (std::size_t c = 0; c < T.cols(); c++) {
        double x = 0.0;
        for (std::size_t q = 0; q < phases.rows(); q++) {
          // Column 0 holds the phase of a complete period, not the zero phase at its start, so it
          // is multiplied by m and left out when j is 0. Point 35 takes twice column 0 plus column
          // 3; point 0 takes nothing, and point 16 takes column 0 once.
          const double phi = double(m) * phases(q, 0) + (j ? phases(q, j) : 0.0);
          x += (Fr(q, r) - Fc(q, c)) * phi;
        }
        fid[k] += scale * T(r, c) * expi(x);
      }
  }
  return fid;
}

TEST(InhomogeneousFID, HermitianFormsEqualTheFullSum) {
  const Matrix<double> acc = two_phase_rows(steps);
  const Matrix<double> F = two_components();
  const Matrix<double> sigma0 = testing::random_symmetric(3, 1);
  const Matrix<double> detect = testing::random_symmetric(3, 2);
  InhomogeneousFID calc;
  calc.set_phases(acc, 0.0);
  calc.set_H(F);
  calc.observe(sigma0, detect);
  const std::size_t n = 100;
  // The reference reuses the amplitudes held by calc, so this comparison tests the evolution only.
  // The trace check on point 0 is what ties the amplitudes to sigma0 and the detection operator.
  const List<complex> expected = direct_sum(calc.amplitudes, F, F, acc, n, complex(0.7));
  List<complex> full = zeros(n);
  calc.add_FID(full, complex(0.7));
  EXPECT_LT(testing::fid_difference(full, expected), 1e-12);
  // The populations are in: point 0 is scale Tr(detect sigma0).
  EXPECT_LT(abs(full[0] - 0.7 * trace_product(detect, sigma0)), 1e-12);
  List<complex> hermitian = zeros(n);
  // A complex scale multiplies the finished sum, so it is compared with add_FID at the same scale.
  // The real overload takes a real scale and is compared with the real part of the full signal.
  calc.add_FID_hermitian(hermitian, complex(0.7, -0.2));
  List<double> real(long(n), 0.0);
  calc.add_FID_hermitian(real, 0.7);
  List<complex> rotated = zeros(n);
  calc.add_FID(rotated, complex(0.7, -0.2));
  double most = 0.0;
  for (std::size_t k = 0; k < n; k++) {
    // With real symmetric operators the pairs (r,c) and (c,r) have equal real amplitudes and
    // opposite phases, so their sum is a cosine and the signal stays real.
    EXPECT_NEAR(full[k].im, 0.0, 1e-12);
    most = std::max({most, abs(hermitian[k] - rotated[k]), std::abs(real[k] - full[k].re)});
  }
  EXPECT_LT(most, 1e-12);
}

TEST(InhomogeneousFID, OffDiagonalPairEqualsTheFullSum) {
  const Matrix<double> acc = two_phase_rows(steps);
  Matrix<double> Fr(2, 2);
  // Fr has two states and Fc three, but both need two rows, one for each row of the phase table.
  Fr(0, 0) = 0.3, Fr(0, 1) = -0.6, Fr(1, 0) = 1.0, Fr(1, 1) = 0.25;
  const Matrix<double> Fc = two_components();
  // sigma0 is rows by columns, 2x3, and the detection operator is the reverse, 3x2, so that their
  // product has a trace.
  const Matrix<complex> sigma0 = testing::seeded_matrix<complex>(2, 3, 3);
  const Matrix<complex> detect = testing::seeded_matrix<complex>(3, 2, 4);
  InhomogeneousFID calc;
  calc.set_phases(acc, 0.0);
  calc.set_H('r', Fr);
  calc.set_H('c', Fc);
  calc.observe(sigma0, detect);
  // Lengths below, at and beyond one period.
  for (const std::size_t n : {1u, 5u, 16u, 17u, 100u}) {
    SCOPED_TRACE(n);
    // One calc serves every length without a new observe, while the list starts afresh. At n = 17
    // the last point has index 16, the first one that needs the whole-period phase.
    List<complex> fid = zeros(n);
    calc.add_FID(fid, complex(0.3, 0.4));
    const List<complex> expected = direct_sum(calc.amplitudes, Fr, Fc, acc, n, complex(0.3, 0.4));
    EXPECT_LT(testing::fid_difference(fid, expected), 1e-12);
  }
}

// Amplitudes on the diagonal only give the constant scale trace(T); a block of one state
// has nothing but that term in the Hermitian forms.
TEST(InhomogeneousFID, Populations) {
  InhomogeneousFID calc;
  calc.set_phases(shifts[1].time_domain(steps), 0.0);
  calc.set_H(row_matrix({0.5, -0.5, 1.5}));
  const List<double> s = list_of({0.2, -0.7, 1.1}), d = list_of({1.0, 2.0, -0.5});
  calc.observe(testing::diagonal_matrix(BaseList<double>(s)),
               testing::diagonal_matrix(BaseList<double>(d)));
  List<complex> fid = zeros(40);
  calc.add_FID(fid, complex(2.0, 1.0));
  // The sum is 0.2 - 1.4 - 0.55 = -1.75, giving -3.5 - 1.75i after scaling. It holds at every
  // point because a state has no phase relative to itself.
  const complex expected = complex(2.0, 1.0) * (0.2 * 1.0 - 0.7 * 2.0 - 1.1 * 0.5);
  for (std::size_t k = 0; k < fid.size(); k++) EXPECT_LT(abs(fid[k] - expected), 1e-14) << k;

  calc.set_H(row_matrix({0.5}));
  // With one argument the operator serves as both sigma0 and detection, so the amplitude is 3 x 3
  // = 9. The list starts at 1.0 to show that the signal is added: 1 + 0.5 x 9 = 5.5.
  calc.observe(Matrix<double>(1, 1, 3.0));
  List<double> real(20, 1.0);
  calc.add_FID_hermitian(real, 0.5);
  for (std::size_t k = 0; k < real.size(); k++) EXPECT_EQ(real[k], 1.0 + 0.5 * 9.0) << k;
}

// An FID shorter than a period takes only its first columns; every column still writes its
// diagnostic line.
TEST(InhomogeneousFID, ShortFIDAndDiagnosticLines) {
  // The argument 2 is what makes add_FID write its diagnostic lines, which the test reads back.
  InhomogeneousFID calc(2);
  calc.set_phases(shifts[1].time_domain(steps), 0.0);
  calc.set_H('r', row_matrix({-0.5}));
  calc.set_H('c', row_matrix({0.5}));
  calc.observe(Matrix<double>(1, 1, 0.5), Matrix<double>(1, 1, 1.0));
  List<complex> fid = zeros(3);
  std::string text;
  {
    // The capture lives in its own scope, and its text is copied to a string outside that scope
    // for the checks that follow.
    Capture out(std::cout);
    calc.add_FID(fid, complex(1.0));
    text = out.text();
  }
  // One state pair with 16 columns gives 16 lines, although only three points are filled. The
  // third number of each prefix is the column, running from 0 to 15.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), long(steps));
  EXPECT_EQ(text.substr(0, 14), "0,0,0: adding ");
  EXPECT_NE(text.find("0,0,15: adding "), std::string::npos);
  EXPECT_NE(text.find(" of phase "), std::string::npos);
  const double period = shifts[1].period();
  for (std::size_t k = 0; k < 3; k++)
    EXPECT_LT(abs(fid[k] - 0.5 * expi(two_pi * shifts[1].integral(double(k) * period / 16))),
              1e-12);
}

// The threshold is applied to the amplitude before the weight: an orientation of small
// weight adds the weight times the signal of weight 1 in every basis form and through both
// Hermitian forms, its first point the weight times Tr(I+ Ix) = 1/2.
TEST(InhomogeneousFID, SmallWeightScalesTheWholeSignal) {
  const double weight = 1.5e-7;
  const Basis bases[] = {Basis::diagonal_pair, Basis::state_blocks, Basis::real_eigensystem,
                         Basis::real_hamiltonian, Basis::complex_eigensystem};
  unsigned seed = 9207;
  for (Basis basis : bases) {
    SCOPED_TRACE(::testing::Message() << "basis " << int(basis));
    InhomogeneousFID calc;
    calc.set_phases(shifts[1].time_domain(steps), 0.0);
    store_spin(calc, basis, ++seed);
    List<complex> whole = zeros(points), small = zeros(points);
    calc.add_FID(whole, complex(1.0));
    calc.add_FID(small, complex(weight));
    for (std::size_t k = 0; k < points; k++) whole[k] *= weight;
    // The tolerance shrinks with the weight to 1.5e-19. A fixed bound of 1e-12 would be far too
    // loose to notice small parts of this signal going missing.
    EXPECT_LT(testing::fid_difference(small, whole), 1e-12 * weight);
    EXPECT_LT(abs(small[0] - complex(0.5 * weight)), 1e-12 * weight);
  }
  InhomogeneousFID calc;
  calc.set_phases(shifts[1].time_domain(steps), 0.0);
  calc.set_H(row_matrix({0.5, -0.5}));
  calc.observe(spin_x(), spin_x());
  List<complex> complex_form = zeros(4);
  calc.add_FID_hermitian(complex_form, complex(1e-10));
  List<double> real_form(4, 0.0);
  calc.add_FID_hermitian(real_form, 1e-10);
  // Ix has two off-diagonal elements of 0.5, so Tr(Ix Ix) is 2 x 0.25 = 0.5 and the first point is
  // 5e-11.
  EXPECT_NEAR(complex_form[0].re, 1e-10 * 2 * 0.25, 1e-22);
  EXPECT_NEAR(real_form[0], 1e-10 * 2 * 0.25, 1e-22);
}

TEST(InhomogeneousFID, Refusals) {
  InhomogeneousFID unset;
  InhomogeneousFID offdiagonal;
  offdiagonal.set_phases(shifts[1].time_domain(steps), 0.0);
  offdiagonal.set_H('r', row_matrix({-0.5}));
  offdiagonal.set_H('c', row_matrix({0.5}));
  offdiagonal.observe(Matrix<double>(1, 1, 0.5), Matrix<double>(1, 1, 1.0));
  // Amplitudes of two states, stash of three.
  InhomogeneousFID reshaped;
  reshaped.set_phases(shifts[1].time_domain(steps), 0.0);
  reshaped.set_H(row_matrix({0.5, -0.5}));
  reshaped.observe(spin_x(), spin_plus());
  reshaped.set_H(row_matrix({0.5, -0.5, 1.0}));
  // This brings the propagators up to date with the three-state H, so the calls below are refused
  // for the 2x2 amplitudes and not for being stale.
  reshaped.updatephases();
  // Phases changed after observe.
  InhomogeneousFID stale;
  stale.set_phases(shifts[1].time_domain(steps), 0.0);
  stale.set_H(row_matrix({0.5, -0.5}));
  stale.observe(spin_x(), spin_plus());
  stale.set_phases(shifts[2].time_domain(steps), 0.0);

  List<complex> fid = zeros(8), before = zeros(8);
  List<double> real(8, 0.0);
  List<complex> none;
  List<double> real_none;
  // The order of the checks is tested too: the empty Hermitian call uses the object whose shapes
  // disagree, yet the zero length must be reported first.
  expect_refusals({
      {"unset", [&] { unset.add_FID(fid, complex(1.0)); }, "Failed",
       "InhomogeneousFID: Hamiltonian(s)/phases not set"},
      {"unset, Hermitian", [&] { unset.add_FID_hermitian(real, 1.0); }, "Failed",
       "InhomogeneousFID: Hamiltonian(s)/phases not set"},
      {"Hermitian off-diagonal", [&] { offdiagonal.add_FID_hermitian(fid, complex(1.0)); },
       "Failed", "add_FID_hermitian: diagonal blocks only"},
      {"empty", [&] { offdiagonal.add_FID(none, complex(1.0)); }, "Undefined",
       "add_FID: zero-length FID!"},
      {"empty, Hermitian", [&] { reshaped.add_FID_hermitian(real_none, 1.0); }, "Undefined",
       "add_FID_hermitian: zero-length FID!"},
      {"shape", [&] { reshaped.add_FID(fid, complex(1.0)); }, "Mismatch",
       "add_FID (2x2 matrix vs. 3x3)"},
      {"shape, Hermitian", [&] { reshaped.add_FID_hermitian(fid, complex(1.0)); }, "Mismatch",
       "add_FID_hermitian (2x2 matrix vs. 3x3)"},
      {"stale", [&] { stale.add_FID(fid, complex(1.0)); }, "Failed",
       "add_FID: propagators not up to date (observe first)"},
      {"stale, Hermitian", [&] { stale.add_FID_hermitian(real, 1.0); }, "Failed",
       "add_FID_hermitian: propagators not up to date (observe first)"},
  });
  // The bound amounts to exact equality: a refused call must leave the caller's list untouched,
  // without a partly added signal.
  EXPECT_LT(testing::fid_difference(fid, before), 0.0 + 1e-300);
  for (std::size_t k = 0; k < real.size(); k++) EXPECT_EQ(real[k], 0.0);
}

}  // namespace InhomogeneousFID_test
}  // namespace korvex
