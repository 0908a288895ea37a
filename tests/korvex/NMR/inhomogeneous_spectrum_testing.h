// Shared helpers of the inhomogeneous spectrum tests: block pairs stored the same way into a
// spectrum and into the FID it must reproduce, and the phase tables of two spinning shifts.
#ifndef KORVEX_TESTS_NMR_INHOMOGENEOUS_SPECTRUM_TESTING_H
#define KORVEX_TESTS_NMR_INHOMOGENEOUS_SPECTRUM_TESTING_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "korvex/List"
#include "korvex/Matrix"
#include "korvex/NMR/MASInhomoObj"
#include "korvex/complex"
#include "../contents_testing.h"
#include "../random_testing.h"
#include "inhomogeneous_fid_testing.h"

namespace korvex::testing {

inline constexpr double spinning_rate = 5000.0;

inline const SpinningShift& first_shift() {
  static const SpinningShift a{1200.0, 8000.0, 0.3, 0.4, 1.1, 2.0, spinning_rate};
  return a;
}
inline const SpinningShift& second_shift() {
  static const SpinningShift b{-700.0, -12000.0, 0.8, 2.5, 0.7, -1.3, spinning_rate};
  return b;
}

// Accumulated phases over n steps (column j-1 after j steps, the last the whole period), one
// row per shift used.
inline Matrix<double> accumulated_phases(std::size_t n, std::size_t components) {
  Matrix<double> acc{long(components), long(n)};
  const List<double> pa = first_shift().accumulated(n), pb = second_shift().accumulated(n);
  for (std::size_t j = 0; j < n; j++) {
    acc(0, j) = pa[j];
    if (components > 1) acc(1, j) = pb[j];
  }
  return acc;
}

// The accumulated layout of the same phases with the period starting m steps later.
inline Matrix<double> cyclic_shift(const Matrix<double>& acc, std::size_t m) {
  const std::size_t G = acc.cols();
  const Matrix<double> td = shifted_time_domain(acc, m, G);
  Matrix<double> out{long(acc.rows()), long(G)};
  for (std::size_t k = 0; k < acc.rows(); k++) {
    for (std::size_t j = 1; j < G; j++) out(k, j - 1) = td(k, j);
    out(k, G - 1) = td(k, 0);
  }
  return out;
}

// One block pair: the stashes stored into either kind of calculator and sigma0 / detect.
struct InhomogeneousPair {
  const char* name;
  bool diagonal;
  std::size_t components;
  std::function<void(MASInhomoObj&)> store;
  Matrix<complex> sigma0, detect;
};

inline std::vector<InhomogeneousPair> inhomogeneous_pairs() {
  std::vector<InhomogeneousPair> pairs;
  {
    const Matrix<double> F = seeded_matrix<double>(2, 3, 11);
    pairs.push_back({"diagonal, no transform", true, 2, [=](MASInhomoObj& o) { o.set_H(F); },
                     random_hermitian(3, 12), random_hermitian(3, 13)});
  }
  {
    const Matrix<complex> V = random_unitary(3, 14);
    const List<double> E = list_of({0.7, -0.2, 1.3});
    pairs.push_back({"diagonal, complex basis", true, 1,
                     [=](MASInhomoObj& o) { o.select().set_H(V, E); }, random_hermitian(3, 15),
                     random_hermitian(3, 16)});
  }
  {
    const Matrix<double> Fr = seeded_matrix<double>(2, 2, 17), Fc = seeded_matrix<double>(2, 3, 18);
    pairs.push_back({"off-diagonal 2 x 3", false, 2,
                     [=](MASInhomoObj& o) {
                       o.set_H('r', Fr);
                       o.set_H('c', Fc);
                     },
                     seeded_matrix<complex>(2, 3, 19), seeded_matrix<complex>(3, 2, 20)});
  }
  {
    const Matrix<double> Vr = random_orthogonal(2, 21), Vc = random_orthogonal(3, 22);
    const List<double> Er = list_of({0.4, -1.1}), Ec = list_of({0.9, 0.1, -0.6});
    pairs.push_back({"off-diagonal, real bases", false, 1,
                     [=](MASInhomoObj& o) {
                       o.select('r').set_H(Vr, Er);
                       o.select('c').set_H(Vc, Ec);
                     },
                     seeded_matrix<complex>(2, 3, 23), seeded_matrix<complex>(3, 2, 24)});
  }
  return pairs;
}

}  // namespace korvex::testing

#endif
