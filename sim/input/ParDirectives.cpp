// The par directives of the input language itself: echo and precision.
#include <cstring>
#include <iostream>

#include "korvex/ostream_controller"
#include "sim/input/ParBlock.h"
#include "sim/input/Parser.h"
#include "sim/input/Substitution.h"
#include "sim/input/Tokens.h"

namespace par_directives_detail {

// Lets the par block print substituted text and set number formats, with get_par_services choosing
// where echo writes; this table maps the view flags to the numbers stored in complexview.
const flag_table& complex_views() {
  static const flag_table table{{"complexpair", 0}, {"complexi", 1}, {"complexcompact", 2}};
  return table;
}

}  // namespace par_directives_detail

// echo <text>: the text with its variables substituted by their current values.
void echo_directive(int rest_of_line) {
  std::ostream* out = get_par_services().echo_stream();
  if (!out) {
    // Drops the unread text, which would otherwise remain as arguments of this line.
    parser_setline(nullptr);
    return;
  }
  const char* source = rest_of_line ? parser_restofline() : parse_token(0);
  char text[MAXINPUTLINE];
  substitute_variables(text, sizeof text, source ? source : "", SUBST_UNESCAPE);
  if (rest_of_line) parser_setline(nullptr);
  *out << text << '\n';
}

// precision <digits> [<matrix digits>] [-complexpair|-complexi|-complexcompact]
void precision_directive() {
  const int digits = parse_int(0);
  // One number serves both: precision 8 gives 8 and 8, while precision 8 -1 leaves the matrix
  // digits as they are.
  const int matrix_digits = (parser_haveargument() && !parser_nextisflag()) ? parse_int(0) : digits;
  if (digits < -1 || matrix_digits < -1) input_error("precision must be >=-1");
  if (digits >= 0) {
    std::cout.precision(digits);
    std::cerr.precision(digits);
  }
  korvex::ostream_controller& settings = korvex::get_ostream_controller(std::cout);
  if (matrix_digits >= 0) settings.matrixprecision = matrix_digits;
  if (parser_haveargument()) {
    // The default -1 marks that no view flag was given, so the current view stays.
    const int view = parse_flags(par_directives_detail::complex_views(), -1, true);
    if (view >= 0) settings.complexview = view;
  }
}
