// korvex/NMR/detail/inhomogeneous_fid.h: what the two inhomogeneous FIDs share when they add
// a block pair: the checks before the first point, the threshold, the stepping of one
// observation column, the diagnostic line and the Hermitian form.
#ifndef KORVEX_NMR_DETAIL_INHOMOGENEOUS_FID_H
#define KORVEX_NMR_DETAIL_INHOMOGENEOUS_FID_H

#include <cstddef>
#include <iostream>
#include <type_traits>

#include "korvex/BaseList"
#include "korvex/Exceptions"
#include "korvex/Matrix"
#include "korvex/NMR/MASInhomoObj"
#include "korvex/complex"

namespace korvex::detail {

// The test of a transition amplitude, made before the weight multiplies it, so that an
// orientation of small weight keeps its share of the powder sum.
inline bool passes_threshold(const complex& a) { return norm(a) > 1e-16; }

// The messages of one addition.
struct InhomogeneousAddition {
  const char* unset;      // "<class>: Hamiltonian(s)/phases not set"
  const char* operation;  // "add_FID" or "add_FID_hermitian"
  const char* empty;      // "<operation>: zero-length FID!"
  const char* stale;      // "<operation>: propagators not up to date (observe first)"
  bool hermitian;
};

inline constexpr InhomogeneousAddition add_fid_addition(const char* unset) {
  return {unset, "add_FID", "add_FID: zero-length FID!",
          "add_FID: propagators not up to date (observe first)", false};
}
inline constexpr InhomogeneousAddition add_fid_hermitian_addition(const char* unset) {
  return {unset, "add_FID_hermitian", "add_FID_hermitian: zero-length FID!",
          "add_FID_hermitian: propagators not up to date (observe first)", true};
}

// Everything an addition relies on, before any point is changed; steps is the number of
// propagator columns the object expects (0: whatever the stashes hold, equal on both).
inline void check_addition(const MASInhomoObj& obj, const Matrix<complex>& amplitudes,
                           std::size_t points, std::size_t steps,
                           const InhomogeneousAddition& addition) {
  const InhomoStash& R = obj.row();
  const InhomoStash& C = obj.col();
  if (!R.isset() || !C.isset()) throw Failed(addition.unset);
  if (addition.hermitian && !obj.isdiagonal())
    throw Failed("add_FID_hermitian: diagonal blocks only");
  if (!points) throw Undefined(addition.empty);
  const std::size_t nr = R.nstates();
  const std::size_t nc = C.nstates();
  if (amplitudes.rows() != nr || amplitudes.cols() != nc)
    throw Mismatch(addition.operation, amplitudes.rows(), amplitudes.cols(), nr, nc);
  if (!R.propagators_valid || !C.propagators_valid) throw Failed(addition.stale);
  const Matrix<complex>& Pr = R.propagators;
  const Matrix<complex>& Pc = C.propagators;
  if (Pr.rows() != nr || Pc.rows() != nc || Pr.cols() != Pc.cols() || Pr.cols() == 0 ||
      (steps && Pr.cols() != steps))
    throw Mismatch(addition.operation, Pr.rows(), Pr.cols(), Pc.rows(), Pc.cols());
}

// data[k] += z for every point.
template <class Point, class Value>
void add_constant(Point* data, std::size_t n, const Value& z) {
  for (std::size_t k = 0; k < n; k++) data[k] += z;
}

// Observation column j of S: data[j + m S] += v F^m.
inline void add_column(complex* data, std::size_t n, std::size_t j, std::size_t S, complex v,
                       const complex& F) {
  for (std::size_t k = j; k < n; k += S) {
    data[k] += v;
    v *= F;
  }
}

// The same with the real parts, times factor: data[j + m S] += Re(v F^m) factor.
template <class Point, class Factor>
void add_real_column(Point* data, std::size_t n, std::size_t j, std::size_t S, complex v,
                     const complex& F, const Factor& factor) {
  for (std::size_t k = j; k < n; k += S) {
    data[k] += v.re * factor;
    v *= F;
  }
}

// "r,c,j: adding v of phase F\n" on standard output.
inline void write_adding(std::size_t r, std::size_t c, std::size_t j, const complex& v,
                         const complex& F) {
  std::cout << r << ',' << c << ',' << j << ": adding " << v << " of phase " << F << '\n';
}

// The Hermitian form once checked, for a diagonal pair of amplitudes T: the populations
// scale trace(T) on every point; then each pair r > c whose T(r,c) passes the threshold,
// with a = T(r,c) (a real FID: a times 2 scale') and F = pair_factor(r, c) adds, for each
// observation j < S, v = column_value(r, c, j, a, F) as Re(v F^m) to point j + m S (a
// complex FID: times 2 scale'). scale' = scale coherence.
template <class Point, class Scale, class PairFactor, class ColumnValue>
void add_hermitian_pairs(const Matrix<complex>& T, BaseList<Point> FID, Scale scale,
                         double coherence, std::size_t S, int verbose,
                         PairFactor&& pair_factor, ColumnValue&& column_value) {
  constexpr bool real_form = std::is_same_v<Point, double>;
  const std::size_t n = FID.size();
  Point* const data = FID.vector();
  double t = 0.0;
  for (std::size_t i = T.rows(); i--;) t += T(i, i).re;
  if (t != 0.0) add_constant(data, n, scale * t);
  const Scale twice = scale * (2.0 * coherence);
  const Scale factor = real_form ? Scale(1.0) : twice;
  for (std::size_t r = 1; r < T.rows(); r++) {
    for (std::size_t c = r; c--;) {
      if (!passes_threshold(T(r, c))) continue;
      complex a = T(r, c);
      if constexpr (real_form) a *= twice;
      const complex F = pair_factor(r, c);
      for (std::size_t j = 0; j < S; j++) {
        const complex v = column_value(r, c, j, a, F);
        if (verbose > 1) write_adding(r, c, j, v, F);
        add_real_column(data, n, j, S, v, F, factor);
      }
    }
  }
}

}  // namespace korvex::detail

#endif
