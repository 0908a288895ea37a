// The FID meta-objects over meta-propagators: two carbons with shift anisotropy under magic-
// angle spinning, the same FID through the periodic, inhomogeneous and asynchronous
// calculators, with and without mz blocks of different sizes.
#include "korvex/NMR/RawMetaFID"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>

#include "korvex/BlockedMatrix"
#include "korvex/List"
#include "korvex/NMR/nuclei"
#include "../list_testing.h"
#include "../stream_testing.h"
#include "hamiltonian_testing.h"
#include "meta_fid_testing.h"

namespace korvex {
namespace RawMetaFID_MetaPropagator_test {

using namespace meta_fid_testing;
using hamiltonian_testing::shift_tensor;
using testing::expect_refusals;
using testing::fid_difference;

constexpr double speed = 5000.0, period = 1.0 / speed;
constexpr int nobs = 8;
constexpr std::size_t points = 3 * nobs;

TensorStore carbons() {
  TensorStore store(2);
  store.set(shift, 0, rotate(shift_tensor(1200.0, 6000.0, 0.3), Euler(0.3, 0.8, 1.1)));
  store.set(shift, 1, rotate(shift_tensor(-700.0, 4500.0, 0.6), Euler(1.2, 0.4, 0.2)));
  return store;
}

// The spinning and the diagonal Hamiltonian of the pair over one generator, with handles.
struct Spinning {
  const SpinOpGenerator& gen;
  const TensorStore store = carbons();
  const RotorInfo rotor{2, magic_angle};
  const BlockedSpinningHamiltonian<complex> H{gen, store, rotor, BlockedMatrix<complex>(), speed,
                                              0.4};
  const BlockedDiagonalSpinningHamiltonian D{gen, store, rotor, speed, 0.4};
  MetaPropagator stepped{H, 0, 0, period / 2000};
  MetaPropagator diagonal{D, 0, 0, 0.0};
  explicit Spinning(const SpinOpGenerator& g) : gen(g) {}
};

struct Pair {
  char sigma0, detect;
};

TEST(RawMetaFIDMeta, SpinningCarbonsAgreeAcrossCalculators) {
  const spin_system sys(2, spin("13C"));
  const SpinOpGenerator blocked(sys, List<std::size_t>(1, labeltonuc("13C")), 0), plain(sys, 0);
  Spinning b(blocked), u(plain);
  testing::Capture warnings(std::cerr);  // close-to-diagonal period propagators
  // Blocks of 1, 2 and 1 states follow one another in the diagonal work list.
  ASSERT_EQ(blocked.size(0, 0), 1u);
  ASSERT_EQ(blocked.size(1, 0), 2u);
  for (const Pair p : {Pair{'x', '+'}, Pair{'x', '-'}, Pair{'+', '-'}, Pair{'x', 'x'}}) {
    const std::string name = std::string(1, p.sigma0) + "/" + p.detect;
    const BlockedOperator sb = total(blocked, 2, p.sigma0), db = total(blocked, 2, p.detect);
    const BlockedOperator su = total(plain, 2, p.sigma0), du = total(plain, 2, p.detect);
    const List<complex> inhomogeneous =
        meta_fid(InhomogeneousFID(), u.diagonal, nobs, su, du, 0.0, period, points);
    ASSERT_GT(abs(inhomogeneous(0)), 0.5) << name;
    EXPECT_LT(fid_difference(meta_fid(InhomogeneousFID(), b.diagonal, nobs, sb, db, 0.0, period,
                                      points),
                             inhomogeneous),
              1e-10)
        << name << " blocked inhomogeneous";
    EXPECT_LT(fid_difference(meta_fid(PeriodicFID(), b.diagonal, nobs, sb, db, 0.0, period,
                                      points),
                             inhomogeneous),
              1e-10)
        << name << " periodic, diagonal propagators";
    EXPECT_LT(fid_difference(meta_fid(AsynchronousFID(0, 0.0, period / nobs), b.diagonal, 1, sb,
                                      db, 0.0, period / nobs, points),
                             inhomogeneous),
              1e-10)
        << name << " asynchronous";
    // Stepped through the rotor period: the integration error alone.
    EXPECT_LT(fid_difference(meta_fid(PeriodicFID(), b.stepped, nobs, sb, db, 0.0, period,
                                      points),
                             inhomogeneous),
              1e-4)
        << name << " periodic, stepped";
    const List<complex> gamma =
        meta_fid(GammaInhomogeneousFID(nobs), u.diagonal, nobs, su, du, 0.0, period, points);
    EXPECT_LT(fid_difference(meta_fid(GammaInhomogeneousFID(nobs), b.diagonal, nobs, sb, db, 0.0,
                                      period, points),
                             gamma),
              1e-10)
        << name << " blocked gamma inhomogeneous";
    EXPECT_LT(fid_difference(meta_fid(GammaPeriodicFID(nobs), b.diagonal, nobs, sb, db, 0.0,
                                      period, points),
                             gamma),
              1e-10)
        << name << " gamma periodic";
    // gamma averaging changes the signal between rotor echoes only
    EXPECT_GT(fid_difference(gamma, inhomogeneous), 1e-3) << name;
    EXPECT_LT(abs(gamma(0) - inhomogeneous(0)), 1e-10) << name;
  }
}

// A meta-object that refers to the caller's operators gives the bits of one holding copies,
// walk after walk; the copies outlive the operators they were made from.
TEST(RawMetaFIDMeta, OperatorsReferredOrCopied) {
  const spin_system sys(2, spin("13C"));
  const SpinOpGenerator gen(sys, List<std::size_t>(1, labeltonuc("13C")), 0);
  Spinning s(gen);
  const BlockedOperator sigma0 = total(gen, 2, 'x'), detect = total(gen, 2, '+');
  using Meta = RawMetaFID<MetaPropagator, InhomogeneousFID>;
  Meta referred(InhomogeneousFID(), s.diagonal, nobs, sigma0, detect, 0.0, period, 0,
                operators_held::referred);
  // The operators are gone once the statement ends.
  const std::unique_ptr<Meta> copied(new Meta(InhomogeneousFID(), s.diagonal, nobs,
                                              total(gen, 2, 'x'), total(gen, 2, '+'), 0.0,
                                              period, 0));
  const List<complex> expected = meta_fid(InhomogeneousFID(), s.diagonal, nobs, sigma0, detect,
                                          0.0, period, points);
  ASSERT_GT(abs(expected(0)), 0.5);
  for (int walk = 0; walk < 2; walk++) {
    for (Meta* meta : {&referred, copied.get()}) {
      List<complex> fid = zeros(points);
      meta->add(fid, complex(1.0));
      for (std::size_t k = 0; k < points; k++) {
        EXPECT_EQ(fid(k).re, expected(k).re) << "walk " << walk << ", point " << k;
        EXPECT_EQ(fid(k).im, expected(k).im) << "walk " << walk << ", point " << k;
      }
    }
  }
}

// A second walk of a meta-object gives the bits of the first: no calculator changes the
// blocks of the operators it is given (the periodic FID scales and steps sigma0's block on
// its own copy), and the caller's operators stay as they were.
template <class F>
void expect_walks_agree(const F& proto, MetaPropagator& source, int steps,
                        const BlockedOperator& sigma0, const BlockedOperator& detect,
                        operators_held held, const std::string& name) {
  const Matrix<complex> sigma_before = sigma0.matrix()(0), detect_before = detect.matrix()(0);
  RawMetaFID<MetaPropagator, F> meta(proto, source, steps, sigma0, detect, 0.0, period, 0, held);
  List<complex> first = zeros(points), second = zeros(points);
  meta.add(first, complex(1.0));
  meta.add(second, complex(1.0));
  ASSERT_GT(abs(first(0)), 0.5) << name;
  for (std::size_t k = 0; k < points; k++) {
    EXPECT_EQ(second(k).re, first(k).re) << name << ", point " << k;
    EXPECT_EQ(second(k).im, first(k).im) << name << ", point " << k;
  }
  const Matrix<complex>& sigma_after = sigma0.matrix()(0);
  const Matrix<complex>& detect_after = detect.matrix()(0);
  for (std::size_t i = 0; i < sigma_after.rows(); i++)
    for (std::size_t j = 0; j < sigma_after.cols(); j++) {
      EXPECT_EQ(sigma_after(i, j), sigma_before(i, j)) << name << " sigma0";
      EXPECT_EQ(detect_after(i, j), detect_before(i, j)) << name << " detect";
    }
}

TEST(RawMetaFIDMeta, WalksAgainGiveTheSameFID) {
  const spin_system sys(2, spin("13C"));
  const SpinOpGenerator gen(sys, 0);
  Spinning s(gen);
  testing::Capture warnings(std::cerr);  // close-to-diagonal period propagators
  for (const Pair p : {Pair{'x', '+'}, Pair{'x', 'x'}}) {
    const BlockedOperator sigma0 = total(gen, 2, p.sigma0), detect = total(gen, 2, p.detect);
    for (const operators_held held : {operators_held::copied, operators_held::referred}) {
      const std::string name = std::string(1, p.sigma0) + "/" + p.detect +
                               (held == operators_held::copied ? " copied" : " referred");
      expect_walks_agree(PeriodicFID(), s.diagonal, nobs, sigma0, detect, held,
                         name + ", periodic");
      expect_walks_agree(PeriodicFID(), s.stepped, nobs, sigma0, detect, held,
                         name + ", periodic stepped");
      expect_walks_agree(InhomogeneousFID(), s.diagonal, nobs, sigma0, detect, held,
                         name + ", inhomogeneous");
      expect_walks_agree(GammaPeriodicFID(nobs), s.diagonal, nobs, sigma0, detect, held,
                         name + ", gamma periodic");
      expect_walks_agree(GammaInhomogeneousFID(nobs), s.diagonal, nobs, sigma0, detect, held,
                         name + ", gamma inhomogeneous");
    }
  }
}

TEST(RawMetaFIDMeta, DiagonalPropagatorsNeedADiagonalHamiltonian) {
  const spin_system sys(2, spin("13C"));
  const SpinOpGenerator gen(sys, 0);
  Spinning s(gen);
  const BlockedOperator sigma0 = total(gen, 2, 'x'), detect = total(gen, 2, '+');
  expect_refusals({{"non-diagonal",
                    [&] { meta_fid(InhomogeneousFID(), s.stepped, nobs, sigma0, detect, 0.0,
                                   period, points); },
                    "Failed",
                    "MetaPropagators:: can't create diagonal propagators from non-diagonal "
                    "Hamiltonian"}});
}


// A meta-object reassigned row after row gives the bits of one made afresh for each row:
// other sources (stepped or diagonal propagators, another Hamiltonian, another generator
// with other mz blocks), operators of other block patterns, other observation counts and
// windows, copied or referred operators, another prototype (a gamma-periodic FID that
// samples at a reduced interval), an eigenvalue restriction that the next row drops, and a
// refused row after which the object serves again.
struct ReassignRow {
  const char* name;
  int proto;  // index into the prototypes
  int source;  // 0 stepped, 1 diagonal, 2 stepped under another Hamiltonian, 3 another generator
  char sigma0, detect;
  int steps;
  double t1, t2;
  operators_held held;
  bool eigenvalue;  // restrict to eigenvalue block 0 after the reassignment
};

template <class F>
void expect_reassigned_rows_fresh(const F (&protos)[2], const std::string& calculator) {
  const spin_system sys(2, spin("13C"));
  const SpinOpGenerator blocked(sys, List<std::size_t>(1, labeltonuc("13C")), 0), plain(sys, 0);
  Spinning b(blocked), u(plain);
  const TensorStore other_store = carbons();
  const BlockedSpinningHamiltonian<complex> other_H{blocked, other_store, b.rotor,
                                                    BlockedMatrix<complex>(), 1.5 * speed, 1.3};
  MetaPropagator other{other_H, 0, 0, period / 1500};
  constexpr auto referred = operators_held::referred, copied = operators_held::copied;
  const ReassignRow rows[] = {
      {"stepped x/+", 0, 0, 'x', '+', nobs, 0.0, period, referred, false},
      {"diagonal +/-, other prototype", 1, 1, '+', '-', nobs, 0.0, period, referred, false},
      {"other Hamiltonian x/x, later window", 0, 2, 'x', 'x', nobs, 0.3 * period, 1.3 * period,
       copied, false},
      {"other generator x/+", 0, 3, 'x', '+', nobs / 2, 0.0, period, referred, false},
      {"stepped x/-, eigenvalue 0", 1, 0, 'x', '-', nobs, 0.1 * period, 1.1 * period, referred,
       true},
      {"diagonal x/+, copied", 0, 1, 'x', '+', nobs, 0.0, period, copied, false},
      {"stepped x/+ again", 0, 0, 'x', '+', nobs, 0.0, period, referred, false}};
  testing::Capture warnings(std::cerr);  // close-to-diagonal period propagators
  std::unique_ptr<RawMetaFID<MetaPropagator, F>> kept;
  for (const ReassignRow& row : rows) {
    const std::string name = calculator + ", " + row.name;
    const F& proto = protos[row.proto];
    MetaPropagator* sources[] = {&b.stepped, &b.diagonal, &other, &u.stepped};
    MetaPropagator& source = *sources[row.source];
    const SpinOpGenerator& gen = row.source == 3 ? plain : blocked;
    const BlockedOperator sigma0 = total(gen, 2, row.sigma0), detect = total(gen, 2, row.detect);
    RawMetaFID<MetaPropagator, F> fresh(proto, source, row.steps, sigma0, detect, row.t1, row.t2,
                                        0, row.held);
    if (!kept)
      kept.reset(new RawMetaFID<MetaPropagator, F>(proto, source, row.steps, sigma0, detect,
                                                   row.t1, row.t2, 0, row.held));
    else
      kept->reassign(proto, source, row.steps, sigma0, detect, row.t1, row.t2, 0, row.held);
    if (row.eigenvalue) {
      fresh.eigenvalue(0);
      kept->eigenvalue(0);
    }
    List<complex> expected = zeros(points), fid = zeros(points);
    fresh.add(expected, complex(1.0));
    kept->add(fid, complex(1.0));
    ASSERT_GT(abs(expected(0)), 0.1) << name;
    for (std::size_t k = 0; k < points; k++) {
      EXPECT_EQ(fid(k).re, expected(k).re) << name << ", point " << k;
      EXPECT_EQ(fid(k).im, expected(k).im) << name << ", point " << k;
    }
    // A refused row leaves an object that the next reassignment makes whole again.
    const std::string refused = name + ", no observations";
    if (row.source == 3)
      expect_refusals({{refused.c_str(),
                        [&] {
                          kept->reassign(protos[0], b.stepped, 0, sigma0, detect, 0.0, period, 0,
                                         row.held);
                        },
                        "Invalid parameter", "MetaObj initialise"}});
  }
}

TEST(RawMetaFIDMeta, ReassignedMetaObjectGivesTheBitsOfAFreshOne) {
  const PeriodicFID periodic[2] = {PeriodicFID(), PeriodicFID()};
  expect_reassigned_rows_fresh(periodic, "periodic");
  GammaPeriodicFID gamma[2] = {GammaPeriodicFID(nobs / 2), GammaPeriodicFID(nobs / 2)};
  gamma[1].reduction_factor(2);
  expect_reassigned_rows_fresh(gamma, "gamma periodic");
}

}  // namespace RawMetaFID_MetaPropagator_test
}  // namespace korvex
