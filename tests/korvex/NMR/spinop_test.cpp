// One-spin operator matrices: the angular momentum algebra for spins 1/2 to 5/2, the fixed
// 2 x 2 table, the central-transition forms and the refusals.
#include "korvex/NMR/spinop"

#include <gtest/gtest.h>

#include <cmath>

#include "korvex/Exceptions"
#include "../contents_testing.h"
#include "../list_testing.h"
#include "spin_testing.h"

namespace korvex {
namespace spinop_test {

using testing::commutator;
using testing::expect_matrix;
using testing::expect_refusals;
using testing::plain_product;
using testing::scaled;
using testing::sparse;
using testing::sum_of;
using testing::unit_matrix;
using testing::values_of;

// Checks operator matrices against references formed separately, either by algebra on other
// results or as sparse element lists written out by hand. Most tests take the matrix as a return
// value, while the refusals and the transition checks also use the forms that fill an output
// argument given first. The tests share no changing state, so their order does not matter.
const complex i_unit(0.0, 1.0);

// [Ix, Iy] = i Iz and cyclically, I^2 = S(S+1), I+ = Ix + i Iy, I- = Ix - i Iy, for
// spin 1/2, 1, 3/2, 2 and 5/2.
TEST(Spinop, AngularMomentumAlgebra) {
  // The size d is the number of states, 2S + 1, so d = 4 means S = 3/2.
  for (int d = 2; d <= 6; d++) {
    SCOPED_TRACE(d);
    const double S = (d - 1) / 2.0;
    const Matrix<complex> x = spinop(d, 'x'), y = spinop(d, 'y'), z = spinop(d, 'z');
    expect_matrix(commutator(x, y), scaled(z, i_unit), "[Ix,Iy]", 1e-14);
    expect_matrix(commutator(y, z), scaled(x, i_unit), "[Iy,Iz]", 1e-14);
    expect_matrix(commutator(z, x), scaled(y, i_unit), "[Iz,Ix]", 1e-14);
    // For d = 4 the sum must be 3.75 on the diagonal and zero elsewhere. It adds up three matrix
    // products, hence the wider tolerance.
    const Matrix<complex> square =
        sum_of(sum_of(plain_product(x, x), plain_product(y, y)), plain_product(z, z));
    expect_matrix(square, unit_matrix(std::size_t(d), S * (S + 1)), "I^2", 1e-13);
    expect_matrix(spinop(d, '+'), sum_of(x, scaled(y, i_unit)), "I+", 1e-15);
    expect_matrix(spinop(d, '-'), sum_of(x, scaled(y, -i_unit)), "I-", 1e-15);
    expect_matrix(spinop(d, 'i'), unit_matrix(std::size_t(d)), "identity");
    // Row k belongs to the state m = S - k, highest first: 1, 0, -1 for d = 3. Half-integers are
    // exact in binary, so plain equality holds.
    for (int k = 0; k < d; k++) EXPECT_EQ(z(k, k).re, S - k);
    expect_matrix(spinop(d, 'x', false, -2.5), scaled(x, -2.5), "scaled", 1e-15);
  }
}

TEST(Spinop, Values) {
  // The raising element between m and m + 1 is sqrt(S(S+1) - m(m+1)); for S = 1 both elements give
  // sqrt(2).
  expect_matrix(spinop(3, '+'), sparse(3, 3, {{0, 1, std::sqrt(2.0)}, {1, 2, std::sqrt(2.0)}}),
                "2H +");
  expect_matrix(spinop(3, 'z'), sparse(3, 3, {{0, 0, 1.0}, {2, 2, -1.0}}), "2H z");
  // Only the raising element from m = -1/2 to +1/2 remains. For S = 5/2 these are rows 3 and 2,
  // and the element is sqrt(35/4 + 1/4) = 3.
  expect_matrix(spinop(6, 'c'), sparse(6, 6, {{2, 3, 3.0}}), "27Al c");
  // For S = 3/2 the element is sqrt(15/4 + 1/4) = 2, doubled by the scale.
  expect_matrix(spinop(4, 'c', false, 2.0), sparse(4, 4, {{1, 2, 4.0}}), "c of 3/2");
  // Restricted to the central transition: the fictitious spin-1/2.
  expect_matrix(spinop(6, 'x', true), sparse(2, 2, {{0, 1, 0.5}, {1, 0, 0.5}}), "27Al(c) x");
  // This 3 is the scale times a spin-1/2 element of 1; scaling the unrestricted element would give
  // 9.
  expect_matrix(spinop(6, 'c', true, 3.0), sparse(2, 2, {{0, 1, 3.0}}), "27Al(c) c");
  expect_matrix(spinop(1, 'i'), unit_matrix(1), "spin 0");
}

TEST(Spinop, SpinHalfTable) {
  struct Case {
    char letter;
    Matrix<complex> expected;
  };
  const complex h(0.0, 0.5);
  const Case cases[] = {
      {'i', unit_matrix(2)},
      {'a', sparse(2, 2, {{0, 0, 1.0}})},
      {'b', sparse(2, 2, {{1, 1, 1.0}})},
      {'x', sparse(2, 2, {{0, 1, 0.5}, {1, 0, 0.5}})},
      {'y', sparse(2, 2, {{0, 1, -h}, {1, 0, h}})},
      {'z', sparse(2, 2, {{0, 0, 0.5}, {1, 1, -0.5}})},
      {'+', sparse(2, 2, {{0, 1, 1.0}})},
      {'c', sparse(2, 2, {{0, 1, 1.0}})},
      {'-', sparse(2, 2, {{1, 0, 1.0}})},
  };
  for (const Case& c : cases) {
    const char name[2] = {c.letter, 0};
    expect_matrix(spinhalfop(c.letter), c.expected, name);
    // Upper case is accepted here, whereas spinop refuses 'X' for three states. The signs have no
    // upper case and are simply looked up again.
    expect_matrix(spinhalfop(static_cast<char>(std::toupper(c.letter))), c.expected, name);
    expect_matrix(spinop(2, c.letter), c.expected, name);
  }
  // Equal addresses show that both cases return a reference to one stored matrix.
  EXPECT_EQ(&spinhalfop('x'), &spinhalfop('X'));
}

TEST(Spinop, Refusals) {
  Matrix<complex> m;
  List<double> l;
  // Sizes 3 and 5 are integer spins, which have no pair of states at m = +1/2 and -1/2 and so no
  // central transition. State indices run from 0 to size - 1, so an index equal to the size is
  // already refused.
  expect_refusals({
      {"2x2 letter", [] { spinhalfop('q'); }, "Invalid parameter",
       "spinhalfop: invalid operator type"},
      {"central odd", [&] { spinop(m, 3, 'x', true); }, "Invalid parameter",
       "spinop: central transition restriction only valid for half-integer nuclei"},
      {"a of spin 1", [&] { spinop(m, 3, 'a'); }, "Invalid parameter", "spinop"},
      {"no states", [&] { spinop(m, 0, 'x'); }, "Invalid parameter", "spinop"},
      {"spin 0", [&] { spinop(m, 1, 'x'); }, "Failed", "Only operator for spin=0 is 'i'"},
      {"c of spin 1", [&] { spinop(m, 3, 'c'); }, "Failed",
       "'c' only valid for half-integer nuclei"},
      {"upper case", [&] { spinop(m, 3, 'X'); }, "Invalid parameter", "spinop: invalid operator"},
      {"zspinop size", [&] { zspinop(l, -1); }, "Invalid parameter", "zspinop"},
      {"zspinop central", [&] { zspinop(l, 5, true); }, "Invalid parameter",
       "zspinop: central transition restriction only valid for half-integer nuclei"},
      {"transition", [&] { single_transition(m, 3, 0, 3); }, "Bad index",
       "create single transition operator (requested element 3 when object has only 3 "
       "elements)"},
      {"diagonal transition", [&] { single_transition(l, 2, 2); }, "Bad index",
       "create single transition operator (requested element 2 when object has only 2 "
       "elements)"},
      {"squeeze", [] { squeezeST(0, 2); }, "Invalid parameter",
       "squeezeST: invalid spin-1/2 single transition operator"},
  });
}

TEST(Spinop, DiagonalsAndTransitions) {
  EXPECT_EQ(values_of(zspinop(4, false, 2.0)), (std::vector<double>{3.0, 1.0, -1.0, -3.0}));
  EXPECT_EQ(values_of(zspinop(6, true, 1.0)), (std::vector<double>{0.5, -0.5}));
  EXPECT_EQ(values_of(zspinop(2)), (std::vector<double>{0.5, -0.5}));
  Matrix<complex> st;
  // Row 2, column 0, then the scale. The list form below takes one state index, since it can only
  // hold a diagonal.
  single_transition(st, 3, 2, 0, 0.5);
  expect_matrix(st, sparse(3, 3, {{2, 0, 0.5}}), "transition");
  List<double> d;
  single_transition(d, 3, 1, 2.0);
  EXPECT_EQ(values_of(d), (std::vector<double>{0.0, 2.0, 0.0}));
  EXPECT_EQ(squeezeST(0, 0), 'a');
  EXPECT_EQ(squeezeST(0, 1), '+');
  EXPECT_EQ(squeezeST(1, 0), '-');
  EXPECT_EQ(squeezeST(1, 1), 'b');
}

}  // namespace spinop_test
}  // namespace korvex
