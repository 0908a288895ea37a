// putmatrix and echo.
#include "sim/pulseq/OutputDirectives.h"

#include <ostream>

#include "sim/input/Tokens.h"

// Builds the two output directives from the parser's input and runs them as steps of a pulse
// program. Each factory reads its arguments once; exec then writes on every execution, unless
// -once has already been satisfied.
std::ostream& ActionPutMatrix::print(std::ostream& ostr) const {
  ostr << "putmatrix " << name_;
  if (flags_) {
    ostr << ' ';
    print_flags(ostr, putmatrix_flags(), flags_);
  }
  if (selection_.spinmask) ostr << " <spin index selection>";
  if (selection_.filter) ostr << " <filter matrix>";
  return ostr;
}

void ActionPutMatrix::exec(MasterObj& master, korvex::BlockedOperator& sigma, double&) {
  if (written_ && (flags_ & PUTMATRIX_ONCE)) return;
  // The density matrix is recognised by the address of the global object, which does not follow
  // sigma by itself. Without this copy putmatrix would write whatever the global last held.
  if (entry_.type == matrixspec::OPERATOR && entry_.asoperator().op == &global_density())
    global_density() = sigma;
  putmatrix(entry_, name_.c_str(), &master, flags_, selection_);
  written_ = true;
}

std::ostream& ActionEcho::print(std::ostream& ostr) const { return ostr << "echo " << text() << '\n'; }

void ActionEcho::exec(MasterObj&, korvex::BlockedOperator&, double&) { echo_output(*this); }

ActionCommand* make_putmatrix() {
  const std::string name = parse_string(0);
  const matrixspec entry = find_named_matrix(name.c_str());
  statistics_selection selection;
  // Fills selection as well as returning the flags, so it has to run before the command is built.
  const int flags = parse_putmatrix_flags(selection);
  return new ActionPutMatrix(name, entry, flags, selection);
}

ActionCommand* make_echo() {
  const char* rest = parser_restofline();
  ActionCommand* command = new ActionEcho(rest);
  parser_setline(nullptr);
  return command;
}
