// The inhomogeneous stash: eigenbases and frequencies from each kind of Hamiltonian and
// propagator, explicit propagators in both layouts, the propagators from frequencies and
// phases, the refusals and the print.
#include "korvex/NMR/InhomoStash"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/List"
#include "korvex/matrix_print"
#include "../list_testing.h"
#include "../loops_testing.h"
#include "../stream_testing.h"
#include "inhomogeneous_fid_testing.h"

namespace korvex {
namespace InhomoStash_test {

using testing::adjoint;
using testing::diagonal_matrix;
using testing::expect_refusals;
using testing::list_of;
using testing::max_difference;
using testing::plain_product;
using testing::printed;
using testing::two_pi;

// V diag(E) V^+ from the stash's transform and its one row of frequencies.
template <class T>
Matrix<T> rebuilt(const InhomoStash& stash) {
  // The slot index follows T: 1 holds a real transform, 2 a complex one. Callers assert
  // transform.type() first, and a diagonal stash (type 0) has no matrix to fetch here.
  const Matrix<T>& V = stash.transform.get<std::is_same_v<T, double> ? 1 : 2>();
  List<T> E(long(stash.frequencies.cols()));
  for (std::size_t i = 0; i < E.size(); i++) E[i] = T(stash.frequencies(0, i));
  return plain_product(plain_product(V, diagonal_matrix(BaseList<T>(E))), adjoint(V));
}

// One stash goes through all the forms, so each set_H must also replace what the previous one
// left: the transform type runs 1, 2, 0, 1, 0.
TEST(InhomoStash, HamiltonianForms) {
  InhomoStash stash;
  const Matrix<double> Hr = testing::random_symmetric(4, 1);
  stash.set_H(Hr);
  ASSERT_EQ(stash.transform.type(), 1u);
  EXPECT_EQ(stash.frequencies.rows(), 1u);
  EXPECT_EQ(stash.nstates(), 4u);
  // Eigenvectors are free in sign and order, so the test rebuilds the Hamiltonian instead of
  // comparing the vectors themselves.
  EXPECT_LT(max_difference(rebuilt<double>(stash), Hr), 1e-12);

  const Matrix<complex> Hc = testing::random_hermitian(3, 2);
  stash.set_H(Hc);
  ASSERT_EQ(stash.transform.type(), 2u);
  EXPECT_EQ(stash.nstates(), 3u);
  EXPECT_LT(max_difference(rebuilt<complex>(stash), Hc), 1e-12);

  // A 1 x 1 matrix needs no eigenbasis. Its single frequency is the real part, 2.5, and the
  // imaginary 7.0 is dropped.
  stash.set_H(Matrix<complex>(1, 1, complex(2.5, 7.0)));
  EXPECT_EQ(stash.transform.type(), 0u);
  EXPECT_EQ(printed(stash.frequencies), printed(Matrix<double>(1, 1, 2.5)));

  // A ready eigensystem is stored without another diagonalisation: the matrix prints the same and
  // the frequencies keep the order of the list.
  const Matrix<double> V = testing::random_orthogonal(2, 3);
  stash.set_H(V, list_of({1.0, -2.0}));
  EXPECT_EQ(printed(stash.transform.get<1>()), printed(V));
  EXPECT_EQ(stash.frequencies(0, 1), -2.0);

  // A plain list is a Hamiltonian already diagonal in its own basis, so the real transform left by
  // the previous call must go. A new Hamiltonian also leaves the propagators marked as not valid.
  stash.set_H(list_of({3.0, 4.0, 5.0}));
  EXPECT_EQ(stash.transform.type(), 0u);
  EXPECT_EQ(stash.nstates(), 3u);
  EXPECT_FALSE(stash.propagators_valid);

  // No rows: everything released, the stash unset.
  stash.updatephases(Matrix<double>(1, 4, 0.1), true);
  // Confirms that there are propagators to release, as otherwise the emptiness check after the
  // reset would prove nothing.
  EXPECT_FALSE(stash.propagators.empty());
  stash.set_H(Matrix<double>());
  EXPECT_TRUE(stash.frequencies.empty() && stash.propagators.empty());
  EXPECT_EQ(stash.transform.type(), 0u);
  EXPECT_FALSE(stash.isset());
}

TEST(InhomoStash, PropagatorForms) {
  const double period = 1e-4;  // frequencies within +-5 kHz come back unchanged
  // A propagator fixes each phase only up to whole turns, and one turn per period is 10 kHz here.
  // 4700 Hz makes 0.47 of a turn, still under half; 5300 Hz could not be told from -4700 Hz.
  const List<double> f = list_of({1200.0, -3100.0, 4700.0});
  List<complex> lambda(3);
  for (std::size_t i = 0; i < 3; i++) lambda[i] = expi(-two_pi * f[i] * period);
  const Matrix<complex> V = testing::random_unitary(3, 4);
  const Matrix<complex> U =
      plain_product(plain_product(V, diagonal_matrix(BaseList<complex>(lambda))), adjoint(V));
  InhomoStash stash;
  stash.set_U(U, period);
  ASSERT_EQ(stash.transform.type(), 2u);
  // Each eigenvector column belongs to one of the frequencies.
  for (std::size_t i = 0; i < 3; i++) {
    // The order of the eigenvalues is not prescribed, so each one is matched to its nearest input.
    // This alone would accept one frequency found twice; rebuilding U below ties each column to
    // its own frequency.
    const double fi = stash.frequencies(0, i);
    double nearest = 1e300;
    for (std::size_t k = 0; k < 3; k++) nearest = std::min(nearest, std::abs(fi - f[k]));
    EXPECT_LT(nearest, 1e-7) << fi;
  }
  Matrix<complex> E(3, 3, complex(0.0));
  for (std::size_t i = 0; i < 3; i++) E(i, i) = expi(-two_pi * stash.frequencies(0, i) * period);
  const Matrix<complex>& W = stash.transform.get<2>();
  EXPECT_LT(max_difference(plain_product(plain_product(W, E), adjoint(W)), U), 1e-10);

  // The frequency is minus the phase over two_pi times the period: lambda[1] has a phase of +0.31
  // turn, which gives -0.31 / 1e-4 = -3100.
  stash.set_U(Matrix<complex>(1, 1, lambda[1]), period);
  EXPECT_EQ(stash.transform.type(), 0u);
  EXPECT_NEAR(stash.frequencies(0, 0), f[1], 1e-9);

  // Diagonal input is not reordered, so the frequencies are compared index by index.
  stash.set_U(lambda, period);
  EXPECT_EQ(stash.transform.type(), 0u);
  for (std::size_t i = 0; i < 3; i++) EXPECT_NEAR(stash.frequencies(0, i), f[i], 1e-9);
}

// A propagator whose eigenvalues come twice and three times: the eigenbasis is unitary and
// rebuilds it, and the frequencies are those of the construction.
TEST(InhomoStash, PropagatorWithEqualEigenvalues) {
  const double period = 1e-4;
  // 1200 comes three times, -3100 twice and 4700 once, with the copies apart from each other so
  // that equal eigenvalues are not neighbours on input.
  const List<double> f = list_of({1200.0, -3100.0, 1200.0, 1200.0, 4700.0, -3100.0});
  List<complex> lambda(6);
  for (std::size_t i = 0; i < 6; i++) lambda[i] = expi(-two_pi * f[i] * period);
  const Matrix<complex> V = testing::random_unitary(6, 9);
  const Matrix<complex> U =
      plain_product(plain_product(V, diagonal_matrix(BaseList<complex>(lambda))), adjoint(V));
  InhomoStash stash;
  stash.set_U(U, period);
  ASSERT_EQ(stash.transform.type(), 2u);
  const Matrix<complex>& W = stash.transform.get<2>();
  Matrix<complex> one(6, 6, complex(0.0));
  for (std::size_t i = 0; i < 6; i++) one(i, i) = complex(1.0);
  // Within a group of equal eigenvalues any independent vectors are eigenvectors, orthogonal or
  // not. The rebuild with adjoint(W) in place of an inverse holds only if they are orthonormal, so
  // this is checked on its own.
  EXPECT_LT(max_difference(plain_product(adjoint(W), W), one), 1e-12);
  Matrix<complex> E(6, 6, complex(0.0));
  for (std::size_t i = 0; i < 6; i++) E(i, i) = expi(-two_pi * stash.frequencies(0, i) * period);
  EXPECT_LT(max_difference(plain_product(plain_product(W, E), adjoint(W)), U), 1e-12);
  // Comparing sorted lists also checks how often each frequency occurs, which a nearest match
  // would miss.
  std::vector<double> got, expected;
  for (std::size_t i = 0; i < 6; i++) expected.push_back(f[i]);
  for (std::size_t i = 0; i < 6; i++) got.push_back(stash.frequencies(0, i));
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  for (std::size_t i = 0; i < 6; i++) EXPECT_NEAR(got[i], expected[i], 1e-7) << i;
}

// Row j-1 of Us the propagator to the end of step j; period 0 keeps them as they are (the
// whole period in column 0), a period splits off the average frequency.
TEST(InhomoStash, ExplicitPropagators) {
  const std::size_t steps = 6;
  const double period = 2e-4;
  const double f[2] = {1500.0, -900.0};
  // Us has a row per step and a column per state; the stash holds the transpose, a row per state.
  // The extra phase 0.3 i j leaves state 0 alone and turns state 1 by 1.8 radians over the six
  // steps.
  Matrix<complex> Us(long(steps), 2);
  for (std::size_t j = 1; j <= steps; j++)
    for (std::size_t i = 0; i < 2; i++)
      Us(j - 1, i) =
          expi(-two_pi * f[i] * period * double(j) / double(steps) + 0.3 * double(i * j));
  InhomoStash stash;
  // Gives set_Us some frequencies to clear. After that, nstates has to find its answer without
  // them.
  stash.set_H(list_of({1.0, 2.0}));
  stash.set_Us(Us, 0.0);
  EXPECT_TRUE(stash.propagators_valid);
  EXPECT_TRUE(stash.holds_explicit());
  EXPECT_TRUE(stash.frequencies.empty());
  EXPECT_EQ(stash.nstates(), 2u);
  for (std::size_t i = 0; i < 2; i++) {
    // The last row of Us moves to column 0, and the end of step j sits in column j. Values are
    // only copied, so equality is exact.
    EXPECT_EQ(stash.propagators(i, 0), Us(steps - 1, i));
    for (std::size_t j = 1; j < steps; j++) EXPECT_EQ(stash.propagators(i, j), Us(j - 1, i));
  }
  stash.set_Us(Us, period);
  for (std::size_t i = 0; i < 2; i++) {
    // The whole-period factor carries 0.3 i steps of extra phase.
    const double average = f[i] - 0.3 * double(i * steps) / (two_pi * period);
    // Column 0 now holds a real frequency instead of a propagator. For state 1 it is -900 - 1.8 /
    // (two_pi * 2e-4), about -2332, or 0.47 of a turn per period, so it does not wrap.
    EXPECT_NEAR(stash.propagators(i, 0).re, average, 1e-8);
    EXPECT_EQ(stash.propagators(i, 0).im, 0.0);
    for (std::size_t j = 1; j < steps; j++) {
      // Undoing the average precession up to step j leaves the part that repeats each period. The
      // phases here grow evenly with j, so that part is 1 up to rounding.
      const complex expected =
          Us(j - 1, i) * expi(two_pi * average * period * double(j) / double(steps));
      EXPECT_LT(abs(stash.propagators(i, j) - expected), 1e-12);
    }
  }
  // Explicit propagators cannot be recomputed.
  stash.propagators_valid = false;
  // The flag had to be cleared by hand, because updatephases leaves valid propagators alone and
  // would not reach the refusal.
  expect_refusals({{"updatephases", [&] { stash.updatephases(Matrix<double>(1, 6, 0.0), true); },
                    "Failed", "InhomoStash: can't updatephases if set_H not used"}});
  // A Hamiltonian makes them ordinary again.
  stash.set_H(list_of({1.0, 2.0}));
  EXPECT_FALSE(stash.holds_explicit());
}

TEST(InhomoStash, PropagatorsFromPhases) {
  Matrix<double> F(2, 3);
  const double values[6] = {0.5, -0.5, 1.0, 0.25, 0.75, -1.5};
  for (std::size_t i = 0; i < 6; i++) F.vector()[i] = values[i];
  const Matrix<double> phases = testing::seeded_matrix<double>(2, 5, 7);
  InhomoStash stash;
  // Sets up a diagonal stash of three states; its single row of frequencies is then replaced by
  // two rows, one per component, to match the two rows of phases.
  stash.set_H(list_of({0.0, 0.0, 0.0}));
  stash.frequencies = F;
  for (const bool time_domain : {true, false}) {
    SCOPED_TRACE(time_domain);
    // Without this the second pass would keep the propagators of the first.
    stash.propagators_valid = false;
    stash.updatephases(phases, time_domain);
    ASSERT_TRUE(stash.propagators_valid);
    ASSERT_EQ(stash.propagators.rows(), 3u);
    ASSERT_EQ(stash.propagators.cols(), 5u);
    for (std::size_t e = 0; e < 3; e++)
      for (std::size_t j = 0; j < 5; j++) {
        const double x = F(0, e) * phases(0, j) + F(1, e) * phases(1, j);
        // The phase sums over components: frequencies 0.5 and 0.25 with phases 0.2 and 0.4 give x
        // = 0.2. Outside the time domain column 0 keeps x itself as a real number, the others
        // expi(x).
        const complex expected = (time_domain || j) ? expi(x) : complex(x);
        EXPECT_LT(abs(stash.propagators(e, j) - expected), 1e-15) << e << "," << j;
      }
  }
  // Valid propagators are kept as they are.
  const Matrix<complex> kept = stash.propagators;
  // The phases differ from those used before, so a recomputation would change the printed matrix.
  stash.updatephases(Matrix<double>(2, 5, 9.0), true);
  EXPECT_EQ(printed(stash.propagators), printed(kept));
  // An unset stash has nothing to update.
  InhomoStash unset;
  unset.updatephases(phases, true);
  EXPECT_TRUE(unset.propagators.empty());
  stash.propagators_valid = false;
  // Two rows of frequencies cannot pair with one row of phases. The flag is cleared first, since
  // valid propagators would be returned to untouched.
  expect_refusals({{"components", [&] { stash.updatephases(Matrix<double>(1, 5, 0.0), true); },
                    "Mismatch", "updatephases"}});
}

TEST(InhomoStash, Refusals) {
  InhomoStash stash;
  // Each entry gives a label, the call, the kind of exception and its text. An empty matrix is
  // refused by set_U and set_Us, though set_H takes it as a reset. A zero period is refused by
  // set_U even for 1 x 1 or diagonal input, while set_Us accepts it.
  expect_refusals({
      {"eigensystem sizes", [&] { stash.set_H(Matrix<double>(2, 2, 0.0), list_of({1.0})); },
       "Mismatch", "InhomoStash::set_H"},
      {"complex eigensystem sizes",
       [&] { stash.set_H(Matrix<complex>(3, 3, complex(0.0)), list_of({1.0})); }, "Mismatch",
       "InhomoStash::set_H"},
      {"one row", [&] { stash.set_H(Matrix<double>(1, 2, 0.0)); }, "Matrix is not square/undefined",
       "InhomoStash::set_H"},
      {"complex one row", [&] { stash.set_H(Matrix<complex>(1, 3, complex(0.0))); },
       "Matrix is not square/undefined", "InhomoStash::set_H"},
      {"1 x 0", [&] { stash.set_H(Matrix<double>(1, 0)); }, "Undefined", "issquare"},
      {"propagator one row", [&] { stash.set_U(Matrix<complex>(1, 2, complex(1.0)), 1.0); },
       "Matrix is not square/undefined", "InhomoStash::set_U"},
      {"propagator 1 x 0", [&] { stash.set_U(Matrix<complex>(1, 0), 1.0); }, "Undefined",
       "issquare"},
      {"no propagator", [&] { stash.set_U(Matrix<complex>(), 1.0); }, "Undefined",
       "Matrix<T>::row"},
      {"no diagonal", [&] { stash.set_U(List<complex>(), 1.0); }, "Undefined", "Matrix<T>::row"},
      {"zero period", [&] { stash.set_U(testing::random_unitary(2, 5), 0.0); }, "Failed",
       "diag_propagator: zero time interval"},
      {"zero period, 1 x 1", [&] { stash.set_U(Matrix<complex>(1, 1, complex(1.0)), 0.0); },
       "Failed", "diag_propagator: zero time interval"},
      {"zero period, diagonal", [&] { stash.set_U(list_of({complex(1.0)}), 0.0); }, "Failed",
       "diag_propagator: zero time interval"},
      {"no explicit propagators", [&] { stash.set_Us(Matrix<complex>(), 0.0); }, "Undefined",
       "set_Us"},
      {"size of an unset stash", [] { InhomoStash().nstates(); }, "Failed", "Hamiltonian not set"},
  });
}

TEST(InhomoStash, Print) {
  InhomoStash stash;
  EXPECT_EQ(printed(stash), "<unset>\n");
  stash.set_H(list_of({1.0, -1.0}));
  const std::string frequencies = printed(stash.frequencies);
  // A diagonal stash prints its transform as unset, and propagators not yet computed get a marker
  // instead of a matrix.
  EXPECT_EQ(printed(stash), "Frequencies:\n" + frequencies +
                                "\nTransformation matrix:\n<unset>\nPropagators: <not valid>\n");
  stash.updatephases(Matrix<double>(1, 2, 0.5), true);
  EXPECT_EQ(printed(stash), "Frequencies:\n" + frequencies +
                                "\nTransformation matrix:\n<unset>\nPropagators:\n" +
                                printed(stash.propagators) + "\n");
  const Matrix<double> V = testing::random_orthogonal(2, 6);
  stash.set_H(V, list_of({1.0, -1.0}));
  EXPECT_NE(printed(stash).find("Transformation matrix:\n" + printed(stash.transform)),
            std::string::npos);
  // Explicit propagators alone.
  stash.set_Us(Matrix<complex>(2, 2, complex(1.0)), 0.0);
  // The frequencies heading disappears along with the frequencies, and the transform from the
  // earlier eigensystem is gone too.
  EXPECT_EQ(printed(stash),
            "Transformation matrix:\n<unset>\nPropagators:\n" + printed(stash.propagators) + "\n");
}

}  // namespace InhomoStash_test
}  // namespace korvex
