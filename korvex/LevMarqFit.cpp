// The Levenberg-Marquardt fitter and its iteration driver.
#include "korvex/LevMarqFit"

#include <cmath>
#include <limits>
#include <iostream>

#include "korvex/Exceptions"
#include "korvex/LU"
#include "korvex/SingularMatrix"
#include "korvex/covariance"
#include "korvex/curvature"
#include "korvex/detail/fit_printing.h"

namespace korvex {

namespace {

// Fits model parameters to data by damped least squares. The fitter holds the accepted point with
// its curvature alpha_, half-gradient beta_ and chi-squared per point; iterate tries a step and
// replaces them if chi-squared falls, otherwise it raises the damping. find_held, factorise and
// solve must run in that order, because they pass the free parameters and the Cholesky factor on
// through shared members. The driver alternates iterate and at_optimum, and takes the covariance
// from results on convergence.
void check_fit_controls(double stop, int itmax) {
  if (itmax < 0 || !(stop > 0.0 && stop < 1.0)) throw InvalidParameter("fitdata");
}

}  // namespace

BaseWarning& levmarq_warning_root() {
  static StaticWarning<BaseWarning> root(1);
  return *root;
}

Warning<Failed>& small_improvement_warning() {
  // Initialising this static calls levmarq_warning_root, so the parent is built before the warning
  // that points to it.
  static StaticWarning<Warning<Failed>> warning(
      "Small (<5%) improvement in chi^2 observed. Fitting against relatively large non-fitted "
      "background without increasing convergence tolerance or masking out non-fitted regions "
      "will introduce inaccuracies.",
      &levmarq_warning_root(), 3);
  return *warning;
}

// noise is one standard deviation for all points: 0.5 gives every variance as 0.25. The variances
// must be in place before initialise, which tests them and evaluates the model.
LevMarqFit::LevMarqFit(double& initial_chi2, const BaseList<double>& parameters,
                       const BaseFitFunction& model, const BaseList<double>& data,
                       const BaseList<std::size_t>& varpars, double noise,
                       const BaseList<double>& errors, const BaseList<double>* lower,
                       const BaseList<double>* upper)
    : model_(model),
      data_(data),
      varpars_(varpars),
      errors_(errors),
      current_(parameters),
      variances_(static_cast<long>(data.size()), noise * noise) {
  initialise(initial_chi2, lower, upper);
}

LevMarqFit::LevMarqFit(double& initial_chi2, const BaseList<double>& parameters,
                       const BaseFitFunction& model, const BaseList<double>& data,
                       const BaseList<std::size_t>& varpars, const BaseList<double>& errors,
                       const BaseList<double>& noise, const BaseList<double>* lower,
                       const BaseList<double>* upper)
    : model_(model), data_(data), varpars_(varpars), errors_(errors), current_(parameters) {
  // One standard deviation per data point. The lengths are compared first because the loop below
  // reads and writes both lists by the same index.
  if (noise.size() != data.size()) throw Mismatch("fitdata");
  variances_.create(static_cast<long>(noise.size()));
  for (std::size_t k = 0; k < noise.size(); k++) variances_[k] = noise[k] * noise[k];
  initialise(initial_chi2, lower, upper);
}

// Validates the input, sizes the work lists and evaluates the starting point, so that the first
// iterate finds alpha_, beta_ and chi2_ ready. initial_chi2 is written last, and not at all if
// something throws.
void LevMarqFit::initialise(double& initial_chi2, const BaseList<double>* lower,
                            const BaseList<double>* upper) {
  const std::size_t nvar = varpars_.size();
  const std::size_t npars = current_.size();
  const std::size_t ndata = data_.size();
  if (nvar == 0 || npars < nvar) throw InvalidParameter("fitdata");
  // The curvature is a sum of one outer product per data point, so with fewer points than variable
  // parameters it could not have an inverse.
  if (nvar > ndata) throw Failed("fitdata");
  if (errors_.size() != npars)
    throw Mismatch("fitdata: number of parameters doesn't match number of error steps");
  detail::check_varpars("fitdata", varpars_, npars);
  // The variances are divisors in evaluate. They are squares, so a noise value small enough for
  // its square to underflow, such as 1e-200, is refused as well.
  for (std::size_t k = ndata; k--;)
    if (variances_[k] == 0.0)
      throw InvalidParameter("fitdata: noise vector contains zero or negative elements");

  lambda_ = initial_lambda;
  verbose_ = 1;
  model_valid_ = false;
  accepted_ = false;
  trial_.create(static_cast<long>(npars));
  work_.create(static_cast<long>(npars));
  // One block holds the model values in its first half and the residuals in its second, so it has
  // to be created before the two lists that are given pointers into it.
  store_.create(static_cast<long>(2 * ndata));
  model_values_.create(static_cast<long>(ndata), store_.vector());
  residuals_.create(static_cast<long>(ndata), store_.vector() + ndata);
  beta_.create(static_cast<long>(nvar));
  delta_.create(static_cast<long>(nvar));
  step_.create(static_cast<long>(nvar));
  largest_.create(static_cast<long>(nvar));
  lower_.create(static_cast<long>(nvar));
  upper_.create(static_cast<long>(nvar));
  held_.create(static_cast<long>(nvar));
  free_.create(static_cast<long>(nvar));
  // Infinite bounds mean no bounds: the clamp in iterate then changes nothing and find_held leaves
  // a finite parameter free.
  for (std::size_t i = 0; i < nvar; i++) {
    largest_[i] = 0.0;
    lower_[i] = -std::numeric_limits<double>::infinity();
    upper_[i] = std::numeric_limits<double>::infinity();
    held_[i] = 0;
  }
  damped_.create(static_cast<long>(nvar), static_cast<long>(nvar));
  factor_.create(static_cast<long>(nvar), static_cast<long>(nvar));
  // factorise divides by the square of the error step.
  for (std::size_t k = 0; k < nvar; k++)
    if (errors_[varpars_[k]] == 0.0) throw InvalidParameter("LevMarqFit: error must not be zero");
  if (lower || upper) {
    // Bounds come as a pair and cover the full parameter list, not just the variable ones.
    if (!lower || !upper || lower->size() != npars || upper->size() != npars)
      throw Mismatch("LevMarqFit: bounds");
    for (std::size_t k = 0; k < nvar; k++) {
      // Gathers the bounds in the order of varpars_: with varpars {2, 0}, lower_[0] is the bound
      // of parameter 2.
      lower_[k] = (*lower)[varpars_[k]];
      upper_[k] = (*upper)[varpars_[k]];
      const double x = current_[varpars_[k]];
      // Written as a negation so that a NaN start or bound is refused too.
      if (!(x >= lower_[k] && x <= upper_[k])) throw InvalidParameter("LevMarqFit: start outside bounds");
    }
  }

  chi2_ = evaluate(current_, alpha_, beta_);
  initial_chi2 = chi2_;
}

// Fills A with the sums of g_i g_j / variance and b with the sums of g_i residual / variance at p,
// and returns chi-squared divided by the number of points. A and b are not divided, which is why
// iterate and at_optimum convert between the two scales. The model values and residuals are
// overwritten even if p is later rejected.
double LevMarqFit::evaluate(const BaseList<double>& p, Matrix<double>& A, BaseList<double> b) {
  calc_grad(gradient_, model_, p, varpars_, errors_, verbose_, work_, model_values_,
            lower_.vector(), upper_.vector());
  // calc_grad is handed model_values_ as well, so the model is evaluated after it, at p itself.
  model_(model_values_, p);
  model_valid_ = true;
  const std::size_t ndata = data_.size();
  for (std::size_t k = 0; k < ndata; k++) residuals_[k] = data_[k] - model_values_[k];

  const std::size_t nvar = varpars_.size();
  A.create(static_cast<long>(nvar), static_cast<long>(nvar));
  for (std::size_t i = 0; i < nvar; i++) {
    const double* const gi = gradient_.row_start(i);
    // Just the upper triangle is summed; the symmetric rest is copied below.
    for (std::size_t j = i; j < nvar; j++) {
      const double* const gj = gradient_.row_start(j);
      double sum = 0.0;
      for (std::size_t k = ndata; k--;) sum += gj[k] * (gi[k] / variances_[k]);
      A(i, j) = sum;
    }
    double sum = 0.0;
    for (std::size_t k = ndata; k--;) sum += (gi[k] / variances_[k]) * residuals_[k];
    b[i] = sum;
  }
  for (std::size_t i = 1; i < nvar; i++)
    for (std::size_t j = 0; j < i; j++) A(i, j) = A(j, i);

  double chi2 = 0.0;
  for (std::size_t k = ndata; k--;) chi2 += residuals_[k] * residuals_[k] / variances_[k];
  // A residual of 0.2 with variance 0.01 adds 4 to the sum; over 100 points it raises the result
  // by 0.04.
  return chi2 / static_cast<double>(ndata);
}

// Sorts the variable parameters into held and free at the current point, so it must be repeated
// whenever current_ or beta_ has changed. free_ lists positions in varpars_, not parameter
// numbers: of three, with the second held, it starts {0, 2} and nfree_ is 2.
std::size_t LevMarqFit::find_held() {
  nfree_ = 0;
  for (std::size_t k = 0; k < varpars_.size(); k++) {
    const double x = current_[varpars_[k]];
    // beta is minus half the gradient of chi-squared: beta_k <= 0 on a lower bound means
    // that chi-squared does not fall inwards.
    const bool on_lower = x <= lower_[k] && !(beta_[k] > 0.0);
    const bool on_upper = x >= upper_[k] && !(beta_[k] < 0.0);
    held_[k] = on_lower || on_upper;
    if (!held_[k]) free_[nfree_++] = k;
  }
  return nfree_;
}

// Factorises the curvature of the free parameters, plus damping if lambda is above zero, and
// returns false if it is not numerically positive definite. Indices a, b, c count free parameters,
// and the factor fills the leading nfree_ rows of factor_.
bool LevMarqFit::factorise(double lambda) {
  const std::size_t n = nfree_;
  double stiffest = 0.0;
  for (std::size_t i = 0; i < varpars_.size(); i++) {
    const double e = errors_[varpars_[i]];
    // Multiplying by the squared error step removes the parameter's unit, so curvatures of unlike
    // parameters can be compared.
    stiffest = std::fmax(stiffest, alpha_(i, i) * e * e);
  }
  if (lambda == 0.0) {
    // A parameter whose curvature, in units of its error step, is below 1e-20 of the
    // stiffest's changes the model by rounding only.
    for (std::size_t a = 0; a < n; a++) {
      const double e = errors_[varpars_[free_[a]]];
      if (!(alpha_(free_[a], free_[a]) * e * e > 1e-20 * stiffest)) return false;
    }
  } else {
    for (std::size_t a = 0; a < n; a++) {
      const std::size_t i = free_[a];
      const double e = errors_[varpars_[i]];
      // step_ serves as scratch for the damping. With stiffest 100, error step 0.1 and lambda
      // 0.01, the first term adds 0.01 * 100 / 0.01 = 100 to the diagonal. A parameter with no
      // curvature of its own is thus still damped.
      step_[a] = lambda * std::fmax(stiffest / (e * e), largest_[i]);
    }
  }
  // Cholesky, L in the lower triangle of factor_; a pivot that rounding has reduced below
  // 1e-13 of its diagonal element leaves no positive definite matrix.
  for (std::size_t a = 0; a < n; a++) {
    for (std::size_t b = 0; b <= a; b++) {
      double sum = alpha_(free_[a], free_[b]);
      if (a == b && lambda > 0.0) sum += step_[a];
      const double diagonal = sum;
      // For the matrix (4,2),(2,5) this gives L = (2,0),(1,2): 2/2 = 1, then 5 - 1 = 4 and its
      // root 2.
      for (std::size_t c = 0; c < b; c++) sum -= factor_(a, c) * factor_(b, c);
      if (a == b) {
        // The negated comparison also catches NaN and a diagonal of zero.
        if (!(sum > 1e-13 * diagonal) || !std::isfinite(sum)) return false;
        factor_(a, a) = std::sqrt(sum);
      } else {
        factor_(a, b) = sum / factor_(b, b);
      }
    }
  }
  return true;
}

// Solves L L^T step = beta over the free parameters; held ones keep the zero set first. factorise
// must have returned true just before. With L = (2,0),(1,2) and beta (8,10), the forward pass
// gives (4,3) and the backward pass (1.25,1.5).
void LevMarqFit::solve(BaseList<double> step) {
  const std::size_t n = nfree_;
  for (std::size_t k = 0; k < step.size(); k++) step[k] = 0.0;
  for (std::size_t a = 0; a < n; a++) {
    double sum = beta_[free_[a]];
    for (std::size_t c = 0; c < a; c++) sum -= factor_(a, c) * step[free_[c]];
    step[free_[a]] = sum / factor_(a, a);
  }
  for (std::size_t a = n; a--;) {
    double sum = step[free_[a]];
    // The indices are swapped to read the transpose out of the lower triangle.
    for (std::size_t c = a + 1; c < n; c++) sum -= factor_(c, a) * step[free_[c]];
    step[free_[a]] = sum / factor_(a, a);
  }
}

// The scale for changes in chi-squared: 1 when the noise is known, otherwise the chi-squared per
// point reached so far, which then stands for the noise variance.
double LevMarqFit::unit() const { return noise_known_ ? 1.0 : chi2_; }

// Tries one damped step. The return value is the trial's chi-squared even when the step was
// rejected, so the caller has to ask accepted().
double LevMarqFit::iterate() {
  const std::size_t nvar = varpars_.size();
  // The largest curvature met so far keeps the damping of a parameter from dropping when its
  // curvature does.
  for (std::size_t i = 0; i < nvar; i++) largest_[i] = std::fmax(largest_[i], alpha_(i, i));
  find_held();
  if (!factorise(lambda_)) throw SingularMatrix<double>("multiply_inv: matrix singular?", alpha_);
  solve(delta_);
  trial_ = current_;
  for (std::size_t k = 0; k < nvar; k++) {
    double& x = trial_[varpars_[k]];
    // A step over a bound stops on it. At x = 0.9 with delta 0.3 and upper bound 1, the step taken
    // is 0.1, and the predicted gain must be computed from that.
    x = std::fmin(std::fmax(x + delta_[k], lower_[k]), upper_[k]);
    delta_[k] = x - current_[varpars_[k]];  // the step taken
  }
  // The gain of the quadratic model, 2 delta . beta - delta . alpha delta, per point.
  double predicted = 0.0;
  for (std::size_t i = 0; i < nvar; i++) {
    double row = 0.0;
    for (std::size_t j = 0; j < nvar; j++) row += alpha_(i, j) * delta_[j];
    predicted += delta_[i] * (2.0 * beta_[i] - row);
  }
  predicted /= static_cast<double>(data_.size());
  if (verbose_) {
    detail::print_fit_list(std::cout, trial_) << " \t";
    if (verbose_ > 1) std::cout << lambda_ << " \t";
    std::cout.flush();
  }
  // Written to damped_ and step_, so alpha_ and beta_ still describe the current point if the
  // trial fails.
  const double trial_chi2 = evaluate(trial_, damped_, step_);
  // A trial chi-squared of NaN compares false and is rejected like a worse one.
  accepted_ = trial_chi2 < chi2_;
  if (accepted_) {
    // The gain against the quadratic model's: a step that gained much less than the model
    // promised was too long for it, and the next is damped more.
    const double rho = predicted > 0.0 ? (chi2_ - trial_chi2) / predicted : 1.0;
    // Between 0.25 and 0.75 the damping stays: a fall from 5 to 4 where 1.6 was predicted gives
    // 0.625.
    if (rho > 0.75)
      lambda_ *= 0.1;
    else if (rho < 0.25)
      lambda_ *= 4.0;
    // The old curvature ends up in damped_, which the next evaluate overwrites.
    alpha_.swap(damped_);
    beta_ = step_;
    current_ = trial_;
    chi2_ = trial_chi2;
  } else {
    // model_values_ now belongs to the rejected trial, so fit_values has to compute them again.
    model_valid_ = false;
    lambda_ *= 10.0;
  }
  return trial_chi2;
}

// Judges the current point by the undamped step to the minimum of the quadratic model, so a small
// step caused by heavy damping does not pass for convergence.
bool LevMarqFit::at_optimum(double stop) {
  degenerate_ = false;
  find_held();
  // With every variable parameter held on a bound no direction is left to improve.
  if (nfree_ == 0) return true;
  if (!factorise(0.0)) {
    degenerate_ = true;
    return false;
  }
  solve(step_);
  const double ndata = static_cast<double>(data_.size());
  const double u = unit();  // of chi-squared itself, not per point
  double gain = 0.0;
  bool rounding = true;
  for (std::size_t k = 0; k < varpars_.size(); k++) {
    // As alpha step = beta, the model's gain 2 step . beta - step . alpha step reduces to step .
    // beta, in total chi-squared.
    gain += step_[k] * beta_[k];
    const double x = current_[varpars_[k]];
    if (!(std::fabs(step_[k]) <= 1e-10 * std::fmax(std::fabs(x), errors_[varpars_[k]])))
      rounding = false;
  }
  if (rounding) return true;
  // Both limits must hold. With known noise, chi2_ 1.2, 50 points and stop 0.001, the second is
  // 0.06 and the first, 0.003, decides.
  if (!(gain <= 3e-3 * u && gain <= stop * std::fmax(chi2_ * ndata, u))) return false;
  // The slope along each free parameter, 2 |beta_i| sigma_i / unit with sigma_i^2 = unit
  // (alpha^-1)_ii, that diagonal element the squared norm of L^-1 e_i.
  for (std::size_t a = 0; a < nfree_; a++) {
    // delta_ is scratch here, since iterate solves for it afresh. The column of L^-1 starts at row
    // a because the elements above are zero. factor_ must still be the undamped one.
    double norm = 0.0;
    for (std::size_t b = a; b < nfree_; b++) {
      double sum = b == a ? 1.0 : 0.0;
      for (std::size_t c = a; c < b; c++) sum -= factor_(b, c) * delta_[c];
      delta_[b] = sum / factor_(b, b);
      norm += delta_[b] * delta_[b];
    }
    if (!(2.0 * std::fabs(beta_[free_[a]]) * std::sqrt(norm / u) <= 0.1)) return false;
  }
  return true;
}

double LevMarqFit::results(Matrix<double>& covariance, BaseList<double> parameters) {
  parameters.create(static_cast<long>(current_.size()));
  const std::size_t nvar = varpars_.size();
  find_held();
  if (nfree_ == nvar) {
    invert_curvature(covariance, alpha_);
  } else {
    // Parameters held on a bound are left out of the inversion, and their rows and columns of the
    // covariance stay zero. With the second of three held, a 2 by 2 block is inverted and spread
    // over rows and columns 0 and 2.
    Matrix<double> block(static_cast<long>(nfree_), static_cast<long>(nfree_)), inverse;
    for (std::size_t a = 0; a < nfree_; a++)
      for (std::size_t b = 0; b < nfree_; b++) block(a, b) = alpha_(free_[a], free_[b]);
    if (nfree_ > 0) {
      try {
        invert_curvature(inverse, block);
      } catch (const SingularMatrix<double>&) {
        // Reports the full curvature, whose indices match varpars_, in place of the smaller block.
        throw SingularMatrix<double>("inv: singular matrix", alpha_);
      }
    }
    covariance.create(static_cast<long>(nvar), static_cast<long>(nvar), 0.0);
    for (std::size_t a = 0; a < nfree_; a++)
      for (std::size_t b = 0; b < nfree_; b++) covariance(free_[a], free_[b]) = inverse(a, b);
  }
  parameters = current_;
  return chi2_;
}

BaseList<double> LevMarqFit::fit_values() {
  // The stored values are out of date after a rejected trial, when they belong to a point that was
  // not kept.
  if (!model_valid_) {
    model_(model_values_, current_);
    model_valid_ = true;
  }
  return model_values_;
}

void LevMarqFit::threads(int) { std::cerr << "WARNING: calc to LevMarqFit::threads ignored\n"; }

// initial_chi2 must be the value that the fitter's constructor gave. Without convergence the
// function returns normally with converged false, and the covariance is not written.
void fitdata(fit_result& result, Matrix<double>& covariance, BaseList<double> parameters,
             LevMarqFit& fitter, int verbosity, double initial_chi2, double stop, int itmax) {
  // Cleared before anything can throw, so an exception does not leave an earlier result marked as
  // converged.
  result.converged = false;
  result.iterations = 0;
  fitter.verbosity(verbosity);
  check_fit_controls(stop, itmax);
  if (verbosity) {
    std::cout << "Initial (normalised) chi^2: " << initial_chi2 << " (calculated on "
              << fitter.ndata() << " data points)\n";
    if (itmax > 1) {
      if (verbosity > 1)
        std::cout << "Stop parameter (fractional change in chi^2): " << stop << '\n'
                  << "Step  Parameters... lambda chi^2stop \n";
      else
        std::cout << "Step  Parameters... chi^2\n";
    }
  }
  // A fractional change is 0 when nothing changed, also at 0.
  const auto fraction = [](double from, double to) {
    return to == from ? 0.0 : (from - to) / from;
  };
  double prev = initial_chi2;
  for (int i = 0; i < itmax;) {
    result.iterations = static_cast<std::size_t>(++i);
    if (verbosity) std::cout << i << ": ";
    const double trial_chi2 = fitter.iterate();
    // Measured against the last accepted value, so a trial that was worse gives a negative
    // fraction.
    const double frac = fraction(prev, trial_chi2);
    if (verbosity) {
      std::cout << trial_chi2;
      if (verbosity > 1) std::cout << " (" << frac << ')';
      std::cout << std::endl;
    }
    if (fitter.accepted()) prev = trial_chi2;
    // Asked after a rejected step too, because the current point may already be the optimum.
    if (fitter.at_optimum(stop)) {
      result.value = fitter.results(covariance, parameters);
      result.converged = true;
      // A fall from 4 to 3.9 is 2.5% and ends above 2, so it warns; the same small gain ending at
      // 1.1 does not.
      if ((initial_chi2 - prev) / initial_chi2 < 0.05 && prev > 2.0)
        small_improvement_warning().raise();
      return;
    }
    // A curvature without an inverse where the steps gain nothing more: the parameters
    // that it does not depend on are for the caller to name.
    if (fitter.degenerate() && !(frac >= stop))
      throw SingularMatrix<double>("inv: singular matrix", fitter.curvature());
    // Leaves by the same path as an exhausted itmax: the best point is returned as not converged.
    if (fitter.stalled()) break;
  }
  result.value = prev;
  parameters = fitter.parameters();
}

void fitdata(fit_result& result, Matrix<double>& covariance, BaseList<double> parameters,
             const BaseFitFunction& model, const BaseList<double>& data, double noise, double stop,
             const BaseList<std::size_t>& varpars, const BaseList<double>& errors, int verbosity,
             int itmax) {
  // Checked before the fitter is built, because its constructor already evaluates the model.
  check_fit_controls(stop, itmax);
  double initial_chi2 = 0.0;
  LevMarqFit fitter(initial_chi2, parameters, model, data, varpars, noise, errors);
  fitdata(result, covariance, parameters, fitter, verbosity, initial_chi2, stop, itmax);
}

// Here errors precedes noise and both are lists of the same type, so the compiler cannot tell them
// apart if exchanged.
void fitdata(fit_result& result, Matrix<double>& covariance, BaseList<double> parameters,
             const BaseFitFunction& model, const BaseList<double>& data, double stop,
             const BaseList<std::size_t>& varpars, const BaseList<double>& errors,
             const BaseList<double>& noise, int verbosity, int itmax) {
  check_fit_controls(stop, itmax);
  double initial_chi2 = 0.0;
  LevMarqFit fitter(initial_chi2, parameters, model, data, varpars, errors, noise);
  fitdata(result, covariance, parameters, fitter, verbosity, initial_chi2, stop, itmax);
}

}  // namespace korvex
