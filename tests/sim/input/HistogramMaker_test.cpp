// The spectrum histogram set-up: bins centred on the spectral width or spanning a given range,
// folding, broadened histograms following the line-width variables, and the accounting of lost
// intensity.
#include "sim/input/HistogramMaker.h"

#include <gtest/gtest.h>

#include <string>

#include "../../korvex/stream_testing.h"
#include "korvex/Exceptions"
#include "sim/input/Dimensions.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/SystemVariables.h"
#include "tests/sim/input/input_testing.h"

namespace histogram_maker_test {

using korvex::complex;

// The maker and the line-width code work on process-wide variables, so these are cleared before
// and after each test; a range, fold flag or line shape left behind would change the histogram
// built by the next one.
class HistogramSetUp : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    // With both ends zero no range counts as given, and the maker falls back on its spectral width
    // argument.
    histogram_range_min = histogram_range_max = 0.0;
    histogram_flags_word = 0;
    histogram_linewidth = histogram_gaussianfraction = 0.0;
    // The line shape is an object of its own, so zeroing the two numbers above does not remove it.
    global_lineshape.reset();
    lost_histogram_counts.clear();
    lost_histogram_intensity.clear();
    verbose = 0;
  }
};

TEST_F(HistogramSetUp, BinsCentredOnTheSpectralWidth) {
  korvex::List<complex> row(4, complex(0.0));
  {
    HistogramMaker maker(row, 1000.0);
    EXPECT_EQ(maker.histogram().nbins, 4u);
    // The origin is the lower edge of the first bin, half a bin below its centre: 1000 / 4 = 250
    // Hz per bin, and -500 - 125 = -625.
    EXPECT_DOUBLE_EQ(maker.histogram().origin, -625.0);
    EXPECT_DOUBLE_EQ(maker.histogram().range, 1000.0);
    // Centres at -500, -250, 0 and 250 Hz.
    const double centres[] = {-500.0, -250.0, 0.0, 250.0};
    // Distinct amounts 1 to 4 make a value that lands in the wrong bin visible in the row.
    for (int k = 0; k < 4; ++k) maker.histogram().add(complex(k + 1.0), centres[k]);
    EXPECT_EQ(maker.histogram().lost(), 0u);
  }
  for (int k = 0; k < 4; ++k) EXPECT_EQ(row(k), complex(k + 1.0)) << k;
  // Nothing lost: no lists.
  EXPECT_TRUE(lost_histogram_counts.empty());
}

TEST_F(HistogramSetUp, GivenRangeAndFolding) {
  histogram_range_min = 0.0;
  histogram_range_max = 1000.0;
  korvex::List<complex> row(4, complex(0.0));
  {
    // The given range wins over the spectral width, here an absurd 1e6. There is no half-bin shift
    // either: bins of 250 Hz start at 0, so 100 falls in bin 0 and 900 in bin 3.
    HistogramMaker maker(row, 1e6);
    EXPECT_DOUBLE_EQ(maker.histogram().origin, 0.0);
    EXPECT_DOUBLE_EQ(maker.histogram().range, 1000.0);
    maker.histogram().add(complex(1.0), 100.0);
    maker.histogram().add(complex(2.0), 900.0);
  }
  EXPECT_EQ(row(0), complex(1.0));
  EXPECT_EQ(row(3), complex(2.0));
  histogram_flags_word = HISTOGRAM_FOLD;
  korvex::List<complex> folded(4, complex(0.0));
  // The message says that later ones are suppressed, so this comparison needs the first such
  // warning of the process to be raised here.
  korvex::testing::Capture errors(std::cerr);
  {
    // A zero spectral width is accepted because the range is given. Folding takes 1100 back by one
    // range of 1000 to 100, which is bin 0, so nothing is lost.
    HistogramMaker maker(folded, 0.0);
    maker.histogram().add(complex(3.0), 1100.0);
    EXPECT_EQ(maker.histogram().lost(), 0u);
  }
  EXPECT_EQ(folded(0), complex(3.0));
  EXPECT_EQ(errors.text(),
            "Warning: -fold combined with specified histogram range (future warnings of this type "
            "suppressed)\n");
}

