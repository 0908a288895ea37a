// The simplex fit: the chi-squared minimised, then the covariance from the curvature.
#include "korvex/simplex_fit"

#include <exception>

#include "korvex/List"
#include "korvex/chi2func"
#include "korvex/covariance"
#include "korvex/curvature"
#include "korvex/simplex"

namespace korvex {

Warning<Failed>& simplex_covariance_warning() {
  static StaticWarning<Warning<Failed>> warning(
      "calculation of covariance matrix failed (badly defined problem?)", &warning_root, 3);
  return *warning;
}

void simplex_fitdata(fit_result& result, Matrix<double>& covariance, BaseList<double> parameters,
                     const BaseFitFunction& model, const BaseList<double>& data, double ftol,
                     const BaseList<std::size_t>& varpars, const BaseList<double>& steps,
                     const BaseList<double>& noise, int verbosity, int itmax) {
  const chi2func objective(model, data, noise);
  simplex_minimise(result, parameters, objective, varpars, steps, ftol, verbosity, itmax);
  result.value /= static_cast<double>(data.size());
  try {
    Matrix<double> curvature;
    hessian(curvature, model, parameters, varpars, steps, noise, 0);
    invert_curvature(covariance, curvature);
  } catch (const std::exception&) {
    // Every error of the library is a standard exception too; anything else the model
    // throws is not the curvature's to handle and goes on up.
    covariance.kill();
    simplex_covariance_warning().raise();
  }
}

void simplex_fitdata(fit_result& result, Matrix<double>& covariance, BaseList<double> parameters,
                     const BaseFitFunction& model, const BaseList<double>& data, double noise,
                     double ftol, const BaseList<std::size_t>& varpars,
                     const BaseList<double>& steps, int verbosity, int itmax) {
  const List<double> noises(static_cast<long>(data.size()), noise);
  simplex_fitdata(result, covariance, parameters, model, data, ftol, varpars, steps, noises,
                  verbosity, itmax);
}

}  // namespace korvex
