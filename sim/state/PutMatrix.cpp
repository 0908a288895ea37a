// Output of named matrices: standard output or the open log file.
#include "sim/state/PutMatrix.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>

#include "korvex/Exceptions"
#include "korvex/List"
#include "korvex/Matrix"
#include "korvex/NMR/spinorder_spec"
#include "korvex/Warnings"
#include "korvex/matrix_print"
#include "sim/input/LogFiles.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/Variable.h"
#include "sim/state/CalculationOptions.h"
#include "sim/state/Filters.h"
#include "sim/state/MasterObj.h"
#include "sim/state/OperatorStats.h"

namespace {

// Writes a named matrix, its block structure or its order statistics to the open log file, or to
// standard output when there is none. The directive parses name and flags and hands them to
// putmatrix, which checks that the flags suit the matrix type before it picks the route. Both
// routes pass Hamiltonians to the master object and make statistics through selected_statistics,
// while other log output goes through matrixspec::log. Flags must therefore be parsed and checked
// before anything is written, since the later steps take them as given.
ContextWarning<korvex::Failed>& once_warning() {
  static auto& w = *new ContextWarning<korvex::Failed>(
      "-once flag is meaningless in par block. More appropriate for use in pulseq block once operators / "
      "matrices have been defined",
      &program_warning, 3);
  return w;
}

ThreadWarning<korvex::Failed>& full_ignored_warning() {
  static auto& w = *new ThreadWarning<korvex::Failed>(
      "-full currently only supported for operator matrices.  Ignoring flag for: ", &program_warning_once, 3);
  return w;
}

ThreadWarning<korvex::Failed>& undefined_operator_warning() {
  static auto& w =
      *new ThreadWarning<korvex::Failed>("Operator undefined at this point: ", &program_warning, 3);
  return w;
}

ThreadWarning<korvex::Failed>& log_failed_warning() {
  static auto& w = *new ThreadWarning<korvex::Failed>(
      "write to log file failed: object not defined at this point", &program_warning, 3);
  return w;
}

// Room for a base name of 128 characters and the item numbers.
constexpr size_t MAX_BASE_NAME = 128;
// The log buffers below are sized from this. An item of at most 159 characters plus "_coherence"
// makes 169, which fits the prefix buffer of 176; "_nonzerocounts" makes 183, which fits the name
// buffer of 192. Longer suffixes need larger buffers, or snprintf cuts the names short.
constexpr size_t MAX_ITEM_NAME = MAX_BASE_NAME + 32;

// The order of the tests matters only when several flags are set, which parse_putmatrix_flags
// refuses. structure_heading has to keep the same order so that log names and printed headings
// agree.
const char* structure_suffix(int flags) {
  if (flags & PUTMATRIX_EIGENBASIS) return "_eigenbasis";
  if (flags & PUTMATRIX_STATISTICS) return "_statistics";
  if (flags & PUTMATRIX_STRUCTURE) return "_structure";
  return "";
}

const char* structure_heading(int flags) {
  if (flags & PUTMATRIX_EIGENBASIS) return " eigenbasis:\n";
  if (flags & PUTMATRIX_STATISTICS) return " statistics:\n";
  if (flags & PUTMATRIX_STRUCTURE) return " structure:\n";
  return "\n";
}

void print_usage_line(std::ostream& ostr, const korvex::memory_usage& usage) {
  if (verbose & VER_PROFILE) ostr << usage << '\n';
}

// Calls visit(row block, column block, matrix block) for every block of the operator, in the
// order of its pattern; the number of blocks visited.
template <class Visit>
size_t visit_blocks(const korvex::BlockedOperator& op, Visit visit) {
  // An empty operator counts as zero blocks and its pattern is not touched.
  if (op.empty()) return 0;
  korvex::block_pattern::folding_iterator blocks(op.pattern());
  size_t r = 0, c = 0, k = 0, visited = 0;
  bool mirrored = false;
  while (blocks.next(r, c, k, mirrored)) {
    // Each pattern block takes eigblocks() consecutive places in the matrix, and this picks the
    // first of them: with 3 per block, k = 2 reads place 6. The callers refuse operators with more
    // than one, so for them the place is k itself.
    visit(r, c, op.matrix()(k * op.eigblocks()));
    ++visited;
  }
  return visited;
}

// The percentage is of the stored blocks only; elements outside them do not enter the total. The
// comparison is with exact zero, not with the tolerance used for the statistics. 3 non-zero
// elements out of 12 give 25.
double density_percent(const korvex::BlockedMatrix<korvex::complex>& blocks) {
  const korvex::BaseList<korvex::complex> all = blocks.row();
  if (all.empty()) return 0.0;
  size_t nonzero = 0;
  for (size_t i = 0; i < all.size(); ++i)
    if (all(i) != korvex::complex(0.0)) ++nonzero;
  return 100.0 * static_cast<double>(nonzero) / static_cast<double>(all.size());
}

// Writes four parallel arrays in which the position stands for the order. In the coherence table
// position 0 is order -k, so with k = 2 the zero order is at position 2; in the spin-order table
// the position is the order itself.
void log_orders(logfile_controller& log, const char* prefix, const std::vector<order_stats>& orders) {
  korvex::List<unsigned int> nonzero, counts;
  korvex::List<korvex::complex> sums;
  korvex::List<double> norms;
  for (const order_stats& entry : orders) {
    nonzero.push_back(entry.nonzero);
    counts.push_back(entry.count);
    sums.push_back(entry.sum);
    // The log receives the root of the summed squares, the same figure that the printed statistics
    // show as the norm, although the item is called normsum.
    norms.push_back(std::sqrt(entry.normsum));
  }
  char name[MAX_ITEM_NAME + 32];
  std::snprintf(name, sizeof name, "%s_nonzerocounts", prefix);
  log.write(static_cast<const korvex::BaseList<unsigned int>&>(nonzero), name);
  std::snprintf(name, sizeof name, "%s_counts", prefix);
  log.write(static_cast<const korvex::BaseList<unsigned int>&>(counts), name);
  std::snprintf(name, sizeof name, "%s_sums", prefix);
  log.write(static_cast<const korvex::BaseList<korvex::complex>&>(sums), name);
  std::snprintf(name, sizeof name, "%s_normsum", prefix);
  log.write(static_cast<const korvex::BaseList<double>&>(norms), name);
}

// The statistics of an operator entry into the log, or the warning when it is not built.
void log_operator_statistics(logfile_controller& log, const char* item, const char* name,
                             const matrixspec& entry, const statistics_selection& selection) {
  const korvex::BlockedOperator& op = *entry.asoperator().op;
  // Tested first because an empty operator has dimension 0, for which operator_stats throws
  // InvalidParameter.
  if (op.empty()) {
    undefined_operator_warning().raise(name);
    return;
  }
  log_statistics(log, item, selected_statistics(op, selection));
}

void print_entry(const matrixspec& entry, const char* name, const MasterObj* master, int flags,
                 const statistics_selection& selection) {
  std::ostream& ostr = std::cout;
  ostr << name << structure_heading(flags);
  // The structure bits travel separately because printH and spyprint take them without the other
  // flags.
  const int structure = flags & PUTMATRIX_STRUCTURE_MASK;
  // The Hamiltonian is printed by the master object, so master must not be null here; putmatrix
  // checks that.
  if (entry.type == matrixspec::HAMILTONIAN) {
    master->printH(ostr, structure);
    return;
  }
  if (entry.type != matrixspec::OPERATOR) {
    entry.print(ostr);
    print_usage_line(ostr, entry.usage());
    return;
  }
  const korvex::BlockedOperator& op = *entry.asoperator().op;
  // The notice is left out for -full and -statistics, since both expand the operator to the full
  // matrix first.
  if (!(flags & (PUTMATRIX_FULL | PUTMATRIX_STATISTICS)) && op.pattern().hermitian)
    ostr << "[Information for blocks above diagonal only; use -full for full matrix]\n";
  if (flags & PUTMATRIX_STATISTICS) {
    ostr << selected_statistics(op, selection);
  } else if (flags & PUTMATRIX_FULL) {
    korvex::Matrix<korvex::complex> full;
    if (!op.empty()) op.full(full);
    ostr << full;
  } else {
    spyprint(ostr, op, structure);
    // Memory use is reported only with the matrix itself, not after a structure listing.
    if (!structure) print_usage_line(ostr, operator_usage(op));
  }
}

void log_entry(logfile_controller& log, const matrixspec& entry, const char* name, const MasterObj* master,
               int flags, const statistics_selection& selection) {
  char base[MAX_BASE_NAME + 1];
  // The suffix is part of the 128 characters allowed, so an overlong name loses its suffix first.
  // A name A with -structure gives "A_structure", to which make_log_entry_name is then applied.
  std::snprintf(base, sizeof base, "%s%s", name, structure_suffix(flags));
  char item[MAX_ITEM_NAME];
  make_log_entry_name(item, sizeof item, base);
  if (entry.type == matrixspec::HAMILTONIAN)
    master->logH(log, item, flags & PUTMATRIX_STRUCTURE_MASK);
  else if (flags & PUTMATRIX_STATISTICS)
    log_operator_statistics(log, item, name, entry, selection);
  else
    entry.log(log, item, flags);
}

}  // namespace

