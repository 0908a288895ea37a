// `$` substitution of arguments, environment and variables; the number format; setenv.
#include "sim/input/Substitution.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>

#include "korvex/Exceptions"
#include "sim/input/InputError.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/Tokens.h"
#include "tests/korvex/environment_testing.h"
#include "tests/korvex/file_testing.h"
#include "tests/korvex/stream_testing.h"
#include "tests/sim/input/input_testing.h"
#include "tests/sim/input_error_testing.h"

namespace substitution_test {

// Checks text substitution by running substitute_variables on short sources and comparing the
// resulting text, or the message of the error, with tables. The suite setup starts the reader with
// three arguments and installs the functions below as the source of named values; the teardown
// puts back what was there before. With SUBST_LINE the sources draw on arguments and environment
// names, without it on the installed functions. Errors become comparable because
// interactive_optimisation makes them exceptions, which the helper substituted turns into text.
// The later tests cover the number format and setenv, and finally send random lines through both
// substitution and tokenizer.
struct ThrowingErrors {
  ThrowingErrors() { interactive_optimisation = true; }
  ~ThrowingErrors() { interactive_optimisation = false; }
};

// Answers for two names with ready-made text and returns false for the rest. The two differ in the
// constant flag: np is constant and tres is not, which is what NonConstantWarning needs to get a
// warning for one and none for the other.
bool system_text(const char* name, std::string& text, bool& constant) {
  if (std::strcmp(name, "np") == 0) {
    text = "128";
    constant = true;
    return true;
  }
  if (std::strcmp(name, "tres") == 0) {
    text = "0.5";
    constant = false;
    return true;
  }
  return false;
}

// Supplies numbers rather than text, so the substitution has to format them: the single value of x
// prints as 3.1416 and the three of xs as [1,2,3]. The constant flag is set before the name is
// compared, hence also when the function returns false.
bool user_values(const char* name, korvex::List<double>& values, bool& constant) {
  constant = true;
  if (std::strcmp(name, "x") == 0) {
    values.create(1, 3.14159265);
    return true;
  }
  if (std::strcmp(name, "xs") == 0) {
    values.create(3);
    for (size_t i = 0; i < 3; ++i) values(i) = i + 1.0;
    return true;
  }
  if (std::strcmp(name, "big") == 0) {
    // Long enough to force truncation: 1000 values of five digits with their commas need about
    // 6000 characters, while LongListsAreTruncated expects the values to stop soon after 1365.
    values.create(1000, 12345.0);
    return true;
  }
  return false;
}

void list_defined(std::ostream& ostr) { ostr << "(listing)\n"; }

// The reader started on a file with the arguments a, "" and c.
class Substitution : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the tests share one reader and one set of arguments. The
  // order matters: the guard for TESTENV exists before the variable is set, and the current
  // functions are copied before the new ones replace them.
  static void SetUpTestSuite() {
    // Static, so that the directory object lives until the program ends and not just until this
    // function returns; the tests run after that return.
    static korvex::testing::TemporaryDirectory directory;
    korvex::testing::write_bytes(directory.file("test.in"), "par {\n}\n");
    const char* args[] = {"a", "", "c"};
    environment = new korvex::testing::EnvironmentGuard("TESTENV");
    ::setenv("TESTENV", "val", 1);
    // A copy on the heap, since the functions in force now must still be known when the suite
    // ends.
    hooks = new substitution_variables(get_substitution_variables());
    reader = new qarvel_testing::ReaderGuard;
    parser_init(directory.file("test.in").c_str(), 3, args);
    set_substitution_variables({system_text, user_values, list_defined});
  }
  // Undoes the setup. The saved functions are installed again before their copy is deleted, and
  // the number format is reset because NumberFormat changes it for the whole program.
  static void TearDownTestSuite() {
    delete reader;
    set_substitution_variables(*hooks);
    delete hooks;
    delete environment;
    reset_number_format();
  }
  // Plain pointers, because the objects must be made and destroyed at set moments, in the static
  // setup and teardown, and not with each test's fixture object.
  static inline korvex::testing::EnvironmentGuard* environment = nullptr;
  static inline substitution_variables* hooks = nullptr;
  static inline qarvel_testing::ReaderGuard* reader = nullptr;

