// Console questions answered from standard input and from argument lists, with the texts of
// their prompts, echoes and refusals.
#include "korvex/prompt"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "file_testing.h"
#include "korvex/Exceptions"
#include "stream_testing.h"

namespace korvex {
namespace prompt_test {

using testing::printed;
using testing::read_bytes;

// Standard input from a text, standard output and error into strings, for the scope.
class Console {
 public:
  // Each rdbuf call installs the new buffer and returns the old one, which is kept for the
  // destructor. The names keep their global objects, so library code that uses std::cin, std::cout
  // and std::cerr is redirected without knowing it.
  explicit Console(const std::string& input = "")
      : in_(input),
        saved_in_(std::cin.rdbuf(in_.rdbuf())),
        saved_out_(std::cout.rdbuf(out_.rdbuf())),
        saved_err_(std::cerr.rdbuf(err_.rdbuf())) {
    std::cin.clear();
  }
  // A copy would put the saved buffers back at its own destruction, while the first console was
  // still in use.
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  // The body runs before the members are destroyed, so the global streams leave the string buffers
  // while these still exist. Nested consoles work too, as long as they end in reverse order.
  ~Console() {
    std::cin.rdbuf(saved_in_);
    std::cout.rdbuf(saved_out_);
    std::cerr.rdbuf(saved_err_);
    // Reading to the end of the text sets flags on std::cin itself; they must not reach whatever
    // reads next.
    std::cin.clear();
  }
  std::string out() const { return out_.str(); }
  std::string err() const { return err_.str(); }

