// The acquisition drivers: every FID and spectrum combination reached through its driver
// with the observations, window and detection operator the acquisition gives it, against
// Tr(D U(t, t + t_k) sigma0 U^+) in the full space (gamma averages over later starts, and
// closed forms for the static pair); the sampling reduction, the eigenvalue restriction and
// the warnings and texts of the drivers.
#include "sim/driver/MetaDrivers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/Histogram"
#include "korvex/List"
#include "korvex/NMR/BasePMSPropagator"
#include "korvex/NMR/PhaseModulation"
#include "korvex/NMR/PhaseModulatedPropagator"
#include "korvex/NMR/RFEvent"
#include "korvex/NMR/nuclei"
#include "sim/input/ProgramServices.h"
#include "tests/korvex/NMR/hamiltonian_testing.h"
#include "tests/korvex/NMR/meta_fid_testing.h"
#include "tests/korvex/loops_testing.h"
#include "tests/korvex/propagator_testing.h"
#include "tests/korvex/stream_testing.h"
#include "tests/sim/driver/acquisition_testing.h"
#include "tests/sim/driver/spinsys_testing.h"

namespace korvex {
namespace MetaDrivers_test {

using acquisition_testing::StateGuard;
using hamiltonian_testing::shift_tensor;
using meta_fid_testing::RealStore;
using meta_fid_testing::TensorStore;
using testing::adjoint;
using testing::plain_product;

constexpr double pi = std::numbers::pi;
constexpr std::size_t shift = meta_fid_testing::shift, J = meta_fid_testing::J;
// At 5000 Hz the rotor period is 200 us. The observation, gamma and integration steps of the
// spinning tests are fractions of it: with 8 observations 25 us, with 16 gamma steps 12.5 us, with
// 400 integration steps 0.5 us.
constexpr double speed = 5000.0, rotor_period = 1.0 / speed;
// Neither real nor of unit size, so a driver that left the factor out, applied it twice or
// conjugated it would miss the reference.
const complex scale(0.7, -0.2);

// The drivers add to the list they are given, so a comparison with a reference has to start from
// zeros of the full length.
List<complex> zeros(std::size_t n) { return List<complex>(static_cast<long>(n), complex(0.0)); }

Matrix<complex> identity(std::size_t n) {
  Matrix<complex> m(static_cast<long>(n), static_cast<long>(n), complex(0.0));
  for (std::size_t i = 0; i < n; i++) m(i, i) = complex(1.0);
  return m;
}

// U(t1, t2) of a handle over an unblocked generator, as one full matrix.
template <class P>
Matrix<complex> full_propagator(P& handle, std::size_t n, double t1, double t2) {
  // Only block 0 is read, hence the need for an unblocked generator. A handle that leaves U empty
  // is taken to mean no evolution, and the identity stands in for it; reference_fid asks for such
  // an interval of zero length at k = 0.
  BlockedMatrix<complex> U;
  handle(U, t1, t2);
  if (U.size() == 0) return identity(n);
  Matrix<complex> m(static_cast<long>(n), static_cast<long>(n));
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t j = 0; j < n; j++) m(i, j) = U[0](i, j);
  return m;
}

// Sums a(i, j) b(j, i) directly, which gives the trace of the product without forming it. The
// shape of b must be that of a transposed.
complex trace_product(const Matrix<complex>& a, const Matrix<complex>& b) {
  complex t(0.0);
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t j = 0; j < a.cols(); j++) t += a(i, j) * b(j, i);
  return t;
}

// Tr(D U sigma0 U^+).
complex signal(const Matrix<complex>& U, const Matrix<complex>& sigma0, const Matrix<complex>& D) {
  return trace_product(D, plain_product(plain_product(U, sigma0), adjoint(U)));
}

Matrix<complex> full(const BlockedOperator& op) {
  Matrix<complex> m;
  op.full(m);
  return m;
}

// scale x the signal at t + k step for k below n; gamma > 0: averaged over gamma starts
// period / gamma apart. No detect: sigma0's adjoint.
template <class P>
std::vector<complex> reference_fid(P& handle, std::size_t states, const BlockedOperator& sigma0,
                                   const BlockedOperator& detect, double t, double step,
                                   std::size_t n, std::size_t gamma = 0, double period = 0.0) {
  const Matrix<complex> S = full(sigma0);
  // An empty detect is what selects detection with the adjoint, so passing acquisition().no_detect
  // is enough to get the ED reference.
  const Matrix<complex> D = detect.empty() ? adjoint(S) : full(detect);
  std::vector<complex> fid(n, complex(0.0));
  // Without gamma there is a single start at t with weight one, so plain and averaged FIDs share
  // the loop below and period is not used.
  const std::size_t starts = gamma ? gamma : 1;
  for (std::size_t m = 0; m < starts; m++) {
    // With gamma = 16 and a period of 200 us the starts lie 12.5 us apart, from t to t + 187.5 us.
    // The end of the period is left out because it would count the first start twice.
    const double t0 = t + (gamma ? double(m) * period / double(gamma) : 0.0);
    // Each point propagates afresh from t0 and not from the previous point. It is slow, but no
    // periodicity is assumed, and that is the very thing the drivers exploit and these tests
    // check.
    for (std::size_t k = 0; k < n; k++)
      fid[k] += signal(full_propagator(handle, states, t0, t0 + double(k) * step), S, D) *
                (1.0 / double(starts));
  }
  for (complex& z : fid) z *= scale;
  return fid;
}

// Largest deviation over the points of b, whose length sets the range; a must have at least that
// many points.
double difference(const BaseList<complex>& a, const std::vector<complex>& b) {
  double d = 0.0;
  for (std::size_t k = 0; k < b.size(); k++) d = std::max(d, abs(a(k) - b[k]));
  return d;
}

// A histogram that keeps every line it is given.
struct LineRecord : BaseHistogram<complex> {
  struct Line {
    complex amplitude;
    double frequency;
  };
  // Gives the base class one bin to refer to. Since add is overridden below and writes only to
  // lines, the bin plays no part in the results.
  complex bin{0.0};
  std::vector<Line> lines;
  LineRecord() : BaseHistogram<complex>(BaseList<complex>(1, &bin), 1.0, 0.0) {}
  // Lines are stored as they arrive, neither binned, folded nor merged, so the tests can count
  // them and see the frequencies a driver really produced.
  void add(const complex& amplitude, double frequency) override {
    lines.push_back({amplitude, frequency});
  }
  // sum of a exp(-2 pi i f t) at t = k step, k below n.
  std::vector<complex> fid(double step, std::size_t n) const {
    std::vector<complex> f(n, complex(0.0));
    for (const Line& l : lines)
      for (std::size_t k = 0; k < n; k++) {
        // The minus sign ties the two conventions together: a signal e^{2 pi i nu t} corresponds
        // to a line at -nu. A line at -1345 Hz sampled at 0.4 ms advances the phase by 2 pi 0.538
        // per point.
        const double phase = -2 * pi * l.frequency * double(k) * step;
        f[k] += l.amplitude * complex(std::cos(phase), std::sin(phase));
      }
    return f;
  }
  double widest() const {
    // Stays zero when there are no lines, so an upper bound on it says nothing about an empty
    // record.
    double w = 0.0;
    for (const Line& l : lines) w = std::max(w, std::fabs(l.frequency));
    return w;
  }
};

