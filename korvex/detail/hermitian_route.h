// korvex/detail/hermitian_route.h: the eigenbasis of a normal matrix through LAPACK's
// Hermitian eigensolver, for unitary_eigensystem.
//
// Included only by library sources.
#ifndef KORVEX_DETAIL_HERMITIAN_ROUTE_H
#define KORVEX_DETAIL_HERMITIAN_ROUTE_H

#include "korvex/BaseList"
#include "korvex/Matrix"
#include "korvex/complex"

namespace korvex::detail {

// Q := the Schur vectors of the small normal matrix B and diagonal := its eigenvalues.
using SchurBlockSolver = void (*)(Matrix<complex>& Q, BaseList<complex> diagonal,
                                  const Matrix<complex>& B);

// Two eigenvalues sin(phi - theta) of the Hermitian matrix below closer than this belong to
// one run, whose eigenvectors may mix eigenvectors of U far apart on the unit circle.
inline constexpr double hermitian_route_run_gap = 1e-3;

// The residual |U v - lambda v| above which a vector of a run is taken as mixed.
inline constexpr double hermitian_route_mixed_residual = 1e-13;

// A residual above this outside any run: U is not normal and the route gives up.
inline constexpr double hermitian_route_not_normal = 1e-8;

// V (n x n, unitary) and eigenvalues of a normal n x n U, n >= 2: the eigenvectors of the
// Hermitian A = (w U - (w U)^H) / 2i, w = conj(tr U) / |tr U| (1 when the trace is 0), by
// LAPACK's zheevd. An eigenvalue e^(i phi) of U is sin(phi - theta) of A, theta = arg tr U,
// which keeps apart the eigenvalues of U within a quarter turn of its mean; an eigenvalue of
// U is the Rayleigh quotient v^H U v of its vector. Where a run of A's eigenvalues (gaps
// below hermitian_route_run_gap) holds a vector whose residual shows it mixed (two
// eigenvalues of U on either side of theta + pi/2 or theta - pi/2 that A cannot tell
// apart), the run's vectors are rotated by the Schur vectors of V_run^H U V_run from
// solve_block. False, V and eigenvalues undefined, when zheevd fails or U is not normal.
bool eigenbasis_through_hermitian(Matrix<complex>& V, BaseList<complex> eigenvalues,
                                  const Matrix<complex>& U, SchurBlockSolver solve_block);

}  // namespace korvex::detail

#endif
