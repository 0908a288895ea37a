// Numeric arguments: the text parsed into the builder, then the parse core that decides
// between a plain constant and a registered value holder.
#include <cerrno>
#include <climits>
#include <cmath>
#include <deque>
#include <cstdlib>
#include <iostream>
#include <string>

#include "korvex/Exceptions"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/Tokens.h"
#include "sim/input/ValueServices.h"
#include "sim/input/Variable.h"
#include "sim/input/VariableBuilder.h"

using korvex::InternalError;

namespace value_parsing_detail {

// Holders live until exit: links, variables and registries point to them.
VariableBase* new_value_holder() {
  // A deque keeps the addresses of its elements when it grows at the end, so pointers handed out
  // earlier stay valid; a vector would move its elements.
  static auto& holders = *new std::deque<VariableBase>;
  return &holders.emplace_back();
}

// The parse core on the builder's content. values, when given, receives the value list.
double take_parsed_value(Variable* link, int flags, korvex::List<double>* values) {
  // The builder is shared state: it must hold a finished parse on entry, and a successful call
  // leaves it emptied for the next one.
  VariableBuilder& builder = get_variable_builder();
  VariableBase* reused = nullptr;
  // A redefinition is recognised by the link's target and sub-identifier being in the variable map
  // already. A link without a target skips this, because key() would throw.
  if (link && link->target) {
    const auto place = variable_map().find(link->key());
    if (place != variable_map().end()) {
      if (!(flags & PARSE_ALWAYSNEW)) throw InternalError("Redefine demands ALWAYSNEW");
      if (!place->second->isconst) input_error("Can only redefine const variable");
      reused = place->second;
    }
  }
  // The numbers are checked before the link, a holder or a registry is touched, so a refused value
  // changes none of them.
  for (size_t k = 0; k < builder.value.size(); k++)
    if (!std::isfinite(builder.value(k))) input_error("value is not a finite number");
  const double result = builder.value.empty() ? 0.0 : builder.value(0);
  // The copy must come before take(), which swaps the builder's list into the holder.
  if (values) *values = builder.value;
  // Only a builder with at most one value, no errors and no demand for a holder can stay a bare
  // number. A list of three constants has size 3 and therefore gets a holder.
  const bool plain = builder.issimple() && builder.value.size() <= 1 && builder.errors.empty() &&
                     !(flags & PARSE_ALWAYSNEW);
  if (plain) {
    if (link) {
      // Sub-identifier 0 with a null holder tells the caller that the returned number is the whole
      // result.
      link->subsid = 0;
      link->value_ptr = nullptr;
    }
  } else {
    // A value that needs a holder can be stored only through a link, and sub-identifier 0 marks a
    // place that takes constants.
    if (!link || link->subsid == 0) input_error("Can't use non-constant value here");
    VariableBase* holder = reused;
    if (!holder)
      holder = new_value_holder();
    else if (!builder.isconst)
      input_error("Can only overwrite existing variable with constant expression");
    // With a reused holder the address stays the same, so everything that already points to it
    // sees the new content.
    holder->take(builder);
    link->value_ptr = holder;
    // Each test below needs the attribute and its PARSE_NO flag to occupy the same bit, so neither
    // value can be changed alone.
    const unsigned attributes = holder->attributes();
    if (attributes & flags & PARSE_NOSUM) input_error("Dependency on sum || parameter not permitted in this context");
    if (attributes & flags & PARSE_NOFIT) input_error("Dependency on fitting variable not permitted in this context");
    if (attributes & flags & PARSE_NOARRAY) input_error("Dependency on arrayed variable not permitted in this context");
    // Registration comes after the checks, so a forbidden dependency enters no registry. It may
    // also set the link's sub-identifier to 0.
    register_variable(*link, *holder);
  }
  builder.reset(0);
  return result;
}

[[noreturn]] void unparsed(const char* message, const char* rest) {
  input_error(std::string(message) + "\"" + rest + "\"");
}

double parse_raw(Variable* link, const char* text, int flags, korvex::List<double>* values) {
  // A forced holder is handed back through the link, so asking for one without a link is a
  // programming error, not an input error.
  if (!link && (flags & PARSE_ALWAYSNEW)) throw InternalError("parse_double_raw");
  const char* rest = parse_with_grammar(0, text, flags);
  // The grammar returns the place where it stopped; anything left there means that the text was
  // not consumed completely.
  if (*rest) unparsed("Failed to parse numerical / expression value at: ", rest);
  const korvex::List<double>& parsed = get_variable_builder().value;
  // take_parsed_value repeats this test, but here the source text is still known and can be quoted
  // in the message.
  for (size_t k = 0; k < parsed.size(); k++)
    if (!std::isfinite(parsed(k))) input_error(std::string("value is not a finite number: ") + text);
  return take_parsed_value(link, flags, values);
}

}  // namespace value_parsing_detail

