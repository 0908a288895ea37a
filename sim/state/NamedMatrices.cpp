// The named-matrix table, the matrix directive and the refresh of named matrices.
#include "sim/state/NamedMatrices.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <iostream>
#include <sstream>

#include "korvex/Exceptions"
#include "korvex/matrix_print"
#include "sim/input/Directives.h"
#include "sim/input/DirtyLinks.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/Tokens.h"
#include "sim/input/Values.h"
#include "sim/input/Variable.h"
#include "sim/state/Filters.h"
#include "sim/state/MasterObj.h"
#include "sim/state/OperatorSpecs.h"
#include "sim/state/StartDetect.h"


namespace {

// Sub-identifier of the elements of an exchange matrix.
constexpr int EXCHANGE_ELEMENTS = 15;

// n with n x n = k, or 0.
size_t square_side(size_t k) {
  // Rounding to the nearest integer absorbs an inexact square root, and the product test then
  // decides exactly. For k = 8 the root 2.83 rounds to 3, and 9 is not 8, so the result is 0. An
  // empty list, k = 0, gives 0 as well, so callers treat it like a count that is not a square.
  const auto n = static_cast<size_t>(std::lround(std::sqrt(static_cast<double>(k))));
  return (n * n == k) ? n : 0;
}

// Consumes the keyword when the rest of the line starts with it, followed by white space or
// the end of the line.
bool take_keyword(const char* keyword) {
  const char* rest = parser_restofline();
  if (!rest) return false;
  const size_t length = std::strlen(keyword);
  if (std::strncmp(rest, keyword, length) != 0) return false;
  // The character after the keyword must end the word, so a line starting with "generalised" is
  // not taken for "general". On a mismatch nothing is consumed and the next keyword can be tried.
  const char next = rest[length];
  if (next != '\0' && !std::isspace(static_cast<unsigned char>(next))) return false;
  char* cursor = const_cast<char*>(rest) + length;
  while (*cursor && std::isspace(static_cast<unsigned char>(*cursor))) ++cursor;
  // When only white space is left the parser gets null instead of a pointer to an empty string.
  parser_setline(*cursor ? cursor : nullptr);
  return true;
}

// Compares addresses, not contents. The density operator is not in this test, but its entry has a
// null spec and update_operator skips it for that reason.
bool is_global_operator(const korvex::BlockedOperator* op) {
  return op == &global_sigma0() || op == &global_detect();
}

// Decides which entries the initial pass of update_named_matrices may build. Filters share one
// answer, since the call takes no entry. The Hamiltonian counts as constant without effect,
// because update_entry does nothing for it.
bool isconstant(const matrixspec& entry) {
  switch (entry.type) {
    case matrixspec::OPERATOR: {
      const operator_matrix& record = entry.asoperator();
      // A null spec, as in the built-in operators, counts as not constant, which keeps them out of
      // the initial pass.
      return record.spec && record.spec->isconstant();
    }
    case matrixspec::EXCHANGE:
      return entry.asexchange().isconstant();
    case matrixspec::FILTER:
      return filter_reference_constant();
    default:
      return true;
  }
}

void update_operator(operator_matrix& record) {
  if (is_global_operator(record.op) || !record.spec) return;
  // A constant operator is built once and kept while its blocks are not empty; one that varies is
  // built again at each refresh.
  if (record.spec->isconstant() && !record.op->empty()) return;
  const korvex::productoperator_spec& spec = record.spec->current();
  if ((verbose & VER_GEN) && verbose_level > 1) std::cout << "Making operator: " << spec << '\n';
  // The master object does the building, so a refresh that reaches this point without one throws
  // instead of leaving an old operator in place.
  if (!masterobjp) throw korvex::Undefined("update_named_matrices");
  masterobjp->make_operator(*record.op, spec);
}

void update_entry(matrixspec& entry) {
  switch (entry.type) {
    case matrixspec::OPERATOR:
      update_operator(entry.asoperator());
      break;
    case matrixspec::EXCHANGE: {
      ExchangeMatrix& exchange = entry.asexchange();
      // The constructor has already filled a constant matrix, so in general only varying elements
      // cost a rebuild here.
      if (exchange.matrix().empty() || !exchange.isconstant()) exchange.refill();
      break;
    }
    default:
      break;
  }
}

void define_exchange(const std::string& name) {
  // The mark is set before the elements are parsed and flushed once the matrix exists, because the
  // matrix can't be constructed until its elements are known.
  dirty_links_mark mark;
  Variable link(EXCHANGE_ELEMENTS);
  korvex::List<double> elements;
  bool constant = true;
  if (VariableBase* holder = parse_double_variable(link, PARSE_LIST)) {
    // A varying value is evaluated before it is copied, so the first fill uses current numbers.
    // Its constant flag is kept to decide on later refills.
    if (!holder->isconst) holder->reevaluate();
    elements = holder->value;
    constant = holder->isconst;
  }
  auto* exchange = new ExchangeMatrix(name.c_str(), elements, constant);
  mark.flush(exchange);
  named_matrices()[name] = matrixspec(exchange);
}

}  // namespace