// The same measure for an FID rebuilt from the lines of a spectrum, which comes as a vector.
double difference(const std::vector<complex>& a, const std::vector<complex>& b) {
  double d = 0.0;
  for (std::size_t k = 0; k < b.size(); k++) d = std::max(d, abs(a[k] - b[k]));
  return d;
}

// Two carbons with shift anisotropy at 5 kHz MAS over an unblocked generator: the diagonal
// handle evaluates exactly, the stepped one by integration.
struct Carbons {
  // The members are built in the order they are declared, and each uses earlier ones: the
  // generator needs the spin system, the Hamiltonians the generator, tensors and rotor, and the
  // propagators the Hamiltonians. Keep that order when adding to them.
  spin_system sys{2, spin("13C")};
  SpinOpGenerator gen{sys, 0};
  TensorStore store = make();
  RotorInfo rotor{2, magic_angle};
  BlockedDiagonalSpinningHamiltonian D{gen, store, rotor, speed, 0.4};
  // Takes the same tensors, rotor, speed and final 0.4 as D. The stepped and the diagonal results
  // can be compared only as long as these agree.
  BlockedSpinningHamiltonian<complex> H{gen, store, rotor, BlockedMatrix<complex>(), speed, 0.4};
  MetaPropagator diagonal{D, 0, 0, 0.0};
  // Integrates in steps of 0.5 us. Its distance from the exact diagonal handle is what the 1e-4
  // tolerances in the tests allow for.
  MetaPropagator stepped{H, 0, 0, rotor_period / 400};
  static TensorStore make() {
    TensorStore s(2);
    // The two carbons differ in shift, anisotropy, asymmetry and orientation, so their signals do
    // not coincide and a mix-up of the spins would show.
    s.set(shift, 0, rotate(shift_tensor(1200.0, 6000.0, 0.3), Euler(0.3, 0.8, 1.1)));
    s.set(shift, 1, rotate(shift_tensor(-700.0, 4500.0, 0.6), Euler(1.2, 0.4, 0.2)));
    return s;
  }
  BlockedOperator total(char letter) const { return meta_fid_testing::total(gen, 2, letter); }
};

// 1H at nu beside 13C, J-coupled, static: FID_k = e^{2 pi i nu t_k} cos(pi J t_k) from
// sigma0 = I1x, detect = I1+.
struct StaticPair {
  // The doublet lies at 1300 -+ 45 Hz, that is 1255 and 1345 Hz. Both exceed the 1250 Hz half
  // width of the 0.4 ms dwell used in the tests, which lets them tell a folded line from an
  // unfolded one.
  static constexpr double nu = 1300.0, coupling = 90.0;
  spin_system sys = hamiltonian_testing::labelled_system({"1H", "13C"});
  SpinOpGenerator gen{sys, 0};
  RealStore store = make();
  // Three representations of one and the same Hamiltonian, built from the same store, so a single
  // closed form serves them all.
  BlockedStaticHamiltonian<double> real{gen, store};
  BlockedStaticHamiltonian<complex> cplx{gen, store};
  BlockedDiagonalStaticHamiltonian diag{gen, store};
  static RealStore make() {
    RealStore s(2);
    s.set(shift, 0, nu);
    s.set_coupling(J, 0, 1, 0.0, coupling);
    return s;
  }
  // The start time does not appear, since a static Hamiltonian depends only on the elapsed time.
  // The first point is scale itself: Tr(I1+ I1x) over the four states of the pair is 1.
  static std::vector<complex> closed_form(double step, std::size_t n) {
    std::vector<complex> fid;
    for (std::size_t k = 0; k < n; k++) {
      const double t = double(k) * step;
      fid.push_back(scale * complex(std::cos(2 * pi * nu * t), std::sin(2 * pi * nu * t)) *
                    std::cos(pi * coupling * t));
    }
    return fid;
  }
};

// CW irradiation of the protons all through the acquisition, phase alternating every 10 us.
struct Irradiation {
  // Both pulses are built with the address of this generator, so it has to be declared, and
  // thereby constructed, before them.
  PulseGenerator pgen;
  CWPulse x, minus_x;
  Sequence sequence;
  Irradiation(const SpinOpGenerator& gen)
      : pgen(gen, labeltonuc("1H")),
        x(&pgen, 0, 10e-6, 4e3, 0.0, 0.0),
        minus_x(&pgen, 0, 10e-6, 4e3, pi, 0.0),
        sequence(0.0) {
    // The second pulse starts at 10 us, where the first ends, so the pair fills a cycle of 20 us
    // without a gap. The sequence is handed the addresses of the member pulses, so keep the object
    // in place while the sequence is in use.
    sequence.push_back(&x, '+', 0.0);
    sequence.push_back(&minus_x, '+', 10e-6);
  }
};

