// The block operations of the meta-objects through a source of known diagonal blocks with
// three eigenvalue blocks: every kind against the closed-form FID, the eigenvalue
// restriction, the identity shortcut, the texts of the walk and the refusals.
#include "korvex/NMR/metaobj_hooks"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <numbers>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/List"
#include "korvex/NMR/RawMetaFID"
#include "korvex/NMR/nuclei"
#include "korvex/list_print"
#include "../contents_testing.h"
#include "../list_testing.h"
#include "../stream_testing.h"
#include "meta_fid_testing.h"

namespace korvex {
namespace metaobj_hooks_test {

using namespace meta_fid_testing;
using testing::Capture;
using testing::expect_refusals;
using testing::fid_difference;
using testing::list_of;

constexpr double two_pi = 2.0 * std::numbers::pi;

// Three protons (mz blocks of 1, 3, 3, 1 states), each mz block repeated for three
// eigenvalue blocks.
class ThreeEigenvalues : public SpinOpGenerator {
 public:
  explicit ThreeEigenvalues(const basespin_system& sys)
      : SpinOpGenerator(sys, protons(), 0), sizes_{1, 3, 3, 1} {
    set(nmz(), 3, false);
  }
  std::size_t size(std::size_t mz, std::size_t) const override { return sizes_.at(mz); }

 private:
  std::vector<std::size_t> sizes_;
};

// The energy (Hz) of state j of block (mz, k).
double energy(std::size_t mz, std::size_t k, std::size_t j) {
  return 310.0 * double(mz) - 47.0 * double(k) + 23.0 * double(j * j) + 5.0;
}

// Propagators exp(-2 pi i H t) of diagonal blocks of known energies.
class KnownBlocks : public MinimalPropagator {
 public:
  explicit KnownBlocks(const SpinOpGeneratorBase& gen) : MinimalPropagator(0.0), gen_(&gen) {}
  const SpinOpGeneratorBase& generator() const { return *gen_; }

  void operator()(Matrix<complex>& U, std::size_t mz, std::size_t k, double t1,
                  double t2) override {
    const std::size_t n = gen_->size(mz, k);
    U.create(long(n), long(n), complex(0.0));
    const List<complex> d = diagonal(mz, k, t2 - t1);
    for (std::size_t j = 0; j < n; j++) U(j, j) = d(j);
  }
  void propagators(BaseList<Matrix<complex>> Us, std::size_t mz, std::size_t k, double t1,
                   double t2) {
    windows.push_back({t1, t2});
    const std::size_t n = Us.size();
    for (std::size_t i = 0; i < n; i++)
      (*this)(Us(i), mz, k, t1, t1 + double(i + 1) * (t2 - t1) / double(n));
  }
  void propagators(Matrix<complex>& U, std::size_t n, std::size_t mz, std::size_t k, double t1,
                   double t2) {
    const std::size_t states = gen_->size(mz, k);
    if (U.empty()) U.create(long(n), long(states));
    ASSERT_EQ(U.rows(), n);
    ASSERT_EQ(U.cols(), states);
    for (std::size_t i = 0; i < n; i++)
      U.row(i) = diagonal(mz, k, double(i + 1) * (t2 - t1) / double(n));
  }

  std::vector<std::pair<double, double>> windows;

