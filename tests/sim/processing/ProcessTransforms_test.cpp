// The transforms and phasing commands ft, ft2d, phase, magnitude, conjugate and shifthalf:
// spectra of analytic FIDs against the direct sums, the sign convention, the two-dimensional
// transforms, phase ramps, printed forms and refusals.
#include "sim/processing/ProcessTransforms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "sim/input/SystemVariables.h"
#include "sim/processing/ProcessEnvironment.h"
#include "tests/korvex/stream_testing.h"
#include "tests/sim/input_error_testing.h"
#include "tests/sim/processing/process_testing.h"
#include "tests/sim/input/input_testing.h"

namespace processtransforms_test {

using korvex::complex;
using process_testing::check_golden;
using process_testing::golden_row;
using process_testing::near_values;
using process_testing::parse_command;
using cplx = std::complex<double>;
constexpr double pi = std::numbers::pi;

// A damped line of frequency f (Hz) as the propagators give it: exp(-2 pi i f t - t / T2).
std::vector<complex> damped_line(size_t n, double sw, double f, double t2, bool cosine = false) {
  std::vector<complex> fid;
  for (size_t j = 0; j < n; ++j) {
    // Point j is taken at j / sw seconds, so the first point is at t = 0 and has no decay.
    const double t = static_cast<double>(j) / sw;
    // The cosine is half the sum of the lines at +f and -f, which is why its spectrum has two
    // peaks of half the height. The decay is the same in both forms.
    const cplx z = (cosine ? cplx(std::cos(2 * pi * f * t), 0.0) : std::exp(cplx(0.0, -2 * pi * f * t))) *
                   std::exp(-t / t2);
    fid.push_back(complex(z.real(), z.imag()));
  }
  return fid;
}

// X_k = sum_j w_j x_j exp(i s 2 pi j k / n) with w_0 = first and w_j = (-1)^j for a shift.
std::vector<complex> direct_spectrum(const std::vector<complex>& fid, int sign, bool shift,
                                     double first) {
  const size_t n = fid.size();
  std::vector<complex> spectrum;
  for (size_t k = 0; k < n; ++k) {
    cplx sum = 0.0;
    for (size_t j = 0; j < n; ++j) {
      // The factor (-1)^j equals exp(2 pi i j (n / 2) / n), so it moves the spectrum by half its
      // length: zero frequency goes from point 0 to point n / 2.
      double w = (shift && j % 2) ? -1.0 : 1.0;
      // The first point is weighted apart from the alternating sign, which is +1 at j = 0, so the
      // two options stay independent.
      if (j == 0) w *= first;
      // The plain double sum takes n * n steps but needs no particular length, so it can check the
      // fast transform as well as the slow one of 1000 points.
      sum += w * cplx(fid[j].re, fid[j].im) *
             std::exp(cplx(0.0, sign * 2 * pi * static_cast<double>(j * k) / static_cast<double>(n)));
    }
    spectrum.push_back(complex(sum.real(), sum.imag()));
  }
  return spectrum;
}

// Index of the point with the largest modulus, so the phase of a line does not matter. The strict
// comparison keeps the first of equal points. An empty row also gives 0, so callers must pass
// data.
size_t largest_point(const korvex::BaseList<complex>& row) {
  size_t best = 0;
  for (size_t i = 1; i < row.size(); ++i)
    if (korvex::abs(row(i)) > korvex::abs(row(best))) best = i;
  return best;
}

TEST(ProcessTransforms, SpectrumOfADampedLine) {
  // set_rows changes dimensions that the tests share, so the guard is made before the first change
  // and lives to the end of the test.
  const qarvel_testing::DimensionsGuard saved_dimensions;
  const double sw = 1000.0;
  // The line turns as exp(-2 pi i f t) and the forward transform multiplies by exp(+2 pi i j k /
  // n), so the phases cancel where k matches f. That is why a positive frequency lands above the
  // middle.
  const std::vector<complex> fid = damped_line(64, sw, 125.0, 0.02);
  process_testing::set_rows(1);
  DataStore data = process_testing::row_data(fid, processing_state(true, sw));
  parse_command("ft").exec(data);
  EXPECT_FALSE(data.state(0).istime);
  EXPECT_EQ(data.state(0).sw, sw);
  // The defaults of ft on time-domain data are sign +1, zero frequency in the middle and a halved
  // first point. The direct sum takes the same three choices as its arguments.
  EXPECT_TRUE(near_values(data.row(0), direct_spectrum(fid, 1, true, 0.5), 1e-10));
  // Zero frequency in the middle; +125 Hz 8 points above it (64 points over 1 kHz).
  EXPECT_EQ(largest_point(data.row(0)), 40u);
  // A decaying cosine gives the two lines at +-125 Hz, each of half the height.
  const std::vector<complex> cosine = damped_line(64, sw, 125.0, 0.02, true);
  DataStore both = process_testing::row_data(cosine, processing_state(true, sw));
  parse_command("ft").exec(both);
  EXPECT_TRUE(near_values(both.row(0), direct_spectrum(cosine, 1, true, 0.5), 1e-10));
  // The spectrum of a real FID has conjugate values at equal distances from the middle, so the
  // real parts at 32 + 8 and 32 - 8 agree to rounding.
  EXPECT_NEAR(both.row(0)(40).re, both.row(0)(24).re, 1e-10);
  // This is looser than the other checks because the tail of the line at -125 Hz adds a little at
  // point 40, so the height is close to half but not exactly half.
  EXPECT_NEAR(both.row(0)(40).re, 0.5 * data.row(0)(40).re, 0.05 * data.row(0)(40).re);
  // Without shift and first-point scaling: the plain transform.
  DataStore plain = process_testing::row_data(fid, processing_state(true, sw));
  parse_command("ft -noshift -noscalefirst").exec(plain);
  EXPECT_TRUE(near_values(plain.row(0), direct_spectrum(fid, 1, false, 1.0), 1e-10));
  // Without the shift, zero frequency is point 0, and the same line is found at 125 / (1000 / 64)
  // = 8 instead of 32 + 8.
  EXPECT_EQ(largest_point(plain.row(0)), 8u);
}

TEST(ProcessTransforms, SlowTransformOfOtherLengths) {
  const qarvel_testing::DimensionsGuard saved_dimensions;
  // 1000 points over 1 kHz give 1 Hz per point, so the line at 100 Hz belongs at 500 + 100 = 600.
  // The length is even, so the middle is still a grid point.
  const std::vector<complex> fid = damped_line(1000, 1000.0, 100.0, 0.05);
  process_testing::set_rows(1);
  DataStore data = process_testing::row_data(fid, processing_state(true, 1000.0));
  korvex::testing::Capture errors(std::cerr);
  parse_command("ft").exec(data);
  EXPECT_NE(errors.text().find("Warning: data set length is not a power of 2 and so not using "
                               "Fast FT; use zerofill to pad to power of 2?"),
            std::string::npos)
      << errors.text();
  // The warning does not replace the result: the spectrum must still be right. The tolerance is
  // wider than for 64 points because rounding adds up over 1000 terms.
  EXPECT_TRUE(near_values(data.row(0), direct_spectrum(fid, 1, true, 0.5), 1e-8));
  EXPECT_EQ(largest_point(data.row(0)), 600u);
  EXPECT_FALSE(data.state(0).istime);
}

TEST(ProcessTransforms, InverseRestoresTheFid) {
  const qarvel_testing::DimensionsGuard saved_dimensions;
  const std::vector<complex> fid = damped_line(32, 2000.0, -300.0, 0.01);
  process_testing::set_rows(1);
  DataStore data = process_testing::row_data(fid, processing_state(true, 2000.0));
  parse_command("ft").exec(data);
  // The first ft left the state in the frequency domain, so this one undoes the shift and the
  // halved first point as well as the transform.
  parse_command("ft -inv").exec(data);
  EXPECT_TRUE(data.state(0).istime);
  std::vector<complex> scaled;
  // Neither direction divides by the number of points, so going there and back multiplies the FID
  // by n = 32.
  for (const complex& z : fid) scaled.push_back(32.0 * z);
  EXPECT_TRUE(near_values(data.row(0), scaled, 1e-10));
  // -fid is the inverse as well; a forward transform of a spectrum: sign +1, then the
  // frequency-domain post-processing, and the state turns to the time domain.
  DataStore spectrum = process_testing::row_data(fid, processing_state(false, 2000.0));
  parse_command("ft").exec(spectrum);
  EXPECT_TRUE(spectrum.state(0).istime);
  // For frequency-domain input the shift and the first-point scaling act on the result, so the
  // direct sum is made without them and they are applied in the loop below.
  std::vector<complex> expected = direct_spectrum(fid, 1, false, 1.0);
  for (size_t k = 0; k < expected.size(); ++k) {
    // Changing the sign of every odd output point is the counterpart of exchanging the halves of
    // the input.
    if (k % 2) expected[k] = -expected[k];
    // The first point is doubled here, where time-domain input has it halved, so that the two
    // steps cancel in a round trip.
    if (k == 0) expected[k] *= 2.0;
  }
  EXPECT_TRUE(near_values(spectrum.row(0), expected, 1e-10));
  DataStore inverse = process_testing::row_data(fid, processing_state(false, 2000.0));
  // With both options off nothing is done after the sum, so this row shows the sign -1 of -fid
  // alone.
  parse_command("ft -fid -noshift -noscalefirst").exec(inverse);
  EXPECT_TRUE(near_values(inverse.row(0), direct_spectrum(fid, -1, false, 1.0), 1e-10));
}

TEST(ProcessTransforms, SinglePointOnlyFlipsTheDomain) {
  korvex::testing::Capture errors(std::cerr);
  // The value 3 + i comes back as it was, not even halved as a first point would be; the state
  // changes from time to frequency and keeps its width.
  check_golden({"ft", {{3, 1}}, processing_state(true, 10.0), {{3, 1}}, processing_state(false, 10.0)});
  EXPECT_NE(errors.text().find("Warning: FT applied to data set with single point does nothing!"),
            std::string::npos);
}

TEST(ProcessTransforms, GoldenRows) {
  const std::vector<complex> row{{1, 2}, {3, -1}, {-2, 0.5}, {0, 4}};
  const processing_state t(true, 1000.0);
  // The reference of 250 makes its reset visible: shifthalf must turn this state into f0, which
  // differs in nothing else.
  const processing_state f(false, 1000.0, 0.0, 250.0);
  const processing_state f0(false, 1000.0, 0.0, 0.0);
  // phase first zero: point j of n times exp(i (first j / n + zero)), degrees.
  std::vector<complex> ramp, constant;
  for (size_t j = 0; j < row.size(); ++j) {
    const cplx z(row[j].re, row[j].im);
    // The ramp divides by n and not n - 1: for 90 degrees and 4 points the angles are 0, 22.5, 45
    // and 67.5, so the last point does not reach 90.
    const cplx r = z * std::exp(cplx(0.0, (pi / 2) * static_cast<double>(j) / 4.0));
    // The zero-order angle of -60 degrees is -pi / 3 at every point, whatever its index.
    const cplx c = z * std::exp(cplx(0.0, -pi / 3));
    ramp.push_back(complex(r.real(), r.imag()));
    constant.push_back(complex(c.real(), c.imag()));
  }
  // Each case gives the command, the row and state before, and the row and state after. For "phase
  // 0 90" every point is multiplied by i, so 1 + 2i becomes -2 + i. shifthalf exchanges the halves
  // in both domains, but the time-domain state comes back as it was.
  const golden_row cases[] = {
      {"phase 90 0", row, t, ramp, t},
      {"phase 0 -60", row, f, constant, f},
      {"phase 0 90", row, t, {{-2, 1}, {1, 3}, {-0.5, -2}, {-4, 0}}, t},
      {"magnitude", row, t, {{std::sqrt(5.0), 0}, {std::sqrt(10.0), 0}, {std::sqrt(4.25), 0}, {4, 0}}, t},
      {"conjugate", row, f, {{1, -2}, {3, 1}, {-2, -0.5}, {0, -4}}, f},
      {"shifthalf", row, f, {{-2, 0.5}, {0, 4}, {1, 2}, {3, -1}}, f0},
      {"shifthalf", row, t, {{-2, 0.5}, {0, 4}, {1, 2}, {3, -1}}, t},
  };
  for (const golden_row& c : cases) check_golden(c);
}

TEST(ProcessTransforms, ShifthalfTwiceRestoresTheRow) {
  const qarvel_testing::DimensionsGuard saved_dimensions;
  // Six points show that shifthalf needs an even length and not a power of 2: 1 2 3 4 5 6 becomes
  // 4 5 6 1 2 3, and the second run puts it back.
  const std::vector<complex> row{{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}};
  process_testing::set_rows(1);
  DataStore data = process_testing::row_data(row, processing_state(false, 100.0, 0.0, 5.0));
  ProcessCommand& shift = parse_command("shifthalf");
  {
    // The capture has a block of its own so that it ends before the exit check below, which reads
    // the standard error of its child process.
    korvex::testing::Capture errors(std::cerr);
    shift.exec(data);
    shift.exec(data);
    EXPECT_TRUE(near_values(data.row(0), row));
    EXPECT_EQ(data.state(0).ref, 0.0);
    // The match is exact, so two runs give one warning: the first resets the reference from 5 to
    // 0, and the second, starting from 0, adds none.
    EXPECT_EQ(errors.text(),
              "Warning: shifthalf: referencing has been reset to give zero at mid spectrum. Use "
              "set -ref to explicitly set reference\n");
  }
  // An odd length has no halves: ft puts its zero frequency half a point off the grid.
  DataStore odd = process_testing::row_data({{1, 0}, {2, 0}, {3, 0}}, processing_state(false, 100.0));
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { shift.exec(odd); }),
              ::testing::ExitedWithCode(3),
              ": shifthalf can only be applied to data sets with an even number of points\n$");
}

