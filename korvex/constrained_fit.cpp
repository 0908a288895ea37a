// The fitting entry points over parameter lists.
#include "korvex/constrained_fit"

#include <limits>
#include <optional>

#include "korvex/BoundFunction"
#include "korvex/Exceptions"

#include "korvex/ConstrainedFunction"
#include "korvex/LevMarqFit"
#include "korvex/covariance"
#include "korvex/curvature"
#include "korvex/optim_interface"
#include "korvex/simplex"
#include "korvex/simplex_fit"

namespace korvex {

namespace {

// The Levenberg-Marquardt fit in external values, each bounded parameter within its bound.
void bounded_gradient_fit(fit_result& result, Matrix<double>& covariance,
                          BaseList<Parameter> parameters, const BaseFitFunction& model,
                          const BaseList<double>& data, double stop, const double* noise_level,
                          const BaseList<double>* noise, int verbose, int itmax,
                          bool noise_known) {
  // Written as a negation so that a NaN stop is refused as well; the end values 0 and 1 are not
  // accepted either.
  if (itmax < 0 || !(stop > 0.0 && stop < 1.0)) throw InvalidParameter("fitdata");
  // The guard is dismissed only as the last step, after copyback, so a throw anywhere in between
  // destroys it while it is still armed.
  ParameterStateGuard guard(parameters);
  // The final 1 asks for external values, the same choice that use_external makes in
  // parameter_covariance. The model can then be called without a wrapper, and the limits below
  // apply to the values as they stand.
  optim_interface work(parameters, verbose, 1);
  const std::size_t n = parameters.size();
  // There is one entry per parameter, whether free or not. Infinity stands for no limit, so a
  // parameter with only a lower bound of 0 ends up with the range 0 to +infinity.
  List<double> lower(n, -std::numeric_limits<double>::infinity());
  List<double> upper(n, std::numeric_limits<double>::infinity());
  for (std::size_t i = 0; i < n; i++) {
    const BaseBoundFunction* bound = parameters[i].bound();
    // The class of the bound decides which limits are filled in. A null bound fails every cast and
    // the final test too, so both of its limits stay infinite.
    if (const auto* both = dynamic_cast<const LowerUpperBoundFunction*>(bound)) {
      lower[i] = both->lower();
      upper[i] = both->upper();
    } else if (const auto* low = dynamic_cast<const LowerBoundFunction*>(bound)) {
      lower[i] = low->lower();
    } else if (const auto* high = dynamic_cast<const UpperBoundFunction*>(bound)) {
      upper[i] = high->upper();
    } else if (bound) {
      // The limits of any other class cannot be read here, so the fit is refused rather than run
      // with the bound ignored.
      throw InvalidParameter("fit_gradient: bound of unknown form");
    }
  }
  double initial_chi2 = 0.0;
  // The optional delays construction until the form of the noise is known, as the two constructors
  // take different arguments.
  std::optional<LevMarqFit> fitter;
  // Exactly one of noise and noise_level is non-null, as both fit_gradient overloads ensure; the
  // else branch dereferences noise_level without a test.
  if (noise)
    fitter.emplace(initial_chi2, work.values, model, data, work.free, work.errors, *noise, &lower,
                   &upper);
  else
    fitter.emplace(initial_chi2, work.values, model, data, work.free, *noise_level, work.errors,
                   &lower, &upper);
  fitter->noise_known(noise_known);
  fitdata(result, covariance, work.values, *fitter, verbose, initial_chi2, stop, itmax);
  work.copyback(parameters);
  guard.dismiss();
}

}  // namespace

void fit_gradient(fit_result& result, Matrix<double>& covariance, BaseList<Parameter> parameters,
                  const BaseFitFunction& model, const BaseList<double>& data, double stop,
                  const BaseList<double>& noise, int verbose, int itmax, bool noise_known) {
  // The null pointer stands for the single noise level, so the list with a noise value per data
  // point is used.
  bounded_gradient_fit(result, covariance, parameters, model, data, stop, nullptr, &noise, verbose,
                       itmax, noise_known);
}

// Here noise comes before stop, the reverse of the list overload. Both are doubles, so exchanged
// arguments would still compile.
void fit_gradient(fit_result& result, Matrix<double>& covariance, BaseList<Parameter> parameters,
                  const BaseFitFunction& model, const BaseList<double>& data, double noise,
                  double stop, int verbose, int itmax) {
  // The final true fixes the noise as known, a choice the list overload leaves to its caller.
  bounded_gradient_fit(result, covariance, parameters, model, data, stop, &noise, nullptr, verbose,
                       itmax, true);
}

void fit_simplex(fit_result& result, Matrix<double>& covariance, BaseList<Parameter> parameters,
                 const BaseFitFunction& model, const BaseList<double>& data, double stop,
                 const BaseList<double>& noise, int verbose, int itmax) {
  ParameterStateGuard guard(parameters);
  // The final 0 is where the simplex fits differ from the gradient fit, which passes 1: the search
  // does not run on external values, so the model has to be reached through
  // ConstrainedFitFunction.
  optim_interface work(parameters, verbose, 0);
  const ConstrainedFitFunction function(model, parameters, verbose);
  simplex_fitdata(result, covariance, work.values, function, data, stop, work.free, work.errors,
                  noise, verbose, itmax);
  // Reached only when the fit has returned normally, so results of a failed fit are not copied
  // into the parameters.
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
  // Plays the part ConstrainedFitFunction has in the fits, for an objective that is minimised
  // directly without data or noise.
  const ConstrainedMinFunction function(objective, parameters, verbose);
  simplex_minimise(result, work.values, function, work.free, work.errors, stop, verbose, itmax);
  work.copyback(parameters);
  guard.dismiss();
}

void parameter_covariance(Matrix<double>& covariance, const BaseFitFunction& model,
                          BaseList<Parameter> parameters, const BaseList<double>& noise,
                          int verbose, int use_external) {
  // Unlike in the fits, the guard is not dismissed and nothing is copied back, so it is still
  // armed when it is destroyed on success as well as on a throw.
  const ParameterStateGuard guard(parameters);
  const optim_interface work(parameters, verbose, use_external);
  if (use_external) {
    // The qualified name is needed because the parameter called covariance hides the function
    // within this body.
    korvex::covariance(covariance, model, work.values, work.free, work.errors, noise);
  } else {
    // Without external values the derivatives are taken through the wrapper, so the resulting
    // matrix refers to the values held in work and not to the external ones.
    const ConstrainedFitFunction function(model, parameters, verbose);
    korvex::covariance(covariance, function, work.values, work.free, work.errors, noise);
  }
}

void parameter_curvature(Matrix<double>& curvature, const BaseFitFunction& model,
                         BaseList<Parameter> parameters, const BaseList<double>& noise, int verbose,
                         int use_external) {
  const ParameterStateGuard guard(parameters);
  const optim_interface work(parameters, verbose, use_external);
  // The function differentiated must fit the kind of values in work: the bare model for external
  // values, the wrapped one otherwise. Mixing them would evaluate the model at the wrong point.
  if (use_external) {
    hessian(curvature, model, work.values, work.free, work.errors, noise, verbose);
  } else {
    const ConstrainedFitFunction function(model, parameters, verbose);
    hessian(curvature, function, work.values, work.free, work.errors, noise, verbose);
  }
}

}  // namespace korvex