  // In a fresh process, where no other test has substituted from the environment: prints
  // what print_used_environment reports after one substitution.
  [[noreturn]] static void print_environment_used_once() {
    const std::string value = substituted("$TESTENV", SUBST_LINE);
    std::ostringstream used;
    print_used_environment(used);
    // Written to stderr because EXPECT_EXIT matches its pattern against that stream. The bar
    // separates the substituted value from the report.
    std::fprintf(stderr, "%s|%s", value.c_str(), used.str().c_str());
    std::exit(0);
  }

  // Gives the result or "error: " and the message, so one string comparison covers both outcomes.
  // The buffer has exactly the size passed on, terminator included, which lets
  // OverflowIsAnInputError probe the limit with a size of 5.
  static std::string substituted(const char* source, int flags, size_t size = MAXINPUTLINE) {
    ThrowingErrors throwing;
    std::string buffer(size, '\0');
    try {
      char* end = substitute_variables(buffer.data(), size, source, flags);
      // The returned pointer marks the end of the written text, so the unused rest of the buffer
      // stays out of the string.
      return std::string(buffer.data(), end);
    } catch (const InputError& exc) {
      return std::string("error: ") + exc.message();
    } catch (const korvex::Failed& exc) {
      return std::string("error: ") + exc.message();
    }
  }
};

// The pass over a raw line. Upper-case names and argument numbers are replaced here, while
// lower-case names such as $lower stay as they are for the variable pass. An undefined name is an
// error, except behind # when SUBST_COMMENT is given; an unclosed $( is refused even there.
TEST_F(Substitution, LineMode) {
  struct Case {
    const char* source;
    int flags;
    const char* result;
  };
  // In a conditional the part after ? is used when the argument exists and the part after : when
  // it does not; ! swaps the two. So $(2!n:e) gives e and $(9?n:u) gives u with three arguments.
  // Parts may nest: $(9?x:$(1?in $1:no)) takes the second part, finds argument 1 and yields "in
  // a".
  const Case cases[] = {
      {"$1 $(1)b [$2] $3", SUBST_LINE, "a ab [] c"},
      {"$*2|$*|$*3", SUBST_LINE, " c|a  c|c"},
      {"$(2?d:u) $(2!n:e) $(9?n:u) $(9?only) $(1?only)", SUBST_LINE, "d e u only a"},
      {"$(9?x:$(1?in $1:no)) $(9?x:$(8?y))", SUBST_LINE, "in a y"},
      {"$(1?(a:b):c)", SUBST_LINE, "(a:b)"},
      {"$TESTENV/x $(TESTENV)x", SUBST_LINE, "val/x valx"},
      {"$TESTENVx $lower $(lower) $(x?a:b)", SUBST_LINE, "$TESTENVx $lower $(lower) $(x?a:b)"},
      {"a\\$1", SUBST_LINE, "a\\$1"},
      {"a\\$1", SUBST_LINE | SUBST_UNESCAPE, "a$1"},
      {"a$$1 $$$1", SUBST_LINE, "a$a $$a"},
      {"'$1 quoted'", SUBST_LINE, "'a quoted'"},
      {"#$UNDEFINED_X $9", SUBST_LINE | SUBST_COMMENT, "#$UNDEFINED_X $9"},
      {"no $UNDEFINED_X", SUBST_LINE | SUBST_COMMENT, "error: undefined variable: $UNDEFINED_X"},
      {"$UNDEFINED_X", SUBST_LINE, "error: undefined variable: $UNDEFINED_X"},
      {"$5", SUBST_LINE, "error: undefined variable: $5"},
      {"$0", SUBST_LINE, "error: invalid argument number"},
      {"$*HOME", SUBST_LINE, "error: Can only use $* with argument variables e.g. $*1"},
      {"cost $ 5", SUBST_LINE,
       "error: invalid use of $: following variable name can contain only alphanumeric "
       "characters (letters and numbers)"},
      {"$", SUBST_LINE,
       "error: invalid use of $: following variable name can contain only alphanumeric "
       "characters (letters and numbers)"},
      {"# $(HOME", SUBST_LINE | SUBST_COMMENT, "error: Failed to find expected )"},
      {"no references", SUBST_LINE, "no references"},
  };
  for (const Case& c : cases) EXPECT_EQ(substituted(c.source, c.flags), c.result) << c.source;
}