TEST(ProcessTransforms, ShifthalfOfAMatrix) {
  const qarvel_testing::DimensionsGuard saved_dimensions;
  process_testing::set_rows(4);
  korvex::Matrix<complex> m(4, 2);
  // Each value 10 r + c names the place it came from, so 21 stands for row 2, column 1.
  for (size_t r = 0; r < 4; ++r)
    for (size_t c = 0; c < 2; ++c) m(r, c) = complex(10.0 * r + c);
  DataStore data = process_testing::matrix_data(
      m, {processing_state(false, 100.0, 0.0, 3.0), processing_state(false, 1000.0, 0.0, 7.0)});
  parse_command("shifthalf").exec(data);
  // Both dimensions are exchanged: (0, 0) now holds what was at (0 + 2, 0 + 1), and (3, 0) what
  // was at (1, 1), since row 3 wraps round to row 1.
  EXPECT_EQ(data.matrix()(0, 0), complex(21.0));
  EXPECT_EQ(data.matrix()(0, 1), complex(20.0));
  EXPECT_EQ(data.matrix()(3, 0), complex(11.0));
  // Each dimension has a state and a reference of its own, 3 and 7 before the command, and both
  // are reset.
  EXPECT_EQ(data.states()(0).ref, 0.0);
  EXPECT_EQ(data.states()(1).ref, 0.0);
  // Without 2D processing only the rows' halves are exchanged.
  processing2D = false;
  // This runs on the matrix as the first shifthalf left it. Its first row is 21 20, so exchanging
  // the columns alone gives 20 at (0, 0).
  parse_command("shifthalf").exec(data);
  // processing2D is a global that the parsing of ft2d also reads, so it is put back at once.
  processing2D = true;
  EXPECT_EQ(data.matrix()(0, 0), complex(20.0));
  EXPECT_EQ(data.matrix()(3, 1), complex(11.0));
}

