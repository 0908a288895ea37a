// The expression grammar (Boost Spirit classic): values, item lists and expressions. Actions
// run on the builder as soon as their item has matched and are not undone when an enclosing
// alternative fails later.
#include <cctype>
#include <type_traits>

// Spirit's match<char> holds a boost::optional that GCC, inlining at -O1, takes for
// uninitialised when a character parser fails: a false warning in the library's code.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <boost/spirit/include/classic_core.hpp>
#include <boost/spirit/include/classic_grammar_def.hpp>

#include "korvex/Exceptions"
#include "sim/input/ExpressionFactor.h"
#include "sim/input/Parser.h"
#include "sim/input/VariableBuilder.h"

namespace grammar_detail {

namespace sp = boost::spirit::classic;
using iterator_t = const char*;
using VB = VariableBuilder;

// An action calling a builder operation, whatever the matched item delivers.
struct call {
  VB* b;
  // One action type serves the builder operations that take no arguments. Spirit passes an
  // iterator range for rules and eps_p but a value for character and number parsers, hence the two
  // overloads.
  void (VB::*f)();
  void operator()(iterator_t, iterator_t) const { (b->*f)(); }
  template <class T>
  void operator()(const T&) const {
    (b->*f)();
  }
};

// E is the node type to build. The action is attached to operator and right operand together, so
// it runs after the actions of both operands.
template <class E>
struct binary {
  VB* b;
  void operator()(iterator_t, iterator_t) const { b->add_binary<E>(); }
};

struct phase {
  VB* b;
  int n;
  void operator()(iterator_t, iterator_t) const { b->add_phase(n); }
};

struct range {
  VB* b;
  bool stepped;
  void operator()(iterator_t, iterator_t) const { b->add_range(stepped); }
};

// The range is the text between the quotes, without them. dynamic is true for backquotes and false
// for double quotes.
struct include {
  VB* b;
  bool dynamic;
  void operator()(iterator_t first, iterator_t last) const { b->add_include(first, last, dynamic); }
};

struct text {
  VB* b;
  void (VB::*f)(const char*, const char*);
  void operator()(iterator_t first, iterator_t last) const { (b->*f)(first, last); }
};

// Opens a named call on "name(" (without the parenthesis), a list on "[", an item list.
struct start {
  VB* b;
  int kind;  // 0 named call, 1 bracket list, 2 item list
  // The match for a named call includes the parenthesis, so last - 1 drops it. An item list passes
  // an empty name instead of null pointers, unlike a bracket list.
  void operator()(iterator_t first, iterator_t last) const {
    if (kind == 0)
      b->function_start(first, last - 1, true);
    else if (kind == 1)
      b->function_start(nullptr, nullptr, false);
    else
      b->function_start(first, first, true);
  }
  // Serves '[', since ch_p delivers the matched character, not a range.
  void operator()(char) const { b->function_start(nullptr, nullptr, false); }
};

struct end {
  VB* b;
  bool named;
  void operator()(iterator_t, iterator_t) const { b->function_end(named); }
  void operator()(char) const { b->function_end(named); }
};

struct cleanup {
  VB* b;
  VB::var_t type;
  void operator()(iterator_t, iterator_t) const { b->cleanup(type); }
};

// Attached to eps_p as the alternative to a closing character. As eps_p matches without reading
// anything, the action runs just when that character is absent. construct may be null.
struct mismatched {
  VB* b;
  char expected;
  const char* construct;
  void operator()(iterator_t, iterator_t) const { b->mismatched(expected, construct); }
};

struct step {
  VB* b;
  void operator()(double x) const { b->set_step(x); }
};

// Only stores the number; add_constant or add_shift follows once the grammar knows whether a ppm
// suffix is there.
struct literal {
  VB* b;
  bool integer;
  void operator()(double x) const {
    b->literal_value = x;
    b->literal_integer = integer;
  }
  void operator()(int x) const {
    b->literal_value = x;
    b->literal_integer = integer;
  }
};

struct simple_literal {
  VB* b;
  void operator()(double x) const { b->literal_value = x; }
};

// The character and range forms store 0, the default when no number follows: in ppm, "p" stores 0
// and the 3 of "p3" then replaces it.
template <class T>
struct assign_unsigned {
  T* target;
  void operator()(unsigned n) const { *target = n; }
  void operator()(char) const { *target = 0; }
  void operator()(iterator_t, iterator_t) const { *target = 0; }
};

struct assign_char {
  char* target;
  char value;
  template <class T>
  void operator()(const T&) const {
    *target = value;
  }
  void operator()(iterator_t, iterator_t) const { *target = value; }
};

struct set_flag {
  bool* target;
  void operator()(iterator_t, iterator_t) const { *target = true; }
};

// Runs on the V, before the optional step is tried, so a V without a step leaves 0 and not a step
// from an earlier value.
struct zero_step {
  VB* b;
  void operator()(char) const { b->fit_step = 0.0; }
};

struct slot {
  VB* b;
  void operator()(unsigned n) const { b->add_slot(n); }
};

struct ExpressionGrammar : sp::grammar<ExpressionGrammar> {
  VariableBuilder builder;
  // The factor rule of the definition for expression_scanner_t, once it exists.
  const sp::rule<expression_scanner_t>* factor_rule = nullptr;

