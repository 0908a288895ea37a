// Phase correction of complex lists and matrices.
#include "korvex/phase_correct"

#include <functional>

#include "korvex/Exceptions"
#include "korvex/Matrix"

namespace korvex {

namespace {

// exp(i phi(j)) for the column j of n.
complex ramp_factor(std::size_t j, std::size_t n, double phi0, double phi1, double pivot) {
  // The phase is linear in j / n and equals phi0 where j / n is pivot: with n = 4 and pivot = 0.5,
  // column 2 gets exp(i phi0) and column 0 gets exp(i (phi0 - phi1 / 2)).
  return expi((static_cast<double>(j) * (1.0 / static_cast<double>(n)) - pivot) * phi1 + phi0);
}

// rows x cols elements of row length cols from x; one sincos per column.
void correct_rows(complex* x, std::size_t rows, std::size_t cols, double phi0, double phi1,
                  double pivot) {
  const std::size_t n = rows * cols;
  if (phi1 != 0.0) {  // also for a NaN
    for (std::size_t j = cols; j-- > 0;) {
      const complex factor = ramp_factor(j, cols, phi0, phi1, pivot);
      // Rows are contiguous, so a step of cols stays in column j.
      for (std::size_t i = j; i < n; i += cols) x[i] *= factor;
    }
  } else if (phi0 != 0.0) {
    // Without a slope one factor serves all elements; with both phases zero x is left untouched.
    const complex factor = expi(phi0);
    for (std::size_t i = 0; i < n; i++) x[i] *= factor;
  }
}

bool same_storage(const Matrix<complex>& a, const Matrix<complex>& b) {
  if (a.empty() || b.empty()) return false;
  // std::less orders unrelated pointers, which the built-in < does not promise.
  const std::less<const complex*> before;
  // Two half-open ranges overlap when each begins before the other ends; ranges that merely touch
  // do not.
  return before(a.begin(), b.end()) && before(b.begin(), a.end());
}

}  // namespace

void phase_correct_ip(BaseList<complex>& data, double phi0, double phi1, double pivot) {
  // An empty list is a no-op, whereas the matrix overload throws.
  if (data.empty()) return;
  correct_rows(data.vector(), 1, data.size(), phi0, phi1, pivot);
}

void phase_correct_ip(Matrix<complex>& data, double phi0, double phi1, double pivot) {
  if (data.empty()) throw Undefined("phase_correct_ip");
  correct_rows(data.vector(), data.rows(), data.cols(), phi0, phi1, pivot);
}

void phase_correct_ip(Matrix<complex>& data, double phi0_d, double phi1_d, double pivot_d,
                      double phi0_i, double phi1_i, double pivot_i) {
  // Constant phases add, so phi0_i joins the column pass and the row pass below carries only the
  // slope phi1_i.
  phase_correct_ip(data, phi0_d + phi0_i, phi1_d, pivot_d);
  if (phi1_i == 0.0) return;
  const std::size_t rows = data.rows();
  for (std::size_t r = rows; r-- > 0;) {
    const complex factor = ramp_factor(r, rows, 0.0, phi1_i, pivot_i);
    complex* const x = data.row_start(r);
    for (std::size_t j = 0; j < data.cols(); j++) x[j] *= factor;
  }
}

void ampphase_correct_ip(Matrix<complex>& a, Matrix<complex>& b, double phi0_d, double phi1_d,
                         double pivot_d, double phi0_i, double phi1_i, double pivot_i) {
  if (!a.ismatching(b)) throw Mismatch("ampphase_correct_ip");
  // The loop below writes both matrices from pairs of old elements, so they must not share
  // storage.
  if (same_storage(a, b)) throw ArgumentClash("ampphase_correct_ip");
  phase_correct_ip(a, phi0_d, phi1_d, pivot_d);
  phase_correct_ip(b, phi0_d, phi1_d, pivot_d);
  if (phi0_i == 0.0 && phi1_i == 0.0) return;
  const std::size_t rows = a.rows();
  for (std::size_t r = rows; r-- > 0;) {
    const complex rotation = ramp_factor(r, rows, phi0_i, phi1_i, pivot_i);
    const double co = rotation.re, sn = rotation.im;
    complex* const x = a.row_start(r);
    complex* const y = b.row_start(r);
    for (std::size_t j = a.cols(); j-- > 0;) {
      // Both new values need both old ones. For a rotation of pi/2, a becomes -b and b becomes the
      // old a.
      const complex old_a = x[j];
      const complex old_b = y[j];
      x[j] = old_a * co - old_b * sn;
      y[j] = old_b * co + old_a * sn;
    }
  }
}

}  // namespace korvex
