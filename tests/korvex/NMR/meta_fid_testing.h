// Shared helpers of the FID meta-object tests: coupled spin networks, operators summed over
// spins, the FID of a meta-object, and the same FID by plain products in the full space.
#ifndef KORVEX_TESTS_NMR_META_FID_TESTING_H
#define KORVEX_TESTS_NMR_META_FID_TESTING_H

#include <cstddef>
#include <vector>

#include "korvex/List"
#include "korvex/NMR/BlockedOperator"
#include "korvex/NMR/RawMetaFID"
#include "korvex/NMR/nuclei"
#include "korvex/complex"
#include "../propagator_testing.h"
#include "hamiltonian_testing.h"
#include "static_fid_testing.h"

namespace korvex::meta_fid_testing {

using RealStore = HamiltonianStore<double>;
using TensorStore = HamiltonianStore<Tensor<complex>>;
inline constexpr std::size_t shift = 1, dipole = 2, J = 3;

inline List<complex> zeros(std::size_t n) { return List<complex>(long(n), complex(0.0)); }

inline List<std::size_t> protons() { return List<std::size_t>(1, labeltonuc("1H")); }

// A homonuclear network of n spins: shifts (unless left out), J and dipolar couplings.
inline RealStore network(std::size_t n, bool shifts = true) {
  RealStore store(static_cast<int>(n));
  for (std::size_t i = 0; i < n; i++) {
    if (shifts) store.set(shift, i, 170.0 * double(i) - 300.0);
    for (std::size_t j = i + 1; j < n; j++)
      store.set_coupling(dipole, i, j, 400.0 / double(1 + i + j), 3.0 + double(i + 2 * j));
  }
  return store;
}

// The letter's operator (x, y, z, + or -) summed over the first n spins.
inline BlockedOperator total(const SpinOpGenerator& gen, std::size_t n, char letter) {
  BlockedOperator op(gen, operator_spec(0, letter));
  for (std::size_t i = 1; i < n; i++) op.mla(BlockedOperator(gen, operator_spec(i, letter)), 1.0);
  return op;
}
// The same, or no operator for letter 0.
inline BlockedOperator total_or_none(const SpinOpGenerator& gen, std::size_t n, char letter) {
  return letter ? total(gen, n, letter) : BlockedOperator();
}

// n points of the FID of a meta-object built from (proto, source, nobs, sigma0, detect,
// t1, t2, verbose).
template <class P, class F>
List<complex> meta_fid(const F& proto, P& source, int nobs, const BlockedOperator& sigma0,
                       const BlockedOperator& detect, double t1, double t2, std::size_t n,
                       int verbose = 0) {
  RawMetaFID<P, F> meta(proto, source, nobs, sigma0, detect, t1, t2, verbose);
  List<complex> fid = zeros(n);
  meta.add(fid, complex(1.0));
  return fid;
}

// FID[k] = Tr(D U^k sigma0 U^-k), U = exp(-2 pi i H dwell) of the store's Hamiltonian in the
// full space; no detect: the adjoint of sigma0.
inline std::vector<complex> plain_fid(const SpinOpGenerator& gen, const RealStore& store,
                                      const BlockedOperator& sigma0, const BlockedOperator& detect,
                                      double dwell, std::size_t n) {
  const BlockedStaticHamiltonian<double> H(gen, store);
  const Matrix<complex> Hfull = hamiltonian_testing::full_space(H.implementation(), gen);
  Matrix<complex> s, d;
  sigma0.full(s);
  if (detect.empty())
    d = testing::adjoint(s);
  else
    detect.full(d);
  return testing::loop_fid(testing::reference_propagator(Hfull, dwell), s, d, n);
}

}  // namespace korvex::meta_fid_testing

#endif
