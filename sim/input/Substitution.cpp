// `$` substitution, environment lookups, the number format and setenv.
#include "sim/input/Substitution.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <set>

#include "korvex/ostream_controller"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/Tokens.h"

namespace {

// Expands `$` references into a bounded output buffer and keeps the number format and the
// environment records that go with it. In line mode a reference is an argument or an environment
// variable, and names with lower-case letters are written back for a later pass, which asks the
// variable hooks. Numeric values pass through format_number, which sets up the format on first
// use. Names read through parser_getenv are recorded, so that setenv_directive can warn when it
// changes one too late.
std::set<std::string> read_environment;
std::set<std::string> used_environment;

// Empty means not set yet; format_number then calls set_number_format. The array has room for '%'
// and the eight characters that function accepts.
char number_format[16] = "";
bool format_takes_precision = false;

constexpr size_t max_list_text = 1365;

struct output {
  char* destination;
  size_t size;
  size_t length;

  void append(const char* text, size_t n) {
    // The extra 1 is the terminating zero. With size 8 and length 5, two more characters fit and
    // three raise the error.
    if (length + n + 1 > size) input_error("overflow when constructing input line");
    std::memcpy(destination + length, text, n);
    length += n;
    destination[length] = '\0';
  }
  void append(const std::string& text) { append(text.data(), text.size()); }
};

[[noreturn]] void fatal(const std::string& message) {
  // Throwing lets an interactive optimisation carry on after the error; otherwise the message is
  // printed and the process exits.
  if (interactive_optimisation) throw korvex::Failed(without_newline(message).c_str());
  input_error_prefix(std::cerr) << message;
  error_exit(3);
}

bool all_digits(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string format_value(double x, bool full_precision) {
  char buffer[32];
  format_number(buffer, sizeof buffer, full_precision, x);
  return buffer;
}

std::string format_values(const korvex::List<double>& values, bool full_precision) {
  // A single value is written bare, while an empty list gives "[]" and several give "[1,2,3]".
  if (values.size() == 1) return format_value(values(0), full_precision);
  std::string text = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) {
      // The length, less the opening bracket, is tested before a value is added, so the text can
      // pass the limit by one value before the marker replaces the rest.
      if (text.size() - 1 > max_list_text) {
        text += ",<list truncated>";
        break;
      }
      text += ',';
    }
    text += format_value(values(i), full_precision);
  }
  return text + "]";
}

// The variable pass: a system variable, else a user variable, else a fatal error.
std::string variable_text(const std::string& name, const char* reference, int flags) {
  const substitution_variables& hooks = get_substitution_variables();
  std::string text;
  bool constant = true;
  if (!hooks.system_text(name.c_str(), text, constant)) {
    korvex::List<double> values;
    if (!hooks.user_values(name.c_str(), values, constant)) {
      if (is_environment_name(name.c_str()))
        fatal("unsubstituted environment variable: " + name + "\nUse $(" + name +
              ") to separate substitution variable from following text\n");
      if (interactive_optimisation) throw korvex::Failed(("variable " + name + " not defined").c_str());
      input_error_prefix(std::cerr) << "variable " << name << " not defined\n";
      if (noexecute)
        std::cerr << "(NB. user-defined variables are not created with -noexecute)\n";
      else
        hooks.list_defined(std::cerr);
      error_exit(3);
    }
    text = format_values(values, flags & SUBST_FULLPREC);
  }
  if ((flags & SUBST_NONCONST) && !constant && name != "i_evaluation")
    nonconst_format_warning().raise(reference);
  return text;
}

