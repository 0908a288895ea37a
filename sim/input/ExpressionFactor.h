// sim/input/ExpressionFactor.h: one factor of the expression grammar (a number, a $
// variable, a function call, a parenthesised expression, or "-" before a factor) as a rule
// that other Spirit grammars parsing with blanks skipped can use. Its actions build into
// get_variable_builder(); complete the expression with cleanup(VariableBuilder::EXPRESSION).
#ifndef QARVEL_INPUT_EXPRESSIONFACTOR_H
#define QARVEL_INPUT_EXPRESSIONFACTOR_H

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/spirit/include/classic_core.hpp>
#pragma GCC diagnostic pop

// The scanner of a parse with blanks skipped: parse(text, last, rule, space_p).
using expression_scanner_t = boost::spirit::classic::phrase_scanner_t;

// Sets up the expression grammar on first use; lives until exit.
const boost::spirit::classic::rule<expression_scanner_t>& expression_factor_rule();

#endif