// out(r, c) of a phase-modulated ft2d: both first points halved, transform with sign +1, the
// halves of both dimensions exchanged.
std::vector<complex> direct_ft2d(const korvex::Matrix<complex>& m) {
  const size_t R = m.rows(), C = m.cols();
  std::vector<complex> out;
  for (size_t r = 0; r < R; ++r)
    for (size_t c = 0; c < C; ++c) {
      // Output row r holds transform index (r + R / 2) % R: with R = 8, row 0 holds index 4 and
      // row 4 holds zero frequency. This relies on even sizes, where half a turn is a whole number
      // of points.
      const double rr = static_cast<double>((r + R / 2) % R), cc = static_cast<double>((c + C / 2) % C);
      cplx sum = 0.0;
      for (size_t a = 0; a < R; ++a)
        for (size_t b = 0; b < C; ++b) {
          // The two halvings multiply, so the point at a = b = 0, which is first in both
          // dimensions, gets the weight 0.25.
          double w = 1.0;
          if (a == 0) w *= 0.5;
          if (b == 0) w *= 0.5;
          sum += w * cplx(m(a, b).re, m(a, b).im) *
                 std::exp(cplx(0.0, 2 * pi * (a * rr / R + b * cc / C)));
        }
      // The values are appended row by row, so point (r, c) is at r * C + c, the order in which
      // the tests read matrix().row().
      out.push_back(complex(sum.real(), sum.imag()));
    }
  return out;
}

