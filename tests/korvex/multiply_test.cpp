// The product engines against an independent triple loop: engine choice, shapes, strides,
// accumulation, transposition, emptiness and the refusals.
#include "korvex/multiply"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/RawMatrix"
#include "korvex/complex"
#include "random_testing.h"
#include "scalar_testing.h"

// Counts the global allocations, so that a test can tell that the engines take none.
namespace {
// EnginesTakeNoAllocation reads this before and after a run of engine calls and compares the two,
// so the allocations made by other tests do not matter.
size_t allocations = 0;
}

// The replacements pair malloc with free; the compiler cannot see that they match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  // Counted before the attempt, so a request that fails is counted too. The default operator new[]
  // forwards here, so array allocations are seen as well.
  ++allocations;
  // malloc(0) may return null, which would be taken for exhaustion here; asking for one byte keeps
  // a zero-sized new valid and distinct.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Memory from the replaced operator new comes from malloc, so both the plain and the sized form of
// delete must hand it to free. Replacing one side alone would mix two allocators.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace korvex {
namespace {

// Fixed, so that a failure can be repeated; the traces print it. Each check makes its own
// generator from it and draws in sequence, so inserting a case into a table changes the data of
// the cases after it.
constexpr unsigned seed = 20250611;
constexpr double eps = std::numeric_limits<double>::epsilon();

using testing::conjugate;
using testing::is_nan;
using testing::magnitude;
using testing::random_value;

// A rows x cols view with `pad` extra elements after each row; padding holds a sentinel
// that must survive every product.
template <typename T>
struct Block {
  // Element (i, j) lives at i * step + j, with step = cols + pad. A 2 x 3 block with pad 1 has
  // step 4, so its rows start at 0 and 4.
  size_t rows, cols, step;
  // One element more than rows * step: it guards the end of the last row even without padding, and
  // gives an empty block a real address to pass on.
  std::vector<T> storage;

  Block(size_t r, size_t c, size_t pad = 0)
      : rows(r), cols(c), step(c + pad), storage(r * (c + pad) + 1, sentinel()) {}
  // A whole number that double holds exactly, so a plain equality test can tell whether an element
  // was touched.
  static T sentinel() { return T(-777.0); }
  // The view points into storage and owns nothing, so the block must outlive it. Products written
  // through it appear in at().
  RawMatrix<T> view() { return RawMatrix<T>(rows, cols, storage.data(), step); }
  T& at(size_t i, size_t j) { return storage[i * step + j]; }
  T at(size_t i, size_t j) const { return storage[i * step + j]; }

