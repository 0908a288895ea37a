// The converter's tensor operations, through the library's spherical tensors.
#include "convert/tensor_algebra.h"

#include <ostream>

#include "convert/site_records.h"
#include "korvex/NMR/Tensor"
#include "korvex/NMR/tensor_conventions"

// Translates between the converter's principal values with Euler angles and the library's
// spherical tensors. The builders set up a tensor in its principal frame, rotate it and convert it
// to a Cartesian matrix; decomposition goes the opposite way. The two directions use different
// scales, so a caller that decomposes a built matrix must rescale iso and aniso itself.
void decompose_tensor(double& iso, double& aniso, double& asym, korvex::Euler& orientation,
                      const korvex::Matrix<double>& A) {
  korvex::cartesian_to_principal(iso, aniso, asym, orientation, A, 0,
                                 korvex::default_euler_controller, false);
}

korvex::Matrix<double> principal_matrix(double iso, double aniso, double asym,
                                        const korvex::Euler& orientation) {
  return korvex::tensor_to_matrix(
      korvex::rotate(korvex::spatial_tensor(0, iso, aniso, asym), orientation));
}

korvex::Matrix<double> traceless_matrix(double aniso, double asym,
                                        const korvex::Euler& orientation) {
  // Without an iso argument no isotropic part enters the tensor.
  return korvex::tensor_to_matrix(
      korvex::rotate(korvex::spatial_tensor(0, aniso, asym), orientation));
}

double coupling_constant(double gamma1, double gamma2, double distance) {
  return korvex::dipolar_coupling(gamma1, gamma2, distance);
}

void print_tensor_diagnostics(std::ostream& ostr, char letter, const tensordesc& tensor) {
  const korvex::Tensor<korvex::complex> pas =
      korvex::spatial_tensor(0, tensor.iso, tensor.aniso, tensor.asym);
  ostr << letter << " tensor in PAS:\n" << pas;
  // The two MF outputs have separate sources, the derived fields here and the stored matrix below,
  // so comparing them shows whether the fields belong to the matrix.
  ostr << "Tensor in MF:\n" << korvex::rotate(pas, tensor.orientation);
  ostr << "Tensor in MF (direct):\n" << korvex::Tensor<korvex::complex>(tensor.matrix);
}
