// The periodic kernels and tables on their own: single lines, edge lengths, the amplitude
// threshold, the S tables against their definition, the diagonal-propagator and row tables,
// and the refusals.
#include "korvex/NMR/periodic_kernels"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/List"
#include "korvex/NMR/GammaPeriodicFID"
#include "korvex/NMR/block_simtrans"
#include "korvex/detail/gamma_trains.h"
#include "korvex/multiply"
#include "korvex/multiply_conj_transpose"
#include "../list_testing.h"
#include "../random_testing.h"
#include "periodic_testing.h"

namespace korvex::periodic_kernels_test {
namespace periodic_kernels_test {

using testing::adjoint;
using testing::expect_refusals;
using testing::identity_matrix;
using testing::list_of;
using testing::plain_product;
using testing::random_matrix;

// One fixed seed makes the random operands the same in each run; several tests add their own
// offset so that their operands differ.
constexpr unsigned seed = 9102;

List<complex> zeros(std::size_t n) { return List<complex>(long(n), complex(0.0)); }

// Copies slice k into a(k, i, j). The size comes from the first slice, so the vector must not be
// empty and later slices must have that same size.
MultiMatrix<complex, 3> stack(const std::vector<Matrix<complex>>& slices) {
  MultiMatrix<complex, 3> a;
  a.create(slices.size(), slices[0].rows(), slices[0].cols());
  for (std::size_t k = 0; k < slices.size(); k++)
    for (std::size_t i = 0; i < slices[k].rows(); i++)
      for (std::size_t j = 0; j < slices[k].cols(); j++) a(k, i, j) = slices[k](i, j);
  return a;
}

TEST(PeriodicKernels, SingleLine) {
  // Starting at 1 + 1i shows that the line is added and not stored: 1 + 0.5 = 1.5 and 1 - 0.25 =
  // 0.75, exact in binary at frequency 0.
  List<complex> data(6, complex(1.0, 1.0));
  add_FID(data, complex(0.5, -0.25), 0.0);
  for (std::size_t j = 0; j < 6; j++) EXPECT_EQ(data(j), complex(1.5, 0.75));
  List<double> real(6, 0.0);
  // Frequency 0.5 turns the phase by pi a point, so the real part runs 2, -2, 2 and so on; the
  // imaginary amplitude 3 only meets sin(pi j) = 0.
  add_FID(real, complex(2.0, 3.0), 0.5);
  for (std::size_t j = 0; j < 6; j++) EXPECT_NEAR(real(j), j % 2 ? -2.0 : 2.0, 1e-14);
  List<complex> line = zeros(100);
  add_FID(line, complex(0.3, 0.1), 0.123);
  for (std::size_t j = 0; j < 100; j++)
    EXPECT_NEAR(abs(line(j) - complex(0.3, 0.1) * expi(2.0 * std::numbers::pi * 0.123 * j)), 0.0,
                1e-13);
  List<complex> empty;
  List<double> empty_real;
  expect_refusals({
      {"complex", [&] { add_FID(empty, complex(1.0), 0.1); }, "Undefined",
       "add_FID: zero-length FID!"},
      {"real", [&] { add_FID(empty_real, complex(1.0), 0.1); }, "Undefined",
       "add_FID: zero-length FID!"},
  });
}

TEST(PeriodicKernels, ZeroLengthFIDs) {
  // In the zero-length rows all operands fit each other, so the empty FID is the only reason left
  // for a refusal.
  const Matrix<complex> m2 = identity_matrix(2);
  const MultiMatrix<complex, 3> T = stack({m2, m2});
  const Matrix<complex> rows(2, 2, complex(1.0));
  const List<complex> list = list_of<complex>({complex(1.0), complex(1.0)});
  Matrix<complex> work;
  List<complex> empty;
  List<double> empty_real;
  // The argument is the number of points per period; set<4> selects the 3-D table and set<3> the
  // row table, the two forms that add_GammaPeriodicFID accepts.
  GammaPeriodicFID obj(1);
  obj.smatrices.set<4>().create(1, 1, 1);
  obj.rmatrix.create(1, 1, complex(1.0));
  GammaPeriodicFID rows_obj(1);
  rows_obj.smatrices.set<3>().create(1, 1, complex(1.0));
  rows_obj.rmatrix.create(1, 1, complex(1.0));
  const char* periodic = "add_PeriodicFID: zero-length FID!";
  // The last row differs: its FID has two points, and it fails because the Hermitian form asks the
  // holder for a 3-D table while rows_obj holds rows.
  expect_refusals({
      {"matrix-matrix", [&] { add_PeriodicFID(empty, T, m2, m2, m2, work, complex(1.0)); },
       "Undefined", periodic},
      {"scalar-matrix", [&] { add_PeriodicFID(empty, rows, complex(1.0), list, m2, complex(1.0)); },
       "Undefined", periodic},
      {"matrix-scalar", [&] { add_PeriodicFID(empty, rows, m2, list, complex(1.0), complex(1.0)); },
       "Undefined", periodic},
      {"scalar-scalar",
       [&] {
         add_PeriodicFID(empty, list, complex(1.0), complex(1.0), complex(1.0), complex(1.0));
       },
       "Undefined", periodic},
      {"identity", [&] { add_PeriodicFID(empty, T, m2, m2, work, complex(1.0)); }, "Undefined",
       periodic},
      {"hermitian", [&] { add_PeriodicFID_hermitian(empty, T, m2, m2, m2, nullptr, 1.0, false); },
       "Undefined", "add_PeriodicFID_hermitian: zero-length FID!"},
      {"hermitian real",
       [&] { add_PeriodicFID_hermitian(empty_real, T, m2, m2, m2, nullptr, 1.0, true); },
       "Undefined", "add_PeriodicFID_hermitian: zero-length FID!"},
      {"gamma 3-D", [&] { add_GammaPeriodicFID(obj, empty, complex(1.0)); }, "Undefined",
       "add_GammaPeriodicFID: zero-length FID!"},
      {"gamma rows", [&] { add_GammaPeriodicFID(rows_obj, empty, complex(1.0)); }, "Undefined",
       "add_GammaPeriodicFID: zero-length FID!"},
      {"gamma hermitian", [&] { add_GammaPeriodicFID_hermitian(obj, empty, complex(1.0), true); },
       "Undefined", "add_GammaPeriodicFID_hermitian: zero-length FID!"},
      {"gamma hermitian real", [&] { add_GammaPeriodicFID_hermitian(obj, empty_real, 1.0, false); },
       "Undefined", "add_GammaPeriodicFID_hermitian: zero-length FID!"},
      {"gamma hermitian on rows",
       [&] { add_GammaPeriodicFID_hermitian(rows_obj, zeros(2), complex(1.0), true); }, "Failed",
       "UnionHolder: wrong type requested"},
  });
}

// The largest x with x * x at or below the threshold 1e-20, its neighbour above beyond it.
double root_of_threshold() {
  const double threshold = 1e-20;
  // The rounded square root, near 1e-10, can square to either side of the threshold, so it is
  // first stepped down to the allowed side and then up to the last double that still passes.
  double x = std::sqrt(threshold);
  for (int step = 0; step < 8 && x * x > threshold; step++) x = std::nextafter(x, 0.0);
  for (int step = 0; step < 8; step++) {
    const double above = std::nextafter(x, 1.0);
    if (x * x <= threshold && above * above > threshold) return x;
    x = above;
  }
  return 0.0;
}

// Amplitudes with |A|^2 at the threshold 1e-20 are skipped, those just above are added, in
// the row form, the 3-D form and the Hermitian forms.
TEST(PeriodicKernels, AmplitudeThreshold) {
  const double x = root_of_threshold();
  ASSERT_NE(x, 0.0);
  const double above = std::nextafter(x, 1.0);
  const std::size_t n = 5;
  {
    SCOPED_TRACE("row form");
    GammaPeriodicFID obj(1);
    Matrix<complex>& S = obj.smatrices.set<3>();
    S.create(1, 2);
    // The skipped element is real and the kept one imaginary, so an element at the threshold that
    // slipped through would show in the real part.
    S(0, 0) = complex(x);
    S(0, 1) = complex(0.0, above);
    // Ratios of 1 leave the amplitudes unrotated, so with one point per period every point must
    // equal the kept amplitude exactly.
    obj.rmatrix.create(1, 2, complex(1.0));
    List<complex> data = zeros(n);
    add_GammaPeriodicFID(obj, data, complex(1.0));
    for (std::size_t j = 0; j < n; j++) EXPECT_EQ(data(j), complex(0.0, above));
  }
  for (int form = 0; form < 3; form++) {
    SCOPED_TRACE(form == 0 ? "3-D" : form == 1 ? "hermitian off-diagonal" : "hermitian diagonal");
    GammaPeriodicFID obj(1);
    MultiMatrix<complex, 3>& S = obj.smatrices.set<4>();
    S.create(1, 2, 2);
    // A zero diagonal keeps the trace out of the Hermitian diagonal form. The kept element is
    // placed below the diagonal because that form reads only that triangle besides the trace.
    S(0, 0, 0) = S(0, 1, 1) = complex(0.0);
    S(0, 0, 1) = complex(x);
    S(0, 1, 0) = complex(above);
    obj.rmatrix.create(2, 2, complex(1.0));
    List<complex> data = zeros(n);
    if (form == 0) {
      add_GammaPeriodicFID(obj, data, complex(1.0));
      for (std::size_t j = 0; j < n; j++) EXPECT_EQ(data(j), complex(above));
    } else {
      // a2 = 2 scale: scale 0.5 keeps the amplitudes.
      add_GammaPeriodicFID_hermitian(obj, data, complex(0.5), form == 1);
      for (std::size_t j = 0; j < n; j++) EXPECT_EQ(data(j), complex(above));
    }
  }
}

// The threshold is tested on the table element before the weight: a weight of 1e-9 keeps
// an element of 0.5 in every form, as the weight of a rare orientation must.
TEST(PeriodicKernels, SmallWeightKeepsTheElements) {
  const double weight = 1e-9;
  const std::size_t n = 3;
  {
    SCOPED_TRACE("row form");
    GammaPeriodicFID obj(1);
    Matrix<complex>& S = obj.smatrices.set<3>();
    S.create(1, 2);
    // The two elements lie on different axes, so one point shows both: 0.5 in its real part and
    // 0.25 in its imaginary part, each times the weight.
    S(0, 0) = complex(0.5);
    S(0, 1) = complex(0.0, 0.25);
    obj.rmatrix.create(1, 2, complex(1.0));
    List<complex> data = zeros(n);
    add_GammaPeriodicFID(obj, data, complex(weight));
    for (std::size_t j = 0; j < n; j++) EXPECT_EQ(data(j), complex(0.5 * weight, 0.25 * weight));
  }
  // Forms 1 to 3 are Hermitian and double the scale, so they get weight / 2 where the 3-D form
  // gets weight; all four then expect 0.5 * weight.
  for (int form = 0; form < 4; form++) {
    SCOPED_TRACE(form == 0   ? "3-D"
                 : form == 1 ? "hermitian off-diagonal"
                 : form == 2 ? "hermitian diagonal"
                             : "hermitian diagonal, real FID");
    GammaPeriodicFID obj(1);
    MultiMatrix<complex, 3>& S = obj.smatrices.set<4>();
    S.create(1, 2, 2);
    S(0, 0, 0) = S(0, 1, 1) = S(0, 0, 1) = complex(0.0);
    S(0, 1, 0) = complex(0.5);
    obj.rmatrix.create(2, 2, complex(1.0));
    List<complex> data = zeros(n);
    List<double> real(long(n), 0.0);
    if (form == 0)
      add_GammaPeriodicFID(obj, data, complex(weight));
    else if (form < 3)
      add_GammaPeriodicFID_hermitian(obj, data, complex(weight / 2), form == 1);
    else
      add_GammaPeriodicFID_hermitian(obj, real, weight / 2, false);
    for (std::size_t j = 0; j < n; j++)
      EXPECT_EQ(form < 3 ? data(j).re : real(j), 0.5 * weight) << j;
  }
}

// On a diagonal pair the Hermitian gamma form adds a Re tr S_i even when every coherence is
// skipped, and nothing (not even +0) when the trace is exactly 0.
TEST(PeriodicKernels, HermitianGammaTrace) {
  // Two points per period: even points take slice 0 and odd points slice 1.
  GammaPeriodicFID obj(2);
  MultiMatrix<complex, 3>& S = obj.smatrices.set<4>();
  S.create(2, 2, 2);
  for (std::size_t i = 0; i < 8; i++) S.vector()[i] = complex(0.0);
  // Only the real part of the trace counts, so the 7 must vanish: 2.0 * (0.25 + 0.5) = 1.5. The
  // trace also takes no factor from rmatrix, whose ratios are i, so points 0, 2 and 4 agree.
  S(0, 0, 0) = complex(0.25, 7.0);
  S(0, 1, 1) = complex(0.5);
  S(1, 0, 0) = complex(1.0);
  S(1, 1, 1) = complex(-1.0);
  obj.rmatrix.create(2, 2, complex(0.0, 1.0));
  // Adding +0 to -0 gives +0, so a sign bit that survives proves that nothing was added to the odd
  // points.
  List<double> data(6, -0.0);
  add_GammaPeriodicFID_hermitian(obj, data, 2.0, false);
  for (std::size_t p = 0; p < 6; p++) {
    if (p % 2 == 0) {
      EXPECT_EQ(data(p), 1.5) << p;
    } else {
      EXPECT_EQ(data(p), 0.0) << p;
      // EXPECT_EQ treats -0 and +0 as equal, so the sign is tested on its own.
      EXPECT_TRUE(std::signbit(data(p))) << p;
    }
  }
}

// Point i + nobs P receives S_i R^(rho P); rows at or beyond the FID length add nothing.
TEST(PeriodicKernels, GammaTrainsAndReduction) {
  GammaPeriodicFID obj(3);
  obj.reduction = 3;
  Matrix<complex>& S = obj.smatrices.set<3>();
  S.create(3, 1);
  S(0, 0) = complex(1.0);
  S(1, 0) = complex(0.0, 2.0);
  S(2, 0) = complex(-3.0);
  // With reduction 3 the ratio per period is the cube, expi(0.3). Point 7 is slice 1 in period 2,
  // so it is 0.5 * 2i * expi(0.6).
  obj.rmatrix.create(1, 1, expi(0.1));
  List<complex> data = zeros(8);
  add_GammaPeriodicFID(obj, data, complex(0.5));
  for (std::size_t p = 0; p < 8; p++)
    EXPECT_NEAR(abs(data(p) - 0.5 * S(p % 3, 0) * expi(0.3 * double(p / 3))), 0.0, 1e-14) << p;
  // With two points the third slice has no place in the FID and must be passed over without a
  // write beyond the end.
  List<complex> two = zeros(2);
  add_GammaPeriodicFID(obj, two, complex(1.0));
  EXPECT_EQ(two(1), complex(0.0, 2.0));
}

// ---- the gamma trains against one train after another

// The plain definition: for slice i and each kept amplitude in turn, p = i, i + nobs, ...
// below the length takes A (its real part only with real_only or for a real point), then
// A *= u.
template <class Point>
[[gnu::optimize("fp-contract=off")]] void plain_train(std::vector<Point>& data, std::size_t i,
                                                      std::size_t nobs, complex A, const complex& u,
                                                      bool real_only) {
  // Contraction is off for this function because a fused multiply-add rounds once where separate
  // steps round twice, and the result is compared bit by bit.
  for (std::size_t p = i; p < data.size(); p += nobs) {
    if constexpr (std::is_same_v<Point, complex>) {
      // The imaginary part is left untouched instead of getting a +0, which would turn a -0 into
      // +0.
      if (real_only)
        data[p].re += A.re;
      else
        data[p] += A;
    } else {
      data[p] += A.re;
    }
    // The amplitude advances after use, so point i gets A itself. The powers must come from
    // repeated products, since computing u^n afresh could round differently.
    A *= u;
  }
}

// norm is the squared modulus and the comparison is strict: an amplitude of root_of_threshold() is
// dropped, its next larger double is kept.
bool kept(const complex& amplitude) { return norm(amplitude) > 1e-20; }

enum class TrainForm { cube, rows, offdiagonal, offdiagonal_real, diagonal, diagonal_real };

const char* name_of(TrainForm form) {
  switch (form) {
    case TrainForm::cube:
      return "3-D";
    case TrainForm::rows:
      return "row form";
    case TrainForm::offdiagonal:
      return "hermitian off-diagonal";
    case TrainForm::offdiagonal_real:
      return "hermitian off-diagonal, real points";
    case TrainForm::diagonal:
      return "hermitian diagonal";
    default:
      return "hermitian diagonal, real points";
  }
}

// silent: a slice that keeps no train (none: every slice keeps some); negative_zeros: the
// FID starts as -0 everywhere instead of random values.
struct TrainCase {
  const char* name;
  // nobs is the number of points per period, slices may exceed it, rows and cols shape one slice,
  // and rho is the power to which the ratios are raised.
  std::size_t nobs, slices, rows, cols, length, rho;
  // none is the largest size_t, an index that no slice reaches, so by default no slice is
  // silenced.
  std::size_t silent = none;
  bool negative_zeros = false;
  static constexpr std::size_t none = std::size_t(-1);
};

// Slice i of a cube (or row i of a row table) and the ratios R: random values, with
// elements of 0, at the threshold and just above it in a pattern that differs from slice
// to slice, so that the slices keep different numbers of trains; the silent slice has
// every element at the threshold.
struct TrainTables {
  std::vector<Matrix<complex>> slices;
  Matrix<complex> R;

