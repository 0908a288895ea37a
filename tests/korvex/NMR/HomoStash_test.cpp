// The periodic spectra's stash: its initial state, the clear that keeps one-state lists,
// and the four store queries built on it.
#include "korvex/NMR/HomoStash"

#include <gtest/gtest.h>

#include "korvex/NMR/SwapStore"

namespace korvex::homostash_test {
namespace HomoStash_test {

TEST(HomoStash, Construction) {
  const HomoStash stash;
  EXPECT_FALSE(stash.isset());
  EXPECT_EQ(stash.transform.type(), 0u);
  EXPECT_EQ(stash.frequencies.size(), 96u);
  EXPECT_EQ(stash.dimension(), 1u);
}

// clear empties a matrix (3) or a table (4); a list (2) and an unset stash stay.
TEST(HomoStash, ConditionalClear) {
  struct Case {
    const char* name;
    std::size_t tag;
    bool kept;
  };
  constexpr Case cases[] = {
      {"unset", 0, true},   {"single", 1, true}, {"list", 2, true},
      {"matrix", 3, false}, {"table", 4, false}, {"4-D table", 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HomoStash stash;
    switch (c.tag) {
      case 1:
        stash.transform.set<1>() = complex(2.0);
        break;
      case 2:
        stash.transform.create(3);
        break;
      case 3:
        stash.transform.create(2, 2);
        break;
      case 4:
        stash.transform.create(4, 3, 3);
        break;
      case 5:
        stash.transform.create(1, 2, 2, 2);
        break;
    }
    stash.clear();
    EXPECT_EQ(stash.transform.type(), c.kept ? c.tag : 0u);
    if (c.tag == 2) {
      EXPECT_EQ(stash.transform.get<2>().size(), 3u);
    }
    EXPECT_EQ(stash.frequencies.size(), 96u);
  }
}

TEST(HomoStash, StoreQueries) {
  SwapStore<HomoStash> store;
  EXPECT_TRUE(store.empty());
  store.select('r').transform.create(8, 3, 3);  // 8 steps of a 3-state block
  EXPECT_TRUE(store.empty());
  store.select('c').transform.create(8);  // one state: one phase factor per step
  EXPECT_FALSE(store.empty());
  EXPECT_TRUE(store.isvector());
  EXPECT_EQ(store.row_dimension(), 3u);
  EXPECT_EQ(store.col_dimension(), 1u);
  store.select('c').transform.create(8, 5, 5);
  EXPECT_FALSE(store.isvector());
  EXPECT_EQ(store.col_dimension(), 5u);
  // Releasing the column side: the row goes on with the column's table, the column gets
  // the row's stash, emptied.
  store.swap('C');
  EXPECT_EQ(store.row_dimension(), 5u);
  EXPECT_EQ(store.col().transform.type(), 0u);
  EXPECT_TRUE(store.empty());
  store.select() = HomoStash();
  EXPECT_TRUE(store.empty());
  EXPECT_FALSE(store.isvector());
}

}  // namespace HomoStash_test
}  // namespace korvex::homostash_test