TEST(MetaDrivers, SpinningFIDRows) {
  // Declared first and so destroyed last, after everything built under the settings that this test
  // changes.
  StateGuard guard;
  Carbons c;
  testing::Capture warnings(std::cerr);  // close-to-diagonal period propagators
  MasterObj master;
  // 24 points cover three rotor periods, so the points after the eighth depend on the propagators
  // of one period being reused correctly. G is a multiple of N, which puts two gamma steps of 12.5
  // us into each 25 us observation.
  const std::size_t N = 8, G = 16, np = 3 * N;
  // 30 us is not a multiple of the 25 us observation step, so a driver that began at time zero or
  // at a neighbouring observation would not match.
  const double t = 0.3e-4;
  calculation_time = t;
  acquisition().repeat_period = rotor_period;
  acquisition().observations_per_period = N;
  acquisition().current_sigma = c.total('x');
  acquisition().detect_op = c.total('+');
  const std::size_t n = c.gen.nstates();
  const double step = rotor_period / double(N);
  const std::vector<complex> plain = reference_fid(c.diagonal, n, acquisition().current_sigma,
                                                   acquisition().detect_op, t, step, np);
  const std::vector<complex> gamma =
      reference_fid(c.diagonal, n, acquisition().current_sigma, acquisition().detect_op, t, step,
                    np, G, rotor_period);
  // These two checks keep the rows from passing for nothing: there is a signal, and averaging over
  // gamma changes it. Point 0 could not show the latter, because nothing has evolved there and
  // every start gives the same value.
  ASSERT_GT(abs(plain[0]), 0.5);
  ASSERT_GT(abs(plain[3] - gamma[3]), 1e-3);

  struct Row {
    const char* name;
    std::size_t gamma_steps;
    std::function<void(BaseList<complex>)> run;
    const std::vector<complex>& expected;
  };
  const Row rows[] = {
      {"MetaPropagator PeriodicFID", 0,
       [&](BaseList<complex> fid) { master.add_periodic_FID(fid, c.diagonal, scale, 0.0); }, plain},
      {"MetaPropagator GammaPeriodicFID", G,
       [&](BaseList<complex> fid) { master.add_periodic_FID(fid, c.diagonal, scale, 0.0); }, gamma},
      {"MetaPropagator InhomogeneousFID", 0,
       [&](BaseList<complex> fid) {
         // The getter has to run before active_detect is read, as it chooses the detection
         // operator. Keep it a statement of its own: inside the argument list of the call its
         // order relative to *active_detect would be open.
         InhomogeneousFID& proto = master.FID_object<InhomogeneousFID>();
         add_meta_FID(proto, fid, c.diagonal, N, acquisition().current_sigma, scale, t,
                      t + acquisition().repeat_period, *acquisition().active_detect,
                      calculator_verbose());
       },
       plain},
      {"MetaPropagator GammaInhomogeneousFID", G,
       [&](BaseList<complex> fid) {
         // Here the count handed over is G, not N: the period is split into 16 gamma steps of 12.5
         // us, and an observation falls on every second one.
         GammaInhomogeneousFID& proto = master.FID_object<GammaInhomogeneousFID>();
         add_meta_FID(proto, fid, c.diagonal, G, acquisition().current_sigma, scale, t,
                      t + acquisition().repeat_period, *acquisition().active_detect,
                      calculator_verbose());
       },
       gamma},
      {"MetaPropagator PeriodicFID, stepped", 0,
       [&](BaseList<complex> fid) { master.add_periodic_FID(fid, c.stepped, scale, 0.0); }, plain},
  };
  for (const Row& row : rows) {
    // Set before the row runs, since this value is what makes the driver choose: the first two
    // rows make the same call and differ only in 0 or 16 gamma steps.
    acquisition().gamma_compute_steps = row.gamma_steps;
    List<complex> fid = zeros(np);
    row.run(fid);
    // The tolerance follows from the row's name: a name containing "stepped" is integrated
    // numerically but compared with the exact reference, and so gets 1e-4. Renaming such a row
    // would tighten its check to 1e-10.
    const double tolerance = std::string(row.name).find("stepped") != std::string::npos ? 1e-4
                                                                                         : 1e-10;
    EXPECT_LT(difference(fid, row.expected), tolerance) << row.name;
    // Compares addresses, not contents: without ED the driver must point at detect_op itself and
    // not at no_detect.
    EXPECT_EQ(acquisition().active_detect, &acquisition().detect_op) << row.name;
  }

  // ED: the gamma-periodic FID detects sigma0 with its adjoint
  acquisition().ED_matched = true;
  acquisition().gamma_compute_steps = G;
  // I+ is not its own adjoint, so the result depends on the adjoint really being taken for
  // detection.
  acquisition().current_sigma = c.total('+');
  List<complex> fid = zeros(np);
  master.add_periodic_FID(fid, c.diagonal, scale, 0.0);
  EXPECT_EQ(acquisition().active_detect, &acquisition().no_detect);
  // Passing the empty no_detect sends reference_fid down its adjoint branch.
  EXPECT_LT(difference(fid, reference_fid(c.diagonal, n, acquisition().current_sigma,
                                          acquisition().no_detect, t, step, np, G, rotor_period)),
            1e-10);

  // Back to ordinary detection of Ix before the sequence source, whose second check uses the gamma
  // reference computed for exactly these settings.
  acquisition().ED_matched = false;
  acquisition().current_sigma = c.total('x');
  // a sequence source over the spinning Hamiltonian, the sequence's duration as the period:
  // without RF it steps the Hamiltonian as the meta-propagator does
  Sequence quiet(0.0);
  SequencePropagator sequence(c.H, quiet, 0, 0, rotor_period / 400, 0.0, 0.0, 1e-9);
  acquisition().gamma_compute_steps = G;
  fid = zeros(np);
  master.add_periodic_FID(fid, sequence, scale, rotor_period);
  // Source and reference take the same 0.5 us steps, so the integration error is common to both
  // and 1e-9 can be asked. Against the exact diagonal result, in the check that follows, that
  // error remains and only 1e-4 holds.
  EXPECT_LT(difference(fid, reference_fid(c.stepped, n, acquisition().current_sigma,
                                          acquisition().detect_op, t, step, np, G, rotor_period)),
            1e-9)
      << "SequencePropagator GammaPeriodicFID";
  EXPECT_LT(difference(fid, gamma), 1e-4) << "SequencePropagator GammaPeriodicFID";

  // point by point: a new asynchronous calculator for the acquisition, np - 1 steps of an
  // unsynchronised dwell
  const double async_dwell = rotor_period / 8.3;
  AsynchronousFID& proto = master.FIDObjectCache.emplace<AsynchronousFID>(0, t, async_dwell);
  EXPECT_EQ(master.FIDObjectCache.tag(), 1);
  fid = zeros(np);
  // 24 points need 23 intervals, since the first point is taken at t itself. The end time passed
  // must match that count, here about 554 us after t.
  add_meta_FID(proto, fid, c.diagonal, np - 1, acquisition().current_sigma, scale, t,
               t + double(np - 1) * async_dwell, acquisition().detect_op, 0);
  EXPECT_LT(difference(fid, reference_fid(c.diagonal, n, acquisition().current_sigma,
                                          acquisition().detect_op, t, async_dwell, np)),
            1e-10);
}

// The static FID driver over a Hamiltonian, for current_sigma and the detection operator the
// prototype getter chooses.
template <class H>
std::function<void(BaseList<complex>)> static_fid(MasterObj& master, H& hamiltonian,
                                                  double step) {
  // The master and the Hamiltonian are held by reference and must outlive the returned function.
  // The acquisition settings are read at each call and not when the function is made, so one
  // function can be run again under changed settings.
  return [&master, &hamiltonian, step](BaseList<complex> fid) {
    // Called first because it sets the active_detect that the next statement dereferences.
    StaticFID_H& proto = master.FID_object<StaticFID_H>();
    add_meta_FID(proto, fid, hamiltonian, acquisition().current_sigma, *acquisition().active_detect,
                 scale, step, 0);
  };
}

