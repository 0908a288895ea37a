// The master object's Hamiltonian, block structure and state order, on a stream or in a log
// file.
#include <iostream>

#include "korvex/Exceptions"
#include "korvex/list_print"
#include "korvex/matrix_print"
#include "sim/input/LogFiles.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/state/CalculationOptions.h"
#include "sim/state/MasterObj.h"

namespace {

// Used by printH and logH alike, so that both refuse the state order with the same words.
const char* const eigenbasis_refusal = "cannot currently output Hamiltonian eigenbasis in this case";

// The state indices of mz block i.
korvex::List<size_t> state_order(const korvex::SpinOpGeneratorBase& gen, size_t i) {
  // Without mz blocking there is no index list to look up, so the natural order is made: 4 states
  // give 0, 1, 2, 3, whatever i is.
  if (gen.isunblocked()) {
    korvex::List<size_t> all(gen.nstates());
    for (size_t k = 0; k < all.size(); ++k) all(k) = k;
    return all;
  }
  return korvex::List<size_t>(gen.indices(i));
}

// A block-diagonal real matrix with the values of each block on its diagonal.
korvex::BlockedMatrix<double> diagonal_blocks(const korvex::ListList<double>& values) {
  // The sizes must be known before the matrix is made, as they fix its blocks. Values {1, 2} and
  // {3} become a 2x2 block with 1 and 2 on the diagonal and a 1x1 block holding 3; the fill of 0.0
  // supplies the off-diagonal elements.
  korvex::List<size_t> sizes(values.size());
  for (size_t b = 0; b < values.size(); ++b) sizes(b) = values.size(b);
  korvex::BlockedMatrix<double> result(sizes, 0.0);
  for (size_t b = 0; b < values.size(); ++b)
    for (size_t k = 0; k < sizes(b); ++k) result(b)(k, k) = values(b)(k);
  return result;
}

void print_usage(std::ostream& ostr, const MasterObj& master) {
  if (verbose & VER_PROFILE) ostr << master.usage() << '\n';
}

}  // namespace

void MasterObj::printH(std::ostream& ostr, int what) const {
  const korvex::SpinOpGeneratorBase& gen = opgen_base();
  // The argument what selects the output: 2 the block sizes, 8 the state order, 0 the Hamiltonian
  // itself; other values are an InternalError. The first two return early and print no usage.
  if (what == 2) {
    const korvex::List<size_t>& sizes = gen.blocksizes();
    size_t sum = 0;
    for (size_t b = 0; b < sizes.size(); ++b) {
      if (b) ostr << ", ";
      ostr << sizes(b) << 'x' << sizes(b);
      // The cost of dense matrix products and diagonalisation grows as n^3, so this sum indicates
      // the work per step. Sizes 2 and 4 print as "2x2, 4x4" with the sum 8 + 64 = 72.
      sum += sizes(b) * sizes(b) * sizes(b);
    }
    ostr << " (block sizes)  sum n^3: " << sum << '\n';
    return;
  }
  if (what == 8) {
    // The order is listed per mz block only, which cannot describe a further division into several
    // eigenvalue blocks, so that case is refused.
    if (gen.eigblocks() > 1) input_error(eigenbasis_refusal);
    for (size_t i = 0; i < gen.mzblocks(); ++i)
      ostr << "State order for block " << (i + 1) << ": " << state_order(gen, i) << '\n';
    return;
  }
  if (what) throw korvex::InternalError("printH: unhandled structure type");
  switch (hamobjtype_) {
    case HAM_STATIC:
      // Here and below, type() 1 means the real form is held and 2 the complex one; the matching
      // pointer may be used only after this test. A static Hamiltonian with neither prints
      // nothing.
      if (static_H_.type() == 1)
        ostr << static_H_.real_ptr()->implementation();
      else if (static_H_.type() == 2)
        ostr << static_H_.complex_ptr()->implementation();
      break;
    case HAM_DIAGONAL_STATIC:
      ostr << static_cast<const korvex::ListList<double>&>(diagonal_static_H_->implementation()) << '\n';
      break;
    case HAM_SPINNING:
      // A spinning Hamiltonian depends on time, so it is evaluated at calculation_time; the output
      // therefore shows the moment last set by the calculation.
      if (spinning_H_.type() == 1)
        ostr << (*spinning_H_.real_ptr())(calculation_time);
      else if (spinning_H_.type() == 2)
        ostr << (*spinning_H_.complex_ptr())(calculation_time);
      else
        ostr << "<unset>\n";
      break;
    case HAM_DIAGONAL_SPINNING:
      ostr << (*diagonal_spinning_H_)(calculation_time) << '\n';
      break;
    default:
      throw korvex::Failed("Unknown hamobjtype");
  }
  print_usage(ostr, *this);
}

