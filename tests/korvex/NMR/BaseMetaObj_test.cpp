// The meta-object base: matching sigma0 with the detection operator, the set-up refusals,
// and the block-pair walk counted through a calculator whose stashes record every load.
#include "korvex/NMR/BaseMetaObj"

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/NMR/BlockedOperator"
#include "korvex/NMR/nuclei"
#include "korvex/NMR/spin_system"
#include "../contents_testing.h"
#include "../list_testing.h"
#include "../stream_testing.h"

namespace korvex {
namespace BaseMetaObj_test {

using testing::Capture;
using testing::expect_refusals;
using testing::list_of;
using testing::printed;

// Looked up once here and passed to the generators below as the single nucleus they block by.
const std::size_t mo_H = labeltonuc("1H");

// The block of one load; mz -1 for an empty stash.
struct LoadStash {
  // Signed, so that -1 can mark an empty stash; block 0 is a real block and could not serve as the
  // marker.
  long mz = -1;
  long k = -1;
  void clear() { mz = k = -1; }
};

// Records every load as side letter, mz block and eigenvalue block ("R2/0") in a log
// shared by the copies of one prototype.
struct LoadCalculator : SwapStore<LoadStash> {
  // Not owned. Copying a calculator copies this pointer, so the vector must outlive every copy,
  // and it must be set before the first load, which dereferences it unchecked.
  std::vector<std::string>* log = nullptr;

  // 'M' takes the store's select() without a side, the diagonal form, while 'R' and 'C' select
  // their own stash. The log entry is made after the stash is chosen, so a refused selection
  // leaves no entry.
  void load(std::size_t mz, std::size_t k, char which) {
    LoadStash& stash = which == 'M' ? select() : select(which);
    stash.mz = static_cast<long>(mz);
    stash.k = static_cast<long>(k);
    log->push_back(which + std::to_string(mz) + "/" + std::to_string(k));
  }
};

// Only mz decides emptiness: mz 2 with k 0 gives "2/0", a cleared stash gives "-".
std::string stash_text(const LoadStash& s) {
  return s.mz < 0 ? "-" : std::to_string(s.mz) + "/" + std::to_string(s.k);
}

// "D 1/0" for a diagonal store, else "R 0/0 C 1/0" ("-" an empty stash).
std::string sides(const LoadCalculator& calc) {
  // The diagonal case is tested first because such a store has one block for both sides, which
  // row() is enough to read.
  if (calc.isdiagonal()) return "D " + stash_text(calc.row());
  return "R " + stash_text(calc.row()) + " C " + stash_text(calc.col());
}

// The propagator source: only its generator. The list form has set_block leave a list of
// propagators for set_U, and needs a period.
template <bool list_form>
struct Source {
  // Points at a generator owned elsewhere, the fixture or the test body, which has to outlive the
  // walk.
  const SpinOpGeneratorBase* gen;
  const SpinOpGeneratorBase& generator() const { return *gen; }
};

// A real generator whose block sizes are chosen: sizes[mz][k], as many eigenvalue blocks
// as a row has entries.
class SizedGenerator : public SpinOpGenerator {
 public:
  // The base is built as usual, then set() declares as many eigenvalue blocks as the first row has
  // entries, so the table needs at least one row and rows of equal length. {{1, 2, 1}, ...} gives
  // three. The number of mz blocks and the mz symmetry stay those of the base.
  SizedGenerator(const basespin_system& sys, int flags, std::vector<std::vector<std::size_t>> sizes)
      : SpinOpGenerator(sys, list_of<std::size_t>({mo_H}), flags), sizes_(std::move(sizes)) {
    set(nmz(), sizes_.front().size(), mzsymmetry());
  }
  // at() throws for an index outside the table, so a walk that strays past the chosen blocks fails
  // the test instead of reading stray memory.
  std::size_t size(std::size_t mz, std::size_t k) const override { return sizes_.at(mz).at(k); }

 private:
  std::vector<std::vector<std::size_t>> sizes_;
};

}  // namespace BaseMetaObj_test

// The specialisation has to sit in namespace korvex, beside the primary template, and ahead of
// Walk, which instantiates the base with these types. That is why the test namespace is closed and
// reopened around it.
template <bool list_form>
struct metaobj_hooks<BaseMetaObj_test::Source<list_form>, BaseMetaObj_test::LoadCalculator> {
  // With true the set-up refuses a period of zero, which the refusal cases below check for the
  // list form.
  static constexpr bool period_required = list_form;

  // The return value says whether the calculator is already loaded: true after a direct load,
  // false when the propagators were left in Us and set_U must finish the work. Both routes end in
  // calc.load, so they log alike.
  template <class Meta>
  static bool set_block(Meta& meta, BaseMetaObj_test::LoadCalculator& calc, std::size_t mz,
                        std::size_t k, char which) {
    if (!list_form) {
      calc.load(mz, k, which);
      return true;
    }
    // One propagator per observation. Each is a 1x1 matrix carrying its own block indices, mz as
    // real part and k as imaginary part, so block 2 with eigenvalue block 0 becomes 2+0i.
    meta.Us.create(static_cast<long>(meta.nobs));
    for (std::size_t i = 0; i < meta.Us.size(); i++)
      meta.Us(i).create(1, 1, complex(static_cast<double>(mz), static_cast<double>(k)));
    return false;
  }

