// Block-diagonal propagation over diagonal partitions: the 3 x 3 example, agreement with the
// propagator of the whole matrix, elements outside the blocks never read, the partition check
// and the refusals.
#include "korvex/partitioned_propagator"

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "control_testing.h"
#include "korvex/Exceptions"
#include "korvex/NMR/propagator"
#include "list_testing.h"
#include "matrix_testing.h"
#include "partition_testing.h"
#include "propagator_testing.h"
#include "stream_testing.h"

namespace korvex {
namespace partitioned_propagator_test {

using testing::Capture;
using testing::expect_refusals;
using testing::max_difference;
using testing::sizes;
using testing::unitarity_error;

constexpr unsigned seed = 2121;

class PartitionedPropagator : public ::testing::Test {
 protected:
  testing::ControlGuard guard;
};

TEST_F(PartitionedPropagator, ThreeByThreeExample) {
  // The 1 x 1 block gives exp(-2 pi i * 0.25) = -i. The 2 x 2 block has eigenvalues 1 and -1,
  // whose phases over t = 1 are full turns, so its propagator is the identity.
  Matrix<double> H(3, 3, 0.0);
  H(0, 0) = 0.25;
  H(1, 2) = H(2, 1) = 1.0;
  const diagonal_partition P(sizes({1, 2}));
  Matrix<complex> U;
  propagator(U, H, &P, 1.0);
  ASSERT_EQ(U.rows(), 3u);
  EXPECT_NEAR(U(0, 0).re, 0.0, 1e-15);
  EXPECT_NEAR(U(0, 0).im, -1.0, 1e-15);
  for (std::size_t i = 1; i < 3; i++)
    for (std::size_t j = 1; j < 3; j++) EXPECT_LT(abs(U(i, j) - complex(i == j)), 1e-13);
  // Compared exactly, unlike the blocks: elements outside them are set to zero and carry no
  // rounding error.
  for (const auto& [i, j] : {std::pair(0, 1), std::pair(0, 2), std::pair(1, 0), std::pair(2, 0)})
    EXPECT_EQ(U(i, j), complex(0.0)) << i << "," << j;
}

template <class T>
void check_against_whole(std::mt19937_64& rng) {
  // The empty block in the middle is an edge case to be stepped over. The sizes add up to 12, with
  // blocks starting at 0, 1, 4, 4, 6 and 7.
  const List<std::size_t> block_sizes = sizes({1, 3, 0, 2, 1, 5});
  const std::size_t R = block_sizes.size();
  Matrix<bool> diagonal(static_cast<long>(R), static_cast<long>(R), false);
  for (std::size_t i = 0; i < R; i++) diagonal(i, i) = true;
  // The same block structure in two types: the general partition with a diagonal mask feeds the
  // random generator, the diagonal one goes to the propagator.
  const matrix_partition blocks(diagonal, block_sizes);
  const diagonal_partition P(block_sizes);
  Matrix<T> H = testing::random_hermitian<T>(rng, blocks, 3e3);
  const double dt = 2e-5;
  const Matrix<complex> whole = propagator(H, dt);
  // Starts with the wrong shape and filled with ones, so the call has to resize it and clear the
  // elements outside the blocks.
  Matrix<complex> U(2, 2, complex(1.0));
  propagator(U, H, &P, dt);
  EXPECT_LT(max_difference(U, whole), 1e-12);
  EXPECT_LT(unitarity_error(U), 1e-12);

  // Elements outside the blocks are not read, and U stays zero there.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Row 0 is in the first block and column 5 in the fourth, while row 3 is in the second and
  // column 10 in the last, so these elements lie outside every block. Reading one would spread NaN
  // into the result.
  H(0, 5) = H(5, 0) = T(nan);
  H(3, 10) = T(nan);
  Matrix<complex> V;
  propagator(V, H, &P, dt);
  EXPECT_TRUE(testing::identical(V, U));

  Matrix<complex> unpartitioned;
  // The zeros have to come back first, because a null partition makes the next call read the whole
  // matrix.
  H(0, 5) = H(5, 0) = H(3, 10) = T(0.0);
  propagator(unpartitioned, H, nullptr, dt);
  EXPECT_TRUE(testing::identical(unpartitioned, whole));
}

TEST_F(PartitionedPropagator, AgreesWithThePropagatorOfTheWholeMatrix) {
  std::mt19937_64 rng(seed);
  SCOPED_TRACE(seed);
  check_against_whole<double>(rng);
  check_against_whole<complex>(rng);
}

TEST_F(PartitionedPropagator, ValidatesWhenVerbose) {
  // The check of the partition against the matrix runs here because verbose is set. The tolerance
  // of 1e-9 is well below the 1e-6 put outside the blocks further down.
  eigensystem_control.verbose = 1;
  eigensystem_control.tolerance = 1e-9;
  Matrix<complex> H(3, 3, complex(0.0));
  H(0, 0) = complex(1.0);
  H(1, 2) = H(2, 1) = complex(2.0);
  const diagonal_partition P(sizes({1, 2}));
  Matrix<complex> U;
  {
    // Kept in its own scope so that this capture of std::cout ends before the next one starts.
    Capture out(std::cout);
    propagator(U, H, &P, 1e-3);
    EXPECT_EQ(out.text(), "propagator: matrix partitioning validated\n");
  }
  // Only (2, 0) is set and not its mirror (0, 2). The printed pattern shows it as the X at the
  // start of the last row.
  H(2, 0) = complex(1e-6);
  Capture out(std::cout), err(std::cerr);
  expect_refusals({{"element outside the blocks", [&] { propagator(U, H, &P, 1e-3); }, "Failed",
                    "propagator: partitioning failure\n"}});
  EXPECT_EQ(err.text(), "Offsets: (0,1,3)  Density (whole block): 33.3333%\nX..\n..X\nXX.\n");
}

TEST_F(PartitionedPropagator, Refusals) {
  Matrix<complex> H(3, 3, complex(0.0)), U;
  const diagonal_partition P(sizes({1, 2})), four(sizes({2, 2}));
  expect_refusals({
      {"undefined", [&] { propagator(U, Matrix<double>(), &P, 1.0); }, "Undefined", "issquare"},
      {"not square", [&] { propagator(U, Matrix<complex>(3, 2, complex(0.0)), &P, 1.0); },
       "Matrix is not square/undefined", "propagator (partitioned)"},
      {"U is H", [&] { propagator(H, H, &P, 1.0); }, "Input used as output", "propagator"},
      {"partition of another size", [&] { propagator(U, H, &four, 1.0); }, "Mismatch",
       "propagator (partitioned) (3 vs. 4)"},
  });
  // U was never given a shape, so finding it still empty shows that the refusals come before any
  // output storage is set up.
  EXPECT_TRUE(U.empty());
}

// Each block of a block-diagonal Hamiltonian over its own partition.
TEST_F(PartitionedPropagator, BlockDiagonalHamiltonians) {
  std::mt19937_64 rng(seed + 1);
  SCOPED_TRACE(seed + 1);
  BlockedMatrix<complex> H(sizes({3, 1, 0, 4}), complex(0.0));
  // One partition for each block of H, with sizes that add up to that block: 1 + 2 = 3, then 1,
  // then 0 for the empty block, then 2 + 2 = 4.
  List<diagonal_partition> P;
  P.push_back(diagonal_partition(sizes({1, 2})));
  P.push_back(diagonal_partition(sizes({1})));
  P.push_back(diagonal_partition(sizes({0})));
  P.push_back(diagonal_partition(sizes({2, 2})));
  // Block b is block diagonal over P[b].
  for (std::size_t b = 0; b < H.size(); b++) {
    if (H[b].empty()) continue;
    const offset_list& o = P[b].offsets();
    const std::size_t m = P[b].blocks();
    List<std::size_t> inner(static_cast<long>(m));
    Matrix<bool> diagonal(static_cast<long>(m), static_cast<long>(m), false);
    for (std::size_t i = 0; i < m; i++) {
      // Offsets have one entry more than there are blocks, and neighbouring differences give the
      // sizes back: 0, 1, 3 becomes 1 and 2.
      inner[i] = o[i + 1] - o[i];
      diagonal(i, i) = true;
    }
    H[b] = testing::random_hermitian<complex>(rng, matrix_partition(diagonal, inner), 3e3);
  }
  const double dt = 1e-5;
  BlockedMatrix<complex> U, whole;
  propagator(U, H, P, dt);
  // An empty list means no partitioning at all, so each block is propagated as a whole. This gives
  // the reference for the partitioned result.
  propagator(whole, H, List<diagonal_partition>(), dt);
  // Stops the test if the count is wrong, since the loop below indexes all four blocks.
  ASSERT_EQ(U.size(), 4u);
  for (std::size_t b = 0; b < 4; b++) {
    if (H[b].empty()) continue;
    EXPECT_LT(max_difference(U[b], whole[b]), 1e-12) << b;
  }

  // An empty list of partitions into a U that already has blocks.
  BlockedMatrix<complex> again(sizes({2}), complex(3.0));
  propagator(again, H, List<diagonal_partition>(), dt);
  ASSERT_EQ(again.size(), 4u);
  for (std::size_t b = 0; b < 4; b++) {
    if (H[b].empty()) continue;
    EXPECT_TRUE(testing::identical(again[b], whole[b])) << b;
  }

  List<diagonal_partition> two;
  two.push_back(P[0]);
  two.push_back(P[1]);
  BlockedMatrix<complex> untouched(sizes({1}), complex(5.0));
  expect_refusals({{"three blocks, two partitions",
                    [&] {
                      // Three blocks against two partitions. The list is not empty, so it is not
                      // taken as a request for no partitioning, and the message reports the two
                      // counts.
                      BlockedMatrix<double> three(sizes({1, 1, 1}), 0.0);
                      propagator(untouched, three, two, dt);
                    },
                    "Mismatch", "propagator: Hamiltonian and partitioning (3 vs. 2)"}});
  // Neither the shape nor the contents of the output may change when the counts are refused.
  EXPECT_EQ(untouched.size(), 1u);
  EXPECT_EQ(untouched[0](0, 0), complex(5.0));
}

// After a first call, propagators over diagonal partitions (blocks of 6, 15 and 20, as
// six spins give them) and of block-diagonal Hamiltonians with an empty partition list take
// no new block from the allocators.
TEST_F(PartitionedPropagator, RepeatedCallsTakeNoNewStorage) {
  std::mt19937_64 rng(seed + 2);
  SCOPED_TRACE(seed + 2);
  const List<std::size_t> inner = sizes({6, 15, 20, 15, 6});
  Matrix<bool> diagonal(5, 5, false);
  for (std::size_t i = 0; i < 5; i++) diagonal(i, i) = true;
  const matrix_partition blocks(diagonal, inner);
  const diagonal_partition P(inner);
  const Matrix<complex> H = testing::random_hermitian<complex>(rng, blocks, 3e3);
  const Matrix<double> R = testing::random_hermitian<double>(rng, blocks, 3e3);
  BlockedMatrix<complex> B(sizes({20, 1, 6}), complex(0.0));
  B[0] = testing::random_hermitian<complex>(rng, 20, 3e3);
  B[1](0, 0) = complex(100.0);
  B[2] = testing::random_hermitian<complex>(rng, 6, 3e3);
  const double dt = 1e-5;
  Matrix<complex> U, V;
  // Given another shape than B, so the first call has to rebuild it and the later calls find it
  // already fitting.
  BlockedMatrix<complex> W(sizes({2}), complex(1.0));
  // One warm-up call of each kind, with complex, real and block-diagonal input, so that outputs
  // and working storage reach their final sizes before the count starts.
  propagator(U, H, &P, dt);
  propagator(V, R, &P, dt);
  propagator(W, B, List<diagonal_partition>(), dt);
  // This copy takes storage itself, so it has to be made before the tally is read.
  const Matrix<complex> U_first(U);
  const testing::AllocatorTally before = testing::allocator_tally();
  for (int i = 0; i < 3; i++) {
    propagator(U, H, &P, dt);
    propagator(V, R, &P, dt);
    // The temporary empty list is built anew in each round, so it too must take nothing from the
    // allocators.
    propagator(W, B, List<diagonal_partition>(), dt);
  }
  EXPECT_EQ(testing::allocator_tally(), before);
  // Reusing storage must not change the answer, so the last result has to be identical to the
  // first.
  EXPECT_TRUE(testing::identical(U, U_first));
}

}  // namespace partitioned_propagator_test
}  // namespace korvex