const flag_table& putmatrix_flags() {
  static const flag_table table{{"full", PUTMATRIX_FULL},
                                {"structure", PUTMATRIX_STRUCTURE},
                                {"once", PUTMATRIX_ONCE},
                                {"eigenbasis", PUTMATRIX_EIGENBASIS},
                                {"statistics", PUTMATRIX_STATISTICS}};
  return table;
}

// Reads the flags and, after -statistics, two optional arguments in fixed order: a spin list, then
// the name of a filter. The selection is reset even without -statistics, so nothing from an
// earlier use remains in it.
int parse_putmatrix_flags(statistics_selection& selection) {
  const int flags = parse_flags(putmatrix_flags());
  const int structure = flags & PUTMATRIX_STRUCTURE_MASK;
  if (structure) {
    if (flags & PUTMATRIX_FULL) input_error("-full and -structure/-eigenbasis flags cannot be sensibly combined");
    // Comparing with single flags catches combinations: -structure with -eigenbasis sets both bits
    // and equals none of the three.
    if (structure != PUTMATRIX_STRUCTURE && structure != PUTMATRIX_EIGENBASIS && structure != PUTMATRIX_STATISTICS)
      input_error("can only use one of -structure, -eigenbasis, -statistics");
  }
  selection = statistics_selection();
  if ((flags & PUTMATRIX_STATISTICS) && parser_haveargument()) {
    const size_t n = spin_count();
    korvex::List<size_t> spins;
    parse_unsigned_list(spins, 0, 0);
    convert_spin_indices(spins);
    // operator_stats expects bit n-1-i for spin i, so the first of 3 spins has to give mask 4.
    selection.spinmask = korvex::spinorder_spec(n, false).spinmask(spins);
    if (parser_haveargument()) {
      const std::string filter_name = parse_string(0);
      const matrixspec filter = find_named_matrix(filter_name.c_str());
      if (filter.type != matrixspec::FILTER) input_error(filter_name + " is not a coherence mask");
      // Only the address is kept; the filter is updated and its mask read later, in
      // selected_statistics, so it must still exist then.
      selection.filter = &filter.ascomplex();
    }
  }
  return flags;
}