  // Fills the elements row by row and steps over the padding, which keeps its sentinel for
  // padding_intact.
  void fill_random(std::mt19937_64& rng) {
    for (size_t i = 0; i < rows; ++i)
      for (size_t j = 0; j < cols; ++j) at(i, j) = random_value<T>(rng);
  }
  void fill(const T& x) {
    for (size_t i = 0; i < rows; ++i)
      for (size_t j = 0; j < cols; ++j) at(i, j) = x;
  }
  // True when every padding element still holds the sentinel.
  bool padding_intact() const {
    // n / step is the row and n % step the column of a storage index. For 2 x 3 with pad 1, index
    // 3 is column 3 and so padding, and index 8 is row 2, the guard at the end. Needs step > 0, so
    // do not call it on a block with neither columns nor padding.
    for (size_t n = 0; n < storage.size(); ++n) {
      const bool inside = n / step < rows && n % step < cols;
      if (!inside && storage[n] != sentinel()) return false;
    }
    return true;
  }
};

// The reference: op(a) op(b) summed in long double, with the bound sum |a||b| per element
// that scales the rounding allowed. op conjugate-transposes (complex) or transposes (real).
template <typename T>
struct Reference {
  // inner is kept beside the result's shape because the allowance in matches grows with the number
  // of terms summed.
  size_t rows, inner, cols;
  std::vector<T> value;
  std::vector<double> bound;
};

// Forms each element on its own, in plain i, j, k order with no tiles, so that it shares no
// structure with the engines it judges. The operands stay as stored; the flags only change how
// they are indexed.
template <typename T>
Reference<T> naive_product(const Block<T>& a, const Block<T>& b, bool transpose_a = false,
                           bool transpose_b = false) {
  // The shape after op: a stored 7 x 5 operand with transpose_a gives 5 rows and inner dimension
  // 7. The inner dimension is taken from a alone, so the caller must pass a b that fits.
  const size_t rows = transpose_a ? a.cols : a.rows;
  const size_t inner = transpose_a ? a.rows : a.cols;
  const size_t cols = transpose_b ? b.rows : b.cols;
  auto op_a = [&](size_t i, size_t k) { return transpose_a ? conjugate(a.at(k, i)) : a.at(i, k); };
  auto op_b = [&](size_t k, size_t j) { return transpose_b ? conjugate(b.at(j, k)) : b.at(k, j); };
  Reference<T> ref{rows, inner, cols, std::vector<T>(rows * cols),
                   std::vector<double>(rows * cols)};
  for (size_t i = 0; i < rows; ++i)
    for (size_t j = 0; j < cols; ++j) {
      // Real and imaginary parts are summed separately in long double and rounded to double once
      // at the end, which keeps the reference's own error small beside the engines' where long
      // double is the wider type.
      long double re = 0, im = 0;
      double bound = 0;
      for (size_t k = 0; k < inner; ++k) {
        const T x = op_a(i, k), y = op_b(k, j);
        // Must be if constexpr: a double has no re or im, so the complex branch would not compile
        // for T = double.
        if constexpr (std::is_same_v<T, complex>) {
          re += (long double)x.re * y.re - (long double)x.im * y.im;
          im += (long double)x.re * y.im + (long double)x.im * y.re;
        } else {
          re += (long double)x * y;
        }
        // Sums magnitudes, so it does not shrink when terms cancel. An element whose true value is
        // near zero still gets an allowance that fits its terms.
        bound += magnitude(x) * magnitude(y);
      }
      if constexpr (std::is_same_v<T, complex>)
        ref.value[i * cols + j] = complex(double(re), double(im));
      else
        ref.value[i * cols + j] = double(re);
      ref.bound[i * cols + j] = bound;
    }
  return ref;
}

// d against prior + ref element by element, allowing the rounding of a sum of inner + 1
// terms: 4 (inner + 2) eps sum |a||b|, far below the size of any one term.
template <typename T>
::testing::AssertionResult matches(const Block<T>& d, const Reference<T>& ref,
                                   const Block<T>* prior = nullptr) {
  // Checked first, since the loops below index d with the reference's shape.
  if (d.rows != ref.rows || d.cols != ref.cols) return ::testing::AssertionFailure() << "shape";
  for (size_t i = 0; i < ref.rows; ++i)
    for (size_t j = 0; j < ref.cols; ++j) {
      T expected = ref.value[i * ref.cols + j];
      double bound = ref.bound[i * ref.cols + j];
      // In the accumulating case the prior element is one more term, so it enters both the
      // expected value and the bound.
      if (prior) {
        expected += prior->at(i, j);
        bound += magnitude(prior->at(i, j));
      }
      // With inner 18 the factor is 4 * 20 * eps, about 1.8e-14, times the bound. With inner 0 and
      // no prior the bound is zero and the element must match exactly.
      const double allowed = 4 * eps * double(ref.inner + 2) * bound;
      const double error = magnitude(d.at(i, j) - expected);
      // Written as a negated <= so that a NaN error fails; error > allowed would be false for NaN
      // and let it pass. The tests that fill d with NaN beforehand depend on this.
      if (!(error <= allowed))
        return ::testing::AssertionFailure()
               << "element (" << i << "," << j << ") is " << d.at(i, j) << ", expected " << expected
               << " (error " << error << ", allowed " << allowed << ")";
    }
  if (!d.padding_intact()) return ::testing::AssertionFailure() << "padding overwritten";
  return ::testing::AssertionSuccess();
}

// chosen goes through multiply, which picks an engine by the inner dimension; own and cblas call
// one engine directly, so each is also tried on sizes multiply would give to the other.
enum class Engine { chosen, own, cblas };
constexpr Engine engines[] = {Engine::chosen, Engine::own, Engine::cblas};
const char* name_of(Engine engine) {
  return engine == Engine::chosen ? "multiply" : engine == Engine::own ? "blocked" : "lapack";
}

// Calls the engine on views of the three blocks. Exceptions pass through to the caller, which the
// refusal tests rely on.
template <typename T>
void run(Engine engine, Block<T>& d, Block<T>& a, Block<T>& b, bool accumulate) {
  const RawMatrix<T> av = a.view(), bv = b.view();
  switch (engine) {
    case Engine::chosen:
      multiply(d.view(), av, bv, accumulate);
      break;
    case Engine::own:
      blocked_multiply(d.view(), av, bv, accumulate);
      break;
    case Engine::cblas:
      lapack_multiply(d.view(), av, bv, accumulate);
      break;
  }
}

// One product: a is rows x inner, b is inner x cols and the destination rows x cols.
struct ShapeCase {
  const char* name;
  size_t rows, inner, cols;
  size_t pad;  // extra elements per row of every operand
};

// Both element types run the whole table, so the cases named for one type serve the other as
// ordinary shapes. Pairs such as inner 17 and 18, inner 3 and 4, or 3 and 4 rows stand on either
// side of a switch between code paths; keep them together if a threshold moves. Inner 35 makes
// tiles of 16, 16 and 3.
const ShapeCase shape_cases[] = {
    {"complex own side of threshold", 5, 17, 6, 0},
    {"complex CBLAS side of threshold", 5, 18, 6, 0},
    {"complex threshold, strided", 4, 17, 7, 3},
    {"complex threshold, strided, CBLAS", 4, 18, 7, 3},
    {"real own side of threshold", 6, 3, 5, 0},
    {"real CBLAS side of threshold", 6, 4, 5, 0},
    {"real threshold, strided", 7, 3, 4, 2},
    {"real threshold, strided, CBLAS", 7, 4, 4, 2},
    {"3 rows: small path", 3, 9, 4, 0},
    {"4 rows: tiled path", 4, 9, 4, 0},
    {"3 rows at 17 inner", 3, 17, 3, 1},
    {"4 rows at 18 inner", 4, 18, 3, 1},
    {"tiles not multiples of 16", 17, 33, 5, 0},
    {"tiles not multiples of 16, strided", 17, 33, 5, 4},
    {"one full tile", 16, 16, 16, 0},
    {"inner 1: three left over", 8, 1, 8, 0},
    {"inner 2", 8, 2, 8, 0},
    {"inner 5: one past the unrolled four", 8, 5, 8, 0},
    {"inner 6", 8, 6, 8, 0},
    {"inner 7", 8, 7, 8, 0},
    {"inner 35: two tiles and three", 20, 35, 19, 1},
    {"row times column, short", 1, 12, 1, 0},
    {"row times column, long", 1, 40, 1, 2},
    {"column times row", 20, 1, 20, 0},
    {"row times matrix", 1, 20, 9, 1},
    {"matrix times column", 9, 20, 1, 1},
    {"column times 1x1", 6, 1, 1, 0},
    {"larger square", 40, 40, 40, 0},
};

// Compares every engine with one reference per shape, once overwriting and once accumulating.
// Results are judged within the rounding allowance; check_summation_order is the one that asks for
// exact equality.
template <typename T>
void check_shapes(const char* type) {
  std::mt19937_64 rng(seed);
  for (const ShapeCase& c : shape_cases) {
    SCOPED_TRACE(::testing::Message() << type << " " << c.name << ", seed " << seed);
    Block<T> a(c.rows, c.inner, c.pad), b(c.inner, c.cols, c.pad);
    a.fill_random(rng);
    b.fill_random(rng);
    const Reference<T> ref = naive_product(a, b);
    for (Engine engine : engines) {
      Block<T> d(c.rows, c.cols, c.pad);
      // Overwriting must not read the old contents. If an engine added to d, or skipped an
      // element, the NaN would remain and matches would fail.
      d.fill(T(std::nan("")));
      run(engine, d, a, b, false);
      EXPECT_TRUE(matches(d, ref)) << name_of(engine) << " overwriting";

      // prior keeps the starting values, since sum is overwritten in place and matches needs both.
      Block<T> prior(c.rows, c.cols, c.pad);
      prior.fill_random(rng);
      Block<T> sum = prior;
      run(engine, sum, a, b, true);
      EXPECT_TRUE(matches(sum, ref, &prior)) << name_of(engine) << " accumulating";
    }
    // The operands' padding is checked once, after all engines have run on them.
    EXPECT_TRUE(a.padding_intact() && b.padding_intact());
  }
}

TEST(Multiply, EnginesAgreeWithTripleLoopComplex) { check_shapes<complex>("complex"); }
TEST(Multiply, EnginesAgreeWithTripleLoopReal) { check_shapes<double>("real"); }

// The own loops' order of summation, element by element: up to 3 rows one ascending sum per
// element; otherwise d zeroed (unless accumulating), then tiles of 16 over rows, inner
// dimension and columns, each inner tile unrolled by four; real elements split each tile
// over two partial sums, the left-over terms going to the first, second and first sum
// counted back from the end of the tile.
template <typename T>
void summed_in_order(Block<T>& d, const Block<T>& a, const Block<T>& b, bool accumulate) {
  const size_t rows = a.rows, inner = a.cols, cols = b.cols;
  // Up to 3 rows there are no tiles and no split sums: the sum starts from the old element or zero
  // and takes its terms in ascending k, for real and complex alike.
  if (rows <= 3) {
    for (size_t i = 0; i < rows; ++i)
      for (size_t j = 0; j < cols; ++j) {
        T sum = accumulate ? d.at(i, j) : T(0.0);
        for (size_t k = 0; k < inner; ++k) sum += a.at(i, k) * b.at(k, j);
        d.at(i, j) = sum;
      }
    return;
  }
  // Each inner tile below adds to d, so d has to start at zero here; otherwise the first tile
  // would pick up old contents.
  if (!accumulate) d.fill(T(0.0));
  for (size_t i0 = 0; i0 < rows; i0 += 16)
    for (size_t k0 = 0; k0 < inner; k0 += 16)
      for (size_t j0 = 0; j0 < cols; j0 += 16)
        for (size_t i = i0; i < std::min(i0 + 16, rows); ++i)
          for (size_t j = j0; j < std::min(j0 + 16, cols); ++j) {
            // end is the end of this inner tile and unrolled_end the last multiple of four within
            // it. Inner 35 with k0 = 32 gives end 35 and unrolled_end 32, so three terms are left;
            // inner 5 gives 5 and 4, so one is left.
            const size_t end = std::min(k0 + 16, inner);
            const size_t unrolled_end = k0 + ((end - k0) & ~size_t(3));
            auto term = [&](size_t k) { return a.at(i, k) * b.at(k, j); };
            if constexpr (std::is_same_v<T, complex>) {
              // Complex elements keep a single running sum, so unrolling by four leaves the order
              // plainly ascending and needs no separate treatment.
              for (size_t k = k0; k < end; ++k) d.at(i, j) += term(k);
            } else {
              // first carries on from the element as earlier tiles left it and second starts at
              // zero in each tile. Even offsets go to first and odd ones to second.
              double first = d.at(i, j), second = 0.0;
              for (size_t k = k0; k < unrolled_end; k += 4) {
                first += term(k);
                second += term(k + 1);
                first += term(k + 2);
                second += term(k + 3);
              }
              const size_t left = end - unrolled_end;
              // With three left, the terms end - 3, end - 2 and end - 1 go to first, second and
              // first. With two left, end - 2 goes to second and end - 1 to first, so the last
              // term is in first whatever the count.
              if (left == 3) first += term(end - 3);
              if (left >= 2) second += term(end - 2);
              if (left >= 1) first += term(end - 1);
              // The partial sums meet once per tile. Joining them at another point could round
              // differently and break the exact comparison.
              d.at(i, j) = first + second;
            }
          }
}

// Floating-point addition is not associative, so bitwise equal results on random data are evidence
// that blocked_multiply adds in the order written out in summed_in_order. A change of tile size or
// unrolling in the engine has to be made there too.
template <typename T>
void check_summation_order(const char* type) {
#ifdef __FMA__
  GTEST_SKIP() << "fused multiply-add may contract the two loops differently";
#endif
  std::mt19937_64 rng(seed);
  for (const ShapeCase& c : shape_cases)
    for (bool accumulate : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << type << " " << c.name << ", accumulate " << accumulate << ", seed " << seed);
      Block<T> a(c.rows, c.inner, c.pad), b(c.inner, c.cols, c.pad), d(c.rows, c.cols, c.pad);
      a.fill_random(rng);
      b.fill_random(rng);
      d.fill_random(rng);
      // Copied after the random fill, so that both loops start from the same destination; with
      // accumulate its old values are the first terms.
      Block<T> expected = d;
      summed_in_order(expected, a, b, accumulate);
      blocked_multiply(d.view(), a.view(), b.view(), accumulate);
      for (size_t i = 0; i < c.rows; ++i)
        for (size_t j = 0; j < c.cols; ++j)
          ASSERT_EQ(d.at(i, j), expected.at(i, j)) << "element " << i << "," << j;
    }
}