 private:
  // Members are initialized in the order of declaration, so the string streams must stay above the
  // saved pointers, whose initializers already use their buffers.
  std::istringstream in_;
  std::ostringstream out_, err_;
  std::streambuf* saved_in_;
  std::streambuf* saved_out_;
  std::streambuf* saved_err_;
};

// The tests share this buffer, so each must fill it before reading it. Its size fixes the limits
// tested below: 255 characters and the terminator fit, 256 characters do not.
char buffer[256];

// The answer is compared as text, so integers, floats, logicals and strings share one table; a
// logical appears as 1 or 0 and an option as its index.
struct Interactive {
  const char* name;
  std::string input;
  std::function<std::string()> ask;
  std::string answer;
  std::string printed;
};

TEST(Prompt, InteractiveAnswers) {
  const std::string long_line(255, 'a');
  // A default changes more than the empty answer. Without one, 0x1F reads as 31 and 010 as 8, and
  // text is asked again; with one, input is read as decimal, so 0x1F stops at the x and gives 0,
  // 010 gives 10, and text yields the default. A value outside the range is asked again in both
  // forms. For getlogical, 0 and 1 count as answers in the forms with a default, while the form
  // without one refuses 1.
  const Interactive cases[] = {
      {"getint hexadecimal", "0x1F\n", [] { return printed(getint("n? ")); }, "31", "n? "},
      {"getint octal", "010\n", [] { return printed(getint("n? ")); }, "8", "n? "},
      {"getint asks again", "abc\n\n-12\n", [] { return printed(getint("n? ")); }, "-12",
       "n? Please enter an integer.\nn? Please enter an integer.\nn? "},
      {"getint beyond int", "99999999999\n1\n", [] { return printed(getint("n? ")); }, "1",
       "n? Please enter an integer.\nn? "},
      {"getint range", "0\n11\n5\n", [] { return printed(getint("n? ", 1, 10)); }, "5",
       "n? Between 1 and 10 please.\nn? Between 1 and 10 please.\nn? "},
      {"getint min = max", "4\n3\n", [] { return printed(getint("n? ", 3, 3)); }, "3",
       "n? Between 3 and 3 please.\nn? "},
      {"getint default reads decimal: 0x1F", "0x1F\n", [] { return printed(getint("n? ", 7)); },
       "0", "n? [7] "},
      {"getint default reads decimal: 010", "010\n", [] { return printed(getint("n? ", 7)); }, "10",
       "n? [7] "},
      {"getint default on empty", "\n", [] { return printed(getint("n? ", 7)); }, "7", "n? [7] "},
      {"getint default on text", "abc\n", [] { return printed(getint("n? ", 7)); }, "7", "n? [7] "},
      {"getint range default", "20\n\n", [] { return printed(getint("n? ", 1, 10, 7)); }, "7",
       "n? [7] Between 1 and 10 please.\nn? [7] "},
      {"getfloat asks again", "x\n2.5\n", [] { return printed(getfloat("f? ")); }, "2.5",
       "f? Please enter a float.\nf? "},
      {"getfloat range refuses nan", "nan\n12\n1.5\n",
       [] { return printed(getfloat("f? ", 1, 2)); }, "1.5",
       "f? Between 1 and 2 please.\nf? Between 1 and 2 please.\nf? "},
      {"getfloat min = max", "0.5\n", [] { return printed(getfloat("f? ", 0.5f, 0.5f)); }, "0.5",
       "f? "},
      {"getfloat default", "\n", [] { return printed(getfloat("f? ", 0.25f)); }, "0.25",
       "f? [0.25] "},
      {"getfloat range default", "3\n\n", [] { return printed(getfloat("f? ", 0, 2, 1)); }, "1",
       "f? [1] Between 0 and 2 please.\nf? [1] "},
      {"getlogical refuses 1", "1\nmaybe\nY\n", [] { return printed(getlogical("ok? ")); }, "1",
       "ok? Please answer the question.\nok? Please answer the question.\nok? "},
      {"getlogical no", "no\n", [] { return printed(getlogical("ok? ")); }, "0", "ok? "},
      {"getlogical default on empty", "\n", [] { return printed(getlogical("ok? ", true)); }, "1",
       "ok? [y] "},
      {"getlogical default takes 0", "0\n", [] { return printed(getlogical("ok? ", true)); }, "0",
       "ok? [y] "},
      {"getlogical default takes 1", "x\n1\n", [] { return printed(getlogical("ok? ", false)); },
       "1", "ok? [n] Please answer the question.\nok? [n] "},
      {"getstring", "hello world\n",
       [] {
         getstring("s? ", buffer, 32);
         return std::string(buffer);
       },
       "hello world", "s? "},
      {"getstring default", "\n",
       [] {
         getstring("s? ", buffer, 32, "dflt");
         return std::string(buffer);
       },
       "dflt", "s? [dflt] "},
      {"getstring default cut to the buffer", "\n",
       [] {
         // A size of 4 leaves room for three characters and the terminator, so the result is
         // "abc", while the prompt still shows the whole default.
         getstring("s? ", buffer, 4, "abcdef");
         return std::string(buffer);
       },
       "abc", "s? [abcdef] "},
      {"getstring line of 255 characters", long_line + "\n",
       [] {
         getstring("s? ", buffer, sizeof buffer);
         return printed(std::strlen(buffer));
       },
       "255", "s? "},
      {"getoption", "\nz\nbx\n", [] { return printed(getoption("o? ", "abc")); }, "1",
       "o? Reply with one character from: abc\no? Reply with one character from: abc\no? "},
      {"getoption default on empty", "\n", [] { return printed(getoption("o? ", "abc", 2)); }, "2",
       "o? [c] "},
      {"getoption default asks again", "x\na\n", [] { return printed(getoption("o? ", "abc", 2)); },
       "0", "o? [c] Reply with one character from: abc\no? [c] "},
  };
  for (const Interactive& c : cases) {
    // A fresh console per case keeps unread input and printed text from reaching the next one.
    const Console console(c.input);
    // The question must be asked before the output is inspected; out and err return what has been
    // collected up to that moment.
    EXPECT_EQ(c.ask(), c.answer) << c.name;
    EXPECT_EQ(console.out(), c.printed) << c.name;
    // Requests to answer again belong to the dialogue on standard output, so standard error stays
    // empty.
    EXPECT_EQ(console.err(), "") << c.name;
  }
}

// Two texts are checked per refusal: message travels in the exception, and err is what was printed
// on standard error before the throw. An empty err means that the exception is the sole report.
struct Refusal {
  const char* name;
  std::string input;
  std::function<void()> ask;
  const char* kind;
  const char* message;
  std::string err;
};

// An exception that is not a MatrixException passes through and fails the whole test, whereas a
// missing one is recorded and the loop goes on.
void expect_refusals(const std::vector<Refusal>& cases) {
  for (const Refusal& c : cases) {
    const Console console(c.input);
    try {
      c.ask();
      ADD_FAILURE() << c.name << ": nothing thrown";
    } catch (const MatrixException& exc) {
      EXPECT_STREQ(exc.kind(), c.kind) << c.name;
      EXPECT_STREQ(exc.message(), c.message) << c.name;
    }
    EXPECT_EQ(console.err(), c.err) << c.name;
  }
}

TEST(Prompt, InteractiveRefusals) {
  const char* const end = "getline: end of input";
  const char* const int_bounds = "getint: min must be less than max";
  const char* const float_bounds = "getfloat: min must be less than max";
  // A line of 256 characters needs 257 bytes and is reported like the end of input. The bounds
  // cases with empty input show that the limits are checked before anything is read, since reading
  // would have raised "Failed" instead. A default is held to the same limits as an answer.
  expect_refusals({
      {"end of input", "", [] { getint("n? "); }, "Failed", end, "End of input\n"},
      {"end of input after a bad answer", "x\n", [] { getlogical("ok? "); }, "Failed", end,
       "End of input\n"},
      {"line of 256 characters", std::string(256, 'a') + "\n",
       [] { getstring("s? ", buffer, sizeof buffer); }, "Failed", end, "End of input\n"},
      {"getint max below min", "5\n", [] { getint("n? ", 5, 4); }, "Invalid parameter", int_bounds,
       ""},
      {"getint default above max", "", [] { getint("n? ", 1, 5, 6); }, "Invalid parameter",
       int_bounds, ""},
      {"getint default below min", "", [] { getint("n? ", 1, 5, 0); }, "Invalid parameter",
       int_bounds, ""},
      {"getfloat min above max", "", [] { getfloat("f? ", 2, 1); }, "Invalid parameter",
       float_bounds, ""},
      {"getfloat default above max", "", [] { getfloat("f? ", 1, 2, 3); }, "Invalid parameter",
       float_bounds, ""},
      {"getfloat min above default", "", [] { getfloat("f? ", 1, 2, 0.5f); }, "Invalid parameter",
       float_bounds, ""},
      {"getoption default outside", "", [] { getoption("o? ", "abc", 3); }, "Invalid parameter",
       "getoption", ""},
  });
}

// The entries are looked up by their text, so each must be unique; "-" is the argument that asks
// for the default.
const char* const arguments[] = {"prog", "0x1F", "-", "5",     "2.5", "abcdef",
                                 "yes",  "N",    "b", "1,2,3", "11",  "x"};
constexpr int argument_count = sizeof arguments / sizeof arguments[0];

// The index serves as the starting cursor, for example 2 for "-". A text that is not in the list
// gives the count itself, which the questions treat as arguments used up, so they would turn to
// standard input.
int at(const char* argument) {
  for (int i = 0; i < argument_count; i++)
    if (!std::strcmp(arguments[i], argument)) return i;
  return argument_count;
}

// The question takes the cursor by reference because moving it past the used argument is part of
// what is tested.
struct FromArgument {
  const char* name;
  const char* argument;
  std::function<std::string(int&)> ask;
  std::string answer;
  std::string echo;
};

TEST(Prompt, AnswersFromArguments) {
  // A null def means that there is no default. The size is passed separately from the real buffer,
  // so a case can claim 4 bytes and check the cut.
  const auto string_of = [](int& cursor, const char* def, size_t size) {
    getstring(argument_count, arguments, cursor, "s? ", buffer, size, def);
    return std::string(buffer);
  };
  const FromArgument cases[] = {
      {"getint", "0x1F",
       [](int& i) { return printed(getint(argument_count, arguments, i, "n? ")); }, "31",
       "n? 31\n"},
      {"getint default", "-",
       [](int& i) { return printed(getint(argument_count, arguments, i, "n? ", 7)); }, "7",
       "n? 7\n"},
      {"getint range", "5",
       [](int& i) { return printed(getint(argument_count, arguments, i, "n? ", 1, 10)); }, "5",
       "n? 5\n"},
      {"getint min = max", "5",
       [](int& i) { return printed(getint(argument_count, arguments, i, "n? ", 5, 5)); }, "5",
       "n? 5\n"},
      {"getint range default", "-",
       [](int& i) { return printed(getint(argument_count, arguments, i, "n? ", 1, 10, 3)); }, "3",
       "n? 3\n"},
      {"getfloat", "2.5",
       [](int& i) { return printed(getfloat(argument_count, arguments, i, "f? ")); }, "2.5",
       "f? 2.5\n"},
      {"getfloat default", "-",
       [](int& i) { return printed(getfloat(argument_count, arguments, i, "f? ", 0.25f)); }, "0.25",
       "f? 0.25\n"},
      {"getfloat range", "2.5",
       [](int& i) { return printed(getfloat(argument_count, arguments, i, "f? ", 2.5f, 2.5f)); },
       "2.5", "f? 2.5\n"},
      {"getstring", "abcdef", [&](int& i) { return string_of(i, nullptr, 32); }, "abcdef",
       "s? abcdef\n"},
      {"getstring cut to the buffer", "abcdef", [&](int& i) { return string_of(i, nullptr, 4); },
       "abc", "s? abc\n"},
      {"getstring default", "-", [&](int& i) { return string_of(i, "dflt", 32); }, "dflt",
       "s? dflt\n"},
      {"getstring without default", "-", [&](int& i) { return string_of(i, nullptr, 32); }, "",
       "s? <none>\n"},
      {"getlogical yes", "yes",
       [](int& i) { return printed(getlogical(argument_count, arguments, i, "ok? ")); }, "1",
       "ok? y\n"},
      {"getlogical N", "N",
       [](int& i) { return printed(getlogical(argument_count, arguments, i, "ok? ", true)); }, "0",
       "ok? n\n"},
      {"getlogical default", "-",
       [](int& i) { return printed(getlogical(argument_count, arguments, i, "ok? ", true)); }, "1",
       "ok? y\n"},
      {"getoption", "b",
       [](int& i) { return printed(getoption(argument_count, arguments, i, "o? ", "abc")); }, "1",
       "o? b\n"},
      {"getoption default is not echoed", "-",
       [](int& i) { return printed(getoption(argument_count, arguments, i, "o? ", "abc", 2)); },
       "2", ""},
  };
  for (const FromArgument& c : cases) {
    // There is no input to read, so a question that fell back to asking would fail at the end of
    // input instead of passing unnoticed.
    const Console console;
    int cursor = at(c.argument);
    // The start is saved because the call changes cursor; exactly one argument may be used up, for
    // a default as well.
    const int taken = cursor;
    EXPECT_EQ(c.ask(cursor), c.answer) << c.name;
    EXPECT_EQ(cursor, taken + 1) << c.name;
    EXPECT_EQ(console.out(), c.echo) << c.name;
    EXPECT_EQ(console.err(), "") << c.name;
  }
}

TEST(Prompt, ArgumentsFirstThenQuestions) {
  const char* const given[] = {"prog", "3", "-"};
  // These two lines serve the last two questions, which come after the arguments have run out.
  const Console console("4\nn\n");
  int cursor = 1;
  EXPECT_EQ(getint(3, given, cursor, "a? "), 3);
  EXPECT_EQ(getint(3, given, cursor, "b? ", 9), 9);
  // The cursor is now 3 and equals the argument count, so this answer comes from standard input
  // and the cursor stays where it is.
  EXPECT_EQ(getint(3, given, cursor, "c? "), 4);
  EXPECT_EQ(getlogical(3, given, cursor, "d? "), false);
  EXPECT_EQ(cursor, 3);
  // Answers from arguments are echoed with a newline. Answers read from the console are not, since
  // a terminal would already show them, so the last two prompts run together.
  EXPECT_EQ(console.out(), "a? 3\nb? 9\nc? d? ");
}

struct ArgumentRefusal {
  const char* name;
  const char* argument;
  std::function<void(int&)> ask;
  const char* kind;
  const char* message;
  std::string err;
};

TEST(Prompt, ArgumentRefusals) {
  // An argument cannot be asked for again, so a bad one throws. A default does not rescue it
  // either: "abcdef" fails although 4 is offered, while the interactive form returns its default
  // for such text. Bad limits and a default outside the options are reported even when the
  // argument itself would be acceptable.
  const ArgumentRefusal cases[] = {
      {"getint unparsable", "x", [](int& i) { getint(argument_count, arguments, i, "n? "); },
       "Failed", "Unparsable integer", "Unparsable as integer: x\n"},
      {"getint default unparsable", "abcdef",
       [](int& i) { getint(argument_count, arguments, i, "n? ", 4); }, "Failed",
       "Unparsable integer", "Unparsable as integer: abcdef\n"},
      {"getint out of range", "11",
       [](int& i) { getint(argument_count, arguments, i, "n? ", 1, 10); }, "Failed",
       "input out of range", "Value (11) outside permitted range (1-10)\n"},
      {"getint out of range with default", "0x1F",
       [](int& i) { getint(argument_count, arguments, i, "n? ", 1, 10, 2); }, "Failed",
       "input out of range", "Value (31) outside permitted range (1-10)\n"},
      {"getint bounds", "5", [](int& i) { getint(argument_count, arguments, i, "n? ", 2, 1); },
       "Invalid parameter", "getint: min must be less than max", ""},
      {"getfloat unparsable", "x", [](int& i) { getfloat(argument_count, arguments, i, "f? "); },
       "Failed", "Unparseable float", "Unparsable as floating point number: x\n"},
      {"getfloat out of range", "2.5",
       [](int& i) { getfloat(argument_count, arguments, i, "f? ", 0, 2); }, "Failed",
       "input out of range", "Value (2.5) outside permitted range (0-2)\n"},
      {"getfloat bounds", "2.5",
       [](int& i) { getfloat(argument_count, arguments, i, "f? ", 0, 2, 3); }, "Invalid parameter",
       "getfloat: min must be less than max", ""},
      {"getlogical 1", "11", [](int& i) { getlogical(argument_count, arguments, i, "ok? "); },
       "Failed", "Unparseable logical", "(ok? ) unparseable as logical: 11\n"},
      {"getlogical without default", "-",
       [](int& i) { getlogical(argument_count, arguments, i, "ok? "); }, "Failed",
       "No default response", "(ok? ): No default response.\n"},
      {"getoption other character", "x",
       [](int& i) { getoption(argument_count, arguments, i, "o? ", "abc"); }, "Failed",
       "Invalid option", "(o? ): input must be one of : abc\n"},
      {"getoption without default", "-",
       [](int& i) { getoption(argument_count, arguments, i, "o? ", "abc"); }, "Failed",
       "No default response", "(o? ): No default response.\n"},
      {"getoption default outside", "b",
       [](int& i) { getoption(argument_count, arguments, i, "o? ", "abc", 3); },
       "Invalid parameter", "parse_option: default out of range!", ""},
  };
  for (const ArgumentRefusal& c : cases) {
    const Console console;
    int cursor = at(c.argument);
    try {
      c.ask(cursor);
      ADD_FAILURE() << c.name << ": nothing thrown";
    } catch (const MatrixException& exc) {
      EXPECT_STREQ(exc.kind(), c.kind) << c.name;
      EXPECT_STREQ(exc.message(), c.message) << c.name;
    }
    EXPECT_EQ(console.err(), c.err) << c.name;
    // The echo comes after the answer has been accepted, so a refused argument leaves nothing on
    // standard output.
    EXPECT_EQ(console.out(), "") << c.name;
  }
}

TEST(Prompt, ParseOptionEchoesOnItsStream) {
  const Console console;
  std::ostringstream echo;
  // The result is the position in the option string, 2 for 'c' in "abc". The two calls differ in
  // their last argument, which turns the echo on and off.
  EXPECT_EQ(parse_option('c', "o? ", "abc", 0, false, echo, true), 2u);
  EXPECT_EQ(parse_option('a', "o? ", "abc", 0, false, echo, false), 0u);
  EXPECT_EQ(echo.str(), "o? c\n");
  // The echo goes to the stream passed in, so standard output must stay untouched.
  EXPECT_EQ(console.out(), "");
}

// Console replaces the buffer of std::cin, whereas this test replaces descriptor 0 underneath it,
// so the questions read through the process's real standard input.
TEST(Prompt, ReadsStandardInputFromAPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The text is 3 + 10 = 13 bytes long, and so short that the write does not block although nobody
  // reads yet.
  ASSERT_EQ(write(fds[1], "12\nfrom pipe\n", 13), 13);
  // Without this the pipe would keep an open writer, and a read past the text would wait instead
  // of seeing the end.
  close(fds[1]);
  // This duplicate is the way back to the original input once dup2 has replaced descriptor 0.
  const int saved = dup(0);
  dup2(fds[0], 0);
  close(fds[0]);
  // An end-of-file flag left on stdin by earlier reading would otherwise outlast the change of
  // descriptor.
  std::clearerr(stdin);
  std::ostringstream out;
  std::streambuf* const saved_out = std::cout.rdbuf(out.rdbuf());
  const int number = getint("n? ");
  // The second question must find the rest of the pipe even if the first read ahead into a buffer.
  getstring("s? ", buffer, sizeof buffer);
  // Everything is restored before the first check, and no ASSERT stands between the redirection
  // and this point, so an early return cannot leave the process redirected.
  std::cout.rdbuf(saved_out);
  dup2(saved, 0);
  close(saved);
  std::clearerr(stdin);
  std::cin.clear();
  EXPECT_EQ(number, 12);
  EXPECT_STREQ(buffer, "from pipe");
  EXPECT_EQ(out.str(), "n? s? ");
}

TEST(Prompt, LineFromAnyStream) {
  std::istringstream in("first\nsecond");
  // Eight bytes hold "second", the longer of the two lines, with its terminator.
  char line[8];
  getline(line, sizeof line, in);
  EXPECT_STREQ(line, "first");
  getline(line, sizeof line, in);
  EXPECT_STREQ(line, "second") << "a last line without newline";
  // The console is opened just for the last call, to collect the message on standard error; the
  // line itself is read from in and not from std::cin.
  const Console console;
  EXPECT_THROW(getline(line, sizeof line, in), Failed);
  EXPECT_EQ(console.err(), "End of input\n");
}

TEST(Prompt, SkipSpaceAndCommandLine) {
  const char* text = " \t\n x ";
  // The pointer is passed by reference and moved to the first character that is not white space.
  // The blank behind the x stays, and a second call changes nothing.
  skip_space(text);
  EXPECT_STREQ(text, "x ");
  skip_space(text);
  EXPECT_STREQ(text, "x ");

  // The temporary file is deleted when it is closed, so nothing is left to clean up.
  FILE* const file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const char* const argv[] = {"Brastolm", "in.magres", "-"};
  print_command_line(file, 3, argv);
  // A stream open for both needs repositioning between writing and reading, and the text has to be
  // read from its start.
  std::rewind(file);
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, file), nullptr);
  std::fclose(file);
  // A percent sign opens the line and a space follows each argument, the last one included.
  EXPECT_STREQ(line, "%Brastolm in.magres - \n");
}

