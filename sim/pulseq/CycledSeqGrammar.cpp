// The text of cycled sequence lists (Boost Spirit classic) and the lists made from it:
//
//   list    -> "{" row ("," row)* "}" [":" digits] | row
//   row     -> "[" element ("," element)* "]" | element
//   element -> value "+" name             90+xy16
//            | name "+" value             xy16+90
//            | name value                 xy16-90 (the value begins with "-")
//            | name                       xy16
//   name    -> (letter | digit | "_")+
//
// A value is one factor of the expression language: a number, a $ variable, a function
// call, a parenthesised expression, or one of these after "-" (90+xy16, ($p*2)+xy16).
// Blanks may stand between any two symbols. An element is made as soon as it has been read,
// whatever follows.
#include <cctype>
#include <iostream>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "korvex/Exceptions"
#include "korvex/List"
#include "korvex/ListList"
#include "sim/input/Dimensions.h"
#include "sim/input/Directives.h"
#include "sim/input/ExpressionFactor.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/Tokens.h"
#include "sim/input/Variable.h"
#include "sim/input/VariableBuilder.h"
#include "sim/pulseq/CompSequence.h"
#include "sim/pulseq/CycledSequence.h"
#include "sim/pulseq/SequenceTables.h"
#include "sim/state/PulseqSettings.h"

namespace cycled_seq_grammar_detail {

namespace sp = boost::spirit::classic;
using iterator_t = const char*;
using scanner_t = expression_scanner_t;
using lexeme_t = sp::lexeme_scanner<scanner_t>::type;

// Flag of a parse that gives up without a word when the text is no list of defined fragments.
constexpr int quiet_flag = 8;
// Added to the caller's flags for the phase expressions.
constexpr int phase_flags = 2;

// Ends a quiet parse at an element that names no fragment.
struct quiet_miss {};

// The list under construction: its rows, the elements of the row being read and the flags of
// the phase expressions.
struct CycledSeqBuilder {
  VariableBuilder& expression;
  korvex::ListList<PhasedSequence*> rows;
  korvex::List<PhasedSequence*> pending;
  // Every element made in this parse: those of abandoned attempts go at its end, those of
  // the list read pass to the list.
  std::vector<std::unique_ptr<PhasedSequence>> made;
  int flags = 0;

  explicit CycledSeqBuilder(VariableBuilder& builder) : expression(builder) {}

  void reset(int flags_) {
    flags = flags_ | phase_flags;
    expression.reset(flags);
    rows.clear();
    pending.clear();
    made.clear();
  }

  // Hands the elements of the rows read to the caller; the others are deleted.
  void keep_rows() {
    std::unordered_set<const PhasedSequence*> kept;
    for (size_t i = 0; i < rows.rows(); ++i) {
      const korvex::BaseList<PhasedSequence*> row = rows(i);
      for (size_t k = 0; k < row.size(); ++k) kept.insert(row(k));
    }
    for (std::unique_ptr<PhasedSequence>& element : made)
      if (kept.count(element.get())) element.release();
    made.clear();
  }
};

// The element of the fragment called name, its phase the expression the builder holds (0
// without one), read as parameter subsid.
PhasedSequence* make_phased_sequence(const std::string& name, int flags, int subsid) {
  const fragment_table& fragments = get_sequence_fragments();
  const auto place = fragments.find(name);
  CompSequenceBase* fragment = nullptr;
  if (place != fragments.end())
    fragment = place->second;
  else if (flags & quiet_flag)
    throw quiet_miss();
  else
    fragment = find_named_entry(fragments, name.c_str(), "sequence");
  const double phase = parse_double_prebuilt(flags, subsid);
  return new PhasedSequence(fragment, phase);
}

struct CycledSeqGrammar {
  std::string last_name;
  CycledSeqBuilder builder;
  unsigned long long dimension = 0;
  sp::rule<lexeme_t> name_chars;
  sp::rule<scanner_t> name, phase, element, row, list;