TEST(MetaDrivers, StaticFIDRows) {
  StateGuard guard;
  StaticPair p;
  Irradiation rf(p.gen);
  MasterObj master;
  const std::size_t np = 40;
  // A start time other than zero must make no difference without RF, as the closed form has no
  // term for it.
  const double step = 1.0 / 2500.0, t = 3.1e-4;
  calculation_time = t;
  acquisition().current_sigma = BlockedOperator(p.gen, operator_spec(0, 'x'));
  acquisition().detect_op = BlockedOperator(p.gen, operator_spec(0, '+'));
  const std::vector<complex> closed = StaticPair::closed_form(step, np);
  const struct {
    const char* name;
    std::function<void(BaseList<complex>)> run;
  } rows[] = {
      {"BlockedStaticHamiltonian<double>", static_fid(master, p.real, step)},
      {"BlockedStaticHamiltonian<complex>", static_fid(master, p.cplx, step)},
      {"BlockedDiagonalStaticHamiltonian", static_fid(master, p.diag, step)},
  };
  for (const auto& row : rows) {
    List<complex> fid = zeros(np);
    row.run(fid);
    EXPECT_LT(difference(fid, closed), 1e-10) << row.name;
  }

  // with a sequence: the propagators of the sequence over each dwell (CW, so every dwell
  // alike) or over the repeat period of 20 us in 4 observations
  SequencePropagator sequence(p.real, rf.sequence, 0, 0, 0.0, 0.0, 20e-6, 1e-9);
  const std::size_t n = p.gen.nstates();
  // A dwell of 20 us spans exactly one cycle of the two pulses, so one propagator serves every
  // dwell. A quarter of it, 5 us, is half a pulse, so four different propagators follow one
  // another before they repeat.
  const double dwell20 = 20e-6;
  const std::vector<complex> by_dwell = reference_fid(sequence, n, acquisition().current_sigma,
                                                      acquisition().detect_op, t, dwell20, np);
  const std::vector<complex> by_quarter = reference_fid(
      sequence, n, acquisition().current_sigma, acquisition().detect_op, t, dwell20 / 4, np);
  double rf_effect = 0.0;
  for (std::size_t k = 0; k < np; k++) rf_effect = std::max(rf_effect, abs(by_dwell[k] - closed[k]));
  ASSERT_GT(rf_effect, 1e-3);
  acquisition().repeat_period = dwell20;
  acquisition().observations_per_period = 4;
  // Zero selects the plain periodic calculator and not the gamma-averaging one.
  acquisition().gamma_compute_steps = 0;
  List<complex> fid = zeros(np);
  master.add_periodic_FID(fid, sequence, scale, dwell20);
  EXPECT_LT(difference(fid, by_quarter), 1e-10) << "SequencePropagator PeriodicFID";
  fid = zeros(np);
  // One step covers the whole dwell, and its propagator is reused for each point. The getter may
  // stand inside the call here because detect_op is passed directly and not through active_detect.
  add_meta_FID(master.FID_object<StaticFID_U>(), fid, sequence, 1, acquisition().current_sigma,
               scale, t, t + dwell20, acquisition().detect_op, 0);
  EXPECT_LT(difference(fid, by_dwell), 1e-10) << "SequencePropagator StaticFID_U";
  fid = zeros(np);
  StaticFID_H& eigenbasis = master.FID_object<StaticFID_H>();
  add_meta_FID(eigenbasis, fid, sequence, 1, acquisition().current_sigma, scale, t, t + dwell20,
               *acquisition().active_detect, 0);
  EXPECT_LT(difference(fid, by_dwell), 1e-10) << "SequencePropagator StaticFID_H";
  AsynchronousFID& proto = master.FIDObjectCache.emplace<AsynchronousFID>(0, t, dwell20 / 4);
  fid = zeros(np);
  // 39 steps of 5 us, almost ten cycles, each with its own propagator. The result must equal the
  // periodic one, which computes only the four of a single cycle.
  add_meta_FID(proto, fid, sequence, np - 1, acquisition().current_sigma, scale, t,
               t + double(np - 1) * dwell20 / 4, acquisition().detect_op, 0);
  EXPECT_LT(difference(fid, by_quarter), 1e-10) << "SequencePropagator AsynchronousFID";
}

