// The grammar of operator specifications (Boost Spirit classic) and its entry points. A
// coefficient is one factor of the expression grammar; an operator is one lexeme.
//
//   list     -> "{" sum ("," sum)* "}" | sum
//   sum      -> product (("+" | before "-") product)*
//   product  -> [factor "*"] [["-"] "i" "*"] operator ("*" operator)*
//   operator -> ("I" ("n" | n) | "C" n | "F" | label ":") (letter | [":"] r "," s)
#include <cctype>
#include <string>
#include <utility>

#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "sim/driver/OperatorSpecBuilder.h"
#include "sim/input/DirtyLinks.h"
#include "sim/input/ExpressionFactor.h"
#include "sim/input/Parser.h"
#include "sim/input/Tokens.h"
#include "sim/input/ValueServices.h"
#include "sim/input/Values.h"
#include "sim/state/OperatorSpecs.h"

namespace operator_grammar_detail {

namespace sp = boost::spirit::classic;
using iterator_t = const char*;
using scanner_t = expression_scanner_t;
using lexeme_t = sp::lexeme_scanner<scanner_t>::type;
using B = OperatorSpecBuilder;

// Added to the expression builder's flags of every coefficient.
constexpr int coefficient_flags = 2;

// Spirit hands an action the parsed value where the parser has one, otherwise the matched range.
// Actions run as soon as their parser matches, even in a branch that is given up later.
struct call {
  B* b;
  void (B::*f)();
  void operator()(iterator_t, iterator_t) const { (b->*f)(); }
  void operator()(char) const { (b->*f)(); }
};

struct set_kind {
  B* b;
  char kind;
  void operator()(char) const { b->kind = kind; }
};

struct set_index {
  B* b;
  char kind;
  void operator()(unsigned n) const {
    b->kind = kind;
    b->index = n;
  }
};

struct set_name {
  B* b;
  void operator()(iterator_t first, iterator_t last) const { b->nucleus_name.assign(first, last); }
};

// The choice of letters has no value of its own, so it arrives as a range whose first character is
// the operator; the comma of a state pair arrives as a char.
struct set_op {
  B* b;
  void operator()(char c) const { b->op = c; }
  void operator()(iterator_t first, iterator_t) const { b->op = *first; }
};

struct set_state {
  unsigned* target;
  void operator()(unsigned n) const { *target = n; }
};

struct set_flag {
  bool* target;
  void operator()(char) const { *target = true; }
  void operator()(iterator_t, iterator_t) const { *target = true; }
};

struct operator_grammar {
  OperatorSpecBuilder builder;
  // A Spirit rule is tied to one scanner type. These run inside lexeme_d, where blanks are not
  // skipped, so "I1 x" is no operator.
  sp::rule<lexeme_t> spin_part, operation, op;
  sp::rule<scanner_t> coefficient, imaginary, product, sum, list;

  operator_grammar() : builder(get_variable_builder()) {
    using namespace sp;
    // The actions keep this address, so the grammar object must not be copied or moved.
    B* b = &builder;
    const rule<scanner_t>& factor = expression_factor_rule();
    spin_part = ch_p('I') >> (ch_p('n')[set_kind{b, 'F'}] | uint_p[set_index{b, 'I'}]) |
                ch_p('C') >> uint_p[set_index{b, 'C'}] | ch_p('F')[set_kind{b, 'F'}] |
                (+alnum_p)[set_name{b}] >> ch_p(':')[set_kind{b, ':'}];
    // The optional colon separates a spin index from a state number: I1:1,2 is spin 1 with states
    // 1 and 2, while in I11,2 the index takes both digits and the rule fails.
    operation = (ch_p('x') | 'y' | 'z' | 'p' | 'm' | 'c' | '+' | '-')[set_op{b}] |
                !ch_p(':') >> uint_p[set_state{&b->first_state}] >> ch_p(',')[set_op{b}] >>
                    uint_p[set_state{&b->second_state}];
    op = spin_part >> operation;
    // The expression is reset even when no coefficient follows, since eps_p matches anywhere; the
    // end action runs only once the factor and its '*' have been read.
    coefficient = eps_p[call{b, &B::begin_coefficient}] >> factor >> ch_p('*') >> eps_p[call{b, &B::end_coefficient}];
    // A '-' noted before a failed match does not matter, as negative counts only together with
    // imaginary, which is set at the '*'.
    imaginary = !(ch_p('-')[set_flag{&b->negative}]) >> ch_p('i') >> ch_p('*')[set_flag{&b->imaginary}];
    product = !coefficient >> eps_p[call{b, &B::Reset}] >> !imaginary >> lexeme_d[op][call{b, &B::Add}] >>
              *(ch_p('*') >> lexeme_d[op][call{b, &B::Add}]) >> eps_p[call{b, &B::AddList}];
    // The inner eps_p looks at '-' without consuming it, so the sign is still there for the next
    // product to read.
    sum = product >> *((ch_p('+') | eps_p(ch_p('-'))) >> product);
    list = ch_p('{') >> sum[call{b, &B::AddProduct}] >> *(ch_p(',') >> sum[call{b, &B::AddProduct}]) >> ch_p('}') |
           sum[call{b, &B::AddProduct}];
  }

