// The assembly's cached terms: pair couplings, non-secular sets, first-order quadrupole and
// z terms, each built once at scale 1. A pair term without a related pair i < j stays empty.
#include "korvex/Exceptions"
#include "korvex/NMR/SpinOpGenerator"
#include "korvex/NMR/coupling_operators"
#include "korvex/NMR/nonsecular_blocks"

namespace korvex {

// Makes this slot hold form t and tells the caller whether it must still be built. Forms 1, 2 and
// 3 are diagonal, full and nonsecular. Changing the form releases the former one, so a reference
// obtained for it earlier then shows an emptied object.
bool SpinOpGenerator::pair_term::use(int t) {
  if (tag != t) {
    switch (tag) {
      case 1:
        diagonal.clear();
        break;
      case 2:
        full.kill();
        break;
      case 3:
        nonsecular.kill();
        break;
      default:
        break;
    }
    tag = t;
  }
  // Emptiness is the only sign of a term not yet built, so one that stays empty for lack of a pair
  // is worked out again at each request.
  switch (t) {
    case 1:
      return diagonal.empty();
    case 2:
      return full.empty();
    default:
      return nonsecular.empty();
  }
}

// The table is stored by rows, one for each unit-cell spin, with a column for each spin of the
// system. With 2 spins per cell and 3 cells there are 6 columns, and row 1, column 4 is entry 10.
SpinOpGenerator::pair_term& SpinOpGenerator::record(List<pair_term>& table, std::size_t row,
                                                    std::size_t col) const {
  const std::size_t cols = ncells_ * nspins_cell_;
  if (table.empty()) table.create(static_cast<long>(nspins_cell_ * cols));
  if (row >= nspins_cell_)
    throw BadIndex("SpinOpGenerator: pair term", static_cast<long>(row), nspins_cell_);
  if (col >= cols) throw BadIndex("SpinOpGenerator: pair term", static_cast<long>(col), cols);
  return table(row * cols + col);
}

// The smaller index goes first in the key, so (i, c) and (c, i) share a slot. Rank 0 selects the J
// coupling and a nonzero rank the dipolar one.
const ListList<double>& SpinOpGenerator::coupling_diagonal(int rank, std::size_t i,
                                                           std::size_t c) const {
  pair_term& entry = record(rank ? rank2_ops_ : rank0_ops_, i < c ? i : c, i < c ? c : i);
  if (entry.use(1)) {
    const List<double> sum = coupling_sum(rank ? diag_spin_dipolar_weak : diag_spin_J_weak, i, c);
    if (!sum.empty()) mla_diagonal(entry.diagonal, sum, 1.0);
  }
  return entry.diagonal;
}

const BlockedMatrix<double>& SpinOpGenerator::coupling_full(int rank, std::size_t i,
                                                            std::size_t c) const {
  pair_term& entry = record(rank ? rank2_ops_ : rank0_ops_, i < c ? i : c, i < c ? c : i);
  if (entry.use(2)) {
    const full_term term = rank ? spin_dipolar : spin_J;
    // entry.full is empty here, so the direct route creates it. If it declines, the sum is formed
    // in the full space and cut into blocks.
    if (!add_spinhalf_coupling_(entry.full, term, 1.0, i, c)) {
      const Matrix<double> sum = coupling_sum(term, i, c);
      if (!sum.empty()) chop_mla(entry.full, sum, block_pattern(active_, 0, 0, false), 1.0);
    }
  }
  return entry.full;
}

// Shares its slots with the rank 2 couplings, so asking for this form drops the diagonal or full
// form of the same pair. The indices are not put in order: p must be a unit-cell spin.
const List<MultiMatrix<double, 3>>& SpinOpGenerator::nonsecular_term(std::size_t p, std::size_t q,
                                                                     int count) const {
  pair_term& entry = record(rank2_ops_, p, q);
  if (entry.use(3)) makeraw_ns(*this, entry.nonsecular, p, q, count);
  return entry.nonsecular;
}

// A spin's quadrupole term uses the slot (i, i) of the rank 2 table, in the diagonal form.
const ListList<double>& SpinOpGenerator::quadrupole_term(std::size_t i) const {
  pair_term& entry = record(rank2_ops_, i, i);
  if (entry.use(1)) add_quadrupole_diagonal(entry.diagonal, 1.0, i);
  return entry.diagonal;
}

// Cached by unit-cell spin and summed over the cells, unlike Iz(), which keeps one diagonal for
// each spin of the system.
const ListList<double>& SpinOpGenerator::shift_term(std::size_t i) const {
  if (i >= nspins_cell_)
    throw BadIndex("SpinOpGenerator::shift_term", static_cast<long>(i), nspins_cell_);
  if (cell_shifts_.empty()) cell_shifts_.create(static_cast<long>(nspins_cell_));
  ListList<double>& entry = cell_shifts_(i);
  if (entry.empty()) add_Iz_diagonal(entry, 1.0, i);
  return entry;
}

}  // namespace korvex
