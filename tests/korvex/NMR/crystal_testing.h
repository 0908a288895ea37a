// Shared helpers of the periodic-system tests: rings of cells with their couplings, the
// full-space Hamiltonian built directly (every bond of the ring once), the matching
// translation-symmetric interaction stores, and eigenvalues of blocks counted with their
// weights.
#ifndef KORVEX_TESTS_NMR_CRYSTAL_TESTING_H
#define KORVEX_TESTS_NMR_CRYSTAL_TESTING_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "korvex/BlockedMatrix"
#include "korvex/List"
#include "korvex/Matrix"
#include "korvex/NMR/CrystalOpGenerator"
#include "korvex/NMR/HamiltonianStore"
#include "korvex/NMR/SpinningHamiltonian"
#include "korvex/NMR/Tensor"
#include "korvex/NMR/nuclei"
#include "korvex/NMR/spin_system"
#include "korvex/complex"
#include "../eigen_testing.h"
#include "hamiltonian_testing.h"

namespace korvex::crystal_testing {

// Spin i of cell 0 coupled to spin j of cell `cell` (cell 0: j != i), translated over the
// ring: J the isotropic coupling, D the secular dipolar one (Hz). Tensor forms for spinning.
struct bond {
  std::size_t i, cell, j;
  double J, D;
  Tensor<complex> dipolar = Tensor<complex>();
};

struct ring {
  std::vector<const char*> cell;
  std::size_t N;
  std::vector<double> shifts;
  std::vector<bond> bonds;
  std::vector<Tensor<complex>> shift_tensors = {};

