// The rotor harmonics: every call gives exactly what the mathematics library gives for that
// phase, whether the phase is new, kept from before (found in the order the phases came or
// not), pushed out of the table by others or asked for with more orders than kept.
#include "korvex/NMR/rotor_harmonics"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>

namespace korvex {
namespace rotor_harmonics_test {

void expect_fresh(const BaseList<complex>& z, double phi) {
  for (std::size_t m = 1; m <= z.size(); m++) {
    const double angle = double(m) * phi;
    EXPECT_EQ(z[m - 1], complex(std::cos(angle), -std::sin(angle))) << "phi " << phi << " m " << m;
  }
}

TEST(RotorHarmonics, EqualToAFreshComputation) {
  complex storage[6];
  // One rotor period in 100 steps twice over, then 5000 phases (far more than kept), then the
  // first period again with each number of orders, fewer and more than kept.
  for (int pass = 0; pass < 2; pass++)
    for (int s = 0; s < 100; s++) {
      const double phi = 0.3 + 6.283185307179586 * (s + 0.5) / 100.0;
      BaseList<complex> z(2, storage);
      rotor_harmonics(z, phi);
      expect_fresh(z, phi);
    }
  for (int s = 0; s < 5000; s++) {
    const double phi = -40.0 + 0.0173 * s;
    BaseList<complex> z(1 + s % rotor_harmonics_kept, storage);
    rotor_harmonics(z, phi);
    expect_fresh(z, phi);
  }
  for (long orders = 1; orders <= 6; orders++)
    for (int s = 0; s < 100; s++) {
      const double phi = 0.3 + 6.283185307179586 * (s + 0.5) / 100.0;
      BaseList<complex> z(orders, storage);
      rotor_harmonics(z, phi);
      expect_fresh(z, phi);
    }
  // Blocks in turn asking for the steps of a period in order, one of them backwards, and one
  // with more orders than the phases were kept with.
  for (int block = 0; block < 4; block++)
    for (int s = 0; s < 100; s++) {
      const int step = block == 2 ? 99 - s : s;
      const double phi = 1.1 + 6.283185307179586 * (step + 0.5) / 100.0;
      BaseList<complex> z(block == 3 ? 3 : 2, storage);
      rotor_harmonics(z, phi);
      expect_fresh(z, phi);
    }
  rotor_harmonics(BaseList<complex>(), 1.0);  // no orders: nothing to write
}

}  // namespace rotor_harmonics_test
}  // namespace korvex
