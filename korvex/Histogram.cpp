// The plain, folding and line-shape histograms of complex amplitudes.
#include "korvex/Histogram"

#include <algorithm>
#include <cmath>

#include "korvex/Exceptions"

namespace korvex {

template <class T>
BaseHistogram<T>::BaseHistogram(BaseList<T> bins, double range, double origin)
    : HistogramSpec(bins.size(), range, origin),
      bins_(bins),
      scale_(static_cast<double>(bins.size()) / range),
      binwidth_(range / static_cast<double>(bins.size())),
      lost_(0),
      lostsum_(0) {}

template <class T>
void Histogram<T>::add(const T& amplitude, double frequency) {
  const double index = (frequency - this->origin) * this->scale_;
  // Checked in double: the truncation sends (-1, 0) to bin 0, and NaN fails both tests.
  if (index > -1.0 && index < static_cast<double>(this->nbins))
    this->bins_[static_cast<std::size_t>(static_cast<long>(index))] += amplitude;
  else
    this->lose(amplitude);
}

template <class T>
void FoldingHistogram<T>::add(const T& amplitude, double frequency) {
  // fmod is exact, so the folded value lies in the window however far out the frequency.
  double r = std::fmod(frequency - this->origin, this->range);
  if (!std::isfinite(r)) {
    this->lose(amplitude);
    return;
  }
  if (r < 0.0) r += this->range;
  std::size_t index = static_cast<std::size_t>(r * this->scale_);
  if (index >= this->nbins) index = 0;  // exactly the width
  this->bins_[index] += amplitude;
}

template <class T>
void LineshapeHistogram<T>::add(const T& amplitude, double frequency) {
  const int start = lineshape_->add(profile_, *this, frequency);
  if (start < 0) {
    this->lose(amplitude);
    return;
  }
  if (profile_.empty()) throw Undefined("Mla<N,0,N>");
  const std::size_t first = static_cast<std::size_t>(start);
  if (first >= this->nbins) {
    this->lose(amplitude);
    return;
  }
  // The part of the profile beyond the last bin is dropped.
  const std::size_t n = std::min(profile_.size(), this->nbins - first);
  T* const bins = this->bins_.vector() + first;
  for (std::size_t k = 0; k < n; k++) bins[k] += amplitude * profile_[k];
}

template class BaseHistogram<complex>;
template class Histogram<complex>;
template class FoldingHistogram<complex>;
template class LineshapeHistogram<complex>;

}  // namespace korvex