TEST(Multiply, OwnLoopsKeepTheirOrderOfSummationComplex) {
  check_summation_order<complex>("complex");
}
TEST(Multiply, OwnLoopsKeepTheirOrderOfSummationReal) { check_summation_order<double>("real"); }

// The chosen engine is the one whose own checks speak.
TEST(Multiply, InnerDimensionPicksTheEngine) {
  // b is given one or two rows that do not fit, so whichever engine multiply picks must refuse,
  // and the name at the start of the message shows which it was.
  struct Case {
    const char* name;
    bool is_complex;
    size_t inner, rows_b;
    const char* message;
  };
  const Case cases[] = {
      {"complex 17", true, 17, 16, "multiply (2x17 matrix vs. 16x3)"},
      {"complex 18", true, 18, 17, "lapack_multiply (2x18 matrix vs. 17x3)"},
      {"real 3", false, 3, 2, "multiply (2x3 matrix vs. 2x3)"},
      {"real 4", false, 4, 5, "lapack_multiply (2x4 matrix vs. 5x3)"},
  };
  for (const Case& c : cases) {
    // The argument serves only to carry the element type; its value is not used.
    auto attempt = [&](auto zero) {
      using T = decltype(zero);
      Block<T> a(2, c.inner), b(c.rows_b, 3), d(2, 3);
      a.fill(T(1.0));
      b.fill(T(1.0));
      try {
        multiply(d.view(), a.view(), b.view(), false);
        ADD_FAILURE() << c.name << ": accepted";
      } catch (const Mismatch& exc) {
        EXPECT_STREQ(exc.message(), c.message) << c.name;
      }
      // The refusal must come before any write, so the destination still holds its initial
      // sentinels.
      for (const T& x : d.storage) EXPECT_EQ(x, Block<T>::sentinel()) << c.name;
    };
    if (c.is_complex)
      attempt(complex(0.0));
    else
      attempt(0.0);
  }
}

