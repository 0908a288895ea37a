// Static FIDs from block eigensystems: the stash setters, the transition amplitudes and
// the accumulation of each transition's signal.
#include "korvex/NMR/StaticFID_H"

#include <iostream>
#include <numbers>

#include "korvex/Exceptions"
#include "korvex/NMR/detail/periodic_spectrum_checks.h"
#include "korvex/NMR/detail/transform_kinds.h"
#include "korvex/NMR/propagator"
#include "korvex/detail/angles.h"
#include "korvex/eigensystem"
#include "korvex/hermitian_eigensystem"
#include "korvex/list_print"
#include "korvex/matrix_print"
#include "korvex/multiply_transpose"
#include "korvex/trace"

namespace korvex {

namespace {

// Compared with norm(a), the squared magnitude, so transitions with |a| up to 1e-8 are skipped.
// The test is made before scaling, so a large scale does not bring them back.
constexpr double static_amplitude_threshold = 1e-16;
using detail::incompatible_operators;
using detail::two_pi;

[[noreturn]] void throw_diagonal_operators() {
  throw Failed("Diagonal operators only valid for diagonal blocks");
}

using detail::iscomplex;

using detail::real_or_undefined;

// a = |a|^2 in place.
void square_ip(Matrix<complex>& a) {
  for (complex& z : a) z = complex(norm(z));
}

// dest(i,j) = M(i,j)^2.
void square_real_into(Matrix<complex>& dest, const Matrix<double>& M) {
  dest.create(static_cast<long>(M.rows()), static_cast<long>(M.cols()));
  // Both matrices are walked as flat arrays, which relies on the create above giving dest the same
  // shape as M.
  const double* from = M.begin();
  for (complex& z : dest) {
    z = complex(*from * *from);
    ++from;
  }
}

template <class T>
void check_operators(const Matrix<T>& sigma0, const Matrix<T>& detect) {
  // Detect must have the shape of sigma0 transposed, since element (i,j) of one is later paired
  // with (j,i) of the other: a 2 by 3 sigma0 needs a 3 by 2 detect.
  if (sigma0.empty() || detect.rows() != sigma0.cols() || detect.cols() != sigma0.rows())
    throw Failed(incompatible_operators);
}

// s(i,j) *= d(j,i).
template <class T>
void combine_into(Matrix<T>& s, const Matrix<T>& d) {
  if (d.rows() != s.cols() || d.cols() != s.rows()) throw Mismatch("Apply_ip2");
  for (std::size_t i = 0; i < s.rows(); i++)
    for (std::size_t j = 0; j < s.cols(); j++) s(i, j) *= d(j, i);
}

// The zero-frequency terms of a diagonal pair gathered into element (0,0).
template <class T>
void fold_into(Matrix<T>& a) {
  const std::size_t n = a.rows() < a.cols() ? a.rows() : a.cols();
  // Without this return an empty matrix would have its (0,0) element read below.
  if (!n) return;
  T sum = a(0, 0);
  for (std::size_t i = 1; i < n; i++) {
    sum += a(i, i);
    // The cleared elements fall under the amplitude threshold, so one constant term replaces n of
    // them in the signal sum: a diagonal of 1, 2, 3 becomes 6, 0, 0.
    a(i, i) = T(0.0);
  }
  a(0, 0) = sum;
}

// FID[k] += w f^k for k = 0 .. n-1. Four interleaved chains stepped by f^4 keep the
// multiplier busy: a single chain waits on each product in turn.
inline void add_oscillation(complex* FID, std::size_t n, const complex& w, const complex& f) {
  const complex f2 = f * f;
  const complex f4 = f2 * f2;
  complex w0 = w, w1 = w * f, w2 = w * f2, w3 = w1 * f2;
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    FID[k] += w0;
    FID[k + 1] += w1;
    FID[k + 2] += w2;
    FID[k + 3] += w3;
    // Each chain now holds the value for its point in the next group of four, which the leftover
    // lines below also rely on.
    w0 *= f4;
    w1 *= f4;
    w2 *= f4;
    w3 *= f4;
  }
  // With n = 6 the loop covers points 0 to 3, then w0 and w1, already advanced to w f^4 and w f^5,
  // fill points 4 and 5.
  if (k < n) FID[k++] += w0;
  if (k < n) FID[k++] += w1;
  if (k < n) FID[k] += w2;
}

// The two overloads let one template add to the real part of either a real or a complex FID.
double& real_ref(double& x) { return x; }
double& real_ref(complex& z) { return z.re; }

// Re(w f^k) added to the real part of point k for k = 1 .. n-1, by four chains as above.
template <class Point>
void add_real_oscillation(Point* FID, std::size_t n, const complex& w, const complex& f) {
  const complex f2 = f * f;
  const complex f4 = f2 * f2;
  complex w1 = w * f, w2 = w * f2, w3 = w1 * f2, w4 = f2 * w2;
  // Point 0 is left to the caller, which collects the real parts of the weights and adds them
  // once. For n = 1 nothing is written here.
  std::size_t k = 1;
  for (; k + 4 <= n; k += 4) {
    real_ref(FID[k]) += w1.re;
    real_ref(FID[k + 1]) += w2.re;
    real_ref(FID[k + 2]) += w3.re;
    real_ref(FID[k + 3]) += w4.re;
    w1 *= f4;
    w2 *= f4;
    w3 *= f4;
    w4 *= f4;
  }
  if (k < n) real_ref(FID[k++]) += w1.re;
  if (k < n) real_ref(FID[k++]) += w2.re;
  if (k < n) real_ref(FID[k]) += w3.re;
}

}  // namespace