  template <class Meta>
  static void set_U(Meta& meta, BaseMetaObj_test::LoadCalculator& calc, char which) {
    // Reading the last element checks that the list really has its full length; it needs nobs of
    // at least 1. Indices this small are exact in a double, so the casts below recover them
    // unchanged.
    const complex z = meta.Us(meta.Us.size() - 1)(0, 0);
    calc.load(static_cast<std::size_t>(z.re), static_cast<std::size_t>(z.im), which);
  }
};

namespace BaseMetaObj_test {

// The base with its walk and state within reach.
template <bool list_form = false>
struct Walk : BaseMetaObj<Source<list_form>, LoadCalculator, BlockedOperator> {
  using Base = BaseMetaObj<Source<list_form>, LoadCalculator, BlockedOperator>;
  using Base::blocking;
  using Base::col;
  using Base::eigblocks;
  using Base::eigoffset;
  using Base::folded;
  using Base::iterp;
  using Base::larmor;
  using Base::mzblocks;
  using Base::mzindex;
  using Base::next_pair;
  using Base::nobs;
  using Base::objs;
  using Base::pattern;
  using Base::period;
  using Base::row;
  using Base::set_HUs;
  using Base::shuffle;
  using Base::sigma0_mzblocks;
  using Base::usemzsym;
  using Base::Us;

  // Argument order differs from the base so that tests can leave off the tail. The defaults give
  // no detection operator, no output, four observations and a period of 1 ms, which the list form
  // accepts too.
  Walk(const LoadCalculator& proto, Source<list_form>& source, const BlockedOperator& sigma0,
       const BlockedOperator& detect = BlockedOperator(), int verbose = 0, int nobs = 4,
       double t1 = 0.0, double t2 = 1e-3)
      : Base(proto, source, nobs, sigma0, detect, t1, t2, verbose) {}

  // As the eigenvalue restriction leaves the object: block e only, one calculator.
  void restrict_to(std::size_t e) {
    // The remaining calculator is a copy of the first, log pointer included, and eigoffset makes
    // it stand for block e. After restrict_to(2), calculator 0 loads k = 2 and logs "R0/2".
    DynamicList<LoadCalculator> one(1, objs(0));
    objs.swap(one);
    eigoffset = e;
    eigblocks = 1;
  }
  // A new pattern walked from its start.
  void walk_pattern(const block_pattern& p) {
    // The member is assigned before the iterator is built from it; the other way round the walk
    // would follow the old pattern. row, col and the stores are left as they are, so a block
    // already loaded can still be reused.
    pattern = p;
    iterp.reset(new block_pattern::folding_iterator(pattern));
  }
  // The pairs of one pass, "(r,c)" with "h" when hermitian, "~" before a block that
  // stands for its mirror and " self" for a pair that is its own mirror pair.
  std::string pass() {
    // Only the iterator goes back to the start. Stores and indices stay from the previous pass, so
    // the loads of a pass depend on what ran before it.
    iterp->reset();
    std::string text;
    // Left unset, since it is read only after next_pair has returned true and filled it.
    bool hermitian;
    while (next_pair(hermitian))
      text += "(" + std::string(folded.row ? "~" : "") + std::to_string(row) + "," +
              (folded.col ? "~" : "") + std::to_string(col) + (hermitian ? "h" : "") +
              (folded.self ? " self)" : ")");
    return text;
  }
};

// Three protons: mz blocks of 1, 3, 3 and 1 states; 2 active under mz symmetry.
struct MetaObjFixture : ::testing::Test {
  // The members below depend on this order: the generators are built from the spin system and the
  // sources point at the generators. Three spins of two states give 8 = 1 + 3 + 3 + 1.
  const spin_system three{3, spin("1H")};
  const SpinOpGenerator gen{three, list_of<std::size_t>({mo_H}), 0};
  const SpinOpGenerator folded{three, list_of<std::size_t>({mo_H}),
                               SpinOpGeneratorBase::mzsymmetry_flag};
  Source<false> source{&gen};
  Source<true> list_source{&gen};
  Source<false> folded_source{&folded};
  std::vector<std::string> log;
  LoadCalculator proto;