// A directory of its own for the file questions, removed with everything in it afterwards.
class FilePrompt : public ::testing::Test {
 protected:
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
  // file, so the text is on disk before the test body runs.
  void SetUp() override { std::ofstream(existing_) << "old"; }

  // dir_ must be declared before the paths, whose initializers use it. missing_ is not created
  // here, and unwritable_ lies in a directory that does not exist, so opening it fails whatever
  // the user's permissions are.
  const testing::TemporaryDirectory dir_;
  const std::string existing_ = dir_.file("existing"), missing_ = dir_.file("missing"),
                    unwritable_ = dir_.file("no/such/file");
};

TEST_F(FilePrompt, ReadFileQuestions) {
  {
    // The first name cannot be found and the question is repeated; the buffer must end up with the
    // accepted name.
    const Console console(missing_ + "\n" + existing_ + "\n");
    FILE* const file = getreadfile("in? ", buffer, sizeof buffer);
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_EQ(std::string(buffer), existing_);
    EXPECT_EQ(console.out(), "in? Can't find " + missing_ + ".\nin? ");
  }
  {
    const Console console("\n");
    // With optional, an empty answer means no file and returns null without a message.
    EXPECT_EQ(getreadfile("in? ", fileflag::optional), nullptr);
    EXPECT_EQ(console.out(), "in? ");
  }
  {
    // Without optional, the empty answer just repeats the question, again without a message.
    const Console console("\n" + existing_ + "\n");
    FILE* const file = getreadfile("in? ", fileflag::binary);
    ASSERT_NE(file, nullptr) << "asked again after the empty answer";
    std::fclose(file);
    EXPECT_EQ(console.out(), "in? in? ");
  }
}

