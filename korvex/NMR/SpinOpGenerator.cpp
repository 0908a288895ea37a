// Construction, block structure and printing of the spin-operator generators.
#include "korvex/NMR/SpinOpGenerator"

#include <iostream>

#include "korvex/Exceptions"
#include "korvex/NMR/coupling_operators"
#include "korvex/NMR/interaction_kinds"
#include "korvex/NMR/nuclei"
#include "korvex/list_print"
#include "korvex/matrix_print"
#include "korvex/ostream_controller"

namespace korvex {

namespace {

void print_labels(std::ostream& ostr, const BaseList<std::size_t>& codes) {
  for (std::size_t k = 0; k < codes.size(); k++) {
    if (k) ostr << ' ';
    ostr << nucleus_label(codes[k]);
  }
}

// "(" entries "," ")" or "<empty>"; an entry "[Empty]" or its rows "(a,b),(c)".
void print_structure(std::ostream& ostr, const BaseList<ListList<std::size_t>>& blocks) {
  if (blocks.empty()) {
    ostr << "<empty>";
    return;
  }
  ostr << '(';
  for (std::size_t k = 0; k < blocks.size(); k++) {
    if (k) ostr << ',';
    ostr << blocks[k];
  }
  ostr << ')';
}

// Validates the structure and returns the same reference, so that the check can run inside a
// constructor's initialiser list before the spin count is used. With 2 spins and a coupling matrix
// of 6 columns, the crystal must have 3 cells. Testing n == 0 first keeps the remainder and the
// division from dividing by zero.
const HamiltonianStructure& checked(const HamiltonianStructure& structure,
                                    const CrystalStructure& crystal) {
  const std::size_t n = structure.nspins();
  const std::size_t cols = structure.coupling_matrix().cols();
  if (n == 0 || cols % n != 0 || crystal.ncells() != cols / n)
    throw Mismatch("SpinOpGeneratorBase");
  return structure;
}

CrystalStructure one_cell() { return CrystalStructure(std::size_t(1)); }

}  // namespace

// Removes the given bits from the caller's flags and tells whether at least one of them was set.
// For flags 6 and bits 2 it leaves 4 and returns true. The message needs a label, a hit and some
// bits left over, and it prints those left-over bits.
bool clearflags(int& flags, int bits, const char* label) {
  const bool any = (flags & bits) != 0;
  flags &= ~bits;
  if (label && any && flags) std::cerr << label << ": " << flags << '\n';
  return any;
}

SpinOpGeneratorBase::SpinOpGeneratorBase(const HamiltonianStructure& structure,
                                         const CrystalStructure& crystal, int verbose)
    : SpinOpGeneratorBase(crystal, checked(structure, crystal).nspins(), structure.flags(),
                          verbose) {
  // The delegated constructor sets this pointer to null, so it can be filled in only now. The
  // address is kept, not a copy, so the structure has to outlive the generator.
  structure_ = &structure;
}

SpinOpGeneratorBase::SpinOpGeneratorBase(const CrystalStructure& crystal, std::size_t nspins_cell,
                                         int flags, int verbose)
    : crystal_(crystal),
      structure_(nullptr),
      proton_frequency_(0.0),
      ncells_(0),
      nspins_cell_(nspins_cell),
      flags_(flags),
      verbose_(verbose),
      rows_per_block_(0),
      nstates_(0) {
  if (verbose > 7)
    std::cerr << "Warning: SpinOpGenerator initialised with ridiculous verbose level (" << verbose
              << ").  Confused with flags?";
  // A zero in one of the three dimensions makes the product zero, so one test covers them all.
  ncells_ = crystal.dimension(0) * crystal.dimension(1) * crystal.dimension(2);
  if (ncells_ == 0) throw InvalidParameter("Indexer: dimensions must be >0");
  cell_indexer_.setdims(ncells_, nspins_cell);
}

// The classicQ flag reports first order whatever the structure asks for, because the second-order
// part is then kept as separate diagonal terms. Code that needs the order really requested must
// ask the structure itself, as finish_blocks() does.
std::size_t SpinOpGeneratorBase::quadrupole_order() const noexcept {
  if (flags_ & classicQ_flag) return 1;
  return structure_ ? structure_->quadrupole_order() : 1;
}

// Valid once findmzblocks() has filled the table. Code 0 means that no nucleus was given, and a
// negative table entry marks a nucleus the spin system does not contain.
int SpinOpGeneratorBase::nuctoindex(std::size_t code) const {
  if (code == 0) throw InvalidParameter("nuctoindex: nucleus not specified");
  if (code >= table_size) throw Failed("makeindex: index out of range");
  const int index = nuctoindex_table_(code);
  if (index < 0) throw InvalidParameter("Nucleus type not present");
  return index;
}

// An explicit nucleus in the operator specification takes precedence over the spin number, which
// is consulted when the nucleus is zero.
int SpinOpGeneratorBase::nuctoindex(const operator_spec& spec) const {
  return nuctoindex(spec.nucleus ? spec.nucleus : spinsystem()(spec.spin).nucleus());
}

// The table stays empty when no blocking nuclei were requested, so the size test also gives the
// right answer, false, in that case.
bool SpinOpGeneratorBase::isblocking(std::size_t code) const noexcept {
  return code < isblocked_.size() && isblocked_[code];
}

const BaseList<double> SpinOpGeneratorBase::Hzeeman(std::size_t mz, std::size_t eig) const {
  if (zeeman_.empty()) throw Undefined("Hzeeman");
  return zeeman_(blockindex(mz, eig));
}

const ListList<std::size_t>& SpinOpGeneratorBase::Hzeeman_sorted(std::size_t mz,
                                                                 std::size_t eig) const {
  if (zeeman_sorted_.empty()) throw Undefined("Hzeeman");
  return zeeman_sorted_(blockindex(mz, eig));
}

// Spins without second-order terms get a shared empty list, which is static so that the returned
// reference stays valid. An n other than 1 selects the n=2 terms.
const ListList<double>& SpinOpGeneratorBase::second_order(std::size_t spin, int n) const {
  static const ListList<double> none;
  const List<ListList<double>>& which = (n == 1) ? second_order_n1_ : second_order_n2_;
  return spin < which.size() ? which[spin] : none;
}

// Fills M with one row per nucleus and one column per basis state, counting down from the highest
// total mz, and L with the number of mz levels per nucleus. For two spins-1/2 of one type Itot is
// 1, so mz values 1, 0, 0, -1 become indices 0, 1, 1, 2 and L is 3.
void SpinOpGeneratorBase::mzindexmatrix(Matrix<std::size_t>& M, List<std::size_t>& L,
                                        const BaseList<std::size_t>& nucs) const {
  const basespin_system& sys = spinsystem();
  const long n = static_cast<long>(nucs.size());
  M.create(n, static_cast<long>(nstates_));
  L.create(n);
  for (std::size_t row = nucs.size(); row--;) {
    const std::size_t code = nucs[row];
    double Itot = 0.0;
    // A spin restricted to its central transition behaves as a spin-1/2 here, whatever its full
    // quantum number.
    for (std::size_t s = 0; s < sys.nspins(); s++)
      if (sys(s).nucleus() == code) Itot += sys(s).iscentral() ? 0.5 : sys(s).qn();
    List<double> mz;
    sys.mla_Fz(mz, code, 1.0);
    if (mz.size() != nstates_) throw Mismatch("Cannot resize BaseList<T>");
    // Adding 0.5 before the truncating cast rounds to the nearest integer, so small floating-point
    // errors in mz cannot shift an index. The 1.5 in the level count does the same for 2*Itot + 1.
    for (std::size_t s = 0; s < nstates_; s++)
      M(row, s) = static_cast<std::size_t>(Itot + 0.5 - mz[s]);
    L[row] = static_cast<std::size_t>(2.0 * Itot + 1.5);
  }
}

// Sorts the basis states into blocks in four steps: number the nuclei, find each state's mz index
// for each nucleus, merge these into one combined index, then sort by it and cut where the
// blocking part changes. The spin system must be set beforehand, and finish_blocks() relies on the
// result.
void SpinOpGeneratorBase::findmzblocks(std::size_t eig, const BaseList<std::size_t>& blocking) {
  const basespin_system& sys = spinsystem();
  nuctoindex_table_.create(static_cast<long>(table_size), -1);
  nuclei_.create(static_cast<long>(table_size));
  std::size_t found = 0;
  // The scan runs from the last spin of one cell to the first, so indices follow that order: for
  // cell spins A, B, A, type A gets index 0 and B gets 1.
  for (std::size_t s = nspins_cell_; s--;) {
    const std::size_t c = sys(s).nucleus();
    if (c >= table_size) throw Failed("makeindex: index out of range");
    if (nuctoindex_table_[c] < 0) {
      nuctoindex_table_[c] = static_cast<int>(found);
      nuclei_[found++] = c;
    }
  }
  {
    // The list was created at full table size and is cut down to the entries actually found.
    List<std::size_t> kept(static_cast<long>(found), nuclei_.vector());
    nuclei_.swap(kept);
  }
  if (verbose_ > 1) {
    std::cout << "Nuclei found: ";
    print_labels(std::cout, nuclei_);
    std::cout << '\n';
  }
  // The mz symmetry option is limited to a single nucleus type. With more types it is dropped with
  // a warning instead of failing.
  bool usemz = (flags_ & mzsymmetry_flag) != 0;
  if (usemz && found > 1) {
    mzsymmetry_homonuclear_warning().raise();
    usemz = false;
  }
  nstates_ = sys.hilbert_size();
  mzindexmatrix(mzindices_, maxmzind_, nuclei_);
  // the items grouped: basis states, or the linked sets of a periodic generator
  const std::size_t items = mzindices_.rows() ? mzindices_.cols() : nstates_;
  if (verbose_ > 1) {
    std::cout << "mz indices matrix\n";
    for (std::size_t r = 0; r < mzindices_.rows(); r++) {
      for (std::size_t c = 0; c < mzindices_.cols(); c++) std::cout << mzindices_(r, c) << ' ';
      std::cout << '\n';
    }
    std::cout << "mz states: " << maxmzind_ << '\n';
  }

  List<std::size_t> unblocked;
  // A blocking nucleus listed twice is rejected, since it would take up two places in the combined
  // index. One that is absent from the spin system is caught later, when add_nucleus looks up its
  // index.
  if (!blocking.empty()) {
    isblocked_.create(static_cast<long>(table_size), char(0));
    blocking_nuclei_.create(static_cast<long>(blocking.size()));
    for (std::size_t k = blocking.size(); k--;) {
      const std::size_t code = blocking[k];
      if (code >= table_size) throw Failed("makeindex: index out of range");
      if (isblocked_[code]) throw Failed("SpinOpGeneratorBase: Duplicate blocking nucleus");
      isblocked_[code] = 1;
      blocking_nuclei_[k] = code;
    }
    // This walk goes down through the nuclei while the branch without blocking goes up. The order
    // matters because it sets the place values of the combined index.
    for (std::size_t j = found; j--;)
      if (!isblocked_[nuclei_[j]]) unblocked.push_back(nuclei_[j]);
  } else {
    for (std::size_t j = 0; j < found; j++) unblocked.push_back(nuclei_[j]);
  }
  if (verbose_) {
    std::cout << "Unblocked nuclei: ";
    print_labels(std::cout, unblocked);
    std::cout << '\n';
  }

  // Combined indices: unblocked nuclei least significant, then the blocking ones.
  List<std::size_t> total_mzind(static_cast<long>(items), std::size_t(0));
  List<std::size_t> active_mzind(static_cast<long>(items), std::size_t(0));
  // Levels start at 1 in both lists, so a nucleus belonging to the other group contributes a
  // neutral factor.
  List<std::size_t> active_levels(static_cast<long>(found), std::size_t(1));
  List<std::size_t> inactive_levels(static_cast<long>(found), std::size_t(1));
  List<std::size_t> order;
  std::size_t total_place = 1, active_place = 1;
  // Adds one nucleus as the next digit of a mixed-radix number. With an unblocked nucleus of 3
  // levels followed by a blocking one of 2, the total index is u + 3*b, while the active index is
  // just b.
  auto add_nucleus = [&](std::size_t code, bool blocked) {
    const std::size_t j = static_cast<std::size_t>(nuctoindex(code));
    order.push_back(j);
    for (std::size_t s = 0; s < items; s++) total_mzind[s] += total_place * mzindices_(j, s);
    total_place *= maxmzind_[j];
    if (blocked) {
      for (std::size_t s = 0; s < items; s++) active_mzind[s] += active_place * mzindices_(j, s);
      active_levels[j] = maxmzind_[j];
      active_place *= maxmzind_[j];
    } else {
      inactive_levels[j] = maxmzind_[j];
    }
  };
  for (std::size_t k = 0; k < unblocked.size(); k++) add_nucleus(unblocked[k], false);
  for (std::size_t k = 0; k < blocking.size(); k++) add_nucleus(blocking[k], true);
  inactive_ = blocking_information(inactive_levels, order, false);
  active_ = blocking_information(active_levels, order, usemz);
  if (verbose_ > 1) {
    std::cout << "total_mzind: " << total_mzind << '\n';
    std::cout << "active_mzind: " << active_mzind << '\n';
    std::cout << "maxmzind: " << maxmzind_ << '\n';
    std::cout << "Active mz blocking: " << active_;
    std::cout << "Inactive mz blocking: " << inactive_;
  }

  // Counting sort of the states by total index.
  List<std::size_t> sorted, groups;
  sorted.reserve(items);
  // Each pass collects the states of one index value in ascending state order. A value without
  // states still records a zero count, so that group numbers and index values stay equal.
  for (std::size_t v = 0; sorted.size() < items; v++) {
    std::size_t count = 0;
    for (std::size_t s = 0; s < items; s++)
      if (total_mzind[s] == v) {
        sorted.push_back(s);
        count++;
      }
    groups.push_back(count);
  }
  // The unblocked nuclei fill the lower places, so a group's active index is v / inactive.
  const std::size_t inactive_place = inactive_.total;
  block_structure_.create(0);
  List<std::size_t> counts;
  std::size_t first = 0, taken = 0;
  // A block ends after the last group, or where the next group has a different active index. For
  // one unblocked and one blocking spin-1/2, inactive_place is 2 and the four groups are cut after
  // g = 1 and g = 3, giving two blocks of two rows. Without blocking nuclei everything falls into
  // one block.
  for (std::size_t g = 0; g < groups.size(); g++) {
    counts.push_back(groups[g]);
    taken += groups[g];
    const bool last = g + 1 == groups.size();
    if (!last && (g + 1) / inactive_place == g / inactive_place) continue;
    const BaseList<std::size_t> states(static_cast<long>(taken - first), sorted.vector() + first);
    block_structure_.push_back(ListList<std::size_t>(counts, states));
    // The first block fixes the number of rows, and the others must match it, because they share
    // the same set of unblocked levels.
    if (block_structure_.size() == 1)
      rows_per_block_ = counts.size();
    else if (counts.size() != rows_per_block_)
      throw InternalError("findmzblocks");
    counts.create(0);
    first = taken;
  }
  if (verbose_) {
    std::cout << "Blocking Fz structure: ";
    print_structure(std::cout, block_structure_);
    std::cout << '\n';
  }
  set(block_structure_.size(), eig, usemz);
}

// Turns the stored part sizes into matrix partitions, one per block. If no block has more than one
// part, the partitioning would bring nothing, so it is dropped and diagonal_partitioning_ ends up
// empty.
void SpinOpGeneratorBase::init_partitioned() {
  if (partitioned_diagonal_.empty())
    throw InternalError(
        "init_partitioned: called before partitioned diagonal structure has been created");
  if (verbose_ > 1)
    std::cout << "Partitioned diagonal structure: " << partitioned_diagonal_ << '\n';
  bool nontrivial = false;
  diagonal_partitioning_.create(0);
  for (std::size_t k = 0; k < partitioned_diagonal_.rows(); k++) {
    const BaseList<std::size_t> sizes = partitioned_diagonal_(k);
    if (sizes.size() > 1) nontrivial = true;
    diagonal_partitioning_.push_back(matrix_partition(sizes));
  }
  if (!nontrivial) {
    if (verbose_ > 1) std::cout << "init_partitioning: partitioning is trivial\n";
    diagonal_partitioning_.kill();
  }
}

// Rearranges a full-space diagonal into one row per mz block. For a block with states {0, 2}, the
// diagonal (5, 6, 7) contributes the row (5, 7). An unblocked generator keeps the diagonal whole,
// in its original order.
void SpinOpGeneratorBase::blocked_diagonal(ListList<double>& dest,
                                           const BaseList<double>& d) const {
  dest.clear();
  if (isunblocked()) {
    dest.push_back(d);
    return;
  }
  for (std::size_t k = 0; k < mzblocks(); k++) {
    const BaseList<std::size_t> states = indices(k);
    dest.push_back(states.size(), 0.0);
    BaseList<double> row = dest(k);
    for (std::size_t i = 0; i < states.size(); i++) row[i] = d(states[i]);
  }
}

// Derives what depends on the finished block structure, so it must follow findmzblocks(). The
// partitioning has to come before the single-block test, which looks at its result. A proton
// frequency of zero means unset.
void SpinOpGeneratorBase::finish_blocks() {
  proton_frequency_ = 0.0;
  block_sizes_.create(static_cast<long>(block_structure_.size()));
  for (std::size_t k = 0; k < block_structure_.size(); k++)
    block_sizes_[k] = block_structure_[k].size();
  if (flags_ & mzpartitioning_flag) {
    partitioned_diagonal_.clear();
    for (std::size_t k = 0; k < block_structure_.size(); k++) {
      const ListList<std::size_t>& block = block_structure_[k];
      List<std::size_t> sizes;
      // Each mz group within a block becomes one part. Two unblocked spins-1/2 of the same type
      // give the sizes 1, 2, 1.
      for (std::size_t r = 0; r < block.rows(); r++) sizes.push_back(block.size(r));
      if (sizes.empty())
        partitioned_diagonal_.push_back();
      else
        partitioned_diagonal_.push_back(sizes);
    }
    init_partitioned();
  }
  // A single block without partitioning gains nothing from sorting by mz, so the states go back to
  // their natural order in one row. With partitioning the sorted order must stay, since the part
  // sizes count consecutive sorted states.
  if (block_structure_.size() <= 1 && partitioned_diagonal_.empty()) {
    if (block_structure_.empty()) throw Undefined("BaseList<T>::front");
    List<std::size_t> natural(static_cast<long>(nstates_));
    for (std::size_t s = 0; s < nstates_; s++) natural[s] = s;
    const std::size_t one[1] = {nstates_};
    block_structure_[0] =
        ListList<std::size_t>(BaseList<std::size_t>(1, const_cast<std::size_t*>(one)), natural);
  }
  // The structure is asked directly because quadrupole_order() answers 1 whenever this flag is
  // set.
  if ((flags_ & classicQ_flag) && structure_ && structure_->quadrupole_order() != 1) {
    const basespin_system& sys = spinsystem();
    second_order_n1_.create(static_cast<long>(nspins_cell_));
    second_order_n2_.create(static_cast<long>(nspins_cell_));
    for (std::size_t i = nspins_cell_; i--;) {
      // A spin with at most two levels has no quadrupole term. Its lists stay empty, and print()
      // skips them.
      if (sys(i).deg() <= 2) continue;
      blocked_diagonal(second_order_n1_[i], diag_spin_quadupolar(sys, i, 1));
      blocked_diagonal(second_order_n2_[i], diag_spin_quadupolar(sys, i, 2));
    }
  }
}

std::ostream& SpinOpGeneratorBase::print(std::ostream& ostr) const {
  ostr << "Spin system: " << spinsystem() << '\n';
  ostr << "mz blocks: " << nmz() << "   eigenvalue blocks: " << eigblocks() << '\n';
  if (blocking_nuclei_.empty()) return ostr << "No mz blocking\n";
  ostr << "Block structure: ";
  print_structure(ostr, block_structure_);
  ostr << '\n';
  ostr << "Diagonal partioning: ";
  if (diagonal_partitioning_.empty()) {
    ostr << "<empty>";
  } else {
    ostr << '(';
    for (std::size_t k = 0; k < diagonal_partitioning_.size(); k++) {
      if (k) ostr << ',';
      ostr << diagonal_partitioning_[k];
    }
    ostr << ')';
  }
  ostr << '\n';
  if (!zeeman_.empty()) ostr << "Zeeman Hamiltonian: " << zeeman_ << " Hz\n";
  ostr << "Proton frequency: ";
  if (proton_frequency_ == 0.0)
    ostr << "unset\n";
  else
    ostr << proton_frequency_ * 1e-6 << " MHz\n";
  // Spin numbers are printed with the index base chosen for the stream, while the loop itself
  // counts from zero.
  const std::size_t base = static_cast<std::size_t>(get_ostream_controller(ostr).indexbase);
  for (std::size_t i = 0; i < second_order_n1_.size(); i++) {
    if (second_order_n1_[i].empty()) continue;
    ostr << "Second order shift for spin " << (i + base) << " n=1: " << second_order_n1_[i] << '\n';
    ostr << "Second order shift for spin " << (i + base) << " n=2: " << second_order_n2_[i] << '\n';
  }
  return ostr;
}

SpinOpGenerator::SpinOpGenerator(const HamiltonianStructure& structure,
                                 const CrystalStructure& crystal, int verbose)
    : SpinOpGeneratorBase(structure, crystal, verbose) {
  // With one cell the caller's spin system is used directly and marked as not owned, so it must
  // outlive the generator. With more cells an enlarged clone is made and owned. Either way it must
  // be in place before construct(), which reads it.
  if (ncells_ == 1)
    system_.reset(&structure.spinsystem(), mxflag::nondynamic);
  else
    system_.reset(structure.spinsystem().clone(ncells_));
  construct(structure.blocking_nuclei());
}

SpinOpGenerator::SpinOpGenerator(const basespin_system& sys, const CrystalStructure& crystal,
                                 const char* label, int flags, int verbose)
    : SpinOpGeneratorBase(crystal, sys.nspins(), flags, verbose) {
  // This local array lasts just as long as the constructor, which is enough because findmzblocks()
  // copies the codes it needs.
  const std::size_t code[1] = {labeltonuc(label)};
  if (ncells_ == 1)
    system_.reset(&sys, mxflag::nondynamic);
  else
    system_.reset(sys.clone(ncells_));
  construct(BaseList<std::size_t>(1, const_cast<std::size_t*>(code)));
}

SpinOpGenerator::SpinOpGenerator(const basespin_system& sys, const CrystalStructure& crystal,
                                 const BaseList<std::size_t>& blocking, int flags, int verbose)
    : SpinOpGeneratorBase(crystal, sys.nspins(), flags, verbose) {
  if (ncells_ == 1)
    system_.reset(&sys, mxflag::nondynamic);
  else
    system_.reset(sys.clone(ncells_));
  construct(blocking);
}

SpinOpGenerator::SpinOpGenerator(const basespin_system& sys, const CrystalStructure& crystal,
                                 int flags, int verbose)
    : SpinOpGenerator(sys, crystal, BaseList<std::size_t>(), flags, verbose) {}

// Without a crystal argument there is a single cell, so the caller's spin system is borrowed and
// no clone is made.
SpinOpGenerator::SpinOpGenerator(const basespin_system& sys, const BaseList<std::size_t>& blocking,
                                 int flags, int verbose)
    : SpinOpGeneratorBase(one_cell(), sys.nspins(), flags, verbose) {
  system_.reset(&sys, mxflag::nondynamic);
  construct(blocking);
}

SpinOpGenerator::SpinOpGenerator(const basespin_system& sys, int flags, int verbose)
    : SpinOpGenerator(sys, BaseList<std::size_t>(), flags, verbose) {}

// The common end of construction. The order is fixed: finish_blocks() reads the blocks and state
// count that findmzblocks() sets.
void SpinOpGenerator::construct(const BaseList<std::size_t>& blocking) {
  if (flags_ & mzsymmetry_flag) mzsymmetry_odd_blocks_warning().raise();
  findmzblocks(1, blocking);
  finish_blocks();
  iterator_.reset(crystal_.create_iterator(nspins_cell_));
}

// There is one eigenvalue block per mz block here, so the mz number already is the index.
std::size_t SpinOpGenerator::blockindex(std::size_t mz, std::size_t eig) const {
  if (eig != 0) throw Failed("SpinOpGenerator: no eigenvalue structure");
  return mz;
}

// An unblocked generator accepts only mz 0 and reports the full number of states.
std::size_t SpinOpGenerator::size(std::size_t mz, std::size_t eig) const {
  if (eig != 0) throw InvalidParameter("SpinOpGenerator has no eigenvalue structure");
  if (mz >= block_structure_.size() || (isunblocked() && mz != 0))
    throw BadIndex("SpinOpGenerator::size");
  if (isunblocked()) return nstates_;
  return block_structure_[mz].size();
}

std::ostream& SpinOpGenerator::print(std::ostream& ostr) const {
  SpinOpGeneratorBase::print(ostr);
  if (!shifts_.empty()) {
    ostr << "Shifts: ";
    for (std::size_t i = 0; i < shifts_.size(); i++) ostr << (shifts_[i].empty() ? '.' : 'X');
    ostr << '\n';
  }
  const std::size_t cols = ncells_ * nspins_cell_;
  // Prints a grid of the pairs that have an operator, with the spins of one cell as rows and the
  // spins of the whole crystal as columns. Two spins and 3 cells give 2 rows of 6 characters.
  auto print_table = [&](const char* title, const List<pair_term>& table) {
    if (table.empty()) return;
    ostr << title;
    for (std::size_t r = 0; r < nspins_cell_; r++) {
      for (std::size_t c = 0; c < cols; c++) ostr << (table(r * cols + c).tag ? 'X' : '.');
      ostr << '\n';
    }
  };
  print_table("Rank 2 spin ops:\n", rank2_ops_);
  print_table("Rank 0 spin ops:\n", rank0_ops_);
  return ostr;
}

// The weak form has diagonal elements alone, so a list is returned instead of a matrix. No
// coupling constant is applied.
List<double> diag_spin_J_weak(const basespin_system& sys, std::size_t i, std::size_t j) {
  return sys.Iz(i, j);
}

}  // namespace korvex