korvex::Matrix<complex> two_dimensional_line(size_t rows, size_t cols, double sw1, double sw2,
                                             double f1, double f2) {
  korvex::Matrix<complex> m(static_cast<long>(rows), static_cast<long>(cols));
  for (size_t a = 0; a < rows; ++a)
    for (size_t b = 0; b < cols; ++b) {
      // Both frequencies enter one complex phase, so the t1 dimension is phase-modulated and one
      // row per increment is enough to tell the sign of f1. The decay time is 10 ms in both
      // dimensions.
      const cplx z = std::exp(cplx(0.0, -2 * pi * (f1 * a / sw1 + f2 * b / sw2))) *
                     std::exp(-(a / sw1 + b / sw2) / 0.01);
      m(a, b) = complex(z.real(), z.imag());
    }
  return m;
}

TEST(ProcessTransforms, PhaseModulatedFt2d) {
  const qarvel_testing::DimensionsGuard saved_dimensions;
  process_testing::set_rows(8);
  // The sizes and widths differ between the dimensions, so a transform that mixed up rows and
  // columns would fail, and f1 and f2 have opposite signs to check both directions from the
  // middle.
  const korvex::Matrix<complex> m = two_dimensional_line(8, 16, 800.0, 1600.0, 200.0, -300.0);
  DataStore data = process_testing::matrix_data(
      m, {processing_state(true, 800.0), processing_state(true, 1600.0)});
  parse_command("ft2d").exec(data);
  EXPECT_FALSE(data.states()(0).istime);
  EXPECT_FALSE(data.states()(1).istime);
  EXPECT_TRUE(near_values(data.matrix().row(), direct_ft2d(m), 1e-10));
  // The line sits at (4 + 2, 8 - 3): 100 Hz per point in both dimensions.
  EXPECT_EQ(largest_point(data.matrix().row()), 6u * 16 + 5);
}

