// Tokens, strings, flags, integers and item lists of the current line.
#include "sim/input/Tokens.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "sim/input/InputError.h"
#include "sim/input/ProgramServices.h"

namespace tokens_test {

// Input errors throw Failed with their message while this lives.
struct ThrowingErrors {
  ThrowingErrors() { interactive_optimisation = true; }
  // Sets false and not the earlier value, so these guards must not be nested: the end of the inner
  // one would end the throwing for the outer one too.
  ~ThrowingErrors() { interactive_optimisation = false; }
};

// The tokens of a line, or the error message that ends it.
std::string tokens_of(const char* line) {
  ThrowingErrors throwing;
  // A writable copy with its terminator, since the parser works on a char pointer and the line
  // here is const.
  std::vector<char> buffer(line, line + std::strlen(line) + 1);
  parser_setline(buffer.data());
  std::string result;
  try {
    while (parser_haveargument()) result += std::string("[") + parse_token(0) + "]";
  } catch (const korvex::Failed& exc) {
    // Appended to the tokens already read, so a table entry can show how far the line got before
    // the error.
    result += std::string("error: ") + exc.message();
  }
  return result;
}

// Blanks end a token except inside quotes or groups, and a group may sit within a word: f(a b)g is
// one token. Single and back quotes stay in the token while double quotes are removed. An unclosed
// single quote is an ordinary character, but an unclosed bracket or bar is an error.
TEST(Tokens, BlankSeparatedTokensKeepQuotesAndGroups) {
  struct Case {
    const char* line;
    const char* tokens;
  };
  const Case cases[] = {
      {"a  b\tc", "[a][b][c]"},
      {"'a b' `c d`", "['a b'][`c d`]"},
      {"(1, (2)) [x y] {3 4} |5 6|", "[(1, (2))][[x y]][{3 4}][|5 6|]"},
      {"f(a b)g h", "[f(a b)g][h]"},
      {"{'a }' b}", "[{'a }' b}]"},
      {"'unclosed quote ends at blank", "['unclosed][quote][ends][at][blank]"},
      {"'it\\'s here' x", "['it\\'s here'][x]"},
      {"\"word\" plain", "[word][plain]"},
      {"(a 'b c", "error: unterminated quote: missing trailing )"},
      {"{1 2", "error: unterminated quote: missing trailing }"},
      {"|1 2", "error: unterminated quote: missing trailing |"},
      {"a)", "error: Unexpected closing parenthesis ()) when parsing a)"},
      {"(a]b", "error: Unexpected closing parenthesis (]). Expecting ) when parsing (a]b"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens_of(c.line), c.tokens) << c.line;
}

TEST(Tokens, SearchWithSeparator) {
  ThrowingErrors throwing;
  char text[] = "a, (b, c), d";
  char* start = text;
  char* end = token_search(start, ',', false);
  EXPECT_EQ(end - text, 1);
  // Starts at the opening bracket. The comma between b and c lies inside the group and is passed
  // over, so the search ends at the one behind the closing bracket.
  start = text + 3;
  end = token_search(start, ',', false);
  EXPECT_EQ(std::string(start, end), "(b, c)");
  // A closing bracket can itself be the separator: the pair around y is skipped as a group and the
  // last, unpaired one ends the search.
  char closing[] = "x (y) z)";
  start = closing;
  end = token_search(start, ')', false);
  EXPECT_EQ(std::string(start, end), "x (y) z");
  char none[] = "abc";
  start = none;
  // The last argument allows the separator to be missing, which gives null instead of an error. A
  // closing bracket may not be optional in this way, and asking for it is an internal error.
  EXPECT_EQ(token_search(start, ':', true), nullptr);
  EXPECT_THROW(token_search(start, ')', true), korvex::InternalError);
  try {
    token_search(start, ':', false);
    ADD_FAILURE() << "no error";
  } catch (const korvex::Failed& exc) {
    EXPECT_STREQ(exc.message(), "Failed to find expected :");
  }
}

TEST(Tokens, MatchingBracket) {
  EXPECT_EQ(matchingbracket('('), ')');
  EXPECT_EQ(matchingbracket('['), ']');
  EXPECT_EQ(matchingbracket('{'), '}');
  // Quotes and bars close themselves. Closing brackets and letters open nothing, so passing one is
  // a mistake of the caller and not of the input.
  for (const char c : {'\'', '"', '`', '|'}) EXPECT_EQ(matchingbracket(c), c);
  for (const char c : {')', ']', '}', 'a'}) EXPECT_THROW(matchingbracket(c), korvex::InternalError);
}

TEST(Tokens, RemoveEnclosing) {
  ThrowingErrors throwing;
  char quoted[] = "'a b'";
  // A separate pointer, because remove_enclosing changes the pointer it is given and an array name
  // cannot be changed. Without the opener in front it returns false and leaves the text alone;
  // with an opener but no closer at the end it is an error.
  char* text = quoted;
  EXPECT_TRUE(remove_enclosing(text, '\''));
  EXPECT_STREQ(text, "a b");
  char empty[] = "''";
  text = empty;
  EXPECT_TRUE(remove_enclosing(text, '\''));
  EXPECT_STREQ(text, "");
  char plain[] = "abc";
  text = plain;
  EXPECT_FALSE(remove_enclosing(text, '\''));
  EXPECT_STREQ(text, "abc");
  // a lone quote is its own opener only, never its closer
  for (const char* bad : {"'", "'abc", "(abc"}) {
    std::vector<char> buffer(bad, bad + std::strlen(bad) + 1);
    text = buffer.data();
    const char opener = bad[0];
    try {
      remove_enclosing(text, opener);
      ADD_FAILURE() << bad;
    } catch (const korvex::Failed& exc) {
      EXPECT_EQ(exc.message(), std::string("Failed to find matching ") + matchingbracket(opener)) << bad;
    }
  }
}

// A flag is a dash followed by letters and underscores up to the next blank, or a dash at the very
// end of the line. Digits and further dashes rule it out, so negative numbers such as -5 are not
// taken for flags.
TEST(Tokens, FlagWords) {
  struct Case {
    const char* text;
    bool flag;
  };
  const Case cases[] = {{"-", true},       {"-abc", true},   {"-a_b rest", true}, {"-5", false},
                        {"-a-b", false},   {"- x", false},   {"abc", false},      {"-a1", false},
                        {"-abc\tx", true}, {"--a", false}};
  for (const Case& c : cases) EXPECT_EQ(isflag(c.text), c.flag) << c.text;

  char line[] = "-5 rest";
  parser_setline(line);
  EXPECT_FALSE(parser_nextisargument());
  // A dash followed by a blank is an argument and no flag. A dash that ends the line counts as
  // both.
  char dash[] = "- rest";
  parser_setline(dash);
  EXPECT_TRUE(parser_nextisargument());
  EXPECT_FALSE(parser_nextisflag());
  char lone[] = "-";
  parser_setline(lone);
  EXPECT_TRUE(parser_nextisargument());
  EXPECT_TRUE(parser_nextisflag());
}

// With true every word counts; with false the flags -b and -e_f are left out, but -5 is not a flag
// and stays in, which gives 3. Counting must not consume the line.
TEST(Tokens, CountArgumentsLeavesTheCursor) {
  char line[] = "a -b 'c d' -e_f -5";
  parser_setline(line);
  EXPECT_EQ(parser_countarguments(true), 5u);
  EXPECT_EQ(parser_countarguments(false), 3u);
  EXPECT_STREQ(parser_restofline(), "a -b 'c d' -e_f -5");
  parser_setline(nullptr);
  EXPECT_EQ(parser_countarguments(true), 0u);
}

TEST(Tokens, ParseFlags) {
  ThrowingErrors throwing;
  const flag_table table{{"alpha", 1}, {"beta", 2}, {"both", 3}};
  char line[] = "-alpha -beta word -beta";
  parser_setline(line);
  // The values of the flags are combined, 1 | 2 = 3, and the default 7 is ignored once a flag is
  // present. Reading stops at the first other word, so the second -beta is left on the line and is
  // not a repetition.
  EXPECT_EQ(parse_flags(table, 7), 3);
  EXPECT_STREQ(parser_restofline(), "word -beta");
  char none[] = "word";
  parser_setline(none);
  EXPECT_EQ(parse_flags(table, 7), 7);
  // The flag both has the value 3 and shares bit 1 with alpha, so it is refused although the names
  // differ.
  char overlap[] = "-alpha -both";
  parser_setline(overlap);
  try {
    parse_flags(table);
    ADD_FAILURE() << "overlapping flags accepted";
  } catch (const korvex::Failed& exc) {
    EXPECT_STREQ(exc.message(), "flag repeated or overlapping an earlier one: -both");
  }
  char two[] = "-alpha -beta";
  parser_setline(two);
  // The last argument admits a single flag, so two are refused even though their bits do not
  // overlap.
  EXPECT_THROW(parse_flags(table, 0, true), korvex::Failed);
  char unknown[] = "-gamma";
  parser_setline(unknown);
  EXPECT_THROW(parse_flags(table), korvex::Failed);

  std::ostringstream listing;
  print_flags(listing, table);
  EXPECT_EQ(listing.str(), "-alpha -beta -both");
  std::ostringstream masked;
  // The mask 2 keeps the flags that share a bit with it: beta (2) and both (3), but not alpha (1).
  print_flags(masked, table, 2);
  EXPECT_EQ(masked.str(), "-beta -both");
}

TEST(Tokens, RoundToInt) {
  ThrowingErrors throwing;
  struct Case {
    double x;
    int rounded;
  };
  // Accepted values lie within 0.09 of a whole number; the refused 2.2 is already 0.2 away. 3e9 is
  // whole but exceeds a 32-bit int, and NaN is near no number.
  const Case accepted[] = {{2.09, 2}, {-2.95, -3}, {2.91, 3}, {-0.05, 0}, {1e9, 1000000000}};
  for (const Case& c : accepted) EXPECT_EQ(round_to_int(c.x), c.rounded) << c.x;
  for (const double x : {2.2, -2.5, 0.5, 3e9, std::nan("")})
    EXPECT_THROW(round_to_int(x), korvex::Failed) << x;
}

TEST(Tokens, IntegerArguments) {
  ThrowingErrors throwing;
  char line[] = "7 -3";
  parser_setline(line);
  EXPECT_EQ(parse_unsigned(0), 7);
  EXPECT_THROW(parse_unsigned(0), korvex::Failed);
  parser_setline(nullptr);
  // A missing optional argument gives -1, which cannot be mistaken for input because negative
  // numbers are refused.
  EXPECT_EQ(parse_unsigned(TOKEN_OPTIONAL), -1);
  try {
    parse_unsigned(0);
    ADD_FAILURE();
  } catch (const InputError& exc) {
    EXPECT_EQ(exc.message(), "Missing integer argument");
  }
  char number[] = "-4.02";
  parser_setline(number);
  EXPECT_EQ(parse_int(0), -4);
}

TEST(Tokens, StringArguments) {
  ThrowingErrors throwing;
  char line[] = "word  ";
  parser_setline(line);
  EXPECT_STREQ(parse_string(0), "word");
  // Only blanks are left after the word, and they do not count as an argument: null if optional,
  // an error otherwise.
  EXPECT_EQ(parse_string(TOKEN_OPTIONAL), nullptr);
  try {
    parse_string(0);
    ADD_FAILURE();
  } catch (const InputError& exc) {
    EXPECT_EQ(exc.message(), "Null string argument");
  }
  char extra[] = "a b";
  parser_setline(extra);
  parse_token(0);
  // The unread b makes the check fail, and the last token is still the a read before it.
  EXPECT_THROW(parser_checkempty(), InputError);
  EXPECT_STREQ(parser_lasttoken(), "a");
}

// In strict mode the first separator found binds the rest of the list, so a,b;c stops with an
// error after a; otherwise separators may be mixed. A minus sign in front of a number belongs to
// the item unless it is itself a separator.
TEST(Tokens, ItemSplitter) {
  ThrowingErrors throwing;
  struct Case {
    const char* text;
    const char* separators;
    bool strict;
    const char* items;
  };
  const Case cases[] = {
      {"  a, b ,c", ",;", true, "[a][b][c]"},
      {"a;b", ",;", true, "[a][b]"},
      {"-1,-2", ",", false, "[-1][-2]"},
      {"1-2", "-", false, "[1][2]"},
      {"a,b;c", ",;", false, "[a][b][c]"},
      {"a,b;c", ",;", true, "[a]error: cannot mix item separators: changed from , to ;"},
      {"a,,b", ",", true, "[a]error: empty item in list: a,,b"},
      {"", ",", true, ""},
  };
  for (const Case& c : cases) {
    item_splitter items(c.text, c.separators, c.strict);
    std::string result;
    char previous = 'x';
    try {
      while (const char* item = items.next(previous)) result += std::string("[") + item + "]";
    } catch (const korvex::Failed& exc) {
      result += std::string("error: ") + exc.message();
    }
    EXPECT_EQ(result, c.items) << c.text;
  }
  item_splitter items("a,b", ",", true);
  // Starts with a character that is no separator, so that the 0 reported for the first item must
  // come from next. Later items report the separator in front of them.
  char previous = 'x';
  items.next(previous);
  EXPECT_EQ(previous, 0);
  items.next(previous);
  EXPECT_EQ(previous, ',');
}

TEST(Tokens, Djb2Hash) {
  // Starts from 5381 and for each character multiplies by 33 and adds its code.
  const djb2_hash hash;
  EXPECT_EQ(hash(""), 5381u);
  EXPECT_EQ(hash("a"), 5381u * 33 + 'a');
  // characters are signed: 0xff adds -1
  EXPECT_EQ(hash("\xff"), 5381u * 33 - 1);
  // The two texts lie at different addresses, so this holds only if the contents are compared and
  // not the pointers.
  EXPECT_TRUE(cstring_equal()("abc", std::string("abc").c_str()));
  EXPECT_FALSE(cstring_equal()("abc", "abcd"));
}

}  // namespace tokens_test
