// Cursor, tokens, strings, flags and integers of the current line.
#include "sim/input/Tokens.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <deque>
#include <iostream>
#include <vector>

#include "korvex/Exceptions"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/Substitution.h"
#include "sim/input/Values.h"

namespace {

// Cuts one input line into tokens and turns them into strings, flag bits and integers.
// parser_setline points a shared cursor at a writable line; parse_token then asks token_search for
// the end of the next token, overwrites the separator there with a null and moves the cursor past
// it, so tokens are pointers into the line itself. The string, flag and integer readers are built
// on parse_token, while item_splitter divides a token's text further on its own copy. Errors
// either throw Failed, when interactive_optimisation is set, or print and exit with status 3.
char* cursor = nullptr;
const char* last_token = nullptr;
const char* missing_argument_syntax = nullptr;

constexpr const char special_characters[] = "\"'`()[]{}|";

// The test on c comes first because strchr also matches the terminating null, which would make the
// end of a string look special.
bool is_special(char c) { return c && std::strchr(special_characters, c) != nullptr; }

void skip_cursor_blanks() {
  if (cursor)
    while (std::isspace(static_cast<unsigned char>(*cursor))) ++cursor;
}

[[noreturn]] void token_error(const std::string& message) {
  if (interactive_optimisation) throw korvex::Failed(message.c_str());
  parser_printcontext(std::cerr) << message << '\n';
  error_exit(3);
}

[[noreturn]] void missing_argument(const char* message = "Missing argument") {
  if (missing_argument_syntax)
    input_error(std::string(message) + ". Syntax: " + missing_argument_syntax);
  input_error(message);
}

}  // namespace

// The text is not copied: it must be writable and must outlive every token read from it. The last
// token is left as it was; parser_clearlasttoken resets it.
void parser_setline(char* text) { cursor = text; }

const char* parser_restofline() {
  skip_cursor_blanks();
  return cursor;
}

bool parser_haveargument() {
  skip_cursor_blanks();
  return cursor && *cursor;
}

void parser_checkempty() {
  if (parser_haveargument()) input_error("too many arguments");
}

bool parser_nextisargument() {
  if (!parser_haveargument()) return false;
  // For "-5" both this and parser_nextisflag are false, since a digit is not a flag character. A
  // lone "-" satisfies both.
  return !(cursor[0] == '-' && cursor[1] && !std::isspace(static_cast<unsigned char>(cursor[1])));
}

bool parser_nextisflag() { return parser_haveargument() && isflag(cursor); }

bool isflag(const char* text) {
  if (text[0] != '-') return false;
  const char* p = text + 1;
  if (*p && std::isspace(static_cast<unsigned char>(*p))) return false;
  // Stopping at white space lets this run on the uncut line as well as on a separate token: "-ab
  // 3" is a flag, "-a1" is not.
  for (; *p && !std::isspace(static_cast<unsigned char>(*p)); ++p)
    if (!std::isalpha(static_cast<unsigned char>(*p)) && *p != '_') return false;
  return true;
}

namespace {

bool listed(const char* word, const char* const* words) {
  for (; words && *words; ++words)
    if (std::strcmp(word, *words) == 0) return true;
  return false;
}

}  // namespace

size_t parser_countarguments(bool count_flags, const char* const* argument_flags) {
  const char* rest = parser_restofline();
  if (!rest) return 0;
  // Work on a copy, because the loop writes nulls after tokens and token_search may cut a closing
  // double quote. The + 1 takes the terminating null along.
  std::vector<char> copy(rest, rest + std::strlen(rest) + 1);
  char* position = copy.data();
  size_t count = 0;
  for (;;) {
    while (std::isspace(static_cast<unsigned char>(*position))) ++position;
    if (!*position) return count;
    char* start = position;
    char* end = token_search(start, 0, false);
    // Remember what ended the token before overwriting it. If it was the string's own null,
    // stepping to end + 1 would leave the copy.
    const char saved = *end;
    *end = '\0';
    // The token must be null-terminated by now, since listed compares whole strings.
    if (count_flags || !isflag(start) || listed(start, argument_flags)) ++count;
    if (!saved) return count;
    position = end + 1;
  }
}

