/*
 * Represents a real Hamiltonian modulated by a rotor as a static real matrix H0_ plus complex
 * harmonics Hm_ for m = 1 to L, and evaluates it at a time t. Negative harmonics are not stored:
 * they are the conjugates of the positive ones, so each pair adds up to twice a real part. The
 * add, tensor and sum operations fill the two stores, with ensure allocating Hm_ on first need;
 * the call operators turn t into a rotor phase and sum the harmonics. An empty store stands for
 * zero. unitary_simtrans writes out both signs of m explicitly.
 */
#include "korvex/NMR/RealSpinningHamiltonian"

#include <cmath>
#include <iostream>

#include "korvex/Exceptions"
#include "korvex/IndirectMatrix"
#include "korvex/NMR/DiagonalSpinningHamiltonian"
#include "korvex/NMR/detail/spinning_hamiltonian.h"
#include "korvex/NMR/rotor_harmonics"
#include "korvex/ScratchList"
#include "korvex/conj_transpose"
#include "korvex/diagonal_ops"
#include "korvex/kernels"
#include "korvex/matrix_print"
#include "korvex/simtrans"

namespace korvex {

namespace {

// dest += scale diag(d) into a real matrix; an empty dest becomes n x n.
void add_diagonal(Matrix<double>& dest, double scale, const BaseList<double>& d) {
  if (dest.empty()) {
    if (d.empty()) return;
    dest.create(static_cast<long>(d.size()), static_cast<long>(d.size()), 0.0);
  }
  if (!dest.issquare()) throw NotSquare("mla");
  if (dest.rows() != d.size()) throw Mismatch("mla", dest.rows(), d.size());
  for (std::size_t i = 0; i < d.size(); i++) dest(i, i) += scale * d(i);
}
void add_real(Matrix<double>& dest, double scale, const BaseList<double>& d) {
  add_diagonal(dest, scale, d);
}
void add_real(Matrix<double>& dest, double scale, const Matrix<double>& op) {
  Mla(dest, scale, op);
}
// The slice is taken by value, yet the update reaches Hm_: harmonic() returns a nondynamic matrix
// laid over that storage, and the temporary initialises the parameter directly.
void add_harmonic(Matrix<complex> slice, const complex& c, const BaseList<double>& d) {
  mla(slice, c, d);
}
void add_harmonic(Matrix<complex> slice, const complex& c, const Matrix<double>& op) {
  Mla(slice, c, op);
}

// dest(i) += Re(z src(i)) over n elements.
void real_mla_n(double* dest, const complex* src, const complex& z, std::size_t n) {
  // With src = 3+4i and z = 0+2i the product is -8+6i, so dest gains -8.
  for (std::size_t i = 0; i < n; i++) dest[i] += z.re * src[i].re - z.im * src[i].im;
}
// The imaginary part of dest is left alone, because the contributions of m and -m cancel there.
void real_mla_n(complex* dest, const complex* src, const complex& z, std::size_t n) {
  for (std::size_t i = 0; i < n; i++) dest[i].re += z.re * src[i].re - z.im * src[i].im;
}

}  // namespace

RealSpinningHamiltonian::RealSpinningHamiltonian(const RotorInfo& info, double speed, double phase)
    : SpinningHamiltonianBase<Matrix<double>>(info, speed, phase) {}

RealSpinningHamiltonian::RealSpinningHamiltonian(const RotorInfo& info,
                                                 IntervalSamplerBase& sampler, double speed,
                                                 double phase)
    : SpinningHamiltonianBase<Matrix<double>>(info, sampler, speed, phase) {}

// Builds the sub-Hamiltonian on the rows and columns listed in sel, with the rotor settings of
// src.
RealSpinningHamiltonian::RealSpinningHamiltonian(const RealSpinningHamiltonian& src,
                                                 const BaseList<std::size_t>& sel)
    : SpinningHamiltonianBase<Matrix<double>>(static_cast<const RotorSpec&>(src)) {
  const std::size_t n = src.Hm_.empty() ? 0 : src.Hm_.dimension(1);
  // The limit n comes from Hm_, so for a source without harmonics it is 0 and the first selected
  // index is already rejected.
  for (std::size_t k = 0; k < sel.size(); k++)
    if (sel(k) >= n) throw BadIndex("RealSpinningHamiltonian", sel(k), n);
  if (src.H0_.empty()) throw Undefined("Matrix<T>::vector");
  if (sel.empty()) throw InvalidParameter("IndirectMatrix cannot be null");
  H0_ = src.H0_(sel, sel);
  const std::size_t L = src.Hm_.dimension(0), e = sel.size();
  Hm_.create(L, e, e);
  for (std::size_t m = 0; m < L; m++) {
    // Slices are row-major and contiguous. With n = 4 and sel = {1, 3}, element (0, 1) of the
    // smaller slice is read from offset 1 * 4 + 3 = 7 of the larger one.
    const complex* from = src.Hm_.vector() + m * n * n;
    complex* to = Hm_.vector() + m * e * e;
    for (std::size_t r = 0; r < e; r++)
      for (std::size_t c = 0; c < e; c++) to[r * e + c] = from[sel(r) * n + sel(c)];
  }
}

// Returns a view of harmonic m, counted from 1, and not a copy: writes land in Hm_, and the view
// must not be used after Hm_ is cleared or reallocated. For n = 3, m = 2 starts at element 9.
Matrix<complex> RealSpinningHamiltonian::harmonic(int m) const {
  const std::size_t n = Hm_.dimension(1);
  return Matrix<complex>(static_cast<long>(n), static_cast<long>(n),
                         Hm_.vector() + static_cast<std::size_t>(m - 1) * n * n,
                         mxflag::nondynamic);
}

template <class Dest>
void RealSpinningHamiltonian::add_harmonics(Dest& dest, double t) const {
  if (Hm_.empty()) return;
  const double phi = rotor_phase(t);
  const std::size_t n = Hm_.dimension(1), nn = n * n;
  // An empty dest means that there was no static part, so the harmonics set the size.
  if (dest.empty()) dest.create(static_cast<long>(n), static_cast<long>(n), 0.0);
  if (dest.rows() != n || dest.cols() != n) throw Mismatch("real_mla");
  const int L = harmonics();
  ScratchList<complex, rotor_harmonics_kept> harmonics_of_phi(L);
  rotor_harmonics(harmonics_of_phi, phi);
  for (int m = 1; m <= L; m++) {
    const complex& h = harmonics_of_phi[std::size_t(m - 1)];
    // The factor 2 accounts for the unstored harmonic -m, whose term has the same real part as
    // that of m.
    const complex z(2.0 * h.re, 2.0 * h.im);
    real_mla_n(dest.vector(), Hm_.vector() + static_cast<std::size_t>(m - 1) * nn, z, nn);
  }
}

void RealSpinningHamiltonian::operator()(Matrix<double>& dest, double t) const {
  // dest must be reset first because add_harmonics accumulates. A nonempty nondynamic dest is
  // zeroed in place to keep its storage; otherwise it is emptied, and add_harmonics sizes it if
  // there are harmonics.
  if (!H0_.empty())
    dest = H0_;
  else if (!dest.empty() && !dest.isdynamic())
    dest = 0.0;
  else
    dest.kill();
  add_harmonics(dest, t);
}

Matrix<double> RealSpinningHamiltonian::operator()(double t) const {
  Matrix<double> dest;
  (*this)(dest, t);
  return dest;
}

void RealSpinningHamiltonian::operator()(Matrix<complex>& dest, double t) const {
  if (!H0_.empty())
    dest = H0_;
  else if (!dest.empty() && !dest.isdynamic())
    dest = complex(0.0);
  else
    dest.kill();
  add_harmonics(dest, t);
}

void RealSpinningHamiltonian::clear() {
  H0_.kill();
  Hm_.clear();
}

// Allocates the harmonic store once and returns true only if it did so. An existing store is kept
// whatever its size, so n is not compared with it. The number of slices is the rank of the rotor
// info, not that of the tensor being added.
bool RealSpinningHamiltonian::ensure(int n) {
  if (!Hm_.empty()) return false;
  const std::size_t L = static_cast<std::size_t>(rotor_info().rank());
  if (n < 0) throw InvalidParameter("Indexer: dimensions must be >0");
  Hm_.create(L, static_cast<std::size_t>(n), static_cast<std::size_t>(n));
  // Later code adds into these elements, so they have to start at zero.
  Hm_.row() = complex(0.0);
  return true;
}

// Harmonics can be added element by element only if both sides have the same rotor phase at every
// t, hence the exact comparison of speed and phase.
void RealSpinningHamiltonian::check_sum(const RotorSpec& other) const {
  if (!same_rotor(other) || speed() != other.speed() || phase() != other.phase())
    throw Mismatch("RealSpinningHamiltonian::add");
}

RealSpinningHamiltonian& RealSpinningHamiltonian::operator+=(const RealSpinningHamiltonian& b) {
  check_sum(b);
  if (!b.H0_.empty()) H0_ += b.H0_;
  if (b.Hm_.empty()) return *this;
  // With no harmonics on this side the sum is simply those of b.
  if (Hm_.empty()) {
    Hm_ = b.Hm_;
    return *this;
  }
  for (int k = 0; k < 3; k++)
    if (Hm_.dimension(k) != b.Hm_.dimension(k)) throw Mismatch("func_allownull<N,N>");
  BaseList<complex> to = Hm_.row();
  to += b.Hm_.row();
  return *this;
}

RealSpinningHamiltonian& RealSpinningHamiltonian::operator-=(const RealSpinningHamiltonian& b) {
  check_sum(b);
  if (!b.H0_.empty()) subtract_ip(H0_, b.H0_);
  if (b.Hm_.empty()) return *this;
  // Zero minus b: take a copy of its harmonics and negate it.
  if (Hm_.empty()) {
    Hm_ = b.Hm_;
    BaseList<complex> to = Hm_.row();
    to *= -1.0;
    return *this;
  }
  for (int k = 0; k < 3; k++)
    if (Hm_.dimension(k) != b.Hm_.dimension(k)) throw Mismatch("subtract_ip<N,N>");
  BaseList<complex> to = Hm_.row();
  subtract_ip(to, b.Hm_.row());
  return *this;
}

void RealSpinningHamiltonian::add_diagonal(const DiagonalSpinningHamiltonian& b, double sign) {
  check_sum(b);
  // Before any harmonics exist, the limit is the rank that ensure would allocate.
  const int L = harmonics() ? harmonics() : rotor_info().rank();
  const std::size_t N = b.harmonics();
  if (N > std::size_t(L)) throw Mismatch("RealSpinningHamiltonian::add", N, std::size_t(L));
  if (b.empty()) return;
  const std::size_t n = b.size();
  // The size checks precede the first write, so a mismatch found here leaves both stores
  // unchanged.
  if (!b.H0().empty()) detail::check_diagonal_target(H0_, n);
  if (N && !Hm_.empty() && Hm_.dimension(1) != n) throw Mismatch("diagop", Hm_.dimension(1), n);
  if (!b.H0().empty()) detail::add_diagonal(H0_, b.H0(), sign);
  if (!N) return;
  ensure(int(n));
  // Harmonics above N keep their values: with L = 4 and N = 2 only m = 2 and m = 1 are updated.
  // Row m - 1 of Hn holds harmonic m.
  for (int m = int(N); m >= 1; m--) {
    Matrix<complex> slice = harmonic(m);
    detail::add_diagonal(slice, b.Hn().row(std::size_t(m - 1)), sign);
  }
}

RealSpinningHamiltonian& RealSpinningHamiltonian::operator+=(const DiagonalSpinningHamiltonian& b) {
  add_diagonal(b, 1.0);
  return *this;
}

RealSpinningHamiltonian& RealSpinningHamiltonian::operator-=(const DiagonalSpinningHamiltonian& b) {
  add_diagonal(b, -1.0);
  return *this;
}

// Adds A times a fixed operator. For each m the coefficient is the sum over l >= m of dfactor(l,
// m) * A(l, m); m = 0 goes to H0_ as a real number, higher m to Hm_. With ranks 0 and 2 present, m
// = 0 collects both, while m = 1 and m = 2 take only l = 2. A rank 0 tensor returns early without
// allocating harmonics.
template <class Term>
void RealSpinningHamiltonian::add_term(const Tensor<complex>& A, const Term& term, int n) {
  const int lmax = A.max_rank();
  if (lmax == 0) {
    add_real(H0_, real(A(0, 0)), term);
    return;
  }
  if (A.hasodd())
    throw InvalidParameter("RealSpinningHamiltonian: odd-rank components not allowed");
  const RotorInfo& info = rotor_info();
  // The rotor info supplies the dfactor table and the slice count, so its rank has to cover lmax.
  if (info.rank() < lmax) throw Mismatch("RealSpinningHamiltonian::add");
  ensure(n);
  for (int m = 0; m <= lmax; m++) {
    complex c(0.0);
    for (int l = m; l <= lmax; l++)
      if (A.have_rank(l)) c += info.dfactor(l, m) * A(l, m);
    if (m == 0)
      add_real(H0_, real(c), term);
    else
      add_harmonic(harmonic(m), c, term);
  }
}

void RealSpinningHamiltonian::add(const Tensor<complex>& A, const BaseList<double>& d, int n) {
  add_term(A, d, n);
}
void RealSpinningHamiltonian::add(const Tensor<complex>& A, const Matrix<double>& op, int n) {
  add_term(A, op, n);
}

void RealSpinningHamiltonian::tensor(const Tensor<complex>& A) {
  const RotorInfo& info = rotor_info();
  const int lmax = detail::checked_rank(info, A, "RealSpinningHamiltonian::tensor");
  if (A.hasodd())
    throw InvalidParameter("RealSpinningHamiltonian: odd-rank components not allowed");
  // Old contents are dropped only after the tensor has passed the checks.
  clear();
  // Steps of 2 are enough, since odd ranks were refused above.
  for (int l = 0; l <= lmax; l += 2) {
    if (!A.have_rank(l)) continue;
    const double h0 = info.dfactor(l, 0) * real(A(l, 0));
    if (H0_.empty())
      H0_.create(1, 1, h0);
    else
      H0_(0, 0) += h0;
    ensure(1);
    for (int m = 1; m <= l; m++) Hm_(std::size_t(m - 1), 0u, 0u) += info.dfactor(l, m) * A(l, m);
  }
}

void RealSpinningHamiltonian::tensor(const Tensor<Matrix<complex>>& A) {
  const RotorInfo& info = rotor_info();
  const int lmax = detail::checked_rank(info, A, "RealSpinningHamiltonian::tensor");
  if (A.hasodd())
    throw InvalidParameter("RealSpinningHamiltonian: odd-rank components not allowed");
  clear();
  for (int l = 0; l <= lmax; l += 2) {
    if (!A.have_rank(l)) continue;
    const Matrix<complex>& A0 = A(l, 0);
    if (!A0.empty()) {
      if (H0_.empty()) H0_.create(long(A0.rows()), long(A0.cols()), 0.0);
      if (H0_.rows() != A0.rows() || H0_.cols() != A0.cols()) throw Mismatch("real_mla");
      const double d = info.dfactor(l, 0);
      // Only real parts enter H0_; any imaginary part of the m = 0 component is dropped.
      for (std::size_t i = 0; i < A0.rows() * A0.cols(); i++)
        H0_.vector()[i] += d * A0.vector()[i].re;
    }
    for (int m = 1; m <= l; m++) {
      const Matrix<complex>& Alm = A(l, m);
      if (Alm.empty()) continue;
      // The first nonempty component fixes the slice size; later calls do nothing.
      ensure(static_cast<int>(Alm.rows()));
      Matrix<complex> slice = harmonic(m);
      Mla(slice, info.dfactor(l, m), Alm);
    }
  }
}

std::ostream& operator<<(std::ostream& ostr, const RealSpinningHamiltonian& H) {
  if (H.H0().empty() && H.Hm().empty()) return ostr << "<empty>\n";
  if (H.H0().rows()) {
    if (H.H0().rows() == 1)
      ostr << "H_0: " << H.H0()(0, 0);
    else
      ostr << "H_0\n" << H.H0();
    ostr << '\n';
  }
  for (int m = 1; m <= H.harmonics(); m++) detail::print_component(ostr, m, H.harmonic(m));
  return ostr;
}

void print(const RealSpinningHamiltonian& H) { std::cout << H; }

void unitary_simtrans(SpinningHamiltonian& dest, const RealSpinningHamiltonian& src,
                      const Matrix<complex>& U) {
  // A negative dest rank passes the comparison only if src has no harmonics, and the function then
  // returns before writing.
  const int L = std::max(dest.rank(), 0);
  if (L != src.harmonics()) throw Mismatch("unitary_simtrans");
  if (dest.rank() < 0) return;
  if (src.H0().empty())
    dest.component(0).kill();
  else
    unitary_simtrans(dest.component(0), src.H0(), U);
  Matrix<complex> conjugate;
  for (int m = 1; m <= L; m++) {
    const Matrix<complex> Hm = src.harmonic(m);
    unitary_simtrans(dest.component(m), Hm, U);
    // Conjugation has to come before the transform: conjugating the transformed matrix would
    // conjugate U as well and give a different result for complex U.
    conjugate = Hm;
    conj_ip(conjugate);
    unitary_simtrans(dest.component(-m), conjugate, U);
  }
}

}  // namespace korvex