// The pass without SUBST_LINE, which looks names up in the installed functions. Upper-case names
// and numbers should have been replaced earlier, so meeting one here is an error of its own,
// distinct from that for an unknown lower-case name. SUBST_FULLPREC prints 3.14159265 where the
// normal format gives 3.1416.
TEST_F(Substitution, VariablePass) {
  struct Case {
    const char* source;
    int flags;
    const char* result;
  };
  const Case cases[] = {
      {"$x $(x)y $xs $np", 0, "3.1416 3.1416y [1,2,3] 128"},
      {"$x", SUBST_FULLPREC, "3.14159265"},
      {"$(x?a:b)", 0, "3.1416"},
      {"\\$x", 0, "\\$x"},
      {"\\$x", SUBST_UNESCAPE, "$x"},
      {"$nope", 0, "error: variable nope not defined"},
      {"$NOPE", 0,
       "error: unsubstituted environment variable: NOPE\nUse $(NOPE) to separate substitution "
       "variable from following text"},
      {"$1", 0,
       "error: unsubstituted environment variable: 1\nUse $(1) to separate substitution "
       "variable from following text"},
  };
  for (const Case& c : cases) EXPECT_EQ(substituted(c.source, c.flags), c.result) << c.source;
}

TEST_F(Substitution, LongListsAreTruncated) {
  const std::string text = substituted("$big", 0);
  const std::string tail = ",<list truncated>]";
  // Stops the test here if the text is too short, as the subtraction in the next check would wrap
  // around in unsigned arithmetic.
  ASSERT_GT(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_EQ(text.substr(0, 7), "[12345,");
  // values stop once more than 1365 characters follow the bracket
  const size_t values_text = text.size() - tail.size() - 1;
  EXPECT_GT(values_text, 1365u);
  // The check for the limit comes after a value is added, so the text may pass 1365 by at most one
  // value and its comma, six characters. With 228 values joined by commas it is 228 * 6 - 1 = 1367
  // characters long.
  EXPECT_LE(values_text, 1365u + 6);
}

// The size counts the terminator: with 5, four characters fit and the fifth is refused. The last
// case shows that the expanded text is measured as well, since each $1 adds just one character and
// the fifth of them is too many.
TEST_F(Substitution, OverflowIsAnInputError) {
  EXPECT_EQ(substituted("abcd", SUBST_LINE, 5), "abcd");
  EXPECT_EQ(substituted("abcde", SUBST_LINE, 5), "error: overflow when constructing input line");
  EXPECT_EQ(substituted("$1$1$1$1$1", SUBST_LINE, 5), "error: overflow when constructing input line");
}

// Only a non-constant value under SUBST_NONCONST warns. The comparison is with the whole captured
// text, so it also proves that np and the second call, made without the flag, add nothing. The
// warning quotes the source from the reference onwards.
TEST_F(Substitution, NonConstantWarning) {
  korvex::testing::Capture errors(std::cerr);
  EXPECT_EQ(substituted("$np $tres more", SUBST_NONCONST), "128 0.5 more");
  EXPECT_EQ(substituted("$tres", 0), "0.5");
  EXPECT_EQ(errors.text(),
            "Warning: Formatting non-constant variable outside of main execution loop at $tres "
            "more (future warnings of this type suppressed)\n");
}

TEST_F(Substitution, Environment) {
  EXPECT_EQ(substituted("$TESTENV", SUBST_LINE), "val");
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a new process, not a copy of this one
  // The new process runs the suite setup and this test again up to this statement, so TESTENV has
  // its value there too. The pattern is anchored at both ends and thus admits no other variable in
  // the report.
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { print_environment_used_once(); }),
              ::testing::ExitedWithCode(0), "^val\\|TESTENV=val $");
  EXPECT_TRUE(parser_envread("QARVEL_PATH"));
  // False although TESTENV has just been substituted: use by a substitution does not count as
  // having been read by the parser.
  EXPECT_FALSE(parser_envread("TESTENV"));
  // Upper-case letters, digits and underscores make an environment name; a single lower-case
  // letter rules it out.
  EXPECT_TRUE(is_environment_name("ABC_1"));
  EXPECT_FALSE(is_environment_name("ABc"));
}