TEST(MetaDrivers, SpinningSpectrumRows) {
  StateGuard guard;
  Carbons c;
  testing::Capture warnings(std::cerr);
  MasterObj master;
  const std::size_t N = 8, G = 16, np = 3 * N;
  // Eight observations in 200 us give a spectral width of 40 kHz, so the lines must lie within
  // -+20 kHz.
  const double t = 0.3e-4, step = rotor_period / double(N), sw = double(N) / rotor_period;
  calculation_time = t;
  acquisition().repeat_period = rotor_period;
  acquisition().observations_per_period = N;
  acquisition().current_sigma = c.total('x');
  acquisition().detect_op = c.total('+');
  const std::size_t n = c.gen.nstates();
  // without RF the sequence source steps the Hamiltonian as the stepped meta-propagator does
  Sequence quiet(0.0);
  // Built over an empty sequence, with the same 0.5 us step as c.stepped, which is therefore the
  // reference for these rows.
  SequencePropagator sequence(c.H, quiet, 0, 0, rotor_period / 400, 0.0, 0.0, 1e-9);
  struct Row {
    const char* name;
    std::size_t gamma_steps;
    bool ED;
    std::function<void(LineRecord&)> run;
  };
  const Row rows[] = {
      {"MetaPropagator PeriodicSpectrum", 0, false,
       [&](LineRecord& h) { master.add_periodic_spectrum(h, c.diagonal, scale); }},
      {"MetaPropagator GammaPeriodicSpectrum", G, false,
       [&](LineRecord& h) { master.add_periodic_spectrum(h, c.diagonal, scale); }},
      {"MetaPropagator GammaPeriodicSpectrumED", G, true,
       [&](LineRecord& h) { master.add_periodic_spectrum(h, c.diagonal, scale); }},
      {"SequencePropagator PeriodicSpectrum", 0, false,
       [&](LineRecord& h) { master.add_periodic_spectrum(h, sequence, scale); }},
      {"SequencePropagator GammaPeriodicSpectrum", G, false,
       [&](LineRecord& h) { master.add_periodic_spectrum(h, sequence, scale); }},
      {"SequencePropagator GammaPeriodicSpectrumED", G, true,
       [&](LineRecord& h) { master.add_periodic_spectrum(h, sequence, scale); }},
      {"MetaPropagator InhomogeneousSpectrum", 0, false,
       [&](LineRecord& h) {
         InhomogeneousSpectrum& proto = master.spectrum_object<InhomogeneousSpectrum>();
         // The spectrum variants take the spectral width as well as the time span. N and the span
         // must agree with it: 8 / 200 us is 40 kHz.
         add_meta_spectrum(h, scale, proto, c.diagonal, N, acquisition().current_sigma, sw, t,
                           t + acquisition().repeat_period, acquisition().detect_op, 0);
       }},
      {"MetaPropagator GammaInhomogeneousSpectrum", G, false,
       [&](LineRecord& h) {
         GammaInhomogeneousSpectrum& proto = master.spectrum_object<GammaInhomogeneousSpectrum>();
         add_meta_spectrum(h, scale, proto, c.diagonal, G, acquisition().current_sigma, sw, t,
                           t + acquisition().repeat_period, acquisition().detect_op, 0);
       }},
      {"MetaPropagator GammaInhomogeneousSpectrumED", G, true,
       [&](LineRecord& h) {
         GammaInhomogeneousSpectrumED& proto =
             master.spectrum_object<GammaInhomogeneousSpectrumED>();
         add_meta_spectrum(h, scale, proto, c.diagonal, G, acquisition().current_sigma, sw, t,
                           t + acquisition().repeat_period, acquisition().no_detect, 0);
       }},
  };
  for (const Row& row : rows) {
    // The gamma steps and the ED flag are set before the row runs because the driver picks its
    // calculator from them; the first three rows make the same call.
    acquisition().gamma_compute_steps = row.gamma_steps;
    acquisition().ED_matched = row.ED;
    // ED starts from I+ so that sigma0 and its detecting adjoint differ; the other rows start from
    // Ix and detect I+.
    acquisition().current_sigma = c.total(row.ED ? '+' : 'x');
    const BlockedOperator& detect = row.ED ? acquisition().no_detect : acquisition().detect_op;
    LineRecord lines;
    row.run(lines);
    // Needed before the bound on the width, which an empty record would meet with a width of zero.
    ASSERT_FALSE(lines.lines.empty()) << row.name;
    EXPECT_LE(lines.widest(), sw / 2) << row.name << ": folded at N/T";
    // The reference is chosen by the name: rows starting with "Sequence" are compared with the
    // stepped propagation they share their integration error with, the others with the exact one.
    // A new row has to follow this naming.
    const bool stepped = std::string(row.name).find("Sequence") == 0;
    const std::vector<complex> expected =
        stepped ? reference_fid(c.stepped, n, acquisition().current_sigma, detect, t, step, np,
                                row.gamma_steps, rotor_period)
                : reference_fid(c.diagonal, n, acquisition().current_sigma, detect, t, step, np,
                                row.gamma_steps, rotor_period);
    EXPECT_LT(difference(lines.fid(step, np), expected), 1e-9) << row.name;
  }
}

// Four 100 kHz pulses on the carbons, 5 us each at phases 0, 90, 180 and 270 degrees, as a
// phase-modulated source and as a plain sequence source.
struct PhaseCycle {
  // At 100 kHz a 5 us pulse turns the spins by half a revolution. Four of them make a 20 us cycle,
  // and ten cycles fit into one rotor period.
  static constexpr double step = 5e-6, tolerance = 1e-9;
  PulseGenerator pgen;
  // Held through pointers so that a pulse keeps its address when the vector grows, since the
  // sequence is given that address as soon as the pulse exists.
  std::vector<std::unique_ptr<SoftPulse>> pulses;
  Sequence sequence{0.0};
  std::unique_ptr<PhaseModulation> modulation;
  explicit PhaseCycle(const SpinOpGenerator& gen) : pgen(gen, labeltonuc("13C")) {
    for (int k = 0; k < 4; k++) {
      pulses.emplace_back(new SoftPulse(&pgen, 0, step, 100e3, k * pi / 2, 0.0));
      // The time is the middle of slot k, at 2.5, 7.5, 12.5 and 17.5 us, so the pulses follow one
      // another without gaps from 0 to 20 us.
      sequence.push_back(pulses.back().get(), '|', (k + 0.5) * step);
    }
    // Made after the loop because it takes the sequence, which must by then hold all four pulses.
    modulation = std::make_unique<PhaseModulation>(BaseList<Sequence>(1, &sequence), 0, 2,
                                                   4 * step, tolerance);
    modulation->build(1);
  }
};