  // Set before a test builds its Walk, so that the calculators copied from the prototype carry the
  // pointer.
  MetaObjFixture() { proto.log = &log; }
  // The operator of one spin, the first unless told otherwise, in the layout of the unfolded
  // generator; folded_op does the same for the generator with mz symmetry. Operator and source
  // must come from the same layout.
  BlockedOperator op(char letter, std::size_t spin = 0) const {
    return BlockedOperator(gen, operator_spec(spin, letter));
  }
  BlockedOperator folded_op(char letter) const {
    return BlockedOperator(folded, operator_spec(0, letter));
  }
  // Empties the log as it reads it, so each call reports just the loads since the last one. A bare
  // call discards those of the preparation.
  std::string loads() {
    std::string text;
    for (const std::string& s : log) text += (text.empty() ? "" : " ") + s;
    log.clear();
    return text;
  }
};

// Each case builds a walk from sigma0 and an optional detection operator, then reads the pattern
// the constructor settled on. Nothing needs to be stepped, because the matching is finished at
// construction.
TEST_F(MetaObjFixture, MatchesSigma0WithDetect) {
  struct Case {
    const char* name;
    char sigma0, detect;  // 0: no detection operator
    int coherence;
    bool hermitian;
    std::size_t blocks;
    // In the table this goes with the coherence: 'R' for +1, 'C' for -1, and 'M' for 0, including
    // the empty pattern.
    char blocking;
    const char* warning;
  };
  // With four mz blocks a coherence of +1 or -1 links 3 pairs and coherence 0 gives 4. A hermitian
  // 'x' holds both signs, and detection keeps the one opposite to its own: '-' leaves +1, '+'
  // leaves -1. Two operators of +1 share nothing, hence 0 blocks and the warning.
  const Case cases[] = {
      {"hermitian, detect -1", 'x', '-', 1, false, 3, 'R', ""},
      {"hermitian, detect +1", 'x', '+', -1, false, 3, 'C', ""},
      {"hermitian, hermitian detect", 'x', 'y', 1, true, 3, 'R', ""},
      {"hermitian, no detect", 'x', 0, 1, true, 3, 'R', ""},
      {"+1, no detect", '+', 0, 1, false, 3, 'R', ""},
      {"-1, no detect", '-', 0, -1, false, 3, 'C', ""},
      {"z, no detect", 'z', 0, 0, false, 4, 'M', ""},
      {"z, detect z", 'z', 'z', 0, false, 4, 'M', ""},
      {"+1, detect -1", '+', '-', 1, false, 3, 'R', ""},
      {"+1, detect +1", '+', '+', 0, false, 0, 'M',
       "Warning: sigma0 and detection operator do not overlap:\n"
       "Coherence: 1  Blocks: 3  Hermitian: No  Using mz symmetry: No\n"
       "Coherence: 1  Blocks: 3  Hermitian: No  Using mz symmetry: No\n"},
      {"-1, detect x", '-', 'x', -1, false, 3, 'C', ""},
      {"+1, detect x", '+', 'x', 1, false, 3, 'R', ""},
  };
  for (const Case& c : cases) {
    // The streams are captured before the walk is built, since the warning is written during
    // construction. Verbosity 1 must still leave std::cout empty.
    Capture err(std::cerr), out(std::cout);
    // Detection acts on another spin than sigma0, so what is matched is the block pattern and not
    // two equal operators.
    const BlockedOperator detect = c.detect ? op(c.detect, 1) : BlockedOperator();
    Walk<> w(proto, source, op(c.sigma0), detect, 1);
    EXPECT_EQ(w.pattern.coherence, c.coherence) << c.name;
    EXPECT_EQ(w.pattern.hermitian, c.hermitian) << c.name;
    EXPECT_EQ(w.pattern.blocks, c.blocks) << c.name;
    EXPECT_EQ(w.blocking, c.blocking) << c.name;
    EXPECT_EQ(err.text(), c.warning) << c.name;
    EXPECT_EQ(out.text(), "") << c.name;
    // This count is sigma0's own and not the matched one: it stays 3 for "+1, detect +1", where
    // the pattern has 0 blocks.
    EXPECT_EQ(w.sigma0_mzblocks, c.sigma0 == 'z' ? 4u : 3u) << c.name;
    // An empty pattern has no pair, and nothing is loaded.
    if (c.blocks == 0) {
      EXPECT_EQ(w.pass(), "") << c.name;
      EXPECT_EQ(loads(), "") << c.name;
    }
  }
  // The warning names sigma0's pattern first.
  Capture err(std::cerr);
  // Verbosity is at its default of 0 here, and the warning is written all the same.
  Walk<> w(proto, source, op('-'), op('-', 2));
  EXPECT_EQ(err.text(),
            "Warning: sigma0 and detection operator do not overlap:\n"
            "Coherence: -1  Blocks: 3  Hermitian: No  Using mz symmetry: No\n"
            "Coherence: -1  Blocks: 3  Hermitian: No  Using mz symmetry: No\n");
  EXPECT_EQ(printed(w.pattern), "Coherence: 0  Blocks: 0  Hermitian: No  Using mz symmetry: No\n");
}

// The state between construction and the first step, on which the first next_pair relies: no
// indices, no stashes, and counters at zero.
TEST_F(MetaObjFixture, StartsWithNothingLoaded) {
  Walk<> w(proto, source, op('+'), BlockedOperator(), 0, 7, 1.0, 3.5);
  // A marker instead of 0, because 0 is a real block and would make the first step believe that
  // block 0 is already loaded.
  EXPECT_EQ(w.row, Walk<>::no_block);
  EXPECT_EQ(w.col, Walk<>::no_block);
  EXPECT_EQ(w.mzindex, 0u);
  EXPECT_EQ(w.nobs, 7u);
  // 3.5 - 1.0 is exact in binary, so the comparison needs no tolerance.
  EXPECT_EQ(w.period, 2.5);
  EXPECT_EQ(w.larmor, 0.0);
  EXPECT_EQ(w.objs.size(), 1u);
  EXPECT_EQ(w.eigblocks, 1u);
  EXPECT_EQ(w.mzblocks, 4u);
  EXPECT_FALSE(w.usemzsym);
  EXPECT_FALSE(w.double_intensity());
  EXPECT_EQ(sides(w.objs(0)), "R - C -");

  // Under mz symmetry blocks 0 and 1 also stand for 3 and 2, so four blocks become two and the
  // intensity counts double.
  Walk<> f(proto, folded_source, folded_op('+'));
  EXPECT_EQ(f.mzblocks, 2u);
  EXPECT_TRUE(f.usemzsym);
  EXPECT_TRUE(f.double_intensity());
  EXPECT_EQ(f.sigma0_mzblocks, 2u);
}

TEST_F(MetaObjFixture, BlockStructureLineOnlyAboveVerboseOne) {
  // Levels 0 and 1 print nothing at construction; from 2 on the matched pattern is printed once,
  // here already narrowed to +1 by the detection operator.
  for (int verbose : {0, 1, 2, 3}) {
    Capture out(std::cout);
    Walk<> w(proto, source, op('x'), op('-', 1), verbose);
    EXPECT_EQ(out.text(), verbose > 1 ? "Block structure: Coherence: 1  Blocks: 3  Hermitian: No  "
                                        "Using mz symmetry: No\n"
                                      : "")
        << verbose;
  }
}

TEST_F(MetaObjFixture, SetUpRefusals) {
  const spin_system two(2, spin("1H"));
  const SpinOpGenerator other(two, list_of<std::size_t>({mo_H}), 0);
  const BlockedOperator two_spin(other, operator_spec(0, '+'));
  // Declares three eigenvalue blocks where the generator has one, leaving the mz layout alone, so
  // that the eigenvalue structure is the one thing that disagrees.
  BlockedOperator three_eig = op('+');
  three_eig.set(three_eig.nmz(), 3, false);
  const BlockedOperator empty;
  const BlockedOperator plus = op('+');
  // Returns the attempt as a callable to be run later. The numbers are captured by value because
  // they are parameters of this lambda and gone by then. The operators are reached by reference:
  // the named ones live in the test body, and the temporary op('z') lasts until the whole
  // expect_refusals statement ends.
  auto plain = [&](const BlockedOperator& s, const BlockedOperator& d, int nobs, double t1,
                   double t2) {
    return [&, nobs, t1, t2] { Walk<false> w(proto, source, s, d, 0, nobs, t1, t2); };
  };
  // The same for the list form, whose hook requires a period, so t1 = t2 is refused here but not
  // through plain.
  auto listed = [&](const BlockedOperator& s, int nobs, double t1, double t2) {
    return [&, nobs, t1, t2] { Walk<true> w(proto, list_source, s, empty, 0, nobs, t1, t2); };
  };
  // Cases with two faults pin the order of the checks: first nobs and t2 < t1, then the required
  // period, then an empty sigma0, then the eigenvalue structure, and the detection operator last.
  // Moving a check changes which message the caller sees.
  expect_refusals({
      {"nobs 0", plain(plus, empty, 0, 0.0, 1.0), "Invalid parameter", "MetaObj initialise"},
      {"nobs -1", plain(plus, empty, -1, 0.0, 1.0), "Invalid parameter", "MetaObj initialise"},
      {"t2 < t1", plain(plus, empty, 4, 1.0, 0.5), "Invalid parameter", "MetaObj initialise"},
      {"t2 < t1, period required", listed(plus, 4, 1.0, 0.5), "Invalid parameter",
       "MetaObj initialise"},
      {"nobs 0 before an empty sigma0", plain(empty, empty, 0, 0.0, 1.0), "Invalid parameter",
       "MetaObj initialise"},
      {"t2 = t1, period required", listed(plus, 4, 1.0, 1.0), "Invalid parameter",
       "MetaObj: period must be specified (and >0)"},
      {"period before an empty sigma0", listed(empty, 4, 1.0, 1.0), "Invalid parameter",
       "MetaObj: period must be specified (and >0)"},
      {"empty sigma0", plain(empty, empty, 4, 0.0, 1.0), "Undefined",
       "BaseMetaObj: initial matrix"},
      {"empty sigma0 with detect", plain(empty, plus, 4, 0.0, 1.0), "Undefined",
       "BaseMetaObj: initial matrix"},
      {"empty sigma0, period required", listed(empty, 4, 0.0, 1.0), "Undefined",
       "BaseMetaObj: initial matrix"},
      {"eigenvalue structure", plain(three_eig, empty, 4, 0.0, 1.0), "Mismatch",
       "MetaObj: Hamiltonian and sigma0 have different eigenvalue structure"},
      {"eigenvalue structure before detect", plain(three_eig, two_spin, 4, 0.0, 1.0), "Mismatch",
       "MetaObj: Hamiltonian and sigma0 have different eigenvalue structure"},
      {"detect of another layout", plain(plus, two_spin, 4, 0.0, 1.0), "Mismatch",
       "MetaObj: sigma0 / detect don't match"},
      {"detect of another block count", plain(plus, op('z'), 4, 0.0, 1.0), "Mismatch",
       "MetaObj: sigma0 / detect don't match"},
  });
  // A zero period is accepted where none is required.
  Walk<false> w(proto, source, plus, empty, 0, 4, 2.0, 2.0);
  EXPECT_EQ(w.period, 0.0);
  Walk<true> l(proto, list_source, plus, empty, 0, 4, 2.0, 2.5);
  EXPECT_EQ(l.period, 0.5);
}

// One step of the walk: the pair, the loads it made and the stores after it.
struct Step {
  // Written "(row,col)" without fold or hermitian marks, so these steps suit unfolded,
  // non-hermitian patterns.
  const char* pair;
  const char* loads;
  const char* sides;
};

// Expects a walk standing at its first pair and an empty log. For each step it checks indices,
// loads and stores, then makes one more call to see that the end of the walk changes nothing.
template <bool L>
void expect_steps(MetaObjFixture& f, Walk<L>& w, const char* name,
                  const std::vector<Step>& steps) {
  std::size_t count = 0;
  for (const Step& s : steps) {
    // Preset to the opposite of what is expected, so that the check fails if next_pair does not
    // write it.
    bool hermitian = true;
    ASSERT_TRUE(w.next_pair(hermitian)) << name << " step " << count;
    EXPECT_FALSE(hermitian) << name << " step " << count;
    EXPECT_EQ(w.mzindex, count) << name;
    const std::string pair = "(" + std::to_string(w.row) + "," + std::to_string(w.col) + ")";
    EXPECT_EQ(pair, s.pair) << name << " step " << count;
    EXPECT_EQ(f.loads(), s.loads) << name << " step " << count;
    EXPECT_EQ(sides(w.objs(0)), s.sides) << name << " step " << count;
    count++;
  }
  // The finished walk must return false without touching the indices, mzindex, the flag or the
  // log, hence the copies taken before the call.
  const std::size_t row = w.row, col = w.col, mzindex = w.mzindex;
  bool hermitian = true;
  EXPECT_FALSE(w.next_pair(hermitian)) << name;
  EXPECT_TRUE(hermitian) << name;
  EXPECT_EQ(w.row, row) << name;
  EXPECT_EQ(w.col, col) << name;
  EXPECT_EQ(w.mzindex, mzindex) << name;
  EXPECT_EQ(f.loads(), "") << name;
}

TEST_F(MetaObjFixture, WalkComputesEachBlockOnce) {
  {
    // From (0,1) to (1,2) the column block 1 becomes the row block and only block 2 is computed.
    // Three pairs thus cost 4 loads instead of 6.
    Walk<> w(proto, source, op('+'));
    expect_steps(*this, w, "+1",
                 {{"(0,1)", "R0/0 C1/0", "R 0/0 C 1/0"},
                  {"(1,2)", "C2/0", "R 1/0 C 2/0"},
                  {"(2,3)", "C3/0", "R 2/0 C 3/0"}});
  }
  {
    // The mirror case: the old row becomes the new column, so after the first pair only rows are
    // computed.
    Walk<> w(proto, source, op('-'));
    expect_steps(*this, w, "-1",
                 {{"(1,0)", "R1/0 C0/0", "R 1/0 C 0/0"},
                  {"(2,1)", "R2/0", "R 2/0 C 1/0"},
                  {"(3,2)", "R3/0", "R 3/0 C 2/0"}});
  }
  {
    // Going through Us and set_U must give the same loads in the same order as the direct form
    // above.
    Walk<true> w(proto, list_source, op('+'), BlockedOperator(), 0, 5);
    expect_steps(*this, w, "+1 through the list hook",
                 {{"(0,1)", "R0/0 C1/0", "R 0/0 C 1/0"},
                  {"(1,2)", "C2/0", "R 1/0 C 2/0"},
                  {"(2,3)", "C3/0", "R 2/0 C 3/0"}});
    // The length follows nobs, 5 here, and not the number of blocks or pairs.
    EXPECT_EQ(w.Us.size(), 5u);
  }
  {
    Walk<> w(proto, source, op('z'));
    expect_steps(*this, w, "coherence 0",
                 {{"(0,0)", "M0/0", "D 0/0"},
                  {"(1,1)", "M1/0", "D 1/0"},
                  {"(2,2)", "M2/0", "D 2/0"},
                  {"(3,3)", "M3/0", "D 3/0"}});
    // A diagonal pair is computed again, even for the block already loaded.
    w.iterp->reset();
    // Loads block 0 ahead of the pass, which starts with (0,0) and yet logs M0/0 a second time.
    w.set_HUs(0, 'M');
    EXPECT_EQ(loads(), "M0/0");
    EXPECT_EQ(w.pass(), "(0,0)(1,1)(2,2)(3,3)");
    EXPECT_EQ(loads(), "M0/0 M1/0 M2/0 M3/0");
  }
}

TEST_F(MetaObjFixture, StepReusesTheSharedSide) {
  // These receive the results of stepping the iterator directly. That skips a pair without
  // touching the stores; the values themselves are not used.
  std::size_t r, c, k;
  bool folded;
  {
    // (2,3) then (1,2): the row block becomes the column block; only block 1 is computed.
    Walk<> w(proto, source, op('+'));
    // Puts the stores in the state that pair (2,3) would leave, while the iterator still stands at
    // the start.
    w.set_HUs(2, 'R');
    w.set_HUs(3, 'C');
    EXPECT_EQ(loads(), "R2/0 C3/0");
    ASSERT_TRUE(w.iterp->next(r, c, k, folded));
    bool hermitian;
    ASSERT_TRUE(w.next_pair(hermitian));
    EXPECT_EQ(loads(), "R1/0");
    EXPECT_EQ(sides(w.objs(0)), "R 1/0 C 2/0");
    // mzindex follows the iterator, so it is 1 although next_pair has run only once.
    EXPECT_EQ(w.mzindex, 1u);
  }
  {
    // (0,1) then (2,3): nothing shared, the row first.
    Walk<> w(proto, source, op('+'));
    bool hermitian;
    ASSERT_TRUE(w.next_pair(hermitian));
    EXPECT_EQ(loads(), "R0/0 C1/0");
    // Skipping (1,2) leads from (0,1) straight to (2,3), which has no block in common with it, so
    // both sides are computed.
    ASSERT_TRUE(w.iterp->next(r, c, k, folded));
    ASSERT_TRUE(w.next_pair(hermitian));
    EXPECT_EQ(loads(), "R2/0 C3/0");
    EXPECT_EQ(sides(w.objs(0)), "R 2/0 C 3/0");
    EXPECT_EQ(w.mzindex, 2u);
  }
  {
    // Indices and stores outlive a pass: the first pair of the next pass reuses them.
    Walk<> w(proto, source, op('+'));
    EXPECT_EQ(w.pass(), "(0,1)(1,2)(2,3)");
    EXPECT_EQ(loads(), "R0/0 C1/0 C2/0 C3/0");
    // The stores hold blocks 2 and 3 by now and (0,1) needs neither, so the second pass makes the
    // same four loads.
    EXPECT_EQ(w.pass(), "(0,1)(1,2)(2,3)");
    EXPECT_EQ(loads(), "R0/0 C1/0 C2/0 C3/0");
  }
}

TEST_F(MetaObjFixture, FoldedPairsAndHermitianFlag) {
  struct Case {
    const char* name;
    char sigma0;
    const char* pairs;
    const char* loads;
  };
  // The mirror of block b is 3 - b, so the mirror pair of (0,1) is (2,3), which is not visited. In
  // (1,2) the column 2 becomes ~1; row and column are then the same block, and a single diagonal
  // load M1/0 serves both.
  const Case cases[] = {
      // The pair (1,2) is its own mirror: block 2 stands for block 1, its states reversed.
      {"+1", '+', "(0,1)(1,~1 self)", "R0/0 C1/0 M1/0"},
      {"-1", '-', "(1,0)(~1,1 self)", "R1/0 C0/0 M1/0"},
      {"x", 'x', "(0,1h)(1,~1h self)", "R0/0 C1/0 M1/0"},
      {"z", 'z', "(0,0)(1,1)", "M0/0 M1/0"},
  };
  for (const Case& c : cases) {
    Walk<> w(proto, folded_source, folded_op(c.sigma0));
    EXPECT_EQ(w.pass(), c.pairs) << c.name;
    EXPECT_EQ(loads(), c.loads) << c.name;
  }
  // Again: (0,1) shares block 1 with the folded (1,1) before it.
  Walk<> w(proto, folded_source, folded_op('+'));
  // Leaves block 1 in a diagonal store. The next pass then takes column 1 from it and computes
  // just row 0, whereas the diagonal pair after it is computed afresh.
  w.pass();
  loads();
  EXPECT_EQ(w.pass(), "(0,1)(1,~1 self)");
  EXPECT_EQ(loads(), "R0/0 M1/0");

  // Coherence 0 folded past the midpoint: hermitian only with the pattern.
  for (bool hermitian : {false, true}) {
    Walk<> z(proto, source, op('z'));
    // Works on a copy, since walk_pattern assigns the walk's own pattern.
    block_pattern p = z.pattern;
    p.midpoint = 2;
    p.hermitian = hermitian;
    z.walk_pattern(p);
    EXPECT_EQ(z.pass(), hermitian ? "(0,0h)(1,1h)(2,2h)(3,3h)" : "(0,0)(1,1)(2,2)(3,3)");
    EXPECT_EQ(loads(), "M0/0 M1/0 M2/0 M3/0");
  }
}

TEST_F(MetaObjFixture, EmptyBlockClearsOnlyItsSide) {
  // One eigenvalue block per row; mz block 1 is given no states at all.
  const SizedGenerator sized(three, 0, {{1}, {0}, {3}, {1}});
  Source<false> sized_source{&sized};
  // Verbosity 2 already prints at construction. That text goes here, so the inner capture sees
  // just the output of the one call it surrounds.
  Capture quiet(std::cout);
  Walk<> w(proto, sized_source, op('+'), BlockedOperator(), 2);
  w.set_HUs(0, 'R');
  w.set_HUs(2, 'C');
  EXPECT_EQ(loads(), "R0/0 C2/0");
  {
    Capture out(std::cout);
    // A block without states is reported as 0x0 but not loaded. The row stash is cleared, the
    // column keeps block 2, and the row index still moves to 1.
    w.set_HUs(1, 'R');
    EXPECT_EQ(out.text(), "mzeigH(R): 1\nk=0: 0x0\n");
  }
  EXPECT_EQ(loads(), "");
  EXPECT_EQ(sides(w.objs(0)), "R - C 2/0");
  EXPECT_EQ(w.row, 1u);
  w.set_HUs(3, 'R');
  w.set_HUs(1, 'C');
  EXPECT_EQ(loads(), "R3/0");
  EXPECT_EQ(sides(w.objs(0)), "R 3/0 C -");
  // As 'M' the empty block concerns both sides, so both stashes are cleared.
  w.set_HUs(1, 'M');
  EXPECT_EQ(sides(w.objs(0)), "R - C -");
  EXPECT_EQ(loads(), "");
}

// An empty block for one side of a diagonal store splits the store, leaving the side empty,
// where clearing that side alone is refused.
TEST_F(MetaObjFixture, EmptyBlockOnDiagonalStore) {
  const SizedGenerator sized(three, 0, {{1}, {0}, {3}, {1}});
  Source<false> sized_source{&sized};
  for (char which : {'R', 'C'}) {
    Walk<> w(proto, sized_source, op('+'));
    w.set_HUs(2, 'M');
    EXPECT_EQ(loads(), "M2/0");
    ASSERT_TRUE(w.objs(0).isdiagonal());
    // The refusal is tried on a copy, so the walk's own store is still untouched for the step that
    // follows.
    LoadCalculator copy = w.objs(0);
    expect_refusals({{"clear one side of a diagonal store", [&] { copy.clear(which); }, "Failed",
                      "Object being used for diagonal blocks"}});
    w.set_HUs(1, which);
    EXPECT_FALSE(w.objs(0).isdiagonal()) << which;
    EXPECT_EQ(sides(w.objs(0)), "R - C -") << which;
    EXPECT_TRUE(w.objs(0).isaltered()) << which;
    // After the split the opposite side can be loaded by itself, and the emptied side must stay
    // empty.
    w.set_HUs(3, which == 'R' ? 'C' : 'R');
    EXPECT_EQ(sides(w.objs(0)), which == 'R' ? "R - C 3/0" : "R 3/0 C -") << which;
    EXPECT_EQ(loads(), which == 'R' ? "C3/0" : "R3/0") << which;
  }
  // The same through the walk: (3,3) then (1,2), whose row block 1 is empty.
  Walk<> w(proto, sized_source, op('z'));
  // Leaves block 3 in a diagonal store before the pattern is exchanged, so the walk meets the
  // store in that form.
  w.set_HUs(3, 'M');
  EXPECT_EQ(loads(), "M3/0");
  w.walk_pattern(op('+').pattern());
  std::size_t r, c, k;
  bool folded, hermitian;
  // Skips (0,1), so the next pair is (1,2), which shares nothing with block 3; with row 1 empty,
  // C2/0 is the single load.
  ASSERT_TRUE(w.iterp->next(r, c, k, folded));
  ASSERT_TRUE(w.next_pair(hermitian));
  EXPECT_EQ(loads(), "C2/0");
  EXPECT_EQ(sides(w.objs(0)), "R - C 2/0");
}

TEST_F(MetaObjFixture, PartnerCopiesTheOtherSide) {
  Capture quiet(std::cout);
  for (char which : {'C', 'R'}) {
    const char other = which == 'C' ? 'R' : 'C';
    Walk<> w(proto, source, op('+'), BlockedOperator(), 2);
    // The real blocks are 0 to 3, so index 4, one past the last, is the request for the partner
    // used below.
    ASSERT_EQ(w.mzblocks, 4u);
    // The other side has to hold the last block, 3, for the partner request to be accepted. The
    // side being set gets block 0 first, so that a copy which did not happen would show.
    w.set_HUs(3, other);
    w.set_HUs(0, which);
    loads();
    Capture out(std::cout);
    // The stash is copied from the other side without a load, but the index records 4 and not 3,
    // which keeps the partner distinct from block 3 itself.
    w.set_HUs(4, which);
    EXPECT_EQ(out.text(), std::string("mzeigH(") + which + "): 4\nk=0: setting row=col\n");
    EXPECT_EQ(which == 'C' ? w.col : w.row, 4u);
    EXPECT_EQ(which == 'C' ? w.row : w.col, 3u);
    EXPECT_EQ(sides(w.objs(0)), "R 3/0 C 3/0") << which;
    EXPECT_EQ(loads(), "") << which;
  }

  // Refusals, each before anything changes.
  Walk<> u(proto, source, op('+'));
  // Row 3 beside column 2: a partner row would have to copy a column holding block 3, and this one
  // does not.
  u.set_HUs(3, 'R');
  u.set_HUs(2, 'C');
  loads();
  expect_refusals({
      {"partner as M", [&] { u.set_HUs(4, 'M'); }, "Internal error", "set_HUs"},
      {"partner R beside another column", [&] { u.set_HUs(4, 'R'); }, "Internal error", "set_HUs"},
      {"partner with a bad letter", [&] { u.set_HUs(4, 'X'); }, "Internal error", "set_HUs"},
      {"partner in lower case", [&] { u.set_HUs(4, 'c'); }, "Internal error", "set_HUs"},
      {"bad letter", [&] { u.set_HUs(1, 'X'); }, "Invalid parameter", "BaseMetaObj::set_HUs"},
      {"lower-case letter", [&] { u.set_HUs(1, 'r'); }, "Invalid parameter",
       "BaseMetaObj::set_HUs"},
      {"shuffle X", [&] { u.shuffle('X'); }, "Invalid parameter", "MetaPropagator::shuffle"},
      {"shuffle M", [&] { u.shuffle('M'); }, "Invalid parameter", "MetaPropagator::shuffle"},
  });
  // Indices, stashes and log are compared after the whole series, so a refusal that had changed
  // something halfway would show here.
  EXPECT_EQ(u.row, 3u);
  EXPECT_EQ(u.col, 2u);
  EXPECT_EQ(sides(u.objs(0)), "R 3/0 C 2/0");
  EXPECT_EQ(loads(), "");

  // A diagonal store has no other side to copy.
  Walk<> d(proto, source, op('+'));
  // The indices would allow the partner, but the store is diagonal, and the refusal comes from the
  // copy itself.
  d.set_HUs(3, 'M');
  expect_refusals({{"partner of a diagonal store", [&] { d.set_HUs(4, 'C'); }, "Failed",
                    "SwapStore::copy"}});
}

TEST_F(MetaObjFixture, EigenvalueBlocks) {
  // Rows are mz blocks, columns eigenvalue blocks. The 0 gives mz block 2 no states for k = 1,
  // while its neighbours stay populated.
  const SizedGenerator sized(three, 0, {{1, 2, 1}, {3, 3, 3}, {3, 0, 3}, {1, 1, 1}});
  Source<false> sized_source{&sized};
  BlockedOperator sigma0 = op('+');
  // sigma0 must declare the same three eigenvalue blocks as the generator, otherwise the set-up
  // refuses it.
  sigma0.set(sigma0.nmz(), 3, sigma0.mzsymmetry());
  {
    Walk<> w(proto, sized_source, sigma0);
    // One calculator per eigenvalue block, each with its own row and column stash.
    ASSERT_EQ(w.objs.size(), 3u);
    bool hermitian;
    ASSERT_TRUE(w.next_pair(hermitian));
    // Within one side k runs downwards, 2 to 0, and the row is finished before the column starts.
    EXPECT_EQ(loads(), "R0/2 R0/1 R0/0 C1/2 C1/1 C1/0");
    ASSERT_TRUE(w.next_pair(hermitian));
    // C2/1 is absent because that block has no states. Calculator 1 still takes its row from the
    // former column, so it ends as "R 1/1 C -".
    EXPECT_EQ(loads(), "C2/2 C2/0");
    EXPECT_EQ(sides(w.objs(1)), "R 1/1 C -");
    EXPECT_EQ(sides(w.objs(2)), "R 1/2 C 2/2");
  }
  Capture quiet(std::cout);
  Walk<> w(proto, sized_source, sigma0, BlockedOperator(), 2);
  // From here the single calculator at index 0 stands for k = 2; log and diagnostics must show the
  // true k and not the index.
  w.restrict_to(2);
  Capture out(std::cout);
  EXPECT_EQ(w.pass(), "(0,1)(1,2)(2,3)");
  EXPECT_EQ(loads(), "R0/2 C1/2 C2/2 C3/2");
  EXPECT_EQ(out.text(),
            "mzeigH(R): 0\nk=2: 1x1\nmzeigH(C): 1\nk=2: 3x3\nRow: 0  Col: 1  Hermitian: No\n"
            "mzeigH(C): 2\nk=2: 3x3\nRow: 1  Col: 2  Hermitian: No\n"
            "mzeigH(C): 3\nk=2: 1x1\nRow: 2  Col: 3  Hermitian: No\n");
}

TEST_F(MetaObjFixture, StepDiagnostics) {
  std::size_t r, c, k;
  bool folded, hermitian;
  for (int verbose : {1, 2}) {
    Capture out(std::cout);
    Walk<> w(proto, source, op('+'), BlockedOperator(), verbose);
    ASSERT_TRUE(w.next_pair(hermitian));
    // Skips (1,2), so that the second step shares nothing and prints both of its sides.
    ASSERT_TRUE(w.iterp->next(r, c, k, folded));
    ASSERT_TRUE(w.next_pair(hermitian));
    EXPECT_EQ(out.text(),
              verbose > 1
                  ? "Block structure: Coherence: 1  Blocks: 3  Hermitian: No  Using mz "
                    "symmetry: No\n"
                    "mzeigH(R): 0\nk=0: 1x1\nmzeigH(C): 1\nk=0: 3x3\n"
                    "Row: 0  Col: 1  Hermitian: No\n"
                    "mzeigH(R): 2\nk=0: 3x3\nmzeigH(C): 3\nk=0: 1x1\n"
                    "Row: 2  Col: 3  Hermitian: No\n"
                  : "")
        << verbose;
  }
  Capture out(std::cout);
  // The pair folded onto itself is printed as row 1 and column 1, without a mark for the mirror,
  // and its block is computed once as 'M'.
  Walk<> w(proto, folded_source, folded_op('x'), BlockedOperator(), 2);
  w.pass();
  EXPECT_EQ(out.text(),
            "Block structure: Coherence: 1  Blocks: 2  Hermitian: Yes  Using mz symmetry: Yes\n"
            "mzeigH(R): 0\nk=0: 1x1\nmzeigH(C): 1\nk=0: 3x3\nRow: 0  Col: 1  Hermitian: Yes\n"
            "mzeigH(M): 1\nk=0: 3x3\nRow: 1  Col: 1  Hermitian: Yes\n");
}

}  // namespace BaseMetaObj_test
}  // namespace korvex