// Arguments are numbered from 1, so with three of them both 0 and 4 lie outside the range and must
// throw.
TEST_F(Substitution, ArgumentNumbers) {
  const input_context* context = parser_currentcontext();
  ASSERT_NE(context, nullptr);
  EXPECT_STREQ(parser_argument(*context, 1), "a");
  EXPECT_STREQ(parser_argument(*context, 3), "c");
  ThrowingErrors throwing;
  EXPECT_THROW(parser_argument(*context, 4), korvex::Failed);
  EXPECT_THROW(parser_argument(*context, 0), korvex::Failed);
}

// Formats are given without the leading % and apply to the whole program until changed, so the
// test starts from a reset. The third argument of format_number asks for full precision.
TEST_F(Substitution, NumberFormat) {
  char text[32];
  reset_number_format();
  format_number(text, sizeof text, false, 3.14159265);
  EXPECT_STREQ(text, "3.1416");
  EXPECT_TRUE(parser_envread("QARVEL_FORMAT"));
  format_number(text, sizeof text, true, 3.14159265);
  EXPECT_STREQ(text, "3.14159265");
  // Four bytes hold three characters and the terminator: the number is cut to "3.1" without an
  // error.
  format_number(text, 4, true, 3.14159265);
  EXPECT_STREQ(text, "3.1");

  struct Accepted {
    const char* format;
    const char* printed;
  };
  // Flags, width and precision are each optional. The star in .*g leaves the precision to the
  // program.
  const Accepted accepted[] = {{".3f", "2.500"},   {"e", "2.500000e+00"}, {".*g", "2.5"},
                               {"+08.2f", "+0002.50"}, {"-6g", "2.5   "},   {"A", "0X1.4P+1"}};
  for (const Accepted& c : accepted) {
    set_number_format(c.format);
    format_number(text, sizeof text, false, 2.5);
    EXPECT_STREQ(text, c.printed) << c.format;
  }
  ThrowingErrors throwing;
  // The format is used to print a double, so conversions for other types such as s and d must be
  // refused. The rest break the form in other ways, for instance a star as width, a missing
  // conversion letter or text behind it.
  for (const char* refused : {"s", "*.*g", ".3", "3.3fx", "lf", "n", ".*.*g", "123456789g", "d"}) {
    try {
      set_number_format(refused);
      // Reached only if the format was accepted without an exception.
      ADD_FAILURE() << refused;
    } catch (const InputError& exc) {
      EXPECT_THAT(exc.message(),
                  ::testing::StartsWith("QARVEL_FORMAT must be [flags][width][.precision]"))
          << refused;
    }
  }
  try {
    set_number_format("%g");
    ADD_FAILURE();
  } catch (const InputError& exc) {
    EXPECT_EQ(exc.message(),
              "QARVEL_FORMAT should not contain %.  Examples of valid usage: g, f, .*g etc.");
  }
  set_number_format("");
  format_number(text, sizeof text, false, 2.123456);
  EXPECT_STREQ(text, "2.1235");
}

