// The block dump of the periodic spectra: each section in order, the transition shown only
// within a listing and the tables only at verbose 2.
#include "korvex/NMR/BasePeriodicSpectrum"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "korvex/List"
#include "korvex/NMR/GammaPeriodicSpectrum"
#include "korvex/NMR/PeriodicSpectrum"
#include "korvex/list_print"

namespace korvex {
namespace BasePeriodicSpectrum_test {

template <class T>
std::string printed(const T& obj) {
  std::ostringstream ostr;
  ostr << obj;
  return ostr.str();
}

// Two blocks of one state over two steps of a 1 ms period: the row side turns by i per step,
// the column side stands still, so every table element is exact.
void load_one_state_pair(PeriodicSpectrum& calc) {
  // The values are cumulative: i after half the period, i*i = -1 after all of it. That last half
  // turn is what the dump reports as -0.5 cycle frequencies, so -500 Hz once a transition is
  // listed.
  List<complex> row(2), col(2);
  row(0) = complex(0.0, 1.0);
  row(1) = complex(-1.0, 0.0);
  col(0) = col(1) = complex(1.0, 0.0);
  calc.set_Us('r', row, 1e-3);
  calc.set_Us('c', col, 1e-3);
  // With detect element 0.5 and row transformation elements 1 and i, the detect table becomes 0.5
  // and 0.5i, while sigma stays the single 1.
  calc.observe(Matrix<complex>(1, 1, complex(1.0)), Matrix<complex>(1, 1, complex(0.5)));
}

const std::string one_state_head =
    "Cycle frequency: 1000 Hz    (period: 1 ms)\n"
    "Observations: 2\n"
    "Gamma integration: none\n"
    "Block dimensions: 1 x 1\n"
    "Block treated as vector: yes\n"
    "bra states: Frequencies (/cycle frequency): (-0.5)\n"
    "Transformation matrices: ((1,0),(0,1))\n"
    "ket states: Frequencies (/cycle frequency): (-0)\n"
    "Transformation matrices: ((1,0),(1,0))\n"
    "Using FFT: yes\n";
// Kept apart from the head because the position and transition lines come between the two, and
// because verbose 1 must end without it.
const std::string one_state_tables =
    "Sigma table:\n"
    "(       1,       0) \n"
    "\n"
    "Detect table:\n"
    "(     0.5,       0) \n"
    "(       0,     0.5) \n"
    "\n";

TEST(BasePeriodicSpectrum, PrintWithoutPropagatorsIsUndefined) {
  EXPECT_EQ(printed(PeriodicSpectrum(2)), "<undefined>\n");
  EXPECT_EQ(printed(GammaPeriodicSpectrumED(4, 2)), "<undefined>\n");
  PeriodicSpectrum calc;
  List<complex> row(2, complex(1.0));
  // Setting the row side alone must not count as defined; the dump needs the column side too.
  calc.set_Us('r', row, 1e-3);
  EXPECT_EQ(printed(calc), "<undefined>\n") << "one side set";
}

TEST(BasePeriodicSpectrum, PrintOfAnOffDiagonalPairBeforeAndWithinTheListing) {
  PeriodicSpectrum calc(2);
  load_one_state_pair(calc);
  EXPECT_EQ(printed(calc), one_state_head + "Position: 0/2\n" + one_state_tables);

  complex a;
  double f;
  ASSERT_TRUE(calc.next(a, f));
  // The intensities are streamed from the object itself, so this pins where they appear in the
  // dump and not their values.
  std::ostringstream intensities;
  intensities << calc.intensities;
  EXPECT_EQ(printed(calc), one_state_head + "Position: 1/2\n0,0: -500 Hz\nCurrent intensities: " +
                               intensities.str() + "\n" + one_state_tables);

  PeriodicSpectrum quiet(1);
  load_one_state_pair(quiet);
  EXPECT_EQ(printed(quiet), one_state_head + "Position: 0/2\n") << "verbose 1: no tables";
}

TEST(BasePeriodicSpectrum, PrintOfADiagonalPairShowsTheOneStash) {
  PeriodicSpectrum calc(1);
  Matrix<complex> U(2, 2, complex(0.0));
  // A swap of two states has eigenvalues 1 and -1. The exact comparison below stops at the opening
  // bracket of the frequencies, so their order and sign are left open.
  U(0, 1) = U(1, 0) = complex(1.0);
  std::vector<Matrix<complex>> Us{U, U};
  calc.set_Us(BaseList<Matrix<complex>>(2, Us.data()), 1e-3);
  Matrix<complex> op(2, 2, complex(0.0));
  op(0, 1) = complex(1.0);
  calc.observe(op);
  const std::string text = printed(calc);
  const std::string head =
      "Cycle frequency: 1000 Hz    (period: 1 ms)\n"
      "Observations: 2\n"
      "Gamma integration: none\n"
      "Block dimensions: 2 x 2\n"
      "Block treated as vector: no\n"
      "diagonal block: Frequencies (/cycle frequency): (";
  EXPECT_EQ(text.substr(0, head.size()), head) << text;
  EXPECT_NE(text.find(")\nTransformation matrices: slice 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("slice 1\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("bra states"), std::string::npos) << text;
  // The position follows the FFT line directly and ends the text: no transition before the first
  // next(), no tables at verbose 1.
  const std::string tail = "\n\nUsing FFT: yes\nPosition: 0/2\n";
  // Without this guard a short text would make the unsigned subtraction below wrap, and substr
  // would throw instead of reporting a failure.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
}

}  // namespace BasePeriodicSpectrum_test
}  // namespace korvex