// Turns the frequencies into one evolution factor each for a single dwell, so frequencies must be
// filled first. The dwell is kept because the windowed branch of add_FID rebuilds its phases from
// it.
void StashH::form_propagator(double dwell_) {
  propagator.create(static_cast<long>(frequencies.size()));
  korvex::propagator(BaseList<complex>(propagator), frequencies, dwell_);
  dwell = dwell_;
}

void StashH::set_H(const Matrix<double>& H, double dwell_) {
  if (H.rows() == 1) {
    if (H.cols() != 1) throw NotSquare("StashH::set_H");
    // A 1 by 1 Hamiltonian is its own eigenvalue, so no diagonalisation is done and any earlier
    // transform is dropped.
    transform.clear();
    frequencies.create(1);
    frequencies[0] = H(0, 0);
  } else {
    // The list is sized first because the eigenvalues are written through a BaseList view of it.
    frequencies.create(static_cast<long>(H.rows()));
    hermitian_eigensystem(transform.set<1>(), BaseList<double>(frequencies), H);
  }
  form_propagator(dwell_);
}

void StashH::set_H(const Matrix<complex>& H, double dwell_) {
  if (H.rows() == 1) {
    if (H.cols() != 1) throw NotSquare("StashH::set_H");
    transform.clear();
    frequencies.create(1);
    // Only the real part is kept; the single element of a Hermitian matrix has no imaginary part.
    frequencies[0] = H(0, 0).re;
  } else {
    frequencies.create(static_cast<long>(H.rows()));
    hermitian_eigensystem(transform.set<2>(), BaseList<double>(frequencies), H);
  }
  form_propagator(dwell_);
}

// H lists the diagonal of a Hamiltonian already in its eigenbasis, so its entries are the
// frequencies and no transform is kept.
void StashH::set_H(const BaseList<double>& H, double dwell_) {
  transform.clear();
  frequencies = H;
  form_propagator(dwell_);
}

void StashH::set_H(const Matrix<double>& V, const BaseList<double>& E, double dwell_) {
  // Tested before anything is assigned, so a mismatch leaves the stash as it was.
  if (V.rows() != E.size()) throw Mismatch("StashH::set_H");
  transform.set<1>() = V;
  frequencies = E;
  form_propagator(dwell_);
}