// Expands the operator to a full matrix because operator_stats classifies elements by their row
// and column in the whole product basis, which positions inside a block do not give.
operator_stats selected_statistics(const korvex::BlockedOperator& op, const statistics_selection& selection) {
  // An empty mask tells operator_stats to consider every element.
  static const korvex::Matrix<bool> no_mask;
  const korvex::Matrix<bool>* mask = &no_mask;
  if (selection.filter) {
    // The update has to come before the mask is read, so that the statistics use the filter's
    // current state.
    selection.filter->update(true);
    mask = &selection.filter->mask();
  }
  korvex::Matrix<korvex::complex> full;
  if (!op.empty()) op.full(full);
  return operator_stats(full, selection.spinmask, spin_count(), *mask, coherence_tolerance());
}

void log_statistics(logfile_controller& log, const char* item, const operator_stats& stats) {
  // In a Matlab log the item becomes a composite that holds the arrays, so their names need no
  // item prefix. Other formats have no such nesting here and carry the item in each name, as in
  // "A_coherence_counts".
  if (log.ismatlab()) {
    const logfile_composite_scope scope(&log, item);
    log_orders(log, "coherence", stats.coherence);
    log_orders(log, "spinorder", stats.spinorder);
    return;
  }
  char prefix[MAX_ITEM_NAME + 16];
  std::snprintf(prefix, sizeof prefix, "%s_%s", item, "coherence");
  log_orders(log, prefix, stats.coherence);
  std::snprintf(prefix, sizeof prefix, "%s_%s", item, "spinorder");
  log_orders(log, prefix, stats.spinorder);
}