const char* parser_lasttoken() { return last_token; }
void parser_clearlasttoken() { last_token = nullptr; }

char matchingbracket(char c) {
  switch (c) {
    case '(': return ')';
    case '[': return ']';
    case '{': return '}';
    case '"':
    case '\'':
    case '`':
    case '|': return c;
    default: throw korvex::InternalError("matchingbracket");
  }
}

// token_search: see the header. The scan keeps a stack of expected closers; quotes are
// matched directly, skipping backslash-escaped quote characters.
char* token_search(char*& start, char separator, bool optional) {
  std::vector<char> closers;
  if (is_special(separator)) {
    if (optional)
      throw korvex::InternalError("token_search: optional token separator can't be parenthesis/quote");
    // With a bracket or quote as separator, start lies just inside an opener already passed, so
    // its closer is expected from the outset. For separator ')' and text "a(b)c)" the inner pair
    // is pushed and popped first, and the second ')' is returned.
    closers.push_back(separator);
  }
  const char blanks[] = " \t";
  const char single[2] = {separator, '\0'};
  const char* separators = separator ? single : blanks;

  char* scan = start;
  char quote = 0;
  bool double_mode = false;
  char* separator_at = nullptr;
  for (;;) {
    // Search for the separator again only once the scan has passed the old one, as happens when it
    // lay inside brackets. In "(1, 2) x" the first blank follows the comma; after ')' the scan is
    // beyond it and the blank before x is found.
    if (!separator_at || scan > separator_at) {
      separator_at = std::strpbrk(scan, separators);
      if (!separator_at) {
        if (separator) {
          if (optional) return nullptr;
          token_error(std::string("Failed to find expected ") + separator);
        }
        separator_at = scan + std::strlen(scan);
      }
    }
    char* found = nullptr;
    if (quote) {
      for (char* p = scan; (p = std::strchr(p, quote)) != nullptr; ++p)
        if (p == scan || p[-1] != '\\') {
          found = p;
          break;
        }
    } else {
      // Outside brackets only characters before the separator belong to the token. Inside them
      // there is no limit, so blanks there do not end it.
      char* limit = closers.empty() ? separator_at : nullptr;
      for (char* p = scan; *p && (!limit || p < limit); ++p)
        if (is_special(*p)) {
          found = p;
          break;
        }
    }
    if (!found) {
      if (!closers.empty())
        token_error(std::string("unterminated quote: missing trailing ") + closers.back());
      if (!double_mode) return separator_at;
      if (separator_at == start || separator_at[-1] != '"')
        input_error("argument quoted with \" is not isolated phrase");
      separator_at[-1] = '\0';
      ++start;
      return separator_at;
    }
    const char c = *found;
    if (quote) {
      quote = 0;
    } else if (c == '\'' || c == '`') {
      quote = c;
    } else if (c == '"' && !separator && found == start) {
      double_quote_warning().raise();
      double_mode = true;
      // The opening double quote counts as a bracket whose closer must stand directly before the
      // separator. For "ab" followed by a blank, the closing quote is replaced by a null, start
      // moves to a, and the blank is returned as the end.
      closers.push_back('"');
    } else if (c == '"' && !(double_mode && found + 1 == separator_at)) {
      quote = c;
    } else {
      // Test for the expected closer before testing for an opener: '|' is both, and the second bar
      // of |5 6| must pop the first instead of opening another level.
      if (!closers.empty() && c == closers.back()) {
        closers.pop_back();
        // Only the closer that empties the stack ends the search; the same character at a deeper
        // level just closes its own pair.
        if (c == separator && closers.empty()) return found;
      } else if (c == '(' || c == '[' || c == '{' || c == '|') {
        closers.push_back(matchingbracket(c));
      } else {
        std::string message = std::string("Unexpected closing parenthesis (") + c + ")";
        if (!closers.empty()) message += std::string(". Expecting ") + closers.back();
        message += std::string(" when parsing ") + start;
        token_error(message);
      }
    }
    scan = found + 1;
  }
}

void set_missing_argument_syntax(const char* syntax) { missing_argument_syntax = syntax; }