  // Semantic actions.
  struct set_name {
    CycledSeqGrammar* g;
    void operator()(iterator_t first, iterator_t last) const { g->last_name.assign(first, last); }
  };
  struct start_element {
    CycledSeqGrammar* g;
    void operator()(iterator_t, iterator_t) const { g->builder.expression.reset(g->builder.flags); }
  };
  struct end_phase {
    CycledSeqGrammar* g;
    void operator()(iterator_t, iterator_t) const {
      VariableBuilder& expression = g->builder.expression;
      expression.cleanup(VariableBuilder::EXPRESSION);
      // A phase that depends on variables takes their values as they stand now.
      if (!expression.isconst && expression.isexpression()) expression.reevaluate();
    }
  };
  // Element read (Add): the element joins the pending row.
  struct Add {
    CycledSeqGrammar* g;
    void operator()(iterator_t, iterator_t) const {
      CycledSeqBuilder& b = g->builder;
      const int subsid = 100 + static_cast<int>(b.rows.size() + b.pending.size());
      b.made.emplace_back(make_phased_sequence(g->last_name, b.flags, subsid));
      b.pending.push_back(b.made.back().get());
      b.expression.reset(b.flags);
    }
  };
  // A row is read from its start: elements of an abandoned attempt go.
  struct start_row {
    CycledSeqGrammar* g;
    void operator()(iterator_t, iterator_t) const { g->builder.pending.clear(); }
  };
  // Row read (AddList).
  struct AddList {
    CycledSeqGrammar* g;
    void operator()(iterator_t, iterator_t) const {
      CycledSeqBuilder& b = g->builder;
      if (b.pending.empty()) throw korvex::Failed("Empty sequence list");
      b.rows.push_back(b.pending);
      b.pending.clear();
    }
  };
  struct start_list {
    CycledSeqGrammar* g;
    void operator()(iterator_t, iterator_t) const {
      g->builder.rows.clear();
      g->builder.pending.clear();
      g->dimension = 0;
    }
  };
  struct set_dimension_number {
    CycledSeqGrammar* g;
    void operator()(unsigned long long n) const { g->dimension = n; }
  };

  CycledSeqGrammar() : builder(get_variable_builder()) {
    using namespace sp;
    // The expression grammar is set up first: its rule is part of this one.
    const rule<scanner_t>& value = expression_factor_rule();
    name_chars = +(alnum_p | ch_p('_'));
    name = lexeme_d[name_chars][set_name{this}];
    phase = value >> eps_p[end_phase{this}];
    const auto start = eps_p[start_element{this}];
    // A phase is one number: a value that opens with "[" (a list) is not tried, so that a
    // bracketed row that does not parse is reported as a whole.
    element = (start >> ~eps_p(ch_p('[')) >> phase >> ch_p('+') >> name | start >> name >> ch_p('+') >> phase |
               start >> name >> eps_p(ch_p('-')) >> phase | start >> name)[Add{this}];
    row = eps_p[start_row{this}] >> (ch_p('[') >> element >> *(ch_p(',') >> element) >> ch_p(']') | element)[AddList{this}];
    const uint_parser<unsigned long long> digits;
    list = eps_p[start_list{this}] >> ch_p('{') >> row >> *(ch_p(',') >> row) >> ch_p('}') >>
               !(ch_p(':') >> digits[set_dimension_number{this}]) |
           eps_p[start_list{this}] >> row;
  }

  // The rest of text after the longest list read and the blanks behind it; the whole text
  // when no list could be read.
  const char* parse(const char* text) {
    const char* const last = text + std::char_traits<char>::length(text);
    const sp::parse_info<iterator_t> info = sp::parse(text, last, list, sp::space_p);
    if (!info.hit) return text;
    const char* stop = info.stop;
    while (std::isspace(static_cast<unsigned char>(*stop))) ++stop;
    return stop;
  }
};

CycledSeqGrammar& cycled_seq_grammar() {
  // Kept until exit, with the expression grammar it refers to.
  static auto& g = *new CycledSeqGrammar;
  return g;
}

CycledSequence* parse_new_list(const char* text, int flags) {
  CycledSeqGrammar& g = cycled_seq_grammar();
  g.builder.reset(flags);
  // The elements made are deleted however the parse ends, unless the list takes them.
  struct discard_elements {
    CycledSeqBuilder& b;
    ~discard_elements() { b.made.clear(); }
  } discard{g.builder};
  const char* rest = text;
  try {
    rest = g.parse(text);
  } catch (const quiet_miss&) {
    return nullptr;
  }
  if (*rest || g.builder.rows.empty()) {
    if (flags & quiet_flag) return nullptr;
    g.builder.made.clear();
    input_error(std::string("parsing of cycled sequence failed at: \"") + rest + "\"");
  }
  g.builder.keep_rows();
  auto list =
      std::make_unique<CycledSequence>(g.builder.rows, g.builder.rows.rows() > 1 ? g.dimension : 0);
  if (list->rows() != 1) set_dimension(list->rows(), g.dimension);
  all_cycled_sequences().push_back(list.get());
  return list.release();
}

}  // namespace cycled_seq_grammar_detail

CycledSequence* make_sequence_list(const char* text, int flags) {
  cycled_table& named = get_cycled_sequences();
  const auto stored = named.find(text);
  if (stored != named.end()) return stored->second;
  if (pulseq().smartprop != 0) {
    const fragment_table& fragments = get_sequence_fragments();
    const auto place = fragments.find(text);
    if (place != fragments.end()) {
      CompSequenceBase* fragment = place->second;
      if (tracing_general()) std::cout << "Creating new sequence list from sequence fragment " << fragment->name() << '\n';
      auto* list = new CycledSequence(fragment);
      named[fragment->name()] = list;
      all_cycled_sequences().push_back(list);
      return list;
    }
  }
  return cycled_seq_grammar_detail::parse_new_list(text, flags);
}

CycledSequence* parse_sequence_list(int flags) { return make_sequence_list(parse_token(0), flags); }