TEST(ProcessTransforms, HypercomplexFt2dHalvesTheRows) {
  const qarvel_testing::DimensionsGuard saved_dimensions;
  process_testing::set_rows(64);
  // The step of 2 marks the rows as hypercomplex pairs: 64 rows make 32 points in t1.
  set_increments(1, 64, 2);
  korvex::Matrix<complex> m(64, 128);
  const double sw1 = 3200.0, sw2 = 6400.0, f1 = 400.0, f2 = 800.0;
  for (size_t a = 0; a < 32; ++a)
    for (size_t b = 0; b < 128; ++b) {
      const double t1 = a / sw1, t2 = b / sw2;
      const cplx direct = std::exp(cplx(0.0, -2 * pi * f2 * t2)) * std::exp(-(t1 + t2) / 0.005);
      // Even rows carry the cosine and odd rows the sine of the same t1, so a pair together holds
      // what one phase-modulated row would. Row 2a and row 2a + 1 must stay next to each other.
      m(2 * a, b) = process_testing::from_std(direct * std::cos(2 * pi * f1 * t1));
      m(2 * a + 1, b) = process_testing::from_std(direct * std::sin(2 * pi * f1 * t1));
    }
  DataStore data = process_testing::matrix_data(
      m, {processing_state(true, sw1), processing_state(true, sw2)});
  parse_command("ft2d").exec(data);
  ASSERT_EQ(data.matrix().rows(), 32u);
  EXPECT_EQ(data.matrix().cols(), 128u);
  // The shared dimensions must follow the matrix: 64 increments in steps of 2 become 32 in steps
  // of 1, and the array loop has 32 rows.
  EXPECT_EQ(dimensions().increments_table[0], 32);
  EXPECT_EQ(dimensions().row_step_table[0], 1u);
  EXPECT_EQ(dimensions().array_loop, 32u);
  EXPECT_FALSE(data.states()(0).istime);
  EXPECT_FALSE(data.states()(1).istime);
  // Direct line 16 points above the middle column; the indirect line 4 rows from the middle.
  const size_t peak = largest_point(data.matrix().row());
  // 6400 Hz over 128 points is 50 Hz per point, so 800 Hz is 16 points above the middle column 64.
  EXPECT_EQ(peak % 128, 64u + 16);
  // 3200 Hz over 32 rows is 100 Hz per row, so 400 Hz is 4 rows away. It lies below the middle
  // because cosine and sine as a pair turn as exp(+2 pi i f1 t1), opposite to the direct
  // dimension.
  EXPECT_EQ(peak / 128, 16u - 4);
}

