// Exponential and Gaussian broadening of lists.
#include "korvex/broadening"

#include <cmath>

#include "korvex/Exceptions"
#include "korvex/Matrix"
#include "korvex/ScratchList"

namespace korvex {

namespace {

// pi / (2 sqrt(ln 2))
constexpr double gaussian_broadening_constant = 1.8867186677527936;

// Multiplies element j by exp(-x j / n), using a running product instead of one exponential per
// element. With n = 4 and x = 2 the factors are 1, exp(-0.5), exp(-1) and exp(-1.5); exp(-2) is
// not reached. For an empty list the ratio is computed but not used.
template <class T>
void exponential_ip(BaseList<T>& data, double x) {
  const std::size_t n = data.size();
  const double ratio = std::exp(-x / static_cast<double>(n));
  double factor = 1.0;
  T* const d = data.vector();
  for (std::size_t j = 0; j < n; j++) {
    d[j] *= factor;
    factor *= ratio;
  }
}

template <class T>
List<T> exponential_copy(const BaseList<T>& data, double x) {
  List<T> result(data);
  exponential_ip(result, x);
  return result;
}

// The skip factor checks of the matrix forms.
void check_groups(std::size_t rows, std::size_t s, const char* zero, const char* not_multiple) {
  // Zero has to be refused first, since the remainder below would divide by it.
  if (s == 0) throw InvalidParameter(zero);
  if (s != 1 && rows % s != 0) throw Failed(not_multiple);
}

// Rows are taken in groups of s that share one decay step, while columns decay point by point.
// With 6 rows and s = 2 there are 3 groups, and rows 4 and 5 both get exp(-2 x_i / 3) from the row
// decay.
template <class T>
void exponential_matrix_ip(Matrix<T>& data, double x_i, double x_d, std::size_t s) {
  if (data.empty()) throw Undefined("exponential_multiply_ip");
  const std::size_t rows = data.rows(), cols = data.cols();
  check_groups(rows, s, "exponential_multiply: skip factor must be >0",
               "exponential_multiply: no. of rows is not multiple of skip factor");
  // Placed after the checks, so an empty matrix or a bad skip factor is refused even when there is
  // no decay to apply.
  if (x_i == 0.0 && x_d == 0.0) return;
  const std::size_t groups = rows / s;
  const double group_ratio = x_i != 0.0 ? std::exp(-x_i / static_cast<double>(groups)) : 1.0;
  const double point_ratio = x_d != 0.0 ? std::exp(-x_d / static_cast<double>(cols)) : 1.0;
  T* const x = data.vector();
  double column_factor = 1.0;
  for (std::size_t j = 0; j < cols; j++) {
    if (x_i == 0.0) {
      for (std::size_t r = 0; r < rows; r++) x[r * cols + j] *= column_factor;
    } else {
      // Each column starts again from its own factor, so element (r, j) in group g ends up scaled
      // by exp(-x_i g / groups - x_d j / cols).
      double factor = column_factor;
      for (std::size_t g = 0; g < groups; g++) {
        for (std::size_t r = g * s; r < (g + 1) * s; r++) x[r * cols + j] *= factor;
        factor *= group_ratio;
      }
    }
    column_factor *= point_ratio;
  }
}

template <class T>
Matrix<T> exponential_matrix_copy(const Matrix<T>& data, double x_i, double x_d, std::size_t s) {
  Matrix<T> result(data, mxflag::normal);
  exponential_matrix_ip(result, x_i, x_d, s);
  return result;
}

}  // namespace

void exponential_multiply_ip(BaseList<double>& data, double x) { exponential_ip(data, x); }
void exponential_multiply_ip(BaseList<complex>& data, double x) { exponential_ip(data, x); }

List<double> exponential_multiply(const BaseList<double>& data, double x) {
  return exponential_copy(data, x);
}
List<complex> exponential_multiply(const BaseList<complex>& data, double x) {
  return exponential_copy(data, x);
}

void exponential_multiply_ip(Matrix<double>& data, double x_i, double x_d, std::size_t s) {
  exponential_matrix_ip(data, x_i, x_d, s);
}
void exponential_multiply_ip(Matrix<complex>& data, double x_i, double x_d, std::size_t s) {
  exponential_matrix_ip(data, x_i, x_d, s);
}

Matrix<double> exponential_multiply(const Matrix<double>& data, double x_i, double x_d,
                                    std::size_t s) {
  return exponential_matrix_copy(data, x_i, x_d, s);
}
Matrix<complex> exponential_multiply(const Matrix<complex>& data, double x_i, double x_d,
                                     std::size_t s) {
  return exponential_matrix_copy(data, x_i, x_d, s);
}

void gaussian_multiply_ip(BaseList<complex>& data, double w, double dt) {
  if (data.empty()) throw Undefined("gaussian_multiply_ip");
  // A zero width returns before the dwell time is looked at, so dt may then hold any value.
  if (w == 0.0) return;
  if (dt <= 0.0) throw InvalidParameter("gaussian_multiply: dwell time is <=0");
  complex* const d = data.vector();
  // Starts at 1 because the factor of the first point is exactly 1.
  for (std::size_t j = 1; j < data.size(); j++) {
    // The exponent is the square of y, so the sign of w has no effect. With w dt = 0.1, point 3
    // has y = 0.566 and a factor of about 0.726.
    const double y = static_cast<double>(j) * w * dt * gaussian_broadening_constant;
    d[j] *= std::exp(-y * y);
  }
}

void gaussian_multiply_ip(Matrix<complex>& data, std::size_t s, double w_i, double dt_i, double w_d,
                          double dt_d) {
  if (data.empty()) throw Undefined("gaussian_multiply_ip");
  const std::size_t rows = data.rows(), cols = data.cols();
  check_groups(rows, s, "gaussian_multiply: skip factor must be >0",
               "gaussian_multiply: no. of rows is not multiple of skip factor");
  if (w_i == 0.0 && w_d == 0.0) return;
  // A dwell time is checked only for a dimension that is broadened.
  if ((w_i != 0.0 && dt_i <= 0.0) || (w_d != 0.0 && dt_d <= 0.0))
    throw InvalidParameter("gaussian_multiply: required dwell time is <=0");
  const std::size_t groups = rows / s;
  // Factors are tabulated once per group and once per column, which avoids an exponential for each
  // element. A table whose width is zero is not filled, so the loops below must not read it.
  ScratchList<double, 96> across;
  ScratchList<double, 96> along;
  if (w_i != 0.0) {
    across.create(static_cast<long>(groups));
    gaussian_decay_factors(groups, across.vector(), w_i, dt_i);
  }
  if (w_d != 0.0) {
    along.create(static_cast<long>(cols));
    gaussian_decay_factors(cols, along.vector(), w_d, dt_d);
  }
  for (std::size_t g = 0; g < groups; g++)
    for (std::size_t r = g * s; r < (g + 1) * s; r++) {
      complex* const x = data.row_start(r);
      // Both widths being zero has already returned, so at least one table is filled here and each
      // branch reads only filled ones.
      if (w_i == 0.0) {
        for (std::size_t j = 0; j < cols; j++) x[j] *= along[j];
      } else if (w_d == 0.0) {
        for (std::size_t j = 0; j < cols; j++) x[j] *= across[g];
      } else {
        for (std::size_t j = 0; j < cols; j++) x[j] *= along[j] * across[g];
      }
    }
}

// Fills n factors exp(-y * y), with y growing linearly from 0, into storage the caller must have
// sized for them. A null table is refused even when n is 0.
void gaussian_decay_factors(std::size_t n, double* table, double w, double dt) {
  if (!table) throw Undefined("BaseList<T>::front");
  if (n == 0) return;
  table[0] = 1.0;
  for (std::size_t k = 1; k < n; k++) {
    const double y = static_cast<double>(k) * dt * w * gaussian_broadening_constant;
    table[k] = std::exp(-y * y);
  }
}

}  // namespace korvex
