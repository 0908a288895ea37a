// Coherence masks: the order of every element from Fz, per nucleus and combined, and the
// refusals.
#include "korvex/NMR/coherencematrix"

#include <gtest/gtest.h>

#include <algorithm>

#include "korvex/Exceptions"
#include "korvex/NMR/spin_system"
#include "../contents_testing.h"
#include "../list_testing.h"
#include "../partition_testing.h"

namespace korvex {
namespace coherencematrix_test {

using testing::expect_refusals;
using testing::list_of;
using testing::pattern;

// Coherence masks are boolean matrices that are true where the order, the row's Fz minus the
// column's, is among those asked for. The tests begin with one spin, where row 1, column 0 gives
// -0.5 - 0.5 = -1. They go on to a mixed proton and deuteron system compared with differences of
// Fz, and end with the form that fills a caller's matrix from a bare Fz list.
TEST(Coherencematrix, SingleSpin) {
  const spin_system sys(1, spin("1H"));
  const Matrix<bool> m = coherencematrix(sys, list_of({-1}));
  ASSERT_EQ(m.rows(), 2u);
  EXPECT_FALSE(m(0, 0));
  EXPECT_FALSE(m(0, 1));
  EXPECT_TRUE(m(1, 0));
  EXPECT_FALSE(m(1, 1));
  expect_refusals({{"beyond", [&] { coherencematrix(sys, list_of({2})); }, "Invalid parameter",
                    "coherencematrix: invalid coherence"}});
}

// Every element against the order Fz_r - Fz_c worked out directly, for spins 1/2 and 1.
TEST(Coherencematrix, Orders) {
  spin_system sys(3, spin("1H"));
  // With two protons and a spin-1 nucleus there are 2 * 2 * 3 = 12 states and Fz runs from 2 to
  // -2, so the orders tried below all occur.
  sys.nucleus(2, spin("2H"));
  const List<double> Fz = sys.Fz(0);
  const List<double> FH = sys.Fz(1);
  for (const std::vector<int>& allowed :
       {std::vector<int>{0}, std::vector<int>{-2, 1}, std::vector<int>{3, -3}}) {
    const Matrix<bool> all = coherencematrix(sys, list_of(allowed));
    const Matrix<bool> protons = coherencematrix(sys, 1, list_of({0}));
    for (std::size_t r = 0; r < Fz.size(); r++)
      for (std::size_t c = 0; c < Fz.size(); c++) {
        // The cast loses nothing: Fz values differ by whole numbers, and halves are exact in a
        // double.
        const int p = static_cast<int>(Fz[r] - Fz[c]);
        const bool listed = std::find(allowed.begin(), allowed.end(), p) != allowed.end();
        EXPECT_EQ(all(r, c), listed) << r << "," << c;
        EXPECT_EQ(protons(r, c), FH[r] == FH[c]) << r << "," << c;
      }
  }
  // Per nucleus: zero-quantum for the protons AND single-quantum for the deuteron.
  ListList<int> lists;
  lists.push_back(list_of({0}));
  lists.push_back(list_of({1, -1}));
  const List<std::size_t> nuclei = list_of<std::size_t>({1, 3});
  const Matrix<bool> both = coherencematrix(sys, nuclei, lists);
  // A flat list pairs one order with each nucleus, here 0 with the protons and +1 with the
  // deuteron, so -1 no longer passes as it did with the nested lists.
  const Matrix<bool> each = coherencematrix(sys, nuclei, list_of({0, 1}));
  const List<double> FD = sys.Fz(3);
  for (std::size_t r = 0; r < Fz.size(); r++)
    for (std::size_t c = 0; c < Fz.size(); c++) {
      const double pd = FD[r] - FD[c];
      EXPECT_EQ(both(r, c), FH[r] == FH[c] && (pd == 1 || pd == -1)) << r << "," << c;
      EXPECT_EQ(each(r, c), FH[r] == FH[c] && pd == 1) << r << "," << c;
    }
  expect_refusals({
      {"counts", [&] { coherencematrix(sys, nuclei, list_of({0})); }, "Mismatch",
       "coherencematrix"},
      {"list counts", [&] { coherencematrix(sys, list_of<std::size_t>({1}), lists); }, "Mismatch",
       "coherencematrix"},
  });
}

TEST(Coherencematrix, Worker) {
  const List<double> Fz = list_of({0.5, -0.5});
  Matrix<bool> dest;
  coherencematrix(dest, Fz, list_of({1, 0}));
  EXPECT_EQ(pattern(dest), "TT.T");
  // The filled matrix is combined by AND, not overwritten: orders 0 and -1 alone would give
  // "T.TT", and together with the earlier "TT.T" only the diagonal survives.
  coherencematrix(dest, Fz, list_of({0, -1}));
  EXPECT_EQ(pattern(dest), "T..T");
  // An explicit maximum order.
  Matrix<bool> wide;
  // No pair of these Fz values differs by 3, so the mask is empty, but the explicit maximum makes
  // the order acceptable.
  coherencematrix(wide, Fz, list_of({3}), 3);
  EXPECT_EQ(pattern(wide), "....");
  Matrix<bool> wrong(3, 3, true);
  expect_refusals({
      {"destination", [&] { coherencematrix(wrong, Fz, list_of({0})); }, "Mismatch",
       "coherencematrix"},
      {"beyond maximum", [&] { coherencematrix(wide, Fz, list_of({4}), 3); }, "Invalid parameter",
       "coherencematrix: invalid coherence"},
  });
}

}  // namespace coherencematrix_test
}  // namespace korvex
