// The inhomogeneous FID of one crystallite: amplitudes from the stashes, then each
// transition's signal stepped period by period.
#include "korvex/NMR/InhomogeneousFID"

#include <ostream>
#include <type_traits>

#include "korvex/NMR/detail/inhomogeneous_fid.h"
#include "korvex/matrix_print"
#include "korvex/trace"

namespace korvex {

namespace {

using detail::passes_threshold;
using detail::write_adding;

const char* const unset_message = "InhomogeneousFID: Hamiltonian(s)/phases not set";

}  // namespace

void InhomogeneousFID::observe() {
  transition_amplitudes(amplitudes, basis(), work_);
  updatephases();
}

void InhomogeneousFID::observe(const Matrix<double>& op) {
  transition_amplitudes(amplitudes, basis(), op, work_);
  updatephases();
}

void InhomogeneousFID::observe(const Matrix<complex>& op) {
  transition_amplitudes(amplitudes, basis(), op, work_);
  updatephases();
}

void InhomogeneousFID::observe(const BaseList<double>& op) {
  transition_amplitudes(amplitudes, basis(), op, work_);
  updatephases();
}

void InhomogeneousFID::observe(const Matrix<double>& sigma0, const Matrix<double>& detect) {
  transition_amplitudes(amplitudes, basis(), sigma0, detect, work_);
  updatephases();
}

void InhomogeneousFID::observe(const Matrix<complex>& sigma0, const Matrix<complex>& detect) {
  transition_amplitudes(amplitudes, basis(), sigma0, detect, work_);
  updatephases();
}

void InhomogeneousFID::observe(const BaseList<double>& sigma0, const BaseList<double>& detect) {
  transition_amplitudes(amplitudes, basis(), sigma0, detect, work_);
  updatephases();
}

void InhomogeneousFID::add_FID(BaseList<complex> FID, complex scale) {
  const std::size_t n = FID.size();
  detail::check_addition(*this, amplitudes, n, 0, detail::add_fid_addition(unset_message));
  const Matrix<complex>& Pr = row().propagators;
  const Matrix<complex>& Pc = col().propagators;
  const std::size_t S = Pr.cols();
  const bool diagonal = isdiagonal();
  complex* const data = FID.vector();
  if (diagonal) {
    const complex z = scale * complex_trace(amplitudes);
    if (z != complex(0.0))
      for (std::size_t k = 0; k < n; k++) data[k] += z;
  }
  for (std::size_t r = amplitudes.rows(); r--;) {
    for (std::size_t c = amplitudes.cols(); c--;) {
      if (diagonal && r == c) continue;
      const complex a = amplitudes(r, c) * scale;
      if (!passes_threshold(a)) continue;
      const complex F = Pr(r, 0) * conj(Pc(c, 0));
      for (std::size_t j = 0; j < S; j++) {
        complex v = j ? a * (Pr(r, j) * conj(Pc(c, j))) : a;
        if (verbose > 1) write_adding(r, c, j, v, F);
        for (std::size_t k = j; k < n; k += S) {
          data[k] += v;
          v *= F;
        }
      }
    }
  }
}

template <class Point, class Scale>
void InhomogeneousFID::add_hermitian(BaseList<Point> FID, Scale scale) {
  constexpr bool real_form = std::is_same_v<Point, double>;
  const std::size_t n = FID.size();
  detail::check_addition(*this, amplitudes, n, 0,
                         detail::add_fid_hermitian_addition(unset_message));
  const Matrix<complex>& P = row().propagators;
  const std::size_t S = P.cols();
  Point* const data = FID.vector();
  const double t = trace(amplitudes);
  if (t != 0.0) {
    const Scale z = scale * t;
    for (std::size_t k = 0; k < n; k++) data[k] += z;
  }
  const Scale twice = scale * 2.0;
  const std::size_t nr = amplitudes.rows();
  for (std::size_t r = 1; r < nr; r++) {
    for (std::size_t c = r; c--;) {
      complex a = amplitudes(r, c);
      if constexpr (real_form) a *= twice;
      if (!passes_threshold(a)) continue;
      const complex F = P(r, 0) * conj(P(c, 0));
      for (std::size_t j = 0; j < S; j++) {
        complex v = j ? a * (P(r, j) * conj(P(c, j))) : a;
        if (verbose > 1) write_adding(r, c, j, v, F);
        for (std::size_t k = j; k < n; k += S) {
          if constexpr (real_form)
            data[k] += v.re;
          else
            data[k] += v.re * twice;
          v *= F;
        }
      }
    }
  }
}

void InhomogeneousFID::add_FID_hermitian(BaseList<double> FID, double scale) {
  add_hermitian(FID, scale);
}

void InhomogeneousFID::add_FID_hermitian(BaseList<complex> FID, complex scale) {
  add_hermitian(FID, scale);
}

std::ostream& operator<<(std::ostream& ostr, const InhomogeneousFID& obj) {
  return ostr << static_cast<const MASInhomoObj&>(obj) << "Transition matrix\n"
              << obj.amplitudes;
}

}  // namespace korvex
