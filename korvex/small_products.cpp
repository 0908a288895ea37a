/*
 * Multiplies complex matrices of up to 6 columns, and forms adjoint sandwiches, with kernels that
 * handle two complex numbers per vector. Inlined templates hold the arithmetic, and thin wrappers
 * compile each of them once for the baseline and, on x86-64, once for AVX2. A table of function
 * pointers, filled on first use according to the processor's vector width, is shared by all the
 * entry points, which index it by size and jump. The width can be switched later by refilling that
 * table. Both widths run the same operations in the same order, with fused multiply-add kept off
 * so that rounding does not depend on the choice.
 */
#include "korvex/small_products"

#include <cstring>
#include <utility>

#include "korvex/Exceptions"
#include "korvex/detail/small_product_width.h"
#include "korvex/detail/vector_width.h"

namespace korvex {

namespace {

// Two complex numbers as (re, im, re, im), or one as (re, im). Where the target has no 32-byte
// registers, GCC splits the wide type into smaller operations, so the same source serves both
// widths.
typedef double TwoComplex __attribute__((vector_size(32)));
typedef double OneComplex __attribute__((vector_size(16)));
// Integer vectors with the same lane count and width as the doubles, as the shuffle indices and
// the sign flips require.
typedef long long TwoComplexMask __attribute__((vector_size(32)));
typedef long long OneComplexMask __attribute__((vector_size(16)));

// a b for a broadcast as (re, re, ...) and (im, im, ...) and b complex numbers (re, im, ...):
// (a.re b.re - a.im b.im, a.re b.im + a.im b.re), the products and sums of complex
// multiplication; the subtraction is the addition of the negated product, the same bits.
constexpr long long product_sign_bit = static_cast<long long>(1ULL << 63);

// sum += a b.
template <class V>
[[gnu::always_inline]] inline void add_times(V& sum, const V& re, const V& im, const V& b) {
  if constexpr (sizeof(V) == 32) {
    // Swapping each pair of b gives (im, re), so crossed holds a.im b.im and a.im b.re. Flipping
    // the sign of the even lanes makes the first a subtraction. For a = 1 + 2i and b = 3 + 4i, re
    // * b is (3, 4) and crossed is (8, 6), which turns into (-8, 6), and the sum gains (-5, 10).
    const V crossed = im * __builtin_shuffle(b, TwoComplexMask{1, 0, 3, 2});
    const TwoComplexMask negate{product_sign_bit, 0, product_sign_bit, 0};
    sum += re * b + reinterpret_cast<V>(reinterpret_cast<TwoComplexMask>(crossed) ^ negate);
  } else {
    const V crossed = im * __builtin_shuffle(b, OneComplexMask{1, 0});
    const OneComplexMask negate{product_sign_bit, 0};
    sum += re * b + reinterpret_cast<V>(reinterpret_cast<OneComplexMask>(crossed) ^ negate);
  }
}

// d = op(a) b for R x K op(a) and K x C b of the given row strides, op(a)(i, k) = a(i, k) or,
// for the adjoint, conj(a(k, i)) of a K x R a: each element the running sum from 0 of
// op(a)(i, k) b(k, j) in ascending k, two elements of a row in each vector, shapes known when
// compiled.
template <std::size_t R, std::size_t K, std::size_t C, bool Adjoint>
[[gnu::always_inline]] inline void fixed_product(complex* d, std::size_t ds, const complex* a,
                                                 std::size_t as, const complex* b, std::size_t bs) {
  // A row of C elements is split into full vectors and, for an odd C, one single element: C = 5
  // gives two pairs and the last.
  constexpr std::size_t pairs = C / 2;
  for (std::size_t i = 0; i < R; i++) {
    // With C = 1 there are no pairs, and the array keeps one unused element because an array of
    // size zero is not standard C++.
    TwoComplex sums[pairs > 0 ? pairs : 1] = {};
    OneComplex last{};
#pragma GCC unroll 8
    for (std::size_t k = 0; k < K; k++) {
      // The adjoint reads down column i of a and conjugates, so no transposed copy is made.
      const complex x = Adjoint ? conj(a[k * as + i]) : a[i * as + k];
      // Each complex number is viewed as two adjacent doubles, so pair p starts at double 4 * p.
      const double* const row = reinterpret_cast<const double*>(b + k * bs);
#pragma GCC unroll 4
      for (std::size_t p = 0; p < pairs; p++) {
        TwoComplex y;
        // memcpy loads without assuming the 32-byte alignment that a direct vector access would
        // need.
        std::memcpy(&y, row + 4 * p, sizeof y);
        // Adding a scalar to a zero vector broadcasts it to every lane.
        add_times(sums[p], TwoComplex{} + x.re, TwoComplex{} + x.im, y);
      }
      if constexpr (C % 2 == 1) {
        OneComplex y;
        std::memcpy(&y, row + 4 * pairs, sizeof y);
        add_times(last, OneComplex{} + x.re, OneComplex{} + x.im, y);
      }
    }
    // Row i is stored only once its sums are complete, but later rows still read all of b, so d
    // must not overlap b. In the adjoint form they also read all rows of a, so d must not overlap
    // a either.
    double* const out = reinterpret_cast<double*>(d + i * ds);
    for (std::size_t p = 0; p < pairs; p++) std::memcpy(out + 4 * p, &sums[p], sizeof(TwoComplex));
    if constexpr (C % 2 == 1) std::memcpy(out + 4 * pairs, &last, sizeof(OneComplex));
  }
}

// d = a b for N x N complex matrices of the given row strides.
template <std::size_t N>
[[gnu::always_inline]] inline void product_n(complex* d, std::size_t ds, const complex* a,
                                             std::size_t as, const complex* b, std::size_t bs) {
  fixed_product<N, N, N, false>(d, ds, a, as, b, bs);
}

// d = a b, or d + a b when accumulating, for a rows x inner and b inner x cols (cols up to
// small_product_limit): each element the running sum from d(i, j) or 0 of a(i, k) b(k, j)
// in ascending k, two elements of a row in each vector.
[[gnu::always_inline]] inline void product_shape(complex* d, std::size_t ds, const complex* a,
                                                 std::size_t as, const complex* b, std::size_t bs,
                                                 std::size_t rows, std::size_t inner,
                                                 std::size_t cols, bool accumulate) {
  const std::size_t pairs = cols / 2;
  const bool odd = cols % 2 == 1;
  for (std::size_t i = 0; i < rows; i++) {
    double* const out = reinterpret_cast<double*>(d + i * ds);
    // Three pairs are enough for 6 columns. Rows and inner have no such bound, as they only set
    // loop counts.
    TwoComplex sums[small_product_limit / 2];
    OneComplex last{};
    for (std::size_t p = 0; p < pairs; p++) {
      sums[p] = TwoComplex{};
      // Accumulation starts the running sum from d instead of adding a finished product to it,
      // which fixes the order of rounding. With inner of 0 the row is left as it was, or set to
      // zero when not accumulating.
      if (accumulate) std::memcpy(&sums[p], out + 4 * p, sizeof(TwoComplex));
    }
    if (odd && accumulate) std::memcpy(&last, out + 4 * pairs, sizeof(OneComplex));
    for (std::size_t k = 0; k < inner; k++) {
      const complex x = a[i * as + k];
      const double* const row = reinterpret_cast<const double*>(b + k * bs);
      for (std::size_t p = 0; p < pairs; p++) {
        TwoComplex y;
        std::memcpy(&y, row + 4 * p, sizeof y);
        add_times(sums[p], TwoComplex{} + x.re, TwoComplex{} + x.im, y);
      }
      if (odd) {
        OneComplex y;
        std::memcpy(&y, row + 4 * pairs, sizeof y);
        add_times(last, OneComplex{} + x.re, OneComplex{} + x.im, y);
      }
    }
    for (std::size_t p = 0; p < pairs; p++) std::memcpy(out + 4 * p, &sums[p], sizeof(TwoComplex));
    if (odd) std::memcpy(out + 4 * pairs, &last, sizeof(OneComplex));
  }
}

// q = a^dagger o b for a of NA x NA, o of NA x NB and b of NB x NB, all stored without gaps
// between rows. The intermediate t = o b is complete on the stack before q is written, so q may
// share storage with o or b but not with a.
template <std::size_t NA, std::size_t NB>
[[gnu::always_inline]] inline void sandwich(complex* q, const complex* a, const complex* o,
                                            const complex* b) {
  complex t[NA * NB];
  fixed_product<NA, NB, NB, false>(t, NB, o, NB, b, NB);
  fixed_product<NA, NA, NB, true>(q, NB, a, NA, t, NB);
}

using SandwichForm = void (*)(complex*, const complex*, const complex*, const complex*);

// The inlined body takes on the target and options of its wrapper. Turning contraction off keeps
// each product and its addition as two separately rounded steps, so this form and the AVX2 one
// agree.
template <std::size_t NA, std::size_t NB>
[[gnu::optimize("fp-contract=off")]] void sandwich_sse2(complex* q, const complex* a,
                                                        const complex* o, const complex* b) {
  sandwich<NA, NB>(q, a, o, b);
}

#if defined(__x86_64__)
template <std::size_t NA, std::size_t NB>
[[gnu::target("avx2"), gnu::optimize("fp-contract=off")]] void sandwich_avx2(complex* q,
                                                                             const complex* a,
                                                                             const complex* o,
                                                                             const complex* b) {
  sandwich<NA, NB>(q, a, o, b);
}
#endif

using ProductForm = void (*)(complex*, std::size_t, const complex*, std::size_t, const complex*,
                             std::size_t);
using ShapeForm = void (*)(complex*, std::size_t, const complex*, std::size_t, const complex*,
                           std::size_t, std::size_t, std::size_t, std::size_t, bool);

// The same wrapper pair for shapes known only at run time; all sizes go through this one function.
[[gnu::optimize("fp-contract=off")]] void shape_sse2(complex* d, std::size_t ds, const complex* a,
                                                     std::size_t as, const complex* b,
                                                     std::size_t bs, std::size_t rows,
                                                     std::size_t inner, std::size_t cols,
                                                     bool accumulate) {
  product_shape(d, ds, a, as, b, bs, rows, inner, cols, accumulate);
}

#if defined(__x86_64__)
[[gnu::target("avx2"), gnu::optimize("fp-contract=off")]] void shape_avx2(
    complex* d, std::size_t ds, const complex* a, std::size_t as, const complex* b, std::size_t bs,
    std::size_t rows, std::size_t inner, std::size_t cols, bool accumulate) {
  product_shape(d, ds, a, as, b, bs, rows, inner, cols, accumulate);
}
#endif

// One instance for each N, so the compiler knows every loop count of the square product.
template <std::size_t N>
[[gnu::optimize("fp-contract=off")]] void product_sse2(complex* d, std::size_t ds, const complex* a,
                                                       std::size_t as, const complex* b,
                                                       std::size_t bs) {
  product_n<N>(d, ds, a, as, b, bs);
}

#if defined(__x86_64__)
template <std::size_t N>
[[gnu::target("avx2"), gnu::optimize("fp-contract=off")]] void product_avx2(
    complex* d, std::size_t ds, const complex* a, std::size_t as, const complex* b,
    std::size_t bs) {
  product_n<N>(d, ds, a, as, b, bs);
}
#endif

// The kernels in use, indexed directly by size. Index 0 stays null in both tables, so a size of 0
// must not reach them.
struct ProductForms {
  ProductForm of_size[small_product_limit + 1] = {};
  ShapeForm of_shape = nullptr;
  SandwichForm sandwich_of[small_product_limit + 1][small_product_limit + 1] = {};