// With structure 0 prints the matrix; otherwise lists one entry per block, for example "2x3, 3x2"
// for sizes or "1,2, 2,3" for block indices counted from 1.
void spyprint(std::ostream& ostr, const korvex::BlockedOperator& op, int structure) {
  if (!structure) {
    op.print(ostr, (verbose & VER_GEN) != 0);
    if (verbose & VER_PROFILE) ostr << "Density: " << density_percent(op.matrix()) << "%\n";
    return;
  }
  if (op.eigblocks() > 1)
    input_error("putmatrix: structure output not implemented for operators with eigenvalue structure e.g. periodic bases");
  // Reached when both bits, or a bit without a block listing, are passed; statistics have to be
  // handled before this call.
  if (structure != PUTMATRIX_STRUCTURE && structure != PUTMATRIX_EIGENBASIS)
    throw korvex::InternalError("spyprint: unhandled structure output for BlockedOperator");
  // Empty for the first block and then a comma, so the list has no trailing separator.
  const char* separator = "";
  visit_blocks(op, [&](size_t r, size_t c, const korvex::Matrix<korvex::complex>& block) {
    ostr << separator;
    separator = ", ";
    if (structure == PUTMATRIX_STRUCTURE)
      ostr << block.rows() << 'x' << block.cols();
    else
      ostr << (r + 1) << ',' << (c + 1);
  });
  if (structure == PUTMATRIX_STRUCTURE)
    ostr << " (sizes of matrix blocks)\n";
  else
    ostr << " (row, column eigenbasis block of associated Hamiltonian)\n";
}

