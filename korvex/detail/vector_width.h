// korvex/detail/vector_width.h: the vectors of doubles that the kernels with run-time width
// choice (complex products, FFT butterflies) are written in, and which widths the processor
// has.
//
// Included only by library sources. Kernels are compiled once per width through function
// target attributes and picked at run time, so binaries stay portable.
#ifndef KORVEX_DETAIL_VECTOR_WIDTH_H
#define KORVEX_DETAIL_VECTOR_WIDTH_H

#if defined(__x86_64__) && __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#endif

namespace korvex::detail {

// A vector of L doubles (2: SSE2, 4: AVX2, 8: AVX-512).
template <int L>
struct vector_of;
template <>
struct vector_of<2> {
  typedef double type __attribute__((vector_size(16)));
};
template <>
struct vector_of<4> {
  typedef double type __attribute__((vector_size(32)));
};
template <>
struct vector_of<8> {
  typedef double type __attribute__((vector_size(64)));
};

// Whether this processor runs vectors of the given number of doubles (2, 4 or 8): the
// instructions present and their registers enabled by the system. glibc's record of the
// processor, made when it starts, answers without executing cpuid again (which a virtual
// machine traps, some microseconds each); the compiler's own probe, where glibc has none,
// runs its constructor at every start of the program that links it.
inline bool has_vector_width(int doubles) {
#if defined(__x86_64__)
#if __has_include(<sys/platform/x86.h>)
  if (doubles == 8) return CPU_FEATURE_ACTIVE(AVX512F);
  if (doubles == 4) return CPU_FEATURE_ACTIVE(AVX2);
#else
  __builtin_cpu_init();
  if (doubles == 8) return __builtin_cpu_supports("avx512f");
  if (doubles == 4) return __builtin_cpu_supports("avx2");
#endif
#endif
  return doubles == 2;
}

// The widest vector, in doubles, this processor runs.
inline int widest_vector_width() { return has_vector_width(8) ? 8 : has_vector_width(4) ? 4 : 2; }

}  // namespace korvex::detail

#endif
