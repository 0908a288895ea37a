// Spectral lines into the histogram: folding into the spectral window, the scale, the line
// threshold and the eigenvalue selection of a spectrum meta-object.
#include "sim/driver/SpectrumLines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <limits>
#include <utility>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/List"
#include "korvex/NMR/RawMetaFID"
#include "korvex/NMR/RawMetaSpectrum"
#include "korvex/NMR/StaticFID_H"
#include "korvex/NMR/nuclei"
#include "korvex/NMR/spin_system"
#include "sim/driver/HistogramDirectives.h"
#include "sim/input/HistogramMaker.h"
#include "sim/state/AcquisitionOptions.h"

namespace korvex {
namespace SpectrumLines_test {

// Every line the histogram receives.
class Recorder : public BaseHistogram<complex> {
 public:
  // The base wants bins to work on, so it gets a list of one element at bin_. The add below never
  // touches it.
  Recorder() : BaseHistogram<complex>(BaseList<complex>(1, &bin_), 1.0, 0.0) {}
  // Keeps each line as it arrives, unbinned and in order, so a test sees amplitude and frequency
  // after scaling, folding and thresholding.
  void add(const complex& amplitude, double frequency) override {
    lines.emplace_back(amplitude, frequency);
  }
  std::vector<std::pair<complex, double>> lines;

 private:
  complex bin_;
};

// Feeds a fixed list of lines to add_lines, with real or complex amplitudes according to T.
template <class T>
class Lines : public SpectrumIterator<T> {
 public:
  explicit Lines(std::vector<std::pair<T, double>> lines) : lines_(std::move(lines)) {}
  // Runs through the list once. At the end it returns false and leaves both arguments as they
  // were; nothing rewinds at_, so each pass needs a new object.
  bool next(T& amplitude, double& frequency) override {
    if (at_ == lines_.size()) return false;
    amplitude = lines_[at_].first;
    frequency = lines_[at_++].second;
    return true;
  }

 private:
  std::vector<std::pair<T, double>> lines_;
  std::size_t at_ = 0;
};

// Restores the two settings.
struct SettingsGuard {
  // Read when the guard is constructed, so the guard has to be declared before a test changes
  // either setting. The destructor then puts them back even if an ASSERT leaves the test early.
  int eigenvalue_ = selected_eigenvalue_block;
  double threshold_ = line_threshold;
  ~SettingsGuard() {
    selected_eigenvalue_block = eigenvalue_;
    line_threshold = threshold_;
  }
};

// The window is half open, from -sw/2 up to but not including sw/2: with sw 1000, 500 becomes -500
// while -500 stays.
TEST(SpectrumLines, FoldsOnceIntoTheWindow) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double sw, frequency, expected;
  };
  // A frequency is shifted by sw at most once, so 1600 becomes 600 and is still outside the
  // window. A width that is zero, negative or NaN turns folding off and the frequency passes
  // unchanged.
  const Case cases[] = {
      {1000.0, 500.0, -500.0},  {1000.0, -500.0, -500.0}, {1000.0, 1600.0, 600.0},
      {1000.0, -1600.0, -600.0}, {1000.0, 499.0, 499.0},   {1000.0, -501.0, 499.0},
      {0.0, 1600.0, 1600.0},    {0.0, -3.0, -3.0},        {-1.0, 1600.0, 1600.0},
      {-1.0, -1600.0, -1600.0}, {nan, 1600.0, 1600.0},
  };
  for (const Case& c : cases) {
    Recorder histogram;
    Lines<complex> lines({{complex(1.0, 2.0), c.frequency}});
    add_lines(histogram, complex(1.0), lines, c.sw);
    ASSERT_EQ(histogram.lines.size(), 1u);
    EXPECT_EQ(histogram.lines[0].second, c.expected) << c.sw << " " << c.frequency;
  }
}