char* parse_token(int flags) {
  // A null cursor means the last token reached the end of the string. A line with trailing blanks
  // leaves the cursor on an empty string instead, so the result may be an empty token, not null;
  // callers test for both.
  if (!cursor) {
    if (flags & TOKEN_OPTIONAL) return nullptr;
    missing_argument();
  }
  skip_cursor_blanks();
  char* start = cursor;
  char* end = token_search(start, 0, false);
  if (*end) {
    *end = '\0';
    cursor = end + 1;
  } else {
    cursor = nullptr;
  }
  last_token = start;
  return start;
}

const char* parse_string(int flags) {
  char* token = parse_token(TOKEN_OPTIONAL);
  if (!token || !*token) {
    if (flags & TOKEN_OPTIONAL) return nullptr;
    if (!token && missing_argument_syntax) missing_argument();
    input_error("Null string argument");
  }
  if (!(flags & TOKEN_NOSUBST) && std::strchr(token, '$')) {
    // substituted strings live until exit
    static std::deque<std::string>& copies = *new std::deque<std::string>;
    char buffer[MAXINPUTLINE];
    substitute_variables(buffer, sizeof buffer, token, 0);
    // A deque does not move its existing elements when it grows at the end, so pointers handed out
    // earlier stay valid.
    return copies.emplace_back(buffer).c_str();
  }
  return token;
}

bool remove_enclosing(char*& text, char opener) {
  if (text[0] != opener) return false;
  const char closer = matchingbracket(opener);
  const size_t length = std::strlen(text);
  // The length test refuses a lone quote, whose single character would otherwise serve as both
  // opener and closer.
  if (length < 2 || text[length - 1] != closer)
    token_error(std::string("Failed to find matching ") + closer);
  text[length - 1] = '\0';
  ++text;
  return true;
}

item_splitter::item_splitter(const char* text, const char* separators, bool strict)
    : text_(text ? text : ""), separators_(separators), strict_(strict) {
  while (position_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[position_])))
    ++position_;
}

const char* item_splitter::next(char& previous) {
  if (exhausted_ || position_ >= text_.size()) return nullptr;
  // The separator stored by the previous call is handed out before this call replaces it. For
  // "1,2" the first call gives 0 with item 1, the second ',' with item 2, the third null.
  previous = separator_;
  size_t found = std::string::npos;
  for (const char s : separators_) {
    // A '-' in first place is a sign, not a separator: "-3--1" split at '-' gives -3 and -1.
    const size_t from = s == '-' ? position_ + 1 : position_;
    const size_t at = from < text_.size() ? text_.find(s, from) : std::string::npos;
    if (at < found) found = at;
  }
  if (found != std::string::npos) {
    const char now = text_[found];
    if (strict_ && separator_ && separator_ != now)
      token_error(std::string("cannot mix item separators: changed from ") + separator_ + " to " +
                  now);
    separator_ = now;
  } else {
    separator_ = 0;
  }
  const size_t end = found == std::string::npos ? text_.size() : found;
  item_ = text_.substr(position_, end - position_);
  while (!item_.empty() && std::isspace(static_cast<unsigned char>(item_.back()))) item_.pop_back();
  // Two separators in a row are an error, but one at the very end is accepted: after "1," the
  // position equals the text size and the next call returns null.
  if (item_.empty()) token_error("empty item in list: " + text_);
  if (found == std::string::npos) {
    exhausted_ = true;
  } else {
    position_ = found + 1;
    while (position_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[position_])))
      ++position_;
  }
  // The pointer refers to item_ and is good only until the next call.
  return item_.c_str();
}

size_t djb2_hash::operator()(const char* key) const noexcept {
  unsigned long long h = 5381;
  // Unsigned arithmetic wraps, so long names are well defined. "a" gives 5381 * 33 + 97 = 177670;
  // bytes above 127 subtract.
  for (; *key; ++key) h = h * 33 + static_cast<long long>(static_cast<signed char>(*key));
  return static_cast<size_t>(h);
}

bool cstring_equal::operator()(const char* a, const char* b) const noexcept {
  return std::strcmp(a, b) == 0;
}

flag_table::flag_table(std::initializer_list<std::pair<const char*, int>> entries) : bits_(10) {
  for (const auto& entry : entries) add(entry.first, entry.second);
}

