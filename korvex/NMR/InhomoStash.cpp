// The inhomogeneous stash: its setters, the propagators from frequencies and phases, and
// its print.
#include "korvex/NMR/InhomoStash"

#include <cmath>
#include <numbers>
#include <ostream>
#include <type_traits>

#include "korvex/Exceptions"
#include "korvex/List"
#include "korvex/NMR/propagator"
#include "korvex/detail/element_ops.h"
#include "korvex/hermitian_eigensystem"
#include "korvex/matrix_print"

namespace korvex {

namespace {

// The one row of frequencies of a stash of n states.
BaseList<double> one_row(Matrix<double>& frequencies, std::size_t n) {
  frequencies.create(1, static_cast<long>(n));
  return frequencies.row(0);
}

// The refusals of a one-row matrix that is not 1 x 1 (issquare's for 1 x 0).
template <class T>
void check_one_row(const Matrix<T>& m, const char* context) {
  if (!m.issquare()) throw NotSquare(context);
}

using detail::real_part;

// The transform alternative of a real or complex matrix.
template <class T>
constexpr std::size_t transform_tag = std::is_same_v<T, double> ? 1 : 2;

}  // namespace

// The size check comes before any change, so a mismatch leaves the stash as it was. The
// eigenvalues go into a single row, one column per state.
template <class T>
void InhomoStash::set_eigensystem(const Matrix<T>& V, const BaseList<double>& E) {
  if (V.rows() != E.size()) throw Mismatch("InhomoStash::set_H");
  start_update();
  transform.set<transform_tag<T>>() = V;
  one_row(frequencies, E.size()) = E;
}

// An empty matrix unsets the stash, a 1 x 1 matrix is its own eigenvalue and needs no transform,
// and a larger one is diagonalised straight into the transform and the frequency row.
template <class T>
void InhomoStash::set_hamiltonian(const Matrix<T>& H) {
  start_update();
  if (H.rows() == 0) {
    transform.clear();
    frequencies.kill();
    // Propagators must go as well as frequencies, since nstates and the print fall back on them
    // when there are no frequencies.
    propagators.kill();
    return;
  }
  if (H.rows() == 1) {
    check_one_row(H, "InhomoStash::set_H");
    transform.clear();
    one_row(frequencies, 1)[0] = real_part(H(0, 0));
    return;
  }
  hermitian_eigensystem(transform.set<transform_tag<T>>(), one_row(frequencies, H.rows()), H);
}

// Marks the stored propagators as out of date without freeing them, so that the next updatephases
// computes them again from the new frequencies.
void InhomoStash::start_update() {
  propagators_valid = false;
  explicit_propagators = false;
}

void InhomoStash::set_H(const Matrix<double>& V, const BaseList<double>& E) {
  set_eigensystem(V, E);
}

void InhomoStash::set_H(const Matrix<complex>& V, const BaseList<double>& E) {
  set_eigensystem(V, E);
}

void InhomoStash::set_H(const Matrix<double>& H) { set_hamiltonian(H); }

void InhomoStash::set_H(const Matrix<complex>& H) { set_hamiltonian(H); }

// The Hamiltonian is given by its diagonal, so the basis is already the eigenbasis and an earlier
// transform has to be dropped.
void InhomoStash::set_H(const BaseList<double>& D) {
  start_update();
  transform.clear();
  if (D.empty()) {
    frequencies.kill();
    propagators.kill();
    return;
  }
  one_row(frequencies, D.size()) = D;
}

// Recovers frequencies from the propagator over one period. A phase fixes a frequency only up to
// multiples of 1/period. The propagators are marked out of date first, so they stay invalid even
// if this call throws.
void InhomoStash::set_U(const Matrix<complex>& U, double period) {
  start_update();
  if (U.rows() == 0) throw Undefined("Matrix<T>::row");
  if (U.rows() == 1) {
    check_one_row(U, "InhomoStash::set_U");
    transform.clear();
    const double f = diag_propagator(U(0, 0), period);
    one_row(frequencies, 1)[0] = f;
    return;
  }
  List<double> E;
  diag_propagator(transform.set<2>(), E, U, period);
  one_row(frequencies, E.size()) = E;
}

void InhomoStash::set_U(const BaseList<complex>& u, double period) {
  start_update();
  if (u.empty()) throw Undefined("Matrix<T>::row");
  transform.clear();
  diag_propagator(one_row(frequencies, u.size()), u, period);
}

// Us has one row per time step and one column per state, its last row covering the full period.
// The stash holds the transpose with the last step moved to the front: for 4 steps, column 0 comes
// from row 3 and columns 1 to 3 from rows 0 to 2. Frequencies are dropped because the propagators
// are now the only source.
void InhomoStash::set_Us(const Matrix<complex>& Us, double period) {
  if (Us.empty()) throw Undefined("set_Us");
  const std::size_t steps = Us.rows();
  const std::size_t states = Us.cols();
  transform.clear();
  frequencies.kill();
  propagators.create(static_cast<long>(states), static_cast<long>(steps));
  // Without a period no frequency can be derived, so column 0 keeps the full-period propagator
  // itself.
  if (period == 0.0) {
    for (std::size_t i = 0; i < states; i++) {
      propagators(i, 0) = Us(steps - 1, i);
      for (std::size_t j = 1; j < steps; j++) propagators(i, j) = Us(j - 1, i);
    }
  } else {
    for (std::size_t i = 0; i < states; i++) {
      const double f = diag_propagator(Us(steps - 1, i), period);
      // Column 0 holds the frequency as a real number here, not a phase factor.
      propagators(i, 0) = complex(f);
      // Step j is multiplied by a phase growing linearly with j. With f * period = 0.25 and 4
      // steps, it advances by 1/16 of a turn, or 22.5 degrees, per step.
      const complex step = expi(2.0 * std::numbers::pi * f * period / double(steps));
      complex factor = step;
      for (std::size_t j = 1; j < steps; j++) {
        propagators(i, j) = Us(j - 1, i) * factor;
        factor *= step;
      }
    }
  }
  propagators_valid = true;
  explicit_propagators = true;
}

// Element (e, j) comes from the sum over components k of frequencies(k, e) * phases(k, j). Nothing
// is done while the propagators are valid, which also protects those given through set_Us.
void InhomoStash::updatephases(const Matrix<double>& phases, bool time_domain) {
  if (propagators_valid) return;
  if (frequencies.empty()) {
    if (!propagators.empty()) throw Failed("InhomoStash: can't updatephases if set_H not used");
    return;
  }
  const std::size_t components = frequencies.rows();
  if (phases.rows() != components) throw Mismatch("updatephases");
  const std::size_t states = frequencies.cols();
  const std::size_t steps = phases.cols();
  propagators.create(static_cast<long>(states), static_cast<long>(steps));
  for (std::size_t e = 0; e < states; e++) {
    complex* const row = propagators.vector(e);
    for (std::size_t j = 0; j < steps; j++) {
      double x = 0.0;
      for (std::size_t k = components; k--;) x += frequencies(k, e) * phases(k, j);
      // Outside the time domain column 0 keeps the bare sum, matching the layout of set_Us with a
      // period. Frequencies 3 and 2 with phases 0.5 and 0.25 give x = 2, stored as 2 in that
      // column and as expi(2) elsewhere.
      row[j] = (time_domain || j) ? expi(x) : complex(x);
    }
  }
  propagators_valid = true;
}

void InhomoStash::clear() {
  transform.clear();
  frequencies.kill();
  propagators_valid = false;
}

// States are the columns of the frequencies but the rows of the propagators.
std::size_t InhomoStash::nstates() const {
  if (!frequencies.empty()) return frequencies.cols();
  if (!propagators.empty()) return propagators.rows();
  throw Failed("Hamiltonian not set");
}

std::ostream& operator<<(std::ostream& ostr, const InhomoStash& stash) {
  if (!stash.frequencies.empty())
    ostr << "Frequencies:\n" << stash.frequencies << '\n';
  else if (stash.propagators.empty())
    return ostr << "<unset>\n";
  ostr << "Transformation matrix:\n" << stash.transform;
  ostr << "Propagators:";
  if (!stash.propagators_valid) return ostr << " <not valid>\n";
  return ostr << '\n' << stash.propagators << '\n';
}

}  // namespace korvex
