// Point-by-point propagation of one block pair.
#include "korvex/NMR/AsynchronousFID"

#include <iostream>
#include <type_traits>

#include "korvex/Exceptions"
#include "korvex/RawMatrix"
#include "korvex/matrix_print"
#include "korvex/multiply"
#include "korvex/multiply_conj_transpose"
#include "korvex/printtime"
#include "korvex/trace"

namespace korvex {

namespace {

// Both add_FID forms write data[0] before their loops, so an empty FID has to be refused first.
void check_points(std::size_t n) {
  if (!n) throw Undefined("BaseList<T>::front");
}

}  // namespace

// The slot owns a clone of the generator and records t0 and dwell as they are now; changing them
// later does not alter the times this slot is propagated over.
PropagatorSlot& AsynchronousFID::store(PropagatorSlot& slot, const PropGen_t& generator) {
  slot.generator.reset(generator.clone());
  slot.start = t0;
  slot.step = dwell;
  return slot;
}

void AsynchronousFID::set_U(char which, const PropGen_t& generator) {
  store(select(which), generator);
}

void AsynchronousFID::set_U(const PropGen_t& generator) { store(select(), generator); }

// Carries sigma from point k to point k + 1 as Ur * sigma * Uc^H, where each side takes its
// interval from its own slot's start and step. With start 0 and step 0.5, k = 2 covers 1.0 to 1.5.
void AsynchronousFID::advance(std::size_t k) {
  if (verbose) {
    std::cout << "Asynchronous propagation from ";
    printtime(std::cout, 2, t0 + static_cast<double>(k) * dwell);
    std::cout << " to ";
    printtime(std::cout, 2, t0 + static_cast<double>(k + 1) * dwell);
    std::cout << '\n';
  }
  const PropagatorSlot& r = row();
  const double kd = static_cast<double>(k);
  (*r.generator)(U, r.start + kd * r.step, r.start + (kd + 1.0) * r.step);
  // An empty sigma stands for the identity, so the row propagator itself is the product and is
  // swapped into temp without a multiplication.
  if (!sigma.empty())
    multiply(temp, U, sigma);
  else
    temp.swap(U);
  // A diagonal block has the same propagator on both sides, so U is reused and no second one is
  // computed.
  if (!isdiagonal()) {
    const PropagatorSlot& c = col();
    (*c.generator)(U, c.start + kd * c.step, c.start + (kd + 1.0) * c.step);
  } else if (sigma.empty()) {
    U = temp;  // the propagator went into temp
  }
  if (temp.cols() > 11) {
    // U enters as its conjugate transpose, so its row count gives the columns of the result. The
    // shape is set before the raw view of sigma is made.
    sigma.create(static_cast<long>(temp.rows()), static_cast<long>(U.rows()));
    lapack_multiply(RawMatrix<complex>(sigma), RawMatrix<complex>(temp), RawMatrix<complex>(U),
                    false, false, true);
  } else {
    multiply_conj_transpose(sigma, temp, U);
  }
}

// Without operators the signal is the trace of Ur * Uc^H, accumulated step by step in sigma.
void AsynchronousFID::add_FID(BaseList<complex> FID, complex scale) {
  if (isdiagonal()) throw Failed("add_FID: only valid for off-diagonal propagation");
  row().generator.validate();
  const std::size_t n = FID.size();
  check_points(n);
  complex* const data = FID.vector();
  // At time zero the product is the identity, whose trace is the dimension: a block of size 4 adds
  // 4 * scale.
  data[0] += static_cast<double>(row().generator->size()) * scale;
  // Dropping any sigma left from an earlier run makes the first advance() start from the identity.
  sigma.kill();
  for (std::size_t k = 1; k < n; k++) {
    advance(k - 1);
    data[k] += scale * complex_trace(sigma);
  }
}

void AsynchronousFID::add_FID(BaseList<complex> FID, complex scale, const Matrix<complex>& sigma0,
                              const Matrix<complex>& detect) {
  if (sigma0.empty() || sigma0.rows() != detect.cols() || sigma0.cols() != detect.rows())
    throw Mismatch("add_FID: sigma0 and detect operator incompatible");
  sigma = sigma0;
  // Propagation is linear, so scaling the starting matrix once carries the factor into each later
  // trace.
  for (complex& z : sigma) z *= scale;
  complex v = trace_multiply(detect, sigma);
  if (verbose)
    std::cout << "Density matrix at time step 0\n"
              << sigma << '\n'
              << "Adding " << v << " to FID\n";
  const std::size_t n = FID.size();
  check_points(n);
  complex* const data = FID.vector();
  data[0] += v;
  for (std::size_t k = 1; k < n; k++) {
    advance(k - 1);
    v = trace_multiply(detect, sigma);
    if (verbose)
      std::cout << "Density matrix at time step " << k << '\n'
                << sigma << '\n'
                << "Adding " << v << " to FID\n";
    data[k] += v;
  }
}

// Shared body of the two hermitian forms. The trace is taken as a real number, so for complex
// points only the real part is changed.
template <class Point, class Scale>
void AsynchronousFID::add_hermitian(Point* data, std::size_t n, Scale scale,
                                    const Matrix<complex>& sigma0, const Matrix<complex>& detect) {
  if (!isdiagonal()) throw Failed("add_FID_hermitian: only valid for diagonal blocks");
  sigma = sigma0;
  for (complex& z : sigma) z *= scale;
  check_points(n);
  for (std::size_t k = 0; k < n; k++) {
    // Point 0 is read before any propagation; point k needs the step that starts at k - 1.
    if (k) advance(k - 1);
    const double h = hermitian_trace_multiply(detect, sigma);
    if constexpr (std::is_same_v<Point, complex>)
      data[k].re += h;
    else
      data[k] += h;
  }
}

void AsynchronousFID::add_FID_hermitian(BaseList<complex> FID, complex scale,
                                        const Matrix<complex>& sigma0,
                                        const Matrix<complex>& detect) {
  add_hermitian(FID.vector(), FID.size(), scale, sigma0, detect);
}

void AsynchronousFID::add_FID_hermitian(BaseList<double> FID, double scale,
                                        const Matrix<complex>& sigma0,
                                        const Matrix<complex>& detect) {
  add_hermitian(FID.vector(), FID.size(), scale, sigma0, detect);
}

}  // namespace korvex
