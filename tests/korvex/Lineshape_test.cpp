// The Lorentzian/Gaussian line shape: sampled values against the analytic lines, placement
// and folding, the table cache and its counters, the trace and the refusals.
#include "korvex/Lineshape"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>

#include "korvex/Exceptions"
#include "korvex/smartptr"
#include "list_testing.h"
#include "stream_testing.h"

namespace korvex {
namespace lineshape_test {

using testing::Capture;
using testing::expect_refusals;
constexpr double pi = std::numbers::pi;

// Unit-area lines of full width at half height `width`, written out independently.
double lorentzian(double x, double width) {
  // The peak is 1 / (pi * h), and at x = h the denominator doubles, so the value there is half the
  // peak.
  const double h = width / 2;
  return h / (pi * (x * x + h * h));
}
double gaussian(double x, double width) {
  const double h = width / 2;
  // This makes exp(-a * h * h) equal 1/2, so `width` is the full width at half height here too.
  // The factor sqrt(a / pi) then gives unit area.
  const double a = std::log(2.0) / (h * h);
  return std::sqrt(a / pi) * std::exp(-a * x * x);
}

// The arguments are positional: cutoff, steps, cache size, flags. The two integers in the middle
// are easy to swap without a compile error.
LineshapeSpec spec_of(double cutoff, std::size_t steps, std::size_t cache_size, unsigned flags) {
  LineshapeSpec spec;
  spec.cutoff = cutoff;
  spec.steps = steps;
  spec.cache_size = cache_size;
  spec.flags = flags;
  return spec;
}

// 1001 bins of 1 Hz, bin k centred on k Hz.
const HistogramSpec wide(1001, 1001.0);

// These values are part of the contract: no cutoff, ten sub-bin positions, room for one cached
// line and no flags set.
TEST(LineshapeSpec, Defaults) {
  const LineshapeSpec spec;
  EXPECT_EQ(spec.cutoff, 0.0);
  EXPECT_EQ(spec.steps, 10u);
  EXPECT_EQ(spec.cache_size, 1u);
  EXPECT_EQ(spec.flags, 0u);
}

TEST(LorentzianGaussian, Refusals) {
  const LineshapeSpec spec;
  // Each row holds a label, the call, the expected title and the exact message. Limits on the
  // cutoff come from LineshapeSpec, the others from the line shape itself, and the setters must
  // refuse with the same text as the constructor. NaN needs its own row because it compares false
  // with both limits.
  expect_refusals({
      {"negative cutoff", [] { LorentzianGaussian(spec_of(-0.1, 10, 1, 0), 1.0, 0.0); },
       "Invalid parameter", "LineshapeSpec: cutoff must be between 0 and 1"},
      {"cutoff 1", [] { LorentzianGaussian(spec_of(1.0, 10, 1, 0), 1.0, 0.0); },
       "Invalid parameter", "LineshapeSpec: cutoff must be between 0 and 1"},
      {"NaN cutoff", [] { LorentzianGaussian(spec_of(std::nan(""), 10, 1, 0), 1.0, 0.0); },
       "Invalid parameter", "LineshapeSpec: cutoff must be between 0 and 1"},
      {"steps 0", [] { LorentzianGaussian(spec_of(0.0, 0, 1, 0), 1.0, 0.0); }, "Invalid parameter",
       "LorentzianGaussian: steps must be >0"},
      {"zero linewidth", [&] { LorentzianGaussian(spec, 0.0, 0.0); }, "Invalid parameter",
       "LorentzianGaussian: linewidth cannot be <=0.0"},
      {"negative linewidth", [&] { LorentzianGaussian(spec, -2.0, 0.0); }, "Invalid parameter",
       "LorentzianGaussian: linewidth cannot be <=0.0"},
      {"set zero linewidth", [&] { LorentzianGaussian(spec, 3.0, 0.0).set_linewidth(0.0); },
       "Invalid parameter", "LorentzianGaussian: linewidth cannot be <=0.0"},
      {"fraction below 0", [&] { LorentzianGaussian(spec, 1.0, -0.01); }, "Invalid parameter",
       "LorentzianGaussian: L/G fraction must be between 0 and 1"},
      {"fraction above 1", [&] { LorentzianGaussian(spec, 1.0, 1.01); }, "Invalid parameter",
       "LorentzianGaussian: L/G fraction must be between 0 and 1"},
      {"set fraction above 1",
       [&] { LorentzianGaussian(spec, 1.0, 0.5).set_gaussian_fraction(2.0); }, "Invalid parameter",
       "LorentzianGaussian: L/G fraction must be between 0 and 1"},
  });
  // Both ends of the fraction range are legal: 1 goes in through the constructor and 0 through the
  // setter.
  LorentzianGaussian edges(spec, 1.0, 1.0);
  edges.set_gaussian_fraction(0.0);
  EXPECT_EQ(edges.gaussian_fraction(), 0.0);
}

// A line at a bin centre with no cutoff: every bin is the analytic line at its centre.
TEST(LorentzianGaussian, SampledLinesMatchAnalyticShapes) {
  struct Case {
    const char* name;
    double fraction;
  };
  const Case cases[] = {{"Lorentzian", 0.0}, {"Gaussian", 1.0}, {"mixture", 0.3}};
  const double width = 10.0;
  for (const Case& c : cases) {
    LorentzianGaussian shape(spec_of(0.0, 10, 1, LineshapeSpec::absolute), width, c.fraction);
    List<double> dest;
    // The result is the histogram bin that dest[0] stands for, so 0 goes with a full-length list.
    // The size is asserted next because the checks below index up to bin 505.
    ASSERT_EQ(shape.add(dest, wide, 500.0), 0) << c.name;
    ASSERT_EQ(dest.size(), 1001u) << c.name;
    double area = 0;
    for (std::size_t k = 0; k < dest.size(); k++) {
      const double x = static_cast<double>(k) - 500.0;
      const double want = (1 - c.fraction) * lorentzian(x, width) + c.fraction * gaussian(x, width);
      EXPECT_NEAR(dest[k], want, 1e-15) << c.name << " bin " << k;
      area += dest[k];
    }
    // Peak height, half height at half the width, and the area inside the window.
    const double peak = (1 - c.fraction) * 2 / (pi * width) +
                        c.fraction * std::sqrt(std::log(2.0) / pi) * 2 / width;
    // At x = 0 the Lorentzian gives 2 / (pi * width) and the Gaussian sqrt(ln 2 / pi) * 2 / width,
    // about 0.0637 and 0.0939 for a width of 10.
    EXPECT_NEAR(dest[500], peak, 1e-15) << c.name;
    // Bin 505 lies 5 Hz from the line, half the 10 Hz width, so both components are at half height
    // and so is their mixture.
    EXPECT_NEAR(dest[505], peak / 2, 1e-15) << c.name;
    // Exact equality is intended: the two sides of a centred line must be mirror images.
    EXPECT_EQ(dest[495], dest[505]) << c.name;
    // The window runs from -0.5 to 1000.5 Hz, 500.5 Hz to each side of the line. The Lorentzian
    // tails beyond it hold about 0.6% of the area, so the expected sum is not simply 1. Bins are 1
    // Hz wide, so adding the samples approximates the integral.
    const double inside = (1 - c.fraction) * (2 / pi) * std::atan(500.5 / (width / 2)) +
                          c.fraction * std::erf(500.5 * std::sqrt(std::log(2.0)) * 2 / width);
    EXPECT_NEAR(area, inside, 1e-8) << c.name;
  }
}

// Offsets are rounded to tenths of a bin; bin values are taken at the bin centres.
TEST(LorentzianGaussian, SubBinOffsets) {
  struct Case {
    const char* name;
    double frequency;
    // Positions count from the lower edge of a bin. For 500.48 that edge is 499.5, the offset 0.98
    // rounds to 1.0, and the line lands on 500.5, the edge shared with bin 501.
    double placed;  // where the sampled line sits
    // At 1000.5 the line sits on the end of the window and half of it is lost, so its centroid
    // says nothing about its position.
    bool whole;     // the line lies inside the window
  };
  const Case cases[] = {
      {"0.3 above a centre", 500.3, 500.3, true},
      {"rounded down", 500.33, 500.3, true},
      {"rounded up", 500.27, 500.3, true},
      {"below a centre", 499.6, 499.6, true},
      {"top edge rounds to the next bin", 500.48, 500.5, true},
      {"top edge below the middle bin", 200.48, 200.5, true},
      {"top edge of the last bin", 1000.48, 1000.5, false},
  };
  const double width = 4.0;
  for (const Case& c : cases) {
    // A pure Gaussian dies off quickly, so truncated tails do not disturb the centroid. Lorentzian
    // tails would pull it towards the middle of the window.
    LorentzianGaussian shape(spec_of(0.0, 10, 1, LineshapeSpec::absolute), width, 1.0);
    List<double> dest;
    ASSERT_EQ(shape.add(dest, wide, c.frequency), 0) << c.name;
    double moment = 0, area = 0;
    for (std::size_t k = 0; k < dest.size(); k++) {
      EXPECT_NEAR(dest[k], gaussian(static_cast<double>(k) - c.placed, width), 1e-13)
          << c.name << " bin " << k;
      moment += dest[k] * static_cast<double>(k);
      area += dest[k];
    }
    if (c.whole) {
      // The centroid is an independent check that the samples sit at the rounded position, not at
      // the requested one.
      EXPECT_NEAR(moment / area, c.placed, 1e-12) << c.name;
    }
  }
}

TEST(LorentzianGaussian, CacheKeys) {
  struct Case {
    const char* name;
    double offset;  // above the lower edge of the bin, in bins
    int key;
  };
  const Case cases[] = {
      {"0.12", 0.12, 1}, {"0.13", 0.13, 1}, {"0.17", 0.17, 2}, {"0", 0.0, 0}, {"0.5", 0.5, 5},
  };
  const HistogramSpec hist(64, 64.0);
  for (const Case& c : cases) {
    // The key is read from the verbose trace. With ten steps it is the offset in tenths of a bin,
    // rounded to nearest: 0.13 gives 1 and 0.17 gives 2.
    LorentzianGaussian shape(spec_of(0.0, 10, 4, LineshapeSpec::verbose), 2.0, 0.0);
    List<double> dest;
    std::string trace;
    {
      const Capture capture(std::cout);
      // Bins are 1 Hz wide, so origin + 10 is the lower edge of bin 10 and the offset can be added
      // directly in Hz.
      shape.add(dest, hist, hist.origin + 10 + c.offset);
      trace = capture.text();
    }
    // The newline in the search text keeps key 1 from matching a longer number such as 10.
    EXPECT_NE(trace.find("Hashed to " + std::to_string(c.key) + "\n"), std::string::npos)
        << c.name << ": " << trace;
  }
}

TEST(LorentzianGaussian, RepeatedLinesComeFromTheCache) {
  LorentzianGaussian shape(spec_of(0.0, 10, 2, 0), 3.0, 0.4);
  // Bins are 2 Hz wide here, so a shift in bins has to be doubled to give Hz.
  const HistogramSpec hist(128, 256.0);
  List<double> first, again, moved;
  shape.add(first, hist, 40.0);
  EXPECT_EQ(shape.calls(), 1u);
  EXPECT_EQ(shape.hits(), 0u);
  EXPECT_EQ(shape.cached(), 1u);
  shape.add(again, hist, 40.0);
  EXPECT_EQ(shape.hits(), 1u);
  ASSERT_EQ(again.size(), first.size());
  for (std::size_t k = 0; k < first.size(); k++) EXPECT_EQ(again[k], first[k]) << k;

  // Folded lines share one table at each sub-bin position: 30 bins higher is a shift.
  shape.add(moved, hist, 40.0 + 30 * 2.0);
  EXPECT_EQ(shape.hits(), 2u);
  EXPECT_EQ(shape.cached(), 1u);
  // The cached table is only rotated, so values must agree exactly, with bins pushed past 127
  // reappearing at the bottom.
  for (std::size_t k = 0; k < first.size(); k++) EXPECT_EQ(moved[(k + 30) % 128], first[k]) << k;
}

TEST(LorentzianGaussian, FullCacheServesFromScratch) {
  LorentzianGaussian shape(spec_of(0.0, 10, 1, 0), 3.0, 0.0);
  const HistogramSpec hist(32, 32.0);
  List<double> a, b, c;
  // This call takes the only cache slot, for a line at a bin centre.
  shape.add(a, hist, 5.0);
  shape.add(b, hist, 5.25);  // another sub-bin position: rounded to 5.3
  // The second position was computed without being stored and without evicting the first, which is
  // why the call at 7.0 below can still hit.
  EXPECT_EQ(shape.cached(), 1u);
  EXPECT_EQ(shape.hits(), 0u);
  shape.add(c, hist, 7.0);  // the cached position, two bins up
  EXPECT_EQ(shape.hits(), 1u);
  EXPECT_EQ(shape.calls(), 3u);
  for (std::size_t k = 0; k < 32; k++) {
    // One table of 32 bins around the line, shifted cyclically: the far tail wraps.
    double x = static_cast<double>(k) - 5.3;
    // The table covers 32 bins around the line, so bins further up belong to the left tail. Bin 20
    // keeps x = 14.7, while bin 22 goes from 16.7 to -15.3.
    if (x >= 15.7) x -= 32;
    EXPECT_NEAR(b[k], lorentzian(x, 3.0), 1e-14) << "bin " << k;
    EXPECT_EQ(c[(k + 2) % 32], a[k]) << k;
  }

  LorentzianGaussian uncached(spec_of(0.0, 10, 0, 0), 3.0, 0.0);
  List<double> d;
  uncached.add(d, hist, 5.0);
  // The repeated call goes into the same list, and the comparison below with a single line shows
  // that add replaces the contents rather than accumulating.
  uncached.add(d, hist, 5.0);
  EXPECT_EQ(uncached.cached(), 0u);
  EXPECT_EQ(uncached.hits(), 0u);
  for (std::size_t k = 0; k < 32; k++) EXPECT_EQ(d[k], a[k]) << k;
}

// With one step per bin the sub-bin offset is dropped. Both 299.6 and 300.4 fall in bin 300, which
// spans 299.5 to 300.5, so the second call reuses the first table.
TEST(LorentzianGaussian, WholeBinSteps) {
  LorentzianGaussian shape(spec_of(0.0, 1, 4, LineshapeSpec::absolute), 2.0, 0.0);
  List<double> low, high;
  shape.add(low, wide, 299.6);
  shape.add(high, wide, 300.4);  // the same bin: both placed at its centre
  EXPECT_EQ(shape.cached(), 1u);
  EXPECT_EQ(shape.hits(), 1u);
  EXPECT_EQ(low[300], 1 / pi);  // the peak of a 2 Hz Lorentzian
  for (std::size_t k = 0; k < low.size(); k++) EXPECT_EQ(high[k], low[k]) << k;
}

TEST(LorentzianGaussian, SettingsAndTheCache) {
  LorentzianGaussian shape(spec_of(0.0, 10, 4, 0), 2.0, 0.0);
  const HistogramSpec hist(16, 16.0);
  List<double> dest;
  shape.add(dest, hist, 3.0);
  shape.add(dest, hist, 3.0);
  EXPECT_EQ(shape.gaussian_halfwidth(), 0u);  // a pure Lorentzian builds no Gaussian
  EXPECT_NE(shape.lorentzian_halfwidth(), 0u);

  shape.set_linewidth(2.0);  // unchanged: nothing flushed
  EXPECT_EQ(shape.calls(), 2u);
  EXPECT_EQ(shape.hits(), 1u);

  shape.set_gaussian_fraction(1.0);  // keeps the Lorentzian table, builds a Gaussian
  const std::size_t lorentzian_width = shape.lorentzian_halfwidth();
  shape.add(dest, hist, 3.0);
  // The position is already known, so the call counts as a hit even though the Gaussian for it is
  // built only now.
  EXPECT_EQ(shape.hits(), 2u);
  EXPECT_EQ(shape.lorentzian_halfwidth(), lorentzian_width);
  EXPECT_NE(shape.gaussian_halfwidth(), 0u);
  EXPECT_NEAR(dest[3], gaussian(0.0, 2.0), 1e-15);

  shape.set_linewidth(4.0);  // flushes the tables and the counters, keeps the keys
  EXPECT_EQ(shape.calls(), 0u);
  EXPECT_EQ(shape.hits(), 0u);
  EXPECT_EQ(shape.gaussian_halfwidth(), 0u);
  // The key outlives the flush, so the next add at this position is a hit at once, yet its values
  // must follow the new width.
  EXPECT_EQ(shape.cached(), 1u);
  shape.add(dest, hist, 3.0);
  EXPECT_EQ(shape.hits(), 1u);
  EXPECT_NEAR(dest[3], gaussian(0.0, 4.0), 1e-15);

  shape.set_flags(LineshapeSpec::verbose);  // the trace alone flushes nothing
  EXPECT_EQ(shape.calls(), 1u);
  shape.set_flags(0);
  shape.set_flags(LineshapeSpec::restricted);
  // Unlike the trace flag, a change to the restricted flag resets the counters.
  EXPECT_EQ(shape.calls(), 0u);

  shape.add(dest, hist, 3.0);
  shape.add(dest, HistogramSpec(16, 16.0, 0.0), 3.0);  // another window flushes
  EXPECT_EQ(shape.calls(), 1u);
  EXPECT_EQ(shape.hits(), 0u);
  // With the origin at 0 instead of -0.5, 3 Hz lies on a bin edge rather than a centre. That is a
  // new sub-bin key, so the call misses, and the old key is still counted.
  EXPECT_EQ(shape.cached(), 2u);
}

TEST(LorentzianGaussian, CloneKeepsTheCache) {
  LorentzianGaussian shape(spec_of(0.0, 10, 4, 0), 2.0, 0.5);
  const HistogramSpec hist(16, 16.0);
  List<double> dest, copy;
  shape.add(dest, hist, 3.0);
  const smartptr<BaseLineshape> clone(shape.clone());
  // The clone starts with the counters of its source as well as its table, so its first add is a
  // hit.
  EXPECT_EQ(clone->calls(), 1u);
  clone->add(copy, hist, 3.0);
  EXPECT_EQ(clone->hits(), 1u);
  // From then on the two count separately: a call on the clone leaves the source alone.
  EXPECT_EQ(shape.hits(), 0u);
  for (std::size_t k = 0; k < 16; k++) EXPECT_EQ(copy[k], dest[k]) << k;
  const smartptr<BaseLineshape> second(clone);  // copying an owner clones again
  EXPECT_NE(second.get(), clone.get());
  EXPECT_EQ(second->hits(), 1u);
}

TEST(LorentzianGaussian, FoldingWrapsTails) {
  const double width = 2.0;
  const HistogramSpec hist(16, 16.0);  // bin k centred on k Hz, window [-0.5, 15.5)
  LorentzianGaussian folding(spec_of(0.0, 10, 2, 0), width, 0.0);
  List<double> dest;
  ASSERT_EQ(folding.add(dest, hist, 15.2), 0);  // just below origin + range
  ASSERT_EQ(dest.size(), 16u);
  EXPECT_EQ(std::max_element(dest.vector(), dest.end()) - dest.vector(), 15);
  EXPECT_NEAR(dest[15], lorentzian(0.2, width), 1e-14);
  // Bin 0 also stands for 16 Hz, which is 0.8 Hz above the line.
  EXPECT_NEAR(dest[0], lorentzian(0.8, width), 1e-14);  // the right tail, wrapped
  EXPECT_NEAR(dest[14], lorentzian(1.2, width), 1e-14);

  List<double> folded;
  // Three whole ranges lower folds back to 15.2. Offsets are rounded to tenths of a bin, so the
  // subtraction leaves no trace and the lists match exactly.
  ASSERT_EQ(folding.add(folded, hist, 15.2 - 3 * 16.0), 0);
  for (std::size_t k = 0; k < 16; k++) EXPECT_EQ(folded[k], dest[k]) << k;
  ASSERT_EQ(folding.add(folded, hist, 1e20), 0);  // far out still folds into the window
  // Positions without a bin are tested before they become bin numbers.
  constexpr double inf = std::numeric_limits<double>::infinity();
  for (double f : {std::nan(""), inf, -inf}) EXPECT_EQ(folding.add(folded, hist, f), -1) << f;

  LorentzianGaussian absolute(spec_of(0.0, 10, 2, LineshapeSpec::absolute), width, 0.0);
  // 15.7 is past the upper edge at 15.5. Without folding the line is refused with -1, and dest
  // becomes a full histogram of zeros.
  EXPECT_EQ(absolute.add(dest, hist, 15.7), -1);
  ASSERT_EQ(dest.size(), 16u);
  for (std::size_t k = 0; k < 16; k++) EXPECT_EQ(dest[k], 0.0) << k;
  EXPECT_EQ(absolute.add(dest, hist, -0.6), -1);
  for (double f : {1e300, -1e300, inf, -inf, std::nan("")})
    EXPECT_EQ(absolute.add(dest, hist, f), -1) << f;
  LorentzianGaussian restricted(
      spec_of(0.0, 10, 2, LineshapeSpec::absolute | LineshapeSpec::restricted), width, 0.0);
  EXPECT_EQ(restricted.add(dest, hist, 15.7), -1);
  // In restricted mode a refused line leaves an empty list, even though dest held 16 bins before
  // the call.
  EXPECT_TRUE(dest.empty());
}

// With a cutoff a table stops at the first bin below cutoff times the peak:
// h^2 / (m^2 + h^2) < 0.01 from m = 50 for h = 5, exp(-ln 2 m^2 / h^2) < 0.01 from m = 13.
TEST(LorentzianGaussian, CutoffAndRestrictedWindow) {
  const unsigned flags = LineshapeSpec::absolute | LineshapeSpec::restricted;
  LorentzianGaussian shape(spec_of(0.01, 10, 4, flags), 10.0, 0.3);
  List<double> dest;
  // The first bin returned is 300 - 50 = 250, and the list holds 2 * 50 + 1 = 101 bins. The wider
  // component, here the Lorentzian, sets the length.
  EXPECT_EQ(shape.add(dest, wide, 300.0), 250);
  EXPECT_EQ(shape.lorentzian_halfwidth(), 50u);
  EXPECT_EQ(shape.gaussian_halfwidth(), 13u);
  ASSERT_EQ(dest.size(), 101u);
  const auto mixed = [](double x) { return 0.7 * lorentzian(x, 10.0) + 0.3 * gaussian(x, 10.0); };
  for (std::size_t i = 0; i < dest.size(); i++) {
    const double x = static_cast<double>(i) - 50.0;
    // Each component is cut at its own half-width, and the bin at that distance is already zero.
    // From 13 to 49 bins out only the Lorentzian part is left, and the outermost two bins are 0.
    const double want = (std::fabs(x) < 50 ? 0.7 * lorentzian(x, 10.0) : 0) +
                        (std::fabs(x) < 13 ? 0.3 * gaussian(x, 10.0) : 0);
    EXPECT_NEAR(dest[i], want, 1e-15) << i;
  }
  EXPECT_NEAR(dest[50], mixed(0.0), 1e-15);

  // Now narrow against the half window: tables are rolled and moved to the line.
  List<double> moved;
  EXPECT_EQ(shape.add(moved, wide, 700.0), 650);
  ASSERT_EQ(moved.size(), 101u);
  for (std::size_t i = 0; i < dest.size(); i++) EXPECT_EQ(moved[i], dest[i]) << i;

  // Near the edge the window does not fit: the whole histogram comes back.
  List<double> edge;
  // The 101 bins would have to start at bin -30. The result is therefore 0, and the indices below
  // are histogram bins again.
  EXPECT_EQ(shape.add(edge, wide, 20.0), 0);
  ASSERT_EQ(edge.size(), 1001u);
  EXPECT_NEAR(edge[20], mixed(0.0), 1e-15);
  // At 40 Hz from the line the Gaussian table has ended, so only the Lorentzian share remains.
  EXPECT_NEAR(edge[60], 0.7 * lorentzian(40.0, 10.0), 1e-15);
}

TEST(LorentzianGaussian, LineTooNarrowForTheBins) {
  // The half-width is 0.005 Hz and the nearest bin centre is 0.3 Hz away, where the line has about
  // 0.0003 of its peak. That is far below the cutoff of 0.5, so no bin would hold a value.
  LorentzianGaussian shape(spec_of(0.5, 10, 4, LineshapeSpec::absolute), 0.01, 0.0);
  List<double> dest;
  try {
    shape.add(dest, wide, 500.3);
    ADD_FAILURE() << "nothing thrown";
  } catch (const InternalError& exc) {
    EXPECT_STREQ(exc.message(), "LorentzianGaussian");
  }
}

TEST(LorentzianGaussian, Print) {
  LorentzianGaussian shape(spec_of(0.01, 10, 4, 0), 10.0, 0.3);
  std::ostringstream before;
  shape.print(before);
  // Half-widths read 0 until the first add builds the tables, and the usage must print as 0%
  // although there are no calls to divide by.
  EXPECT_EQ(before.str(),
            "Linewidth: 10 Hz   G/L fraction: 30%\n"
            "Lorentzian half-width: 0 bins   Gaussian half-width: 0 bins\n"
            "Cached lineshapes: 0\n"
            "Call count: 0  Cache usage: 0 (0%)\n");
  List<double> dest;
  shape.add(dest, wide, 300.0);
  shape.add(dest, wide, 300.0);
  std::ostringstream after;
  shape.print(after);
  // The first call fills the cache and the second hits it, so one of two calls gives 50%. A
  // half-width is the distance at which the component falls below the cutoff.
  EXPECT_EQ(after.str(),
            "Linewidth: 10 Hz   G/L fraction: 30%\n"
            "Lorentzian half-width: 50 bins   Gaussian half-width: 13 bins\n"
            "Cached lineshapes: 1\n"
            "Call count: 2  Cache usage: 1 (50%)\n");
}

TEST(LorentzianGaussian, Trace) {
  LorentzianGaussian shape(spec_of(0.0, 10, 1, LineshapeSpec::verbose), 1.0, 0.0);
  const HistogramSpec hist(8, 8.0);
  List<double> dest;
  std::string out, err;
  {
    const Capture capture_out(std::cout);
    const Capture capture_err(std::cerr);
    shape.add(dest, hist, 2.0);
    shape.add(dest, hist, 2.0);
    shape.set_flags(LineshapeSpec::verbose | LineshapeSpec::absolute);
    // The range ends at 7.5, so with folding off this line is refused after its first trace line:
    // no key, no table.
    shape.add(dest, hist, 9.0);
    out = capture_out.text();
    err = capture_err.text();
  }
  // The whole text is compared, so wording and order both matter. The line at 2 Hz is at the
  // middle of bin 2, hence offset 0.5 and key 5. Tables are built around bin 4, and the roll of -2
  // moves them to bin 2. The second call differs only in using the cached table instead of
  // creating one.
  EXPECT_EQ(out,
            "Initial frequency 2 reduced to bin 2, fractional offset 0.5\n"
            "Post-folding binkey 0, roll -2\n"
            "Hashed to 5\n"
            "Creating Lorentzian with width 1 centered on bin 4 with frequency offset 0\n"
            "Creating cached lineshape for hash: 5\n"
            "Making lineshape with halfwidth 5 bins and roll factor -2\n"
            "Initial frequency 2 reduced to bin 2, fractional offset 0.5\n"
            "Post-folding binkey 0, roll -2\n"
            "Hashed to 5\n"
            "Using cached lineshape for hash: 5\n"
            "Making lineshape with halfwidth 5 bins and roll factor -2\n"
            "Initial frequency 9 reduced to bin 9, fractional offset 0.5\n");
  // The warning goes to the error stream, apart from the trace, and appears once because only the
  // last call is refused.
  EXPECT_EQ(err, "Warning: frequency outside histogram range (ignored)\n");
}

}  // namespace lineshape_test
}  // namespace korvex