void StashH::set_H(const Matrix<complex>& V, const BaseList<double>& E, double dwell_) {
  if (V.rows() != E.size()) throw Mismatch("StashH::set_H");
  transform.set<2>() = V;
  frequencies = E;
  form_propagator(dwell_);
}

// Takes the evolution factors straight from the eigenvalues of U, with no frequencies involved.
// The emptied frequency list and the zero dwell mark this state, and add_FID refuses to apply a
// frequency window to it.
void StashH::set_U(const Matrix<complex>& U) {
  if (U.issquare()) propagator.create(static_cast<long>(U.rows()));
  unitary_eigensystem(transform.set<2>(), BaseList<complex>(propagator), U);
  frequencies.create(0);
  dwell = 0.0;
}

std::ostream& operator<<(std::ostream& ostr, const StashH& stash) {
  if (!stash.isset()) return ostr << "<unset>\n";
  ostr << "Frequencies: " << static_cast<const BaseList<double>&>(stash.frequencies) << '\n';
  return ostr << "Transformation matrix:\n" << stash.transform;
}

void StaticFID_H::larmor(double centre, double lo, double hi) {
  // Equal limits are how add_FID recognises that no window is set, so they cannot be accepted as a
  // window.
  if (lo == hi) throw InvalidParameter("larmor: width cannot be zero");
  const double low = lo < hi ? lo : hi;
  const double high = lo < hi ? hi : lo;
  // The centre must lie strictly inside: limits 5 and -5 are reordered to -5 and 5, and a centre
  // of 5 is refused. Written as a negation, the test also rejects NaN.
  if (!(low < centre && centre < high))
    throw InvalidParameter("larmor: larmor frequency outside range");
  range_min = low;
  range_max = high;
  larmor_freq = centre;
}

// Only in a diagonal block do elements with r = c pair a state with itself and have zero
// frequency. In other blocks they are ordinary transitions and must stay separate.
void StaticFID_H::fold() {
  if (isdiagonal()) fold_into(amplitudes);
}

// Expects amplitudes to hold the transformed sigma0 and d the transformed detect, and leaves
// s(r,c) d(c,r) for each transition.
void StaticFID_H::combine(const Matrix<complex>& d) {
  combine_into(amplitudes, d);
  fold();
}

// Uses the identity as the operator, so each amplitude is the squared overlap of a row eigenvector
// with a column eigenvector. Within one space these overlaps reduce to the identity matrix,
// leaving no oscillation to observe.
void StaticFID_H::observe() {
  if (isdiagonal()) throw Failed("observe() only valid for off-diagonal blocks");
  const TransformHolder& Vr = row().transform;
  const TransformHolder& Vc = col().transform;
  if (iscomplex(Vr) || iscomplex(Vc)) {
    unitary_isimtrans_identity(amplitudes, Vr, Vc);
    square_ip(amplitudes);
  } else {
    transpose_multiply(real_work_, real_or_undefined(Vr), real_or_undefined(Vc));
    square_real_into(amplitudes, real_work_);
  }
}

// One operator serves for excitation and detection, so each amplitude is the squared magnitude of
// its transformed element. Real arithmetic is used unless a transform is complex.
void StaticFID_H::observe(const Matrix<double>& op) {
  const TransformHolder& Vr = row().transform;
  const TransformHolder& Vc = col().transform;
  if (!iscomplex(Vr) && !iscomplex(Vc)) {
    unitary_isimtrans(real_s_, Vr, op, Vc, &real_work_);
    square_real_into(amplitudes, real_s_);
  } else {
    unitary_isimtrans(amplitudes, Vr, op, Vc, &work_);
    square_ip(amplitudes);
  }
  fold();
}

void StaticFID_H::observe(const Matrix<complex>& op) {
  unitary_isimtrans(amplitudes, row().transform, op, col().transform, &work_);
  square_ip(amplitudes);
  fold();
}

