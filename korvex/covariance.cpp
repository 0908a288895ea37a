// The covariance of a fit, with the diagnosis of a curvature matrix that cannot be inverted.
#include "korvex/covariance"

#include <iostream>

#include "korvex/Exceptions"
#include "korvex/LU"
#include "korvex/SingularMatrix"
#include "korvex/curvature"
#include "korvex/ostream_controller"

namespace korvex {

// Inverts the curvature matrix of a fit to get its covariance, refusing a matrix that is singular
// or nearly so. covariance builds the curvature with hessian and passes it to invert_curvature; if
// that throws a MatrixException, it names the suspect parameters on std::cerr and rethrows. dest
// is assigned only after the inverse has passed its test, so a failure leaves it as it was.
void invert_curvature(Matrix<double>& dest, const Matrix<double>& curvature) {
  constexpr double most_inflation = 1e12;
  Matrix<double> inverse;
  inv(inverse, curvature);
  for (std::size_t i = 0; i < inverse.rows(); i++) {
    // This product is 1 for a diagonal matrix and grows with correlation: unit diagonals with 0.6
    // off the diagonal give 1 / (1 - 0.36) = 1.5625.
    const double inflation = inverse(i, i) * curvature(i, i);
    // The negated form makes a NaN product fail too.
    if (!(inflation > 0.0 && inflation <= most_inflation))
      throw SingularMatrix<double>("inv: singular matrix", curvature);
  }
  dest = inverse;
}

void covariance(Matrix<double>& covariance, const BaseFitFunction& model,
                const BaseList<double>& parameters, const BaseList<std::size_t>& varpars,
                const BaseList<double>& errors, const BaseList<double>& noise) {
  Matrix<double> H;
  hessian(H, model, parameters, varpars, errors, noise, 0);
  try {
    invert_curvature(covariance, H);
  } catch (const MatrixException&) {
    std::cerr << "covariance: failed to invert Hessian matrix - function independent of one or "
                 "more parameters?\n";
    const int base = get_ostream_controller(std::cerr).indexbase;
    bool listed = false;
    for (std::size_t i = 0; i < H.rows(); i++) {
      // The diagonal element is a sum of squared derivatives over squared noise, so zero means the
      // model did not respond to that parameter. The index counts rows of H, that is positions
      // among the variable parameters, not in the full list.
      if (H(i, i) != 0.0) continue;
      if (!listed) std::cerr << "Suspect *variable* parameter(s):";
      listed = true;
      std::cerr << ' ' << static_cast<long>(i) + base;
    }
    if (listed) std::cerr << '\n';
    throw;
  }
}

}  // namespace korvex
