// The text of cycled sequence lists: for each text the rows, phases, phase sub-identifiers and
// declared dimension size of the list it makes, or its exact error, through the listing
// directive of pulseq_driver on fragments a, b, c, d, xy and xy16.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sim/pulseq/pulseq_testing.h"

namespace korvex {
namespace CycledSeqGrammar_test {

using pulseq_testing::Case;
using pulseq_testing::check;

// Par lines 9 to 22; the listings follow from line 23, after the variables they use.
const std::string fragments =
    "  delay 1\n  store e\n"
    "  pulse 1 50000 0\n  store a\n  pulse 1 50000 90\n  store b\n  delay 2\n  store c\n"
    "  delay 1\n  store d\n  pulse 1 50000 0\n  store xy\n  delay 1\n  store xy16\n";

// Tail of the "not found" errors, which list each fragment stored by the common lines. The names
// come sorted, not in store order: e is stored first but stands after d. A fragment added to the
// common lines has to be added here too.
const std::string defined = "Defined entries are: a b c d e xy xy16\n";

// One case: the listing lines and the output, error text and exit status they must give. Output
// and error can both be set, since listings ahead of a failing line have already printed.
struct Listing {
  const char* lines;  // the listing lines after the fragments
  std::vector<std::string> flags;
  const char* out;
  // Held as a std::string because at() and failed_at() build it at run time; a plain pointer into
  // their temporaries would dangle.
  std::string err;
  // 3 wherever an error is expected, else 0; "no list" is ordinary output and goes with 0.
  int status;
};

void check_listings(const std::vector<Listing>& listings) {
  std::vector<Case> cases;
  std::vector<std::string> pars;
  pars.reserve(listings.size());
  for (const Listing& l : listings) pars.push_back(fragments + l.lines);
  // A second loop, so that pointers into pars are taken only once it has stopped growing. pars and
  // listings both outlive the call of check().
  for (size_t i = 0; i < listings.size(); ++i) {
    const Listing& l = listings[i];
    cases.push_back({l.lines, "1H", pars[i].c_str(), "", l.flags, l.out, l.err.c_str(), l.status});
  }
  check(cases);
}

std::string at(const std::string& message) { return "At line 23 of run.in: " + message + "\n"; }

// The quoted rest is where parsing stopped: the whole text for an unclosed, empty or comma-ended
// list, but only the surplus after a complete one, as "b" for "a b" and ":" for "{a,b}:".
std::string failed_at(const std::string& rest) {
  return at("parsing of cycled sequence failed at: \"" + rest + "\"");
}

// Braces make one row per element, brackets one row of successive elements, so {a,[b,c]} has the
// rows a and b c. The numbers after "phases" are 100 plus the element's position counted through
// all rows, given only where the phase depends on an arrayed or fitted variable: [$q+a,b,c-$q]
// gives 100 and 102. An arrayed phase also sets the size: that list has one row but size 2, from
// the two values of q. Printing puts the phase first, so xy-90 comes back as -90+xy.
TEST(CycledSeqGrammar, RowsPhasesAndDimensions) {
  // Without smartprop sharing a single listing of a reads the same as with it; the difference
  // shows only when the text is listed twice, as in StoredAndSharedLists.
  const std::vector<std::string> unshared{"-disable:smartprop"};
  check_listings({
      {"  listing 0 a\n", unshared, "list 0 rows 1 dimension 0 size 0: | a@0 printed a phases\n", "", 0},
      {"  listing 0 [a]\n", {}, "list 0 rows 1 dimension 0 size 0: | a@0 printed a phases\n", "", 0},
      {"  listing 0 {a}\n", {}, "list 0 rows 1 dimension 0 size 0: | a@0 printed a phases\n", "", 0},
      {"  listing 0 {a,b,c}\n", {},
       "list 0 rows 3 dimension 0 size 3: | a@0 | b@0 | c@0 printed {a,b,c} phases\n", "", 0},
      {"  listing 0 {a,b}:1\n  listing 0 {a,b,c}:2\n", {},
       "list 0 rows 2 dimension 1 size 2: | a@0 | b@0 printed {a,b}:1 phases\n"
       "list 1 rows 3 dimension 2 size 3: | a@0 | b@0 | c@0 printed {a,b,c}:2 phases\n",
       "", 0},
      {"  listing 0 {a,b}:5\n", {}, "", at("dimension (5) out of range.  Maximum is 4"), 3},
      {"  listing 0 {a,[b,c]}:1\n", {},
       "list 0 rows 2 dimension 1 size 2: | a@0 | b@0 c@0 printed {a,[b,c]}:1 phases\n", "", 0},
      {"  variable q {30,90}\n  listing 0 {$q+a,[$q+b,$q+c]}:1\n", {},
       "list 0 rows 2 dimension 1 size 2: | a@30 | b@30 c@30 printed {30+a,[30+b,30+c]}:1 phases 100 101 102\n", "", 0},
      {"  variable q {30,90}\n  listing 0 [$q+a,b,c-$q]\n", {},
       "list 0 rows 1 dimension 0 size 2: | a@30 b@0 c@-30 printed [30+a,b,-30+c] phases 100 102\n", "", 0},
      {"  listing 0 xy-90\n", {}, "list 0 rows 1 dimension 0 size 0: | xy@-90 printed -90+xy phases\n", "", 0},
      {"  listing 0 xy+90\n", {}, "list 0 rows 1 dimension 0 size 0: | xy@90 printed 90+xy phases\n", "", 0},
      {"  listing 0 90+xy\n", {}, "list 0 rows 1 dimension 0 size 0: | xy@90 printed 90+xy phases\n", "", 0},
      {"  listing 0 xy + 90\n", {}, "list 0 rows 1 dimension 0 size 0: | xy@90 printed 90+xy phases\n", "", 0},
      {"  listing 0 90+xy16\n", {},
       "list 0 rows 1 dimension 0 size 0: | xy16@90 printed 90+xy16 phases\n", "", 0},
      {"  variable p 30\n  listing 0 [ (2*$p) + a , xy16 -$p ]\n", {},
       "list 0 rows 1 dimension 0 size 0: | a@60 xy16@-30 printed [60+a,-30+xy16] phases\n", "", 0},
  });
}

// The number after "listing" changes what is accepted. With 0 a text that is no list ends the run,
// while with 8 it prints "no list" and the run goes on. With 32 a phase that depends on a fitting
// variable is refused, with 512 one that depends on an arrayed variable; 0 takes both. A bare 10
// is looked up as a sequence name, not read as a phase.
TEST(CycledSeqGrammar, TextsThatAreNoList) {
  check_listings({
      {"  listing 0 [a,b,]\n", {}, "", failed_at("[a,b,]"), 3},
      {"  listing 0 {a,b,}\n", {}, "", failed_at("{a,b,}"), 3},
      {"  listing 0 {}\n", {}, "", failed_at("{}"), 3},
      {"  listing 0 []\n", {}, "", failed_at("[]"), 3},
      {"  listing 0 {a,b\n", {}, "", failed_at("{a,b"), 3},
      {"  listing 0 a b\n", {}, "", failed_at("b"), 3},
      {"  listing 0 {a,b}:\n", {}, "", failed_at(":"), 3},
      {"  listing 0 zz\n", {}, "", at("sequence zz not found") + defined, 3},
      {"  listing 0 10\n", {}, "", at("sequence 10 not found") + defined, 3},
      {"  listing 8 a)\n  listing 8 zz\n  listing 8 10\n  listing 8 [a,zz]\n", {},
       "no list\nno list\nno list\nno list\n", "", 0},
      {"  variable f 10V5\n  listing 0 [a,$f+b]\n  listing 32 [a,$f+b]\n", {},
       "list 0 rows 1 dimension 0 size 0: | a@0 b@10 printed [a,10+b] phases 101\n",
       "At line 25 of run.in: Dependency on fitting variable not permitted in this context\n", 3},
      {"  variable q {30,90}\n  listing 512 [a,$q+b]\n", {}, "",
       "At line 24 of run.in: Dependency on arrayed variable not permitted in this context\n", 3},
  });
}

// The number after "list" tells lists apart: a repeated 0 means the same list came back, a 1 that
// another was made. Equal text shares one list unless smartprop is disabled.
TEST(CycledSeqGrammar, StoredAndSharedLists) {
  check_listings({
      // A stored list is found by its name, before any parse.
      {"  store L [a,b]\n  listing 0 L\n  listing 0 L\n", {},
       "list 0 rows 1 dimension 0 size 0: | a@0 b@0 printed L phases\n"
       "list 0 rows 1 dimension 0 size 0: | a@0 b@0 printed L phases\n",
       "", 0},
      {"  listing 0 a\n  listing 0 a\n", {},
       "list 0 rows 1 dimension 0 size 0: | a@0 printed a phases\n"
       "list 0 rows 1 dimension 0 size 0: | a@0 printed a phases\n",
       "", 0},
      {"  listing 0 a\n  listing 0 a\n", {"-disable:smartprop"},
       "list 0 rows 1 dimension 0 size 0: | a@0 printed a phases\n"
       "list 1 rows 1 dimension 0 size 0: | a@0 printed a phases\n",
       "", 0},
      // A list stored under a second name leaves the fragment's shared list its name.
      {"  listing 0 a\n  store A a\n  listing 0 A\n  listing 0 a\n", {},
       "list 0 rows 1 dimension 0 size 0: | a@0 printed a phases\n"
       "list 1 rows 1 dimension 0 size 0: | a@0 printed A phases\n"
       "list 0 rows 1 dimension 0 size 0: | a@0 printed a phases\n",
       "", 0},
      // Text that is no list stores a fragment with that synchronisation time.
      {"  delay 10\n  store g 10\n  listing 0 g\n", {},
       "list 0 rows 1 dimension 0 size 0: | g@0 printed g phases\n", "", 0},
  });
}

}  // namespace CycledSeqGrammar_test
}  // namespace korvex
