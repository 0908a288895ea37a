// Static FIDs by step-by-step evolution of the density matrix.
#include "korvex/NMR/StaticFID_U"

#include "korvex/Exceptions"
#include "korvex/NMR/block_simtrans"
#include "korvex/RawMatrix"
#include "korvex/multiply"
#include "korvex/multiply_conj_transpose"
#include "korvex/trace"

namespace korvex {

namespace {

void check_square(const Matrix<complex>& U) {
  if (!U.issquare()) throw NotSquare("invalid propagator");
}

}  // namespace

void StaticFID_U::set_U(const Matrix<complex>& U) {
  // Checked before the stored matrix is touched, so a failed call keeps the previous propagator.
  check_square(U);
  select() = U;
}

void StaticFID_U::set_U(char which, const Matrix<complex>& U) {
  check_square(U);
  select(which) = U;
}

// An empty matrix counts as not set; both sides are needed before any evolution.
void StaticFID_U::check_propagators() const {
  if (row().empty() || col().empty()) throw Failed("StaticFID_U: propagators not set");
}

void StaticFID_U::add_FID(BaseList<complex> FID, complex scale, const Matrix<complex>& sigma0,
                          const Matrix<complex>& detect) {
  check_propagators();
  if (sigma0.empty() || sigma0.rows() != detect.cols() || sigma0.cols() != detect.rows())
    throw Mismatch("add_FID: sigma0 and detect operator incompatible");
  const std::size_t n = FID.size();
  if (!n) throw Undefined("add_FID: zero-length FID!");
  sigma = sigma0;
  // Scaling the working copy once carries the factor into every point, because the evolution is
  // linear in sigma.
  for (complex& z : sigma) z *= scale;
  complex* const data = FID.vector();
  const Matrix<complex>& Ur = row();
  const Matrix<complex>& Uc = col();
  for (std::size_t k = 0; k < n; k++) {
    // The point is recorded before the step, so point 0 is the trace for the unevolved sigma0.
    data[k] += trace_multiply(detect, sigma);
    unitary_simtrans_gen_ip(sigma, Ur, Uc, temp);
  }
}

void StaticFID_U::add_FID(BaseList<complex> FID, complex scale) {
  check_propagators();
  // With one propagator on both sides the identity would never change, since U U^+ = 1, and the
  // signal would be constant.
  if (isdiagonal()) throw Failed("add_FID: only valid for off-diagonal propagation");
  const std::size_t n = FID.size();
  if (!n) throw Undefined("add_FID: zero-length FID!");
  const Matrix<complex>& Ur = row();
  const Matrix<complex>& Uc = col();
  // sigma = U_r U_c^+ before any point, so that a size conflict changes nothing.
  if (n > 1) {
    multiply_conj_transpose(sigma, Ur, Uc);
    for (complex& z : sigma) z *= scale;
  }
  complex* const data = FID.vector();
  // The starting matrix is the identity, whose trace is its size: 4 rows and a scale of 0.5 add 2.
  data[0] += static_cast<double>(Ur.rows()) * scale;
  for (std::size_t k = 1; k < n; k++) {
    data[k] += complex_trace(sigma);
    // The last point needs no further evolution, so two matrix products are saved.
    if (k + 1 == n) break;
    // Both branches form sigma U_c^+ in temp; the number of columns only decides which routine
    // does the work.
    if (sigma.cols() < 12) {
      multiply_conj_transpose(temp, sigma, Uc);
    } else {
      temp.create(static_cast<long>(sigma.rows()), static_cast<long>(Uc.rows()));
      lapack_multiply(RawMatrix<complex>(temp), RawMatrix<complex>(sigma), RawMatrix<complex>(Uc),
                      false, false, true);
    }
    // Completes U_r sigma U_c^+. Going through temp keeps the output apart from the inputs of each
    // product.
    multiply(sigma, Ur, temp);
  }
}

template <class Point, class Scale>
void StaticFID_U::add_hermitian(Point* data, std::size_t n, Scale scale,
                                const Matrix<complex>& sigma0, const Matrix<complex>& detect) {
  // Sigma stays unscaled here because the real part has to be taken before a complex scale is
  // applied: a trace of 2+3i with scale i adds 2i, not -3+2i.
  sigma = sigma0;
  const Matrix<complex>& Ur = row();
  const Matrix<complex>& Uc = col();
  const bool diagonal = isdiagonal();
  for (std::size_t k = 0; k < n; k++) {
    // In a diagonal block sigma0 and detect are treated as Hermitian, which makes the trace real;
    // otherwise the full trace is formed and its imaginary part dropped.
    const double value =
        diagonal ? hermitian_trace_multiply(detect, sigma) : trace_multiply(detect, sigma).re;
    data[k] += scale * value;
    unitary_simtrans_gen_ip(sigma, Ur, Uc, temp);
  }
}

void StaticFID_U::add_FID_hermitian(BaseList<complex> FID, complex scale,
                                    const Matrix<complex>& sigma0, const Matrix<complex>& detect) {
  // Both checks come before the shared loop, so a failure here leaves the FID and the working
  // sigma unchanged.
  check_propagators();
  if (FID.empty()) throw Undefined("add_FID_hermitian: zero-length FID!");
  add_hermitian(FID.vector(), FID.size(), scale, sigma0, detect);
}

void StaticFID_U::add_FID_hermitian(BaseList<double> FID, double scale,
                                    const Matrix<complex>& sigma0, const Matrix<complex>& detect) {
  check_propagators();
  if (FID.empty()) throw Undefined("add_FID_hermitian: zero-length FID!");
  add_hermitian(FID.vector(), FID.size(), scale, sigma0, detect);
}

}  // namespace korvex