void StaticFID_H::observe(const BaseList<double>& op) {
  // A list can only stand for the diagonal of an operator within one space, so both sides must
  // share the same stash.
  if (!isdiagonal()) throw_diagonal_operators();
  unitary_isimtrans(amplitudes, op, row().transform, &work_);
  square_ip(amplitudes);
  fold();
}

void StaticFID_H::observe(const Matrix<double>& sigma0, const Matrix<double>& detect) {
  const TransformHolder& Vr = row().transform;
  const TransformHolder& Vc = col().transform;
  if (iscomplex(Vr) || iscomplex(Vc)) {
    // A complex transform makes the products complex, so the real operators are copied to complex
    // and handed to the overload below, which does the shape check.
    Matrix<complex> csigma0;
    Matrix<complex> cdetect;
    csigma0 = sigma0;
    cdetect = detect;
    observe(csigma0, cdetect);
    return;
  }
  check_operators(sigma0, detect);
  unitary_isimtrans(real_s_, Vr, sigma0, Vc, &real_work_);
  // Detect runs from the column space to the row space, so the transforms swap places. Its element
  // (c,r) then matches element (r,c) of sigma0.
  unitary_isimtrans(real_d_, Vc, detect, Vr, &real_work_);
  combine_into(real_s_, real_d_);
  if (isdiagonal()) fold_into(real_s_);
  amplitudes = real_s_;
}

void StaticFID_H::observe(const Matrix<complex>& sigma0, const Matrix<complex>& detect) {
  check_operators(sigma0, detect);
  unitary_isimtrans(amplitudes, row().transform, sigma0, col().transform, &work_);
  unitary_isimtrans(detect_work_, col().transform, detect, row().transform, &work_);
  combine(detect_work_);
}

void StaticFID_H::observe(const BaseList<double>& sigma0, const BaseList<double>& detect) {
  if (sigma0.size() != detect.size()) throw Failed(incompatible_operators);
  if (!isdiagonal()) throw_diagonal_operators();
  const TransformHolder& V = row().transform;
  // The type follows the set<1> and set<2> calls in set_H and set_U: 1 is a real transform, 2 a
  // complex one.
  switch (V.type()) {
    case 1:
      unitary_isimtrans(real_s_, sigma0, V, &real_work_);
      unitary_isimtrans(real_d_, detect, V, &real_work_);
      combine_into(real_s_, real_d_);
      fold_into(real_s_);
      amplitudes = real_s_;
      break;
    case 2:
      unitary_isimtrans(amplitudes, sigma0, V, &work_);
      unitary_isimtrans(detect_work_, detect, V, &work_);
      combine(detect_work_);
      break;
    default:
      throw Failed("Case not handled");
  }
}

// Ties the amplitudes to the current propagators. Only a change of size is noticed, so observe has
// to be called again after a new Hamiltonian is set.
void StaticFID_H::check_amplitudes(const char* operation) const {
  const std::size_t rows = row().propagator.size();
  const std::size_t cols = col().propagator.size();
  if (amplitudes.rows() != rows || amplitudes.cols() != cols)
    throw Mismatch(operation, amplitudes.rows(), amplitudes.cols(), rows, cols);
}

