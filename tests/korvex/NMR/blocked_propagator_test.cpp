// Propagators of block-diagonal Hamiltonians: each block against its own propagator, the
// structure the result takes, blocks without elements, in-place use and the refusals.
#include "korvex/NMR/blocked_propagator"

#include <gtest/gtest.h>

#include <random>

#include "korvex/Exceptions"
#include "korvex/NMR/propagator"
#include "../list_testing.h"
#include "../matrix_testing.h"
#include "../partition_testing.h"
#include "../propagator_testing.h"

namespace korvex {
namespace blocked_propagator_test {

using testing::expect_refusals;
using testing::sizes;

// The first and third tests start from the seed itself and the second from seed + 1.
constexpr unsigned seed = 6114;

// Random Hermitian blocks of a few kilohertz.
template <class T>
BlockedMatrix<T> random_blocked(std::mt19937_64& rng, const BaseList<std::size_t>& block_sizes) {
  BlockedMatrix<T> H(block_sizes);
  // Blocks of size 0 have no storage and are passed over, so the random matrix is asked for sizes
  // of 1 and more only.
  for (std::size_t b = 0; b < H.size(); b++)
    if (!H[b].empty()) H[b] = testing::random_hermitian<T>(rng, block_sizes[b], 4e3);
  return H;
}

// The sizes 1, 3, 0, 2 give the counts checked below: four blocks, three of them active, and 1 + 9
// + 4 = 14 elements. T is the element type of H; the propagator is complex either way.
template <class T>
void check_blocks(std::mt19937_64& rng) {
  const List<std::size_t> block_sizes = sizes({1, 3, 0, 2});
  const BlockedMatrix<T> H = random_blocked<T>(rng, block_sizes);
  const double dt = 1e-5;
  // A single 7 x 7 block that fits nothing in H, so the call must replace the structure of U and
  // not just fill it.
  BlockedMatrix<complex> U(sizes({7}), complex(1.0));
  propagator(U, H, dt);
  ASSERT_EQ(U.size(), 4u);
  EXPECT_EQ(U.activeblocks(), 3u);
  EXPECT_EQ(U.elements(), 14u);
  EXPECT_TRUE(U[2].empty());
  for (std::size_t b = 0; b < 4; b++) {
    if (H[b].empty()) continue;
    // Bit for bit, not within a tolerance: the blocked call has to give exactly what the
    // single-matrix propagator gives for that block.
    EXPECT_TRUE(testing::identical(U[b], propagator(H[b], dt))) << b;
    EXPECT_LT(testing::unitarity_error(U[b]), 1e-12) << b;
  }
}

TEST(BlockedPropagator, EachBlockItsOwnPropagator) {
  std::mt19937_64 rng(seed);
  SCOPED_TRACE(seed);
  // Both runs use one generator, so the complex matrices depend on how many values the real run
  // drew.
  check_blocks<double>(rng);
  check_blocks<complex>(rng);
}

TEST(BlockedPropagator, InPlaceAndWithoutBlocks) {
  std::mt19937_64 rng(seed + 1);
  BlockedMatrix<complex> H = random_blocked<complex>(rng, sizes({2, 1}));
  // The call below overwrites H, so the reference propagators need this copy.
  const BlockedMatrix<complex> original(H);
  propagator(H, H, 1e-5);
  for (std::size_t b = 0; b < 2; b++)
    EXPECT_TRUE(testing::identical(H[b], propagator(original[b], 1e-5))) << b;

  // U begins with a block, so a size of 0 afterwards shows that an H without blocks clears the old
  // result. That holds for a complex H; a real one without blocks is refused instead.
  BlockedMatrix<complex> U(sizes({2}), complex(1.0));
  propagator(U, BlockedMatrix<complex>(), 1e-5);
  EXPECT_EQ(U.size(), 0u);
  expect_refusals({{"real H without blocks", [&] { propagator(U, BlockedMatrix<double>(), 1e-5); },
                    "Undefined", "BlockedMatrix<T>::row"}});
}

// Blocks of several sizes, as a spin system gives them: after the first call, further
// calls take no new block from the allocators.
TEST(BlockedPropagator, RepeatedCallsTakeNoNewStorage) {
  std::mt19937_64 rng(seed);
  SCOPED_TRACE(seed);
  // The first seven sizes are those of six spins 1/2 sorted by total mz, 1 + 6 + 15 + 20 + 15 + 6
  // + 1 = 64 states; the block of 40 comes on top.
  const List<std::size_t> block_sizes = sizes({1, 6, 15, 20, 15, 6, 1, 40});
  const BlockedMatrix<complex> H = random_blocked<complex>(rng, block_sizes);
  const BlockedMatrix<double> R = random_blocked<double>(rng, block_sizes);
  BlockedMatrix<complex> U, V;
  // These two calls size U and V and any storage the library keeps, so they have to come before
  // the tally is taken. Moving the tally above them would count that first allocation.
  propagator(U, H, 1e-5);
  propagator(V, R, 1e-5);
  const testing::AllocatorTally before = testing::allocator_tally();
  // Real and complex calls alternate, so storage kept for one must not be given up by the other.
  for (int i = 0; i < 3; i++) {
    propagator(U, H, 1e-5);
    propagator(V, R, 1e-5);
  }
  EXPECT_EQ(testing::allocator_tally(), before);
}

}  // namespace blocked_propagator_test
}  // namespace korvex

