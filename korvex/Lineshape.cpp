// The Lorentzian/Gaussian line shape and its table cache.
#include "korvex/Lineshape"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iostream>
#include <numbers>

#include "korvex/Exceptions"

namespace korvex {

namespace {

// Renders one spectral line, a mix of a Lorentzian and a Gaussian of equal width, onto a histogram
// grid. add reduces the frequency to a bin and an offset within it, hash rounds that to a key, and
// build_needed fills the missing tables for the key. mix then blends them into combined_, which
// add copies, cuts or rotates into the destination. Cached tables depend on the linewidth, flags
// and grid, so a change in these, other than to the verbose flag, flushes them.
[[noreturn]] void throw_internal(const char* message) { throw InternalError(message); }

// A bin number for the trace: integral when it fits, else as it was computed.
struct BinText {
  double value;
};
std::ostream& operator<<(std::ostream& ostr, BinText bin) {
  // The limits lie inside the range of long long, so the cast is defined; NaN fails both
  // comparisons and prints as a double.
  if (bin.value >= -9e18 && bin.value <= 9e18) return ostr << static_cast<long long>(bin.value);
  return ostr << bin.value;
}

}  // namespace

BaseLineshape::BaseLineshape(const LineshapeSpec& spec)
    : cutoff_(spec.cutoff), steps_(spec.steps), cache_size_(spec.cache_size), flags_(spec.flags) {
  // The negated second test also refuses NaN.
  if (spec.cutoff < 0.0 || !(spec.cutoff < 1.0))
    throw InvalidParameter("LineshapeSpec: cutoff must be between 0 and 1");
}

void BaseLineshape::set_flags(unsigned flags) {
  if (flags == flags_) return;
  const unsigned changed = flags ^ flags_;
  flags_ = flags;
  // The verbose flag affects just the trace, so toggling it alone keeps the tables.
  if (changed & ~unsigned(LineshapeSpec::verbose)) flush();
}

LorentzianGaussian::LorentzianGaussian(const LineshapeSpec& spec, double linewidth,
                                       double gaussian_fraction)
    : BaseLineshape(spec) {
  // Keys are divided by the steps when they are turned back into positions.
  if (spec.steps == 0) throw InvalidParameter("LorentzianGaussian: steps must be >0");
  // The stored linewidth starts at 0, which set_linewidth would take as unchanged.
  if (linewidth <= 0.0) throw InvalidParameter("LorentzianGaussian: linewidth cannot be <=0.0");
  set_linewidth(linewidth);
  set_gaussian_fraction(gaussian_fraction);
}

void LorentzianGaussian::set_linewidth(double linewidth) {
  if (linewidth == linewidth_) return;
  if (linewidth <= 0.0) throw InvalidParameter("LorentzianGaussian: linewidth cannot be <=0.0");
  linewidth_ = linewidth;
  // Both shapes fall to half their peak at half_ and have unit area. A linewidth of 2 gives half_
  // 1, exponent_ 0.693, a Gaussian peak of about 0.470 and a Lorentzian peak of about 0.318.
  half_ = linewidth / 2;
  half_squared_ = half_ * half_;
  half_over_pi_ = half_ / std::numbers::pi;
  exponent_ = std::numbers::ln2 / half_squared_;
  gaussian_peak_ = std::sqrt(exponent_ / std::numbers::pi);
  flush();
}

void LorentzianGaussian::set_gaussian_fraction(double gaussian_fraction) {
  if (gaussian_fraction == fraction_) return;
  if (gaussian_fraction < 0.0 || gaussian_fraction > 1.0)
    throw InvalidParameter("LorentzianGaussian: L/G fraction must be between 0 and 1");
  fraction_ = gaussian_fraction;
  // The cached tables hold the pure shapes, which do not depend on the fraction, so just the blend
  // is dropped.
  combined_.clear();
}

// The keys stay in the cache with emptied tables, which build_needed refills on the next hit; the
// entries still count towards cache_size_. The half-widths return to 0, which means not known yet.
void LorentzianGaussian::flush() {
  reset_statistics();
  for (auto& entry : cache_) entry.second.clear();
  scratch_.clear();
  combined_.clear();
  lorentzian_halfwidth_ = gaussian_halfwidth_ = 0;
}

double LorentzianGaussian::lorentzian(double x) const {
  return half_over_pi_ / (x * x + half_squared_);
}

double LorentzianGaussian::gaussian(double x) const {
  return gaussian_peak_ * std::exp(-exponent_ * x * x);
}

std::size_t LorentzianGaussian::current_halfwidth() const noexcept {
  if (fraction_ == 0.0) return lorentzian_halfwidth_;
  if (fraction_ == 1.0) return gaussian_halfwidth_;
  // A blend reaches as far as its wider part, which is known once both shapes have been built.
  if (lorentzian_halfwidth_ && gaussian_halfwidth_)
    return std::max(lorentzian_halfwidth_, gaussian_halfwidth_);
  return 0;
}

// Encodes bin and rounded offset as one int, then decodes it into tb and tf, so that the tables
// are built for the position the key stands for and not for the first frequency to use it.
int LorentzianGaussian::hash(long b, double f, long& tb, double& tf) const {
  const bool verbose = flags_ & LineshapeSpec::verbose;
  const double steps = static_cast<double>(steps_);
  // The offset rounded to the nearest sub-bin position; rounding up to a whole bin moves
  // the key to the next bin.
  double sub = std::trunc(f * steps + 0.5);
  // With 4 steps an offset of 0.9 becomes trunc(4.1) = 4, that is sub-bin 0 of the next bin.
  long kb = b;
  if (sub >= steps) {
    sub -= steps;
    kb++;
  }
  const double magnitude = std::fabs(static_cast<double>(kb)) * steps + sub;
  int key = 0;
  bool inverted = magnitude <= INT_MAX;
  if (inverted) {
    // The sign is that of the bin and the offset is added to the magnitude: bin -3, sub-bin 2 of 4
    // gives -14, which decodes to bin -3 and offset 0.5.
    key = kb >= 0 ? static_cast<int>(magnitude) : -static_cast<int>(magnitude);
    if (verbose) std::cout << "Hashed to " << key << '\n';
    const unsigned long whole = static_cast<unsigned long>(steps);
    const unsigned long k = key >= 0 ? static_cast<unsigned long>(key)
                                     : static_cast<unsigned long>(-static_cast<long>(key));
    tb = static_cast<long>(k / whole);
    if (key < 0) tb = -tb;
    tf = static_cast<double>(k % whole) / steps;
    // The decoded position may differ from the request by at most one sub-bin step.
    inverted = !(std::fabs((tb + tf) - (b + f)) * steps > 1.0);
  }
  if (!inverted) {
    std::cerr << "Reverse hash failed: binkey " << tb << ", offset " << f << '\n';
    throw_internal("LorentzianGaussian");
  }
  return key;
}

// Fills table with one pure shape for a line at distance delta from the centre of bin c. The
// result is the half-width in bins: the distance at which the shape falls below the cutoff, or at
// which both ends of the table have been passed.
std::size_t LorentzianGaussian::build(List<double>& table, bool is_gaussian, long c,
                                      double delta) const {
  const long n = static_cast<long>(nbins_);
  const double w = range_ / static_cast<double>(nbins_);
  // With a cutoff the loops stop early and the entries beyond must read as zero.
  if (cutoff_ != 0.0)
    table.create(n, 0.0);
  else
    table.create(n);  // every entry is written below
  if (flags_ & LineshapeSpec::verbose)
    std::cout << "Creating " << (is_gaussian ? "Gaussian" : "Lorentzian") << " with width "
              << linewidth_ << " centered on bin " << c << " with frequency offset " << delta
              << '\n';
  const auto shape = [&](double x) { return is_gaussian ? gaussian(x) : lorentzian(x); };
  const double threshold = shape(0.0) * cutoff_;
  // c lies in [0, n]: n when a line at the top of the last bin is moved to the next one.
  if (delta == 0.0) {
    if (c < n) table[c] = shape(0.0);
    for (long m = 1;; m++) {
      const double v = shape(m * w);
      // With half_ and w both 1 and a cutoff of 0.15, the Lorentzian is at 0.2 of its peak for m =
      // 2 and 0.1 for m = 3, so the result is 3. A cutoff of 0 gives threshold 0, and the loop
      // runs to both ends.
      if (v < threshold) return m;
      const bool up = c + m < n;
      const bool down = c - m >= 0;
      if (up) table[c + m] = v;
      if (down) table[c - m] = v;
      if (!up && !down) return m;
    }
  }
  for (long k = 0;; k++) {
    // Off centre the two sides differ, so each is evaluated: bin c and those below it here, bin c
    // + 1 and those above it next.
    const double below = shape(-delta - k * w);
    const double above = shape((k + 1) * w - delta);
    if (below < threshold && above < threshold) return k;
    const bool up = c + 1 + k < n;
    if (up) table[c + 1 + k] = above;
    if (c - k >= 0) {
      if (c - k < n) table[c - k] = below;
    } else if (!up) {
      return k;
    }
  }
}

void LorentzianGaussian::build_needed(LineshapePair& pair, long tb, double tf) {
  const double w = range_ / static_cast<double>(nbins_);
  // Bin 0 of a key is the middle of the table, which leaves room on both sides for rotation.
  const long c = tb + static_cast<long>(nbins_ / 2);
  // Sub-bin positions count from the lower edge of the bin, table values from its centre;
  // lines at whole bins sit at the centre.
  const double delta = steps_ < 2 ? 0.0 : (tf - 0.5) * w;
  // Builds just what the current fraction needs and the pair lacks, so an entry made for a pure
  // shape gains the other when the fraction changes.
  if (fraction_ != 0.0 && pair.gaussian.empty())
    gaussian_halfwidth_ = std::max(gaussian_halfwidth_, build(pair.gaussian, true, c, delta));
  if (fraction_ != 1.0 && pair.lorentzian.empty())
    lorentzian_halfwidth_ =
        std::max(lorentzian_halfwidth_, build(pair.lorentzian, false, c, delta));
}

void LorentzianGaussian::mix(const LineshapePair& pair) {
  if (fraction_ == 0.0) {
    combined_ = pair.lorentzian;
  } else if (fraction_ == 1.0) {
    combined_ = pair.gaussian;
  } else {
    // Both tables are present here, since build_needed ran with the same fraction.
    const std::size_t n = pair.gaussian.size();
    combined_.create(static_cast<long>(n));
    const double g = fraction_;
    for (std::size_t i = 0; i < n; i++)
      combined_[i] = (1.0 - g) * pair.lorentzian[i] + g * pair.gaussian[i];
  }
}

// Replaces dest with the line. The return value is the histogram bin of dest[0]: 0 for a
// full-length result, the first bin covered for a restricted one, or -1 if the line lies outside.
int LorentzianGaussian::add(List<double>& dest, const HistogramSpec& hist, double frequency) {
  if (linewidth_ == 0.0)
    throw Failed("LorentzianGaussian: lineshape requested before linewidth set");
  // The key does not include the grid, so tables from another grid must go first.
  if (hist.nbins != nbins_ || hist.range != range_ || hist.origin != origin_) {
    flush();
    nbins_ = hist.nbins;
    range_ = hist.range;
    origin_ = hist.origin;
  }
  const bool verbose = flags_ & LineshapeSpec::verbose;
  const bool folding = !(flags_ & LineshapeSpec::absolute);
  const double w = range_ / static_cast<double>(nbins_);

  double d = frequency - origin_;
  if (folding) {
    // fmod is exact, so the folded value stays inside the window however far out d is.
    d = std::fmod(d, range_);
    // For a range of 100, -130 leaves -30 and becomes 70. Adding the range to a tiny negative
    // remainder can round to the range itself, which the next line turns into 0.
    if (d < 0.0) d += range_;
    if (d >= range_) d = 0.0;
  }
  const double q = d / w;
  double bin_value;
  double f = 0.0;
  if (steps_ < 2) {
    bin_value = std::trunc(q);
  } else {
    // Rounds down for negative q as well: -0.3 gives bin -1 and offset 0.7. A whole -2 first gives
    // bin -3 and offset 1, which the step below corrects to -2 and 0.
    bin_value = q >= 0.0 ? std::trunc(q) : -std::trunc(-q) - 1.0;
    f = q - bin_value;
    if (f >= 1.0) {
      f -= 1.0;
      bin_value += 1.0;
    }
  }
  if (verbose)
    std::cout << "Initial frequency " << frequency << " reduced to bin " << BinText{bin_value}
              << ", fractional offset " << f << '\n';
  // Tested before the cast to long, which is undefined for values out of its range; the negation
  // sends NaN here too.
  if (!(bin_value >= 0.0 && bin_value < static_cast<double>(nbins_))) {
    if (verbose) std::cerr << "Warning: frequency outside histogram range (ignored)\n";
    if (flags_ & LineshapeSpec::restricted)
      dest.create(0);
    else
      dest.create(static_cast<long>(nbins_), 0.0);
    return -1;
  }
  const long nbins = static_cast<long>(nbins_);
  const long bin = static_cast<long>(bin_value);
  const long half = nbins / 2;

  std::size_t current = current_halfwidth();
  // A rolled line uses the table centred in the histogram, so lines in different bins share a key
  // if their offsets round alike. Without folding this is done once the half-width is known to be
  // less than half the histogram.
  const bool rolled =
      folding || (current != 0 && cutoff_ != 0.0 && current < static_cast<std::size_t>(half));
  // With 100 bins and a line in bin 70, a rolled line has b 0 and roll 20, an unrolled one b 20
  // and roll 0.
  const long b = rolled ? 0 : bin - half;
  const long roll = rolled ? bin - half : 0;
  if (verbose) std::cout << "Post-folding binkey " << b << ", roll " << roll << '\n';
  long tb = 0;
  double tf = 0.0;
  const int key = hash(b, f, tb, tf);

  calls_++;
  const LineshapePair* pair;
  const auto found = cache_.find(key);
  if (found == cache_.end()) {
    scratch_.clear();
    build_needed(scratch_, tb, tf);
    if (cache_.size() < cache_size_) {
      LineshapePair& entry = cache_[key];
      // Moves the new tables into the cache and leaves the empty ones in scratch_.
      entry.swap(scratch_);
      pair = &entry;
      if (verbose) std::cout << "Creating cached lineshape for hash: " << key << '\n';
    } else {
      // With the cache full the tables live in scratch_ until the next miss clears them.
      pair = &scratch_;
      if (verbose) std::cout << "Cache full\n";
    }
  } else {
    // A hit may still lack a shape, after a flush or a change of fraction.
    build_needed(found->second, tb, tf);
    hits_++;
    pair = &found->second;
    if (verbose) std::cout << "Using cached lineshape for hash: " << key << '\n';
  }
  mix(*pair);

  // Read again because building may have set or widened it; 0 still stands for not known.
  current = current_halfwidth();
  if (current == 0) throw_internal("LorentzianGaussian");
  const long h = static_cast<long>(current);
  const bool fits = bin - h >= 0 && bin + h < nbins;
  // Where the line sits in combined_: the middle if rolled, otherwise its own bin.
  const long centre = b + half;
  if ((flags_ & LineshapeSpec::restricted) && fits) {
    if (verbose) std::cout << "Making (restricted) lineshape with halfwidth " << h << " bins\n";
    dest.create(2 * h + 1);
    for (long i = 0; i <= 2 * h; i++) dest[i] = combined_[centre - h + i];
    // For bin 70 and half-width 5, dest holds 11 values and its first one belongs to bin 65.
    return static_cast<int>(bin - h);
  }
  if (roll == 0) {
    dest = combined_;
    return 0;
  }
  dest.create(nbins);
  if (verbose)
    std::cout << "Making lineshape with halfwidth " << h << " bins and roll factor " << roll
              << '\n';
  // Nothing wraps round, so copying the 2h + 1 entries about the centre onto zeros is enough.
  if (fits) {
    for (long i = 0; i < nbins; i++) dest[i] = 0.0;
    for (long i = 0; i <= 2 * h; i++) dest[bin - h + i] = combined_[half - h + i];
    return 0;
  }
  const long r = roll < 0 ? roll + nbins : roll;
  if (r < 0 || r >= nbins) throw_internal("LorentzianGaussian(2)");
  // Rotates upwards by r. With 100 bins and r = 20, entries 0 to 79 go to 20 to 99 and entries 80
  // to 99 wrap to 0 to 19, so the centre moves from 50 to 70.
  for (long i = 0; i < nbins - r; i++) dest[r + i] = combined_[i];
  for (long i = 0; i < r; i++) dest[i] = combined_[nbins - r + i];
  return 0;
}

std::ostream& LorentzianGaussian::print(std::ostream& ostr) const {
  ostr << "Linewidth: " << linewidth_ << " Hz   G/L fraction: " << 100 * fraction_ << "%\n";
  ostr << "Lorentzian half-width: " << lorentzian_halfwidth_
       << " bins   Gaussian half-width: " << gaussian_halfwidth_ << " bins\n";
  ostr << "Cached lineshapes: " << cache_.size() << '\n';
  // Avoids dividing by zero before the first call.
  const double usage = calls_ ? 100.0 * static_cast<double>(hits_) / calls_ : 0.0;
  ostr << "Call count: " << calls_ << "  Cache usage: " << hits_ << " (" << usage << "%)\n";
  return ostr;
}

}  // namespace korvex