void flag_table::add(const char* name, int bits) {
  // A repeated name keeps its place in the listing and only has its bits replaced.
  if (bits_.emplace(name, bits).second)
    order_.push_back(name);
  else
    bits_[name] = bits;
}

int flag_table::find(const char* name) const {
  const auto place = bits_.find(name);
  return place == bits_.end() ? -1 : place->second;
}

void print_flags(std::ostream& ostr, const flag_table& table, int mask) {
  bool first = true;
  for (const char* name : table.names())
    // A flag whose value is 0 (a choice among values) is listed with all flags.
    if ((table.find(name) & mask) || mask == -1) {
      if (!first) ostr << ' ';
      ostr << '-' << name;
      first = false;
    }
}

int lookup_flag(const flag_table& table, const char* name) {
  const int bits = table.find(name);
  // Every negative value counts as unknown, so the bits in a table must not be negative.
  if (bits < 0) {
    if (interactive_optimisation) throw korvex::Failed("Allowed flags are");
    print_flags(parser_printcontext(std::cerr) << "Allowed flags are ", table);
    std::cerr << '\n';
    error_exit(3);
  }
  return bits;
}

int parse_flags(const flag_table& table, int def, bool oneonly) {
  int bits = 0;
  bool any = false;
  while (parser_nextisflag()) {
    const char* word = parse_token(TOKEN_OPTIONAL);
    if (oneonly && any) {
      if (interactive_optimisation) throw korvex::Failed("Only one flag allowed out of");
      print_flags(parser_printcontext(std::cerr) << "Only one flag allowed out of ", table);
      std::cerr << '\n';
      error_exit(3);
    }
    const int flag = lookup_flag(table, word + 1);
    // Overlap is refused, not just repetition: with values 1 and 3, the second flag shares bit 1
    // with the first. A flag of value 0 never collides.
    if (flag & bits) token_error(std::string("flag repeated or overlapping an earlier one: ") + word);
    bits |= flag;
    any = true;
  }
  // Testing any, not bits, lets an explicit flag of value 0 override the default.
  return any ? bits : def;
}

int round_to_int(double x) {
  const double rounded = x >= 0 ? std::floor(x + 0.5) : -std::floor(0.5 - x);
  // Written as a negated comparison so that NaN is refused too. The range is checked before the
  // cast, which is undefined for values outside int. 2.95 gives 3, while 2.5 rounds to 3 but is
  // 0.5 away and fails.
  if (!(std::fabs(x - rounded) <= 0.1) || rounded > 2147483647.0 || rounded < -2147483648.0) {
    if (interactive_optimisation) throw korvex::Failed("quantity does not round to integer");
    parser_printcontext(std::cerr) << "quantity (" << x << ") does not round to integer\n";
    error_exit(3);
  }
  return static_cast<int>(rounded);
}

// An integer argument is read once, when its directive is: a value that would vary (a {} or
// || list, a fitted value, an expression over such variables) is refused by the parse.
int parse_int_text(const char* text, int flags) {
  return round_to_int(
      parse_double_raw(text, flags | PARSE_INTEGER | PARSE_CONSTANT | PARSE_NOARRAY | PARSE_NOSUM));
}

int parse_unsigned_text(const char* text, int flags) {
  const int value = parse_int_text(text, flags);
  if (value < 0) {
    if (interactive_optimisation) throw korvex::Failed("evaluated to negative integer");
    parser_printcontext(std::cerr) << text << " evaluated to negative integer\n";
    error_exit(3);
  }
  return value;
}

int parse_unsigned(int flags) {
  const char* token = parse_token(TOKEN_OPTIONAL);
  if (!token || !*token) {
    // Since parse_unsigned_text refuses negative values, -1 can only mean a missing argument.
    if (flags & TOKEN_OPTIONAL) return -1;
    missing_argument("Missing integer argument");
  }
  return parse_unsigned_text(token, flags);
}

// The flags affect only the evaluation of the text; TOKEN_OPTIONAL does not make the argument
// itself optional here.
int parse_int(int flags) { return parse_int_text(parse_token(0), flags); }