  std::size_t n() const { return cell.size(); }
  std::size_t total() const { return N * cell.size(); }
  spin_system unit_cell() const {
    spin_system sys(cell.size(), spin(cell.front()));
    for (std::size_t k = 0; k < cell.size(); k++) sys.nucleus(k, spin(cell[k]));
    return sys;
  }
  bool like(std::size_t a, std::size_t b) const {
    return std::string(cell[a % n()]) == cell[b % n()];
  }
  // Full-space spin indices of bond b translated to cell c.
  std::size_t first(const bond& b, std::size_t c) const { return c * n() + b.i; }
  std::size_t second(const bond& b, std::size_t c) const {
    return ((c + b.cell) % N) * n() + b.j;
  }
  // The column of the bond from spin i of cell 0, and of its reverse from spin j.
  std::size_t column(const bond& b) const { return b.cell * n() + b.j; }
  std::size_t reverse_column(const bond& b) const { return ((N - b.cell) % N) * n() + b.i; }
};

inline const hamiltonian_testing::spin_operators& half() {
  static const hamiltonian_testing::spin_operators ops(0.5);
  return ops;
}

inline Matrix<complex> op(const Matrix<complex>& one, std::size_t p, std::size_t total) {
  return hamiltonian_testing::embed(one, p, std::vector<double>(total, 0.5));
}

inline Matrix<complex> times(const Matrix<complex>& a, const Matrix<complex>& b) {
  return spinning_testing::plain_times(a, b);
}

// Iz Sz, and the flip-flop sum (I+S- + I-S+) / 2.
inline Matrix<complex> zz(std::size_t p, std::size_t q, std::size_t total) {
  return times(op(half().Iz, p, total), op(half().Iz, q, total));
}
inline Matrix<complex> flipflop(std::size_t p, std::size_t q, std::size_t total) {
  Matrix<complex> m = times(op(half().Iplus, p, total), op(half().Iminus, q, total));
  hamiltonian_testing::mla(m, complex(1.0), times(op(half().Iminus, p, total), op(half().Iplus, q, total)));
  for (std::size_t k = 0; k < m.rows() * m.cols(); k++) m.vector()[k] *= 0.5;
  return m;
}

// The secular dipolar shape of a pair: 2 IzSz, less the flip-flop sum for like spins.
// The nuclei of the cell, each once in the order they first come (the blocking nuclei).
inline List<std::size_t> ring_nuclei(const ring& r) {
  List<std::size_t> codes;
  for (const char* label : r.cell) {
    const std::size_t code = labeltonuc(label);
    bool seen = false;
    for (std::size_t k = 0; k < codes.size(); k++) seen = seen || codes[k] == code;
    if (!seen) codes.push_back(code);
  }
  return codes;
}

inline Matrix<complex> dipolar_shape(const ring& r, std::size_t p, std::size_t q) {
  Matrix<complex> m = zz(p, q, r.total());
  for (std::size_t k = 0; k < m.rows() * m.cols(); k++) m.vector()[k] *= 2.0;
  if (r.like(p, q)) hamiltonian_testing::mla(m, complex(-1.0), flipflop(p, q, r.total()));
  return m;
}
// The scalar shape: I.S for like spins, Iz Sz for unlike ones.
inline Matrix<complex> scalar_shape(const ring& r, std::size_t p, std::size_t q) {
  Matrix<complex> m = zz(p, q, r.total());
  if (r.like(p, q)) hamiltonian_testing::mla(m, complex(1.0), flipflop(p, q, r.total()));
  return m;
}

// The static Hamiltonian of the whole ring, plus nu times Fx of every spin when nu != 0.
inline Matrix<complex> full_hamiltonian(const ring& r, double nu = 0.0) {
  const std::size_t T = r.total();
  Matrix<complex> H = hamiltonian_testing::zero_matrix(std::size_t(1) << T);
  for (std::size_t c = 0; c < r.N; c++) {
    for (std::size_t i = 0; i < r.n(); i++) {
      const std::size_t p = c * r.n() + i;
      hamiltonian_testing::mla(H, complex(r.shifts[i]), op(half().Iz, p, T));
      if (nu != 0.0) {
        hamiltonian_testing::mla(H, complex(0.5 * nu), op(half().Iplus, p, T));
        hamiltonian_testing::mla(H, complex(0.5 * nu), op(half().Iminus, p, T));
      }
    }
    for (const bond& b : r.bonds) {
      const std::size_t p = r.first(b, c), q = r.second(b, c);
      if (b.J != 0.0) hamiltonian_testing::mla(H, complex(b.J), scalar_shape(r, p, q));
      if (b.D != 0.0) hamiltonian_testing::mla(H, complex(b.D), dipolar_shape(r, p, q));
    }
  }
  return H;
}

// The store of values: shifts of kind 1, D of kind 2, J of kind 3, every inter-cell bond
// from both of its spins.
inline HamiltonianStore<double> value_store(const ring& r) {
  HamiltonianStore<double> store(int(r.n()), int(r.N));
  for (std::size_t i = 0; i < r.n(); i++)
    if (r.shifts[i] != 0.0) store.set(1, i, r.shifts[i]);
  for (const bond& b : r.bonds) {
    auto both = [&](std::size_t kind, double value, double iso) {
      store.set_coupling(kind, b.i, r.column(b), value, iso);
      if (b.cell) store.set_coupling(kind, b.j, r.reverse_column(b), value, iso);
    };
    if (b.D != 0.0) both(2, b.D, 0.0);
    if (b.J != 0.0) both(3, 0.0, b.J);
  }
  return store;
}

// The store of tensors: the shift tensors, the dipolar tensors (rank 2) and J (isotropic).
inline HamiltonianStore<Tensor<complex>> tensor_store(const ring& r) {
  HamiltonianStore<Tensor<complex>> store(int(r.n()), int(r.N));
  for (std::size_t i = 0; i < r.shift_tensors.size(); i++) store.set(1, i, r.shift_tensors[i]);
  for (const bond& b : r.bonds) {
    auto both = [&](std::size_t kind, const Tensor<complex>& value, double iso) {
      store.set_coupling(kind, b.i, r.column(b), value, iso);
      if (b.cell) store.set_coupling(kind, b.j, r.reverse_column(b), value, iso);
    };
    if (b.dipolar.defined()) both(2, b.dipolar, 0.0);
    if (b.J != 0.0) both(3, Tensor<complex>(), b.J);
  }
  return store;
}

// The spinning Hamiltonian of the whole ring in one block, from the same tensors.
inline SpinningHamiltonian full_spinning(const ring& r, const RotorInfo& info, double speed) {
  SpinningHamiltonian H(info, speed, 0.0);
  const std::size_t T = r.total();
  for (std::size_t c = 0; c < r.N; c++) {
    for (std::size_t i = 0; i < r.shift_tensors.size(); i++)
      H.add(r.shift_tensors[i], op(half().Iz, c * r.n() + i, T));
    for (const bond& b : r.bonds) {
      const std::size_t p = r.first(b, c), q = r.second(b, c);
      if (b.dipolar.defined()) H.add(b.dipolar, dipolar_shape(r, p, q));
      if (b.J != 0.0) {
        Tensor<complex> iso(0, 0);
        iso(0, 0) = b.J;
        H.add(iso, scalar_shape(r, p, q));
      }
    }
  }
  return H;
}

// The eigenvalues of every block, each counted blockweight times, ascending.
inline std::vector<double> weighted_eigenvalues(const BlockedMatrix<complex>& H,
                                                const CrystalOpGenerator& gen) {
  std::vector<double> all;
  for (std::size_t v = 0; v < gen.mzblocks(); v++)
    for (std::size_t k = 0; k < gen.eigblocks(); k++) {
      const Matrix<complex>& block = H(gen.blockindex(v, k));
      if (block.rows() == 0) continue;
      const std::vector<double> e = testing::lapack_eigenvalues(block);
      for (int w = 0; w < gen.blockweight(k); w++) all.insert(all.end(), e.begin(), e.end());
    }
  std::sort(all.begin(), all.end());
  return all;
}

inline double largest_distance(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return 1e300;
  double d = 0.0;
  for (std::size_t k = 0; k < a.size(); k++) d = std::max(d, std::fabs(a[k] - b[k]));
  return d;
}

inline double largest_magnitude(const std::vector<double>& a) {
  double d = 0.0;
  for (double x : a) d = std::max(d, std::fabs(x));
  return d;
}

}  // namespace korvex::crystal_testing

#endif