ExchangeMatrix::ExchangeMatrix(const char* name, const korvex::BaseList<double>& elements, bool constant)
    : name_(name), elements_(elements), constant_(constant) {
  // Filling at once reports a wrong element count at the definition and not at the first use.
  refill();
}

void ExchangeMatrix::printvariablename(std::ostream& ostr, int) const { ostr << name_; }

void ExchangeMatrix::set(double value, int) {
  // A single value replaces the whole list, so the matrix becomes real 1 x 1 whatever its size
  // was.
  elements_.create(1, value);
  refill();
}

void ExchangeMatrix::set(const korvex::BaseList<double>& values, int) {
  elements_ = values;
  refill();
}

// The count alone selects the form: 4 values give a real 2 x 2 matrix, 8 a complex 2 x 2 one, and
// 6 fails since neither 6 nor 3 is a square. The two forms can't collide, because twice a positive
// square is never a square.
void ExchangeMatrix::refill() {
  const size_t k = elements_.size();
  if (const size_t n = square_side(k)) {
    matrix_.create(n, n);
    // Elements are read row by row: in a 3 x 3 matrix, element 5 goes to row 1, column 2, both
    // counted from 0.
    for (size_t r = 0; r < n; ++r)
      for (size_t c = 0; c < n; ++c) matrix_(r, c) = korvex::complex(elements_(r * n + c), 0.0);
    real_ = true;
    return;
  }
  if (k % 2 == 0) {
    if (const size_t n = square_side(k / 2)) {
      matrix_.create(n, n);
      for (size_t r = 0; r < n; ++r)
        for (size_t c = 0; c < n; ++c) {
          // Each matrix element takes two neighbouring values. With n = 2, row 1 and column 0
          // start at 4, so values 4 and 5 are its real and imaginary parts.
          const size_t at = 2 * (r * n + c);
          matrix_(r, c) = korvex::complex(elements_(at), elements_(at + 1));
        }
      real_ = false;
      return;
    }
  }
  std::ostringstream message;
  message << "number of supplied elements (" << k
          << ") can't be number of elements in a square real or complex matrix";
  input_error(message.str());
}

operator_matrix& matrixspec::asoperator() const {
  // The value is an untyped pointer, so the tag must be checked before the cast; a cast to the
  // wrong type would be undefined behaviour.
  if (type != OPERATOR) throw korvex::Failed("matrixspec::asoperator: not an operator matrix");
  return *static_cast<operator_matrix*>(value);
}

ExchangeMatrix& matrixspec::asexchange() const {
  if (type != EXCHANGE) throw korvex::Failed("matrixspec::asexchange: not an exchange matrix");
  return *static_cast<ExchangeMatrix*>(value);
}

filter_def& matrixspec::ascomplex() const {
  if (type != FILTER) throw korvex::Failed("matrixspec::ascomplex: not a filter matrix");
  return *static_cast<filter_def*>(value);
}

korvex::memory_usage operator_usage(const korvex::BlockedOperator& op) {
  // An operator not built yet counts as zero elements and bytes, and its matrix is not touched.
  if (op.empty()) return {};
  const size_t n = op.matrix().elements();
  return {n, n * sizeof(korvex::complex)};
}

korvex::memory_usage matrixspec::usage() const {
  switch (type) {
    case FILTER:
      return ascomplex().usage();
    case OPERATOR:
      return operator_usage(*asoperator().op);
    case EXCHANGE: {
      const size_t n = asexchange().matrix().size();
      return {n, n * sizeof(korvex::complex)};
    }
    default:
      return {};
  }
}