  TrainTables(const TrainCase& c, unsigned seed) {
    const double at = root_of_threshold(), above = std::nextafter(at, 1.0);
    for (std::size_t i = 0; i < c.slices; i++) {
      Matrix<complex> s = testing::random_data_matrix(c.rows, c.cols, seed + unsigned(i));
      // The patterns depend on h and i: in a 3 x 3 case slice 0 loses elements 1, 3 and 6, slice 1
      // loses 2 and 4. Later rules overwrite earlier ones, so the silent rule must come last.
      for (std::size_t h = 0; h < c.rows * c.cols; h++) {
        if ((h + 2 * i) % 5 == 1) s.begin()[h] = complex(0.0);
        if ((h + i) % 7 == 3) s.begin()[h] = complex(0.0, at);
        if ((h + 3 * i) % 11 == 4) s.begin()[h] = complex(-above);
        // A purely imaginary value at the threshold keeps no train and also adds nothing to the
        // real trace, so a diagonal form is silent here too.
        if (i == c.silent) s.begin()[h] = complex(0.0, at);
      }
      slices.push_back(s);
    }
    const Matrix<complex> v = testing::random_data_matrix(c.rows, c.cols, seed + 1000);
    R.create(long(c.rows), long(c.cols));
    // Element 0 has ratio exactly 1; the modulus of the others depends on a random part, so a
    // train is not merely a rotation.
    for (std::size_t h = 0; h < c.rows * c.cols; h++)
      R.begin()[h] =
          h == 0 ? complex(1.0) : expi(3.0 * v.begin()[h].re) * (0.9 + 0.1 * v.begin()[h].im);
  }

