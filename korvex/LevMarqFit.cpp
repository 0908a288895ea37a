// The Levenberg-Marquardt fitter and its iteration driver.
#include "korvex/LevMarqFit"

#include <cmath>
#include <iostream>

#include "korvex/Exceptions"
#include "korvex/LU"
#include "korvex/covariance"
#include "korvex/curvature"
#include "korvex/detail/fit_printing.h"

namespace korvex {

namespace {

void check_fit_controls(double stop, int itmax) {
  if (itmax < 0 || !(stop > 0.0 && stop < 1.0)) throw InvalidParameter("fitdata");
}

}  // namespace

BaseWarning& levmarq_warning_root() {
  static StaticWarning<BaseWarning> root(1);
  return *root;
}

Warning<Failed>& small_improvement_warning() {
  static StaticWarning<Warning<Failed>> warning(
      "Small (<5%) improvement in chi^2 observed. Fitting against relatively large non-fitted "
      "background without increasing convergence tolerance or masking out non-fitted regions "
      "will introduce inaccuracies.",
      &levmarq_warning_root(), 3);
  return *warning;
}

LevMarqFit::LevMarqFit(double& initial_chi2, const BaseList<double>& parameters,
                       const BaseFitFunction& model, const BaseList<double>& data,
                       const BaseList<std::size_t>& varpars, double noise,
                       const BaseList<double>& errors)
    : model_(model),
      data_(data),
      varpars_(varpars),
      errors_(errors),
      current_(parameters),
      variances_(static_cast<long>(data.size()), noise * noise) {
  initialise(initial_chi2);
}

LevMarqFit::LevMarqFit(double& initial_chi2, const BaseList<double>& parameters,
                       const BaseFitFunction& model, const BaseList<double>& data,
                       const BaseList<std::size_t>& varpars, const BaseList<double>& errors,
                       const BaseList<double>& noise)
    : model_(model), data_(data), varpars_(varpars), errors_(errors), current_(parameters) {
  if (noise.size() != data.size()) throw Mismatch("fitdata");
  variances_.create(static_cast<long>(noise.size()));
  for (std::size_t k = 0; k < noise.size(); k++) variances_[k] = noise[k] * noise[k];
  initialise(initial_chi2);
}

void LevMarqFit::initialise(double& initial_chi2) {
  const std::size_t nvar = varpars_.size();
  const std::size_t npars = current_.size();
  const std::size_t ndata = data_.size();
  if (nvar == 0 || npars < nvar) throw InvalidParameter("fitdata");
  if (nvar > ndata) throw Failed("fitdata");
  if (errors_.size() != npars)
    throw Mismatch("fitdata: number of parameters doesn't match number of error steps");
  detail::check_varpars("fitdata", varpars_, npars);
  for (std::size_t k = ndata; k--;)
    if (variances_[k] == 0.0)
      throw InvalidParameter("fitdata: noise vector contains zero or negative elements");

  lambda_ = initial_lambda;
  floored_ = false;
  verbose_ = 1;
  model_valid_ = false;
  trial_.create(static_cast<long>(npars));
  work_.create(static_cast<long>(npars));
  store_.create(static_cast<long>(2 * ndata));
  model_values_.create(static_cast<long>(ndata), store_.vector());
  residuals_.create(static_cast<long>(ndata), store_.vector() + ndata);
  beta_.create(static_cast<long>(nvar));
  delta_.create(static_cast<long>(nvar));
  largest_.create(static_cast<long>(nvar));
  for (std::size_t i = 0; i < nvar; i++) largest_[i] = 0.0;
  damped_.create(static_cast<long>(nvar), static_cast<long>(nvar));
  for (std::size_t k = 0; k < nvar; k++)
    if (errors_[varpars_[k]] == 0.0) throw InvalidParameter("LevMarqFit: error must not be zero");

  chi2_ = evaluate(current_, alpha_, beta_);
  initial_chi2 = chi2_;
}

double LevMarqFit::evaluate(const BaseList<double>& p, Matrix<double>& A, BaseList<double> b) {
  calc_grad(gradient_, model_, p, varpars_, errors_, verbose_, work_, model_values_);
  model_(model_values_, p);
  model_valid_ = true;
  const std::size_t ndata = data_.size();
  for (std::size_t k = 0; k < ndata; k++) residuals_[k] = data_[k] - model_values_[k];

  const std::size_t nvar = varpars_.size();
  A.create(static_cast<long>(nvar), static_cast<long>(nvar));
  for (std::size_t i = 0; i < nvar; i++) {
    const double* const gi = gradient_.row_start(i);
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
  return chi2 / static_cast<double>(ndata);
}

double LevMarqFit::iterate() {
  const std::size_t nvar = varpars_.size();
  damped_ = alpha_;
  for (std::size_t i = 0; i < nvar; i++) largest_[i] = std::fmax(largest_[i], alpha_(i, i));
  if (floored_) {
    double stiffest = 0.0;
    for (std::size_t i = 0; i < nvar; i++) {
      const double e = errors_[varpars_[i]];
      stiffest = std::fmax(stiffest, alpha_(i, i) * e * e);
    }
    for (std::size_t i = 0; i < nvar; i++) {
      const double e = errors_[varpars_[i]];
      damped_(i, i) += lambda_ * std::fmax(stiffest / (e * e), largest_[i]);
    }
  } else {
    for (std::size_t i = 0; i < nvar; i++) damped_(i, i) *= 1.0 + lambda_;
  }
  delta_ = beta_;
  multiply_inv_ip(damped_, delta_);
  trial_ = current_;
  for (std::size_t k = 0; k < nvar; k++) trial_[varpars_[k]] += delta_[k];
  if (verbose_) {
    detail::print_fit_list(std::cout, trial_) << " \t";
    if (verbose_ > 1) std::cout << lambda_ << " \t";
    std::cout.flush();
  }
  const double trial_chi2 = evaluate(trial_, damped_, delta_);
  if (trial_chi2 < chi2_) {
    lambda_ *= 0.1;
    alpha_.swap(damped_);
    beta_ = delta_;
    current_ = trial_;
    chi2_ = trial_chi2;
  } else {
    model_valid_ = false;
    lambda_ *= 10.0;
  }
  return trial_chi2;
}

double LevMarqFit::results(Matrix<double>& covariance, BaseList<double> parameters) {
  parameters.create(static_cast<long>(current_.size()));
  invert_curvature(covariance, alpha_);
  parameters = current_;
  return chi2_;
}

BaseList<double> LevMarqFit::fit_values() {
  if (!model_valid_) {
    model_(model_values_, current_);
    model_valid_ = true;
  }
  return model_values_;
}

void LevMarqFit::threads(int) { std::cerr << "WARNING: calc to LevMarqFit::threads ignored\n"; }

void fitdata(fit_result& result, Matrix<double>& covariance, BaseList<double> parameters,
             LevMarqFit& fitter, int verbosity, double initial_chi2, double stop, int itmax) {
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
  const auto converge = [&](double chi2) {
    result.value = fitter.results(covariance, parameters);
    result.converged = true;
    if ((initial_chi2 - chi2) / initial_chi2 < 0.05 && chi2 > 2.0)
      small_improvement_warning().raise();
  };
  double prev = initial_chi2;
  // The chi-squared where the damping was last restarted, if it was.
  bool restarted = false;
  double restart_chi2 = 0.0;
  for (int i = 0; i < itmax;) {
    result.iterations = static_cast<std::size_t>(++i);
    if (verbosity) std::cout << i << ": ";
    const double damping = fitter.lambda();
    const double trial_chi2 = fitter.iterate();
    const double frac = fraction(prev, trial_chi2);
    if (verbosity) {
      std::cout << trial_chi2;
      if (verbosity > 1) std::cout << " (" << frac << ')';
      std::cout << std::endl;
    }
    if (!(trial_chi2 <= prev)) continue;
    // lambda moves by factors of 10: below twice the start it is at most the start.
    const bool short_by_damping = damping > 2.0 * LevMarqFit::initial_lambda;
    if (frac < stop && short_by_damping &&
        !(restarted && fraction(restart_chi2, trial_chi2) < stop)) {
      restarted = true;
      restart_chi2 = trial_chi2;
      fitter.restart_damping();
      prev = trial_chi2;
      continue;
    }
    if (frac < stop) {
      converge(trial_chi2);
      return;
    }
    prev = trial_chi2;
  }
  if (restarted && fraction(restart_chi2, prev) < stop) {
    // Nothing gained since the restart: the fit had converged where it was.
    converge(prev);
    return;
  }
  result.value = prev;
  parameters = fitter.parameters();
}

void fitdata(fit_result& result, Matrix<double>& covariance, BaseList<double> parameters,
             const BaseFitFunction& model, const BaseList<double>& data, double noise, double stop,
             const BaseList<std::size_t>& varpars, const BaseList<double>& errors, int verbosity,
             int itmax) {
  check_fit_controls(stop, itmax);
  double initial_chi2 = 0.0;
  LevMarqFit fitter(initial_chi2, parameters, model, data, varpars, noise, errors);
  fitdata(result, covariance, parameters, fitter, verbosity, initial_chi2, stop, itmax);
}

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
