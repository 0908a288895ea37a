// sim/input/Tokens.h: reading the arguments of the current line: tokens, strings, flags and
// integers.
//
// A token ends at a blank or tab outside quotes and brackets, so that
//   echo 'a b' (1, 2) {3 4} |5 6|
// holds the tokens 'a b', (1, 2), {3 4} and |5 6|; the quotes stay in the token.
#ifndef QARVEL_INPUT_TOKENS_H
#define QARVEL_INPUT_TOKENS_H

#include <cstddef>
#include <iosfwd>
#include <string>
#include <unordered_map>
#include <vector>

// Token flags shared with the numeric readers.
enum : int {
  TOKEN_OPTIONAL = 8,      // a missing argument gives null instead of an error
  TOKEN_NOSUBST = 0x2000,  // parse_string leaves '$' alone
};

// Cursor on the current line (null: nothing left).
void parser_setline(char* text);
const char* parser_restofline();
bool parser_haveargument();
// Input error "too many arguments" when text remains.
void parser_checkempty();
// Text remains and does not start with '-' followed by a character (so "-" is an argument,
// "-5" is not).
bool parser_nextisargument();
bool parser_nextisflag();
// '-', then letters and '_' up to the end or white space ("-" alone counts).
bool isflag(const char* text);
// Tokens left on the line, without moving the cursor; flags only with count_flags, and
// the words of argument_flags (a null-terminated list, such as the phases -x and -y) always.
size_t parser_countarguments(bool count_flags = true, const char* const* argument_flags = nullptr);
// The token last read, or null after a new line.
const char* parser_lasttoken();
void parser_clearlasttoken();

// The closer of an opening bracket, quote or bar; InternalError "matchingbracket" for any
// other character (closing brackets included).
char matchingbracket(char c);
// End of the token at start (its separator, or the string end): separator 0 means blank
// or tab. Reports unbalanced brackets and quotes (status 3). In the deprecated
// double-quoted form start moves past the opening quote and the closing one is cut.
char* token_search(char*& start, char separator = 0, bool optional = false);
// The next token, cut out of the line in place. Without one: "Missing argument" (and in
// parse_unsigned "Missing integer argument"), followed by ". Syntax: " and the syntax set
// for the directive being read, when there is one.
char* parse_token(int flags = 0);
// The syntax that a missing argument reports (null: none) until it is set again.
void set_missing_argument_syntax(const char* syntax);
// The next token as a string, `$` substituted (a new copy then) unless TOKEN_NOSUBST. An
// empty one is "Null string argument"; a missing one too, unless a syntax is set.
const char* parse_string(int flags = 0);
// When text starts with opener: checks and cuts the matching closer and skips the opener.
bool remove_enclosing(char*& text, char opener);

// Splits "a,b,c" at any of the separators; strict refuses a change of separator.
class item_splitter {
 public:
  item_splitter(const char* text, const char* separators, bool strict);
  // The next item, or null; previous receives the separator that ended the last item.
  const char* next(char& previous);

 private:
  std::string text_;
  size_t position_ = 0;
  bool exhausted_ = false;
  std::string separators_;
  bool strict_;
  char separator_ = 0;
  std::string item_;
};

// Hash and equality of C-string keys: djb2 on signed characters.
struct djb2_hash {
  size_t operator()(const char* key) const noexcept;
};
struct cstring_equal {
  bool operator()(const char* a, const char* b) const noexcept;
};

// Flags (words "-name") with their bits; listed in the order they were added. Names must
// live as long as the table.
class flag_table {
 public:
  flag_table() : bits_(10) {}
  flag_table(std::initializer_list<std::pair<const char*, int>> entries);
  void add(const char* name, int bits);
  // Bits of the name, -1 when unknown.
  int find(const char* name) const;
  const std::vector<const char*>& names() const { return order_; }

 private:
  std::unordered_map<const char*, int, djb2_hash, cstring_equal> bits_;
  std::vector<const char*> order_;
};

int parse_flags(const flag_table& table, int def = 0, bool oneonly = false);
// Unknown names: "Allowed flags are " and the list, status 3.
int lookup_flag(const flag_table& table, const char* name);
// "-name" of every entry whose bits meet the mask (every entry for -1), separated by blanks.
void print_flags(std::ostream& ostr, const flag_table& table, int mask = -1);

// Integers: halves away from zero; more than 0.1 from an integer is an input error.
int round_to_int(double x);
// The integer readers take a value fixed when the directive is read: a {} or || list, a
// fitted value or an expression over varying variables is an input error (status 3).
int parse_int_text(const char* text, int flags = 0);
int parse_unsigned_text(const char* text, int flags = 0);
// -1 for a missing optional argument.
int parse_unsigned(int flags = 0);
int parse_int(int flags = 0);

#endif