TEST_F(FilePrompt, WriteFileQuestions) {
  {
    // Three lines are used up: the existing name, "n" to the overwrite question, and a new name.
    // Declining returns to the file question instead of giving up.
    const Console console(existing_ + "\nn\n" + missing_ + "\n");
    FILE* const file = getwritefile("out? ", buffer, sizeof buffer, fileflag::confirm_overwrite);
    ASSERT_NE(file, nullptr);
    std::fputs("new", file);
    std::fclose(file);
    EXPECT_EQ(console.out(), "out? File exists, overwrite? out? ");
    // The old content shows that the declined file was not opened for writing, which would have
    // emptied it.
    EXPECT_EQ(read_bytes(existing_), "old");
    EXPECT_EQ(read_bytes(missing_), "new");
  }
  {
    const Console console(existing_ + "\ny\n");
    FILE* const file = getwritefile("out? ", fileflag::confirm_overwrite);
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    // Nothing was written after the opening, so the empty file proves that accepting truncates the
    // old content.
    EXPECT_EQ(read_bytes(existing_), "") << "overwritten";
  }
  {
    // The unwritable name is reported and asked again; the empty second answer then selects
    // standard output. That result is stdout itself, so it is not closed here.
    const Console console(unwritable_ + "\n\n");
    EXPECT_EQ(getwritefile("out? ", fileflag::standard_output), stdout);
    EXPECT_EQ(console.out(), "out? Cannot open " + unwritable_ + " for writing.\nout? ");
  }
  {
    const Console console("\n");
    EXPECT_EQ(getwritefile("out? ", fileflag::optional), nullptr);
  }
}