 private:
  List<complex> diagonal(std::size_t mz, std::size_t k, double t) const {
    List<complex> d(long(gen_->size(mz, k)));
    for (std::size_t j = 0; j < d.size(); j++) d(j) = expi(-two_pi * energy(mz, k, j) * t);
    return d;
  }
  const SpinOpGeneratorBase* gen_;
};

}  // namespace metaobj_hooks_test

template <>
struct metaobj_hooks<metaobj_hooks_test::KnownBlocks, PeriodicFID>
    : worklist_hooks<metaobj_hooks_test::KnownBlocks, PeriodicFID> {};
template <>
struct metaobj_hooks<metaobj_hooks_test::KnownBlocks, GammaPeriodicFID>
    : worklist_hooks<metaobj_hooks_test::KnownBlocks, GammaPeriodicFID> {};
template <>
struct metaobj_hooks<metaobj_hooks_test::KnownBlocks, StaticFID_U>
    : worklist_hooks<metaobj_hooks_test::KnownBlocks, StaticFID_U> {};
template <>
struct metaobj_hooks<metaobj_hooks_test::KnownBlocks, StaticFID_H>
    : worklist_hooks<metaobj_hooks_test::KnownBlocks, StaticFID_H> {};
template <>
struct metaobj_hooks<metaobj_hooks_test::KnownBlocks, InhomogeneousFID>
    : diagonal_hooks<metaobj_hooks_test::KnownBlocks, InhomogeneousFID> {};
template <>
struct metaobj_hooks<metaobj_hooks_test::KnownBlocks, AsynchronousFID>
    : generator_hooks<metaobj_hooks_test::KnownBlocks, AsynchronousFID> {};

namespace metaobj_hooks_test {

// The meta-object with its state within reach.
template <class F>
struct Meta : RawMetaFID<KnownBlocks, F> {
  using RawMetaFID<KnownBlocks, F>::RawMetaFID;
  using RawMetaFID<KnownBlocks, F>::Us;
  using RawMetaFID<KnownBlocks, F>::objs;
  using RawMetaFID<KnownBlocks, F>::eigoffset;
  using RawMetaFID<KnownBlocks, F>::eigblocks;
};

// op over three eigenvalue blocks, block e being (e + 1) times the single one.
BlockedOperator tripled(const BlockedOperator& op) {
  const BlockedMatrix<complex>& one = op.matrix();
  List<std::size_t> rows, cols;
  for (std::size_t b = 0; b < one.size(); b++)
    for (std::size_t e = 0; e < 3; e++) {
      rows.push_back(one(b).rows());
      cols.push_back(one(b).cols());
    }
  BlockedMatrix<complex> three(rows, cols, complex(0.0));
  for (std::size_t b = 0; b < one.size(); b++)
    for (std::size_t e = 0; e < 3; e++)
      for (std::size_t r = 0; r < one(b).rows(); r++)
        for (std::size_t c = 0; c < one(b).cols(); c++)
          three(3 * b + e)(r, c) = double(e + 1) * one(b)(r, c);
  BlockedOperator result(op);
  result.matrix() = three;
  result.set(op.nmz(), 3, op.mzsymmetry());
  return result;
}

struct KnownBlocksTest : ::testing::Test {
  Capture warnings{std::cerr};  // the close-to-diagonal notices of the gamma-periodic FID
  const spin_system sys{3, spin("1H")};
  const SpinOpGenerator plain{sys, protons(), 0};
  const ThreeEigenvalues gen{sys};
  KnownBlocks source{gen};
  const BlockedOperator plus = tripled(total(plain, 3, '+'));
  const BlockedOperator minus = tripled(total(plain, 3, '-'));
  const BlockedOperator x = tripled(total(plain, 3, 'x'));
  const double dwell = 1.7e-4;
  static constexpr std::size_t points = 12;
  static constexpr int nobs = 4;

