// Exponential and Gaussian broadening of lists.
#include "korvex/broadening"

#include <cmath>

#include "korvex/Exceptions"

namespace korvex {

namespace {

// pi / (2 sqrt(ln 2))
constexpr double gaussian_broadening_constant = 1.8867186677527936;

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

}  // namespace

void exponential_multiply_ip(BaseList<double>& data, double x) { exponential_ip(data, x); }
void exponential_multiply_ip(BaseList<complex>& data, double x) { exponential_ip(data, x); }

List<double> exponential_multiply(const BaseList<double>& data, double x) {
  return exponential_copy(data, x);
}
List<complex> exponential_multiply(const BaseList<complex>& data, double x) {
  return exponential_copy(data, x);
}

void gaussian_multiply_ip(BaseList<complex>& data, double w, double dt) {
  if (data.empty()) throw Undefined("gaussian_multiply_ip");
  if (w == 0.0) return;
  if (dt <= 0.0) throw InvalidParameter("gaussian_multiply: dwell time is <=0");
  complex* const d = data.vector();
  for (std::size_t j = 1; j < data.size(); j++) {
    const double y = static_cast<double>(j) * w * dt * gaussian_broadening_constant;
    d[j] *= std::exp(-y * y);
  }
}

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