// Works from left to right: copies the text before a `$`, resolves the reference and goes on after
// it. Source must be a writable copy, because terminators are written into it to cut out branches.
// Substituted values are appended without being scanned again, whereas a chosen branch is expanded
// by a recursive call into the same output.
void substitute_text(output& out, char* source, int flags) {
  const bool line_mode = flags & SUBST_LINE;
  while (*source) {
    char* dollar = std::strchr(source, '$');
    if (!dollar) {
      out.append(source, std::strlen(source));
      return;
    }
    out.append(source, dollar - source);
    // In a run of `$`, each one but the last is copied and the last begins the reference: with
    // argument 1 equal to a, "$$1" gives "$a".
    while (dollar[1] == '$') {
      out.append("$", 1);
      ++dollar;
    }
    // The backslash is looked for in the output, where it has already been copied. Without
    // SUBST_UNESCAPE it stays, so that a later pass still sees "\$" as escaped.
    if (out.length && out.destination[out.length - 1] == '\\') {
      if (flags & SUBST_UNESCAPE) out.destination[--out.length] = '\0';
      out.append("$", 1);
      source = dollar + 1;
      continue;
    }
    char* p = dollar + 1;
    const bool parenthesised = *p == '(';
    char* close = nullptr;
    if (parenthesised) {
      ++p;
      char* start = p;
      close = token_search(start, ')', false);
    }
    bool all = false;
    if (*p == '*') {
      all = true;
      ++p;
    }
    char* name_start = p;
    char* name_end = p;
    char mark = 0;
    char* condition = nullptr;
    // A parenthesised name ends at '?', '!' or the closing bracket. In line mode a bare name that
    // starts with a digit takes digits only, so "$12ab" is argument 12 followed by "ab".
    if (parenthesised) {
      while (name_end < close && *name_end != '?' && *name_end != '!') ++name_end;
      if (name_end < close) {
        mark = *name_end;
        condition = name_end + 1;
      }
    } else if (line_mode && std::isdigit(static_cast<unsigned char>(*p))) {
      while (std::isdigit(static_cast<unsigned char>(*name_end))) ++name_end;
    } else {
      while (std::isalnum(static_cast<unsigned char>(*name_end)) || *name_end == '_') ++name_end;
    }
    const std::string name(name_start, name_end);
    char* after = parenthesised ? close + 1 : name_end;
    bool numeric = line_mode && all_digits(name);
    size_t number = numeric ? std::strtoul(name.c_str(), nullptr, 10) : 0;
    // In line mode a lone "$*" means "$*1", that is all arguments. Any other name after the star
    // is refused unless it is a number in line mode.
    if (!numeric && all) {
      if (!name.empty() || !line_mode) {
        if (!name.empty()) fatal("Can only use $* with argument variables e.g. $*1\n");
      } else {
        numeric = true;
        number = 1;
      }
    }
    if (!numeric && name.empty())
      fatal("invalid use of $: following variable name can contain only alphanumeric characters "
            "(letters and numbers)\n");
    // Only the opening "$" or "$(" is written back and scanning resumes at the name, so references
    // nested further on are still expanded in this pass: in "$(x?$1:2)" the $1 is replaced now.
    if (line_mode && !numeric && !is_environment_name(name.c_str())) {
      out.append(parenthesised ? "$(" : "$", parenthesised ? 2 : 1);
      source = name_start;
      continue;
    }
    std::string value;
    bool defined = false;
    if (line_mode) {
      const input_context* context = parser_currentcontext();
      if (numeric) {
        // parser_argument reports argument 0 and does not come back, which keeps number - 1 below
        // from wrapping.
        if (number == 0 && context) parser_argument(*context, 0);
        // A number beyond the count is no error yet; it leaves the reference undefined, so that a
        // condition can supply other text.
        if (context && number <= context->arguments.size()) {
          defined = true;
          value = context->arguments[number - 1];
          // With arguments a, b and c, "$*2" gives "b c".
          if (all)
            for (size_t k = number; k < context->arguments.size(); ++k)
              value += " " + context->arguments[k];
        }
      } else if (const char* env = std::getenv(name.c_str())) {
        defined = true;
        value = env;
        used_environment.insert(name);
      }
    } else {
      value = variable_text(name, name_start, flags);
      defined = true;
      // Conditions work in line mode only. Here the text after '?' or '!' is dropped and the
      // reference gives the variable's value.
      condition = nullptr;
    }
    if (condition) {
      // '?' asks only whether the reference is defined, while '!' also wants a value that is not
      // empty. With an empty argument 2, "$(2?x:y)" gives x and "$(2!x:y)" gives y.
      const bool take_defined = defined && !(mark == '!' && value.empty());
      *close = '\0';
      char* start = condition;
      char* colon = token_search(start, ':', true);
      const int branch_flags = out.length ? flags & ~SUBST_COMMENT : flags;
      if (colon) {
        *colon = '\0';
        std::string branch = take_defined ? condition : colon + 1;
        substitute_text(out, branch.data(), branch_flags);
      } else if (take_defined) {
        // Without a colon the condition text is a default: "$(1?5)" gives argument 1 if there is
        // one, else 5.
        out.append(value);
      } else {
        std::string branch = condition;
        substitute_text(out, branch.data(), branch_flags);
      }
    } else if (defined) {
      out.append(value);
    } else if ((flags & SUBST_COMMENT) && out.destination[0] == '#') {
      out.append(dollar, after - dollar);
    } else {
      fatal("undefined variable: $" + (numeric ? std::to_string(number) : name) + "\n");
    }
    source = after;
  }
}

}  // namespace

char* substitute_variables(char* destination, size_t size, const char* source, int flags) {
  if (!size) throw korvex::InternalError("substitute_variables");
  // The first byte is cleared before source is copied, so source must not point at destination. It
  // also makes an empty source give an empty string.
  destination[0] = '\0';
  std::string copy(source);
  output out{destination, size, 0};
  substitute_text(out, copy.data(), flags);
  return destination + out.length;
}

const char* parser_argument(const input_context& context, size_t n) {
  if (n == 0 || n > context.arguments.size()) {
    if (interactive_optimisation) throw korvex::Failed("invalid argument number");
    print_thread_prefix(std::cerr);
    context.frame->print_position(std::cerr) << ": invalid argument number: " << n << '\n';
    error_exit(3);
  }
  return context.arguments[n - 1].c_str();
}

