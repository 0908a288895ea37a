// Bin assignment of the plain, folding and line-shape histograms, their lost counts and
// the window refusals.
#include "korvex/Histogram"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "korvex/Exceptions"
#include "list_testing.h"

namespace korvex {
namespace histogram_test {

using testing::expect_refusals;

constexpr double inf = std::numeric_limits<double>::infinity();

// Ten bins of width 1 from 0, with amplitude k + 1 for the k-th frequency added.
template <class H>
struct Filled {
  // The histogram is given a view of the vector's storage, not a copy, so each test can read the
  // results straight from bins after construction.
  explicit Filled(const std::vector<double>& frequencies)
      : bins(10, complex(0, 0)), histogram(BaseList<complex>(10, bins.data()), 10.0, 0.0) {
    // Each amplitude has a different real part and an imaginary part of -1. In any sum the
    // imaginary part therefore counts the frequencies that went in, and the real part tells which
    // ones they were.
    for (std::size_t k = 0; k < frequencies.size(); k++)
      histogram.add(complex(k + 1.0, -1.0), frequencies[k]);
  }
  // Must stay declared before histogram: members are initialised in declaration order, and the
  // histogram's constructor argument uses bins.data().
  std::vector<complex> bins;
  H histogram;
};

TEST(HistogramSpec, WindowAndRefusals) {
  // Without an origin the window is shifted down by half a bin: 4 bins over 8.0 are 2.0 wide, so
  // the origin is -1.0 and bin 0 is centred on frequency 0.
  const HistogramSpec centred(4, 8.0);
  EXPECT_EQ(centred.nbins, 4u);
  EXPECT_EQ(centred.range, 8.0);
  EXPECT_EQ(centred.origin, -1.0);
  const HistogramSpec given(3, 2.0, 5.5);
  EXPECT_EQ(given.origin, 5.5);
  std::vector<complex> none;
  // Each entry holds a case name, the call and the two texts expected of the refusal. The
  // histogram cases expect the text "HistogramSpec" too, so a histogram reports a bad window in
  // the same words as the specification itself.
  expect_refusals({
      {"no bins", [] { HistogramSpec(0, 8.0); }, "Invalid parameter", "HistogramSpec"},
      {"zero range", [] { HistogramSpec(4, 0.0, 1.0); }, "Invalid parameter", "HistogramSpec"},
      {"negative range", [] { HistogramSpec(4, -1.0); }, "Invalid parameter", "HistogramSpec"},
      {"NaN range", [] { HistogramSpec(4, std::nan("")); }, "Invalid parameter", "HistogramSpec"},
      {"empty bins", [] { Histogram<complex>(BaseList<complex>(), 10.0, 0.0); },
       "Invalid parameter", "HistogramSpec"},
      {"bins, zero range",
       [] {
         // One real bin is supplied so that the zero range is the only thing left to refuse.
         complex bin(0, 0);
         FoldingHistogram<complex>(BaseList<complex>(1, &bin), 0.0, 0.0);
       },
       "Invalid parameter", "HistogramSpec"},
  });
}

TEST(Histogram, BinsAtTheEdges) {
  struct Case {
    const char* name;
    double frequency;
    // For a lost frequency no k equals -1 in the loop below, so every bin is expected to stay
    // zero.
    int bin;  // -1: lost
  };
  // The bin is the offset from the origin divided by the bin width and truncated towards zero.
  // Hence -0.5 still lands in bin 0 while -1.0 is lost, and the accepted frequencies lie strictly
  // between -1 and 10. Infinite, NaN and huge values must be turned away before they can become an
  // index.
  const Case cases[] = {
      {"lower edge", 0.0, 0},
      {"just below the top", 9.99, 9},
      {"top edge", 10.0, -1},
      {"half a bin below, truncated", -0.5, 0},
      {"a bin and a half below", -1.5, -1},
      {"one bin below", -1.0, -1},
      {"middle", 5.5, 5},
      {"far above", 1e300, -1},
      {"far below", -1e300, -1},
      {"infinite", inf, -1},
      {"NaN", std::nan(""), -1},
  };
  for (const Case& c : cases) {
    const Filled<Histogram<complex>> h({c.frequency});
    for (int k = 0; k < 10; k++)
      EXPECT_EQ(h.bins[k], complex(k == c.bin ? 1.0 : 0.0, k == c.bin ? -1.0 : 0.0))
          << c.name << " bin " << k;
    EXPECT_EQ(h.histogram.lost(), c.bin < 0 ? 1u : 0u) << c.name;
  }
  // The amplitudes are (1,-1), (2,-1), (3,-1) and (4,-1). The first and third are lost and sum to
  // (4,-2); the second and fourth share bin 3 and sum to (6,-2).
  const Filled<Histogram<complex>> h({10.0, 3.2, -2.0, 3.7});
  EXPECT_EQ(h.histogram.lost(), 2u);
  EXPECT_EQ(h.histogram.lostsum(), complex(4.0, -2.0));
  EXPECT_EQ(h.bins[3], complex(6.0, -2.0));
}

TEST(FoldingHistogram, FoldsIntoTheWindow) {
  struct Case {
    const char* name;
    double frequency;
    int bin;
  };
  // Folding takes the remainder by the width of 10 and moves negative remainders up by one width:
  // 12.5 gives 2.5 and bin 2, -0.5 gives 9.5 and bin 9. Negative multiples of the width must give
  // bin 0, not the non-existent bin 10. Doubles near 1e17 are 16 apart, so 1e17 + 16 is exact with
  // remainder 6, and its negative folds to 10 - 6 = 4.
  const Case cases[] = {
      {"top edge", 10.0, 0},
      {"a quarter window above", 12.5, 2},
      {"half a bin below", -0.5, 9},
      {"minus the width", -10.0, 0},
      {"minus twice the width", -20.0, 0},
      {"inside", 4.2, 4},
      // Far out, where subtracting floor(r / w) * w loses the remainder entirely.
      {"1e17 + 16", 1e17 + 16, 6},
      {"-(1e17 + 16)", -(1e17 + 16), 4},
      {"1e300", 1e300, static_cast<int>(std::fmod(1e300, 10.0))},
  };
  for (const Case& c : cases) {
    const Filled<FoldingHistogram<complex>> h({c.frequency});
    for (int k = 0; k < 10; k++)
      EXPECT_EQ(h.bins[k].re, k == c.bin ? 1.0 : 0.0) << c.name << " bin " << k;
    // Every finite frequency finds a bin by folding, so nothing may be counted as lost, however
    // far out it lies.
    EXPECT_EQ(h.histogram.lost(), 0u) << c.name;
  }
  // Without a finite frequency there is no bin.
  const Filled<FoldingHistogram<complex>> h({inf, std::nan(""), -inf, 1.0});
  // The first three amplitudes, with real parts 1, 2 and 3, are lost and sum to (6,-3). Only the
  // fourth, at frequency 1.0, reaches a bin.
  EXPECT_EQ(h.histogram.lost(), 3u);
  EXPECT_EQ(h.histogram.lostsum(), complex(6.0, -3.0));
  EXPECT_EQ(h.bins[1], complex(4.0, -1.0));
}

TEST(LineshapeHistogram, AddsScaledProfiles) {
  LineshapeSpec spec;
  spec.cutoff = 0.01;
  spec.cache_size = 4;
  spec.flags = LineshapeSpec::absolute | LineshapeSpec::restricted;
  LorentzianGaussian shape(spec, 4.0, 0.5);
  // A second shape with the same parameters computes the expected profiles, so the reference
  // shares no object state with the shape that the histogram uses.
  LorentzianGaussian reference(spec, 4.0, 0.5);
  std::vector<complex> bins(200, complex(0, 0));
  const HistogramSpec window(200, 100.0);  // bins of 0.5 Hz, bin k centred on k / 2 Hz
  // The range and origin come from the same window that the reference profiles use, so both sides
  // place their bins alike.
  LineshapeHistogram<complex> histogram(BaseList<complex>(200, bins.data()), shape, window.range,
                                        window.origin);
  const complex a(2.0, -0.5), b(-1.0, 1.0);
  // 30.0 falls exactly on the centre of bin 60, while 61.3 lies between the centres of bins 122
  // and 123. This covers a line on the bin grid and one off it.
  histogram.add(a, 30.0);
  histogram.add(b, 61.3);
  histogram.add(complex(7, 7), 101.0);  // outside
  histogram.add(complex(1, 0), std::nan(""));
  histogram.add(complex(0, 1), -inf);
  EXPECT_EQ(histogram.lost(), 3u);
  // The three lost amplitudes are (7,7), (1,0) and (0,1).
  EXPECT_EQ(histogram.lostsum(), complex(8, 8));

  std::vector<complex> want(200, complex(0, 0));
  List<double> profile;
  // The shape fills the profile and returns the bin of its first element. The expected sum is then
  // built by hand as amplitude times profile, shifted by that start.
  int start = reference.add(profile, window, 30.0);
  // A negative start stands for a line outside the window. It would index before the beginning of
  // want, so the test has to stop here.
  ASSERT_GE(start, 0);
  for (std::size_t k = 0; k < profile.size(); k++) want[start + k] += a * profile[k];
  start = reference.add(profile, window, 61.3);
  ASSERT_GE(start, 0);
  for (std::size_t k = 0; k < profile.size(); k++) want[start + k] += b * profile[k];
  for (std::size_t k = 0; k < 200; k++) {
    EXPECT_NEAR(bins[k].re, want[k].re, 1e-15) << k;
    EXPECT_NEAR(bins[k].im, want[k].im, 1e-15) << k;
  }
  EXPECT_GT(bins[60].re, bins[59].re);  // the first line peaks in the bin of 30 Hz
  EXPECT_GT(bins[60].re, bins[61].re);
}

// A line shape that returns a fixed start and profile.
class FixedLineshape : public BaseLineshape {
 public:
  FixedLineshape(int start, std::size_t length)
      : BaseLineshape(LineshapeSpec()), start_(start), length_(length) {}
  FixedLineshape* clone() const override { return new FixedLineshape(*this); }
  // Ignores the window and the frequency. With a profile of ones, each bin reached receives
  // exactly the amplitude, so the result shows the clipping alone.
  int add(List<double>& dest, const HistogramSpec&, double) override {
    dest.create(static_cast<long>(length_), 1.0);
    return start_;
  }
  std::ostream& print(std::ostream& ostr) const override { return ostr; }
  void flush() override {}

