/*
 * Checks RotorInfo, which holds reduced Wigner elements for a rotor angle up to a chosen rank,
 * against wigner_d and wigner_D_matrix computed directly. Element tests compare bit for bit where
 * they can, so the library must go through the same arithmetic. Near the magic angle the rank 2
 * centre element is a special case, replaced by an exact zero.
 */
#include "korvex/NMR/RotorInfo"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "korvex/NMR/wigner"
#include "spinning_testing.h"

namespace rotorinfo_test {

using namespace korvex;
using spinning_testing::expect_refusal;

TEST(RotorInfo, DfactorsAreReducedWignerElements) {
  struct Case {
    const char* name;
    int rank;
    double angle;
  };
  const Case cases[] = {{"rank 1", 1, 0.3}, {"rank 2 magic", 2, magic_angle},
                        {"rank 4", 4, 1.2}, {"rank 2 at 90 degrees", 2, 1.5707963267948966}};
  for (const Case& c : cases) {
    const RotorInfo info(c.rank, c.angle);
    ASSERT_EQ(info.rank(), c.rank) << c.name;
    for (int l = 0; l <= c.rank; l++)
      for (int m = -l; m <= l; m++) {
        // At the magic angle (3cos²θ-1)/2 vanishes, but rounding can leave a tiny residue in
        // wigner_d. The class stores an exact 0.0 there, so the exact comparison below needs the
        // same substitution.
        const double expected = (info.ismagic() && l == 2 && m == 0) ? 0.0 : wigner_d(l, m, 0, c.angle);
        EXPECT_EQ(info.dfactor(l, m), expected) << c.name << " l=" << l << " m=" << m;
      }
  }
}

TEST(RotorInfo, MagicAngleForcesExactZerosOnlyWithinTolerance) {
  struct Case {
    const char* name;
    double angle;
    bool magic;
  };
  // The acos form may differ from the literal in its last bits and must still count as magic,
  // while an offset of 2e-9 must not. The slope of the element there is about -1.41, so that
  // offset gives roughly 2.8e-9, clearly nonzero.
  const Case cases[] = {
      {"literal", magic_angle, true},
      {"acos(1/sqrt 3)", std::acos(1.0 / std::sqrt(3.0)), true},
      {"+2e-9", magic_angle + 2e-9, false},
      {"-2e-9", magic_angle - 2e-9, false},
  };
  for (const Case& c : cases) {
    const RotorInfo info(2, c.angle);
    EXPECT_EQ(info.ismagic(), c.magic) << c.name;
    // Index 2 of 0..4 stands for m=0, so (2,2) is the m=0, m'=0 element that the zeroing affects.
    const complex centre = info.D2()(2, 2);
    if (c.magic) {
      EXPECT_EQ(info.dfactor(2, 0), 0.0) << c.name;
      EXPECT_EQ(centre.re, 0.0) << c.name;
      EXPECT_EQ(centre.im, 0.0) << c.name;
    } else {
      EXPECT_NE(info.dfactor(2, 0), 0.0) << c.name;
      EXPECT_NE(centre.re, 0.0) << c.name;
      EXPECT_NEAR(centre.re, wigner_d(2, 0, 0, c.angle), 1e-15) << c.name;
    }
  }
}

TEST(RotorInfo, D2IsTheRankTwoRotationAndIsKept) {
  const RotorInfo info(2, 0.7, 0.4);
  const Matrix<complex> expected = wigner_D_matrix(2, Euler(0.0, 0.7, 0.4));
  const Matrix<complex>& D = info.D2();
  for (std::size_t r = 0; r < 5; r++)
    for (std::size_t c = 0; c < 5; c++) EXPECT_EQ(D(r, c), expected(r, c));
  // Equal addresses show that repeated calls return one stored matrix, so the reference D stays
  // usable while info lives.
  EXPECT_EQ(&info.D2(), &D) << "cached";
  const RotorInfo copy(info);
  EXPECT_EQ(copy.D2()(1, 3), expected(1, 3));
}

TEST(RotorInfo, RankMustBePositive) {
  const RotorInfo two(2, 0.5, 0.1);
  const struct {
    const char* name;
    int rank;
    bool from_other;
  } cases[] = {{"rank 0", 0, false}, {"rank -1", -1, false}, {"raised to 0", 0, true}};
  for (const auto& c : cases)
    expect_refusal(
        [&] {
          if (c.from_other)
            RotorInfo(two, c.rank);
          else
            RotorInfo(c.rank, 0.5);
        },
        "RotorInfo: rank must be >0", c.name);
  // Going from rank 2 to 4 needs elements the source lacks; they are built from its angle of 0.5.
  const RotorInfo four(two, 4);
  EXPECT_EQ(four.rank(), 4);
  EXPECT_EQ(four.angle(), 0.5);
  EXPECT_EQ(four.gamma(), 0.1);
  EXPECT_EQ(four.dfactor(4, -3), wigner_d(4, -3, 0, 0.5));
}

}  // namespace rotorinfo_test
