// Finite-difference derivatives and the curvature matrix of a fit.
#include "korvex/curvature"

#include <iostream>

#include "korvex/Exceptions"
#include "korvex/ScratchList"
#include "korvex/detail/fit_printing.h"

namespace korvex {

// Differentiates a model numerically with respect to each variable parameter and combines the
// derivatives into the curvature matrix of a fit. hessian lends calc_grad two buffers, gets back G
// with one row per variable parameter and one column per data point, and sums products of its rows
// weighted by 1 / noise squared. The shorter calc_grad forwards to the longer one with null
// limits, meaning none.
void calc_grad(Matrix<double>& G, const BaseFitFunction& model, const BaseList<double>& parameters,
               const BaseList<std::size_t>& varpars, const BaseList<double>& errors, int verbosity,
               BaseList<double> work, BaseList<double> model_scratch) {
  calc_grad(G, model, parameters, varpars, errors, verbosity, work, model_scratch, nullptr,
            nullptr);
}

void calc_grad(Matrix<double>& G, const BaseFitFunction& model, const BaseList<double>& parameters,
               const BaseList<std::size_t>& varpars, const BaseList<double>& errors, int verbosity,
               BaseList<double> work, BaseList<double> model_scratch, const double* lower,
               const double* upper) {
  const std::size_t npars = parameters.size();
  if (errors.size() != npars) throw Mismatch("calc_grad: parameters/errors");
  if (work.size() != npars) throw Mismatch("calc_grad: parameters/work list");
  detail::check_varpars("calc_grad", varpars, npars);
  const std::size_t nvar = varpars.size();
  // The length of the scratch list alone tells how many data points there are.
  const std::size_t ndata = model_scratch.size();
  G.create(static_cast<long>(nvar), static_cast<long>(ndata));
  for (std::size_t k = nvar; k--;) {
    const std::size_t j = varpars[k];
    // Resets all parameters, undoing the step that the previous pass left in another element.
    work = parameters;
    // The step is one hundredth of the parameter's error, so the error must not be zero or width
    // would be zero too. A value of 5 with error 2 is evaluated at 4.98 and 5.02, giving a width
    // of 0.04.
    const double delta = 0.01 * errors[j];
    double below = parameters[j] - delta, above = parameters[j] + delta;
    // The limits are indexed by k, the position in varpars, and not by j. A parameter sitting on a
    // limit gets a one-sided difference: 5 with an upper limit of 5 uses 4.98 and 5, and width
    // shrinks to 0.02 to match.
    if (lower && below < lower[k]) below = lower[k];
    if (upper && above > upper[k]) above = upper[k];
    work[j] = below;
    model(model_scratch, work);
    work[j] = above;
    // The row of G first holds the model's values at the upper point and is then overwritten with
    // the differences, which saves a third buffer.
    BaseList<double> row = G.row(k);
    model(row, work);
    const double width = above - below;
    for (std::size_t i = 0; i < ndata; i++) row[i] = (row[i] - model_scratch[i]) / width;
    if (verbosity > 2) {
      std::cout << "Gradient " << j << ": ";
      detail::print_fit_list(std::cout, row) << '\n';
    }
  }
}

void hessian(Matrix<double>& H, const BaseFitFunction& model, const BaseList<double>& parameters,
             const BaseList<std::size_t>& varpars, const BaseList<double>& errors,
             const BaseList<double>& noise, int verbosity) {
  const std::size_t ndata = noise.size();
  ScratchList<double, 96> work(static_cast<long>(parameters.size()));
  ScratchList<double, 96> scratch(static_cast<long>(ndata));
  Matrix<double> G;
  calc_grad(G, model, parameters, varpars, errors, verbosity, work, scratch);
  // calc_grad has finished with scratch, so it is reused for the squared noise. These are divisors
  // below, so noise values must be non-zero.
  for (std::size_t k = 0; k < ndata; k++) scratch[k] = noise[k] * noise[k];
  const std::size_t nvar = varpars.size();
  H.create(static_cast<long>(nvar), static_cast<long>(nvar));
  for (std::size_t i = 0; i < nvar; i++) {
    const double* const gi = G.row_start(i);
    // The matrix is symmetric, so only j >= i is summed and the value is stored twice. A gradient
    // row 2, 4 with noise 1, 2 gives the diagonal element 4 / 1 + 16 / 4 = 8.
    for (std::size_t j = i; j < nvar; j++) {
      const double* const gj = G.row_start(j);
      double sum = 0.0;
      for (std::size_t k = ndata; k--;) sum += gi[k] * gj[k] / scratch[k];
      H(i, j) = sum;
      H(j, i) = sum;
    }
  }
}

}  // namespace korvex
