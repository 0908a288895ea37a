// The two-sided store: every transition between the states S, X and D with what it empties
// and returns, the refusals and their order, the altered flag, and the propagator stash.
#include "korvex/NMR/SwapStore"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "korvex/Exceptions"
#include "../list_testing.h"

namespace korvex::swapstore_test {
namespace SwapStore_test {

using testing::expect_refusals;

// 0 = empty.
struct Stash {
  // The least a stash needs for these tests: a value to follow from place to place and a clear()
  // that the store can call to empty it.
  int value = 0;
  void clear() { value = 0; }
};

// The store with its stashes and selectors within reach.
struct Store : SwapStore<Stash> {
  // S has the row in the first stash and the column in the second, X has them exchanged, and D
  // uses the first stash for both sides.
  enum State { S, X, D };
  // Writes the selectors and contents directly, without going through select or swap, so the
  // altered flag keeps its initial false and each test sees only what its own operation did to it.
  Store(State state, int first, int second) {
    row_first_ = state != X;
    col_first_ = state != S;
    first_.value = first;
    second_.value = second;
  }
  // Equal selectors mean that both sides use the same stash; otherwise the row selector alone
  // tells S from X.
  State state() const { return row_first_ == col_first_ ? D : row_first_ ? S : X; }
};

const char* state_name(Store::State s) { return s == Store::S ? "S" : s == Store::X ? "X" : "D"; }

// Says which stash the returned pointer must address; nothing stands for a null pointer.
enum class Returns { nothing, first, second };

// One row of the transition table: an operation, the states before and after, and everything
// observable afterwards.
struct Transition {
  const char* operation;
  std::function<Stash*(Store&)> run;
  Store::State from, to;
  int first, second;  // contents after, from first = 1, second = 2
  Returns returns;
  bool alters;
};

// Lets operations without a useful return value share the signature of those that return a stash,
// by way of a comma expression.
Stash* none(Store&) { return nullptr; }

// From D, S and X with the first stash holding 1 and the second 2.
TEST(SwapStore, Transitions) {
  using enum Store::State;
  // Each of these takes a letter and returns a callable holding its own copy of it, so the table
  // entries remain valid after the helper has returned.
  auto set = [](char c) { return [c](Store& s) { return &s.select(c); }; };
  auto swap = [](char c) { return [c](Store& s) { return s.swap(c), none(s); }; };
  auto clear = [](char c) { return [c](Store& s) { return s.clear(c), none(s); }; };
  auto copy = [](char c) { return [c](Store& s) { return s.copy(c), none(s); }; };
  auto get = [](char c) { return [c](Store& s) { return &s.get(c); }; };
  auto diagonal = [](Store& s) { return &s.select(); };
  // swap() also returns a bool, which is dropped here and checked in the next test.
  auto swap_sides = [](Store& s) { return s.swap(), none(s); };
  auto clear_all = [](Store& s) { return s.clear(), none(s); };
  // select with a letter splits D into S, keeping the chosen side's stash and emptying the other;
  // from S and X it empties nothing. select() goes to D and keeps the first stash, even from X.
  // swap with a letter exchanges the sides and empties the named one: from S, swap('C') reaches X,
  // where the row holds the old column's 2 and the column's first stash is 0. copy names its
  // destination: in S, copy('C') puts the row's 1 into the column, and it is the one changing
  // operation that leaves the altered flag alone.
  const Transition cases[] = {
      {"set R", set('R'), D, S, 1, 0, Returns::first, true},
      {"set R", set('R'), S, S, 1, 2, Returns::first, true},
      {"set R", set('R'), X, X, 1, 2, Returns::second, true},
      {"set r", set('r'), X, X, 1, 2, Returns::second, true},
      {"set C", set('C'), D, S, 0, 2, Returns::second, true},
      {"set C", set('C'), S, S, 1, 2, Returns::second, true},
      {"set C", set('C'), X, X, 1, 2, Returns::first, true},
      {"set c", set('c'), D, S, 0, 2, Returns::second, true},
      {"set_diagonal", diagonal, D, D, 1, 0, Returns::first, true},
      {"set_diagonal", diagonal, S, D, 1, 0, Returns::first, true},
      {"set_diagonal", diagonal, X, D, 1, 0, Returns::first, true},
      {"swap R", swap('R'), D, X, 1, 0, Returns::nothing, true},
      {"swap R", swap('R'), S, X, 1, 0, Returns::nothing, true},
      {"swap R", swap('R'), X, S, 0, 2, Returns::nothing, true},
      {"swap r", swap('r'), S, X, 1, 0, Returns::nothing, true},
      {"swap C", swap('C'), D, S, 1, 0, Returns::nothing, true},
      {"swap C", swap('C'), S, X, 0, 2, Returns::nothing, true},
      {"swap C", swap('C'), X, S, 1, 0, Returns::nothing, true},
      {"swap c", swap('c'), D, S, 1, 0, Returns::nothing, true},
      {"clear R", clear('R'), S, S, 0, 2, Returns::nothing, true},
      {"clear R", clear('R'), X, X, 1, 0, Returns::nothing, true},
      {"clear C", clear('C'), S, S, 1, 0, Returns::nothing, true},
      {"clear c", clear('c'), X, X, 0, 2, Returns::nothing, true},
      {"copy C", copy('C'), S, S, 1, 1, Returns::nothing, false},
      {"copy C", copy('C'), X, X, 2, 2, Returns::nothing, false},
      {"copy R", copy('R'), S, S, 2, 2, Returns::nothing, false},
      {"copy R", copy('R'), X, X, 1, 1, Returns::nothing, false},
      {"get R", get('R'), S, S, 1, 2, Returns::first, false},
      {"get r", get('r'), X, X, 1, 2, Returns::second, false},
      {"get C", get('C'), S, S, 1, 2, Returns::second, false},
      {"get c", get('c'), X, X, 1, 2, Returns::first, false},
      {"swap()", swap_sides, S, X, 1, 2, Returns::nothing, true},
      {"swap()", swap_sides, X, S, 1, 2, Returns::nothing, true},
      {"clear()", clear_all, D, D, 0, 0, Returns::nothing, true},
      {"clear()", clear_all, S, S, 0, 0, Returns::nothing, true},
      {"clear()", clear_all, X, X, 0, 0, Returns::nothing, true},
  };
  for (const Transition& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " from " + state_name(c.from));
    // A new store per row keeps the cases independent. In D the second stash belongs to neither
    // side, but it still starts at 2, which shows whether an operation empties it.
    Store store(c.from, 1, 2);
    Stash* const got = c.run(store);
    // Comparing names makes a failure read as S, X or D instead of a number.
    EXPECT_STREQ(state_name(store.state()), state_name(c.to));
    EXPECT_EQ(store.first_stash().value, c.first);
    EXPECT_EQ(store.second_stash().value, c.second);
    // Identity of the stash is compared, not its value, since after a copy both hold the same
    // number.
    const Stash* expected = c.returns == Returns::first    ? &store.first_stash()
                            : c.returns == Returns::second ? &store.second_stash()
                                                           : nullptr;
    EXPECT_EQ(got, expected);
    EXPECT_EQ(store.isaltered(), c.alters);
    EXPECT_EQ(store.isdiagonal(), c.to == D);
  }
}

// The row and column stashes of each state, and swap()'s result.
TEST(SwapStore, SidesAndConstruction) {
  // A default store is in state S and unaltered, with the row in the first stash.
  SwapStore<Stash> store;
  EXPECT_TRUE(store.row_first());
  EXPECT_FALSE(store.col_first());
  EXPECT_FALSE(store.isaltered());
  EXPECT_FALSE(store.isdiagonal());
  EXPECT_EQ(&store.row(), &store.first_stash());
  EXPECT_EQ(&store.col(), &store.second_stash());
  // The result is the new value of row_first: false after the first exchange, true after the
  // second.
  EXPECT_FALSE(store.swap());
  EXPECT_EQ(&store.row(), &store.second_stash());
  EXPECT_TRUE(store.swap());
  EXPECT_EQ(&store.row(), &store.first_stash());
  // Two swaps restore the arrangement but not the flag, which records that something was done and
  // stays set until clear_altered.
  EXPECT_TRUE(store.isaltered());
  store.clear_altered();
  EXPECT_FALSE(store.isaltered());
  store.check_unaltered();
  // Going diagonal makes both sides the same object and sets the flag again, so the check that
  // passed just above must now throw.
  store.select();
  EXPECT_EQ(&store.row(), &store.col());
  try {
    store.check_unaltered();
    ADD_FAILURE() << "nothing thrown";
  } catch (const Failed& exc) {
    EXPECT_STREQ(exc.message(), "Object has been altered during operation!");
  }
  // Clearing empty stashes still counts as a change.
  SwapStore<Stash> fresh;
  // The flag does not depend on whether any contents were lost.
  fresh.clear();
  EXPECT_TRUE(fresh.isaltered());
  // A store is copied member by member.
  Store split(Store::X, 7, 8);
  const Store copied(split);
  EXPECT_EQ(copied.state(), Store::X);
  // In X the row is the second stash, so 8 belongs to the row and 7 to the column; the copy must
  // carry the selectors along with the contents.
  EXPECT_EQ(copied.row().value, 8);
  EXPECT_EQ(copied.col().value, 7);
}

// Each refusal leaves the selectors, the contents and the altered flag as they were; the
// diagonal test comes before the letter test.
TEST(SwapStore, Refusals) {
  using enum Store::State;
  // The callable returns nothing here, because only the exception and the untouched store matter.
  struct Case {
    const char* name;
    Store::State state;
    std::function<void(Store&)> run;
    const char* kind;
    const char* message;
  };
  const char* letter = "Must be one of r,R,c,R";
  const char* diagonal = "Object being used for diagonal blocks";
  // A wrong letter in state D separates the two tests. get and clear report the diagonal use
  // first, while select and swap are allowed from D and so complain about the letter. copy has
  // messages of its own and accepts upper case only: 'r' and 'c' are refused although the other
  // operations take them.
  const Case cases[] = {
      {"set x", S, [](Store& s) { s.select('x'); }, "Invalid parameter", letter},
      {"set x, diagonal", D, [](Store& s) { s.select('M'); }, "Invalid parameter", letter},
      {"swap x", X, [](Store& s) { s.swap('x'); }, "Invalid parameter", letter},
      {"swap x, diagonal", D, [](Store& s) { s.swap('x'); }, "Invalid parameter", letter},
      {"get x", S, [](Store& s) { s.get('x'); }, "Invalid parameter", letter},
      {"clear x", S, [](Store& s) { s.clear('x'); }, "Invalid parameter", letter},
      {"get R, diagonal", D, [](Store& s) { s.get('R'); }, "Failed", diagonal},
      {"get x, diagonal", D, [](Store& s) { s.get('x'); }, "Failed", diagonal},
      {"clear C, diagonal", D, [](Store& s) { s.clear('C'); }, "Failed", diagonal},
      {"clear R, diagonal", D, [](Store& s) { s.clear('R'); }, "Failed", diagonal},
      {"swap(), diagonal", D, [](Store& s) { s.swap(); }, "Failed", diagonal},
      {"copy C, diagonal", D, [](Store& s) { s.copy('C'); }, "Failed", "SwapStore::copy"},
      {"copy x, diagonal", D, [](Store& s) { s.copy('x'); }, "Failed", "SwapStore::copy"},
      {"copy r", S, [](Store& s) { s.copy('r'); }, "Invalid parameter", "SwapStore::copy"},
      {"copy c", X, [](Store& s) { s.copy('c'); }, "Invalid parameter", "SwapStore::copy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The distinct contents 1 and 2 reveal an exchange or a clearing that happened before the
    // throw.
    Store store(c.state, 1, 2);
    expect_refusals({{c.name, [&] { c.run(store); }, c.kind, c.message}});
    EXPECT_EQ(store.state(), c.state);
    EXPECT_EQ(store.first_stash().value, 1);
    EXPECT_EQ(store.second_stash().value, 2);
    EXPECT_FALSE(store.isaltered());
  }
}

// A propagator stash is emptied by releasing its matrix.
TEST(SwapStore, PropagatorStash) {
  // The same store with real matrices in place of the counting stash, so emptying has to work on a
  // type that owns storage.
  SwapStore<Matrix<complex>> store;
  // select returns a reference to the side's stash, so assigning to it fills that side in place.
  store.select('r') = Matrix<complex>(2, 2, complex(1.0));
  store.select('c') = Matrix<complex>(3, 3, complex(2.0));
  store.copy('R');
  // copy('R') overwrites the 2 x 2 row with the 3 x 3 column; the letter names the destination.
  EXPECT_EQ(store.row().rows(), 3u);
  // select() runs before the new matrix is stored: it empties the second stash, and the assignment
  // then replaces the first.
  store.select() = Matrix<complex>(1, 1, complex(3.0));
  EXPECT_TRUE(store.second_stash().empty());
  EXPECT_EQ(store.second_stash().rows(), 0u);
  // Leaves the diagonal state with the column side emptied, so the 1 x 1 matrix stays behind as
  // the row's.
  store.swap('C');
  EXPECT_EQ(store.row()(0, 0), complex(3.0));
  EXPECT_TRUE(store.col().empty());
}

}  // namespace SwapStore_test
}  // namespace korvex::swapstore_test