  // FID_k = sum over pairs and eigenvalue blocks of D(c,r) S(r,c) exp(-2 pi i (E_r - E_c)
  // k dwell), for the blocks (row, column) that op keeps.
  std::vector<complex> expected(const BlockedOperator& sigma0, const BlockedOperator& detect,
                                std::size_t only = 3) const {
    std::vector<complex> fid(points, complex(0.0));
    std::size_t r, c, i;
    block_pattern::iterator it(sigma0.pattern());
    while (it.next(r, c, i))
      for (std::size_t e = 0; e < 3; e++) {
        if (only < 3 && e != only) continue;
        const Matrix<complex>& S = sigma0.matrix()(sigma0.block(i, e));
        const Matrix<complex>& D = detect.matrix()(detect.block(i, e));
        for (std::size_t a = 0; a < S.rows(); a++)
          for (std::size_t b = 0; b < S.cols(); b++)
            for (std::size_t k = 0; k < points; k++)
              fid[k] += D(b, a) * S(a, b) *
                        expi(-two_pi * (energy(r, e, a) - energy(c, e, b)) * double(k) * dwell);
      }
    return fid;
  }
};

TEST_F(KnownBlocksTest, EveryKindGivesTheClosedForm) {
  const std::vector<complex> fid = expected(plus, minus);
  ASSERT_GT(abs(fid[0]), 1.0);
  EXPECT_LT(fid_difference(meta_fid(PeriodicFID(), source, nobs, plus, minus, 0.0, nobs * dwell,
                                    points),
                           fid),
            1e-10);
  EXPECT_LT(fid_difference(meta_fid(GammaPeriodicFID(nobs), source, nobs, plus, minus, 0.0,
                                    nobs * dwell, points),
                           fid),
            1e-10);
  EXPECT_LT(fid_difference(meta_fid(StaticFID_U(), source, 1, plus, minus, 0.0, dwell, points),
                           fid),
            1e-10);
  EXPECT_LT(fid_difference(meta_fid(StaticFID_H(), source, 1, plus, minus, 0.0, dwell, points),
                           fid),
            1e-10);
  EXPECT_LT(fid_difference(meta_fid(InhomogeneousFID(), source, nobs, plus, minus, 0.0,
                                    nobs * dwell, points),
                           fid),
            1e-10);
  EXPECT_LT(fid_difference(meta_fid(AsynchronousFID(0, 0.0, dwell), source, 1, plus, minus, 0.0,
                                    dwell, points),
                           fid),
            1e-10);
  // The work list is kept at n matrices over the window, which the source divides.
  EXPECT_EQ(source.windows.front(), std::make_pair(0.0, nobs * dwell));
}

TEST_F(KnownBlocksTest, EigenvalueRestrictionsSumToTheWhole) {
  const List<complex> whole =
      meta_fid(PeriodicFID(), source, nobs, plus, minus, 0.0, nobs * dwell, points);
  List<complex> sum = zeros(points);
  for (std::size_t e = 0; e < 3; e++) {
    Meta<PeriodicFID> meta(PeriodicFID(), source, nobs, plus, minus, 0.0, nobs * dwell, 0);
    meta.eigenvalue(e);
    EXPECT_EQ(meta.objs.size(), 1u);
    EXPECT_EQ(meta.eigoffset, e);
    EXPECT_EQ(meta.eigblocks, 1u);
    List<complex> part = zeros(points);
    meta.add(part, complex(1.0));
    EXPECT_LT(fid_difference(part, expected(plus, minus, e)), 1e-10) << e;
    for (std::size_t k = 0; k < points; k++) sum(k) += part(k);
  }
  EXPECT_LT(fid_difference(sum, whole), 1e-12);

  Meta<PeriodicFID> meta(PeriodicFID(), source, nobs, plus, minus, 0.0, nobs * dwell, 0);
  meta.eigenvalue(2);
  expect_refusals({{"eigenvalue 3", [&] { meta.eigenvalue(3); }, "Invalid parameter",
                    "BaseMetaObj::eigenvalue out of range"}});
  EXPECT_EQ(meta.eigoffset, 2u);
  meta.eigenvalue(0);
  EXPECT_EQ(meta.eigoffset, 0u);
  EXPECT_EQ(meta.objs.size(), 1u);
}

TEST_F(KnownBlocksTest, ScaleAndHermitianOperators) {
  // sigma0 Fx detected with F-: the pairs that F- sees, a complex scale applied once.
  const complex scale(0.5, -2.0);
  RawMetaFID<KnownBlocks, StaticFID_U> meta(StaticFID_U(), source, 1, x, minus, 0.0, dwell, 0);
  List<complex> fid = zeros(points);
  meta.add(fid, scale);
  std::vector<complex> fx = expected(tripled(total(plain, 3, '+')), minus);
  for (complex& z : fx) z *= 0.5 * scale;
  EXPECT_LT(fid_difference(fid, fx), 1e-10);
}

TEST_F(KnownBlocksTest, DetectionOperatorRequired) {
  const BlockedOperator none;
  Capture out(std::cout);
  for (auto run : std::vector<std::function<void()>>{
           [&] { meta_fid(PeriodicFID(), source, nobs, plus, none, 0.0, nobs * dwell, points); },
           [&] { meta_fid(StaticFID_U(), source, 1, plus, none, 0.0, dwell, points); },
           [&] {
             meta_fid(AsynchronousFID(0, 0.0, dwell), source, 1, plus, none, 0.0, dwell, points);
           }})
    expect_refusals(
        {{"no detect", run, "Undefined", "add_MetaFID: detect operator not specified"}});
  // sigma0 alone: detected with its adjoint.
  EXPECT_LT(fid_difference(meta_fid(GammaPeriodicFID(nobs), source, nobs, plus, none, 0.0,
                                    nobs * dwell, points),
                           expected(plus, minus)),
            1e-10);
  EXPECT_LT(fid_difference(meta_fid(InhomogeneousFID(), source, nobs, plus, none, 0.0,
                                    nobs * dwell, points),
                           expected(plus, minus)),
            1e-10);
  EXPECT_EQ(out.text(), "");
}

TEST_F(KnownBlocksTest, UndefinedSigma0BlockIsSkipped) {
  // Eigenvalue block 1 of sigma0 without elements: a warning on standard error, once for
  // all pairs, and left out.
  BlockedOperator holes(plus);
  BlockedMatrix<complex>& m = holes.matrix();
  List<std::size_t> rows, cols;
  for (std::size_t b = 0; b < m.size(); b++) {
    rows.push_back(b % 3 == 1 ? 0 : m(b).rows());
    cols.push_back(b % 3 == 1 ? 0 : m(b).cols());
  }
  BlockedMatrix<complex> reduced(rows, cols, complex(0.0));
  for (std::size_t b = 0; b < m.size(); b++)
    if (b % 3 != 1) reduced(b) = m(b);
  m = reduced;
  detail::sigma0_undefined_warning().reset();
  detail::sigma0_undefined_warning().type(4);  // as the simulation program sets it
  Capture err(std::cerr);
  const List<complex> fid =
      meta_fid(PeriodicFID(), source, nobs, holes, minus, 0.0, nobs * dwell, points);
  EXPECT_EQ(err.text(),
            "Warning: sigma0 undefined: ignoring (future warnings of this type suppressed)\n");
  EXPECT_EQ(detail::sigma0_undefined_warning().count(), 3u);
  detail::sigma0_undefined_warning().reset();
  detail::sigma0_undefined_warning().type(3);
  std::vector<complex> rest = expected(plus, minus, 0);
  const std::vector<complex> two = expected(plus, minus, 2);
  for (std::size_t k = 0; k < points; k++) rest[k] += two[k];
  EXPECT_LT(fid_difference(fid, rest), 1e-10);
}

// sigma0 and a detect operator that share no block: Tr(F+ F+(t)) = 0 at every point, with
// the warning; no block is walked and none is missed.
TEST_F(KnownBlocksTest, NoOverlapGivesAZeroSignal) {
  Capture err(std::cerr);
  List<complex> fid = zeros(points);
  RawMetaFID<KnownBlocks, PeriodicFID> meta(PeriodicFID(), source, nobs, plus, plus, 0.0,
                                            nobs * dwell, 0);
  meta.add(fid, complex(1.0));
  EXPECT_EQ(fid_difference(fid, zeros(points)), 0.0);
  EXPECT_NE(err.text().find("do not overlap"), std::string::npos);
}

TEST_F(KnownBlocksTest, IdentityBlocksAddAConstant) {
  // Fz is a multiple of the identity in every mz block: matched, the walk adds constants,
  // which must be the signal of the ordinary path, Tr(Fz Fz) at every point.
  BlockedOperator z = tripled(total(plain, 3, 'z')), matched = z;
  matched.match_identity();
  ASSERT_FALSE(matched.identity_match().empty());
  for (bool match : {false, true}) {
    const BlockedOperator& op = match ? matched : z;
    const List<complex> periodic =
        meta_fid(PeriodicFID(), source, nobs, op, op, 0.0, nobs * dwell, points);
    const List<complex> inhomogeneous =
        meta_fid(InhomogeneousFID(), source, nobs, op, op, 0.0, nobs * dwell, points);
    const List<complex> one_dwell = meta_fid(StaticFID_U(), source, 1, op, op, 0.0, dwell, points);
    for (std::size_t k = 0; k < points; k++) {
      // 6 = Tr(Fz^2) of three spins, times 1 + 4 + 9 over the eigenvalue blocks
      EXPECT_NEAR(periodic(k).re, 6.0 * 14.0, 1e-10) << match << " " << k;
      EXPECT_NEAR(periodic(k).im, 0.0, 1e-10) << match << " " << k;
      EXPECT_NEAR(inhomogeneous(k).re, 6.0 * 14.0, 1e-10) << match << " " << k;
      EXPECT_NEAR(one_dwell(k).re, 6.0 * 14.0, 1e-10) << match << " " << k;
    }
  }
  // Verbose, the shortcut is said with its weight.
  Capture out(std::cout);
  meta_fid(PeriodicFID(), source, nobs, matched, matched, 0.0, nobs * dwell, points, 2);
  EXPECT_NE(out.text().find("identity sigma0/detect special: adding (2.25,0)\n"),
            std::string::npos);
}

TEST_F(KnownBlocksTest, WalkDiagnostics) {
  Capture out(std::cout);
  Meta<PeriodicFID> meta(PeriodicFID(), source, 2, plus, minus, 0.0, 2 * dwell, 2);
  meta.eigenvalue(1);
  List<complex> fid = zeros(points);
  meta.add(fid, complex(1.0));
  const std::string text = out.text();
  // The work list of block (1, 1): two propagators, each with a newline after it.
  List<Matrix<complex>> Us(2);
  source.propagators(Us, 1, 1, 0.0, 2 * dwell);
  std::ostringstream list;
  for (std::size_t i = 0; i < 2; i++) list << Us(i) << '\n';
  EXPECT_NE(text.find("Propagators for mz=1  eig=1\n" + list.str()), std::string::npos);
  EXPECT_NE(text.find("Setting sigma0/detect for mz index: 0  Double intensity: No  Hermitian: "
                      "No\nEigenvalue: 1  Weight: (1,0)\nsigma0\n"),
            std::string::npos);
  EXPECT_NE(text.find("Setting sigma0/detect for mz index: 2  Double intensity: No"),
            std::string::npos);
  // Nothing at verbose 1.
  Capture quiet(std::cout);
  meta_fid(PeriodicFID(), source, 2, plus, minus, 0.0, 2 * dwell, points, 1);
  EXPECT_EQ(quiet.text(), "");
}

TEST(MetaObjHooks, ABlockLoadedAgainIsNotPropagatedAgain) {
  // Five protons under mz symmetry, Fx detected with F+: the walk (1,0), (2,1), then (3,2),
  // its own mirror, folded onto (2,2), which takes block 2's propagators from the work list
  // (the block last loaded). Each walk (each orientation) propagates its blocks once.
  const spin_system sys(5, spin("1H"));
  const SpinOpGenerator folded(sys, protons(), SpinOpGeneratorBase::mzsymmetry_flag);
  KnownBlocks source(folded);
  const BlockedOperator x = total(folded, 5, 'x'), plus = total(folded, 5, '+');
  const double dwell = 1.7e-4;
  const int nobs = 4;
  Capture err(std::cerr);  // the warning of an odd number of blocks
  RawMetaFID<KnownBlocks, PeriodicFID> meta(PeriodicFID(), source, nobs, x, plus, 0.0,
                                            nobs * dwell, 0);
  List<complex> once = zeros(12), twice = zeros(12);
  meta.add(once, complex(1.0));
  EXPECT_EQ(source.windows.size(), 3u);
  source.windows.clear();
  meta.add(twice, complex(1.0));
  EXPECT_EQ(source.windows.size(), 3u);
  EXPECT_GT(abs(once(0)), 1.0);
  EXPECT_LT(fid_difference(twice, once), 1e-15);
}

TEST(MetaObjHooks, NoSetUForDiagonalAndGeneratorKinds) {
  struct Dummy {};
  Dummy meta;
  InhomogeneousFID inhomogeneous;
  AsynchronousFID asynchronous(0, 0.0, 1.0);
  expect_refusals(
      {{"diagonal",
        [&] { diagonal_hooks<MetaPropagator, InhomogeneousFID>::set_U(meta, inhomogeneous, 'M'); },
        "Failed", "No set_U method!\n"},
       {"generator",
        [&] { generator_hooks<MetaPropagator, AsynchronousFID>::set_U(meta, asynchronous, 'R'); },
        "Failed", "No set_U method!\n"}});
}

}  // namespace metaobj_hooks_test
}  // namespace korvex
