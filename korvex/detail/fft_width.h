// korvex/detail/fft_width.h: the choice of vector width of the radix-2 transform, for tests.
//
// Included only by library sources and tests. fft_ip runs its butterflies with the widest
// vector unit among SSE2, AVX2 and AVX-512 that the processor has, without fused
// multiply-adds, so every width gives the same values to rounding.
#ifndef KORVEX_DETAIL_FFT_WIDTH_H
#define KORVEX_DETAIL_FFT_WIDTH_H

namespace korvex::detail {

// From now on transform with vectors of doubles (2, 4 or 8) elements and return true, or
// return false and change nothing when the processor lacks them; 0 restores the widest.
bool use_fft_width(int doubles);

}  // namespace korvex::detail

#endif