TEST_F(HistogramSetUp, Refusals) {
  korvex::List<complex> empty;
  EXPECT_THROW(HistogramMaker(empty, 1000.0), korvex::InvalidParameter);
  korvex::List<complex> row(4, complex(0.0));
  try {
    // Neither a range nor a spectral width is left to set the bins from.
    HistogramMaker maker(row, 0.0);
    FAIL();
  } catch (const korvex::Failed& exc) {
    EXPECT_STREQ(exc.message(),
                 "Histogram (unspecified range) requires specification of spectral width");
  }
  // The row and width are valid here, so it is the flags word that is refused.
  histogram_flags_word = 2;
  EXPECT_THROW(HistogramMaker(row, 1000.0), korvex::InternalError);
}

TEST_F(HistogramSetUp, LostIntensityIsCountedForEveryRow) {
  const qarvel_testing::DimensionsGuard saved_dimensions;
  reset_dimensions();
  dimensions().array_n0 = 3;
  korvex::List<complex> row(4, complex(0.0));
  verbose = VER_GEN;
  korvex::testing::Capture errors(std::cerr);
  {
    HistogramMaker maker(row, 1000.0);
    // The bins cover -625 to 375 Hz, so 400 is already outside although it lies within half the
    // spectral width of zero.
    maker.histogram().add(complex(2.0, 1.0), 400.0);
    maker.histogram().add(complex(1.0), 5000.0);
  }
  ASSERT_EQ(lost_histogram_counts.size(), 3u);
  // One maker enters its totals for all three rows: two transitions and (2+i) + 1 = 3+i.
  for (size_t r = 0; r < 3; ++r) {
    EXPECT_EQ(lost_histogram_counts(r), 2u);
    EXPECT_EQ(lost_histogram_intensity(r), complex(3.0, 1.0));
  }
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // leaves the number format open.
  EXPECT_EQ(errors.text().rfind(
                "Warning: lost histogram intensity: Transitions: 2  Total intensity: ", 0),
            0u)
      << errors.text();
}

TEST_F(HistogramSetUp, LineWidthVariablesMakeTheLineShape) {
  register_histogram_variables();
  auto* width = dynamic_cast<Setable*>(find_system_variable("histogram_linewidth"));
  auto* fraction = dynamic_cast<Setable*>(find_system_variable("histogram_gaussianfraction"));
  ASSERT_NE(width, nullptr);
  ASSERT_NE(fraction, nullptr);
  // A fraction alone makes no line shape, but it is kept and used once the width becomes positive.
  fraction->set(0.5, 0);
  EXPECT_EQ(global_lineshape, nullptr);
  width->set(50.0, 0);
  ASSERT_NE(global_lineshape, nullptr);
  EXPECT_EQ(global_lineshape->linewidth(), 50.0);
  EXPECT_EQ(global_lineshape->gaussian_fraction(), 0.5);
  korvex::List<complex> row(64, complex(0.0));
  {
    // Bins are 100 Hz wide with the first centre at -3200, so 0 Hz is the centre of bin 32 and bin
    // 40 lies 800 Hz away.
    HistogramMaker maker(row, 6400.0);
    EXPECT_NE(dynamic_cast<korvex::LineshapeHistogram<complex>*>(&maker.histogram()), nullptr);
    maker.histogram().add(complex(1.0), 0.0);
  }
  // A broadened line spreads over several bins around the centre.
  EXPECT_GT(real(row(32)), 0.0);
  EXPECT_GT(real(row(33)), 0.0);
  EXPECT_GT(real(row(32)), real(row(40)));
  // Setting the width back to zero drops the line shape, so the next maker works without
  // broadening.
  width->set(0.0, 0);
  EXPECT_EQ(global_lineshape, nullptr);
  korvex::List<complex> plain(4, complex(0.0));
  HistogramMaker maker(plain, 1000.0);
  EXPECT_NE(dynamic_cast<korvex::Histogram<complex>*>(&maker.histogram()), nullptr);
}

}  // namespace histogram_maker_test