TEST(ProcessTransforms, Ft2dRefusals) {
  const qarvel_testing::DimensionsGuard saved_dimensions;
  process_testing::set_rows(4);
  const std::vector<processing_state> times{processing_state(true, 1.0), processing_state(true, 1.0)};
  // One command serves the refusals at run time: EXPECT_EXIT runs its statement in a child
  // process, so the exit does not end the test.
  ProcessCommand& ft2d = parse_command("ft2d");
  // The 6 columns are even but not a power of 2. Unlike ft, which falls back to a slow transform
  // with a warning, ft2d refuses such a length.
  DataStore odd = process_testing::matrix_data(korvex::Matrix<complex>(4, 6, complex(1.0)), times);
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { ft2d.exec(odd); }), ::testing::ExitedWithCode(3),
              "ft2d only applicable when acquisition dimensions are powers of 2");
  DataStore three = process_testing::matrix_data(
      korvex::Matrix<complex>(4, 4, complex(1.0)), {times[0], times[0], times[0]});
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { ft2d.exec(three); }),
              ::testing::ExitedWithCode(3), ": 2D FT only valid for 2D data\n$");
  // One dimension already in the frequency domain is enough for the refusal, even though the other
  // is still in time.
  DataStore spectra = process_testing::matrix_data(
      korvex::Matrix<complex>(4, 4, complex(1.0)), {times[0], processing_state(false, 1.0)});
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { ft2d.exec(spectra); }),
              ::testing::ExitedWithCode(3), ": 2D FT only valid for time-domain data\n$");
  // A single row reaches a command that has no one-dimensional form, so the refusal names the
  // missing method and not the data.
  DataStore rows = process_testing::row_data({{1, 0}, {2, 0}}, times[0]);
  process_testing::set_rows(1);
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { ft2d.exec(rows); }),
              ::testing::ExitedWithCode(3),
              "Processing method did not supply a \\(static\\) 1D method: ft2d ");
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { parse_command("ft2d 90 0 0 0"); }),
              ::testing::ExitedWithCode(3),
              "ft2d with phasing only valid for true 2D data \\(ni unset\\)");
  // The flag is changed in the test itself, not in the child, so it has to be set back afterwards
  // for the commands made below.
  processing2D = false;
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { parse_command("ft2d"); }),
              ::testing::ExitedWithCode(3), "ft2d only valid for 2D data");
  processing2D = true;
  // A step factor of 3 warns when the command is made and is refused when it runs.
  process_testing::set_rows(6);
  set_increments(1, 6, 3);
  std::string warnings;
  // The pointer is declared outside the block because the command is needed after the capture has
  // ended.
  ProcessCommand* step3 = nullptr;
  {
    korvex::testing::Capture errors(std::cerr);
    step3 = &parse_command("ft2d -noscalefirst");
    warnings = errors.text();
  }
  EXPECT_NE(warnings.find("ft2d only understands t1 steps of 1 (phase-modulated, default) or 2 "
                          "(hypercomplex)"),
            std::string::npos);
  // Both sizes are powers of 2 and both states are in the time domain, so the step of 3 is what is
  // left to refuse.
  DataStore square = process_testing::matrix_data(korvex::Matrix<complex>(4, 4, complex(1.0)), times);
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { step3->exec(square); }),
              ::testing::ExitedWithCode(3), "ft2d only valid with skip of 1 or 2 \\(3\\)");
  reset_dimensions();
}