 private:
  // May be negative, which tells the histogram that the line lies outside the window.
  int start_;
  std::size_t length_;
};

TEST(LineshapeHistogram, ClipsProfilesToTheBins) {
  struct Case {
    const char* name;
    int start;
    std::size_t length;
    std::vector<complex> bins;  // after adding (2, 1) with a profile of ones
    std::size_t lost;
  };
  const complex a(2, 1), o(0, 0);
  // A profile that starts inside the bins is cut at the last one without counting as lost: start 2
  // with length 3 fills bins 2 and 3 and drops the third element. A line is lost only when its
  // start is negative or beyond the last bin, as with start 4 for four bins.
  const Case cases[] = {
      {"inside", 1, 2, {o, a, a, o}, 0},
      {"up to the last bin", 3, 1, {o, o, o, a}, 0},
      {"past the end", 2, 3, {o, o, a, a}, 0},
      {"wider than the bins", 0, 9, {a, a, a, a}, 0},
      {"starting beyond the last bin", 4, 2, {o, o, o, o}, 1},
      {"outside the window", -1, 2, {o, o, o, o}, 1},
  };
  for (const Case& c : cases) {
    std::vector<complex> bins(4, o);
    FixedLineshape shape(c.start, c.length);
    LineshapeHistogram<complex> h(BaseList<complex>(4, bins.data()), shape, 4.0, 0.0);
    // The frequency has no effect on the profile here, since the fixed shape does not look at it.
    h.add(a, 1.0);
    for (std::size_t k = 0; k < 4; k++) EXPECT_EQ(bins[k], c.bins[k]) << c.name << " bin " << k;
    EXPECT_EQ(h.lost(), c.lost) << c.name;
    EXPECT_EQ(h.lostsum(), c.lost ? a : o) << c.name;
  }
  std::vector<complex> bins(4, o);
  // Start 0 lies within the bins, so the line is not simply lost. The empty profile is refused
  // instead, with the text of the multiply-add kernel.
  FixedLineshape empty(0, 0);
  LineshapeHistogram<complex> h(BaseList<complex>(4, bins.data()), empty, 4.0, 0.0);
  expect_refusals({
      {"empty profile", [&] { h.add(complex(1, 0), 1.0); }, "Undefined", "Mla<N,0,N>"},
  });
}

}  // namespace histogram_test
}  // namespace korvex