// The scale multiplies the amplitude as a complex number, also for real lines: 2 times i gives 2i.
// The width of -1 keeps folding out of the way.
TEST(SpectrumLines, ScaleAndThreshold) {
  SettingsGuard guard;
  Recorder histogram;
  Lines<double> real({{2.0, 10.0}, {-4.0, 20.0}});
  add_lines(histogram, complex(0.0, 1.0), real, -1.0);
  ASSERT_EQ(histogram.lines.size(), 2u);
  EXPECT_EQ(histogram.lines[0].first, complex(0.0, 2.0));
  EXPECT_EQ(histogram.lines[1].first, complex(0.0, -4.0));
  Lines<complex> cplx({{complex(2.0, 3.0), 10.0}});
  add_lines(histogram, complex(0.5), cplx, -1.0);
  // The recorder still holds the two real lines, so the complex one is the third: (2+3i) times 0.5
  // is 1+1.5i.
  EXPECT_EQ(histogram.lines[2].first, complex(1.0, 1.5));

  // The magnitude is compared, not the real part or the sign: 0.6+0.79i has about 0.992 and goes,
  // -3 has 3 and stays.
  line_threshold = 1.0;
  Recorder kept;
  histogram_add_line(kept, complex(0.6, 0.8), 1.0);    // |a| = 1: kept
  histogram_add_line(kept, complex(0.6, 0.79), 2.0);   // below: dropped
  histogram_add_line(kept, complex(-3.0, 0.0), 3.0);
  ASSERT_EQ(kept.lines.size(), 2u);
  EXPECT_EQ(kept.lines[0].second, 1.0);
  EXPECT_EQ(kept.lines[1].second, 3.0);
}

// A static 1H-13C pair: one eigenvalue block, so 0 selects everything and 1 is out of range.
TEST(SpectrumLines, EigenvalueSelection) {
  SettingsGuard guard;
  // Both spins start as 1H and the second is then changed to 13C. This has to happen before the
  // operator generator is built from the system.
  spin_system sys(2, spin("1H"));
  sys.nucleus(1, spin("13C"));
  const SpinOpGenerator gen(sys, List<std::size_t>(1, labeltonuc("1H")), 0);
  HamiltonianStore<double> store(2);
  store.set(1, 0, 1000.0);
  store.set(1, 1, -400.0);
  store.set_coupling(3, 0, 1, 0.0, 150.0);
  BlockedStaticHamiltonian<double> H(gen, store);
  const BlockedOperator sigma0(gen, operator_spec(0, 'x')), detect(gen, operator_spec(0, '-'));
  using Meta = RawMetaSpectrum<BlockedStaticHamiltonian<double>, StaticSpectrum>;
  // Sets the selection first, then builds a new meta-object and recorder, so that no run sees
  // lines of an earlier one. The width of 0 leaves the frequencies unfolded.
  auto run = [&](int e) {
    selected_eigenvalue_block = e;
    Recorder histogram;
    Meta meta(StaticSpectrum(), H, 1, sigma0, detect, 0.0, 1e-4, 0);
    add_spectrum(histogram, complex(1.0), meta, 0.0);
    return histogram.lines;
  };
  // -10000 stands for no selection and gives the reference lines.
  const auto all = run(-10000);
  ASSERT_FALSE(all.empty());
  const auto first = run(0);
  ASSERT_EQ(first.size(), all.size());
  // Compared exactly and in order, since choosing the only block must run the same calculation as
  // choosing none.
  for (std::size_t i = 0; i < all.size(); i++) {
    EXPECT_EQ(first[i].first, all[i].first);
    EXPECT_EQ(first[i].second, all[i].second);
  }
  // 1 is just past the single block. -1 shows that a negative number is not in itself taken as no
  // selection.
  for (const int e : {1, -1}) {
    try {
      run(e);
      ADD_FAILURE() << e << ": nothing thrown";
    } catch (const MatrixException& exc) {
      EXPECT_STREQ(exc.kind(), "Invalid parameter") << e;
      EXPECT_STREQ(exc.message(), "BaseMetaObj::eigenvalue out of range") << e;
    }
  }
}

// A static 1H-13C pair: its Hamiltonian, Ix of the proton and detection of I-.
struct StaticPair {
  // The generator and the Hamiltonian are held by pointer because they can be built only in the
  // body, once the second nucleus is set. H and the operators are made from the generator, so it
  // comes first.
  StaticPair() : sys(2, spin("1H")) {
    sys.nucleus(1, spin("13C"));
    gen = std::make_unique<SpinOpGenerator>(sys, List<std::size_t>(1, labeltonuc("1H")), 0);
    store.set(1, 0, 1300.0);
    store.set(1, 1, -400.0);
    store.set_coupling(3, 0, 1, 0.0, 150.0);
    H = std::make_unique<BlockedStaticHamiltonian<double>>(*gen, store);
    sigma0 = BlockedOperator(*gen, operator_spec(0, 'x'));
    detect = BlockedOperator(*gen, operator_spec(0, '-'));
  }
  // The order of the members matters: they are destroyed in reverse, so H goes before the
  // generator and the system it was built from.
  spin_system sys;
  std::unique_ptr<SpinOpGenerator> gen;
  HamiltonianStore<double> store{2};
  std::unique_ptr<BlockedStaticHamiltonian<double>> H;
  BlockedOperator sigma0, detect;
};

