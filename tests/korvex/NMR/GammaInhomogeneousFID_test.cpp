// The gamma-averaged inhomogeneous FID against the mean of the single-crystallite FIDs whose
// periods start at each gamma step, its first point against Tr(detect sigma0) (the
// populations whole), the gamma sums, and the refusals.
#include "korvex/NMR/GammaInhomogeneousFID"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "korvex/Exceptions"
#include "korvex/List"
#include "korvex/NMR/InhomogeneousFID"
#include "../list_testing.h"
#include "../loops_testing.h"
#include "inhomogeneous_fid_testing.h"
#include "static_fid_testing.h"

namespace korvex {
namespace GammaInhomogeneousFID_test {

using testing::adjoint;
using testing::trace_product;
using testing::list_of;
using testing::plain_product;
using testing::shifted_time_domain;
using testing::SpinningShift;

// The gamma-averaged calculator is held against a mean built the slow way, by running a
// single-crystallite calculator once for each gamma step the period can start at. A table of block
// pairs supplies closures that load either calculator with identical Hamiltonians and operators,
// in the order phases, Hamiltonian, observation, then signal. Further tests check the gamma sums
// against explicit sums over starting steps, the scaling of a signal of tiny weight, and the
// refusals.
constexpr std::size_t observations = 16;
// Has to be an integer multiple of the observations: here each observation spans 64 / 16 = 4 gamma
// steps.
constexpr std::size_t gamma_steps = 64;
// 1024 / 16 = 64 periods, so the evolution carried from period to period is tested as well as the
// first period.
constexpr std::size_t points = 1024;

// add_FID adds to what the list already holds, so a signal has to start from zeros of the wanted
// length.
List<complex> zeros(std::size_t n) { return List<complex>(long(n), complex(0.0)); }

// Two components over G steps, accumulated layout.
Matrix<double> accumulated_phases(std::size_t G) {
  // The two components differ in their parameters, so mixing up the rows of the phase matrix
  // changes the signal.
  const SpinningShift a{1200.0, 8000.0, 0.3, 0.4, 1.1, 2.0, 5000.0};
  const SpinningShift b{-700.0, -12000.0, 0.8, 2.5, 0.7, -1.3, 5000.0};
  Matrix<double> acc(2, long(G));
  const List<double> pa = a.accumulated(G), pb = b.accumulated(G);
  for (std::size_t j = 0; j < G; j++) {
    acc(0, j) = pa[j];
    acc(1, j) = pb[j];
  }
  // One row per component, one column per gamma step.
  return acc;
}

Matrix<double> frequencies(std::size_t components, std::size_t states, unsigned seed) {
  Matrix<double> F = testing::seeded_matrix<double>(components, states, seed);
  return F;
}

// One block pair stored the same way into either calculator: phases first, then the
// stashes and the amplitudes.
struct PairCase {
  const char* name;
  bool diagonal;
  // Takes the base class, so one closure loads both the single-crystallite and the gamma-averaged
  // calculator.
  std::function<void(MASInhomoObj&)> store;
  std::function<void(InhomoTDBase_&)> observe;
  // The expected first point for scale 1, because nothing has evolved at time 0.
  complex trace;  // Tr(detect sigma0)
  // Selects the cases that also run through the Hermitian forms; here these are the diagonal pairs
  // with symmetric or Hermitian operators.
  bool hermitian;
};

// The closures capture by value, because the matrices they use are locals of blocks that end
// before the cases are run.
std::vector<PairCase> pair_cases() {
  std::vector<PairCase> cases;
  {  // diagonal, two components, real symmetric operators, no transform
    // Two rows, one for each row of the accumulated phases, and three states.
    const Matrix<double> F = frequencies(2, 3, 11);
    const Matrix<double> s = testing::random_symmetric(3, 12), d = testing::random_symmetric(3, 13);
    cases.push_back({"diagonal, real", true, [=](MASInhomoObj& o) { o.set_H(F); },
                     [=](InhomoTDBase_& c) { c.observe(s, d); }, trace_product(d, s), true});
  }
  {  // diagonal, one component, complex eigenbasis, Hermitian operators
    const Matrix<complex> V = testing::random_unitary(3, 14);
    const List<double> E = list_of({0.7, -0.2, 1.3});
    const Matrix<complex> s = testing::random_hermitian(3, 15), d = testing::random_hermitian(3, 16);
    // The word "basis" in the name matters: phases_for looks for "bas" to pick the one-component
    // phases.
    cases.push_back({"diagonal, complex basis", true,
                     [=](MASInhomoObj& o) { o.select().set_H(V, E); },
                     [=](InhomoTDBase_& c) { c.observe(s, d); }, trace_product(d, s), true});
  }
  {  // off-diagonal 2 x 3, two components, complex operators
    const Matrix<double> Fr = frequencies(2, 2, 17), Fc = frequencies(2, 3, 18);
    // sigma0 is rows x columns and detect columns x rows, so their product is square and its trace
    // defined.
    const Matrix<complex> s = testing::seeded_matrix<complex>(2, 3, 19);
    const Matrix<complex> d = testing::seeded_matrix<complex>(3, 2, 20);
    cases.push_back({"off-diagonal, complex operators", false,
                     [=](MASInhomoObj& o) {
                       // Row and column sides differ in their number of states, 2 and 3, but share
                       // the two components.
                       o.set_H('r', Fr);
                       o.set_H('c', Fc);
                     },
                     [=](InhomoTDBase_& c) { c.observe(s, d); }, trace_product(d, s), false});
  }
  {  // off-diagonal, real eigenbases of one component on each side
    const Matrix<double> Vr = testing::random_orthogonal(2, 21), Vc = testing::random_orthogonal(3, 22);
    const List<double> Er = list_of({0.4, -1.1}), Ec = list_of({0.9, 0.1, -0.6});
    const Matrix<double> s = testing::seeded_matrix<double>(2, 3, 23);
    const Matrix<double> d = testing::seeded_matrix<double>(3, 2, 24);
    cases.push_back({"off-diagonal, real bases", false,
                     [=](MASInhomoObj& o) {
                       // Each side gets its own eigenbasis and eigenvalues, with a single
                       // component selected on both.
                       o.select('r').set_H(Vr, Er);
                       o.select('c').set_H(Vc, Ec);
                     },
                     [=](InhomoTDBase_& c) { c.observe(s, d); }, trace_product(d, s), false});
  }
  return cases;
}

// The first component only, for the one-component cases.
Matrix<double> phases_for(const Matrix<double>& acc, const PairCase& c) {
  // Matches "complex basis" and "real bases" but neither of the other names; renaming a case can
  // therefore change the phases it gets.
  const bool one = std::string(c.name).find("bas") != std::string::npos;
  if (!one) return acc;
  // The phase matrix must have as many rows as the Hamiltonian has components, so just the first
  // row is kept.
  Matrix<double> first(1, long(acc.cols()));
  for (std::size_t j = 0; j < acc.cols(); j++) first(0, j) = acc(0, j);
  return first;
}

TEST(GammaInhomogeneousFID, MeanOfTheStartingSteps) {
  // A complex scale also shows whether its phase is carried through.
  const complex scale(0.8, -0.3);
  for (const PairCase& c : pair_cases()) {
    SCOPED_TRACE(c.name);
    const Matrix<double> acc = phases_for(accumulated_phases(gamma_steps), c);
    List<complex> mean = zeros(points);
    for (std::size_t m = 0; m < gamma_steps; m++) {
      InhomogeneousFID single;
      // Crystallite m has its period start at gamma step m and needs phases at the 16 observations
      // only.
      single.set_phases(shifted_time_domain(acc, m, observations), 0.0);
      c.store(single);
      c.observe(single);
      // Each of the 64 signals is added with 1/64 of the scale, so the list ends up holding their
      // mean.
      single.add_FID(mean, scale / double(gamma_steps));
    }
    GammaInhomogeneousFID gamma{int(observations)};
    gamma.set_phases(shifted_time_domain(acc, 0, gamma_steps), 0.0);
    // The constructor was given only the observations; the number of gamma steps comes from the
    // phases.
    EXPECT_EQ(gamma.gamma_steps, gamma_steps);
    c.store(gamma);
    c.observe(gamma);
    List<complex> fid = zeros(points);
    gamma.add_FID(fid, scale);
    EXPECT_LT(testing::fid_difference(fid, mean), 1e-10);
    // Every crystallite starts from Tr(detect sigma0), populations included.
    EXPECT_LT(abs(fid[0] - scale * c.trace), 1e-12);
    if (!c.hermitian) continue;
    List<complex> hermitian = zeros(points);
    // For Hermitian operators the transitions (i, j) and (j, i) give conjugate contributions, so
    // the signal before scaling is real and this form must equal the general one.
    gamma.add_FID_hermitian(hermitian, scale);
    List<double> real(long(points), 0.0);
    // The real list takes a real scale, so below the complex scale is divided out of the reference
    // before 0.8 is applied.
    gamma.add_FID_hermitian(real, 0.8);
    EXPECT_LT(testing::fid_difference(hermitian, fid), 1e-10);
    double most = 0.0;
    for (std::size_t k = 0; k < points; k++)
      most = std::max(most, std::abs(real[k] - 0.8 * (fid[k] / scale).re));
    EXPECT_LT(most, 1e-10);
    EXPECT_NEAR(hermitian[0].re, (scale * c.trace).re, 1e-12);
    EXPECT_NEAR(real[0], 0.8 * c.trace.re, 1e-12);
  }
}

// With one gamma step per observation the gamma sum of observation 0 is G; of observation
// j it is the sum of the factors over j steps from every start.
TEST(GammaInhomogeneousFID, GammaSums) {
  const Matrix<double> acc = accumulated_phases(observations);
  GammaInhomogeneousFID gamma{int(observations)};
  gamma.set_phases(shifted_time_domain(acc, 0, observations), 0.0);
  gamma.set_H(frequencies(2, 2, 31));
  gamma.observe(testing::random_symmetric(2, 32), testing::random_symmetric(2, 33));
  // gamma_sum takes no state indices: it works on the pair prepared by this call, so the call has
  // to come first.
  const complex F = gamma.fill_pair_factors(1, 0);
  // At observation 0 each of the 16 starts contributes a factor of 1.
  EXPECT_LT(abs(gamma.gamma_sum(0, F) - complex(double(observations))), 1e-12);
  const Matrix<double> Fm = gamma.row().frequencies;
  for (std::size_t j = 1; j < observations; j++) {
    complex expected(0.0);
    for (std::size_t m = 0; m < observations; m++) {
      // Column j now holds the phases gathered over j steps from start m.
      const Matrix<double> shifted = shifted_time_domain(acc, m, observations);
      double x = 0.0;
      // The transition phase is the frequency difference of states 1 and 0 times the component's
      // phase, summed over both components.
      for (std::size_t k = 0; k < 2; k++) x += (Fm(k, 1) - Fm(k, 0)) * shifted(k, j);
      expected += expi(x);
    }
    EXPECT_LT(abs(gamma.gamma_sum(j, F) - expected), 1e-12) << j;
  }
}

// An orientation of small weight keeps every transition: its FID is the weight times the
// FID of weight 1, in each form, and starts from the weight times Tr(detect sigma0).
TEST(GammaInhomogeneousFID, SmallWeightScalesTheWholeSignal) {
  const double weight = 1.5e-7;
  for (const PairCase& c : pair_cases()) {
    SCOPED_TRACE(c.name);
    GammaInhomogeneousFID gamma{int(observations)};
    gamma.set_phases(shifted_time_domain(phases_for(accumulated_phases(gamma_steps), c), 0,
                                         gamma_steps),
                     0.0);
    c.store(gamma);
    c.observe(gamma);
    List<complex> whole = zeros(points), small = zeros(points);
    gamma.add_FID(whole, complex(1.0));
    // The calculator is used again without reloading, so the two signals differ in nothing but the
    // weight.
    gamma.add_FID(small, complex(weight));
    // Scaled in place: the Hermitian comparisons below rely on this list already carrying the
    // weight.
    for (std::size_t k = 0; k < points; k++) whole[k] *= weight;
    // The bound shrinks with the weight; a fixed 1e-12 would let through relative errors of about
    // 7e-6.
    EXPECT_LT(testing::fid_difference(small, whole), 1e-12 * weight);
    EXPECT_LT(abs(small[0] - weight * c.trace), 1e-12 * weight);
    if (!c.hermitian) continue;
    List<complex> hermitian = zeros(points);
    gamma.add_FID_hermitian(hermitian, complex(weight));
    List<double> real(long(points), 0.0);
    gamma.add_FID_hermitian(real, weight);
    EXPECT_LT(testing::fid_difference(hermitian, whole), 1e-12 * weight);
    double most = 0.0;
    for (std::size_t k = 0; k < points; k++) most = std::max(most, std::abs(real[k] - whole[k].re));
    EXPECT_LT(most, 1e-12 * weight);
  }
}

TEST(GammaInhomogeneousFID, Refusals) {
  GammaInhomogeneousFID unset(4);
  List<complex> fid = zeros(4);
  // The 24 steps given to it below leave a remainder of 8 when divided by 16.
  GammaInhomogeneousFID mismatched(16);
  testing::expect_refusals({
      {"no observations", [] { GammaInhomogeneousFID g(0); }, "Failed",
       "Attempt to initial GammaInhomogeneousFID with observations <=0!"},
      {"negative observations", [] { GammaInhomogeneousFID g(-3); }, "Failed",
       "Attempt to initial GammaInhomogeneousFID with observations <=0!"},
      {"unset", [&] { unset.add_FID(fid, complex(1.0)); }, "Failed",
       "GammaInhomogeneousFID: Hamiltonian(s)/phases not set"},
      {"gamma steps", [&] { mismatched.set_phases(accumulated_phases(24), 0.0); }, "Failed",
       "Gamma steps must be integer multiple of observations"},
  });
}

}  // namespace GammaInhomogeneousFID_test
}  // namespace korvex