// Only lower-case letters disqualify a name: HOME_2 passes and Home does not, and so do empty text
// and plain digits.
bool is_environment_name(const char* text) {
  for (; *text; ++text)
    if (std::islower(static_cast<unsigned char>(*text))) return false;
  return true;
}

const char* parser_getenv(const char* name) {
  // Recorded even when the variable is unset, since a later setenv would come too late for this
  // read as well.
  read_environment.insert(name);
  return std::getenv(name);
}

bool parser_envread(const char* name) { return read_environment.count(name) != 0; }

void print_used_environment(std::ostream& ostr) {
  for (const std::string& name : used_environment) {
    // Looked up afresh, so a value changed since its substitution is printed in its new form.
    const char* value = std::getenv(name.c_str());
    ostr << name << '=' << (value ? value : "") << ' ';
  }
}

namespace {

// [flags][width][.precision] conversion, precision digits or '*'.
bool valid_number_format(const char* text, bool& takes_precision) {
  const char* p = text;
  while (*p && std::strchr("-+ #0", *p)) ++p;
  while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
  takes_precision = false;
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      takes_precision = true;
      ++p;
    } else {
      while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    }
  }
  // The test of *p is needed because strchr also finds the terminating zero, which would let a
  // missing conversion through. Allowing only floating conversions keeps the format in step with
  // the double passed to snprintf.
  return *p && std::strchr("eEfFgGaA", *p) && p[1] == '\0';
}

}  // namespace

void set_number_format(const char* text) {
  const bool from_environment = text && *text;
  if (from_environment) {
    if (std::strchr(text, '%'))
      input_error("QARVEL_FORMAT should not contain %.  Examples of valid usage: g, f, .*g etc.");
    bool takes_precision = false;
    // Checked before anything is stored, because the text becomes a printf format. ".*g" is stored
    // as "%.*g" and takes a precision argument; "8.3f" does not.
    if (std::strlen(text) > 8 || !valid_number_format(text, takes_precision))
      input_error(std::string("QARVEL_FORMAT must be [flags][width][.precision] followed by one "
                              "of e, E, f, F, g, G, a, A, not: ") +
                  text + ".  Examples of valid usage: g, f, .*g etc.");
    std::snprintf(number_format, sizeof number_format, "%%%s", text);
    format_takes_precision = takes_precision;
  } else {
    std::strcpy(number_format, "%.*g");
    format_takes_precision = true;
  }
  if ((verbose & VER_GEN) && verbose_level > 1)
    std::cout << "Setting numeric formatting to " << number_format << " ("
              << (from_environment ? "from QARVEL_FORMAT)\n" : "default)\n");
}

void reset_number_format() { number_format[0] = '\0'; }

void format_number(char* buffer, size_t size, bool full_precision, double x) {
  if (!size) return;
  if (full_precision) {
    std::snprintf(buffer, size, "%.15g", x);
    return;
  }
  // Reading through parser_getenv records the name, so a setenv of QARVEL_FORMAT after this point
  // gives a warning.
  if (!number_format[0]) set_number_format(parser_getenv("QARVEL_FORMAT"));
  // A '*' in the format consumes an int argument, so the flag must match the stored text. A
  // negative matrix precision falls back to that of std::cout.
  if (format_takes_precision) {
    int precision = korvex::get_ostream_controller(std::cout).matrixprecision;
    if (precision < 0) precision = static_cast<int>(std::cout.precision());
    std::snprintf(buffer, size, number_format, precision, x);
  } else {
    std::snprintf(buffer, size, number_format, x);
  }
}

void setenv_directive() {
  const char* rest = parser_restofline();
  // Copied before the line is dropped, as rest may point into it. The first blank ends the name
  // and all after the gap is the value, inner blanks included; a name alone sets an empty value.
  const std::string text = rest ? rest : "";
  parser_setline(nullptr);
  const size_t name_end = text.find_first_of(" \t");
  const std::string name = text.substr(0, name_end);
  std::string value;
  if (name_end != std::string::npos) {
    const size_t value_start = text.find_first_not_of(" \t", name_end);
    if (value_start != std::string::npos) value = text.substr(value_start);
  }
  if (name.find('=') != std::string::npos) input_error("environment variable name can not contain =");
  if (!is_environment_name(name.c_str())) setenv_lowercase_warning().raise();
  if (parser_envread(name.c_str())) setenv_parsed_warning().raise((": " + name).c_str());
  if (::setenv(name.c_str(), value.c_str(), 1) != 0) {
    // Saved first, because the output below may change errno.
    const int error = errno;
    if (interactive_optimisation) throw korvex::Failed("setenv/putenv");
    input_error_prefix(std::cerr) << "setenv/putenv: " << std::strerror(error) << '\n';
    error_exit(3);
  }
}