TEST(ProcessTransforms, PhasedFt2dPrintsItsAngles) {
  const qarvel_testing::DimensionsGuard saved_dimensions;
  reset_dimensions();
  // The angles are accepted only for true 2D data, and this is checked while parsing, so the flag
  // is needed just for the next line and cleared after it.
  dimensions().indirect_dimensions = true;
  ProcessCommand& phased = parse_command("ft2d 90 10 -45 5 -inv");
  dimensions().indirect_dimensions = false;
  EXPECT_EQ(process_testing::printed(phased), "ft2d  -inv90 10 -45 5");
  // The phase correction of the spectrum as the transform leaves it: a constant phase of 10 +
  // 5 degrees and the two first-order ramps from the first point, as phase applies them.
  process_testing::set_rows(4);
  ProcessCommand& unphased = parse_command("ft2d -inv");
  const korvex::Matrix<complex> m = two_dimensional_line(4, 8, 400.0, 800.0, 100.0, 100.0);
  const std::vector<processing_state> times{processing_state(true, 1.0), processing_state(true, 1.0)};
  // exec changes its data in place, so each command gets its own copy of the same matrix.
  DataStore a = process_testing::matrix_data(m, times), b = process_testing::matrix_data(m, times);
  unphased.exec(a);
  phased.exec(b);
  for (size_t r = 0; r < 4; ++r)
    for (size_t c = 0; c < 8; ++c) {
      const double rr = static_cast<double>(r) / 4.0, cc = static_cast<double>(c) / 8.0;
      // The first pair of angles belongs to the columns and the second to the rows, each as first
      // order, then zero order. At r = 2, c = 4 this gives 15 + 45 - 22.5 = 37.5 degrees.
      const double angle = (15.0 + 90.0 * cc - 45.0 * rr) * pi / 180.0;
      const cplx expected = cplx(a.matrix()(r, c).re, a.matrix()(r, c).im) * std::exp(cplx(0.0, angle));
      EXPECT_NEAR(b.matrix()(r, c).re, expected.real(), 1e-10) << r << ',' << c;
      EXPECT_NEAR(b.matrix()(r, c).im, expected.imag(), 1e-10) << r << ',' << c;
    }
}