using namespace value_parsing_detail;

double parse_double_raw(Variable* link, const char* text, int flags) {
  return parse_raw(link, text, flags, nullptr);
}

double parse_double(Variable* link, int flags) {
  return parse_double_raw(link, parse_token(flags & ~TOKEN_OPTIONAL), flags);
}

// Works on what the caller has already put into the builder. The link is local, so the caller gets
// just the first value; registries keep their own copies of the link.
double parse_double_prebuilt(int flags, int subsid) {
  Variable link(subsid);
  return take_parsed_value(&link, flags, nullptr);
}

double parse_double_for_nucleus(Variable* link, int flags, double ratio) {
  // The destructor also runs when parsing throws. It goes back to the default ratio, not to the
  // one in force before the call.
  struct restore {
    ~restore() { current_nucleus_ratio = default_nucleus_ratio; }
  } guard;
  current_nucleus_ratio = ratio;
  return parse_double(link, flags);
}

// The added flag rules out the bare-number path, so even "5" gets a holder. The link needs a
// non-zero sub-identifier on entry, or the parse is refused.
VariableBase* parse_double_variable(Variable& link, int flags) {
  parse_double(&link, flags | PARSE_ALWAYSNEW);
  return link.value_ptr;
}

// Reads the builder directly instead of going through take_parsed_value, so no holder is made and
// nothing is registered. Blank text gives an empty list.
void parse_constant_list(korvex::List<double>& values, const char* text, int flags) {
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  if (!*text) {
    values.clear();
    return;
  }
  const char* rest = parse_with_grammar(1, text, flags | PARSE_LIST);
  if (*rest) {
    // An interactive session gets an input error; otherwise the context is printed and the program
    // ends with status 3.
    if (interactive_optimisation) unparsed("list parsing failed at: ", rest);
    parser_printcontext(std::cerr) << "list parsing failed at: \"" << rest << "\"\n";
    error_exit(3);
  }
  VariableBuilder& builder = get_variable_builder();
  if (!builder.isconst) {
    if (interactive_optimisation)
      input_error(std::string("expecting real constant (list), but expression is not constant: ") + text);
    parser_printcontext(std::cerr) << "expecting real constant (list), but expression is not constant: " << text
                                   << '\n';
    error_exit(3);
  }
  values = builder.value;
  builder.reset(0);
}

void parse_int_list(korvex::List<int>& values, int flags) {
  // The static list is overwritten by each call and keeps its storage between calls.
  static korvex::List<double> scratch;
  parse_constant_list(scratch, parse_token(flags & ~TOKEN_OPTIONAL), flags);
  values.create(static_cast<long>(scratch.size()));
  for (size_t i = 0; i < scratch.size(); ++i) values(i) = round_to_int(scratch(i));
}

void parse_unsigned_list(korvex::List<size_t>& values, int base, int flags) {
  static korvex::List<double> scratch;
  parse_constant_list(scratch, parse_token(flags & ~TOKEN_OPTIONAL), flags);
  values.create(static_cast<long>(scratch.size()));
  for (size_t i = 0; i < scratch.size(); ++i) {
    // Entries are shifted to count from zero: with base 1, an entry 3 becomes 2, while 0 becomes
    // -1 and is refused before the cast to unsigned.
    const int k = round_to_int(scratch(i)) - base;
    if (k < 0) input_error("list contains elements less than " + std::to_string(base));
    values(i) = static_cast<size_t>(k);
  }
}

double get_single_value(const Variable& link) {
  const VariableBase& holder = link.value();
  if (holder.value.size() != 1) throw korvex::Failed("Can't return list expression as single value");
  return holder.value(0);
}

void ppm_to_hz(double& value, unsigned nucleus) { value *= ppm_factor(nucleus); }

unsigned parse_decimal_or_zero(const char* text) {
  unsigned long n = 0;
  bool any = false;
  // Reading stops at the first character that is not a digit, so "12ab" gives 12 and "ab" gives 0.
  for (; *text >= '0' && *text <= '9'; ++text) {
    any = true;
    n = n * 10 + static_cast<unsigned>(*text - '0');
    if (n > UINT_MAX) return 0;
  }
  return any ? static_cast<unsigned>(n) : 0;
}

// The value parser of the input reader: a temporary link of sub-identifier 15, the value
// list taken from its holder (or the plain constant).
void parse_expression_value(korvex::List<double>& values, const char* text, int flags) {
  Variable link(15);
  parse_raw(&link, text, flags, &values);
  // Without a holder the value was a bare number, and take_parsed_value has already stored it in
  // values.
  if (!link.value_ptr) return;
  // A value that varies is taken as it stands now.
  if (!link.value_ptr->isconst) link.value_ptr->reevaluate();
  values = link.value_ptr->value;
}
