// korvex/detail/chirp_transform.h: the transform of any length in O(n log n), by the chirp z
// (Bluestein) convolution through the radix-2 transform.
//
// Included only by library sources, tests and benchmarks.
#ifndef KORVEX_DETAIL_CHIRP_TRANSFORM_H
#define KORVEX_DETAIL_CHIRP_TRANSFORM_H

#include "korvex/complex"

namespace korvex::detail {

// From this length on ft takes the chirp z path: below it the direct sum is about as fast
// or faster (bench_fft, ratio/chirp_vs_direct).
constexpr int chirp_transform_from = 64;

// The longest length the chirp z path takes: its convolution of 2n - 1 points must fit the
// radix-2 transform's 2^30. Longer lengths keep the direct sum.
constexpr int chirp_transform_longest = 1 << 29;

// dest_k = f x_0 + sum_{j=1}^{n-1} x_j exp(i 2 pi sign j k / n), k = 0 .. n-1, for any
// integer sign and 1 <= n <= chirp_transform_longest, with jk / n = (j^2 + k^2 - (k-j)^2) / 2n
// turning the sum into a convolution of power-of-two length m >= 2n - 1. Every chirp
// factor exp(i pi sign j^2 / n) is evaluated directly from j^2 mod 2n, so rounding does not
// grow along the output. Scratch of 2m + n complex values lives on the heap for the call;
// dest must not overlap x. The real form stores Re of each output.
void chirp_transform(complex* dest, const complex* x, int n, int sign, double factor);
void chirp_transform(double* dest, const complex* x, int n, int sign, double factor);

}  // namespace korvex::detail

#endif