  GammaPeriodicFID object(const TrainCase& c, TrainForm form) const {
    GammaPeriodicFID obj{int(c.nobs)};
    obj.reduction = int(c.rho);
    if (form == TrainForm::rows) {
      Matrix<complex>& S = obj.smatrices.set<3>();
      // Each slice is flattened into one row in storage order, and the ratios into a single row in
      // the same order, so column h still pairs an amplitude with its ratio.
      S.create(long(c.slices), long(c.rows * c.cols));
      for (std::size_t i = 0; i < c.slices; i++)
        for (std::size_t h = 0; h < c.rows * c.cols; h++) S(i, h) = slices[i].begin()[h];
      obj.rmatrix.create(1, long(c.rows * c.cols));
      for (std::size_t h = 0; h < c.rows * c.cols; h++) obj.rmatrix(0, h) = R.begin()[h];
    } else {
      obj.smatrices.set<4>() = stack(slices);
      obj.rmatrix = R;
    }
    return obj;
  }

  // What the plain trains add for a complex scale (a real one for real points).
  template <class Point>
  void plain(std::vector<Point>& data, const TrainCase& c, TrainForm form, complex scale) const {
    const std::size_t n = c.rows * c.cols;
    // The ratio from one period to the next is R^rho; the object carries rho as its reduction, so
    // the kernel has to arrive at the same power.
    auto u = [&](std::size_t h) { return pow(R.begin()[h], c.rho); };
    // A slice whose first point lies beyond the FID adds nothing: 3 points and 6 slices use slices
    // 0 to 2.
    for (std::size_t i = 0; i < c.slices && i < data.size(); i++) {
      const complex* s = slices[i].begin();
      // The row form uses at most nobs rows. In the 3-D forms further slices do count and share
      // points with earlier ones: with nobs 3, slice 4 starts at point 4, which slice 1 reaches
      // too.
      if (form == TrainForm::rows && i >= c.nobs) break;
      if (form == TrainForm::cube || form == TrainForm::rows) {
        // kept() sees the element before the scale. The trains are taken in storage order and each
        // is added in full before the next begins, which fixes the rounding.
        for (std::size_t h = 0; h < n; h++)
          if (kept(s[h])) plain_train(data, i, c.nobs, s[h] * scale, u(h), false);
      } else if (form == TrainForm::offdiagonal || form == TrainForm::offdiagonal_real) {
        for (std::size_t h = 0; h < n; h++)
          if (kept(s[h])) plain_train(data, i, c.nobs, complex(2.0 * scale) * s[h], u(h), true);
      } else {
        double t = 0.0;
        // The trace is summed from the last diagonal element to the first, since another order
        // could change the last bit. The unsigned index ends correctly because r is tested before
        // it is lowered.
        for (std::size_t r = c.rows; r-- > 0;) t += s[r * c.cols + r].re;
        // A trace of exactly 0 is skipped, so an FID point of -0 keeps its sign.
        if (t != 0.0)
          for (std::size_t p = i; p < data.size(); p += c.nobs) {
            if constexpr (std::is_same_v<Point, complex>)
              data[p].re += (scale * t).re;
            else
              data[p] += (scale * t).re;
          }
        // Only elements below the diagonal are read, each with twice the scale for itself and its
        // partner above. The trace has already been added, an order that the bits depend on.
        for (std::size_t r = 1; r < c.rows; r++)
          for (std::size_t col = 0; col < r; col++) {
            const complex& a = s[r * c.cols + col];
            if (kept(a))
              plain_train(data, i, c.nobs, complex(2.0 * scale) * a, u(r * c.cols + col), true);
          }
      }
    }
  }
};

::testing::AssertionResult same_bits(double got, double want) {
  // Comparing bytes tells -0 from +0, which == does not.
  if (std::memcmp(&got, &want, sizeof got) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << got << " against " << want;
}

// Every form, on every vector width of the processor, gives the bits of the trains added one
// after another: slices of different numbers of trains, more trains per slice than one
// block holds, FIDs shorter than nobs and of lengths that are no multiple of it, more slices
// than nobs, a reduction factor.
TEST(PeriodicKernels, GammaTrainsGiveTheBitsOfTrainAfterTrain) {
  // The width is a setting that outlives the test, so a destructor puts it back to 0 when the test
  // returns early or throws as well.
  struct Restore {
    ~Restore() { detail::use_gamma_trains_width(0); }
  } restore;
  // Lengths are chosen against nobs: 37 = 9 * 4 + 1 ends inside a period, and 5 with nobs 8 does
  // not complete one. The last two cases silence slices 2 and 1 and start from -0.
  const TrainCase cases[] = {
      {"one slice of one train", 1, 1, 1, 1, 7, 1},
      {"one slice, nobs 1", 1, 1, 3, 3, 40, 1},
      {"five slices as a six-spin ring", 5, 5, 3, 3, 256, 1},
      {"two trains a slice", 4, 4, 1, 2, 37, 1},
      {"four trains a slice", 7, 7, 2, 2, 50, 1},
      {"length no multiple of nobs", 4, 4, 3, 3, 37, 2},
      {"length below nobs", 8, 8, 2, 2, 5, 1},
      {"length below the slices", 6, 6, 4, 4, 3, 1},
      {"more slices than nobs", 3, 7, 2, 3, 20, 1},
      {"many trains a slice", 3, 3, 5, 5, 41, 1},
      {"many slices, many trains", 16, 16, 4, 4, 100, 3},
      {"a silent slice on -0", 5, 5, 3, 3, 30, 1, 2, true},
      {"a silent slice beside long ones", 3, 3, 4, 4, 20, 1, 1, true},
  };
  const TrainForm forms[] = {TrainForm::cube,        TrainForm::rows,
                             TrainForm::offdiagonal, TrainForm::offdiagonal_real,
                             TrainForm::diagonal,    TrainForm::diagonal_real};
  const complex scale(0.7, -0.3);
  for (int width : {2, 4}) {
    // A width that cannot be selected returns false and is skipped, so the number of checks
    // depends on the processor.
    if (!detail::use_gamma_trains_width(width)) continue;
    for (const TrainCase& c : cases)
      for (TrainForm form : forms) {
        const bool diagonal = form == TrainForm::diagonal || form == TrainForm::diagonal_real;
        // The trace and the lower triangle need square slices, so the 1 x 2 and 2 x 3 cases skip
        // the diagonal forms.
        if (diagonal && c.rows != c.cols) continue;
        SCOPED_TRACE(std::string(c.name) + ", " + name_of(form) + ", width " +
                     std::to_string(width));
        // The seed depends on the case but not on form or width, so all forms and widths of a case
        // see the same tables.
        const TrainTables tables(c, seed + unsigned(c.length));
        const GammaPeriodicFID obj = tables.object(c, form);
        const std::vector<complex> start = c.negative_zeros
                                               ? std::vector<complex>(c.length, complex(-0.0, -0.0))
                                               : testing::random_data(c.length, seed);
        if (form == TrainForm::offdiagonal_real || form == TrainForm::diagonal_real) {
          std::vector<double> want(c.length);
          for (std::size_t p = 0; p < c.length; p++) want[p] = start[p].re;
          // got must take the start values before plain() adds its trains to want.
          List<double> got(long(c.length), want.data());
          tables.plain(want, c, form, complex(scale.re));
          add_GammaPeriodicFID_hermitian(obj, got, scale.re, !diagonal);
          for (std::size_t p = 0; p < c.length; p++) EXPECT_TRUE(same_bits(got(p), want[p])) << p;
          continue;
        }
        std::vector<complex> want = start;
        List<complex> got(long(c.length), start.data());
        tables.plain(want, c, form, scale);
        if (form == TrainForm::cube || form == TrainForm::rows)
          add_GammaPeriodicFID(obj, got, scale);
        else
          add_GammaPeriodicFID_hermitian(obj, got, scale, !diagonal);
        for (std::size_t p = 0; p < c.length; p++) {
          EXPECT_TRUE(same_bits(got(p).re, want[p].re)) << p;
          EXPECT_TRUE(same_bits(got(p).im, want[p].im)) << p;
        }
      }
  }
}

// With one step T holds T_0 = D and every point is one whole period later.
TEST(PeriodicKernels, OneStepPerPeriod) {
  std::mt19937_64 rng(seed);
  const Matrix<complex> U =
      testing::reference_propagator(testing::coupled_pair(300, -200, 80), 1e-3);
  const Matrix<complex> sigma0 = random_matrix<complex>(rng, 4, 4);
  const Matrix<complex> D = random_matrix<complex>(rng, 4, 4);
  const MultiMatrix<complex, 3> T = stack({D});
  Matrix<complex> work;
  List<complex> data = zeros(20);
  add_PeriodicFID(data, T, U, sigma0, U, work, complex(1.0));
  const std::vector<complex> expected = testing::loop_fid(U, sigma0, D, 20);
  EXPECT_LT(testing::fid_difference(data, expected), 1e-10);
}

// Detection operators with few non-zero elements (I1+ of a 13C-15N pair, an element or a
// slice of zeros among others) take only their terms: the bits of full transforms and of
// the flat trace products, point by point, for FIDs that end inside a period too. Masks row
// by row; -0 counts as zero.
TEST(PeriodicKernels, SparseDetectionGivesTheBitsOfTheFullProducts) {
  struct Case {
    const char* name;
    const char* propagator;
    const char* sigma;
    std::vector<const char*> slices;
    std::size_t length;
  };
  // Sixteen characters are a 4 x 4 matrix row by row, with '1' for a random element: here states 0
  // and 1 mix, and so do 2 and 3.
  const char* const blocks = "1100110000110011";
  const char* const diagonal = "1000010000100001";
  const char* const coherence = "0011001111001100";
  // Elements (0, 2) and (1, 3); in the trace they meet (2, 0) and (3, 1) of sigma, which the
  // coherence mask keeps.
  const char* const plus = "0010000100000000";
  const Case cases[] = {
      {"blocks of two, I1+", blocks, coherence, {plus}, 17},
      {"diagonal, I1+", diagonal, coherence, {plus}, 17},
      {"diagonal, three slices, one of zeros", diagonal, coherence,
       {plus, "0000000000000000", "0001000000000000"}, 13},
      {"mixing blocks, one element", "1010010110100101", coherence, {"0010000000000000"}, 9},
      {"blocks of two, a full slice", blocks, coherence, {plus, "1111111111111111"}, 11},
  };
  std::mt19937_64 rng(seed + 5);
  auto patterned = [&](const char* mask, double zero) {
    // The full matrix is drawn before masking, so the mask does not change which random numbers
    // later matrices get.
    Matrix<complex> m = random_matrix<complex>(rng, 4, 4);
    for (std::size_t e = 0; e < 16; e++)
      if (mask[e] != '1') m.begin()[e] = complex(zero, zero);
    return m;
  };
  Matrix<complex> work;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Matrix<complex> U = patterned(c.propagator, 0.0);
    const Matrix<complex> sigma0 = patterned(c.sigma, 0.0);
    std::vector<Matrix<complex>> slices;
    // Masked elements are -0 here, so a test for zero that looked at the bits would miss them.
    for (const char* mask : c.slices) slices.push_back(patterned(mask, -0.0));
    const MultiMatrix<complex, 3> T = stack(slices);
    const complex scale(0.75, -0.5);
    List<complex> data = zeros(c.length);
    // This start value checks that terms are added onto a -0 real part and a non-zero imaginary
    // part; expected is copied before the kernel runs.
    data(1) = complex(-0.0, 0.25);
    List<complex> expected(data);
    add_PeriodicFID(data, T, U, sigma0, U, work, scale);
    Matrix<complex> sigma(sigma0);
    sigma *= scale;
    const std::size_t n = slices.size();
    for (std::size_t j = 0; j < c.length; j++) {
      // Sigma is propagated only when a new period begins, and not before point 0: with three
      // slices at points 3, 6, 9 and 12.
      if (j && j % n == 0) unitary_simtrans_gen_ip(sigma, U, U, work);
      // tr(T_k sigma): slice k flattened times sigma transposed and flattened
      Matrix<complex> row(1, 16), column(16, 1), trace;
      for (std::size_t a = 0; a < 4; a++)
        for (std::size_t b = 0; b < 4; b++) {
          // The sum over a and b of T(a, b) sigma(b, a) is the trace, hence the swapped indices in
          // the column.
          row(0, a * 4 + b) = slices[j % n](a, b);
          column(a * 4 + b, 0) = sigma(b, a);
        }
      multiply(trace, row, column);
      expected(j) += trace(0, 0);
    }
    for (std::size_t j = 0; j < c.length; j++)
      ASSERT_EQ(std::memcmp(&data(j), &expected(j), sizeof(complex)), 0) << "point " << j;
    // Guards against agreement on zeros alone. The last point falls on slice 0 in each case, for
    // instance 12 % 3 = 0 for length 13, so the slice of zeros is not hit.
    EXPECT_NE(data(c.length - 1), complex(0.0));
  }
}

// An FID shorter than a period never propagates: a period propagator that does not fit
// is only found at the end of the first period, after its points were added.
TEST(PeriodicKernels, ShortFIDsNeverPropagate) {
  const Matrix<complex> m2 = identity_matrix(2), m3 = identity_matrix(3);
  const MultiMatrix<complex, 3> T = stack({m2, m2, m2});
  Matrix<complex> work;
  // Three points fill exactly one period, so the 3 x 3 propagators never meet the 2 x 2 sigma and
  // each point is tr(1 * 1) = 2.
  List<complex> short_fid = zeros(3);
  add_PeriodicFID(short_fid, T, m3, m2, m3, work, complex(1.0));
  EXPECT_EQ(short_fid(2), complex(2.0));
  List<complex> long_fid = zeros(5);
  // The mismatch appears when point 3 needs the second period. Points 0 to 2 keep what was added,
  // so a caller that catches the exception has a partly filled FID.
  EXPECT_THROW(add_PeriodicFID(long_fid, T, m3, m2, m3, work, complex(1.0)), Mismatch);
  EXPECT_EQ(long_fid(2), complex(2.0));
  EXPECT_EQ(long_fid(3), complex(0.0));
  // The identity kernel on one point: scale times the dimension and nothing else.
  List<complex> one = zeros(1);
  // The dimension comes from the period propagators and not from the 2 x 2 slices: 3 * (0.5 + 1i)
  // = 1.5 + 3i.
  add_PeriodicFID(one, T, m3, m3, work, complex(0.5, 1.0));
  EXPECT_EQ(one(0), complex(1.5, 3.0));
  // Row and column scalar kernels with a period propagator of the wrong size.
  const Matrix<complex> rows(3, 2, complex(1.0));
  const List<complex> v = list_of<complex>({complex(1.0), complex(1.0)});
  List<complex> data = zeros(5);
  EXPECT_THROW(add_PeriodicFID(data, rows, complex(1.0), v, m3, complex(1.0)), Mismatch);
  EXPECT_THROW(add_PeriodicFID(data, rows, m3, v, complex(1.0), complex(1.0)), Mismatch);
  const Matrix<complex> undefined;
  expect_refusals({{"column scalar, undefined Ur",
                    [&] { add_PeriodicFID(data, rows, undefined, v, complex(1.0), complex(1.0)); },
                    "Undefined", "multiply<1,2,1>"},
                   {"row length",
                    [&] {
                      add_PeriodicFID(data, rows, complex(1.0), list_of<complex>({complex(1.0)}),
                                      m2, complex(1.0));
                    },
                    "Mismatch", "trace_multiply"}});
}

TEST(PeriodicKernels, TransformRefusals) {
  const Matrix<complex> m2 = identity_matrix(2), one(1, 1, complex(2.0));
  PeriodicHolder list2, list3, cube, matrix, dest;
  // The number of sizes picks the form of the holder: one for a list, two for a matrix, three for
  // a 3-D table.
  list2.create(2);
  list3.create(3);
  cube.create(2, 2, 2);
  matrix.create(2, 2);
  const List<double> d2 = list_of<double>({1.0, 2.0}), d3 = list_of<double>({1.0, 2.0, 3.0});
  MultiMatrix<complex, 3> out;
  // Two lists describe one state on each side, so the operator must be 1 x 1; a 2 x 2 one is
  // refused even where the lists agree in length.
  expect_refusals({
      {"transform_TD: lists and a 2x2 D", [&] { transform_TD(dest, list2, list3, m2); }, "Mismatch",
       "PeriodicFID::add_FID"},
      {"transform_TD: lists of other lengths", [&] { transform_TD(dest, list2, list3, one); },
       "Mismatch", "transform_TD"},
      {"transform_TD: a matrix side", [&] { transform_TD(dest, cube, matrix, m2); }, "Failed",
       "UnionHolder: wrong type requested"},
      {"transform_TD: diagonal length", [&] { transform_TD(out, cube.get<4>(), d3); }, "Mismatch",
       "Multiply<2,1,2>"},
      {"transform_GammaTD_: lists and a 2x2 O", [&] { transform_GammaTD_(dest, list2, list2, m2); },
       "Mismatch", "transform_GammaTD_"},
      {"transform_GammaTD_: lists of other lengths",
       [&] { transform_GammaTD_(dest, list2, list3, one); }, "Mismatch", "transform_GammaTD_"},
      {"do_transform_mh: mixed", [&] { do_transform_mh(dest, list2, cube); }, "Failed",
       "do_transform_mh: rows and columns are incompatible"},
      {"do_transform_mh: matrices", [&] { do_transform_mh(dest, matrix, matrix); }, "Failed",
       "do_transform_mh: unhandled combination"},
      {"transform_mh: list side, two elements", [&] { transform_mh(dest, list2, d2); }, "Mismatch",
       "transform_mh"},
      {"transform_mh: list side", [&] { transform_mh(dest, list2, list_of<double>({1.0})); },
       "Internal error", "transform_mh"},
      {"transform_mh: matrices", [&] { transform_mh(dest, cube, d2); }, "Internal error",
       "transform_mh"},
      {"make_S_mh: N 6, nobs 4",
       [&] {
         PeriodicHolder q;
         // Six steps cannot be shared evenly among four observations: 6 % 4 = 2.
         q.create(6, 1);
         make_S_mh(dest, q, q, Matrix<complex>(1, 1, complex(1.0)), 4);
       },
       "Failed", "add_GammaPeriodicFID: gamma steps must be a multiple of observations"},
      {"make_S_mh: one operator, N 6, nobs 4",
       [&] {
         PeriodicHolder q;
         q.create(6, 2, 2);
         make_S_mh(dest, q, Matrix<complex>(2, 2, complex(1.0)), 4);
       },
       "Failed", "add_GammaPeriodicFID: gamma steps must be a multiple of observations"},
      {"make_S_mh: nobs 0",
       [&] {
         PeriodicHolder q;
         q.create(6, 1);
         // With nobs 0 a test for a multiple would divide by zero, so this value is refused under
         // a message of its own.
         make_S_mh(dest, q, q, Matrix<complex>(1, 1, complex(1.0)), 0);
       },
       "Invalid parameter", "make_S_mh: number of observations must be >0"},
      {"make_S_mh: a list", [&] { make_S_mh(dest, list2, list2, m2, 1); }, "Failed",
       "make_S_mh: not supported"},
      {"make_S_mh: one operator, a list", [&] { make_S_mh(dest, list2, m2, 1); }, "Failed",
       "make_S_mh: not supported"},
      {"make_S_mh: forms differ", [&] { make_S_mh(dest, matrix, cube, m2, 1); }, "Failed",
       "UnionHolder: wrong type requested"},
  });
}

// The tables of the operator in the eigenbases of two sides, slice m W_A(m)^H O W_B(m): the
// bits of the two products formed by multiply and conj_transpose_multiply, for slices of a few
// states (square and not) and for larger ones.
TEST(PeriodicKernels, GammaTablesAsTheirTwoProducts) {
  std::mt19937_64 rng(seed + 7);
  const struct {
    std::size_t na, nb;
  } shapes[] = {{1, 1}, {1, 3}, {3, 1}, {2, 2}, {3, 4}, {4, 3}, {6, 6}, {5, 7}, {8, 8}, {20, 24}};
  for (const auto& shape : shapes) {
    SCOPED_TRACE(std::to_string(shape.na) + " by " + std::to_string(shape.nb));
    const std::size_t N = 5;
    std::vector<Matrix<complex>> wa, wb;
    for (std::size_t m = 0; m < N; m++) {
      // Each side has its own number of states, so both stacks hold square matrices of different
      // sizes and only O is na x nb.
      wa.push_back(random_matrix<complex>(rng, shape.na, shape.na));
      wb.push_back(random_matrix<complex>(rng, shape.nb, shape.nb));
    }
    const Matrix<complex> O = random_matrix<complex>(rng, shape.na, shape.nb);
    PeriodicHolder A, B, Q;
    A.set<4>() = stack(wa);
    B.set<4>() = stack(wb);
    transform_GammaTD_(Q, A, B, O);
    const MultiMatrix<complex, 3>& q = Q.get<4>();
    // The shape is asserted first because the comparison below reads a whole slice from q and
    // would run past a smaller table.
    ASSERT_EQ(q.dimension(0), N);
    ASSERT_EQ(q.dimension(1), shape.na);
    ASSERT_EQ(q.dimension(2), shape.nb);
    for (std::size_t m = 0; m < N; m++) {
      Matrix<complex> temp, expected;
      // O W_B is formed first and W_A^H applied to it; the other grouping is equal in exact
      // arithmetic but need not give the same bits.
      multiply(temp, O, wb[m]);
      conj_transpose_multiply(expected, wa[m], temp);
      EXPECT_EQ(std::memcmp(&q(m, 0, 0), expected.vector(), expected.size() * sizeof(complex)), 0)
          << m;
    }
  }
}

// An operator block with few non-zero elements a row (a spin operator between two mz blocks)
// is applied row by row: the tables agree with the dense products to rounding, also for a
// row without elements and for a block of nearly one element in eight.
TEST(PeriodicKernels, GammaTablesOfASparseOperator) {
  std::mt19937_64 rng(seed + 11);
  // per_row against nb sets the density: 3 of 24 is one in eight, and with row 0 empty the first
  // block holds 57 of 480 elements.
  const struct {
    std::size_t na, nb, per_row;
  } shapes[] = {{20, 24, 3}, {24, 20, 1}, {30, 16, 2}};
  for (const auto& shape : shapes) {
    SCOPED_TRACE(std::to_string(shape.na) + " by " + std::to_string(shape.nb));
    const std::size_t N = 4;
    std::vector<Matrix<complex>> wa, wb;
    for (std::size_t m = 0; m < N; m++) {
      wa.push_back(random_matrix<complex>(rng, shape.na, shape.na));
      wb.push_back(random_matrix<complex>(rng, shape.nb, shape.nb));
    }
    const Matrix<complex> values = random_matrix<complex>(rng, shape.na, shape.per_row);
    Matrix<complex> O(shape.na, shape.nb, complex(0.0));
    // The columns of a row are five apart and wrap at nb, so they are distinct: row 1 with nb 24
    // fills columns 7, 12 and 17.
    for (std::size_t i = 1; i < shape.na; i++)  // row 0 stays empty
      for (std::size_t k = 0; k < shape.per_row; k++)
        O(i, (i * 7 + k * 5) % shape.nb) = values(i, k);
    PeriodicHolder A, B, Q;
    A.set<4>() = stack(wa);
    B.set<4>() = stack(wb);
    transform_GammaTD_(Q, A, B, O);
    const MultiMatrix<complex, 3>& q = Q.get<4>();
    for (std::size_t m = 0; m < N; m++) {
      Matrix<complex> temp, expected;
      multiply(temp, O, wb[m]);
      conj_transpose_multiply(expected, wa[m], temp);
      double largest = 0.0;
      // Working row by row can add the terms in another order than the dense products, so the
      // largest deviation is bounded instead of the bits compared.
      for (std::size_t i = 0; i < shape.na; i++)
        for (std::size_t j = 0; j < shape.nb; j++) {
          largest = std::max(largest, abs(q(m, i, j) - expected(i, j)));
        }
      EXPECT_LT(largest, 1e-13) << m;
    }
  }
}

TEST(PeriodicKernels, TableSizes) {
  const List<complex> l3(3, complex(1.0)), l2(2, complex(1.0));
  MultiMatrix<complex, 3> a;
  a.create(3, 4, 5);
  MultiMatrix<complex, 3> b;
  b.create(3, 6, 7);
  std::vector<Matrix<complex>> ms(3, Matrix<complex>(4, 5, complex(0.0)));
  const BaseList<Matrix<complex>> mlist(3, ms.data());
  Matrix<complex> m;
  table_create(m, l3, b);
  // Both sizes are packed into one number: 307 is 3 rows by 7 columns, 3 from the shared slice
  // count and 7 from the last dimension of b.
  EXPECT_EQ(m.rows() * 100 + m.cols(), 307u);
  table_create(m, l3, l3);
  EXPECT_EQ(m.rows() * 100 + m.cols(), 301u);
  table_create(m, l3, mlist);
  EXPECT_EQ(m.rows() * 100 + m.cols(), 305u);
  table_create(m, a, l3);
  // With the table on the left the columns follow its middle dimension, 4, and not its last, 5.
  EXPECT_EQ(m.rows() * 100 + m.cols(), 304u);
  table_create(m, mlist, l3);
  EXPECT_EQ(m.rows() * 100 + m.cols(), 304u);
  MultiMatrix<complex, 3> c;
  table_create(c, a, b);
  EXPECT_EQ(c.dimension(0) * 10000 + c.dimension(1) * 100 + c.dimension(2), 30407u);
  // Each pair sets two steps against three, the one size in which the two sides must agree.
  expect_refusals({
      {"list, 3-D", [&] { table_create(m, l2, b); }, "Mismatch", "table_create"},
      {"lists", [&] { table_create(m, l2, l3); }, "Mismatch", "table_create"},
      {"list, matrices", [&] { table_create(m, l2, mlist); }, "Mismatch", "table_create"},
      {"3-D, list", [&] { table_create(m, a, l2); }, "Mismatch", "table_create"},
      {"matrices, list", [&] { table_create(m, mlist, l2); }, "Mismatch", "table_create"},
      {"3-D, 3-D",
       [&] {
         MultiMatrix<complex, 3> d;
         d.create(2, 6, 7);
         table_create(c, a, d);
       },
       "Mismatch", "table_create"},
  });
}

// S_i = (1/N) sum_m Qd'[(qi + m) mod N] .* Qs[m], the wrapped terms times R (Qd' the
// transposed detection table; conj(Q) for the one-operator form).
TEST(PeriodicKernels, STablesFollowTheirDefinition) {
  std::mt19937_64 rng(seed + 1);
  const std::size_t N = 6, rows = 2, cols = 3;
  // Each nobs divides N = 6, as make_S_mh demands.
  for (std::size_t nobs : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(6)}) {
    SCOPED_TRACE(nobs);
    std::vector<Matrix<complex>> qd, qs;
    for (std::size_t m = 0; m < N; m++) {
      // The detection table has its dimensions swapped, cols x rows, and is read as (c, r) in the
      // sum.
      qd.push_back(random_matrix<complex>(rng, cols, rows));
      qs.push_back(random_matrix<complex>(rng, rows, cols));
    }
    const Matrix<complex> R = random_matrix<complex>(rng, rows, cols);
    PeriodicHolder Qd, Qs, S, S1;
    Qd.set<4>() = stack(qd);
    Qs.set<4>() = stack(qs);
    make_S_mh(S, Qd, Qs, R, nobs);
    make_S_mh(S1, Qs, R, nobs);
    const MultiMatrix<complex, 3>& s = S.get<4>();
    const MultiMatrix<complex, 3>& s1 = S1.get<4>();
    ASSERT_EQ(s.dimension(0), nobs);
    const std::size_t q = N / nobs;
    for (std::size_t i = 0; i < nobs; i++)
      for (std::size_t r = 0; r < rows; r++)
        for (std::size_t c = 0; c < cols; c++) {
          complex e(0.0), e1(0.0);
          for (std::size_t m = 0; m < N; m++) {
            // With nobs 3 and i = 2 the offset is 4: m = 0 and 1 reach 4 and 5, while m = 2 to 5
            // wrap to 0 to 3 and take the factor R.
            const std::size_t a = (q * i + m) % N;
            const complex f = q * i + m >= N ? R(r, c) : complex(1.0);
            e += f * qd[a](c, r) * qs[m](r, c);
            e1 += f * conj(qs[a](r, c)) * qs[m](r, c);
          }
          EXPECT_NEAR(abs(s(i, r, c) - e * (1.0 / N)), 0.0, 1e-14);
          EXPECT_NEAR(abs(s1(i, r, c) - e1 * (1.0 / N)), 0.0, 1e-14);
        }
  }
}

// make_tables takes its slice count from the rows of A: row k-1 of A and B are the
// diagonal propagators of step k.
TEST(PeriodicKernels, TablesUnderDiagonalPropagators) {
  std::mt19937_64 rng(seed + 2);
  // A and B both have four rows, and X and Y fit them, so 8 elements against 12 is the sole ground
  // for the refusal below.
  const Matrix<complex> A = random_matrix<complex>(rng, 4, 2),
                        B = random_matrix<complex>(rng, 4, 3);
  const Matrix<complex> X = random_matrix<complex>(rng, 2, 3),
                        Y = random_matrix<complex>(rng, 3, 2);
  MultiMatrix<complex, 3> tabler, tablec;
  // A and B differ in element count here: refused.
  expect_refusals({{"element counts", [&] { make_tables(tabler, tablec, A, B, X, Y); }, "Mismatch",
                    "make_tables"}});
  const Matrix<complex> B2 = random_matrix<complex>(rng, 4, 2);
  const Matrix<complex> X2 = random_matrix<complex>(rng, 2, 2),
                        Y2 = random_matrix<complex>(rng, 2, 2);
  // Four rows give four slices, yet slice 0 has no propagator, so the last row of A and B2 is not
  // used.
  make_tables(tabler, tablec, A, B2, X2, Y2);
  ASSERT_EQ(tablec.dimension(0), 4u);
  ASSERT_EQ(tabler.dimension(0), 4u);
  for (std::size_t k = 0; k < 4; k++)
    for (std::size_t i = 0; i < 2; i++)
      for (std::size_t j = 0; j < 2; j++) {
        const complex ai = k ? A(k - 1, i) : complex(1.0), aj = k ? A(k - 1, j) : complex(1.0);
        const complex bi = k ? B2(k - 1, i) : complex(1.0), bj = k ? B2(k - 1, j) : complex(1.0);
        EXPECT_NEAR(abs(tablec(k, i, j) - conj(ai) * X2(i, j) * bj), 0.0, 1e-14);
        // tabler is read as (k, j, i): it holds the transpose of B^H Y A, while tablec holds A^H X
        // B as it stands.
        EXPECT_NEAR(abs(tabler(k, j, i) - conj(bi) * Y2(i, j) * aj), 0.0, 1e-14);
      }
  // Empty operators stand for the identity; one-column propagators give one state.
  const Matrix<complex> a1 = random_matrix<complex>(rng, 3, 1),
                        b1 = random_matrix<complex>(rng, 3, 1);
  make_tables(tabler, tablec, a1, b1, Matrix<complex>(), Matrix<complex>());
  ASSERT_EQ(tablec.dimension(0), 3u);
  // Slice 2 uses row 1 of a1 and b1, and the identity of one state is a factor of 1.
  EXPECT_NEAR(abs(tablec(2, 0, 0) - conj(a1(1, 0)) * b1(1, 0)), 0.0, 1e-15);
  EXPECT_NEAR(abs(tabler(2, 0, 0) - conj(b1(1, 0)) * a1(1, 0)), 0.0, 1e-15);
  // 2 x 3 and 3 x 2 both have six elements, so equal counts are not enough and the row counts must
  // agree too. In the second case the three columns of X do not fit the two states of B2.
  expect_refusals({{"rows differ",
                    [&] {
                      make_tables(tabler, tablec, random_matrix<complex>(rng, 2, 3),
                                  random_matrix<complex>(rng, 3, 2), X2, Y2);
                    },
                    "Mismatch", "make_tables"},
                   {"diagonal does not fit X", [&] { make_tables(tabler, tablec, A, B2, X, Y2); },
                    "Mismatch", "multiply_ip<2,1> (3 vs. 2)"}});
}

TEST(PeriodicKernels, RowTables) {
  std::mt19937_64 rng(seed + 3);
  const Matrix<complex> W0 = random_matrix<complex>(rng, 3, 3);
  // ms[m - 1] belongs to slice m and W0 to slice 0, so the three rows checked below use W0 and the
  // first two of ms.
  std::vector<Matrix<complex>> ms{random_matrix<complex>(rng, 3, 3),
                                  random_matrix<complex>(rng, 3, 3),
                                  random_matrix<complex>(rng, 3, 3)};
  const BaseList<Matrix<complex>> Ms(3, ms.data());
  // The factors have modulus 1, as 0.6^2 + 0.8^2 = 1, so f in the detection rows and conj(f) in
  // the sigma rows cancel in a product.
  const List<complex> u = list_of<complex>({complex(0.6, 0.8), complex(0.0, 1.0), complex(-1.0)});
  const Matrix<complex> D = random_matrix<complex>(rng, 3, 1),
                        S = random_matrix<complex>(rng, 1, 3);
  Matrix<complex> detect, sigma, detect2, sigma2;
  transform_rows(detect, W0, Ms, u, D);
  transform_rows(detect2, sigma, W0, Ms, u, D, S);
  // The sigma table is the first output here and the detection table the second, the reverse of
  // the call above.
  transform_rows_sigma_first(sigma2, detect, W0, Ms, u, D, S);
  ASSERT_EQ(detect.rows(), 3u);
  for (std::size_t m = 0; m < 3; m++) {
    const Matrix<complex>& W = m ? ms[m - 1] : W0;
    const Matrix<complex> d = plain_product(adjoint(W), D), s = plain_product(S, W);
    const complex f = m ? u(m - 1) : complex(1.0);
    for (std::size_t a = 0; a < 3; a++) {
      EXPECT_NEAR(abs(detect(m, a) - f * d(a, 0)), 0.0, 1e-14);
      EXPECT_NEAR(abs(detect2(m, a) - f * d(a, 0)), 0.0, 1e-14);
      EXPECT_NEAR(abs(sigma(m, a) - conj(f) * s(0, a)), 0.0, 1e-14);
      EXPECT_NEAR(abs(sigma2(m, a) - conj(f) * s(0, a)), 0.0, 1e-14);
    }
  }
  // One factor against three matrices is refused: u and Ms must agree in length.
  expect_refusals(
      {{"counts", [&] { transform_rows(detect, W0, Ms, list_of<complex>({complex(1.0)}), D); },
        "Mismatch", "table_create"}});
}

}  // namespace periodic_kernels_test
}  // namespace korvex::periodic_kernels_test