  // Spirit instantiates this once per scanner type. The three rule types are those of the entry
  // points handed to start_parsers.
  template <typename ScannerT>
  struct definition : sp::grammar_def<sp::rule<ScannerT>, sp::rule<ScannerT>, sp::rule<ScannerT>> {
    using lexeme_t = typename sp::lexeme_scanner<ScannerT>::type;
    // These rules use the lexeme scanner and so allow no blanks inside a token; rules of the
    // skipping scanner have to wrap them in lexeme_d.
    sp::rule<lexeme_t> identifier, step_ppm, ppm, step_r, slot_r, variable, simple_value, number, string;
    sp::rule<ScannerT> sum_qualifier, array_qualifier, phase_r, function_call, file_include, shell_include,
        range_tail, range_r, value_item, list_element, array_item, item_list, bracket_list, array, sum_item,
        sum_list, arrayed_value, factor, power, term, arithmetic, expression, value;

    explicit definition(const ExpressionGrammar& self) {
      using namespace sp;
      // Spirit hands the definition a const grammar, but the actions have to change its builder.
      VB* b = const_cast<VB*>(&self.builder);
      // Looks ahead without consuming. After p, a V or an operator is accepted, so "12pV" works,
      // while another letter or digit makes the match fail.
      const auto not_qualifier_end = ~eps_p(alnum_p - ch_p('V'));

      // identifier -> (letter | _) (letter | digit | _)*
      identifier = (alpha_p | ch_p('_')) >> *(alnum_p | ch_p('_'));
      // step_ppm -> p   (not followed by a letter or digit other than V)
      step_ppm = ch_p('p') >> not_qualifier_end;
      // ppm -> p [nucleus]
      ppm = ch_p('p')[assign_unsigned<unsigned>{&b->ppm_nucleus}] >>
            !(uint_p[assign_unsigned<unsigned>{&b->ppm_nucleus}]) >> not_qualifier_end;
      // step -> unsigned-real [p | %]
      step_r = ureal_p[step{b}] >> !(step_ppm[assign_char{&b->step_qualifier, 'p'}] |
                                     ch_p('%')[assign_char{&b->step_qualifier, '%'}]);
      // slot -> # n
      slot_r = ch_p('#') >> (uint_p[slot{b}] | eps_p[call{b, &VB::failed_slot}]);
      // variable -> $name | $(name)
      variable = ch_p('$') >>
                 (ch_p('(') >> identifier[text{b, &VB::add_variable}] >>
                      (ch_p(')') | eps_p[mismatched{b, ')', "$(<variable>) specification"}]) |
                  identifier[text{b, &VB::add_variable}] | eps_p[call{b, &VB::variable_parse_failed}]);
      // simple_value -> real [ppm] (V [step] | step)
      simple_value = eps_p[call{b, &VB::reset_simple}] >> real_p[simple_literal{b}] >>
                     !(ppm[set_flag{&b->fit_ppm}]) >> (ch_p('V')[zero_step{b}] >> !step_r | step_r);
      // number -> (strict-real | integer) [ppm]
      number = (strict_real_p[literal{b, false}] | int_p[literal{b, true}]) >>
               (ppm[call{b, &VB::add_shift}] | eps_p[call{b, &VB::add_constant}]);
      // string -> ' chars '
      string = ch_p('\'') >> (*(anychar_p - ch_p('\'')))[text{b, &VB::add_string}] >> ch_p('\'');

      sum_qualifier = ch_p(':') >> (uint_p[assign_unsigned<size_t>{&b->pending_sum_dimension}] |
                                    eps_p[call{b, &VB::failed_tag}]);
      // The last alternative stores 0 when there is no colon, so a dimension from an earlier array
      // can't carry over: {1,2}:3 gives 3 and {1,2} gives 0.
      array_qualifier = ch_p(':') >> (uint_p[assign_unsigned<size_t>{&b->current_array_dimension}] |
                                      eps_p[call{b, &VB::failed_tag}]) |
                        eps_p[assign_unsigned<size_t>{&b->current_array_dimension}];
      phase_r = str_p("x")[phase{b, 0}] | str_p("y")[phase{b, 1}] | str_p("-x")[phase{b, 2}] |
                str_p("-y")[phase{b, 3}];
      // Name and parenthesis must touch: "f(1)" is a call, "f (1)" is not. Arguments are either
      // all strings or all expressions, and may be absent. The call is opened before its arguments
      // are parsed, so their actions run between start and end.
      function_call = lexeme_d[identifier >> ch_p('(')][start{b, 0}] >>
                      (lexeme_d[string] >> *(ch_p(',') >> lexeme_d[string]) |
                       !(expression >> *(ch_p(',') >> expression))) >>
                      (ch_p(')')[end{b, true}] | eps_p[mismatched{b, ')', "function specification"}]);
      file_include = ch_p('"') >> lexeme_d[+((print_p | blank_p) - ch_p('"'))][include{b, false}] >>
                     (ch_p('"') | eps_p[mismatched{b, '"', nullptr}]);
      shell_include = ch_p('`') >> lexeme_d[+((print_p | blank_p) - ch_p('`'))][include{b, true}] >>
                      (ch_p('`') | eps_p[mismatched{b, '`', nullptr}]);
      // The action waits until it is known whether a second colon follows: 1:10 reports no step,
      // 0:10:2 reports one.
      range_tail = ch_p(':') >> expression >> ((ch_p(':') >> expression)[range{b, true}] | eps_p[range{b, false}]);
      // The first expression is parsed once and the tail is optional. Separate alternatives for
      // range and plain expression would parse it twice and run its actions twice, as nothing is
      // undone.
      range_r = expression >> !range_tail;
      // A plain "5" fails simple_value, which needs a V or a step, and is then read again as an
      // expression. The failed try has by then changed simple-value fields of the builder, which
      // is why simple_value begins with reset_simple.
      value_item = lexeme_d[simple_value][call{b, &VB::add_simple}] | range_r[call{b, &VB::add}];
      list_element = file_include | shell_include | range_r;
      array_item = (file_include | shell_include)[call{b, &VB::add}] | value_item;
      // The eps_p steps consume nothing and exist for their actions: open the list before the
      // first item, close it after the last, then clean up. Their order matters.
      item_list = eps_p[start{b, 2}] >> list_element >> *(ch_p(',') >> list_element) >> eps_p[end{b, false}] >>
                  eps_p[cleanup{b, VB::EXPRESSION}];
      bracket_list = (ch_p('[')[start{b, 1}] >> !(list_element >> *(ch_p(',') >> list_element)) >>
                      (ch_p(']') | eps_p[mismatched{b, ']', nullptr}]))[end{b, false}];
      // The qualifier is read before add_list so that the dimension is already stored when the
      // array is added.
      array = ch_p('{') >> array_item >> *(ch_p(',') >> array_item) >>
              (ch_p('}') | eps_p[mismatched{b, '}', nullptr}]) >> array_qualifier >> eps_p[call{b, &VB::add_list}];
      // An array has already been added by its own add_list, so add_sum_list is called just for a
      // single item.
      sum_item = array | array_item[call{b, &VB::add_sum_list}];
      sum_list = ch_p('|') >> sum_item >> *(ch_p(',') >> sum_item) >>
                 (ch_p('|') | eps_p[mismatched{b, '|', "|| summation list"}]) >> !sum_qualifier;
      arrayed_value = sum_list | array;
      // Numbers are tried before the "-" rule and take their own sign, so -3 is a literal while
      // -$a goes through add_minus. The sign therefore binds tighter than ^: -2^2 is (-2)^2, or 4.
      factor = lexeme_d[number] | lexeme_d[variable] |
               ch_p('(') >> expression >>
                   (ch_p(')') | eps_p[mismatched{b, ')', "() grouping [or variable quantity placed within ()]"}]) |
               bracket_list | function_call | shell_include | lexeme_d[slot_r] |
               (ch_p('-') >> factor)[call{b, &VB::add_minus}];
      // Takes at most one ^: for 2^3^2 the match ends before the second one, so chained powers
      // need parentheses. The exponent is a factor and may be negative, as in 2^-1.
      power = factor >> !((ch_p('^') >> factor)[binary<ExpressionPower>{b}]);
      // A phase name is accepted just as the first operand, and before power, so "-x" is a phase
      // and not a minus sign. Each action runs right after its right operand, which groups from
      // the left: 8/4/2 is (8/4)/2, or 1.
      term = (phase_r | power) >> *((ch_p('*') >> power)[binary<ExpressionMultiply>{b}] |
                                    (ch_p('/') >> power)[binary<ExpressionDivide>{b}] |
                                    (ch_p('%') >> power)[binary<ExpressionModulus>{b}]);
      arithmetic = term >> *((ch_p('+') >> term)[binary<ExpressionAdd>{b}] |
                             (ch_p('-') >> term)[binary<ExpressionSubtract>{b}]);
      // Comparison binds loosest and can't be chained without parentheses: 1+2>2 compares 3 with
      // 2.
      expression = arithmetic >> !((ch_p('>') >> arithmetic)[binary<ExpressionGT>{b}] |
                                   (ch_p('<') >> arithmetic)[binary<ExpressionLT>{b}]);
      // The first two forms must reach the end of the text, or the next is tried. The expression
      // form has no end_p, so it can stop early and the caller has to look at where parsing ended.
      value = (lexeme_d[simple_value] >> end_p)[cleanup{b, VB::SIMPLE}] |
              (arrayed_value >> end_p)[cleanup{b, VB::ARRAY}] | expression[cleanup{b, VB::EXPRESSION}];
      // Must be if constexpr: for another scanner type &factor has a different pointer type and
      // the assignment would not compile.
      if constexpr (std::is_same_v<ScannerT, expression_scanner_t>)
        const_cast<ExpressionGrammar&>(self).factor_rule = &factor;
      // The order fixes the entry numbers used with use_parser: 0 value, 1 item list, 2
      // expression.
      this->start_parsers(value, item_list, expression);
    }
  };
};

// One instance for the whole program, created on first use. All parses share its builder, so a
// parse begun while another is running would overwrite that one's state.
ExpressionGrammar& grammar() {
  static ExpressionGrammar g;
  return g;
}

// Brackets nested deeper than this are refused before parsing, so that the recursive
// descent cannot exhaust the stack.
constexpr int deepest_nesting = 256;

// Counts the three bracket kinds together, without pairing them and also inside quotes. Depth 256
// passes and the 257th open bracket is refused. A stray closing bracket at depth 0 is ignored, so
// it can't make room for extra nesting.
void check_nesting(const char* text) {
  int depth = 0;
  for (const char* p = text; *p; ++p) {
    if (*p == '(' || *p == '[' || *p == '{') {
      if (++depth > deepest_nesting) input_error("expression nested too deeply");
    } else if (*p == ')' || *p == ']' || *p == '}') {
      if (depth) --depth;
    }
  }
}

}  // namespace grammar_detail

