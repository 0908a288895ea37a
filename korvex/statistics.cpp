// The imaginary fraction of complex data and the standard deviation of real data.
#include "korvex/statistics"

#include <cmath>

#include "korvex/Exceptions"

namespace korvex {

// Reduces data to one figure through sums of squares: an imaginary share of the root-sum-square
// magnitude, or a spread about the mean.
double imaginary_fraction(const BaseList<complex>& a) {
  const complex* const data = a.vector();
  double imaginary = 0.0;
  double total = 0.0;
  for (std::size_t i = a.size(); i--;) {
    const double im2 = data[i].im * data[i].im;
    imaginary += im2;
    total += data[i].re * data[i].re + im2;
  }
  // Lies between 0 and 1: 3+4i alone gives sqrt(16/25) = 0.8; empty or all-zero data gives 0/0, a
  // NaN.
  return std::sqrt(imaginary / total);
}

double imaginary_fraction(const Matrix<complex>& a) {
  const complex* const data = a.row().vector();
  // The cast only suits the list's constructor; the overload called just reads the elements.
  return imaginary_fraction(
      BaseList<complex>(static_cast<long>(a.rows() * a.cols()), const_cast<complex*>(data)));
}

double stddev(const BaseList<double>& a) {
  const std::size_t n = a.size();
  if (n < 3) throw Failed("stddev: called with data set of <3 values!");
  const double* const data = a.vector();
  double sum = 0.0;
  for (std::size_t i = 0; i < n; i++) sum += data[i];
  const double mean = sum / static_cast<double>(n);
  double squares = 0.0;
  for (std::size_t i = n; i--;) {
    const double deviation = data[i] - mean;
    squares += deviation * deviation;
  }
  // Divides by n, not n - 1: 1, 2, 3 give sqrt(2/3), about 0.816.
  return std::sqrt(squares / static_cast<double>(n));
}

}  // namespace korvex
