// The per-block partitions of a pulse generator over a partitioned operator generator: the
// groups of states of equal mz per nucleus, coupled where the channel's Fx couples them, and
// the Chebyshev propagator over them against the dense exponential.
#include "korvex/NMR/PulseGenerator"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "korvex/NMR/SpinOpGenerator"
#include "korvex/NMR/nuclei"
#include "korvex/NMR/operator_spec"
#include "korvex/NMR/propagator"
#include "korvex/NMR/spin_system"
#include "korvex/chebyshev_propagator"
#include "../loops_testing.h"

namespace korvex {
namespace PulseGenerator_parts_test {

using testing::max_difference;
constexpr double pi = 3.14159265358979323846;

spin_system make_system(const std::vector<const char*>& labels) {
  spin_system sys(labels.size(), spin(labels.front()));
  for (std::size_t k = 0; k < labels.size(); k++) sys.nucleus(k, spin(labels[k]));
  return sys;
}

Matrix<complex> full(const SpinOpGenerator& gen, const operator_spec& spec) {
  const long n = static_cast<long>(gen.nstates());
  Matrix<complex> m(n, n, complex(0.0));
  gen.mla(m, spec);
  return m;
}

// The part of a full-space matrix in the states of mz block k, in block order.
Matrix<complex> restrict_to(const SpinOpGenerator& gen, const Matrix<complex>& m, std::size_t k) {
  const BaseList<std::size_t> idx = gen.indices(k);
  const long n = static_cast<long>(idx.size());
  Matrix<complex> r(n, n, complex(0.0));
  for (std::size_t a = 0; a < idx.size(); a++)
    for (std::size_t b = 0; b < idx.size(); b++) r(a, b) = m(idx[a], idx[b]);
  return r;
}

void scale(Matrix<complex>& m, double x) {
  for (std::size_t i = 0; i < m.rows(); i++)
    for (std::size_t j = 0; j < m.cols(); j++) m(i, j) *= x;
}

void add(Matrix<complex>& d, const Matrix<complex>& m, double x) {
  for (std::size_t i = 0; i < d.rows(); i++)
    for (std::size_t j = 0; j < d.cols(); j++) d(i, j) += x * m(i, j);
}

struct Case {
  const char* name;
  std::vector<const char*> labels;
  const char* channel;
  const char* blocking;  // nullptr: no mz blocking
};

const Case cases[] = {
    {"homonuclear", {"1H", "1H", "1H"}, "1H", nullptr},
    {"heteronuclear", {"1H", "13C", "1H"}, "1H", nullptr},
    {"heteronuclear, 13C channel", {"1H", "13C", "1H"}, "13C", nullptr},
    {"heteronuclear, mz blocked on 13C", {"1H", "13C", "1H"}, "1H", "13C"},
    {"heteronuclear, mz blocked on 1H", {"1H", "13C", "13C"}, "13C", "1H"},
};

std::unique_ptr<SpinOpGenerator> make_generator(const spin_system& sys, const Case& c, int flags) {
  if (!c.blocking) return std::make_unique<SpinOpGenerator>(sys, flags);
  List<std::size_t> blocking;
  blocking.push_back(labeltonuc(c.blocking));
  return std::make_unique<SpinOpGenerator>(sys, blocking, flags);
}

// The mz of every nucleus in state s: the diagonals of the dense Fz operators.
std::vector<double> mz_of(const std::vector<Matrix<complex>>& Fz, std::size_t s) {
  std::vector<double> m;
  for (const Matrix<complex>& f : Fz) m.push_back(real(f(s, s)));
  return m;
}

TEST(PulseGeneratorParts, FollowTheGeneratorsStatePartition) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const spin_system sys = make_system(c.labels);
    const auto gen = make_generator(sys, c, SpinOpGenerator::mzpartitioning_flag);
    const std::size_t channel = labeltonuc(c.channel);
    const PulseGenerator pgen(*gen, channel);
    const ListList<std::size_t>& partition = gen->partitioned_diagonal();
    ASSERT_GT(partition.rows(), 0u);
    EXPECT_EQ(partition.rows() > 1, c.blocking != nullptr);
    ASSERT_EQ(pgen.parts().size(), partition.rows());

    // Fz of the channel first, then of the other nuclei present.
    std::vector<Matrix<complex>> Fz{full(*gen, operator_spec::nucleus_wide(channel, 'z'))};
    for (const char* other : {"1H", "13C"}) {
      bool present = false;
      for (const char* label : c.labels) present = present || std::string(label) == other;
      if (present && labeltonuc(other) != channel)
        Fz.push_back(full(*gen, operator_spec::nucleus_wide(labeltonuc(other), 'z')));
    }