VariableBuilder& get_variable_builder() { return grammar_detail::grammar().builder; }

const boost::spirit::classic::rule<expression_scanner_t>& expression_factor_rule() {
  using namespace grammar_detail;
  ExpressionGrammar& g = grammar();
  if (!g.factor_rule) {
    // A parse builds the definition for this scanner, which records its factor rule.
    const char* const empty = "";
    // Run for its side effect of building the definition; the match result is dropped. The reset
    // then returns the shared builder to a clean start.
    sp::parse(empty, empty, g.use_parser<2>(), sp::space_p);
    g.builder.reset(0);
    if (!g.factor_rule) throw korvex::InternalError("expression_factor_rule");
  }
  return *g.factor_rule;
}

// text must end in a null character. The result points into text, at the first unread character
// after blanks, so the caller knows that everything was read when it points at the terminator.
// What was built stays in the shared builder until the next reset.
const char* parse_with_grammar(int entry, const char* text, int flags) {
  using namespace grammar_detail;
  ExpressionGrammar& g = grammar();
  g.builder.reset(flags);
  check_nesting(text);
  const char* const last = text + std::char_traits<char>::length(text);
  const char* stop = text;
  switch (entry) {
    case 0:
      stop = sp::parse(text, last, g.use_parser<0>(), sp::space_p).stop;
      break;
    case 1:
      stop = sp::parse(text, last, g.use_parser<1>(), sp::space_p).stop;
      break;
    default:
      stop = sp::parse(text, last, g.use_parser<2>(), sp::space_p).stop;
      break;
  }
  while (std::isspace(static_cast<unsigned char>(*stop))) ++stop;
  return stop;
}
