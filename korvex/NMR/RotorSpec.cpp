/*
 * Keeps a rotor's speed and phase and converts times into rotor phases. The info and sampler
 * passed in are referenced, not copied, so they must outlive the object.
 */
#include "korvex/NMR/RotorSpec"

#include <cmath>

#include "korvex/Exceptions"

namespace korvex {

RotorSpec::RotorSpec(const RotorInfo& info, double speed, double phase)
    : info_(const_cast<RotorInfo*>(&info), mxflag::nondynamic), phase_(phase) {
  rotor_speed(speed);
}

RotorSpec::RotorSpec(const RotorInfo& info, IntervalSamplerBase& sampler, double speed,
                     double phase)
    : info_(const_cast<RotorInfo*>(&info), mxflag::nondynamic),
      sampler_(&sampler, mxflag::nondynamic),
      phase_(phase) {
  rotor_speed(speed);
}

// A new RotorInfo is made only if the source rank is too low: going from rank 2 to 4 allocates,
// while asking for 2 shares the existing one.
RotorSpec::RotorSpec(const RotorSpec& other, int rank) : phase_(other.phase_) {
  const RotorInfo& source = *other.info_;
  if (source.rank() < rank)
    info_.reset(new RotorInfo(source, rank));
  else
    info_.reset(const_cast<RotorInfo*>(&source), mxflag::nondynamic);
  rotor_speed(other.speed_);
}

void RotorSpec::rotor_speed(double speed) {
  if (speed == 0.0) throw InvalidParameter("Rotor speed cannot be zero");
  speed_ = speed;
  // The sign of the speed survives in omega_, but the period uses its magnitude: -5000 gives
  // 0.0002.
  omega_ = 6.283185307179586 * speed;
  period_ = 1.0 / std::fabs(speed);
}

double RotorSpec::rotor_phase(double t) const {
  if (omega_ == 0.0) throw Failed("RotorSpec: rotor speed unset");
  return omega_ * t + phase_;
}

IntervalSamplerBase& step_sampler(smartptr<IntervalSamplerBase>& kept, const RotorSpec* rotor) {
  IntervalSamplerBase* source = rotor ? rotor->sampler() : nullptr;
  if (!source) return default_interval_sampler();
  // The clone is made once and then reused through kept, leaving the rotor's own sampler alone.
  if (!kept) kept.reset(source->clone());
  return *kept;
}

}  // namespace korvex
