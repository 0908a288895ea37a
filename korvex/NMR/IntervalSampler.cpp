/*
 * Chooses the time in an interval at which to sample: the midpoint, shifted by a random amount if
 * a jitter is set. A shift beyond either end raises a warning and returns that end. A shared
 * default sampler has no jitter.
 */
#include "korvex/NMR/IntervalSampler"

#include "korvex/Random"

namespace korvex {

namespace {
Warning<Failed> jitter_warning_object("Jitter is excessive compared to interval required",
                                      &warning_root, 4);
IntervalSampler default_sampler_object(false, 0.0);
}  // namespace

Warning<Failed>& jitter_warning = jitter_warning_object;

IntervalSamplerBase& default_interval_sampler() { return default_sampler_object; }

IntervalSampler::IntervalSampler(bool randomise, double jitter)
    : IntervalSamplerBase(randomise), generator_(initial_seed()) {
  this->jitter(jitter);
}

void IntervalSampler::jitter(double value) {
  if (value < 0.0) throw InvalidParameter("IntervalSampler: jitter must be >=0");
  jitter_ = value;
}

double IntervalSampler::operator()(double t1, double t2) {
  const double mid = (t1 + t2) * 0.5;
  if (jitter_ == 0.0) return mid;
  // For the interval 0 to 2 with jitter 3, a draw of 0.5 gives 2.5, returned as 2.
  const double t = mid + jitter_ * generator_.next();
  if (t < t1) {
    jitter_warning.raise();
    return t1;
  }
  if (t > t2) {
    jitter_warning.raise();
    return t2;
  }
  return t;
}

}  // namespace korvex