TEST(MetaDrivers, PhaseModulatedRows) {
  StateGuard guard;
  Carbons c;
  testing::Capture warnings(std::cerr);
  MasterObj master;
  PhaseCycle cycle(c.gen);
  const double dt = rotor_period / 400;
  SequencePropagator plain(c.H, cycle.sequence, 0, 0, dt, 0.0, 4 * PhaseCycle::step,
                           PhaseCycle::tolerance);
  PhaseModulatedPropagator modulated(new BasePMSPropagator<BlockedSpinningHamiltonian<complex>>(
      c.H, nullptr, *cycle.modulation, nullptr, 0, dt, 0.0, 0.0, PhaseCycle::tolerance, 0.0, 0,
      0));
  // 20 gamma steps put the starts 10 us apart, so every second one falls in the middle of a cycle,
  // between the second and the third pulse.
  const std::size_t N = 10, G = 20, np = 3 * N;  // one observation per cycle
  const double step = rotor_period / double(N);
  // Starts the acquisition at time zero, the time from which the pulses were placed in the
  // sequence.
  calculation_time = 0.0;
  acquisition().repeat_period = rotor_period;
  acquisition().observations_per_period = N;
  acquisition().detect_op = c.total('+');
  const std::size_t n = c.gen.nstates();
  struct Row {
    const char* name;
    std::size_t gamma_steps;
    bool ED;
  };
  const Row rows[] = {{"PeriodicFID / PeriodicSpectrum", 0, false},
                      {"GammaPeriodicFID / GammaPeriodicSpectrum", G, false},
                      {"GammaPeriodicSpectrumED", G, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    acquisition().gamma_compute_steps = row.gamma_steps;
    acquisition().ED_matched = row.ED;
    acquisition().current_sigma = c.total(row.ED ? '+' : 'x');
    const BlockedOperator& detect = row.ED ? acquisition().no_detect : acquisition().detect_op;
    const std::vector<complex> expected =
        reference_fid(plain, n, acquisition().current_sigma, detect, 0.0, step, np, row.gamma_steps,
                      rotor_period);
    // After one full cycle there must still be signal; if the pulses had left next to nothing,
    // agreement within the tolerances would mean little.
    ASSERT_GT(abs(expected[1]), 0.1);
    if (!row.ED) {
      // the generator's period (the cycle) when none is given
      List<complex> fid = zeros(np), reference = zeros(np);
      master.add_periodic_FID(fid, modulated, scale, 0.0);
      // The plain source is given the 20 us cycle explicitly, while the modulated one above gets
      // 0.0 and has to supply the same period itself.
      master.add_periodic_FID(reference, plain, scale, 4 * PhaseCycle::step);
      // the gamma FID steps the Hamiltonian on the cycle's grid, the reference from each
      // gamma start: equal within the integration error
      EXPECT_LT(difference(fid, expected), row.gamma_steps ? 1e-5 : 1e-9);
      std::vector<complex> through_plain;
      for (std::size_t k = 0; k < np; k++) through_plain.push_back(reference(k));
      // Both sources go through the same driver and grid, so the integration error that loosens
      // the gamma check above is common to them and 1e-10 holds with and without gamma.
      EXPECT_LT(difference(fid, through_plain), 1e-10);
    }
    LineRecord lines;
    master.add_periodic_spectrum(lines, modulated, scale);
    ASSERT_FALSE(lines.lines.empty());
    // The lines rebuild the time signal at the observation times, so the reference of the FID
    // serves the spectrum too, and for the ED row it is the only check.
    EXPECT_LT(difference(lines.fid(step, np), expected), 1e-9);
  }
}

// The static spectrum driver of prototype S over a source, for current_sigma.
template <class S, class P>
std::function<void(LineRecord&)> static_spectrum(MasterObj& master, P& source,
                                                 const BlockedOperator& detect, double step) {
  // The detection operator is held by reference, so it must outlive the function. The rows pass
  // members of acquisition(), not temporaries. The initial operator is read only when the function
  // runs, which lets the loop set it for each row.
  return [&master, &source, &detect, step](LineRecord& h) {
    S& proto = master.spectrum_object<S>();
    add_meta_spectrum(h, scale, proto, source, acquisition().current_sigma, detect, step, 0);
  };
}

TEST(MetaDrivers, StaticSpectrumRows) {
  StateGuard guard;
  StaticPair p;
  MasterObj master;
  const double step = 1.0 / 2500.0;
  const std::size_t np = 40;
  calculation_time = 3.1e-4;
  acquisition().detect_op = BlockedOperator(p.gen, operator_spec(0, '+'));
  const struct {
    const char* name;
    bool ED;
    std::function<void(LineRecord&)> run;
  } rows[] = {
      {"BlockedStaticHamiltonian<double> StaticSpectrum", false,
       static_spectrum<StaticSpectrum>(master, p.real, acquisition().detect_op, step)},
      {"BlockedStaticHamiltonian<double> StaticSpectrumED", true,
       static_spectrum<StaticSpectrumED>(master, p.real, acquisition().no_detect, step)},
      {"BlockedStaticHamiltonian<complex> StaticSpectrum", false,
       static_spectrum<StaticSpectrum>(master, p.cplx, acquisition().detect_op, step)},
      {"BlockedStaticHamiltonian<complex> StaticSpectrumED", true,
       static_spectrum<StaticSpectrumED>(master, p.cplx, acquisition().no_detect, step)},
      {"BlockedDiagonalStaticHamiltonian StaticSpectrum", false,
       static_spectrum<StaticSpectrum>(master, p.diag, acquisition().detect_op, step)},
      {"BlockedDiagonalStaticHamiltonian StaticSpectrumED", true,
       static_spectrum<StaticSpectrumED>(master, p.diag, acquisition().no_detect, step)},
  };
  for (const auto& row : rows) {
    // ED starts from I-, so that its adjoint I+ detects the same sense of precession as the other
    // rows. Starting from I+ would give the complex conjugate evolution and miss the closed form.
    acquisition().current_sigma = BlockedOperator(p.gen, operator_spec(0, row.ED ? '-' : 'x'));
    LineRecord lines;
    row.run(lines);
    // the doublet at -nu -+ J/2 is never folded into +-1250 Hz
    ASSERT_FALSE(lines.lines.empty()) << row.name;
    // The outer line is expected at 1345 Hz. Folding would move -1345 Hz to 1155 Hz and -1255 Hz
    // to 1245 Hz. The FID check below cannot see this, because shifting a line by the full 2500 Hz
    // leaves the signal at the sampled points unchanged.
    EXPECT_NEAR(lines.widest(), StaticPair::nu + StaticPair::coupling / 2, 1e-6) << row.name;
    // I- detected with its adjoint I+ gives twice the signal of Ix
    std::vector<complex> expected = StaticPair::closed_form(step, np);
    // Ix is (I+ + I-) / 2, and detection with I+ picks up only the I- half of it. A start from I-
    // itself therefore gives 2 where Ix gives 1.
    if (row.ED)
      for (complex& z : expected) z *= 2.0;
    EXPECT_LT(difference(lines.fid(step, np), expected), 1e-10) << row.name;
  }

  // with a sequence: over each dwell, or over a repeat period of 4 observations
  Irradiation rf(p.gen);
  SequencePropagator sequence(p.real, rf.sequence, 0, 0, 0.0, 0.0, 20e-6, 1e-9);
  const std::size_t n = p.gen.nstates();
  const double dwell20 = 20e-6;
  // Four observations in 20 us: the dwell is 5 us, the width 200 kHz, and the lines may reach
  // -+100 kHz.
  acquisition().repeat_period = dwell20;
  acquisition().observations_per_period = 4;
  acquisition().gamma_compute_steps = 0;
  acquisition().current_sigma = BlockedOperator(p.gen, operator_spec(0, 'x'));
  {
    LineRecord lines;
    master.add_periodic_spectrum(lines, sequence, scale);
    EXPECT_LE(lines.widest(), 4 / dwell20 / 2);
    EXPECT_LT(difference(lines.fid(dwell20 / 4, np),
                         reference_fid(sequence, n, acquisition().current_sigma,
                                       acquisition().detect_op, calculation_time, dwell20 / 4, np)),
              1e-10)
        << "SequencePropagator PeriodicSpectrum";
  }
  {
    LineRecord lines;
    // Here one propagator spans the whole 20 us cycle, so the lines are compared at that dwell and
    // not at a quarter of it as above.
    StaticSpectrum& proto = master.spectrum_object<StaticSpectrum>();
    add_meta_spectrum(lines, scale, proto, sequence, acquisition().current_sigma,
                      acquisition().detect_op, dwell20, 0);
    EXPECT_LT(difference(lines.fid(dwell20, np),
                         reference_fid(sequence, n, acquisition().current_sigma,
                                       acquisition().detect_op, calculation_time, dwell20, np)),
              1e-10)
        << "SequencePropagator StaticSpectrum";
  }
  {
    // The reference uses the same I- and the empty no_detect, so no factor of two has to be put in
    // by hand as for the closed form.
    acquisition().current_sigma = BlockedOperator(p.gen, operator_spec(0, '-'));
    LineRecord lines;
    StaticSpectrumED& proto = master.spectrum_object<StaticSpectrumED>();
    add_meta_spectrum(lines, scale, proto, sequence, acquisition().current_sigma,
                      acquisition().no_detect, dwell20, 0);
    EXPECT_LT(difference(lines.fid(dwell20, np),
                         reference_fid(sequence, n, acquisition().current_sigma,
                                       acquisition().no_detect, calculation_time, dwell20, np)),
              1e-10)
        << "SequencePropagator StaticSpectrumED";
  }
}

// Gamma-periodic FIDs over two rotor periods, 16 gamma steps, one observation per repeat
// period unless given.
struct TwoRotorPeriods {
  // The guard comes first: it has to exist before the constructor changes the settings and is
  // destroyed after the other members.
  StateGuard guard;
  Carbons c;
  testing::Capture warnings{std::cerr};
  static constexpr std::size_t np = 12;
  // With one observation the points lie 400 us apart. The 16 gamma steps are then 25 us each,
  // eight of them to a rotor period.
  explicit TwoRotorPeriods(std::size_t observations = 1) {
    calculation_time = 0.3e-4;
    acquisition().repeat_period = 2 * rotor_period;
    acquisition().observations_per_period = observations;
    acquisition().gamma_compute_steps = 16;
    acquisition().current_sigma = c.total('x');
    acquisition().detect_op = c.total('+');
  }
  List<complex> fid(MasterObj& master) {
    List<complex> f = zeros(np);
    // A period of 0.0 leaves the driver to take that of the generator. The master comes from the
    // caller, which decides whether a cached calculator is reused or a fresh one is made.
    master.add_periodic_FID(f, c.diagonal, scale, 0.0);
    return f;
  }
  // The FID by full-space propagation: 16 gamma starts over the repeat period.
  std::vector<complex> expected() {
    // Reads the current settings, so call it before changing any that the FID it is compared with
    // was computed under.
    return reference_fid(
        c.diagonal, c.gen.nstates(), acquisition().current_sigma, acquisition().detect_op,
        calculation_time,
        acquisition().repeat_period / double(acquisition().observations_per_period), np,
        acquisition().gamma_compute_steps, acquisition().repeat_period);
  }
};

TEST(MetaDrivers, SamplingReduction) {
  // the propagators repeat every rotor period: 8 gamma steps over one of them serve a point
  // every two
  TwoRotorPeriods s;
  MasterObj master;
  const List<complex> reduced = s.fid(master);
  // Gets the calculator the driver has just used from the master's cache. The repeat period of 400
  // us is twice the 200 us over which the propagators repeat, hence the factor 2.
  EXPECT_EQ(master.FID_object<GammaPeriodicFID>().reduction, 2);
  // The reference averages 16 starts over 400 us. Starts 8 to 15 lie one rotor turn after starts 0
  // to 7 and give the same signals, so the reduced average over eight must agree.
  EXPECT_LT(difference(reduced, s.expected()), 1e-10);

  // the same observations over one rotor period: no reduction, as a fresh prototype gives
  acquisition().repeat_period = rotor_period;
  // Eight steps over 200 us keep the 25 us spacing of the reduced case.
  acquisition().gamma_compute_steps = 8;
  // The same master is used on purpose: its cached calculator has just run with a reduction of 2,
  // and nothing of that may carry over.
  const List<complex> again = s.fid(master);
  EXPECT_EQ(master.FID_object<GammaPeriodicFID>().reduction, 1);
  MasterObj fresh;
  const List<complex> first = s.fid(fresh);
  // Exact equality and not a tolerance, as a reused calculator must go through the same arithmetic
  // as a new one.
  for (std::size_t k = 0; k < TwoRotorPeriods::np; k++) EXPECT_EQ(again(k), first(k)) << k;
  EXPECT_LT(difference(again, s.expected()), 1e-10);

  // synchronise disabled: never reduced
  option_synchronise = 0;
  // Back to the settings that gave a reduction of 2 above, so only the switched-off option can
  // account for the 1.
  acquisition().repeat_period = 2 * rotor_period;
  acquisition().gamma_compute_steps = 16;
  const List<complex> plain = s.fid(master);
  EXPECT_EQ(master.FID_object<GammaPeriodicFID>().reduction, 1);
  EXPECT_LT(difference(plain, s.expected()), 1e-10);
  // Switched on again for the next check, which needs a reduction of 2 to exceed the single gamma
  // step.
  option_synchronise = 1;

  // fewer gamma steps than the reduction: refused before any point is added
  acquisition().gamma_compute_steps = 1;
  List<complex> untouched = zeros(4);
  // A mark other than zero shows both that nothing was added to the list and that it was not
  // cleared.
  untouched(2) = complex(5.0);
  try {
    master.add_periodic_FID(untouched, s.c.diagonal, scale, 0.0);
    ADD_FAILURE() << "no exception";
  } catch (const InternalError& e) {
    EXPECT_STREQ(e.what(), "add_td: gamma angles < reduction factor");
  }
  EXPECT_EQ(untouched(2), complex(5.0));
  EXPECT_EQ(untouched(0), complex(0.0));
}

TEST(MetaDrivers, NoReductionWithSeveralObservations) {
  // the observations between the reduced steps would be sampled at the reduced spacing
  for (const std::size_t N : {2, 4, 8}) {
    // Built anew in each pass, so each N starts from a complete set of settings. The repeat period
    // is 400 us in each case, where a single observation would allow a reduction of 2.
    TwoRotorPeriods many(N);
    MasterObj m;
    const List<complex> f = many.fid(m);
    EXPECT_EQ(m.FID_object<GammaPeriodicFID>().reduction, 1) << N;
    EXPECT_LT(difference(f, many.expected()), 1e-10) << N;
  }
}

TEST(MetaDrivers, PeriodTexts) {
  TwoRotorPeriods s;
  MasterObj master;
  verbose = VER_GEN;
  verbose_level = 1;
  {
    testing::Capture out(std::cout);
    // The FID itself is dropped; only the text printed on the way matters here.
    s.fid(master);
    EXPECT_EQ(out.text(),
              "Propagator generator period: 200 us\nFID sampling reduction factor: 2\n");
  }
  {
    // a given period is used as it is
    testing::Capture out(std::cout);
    List<complex> f = zeros(TwoRotorPeriods::np);
    // The period given, 400 us, equals the repeat period, so there is nothing to reduce and the
    // second line of text does not appear.
    master.add_periodic_FID(f, s.c.diagonal, scale, 2 * rotor_period);
    EXPECT_EQ(out.text(), "Propagator generator period: 400 us\n");
  }
  {
    testing::Capture out(std::cout);
    // Without gamma steps the plain periodic calculator is used, and it prints neither line even
    // though verbose is still on.
    acquisition().gamma_compute_steps = 0;
    s.fid(master);
    EXPECT_EQ(out.text(), "");
  }
  verbose = 0;
  testing::Capture out(std::cout);
  // Gamma averaging is back on, so the silence expected now can come only from verbose being 0.
  acquisition().gamma_compute_steps = 16;
  s.fid(master);
  EXPECT_EQ(out.text(), "");
}

TEST(MetaDrivers, EigenvalueRestriction) {
  StateGuard guard;
  StaticPair p;
  MasterObj master;
  acquisition().current_sigma = BlockedOperator(p.gen, operator_spec(0, 'x'));
  acquisition().detect_op = BlockedOperator(p.gen, operator_spec(0, '+'));
  const std::size_t np = 16;
  const double step = 1.0 / 2500.0;
  // Made once and run under each selection, which works because the setting is consulted when the
  // function is called.
  const auto run = static_fid(master, p.real, step);
  // Both values must leave the full signal. -10000 counts as no selection only when exact: its
  // neighbour -9999 is refused below.
  for (const int e : {-10000, 0}) {
    selected_eigenvalue_block = e;
    List<complex> fid = zeros(np);
    run(fid);
    EXPECT_LT(difference(fid, StaticPair::closed_form(step, np)), 1e-10) << e;
  }
  for (const int e : {1, -1, -9999}) {
    selected_eigenvalue_block = e;
    List<complex> fid = zeros(np);
    // A value already in the list shows whether the refusal comes before any point is touched.
    fid(3) = complex(1.0, 2.0);
    try {
      run(fid);
      ADD_FAILURE() << e << ": no exception";
    } catch (const InvalidParameter& x) {
      EXPECT_STREQ(x.what(), "BaseMetaObj::eigenvalue out of range") << e;
    }
    // Exact comparison over the whole list: each point must be as it was, the mark at 3 included.
    for (std::size_t k = 0; k < np; k++)
      EXPECT_EQ(fid(k), k == 3 ? complex(1.0, 2.0) : complex(0.0)) << e << " " << k;
  }
}

TEST(MetaDrivers, SidebandWarningOnceAndUnrestrictedResults) {
  // The warning is given once only, so it can be counted only where no earlier test has already
  // triggered it.
  const spinsys_testing::run_result r = spinsys_testing::isolated([] {
    StateGuard guard;
    StaticPair p;
    MasterObj master;
    acquisition().current_sigma = BlockedOperator(p.gen, operator_spec(0, 'x'));
    acquisition().detect_op = BlockedOperator(p.gen, operator_spec(0, '+'));
    const std::size_t np = 16;
    const double step = 1.0 / 2500.0;
    sideband = 2;
    // Two rounds, each with an FID and a spectrum, make four calls that could warn; the text
    // expected at the end contains a single warning.
    for (int i = 0; i < 2; i++) {
      List<complex> fid = zeros(np);
      static_fid(master, p.real, step)(fid);
      // Deviations are reported as text on standard output, where the check for an empty r.out
      // picks them up.
      if (difference(fid, StaticPair::closed_form(step, np)) > 1e-10) std::cout << "FID restricted\n";
      LineRecord lines;
      StaticSpectrum& spectrum = master.spectrum_object<StaticSpectrum>();
      add_meta_spectrum(lines, scale, spectrum, p.real, acquisition().current_sigma,
                        acquisition().detect_op, step, 0);
      // The doublet has two lines. A sideband selection that took effect here would change their
      // number.
      if (lines.lines.size() != 2) std::cout << "spectrum restricted\n";
    }
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Warning: sideband ignored in static/time-domain simulation (future warnings of this "
            "type suppressed)\n");
}

TEST(MetaDrivers, SidebandRestrictsPeriodicSpectra) {
  StateGuard guard;
  Carbons c;
  testing::Capture warnings(std::cerr);
  MasterObj master;
  const std::size_t N = 8;
  calculation_time = 0.0;
  acquisition().repeat_period = rotor_period;
  acquisition().observations_per_period = N;
  acquisition().gamma_compute_steps = 0;
  acquisition().current_sigma = c.total('x');
  acquisition().detect_op = c.total('+');
  // Reads sideband afresh at each call, so the same lambda gives the unrestricted, the selected
  // and the refused case.
  auto listing = [&] {
    LineRecord lines;
    master.add_periodic_spectrum(lines, c.diagonal, scale);
    return lines;
  };
  const LineRecord all = listing();
  sideband = 2;
  const LineRecord second = listing();
  ASSERT_FALSE(second.lines.empty());
  // Each line of the full spectrum belongs to one of the N = 8 sideband orders, with equally many
  // lines in each, so selecting one order keeps an eighth of them.
  EXPECT_EQ(all.lines.size(), N * second.lines.size());
  for (const LineRecord::Line& l : second.lines) {
    bool listed = false;
    // Frequency and amplitude must match exactly: a restriction may only leave lines out, not
    // compute them differently.
    for (const LineRecord::Line& a : all.lines)
      listed = listed || (a.frequency == l.frequency && a.amplitude == l.amplitude);
    EXPECT_TRUE(listed) << l.frequency;
  }
  // the restriction goes with the sideband
  sideband = -10000;
  // The same master has just run restricted, so this also shows that its cached calculator keeps
  // nothing of the selection.
  EXPECT_EQ(listing().lines.size(), all.lines.size());
  // out of range: refused when the meta-object sets the steps
  sideband = 5;
  // With eight observations per period sideband 2 was accepted above, while 5 lies outside the
  // range and must raise the exception.
  try {
    listing();
    ADD_FAILURE() << "no exception";
  } catch (const InvalidParameter& e) {
    EXPECT_STREQ(e.what(), "BasePeriodicSpectrum: sideband out of range");
  }
}

}  // namespace MetaDrivers_test
}  // namespace korvex
