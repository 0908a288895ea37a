// Vectors, spherical coordinates and their printing.
#include "korvex/NMR/Vec3"

#include <ostream>

#include "korvex/detail/angles.h"

namespace korvex {

// Converts between Cartesian vectors and spherical coordinates, with theta measured from the z
// axis and phi from x towards y, and rotates vectors by a 3 by 3 matrix. The rotate overloads all
// end in the three-argument one, which works on a copy of its input.
Vec3::Vec3(const spherical& s) {
  const double st = std::sin(s.theta);
  x = s.r * st * std::cos(s.phi);
  y = s.r * st * std::sin(s.phi);
  z = s.r * std::cos(s.theta);
}

double vector_angle(const Vec3& a, const Vec3& b) {
  return std::acos(dot(a, b) / (a.length() * b.length()));
}

std::ostream& operator<<(std::ostream& ostr, const Vec3& v) {
  return ostr << '(' << v.x << ", " << v.y << ", " << v.z << ')';
}

spherical::spherical(const Vec3& v) : r(v.length()) {
  // A zero vector has no direction and would divide by zero, so the angles are then left as
  // initialised.
  if (r != 0.0) {
    theta = std::acos(v.z / r);
    phi = std::atan2(v.y, v.x);
  }
}

std::ostream& operator<<(std::ostream& ostr, const spherical& s) {
  // Angles are held in radians and printed in degrees.
  return ostr << '(' << s.r << ", " << s.theta / detail::radians_per_degree << ", "
              << s.phi / detail::radians_per_degree << ')';
}

void rotate(Vec3& dest, const Vec3& v, const rotation_matrix& M) {
  const Vec3 source(v);  // dest may be v
  dest.x = M(0, 0) * source.x + M(0, 1) * source.y + M(0, 2) * source.z;
  dest.y = M(1, 0) * source.x + M(1, 1) * source.y + M(1, 2) * source.z;
  dest.z = M(2, 0) * source.x + M(2, 1) * source.y + M(2, 2) * source.z;
}

void rotate(Vec3& v, const rotation_matrix& M) { rotate(v, v, M); }

Vec3 rotate(const Vec3& v, const rotation_matrix& M) {
  Vec3 dest;
  rotate(dest, v, M);
  return dest;
}

}  // namespace korvex