// Pseudohistogram mode: the lines of the spectrum meta-object become the FID that the
// time-domain meta-object computes.
TEST(SpectrumLines, PseudohistogramIsTheTimeDomainSignal) {
  SettingsGuard guard;
  // The guard does not cover acquisition_mode, so the histogram settings are reset here and again
  // at the end of the test.
  reset_histogram_settings();
  StaticPair pair;
  const double sw = 8000.0;
  const std::size_t n = 200;
  List<complex> fid(n, complex(0.0));
  RawMetaFID<BlockedStaticHamiltonian<double>, StaticFID_H> td(StaticFID_H(), *pair.H, 1,
                                                              pair.sigma0, pair.detect, 0.0,
                                                              1.0 / sw, 0);
  // The scale has a real and an imaginary part, so a lost or conjugated phase in either route
  // would show. The time step 1/sw matches the width given to the maker below.
  td.add(fid, complex(0.5, -0.25));
  acquisition_mode = 2;
  List<complex> pseudo(n, complex(0.0));
  {
    // The block ends the maker's life before pseudo is compared with the FID.
    HistogramMaker maker(pseudo, sw);
    RawMetaSpectrum<BlockedStaticHamiltonian<double>, StaticSpectrum> fd(
        StaticSpectrum(), *pair.H, 1, pair.sigma0, pair.detect, 0.0, 1.0 / sw, 0);
    add_spectrum(maker.histogram(), complex(0.5, -0.25), fd, sw);
  }
  double largest = 0.0;
  for (std::size_t k = 0; k < n; k++) {
    EXPECT_LT(abs(pseudo(k) - fid(k)), 1e-8) << k;
    largest = std::max(largest, abs(fid(k)));
  }
  // Without this, two signals that are both zero would pass the comparison above.
  EXPECT_GT(largest, 0.1);
  reset_histogram_settings();
}

// Histogram mode: the same lines binned, each at most once, the weak ones dropped.
TEST(SpectrumLines, LinesIntoTheHistogram) {
  SettingsGuard guard;
  reset_histogram_settings();
  acquisition_mode = 1;
  StaticPair pair;
  const double sw = 8000.0;
  const std::size_t n = 64;
  // Builds row, maker and meta-object afresh on each call, so the calls below differ only in the
  // line_threshold in force at the time.
  auto spectrum = [&] {
    List<complex> row(n, complex(0.0));
    HistogramMaker maker(row, sw);
    RawMetaSpectrum<BlockedStaticHamiltonian<double>, StaticSpectrum> fd(
        StaticSpectrum(), *pair.H, 1, pair.sigma0, pair.detect, 0.0, 1.0 / sw, 0);
    add_spectrum(maker.histogram(), complex(1.0), fd, sw);
    return row;
  };
  const List<complex> all = spectrum();
  // The total intensity is the signal at t = 0, Tr(I- Ix) = 1 (two states of 13C), in two
  // proton lines of 0.5 at 1300 -+ 75 Hz: bins 42 and 43 of 125 Hz from -4062.5 Hz.
  complex total(0.0);
  for (std::size_t k = 0; k < n; k++) total += all(k);
  EXPECT_NEAR(real(total), 1.0, 1e-10);
  EXPECT_NEAR(imag(total), 0.0, 1e-10);
  // Bin 42 runs from 1187.5 to 1312.5 Hz and holds the line at 1225; bin 43 runs on to 1437.5 Hz
  // and holds the one at 1375.
  EXPECT_NEAR(abs(all(42)), 0.5, 1e-10);
  EXPECT_NEAR(abs(all(43)), 0.5, 1e-10);
  // Just under the 0.5 of each line, so nothing is dropped and the bins must be identical to those
  // without a threshold.
  line_threshold = 0.49;
  const List<complex> kept = spectrum();
  for (std::size_t k = 0; k < n; k++) EXPECT_EQ(kept(k), all(k)) << k;
  // Just over 0.5. The threshold applies to each line by itself, not to the total of 1, so both go
  // and the row stays zero.
  line_threshold = 0.51;
  const List<complex> dropped = spectrum();
  for (std::size_t k = 0; k < n; k++) EXPECT_EQ(dropped(k), complex(0.0)) << k;
  reset_histogram_settings();
}

}  // namespace SpectrumLines_test
}  // namespace korvex
