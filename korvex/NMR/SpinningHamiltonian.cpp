/*
 * Holds a Hamiltonian under sample rotation as matrices H_m, m = -L to L, and evaluates it at a
 * time t from the rotor phase. The add, add_ns and tensor methods put spatial coefficients times
 * operators into these components, and operator() combines them with the factors exp(-i m phi). An
 * empty component stands for zero. Evaluation first tries evaluate_fused and otherwise uses a
 * general loop. sum_terms, sum_factors and evaluate_sum split the same sum, so that the matrix
 * pointers can be collected once and only the factors renewed for each time; the components must
 * not change in between.
 */
#include "korvex/NMR/SpinningHamiltonian"

#include <cmath>
#include <iostream>

#include "korvex/Exceptions"
#include "korvex/IndirectMatrix"
#include "korvex/NMR/DiagonalSpinningHamiltonian"
#include "korvex/NMR/detail/spinning_hamiltonian.h"
#include "korvex/NMR/rotor_harmonics"
#include "korvex/detail/angles.h"
#include "korvex/diagonal_ops"
#include "korvex/kernels"
#include "korvex/matrix_print"
#include "korvex/simtrans"

namespace korvex {

namespace {

// dest += scale term, for the three kinds of operator.
void add_scaled(Matrix<complex>& dest, const complex& scale, const BaseList<double>& d) {
  // With nothing to add and nothing present, dest stays empty and so goes on counting as zero.
  if (d.empty() && dest.empty()) return;
  mla(dest, scale, d);
}
void add_scaled(Matrix<complex>& dest, const complex& scale, const Matrix<double>& op) {
  Mla(dest, scale, op);
}
void add_scaled(Matrix<complex>& dest, const complex& scale, const Matrix<complex>& op) {
  Mla(dest, scale, op);
}
// The real-scale forms serve rank 0 tensors, whose coefficient is reduced to its real part.
void add_real(Matrix<complex>& dest, double scale, const BaseList<double>& d) {
  if (d.empty() && dest.empty()) return;
  mla(dest, scale, d);
}
void add_real(Matrix<complex>& dest, double scale, const Matrix<double>& op) {
  Mla(dest, scale, op);
}
void add_real(Matrix<complex>& dest, double scale, const Matrix<complex>& op) {
  Mla(dest, scale, op);
}

// The number of spin operators of a non-secular set gives its rank k.
int operator_rank(std::size_t count) {
  // A set of rank k has 2k + 1 operators, so 3 operators mean k = 1.
  switch (count) {
    case 1:
      return 0;
    case 3:
      return 1;
    case 5:
      return 2;
    default:
      // An empty set arrives with count 0 and ends here as well.
      throw InvalidParameter("Hamiltonian doesn't appear to be rank 2");
  }
}

using detail::inv_sqrt2;

}  // namespace

// For a component list that is still empty, clear() creates the 2 rank + 1 slots, so component(m)
// can be used right after construction.
SpinningHamiltonian::SpinningHamiltonian(const RotorInfo& info, double speed, double phase)
    : SpinningHamiltonianBase<Matrix<complex>>(info, speed, phase) {
  clear();
}

SpinningHamiltonian::SpinningHamiltonian(const RotorInfo& info, IntervalSamplerBase& sampler,
                                         double speed, double phase)
    : SpinningHamiltonianBase<Matrix<complex>>(info, sampler, speed, phase) {
  clear();
}

// Builds the Hamiltonian of a subset of states with the rotor settings of src: row and column i of
// each component come from row and column sel(i). The selection is validated before components are
// copied.
SpinningHamiltonian::SpinningHamiltonian(const SpinningHamiltonian& src,
                                         const BaseList<std::size_t>& sel)
    : SpinningHamiltonianBase<Matrix<complex>>(static_cast<const RotorSpec&>(src)) {
  const std::size_t rows = src.components_.front().rows();
  for (std::size_t k = 0; k < sel.size(); k++)
    if (sel(k) >= rows) throw BadIndex("SpinningHamiltonian()", sel(k), rows);
  if (sel.empty()) throw InvalidParameter("IndirectMatrix cannot be null");
  components_.create(static_cast<long>(src.components_.size()));
  for (std::size_t k = 0; k < src.components_.size(); k++) {
    const Matrix<complex>& source = src.components_(k);
    // An empty component stays empty, as it has no elements to select from.
    if (source.empty())
      components_(k).kill();
    else
      components_(k) = source(sel, sel);
  }
}

// The first component present gives the dimension; it is 0 when none is.
std::size_t SpinningHamiltonian::size() const noexcept {
  for (std::size_t k = 0; k < components_.size(); k++)
    if (!components_(k).empty()) return components_(k).rows();
  return 0;
}

// dest = H_0 + sum over m of z_m H_m + conj(z_m) H_-m without the general form's checks and
// temporaries, the harmonics z_m shared through rotor_harmonics; each element takes its
// terms in the order of the general form below (which an absent H_0 starts from zero in a
// view, from the first term otherwise), so the results are the same. False, with nothing
// written, when the components are not all n x n, a harmonic lacks its partner or dest is a
// view of another shape.
bool SpinningHamiltonian::evaluate_fused(Matrix<complex>& dest, double phi) const {
  const int L = rank();
  // The arrays z, terms and factors below have fixed sizes set by rotor_harmonics_kept, so a
  // higher rank must go to the general form.
  if (L < 1 || L > rotor_harmonics_kept) return false;
  // component(m) is c[L + m]
  const Matrix<complex>* const c = components_.vector();
  // n takes the size of the first component present, and the others must agree with it. This is
  // what allows the loops below to run over n * n consecutive elements.
  std::size_t n = 0;
  for (int k = 0; k <= 2 * L; k++) {
    if (c[k].empty()) continue;
    if (c[k].rows() != c[k].cols() || (n != 0 && c[k].rows() != n)) return false;
    n = c[k].rows();
  }
  if (n == 0) return false;
  // Only a missing H_-m matters. If H_m is missing instead, the pair is passed over, just as in
  // the general loop.
  for (int m = 1; m <= L; m++)
    if (!c[L + m].empty() && c[L - m].empty()) return false;
  // A filled matrix that does not own its storage cannot be resized, so it must already have the
  // right shape.
  const bool view = !dest.empty() && !dest.isdynamic();
  if (view && (dest.rows() != n || dest.cols() != n)) return false;
  complex z[rotor_harmonics_kept];
  rotor_harmonics(BaseList<complex>(L, z), phi);
  const complex* terms[2 * rotor_harmonics_kept];
  complex factors[2 * rotor_harmonics_kept];
  std::size_t count = 0;
  // Terms and factors are listed pairwise as H_1, H_-1, H_2, H_-2, where z[m - 1] belongs to m. A
  // full rank 2 Hamiltonian gives count 4.
  for (int m = 1; m <= L; m++) {
    if (c[L + m].empty()) continue;
    terms[count] = c[L + m].vector();
    factors[count++] = z[m - 1];
    terms[count] = c[L - m].vector();
    factors[count++] = conj(z[m - 1]);
  }
  const Matrix<complex>& H0 = c[L];
  if (H0.empty() && count == 0) return false;
  // This is the first change to dest, after the last return of false, so the caller can still fall
  // back with dest as it was.
  if (!view && (dest.rows() != n || dest.cols() != n)) dest.create(long(n), long(n));
  complex* const d = dest.vector();
  const std::size_t nn = n * n;
  if (count == 4 && !H0.empty()) {
    // The usual rank-2 form in one pass (short loops of varying length cost their exits).
    const complex* const h0 = H0.vector();
    const complex* const s0 = terms[0];
    const complex* const s1 = terms[1];
    const complex* const s2 = terms[2];
    const complex* const s3 = terms[3];
    const complex f0 = factors[0], f1 = factors[1], f2 = factors[2], f3 = factors[3];
    for (std::size_t i = 0; i < nn; i++) {
      complex v = h0[i];
      v += f0 * s0[i];
      v += f1 * s1[i];
      v += f2 * s2[i];
      v += f3 * s3[i];
      d[i] = v;
    }
    return true;
  }
  // Term by term over all elements, as the general form adds them.
  std::size_t k = 0;
  if (!H0.empty()) {
    const complex* const h0 = H0.vector();
    for (std::size_t i = 0; i < nn; i++) d[i] = h0[i];
  } else if (view) {
    for (std::size_t i = 0; i < nn; i++) d[i] = complex(0.0);
  } else {
    // dest may have just been created and its contents cannot be added to, so the first term is
    // assigned, and k = 1 keeps the loop below from adding it again.
    const complex f = factors[0];
    const complex* const s = terms[0];
    for (std::size_t i = 0; i < nn; i++) d[i] = f * s[i];
    k = 1;
  }
  for (; k < count; k++) {
    const complex f = factors[k];
    const complex* const s = terms[k];
    for (std::size_t i = 0; i < nn; i++) d[i] += f * s[i];
  }
  return true;
}

// Collects the element pointers for evaluate_sum, H_0 first and then H_m and H_-m for m = 1
// upwards. terms needs room for 2 rank + 1 pointers. They point into this object and last only
// while its components are not reallocated. A result of 0 means that this form does not apply.
std::size_t SpinningHamiltonian::sum_terms(const complex** terms) const {
  const int L = rank();
  if (L < 1 || L > rotor_harmonics_kept) return 0;
  const Matrix<complex>* const c = components_.vector();
  std::size_t n = 0;
  for (int k = 0; k <= 2 * L; k++) {
    if (c[k].empty()) continue;
    if (c[k].rows() != c[k].cols() || (n != 0 && c[k].rows() != n)) return 0;
    n = c[k].rows();
  }
  // evaluate_sum takes terms[0] without a factor, so H_0 has to be present.
  if (c[L].empty()) return 0;
  std::size_t count = 0;
  terms[count++] = c[L].vector();
  for (int m = 1; m <= L; m++) {
    if (c[L + m].empty()) continue;
    if (c[L - m].empty()) return 0;
    terms[count++] = c[L + m].vector();
    terms[count++] = c[L - m].vector();
  }
  return count;
}

// Fills the factors for one time, one fewer than the terms because H_0 has none: factors[k - 1]
// belongs to terms[k]. Call it only after sum_terms gave a nonzero count, since the rank limit of
// z is not tested here.
void SpinningHamiltonian::sum_factors(complex* factors, double t) const {
  const int L = rank();
  complex z[rotor_harmonics_kept];
  rotor_harmonics(BaseList<complex>(L, z), rotor_phase(t));
  const Matrix<complex>* const c = components_.vector();
  std::size_t count = 0;
  for (int m = 1; m <= L; m++) {
    // The same harmonics must be skipped as in sum_terms, or the factors would shift against their
    // matrices.
    if (c[L + m].empty()) continue;
    factors[count++] = z[m - 1];
    factors[count++] = conj(z[m - 1]);
  }
}

namespace {
// With Count known at compile time the inner loop can be unrolled fully. For Count = 1 it has no
// passes and d becomes a copy of the first term.
template <std::size_t Count>
void sum_elements(complex* d, std::size_t nn, const complex* const* terms,
                  const complex* factors) {
  for (std::size_t i = 0; i < nn; i++) {
    complex v = terms[0][i];
#pragma GCC unroll 8
    for (std::size_t k = 1; k < Count; k++) v += factors[k - 1] * terms[k][i];
    d[i] = v;
  }
}
}  // namespace

// Forms terms[0] + factors[0] terms[1] + factors[1] terms[2] and so on, over n x n elements. count
// must be at least 1, because terms[0] is read unconditionally.
void evaluate_sum(Matrix<complex>& dest, std::size_t n, const complex* const* terms,
                  std::size_t count, const complex* factors) {
  if (dest.rows() != n || dest.cols() != n) {
    if (!dest.empty() && !dest.isdynamic()) throw Mismatch("evaluate_sum");
    dest.create(static_cast<long>(n), static_cast<long>(n));
  }
  complex* const d = dest.vector();
  const std::size_t nn = n * n;
  // Terms come as H_0 plus pairs, so 1, 3 and 5 stand for none, one and two harmonics; a third
  // gives 7 and takes the general loop.
  switch (count) {
    case 1:
      sum_elements<1>(d, nn, terms, factors);
      return;
    case 3:
      sum_elements<3>(d, nn, terms, factors);
      return;
    case 5:
      sum_elements<5>(d, nn, terms, factors);
      return;
    default:
      for (std::size_t i = 0; i < nn; i++) {
        complex v = terms[0][i];
        for (std::size_t k = 1; k < count; k++) v += factors[k - 1] * terms[k][i];
        d[i] = v;
      }
  }
}

// The general form runs only if evaluate_fused declined, which it does without writing, so dest
// can be started afresh here.
void SpinningHamiltonian::operator()(Matrix<complex>& dest, double t) const {
  const int L = rank();
  const double phi = rotor_phase(t);
  if (evaluate_fused(dest, phi)) return;
  // dest starts from H_0 if present. Otherwise a view is filled with zeros, as it has to keep its
  // storage, while an owning matrix is emptied and takes its size from the first term added.
  if (L >= 0 && !component(0).empty())
    dest = component(0);
  else if (!dest.empty() && !dest.isdynamic())
    dest = complex(0.0);
  else
    dest.kill();
  for (int m = 1; m <= L; m++) {
    const Matrix<complex>& Hm = component(m);
    if (Hm.empty()) continue;
    // z is exp(-i m phi), and H_-m gets the conjugate. For m = 1 and phi = pi / 2, z is -i and its
    // conjugate i.
    const complex z(std::cos(m * phi), -std::sin(m * phi));
    Mla(dest, z, Hm);
    Mla(dest, conj(z), component(-m));
  }
}

Matrix<complex> SpinningHamiltonian::operator()(double t) const {
  Matrix<complex> dest;
  (*this)(dest, t);
  return dest;
}

// Existing slots are kept and only their matrices released, so the rank survives; a list without
// slots is created for the rotor's rank.
void SpinningHamiltonian::clear() {
  if (components_.empty()) {
    components_.create(2 * rotor_info().rank() + 1);
    return;
  }
  for (std::size_t k = 0; k < components_.size(); k++) components_(k).kill();
}

// Creates the component slots if they are missing and reports whether it did; the argument is not
// used.
bool SpinningHamiltonian::ensure(int) {
  if (!components_.empty()) return false;
  components_.create(2 * rotor_info().rank() + 1);
  return true;
}

// Components of two Hamiltonians can be added one by one only if their factors agree at each time,
// so rotor, speed and phase must be exactly equal.
void SpinningHamiltonian::check_sum(const RotorSpec& other) const {
  if (!same_rotor(other) || speed() != other.speed() || phase() != other.phase())
    throw Mismatch("SpinningHamiltonian::add");
}

SpinningHamiltonian& SpinningHamiltonian::operator+=(const SpinningHamiltonian& other) {
  check_sum(other);
  // An empty component of other is zero and is skipped, so it leaves an empty target empty.
  for (std::size_t k = 0; k < components_.size() && k < other.components_.size(); k++)
    if (!other.components_(k).empty()) components_(k) += other.components_(k);
  return *this;
}

SpinningHamiltonian& SpinningHamiltonian::operator-=(const SpinningHamiltonian& other) {
  check_sum(other);
  for (std::size_t k = 0; k < components_.size() && k < other.components_.size(); k++)
    if (!other.components_(k).empty()) subtract_ip(components_(k), other.components_(k));
  return *this;
}

// Adds sign times a diagonal Hamiltonian onto the diagonals of the components. b may have fewer
// harmonics than this object but not more.
void SpinningHamiltonian::add_diagonal(const DiagonalSpinningHamiltonian& b, double sign) {
  check_sum(b);
  // A negative rank means that no slots exist yet; ensure() will create them for the rotor's rank,
  // so that is the limit to compare with.
  const int L = rank() >= 0 ? rank() : rotor_info().rank();
  const std::size_t N = b.harmonics();
  if (N > std::size_t(L)) throw Mismatch("SpinningHamiltonian::add", N, std::size_t(L));
  if (b.empty()) return;
  const std::size_t n = b.size();
  // The targets are checked before the first addition, so a wrong size is found while the
  // Hamiltonian is still unchanged.
  if (rank() >= 0) {
    if (!b.H0().empty()) detail::check_diagonal_target(component(0), n);
    for (int m = 1; m <= int(N); m++) {
      detail::check_diagonal_target(component(m), n);
      detail::check_diagonal_target(component(-m), n);
    }
  }
  ensure();
  if (!b.H0().empty()) detail::add_diagonal(component(0), b.H0(), sign);
  // Row m - 1 of Hn holds harmonic m. One row serves both H_m and H_-m, the extra argument marking
  // the negative side.
  for (int m = int(N); m >= 1; m--) {
    const BaseList<complex> h = b.Hn().row(std::size_t(m - 1));
    detail::add_diagonal(component(m), h, sign);
    detail::add_diagonal(component(-m), h, sign, true);
  }
}

SpinningHamiltonian& SpinningHamiltonian::operator+=(const DiagonalSpinningHamiltonian& b) {
  add_diagonal(b, 1.0);
  return *this;
}

SpinningHamiltonian& SpinningHamiltonian::operator-=(const DiagonalSpinningHamiltonian& b) {
  add_diagonal(b, -1.0);
  return *this;
}

// Adds the tensor A times one spin operator. The contributions of different l to the same m are
// summed into one coefficient first, so the operator is added once per component.
template <class Term>
void SpinningHamiltonian::add_term(const Tensor<complex>& A, const Term& term) {
  const int lmax = A.max_rank();
  // A pure rank 0 tensor does not depend on the rotation: the real part of A(0, 0) goes to H_0
  // without a rotation factor.
  if (lmax == 0) {
    ensure();
    add_real(component(0), real(A(0, 0)), term);
    return;
  }
  const RotorInfo& info = rotor_info();
  if (info.rank() < lmax) throw Mismatch("SpinningHamiltonian::add");
  ensure();
  for (int m = -lmax; m <= lmax; m++) {
    complex c(0.0);
    // Only ranks with l >= |m| have a component m. For lmax = 2, m = 1 draws on l = 1 and 2, while
    // m = -2 draws on l = 2 alone.
    for (int l = std::abs(m); l <= lmax; l++)
      if (A.have_rank(l)) c += info.dfactor(l, m) * A(l, m);
    add_scaled(component(m), c, term);
  }
}

void SpinningHamiltonian::add(const Tensor<complex>& A, const BaseList<double>& d, int) {
  add_term(A, d);
}
void SpinningHamiltonian::add(const Tensor<complex>& A, const Matrix<double>& op, int) {
  add_term(A, op);
}
void SpinningHamiltonian::add(const Tensor<complex>& A, const Matrix<complex>& op, int) {
  add_term(A, op);
}

// Replaces the contents by the bare spatial coefficients as 1 x 1 matrices, so evaluation then
// gives the tensor's plain value over time. The rank is checked before clear().
void SpinningHamiltonian::tensor(const Tensor<complex>& A) {
  const RotorInfo& info = rotor_info();
  const int lmax = detail::checked_rank(info, A, "SpinningHamiltonian::tensor");
  clear();
  for (int l = 0; l <= lmax; l++) {
    if (!A.have_rank(l)) continue;
    ensure();
    for (int m = -l; m <= l; m++) {
      Matrix<complex>& H = component(m);
      const complex value = info.dfactor(l, m) * A(l, m);
      // The first rank that reaches component m creates the element, and later ranks add to it.
      if (H.empty())
        H.create(1, 1, value);
      else
        H(0, 0) += value;
    }
  }
}

// Here the tensor's elements are operators themselves, so each is weighted and added as a matrix;
// absent ones are skipped.
void SpinningHamiltonian::tensor(const Tensor<Matrix<complex>>& A) {
  const RotorInfo& info = rotor_info();
  const int lmax = detail::checked_rank(info, A, "SpinningHamiltonian::tensor");
  clear();
  for (int l = 0; l <= lmax; l++) {
    if (!A.have_rank(l)) continue;
    ensure();
    for (int m = -l; m <= l; m++)
      if (!A(l, m).empty()) Mla(component(m), info.dfactor(l, m), A(l, m));
  }
}

// Adds a non-secular set, where get(i) returns operator q = i - k. Each operator contributes to
// the five components m = -2 to 2, so the rotor must support rank 2.
template <class Get>
void SpinningHamiltonian::add_ns_terms(const Tensor<complex>& A, std::size_t count, Get get) {
  const int k = operator_rank(count);
  const RotorInfo& info = rotor_info();
  if (info.rank() < 2) throw Mismatch("SpinningHamiltonian::add");
  const Matrix<complex>& D = info.D2();
  ensure();
  if (A.have_rank(2)) {
    for (int q = -k; q <= k; q++) {
      // rot is exp(-i q gamma), the turn about the last angle, which depends on the operator's
      // order q and not on m.
      const complex rot(std::cos(q * info.gamma()), -std::sin(q * info.gamma()));
      for (int m = -2; m <= 2; m++) {
        // Orders start at -2, so they are shifted by 2 to index D: m = -1 and q = 1 read D(1, 3).
        const complex c =
            A(2, m) * D(static_cast<std::size_t>(m + 2), static_cast<std::size_t>(q + 2)) * rot;
        Mla(component(m), c, get(q + k));
      }
    }
  }
  // The isotropic part acts through the central operator, q = 0 at index k, and adds to H_0 only,
  // as it does not change with the rotation.
  if (A.have_rank(0)) Mla(component(0), -real(A(0, 0)) * inv_sqrt2, get(k));
}

void SpinningHamiltonian::add_ns(const Tensor<complex>& A, const BaseList<Matrix<double>>& T) {
  add_ns_terms(A, T.size(), [&](int i) -> const Matrix<double>& { return T(std::size_t(i)); });
}

void SpinningHamiltonian::add_ns(const Tensor<complex>& A, const BaseList<Matrix<complex>>& T) {
  add_ns_terms(A, T.size(), [&](int i) -> const Matrix<complex>& { return T(std::size_t(i)); });
}

void SpinningHamiltonian::add_ns(const Tensor<complex>& A, const MultiMatrix<double, 3>& T) {
  // An empty T yields count 0, which operator_rank rejects, so get is not called on it.
  const std::size_t count = T.empty() ? 0 : T.dimension(0);
  const long r = T.empty() ? 0 : static_cast<long>(T.dimension(1));
  const long c = T.empty() ? 0 : static_cast<long>(T.dimension(2));
  // The operators lie one after another in T, and get returns a matrix that refers to them without
  // copying. For 4 x 4 operators, number 2 starts at element 32. nondynamic marks the storage as
  // belonging to T.
  add_ns_terms(A, count, [&](int i) {
    return Matrix<double>(r, c, T.vector() + static_cast<std::size_t>(i) * r * c,
                          mxflag::nondynamic);
  });
}

std::ostream& operator<<(std::ostream& ostr, const SpinningHamiltonian& H) {
  const int L = H.rank();
  if (L < 0) return ostr << "<empty>\n";
  for (int m = -L; m <= L; m++) {
    const Matrix<complex>& C = H.component(m);
    if (C.rows() == 0) continue;
    detail::print_component(ostr, m, C);
  }
  return ostr;
}

void print(const SpinningHamiltonian& H) { std::cout << H; }

void unitary_simtrans(SpinningHamiltonian& dest, const SpinningHamiltonian& src,
                      const Matrix<complex>& U) {
  // A negative rank, meaning no slots, is treated as 0 for the comparison. dest must already have
  // its slots; they are not created here.
  const int L = std::max(dest.rank(), 0);
  if (L != std::max(src.rank(), 0)) throw Mismatch("unitary_simtrans");
  if (dest.rank() < 0) return;
  for (int m = -L; m <= L; m++) {
    // A component absent in src is released in dest, so no earlier values are left behind.
    if (src.component(m).empty())
      dest.component(m).kill();
    else
      unitary_simtrans(dest.component(m), src.component(m), U);
  }
}

// Reads the diagonal element s of the components as a real constant h0 and complex harmonics hm,
// with harmonic m at hm(m - 1). hm must have exactly one entry per harmonic.
void diagonal_components(const SpinningHamiltonian& H, double& h0, BaseList<complex> hm,
                         std::size_t s, double tol) {
  if (tol < 0.0) throw InvalidParameter("SpinningHamiltonian: tolerance must be >=0");
  const int L = H.rank();
  if (L < 0) throw Failed("SpinningHamiltonian is empty");
  if (s >= H.size() || hm.size() != static_cast<std::size_t>(L))
    throw BadIndex("SpinningHamiltonian");
  // An empty component counts as zero, in line with the evaluation.
  auto element = [&](int m) {
    const Matrix<complex>& C = H.component(m);
    return C.empty() ? complex(0.0) : C(s, s);
  };
  h0 = real(element(0));
  for (int m = L; m >= 1; m--) {
    const complex e = element(m);
    // A real value over time requires H_-m to be the conjugate of H_m on the diagonal, so just the
    // positive side has to be returned.
    const complex g = e - conj(element(-m));
    // norm is the squared magnitude, so the tolerance is squared too: tol = 0.001 allows up to
    // 0.000001.
    if (norm(g) > tol * tol) throw Failed("SpinningHamiltonian is not valid");
    hm(static_cast<std::size_t>(m - 1)) = e;
  }
}

}  // namespace korvex