  // The unparsed rest after the rule, blanks skipped: empty when the whole text was read,
  // the whole text when the rule did not match (the scanner is not rewound then).
  const char* parse(const sp::rule<scanner_t>& rule, const char* text) {
    const char* const last = text + std::char_traits<char>::length(text);
    const sp::parse_info<iterator_t> info = sp::parse(text, last, rule, sp::space_p);
    if (!info.hit) return text;
    const char* stop = info.stop;
    while (std::isspace(static_cast<unsigned char>(*stop))) ++stop;
    return stop;
  }
};

operator_grammar& grammar() {
  // Kept until exit, with the expression grammar it refers to.
  static auto& g = *new operator_grammar;
  return g;
}

}  // namespace operator_grammar_detail

using operator_grammar_detail::grammar;

setableoperator_spec* parse_operator_list(const char* text, int flags) {
  operator_grammar_detail::operator_grammar& g = grammar();
  OperatorSpecBuilder& b = g.builder;
  b.reset(flags | operator_grammar_detail::coefficient_flags);
  // Marked before the parse but flushed after it, because the object that the links are for is
  // made only once the coefficients have been read.
  dirty_links_mark mark;
  const char* rest = g.parse(g.list, text);
  // Unread text is an error, and so is rest == text, which covers empty input as well as no match.
  if (*rest || rest == text)
    input_error(std::string("parsing of product operator list specification (\"") + text + "\") failed at: \"" +
                rest + "\"");
  auto* result = new setableoperator_spec(b.constant_coefficients);
  result->swap(b.list);
  const size_t n = result->size();
  // Addresses are taken after the swap, so they are those of the elements in the result, not in
  // the builder.
  for (size_t k = 0; k < n; ++k) register_operator_spec(&(*result)(k));
  if (n > 1) get_row_services().declare_array_dimension(0, n);
  mark.flush(result);
  return result;
}

setableoperator_spec* parse_operator_list_line(int flags) {
  const char* rest = parser_restofline();
  // Copied before the parser's line is dropped; a null rest becomes empty text, which
  // parse_operator_list refuses.
  const std::string text = rest ? rest : "";
  parser_setline(nullptr);
  return parse_operator_list(text.c_str(), flags);
}

registered_operator_spec parse_product_operator(const char* text, int flags) {
  operator_grammar_detail::operator_grammar& g = grammar();
  OperatorSpecBuilder& b = g.builder;
  // The sum rule is used without AddProduct, so the specification stays in b.sum and is swapped
  // out from there.
  b.reset(flags | PARSE_NOFIT | PARSE_NOARRAY | operator_grammar_detail::coefficient_flags);
  const char* rest = g.parse(g.sum, text);
  if (*rest || rest == text) input_error(std::string("parsing of product operator specification failed at: \"") + rest + "\"");
  registered_operator_spec result(new korvex::productoperator_spec);
  std::swap(*result, b.sum);
  register_operator_spec(result.get());
  return result;
}
