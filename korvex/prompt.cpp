// Terminal questions and their command-line forms.
#include "korvex/prompt"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "korvex/Exceptions"
#include "korvex/file_utils"

namespace korvex {

namespace {

// Room for 255 characters and the terminating zero; a longer line makes getline throw.
constexpr size_t answer_size = 256;

// As sscanf with "%i" (base 0) or "%d" (base 10), refusing values beyond int.
bool scan_int(const char* text, int base, int& value) {
  char* end;
  // strtol leaves errno alone on success, so an old ERANGE would otherwise refuse a good number.
  errno = 0;
  // Scanning stops at the first character that does not fit, so "12abc" gives 12. Base 0 also
  // takes 0x1F as 31 and 010 as 8.
  const long scanned = std::strtol(text, &end, base);
  // No digits leave end at text. ERANGE catches overflow of long, the comparisons a long that is
  // wider than int.
  if (end == text || errno == ERANGE || scanned < INT_MIN || scanned > INT_MAX) return false;
  value = static_cast<int>(scanned);
  return true;
}

// As sscanf with "%g" into a float.
bool scan_float(const char* text, float& value) {
  char* end;
  // There is no range test here: a number too large for float arrives as infinity, and "nan" is
  // accepted. Callers with bounds refuse such values afterwards.
  const float scanned = std::strtof(text, &end);
  if (end == text) return false;
  value = scanned;
  return true;
}

// Only a lone "-" counts, so negative numbers such as "-5" still reach the parsers.
bool is_default(const char* argument) { return !std::strcmp(argument, "-"); }

// The text, cut to size bytes with its terminating zero.
void copy_cut(char* buffer, size_t size, const char* text) {
  if (size) std::snprintf(buffer, size, "%s", text);
}

// Shows a command-line answer after its prompt, so that the output reads like the dialogue.
template <class T>
void echo(const char* prompt, const T& answer) {
  std::cout << prompt << answer << '\n';
}

// Equal bounds pass and leave a single permitted value.
void check_int_bounds(int min, int max) {
  if (max < min) throw InvalidParameter("getint: min must be less than max");
}

// The default must lie within the bounds, or an empty answer in the bounded getint would be
// rejected and asked for again without end.
void check_int_bounds(int min, int max, int def) {
  if (max < min || def < min || def > max)
    throw InvalidParameter("getint: min must be less than max");
}

void check_float_bounds(float min, float max) {
  if (min > max) throw InvalidParameter("getfloat: min must be less than max");
}

void check_float_bounds(float min, float max, float def) {
  if (min > max || min > def || def > max)
    throw InvalidParameter("getfloat: min must be less than max");
}

// Also refuses a value that is not a number.
template <class T>
T in_range(T value, T min, T max) {
  // Written as a negation because both comparisons are false for a NaN.
  if (!(value >= min && value <= max)) {
    std::cerr << "Value (" << value << ") outside permitted range (" << min << "-" << max << ")\n";
    throw Failed("input out of range");
  }
  return value;
}

// Reached when "-" is given for a question that has no default.
[[noreturn]] void no_default(const char* prompt) {
  std::cerr << "(" << prompt << "): No default response.\n";
  throw Failed("No default response");
}

const char* read_mode(int flags) { return (flags & fileflag::binary) ? "rb" : "r"; }
const char* write_mode(int flags) { return (flags & fileflag::binary) ? "wb" : "w"; }

}  // namespace

void getline(char* buffer, size_t size) { getline(buffer, size, std::cin); }

void getline(char* buffer, size_t size, std::istream& in) {
  // The newline is removed. An empty line is a valid, empty answer, and so is a last line that
  // lacks its newline.
  in.getline(buffer, static_cast<std::streamsize>(size));
  // The stream fails at the end of input and also when the line does not fit in size. Throwing is
  // what ends the callers' loops, which would otherwise keep asking a stream that has nothing more
  // to give.
  if (in.fail()) {
    std::cerr << "End of input\n";
    throw Failed("getline: end of input");
  }
}

// The cast matters because isspace is undefined for negative char values. The terminating zero is
// not a space, so the loop stops at the end of the text.
void skip_space(const char*& text) {
  while (std::isspace(static_cast<unsigned char>(*text))) text++;
}

// A space follows each argument, the last one included: the arguments a and 3 give "%a 3 ".
void print_command_line(FILE* file, int argc, const char* const argv[]) {
  std::fputc('%', file);
  for (int i = 0; i < argc; i++) std::fprintf(file, "%s ", argv[i]);
  std::fputc('\n', file);
}

bool getlogical(const char* prompt) {
  char answer[answer_size];
  for (;;) {
    std::cout << prompt;
    getline(answer, sizeof answer);
    // Only the first character decides, so "yes" and "y" are the same. An empty line matches no
    // case and the question is repeated.
    switch (answer[0]) {
      case 'y':
      case 'Y':
        return true;
      case 'n':
      case 'N':
        return false;
    }
    std::cout << "Please answer the question.\n";
  }
}

bool getlogical(const char* prompt, bool def) {
  char answer[answer_size];
  for (;;) {
    std::cout << prompt << '[' << (def ? 'y' : 'n') << "] ";
    getline(answer, sizeof answer);
    // Unlike the form without a default, this one also takes 1 and 0, and an empty line selects
    // def.
    switch (answer[0]) {
      case '\0':
        return def;
      case '1':
      case 'y':
      case 'Y':
        return true;
      case '0':
      case 'n':
      case 'N':
        return false;
    }
    std::cout << "Please answer the question.\n";
  }
}

int getint(const char* prompt) {
  char answer[answer_size];
  for (;;) {
    std::cout << prompt;
    getline(answer, sizeof answer);
    int value;
    // Base 0, so hexadecimal and octal answers work here.
    if (scan_int(answer, 0, value)) return value;
    std::cout << "Please enter an integer.\n";
  }
}

int getint(const char* prompt, int min, int max) {
  check_int_bounds(min, max);
  for (;;) {
    // The inner getint repeats until it has an integer; this loop repeats only for the range.
    const int value = getint(prompt);
    if (value >= min && value <= max) return value;
    std::cout << "Between " << min << " and " << max << " please.\n";
  }
}

int getint(const char* prompt, int def) {
  char answer[answer_size];
  std::cout << prompt << '[' << def << "] ";
  getline(answer, sizeof answer);
  int value;
  // Whatever cannot be read as a number gives def, not just an empty line, so this form asks once.
  // It reads in base 10: "010" is 10 here but 8 in the form without a default.
  return scan_int(answer, 10, value) ? value : def;
}

int getint(const char* prompt, int min, int max, int def) {
  check_int_bounds(min, max, def);
  for (;;) {
    // Unreadable text comes back as def, which is known to be in range, so only a number outside
    // the bounds is asked for again.
    const int value = getint(prompt, def);
    if (value >= min && value <= max) return value;
    std::cout << "Between " << min << " and " << max << " please.\n";
  }
}

float getfloat(const char* prompt) {
  char answer[answer_size];
  for (;;) {
    std::cout << prompt;
    getline(answer, sizeof answer);
    float value;
    if (scan_float(answer, value)) return value;
    std::cout << "Please enter a float.\n";
  }
}

float getfloat(const char* prompt, float min, float max) {
  check_float_bounds(min, max);
  for (;;) {
    const float value = getfloat(prompt);
    // A NaN fails both comparisons and is asked for again.
    if (value >= min && value <= max) return value;
    std::cout << "Between " << min << " and " << max << " please.\n";
  }
}

float getfloat(const char* prompt, float def) {
  char answer[answer_size];
  std::cout << prompt << '[' << def << "] ";
  getline(answer, sizeof answer);
  float value;
  // As with getint, unreadable text gives def without a second question.
  return scan_float(answer, value) ? value : def;
}

float getfloat(const char* prompt, float min, float max, float def) {
  check_float_bounds(min, max, def);
  for (;;) {
    const float value = getfloat(prompt, def);
    if (value >= min && value <= max) return value;
    std::cout << "Between " << min << " and " << max << " please.\n";
  }
}

void getstring(const char* prompt, char* buffer, size_t size, const char* def) {
  std::cout << prompt;
  if (def) std::cout << '[' << def << "] ";
  getline(buffer, size);
  // A null def means no default: the empty answer then stays in buffer. A default is cut to size
  // like any other text.
  if (def && !buffer[0]) copy_cut(buffer, size, def);
}

size_t getoption(const char* prompt, const char* options) {
  char answer[answer_size];
  for (;;) {
    std::cout << prompt;
    getline(answer, sizeof answer);
    // strchr also finds the terminating zero, so without this test an empty answer would return
    // the length of options as an index. Matching is case-sensitive, and "b" among the options
    // "abc" gives 1.
    const char* const found = answer[0] ? std::strchr(options, answer[0]) : nullptr;
    if (found) return static_cast<size_t>(found - options);
    std::cout << "Reply with one character from: " << options << '\n';
  }
}

size_t getoption(const char* prompt, const char* options, size_t def) {
  // Guarantees that options[def] below is a real character; an empty options string is refused
  // too.
  if (def >= std::strlen(options)) throw InvalidParameter("getoption");
  char answer[answer_size];
  for (;;) {
    std::cout << prompt << '[' << options[def] << "] ";
    getline(answer, sizeof answer);
    // Has to come before strchr, which would match the terminating zero.
    if (!answer[0]) return def;
    const char* const found = std::strchr(options, answer[0]);
    if (found) return static_cast<size_t>(found - options);
    std::cout << "Reply with one character from: " << options << '\n';
  }
}

FILE* getreadfile(const char* prompt, char* path, size_t size, int flags) {
  char local[answer_size];
  // A caller that passes no path gets only the open file; the name is lost on return.
  if (!path) {
    path = local;
    size = sizeof local;
  }
  for (;;) {
    getstring(prompt, path, size);
    if (path[0]) {
      if (FILE* const file = std::fopen(path, read_mode(flags))) return file;
      std::cout << "Can't find " << path << ".\n";
    } else if (flags & fileflag::optional) {
      // Without the optional flag an empty answer simply repeats the question.
      return nullptr;
    }
  }
}

FILE* getreadfile(const char* prompt, int flags) { return getreadfile(prompt, nullptr, 0, flags); }

FILE* getwritefile(const char* prompt, char* path, size_t size, int flags) {
  if (flags & fileflag::standard_output) flags |= fileflag::optional;
  char local[answer_size];
  if (!path) {
    path = local;
    size = sizeof local;
  }
  for (;;) {
    getstring(prompt, path, size);
    if (path[0]) {
      // Asked before fopen, since opening in a write mode empties an existing file. A "no" returns
      // to the question for the name.
      if ((flags & fileflag::confirm_overwrite) && file_exists(path) &&
          !getlogical("File exists, overwrite? "))
        continue;
      if (FILE* const file = std::fopen(path, write_mode(flags))) return file;
      std::cout << "Cannot open " << path << " for writing.\n";
    } else if (flags & fileflag::standard_output) {
      // The result may be the shared stdout instead of a newly opened file, which matters to a
      // caller that closes it.
      return stdout;
    } else if (flags & fileflag::optional) {
      return nullptr;
    }
  }
}

FILE* getwritefile(const char* prompt, int flags) {
  return getwritefile(prompt, nullptr, 0, flags);
}

int parse_integer(const char* text) {
  int value;
  // Base 0 as in the plain question, but bad text throws here because there is nobody to ask
  // again.
  if (!scan_int(text, 0, value)) {
    std::cerr << "Unparsable as integer: " << text << '\n';
    throw Failed("Unparsable integer");
  }
  return value;
}

float parse_float(const char* text) {
  float value;
  if (!scan_float(text, value)) {
    std::cerr << "Unparsable as floating point number: " << text << '\n';
    throw Failed("Unparseable float");
  }
  return value;
}

bool parse_logical(const char* text, const char* prompt, bool def, bool has_default) {
  bool value;
  // Only the first character is examined, so any text starting with "-" asks for the default. The
  // digits 1 and 0 are not accepted here, and an empty text is refused.
  switch (text[0]) {
    case '-':
      if (!has_default) no_default(prompt);
      value = def;
      break;
    case 'n':
    case 'N':
      value = false;
      break;
    case 'y':
    case 'Y':
      value = true;
      break;
    default:
      std::cerr << "(" << prompt << ") unparseable as logical: " << text << '\n';
      throw Failed("Unparseable logical");
  }
  std::cout << prompt << (value ? 'y' : 'n') << '\n';
  return value;
}

size_t parse_option(char c, const char* prompt, const char* options, size_t def, bool has_default,
                    std::ostream& echo, bool echo_answer) {
  // def is checked only when it can be used; a caller without a default may pass any value.
  if (has_default && def >= std::strlen(options))
    throw InvalidParameter("parse_option: default out of range!");
  // Tested before the options, so "-" cannot be chosen as an option of its own. The default is
  // returned without an echo.
  if (c == '-') {
    if (!has_default) no_default(prompt);
    return def;
  }
  // The zero of an empty argument must not reach strchr, which would find it at the end of
  // options.
  const char* const found = c ? std::strchr(options, c) : nullptr;
  if (!found) {
    std::cerr << "(" << prompt << "): input must be one of : " << options << '\n';
    throw Failed("Invalid option");
  }
  // Here echo is the stream parameter, which hides the function template of that name.
  if (echo_answer) echo << prompt << c << '\n';
  return static_cast<size_t>(found - options);
}

int getint(int argc, const char* const argv[], int& cursor, const char* prompt) {
  // cursor is the index of the next unused argument. When the arguments have run out, this and the
  // other command-line forms fall back to asking at the terminal.
  if (cursor >= argc) return getint(prompt);
  // The cursor moves on before parsing, so it stays advanced even when the argument is refused
  // with an exception.
  const int value = parse_integer(argv[cursor++]);
  echo(prompt, value);
  return value;
}

int getint(int argc, const char* const argv[], int& cursor, const char* prompt, int min, int max) {
  // Checked before the cursor is used, so wrong bounds throw whether or not an argument is left.
  check_int_bounds(min, max);
  if (cursor >= argc) return getint(prompt, min, max);
  // A value outside the bounds throws, where the terminal form would ask again.
  const int value = in_range(parse_integer(argv[cursor++]), min, max);
  echo(prompt, value);
  return value;
}

int getint(int argc, const char* const argv[], int& cursor, const char* prompt, int def) {
  if (cursor >= argc) return getint(prompt, def);
  const char* const argument = argv[cursor++];
  // "-" selects def and skips the parser, which would find no digits in it.
  const int value = is_default(argument) ? def : parse_integer(argument);
  echo(prompt, value);
  return value;
}

int getint(int argc, const char* const argv[], int& cursor, const char* prompt, int min, int max,
           int def) {
  check_int_bounds(min, max, def);
  if (cursor >= argc) return getint(prompt, min, max, def);
  const char* const argument = argv[cursor++];
  // def needs no range test here because check_int_bounds has already placed it within the bounds.
  const int value = is_default(argument) ? def : in_range(parse_integer(argument), min, max);
  echo(prompt, value);
  return value;
}

float getfloat(int argc, const char* const argv[], int& cursor, const char* prompt) {
  if (cursor >= argc) return getfloat(prompt);
  const float value = parse_float(argv[cursor++]);
  echo(prompt, value);
  return value;
}

float getfloat(int argc, const char* const argv[], int& cursor, const char* prompt, float min,
               float max) {
  check_float_bounds(min, max);
  if (cursor >= argc) return getfloat(prompt, min, max);
  // in_range also stops the infinities and NaNs that scan_float lets through, as long as the
  // bounds are finite.
  const float value = in_range(parse_float(argv[cursor++]), min, max);
  echo(prompt, value);
  return value;
}

float getfloat(int argc, const char* const argv[], int& cursor, const char* prompt, float def) {
  if (cursor >= argc) return getfloat(prompt, def);
  const char* const argument = argv[cursor++];
  const float value = is_default(argument) ? def : parse_float(argument);
  echo(prompt, value);
  return value;
}

float getfloat(int argc, const char* const argv[], int& cursor, const char* prompt, float min,
               float max, float def) {
  check_float_bounds(min, max, def);
  if (cursor >= argc) return getfloat(prompt, min, max, def);
  const char* const argument = argv[cursor++];
  // "-" is tested first, while an argument such as "-2.5" is parsed and checked as a number.
  const float value = is_default(argument) ? def : in_range(parse_float(argument), min, max);
  echo(prompt, value);
  return value;
}

void getstring(int argc, const char* const argv[], int& cursor, const char* prompt, char* buffer,
               size_t size, const char* def) {
  if (cursor >= argc) {
    getstring(prompt, buffer, size, def);
    return;
  }
  const char* const argument = argv[cursor++];
  if (is_default(argument)) {
    copy_cut(buffer, size, def ? def : "");
    echo(prompt, def ? buffer : "<none>");
    return;
  }
  copy_cut(buffer, size, argument);
  // Echoes the copy, so a text that had to be cut shows as the caller will see it.
  echo(prompt, buffer);
}

bool getlogical(int argc, const char* const argv[], int& cursor, const char* prompt) {
  if (cursor >= argc) return getlogical(prompt);
  // The false passed for def is never used, since has_default is false.
  return parse_logical(argv[cursor++], prompt, false, false);
}

bool getlogical(int argc, const char* const argv[], int& cursor, const char* prompt, bool def) {
  if (cursor >= argc) return getlogical(prompt, def);
  return parse_logical(argv[cursor++], prompt, def, true);
}

size_t getoption(int argc, const char* const argv[], int& cursor, const char* prompt,
                 const char* options) {
  if (cursor >= argc) return getoption(prompt, options);
  // Only the first character of the argument is looked at, so "abc" selects the same option as
  // "a".
  return parse_option(argv[cursor++][0], prompt, options, 0, false, std::cout, true);
}

size_t getoption(int argc, const char* const argv[], int& cursor, const char* prompt,
                 const char* options, size_t def) {
  if (cursor >= argc) return getoption(prompt, options, def);
  return parse_option(argv[cursor++][0], prompt, options, def, true, std::cout, true);
}

FILE* getreadfile(int argc, const char* const argv[], int& cursor, const char* prompt, char* path,
                  size_t size, int flags) {
  if (cursor >= argc) return getreadfile(prompt, path, size, flags);
  // The cursor stays put here, because getstring below takes the same argument again and advances
  // it.
  const char* const argument = argv[cursor];
  if ((flags & fileflag::optional) && is_default(argument)) {
    cursor++;
    return nullptr;
  }
  char local[answer_size];
  if (!path) {
    path = local;
    size = sizeof local;
  }
  // An argument is left at this point, so this does not ask; it fills path, echoes the name and
  // moves the cursor.
  getstring(argc, argv, cursor, prompt, path, size);
  // The whole argument is opened, also when the copy in path had to be cut.
  const char* const name = is_default(argument) ? "" : argument;
  FILE* const file = std::fopen(name, read_mode(flags));
  // A missing file ends the call with an exception, where the terminal form asks for another name.
  if (!file) {
    std::cerr << "Failed to find " << name << "\n";
    throw Failed("Open failed");
  }
  return file;
}

FILE* getwritefile(int argc, const char* const argv[], int& cursor, const char* prompt, char* path,
                   size_t size, int flags) {
  // Lets "-" pass the optional test below when the caller asked only for standard_output.
  if (flags & fileflag::standard_output) flags |= fileflag::optional;
  if (cursor >= argc) return getwritefile(prompt, path, size, flags);
  const char* const argument = argv[cursor];
  if (is_default(argument)) {
    // This throws with the cursor still on the "-", whereas a failed open further down leaves it
    // advanced.
    if (!(flags & fileflag::optional)) {
      std::cerr << "Filename must be supplied.\n";
      throw Failed("Invalid filename");
    }
    cursor++;
    // standard_output takes precedence over the null result of optional. In both cases path is
    // left unwritten.
    return (flags & fileflag::standard_output) ? stdout : nullptr;
  }
  cursor++;
  if (path) copy_cut(path, size, argument);
  // The full argument is opened even when path received a cut copy. confirm_overwrite is not
  // consulted in this form, so an existing file is emptied without a question.
  FILE* const file = std::fopen(argument, write_mode(flags));
  if (!file) {
    std::cerr << "Failed to open " << argument << "\n";
    throw Failed("Open failed");
  }
  // Echoed only after the file has opened, so a name that failed appears just in the error
  // message.
  echo(prompt, argument);
  return file;
}

}  // namespace korvex
