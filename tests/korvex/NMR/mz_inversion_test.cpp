// Signs of spin operators under the inversion of every mz, and the reversal of block states.
#include "korvex/NMR/mz_inversion"

#include <gtest/gtest.h>

#include <string>

#include "korvex/NMR/nuclei"
#include "korvex/NMR/spin_system"

namespace korvex {
namespace mz_inversion_test {

// The operator of the letter on spin k of sys, or every spin of the nucleus for k < 0; a
// second letter on spin j multiplies it.
Matrix<complex> op(const basespin_system& sys, int k, char letter, int j = -1, char second = 0) {
  Matrix<complex> dest;
  if (second)
    sys.mla_I(dest, std::size_t(k), letter, std::size_t(j), second, 1.0);
  else if (k < 0)
    sys.mla_F(dest, labeltonuc("1H"), letter, 1.0);
  else
    sys.mla_I(dest, std::size_t(k), letter, 1.0);
  return dest;
}

TEST(mz_inversion, SignsOfSpinOperators) {
  // P I+ P = I-, P Ix P = Ix, P Iy P = -Iy, P Iz P = -Iz, P Ia P = Ib; spin 1 as spin 1/2.
  const spin_system halves(3, spin("1H"));
  const spin_system deuterons(2, spin("2H"));
  struct Case {
    const char* name;
    const basespin_system& sys;
    int k;
    char letter;
    int j;
    char second;
    int sign;
  };
  const Case cases[] = {
      {"Fx", halves, -1, 'x', -1, 0, 1},     {"F+", halves, -1, '+', -1, 0, 1},
      {"F-", halves, -1, '-', -1, 0, 1},     {"Fy", halves, -1, 'y', -1, 0, -1},
      {"Fz", halves, -1, 'z', -1, 0, -1},    {"I2x", halves, 1, 'x', -1, 0, 1},
      {"I3z", halves, 2, 'z', -1, 0, -1},    {"I1a", halves, 0, 'a', -1, 0, 0},
      {"I1z I2z", halves, 0, 'z', 1, 'z', 1}, {"I1z I3+", halves, 0, 'z', 2, '+', -1},
      {"I1x I2y", halves, 0, 'x', 1, 'y', -1}, {"2H I1+", deuterons, 0, '+', -1, 0, 1},
      {"2H I2z", deuterons, 1, 'z', -1, 0, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mz_inversion_sign(op(c.sys, c.k, c.letter, c.j, c.second)), c.sign) << c.name;
  // A sum of an even and an odd operator is neither; a zero operator counts as even.
  Matrix<complex> mixed = op(halves, 0, 'x');
  mixed += op(halves, 1, 'y');
  EXPECT_EQ(mz_inversion_sign(mixed), 0);
  EXPECT_EQ(mz_inversion_sign(Matrix<complex>(4, 4, complex(0.0))), 1);
  EXPECT_EQ(mz_inversion_sign(Matrix<complex>(2, 3, complex(0.0))), 0);
  EXPECT_EQ(mz_inversion_sign(Matrix<complex>()), 0);
  // i Fx is odd.
  Matrix<complex> ifx = op(halves, -1, 'x');
  ifx *= complex(0.0, 1.0);
  EXPECT_EQ(mz_inversion_sign(ifx), -1);
}

TEST(mz_inversion, ReverseStates) {
  Matrix<complex> m(2, 3);
  for (std::size_t i = 0; i < 2; i++)
    for (std::size_t j = 0; j < 3; j++) m(i, j) = complex(double(10 * i + j), 1.0);
  struct Case {
    bool rows, columns;
    double first, last;  // real parts of elements (0,0) and (1,2)
  };
  const Case cases[] = {{false, false, 0, 12}, {true, false, 10, 2}, {false, true, 2, 10},
                        {true, true, 12, 0}};
  for (const Case& c : cases) {
    Matrix<complex> r;
    reverse_states(r, m, c.rows, c.columns);
    ASSERT_EQ(r.rows(), 2u);
    ASSERT_EQ(r.cols(), 3u);
    const std::string name = std::string(c.rows ? "rows " : "") + (c.columns ? "columns" : "");
    EXPECT_EQ(r(0, 0), complex(c.first, 1.0)) << name;
    EXPECT_EQ(r(1, 2), complex(c.last, 1.0)) << name;
    EXPECT_EQ(r(0, 1), m(c.rows ? 1 : 0, 1)) << name;
  }
}

}  // namespace mz_inversion_test
}  // namespace korvex
