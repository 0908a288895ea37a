// Powder orientation sets: the base class, single orientations, grids, explicit sets and
// the gamma-angle wrapper.
#include "korvex/NMR/PowderMethod"

#include <cmath>
#include <iostream>
#include <numbers>

#include "korvex/Exceptions"
#include "korvex/NMR/detail/powder_axes.h"

namespace korvex {

namespace {

using std::numbers::pi;

// a x b orientations; a count below 1 or a product beyond size_t gives 0, which create
// refuses.
std::size_t grid_count(int a, int b) {
  if (a < 1 || b < 1) return 0;
  return static_cast<std::size_t>(a) * static_cast<std::size_t>(b);
}

std::size_t explicit_count(const Matrix<double>& angles) {
  return angles.empty() ? 0 : angles.rows();
}

// Runs while the base class is being constructed, before the column count is checked, so it must
// give an answer for any count. Four columns mean that gamma is present.
std::size_t explicit_angles(const Matrix<double>& angles) { return angles.cols() == 4 ? 3 : 2; }

std::size_t gamma_count(const PowderMethod& method, int k) {
  // Dividing before multiplying detects an overflow without causing one.
  if (k < 1 || method.size() > static_cast<std::size_t>(-1) / static_cast<std::size_t>(k))
    return 0;
  return method.size() * static_cast<std::size_t>(k);
}

}  // namespace

namespace detail {

// With range 1 and count 4, start gives 0, 0.25, 0.5, 0.75; middle gives 0.125 to 0.875; end gives
// 0.25 to 1. For both, the step is 1/3, so that 0 and 1 are each included.
powder_axis make_powder_axis(long count, double range, int offset_kind) {
  if (count < 2) throw InvalidParameter("PowderMethod: too few powder steps (<2)");
  const double c = static_cast<double>(count);
  powder_axis axis{range / (offset_kind == PowderMethod::both ? c - 1.0 : c), 0.0};
  if (offset_kind == PowderMethod::middle) axis.offset = 0.5;
  if (offset_kind == PowderMethod::end) axis.offset = 1.0;
  return axis;
}

// Outside the octant alpha spans a full circle, where 0 and 2 pi are the same direction. The start
// offset is therefore forced, or the both setting would count that direction twice. A single alpha
// stays at zero.
powder_axis make_alpha_axis(long count, int range_kind, int offset_kind) {
  const double range = PowderMethod::alphamax(range_kind);
  if (count == 1) return powder_axis{0.0, 0.0};
  return make_powder_axis(count, range,
                          range_kind == PowderMethod::octant ? offset_kind : PowderMethod::start);
}

}  // namespace detail

void PowderMethod::create(std::size_t n, std::size_t angles) {
  if (n == 0) throw InvalidParameter("PowderMethod::create");
  n_ = n;
  counter_ = 0;
  angles_ = angles;
}

void PowderMethod::check_weight(const Euler& E, double weight, std::size_t index) const {
  if (weight < 0.0) {
    std::cerr << "-ve scaling factor on powder orientation " << index << ": " << E << ' '
              << weight << std::endl;
    throw Failed("PowderMethod: negative powder scaling factor");
  }
}

// Random access does not move the counter used by next.
void PowderMethod::orientation(Euler& E, double& weight, std::size_t index) const {
  if (index >= n_) throw BadIndex("orientation", static_cast<long>(index), n_);
  index_to_orientation(E, weight, index);
  check_weight(E, weight, index);
}

// Returns false once after the last orientation and throws if called again: with n_ = 2 the calls
// give true, true, false and then an exception. The counter moves on even for the false result,
// which is how the extra call is noticed.
bool PowderMethod::next(Euler& E, double& weight) {
  const std::size_t index = counter_;
  if (index > n_) throw Failed("PowderMethod::next");
  counter_++;
  if (index == n_) return false;
  index_to_orientation(E, weight, index);
  check_weight(E, weight, index);
  return true;
}

double PowderMethod::alphamax(int range) {
  switch (range) {
    case sphere:
    case hemisphere: return 2 * pi;
    case octant: return pi / 2;
    default: throw InternalError("PowderMethod::alphamax");
  }
}

double PowderMethod::betamax(int range) {
  switch (range) {
    case sphere: return pi;
    case hemisphere:
    case octant: return pi / 2;
    default: throw InternalError("betamax");
  }
}

void PowderSingle::index_to_orientation(Euler& E, double& weight, std::size_t) const {
  E = euler_;
  weight = 1.0;
}

// Beta is spaced evenly in angle, so each point is weighted by sin(beta). The base gets an angle
// count of 0, which the body replaces.
PlanarGrid::PlanarGrid(int alpha_count, int beta_count, int range, int offset)
    : PowderMethod(grid_count(alpha_count, beta_count), 0),
      alpha_count_(alpha_count),
      beta_count_(beta_count),
      single_beta_(beta_count == 1) {
  if (alpha_count > 1) {
    const detail::powder_axis alpha = detail::make_alpha_axis(alpha_count, range, offset);
    alpha_step_ = alpha.step;
    alpha_offset_ = alpha.offset;
  }
  if (single_beta_) {
    angles_ = alpha_count > 1 ? 1 : 0;
    normalisation_ = 1.0 / static_cast<double>(n_);
    return;
  }
  const detail::powder_axis beta = detail::make_powder_axis(beta_count, betamax(range), offset);
  beta_step_ = beta.step;
  beta_offset_ = beta.offset;
  angles_ = alpha_count == 1 ? 1 : 2;
  // Makes the weights add up to 1. Two betas over a sphere with middle offset lie at pi/4 and 3
  // pi/4; their sines add up to about 1.414, so with one alpha each gets a weight of 0.5.
  double sum = 0.0;
  for (int j = 0; j < beta_count; j++) sum += std::sin((j + beta_offset_) * beta_step_);
  normalisation_ = 1.0 / (alpha_count * sum);
}

// Alpha runs fastest: with 4 alphas, index 6 means alpha number 2 and beta number 1. An angle with
// a count of 1 is not written, so E keeps the caller's value for it.
void PlanarGrid::index_to_orientation(Euler& E, double& weight, std::size_t index) const {
  const std::size_t a = static_cast<std::size_t>(alpha_count_);
  if (alpha_count_ > 1) E.alpha = (static_cast<double>(index % a) + alpha_offset_) * alpha_step_;
  if (single_beta_) {
    weight = normalisation_;
    return;
  }
  E.beta = (static_cast<double>(index / a) + beta_offset_) * beta_step_;
  weight = std::sin(E.beta) * normalisation_;
}

SphericalGrid::SphericalGrid(int alpha_count, int beta_count, int range, int offset)
    : PowderMethod(grid_count(alpha_count, beta_count),
                   (beta_count != 1 ? 1 : 0) + (alpha_count != 1 ? 1 : 0)),
      alpha_count_(alpha_count),
      beta_count_(beta_count) {
  const detail::powder_axis alpha = detail::make_alpha_axis(alpha_count, range, offset);
  alpha_step_ = alpha.step;
  alpha_offset_ = alpha.offset;
  if (beta_count > 1) {
    // The axis is even in the cosine of beta, not in beta: its length is 2 for a sphere and 1 for
    // a hemisphere or octant. Equal cosine steps cover equal solid angles, so all orientations
    // share one weight.
    const detail::powder_axis beta =
        detail::make_powder_axis(beta_count, betamax(range) * 2.0 / pi, offset);
    beta_step_ = beta.step;
    beta_offset_ = beta.offset;
  }
  normalisation_ = 1.0 / static_cast<double>(n_);
}

void SphericalGrid::index_to_orientation(Euler& E, double& weight, std::size_t index) const {
  const std::size_t a = static_cast<std::size_t>(alpha_count_);
  if (beta_count_ > 1)
    E.beta =
        detail::beta_from_cos_axis((static_cast<double>(index / a) + beta_offset_) * beta_step_);
  if (alpha_count_ > 1) E.alpha = (static_cast<double>(index % a) + alpha_offset_) * alpha_step_;
  weight = normalisation_;
}

ExplicitSampling::ExplicitSampling(const Matrix<double>& angles)
    : PowderMethod(explicit_count(angles), explicit_angles(angles)), angles_matrix_(&angles) {
  const std::size_t c = angles.cols();
  if (c != 3 && c != 4) throw Failed("ExplicitSampling: angle set must have 3 or 4 columns");
  double sum = 0.0;
  for (std::size_t i = 0; i < angles.rows(); i++) sum += angles(i, c - 1);
  normalisation_ = 1.0 / sum;
}

void ExplicitSampling::index_to_orientation(Euler& E, double& weight, std::size_t index) const {
  const Matrix<double>& M = *angles_matrix_;
  const std::size_t c = M.cols();
  E.alpha = M(index, 0);
  E.beta = M(index, 1);
  // With three columns gamma is left as the caller set it.
  if (c == 4) E.gamma = M(index, 2);
  weight = M(index, c - 1) * normalisation_;
}

// A static inside the function is constructed on the first call, so it does not depend on the
// order in which files initialise their globals.
Warning<Failed>& with_gamma_warning() {
  static StaticWarning<Warning<Failed>> warning(
      "WithGamma: adding gamma angle integration to single angle averaging method makes "
      "little physical sense",
      &warning_root, 3);
  return *warning;
}

// Works on a clone, so the method passed in need not outlive this object. The qualified name is
// needed because the parameter gamma_count hides the function.
WithGamma::WithGamma(const PowderMethod& method, int gamma_count)
    : PowderMethod(korvex::gamma_count(method, gamma_count), method.angles() + 1),
      method_(method.clone()),
      k_(static_cast<std::size_t>(gamma_count)),
      gamma_step_(2 * pi / gamma_count) {
  if (method.angles() == 3)
    throw Failed(
        "WithGamma: can't add gamma angle to powder method which already includes gamma "
        "angle!");
  if (method.angles() == 1) with_gamma_warning().raise();
}

// Gamma runs fastest: with k_ = 4, index 6 takes orientation 1 of the inner method and gamma = 2 *
// pi/2 = pi. Dividing the weight by k_ keeps the total unchanged.
void WithGamma::index_to_orientation(Euler& E, double& weight, std::size_t index) const {
  method_->index_to_orientation(E, weight, index / k_);
  E.gamma = static_cast<double>(index % k_) * gamma_step_;
  weight /= static_cast<double>(k_);
}

}  // namespace korvex