TEST_F(Substitution, Setenv) {
  // Guards for the names set below, declared first so that they outlive every directive in the
  // test.
  const korvex::testing::EnvironmentGuard greeting("QARVEL_TEST_GREETING"),
      empty_value("QARVEL_TEST_EMPTY"), path_value("QARVEL_PATH"), lower_value("lower_name");
  // The value is the whole rest of the line after the blanks that follow the name, so the double
  // blank inside it is kept. The line is a writable array because parser_setline takes a non-const
  // pointer.
  char line[] = "QARVEL_TEST_GREETING  hello  big world";
  parser_setline(line);
  setenv_directive();
  EXPECT_STREQ(std::getenv("QARVEL_TEST_GREETING"), "hello  big world");
  EXPECT_EQ(parser_restofline(), nullptr);

  char empty[] = "QARVEL_TEST_EMPTY";
  parser_setline(empty);
  setenv_directive();
  EXPECT_STREQ(std::getenv("QARVEL_TEST_EMPTY"), "");

  {
    // Both directives below only warn and go on. Their warnings collect in one text, which is why
    // each is looked for as a part of it.
    korvex::testing::Capture errors(std::cerr);
    char path[] = "QARVEL_PATH /elsewhere";
    parser_setline(path);
    setenv_directive();
    char lower[] = "lower_name x";
    parser_setline(lower);
    setenv_directive();
    EXPECT_THAT(errors.text(),
                ::testing::HasSubstr("Warning: environment variable has already been parsed - this "
                                     "setenv will have no effect: QARVEL_PATH\n"));
    EXPECT_THAT(errors.text(),
                ::testing::HasSubstr("Warning: setenv variable name will not be recognised in Qarvel "
                                     "as environment variable (contains lower case characters)\n"));
  }
  // Declared this late because only the last directive is expected to fail; the ones above must
  // succeed without it.
  ThrowingErrors throwing;
  char equals[] = "A=B x";
  parser_setline(equals);
  try {
    setenv_directive();
    ADD_FAILURE();
  } catch (const InputError& exc) {
    EXPECT_EQ(exc.message(), "environment variable name can not contain =");
  }
}

// Random text of quotes, brackets, references and escapes: every outcome is a result or an
// input error, never another exception or a crash (the sanitizer build checks memory).
TEST_F(Substitution, RandomLinesGiveOnlyInputErrors) {
  // A fixed seed makes a failure repeatable. The standard fixes the numbers of mt19937 but not
  // those of the distributions, so another library may produce other lines; the failure message
  // therefore quotes the line itself.
  const unsigned seed = 1803;
  std::mt19937 random(seed);
  // Holds 1 and 9, an argument that exists and one beyond the three given, next to the characters
  // with a meaning in references, quotes and groups.
  const std::string alphabet = " \t'\"`()[]{}|$\\*?!:#aZ19_-";
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1), length(0, 60);
  korvex::testing::Capture errors(std::cerr);
  ThrowingErrors throwing;
  for (int trial = 0; trial < 3000; ++trial) {
    std::string line;
    for (size_t n = length(random); n; --n) line += alphabet[pick(random)];
    // The line pass, the variable pass and the latter with escapes removed. The cast is there
    // because the elements of a braced list in a loop must all have one type.
    for (const int flags : {SUBST_LINE | SUBST_COMMENT, 0, static_cast<int>(SUBST_UNESCAPE)}) {
      char output[MAXINPUTLINE];
      try {
        substitute_variables(output, sizeof output, line.c_str(), flags);
        // The substituted text goes on to the tokenizer, so unbalanced quotes and brackets that
        // survive substitution are tried there as well.
        parser_setline(output);
        while (parser_haveargument()) parse_token(0);
      } catch (const korvex::Failed&) {
      } catch (const std::exception& exc) {
        ADD_FAILURE() << "seed " << seed << ", line \"" << line << "\": " << exc.what();
      }
    }
  }
}

}  // namespace substitution_test
