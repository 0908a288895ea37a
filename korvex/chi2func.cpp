// The chi-squared objective of the simplex fit.
#include "korvex/chi2func"

#include "korvex/Exceptions"

namespace korvex {

// Evaluates the model at a parameter set and sums the squared, noise-scaled differences from the
// data, reusing one buffer sized at construction.
chi2func::chi2func(const BaseFitFunction& model, const BaseList<double>& data,
                   const BaseList<double>& noise)
    : model_(model), noise_(noise), data_(data) {
  // Unequal lengths would let the loop in operator() index past the end of the shorter list.
  if (noise.size() != data.size()) throw Mismatch("chi2func");
  buffer_.create(static_cast<long>(data.size()));
}

double chi2func::operator()(const BaseList<double>& parameters) const {
  model_(buffer_, parameters);
  double sum = 0.0;
  for (std::size_t k = data_.size(); k--;) {
    const double scaled = (buffer_[k] - data_[k]) / noise_[k];
    sum += scaled * scaled;
  }
  return sum;
}

}  // namespace korvex