#include "korvex/NMR/nonsecular_propagation"
#include "korvex/NMR/second_order_propagation"

namespace korvex::blocked_nonsecular_test {

// Each blocked form is compared with the single-matrix call on the same block and the same row of
// Z. The matrices are written out, not random, so this test needs no seed.
TEST(BlockedPropagator, NonSecularAndSecondOrderFormsGoBlockByBlock) {
  // Hermitian by construction: the real parts are symmetric in i and j and the imaginary parts
  // change sign. In block 0, element (0, 1) is 310 + 40i and (1, 0) is 310 - 40i.
  BlockedMatrix<complex> H(testing::sizes({2, 3}));
  for (std::size_t b = 0; b < 2; b++)
    for (std::size_t i = 0; i < H[b].rows(); i++)
      for (std::size_t j = 0; j < H[b].cols(); j++)
        H[b](i, j) = i == j ? complex(1000.0 * (i + b + 1))
                            : complex(300.0 + 10.0 * (i + j), i < j ? 40.0 : -40.0);
  // Adding the real parts of an element and its mirror gives a real symmetric matrix with twice
  // the real values: Hr[0](0, 1) is 620.
  BlockedMatrix<double> Hr(testing::sizes({2, 3}));
  for (std::size_t b = 0; b < 2; b++)
    for (std::size_t i = 0; i < Hr[b].rows(); i++)
      for (std::size_t j = 0; j < Hr[b].cols(); j++) Hr[b](i, j) = H[b](i, j).re + H[b](j, i).re;
  // Split by the sizes 2 and 3 into the rows {1e5, -1e5} and {3e5, 0, -3e5}, one for each block.
  const double z[5] = {1e5, -1e5, 3e5, 0.0, -3e5};
  const ListList<double> Z(testing::sizes({2, 3}), BaseList<double>(5, const_cast<double*>(z)));
  // Each entry lists the states of one block by group, as group lengths followed by state numbers.
  // Block 0 has the groups {0} and {1}; block 1, with lengths 2 and 1 over 0, 2, 1, has {0, 2} and
  // {1}.
  List<ListList<std::size_t>> groups(2);
  const std::size_t g0[2] = {1, 1}, s0[2] = {0, 1}, g1[2] = {2, 1}, s1[3] = {0, 2, 1};
  groups(0) = ListList<std::size_t>(BaseList<std::size_t>(2, const_cast<std::size_t*>(g0)),
                                    BaseList<std::size_t>(2, const_cast<std::size_t*>(s0)));
  groups(1) = ListList<std::size_t>(BaseList<std::size_t>(2, const_cast<std::size_t*>(g1)),
                                    BaseList<std::size_t>(3, const_cast<std::size_t*>(s1)));
  const double zpos[3] = {3e5, 3e5, 0.0};
  const double dt = 2e-6;
  BlockedMatrix<complex> U, Urf, S, Sr;
  // Compared with H after the call, since U must be the only thing that changes.
  const BlockedMatrix<complex> before(H);
  propagator_ns(U, H, Z, dt);
  for (std::size_t b = 0; b < 2; b++)
    EXPECT_TRUE(testing::identical(H[b], before[b])) << "a block view of H stays unchanged";
  // An RF part without blocks means no RF, so the result must agree with propagator_ns, within a
  // wider tolerance than the direct comparison.
  propagator_Hrf_ns(Urf, H, BlockedMatrix<complex>(), Z, dt);
  propagator_second(S, Hr, groups, Z, dt);
  ListList<double> Zpos(Z);
  // Only the row of block 1 is replaced; block 0 keeps 1e5 and -1e5.
  for (int k = 0; k < 3; k++) Zpos(1, k) = zpos[k];
  propagator_second(Sr, Hr, groups, Zpos, dt);
  ASSERT_EQ(U.size(), 2u);
  for (std::size_t b = 0; b < 2; b++) {
    Matrix<complex> expected;
    propagator_ns(expected, H[b], Z(b), dt);
    EXPECT_LE(testing::max_difference(U[b], expected), 1e-13) << b;
    EXPECT_LE(testing::max_difference(Urf[b], expected), 1e-11) << b << " without RF";
    propagator_second(expected, Hr[b], groups(b), Zpos(b), dt);
    EXPECT_LE(testing::max_difference(Sr[b], expected), 1e-13) << b << " second order";
  }
  // One row of Z against the two blocks of H, the counts in the refusal text.
  const ListList<double> short_Z(testing::sizes({2}), BaseList<double>(2, const_cast<double*>(z)));
  testing::expect_refusals({{"one row of Z per block", [&] { propagator_ns(U, H, short_Z, dt); },
                             "Mismatch", "blocked propagator (1 vs. 2)"}});
}

}  // namespace korvex::blocked_nonsecular_test