  // Fills one row of the sandwich table. The sequence counts from 0, so nb + 1 covers the sizes 1
  // to 6.
  template <std::size_t NA, std::size_t... nb>
  void fill_sandwiches(bool wide, std::index_sequence<nb...>) {
#if defined(__x86_64__)
    if (wide) {
      ((sandwich_of[NA][nb + 1] = &sandwich_avx2<NA, nb + 1>), ...);
      return;
    }
#endif
    ((sandwich_of[NA][nb + 1] = &sandwich_sse2<NA, nb + 1>), ...);
  }

  // Sets every usable entry for vectors of the given number of doubles. Outside x86-64 the
  // baseline kernels are taken for either width.
  template <std::size_t... n>
  void fill(int doubles, std::index_sequence<n...>) {
    (fill_sandwiches<n + 1>(doubles == 4, std::index_sequence<n...>()), ...);
#if defined(__x86_64__)
    if (doubles == 4) {
      ((of_size[n + 1] = &product_avx2<n + 1>), ...);
      of_shape = &shape_avx2;
      return;
    }
#endif
    ((of_size[n + 1] = &product_sse2<n + 1>), ...);
    of_shape = &shape_sse2;
  }
};

ProductForms& product_forms() {
  // A local static is built once, on the first call, and C++ makes that safe between threads. The
  // reference is not const because use_small_product_width refills the table.
  static ProductForms chosen = [] {
    ProductForms f;
    f.fill(detail::has_vector_width(4) ? 4 : 2, std::make_index_sequence<small_product_limit>());
    return f;
  }();
  return chosen;
}

}  // namespace

namespace detail {

// Switches the kernels: 2 or 4 doubles per vector, or 0 for the widest the processor has. An
// unsupported width returns false and changes nothing. The table is rewritten in place without a
// lock, so call this while no other thread is multiplying.
bool use_small_product_width(int doubles) {
  if (doubles == 0) doubles = has_vector_width(4) ? 4 : 2;
  if ((doubles != 2 && doubles != 4) || !has_vector_width(doubles)) return false;
  product_forms().fill(doubles, std::make_index_sequence<small_product_limit>());
  return true;
}

}  // namespace detail

void small_product(complex* d, std::size_t ds, const complex* a, std::size_t as, const complex* b,
                   std::size_t bs, std::size_t n) {
  // n is used as an index unchecked and must lie in 1 to 6; small_multiply does that check for its
  // callers.
  product_forms().of_size[n](d, ds, a, as, b, bs);
}

void small_product(complex* d, std::size_t ds, const complex* a, std::size_t as, const complex* b,
                   std::size_t bs, std::size_t rows, std::size_t inner, std::size_t cols,
                   bool accumulate) {
  product_forms().of_shape(d, ds, a, as, b, bs, rows, inner, cols, accumulate);
}

void small_adjoint_sandwich(complex* q, const complex* a, const complex* o, const complex* b,
                            std::size_t na, std::size_t nb) {
  // Both sizes must lie in 1 to 6, as they index the table directly.
  product_forms().sandwich_of[na][nb](q, a, o, b);
}

// Stops the build if the limit changes, since the message in small_multiply spells out 6.
static_assert(small_product_limit == 6, "the refusal names the limit");

// n comes from the rows of A, and both A and B must be n x n, since their rows are taken to lie n
// elements apart.
void small_multiply(Matrix<complex>& D, const Matrix<complex>& A, const Matrix<complex>& B) {
  const std::size_t n = A.rows();
  if (n < 1 || n > small_product_limit)
    throw InvalidParameter("small_multiply: size outside 1 to 6");
  // A D of the right shape is reused without allocation. One of another shape is resized, unless
  // it holds elements in storage that is not its own to resize, which is a mismatch.
  if (D.rows() != n || D.cols() != n) {
    if (!D.empty() && !D.isdynamic()) throw Mismatch("small_multiply");
    D.create(static_cast<long>(n), static_cast<long>(n));
  }
  // The product is written straight into D while B is still being read, so D must not share
  // storage with B.
  small_product(D.vector(), n, A.vector(), n, B.vector(), n, n);
}

}  // namespace korvex