TEST_F(FilePrompt, FilesFromArguments) {
  // argv stores pointers into these strings, so names must outlive it and stay unchanged. The
  // cursors below are its indices: 1 exists, 2 is "-", 3 is missing and 4 cannot be written.
  const std::vector<std::string> names = {"prog", existing_, "-", missing_, unwritable_};
  std::vector<const char*> argv;
  for (const std::string& name : names) argv.push_back(name.c_str());
  const int argc = int(argv.size());
  {
    const Console console;
    int cursor = 1;
    // A null buffer of size 0 means that the caller does not want the name back.
    FILE* const file = getreadfile(argc, argv.data(), cursor, "in? ", nullptr, 0);
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_EQ(cursor, 2);
    EXPECT_EQ(console.out(), "in? " + existing_ + "\n");
    EXPECT_EQ(getreadfile(argc, argv.data(), cursor, "in? ", nullptr, 0, fileflag::optional),
              nullptr);
    EXPECT_EQ(cursor, 3);
    // A missing file named by an argument throws at once, where the interactive question would ask
    // again.
    EXPECT_THROW(getreadfile(argc, argv.data(), cursor, "in? ", buffer, sizeof buffer), Failed);
    EXPECT_EQ(console.err(), "Failed to find " + missing_ + "\n");
  }
  {
    const Console console;
    int cursor = 2;
    try {
      getreadfile(argc, argv.data(), cursor, "in? ", nullptr, 0);
      ADD_FAILURE() << "\"-\" opened a file";
    } catch (const Failed& exc) {
      EXPECT_STREQ(exc.message(), "Open failed");
    }
    EXPECT_EQ(cursor, 3);
    EXPECT_EQ(console.out(), "in? <none>\n") << "taken as a name without default";
    EXPECT_EQ(console.err(), "Failed to find \n");
  }
  {
    const Console console;
    int cursor = 2;
    EXPECT_EQ(
        getwritefile(argc, argv.data(), cursor, "out? ", nullptr, 0, fileflag::standard_output),
        stdout);
    EXPECT_EQ(cursor, 3);
    // The cursor is put back so that each of these calls meets the same "-".
    cursor = 2;
    EXPECT_EQ(getwritefile(argc, argv.data(), cursor, "out? ", nullptr, 0, fileflag::optional),
              nullptr);
    cursor = 2;
    try {
      getwritefile(argc, argv.data(), cursor, "out? ", nullptr, 0);
      ADD_FAILURE() << "no file name accepted";
    } catch (const Failed& exc) {
      EXPECT_STREQ(exc.message(), "Invalid filename");
    }
    // Writing differs from reading here: the missing name is refused before the argument is used
    // up, and nothing is echoed.
    EXPECT_EQ(cursor, 2) << "the cursor stays";
    EXPECT_EQ(console.err(), "Filename must be supplied.\n");
    EXPECT_EQ(console.out(), "");
  }
  {
    const Console console;
    int cursor = 3;
    // The buffer holds seven characters and the terminator, less than the full path, so the copy
    // returned to the caller and the name that is opened must be handled separately.
    char path[8];
    FILE* const file = getwritefile(argc, argv.data(), cursor, "out? ", path, sizeof path);
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_TRUE(std::ifstream(missing_).good()) << "the whole name was opened";
    EXPECT_EQ(std::string(path), missing_.substr(0, 7)) << "the copy is cut to the buffer";
    EXPECT_EQ(console.out(), "out? " + missing_ + "\n");
    try {
      // The cursor left by the previous call now points at the unwritable name, so this also
      // depends on that call having moved it by one.
      getwritefile(argc, argv.data(), cursor, "out? ", nullptr, 0);
      ADD_FAILURE() << "unwritable file opened";
    } catch (const Failed& exc) {
      EXPECT_STREQ(exc.message(), "Open failed");
    }
    EXPECT_EQ(console.err(), "Failed to open " + unwritable_ + "\n");
  }
  {
    // The list holds just the program name, so cursor 1 is already past its end and the name is
    // taken from the console, without an echo.
    const char* const interactive[] = {"prog"};
    const Console console(existing_ + "\n");
    int cursor = 1;
    FILE* const file = getreadfile(1, interactive, cursor, "in? ", nullptr, 0);
    ASSERT_NE(file, nullptr) << "asked once the arguments are used up";
    std::fclose(file);
    EXPECT_EQ(console.out(), "in? ");
  }
}

}  // namespace prompt_test
}  // namespace korvex
