// The spinning many-proton case of bench/many_spin_mas at 4 and 6 spins: the FID as the
// build before the LAPACK eigensolver and the matrix-product changes computed it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/sim/driver/helix_testing.h"

namespace korvex {
namespace QarvelManySpin_test {

using point = std::complex<double>;

// The par block of bench/many_spin_mas: 10 kHz, gamma_angles 10, np 256, sw 100 kHz.
const char* const bench_par =
    "par {\n  np 256\n  sw 100000\n  crystal_file set\n  spin_rate 10000\n  gamma_angles 10\n"
    "  start_operator Fx\n  detect_operator F+\n}\n";

struct Reference {
  std::size_t spins;
  point points[16];  // FID points 0, 16, ..., 240
};

// Written by the build of commit f9abc1b (20 orientations of the spiral set).
const Reference references[] = {
    {4,
     {{16.000000000000174, -6.1836142124774662e-18}, {2.2617181687657557, 0.067094620829245721},
      {-3.2041043097216981, -0.19026908039810803}, {-0.76041933808971418, -0.067833511966118212},
      {2.4014485628062201, 0.28621937594448399}, {-3.7034359264149419, -0.5532178869515666},
      {-5.6553177911320134, -1.0170631679268189}, {-4.9131560249654962, -1.0348628479110196},
      {1.7726076958956023, 0.42862934876056752}, {0.65591408090792014, 0.17934919725050075},
      {-1.8295617361112411, -0.55907383556550905}, {-0.08210776635669724, -0.027777890674770052},
      {4.926710890705384, 1.831287766989355}, {4.7361642110679627, 1.9221555035084708},
      {0.27717198116430058, 0.12218269483084712}, {-1.1736138501618592, -0.55948339924331769}}},
    {6,
     {{96.000000000004022, -4.3550965305946654e-17}, {15.260334771624231, 0.45270290055233237},
      {-12.868130793076752, -0.76414722360835341}, {-5.075233002281764, -0.45273819501926382},
      {8.1473233760281261, 0.9710479951264781}, {1.5448653032049724, 0.23077140677665248},
      {-7.5124132225561704, -1.3510467621997335}, {0.620756170032012, 0.13075047784462265},
      {7.6803289220450113, 1.8571590272043046}, {-9.5734113303328545, -2.6176959559518593},
      {-53.330593634845513, -16.29665670631854}, {-10.377854861834157, -3.5109336251878109},
      {6.0468267203309791, 2.247641488951273}, {5.6883792983651036, 2.3086086307594211},
      {-3.567381886834931, -1.5725699639415389}, {-2.2050349022262212, -1.0511808653021943}}},
};

TEST(QarvelManySpin, HelixFidsAsTheEarlierBuild) {
  for (const Reference& r : references) {
    const testing::run_output out = testing::run_fid(
        testing::helix(r.spins, true) + bench_par, {}, {{"set.cry", testing::spiral_set(20)}});
    const std::string name = std::to_string(r.spins) + " spins";
    ASSERT_EQ(out.run.status, 0) << name << out.run.err;
    ASSERT_EQ(out.fid.size(), 256u) << name;
    double largest = 0.0;
    for (const point& p : r.points) largest = std::max(largest, std::abs(p));
    std::string listing;
    for (std::size_t k = 0; k < 16; k++) {
      const point p = out.fid[16 * k];
      char text[80];
      std::snprintf(text, sizeof text, "{%.17g, %.17g}, ", p.real(), p.imag());
      listing += text;
      EXPECT_LE(std::abs(p - r.points[k]), 1e-10 * largest) << name << " point " << 16 * k;
    }
    // The points of this build, to compare by eye on failure.
    if (::testing::Test::HasFailure()) ADD_FAILURE() << name << ": " << listing;
  }
}

}  // namespace QarvelManySpin_test
}  // namespace korvex
