// convert/tensor_algebra.h: the converter's use of the library's tensors: decomposition of a
// Cartesian tensor and Cartesian matrices of tensors given by principal values and angles.
#ifndef CONVERT_TENSOR_ALGEBRA_H
#define CONVERT_TENSOR_ALGEBRA_H

#include <iosfwd>

#include "korvex/Matrix"
#include "korvex/NMR/Euler"

struct tensordesc;

// iso, aniso (zz - iso), asym and the Euler angles of the principal frame of a symmetric 3 x 3
// matrix in the Haeberlen convention, with the library's default Euler controller.
void decompose_tensor(double& iso, double& aniso, double& asym, korvex::Euler& orientation,
                      const korvex::Matrix<double>& A);

// The Cartesian matrix of the spherical tensor of ranks 0 and 2 built from iso, aniso, asym
// (Haeberlen) and rotated by the angles; its mean principal value is -iso / sqrt 3 and its
// anisotropy aniso sqrt(2/3).
korvex::Matrix<double> principal_matrix(double iso, double aniso, double asym,
                                        const korvex::Euler& orientation);
// The same for the traceless rank-2 tensor of (aniso, asym).
korvex::Matrix<double> traceless_matrix(double aniso, double asym,
                                        const korvex::Euler& orientation);

// The dipolar coupling constant (Hz) of two gyromagnetic ratios (rad s^-1 T^-1) at a distance
// in metres: -1.678404516885687e-42 gamma1 gamma2 / r^3.
double coupling_constant(double gamma1, double gamma2, double distance);

// "<letter> tensor in PAS:", "Tensor in MF:" and "Tensor in MF (direct):", each followed by
// the spherical tensor.
void print_tensor_diagnostics(std::ostream& ostr, char letter, const tensordesc& tensor);

#endif
