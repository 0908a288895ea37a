// The fitting entry points over parameter lists.
#include "korvex/constrained_fit"

#include "korvex/ConstrainedFunction"
#include "korvex/LevMarqFit"
#include "korvex/covariance"
#include "korvex/curvature"
#include "korvex/optim_interface"
#include "korvex/simplex"
#include "korvex/simplex_fit"

namespace korvex {

void fit_gradient(fit_result& result, Matrix<double>& covariance, BaseList<Parameter> parameters,
                  const BaseFitFunction& model, const BaseList<double>& data, double stop,
                  const BaseList<double>& noise, int verbose, int itmax) {
  ParameterStateGuard guard(parameters);
  optim_interface work(parameters, verbose, 0);
  const ConstrainedFitFunction function(model, parameters, verbose);
  fitdata(result, covariance, work.values, function, data, stop, work.free, work.errors, noise,
          verbose, itmax);
  work.copyback(parameters);
  guard.dismiss();
}

void fit_gradient(fit_result& result, Matrix<double>& covariance, BaseList<Parameter> parameters,
                  const BaseFitFunction& model, const BaseList<double>& data, double noise,
                  double stop, int verbose, int itmax) {
  ParameterStateGuard guard(parameters);
  optim_interface work(parameters, verbose, 0);
  const ConstrainedFitFunction function(model, parameters, verbose);
  fitdata(result, covariance, work.values, function, data, noise, stop, work.free, work.errors,
          verbose, itmax);
  work.copyback(parameters);
  guard.dismiss();
}

void fit_simplex(fit_result& result, Matrix<double>& covariance, BaseList<Parameter> parameters,
                 const BaseFitFunction& model, const BaseList<double>& data, double stop,
                 const BaseList<double>& noise, int verbose, int itmax) {
  ParameterStateGuard guard(parameters);
  optim_interface work(parameters, verbose, 0);
  const ConstrainedFitFunction function(model, parameters, verbose);
  simplex_fitdata(result, covariance, work.values, function, data, stop, work.free, work.errors,
                  noise, verbose, itmax);
  work.copyback(parameters);
  guard.dismiss();
}

void fit_simplex(fit_result& result, Matrix<double>& covariance, BaseList<Parameter> parameters,
                 const BaseFitFunction& model, const BaseList<double>& data, double noise,
                 double stop, int verbose, int itmax) {
  ParameterStateGuard guard(parameters);
  optim_interface work(parameters, verbose, 0);
  const ConstrainedFitFunction function(model, parameters, verbose);
  simplex_fitdata(result, covariance, work.values, function, data, noise, stop, work.free,
                  work.errors, verbose, itmax);
  work.copyback(parameters);
  guard.dismiss();
}

void minimise_simplex(fit_result& result, BaseList<Parameter> parameters,
                      const BaseMinFunction& objective, int verbose, int itmax, double stop) {
  ParameterStateGuard guard(parameters);
  optim_interface work(parameters, verbose, 0);
  const ConstrainedMinFunction function(objective, parameters, verbose);
  simplex_minimise(result, work.values, function, work.free, work.errors, stop, verbose, itmax);
  work.copyback(parameters);
  guard.dismiss();
}

void parameter_covariance(Matrix<double>& covariance, const BaseFitFunction& model,
                          BaseList<Parameter> parameters, const BaseList<double>& noise,
                          int verbose, int use_external) {
  const ParameterStateGuard guard(parameters);
  const optim_interface work(parameters, verbose, use_external);
  if (use_external) {
    korvex::covariance(covariance, model, work.values, work.free, work.errors, noise);
  } else {
    const ConstrainedFitFunction function(model, parameters, verbose);
    korvex::covariance(covariance, function, work.values, work.free, work.errors, noise);
  }
}

void parameter_curvature(Matrix<double>& curvature, const BaseFitFunction& model,
                         BaseList<Parameter> parameters, const BaseList<double>& noise, int verbose,
                         int use_external) {
  const ParameterStateGuard guard(parameters);
  const optim_interface work(parameters, verbose, use_external);
  if (use_external) {
    hessian(curvature, model, work.values, work.free, work.errors, noise, verbose);
  } else {
    const ConstrainedFitFunction function(model, parameters, verbose);
    hessian(curvature, function, work.values, work.free, work.errors, noise, verbose);
  }
}

}  // namespace korvex