// Each case has one fault: where the inner dimensions clash the destination has the right size,
// and where the destination is wrong the operands fit. The message then names the check that
// fired.
template <typename T>
void check_refusals(const char* type) {
  struct Case {
    const char* name;
    Engine engine;
    size_t rows_a, cols_a, rows_b, cols_b, rows_d, cols_d;
    const char* message;
  };
  // Makes the chosen engine reach CBLAS for either type. The own case uses inner 2, which lies
  // below both thresholds.
  const size_t big = std::is_same_v<T, complex> ? 18 : 4;  // at the CBLAS threshold
  const Case cases[] = {
      {"own: inner mismatch", Engine::own, 2, 3, 4, 5, 2, 5, "multiply (2x3 matrix vs. 4x5)"},
      {"own: too few rows", Engine::own, 2, 3, 3, 5, 1, 5, "multiply: destination has wrong size"},
      {"own: too many cols", Engine::own, 4, 3, 3, 5, 4, 6, "multiply: destination has wrong size"},
      {"own: transposed destination", Engine::own, 4, 3, 3, 5, 5, 4,
       "multiply: destination has wrong size"},
      {"cblas: inner mismatch", Engine::cblas, 2, 3, 4, 5, 2, 5,
       "lapack_multiply (2x3 matrix vs. 4x5)"},
      {"cblas: too few rows", Engine::cblas, 3, big, big, 5, 2, 5,
       "lapack_multiply: destination has wrong size"},
      {"cblas: too few cols", Engine::cblas, 3, big, big, 5, 3, 4,
       "lapack_multiply: destination has wrong size"},
      {"chosen own: wrong size", Engine::chosen, 3, 2, 2, 3, 3, 2,
       "multiply: destination has wrong size"},
      {"chosen cblas: wrong size", Engine::chosen, 3, big, big, 3, 3, 2,
       "lapack_multiply: destination has wrong size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << type << " " << c.name);
    // The destination gets one padding element per row, so the scan of its whole storage below
    // also catches a write beside the rows.
    Block<T> a(c.rows_a, c.cols_a), b(c.rows_b, c.cols_b), d(c.rows_d, c.cols_d, 1);
    a.fill(T(1.0));
    b.fill(T(1.0));
    try {
      run(c.engine, d, a, b, false);
      ADD_FAILURE() << "accepted";
    } catch (const Mismatch& exc) {
      EXPECT_STREQ(exc.message(), c.message);
    }
    for (const T& x : d.storage) EXPECT_EQ(x, Block<T>::sentinel()) << "destination written";
  }
}

TEST(Multiply, RefusalsWriteNothingComplex) { check_refusals<complex>("complex"); }
TEST(Multiply, RefusalsWriteNothingReal) { check_refusals<double>("real"); }

// An inner dimension of 0 makes every element an empty sum: zero when overwriting, the old value
// when accumulating. Rows 2 and 5 lie on either side of the own loops' limit of 3 rows.
template <typename T>
void check_empty_inner() {
  for (Engine engine : engines)
    for (size_t rows : {size_t(2), size_t(5)}) {
      SCOPED_TRACE(::testing::Message() << name_of(engine) << ", " << rows << " rows");
      Block<T> a(rows, 0), b(0, 3), d(rows, 3, 2);
      // NaN shows that zeros are really written; returning early because there is nothing to sum
      // would leave it in place.
      d.fill(T(std::nan("")));
      run(engine, d, a, b, false);
      for (size_t i = 0; i < rows; ++i)
        for (size_t j = 0; j < 3; ++j) EXPECT_EQ(d.at(i, j), T(0.0));
      d.fill(T(2.5));
      run(engine, d, a, b, true);
      for (size_t i = 0; i < rows; ++i)
        for (size_t j = 0; j < 3; ++j) EXPECT_EQ(d.at(i, j), T(2.5));
      EXPECT_TRUE(d.padding_intact());

      // No rows or no columns in the result: nothing to write, nothing refused.
      Block<T> a0(0, 4), b4(4, 3), d0(0, 3);
      // There is no expectation here: an exception from the call would itself fail the test.
      run(engine, d0, a0, b4, false);
      Block<T> a4(rows, 4), b0(4, 0), dn(rows, 0);
      run(engine, dn, a4, b0, false);
    }
}

TEST(Multiply, EmptyInnerDimensionGivesZeroOrLeavesDestination) {
  check_empty_inner<complex>();
  check_empty_inner<double>();
}

// With 10 elements per row, offset 6 is (0, 6), 40 is (4, 0) and 45 is (4, 5). The three blocks
// share storage and a step of 10 but do not overlap, so writing the destination cannot disturb the
// operands.
TEST(Multiply, SubBlocksOfOneMatrixChangeOnlyTheDestinationBlock) {
  // Destination: the 3x3 block at (0, 6); operands: the blocks at (4, 0) and (4, 5).
  std::mt19937_64 rng(seed);
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  for (Engine engine : engines)
    for (bool accumulate : {false, true}) {
      Block<complex> whole(10, 10);
      whole.fill_random(rng);
      // The expected values and the check on the surroundings both come from this copy, since
      // whole is written in place.
      const Block<complex> before = whole;
      complex* base = whole.storage.data();
      RawMatrix<complex> d(3, 3, base + 6, 10);
      const RawMatrix<complex> a(3, 3, base + 40, 10), b(3, 3, base + 45, 10);
      switch (engine) {
        case Engine::chosen:
          multiply(d, a, b, accumulate);
          break;
        case Engine::own:
          blocked_multiply(d, a, b, accumulate);
          break;
        case Engine::cblas:
          lapack_multiply(d, a, b, accumulate);
          break;
      }
      for (size_t i = 0; i < 10; ++i)
        for (size_t j = 0; j < 10; ++j) {
          if (i < 3 && j >= 6 && j < 9) {
            complex expected = accumulate ? before.at(i, j) : complex(0.0);
            // The column of b within the matrix is 5 + (j - 6): destination column 6 takes column
            // 5 and destination column 8 takes column 7.
            for (size_t k = 0; k < 3; ++k)
              expected += before.at(4 + i, k) * before.at(4 + k, 5 + j - 6);
            EXPECT_LT(abs(whole.at(i, j) - expected), 1e-14)
                << name_of(engine) << " " << i << "," << j;
          } else {
            EXPECT_EQ(whole.at(i, j), before.at(i, j)) << name_of(engine) << " " << i << "," << j;
          }
        }
    }
}

// For 1 x 1 operands a plain transpose changes nothing, so i times 1 giving -i can only come from
// the conjugation. Each operand's flag is tried in turn.
TEST(LapackMultiply, TransposeFlagConjugatesComplexOperands) {
  complex i_unit(0.0, 1.0), one(1.0, 0.0), result(9.0, 9.0);
  lapack_multiply(RawMatrix<complex>(1, 1, &result), RawMatrix<complex>(1, 1, &i_unit),
                  RawMatrix<complex>(1, 1, &one), false, true);
  EXPECT_EQ(result, complex(0.0, -1.0));
  lapack_multiply(RawMatrix<complex>(1, 1, &result), RawMatrix<complex>(1, 1, &one),
                  RawMatrix<complex>(1, 1, &i_unit), false, false, true);
  EXPECT_EQ(result, complex(0.0, -1.0));
}

template <typename T>
void check_transposes(const char* type) {
  // op(a) is 5 x 7 and op(b) 7 x 4 in every combination; operands strided.
  std::mt19937_64 rng(seed);
  for (bool transpose_a : {false, true})
    for (bool transpose_b : {false, true}) {
      SCOPED_TRACE(::testing::Message() << type << " transpose a " << transpose_a
                                        << ", transpose b " << transpose_b << ", seed " << seed);
      // The stored shape is swapped whenever the flag is set, so that op(a) stays 5 x 7 and the
      // result 5 x 4. All three sizes differ, so a mixed-up dimension cannot go unnoticed.
      Block<T> a(transpose_a ? 7 : 5, transpose_a ? 5 : 7, 2);
      Block<T> b(transpose_b ? 4 : 7, transpose_b ? 7 : 4, 1);
      a.fill_random(rng);
      b.fill_random(rng);
      const Reference<T> ref = naive_product(a, b, transpose_a, transpose_b);
      Block<T> d(5, 4, 3);
      d.fill(T(std::nan("")));
      lapack_multiply(d.view(), a.view(), b.view(), false, transpose_a, transpose_b);
      EXPECT_TRUE(matches(d, ref));
      Block<T> prior(5, 4, 3);
      prior.fill_random(rng);
      Block<T> sum = prior;
      lapack_multiply(sum.view(), a.view(), b.view(), true, transpose_a, transpose_b);
      EXPECT_TRUE(matches(sum, ref, &prior));
    }

  // Shapes in the refusal are those of the operands as used.
  Block<T> a(3, 2), b(2, 4), d(2, 4);
  try {
    lapack_multiply(d.view(), a.view(), b.view(), false, true, false);
    ADD_FAILURE() << type << ": accepted";
  } catch (const Mismatch& exc) {
    EXPECT_STREQ(exc.message(), "lapack_multiply (2x3 matrix vs. 2x4)") << type;
  }
  // Used transposed, b2 is 3 x 4 against the 2 columns of a. The 2 x 4 destination would not fit 3
  // rows either, yet the operands' mismatch is what gets reported.
  Block<T> b2(4, 3);
  try {
    lapack_multiply(d.view(), a.view(), b2.view(), false, false, true);
    ADD_FAILURE() << type << ": accepted";
  } catch (const Mismatch& exc) {
    EXPECT_STREQ(exc.message(), "lapack_multiply (3x2 matrix vs. 3x4)") << type;
  }
}

TEST(LapackMultiply, TransposedOperandsComplex) { check_transposes<complex>("complex"); }
TEST(LapackMultiply, TransposedOperandsReal) { check_transposes<double>("real"); }

template <typename T>
void check_matrix_vector(const char* type) {
  // a is 3 x 4 with step 6.
  std::mt19937_64 rng(seed);
  SCOPED_TRACE(::testing::Message() << type << ", seed " << seed);
  // The vectors are single-row blocks, so x4.at(0, j) is entry j and storage.data() a contiguous
  // vector.
  Block<T> a(3, 4, 2), x4(1, 4), x3(1, 3);
  a.fill_random(rng);
  x4.fill_random(rng);
  x3.fill_random(rng);
  // Longer than either result: y[3] guards the end of the product of length 3, and y[4] that of
  // the transposed one of length 4.
  std::vector<T> y(5, T(std::nan("")));

  detail::lapack_multiply_vector(y.data(), 3, a.view(), x4.storage.data(), 4, false);
  for (size_t i = 0; i < 3; ++i) {
    T expected(0.0);
    for (size_t j = 0; j < 4; ++j) expected += a.at(i, j) * x4.at(0, j);
    EXPECT_LT(magnitude(y[i] - expected), 1e-14) << "a x, element " << i;
  }
  EXPECT_TRUE(is_nan(y[3])) << "y written past its length";

  // The plain transpose, not conjugated, for complex too.
  detail::lapack_multiply_vector(y.data(), 4, a.view(), x3.storage.data(), 3, true);
  for (size_t j = 0; j < 4; ++j) {
    T expected(0.0);
    for (size_t i = 0; i < 3; ++i) expected += a.at(i, j) * x3.at(0, i);
    EXPECT_LT(magnitude(y[j] - expected), 1e-14) << "transpose(a) x, element " << j;
  }
  EXPECT_TRUE(is_nan(y[4]));

  struct Case {
    const char* name;
    size_t ny, nx;
    bool transpose;
  };
  // For the 3 x 4 matrix the fitting lengths are y 3 and x 4, or y 4 and x 3 when transposed. Each
  // row breaks one of the two.
  const Case refused[] = {{"x too short", 3, 3, false},
                          {"y too long", 4, 4, false},
                          {"transposed, x too long", 4, 4, true},
                          {"transposed, y too short", 3, 3, true}};
  for (const Case& c : refused) {
    std::vector<T> out(5, T(7.0));
    try {
      detail::lapack_multiply_vector(out.data(), c.ny, a.view(), x4.storage.data(), c.nx,
                                     c.transpose);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const Mismatch& exc) {
      EXPECT_STREQ(exc.message(), "lapack_multiply") << c.name;
    }
    EXPECT_EQ(out, std::vector<T>(5, T(7.0))) << c.name;
  }

  // A matrix without columns gives a zero result.
  Block<T> no_cols(3, 0);
  // NaN shows that the zeros are written even though there are no terms to add.
  std::vector<T> out(3, T(std::nan("")));
  detail::lapack_multiply_vector(out.data(), 3, no_cols.view(), x4.storage.data(), 0, false);
  EXPECT_EQ(out, std::vector<T>(3, T(0.0)));
}

TEST(LapackMultiply, MatrixVectorComplex) { check_matrix_vector<complex>("complex"); }
TEST(LapackMultiply, MatrixVectorReal) { check_matrix_vector<double>("real"); }

TEST(LapackMultiply, SizesBeyondIntRangeAreRefused) {
  // Views only: nothing is read before the refusal.
  const size_t huge = size_t(1) << 31;
  double storage[4] = {};
  const RawMatrix<double> row(1, huge, storage), column(huge, 1, storage);
  try {
    lapack_multiply(RawMatrix<double>(1, 1, storage), row, column, false);
    ADD_FAILURE() << "accepted";
  } catch (const Failed& exc) {
    EXPECT_STREQ(exc.message(), "lapack_multiply: matrix too large for CBLAS");
  }
  try {
    detail::lapack_multiply_vector(storage, 1, row, storage, huge, false);
    ADD_FAILURE() << "accepted";
  } catch (const Failed& exc) {
    EXPECT_STREQ(exc.message(), "lapack_multiply: matrix too large for CBLAS");
  }
}

// Everything that allocates, the blocks, views and y, is set up before the first reading of the
// counter; keep it so when adding calls. The counter sees operator new alone, not a malloc made
// inside the BLAS library.
TEST(Multiply, EnginesTakeNoAllocation) {
  std::mt19937_64 rng(seed);
  Block<complex> a(20, 20), b(20, 20), d(20, 20);
  Block<double> ra(20, 3), rb(3, 20), rd(20, 20), rc(20, 20);
  a.fill_random(rng);
  b.fill_random(rng);
  ra.fill_random(rng);
  rb.fill_random(rng);
  const RawMatrix<complex> av = a.view(), bv = b.view(), dv = d.view();
  const RawMatrix<double> rav = ra.view(), rbv = rb.view(), rdv = rd.view(), rcv = rc.view();
  // Inner dimension 17 sends the complex product to the own loops. a17 is the first 17 columns of
  // a, hence its step of 20; b17 is the first 17 rows of b.
  const RawMatrix<complex> a17(20, 17, a.storage.data(), 20), b17(17, 20, b.storage.data());
  std::vector<complex> y(20);
  const size_t before = allocations;
  multiply(dv, av, bv, false);
  multiply(dv, a17, b17, true);
  blocked_multiply(dv, av, bv, false);
  lapack_multiply(dv, av, bv, true, true, false);
  multiply(rdv, rav, rbv, false);
  // rd, just computed, serves as both operands. Its inner dimension of 20 takes the real product
  // to CBLAS, where the one before, with inner 3, stayed in the own loops.
  multiply(rcv, rdv, rdv, false);
  detail::lapack_multiply_vector(y.data(), 20, av, b.storage.data(), 20, false);
  EXPECT_EQ(allocations, before);
}

}  // namespace
}  // namespace korvex