    for (std::size_t k = 0; k < partition.rows(); k++) {
      const matrix_partition& P = pgen.parts()[k];
      const BaseList<std::size_t> sizes = partition(k);
      const BaseList<std::size_t> idx = gen->indices(k);
      EXPECT_TRUE(P.symmetric());
      ASSERT_EQ(P.row_offsets().size(), sizes.size() + 1);
      std::size_t offset = 0;
      for (std::size_t g = 0; g < sizes.size(); g++) {
        EXPECT_EQ(P.row_offsets()[g], offset);
        offset += sizes(g);
      }
      EXPECT_EQ(P.rows(), idx.size());
      EXPECT_EQ(P.cols(), idx.size());
      // Every state of a group has the same mz for each nucleus; two groups are coupled
      // exactly when the channel's mz differs by one and every other nucleus's mz is equal.
      std::vector<std::vector<double>> group_mz;
      for (std::size_t g = 0; g < sizes.size(); g++) {
        const std::size_t first = P.row_offsets()[g];
        group_mz.push_back(mz_of(Fz, idx[first]));
        for (std::size_t a = first; a < P.row_offsets()[g + 1]; a++)
          EXPECT_EQ(mz_of(Fz, idx[a]), group_mz[g]);
      }
      for (std::size_t i = 0; i < sizes.size(); i++)
        for (std::size_t j = 0; j < sizes.size(); j++) {
          bool coupled = std::fabs(std::fabs(group_mz[i][0] - group_mz[j][0]) - 1.0) < 1e-12;
          for (std::size_t n = 1; n < group_mz[i].size(); n++)
            coupled = coupled && group_mz[i][n] == group_mz[j][n];
          EXPECT_EQ(P.present(i, j), i == j || coupled) << k << ": " << i << "," << j;
        }
    }

    // Without the partitioned diagonal there are no parts.
    const auto plain = make_generator(sys, c, 0);
    EXPECT_TRUE(PulseGenerator(*plain, channel).parts().empty());
    // A copy has its own parts.
    const std::unique_ptr<PulseGenerator> copy(pgen.clone());
    EXPECT_EQ(copy->parts().size(), pgen.parts().size());
  }
}

TEST(PulseGeneratorParts, ThreeProtonsPartitionIsTridiagonal) {
  const spin_system sys(3, spin("1H"));
  const SpinOpGenerator gen(sys, SpinOpGenerator::mzpartitioning_flag);
  const PulseGenerator pgen(gen);
  ASSERT_EQ(pgen.parts().size(), 1u);
  const matrix_partition& P = pgen.parts()[0];
  const std::size_t offsets[] = {0, 1, 4, 7, 8};
  ASSERT_EQ(P.row_offsets().size(), 5u);
  for (std::size_t g = 0; g < 5; g++) EXPECT_EQ(P.row_offsets()[g], offsets[g]);
  for (std::size_t i = 0; i < 4; i++)
    for (std::size_t j = 0; j < 4; j++)
      EXPECT_EQ(P.present(i, j), i == j || i == j + 1 || j == i + 1) << i << "," << j;
  // 1 + 9 + 9 + 1 diagonal and 2 x (3 + 9 + 3) coupled elements of 64.
  EXPECT_DOUBLE_EQ(P.density(), 50.0 / 64.0);
}

// The channel Hamiltonian nu Fx_phi - Delta Fz plus a secular system Hamiltonian (shifts and
// a homonuclear flip-flop term) is zero outside the parts, and the Chebyshev propagator over
// them equals the dense exponential.
TEST(PulseGeneratorParts, ChebyshevPropagatorOverPartsMatchesDense) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const spin_system sys = make_system(c.labels);
    const auto gen = make_generator(sys, c, SpinOpGenerator::mzpartitioning_flag);
    const std::size_t channel = labeltonuc(c.channel);
    PulseGenerator pgen(*gen, channel);

    const double tau = 4e-6, offset = 7000.0, tip = 2 * pi * 50e3 * tau, phase = 0.6;
    const double nu = tip / (2 * pi * tau);
    BlockedMatrix<complex> Hrf;
    ListList<complex> Ufinish;
    pgen.make_Hrf(Hrf, Ufinish, true, tau, offset, tip, phase);
    ASSERT_EQ(Hrf.size(), pgen.parts().size());

    Matrix<complex> Hrf_dense = full(*gen, operator_spec::nucleus_wide(channel, 'x'));
    scale(Hrf_dense, nu * std::cos(phase));
    add(Hrf_dense, full(*gen, operator_spec::nucleus_wide(channel, 'y')), nu * std::sin(phase));
    add(Hrf_dense, full(*gen, operator_spec::nucleus_wide(channel, 'z')), -offset);

    // Shifts of each spin and a flip-flop between the two spins of one nucleus.
    Matrix<complex> Hsys(static_cast<long>(gen->nstates()), static_cast<long>(gen->nstates()),
                         complex(0.0));
    for (std::size_t s = 0; s < sys.nspins(); s++)
      gen->mla(Hsys, operator_spec(s, 'z'), 1500.0 * (s + 1));
    const std::size_t a = c.labels[0] == std::string(c.labels[2]) ? 0 : 1;
    const std::size_t b = 2;
    gen->mla(Hsys, operator_spec(a, '+'), operator_spec(b, '-'), 800.0);
    gen->mla(Hsys, operator_spec(a, '-'), operator_spec(b, '+'), 800.0);

    const double dt = 2e-7;
    for (std::size_t k = 0; k < Hrf.size(); k++) {
      const Matrix<complex> rf = restrict_to(*gen, Hrf_dense, k);
      EXPECT_LE(max_difference(Matrix<complex>(Hrf[k]), rf), 1e-9) << k;
      Matrix<complex> H = restrict_to(*gen, Hsys, k);
      add(H, rf, 1.0);
      const matrix_partition& P = pgen.parts()[k];
      EXPECT_TRUE(P.validate(H)) << k;
      Matrix<complex> U;
      chebyshev_propagator(U, H, &P, dt);
      const Matrix<complex> expected = propagator(H, dt);
      EXPECT_LE(max_difference(U, expected), 1e-10) << k;
      Matrix<complex> Udense;
      chebyshev_propagator(Udense, H, nullptr, dt);
      EXPECT_LE(max_difference(U, Udense), 1e-12) << k;
    }
  }
}

}  // namespace PulseGenerator_parts_test
}  // namespace korvex