void MasterObj::printfullH(std::ostream& ostr) const {
  // The choice goes by spin_rate, not by the object type: without spinning the plain matrix is
  // already complete. Past this point only the two spinning types are accepted.
  if (spin_rate == 0.0) {
    printH(ostr, 0);
    return;
  }
  switch (hamobjtype_) {
    case HAM_SPINNING: {
      // The generic lambda serves the real and the complex form with one body. Blocks are numbered
      // from 0 here, while the state order in printH counts from 1.
      auto print_blocks = [&ostr](const auto& blocks) {
        for (size_t b = 0; b < blocks.size(); ++b) ostr << "Block " << b << ":\n" << blocks(b);
        ostr << '\n';
      };
      // What is printed is the stored representation of the time dependence, not the matrix at one
      // moment as in printH.
      if (spinning_H_.type() == 1)
        print_blocks(spinning_H_.real_ptr()->implementation());
      else if (spinning_H_.type() == 2)
        print_blocks(spinning_H_.complex_ptr()->implementation());
      else
        ostr << "<unset>\n";
      break;
    }
    case HAM_DIAGONAL_SPINNING:
      ostr << diagonal_spinning_H_->implementation();
      break;
    default:
      throw korvex::Failed("Unknown hamobjtype");
  }
  print_usage(ostr, *this);
}

void MasterObj::logH(logfile_controller& log, const char* name, int what) const {
  const korvex::SpinOpGeneratorBase& gen = opgen_base();
  // The codes for what are those of printH, but the values go to the log under name as data,
  // without the labels and the n^3 sum.
  if (what == 2) {
    log.write(gen.blocksizes(), name);
    return;
  }
  if (what == 8) {
    if (gen.eigblocks() > 1) input_error(eigenbasis_refusal);
    // The orders of all blocks are gathered first so that they form a single log entry.
    korvex::ListList<size_t> order;
    for (size_t i = 0; i < gen.mzblocks(); ++i) order.push_back(state_order(gen, i));
    log.write(order, name);
    return;
  }
  if (what) throw korvex::InternalError("logH: unhandled structure type");
  switch (hamobjtype_) {
    case HAM_STATIC:
      // The casts pick the blocked-matrix form of write for the real or the complex element type.
      if (static_H_.type() == 1)
        log.write(static_cast<const korvex::BlockedMatrix<double>&>(static_H_.real_ptr()->implementation()), name);
      else if (static_H_.type() == 2)
        log.write(static_cast<const korvex::BlockedMatrix<korvex::complex>&>(static_H_.complex_ptr()->implementation()),
                  name);
      return;
    case HAM_DIAGONAL_STATIC:
      // The stored diagonals are expanded to full square blocks, so a reader of the log finds
      // matrices here as in the non-diagonal cases.
      log.write(diagonal_blocks(diagonal_static_H_->implementation()), name);
      return;
    case HAM_SPINNING:
      // A spinning Hamiltonian that has not been set is an exception here, whereas printH writes
      // "<unset>" to the stream.
      if (spinning_H_.type() == 1)
        log.write((*spinning_H_.real_ptr())(calculation_time), name);
      else if (spinning_H_.type() == 2)
        log.write((*spinning_H_.complex_ptr())(calculation_time), name);
      else
        throw korvex::Failed("Unknown/undefined Hamiltonian");
      return;
    case HAM_DIAGONAL_SPINNING:
      log.write(diagonal_blocks((*diagonal_spinning_H_)(calculation_time)), name);
      return;
    default:
      throw korvex::Failed("Unknown/undefined Hamiltonian");
  }
}
