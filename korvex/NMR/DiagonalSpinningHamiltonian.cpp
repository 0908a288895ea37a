/*
 * Represents a Hamiltonian that is diagonal under sample rotation as a static list H0_ and a
 * matrix Hn_ whose row h-1 holds harmonic h, one column per state. Objects are filled by picking
 * states from another Hamiltonian, by add() for tensor interactions, or by create_second_order()
 * for perturbation theory. Evaluation at a time t combines both parts as H0 + 2 Re(sum of Hn
 * exp(-i h theta)), so harmonics of negative order are implied and not stored. An empty H0_ or Hn_
 * stands for a zero part, but size() throws once both are empty.
 */
#include "korvex/NMR/DiagonalSpinningHamiltonian"

#include <cmath>
#include <iostream>

#include "korvex/Exceptions"
#include "korvex/conj_transpose"
#include "korvex/diagonal_ops"
#include "korvex/kernels"
#include "korvex/list_print"
#include "korvex/simtrans"

namespace korvex {

namespace {

// A rotor without a sampler passes. The harmonic expansion needs the rotor angle to follow from
// the time alone, which random speed variation would break.
void check_steady(const RotorSpec& rotor) {
  const IntervalSamplerBase* sampler = rotor.sampler();
  if (sampler && !sampler->isdeterministic())
    throw Failed("DiagonalSpinningHamiltonian: can't be initialised if rotor spin rate is unstable");
}

// The rotor components A_m(g, s), m = -L..L, of the two spinning forms; a component without
// data (a Hamiltonian of rank-0 terms alone has only H_0) is zero.
struct ComplexComponents {
  // Held by reference, so the adapter must not outlive the Hamiltonian it was made from.
  const SpinningHamiltonian& H;
  // A negative rank is treated as 0, which keeps loops over -L..L valid.
  int rank() const { return std::max(H.rank(), 0); }
  complex operator()(int m, std::size_t g, std::size_t s) const {
    const Matrix<complex>& C = H.component(m);
    return C.empty() ? complex(0.0) : C(g, s);
  }
  complex diagonal(int m, std::size_t j) const { return (*this)(m, j, j); }
};

struct RealComponents {
  const RealSpinningHamiltonian& H;
  int rank() const { return H.harmonics(); }
  complex operator()(int m, std::size_t g, std::size_t s) const {
    if (m == 0) return H.H0().empty() ? complex(0.0) : complex(H.H0()(g, s));
    const std::size_t n = H.Hm().dimension(1);
    // Harmonics 1, 2, ... lie one after another as n x n row-major blocks. With n = 3, m = -2, g =
    // 1, s = 0 the index is 1*9 + 1*3 + 0 = 12.
    const complex a = H.Hm().vector()[std::size_t(std::abs(m) - 1) * n * n + g * n + s];
    // Negative orders are element-wise conjugates, without a transpose, which makes each matrix
    // element real at any rotor angle.
    return m > 0 ? a : conj(a);
  }
  complex diagonal(int m, std::size_t j) const { return (*this)(m, j, j); }
};

// Every component of the complex form that holds data must hold an n x n matrix.
void check_components(const SpinningHamiltonian& H, std::size_t n) {
  // With a negative rank the loop body does not run, so an object without components passes.
  const int L = H.rank();
  for (int m = -L; m <= L; m++) {
    const Matrix<complex>& C = H.component(m);
    if (C.empty()) continue;
    if (!C.issquare()) throw NotSquare("diag");
    if (C.rows() != n) throw Mismatch("DiagonalSpinningHamiltonian()", C.rows(), n);
  }
}
void check_components(const RealSpinningHamiltonian& H, std::size_t n) {
  if (!H.H0().empty() && (H.H0().rows() != n || H.H0().cols() != n))
    throw Mismatch("DiagonalSpinningHamiltonian()", H.H0().rows(), n);
}

std::size_t block_size(const SpinningHamiltonian& H) { return H.size(); }
std::size_t block_size(const RealSpinningHamiltonian& H) { return H.size(); }

ComplexComponents components_of(const SpinningHamiltonian& H) { return {H}; }
RealComponents components_of(const RealSpinningHamiltonian& H) { return {H}; }

// Multiplying two series that reach harmonic 2 gives products up to harmonic 4.
constexpr int second_order_harmonics = 4;

}  // namespace

// Sets the rotor and leaves the data to add() or create_second_order().
DiagonalSpinningHamiltonian::DiagonalSpinningHamiltonian(const RotorSpec& spec)
    : SpinningHamiltonianBase<List<double>>(spec) {
  check_steady(*this);
}

// Extracts state j as a one-state Hamiltonian. The source must hold harmonics, while a missing H0_
// is accepted and stays missing in the result.
DiagonalSpinningHamiltonian::DiagonalSpinningHamiltonian(const DiagonalSpinningHamiltonian& src,
                                                         std::size_t j)
    : SpinningHamiltonianBase<List<double>>(static_cast<const RotorSpec&>(src)) {
  const std::size_t n = src.size();
  if (j >= n) throw BadIndex("DiagonalSpinningHamiltonian", long(j), n);
  if (src.Hn_.empty()) throw Undefined("Matrix<T>::row");
  if (!src.H0_.empty()) H0_.create(1, src.H0_(j));
  const std::size_t N = src.Hn_.rows();
  Hn_.create(long(N), 1);
  for (std::size_t r = 0; r < N; r++) Hn_(r, 0) = src.Hn_(r, j);
}

// Column k of the result is state states(k), so the list also sets the order and may repeat a
// state: {2, 0} puts state 2 first. Indices are checked before anything is copied, and an empty
// list is refused.
DiagonalSpinningHamiltonian::DiagonalSpinningHamiltonian(const DiagonalSpinningHamiltonian& src,
                                                         const BaseList<std::size_t>& states)
    : SpinningHamiltonianBase<List<double>>(static_cast<const RotorSpec&>(src)) {
  const std::size_t n = src.size();
  for (std::size_t k = 0; k < states.size(); k++)
    if (states(k) >= n) throw BadIndex("DiagonalSpinningHamiltonian", long(states(k)), n);
  if (states.empty()) throw InvalidParameter("IndirectList cannot be null");
  if (src.Hn_.empty()) throw Undefined("Matrix<T>::vector");
  const std::size_t e = states.size(), N = src.Hn_.rows();
  if (!src.H0_.empty()) {
    H0_.create(long(e));
    for (std::size_t k = 0; k < e; k++) H0_(k) = src.H0_(states(k));
  }
  Hn_.create(long(N), long(e));
  for (std::size_t r = 0; r < N; r++)
    for (std::size_t k = 0; k < e; k++) Hn_(r, k) = src.Hn_(r, states(k));
}

DiagonalSpinningHamiltonian::DiagonalSpinningHamiltonian(const SpinningHamiltonian& H,
                                                         std::size_t j)
    : SpinningHamiltonianBase<List<double>>(static_cast<const RotorSpec&>(H)) {
  check_steady(*this);
  const int L = std::max(H.rank(), 0);
  List<complex> hm(L);
  double h0 = 0.0;
  diagonal_components(H, h0, hm, j, 1e-6);
  H0_.create(1, h0);
  if (L) Hn_.create(L, 1, hm.vector());
}

DiagonalSpinningHamiltonian::DiagonalSpinningHamiltonian(const RealSpinningHamiltonian& H,
                                                         std::size_t j)
    : SpinningHamiltonianBase<List<double>>(static_cast<const RotorSpec&>(H)) {
  check_steady(*this);
  if (j >= H.size()) throw BadIndex("DiagonalSpinningHamiltonian", long(j), H.size());
  // A missing H0 becomes an explicit zero, so size() is 1 even when there are no harmonics.
  H0_.create(1, H.H0().empty() ? 0.0 : H.H0()(j, j));
  const int L = H.harmonics();
  if (!L) return;
  Hn_.create(L, 1);
  for (int m = 1; m <= L; m++) Hn_(std::size_t(m - 1), 0) = H.harmonic(m)(j, j);
}

std::size_t DiagonalSpinningHamiltonian::size() const {
  if (!H0_.empty()) return H0_.size();
  if (!Hn_.empty()) return Hn_.cols();
  throw Undefined("DiagonalSpinningHamiltonian");
}

void DiagonalSpinningHamiltonian::operator()(List<double>& dest, double t) const {
  if (empty()) throw Undefined("DiagonalSpinningHamiltonian()");
  const std::size_t n = size();
  dest.create(long(n));
  if (dest.size() != n) throw Mismatch("DiagonalSpinningHamiltonian()", dest.size(), n);
  if (H0_.empty())
    dest = 0.0;
  else
    dest = H0_;
  const double theta = rotor_phase(t);
  const std::size_t N = harmonics();
  for (std::size_t h = 1; h <= N; h++) {
    // The factor 2 exp(-i h theta) accounts for harmonics +h and -h together, because they are
    // conjugates for a real diagonal. A coefficient of 3 in row 0 adds -6 at theta = pi.
    const complex z(2.0 * std::cos(double(h) * theta), -2.0 * std::sin(double(h) * theta));
    real_mla(dest, Hn_.row(h - 1), z);
  }
}

List<double> DiagonalSpinningHamiltonian::operator()(double t) const {
  List<double> dest;
  (*this)(dest, t);
  return dest;
}

// Coefficients can be summed only if both sides see the same rotor angle at the same time, so
// speed and phase are compared exactly, with no tolerance.
void DiagonalSpinningHamiltonian::check_sum(const DiagonalSpinningHamiltonian& b) const {
  if (!same_rotor(b) || speed() != b.speed() || phase() != b.phase())
    throw Mismatch("DiagonalSpinningHamiltonian::add");
}

DiagonalSpinningHamiltonian& DiagonalSpinningHamiltonian::operator+=(
    const DiagonalSpinningHamiltonian& b) {
  check_sum(b);
  // Adding an object to itself doubles it in place, so the routines below do not read and write
  // the same storage.
  if (&b == this) {
    if (!H0_.empty()) H0_ *= 2.0;
    if (!Hn_.empty()) Hn_ *= 2.0;
    return *this;
  }
  if (H0_.empty())
    H0_ = b.H0_;
  else
    func_allownull(H0_, b.H0_);
  func_allownull(Hn_, b.Hn_);
  return *this;
}

DiagonalSpinningHamiltonian& DiagonalSpinningHamiltonian::operator-=(
    const DiagonalSpinningHamiltonian& b) {
  check_sum(b);
  // Self-subtraction zeroes the values but keeps the dimensions, so size() still works afterwards.
  if (&b == this) {
    if (!H0_.empty()) H0_ = 0.0;
    if (!Hn_.empty()) Hn_ = complex(0.0);
    return *this;
  }
  if (H0_.empty()) {
    H0_ = b.H0_;
    if (!H0_.empty()) H0_ *= -1.0;
  } else {
    subtract_ip(H0_, b.H0_);
  }
  subtract_ip(Hn_, b.Hn_);
  return *this;
}

// Adds the interaction A, scaled per state by diag. Harmonic m gets c = sum over l >= m of
// dfactor(l, m) A(l, m), so for ranks 0 and 2 the static part receives both ranks, and harmonics 1
// and 2 receive rank 2 alone. The argument checks come before the first change to H0_ or Hn_.
void DiagonalSpinningHamiltonian::add(const Tensor<complex>& A, const BaseList<double>& diag) {
  if (A.hasodd()) throw InvalidParameter("RealSpinningHamiltonian: odd-rank components not allowed");
  const int lmax = A.max_rank();
  const RotorInfo& info = rotor_info();
  if (info.rank() < lmax) throw Mismatch("DiagonalSpinningHamiltonian::add");
  if (!Hn_.empty() && std::size_t(lmax) > Hn_.rows())
    throw Mismatch("DiagonalSpinningHamiltonian::add", std::size_t(lmax), Hn_.rows());
  if (diag.empty()) throw Undefined("Mla<N,0,N>");
  const std::size_t n = diag.size();
  if ((!H0_.empty() && H0_.size() != n) || (!Hn_.empty() && Hn_.cols() != n))
    throw Mismatch("Mla<N,0,N>");
  // Uses the full rank of the rotor info, not lmax, so that a later tensor of higher rank still
  // passes the row check above.
  if (Hn_.empty()) Hn_.create(info.rank(), long(n), complex(0.0));
  for (int m = 0; m <= lmax; m++) {
    complex c(0.0);
    for (int l = m; l <= lmax; l++)
      if (A.have_rank(l)) c += info.dfactor(l, m) * A(l, m);
    if (m == 0) {
      Mla(H0_, real(c), diag);
      continue;
    }
    complex* row = Hn_.row_start(std::size_t(m - 1));
    for (std::size_t j = 0; j < n; j++) row[j] += c * diag(j);
  }
}

// Builds first- plus second-order energies for either source form through its adapter. zeeman is
// indexed by position p, while matrix elements use the state order(p), so zeeman must be listed in
// the sequence given by order. Previous contents are overwritten.
template <class Source>
void DiagonalSpinningHamiltonian::second_order(const Source& source, const BaseList<double>& zeeman,
                                               const BaseList<std::size_t>& order,
                                               double degeneracy) {
  const auto& H = source.H;
  const std::size_t n = zeeman.size();
  if (block_size(H) != n) throw Mismatch("DiagonalSpinningHamiltonian()", n, block_size(H));
  const int L = source.rank();
  if (L != 2 && L != 0)
    throw Failed(
        "DiagonalSpinningHamiltonian: can only construct 2nd order Hamiltonian from rank 2 "
        "SpinningHamiltonian");
  if (n) check_components(H, n);
  if (degeneracy <= 0.0)
    throw InvalidParameter("DiagonalSpinningHamiltonian: degeneracy criterion cannot be <=0");
  if (order.size() != n) throw Mismatch("DiagonalSpinningHamiltonian()", order.size(), n);
  for (std::size_t p = 0; p < n; p++)
    if (order(p) >= n) throw BadIndex("DiagonalSpinningHamiltonian", long(order(p)), n);

  H0_.create(long(n));
  // First order is the diagonal itself: its static part here and harmonics 1..L below, with the
  // remaining rows starting at zero.
  for (std::size_t j = 0; j < n; j++) H0_(j) = real(source.diagonal(0, j));
  if (Hn_.size() != second_order_harmonics * n) Hn_.kill();
  Hn_.create(second_order_harmonics, long(n), complex(0.0));
  for (int h = 1; h <= L; h++)
    for (std::size_t j = 0; j < n; j++) Hn_(std::size_t(h - 1), j) = source.diagonal(h, j);

  // Indexed by m + L; with L at most 2 the highest index is 4.
  complex A[5];
  complex P[second_order_harmonics + 1];
  for (std::size_t p = n; p-- > 0;) {
    const std::size_t g = order(p);
    for (std::size_t q = n; q-- > 0;) {
      if (q == p) continue;
      const std::size_t s = order(q);
      // P_k(g, s): the coefficient of exp(-i k theta) in H_gs(t) H_sg(t).
      for (int m = -L; m <= L; m++) A[m + L] = source(m, g, s);
      for (int k = 0; k <= second_order_harmonics; k++) {
        // For L = 2, k = 0 sums the squared magnitudes and k = 4 has the single term conj(A_-2)
        // A_2. For L = 0 the sum is empty beyond k = 0.
        complex sum(0.0);
        for (int i = -L; i + k <= L; i++) sum += conj(A[i + L]) * A[i + k + L];
        P[k] = sum;
      }
      const double d = zeeman(p) - zeeman(q);
      // Levels this close cannot be divided by d. The pair is skipped if its coupling terms are
      // small enough; otherwise perturbation theory does not apply and the build fails.
      if (std::abs(d) < degeneracy) {
        for (int k = 0; k <= second_order_harmonics; k++)
          if (norm(P[k]) > degeneracy) throw Failed("Degenerate Zeeman eigenvalues");
        continue;
      }
      // A static coupling of 10 with d = 1000 gives 100 * 0.001 = 0.1 for state g. The swapped
      // pair has d = -1000, which moves the other state down by the same amount.
      const double w = 1.0 / d;
      H0_(g) += real(P[0]) * w;
      for (int h = 1; h <= second_order_harmonics; h++) Hn_(std::size_t(h - 1), g) += P[h] * w;
    }
  }
}

void DiagonalSpinningHamiltonian::create_second_order(const SpinningHamiltonian& H,
                                                      const BaseList<double>& zeeman,
                                                      const BaseList<std::size_t>& order,
                                                      double degeneracy) {
  second_order(components_of(H), zeeman, order, degeneracy);
}

void DiagonalSpinningHamiltonian::create_second_order(const RealSpinningHamiltonian& H,
                                                      const BaseList<double>& zeeman,
                                                      const BaseList<std::size_t>& order,
                                                      double degeneracy) {
  second_order(components_of(H), zeeman, order, degeneracy);
}

// Returns to the undefined state in which size() throws; the rotor settings remain.
void DiagonalSpinningHamiltonian::clear() {
  H0_.kill();
  Hn_.kill();
}

std::ostream& operator<<(std::ostream& ostr, const DiagonalSpinningHamiltonian& H) {
  if (H.empty()) return ostr << "<empty>\n";
  ostr << "H_0: ";
  if (H.H0().istemporary()) ostr << "[T] ";
  ostr << H.H0() << '\n';
  for (std::size_t h = 1; h <= H.harmonics(); h++)
    ostr << "H_" << h << ": " << H.Hn().row(h - 1) << '\n';
  return ostr;
}

void print(const DiagonalSpinningHamiltonian& H) { std::cout << H; }

// dest must already have a rank equal to the number of harmonics in src. Its component 0 is
// emptied when src has no static part, since an empty component counts as zero.
void unitary_simtrans(SpinningHamiltonian& dest, const DiagonalSpinningHamiltonian& src,
                      const Matrix<complex>& U) {
  const int L = std::max(dest.rank(), 0);
  if (std::size_t(L) != src.harmonics()) throw Mismatch("unitary_simtrans");
  if (dest.rank() < 0) return;
  if (src.H0().empty())
    dest.component(0).kill();
  else
    unitary_simtrans(dest.component(0), src.H0(), U);
  List<complex> conjugate;
  for (int m = 1; m <= L; m++) {
    const BaseList<complex> h = src.Hn().row(std::size_t(m - 1));
    unitary_simtrans(dest.component(m), h, U);
    // Component -m comes from the conjugated diagonal. Conjugating the finished component(m)
    // element by element would conjugate U as well and give a different matrix.
    conjugate = h;
    conj_ip(conjugate);
    unitary_simtrans(dest.component(-m), conjugate, U);
  }
}

}  // namespace korvex
