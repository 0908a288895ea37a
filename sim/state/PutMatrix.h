// sim/state/PutMatrix.h: output of a named matrix on standard output or into the open log
// file: as stored, as one full matrix, as the sizes or eigenbasis indices of its blocks, or
// as statistics of its elements by coherence order and spin order.
//
//   putmatrix A                      the blocks of operator A
//   putmatrix A -full                A as one matrix
//   putmatrix hamiltonian -structure the block sizes of the Hamiltonian
//   putmatrix A -statistics [1,2] F  A over spins 1 and 2, elements passed by filter F
#ifndef QARVEL_STATE_PUTMATRIX_H
#define QARVEL_STATE_PUTMATRIX_H

#include <cstddef>
#include <iosfwd>

#include "korvex/NMR/BlockedOperator"
#include "sim/input/Directives.h"
#include "sim/input/Tokens.h"
#include "sim/state/NamedMatrices.h"

class MasterObj;
class filter_def;
class logfile_controller;
struct operator_stats;

// Bits of the putmatrix flags.
enum : int {
  PUTMATRIX_FULL = 1,
  PUTMATRIX_STRUCTURE = 2,
  PUTMATRIX_ONCE = 4,
  PUTMATRIX_EIGENBASIS = 8,
  PUTMATRIX_STATISTICS = 16,
  PUTMATRIX_STRUCTURE_MASK = PUTMATRIX_STRUCTURE | PUTMATRIX_EIGENBASIS | PUTMATRIX_STATISTICS,
};

// What the statistics look at: the spins of spinmask (bit n-1-i for spin i of n; 0 for all)
// and, with a filter, only the elements the filter passes.
struct statistics_selection {
  size_t spinmask = 0;
  filter_def* filter = nullptr;
};

// -full -structure -once -eigenbasis -statistics
const flag_table& putmatrix_flags();

// The flags of the current line, then with -statistics an optional spin list (1-based) and
// filter name. Input errors: "-full and -structure/-eigenbasis flags cannot be sensibly
// combined", "can only use one of -structure, -eigenbasis, -statistics", the spin-index
// message, "<name> is not a coherence mask".
int parse_putmatrix_flags(statistics_selection& selection);

// Writes the entry called name. The Hamiltonian needs the master object (input error
// "Hamiltonian is not defined at this point" without one).
void putmatrix(const matrixspec& entry, const char* name, const MasterObj* master, int flags,
               const statistics_selection& selection);

// The statistics of the operator over the selection; a filter that was never built is built
// first (input error when there is nothing to build it against).
operator_stats selected_statistics(const korvex::BlockedOperator& op, const statistics_selection& selection);
// The statistics as items of the log file: a structure named item in a Matlab log, else
// entries item_coherence_... and item_spinorder_....
void log_statistics(logfile_controller& log, const char* item, const operator_stats& stats);

// The operator's blocks (structure 0), or with PUTMATRIX_STRUCTURE the block sizes, with
// PUTMATRIX_EIGENBASIS the (row, column) eigenbasis block of each block.
void spyprint(std::ostream& ostr, const korvex::BlockedOperator& op, int structure);

// The par directive putmatrix <name> [flags] [spins [filter]] (reusable).
void putmatrix_directive();
void add_putmatrix_directive(handler_table& table);

#endif