TEST(ProcessTransforms, PrintedFormsAndFlags) {
  struct Case {
    const char* line;
    const char* print;
    int flags;
  };
  // The printed form is built from the settings and not copied from the line: -fid prints as -inv,
  // the default -spectrum is left out, and -inv comes first whatever the order given. The flags 3
  // combine the 1 of ft and the 2 of ft2d.
  const Case cases[] = {
      {"ft", "ft", 1},
      {"ft -spectrum", "ft", 1},
      {"ft -fid -noshift", "ft -inv -noshift", 1},
      {"ft -noscalefirst -inv", "ft -inv -noscalefirst", 1},
      {"ft2d", "ft2d ", 2},
      {"ft2d -noshift", "ft2d  -noshift", 2},
      {"phase 90 0", "phase 90 0 (pivot: 0)", 1},
      {"magnitude", "magnitude", 3},
      {"conjugate", "conjugate", 3},
      {"shifthalf", "shifthalf", 3},
  };
  for (const Case& c : cases) {
    ProcessCommand& command = parse_command(c.line);
    EXPECT_EQ(process_testing::printed(command), c.print);
    EXPECT_EQ(command.flags(), c.flags) << c.line;
  }
  // -inv and -fid ask for the same direction, but giving both is still refused.
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { parse_command("ft -inv -fid"); }),
              ::testing::ExitedWithCode(3), "ft: can only specify one of -inv, -fid or -spectrum");
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { parse_command("ft -spectrum -fid"); }),
              ::testing::ExitedWithCode(3), "ft: can only specify one of -inv, -fid or -spectrum");
}

TEST(ProcessTransforms, PhaseIsSettable) {
  ProcessCommand& phase = parse_command("phase 0 0");
  std::ostringstream names;
  // Index 15 is the first-order angle and 16 the zero-order one, for printing the name and for set
  // alike, so the two functions must agree on the numbers.
  phase.printvariablename(names, 15);
  names << ' ';
  phase.printvariablename(names, 16);
  EXPECT_EQ(names.str(), "phase_first phase_zero");
  phase.set(30.0, 15);
  phase.set(-5.0, 16);
  // The printed form shows the new angles, so set changes the command itself and not a copy.
  EXPECT_EQ(process_testing::printed(phase), "phase 30 -5 (pivot: 0)");
  EXPECT_THROW(phase.set(1.0, 3), korvex::InternalError);
  std::ostringstream bad;
  // An unknown index throws another type here than in set, and only after the prefix has been
  // written, so the stream is left holding "phase_".
  EXPECT_THROW(phase.printvariablename(bad, 3), korvex::InvalidParameter);
  EXPECT_EQ(bad.str(), "phase_");
}

TEST(ProcessTransforms, ABlockOfCommandsThroughTheStage) {
  const qarvel_testing::DimensionsGuard saved_dimensions;
  const double saved = sw_hertz;
  // The global width is given the same 1000 Hz as the state of the data, so that frequencies and
  // times agree through the block.
  sw_hertz = 1000.0;
  process_testing::set_rows(1);
  // The order matters: the signal is added and broadened on 32 points, then zerofill makes 64, and
  // ft needs the result to be a power of 2 for its fast form.
  procstack_t& stack = process_testing::parse_block("addsignals 125 1\naddlb 10\nzerofill 64\nft");
  ASSERT_EQ(stack.size(), 4u);
  // The row starts at zero, so the signal that reaches ft comes from addsignals alone.
  DataStore data = process_testing::row_data(std::vector<complex>(32, complex(0.0)),
                                             processing_state(true, 1000.0));
  apply_procstacks(procstage_t{stack}, data);
  sw_hertz = saved;
  // add_FID adds exp(+2 pi i f t), which lands f below the middle.
  std::vector<complex> fid(64, complex(0.0));
  // The upper 32 points stay zero, as zerofill adds them. A broadening of 10 Hz is the decay
  // exp(-pi 10 t).
  for (size_t k = 0; k < 32; ++k) {
    const cplx z = std::exp(cplx(0.0, 2 * pi * 125.0 * k / 1000.0)) * std::exp(-pi * 10.0 * k / 1000.0);
    fid[k] = complex(z.real(), z.imag());
  }
  EXPECT_TRUE(near_values(data.row(0), direct_spectrum(fid, 1, true, 0.5), 1e-10));
  // 64 points over 1000 Hz put 125 Hz 8 points from the middle, here at 32 - 8 = 24. Without the
  // zerofill it would be 4 points from a middle at 16.
  EXPECT_EQ(largest_point(data.row(0)), 24u);
  EXPECT_FALSE(data.state(0).istime);
}

}  // namespace processtransforms_test
