// korvex/NMR/detail/inhomogeneous_fid.h: what the two inhomogeneous FIDs share when they add
// a block pair: the checks before the first point, the threshold and the diagnostic line.
#ifndef KORVEX_NMR_DETAIL_INHOMOGENEOUS_FID_H
#define KORVEX_NMR_DETAIL_INHOMOGENEOUS_FID_H

#include <cstddef>
#include <iostream>

#include "korvex/Exceptions"
#include "korvex/Matrix"
#include "korvex/NMR/MASInhomoObj"
#include "korvex/complex"

namespace korvex::detail {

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

// "r,c,j: adding v of phase F\n" on standard output.
inline void write_adding(std::size_t r, std::size_t c, std::size_t j, const complex& v,
                         const complex& F) {
  std::cout << r << ',' << c << ',' << j << ": adding " << v << " of phase " << F << '\n';
}

}  // namespace korvex::detail

#endif
