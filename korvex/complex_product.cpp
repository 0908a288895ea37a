// The register-blocked complex product engine: panels of b packed as split real and
// imaginary parts, accumulated by a micro-kernel for each vector width.
#include "korvex/detail/complex_product.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "korvex/detail/vector_width.h"

namespace korvex::detail {

namespace {

// Inner indices per packed panel: 256 x 8 x 2 doubles (32 KiB) of stack at most.
constexpr size_t inner_chunk = 256;
// Bounds the panel width NR, which engine asserts. The entries below use 2 x 2, 4 x 2 and 8 x 1
// lanes by vectors, that is 4, 8 and 8 columns.
constexpr size_t widest_panel = 8;

// The vector helpers below are always inlined into the entry of their width, so no vector
// ever crosses a call and the ABI note does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

// L consecutive complex values as their real and imaginary parts, and back.
template <int L>
struct Lanes {
  using V = typename vector_of<L>::type;
  // Copying through memcpy asks no alignment of p, so a matrix row may start at any double.
  [[gnu::always_inline]] static V load(const double* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  [[gnu::always_inline]] static void store(double* p, V v) { std::memcpy(p, &v, sizeof v); }
  // L complex values fill two vectors of alternating real and imaginary parts. For L = 4, a = r0
  // i0 r1 i1 and b = r2 i2 r3 i3; indices 0 2 4 6 pick r0 to r3 and the odd ones pick the
  // imaginary parts. This relies on re and im lying next to each other in complex.
  [[gnu::always_inline]] static void split(const complex* z, V& re, V& im) {
    const V a = load(&z[0].re), b = load(&z[L / 2].re);
    if constexpr (L == 2) {
      re = __builtin_shufflevector(a, b, 0, 2);
      im = __builtin_shufflevector(a, b, 1, 3);
    } else if constexpr (L == 4) {
      re = __builtin_shufflevector(a, b, 0, 2, 4, 6);
      im = __builtin_shufflevector(a, b, 1, 3, 5, 7);
    } else {
      re = __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14);
      im = __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15);
    }
  }
  // The inverse of split: for L = 4 the indices 0 4 1 5 give r0 i0 r1 i1, where 4 and above count
  // into im.
  [[gnu::always_inline]] static void join(complex* z, V re, V im) {
    if constexpr (L == 2) {
      store(&z[0].re, __builtin_shufflevector(re, im, 0, 2));
      store(&z[1].re, __builtin_shufflevector(re, im, 1, 3));
    } else if constexpr (L == 4) {
      store(&z[0].re, __builtin_shufflevector(re, im, 0, 4, 1, 5));
      store(&z[2].re, __builtin_shufflevector(re, im, 2, 6, 3, 7));
    } else {
      store(&z[0].re, __builtin_shufflevector(re, im, 0, 8, 1, 9, 2, 10, 3, 11));
      store(&z[4].re, __builtin_shufflevector(re, im, 4, 12, 5, 13, 6, 14, 7, 15));
    }
  }
};

// b(k0 + p, j0 + c) for p < count, c < width into re[p * NR + c], im[p * NR + c], the
// columns from width to NR zero; conjugated b stores the negated imaginary part.
template <int L, size_t NR, class TB>
[[gnu::always_inline]] inline void pack(double* re, double* im, const ProductOperand<TB>& b,
                                        size_t k0, size_t count, size_t j0, size_t width) {
  const TB* base = b.data + k0 * b.row_step + j0 * b.col_step;
  if constexpr (std::is_same_v<TB, complex>) {
    // Whole vectors can be split only when the columns of b are adjacent and the panel is full; a
    // narrower one would read past its last column.
    if (b.col_step == 1 && width == NR) {
      using S = Lanes<L>;
      for (size_t p = 0; p < count; p++)
        for (size_t q = 0; q < NR; q += L) {
          typename S::V vr, vi;
          S::split(base + p * b.row_step + q, vr, vi);
          if (b.conjugate) vi = -vi;
          S::store(re + p * NR + q, vr);
          S::store(im + p * NR + q, vi);
        }
      return;
    }
  }
  // For a real b, im is left untouched, as the caller provides only one element for it.
  auto put = [&](size_t p, size_t c) {
    const TB& z = base[p * b.row_step + c * b.col_step];
    if constexpr (std::is_same_v<TB, complex>) {
      re[p * NR + c] = z.re;
      im[p * NR + c] = b.conjugate ? -z.im : z.im;
    } else {
      re[p * NR + c] = z;
    }
  };
  // The loop order follows the storage: adjacent columns are read row by row, and strided ones a
  // column at a time.
  if (b.col_step == 1) {
    for (size_t p = 0; p < count; p++)
      for (size_t c = 0; c < width; c++) put(p, c);
  } else {
    for (size_t c = 0; c < width; c++)
      for (size_t p = 0; p < count; p++) put(p, c);
  }
  // The kernel reads NR values for each p whatever the width, so the spare columns must hold
  // defined numbers. Their sums are dropped when the results are stored.
  if (width < NR)
    for (size_t p = 0; p < count; p++)
      for (size_t c = width; c < NR; c++) {
        re[p * NR + c] = 0.0;
        if constexpr (std::is_same_v<TB, complex>) im[p * NR + c] = 0.0;
      }
}

// MR rows by the width (<= L P) leading columns of the panel: d(r, c) = s + sum over p of
// a(r, p) (re + i im)[p][c], the running sums held in registers across the count terms.
template <int L, int P, int MR, bool conj_a, bool real_b>
[[gnu::always_inline]] inline void micro(complex* d, size_t dstep, size_t width, const complex* a,
                                         size_t ars, size_t acs, const double* bre,
                                         const double* bim, size_t count, bool load) {
  using V = typename vector_of<L>::type;
  constexpr int NR = L * P;
  using S = Lanes<L>;
  // One running sum for each of the MR x NR results, split into real and imaginary vectors.
  V re[MR][P], im[MR][P];
  const bool full = width == size_t(NR);
  // With load set the sums start from the contents of d, so the new terms are added to them.
  if (load && full) {
#pragma GCC unroll 8
    for (int r = 0; r < MR; r++)
#pragma GCC unroll 8
      for (int q = 0; q < P; q++) S::split(d + r * dstep + q * L, re[r][q], im[r][q]);
  } else if (load) {
    // A narrow panel goes through a zeroed buffer, because a full vector load would reach beyond
    // the columns that belong to it.
    alignas(64) double tr[MR][NR] = {}, ti[MR][NR] = {};
    for (int r = 0; r < MR; r++)
      for (size_t c = 0; c < width; c++) {
        tr[r][c] = d[r * dstep + c].re;
        ti[r][c] = d[r * dstep + c].im;
      }
    // An array of P vectors of L doubles has the same layout as NR doubles, so the buffer can be
    // copied over whole.
    std::memcpy(re, tr, sizeof tr);
    std::memcpy(im, ti, sizeof ti);
  } else {
#pragma GCC unroll 8
    // Without load the sums start at zero and the old contents of d are never read.
    for (int r = 0; r < MR; r++)
#pragma GCC unroll 8
      for (int q = 0; q < P; q++) re[r][q] = im[r][q] = V{};
  }
  // Each step adds the product of column p of a, MR values long, with row p of the panel.
  for (size_t p = 0; p < count; p++) {
    V br[P], bi[P];
#pragma GCC unroll 8
    for (int q = 0; q < P; q++) {
      std::memcpy(&br[q], bre + p * NR + q * L, sizeof(V));
      // bim holds no panel data when b is real, so it must not be read then.
      if constexpr (!real_b) std::memcpy(&bi[q], bim + p * NR + q * L, sizeof(V));
    }
#pragma GCC unroll 8
    for (int r = 0; r < MR; r++) {
      const complex& z = a[r * ars + p * acs];
      // Conjugation of a happens here, one element at a time, while that of b was already done in
      // pack.
      const double ar = z.re, ai = conj_a ? -z.im : z.im;
#pragma GCC unroll 8
      for (int q = 0; q < P; q++) {
        if constexpr (real_b) {
          re[r][q] += br[q] * ar;
          im[r][q] += br[q] * ai;
        } else {
          // The usual complex product: for a = 1 + 2i and b = 3 + 4i the real part gains 3 * 1 - 4
          // * 2 = -5 and the imaginary part 3 * 2 + 4 * 1 = 10.
          re[r][q] += br[q] * ar - bi[q] * ai;
          im[r][q] += br[q] * ai + bi[q] * ar;
        }
      }
    }
  }
  if (full) {
#pragma GCC unroll 8
    for (int r = 0; r < MR; r++)
#pragma GCC unroll 8
      for (int q = 0; q < P; q++) S::join(d + r * dstep + q * L, re[r][q], im[r][q]);
    return;
  }
  // A partial panel is written back through buffers, so that only the first width columns of d
  // change.
  alignas(64) double tr[MR][NR], ti[MR][NR];
  std::memcpy(tr, re, sizeof tr);
  std::memcpy(ti, im, sizeof ti);
  for (int r = 0; r < MR; r++)
    for (size_t c = 0; c < width; c++) d[r * dstep + c] = complex(tr[r][c], ti[r][c]);
}

// Every row of d against one packed panel, MR rows at a time, then three, two or one.
template <int L, int P, int MR, bool conj_a, bool real_b>
[[gnu::always_inline]] inline void rows_of_panel(complex* d, size_t dstep, size_t rows,
                                                 size_t width, const complex* abase,
                                                 const ProductOperand<complex>& a, const double* re,
                                                 const double* im, size_t count, bool load) {
  // The row index i carries on through the stages below. With MR = 4, seven rows go as 4 + 3, six
  // as 4 + 2 and five as 4 + 1.
  size_t i = 0;
  for (; i + MR <= rows; i += MR)
    micro<L, P, MR, conj_a, real_b>(d + i * dstep, dstep, width, abase + i * a.row_step, a.row_step,
                                    a.col_step, re, im, count, load);
  // Three left-over rows take one pass here rather than a pass of two and a pass of one. The
  // constexpr tests keep kernels taller than needed from being generated for small MR.
  if constexpr (MR > 3)
    if (i + 3 == rows) {
      micro<L, P, 3, conj_a, real_b>(d + i * dstep, dstep, width, abase + i * a.row_step,
                                     a.row_step, a.col_step, re, im, count, load);
      return;
    }
  if constexpr (MR > 2)
    for (; i + 2 <= rows; i += 2)
      micro<L, P, 2, conj_a, real_b>(d + i * dstep, dstep, width, abase + i * a.row_step,
                                     a.row_step, a.col_step, re, im, count, load);
  for (; i < rows; i++)
    micro<L, P, 1, conj_a, real_b>(d + i * dstep, dstep, width, abase + i * a.row_step, a.row_step,
                                   a.col_step, re, im, count, load);
}

// Cuts the product into chunks of the inner index and panels of columns. Each panel of b is packed
// once and then used for every row of d, while a is read in place through its steps.
template <int L, int P, int MR, bool conj_a, class TB>
[[gnu::always_inline]] inline void engine(complex* d, size_t dstep, size_t rows, size_t cols,
                                          size_t inner, const ProductOperand<complex>& a,
                                          const ProductOperand<TB>& b, bool accumulate) {
  constexpr size_t NR = size_t(L) * P;
  constexpr bool real_b = !std::is_same_v<TB, complex>;
  static_assert(NR <= widest_panel);
  // An empty sum is zero, and the chunk loop would not run at all, so d has to be cleared here
  // unless the caller is accumulating.
  if (inner == 0) {
    if (!accumulate)
      for (size_t i = 0; i < rows; i++) std::fill_n(d + i * dstep, cols, complex(0.0, 0.0));
    return;
  }
  alignas(64) double re[inner_chunk * NR];
  // A real b needs no imaginary panel; one element stands there because an array cannot have
  // length zero.
  alignas(64) double im[real_b ? 1 : inner_chunk * NR];
  for (size_t k0 = 0; k0 < inner; k0 += inner_chunk) {
    const size_t count = std::min(inner_chunk, inner - k0);
    // Only the first chunk may overwrite d. With inner = 600 the chunks hold 256, 256 and 88
    // terms, and the second and third must add to what the earlier ones stored.
    const bool load = accumulate || k0 > 0;
    const complex* abase = a.data + k0 * a.col_step;
    for (size_t j0 = 0; j0 < cols; j0 += NR) {
      const size_t width = std::min(NR, cols - j0);
      // A last panel of at most half the width takes the kernel of half the width.
      constexpr int HL = P > 1 ? L : (L > 2 ? L / 2 : L), HP = P > 1 ? P / 2 : P;
      // With NR = 8 and 11 columns, the second panel has width 3 and takes the four-column kernel
      // with one padded column. Packing and kernel must use the same panel width, since it is also
      // the stride from one p to the next.
      if (HL * HP < int(NR) && width <= size_t(HL * HP)) {
        pack<HL, size_t(HL * HP)>(re, im, b, k0, count, j0, width);
        rows_of_panel<HL, HP, MR, conj_a, real_b>(d + j0, dstep, rows, width, abase, a, re, im,
                                                  count, load);
      } else {
        pack<L, NR>(re, im, b, k0, count, j0, width);
        rows_of_panel<L, P, MR, conj_a, real_b>(d + j0, dstep, rows, width, abase, a, re, im, count,
                                                load);
      }
    }
  }
}

// Turns the run-time conjugate flag of a into a template argument, so the innermost loops carry no
// test for it.
template <int L, int P, int MR, class TB>
[[gnu::always_inline]] inline void run(complex* d, size_t dstep, size_t rows, size_t cols,
                                       size_t inner, const ProductOperand<complex>& a,
                                       const ProductOperand<TB>& b, bool accumulate) {
  if (a.conjugate)
    engine<L, P, MR, true>(d, dstep, rows, cols, inner, a, b, accumulate);
  else
    engine<L, P, MR, false>(d, dstep, rows, cols, inner, a, b, accumulate);
}

// One entry per vector width; fused multiply-adds stay off so that every width gives the
// same bits.
template <class TB>
using Engine = void (*)(complex*, size_t, size_t, size_t, size_t, const ProductOperand<complex>&,
                        const ProductOperand<TB>&, bool);

// The entry without a target attribute, which serves as the fallback on all processors: four
// columns by two rows.
template <class TB>
[[gnu::optimize("fp-contract=off")]] void run_sse2(complex* d, size_t dstep, size_t rows,
                                                   size_t cols, size_t inner,
                                                   const ProductOperand<complex>& a,
                                                   const ProductOperand<TB>& b, bool accumulate) {
  run<2, 2, 2>(d, dstep, rows, cols, inner, a, b, accumulate);
}

#if defined(__x86_64__)
// The target attribute applies to this entry and the helpers inlined into it, so it may be called
// only on a processor with AVX2.
template <class TB>
[[gnu::target("avx2"), gnu::optimize("fp-contract=off")]] void run_avx2(
    complex* d, size_t dstep, size_t rows, size_t cols, size_t inner,
    const ProductOperand<complex>& a, const ProductOperand<TB>& b, bool accumulate) {
  run<4, 2, 2>(d, dstep, rows, cols, inner, a, b, accumulate);
}

// Needs AVX-512F at run time. One vector of eight lanes spans the panel, with four rows handled
// together.
template <class TB>
[[gnu::target("avx512f"), gnu::optimize("fp-contract=off")]] void run_avx512(
    complex* d, size_t dstep, size_t rows, size_t cols, size_t inner,
    const ProductOperand<complex>& a, const ProductOperand<TB>& b, bool accumulate) {
  run<8, 1, 4>(d, dstep, rows, cols, inner, a, b, accumulate);
}
#endif

// Any width other than 4 or 8 gets the two-lane entry, as does every width on processors other
// than x86-64.
template <class TB>
Engine<TB> engine_of_width(int doubles) {
#if defined(__x86_64__)
  if (doubles == 8) return run_avx512<TB>;
  if (doubles == 4) return run_avx2<TB>;
#endif
  (void)doubles;
  return run_sse2<TB>;
}

// Both pointers are null until choose sets them together, so real and complex products use the
// same vector width.
Engine<complex> complex_engine = nullptr;
Engine<double> real_engine = nullptr;

void choose(int doubles) {
  complex_engine = engine_of_width<complex>(doubles);
  real_engine = engine_of_width<double>(doubles);
}

// The pointer argument serves only to select the overload by element type. The processor is asked
// at the first product, unless use_complex_product_width has already chosen a width.
Engine<complex> engine_for(const complex*) {
  if (!complex_engine) choose(widest_vector_width());
  return complex_engine;
}
Engine<double> engine_for(const double*) {
  if (!real_engine) choose(widest_vector_width());
  return real_engine;
}

// The type of b.data decides between the complex and the real engine.
template <class TB>
void dispatch(complex* d, size_t dstep, size_t rows, size_t cols, size_t inner,
              const ProductOperand<complex>& a, const ProductOperand<TB>& b, bool accumulate) {
  engine_for(b.data)(d, dstep, rows, cols, inner, a, b, accumulate);
}

}  // namespace

// Forms d = a b, or adds a b to d when accumulate is set, with a of rows x inner and b of inner x
// cols elements; dstep counts complex values between rows of d. Parts of d are written while a and
// b are still being read, so d must not overlap either.
void complex_product(complex* d, size_t dstep, size_t rows, size_t cols, size_t inner,
                     const ProductOperand<complex>& a, const ProductOperand<complex>& b,
                     bool accumulate) {
  dispatch(d, dstep, rows, cols, inner, a, b, accumulate);
}

void complex_product(complex* d, size_t dstep, size_t rows, size_t cols, size_t inner,
                     const ProductOperand<complex>& a, const ProductOperand<double>& b,
                     bool accumulate) {
  dispatch(d, dstep, rows, cols, inner, a, b, accumulate);
}

// Zero asks for the widest supported width. An unknown or unsupported width returns false and
// leaves the current choice as it was; success switches both engines for later products.
bool use_complex_product_width(int doubles) {
  if (doubles == 0) doubles = widest_vector_width();
  if ((doubles != 2 && doubles != 4 && doubles != 8) || !has_vector_width(doubles)) return false;
  choose(doubles);
  return true;
}

}  // namespace korvex::detail