// Logs a filter or an operator; Hamiltonians and operator statistics are taken out by log_entry
// beforehand. An Undefined exception raised while the matrix is read or written becomes a warning,
// whereas InternalError and Mismatch go on to the caller.
void matrixspec::log(logfile_controller& log, const char* item, int flags) const {
  const int structure = flags & PUTMATRIX_STRUCTURE_MASK;
  try {
    switch (type) {
      case FILTER:
        if (structure) input_error("-structure / -eigenbasis only implemented for Hamiltonian / operator matrices");
        log.write(ascomplex().matrix().matrix(), item);
        return;
      case OPERATOR:
        break;
      default:
        throw korvex::InternalError("matrixspec: can only log operator or filter matrices");
    }
    const korvex::BlockedOperator& op = *asoperator().op;
    if (flags & PUTMATRIX_FULL) {
      korvex::Matrix<korvex::complex> full;
      op.full(full);
      log.write(full, item);
      return;
    }
    // No block listing was asked for, so the blocked matrix is written as it is stored.
    if (!(structure & (PUTMATRIX_STRUCTURE | PUTMATRIX_EIGENBASIS))) {
      log.write(op.matrix(), item);
      return;
    }
    if (op.eigblocks() > 1)
      input_error("structure output not implemented for operators with eigenvalue structure e.g. periodic bases");
    if (structure != PUTMATRIX_STRUCTURE && structure != PUTMATRIX_EIGENBASIS)
      throw korvex::InternalError("matrixspec::log: unhandled structure output for BlockedOperator");
    korvex::List<size_t> rows, columns;
    const size_t visited = visit_blocks(op, [&](size_t r, size_t c, const korvex::Matrix<korvex::complex>& block) {
      if (structure == PUTMATRIX_STRUCTURE) {
        rows.push_back(block.rows());
        columns.push_back(block.cols());
      } else {
        rows.push_back(r + 1);
        columns.push_back(c + 1);
      }
    });
    // A block the iterator left out would make the two arrays disagree with the stored matrix, so
    // the counts are compared before anything is written.
    if (visited != op.matrix().size())
      throw korvex::Mismatch("matrixspec::log: number of coherence blocks found does not match expected", visited,
                             op.matrix().size());
    const char* word = (structure == PUTMATRIX_STRUCTURE) ? "sizes" : "blockindices";
    char name[MAX_ITEM_NAME + 32];
    // Rows and columns go out as two arrays of equal length; entry i of both describes the same
    // block. Blocks 2x3 and 3x2 give row sizes 2, 3 and column sizes 3, 2.
    std::snprintf(name, sizeof name, "%s_row_%s", item, word);
    log.write(static_cast<const korvex::BaseList<size_t>&>(rows), name);
    std::snprintf(name, sizeof name, "%s_column_%s", item, word);
    log.write(static_cast<const korvex::BaseList<size_t>&>(columns), name);
  } catch (const korvex::Undefined&) {
    log_failed_warning().raise();
  }
}

// The tolerance is fetched before any output, whether or not statistics were requested, so an
// invalid environment setting is reported at the first call and not halfway through an entry.
void putmatrix(const matrixspec& entry, const char* name, const MasterObj* master, int flags,
               const statistics_selection& selection) {
  if (entry.type != matrixspec::HAMILTONIAN) {
    if (entry.type != matrixspec::OPERATOR) {
      if (flags & PUTMATRIX_FULL) {
        full_ignored_warning().raise(name);
        // Cleared in the local copy of the flags, so the output continues as if -full had not been
        // given.
        flags &= ~PUTMATRIX_FULL;
      }
      if (flags & PUTMATRIX_STRUCTURE_MASK)
        input_error("-structure / -eigenbasis only implemented for Hamiltonians and operators");
      // Done here, ahead of both routes, because matrixspec::log reads the filter's matrix without
      // updating it.
      if (entry.type == matrixspec::FILTER) entry.ascomplex().update(false);
    }
  } else if (!master) {
    // Both routes call through master for a Hamiltonian, so a null pointer has to stop here.
    input_error("Hamiltonian is not defined at this point");
  }
  (void)coherence_tolerance();
  if (logfile_controller* log = current_logfile())
    log_entry(*log, entry, name, master, flags, selection);
  else
    print_entry(entry, name, master, flags, selection);
}

// The name is looked up before the flags are parsed, and leftover arguments are refused before any
// output.
void putmatrix_directive() {
  const std::string name = parse_string(0);
  const matrixspec entry = find_named_matrix(name.c_str());
  statistics_selection selection;
  const int flags = parse_putmatrix_flags(selection);
  parser_checkempty();
  if (flags & PUTMATRIX_ONCE) once_warning().raise();
  // Checked here because putmatrix accepts structure flags for a Hamiltonian as well, for which no
  // statistics are made.
  if ((flags & PUTMATRIX_STATISTICS) && entry.type != matrixspec::OPERATOR)
    input_error("statistics output only defined for operator matrices");
  // No master object is passed, so naming a Hamiltonian in this directive ends in the input error
  // that it is not defined at this point.
  putmatrix(entry, name.c_str(), nullptr, flags, selection);
}

void add_putmatrix_directive(handler_table& table) { table["putmatrix"] = par_t(putmatrix_directive, true); }