void StaticFID_H::add_FID(BaseList<complex> FID, complex scale) {
  const bool windowed = range_min != range_max;
  const StashH& R = row();
  const StashH& C = col();
  const double dwell = R.dwell;
  if (windowed) {
    // The windowed phases use one dwell for the frequency difference, so both spaces must have
    // been set with exactly the same value.
    if (C.dwell != dwell)
      throw Mismatch("StaticFID_H: bra and ket spaces have different dwell times!");
    if (dwell == 0.0) throw Failed("StaticFID_H: dwell time not set (set_U rather than set_H?)");
  }
  if (verbose) {
    if (isdiagonal())
      std::cout << "Diagonal:\n" << R;
    else
      std::cout << "Rows:\n" << R << "\nColumns:\n" << C;
  }
  const std::size_t n = FID.size();
  if (!n) throw Undefined("add_FID: zero-length FID!");
  check_amplitudes("add_FID");
  complex* const data = FID.vector();
  const complex* const Pr = R.propagator.vector();
  const complex* const Pc = C.propagator.vector();
  for (std::size_t r = amplitudes.rows(); r--;) {
    const complex* const arow = amplitudes.row_start(r);
    for (std::size_t c = amplitudes.cols(); c--;) {
      const complex& a = arow[c];
      // Skips negligible transitions before the loop over all points; the negated comparison skips
      // NaN too.
      if (!(norm(a) > static_amplitude_threshold)) continue;
      const complex w = a * scale;
      if (!windowed) {
        // The row factor times the conjugate column factor is the phase gained per point, so no
        // frequencies are needed and stashes filled by set_U work here.
        add_oscillation(data, n, w, Pr[r] * conj(Pc[c]));
        continue;
      }
      double nu = R.frequencies[r] - C.frequencies[c];
      // Both limits are exclusive and are tested before the offset is removed. With a window of 50
      // to 150 centred on 90, a difference of 100 passes and is added at 10.
      if (!(range_min < nu && nu < range_max)) {
        if (verbose > 1) std::cout << "Rejecting " << w << " of " << nu << '\n';
        continue;
      }
      nu -= larmor_freq;
      if (verbose > 1) std::cout << "Adding " << w << " of " << nu << '\n';
      add_oscillation(data, n, w, expi(-two_pi * dwell * nu));
    }
  }
}

// Adds the real part of each oscillation, using the stored propagators alone, so the window set by
// larmor has no effect. The callers must have checked the amplitude shape and that n is not zero.
template <class FID, class Scale>
void StaticFID_H::add_hermitian(FID& data, std::size_t n, Scale scale) {
  const complex* const Pr = row().propagator.vector();
  const complex* const Pc = col().propagator.vector();
  double sum = 0.0;
  auto add = [&](std::size_t r, std::size_t c, const Scale& s) {
    const complex& a = amplitudes(r, c);
    if (!(norm(a) > static_amplitude_threshold)) return;
    const complex w = a * s;
    // This is the term's value at point 0, which add_real_oscillation leaves out; the total is
    // added once at the end.
    sum += w.re;
    add_real_oscillation(data, n, w, Pr[r] * conj(Pc[c]));
  };
  const std::size_t rows = amplitudes.rows();
  const std::size_t cols = amplitudes.cols();
  if (isdiagonal()) {
    // Diagonal elements do not oscillate, so their trace is the same at every point, whether or
    // not they were folded into (0,0).
    const auto constant = trace(amplitudes) * scale;
    for (std::size_t k = 0; k < n; k++) data[k] += constant;
    // Only r > c is visited. The mirrored transition is the complex conjugate and gives the same
    // real part, so the weight is doubled: two elements of 0.5 count as one of 1.
    const Scale twice = scale * 2.0;
    for (std::size_t r = 1; r < rows; r++)
      for (std::size_t c = r; c--;) add(r, c, twice);
  } else {
    for (std::size_t r = 0; r < rows; r++)
      for (std::size_t c = cols; c--;) add(r, c, scale);
  }
  real_ref(data[0]) += sum;
}

void StaticFID_H::add_FID_hermitian(BaseList<double> FID, double scale) {
  if (FID.empty()) throw Undefined("add_FID_hermitian: zero-length FID!");
  check_amplitudes("add_FID_hermitian");
  double* const data = FID.vector();
  add_hermitian(data, FID.size(), scale);
}

void StaticFID_H::add_FID_hermitian(BaseList<complex> FID, complex scale) {
  if (FID.empty()) throw Undefined("add_FID_hermitian: zero-length FID!");
  check_amplitudes("add_FID_hermitian");
  complex* const data = FID.vector();
  add_hermitian(data, FID.size(), scale);
}

}  // namespace korvex
