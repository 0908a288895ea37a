// Reorientation of the sites into a bond frame.
#include "convert/reorientation.h"

#include <iostream>

#include "convert/converter_exit.h"
#include "convert/list_items.h"
#include "korvex/Matrix"

namespace {

// Turns all sites into axes fixed by three chosen sites, then moves the midpoint of the first two
// to the origin. The frame is derived from the positions, so it has to be complete before the loop
// that overwrites them. Its two unit vectors give a third, and the resulting matrix turns
// positions and tensors alike. The midpoint is taken from the turned coordinates and therefore
// comes last.
constexpr double collinear_tolerance = 1e-9;

struct BondFrame {
  korvex::Vec3 s, p;
  double length;
};

// A length of 0 is the failure mark for both degenerate cases; s and p are not usable as a frame
// then.
BondFrame bond_frame(const SiteList& sites, std::size_t a, std::size_t b, std::size_t c) {
  BondFrame frame;
  frame.s = sites(a).position - sites(b).position;
  frame.length = frame.s.length();
  if (frame.length == 0.0) return frame;
  frame.s *= 1.0 / frame.length;
  const korvex::Vec3 w = sites(a).position - sites(c).position;
  // Removes from w its part along s: with s = (0, 1, 0) and w = (3, 4, 0) the dot product is 4,
  // which leaves p = (3, 0, 0) and a perpendicular length of 3.
  frame.p = w - frame.s * korvex::dot(frame.s, w);
  const double perpendicular = frame.p.length();
  // Nothing but rounding left of w: c lies on the line of a and b.
  if (!(perpendicular > collinear_tolerance * w.length())) {
    // The negated comparison also ends here when c coincides with a (0 > 0 is false) or a
    // coordinate is NaN.
    frame.length = 0.0;
    return frame;
  }
  frame.p *= 1.0 / perpendicular;
  return frame;
}

void rotate_tensor(std::optional<tensordesc>& tensor, const korvex::Matrix<double>& R,
                   bool quadrupole) {
  if (!tensor) return;
  // Computes R T R^T into a separate matrix, because each new element reads all nine old ones.
  korvex::Matrix<double> rotated(3, 3, 0.0);
  for (size_t i = 0; i < 3; i++)
    for (size_t j = 0; j < 3; j++) {
      double sum = 0.0;
      for (size_t k = 0; k < 3; k++)
        for (size_t l = 0; l < 3; l++) sum += R(i, k) * tensor->matrix(k, l) * R(j, l);
      rotated(i, j) = sum;
    }
  tensor->matrix = rotated;
  // The stored iso, aniso, asym and angles still describe the old axes until they are derived
  // again.
  tensor->update(quadrupole);
}

}  // namespace

void reorient_sites(SiteList& sites, std::size_t a, std::size_t b, std::size_t c,
                    int verbosity) {
  const BondFrame frame = bond_frame(sites, a, b, c);
  if (frame.length == 0.0) {
    std::cerr << "Orientation atoms are co-incident or collinear\n";
    throw ConverterExit(1);
  }
  // With s x p as the first row the axes are right-handed, (s x p) x s = p, so R is a proper
  // rotation and not a reflection.
  const korvex::Vec3 rows[3] = {korvex::cross(frame.s, frame.p), frame.s, frame.p};
  korvex::Matrix<double> R(3, 3);
  for (size_t i = 0; i < 3; i++) {
    R(i, 0) = rows[i].x;
    R(i, 1) = rows[i].y;
    R(i, 2) = rows[i].z;
  }
  if (verbosity >= 1) {
    std::cout << "Normalised internuclear vector: " << frame.s << " (length: " << frame.length
              << " A)\n";
    std::cout << "Perpendicular vector: " << frame.p
              << "  (dot product: " << korvex::dot(frame.p, frame.s) << ")\n";
    std::cout << "Rotation matrix\n";
    for (size_t i = 0; i < 3; i++)
      std::cout << R(i, 0) << "  " << R(i, 1) << "  " << R(i, 2) << '\n';
  }
  for (nucdesc& site : items(sites)) {
    const korvex::Vec3 v = site.position;
    site.position = korvex::Vec3(korvex::dot(rows[0], v), korvex::dot(rows[1], v),
                                 korvex::dot(rows[2], v));
    rotate_tensor(site.shielding, R, false);
    rotate_tensor(site.quadrupole, R, true);
  }
  const korvex::Vec3 midpoint = (sites(a).position + sites(b).position) * 0.5;
  for (nucdesc& site : items(sites)) site.position -= midpoint;
  if (verbosity >= 1) {
    // Derived afresh from the moved positions as a check: apart from rounding, s prints as (0, 1,
    // 0) and p as (0, 0, 1).
    const BondFrame rotated = bond_frame(sites, a, b, c);
    std::cout << "Rotated normalised internuclear vector: " << rotated.s << '\n';
    std::cout << "Rotated perpendicular vector: " << rotated.p << '\n';
  }
}
