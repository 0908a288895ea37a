// korvex/detail/gamma_trains.h: the geometric trains that the gamma-periodic kernels add to a
// FID, slice by slice of their tables.
//
// Included only by library sources and tests. Slice i of a table adds, at the points
// p = i, i + nobs, ... below the length, its amplitude A_h of every transition h it keeps, in
// the order of h, and then steps every A_h *= u_h. The slices of one run (at most nobs
// consecutive ones, whose points differ) lie side by side in vectors, and their trains are
// held in registers through all the periods, a block of trains at a time: each point still
// takes the same sums in the same order as from one train after another, and each A_h the
// same products (those of complex::operator*=), without fused multiply-adds, on every
// processor.
#ifndef KORVEX_DETAIL_GAMMA_TRAINS_H
#define KORVEX_DETAIL_GAMMA_TRAINS_H

#include <cstddef>
#include <vector>

#include "korvex/complex"

namespace korvex::detail {

class GammaTrains {
 public:
  // A run of slices slices, of at most most trains each; no trains kept yet.
  void start(std::size_t slices, std::size_t most);
  // pow(R[h], rho) for h < n, kept until the next call.
  const complex* powers(const complex* R, std::size_t n, std::size_t rho);
  // The trains kept from here on belong to slice s of the run (each slice once, in order).
  // With a first value, the real part of each point of the slice takes it before the trains.
  void slice(std::size_t s, const double* first = nullptr);
  // The next train of the slice: A its first term, u its ratio.
  void keep(const complex& A, const complex& u) {
    const std::size_t at = kept_ * stride_ + current_;
    amplitudes_[at] = A;
    ratios_re_[at] = complex(u.re, u.re);
    ratios_im_[at] = complex(-u.im, u.im);
    kept_++;
  }
  // Slice s of the run starts at point first + s; its points are every nobs-th from there
  // below length. real_only: the trains add to the real parts of complex points only; a
  // real point takes Re A_h always.
  void add(complex* data, std::size_t length, std::size_t first, std::size_t nobs, bool real_only);
  void add(double* data, std::size_t length, std::size_t first, std::size_t nobs);

 private:
  // Train k of slice s lies at k * stride_ + s: the slices side by side, stride_ the slices
  // rounded up to whole vectors. A ratio u is kept as (Re u, Re u) and (-Im u, Im u), so
  // that a vector steps as A (Re u, Re u) + swapped A (-Im u, Im u). Past a slice's last
  // train up to the longest the amplitudes are (-0, -0) and the ratios (1, 1):
  // they stay -0, which leaves every sum as it is.
  std::vector<complex> amplitudes_, ratios_re_, ratios_im_, powers_;
  // Per slice: its trains, and (first value or -0, -0).
  std::vector<std::size_t> count_;
  std::vector<complex> firsts_;
  std::size_t slices_ = 0, stride_ = 0, current_ = 0, kept_ = 0, depth_ = 0;
  int width_ = 2;
  bool any_first_ = false, any_train_ = false;

  // Closes the current slice and pads every slice to the longest (depth_).
  void finish();

  template <int L, class Point>
  friend void run_trains(const GammaTrains&, Point*, std::size_t, std::size_t, std::size_t, bool);
};

// This thread's trains; their storage is kept from call to call.
GammaTrains& gamma_trains();

// Tests: from now on run the trains with vectors of doubles (2: SSE2, 4: AVX2) and return
// true; false, nothing changed, for another width or one the processor lacks. 0 returns to
// the widest the processor has.
bool use_gamma_trains_width(int doubles);

}  // namespace korvex::detail

#endif