void matrixspec::print(std::ostream& ostr) const {
  switch (type) {
    case FILTER:
      ascomplex().print(ostr);
      break;
    case EXCHANGE: {
      const ExchangeMatrix& exchange = asexchange();
      if (exchange.matrix().empty()) {
        ostr << "[undefined in this context]\n";
      } else if (exchange.isreal()) {
        // The matrix is stored as complex even when its input was real, so the real parts are
        // copied out to print without imaginary parts.
        korvex::Matrix<double> real(exchange.matrix().rows(), exchange.matrix().cols());
        for (size_t r = 0; r < real.rows(); ++r)
          for (size_t c = 0; c < real.cols(); ++c) real(r, c) = exchange.matrix()(r, c).real();
        ostr << real << '\n';
      } else {
        ostr << exchange.matrix() << '\n';
      }
      break;
    }
    default:
      throw korvex::InternalError("matrixspec::print");
  }
}

named_matrix_table& named_matrices() {
  static auto& table = *new named_matrix_table(10);
  return table;
}

// The entry comes back as a copy, but its pointer is shared with the table, so changes made
// through it reach the named matrix.
matrixspec find_named_matrix(const char* name) { return find_named_entry(named_matrices(), name, "matrix"); }

korvex::BlockedOperator& global_sigma0() {
  static auto& op = *new korvex::BlockedOperator;
  return op;
}

korvex::BlockedOperator& global_density() {
  static auto& op = *new korvex::BlockedOperator;
  return op;
}

korvex::BlockedOperator& global_detect() {
  static auto& op = *new korvex::BlockedOperator;
  return op;
}

void add_builtin_named_matrices() {
  named_matrix_table& table = named_matrices();
  // These entries point at the program's own operators, so a lookup by name sees their current
  // contents without a refresh.
  table["start"] = matrixspec(new operator_matrix{nullptr, &global_sigma0()});
  table["density"] = matrixspec(new operator_matrix{nullptr, &global_density()});
  table["detect"] = matrixspec(new operator_matrix{nullptr, &global_detect()});
  table["hamiltonian"] = matrixspec::hamiltonian();
}

void add_matrix_directives(handler_table& table) {
  table["matrix"] = par_t(matrix_directive, true);
  table["filter"] = par_t(filter_directive, true);
}

void matrix_directive() {
  if (std::strcmp(parse_string(0), "set") != 0) input_error("syntax: matrix set <to> <from>");
  const std::string name = parse_string(0);
  if (name == "detect") input_error("use detect_operator to set detection operator");
  if (name == "start") input_error("use start_operator to set initial density matrix");
  // Because names can't be redefined, an entry's object is never replaced here while others hold
  // its pointer. This also protects density and hamiltonian once the built-in entries are in the
  // table.
  if (named_matrices().count(name)) input_error("can't redefine matrices");
  if (take_keyword("totalcoherence")) {
    named_matrices()[name] = matrixspec(parse_coherence_filter(name.c_str(), true));
  } else if (take_keyword("coherenceorder")) {
    named_matrices()[name] = matrixspec(parse_coherence_filter(name.c_str(), false));
  } else if (take_keyword("spinorder")) {
    named_matrices()[name] = matrixspec(parse_spinorder_filter(name.c_str()));
  } else if (take_keyword("general")) {
    define_exchange(name);
  } else {
    // Without a keyword the rest of the line is an operator list. The operator starts empty and is
    // filled by update_named_matrices.
    setableoperator_spec* spec = parse_operator_list_line(0);
    named_matrices()[name] = matrixspec(new operator_matrix{spec, new korvex::BlockedOperator});
  }
}

void filter_directive() { input_error("filter deprecated - use matrix set <name> coherence etc."); }

// The initial pass builds only constant entries. Later passes visit every entry, after the start
// and detect operators if a master object exists. The table is unordered, so no entry may rely on
// another being refreshed before it.
void update_named_matrices(bool initial) {
  if (!initial && masterobjp) update_start_detect(*masterobjp);
  for (auto& entry : named_matrices())
    if (!initial || isconstant(entry.second)) update_entry(entry.second);
}

korvex::memory_usage named_matrices_usage() {
  korvex::memory_usage total;
  for (const auto& entry : named_matrices()) total += entry.second.usage();
  return total;
}
